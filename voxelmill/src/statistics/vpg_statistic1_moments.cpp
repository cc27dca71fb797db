// Gradients (codes 307, 308) and local window moments (codes 309 .. 312) of VPG_STATISTIC1.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_statistic1.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// i folded into 0 .. n - 1 by reflection about the first and last voxel (not repeated).
int64_t Fold(int64_t i, int64_t n) {
    // With n = 1 the reflection below would turn 1 into -1 and back for ever, so a single voxel
    // answers every index.
    if (n <= 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    // One reflection can land outside the other end, hence the loop. For n = 5, -2 gives 2 and 6
    // gives 8 - 6 = 2; for n = 3, 7 goes to -3, then 3, then 1.
    return i;
}

// Calls f(value) for every position of the window, slices outermost, then rows, then columns.
template <typename F>
size_t ForWindow(const VOL_DATA& d, const wstruct3d& w, F&& f) {
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int16_t* v = d.GetIDataAddress();
    // Counts window positions, not distinct voxels: a voxel reached again by folding is passed to
    // f again and weighs more. Limits are inclusive, and a reversed range leaves the count at 0.
    size_t n = 0;
    for (int64_t z = w.zmin; z <= w.zmax; ++z) {
        const int64_t fz = Fold(z, Z);
        for (int64_t y = w.ymin; y <= w.ymax; ++y) {
            const int16_t* row = v + static_cast<size_t>(X * (Fold(y, Y) + Y * fz));
            for (int64_t x = w.xmin; x <= w.xmax; ++x, ++n) f(static_cast<double>(row[Fold(x, X)]));
        }
    }
    return n;
}

// Sample standard deviation from the sum s1, the sum of squares s2 and the count n, so no second
// pass over the values is needed. The values 1, 2, 3 give s1 = 6, s2 = 14 and sqrt((14 - 12) / 2)
// = 1. Fewer than two values would divide by zero.
double Deviation(double s1, double s2, double n) {
    if (n < 2.0) return 0.0;
    // Rounding can leave a nearly constant window slightly below zero, which would make the root
    // NaN.
    return std::sqrt(std::max(0.0, (s2 - s1 * s1 / n) / (n - 1.0)));
}

// Along one axis of the grid (stride, size), out = sum of in over the mirrored offsets -w .. w.
void MirroredSums(const std::vector<int64_t>& in, std::vector<int64_t>& out, size_t X, size_t Y, size_t Z,
                  int axis, int w) {
    const size_t size = axis == 0 ? X : axis == 1 ? Y : Z;
    const size_t stride = axis == 0 ? 1 : axis == 1 ? X : X * Y;
    // Folded neighbours are worked out once per coordinate along the axis, already multiplied by
    // the stride, so the main loop needs no folding. With size 4 and w = 1, coordinate 0 gets
    // neighbours 1, 0, 1.
    std::vector<size_t> folded(size * (2 * static_cast<size_t>(w) + 1));
    for (size_t c = 0; c < size; ++c)
        for (int o = -w; o <= w; ++o)
            folded[c * (2 * w + 1) + (o + w)] =
                static_cast<size_t>(Fold(static_cast<int64_t>(c) + o, size)) * stride;
    const size_t count = X * Y * Z;
    for (size_t i = 0; i < count; ++i) {
        // c is the coordinate along the axis and base the same voxel with that coordinate set to
        // 0. With X = 4, Y = 3 and axis 1, i = 9 gives c = 2 and base = 1.
        const size_t c = (i / stride) % size;
        const size_t base = i - c * stride;
        const size_t* f = &folded[c * (2 * w + 1)];
        int64_t s = 0;
        for (int o = 0; o <= 2 * w; ++o) s += in[base + f[o]];
        // in and out must be different vectors, because later voxels still read the unsummed
        // values around i.
        out[i] = s;
    }
}

}  // namespace

// ---- gradients ----

bool VPG_STATISTIC1::GradientMagnitude() {
    return ComputeGradient(false);
}

bool VPG_STATISTIC1::DirectionalGradient() {
    return ComputeGradient(true);
}

// Fills Gradient with one value per voxel: the gradient's length, or its direction relative to the
// volume centre when directional is set. The old result is dropped first and the new one stored
// only at the end, so a refused call leaves Gradient empty.
bool VPG_STATISTIC1::ComputeGradient(bool directional) {
    Gradient.reset();
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message("Oubli de charger un volume");
        return false;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return false;
    const VOL_DATA& d = *VolIn->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int16_t* v = d.GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    // The trailing () zeroes the array; voxels skipped below by continue rely on it.
    std::shared_ptr<double[]> out(new double[d.GetNbOfVoxels()]());
    TSTD_WAIT_BAR bar;
    bar.SetTitle(directional ? "Calcul du gradient directionnel de chaque voxel!"
                             : "Calcul l'amplitude du gradient de chaque voxel!");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    // Forward difference, backward at the last index; an axis of one voxel has none.
    auto difference = [](const int16_t* p, int64_t c, int64_t n, int64_t stride) -> int {
        if (c + 1 < n) return p[stride] - p[0];
        if (c > 0) return p[-stride] - p[0];
        return 0;
    };
    // Whole-number centre: an axis of 4 voxels has its centre at index 2.
    const int64_t cx = X / 2, cy = Y / 2, cz = Z / 2;
    size_t i = 0;
    for (int64_t z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (int64_t y = 0; y < Y; ++y)
            for (int64_t x = 0; x < X; ++x, ++i) {
                // i advances in the loop header, so continue keeps it in step with x, y and z.
                if (mask != nullptr && mask[i] != VPG_OBJECT) continue;
                const int16_t* p = v + i;
                const int gx = difference(p, x, X, 1), gy = difference(p, y, Y, X),
                          gz = difference(p, z, Z, X * Y);
                // A flat spot keeps 0; its magnitude would be a zero divisor in the directional
                // case.
                if (gx == 0 && gy == 0 && gz == 0) continue;
                // Differences of 16-bit values reach 65535, whose square overflows a 32-bit int,
                // so the products are taken in 64 bits.
                const double magnitude =
                    std::sqrt(static_cast<double>(int64_t{gx} * gx + int64_t{gy} * gy + int64_t{gz} * gz));
                if (!directional) {
                    out[i] = magnitude;
                    continue;
                }
                const double dx = static_cast<double>(x - cx), dy = static_cast<double>(y - cy),
                             dz = static_cast<double>(z - cz);
                // The centre voxel has no outward direction, and n would be 0.
                if (dx == 0.0 && dy == 0.0 && dz == 0.0) continue;
                // The z distance is halved in the norm only.
                const double n = std::sqrt(dx * dx + dy * dy + (0.5 * dz) * (0.5 * dz));
                // Negated dot product of the gradient direction with the outward direction, so
                // grey values that fall away from the centre give a positive result. With gx = -10
                // and dx = 3 alone the value is 1; with gz = -10 and dz = 4 alone, n is 2 and the
                // value is 2.
                out[i] = -(gx * (dx / n) + gy * (dy / n) + gz * (dz / n)) / magnitude;
            }
    }
    Gradient = std::move(out);
    return true;
}

// ---- window moments ----

double VPG_STATISTIC1::AverageGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const {
    if (!Vpg_HasVoxels(volume) || window == nullptr) return 0.0;
    double sum = 0.0;
    const size_t n = ForWindow(*volume->data, *window, [&](double v) { sum += v; });
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

double VPG_STATISTIC1::StddevGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const {
    if (!Vpg_HasVoxels(volume) || window == nullptr) return 0.0;
    double s1 = 0.0, s2 = 0.0;
    const size_t n = ForWindow(*volume->data, *window, [&](double v) {
        s1 += v;
        s2 += v * v;
    });
    return Deviation(s1, s2, static_cast<double>(n));
}

// Mean third power of the standardised values, found in separate window passes for mean, deviation
// and sum. The values 0, 0, 0, 4 have m = 1 and s = 2, so the result is (3 * -0.125 + 3.375) / 4 =
// 0.75.
double VPG_STATISTIC1::KurtosisGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const {
    const double m = AverageGreyLevel(volume, window);
    const double s = StddevGreyLevel(volume, window);
    // Besides keeping near-flat windows from dividing by almost nothing, this catches a null
    // window or missing voxels, for which StddevGreyLevel returns 0, before they are dereferenced
    // below.
    if (s < 0.01) return 0.0;
    double sum = 0.0;
    const size_t n = ForWindow(*volume->data, *window, [&](double v) {
        const double t = (v - m) / s;
        sum += t * t * t;
    });
    return sum / static_cast<double>(n);
}

double VPG_STATISTIC1::SkewGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const {
    const double m = AverageGreyLevel(volume, window);
    const double s = StddevGreyLevel(volume, window);
    if (s < 0.01) return 0.0;
    double sum = 0.0;
    const size_t n = ForWindow(*volume->data, *window, [&](double v) {
        const double t = (v - m) / s;
        sum += t * t * t * t;
    });
    return sum / static_cast<double>(n);
}

// Scales each moment for its type. A flat window gives 128 for types 2 and 3, and a third-power
// mean of 0.75 becomes 203. An unknown type gives -1.
double VPG_STATISTIC1::ApplyFeatures(VOL_STRUCT* volume, const wstruct3d* window, int type) const {
    switch (type) {
        case 0: return AverageGreyLevel(volume, window);
        case 1: return 0.2 * StddevGreyLevel(volume, window);
        case 2: return 100.0 * KurtosisGreyLevel(volume, window) + 128.0;
        case 3: return 10000.0 * SkewGreyLevel(volume, window) + 128.0;
        default: return -1.0;
    }
}

// Writes one value per voxel of volume to out, which must hold that many; voxels outside the mask
// get 0. Inputs that are refused leave out untouched.
void VPG_STATISTIC1::MeasureWindow(VOL_STRUCT* volume, int w, int type, double* out) const {
    if (!Vpg_HasVoxels(volume) || out == nullptr || w < 1 || !Vpg_MaskFits(volume, Voi)) return;
    const VOL_DATA& d = *volume->data;
    const int64_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    // A window wider than an axis would mirror out of the volume.
    if (w >= X || w >= Y || w >= Z) return;
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    const size_t count = d.GetNbOfVoxels();
    if (type == 0 || type == 1) {
        // Sums of whole values are exact, so the three passes of running sums along x, y and z give
        // the window sums of AverageGreyLevel and StddevGreyLevel to the last bit.
        const int16_t* v = d.GetIDataAddress();
        std::vector<int64_t> a(count), b(count);
        auto windowSums = [&](bool squares) {
            for (size_t i = 0; i < count; ++i) a[i] = squares ? int64_t{v[i]} * v[i] : v[i];
            MirroredSums(a, b, X, Y, Z, 0, w);
            MirroredSums(b, a, X, Y, Z, 1, w);
            MirroredSums(a, b, X, Y, Z, 2, w);
            // Returned by value: b is scratch space that the call for the squares overwrites.
            return b;
        };
        const std::vector<int64_t> s1 = windowSums(false);
        std::vector<int64_t> s2;
        if (type == 1) s2 = windowSums(true);
        // Mirrored positions count too, so every window has the same size, 27 for w = 1.
        const double n = std::pow(2.0 * w + 1.0, 3.0);
        for (size_t i = 0; i < count; ++i) {
            if (mask != nullptr && mask[i] != VPG_OBJECT) {
                out[i] = 0.0;
                continue;
            }
            const double sum = static_cast<double>(s1[i]);
            out[i] = type == 0 ? sum / n : 0.2 * Deviation(sum, static_cast<double>(s2[i]), n);
        }
        return;
    }
    size_t i = 0;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x, ++i) {
                if (mask != nullptr && mask[i] != VPG_OBJECT) {
                    out[i] = 0.0;
                    continue;
                }
                // Limits are listed as y, x, z and must follow the field order of wstruct3d. They
                // may reach outside the volume, since ForWindow folds them back.
                const wstruct3d window{y - w, y + w, x - w, x + w, z - w, z + w};
                out[i] = ApplyFeatures(volume, &window, type);
            }
}

// Repeats the checks of MeasureWindow, which returns nothing, so that a refusal is reported and
// StatLoc keeps its earlier contents.
bool VPG_STATISTIC1::LocalMoment(int type) {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_MaskFits(VolIn, Voi)) return false;
    const VOL_DATA& d = *VolIn->data;
    if (W < 1 || W >= static_cast<int64_t>(d.GetXSize()) || W >= static_cast<int64_t>(d.GetYSize()) ||
        W >= static_cast<int64_t>(d.GetZSize()))
        return false;
    const size_t count = d.GetNbOfVoxels();
    // Reused in place; a volume of another voxel count needs a new array.
    if (!StatLoc || StatLocCount != count) {
        StatLoc = std::shared_ptr<double[]>(new double[count]());
        StatLocCount = count;
    }
    MeasureWindow(VolIn, W, type, StatLoc.get());
    return true;
}

// This and the three methods below write to the same StatLoc, so a caller needing two moments must
// copy the first before asking for the second.
bool VPG_STATISTIC1::AverageLocal() {
    return LocalMoment(0);
}
bool VPG_STATISTIC1::StddevLocal() {
    return LocalMoment(1);
}
bool VPG_STATISTIC1::SkewnessLocal() {
    return LocalMoment(3);
}
bool VPG_STATISTIC1::KurtosisLocal() {
    return LocalMoment(2);
}
