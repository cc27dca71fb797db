// Loading DICOM files the way the image model does, beside DCMTK doing the same work on the same
// files, on a folder of 300 CT slices of 512 x 512:
// - BM_HeaderFetch: the toolkit bridge (InitTag, AddValuesFile, GetValue of every tag of the CT list)
//   beside DCMTK's header-only load and a findAndGetOFStringArray of the same tags;
// - BM_DeflatedHeaderFetch: the same on the first 50 slices written deflated (the check before
//   DCMTK's parse inflates the header alone, as DCMTK's header-only load does);
// - BM_DatasetHeader: the own dataset reader's header read beside DCMTK's header-only load;
// - BM_PixelRead: wrapper entries 13, 15 and 11 into a warm buffer beside DCMTK's loadFile and
//   getUint16Array copied into a warm buffer;
// - BM_Series: the whole series into one buffer with position, spacing, thickness and rescale of
//   each slice through the wrapper's public entries, beside DCMTK's loadFile, the same values and
//   getUint16Array; also minor page faults per slice and the peak memory of each side alone (each
//   run in a child process of its own).
// Both sides run interleaved file by file, timed in thread CPU time; their results are checked equal
// before anything is timed. Each benchmark reports both times and the ratio ours/DCMTK as counters; after the
// run a ratio line per benchmark is printed from the median when repetitions are asked for
// (--benchmark_repetitions=N, with or without --benchmark_report_aggregates_only), else from the
// single run.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dictionary.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "bench_compare.h"
#include "fixtures.h"

namespace {

using kestrano::bench::InterleaveEach;
using kestrano::bench::ReportPair;
using kestrano::bench::Seconds;
using kestrano::bench::Times;

// Thread CPU time: other processes on a shared machine do not weigh on either side.
using Clock = kestrano::bench::ThreadCpuClock;

constexpr int kSlices = 300;
constexpr int kSize = 512;
constexpr size_t kSliceValues = static_cast<size_t>(kSize) * kSize;

std::string SliceName(int i) {
    return "slice" + std::to_string(i) + ".dcm";
}

struct Folder {
    kestrano::testing::TempDir dir;
    std::string path = dir.path().string();
    std::vector<std::string> files;
    Folder() {
        kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
        slice.rows = kSize;
        slice.columns = kSize;
        for (int i = 0; i < kSlices; ++i) {
            slice.values.push_back({"0020,0013", std::to_string(i + 1)});
            slice.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(2.5 * i)});
            files.push_back(dir.File(SliceName(i)));
            kestrano::testing::WriteDicom(files.back(), slice);
            slice.values.pop_back();
            slice.values.pop_back();
        }
        // Files as a series sits on a disk: the wrapper does not cache a file changed in the last
        // two seconds (file times cannot tell it from its next version).
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

const Folder& Slices() {
    static Folder folder;
    return folder;
}

// The first slices written again in the deflated syntax, by DCMTK.
struct DeflatedFolder {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    DeflatedFolder() {
        const Folder& plain = Slices();
        for (int i = 0; i < 50; ++i) {
            DcmFileFormat file;
            files.push_back(dir.File(SliceName(i)));
            if (file.loadFile(plain.files[static_cast<size_t>(i)].c_str()).bad() ||
                file.saveFile(files.back().c_str(), EXS_DeflatedLittleEndianExplicit).bad())
                files.back().clear();  // shown as values that differ from the peer's
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

const DeflatedFolder& DeflatedSlices() {
    static DeflatedFolder folder;
    return folder;
}

void Report(benchmark::State& state, double oursSeconds, double dcmtkSeconds, double per, const char* unit) {
    ReportPair(state, oursSeconds, dcmtkSeconds, per, unit[0] == 'u' ? 1e6 : 1e3, std::string("ours_") + unit,
               std::string("dcmtk_") + unit);
}

// ---------------------------------------------------------------------------------------------------
// Header values

std::vector<std::string> CtTags() {
    DCM_COMMAND command;
    if (!command.InitTag("CT")) return {};  // no tag: shown as a count that differs from the peer's
    return command.GetTagList();
}

std::vector<std::string> FetchThroughBridge(const std::string& path) {
    DCM_COMMAND command;
    if (!command.InitTag("CT") || !command.AddValuesFile(path.c_str())) return {};
    std::vector<std::string> values;
    values.reserve(command.GetTagList().size());
    for (const std::string& tag : command.GetTagList()) values.push_back(command.GetValue(tag));
    return values;
}

// The values as the bridge gives them ("0" for an empty or missing value).
std::vector<std::string> FetchThroughDcmtk(const std::string& path, const std::vector<DcmTagKey>& keys) {
    DcmFileFormat file;
    std::vector<std::string> values;
    if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                              DCM_PixelData)
            .bad())
        return values;
    DcmDataset* data = file.getDataset();
    DcmMetaInfo* meta = file.getMetaInfo();
    values.reserve(keys.size());
    for (const DcmTagKey& key : keys) {
        OFString value;
        DcmItem* item = key.getGroup() == 0x0002 ? static_cast<DcmItem*>(meta) : static_cast<DcmItem*>(data);
        if (item->findAndGetOFStringArray(key, value).bad())
            item->findAndGetOFStringArray(key, value, OFTrue);
        values.push_back(value.empty() ? "0" : value.c_str());
    }
    return values;
}

std::vector<DcmTagKey> KeysOf(const std::vector<std::string>& tags) {
    std::vector<DcmTagKey> keys;
    for (const std::string& tag : tags) {
        unsigned group = 0, element = 0;
        std::sscanf(tag.c_str(), "%4x,%4x", &group, &element);
        keys.emplace_back(static_cast<Uint16>(group), static_cast<Uint16>(element));
    }
    return keys;
}

// The CT header values of files, fetched through the bridge beside DCMTK, once the two are seen to
// agree on the first and last file.
void FetchHeaders(benchmark::State& state, const std::vector<std::string>& files) {
    const std::vector<DcmTagKey> keys = KeysOf(CtTags());
    for (const std::string& path : {files.front(), files.back()}) {
        if (path.empty() || FetchThroughBridge(path) != FetchThroughDcmtk(path, keys)) {
            state.SkipWithError("the bridge and DCMTK give different values");
            return;
        }
    }
    const Times t = InterleaveEach<Clock>(
        state, files, [&](const std::string& path) { benchmark::DoNotOptimize(FetchThroughBridge(path)); },
        [&](const std::string& path) { benchmark::DoNotOptimize(FetchThroughDcmtk(path, keys)); });
    Report(state, t.ours, t.peer, static_cast<double>(t.runs), "us_per_file");
}

void BM_HeaderFetch(benchmark::State& state) {
    FetchHeaders(state, Slices().files);
}

void BM_DeflatedHeaderFetch(benchmark::State& state) {
    FetchHeaders(state, DeflatedSlices().files);
}

// ---------------------------------------------------------------------------------------------------
// The own dataset reader's header

size_t ReadOwnHeader(const std::string& path, DCM_DICTIONARY& dictionary) {
    DCM_DATASET set;
    set.setDictionary(&dictionary);
    if (!set.ReadHeader(path.c_str())) return 0;
    size_t count = 0;
    for (const auto& e : set.GetElements())
        if (e->GetNumGroupe() != 0x0002 && !(e->GetNumGroupe() == 0x7FE0 && e->GetNumElement() == 0x0010))
            ++count;
    return count;
}

size_t ReadDcmtkHeader(const std::string& path) {
    DcmFileFormat file;
    if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                              DCM_PixelData)
            .bad())
        return 0;
    size_t count = 0;
    DcmDataset* data = file.getDataset();
    for (DcmObject* o = data->nextInContainer(nullptr); o; o = data->nextInContainer(o))
        if (o->getTag() != DCM_PixelData) ++count;
    return count;
}

void BM_DatasetHeader(benchmark::State& state) {
    const Folder& folder = Slices();
    DCM_DICTIONARY dictionary;
    if (ReadOwnHeader(folder.files.front(), dictionary) != ReadDcmtkHeader(folder.files.front())) {
        state.SkipWithError("the dataset reader and DCMTK read different elements");
        return;
    }
    const Times t = InterleaveEach<Clock>(
        state, folder.files,
        [&](const std::string& path) { benchmark::DoNotOptimize(ReadOwnHeader(path, dictionary)); },
        [&](const std::string& path) { benchmark::DoNotOptimize(ReadDcmtkHeader(path)); });
    Report(state, t.ours, t.peer, static_cast<double>(t.runs), "us_per_file");
}

// ---------------------------------------------------------------------------------------------------
// Pixels and the series

const std::vector<quordcmtk::Tag> kSliceTags = {
    {0x0020, 0x0032}, {0x0028, 0x0030}, {0x0018, 0x0050}, {0x0028, 0x1052}, {0x0028, 0x1053}};

struct SliceValues {
    std::vector<std::string> texts;
    double minimum = 0, maximum = 0;
    bool operator==(const SliceValues& o) const { return texts == o.texts; }
};

// One slice through the wrapper in the usual order of calls: the pixel type, the values of one frame,
// the slice's values and the pixels.
// With releaseBetweenCalls, every call parses the file itself (what the cache spares).
bool SliceCalls(const std::string& path, bool withValues, int16_t* out, SliceValues& values,
                bool releaseBetweenCalls) {
    auto next = [&] {
        if (releaseBetweenCalls) quordcmtk::ReleaseCachedFile();
    };
    if (quordcmtk::GetPixelType(path) != quordcmtk::kSigned16) return false;
    next();
    if (quordcmtk::GetFrameValueCount(path) != static_cast<long>(kSliceValues)) return false;
    next();
    if (withValues && !quordcmtk::ReadValues(path, kSliceTags, values.texts)) return false;
    next();
    quordcmtk::PixelBuffers buffers;
    buffers.s16 = out;
    const bool read = quordcmtk::ReadPixels(path, quordcmtk::kSigned16, buffers, kSliceValues,
                                            &values.minimum, &values.maximum, 0, 1);
    next();
    return read;
}

bool SliceThroughWrapper(const std::string& path, bool withValues, int16_t* out, SliceValues& values) {
    return SliceCalls(path, withValues, out, values, false);
}

bool SliceParsedPerCall(const std::string& path, bool withValues, int16_t* out, SliceValues& values) {
    return SliceCalls(path, withValues, out, values, true);
}

bool SliceThroughDcmtk(const std::string& path, bool withValues, int16_t* out, SliceValues& values) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return false;
    DcmDataset* data = file.getDataset();
    if (withValues) {
        values.texts.clear();
        for (const quordcmtk::Tag& tag : kSliceTags) {
            OFString text;
            data->findAndGetOFStringArray(
                DcmTagKey(static_cast<Uint16>(tag.group), static_cast<Uint16>(tag.element)), text);
            values.texts.emplace_back(text.c_str());
        }
    }
    const Uint16* pixels = nullptr;
    unsigned long count = 0;
    if (data->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad() || count < kSliceValues)
        return false;
    std::memcpy(out, pixels, kSliceValues * sizeof(int16_t));
    return true;
}

template <typename Side>
bool ReadSeries(const Folder& folder, int16_t* series, std::vector<SliceValues>& values, Side side) {
    for (size_t i = 0; i < folder.files.size(); ++i)
        if (!side(folder.files[i], true, series + i * kSliceValues, values[i])) return false;
    return true;
}

void BM_PixelRead(benchmark::State& state) {
    const Folder& folder = Slices();
    std::vector<int16_t> ourBuffer(kSliceValues, 1), dcmtkBuffer(kSliceValues, 2);  // warm
    SliceValues a, b;
    if (!SliceThroughWrapper(folder.files[1], false, ourBuffer.data(), a) ||
        !SliceThroughDcmtk(folder.files[1], false, dcmtkBuffer.data(), b) || ourBuffer != dcmtkBuffer) {
        state.SkipWithError("the wrapper and DCMTK give different pixels");
        return;
    }
    const Times t = InterleaveEach<Clock>(
        state, folder.files,
        [&](const std::string& path) {
            benchmark::DoNotOptimize(SliceThroughWrapper(path, false, ourBuffer.data(), a));
        },
        [&](const std::string& path) {
            benchmark::DoNotOptimize(SliceThroughDcmtk(path, false, dcmtkBuffer.data(), b));
        });
    Report(state, t.ours, t.peer, static_cast<double>(t.runs), "us_per_file");
}

// What one side costs alone: a child process reads the series into a fresh buffer and reports its
// peak resident memory (kB) and its minor page faults.
struct ChildCost {
    double peakMegabytes = 0, faultsPerSlice = 0;
};

ChildCost SeriesInChild(const char* side) {
    ChildCost cost;
    const std::string text = RunSelfWith(std::string("--series-peak=") + side + ":" + Slices().path, false);
    long peakKb = 0, faults = 0;
    if (std::sscanf(text.c_str(), "%ld %ld", &peakKb, &faults) == 2) {
        cost.peakMegabytes = static_cast<double>(peakKb) / 1024.0;
        cost.faultsPerSlice = static_cast<double>(faults) / kSlices;
    }
    return cost;
}

void BM_Series(benchmark::State& state) {
    const Folder& folder = Slices();
    std::vector<int16_t> ourSeries(folder.files.size() * kSliceValues, 1);
    std::vector<int16_t> dcmtkSeries(folder.files.size() * kSliceValues, 2);
    std::vector<SliceValues> ourValues(folder.files.size()), dcmtkValues(folder.files.size());
    if (!ReadSeries(folder, ourSeries.data(), ourValues, SliceThroughWrapper) ||
        !ReadSeries(folder, dcmtkSeries.data(), dcmtkValues, SliceThroughDcmtk) || ourSeries != dcmtkSeries ||
        ourValues != dcmtkValues) {
        state.SkipWithError("the wrapper and DCMTK give different series");
        return;
    }
    double ours = 0.0, dcmtk = 0.0, perCall = 0.0;
    int64_t series = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < folder.files.size(); ++i) {
            int16_t* ourSlice = ourSeries.data() + i * kSliceValues;
            auto t0 = Clock::now();
            SliceThroughWrapper(folder.files[i], true, ourSlice, ourValues[i]);
            auto t1 = Clock::now();
            SliceThroughDcmtk(folder.files[i], true, dcmtkSeries.data() + i * kSliceValues, dcmtkValues[i]);
            auto t2 = Clock::now();
            SliceParsedPerCall(folder.files[i], true, ourSlice, ourValues[i]);
            auto t3 = Clock::now();
            ours += Seconds(t0, t1);
            dcmtk += Seconds(t1, t2);
            perCall += Seconds(t2, t3);
        }
        ++series;
    }
    Report(state, ours, dcmtk, static_cast<double>(series), "ms_per_series");
    // The same calls with the file parsed by each of them, as without the cache.
    state.counters["ours_parse_per_call_ms_per_series"] = 1e3 * perCall / static_cast<double>(series);
    const ChildCost ourCost = SeriesInChild("ours"), dcmtkCost = SeriesInChild("dcmtk");
    state.counters["ours_peak_MB"] = ourCost.peakMegabytes;
    state.counters["dcmtk_peak_MB"] = dcmtkCost.peakMegabytes;
    state.counters["ours_faults_per_slice"] = ourCost.faultsPerSlice;
    state.counters["dcmtk_faults_per_slice"] = dcmtkCost.faultsPerSlice;
}

// The child of SeriesInChild: one side reads the series into a fresh buffer, then prints its peak
// resident memory (kB) and its minor page faults.
int SeriesPeakChild(const std::string& argument) {
    const size_t colon = argument.find(':');
    if (colon == std::string::npos) return 1;
    const std::string side = argument.substr(0, colon), folder = argument.substr(colon + 1);
    std::vector<int16_t> series(kSlices * kSliceValues);
    std::vector<SliceValues> values(kSlices);
    for (int i = 0; i < kSlices; ++i) {
        const std::string path = folder + "/" + SliceName(i);
        const bool ok = side == "ours"
                            ? SliceThroughWrapper(path, true, series.data() + i * kSliceValues, values[i])
                            : SliceThroughDcmtk(path, true, series.data() + i * kSliceValues, values[i]);
        if (!ok) return 1;
    }
    // VmHWM, not ru_maxrss: the latter keeps the parent's peak across the exec.
    long peakKb = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld", &peakKb) == 1) break;
        std::fclose(status);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %ld\n", peakKb, usage.ru_minflt);
    return 0;
}

BENCHMARK(BM_HeaderFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeflatedHeaderFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatasetHeader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PixelRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Series)->Unit(benchmark::kMillisecond)->Iterations(2);

// Console output as usual; keeps each benchmark's counters from its median (or its only run) for
// the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && run.counters.count("ratio")) lines[run.run_name.function_name] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const auto& [name, run] : lines) {
            std::string sides;
            for (const auto& [counter, value] : run.counters)
                if (counter != "ratio") sides += " " + counter + "=" + Format(value.value);
            std::printf("ratio %s ours/dcmtk = %.2f (%s)%s\n", name.c_str(), run.counters.at("ratio").value,
                        run.run_type == Run::RT_Aggregate ? "median" : "single run", sides.c_str());
        }
    }

  private:
    static std::string Format(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4g", value);
        return text;
    }
    std::map<std::string, Run> lines;
};

}  // namespace

int main(int argc, char** argv) {
    const char* peak = "--series-peak=";
    if (argc == 2 && std::strncmp(argv[1], peak, std::strlen(peak)) == 0)
        return SeriesPeakChild(argv[1] + std::strlen(peak));
    // DCMTK's own warnings (a header-only load stopping at the pixel data) would drown the table.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatios();
    return 0;
}
