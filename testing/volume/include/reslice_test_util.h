// Helpers shared by the tests of images cut from a volume: a small volume of a given shape whose
// voxels follow a rule, and pixel access.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

// The warning given when a volume is not tomographic.
inline const char* const kNotTomographic = "Attention : il ne s'agit pas d'un volume tomographique";

struct VolumeShape {
    unsigned int x, y, z;
    double vx, vy, vz;
    int plan;
    const char* modality;
};

// Voxel (i, j, k) holds f(i, j, k); axes x, y, z unless oblique, where they are a seeded rotation,
// with the corner away from the origin.
inline std::unique_ptr<VOL_STRUCT> MakeVolume(const VolumeShape& s,
                                              const std::function<int(int, int, int)>& f,
                                              bool oblique = false) {
    auto v = std::make_unique<VOL_STRUCT>(s.x, s.y, s.z);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = s.plan;
    h->voxelSize.Set3DCoord(s.vx, s.vy, s.vz);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    if (oblique) {
        std::mt19937 random(45);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        double a[3][3];
        for (int i = 0; i < 3; ++i) {  // Gram-Schmidt on random vectors
            for (double& c : a[i]) c = u(random);
            for (int j = 0; j < i; ++j) {
                const double d = a[i][0] * a[j][0] + a[i][1] * a[j][1] + a[i][2] * a[j][2];
                for (int c = 0; c < 3; ++c) a[i][c] -= d * a[j][c];
            }
            const double n = std::sqrt(a[i][0] * a[i][0] + a[i][1] * a[i][1] + a[i][2] * a[i][2]);
            for (double& c : a[i]) c /= n;
            h->axes[i] = MTH_3D_VECT_DOUBLE(a[i][0], a[i][1], a[i][2]);
        }
        h->upperLeft.Set3DCoord(-123.25, 47.5, 310.75);
    }
    Vol_SetHeaderText(h->modalityText, s.modality);
    Vol_SetHeaderText(h->patientName, "DOE^JANE");
    Vol_SetHeaderText(h->patientId, "P45");
    Vol_SetHeaderText(h->patientSex, "F");
    Vol_SetHeaderText(h->patientBirthDate, "19600101");
    for (unsigned int k = 0; k < s.z; ++k)
        for (unsigned int j = 0; j < s.y; ++j)
            for (unsigned int i = 0; i < s.x; ++i) v->data->SetValue(i, j, k, f(int(i), int(j), int(k)));
    v->data->SetMinMax();
    return v;
}

inline int Index(int i, int j, int k) {
    return i + 10 * j + 100 * k;
}

inline int Pixel(const DCM_STRUCT& image, unsigned int c, unsigned int r) {
    return image.Data->GetIDataAddress()[size_t{r} * image.Data->GetNbOfCols() + c];
}

// Voxel-unit and millimetre coordinates of pixel (c, r) taken back into the volume.
inline void BackToVolume(const VOL_STRUCT& v, const DCM_STRUCT& image, unsigned int c, unsigned int r,
                         double f[3], double mm[3]) {
    MTH_3D_DOUBLE p, q;
    ASSERT_TRUE(image.Get3DCoord(c, r, &p));
    v.GetCoordinatesFromImageToVolume(p, &q);
    mm[0] = q.x, mm[1] = q.y, mm[2] = q.z;
    f[0] = q.x / v.GetXVoxelSize(), f[1] = q.y / v.GetYVoxelSize(), f[2] = q.z / v.GetZVoxelSize();
}
