// The 3D viewer: an OpenGL panel that shows DICOM slices, volume surfaces and animated volumes in
// one scene; the user turns, zooms and moves the camera, picks models and surface vertices,
// measures, clips, colours and textures the models, and exports screenshots and video. Scene
// content, camera, painting, measurement, menus and forms each have their own source file in
// trivista/ui/; they all act on the fields declared here.
//
// Models are designated by their number among the models of their kind (image, volume or
// kinetic-volume number, from 0 in the order of addition); inside the viewer a model is known by its
// position in Models.
#pragma once

#include <Dicom/tlinkedlist.h>
#include <Maths/mth_point.h>
#include <Panelwerk/opengl_panel.h>
#include <Panelwerk/viewer2d.h>
#include <Trivista/genericmodel.h>
#include <Trivista/materials.h>
#include <Trivista/rivozi3vlight.h>

#include <QChar>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class VOL_STRUCT;
class V3D_RESOURCE_MANAGER;
class V3D_OGL_RENDERER;
class V3D_TEXTURE;
class V3D_VOLUME_MODEL;
class Std_AviWriter;
class QAction;
class QMenu;
class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

// One model's containment record: the positions of the models found inside this model.
struct V3D_BOUNDING_BOX {
    int ContainedCount = 0;
    std::vector<int> ContainedModels;
};

// The order in which the paint draws the models: opaque ones first, then the translucent ones from
// far to near, with one containment record per model (at the model's position).
struct V3D_TRANSPARENCY_DATA {
    int OpaqueCount = 0;
    std::vector<int> TranslucentOrder;  // nearest first after a sort
    std::vector<int> OpaqueOrder;       // in the order the models became opaque
    TLinkedList<V3D_BOUNDING_BOX*> BoundingBoxes;
};

// The measurement mode: up to three picked surface vertices and what the label shows.
struct V3D_SELECTED_VERTEX {
    int ModelIndex = 0;   // position of a volume model in Models; -1 for a free entry
    int VertexIndex = 0;  // point of that volume's surface mesh; -1 for a free entry
};

struct V3D_GEOMETRIC_MODE {
    bool Active = false;
    V3D_SELECTED_VERTEX SelectedVertices[3];
    int SelectedCount = 0;
    std::string DistanceText;
    std::string AngleText;
    int Measure = 0;  // 0 the number of points, 1 the distance, 2 the angle
};

class V3D_VIEWER : public TOpenGLPanel {
    Q_OBJECT
    Q_PROPERTY(bool QOR_Smooth READ GetSmooth WRITE SetSmooth)
    Q_PROPERTY(bool QOR_HiddenFace READ GetHiddenFace WRITE SetHiddenFace)
    Q_PROPERTY(bool QOR_Axis READ GetAxis WRITE SetAxis)
    Q_PROPERTY(bool QOR_OrientationAxis READ GetOrientationAxis WRITE SetOrientationAxis)
    Q_PROPERTY(bool QOR_PopupExpertMode READ GetPopupExpertMode WRITE SetPopupExpertMode)

  public:
    // Published events, called after the viewer's own handling.
    using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;
    using TMouseEvent =
        std::function<void(QObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
    using TMouseMoveEvent = std::function<void(QObject* sender, TShiftState shift, int x, int y)>;
    using TMouseWheelUpDownEvent =
        std::function<void(QObject* sender, TShiftState shift, const QPoint& mousePos, bool& handled)>;

    // Holds the panel's context current for its lifetime. Brackets nest: only the outermost one
    // makes the context current and releases it, so an operation that calls another leaves the
    // context as its own caller expects, also when an exception passes through.
    class ContextScope {
      public:
        explicit ContextScope(V3D_VIEWER& viewer);
        ~ContextScope();
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;

      private:
        V3D_VIEWER& viewer;
    };

    explicit V3D_VIEWER(QWidget* owner = nullptr);
    ~V3D_VIEWER() override;

    // ---------------------------------------------------------------- component and properties
    void ProcessInit(QObject* sender);
    bool GetSmooth() const { return Smooth; }
    void SetSmooth(bool value) { Smooth = value; }
    bool GetHiddenFace() const { return HiddenFace; }
    void SetHiddenFace(bool value) { HiddenFace = value; }
    bool GetAxis() const { return Axis; }
    void SetAxis(bool value) { Axis = value; }
    bool GetOrientationAxis() const { return OrientationAxis; }
    void SetOrientationAxis(bool value) { OrientationAxis = value; }
    bool GetPopupExpertMode() const { return PopupExpertMode; }
    void SetPopupExpertMode(bool expert);
    // The writers under the names a form compiled by uic calls.
    void setQOR_Smooth(bool value) { SetSmooth(value); }
    void setQOR_HiddenFace(bool value) { SetHiddenFace(value); }
    void setQOR_Axis(bool value) { SetAxis(value); }
    void setQOR_OrientationAxis(bool value) { SetOrientationAxis(value); }
    void setQOR_PopupExpertMode(bool expert) { SetPopupExpertMode(expert); }
    void SetReticule(MTH_3D_DOUBLE position, const float* color);
    void RemoveReticule();
    bool IsChild() const { return Child; }
    void SetChild(bool child) { Child = child; }
    void SetSceneData(V3D_VIEWER* source);
    void Resizing(int x0, int y0, int x1, int y1, int& delta);
    // Viewport and perspective projection for the control's size (context current).
    void LoadProjection();

    // Runs a Qt entry point's work: an engine exception releases the context and is shown through
    // the message seam (information, "Information") instead of leaving the event loop.
    void RunGuarded(const std::function<void()>& action);

    // ---------------------------------------------------------------- painting
    // Paints the control now, before returning, rather than at the event loop's next turn: a host
    // that changes the scene and then takes a screenshot gets the changed picture. Every operation
    // that changes what the scene shows ends with it. Qt's compositing of the window may leave a
    // context of its own current: inside a context bracket the panel's is made current again.
    // Called from the user's paint event, it leaves the paint to the next turn.
    void Repaint();
    void ProcessPaint(QObject* sender);
    void Render(int index);
    void SetBackgroundColor(const float* rgba);

    // ---------------------------------------------------------------- camera and navigation
    void InitMouseState();
    void InitView();
    void ProcessMouseDown(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ProcessMouseUp(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ProcessMouseMove(QObject* sender, TShiftState shift, int x, int y);
    void ProcessMouseWheelUp(QObject* sender, TShiftState shift, const QPoint& mousePos, bool& handled);
    void ProcessMouseWheelDown(QObject* sender, TShiftState shift, const QPoint& mousePos, bool& handled);
    void ProcessKeyPress(QObject* sender, QChar& key);
    void MoveRight();
    void MoveLeft();
    void MoveUp();
    void MoveDown();
    void MoveForward();
    void MoveBack();
    void SetRotationModels(float angleAboutY, float angleAboutX);
    void ComputeOrientationPoint();
    void ComputeEyePoint();
    void ReinitView();
    void SetAxisZX(QObject* sender);
    void SetAxisZY(QObject* sender);
    void SetAxisXY(QObject* sender);

    // ---------------------------------------------------------------- geometric measurement
    void InitSelectionMode();
    void ToggleGeometricMode();
    void ComputeDistance();
    void ComputeAngle();
    void ComputeCircle();
    void DisplayGeometricInfo();
    void DisplayDistance();
    void DisplayAngle();
    void DisplayCircle();
    void DrawGeometricMode();
    void DrawCube(float halfSize);
    void StartOrtho();
    void StopOrtho();

    // ---------------------------------------------------------------- scene content: images and volumes
    void AddImage(DCM_STRUCT* image);
    void AddVolume(VOL_STRUCT* volume);
    void SetVolume(VOL_STRUCT* volume, bool removeVolumes, bool removeImages, bool removeKineticVolumes);
    // A new model holding one reference for the caller; null when the volume has no surface.
    [[nodiscard]] V3D_VOLUME_MODEL* CreateVolumeModel(VOL_STRUCT* volume);
    void RemoveImage(int image);
    void RemoveVolume(int volume);
    int RetrieveImageIndex(int image);
    int RetrieveVolumeIndex(int volume);
    int GetNbrOfImages();
    int GetNbrOfVolumes();
    std::string GetImageName(int image);
    std::string GetVolumeName(int volume);
    // The model registered under the name with one reference for the caller; null when no model
    // has that name.
    [[nodiscard]] V3D_MODEL* GetImageModel(const std::string& name);
    [[nodiscard]] V3D_MODEL* GetVolumeModel(const std::string& name);
    // The name of a model about to be added: prefix + (model count - 1), "to" + that number
    // appended while the resource manager holds the name.
    std::string NewModelName(const std::string& prefix);
    // A removed model's items: DeleteMenu of its number on both branches of its kind, both
    // branches disabled when the simple one is left empty. Null branches are skipped.
    void RemoveModelMenuItems(QAction* simpleBranch, QAction* expertBranch, int number);

    // ---------------------------------------------------------------- clipping planes and textures
    void AddClippingPlane(int image, int volume);
    void ChangeClippingPlane(int image, int volume);
    void RemoveClippingPlane(int image, int volume);
    void LoadTexture(const std::string& file, int index, int kineticVolume);
    void LoadTexture(V3D_TEXTURE* texture, int volume);
    void RemoveTexture(int index, int kineticVolume);

    // ---------------------------------------------------------------- kinetic volumes
    // Kinetic index: the number of a kinetic volume among the kinetic volumes of Models; frame: its
    // place in the kinetic volume's frames, in the order of addition.
    //
    // Adds the volume's surface as the last frame of that kinetic volume, or as the first frame of
    // a new one for -1 (or any negative index) and for an index at or beyond the count. A frame
    // duration of -1 means 0.5 s. A null volume or one without a surface adds nothing and does not
    // repaint. A new kinetic volume is named "KineticVolume" + n and its first frame that name +
    // "Volume1"; a frame added later "KineticVolume" + n + "Volume" + the frame count, n being the
    // number of kinetic volumes before the call ("to" + the same number appended while the name is
    // taken). A new kinetic volume is shown opaque, becomes the current model and stays stopped
    // until its speed is first changed.
    void AddKineticVolume(VOL_STRUCT* volume, float frameDuration, int kineticIndex);
    // The volumes, in order, as the frames of one new kinetic volume.
    void AddKineticVolume(const std::vector<VOL_STRUCT*>& volumes, float frameDuration);
    // Removes the kinetic volume with its frames and menu items and resets the view.
    void RemoveKineticVolume(int kineticIndex);
    // Removes one frame and resets the view; the last frame takes the kinetic volume with it. A
    // negative frame, or one past the frames, removes nothing.
    void RemoveVolumeFromKineticVolume(int frame, int kineticIndex);
    // Position in Models of that kinetic volume, or -1 (every negative index included).
    int RetrieveKineticVolumeIndex(int kineticIndex);
    int GetNbrOfKineticVolumes();
    // Always 0, whatever the kinetic volume holds (the frame count is the model's m_Frames).
    int GetNbrOfVolFromKineticVolume(int kineticIndex);
    // Divide or multiply the frames' durations (divided ones stay at least 0.025 s) and start the
    // kinetic volume playing; no repaint, the next step shows it. Kinetic index -1: every frame of
    // every kinetic volume, whatever the frame; otherwise frame -1 (or one past the frames) is every
    // frame of that kinetic volume. Another negative kinetic index does nothing.
    void DivideFramesRate(float factor, int kineticIndex, int frame);
    void MultiplyFramesRate(float factor, int kineticIndex, int frame);
    void FramesRateMenu(QObject* Sender);

    // ---------------------------------------------------------------- lights and materials
    void InitLights();
    void InitMaterials();
    void SetMaterial(int material, V3D_MODEL::V3D_MODEL_TYPE type, int index);
    void SetColor(const float* colour, int index, int kineticIndex);
    void SetOpacity(float opacity, V3D_MODEL::V3D_MODEL_TYPE type, int index);
    void SetOpacity(float opacity, V3D_MODEL* model, int position);
    void SetRenderingMode(int mode, int index);
    void SetLight(int light);
    std::string GetLightLabel(int position);
    std::string GetMaterialLabel(int position);
    int GetNbrOfLightPolicies();
    int GetNbrOfMaterialPolicies();

    // ---------------------------------------------------------------- transparency ordering
    void InitTransparency();
    void ListForTransparency(bool translucent);
    void ListOfBoundingObject();
    void RemoveEffectsOnTransparency(int index, bool translucent);
    void SortForTransparence();
    void SelectionSort(int* order, int first, int last);
    bool BoundingObject(int container, int model);
    // After the model at index has left Models: its containment record goes and the other
    // records drop and renumber their entries (every removal calls it before
    // RemoveEffectsOnTransparency).
    void RemoveBoundingRecord(int index);
    void ModifyTransluentLevel(int level, int image);
    void ModifyTransluentLevelLimit(int level, int modelIndex);

    // ---------------------------------------------------------------- picking
    void Selection();
    void SelectionUniqueVertex();
    void DrawVolumesForSelection();
    void FindInfoFromSelection(int name, int* modelIndex, int* vertexIndex);
    // The k-th picked point inside its volume's surface (not a copy), or null: k outside the picks,
    // or a pick whose model is no longer a volume or whose vertex lies beyond the mesh.
    MTH_3D_FLOAT* GetVertex(int k);
    // Picks index into Models: when a model they were made in has left it (or the list changed
    // under them), the picks, their count and the measure shown are dropped. Run before every
    // paint and every use of the picks.
    void CheckPicksAgainstScene();
    // Every pick entry free (-1, -1), no pick counted, the point count shown.
    void ClearSelectedVertices();

    // ---------------------------------------------------------------- screenshot and video
    // Saves the picture of the last paint, top row at the top, as folder + name + number +
    // extension (the file type follows the extension); the number is VideoFrameCount for a video
    // frame, else ScreenshotCount, and that counter advances before the file is written. The
    // loader's V3D_LOADING_FAILED when the file cannot be written or the viewer has no picture.
    void MakeScreenshot(const std::string& folder, const std::string& name, const std::string& extension,
                        bool videoFrame);
    // Writes "video.avi" in the current folder from the frames folder/name0.bmp ..
    // folder/name(VideoFrameCount - 1).bmp, resampled to the viewer's size rounded down to multiples
    // of 4, 15 frames a second; each frame file is deleted once written (or refused). The frames
    // are full 24-bit pictures or Motion JPEG of a quality, as the user chooses first in the video
    // compression dialog (Pnl_AskDialog); a cancel returns false and leaves every frame file. False
    // when the video cannot be written; the loader's V3D_LOADING_FAILED for a frame that cannot be
    // read. A failed video leaves an existing "video.avi" as it was. VideoFrameCount is 0 afterwards
    // in every case.
    [[nodiscard]] bool MakeVideo(const std::string& folder, const std::string& name);
    // Releases the video being written (nothing is committed) and sets VideoFrameCount to 0.
    void MakeVideoOut();

    // ---------------------------------------------------------------- popup menus
    void InitMainMenu();
    // Gives one popup's group of items their captions, children and handlers and fills the popup.
    void BuildModeMenu(QMenu& popup, QAction& light, QAction& backColor, QAction& axis, QAction& separator,
                       QAction& reset, QAction& volumes, QAction& frames, QAction& images);
    void InitModelsMenu(QMenu& popup, QAction& volumes, QAction& frames, QAction& images);
    void BuildVolumeMenu();
    void BuildImageMenu();
    void BuildFrameMenu(int kineticIndex);
    // The item of one frame, captioned from the last frame of the kinetic volume that has just
    // received a volume: kinetic volume kineticIndex, or the newest model for -1.
    QAction* BuildVolumeForFrameMenu(int frameIndex, int kineticIndex = -1);
    QAction* BuildOpacityMenu();
    QAction* BuildRenderingMenu();
    QAction* BuildMaterialMenu();
    QAction* BuildColorMenu();
    void UpdateExpertMenu();
    void UpdateMenu();
    void CopyMenu(QAction* source, QAction* target);
    void DeleteMenu(QAction* item, int index);
    void DeleteMenus();
    void BuildOneVolumeMenu(int volumeIndex);
    void ReinitModels(bool volumes, bool images, bool kineticVolumes);

    // ---------------------------------------------------------------- popup menu handlers
    void SetLightMenu(QObject* Sender);
    void SetBackgroundColorMenu(QObject* Sender);
    void SetSceneAxisMenu(QObject* Sender);
    void SetOrientationAxisMenu(QObject* Sender);
    void Reinit(QObject* Sender);
    void SetColorMenu(QObject* Sender);
    void SetRenderingMenu(QObject* Sender);
    void SetMaterialMenu(QObject* Sender);
    void SetOpacityMenu(QObject* Sender);
    void VolumeInfo(QObject* Sender);
    void Infos(QObject* Sender);
    void Lut(QObject* Sender);
    void Dynamic(QObject* Sender);
    void SuppressVolume(QObject* Sender);
    void SuppressImage(QObject* Sender);
    void AddTexture(QObject* Sender);
    void SuppressTexture(QObject* Sender);
    void AddClipping(QObject* Sender);
    void RemoveClipping(QObject* Sender);
    void SideOfClipping(QObject* Sender);

    // ---------------------------------------------------------------- information and adjustment forms
    void VolStructInfo(int position);
    void DcmStructInfo(int position);
    void LoadLut(int position);
    void LoadDynamic(int position);
    void ChangeImage(QObject* Sender);

    // ================================================================ fields, in declaration order
    TKeyPressEvent UserOnKey;
    TNotifyEvent UserOnPaint;
    TMouseEvent UserOnMouseDown;
    TMouseEvent UserOnMouseUp;
    TMouseMoveEvent UserOnMouseMove;
    TMouseWheelUpDownEvent UserOnMouseWheelUp;    // published only: never called
    TMouseWheelUpDownEvent UserOnMouseWheelDown;  // published only: never called

    // Popup menus: a popup is a QMenu; an item is an action, and an item with children is the
    // action of a sub-menu (QAction::menu()).
    QMenu* SimplePopup = nullptr;
    QMenu* ExpertPopup = nullptr;
    QMenu* OneVolumePopup = nullptr;
    QAction* SimpleLightItem = nullptr;
    QAction* SimpleBackColorItem = nullptr;
    QAction* SimpleAxisItem = nullptr;
    QAction* SimpleSeparatorItem = nullptr;
    QAction* SimpleResetItem = nullptr;
    QAction* ExpertLightItem = nullptr;
    QAction* ExpertBackColorItem = nullptr;
    QAction* ExpertAxisItem = nullptr;
    QAction* ExpertSpareItem = nullptr;
    QAction* ExpertSeparatorItem = nullptr;
    QAction* ExpertResetItem = nullptr;
    QAction* SimpleVolumesItem = nullptr;
    QAction* SimpleFramesItem = nullptr;
    QAction* SimpleImagesItem = nullptr;
    QAction* ExpertVolumesItem = nullptr;
    QAction* ExpertFramesItem = nullptr;
    QAction* ExpertImagesItem = nullptr;
    std::string VolumesCaption;
    std::string FramesCaption;
    std::string ImagesCaption;
    int FrameFixedItemCount = 5;

    MTH_3D_DOUBLE ReticulePosition;
    float ReticuleColor[3] = {0, 0, 0};
    bool ReticuleVisible = false;
    bool UniqueVertexSelection = false;
    bool Child = false;
    int ScreenshotCount = 0;
    int VideoFrameCount = 0;
    V3D_RESOURCE_MANAGER* ResourceManager = nullptr;  // the process's, not owned
    V3D_OGL_RENDERER* Renderer = nullptr;             // the process's, not owned
    int CurrentModelIndex = 0;
    int CurrentLightIndex = 0;
    TLinkedList<V3D_MODEL_RESOURCE> Models;
    TLinkedList<V3D_LIGHT_RESOURCE> LightPolicies;
    TLinkedList<V3D_MATERIAL_RESOURCE> Materials;
    float TargetPoint[3] = {0, 0, 0};
    float EyePoint[3] = {0, 0, 150};
    float RotationCenter[3] = {0, 0, 0};
    float SceneBox[6] = {1000, -1000, 1000, -1000, 1000, -1000};
    double RotationQuaternion[4] = {1, 0, 0, 0};
    float RotationAngle = 0;
    float RotationAxis[3] = {0, 0, 0};
    float BackgroundColor[4] = {0, 0, 0, 1};
    V3D_TRANSPARENCY_DATA Transparency;
    float LastMouseX = 0;
    float LastMouseY = 0;
    float ZoomMouseY = 150;
    float MouseX = 0;
    float MouseYFromBottom = 0;
    bool LeftButtonDown = false;
    bool RightButtonDown = false;
    bool MiddleButtonDown = false;
    V3D_GEOMETRIC_MODE GeometricMode;
    bool Smooth = true;
    bool HiddenFace = true;
    bool OrientationAxis = false;
    bool Axis = false;
    bool PopupExpertMode = false;

    // State added by the core (lifecycle, painting, content, lights, transparency).
    // The control's popup menu: SimplePopup or ExpertPopup by PopupExpertMode, null while none may
    // open (a zoom with both buttons held).
    QMenu* PopupMenu = nullptr;

    // State added by the camera, picking, measurement, clipping and textures.
    std::vector<const V3D_MODEL*> PickedScene;  // Models when the last vertex was picked (identity only)

    // State added by kinetic volumes, screenshots and video.
    // The video being written, from MakeVideo until MakeVideoOut releases it (shared_ptr: the
    // writer's type stays undeclared here).
    std::shared_ptr<Std_AviWriter> VideoWriter;

    // State added by the popup menus, their handlers and the forms.

  protected:
    // Qt's events, handed to the Process... handlers (each through RunGuarded).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Mouse tracking on (picks aim at the pointer), click focus, and the popup asked for on the
    // right release rather than on X11's press.
    bool event(QEvent* event) override;
    // Drops picks into a changed scene before the paint draws them.
    void paintGL() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    friend class ContextScope;
    int contextDepth = 0;     // nesting of ContextScope
    uint64_t paintCount = 0;  // paints of the scene so far: tells Repaint whether Qt painted
    bool inPaint = false;     // inside ProcessPaint
    bool initFailed = false;  // ProcessInit threw: reported once, later paints only clear
};
