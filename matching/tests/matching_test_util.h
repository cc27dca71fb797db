// Helpers shared by the Matching tests: volumes and images filled by a rule with a chosen geometry,
// and the oracles' view of our points.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Volume/vol_struct.h>

#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Degrees to radians.
inline constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A point as Eigen's vector.
inline Eigen::Vector3d ToEigen(const MTH_3D_DOUBLE& p) {
    return {p.x, p.y, p.z};
}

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

// A columns x rows image with f(c, r) stored, 16 bits allocated, MONOCHROME2, its range recomputed.
inline std::unique_ptr<DCM_STRUCT> FilledImage(int cols, int rows, const std::function<int(int, int)>& f,
                                               short bits = 12) {
    auto im = std::make_unique<DCM_STRUCT>(cols, rows, nullptr);
    DCM_HEADER* h = im->GetHeaderAddress();
    h->bitsAllocated = 16;
    h->bitsStored = bits;
    h->photometricInterpretation = 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) im->Data->SetValue(c, r, static_cast<int32_t>(f(c, r)));
    im->Data->SetMinMax();
    return im;
}

// The stored values of an image, row by row.
inline std::vector<int> Pixels(const DCM_STRUCT& im) {
    const int32_t* p = im.Data->GetIDataAddress();
    return std::vector<int>(p, p + size_t{im.Data->GetNbOfCols()} * im.Data->GetNbOfRows());
}
