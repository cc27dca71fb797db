// Drawn objects of an image: the control point OBJ_ELEMENT, the styled object OBJ_OBJECT (a ring of
// control points, which it owns) and the per-image list OBJ_OBJECTS_LIST (which owns its objects).
// Control points are in pixel units of their image: x = column, y = row; the pixel in column c and
// row r covers [c, c+1) x [r, r+1).
// Objects answer the geometric questions of the viewers (hit tests, curves, centroid, box, length),
// turn themselves into binary masks of their image (0x1000001 on and inside the object, 0 elsewhere)
// and measure the image inside; the list unites masks, finds and removes objects by name and traces
// masks back into contour objects.
// Iteration cursor: the ring's current cell. Each operation below says where it leaves it; those
// that say nothing leave it alone.
#pragma once

#include <Dicom/tlinkedlist.h>
#include <Maths/mth_point.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;

class OBJ_ELEMENT {
  public:
    // A point at (x, y); patient position (0, 0, 0), not set.
    OBJ_ELEMENT(const float x_, const float y_) : x(x_), y(y_) {}
    // A copy of every field of the source.
    explicit OBJ_ELEMENT(const OBJ_ELEMENT* source) : OBJ_ELEMENT(*source) {}
    OBJ_ELEMENT(const OBJ_ELEMENT&) = default;
    OBJ_ELEMENT& operator=(const OBJ_ELEMENT&) = default;

    float x;
    float y;
    MTH_3D_DOUBLE pt3D;  // patient position, mm (from an RT structure set)
    bool is3D = false;   // pt3D holds the point's patient position
};

// Outline kinds (lineType): 0 closed polygon, 1 closed curve, 2 open polyline, 3 open curve,
// 4 separate segments, 5 text. Dash patterns (lineStyle): 0 dotted, 1 dashed, 2 dash-dot, other
// solid. Glyphs (elementType): 0 cross, 1 point, 2 circle, 3 square, 4 triangle. Edit rights
// (control): 1 drag, 2 delete, 3 add points, 5 all three, other none.
class OBJ_OBJECT : public TLinkedList<OBJ_ELEMENT*> {
  public:
    // An empty object on no image with an empty name, every style field 0 and no handle; callers
    // follow it with SetDefaultParameters, SetParameters or the setters.
    OBJ_OBJECT();
    // An empty object on the image with the default style and a new handle.
    explicit OBJ_OBJECT(DCM_STRUCT* image);
    // An empty object on the image with the model's style (name included) and a new handle.
    OBJ_OBJECT(DCM_STRUCT* image, const OBJ_OBJECT* model);
    // A copy of the model: style, image, a deep copy of every control point in ring order, and the
    // model's handle. The model's iteration cursor ends on its first point.
    explicit OBJ_OBJECT(OBJ_OBJECT* model);
    OBJ_OBJECT(const OBJ_OBJECT&) = delete;
    OBJ_OBJECT& operator=(const OBJ_OBJECT&) = delete;
    // Deletes every control point.
    ~OBJ_OBJECT();

    // Name "Default", visible, control 5, lineType 1, lineWidth 1, lineStyle 3, line colour
    // (255, 0, 0, 179), control-point colour (255, 255, 0, 179), elementSize 1, elementType 1,
    // sensitivity 1, no last selected point. Handle, image and points stay.
    void SetDefaultParameters();
    // Name, visibility, control, line type, width and style, both colours, control-point size and
    // type and sensitivity of the model (not its handle, image, selection or points).
    void SetParameters(const OBJ_OBJECT* model);

    void SetVisible(const bool on) { visible = on; }
    bool GetVisible() const { return visible; }
    short GetLineType() const { return lineType; }
    void SetLineType(const short t) { lineType = t; }
    float GetLineWidth() const { return lineWidth; }
    void SetLineWidth(const float w) { lineWidth = w; }
    short GetLineStyle() const { return lineStyle; }
    void SetLineStyle(const short s) { lineStyle = s; }
    short GetControl() const { return control; }
    void SetControl(const short c) { control = c; }
    // Colours as one value: red in the lowest byte, alpha in the highest.
    int32_t GetLineColor() const { return Pack(lineColor); }
    int32_t GetElementColor() const { return Pack(elementColor); }
    // Three components: alpha 179.
    void SetLineColor(unsigned char r, unsigned char g, unsigned char b) { SetLineColor(r, g, b, 179); }
    void SetLineColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
    void SetElementColor(unsigned char r, unsigned char g, unsigned char b) { SetElementColor(r, g, b, 179); }
    void SetElementColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
    // Kept as an int, truncated toward zero.
    float GetElementSize() const { return static_cast<float>(elementSize); }
    void SetElementSize(const float size);
    short GetElementType() const { return elementType; }
    void SetElementType(const short t) { elementType = t; }
    float GetSensitivity() const { return sensitivity; }
    void SetSensitivity(const float s) { sensitivity = s; }
    const std::string& GetName() const { return name; }
    void SetName(const std::string& text) { name = text; }
    void SetName(const char* text) { name = text != nullptr ? text : ""; }
    DCM_STRUCT* GetIma() const { return image; }
    void SetIma(DCM_STRUCT* ima) { image = ima; }
    int32_t GetHandle() const { return handle; }
    OBJ_ELEMENT* GetLastSelectedElement() const { return lastSelected; }

    // --- geometry and hit tests (positions in pixel units) ---
    // Uniform Catmull-Rom curve through the points, for lineType 1 (closed: one segment per point,
    // segment k from point k+1 to point k+2 round the ring, so the first sample is the second point)
    // and 3 (open: from the first point to the last, the end points doubled as outer neighbours).
    // Each segment gives ceil(chord / step) samples at t = 0, dt, 2 dt... (t summed in float), its
    // end left to the next segment; a segment whose ends coincide or are not finite gives none.
    // Empty, count 0, for other line types, no points or a step that is not a positive number. At
    // most kMaxCurveSamples samples in all (the last segments are cut short beyond).
    std::vector<MTH_2D_DOUBLE> GetBezierCoord(float step, int& count);
    // The same samples into out (cleared first), whose storage is reused from call to call.
    void GetBezierCoord(float step, std::vector<MTH_2D_DOUBLE>& out);
    static constexpr size_t kMaxCurveSamples = size_t{1} << 20;

    // A control point within the tolerance (squared distance <= sensitivity^2); of equal distances
    // the first in the ring from the first point wins. A hit becomes the last selected point.
    bool IsElement(float x, float y);
    OBJ_ELEMENT* GetElement(float x, float y);
    // A control point (IsElement) or the outline within the tolerance. Polygons (0, 2) and segments
    // (4) count a segment only when the foot of the perpendicular lies on it; the first point of
    // the hit segment becomes the last selected point. Curves (1, 3) are sampled at 0.1: the last
    // selected point follows the control points passed along the samples, also on a miss. Text (5)
    // and other types: control points only. lineType 4 tests count pairs (2k, 2k+1) round the ring.
    bool IsPointOfObject(float x, float y);
    bool IsObject(float x, float y);
    // Inserts a point at (x, y) right after the last selected point when the outline is hit
    // (IsPointOfObject); the cursor ends on that selected point. False, nothing changed, otherwise.
    bool AddElementOnObject(float x, float y);
    // The nearest control point (the first of equal ones), cursor left on it; null without points.
    OBJ_ELEMENT* GetNearstElement(int x, int y);
    // The point at the index from the first; null outside 0 .. count - 1.
    OBJ_ELEMENT* GetElementAt(const int index);
    // Deletes the current control point and its cell; the cursor moves as RemoveCurrent moves it.
    // A deleted point stops being the last selected one. Nothing without points.
    void DeleteCurrentElement();
    // Moves every point (and forgets its patient position), only when control is 1 or 5.
    void TranslateObject(const double dx, const double dy);
    void TranslateObject(MTH_2D_DOUBLE shift) { TranslateObject(shift.x, shift.y); }
    // Scales the points about the centroid whatever control says; false with fewer than 2 points.
    bool ScaleBy(const double factor);
    // Mean of the points; NaN for an object without points.
    void GetObjectGravityCenter(double* x, double* y);
    // The points' box widened to include (columns, rows) as minimum and (0, 0) as maximum of the
    // object's image: without points (columns, rows, 0, 0).
    void GetObjectBox(float* xmin, float* ymin, float* xmax, float* ymax);
    // Sum of the distances between consecutive points, with the closing step from the last point to
    // the first except for the open types (2, 3); pixel units. The cursor ends on the first point.
    double GetLength();

    // --- masks and statistics (obj_object_mask.cpp) ---
    // A blank copy of the object's image (same header and size) with the outline at 0x1000001:
    // polygon 0 closed, 2 open, 4 count / 2 separate segments, curves 1 and 3 from their samples at
    // 0.1, text 5 nothing. Pixels outside the image are not drawn. Another lineType shows
    // "Problème dans la fonction GetEdgeFromObject" and gives the blank image. Null without an
    // image or when the copy cannot be made.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetEdgeFromObject();
    // The outline with, for the closed types 0 and 1, every pixel not 4-connected through pixels off
    // the outline to the image border. Open types and text give their outline.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetBinaryImage();
    // Pixels inside x column size x row size (mm^2); 0 when no mask can be made.
    double GetArea();
    // Mean of the stored values inside (no rescale); NaN with no pixel inside, 0 without a mask.
    double GetValMoy();
    // The standard deviation and the median outputs of GetStats.
    double GetEc();
    double GetMedianValue();
    // Statistics of the values inside: stored x slope + intercept for MR, CT, PT and CR images, with
    // the rescale pair of the image's own modality block as read (a missing intercept counts as 0,
    // a missing slope or a slope of 0 as 1), stored values for every other modality. Returns n, the
    // number of pixels inside; n = 0 gives 0 for every output. Quartiles: the ceil(n/4)-th and
    // ceil(3n/4)-th smallest values; area n x column size x row size.
    int GetStats(double& mean, double& standardDeviation, double& median, double& firstQuartile,
                 double& thirdQuartile, double& area, double& maximum, double& minimum);
    // Writes "X;Y;Value" and one "column;row;value" line per pixel inside (raster order, CR LF,
    // values as GetStats maps them but with an MR slope of 0 kept, '.' decimals, up to 15
    // significant digits). The file is written only when a pixel is inside, through a temporary
    // file renamed over the target. Returns the number of value lines; 0 when nothing is written.
    int ExportAreaValuesToCSV(const std::string& fileName);

    // Handle counter shared by every object: a new handle takes its value, then it grows by one.
    static int32_t maxNum;

    // Style fields, read and written directly by the viewers, sessions and readers.
    float sensitivity = 0.0f;  // hit tolerance, pixels
    std::string name;
    bool visible = false;
    short control = 0;
    short lineType = 0;
    float lineWidth = 0.0f;  // screen pixels
    short lineStyle = 0;
    unsigned char lineColor[4] = {0, 0, 0, 0};     // red, green, blue, alpha
    unsigned char elementColor[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    int32_t elementSize = 0;                       // glyph size index 0..3
    short elementType = 0;

  protected:
    OBJ_ELEMENT* lastSelected = nullptr;

  private:
    // GetEdgeFromObject without the range update (the fill recomputes it once).
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> DrawOutline();
    // The stored value of every pixel inside the filled mask, in raster order; false without mask.
    template <typename Visit>
    [[nodiscard]] bool VisitInside(Visit&& visit);
    // Intercept and slope of the values GetStats and the CSV export report.
    void ValueMapping(bool keepZeroSlope, double& intercept, double& slope) const;
    // Squared distance from (x, y) to the line of A-B when the perpendicular's foot lies on the
    // segment and it beats best; updates best. A degenerate segment never counts.
    static bool SegmentHit(const OBJ_ELEMENT* a, const OBJ_ELEMENT* b, double x, double y, double& best);

    static int32_t Pack(const unsigned char c[4]) {
        return static_cast<int32_t>(static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
                                    static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[3]) << 24);
    }

    int32_t handle = 0;
    DCM_STRUCT* image = nullptr;
};

// The drawn objects of one image, in order. The list owns its objects and deletes them with itself;
// the image owns the list.
class OBJ_OBJECTS_LIST : public TLinkedList<OBJ_OBJECT*> {
  public:
    OBJ_OBJECTS_LIST() { SetDefaultParameters(); }
    ~OBJ_OBJECTS_LIST();
    OBJ_OBJECTS_LIST(const OBJ_OBJECTS_LIST&) = delete;
    OBJ_OBJECTS_LIST& operator=(const OBJ_OBJECTS_LIST&) = delete;

    // Clears the last selected object.
    void SetDefaultParameters() { lastSelectedObject = nullptr; }
    void SetIma(DCM_STRUCT* ima) { image = ima; }
    DCM_STRUCT* GetIma() const { return image; }
    OBJ_OBJECT* GetLastSelectedObject() const { return lastSelectedObject; }

    // Hit tests over the visible objects in list order (OBJ_OBJECT::IsElement / IsPointOfObject):
    // the first hit, not the nearest, becomes the last selected object. A miss changes nothing.
    bool IsElement(float x, float y);
    bool IsObject(float x, float y);
    // The first object's mask (whatever its type) with the filled masks of the later closed objects
    // (lineType 0, 1) written over it; only the objects of that name (exact) for the second form.
    // Null for an empty list or no such object; a later mask that cannot be made ends the union.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetBinaryImage();
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetBinaryImage(const std::string& name);
    // Appends each object name not already in names, in list order. False only for null names.
    bool GetNameObjects(std::vector<std::string>* names);
    // Unlinks (does not delete) every object of that name; the caller keeps them. Clears the last
    // selected object when it is among them. False for an empty list.
    bool DeleteObject(const std::string& name);
    // The first object of that name, cursor left on it; null when none.
    OBJ_OBJECT* GetObject(const std::string& name);
    // Traces the regions of a binary mask (0x1000001 inside) into closed contour objects appended
    // to the list, on the list's image, with the model's style and name (new handles) or the
    // default style. Every step-th pixel of a boundary path becomes a point at its pixel centre plus
    // the offset; a step of 2 or more also closes a path one pixel early. The caller's mask is not
    // changed. Returns the number of objects added; 0 for a null or empty mask or a step below 1.
    int GetFromBinaryImage(DCM_STRUCT* mask, const OBJ_OBJECT* model, short step) {
        return GetFromBinaryImageWithOffset(mask, model, step, 0, 0);
    }
    int GetFromBinaryImageWithOffset(DCM_STRUCT* mask, const OBJ_OBJECT* model, short step, int offsetX,
                                     int offsetY);

  protected:
    OBJ_OBJECT* lastSelectedObject = nullptr;

  private:
    DCM_STRUCT* image = nullptr;
};
