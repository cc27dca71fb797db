// Hot paths of the numerical methods of Maths beside a well-known peer on the same data:
// Mth_FFT2D (512 x 512, forward then inverse) beside FFTW (FFTW_ESTIMATE), Mth_Sort (quicksort
// with a companion array) beside std::sort and Mth_Median beside std::nth_element, on 10^6 values.
// After the runs the ratio Maths / peer of each pair is printed.
#include <Maths/mth_complex.h>
#include <Maths/mth_fft.h>
#include <Maths/mth_sort.h>
#include <Maths/mth_statistics.h>
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFftSize = 512;
constexpr int kSampleSize = 1000000;

std::vector<double> RandomValues(size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1000.0, 1000.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

void BM_Mth_FFT2D(benchmark::State& state) {
    const std::vector<double> values = RandomValues(2 * kFftSize * kFftSize, 1);
    std::vector<MTH_COMPLEX> cells(static_cast<size_t>(kFftSize) * kFftSize);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = MTH_COMPLEX(values[2 * i], values[2 * i + 1]);
    std::vector<MTH_COMPLEX*> rows(kFftSize);
    for (int i = 0; i < kFftSize; ++i) rows[i] = &cells[static_cast<size_t>(i) * kFftSize];
    for (auto _ : state) {
        Mth_FFT2D(rows.data(), kFftSize, kFftSize, 1);
        Mth_FFT2D(rows.data(), kFftSize, kFftSize, -1);
        benchmark::DoNotOptimize(cells.data());
    }
}

void BM_FFTW_2D(benchmark::State& state) {
    const std::vector<double> values = RandomValues(2 * kFftSize * kFftSize, 1);
    fftw_complex* data = fftw_alloc_complex(static_cast<size_t>(kFftSize) * kFftSize);
    fftw_plan forward = fftw_plan_dft_2d(kFftSize, kFftSize, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_plan backward = fftw_plan_dft_2d(kFftSize, kFftSize, data, data, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (size_t i = 0; i < static_cast<size_t>(kFftSize) * kFftSize; ++i) {
        data[i][0] = values[2 * i];
        data[i][1] = values[2 * i + 1];
    }
    const double scale = 1.0 / (static_cast<double>(kFftSize) * kFftSize);
    for (auto _ : state) {
        fftw_execute(forward);
        fftw_execute(backward);
        for (size_t i = 0; i < static_cast<size_t>(kFftSize) * kFftSize; ++i) {
            data[i][0] *= scale;
            data[i][1] *= scale;
        }
        benchmark::DoNotOptimize(data);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(data);
}

void BM_Mth_Sort(benchmark::State& state) {
    const std::vector<double> source = RandomValues(kSampleSize, 2);
    std::vector<double> a(source.size()), b(source.size());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), a.begin());
        std::fill(b.begin(), b.end(), 0.0);
        benchmark::DoNotOptimize(Mth_Sort(kSampleSize, a.data(), b.data()));
    }
}

void BM_std_sort(benchmark::State& state) {
    const std::vector<double> source = RandomValues(kSampleSize, 2);
    std::vector<double> a(source.size()), b(source.size());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), a.begin());
        std::fill(b.begin(), b.end(), 0.0);
        std::sort(a.begin(), a.end());
        benchmark::DoNotOptimize(a.data());
    }
}

void BM_Mth_Median(benchmark::State& state) {
    const std::vector<double> source = RandomValues(kSampleSize, 3);
    int index = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Mth_Median(source, index));
}

void BM_std_nth_element(benchmark::State& state) {
    const std::vector<double> source = RandomValues(kSampleSize, 3);
    for (auto _ : state) {
        std::vector<double> copy(source);
        std::nth_element(copy.begin(), copy.begin() + kSampleSize / 2, copy.end());
        benchmark::DoNotOptimize(copy[kSampleSize / 2]);
    }
}

BENCHMARK(BM_Mth_FFT2D)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FFTW_2D)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mth_Sort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_std_sort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mth_Median)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_std_nth_element)->Unit(benchmark::kMicrosecond);

// Console output as usual, keeping each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::pair<const char*, const char*> pairs[] = {{"BM_Mth_FFT2D", "BM_FFTW_2D"},
                                                         {"BM_Mth_Sort", "BM_std_sort"},
                                                         {"BM_Mth_Median", "BM_std_nth_element"}};
    for (const auto& [ours, peer] : pairs) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(peer);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("ratio %s / %s = %.2f\n", ours, peer, a->second / b->second);
    }
    return 0;
}
