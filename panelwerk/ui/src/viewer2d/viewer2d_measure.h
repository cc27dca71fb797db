// What the 2D viewer's measurement tools and their editing share: the outlines of the region and
// class-template shapes, the search for reserved objects, and the label texts.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Maths/mth_point.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viewer2d_measure {

struct Point {
    double x = 0, y = 0;
};

// Rectangle (xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax) of size x height about the
// centre (height 0: the size), each coordinate raised to 0 when negative.
std::vector<Point> RectanglePoints(double cx, double cy, double size, double height);
// The points c + r (cos a, sin a), a = start + k step, k = 0 .. n - 1: the triangle is n 3 from
// pi/2 (its first point straight below the centre in image rows), the circle n 20 from 0.
std::vector<Point> RingPoints(double cx, double cy, double r, int n, double start);
inline std::vector<Point> TrianglePoints(double cx, double cy, double r) {
    return RingPoints(cx, cy, r, 3, 1.5707963267948966);
}
inline std::vector<Point> CirclePoints(double cx, double cy, double r) {
    return RingPoints(cx, cy, r, 20, 0.0);
}
// Replaces the object's points by these (positions only, not patient positions).
void SetPoints(OBJ_OBJECT& object, const std::vector<Point>& points);

// From the list's cursor, at most once round: the first object the test accepts, with the cursor
// left on it; null (cursor where it was) when none does. FindFirst starts from the first object.
OBJ_OBJECT* FindFromCursor(OBJ_OBJECTS_LIST& list, const std::function<bool(const OBJ_OBJECT&)>& accept);
OBJ_OBJECT* FindFirst(OBJ_OBJECTS_LIST& list, const std::function<bool(const OBJ_OBJECT&)>& accept);
OBJ_OBJECT* FindNamed(OBJ_OBJECTS_LIST& list, const std::string& name);
// The object right after this one in the list when it is a text (line type 5): the label made
// with a distance line or an angle. Null otherwise.
OBJ_OBJECT* LabelAfter(OBJ_OBJECTS_LIST& list, const OBJ_OBJECT* object);
bool IsDistanceName(const std::string& name);

// The box topLeft..lowerRight of the image as an image of its own: pixels inside the region mask
// copied, the others set to outValue.
[[nodiscard]] std::unique_ptr<DCM_STRUCT> RegionImage(DCM_STRUCT* image, DCM_STRUCT* mask,
                                                      MTH_2D_INTEGER topLeft, MTH_2D_INTEGER lowerRight,
                                                      int outValue);

// The value rounded half away from zero to the decimals, with the system's decimal separator and
// no grouping ("0.00", "0").
std::string FormatFixed(double value, int decimals);
// "   " + "0.00" + " mm", or " px" on an image without Pixel Spacing, whose sizes are pixels.
std::string DistanceText(double length, const DCM_STRUCT* image);
std::string AngleText(double degrees);  // "   " + "0" + " deg"

// Millimetres between the line's first two points; -1 without two points or an image.
double LineLengthMm(OBJ_OBJECT& line, double colPixelSize, double rowPixelSize);
// The angle at point 1 between the arms to points 0 and 2, degrees 0..180; 0 for a null arm.
double AngleDegrees(Point start, Point origin, Point end);

}  // namespace viewer2d_measure
