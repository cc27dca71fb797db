// Parts shared by the small forms of the display controls: the white title panel with its bold
// title, the forms' 11-pixel font and the placement in the middle of the screen.
#pragma once

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace panelwerk_forms {

// A white sunken panel at the geometry, below the form's other children.
inline QFrame* TitlePanel(QWidget* form, const char* name, int left, int top, int width, int height) {
    auto* panel = new QFrame(form);
    panel->setObjectName(name);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(left, top, width, height);
    panel->lower();
    return panel;
}

// The title in bold 14-pixel type, sized to its text.
inline QLabel* TitleLabel(QWidget* panel, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, panel);
    label->setObjectName(name);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPixelSize(14);
    label->setFont(bold);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// The forms' 11-pixel font, with which their fixed edits hold "-1024" and their captions end
// before the controls beside them.
inline void SetFormFont(QWidget* w) {
    QFont f = w->font();
    f.setPixelSize(11);
    w->setFont(f);
}

inline void CentreOnScreen(QWidget* w) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    w->move(screen.center() - w->rect().center());
}

}  // namespace panelwerk_forms
