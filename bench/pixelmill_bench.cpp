// Pixelmill's hot paths on a 512 x 512 16-bit image (a CT slice), each beside OpenCV on the same
// pixels, timed alternately in the same loop:
// - code 402 with factor 2 (block means, the output's range recomputed; mode 302 and the viewer's
//   default mode 301) beside cv::resize with INTER_AREA on the 16-bit matrix;
// - code 1400 (the image's range recomputed, then the bins) beside cv::calcHist over the same range;
// - convolution (code 500/501 and the 13x13 Laplacian of Gaussian through ApplyFilter, mode 302)
//   with 3x3, 5x5, 7x7, 11x11 integer and 13x13 real kernels beside cv::filter2D (16-bit in,
//   32-bit float out);
// - erosion and dilation (codes 1101, 1100, mode 302) with the 3x3 square 200 and the 7x7 disc 207
//   beside cv::erode / cv::dilate with the same element on the 16-bit matrix.
// Every line reports both times and the ratio ours / OpenCV.
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_histo.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <benchmark/benchmark.h>

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kSize = 512;

// A CT-like slice: air around a disc of soft tissue with some bone, 12 bits of noise.
std::vector<int> Slice() {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 20.0);
    std::vector<int> v(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            const double base = r < 60 ? 2200 : (r < 220 ? 1040 : 24);
            v[y * kSize + x] = std::clamp(static_cast<int>(base + noise(random)), 0, 4095);
        }
    return v;
}

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    auto image = std::make_unique<DCM_STRUCT>(kSize, kSize, nullptr);
    std::copy(v.begin(), v.end(), image->Data->GetIDataAddress());
    image->Data->SetMin();
    image->Data->SetMax();
    image->GetHeaderAddress()->bitsStored = 12;
    image->GetHeaderAddress()->photometricInterpretation = 1;
    return image;
}

using Clock = std::chrono::steady_clock;

void Report(benchmark::State& state, double ours, double peer, int64_t calls) {
    state.counters["ours_us_per_call"] = 1e6 * ours / calls;
    state.counters["opencv_us_per_call"] = 1e6 * peer / calls;
    state.counters["ratio"] = ours / peer;
}

void BM_Resample(benchmark::State& state) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    DCM_STRUCT out(kSize / 2, kSize / 2, nullptr);
    out.GetHeaderAddress()->photometricInterpretation = 1;
    IPG_GENERIC_PROCESSING op(in.get(), 2);
    op.SetImaOut(&out);
    op.SetTools(402);
    op.SetMode(static_cast<short>(state.range(0)));
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat mat(kSize, kSize, CV_16UC1);
    for (int i = 0; i < kSize * kSize; ++i) mat.at<uint16_t>(i / kSize, i % kSize) = static_cast<uint16_t>(v[i]);
    cv::Mat small;
#endif
    double ours = 0.0;
    double peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        cv::resize(mat, small, cv::Size(kSize / 2, kSize / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(small.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
}

void BM_Histogram(benchmark::State& state) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    IPG_HISTO histo(in.get());
    histo.SetTools(1400);
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat mat(kSize, kSize, CV_16UC1);
    for (int i = 0; i < kSize * kSize; ++i) mat.at<uint16_t>(i / kSize, i % kSize) = static_cast<uint16_t>(v[i]);
    cv::Mat counts;
    const int channels[] = {0};
    const int lo = *std::min_element(v.begin(), v.end());
    const int hi = *std::max_element(v.begin(), v.end());
    const int size[] = {hi - lo + 1};
    const float range[] = {static_cast<float>(lo), static_cast<float>(hi + 1)};
    const float* ranges[] = {range};
#endif
    double ours = 0.0;
    double peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(histo.Apply());
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        cv::calcHist(&mat, 1, channels, cv::Mat(), counts, 1, size, ranges);
        benchmark::DoNotOptimize(counts.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
}

#ifdef KESTRANO_HAVE_OPENCV
cv::Mat Mat16(const std::vector<int>& v) {
    cv::Mat mat(kSize, kSize, CV_16UC1);
    for (int i = 0; i < kSize * kSize; ++i) mat.at<uint16_t>(i / kSize, i % kSize) = static_cast<uint16_t>(v[i]);
    return mat;
}
#endif

// The kernel of each size: catalogue 0, 50, 102; an 11x11 integer ramp; the 13x13 Laplacian of
// Gaussian (sigma 1.4, real coefficients).
std::unique_ptr<IPG_FILTER> Kernel(int size) {
    switch (size) {
        case 3: return std::make_unique<IPG_FILTER>(0);
        case 5: return std::make_unique<IPG_FILTER>(50);
        case 7: return std::make_unique<IPG_FILTER>(102);
        case 11: {
            std::vector<int> k(121);
            for (int i = 0; i < 121; ++i) k[i] = 1 + (i % 11 + i / 11) % 4;
            return std::make_unique<IPG_FILTER>(k.data(), 11, 11);
        }
        default: {
            std::vector<double> k(169);
            const double s2 = 1.4 * 1.4;
            for (int r = -6; r <= 6; ++r)
                for (int c = -6; c <= 6; ++c) {
                    const double t = -(c * c + r * r) / s2;
                    k[(r + 6) * 13 + c + 6] = (t + 2) * (-1 / (2 * M_PI * s2 * s2)) * std::exp(t / 2);
                }
            return std::make_unique<IPG_FILTER>(k.data(), 13, 13);
        }
    }
}

void BM_Convolution(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<int> v = Slice();
    auto in = Image(v);
    DCM_STRUCT out(kSize, kSize, nullptr);
    out.GetHeaderAddress()->photometricInterpretation = 1;
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(&out);
    op.SetMode(302);
    auto kernel = Kernel(size);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat mat = Mat16(v);
    cv::Mat k(size, size, CV_32F);
    for (int i = 0; i < size * size; ++i) k.at<float>(i / size, i % size) = static_cast<float>(kernel->GetIndex(i));
    cv::Mat filtered;
#endif
    double ours = 0.0;
    double peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.ApplyFilter(kernel.get()));
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        cv::filter2D(mat, filtered, CV_32F, k);
        benchmark::DoNotOptimize(filtered.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
}

// range(0): 1101 erosion or 1100 dilation; range(1): kernel 200 or 207.
void BM_Morphology(benchmark::State& state) {
    const int code = static_cast<int>(state.range(0));
    const int number = static_cast<int>(state.range(1));
    const std::vector<int> v = Slice();
    auto in = Image(v);
    DCM_STRUCT out(kSize, kSize, nullptr);
    out.GetHeaderAddress()->photometricInterpretation = 1;
    IPG_MORPHO_PROCESSING op(in.get());
    op.SetImaOut(&out);
    op.SetMode(302);
    op.SetTools(code);
    op.SetDefinedFilter(number);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat mat = Mat16(v);
    const IPG_FILTER kernel(number);
    const int w = kernel.GetSizeX();
    cv::Mat element(w, w, CV_8U);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) element.at<uint8_t>(y, x) = kernel.GetFilterValue(x, y) != 0;
    cv::Mat result;
#endif
    double ours = 0.0;
    double peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        if (code == 1101) {
            cv::erode(mat, result, element);
        } else {
            cv::dilate(mat, result, element);
        }
        benchmark::DoNotOptimize(result.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
}

}  // namespace

BENCHMARK(BM_Resample)->Arg(302)->Arg(301)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Histogram)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Convolution)->Arg(3)->Arg(5)->Arg(7)->Arg(11)->Arg(13)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Morphology)
    ->Args({1101, 200})
    ->Args({1100, 200})
    ->Args({1101, 207})
    ->Args({1100, 207})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
