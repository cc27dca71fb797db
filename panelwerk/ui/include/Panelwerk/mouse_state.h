// The button and the held keys and buttons of a Qt mouse event, as the components' mouse events
// carry them (TMouseButton, TShiftState).
#pragma once

#include <Panelwerk/viewer2d.h>

namespace panelwerk_detail {

inline TShiftState ShiftOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TShiftState shift = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) shift |= ssShift;
    if (modifiers.testFlag(Qt::AltModifier)) shift |= ssAlt;
    if (modifiers.testFlag(Qt::ControlModifier)) shift |= ssCtrl;
    if (buttons.testFlag(Qt::LeftButton)) shift |= ssLeft;
    if (buttons.testFlag(Qt::RightButton)) shift |= ssRight;
    if (buttons.testFlag(Qt::MiddleButton)) shift |= ssMiddle;
    return shift;
}

// False for a button the components do not know.
inline bool ButtonOf(Qt::MouseButton qt, TMouseButton& button) {
    switch (qt) {
        case Qt::LeftButton: button = TMouseButton::mbLeft; return true;
        case Qt::RightButton: button = TMouseButton::mbRight; return true;
        case Qt::MiddleButton: button = TMouseButton::mbMiddle; return true;
        default: return false;
    }
}

}  // namespace panelwerk_detail
