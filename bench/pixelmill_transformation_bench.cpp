// Pixelmill's geometric transformation and Hough transform, each beside OpenCV on the same pixels,
// on one thread each, timed alternately in the same loop in thread CPU time:
// - code 603 (rigid transformation, output mode 301, as the 2D registration runs it once per cost
//   evaluation) on a 512 x 512 16-bit image beside cv::warpAffine with nearest-neighbour sampling
//   and the same matrix; the target is a ratio within 2;
// - code 605 on a 512 x 512 edge image of 10 000 points (5 x 10^7 point pairs) with a 360 x 256
//   accumulator beside cv::HoughLines (1 pixel, 1 degree) on the same points: another algorithm
//   (one vote per point and angle), so the ratio is for information. The heap allocations made by
//   one Hough call are reported (allocs_per_call): none is made per pair.
#include <Pixelmill/ipg_transformation.h>
#include <benchmark/benchmark.h>

#include "bench_allocation_count.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kSize = 512;

std::unique_ptr<DCM_STRUCT> Image(const std::vector<int>& v, short bits) {
    auto image = std::make_unique<DCM_STRUCT>(kSize, kSize, nullptr);
    std::copy(v.begin(), v.end(), image->Data->GetIDataAddress());
    image->Data->SetMin();
    image->Data->SetMax();
    image->GetHeaderAddress()->bitsStored = bits;
    image->GetHeaderAddress()->photometricInterpretation = 1;
    return image;
}

// The calling thread's CPU time: the figures stay meaningful on a loaded machine. OpenCV runs on
// one thread here, like ours.
struct Clock {
    using duration = std::chrono::nanoseconds;
    static std::chrono::time_point<Clock, duration> now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::time_point<Clock, duration>(duration(int64_t{t.tv_sec} * 1000000000 + t.tv_nsec));
    }
};

void Report(benchmark::State& state, double ours, double peer, int64_t calls) {
    state.counters["ours_ms_per_call"] = 1e3 * ours / calls;
    state.counters["opencv_ms_per_call"] = 1e3 * peer / calls;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0.0;
}

// range(0): our output mode, 301 (the registration's rescale onto the stored bits) or 302 (the
// move and the output's range only, for the split of the cost).
void BM_Rigid603(benchmark::State& state) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> full(0, 65535);
    std::vector<int> v(kSize * kSize);
    for (int& x : v) x = full(random);
    auto in = Image(v, 16);
    DCM_STRUCT out(kSize, kSize, nullptr);
    out.GetHeaderAddress()->bitsStored = 16;
    out.GetHeaderAddress()->photometricInterpretation = 1;
    const double angle = 0.01, tx = 3.3, ty = -2.7;
    IPG_TRANSFORMATION op(in.get());
    op.SetImaOut(&out);
    op.SetTools(603);
    op.SetCentre(kSize / 2, kSize / 2);
    op.SetAngle(angle);
    op.SetenX(tx);
    op.SetenY(ty);
    op.SetMode(static_cast<short>(state.range(0)));
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat mat(kSize, kSize, CV_16UC1);
    for (int i = 0; i < kSize * kSize; ++i)
        mat.at<uint16_t>(i / kSize, i % kSize) = static_cast<uint16_t>(v[i]);
    // The same source mapping: src = R(a) (dst - c) + c - t, given as the inverse map.
    const double a = angle * 180.0 / 3.14;
    const double c = kSize / 2;
    cv::Mat m =
        (cv::Mat_<double>(2, 3) << std::cos(a), std::sin(a), c - std::cos(a) * c - std::sin(a) * c - tx,
         -std::sin(a), std::cos(a), c + std::sin(a) * c - std::cos(a) * c - ty);
    cv::Mat warped;
#endif
    double ours = 0.0, peer = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
#ifdef KESTRANO_HAVE_OPENCV
        cv::warpAffine(mat, warped, m, mat.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
        benchmark::DoNotOptimize(warped.data);
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
}

void BM_Hough605(benchmark::State& state) {
    // 10 000 points: a few strong lines and scattered edge points.
    std::mt19937 random(9);
    std::uniform_int_distribution<int> pos(0, kSize - 1);
    std::vector<int> v(kSize * kSize, 0);
    int points = 0;
    const auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize || v[y * kSize + x] != 0) return;
        v[y * kSize + x] = 1;
        ++points;
    };
    for (int t = 0; t < kSize; ++t) {
        put(t, 100);
        put(300, t);
        put(t, t / 2 + 50);
    }
    while (points < 10000) put(pos(random), pos(random));
    auto edges = Image(v, 12);
    DCM_STRUCT acc(360, 256, nullptr);
#ifdef KESTRANO_HAVE_OPENCV
    cv::Mat mat(kSize, kSize, CV_8UC1);
    for (int i = 0; i < kSize * kSize; ++i) mat.at<uint8_t>(i / kSize, i % kSize) = v[i] ? 255 : 0;
    std::vector<cv::Vec2f> lines;
#endif
    double ours = 0.0, peer = 0.0;
    int64_t calls = 0, allocations = 0;
    for (auto _ : state) {
        // A fresh input each time: the transform draws its lines into it.
        state.PauseTiming();
        std::copy(v.begin(), v.end(), edges->Data->GetIDataAddress());
        IPG_TRANSFORMATION op(edges.get());
        op.SetImaOut(&acc);
        op.SetTools(605);
        state.ResumeTiming();
        const int64_t before = g_allocations.load();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(op.Apply());
        const auto t1 = Clock::now();
        allocations += g_allocations.load() - before;
#ifdef KESTRANO_HAVE_OPENCV
        cv::HoughLines(mat, lines, 1.0, CV_PI / 180, 150);
        benchmark::DoNotOptimize(lines.data());
#endif
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        ++calls;
    }
    Report(state, ours, peer, calls);
    state.counters["points"] = points;
    state.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
}

// OpenCV on one thread, like ours, for the whole program.
const bool kOneThread = [] {
#ifdef KESTRANO_HAVE_OPENCV
    cv::setNumThreads(1);
#endif
    return true;
}();

}  // namespace

BENCHMARK(BM_Rigid603)->Arg(301)->Arg(302)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hough605)->Iterations(2)->Unit(benchmark::kMillisecond);
