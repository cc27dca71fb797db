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

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kSize = 512;

// range 0: a CT-like slice (12 bits); 1: full-range 16-bit noise; 2: ultrasound speckle (Rayleigh
// noise on a few echo levels).
std::vector<int> Pixels(int kind) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 20.0);
    std::uniform_int_distribution<int> full(0, 65535);
    std::uniform_real_distribution<double> u(1e-9, 1.0);
    std::vector<int> v(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            int value = 0;
            if (kind == 0) {
                const double base = r < 60 ? 2200 : (r < 220 ? 1040 : 24);
                value = std::clamp(static_cast<int>(base + noise(random)), 0, 4095);
            } else if (kind == 1) {
                value = full(random);
            } else {
                const double echo = r < 60 ? 40 : (r < 220 ? 110 : 70);
                value = std::clamp(static_cast<int>(echo * std::sqrt(-2.0 * std::log(u(random)))), 0, 255);
            }
            v[y * kSize + x] = value;
        }
    return v;
}

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    auto image = std::make_unique<DCM_STRUCT>(kSize, kSize, nullptr);
    std::copy(v.begin(), v.end(), image->Data->GetIDataAddress());
    image->Data->SetMin();
    image->Data->SetMax();
    image->GetHeaderAddress()->bitsStored = 16;
    image->GetHeaderAddress()->photometricInterpretation = 1;
    return image;
}

#ifdef KESTRANO_HAVE_OPENCV
cv::Mat Mat16(const std::vector<int>& v) {
    cv::Mat mat(kSize, kSize, CV_16UC1);
    for (int i = 0; i < kSize * kSize; ++i) mat.at<uint16_t>(i / kSize, i % kSize) = static_cast<uint16_t>(v[i]);
    return mat;
}
#endif

using Clock = std::chrono::steady_clock;

void Report(benchmark::State& state, double ours, double peer, int64_t calls) {
    state.counters["ours_us_per_call"] = 1e6 * ours / calls;
    state.counters["opencv_us_per_call"] = 1e6 * peer / calls;
    state.counters["ratio"] = ours / peer;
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
    const cv::Mat mat = Mat16(v);
    cv::Mat filtered;
#endif
    double ours = 0.0;
    double peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        cv::medianBlur(mat, filtered, 5);
        benchmark::DoNotOptimize(filtered.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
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
    const cv::Mat mat = Mat16(v);
    cv::Mat a;
    cv::Mat b;
#endif
    double ours = 0.0;
    double peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        cv::medianBlur(mat, a, 3);
        for (int pass = 1; pass < 5; ++pass) {
            cv::medianBlur(a, b, 3);
            std::swap(a, b);
        }
        benchmark::DoNotOptimize(a.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
}

}  // namespace

BENCHMARK(BM_Median5x5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WSBF)->Arg(5)->Arg(0)->Unit(benchmark::kMillisecond);
