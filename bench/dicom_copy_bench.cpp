// What a saved copy of an image holds, each road in a child process of its own (its processor time and
// the rise of its peak resident memory), beside the conversion of the same file (convertFile) and
// DCMTK's dcmconv (+te: the conversion to explicit VR little endian), which hold each value once:
// - BM_Copy/<shape>: the copy's read of the file (ReadDataSetForCopy), the image model's save of the
//   loaded image (DCM_STRUCT::Save: the read, the element set, the file written as a stream), the
//   anonymised save (the same through the confidentiality profile, as the anonymisation writes),
//   the conversion and dcmconv. The image is loaded, and the parse the load kept released, before the
//   saves are measured: a save parses its file again.
// The shapes: a private OB value of 100, 150, 250 and 290 MiB (holes of a sparse file; the last one
// past what a copy may hold beside the others, refused), a real Latin-1 text (UT) of 60 and 75 MiB
// (each byte two in UTF-8, which a copy writes; 75 MiB is refused), 1,200,000 empty elements.
// Each road prints its seconds, its megabytes and whether it took the file.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_child.h"
#include "fixtures.h"
#include "long_values.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrano::testing;

constexpr uint64_t kMiB = uint64_t{1} << 20;

const char* const kRoads[] = {"copy read", "save", "anonymised", "convert", "dcmconv"};

// The image the saves write, loaded before the road is measured.
std::unique_ptr<DCM_STRUCT>& Loaded() {
    static std::unique_ptr<DCM_STRUCT> image;
    return image;
}

bool RunRoad(const std::string& road, const fs::path& file) {
    const fs::path out = file.parent_path() / "out.dcm";
    if (road == "copy read") {
        std::vector<quordcmtk::EncodedElement> elements;
        return quordcmtk::ReadDataSetForCopy(file.string(), elements);
    }
    if (road == "save") return Loaded() && Loaded()->Save(out.string());
    if (road == "anonymised") {
        DCM_STRUCT::SaveForm form;
        form.anonymised = true;
        form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED_NAME"}, {0x0010, 0x0020, DCM_VR_LO, ""}};
        return Loaded() && Loaded()->Save(out.string(), form);
    }
    if (road == "convert") return convertFile(file.c_str(), out.c_str(), 1) == 1;
    return false;
}

// The child: "road:file". The saves' image is loaded first, and what the load held given back.
int RoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        [](const std::string& file) {
            static_cast<void>(quordcmtk::IsDicomFile(file + ".none"));  // the toolkit's set-up
            Loaded() = std::make_unique<DCM_STRUCT>(file.c_str(), false, false);
            quordcmtk::ReleaseCachedFile();
            ::malloc_trim(0);
            // The peak from here on is the road's (VmHWM back to what is held now).
            if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
                std::fputs("5", refs);
                std::fclose(refs);
            }
        },
        [](const std::string& road, const std::string& file) { return RunRoad(road, file); });
}

// The CT fixture with the values put before its pixel data.
void Image(const fs::path& path, const std::vector<LongValue>& values,
           const std::string& characterSet = std::string()) {
    DicomFixture fixture = CtFixture();
    if (!characterSet.empty()) fixture.values.push_back({"0008,0005", characterSet});
    WriteWithLongValues(path, fixture, values);
}

// Empty elements, in tag order: groups 0029 on, as many a group as it takes.
std::string EmptyElements(uint32_t count) {
    std::string bytes;
    bytes.reserve(size_t{count} * 8);
    for (uint32_t i = 0; i < count; ++i)
        bytes += LongValueHeader({static_cast<uint16_t>(0x0029 + 2 * (i / 0xF000)),
                                  static_cast<uint16_t>(0x1000 + i % 0xF000),
                                  "LO",
                                  0,
                                  {}});
    return bytes;
}

struct Shape {
    const char* name;
    std::function<void(const fs::path&)> write;
};

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"private OB 100 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "OB", 100 * kMiB, {}}});
         }},
        {"private OB 150 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "OB", 150 * kMiB, {}}});
         }},
        {"private OB 250 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "OB", 250 * kMiB, {}}});
         }},
        {"private OB 290 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "OB", 290 * kMiB, {}}});
         }},
        {"Latin-1 text 60 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UT", 0, std::string(60 * kMiB, '\xE9')}}, "ISO_IR 100");
         }},
        {"Latin-1 text 75 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UT", 0, std::string(75 * kMiB, '\xE9')}}, "ISO_IR 100");
         }},
        {"Latin-1 text 140 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UT", 0, std::string(140 * kMiB, '\xE9')}}, "ISO_IR 100");
         }},
        {"text 250 MiB",
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UT", 250 * kMiB, {}}});
         }},
        {"1,200,000 empty elements",
         [](const fs::path& p) {
             Image(p, {{0, 0, "", 0, EmptyElements(1'200'000), true}});
         }},
    };
    return shapes;
}

void BM_Copy(benchmark::State& state) {
    const Shape& shape = Shapes()[static_cast<size_t>(state.range(0))];
    state.SetLabel(shape.name);
    TempDir dir;
    const fs::path file = dir.path() / "IMAGE";
    shape.write(file);
    for (auto _ : state) {
        std::printf("%s\n", shape.name);
        for (const char* road : kRoads) {
            const RoadCost cost = std::strcmp(road, "dcmconv") == 0
                                      ? ToolInChild("--copy-tool=", {"dcmconv", "+te", file.string(),
                                                                     (dir.path() / "dcmconv.dcm").string()})
                                      : RoadInChild("--copy-road=", road, file.string());
            std::printf("  %-11s %8.2f s %7.0f MB  %s\n", road, cost.seconds, cost.megabytes,
                        !cost.ran    ? "did not finish"
                        : cost.taken ? "taken"
                                     : "refused");
            state.counters[std::string(road) + "_s"] = cost.seconds;
            state.counters[std::string(road) + "_MB"] = cost.megabytes;
        }
    }
}

void AllShapes(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < Shapes().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_Copy)->Apply(AllShapes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--copy-road=", 0) == 0)
            return RoadChild(option.substr(std::strlen("--copy-road=")));
        if (option.rfind("--copy-tool=", 0) == 0)
            return MeasureToolInChild(option.substr(std::strlen("--copy-tool=")));
    }
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
