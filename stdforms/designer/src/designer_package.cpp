/*
 * Turns registered entries into the components that Qt Designer lists, describes and creates.
 * Register wraps each entry in a TDesignerComponent owned by the package, and customWidgets hands
 * out that list. Initialising a component fixes the flag that createWidget later passes to the
 * entry's create function, so it has to come first.
 */
#include <StdForms/designer_package.h>

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

TDesignerComponent::TDesignerComponent(QString page, TDesignerEntry entry, QObject* parent)
    : QObject(parent), page(std::move(page)), entry(std::move(entry)) {}

QIcon DrawnDesignerIcon(const std::function<void(QPainter&)>& draw) {
    QPixmap canvas(32, 32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(canvas);
}

QIcon TDesignerComponent::icon() const {
    // Drawn once and kept; an entry without an icon function yields a null icon.
    if (madeIcon.isNull() && entry.icon) madeIcon = entry.icon();
    return madeIcon;
}

QWidget* TDesignerComponent::createWidget(QWidget* parent) {
    return entry.create(parent, designing);
}

void TDesignerComponent::initialize(QDesignerFormEditorInterface* core) {
    // Only the first call counts, so a later one cannot change the designing flag.
    if (initialized) return;
    initialized = true;
    designing = core != nullptr;
}

QString TDesignerComponent::domXml() const {
    // As Designer names its own widgets: never the class's own name, which uic would not compile.
    QString objectName = entry.className;
    // A class named just "T" keeps its letter, as the next line needs a first character.
    if (objectName.startsWith('T') && objectName.size() > 1) objectName.remove(0, 1);
    objectName[0] = objectName[0].toLower();
    QString xml = QStringLiteral("<ui language=\"c++\"><widget class=\"%1\" name=\"%2\">")
                      .arg(entry.className, objectName);
    // A default QSize is invalid, so an entry without a size gets no geometry.
    if (entry.size.isValid())
        xml += QStringLiteral(
                   "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>%1</width>"
                   "<height>%2</height></rect></property>")
                   .arg(entry.size.width())
                   .arg(entry.size.height());
    xml += QStringLiteral("</widget>");
    if (!entry.base.isEmpty())
        xml += QStringLiteral(
                   "<customwidgets><customwidget><class>%1</class><extends>%2</extends>"
                   "</customwidget></customwidgets>")
                   .arg(entry.className, entry.base);
    xml += QStringLiteral("</ui>");
    return xml;
}

TDesignerPackage::TDesignerPackage(QObject* parent) : QObject(parent) {}

void TDesignerPackage::Register(const QString& page, TDesignerEntry entry) {
    for (const QDesignerCustomWidgetInterface* c : components)
        if (c->name() == entry.className) return;
    components.append(new TDesignerComponent(page, std::move(entry), this));
}

QList<QDesignerCustomWidgetInterface*> TDesignerPackage::customWidgets() const {
    return components;
}
