// The undecimated 3D wavelet frame shared by VPG_WAVELET (codes 1, 2) and VPG_TEXTURE (code 5),
// and the frame operations of VPG_WAVELET.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_wavelet.h>

#include <cmath>
#include <new>

#include "vpg_texture_internal.h"

namespace vpg_internal {

void ForEachLine(int64_t X, int64_t Y, int64_t Z, int axis, int64_t outLength,
                 const std::function<void(size_t, size_t, size_t, size_t)>& fn) {
    const int64_t oX = axis == 0 ? outLength : X, oY = axis == 1 ? outLength : Y;
    if (axis == 0) {
        for (int64_t z = 0; z < Z; ++z)
            for (int64_t y = 0; y < Y; ++y) fn(size_t((z * Y + y) * X), 1, size_t((z * oY + y) * oX), 1);
    } else if (axis == 1) {
        for (int64_t z = 0; z < Z; ++z)
            for (int64_t x = 0; x < X; ++x)
                fn(size_t(z * Y * X + x), size_t(X), size_t(z * oY * oX + x), size_t(oX));
    } else {
        for (int64_t y = 0; y < Y; ++y)
            for (int64_t x = 0; x < X; ++x)
                fn(size_t(y * X + x), size_t(X * Y), size_t(y * oX + x), size_t(oX * oY));
    }
}

namespace {

// 2^scale mod n; 0 for a negative scale (2^scale truncated).
int64_t SpreadMod(int scale, int64_t n) {
    if (scale < 0) return 0;
    int64_t r = 1 % n, b = 2 % n;
    for (unsigned e = static_cast<unsigned>(scale); e; e >>= 1) {
        if (e & 1u) r = r * b % n;
        b = b * b % n;
    }
    return r;
}

}  // namespace

template <typename In>
void DwfStep(const In* in, int64_t X, int64_t Y, int64_t Z, const std::vector<float>& taps, int axis,
             int scale, float* low, float* high) {
    const int64_t n = axis == 0 ? X : (axis == 1 ? Y : Z);
    const size_t L = taps.size();
    // The tap offsets reduced modulo the line, so a spread longer than the line still wraps right.
    const int64_t s = SpreadMod(scale, n);
    std::vector<int64_t> offset(L);
    std::vector<float> g(L);
    for (size_t t = 0; t < L; ++t) {
        offset[t] = static_cast<int64_t>(t % static_cast<size_t>(n)) * s % n;
        g[t] = t % 2 == 0 ? taps[t] : -taps[t];
    }
    std::vector<float> f(static_cast<size_t>(n));
    ForEachLine(X, Y, Z, axis, n, [&](size_t ib, size_t is, size_t ob, size_t os) {
        for (int64_t i = 0; i < n; ++i) f[size_t(i)] = static_cast<float>(in[ib + size_t(i) * is]);
        for (int64_t i = 0; i < n; ++i) {
            if (low != nullptr) {
                float sum = 0.0f;
                for (size_t t = 0; t < L; ++t) {
                    int64_t k = i + offset[t];
                    if (k >= n) k -= n;
                    sum += taps[t] * f[size_t(k)];
                }
                low[ob + size_t(i) * os] = sum;
            }
            if (high != nullptr) {
                float sum = 0.0f;
                for (size_t t = 0; t < L; ++t) {
                    int64_t k = i - offset[t];
                    if (k < 0) k += n;
                    sum += g[t] * f[size_t(k)];
                }
                high[ob + size_t(i) * os] = sum;
            }
        }
    });
}

template void DwfStep<int16_t>(const int16_t*, int64_t, int64_t, int64_t, const std::vector<float>&, int, int,
                               float*, float*);
template void DwfStep<float>(const float*, int64_t, int64_t, int64_t, const std::vector<float>&, int, int,
                             float*, float*);

std::vector<float> LowTaps(int wavelet) {
    const MTH_MATRIX m = VPG_WAVELET::ChoiceWaveletDown(wavelet);
    std::vector<float> taps;
    if (!m.IsAllocated()) return taps;
    for (int c = 0; c < m.GetNbCols(); ++c) taps.push_back(static_cast<float>(m.Get(0, c)));
    return taps;
}

bool DwfFrame(const int16_t* voxels, int64_t X, int64_t Y, int64_t Z, int wavelet, int scale,
              const std::function<void(int, std::unique_ptr<float[]>)>& sink,
              const std::function<void()>& step) {
    const std::vector<float> taps = LowTaps(wavelet);
    if (taps.empty() || voxels == nullptr || X < 1 || Y < 1 || Z < 1) return false;
    const size_t count = size_t(X) * size_t(Y) * size_t(Z);
    auto make = [count] { return std::make_unique<float[]>(count); };
    auto tick = [&] {
        if (step) step();
    };
    // Stage 1 (x) is taken from the voxels one branch at a time, so no float copy of the input is
    // kept: at most the stage-1 band, the stage-2 band and the band being handed live here.
    for (int a = 0; a < 2; ++a) {
        auto first = make();
        DwfStep(voxels, X, Y, Z, taps, 0, scale, a == 0 ? first.get() : nullptr,
                a == 1 ? first.get() : nullptr);
        if (a == 0) tick();
        for (int b = 0; b < 2; ++b) {
            auto second = make();
            DwfStep(first.get(), X, Y, Z, taps, 2, scale, b == 0 ? second.get() : nullptr,
                    b == 1 ? second.get() : nullptr);
            if (b == 1) {
                first.reset();
                tick();
            }
            for (int c = 0; c < 2; ++c) {
                auto third = make();
                DwfStep(second.get(), X, Y, Z, taps, 1, scale, c == 0 ? third.get() : nullptr,
                        c == 1 ? third.get() : nullptr);
                sink(4 * a + 2 * b + c, std::move(third));
            }
            // Six steps in all: stage 1, the two stage-2 pairs and the first three stage-3 pairs.
            if (a * 2 + b < 3) tick();
        }
    }
    return true;
}

float LocalStd(const float* band, int64_t X, int64_t Y, int64_t Z, int64_t x, int64_t y, int64_t z, int64_t h,
               int64_t hz) {
    const int64_t x0 = std::max<int64_t>(0, x - h), x1 = std::min(X - 1, x + h);
    const int64_t y0 = std::max<int64_t>(0, y - h), y1 = std::min(Y - 1, y + h);
    const int64_t z0 = std::max<int64_t>(0, z - hz), z1 = std::min(Z - 1, z + hz);
    if (x0 > x1 || y0 > y1 || z0 > z1) return 0.0f;
    float sum = 0.0f;
    int64_t n = 0;
    for (int64_t c = z0; c <= z1; ++c)
        for (int64_t b = y0; b <= y1; ++b) {
            const float* row = band + size_t((c * Y + b) * X);
            for (int64_t a = x0; a <= x1; ++a) sum += row[a];
            n += x1 - x0 + 1;
        }
    const float mean = sum / static_cast<float>(n);
    float sq = 0.0f;
    for (int64_t c = z0; c <= z1; ++c)
        for (int64_t b = y0; b <= y1; ++b) {
            const float* row = band + size_t((c * Y + b) * X);
            for (int64_t a = x0; a <= x1; ++a) {
                const float d = row[a] - mean;
                sq += d * d;
            }
        }
    const float variance = sq / static_cast<float>(n);
    return variance > 0.0f ? std::sqrt(variance) : 0.0f;
}

}  // namespace vpg_internal

namespace {

const char* const kNoInput = "Pas de volume d'entrée!";
constexpr int64_t kMaxSize = 32767;

bool SizesServed(const VOL_DATA& d) {
    return d.GetXSize() <= kMaxSize && d.GetYSize() <= kMaxSize && d.GetZSize() <= kMaxSize;
}

}  // namespace

VPG_BANDS VPG_WAVELET::Filtering3DForDWF(const float* data, int wavelet, int direction, int scale) const {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message("Pas de volume en entrée!");
        return {};
    }
    const std::vector<float> taps = vpg_internal::LowTaps(wavelet);
    if (data == nullptr || taps.empty() || direction < 1 || direction > 3) return {};
    const VOL_DATA& d = *VolIn->data;
    const size_t count = d.GetNbOfVoxels();
    std::shared_ptr<float[]> low(new float[count]), high(new float[count]);
    const int axis = direction == 1 ? 0 : (direction == 2 ? 2 : 1);
    vpg_internal::DwfStep(data, d.GetXSize(), d.GetYSize(), d.GetZSize(), taps, axis, scale, low.get(),
                          high.get());
    return {low, high};
}

bool VPG_WAVELET::ComputeDiscreteWaveletFrame3D() {
    Wt_LH.clear();
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return false;
    }
    const VOL_DATA& d = *VolIn->data;
    if (!SizesServed(d) || vpg_internal::LowTaps(NameWavelet).empty()) return false;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Décomposition en ondelette via DWF");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(6);
    VPG_BANDS bands(8);
    const bool framed = vpg_internal::DwfFrame(
        d.GetIDataAddress(), d.GetXSize(), d.GetYSize(), d.GetZSize(), NameWavelet, Scale,
        [&](int i, std::unique_ptr<float[]> band) {
            bands[size_t(i)] = std::shared_ptr<float[]>(std::move(band));
        },
        [&] { bar.Step("  "); });
    if (!framed) return false;  // a wavelet without low-pass taps, checked above
    Wt_LH = bands;
    return true;
}

std::unique_ptr<float[]> VPG_WAVELET::ComputeApproximationOfDiscreteWaveletFrame3D() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return nullptr;
    }
    const VOL_DATA& d = *VolIn->data;
    const std::vector<float> taps = vpg_internal::LowTaps(NameWavelet);
    if (!SizesServed(d) || taps.empty()) return nullptr;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Décomposition en ondelette via DWF");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(3);
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const size_t count = d.GetNbOfVoxels();
    auto a = std::make_unique<float[]>(count), b = std::make_unique<float[]>(count);
    vpg_internal::DwfStep(d.GetIDataAddress(), X, Y, Z, taps, 0, Scale, a.get(), nullptr);
    bar.Step("  ");
    vpg_internal::DwfStep(a.get(), X, Y, Z, taps, 2, Scale, b.get(), nullptr);
    bar.Step("  ");
    vpg_internal::DwfStep(b.get(), X, Y, Z, taps, 1, Scale, a.get(), nullptr);
    return a;
}

float VPG_WAVELET::ComputeStandardDeviation(const float* subband, int x, int y, int z, int window) const {
    if (!Vpg_HasVoxels(VolIn) || subband == nullptr) return 0.0f;
    const VOL_DATA& d = *VolIn->data;
    const int h = window / 2;
    return vpg_internal::LocalStd(subband, d.GetXSize(), d.GetYSize(), d.GetZSize(), x, y, z, h, h);
}

bool VPG_WAVELET::ComputeStandardDeviationOfDecompositions() {
    Wt_LH.clear();
    const bool usable = Vpg_HasVoxels(VolIn) && SizesServed(*VolIn->data) &&
                        !vpg_internal::LowTaps(NameWavelet).empty() && Vpg_MaskFits(VolIn, Voi);
    if (!usable) {
        if (!Vpg_HasVoxels(VolIn)) Vpg_Message(kNoInput);
        Vpg_Message("Erreur dans le calcul de la DWF!");
        return false;
    }
    const VOL_DATA& d = *VolIn->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const size_t count = d.GetNbOfVoxels();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    VPG_BANDS out(8);
    for (auto& o : out) o = std::shared_ptr<float[]>(new float[count]());
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul de l'écart-type de chaque voxel");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    // Each sub-band is reduced as soon as it is made, so only one lives at a time.
    const bool framed = vpg_internal::DwfFrame(
        d.GetIDataAddress(), X, Y, Z, NameWavelet, Scale,
        [&](int k, std::unique_ptr<float[]> band) {
            float* o = out[size_t(k)].get();
            size_t i = 0;
            for (int64_t z = 0; z < Z; ++z) {
                if (k == 7) bar.Step("  ");
                for (int64_t y = 0; y < Y; ++y)
                    for (int64_t x = 0; x < X; ++x, ++i)
                        if (mask == nullptr || mask[i] == VPG_OBJECT)
                            o[i] = vpg_internal::LocalStd(band.get(), X, Y, Z, x, y, z, 1, 1);
            }
        },
        nullptr);
    if (!framed) return false;  // a wavelet without low-pass taps, checked above
    Wt_LH = out;
    return true;
}
