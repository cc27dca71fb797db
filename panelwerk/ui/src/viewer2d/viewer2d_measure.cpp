// The 2D viewer's measurements: region of interest, profile, distances, angle and class
// templates, kept as objects of reserved names in the shown image's object list.
#include "viewer2d_measure.h"

#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <Pixelmill/ipg_roi.h>
#include <StdForms/std_dialogs.h>

#include <QLocale>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace viewer2d_measure {

// Gives the corners in the order top left, top right, lower right, lower left, so points 0 and 2
// are opposite corners; DisplayROI and RoiCornersUpDate count on that. A height of 0 means a
// square. Coordinates are cut off at 0 but not at the far edges of the image: cx 10 with size 40
// gives x from 0 (not -10) to 30.
std::vector<Point> RectanglePoints(double cx, double cy, double size, double height) {
    if (height == 0) height = size;
    const double x0 = std::max(0.0, cx - size / 2), x1 = std::max(0.0, cx + size / 2);
    const double y0 = std::max(0.0, cy - height / 2), y1 = std::max(0.0, cy + height / 2);
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Walks n equal steps round the circle from the angle start, in radians. The first point is not
// repeated at the end. With centre (0,0), r 1, n 4 and start 0 the points are (1,0), (0,1),
// (-1,0), (0,-1), up to rounding. An n of 0 or less gives an empty list, since the loop does not
// run.
std::vector<Point> RingPoints(double cx, double cy, double r, int n, double start) {
    std::vector<Point> points;
    const double step = 2 * M_PI / n;
    for (int k = 0; k < n; ++k) {
        const double a = start + k * step;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return points;
}

void SetPoints(OBJ_OBJECT& object, const std::vector<Point>& points) {
    // With an unchanged number of points the elements are overwritten in place, so pointers to
    // them held elsewhere stay usable. Any other count goes through the rebuild below, after which
    // such pointers must be fetched again.
    if (object.GetCount() == static_cast<int32_t>(points.size())) {
        for (size_t i = 0; i < points.size(); ++i) {
            OBJ_ELEMENT* e = object.GetElementAt(static_cast<int>(i));
            e->x = static_cast<float>(points[i].x);
            e->y = static_cast<float>(points[i].y);
            e->is3D = false;
        }
        return;
    }
    // Deletion works on the element under the object's own cursor, so the cursor is put on the
    // first one before the loop empties the object.
    object.First();
    while (object.GetCount() > 0) object.DeleteCurrentElement();
    for (const Point& p : points)
        object.Add(new OBJ_ELEMENT(static_cast<float>(p.x), static_cast<float>(p.y)));
}

// The search begins at the object under the list's cursor and leaves the cursor on the match, so a
// caller can carry on from there. The predicate must not add or remove objects, because the number
// of steps is fixed before the loop.
OBJ_OBJECT* FindFromCursor(OBJ_OBJECTS_LIST& list, const std::function<bool(const OBJ_OBJECT&)>& accept) {
    // Once round at most: on a miss the cursor is back on the object it started from.
    const int32_t n = list.GetCount();
    for (int32_t i = 0; i < n; ++i, list.Next()) {
        OBJ_OBJECT* object = list.GetCurrent();
        if (object != nullptr && accept(*object)) return object;
    }
    return nullptr;
}

// Rewinds first, so the result is the earliest match in list order. The list has one shared cursor
// and this moves it: a caller that needs the current object must read it beforehand, as DisplayROI
// does.
OBJ_OBJECT* FindFirst(OBJ_OBJECTS_LIST& list, const std::function<bool(const OBJ_OBJECT&)>& accept) {
    list.First();
    return FindFromCursor(list, accept);
}

// Needs the whole name to match. Where several objects share a name, the earliest in the list is
// returned; with none, null.
OBJ_OBJECT* FindNamed(OBJ_OBJECTS_LIST& list, const std::string& name) {
    return FindFirst(list, [&](const OBJ_OBJECT& o) { return o.GetName() == name; });
}

// A measurement and its text are tied only by being neighbours in the list. The object is looked
// up by address, so this has to be called while it is still in the list, before it is removed.
OBJ_OBJECT* LabelAfter(OBJ_OBJECTS_LIST& list, const OBJ_OBJECT* object) {
    list.First();
    for (int32_t i = 0; i < list.GetCount(); ++i, list.Next()) {
        if (list.GetCurrent() != object) continue;
        // Next goes round to the first object after the last one, so without this test the last
        // object would be paired with whatever stands at the head of the list.
        if (i + 1 >= list.GetCount()) return nullptr;
        list.Next();
        OBJ_OBJECT* next = list.GetCurrent();
        // Line type 5 is what the distance and angle labels are created with. A neighbour of
        // another type is not a label, and null keeps the callers from deleting it.
        return next != nullptr && next->GetLineType() == 5 ? next : nullptr;
    }
    return nullptr;
}

// Accepts exactly the names that DisplayDistance builds from slots 1 to 6. The limit, the suffix
// and the modulus there must change together, or lines would be drawn that the queries and
// StopDistance cannot find.
bool IsDistanceName(const std::string& name) {
    for (int i = 1; i <= 6; ++i) {
        if (name == std::string(TViewer2D::kDistancePrefix) + std::to_string(i) + "___QUORVEL") return true;
    }
    return false;
}

// Rounds before printing, because printf may round an exact tie to the even digit: 2.5 with 0
// decimals becomes "3" here, where printf alone can give "2". A value such as -0.001 with 2
// decimals comes out as "0.00". Infinities and NaN give the text "NAN".
std::string FormatFixed(double value, int decimals) {
    if (!std::isfinite(value)) return "NAN";
    const double scale = std::pow(10.0, decimals);
    // Half away from zero, as the system's number formats round.
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0) rounded = 0;  // no "-0"
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
    std::string s = text;
    // The number is shown with the decimal separator of the user's system, so 12.5 with 2 decimals
    // may read "12,50". The result is for display and should not be parsed back with a fixed
    // point.
    const QString point = QLocale::system().decimalPoint();
    if (point != "." && !point.isEmpty()) {
        const std::string separator = point.toStdString();
        const size_t dot = s.find('.');
        if (dot != std::string::npos) s.replace(dot, 1, separator);
    }
    return s;
}

// The unit is "px" only for an image that reports no pixel spacing; a null image gets "mm". The
// length is printed as given, without conversion, so it must already be in that unit.
std::string DistanceText(double length, const DCM_STRUCT* image) {
    return "   " + FormatFixed(length, 2) + (image != nullptr && !image->HasPixelSpacing() ? " px" : " mm");
}

std::string AngleText(double degrees) {
    return "   " + FormatFixed(degrees, 0) + " deg";
}

// Scales x by the column size and y by the row size before measuring, so pixels that are not
// square are handled. From (0,0) to (3,4) with both sizes 0.5 the ends become (0,0) and (1.5,2),
// and the length is 2.5. Points after the second are ignored; fewer than two give -1, which no
// real length can be.
double LineLengthMm(OBJ_OBJECT& line, double colPixelSize, double rowPixelSize) {
    if (line.GetCount() < 2) return -1;
    const OBJ_ELEMENT* a = line.GetElementAt(0);
    const OBJ_ELEMENT* b = line.GetElementAt(1);
    const MTH_2D_FLOAT pa(static_cast<float>(a->x * colPixelSize), static_cast<float>(a->y * rowPixelSize));
    const MTH_2D_FLOAT pb(static_cast<float>(b->x * colPixelSize), static_cast<float>(b->y * rowPixelSize));
    return pa.Distance(pb);
}

// Takes the angle between the two arms from their dot product. The result lies between 0 and 180
// and does not tell which way the arms turn. Start (1,0), origin (0,0), end (0,1) has dot product
// 0 and gives 90. If an arm has no length, or the product of the lengths is not finite, the result
// is 0.
double AngleDegrees(Point start, Point origin, Point end) {
    const double ux = start.x - origin.x, uy = start.y - origin.y;
    const double vx = end.x - origin.x, vy = end.y - origin.y;
    const double norms = std::hypot(ux, uy) * std::hypot(vx, vy);
    if (norms == 0 || !std::isfinite(norms)) return 0;
    // Rounding may carry the cosine just past 1 for (anti)parallel arms.
    const double c = std::clamp((ux * vx + uy * vy) / norms, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

// Cuts the rectangle between the two corners out of the image, using the mask. Both corners belong
// to the region, hence the +1: x from 10 to 19 gives 10 columns. The corners must be in order,
// because a negative width would turn into a huge unsigned one.
std::unique_ptr<DCM_STRUCT> RegionImage(DCM_STRUCT* image, DCM_STRUCT* mask, MTH_2D_INTEGER topLeft,
                                        MTH_2D_INTEGER lowerRight, const int outValue) {
    auto region =
        std::make_unique<DCM_STRUCT>(static_cast<unsigned int>(lowerRight.x - topLeft.x + 1),
                                     static_cast<unsigned int>(lowerRight.y - topLeft.y + 1), image);
    IPG_ROI roi(image, mask, region.get());
    roi.SetOutValueColor(outValue);
    roi.SetInValueColor(-1);
    // The corners go in by address. They are this function's own copies, so the caller's values
    // cannot be changed through them.
    roi.SetTLCorner(&topLeft);
    roi.SetLRCorner(&lowerRight);
    roi.SetROIType(0);
    roi.SetResize(true);
    roi.SetTools(1000);
    // A rectangle with its corners in order (both callers check them) is refused only for a region
    // that got no pixels, which is handed back as it is.
    static_cast<void>(roi.Apply());
    return region;
}

}  // namespace viewer2d_measure

using namespace viewer2d_measure;

// These names are the only link between a measurement and its object: each query, swap and removal
// finds its target by them. An object that carries one of them is treated as that measurement,
// whoever made it.
const char* const TViewer2D::kRoiName = "DICOM___ROI___QUORVEL";
const char* const TViewer2D::kReticleName = "RETICUL___ROI___QUORVEL";
const char* const TViewer2D::kProfileName = "DICOM___PROFIL___QUORVEL";
const char* const TViewer2D::kProfile1Name = "DICOM___PROFIL1___QUORVEL";
const char* const TViewer2D::kProfile2Name = "DICOM___PROFIL2___QUORVEL";
// Only the start of a name; DisplayDistance and IsDistanceName add the slot number and the suffix.
const char* const TViewer2D::kDistancePrefix = "DICOM___DISTANCE";
const char* const TViewer2D::kAngleName = "DICOM___ANGLE___QUORVEL";
const char* const TViewer2D::kAngleTextName = "DICOM___TEXT___QUORVEL";
const char* const TViewer2D::kTemplateName = "DICOM_CLASS_TEMPLATE_OBJECT_QUORVEL";

namespace {

// The tables below fill this by position, so the order of the fields is part of their meaning. A
// field moved or inserted here would shift the values in each table without necessarily failing to
// compile.
struct Style {
    short lineType;
    float lineWidth;
    unsigned char line[4];
    short elementType;
    float elementSize;
    unsigned char element[4];
    short control;
    float sensitivity;
};

// A new visible object on the image with the default style overridden by the table's fields.
OBJ_OBJECT* NewStyled(DCM_STRUCT* image, const char* name, const Style& s) {
    // The bare pointer passes to the caller, which has to put the object in a list; until then
    // nothing else refers to it.
    auto* object = new OBJ_OBJECT(image);
    object->SetName(name);
    object->SetLineType(s.lineType);
    object->SetLineWidth(s.lineWidth);
    object->SetLineColor(s.line[0], s.line[1], s.line[2], s.line[3]);
    object->SetElementType(s.elementType);
    object->SetElementSize(s.elementSize);
    object->SetElementColor(s.element[0], s.element[1], s.element[2], s.element[3]);
    object->SetControl(s.control);
    object->SetSensitivity(s.sensitivity);
    object->SetVisible(true);
    return object;
}

void AddPoint(OBJ_OBJECT* object, double x, double y) {
    object->Add(new OBJ_ELEMENT(static_cast<float>(x), static_cast<float>(y)));
}

// What the Swap operations copy from the model: every style field but the line type.
void CopyStyleButLineType(OBJ_OBJECT& target, const OBJ_OBJECT& model) {
    // Taking the model's name is what ends the measurement: the object no longer bears its
    // reserved name, so later queries and Stop calls pass it by. The line type stays because it
    // belongs to the shape the points were made for.
    target.name = model.name;
    target.visible = model.visible;
    target.control = model.control;
    target.lineWidth = model.lineWidth;
    target.lineStyle = model.lineStyle;
    std::copy(model.lineColor, model.lineColor + 4, target.lineColor);
    std::copy(model.elementColor, model.elementColor + 4, target.elementColor);
    target.elementSize = model.elementSize;
    target.elementType = model.elementType;
    target.sensitivity = model.sensitivity;
}

// The end nearer the image origin (compared as floats); on a tie the second point.
void OrderedEnds(OBJ_OBJECT& line, MTH_2D_FLOAT& start, MTH_2D_FLOAT& end) {
    // Needs two points, which the callers check first. Ends (30,40) and (6,8) lie 50 and 10 from
    // the origin, so (6,8) becomes the start whichever was drawn first. Start and end are set by
    // one comparison, so they are never the same element.
    const OBJ_ELEMENT* p1 = line.GetElementAt(0);
    const OBJ_ELEMENT* p2 = line.GetElementAt(1);
    const float d1 = std::sqrt(p1->x * p1->x + p1->y * p1->y);
    const float d2 = std::sqrt(p2->x * p2->x + p2->y * p2->y);
    const bool firstStarts = d1 < d2;
    start = firstStarts ? MTH_2D_FLOAT(p1->x, p1->y) : MTH_2D_FLOAT(p2->x, p2->y);
    end = firstStarts ? MTH_2D_FLOAT(p2->x, p2->y) : MTH_2D_FLOAT(p1->x, p1->y);
}

// Indexed by the slot number, so there must be as many rows as slots in DisplayDistance.
const unsigned char kDistanceColours[6][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0},
                                              {0, 0, 255}, {255, 125, 0}, {204, 0, 102}};

}  // namespace

// --- shared ---

OBJ_OBJECTS_LIST* TViewer2D::MeasureList() {
    // The Display functions come through here and create the list on first use; null means there
    // is no image. The queries and Stop functions test Objects themselves, so that asking does not
    // create an empty list.
    if (CurrentImage == nullptr) return nullptr;
    if (!CurrentImage->Objects) {
        CurrentImage->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        CurrentImage->Objects->SetIma(CurrentImage);
    }
    return CurrentImage->Objects.get();
}

void TViewer2D::RemoveMeasureObject(OBJ_OBJECT* object) {
    // Null is accepted, so the result of a lookup can be passed straight in.
    if (object == nullptr || CurrentImage == nullptr || !CurrentImage->Objects) return;
    // An object that is not in this image's list is left alone. Otherwise it is unlinked first and
    // then given up for deletion, so the caller must not use the pointer afterwards.
    if (!CurrentImage->Objects->Remove(object)) return;
    DeleteUnlinkedObject(object);
}

// --- region of interest ---

void TViewer2D::DisplayROI(int shape, float cx, float cy, float size, float height) {
    // The values are stored before the test for an image, because DisplayROI() without arguments
    // draws from them later.
    ROIType = static_cast<short>(shape);
    ROICenterX = cx;
    ROICenterY = cy;
    ROISize = size;
    OBJ_OBJECTS_LIST* list = MeasureList();
    if (list == nullptr) return;
    const auto isRegion = [](const OBJ_OBJECT& o) {
        return o.GetName() == kRoiName || o.GetName() == kReticleName;
    };
    // Shape 4 adopts the object the caller left the cursor on (unless it is the old region).
    OBJ_OBJECT* atCursor = list->GetCurrent();
    // The loop below deletes the old region and reticle and also moves the cursor. The pointer
    // therefore has to be read before it, and must be dropped if it points at one of the objects
    // about to go.
    if (atCursor != nullptr && isRegion(*atCursor)) atCursor = nullptr;
    while (OBJ_OBJECT* old = FindFirst(*list, isRegion)) RemoveMeasureObject(old);
    const unsigned char red[4] = {255, 0, 0, 128};
    OBJ_OBJECT* region = nullptr;
    // Shape 0 is a rectangle, 1 a triangle, 2 a circle, and 4 takes over an existing object. Any
    // other value adds no region, but the reticle is still placed and the mode still set.
    switch (shape) {
        case 0:
        case 1:
        case 2: {
            const Style style{static_cast<short>(shape == 2 ? 1 : 0),
                              3.0f,
                              {red[0], red[1], red[2], red[3]},
                              1,
                              shape == 2 ? 0.0f : 1.0f,
                              {red[0], red[1], red[2], red[3]},
                              1,
                              shape == 0 ? 6.0f : 1.0f};
            region = NewStyled(CurrentImage, kRoiName, style);
            std::vector<Point> points;
            if (shape == 0) {
                points = RectanglePoints(cx, cy, size, height);
                // Only the rectangle writes the corner fields, from opposite points 0 and 2. The
                // other shapes leave the earlier values in place.
                ROICorners[0] = points[0].x;
                ROICorners[1] = points[0].y;
                ROICorners[2] = points[2].x;
                ROICorners[3] = points[2].y;
            } else {
                points = shape == 1 ? TrianglePoints(cx, cy, size) : CirclePoints(cx, cy, size);
            }
            for (const Point& p : points) AddPoint(region, p.x, p.y);
            list->Add(region);
            break;
        }
        case 4:
            // The object under the list's cursor becomes the region.
            if (OBJ_OBJECT* adopted = atCursor) {
                // The adopted object is already in the list, so it is not added again; its points
                // and line type stay as they are. With no object under the cursor, only the
                // reticle appears.
                adopted->SetName(kRoiName);
                adopted->SetLineWidth(3.0f);
                adopted->lineColor[3] = 128;
                adopted->SetElementType(1);
                adopted->SetElementSize(1);
                // Copied after the fourth colour byte was set, so that the points get the same 128
                // as the line.
                std::copy(adopted->lineColor, adopted->lineColor + 4, adopted->elementColor);
                adopted->SetControl(1);
                adopted->SetVisible(true);
                adopted->SetIma(CurrentImage);
            }
            break;
        default: break;
    }
    const Style reticleStyle{1, 1.0f, {255, 0, 0, 128}, 0, 2.0f, {255, 0, 0, 128}, 1, 4.0f};
    OBJ_OBJECT* reticle = NewStyled(CurrentImage, kReticleName, reticleStyle);
    // A single point at the given centre. For shape 4 this is the centre the caller passed, not
    // one worked out from the adopted object.
    AddPoint(reticle, cx, cy);
    list->Add(reticle);
    // GetROI and SwapRoiIntoObject refuse to work unless the mode is 7.
    MouseMode = 7;
    update();
}

void TViewer2D::DisplayROI() {
    DisplayROI(ROIType, static_cast<float>(ROICenterX), static_cast<float>(ROICenterY),
               static_cast<float>(ROISize));
}

// Reading the region also ends it: the mask is made, then region and reticle are removed and the
// mode goes back to 0, so a second call returns null until a region is displayed again. On the
// early returns the two corners are not written.
std::unique_ptr<DCM_STRUCT> TViewer2D::GetROI(MTH_2D_INTEGER* topLeft, MTH_2D_INTEGER* lowerRight) {
    if (MouseMode != 7 || CurrentImage == nullptr || !CurrentImage->Objects) return nullptr;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    OBJ_OBJECT* region = FindNamed(list, kRoiName);
    if (region == nullptr) return nullptr;
    region->SetIma(CurrentImage);
    // The mask has to be made before the next line deletes the region it is drawn from.
    std::unique_ptr<DCM_STRUCT> mask = region->GetBinaryImage();
    RemoveMeasureObject(region);
    RemoveMeasureObject(FindNamed(list, kReticleName));
    const int columns = CurrentImage->GetNbOfCols(), rows = CurrentImage->GetNbOfRows();
    // The box starts inside out so that the first marked pixel sets all four sides. Marked pixels
    // (3,5) and (7,2) end as (3,2) to (7,5). With none marked in a 512 by 512 image it stays
    // (512,512) to (0,0), and the caller recognises an empty region by that reversed order.
    int x0 = columns, y0 = rows, x1 = 0, y1 = 0;
    if (mask && mask->Data && mask->Data->GetIDataAddress() != nullptr) {
        const DCM_DATA& data = *mask->Data;
        const int32_t* pixels = data.GetIDataAddress();
        const int w = static_cast<int>(data.GetNbOfCols()), h = static_cast<int>(data.GetNbOfRows());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Pixels are stored row after row. The index is widened before the multiplication,
                // so it is not limited to the range of int.
                if (pixels[static_cast<size_t>(y) * w + x] != DCM_BINARY_VALUE) continue;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    if (topLeft != nullptr) *topLeft = MTH_2D_INTEGER(x0, y0);
    if (lowerRight != nullptr) *lowerRight = MTH_2D_INTEGER(x1, y1);
    MouseMode = 0;
    PopupMenu = ImageMenu;
    update();
    return mask;
}

std::unique_ptr<DCM_STRUCT> TViewer2D::GetROISquareFromViewer() {
    MTH_2D_INTEGER topLeft, lowerRight;
    std::unique_ptr<DCM_STRUCT> mask = GetROI(&topLeft, &lowerRight);
    // GetROI has just removed the region, so it is drawn again from the stored shape, centre and
    // size. This also sets the mode back to 7, which lets the next call work.
    if (mask) DisplayROI();  // the region stays on screen
    // The mask is tested first because the corners carry a result only when GetROI got as far as
    // making one. The order test catches an empty region and keeps the sizes computed in
    // RegionImage positive.
    if (!mask || lowerRight.x < topLeft.x || lowerRight.y < topLeft.y) {
        Std_MessageDialog("There is no ROI on the viewer", mtInformation, "Information");
        return nullptr;
    }
    return viewer2d_measure::RegionImage(CurrentImage, mask.get(), topLeft, lowerRight, 17000000);
}

// Copies the drawn points back into ROICorners, so the fields follow the object if its points have
// changed. Points 0 and 2 are the opposite corners in the order of RectanglePoints. With fewer
// than three points the old values stay.
void TViewer2D::RoiCornersUpDate() {
    if (CurrentImage == nullptr || !CurrentImage->Objects || CurrentImage->Objects->GetCount() < 1) return;
    OBJ_OBJECT* region = FindNamed(*CurrentImage->Objects, kRoiName);
    if (region == nullptr || region->GetCount() < 3) return;
    ROICorners[0] = region->GetElementAt(0)->x;
    ROICorners[1] = region->GetElementAt(0)->y;
    ROICorners[2] = region->GetElementAt(2)->x;
    ROICorners[3] = region->GetElementAt(2)->y;
}

// Turns the region into an ordinary object: it keeps its points and its place in the list but
// takes the model's name and style. On false nothing has been changed.
bool TViewer2D::SwapRoiIntoObject(const OBJ_OBJECT* model) {
    if (MouseMode != 7 || model == nullptr || CurrentImage == nullptr || !CurrentImage->Objects) return false;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    OBJ_OBJECT* region = FindNamed(list, kRoiName);
    if (region == nullptr) return false;
    while (OBJ_OBJECT* reticle = FindNamed(list, kReticleName)) RemoveMeasureObject(reticle);
    // The model is read after the reticles have been deleted, so it must not be one of them.
    CopyStyleButLineType(*region, *model);
    MouseMode = 0;
    update();
    return true;
}

// --- profile ---

void TViewer2D::DisplayProfil(MTH_2D_INTEGER start, MTH_2D_INTEGER end, float thickness, bool stopFirst) {
    // A profile is three objects: the centre line, which is the one measured, and two lines
    // marking the edges of the band. They are added in that order.
    OBJ_OBJECTS_LIST* list = MeasureList();
    if (list == nullptr) return;
    // Has an effect only while the mode is still 8, so it must come before the mode is set at the
    // end.
    if (stopFirst) StopProfil();
    const Style lineStyle{2, 3.0f, {255, 0, 0, 128}, 0, 2.0f, {255, 0, 0, 128}, 1, 8.0f};
    OBJ_OBJECT* line = NewStyled(CurrentImage, kProfileName, lineStyle);
    AddPoint(line, start.x, start.y);
    AddPoint(line, end.x, end.y);
    list->Add(line);
    const double dx = end.x - start.x, dy = end.y - start.y;
    // Finds the offset at right angles to the line, half the thickness long. From (0,0) to (30,40)
    // with thickness 10: m is 40, the direction (0.75, 1), n 1.25, and the offset (-4, 3), whose
    // length is 5. When start and end coincide the offset stays 0, which avoids dividing by zero,
    // and all three lines lie on that point.
    const double m = std::max(std::fabs(dx), std::fabs(dy));
    double ox = 0, oy = 0;
    if (m > 0) {
        const double ux = dx / m, uy = dy / m;
        double n = std::sqrt(ux * ux + uy * uy);
        if (n <= 1) n = 1;
        ox = -(uy * thickness * 0.5) / n;
        oy = (ux * thickness * 0.5) / n;
    }
    // SetProfThickColor stores the colours unchecked, and a plain cast would wrap them. Here 300
    // becomes 255 and -5 becomes 0.
    const auto c = [](int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
    const Style band{2,
                     static_cast<float>(ProfileThickness),
                     {c(ProfileColor[0]), c(ProfileColor[1]), c(ProfileColor[2]), 179},
                     1,
                     0.0f,
                     {c(ProfileColor[0]), c(ProfileColor[1]), c(ProfileColor[2]), 179},
                     0,
                     8.0f};
    for (int side = 0; side < 2; ++side) {
        const double k = side == 0 ? 1.0 : -1.0;
        OBJ_OBJECT* edge = NewStyled(CurrentImage, side == 0 ? kProfile1Name : kProfile2Name, band);
        edge->SetLineStyle(1);
        AddPoint(edge, start.x + k * ox, start.y + k * oy);
        AddPoint(edge, end.x + k * ox, end.y + k * oy);
        list->Add(edge);
    }
    update();
    // Kept for GetProfil, which samples with the thickness the band was drawn for.
    ProfileParameter = thickness;
    MouseMode = 8;
}

// Samples the image data along the centre line as it stands in the list now. The ends are passed
// in stored order, whereas GetProfilStartingPoint and GetProfilEndingPoint order them by distance
// from the image origin. When an empty vector is returned, count keeps the value the caller gave
// it.
std::vector<double> TViewer2D::GetProfil(int density, int& count) {
    if (MouseMode != 8 || CurrentImage == nullptr || !CurrentImage->Objects || !CurrentImage->Data) return {};
    OBJ_OBJECT* line = FindNamed(*CurrentImage->Objects, kProfileName);
    if (line == nullptr || line->GetCount() < 2) return {};
    const OBJ_ELEMENT* a = line->GetElementAt(0);
    const OBJ_ELEMENT* b = line->GetElementAt(1);
    int n = 0;
    std::unique_ptr<double[]> values = CurrentImage->Data->GetLine(
        MTH_2D_DOUBLE(a->x, a->y), MTH_2D_DOUBLE(b->x, b->y), ProfileParameter, density, true, n);
    if (!values) return {};
    count = n;
    return std::vector<double>(values.get(), values.get() + n);
}

// Gives the end nearer the image origin, not the one drawn first. The point is set to (0,0) before
// the checks, so on false it holds that and not an old value.
bool TViewer2D::GetProfilStartingPoint(MTH_2D_FLOAT& p) {
    p = MTH_2D_FLOAT(0, 0);
    if (MouseMode != 8 || CurrentImage == nullptr || !CurrentImage->Objects) return false;
    OBJ_OBJECT* line = FindNamed(*CurrentImage->Objects, kProfileName);
    if (line == nullptr || line->GetCount() < 2) return false;
    MTH_2D_FLOAT end;
    OrderedEnds(*line, p, end);
    return true;
}

// The counterpart of GetProfilStartingPoint: the same ordering, but the farther end is returned.
bool TViewer2D::GetProfilEndingPoint(MTH_2D_FLOAT& p) {
    p = MTH_2D_FLOAT(0, 0);
    if (MouseMode != 8 || CurrentImage == nullptr || !CurrentImage->Objects) return false;
    OBJ_OBJECT* line = FindNamed(*CurrentImage->Objects, kProfileName);
    if (line == nullptr || line->GetCount() < 2) return false;
    MTH_2D_FLOAT start;
    OrderedEnds(*line, start, p);
    return true;
}

// Does nothing unless the mode is 8. One call takes away at most one centre line and one edge line
// of each name; a part that is not found is skipped.
void TViewer2D::StopProfil() {
    if (MouseMode != 8 || CurrentImage == nullptr || !CurrentImage->Objects) return;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    RemoveMeasureObject(FindNamed(list, kProfileName));
    // The band lines made with it follow it in the list.
    RemoveMeasureObject(
        FindFromCursor(list, [](const OBJ_OBJECT& o) { return o.GetName() == kProfile1Name; }));
    RemoveMeasureObject(
        FindFromCursor(list, [](const OBJ_OBJECT& o) { return o.GetName() == kProfile2Name; }));
    MouseMode = 0;
    PopupMenu = ImageMenu;
    update();
}

bool TViewer2D::SwapProfilIntoObject(const OBJ_OBJECT* model) {
    if (MouseMode != 8 || model == nullptr || CurrentImage == nullptr || !CurrentImage->Objects) return false;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    OBJ_OBJECT* line = FindNamed(list, kProfileName);
    if (line == nullptr) return false;
    // Each round starts again at the head of the list, so it does not matter where a removal
    // leaves the cursor. Edge lines of both names go, however many there are, and only the centre
    // line lives on as an object.
    while (OBJ_OBJECT* band = FindFirst(list, [](const OBJ_OBJECT& o) {
               return o.GetName() == kProfile1Name || o.GetName() == kProfile2Name;
           })) {
        RemoveMeasureObject(band);
    }
    CopyStyleButLineType(*line, *model);
    MouseMode = 0;
    update();
    return true;
}

// Only stores the values. A profile already on screen keeps its look, and the next DisplayProfil
// uses the new ones.
void TViewer2D::SetProfThickColor(int red, int green, int blue, int width) {
    ProfileColor[0] = red;
    ProfileColor[1] = green;
    ProfileColor[2] = blue;
    ProfileThickness = width;
}

// --- distance ---

void TViewer2D::DisplayDistance(MTH_2D_INTEGER a, MTH_2D_INTEGER b, float value, bool) {
    OBJ_OBJECTS_LIST* list = MeasureList();
    if (list == nullptr) return;
    // A line and its label make two objects, so with fewer than two no complete distance can be
    // present and the numbering starts over.
    if (list->GetCount() < 2) DistanceCount = 0;
    ++DistanceCount;
    // Beyond six, the names and colours come round again, so every line stays findable.
    const int slot = (DistanceCount - 1) % 6;
    // The seventh line has slot (7 - 1) % 6 = 0 and so gets the first colour and number 1 again.
    const unsigned char* rgb = kDistanceColours[slot];
    const std::string name = std::string(kDistancePrefix) + std::to_string(slot + 1) + "___QUORVEL";
    const Style labelStyle{5, 1.0f, {255, 0, 0, 179}, 1, 0.0f, {255, 255, 255, 179}, 5, 1.0f};
    // The label's name is the text it shows. It starts empty because the length can only be
    // queried once the line is in the list.
    OBJ_OBJECT* label = NewStyled(CurrentImage, "", labelStyle);
    AddPoint(label, a.x, a.y);
    const Style lineStyle{2, 3.0f, {rgb[0], rgb[1], rgb[2], 179}, 0, 2.0f, {rgb[0], rgb[1], rgb[2], 179},
                          1, 8.0f};
    OBJ_OBJECT* line = NewStyled(CurrentImage, name.c_str(), lineStyle);
    AddPoint(line, a.x, a.y);
    AddPoint(line, b.x, b.y);
    // The label must come directly after its line, since LabelAfter finds it by that position when
    // StopDistance removes the pair.
    list->Add(line);
    list->Add(label);
    CurrentObject = line;
    TextObject = label;
    TextElement = label->GetElementAt(0);
    DistanceParameter = value;
    MouseMode = 10;
    MeasureTextShown = true;
    // Has to come last: GetDistance needs mode 10, and CurrentObject together with
    // MeasureTextShown makes it measure this line and not an earlier one. The call also clears the
    // flag, so later queries go by the user's selection.
    label->SetName(DistanceText(GetDistance(), CurrentImage));
    update();
}

namespace {

// The line the distance queries measure: the one just made while its label is fresh, else the
// first distance line from the last picked object on.
OBJ_OBJECT* MeasuredLine(TViewer2D& viewer) {
    if (viewer.CurrentImage == nullptr || !viewer.CurrentImage->Objects) return nullptr;
    OBJ_OBJECTS_LIST& list = *viewer.CurrentImage->Objects;
    // The name is checked as well, because CurrentObject may by now be something other than a
    // distance line.
    if (viewer.MeasureTextShown && viewer.CurrentObject != nullptr &&
        IsDistanceName(viewer.CurrentObject->GetName()))
        return viewer.CurrentObject;
    list.First();
    // Moves the cursor to the picked object, so that the search below takes the first distance
    // line from there on, going round to the head if needed. If the picked object is not in this
    // list, the search starts at the first object.
    if (const OBJ_OBJECT* picked = list.GetLastSelectedObject()) {
        for (int32_t i = 0; i < list.GetCount() && list.GetCurrent() != picked; ++i) list.Next();
        if (list.GetCurrent() != picked) list.First();
    }
    return FindFromCursor(list, [](const OBJ_OBJECT& o) { return IsDistanceName(o.GetName()); });
}

}  // namespace

bool TViewer2D::GetDistanceStartingPoint(MTH_2D_FLOAT& p) {
    p = MTH_2D_FLOAT(0, 0);
    if (MouseMode != 10) return false;
    OBJ_OBJECT* line = MeasuredLine(*this);
    if (line == nullptr || line->GetCount() < 2) return false;
    MTH_2D_FLOAT end;
    OrderedEnds(*line, p, end);
    return true;
}

bool TViewer2D::GetDistanceEndingPoint(MTH_2D_FLOAT& p) {
    p = MTH_2D_FLOAT(0, 0);
    if (MouseMode != 10) return false;
    OBJ_OBJECT* line = MeasuredLine(*this);
    if (line == nullptr || line->GetCount() < 2) return false;
    MTH_2D_FLOAT start;
    OrderedEnds(*line, start, p);
    return true;
}

// Returns the length scaled by the pixel sizes, or -1 when the mode is not 10 or no line with two
// points is found. Ends (0,0) and (30,40) with both sizes 0.1 give 5.
double TViewer2D::GetDistance() {
    MTH_2D_FLOAT a, b;
    if (!GetDistanceStartingPoint(a) || !GetDistanceEndingPoint(b)) return -1;
    // No test for null is needed here: both queries succeeded, and they do so only with an image
    // present.
    const double cx = CurrentImage->GetColPixelSize(), ry = CurrentImage->GetRowPixelSize();
    const MTH_2D_FLOAT pa(static_cast<float>(a.x * cx), static_cast<float>(a.y * ry));
    const MTH_2D_FLOAT pb(static_cast<float>(b.x * cx), static_cast<float>(b.y * ry));
    // Cleared only after both ends have been read. If the flag dropped between the two queries,
    // they could pick different lines.
    MeasureTextShown = false;
    return pa.Distance(pb);
}

void TViewer2D::StopDistance() {
    if (CurrentImage == nullptr || !CurrentImage->Objects) return;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    // Two objects are the least that a line with its label needs. From that count on the mode is
    // forced to 10, so distance lines are cleared even if another tool has set the mode since.
    if (list.GetCount() >= 2) MouseMode = 10;
    if (MouseMode != 10) return;
    // Each line goes with its own label (made right after it); the user's texts stay.
    while (OBJ_OBJECT* line =
               FindFirst(list, [](const OBJ_OBJECT& o) { return IsDistanceName(o.GetName()); })) {
        // Looked up before the line is removed, because it is found by the line's place in the
        // list. Null, for a line with no text after it, is ignored by RemoveMeasureObject.
        OBJ_OBJECT* label = LabelAfter(list, line);
        RemoveMeasureObject(line);
        RemoveMeasureObject(label);
    }
    DistanceCount = 0;
    MouseMode = 0;
    PopupMenu = ImageMenu;
    update();
}

// --- angle ---

void TViewer2D::DisplayAngle(MTH_2D_DOUBLE p1, MTH_2D_DOUBLE vertex, MTH_2D_DOUBLE p3, bool stopFirst) {
    // An angle is one object of three points followed by its text object, which is anchored at the
    // vertex.
    OBJ_OBJECTS_LIST* list = MeasureList();
    if (list == nullptr) return;
    if (stopFirst) StopAngle();
    const Style angleStyle{2, 1.0f, {255, 0, 0, 179}, 1, 1.0f, {0, 255, 0, 179}, 5, 1.0f};
    OBJ_OBJECT* angle = NewStyled(CurrentImage, kAngleName, angleStyle);
    // The order is fixed: AnglePoint is asked for index 0 as the start, 1 as the vertex and 2 as
    // the end.
    AddPoint(angle, p1.x, p1.y);
    AddPoint(angle, vertex.x, vertex.y);
    AddPoint(angle, p3.x, p3.y);
    const Style labelStyle{5, 1.0f, {255, 0, 0, 179}, 1, 0.0f, {0, 255, 0, 179}, 5, 1.0f};
    OBJ_OBJECT* label = NewStyled(CurrentImage, kAngleTextName, labelStyle);
    AddPoint(label, vertex.x, vertex.y);
    // The angle goes in first and the label right after it, as StopAngle expects.
    list->Add(angle);
    list->Add(label);
    TextObject = label;
    TextElement = label->GetElementAt(0);
    MouseMode = 11;
    // Computed from the arguments and not through GetAngle, which reads the first angle in the
    // list. With stopFirst false that may be an older one.
    label->SetName(AngleText(AngleDegrees({p1.x, p1.y}, {vertex.x, vertex.y}, {p3.x, p3.y})));
    update();
}

namespace {

// Shared by the three queries below. On failure the point is (0,0); with several angles the first
// in the list answers.
bool AnglePoint(TViewer2D& viewer, int index, MTH_2D_DOUBLE& p) {
    p = MTH_2D_DOUBLE(0, 0);
    if (viewer.MouseMode != 11 || viewer.CurrentImage == nullptr || !viewer.CurrentImage->Objects)
        return false;
    OBJ_OBJECT* angle = FindNamed(*viewer.CurrentImage->Objects, TViewer2D::kAngleName);
    if (angle == nullptr || angle->GetCount() <= index) return false;
    const OBJ_ELEMENT* e = angle->GetElementAt(index);
    p = MTH_2D_DOUBLE(e->x, e->y);
    return true;
}

}  // namespace

bool TViewer2D::GetAngleStartingPoint(MTH_2D_DOUBLE& p) {
    return AnglePoint(*this, 0, p);
}

bool TViewer2D::GetAngleOrigin(MTH_2D_DOUBLE& p) {
    return AnglePoint(*this, 1, p);
}

bool TViewer2D::GetAngleEndingPoint(MTH_2D_DOUBLE& p) {
    return AnglePoint(*this, 2, p);
}

// The results of the three queries are not tested: with no angle on display all points are (0,0),
// the arms have no length, and AngleDegrees returns 0. A result of 0 can therefore also mean that
// there is nothing to measure.
double TViewer2D::GetAngle() {
    MTH_2D_DOUBLE s, o, e;
    GetAngleStartingPoint(s);
    GetAngleOrigin(o);
    GetAngleEndingPoint(e);
    return AngleDegrees({s.x, s.y}, {o.x, o.y}, {e.x, e.y});
}

// Removes the first angle in the list and its label, and only while the mode is 11. The label is
// fetched before the angle goes, for the same reason as in StopDistance.
void TViewer2D::StopAngle() {
    if (MouseMode != 11 || CurrentImage == nullptr || !CurrentImage->Objects) return;
    OBJ_OBJECTS_LIST& list = *CurrentImage->Objects;
    if (OBJ_OBJECT* angle = FindNamed(list, kAngleName)) {
        OBJ_OBJECT* label = LabelAfter(list, angle);
        RemoveMeasureObject(angle);
        RemoveMeasureObject(label);
    }
    MouseMode = 0;
    PopupMenu = ImageMenu;
    update();
}

// --- class template ---

OBJ_OBJECT* TViewer2D::DisplayClassTemplateObject(int shape, float cx, float cy, float size, float height) {
    // Unlike the measurements, a template does not replace earlier ones and leaves the mode alone,
    // so each call adds one more object. The caller gets a pointer to the object in the list, or
    // null without an image.
    TemplateType = static_cast<short>(shape);
    OBJ_OBJECTS_LIST* list = MeasureList();
    if (list == nullptr) return nullptr;
    const unsigned char green[4] = {0, 255, 0, 128};
    const bool circle = shape == 2, triangle = shape == 1;
    const Style style{static_cast<short>(circle ? 1 : 0),
                      3.0f,
                      {green[0], green[1], green[2], green[3]},
                      1,
                      circle ? 0.0f : 1.0f,
                      {green[0], green[1], green[2], green[3]},
                      1,
                      circle || triangle ? 1.0f : 3.0f};
    OBJ_OBJECT* object = NewStyled(CurrentImage, kTemplateName, style);
    // Shape 1 is a triangle, 2 a circle, and every other value a rectangle. The height counts for
    // the rectangle only, where 0 gives a square.
    const std::vector<Point> points = triangle ? TrianglePoints(cx, cy, size)
                                      : circle ? CirclePoints(cx, cy, size)
                                               : RectanglePoints(cx, cy, size, height);
    for (const Point& p : points) AddPoint(object, p.x, p.y);
    list->Add(object);
    update();
    return object;
}
