// The 2D viewer's measurement editing by handles (region of interest, profile, distance, angle,
// class template): the mouse tools of modes 7, 8, 10, 11 and 13 and the keys of mode 7.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>

#include <QMenu>
#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer2d_measure.h"

using namespace viewer2d_measure;

namespace {

// Turns mouse drags and key presses into edits of the measurement shapes of the current image. A
// press hit-tests the image's object list and sets MovingObject when the handle belongs to a shape
// the mouse mode edits. Each move then takes the list's last selected object and point and passes
// them to that mode's edit routine, or zooms or pans the view when no shape is held; the release
// ends the edit. Shapes are stored as float points, while ROICorners holds two opposite rectangle
// corners beside them. The two must agree, because a corner is recognised by comparing coordinates
// within 0.001.
bool Near(double a, double b) {
    return std::fabs(a - b) < 0.001;
}

// Coordinates are narrowed to float here, so a stored point can differ slightly from the double it
// came from. That is why corner tests go through Near and not through ==.
void MoveTo(OBJ_ELEMENT* point, double x, double y) {
    point->x = static_cast<float>(x);
    point->y = static_cast<float>(y);
    point->is3D = false;
}

// Index of the point in the object's ring; -1 when it holds none such.
int IndexOf(OBJ_OBJECT& object, const OBJ_ELEMENT* point) {
    for (int i = 0; i < object.GetCount(); ++i) {
        if (object.GetElementAt(i) == point) return i;
    }
    return -1;
}

Point GravityCentre(OBJ_OBJECT& object) {
    Point c;
    object.GetObjectGravityCenter(&c.x, &c.y);
    return c;
}

// A rectangle's corner drag: the picked point moves when it is one of the two stored corners
// (within 0.001), and its two neighbours follow it (the one sharing its x takes the new x, the
// other the new y). True when a corner moved.
bool DragRectangleCorner(OBJ_OBJECT& outline, OBJ_ELEMENT* picked, double ix, double iy, double corners[4]) {
    const int index = IndexOf(outline, picked);
    if (index < 0) return false;
    // The old position is copied before the point moves, since the neighbours below are still told
    // apart by the x the corner had.
    const double ex = picked->x, ey = picked->y;
    // With corners {10, 10, 50, 40}, dragging the point (50, 40) to (60, 45) leaves {10, 10, 60,
    // 45}; the neighbour (50, 10) becomes (60, 10) and (10, 40) becomes (10, 45). The points (50,
    // 10) and (10, 40) match neither stored pair, so picking them changes nothing.
    if (Near(ex, corners[0]) && Near(ey, corners[1])) {
        corners[0] = ix;
        corners[1] = iy;
    } else if (Near(ex, corners[2]) && Near(ey, corners[3])) {
        corners[2] = ix;
        corners[3] = iy;
    } else {
        return false;
    }
    MoveTo(picked, ix, iy);
    const int n = outline.GetCount();
    // The ring is closed: adding n before the modulo keeps the index from going negative, so with
    // four points the neighbours of index 0 are 3 and 1.
    for (const int k : {(index + n - 1) % n, (index + 1) % n}) {
        if (k == index) continue;
        OBJ_ELEMENT* neighbour = outline.GetElementAt(k);
        if (Near(neighbour->x, ex)) {
            MoveTo(neighbour, ix, neighbour->y);
        } else {
            MoveTo(neighbour, neighbour->x, iy);
        }
    }
    return true;
}

bool PickedIs(const OBJ_OBJECT* picked, const char* name) {
    return picked != nullptr && picked->GetName() == name;
}

bool IsDistanceLine(const OBJ_OBJECT* picked) {
    return picked != nullptr && picked->GetName().rfind(TViewer2D::kDistancePrefix, 0) == 0;
}

}  // namespace

// Tells which editing mode fits the handle under the mouse: 7 for the region or its reticle, 13
// for the class template, 0 for none. The hit tests only decide whether there is a handle here;
// the mode follows from the object the caller passes in.
short TViewer2D::MeasureModeOverHandle(OBJ_OBJECT* pickedBefore, float ix, float iy) {
    if (pickedBefore == nullptr || CurrentImage == nullptr || !CurrentImage->Objects) return 0;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    if (!list.IsObject(ix, iy) || !list.IsElement(ix, iy)) return 0;
    if (PickedIs(pickedBefore, kRoiName) || PickedIs(pickedBefore, kReticleName)) return 7;
    if (PickedIs(pickedBefore, kTemplateName)) return 13;
    return 0;
}

// Starts either an object edit or a view drag. A left press that hits no handle starts a zoom; one
// that hits a handle selects its object, and the mode then decides whether that object may be
// moved.
void TViewer2D::MeasureMouseDown(TMouseButton button, TShiftState, int x, int y, float ix, float iy) {
    OBJ_OBJECTS_LIST* list = CurrentImage != nullptr ? CurrentImage->Objects.get() : nullptr;
    const bool left = button == TMouseButton::mbLeft;
    if (MouseMode == 10 && button == TMouseButton::mbRight) {
        // The object menu acts on the object under the mouse, when there is one.
        if (list != nullptr && !list->IsElement(ix, iy)) list->IsObject(ix, iy);
        // Without an object menu the press opens nothing, and its release gives the measuring back.
        ModeAfterMenu = ObjectMenu != nullptr ? 0 : MouseMode;
        // Changed only after ModeAfterMenu has read the old mode: without an object menu it must
        // receive 10, not 6.
        MouseMode = 6;
        PopupMenu = ObjectMenu;
        return;
    }
    if (!left) return;
    if (list == nullptr || !list->IsElement(ix, iy)) {
        StartZoom(x, y);
        return;
    }
    SelectedObject = list->GetLastSelectedObject();
    switch (MouseMode) {
        case 7:
            MovingObject = PickedIs(SelectedObject, kRoiName) || PickedIs(SelectedObject, kReticleName);
            break;
        case 8: MovingObject = PickedIs(SelectedObject, kProfileName); break;
        // Any object is accepted here; MeasureMouseMove narrows it to distance lines, so holding
        // another object in this mode neither edits it nor drags the view.
        case 10: MovingObject = true; break;
        case 11: MovingObject = PickedIs(SelectedObject, kAngleName); break;
        case 13: MovingObject = PickedIs(SelectedObject, kTemplateName); break;
        default: break;
    }
}

// Object and point are fetched from the list on every move, so an edit that rebuilds a shape's
// points leaves no pointer kept here from the move before.
void TViewer2D::MeasureMouseMove(TShiftState, int x, int y, float fx, float fy) {
    OBJ_OBJECTS_LIST* list = CurrentImage != nullptr ? CurrentImage->Objects.get() : nullptr;
    OBJ_OBJECT* picked = list != nullptr ? list->GetLastSelectedObject() : nullptr;
    OBJ_ELEMENT* point = picked != nullptr ? picked->GetLastSelectedElement() : nullptr;
    const double ix = fx, iy = fy;
    const bool dragging = ZoomDrag == 1 && PanDrag == 1;
    // Steps the view only while both drag flags are 1. Modes 7 and 13 allow panning, which happens
    // when ScrollMode is on; modes 8, 10 and 11 always zoom.
    const auto viewDrag = [&](bool pan) {
        if (!dragging) return;
        if (pan && ScrollMode) {
            DragPanStep(x, y);
        } else {
            DragZoomStep(x, y);
        }
    };
    switch (MouseMode) {
        case 7:
            if (!MovingObject) {
                viewDrag(true);
            } else if (list != nullptr && point != nullptr) {
                EditRegion(*list, picked, point, ix, iy);
            }
            break;
        case 8:
            if (MovingObject && PickedIs(picked, kProfileName) && point != nullptr && list != nullptr) {
                EditProfile(*list, *picked, point, ix, iy);
            } else if (!MovingObject) {
                viewDrag(false);
            }
            break;
        case 10:
            if (MovingObject && IsDistanceLine(picked)) {
                MoveMeasuredPoint(picked, point, ix, iy);
            } else if (!MovingObject) {
                viewDrag(false);
            }
            break;
        case 11:
            if (MovingObject && PickedIs(picked, kAngleName)) {
                MoveMeasuredPoint(picked, point, ix, iy);
            } else if (!MovingObject) {
                viewDrag(false);
            }
            break;
        case 13:
            if (!MovingObject) {
                viewDrag(true);
            } else if (PickedIs(picked, kTemplateName) && point != nullptr) {
                EditTemplate(*picked, point, ix, iy);
            }
            break;
        default: break;
    }
    update();
}

// Moves one point of a distance line or angle and refreshes its label, whose text is stored as the
// label object's name. Returns false, with nothing moved, for a null argument, another kind of
// object or an angle with fewer than three points.
bool TViewer2D::MoveMeasuredPoint(OBJ_OBJECT* picked, OBJ_ELEMENT* point, double ix, double iy) {
    if (picked == nullptr || point == nullptr || CurrentImage == nullptr) return false;
    OBJ_OBJECTS_LIST* list = CurrentImage->Objects.get();
    if (IsDistanceLine(picked)) {
        MoveTo(point, ix, iy);
        // The label made with this line follows the mouse.
        OBJ_OBJECT* label = list != nullptr ? LabelAfter(*list, picked) : nullptr;
        // A line with no text directly after it in the list falls back to TextObject, which may be
        // null too; the line is then moved without a label.
        if (label == nullptr) label = TextObject;
        MeasureTextShown = false;
        if (label != nullptr && label->GetCount() > 0) {
            MoveTo(label->GetElementAt(0), ix, iy);
            // The length is measured after the point has moved, so the text shows the new line.
            label->SetName(DistanceText(
                LineLengthMm(*picked, CurrentImage->GetColPixelSize(), CurrentImage->GetRowPixelSize()),
                CurrentImage));
        }
        return true;
    }
    if (!PickedIs(picked, kAngleName) || picked->GetCount() < 3) return false;
    const OBJ_ELEMENT* origin = picked->GetElementAt(1);
    // The vertex position is copied before the move because the dragged point may be the vertex
    // itself. The label is placed at this copy, that is, where the vertex stood before this move.
    const Point labelAt{origin->x, origin->y};
    MoveTo(point, ix, iy);
    if (OBJ_OBJECT* label = list != nullptr ? LabelAfter(*list, picked) : nullptr;
        label && label->GetCount() > 0) {
        MoveTo(label->GetElementAt(0), labelAt.x, labelAt.y);
        const OBJ_ELEMENT* a = picked->GetElementAt(0);
        const OBJ_ELEMENT* o = picked->GetElementAt(1);
        const OBJ_ELEMENT* b = picked->GetElementAt(2);
        // Point 1 is the vertex: points (10, 0), (0, 0) and (0, 10) give 90 degrees, shown without
        // decimals.
        label->SetName(AngleText(AngleDegrees({a->x, a->y}, {o->x, o->y}, {b->x, b->y})));
    }
    return true;
}

// Dragging the reticle shifts the whole region; dragging the outline reshapes it according to
// ROIType: 0 rectangle, 1 triangle, 2 circle, other values a free outline.
void TViewer2D::EditRegion(OBJ_OBJECTS_LIST& list, OBJ_OBJECT* picked, OBJ_ELEMENT* point, double ix,
                           double iy) {
    if (PickedIs(picked, kReticleName)) {
        ROICenterX = ix;
        ROICenterY = iy;
        // The shift is taken before the reticle moves, otherwise it would be zero. From (100, 80)
        // to (110, 75) it is (10, -5), and every outline point gets the same shift.
        const double sx = ix - point->x, sy = iy - point->y;
        MoveTo(point, ix, iy);
        if (OBJ_OBJECT* outline = FindNamed(list, kRoiName)) {
            for (int i = 0; i < outline->GetCount(); ++i) {
                OBJ_ELEMENT* e = outline->GetElementAt(i);
                MoveTo(e, e->x + sx, e->y + sy);
            }
        }
        // The stored corners take the same shift as the outline. Left behind, they would no longer
        // match any point, and later corner drags would be refused by DragRectangleCorner.
        if (ROIType == 0) {
            ROICorners[0] += sx;
            ROICorners[1] += sy;
            ROICorners[2] += sx;
            ROICorners[3] += sy;
        }
        return;
    }
    if (!PickedIs(picked, kRoiName)) return;
    OBJ_OBJECT* reticle = FindNamed(list, kReticleName);
    OBJ_ELEMENT* handle = reticle != nullptr && reticle->GetCount() > 0 ? reticle->GetElementAt(0) : nullptr;
    switch (ROIType) {
        case 0: {
            DragRectangleCorner(*picked, point, ix, iy, ROICorners);
            if (handle != nullptr && picked->GetCount() > 0) {
                // The limits start inverted so that the first point replaces all four; the count
                // test above keeps these start values from reaching the handle.
                double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
                for (int i = 0; i < picked->GetCount(); ++i) {
                    const OBJ_ELEMENT* e = picked->GetElementAt(i);
                    x0 = std::min(x0, double{e->x});
                    y0 = std::min(y0, double{e->y});
                    x1 = std::max(x1, double{e->x});
                    y1 = std::max(y1, double{e->y});
                }
                // A box from (10, 10) to (50, 40) puts the handle at (31, 26), the middle plus 1
                // in both directions.
                MoveTo(handle, (x1 + x0) * 0.5 + 1.0, (y1 + y0) * 0.5 + 1.0);
            }
            break;
        }
        case 1:
        case 2: {
            MoveTo(point, ix, iy);
            if (handle == nullptr) break;
            // The reticle stays the centre and the mouse distance becomes the radius: with the
            // reticle at (50, 50) and the mouse at (53, 54) it is 5. The ring is rebuilt from its
            // fixed start angle, so a drag resizes the shape but cannot rotate it.
            const double r = std::hypot(ix - handle->x, iy - handle->y);
            SetPoints(*picked, ROIType == 2 ? CirclePoints(handle->x, handle->y, r)
                                            : TrianglePoints(handle->x, handle->y, r));
            break;
        }
        default: {
            MoveTo(point, ix, iy);
            // A free outline has no fixed centre, so it is worked out again after the point has
            // moved, and the reticle follows it.
            const Point c = GravityCentre(*picked);
            ROICenterX = c.x;
            ROICenterY = c.y;
            if (handle != nullptr) MoveTo(handle, c.x, c.y);
            break;
        }
    }
}

// Moves one end of the profile line and lays the two band lines parallel to it, half of
// ProfileParameter away on either side.
void TViewer2D::EditProfile(OBJ_OBJECTS_LIST& list, OBJ_OBJECT& line, OBJ_ELEMENT* picked, double ix,
                            double iy) {
    if (line.GetCount() < 2) return;
    MoveTo(picked, ix, iy);
    const OBJ_ELEMENT* other = line.GetElementAt(0) == picked ? line.GetElementAt(1) : line.GetElementAt(0);
    const Point p{picked->x, picked->y}, q{other->x, other->y};
    double dx = q.x - p.x, dy = q.y - p.y;
    // Dividing by the larger component first keeps the direction while bringing its length between
    // 1 and the square root of 2. For a line of zero length both components stay 0, and the lower
    // limit of 1 below avoids a division by zero.
    const double m = std::max(std::fabs(dx), std::fabs(dy));
    if (m > 0) {
        dx /= m;
        dy /= m;
    }
    const double length = std::max(1.0, std::hypot(dx, dy));
    // The band is given in millimetres: a pixel size of 0 (unknown) counts as 1 mm.
    double rowSize = CurrentImage->GetRowPixelSize(), colSize = CurrentImage->GetColPixelSize();
    // Written as a negated comparison so that negative sizes and NaN are replaced by 1 as well as
    // 0.
    if (!(rowSize > 0)) rowSize = 1;
    if (!(colSize > 0)) colSize = 1;
    const double t = ProfileParameter;
    // The offset is the line's direction turned by 90 degrees. For (0, 0) to (30, 40), a parameter
    // of 10 and pixels of 0.5 mm, the direction is (0.75, 1) with length 1.25, so the offset is
    // (-8, 6): 10 pixels, or 5 mm, which is half the band.
    const double ox = -(dy * t * 0.5) / (rowSize * length), oy = (dx * t * 0.5) / (colSize * length);
    for (int side = 0; side < 2; ++side) {
        const double k = side == 0 ? 1.0 : -1.0;
        OBJ_OBJECT* band = FindNamed(list, side == 0 ? kProfile1Name : kProfile2Name);
        if (band == nullptr) continue;
        SetPoints(*band, {{p.x + k * ox, p.y + k * oy}, {q.x + k * ox, q.y + k * oy}});
    }
}

// Reshapes the class template without a reticle: the centre comes from the points themselves, and
// TemplateType uses the same numbers as ROIType for rectangle, triangle and circle.
void TViewer2D::EditTemplate(OBJ_OBJECT& shape, OBJ_ELEMENT* point, double ix, double iy) {
    switch (TemplateType) {
        case 0: {
            // The picked point is a corner when it is the box of the other three points' minimum
            // or maximum.
            double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
            for (int i = 0; i < shape.GetCount(); ++i) {
                const OBJ_ELEMENT* e = shape.GetElementAt(i);
                if (e == point) continue;
                x0 = std::min(x0, double{e->x});
                y0 = std::min(y0, double{e->y});
                x1 = std::max(x1, double{e->x});
                y1 = std::max(y1, double{e->y});
            }
            // Decided before the drag, because DragRectangleCorner moves the point. Three corners
            // of a rectangle still span the whole box, so leaving out the picked one loses
            // nothing.
            const bool atMinimum = Near(point->x, x0) && Near(point->y, y0);
            double corners[4] = {x0, y0, x1, y1};
            if (DragRectangleCorner(shape, point, ix, iy, corners)) {
                const int k = atMinimum ? 0 : 2;
                // Only the moved pair is written to ROICorners; the local corners served for the
                // match.
                ROICorners[k] = ix;
                ROICorners[k + 1] = iy;
            }
            break;
        }
        case 2: {
            const Point g = GravityCentre(shape);
            // Moving the centre by half the drag keeps the opposite side in place. A circle about
            // (50, 50) with radius 10, dragged from (60, 50) to (64, 50), gets centre (52, 50) and
            // radius 12, so its left edge stays at 40. The point's old position is needed, so it
            // is not moved first.
            const Point c{g.x + 0.5 * (ix - point->x), g.y + 0.5 * (iy - point->y)};
            SetPoints(shape, CirclePoints(c.x, c.y, std::hypot(ix - c.x, iy - c.y)));
            break;
        }
        case 1: {
            MoveTo(point, ix, iy);
            // Unlike the circle, the triangle takes its centre after the point has moved, so the
            // centre already includes the drag.
            const Point c = GravityCentre(shape);
            SetPoints(shape, TrianglePoints(c.x, c.y, std::hypot(ix - c.x, iy - c.y)));
            break;
        }
        default: break;
    }
}

void TViewer2D::MeasureMouseUp(TMouseButton, TShiftState, int, int) {
    MovingObject = false;
}

// Keys change only the region's parameters; DisplayROI then gets all of them at once. Keys 1, 2
// and 3 choose rectangle, circle and triangle, which are types 0, 2 and 1.
void TViewer2D::MeasureKeyDown(int& key, TShiftState) {
    bool redraw = true;
    switch (key) {
        case Qt::Key_Left: ROICenterX -= 1; break;
        case Qt::Key_Right: ROICenterX += 1; break;
        case Qt::Key_Up: ROICenterY -= 1; break;
        case Qt::Key_Down: ROICenterY += 1; break;
        case Qt::Key_1: ROIType = 0; break;
        case Qt::Key_2: ROIType = 2; break;
        case Qt::Key_3: ROIType = 1; break;
        case Qt::Key_Plus:
            // The limit is tested before the step, so the size can end above the image width: 500
            // on 512 columns becomes 550. Plus and minus are not inverse either: 100 grows to 110
            // and shrinks back to 99.
            if (CurrentImage != nullptr && CurrentImage->GetNbOfCols() > ROISize) ROISize *= 1.1;
            break;
        case Qt::Key_Minus:
            if (ROISize > 1) ROISize *= 0.9;
            break;
        default: redraw = false; break;
    }
    if (redraw) {
        DisplayROI(ROIType, static_cast<float>(ROICenterX), static_cast<float>(ROICenterY),
                   static_cast<float>(ROISize));
    }
    update();
    // The key is cleared for the caller even when it was not one of those handled above.
    key = 0;
}
