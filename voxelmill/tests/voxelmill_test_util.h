// Helpers shared by the Voxelmill tests: volumes filled by a rule or from a seed, their voxels as
// vectors, and a plain reflection rule.
#pragma once

#include <Volume/vol_struct.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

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
inline std::unique_ptr<VOL_STRUCT> SeededVolume(unsigned x, unsigned y, unsigned z, unsigned seed, int lo, int hi,
                                                int markEvery = 0) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(lo, hi), mark(32761, 32767);
    std::uniform_int_distribution<int> pick(0, markEvery > 0 ? markEvery - 1 : 0);
    return MakeVolume(x, y, z, [&](int, int, int) { return markEvery > 0 && pick(gen) == 0 ? mark(gen) : value(gen); });
}

inline std::vector<int> Voxels(const VOL_STRUCT& v) {
    const int16_t* p = v.data->GetIDataAddress();
    return std::vector<int>(p, p + v.data->GetNbOfVoxels());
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
