// Screen captures of the windowed tests: the real (virtual) X screen, what a person would see, saved
// for looking at. Each test program defines KESTRANO_SCREENSHOT_DIR, its screenshots folder, which is
// why the capture is compiled into the program (inline) rather than into the library.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QtTest/QTest>
#include <string>

#include "screen_part.h"

namespace kestrano::testing {

// Shows the widget when hidden, raises it, lets it repaint and grabs the whole screen (root window):
// saved as <name>.png in the tests' screenshots folder, the widget's part as <name>_window.png.
// Returns the whole screen.
inline QImage SaveScreen(const std::string& name, QWidget& widget) {
    if (!widget.isVisible()) {
        widget.show();
        (void)QTest::qWaitForWindowExposed(&widget);
    }
    widget.raise();
    widget.activateWindow();
    widget.update();
    QTest::qWait(300);
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(KESTRANO_SCREENSHOT_DIR);
    const QString base = QString(KESTRANO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name);
    screen.save(base + ".png");
    ScreenPart(screen, widget).save(base + "_window.png");
    return screen;
}

}  // namespace kestrano::testing
