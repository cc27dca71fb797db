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
        case 0: return ComputeDiscreteWaveletTransform3D();
        case 1: return ComputeDiscreteWaveletFrame3D();
        case 2: return ComputeStandardDeviationOfDecompositions();
        case 8: return WaveletATrous();
        default: return false;
    }
}

// The taps live in Pixelmill's 2D catalogue, which numbers the same filters otherwise.
MTH_MATRIX VPG_WAVELET::ChoiceWaveletDown(int number) {
    switch (number) {
        case 3: return IPG_WAVELET::ChoiceWaveletDown(3);
        case 4: return IPG_WAVELET::ChoiceWaveletDown(4);
        case 5: return IPG_WAVELET::ChoiceWaveletDown(2);
        case 6: return IPG_WAVELET::ChoiceWaveletDown(0);
        case 7: return IPG_WAVELET::ChoiceWaveletDown(1);
        default: return MTH_MATRIX();
    }
}

MTH_MATRIX VPG_WAVELET::ChoiceWaveletHigh(int number) {
    switch (number) {
        case 6: return IPG_WAVELET::ChoiceWaveletHigh(0);
        case 7: return IPG_WAVELET::ChoiceWaveletHigh(1);
        default: return MTH_MATRIX();
    }
}

namespace {

std::vector<float> Taps(const MTH_MATRIX* m) {
    std::vector<float> taps;
    if (m == nullptr || !m->IsAllocated()) return taps;
    for (int c = 0; c < m->GetNbCols(); ++c) taps.push_back(static_cast<float>(m->Get(0, c)));
    return taps;
}

// The sizes of the sub-band a decimated stage receives (y first on the volume, then x on Y / 2,
// then z on both), the axis it filters and that axis's length; false when the length is odd or
// below 2.
struct Stage {
    int64_t X = 0, Y = 0, Z = 0;
    int axis = 0;
    int64_t n = 0;
};

bool StageOf(const VOL_DATA& d, int direction, Stage& s) {
    s.X = d.GetXSize();
    s.Y = d.GetYSize();
    s.Z = d.GetZSize();
    if (direction >= 2) s.Y /= 2;
    if (direction == 3) s.X /= 2;
    s.axis = direction == 1 ? 1 : (direction == 2 ? 0 : 2);
    s.n = s.axis == 0 ? s.X : (s.axis == 1 ? s.Y : s.Z);
    return s.n >= 2 && s.n % 2 == 0 && s.X >= 1 && s.Y >= 1;
}

// One periodic analysis step of a stage: out[k] = sum_t taps[t] in[(2k + half - t) mod n] for both
// filters, each sum begun at 0 and added tap by tap in single precision. Only the few outputs whose
// taps wrap take an index through the modulo; along y and z whole rows of x are filtered at once.
template <typename In>
void AnalysisStep(const In* in, const Stage& s, const std::vector<float>& h, const std::vector<float>& g,
                  float* lo, float* hi) {
    const int64_t n = s.n, outN = n / 2, half = static_cast<int64_t>(h.size()) / 2;
    auto wrap = [n](int64_t i) {
        const int64_t m = i % n;
        return m < 0 ? m + n : m;
    };
    // Outputs k in [first, last) read taps 2k + half - t inside the line for every t of both filters.
    const int64_t reach = static_cast<int64_t>(std::max(h.size(), g.size())) - 1;
    const int64_t first = std::min(outN, std::max<int64_t>(0, (reach - half + 1) / 2));
    const int64_t top = n - 1 - half;  // the largest 2k whose first tap stays inside
    const int64_t last = std::max(first, std::min(outN, top < 0 ? 0 : top / 2 + 1));
    if (s.axis == 0) {
        const auto filter = [&](const In* f, const std::vector<float>& taps, int64_t k, bool wraps) {
            float a = 0.0f;
            for (size_t t = 0; t < taps.size(); ++t) {
                const int64_t i = 2 * k + half - static_cast<int64_t>(t);
                a += taps[t] * static_cast<float>(f[wraps ? wrap(i) : i]);
            }
            return a;
        };
        for (int64_t line = 0; line < s.Y * s.Z; ++line) {
            const In* f = in + line * n;
            float* l = lo + line * outN;
            float* o = hi + line * outN;
            for (int64_t k = 0; k < outN; ++k) {
                const bool wraps = k < first || k >= last;
                l[k] = filter(f, h, k, wraps);
                o[k] = filter(f, g, k, wraps);
            }
        }
        return;
    }
    // Along y: Z blocks of rows of X; along z: one block of rows of X Y.
    const int64_t row = s.axis == 1 ? s.X : s.X * s.Y;
    const int64_t blocks = s.axis == 1 ? s.Z : 1;
    for (int64_t b = 0; b < blocks; ++b) {
        const In* block = in + b * n * row;
        for (int64_t k = 0; k < outN; ++k) {
            for (int band = 0; band < 2; ++band) {
                const std::vector<float>& taps = band == 0 ? h : g;
                float* __restrict out = (band == 0 ? lo : hi) + (b * outN + k) * row;
                for (size_t t = 0; t < taps.size(); ++t) {
                    const float c = taps[t];
                    const In* __restrict src = block + wrap(2 * k + half - static_cast<int64_t>(t)) * row;
                    // The first tap is added to 0 as written (so -0 sums stay +0), in one pass.
                    if (t == 0) {
                        for (int64_t x = 0; x < row; ++x) out[x] = 0.0f + c * static_cast<float>(src[x]);
                    } else {
                        for (int64_t x = 0; x < row; ++x) out[x] += c * static_cast<float>(src[x]);
                    }
                }
            }
        }
    }
}

// The three stages at once for two-tap filters, whose taps never wrap (2k + 1 - t stays inside):
// each pair of slices 2k, 2k + 1 is filtered along y and x into small bands kept for that pair, and
// the eight results' slice k made from them. No band of the volume's size is ever made; every
// output takes the same sums, in the same order, as the stage by stage path.
void HaarTransform(const int16_t* voxels, int64_t X, int64_t Y, int64_t Z, const std::vector<float>& h,
                   const std::vector<float>& g, float* const out[8]) {
    const int64_t hx = X / 2, hy = Y / 2, plane = hx * hy;
    const float h0 = h[0], h1 = h[1], g0 = g[0], g1 = g[1];
    std::vector<float> rows[2] = {std::vector<float>(static_cast<size_t>(hy * X)),
                                  std::vector<float>(static_cast<size_t>(hy * X))};
    // quarter[z & 1][2 a + b]: the slice filtered along y (a) then x (b).
    std::vector<float> quarter[2][4];
    for (auto& pair : quarter)
        for (auto& q : pair) q.assign(static_cast<size_t>(plane), 0.0f);
    for (int64_t k = 0; k < Z / 2; ++k) {
        for (int64_t parity = 0; parity < 2; ++parity) {
            const int16_t* slice = voxels + (2 * k + parity) * X * Y;
            for (int64_t y = 0; y < hy; ++y) {
                const int16_t* __restrict odd = slice + (2 * y + 1) * X;
                const int16_t* __restrict even = slice + 2 * y * X;
                float* __restrict lo = rows[0].data() + y * X;
                float* __restrict hi = rows[1].data() + y * X;
                for (int64_t x = 0; x < X; ++x) {
                    const float o = static_cast<float>(odd[x]), e = static_cast<float>(even[x]);
                    lo[x] = (0.0f + h0 * o) + h1 * e;
                    hi[x] = (0.0f + g0 * o) + g1 * e;
                }
            }
            for (int a = 0; a < 2; ++a) {
                float* __restrict lo = quarter[parity][2 * a].data();
                float* __restrict hi = quarter[parity][2 * a + 1].data();
                for (int64_t y = 0; y < hy; ++y) {
                    const float* __restrict f = rows[a].data() + y * X;
                    for (int64_t x = 0; x < hx; ++x) {
                        const float o = f[2 * x + 1], e = f[2 * x];
                        lo[y * hx + x] = (0.0f + h0 * o) + h1 * e;
                        hi[y * hx + x] = (0.0f + g0 * o) + g1 * e;
                    }
                }
            }
        }
        for (int q = 0; q < 4; ++q) {
            const float* __restrict odd = quarter[1][q].data();
            const float* __restrict even = quarter[0][q].data();
            float* __restrict lo = out[2 * q] + k * plane;
            float* __restrict hi = out[2 * q + 1] + k * plane;
            for (int64_t p = 0; p < plane; ++p) {
                lo[p] = (0.0f + h0 * odd[p]) + h1 * even[p];
                hi[p] = (0.0f + g0 * odd[p]) + g1 * even[p];
            }
        }
    }
}

}  // namespace

VPG_BANDS VPG_WAVELET::Filtering3DByWavelet(const float* data, const MTH_MATRIX* low, const MTH_MATRIX* high,
                                            int direction) const {
    if (!Vpg_HasVoxels(VolIn) || data == nullptr || direction < 1 || direction > 3) return {};
    const std::vector<float> h = Taps(low), g = Taps(high);
    if (h.empty() || g.empty()) return {};
    Stage s;
    if (!StageOf(*VolIn->data, direction, s)) return {};
    const size_t outCount = size_t(s.X) * size_t(s.Y) * size_t(s.Z) / 2;
    std::shared_ptr<float[]> lo(new float[outCount]), hi(new float[outCount]);
    AnalysisStep(data, s, h, g, lo.get(), hi.get());
    return {lo, hi};
}

bool VPG_WAVELET::ComputeDiscreteWaveletTransform3D() {
    Wt_LH.clear();
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message("Pas de volume d'entrée!");
        return false;
    }
    const VOL_DATA& d = *VolIn->data;
    const MTH_MATRIX low = ChoiceWaveletDown(NameWavelet), high = ChoiceWaveletHigh(NameWavelet);
    const auto even = [](unsigned n) { return n >= 2 && n % 2 == 0; };
    if (!low.IsAllocated() || !high.IsAllocated() || !even(d.GetXSize()) || !even(d.GetYSize()) ||
        !even(d.GetZSize()))
        return false;
    const std::vector<float> h = Taps(&low), g = Taps(&high);
    if (h.empty() || g.empty()) return false;
    Stage s1, s2, s3;
    if (!StageOf(d, 1, s1) || !StageOf(d, 2, s2) || !StageOf(d, 3, s3)) return false;
    const size_t count = d.GetNbOfVoxels();
    if (h.size() == 2 && g.size() == 2) {
        VPG_BANDS bands;
        bands.reserve(8);
        float* out[8];
        for (float*& o : out) {
            bands.emplace_back(new float[count / 8]);
            o = bands.back().get();
        }
        HaarTransform(d.GetIDataAddress(), s1.X, s1.Y, s1.Z, h, g, out);
        Wt_LH = bands;
        return true;
    }
    // The voxels are filtered as they are stored; the two pairs of intermediate bands are made once
    // and filled again for each branch, depth first; only the eight results are new arrays.
    std::unique_ptr<float[]> first[2] = {std::unique_ptr<float[]>(new float[count / 2]),
                                         std::unique_ptr<float[]>(new float[count / 2])};
    std::unique_ptr<float[]> second[2] = {std::unique_ptr<float[]>(new float[count / 4]),
                                          std::unique_ptr<float[]>(new float[count / 4])};
    AnalysisStep(d.GetIDataAddress(), s1, h, g, first[0].get(), first[1].get());
    VPG_BANDS bands;
    for (const auto& a : first) {
        AnalysisStep(a.get(), s2, h, g, second[0].get(), second[1].get());
        for (const auto& b : second) {
            std::shared_ptr<float[]> lo(new float[count / 8]), hi(new float[count / 8]);
            AnalysisStep(b.get(), s3, h, g, lo.get(), hi.get());
            bands.push_back(lo);
            bands.push_back(hi);
        }
    }
    Wt_LH = bands;
    return true;
}
