// VPG_STATISTIC2 on a 256 x 256 x 128 int16 pair (values 0 - 4095), the second volume's grid turned
// 5 degrees about z and shifted 2.3 mm, each beside a peer on the same data, both single-threaded:
// - least squares (code 2, interpolated) beside ITK's MeanSquaresImageToImageMetricv4 with a
//   linear interpolator and the same rigid transform (Euler3DTransform);
// - mutual information (code 21, nearest mode) beside a plain loop that places each voxel and
//   fills the same K1 x K2 joint histogram, clearing included; the counts must agree;
// - the overlap codes 300, 301, 302 on two offset spheres beside one run of ITK's
//   LabelOverlapMeasuresImageFilter, which gives all three at once; the values must agree.
// Each reports both times and the ratio ours / peer.
#include <Voxelmill/vpg_statistic2.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkEuler3DTransform.h>
#include <itkLabelOverlapMeasuresImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMeanSquaresImageToImageMetricv4.h>
#include <itkMultiThreaderBase.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kestrano::bench;

constexpr unsigned int kNx = 256, kNy = 256, kNz = 128;
constexpr size_t kN = size_t{kNx} * kNy * kNz;
constexpr double kVx = 0.9, kVy = 0.9, kVz = 1.5;
constexpr double kAngle = 5.0 * 3.14159265358979323846 / 180.0;
constexpr double kShift = 2.3;

void SetGrid(VOL_HEADER& h, double angle, double shiftX) {
    h.voxelSize.Set3DCoord(kVx, kVy, kVz);
    h.axes[0] = MTH_3D_VECT_DOUBLE(std::cos(angle), std::sin(angle), 0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(-std::sin(angle), std::cos(angle), 0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h.upperLeft.Set3DCoord(shiftX, 0, 0);
}

// Smooth anatomy-like values in 0 .. 4095: slow waves, a bright ellipsoid and noise.
std::unique_ptr<VOL_STRUCT> Phantom(unsigned seed, double angle, double shiftX) {
    auto v = std::make_unique<VOL_STRUCT>(kNx, kNy, kNz);
    SetGrid(*v->GetHeaderAddress(), angle, shiftX);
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

struct Pair {
    std::unique_ptr<VOL_STRUCT> fixed = Phantom(5, 0.0, 0.0);
    // The same anatomy under the moved grid.
    std::unique_ptr<VOL_STRUCT> moving = [this] {
        auto v = std::make_unique<VOL_STRUCT>(fixed.get());
        SetGrid(*v->GetHeaderAddress(), kAngle, kShift);
        return v;
    }();
};

Pair& Volumes() {
    static Pair pair;
    return pair;
}

// The plain peer of code 21: each voxel of v placed in w by the header values, its nearest voxel
// read (bin 0 outside), one count per pair, after clearing the K1 x K2 table.
void PlainJointHistogram(const VOL_STRUCT& w, const VOL_STRUCT& v, std::vector<unsigned>& h) {
    const VOL_HEADER& hv = *v.GetHeaderAddress();
    const VOL_HEADER& hw = *w.GetHeaderAddress();
    const int min1 = w.data->GetMin(), min2 = v.data->GetMin();
    const size_t k1 = size_t(w.data->GetMax() - min1 + 1);
    std::fill(h.begin(), h.end(), 0u);
    const int16_t* pv = v.data->GetIDataAddress();
    const int16_t* pw = w.data->GetIDataAddress();
    const double sx[3] = {hv.voxelSize.x * hv.axes[0].x, hv.voxelSize.x * hv.axes[0].y,
                          hv.voxelSize.x * hv.axes[0].z};
    const double sy[3] = {hv.voxelSize.y * hv.axes[1].x, hv.voxelSize.y * hv.axes[1].y,
                          hv.voxelSize.y * hv.axes[1].z};
    const double sz[3] = {hv.voxelSize.z * hv.axes[2].x, hv.voxelSize.z * hv.axes[2].y,
                          hv.voxelSize.z * hv.axes[2].z};
    const int nx = int(w.data->GetXSize()), ny = int(w.data->GetYSize()), nz = int(w.data->GetZSize());
    size_t n = 0;
    for (unsigned k = 0; k < v.data->GetZSize(); ++k)
        for (unsigned j = 0; j < v.data->GetYSize(); ++j) {
            double p[3] = {hv.upperLeft.x + j * sy[0] + k * sz[0], hv.upperLeft.y + j * sy[1] + k * sz[1],
                           hv.upperLeft.z + j * sy[2] + k * sz[2]};
            for (unsigned i = 0; i < v.data->GetXSize(); ++i, ++n) {
                const double d[3] = {p[0] - hw.upperLeft.x, p[1] - hw.upperLeft.y, p[2] - hw.upperLeft.z};
                const double u =
                    (hw.axes[0].x * d[0] + hw.axes[0].y * d[1] + hw.axes[0].z * d[2]) / hw.voxelSize.x + 0.5;
                const double t =
                    (hw.axes[1].x * d[0] + hw.axes[1].y * d[1] + hw.axes[1].z * d[2]) / hw.voxelSize.y + 0.5;
                const double s =
                    (hw.axes[2].x * d[0] + hw.axes[2].y * d[1] + hw.axes[2].z * d[2]) / hw.voxelSize.z + 0.5;
                size_t b1 = 0;
                if (u > -1 && u < nx && t > -1 && t < ny && s > -1 && s < nz)
                    b1 = size_t(pw[int(u) + size_t(nx) * (int(t) + size_t(ny) * int(s))] - min1);
                ++h[b1 + size_t(pv[n] - min2) * k1];
                p[0] += sx[0], p[1] += sx[1], p[2] += sx[2];
            }
        }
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
    return image;
}
#endif

void BM_LeastSquaresInterpolated(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    Pair& pair = Volumes();
    VPG_STATISTIC2 ours(pair.fixed.get(), pair.moving.get());
    ours.SetTools(2);

    // ITK: the moving image in its own grid's frame; the transform takes a fixed physical point p
    // to R^T (p - corner), R the moving grid's axes. ITK's v4 metrics take float images only: the
    // voxels are converted once, outside the timing.
    auto fixed = ToFloat(*pair.fixed->data);
    auto moving = ToFloat(*pair.moving->data);
    const FloatVolume::SpacingType spacing(std::vector<double>{kVx, kVy, kVz}.data());
    fixed->SetSpacing(spacing);
    moving->SetSpacing(spacing);
    auto transform = itk::Euler3DTransform<double>::New();
    transform->SetRotation(0.0, 0.0, -kAngle);
    itk::Euler3DTransform<double>::OutputVectorType t;
    t[0] = -std::cos(kAngle) * kShift, t[1] = std::sin(kAngle) * kShift, t[2] = 0.0;
    transform->SetTranslation(t);
    using Metric = itk::MeanSquaresImageToImageMetricv4<FloatVolume, FloatVolume>;
    auto metric = Metric::New();
    metric->SetFixedImage(fixed);
    metric->SetMovingImage(moving);
    metric->SetMovingTransform(transform);
    metric->SetMovingInterpolator(itk::LinearInterpolateImageFunction<FloatVolume, double>::New());
    metric->SetUseFixedImageGradientFilter(false);
    metric->SetUseMovingImageGradientFilter(false);
    metric->SetMaximumNumberOfWorkUnits(1);
    metric->Initialize();
    double peerValue = 0.0;
    bool applied = true;
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; }, [&] { peerValue = metric->GetValue(); });
    if (!applied) state.SkipWithError("the measure refused its volumes");
    // Ours is the root of the sum over every voxel; ITK's the mean over the voxels it places inside.
    state.counters["ours_rms"] = ours.GetResult() / std::sqrt(double(kN));
    state.counters["peer_rms"] = std::sqrt(peerValue);
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_MutualInformationNearest(benchmark::State& state) {
    Pair& pair = Volumes();
    VPG_STATISTIC2 ours(pair.fixed.get(), pair.moving.get());
    ours.SetTools(21);
    ours.SetInterpolated(false);
    const size_t k1 = size_t(pair.fixed->data->GetMax() - pair.fixed->data->GetMin() + 1);
    const size_t k2 = size_t(pair.moving->data->GetMax() - pair.moving->data->GetMin() + 1);
    std::vector<unsigned> peer(k1 * k2);
    bool applied = true;
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; },
        [&] { PlainJointHistogram(*pair.fixed, *pair.moving, peer); });
    if (!applied) state.SkipWithError("the measure refused its volumes");

    // The same counts: the histogram's marginals and entropy from the peer's table.
    double joint = 0.0;
    const double n = double(kN);
    size_t occupied = 0;
    for (const unsigned c : peer)
        if (c != 0) joint -= c / n * std::log(c / n), ++occupied;
    state.counters["occupied_cells"] = double(occupied);
    state.counters["mi"] = ours.GetResult();
    state.counters["same_joint_entropy"] = std::fabs(ours.GetInfoMut()->JointEntropy - joint) < 1e-9;
}

#ifdef KESTRANO_HAVE_ITK
struct Spheres {
    std::unique_ptr<VOL_STRUCT> a = Sphere(128, 128, 64, 50);
    std::unique_ptr<VOL_STRUCT> b = Sphere(134, 124, 67, 46);
    static std::unique_ptr<VOL_STRUCT> Sphere(int cx, int cy, int cz, int r) {
        auto v = std::make_unique<VOL_STRUCT>(kNx, kNy, kNz);
        int16_t* p = v->data->GetIDataAddress();
        for (int k = 0; k < int(kNz); ++k)
            for (int j = 0; j < int(kNy); ++j)
                for (int i = 0; i < int(kNx); ++i)
                    *p++ =
                        (i - cx) * (i - cx) + (j - cy) * (j - cy) + (k - cz) * (k - cz) <= r * r ? 32761 : 0;
        return v;
    }
};
#endif

void Overlap(benchmark::State& state, int code) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    static Spheres spheres;
    VPG_STATISTIC2 ours(spheres.a.get(), spheres.b.get());
    ours.SetTools(code);
    // Source = the second volume, target = the first: ITK's target overlap |S n T| / |T| is then
    // code 302's |A n B| / |A|.
    auto source = ToItk(*spheres.b->data);
    auto target = ToItk(*spheres.a->data);
    using Filter = itk::LabelOverlapMeasuresImageFilter<ItkVolume>;
    auto filter = Filter::New();
    filter->SetSourceImage(source);
    filter->SetTargetImage(target);
    filter->SetNumberOfWorkUnits(1);
    bool applied = true;
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; },
        [&] {
            filter->Modified();
            filter->Update();
        });
    if (!applied) state.SkipWithError("the measure refused its volumes");
    const double peer = code == 300   ? filter->GetDiceCoefficient(32761)
                        : code == 301 ? filter->GetUnionOverlap(32761)
                                      : filter->GetTargetOverlap(32761);
    state.counters["value"] = ours.GetResult();
    state.counters["same_as_peer"] = std::fabs(ours.GetResult() - peer) < 1e-12;
#else
    (void)code;
    state.SkipWithError("ITK not installed");
#endif
}

void BM_Dice(benchmark::State& s) {
    Overlap(s, 300);
}
void BM_OverlayRatio(benchmark::State& s) {
    Overlap(s, 301);
}
void BM_ProperlyContoured(benchmark::State& s) {
    Overlap(s, 302);
}

}  // namespace

BENCHMARK(BM_LeastSquaresInterpolated)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MutualInformationNearest)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Dice)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OverlayRatio)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ProperlyContoured)->Unit(benchmark::kMillisecond)->Iterations(10);
