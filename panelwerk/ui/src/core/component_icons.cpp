/*
 * Draws a component as a small labelled tile that stays hidden until SetDesigning turns it on. The
 * query tile forwards its properties to a TSQLiteQuery it creates, converting between QString and
 * std::string; the video tile creates a TVideoVFW in the same way. A request to open is
 * remembered, so the database name may be set before or after it.
 */
#include <Panelwerk/component_icons.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/videovfw.h>

#include <QPainter>

TComponentIcon::TComponentIcon(const QString& label, QWidget* owner) : QWidget(owner), label(label) {
    resize(sizeHint());
    setVisible(false);
}

void TComponentIcon::SetDesigning(bool on) {
    designing = on;
    setVisible(on);
}

void TComponentIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // drawRect's outline reaches one pixel past the rectangle's width and height, so the box is
    // one smaller.
    const QRect box = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(box, QColor(236, 236, 228));
    painter.setPen(QColor(64, 64, 64));
    painter.drawRect(box);
    painter.drawLine(box.left() + 1, box.bottom() - 1, box.right() - 1, box.bottom() - 1);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 128));
    painter.drawText(box, Qt::AlignCenter, label);
}

TSQLiteQueryComponent::TSQLiteQueryComponent(QWidget* owner)
    : TComponentIcon("SQL", owner), query(new TSQLiteQuery(this)) {}

QString TSQLiteQueryComponent::databaseName() const {
    return QString::fromStdString(query->GetDatabaseName());
}
void TSQLiteQueryComponent::setDatabaseName(const QString& name) {
    query->SetDatabaseName(name.toStdString());
    // An open asked for before the name was known is tried again here; after setOpened(false) a
    // new name opens nothing.
    if (openWanted && !query->GetOpened()) query->SetOpened(true);
}
bool TSQLiteQueryComponent::opened() const {
    return query->GetOpened();
}
void TSQLiteQueryComponent::setOpened(bool open) {
    openWanted = open;
    query->SetOpened(open);
}
int TSQLiteQueryComponent::recordCount() const {
    return query->GetRecordCount();
}
int TSQLiteQueryComponent::fieldCount() const {
    return query->GetFieldCount();
}

TOpenDicomFilesComponent::TOpenDicomFilesComponent(QWidget* owner) : TComponentIcon("DCM", owner) {}

TVideoVFWComponent::TVideoVFWComponent(QWidget* owner)
    : TComponentIcon("VFW", owner), video(new TVideoVFW(this)) {}
