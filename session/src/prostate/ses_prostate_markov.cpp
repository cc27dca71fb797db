// The prostate session's Markov path: the model placed on the slices of interest, the classes from
// the histogram modes of the smoothed volume of interest, the Markov field, and the labels turned
// back into one "Prostate" contour per slice.
#include <Pixelmill/ipg_morpho_processing.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_connexity_processing.h>
#include <Voxelmill/vpg_morpho_processing.h>

#include <algorithm>

namespace {

constexpr int32_t kBinaryValue = 0x1000001;
// Marks object voxels through the whole of MarkovPostProcessing; the connexity step is told to
// look for this value, so the mask must be filled with the same one.
constexpr int kObjectVoxel = 32761;
constexpr short kModalityMR = 2;

// The "Prostate" style of the segmented contours.
void ProstateStyle(OBJ_OBJECT* o) {
    // The defaults come first so that they cannot undo the settings below.
    o->SetDefaultParameters();
    o->SetName("Prostate");
    o->SetElementColor(255, 0, 0);
    o->SetLineColor(255, 0, 0);
    o->SetElementSize(1.0f);
    o->lineWidth = 8.0f;
}

}  // namespace

// The order matters: the model needs the volume, and PrepareMarkov needs the model's contours
// already on the images, because CreateVOIProstate takes its reference box and masks from them. An
// invalid slice range is not an error here: nothing is done and the result is true.
bool PROSTATE_SEGMENTATION_SESSION::InitializeMarkovSegmentation() {
    if (!CheckSlicesOfInterest()) return true;
    // The end of the range is exclusive, hence the + 1: slices 4 to 10 give 7 images.
    InterestImages = std::make_unique<PROSTATE_SERIES>(Plane1Images.begin() + FirstSlice,
                                                       Plane1Images.begin() + LastSlice + 1);
    InterestVolume = std::make_unique<VOL_STRUCT>(InterestImages.get(), kModalityMR, 1, false);
    ShapeModel = std::make_unique<VPG_DEFORMABLE_SURFACE>(ContourModelFile.c_str(), EigenvalueFile.c_str(),
                                                          EigenvectorFile.c_str(), InterestVolume.get(),
                                                          FirstSlice, LastSlice);
    // These must be set before CenterContour3D, which reads the centre from the model and ignores
    // its own x and y arguments.
    ShapeModel->CenterX = CentreX;
    ShapeModel->CenterY = CentreY;
    CenterContour3D(ShapeModel.get(), CentreX, CentreY);
    DisplayModel(ShapeModel.get(), &Plane1Images, static_cast<short>(FirstSlice),
                 static_cast<short>(LastSlice));
    const bool prepared = PrepareMarkov();
    InterestImages.reset();
    if (!prepared) return false;
    // CreateVOIProstate has moved and widened the contours while building the region, so they are
    // brought back to the chosen centre.
    CenterProstate(CentreX, CentreY);
    return true;
}

// Prepares the Markov run again on the current slices and volume without placing the model again.
// CreateVOIProstate uses up RoiImage, so a new one has to be set before each call.
bool PROSTATE_SEGMENTATION_SESSION::AdapteInitialization() {
    if (!InterestImages || !InterestVolume) return false;
    return PrepareMarkov();
}

bool PROSTATE_SEGMENTATION_SESSION::PrepareMarkov() {
    // The objects reading the previous volumes and modes go first.
    Markov.reset();
    Histogram.reset();
    std::unique_ptr<VOL_STRUCT> smoothed, masked;
    // This call also refills InitialLabels, which the Markov object receives below. On failure the
    // earlier volumes stay in place, but Markov is already gone, so DoMarkovSegmentation will
    // refuse to run.
    if (!CreateVOIProstate(InterestImages.get(), InterestVolume.get(), smoothed, masked)) return false;
    SmoothedVoi = std::move(smoothed);
    MarkovInput = std::move(masked);
    // The histogram reads the smoothed volume, not the masked one, so the -1 written outside the
    // region does not appear as a grey level.
    Histogram = std::make_unique<VPG_HISTOGRAM_PROCESSING>(SmoothedVoi.get());
    if (SmoothHistogram && !Histogram->ApplySlidingWindow(HistogramWindow)) return false;
    // The cell count (15 .. 24) giving the most modes; the first of equal counts wins.
    std::unique_ptr<float[]> best;
    int bestCount = 0;
    for (unsigned k = 0; k < 10; ++k) {
        int count = 0;
        std::unique_ptr<float[]> modes = Histogram->NbOfModes(15 + k, &count);
        if (modes && count > bestCount) {
            bestCount = count;
            best = std::move(modes);
        }
    }
    ClassCount = bestCount;
    // Each mode takes three floats, so 4 modes give 12 values. When no mode was found, best is
    // null and the count 0, which makes this an empty range.
    MarkovModes.assign(best.get(), best.get() + 3 * static_cast<size_t>(bestCount));
    MarkovLabels = std::make_unique<VOL_STRUCT>(MarkovInput.get());
    // The object is handed raw pointers into members of the session, so those volumes and vectors
    // must not be replaced or resized while it is alive.
    Markov = std::make_unique<VPG_MARKOV_SEGMENTATION>(MarkovInput.get(), MarkovLabels.get(),
                                                       InitialLabels.data(), MarkovModes.data(), ClassCount);
    return true;
}

// Runs the Markov model prepared by PrepareMarkov, then marks as -1 in the labels the voxels that
// are -1 in the input.
bool PROSTATE_SEGMENTATION_SESSION::DoMarkovSegmentation() {
    if (!Markov || !MarkovInput || !MarkovLabels || !MarkovInput->data || !MarkovLabels->data) return false;
    Markov->SetTools(1001);
    // Modes the model cannot run on (a deviation of 0) leave the labels unset: no segmentation.
    if (!Markov->Apply()) return false;
    VOL_DATA& in = *MarkovInput->data;
    VOL_DATA& out = *MarkovLabels->data;
    // CreateVOIProstate wrote -1 outside the widened contour. Carrying it over to the labels keeps
    // those voxels from counting as label 1 in MarkovPostProcessing.
    for (size_t k = 0; k < in.GetZSize(); ++k)
        for (size_t j = 0; j < in.GetYSize(); ++j)
            for (size_t i = 0; i < in.GetXSize(); ++i)
                if (in.GetValue(i, j, k) == -1) out.SetValue(i, j, k, -1);
    return true;
}

// Turns label 1 into a cleaned object mask, passing through a connexity step, an erosion, a
// dilation and a closing of each slice. The result holds only kObjectVoxel and 0; null means that
// a 3D step failed.
std::unique_ptr<VOL_STRUCT> PROSTATE_SEGMENTATION_SESSION::MarkovPostProcessing(VOL_STRUCT* labels) {
    if (labels == nullptr || !labels->data) return nullptr;
    MarkovMask = std::make_unique<VOL_STRUCT>(labels);
    VOL_DATA& mask = *MarkovMask->data;
    for (size_t k = 0; k < mask.GetZSize(); ++k)
        for (size_t j = 0; j < mask.GetYSize(); ++j)
            for (size_t i = 0; i < mask.GetXSize(); ++i)
                mask.SetValue(i, j, k, labels->data->GetValue(i, j, k) == 1 ? kObjectVoxel : 0);
    // The steps read one volume and write another: the connexity step goes from copy to
    // MarkovMask, the erosion from MarkovMask back to copy, and the dilation from copy to result.
    // copy is free for reuse once the connexity step has finished.
    auto copy = std::make_unique<VOL_STRUCT>(MarkovMask.get());
    {
        VPG_CONNEXITY_PROCESSING largest(copy.get(), kObjectVoxel);
        largest.SetVolOut(MarkovMask.get());
        largest.SetTools(18);
        if (!largest.Apply()) return nullptr;
    }
    auto result = std::make_unique<VOL_STRUCT>(MarkovMask.get());
    {
        // The default border clears the band of the element's radius: the first and last three
        // slices of interest come out empty, are found heterogeneous and keep the model's contour.
        VPG_MORPHO_PROCESSING erosion(MarkovMask.get());
        erosion.SetVolOut(copy.get());
        if (!erosion.SetStructuringSphericElement(7)) return nullptr;
        erosion.SetTools(14);
        if (!erosion.Apply()) return nullptr;
        // Dilating the eroded volume with the same element brings what survived back to about its
        // former size, while details too small for the element stay removed.
        VPG_MORPHO_PROCESSING dilation(copy.get());
        dilation.SetVolOut(result.get());
        if (!dilation.SetStructuringSphericElement(7)) return nullptr;
        dilation.SetTools(15);
        if (!dilation.Apply()) return nullptr;
    }
    // Each slice closed in 2D.
    VOL_DATA& r = *result->data;
    const unsigned columns = static_cast<unsigned>(r.GetXSize());
    const unsigned rows = static_cast<unsigned>(r.GetYSize());
    for (size_t k = 0; k < r.GetZSize(); ++k) {
        // The 2D closing works on binary images, so the voxel mark is translated to kBinaryValue
        // on the way in and back to kObjectVoxel on the way out.
        DCM_STRUCT slice(columns, rows, nullptr);
        DCM_STRUCT closed(columns, rows, nullptr);
        slice.GetHeaderAddress()->photometricInterpretation = 1;
        closed.GetHeaderAddress()->photometricInterpretation = 1;
        for (unsigned y = 0; y < rows; ++y)
            for (unsigned x = 0; x < columns; ++x)
                slice.Data->SetValue(x, y,
                                     r.GetValue(size_t{x}, size_t{y}, k) == kObjectVoxel ? kBinaryValue : 0);
        IPG_MORPHO_PROCESSING close(&slice);
        close.SetImaOut(&closed);
        close.SetDefinedFilter(207);
        close.SetTools(1103);
        // A slice whose closing fails keeps the shape the dilation gave it.
        if (!close.Apply()) continue;
        for (unsigned y = 0; y < rows; ++y)
            for (unsigned x = 0; x < columns; ++x)
                r.SetValue(size_t{x}, size_t{y}, k,
                           closed.Data->GetValue(x, y) == kBinaryValue ? kObjectVoxel : 0);
    }
    MarkovMask.reset();
    return result;
}

// Counts the zero pixels in a window reaching 9 pixels each way from the image centre, 19 x 19 =
// 361 pixels. On a binary mask 25 zeros are enough to call the slice heterogeneous, so the object
// has to cover nearly all of the middle of the image.
bool PROSTATE_SEGMENTATION_SESSION::IsImageHeterogeneous(DCM_STRUCT* image) {
    if (image == nullptr || !image->Data) return false;
    const int cx = static_cast<int>(image->Data->GetNbOfCols()) / 2;
    const int cy = static_cast<int>(image->Data->GetNbOfRows()) / 2;
    int zeros = 0;
    for (int y = cy - 9; y <= cy + 9; ++y)
        for (int x = cx - 9; x <= cx + 9; ++x)
            if (x >= 0 && y >= 0 && x < static_cast<int>(image->Data->GetNbOfCols()) &&
                y < static_cast<int>(image->Data->GetNbOfRows()) &&
                image->Data->GetValue(static_cast<unsigned>(x), static_cast<unsigned>(y)) == 0)
                ++zeros;
    // 0.3 x 9 x 9, truncated.
    return zeros > 24;
}

// Works in three passes: save each slice's model contour, rebuild the slices from the labels or
// the saved contour, then fill the empty slices outwards from the central one. It needs the labels
// as well as the SliceMasks and box sizes left by CreateVOIProstate.
void PROSTATE_SEGMENTATION_SESSION::MarkovMorphoProcessing() {
    if (!CheckSlicesOfInterest() || !MarkovLabels) return;
    std::unique_ptr<VOL_STRUCT> r = MarkovPostProcessing(MarkovLabels.get());
    if (!r) return;
    const int count = LastSlice - FirstSlice + 1;
    // The model contour of each slice, kept for the slices whose result is unusable.
    std::vector<std::unique_ptr<OBJ_OBJECT>> kept(static_cast<size_t>(count));
    for (int s = FirstSlice; s <= LastSlice; ++s) {
        DCM_STRUCT* image = Plane1Images[static_cast<size_t>(s)];
        if (!image->Objects || image->Objects->GetCount() == 0) continue;
        OBJ_OBJECT* model = image->Objects->GetObject("Prostate_Auto");
        if (model == nullptr) model = image->Objects->GetAt(0);
        // A copy is needed because the next pass replaces the list that owns the original.
        kept[static_cast<size_t>(s - FirstSlice)] = std::make_unique<OBJ_OBJECT>(model);
    }
    const int x0 = VoiCorner.x, y0 = VoiCorner.y;
    for (int s = FirstSlice; s <= LastSlice; ++s) {
        DCM_STRUCT* image = Plane1Images[static_cast<size_t>(s)];
        // Masks and label planes count from the first slice of interest: with FirstSlice 4, slice
        // 6 uses index 2.
        const size_t index = static_cast<size_t>(s - FirstSlice);
        DCM_STRUCT* mask = index < SliceMasks.size() ? SliceMasks[index].get() : nullptr;
        // All objects of the slice go; the new contour comes from the labels or the model.
        image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        image->Objects->SetIma(image);
        if (mask == nullptr || !mask->Data) continue;
        const unsigned columns = mask->Data->GetNbOfCols(), rows = mask->Data->GetNbOfRows();
        for (unsigned y = 0; y < rows; ++y)
            for (unsigned x = 0; x < columns; ++x) {
                // Moves from image to box coordinates: with the corner at x = 120, image column
                // 150 is voxel 30. Pixels outside the box become 0.
                const int vx = static_cast<int>(x) - x0, vy = static_cast<int>(y) - y0;
                const bool inBox = vx >= 0 && vy >= 0 && vx < VoiSizeX && vy < VoiSizeY;
                const bool object = inBox && r->data->GetValue(vx, vy, static_cast<int>(index)) != 0;
                mask->Data->SetValue(x, y, object ? kBinaryValue : 0);
            }
        mask->Build_Display();
        if (!IsImageHeterogeneous(mask)) {
            OBJ_OBJECT style;
            ProstateStyle(&style);
            // Separate regions in the mask give several objects; only the largest is wanted, give
            // or take the tolerance of KeepTheGreatestObject.
            if (image->Objects->GetFromBinaryImage(mask, &style, static_cast<short>(ContourStep)) > 1)
                KeepTheGreatestObject(image);
            image->Build_Display();
        } else if (kept[index]) {
            // Ownership passes from kept to the image's list.
            OBJ_OBJECT* o = kept[index].release();
            ProstateStyle(o);
            o->SetIma(image);
            image->Objects->Add(o);
        }
    }
    // Slices left empty take their neighbour's contour towards the central slice, one millimetre
    // smaller below it and larger above it.
    for (int s = CentralSlice; s >= FirstSlice; --s) {
        DCM_STRUCT* image = Plane1Images[static_cast<size_t>(s)];
        // Walking away from the centre lets a filled slice feed the next: if 9 and 8 are empty
        // below slice 10, slice 9 gets the contour 1 mm smaller and slice 8 gets it 2 mm smaller.
        // The second test covers a central slice that is also the last and has no neighbour above.
        if (image->Objects->GetCount() > 0 || s + 1 > LastSlice) continue;
        CopyNearestObject(image, Plane1Images[static_cast<size_t>(s + 1)]);
        if (image->Objects->GetCount() == 0) continue;
        // The copy still belongs to the neighbouring image until this is set.
        image->Objects->GetAt(0)->SetIma(image);
        ModifyObject(image, image->Objects->GetAt(0)->name, true);
    }
    // The same walk upwards, growing by a further millimetre per empty slice. It starts one above
    // the centre, so s - 1 stays within the slices of interest.
    for (int s = CentralSlice + 1; s <= LastSlice; ++s) {
        DCM_STRUCT* image = Plane1Images[static_cast<size_t>(s)];
        if (image->Objects->GetCount() > 0) continue;
        CopyNearestObject(image, Plane1Images[static_cast<size_t>(s - 1)]);
        if (image->Objects->GetCount() == 0) continue;
        image->Objects->GetAt(0)->SetIma(image);
        ModifyObject(image, image->Objects->GetAt(0)->name, false);
    }
}

// Lets the snake adjust the "Prostate_Auto" contour of each slice of interest. Both the snake and
// the slice list are used up, so a second call returns false until they are set again.
bool PROSTATE_SEGMENTATION_SESSION::DeformContour2D() {
    if (!Snake || !InterestImages) return false;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("contour update in progress...");
    bar.SetNbOfSteps(static_cast<int>(InterestImages->size()));
    for (DCM_STRUCT* image : *InterestImages) {
        // A contour the snake cannot move (fewer than three points) stays as it was found.
        if (Snake->SetImage(image, false, "Prostate_Auto"))
            static_cast<void>(Snake->DeformContour(false, false));
        bar.Step("  ");
    }
    Snake.reset();
    InterestImages.reset();
    return true;
}

// Markov and the histogram go first because they were given pointers to the volumes and modes
// released after them. InterestVolume, InitialLabels and the contours on the images are left
// alone.
void PROSTATE_SEGMENTATION_SESSION::CleanUpProstateSegmentationData() {
    Markov.reset();
    Histogram.reset();
    MarkovLabels.reset();
    MarkovInput.reset();
    SmoothedVoi.reset();
    MarkovModes.clear();
    ShapeModel.reset();
    SliceMasks.clear();
}
