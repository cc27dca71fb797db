// The common arrangement of the packages' dialog forms: fixed size, centred, "MS Sans Serif" at 11
// pixels (Qt picks the nearest face), the white title panel with its bold title, and the group of
// confirm buttons along the bottom. Controls are placed at fixed positions, each named after its
// name in the form (objectName), so clients and tests find them with findChild.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

class QDialog;
class QFrame;

namespace Tnk {

// Caption, client size, font, fixed border and the screen's centre.
void SetupForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight);
// "TitlePanel": white, 50 pixels high across the form, with a tile bevel; "NameLabel" bold at 14
// pixels and, when given, the smaller "SubTitleLabel" under it.
QFrame* TitlePanel(QDialog* form, const QString& title, const QString& subtitle = QString());
// "gbConfirm": the group box of the confirm and cancel buttons, across the form from top.
QGroupBox* ConfirmBox(QDialog* form, int top, int height);

template <class W>
W* Place(W* widget, const char* name, int x, int y, int width, int height) {
    widget->setObjectName(name);
    widget->setGeometry(x, y, width, height);
    return widget;
}
QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int x, int y, int width,
                    int height = 25, const QString& hint = QString());
// A label as wide as its text.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y);
QGroupBox* Group(QWidget* parent, const char* name, const QString& title, int x, int y, int width,
                 int height);

}  // namespace Tnk
