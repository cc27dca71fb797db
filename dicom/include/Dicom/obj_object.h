// Drawn objects of an image: the control point OBJ_ELEMENT, the styled object OBJ_OBJECT (a ring of
// control points, which it owns) and the per-image list OBJ_OBJECTS_LIST (which owns its objects).
// Control points are in pixel units of their image: x = column, y = row; the pixel in column c and
// row r covers [c, c+1) x [r, r+1).
#pragma once

#include <Dicom/tlinkedlist.h>
#include <Maths/mth_point.h>

#include <cstdint>
#include <string>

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

  protected:
    OBJ_OBJECT* lastSelectedObject = nullptr;

  private:
    DCM_STRUCT* image = nullptr;
};
