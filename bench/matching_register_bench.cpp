// Registration of a 256 x 256 x 128 pair (1 mm voxels) whose floating volume is the reference
// moved by (5, -3, 2) mm and 4 degrees about z: Mtc_Register type 30, criterion 24 interpolated,
// resolution 41 (every voxel, 64 grey levels) beside ITK's ImageRegistrationMethodv4
// (Euler3DTransform, Mattes mutual information, one thread) with Powell's method at ours' settings,
// with regular-step gradient descent over every voxel, and with a descent on 20 % of the voxels
// (see BM_RegisterRigid). All report the rest of the motion once their result is applied (mm at
// the volume centre, degrees), so that their times are read at the accuracy they reach.
// Then one elastic Evaluate (8 basis functions per axis, criterion 22: the deformation alone) on
// the same volume beside a memcpy of its voxels.
#include <Matching/mtc_3d_elastic_registration.h>
#include <Matching/mtc_functions.h>
#include <Matching/mtc_matching.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkCenteredTransformInitializer.h>
#include <itkCommand.h>
#include <itkEuler3DTransform.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkMultiThreaderBase.h>
#include <itkPowellOptimizerv4.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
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

[[maybe_unused]] Rigid Compose(const Rigid& a, const Rigid& b) {  // a after b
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
[[maybe_unused]] void Rest(const Rigid& m, double& mm, double& degrees) {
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

#ifdef KESTRANO_HAVE_ITK
using Transform = itk::Euler3DTransform<double>;
using Metric = itk::MattesMutualInformationImageToImageMetricv4<FloatVolume, FloatVolume>;
using Method = itk::ImageRegistrationMethodv4<FloatVolume, FloatVolume, Transform>;

// The rest of the motion once ITK's estimate of it is undone: ITK's transform maps reference
// points to floating ones, the motion itself.
void PeerRest(const Transform& transform, const Rigid& motion, double& mm, double& degrees) {
    Rigid peer{};
    const auto m = transform.GetMatrix();
    const auto o = transform.GetOffset();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) peer.r[i][j] = m[i][j];
        peer.t[i] = o[i];
    }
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

// One ITK registration of `transform` (moved in place) from the centred start: Mattes mutual
// information with `bins` bins over `sampling` of the reference voxels (1: every voxel, no
// sampling), single level, no smoothing.
using Scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>;

template <typename Optimizer>
void RunItk(const FloatVolume::Pointer& fixed, const FloatVolume::Pointer& moving, Optimizer* optimizer,
            Transform* transform, unsigned bins, double sampling, Scales* scales = nullptr) {
    auto init = itk::CenteredTransformInitializer<Transform, FloatVolume, FloatVolume>::New();
    init->SetTransform(transform);
    init->SetFixedImage(fixed);
    init->SetMovingImage(moving);
    init->GeometryOn();
    init->InitializeTransform();
    auto metric = Metric::New();
    metric->SetNumberOfHistogramBins(bins);
    if (scales != nullptr) scales->SetMetric(metric);
    auto method = Method::New();
    method->SetFixedImage(fixed);
    method->SetMovingImage(moving);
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
    if (sampling < 1.0) {
        method->SetMetricSamplingStrategy(Method::MetricSamplingStrategyEnum::REGULAR);
        method->SetMetricSamplingPercentage(sampling);
    } else {
        method->SetMetricSamplingStrategy(Method::MetricSamplingStrategyEnum::NONE);
    }
    method->Update();
}
#endif

// Ours against three ITK runs from one process, each timed in thread CPU time beside the same run
// of ours:
// - powell: PowellOptimizerv4 with ours' settings (5 passes, value tolerance 0.01, Brent's relative
//   step tolerance 0.01, a first step of 1 mm or 1 degree), Mattes with 64 bins (ours works on 64
//   grey levels) over every voxel: the same work, the target row;
// - gradient: regular-step gradient descent over every voxel (64 bins) run to its own end (200
//   iterations or the minimum step), with the time and iteration at which it first came within
//   0.5 mm and 0.5 degrees of the answer (gradient_s: the time it needs to reach ours' tolerance,
//   which favours it) and its error at its end. Its scales weigh a radian as 1000 mm, as ITK's own
//   rigid examples do: the physical-shift estimator's (about 20000, the squared reach of the
//   volume's corners) leave the rotations so small a share of each normalised step that the
//   relaxation shrinks the step below its minimum 1.7 degrees from the answer. A learning rate of
//   0.1 (a first step of at most about 6 degrees) and a relaxation of 0.7 let it settle;
// - sampled: regular-step gradient descent on 20 % of the voxels (50 bins) run to its own end, as
//   first set up (estimated scales, learning rate 2, relaxation 0.5); it stops far from the answer
//   and is not the same work.
// Each reports its seconds, ratio_<name> = ours / it and its final error (mm at the volume centre,
// degrees) beside ours'.
void BM_RegisterRigid(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    static auto ref = Phantom();
    static auto flot = Moved(*ref);
    const Rigid motion = FromVector(kMotion);
    auto fixedItk = ToItk(*ref), movingItk = ToItk(*flot);
    double ours[6] = {};
    bool oursOk = false;
    double oursSeconds = 0, powellSeconds = 0, gradientSeconds = 0, gradientEndSeconds = 0,
           sampledSeconds = 0;
    bool gradientReached = false;
    double mm = 0, degrees = 0;
    unsigned powellPasses = 0, gradientIterations = 0, gradientEndIterations = 0, sampledIterations = 0;
    constexpr double kToDegrees = 180.0 / kPi;
    for (auto _ : state) {
        double t0 = ThreadCpuClock::now();
        oursOk = Mtc_Register(ref.get(), flot.get(), 0, 30, 24, 41, true, nullptr, ours, 1, 1, 1, 0);
        oursSeconds += ThreadCpuClock::now() - t0;
        Rest(Compose(FromVector(ours), motion), mm, degrees);
        state.counters["ours_error_mm"] = mm;
        state.counters["ours_error_deg"] = degrees;
        std::fprintf(stderr, "ours %.1f s, %.3f mm, %.3f deg\n", oursSeconds, mm, degrees);

        {
            using Optimizer = itk::PowellOptimizerv4<double>;
            auto optimizer = Optimizer::New();
            // ITK's loop runs MaximumIteration + 1 passes.
            optimizer->SetMaximumIteration(4);
            optimizer->SetValueTolerance(0.01);
            optimizer->SetStepTolerance(0.01);
            optimizer->SetStepLength(1.0);
            optimizer->SetMaximumLineIteration(200);
            Optimizer::ScalesType scales(6);
            for (int i = 0; i < 3; ++i) scales[i] = kToDegrees, scales[i + 3] = 1.0;
            optimizer->SetScales(scales);
            auto transform = Transform::New();
            t0 = ThreadCpuClock::now();
            RunItk(fixedItk, movingItk, optimizer.GetPointer(), transform.GetPointer(), 64, 1.0);
            powellSeconds += ThreadCpuClock::now() - t0;
            powellPasses = optimizer->GetCurrentIteration();
            PeerRest(*transform, motion, mm, degrees);
            state.counters["powell_error_mm"] = mm;
            state.counters["powell_error_deg"] = degrees;
            std::fprintf(stderr, "powell %.1f s, %.3f mm, %.3f deg\n", powellSeconds, mm, degrees);
        }
        using Descent = itk::RegularStepGradientDescentOptimizerv4<double>;
        {
            auto optimizer = Descent::New();
            optimizer->SetLearningRate(0.1);
            optimizer->SetMinimumStepLength(0.001);
            optimizer->SetNumberOfIterations(200);
            optimizer->SetRelaxationFactor(0.7);
            Descent::ScalesType scales(6);
            for (int i = 0; i < 3; ++i) scales[i] = 1000.0, scales[i + 3] = 1.0;
            optimizer->SetScales(scales);
            auto transform = Transform::New();
            // Notes when the transform (moved in place) first comes close enough.
            struct Watch {
                const Descent* optimizer;
                const Transform* transform;
                const Rigid* motion;
                double start;
                double reachedSeconds;
                unsigned reachedIteration;
            } watch{optimizer.GetPointer(), transform.GetPointer(), &motion, 0.0, -1.0, 0};
            auto reach = itk::CStyleCommand::New();
            reach->SetClientData(&watch);
            // The optimizer invokes its events as a non-const object: a const callback is never called.
            reach->SetCallback([](itk::Object*, const itk::EventObject&, void* data) {
                auto* w = static_cast<Watch*>(data);
                if (w->reachedSeconds >= 0) return;
                double mm, degrees;
                PeerRest(*w->transform, *w->motion, mm, degrees);
                if (mm <= 0.5 && degrees <= 0.5) {
                    w->reachedSeconds = ThreadCpuClock::now() - w->start;
                    w->reachedIteration = w->optimizer->GetCurrentIteration() + 1;
                }
            });
            optimizer->AddObserver(itk::IterationEvent(), reach);
            t0 = ThreadCpuClock::now();
            watch.start = t0;
            RunItk(fixedItk, movingItk, optimizer.GetPointer(), transform.GetPointer(), 64, 1.0);
            const double end = ThreadCpuClock::now() - t0;
            gradientEndSeconds += end;
            gradientSeconds += watch.reachedSeconds >= 0 ? watch.reachedSeconds : end;
            gradientReached = watch.reachedSeconds >= 0;
            gradientIterations = watch.reachedIteration;
            gradientEndIterations = optimizer->GetCurrentIteration();
            PeerRest(*transform, motion, mm, degrees);
            state.counters["gradient_error_mm"] = mm;
            state.counters["gradient_error_deg"] = degrees;
            std::fprintf(stderr,
                         "gradient %s after %.1f s, %u iterations; ends after %.1f s, %.3f mm, %.3f deg\n",
                         gradientReached ? "within 0.5 mm, 0.5 deg" : "never within 0.5 mm, 0.5 deg",
                         gradientSeconds, gradientIterations, gradientEndSeconds, mm, degrees);
        }
        {
            auto scales = Scales::New();
            auto optimizer = Descent::New();
            optimizer->SetLearningRate(2.0);
            optimizer->SetMinimumStepLength(0.001);
            optimizer->SetNumberOfIterations(200);
            optimizer->SetRelaxationFactor(0.5);
            optimizer->SetScalesEstimator(scales);
            auto transform = Transform::New();
            t0 = ThreadCpuClock::now();
            RunItk(fixedItk, movingItk, optimizer.GetPointer(), transform.GetPointer(), 50, 0.2, scales);
            sampledSeconds += ThreadCpuClock::now() - t0;
            sampledIterations = optimizer->GetCurrentIteration();
            PeerRest(*transform, motion, mm, degrees);
            state.counters["sampled_error_mm"] = mm;
            state.counters["sampled_error_deg"] = degrees;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ok"] = oursOk ? 1 : 0;
    state.counters["ours_s"] = oursSeconds / runs;
    state.counters["powell_s"] = powellSeconds / runs;
    state.counters["gradient_s"] = gradientSeconds / runs;
    state.counters["gradient_reached"] = gradientReached ? 1 : 0;
    state.counters["gradient_end_s"] = gradientEndSeconds / runs;
    state.counters["sampled_s"] = sampledSeconds / runs;
    state.counters["ratio_powell"] = oursSeconds / powellSeconds;
    state.counters["ratio_gradient"] = oursSeconds / gradientSeconds;
    state.counters["ratio_gradient_end"] = oursSeconds / gradientEndSeconds;
    state.counters["ratio_sampled"] = oursSeconds / sampledSeconds;
    state.counters["powell_passes"] = powellPasses;
    state.counters["gradient_iterations"] = gradientIterations;
    state.counters["gradient_end_iterations"] = gradientEndIterations;
    state.counters["sampled_iterations"] = sampledIterations;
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
