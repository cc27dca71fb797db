// The Haralick features of VPG_TEXTURE (code 0): a co-occurrence matrix per voxel of interest over
// a window of the quantised, mirrored volume, and twelve single-precision features of it.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_texture.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "filters/vpg_filter_internal.h"

namespace {

// The largest level count served: the matrix then holds 16 M floats.
constexpr int kMaxLevels = 4096;
constexpr int64_t kMaxSide = 32767;

}  // namespace

bool VPG_TEXTURE::ComputeHaralickFeatures() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message("Pas d'image en entrée!");
        return false;
    }
    Array* out[12] = {&Mean,   &Variance, &Contraste, &Energy,  &Correlation, &InvDiff,
                      &SumAvg, &SumVar,   &EntSrc,    &Entropy, &VarDiff,     &EntDiff};
    for (Array* a : out) a->reset();
    int hz = 0;
    if (NbNdg < 2 || NbNdg > kMaxLevels || Window < 1 || !DepthHalfWidth(Window, &hz)) return false;
    const int h = Window / 2;
    const VOL_DATA& d = *VolIn->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    // The working volume: the input mirrored by (h, h, hz); hz = 0 keeps the in-plane margin so the
    // window never reads outside.
    const int64_t mx = h, my = h, mz = hz;
    const int64_t EX = X + 2 * mx, EY = Y + 2 * my, EZ = Z + 2 * mz;
    // The same bound as the mirrored volumes: a window beyond it cannot be served.
    if (EX > kMaxSide || EY > kMaxSide || EZ > kMaxSide) return false;
    const int16_t* v = d.GetIDataAddress();
    const size_t count = d.GetNbOfVoxels();
    // Its extremes are the input's: the margins only repeat input voxels.
    int lo = v[0], hi = v[0];
    for (size_t i = 1; i < count; ++i) {
        lo = std::min<int>(lo, v[i]);
        hi = std::max<int>(hi, v[i]);
    }
    // The quantised working volume is read through a level table and the mirror index of each
    // axis, so it is never stored: a few voxels of interest cost no pass over the whole volume.
    std::vector<uint16_t> lut(static_cast<size_t>(hi - lo + 1));
    {
        const double range = static_cast<double>(hi) - lo, top = NbNdg - 1;
        for (int g = lo; g <= hi; ++g)
            lut[size_t(g - lo)] = range > 0.0 ? static_cast<uint16_t>(std::floor((g - lo) / range * top)) : 0;
    }
    std::vector<int64_t> fx(static_cast<size_t>(EX)), fy(static_cast<size_t>(EY)),
        fz(static_cast<size_t>(EZ));
    for (int64_t x = 0; x < EX; ++x) fx[size_t(x)] = vpg_internal::Reflect(x - mx, X);
    for (int64_t y = 0; y < EY; ++y) fy[size_t(y)] = vpg_internal::Reflect(y - my, Y) * X;
    for (int64_t z = 0; z < EZ; ++z) fz[size_t(z)] = vpg_internal::Reflect(z - mz, Z) * X * Y;
    auto Q = [&](int64_t a, int64_t b, int64_t c) {
        return static_cast<int>(lut[size_t(v[size_t(fz[size_t(c)] + fy[size_t(b)] + fx[size_t(a)])] - lo)]);
    };
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul des attributs d'Haralick");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    if (Voi == nullptr) {
        for (Array* a : out) a->reset(new float[count]());
        return true;
    }
    const size_t n = VoiCount();
    if (n == 0) return false;
    Array result[12];
    for (Array& a : result) a.reset(new float[n]());
    const int16_t* m = Voi->data->GetIDataAddress();
    const int N = NbNdg;
    // Only the cells a window touches are cleared and read.
    std::vector<float> P(size_t(N) * size_t(N), 0.0f), s(size_t(2 * N), 0.0f), dd(size_t(N), 0.0f);
    std::vector<int> touched, sTouched, dTouched;
    auto add = [&](int c) {
        if (P[size_t(c)] == 0.0f) touched.push_back(c);
        P[size_t(c)] += 1.0f;
    };
    size_t k = 0;
    // The voxels of interest of a slice, gathered in memory order and then ordered by column,
    // rows fastest (a stable sort keeps the rows ascending): the mask is read once, in order.
    std::vector<std::pair<int64_t, int64_t>> slice;
    for (int64_t z = 0; z < Z; ++z) {
        bar.Step("  ");
        slice.clear();
        for (int64_t y = 0; y < Y; ++y) {
            const int16_t* row = m + size_t((z * Y + y) * X);
            for (int64_t x = 0; x < X; ++x)
                if (row[x] != 0) slice.emplace_back(x, y);
        }
        std::stable_sort(slice.begin(), slice.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [x, y] : slice) {
            const int64_t wx = x + mx, wy = y + my, wz = z + mz;
            int64_t pairs = 0;
            for (int64_t c = wz - hz; c <= wz + hz; ++c)
                for (int64_t a = wx - h; a <= wx + h; ++a)
                    for (int64_t b = wy - h; b <= wy + h; ++b) {
                        const int64_t tx = a + Dx, ty = b + Dy, tz = c + Dz;
                        if (tx < 0 || ty < 0 || tz < 0 || tx >= EX || ty >= EY || tz >= EZ) continue;
                        const int p = Q(a, b, c);
                        const int q = Q(tx, ty, tz);
                        add(q * N + p);
                        add(p * N + q);
                        pairs += 2;
                    }
            if (Normalize && pairs == 0) {
                // No pair to normalise: the voxel keeps zero features.
                ++k;
                continue;
            }
            if (Normalize) {
                const float total = static_cast<float>(pairs);
                for (const int c : touched) P[size_t(c)] /= total;
            }
            float energy = 0, contrast = 0, mu = 0, idm = 0, entropy = 0;
            for (const int c : touched) {
                const int i = c / N, j = c % N;
                const float p = P[size_t(c)];
                const float diff = static_cast<float>(i - j);
                energy += p * p;
                contrast += diff * diff * p;
                mu += static_cast<float>(i) * p;
                idm += p / (1.0f + diff * diff);
                const size_t si = size_t(i + j), di = size_t(std::abs(i - j));
                if (s[si] == 0.0f) sTouched.push_back(int(si));
                if (dd[di] == 0.0f) dTouched.push_back(int(di));
                s[si] += p;
                dd[di] += p;
                entropy -= p * std::log(p);
            }
            float variance = 0, corr = 0;
            for (const int c : touched) {
                const float p = P[size_t(c)];
                const float di = static_cast<float>(c / N) - mu, dj = static_cast<float>(c % N) - mu;
                variance += di * di * p;
                corr += di * dj * p;
            }
            if (variance == 0.0f) {
                variance = 1.0f;
                corr = 0.0f;
            } else {
                corr /= variance;
            }
            float sumAvg = 0, sumVar = 0, sumEnt = 0, diffMean = 0, diffVar = 0, diffEnt = 0;
            // Only the sums and differences that occur are read.
            for (const int t : sTouched) sumAvg += static_cast<float>(t) * s[size_t(t)];
            for (const int t : sTouched) {
                const float st = s[size_t(t)];
                const float e = static_cast<float>(t) - sumAvg;
                sumVar += e * e * st;
                sumEnt -= st * std::log(st);
            }
            for (const int t : dTouched) diffMean += static_cast<float>(t) * dd[size_t(t)];
            for (const int t : dTouched) {
                const float dt = dd[size_t(t)];
                const float e = static_cast<float>(t) - diffMean;
                diffVar += e * e * dt;
                diffEnt -= dt * std::log(dt);
            }
            const float values[12] = {mu,     variance, contrast, energy,  corr,    idm,
                                      sumAvg, sumVar,   sumEnt,   entropy, diffVar, diffEnt};
            for (int f = 0; f < 12; ++f) result[f][k] = values[f];
            ++k;
            for (const int c : touched) P[size_t(c)] = 0.0f;
            touched.clear();
            for (const int t : sTouched) s[size_t(t)] = 0.0f;
            for (const int t : dTouched) dd[size_t(t)] = 0.0f;
            sTouched.clear();
            dTouched.clear();
        }
    }
    for (int f = 0; f < 12; ++f) *out[f] = result[f];
    return true;
}
