// Pixelmill's Fourier and wavelet hot paths on a 512 x 512 16-bit image:
// - code 1210 (centred real part) beside cv::dft of the same pixels (converted to double, complex
//   output), and code 1216 (centred modulus) beside cv::dft followed by cv::magnitude, timed
//   alternately in the same loop; each line reports both times and the ratio ours / OpenCV;
// - code 1800 (gradient transform, 8 scales) and code 1804 (wavelet frame, two levels), with the
//   heap allocations per run: a fixed handful per scale or sub-band, none per line.
#include <Pixelmill/ipg_fft_one_input.h>
#include <Pixelmill/ipg_wavelet.h>
#include <benchmark/benchmark.h>

#include "bench_allocation_count.h"
#include "bench_compare.h"
#include "bench_slice.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core.hpp>

#include "bench_opencv.h"
#endif

#include <memory>

namespace {

using namespace kestrano::bench;

constexpr int kSize = 512;

std::vector<int> Slice() {
    return NoiseSlice(kSize, 17);
}

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v) {
    return ImageOf(v, kSize, 16);
}

void Fourier(benchmark::State& state, int code) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    DCM_STRUCT out(kSize, kSize, nullptr);
    IPG_FFT_ONE_INPUT op(in.get(), &out);
    op.SetTools(code);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat pixels = Mat16(v, kSize);
    cv::Mat real, spectrum, planes[2], magnitude;
#endif
    double ours = 0.0, peer = 0.0;
    int64_t calls = 0, allocations = 0;
    for (auto _ : state) {
        const int64_t before = g_allocations.load();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
        allocations += g_allocations.load() - before;
#ifdef KESTRANO_HAVE_OPENCV
        pixels.convertTo(real, CV_64F);
        cv::dft(real, spectrum, cv::DFT_COMPLEX_OUTPUT);
        if (code == 1216) {
            cv::split(spectrum, planes);
            cv::magnitude(planes[0], planes[1], magnitude);
        }
        benchmark::DoNotOptimize(spectrum.data);
#endif
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        peer += Seconds(t1, t2);
        ++calls;
    }
    state.counters["ours_ms_per_call"] = 1e3 * ours / calls;
    state.counters["allocations_per_call"] = static_cast<double>(allocations) / calls;
#ifdef KESTRANO_HAVE_OPENCV
    state.counters["opencv_ms_per_call"] = 1e3 * peer / calls;
    state.counters["ratio"] = ours / peer;
#endif
}

void BM_Real1210(benchmark::State& state) {
    Fourier(state, 1210);
}
void BM_Module1216(benchmark::State& state) {
    Fourier(state, 1216);
}

void Wavelet(benchmark::State& state, int code) {
    auto in = Image(Slice());
    IPG_WAVELET op(in.get());
    op.SetTools(code);
    int64_t calls = 0, allocations = 0;
    for (auto _ : state) {
        op.SetScale(0);
        const int64_t before = g_allocations.load();
        benchmark::DoNotOptimize(op.Apply());
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(op.GetWaveletTransform());
        ++calls;
    }
    state.counters["allocations_per_call"] = static_cast<double>(allocations) / calls;
}

void BM_Gradient1800(benchmark::State& state) {
    Wavelet(state, 1800);
}
void BM_Frame1804(benchmark::State& state) {
    Wavelet(state, 1804);
}

}  // namespace

BENCHMARK(BM_Real1210)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Module1216)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradient1800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1804)->Unit(benchmark::kMillisecond);
