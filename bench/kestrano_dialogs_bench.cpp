// The workstation's folder tools on CT files of 512 x 512:
// - Anonymise: the anonymisation of 200 files (load, own writer, the nine attributes in one
//   rewrite of the copy, each read back) beside a DCMTK loop that loads each file, sets the nine
//   elements and saves it;
// - TagSearch: the tag search's row of each of 300 files (header, pixel data described, the tag's
//   value) beside DCMTK loading each file up to its pixel data and reading the same five values.
// - ModifyTagsOpen: the tag editor ("Modify tags") opened on one CT file just written, every listed
//   tag's value read from the file under the program's progress window, beside DCMTK loading the same file
//   and dumping every element as text (dcmdump's work); timed on the wall clock, the time a user waits for
//   the dialog.
// The others are timed in thread CPU time; all interleaved; ratio = ours / DCMTK.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesanonymization.h>
#include <Kestrano/keslisttagsimage.h>
#include <Kestrano/kessearchfortag.h>
#include <Panelwerk/sqlitegrid.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_program.h>
#include <StdForms/std_qt_dialogs.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "bench_compare.h"
#include "fixtures.h"

namespace {
namespace fs = std::filesystem;
using namespace kestrano::bench;

// count CT files of 512 x 512 16-bit pixels, each with its own patient texts.
struct CtFolder {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    explicit CtFolder(int count) {
        kestrano::testing::DicomFixture ct = kestrano::testing::CtFixture();
        ct.rows = 512;
        ct.columns = 512;
        const size_t base = ct.values.size();
        for (int i = 0; i < count; ++i) {
            ct.values.resize(base);
            ct.values.push_back({"0010,0010", "PATIENT^" + std::to_string(i)});
            ct.values.push_back({"0010,0020", "ID" + std::to_string(i)});
            ct.values.push_back({"0010,0030", "19700101"});
            ct.values.push_back({"0008,0090", "REFERRING^DOCTOR"});
            ct.values.push_back({"0020,0013", std::to_string(i + 1)});
            files.push_back(dir.File("ct" + std::to_string(i) + ".dcm"));
            kestrano::testing::WriteDicom(files.back(), ct);
        }
        // The wrapper does not keep a file changed in the last two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

void Anonymise(benchmark::State& state) {
    CtFolder folder(200);
    const fs::path ours = folder.dir.path() / "ours", peer = folder.dir.path() / "peer";
    fs::create_directory(ours);
    fs::create_directory(peer);
    std::array<bool, 9> all;
    all.fill(true);
    int verified = 0;
    CompareCpu(
        state, [&] { verified = Kes_AnonymiseFiles(folder.files, ours.string(), all).verified; },
        [&] {
            for (const std::string& path : folder.files) {
                DcmFileFormat file;
                if (file.loadFile(path.c_str()).bad()) state.SkipWithError("DCMTK cannot load a file");
                DcmDataset* data = file.getDataset();
                for (const KesAnonAttribute& a : kAnonymisationAttributes)
                    data->putAndInsertString(
                        DcmTagKey(static_cast<Uint16>(a.group), static_cast<Uint16>(a.element)), a.value);
                const fs::path target = peer / (fs::path(path).stem().string() + "_anon.dcm");
                if (file.saveFile(target.c_str(), EXS_LittleEndianExplicit).bad())
                    state.SkipWithError("DCMTK cannot save a file");
            }
        });
    if (verified != 200) state.SkipWithError("not every copy was verified");
    state.counters["files"] = 200;
}
BENCHMARK(Anonymise)->Unit(benchmark::kMillisecond)->Iterations(3);

void TagSearch(benchmark::State& state) {
    CtFolder folder(300);
    size_t rows = 0;
    CompareCpu(
        state,
        [&] {
            rows = 0;
            for (const std::string& path : folder.files) {
                KesTagSearchRow row;
                rows += Kes_ReadTagSearchRow(path, "0010,0010", row);
            }
        },
        [&] {
            for (const std::string& path : folder.files) {
                DcmFileFormat file;
                if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                          ERM_autoDetect, DCM_PixelData)
                        .bad())
                    state.SkipWithError("DCMTK cannot load a file");
                OFString value;
                DcmDataset* data = file.getDataset();
                for (const DcmTagKey& key :
                     {DCM_PatientName, DCM_PatientID, DCM_StudyDate, DCM_Modality, DCM_PatientName})
                    data->findAndGetOFString(key, value);
                benchmark::DoNotOptimize(value);
            }
        });
    if (rows != folder.files.size()) state.SkipWithError("a file gave no row");
    state.counters["files"] = 300;
}
BENCHMARK(TagSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void ModifyTagsOpen(benchmark::State& state) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "kestrano_dialogs_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    benchmark::DoNotOptimize(app);
    // The program's own dialogs, its progress window among them, as the user sees them.
    Std_InstallQtDialogs();
    kestrano::testing::TempDir dir;
    kestrano::testing::DicomFixture ct = kestrano::testing::CtFixture();
    ct.rows = ct.columns = 512;
    ct.values.push_back({"0010,0010", "PATIENT^ONE"});
    ct.values.push_back({"0008,0090", "REFERRING^DOCTOR"});
    const std::string path = dir.File("ct.dcm");
    kestrano::testing::WriteDicom(path, ct);
    DCM_STRUCT image(path.c_str(), false, false);
    if (!image.IsOk()) state.SkipWithError("the image does not load");
    const std::string folder = Std_GetProgramFolder();
    int rows = 0;
    ComparePerRun(
        state,
        [&] {
            TfrmListTagsImage form;
            form.SetFileName(path);
            form.SetImage(&image);
            form.SetLanguage("En");
            form.SetConfigFile(folder + "Kestrano.cfg");
            form.SetDatabase(folder + "quorvel.sqlite");
            form.ShowDialog(false);
            QApplication::processEvents();
            rows = form.StringGridList->rowCount();
            form.close();
        },
        [&] {
            DcmFileFormat file;
            if (file.loadFile(path.c_str()).bad()) state.SkipWithError("DCMTK cannot load the file");
            std::ostringstream dump;
            file.print(dump);
            benchmark::DoNotOptimize(dump.str());
        },
        1.0, "ours_s", "dcmdump_s");
    if (rows < 50) state.SkipWithError("the editor listed too few tags");
    state.counters["rows"] = rows;
}
BENCHMARK(ModifyTagsOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
