// Grey-level reconstruction from free-hand ultrasound frames, voxel-driven methods: the sphere
// sampler, the per-voxel rules of SM, DW1, DW2 and GWM, their hole-filling passes and the
// gathering of every pixel of a set of frames.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_statistics.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "vol_ultrasound_internal.h"

namespace {

constexpr int kEmpty = -1;
using Row = std::array<double, 4>;

bool HasGrid(const VOL_STRUCT* volume) {
    return volume->header && volume->data && volume->data->GetIDataAddress() != nullptr;
}

// Window half-sizes of the sphere sampler from the first frame's spacings; false when they cannot
// be formed (no spacing, or a radius no image could span).
bool WindowHalfSizes(const DCM_STRUCT* first, double radius, int& a, int& b) {
    const double cs = first->GetColPixelSize(), rs = first->GetRowPixelSize();
    if (!(cs > 0.0) || !(rs > 0.0) || !(radius >= 0.0)) return false;
    const double fa = std::trunc(radius / cs) + 1.0, fb = std::trunc(radius / rs) + 1.0;
    if (!(fa < 1e6) || !(fb < 1e6)) return false;
    a = static_cast<int>(fa), b = static_cast<int>(fb);
    return true;
}

// The sampler's walk over the given frames (with their planes): each row (x, y, z, value) goes to
// sink in order; the index of the last row, 0 when the centre falls outside a frame (the rows
// already sunk are then to be ignored by the caller, or kept as written).
template <typename Sink>
int SphereWalk(const MTH_3D_DOUBLE& centre, const DCM_STRUCT* const* frames, const FramePlane* const* planes,
               int count, int a, int b, Sink&& sink) {
    int written = 0;
    for (int f = 0; f < count; ++f) {
        const FramePlane& plane = *planes[f];
        if (!plane.valid) return 0;
        const MTH_3D_DOUBLE proj = plane.Project(centre);
        double u = 0.0, v = 0.0;
        plane.Pixel(proj, u, v);
        if (!(u > -1.0) || !(v > -1.0) || !(u < plane.columns) || !(v < plane.rows)) return 0;
        const int c0 = static_cast<int>(u), r0 = static_cast<int>(v);
        const DCM_DATA* data = frames[f]->Data.get();
        auto pixel = [data](int c, int r) {
            return data != nullptr ? static_cast<double>(
                                         data->GetValue(static_cast<unsigned>(c), static_cast<unsigned>(r)))
                                   : 0.0;
        };
        sink(proj.x, proj.y, proj.z, pixel(c0, r0));
        ++written;
        const int cLo = std::max(c0 - a - 1, 0), cHi = std::min(c0 + a + 1, plane.columns - 1);
        const int rLo = std::max(r0 - b - 1, 0), rHi = std::min(r0 + b + 1, plane.rows - 1);
        for (int c = cLo; c < cHi; ++c)
            for (int r = rLo; r < rHi; ++r) {
                const MTH_3D_DOUBLE P = frames[f]->Get3DPoint(c, r);
                sink(P.x, P.y, P.z, pixel(c, r));
                ++written;
            }
    }
    return written == 0 ? 0 : written - 1;
}

enum class VoxelRule { SM, DW1, DW2, GWM, DW };

// The direct DW estimators of the interpolation measures: m the median; walking the values in
// ascending order, each sample lying more than 0.6 from m gets the distance 100 until the first
// within; then mode 3 m, 4 m dmin^2, 5 m dmax^2 (R^2 - dmax^2), 6 g m when g = exp(-dmin^2 /
// (2 x 1e-4)) > 0.7, else m; any other mode m. -1 without sample.
double Median(const std::vector<double>& values);

int16_t VoxelDW(const std::vector<double>& intensities, std::vector<double> distances, double radius,
                int mode) {
    if (intensities.empty() || distances.size() != intensities.size()) return kEmpty;
    const double m = Median(intensities);
    std::vector<size_t> order(intensities.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t l, size_t r) { return intensities[l] < intensities[r]; });
    for (size_t i : order) {
        if (std::fabs(m - intensities[i]) <= 0.6) break;
        distances[i] = 100.0;
    }
    const double dmin = *std::min_element(distances.begin(), distances.end());
    const double dmax = *std::max_element(distances.begin(), distances.end());
    double v = m;
    switch (mode) {
        case 4: v = m * dmin * dmin; break;
        case 5: v = m * dmax * dmax * (radius * radius - dmax * dmax); break;
        case 6: {
            const double g = std::exp(-(dmin * dmin / (2.0 * std::pow(0.01, 2))));
            v = g > 0.7 ? g * m : m;
            break;
        }
        default: break;
    }
    return Vol_ValueToVoxel(std::trunc(v));
}

// The voxel-driven scheme shared by SM, DW1, DW2 and GWM: the two nearest frames, the sphere
// sampler, the strict radius selection, then the rule.
void VoxelDriven(VOL_STRUCT* volume, const std::vector<DCM_STRUCT*>* frames, double radius, VoxelRule rule,
                 const char* title, int dwMode = 0) {
    if (!HasGrid(volume) || frames == nullptr || frames->empty() || frames->front() == nullptr) return;
    int a = 0, b = 0;
    if (!WindowHalfSizes(frames->front(), radius, a, b)) return;
    std::vector<FramePlane> planes;
    planes.reserve(frames->size());
    for (const DCM_STRUCT* frame : *frames) planes.emplace_back(frame);
    VOL_DATA& data = *volume->data;
    const VOL_HEADER& h = *volume->header;
    const int X = static_cast<int>(data.GetXSize()), Y = static_cast<int>(data.GetYSize()),
              Z = static_cast<int>(data.GetZSize());
    std::vector<double> intensities, distances;
    TSTD_WAIT_BAR bar;
    bar.SetTitle(title);
    bar.SetNbOfSteps(Z);
    for (int k = 0; k < Z; ++k) {
        for (int j = 0; j < Y; ++j)
            for (int i = 0; i < X; ++i) {
                const MTH_3D_DOUBLE p = VolVoxelPosition(h, i, j, k);
                const DCM_STRUCT* chosen[2];
                const FramePlane* chosenPlanes[2];
                int count = 0;
                int first = -1, second = -1;
                NearestTwoFrames(planes, p, first, second);
                for (const int f : {first, second}) {
                    if (f < 0) continue;
                    chosen[count] = (*frames)[static_cast<size_t>(f)];
                    chosenPlanes[count++] = &planes[static_cast<size_t>(f)];
                }
                intensities.clear();
                distances.clear();
                // Every row from 0 to the returned index is a sample; the selection keeps those
                // strictly within the radius (each axis, then the distance).
                auto select = [&](double x, double y, double z, double value) {
                    const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
                    if (!(std::fabs(dx) < radius && std::fabs(dy) < radius && std::fabs(dz) < radius)) return;
                    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    if (d < radius) {
                        intensities.push_back(value);
                        distances.push_back(d);
                    }
                };
                const int n = count > 0 ? SphereWalk(p, chosen, chosenPlanes, count, a, b, select) : 0;
                int16_t value = kEmpty;
                if (n > 0) {
                    switch (rule) {
                        case VoxelRule::SM: value = Vol_UltrasoundVoxelSM(intensities); break;
                        case VoxelRule::DW1: value = Vol_UltrasoundVoxelDW1(intensities, distances); break;
                        case VoxelRule::DW2:
                            value = Vol_UltrasoundVoxelDW2(intensities, distances, radius);
                            break;
                        case VoxelRule::GWM: value = Vol_UltrasoundVoxelGWM(intensities, distances); break;
                        case VoxelRule::DW: value = VoxelDW(intensities, distances, radius, dwMode); break;
                    }
                }
                data.SetValue(i, j, k, int{value});
            }
        bar.Step("  ");
    }
}

// The values (not -1) of the clipped window around (x, y, z), in scan order (z, y, x), with their
// positions.
struct WindowValue {
    double value;
    int x, y, z;
};
void WindowValues(const VOL_DATA& data, int x, int y, int z, int n, std::vector<WindowValue>& out) {
    out.clear();
    int x0, x1, y0, y1, z0, z1;
    VolHoleWindow(x, static_cast<int>(data.GetXSize()), n, x0, x1);
    VolHoleWindow(y, static_cast<int>(data.GetYSize()), n, y0, y1);
    VolHoleWindow(z, static_cast<int>(data.GetZSize()), n, z0, z1);
    for (int k = z0; k <= z1; ++k)
        for (int j = y0; j <= y1; ++j)
            for (int i = x0; i <= x1; ++i) {
                const int v = data.GetValue(i, j, k);
                if (v != kEmpty) out.push_back(WindowValue{static_cast<double>(v), i, j, k});
            }
}

double Median(const std::vector<double>& values) {
    int index = 0;
    return Mth_Median(values, index);
}

// The DW hole value: m the window's median; the first neighbour in ascending value within
// `tolerance` of m, at distance d mm, makes `weigh`(m, d) the value; m when none lies within.
template <typename Weigh>
double DWHole(const VOL_STRUCT& volume, int x, int y, int z, int n, double tolerance, Weigh weigh) {
    if (!volume.data) return kEmpty;
    std::vector<WindowValue> window;
    WindowValues(*volume.data, x, y, z, n, window);
    if (window.empty()) return kEmpty;
    std::vector<double> values;
    values.reserve(window.size());
    for (const WindowValue& w : window) values.push_back(w.value);
    const double m = Median(values);
    std::stable_sort(window.begin(), window.end(),
                     [](const WindowValue& l, const WindowValue& r) { return l.value < r.value; });
    for (const WindowValue& w : window) {
        if (std::fabs(m - w.value) > tolerance) continue;
        const double dx = (w.x - x) * volume.GetXVoxelSize(), dy = (w.y - y) * volume.GetYVoxelSize(),
                     dz = (w.z - z) * volume.GetZVoxelSize();
        return weigh(m, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return m;
}

// One in-place hole pass: every -1 voxel takes value(x, y, z) truncated; the number of holes.
// With setSteps false the window keeps the number of steps it has at creation.
template <typename Value>
int HolePass(VOL_STRUCT* volume, const char* title, Value value, bool setSteps = true) {
    if (!HasGrid(volume)) return 0;
    VOL_DATA& data = *volume->data;
    const int X = static_cast<int>(data.GetXSize()), Y = static_cast<int>(data.GetYSize()),
              Z = static_cast<int>(data.GetZSize());
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (title != nullptr) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle(title);
        if (setSteps) bar->SetNbOfSteps(Z);
    }
    int holes = 0;
    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                if (data.GetValue(x, y, z) != kEmpty) continue;
                ++holes;
                data.SetValue(x, y, z, int{Vol_ValueToVoxel(value(x, y, z))});
            }
        if (bar) bar->Step("  ");
    }
    return holes;
}

}  // namespace

// ---- per-voxel rules ----

int16_t Vol_UltrasoundVoxelSM(const std::vector<double>& intensities) {
    if (intensities.empty()) return kEmpty;
    return Vol_ValueToVoxel(std::trunc(Median(intensities)));
}

namespace {

// The DW walk: from `start`, while the current intensity lies more than `tolerance` from m, the
// next position's distance becomes 100.0 and the next sorted intensity (0 beyond the last) is read.
void DWWalk(const std::vector<double>& sorted, double m, double start, double tolerance,
            std::vector<double>& distances) {
    const size_t c = sorted.size();
    size_t i = 0;
    double v = start;
    while (std::fabs(m - v) > tolerance && i < c) {
        ++i;
        if (i < c) distances[i] = 100.0;
        v = i < c ? sorted[i] : 0.0;
    }
}

}  // namespace

int16_t Vol_UltrasoundVoxelDW1(const std::vector<double>& intensities, std::vector<double> distances) {
    if (intensities.empty() || distances.size() != intensities.size()) return kEmpty;
    const double m = Median(intensities);
    std::vector<double> sorted = intensities;
    std::sort(sorted.begin(), sorted.end());
    DWWalk(sorted, m, sorted.front(), 0.5, distances);
    const double dmin = *std::min_element(distances.begin(), distances.end());
    const double dmax = *std::max_element(distances.begin(), distances.end());
    const double w = 0.75 * dmin + 0.25 * dmax;
    return Vol_ValueToVoxel(std::trunc(w == 0.0 ? m : m * w * w));
}

int16_t Vol_UltrasoundVoxelDW2(const std::vector<double>& intensities, std::vector<double> distances,
                               double radius) {
    if (intensities.empty() || distances.size() != intensities.size()) return kEmpty;
    const double m = Median(intensities);
    std::vector<double> sorted = intensities;
    std::sort(sorted.begin(), sorted.end());
    DWWalk(sorted, m, intensities.front(), 0.6, distances);
    const double dmin = *std::min_element(distances.begin(), distances.end());
    return Vol_ValueToVoxel(std::trunc(dmin == 0.0 ? m : m * (radius * radius - dmin * dmin)));
}

int16_t Vol_UltrasoundVoxelGWM(const std::vector<double>& intensities, const std::vector<double>& distances) {
    if (intensities.empty() || distances.size() != intensities.size()) return kEmpty;
    if (intensities.size() == 1) return Vol_ValueToVoxel(std::trunc(intensities.front()));
    int q = -1;
    Mth_Median(intensities, q);
    if (q < 0 || static_cast<size_t>(q) >= distances.size()) {
        Std_MessageDialog("ERREUR QUI TUE!!", mtError, "Error");
        return kEmpty;
    }
    // The lower middle value for an even count, the middle one otherwise.
    double m = intensities[static_cast<size_t>(q)];
    if (distances[static_cast<size_t>(q)] != 0.0) {
        const double sigma2 = std::pow(0.01, 2.0);
        const double dmin = Mth_Min(distances);
        const double w = std::exp(-0.5 * dmin * dmin / sigma2);
        if (w > 0.4) m *= w;
    }
    return Vol_ValueToVoxel(std::trunc(m));
}

// ---- the sampler ----

int Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE centre, const std::vector<DCM_STRUCT*>* frames,
                                         double radius, MTH_MATRIX* samples) {
    if (frames == nullptr || frames->empty()) return 0;
    for (const DCM_STRUCT* frame : *frames)
        if (frame == nullptr) return 0;
    int a = 0, b = 0;
    if (!WindowHalfSizes(frames->front(), radius, a, b)) return 0;
    std::vector<FramePlane> planes;
    planes.reserve(frames->size());
    std::vector<const FramePlane*> planePointers;
    for (const DCM_STRUCT* frame : *frames) planes.emplace_back(frame);
    for (const FramePlane& p : planes) planePointers.push_back(&p);
    std::vector<const DCM_STRUCT*> list(frames->begin(), frames->end());
    std::vector<Row> rows;
    const int n = SphereWalk(centre, list.data(), planePointers.data(), static_cast<int>(list.size()), a, b,
                             [&rows](double x, double y, double z, double v) {
                                 rows.push_back(Row{x, y, z, v});
                             });
    if (samples != nullptr)
        for (size_t s = 0; s < rows.size() && s < static_cast<size_t>(samples->GetNbRows()); ++s)
            for (int col = 0; col < 4; ++col)
                samples->Set(static_cast<int>(s), col, rows[s][static_cast<size_t>(col)]);
    return n;
}

void VOL_STRUCT::Get3DCoordinatesAndIntensities(const std::vector<DCM_STRUCT*>* frames,
                                                MTH_MATRIX* samples) const {
    if (frames == nullptr || frames->empty() || frames->front() == nullptr || samples == nullptr) return;
    const int C = frames->front()->GetNbOfCols(), R = frames->front()->GetNbOfRows();
    const int limit = samples->GetNbRows();
    int s = 0;
    for (const DCM_STRUCT* frame : *frames) {
        if (frame == nullptr) return;
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r, ++s) {
                if (s >= limit) return;  // the rest would be dropped anyway
                const MTH_3D_DOUBLE P = frame->Get3DPoint(c, r);
                const double v =
                    frame->Data ? frame->Data->GetValue(static_cast<unsigned>(c), static_cast<unsigned>(r))
                                : 0;
                samples->Set(s, 0, P.x), samples->Set(s, 1, P.y), samples->Set(s, 2, P.z),
                    samples->Set(s, 3, v);
            }
    }
}

void VOL_STRUCT::Get3DCoordinatesAndIntensitiesVolume(const std::vector<DCM_STRUCT*>* frames,
                                                      MTH_MATRIX* samples) const {
    Get3DCoordinatesAndIntensities(frames, samples);
    if (samples == nullptr || !header) return;
    const int rows = samples->GetNbRows();
    const int C = frames != nullptr && !frames->empty() && frames->front() != nullptr
                      ? frames->front()->GetNbOfCols() * frames->front()->GetNbOfRows()
                      : 0;
    const long long written = std::min<long long>(
        rows, static_cast<long long>(C) * static_cast<long long>(frames ? frames->size() : 0));
    for (long long s = 0; s < written; ++s) {
        const int i = static_cast<int>(s);
        MTH_3D_DOUBLE q;
        GetCoordinatesFromImageToVolume(
            MTH_3D_DOUBLE(samples->Get(i, 0), samples->Get(i, 1), samples->Get(i, 2)), &q);
        samples->Set(i, 0, q.x), samples->Set(i, 1, q.y), samples->Set(i, 2, q.z);
    }
}

// ---- the voxel-driven methods and their hole passes ----

void VOL_STRUCT::CalculVoxelIntensitySM(const std::vector<DCM_STRUCT*>* frames, double radius) {
    VoxelDriven(this, frames, radius, VoxelRule::SM, "Interpolation SM du Volume en cours...");
}
void VOL_STRUCT::CalculVoxelIntensityDW1(const std::vector<DCM_STRUCT*>* frames, double radius) {
    VoxelDriven(this, frames, radius, VoxelRule::DW1, "Interpolation DW1 du Volume en cours...");
}
void VOL_STRUCT::CalculVoxelIntensityDW2(const std::vector<DCM_STRUCT*>* frames, double radius) {
    VoxelDriven(this, frames, radius, VoxelRule::DW2, "Interpolation DW2 du Volume en cours...");
}
void VOL_STRUCT::CalculVoxelIntensityGWM(const std::vector<DCM_STRUCT*>* frames, double radius) {
    VoxelDriven(this, frames, radius, VoxelRule::GWM, "Interpolation GWM du Volume en cours...");
}

void VOL_STRUCT::CalculVoxelIntensityDW(const std::vector<DCM_STRUCT*>* frames, double radius, int mode) {
    VoxelDriven(this, frames, radius, VoxelRule::DW, "Interpolation DW2 du Volume en cours...", mode);
}

double VOL_STRUCT::GetNeighboorsSM(int x, int y, int z, int n) const {
    if (!data) return 0.0;
    std::vector<WindowValue> window;
    WindowValues(*data, x, y, z, n, window);
    if (window.empty()) return 0.0;
    std::vector<double> values;
    values.reserve(window.size());
    for (const WindowValue& w : window) values.push_back(w.value);
    return Median(values);
}

void VOL_STRUCT::Vol_UltrasoundInterpolSMHoleFilling(const std::vector<DCM_STRUCT*>*, int holeWindow) {
    HolePass(this, "Reconstruction du Volume en cours (2/2)",
             [&](int x, int y, int z) { return std::trunc(GetNeighboorsSM(x, y, z, holeWindow)); });
}

double VOL_STRUCT::GetNeighboorsDW1(int x, int y, int z, int n, double, double) const {
    return DWHole(*this, x, y, z, n, 0.6, [](double m, double d) { return d == 0.0 ? m : m / (d * d); });
}

double VOL_STRUCT::GetNeighboorsDW2(int x, int y, int z, int n, double, double R) const {
    return DWHole(*this, x, y, z, n, 0.5, [R](double m, double d) { return m * (R * R - d * d); });
}

int VOL_STRUCT::Vol_UltrasoundInterpolDW1HoleFilling(const std::vector<DCM_STRUCT*>*, int holeWindow,
                                                     double r, double R) {
    return HolePass(this, "Reconstruction du Volume en cours (2/2)", [&](int x, int y, int z) {
        return std::trunc(GetNeighboorsDW1(x, y, z, holeWindow, r, R));
    });
}

void VOL_STRUCT::Vol_UltrasoundInterpolDW2HoleFilling(const std::vector<DCM_STRUCT*>*, int holeWindow,
                                                      double r, double R) {
    HolePass(this, nullptr,
             [&](int x, int y, int z) { return std::trunc(GetNeighboorsDW2(x, y, z, holeWindow, r, R)); });
}

double VOL_STRUCT::GetNeighboorsGWM(int x, int y, int z, int radius, double step, double) const {
    if (!data) return 0.0;
    std::vector<WindowValue> window;
    WindowValues(*data, x, y, z, radius, window);
    if (window.empty()) return 0.0;
    std::vector<double> values;
    values.reserve(window.size());
    for (const WindowValue& w : window) values.push_back(w.value);
    const double m = Median(values);
    // Every sample of the window carries the same distance, measured from the window's unclipped
    // lower z end: 0 on the first slice, one step on the last, radius steps elsewhere. So the
    // sample nearest the median, wherever it lies, weighs the median alike.
    const int Z = static_cast<int>(data->GetZSize());
    const int zLow = z == 0 ? 0 : (z == Z - 1 ? z - 1 : z - radius);
    const double d = (z - zLow) * step;
    if (d == 0.0) return m;
    const double sigma2 = std::pow(0.1, 2);
    const double g = std::exp(-(d * d / (2.0 * sigma2)));
    return g > 0.4 ? g * m : m;
}

void VOL_STRUCT::Vol_UltrasoundInterpolGWMHoleFilling(const std::vector<DCM_STRUCT*>*, int radius,
                                                      double step, double secondStep) {
    HolePass(
        this, "Reconstruction du Volume en cours (2/2)",
        [&](int x, int y, int z) { return std::trunc(GetNeighboorsGWM(x, y, z, radius, step, secondStep)); },
        false);
}
