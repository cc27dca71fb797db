// VPG_WAVELET: the frame of the class, the filter catalogue and the decimated 3D transform (code 0).
#include <Pixelmill/ipg_wavelet.h>
#include <Voxelmill/vpg_wavelet.h>

#include "vpg_texture_internal.h"

VPG_WAVELET::VPG_WAVELET(VOL_STRUCT* volIn) {
    SetVolIn(volIn);
    SetDefaultParameters();
}

VPG_WAVELET::VPG_WAVELET(VOL_STRUCT* volIn, VOL_STRUCT* voi) {
    SetVolIn(volIn);
    SetVoi(voi);
    SetDefaultParameters();
}

void VPG_WAVELET::SetDefaultParameters() {
    NameWavelet = 6;
    NbScale = 2;
    Wt.clear();
    Wave.clear();
}

bool VPG_WAVELET::Apply() {
    switch (Tools) {
        case 0:
            return ComputeDiscreteWaveletTransform3D();
        case 1:
            return ComputeDiscreteWaveletFrame3D();
        case 2:
            return ComputeStandardDeviationOfDecompositions();
        case 8:
            return WaveletATrous();
        default:
            return false;
    }
}

// The taps live in Pixelmill's 2D catalogue, which numbers the same filters otherwise.
MTH_MATRIX VPG_WAVELET::ChoiceWaveletDown(int number) {
    switch (number) {
        case 3:
            return IPG_WAVELET::ChoiceWaveletDown(3);
        case 4:
            return IPG_WAVELET::ChoiceWaveletDown(4);
        case 5:
            return IPG_WAVELET::ChoiceWaveletDown(2);
        case 6:
            return IPG_WAVELET::ChoiceWaveletDown(0);
        case 7:
            return IPG_WAVELET::ChoiceWaveletDown(1);
        default:
            return MTH_MATRIX();
    }
}

MTH_MATRIX VPG_WAVELET::ChoiceWaveletHigh(int number) {
    switch (number) {
        case 6:
            return IPG_WAVELET::ChoiceWaveletHigh(0);
        case 7:
            return IPG_WAVELET::ChoiceWaveletHigh(1);
        default:
            return MTH_MATRIX();
    }
}

namespace {

std::vector<float> Taps(const MTH_MATRIX* m) {
    std::vector<float> taps;
    if (m == nullptr || !m->IsAllocated()) return taps;
    for (int c = 0; c < m->GetNbCols(); ++c) taps.push_back(static_cast<float>(m->Get(0, c)));
    return taps;
}

}  // namespace

VPG_BANDS VPG_WAVELET::Filtering3DByWavelet(const float* data, const MTH_MATRIX* low, const MTH_MATRIX* high,
                                            int direction) const {
    if (!Vpg_HasVoxels(VolIn) || data == nullptr || direction < 1 || direction > 3) return {};
    const std::vector<float> h = Taps(low), g = Taps(high);
    if (h.empty() || g.empty()) return {};
    const VOL_DATA& d = *VolIn->data;
    int64_t X = d.GetXSize(), Y = d.GetYSize();
    const int64_t Z = d.GetZSize();
    // The sub-band each stage receives: y first on the volume, then x on Y / 2, then z on both.
    if (direction >= 2) Y /= 2;
    if (direction == 3) X /= 2;
    const int axis = direction == 1 ? 1 : (direction == 2 ? 0 : 2);
    const int64_t n = axis == 0 ? X : (axis == 1 ? Y : Z);
    if (n < 2 || n % 2 != 0 || X < 1 || Y < 1) return {};
    const int64_t half = static_cast<int64_t>(h.size()) / 2, outN = n / 2;
    const size_t outCount = size_t(X) * size_t(Y) * size_t(Z) / size_t(n) * size_t(outN);
    std::shared_ptr<float[]> lo(new float[outCount]), hi(new float[outCount]);
    std::vector<float> f(static_cast<size_t>(n));
    auto wrap = [n](int64_t i) {
        const int64_t m = i % n;
        return m < 0 ? m + n : m;
    };
    vpg_internal::ForEachLine(X, Y, Z, axis, outN, [&](size_t ib, size_t is, size_t ob, size_t os) {
        for (int64_t i = 0; i < n; ++i) f[size_t(i)] = data[ib + size_t(i) * is];
        for (int64_t k = 0; k < outN; ++k) {
            float a = 0.0f, b = 0.0f;
            for (size_t t = 0; t < h.size(); ++t) a += h[t] * f[size_t(wrap(2 * k + half - int64_t(t)))];
            for (size_t t = 0; t < g.size(); ++t) b += g[t] * f[size_t(wrap(2 * k + half - int64_t(t)))];
            lo[ob + size_t(k) * os] = a;
            hi[ob + size_t(k) * os] = b;
        }
    });
    return {lo, hi};
}

bool VPG_WAVELET::ComputeDiscreteWaveletTransform3D() {
    Wt_LH.clear();
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message("Pas de volume d'entrée!");
        return false;
    }
    const VOL_DATA& d = *VolIn->data;
    const MTH_MATRIX h = ChoiceWaveletDown(NameWavelet), g = ChoiceWaveletHigh(NameWavelet);
    const auto even = [](unsigned n) { return n >= 2 && n % 2 == 0; };
    if (!h.IsAllocated() || !g.IsAllocated() || !even(d.GetXSize()) || !even(d.GetYSize()) ||
        !even(d.GetZSize()))
        return false;
    const size_t count = d.GetNbOfVoxels();
    std::unique_ptr<float[]> in(new float[count]);
    const int16_t* v = d.GetIDataAddress();
    for (size_t i = 0; i < count; ++i) in[i] = v[i];
    VPG_BANDS bands;
    const VPG_BANDS first = Filtering3DByWavelet(in.get(), &h, &g, 1);
    in.reset();
    if (first.size() != 2) return false;
    for (const auto& a : first) {
        const VPG_BANDS second = Filtering3DByWavelet(a.get(), &h, &g, 2);
        if (second.size() != 2) return false;
        for (const auto& b : second) {
            const VPG_BANDS third = Filtering3DByWavelet(b.get(), &h, &g, 3);
            if (third.size() != 2) return false;
            bands.insert(bands.end(), third.begin(), third.end());
        }
    }
    Wt_LH = bands;
    return true;
}
