// One iteration of Voxelmill's evidential segmentation (mass step, spatial fusion with the 26
// neighbours by the conjunctive rule, centroid update) on 64 x 64 x 32 voxels with 3 classes,
// beside a plain loop of as many 8 x 8 mass products as the spatial step makes (26 per voxel),
// each accumulated into its intersection. Reports both times and the ratio ours / peer.
#include <Voxelmill/vpg_evidential_segmentation.h>
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "bench_compare.h"

namespace {

using namespace kestrano::bench;

constexpr int kX = 64, kY = 64, kZ = 32, kC = 3, kH = 8;

void BM_EvidentialIteration(benchmark::State& state) {
    VOL_INDEX index(kX, kY, kZ);
    VPG_EVIDENTIAL_SEGMENTATION seg(kC, 1, &index);
    seg.SetIterationsCount(1);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 4.0);
    const double none[kC] = {};
    int s = 0;
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x) {
                const double v = 20.0 * (1 + (x * 3) / kX) + noise(rng);
                if (!seg.AddSample(MTH_CLUSTERING_SAMPLE(&v, 1, none, kC))) {
                    state.SkipWithError("a sample was refused");
                    return;
                }
                index.SetValue(x, y, z, s++);
            }
    const double c[kC] = {20, 40, 60};
    for (int k = 0; k < kC; ++k) seg.InitialiseCentroid(k, &c[k], 1);

    // Peer: the same number of 8 x 8 products over random rows, accumulated by a bitmask
    // intersection (subsets as bit sets).
    std::vector<std::array<double, kH>> rows(static_cast<size_t>(kX) * kY * kZ);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (auto& r : rows) {
        double sum = 0;
        for (double& m : r) sum += m = u(rng);
        for (double& m : r) m /= sum;
    }
    const size_t fusions = rows.size() * 26;
    double sink = 0.0;
    const auto peer = [&] {
        std::array<double, kH> cur = rows[0], next{};
        for (size_t f = 0; f < fusions; ++f) {
            const auto& b = rows[(f * 7919) % rows.size()];
            next.fill(0.0);
            for (int i = 0; i < kH; ++i)
                for (int j = 0; j < kH; ++j) next[static_cast<size_t>(i & j)] += cur[i] * b[j];
            cur = next;
            if ((f & 63) == 63) cur = rows[f % rows.size()];
        }
        sink += cur[0];
    };
    bool ok = true;
    CompareCpu(
        state, [&] { ok = seg.ApplyEvidentialSegmentation(1.0, 1.0, 2.0, 0.6) && ok; }, peer);
    benchmark::DoNotOptimize(sink);
    if (!ok) state.SkipWithError("the segmentation failed");
}
BENCHMARK(BM_EvidentialIteration)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
