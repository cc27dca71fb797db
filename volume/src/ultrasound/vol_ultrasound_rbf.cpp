// Grey-level ultrasound volumes by radial basis functions: each voxel from the pixels of its ten
// nearest frames that fall in a box around it, evaluated through the interpolant's closed form.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_sort.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "vol_ultrasound_internal.h"

namespace {

constexpr int kEmpty = -1;
constexpr int kMinNeighbours = 30;
constexpr int kMaxRadius = 10;
constexpr size_t kNearestFrames = 10;

// The neighbour box of voxel (x, y, z) at radius r, on whole millimetres: a sample (px, py, pz) is
// inside when floor(lo.x) < ceil(px), floor(px) < ceil(hi.x), and for y and z
// floor(lo) < ceil(p) < ceil(hi).
struct RbfBox {
    double lo[3], hi[3];  // floor of the lower corner, ceil of the upper corner

    RbfBox(const VOL_HEADER& h, int x, int y, int z, int r, const int sizes[3]) {
        const int index[3] = {x, y, z};
        int low[3], high[3];
        for (int a = 0; a < 3; ++a) {
            const int i = index[a];
            // The upper end is not limited to the grid; the lower is at 0 near the start.
            if (i < r)
                low[a] = 0, high[a] = i + r;
            else if (i == sizes[a] - 1)
                low[a] = i - r, high[a] = i;
            else
                low[a] = i - r, high[a] = i + r;
        }
        const MTH_3D_DOUBLE plo = VolVoxelPosition(h, low[0], low[1], low[2]);
        const MTH_3D_DOUBLE phi = VolVoxelPosition(h, high[0], high[1], high[2]);
        lo[0] = std::floor(plo.x), lo[1] = std::floor(plo.y), lo[2] = std::floor(plo.z);
        hi[0] = std::ceil(phi.x), hi[1] = std::ceil(phi.y), hi[2] = std::ceil(phi.z);
    }
    bool Contains(double px, double py, double pz) const {
        return lo[0] < std::ceil(px) && std::floor(px) < hi[0] && lo[1] < std::ceil(py) &&
               std::ceil(py) < hi[1] && lo[2] < std::ceil(pz) && std::ceil(pz) < hi[2];
    }
    // No sample can pass: an empty range on some axis (axes pointing backwards give one).
    bool Empty() const { return !(lo[0] < hi[0]) || !(lo[1] + 1.0 < hi[1]) || !(lo[2] + 1.0 < hi[2]); }
};

// A frame's pixels as the image model places them (Get3DCoord), computed when the frame is first
// chosen, with the frame's own size, and the affine map back from a point to its pixel position.
struct FramePixels {
    bool made = false, mapped = false;
    int columns = 0, rows = 0;
    std::vector<std::array<double, 4>> points;  // column outer, row inner: x, y, z, value
    double origin[3] = {0, 0, 0}, du[3] = {0, 0, 0}, dv[3] = {0, 0, 0};
    double guu = 0, guv = 0, gvv = 0, det = 0;

    void Make(const DCM_STRUCT* frame) {
        made = true;
        columns = std::max(frame->GetNbOfCols(), 0), rows = std::max(frame->GetNbOfRows(), 0);
        points.resize(size_t(columns) * size_t(rows));
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) {
                const MTH_3D_DOUBLE P = frame->Get3DPoint(c, r);
                const double v =
                    frame->Data ? frame->Data->GetValue(static_cast<unsigned>(c), static_cast<unsigned>(r))
                                : 0.0;
                points[Index(c, r)] = {P.x, P.y, P.z, v};
            }
        if (columns < 2 || rows < 2) return;
        const auto& p0 = points[Index(0, 0)];
        const auto& pc = points[Index(columns - 1, 0)];
        const auto& pr = points[Index(0, rows - 1)];
        for (int a = 0; a < 3; ++a) {
            origin[a] = p0[size_t(a)];
            du[a] = (pc[size_t(a)] - p0[size_t(a)]) / (columns - 1);
            dv[a] = (pr[size_t(a)] - p0[size_t(a)]) / (rows - 1);
        }
        guu = du[0] * du[0] + du[1] * du[1] + du[2] * du[2];
        guv = du[0] * dv[0] + du[1] * dv[1] + du[2] * dv[2];
        gvv = dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2];
        det = guu * gvv - guv * guv;
        mapped = std::isfinite(det) && det > 1e-12 * guu * gvv && det > 0.0;
    }
    size_t Index(int c, int r) const { return size_t(c) * size_t(rows) + size_t(r); }

    // The pixel range that can hold points of the box: the pixel positions of the box's corners
    // (in the frame's plane), widened by a pixel for rounding. A frame whose pixels map to no plane
    // is scanned whole. False when the range misses the frame.
    bool Range(const RbfBox& box, int& c0, int& c1, int& r0, int& r1) const {
        if (columns == 0 || rows == 0) return false;
        c0 = 0, c1 = columns - 1, r0 = 0, r1 = rows - 1;
        if (!mapped) return true;
        // A plane with every corner of the box strictly on one side holds none of its points.
        const double nx = du[1] * dv[2] - du[2] * dv[1], ny = du[2] * dv[0] - du[0] * dv[2],
                     nz = du[0] * dv[1] - du[1] * dv[0];
        const double slack = 1e-9 * (std::fabs(nx) + std::fabs(ny) + std::fabs(nz)) *
                             (1.0 + std::fabs(origin[0]) + std::fabs(origin[1]) + std::fabs(origin[2]) +
                              std::fabs(box.lo[0]) + std::fabs(box.hi[0]) + std::fabs(box.lo[1]) +
                              std::fabs(box.hi[1]) + std::fabs(box.lo[2]) + std::fabs(box.hi[2]));
        bool below = false, above = false;
        for (int k = 0; k < 8; ++k) {
            const double side = (((k & 1) ? box.hi[0] : box.lo[0]) - origin[0]) * nx +
                                (((k & 2) ? box.hi[1] : box.lo[1]) - origin[1]) * ny +
                                (((k & 4) ? box.hi[2] : box.lo[2]) - origin[2]) * nz;
            below = below || side <= slack;
            above = above || side >= -slack;
        }
        if (!below || !above) return false;
        double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
        for (int k = 0; k < 8; ++k) {
            const double q[3] = {((k & 1) ? box.hi[0] : box.lo[0]) - origin[0],
                                 ((k & 2) ? box.hi[1] : box.lo[1]) - origin[1],
                                 ((k & 4) ? box.hi[2] : box.lo[2]) - origin[2]};
            const double bu = du[0] * q[0] + du[1] * q[1] + du[2] * q[2];
            const double bv = dv[0] * q[0] + dv[1] * q[1] + dv[2] * q[2];
            const double u = (gvv * bu - guv * bv) / det, v = (guu * bv - guv * bu) / det;
            umin = std::min(umin, u), umax = std::max(umax, u), vmin = std::min(vmin, v),
            vmax = std::max(vmax, v);
        }
        if (!std::isfinite(umin) || !std::isfinite(umax) || !std::isfinite(vmin) || !std::isfinite(vmax))
            return true;
        const double cl = std::max(std::floor(umin) - 1.0, 0.0),
                     ch = std::min(std::ceil(umax) + 1.0, columns - 1.0);
        const double rl = std::max(std::floor(vmin) - 1.0, 0.0),
                     rh = std::min(std::ceil(vmax) + 1.0, rows - 1.0);
        if (cl > ch || rl > rh) return false;
        c0 = static_cast<int>(cl), c1 = static_cast<int>(ch), r0 = static_cast<int>(rl),
        r1 = static_cast<int>(rh);
        return true;
    }
};

}  // namespace

double Vol_RBFPhi(double a, double r) {
    if (r == 0.0) return 0.0;  // the limit of the formula's 0 / 0
    const float e = Mth_ErrorFunction(static_cast<float>(a * r * 0.5));
    return (a * a * a / (4.0 * M_PI)) * (static_cast<double>(e) / (a * r) - 1.0 / std::sqrt(M_PI));
}

int Vol_RBFStoredValue(double v) {
    return v >= 0.0 && v <= 255.0 ? static_cast<int>(v) : kEmpty;
}

double CalculVoxelIntensityByRBF(double a, double b, MTH_3D_DOUBLE P, const MTH_MATRIX* neighbours, int n) {
    if (neighbours == nullptr || n <= 0) return 0.0;
    n = std::min(n, neighbours->GetNbRows());
    // Every row of the system uses the basis values of the distances from P, so it reduces to
    // value = sum (1 - phi_j) f_j / (sum (1 - phi_j) - b), the exact solution.
    double S = 0.0, F = 0.0;
    for (int j = 0; j < n; ++j) {
        const double dx = P.x - neighbours->Get(j, 0), dy = P.y - neighbours->Get(j, 1),
                     dz = P.z - neighbours->Get(j, 2);
        const double w = 1.0 - Vol_RBFPhi(a, std::sqrt(dx * dx + dy * dy + dz * dz));
        S += w;
        F += w * neighbours->Get(j, 3);
    }
    return F / (S - b);
}

double VOL_STRUCT::GetNeighboursRBF(int x, int y, int z, const MTH_MATRIX* samples, MTH_MATRIX* neighbours,
                                    MTH_3D_DOUBLE, int radius, int count) const {
    if (!header || !data || samples == nullptr || neighbours == nullptr) return 0.0;
    const int sizes[3] = {static_cast<int>(data->GetXSize()), static_cast<int>(data->GetYSize()),
                          static_cast<int>(data->GetZSize())};
    const RbfBox box(*header, x, y, z, radius, sizes);
    count = std::min({count, samples->GetNbRows()});
    int n = 0;
    for (int i = 0; i < count && n < neighbours->GetNbRows(); ++i) {
        if (!box.Contains(samples->Get(i, 0), samples->Get(i, 1), samples->Get(i, 2))) continue;
        for (int col = 0; col < 4; ++col) neighbours->Set(n, col, samples->Get(i, col));
        ++n;
    }
    return n;
}

void VOL_STRUCT::Vol_UltrasoundInterpolRBF(const std::vector<DCM_STRUCT*>* frames) {
    if (!header || !data || data->GetIDataAddress() == nullptr) return;
    const VOL_HEADER& h = *header;
    VOL_DATA& d = *data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    const int sizes[3] = {X, Y, Z};
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Interpolation RBF du Volume en cours...");
    bar.SetNbOfSteps(Z);

    const size_t F = frames != nullptr ? frames->size() : 0;
    std::vector<FramePlane> planes;
    planes.reserve(F);
    for (size_t f = 0; f < F; ++f) planes.emplace_back((*frames)[f]);
    std::vector<FramePixels> pixels(F);
    std::vector<std::pair<double, size_t>> order;
    std::vector<size_t> chosen;
    std::unique_ptr<MTH_MATRIX> neighbours;
    std::vector<std::array<double, 4>> found;

    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                const MTH_3D_DOUBLE P = VolVoxelPosition(h, x, y, z);
                // The ten nearest frames within 5000 mm, nearest first, the earlier of equals first.
                order.clear();
                for (size_t f = 0; f < F; ++f) {
                    if (!planes[f].valid) continue;
                    const double dist = planes[f].Distance(P);
                    if (dist < 5000.0) order.emplace_back(dist, f);
                }
                // Distance, then list order: the earlier of equal frames first.
                const size_t keep = std::min(order.size(), kNearestFrames);
                std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep),
                                  order.end());
                chosen.clear();
                for (size_t k = 0; k < keep; ++k) chosen.push_back(order[k].second);

                // Widen the box until it holds 30 pixels (at most radius 10), in the order of the
                // frames' pixel tables: frame by frame, column outer, row inner.
                int n = 0;
                for (int radius = 1; n < kMinNeighbours && radius <= kMaxRadius; ++radius) {
                    const RbfBox box(h, x, y, z, radius, sizes);
                    found.clear();
                    if (!box.Empty())
                        for (size_t f : chosen) {
                            FramePixels& fp = pixels[f];
                            if (!fp.made) fp.Make((*frames)[f]);
                            int c0, c1, r0, r1;
                            if (!fp.Range(box, c0, c1, r0, r1)) continue;
                            for (int c = c0; c <= c1; ++c)
                                for (int r = r0; r <= r1; ++r) {
                                    const auto& p = fp.points[fp.Index(c, r)];
                                    if (box.Contains(p[0], p[1], p[2])) found.push_back(p);
                                }
                        }
                    n = static_cast<int>(found.size());
                }
                int value = kEmpty;
                if (n >= kMinNeighbours) {
                    if (!neighbours || neighbours->GetNbRows() < n)
                        neighbours = std::make_unique<MTH_MATRIX>(n, 4, 0);
                    for (int j = 0; j < n; ++j)
                        for (int col = 0; col < 4; ++col)
                            neighbours->Set(j, col, found[size_t(j)][size_t(col)]);
                    const double v = CalculVoxelIntensityByRBF(3.0, 0.01, P, neighbours.get(), n);
                    value = Vol_RBFStoredValue(v);
                }
                d.SetValue(x, y, z, value);
            }
        bar.Step("  ");
    }
}
