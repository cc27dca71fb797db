// Drawn objects on a 512 x 512 image:
// - the filled mask of a closed 2,000-point polygon (GetBinaryImage: blank copy, outline, fill)
//   beside the same outline image (GetEdgeFromObject) filled by a plain breadth-first flood from
//   the border (its queue allocated once, outside the timing); "ratio" is ours / plain, and
//   "pixels_differing" checks that both give the same mask;
// - contours traced from a mask holding 100 separate blobs;
// - the outline hit test of a 1,000-point closed curve at a position that misses it (the test
//   runs at every mouse move; a miss walks every sample).
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kSize = 512;

std::unique_ptr<OBJ_OBJECT> Wavy(DCM_STRUCT* image, short lineType, int points, double radius) {
    auto object = std::make_unique<OBJ_OBJECT>(image);
    object->SetLineType(lineType);
    for (int i = 0; i < points; ++i) {
        const double a = 2.0 * M_PI * i / points;
        const double r = radius + 0.15 * radius * std::sin(7.0 * a);
        object->Add(new OBJ_ELEMENT(static_cast<float>(256.0 + r * std::cos(a)),
                                    static_cast<float>(256.0 + r * std::sin(a))));
    }
    return object;
}

// The plain peer: 4-connected flood of the background from every border pixel of the outline
// image, in place: 0 where reached, the marker everywhere else.
void FloodFill(int32_t* image, std::vector<uint32_t>& queue, int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    constexpr int32_t kReached = -1;
    size_t head = 0, tail = 0;
    auto push = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (image[i] != 0) return;
        image[i] = kReached;
        queue[tail++] = static_cast<uint32_t>(i);
    };
    for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
    for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
    while (head < tail) {
        const uint32_t i = queue[head++];
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        if (x > 0) push(x - 1, y);
        if (x + 1 < w) push(x + 1, y);
        if (y > 0) push(x, y - 1);
        if (y + 1 < h) push(x, y + 1);
    }
    for (size_t i = 0; i < n; ++i) image[i] = image[i] == kReached ? 0 : DCM_BINARY_VALUE;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_FilledMaskBesideFloodFill(benchmark::State& state) {
    DCM_STRUCT image(kSize, kSize, nullptr);
    auto polygon = Wavy(&image, 0, 2000, 200.0);
    std::vector<uint32_t> queue(kSize * kSize);
    double ours = 0.0, plain = 0.0;
    int64_t differing = 0;
    for (auto _ : state) {
        // Interleaved, so that all see the same cache and allocator state.
        auto t0 = Clock::now();
        std::unique_ptr<DCM_STRUCT> mask = polygon->GetBinaryImage();
        auto t1 = Clock::now();
        std::unique_ptr<DCM_STRUCT> peer = polygon->GetEdgeFromObject();
        FloodFill(peer->Data->GetIDataAddress(), queue, kSize, kSize);
        auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        plain += Seconds(t1, t2);
        differing = 0;
        for (size_t i = 0; i < queue.size(); ++i)
            differing += mask->Data->GetIDataAddress()[i] == peer->Data->GetIDataAddress()[i] ? 0 : 1;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1e3 * ours / runs;
    state.counters["plain_ms"] = 1e3 * plain / runs;
    state.counters["ratio"] = ours / plain;
    state.counters["pixels_differing"] = static_cast<double>(differing);
}
BENCHMARK(BM_FilledMaskBesideFloodFill)->Unit(benchmark::kMillisecond);

void BM_TraceHundredBlobs(benchmark::State& state) {
    DCM_STRUCT mask(kSize, kSize, nullptr);
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 10; ++i) {
            const double cx = 25.0 + 51.0 * i, cy = 25.0 + 51.0 * j, r = 10.0 + (i + 2 * j) % 12;
            for (int y = 0; y < static_cast<int>(kSize); ++y)
                for (int x = 0; x < static_cast<int>(kSize); ++x)
                    if (std::hypot(x - cx, y - cy) <= r) mask.Data->SetValue(x, y, DCM_BINARY_VALUE);
        }
    }
    DCM_STRUCT target(kSize, kSize, nullptr);
    int traced = 0;
    for (auto _ : state) {
        traced = target.Objects->GetFromBinaryImage(&mask, nullptr, 1);
        state.PauseTiming();
        target.Objects.reset(new OBJ_OBJECTS_LIST());
        target.Objects->SetIma(&target);
        state.ResumeTiming();
    }
    state.counters["contours"] = traced;
}
BENCHMARK(BM_TraceHundredBlobs)->Unit(benchmark::kMillisecond);

void BM_CurveHitTestMiss(benchmark::State& state) {
    DCM_STRUCT image(kSize, kSize, nullptr);
    auto curve = Wavy(&image, 1, 1000, 200.0);
    int count = 0;
    const size_t samples = curve->GetBezierCoord(0.1f, count).size();
    bool hit = false;
    for (auto _ : state) {
        hit = curve->IsPointOfObject(256.0f, 256.0f);
        benchmark::DoNotOptimize(hit);
    }
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["hit"] = hit;
}
BENCHMARK(BM_CurveHitTestMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
