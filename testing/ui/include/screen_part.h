// The part of a screen capture that a widget covers (no capture made here, so any library may use it).
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace kestrano::testing {

// The widget's part of a capture of the whole screen.
inline QImage ScreenPart(const QImage& screen, const QWidget& widget) {
    return screen.copy(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

}  // namespace kestrano::testing
