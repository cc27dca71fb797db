// Pixelmill's Fourier and wavelet hot paths on a 512 x 512 16-bit image:
// - code 1210 (centred real part) beside cv::dft of the same pixels (converted to double, complex
//   output), and code 1216 (centred modulus) beside cv::dft followed by cv::magnitude, timed
//   alternately in the same loop; each line reports both times and the ratio ours / OpenCV;
// - code 1800 (gradient transform, 8 scales) and code 1804 (wavelet frame, two levels), with the
//   heap allocations per run: a fixed handful per scale or sub-band, none per line.
#include "bench_allocation_count.h"

#include <Pixelmill/ipg_fft_one_input.h>
#include <Pixelmill/ipg_wavelet.h>
#include <benchmark/benchmark.h>

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <chrono>
#include <memory>
#include <random>

namespace {

constexpr int kSize = 512;

std::vector<int> Slice() {
    std::mt19937 random(17);
    std::uniform_int_distribution<int> pixel(0, 65535);
    std::vector<int> v(kSize * kSize);
    for (int& x : v) x = pixel(random);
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

using Clock = std::chrono::steady_clock;

void Fourier(benchmark::State& state, int code) {
    const std::vector<int> v = Slice();
    auto in = Image(v);
    DCM_STRUCT out(kSize, kSize, nullptr);
    IPG_FFT_ONE_INPUT op(in.get(), &out);
    op.SetTools(code);
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat pixels(kSize, kSize, CV_16UC1), real, spectrum, planes[2], magnitude;
    for (int i = 0; i < kSize * kSize; ++i) pixels.at<uint16_t>(i / kSize, i % kSize) = static_cast<uint16_t>(v[i]);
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
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    state.counters["ours_ms_per_call"] = 1e3 * ours / calls;
    state.counters["allocations_per_call"] = static_cast<double>(allocations) / calls;
#ifdef KESTRANO_HAVE_OPENCV
    state.counters["opencv_ms_per_call"] = 1e3 * peer / calls;
    state.counters["ratio"] = ours / peer;
#endif
}

void BM_Real1210(benchmark::State& state) { Fourier(state, 1210); }
void BM_Module1216(benchmark::State& state) { Fourier(state, 1216); }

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

void BM_Gradient1800(benchmark::State& state) { Wavelet(state, 1800); }
void BM_Frame1804(benchmark::State& state) { Wavelet(state, 1804); }

}  // namespace

BENCHMARK(BM_Real1210)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Module1216)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradient1800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1804)->Unit(benchmark::kMillisecond);
