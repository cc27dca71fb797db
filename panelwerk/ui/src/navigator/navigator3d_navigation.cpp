// The three-plane navigator: the navigation point, the reticle objects, the refresh, the views'
// mouse handlers, point marks and the slice bars.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/navigator3d.h>

#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Keeps one 3D point and shows, in each of the three views, the slice nearest to it with a reticle
// at its projection. Mouse drags and slice bars change the point, then RunRefresh has RefreshView
// move the reticles to the new slices. The reticles belong to the navigator, while the object
// lists of the images hold only plain pointers to them, so they must be unlinked before they move
// or are destroyed. Dragged point marks are taken out during the move and planted again at the
// release.
constexpr const char* kReticleName = "default";
constexpr const char* kRoiName = "DICOM___ROI___QUORVEL";
// InitObjects compares the modality with this value to give the reticles a sensitivity of 2
// instead of 10.
constexpr int kModalityPT = 7;

// The objects list of an image, made when the image has none.
OBJ_OBJECTS_LIST* ObjectsOf(DCM_STRUCT* image) {
    if (!image->Objects) {
        image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        image->Objects->SetIma(image);
    }
    return image->Objects.get();
}

// Takes one object out of a list; the list forgets it as its last selected object.
void Unlink(OBJ_OBJECTS_LIST* list, OBJ_OBJECT* object) {
    if (list == nullptr || object == nullptr) return;
    // Has to precede the removal, or the list would go on naming an object it no longer holds as
    // its last selection.
    if (list->GetLastSelectedObject() == object) list->SetDefaultParameters();
    list->Remove(object);
}

// The objects of the list that satisfy the test, in list order.
template <typename Test>
std::vector<OBJ_OBJECT*> Matching(OBJ_OBJECTS_LIST* list, Test&& test) {
    // Callers remove objects while they walk the result. Collecting first keeps the index loop
    // away from a list that is shrinking.
    std::vector<OBJ_OBJECT*> found;
    if (list == nullptr) return found;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        OBJ_OBJECT* object = list->GetAt(i);
        if (object != nullptr && test(object)) found.push_back(object);
    }
    return found;
}

void ClearElements(OBJ_OBJECT* object) {
    while (object->GetCount() > 0) {
        object->First();
        object->DeleteCurrentElement();
    }
}

// A pixel position truncated toward zero; positions far outside any image are held at a bound.
int PixelIndex(double p) {
    // NaN and infinity give 0. The bound of 1e9 fits a 32-bit int, whereas converting a larger
    // double would be undefined. So 12.9 gives 12 and -0.7 gives 0.
    if (!std::isfinite(p)) return 0;
    return static_cast<int>(std::trunc(std::clamp(p, -1e9, 1e9)));
}

QString Coordinate(double v) {
    return QString::number(v, 'f', 3);
}

}  // namespace

// --- own objects ---

bool TNavigator3D::IsOwnObject(const OBJ_OBJECT* object) const {
    // PET mode leaves reticle places empty, and a null argument would compare equal to one of
    // them.
    if (object == nullptr) return false;
    for (const auto& pair : reticles)
        for (const auto& own : pair)
            if (own.get() == object) return true;
    return false;
}

// Takes a plane from 1 to 3, and 0 for the horizontal or 1 for the vertical object. The navigator
// keeps ownership; the result is null out of range or when the place is empty, and it dangles
// after the next DeleteOwnObjects.
OBJ_OBJECT* TNavigator3D::GetReticle(int plane, int which) const {
    if (plane < 1 || plane > 3 || which < 0 || which > 1) return nullptr;
    return reticles[static_cast<size_t>(plane - 1)][static_cast<size_t>(which)].get();
}

// Clears the navigator's and the viewers' plain pointers to an object. To be called before that
// object is destroyed.
void TNavigator3D::ForgetObjectPointers(const OBJ_OBJECT* object) {
    if (selectedObject == object) selectedObject = nullptr;
    for (TViewer2D* view : viewers) {
        if (view == nullptr) continue;
        if (view->SelectedObject == object) {
            view->ResetSelectedObject();
            view->ResetSelectedElement();
        }
        if (view->CurrentObject == object) view->CurrentObject = nullptr;
    }
}

// Finds the image through linkedImage, not through the viewer, whose current image may have
// changed since the objects were linked.
void TNavigator3D::UnlinkViewObjects(int view) {
    DCM_STRUCT* image = linkedImage[view];
    linkedImage[view] = nullptr;
    if (image == nullptr || !image->Objects) return;
    for (auto& own : reticles[view]) Unlink(image->Objects.get(), own.get());
}

// Expects a non-null image and objects already unlinked from the previous one; otherwise two image
// lists would hold the same reticle.
void TNavigator3D::LinkViewObjects(int view, DCM_STRUCT* image) {
    OBJ_OBJECTS_LIST* list = ObjectsOf(image);
    for (auto& own : reticles[view]) {
        if (!own) continue;
        own->SetIma(image);
        list->Add(own.get());
    }
    linkedImage[view] = image;
}

void TNavigator3D::UnlinkOwnObjects() {
    for (int v = 0; v < 3; ++v) UnlinkViewObjects(v);
}

void TNavigator3D::DeleteOwnObjects() {
    // Three steps in a fixed order: the images drop their pointers, then the selections do, and
    // only then are the objects freed.
    UnlinkOwnObjects();
    for (auto& pair : reticles)
        for (auto& own : pair) {
            if (!own) continue;
            ForgetObjectPointers(own.get());
            own.reset();
        }
    for (auto& mark : removedMarks) ForgetObjectPointers(mark.get());
    removedMarks.clear();
}

std::unique_ptr<OBJ_OBJECT> TNavigator3D::NewOwnObject() const {
    auto object = std::make_unique<OBJ_OBJECT>();
    object->SetDefaultParameters();
    // The cross-hair is moved by the navigator only: the viewer's tools neither drag nor delete it.
    object->SetControl(0);
    return object;
}

// With loaded cleared, refreshes and slice bars pass over a view until its list has been displayed
// again.
void TNavigator3D::ResetNavigationState() {
    imageIndex = {};
    currentView = 1;
    dragging = {};
    pointMoved = {};
    loaded = {};
}

void TNavigator3D::InitObjects(int modality) {
    ResetNavigationState();
    DeleteOwnObjects();
    petMode = false;
    static const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {255, 255, 255}};
    // The index stays within the four rows because SetcolorOfLine rejects other values.
    const unsigned char* c = colours[lineColor];
    // The model serves only as a source of parameters: six separate objects copy it, a horizontal
    // and a vertical one per view, and it is freed at the end.
    std::unique_ptr<OBJ_OBJECT> model = NewOwnObject();
    model->SetName(kReticleName);
    model->SetLineColor(c[0], c[1], c[2]);
    model->SetLineType(4);
    model->SetLineWidth(1.0f);
    model->SetElementColor(255, 0, 0);
    model->SetElementSize(0);
    model->SetElementType(0);
    model->SetVisible(true);
    model->SetSensitivity(modality == kModalityPT ? 2.0f : 10.0f);
    for (int v = 0; v < 3; ++v) {
        for (int w = 0; w < 2; ++w) {
            std::unique_ptr<OBJ_OBJECT> object = NewOwnObject();
            object->SetParameters(model.get());
            reticles[v][w] = std::move(object);
        }
    }
}

void TNavigator3D::SetcolorOfLine(Linecolor colour) {
    if (colour < clRed || colour > clWindow) return;
    // Stored as well as applied, so that reticles made later by InitObjects get the same colour.
    lineColor = colour;
    static const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {255, 255, 255}};
    const unsigned char* c = colours[colour];
    for (int v : {kAxial, kSagittal, kCoronal})
        for (auto& own : reticles[v])
            if (own) own->SetLineColor(c[0], c[1], c[2]);
}

void TNavigator3D::SetReticlesVisible(bool visible) {
    reticlesVisible = visible;
    for (auto& pair : reticles)
        for (auto& own : pair)
            if (own) own->SetVisible(visible);
    for (TViewer2D* view : viewers) view->update();
    update();
}

// --- refresh ---

bool TNavigator3D::NearestIndex(int view, int& index) const {
    double best = 1e300;
    index = 0;
    const TImageList& list = *mainLists[view];
    for (size_t i = 0; i < list.size(); ++i) {
        double d = 0;
        if (list[i] == nullptr || !list[i]->ComputeDistFrom3DPointToImage(point, &d)) return false;
        if (std::fabs(d) < best) {
            best = std::fabs(d);
            index = static_cast<int>(i);
        }
    }
    return true;
}

// Returns true when it gave the viewer its images, and false when the right image was already
// shown alone, in which case RefreshView rebuilds the display itself.
bool TNavigator3D::ShowIndex(int view, int index) {
    TViewer2D* v = viewers[view];
    DCM_STRUCT* image = (*mainLists[view])[static_cast<size_t>(index)];
    if (imageFusion && fusionLists[view] != nullptr) {
        // Uses the main index without a check, relying on the rule that a fusion list is never
        // shorter than its main list.
        DCM_STRUCT* fused = (*fusionLists[view])[static_cast<size_t>(index)];
        v->SetListImages({image, fused});
        if (v->ImageEntries.size() == 2) {
            v->ImageEntries[0].alpha = transparency;
            v->ImageEntries[1].alpha = 1.0f - transparency;
        }
        return true;
    }
    // The image already shown alone keeps its display; its rebuild below is the refresh's.
    if (v->CurrentImage == image && v->ImageEntries.size() == 1) return false;
    v->SetImage(image);
    return true;
}

bool TNavigator3D::RefreshView(int v, bool pet) {
    // The view's own objects leave the image shown so far; any other object stays on it.
    UnlinkViewObjects(v);
    int index = 0;
    // On failure the reticle is already off the old image and is not linked again.
    if (!NearestIndex(v, index)) return false;
    imageIndex[v] = index;
    if (!pet) {
        // Moving the bar here must not signal a change, which could lead back into OnSliceBar and
        // a nested refresh.
        const QSignalBlocker block(bars[v]);
        bars[v]->setValue(index);
    }
    const bool built =
        pet ? (viewers[v]->SetImage((*mainLists[v])[static_cast<size_t>(index)]), true) : ShowIndex(v, index);
    // The comma expression above always yields true for PET, so the rebuild near the end is left
    // to the other mode.
    DCM_STRUCT* shown = (*mainLists[v])[static_cast<size_t>(index)];
    double xy[2] = {0, 0};
    // The navigator's images are slices with a plane (the lists refuse images without one).
    static_cast<void>(shown->ComputePixel2DCoordFrom3DCoord(point, xy));
    // Kept for OnSliceBar, which moves through the slices at this pixel position.
    pixelPosition[v] = {xy[0], xy[1]};
    const float x = static_cast<float>(xy[0]);
    const float y = static_cast<float>(xy[1]);
    const float C = static_cast<float>(shown->GetNbOfCols());
    const float R = static_cast<float>(shown->GetNbOfRows());
    if (OBJ_OBJECT* horizontal = reticles[v][0].get()) {
        ClearElements(horizontal);
        if (pet) {
            horizontal->Add(new OBJ_ELEMENT(x, y));
        } else {
            // Two ends and the crossing. In an image of 512 columns and 256 rows with the point at
            // (100, 200), this line gets (0, 200), (511, 200) and (100, 200), and the vertical one
            // (100, 0), (100, 255) and (100, 200).
            horizontal->Add(new OBJ_ELEMENT(0, y));
            horizontal->Add(new OBJ_ELEMENT(C - 1, y));
            horizontal->Add(new OBJ_ELEMENT(x, y));
        }
    }
    if (OBJ_OBJECT* vertical = reticles[v][1].get(); vertical != nullptr && !pet) {
        ClearElements(vertical);
        vertical->Add(new OBJ_ELEMENT(x, 0));
        vertical->Add(new OBJ_ELEMENT(x, R - 1));
        vertical->Add(new OBJ_ELEMENT(x, y));
    }
    // Linked only after the elements are replaced and before the rebuild, so the rebuild finds the
    // reticle in its new place.
    LinkViewObjects(v, shown);
    if (!built) shown->Build_Display();
    viewers[v]->update();
    return true;
}

void TNavigator3D::RunRefresh(bool pet) {
    for (int v : {kAxial, kSagittal, kCoronal}) {
        if (!loaded[v] || mainLists[v] == nullptr || mainLists[v]->empty()) continue;
        // The first view that fails ends the whole refresh: later views stay as they were and the
        // paint handler is not called.
        if (!RefreshView(v, pet)) return;
    }
    if (QOR_OnPaint) QOR_OnPaint(this);
}

void TNavigator3D::RefreshImages() {
    // In PET mode the horizontal places hold the markers: the PET refresh keeps them markers.
    RunRefresh(petMode);
}

void TNavigator3D::Refresh() {
    RefreshImages();
    // Reached even when RunRefresh stopped early without calling the handler.
    if (QOR_OnPaint) QOR_OnPaint(this);
}

void TNavigator3D::ShowCoordinates() {
    boxes[0]->setText(Coordinate(point.x));
    boxes[1]->setText(Coordinate(point.y));
    boxes[2]->setText(Coordinate(point.z));
}

// --- point marks ---

void TNavigator3D::SetViewerObject(OBJ_OBJECT* object, TViewer2D* first, TViewer2D* second,
                                   TViewer2D* third) {
    // Only objects of element type 1 are planted as marks. The object is just a source of colour
    // and name; each view gets a new mark of its own at the projection of the current point.
    if (object == nullptr || object->GetElementType() != 1) return;
    for (TViewer2D* view : {first, second, third}) {
        if (view == nullptr || view->CurrentImage == nullptr || !view->CurrentImage->Objects) continue;
        DCM_STRUCT* image = view->CurrentImage;
        double xy[2] = {0, 0};
        // The navigator's images are slices with a plane (the lists refuse images without one).
        static_cast<void>(image->ComputePixel2DCoordFrom3DCoord(point, xy));
        auto mark = std::make_unique<OBJ_OBJECT>();
        mark->SetDefaultParameters();
        mark->Add(new OBJ_ELEMENT(static_cast<float>(xy[0]), static_cast<float>(xy[1])));
        mark->SetElementSize(4);
        mark->SetElementType(1);
        mark->SetElementColor(object->elementColor[0], object->elementColor[1], object->elementColor[2]);
        mark->SetName(object->GetName());
        mark->SetIma(image);
        mark->SetVisible(true);
        // The image's list takes the mark over from here.
        image->Objects->Add(mark.release());
        view->update();
    }
}

void TNavigator3D::SetViewerObject(OBJ_OBJECT* object) {
    SetViewerObject(object, viewers[kCoronal], viewers[kSagittal], viewers[kAxial]);
}

// Clears the images of every object except the reticles, which must stay linked for the next
// refresh to find and move them.
void TNavigator3D::SupressObjects(TImageList* images) {
    if (images == nullptr) return;
    for (DCM_STRUCT* image : *images) {
        if (image == nullptr || !image->Objects) continue;
        for (OBJ_OBJECT* object :
             Matching(image->Objects.get(), [this](OBJ_OBJECT* o) { return !IsOwnObject(o); }))
            Unlink(image->Objects.get(), object);
    }
}

void TNavigator3D::SupressObject(TImageList* images, const std::string& name) {
    if (images == nullptr) return;
    for (DCM_STRUCT* image : *images) {
        if (image == nullptr || !image->Objects) continue;
        for (OBJ_OBJECT* object : Matching(image->Objects.get(), [&](OBJ_OBJECT* o) {
                 // The own-object test protects a reticle that carries the requested name.
                 return o->GetName() == name && !IsOwnObject(o);
             }))
            Unlink(image->Objects.get(), object);
    }
}

// --- views' mouse handlers ---

int TNavigator3D::ViewOf(const TViewer2D* sender) const {
    for (int v : {kAxial, kSagittal, kCoronal})
        if (viewers[v] == sender) return v;
    return -1;
}

// The code kept in currentView: 1 axial, 2 coronal, 3 sagittal. It is not an index into the view
// arrays.
int TNavigator3D::ViewCode(int view) {
    return view == kAxial ? 1 : view == kCoronal ? 2 : 3;
}

void TNavigator3D::Viewers_OnMouseDown(TViewer2D* sender, TMouseButton button, TShiftState, int x, int y) {
    mainPanel->setFocus(Qt::MouseFocusReason);
    const int v = ViewOf(sender);
    if (v < 0) return;
    // Any button makes the view current; only the left one can start a drag.
    currentView = ViewCode(v);
    dragging[v] = false;
    if (button != TMouseButton::mbLeft) return;
    try {
        float fx = 0, fy = 0;
        sender->GetImageFromMouseCoordinates(static_cast<float>(x), static_cast<float>(y), fx, fy);
        DCM_STRUCT* image = sender->CurrentImage;
        if (image != nullptr && image->Objects && image->Objects->IsObject(fx, fy)) {
            dragging[v] = true;
            // Read after the hit test, which leaves its hit as the list's last selected object.
            // When nothing is hit, the earlier selection stays.
            selectedObject = image->Objects->GetLastSelectedObject();
        }
    } catch (...) {
        // A failed hit test leaves the view idle.
    }
}

// Any object hit at the press, reticle or mark, drags the navigation point. A mark of element type
// 1 is also taken off the images, to be planted again by Viewers_OnMouseUp.
void TNavigator3D::Viewers_OnMouseMove(TViewer2D* sender, TShiftState shift, int x, int y) {
    const int v = ViewOf(sender);
    if (v < 0 || !dragging[v]) return;
    DCM_STRUCT* image = sender->CurrentImage;
    if (image == nullptr) return;
    float fx = 0, fy = 0;
    sender->GetImageFromMouseCoordinates(static_cast<float>(x), static_cast<float>(y), fx, fy);
    // Outside the image the point stays where it was. With 512 columns, 511.9 still counts as
    // column 511 and 512 is refused.
    if (fx < 0 || fy < 0 || fx >= static_cast<float>(image->GetNbOfCols()) ||
        fy >= static_cast<float>(image->GetNbOfRows()))
        return;
    point = image->Get3DPoint(static_cast<unsigned int>(fx), static_cast<unsigned int>(fy), point);
    ShowCoordinates();
    if (selectedObject != nullptr && selectedObject->GetElementType() == 1 && !IsOwnObject(selectedObject)) {
        const std::string name = selectedObject->GetName();
        if (name != kRoiName) {
            // The marks of that name leave the shown images; they are re-planted at the release.
            for (TViewer2D* view : viewers) {
                DCM_STRUCT* shown = view->CurrentImage;
                if (shown == nullptr || !shown->Objects) continue;
                for (OBJ_OBJECT* object : Matching(shown->Objects.get(), [&](OBJ_OBJECT* o) {
                         return o->GetName() == name && !IsOwnObject(o);
                     })) {
                    Unlink(shown->Objects.get(), object);
                    // Held here rather than freed, because selectedObject may point to one of
                    // these marks and the release still reads its name, colour and type.
                    removedMarks.emplace_back(object);
                }
                view->update();
            }
        }
        pointMoved[v] = true;
    }
    // The refresh may bring other slices into the views; the next move then takes marks of the
    // same name off those too.
    RunRefresh(petMode);
    if (QOR_OnMouseMove) QOR_OnMouseMove(this, shift, x, y);
}

void TNavigator3D::Viewers_OnMouseUp(TViewer2D* sender, TMouseButton button, TShiftState shift, int x,
                                     int y) {
    const int v = ViewOf(sender);
    if (v < 0) return;
    dragging[v] = false;
    // A plain click or a drag of the reticle ends here, without planting marks or calling the
    // release handler.
    if (!pointMoved[v]) return;
    if (sender->CurrentImage != nullptr && sender->CurrentImage->Objects && selectedObject != nullptr) {
        currentObjectName = selectedObject->GetName();
        TViewer2D* a = viewers[kAxial];
        TViewer2D* s = viewers[kSagittal];
        TViewer2D* c = viewers[kCoronal];
        if (v == kAxial)
            SetViewerObject(selectedObject, a, c, s);
        else if (v == kSagittal)
            SetViewerObject(selectedObject, s, c, a);
        else
            SetViewerObject(selectedObject, c, s, a);
        pointMoved[v] = false;
    }
    // The marks taken out by the drag were re-planted as new ones.
    for (auto& mark : removedMarks) ForgetObjectPointers(mark.get());
    removedMarks.clear();
    if (QOR_OnMouseUp) QOR_OnMouseUp(this, button, shift, x, y);
}

// --- slice bars ---

void TNavigator3D::OnSliceBar(int v, bool forced) {
    if (mainLists[kAxial] == nullptr || mainLists[kSagittal] == nullptr || mainLists[kCoronal] == nullptr)
        return;
    if (!loaded[v]) return;
    QScrollBar* bar = bars[v];
    // A bar without focus is ignored, so a value set by other code does not move the point unless
    // the call is forced.
    if (!forced && !bar->hasFocus()) return;
    const int index = bar->value();
    const TImageList& list = *mainLists[v];
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
    // Done before the viewer changes image, so that the reticle does not stay behind on the old
    // slice.
    UnlinkViewObjects(v);
    DCM_STRUCT* image = list[static_cast<size_t>(index)];
    if (!imageFusion) {
        viewers[v]->SetImage(image);
    } else {
        ShowIndex(v, index);
    }
    viewers[v]->update();
    // The point keeps its place in the view and moves through the slices.
    point = image->Get3DPoint(PixelIndex(pixelPosition[v][0]), PixelIndex(pixelPosition[v][1]), point);
    RunRefresh(petMode);
    ShowCoordinates();
    bar->setToolTip(QString::number(index));
    if (bar->isVisible()) QToolTip::showText(bar->mapToGlobal(QPoint(bar->width(), 0)), bar->toolTip(), bar);
}

void TNavigator3D::ScrollAxi_OnChange() {
    OnSliceBar(kAxial, false);
}

void TNavigator3D::ScrollSagi_OnChange() {
    OnSliceBar(kSagittal, false);
}

void TNavigator3D::ScrollCoro_OnChange() {
    OnSliceBar(kCoronal, false);
}

// Moves the axial view from code. The bar's signal is blocked and OnSliceBar is called once with
// force, so it works without focus or with a hidden bar. True means the index was in range, even
// if the view is not loaded and nothing moved.
bool TNavigator3D::SetAxialImageIndex(int index) {
    if (mainLists[kAxial] == nullptr || index < 0 || static_cast<size_t>(index) >= mainLists[kAxial]->size())
        return false;
    {
        const QSignalBlocker block(bars[kAxial]);
        bars[kAxial]->setValue(index);
    }
    if (bars[kAxial]->isVisible()) bars[kAxial]->setFocus(Qt::OtherFocusReason);
    OnSliceBar(kAxial, true);
    return true;
}
