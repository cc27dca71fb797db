// Pixelmill's non-linear filters on one 512 x 512 16-bit image, each beside OpenCV on the same
// pixels, timed alternately in the same loop:
// - code 505 with a 5x5 window (no progress window) beside cv::medianBlur (5), on a 12-bit CT-like
//   slice and on full-range 16-bit values;
// - code 519 with 5 passes on an ultrasound-like speckle image beside five cv::medianBlur (3) passes;
//   with 0 passes (which still computes the input's signal-to-noise ratio and copies the image) the
//   line shows the filter's fixed cost against the same five OpenCV passes.
// Every line reports both times and the ratio ours / OpenCV.
#include <Pixelmill/ipg_filter_processing.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_slice.h"

#ifdef KESTRANO_HAVE_OPENCV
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

// Ultrasound speckle: Rayleigh noise on a few echo levels, 8 bits.
std::vector<int> Speckle() {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(1e-9, 1.0);
    std::vector<int> v(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            const double echo = r < 60 ? 40 : (r < 220 ? 110 : 70);
            v[y * kSize + x] =
                std::clamp(static_cast<int>(echo * std::sqrt(-2.0 * std::log(u(random)))), 0, 255);
        }
    return v;
}

// range 0: a CT-like slice (12 bits); 1: full-range 16-bit noise; 2: ultrasound speckle.
std::vector<int> Pixels(int kind) {
    if (kind == 0) return CtSlice(kSize, 11);
    if (kind == 1) return NoiseSlice(kSize, 11);
    return Speckle();
}

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    return ImageOf(v, kSize, 16);
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours&& ours, Peer&& peer) {
    ComparePerRun(state, ours, peer, 1e6, "ours_us_per_call", "opencv_us_per_call");
}

// range(0): the image kind (0 CT-like, 1 full 16-bit).
void BM_Median5x5(benchmark::State& state) {
    const std::vector<int> v = Pixels(static_cast<int>(state.range(0)));
    auto in = Image(v);
    DCM_STRUCT out(kSize, kSize, nullptr);
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(&out);
    op.SetTools(505);
    const std::vector<int> kernel(25, 1);
    op.SetUserFilter(kernel.data(), 5, 5);
    op.setWaitbarVisible(false);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat mat = Mat16(v, kSize);
    cv::Mat filtered;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::medianBlur(mat, filtered, 5);
            benchmark::DoNotOptimize(filtered.data);
#endif
        });
}

// range(0): the number of passes.
void BM_WSBF(benchmark::State& state) {
    const std::vector<int> v = Pixels(2);
    auto in = Image(v);
    DCM_STRUCT out(kSize, kSize, nullptr);
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(&out);
    op.SetTools(519);
    op.SetNbIter(static_cast<int>(state.range(0)));
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat mat = Mat16(v, kSize);
    cv::Mat a;
    cv::Mat b;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::medianBlur(mat, a, 3);
            for (int pass = 1; pass < 5; ++pass) {
                cv::medianBlur(a, b, 3);
                std::swap(a, b);
            }
            benchmark::DoNotOptimize(a.data);
#endif
        });
}

}  // namespace

BENCHMARK(BM_Median5x5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WSBF)->Arg(5)->Arg(0)->Unit(benchmark::kMillisecond);
