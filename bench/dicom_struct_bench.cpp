// Image files opened as images (header and pixels) through DCM_STRUCT beside plain DCMTK doing the
// same job on the same files:
// - 300 CT slices of 512 x 512: DCMTK loadFile, the values of the CT tag list, getUint16Array
//   copied into one buffer;
// - one 100-frame 256 x 256 file read frame by frame (ReadFramesInFile) beside DicomImage decoding
//   every frame.
// Reports both times per file and the ratio ours/DCMTK; for the multi-frame file also the peak of the
// memory allocated with operator new during one load, beside the frame block and one frame.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_struct.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"

// Every operator new of the process counted: bytes in use and the peak since the last reset.
#include "bench_heap_peak.h"

namespace {

using namespace kestrano::bench;

// Both sides' times per file, interleaved so that both see the same cache state.
void ReportPerFile(benchmark::State& state, const Times& t) {
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1e3, "ours_ms_per_file",
               "dcmtk_ms_per_file");
}
constexpr int kSlices = 300;
constexpr int kFrames = 100;

struct Files {
    kestrano::testing::TempDir dir;
    std::vector<std::string> slices;
    std::string multiFrame;
    std::vector<std::string> ctTags;
    Files() {
        kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
        slice.rows = 512;
        slice.columns = 512;
        for (int i = 0; i < kSlices; ++i) {
            slice.values.push_back({"0020,0013", std::to_string(i + 1)});
            slices.push_back(dir.File("slice" + std::to_string(i) + ".dcm"));
            kestrano::testing::WriteDicom(slices.back(), slice);
            slice.values.pop_back();
        }
        kestrano::testing::DicomFixture cine = kestrano::testing::MultiFrameFixture(kFrames);
        cine.rows = 256;
        cine.columns = 256;
        multiFrame = dir.File("cine.dcm");
        kestrano::testing::WriteDicom(multiFrame, cine);
        DCM_COMMAND command;
        // No tag list shows as a fetch of no value, beside the peer's.
        static_cast<void>(command.InitTag("CT"));
        ctTags = command.GetTagList();
        // Files changed within the last two seconds are parsed on every call (their times cannot tell
        // them from a rewrite); a series opened from disk is older than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

const Files& Data() {
    static Files files;
    return files;
}

DcmTagKey KeyOf(const std::string& tag) {
    return DcmTagKey(static_cast<Uint16>(std::stoul(tag.substr(0, 4), nullptr, 16)),
                     static_cast<Uint16>(std::stoul(tag.substr(5, 4), nullptr, 16)));
}

int64_t OpenThroughImageModel(const std::string& path) {
    DCM_STRUCT image(path.c_str(), false, false);
    return image.IsOk() ? image.Data->GetValue(1, 1) : -1;
}

int64_t OpenThroughDcmtk(const std::string& path, const std::vector<std::string>& tags,
                         std::vector<Uint16>& buffer) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return -1;
    DcmDataset* data = file.getDataset();
    size_t total = 0;
    for (const std::string& tag : tags) {
        OFString value;
        data->findAndGetOFStringArray(KeyOf(tag), value);
        total += value.size();
    }
    const Uint16* pixels = nullptr;
    unsigned long count = 0;
    if (data->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad() || count > buffer.size()) return -1;
    std::memcpy(buffer.data(), pixels, count * sizeof(Uint16));
    return static_cast<int64_t>(total) + buffer[1];
}

void BM_OpenCtSlices(benchmark::State& state) {
    const Files& files = Data();
    std::vector<Uint16> buffer(512 * 512);
    const Times t = InterleaveEach(
        state, files.slices,
        [&](const std::string& path) { benchmark::DoNotOptimize(OpenThroughImageModel(path)); },
        [&](const std::string& path) {
            benchmark::DoNotOptimize(OpenThroughDcmtk(path, files.ctTags, buffer));
        });
    ReportPerFile(state, t);
}

int64_t DecodeAllFrames(const std::string& path) {
    DicomImage image(path.c_str(), CIF_IgnoreModalityTransformation, 0, 0);
    const DiPixel* pixels = image.getInterData();
    return pixels != nullptr ? static_cast<int64_t>(pixels->getCount()) : -1;
}

void BM_ReadFramesInFile(benchmark::State& state) {
    const Files& files = Data();
    const Times t = Interleave(
        state, [&] { benchmark::DoNotOptimize(OpenThroughImageModel(files.multiFrame)); },
        [&] { benchmark::DoNotOptimize(DecodeAllFrames(files.multiFrame)); });
    ReportPerFile(state, t);
}

// The peak of the memory allocated while the multi-frame file loads, beside its frame block and
// one frame of it (the toolkit's own parse of the file counts too).
void BM_PeakOfOneLoad(benchmark::State& state) {
    const Files& files = Data();
    double growth = 0.0;
    for (auto _ : state) {
        const int64_t before = StartHeapPeak();
        benchmark::DoNotOptimize(OpenThroughImageModel(files.multiFrame));
        growth = static_cast<double>(HeapPeakSince(before));
    }
    constexpr double kMB = 1024.0 * 1024.0;
    state.counters["peak_growth_MB"] = growth / kMB;
    state.counters["frame_block_MB"] = kFrames * 256.0 * 256.0 * 4.0 / kMB;
    state.counters["one_frame_MB"] = 256.0 * 256.0 * 4.0 / kMB;
    state.counters["file_MB"] = kFrames * 256.0 * 256.0 / kMB;
}

BENCHMARK(BM_OpenCtSlices)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadFramesInFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeakOfOneLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
