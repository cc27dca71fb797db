// Geometry shared by the reconstructions from free-hand ultrasound frames (contoured structures and
// grey-level volumes): each frame's plane computed once, the nearest frames of a point, the cells
// of the scattering and the clipped windows of the hole-filling passes.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Maths/mth_point.h>
#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <vector>

// A frame's plane computed once: its first pixel, the unit directions along its first row and
// column (from its corner pixels, as the image model measures distances and pixel positions), the
// unit normal and the pixel sizes.
struct FramePlane {
    bool valid = false;
    MTH_3D_DOUBLE origin;
    double row[3] = {0, 0, 0}, column[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
    double columnSize = 0.0, rowSize = 0.0;
    int columns = 0, rows = 0;

    explicit FramePlane(const DCM_STRUCT* frame) {
        if (frame == nullptr || frame->GetHeaderAddress() == nullptr) return;
        columns = frame->GetNbOfCols();
        rows = frame->GetNbOfRows();
        columnSize = frame->GetColPixelSize();
        rowSize = frame->GetRowPixelSize();
        if (columns < 2 || rows < 2) return;  // a single row or column spans no plane
        MTH_3D_DOUBLE corners[3];
        if (!frame->Get3DCoord(0, 0, &corners[0]) ||
            !frame->Get3DCoord(static_cast<unsigned>(columns - 1), 0, &corners[1]) ||
            !frame->Get3DCoord(0, static_cast<unsigned>(rows - 1), &corners[2]))
            return;
        origin = corners[0];
        if (!Unit(corners[0], corners[1], row) || !Unit(corners[0], corners[2], column)) return;
        normal[0] = row[1] * column[2] - row[2] * column[1];
        normal[1] = row[2] * column[0] - row[0] * column[2];
        normal[2] = row[0] * column[1] - row[1] * column[0];
        const double n = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (!(n > 1e-12) || !(columnSize > 0.0) || !(rowSize > 0.0)) return;
        for (double& c : normal) c /= n;
        valid = true;
    }
    static bool Unit(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b, double* out) {
        out[0] = b.x - a.x, out[1] = b.y - a.y, out[2] = b.z - a.z;
        const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        if (!(n > 0.0)) return false;
        for (int i = 0; i < 3; ++i) out[i] /= n;
        return true;
    }
    double Signed(const MTH_3D_DOUBLE& p) const {
        return (p.x - origin.x) * normal[0] + (p.y - origin.y) * normal[1] + (p.z - origin.z) * normal[2];
    }
    double Distance(const MTH_3D_DOUBLE& p) const { return std::fabs(Signed(p)); }
    // The point's orthogonal projection onto the plane.
    MTH_3D_DOUBLE Project(const MTH_3D_DOUBLE& p) const {
        const double d = Signed(p);
        return MTH_3D_DOUBLE(p.x - d * normal[0], p.y - d * normal[1], p.z - d * normal[2]);
    }
    // Pixel position of the point's orthogonal projection: u along the columns, v along the rows.
    void Pixel(const MTH_3D_DOUBLE& p, double& u, double& v) const {
        const double d[3] = {p.x - origin.x, p.y - origin.y, p.z - origin.z};
        u = (d[0] * row[0] + d[1] * row[1] + d[2] * row[2]) / columnSize;
        v = (d[0] * column[0] + d[1] * column[1] + d[2] * column[2]) / rowSize;
    }
};

// The nearest frame's index by the rule of Dcm_GetNearstImage (strictly nearer than 5000 mm and
// than every earlier frame; frames without a plane skipped), -1 when none. `exclude` is left out,
// so a second call with the first answer gives the second nearest.
inline int NearestFrame(const std::vector<FramePlane>& planes, const MTH_3D_DOUBLE& p, int exclude = -1) {
    double best = 5000.0;
    int index = -1;
    for (size_t f = 0; f < planes.size(); ++f) {
        if (!planes[f].valid || static_cast<int>(f) == exclude) continue;
        const double d = planes[f].Distance(p);
        if (d < best) {
            best = d;
            index = static_cast<int>(f);
        }
    }
    return index;
}

// The nearest and second nearest frames in one sweep, as two NearestFrame calls (the second
// leaving the first out) would find them; -1 where none.
inline void NearestTwoFrames(const std::vector<FramePlane>& planes, const MTH_3D_DOUBLE& p, int& first,
                             int& second) {
    double b1 = 5000.0, b2 = 5000.0;
    first = second = -1;
    for (size_t f = 0; f < planes.size(); ++f) {
        if (!planes[f].valid) continue;
        const double d = planes[f].Distance(p);
        if (d < b1) {
            b2 = b1, second = first;
            b1 = d, first = static_cast<int>(f);
        } else if (d < b2) {
            b2 = d, second = static_cast<int>(f);
        }
    }
}

// The eight corners of the grid cell holding the continuous voxel index q, in the fixed order
// (fx, fy, fz), (fx, fy, cz), (fx, cy, fz), (fx, cy, cz), (cx, fy, fz), ... (cx, cy, cz). False
// for an index no grid can reach (not finite or beyond 1e9).
inline bool VolCellCorners(const MTH_3D_DOUBLE& q, int corners[8][3]) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || std::fabs(q.x) > 1e9 ||
        std::fabs(q.y) > 1e9 || std::fabs(q.z) > 1e9)
        return false;
    const int fx = static_cast<int>(std::floor(q.x)), cx = static_cast<int>(std::ceil(q.x));
    const int fy = static_cast<int>(std::floor(q.y)), cy = static_cast<int>(std::ceil(q.y));
    const int fz = static_cast<int>(std::floor(q.z)), cz = static_cast<int>(std::ceil(q.z));
    const int c[8][3] = {{fx, fy, fz}, {fx, fy, cz}, {fx, cy, fz}, {fx, cy, cz},
                         {cx, fy, fz}, {cx, fy, cz}, {cx, cy, fz}, {cx, cy, cz}};
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a) corners[k][a] = c[k][a];
    return true;
}

// Every pixel (c, r) of a columns x rows frame with the continuous voxel index q of its position in
// the volume and the cell holding it: visit(c, r, q, corners). Nothing for a frame without a plane
// (its pixels have no position); pixels no grid can reach are skipped.
template <typename Visit>
void VolScanFrameCells(const VOL_STRUCT* volume, const DCM_STRUCT* frame, int columns, int rows,
                       Visit visit) {
    const double vx = volume->GetXVoxelSize(), vy = volume->GetYVoxelSize(), vz = volume->GetZVoxelSize();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            MTH_3D_DOUBLE P, q;
            if (!frame->Get3DCoord(static_cast<unsigned>(c), static_cast<unsigned>(r), &P)) return;
            volume->GetCoordinatesFromImageToVolume(P, &q);
            q.x /= vx, q.y /= vy, q.z /= vz;
            int corners[8][3];
            if (!VolCellCorners(q, corners)) continue;
            visit(c, r, q, corners);
        }
}

// The hole-filling window along one axis of `size` positions around v, clipped to the grid: the
// two border positions keep half-width 1, the others reach n on each side.
inline void VolHoleWindow(int v, int size, int n, int& lo, int& hi) {
    if (v == 0) {
        lo = 0, hi = size > 1 ? 1 : 0;
    } else if (v == size - 1) {
        lo = v - 1, hi = v;
    } else {
        lo = v - n < 0 ? 0 : v - n;
        hi = v + n > size - 1 ? size - 1 : v + n;
    }
}

// Patient position of voxel (i, j, k): upper-left corner + k vz a3 + j vy a2 + i vx a1, summed in
// that order (slice base, row base, voxel).
inline MTH_3D_DOUBLE VolVoxelPosition(const VOL_HEADER& h, int i, int j, int k) {
    const double vx = h.voxelSize.x, vy = h.voxelSize.y, vz = h.voxelSize.z;
    MTH_3D_DOUBLE p(h.upperLeft.x + k * vz * h.axes[2].x, h.upperLeft.y + k * vz * h.axes[2].y,
                    h.upperLeft.z + k * vz * h.axes[2].z);
    p = MTH_3D_DOUBLE(p.x + j * vy * h.axes[1].x, p.y + j * vy * h.axes[1].y, p.z + j * vy * h.axes[1].z);
    return MTH_3D_DOUBLE(p.x + i * vx * h.axes[0].x, p.y + i * vx * h.axes[0].y, p.z + i * vx * h.axes[0].z);
}
