// VPG_TEXTURE: the frame of the class, the mirrored margins, the frequency-domain filter, the
// first-order statistics (code 6) and the wavelet-frame features (code 5).
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_texture.h>

#include <cmath>
#include <new>

#include "filters/vpg_filter_internal.h"
#include "transforms/vpg_texture_internal.h"

namespace {

// Texture measures taken around the non-zero voxels of the mask Voi in the volume VolIn. Apply
// picks the feature method from Tools, so volume, mask and parameters must be set first. Once
// VolIn is known to hold voxels, the two feature methods here empty their result members, make
// their remaining checks, fill local arrays and publish them only at the end; a later failure
// therefore leaves the members empty. Each result packs one float per non-zero mask voxel, x
// fastest, then y, then z, so a reader needs the same mask to place a value.
const char* const kNoInput = "Pas d'image en entrée!";
constexpr int64_t kMaxSize = 32767;

}  // namespace

VPG_TEXTURE::VPG_TEXTURE(VOL_STRUCT* volIn) {
    SetVolIn(volIn);
    SetDefaultParameters();
}

VPG_TEXTURE::VPG_TEXTURE(VOL_STRUCT* volIn, VOL_STRUCT* voi) {
    SetVolIn(volIn);
    SetVoi(voi);
    SetDefaultParameters();
}

void VPG_TEXTURE::SetDefaultParameters() {
    SetTools(0);
    for (Array* a :
         {&Feature, &Mean,    &Variance, &Contraste, &Energy, &Correlation, &InvDiff, &SumAvg, &SumVar,
          &EntSrc,  &Entropy, &VarDiff,  &EntDiff,   &LLL,    &LLH,         &LHL,     &HLL,    &LHH,
          &HHL,     &HLH,     &HHH,      &Moyenne,   &Std,    &Kurtosis,    &Skewness})
        a->reset();
    Scales = nullptr;
    Window = 7;
    Dx = 1;
    Dy = 0;
    Dz = 0;
    NbNdg = 64;
    Normalize = true;
    Nbscales = 1;
    Gaussian = 1;
    Mexican = 0;
    EMax = 30;
    Measure = 2;
    Wavelet = 6;
    Scale = 0;
}

// Code 1 has no case and returns false like an unknown code, so false means either that or a
// method that refused its input.
bool VPG_TEXTURE::Apply() {
    switch (Tools) {
        case 0: return ComputeHaralickFeatures();
        case 2: return Compute_FractalDimensionFeatures();
        case 3: return Compute_HolderByMeasureFeatures();
        case 4: return Compute_HolderByMeasureFeatures_Bis();
        case 5: return Compute_DWFFeatures();
        case 6: return Compute_FirstOrderStatsFeatures();
        default: return false;
    }
}

// Any non-zero mask value counts, negative ones included. The feature methods allocate this many
// floats and fill them under the same non-zero test, so the tests must stay identical or the
// writes overrun the arrays. Callers treat 0 as a refusal.
size_t VPG_TEXTURE::VoiCount() const {
    if (!Vpg_SameSizes(VolIn, Voi)) return 0;
    const int16_t* m = Voi->data->GetIDataAddress();
    size_t n = 0;
    for (size_t i = 0, count = Voi->data->GetNbOfVoxels(); i < count; ++i) n += m[i] != 0;
    return n;
}

// Turns the window into a number of slices on either side of the centre. A window of 7 with voxels
// 0.5 wide and 2.0 deep gives floor(1.75) = 1, hence slices z - 1 to z + 1. *hz is written only on
// success.
bool VPG_TEXTURE::DepthHalfWidth(int window, int* hz) const {
    if (VolIn == nullptr || VolIn->GetHeaderAddress() == nullptr) return false;
    const double sx = VolIn->GetXVoxelSize(), sz = VolIn->GetZVoxelSize();
    const double h = std::floor(window * sx / sz);
    // The division has already run, so bad voxel sizes are caught here; the negated comparisons
    // also reject NaN. The upper bound keeps the cast to int in range.
    if (!(sx > 0.0) || !(sz > 0.0) || !std::isfinite(h) || h < 0.0 || h > kMaxSize) return false;
    *hz = static_cast<int>(h);
    return true;
}

std::unique_ptr<VOL_STRUCT> VPG_TEXTURE::ApplyMirrorEffect(VOL_STRUCT* volume, int X, int Y, int Z, int mx,
                                                           int my, int mz) {
    if (!Vpg_HasVoxels(volume) || mx < 0 || my < 0 || mz < 0) return nullptr;
    const VOL_DATA& d = *volume->data;
    if (X < 1 || Y < 1 || Z < 1 || unsigned(X) != d.GetXSize() || unsigned(Y) != d.GetYSize() ||
        unsigned(Z) != d.GetZSize())
        return nullptr;
    // Widened to 64 bits before the margins are added, so huge margins fail the bound below
    // instead of overflowing int.
    const int64_t EX = int64_t{X} + 2 * int64_t{mx}, EY = int64_t{Y} + 2 * int64_t{my},
                  EZ = int64_t{Z} + 2 * int64_t{mz};
    if (EX > kMaxSize || EY > kMaxSize || EZ > kMaxSize) return nullptr;
    std::unique_ptr<VOL_STRUCT> out;
    try {
        out = std::make_unique<VOL_STRUCT>(unsigned(EX), unsigned(EY), unsigned(EZ));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!Vpg_HasVoxels(out.get())) return nullptr;
    const int16_t* in = d.GetIDataAddress();
    int16_t* o = out->data->GetIDataAddress();
    // The x reflection is the same for every row, so it is tabulated once. Output coordinate x
    // stands for input x - mx, which means callers must add the margins to address an original
    // voxel in the copy.
    std::vector<int64_t> fx(static_cast<size_t>(EX));
    for (int64_t x = 0; x < EX; ++x) fx[size_t(x)] = vpg_internal::Reflect(x - mx, X);
    size_t i = 0;
    for (int64_t z = 0; z < EZ; ++z)
        for (int64_t y = 0; y < EY; ++y) {
            const int16_t* row =
                in + size_t((vpg_internal::Reflect(z - mz, Z) * Y + vpg_internal::Reflect(y - my, Y)) * X);
            for (int64_t x = 0; x < EX; ++x) o[i++] = row[fx[size_t(x)]];
        }
    return out;
}

// Multiplies a half spectrum in place by a real gain. Rows hold width / 2 + 1 columns and are
// packed without padding: for width 8, element (j, i) is at j * 5 + i.
void VPG_TEXTURE::ApplyFilterFft2d(float* re, float* im, int width, int height, float scale, int kind) {
    if (re == nullptr || im == nullptr || width < 1 || height < 1) return;
    const int columns = width / 2 + 1;
    for (int j = 0; j < height; ++j) {
        // Rows from height / 2 on carry negative frequencies: with height 8, row 3 is 3, row 4 is
        // -4 and row 7 is -1. Columns stop at width / 2 and need no folding.
        const float fy = (j < height / 2 ? static_cast<float>(j) : static_cast<float>(j - height)) * scale /
                         static_cast<float>(height);
        for (int i = 0; i < columns; ++i) {
            const float fx = static_cast<float>(i) * scale / static_cast<float>(width);
            const float f2 = fy * fy + fx * fx;
            // Kind 0 is a Gaussian low-pass with gain 1 at zero frequency. Any other kind is a
            // band-pass with gain 0 there and a peak of exp(-1), about 0.37, at f2 = 1; a larger
            // scale moves that peak to lower frequencies.
            const float H = kind == 0 ? std::exp(-f2) : f2 * std::exp(-f2);
            const size_t k = static_cast<size_t>(j) * columns + i;
            re[k] *= H;
            im[k] *= H;
        }
    }
}

bool VPG_TEXTURE::Compute_FirstOrderStatsFeatures() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return false;
    }
    Moyenne.reset();
    Std.reset();
    Kurtosis.reset();
    Skewness.reset();
    const VOL_DATA& d = *VolIn->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Stats du 1er ordre");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    const size_t n = VoiCount();
    int hz = 0;
    if (n == 0 || Window < 1 || !DepthHalfWidth(Window, &hz)) return false;
    const int64_t h = Window / 2;
    Array mean(new float[n]), sd(new float[n]), third(new float[n]), fourth(new float[n]);
    const int16_t* v = d.GetIDataAddress();
    const int16_t* m = Voi->data->GetIDataAddress();
    size_t k = 0, i = 0;
    for (int64_t z = 0; z < Z; ++z) {
        bar.Step("  ");
        // The window is cut at the volume's faces, not mirrored, so edge voxels use fewer samples
        // and count must be summed per window. With X = 10 and h = 3, x = 1 reads columns 0 to 4.
        const int64_t z0 = std::max<int64_t>(0, z - hz), z1 = std::min<int64_t>(Z - 1, z + hz);
        for (int64_t y = 0; y < Y; ++y) {
            const int64_t y0 = std::max<int64_t>(0, y - h), y1 = std::min(Y - 1, y + h);
            for (int64_t x = 0; x < X; ++x, ++i) {
                if (m[i] == 0) continue;
                const int64_t x0 = std::max<int64_t>(0, x - h), x1 = std::min(X - 1, x + h);
                float S1 = 0.0f, S2 = 0.0f;
                int64_t count = 0;
                for (int64_t c = z0; c <= z1; ++c)
                    for (int64_t b = y0; b <= y1; ++b) {
                        const int16_t* row = v + size_t((c * Y + b) * X);
                        for (int64_t a = x0; a <= x1; ++a) {
                            const int g = row[a];
                            S1 += static_cast<float>(g);
                            S2 += static_cast<float>(g * g);
                        }
                        count += x1 - x0 + 1;
                    }
                // Levels 1, 2, 3 give S1 = 6, S2 = 14, mu = 2 and var = (14 - 36 / 3) / 2 = 1. The
                // variance divides by count - 1, the higher moments below by count. Those need mu
                // and s first, hence the second pass over the window.
                const float nf = static_cast<float>(count);
                const float mu = S1 / nf;
                // One voxel, or rounding that leaves the sum of squares below S1^2 / n, has no
                // deviation; the moments then stay 0 rather than NaN.
                const float var = count > 1 ? (S2 - S1 * S1 / nf) / (nf - 1.0f) : 0.0f;
                const float s = var > 0.0f ? std::sqrt(var) : 0.0f;
                float S3 = 0.0f, S4 = 0.0f;
                if (s > 0.0f)
                    for (int64_t c = z0; c <= z1; ++c)
                        for (int64_t b = y0; b <= y1; ++b) {
                            const int16_t* row = v + size_t((c * Y + b) * X);
                            for (int64_t a = x0; a <= x1; ++a) {
                                const float t = (static_cast<float>(row[a]) - mu) / s;
                                S3 += t * t * t;
                                S4 += t * t * t * t;
                            }
                        }
                mean[k] = mu;
                sd[k] = s;
                third[k] = S3 / nf;
                fourth[k] = S4 / nf;
                ++k;
            }
        }
    }
    Moyenne = mean;
    Std = sd;
    Kurtosis = third;
    Skewness = fourth;
    return true;
}

// One filtering step along one axis, returning the low band, then the high band. Directions 1, 2
// and 3 become axes 0, 2 and 1, so the last two are swapped. Refused arguments give an empty
// result.
VPG_BANDS VPG_TEXTURE::Filtering3DForDWF(const float* data, short X, short Y, short Z, int wavelet,
                                         int direction, int scale) const {
    const std::vector<float> taps = vpg_internal::LowTaps(wavelet);
    if (data == nullptr || taps.empty() || X < 1 || Y < 1 || Z < 1 || direction < 1 || direction > 3)
        return {};
    const size_t count = size_t(X) * size_t(Y) * size_t(Z);
    std::shared_ptr<float[]> low(new float[count]), high(new float[count]);
    const int axis = direction == 1 ? 0 : (direction == 2 ? 2 : 1);
    vpg_internal::DwfStep(data, X, Y, Z, taps, axis, scale, low.get(), high.get());
    return {low, high};
}

VPG_BANDS VPG_TEXTURE::ComputeDiscreteWaveletFrame3D(VOL_STRUCT* volume, short X, short Y, short Z,
                                                     int wavelet, int scale) const {
    if (!Vpg_HasVoxels(volume) || X < 1 || Y < 1 || Z < 1) return {};
    const VOL_DATA& d = *volume->data;
    if (unsigned(X) != d.GetXSize() || unsigned(Y) != d.GetYSize() || unsigned(Z) != d.GetZSize()) return {};
    VPG_BANDS bands(8);
    const bool done = vpg_internal::DwfFrame(
        d.GetIDataAddress(), X, Y, Z, wavelet, scale,
        [&](int i, std::unique_ptr<float[]> band) {
            bands[size_t(i)] = std::shared_ptr<float[]>(std::move(band));
        },
        nullptr);
    // Bands already received are dropped if DwfFrame fails, so the caller sees eight or none.
    return done ? bands : VPG_BANDS();
}

// Uses the same half-widths as Compute_DWFFeatures: window / 2 in plane, and in depth a value
// derived from the voxel sizes of VolIn, which must therefore be set. Refused arguments give 0.
float VPG_TEXTURE::ComputeStandardDeviation(const float* subband, short X, short Y, short Z, int x, int y,
                                            int z, int window) const {
    int hz = 0;
    if (subband == nullptr || X < 1 || Y < 1 || Z < 1 || !DepthHalfWidth(window, &hz)) return 0.0f;
    return vpg_internal::LocalStd(subband, X, Y, Z, x, y, z, window / 2, hz);
}

bool VPG_TEXTURE::Compute_DWFFeatures() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return false;
    }
    // The position is the band number that DwfFrame passes to the callback: reading L as 0 and H
    // as 1, band 5 = 101 is HLH. SetDefaultParameters lists these members in another order, which
    // would mislabel the bands here.
    Array* out[8] = {&LLL, &LLH, &LHL, &LHH, &HLL, &HLH, &HHL, &HHH};
    for (Array* a : out) a->reset();
    const VOL_DATA& d = *VolIn->data;
    // The sizes travel as 16-bit values: larger volumes are refused rather than wrapped.
    if (d.GetXSize() > kMaxSize || d.GetYSize() > kMaxSize || d.GetZSize() > kMaxSize) return false;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Analyse multirésolution par ondelettes");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    const size_t n = VoiCount();
    int hz = 0;
    if (n == 0 || vpg_internal::LowTaps(Wavelet).empty() || !DepthHalfWidth(Window, &hz) || Window < 0)
        return false;
    const int64_t h = Window / 2;
    const int16_t* m = Voi->data->GetIDataAddress();
    Array results[8];
    // Each sub-band is reduced to its voxels of interest as soon as it is made.
    const bool framed = vpg_internal::DwfFrame(
        d.GetIDataAddress(), X, Y, Z, Wavelet, Scale,
        [&](int b, std::unique_ptr<float[]> band) {
            Array r(new float[n]);
            size_t k = 0, i = 0;
            for (int64_t z = 0; z < Z; ++z) {
                // A single band steps the bar, because only Z steps were announced and the
                // callback serves eight bands.
                if (b == 7) bar.Step("  ");
                for (int64_t y = 0; y < Y; ++y)
                    for (int64_t x = 0; x < X; ++x, ++i)
                        if (m[i] != 0) r[k++] = vpg_internal::LocalStd(band.get(), X, Y, Z, x, y, z, h, hz);
            }
            results[b] = r;
        },
        nullptr);
    if (!framed) return false;  // a wavelet without low-pass taps, checked above
    for (int b = 0; b < 8; ++b) *out[b] = results[b];
    return true;
}
