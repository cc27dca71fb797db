// The histogram control on a 512 x 512 CT (stored values -1024..3071: about 4,000 bins) linked to
// a shown 512 x 512 viewer:
// - BM_HistogramLoad: THistogram::LoadHistogram (histogram, bins drawn, cursors, first threshold
//   and overlay) and one repaint of the chart, beside IPG_HISTO alone on the same image.
// - BM_HistogramCursorDrag: one step of a low-cursor drag as the user meets it (ChangeMin: bins
//   recoloured, threshold applied, overlay display rebuilt; then one render of the viewer and one
//   repaint of the chart), beside IPG_HISTO plus the two-threshold binarisation (code 401) alone.
// Both sides are timed in wall time, interleaved; each reports ours_ms, peer_ms and the ratio.
// Needs a display: run under xvfb-run.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/histogram.h>
#include <Panelwerk/viewer2d.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_histo.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>
#include <memory>

#include "bench_compare.h"
#include "bench_ct_slice.h"
#include "bench_qt.h"
#include "bench_viewer.h"

namespace {

using kestrano::bench::BenchViewer;
using kestrano::bench::ComparePerRun;
using kestrano::bench::WaitForContext;
constexpr unsigned int kSize = BenchCtSlice::kSize;

// The CT shown in a viewer with a histogram control linked to it.
struct Scene {
    DCM_STRUCT image{BenchCtSlice::Get().path.c_str(), false, false};
    BenchViewer viewer;
    THistogram histogram;
    bool ready = false;

    Scene() {
        if (!image.IsOk()) return;
        viewer.resize(kSize, kSize);
        viewer.show();
        if (!WaitForContext(viewer)) return;
        viewer.SetImage(&image);
        histogram.resize(600, 400);
        histogram.show();
        histogram.SetDisplayResu(true);
        histogram.SetRoiHisto(false);
        histogram.SetViewer(&viewer);
        QApplication::processEvents();
        ready = true;
    }
    void RepaintChart() { histogram.Chart->viewport()->repaint(); }
};

// The floor: the histogram alone.
void Histogram(DCM_STRUCT& image) {
    IPG_HISTO histo(&image);
    histo.SetTools(1400);
    benchmark::DoNotOptimize(histo.Apply());
}

void BM_HistogramLoad(benchmark::State& state) {
    Scene s;
    if (!s.ready) {
        state.SkipWithError("no CT or no OpenGL context (run under a display)");
        return;
    }
    ComparePerRun(
        state,
        [&] {
            s.histogram.LoadHistogram();
            s.RepaintChart();
        },
        [&] { Histogram(s.image); }, 1e3, "ours_ms", "peer_ms");
    state.counters["bins"] = s.histogram.GetHisto() ? s.histogram.GetHisto()->GetNbOfValues() : 0;
}

void BM_HistogramCursorDrag(benchmark::State& state) {
    Scene s;
    if (!s.ready) {
        state.SkipWithError("no CT or no OpenGL context (run under a display)");
        return;
    }
    s.histogram.LoadHistogram();
    s.viewer.RenderOnce();
    s.RepaintChart();
    DCM_STRUCT out(s.image, true);
    int step = 0;
    double change = 0, render = 0, chart = 0;
    using Clock = kestrano::bench::Clock;
    const kestrano::bench::Times t = ComparePerRun(
        state,
        [&] {
            // The low cursor sweeps the soft tissue, one grey level a step.
            const auto t0 = Clock::now();
            s.histogram.ChangeMin(-200 + (step++ % 400));
            const auto t1 = Clock::now();
            s.viewer.RenderOnce();
            const auto t2 = Clock::now();
            s.RepaintChart();
            change += kestrano::bench::Seconds(t0, t1);
            render += kestrano::bench::Seconds(t1, t2);
            chart += kestrano::bench::Seconds(t2, Clock::now());
        },
        [&] {
            Histogram(s.image);
            IPG_GENERIC_PROCESSING threshold(&s.image);
            threshold.SetTools(401);
            threshold.SetSeuilMin(-200 + (step % 400));
            threshold.SetSeuilMax(3071);
            threshold.SetImaOut(&out);
            benchmark::DoNotOptimize(threshold.Apply());
        },
        1e3, "ours_ms", "peer_ms");
    // Where ours goes: the cursor change (recolour, threshold, overlay display), the viewer's
    // render, the chart's repaint.
    const double runs = static_cast<double>(t.runs);
    state.counters["change_ms"] = 1e3 * change / runs;
    state.counters["viewer_ms"] = 1e3 * render / runs;
    state.counters["chart_ms"] = 1e3 * chart / runs;
}

BENCHMARK(BM_HistogramLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_HistogramCursorDrag)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
