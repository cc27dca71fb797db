// One paint of the 2D viewer (512 x 512 CT in a 512 x 512 viewer) carrying 50 closed splines of 200
// control points each, beside the same paint without objects, in the same OpenGL context. Each
// paint ends with glFinish. Reports the time per paint of both, the part the objects add, the
// ratio with / without, and the heap allocations (operator new) the objects add per paint: each
// spline is sampled into a buffer the viewer reuses, so none once the buffers have grown.
// Needs a display: run under xvfb-run.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cmath>
#include <memory>

#include "bench_allocation_count.h"
#include "bench_ct_slice.h"
#include "bench_qt.h"
#include "bench_viewer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kSize = BenchCtSlice::kSize;

using kestrano::bench::BenchViewer;

// 50 closed splines (line type 1) of 200 points: wobbly rings spread over the image.
void AddSplines(DCM_STRUCT& image) {
    if (!image.Objects) {
        image.Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        image.Objects->SetIma(&image);
    }
    for (int k = 0; k < 50; ++k) {
        auto* object = new OBJ_OBJECT(&image);
        object->lineType = 1;
        const double cx = 60 + (k % 10) * 40.0, cy = 60 + (k / 10) * 80.0, r = 15 + k % 7;
        for (int i = 0; i < 200; ++i) {
            const double a = 2 * M_PI * i / 200.0;
            const double rr = r * (1 + 0.1 * std::sin(7 * a));
            object->Add(new OBJ_ELEMENT(static_cast<float>(cx + rr * std::cos(a)),
                                        static_cast<float>(cy + rr * std::sin(a))));
        }
        image.Objects->Add(object);
    }
}

void BM_PaintWithSplines(benchmark::State& state) {
    DCM_STRUCT image(BenchCtSlice::Get().path.c_str(), false, false);
    if (!image.IsOk()) {
        state.SkipWithError("the CT file did not load");
        return;
    }
    BenchViewer viewer;
    if (!kestrano::bench::ShowForBench(viewer, kSize, kSize, state)) return;
    viewer.SetImage(&image);
    viewer.RenderOnce();
    std::unique_ptr<OBJ_OBJECTS_LIST> noObjects;
    AddSplines(image);
    viewer.RenderOnce();  // the reused buffers grow to their size
    double withSeconds = 0, withoutSeconds = 0;
    int64_t frames = 0, withAllocations = 0, withoutAllocations = 0;
    for (auto _ : state) {
        const int64_t a0 = g_allocations.load();
        const auto t0 = Clock::now();
        viewer.RenderOnce();
        const auto t1 = Clock::now();
        const int64_t a1 = g_allocations.load();
        noObjects = std::move(image.Objects);
        viewer.RenderOnce();
        image.Objects = std::move(noObjects);
        const auto t2 = Clock::now();
        withAllocations += a1 - a0;
        withoutAllocations += g_allocations.load() - a1;
        withSeconds += std::chrono::duration<double>(t1 - t0).count();
        withoutSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++frames;
    }
    state.counters["with_splines_ms"] = 1e3 * withSeconds / static_cast<double>(frames);
    state.counters["without_objects_ms"] = 1e3 * withoutSeconds / static_cast<double>(frames);
    state.counters["objects_ms"] = 1e3 * (withSeconds - withoutSeconds) / static_cast<double>(frames);
    state.counters["ratio"] = withSeconds / withoutSeconds;
    state.counters["objects_allocations_per_paint"] =
        static_cast<double>(withAllocations - withoutAllocations) / static_cast<double>(frames);
}

BENCHMARK(BM_PaintWithSplines)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
