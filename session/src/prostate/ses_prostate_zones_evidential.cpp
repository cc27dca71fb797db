// The prostate session's evidential classification of the voxels inside the T2 contours: samples
// from the feature series, the classifier run, and the masses per focal set as belief-map series.
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr short kResultLut = 10;
// Written to every voxel of a decided zone. The rest of a zone image is 0, so its range has two
// values at most.
constexpr int32_t kZoneValue = 0x1000001;

}  // namespace

// The series hold raw pointers, so the images are freed one by one before the vector is dropped.
// CredalMatrix is only cleared, not deleted, because it points at a matrix that belongs to
// Evidential.
void PROSTATE_SEGMENTATION_SESSION::FreeResultImages() {
    if (ResultImages)
        for (PROSTATE_SERIES& series : *ResultImages) FreeImageSeries(&series);
    ResultImages.reset();
    CredalMatrix = nullptr;
}

// Does not set FeatureCount: it must already equal the number of flags switched on, or the run is
// refused. The push order fixes the meaning of the prototype components. With only T2 and the T1
// map on, component 0 of each prototype is compared with T2 and component 1 with the T1 map.
void PROSTATE_SEGMENTATION_SESSION::PerformEvidentialSegmentation() {
    std::vector<PROSTATE_SERIES*> features;
    if (UseT2Feature) features.push_back(&T2Images);
    if (UseDiffusionFeature) features.push_back(&DiffusionImages);
    if (UseT1MapFeature) features.push_back(&T1MapImages);
    if (UseChainetteFeature) features.push_back(&ChainetteImages);
    RunEvidentialSegmentation(features);
}

// Uses whichever series are loaded and sets FeatureCount to match, unlike the flag-driven variant.
// Each prototype then needs at least that many components, in the order T2, diffusion, T1 map, a
// priori.
void PROSTATE_SEGMENTATION_SESSION::PerformProstateMultipareametricEvidentialSegmentation() {
    std::vector<PROSTATE_SERIES*> features;
    for (PROSTATE_SERIES* series : {&T2Images, &DiffusionImages, &T1MapImages, &AprioriImages})
        if (!series->empty()) features.push_back(series);
    FeatureCount = static_cast<int>(features.size());
    RunEvidentialSegmentation(features);
}

// Works in stages: check the input, number the contoured voxels in FeatureIndex while handing each
// to the classifier as a sample, run the classifier, then write the masses back through the same
// numbering. ResultImages is set only once the classifier's output has been checked, so a failed
// run leaves it empty and Pignistic_Decision then does nothing.
void PROSTATE_SEGMENTATION_SESSION::RunEvidentialSegmentation(const std::vector<PROSTATE_SERIES*>& features) {
    // The old classifier may hold a raw pointer to FeatureIndex from SetVolIn, so it is destroyed
    // before the index is replaced further down.
    Evidential.reset();
    FreeResultImages();
    Centroid0.clear();
    Centroid1.clear();
    Centroid2.clear();
    FeatureImages = features;

    // Everything the classifier will read is checked first: a run on a wrong count, short
    // prototypes or series that do not cover the T2 slices would read past their ends.
    const DCM_STRUCT* first = T2Images.empty() ? nullptr : T2Images.front();
    bool valid = Dcm_HasPixels(first) && (EvidentialClassCount == 2 || EvidentialClassCount == 3) &&
                 FeatureCount > 0 && static_cast<int>(features.size()) == FeatureCount;
    // The clamp keeps a negative count from wrapping to a huge size_t.
    const size_t needed = static_cast<size_t>(std::max(FeatureCount, 0));
    valid = valid && Prototype0.size() >= needed && Prototype1.size() >= needed &&
            (EvidentialClassCount != 3 || Prototype2.size() >= needed);
    for (const PROSTATE_SERIES* series : features) {
        // The next line assigns valid afresh and would wipe out an earlier failure. Leaving here
        // also keeps the loop from reading through first when it is null.
        if (!valid) break;
        // A longer series is accepted, and its slices beyond the T2 count are not read.
        valid = series->size() >= T2Images.size();
        // Each slice is compared with its T2 partner and also with the first T2 slice, because one
        // columns x rows grid addresses the whole volume below.
        for (size_t z = 0; valid && z < T2Images.size(); ++z) {
            const DCM_STRUCT* image = (*series)[z];
            valid = Dcm_HasPixels(image) && Dcm_HasPixels(T2Images[z]) &&
                    image->Data->GetNbOfCols() == T2Images[z]->Data->GetNbOfCols() &&
                    image->Data->GetNbOfRows() == T2Images[z]->Data->GetNbOfRows() &&
                    T2Images[z]->Data->GetNbOfCols() == first->Data->GetNbOfCols() &&
                    T2Images[z]->Data->GetNbOfRows() == first->Data->GetNbOfRows();
        }
    }
    if (!valid) {
        Show_Message("Error while initializing data!");
        return;
    }

    const int classes = EvidentialClassCount;
    const int columns = static_cast<int>(first->Data->GetNbOfCols());
    const int rows = static_cast<int>(first->Data->GetNbOfRows());
    const int slices = static_cast<int>(T2Images.size());
    Evidential = std::make_unique<VPG_EVIDENTIAL_SEGMENTATION>(classes, FeatureCount);
    // Copies the first FeatureCount integers of a prototype into a double vector, ignoring any
    // surplus. The check above guarantees that there are enough of them. The output vectors are
    // session members, so the pointer handed over is still valid after this method returns.
    auto centroid = [&](const std::vector<int>& prototype, std::vector<double>& out, int k) {
        out.assign(prototype.begin(), prototype.begin() + FeatureCount);
        Evidential->InitialiseCentroid(k, out.data(), FeatureCount);
    };
    centroid(Prototype0, Centroid0, 0);
    centroid(Prototype1, Centroid1, 1);
    if (classes == 3) centroid(Prototype2, Centroid2, 2);

    // Maps each voxel to its sample number. Numbers start at 0, so -1 can mark a voxel that has no
    // sample.
    FeatureIndex = std::make_unique<VOL_INDEX>(columns, rows, slices);
    if (!FeatureIndex->Init(-1)) {  // no memory for the index: nothing to segment
        FeatureIndex.reset();
        Evidential.reset();
        return;
    }
    SpacingX = first->GetColPixelSize();
    SpacingY = first->GetRowPixelSize();
    // The MR block's thickness, read as it stands: the series is MR whatever its modality text.
    const DCM_HEADER* header = first->GetHeaderAddress();
    SpacingZ = header != nullptr ? header->mr.sliceThickness : 0.0;

    // Incremented before use, so the first contoured voxel becomes sample 0 and counter + 1 is the
    // sample total at the end. With no contoured voxel it stays at -1, a total of 0.
    int32_t counter = -1;
    {
        // The enclosing block destroys this bar before the classifier runs and before the second
        // bar is opened.
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Constructing classification data ...");
        bar.SetNbOfSteps(slices);
        int32_t* index = FeatureIndex->GetIDataAddress();
        std::vector<double> values(static_cast<size_t>(FeatureCount));
        // Every sample starts undecided, with equal membership in each class: 0.5 for two classes,
        // about 0.333 for three.
        const std::vector<double> memberships(static_cast<size_t>(classes), 1.0 / classes);
        // One sample serves every voxel: the classifier keeps its own copy of each.
        MTH_CLUSTERING_SAMPLE sample(values.data(), FeatureCount, memberships.data(), classes);
        for (int z = 0; z < slices; ++z) {
            DCM_STRUCT* image = T2Images[static_cast<size_t>(z)];
            // A slice without contours gives no mask, adds no sample and keeps -1 throughout the
            // index.
            std::unique_ptr<DCM_STRUCT> mask =
                Dcm_HasObjects(image) ? image->Objects->GetBinaryImage() : nullptr;
            // The mask and the feature planes are read at the same flat offset p, so a mask of
            // another size is passed over.
            if (Dcm_HasPixels(mask.get()) && mask->Data->GetNbOfCols() == static_cast<unsigned>(columns) &&
                mask->Data->GetNbOfRows() == static_cast<unsigned>(rows)) {
                const int32_t* m = mask->Data->GetIDataAddress();
                std::vector<const int32_t*> planes;
                for (const PROSTATE_SERIES* series : features)
                    planes.push_back((*series)[static_cast<size_t>(z)]->Data->GetIDataAddress());
                for (size_t p = 0; p < static_cast<size_t>(columns) * rows; ++p) {
                    if (m[p] == 0) continue;
                    // Slice, row and column are flattened in the order used when the maps are
                    // written. In a 256 x 256 grid, x = 3, y = 2 gives p = 515, and on slice 1 the
                    // entry is 65536 + 515 = 66051.
                    index[static_cast<size_t>(z) * columns * rows + p] = ++counter;
                    for (size_t d = 0; d < planes.size(); ++d) values[d] = planes[d][p];
                    // Has to follow the refill of values, so that the shared sample carries this
                    // voxel's features when it is added.
                    sample.ChangeParameters(values.data(), FeatureCount);
                    // Leaves Evidential and FeatureIndex partly filled, but ResultImages is still
                    // empty, so no later decision reads them.
                    if (!Evidential->AddSample(sample)) return;  // it has said why
                }
            }
            bar.Step("");
        }
    }

    Evidential->SetParams(ClusteringAlpha, ClusteringBeta, ClusteringDelta);
    Evidential->SetTolerance(ClusteringTolerance);
    Evidential->SetIterationsCount(40);
    bool done;
    if (!UseClustering) {
        // The classifier borrows the index; the session still owns it and must keep it while the
        // classifier can use it.
        Evidential->SetVolIn(FeatureIndex.get());
        // Any FusionMethod other than 1 selects the conjunctive rule.
        Evidential->SetFusionMethod(FusionMethod == 1 ? FUSION_DEMPSTER : FUSION_CONJUNCTIVE);
        // Overwrites the thickness taken from the header. The next run reads it again, so the
        // override does not outlast the option.
        if (UnitSliceSpacing) SpacingZ = 1.0;
        done = Evidential->ApplyEvidentialSegmentation(SpacingX, SpacingY, SpacingZ, WeakeningCoefficient);
    } else {
        // The clustering answers exactly 1.0 when it ran, and a large sentinel when it could not.
        const double r = ClusteringVariant == 0 ? Evidential->ApplyEvidentialFuzzyCMeanClustering()
                                                : Evidential->ApplyEvidentialClusteringMahalanobis();
        done = r == 1.0;
    }
    const MTH_MATRIX* credal = Evidential->GetCredalPartition();
    // One focal set per subset of the classes, the empty set included: 4 for two classes, 8 for
    // three.
    FocalSetCount = 1 << classes;
    // The matrix must have one column per focal set and one row per sample. The loops below index
    // it with k and the stored sample numbers and rely on this check for their bounds.
    if (!done || credal == nullptr || credal->GetNbCols() != FocalSetCount ||
        credal->GetNbRows() != counter + 1) {
        Show_Message("Error during evidential segmentation!");
        return;
    }

    // Laid out as focal set first, slice second: element k is the series of maps for focal set k,
    // and its position z matches T2Images[z].
    ResultImages = std::make_unique<std::vector<PROSTATE_SERIES>>(static_cast<size_t>(FocalSetCount));
    CredalMatrix = credal;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Getting classification result...");
    bar.SetNbOfSteps(2 * slices);
    const int32_t* index = FeatureIndex->GetIDataAddress();
    // Each slice's maps take their range and display while they are still in the cache: one
    // step for the maps and one for their displays, the same 2 x slices steps as two passes.
    for (int z = 0; z < slices; ++z) {
        DCM_STRUCT* image = T2Images[static_cast<size_t>(z)];
        const bool contoured = Dcm_HasObjects(image);
        for (int k = 0; k < FocalSetCount; ++k) {
            // Starting from the T2 slice gives the map the same grid; the grey levels it brings
            // along are cleared on the next line.
            auto map = std::make_unique<DCM_STRUCT>(*image, false);
            std::fill_n(map->Data->GetIDataAddress(), map->Data->GetSize(), 0);
            // Voxels without a sample keep the 0 just written; the range is taken afresh below.
            if (contoured)
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < columns; ++x) {
                        const int32_t i = index[(static_cast<size_t>(z) * rows + y) * columns + x];
                        if (i == -1) continue;
                        // Pixels are integers, so masses are stored in thousandths: a mass of 0.25
                        // becomes 250.
                        map->Data->SetValue(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                            credal->Get(i, k) * 1000.0);
                    }
            Ses_Append((*ResultImages)[static_cast<size_t>(k)], std::move(map));
        }
        bar.Step("");
        // Runs once every focal set has its map for this slice, since it picks the map just
        // appended at position z.
        for (PROSTATE_SERIES& series : *ResultImages) {
            DCM_STRUCT* map = series[static_cast<size_t>(z)];
            map->Data->SetMinMax();
            map->Build_Display(kResultLut, -1, -1, -1, -1);
        }
        bar.Step("");
    }
}

// Turns the masses of a completed run into two zone series. Each voxel's sample number is looked
// up in FeatureIndex and the classifier names the class with the highest pignistic probability for
// that sample. Class 1 goes to the peripheral series and any other answer to the transition
// series.
void PROSTATE_SEGMENTATION_SESSION::Pignistic_Decision() {
    if (!Evidential || !ResultImages || ResultImages->empty() || !FeatureIndex) return;
    if (!Evidential->initPignisticPartition()) {
        Std_MessageDialog("Pignistic decision error!", mtError, "Error");
        return;
    }
    // Freed only after the partition was built, so a failure above leaves the previous zones in
    // place.
    FreeImageSeries(&TransitionZoneImages);
    FreeImageSeries(&PeripheralZoneImages);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Pignistice decision results...");
    bar.SetNbOfSteps(static_cast<int>(T2Images.size()));
    const int ix = FeatureIndex->GetXSize(), iy = FeatureIndex->GetYSize(), iz = FeatureIndex->GetZSize();
    const int samples = Evidential->GetSamplesCount();
    for (size_t z = 0; z < T2Images.size(); ++z) {
        DCM_STRUCT* image = T2Images[z];
        auto transition = std::make_unique<DCM_STRUCT>(*image, false);
        auto peripheral = std::make_unique<DCM_STRUCT>(*image, false);
        if (Dcm_HasPixels(transition.get()) && Dcm_HasPixels(peripheral.get())) {
            int32_t* t = transition->Data->GetIDataAddress();
            int32_t* p = peripheral->Data->GetIDataAddress();
            std::fill_n(t, transition->Data->GetSize(), 0);
            std::fill_n(p, peripheral->Data->GetSize(), 0);
            const int columns = static_cast<int>(transition->Data->GetNbOfCols());
            const int rows = static_cast<int>(transition->Data->GetNbOfRows());
            // Slices or pixels the index volume does not cover carry no sample.
            if (Dcm_HasObjects(transition.get()) && static_cast<int>(z) < iz)
                for (int y = 0; y < std::min(rows, iy); ++y)
                    for (int x = 0; x < std::min(columns, ix); ++x) {
                        const int32_t i = FeatureIndex->GetValue(x, y, static_cast<int>(z));
                        // Skips voxels outside the contours, stored as -1, and any number beyond
                        // the classifier's samples.
                        if (i < 0 || i >= samples) continue;
                        // The row stride is the image's full width, even when the loop stops
                        // earlier at the index volume's width.
                        const size_t at = static_cast<size_t>(y) * columns + x;
                        (Evidential->MaxPignisticDecision(i) == 1 ? p : t)[at] = kZoneValue;
                    }
            transition->Data->SetMinMax();
            peripheral->Data->SetMinMax();
            transition->Build_Display();
            peripheral->Build_Display();
        }
        // Appended even when the copies have no pixels, so both zone series keep one entry per T2
        // slice.
        Ses_Append(TransitionZoneImages, std::move(transition));
        Ses_Append(PeripheralZoneImages, std::move(peripheral));
        bar.Step("");
    }
}

// CredalMatrix is cleared before the classifier that owns its matrix, and the classifier goes
// before the index it may point to. FeatureImages holds only addresses of session series, so
// clearing it frees no image: the T2, diffusion and T1 map series stay loaded.
void PROSTATE_SEGMENTATION_SESSION::CleanUpZonalSegmentationData() {
    FreeImageSeries(&PeripheralZoneImages);
    FreeImageSeries(&TransitionZoneImages);
    FreeResultImages();
    Evidential.reset();
    FeatureIndex.reset();
    FeatureImages.clear();
    FreeImageSeries(&ChainetteImages);
    FreeImageSeries(&ChainetteImages2);
}

bool PROSTATE_SEGMENTATION_SESSION::InitializeMultiparametricProstateSegmentation() {
    // The slices of interest index T2Images here, which may be shorter than the main series.
    if (!CheckSlicesOfInterest() || LastSlice >= static_cast<int>(T2Images.size())) return false;
    // Borrows the images from T2Images and must not be freed. LastSlice is inclusive, hence the +
    // 1: slices 4 to 9 give 6 images.
    PROSTATE_SERIES interest(T2Images.begin() + FirstSlice, T2Images.begin() + LastSlice + 1);
    for (DCM_STRUCT* image : interest) image->Build_Display();
    // The model reads the volume for as long as it lives.
    ShapeModel.reset();
    InterestVolume = std::make_unique<VOL_STRUCT>(&interest, 2, 1, false);
    ShapeModel = std::make_unique<VPG_DEFORMABLE_SURFACE>(ContourModelFile.c_str(), EigenvalueFile.c_str(),
                                                          EigenvectorFile.c_str(), InterestVolume.get(),
                                                          FirstSlice, LastSlice);
    ShapeModel->CenterX = CentreX;
    ShapeModel->CenterY = CentreY;
    CenterContour3D(ShapeModel.get(), CentreX, CentreY);
    DisplayModel(ShapeModel.get(), &T2Images, static_cast<short>(FirstSlice), static_cast<short>(LastSlice));
    // Only the masked volume is kept, as MarkovInput; the smoothed one is dropped on return. If
    // the call below fails, the new InterestVolume and ShapeModel stay in place while MarkovInput
    // keeps its earlier content.
    std::unique_ptr<VOL_STRUCT> smoothed, masked;
    // Without a volume of interest (no box set) there is nothing to classify: not a success.
    if (!CreateVOIProstate(&interest, InterestVolume.get(), smoothed, masked)) return false;
    MarkovInput = std::move(masked);
    return true;
}
