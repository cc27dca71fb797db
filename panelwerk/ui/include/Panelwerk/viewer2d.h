// The 2D viewer: an OpenGL panel that shows one DICOM image, or several superposed images each with
// its transparency, as a textured quad under an orthographic projection, with zoom and pan, an
// optional forced window and colour table, a binary overlay, cursor and plane lines, and a text
// block (patient name, date, image position, orientation letters).
//
// The viewer never owns the images it shows; their owner keeps them alive while they are shown.
// The viewer asks each image to build and release its display (IMA_DISP).
//
// Coordinates: image coordinates are pixel column x and row y (row 0 at the top); viewer
// coordinates span -0.5 .. 0.5 both ways before zoom and pan (y upwards); mouse coordinates are
// control pixels with y downwards. An image keeps its proportions (its pixels square): it is
// centred in a square of its larger side (TextureWidth = TextureHeight), which fills that span.
//
// Each shown display is held as one texture of the context and uploaded again only when the
// display was rebuilt since its last upload (IMA_DISP::GetBuildStamp).
#pragma once

#include <Maths/mth_point.h>
#include <Panelwerk/opengl_panel.h>

#include <QPoint>
#include <QString>
#include <Qt>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class DCM_STRUCT;
class OBJ_OBJECT;
class OBJ_OBJECTS_LIST;
class OBJ_ELEMENT;
class QAction;
class QMenu;

// The mode is a published setting: its names are known to Qt, so a form stores them.
namespace Viewer2DEnums {
Q_NAMESPACE
enum EnumMode { single = 0, multiple = 1 };
Q_ENUM_NS(EnumMode)
}  // namespace Viewer2DEnums
using Viewer2DEnums::EnumMode;
using Viewer2DEnums::multiple;
using Viewer2DEnums::single;

// The mouse button of a press or release, and the keys and buttons held during a mouse or key
// event (a set of TShiftFlag bits).
enum class TMouseButton : unsigned char { mbLeft, mbRight, mbMiddle };
enum TShiftFlag : unsigned char {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32
};
using TShiftState = unsigned char;

class TViewer2D : public TOpenGLPanel {
    Q_OBJECT
    Q_PROPERTY(bool QOR_DisplayImageMenu READ GetDisplayImageMenu WRITE SetDisplayImageMenu)
    Q_PROPERTY(bool QOR_DisplayImageInfo READ GetDisplayImageInfo WRITE SetDisplayImageInfo)
    Q_PROPERTY(bool QOR_ActivateObjectMenu READ GetActivateObjectMenu WRITE SetActivateObjectMenu)
    Q_PROPERTY(Viewer2DEnums::EnumMode QOR_Mode READ GetMode WRITE SetMode)
  public:
    // Events, fired with the viewer as sender.
    using TViewerEvent = std::function<void(TViewer2D* sender)>;
    using TMouseEvent =
        std::function<void(TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y)>;
    using TMouseMoveEvent = std::function<void(TViewer2D* sender, TShiftState shift, int x, int y)>;
    using TMouseWheelUpDownEvent =
        std::function<void(TViewer2D* sender, TShiftState shift, bool& handled, const QPoint& position)>;
    // key is a Qt key code (Qt::Key_...); a handler may consume it by setting 0.
    using TKeyEvent = std::function<void(TViewer2D* sender, int& key, TShiftState shift)>;
    // True for an object that another component owns (it keeps and deletes it): the viewer's tools
    // then only unlink it from its image.
    using TOwnedElsewhere = std::function<bool(const OBJ_OBJECT* object)>;

    // One shown image. The items are the entry's menu (its menu item is captioned with the image
    // name and tagged with the entry index), built by the image menus.
    struct ImageEntry {
        DCM_STRUCT* image = nullptr;
        QAction* menuItem = nullptr;
        float alpha = 1.0f;
        QAction* orderItem = nullptr;
        QAction* upItem = nullptr;
        QAction* downItem = nullptr;
        QAction* lutItem = nullptr;
        QAction* dynamicItem = nullptr;
        QAction* transparencyItem = nullptr;
        QAction* transparency0Item = nullptr;
        QAction* transparency25Item = nullptr;
        QAction* transparency50Item = nullptr;
        QAction* transparency75Item = nullptr;
        QAction* hideItem = nullptr;
    };

    explicit TViewer2D(QWidget* owner = nullptr);
    ~TViewer2D() override;

    // --- images ---
    // Clears the selection; an image that is null or lacks pixel or frame data is ignored (the
    // previous picture stays). Otherwise shown alone (SetListImages), the texture size taken from
    // its display, and the image menu built on the first call when QOR_DisplayImageMenu.
    // displayCurrent: the caller vouches that the image's display matches its pixels and window
    // (it has just built it, or changed neither since): without a forced window or colour table
    // the viewer then rebuilds only a released buffer and does not scan the pixel range again.
    void SetImage(DCM_STRUCT* image, bool release = true, bool displayCurrent = false);
    // An empty list is ignored. The displays shown so far are released (buffers only when
    // release, else whole), then one entry per image with alpha 1, each display built by
    // SetDynamicLut (displayCurrent as for SetImage); the first image becomes CurrentImage. No
    // repaint. The per-image menus are built when a menu holding them opens (EnsureImageMenus).
    void SetListImages(const std::vector<DCM_STRUCT*>& images, bool release = true,
                       bool displayCurrent = false);
    // In multiple mode only, for an image with pixel and frame data: its display built with its
    // own defaults, appended with the alpha.
    void AddImage(DCM_STRUCT* image, double alpha = 1.0);
    // The overlay drawn over the first entry at BinaryAlpha; the previous overlay's display is
    // released. Ignored without pixel or frame data.
    void SetBinImage(DCM_STRUCT* image);
    // Forgets everything shown (displays are not released) and the forced settings; no repaint.
    void ResetImage();
    // A pop-up changed a window or colour table: with two entries or more every display is
    // rebuilt, else the entry of index tag. Then repaint.
    void ChangeImage(int senderTag);
    void ChangeImage(QObject* sender);
    void SetMiniature(bool on);

    // --- mouse and keyboard (viewer2d_input.cpp) ---
    // The Qt events arrive here with the button and the shift state; each handler fires its QOR_
    // event at the end. Press: in Miniature mode only QOR_OnMouseDown fires; without an image
    // nothing happens and nothing fires (move and release likewise, and those fire nothing in
    // Miniature mode either). Wheel, key and click always fire their events.
    void ReactToMouseDown(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ReactToMouseMove(QObject* sender, TShiftState shift, int x, int y);
    void ReactToMouseUp(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    // Zoom by +0.1 / -0.1 (down floors at 1.0, which clears the pan, and pulls the pan back
    // towards the centre otherwise); with Ctrl and a selected object the object is scaled instead.
    void ReactToMouseWheelUp(QObject* sender, TShiftState shift, bool& handled, const QPoint& position);
    void ReactToMouseWheelDown(QObject* sender, TShiftState shift, bool& handled, const QPoint& position);
    void ReactToKeyDown(QObject* sender, int& key, TShiftState shift);
    void ReactToClick(QObject* sender);
    void SetMouseMode(short mode) { MouseMode = mode; }
    OBJ_OBJECT* GetSelectedObject() const { return SelectedObject; }
    void ResetSelectedObject() { SelectedObject = nullptr; }
    OBJ_ELEMENT* GetSelectedElement() const { return SelectedElement; }
    void ResetSelectedElement() { SelectedElement = nullptr; }
    void StartFreeHand() { FreeHand = true; }
    void StopFreeHand() { FreeHand = false; }
    // -1 leaves the type as it is.
    void SetROIType(int type) {
        if (type != -1) ROIType = static_cast<short>(type);
    }
    int GetROIType() const { return ROIType; }
    // Toggle the "Eraser" (mode 9) and "Repulsor" (mode 14) tools: on gives the hand-point cursor,
    // off mode 0 and the default cursor.
    void Gum(QObject* sender = nullptr);
    void Repulsor(QObject* sender = nullptr);
    // The menu a right press shows now: ImageMenu once built, ObjectMenu after a press on an object,
    // the creation menu in creation mode, none while moving or adding points (null).
    QMenu* GetPopupMenu() const { return PopupMenu; }

    // --- drawing objects (viewer2d_objects.cpp) ---
    // Colours packed red in the lowest byte, alpha in the highest (OBJ_OBJECT::GetLineColor).
    using IMA_RGBA = int32_t;
    // One glyph bitmap centred on the image point (x, y) in the colour; size codes 0..3, any other
    // code as 1. The square also sets the line width to 2.
    void DrawPrimBMPPoint(int size, float x, float y, IMA_RGBA colour);
    void DrawPrimBMPCircle(int size, float x, float y, IMA_RGBA colour);
    void DrawPrimBMPSquare(int size, float x, float y, IMA_RGBA colour);
    void DrawPrimBMPTriangle(int size, float x, float y, IMA_RGBA colour);
    void DrawPrimBMPCross(int size, float x, float y, IMA_RGBA colour);
    // The bitmap of glyph 0 cross, 1 point, 2 circle, 3 square, 4 triangle at the size code: rows
    // from the bottom up, each padded to whole bytes, most significant bit leftmost.
    static const std::vector<unsigned char>& GlyphBitmap(int glyph, int size, int& width, int& height);

    // --- image menus and per-image actions (viewer2d_menus.cpp) ---
    // Appends an item owned by the viewer to ImageMenu; nothing before the popup menu exists.
    void AddMenuItem(const char* caption, void (TViewer2D::*handler)(QObject*));
    void ReBuildActionMenusImages();
    // Builds the per-image menus of the entries shown now if they are not built yet (the image
    // menu and the "Images..." menu call it as they open).
    void EnsureImageMenus();
    // The menu items' handlers.
    void Scroll(QObject* sender = nullptr);
    void Dynamik(QObject* sender = nullptr);
    void Interpol(QObject* sender = nullptr);
    void MireView(QObject* sender = nullptr);
    void Infos(QObject* sender = nullptr);
    // The text dump of the current image's file in the text editor.
    void DicomDump(QObject* sender = nullptr);
    // The sender's Tag is 1000 x entry + opacity percent.
    void ChangeAlphaMenuClick(QObject* sender);
    void Lut(QObject* sender);
    void Dyn(QObject* sender);
    // Exchange the entry of the sender's Tag with the one before (after); alphas stay in place.
    void UpMenuClick(QObject* sender);
    void DownMenuClick(QObject* sender);
    // On: the window (colour table) chosen in the modal pop-up is forced on every image shown; off
    // releases it and rebuilds the current image's display. Nothing without a current image.
    void ForceDynamic(bool on);
    void ForceViewerLut(bool on);

    // --- object tools (viewer2d_object_tools.cpp) ---
    // Builds ModelObject (default style, owned by the viewer) and the object menus; the image menu
    // calls it when built with QOR_ActivateObjectMenu. DeleteObjectMenus undoes it.
    void InitObjectMenus();
    void DeleteObjectMenus();
    // A new object on the current image (its list made when missing) with the model's style but the
    // default sensitivity, appended to the list, becomes CurrentObject; mode 1 (12 when asked) and
    // the creation menu. Nothing without an image; the External forms also need
    // QOR_ActivateObjectMenu.
    void StartCreationMode(QObject* sender = nullptr);
    void ExternalStartCreationMode(OBJ_OBJECT* model);
    void ExternalStartCreationMode(OBJ_OBJECT* model, short mode);
    void StopCreationMode(QObject* sender = nullptr);
    void ManageMoveObject(QObject* sender = nullptr);
    void ExternalStartMoveObjects();
    void ManageAddElement(QObject* sender = nullptr);
    // "Visible": every object of the image takes the item's new check.
    void ManageDisplayObjects(QObject* sender = nullptr);
    void ManageObjectDefaultParameters(QObject* sender = nullptr);
    // The handlers below act on the list's last picked object and do nothing without one. Delete
    // Object and Delete element only touch objects of level 2 or 5; QOR_OnDeleteObject fires only
    // when an object was removed.
    void ManageObjectParameters(QObject* sender = nullptr);
    void ManageSuppressObject(QObject* sender = nullptr);
    void ManageSuppressElement(QObject* sender = nullptr);
    // "Object's area equals : <area>mm²", "Object's pixels mean value equals : ", "Object's pixels
    // standard deviation equals : " as information messages.
    void ManageAreaObject(QObject* sender = nullptr);
    void ManageValMoyObject(QObject* sender = nullptr);
    void ManageEcObject(QObject* sender = nullptr);

    // --- measurements (viewer2d_measure.cpp) ---
    // Each tool keeps its objects under reserved names in the current image's object list (made
    // when missing), so they are drawn, hit and hidden like the user's objects. A search for a
    // reserved object walks the list at most once round; a query whose object is absent, or asked
    // outside its mode, gives its neutral result (null or empty, false with (0, 0), -1) and
    // changes nothing. Operations that need an image do nothing without one. Removed measurement
    // objects are deleted once, after every viewer pointer to them is cleared.
    static const char* const kRoiName;         // "DICOM___ROI___QUORVEL"
    static const char* const kReticleName;     // "RETICUL___ROI___QUORVEL"
    static const char* const kProfileName;     // "DICOM___PROFIL___QUORVEL"
    static const char* const kProfile1Name;    // "DICOM___PROFIL1___QUORVEL"
    static const char* const kProfile2Name;    // "DICOM___PROFIL2___QUORVEL"
    static const char* const kDistancePrefix;  // "DICOM___DISTANCE" (+ 1..6 + "___QUORVEL")
    static const char* const kAngleName;       // "DICOM___ANGLE___QUORVEL"
    static const char* const kAngleTextName;   // "DICOM___TEXT___QUORVEL"
    static const char* const kTemplateName;    // "DICOM_CLASS_TEMPLATE_OBJECT_QUORVEL"
    // Region of interest (mode 7). Shapes 0 rectangle (corners raised to 0, kept in ROICorners),
    // 1 triangle, 2 circle of 20 points, 4 the object at the list's cursor adopted; a height of 0
    // means the size. The reticle marks the centre.
    void DisplayROI(int shape, float cx, float cy, float size, float height);
    void DisplayROI(int shape, float cx, float cy, float size) { DisplayROI(shape, cx, cy, size, 0.0f); }
    void DisplayROI();  // the stored shape, centre and size (a rectangle comes back square)
    // The region's filled mask (0x1000001 inside) and its bounding box; the region and reticle
    // leave the list, mode 0. With no mask pixel topLeft is (columns, rows), lowerRight (0, 0).
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetROI(MTH_2D_INTEGER* topLeft, MTH_2D_INTEGER* lowerRight);
    // The image's values over the region's bounding box (the region drawn again); null with the
    // message "There is no ROI on the viewer" when there is no region.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetROISquareFromViewer();
    float GetSizeRoi() const { return static_cast<float>(ROISize); }
    void RoiCornersUpDate();
    // The region takes the model's style (not its line type) and becomes an ordinary object.
    bool SwapRoiIntoObject(const OBJ_OBJECT* model);
    // Profile (mode 8): the line and the two lines bounding its averaging band.
    void DisplayProfil(MTH_2D_INTEGER start, MTH_2D_INTEGER end, float thickness, bool stopFirst);
    // The values along the line (DCM_DATA::GetLine, band ProfileParameter, interpolated).
    std::vector<double> GetProfil(int density, int& count);
    // The end nearer the image origin starts the profile (the second point on a tie).
    bool GetProfilStartingPoint(MTH_2D_FLOAT& p);
    bool GetProfilEndingPoint(MTH_2D_FLOAT& p);
    void StopProfil();
    bool SwapProfilIntoObject(const OBJ_OBJECT* model);
    void SetProfThickColor(int red, int green, int blue, int width);
    // Distance (mode 10): a line and its label ("   " + length "0.00" + " mm"). Lines beyond six
    // take the six names and colours in turn.
    void DisplayDistance(MTH_2D_INTEGER a, MTH_2D_INTEGER b, float value, bool flag);
    bool GetDistanceStartingPoint(MTH_2D_FLOAT& p);
    bool GetDistanceEndingPoint(MTH_2D_FLOAT& p);
    // Millimetres between the measured line's ends; -1 without them.
    double GetDistance();
    // Removes every distance line with its own label; other objects stay.
    void StopDistance();
    // Angle (mode 11): three points and a label ("   " + degrees "0" + " deg") at the vertex.
    void DisplayAngle(MTH_2D_DOUBLE p1, MTH_2D_DOUBLE vertex, MTH_2D_DOUBLE p3, bool stopFirst);
    bool GetAngleStartingPoint(MTH_2D_DOUBLE& p);
    bool GetAngleOrigin(MTH_2D_DOUBLE& p);
    bool GetAngleEndingPoint(MTH_2D_DOUBLE& p);
    double GetAngle();  // degrees 0..180; 0 when an arm has no length
    void StopAngle();
    // A class-template shape (1 triangle, 2 circle, other rectangle) appended to the list.
    OBJ_OBJECT* DisplayClassTemplateObject(int shape, float cx, float cy, float size, float height);

    // --- display control ---
    // Builds the image's display honouring the forced window and colour table.
    void SetDynamicLut(DCM_STRUCT*& image);
    // For an image whose display the caller vouches for: rebuilds a released buffer and keeps the
    // rest; false (nothing done) when a forced window or table applies or the display is missing or
    // made for another size.
    bool KeepCurrentDisplay(DCM_STRUCT& image) const;
    // Forces the window begin .. end and the current image's colour table on every image shown.
    void ForceDynamicMinMax(int begin, int end);
    // Rebuilds every entry's display and repaints.
    void ReactToForceDynamicLut(QObject* sender = nullptr);
    void SetInterpolate(bool on);

    // --- view ---
    void ResetContext();
    void Reinit(QObject* sender = nullptr);
    void Center(QObject* sender = nullptr);
    void StartZoom(int x, int y);
    void StopZoom();
    // Zoom by dz about the anchor of StartZoom, kept within 1 .. 10 (1 clears the pan).
    void ZoomOnPoint(float dz, float x, float y);
    void Pan(float dx, float dy);
    void ExternalZoom(short direction, float step);
    void ExternalStartScroll();
    void ExternalSetScroll(bool on);
    // Keeps the control square while its owner drags a corner: delta gets the smaller move.
    void Resizing(int x1, int y1, int x2, int y2, int& delta);

    // --- conversions ---
    bool GetViewer2DFromImageCoordinates(float x, float y, float& vx, float& vy) const;
    bool GetImageFromViewer2DCoordinates(float vx, float vy, float& x, float& y) const;
    void GetViewer2DFromMouseCoordinates(float mx, float my, float& vx, float& vy) const;
    void GetMouseFromViewer2DCoordinates(float vx, float vy, float& mx, float& my) const;
    bool GetImageFromMouseCoordinates(float mx, float my, float& x, float& y) const;
    bool GetMouseFromImageCoordinates(float x, float y, float& mx, float& my) const;
    // Offsets of an image of wo x ho pixels centred in a buffer of w x h: (w - wo) / 2, truncated
    // for a square image and rounded up otherwise.
    static void ImageOffsets(float w, float h, unsigned int wo, unsigned int ho, float& ox, float& oy);

    // --- size queries ("Unknown file format", caption "Error", when there is nothing to ask) ---
    int GetImageNbOfCols(bool& ok);
    int GetImageNbOfRows(bool& ok);
    int GetImageNrOfFrames(bool& ok);

    // --- published settings ---
    bool GetDisplayImageMenu() const { return QOR_DisplayImageMenu; }
    void SetDisplayImageMenu(bool on);
    bool GetDisplayImageInfo() const { return QOR_DisplayImageInfo; }
    void SetDisplayImageInfo(bool on) { QOR_DisplayImageInfo = on; }
    bool GetDisplayMire() const { return DisplayMire; }
    void SetDisplayMire(bool on) { DisplayMire = on; }
    bool GetActivateObjectMenu() const { return QOR_ActivateObjectMenu; }
    void SetActivateObjectMenu(bool on) { QOR_ActivateObjectMenu = on; }
    EnumMode GetMode() const { return QOR_Mode; }
    void SetMode(EnumMode mode) { QOR_Mode = mode; }
    // The writers under the names a form compiled by uic calls.
    void setQOR_DisplayImageMenu(bool on) { SetDisplayImageMenu(on); }
    void setQOR_DisplayImageInfo(bool on) { SetDisplayImageInfo(on); }
    void setQOR_ActivateObjectMenu(bool on) { SetActivateObjectMenu(on); }
    void setQOR_Mode(EnumMode mode) { SetMode(mode); }
    short GetMouseMode() const { return MouseMode; }

    // --- overlays ---
    void SetCursorsLineColor(char r, char g, char b);
    void SetAxialLineColor(char r, char g, char b);
    void SetSagittalLineColor(char r, char g, char b);
    void SetCoronalLineColor(char r, char g, char b);
    void DisplayCursors();
    void DisplayPlanLines();

    // --- paint ---
    // The init, paint and resize routines hooked to the panel.
    void Init(QObject* sender);
    void Refresh(QObject* sender);
    void ReactToResize(QObject* sender);
    // The image quad: (-0.5, -0.5) .. (0.5, 0.5) with texture coordinates (0, 0) .. (1, 1).
    static void DrawQuad();
    // The quad of a width x height display: its own proportions, centred in that square, placed
    // as the conversions place the image's pixels.
    static void DrawQuad(unsigned int width, unsigned int height);
    // Uploads the current image's display into its texture.
    void LoadTexture();
    // Uploads of display buffers since construction (each upload is one whole buffer).
    uint64_t GetTextureUploads() const { return textureUploads; }

    // --- fields read and written by other components ---
    bool QOR_DisplayImageMenu = true;
    bool QOR_DisplayImageInfo = true;
    bool QOR_ActivateObjectMenu = false;
    bool DisplayMire = true;
    bool CursorFollow = false;
    bool CursorHorizontal = false;
    bool CursorVertical = false;
    float CursorRow = 0;
    float CursorColumn = 0;
    unsigned char CursorColor[4] = {255, 0, 0, 179};
    bool AxialLineVisible = false;
    bool SagittalLineVisible = false;
    bool CoronalLineVisible = false;
    MTH_2D_DOUBLE AxialLineStart{}, AxialLineEnd{};
    MTH_2D_DOUBLE SagittalLineStart{}, SagittalLineEnd{};
    MTH_2D_DOUBLE CoronalLineStart{}, CoronalLineEnd{};
    unsigned char AxialLineColor[4] = {255, 0, 0, 179};
    unsigned char SagittalLineColor[4] = {255, 255, 0, 179};
    unsigned char CoronalLineColor[4] = {0, 0, 255, 179};
    EnumMode QOR_Mode = single;

    TViewerEvent QOR_OnPaint;
    TViewerEvent QOR_OnClick;
    TViewerEvent QOR_OnDeleteObject;
    TMouseEvent QOR_OnMouseDown;
    TMouseEvent QOR_OnMouseUp;
    TMouseMoveEvent QOR_OnMouseMove;
    TKeyEvent QOR_OnKeyDown;
    TMouseWheelUpDownEvent QOR_OnMouseWheelUp;
    TMouseWheelUpDownEvent QOR_OnMouseWheelDown;
    TOwnedElsewhere OwnedElsewhere;

    QMenu* ObjectMenu = nullptr;
    QAction* ScrollItem = nullptr;
    QAction* DynamicItem = nullptr;
    QAction* CenterItem = nullptr;
    QAction* ImagesItem = nullptr;
    int ImagesItemTag = 0;           // number of entries whose menus are built
    bool imageMenusPending = false;  // the entries' menus are still to be built
    QAction* InfoItem = nullptr;
    QAction* InterpolationItem = nullptr;
    QAction* ResetItem = nullptr;
    QAction* ObjectsItem = nullptr;
    QAction* EraserItem = nullptr;
    QAction* RepulsorItem = nullptr;
    QAction* DumpItem = nullptr;
    QMenu* ImageMenu = nullptr;
    QMenu* PopupMenu = nullptr;  // the menu a right press shows; null for none
    QMenu* CreationMenu = nullptr;
    QAction* VisibleItem = nullptr;

    short MouseMode = 0;
    // The mode the release of a right press gives back after mode 6: 0, or the measuring mode the
    // press came from when it opened no menu.
    short ModeAfterMenu = 0;
    int ZoomDrag = 0;
    int PanDrag = 0;
    bool MovingObject = false;
    bool FreeHand = false;
    OBJ_OBJECT* CurrentObject = nullptr;
    OBJ_ELEMENT* TextElement = nullptr;
    OBJ_ELEMENT* LastElement = nullptr;
    OBJ_OBJECT* ModelObject = nullptr;
    OBJ_OBJECT* SelectedObject = nullptr;
    OBJ_ELEMENT* SelectedElement = nullptr;
    float TextureWidth = 0;
    float TextureHeight = 0;
    unsigned int TextureFilter;  // GL_NEAREST or GL_LINEAR
    bool Miniature = false;
    short ROIType = 0;
    double ROICenterX = 0;
    double ROICenterY = 0;
    double ROISize = 0;
    short TemplateType = 0;
    double ROICorners[4] = {0, 0, 0, 0};
    float ProfileParameter = 0;
    float DistanceParameter = 0;
    float AnchorImageX = 0;
    float AnchorImageY = 0;
    float Zoom = 1.0f;
    float DragX = 0;
    float DragY = 0;
    float PanX = 0;
    float PanY = 0;
    float AnchorMouseX = 0;
    float AnchorMouseY = 0;
    float PrevMouseX = 0;
    float PrevMouseY = 0;
    bool ScrollMode = true;
    bool DynamicMode = false;
    bool ForcedWindow = false;
    bool ForcedLut = false;
    int ForcedWindowEnd = 1;
    int ForcedWindowBegin = 0;
    short ForcedLutId = 0;
    int ForcedLutMin = -1;
    int ForcedLutMax = -1;
    int ProfileColor[3] = {255, 255, 0};
    int ProfileThickness = 1;
    int DistanceCount = 0;
    bool MeasureTextShown = false;
    OBJ_OBJECT* TextObject = nullptr;
    MTH_2D_DOUBLE MeasurePoint{};
    DCM_STRUCT* CurrentImage = nullptr;
    DCM_STRUCT* BinaryImage = nullptr;
    float BinaryAlpha = 1.0f;
    std::vector<ImageEntry> ImageEntries;
    unsigned int ImageCount = 0;

  protected:
    // Image menus, per-image menus and drawn objects: called where the viewer needs them.
    void InitImageMenus();
    void BuildImageMenu();
    void BuildOneActionMenusImages(unsigned int i);
    void BuildActionMenusImages();
    void DeleteActionMenusImages();
    // The entries changed: their menus are to be built when a menu opens (never for a miniature).
    void MarkImageMenus();
    void DisplayObject(OBJ_OBJECT* object);
    // The "Scroll" item's handler: toggles ScrollMode.
    void ScrollExecute(QObject* sender);

    // Points and objects the tools unlinked: every viewer pointer to them is cleared, then they are
    // deleted once (an object only when OwnedElsewhere does not claim it).
    void DeleteUnlinkedElement(OBJ_OBJECT* object, OBJ_ELEMENT* element);
    void DeleteUnlinkedObject(OBJ_OBJECT* object);
    // Measurement editing of modes 7, 8, 10, 11 and 13 (viewer2d_measure_edit.cpp).
    void MeasureMouseDown(TMouseButton button, TShiftState shift, int x, int y, float ix, float iy);
    void MeasureMouseMove(TShiftState shift, int x, int y, float ix, float iy);
    void MeasureMouseUp(TMouseButton button, TShiftState shift, int x, int y);
    void MeasureKeyDown(int& key, TShiftState shift);
    // The measurement mode a move in mode 3 takes over a handle of the region (7) or of a class
    // template (13); 0 otherwise.
    short MeasureModeOverHandle(OBJ_OBJECT* pickedBefore, float ix, float iy);
    void EditRegion(OBJ_OBJECTS_LIST& list, OBJ_OBJECT* picked, OBJ_ELEMENT* point, double ix, double iy);
    void EditProfile(OBJ_OBJECTS_LIST& list, OBJ_OBJECT& line, OBJ_ELEMENT* picked, double ix, double iy);
    void EditTemplate(OBJ_OBJECT& shape, OBJ_ELEMENT* point, double ix, double iy);
    // Moves a point of a distance line or of the angle and brings its label up to date, whatever
    // mode moves it: a distance's label follows the point and shows the line's length, the angle's
    // stays at the vertex and shows the angle. False, nothing moved, for any other object.
    bool MoveMeasuredPoint(OBJ_OBJECT* picked, OBJ_ELEMENT* point, double ix, double iy);
    // One step of a view drag from the anchor of StartZoom: the pan offset, or a zoom step.
    void DragPanStep(int x, int y);
    void DragZoomStep(int x, int y);
    // The current image's object list, made when missing; null without an image.
    OBJ_OBJECTS_LIST* MeasureList();
    // Unlinks the object from the current image's list and deletes it once.
    void RemoveMeasureObject(OBJ_OBJECT* object);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // The texture holding one shown display and the stamp of the buffer it holds.
    struct HeldTexture {
        unsigned int name = 0;
        uint64_t stamp = 0;
        unsigned int width = 0;
        unsigned int height = 0;
    };
    // The reference image of the conversions and its texture size; false when there is none.
    bool ReferenceImage(bool forViewerToImage, const DCM_STRUCT*& image) const;
    void ClearSelection();
    // TextureWidth and TextureHeight from the current image's display: the side of the square
    // the image is centred in.
    void TakeTextureSize();
    void ReleaseTextures();
    // Forgets the textures of a previous context; call before taking references into them.
    void TakeTextureContext();
    // Binds the texture of slot and uploads the display when it changed since.
    void BindDisplay(HeldTexture& held, const DCM_STRUCT* image);
    void ApplyViewTransform() const;
    void DrawTextBlock();

    std::vector<HeldTexture> textures;  // one per entry, in entry order
    HeldTexture overlayTexture;         // the binary overlay's
    QOpenGLContext* textureContext = nullptr;
    QMetaObject::Connection textureContextGoing;
    uint64_t textureUploads = 0;
    unsigned int glyphTextures[5][4] = {};    // per glyph and size code, made on first use
    std::vector<MTH_2D_DOUBLE> curveSamples;  // reused by every curve of a paint
    std::vector<MTH_2D_DOUBLE> glyphPoints;   // likewise for the control points
    QAction* NewItem(const char* name, const QString& caption, void (TViewer2D::*handler)(QObject*),
                     bool checkable);
    void SwapEntries(size_t a, size_t b);
    void DrawGlyph(int glyph, int size, float x, float y, IMA_RGBA colour);
    // The glyph at each image point, drawn as glBitmap draws it (same pixels, skipped where the
    // point is outside the view) but in one batch of textured quads.
    void DrawGlyphs(int glyph, int size, const std::vector<MTH_2D_DOUBLE>& points, IMA_RGBA colour);
    void ApplyForcedSettings();
    void SyncObjectMenuChecks();
    void BeginCreation(const OBJ_OBJECT* model, short mode);
    OBJ_OBJECT* PickedObject() const;

    std::unique_ptr<OBJ_OBJECT> modelObjectHolder;
    QAction* objectScrollItem = nullptr;
    QAction* objectDynamicItem = nullptr;
    QAction* objectInterpolationItem = nullptr;

    QAction* separators[3] = {nullptr, nullptr, nullptr};
    QMenu* imagesMenu = nullptr;   // "Images...": one submenu per entry
    QMenu* objectsMenu = nullptr;  // "Objects"
    bool clickPressed = false;     // a left press inside the control waits for its release
};
