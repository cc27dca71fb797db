// Video capture's recording path beside its peer in the process:
// - BM_RecordVideo: Video_RecordAvi of 300 frames of 640 x 480 YUYV from the test-pattern source
//   (the AVI writer under a temporary name, its index, the renaming) beside grabbing the same 300
//   frames from the same source and fwrite of their bytes into one file. Both sides flush the file
//   to disk at the end, as the recording does. ratio = recording / writes; target <= 1.2.
// Wall time (both sides write files), the two sides alternating within each iteration.
#include <Panelwerk/video_source.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_compare.h"

namespace {

constexpr size_t kFrames = 300;

void BM_RecordVideo(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path avi = kestrano::bench::TempPath("record.avi");
    const fs::path raw = kestrano::bench::TempPath("record.raw");
    size_t written = 0;
    bool ok = true;
    const auto ours = [&] {
        TVideoTestSource source(640, 480);
        std::string error;
        ok = ok && source.Open(error);
        const TVideoRecording done =
            Video_RecordAvi(source, avi.string(), 66667, [&] { return source.framesGiven >= kFrames; });
        ok = ok && done.ok && done.frames == kFrames;
    };
    const auto peer = [&] {
        TVideoTestSource source(640, 480);
        std::string error;
        ok = ok && source.Open(error);
        FILE* file = std::fopen(raw.c_str(), "wb");
        TVideoFrame frame;
        for (size_t n = 0; n < kFrames && source.Grab(frame, error); ++n)
            written += std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), file);
        std::fflush(file);
        ::fsync(::fileno(file));
        std::fclose(file);
    };
    kestrano::bench::ComparePerRun(state, ours, peer, 1e3, "ours_ms", "fwrite_ms");
    if (!ok) state.SkipWithError("the recording failed");
    state.counters["MB"] = double(fs::file_size(avi)) / 1e6;
    benchmark::DoNotOptimize(written);
    std::error_code ignored;
    fs::remove(avi, ignored);
    fs::remove(raw, ignored);
}
BENCHMARK(BM_RecordVideo)->Unit(benchmark::kMillisecond)->MinTime(6.0)->UseRealTime();

}  // namespace
