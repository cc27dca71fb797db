/*
 * Builds the parts of fixed-size dialogs, placed by pixel coordinates. SetupForm has to run first:
 * TitlePanel and ConfirmBox read the form's width, and TitlePanel its font, once, when they are
 * made, and neither follows a later change. Each part is made as a child of the widget passed in,
 * so Qt deletes it along with that parent.
 */
#include <Tinkerkit/formparts.h>

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>

namespace Tnk {

void SetupForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight) {
    form->setWindowTitle(caption);
    // Sized in pixels, not points, so that text keeps its proportion to the pixel coordinates of
    // the parts.
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    form->setFont(font);
    form->setFixedSize(clientWidth, clientHeight);
    form->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form->move(area.center() - QPoint(clientWidth / 2, clientHeight / 2));
    }
}

QFrame* TitlePanel(QDialog* form, const QString& title, const QString& subtitle) {
    auto* panel = Place(new QFrame(form), "TitlePanel", 0, 0, form->width(), 50);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    auto* name = Label(panel, "NameLabel", title, 12, 6);
    QFont bold = form->font();
    bold.setPixelSize(14);
    bold.setBold(true);
    name->setFont(bold);
    // Label fitted itself to the smaller inherited font; without a second fit the bold title would
    // be cut off.
    name->adjustSize();
    if (!subtitle.isEmpty()) Label(panel, "SubTitleLabel", subtitle, 24, 28);
    return panel;
}

QGroupBox* ConfirmBox(QDialog* form, int top, int height) {
    return Place(new QGroupBox(form), "gbConfirm", 0, top, form->width(), height);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int x, int y, int width,
                    int height, const QString& hint) {
    auto* button = Place(new QPushButton(caption, parent), name, x, y, width, height);
    if (!hint.isEmpty()) button->setToolTip(hint);
    // A push button in a QDialog is auto-default unless told otherwise, and Return would then
    // click it.
    button->setAutoDefault(false);
    return button;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& title, int x, int y, int width,
                 int height) {
    return Place(new QGroupBox(title, parent), name, x, y, width, height);
}

}  // namespace Tnk
