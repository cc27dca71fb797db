// Hot paths of the numerical methods of Maths beside a well-known peer on the same data:
// - Mth_FFT2D (512 x 512 and 1024 x 1024) and Mth_FFT (2^20 points), forward then inverse, beside
//   FFTW with plans made by FFTW_MEASURE (planning outside the timing); both sides transform in
//   place in warm buffers and both scale the inverse;
// - Mth_Sort (quicksort carrying a companion array) beside std::sort, and Mth_Median beside
//   std::nth_element computing the same median, on 10^6 values (both copy into warm buffers, both
//   medians work on a fresh copy);
// - the natural cubic spline (MTH_XY_PLOT::GetCubicSpline) of 10^3 .. 10^5 points, which must be
//   linear in n (no peer; Google Benchmark fits the order).
// Before anything is timed, each pair is run once on the same input and the results are checked
// equal; the program stops when they are not. Both sides of a pair run interleaved in one process
// (random interleaving is on unless the command line says otherwise). The ratio Maths / peer of each
// pair is printed after the runs, from the medians when --benchmark_repetitions is given (with or
// without --benchmark_report_aggregates_only), else from the single run.
#include <Maths/mth_complex.h>
#include <Maths/mth_fft.h>
#include <Maths/mth_sort.h>
#include <Maths/mth_statistics.h>
#include <Maths/mth_xy_plot.h>
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSampleSize = 1000000;
constexpr int kLineExponent = 20;

std::vector<double> RandomValues(size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1000.0, 1000.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// FFTW's forward then backward plan in place, and the 1/count of the inverse.
void FftwForwardInverse(fftw_plan forward, fftw_plan backward, fftw_complex* data, size_t count) {
    fftw_execute(forward);
    fftw_execute(backward);
    const double scale = 1.0 / static_cast<double>(count);
    for (size_t i = 0; i < count; ++i) {
        data[i][0] *= scale;
        data[i][1] *= scale;
    }
}

// Largest distance between our values (re(i), im(i)) and FFTW's, relative to FFTW's largest
// magnitude.
template <typename Re, typename Im>
double RelativeDifference(size_t count, Re re, Im im, const fftw_complex* peer) {
    double diff = 0.0, scale = 0.0;
    for (size_t i = 0; i < count; ++i) {
        diff = std::max(diff, std::hypot(re(i) - peer[i][0], im(i) - peer[i][1]));
        scale = std::max(scale, std::hypot(peer[i][0], peer[i][1]));
    }
    return diff / scale;
}

// ---- 2-D FFT --------------------------------------------------------------------------------

// One n x n problem: our rows of MTH_COMPLEX and FFTW's array, both holding the same values, and
// FFTW's two measured plans.
struct Fft2D {
    explicit Fft2D(int size) : n(size), count(static_cast<size_t>(size) * size) {
        cells.resize(count);
        rows.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = &cells[static_cast<size_t>(i) * n];
        data = fftw_alloc_complex(count);
        // FFTW_MEASURE overwrites the array while planning: the values are filled afterwards.
        forward = fftw_plan_dft_2d(n, n, data, data, FFTW_FORWARD, FFTW_MEASURE);
        backward = fftw_plan_dft_2d(n, n, data, data, FFTW_BACKWARD, FFTW_MEASURE);
        Fill();
    }
    ~Fft2D() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(data);
    }
    void Fill() {
        const std::vector<double> values = RandomValues(2 * count, 1);
        for (size_t i = 0; i < count; ++i) {
            cells[i] = MTH_COMPLEX(values[2 * i], values[2 * i + 1]);
            data[i][0] = values[2 * i];
            data[i][1] = values[2 * i + 1];
        }
    }
    void OursForwardInverse() {
        Mth_FFT2D(rows.data(), n, n, 1);
        Mth_FFT2D(rows.data(), n, n, -1);
    }
    void PeerForwardInverse() { FftwForwardInverse(forward, backward, data, count); }
    double ForwardDifference() {
        Fill();
        Mth_FFT2D(rows.data(), n, n, 1);
        fftw_execute(forward);
        const double d = RelativeDifference(
            count, [this](size_t i) { return cells[i].re; }, [this](size_t i) { return cells[i].im; }, data);
        Fill();
        return d;
    }

    int n;
    size_t count;
    std::vector<MTH_COMPLEX> cells;
    std::vector<MTH_COMPLEX*> rows;
    fftw_complex* data = nullptr;
    fftw_plan forward = nullptr, backward = nullptr;
};

Fft2D& Problem2D(int n) {
    static std::map<int, std::unique_ptr<Fft2D>> problems;
    std::unique_ptr<Fft2D>& p = problems[n];
    if (!p) p = std::make_unique<Fft2D>(n);
    return *p;
}

void BM_Mth_FFT2D(benchmark::State& state) {
    Fft2D& p = Problem2D(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        p.OursForwardInverse();
        benchmark::DoNotOptimize(p.cells.data());
    }
}

void BM_FFTW_2D(benchmark::State& state) {
    Fft2D& p = Problem2D(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        p.PeerForwardInverse();
        benchmark::DoNotOptimize(p.data);
    }
}

// ---- 1-D FFT of 2^20 points -----------------------------------------------------------------

struct Fft1D {
    explicit Fft1D(int exponent) : m(exponent), n(size_t(1) << exponent) {
        re.resize(n);
        im.resize(n);
        data = fftw_alloc_complex(n);
        forward = fftw_plan_dft_1d(static_cast<int>(n), data, data, FFTW_FORWARD, FFTW_MEASURE);
        backward = fftw_plan_dft_1d(static_cast<int>(n), data, data, FFTW_BACKWARD, FFTW_MEASURE);
        Fill();
    }
    ~Fft1D() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(data);
    }
    void Fill() {
        const std::vector<double> values = RandomValues(2 * n, 4);
        for (size_t i = 0; i < n; ++i) {
            data[i][0] = re[i] = values[2 * i];
            data[i][1] = im[i] = values[2 * i + 1];
        }
    }
    bool OursForwardInverse() {
        return Mth_FFT(1, m, re.data(), im.data()) && Mth_FFT(-1, m, re.data(), im.data());
    }
    void PeerForwardInverse() { FftwForwardInverse(forward, backward, data, n); }
    double ForwardDifference() {
        Fill();
        if (!Mth_FFT(1, m, re.data(), im.data())) return std::nan("");
        fftw_execute(forward);
        const double d = RelativeDifference(
            n, [this](size_t i) { return re[i]; }, [this](size_t i) { return im[i]; }, data);
        Fill();
        return d;
    }

    int m;
    size_t n;
    std::vector<double> re, im;
    fftw_complex* data = nullptr;
    fftw_plan forward = nullptr, backward = nullptr;
};

Fft1D& Problem1D() {
    static Fft1D problem(kLineExponent);
    return problem;
}

void BM_Mth_FFT(benchmark::State& state) {
    Fft1D& p = Problem1D();
    for (auto _ : state) {
        if (!p.OursForwardInverse()) {
            state.SkipWithError("Mth_FFT refused the transform");
            break;
        }
        benchmark::DoNotOptimize(p.re.data());
    }
}

void BM_FFTW_1D(benchmark::State& state) {
    Fft1D& p = Problem1D();
    for (auto _ : state) {
        p.PeerForwardInverse();
        benchmark::DoNotOptimize(p.data);
    }
}

// ---- sorting and the median -----------------------------------------------------------------

struct Samples {
    Samples() : source(RandomValues(kSampleSize, 2)), a(source.size()), b(source.size()) {}
    std::vector<double> source, a, b;
};

Samples& SortSamples() {
    static Samples s;
    return s;
}

void OursSort(Samples& s) {
    std::copy(s.source.begin(), s.source.end(), s.a.begin());
    std::fill(s.b.begin(), s.b.end(), 0.0);
    Mth_Sort(kSampleSize, s.a.data(), s.b.data());
}

void PeerSort(Samples& s) {
    std::copy(s.source.begin(), s.source.end(), s.a.begin());
    std::fill(s.b.begin(), s.b.end(), 0.0);
    std::sort(s.a.begin(), s.a.end());
}

void BM_Mth_Sort(benchmark::State& state) {
    Samples& s = SortSamples();
    for (auto _ : state) {
        OursSort(s);
        benchmark::DoNotOptimize(s.a.data());
    }
}

void BM_std_sort(benchmark::State& state) {
    Samples& s = SortSamples();
    for (auto _ : state) {
        PeerSort(s);
        benchmark::DoNotOptimize(s.a.data());
    }
}

const std::vector<double>& MedianSource() {
    static const std::vector<double> source = RandomValues(kSampleSize, 3);
    return source;
}

// The same median as Mth_Median of an even count: the mean of the two middle values.
double PeerMedian(const std::vector<double>& source) {
    std::vector<double> copy(source);
    const auto upper = copy.begin() + kSampleSize / 2;
    std::nth_element(copy.begin(), upper, copy.end());
    return (*std::max_element(copy.begin(), upper) + *upper) * 0.5;
}

void BM_Mth_Median(benchmark::State& state) {
    const std::vector<double>& source = MedianSource();
    int index = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Mth_Median(source, index));
}

void BM_std_nth_element(benchmark::State& state) {
    const std::vector<double>& source = MedianSource();
    for (auto _ : state) benchmark::DoNotOptimize(PeerMedian(source));
}

// ---- natural cubic spline -------------------------------------------------------------------

void BM_Mth_CubicSpline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    MTH_XY_PLOT curve;
    for (int i = 0; i < n; ++i)
        curve.AddPoint(static_cast<float>(i + 0.3 * std::sin(i)), static_cast<float>(std::sin(0.01 * i)));
    for (auto _ : state) {
        std::unique_ptr<MTH_XY_PLOT> spline = curve.GetCubicSpline(n);
        benchmark::DoNotOptimize(spline.get());
    }
    state.SetComplexityN(n);
}

BENCHMARK(BM_Mth_FFT2D)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFTW_2D)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mth_FFT)->Arg(1 << kLineExponent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFTW_1D)->Arg(1 << kLineExponent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mth_Sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mth_Median)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_nth_element)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mth_CubicSpline)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The pairs: our benchmark, the peer's, and the arguments they share.
struct Pair {
    const char* ours;
    const char* peer;
};
const Pair kPairs[] = {{"BM_Mth_FFT2D", "BM_FFTW_2D"},
                       {"BM_Mth_FFT", "BM_FFTW_1D"},
                       {"BM_Mth_Sort", "BM_std_sort"},
                       {"BM_Mth_Median", "BM_std_nth_element"}};

// Runs every pair once on the same input; false (with a message) when a pair disagrees.
bool ResultsAgree() {
    bool agree = true;
    auto report = [&agree](const char* what, double difference, double tolerance) {
        const bool ok = difference <= tolerance;
        std::printf("check %-34s relative difference %.2e %s\n", what, difference, ok ? "ok" : "MISMATCH");
        agree = agree && ok;
    };
    for (int n : {512, 1024}) {
        const std::string what = "Mth_FFT2D / FFTW " + std::to_string(n) + " x " + std::to_string(n);
        report(what.c_str(), Problem2D(n).ForwardDifference(), 1e-13);
    }
    report("Mth_FFT / FFTW 2^20", Problem1D().ForwardDifference(), 1e-13);
    Samples& s = SortSamples();
    OursSort(s);
    const std::vector<double> ours = s.a;
    PeerSort(s);
    report("Mth_Sort / std::sort", ours == s.a ? 0.0 : 1.0, 0.0);
    int index = 0;
    const double median = Mth_Median(MedianSource(), index);
    report("Mth_Median / std::nth_element", std::fabs(median - PeerMedian(MedianSource())), 0.0);
    std::fflush(stdout);
    return agree;
}

// Console output as usual, keeping each benchmark's time for the ratios: the median of the
// repetitions when there are any, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Iteration)
                singles[name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool Time(const std::string& name, double& t) const {
        auto m = medians.find(name);
        if (m != medians.end()) {
            t = m->second;
            return true;
        }
        auto s = singles.find(name);
        if (s != singles.end()) {
            t = s->second;
            return true;
        }
        return false;
    }
    std::map<std::string, double> medians, singles;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleave the two sides of every pair unless the caller chose otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    const bool chosen = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
    });
    if (!chosen) args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (!ResultsAgree()) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Pair& pair : kPairs) {
        for (const auto& [name, unused] : reporter.singles.empty() ? reporter.medians : reporter.singles) {
            (void)unused;
            const std::string prefix = std::string(pair.ours) + "/";
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string peer = std::string(pair.peer) + name.substr(std::strlen(pair.ours));
            double a = 0.0, b = 0.0;
            auto shown = [](std::string text) {
                if (!text.empty() && text.back() == '/') text.pop_back();
                return text;
            };
            if (reporter.Time(name, a) && reporter.Time(peer, b) && b > 0)
                std::printf("ratio %s / %s = %.2f\n", shown(name).c_str(), shown(peer).c_str(), a / b);
        }
    }
    return 0;
}
