// Shared helpers of the workstation's dialog tests: a scratch folder, a settings file, screen
// captures.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QTest>

#include <fstream>
#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(", ").toStdString(); }
QT_END_NAMESPACE

namespace kes_testing {

// The delivered settings file copied into dir.
inline QString CopyConfig(const QTemporaryDir& dir) {
    const QString target = dir.filePath("Kestrano.cfg");
    QFile::copy(QString(KESTRANO_SOURCE_DIR) + "/data/Kestrano.cfg", target);
    QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

// Captures the real screen, saving it and the widget's part as <name>.png and <name>_window.png.
inline QImage SaveScreen(const std::string& name, QWidget& widget) {
    widget.update();
    QTest::qWait(200);
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(KESTRANO_SCREENSHOT_DIR);
    const QString base = QString(KESTRANO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name);
    screen.save(base + ".png");
    screen.copy(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.frameGeometry().size())).save(base + "_window.png");
    return screen;
}

inline void WriteFile(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kes_testing
