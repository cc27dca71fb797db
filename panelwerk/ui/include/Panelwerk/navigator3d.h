// The three-plane navigator: one image series or one volume shown in three orthogonal views (axial,
// sagittal, coronal), each a TViewer2D with its own vertical slice bar, tied together by one point
// in patient coordinates (mm), the navigation point. Every refresh shows, in each view, the image of
// the view's list nearest to the point and draws a cross-hair (two reticle objects) through it. A
// second series can be superposed (fusion, weighted by Qor_Transparency), and a PET mode shows a
// single red cross marker per view instead of the cross-hair. Five layouts place the views and their
// companion controls, chosen by QOR_ColCount.
//
// Plane codes: 1 axial, 2 sagittal, 3 coronal (DCM_STRUCT::GetPlan). View codes (GetcurrentViewe):
// 1 axial, 2 coronal, 3 sagittal.
//
// Ownership:
// - Lists handed in by a caller (SetImagesLists, SetFusionImageLists, SetPETImagesLists) stay the
//   caller's, images included: the navigator reads them at every refresh, so they must outlive their
//   installation, and it never deletes them. Lists it builds (SetImagesList, SetVolume, the fusion
//   builders) are its own: released, images included, when they are replaced and at destruction.
//   InitDcmList deletes the list it is given (and forgets it where it is installed). A view showing
//   an image of a list that is replaced or released forgets it at once, so a caller may release a
//   list as soon as another one took its place.
// - The reticle objects and PET markers belong to the navigator. They are linked into the objects
//   list of the image a view shows and unlinked again before that image is left, released or
//   replaced; a refresh unlinks only them (a user's object named "default" stays on its image).
// - Point marks planted by SetViewerObject belong to the objects list of their image.
//
// Slice bars run from 0 to the number of images - 1; only a bar with the input focus (a user's
// move) or SetAxialImageIndex moves the views.
#pragma once

#include <Maths/mth_point.h>
#include <Panelwerk/viewer2d.h>

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class OBJ_OBJECT;
class VOL_STRUCT;
class QFrame;
class QLabel;
class QScrollBar;

namespace Navigator3DEnums {
Q_NAMESPACE
enum Linecolor { clRed = 0, clLime = 1, clYellow = 2, clWindow = 3 };
Q_ENUM_NS(Linecolor)
}  // namespace Navigator3DEnums
using Navigator3DEnums::clLime;
using Navigator3DEnums::clRed;
using Navigator3DEnums::clWindow;
using Navigator3DEnums::clYellow;
using Navigator3DEnums::Linecolor;

class TNavigator3D : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int QOR_ColCount READ GetColCount WRITE SetColCount)
    Q_PROPERTY(int QOR_ViewerSize READ GetViewerSize WRITE SetViewerSize)
    Q_PROPERTY(double Qor_Transparency READ GetTransparency WRITE setQor_Transparency)
    Q_PROPERTY(Navigator3DEnums::Linecolor Qor_LineColor READ GetcolorOfLine WRITE SetcolorOfLine)
    Q_PROPERTY(bool Qor_ImageFusion READ GetImageFusion WRITE SetImageFusion)
    Q_PROPERTY(bool Qor_BigAxialView READ GetBigAxialView WRITE SetBigAxialView)
    Q_PROPERTY(bool Qor_BorderVisible READ GetBorderVisible WRITE SetBorderVisible)
    Q_PROPERTY(bool Qor_ReticlesVisible READ GetReticlesVisible WRITE SetReticlesVisible)
  public:
    using TImageList = std::vector<DCM_STRUCT*>;
    using TNotifyEvent = std::function<void(TNavigator3D* sender)>;
    using TMouseEvent =
        std::function<void(TNavigator3D* sender, TMouseButton button, TShiftState shift, int x, int y)>;
    using TMouseMoveEvent = std::function<void(TNavigator3D* sender, TShiftState shift, int x, int y)>;

    // Published events. QOR_OnPaint fires at the end of every refresh; QOR_OnMouseMove while the
    // navigation point is dragged; QOR_OnMouseUp after a point object was moved. QOR_OnClick,
    // OnChangeAxi, OnChangeSagi and OnChangeCoro are stored and never fired.
    TNotifyEvent QOR_OnClick;
    TNotifyEvent QOR_OnPaint;
    TNotifyEvent OnChangeAxi;
    TNotifyEvent OnChangeSagi;
    TNotifyEvent OnChangeCoro;
    TMouseEvent QOR_OnMouseUp;
    TMouseMoveEvent QOR_OnMouseMove;

    // Three columns of views of 252 pixels, transparency 0.5, red reticles, border and reticles
    // visible, no fusion, no list, navigation point (0, 0, 0), current view 1.
    explicit TNavigator3D(QWidget* owner = nullptr);
    ~TNavigator3D() override;

    // --- properties (each writer of a layout setting lays out again at once) ---
    int GetColCount() const { return colCount; }
    // 0 PET-conform, 1 one column, 2 two columns (big axial view when Qor_BigAxialView), 3 three
    // columns; any other value is ignored.
    void SetColCount(int count);
    int GetViewerSize() const { return viewerSize; }
    void SetViewerSize(int size);
    float GetTransparency() const { return transparency; }
    // Stored only: used by the next fused display or refresh.
    void SetTransparency(float t) { transparency = t; }
    Linecolor GetcolorOfLine() const { return lineColor; }
    // A value outside clRed .. clWindow is ignored; otherwise stored and given to the existing
    // reticle objects (no repaint).
    void SetcolorOfLine(Linecolor colour);
    bool GetImageFusion() const { return imageFusion; }
    void SetImageFusion(bool on) { imageFusion = on; }
    bool GetBigAxialView() const { return bigAxialView; }
    void SetBigAxialView(bool big);
    bool GetBorderVisible() const { return borderVisible; }
    void SetBorderVisible(bool visible);
    bool GetReticlesVisible() const { return reticlesVisible; }
    // Stored and given to the existing reticle objects; the navigator repaints.
    void SetReticlesVisible(bool visible);
    // The writers under the names a form compiled by uic calls.
    void setQOR_ColCount(int count) { SetColCount(count); }
    void setQOR_ViewerSize(int size) { SetViewerSize(size); }
    void setQor_Transparency(double t) { SetTransparency(static_cast<float>(t)); }
    void setQor_LineColor(Linecolor colour) { SetcolorOfLine(colour); }
    void setQor_ImageFusion(bool on) { SetImageFusion(on); }
    void setQor_BigAxialView(bool big) { SetBigAxialView(big); }
    void setQor_BorderVisible(bool visible) { SetBorderVisible(visible); }
    void setQor_ReticlesVisible(bool visible) { SetReticlesVisible(visible); }

    // --- image lists and volumes ---
    // Loads every file once, in list order, into the list of the first file's plane (display by the
    // first file's modality), builds a volume from the loaded images and reslices the two missing
    // planes from it; then SetImagesLists. False for a null or empty list, a first file without a
    // plane ("Echec de détermination du plan des images!", caption "Information"), a refused
    // reslicing or a null image.
    [[nodiscard]] bool SetImagesList(const std::vector<std::string>* files);
    // Installs three lists of the caller (they stay the caller's) and shows them: the middle image of
    // each, then the images nearest to the navigation point, image information on. False while
    // Qor_ImageFusion is set (nothing changes) and for an empty list; true without showing anything
    // when any list is null.
    [[nodiscard]] bool SetImagesLists(TImageList* axial, TImageList* sagittal, TImageList* coronal);
    // Reslices the volume (which stays the caller's) into three lists of the navigator's own and
    // shows them. The lists installed before are forgotten (released when the navigator built them).
    // False for a null volume or a refused reslicing; the views then stay empty.
    [[nodiscard]] bool SetVolume(VOL_STRUCT*& volume);
    // Fills the three references with new lists resliced from the volume (planes 1, 2, 3 in this
    // order), each image's display built by the volume's modality. The lists and their images
    // belong to the caller (InitDcmList releases them). False for a null volume, a list that is not
    // built (that reference null) or a null image.
    [[nodiscard]] bool VolumeProcess(VOL_STRUCT*& volume, TImageList*& axial, TImageList*& coronal,
                                     TImageList*& sagittal);
    // Builds the display of every image by the display rule of the modality code (NM: colour table
    // "MN", PT: "PET", both with the image's own range; others the default). The image reference
    // ends on the last entry visited. False at the first null entry.
    [[nodiscard]] bool ReadGeneratedList(TImageList*& list, DCM_STRUCT*& image, int modality);
    // A list with at least one entry: every image deleted, the list deleted, the reference null. The
    // navigator first unlinks its own objects and forgets the list where it is installed (its view
    // emptied). An empty or null list is left as it is.
    void InitDcmList(TImageList*& list);
    // Resets every view (context and image) and repaints it; clears the loaded flags. forgetLists:
    // the main lists are forgotten too (those the navigator built are released).
    void InitViewers(bool forgetLists);
    // Shows the middle image of the list (count / 2) in the view.
    void DisplayImages(TImageList* list, TViewer2D* view);

    // --- getters ---
    TViewer2D* GetViewerAxial() const { return viewers[kAxial]; }
    TViewer2D* GetViewerSagittal() const { return viewers[kSagittal]; }
    TViewer2D* GetViewerCoronal() const { return viewers[kCoronal]; }
    // The image the view shows (in a fused view, the main one); null when it shows none.
    DCM_STRUCT* GetDCMAxial() const { return viewers[kAxial]->CurrentImage; }
    DCM_STRUCT* GetDCMSagittal() const { return viewers[kSagittal]->CurrentImage; }
    DCM_STRUCT* GetDCMCoronal() const { return viewers[kCoronal]->CurrentImage; }
    int GetAxialImageIndex() const { return imageIndex[kAxial]; }
    int GetSagittalImageIndex() const { return imageIndex[kSagittal]; }
    int GetCoronalImageIndex() const { return imageIndex[kCoronal]; }
    MTH_3D_DOUBLE Get3DCoord() const { return point; }
    std::string GetCurrentObjectName() const { return currentObjectName; }
    int GetcurrentViewe() const { return currentView; }

    // --- cursor, reticles and navigation ---
    // Image indexes 0, current view 1, every drag and loaded flag cleared, six new reticle objects
    // (sensitivity 2 for PT, 10 otherwise; line colour Qor_LineColor), visible whatever
    // Qor_ReticlesVisible holds. The objects they replace are unlinked and deleted.
    void InitObjects(int modality);
    void CreateReticles(int modality) { InitObjects(modality); }
    // In each loaded view (axial, sagittal, coronal): the image nearest to the navigation point (the
    // first of equals), its slice bar, the fused pair or the image, the reticles through the point;
    // then QOR_OnPaint. A distance that cannot be computed ends the refresh at once, without event.
    // In PET mode it is the PET refresh.
    void RefreshImages();
    // RefreshImages, then QOR_OnPaint once more.
    void Refresh();
    // Replaces the navigation point; refreshes nothing.
    void Set3DCoord(MTH_3D_DOUBLE p) { point = p; }
    // Plants a point mark (one element at the navigation point, size 4, type 1, the object's element
    // colour and name) in the image each view shows, in the order given. Only for an object of
    // element type 1.
    void SetViewerObject(OBJ_OBJECT* object, TViewer2D* first, TViewer2D* second, TViewer2D* third);
    void SetViewerObject(OBJ_OBJECT* object);
    // For 0 <= index < the number of axial images: the axial bar's position and the axial bar's
    // handler, also when the bar is hidden; true. False otherwise, nothing changed.
    bool SetAxialImageIndex(int index);
    // Unlink objects from every image of the list (all, or those of that exact name); nothing is
    // deleted. The navigator's own objects are left in place, so that it can still take them back.
    void SupressObjects(TImageList* images);
    void SupressObject(TImageList* images, const std::string& name);

    // Handlers of the views and slice bars.
    void Viewers_OnMouseDown(TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y);
    void Viewers_OnMouseUp(TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y);
    void Viewers_OnMouseMove(TViewer2D* sender, TShiftState shift, int x, int y);
    void ScrollAxi_OnChange();
    void ScrollSagi_OnChange();
    void ScrollCoro_OnChange();

    // --- fusion and PET ---
    // Installs three main and three fusion lists of the caller and shows them fused. False while
    // Qor_ImageFusion is clear, for an empty list and for a fusion list shorter than its main list
    // (nothing installed); true without showing anything when any is null.
    [[nodiscard]] bool SetFusionImageLists(TImageList* axial, TImageList* sagittal, TImageList* coronal,
                                           TImageList* fusionAxial, TImageList* fusionSagittal,
                                           TImageList* fusionCoronal);
    // The middle images of both lists superposed in the view, weighted by Qor_Transparency.
    void DisplayFusionImages(TImageList* list, TImageList* fusionList, TViewer2D* view);
    // Main lists as SetImagesList builds them, fusion lists the same way from the fusion files with
    // the fusion display rule (NM "MN", PT "PET", others "Gold"); then SetFusionImageLists.
    [[nodiscard]] bool SetImagesListFusion(const std::vector<std::string>* files,
                                           const std::vector<std::string>* fusionFiles);
    // Only the fusion lists, fused with the main lists installed.
    [[nodiscard]] bool SetImagesListFusion(const std::vector<std::string>* fusionFiles);
    // Both volumes resliced into lists of the navigator's own (the fusion images with the main
    // display rule of the fusion volume's modality), then SetFusionImageLists.
    [[nodiscard]] bool SetVolumeFusion(VOL_STRUCT*& volume, VOL_STRUCT*& fusionVolume);
    // PET mode: three lists of the caller, one red cross marker per view at the navigation point.
    // False while Qor_ImageFusion is set; true without showing anything when any list is null.
    [[nodiscard]] bool SetPETImagesLists(TImageList* axial, TImageList* sagittal, TImageList* coronal);
    // Indexes 0, current view 1, flags cleared, three new PET markers (the reticles and markers they
    // replace are unlinked and deleted).
    void InitPETObjects();
    void DisplayPETImages(TImageList* list, TViewer2D* view);
    // The PET refresh: nearest images, one marker element at the point in each view, QOR_OnPaint.
    void RefreshPETImages();
    void RefreshPET();
    // Colour table of every image of the main (target 1) or fusion (target 2) lists; displays
    // rebuilt, no repaint. Other targets do nothing.
    void SetLut(int lutType, int begin, int end, int target);
    // Window of every image of one list (plane 1, 2, 3) of the main (1) or fusion (2) lists; display
    // buffers rebuilt, no repaint. Other planes or targets do nothing.
    void SetDynamique(int plane, int begin, int end, int target);

    // --- the five layouts ---
    void InitNavigator3D3COL();
    void InitNavigator3D2COL();
    void InitNavigator3D2COL_Ex();
    void InitNavigator3D1COL();
    void InitNavigator3D_TEPConform();

    // The slice bar of each view (for hosts and tests).
    QScrollBar* GetScrollAxial() const { return bars[kAxial]; }
    QScrollBar* GetScrollSagittal() const { return bars[kSagittal]; }
    QScrollBar* GetScrollCoronal() const { return bars[kCoronal]; }
    // The reticle objects of a view (0 horizontal, 1 vertical; in PET mode 0 is the marker, 1 null).
    OBJ_OBJECT* GetReticle(int plane, int which) const;
    bool IsPETMode() const { return petMode; }

  private:
    // Internal view order, by plane code - 1.
    enum { kAxial = 0, kSagittal = 1, kCoronal = 2 };
    struct Layout;

    void ApplyLayout(const Layout& layout);
    void CreateControls();
    int ViewOf(const TViewer2D* sender) const;
    static int ViewCode(int view);
    // The list of a view's plane and whether the navigator built it.
    void InstallMain(int view, TImageList* list, bool own);
    void InstallFusion(int view, TImageList* list, bool own);
    void ReleaseSlot(TImageList*& slot, bool& own);
    // Every image of the list, then the list.
    static void DeleteImages(TImageList* list);
    // Views showing an image of the list forget it (its display buffers released first).
    void LeaveList(const TImageList* list);
    void ForgetList(const TImageList* list);
    // The navigator's objects taken out of every image that holds them; views' pointers cleared.
    void UnlinkOwnObjects();
    void UnlinkViewObjects(int view);
    void LinkViewObjects(int view, DCM_STRUCT* image);
    void DeleteOwnObjects();
    void ForgetObjectPointers(const OBJ_OBJECT* object);
    bool IsOwnObject(const OBJ_OBJECT* object) const;
    void ResetNavigationState();
    // A new reticle or marker object with the defaults, never draggable by the viewer's tools.
    std::unique_ptr<OBJ_OBJECT> NewOwnObject() const;
    // Chooses the image nearest to the point; false when a distance cannot be computed.
    [[nodiscard]] bool NearestIndex(int view, int& index) const;
    // Shows the image (or the fused pair) at the index; true when the display was built by it.
    bool ShowIndex(int view, int index);
    // The refresh of one view (normal or PET); false ends the refresh.
    bool RefreshView(int view, bool pet);
    void RunRefresh(bool pet);
    void OnSliceBar(int view, bool forced);
    void ShowCoordinates();
    [[nodiscard]] bool BuildListsFromFiles(const std::vector<std::string>* files, bool fusion,
                                           std::array<TImageList*, 3>& lists);
    static void ApplyDisplayRule(DCM_STRUCT* image, int modality, bool fusion);
    [[nodiscard]] static bool FillFromVolume(const VOL_STRUCT& volume, int plane, TImageList*& list,
                                             bool buildDisplay);

    int colCount = 0;
    int viewerSize = 0;
    float transparency = 0.5f;
    Linecolor lineColor = clRed;
    bool imageFusion = false;
    bool bigAxialView = false;
    bool borderVisible = true;
    bool reticlesVisible = true;
    bool petMode = false;

    QFrame* mainPanel = nullptr;
    std::array<QFrame*, 3> panels{};
    std::array<TViewer2D*, 3> viewers{};
    std::array<QScrollBar*, 3> bars{};
    std::array<QLabel*, 3> titles{};
    std::array<QLabel*, 3> captions{};  // X, Y, Z
    std::array<QLabel*, 3> boxes{};     // X, Y, Z

    std::array<TImageList*, 3> mainLists{};
    std::array<TImageList*, 3> fusionLists{};
    std::array<bool, 3> ownMain{};
    std::array<bool, 3> ownFusion{};
    std::array<bool, 3> loaded{};
    std::array<bool, 3> dragging{};
    std::array<bool, 3> pointMoved{};
    std::array<int, 3> imageIndex{};
    std::array<std::array<double, 2>, 3> pixelPosition{};
    // Per view: horizontal (or PET marker) and vertical object, and the image they are linked into.
    std::array<std::array<std::unique_ptr<OBJ_OBJECT>, 2>, 3> reticles;
    std::array<DCM_STRUCT*, 3> linkedImage{};
    // Point objects a drag took out of the shown images: deleted after the release re-planted them.
    std::vector<std::unique_ptr<OBJ_OBJECT>> removedMarks;
    OBJ_OBJECT* selectedObject = nullptr;
    std::string currentObjectName;
    int currentView = 1;
    MTH_3D_DOUBLE point{};
};
