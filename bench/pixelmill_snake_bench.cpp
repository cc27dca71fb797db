// The deformable contour as the prostate segmentation runs it, at its sizes: a 512 x 512 slice with
// a noisy bright disc and a 100-point contour 2 pixels outside its edge, the session's parameters
// (0.6, 0.3, 1.0, 0.05, 4, 9, 0.1, 1000, 1, 0.1, 3), then
// - SetImage (the Deriche gradients and the forces of the slice) followed by DeformContour (false,
//   false), the session's call per slice;
// - DeformContour alone, from the same start each time (the greedy passes: nbPts^2 x SearchRange
//   energy terms a pass).
// No peer: no well-known library implements this snake, so the figures are absolute times.
#include <Pixelmill/ipg_deformable_surface.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kSize = 512;
constexpr int kPoints = 100;
constexpr double kRadius = 120.0;

std::unique_ptr<DCM_STRUCT> Slice() {
    auto image = std::make_unique<DCM_STRUCT>(kSize, kSize, nullptr);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 15.0);
    int32_t* p = image->Data->GetIDataAddress();
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double base = std::hypot(x - 256.0, y - 256.0) <= kRadius ? 1200.0 : 300.0;
            p[y * kSize + x] = static_cast<int32_t>(std::max(0.0, base + noise(random)));
        }
    image->Data->SetMin();
    image->Data->SetMax();
    image->GetHeaderAddress()->bitsStored = 12;
    image->GetHeaderAddress()->photometricInterpretation = 1;
    return image;
}

void PlaceCircle(OBJ_OBJECT* contour) {
    for (int i = 0; i < kPoints; ++i) {
        OBJ_ELEMENT* e = contour->GetAt(i);
        const double a = 2 * M_PI * i / kPoints;
        e->x = static_cast<float>(256.0 + (kRadius + 2.5) * std::cos(a));
        e->y = static_cast<float>(256.0 + (kRadius + 2.5) * std::sin(a));
    }
}

struct Fixture {
    Fixture() : image(Slice()) {
        contour = new OBJ_OBJECT(image.get());
        contour->SetName("Prostate");
        for (int i = 0; i < kPoints; ++i) contour->Add(new OBJ_ELEMENT(0.0f, 0.0f));
        image->Objects->Add(contour);
        PlaceCircle(contour);
        IPG_SNAKE_PARAMETERS p{0.6, 0.3, 1.0, 0.05, 4, 9, 0.1, 1000, 1, 0.1, 3};
        snake.SetParameters(&p);
    }
    std::unique_ptr<DCM_STRUCT> image;
    OBJ_OBJECT* contour = nullptr;
    IPG_DEFORMABLE_SURFACE snake;
};

void BM_SessionSlice(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        PlaceCircle(f.contour);
        state.ResumeTiming();
        if (!f.snake.SetImage(f.image.get(), false, "Prostate")) {
            state.SkipWithError("no contour on the slice");
            break;
        }
        benchmark::DoNotOptimize(f.snake.DeformContour(false, false));
    }
}
BENCHMARK(BM_SessionSlice)->Unit(benchmark::kMillisecond);

void BM_DeformContour(benchmark::State& state) {
    Fixture f;
    if (!f.snake.SetImage(f.image.get(), false, "Prostate")) {
        state.SkipWithError("no contour on the slice");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PlaceCircle(f.contour);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.snake.DeformContour(false, false));
    }
    state.counters["energy"] = f.snake.GetEnergy();
}
BENCHMARK(BM_DeformContour)->Unit(benchmark::kMillisecond);

}  // namespace
