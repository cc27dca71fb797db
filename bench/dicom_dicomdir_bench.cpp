// DICOMDIR creation over folders of small images (P patients x S studies x I images of 4 x 4, one
// series a study, File-ID paths PNNN/SNNN/INNNNN), and the tree read back from it:
// - BM_CreateDicomdir/<files>: quordcmtk::CreateDicomdir, for 3,000 and 30,000 files (the time of
//   30,000 over that of 3,000 shows the growth: it was 256 when each file walked every record before
//   it);
// - BM_DcmtkDicomdirInterface/<files>: the peer, DCMTK's DicomDirInterface in invent mode (what
//   dcmmkdir +I runs) adding the same files; 3,000 only, its time grows with the square of the files;
// - BM_PydicomFileSet/<files>: the peer, pydicom's FileSet adding the files and writing the File-set
//   (it copies them), in a child of the distribution's Python; 3,000 only;
// - BM_TreeFromFile/<files> and BM_TreeThroughXml/<files>: the DICOMDIR's tree read directly, and
//   through the XML file of the DICOMDIR written and parsed again (the road it replaced);
// - BM_ShownTreeFromFile/<records>, BM_TreeFromFile/<records> and BM_DcmtkLoadDicomdir/<records>: a
//   DICOMDIR of 12 images with so many more image records of nine elements each, none linked (as an
//   export's medium grown by hand would hold), read for the values the export's question shows
//   before it replaces a medium, read whole, and parsed by the peer, DCMTK's loadFile;
// - BM_CreateDicomdirNamed/<naming>/<files> and BM_DcmtkDicomdirNamed/<naming>/<files>: one series of
//   images numbered from 1 whose names meet the numbers in order (0: padded), in random order
//   (1: shuffled, 2: named by UID, which DCMTK's interface refuses as File-IDs) or as 1, 10, 100, ...,
//   11, ... (3: unpadded), ours for 3,000 and 30,000 files (a record whose number was below the
//   largest so far walked its series from the first: 30,000 unpadded took 83 s of CPU), DCMTK's
//   interface for 3,000;
// - BM_CreateDicomdirLongId and BM_DcmtkDicomdirLongId: one image whose Patient ID holds 32,767
//   values (DCMTK's normalised read of the keys asked for each value by its index: 14 s).
// - BM_DicomdirRoads/<shape>: each road in a child process of its own (its processor time and the
//   rise of its peak resident memory), beside DCMTK's own: for a DICOMDIR of 12 images with 100,000
//   more image records none linked, and one of 100,000 image records in order (all in the tree), DCMTK's
//   loadFile, the wrapper's node read, the tree read whole and for the export question's keys, and
//   the bridge's load through the XML file (which keeps the XML document); for a folder of 31,000
//   images of one series each with an Image Comments of 10,240 bytes (no record copies it), the
//   creation (taken: every image indexed), and over a tenth of them beside dcmmkdir (DCMTK's interface
//   takes time that grows with the square of a series' images); for three images beside one whose
//   Patient's Name is a text of 95 MiB, the creation (taken: the three indexed, that one left out)
//   beside dcmmkdir.
// The peak_MB counters are the heap's peak growth during the case (operator new), each side alone.
// Each case runs once: a figure is seconds of wall time. The folders are written before the first
// case, in a temporary folder removed at the end.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_heap_peak.h"
#include "fixtures.h"
#include "long_sequences.h"
#include "long_values.h"
#include "validators.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrano::testing;

struct Folder {
    int patients, studies, images;
    int Files() const { return patients * studies * images; }
};
const std::map<int, Folder> kFolders = {{12, {1, 3, 4}}, {3000, {10, 30, 10}}, {30000, {10, 300, 10}}};

// The folder of so many files, written on first use.
fs::path FolderOf(int files) {
    static TempDir root;
    static std::map<int, fs::path> written;
    const auto known = written.find(files);
    if (known != written.end()) return known->second;
    const Folder& shape = kFolders.at(files);
    const fs::path folder = root.path() / std::to_string(files);
    for (int p = 0; p < shape.patients; ++p)
        for (int s = 0; s < shape.studies; ++s) {
            char path[32];
            std::snprintf(path, sizeof path, "P%03d/S%03d", p, s);
            fs::create_directories(folder / path);
            const std::string study =
                "1.2.826.0.1.3680043.2.1125.4." + std::to_string(p) + "." + std::to_string(s);
            for (int i = 0; i < shape.images; ++i) {
                DicomFixture f = CtFixture();
                f.values = {{"0010,0010", "Many^P" + std::to_string(p)},
                            {"0010,0020", "M" + std::to_string(p)},
                            {"0020,000D", study},
                            {"0020,000E", study + ".9"},
                            {"0020,0010", "S" + std::to_string(s)},
                            {"0020,0011", "1"},
                            {"0020,0013", std::to_string(i + 1)}};
                char name[16];
                std::snprintf(name, sizeof name, "I%05d", i);
                WriteDicom(folder / path / name, f);
            }
        }
    written.emplace(files, folder);
    return folder;
}

std::string DicomdirOf(int files) {
    const fs::path folder = FolderOf(files);
    const std::string dicomdir = (folder / "DICOMDIR").string();
    if (!fs::exists(dicomdir) && quordcmtk::CreateDicomdir(folder.string(), dicomdir) != 0)
        return std::string();
    return dicomdir;
}

// The DICOMDIR of 12 images with `records` more image records appended to its record sequence
// (explicit VR little endian, items of undefined length, as the library writes them), their links 0;
// written on first use.
std::string ManyRecordsDicomdir(int records) {
    static std::map<int, std::string> written;
    if (const auto known = written.find(records); known != written.end()) return known->second;
    std::ifstream in(DicomdirOf(12), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sequenceEnd("\xfe\xff\xdd\xe0\0\0\0\0", 8);
    const size_t end = file.rfind(sequenceEnd);
    if (end == std::string::npos) return std::string();
    const auto element = [](std::string& out, uint16_t group, uint16_t tag, const char* vr,
                            std::string value) {
        if (value.size() % 2 != 0) value += std::string(vr) == "UI" ? '\0' : ' ';
        const uint16_t head[] = {group, tag};
        out.append(reinterpret_cast<const char*>(head), 4);
        out.append(vr, 2);
        const uint16_t length = static_cast<uint16_t>(value.size());
        out.append(reinterpret_cast<const char*>(&length), 2);
        out += value;
    };
    const std::string zero4(4, '\0'), none("\xff\xff", 2);
    std::string added;
    for (int i = 0; i < records; ++i) {
        added += std::string("\xfe\xff\x00\xe0\xff\xff\xff\xff", 8);
        char fileId[32];
        std::snprintf(fileId, sizeof fileId, "P000\\S000\\I%05d", i % 100000);
        element(added, 0x0004, 0x1400, "UL", zero4);
        element(added, 0x0004, 0x1410, "US", none);
        element(added, 0x0004, 0x1420, "UL", zero4);
        element(added, 0x0004, 0x1430, "CS", "IMAGE");
        element(added, 0x0004, 0x1500, "CS", fileId);
        element(added, 0x0004, 0x1510, "UI", "1.2.840.10008.5.1.4.1.1.7");
        element(added, 0x0004, 0x1511, "UI", "1.2.826.0.1.3680043.8.498.9." + std::to_string(i));
        element(added, 0x0004, 0x1512, "UI", "1.2.840.10008.1.2.1");
        element(added, 0x0020, 0x0013, "IS", std::to_string(i + 1));
        added += std::string("\xfe\xff\x0d\xe0\0\0\0\0", 8);
    }
    file.insert(end, added);
    const std::string path = (FolderOf(12) / ("MANY" + std::to_string(records))).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    written.emplace(records, path);
    return path;
}

// The values the export's question takes of each record (panelwerk's dicomdir_medium.cpp).
const std::vector<std::string> kQuestionTags = {
    "0010,0020", "0010,0010", "0020,000d", "0008,0020", "0008,0030", "0020,0010", "0008,0050",
    "0008,1030", "0020,000e", "0008,0060", "0020,0011", "0004,1500", "0004,1511"};

void Quiet() {
    static const bool once = [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);  // DCMTK's warnings of the peer's run
        return true;
    }();
    static_cast<void>(once);
}

void BM_CreateDicomdir(benchmark::State& state) {
    Quiet();
    const int files = static_cast<int>(state.range(0));
    const fs::path folder = FolderOf(files);
    const std::string dicomdir = (folder / "OURS").string();
    for (auto _ : state) {
        if (quordcmtk::CreateDicomdir(folder.string(), dicomdir) != 0) state.SkipWithError("not written");
    }
    state.counters["files"] = files;
    state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
    fs::remove(dicomdir);
}

void BM_DcmtkDicomdirInterface(benchmark::State& state) {
    Quiet();
    const int files = static_cast<int>(state.range(0));
    const fs::path folder = FolderOf(files);
    std::vector<std::string> ids;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string()[0] == 'I')
            ids.push_back(fs::relative(entry.path(), folder).string());
    std::sort(ids.begin(), ids.end());
    const std::string dicomdir = (folder / "PEER").string();
    for (auto _ : state) {
        DicomDirInterface peer;
        peer.disableBackupMode();
        peer.enableInventMode();
        if (peer.createNewDicomDir(DicomDirInterface::AP_GeneralPurposeMIME, dicomdir.c_str()).bad())
            state.SkipWithError("not created");
        for (const std::string& id : ids)
            static_cast<void>(peer.addDicomFile(id.c_str(), folder.string().c_str()));
        if (peer.writeDicomDir().bad()) state.SkipWithError("not written");
    }
    state.counters["files"] = files;
    state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
    fs::remove(dicomdir);
}

void BM_PydicomFileSet(benchmark::State& state) {
    if (!HavePython()) {
        state.SkipWithError("the distribution's Python is not found");
        return;
    }
    const int files = static_cast<int>(state.range(0));
    const fs::path folder = FolderOf(files);
    TempDir out;
    const std::string script =
        "import os\n"
        "from pydicom.fileset import FileSet\n"
        "fs = FileSet()\n"
        "for root, _, names in sorted(os.walk('" +
        folder.string() +
        "')):\n"
        "    for name in sorted(names):\n"
        "        if name.startswith('I'): fs.add(os.path.join(root, name))\n"
        "fs.write('" +
        (out.path() / "set").string() + "')\n";
    for (auto _ : state) {
        bool ran = false;
        const std::string said = RunPythonScript(script, out.path().string(), &ran);
        if (!ran) state.SkipWithError(said.c_str());
    }
    state.counters["files"] = files;
    state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
}

// The DICOMDIR of a row: the index of a folder of so many files, or one of so many more records.
std::string RowDicomdir(int64_t size) {
    return size >= 100000 ? ManyRecordsDicomdir(static_cast<int>(size)) : DicomdirOf(static_cast<int>(size));
}

void BM_TreeFromFile(benchmark::State& state) {
    const std::string dicomdir = RowDicomdir(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        std::string error;
        const int64_t before = kestrano::bench::StartHeapPeak();
        const auto tree = Dcm_DICOMDIRFromFile(dicomdir, error);
        peak = std::max(peak, static_cast<double>(kestrano::bench::HeapPeakSince(before)) / 1e6);
        if (!tree) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["peak_MB"] = peak;
}

void BM_ShownTreeFromFile(benchmark::State& state) {
    const std::string dicomdir = RowDicomdir(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        std::string error;
        const int64_t before = kestrano::bench::StartHeapPeak();
        const auto tree = Dcm_DICOMDIRFromFile(dicomdir, kQuestionTags, error);
        peak = std::max(peak, static_cast<double>(kestrano::bench::HeapPeakSince(before)) / 1e6);
        if (!tree) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["peak_MB"] = peak;
}

void BM_DcmtkLoadDicomdir(benchmark::State& state) {
    Quiet();
    const std::string dicomdir = RowDicomdir(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        const int64_t before = kestrano::bench::StartHeapPeak();
        {
            DcmFileFormat file;
            if (file.loadFile(dicomdir.c_str()).bad()) state.SkipWithError("not loaded");
        }
        peak = std::max(peak, static_cast<double>(kestrano::bench::HeapPeakSince(before)) / 1e6);
    }
    state.counters["peak_MB"] = peak;
}

void BM_TreeThroughXml(benchmark::State& state) {
    const std::string dicomdir = DicomdirOf(static_cast<int>(state.range(0)));
    TempDir scratch;
    const std::string xml = (scratch.path() / "DICOMDIR.xml").string();
    for (auto _ : state) {
        std::string error;
        std::unique_ptr<Dcm_DICOMDIR> tree;
        if (quordcmtk::DicomdirToXml(dicomdir, xml)) tree = Dcm_DICOMDIRFromXmlFile(xml, error);
        if (!tree) state.SkipWithError("not read");
        benchmark::DoNotOptimize(tree.get());
    }
}

// One series of files images numbered from 1, named by naming (see the top), written once as padded
// names and linked under the others.
fs::path NamedFolder(int naming, int files) {
    static TempDir root;
    static std::map<int, fs::path> sources;
    const fs::path folder = root.path() / (std::to_string(naming) + "-" + std::to_string(files));
    if (fs::exists(folder)) return folder;
    fs::path& source = sources[files];
    if (source.empty()) {
        source = root.path() / ("source-" + std::to_string(files));
        fs::create_directories(source);
        const std::string study = "1.2.826.0.1.3680043.2.1125.11." + std::to_string(files);
        for (int k = 1; k <= files; ++k) {
            DicomFixture f = CtFixture();
            f.values = {{"0010,0010", "Named^Series"},   {"0010,0020", "N1"}, {"0020,000D", study},
                        {"0020,000E", study + ".1"},     {"0020,0011", "1"},  {"0020,0010", "S1"},
                        {"0020,0013", std::to_string(k)}};
            char name[16];
            std::snprintf(name, sizeof name, "IM%06d", k);
            WriteDicom(source / name, f);
        }
    }
    fs::create_directories(folder);
    std::vector<int> places(static_cast<size_t>(files));
    std::iota(places.begin(), places.end(), 0);
    std::shuffle(places.begin(), places.end(), std::mt19937(11));
    for (int k = 1; k <= files; ++k) {
        char from[16], to[64];
        std::snprintf(from, sizeof from, "IM%06d", k);
        const int place = places[static_cast<size_t>(k - 1)];
        switch (naming) {
            case 0: std::snprintf(to, sizeof to, "IM%06d", k); break;
            case 1: std::snprintf(to, sizeof to, "F%07d", place); break;
            case 2:
                std::snprintf(to, sizeof to, "1.2.826.0.1.3680043.8.498.%d.dcm", place * 7919 % 1000003);
                break;
            default: std::snprintf(to, sizeof to, "IM%d", k); break;
        }
        fs::create_hard_link(source / from, folder / to);
    }
    return folder;
}

// The files of a folder as DCMTK's interface is given them: File-IDs in path order.
std::vector<std::string> FileIdsOf(const fs::path& folder) {
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) ids.push_back(entry.path().filename().string());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Ours over the folder, its peak heap growth in the counters.
void CreateOver(benchmark::State& state, const fs::path& folder, int files) {
    Quiet();
    const std::string dicomdir = (folder / "OURS").string();
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = kestrano::bench::StartHeapPeak();
        if (quordcmtk::CreateDicomdir(folder.string(), dicomdir) != 0) state.SkipWithError("not written");
        peak = kestrano::bench::HeapPeakSince(before);
    }
    state.counters["files"] = files;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    fs::remove(dicomdir);
}

// DCMTK's interface in invent mode (what dcmmkdir +I runs) adding the folder's files.
void DcmtkOver(benchmark::State& state, const fs::path& folder, int files) {
    Quiet();
    const std::vector<std::string> ids = FileIdsOf(folder);
    const std::string dicomdir = (folder / "PEER").string();
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = kestrano::bench::StartHeapPeak();
        DicomDirInterface peer;
        peer.disableBackupMode();
        peer.enableInventMode();
        if (peer.createNewDicomDir(DicomDirInterface::AP_GeneralPurposeMIME, dicomdir.c_str()).bad())
            state.SkipWithError("not created");
        for (const std::string& id : ids)
            if (peer.addDicomFile(id.c_str(), folder.string().c_str()).bad()) state.SkipWithError("refused");
        if (peer.writeDicomDir().bad()) state.SkipWithError("not written");
        peak = kestrano::bench::HeapPeakSince(before);
    }
    state.counters["files"] = files;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    fs::remove(dicomdir);
}

void BM_CreateDicomdirNamed(benchmark::State& state) {
    const int files = static_cast<int>(state.range(1));
    CreateOver(state, NamedFolder(static_cast<int>(state.range(0)), files), files);
}

void BM_DcmtkDicomdirNamed(benchmark::State& state) {
    if (state.range(0) == 2) {
        state.SkipWithError("DCMTK's interface takes no name that is no File-ID");
        return;
    }
    const int files = static_cast<int>(state.range(1));
    DcmtkOver(state, NamedFolder(static_cast<int>(state.range(0)), files), files);
}

// One image whose Patient ID holds 32,767 values (7\7\...), in a folder of its own.
fs::path LongIdFolder() {
    static TempDir root;
    const fs::path folder = root.path() / "LONGID";
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    std::string id = "7";
    for (int i = 1; i < 32767; ++i) id += "\\7";
    DicomFixture f = CtFixture();
    f.values.push_back({"0010,0020", id});
    WriteDicom(folder / "LONGID", f);
    return folder;
}

void BM_CreateDicomdirLongId(benchmark::State& state) {
    CreateOver(state, LongIdFolder(), 1);
}

void BM_DcmtkDicomdirLongId(benchmark::State& state) {
    DcmtkOver(state, LongIdFolder(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Each road in a child process

// One series of images numbered from 1, each with an Image Comments of 10,240 bytes.
void CommentedImages(const fs::path& folder, int from, int to) {
    fs::create_directories(folder);
    const std::string comment(10240, 'C');
    for (int k = from; k <= to; ++k) {
        DicomFixture f = CtFixture();
        f.values = {{"0010,0010", "Folder^Comments"},
                    {"0010,0020", "F1"},
                    {"0020,000D", "1.2.826.0.1.3680043.2.1125.13"},
                    {"0020,000E", "1.2.826.0.1.3680043.2.1125.13.1"},
                    {"0020,0011", "1"},
                    {"0020,0013", std::to_string(k)},
                    {"0020,4000", comment}};
        char name[16];
        std::snprintf(name, sizeof name, "IM%06d", k);
        WriteDicom(folder / name, f);
    }
}

struct RoadShape {
    const char* name;
    bool folder;                                     // a folder to index; else a DICOMDIR to read
    std::function<fs::path(const fs::path&)> write;  // writes it below the folder given, returns it
    std::vector<const char*> roads;
};

const std::vector<RoadShape>& RoadShapes() {
    static const std::vector<RoadShape> shapes = {
        {"DICOMDIR of 12 images and 100,000 unlinked records",
         false,
         [](const fs::path&) { return fs::path(ManyRecordsDicomdir(100000)); },
         {"dcmtk", "nodes", "tree", "shown tree", "bridge"}},
        {"DICOMDIR of 100,000 image records in order",
         false,
         [](const fs::path& at) {
             WriteLargeDicomdir(at / "DICOMDIR", 100003);
             return at / "DICOMDIR";
         },
         {"dcmtk", "nodes", "tree", "shown tree", "bridge"}},
        {"31,000 images with Image Comments of 10,240 bytes",
         true,
         [](const fs::path& at) {
             CommentedImages(at / "ALL", 1, 31000);
             return at / "ALL";
         },
         {"create"}},
        {"3,100 images with Image Comments of 10,240 bytes",
         true,
         [](const fs::path& at) {
             CommentedImages(at / "TENTH", 1, 3100);
             return at / "TENTH";
         },
         {"create", "dcmmkdir"}},
        {"three images and a Patient's Name of 95 MiB",
         true,
         [](const fs::path& at) {
             const fs::path folder = at / "NAME";
             fs::create_directories(folder);
             for (int k = 1; k <= 3; ++k) {
                 DicomFixture f = CtFixture();
                 f.values = {{"0010,0020", "N1"}, {"0020,0013", std::to_string(k)}};
                 WriteDicom(folder / ("IM" + std::to_string(k)), f);
             }
             DicomFixture named = CtFixture();
             named.values = {{"0010,0020", "N2"}};
             WriteWithLongValues(folder / "LONGNAME", named,
                                 {{0x0010, 0x0010, "UT", uint64_t{95} << 20, {}}});
             return folder;
         },
         {"create", "dcmmkdir"}},
    };
    return shapes;
}

// Runs the road on the DICOMDIR or folder; true when it took it whole (see the top).
bool RunDicomdirRoad(const std::string& road, const fs::path& target) {
    if (road == "dcmtk") {
        DcmFileFormat file;
        return file.loadFile(target.c_str()).good();
    }
    if (road == "nodes") {
        quordcmtk::DicomdirNodes nodes;
        return quordcmtk::ReadDicomdirNodes(target, nodes);
    }
    std::string error;
    if (road == "tree") return Dcm_DICOMDIRFromFile(target, error) != nullptr;
    if (road == "shown tree") return Dcm_DICOMDIRFromFile(target, kQuestionTags, error) != nullptr;
    if (road == "bridge") {
        DCM_COMMAND command;
        return command.DCMTKLoadDICOMDIR(target, (target.parent_path() / "").string()) != nullptr;
    }
    if (road == "create") {
        std::vector<std::string> leftOut;
        if (quordcmtk::CreateDicomdir(target.string(), (target / "DICOMDIR").string(), &leftOut) != 0)
            return false;
        // Every image indexed; beside a name of 95 MiB, that file alone left out.
        return target.filename() == "NAME" ? leftOut.size() == 1 && leftOut[0].rfind("LONGNAME: ", 0) == 0
                                           : leftOut.empty();
    }
    return false;
}

int DicomdirRoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        // The toolkit's dictionaries and codecs are the program's, not the road's.
        [](const std::string&) {
            Quiet();
            static_cast<void>(quordcmtk::IsDicomFile("/nonexistent.dcm"));
        },
        [](const std::string& road, const std::string& target) { return RunDicomdirRoad(road, target); });
}

void BM_DicomdirRoads(benchmark::State& state) {
    const RoadShape& shape = RoadShapes()[static_cast<size_t>(state.range(0))];
    state.SetLabel(shape.name);
    TempDir dir;
    const fs::path target = shape.write(dir.path());
    for (auto _ : state) {
        std::printf("%s\n", shape.name);
        for (const char* road : shape.roads) {
            const RoadCost cost =
                std::strcmp(road, "dcmmkdir") == 0
                    ? ToolInChild("--dicomdir-tool=",
                                  {"dcmmkdir", "--output-file", (target / "DCMTKDIR").string(),
                                   "--input-directory", target.string(), "--recurse", "--invent"})
                    : RoadInChild("--dicomdir-road=", road, target.string());
            std::printf("  %-10s %8.2f s %7.0f MB  %s\n", road, cost.seconds, cost.megabytes,
                        !cost.ran    ? "did not finish"
                        : cost.taken ? "taken"
                                     : "refused");
            state.counters[std::string(road) + "_s"] = cost.seconds;
            state.counters[std::string(road) + "_MB"] = cost.megabytes;
        }
    }
}

void AllRoadShapes(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < RoadShapes().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

}  // namespace

BENCHMARK(BM_DicomdirRoads)->Apply(AllRoadShapes)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_CreateDicomdirNamed)
    ->ArgsProduct({{0, 1, 2, 3}, {3000, 30000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_DcmtkDicomdirNamed)
    ->ArgsProduct({{0, 1, 2, 3}, {3000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_CreateDicomdirLongId)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DcmtkDicomdirLongId)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateDicomdir)->Arg(3000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DcmtkDicomdirInterface)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PydicomFileSet)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TreeFromFile)->Arg(30000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ShownTreeFromFile)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DcmtkLoadDicomdir)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TreeThroughXml)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--dicomdir-road=", 0) == 0)
            return DicomdirRoadChild(option.substr(std::strlen("--dicomdir-road=")));
        if (option.rfind("--dicomdir-tool=", 0) == 0)
            return MeasureToolInChild(option.substr(std::strlen("--dicomdir-tool=")));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
