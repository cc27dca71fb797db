// The workstation's main window beside DCMTK on the same files, timed in thread CPU time, ours and
// DCMTK interleaved:
// - BM_TagValuesAll: the values of every row of the tag grid's "All" listing read from CT_small.dcm
//   (one read of the file serves every row) beside one DCMTK loadFile of it; target: within 2x.
// - BM_TagValuesPerRow: the same values with one toolkit read per row (GetOneValue for each row, as
//   the grid once read them), for the before figure.
// - BM_TagGridAll: the whole "All" listing (query, grid fill, values) beside the same loadFile, for
//   information.
// - BM_OpenDirectory: "Open Directory" of 300 CT slices of 512 x 512 (every file loaded as an image
//   and kept, the first shown, its information and tag grid filled) beside DCMTK's loadFile and
//   getUint16Array of every file, the loaded files kept until the next run as the window keeps its
//   images; target: within 1.3x.
// Run under a display: xvfb-run -a bin/kestrano_bench
#include <Dicom/dcm_command.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QApplication>
#include <QComboBox>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench_compare.h"
#include "bench_qt.h"
#include "fixtures.h"

namespace {

using Clock = kestrano::bench::ThreadCpuClock;

const std::string& CtSmall() {
    static const std::string path = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    return path;
}

// A main window with its own per-user folder, CT_small.dcm open and the "All" group chosen.
struct Window {
    kestrano::testing::TempDir home;
    StdRecordingDialogHandler dialogs;
    std::unique_ptr<TfrmViewer> w;
    Window() {
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        w = std::make_unique<TfrmViewer>();
    }
};

bool DcmtkLoad(const std::string& path) {
    DcmFileFormat file;
    return file.loadFile(path.c_str()).good();
}

// The tags of the "All" listing, from the grid's rows.
std::vector<quordcmtk::Tag> ListedTags(TfrmViewer& w) {
    std::vector<quordcmtk::Tag> tags;
    for (int r = 0; r < w.SGList->rowCount(); ++r)
        tags.push_back({w.SGList->item(r, 0)->text().toInt(nullptr, 16),
                        w.SGList->item(r, 1)->text().toInt(nullptr, 16)});
    return tags;
}

// Released before the application object goes.
std::unique_ptr<Window> listing;

Window& AllListing() {
    if (!listing) {
        listing = std::make_unique<Window>();
        listing->w->OpenFiles({QString::fromStdString(CtSmall())});
        listing->w->cbGroup->setCurrentIndex(0);
        listing->w->SearchTagGrid();
    }
    return *listing;
}

void BM_TagValuesAll(benchmark::State& state) {
    Window& window = AllListing();
    const std::vector<quordcmtk::Tag> tags = ListedTags(*window.w);
    std::vector<std::string> values;
    kestrano::bench::CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();  // the file is read once per listing, not kept
            benchmark::DoNotOptimize(quordcmtk::ReadValues(CtSmall(), tags, values));
        },
        [&] { benchmark::DoNotOptimize(DcmtkLoad(CtSmall())); });
    state.counters["rows"] = static_cast<double>(tags.size());
}

void BM_TagValuesPerRow(benchmark::State& state) {
    Window& window = AllListing();
    std::vector<std::string> tags;
    for (int r = 0; r < window.w->SGList->rowCount(); ++r)
        tags.push_back((window.w->SGList->item(r, 0)->text() + "," + window.w->SGList->item(r, 1)->text())
                           .toStdString());
    kestrano::bench::CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            for (const std::string& tag : tags)
                benchmark::DoNotOptimize(DCM_COMMAND::GetOneValue(tag, CtSmall().c_str()));
        },
        [&] { benchmark::DoNotOptimize(DcmtkLoad(CtSmall())); });
    state.counters["rows"] = static_cast<double>(tags.size());
}

void BM_TagGridAll(benchmark::State& state) {
    Window& window = AllListing();
    kestrano::bench::CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            window.w->SearchTagGrid();
        },
        [&] { benchmark::DoNotOptimize(DcmtkLoad(CtSmall())); });
    state.counters["rows"] = static_cast<double>(window.w->SGList->rowCount());
}

struct Slices {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    Slices() {
        kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
        slice.rows = slice.columns = 512;
        for (int i = 0; i < 300; ++i) {
            slice.values.push_back({"0020,0013", std::to_string(i + 1)});
            slice.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(2.5 * i)});
            char name[32];
            std::snprintf(name, sizeof name, "slice%03d.dcm", i);
            files.push_back(dir.File(name));
            kestrano::testing::WriteDicom(files.back(), slice);
            slice.values.resize(slice.values.size() - 2);
        }
        // The wrapper does not keep a file changed in the last two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

void BM_OpenDirectory(benchmark::State& state) {
    static Slices slices;
    Window window;
    const QString folder = QString::fromStdString(slices.dir.path().string());
    std::vector<std::unique_ptr<DcmFileFormat>> kept;
    kestrano::bench::CompareCpu(
        state,
        [&] {
            window.w->OpenDirectory(folder);
            if (!window.w->ShownImages || window.w->ShownImages->size() != slices.files.size())
                state.SkipWithError("not every slice was opened");
        },
        [&] {
            // The loaded files are kept until the next run, as the window keeps its images.
            kept.clear();
            for (const std::string& path : slices.files) {
                auto file = std::make_unique<DcmFileFormat>();
                const Uint16* pixels = nullptr;
                unsigned long count = 0;
                if (file->loadFile(path.c_str()).bad() ||
                    file->getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad() ||
                    count != 512 * 512) {
                    state.SkipWithError("DCMTK did not read the pixels");
                    return;
                }
                benchmark::DoNotOptimize(pixels);
                kept.push_back(std::move(file));
            }
        });
    kept.clear();
    window.w->CloseFileExecute();
}

BENCHMARK(BM_TagValuesAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagValuesPerRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagGridAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenDirectory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv, [] { listing.reset(); });
}
