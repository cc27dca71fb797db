// Helpers shared by the Matching tests: volumes filled by a rule with a chosen geometry.
#pragma once

#include <Volume/vol_struct.h>

#include <functional>
#include <memory>

// A volume of the given sizes whose voxel (i, j, k) holds f(i, j, k): unit axes, voxel size s,
// upper-left corner at the origin.
inline std::unique_ptr<VOL_STRUCT> MakeVolume(unsigned x, unsigned y, unsigned z,
                                              const std::function<int(int, int, int)>& f = nullptr,
                                              double s = 1.0) {
    auto v = std::make_unique<VOL_STRUCT>(x, y, z);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = 1;
    h->voxelSize.Set3DCoord(s, s, s);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h->lowerRight.Set3DCoord(x * s, y * s, z * s);
    if (f)
        for (unsigned k = 0; k < z; ++k)
            for (unsigned j = 0; j < y; ++j)
                for (unsigned i = 0; i < x; ++i) v->data->SetValue(i, j, k, f(int(i), int(j), int(k)));
    v->data->SetMinMax();
    return v;
}
