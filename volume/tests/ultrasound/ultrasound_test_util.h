// Helpers shared by the ultrasound volume tests.
#pragma once

#include <Volume/vol_struct.h>

#include <memory>

// A volume of x * y * z voxels of (vx, vy, vz) mm on the patient axes from (0, 0, 0), every voxel v.
inline std::unique_ptr<VOL_STRUCT> Grid(unsigned x, unsigned y, unsigned z, int v, double vx = 1,
                                        double vy = 1, double vz = 1) {
    auto vol = std::make_unique<VOL_STRUCT>(x, y, z);
    vol->header->voxelSize = MTH_3D_DOUBLE(vx, vy, vz);
    vol->header->upperLeft = MTH_3D_DOUBLE(0, 0, 0);
    vol->header->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    vol->header->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    vol->header->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    vol->data->Init(v);
    return vol;
}
