// Checks of a dialog form's layout: its caption and client size, and its controls found by
// objectName with their captions and sizes.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen_capture.h"

namespace kestrano::testing {

struct Control {
    const char* name;
    const char* caption = nullptr;  // nullptr: not checked
    int width = 0;                  // 0: not checked
    int height = 0;
};

struct FormCase {
    const char* shot;  // the screenshot's name
    std::function<std::unique_ptr<QDialog>()> make;
    const char* caption;
    int width, height;
    std::vector<Control> controls;
};

inline QString CaptionOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    return QString();
}

inline void CheckForm(QDialog& form, const FormCase& c) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(form.size(), QSize(c.width, c.height));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());  // fixed border
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 11);
    for (const Control& ctl : c.controls) {
        const QWidget* w = form.findChild<QWidget*>(ctl.name);
        ASSERT_NE(w, nullptr) << ctl.name;
        if (ctl.caption) {
            EXPECT_EQ(CaptionOf(w), QString::fromUtf8(ctl.caption)) << ctl.name;
        }
        if (ctl.width) {
            EXPECT_EQ(w->size(), QSize(ctl.width, ctl.height)) << ctl.name;
        }
    }
}

// Every label and button shows its whole text: its width holds the text's extent (and a check
// or radio button's indicator, a push button's margins).
inline void CheckTextsFit(QDialog& form) {
    for (const QWidget* w : form.findChildren<QWidget*>()) {
        const QString text = CaptionOf(w);
        if (!w->isVisibleTo(&form) || text.isEmpty() || qobject_cast<const QGroupBox*>(w)) continue;
        int need = w->fontMetrics().horizontalAdvance(text);
        if (w->inherits("QRadioButton") || w->inherits("QCheckBox"))
            need += 20;
        else if (w->inherits("QPushButton"))
            need += 8;
        EXPECT_LE(need, w->width()) << w->objectName().toStdString() << " \"" << text.toStdString()
                                    << "\" in " << form.windowTitle().toStdString();
    }
}

// The form checked as laid out, shown and captured (<c.shot>.png), its texts whole on the screen.
// Returns its part of the screen, which must have the form's size.
inline QImage CheckShownForm(QDialog& form, const FormCase& c) {
    CheckForm(form, c);
    const QImage shot = ScreenPart(SaveScreen(c.shot, form), form);
    EXPECT_EQ(shot.size(), QSize(c.width, c.height));
    CheckTextsFit(form);
    return shot;
}

}  // namespace kestrano::testing
