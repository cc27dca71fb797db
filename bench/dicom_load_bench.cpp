// The header load of an image through the toolkit bridge (InitTag, AddValuesFile and 60 GetValue,
// as the image loader and its header readers do) beside a plain DCMTK loadFile of the same files:
// a folder of 300 CT slices of 512 x 512. Reports both times per file and the ratio ours/DCMTK.
#include <Dicom/dcm_command.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSlices = 300;

struct Folder {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    Folder() {
        kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
        slice.rows = 512;
        slice.columns = 512;
        for (int i = 0; i < kSlices; ++i) {
            slice.values.push_back({"0020,0013", std::to_string(i + 1)});
            files.push_back(dir.File("slice" + std::to_string(i) + ".dcm"));
            kestrano::testing::WriteDicom(files.back(), slice);
            slice.values.pop_back();
        }
    }
};

const Folder& Slices() {
    static Folder folder;
    return folder;
}

size_t LoadThroughBridge(const std::string& path) {
    DCM_COMMAND command;
    command.InitTag("CT");
    command.AddValuesFile(path.c_str());
    size_t total = 0;
    const std::vector<std::string>& tags = command.GetTagList();
    for (size_t i = 0; i < 60; ++i) total += command.GetValue(tags[i % tags.size()]).size();
    return total;
}

bool LoadThroughDcmtk(const std::string& path) {
    DcmFileFormat file;
    return file.loadFile(path.c_str()).good();
}

void BM_HeaderLoad(benchmark::State& state) {
    const Folder& folder = Slices();
    double oursSeconds = 0.0, dcmtkSeconds = 0.0;
    int64_t files = 0;
    for (auto _ : state) {
        // Interleaved, so that both see the same cache state.
        for (const std::string& path : folder.files) {
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(LoadThroughBridge(path));
            auto t1 = Clock::now();
            benchmark::DoNotOptimize(LoadThroughDcmtk(path));
            auto t2 = Clock::now();
            oursSeconds += std::chrono::duration<double>(t1 - t0).count();
            dcmtkSeconds += std::chrono::duration<double>(t2 - t1).count();
            ++files;
        }
    }
    state.counters["ours_us_per_file"] = 1e6 * oursSeconds / static_cast<double>(files);
    state.counters["dcmtk_us_per_file"] = 1e6 * dcmtkSeconds / static_cast<double>(files);
    state.counters["ratio"] = oursSeconds / dcmtkSeconds;
}

BENCHMARK(BM_HeaderLoad)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
