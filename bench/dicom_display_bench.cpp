// The display of an image after a window change: IMA_DYN::ChangeDyn then IMA_DISP::Build (RGBA
// through the window table and the colour table), beside DCMTK's DicomImage setWindow then
// getOutputData of 8 bits on the same 512 x 512 16-bit CT file (values -1024..3071). Each
// iteration moves the window, so both really recompute. Reports both times and the ratio
// ours / DCMTK, that the RGBA buffer stays the same between builds, and the bytes of the window
// table.
// A second line runs the same on a range of 0..2^24 (a 32-bit image), where the window holds no
// table and maps values by its rule.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_ct_slice.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kSize = 512;

void BM_WindowCt(benchmark::State& state) {
    DCM_STRUCT image(BenchCtSlice::Get().path.c_str(), false, false);
    if (!image.IsOk() || !image.Build_Display()) {
        state.SkipWithError("the CT file did not load");
        return;
    }
    DicomImage dcmtk(BenchCtSlice::Get().path.c_str());
    if (dcmtk.getStatus() != EIS_Normal) {
        state.SkipWithError("DCMTK did not load the CT file");
        return;
    }
    IMA_DYN& dyn = *image.Disp->GetDyn();
    const int32_t* pixels = image.Data->GetIDataAddress();
    const unsigned char* buffer = image.Disp->GetValues();
    bool reused = true;
    double oursSeconds = 0.0, dcmtkSeconds = 0.0;
    int64_t builds = 0;
    int step = 0;
    for (auto _ : state) {
        // A window of 400 around a centre that moves by 1 each time (stored values; DCMTK's are
        // rescaled, which changes nothing to its work).
        const int centre = 40 + (step++ % 200);
        auto t0 = Clock::now();
        dyn.ChangeDyn(centre - 200, centre + 200);
        image.Disp->Build(pixels);
        auto t1 = Clock::now();
        dcmtk.setWindow(centre - 1024, 400);
        benchmark::DoNotOptimize(dcmtk.getOutputData(8));
        auto t2 = Clock::now();
        reused = reused && image.Disp->GetValues() == buffer;
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        dcmtkSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++builds;
    }
    state.counters["ours_ms"] = 1e3 * oursSeconds / static_cast<double>(builds);
    state.counters["dcmtk_ms"] = 1e3 * dcmtkSeconds / static_cast<double>(builds);
    state.counters["ratio"] = oursSeconds / dcmtkSeconds;
    state.counters["buffer_reused"] = reused ? 1 : 0;
    state.counters["table_bytes"] = dyn.GetTableSize();
}

void BM_WindowWideRange(benchmark::State& state) {
    std::vector<int32_t> pixels(size_t{kSize} * kSize);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<int32_t>((i * 2654435761u) % 16777217u);
    IMA_DISP display(kSize, kSize, 0, 16777216, 0, -1, -1);
    IMA_DYN& dyn = *display.GetDyn();
    const unsigned char* buffer = display.GetValues();
    int step = 0;
    for (auto _ : state) {
        const int begin = 1000 * (step++ % 1000);
        dyn.ChangeDyn(begin, begin + 10000000);
        display.Build(pixels.data());
        benchmark::DoNotOptimize(display.GetValues());
    }
    state.counters["buffer_reused"] = display.GetValues() == buffer ? 1 : 0;
    state.counters["table_bytes"] = dyn.GetTableSize();
}

BENCHMARK(BM_WindowCt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WindowWideRange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
