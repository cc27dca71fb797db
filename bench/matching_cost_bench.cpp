// MTC_3D3D_COST_FUNCT::Evaluate on a 256 x 256 x 128 int16 pair (values 0 - 4095): six parameters
// (a 5 degree turn about z and a 2.3 mm shift), criterion 21 (its own joint histogram, one bin per
// value present), steps 1; beside ITK's MattesMutualInformationImageToImageMetricv4::GetValue with
// an Euler3DTransform on the same volumes (50 bins, every fixed voxel, one work unit). Then the
// registration's own cost: criterion 24 interpolated (VPG_STATISTIC2's mutual information, eight
// neighbours) on the volumes reduced to 64 grey levels as resolution 41 reduces them, beside Mattes
// with 64 bins. Reports both CPU times, their ratio, and the heap allocations made by our
// evaluations (expected 0).
#include <Matching/mtc_3d3d_cost_funct.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_allocation_count.h"
#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkEuler3DTransform.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkMultiThreaderBase.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace kestrano::bench;

constexpr unsigned int kNx = 256, kNy = 256, kNz = 128;
constexpr double kVx = 0.9, kVy = 0.9, kVz = 1.5;
constexpr double kAngleDeg = 5.0;
constexpr double kShift = 2.3;

// Smooth anatomy-like values in 0 .. 4095: slow waves, a bright ellipsoid and noise.
std::unique_ptr<VOL_STRUCT> Phantom(unsigned seed) {
    auto v = std::make_unique<VOL_STRUCT>(kNx, kNy, kNz);
    VOL_HEADER& h = *v->GetHeaderAddress();
    h.voxelSize.Set3DCoord(kVx, kVy, kVz);
    h.axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned k = 0; k < kNz; ++k)
        for (unsigned j = 0; j < kNy; ++j)
            for (unsigned i = 0; i < kNx; ++i) {
                double g = 1800 + 1200 * std::sin(i / 23.0) * std::cos(j / 31.0) + 6.0 * k;
                const double e = std::pow((i - 128) / 60.0, 2) + std::pow((j - 120) / 45.0, 2) +
                                 std::pow((k - 64) / 30.0, 2);
                if (e < 1) g += 1500 - 900 * e;
                g += noise(gen);
                *p++ = int16_t(std::clamp(g, 0.0, 4095.0));
            }
    v->data->SetMinMax();
    return v;
}

#ifdef KESTRANO_HAVE_ITK
using FloatVolume = itk::Image<float, 3>;

FloatVolume::Pointer ToFloat(const VOL_DATA& d) {
    auto image = FloatVolume::New();
    FloatVolume::RegionType region;
    region.SetSize({{d.GetXSize(), d.GetYSize(), d.GetZSize()}});
    image->SetRegions(region);
    image->Allocate();
    std::copy(d.GetIDataAddress(), d.GetIDataAddress() + d.GetNbOfVoxels(), image->GetBufferPointer());
    const FloatVolume::SpacingType spacing(std::vector<double>{kVx, kVy, kVz}.data());
    image->SetSpacing(spacing);
    return image;
}
#endif

// The phantom reduced to 64 grey levels, as the registration's resolution 41 reduces its volumes.
std::unique_ptr<VOL_STRUCT> Reduced(unsigned seed) {
    auto v = Phantom(seed);
    static_cast<void>(v->AdapteDynamic(64));  // a maximum below 64 keeps its values, as in the registration
    return v;
}

// One criterion's evaluation beside Mattes with `bins` bins on the same two volumes.
void Evaluate(benchmark::State& state, VOL_STRUCT* fixed, VOL_STRUCT* moving, short criterion,
              bool interpolated, unsigned bins) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    MTC_3D3D_COST_FUNCT ours(fixed, moving, 6, criterion, interpolated, 1, 1, 1, 0);
    if (criterion == 21 &&
        (!ours.ComputeHistogramme1() || !ours.ComputeHistogramme2() || !ours.PrepareJointHistogramme())) {
        state.SkipWithError("preparation failed");
        return;
    }
    double* p = ours.GetParameters();
    p[0] = kShift, p[1] = 0, p[2] = kAngleDeg, p[3] = 0, p[4] = 0, p[5] = 0;
    ours.Evaluate();  // the statistic's and the transformation's first-use buffers

    // ITK maps fixed points to moving ones; ours moves the floating frame by R and t, so the
    // peer's transform is the inverse: R^T (p - t).
    auto fixedItk = ToFloat(*fixed->data);
    auto movingItk = ToFloat(*moving->data);
    auto transform = itk::Euler3DTransform<double>::New();
    const double a = kAngleDeg * 3.14159265358979323846 / 180.0;
    transform->SetRotation(0.0, 0.0, -a);
    itk::Euler3DTransform<double>::OutputVectorType t;
    t[0] = -std::cos(a) * kShift, t[1] = std::sin(a) * kShift, t[2] = 0.0;
    transform->SetTranslation(t);
    using Metric = itk::MattesMutualInformationImageToImageMetricv4<FloatVolume, FloatVolume>;
    auto metric = Metric::New();
    metric->SetFixedImage(fixedItk);
    metric->SetMovingImage(movingItk);
    metric->SetMovingTransform(transform);
    metric->SetMovingInterpolator(itk::LinearInterpolateImageFunction<FloatVolume, double>::New());
    metric->SetNumberOfHistogramBins(bins);
    metric->SetUseFixedImageGradientFilter(false);
    metric->SetUseMovingImageGradientFilter(false);
    metric->SetMaximumNumberOfWorkUnits(1);
    metric->Initialize();
    double peerValue = 0.0;
    int64_t allocations = 0;
    CompareCpu(
        state,
        [&] {
            p[0] = kShift;  // one full evaluation every time
            const int64_t before = g_allocations.load();
            ours.Evaluate();
            allocations += g_allocations.load() - before;
        },
        [&] { peerValue = metric->GetValue(); });
    state.counters["ours_mi"] = -ours.GetValue();
    state.counters["peer_value"] = peerValue;
    state.counters["allocations_per_evaluation"] = double(allocations) / double(state.iterations());
#else
    (void)fixed, (void)moving, (void)criterion, (void)interpolated, (void)bins;
    state.SkipWithError("ITK not installed");
#endif
}

void BM_MutualInformationEvaluate(benchmark::State& state) {
    static auto fixed = Phantom(5);
    static auto moving = Phantom(9);
    Evaluate(state, fixed.get(), moving.get(), 21, false, 50);
}

void BM_RegistrationCostEvaluate(benchmark::State& state) {
    static auto fixed = Reduced(5);
    static auto moving = Reduced(9);
    Evaluate(state, fixed.get(), moving.get(), 24, true, 64);
}

}  // namespace

BENCHMARK(BM_MutualInformationEvaluate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RegistrationCostEvaluate)->Unit(benchmark::kMillisecond)->Iterations(5);
