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

#include "bench_compare.h"
#include "bench_slice.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>

#include "bench_opencv.h"
#endif

#include <cmath>
#include <memory>

namespace {

using namespace kestrano::bench;

constexpr int kSize = 512;

// A CT-like slice: air around a disc of soft tissue with some bone, 12 bits of noise.
std::vector<int> Slice() {
    return CtSlice(kSize, 11);
}

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    return ImageOf(v, kSize, 12);
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours&& ours, Peer&& peer) {
    ComparePerRun(state, ours, peer, 1e6, "ours_us_per_call", "opencv_us_per_call");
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
    const cv::Mat mat = Mat16(v, kSize);
    cv::Mat small;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::resize(mat, small, cv::Size(kSize / 2, kSize / 2), 0, 0, cv::INTER_AREA);
            benchmark::DoNotOptimize(small.data);
#endif
        });
}

void BM_Histogram(benchmark::State& state) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    IPG_HISTO histo(in.get());
    histo.SetTools(1400);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat mat = Mat16(v, kSize);
    cv::Mat counts;
    const int channels[] = {0};
    const int lo = *std::min_element(v.begin(), v.end());
    const int hi = *std::max_element(v.begin(), v.end());
    const int size[] = {hi - lo + 1};
    const float range[] = {static_cast<float>(lo), static_cast<float>(hi + 1)};
    const float* ranges[] = {range};
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(histo.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::calcHist(&mat, 1, channels, cv::Mat(), counts, 1, size, ranges);
            benchmark::DoNotOptimize(counts.data);
#endif
        });
}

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
    const cv::Mat mat = Mat16(v, kSize);
    cv::Mat k(size, size, CV_32F);
    for (int i = 0; i < size * size; ++i)
        k.at<float>(i / size, i % size) = static_cast<float>(kernel->GetIndex(i));
    cv::Mat filtered;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.ApplyFilter(kernel.get())); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::filter2D(mat, filtered, CV_32F, k);
            benchmark::DoNotOptimize(filtered.data);
#endif
        });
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
    const cv::Mat mat = Mat16(v, kSize);
    const IPG_FILTER kernel(number);
    const int w = kernel.GetSizeX();
    cv::Mat element(w, w, CV_8U);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) element.at<uint8_t>(y, x) = kernel.GetFilterValue(x, y) != 0;
    cv::Mat result;
#endif
    Compare(
        state, [&] { benchmark::DoNotOptimize(op.Apply()); },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            if (code == 1101) {
                cv::erode(mat, result, element);
            } else {
                cv::dilate(mat, result, element);
            }
            benchmark::DoNotOptimize(result.data);
#endif
        });
}

}  // namespace

BENCHMARK(BM_Resample)->Arg(302)->Arg(301)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Histogram)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Convolution)
    ->Arg(3)
    ->Arg(5)
    ->Arg(7)
    ->Arg(11)
    ->Arg(13)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_Morphology)
    ->Args({1101, 200})
    ->Args({1100, 200})
    ->Args({1101, 207})
    ->Args({1100, 207})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
