// The 2D viewer's mouse and keyboard tools: one tool per MouseMode (pick, drag to pan, zoom or
// window, move objects and points, add points, free hand, eraser, repulsor), the wheel zoom and
// the QOR_ events that follow each handler.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/mouse_state.h>
#include <Panelwerk/viewer2d.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

using panelwerk_detail::ButtonOf;
using panelwerk_detail::ShiftOf;

namespace {

// Control values decide what the mouse may do to an object: 1 allows moving, 3 allows adding
// points, and 5 allows both.
bool CanDrag(const OBJ_OBJECT* object) {
    return object->control == 1 || object->control == 5;
}

bool CanAddPoints(const OBJ_OBJECT* object) {
    return object->control == 3 || object->control == 5;
}

// In these modes the mouse handlers pass the event to the Measure functions instead of treating it
// themselves.
bool IsMeasureMode(short mode) {
    return mode == 7 || mode == 8 || mode == 10 || mode == 11 || mode == 13;
}

// Puts the object's iteration cursor on the point; false when the object does not hold it.
bool SeekElement(OBJ_OBJECT* object, const OBJ_ELEMENT* element) {
    // On success the cursor stays on the point, ready for InsertAfter or DeleteCurrentElement. On
    // failure it has run through the whole object, so callers must not use it. Either way, an
    // iteration already under way on the object loses its place.
    object->First();
    for (int32_t i = 0; i < object->GetCount(); ++i, object->Next()) {
        if (object->GetCurrent() == element) return true;
    }
    return false;
}

}  // namespace

// --- Qt events ---

void TViewer2D::mousePressEvent(QMouseEvent* event) {
    TMouseButton button;
    // Buttons that have no counterpart in TMouseButton are ignored.
    if (!ButtonOf(event->button(), button)) return;
    if (button == TMouseButton::mbLeft) clickPressed = true;
    const QPoint p = event->position().toPoint();
    ReactToMouseDown(this, button, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TViewer2D::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    ReactToMouseMove(this, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TViewer2D::mouseReleaseEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const QPoint p = event->position().toPoint();
    // A click is a left press and release both inside the control; it comes before the release.
    if (button == TMouseButton::mbLeft && clickPressed) {
        clickPressed = false;
        if (rect().contains(p)) ReactToClick(this);
    }
    ReactToMouseUp(this, button, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TViewer2D::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy == 0) {
        // A purely horizontal scroll is left to the parent widget.
        event->ignore();
        return;
    }
    bool handled = false;
    const TShiftState shift = ShiftOf(event->modifiers(), event->buttons());
    const QPoint p = event->position().toPoint();
    // The sign alone counts: an event of 120 and one of 15 each make one step.
    if (dy > 0) {
        ReactToMouseWheelUp(this, shift, handled, p);
    } else {
        ReactToMouseWheelDown(this, shift, handled, p);
    }
    event->setAccepted(handled);
}

void TViewer2D::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    ReactToKeyDown(this, key, ShiftOf(event->modifiers(), Qt::NoButton));
    // The handlers get the key by reference; setting it to 0 marks it as used and keeps it from
    // the base class.
    if (key != 0) QOpenGLWidget::keyPressEvent(event);
}

void TViewer2D::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = GetPopupMenu();
    if (menu == nullptr) return;
    // The menu takes the mouse: the release of the press that opened it never reaches the view,
    // so the drag that press began ends here, or plain moves would pan the image afterwards.
    StopZoom();
    // Likewise the object menu a right press on an object chose: the press after it gets the image
    // menu again, as that release would have given.
    if (MouseMode == 6) {
        MouseMode = 0;
        ModeAfterMenu = 0;
        PopupMenu = ImageMenu;
    }
    // The menu was fetched before PopupMenu was put back, so this press still opens the one it
    // chose.
    menu->popup(event->globalPos());
}

// --- handlers ---

void TViewer2D::ReactToMouseDown(QObject*, TMouseButton button, TShiftState shift, int x, int y) {
    setFocus(Qt::MouseFocusReason);
    // The event is fired after the tool has acted, so a listener sees the resulting selection and
    // mode. A miniature reports the press without any tool, and a viewer without an image reports
    // nothing.
    auto fire = [&] {
        if (QOR_OnMouseDown) QOR_OnMouseDown(this, button, shift, x, y);
    };
    if (Miniature) {
        fire();
        return;
    }
    // A press drops the earlier selection, and the tool below selects anew what it hits.
    ClearSelection();
    if (CurrentImage == nullptr) return;
    float ix = 0, iy = 0;
    GetImageFromMouseCoordinates(static_cast<float>(x), static_cast<float>(y), ix, iy);
    OBJ_OBJECTS_LIST* objects = CurrentImage->Objects.get();
    const bool left = button == TMouseButton::mbLeft;
    const bool right = button == TMouseButton::mbRight;
    switch (MouseMode) {
        case 0:
            // Points are tested before objects, so that a press on a handle takes the point and
            // not the object it belongs to. The hit test must run first, as GetLastSelectedObject
            // returns what it found.
            if (objects != nullptr && objects->IsElement(ix, iy)) {
                OBJ_OBJECT* hit = objects->GetLastSelectedObject();
                if (left) {
                    SelectedObject = hit;
                    SelectedElement = hit->GetLastSelectedElement();
                    // An object that may not be dragged is still selected, but the mode stays 0
                    // and the mouse moves leave it in place.
                    if (CanDrag(hit)) MouseMode = 3;
                } else if (right) {
                    // Mode 6 lasts while the object menu is chosen; the release returns to
                    // ModeAfterMenu and the image menu.
                    MouseMode = 6;
                    PopupMenu = ObjectMenu;
                }
            } else if (objects != nullptr && objects->IsObject(ix, iy)) {
                OBJ_OBJECT* hit = objects->GetLastSelectedObject();
                if (left) {
                    SelectedObject = hit;
                    if (CanDrag(hit)) {
                        MouseMode = 2;
                        MovingObject = true;
                        // The move handler translates by the distance from this point, so it must
                        // be set before the first move arrives.
                        PrevMouseX = static_cast<float>(x);
                        PrevMouseY = static_cast<float>(y);
                    }
                } else if (right) {
                    MouseMode = 6;
                    PopupMenu = ObjectMenu;
                }
            } else {
                // A press beside all objects drags the view, whichever button is used.
                StartZoom(x, y);
            }
            break;
        case 1:
            if (!left) {
                // While points are being added, the other buttons still move the view.
                StartZoom(x, y);
            } else if (CurrentObject != nullptr) {
                // The object receives the new point, and what Add returns becomes both the last
                // and the selected point.
                LastElement = CurrentObject->Add(new OBJ_ELEMENT(ix, iy));
                SelectedObject = CurrentObject;
                SelectedElement = LastElement;
                update();
            }
            break;
        case 2:
            if (!left) break;
            if (objects != nullptr && objects->IsObject(ix, iy)) {
                SelectedObject = objects->GetLastSelectedObject();
                if (CanDrag(SelectedObject)) MovingObject = true;
            }
            PrevMouseX = static_cast<float>(x);
            PrevMouseY = static_cast<float>(y);
            break;
        case 4:
            // A point is inserted after the one picked. The object hit must accept points, and the
            // point must belong to CurrentObject; a hit on a different object finds no match there
            // and adds nothing.
            if (!left || CurrentObject == nullptr || objects == nullptr || !objects->IsObject(ix, iy)) break;
            if (OBJ_OBJECT* hit = objects->GetLastSelectedObject(); CanAddPoints(hit)) {
                const OBJ_ELEMENT* picked = hit->GetLastSelectedElement();
                if (picked != nullptr && SeekElement(CurrentObject, picked)) {
                    SelectedElement = CurrentObject->InsertAfter(new OBJ_ELEMENT(ix, iy));
                    SelectedObject = CurrentObject;
                    update();
                }
            }
            break;
        case 12:
            // Every press of a stroke adds its own point: a press on an object that already has
            // points resumes the stroke from the mouse.
            if (!left || CurrentObject == nullptr) break;
            LastElement = CurrentObject->Add(new OBJ_ELEMENT(ix, iy));
            SelectedObject = CurrentObject;
            SelectedElement = LastElement;
            update();
            // The stroke starts after its first point is in place, since the move handler measures
            // the distance from the last point.
            StartFreeHand();
            break;
        default:
            if (IsMeasureMode(MouseMode)) {
                MeasureMouseDown(button, shift, x, y, ix, iy);
            } else if (left) {
                // The eraser and the repulsor come here too: their left press starts a drag that
                // their move cases do not use, and StopZoom ends it on release.
                StartZoom(x, y);
            }
            break;
    }
    fire();
}

void TViewer2D::ReactToMouseMove(QObject*, TShiftState shift, int x, int y) {
    if (Miniature || CurrentImage == nullptr) return;
    float ix = 0, iy = 0;
    GetImageFromMouseCoordinates(static_cast<float>(x), static_cast<float>(y), ix, iy);
    if (CursorFollow) {
        CursorRow = iy;
        CursorColumn = ix;
    }
    OBJ_OBJECTS_LIST* objects = CurrentImage->Objects.get();
    // The object found by the last hit test, normally that of the press. The drags keep using it
    // without testing again, so a fast mouse cannot lose the object.
    OBJ_OBJECT* picked = objects != nullptr ? objects->GetLastSelectedObject() : nullptr;
    const bool leftHeld = (shift & ssLeft) != 0;
    switch (MouseMode) {
        case 2:
            if (MovingObject && picked != nullptr) {
                float px = 0, py = 0;
                GetImageFromMouseCoordinates(PrevMouseX, PrevMouseY, px, py);
                // Both positions are converted with the present zoom and their difference is the
                // shift: at zoom 2, with view and texture both 512, 10 mouse pixels move the
                // object by 5 image pixels.
                picked->TranslateObject(static_cast<double>(ix) - px, static_cast<double>(iy) - py);
                update();
                PrevMouseX = static_cast<float>(x);
                PrevMouseY = static_cast<float>(y);
            }
            break;
        case 3:
            // A region or class-template handle keeps its shape: the measurement editing takes it.
            if (const short measure = MeasureModeOverHandle(picked, ix, iy); measure != 0) {
                // The measurement mode is lent for this call and 3 is put back, so the release
                // still ends the drag as that of a handle.
                MouseMode = measure;
                MeasureMouseMove(shift, x, y, ix, iy);
                MouseMode = 3;
                break;
            }
            if (picked != nullptr) {
                if (OBJ_ELEMENT* point = picked->GetLastSelectedElement()) {
                    // A measured line moved here keeps a label that tells its length.
                    if (!MoveMeasuredPoint(picked, point, ix, iy)) {
                        point->x = ix;
                        point->y = iy;
                        point->is3D = false;
                    }
                    update();
                }
            }
            break;
        case 9: {
            if (!leftHeld) break;
            // The object picked before this event; the hit test below may pick the next one.
            OBJ_OBJECT* object = picked;
            // The eraser works on the object picked before this event. Coming from one object to
            // another, the first event may just pick the new one, and a later event removes its
            // point.
            if (objects != nullptr && objects->IsElement(ix, iy) && object != nullptr) {
                if (OBJ_ELEMENT* point = object->GetElement(ix, iy)) {
                    DeleteUnlinkedElement(object, point);
                    // An object that has lost its last point leaves the list before it is deleted,
                    // so the list holds no pointer to freed memory. The listener is told
                    // afterwards.
                    if (object->GetCount() == 0) {
                        objects->Remove(object);
                        DeleteUnlinkedObject(object);
                        if (QOR_OnDeleteObject) QOR_OnDeleteObject(this);
                    }
                }
            }
            if (object != nullptr) update();
            break;
        }
        case 12:
            if (FreeHand && CurrentObject != nullptr && CurrentObject->GetCount() > 0) {
                const OBJ_ELEMENT* last = CurrentObject->GetLast();
                // Points closer than 5 image pixels to the last one are dropped, which limits the
                // density of the stroke: a shift of (3, 4) is exactly 5 and is added, (3, 3) is
                // about 4.24 and is not.
                if (std::hypot(static_cast<double>(ix) - last->x, static_cast<double>(iy) - last->y) >= 5.0) {
                    CurrentObject->Add(new OBJ_ELEMENT(ix, iy));
                    update();
                }
            }
            break;
        case 14:
            if (leftHeld && picked != nullptr) {
                // The nearest point of the picked object jumps to the mouse. The search uses whole
                // image coordinates, while the point takes the exact ones.
                if (OBJ_ELEMENT* point =
                        picked->GetNearstElement(static_cast<int>(ix), static_cast<int>(iy))) {
                    point->x = ix;
                    point->y = iy;
                    point->is3D = false;
                    update();
                }
            }
            break;
        default:
            if (IsMeasureMode(MouseMode)) {
                // The mode is saved around the call, so a move cannot end the measurement tool
                // whatever MeasureMouseMove does with MouseMode.
                const short mode = MouseMode;
                MeasureMouseMove(shift, x, y, ix, iy);
                MouseMode = mode;
                break;
            }
            // Without a drag the view stays still, but the move event below is still fired.
            if (ZoomDrag != 1 && PanDrag != 1) break;
            {
                // The distances are taken from the press, not from the previous move.
                const float dx = static_cast<float>(x) - AnchorMouseX;
                const float dy = static_cast<float>(y) - AnchorMouseY;
                IMA_DISP* disp = CurrentImage->Disp.get();
                if (ScrollMode) {
                    DragPanStep(x, y);
                } else if (DynamicMode) {
                    if (IMA_DYN* dyn = disp != nullptr ? disp->GetDyn() : nullptr) {
                        // Each move event shifts a bound by 10, however far the mouse is from the
                        // anchor: to its right, a window of 0 to 400 is asked to become 0 to 390.
                        // Below the anchor the lower bound falls, and above it rises.
                        if (dx > 0) dyn->ChangeDyn(dyn->GetBegin(), dyn->GetEnd() - 10);
                        if (dx < 0) dyn->ChangeDyn(dyn->GetBegin(), dyn->GetEnd() + 10);
                        if (dy > 0) dyn->ChangeDyn(dyn->GetBegin() - 10, dyn->GetEnd());
                        if (dy < 0) dyn->ChangeDyn(dyn->GetBegin() + 10, dyn->GetEnd());
                        // The new window shows once the display is built again from it.
                        CurrentImage->Build_Display();
                    }
                } else {
                    DragZoomStep(x, y);
                }
                update();
            }
            break;
    }
    if (QOR_OnMouseMove) QOR_OnMouseMove(this, shift, x, y);
}

void TViewer2D::ReactToMouseUp(QObject*, TMouseButton button, TShiftState shift, int x, int y) {
    if (Miniature || CurrentImage == nullptr) return;
    // The drag is closed before the mode is looked at, so a tool change during a drag cannot leave
    // it running. The free hand stroke is ended for the same reason.
    StopZoom();
    if (FreeHand) StopFreeHand();
    switch (MouseMode) {
        case 2:
        case 4:
            // Moving an object or inserting a point lasts for one press; the release goes back to
            // picking.
            MouseMode = 0;
            PopupMenu = ImageMenu;
            break;
        case 3: MouseMode = 0; break;
        case 6:
            MouseMode = ModeAfterMenu;
            ModeAfterMenu = 0;
            PopupMenu = ImageMenu;
            update();
            break;
        case 12: StopFreeHand(); break;
        default:
            if (IsMeasureMode(MouseMode)) {
                MeasureMouseUp(button, shift, x, y);
            } else {
                StopZoom();
            }
            break;
    }
    MovingObject = false;
    update();
    // The listener is called last and so sees the mode that follows the release. A miniature fires
    // no event here, although it does for the press.
    if (QOR_OnMouseUp) QOR_OnMouseUp(this, button, shift, x, y);
}

void TViewer2D::DragPanStep(int x, int y) {
    // In units of the square the image is centred in, as Pan: the same speed both ways.
    if (CurrentImage == nullptr || !CurrentImage->Disp || !(TextureWidth > 0) || !(TextureHeight > 0)) return;
    // The offset is the whole distance from the anchor, so it is assigned and not added; StopZoom
    // folds it into the pan. On a texture of 512, 128 pixels to the right give 0.125.
    DragX = (static_cast<float>(x) - AnchorMouseX) * 0.5f / TextureWidth;
    DragY = -(static_cast<float>(y) - AnchorMouseY) * 0.5f / TextureHeight;
}

void TViewer2D::DragZoomStep(int x, int y) {
    // Each move event is one step of 0.1, whatever the distance. Below the anchor the view zooms
    // out; above it or level with it, it zooms in.
    ZoomOnPoint(static_cast<float>(y) - AnchorMouseY > 0 ? -0.1f : 0.1f, static_cast<float>(x),
                static_cast<float>(y));
}

void TViewer2D::ReactToMouseWheelUp(QObject*, TShiftState shift, bool& handled, const QPoint& position) {
    handled = true;
    if ((shift & ssCtrl) != 0 && SelectedObject != nullptr) {
        // This factor and the one for wheel down are exact inverses, so one notch each way gives
        // the object its size back, up to rounding.
        SelectedObject->ScaleBy(1.048576);
    } else {
        // The wheel zooms without regard to the mouse position, which is merely passed on to the
        // listener.
        Zoom += 0.1f;
    }
    update();
    if (QOR_OnMouseWheelUp) QOR_OnMouseWheelUp(this, shift, handled, position);
}

void TViewer2D::ReactToMouseWheelDown(QObject*, TShiftState shift, bool& handled, const QPoint& position) {
    handled = true;
    if ((shift & ssCtrl) != 0 && SelectedObject != nullptr) {
        SelectedObject->ScaleBy(0.95367431640625);
    } else {
        Zoom -= 0.1f;
        // The floor is tested before the pan step: at zoom 1 the divisor k below would be zero.
        if (Zoom < 1.0f) {
            Zoom = 1.0f;
            PanX = PanY = 0;
        }
        if (Zoom != 1.0f) {
            // Meant to pull the view towards the centre, but Pan subtracts, so each notch moves the
            // pan out by 0.5 / (k x display width) of itself (about 1% at zoom 2 on 512 columns).
            // Kept as users know it; the floor at zoom 1 still clears the pan.
            const float k = (Zoom - 1.0f) * 0.1f;
            Pan(-PanX / k, -PanY / k);
        }
    }
    update();
    if (QOR_OnMouseWheelDown) QOR_OnMouseWheelDown(this, shift, handled, position);
}

void TViewer2D::ReactToKeyDown(QObject*, int& key, TShiftState shift) {
    // The measurement tool sees the key first, and the listener gets it as that tool left it.
    if (MouseMode == 7) MeasureKeyDown(key, shift);
    if (QOR_OnKeyDown) QOR_OnKeyDown(this, key, shift);
}

void TViewer2D::ReactToClick(QObject*) {
    if (QOR_OnClick) QOR_OnClick(this);
}

// --- tool toggles ---

namespace {

// Toggles the item (or, before the menus exist, the mode) and gives the tool's mode and cursor. A
// checkable item has already toggled itself when it is the sender.
void ToggleTool(TViewer2D& viewer, QObject* sender, QAction* item, short mode) {
    bool on = viewer.MouseMode != mode;
    // When the item itself sent the command, its check mark already shows the new state; from
    // another sender the state is inverted here. Without an item, the tool goes on unless its mode
    // is already active.
    if (item != nullptr) on = sender == item ? item->isChecked() : !item->isChecked();
    if (item != nullptr) item->setChecked(on);
    // Switching off leads back to picking, mode 0, and not to the tool used before.
    viewer.MouseMode = on ? mode : 0;
    if (on) {
        viewer.setCursor(Qt::PointingHandCursor);
    } else {
        viewer.unsetCursor();
    }
}

}  // namespace

void TViewer2D::Gum(QObject* sender) {
    ToggleTool(*this, sender, EraserItem, 9);
}

void TViewer2D::Repulsor(QObject* sender) {
    ToggleTool(*this, sender, RepulsorItem, 14);
}

// --- deleting what the tools unlinked ---

void TViewer2D::DeleteUnlinkedElement(OBJ_OBJECT* object, OBJ_ELEMENT* element) {
    // SeekElement proves that the object holds the point and also leaves the cursor on it for
    // DeleteCurrentElement. A point of another object is left untouched.
    if (object == nullptr || element == nullptr || !SeekElement(object, element)) return;
    // The viewer's own pointers to the point are cleared before it is deleted, so that no later
    // handler follows them.
    if (SelectedElement == element) SelectedElement = nullptr;
    if (LastElement == element) LastElement = nullptr;
    if (TextElement == element) TextElement = nullptr;
    object->DeleteCurrentElement();
}

// Clears what the viewer still holds of an object already taken out of its list, then deletes it.
// The order matters: the searches below walk through the object's points and need it alive.
void TViewer2D::DeleteUnlinkedObject(OBJ_OBJECT* object) {
    if (object == nullptr) return;
    for (OBJ_OBJECT** held : {&SelectedObject, &CurrentObject, &ModelObject, &TextObject}) {
        if (*held == object) *held = nullptr;
    }
    // The hit test result may still be this object, and the next mouse move would use it, so the
    // list's parameters are reset.
    if (CurrentImage != nullptr && CurrentImage->Objects != nullptr &&
        CurrentImage->Objects->GetLastSelectedObject() == object) {
        CurrentImage->Objects->SetDefaultParameters();
    }
    // A held point may belong to this object even when the object itself was not held, so each
    // pointer is looked up among its points.
    if (SelectedElement != nullptr && SeekElement(object, SelectedElement)) SelectedElement = nullptr;
    if (LastElement != nullptr && SeekElement(object, LastElement)) LastElement = nullptr;
    if (TextElement != nullptr && SeekElement(object, TextElement)) TextElement = nullptr;
    // When another owner claims the object, the viewer has let go of it and leaves the deletion to
    // that owner. Without such a callback the viewer deletes it.
    if (OwnedElsewhere && OwnedElsewhere(object)) return;
    delete object;
}
