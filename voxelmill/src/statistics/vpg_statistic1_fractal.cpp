// The fractal measures of VPG_STATISTIC1: differential box counting (code 2), the generalised
// dimension (code 4), the spectrum of generalised dimensions (code 3) and the local dimension by
// the blanket method.
#include <Maths/mth_fft.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_statistic1.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "transforms/vpg_texture_internal.h"

namespace {

const char* const kNoInput = " Pas de volume d'entrée! ";

// Half-up rounding of a box index: floor, or ceil from a fraction of one half.
double Near(double t) {
    const double f = std::floor(t);
    return t - f < 0.5 ? f : std::ceil(t);
}

// The level counts of the columns of side s (origins s - 1 apart along x and y, every slice) with
// box height h, in the order visited (x origin outer). A column's count needs only its smallest
// and largest valued voxel; a column without any valued voxel is left out.
std::vector<int64_t> ColumnCounts(const VOL_DATA& d, int s, double h) {
    std::vector<int64_t> counts;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int64_t step = s - 1;
    const int16_t* v = d.GetIDataAddress();
    for (int64_t x0 = 0; x0 < X - step; x0 += step)
        for (int64_t y0 = 0; y0 < Y - step; y0 += step) {
            int lo = VOL_NO_VALUE, hi = -32769;
            for (int64_t z = 0; z < Z; ++z)
                for (int64_t y = y0; y <= y0 + step; ++y) {
                    const int16_t* row = v + static_cast<size_t>(X * (y + Y * z));
                    for (int64_t x = x0; x <= x0 + step; ++x) {
                        const int value = row[x];
                        if (Vol_IsNoValue(value)) continue;
                        lo = std::min(lo, value);
                        hi = std::max(hi, value);
                    }
                }
            if (hi < lo) continue;
            counts.push_back(static_cast<int64_t>(Near(hi / h) - Near(lo / h)) + 1);
        }
    return counts;
}

int64_t Total(const std::vector<int64_t>& counts) {
    int64_t t = 0;
    for (const int64_t c : counts) t += c;
    return t;
}

// G = max - min + 1 over the valued voxels, the cached extremes refreshed.
double RefreshedLevels(VOL_DATA& d) {
    d.SetMin();
    d.SetMax();
    return static_cast<double>(d.GetMax()) - d.GetMin() + 1.0;
}

}  // namespace

bool VPG_STATISTIC1::FractalDimensionByDBCMethod() {
    if (VolIn == nullptr) {
        Vpg_Message(kNoInput);
        return false;
    }
    if (FDSizeBox < 2) {
        Vpg_Message(" Taille de la boite non initialisée! ");
        return false;
    }
    if (!Vpg_HasVoxels(VolIn)) return false;
    VOL_DATA& d = *VolIn->data;
    const double levels = RefreshedLevels(d);
    // One side gives one point, and no slope.
    if (FDSizeBox < 3) return false;
    const double Y = d.GetYSize();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul de la dimension fractale via DBC");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(FDSizeBox);
    std::vector<double> x, y;
    for (double s = 2.0; s <= FDSizeBox; s += 1.0) {
        bar.Step("  ");
        const int64_t total = Total(ColumnCounts(d, static_cast<int>(s), levels * s / Y));
        // A side without a column has no logarithm: no dimension can be fitted.
        if (total <= 0) return false;
        x.push_back(std::log(Y / s));
        y.push_back(std::log(static_cast<double>(total)));
    }
    SetResult(std::fabs(Mth_Pente(x, y)));
    return true;
}

bool VPG_STATISTIC1::MultiFractalDimension() {
    if (VolIn == nullptr) {
        Vpg_Message(kNoInput);
        return false;
    }
    if (VolIn->GetHeaderAddress() == nullptr || !Vpg_HasVoxels(VolIn)) return false;
    VOL_DATA& d = *VolIn->data;
    const double levels = RefreshedLevels(d);
    const double Y = d.GetYSize();
    constexpr int M = 32;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul du spectre multifractal");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(M);
    const double q = FDq;
    std::vector<double> x, lnZ, H;
    for (double s = 2.0; s < M; s += 2.0) {
        bar.Step("  ");
        const std::vector<int64_t> counts = ColumnCounts(d, static_cast<int>(s), levels * s / M);
        const int64_t total = Total(counts);
        if (total <= 0) return false;
        double z = 0.0, h = 0.0;
        for (const int64_t n : counts) {
            const double p = static_cast<double>(n) / static_cast<double>(total);
            z += std::pow(p, q);
            h += p * std::log(p);
        }
        x.push_back(std::log(Y / s));
        lnZ.push_back(std::log(z));
        H.push_back(h);
    }
    const double D = FDq == 1 ? -Mth_Pente(x, H) : -Mth_Pente(x, lnZ) / static_cast<double>(FDq - 1);
    // A moment sum that underflows or overflows at an extreme order has no logarithm.
    if (!std::isfinite(D)) return false;
    SetResult(D);
    return true;
}

bool VPG_STATISTIC1::HolderSpectral() {
    FDHolderSpectrale.clear();
    if (VolIn == nullptr) {
        Vpg_Message(kNoInput);
        return false;
    }
    if (VolIn->GetHeaderAddress() == nullptr || !Vpg_HasVoxels(VolIn)) return false;
    VOL_DATA& d = *VolIn->data;
    const double levels = RefreshedLevels(d);
    const double Y = d.GetYSize();
    constexpr double s = 10.0;
    const double scale = std::log10(Y / s);
    // Y = 10 is a zero scale: every value would be infinite.
    if (scale == 0.0) return false;
    const std::vector<int64_t> counts = ColumnCounts(d, static_cast<int>(s), levels * s / Y);
    const int64_t total = Total(counts);
    if (total <= 0) return false;
    std::vector<float> p(counts.size());
    for (size_t c = 0; c < counts.size(); ++c)
        p[c] = static_cast<float>(static_cast<double>(counts[c]) / static_cast<double>(total));
    std::vector<float> alpha, f;
    for (float q = 0.0f; q <= 30.0f; q += 1.0f) {
        double A = 0.0, B = 0.0;
        for (const float pc : p) {
            const double w = std::pow(static_cast<double>(pc), static_cast<double>(q));
            A += w * std::log10(static_cast<double>(pc));
            B += w;
        }
        const double L = scale * B;
        alpha.push_back(static_cast<float>(A / L));
        f.push_back(static_cast<float>((q * A - B * std::log10(B)) / L));
    }
    std::vector<float> spectrum;
    for (int qi = 0; qi <= 30; ++qi) {
        if (qi == 1) continue;
        const float q = static_cast<float>(qi);
        const float tau = q * alpha[qi] - f[qi];
        spectrum.push_back(-tau / (q - 1.0f));
        if (!std::isfinite(spectrum.back())) return false;
    }
    FDHolderSpectrale = std::move(spectrum);
    return true;
}

// ---- blanket method ----

double VPG_STATISTIC1::LocalBlanketMethod(VOL_STRUCT* volume, int row, int column, int slice, int w,
                                          int nbScales) const {
    if (!Vpg_HasVoxels(volume) || w < 3 || w % 2 == 0 || nbScales < 2) return 0.0;
    const VOL_DATA& d = *volume->data;
    const int h = w / 2;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    if (column - h - 1 < 0 || row - h - 1 < 0 || slice - h - 1 < 0 || column + h + 1 >= X ||
        row + h + 1 >= Y || slice + h + 1 >= Z)
        return 0.0;
    return vpg_internal::BlanketDimension<double>(d.GetIDataAddress(), X, Y, row, column, slice, h, h,
                                                  nbScales);
}

std::unique_ptr<double[]> VPG_STATISTIC1::ComputeFDByLocalBlanketMethod(int w, int nbScales) {
    if (!Vpg_HasVoxels(VolIn) || w < 3 || w % 2 == 0 || nbScales < 2 || !Vpg_MaskFits(VolIn, Voi))
        return nullptr;
    const VOL_DATA& d = *VolIn->data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    const int m = (w + 2) / 2;
    // The margin mirrors the volume about its first and last voxel along each axis (the face voxel
    // is not repeated), at every window size, so border voxels never see zeros.
    VOL_STRUCT extended(static_cast<unsigned>(X + 2 * m), static_cast<unsigned>(Y + 2 * m),
                        static_cast<unsigned>(Z + 2 * m));
    if (!Vpg_HasVoxels(&extended)) return nullptr;
    auto fold = [](int i, int n) {
        if (n == 1) return 0;
        while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
        return i;
    };
    const int16_t* in = d.GetIDataAddress();
    int16_t* out = extended.data->GetIDataAddress();
    const size_t EX = static_cast<size_t>(X) + 2 * m, EY = static_cast<size_t>(Y) + 2 * m;
    for (int z = -m; z < Z + m; ++z)
        for (int y = -m; y < Y + m; ++y) {
            const int16_t* src =
                in + static_cast<size_t>(X) * (fold(y, Y) + static_cast<size_t>(Y) * fold(z, Z));
            int16_t* dst = out + EX * ((y + m) + EY * static_cast<size_t>(z + m));
            for (int x = -m; x < X + m; ++x) dst[x + m] = src[fold(x, X)];
        }
    auto result = std::make_unique<double[]>(d.GetNbOfVoxels());
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul de la dimension fractale locale via Blanket Method");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(Z);
    size_t i = 0;
    for (int z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x, ++i) {
                if (mask != nullptr && mask[i] != VPG_OBJECT) continue;
                result[i] = LocalBlanketMethod(&extended, y + m, x + m, z + m, w, nbScales);
            }
    }
    return result;
}
