// The 2D viewer: shown images, display control, view transform, conversions and size queries.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_frame.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_dialogs.h>

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <algorithm>
#include <cmath>

TViewer2D::TViewer2D(QWidget* owner) : TOpenGLPanel(owner), TextureFilter(GL_NEAREST) {
    OnGLInit = [this](QObject* sender) { Init(sender); };
    OnGLPaint = [this](QObject* sender) { Refresh(sender); };
    OnGLResize = [this](QObject* sender) { ReactToResize(sender); };
    // Moves without a button held reach the tools too (free hand, cursor following).
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // The view starts square on its longer side, 300 x 200 becoming 300 x 300, to match the square
    // texture size that the conversions use.
    const int side = std::max(width(), height());
    resize(side, side);
    ResetContext();
    InitImageMenus();
    ImagesItemTag = 0;
    update();
}

TViewer2D::~TViewer2D() {
    DeleteActionMenusImages();
    // The connection is cut first, so that its slot cannot run on a viewer that is being
    // destroyed.
    QObject::disconnect(textureContextGoing);
    // Texture names mean something just in the context that made them, so they are released with
    // that context current, and left alone when the widget has another one.
    if (context() != nullptr && textureContext == context()) {
        makeCurrent();
        ReleaseTextures();
        doneCurrent();
    }
}

// --- images ---

void TViewer2D::ClearSelection() {
    SelectedObject = nullptr;
    SelectedElement = nullptr;
}

// An image without pixels or frame data is refused: the selection is cleared, but the images shown
// before stay.
void TViewer2D::SetImage(DCM_STRUCT* image, bool release, bool displayCurrent) {
    ClearSelection();
    if (image == nullptr || !image->isData() || !image->isFrameData()) return;
    SetListImages({image}, release, displayCurrent);
    TakeTextureSize();
    if (QOR_DisplayImageMenu && ImageMenu == nullptr) BuildImageMenu();
}

// Replaces the shown images; null entries are skipped and the first remaining image becomes the
// current one. An empty vector changes nothing, whereas a vector of nulls empties the viewer.
void TViewer2D::SetListImages(const std::vector<DCM_STRUCT*>& images, bool release, bool displayCurrent) {
    if (images.empty()) return;
    for (ImageEntry& entry : ImageEntries) {
        // The old entries are released before the new displays are built; in the other order, an
        // image present in both lists would be released after its build.
        if (entry.image != nullptr) entry.image->Release_Display(release);
    }
    DeleteActionMenusImages();
    ImageEntries.clear();
    for (DCM_STRUCT* image : images) {
        if (image == nullptr) continue;
        DCM_STRUCT* shown = image;
        // The image's present display is reused when the caller asks for it and KeepCurrentDisplay
        // accepts it; otherwise SetDynamicLut builds one.
        if (!displayCurrent || !KeepCurrentDisplay(*image)) SetDynamicLut(shown);
        ImageEntry entry;
        entry.image = image;
        ImageEntries.push_back(entry);
    }
    ImageCount = static_cast<unsigned int>(ImageEntries.size());
    CurrentImage = ImageEntries.empty() ? nullptr : ImageEntries.front().image;
    // The conversions need the texture size whichever way the images came.
    TakeTextureSize();
    MarkImageMenus();
}

void TViewer2D::TakeTextureSize() {
    if (CurrentImage == nullptr || !CurrentImage->Disp) return;
    // The square the image is centred in: stretching the display over the square view would
    // distort every non-square image.
    const float side =
        static_cast<float>(std::max(CurrentImage->Disp->GetWidth(), CurrentImage->Disp->GetHeight()));
    // A 512 x 256 display gives 512 both ways, which leaves a band of 128 above and below the
    // image.
    TextureWidth = side;
    TextureHeight = side;
}

bool TViewer2D::KeepCurrentDisplay(DCM_STRUCT& image) const {
    // A forced window or colour table is applied at every showing.
    if (ForcedWindow || ForcedLut || !image.Disp || !image.Data || image.Data->GetIDataAddress() == nullptr)
        return false;
    IMA_DISP& display = *image.Disp;
    // A display whose original size differs from the data was built for other pixels and cannot be
    // kept.
    if (display.GetWidthOri() != image.Data->GetNbOfCols() ||
        display.GetHeightOri() != image.Data->GetNbOfRows())
        return false;
    // A display that has its settings but no values is filled again from the pixels, so its window
    // and table survive.
    if (display.GetValues() == nullptr) display.Build(image.Data->GetIDataAddress());
    return true;
}

// Adds an image to those shown, with its own alpha, in multiple mode. The current image stays the
// same unless there was none.
void TViewer2D::AddImage(DCM_STRUCT* image, double alpha) {
    if (QOR_Mode != multiple) return;
    if (image == nullptr || !image->isData() || !image->isFrameData()) return;
    ClearSelection();
    image->Build_Display();
    ImageEntry entry;
    entry.image = image;
    entry.alpha = static_cast<float>(alpha);
    ImageEntries.push_back(entry);
    ImageCount = static_cast<unsigned int>(ImageEntries.size());
    if (CurrentImage == nullptr) CurrentImage = ImageEntries.front().image;
    MarkImageMenus();
}

void TViewer2D::SetBinImage(DCM_STRUCT* image) {
    ClearSelection();
    if (image == nullptr || !image->isData() || !image->isFrameData()) return;
    image->Build_Display();
    DCM_STRUCT* previous = BinaryImage;
    BinaryImage = image;
    // The former image is released once the new one is in place. Setting the same image again must
    // not release the display that was just built.
    if (previous != nullptr && previous != image) previous->Release_Display(true);
}

// Forgets the images without releasing their displays or deleting them, unlike SetListImages. An
// owner must call it before destroying images that are shown, since the next SetListImages would
// call Release_Display on them. Forced window and table go too, while zoom and pan stay, so the
// next image is seen through the same view.
void TViewer2D::ResetImage() {
    CurrentImage = nullptr;
    BinaryImage = nullptr;
    ClearSelection();
    DeleteActionMenusImages();
    imageMenusPending = false;
    ImageEntries.clear();
    ImageCount = 0;
    ModelObject = nullptr;
    ImagesItemTag = 0;
    BinaryAlpha = 1.0f;
    ForcedWindow = false;
    ForcedLut = false;
    ForcedLutMin = -1;
    ForcedLutMax = -1;
}

void TViewer2D::ChangeImage(int senderTag) {
    // With two or more images all the displays are rebuilt, whatever the tag; with a single one,
    // tag 0 alone rebuilds it.
    if (ImageEntries.size() >= 2) {
        for (ImageEntry& entry : ImageEntries) entry.image->Build_Display();
    } else if (senderTag >= 0 && static_cast<size_t>(senderTag) < ImageEntries.size()) {
        ImageEntries[static_cast<size_t>(senderTag)].image->Build_Display();
    }
    update();
}

void TViewer2D::ChangeImage(QObject* sender) {
    // A missing sender or a sender without a "Tag" property counts as tag 0, the first image.
    ChangeImage(sender != nullptr ? sender->property("Tag").toInt() : 0);
}

void TViewer2D::SetMiniature(bool on) {
    Miniature = on;
    if (on) {
        DeleteActionMenusImages();
        imageMenusPending = false;
    } else {
        MarkImageMenus();
    }
    // Without an image menu the context menu policy is left as it is. NoContextMenu makes Qt hand
    // the request to the parent widget.
    if (ImageMenu == nullptr) return;
    setContextMenuPolicy(on ? Qt::NoContextMenu : Qt::DefaultContextMenu);
}

// --- display control ---

void TViewer2D::SetDynamicLut(DCM_STRUCT*& image) {
    // A forced window comes first, with the forced table if there is one. A forced table alone
    // keeps the image's own window, and with nothing forced the image builds its default display.
    if (image == nullptr) return;
    if (ForcedWindow) {
        // The table in use is read before the release below, since it comes from the display being
        // released; an image without a display takes table 0.
        const short table = ForcedLut     ? ForcedLutId
                            : image->Disp ? image->Disp->GetLut()->GetCurrentLut()
                                          : 0;
        image->Release_Display(false);
        image->Build_Display(table, ForcedWindowBegin, ForcedWindowEnd, -1, -1);
    } else if (!ForcedLut) {
        image->Build_Display();
    } else if (image->Disp) {
        const IMA_DYN* window = image->Disp->GetDyn();
        image->Build_Display(ForcedLutId, window->GetBegin(), window->GetEnd(), ForcedLutMin, ForcedLutMax);
    } else if (image->Data) {
        // With no display to take a window from, the window spans the data: pixels from 0 to 4095
        // give 0 to 4095.
        image->Build_Display(ForcedLutId, image->Data->GetMin(), image->Data->GetMax(), ForcedLutMin,
                             ForcedLutMax);
    }
}

// Records a window that SetDynamicLut applies to images set later, until ResetImage drops it. The
// table of the current image is stored with it.
void TViewer2D::ForceDynamicMinMax(int begin, int end) {
    if (CurrentImage == nullptr) return;
    ForcedWindowBegin = begin;
    ForcedWindowEnd = end;
    ForcedLutId = CurrentImage->Disp ? CurrentImage->Disp->GetLut()->GetCurrentLut() : 0;
    ForcedWindow = true;
    update();
}

void TViewer2D::ReactToForceDynamicLut(QObject*) {
    if (ImageEntries.empty()) return;
    for (ImageEntry& entry : ImageEntries) entry.image->Build_Display();
    update();
}

void TViewer2D::SetInterpolate(bool on) {
    // GL_LINEAR blends neighbouring pixels when the texture is stretched; GL_NEAREST shows them as
    // blocks.
    TextureFilter = on ? GL_LINEAR : GL_NEAREST;
    if (InterpolationItem != nullptr) InterpolationItem->setChecked(on);
    update();
}

// --- view ---

void TViewer2D::ResetContext() {
    Zoom = 1.0f;
    DragX = DragY = 0;
    // The pans are fractions of the view: PanX 0.25 moves the image a quarter of the width to the
    // right, and a positive PanY moves it up.
    PanX = PanY = 0;
}

void TViewer2D::Reinit(QObject*) {
    ResetContext();
    update();
}

void TViewer2D::Center(QObject*) {
    DragX = DragY = 0;
    PanX = PanY = 0;
    update();
}

// Starts the zoom and pan drags together; the move handler decides which one the mouse drives. The
// anchor is kept in mouse and image coordinates, and a second press during a drag does not move
// it.
void TViewer2D::StartZoom(int x, int y) {
    if (CurrentImage == nullptr) return;
    auto start = [&](int& drag) {
        if (drag != 0) return;
        AnchorMouseX = static_cast<float>(x);
        AnchorMouseY = static_cast<float>(y);
        GetImageFromMouseCoordinates(AnchorMouseX, AnchorMouseY, AnchorImageX, AnchorImageY);
        drag = 1;
        if (Zoom > 1) DragX = DragY = 0;
    };
    start(ZoomDrag);
    start(PanDrag);
}

// Folds the drag offset into the pan. The offset is zeroed after the first flag, so the second
// adds nothing, and calling this again without a new drag has no effect.
void TViewer2D::StopZoom() {
    for (int* drag : {&ZoomDrag, &PanDrag}) {
        if (*drag != 1) continue;
        *drag = 0;
        PanX += DragX;
        PanY += DragY;
        DragX = DragY = 0;
    }
}

// Takes a shift in mouse pixels and subtracts it: dx 64 on a texture of 512 lowers PanX by 0.0625.
// The negated tests also refuse a size that is not a number.
void TViewer2D::Pan(float dx, float dy) {
    if (CurrentImage == nullptr || !CurrentImage->Disp || !(TextureWidth > 0) || !(TextureHeight > 0)) return;
    PanX -= dx * 0.5f / TextureWidth;
    PanY -= dy * 0.5f / TextureHeight;
}

// Zooms about the anchor that StartZoom stored, so the two point arguments go unused. The zoom is
// held between 1 and 10, and reaching 1 centres the image again.
void TViewer2D::ZoomOnPoint(float dz, float, float) {
    if (CurrentImage == nullptr) return;
    Zoom += dz;
    if (Zoom <= 1.0f) {
        Zoom = 1.0f;
        PanX = PanY = 0;
    }
    if (Zoom > 10.0f) Zoom = 10.0f;
    if (dz < 0 && Zoom != 1.0f) {
        // Zooming out draws the pan back to the centre, faster near zoom 1: a step of -0.1 keeps
        // about 91% of it on arriving at zoom 2, and half at 1.1. The added 0.1 keeps the divisor
        // away from zero.
        PanX += PanX * dz / (Zoom - 1.0f + 0.1f);
        PanY += PanY * dz / (Zoom - 1.0f + 0.1f);
    }
    float mx = 0, my = 0;
    GetMouseFromImageCoordinates(AnchorImageX, AnchorImageY, mx, my);
    // The anchored image point has drifted from the mouse with the new zoom, so the pan moves it
    // back towards it. The y shift is negated because PanY grows upwards while mouse rows grow
    // downwards.
    if (dz > 0) Pan(mx - AnchorMouseX, -(my - AnchorMouseY));
    // The anchor then takes the image point now under it, so the next step corrects its own drift
    // alone.
    GetImageFromMouseCoordinates(AnchorMouseX, AnchorMouseY, AnchorImageX, AnchorImageY);
}

void TViewer2D::ExternalZoom(short direction, float step) {
    ZoomOnPoint(direction * step, 0, 0);
    update();
}

void TViewer2D::ScrollExecute(QObject* sender) {
    Scroll(sender);
}

void TViewer2D::ExternalStartScroll() {
    ScrollExecute(nullptr);
}

void TViewer2D::ExternalSetScroll(bool on) {
    // ScrollExecute takes no on or off value, so it runs just when the present state differs from
    // the one asked for.
    if (on != ScrollMode) ScrollExecute(nullptr);
}

void TViewer2D::Resizing(int x1, int y1, int x2, int y2, int& delta) {
    // The smaller of the two movements is used, so the square follows both: a drag of 30 across
    // and 10 down gives 10. The caller gets delta as it was before the width limits.
    delta = std::abs(x2 - x1) > std::abs(y2 - y1) ? y2 - y1 : x2 - x1;
    int w = width() + delta;
    if (maximumWidth() != QWIDGETSIZE_MAX && maximumWidth() != 0) w = std::min(w, maximumWidth());
    if (minimumWidth() != 0) w = std::max(w, minimumWidth());
    resize(w, w);
}

// --- conversions ---

void TViewer2D::ImageOffsets(float w, float h, unsigned int wo, unsigned int ho, float& ox, float& oy) {
    // The margin on each side of the image inside the square texture. Halves round down for square
    // images and up for others: 128.5 gives 128 for 255 x 255, but 129 for 512 x 255. Both
    // conversions share this rounding, which keeps them inverse to each other.
    ox = (w - static_cast<float>(wo)) * 0.5f;
    oy = (h - static_cast<float>(ho)) * 0.5f;
    if (wo == ho) {
        ox = std::trunc(ox);
        oy = std::trunc(oy);
    } else {
        ox = std::ceil(ox);
        oy = std::ceil(oy);
    }
}

// Chooses the image whose size the conversions use, which must have a display. Towards the image
// the current one comes first; from the image, single mode uses the current one and the other
// modes use the first entry.
bool TViewer2D::ReferenceImage(bool forViewerToImage, const DCM_STRUCT*& image) const {
    image = nullptr;
    if (forViewerToImage) {
        if (CurrentImage != nullptr && CurrentImage->Disp) {
            image = CurrentImage;
        } else if (QOR_Mode == multiple && !ImageEntries.empty() && ImageEntries.front().image->Disp) {
            image = ImageEntries.front().image;
        }
    } else if (QOR_Mode == single) {
        if (CurrentImage != nullptr && CurrentImage->Disp) image = CurrentImage;
    } else if (!ImageEntries.empty() && ImageEntries.front().image->Disp) {
        image = ImageEntries.front().image;
    }
    return image != nullptr;
}

bool TViewer2D::GetViewer2DFromImageCoordinates(float x, float y, float& vx, float& vy) const {
    // In other modes vx and vy are left as the caller set them.
    if (QOR_Mode != single && QOR_Mode != multiple) return true;
    const DCM_STRUCT* reference = nullptr;
    if (!ReferenceImage(false, reference) || TextureWidth <= 0 || TextureHeight <= 0) return false;
    float ox = 0, oy = 0;
    ImageOffsets(TextureWidth, TextureHeight, reference->Disp->GetWidthOri(), reference->Disp->GetHeightOri(),
                 ox, oy);
    // View coordinates run from -0.5 to 0.5 with y upwards. In a 512 texture, the corner (0, 0) of
    // a 512 x 256 image has offsets 0 and 128, hence (-0.5, 0.25).
    vx = (x + ox) / TextureWidth - 0.5f;
    vy = 0.5f - (y + oy) / TextureHeight;
    return true;
}

bool TViewer2D::GetImageFromViewer2DCoordinates(float vx, float vy, float& x, float& y) const {
    const DCM_STRUCT* reference = nullptr;
    if (!ReferenceImage(true, reference)) return false;
    float ox = 0, oy = 0;
    ImageOffsets(TextureWidth, TextureHeight, reference->Disp->GetWidthOri(), reference->Disp->GetHeightOri(),
                 ox, oy);
    // The result is not clipped, so a point in the margin gives coordinates outside the image.
    x = (vx + 0.5f) * TextureWidth - ox;
    y = (0.5f - vy) * TextureHeight - oy;
    return true;
}

void TViewer2D::GetViewer2DFromMouseCoordinates(float mx, float my, float& vx, float& vy) const {
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    // Undoes the pan, then the zoom. On a 400 x 400 view at zoom 2 without pan, the mouse at (300,
    // 100) gives (0.125, 0.125).
    vx = (mx / w - PanX - 0.5f) / Zoom;
    vy = ((h - my) / h - PanY - 0.5f) / Zoom;
}

void TViewer2D::GetMouseFromViewer2DCoordinates(float vx, float vy, float& mx, float& my) const {
    mx = (vx * Zoom + 0.5f + PanX) * static_cast<float>(width());
    my = -(vy * Zoom - 0.5f + PanY) * static_cast<float>(height());
}

bool TViewer2D::GetImageFromMouseCoordinates(float mx, float my, float& x, float& y) const {
    float vx = 0, vy = 0;
    GetViewer2DFromMouseCoordinates(mx, my, vx, vy);
    return GetImageFromViewer2DCoordinates(vx, vy, x, y);
}

// The mouse position is computed even when the conversion fails, from view point (0, 0), so
// callers that need a true position must test the result.
bool TViewer2D::GetMouseFromImageCoordinates(float x, float y, float& mx, float& my) const {
    float vx = 0, vy = 0;
    const bool ok = GetViewer2DFromImageCoordinates(x, y, vx, vy);
    GetMouseFromViewer2DCoordinates(vx, vy, mx, my);
    return ok;
}

// --- size queries ---

namespace {

// The size queries answer for an image with pixels and frame data to show.
bool HasFrameData(const DCM_STRUCT* image) {
    return Dcm_HasPixels(image) && image->isData() && image->isFrameData();
}

// The common failure path of the size queries: it shows the user a message and returns 0, which ok
// marks as no real size.
int UnknownFormat(bool& ok) {
    Std_MessageDialog("Unknown file format", mtError, "Error");
    ok = false;
    return 0;
}

}  // namespace

int TViewer2D::GetImageNbOfCols(bool& ok) {
    if (!HasFrameData(CurrentImage)) return UnknownFormat(ok);
    ok = true;
    return CurrentImage->GetNbOfCols();
}

int TViewer2D::GetImageNbOfRows(bool& ok) {
    if (!HasFrameData(CurrentImage)) return UnknownFormat(ok);
    ok = true;
    return CurrentImage->GetNbOfRows();
}

int TViewer2D::GetImageNrOfFrames(bool& ok) {
    // The frame count comes from the frame block, so an image that has pixels but no block is
    // refused as well.
    if (!HasFrameData(CurrentImage) || CurrentImage->Data->GetFrameBlock() == nullptr)
        return UnknownFormat(ok);
    ok = true;
    return static_cast<int>(CurrentImage->Data->GetFrameBlock()->GetNrOfFrames());
}

// --- settings and overlays ---

void TViewer2D::SetDisplayImageMenu(bool on) {
    QOR_DisplayImageMenu = on;
    // Switching the image menu off takes the object menu with it; switching it on again does not
    // bring the object menu back.
    if (!on) QOR_ActivateObjectMenu = false;
}

namespace {

void StoreColour(unsigned char* colour, char r, char g, char b) {
    // A plain char may be signed, so a component of 200 can arrive as -56; the cast restores 200.
    colour[0] = static_cast<unsigned char>(r);
    colour[1] = static_cast<unsigned char>(g);
    colour[2] = static_cast<unsigned char>(b);
    // The fourth byte is the same for all these lines and callers cannot set it, so the array must
    // have room for four.
    colour[3] = 179;
}

}  // namespace

void TViewer2D::SetCursorsLineColor(char r, char g, char b) {
    StoreColour(CursorColor, r, g, b);
}
void TViewer2D::SetAxialLineColor(char r, char g, char b) {
    StoreColour(AxialLineColor, r, g, b);
}
void TViewer2D::SetSagittalLineColor(char r, char g, char b) {
    StoreColour(SagittalLineColor, r, g, b);
}
void TViewer2D::SetCoronalLineColor(char r, char g, char b) {
    StoreColour(CoronalLineColor, r, g, b);
}
