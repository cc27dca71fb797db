// Pixelmill's connected components and two-image statistics on 512 x 512 images, each beside
// OpenCV on the same pixels, timed alternately in the same loop:
// - the labelling (code 800, records with every pixel position) of a binary image of a few
//   thousand blobs beside cv::connectedComponentsWithStats (8-connectivity, 32-bit labels);
// - mutual information (code 100) and correlation ratio (code 101) of a 12-bit CT-like slice and
//   a shifted, re-noised copy beside cv::calcHist's joint histogram of the pair, with one bin per
//   grey value of each image's range (argument 0) or 256 x 256 bins (argument 256).
// Every line reports both times and the ratio ours / OpenCV. OpenCV runs on one thread, as ours
// does, so the ratio compares the same work on one core.
#include <Pixelmill/ipg_connexity_processing.h>
#include <Pixelmill/ipg_statistic2.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_slice.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_opencv.h"
#endif

#include <algorithm>
#include <memory>
#include <random>

namespace {

using namespace kestrano::bench;

constexpr int kSize = 512;

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    return ImageOf(v, kSize, 12);
}

// Discs of radius 1 to 5 at random places: some touch, most stay apart.
std::vector<int> Blobs(int count) {
    std::mt19937 random(23);
    std::uniform_int_distribution<int> place(0, kSize - 1);
    std::uniform_int_distribution<int> radius(1, 5);
    std::vector<int> v(kSize * kSize, 0);
    for (int b = 0; b < count; ++b) {
        const int cx = place(random);
        const int cy = place(random);
        const int r = radius(random);
        for (int y = std::max(0, cy - r); y <= std::min(kSize - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(kSize - 1, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) v[y * kSize + x] = DCM_BINARY_VALUE;
    }
    return v;
}

// A CT-like slice: air around a disc of soft tissue with some bone, 12 bits of noise; shifted by
// (dx, dy) with its own noise for the second image of a pair.
std::vector<int> Slice(int dx, int dy, unsigned seed) {
    return CtSlice(kSize, seed, dx, dy, true);
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours&& ours, Peer&& peer) {
    ComparePerRun(state, ours, peer, 1e6, "ours_us_per_call", "opencv_us_per_call");
}

void BM_Labelling(benchmark::State& state) {
    const std::vector<int> v = Blobs(static_cast<int>(state.range(0)));
    auto in = Image(v);
    IPG_CONNEXITY_PROCESSING op(in.get(), DCM_BINARY_VALUE);
    op.SetNbCompMax(1 << 20);
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat binary(kSize, kSize, CV_8U);
    for (int i = 0; i < kSize * kSize; ++i) binary.data[i] = v[i] != 0 ? 1 : 0;
    cv::Mat labels, stats, centroids;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            benchmark::DoNotOptimize(
                cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S));
#endif
        });
    state.counters["components"] = op.GetNbComponents();
}

void TwoImages(benchmark::State& state, int code) {
    const std::vector<int> a = Slice(0, 0, 11);
    const std::vector<int> b = Slice(2, -1, 12);
    auto first = Image(a);
    auto second = Image(b);
    IPG_STATISTIC2 op(first.get(), second.get());
    op.SetTools(code);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat images[] = {Mat16(a, kSize), Mat16(b, kSize)};
    const int channels[] = {0, 1};
    const int lo1 = first->Data->GetMin(), hi1 = first->Data->GetMax();
    const int lo2 = second->Data->GetMin(), hi2 = second->Data->GetMax();
    const int bins = static_cast<int>(state.range(0));
    const int size[] = {bins > 0 ? bins : hi1 - lo1 + 1, bins > 0 ? bins : hi2 - lo2 + 1};
    const float r1[] = {static_cast<float>(lo1), static_cast<float>(hi1 + 1)};
    const float r2[] = {static_cast<float>(lo2), static_cast<float>(hi2 + 1)};
    const float* ranges[] = {r1, r2};
    cv::Mat joint;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::calcHist(images, 2, channels, cv::Mat(), joint, 2, size, ranges);
            benchmark::DoNotOptimize(joint.data);
#endif
        });
    state.counters["result"] = op.GetResult();
}

void BM_MutualInformation(benchmark::State& state) {
    TwoImages(state, 100);
}
void BM_CorrelationRatio(benchmark::State& state) {
    TwoImages(state, 101);
}

}  // namespace

BENCHMARK(BM_Labelling)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_MutualInformation)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_CorrelationRatio)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
