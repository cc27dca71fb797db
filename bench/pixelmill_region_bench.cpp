// Region growing and local Hölder exponents on one 512 x 512 16-bit slice (a disc of soft tissue
// with noise and a bright insert on a darker background), each beside OpenCV on the same pixels,
// timed alternately in the same loop:
// - code 900 on the disc (a region of about 120 000 pixels) beside cv::floodFill with a fixed
//   range, 8-connectivity, mask only;
// - code 901 (every width of the widening) beside one code 900 fill: the widening grows one region
//   incrementally, so its cost stays within a few fills;
// - code 1900, window 9, measure 9 beside the N + 1 = 5 cv::boxFilter passes of the grain means.
// Every line reports both times and the ratio ours / peer. OpenCV runs on one thread.
#include <Pixelmill/ipg_holder.h>
#include <Pixelmill/ipg_region.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_slice.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_opencv.h"
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace kestrano::bench;

constexpr int kSize = 512;
constexpr int kSeedX = 256;
constexpr int kSeedY = 256;

std::vector<int> Slice() {
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0.0, 12.0);
    std::vector<int> v(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            double g = r < 200 ? 1040.0 : 60.0;
            if (std::hypot(x - 330.0, y - 200.0) < 30) g = 2400.0;
            v[y * kSize + x] = std::max(0, static_cast<int>(g + noise(random)));
        }
    return v;
}

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    return ImageOf(v, kSize, 16);
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours&& ours, Peer&& peer, const char* peerName) {
    ComparePerRun(state, ours, peer, 1e6, "ours_us_per_call", std::string(peerName) + "_us_per_call");
}

void Fixed(IPG_REGION& region, benchmark::State& state) {
    region.SetTools(900);
    region.SetConnectedness(403);
    region.SetSeed(kSeedX, kSeedY);
    region.SetMinGL(1040 - 60);
    region.SetMaxGL(1040 + 60);
    if (!region.Apply()) state.SkipWithError("the fill was refused");
}

void BM_FixedRange(benchmark::State& state) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    auto out = Image(v);
    IPG_REGION region(in.get());
    region.SetImaOut(out.get());
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat image = MatOf<float>(v, kSize, kSize, CV_32F);
    cv::Mat mask(kSize + 2, kSize + 2, CV_8U);
#endif
    Compare(
        state, [&] { Fixed(region, state); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            mask.setTo(0);
            cv::floodFill(image, mask, cv::Point(kSeedX, kSeedY), cv::Scalar(), nullptr, cv::Scalar(60),
                          cv::Scalar(60), 8 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (1 << 8));
#endif
        },
        "floodFill");
    state.counters["region_pixels"] = static_cast<double>(region.GetNbRegionPixels());
}

void BM_VarianceWidening(benchmark::State& state) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    auto out = Image(v);
    IPG_REGION widening(in.get());
    widening.SetImaOut(out.get());
    IPG_REGION fill(in.get());
    fill.SetImaOut(out.get());
    bool departed = false;
    Compare(
        state,
        [&] {
            widening.SetTools(901);
            widening.SetSeed(kSeedX, kSeedY);
            departed = widening.Apply();
        },
        [&] { Fixed(fill, state); }, "one_fill");
    state.counters["departed"] = departed;
    state.counters["widths"] = widening.GetMaxGL() - widening.GetSeedValue();
    state.counters["region_pixels"] = static_cast<double>(widening.GetNbRegionPixels());
}

void BM_HolderPower(benchmark::State& state) {
    const int window = 9;
    const int levels = window / 2;
    const std::vector<int> v = Slice();
    auto in = Image(v);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat src = MatOf<double>(v, kSize, kSize, CV_64F);
    std::vector<cv::Mat> planes(levels + 1);
#endif
    Compare(
        state,
        [&] {
            IPG_HOLDER holder(in.get());
            holder.SetWindowSize(window);
            holder.SetMeasType(9);
            holder.Apply();
            benchmark::DoNotOptimize(holder.GetHolder());
        },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            for (int k = 0; k <= levels; ++k)
                cv::boxFilter(src, planes[k], CV_64F, cv::Size(2 * k + 1, 2 * k + 1), cv::Point(-1, -1), true,
                              cv::BORDER_CONSTANT);
#endif
        },
        "boxFilter");
}

}  // namespace

BENCHMARK(BM_FixedRange)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_VarianceWidening)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HolderPower)->Unit(benchmark::kMillisecond)->MinTime(1.0);
