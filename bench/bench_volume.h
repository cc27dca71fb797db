// Synthetic int16 volumes for the Volume and Voxelmill benchmarks: the voxel fills and the header
// grid they share, so that the programs measure alike data. The fills take the generator, whose
// seed and sequence the programs' figures depend on, and write slice by slice, row by row.
#pragma once

#include <Volume/vol_struct.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

namespace kestrano::bench {

// The CT series most volume benchmarks work on: 512 x 512 x 300 voxels.
constexpr unsigned int kX = 512, kY = 512, kZ = 300;
constexpr size_t kVoxels = size_t{kX} * kY * kZ;

// Voxel size (mm) and identity axes.
inline void SetAxialGrid(VOL_HEADER& h, double vx, double vy, double vz) {
    h.voxelSize.Set3DCoord(vx, vy, vz);
    h.axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
}

// A CT-like body: air (-1000) around an elliptic body of soft tissue (40) with a bone core (900),
// centred on (256, 256), uniform noise of +-20. With `rampPeriod`, slice k adds k % rampPeriod, so
// that the slices differ.
inline void FillCtBody(int16_t* p, unsigned nx, unsigned ny, unsigned nz, std::mt19937& random,
                       unsigned rampPeriod = 0) {
    std::uniform_int_distribution<int> noise(-20, 20);
    for (unsigned int k = 0; k < nz; ++k)
        for (unsigned int j = 0; j < ny; ++j)
            for (unsigned int i = 0; i < nx; ++i) {
                const double r = std::hypot(i - 256.0, (j - 256.0) * 1.3);
                const int value = r < 200 ? (r < 40 ? 900 : 40) : -1000;
                *p++ =
                    static_cast<int16_t>(value + noise(random) + (rampPeriod != 0 ? int(k % rampPeriod) : 0));
            }
}

// A body disc: 1040 inside a circle of radius 200 about (256, 256), -1000 outside, uniform noise
// of +-40.
inline void FillBodyDisc(int16_t* p, unsigned nx, unsigned ny, unsigned nz, std::mt19937& random) {
    std::uniform_int_distribution<int> noise(-40, 40);
    for (size_t z = 0; z < nz; ++z)
        for (size_t y = 0; y < ny; ++y)
            for (size_t x = 0; x < nx; ++x) {
                const double r = std::hypot(double(x) - 256, double(y) - 256);
                *p++ = static_cast<int16_t>((r < 200 ? 1040 : -1000) + noise(random));
            }
}

}  // namespace kestrano::bench
