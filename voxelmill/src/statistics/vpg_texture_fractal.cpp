// The fractal and Hölder features of VPG_TEXTURE: the blanket dimension (code 2), Hölder exponents
// by capacity measure on the raw levels (code 3, VPG_STATISTIC1's method) and per slice (code 4,
// Pixelmill's IPG_HOLDER).
#include <Pixelmill/ipg_holder.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_statistic1.h>
#include <Voxelmill/vpg_texture.h>

#include <new>

#include "transforms/vpg_texture_internal.h"

namespace {

// Three local fractal measures, each stored in Feature as one float per non-zero voxel of Voi, x
// fastest. The methods share that member, so a run replaces the previous result; they empty it
// once VolIn is known to hold voxels, and a later failure leaves it empty. The blanket method
// measures voxel by voxel on a mirrored copy, while the Hölder methods hand a whole volume or
// slice to another class and keep only the masked values.
const char* const kNoInput = "Pas d'image en entrée!";

}  // namespace

// The window plus one more voxel must fit on each side in plane, and in depth too unless hz is 0;
// otherwise the answer is 0. With h = 3 and X = 10, only columns 4 and 5 qualify. Row comes before
// column here, but BlanketDimension takes column first.
float VPG_TEXTURE::LocalBlanketMethod(VOL_STRUCT* volume, int row, int column, int slice, int h, int hz,
                                      int nbScales) const {
    if (!Vpg_HasVoxels(volume) || h < 1 || hz < 0 || nbScales < 2) return 0.0f;
    const VOL_DATA& d = *volume->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int64_t rz = hz > 0 ? hz + 1 : 0;
    if (column - h - 1 < 0 || row - h - 1 < 0 || slice - rz < 0 || column + h + 1 >= X || row + h + 1 >= Y ||
        slice + rz >= Z)
        return 0.0f;
    return vpg_internal::BlanketDimension<float>(d.GetIDataAddress(), X, Y, row, column, slice, h, hz,
                                                 nbScales);
}

bool VPG_TEXTURE::Compute_FractalDimensionFeatures() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return false;
    }
    Feature.reset();
    const VOL_DATA& d = *VolIn->data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul de la dimension fractale locale via Blanket Method");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(Z);
    const size_t n = VoiCount();
    int hz = 0;
    // These limits match LocalBlanketMethod, which answers 0 for h below 1 or fewer than 2 scales.
    // Window 2 is the smallest that gives h = 1.
    if (n == 0 || EMax < 2 || Window < 2 || !DepthHalfWidth(Window, &hz)) return false;
    const int h = Window / 2;
    // hz = 0 keeps the in-plane margin, so the blanket never reads outside the working volume.
    const int mx = h + 1, mz = hz > 0 ? hz + 1 : 0;
    // The margins are exactly what the border test in LocalBlanketMethod demands: x = 0 becomes
    // column h + 1, its lowest accepted value. Change one and the other must follow, or edge
    // voxels silently become 0.
    std::unique_ptr<VOL_STRUCT> work = ApplyMirrorEffect(VolIn, X, Y, Z, mx, mx, mz);
    if (!work) return false;
    Array feature(new float[n]);
    const int16_t* m = Voi->data->GetIDataAddress();
    size_t k = 0, i = 0;
    for (int z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x, ++i)
                if (m[i] != 0)
                    feature[k++] = LocalBlanketMethod(work.get(), y + mx, x + mx, z + mz, h, hz, EMax);
    }
    Feature = feature;
    return true;
}

bool VPG_TEXTURE::Compute_HolderByMeasureFeatures() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return false;
    }
    Feature.reset();
    const VOL_DATA& d = *VolIn->data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul des exposants de Hölder");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(Z);
    const size_t n = VoiCount();
    if (n == 0 || Window < 3 || Measure < 1 || Measure > 3) return false;
    const size_t count = d.GetNbOfVoxels();
    // VPG_STATISTIC1 owns the method: its mask selects 32761, ours every non-zero voxel, and with a
    // mask it takes hz = floor(r / (2 ratio)), as wanted here.
    std::unique_ptr<double[]> levels;
    std::unique_ptr<VOL_STRUCT> mask;
    try {
        levels.reset(new double[count]);
        mask = std::make_unique<VOL_STRUCT>(d.GetXSize(), d.GetYSize(), d.GetZSize());
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int16_t* v = d.GetIDataAddress();
    const int16_t* voi = Voi->data->GetIDataAddress();
    int16_t* marks = mask->data->GetIDataAddress();
    for (size_t i = 0; i < count; ++i) {
        levels[i] = v[i];
        marks[i] = voi[i] != 0 ? VPG_OBJECT : 0;
    }
    VPG_STATISTIC1 holder(VolIn);
    holder.SetFDSizeBox(Window);
    holder.SetHolderMesure(Measure);
    const std::unique_ptr<double[]> alpha = holder.ComputeOfAlphaLocal(levels.get(), X, Y, Z, mask.get());
    if (!alpha) return false;
    Array feature(new float[n]);
    size_t k = 0;
    // alpha is indexed over the whole volume; the non-zero test is the one VoiCount used, so
    // exactly n values are kept.
    for (size_t i = 0; i < count; ++i)
        if (voi[i] != 0) feature[k++] = static_cast<float>(alpha[i]);
    // The exponents come from a single call, so the Z announced steps can only be taken together,
    // after it.
    for (int z = 0; z < Z; ++z) bar.Step("  ");
    Feature = feature;
    return true;
}

// Each slice is measured as a separate image, so neighbours in z play no part in the exponents.
bool VPG_TEXTURE::Compute_HolderByMeasureFeatures_Bis() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return false;
    }
    Feature.reset();
    const VOL_DATA& d = *VolIn->data;
    const size_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul des exposants de Hölder");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    const size_t n = VoiCount();
    if (n == 0 || Measure < 1 || Measure > 3) return false;
    Array feature(new float[n]);
    const int16_t* m = Voi->data->GetIDataAddress();
    const size_t plane = X * Y;
    size_t k = 0;
    for (size_t z = 0; z < Z; ++z) {
        bar.Step("  ");
        const int16_t* slice = m + z * plane;
        // A slice without masked voxels adds nothing to feature, so k stays correct when it is
        // skipped, and the image extraction and the measure are saved.
        if (std::all_of(slice, slice + plane, [](int16_t t) { return t == 0; })) continue;
        std::unique_ptr<DCM_STRUCT> image = VolIn->GetImageAtPosition(static_cast<int>(z));
        if (!image) return false;
        IPG_HOLDER holder(image.get());
        holder.SetWindowSize(Window);
        holder.SetMeasType(Measure);
        holder.SetTools(1900);
        // One failing slice abandons the whole run: the partly filled array is dropped and Feature
        // stays empty.
        if (!holder.Apply()) return false;
        const std::unique_ptr<double[]> exponents = holder.GetHolder();
        if (!exponents) return false;
        for (size_t i = 0; i < plane; ++i)
            if (slice[i] != 0) feature[k++] = static_cast<float>(exponents[i]);
    }
    Feature = feature;
    return true;
}
