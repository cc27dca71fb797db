// The study browser's DICOMDIR export and the series opener, each beside its peer in the process:
// - BM_DicomdirExport: the export of 2,000 CT files (4 patients, 20 series of 100 slices of
//   128 x 128) beside std::filesystem::copy_file of the same files into the same tree plus
//   DCM_COMMAND::DCMTKCreateDICOMDIR on the copy. ratio = export / peer; target <= 1.2.
// - BM_OpenerExecute: TOpenDicomFiles::Execute (DcmStructList) of one series of 300 CT files,
//   the browser's search of every header included (no search history), beside constructing the
//   300 images in a loop; after one untimed run of both.
//   ratio = Execute / loop; target <= 1.1.
// - BM_DicomimgLook/<shape>: the export's look at a DICOMIMG folder of the user's before it replaces
//   it (Pnl_ListMediumFolder, then Pnl_MediumBeforeReplacing) beside a walk of the same folder with
//   std::filesystem::recursive_directory_iterator reading each entry's own status. Shapes: 0, 10,000
//   folders of 10 empty files (110,010 entries, an archive of the user's); 1, 100,000 empty folders.
//   ratio = look / walk; target <= 1.5 (the look also sorts each folder's names and builds the question).
// Wall time (both sides write or read files), the two sides alternating within each iteration.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/dicomdir_medium.h>
#include <Panelwerk/opendicomfiles.h>
#include <Panelwerk/searchdicomfiles.h>
#include <StdForms/std_recording_handler.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_qt.h"
#include "bench_study_folder.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Folder : kestrano::bench::StudyFolder {
    Folder(int patients, int seriesPerPatient, int slices)
        : StudyFolder(patients, seriesPerPatient, slices, false) {}
};

std::string Numbered(const char* prefix, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%06d", prefix, n);
    return text;
}

void BM_DicomdirExport(benchmark::State& state) {
    static Folder folder(4, 5, 100);
    StdRecordingDialogHandler dialogs;
    // The history of the bench's own runs only.
    kestrano::testing::TempDir user;
    setenv("XDG_CONFIG_HOME", user.path().string().c_str(), 1);
    TDicomSearch search(nullptr, folder.dir.path().string(), "", false);
    search.SearchButtonClick();
    DCM_Directory* model = search.GetModel();
    if (!model || model->Patients.size() != 4) {
        state.SkipWithError("search failed");
        return;
    }
    kestrano::testing::TempDir out, peerOut;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        dialogs.Clear();
        const QString target = QString::fromStdString(out.path().string());
        QTimer::singleShot(0, [target] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->setDirectory(target);
            dialog->selectFile(target);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        double t0 = Now();
        search.btnExportDICOMDIRClick();
        double t1 = Now();
        if (!dialogs.HasMessage("DICOMDIR file is create successfully in " +
                                (out.path() / "DICOMIMG").string()))
            state.SkipWithError("export failed");

        // The same tree with plain copies, then the same index.
        const fs::path root = peerOut.path() / "DICOMIMG";
        fs::remove_all(root);
        const double t2 = Now();
        int pa = 0, st = 0, se = 0;
        for (const auto& patient : model->Patients) {
            const fs::path pf = root / Numbered("PA", ++pa);
            for (const auto& study : patient->Studies) {
                const fs::path sf = pf / Numbered("ST", ++st);
                for (const auto& series : study->SeriesList) {
                    const fs::path ef = sf / Numbered("SE", ++se);
                    fs::create_directories(ef);
                    int im = 0;
                    for (const auto& file : series->Files)
                        fs::copy_file(file->FileName, ef / Numbered("IM", ++im),
                                      fs::copy_options::overwrite_existing);
                }
            }
        }
        DCM_COMMAND command;
        if (!command.DCMTKCreateDICOMDIR(root.string())) state.SkipWithError("peer index failed");
        const double t3 = Now();
        ours += t1 - t0;
        peer += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["export_ms"] = 1e3 * ours / n;
    state.counters["copy_and_index_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_DicomdirExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenerExecute(benchmark::State& state) {
    static Folder folder(1, 1, 300);
    StdRecordingDialogHandler dialogs;
    // The history of the bench's own runs only.
    kestrano::testing::TempDir user;
    setenv("XDG_CONFIG_HOME", user.path().string().c_str(), 1);
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder.dir.path()))
        paths.push_back(entry.path().string());
    // One run of each side, adding its wall time to ours and peer.
    const auto run = [&](double& ours, double& peer) {
        // Each run starts without a search history, so that the browser scans every header.
        fs::remove_all(user.path() / "kestrano");
        const QString where = QString::fromStdString(folder.dir.path().string());
        QTimer::singleShot(0, [where] {
            auto* browser = qobject_cast<TDicomSearch*>(QApplication::activeModalWidget());
            if (!browser) return;
            browser->findChild<QLineEdit*>("FolderEdit")->setText(where);
            browser->SearchButtonClick();
            auto* tree = browser->findChild<QTreeWidget*>("DicomTreeView");
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                if ((*it)->data(0, TDicomSearch::kIconRole).toInt() == 1) {
                    tree->setCurrentItem(*it);
                    break;
                }
            browser->LoadSeriesButtonClick();
        });
        TOpenDicomFiles opener;
        opener.ReturnType = TOpenDicomFiles::DcmStructList;
        double t0 = Now();
        const bool ok = opener.Execute(where.toStdString(), "");
        std::unique_ptr<TDicomImageList> images = opener.GetDicomStructList();
        double t1 = Now();
        if (!ok || !images || images->size() != 300) {
            state.SkipWithError("Execute failed");
            return;
        }
        images.reset();
        double t2 = Now();
        {
            std::vector<std::unique_ptr<DCM_STRUCT>> loop;
            for (const std::string& path : paths)
                loop.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, true));
            benchmark::DoNotOptimize(loop.data());
            double t3 = Now();
            peer += t3 - t2;
        }
        ours += t1 - t0;
    };
    // A first run outside the timing: it loads what a process loads once (Qt's plugins and fonts,
    // the reference database, the data dictionaries), which only the side running first would pay.
    double warmOurs = 0, warmPeer = 0;
    run(warmOurs, warmPeer);
    double ours = 0, peer = 0;
    for (auto _ : state) run(ours, peer);
    const double n = static_cast<double>(state.iterations());
    state.counters["execute_ms"] = 1e3 * ours / n;
    state.counters["loop_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_OpenerExecute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A DICOMIMG folder of each shape, made once for the process.
std::string DicomimgOfShape(int shape) {
    static kestrano::testing::TempDir dir;
    const fs::path root = dir.path() / std::to_string(shape) / "DICOMIMG";
    if (fs::exists(root)) return root.string();
    if (shape == 0) {
        for (int d = 0; d < 10000; ++d) {
            char name[32];
            std::snprintf(name, sizeof name, "P%02d/S%05d", d / 1000, d);
            fs::create_directories(root / name);
            for (int f = 0; f < 10; ++f) std::ofstream(root / name / ("IM0" + std::to_string(f)));
        }
    } else {
        for (int d = 0; d < 100000; ++d) fs::create_directories(root / ("E" + std::to_string(d)));
    }
    return root.string();
}

void BM_DicomimgLook(benchmark::State& state) {
    const std::string root = DicomimgOfShape(static_cast<int>(state.range(0)));
    double ours = 0, peer = 0;
    size_t entries = 0, walked = 0;
    for (auto _ : state) {
        const double t0 = Now();
        const TMediumListing held = Pnl_ListMediumFolder(root);
        const TMediumVerdict verdict = Pnl_MediumBeforeReplacing(root, held);
        const double t1 = Now();
        if (verdict.what != TMediumVerdict::kAsk) state.SkipWithError("no question");
        entries = held.entries.size();
        walked = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            benchmark::DoNotOptimize(it->symlink_status(ec).type());
            ++walked;
        }
        const double t2 = Now();
        ours += t1 - t0;
        peer += t2 - t1;
    }
    if (walked != entries) state.SkipWithError("the walk and the look count differently");
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["look_ms"] = 1e3 * ours / n;
    state.counters["walk_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_DicomimgLook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
