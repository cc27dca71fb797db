// Hot paths of the voxel store on a 512 x 512 x 300 int16 volume (a CT series), each beside a
// well-known peer on the same data:
// - SetMinMax beside std::minmax_element over the same buffer;
// - Normalize beside a plain loop doing the same work (minimum and maximum, then the same linear
//   map with the same limits) on a copy of the same buffer;
// - the inverse-distance sampler GetValue (x, y, z) at 10^7 positions beside ITK's
//   LinearInterpolateImageFunction on an ITK image of the same voxels, at the same positions (27
//   weighted reads against 8); heap allocations inside our timed loop are counted (none allowed).
//   Skipped when ITK is not installed.
// - the memory a volume of that size costs, against its voxels.
// Every comparison reports both times and the ratio ours / peer.
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#include "bench_volume.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkLinearInterpolateImageFunction.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocation_count.h"

namespace {

using namespace kestrano::bench;

constexpr size_t kPositions = 10'000'000;

// A CT-like volume: air around a body of soft tissue with bone, a little noise, and a few
// voxels without value.
const VOL_DATA& Ct() {
    static const std::unique_ptr<VOL_DATA> data = [] {
        auto d = std::make_unique<VOL_DATA>(kX, kY, kZ);
        std::mt19937 random(7);
        FillCtBody(d->GetIDataAddress(), kX, kY, kZ, random);
        for (size_t n = 0; n < 1000; ++n) d->GetIDataAddress()[n * 78643] = VOL_NO_VALUE;
        d->SetMinMax();
        return d;
    }();
    return *data;
}

// 10^7 random positions inside the volume, as floats.
[[maybe_unused]] const std::vector<float>& Positions() {
    static const std::vector<float> positions = [] {
        std::vector<float> p(3 * kPositions);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> x(0.0f, kX - 1.0f), y(0.0f, kY - 1.0f), z(0.0f, kZ - 1.0f);
        for (size_t i = 0; i < kPositions; ++i) {
            p[3 * i] = x(random);
            p[3 * i + 1] = y(random);
            p[3 * i + 2] = z(random);
        }
        return p;
    }();
    return positions;
}

// Both times per call, for runs of `callsPerRun` calls.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer, double callsPerRun) {
    const Times t = Interleave(state, ours, peer);
    ReportPair(state, t.ours, t.peer, callsPerRun * static_cast<double>(t.runs), 1e9, "ours_ns_per_call",
               "peer_ns_per_call");
}

void BM_SetMinMax(benchmark::State& state) {
    VOL_DATA d(Ct());
    const int16_t* v = d.GetIDataAddress();
    int same = 1;
    auto ours = [&] {
        d.SetMinMax();
        benchmark::DoNotOptimize(d.GetMax());
    };
    auto peer = [&] {
        const auto mm = std::minmax_element(v, v + kVoxels);
        benchmark::DoNotOptimize(mm);
        // The peer does not skip the no-value voxels: it finds 32761 as its maximum.
        same &= *mm.first == d.GetMin();
    };
    Compare(state, ours, peer, static_cast<double>(kVoxels));
    state.counters["same_minimum"] = same;
}

void BM_Normalize(benchmark::State& state) {
    VOL_DATA ours(Ct());
    std::vector<int16_t> plain(Ct().GetIDataAddress(), Ct().GetIDataAddress() + kVoxels);
    const int low = 0, high = 4095;
    auto runOurs = [&] {
        if (!ours.Normalize(low, high)) state.SkipWithError("Normalize refused the volume");
        benchmark::DoNotOptimize(ours.GetIDataAddress());
        benchmark::ClobberMemory();
    };
    auto runPlain = [&] {
        // The same work written as one pass for the range and one std::transform for the map.
        const auto mm = std::minmax_element(plain.begin(), plain.end());
        const double m = *mm.first, M = *mm.second;
        const double offset = low * M - high * m, span = M - m;
        std::transform(plain.begin(), plain.end(), plain.begin(), [=](int16_t v) {
            double t = std::trunc(((high - low) * static_cast<double>(v) + offset) / span);
            t = std::min<double>(std::max<double>(t, low), high);
            return static_cast<int16_t>(t);
        });
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
    };
    Compare(state, runOurs, runPlain, static_cast<double>(kVoxels));
}

void BM_InverseDistance(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    const VOL_DATA& d = Ct();
    const std::vector<float>& p = Positions();
    const ItkVolume::Pointer image = ToItk(d);
    auto interpolator = itk::LinearInterpolateImageFunction<ItkVolume, double>::New();
    interpolator->SetInputImage(image);

    int64_t allocations = 0;
    double oursSum = 0.0, peerSum = 0.0;
    auto ours = [&] {
        const int64_t before = g_allocations.load();
        double sum = 0.0;
        for (size_t i = 0; i < kPositions; ++i) sum += d.GetValue(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        allocations += g_allocations.load() - before;
        oursSum = sum;
        benchmark::DoNotOptimize(sum);
    };
    auto peer = [&] {
        double sum = 0.0;
        itk::ContinuousIndex<double, 3> index;
        for (size_t i = 0; i < kPositions; ++i) {
            index[0] = p[3 * i];
            index[1] = p[3 * i + 1];
            index[2] = p[3 * i + 2];
            sum += interpolator->EvaluateAtContinuousIndex(index);
        }
        peerSum = sum;
        benchmark::DoNotOptimize(sum);
    };
    Compare(state, ours, peer, static_cast<double>(kPositions));
    state.counters["allocations"] = static_cast<double>(allocations);
    // Both average the neighbourhood, so the two means over all positions differ little.
    state.counters["mean_ours"] = oursSum / kPositions;
    state.counters["mean_itk"] = peerSum / kPositions;
#else
    state.SkipWithError("ITK is not installed (libinsighttoolkit5-dev): no peer to compare with");
    for (auto _ : state) {
    }
#endif
}

void BM_VolumeMemory(benchmark::State& state) {
    double ratio = 0.0;
    for (auto _ : state) {
        const struct mallinfo2 before = mallinfo2();
        auto v = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
        const struct mallinfo2 after = mallinfo2();
        const double bytes =
            static_cast<double>((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd));
        ratio = bytes / static_cast<double>(kVoxels * sizeof(int16_t));
        benchmark::DoNotOptimize(v->data->GetIDataAddress());
    }
    state.counters["bytes_per_voxel_byte"] = ratio;
}

BENCHMARK(BM_SetMinMax)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InverseDistance)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VolumeMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
