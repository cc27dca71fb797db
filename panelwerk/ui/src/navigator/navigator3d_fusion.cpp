// The three-plane navigator: fused sets, PET mode and the colour-table and window operations on
// whole lists.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/navigator3d.h>
#include <Volume/vol_struct.h>

#include <QScrollBar>

// Pairs each main image with the fusion image of the same index and shows both in the three views;
// it also runs the PET display and edits the colour tables and windows of whole lists. The file
// and volume entry points build their lists, install them and end in SetFusionImageLists, which
// displays the middle images and refreshes. RunRefresh skips a view whose loaded flag is unset,
// and the object set-up clears those flags, so the set-up has to come before any view is marked
// loaded.
bool TNavigator3D::SetFusionImageLists(TImageList* axial, TImageList* sagittal, TImageList* coronal,
                                       TImageList* fusionAxial, TImageList* fusionSagittal,
                                       TImageList* fusionCoronal) {
    if (!imageFusion) return false;
    TImageList* mains[3] = {axial, sagittal, coronal};
    TImageList* fused[3] = {fusionAxial, fusionSagittal, fusionCoronal};
    // Every main image is shown with the fusion image of the same index: a shorter fusion list
    // cannot be paired.
    for (int v = 0; v < 3; ++v)
        if (mains[v] != nullptr && fused[v] != nullptr && fused[v]->size() < mains[v]->size()) return false;
    for (int v = 0; v < 3; ++v) {
        InstallMain(v, mains[v], false);
        InstallFusion(v, fused[v], false);
    }
    // An incomplete set is still installed and reported as success, but nothing is displayed and
    // no view is marked loaded.
    for (int v = 0; v < 3; ++v)
        if (mains[v] == nullptr || fused[v] == nullptr) return true;
    petMode = false;
    // Axial goes first because its pass calls InitObjects, which clears every loaded flag; run
    // later, it would undo the views already marked.
    for (int v : {kAxial, kCoronal, kSagittal}) {
        if (mains[v]->empty() || fused[v]->empty()) return false;
        if (v == kAxial) InitObjects(axial->front() != nullptr ? axial->front()->GetModalityNumber() : 0);
        DisplayFusionImages(mains[v], fused[v], viewers[v]);
        loaded[v] = true;
        // Range and value change without emitting signals. With 41 images the range is 0 to 40 and
        // the bar starts at 20.
        const QSignalBlocker block(bars[v]);
        bars[v]->setRange(0, static_cast<int>(mains[v]->size()) - 1);
        bars[v]->setValue(static_cast<int>(mains[v]->size() / 2));
    }
    RefreshImages();
    return true;
}

void TNavigator3D::DisplayFusionImages(TImageList* list, TImageList* fusionList, TViewer2D* view) {
    if (list == nullptr || fusionList == nullptr || list->empty() || fusionList->empty() || view == nullptr)
        return;
    DCM_STRUCT* image = (*list)[list->size() / 2];
    // Each list gives its own middle: 40 main and 60 fusion images give indexes 20 and 30.
    // ShowIndex pairs by equal index at the next refresh.
    DCM_STRUCT* fused = (*fusionList)[fusionList->size() / 2];
    view->SetImage(image);
    view->SetListImages({image, fused});
    // The weights are written only when the view really holds both entries, and they add up to 1:
    // a transparency of 0.3 gives 0.3 and 0.7.
    if (view->ImageEntries.size() == 2) {
        view->ImageEntries[0].alpha = transparency;
        view->ImageEntries[1].alpha = 1.0f - transparency;
    }
    view->update();
}

bool TNavigator3D::SetImagesListFusion(const std::vector<std::string>* files,
                                       const std::vector<std::string>* fusionFiles) {
    if (files == nullptr || files->empty()) return false;
    std::array<TImageList*, 3> lists{};
    const bool built = BuildListsFromFiles(files, false, lists);
    // Installed before the result is tested, so whatever a failed build produced is held by the
    // navigator too.
    for (int v = 0; v < 3; ++v) InstallMain(v, lists[v], true);
    if (!built) return false;
    return SetImagesListFusion(fusionFiles);
}

bool TNavigator3D::SetImagesListFusion(const std::vector<std::string>* fusionFiles) {
    if (fusionFiles == nullptr || fusionFiles->empty()) return false;
    std::array<TImageList*, 3> lists{};
    bool usable = BuildListsFromFiles(fusionFiles, true, lists) && imageFusion;
    // The length rule of SetFusionImageLists is tested here as well, because that method would
    // refuse only after the new fusion lists had replaced the old ones.
    for (int v = 0; v < 3; ++v)
        if (mainLists[v] != nullptr && lists[v] != nullptr && lists[v]->size() < mainLists[v]->size())
            usable = false;
    if (!usable) {
        // Refused before anything is installed: the lists just built go.
        for (TImageList* list : lists) DeleteImages(list);
        return false;
    }
    for (int v = 0; v < 3; ++v) InstallFusion(v, lists[v], true);
    return SetFusionImageLists(mainLists[kAxial], mainLists[kSagittal], mainLists[kCoronal], lists[kAxial],
                               lists[kSagittal], lists[kCoronal]);
}

bool TNavigator3D::SetVolumeFusion(VOL_STRUCT*& volume, VOL_STRUCT*& fusionVolume) {
    if (volume == nullptr || fusionVolume == nullptr) return false;
    // The previous lists leave the navigator before the volumes are processed, so a failure below
    // does not bring them back.
    for (int v = 0; v < 3; ++v) {
        InstallMain(v, nullptr, false);
        InstallFusion(v, nullptr, false);
    }
    InitViewers(false);
    TImageList* main[3] = {nullptr, nullptr, nullptr};
    TImageList* fused[3] = {nullptr, nullptr, nullptr};
    // VolumeProcess takes coronal before sagittal, unlike SetFusionImageLists; swapping them would
    // put slices in the wrong view.
    bool built = VolumeProcess(volume, main[kAxial], main[kCoronal], main[kSagittal]);
    if (built) built = VolumeProcess(fusionVolume, fused[kAxial], fused[kCoronal], fused[kSagittal]);
    for (int v = 0; v < 3; ++v) {
        InstallMain(v, main[v], true);
        InstallFusion(v, fused[v], true);
    }
    if (!built) return false;
    return SetFusionImageLists(main[kAxial], main[kSagittal], main[kCoronal], fused[kAxial], fused[kSagittal],
                               fused[kCoronal]);
}

bool TNavigator3D::SetPETImagesLists(TImageList* axial, TImageList* sagittal, TImageList* coronal) {
    if (imageFusion) return false;
    // Comes before the lists are shown, since it clears the loaded flags that the loop below sets.
    InitPETObjects();
    InstallMain(kAxial, axial, false);
    InstallMain(kSagittal, sagittal, false);
    InstallMain(kCoronal, coronal, false);
    if (axial == nullptr || sagittal == nullptr || coronal == nullptr) return true;
    for (int v : {kAxial, kSagittal, kCoronal}) {
        if (mainLists[v]->empty()) return false;
        DisplayPETImages(mainLists[v], viewers[v]);
        loaded[v] = true;
    }
    RefreshPETImages();
    return true;
}

// Gives each view a single marker in place 0 and leaves place 1 empty, so code that walks the
// reticles has to accept null.
void TNavigator3D::InitPETObjects() {
    ResetNavigationState();
    DeleteOwnObjects();
    petMode = true;
    std::unique_ptr<OBJ_OBJECT> axial = NewOwnObject();
    axial->SetName("default");
    axial->SetElementColor(255, 0, 0);
    axial->SetElementSize(2);
    axial->SetElementType(0);
    axial->SetVisible(true);
    for (int v : {kSagittal, kCoronal}) {
        reticles[v][0] = NewOwnObject();
        reticles[v][0]->SetParameters(axial.get());
    }
    // Moved last: the other two markers copy their parameters from this object.
    reticles[kAxial][0] = std::move(axial);
}

void TNavigator3D::DisplayPETImages(TImageList* list, TViewer2D* view) {
    DisplayImages(list, view);
}

void TNavigator3D::RefreshPETImages() {
    RunRefresh(true);
}

void TNavigator3D::RefreshPET() {
    RefreshPETImages();
    if (QOR_OnPaint) QOR_OnPaint(this);
}

// Target 1 is the main lists and 2 the fusion lists; any other value changes nothing. The bounds
// are narrowed to a byte, so they belong in 0 to 255: 300 would arrive as 44.
void TNavigator3D::SetLut(int lutType, int begin, int end, int target) {
    if (target != 1 && target != 2) return;
    const std::array<TImageList*, 3>& lists = target == 1 ? mainLists : fusionLists;
    for (TImageList* list : lists) {
        if (list == nullptr) continue;
        for (DCM_STRUCT* image : *list) {
            if (image == nullptr || !image->Disp) continue;
            image->Disp->GetLut()->ChangeLut(static_cast<short>(lutType), static_cast<unsigned char>(begin),
                                             static_cast<unsigned char>(end));
            image->Build_Display();
        }
    }
}

// Planes count from 1 to 3 and become list places 0 to 2. Images without a display or pixel data
// are skipped, because the display is rebuilt from that data.
void TNavigator3D::SetDynamique(int plane, int begin, int end, int target) {
    if (target != 1 && target != 2) return;
    if (plane < 1 || plane > 3) return;
    TImageList* list = (target == 1 ? mainLists : fusionLists)[static_cast<size_t>(plane - 1)];
    if (list == nullptr) return;
    for (DCM_STRUCT* image : *list) {
        if (image == nullptr || !image->Disp || !image->Data) continue;
        image->Disp->GetDyn()->ChangeDyn(begin, end);
        image->Disp->Build(image->Data->GetIDataAddress());
    }
}
