// Projections and oblique reslicing of a 512 x 512 x 300 axial int16 volume (voxels 0.7 x 0.7 x
// 2.5 mm), each beside a peer on the same data:
// - the maximum-intensity, binary and depth projections in the volume's own plane beside a plain
//   std::max pass over the same voxels into a new 512 x 512 int32 image (the bound of any
//   projection that reads every voxel once);
// - a 512 x 512 oblique MultiPlanRegenerate through the middle of the volume beside ITK's
//   ResampleImageFilter onto the same plane and grid (one thread, as ours): nearest voxel against
//   its nearest-neighbour interpolator, interpolated (27 weighted reads) against its linear one
//   (8); skipped without ITK. Also reported: the share of pixels on which the nearest images agree
//   and the heap allocations of one call (a fixed handful, none per pixel).
// Every comparison reports both times and the ratio ours / peer.
#include <Dicom/dcm_struct.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_allocation_count.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kX = 512, kY = 512, kZ = 300;
constexpr size_t kVoxels = size_t{kX} * kY * kZ;
constexpr double kV[3] = {0.7, 0.7, 2.5};

// An axial volume: a noisy body with a bright vessel tree-like streak per slice, and a marked
// (32761) core, so that every projection has work on every ray.
VOL_STRUCT& Body() {
    static const std::unique_ptr<VOL_STRUCT> volume = [] {
        auto v = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
        VOL_HEADER* h = v->GetHeaderAddress();
        h->plan = 1;
        h->voxelSize.Set3DCoord(kV[0], kV[1], kV[2]);
        h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
        h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
        h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
        Vol_SetHeaderText(h->modalityText, "CT");
        int16_t* p = v->data->GetIDataAddress();
        std::mt19937 random(46);
        std::uniform_int_distribution<int> noise(-60, 60);
        for (unsigned int k = 0; k < kZ; ++k)
            for (unsigned int j = 0; j < kY; ++j)
                for (unsigned int i = 0; i < kX; ++i) {
                    const double r = std::hypot(i - 256.0, (j - 240.0) * 1.2);
                    int value = r < 220 ? 50 : -1000;
                    if (std::abs(int(i) - int(160 + (k * 7) % 200)) < 3) value = 600;
                    if (r < 30 && k > 100 && k < 200) value = 32761;
                    *p++ = static_cast<int16_t>(value == 32761 ? value : value + noise(random));
                }
        v->data->SetMinMax();
        v->SetModality(1);
        return v;
    }();
    return *volume;
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    double oursSeconds = 0.0, peerSeconds = 0.0;
    for (auto _ : state) {
        // Interleaved, so that both see the same machine state.
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        peer();
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1e3 * oursSeconds / runs;
    state.counters["peer_ms"] = 1e3 * peerSeconds / runs;
    state.counters["ratio"] = oursSeconds / peerSeconds;
}

// The plain pass: every voxel once, slice after slice, pixel = max(pixel, voxel) from 0, into a
// new image as the projections deliver one.
void MaxPass() {
    std::vector<int32_t> out(size_t{kX} * kY);
    const int16_t* v = Body().data->GetIDataAddress();
    const size_t slice = size_t{kX} * kY;
    for (unsigned int k = 0; k < kZ; ++k, v += slice)
        for (size_t p = 0; p < slice; ++p) out[p] = std::max<int32_t>(out[p], v[p]);
    benchmark::DoNotOptimize(out.data());
}

// 0 the maximum-intensity projection, 1 the binary count, 2 the depth of the maximum.
void BM_NativeProjection(benchmark::State& state) {
    const VOL_STRUCT& volume = Body();
    const int kind = static_cast<int>(state.range(0));
    auto ours = [&] {
        std::unique_ptr<DCM_STRUCT> image = kind == 0   ? volume.GetMIPImage(1, false, false)
                                            : kind == 1 ? volume.GetMIPImageFromBinaryVolume(1, false)
                                                        : volume.GetMIPZBufferImage(1);
        benchmark::DoNotOptimize(image->Data->GetIDataAddress());
    };
    Compare(state, ours, MaxPass);
    state.SetLabel(kind == 0   ? "GetMIPImage"
                   : kind == 1 ? "GetMIPImageFromBinaryVolume"
                               : "GetMIPZBufferImage");
}

// A 512 x 512 plane through the middle of the volume, turned 30 degrees about x and 20 about z.
struct Plane {
    MTH_3D_DOUBLE position;
    MTH_3D_VECT_DOUBLE row, column;
    double spacing = 0.7;
    Plane() {
        const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
        row = MTH_3D_VECT_DOUBLE(std::cos(b), std::sin(b), 0.0);
        column = MTH_3D_VECT_DOUBLE(-std::sin(b) * std::cos(a), std::cos(b) * std::cos(a), std::sin(a));
        const double centre[3] = {kX * kV[0] / 2, kY * kV[1] / 2, kZ * kV[2] / 2};
        const double half = 256 * spacing;
        position = MTH_3D_DOUBLE(centre[0] - half * (row.x + column.x), centre[1] - half * (row.y + column.y),
                                 centre[2] - half * (row.z + column.z));
    }
};

void BM_Oblique(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    const bool interpolate = state.range(0) != 0;
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    const VOL_STRUCT& volume = Body();
    const Plane plane;
    using Input = itk::Image<int16_t, 3>;
    using Output = itk::Image<int32_t, 3>;
    auto image = Input::New();
    Input::RegionType region;
    region.SetSize({{kX, kY, kZ}});
    image->SetRegions(region);
    image->SetSpacing(itk::Vector<double, 3>(kV));
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), volume.data->GetIDataAddress(), kVoxels * sizeof(int16_t));
    auto resample = [&] {
        auto f = itk::ResampleImageFilter<Input, Output>::New();
        f->SetInput(image);
        if (interpolate)
            f->SetInterpolator(itk::LinearInterpolateImageFunction<Input, double>::New());
        else
            f->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<Input, double>::New());
        f->SetSize({{512, 512, 1}});
        f->SetOutputSpacing(
            itk::Vector<double, 3>(std::array<double, 3>{plane.spacing, plane.spacing, 1.0}.data()));
        f->SetOutputOrigin(itk::Point<double, 3>(
            std::array<double, 3>{plane.position.x, plane.position.y, plane.position.z}.data()));
        const MTH_3D_VECT_DOUBLE normal = plane.row ^ plane.column;
        Output::DirectionType d;
        const MTH_3D_VECT_DOUBLE* axes[3] = {&plane.row, &plane.column, &normal};
        for (int a = 0; a < 3; ++a) d(0, a) = axes[a]->x, d(1, a) = axes[a]->y, d(2, a) = axes[a]->z;
        f->SetOutputDirection(d);
        f->SetDefaultPixelValue(0);
        f->SetNumberOfWorkUnits(1);
        f->Update();
        return Output::Pointer(f->GetOutput());
    };
    auto regenerate = [&] {
        return volume.MultiPlanRegenerate(plane.position, plane.row, plane.column, 512, 512, plane.spacing,
                                          plane.spacing, plane.spacing, 0, interpolate);
    };
    // Agreement and allocations, once, outside the timing.
    {
        const int64_t before = g_allocations.load();
        const auto ours = regenerate();
        state.counters["allocations_per_call"] = static_cast<double>(g_allocations.load() - before);
        const Output::Pointer peer = resample();
        const int32_t* p = ours->Data->GetIDataAddress();
        const int32_t* q = peer->GetBufferPointer();
        size_t same = 0, inside = 0;
        for (size_t i = 0; i < size_t{512} * 512; ++i) {
            same += p[i] == q[i];
            inside += p[i] != 0;
        }
        // The interpolators differ by design; only the nearest images should agree.
        if (!interpolate) state.counters["agreement"] = static_cast<double>(same) / (512.0 * 512.0);
        state.counters["inside_share"] = static_cast<double>(inside) / (512.0 * 512.0);
    }
    Compare(
        state, [&] { benchmark::DoNotOptimize(regenerate()->Data->GetIDataAddress()); },
        [&] { benchmark::DoNotOptimize(resample()->GetBufferPointer()); });
    state.SetLabel(interpolate ? "interpolated vs linear" : "nearest vs nearest");
#else
    state.SkipWithError("ITK is not installed (libinsighttoolkit5-dev): no peer to compare with");
    for (auto _ : state) {
    }
#endif
}

BENCHMARK(BM_NativeProjection)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Oblique)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
