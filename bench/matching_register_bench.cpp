// Registration of a 256 x 256 x 128 pair (1 mm voxels) whose floating volume is the reference
// moved by (5, -3, 2) mm and 4 degrees about z: Mtc_Register type 30, criterion 24, resolution 41
// beside ITK's ImageRegistrationMethodv4 (Euler3DTransform, Mattes mutual information, regular-step
// gradient descent, 20 % regular sampling, 200 iterations, one thread). Both report the rest of the
// motion once their result is applied (mm at the volume centre, degrees), so that their times are
// read at the accuracy they reach.
// Then one elastic Evaluate (8 basis functions per axis, criterion 22: the deformation alone) on
// the same volume beside a memcpy of its voxels.
#include <Matching/mtc_3d_elastic_registration.h>
#include <Matching/mtc_functions.h>
#include <Matching/mtc_matching.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"

#ifdef KESTRANO_HAVE_ITK
#include <itkCenteredTransformInitializer.h>
#include <itkEuler3DTransform.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkMultiThreaderBase.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kestrano::bench;

constexpr unsigned kNx = 256, kNy = 256, kNz = 128;
constexpr double kPi = 3.14159265358979323846;
// tx, ty, rz, rx, ry, tz
const double kMotion[6] = {5, -3, 4, 0, 0, 2};

// Smooth overlapping ellipsoids, centred on the patient origin.
std::unique_ptr<VOL_STRUCT> Phantom() {
    auto v = std::make_unique<VOL_STRUCT>(kNx, kNy, kNz);
    VOL_HEADER& h = *v->GetHeaderAddress();
    h.plan = 1;
    h.voxelSize.Set3DCoord(1, 1, 1);
    h.axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h.upperLeft.Set3DCoord(-0.5 * kNx, -0.5 * kNy, -0.5 * kNz);
    h.lowerRight.Set3DCoord(0.5 * kNx, 0.5 * kNy, 0.5 * kNz);
    struct Blob {
        double cx, cy, cz, ax, ay, az, value;
    };
    const Blob blobs[] = {
        {0.50, 0.50, 0.50, 0.38, 0.30, 0.34, 300}, {0.36, 0.42, 0.55, 0.12, 0.18, 0.10, 500},
        {0.64, 0.58, 0.42, 0.10, 0.08, 0.16, 400}, {0.52, 0.30, 0.62, 0.08, 0.06, 0.07, 250},
        {0.45, 0.65, 0.35, 0.06, 0.10, 0.08, 350},
    };
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned k = 0; k < kNz; ++k)
        for (unsigned j = 0; j < kNy; ++j)
            for (unsigned i = 0; i < kNx; ++i) {
                double g = 0;
                for (const Blob& b : blobs) {
                    const double x = (i + 0.5) / kNx - b.cx, y = (j + 0.5) / kNy - b.cy,
                                 z = (k + 0.5) / kNz - b.cz;
                    const double r =
                        std::sqrt(x * x / (b.ax * b.ax) + y * y / (b.ay * b.ay) + z * z / (b.az * b.az));
                    g += b.value / (1.0 + std::exp((r - 1.0) * 0.5 * kNz * std::min({b.ax, b.ay, b.az})));
                }
                *p++ = static_cast<int16_t>(g);
            }
    v->data->SetMinMax();
    return v;
}

struct Rigid {
    double r[3][3];
    double t[3];
};

Rigid FromVector(const double* p) {
    Rigid m;
    Mtc_RotationFromAngles(p[2], p[4], p[3], m.r);
    m.t[0] = p[0], m.t[1] = p[1], m.t[2] = p[5];
    return m;
}

Rigid Compose(const Rigid& a, const Rigid& b) {  // a after b
    Rigid m;
    for (int i = 0; i < 3; ++i) {
        m.t[i] = a.t[i];
        for (int j = 0; j < 3; ++j) {
            m.r[i][j] = 0;
            for (int k = 0; k < 3; ++k) m.r[i][j] += a.r[i][k] * b.r[k][j];
            m.t[i] += a.r[i][j] * b.t[j];
        }
    }
    return m;
}

// The rest of a motion that should be the identity: its angle (degrees) and the shift of the
// patient origin, the volume centre (mm).
void Rest(const Rigid& m, double& mm, double& degrees) {
    const double trace = m.r[0][0] + m.r[1][1] + m.r[2][2];
    degrees = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / kPi;
    mm = std::sqrt(m.t[0] * m.t[0] + m.t[1] * m.t[1] + m.t[2] * m.t[2]);
}

std::unique_ptr<VOL_STRUCT> Moved(const VOL_STRUCT& ref) {
    auto flot = std::make_unique<VOL_STRUCT>(&ref);
    const Rigid m = FromVector(kMotion);
    VOL_HEADER& h = *flot->GetHeaderAddress();
    for (MTH_3D_DOUBLE* c : {&h.upperLeft, &h.lowerRight}) {
        const double x = c->x, y = c->y, z = c->z;
        c->Set3DCoord(m.r[0][0] * x + m.r[0][1] * y + m.r[0][2] * z + m.t[0],
                      m.r[1][0] * x + m.r[1][1] * y + m.r[1][2] * z + m.t[1],
                      m.r[2][0] * x + m.r[2][1] * y + m.r[2][2] * z + m.t[2]);
    }
    for (MTH_3D_VECT_DOUBLE& a : h.axes) {
        const double x = a.x, y = a.y, z = a.z;
        a = MTH_3D_VECT_DOUBLE(m.r[0][0] * x + m.r[0][1] * y + m.r[0][2] * z,
                               m.r[1][0] * x + m.r[1][1] * y + m.r[1][2] * z,
                               m.r[2][0] * x + m.r[2][1] * y + m.r[2][2] * z);
    }
    return flot;
}

#ifdef KESTRANO_HAVE_ITK
using FloatVolume = itk::Image<float, 3>;

FloatVolume::Pointer ToItk(const VOL_STRUCT& v) {
    const VOL_DATA& d = *v.data;
    const VOL_HEADER& h = *v.GetHeaderAddress();
    auto image = FloatVolume::New();
    FloatVolume::RegionType region;
    region.SetSize({{d.GetXSize(), d.GetYSize(), d.GetZSize()}});
    image->SetRegions(region);
    image->Allocate();
    std::copy(d.GetIDataAddress(), d.GetIDataAddress() + d.GetNbOfVoxels(), image->GetBufferPointer());
    FloatVolume::SpacingType spacing;
    spacing[0] = h.voxelSize.x, spacing[1] = h.voxelSize.y, spacing[2] = h.voxelSize.z;
    image->SetSpacing(spacing);
    FloatVolume::PointType origin;
    origin[0] = h.upperLeft.x, origin[1] = h.upperLeft.y, origin[2] = h.upperLeft.z;
    image->SetOrigin(origin);
    FloatVolume::DirectionType direction;
    for (int a = 0; a < 3; ++a) {
        direction[0][a] = h.axes[a].x;
        direction[1][a] = h.axes[a].y;
        direction[2][a] = h.axes[a].z;
    }
    image->SetDirection(direction);
    return image;
}
#endif

void BM_RegisterRigid(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    static auto ref = Phantom();
    static auto flot = Moved(*ref);
    const Rigid motion = FromVector(kMotion);
    double ours[6] = {};
    bool oursOk = false;
    Rigid peer{};
    auto fixedItk = ToItk(*ref), movingItk = ToItk(*flot);
    CompareCpu(
        state,
        [&] { oursOk = Mtc_Register(ref.get(), flot.get(), 0, 30, 24, 41, true, nullptr, ours, 1, 1, 1, 0); },
        [&] {
            using Transform = itk::Euler3DTransform<double>;
            using Metric = itk::MattesMutualInformationImageToImageMetricv4<FloatVolume, FloatVolume>;
            using Optimizer = itk::RegularStepGradientDescentOptimizerv4<double>;
            using Method = itk::ImageRegistrationMethodv4<FloatVolume, FloatVolume, Transform>;
            auto transform = Transform::New();
            auto init = itk::CenteredTransformInitializer<Transform, FloatVolume, FloatVolume>::New();
            init->SetTransform(transform);
            init->SetFixedImage(fixedItk);
            init->SetMovingImage(movingItk);
            init->GeometryOn();
            init->InitializeTransform();
            auto metric = Metric::New();
            metric->SetNumberOfHistogramBins(50);
            auto optimizer = Optimizer::New();
            optimizer->SetLearningRate(2.0);
            optimizer->SetMinimumStepLength(0.001);
            optimizer->SetNumberOfIterations(200);
            optimizer->SetRelaxationFactor(0.5);
            auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
            scales->SetMetric(metric);
            optimizer->SetScalesEstimator(scales);
            auto method = Method::New();
            method->SetFixedImage(fixedItk);
            method->SetMovingImage(movingItk);
            method->SetMetric(metric);
            method->SetOptimizer(optimizer);
            method->SetInitialTransform(transform);
            method->InPlaceOn();
            method->SetNumberOfLevels(1);
            Method::ShrinkFactorsArrayType shrink(1);
            shrink[0] = 1;
            method->SetShrinkFactorsPerLevel(shrink);
            Method::SmoothingSigmasArrayType sigmas(1);
            sigmas[0] = 0;
            method->SetSmoothingSigmasPerLevel(sigmas);
            method->SetMetricSamplingStrategy(Method::MetricSamplingStrategyEnum::REGULAR);
            method->SetMetricSamplingPercentage(0.2);
            method->Update();
            // ITK's transform maps reference points to floating ones: the motion itself.
            const auto m = transform->GetMatrix();
            const auto o = transform->GetOffset();
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) peer.r[i][j] = m[i][j];
                peer.t[i] = o[i];
            }
        });
    double mm, degrees;
    Rest(Compose(FromVector(ours), motion), mm, degrees);
    state.counters["ours_ok"] = oursOk ? 1 : 0;
    state.counters["ours_error_mm"] = mm;
    state.counters["ours_error_deg"] = degrees;
    // The peer's error: the inverse of the motion after the peer's estimate of it.
    {
        Rigid inv{};
        for (int i = 0; i < 3; ++i) {
            inv.t[i] = 0;
            for (int j = 0; j < 3; ++j) {
                inv.r[i][j] = motion.r[j][i];
                inv.t[i] -= motion.r[j][i] * motion.t[j];
            }
        }
        Rest(Compose(inv, peer), mm, degrees);
    }
    state.counters["peer_error_mm"] = mm;
    state.counters["peer_error_deg"] = degrees;
#else
    state.SkipWithError("ITK not installed");
#endif
}

// Exposes the basis tables so that one deformation can be timed without a registration.
struct ElasticProbe : MTC_3D_ELASTIC_REGISTRATION {
    using MTC_3D_ELASTIC_REGISTRATION::BuildBasisTables;
    using MTC_3D_ELASTIC_REGISTRATION::MTC_3D_ELASTIC_REGISTRATION;
};

void BM_ElasticEvaluate(benchmark::State& state) {
    static auto ref = Phantom();
    static auto flot = Moved(*ref);
    ElasticProbe e(ref.get(), flot.get(), 24, 22, 0.0, 0, 8, 8, 8);
    if (!e.BuildBasisTables(kNx, kNy, kNz)) {
        state.SkipWithError("basis tables");
        return;
    }
    double* c = e.GetParameters();
    for (int i = 0; i < 24; ++i) c[i] = 0.3 * std::sin(i + 1.0);
    std::vector<int16_t> copy(flot->data->GetNbOfVoxels());
    CompareCpu(
        state, [&] { e.Evaluate(); },
        [&] {
            std::memcpy(copy.data(), flot->data->GetIDataAddress(), copy.size() * sizeof(int16_t));
            benchmark::DoNotOptimize(copy.data());
        });
}

}  // namespace

BENCHMARK(BM_RegisterRigid)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ElasticEvaluate)->Unit(benchmark::kMillisecond)->Iterations(20);
