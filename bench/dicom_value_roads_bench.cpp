// What every road takes of a file after its parse, on the shapes whose values the parse leaves in the
// file (holes of sparse files: a few kilobytes on disk declaring up to a gigabyte), each road in a
// child process of its own (its processor time and the rise of its peak resident memory), beside
// DCMTK's own on the same file: its loadFile, dcmdump (+L: every value printed whole) and dcmconv
// (+te: the conversion to explicit VR little endian).
// - BM_ValueRoads/<image shape>: the image model's header read and load, the folder scan, the value
//   read of the shape's element, the tag list window's read of it (what it shows), the viewer's dump,
//   the conversion, the picture export, a copy's data set and the DICOMDIR's creation over the file;
// - BM_ValueRoads/<DICOMDIR shape>: the DICOMDIR's full read (its nodes), its XML, the read of the
//   values shown of its records, beside DCMTK's loadFile and dcmdump.
// The shapes: values just over what the parse reads (4,097 bytes: 70,000 private binaries, 35,000
// texts, in items), 60,000 Latin-1 texts of 4,096 bytes in items and their ASCII twin, a text of
// 285 MiB in an item whose sequence is asked for, DICOMDIRs of 20,000 records with texts of 4,097 and
// 4,000 bytes (and Latin-1 ones), all valid; Pixel Spacing stored as UN of 300 MiB; a palette's table (OW)
// and a private UN value of 250 MiB; five names and descriptions of 90 MiB and one of 120 MiB in implicit VR;
// 1,200,000 empty elements (a parse just under its ceiling) and a text of 95 MiB; a private OB value of 1
// GiB; a deflated palette table of 60 MiB; a report of 75,000 numeric items and a real Latin-1 text of 100
// MiB (valid controls: the report has no picture to export, nor a class the DICOMDIR's profile takes,
// and its copy, its encoding beside its parse, passes the ceiling, as dcmconv does); a DICOMDIR whose last
// record holds two texts of 512 MiB, one whose last record holds 768 tags (AT) of 16,383 values, and one of
// 40,000 records (a valid control). Each road prints its seconds, its megabytes and whether it took the file
// (else the first line of its refusal's reason is the road's own to tell: see the tests).
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_child.h"
#include "fixtures.h"
#include "long_sequences.h"
#include "long_values.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrano::testing;

constexpr uint64_t kMiB = uint64_t{1} << 20;

const char* const kImageRoads[] = {"header", "load", "scan",     "values", "window",  "dump",   "convert",
                                   "export", "copy", "dicomdir", "dcmtk",  "dcmdump", "dcmconv"};
const char* const kDicomdirRoads[] = {"full read", "XML", "shown read", "dcmtk", "dcmdump"};

// The tags of group 0028 the tag list window shows (with the shape's own element).
std::vector<quordcmtk::Tag> WindowTags(const quordcmtk::Tag& own) {
    std::vector<quordcmtk::Tag> tags = {own};
    for (int element : {0x0002, 0x0004, 0x0010, 0x0011, 0x0030, 0x0100, 0x0101, 0x0102, 0x0103, 0x1050,
                        0x1051, 0x1101, 0x1102, 0x1103, 0x1201, 0x1202, 0x1203})
        tags.push_back({0x0028, element});
    return tags;
}

// Runs the road on the file ("IMAGE" in its own folder; a DICOMDIR at "DICOMDIR"); tag: the shape's
// element. True when the road took it.
bool RunRoad(const std::string& road, const fs::path& file, const quordcmtk::Tag& tag) {
    // What a road writes goes beside the folder the DICOMDIR's creation indexes.
    const fs::path folder =
        file.parent_path().filename() == "IMAGES" ? file.parent_path().parent_path() : file.parent_path();
    std::vector<std::string> values;
    if (road == "header" || road == "load") {
        DCM_STRUCT image(file.c_str(), road == "header", false);
        return image.IsOk();
    }
    if (road == "scan") {
        DCM_File record;
        record.FileName = file.string();
        return record.ReadDicomFileInformation(nullptr);
    }
    if (road == "values") return quordcmtk::ReadValues(file, {tag}, values);
    if (road == "window")
        return quordcmtk::ReadShownValues(file, WindowTags(tag), quordcmtk::kShownValueBytes, values);
    if (road == "dump") {
        DCM_COMMAND command;
        return command.DumpImage(file.c_str()) != nullptr;
    }
    if (road == "convert") return convertFile(file.c_str(), (folder / "converted").c_str(), 1) == 1;
    if (road == "export") return quordcmtk::ConvertToBmp(file, (folder / "picture.bmp").string(), 0) == 1;
    if (road == "copy") {
        std::vector<quordcmtk::EncodedElement> elements;
        return quordcmtk::ReadDataSetForCopy(file, elements);
    }
    if (road == "dicomdir") {
        std::vector<std::string> leftOut;
        return quordcmtk::CreateDicomdir(file.parent_path().string(), (folder / "DICOMDIR").string(),
                                         &leftOut) == 0 &&
               leftOut.empty();
    }
    if (road == "dcmtk") {
        DcmFileFormat parsed;
        return parsed.loadFile(file.c_str()).good();
    }
    quordcmtk::DicomdirNodes nodes;
    if (road == "full read") return quordcmtk::ReadDicomdirNodes(file, nodes);
    if (road == "XML") return quordcmtk::DicomdirToXml(file, (folder / "DICOMDIR.xml").string());
    if (road == "shown read") {
        const quordcmtk::DicomdirShown shown{{{0x0004, 0x1500}, {0x0010, 0x0010}}, {"IMAGE", "SERIES"}};
        return quordcmtk::ReadDicomdirNodes(file, nodes, &shown);
    }
    return false;
}

// The child: "road:file:gggg,eeee".
int RoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        // The toolkit's dictionaries and codecs are the program's, not the road's.
        [](const std::string&) { static_cast<void>(quordcmtk::IsDicomFile("/nonexistent.dcm")); },
        [](const std::string& road, const std::string& target) {
            const size_t at = target.rfind(':');
            unsigned group = 0, element = 0;
            std::sscanf(target.c_str() + at + 1, "%x,%x", &group, &element);
            return RunRoad(road, target.substr(0, at),
                           quordcmtk::Tag{static_cast<int>(group), static_cast<int>(element)});
        });
}

// ---------------------------------------------------------------------------------------------------
// The shapes

// The CT fixture in its syntax with elements put before its pixel data (their headers, then holes).
void Image(const fs::path& path, const std::vector<LongValue>& values, bool implicit = false,
           bool deflated = false, const std::string& characterSet = std::string()) {
    DicomFixture fixture = CtFixture();
    if (implicit) fixture.syntax = Syntax::kImplicitLittle;
    if (!characterSet.empty()) fixture.values.push_back({"0008,0005", characterSet});
    WriteWithLongValues(path, fixture, values, deflated);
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

// A DICOMDIR over one image, its last record holding the values.
void Dicomdir(const fs::path& path, const std::vector<LongValue>& values) {
    const fs::path folder = path.parent_path() / "files";
    fs::create_directories(folder / "PAT1");
    WriteDicom(folder / "PAT1" / "IM1", CtFixture());
    if (quordcmtk::CreateDicomdir(folder.string(), path.string()) != 0)
        throw std::runtime_error("no DICOMDIR");
    AddToLastRecord(path, values);
}

struct Shape {
    const char* name;
    bool dicomdir;
    quordcmtk::Tag tag;
    std::function<void(const fs::path&)> write;
};

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"Pixel Spacing UN 300 MiB",
         false,
         {0x0028, 0x0030},
         [](const fs::path& p) {
             Image(p, {{0x0028, 0x0030, "UN", 300 * kMiB, {}}});
         }},
        {"palette OW 250 MiB",
         false,
         {0x0028, 0x1201},
         [](const fs::path& p) {
             Image(p, {{0x0028, 0x1201, "OW", 250 * kMiB, {}}});
         }},
        {"private UN 250 MiB",
         false,
         {0x0021, 0x0FFE},
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UN", 250 * kMiB, {}}});
         }},
        {"implicit 5 texts of 90 MiB",
         false,
         {0x0010, 0x0010},
         [](const fs::path& p) {
             std::vector<LongValue> texts;
             for (const auto& [group, element] : std::vector<std::pair<uint16_t, uint16_t>>{{0x0008, 0x1030},
                                                                                            {0x0008, 0x103E},
                                                                                            {0x0010, 0x0010},
                                                                                            {0x0010, 0x1040},
                                                                                            {0x0018, 0x1030}})
                 texts.push_back({group, element, "", 90 * kMiB, {}});
             Image(p, texts, true);
         }},
        {"implicit text of 120 MiB",
         false,
         {0x0008, 0x1030},
         [](const fs::path& p) {
             Image(p, {{0x0008, 0x1030, "", 120 * kMiB, {}}}, true);
         }},
        {"1,200,000 elements and a text of 95 MiB",
         false,
         {0x0021, 0x0FFE},
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UT", 95 * kMiB, {}}, {0, 0, "", 0, EmptyElements(1'200'000), true}},
                   false, false, "ISO_IR 100");
         }},
        {"private OB 1 GiB",
         false,
         {0x0021, 0x0FFE},
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "OB", 1024 * kMiB, {}}});
         }},
        {"deflated palette OW 60 MiB",
         false,
         {0x0028, 0x1201},
         [](const fs::path& p) {
             Image(p, {{0x0028, 0x1201, "OW", 60 * kMiB, {}}}, false, true);
         }},
        {"report of 75,000 items",
         false,
         {0x0040, 0xA730},
         [](const fs::path& p) { WriteNumericReport(p, 75'000); }},
        {"real Latin-1 text of 100 MiB",
         false,
         {0x0021, 0x0FFE},
         [](const fs::path& p) {
             Image(p, {{0x0021, 0x0FFE, "UT", 0, std::string(100 * kMiB, '\xE9')}}, false, false,
                   "ISO_IR 100");
         }},
        {"70,000 private values of 4,097 bytes in items",
         false,
         {0x0008, 0x0060},
         [](const fs::path& p) {
             Image(p, {ItemsEachHolding(0x0040, 0xA730, 70'000, {0x0029, 0x1010, "OB", 4097, {}}, 'x')});
         }},
        {"35,000 texts of 4,097 bytes in items",
         false,
         {0x0008, 0x0060},
         [](const fs::path& p) {
             Image(p, {ItemsEachHolding(0x0040, 0xA730, 35'000, {0x0040, 0xA160, "UT", 4097, {}}, 't')});
         }},
        {"60,000 Latin-1 texts of 4,096 bytes in items",
         false,
         {0x0010, 0x0010},
         [](const fs::path& p) {
             Image(p, {ItemsEachHolding(0x0040, 0xA730, 60'000, {0x0040, 0xA160, "UT", 4096, {}}, '\xE9')},
                   false, false, "ISO_IR 100");
         }},
        {"60,000 ASCII texts of 4,096 bytes in items",
         false,
         {0x0010, 0x0010},
         [](const fs::path& p) {
             Image(p, {ItemsEachHolding(0x0040, 0xA730, 60'000, {0x0040, 0xA160, "UT", 4096, {}}, 't')},
                   false, false, "ISO_IR 100");
         }},
        {"a text of 285 MiB in an item, its sequence asked",
         false,
         {0x0040, 0x0275},
         [](const fs::path& p) {
             LongValue item = ItemsEachHolding(0x0040, 0x0275, 1, {0x0040, 0x1400, "LT", 0, {}}, ' ');
             // The item's text a hole of 285 MiB: its header (a UT's) in place of the empty LT's.
             const std::string empty = LongValueHeader({0x0040, 0x1400, "LT", 0, {}});
             const size_t at = item.bytes.find(empty);
             LongValue before{0, 0, "", 0, item.bytes.substr(0, at), true};
             LongValue text{0x0040, 0x1400, "UT", 285 * kMiB, {}};
             LongValue after{0, 0, "", 0, item.bytes.substr(at + empty.size()), true};
             Image(p, {before, text, after});
         }},
        {"DICOMDIR of 20,000 records with texts of 4,097 bytes",
         true,
         {0x0004, 0x1220},
         [](const fs::path& p) { WriteDicomdirOfComments(p, 20'000, 4097, false); }},
        {"DICOMDIR of 20,000 records with texts of 4,000 bytes",
         true,
         {0x0004, 0x1220},
         [](const fs::path& p) { WriteDicomdirOfComments(p, 20'000, 4000, false); }},
        {"DICOMDIR of 20,000 records with Latin-1 texts of 4,000 bytes",
         true,
         {0x0004, 0x1220},
         [](const fs::path& p) { WriteDicomdirOfComments(p, 20'000, 4000, true); }},
        {"DICOMDIR, two texts of 512 MiB",
         true,
         {0x0004, 0x1220},
         [](const fs::path& p) {
             Dicomdir(p, {{0x0040, 0x1400, "UT", 512 * kMiB, {}}, {0x0040, 0x1401, "UT", 512 * kMiB, {}}});
         }},
        {"DICOMDIR, 768 tags of 16,383 values",
         true,
         {0x0004, 0x1220},
         [](const fs::path& p) {
             std::vector<LongValue> tags;
             std::string values;
             for (uint32_t i = 0; i < 16383; ++i)
                 values +=
                     LongValueHeader(
                         {static_cast<uint16_t>(0x0010 + i % 7), static_cast<uint16_t>(i % 100), "", 0, {}})
                         .substr(0, 4);
             for (uint16_t k = 0; k < 768; ++k)
                 tags.push_back({0x0041, static_cast<uint16_t>(0x1000 + k), "AT", 0, values});
             Dicomdir(p, tags);
         }},
        {"DICOMDIR of 40,000 records",
         true,
         {0x0004, 0x1220},
         [](const fs::path& p) { WriteLargeDicomdir(p, 40'000); }},
    };
    return shapes;
}

void BM_ValueRoads(benchmark::State& state) {
    const Shape& shape = Shapes()[static_cast<size_t>(state.range(0))];
    state.SetLabel(shape.name);
    TempDir dir;
    fs::create_directories(dir.path() / "IMAGES");
    // An image stands in a folder of its own, which the DICOMDIR's creation indexes.
    const fs::path file = shape.dicomdir ? dir.path() / "DICOMDIR" : dir.path() / "IMAGES" / "IMAGE";
    shape.write(file);
    char tag[16];
    std::snprintf(tag, sizeof tag, ":%04x,%04x", shape.tag.group, shape.tag.element);
    for (auto _ : state) {
        std::printf("%s\n", shape.name);
        const auto roads =
            shape.dicomdir ? std::vector<const char*>(std::begin(kDicomdirRoads), std::end(kDicomdirRoads))
                           : std::vector<const char*>(std::begin(kImageRoads), std::end(kImageRoads));
        for (const char* road : roads) {
            RoadCost cost;
            if (std::strcmp(road, "dcmdump") == 0)
                cost = ToolInChild("--value-tool=", {"dcmdump", "+L", file.string()});
            else if (std::strcmp(road, "dcmconv") == 0)
                cost = ToolInChild("--value-tool=",
                                   {"dcmconv", "+te", file.string(), (dir.path() / "dcmconv.dcm").string()});
            else
                cost = RoadInChild("--value-road=", road, file.string() + tag);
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

BENCHMARK(BM_ValueRoads)->Apply(AllShapes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--value-road=", 0) == 0)
            return RoadChild(option.substr(std::strlen("--value-road=")));
        if (option.rfind("--value-tool=", 0) == 0)
            return MeasureToolInChild(option.substr(std::strlen("--value-tool=")));
    }
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
