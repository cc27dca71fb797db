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

#include "screen_capture.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << l.join(", ").toStdString();
}
QT_END_NAMESPACE

namespace kes_testing {

using kestrano::testing::SaveScreen;

// The delivered settings file copied into dir.
inline QString CopyConfig(const QTemporaryDir& dir) {
    const QString target = dir.filePath("Kestrano.cfg");
    QFile::copy(QString(KESTRANO_SOURCE_DIR) + "/data/Kestrano.cfg", target);
    QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

inline void WriteFile(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kes_testing
