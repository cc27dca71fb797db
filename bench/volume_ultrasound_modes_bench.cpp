// The grey-level free-hand ultrasound reconstruction beside plain loops of the same work on raw
// arrays, timed alternately in the same loop (thread CPU time); every line reports both times and
// the ratio ours / peer. The sweep: 200 frames of 256 x 256 pixels of 0.3 mm, 0.5 mm apart, fanned
// over 10 degrees about the y axis (a grid of about 0.3 x 0.3 x 0.56 mm).
// - mode 0: bin filling and 30 window-mean hole passes (half-width 1) on the constructor's grid;
// - mode 1: voxel nearest neighbour, the peer computing each frame's plane once;
// - mode 3: SM on a 64^3 crop in the sweep, the peer doing the same two-nearest search, window
//   gathering, radius selection and std::nth_element median.
#include <Dicom/dcm_data.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench_compare.h"
#include "contour_test_util.h"

namespace {

using namespace kestrano::bench;

// Every frame is kSize pixels wide and high, so the peers use kSize both as the row stride and as
// the bound on columns and rows.
constexpr int kFrames = 200, kSize = 256;
// Millimetres per pixel. The peers use this constant instead of reading a pixel size from the
// frames, which holds only because Sweep gives it to every slice in both directions.
constexpr double kSpacing = 0.3;

// Owns the synthetic frames in images, while list holds the plain pointers that the reconstruction
// calls take. The pointers are valid only as long as this object lives.
struct Sweep {
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    std::vector<DCM_STRUCT*> list;
    Sweep() {
        for (int k = 0; k < kFrames; ++k) {
            SliceGeometry g;
            // The tilt grows by 0.05 degrees per frame: k = 0 gives -5, k = 100 gives 0 and k =
            // 199 gives 4.95 degrees.
            const double a = (k - kFrames / 2) * (10.0 / kFrames) * M_PI / 180.0;
            g.row[0] = std::cos(a), g.row[1] = 0, g.row[2] = std::sin(a);
            g.position[2] = 0.5 * k;
            g.colPixelSize = g.rowPixelSize = kSpacing;
            // Pixel values stay between 50 and 249, so a real pixel can never be mistaken for the
            // -1 that marks an empty voxel, and each one fits in int16.
            images.push_back(MakeSlice("US", kSize, kSize, g, [k](int c, int r) {
                return static_cast<int>(
                    100 + 50 * std::sin(c * kSpacing / 7.0) * std::cos(r * kSpacing / 5.0) + 0.5 * k);
            }));
        }
        list = Raw(images);
    }
};

// Built on first use and then shared by the three benchmarks, so making the frames is never part
// of a timed section.
const Sweep& TheSweep() {
    static const Sweep sweep;
    return sweep;
}

// A frame's plane, once: origin, unit row and column directions, unit normal, pixels.
struct Plane {
    double o[3], r[3], c[3], n[3];
    // Borrowed from the frame, which must outlive the Plane.
    const int32_t* pixels;
};
std::vector<Plane> Planes(const std::vector<DCM_STRUCT*>& list) {
    std::vector<Plane> planes;
    for (DCM_STRUCT* f : list) {
        const DCM_HEADER& h = *f->GetHeaderAddress();
        Plane p{};
        for (int i = 0; i < 3; ++i)
            p.o[i] = h.us.imagePosition[i], p.r[i] = h.us.rowDirection[i], p.c[i] = h.us.columnDirection[i];
        // Cross product of the row and column directions. It has unit length only when those two
        // are perpendicular unit vectors, and Dist relies on that because it does not divide by
        // the length.
        p.n[0] = p.r[1] * p.c[2] - p.r[2] * p.c[1];
        p.n[1] = p.r[2] * p.c[0] - p.r[0] * p.c[2];
        p.n[2] = p.r[0] * p.c[1] - p.r[1] * p.c[0];
        p.pixels = f->Data->GetIDataAddress();
        planes.push_back(p);
    }
    return planes;
}

// Distance to the unbounded plane, whichever side q is on. A frame can therefore be the nearest
// although q projects outside its pixels, so callers must check the column and row themselves.
double Dist(const Plane& p, const double* q) {
    return std::fabs((q[0] - p.o[0]) * p.n[0] + (q[1] - p.o[1]) * p.n[1] + (q[2] - p.o[2]) * p.n[2]);
}

// Turns voxel indices into a position in millimetres: the upper left corner plus i, j and k voxel
// steps along the three axes. Index 0, 0, 0 gives upperLeft itself.
void VoxelPoint(const VOL_HEADER& h, int i, int j, int k, double* q) {
    for (int a = 0; a < 3; ++a) {
        const double ax[3] = {h.axes[0].x, h.axes[0].y, h.axes[0].z};
        const double ay[3] = {h.axes[1].x, h.axes[1].y, h.axes[1].z};
        const double az[3] = {h.axes[2].x, h.axes[2].y, h.axes[2].z};
        const double ul[3] = {h.upperLeft.x, h.upperLeft.y, h.upperLeft.z};
        q[a] = ul[a] + k * h.voxelSize.z * az[a] + j * h.voxelSize.y * ay[a] + i * h.voxelSize.x * ax[a];
    }
}

void BM_Mode0(benchmark::State& state) {
    const Sweep& s = TheSweep();
    VOL_STRUCT vol(&s.list, 1, false, 1, 1);  // the grid; its voxels are refilled below
    const VOL_HEADER& h = *vol.header;
    const int X = static_cast<int>(vol.data->GetXSize()), Y = static_cast<int>(vol.data->GetYSize()),
              Z = static_cast<int>(vol.data->GetZSize());
    state.counters["voxels"] = static_cast<double>(X) * Y * Z;
    // The first factor is widened so that the product is computed in size_t and not in int.
    std::vector<int16_t> raw(static_cast<size_t>(X) * Y * Z);
    CompareCpu(
        state,
        [&] {
            // Both sides start every run from an all-empty grid. Otherwise a second run would find
            // its voxels already taken and do much less work.
            vol.data->Init(-1);
            vol.Vol_UltrasoundInterpolPNNBinFilling(&s.list);
            // The hole passes come after the bin filling because they average voxels that already
            // hold a value.
            for (int p = 0; p < 30; ++p) vol.Vol_UltrasoundInterpolPNNHoleFilling(&s.list, 1);
        },
        [&] {
            std::fill(raw.begin(), raw.end(), int16_t{-1});
            // Voxels are stored with x running fastest, then y, then z. The returned reference
            // lets the loops below write through it.
            auto at = [&](int i, int j, int k) -> int16_t& {
                return raw[(static_cast<size_t>(k) * Y + j) * X + i];
            };
            for (const DCM_STRUCT* f : s.list) {
                const DCM_HEADER& fh = *f->GetHeaderAddress();
                const int32_t* px = f->Data->GetIDataAddress();
                for (int r = 0; r < kSize; ++r)
                    for (int c = 0; c < kSize; ++c) {
                        double P[3], q[3];
                        for (int a = 0; a < 3; ++a)
                            P[a] = fh.us.imagePosition[a] + c * kSpacing * fh.us.rowDirection[a] +
                                   r * kSpacing * fh.us.columnDirection[a];
                        const double d[3] = {P[0] - h.upperLeft.x, P[1] - h.upperLeft.y,
                                             P[2] - h.upperLeft.z};
                        // Projects the offset from the grid origin on each axis and divides by the
                        // voxel size, giving fractional voxel indices. This inverts VoxelPoint as
                        // long as the axes are perpendicular unit vectors.
                        q[0] = (d[0] * h.axes[0].x + d[1] * h.axes[0].y + d[2] * h.axes[0].z) / h.voxelSize.x;
                        q[1] = (d[0] * h.axes[1].x + d[1] * h.axes[1].y + d[2] * h.axes[1].z) / h.voxelSize.y;
                        q[2] = (d[0] * h.axes[2].x + d[1] * h.axes[2].y + d[2] * h.axes[2].z) / h.voxelSize.z;
                        const int cx = static_cast<int>(std::ceil(q[0])),
                                  cy = static_cast<int>(std::ceil(q[1])),
                                  cz = static_cast<int>(std::ceil(q[2]));
                        const int fx = static_cast<int>(std::floor(q[0])),
                                  fy = static_cast<int>(std::floor(q[1])),
                                  fz = static_cast<int>(std::floor(q[2]));
                        // The eight grid corners around the pixel. In the corner number, bit 2
                        // selects the ceiling in x, bit 1 in y and bit 0 in z. When a coordinate
                        // is a whole number, floor and ceiling agree and some corners repeat.
                        const int corners[8][3] = {{fx, fy, fz}, {fx, fy, cz}, {fx, cy, fz}, {fx, cy, cz},
                                                   {cx, fy, fz}, {cx, fy, cz}, {cx, cy, fz}, {cx, cy, cz}};
                        // Tries the all-ceiling corner first and the all-floor corner last. For q
                        // = (10.4, 3.0, 7.6) the order begins (11, 3, 8), then (11, 3, 7).
                        for (int k = 7; k >= 0; --k) {
                            const int* p = corners[k];
                            // A corner off the grid is skipped but the pixel is not given up,
                            // since another corner may still lie inside.
                            if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] >= X || p[1] >= Y || p[2] >= Z)
                                continue;
                            int16_t& v = at(p[0], p[1], p[2]);
                            // The first pixel to reach a voxel keeps it, so the order of frames
                            // and pixels affects the result. A pixel fills at most one voxel, and
                            // is dropped when all its corners are taken.
                            if (v == -1) {
                                v = static_cast<int16_t>(px[r * kSize + c]);
                                break;
                            }
                        }
                    }
            }
            // Holes are filled in place, so a value written early in a pass already counts for
            // later voxels. A gap can close in one pass along the scan direction, but against it
            // only one voxel per pass.
            for (int pass = 0; pass < 30; ++pass)
                for (int k = 0; k < Z; ++k)
                    for (int j = 0; j < Y; ++j)
                        for (int i = 0; i < X; ++i) {
                            if (at(i, j, k) != -1) continue;
                            // The 3 x 3 x 3 window is cut at the grid border, so a corner voxel
                            // looks at only 2 x 2 x 2 cells.
                            const int i0 = std::max(i - 1, 0), i1 = std::min(i + 1, X - 1);
                            const int j0 = std::max(j - 1, 0), j1 = std::min(j + 1, Y - 1);
                            const int k0 = std::max(k - 1, 0), k1 = std::min(k + 1, Z - 1);
                            double sum = 0;
                            int n = 0;
                            for (int c = k0; c <= k1; ++c)
                                for (int b = j0; b <= j1; ++b)
                                    for (int a = i0; a <= i1; ++a) {
                                        const int v = at(a, b, c);
                                        if (v != -1) sum += v, ++n;
                                    }
                            // The mean is truncated: a sum of 301 over 2 neighbours gives 150.
                            // With no filled neighbour the voxel stays -1 and is tried again in
                            // the next pass.
                            if (n > 0) at(i, j, k) = static_cast<int16_t>(static_cast<float>(sum / n));
                        }
            benchmark::DoNotOptimize(raw.data());
        });
}
BENCHMARK(BM_Mode0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mode1(benchmark::State& state) {
    const Sweep& s = TheSweep();
    VOL_STRUCT vol(&s.list, 1, false, 1, 1);
    const VOL_HEADER& h = *vol.header;
    const int X = static_cast<int>(vol.data->GetXSize()), Y = static_cast<int>(vol.data->GetYSize()),
              Z = static_cast<int>(vol.data->GetZSize());
    // Prepared before the comparison, so the peer's timed loop only reads the planes.
    const std::vector<Plane> planes = Planes(s.list);
    std::vector<int16_t> raw(static_cast<size_t>(X) * Y * Z);
    CompareCpu(
        state, [&] { vol.Vol_UltrasoundInterpolVNN(&s.list); },
        [&] {
            int16_t* out = raw.data();
            for (int k = 0; k < Z; ++k)
                for (int j = 0; j < Y; ++j)
                    for (int i = 0; i < X; ++i) {
                        double q[3];
                        VoxelPoint(h, i, j, k, q);
                        // Also a cut-off: a plane 5000 mm away or more is never chosen, and index
                        // then stays -1.
                        double best = 5000.0;
                        int index = -1;
                        for (int f = 0; f < kFrames; ++f) {
                            // The strict comparison keeps the earlier frame when two are equally
                            // near.
                            const double d = Dist(planes[f], q);
                            if (d < best) best = d, index = f;
                        }
                        // Stays 0 when no frame was chosen or the voxel projects outside the
                        // chosen one.
                        int value = 0;
                        if (index >= 0) {
                            const Plane& p = planes[index];
                            const double d[3] = {q[0] - p.o[0], q[1] - p.o[1], q[2] - p.o[2]};
                            const double u = (d[0] * p.r[0] + d[1] * p.r[1] + d[2] * p.r[2]) / kSpacing;
                            const double v = (d[0] * p.c[0] + d[1] * p.c[1] + d[2] * p.c[2]) / kSpacing;
                            // The cast below truncates toward zero, so anything above -1 lands on
                            // index 0: -0.6 reads column 0 and 255.9 reads column 255. These
                            // limits keep the pixel index inside the frame.
                            if (u > -1 && v > -1 && u < kSize && v < kSize)
                                value = p.pixels[static_cast<int>(v) * kSize + static_cast<int>(u)];
                        }
                        *out++ = static_cast<int16_t>(value);
                    }
            benchmark::DoNotOptimize(raw.data());
        });
}
BENCHMARK(BM_Mode1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mode3Crop(benchmark::State& state) {
    const Sweep& s = TheSweep();
    VOL_STRUCT full(&s.list, 1, false, 1, 1);
    // A 64^3 crop of the constructor's grid inside the sweep.
    VOL_STRUCT crop(64, 64, 64);
    *crop.header = *full.header;
    // Must follow the header copy, which would otherwise overwrite it. The crop keeps the full
    // grid's axes and voxel size and only starts elsewhere.
    crop.header->upperLeft = MTH_3D_DOUBLE(20.0, 20.0, 40.0);
    const VOL_HEADER& h = *crop.header;
    const double radius = 2.0 * h.voxelSize.z;
    // Half-width of the pixel window, rounded up past the radius. With voxels of 0.56 mm in z the
    // radius is 1.12 mm, or 3.73 pixels, so a is 4.
    const int a = static_cast<int>(std::trunc(radius / kSpacing)) + 1;
    const std::vector<Plane> planes = Planes(s.list);
    std::vector<int16_t> raw(64 * 64 * 64);
    // Kept outside the loops so that clearing it for each voxel reuses its memory.
    std::vector<double> values;
    CompareCpu(
        state,
        [&] {
            crop.data->Init(-1);
            crop.CalculVoxelIntensitySM(&s.list, radius);
        },
        [&] {
            int16_t* out = raw.data();
            for (int k = 0; k < 64; ++k)
                for (int j = 0; j < 64; ++j)
                    for (int i = 0; i < 64; ++i) {
                        double q[3];
                        VoxelPoint(h, i, j, k, q);
                        int first = -1, second = -1;
                        double b1 = 5000.0, b2 = 5000.0;
                        for (int f = 0; f < kFrames; ++f) {
                            const double d = Dist(planes[f], q);
                            // The old best moves to second place before it is replaced, so the
                            // order of these assignments matters. Distances 3, 1, 2 leave frame 1
                            // first and frame 2 second.
                            if (d < b1)
                                b2 = b1, second = first, b1 = d, first = f;
                            else if (d < b2)
                                b2 = d, second = f;
                        }
                        values.clear();
                        bool outside = first < 0;
                        for (int f : {first, second}) {
                            if (f < 0 || outside) continue;
                            const Plane& p = planes[f];
                            const double d[3] = {q[0] - p.o[0], q[1] - p.o[1], q[2] - p.o[2]};
                            const int c0 =
                                static_cast<int>((d[0] * p.r[0] + d[1] * p.r[1] + d[2] * p.r[2]) / kSpacing);
                            const int r0 =
                                static_cast<int>((d[0] * p.c[0] + d[1] * p.c[1] + d[2] * p.c[2]) / kSpacing);
                            // Missing either of the two frames rejects the whole voxel, even when
                            // the other frame has already supplied values.
                            if (c0 < 0 || r0 < 0 || c0 >= kSize || r0 >= kSize) {
                                outside = true;
                                continue;
                            }
                            // c0 is truncated, so the true position may lie almost one pixel
                            // beyond it. Running up to c0 + a still covers the radius on that
                            // side: with a = 4 and c0 = 100 the columns are 95 to 104.
                            for (int c = std::max(c0 - a - 1, 0); c < std::min(c0 + a + 1, kSize - 1); ++c)
                                for (int r = std::max(r0 - a - 1, 0); r < std::min(r0 + a + 1, kSize - 1);
                                     ++r) {
                                    double P[3];
                                    for (int x = 0; x < 3; ++x)
                                        P[x] = p.o[x] + c * kSpacing * p.r[x] + r * kSpacing * p.c[x];
                                    const double dx = q[0] - P[0], dy = q[1] - P[1], dz = q[2] - P[2];
                                    // The cheap test on each axis discards most of the window's
                                    // corners before the square root. A pixel exactly at the
                                    // radius is left out.
                                    if (std::fabs(dx) < radius && std::fabs(dy) < radius &&
                                        std::fabs(dz) < radius &&
                                        std::sqrt(dx * dx + dy * dy + dz * dz) < radius)
                                        values.push_back(p.pixels[r * kSize + c]);
                                }
                        }
                        // Remains -1, the empty mark, when the voxel was rejected or no pixel lay
                        // within the radius.
                        int value = -1;
                        if (!outside && !values.empty()) {
                            const size_t m = values.size() / 2;
                            // Only the element at m needs its sorted place; everything before it
                            // is no larger. For an even count the lower middle value is thus the
                            // maximum of that first part: 10, 20, 31, 40 gives (31 + 20) / 2 =
                            // 25.5, stored as 25.
                            std::nth_element(values.begin(), values.begin() + m, values.end());
                            double med = values[m];
                            if (values.size() % 2 == 0)
                                med = 0.5 * (med + *std::max_element(values.begin(), values.begin() + m));
                            value = static_cast<int>(med);
                        }
                        *out++ = static_cast<int16_t>(value);
                    }
            benchmark::DoNotOptimize(raw.data());
        });
}
BENCHMARK(BM_Mode3Crop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
