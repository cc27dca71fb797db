// Helpers shared by the Voxelmill tests: the object mark, volumes filled by a rule or from a seed,
// their voxels as vectors, a least-squares slope and a plain reflection rule.
#pragma once

#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

// The mark of a voxel inside the object or volume of interest.
inline constexpr int kObject = 32761;

// A volume of the given sizes whose voxel (i, j, k) holds f(i, j, k), with an axial unit header.
inline std::unique_ptr<VOL_STRUCT> MakeVolume(unsigned x, unsigned y, unsigned z,
                                              const std::function<int(int, int, int)>& f = nullptr) {
    auto v = std::make_unique<VOL_STRUCT>(x, y, z);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = 1;
    h->voxelSize.Set3DCoord(1.0, 1.0, 1.0);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h->lowerRight.Set3DCoord(x, y, z);
    if (f)
        for (unsigned k = 0; k < z; ++k)
            for (unsigned j = 0; j < y; ++j)
                for (unsigned i = 0; i < x; ++i) v->data->SetValue(i, j, k, f(int(i), int(j), int(k)));
    return v;
}

// Values in [lo, hi] from a seed; about one voxel in `markEvery` holds a no-value mark (32761 ..
// 32767) when markEvery > 0.
inline std::unique_ptr<VOL_STRUCT> SeededVolume(unsigned x, unsigned y, unsigned z, unsigned seed, int lo,
                                                int hi, int markEvery = 0) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(lo, hi), mark(32761, 32767);
    std::uniform_int_distribution<int> pick(0, markEvery > 0 ? markEvery - 1 : 0);
    return MakeVolume(
        x, y, z, [&](int, int, int) { return markEvery > 0 && pick(gen) == 0 ? mark(gen) : value(gen); });
}

inline std::vector<int> Voxels(const VOL_STRUCT& v) {
    const int16_t* p = v.data->GetIDataAddress();
    return std::vector<int>(p, p + v.data->GetNbOfVoxels());
}

// Least-squares slope of y on x, formed here from plain sums.
inline double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// n folded into 0 .. size - 1 by mirror reflection about the edge voxels.
inline int Mirror(int n, int size) {
    if (size == 1) return 0;
    for (;;) {
        if (n < 0)
            n = -n;
        else if (n >= size)
            n = 2 * size - 2 - n;
        else
            return n;
    }
}

// A seeded tree of tubes of 32761 in 0 in an n^3 volume: a trunk rising from near the bottom,
// each segment ending in two children tilted at random, `depth` levels; the trunk is `trunk` x n
// long and each level `shrink` x its parent; radii shrink by 0.8 per level from rmax down to
// rmin. Every face keeps one voxel of background.
inline std::unique_ptr<VOL_STRUCT> TreeOfTubes(unsigned n, unsigned seed, double rmax, double rmin, int depth,
                                               double trunk = 0.35, double shrink = 0.7) {
    auto v = MakeVolume(n, n, n);
    int16_t* p = v->data->GetIDataAddress();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> tilt(-0.9, 0.9);
    const int N = static_cast<int>(n);
    std::function<void(double, double, double, double, double, double, double, double, int)> grow;
    grow = [&](double x, double y, double z, double dx, double dy, double dz, double len, double r,
               int level) {
        const double ex = x + dx * len, ey = y + dy * len, ez = z + dz * len;
        const int lo[3] = {int(std::min(x, ex) - r) - 1, int(std::min(y, ey) - r) - 1,
                           int(std::min(z, ez) - r) - 1};
        const int hi[3] = {int(std::max(x, ex) + r) + 1, int(std::max(y, ey) + r) + 1,
                           int(std::max(z, ez) + r) + 1};
        for (int k = std::max(1, lo[2]); k <= std::min(N - 2, hi[2]); ++k)
            for (int j = std::max(1, lo[1]); j <= std::min(N - 2, hi[1]); ++j)
                for (int i = std::max(1, lo[0]); i <= std::min(N - 2, hi[0]); ++i) {
                    const double t = std::clamp((i - x) * dx + (j - y) * dy + (k - z) * dz, 0.0, len);
                    const double qx = i - (x + dx * t), qy = j - (y + dy * t), qz = k - (z + dz * t);
                    if (qx * qx + qy * qy + qz * qz <= r * r) p[i + N * (j + N * k)] = 32761;
                }
        if (level == depth) return;
        for (int c = 0; c < 2; ++c) {
            double cx = dx + tilt(gen), cy = dy + tilt(gen), cz = dz + 0.3 * tilt(gen);
            const double norm = std::sqrt(cx * cx + cy * cy + cz * cz);
            cx /= norm, cy /= norm, cz /= norm;
            grow(ex, ey, ez, cx, cy, cz, len * shrink, std::max(rmin, r * 0.8), level + 1);
        }
    };
    grow(n / 2.0, n / 2.0, n * 0.08, 0.0, 0.0, 1.0, n * trunk, rmax, 0);
    return v;
}
