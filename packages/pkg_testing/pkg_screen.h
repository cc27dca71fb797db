// Screen captures of the packages' tests: the real (virtual) X screen, for a person to look at.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QtTest/QTest>

#include <string>

namespace pkg_testing {

// Shows and raises the widget, lets it paint, grabs the whole screen: saved as <name>.png in the
// tests' screenshots folder and the widget's part as <name>_window.png. Returns the widget's part.
inline QImage SaveScreen(const std::string& name, QWidget& widget) {
    widget.show();
    (void)QTest::qWaitForWindowExposed(&widget);
    widget.raise();
    widget.activateWindow();
    widget.update();
    QTest::qWait(250);
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(KESTRANO_SCREENSHOT_DIR);
    const QString base = QString(KESTRANO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name);
    screen.save(base + ".png");
    const QImage part = screen.copy(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
    part.save(base + "_window.png");
    return part;
}

}  // namespace pkg_testing
