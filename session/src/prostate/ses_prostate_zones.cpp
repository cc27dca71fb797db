// The prostate session's zones: the a-priori model images used as a classification feature, and
// the zone masks traced into named contours on the T2 images.
#include <Pixelmill/ipg_connexity_processing.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <string>

namespace {

// Cleans the zone masks with erosion, dilation and component selection, traces them as contours on
// the T2 images, and turns existing T2 contours into smoothed two-level images. Masks and T2
// images are paired by index, so the lists must keep the same slice order. The clean-up rewrites
// the masks in place and therefore belongs before the tracing. Within it, each step reads one of
// two images and writes the other, so the order of the steps also decides where the result ends
// up.
constexpr short kZoneLut = 10;
// Passed to KeepComponents to select the zone's own pixels; passing 0 selects the background
// instead.
constexpr int32_t kZoneValue = 0x1000001;

// Labels the components of `value` in `in`, then writes into `out` the largest one (keep 0) or the
// `keep` largest ones.
void KeepComponents(DCM_STRUCT* in, int32_t value, DCM_STRUCT* out, int keep) {
    IPG_CONNEXITY_PROCESSING components(in, value);
    // Labelling has to succeed first on this same object, since tools 801 and 802 choose among the
    // components it found.
    components.SetTools(800);
    if (!components.Apply()) return;
    components.SetImaOut(out);
    if (keep == 0) {
        components.SetTools(801);
    } else {
        // A keep of 1 also takes this path, with a count of one, and does not use tool 801.
        components.SetNrOfComponentsToKeep(keep);
        components.SetTools(802);
    }
    // A refusal leaves `out` as it was, as a failed labelling does.
    static_cast<void>(components.Apply());
}

// Erosion (1101) or dilation (1100) of `in` into `out` with a catalogue kernel.
void Morphology(DCM_STRUCT* in, DCM_STRUCT* out, int kernel, int tool) {
    IPG_MORPHO_PROCESSING op(in);
    op.SetImaOut(out);
    op.SetDefinedFilter(kernel);
    op.SetTools(tool);
    static_cast<void>(op.Apply());  // a refusal leaves `out` as it was, as KeepComponents does
}

}  // namespace

// The peripheral zone may lie in two separate parts, so its two largest components are kept, where
// ZTMorphoProcessing keeps one.
void PROSTATE_SEGMENTATION_SESSION::ZPMorphoProcessing() {
    if (PeripheralZoneImages.empty() || !Dcm_HasPixels(PeripheralZoneImages.front())) return;
    // A single work image, sized on the first mask, serves every slice and saves an allocation per
    // slice.
    DCM_STRUCT work(*PeripheralZoneImages.front(), false, -1, -1);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Applying Morphology...");
    bar.SetNbOfSteps(static_cast<int>(PeripheralZoneImages.size()));
    for (DCM_STRUCT* zone : PeripheralZoneImages) {
        // Zone images of another size than the first cannot share the work image.
        if (Dcm_SameSize(zone, &work)) {
            zone->Data->SetMax();
            KeepComponents(zone, 0, &work, 0);  // holes filled
            // The four steps alternate zone to work and work to zone, so the last one lands in the
            // zone image and needs no copy back. Adding or removing one step would leave the
            // result in the work image.
            Morphology(&work, zone, 204, 1101);
            KeepComponents(zone, kZoneValue, &work, 2);
            Morphology(&work, zone, 207, 1100);
            zone->Build_Display();
        }
        // Skipped slices are counted too, so that the bar reaches its announced number of steps.
        bar.Step("");
    }
}

void PROSTATE_SEGMENTATION_SESSION::ZTMorphoProcessing() {
    if (TransitionZoneImages.empty() || !Dcm_HasPixels(TransitionZoneImages.front())) return;
    DCM_STRUCT work(*TransitionZoneImages.front(), false, -1, -1);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Applying Morphology...");
    bar.SetNbOfSteps(static_cast<int>(TransitionZoneImages.size()));
    for (DCM_STRUCT* zone : TransitionZoneImages) {
        if (Dcm_SameSize(zone, &work)) {
            // Eroding before the selection cuts thin bridges, so that parts hanging on by a few
            // pixels count as separate components and are dropped. The later dilation regrows what
            // is kept.
            Morphology(zone, &work, 204, 1101);
            KeepComponents(&work, kZoneValue, zone, 1);
            Morphology(zone, &work, 207, 1100);
            KeepComponents(&work, 0, zone, 0);  // holes filled
            Morphology(zone, &work, 201, 1101);
            // Five steps end in the work image, hence this copy. The size check above guarantees
            // that both buffers hold the same number of pixels.
            std::copy_n(work.Data->GetIDataAddress(), work.Data->GetSize(), zone->Data->GetIDataAddress());
            zone->Data->SetMinMax();
            zone->Build_Display();
        }
        bar.Step("");
    }
}

// Type 0 gives a green model and type 1 a blue one, each with its name; any other type keeps the
// default colour and name.
void PROSTATE_SEGMENTATION_SESSION::BuildContour(const PROSTATE_SERIES* zoneImages, int type, int step) {
    if (zoneImages == nullptr) return;
    OBJ_OBJECT model;
    model.SetDefaultParameters();
    model.SetElementSize(1.0f);
    model.lineWidth = 8.0f;
    model.lineType = 1;
    if (type == 0) {
        model.SetElementColor(0, 255, 0);
        model.SetLineColor(0, 255, 0);
        model.SetName("Transition Zone");
    } else if (type == 1) {
        model.SetElementColor(0, 0, 255);
        model.SetLineColor(0, 0, 255);
        model.SetName("Peripheral Zone");
    }
    // A zone list shorter or longer than the T2 series pairs only the images both hold.
    const size_t count = std::min(zoneImages->size(), T2Images.size());
    for (size_t i = 0; i < count; ++i) {
        DCM_STRUCT* image = T2Images[i];
        DCM_STRUCT* zone = (*zoneImages)[i];
        // A slice without a usable mask or object list is passed over, and the following slices
        // keep their pairing.
        if (image == nullptr || !image->Objects || !Dcm_HasPixels(zone)) continue;
        image->Objects->GetFromBinaryImage(zone, &model, static_cast<short>(step));
    }
}

void PROSTATE_SEGMENTATION_SESSION::BuildZP() {
    // The names follow the type argument: the peripheral list is drawn as "Transition Zone".
    if (!T2Images.empty() && !PeripheralZoneImages.empty())
        BuildContour(&PeripheralZoneImages, 0, static_cast<int>(ZoneContourStep));
}

// Type 1 is the counterpart of BuildZP's type 0: the transition list is drawn in blue under the
// name "Peripheral Zone".
void PROSTATE_SEGMENTATION_SESSION::BuildZT() {
    if (!T2Images.empty() && !TransitionZoneImages.empty())
        BuildContour(&TransitionZoneImages, 1, static_cast<int>(ZoneContourStep));
}

// Produces one image per T2 slice, even for slices without contours or pixels, so that
// AprioriImages can be read with the T2 index.
void PROSTATE_SEGMENTATION_SESSION::ComputeAprioriModelImages() {
    if (T2Images.empty()) {
        Show_Message("Please load a T2 series first!");
        return;
    }
    FreeImageSeries(&AprioriImages);
    // LoadChainettes sets these same two fields and Regulate_Chainettes weights by them, so
    // running this method in between changes the slice range used there.
    ContourSliceCount = 0;
    FirstContourSlice = -1;
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (ShowProgress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Building a priori source...");
        bar->SetNbOfSteps(static_cast<int>(T2Images.size()));
    }
    if (Dcm_HasPixels(T2Images.front())) {
        ImageRows = static_cast<int>(T2Images.front()->Data->GetNbOfRows());
        ImageColumns = static_cast<int>(T2Images.front()->Data->GetNbOfCols());
    }
    int smoothed = 0;
    for (size_t z = 0; z < T2Images.size(); ++z) {
        if (bar) bar->Step("Slice " + std::to_string(z));
        DCM_STRUCT* image = T2Images[z];
        auto copy = std::make_unique<DCM_STRUCT>(*image, false);
        if (Dcm_HasPixels(image) && Dcm_HasPixels(copy.get())) {
            image->Data->SetMinMax();
            const int32_t low = image->Data->GetMin(), high = image->Data->GetMax();
            int32_t* p = copy->Data->GetIDataAddress();
            // The slice becomes two-level within its own range: with values from 12 to 900, pixels
            // outside the contour become 12 and those inside 900. A slice without contours stays
            // flat at its minimum.
            std::fill_n(p, copy->Data->GetSize(), low);
            if (Dcm_HasObjects(image)) {
                // Only the first contoured slice is recorded: contours on slices 3 to 6 give 3,
                // and a count of 4 if each filter pass succeeds.
                if (FirstContourSlice == -1) FirstContourSlice = static_cast<int>(z);
                std::unique_ptr<DCM_STRUCT> mask = image->Objects->GetBinaryImage();
                if (Dcm_HasPixels(mask.get()) && mask->Data->GetSize() == copy->Data->GetSize()) {
                    const int32_t* m = mask->Data->GetIDataAddress();
                    for (size_t k = 0; k < copy->Data->GetSize(); ++k)
                        if (m[k] != 0) p[k] = high;
                }
                // The mask is no longer needed, and releasing it now keeps it from overlapping
                // with the filter's output image in memory.
                mask.reset();
                DCM_STRUCT out(*copy, false, -1, -1);
                IPG_FILTER_PROCESSING op(copy.get());
                op.SetImaOut(&out);
                op.SetDefinedFilter(50);
                op.SetTools(500);
                // If the filter refuses, the slice keeps its unsmoothed two-level image and is
                // left out of the count.
                if (Dcm_HasPixels(&out) && op.Apply()) {
                    std::copy_n(out.Data->GetIDataAddress(), copy->Data->GetSize(), p);
                    ++smoothed;
                }
            }
            copy->Data->SetMinMax();
        }
        Ses_Append(AprioriImages, std::move(copy));
    }
    ContourSliceCount = smoothed;
    for (DCM_STRUCT* image : AprioriImages) {
        if (!Dcm_HasPixels(image)) continue;
        image->Data->SetMinMax();
        // All slices are displayed with the session's common bounds rather than their own, so grey
        // levels compare from slice to slice. The bounds are not computed here;
        // Regulate_Chainettes updates them.
        image->ReBuild_Display(kZoneLut, DisplayMin, DisplayMax);
    }
}
