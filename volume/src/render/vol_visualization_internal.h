// Helpers shared by the renderer's set-up, ray casting and splatting: rounding, colour bytes and
// the header geometry that a render puts back on every path.
#pragma once

#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_visualization_function.h>

#include <algorithm>
#include <cmath>

// Nearest integer, halves away from zero, saturated to +-2^30 (NaN gives 0) so that indices and
// pixel numbers computed from it never overflow.
inline int Vol_RenderNint(double x) {
    if (!(x == x)) return 0;
    constexpr double limit = 1073741824.0;
    if (x >= limit) return static_cast<int>(limit);
    if (x <= -limit) return -static_cast<int>(limit);
    return x >= 0.0 ? static_cast<int>(x + 0.5) : static_cast<int>(x - 0.5);
}

// An intensity as a colour byte: at most 1.0 (and not below 0) before rounding.
inline unsigned char Vol_RenderByte(double c) {
    if (!(c > 0.0)) return 0;
    return static_cast<unsigned char>(Vol_RenderNint(255.0 * std::min(c, 1.0)));
}

// Saves the axes and both corners of a header and writes them back when it goes out of scope.
class VolRenderGeometryGuard {
  public:
    explicit VolRenderGeometryGuard(VOL_HEADER* h) : header(h) {
        for (int i = 0; i < 3; ++i) saved.axes[i] = h->axes[i];
        saved.upperLeft = h->upperLeft;
        saved.lowerRight = h->lowerRight;
    }
    ~VolRenderGeometryGuard() {
        for (int i = 0; i < 3; ++i) header->axes[i] = saved.axes[i];
        header->upperLeft = saved.upperLeft;
        header->lowerRight = saved.lowerRight;
    }
    VolRenderGeometryGuard(const VolRenderGeometryGuard&) = delete;
    VolRenderGeometryGuard& operator=(const VolRenderGeometryGuard&) = delete;

  private:
    VOL_HEADER* header;
    VOL_VISUALIZATION_FUNCTION::SavedGeometry saved;
};

// A (3 x 3 block of a) change of reference applied to a point (with its last column) or to a
// direction (without it).
inline MTH_3D_DOUBLE Vol_RenderApply(const MTH_MATRIX_CHGREF& m, const MTH_3D_DOUBLE& p) {
    MTH_3D_DOUBLE out;
    // The render matrices are computed before any point is turned; an uncomputed one leaves the origin.
    static_cast<void>(m.ChangeRef(p, &out));
    return out;
}
inline MTH_3D_VECT_DOUBLE Vol_RenderTurn(const MTH_MATRIX_CHGREF& m, const MTH_3D_VECT_DOUBLE& v) {
    return MTH_3D_VECT_DOUBLE(m.Get(0, 0) * v.x + m.Get(0, 1) * v.y + m.Get(0, 2) * v.z,
                              m.Get(1, 0) * v.x + m.Get(1, 1) * v.y + m.Get(1, 2) * v.z,
                              m.Get(2, 0) * v.x + m.Get(2, 1) * v.y + m.Get(2, 2) * v.z);
}
