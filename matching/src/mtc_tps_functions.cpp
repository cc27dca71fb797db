// Exported thin-plate spline functions: a volume resampled through the spline estimated between
// two point lists, or through a spline the caller gives back.
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "mtc_exported.h"
#include "mtc_tps_detail.h"

namespace {

constexpr const char* kNoVolume = "The volume to resample holds no voxels.";
constexpr const char* kNoPoints = "The point lists are missing or hold no point, or more than 32767 points.";
constexpr const char* kTooFewPoints = "At least 5 control points are needed to estimate a thin-plate spline.";
constexpr const char* kNoSpline = "The thin-plate spline could not be estimated from these points.";
constexpr const char* kFailure = "The thin-plate spline registration failed.";

// The 16-bit point counts of MTC_3D_3D.
bool CountFits(int n) {
    return n >= 1 && n <= 32767;
}

// A spline needs its four affine terms and at least one kernel term.
constexpr int kMinControlPoints = 5;

bool HasVoxels(const VOL_STRUCT* v) {
    return v != nullptr && v->header != nullptr && v->data != nullptr &&
           v->data->GetIDataAddress() != nullptr;
}

// Truncation toward zero of a voxel coordinate; -1 for anything no int holds (outside anyway).
long long Truncated(double v) {
    return std::fabs(v) < 2e9 ? static_cast<long long>(v) : -1;
}

void MoveCorners(VOL_STRUCT* v, const MTH_3D_FLOAT& t) {
    VOL_HEADER* h = v->GetHeaderAddress();
    h->upperLeft.Set3DCoord(h->upperLeft.x + t.x, h->upperLeft.y + t.y, h->upperLeft.z + t.z);
    h->lowerRight.Set3DCoord(h->lowerRight.x + t.x, h->lowerRight.y + t.y, h->lowerRight.z + t.z);
}

// The matrix as text: one line per row, each element with 9 significant digits (a float comes back
// exactly) followed by a tab, "." whatever the locale. Written beside the target, then renamed.
// A failure is reported through the call.
bool SaveCoefficients(const MTH_MATRIX& m, const std::string& path, mtc_exported::Call& call) {
    std::string text;
    char buffer[40];
    for (int i = 0; i < m.GetNbRows(); ++i) {
        for (int j = 0; j < m.GetNbCols(); ++j) {
            std::snprintf(buffer, sizeof buffer, "%.9g\t", m.Get(i, j));
            for (char* c = buffer; *c; ++c)
                if (*c == ',') *c = '.';
            text += buffer;
        }
        text += '\n';
    }
    std::string error;
    if (Std_SaveFileSafely(path, text, error)) return true;
    call.Fail("The spline coefficients could not be saved to \"" + path + "\": " + error);
    return false;
}

// The one line "x;y;z" of the translation; a failed write is reported by the log writer itself.
bool WriteTranslation(const std::string& path, const MTH_3D_FLOAT& t) {
    const std::filesystem::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    const std::string line =
        mtc_tps::NumberText(t.x) + ";" + mtc_tps::NumberText(t.y) + ";" + mtc_tps::NumberText(t.z);
    return Std_WriteLogFile(folder, p.filename().string(), line, false, false);
}

// A copy of the volume, null when its voxels could not be had (the copy has said so).
std::unique_ptr<VOL_STRUCT> CopyOf(const VOL_STRUCT* volume) {
    auto copy = std::make_unique<VOL_STRUCT>(volume);
    return HasVoxels(copy.get()) ? std::move(copy) : nullptr;
}

// Resamples row by row through the spline: place(x, y, z) is the point voxel (x, y, z) of the
// result stands for, store(x, y, z, moved) writes that voxel from where the spline carries it. A
// row goes through the spline in one call, which gives the same numbers as voxel by voxel with
// one set of temporary matrices per row.
template <class Place, class Store>
void ResampleRows(MTC_3D_3D& reg, const char* title, int X, int Y, int Z, Place place, Store store) {
    TSTD_WAIT_BAR bar;
    bar.SetTitle(title);
    bar.SetNbOfSteps(Z + 1);
    bar.Step("");
    std::vector<MTH_3D_FLOAT> row(static_cast<size_t>(X)), moved(static_cast<size_t>(X));
    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y) {
            for (int x = 0; x < X; ++x) row[x] = place(x, y, z);
            reg.InterpolyTPS(row.data(), X, moved.data());
            for (int x = 0; x < X; ++x) store(x, y, z, moved[x]);
        }
        bar.Step(" ");
    }
}

}  // namespace

std::unique_ptr<VOL_STRUCT> Mtc_ICP_TPS_Registration(VOL_STRUCT* volume, VOL_STRUCT* /*second*/,
                                                     const MTH_3D_DOUBLE* ref, const MTH_3D_DOUBLE* flot,
                                                     int nbRef, int nbFlot, double* cost,
                                                     const std::string& translationPath,
                                                     const std::string& cPath, const std::string& dPath) {
    using Result = std::unique_ptr<VOL_STRUCT>;
    return mtc_exported::Run<Result>(kFailure, [&](mtc_exported::Call& call) -> Result {
        if (!HasVoxels(volume)) {
            call.Fail(kNoVolume);
            return nullptr;
        }
        if (ref == nullptr || flot == nullptr || !CountFits(nbRef) || !CountFits(nbFlot)) {
            call.Fail(kNoPoints);
            return nullptr;
        }
        if (nbFlot < kMinControlPoints) {
            call.Fail(kTooFewPoints);
            return nullptr;
        }
        std::vector<MTH_3D_FLOAT> refF(static_cast<size_t>(nbRef)), flotF(static_cast<size_t>(nbFlot));
        for (int j = 0; j < nbRef; ++j)
            refF[j] = MTH_3D_FLOAT(static_cast<float>(ref[j].x), static_cast<float>(ref[j].y),
                                   static_cast<float>(ref[j].z));
        for (int i = 0; i < nbFlot; ++i)
            flotF[i] = MTH_3D_FLOAT(static_cast<float>(flot[i].x), static_cast<float>(flot[i].y),
                                    static_cast<float>(flot[i].z));
        MTC_3D_3D reg(refF.data(), flotF.data(), static_cast<short>(nbRef), static_cast<short>(nbFlot), 1000,
                      0.01, nullptr);
        reg.SetTemperature(0.1, 500.0);
        // A spline that could not be estimated would only carry the volume by the centroid shift.
        if (!reg.ComputeByICPTPS() || !reg.ApplyTPS_ICP_Registration()) {
            call.Fail(kNoSpline);
            return nullptr;
        }

        Result result = CopyOf(volume);
        if (!result) return nullptr;
        const MTH_3D_FLOAT t = *reg.GetGravityTranslation();
        MoveCorners(result.get(), t);

        const int X = static_cast<int>(volume->data->GetXSize()),
                  Y = static_cast<int>(volume->data->GetYSize()),
                  Z = static_cast<int>(volume->data->GetZSize());
        const double dx = volume->GetXVoxelSize(), dy = volume->GetYVoxelSize(), dz = volume->GetZVoxelSize();
        ResampleRows(
            reg, "Volume interpolation ...", X, Y, Z,
            [&](int x, int y, int z) {
                MTH_3D_DOUBLE p;
                result->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(x * dx, y * dy, z * dz), &p);
                return MTH_3D_FLOAT(static_cast<float>(p.x), static_cast<float>(p.y),
                                    static_cast<float>(p.z));
            },
            [&](int x, int y, int z, const MTH_3D_FLOAT& m) {
                MTH_3D_DOUBLE v;
                volume->GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE(m.x, m.y, m.z), &v);
                const long long i = Truncated(v.x / dx), j = Truncated(v.y / dy), k = Truncated(v.z / dz);
                const bool inside = i >= 0 && i < X && j >= 0 && j < Y && k >= 0 && k < Z;
                result->data->SetValue(x, y, z, inside ? volume->data->GetValue(int(i), int(j), int(k)) : 0);
            });
        result->data->SetMinMax();
        result->SetModality(2);
        // The files come last, once the volume exists; a file asked for and not written fails the
        // call (the writers say why).
        if (!translationPath.empty() && !WriteTranslation(translationPath, t)) return nullptr;
        if (!cPath.empty() && !dPath.empty() &&
            (!SaveCoefficients(*reg.GetC_ICP(), cPath, call) ||
             !SaveCoefficients(*reg.GetD_ICP(), dPath, call)))
            return nullptr;
        if (cost != nullptr) *cost = reg.GetGeomtriqueRegistrationCost();
        return result;
    });
}

std::unique_ptr<VOL_STRUCT> Mtc_ApplyICP_TPS_Registration(VOL_STRUCT* volume, VOL_STRUCT* /*second*/,
                                                          const MTH_3D_FLOAT* ref, const MTH_3D_FLOAT* flot,
                                                          int nbRef, int nbFlot, const MTH_MATRIX* c,
                                                          const MTH_MATRIX* d, const MTH_3D_FLOAT* t) {
    using Result = std::unique_ptr<VOL_STRUCT>;
    return mtc_exported::Run<Result>(kFailure, [&](mtc_exported::Call& call) -> Result {
        if (!HasVoxels(volume)) {
            call.Fail(kNoVolume);
            return nullptr;
        }
        if (ref == nullptr || flot == nullptr || !CountFits(nbRef) || !CountFits(nbFlot)) {
            call.Fail(kNoPoints);
            return nullptr;
        }
        if (c == nullptr || d == nullptr || t == nullptr || !c->IsAllocated() || c->GetNbRows() != nbFlot ||
            c->GetNbCols() != 4 || !d->IsAllocated() || d->GetNbRows() != 4 || d->GetNbCols() != 4) {
            call.Fail(
                "The spline needs kernel weights of one row per control point and 4 columns, a 4 x 4 "
                "affine part and a translation.");
            return nullptr;
        }
        // The registration only reads the lists.
        MTC_3D_3D reg(const_cast<MTH_3D_FLOAT*>(ref), const_cast<MTH_3D_FLOAT*>(flot),
                      static_cast<short>(nbRef), static_cast<short>(nbFlot), 1000, 0.01, nullptr);
        reg.SetC_ICP(c);
        reg.SetD_ICP(d);
        reg.SetGravityTranslation(*t);

        Result result = CopyOf(volume);
        if (!result) return nullptr;
        result->data->Init(-1);
        MoveCorners(result.get(), *t);
        const VOL_HEADER* h = result->GetHeaderAddress();
        const MTH_3D_VECT_DOUBLE u1 = h->axes[0], u2 = h->axes[1], u3 = h->axes[2];
        const MTH_3D_DOUBLE c1 = h->upperLeft, c0 = volume->GetHeaderAddress()->upperLeft;
        const int X = static_cast<int>(volume->data->GetXSize()),
                  Y = static_cast<int>(volume->data->GetYSize()),
                  Z = static_cast<int>(volume->data->GetZSize());
        const double dx = volume->GetXVoxelSize(), dy = volume->GetYVoxelSize(), dz = volume->GetZVoxelSize();

        ResampleRows(
            reg, "Volume interpolation...", X, Y, Z,
            [&](int x, int y, int z) {
                const double a = x * dx, b = y * dy, e = z * dz;
                return MTH_3D_FLOAT(static_cast<float>(c1.x + u1.x * a + u2.x * b + u3.x * e),
                                    static_cast<float>(c1.y + u1.y * a + u2.y * b + u3.y * e),
                                    static_cast<float>(c1.z + u1.z * a + u2.z * b + u3.z * e));
            },
            [&](int x, int y, int z, const MTH_3D_FLOAT& m) {
                const double wx = m.x - c0.x, wy = m.y - c0.y, wz = m.z - c0.z;
                // Back to volume coordinates by projecting onto the axes (the transpose of the
                // forward step), to whole millimetres, then to voxels, truncating each time.
                const double vx = std::trunc(wx * u1.x + wy * u1.y + wz * u1.z);
                const double vy = std::trunc(wx * u2.x + wy * u2.y + wz * u2.z);
                const double vz = std::trunc(wx * u3.x + wy * u3.y + wz * u3.z);
                const long long i = Truncated(vx / dx), j = Truncated(vy / dy), k = Truncated(vz / dz);
                if (i >= 0 && i < X && j >= 0 && j < Y && k >= 0 && k < Z)
                    result->data->SetValue(x, y, z, volume->data->GetValue(int(i), int(j), int(k)));
            });
        result->data->SetMinMax();
        result->SetModality(2);
        return result;
    });
}

namespace {
constexpr double kTruncationSlack = 1e-6;
}  // namespace

std::unique_ptr<VOL_STRUCT> Mtc_ApplyRegistrationToVolume(VOL_STRUCT* flot, VOL_STRUCT* ref,
                                                          const MTH_3D_DOUBLE* flotPoints,
                                                          const MTH_3D_DOUBLE* refPoints, int nbFlot,
                                                          int nbRef, int mode, int neighbourhood) {
    using Result = std::unique_ptr<VOL_STRUCT>;
    return mtc_exported::Run<Result>(kFailure, [&](mtc_exported::Call& call) -> Result {
        if (!HasVoxels(flot) || !HasVoxels(ref)) {
            call.Fail("The floating or the reference volume holds no voxels.");
            return nullptr;
        }
        if (flotPoints == nullptr || refPoints == nullptr || !CountFits(nbFlot) || !CountFits(nbRef)) {
            call.Fail(kNoPoints);
            return nullptr;
        }
        // The reference points are the spline's control points.
        if (nbRef < kMinControlPoints) {
            call.Fail(kTooFewPoints);
            return nullptr;
        }
        if (mode < 0 || mode > 3) {
            call.Fail(
                "The sampling mode is not one of 0 (mean by inverse distance), 1 (median), 2 (mean) and "
                "3 (nearest).");
            return nullptr;
        }
        // Rigid step on the points. The registration only reads the lists.
        MTC_3D_3D rigidReg(const_cast<MTH_3D_DOUBLE*>(refPoints), const_cast<MTH_3D_DOUBLE*>(flotPoints),
                           static_cast<short>(nbRef), static_cast<short>(nbFlot), 100, 0.01, nullptr);
        if (!rigidReg.Apply(1, 1, 1, 0) || rigidReg.GetParameters() == nullptr ||
            rigidReg.GetICPListOfFloatingAlignedPoints() == nullptr) {
            call.Fail("The rigid registration of the points failed.");
            return nullptr;
        }
        double rigid[6];
        std::copy(rigidReg.GetParameters(), rigidReg.GetParameters() + 6, rigid);
        const MTH_3D_DOUBLE* aligned = rigidReg.GetICPListOfFloatingAlignedPoints();
        std::vector<MTH_3D_FLOAT> a(static_cast<size_t>(nbFlot)), b(static_cast<size_t>(nbRef));
        for (int i = 0; i < nbFlot; ++i)
            a[i] = MTH_3D_FLOAT(static_cast<float>(aligned[i].x), static_cast<float>(aligned[i].y),
                                static_cast<float>(aligned[i].z));
        for (int j = 0; j < nbRef; ++j)
            b[j] = MTH_3D_FLOAT(static_cast<float>(refPoints[j].x), static_cast<float>(refPoints[j].y),
                                static_cast<float>(refPoints[j].z));

        // Spline from the reference side onto the rigidly aligned floating points: the reference
        // points are its control points.
        MTC_3D_3D splineReg(a.data(), b.data(), static_cast<short>(nbFlot), static_cast<short>(nbRef), 1000,
                            0.01, nullptr);
        splineReg.SetTemperature(0.1, 500.0);
        if (!splineReg.ComputeByICPTPS() || !splineReg.ApplyTPS_ICP_Registration()) {
            call.Fail(kNoSpline);
            return nullptr;
        }
        // The control rows (1, b_j - t) are the spline's own interpolation matrix.
        const MTH_MATRIX* control = splineReg.GetInterpolationMatrix();
        if (control == nullptr || splineReg.GetC_ICP() == nullptr) {
            call.Fail(kNoSpline);
            return nullptr;
        }

        Result moved = Mtc_ApplyRegistration(flot, rigid, 30);
        if (!HasVoxels(moved.get())) return nullptr;
        Result result = CopyOf(ref);
        if (!result) return nullptr;

        const int X = static_cast<int>(result->data->GetXSize()),
                  Y = static_cast<int>(result->data->GetYSize()),
                  Z = static_cast<int>(result->data->GetZSize());
        const double dx = result->GetXVoxelSize(), dy = result->GetYVoxelSize(), dz = result->GetZVoxelSize();
        const double mdx = moved->GetXVoxelSize(), mdy = moved->GetYVoxelSize(), mdz = moved->GetZVoxelSize();
        const VOL_DATA* source = moved->data.get();
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Recalage non rigide du volume flottant...");
        bar.SetNbOfSteps(Z);
        for (int z = 0; z < Z; ++z) {
            for (int y = 0; y < Y; ++y) {
                for (int x = 0; x < X; ++x) {
                    MTH_3D_DOUBLE p;
                    result->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(x * dx, y * dy, z * dz), &p);
                    const MTH_3D_FLOAT pf(static_cast<float>(p.x), static_cast<float>(p.y),
                                          static_cast<float>(p.z));
                    MTH_3D_FLOAT q = pf;
                    splineReg.InterpolyTPS2(&pf, 1, &q, control);
                    MTH_3D_DOUBLE v;
                    moved->GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE(q.x, q.y, q.z), &v);
                    const float fx = static_cast<float>(v.x / mdx), fy = static_cast<float>(v.y / mdy),
                                fz = static_cast<float>(v.z / mdz);
                    double value = 0.0;
                    switch (mode) {
                        case 0: value = source->GetValue(fx, fy, fz, neighbourhood); break;
                        case 1: value = source->GetValueMedian(fx, fy, fz, neighbourhood); break;
                        case 2: value = source->GetValueMoy(fx, fy, fz, neighbourhood); break;
                        default: value = source->GetValueNearest(fx, fy, fz, neighbourhood); break;
                    }
                    // Truncated toward zero, but a mean of equal voxels that floating point puts a
                    // hair below the voxel (320.9999999 for 321) keeps the voxel rather than losing one.
                    if (!std::isfinite(value)) value = 0.0;
                    value = std::clamp(value + (value < 0.0 ? -kTruncationSlack : kTruncationSlack), -32768.0,
                                       32767.0);
                    result->data->SetValue(x, y, z, static_cast<int>(value));
                }
            }
            bar.Step(" ");
        }
        result->data->SetMinMax();
        result->SetModality(2);
        return result;
    });
}
