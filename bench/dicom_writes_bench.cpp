// Files whose writes DCMTK's own calls made costly, on every road that writes them, each road in a
// child process of its own (its processor time and the rise of its peak resident memory), beside
// DCMTK's own conversion (loadFile, then saveFile in explicit VR little endian: what dcmconv does):
// - BM_Writes/<case>: the conversion (explicit and implicit VR), the save in the file's own syntax,
//   the element write into another file, the data set read of a copy, and the DICOMDIR creation over
//   a folder holding the file's data set bare (no meta header: it is copied with one);
// the cases: 40,000 empty elements read into the meta header (its group length covers them), given
// back to the data set before a write; 1,000,000 empty elements under 127 nested sequences (1.5 MB
// deflated) and their twin under one, whose lengths DCMTK works out anew at every level above them;
// 1,250,000 empty elements in order, just under what a parse may weigh. Each row gives our worst
// road's seconds and megabytes, DCMTK's, and the ratio of our conversion's seconds to DCMTK's.
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_child.h"
#include "deflated_files.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrano::testing;

const char* const kRoads[] = {"convert", "convert-implicit", "save", "write", "copy", "dicomdir", "dcmtk"};

// Whether the road wrote the file "IMAGE" (the DICOMDIR: over the folder "bare" beside it, which
// holds its data set without meta header). What it writes goes beside the file.
bool RunRoad(const std::string& road, const fs::path& file) {
    const fs::path out = file.parent_path() / "out.dcm";
    if (road == "convert") return convertFile(file.c_str(), out.c_str(), 1) == 1;
    if (road == "convert-implicit") return convertFile(file.c_str(), out.c_str(), 0) == 1;
    if (road == "save") return saveFile(file.c_str(), out.c_str(), 0);
    if (road == "write")
        return quordcmtk::WriteElementsTo(file, out, {{0x0010, 0x0010, "Written^Name"}}) == 1;
    if (road == "copy") {
        std::vector<quordcmtk::EncodedElement> elements;
        return quordcmtk::ReadDataSetForCopy(file.string(), elements);
    }
    if (road == "dicomdir") {
        const fs::path bare = file.parent_path() / "bare";
        return quordcmtk::CreateDicomdir(bare.string(), (file.parent_path() / "DICOMDIR").string()) == 0;
    }
    if (road == "dcmtk") {
        DcmFileFormat parsed;
        return parsed.loadFile(file.c_str()).good() &&
               parsed.saveFile(out.c_str(), EXS_LittleEndianExplicit).good();
    }
    return false;
}

// The child: runs one road on the file (see MeasureRoadInChild).
int RoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        // The toolkit's dictionaries and codecs are the program's, not the road's.
        [](const std::string& file) { static_cast<void>(quordcmtk::IsDicomFile(file + ".none")); },
        [](const std::string& road, const std::string& file) { return RunRoad(road, file); });
}

using Cost = RoadCost;

Cost InChild(const std::string& road, const fs::path& file) {
    return RoadInChild("--writes-road=", road, file.string());
}

// The tag of the i-th of many empty elements: groups 0050 on, as many a group as it takes.
std::string Empty(uint32_t i) {
    return ExplicitElement(static_cast<uint16_t>(0x0050 + 2 * (i / 65000)),
                           static_cast<uint16_t>(1 + i % 65000), "LO", 0);
}

// The CT fixture as DCMTK writes it in explicit VR little endian (deflated: its data set deflated),
// with inside inserted before its pixel data, or at its meta header's end, covered by its group
// length.
void Around(const fs::path& path, const std::string& inside, bool inMeta, bool deflated) {
    std::string head, dataSet;
    if (deflated) {
        const DeflatedParts parts = DeflatedFixture(CtFixture());
        head = parts.head;
        dataSet = parts.dataSet;
    } else {
        WriteDicom(path, CtFixture());
        std::FILE* in = std::fopen(path.c_str(), "rb");
        char buffer[1 << 16];
        for (size_t n; in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            head.append(buffer, n);
        if (in != nullptr) std::fclose(in);
    }
    std::string& pixels = deflated ? dataSet : head;
    if (inMeta) {
        const size_t lengthAt = 132 + 8;
        uint32_t length = 0;
        std::memcpy(&length, &head[lengthAt], 4);
        head.insert(lengthAt + 4 + length, inside);
        length += static_cast<uint32_t>(inside.size());
        std::memcpy(&head[lengthAt], &length, 4);
    } else {
        pixels.insert(pixels.rfind(std::string("\xE0\x7F\x10\x00", 4)), inside);
    }
    if (deflated) {
        WriteDeflated(path, head, {{dataSet, 1}});
        return;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), out);
    std::fclose(out);
}

// count empty elements under depth nested sequences, each in the only item of the one above, after
// an element of their group.
std::string Nested(uint32_t count, int depth) {
    std::string inside;
    inside.reserve(size_t{count} * 8 + 64);
    for (uint32_t i = 0; i < count; ++i) inside += Empty(i);
    const std::string item = std::string("\xFE\xFF\x00\xE0", 4) + std::string(4, '\xFF');
    const std::string itemEnd = std::string("\xFE\xFF\x0D\xE0", 4) + std::string(4, '\0');
    const std::string sequenceEnd = std::string("\xFE\xFF\xDD\xE0", 4) + std::string(4, '\0');
    for (int level = 0; level < depth; ++level)
        inside = ExplicitElement(0x0040, 0x0001, "AE", 2, "X ") +
                 ExplicitElement(0x0040, 0x0275, "SQ", 0xFFFFFFFFu) + item + inside + itemEnd + sequenceEnd;
    return inside;
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"meta_strays_40000",
         [](const fs::path& p) {
             std::string strays;
             for (uint32_t i = 0; i < 40000; ++i) strays += Empty(i);
             Around(p, strays, true, false);
         }},
        {"nested_127_1000000_deflated",
         [](const fs::path& p) { Around(p, Nested(1000000, 127), false, true); }},
        {"nested_1_1000000_deflated", [](const fs::path& p) { Around(p, Nested(1000000, 1), false, true); }},
        {"nested_127_300000", [](const fs::path& p) { Around(p, Nested(300000, 127), false, false); }},
        {"elements_1250000_in_order",
         [](const fs::path& p) {
             std::string elements;
             for (uint32_t i = 0; i < 1250000; ++i) elements += Empty(i);
             Around(p, elements, false, false);
         }},
    };
    return cases;
}

void BM_Writes(benchmark::State& state) {
    const Case& c = Cases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "IMAGE";
    c.write(file);
    // The folder of the DICOMDIR road: the data set alone, as DCMTK writes it bare.
    fs::create_directories(dir.path() / "bare");
    {
        DcmFileFormat parsed;
        if (parsed.loadFile(file.c_str()).bad() ||
            parsed.getDataset()
                ->saveFile((dir.path() / "bare" / "IMAGE").c_str(), EXS_LittleEndianExplicit)
                .bad())
            state.SkipWithError("DCMTK cannot write the case's bare data set");
    }
    Cost worst, dcmtk, convert;
    std::string worstRoad, refused;
    for (auto _ : state) {
        for (const char* road : kRoads) {
            const Cost cost = InChild(road, file);
            if (!cost.ran || !cost.taken) refused += std::string(refused.empty() ? "" : ",") + road;
            if (std::strcmp(road, "dcmtk") == 0) {
                dcmtk = cost;
                continue;
            }
            if (std::strcmp(road, "convert") == 0) convert = cost;
            if (cost.seconds > worst.seconds) worst = cost, worstRoad = road;
            worst.megabytes = std::max(worst.megabytes, cost.megabytes);
        }
    }
    state.counters["ours_s"] = worst.seconds;
    state.counters["ours_MB"] = worst.megabytes;
    state.counters["dcmtk_s"] = dcmtk.seconds;
    state.counters["dcmtk_MB"] = dcmtk.megabytes;
    state.counters["convert/dcmtk"] = dcmtk.seconds > 0 ? convert.seconds / dcmtk.seconds : 0.0;
    std::printf(
        "%-30s worst road %-16s %.2f s %.0f MB; conversion %.2f s %.0f MB; DCMTK %.2f s %.0f MB%s%s\n",
        c.name, worstRoad.c_str(), worst.seconds, worst.megabytes, convert.seconds, convert.megabytes,
        dcmtk.seconds, dcmtk.megabytes, refused.empty() ? "" : "; not written by ", refused.c_str());
}

}  // namespace

BENCHMARK(BM_Writes)->DenseRange(0, 4)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const std::string prefix = "--writes-road=";
        if (option.rfind(prefix, 0) == 0) return RoadChild(option.substr(prefix.size()));
    }
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
