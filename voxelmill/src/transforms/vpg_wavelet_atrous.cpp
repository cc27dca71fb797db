// The à trous decomposition of VPG_WAVELET (code 8) and its normalised 3D filter.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_wavelet.h>

#include <array>
#include <cmath>
#include <map>

#include "filters/vpg_filter_internal.h"

namespace {

// The non-zero taps of a mask (z outermost, x innermost, as the mask is laid out) and its norm.
struct Kernel {
    std::vector<std::array<int64_t, 3>> offset;  // x, y, z
    std::vector<float> weight;
    float norm = 1.0f;
};

// For each distinct offset along an axis of n samples, the mirrored index of every sample.
class FoldTables {
  public:
    explicit FoldTables(int64_t n) : n_(n) {}
    const int64_t* Row(int64_t offset) {
        auto it = rows_.find(offset);
        if (it == rows_.end()) {
            std::vector<int64_t> row(static_cast<size_t>(n_));
            for (int64_t p = 0; p < n_; ++p) row[size_t(p)] = vpg_internal::Reflect(p + offset, n_);
            it = rows_.emplace(offset, std::move(row)).first;
        }
        return it->second.data();
    }

  private:
    int64_t n_;
    std::map<int64_t, std::vector<int64_t>> rows_;
};

// Correlation of the kernel with the data, mirrored at the faces; voxels outside the mask (when
// given) keep their value.
std::unique_ptr<float[]> Correlate(const float* data, int64_t X, int64_t Y, int64_t Z, const Kernel& k,
                                   const int16_t* mask) {
    FoldTables fx(X), fy(Y), fz(Z);
    const size_t taps = k.weight.size();
    std::vector<const int64_t*> tx(taps), ty(taps), tz(taps);
    for (size_t t = 0; t < taps; ++t) {
        tx[t] = fx.Row(k.offset[t][0]);
        ty[t] = fy.Row(k.offset[t][1]);
        tz[t] = fz.Row(k.offset[t][2]);
    }
    auto out = std::make_unique<float[]>(size_t(X) * size_t(Y) * size_t(Z));
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Filtrage");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    size_t i = 0;
    for (int64_t z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (int64_t y = 0; y < Y; ++y)
            for (int64_t x = 0; x < X; ++x, ++i) {
                if (mask != nullptr && mask[i] != VPG_OBJECT) {
                    out[i] = data[i];
                    continue;
                }
                float sum = 0.0f;
                for (size_t t = 0; t < taps; ++t)
                    sum += k.weight[t] * data[size_t((tz[t][z] * Y + ty[t][y]) * X + tx[t][x])];
                out[i] = sum / k.norm;
            }
    }
    return out;
}

// The B3-spline kernel of scale j along axis (0 x, 1 y, 2 z): 1 4 6 4 1 at 2^(j - 1) apart.
Kernel Spline(int axis, int j) {
    Kernel k;
    const int64_t spread = int64_t{1} << j, half = spread / 2;
    const int64_t at[5] = {-spread, -half, 0, half, spread};
    const float w[5] = {1.0f, 4.0f, 6.0f, 4.0f, 1.0f};
    for (int t = 0; t < 5; ++t) {
        std::array<int64_t, 3> o{0, 0, 0};
        o[size_t(axis)] = at[t];
        k.offset.push_back(o);
        k.weight.push_back(w[t]);
    }
    k.norm = 16.0f;
    return k;
}

std::unique_ptr<float[]> Line(int j, int axis) {
    if (j < 1 || j > 6) return nullptr;
    const int c = 1 << j, w = 2 * c + 1;
    auto m = std::make_unique<float[]>(size_t(w) * w * w);
    const int64_t stride = axis == 0 ? 1 : (axis == 1 ? w : int64_t{w} * w);
    const int64_t centre = c + int64_t{c} * w + int64_t{c} * w * w;
    m[size_t(centre)] = 6.0f;
    m[size_t(centre - c / 2 * stride)] = m[size_t(centre + c / 2 * stride)] = 4.0f;
    m[size_t(centre - c * stride)] = m[size_t(centre + c * stride)] = 1.0f;
    return m;
}

}  // namespace

std::unique_ptr<float[]> VPG_WAVELET::Mask_x(int j) {
    return Line(j, 0);
}
std::unique_ptr<float[]> VPG_WAVELET::Mask_y(int j) {
    return Line(j, 1);
}
std::unique_ptr<float[]> VPG_WAVELET::Mask_z(int j) {
    return Line(j, 2);
}

std::unique_ptr<float[]> VPG_WAVELET::ApplyFilter(const float* data, int X, int Y, int Z, const float* mask,
                                                  int wx, int wy, int wz, VOL_STRUCT*) const {
    if (data == nullptr || mask == nullptr) return nullptr;
    if (wx < 1 || wy < 1 || wz < 1 || wx % 2 == 0 || wy % 2 == 0 || wz % 2 == 0) {
        Vpg_Message("Taille du filtre invalide");
        return nullptr;
    }
    if (X < 1 || Y < 1 || Z < 1) return nullptr;
    const int16_t* voi = nullptr;
    if (Voi != nullptr) {
        if (!Vpg_HasVoxels(Voi) || Voi->data->GetNbOfVoxels() != size_t(X) * size_t(Y) * size_t(Z))
            return nullptr;
        voi = Voi->data->GetIDataAddress();
    }
    Kernel k;
    float norm = 0.0f;
    const int hx = wx / 2, hy = wy / 2, hz = wz / 2;
    for (int c = -hz; c <= hz; ++c)
        for (int b = -hy; b <= hy; ++b)
            for (int a = -hx; a <= hx; ++a) {
                const float w = mask[(size_t(c + hz) * wy + size_t(b + hy)) * wx + size_t(a + hx)];
                norm += w;
                if (w == 0.0f) continue;
                k.offset.push_back({a, b, c});
                k.weight.push_back(w);
            }
    norm = std::fabs(norm);
    k.norm = norm < 0.001f ? 1.0f : norm;
    return Correlate(data, X, Y, Z, k, voi);
}

bool VPG_WAVELET::WaveletATrous() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) {
        Vpg_Message("Pas de volume d'entrée ou de sortie!");
        return false;
    }
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message("Les volumes d'entrée et de sortie n'ont pas les mêmes dimensions!");
        return false;
    }
    if (Direction < 9 || Direction > 12 || NbScale < 1 || NbScale > 30 || !Vpg_MaskFits(VolIn, Voi))
        return false;
    const VOL_DATA& d = *VolIn->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const size_t count = d.GetNbOfVoxels();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    std::vector<int> axes;
    if (Direction == 9)
        axes = {0, 1, 2};
    else
        axes = {Direction - 10};
    std::shared_ptr<float[]> previous(new float[count]);
    const int16_t* v = d.GetIDataAddress();
    for (size_t i = 0; i < count; ++i) previous[i] = v[i];
    VPG_BANDS smooth, detail;
    for (int s = 0; s < NbScale; ++s) {
        const int j = s + 1;
        std::unique_ptr<float[]> c;
        const float* source = previous.get();
        for (const int axis : axes) {
            c = Correlate(source, X, Y, Z, Spline(axis, j), mask);
            source = c.get();
        }
        std::shared_ptr<float[]> C(std::move(c)), D(new float[count]);
        for (size_t i = 0; i < count; ++i) D[i] = previous[i] - C[i];
        smooth.push_back(C);
        detail.push_back(D);
        previous = C;
    }
    int16_t* out = VolOut->data->GetIDataAddress();
    for (size_t i = 0; i < count; ++i)
        out[i] = Vol_ValueToVoxel(std::floor(static_cast<double>(previous[i])));
    Wt = smooth;
    Wave = detail;
    return true;
}
