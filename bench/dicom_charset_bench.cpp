// The text conversion on the roads that read a header (the image model's header load and load, the
// Dicom folder scan of the file, the wrapper's value read), each in a child process of its own (its
// processor time and the rise of its peak resident memory), beside DCMTK's loadFile of the same file:
// - BM_CharsetRoads/<case>: items that each declare the same character sets in another order (20,000
//   and 100,000; one order throughout: the control), a set of 4,000 terms over 100,000 items (2 terms:
//   the control), and two text values of 512 MiB that the parse leaves in the file (a hole on disk);
//   100,000 items cycling through 8 character sets, also dumped as the viewer's data set dump decodes
//   them (value by value, with decoders of the data set's own: each set opened once, where the eight
//   DecodeText keeps for a thread, with the dump's own Latin-1 set, opened a set again at every value;
//   7 sets: the control; 64 sets: more than any number kept); a DICOMDIR of 100,000 records cycling
//   through 17 character sets of 7 terms (one more than a reader of many files keeps; 16: the
//   control), read for the export's question (the Dicom tree of its 13 record tags) and by the
//   wrapper's narrowed read.
// Each case reports every road's seconds and megabytes, DCMTK's, and the ratio of the worst road to
// DCMTK's time.
#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dicomdir.h>
#include <Dicom/dcm_dictionary.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_child.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using kestrano::testing::TempDir;

const std::vector<const char*> kRoads = {"header", "load", "scan", "values", "dcmtk"};
const std::vector<const char*> kDumpRoads = {"dump", "header", "values", "dcmtk"};
const std::vector<const char*> kDicomdirRoads = {"question", "narrowed", "dcmtk"};

// The 13 record tags the export's question shows of a medium's DICOMDIR.
const std::vector<std::string> kQuestionTags = {
    "0010,0020", "0010,0010", "0020,000d", "0008,0020", "0008,0030", "0020,0010", "0008,0050",
    "0008,1030", "0020,000e", "0008,0060", "0020,0011", "0004,1500", "0004,1511"};

bool RunRoad(const std::string& road, const std::string& file) {
    if (road == "load" || road == "header") {
        DCM_STRUCT image(file.c_str(), road == "header", road == "header");
        return image.IsOk();
    }
    if (road == "scan") {
        DCM_File record;
        record.FileName = file;
        return record.ReadDicomFileInformation(nullptr);
    }
    if (road == "values") {
        std::vector<std::string> values;
        return quordcmtk::ReadValues(file, {{0x0010, 0x0010}, {0x0008, 0x0060}, {0x0028, 0x0010}}, values);
    }
    if (road == "dump") {
        DCM_DICTIONARY dictionary;
        DCM_DATASET data;
        data.setDictionary(&dictionary);
        return data.ReadFile(file.c_str()) && !data.DataSetToStrings().empty();
    }
    if (road == "question") {
        std::string error;
        return Dcm_DICOMDIRFromFile(file, kQuestionTags, error) != nullptr;
    }
    if (road == "narrowed") {
        quordcmtk::DicomdirShown shown;
        shown.words = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
        for (const std::string& tag : kQuestionTags)
            shown.tags.push_back(
                {std::stoi(tag.substr(0, 4), nullptr, 16), std::stoi(tag.substr(5), nullptr, 16)});
        quordcmtk::DicomdirNodes nodes;
        return quordcmtk::ReadDicomdirNodes(file, nodes, &shown);
    }
    if (road == "dcmtk") {
        DcmFileFormat parsed;
        return parsed.loadFile(file.c_str()).good();
    }
    return false;
}

int RoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        // The toolkit's set-up is not the road's.
        [](const std::string& file) { static_cast<void>(quordcmtk::IsDicomFile(file + ".none")); },
        [](const std::string& road, const std::string& file) { return RunRoad(road, file); });
}

// ---------------------------------------------------------------------------------------------------
// The files: explicit VR little endian, written by hand

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Element(std::string& out, uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
    Put16(out, group);
    Put16(out, element);
    out += vr;
    Put16(out, static_cast<uint32_t>(value.size()));
    out += value;
}
void Raw(std::string& out, uint16_t group, uint16_t element, uint32_t length) {
    Put16(out, group);
    Put16(out, element);
    Put32(out, length);
}

std::string Meta(const char* sopClass = "1.2.840.10008.5.1.4.1.1.7") {
    std::string meta, file(128, '\0');
    Element(meta, 0x0002, 0x0002, "UI", sopClass);
    Element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.8.498.1");
    Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    file += "DICM";
    Element(file, 0x0002, 0x0000, "UL", std::string(4, '\0'));
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<char>(meta.size() >> (8 * i));
    return file + meta;
}

// A small secondary capture image; between its header and its image, what middle writes.
void Image(const fs::path& path, const std::string& characterSet,
           const std::function<void(std::ofstream&)>& middle) {
    std::string head;
    if (!characterSet.empty()) Element(head, 0x0008, 0x0005, "CS", characterSet);
    Element(head, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Element(head, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.1");
    Element(head, 0x0008, 0x0060, "CS", "OT");
    Element(head, 0x0010, 0x0010, "PN", "Charset^Bench");
    Element(head, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.8.498.2");
    Element(head, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.8.498.3");
    std::string image;
    Element(image, 0x0028, 0x0002, "US", std::string("\x01\x00", 2));
    Element(image, 0x0028, 0x0004, "CS", "MONOCHROME2");
    Element(image, 0x0028, 0x0010, "US", std::string("\x08\x00", 2));
    Element(image, 0x0028, 0x0011, "US", std::string("\x08\x00", 2));
    Element(image, 0x0028, 0x0100, "US", std::string("\x08\x00", 2));
    Element(image, 0x0028, 0x0101, "US", std::string("\x08\x00", 2));
    Element(image, 0x0028, 0x0102, "US", std::string("\x07\x00", 2));
    Element(image, 0x0028, 0x0103, "US", std::string("\x00\x00", 2));
    Put16(image, 0x7FE0);
    Put16(image, 0x0010);
    image += "OB";
    Put16(image, 0);
    Put32(image, 64);
    image += std::string(64, '\x40');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Meta() << head;
    middle(out);
    out << image;
}

// A sequence (0040,0275) of count items, each with what item(i) gives.
std::function<void(std::ofstream&)> Items(size_t count, const std::function<std::string(size_t)>& item) {
    return [=](std::ofstream& out) {
        std::string bytes;
        Put16(bytes, 0x0040);
        Put16(bytes, 0x0275);
        bytes += "SQ";
        Put16(bytes, 0);
        Put32(bytes, 0xFFFFFFFFu);
        for (size_t i = 0; i < count; ++i) {
            Raw(bytes, 0xFFFE, 0xE000, 0xFFFFFFFFu);
            bytes += item(i);
            Raw(bytes, 0xFFFE, 0xE00D, 0);
        }
        Raw(bytes, 0xFFFE, 0xE0DD, 0);
        out << bytes;
    };
}

// An item declaring "ISO 2022 IR 6" and eleven sets in the i-th order (one order when same), with a
// name of Latin-1 bytes.
std::string ReorderedItem(size_t i, bool same) {
    std::vector<std::string> sets = {"ISO 2022 IR 100", "ISO 2022 IR 101", "ISO 2022 IR 109",
                                     "ISO 2022 IR 110", "ISO 2022 IR 144", "ISO 2022 IR 127",
                                     "ISO 2022 IR 126", "ISO 2022 IR 138", "ISO 2022 IR 148",
                                     "ISO 2022 IR 203", "ISO 2022 IR 166"};
    size_t k = same ? 0 : i;
    for (size_t n = sets.size(); n > 1; --n) {
        std::swap(sets[n - 1], sets[k % n]);
        k /= n;
    }
    std::string set = "ISO 2022 IR 6", item;
    for (const std::string& s : sets) set += "\\" + s;
    Element(item, 0x0008, 0x0005, "CS", set);
    Element(item, 0x0010, 0x0010, "PN", "\x1b-A\xe9T\xe9^X");
    return item;
}

std::string Terms(size_t count) {
    std::string set = "ISO 2022 IR 6";
    for (size_t i = 1; i < count; ++i) set += "\\ISO 2022 IR 87";
    return set;
}

std::string KanjiItem(size_t) {
    std::string item;
    Element(item, 0x0010, 0x0010, "PN", "\x1b$B\x30\x21\x1b(B^A");
    return item;
}

// count character sets of "ISO 2022 IR 6" and terms - 1 G1 sets, each another combination of them
// (distinct as DCMTK reads their terms).
std::vector<std::string> CombinedSets(size_t count, size_t terms) {
    const std::vector<std::string> pool = {"ISO 2022 IR 100", "ISO 2022 IR 101", "ISO 2022 IR 109",
                                           "ISO 2022 IR 110", "ISO 2022 IR 144", "ISO 2022 IR 127",
                                           "ISO 2022 IR 126", "ISO 2022 IR 138", "ISO 2022 IR 148",
                                           "ISO 2022 IR 203", "ISO 2022 IR 166"};
    std::vector<std::string> sets;
    std::vector<bool> chosen(pool.size(), false);
    std::fill(chosen.begin(), chosen.begin() + static_cast<long>(terms - 1), true);
    do {
        std::string set = "ISO 2022 IR 6";
        for (size_t i = 0; i < pool.size(); ++i)
            if (chosen[i]) set += "\\" + pool[i];
        sets.push_back(set);
    } while (sets.size() < count && std::prev_permutation(chosen.begin(), chosen.end()));
    return sets;
}

// A DICOMDIR (undefined lengths, as DCMTK writes them) of count PATIENT records, unlinked, record i
// declaring set i % sets of CombinedSets, with a name of Latin-1 bytes.
void CyclingDicomdir(const fs::path& path, size_t count, size_t sets) {
    const std::vector<std::string> declared = CombinedSets(sets, 7);
    std::string data;
    Element(data, 0x0004, 0x1130, "CS", "CYCLING");
    Element(data, 0x0004, 0x1200, "UL", std::string(4, '\0'));
    Element(data, 0x0004, 0x1202, "UL", std::string(4, '\0'));
    Element(data, 0x0004, 0x1212, "US", std::string(2, '\0'));
    Put16(data, 0x0004);
    Put16(data, 0x1220);
    data += "SQ";
    Put16(data, 0);
    Put32(data, 0xFFFFFFFFu);
    for (size_t i = 0; i < count; ++i) {
        Raw(data, 0xFFFE, 0xE000, 0xFFFFFFFFu);
        Element(data, 0x0004, 0x1400, "UL", std::string(4, '\0'));
        Element(data, 0x0004, 0x1410, "US", "\xFF\xFF");
        Element(data, 0x0004, 0x1420, "UL", std::string(4, '\0'));
        Element(data, 0x0004, 0x1430, "CS", "PATIENT");
        Element(data, 0x0008, 0x0005, "CS", declared[i % declared.size()]);
        Element(data, 0x0010, 0x0010, "PN", "\x1b-A\xe9T\xe9^X");
        Element(data, 0x0010, 0x0020, "LO", "P" + std::to_string(i));
        Raw(data, 0xFFFE, 0xE00D, 0);
    }
    Raw(data, 0xFFFE, 0xE0DD, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Meta("1.2.840.10008.1.3.10") << data;
}

// An item declaring set i % sets of CombinedSets, with a name of Latin-1 bytes.
std::string CyclingItem(size_t i, size_t sets) {
    static std::vector<std::string> declared;
    if (declared.size() != sets) declared = CombinedSets(sets, 7);
    std::string item;
    Element(item, 0x0008, 0x0005, "CS", declared[i % sets]);
    Element(item, 0x0010, 0x0010, "PN", "\x1b-A\xe9T\xe9^X");
    return item;
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    const std::vector<const char*>* roads = &kRoads;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"reordered sets, 20,000 items",
         [](const fs::path& p) {
             Image(p, "", Items(20'000, [](size_t i) { return ReorderedItem(i, false); }));
         }},
        {"one order, 20,000 items",
         [](const fs::path& p) {
             Image(p, "", Items(20'000, [](size_t i) { return ReorderedItem(i, true); }));
         }},
        {"reordered sets, 100,000 items",
         [](const fs::path& p) {
             Image(p, "", Items(100'000, [](size_t i) { return ReorderedItem(i, false); }));
         }},
        {"4,000 terms, 100,000 items",
         [](const fs::path& p) { Image(p, Terms(4'000), Items(100'000, KanjiItem)); }},
        {"2 terms, 100,000 items", [](const fs::path& p) { Image(p, Terms(2), Items(100'000, KanjiItem)); }},
        {"two texts of 512 MiB left in the file",
         [](const fs::path& p) {
             Image(p, "ISO_IR 100", [](std::ofstream& out) {
                 for (uint16_t k = 0; k < 2; ++k) {
                     std::string header;
                     Put16(header, 0x0040);
                     Put16(header, 0x1000 + k);
                     header += "UT";
                     Put16(header, 0);
                     Put32(header, 512u << 20);
                     out << header;
                     out.seekp(512 << 20, std::ios::cur);  // a hole: no disk used
                 }
             });
         }},
        {"items cycling through 8 sets, 100,000 items",
         [](const fs::path& p) { Image(p, "", Items(100'000, [](size_t i) { return CyclingItem(i, 8); })); },
         &kDumpRoads},
        {"items cycling through 7 sets, 100,000 items",
         [](const fs::path& p) { Image(p, "", Items(100'000, [](size_t i) { return CyclingItem(i, 7); })); },
         &kDumpRoads},
        {"items cycling through 64 sets, 100,000 items",
         [](const fs::path& p) { Image(p, "", Items(100'000, [](size_t i) { return CyclingItem(i, 64); })); },
         &kDumpRoads},
        {"DICOMDIR records cycling through 17 sets, 100,000 records",
         [](const fs::path& p) { CyclingDicomdir(p, 100'000, 17); }, &kDicomdirRoads},
        {"DICOMDIR records cycling through 16 sets, 100,000 records",
         [](const fs::path& p) { CyclingDicomdir(p, 100'000, 16); }, &kDicomdirRoads},
    };
    return cases;
}

void BM_CharsetRoads(benchmark::State& state) {
    const Case& c = Cases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "IMAGE";
    c.write(file);
    for (auto _ : state) {
        double worst = 0;
        for (const char* road : *c.roads) {
            const RoadCost cost = RoadInChild("--charset-road=", road, file.string());
            if (!cost.ran) {
                state.SkipWithError((std::string(road) + " did not finish").c_str());
                return;
            }
            state.counters[std::string(road) + "_s"] = cost.seconds;
            state.counters[std::string(road) + "_MB"] = cost.megabytes;
            state.counters[std::string(road) + "_taken"] = cost.taken ? 1 : 0;
            if (std::strcmp(road, "dcmtk") != 0) worst = std::max(worst, cost.seconds);
        }
        if (state.counters["dcmtk_s"] > 0) state.counters["ratio"] = worst / state.counters["dcmtk_s"];
    }
}

void AllCases(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < Cases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_CharsetRoads)->Apply(AllCases)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const char* road = "--charset-road=";
    if (argc == 2 && std::strncmp(argv[1], road, std::strlen(road)) == 0)
        return RoadChild(argv[1] + std::strlen(road));
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
