// The prostate session's feature preparation for the zonal classification: the grey-level mean
// inside the T2 contours and the variance normalisation of the feature series.
#include <Maths/mth_statistics.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <algorithm>

namespace {

constexpr int kModalityMR = 2;

}  // namespace

// Pools the grey levels under the T2 contours of all slices into one list, which is empty when
// nothing is contoured. Each image is read at the mask's coordinates, so the series must lie on
// the T2 grid.
std::vector<double> PROSTATE_SEGMENTATION_SESSION::ValuesInSelection(const PROSTATE_SERIES* images) {
    std::vector<double> values;
    if (images == nullptr) return values;
    // The list pairs with T2Images by index: the shorter of the two sets the images read.
    const size_t count = std::min(images->size(), T2Images.size());
    for (size_t i = 0; i < count; ++i) {
        DCM_STRUCT* contoured = T2Images[i];
        const DCM_STRUCT* image = (*images)[i];
        if (!Dcm_HasObjects(contoured) || !Dcm_HasPixels(image)) continue;
        std::unique_ptr<DCM_STRUCT> mask = contoured->Objects->GetBinaryImage();
        if (!Dcm_HasPixels(mask.get())) continue;
        const unsigned cols = mask->Data->GetNbOfCols(), rows = mask->Data->GetNbOfRows();
        for (unsigned y = 0; y < rows; ++y)
            for (unsigned x = 0; x < cols; ++x)
                if (mask->Data->GetValue(x, y) != 0) values.push_back(image->Data->GetValue(x, y));
    }
    return values;
}

double PROSTATE_SEGMENTATION_SESSION::FindMoyInSelection(const PROSTATE_SERIES* images) {
    return Mth_Mean(ValuesInSelection(images));
}

// Returns the standard deviation, not the variance; NormalizeDataVariance passes it on as such.
double PROSTATE_SEGMENTATION_SESSION::FindVarInSelection(const PROSTATE_SERIES* images) {
    return Mth_StdDeviation(ValuesInSelection(images));
}

// Normalises each loaded series with its own mean and deviation, measured inside the T2 contours
// but applied to the whole volume. The contours must therefore be drawn first.
void PROSTATE_SEGMENTATION_SESSION::NormalizeDataVariance() {
    std::vector<PROSTATE_SERIES*> gathered;
    for (PROSTATE_SERIES* series : {&T2Images, &DiffusionImages, &T1MapImages, &ChainetteImages})
        if (!series->empty()) gathered.push_back(series);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Normalization in progress...");
    bar.SetNbOfSteps(static_cast<int>(gathered.size()));
    for (PROSTATE_SERIES* series : gathered) {
        // Stepped before the work, so a series skipped below still counts.
        bar.Step("");
        // A working volume: the images keep their pixels until the copy-back loop.
        VOL_STRUCT volume(series, kModalityMR, 1, false);
        VOL_DATA* data = volume.data.get();
        if (data == nullptr || data->GetNbOfVoxels() == 0) continue;
        const double mean = FindMoyInSelection(series);
        const double deviation = FindVarInSelection(series);
        // A series of zero deviation inside the contours cannot be normalised: it stays as it is.
        if (!data->LinearVarianceNormalize(mean, deviation)) continue;
        const size_t slices = std::min<size_t>(data->GetZSize(), series->size());
        for (size_t k = 0; k < slices; ++k) {
            DCM_STRUCT* image = (*series)[k];
            if (!Dcm_HasPixels(image)) continue;
            const unsigned cols = std::min<unsigned>(image->Data->GetNbOfCols(), data->GetXSize());
            const unsigned rows = std::min<unsigned>(image->Data->GetNbOfRows(), data->GetYSize());
            // Rows are addressed with the image's full width, even if the volume is narrower. With
            // 300 image columns, row 2, column 5 is at 605.
            int32_t* p = image->Data->GetIDataAddress();
            for (unsigned j = 0; j < rows; ++j)
                for (unsigned i = 0; i < cols; ++i)
                    p[static_cast<size_t>(j) * image->Data->GetNbOfCols() + i] =
                        data->GetValue(i, j, static_cast<unsigned>(k));
            // The stored range still describes the old pixels until this call.
            image->Data->SetMinMax();
        }
    }
}

// Belongs before the classification, which reads the pixels that this step rewrites in place.
void PROSTATE_SEGMENTATION_SESSION::InitializeEvidentialSegmentation() {
    if (NormalizeVariance) NormalizeDataVariance();
}
