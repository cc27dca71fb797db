/*
 * Repaints a widget and saves two pictures cut from one grab of the primary screen, so the full
 * view and the widget's part show the same moment.
 */
#include "screen_capture.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace panelwerk_testing {

QImage SaveScreen(const std::string& name, QWidget& widget) {
    widget.update();
    // update() only queues the repaint; this wait runs the event loop that carries it out.
    QTest::qWait(200);
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(KESTRANO_SCREENSHOT_DIR);
    const QString base = QString(KESTRANO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name);
    screen.save(base + ".png");
    screen.copy(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size())).save(base + "_window.png");
    return screen;
}

}  // namespace panelwerk_testing
