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
//   through the XML file of the DICOMDIR written and parsed again (the road it replaced).
// Each case runs once: a figure is seconds of wall time. The folders are written before the first
// case, in a temporary folder removed at the end.
#include <Dicom/dcm_dicomdir.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrano::testing;

struct Folder {
    int patients, studies, images;
    int Files() const { return patients * studies * images; }
};
const std::map<int, Folder> kFolders = {{3000, {10, 30, 10}}, {30000, {10, 300, 10}}};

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

void BM_TreeFromFile(benchmark::State& state) {
    const std::string dicomdir = DicomdirOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string error;
        const auto tree = Dcm_DICOMDIRFromFile(dicomdir, error);
        if (!tree) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(tree.get());
    }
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

}  // namespace

BENCHMARK(BM_CreateDicomdir)->Arg(3000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DcmtkDicomdirInterface)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PydicomFileSet)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TreeFromFile)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TreeThroughXml)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
