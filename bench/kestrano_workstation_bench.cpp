// The workstation's heavy commands beside plain peers on the same data:
// - "Open Raw" of a 512 x 512 x 300 "short" file to the first slice shown (the volume read, its
//   header, 300 slice images with their displays) beside fread of the file and a plain loop
//   building the 300 RGBA display buffers by a linear window;
// - "Resize" at 50 % and "Save" of 300 CT images of 512 x 512 (block means, 300 DICOM files)
//   beside cv::resize (INTER_AREA) and DCMTK writing the same data sets;
// - one navigation step of a fusion of 20 + 20 images of 512 x 512 (the pair set on the viewer and
//   painted) beside the same paint of one image;
// - the waits of small data on the shown main window, in wall time as the user waits: "Open File"
//   of CT_small.dcm (image, information panel and tag grid) beside DCMTK's load of the file and
//   one display build (DicomImage, min-max window, 8-bit output made RGBA), target 1.5x; the tag
//   grid's group "All" and a description search for CT_small.dcm beside one DCMTK load and dump of
//   the file, target 2x; "Open Directory" of 40 CT slices of 512 x 512 beside DCMTK's load of every
//   file with its pixels and one display build, target 1.3x.
// Needs a display: run under xvfb-run.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesimageresizing.h>
#include <Kestrano/kesraw.h>
#include <Kestrano/kestransparency.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/viewer2d.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <Tinkerkit/numedit.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "bench_ct_slice.h"
#include "bench_qt.h"
#include "bench_viewer.h"
#include "fixtures.h"
#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace kb = kestrano::bench;
using kb::BenchViewer;

constexpr int kRawSize = 512, kRawSlices = 300;

// The raw file, written once: soft tissue values with a moving disc.
const std::string& RawFile() {
    static const std::string path = [] {
        const std::string p = kb::TempPath("short.raw").string();
        std::ofstream out(p, std::ios::binary);
        std::vector<int16_t> slice(size_t{kRawSize} * kRawSize);
        for (int k = 0; k < kRawSlices; ++k) {
            for (int y = 0; y < kRawSize; ++y)
                for (int x = 0; x < kRawSize; ++x) {
                    const int dx = x - 256, dy = y - 256 + k / 4;
                    slice[size_t(y) * kRawSize + x] =
                        static_cast<int16_t>(dx * dx + dy * dy < 80 * 80 ? 1200 : (x + y + k) % 90);
                }
            out.write(reinterpret_cast<const char*>(slice.data()),
                      static_cast<std::streamsize>(slice.size() * 2));
        }
        return p;
    }();
    return path;
}

void BM_OpenRaw(benchmark::State& state) {
    StdRecordingDialogHandler quiet;
    const std::string& path = RawFile();
    TfrmOpenRaw dialog;
    dialog.SetLanguage("En");
    dialog.ShowDialog(false);
    dialog.edXDimension->setText(QString::number(kRawSize));
    dialog.edYDimension->setText(QString::number(kRawSize));
    dialog.edZDimension->setText(QString::number(kRawSlices));
    dialog.btnShort->setChecked(true);
    dialog.btnOKClick();
    if (!dialog.IsConfirmed()) {
        state.SkipWithError("the dialog refused its values");
        return;
    }
    BenchViewer viewer;
    if (!kestrano::bench::ShowForBench(viewer, kRawSize, kRawSize, state)) return;
    TRawImport raw;
    std::vector<int16_t> voxels;
    std::vector<std::vector<uint8_t>> displays;
    kb::ComparePerRun(
        state,
        [&] {
            if (!Kes_ImportRaw(QString::fromStdString(path), dialog, &viewer, raw))
                state.SkipWithError("import failed");
            viewer.RenderOnce();
        },
        [&] {
            displays.clear();
            voxels.assign(size_t{kRawSize} * kRawSize * kRawSlices, 0);
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f || std::fread(voxels.data(), 2, voxels.size(), f) != voxels.size())
                state.SkipWithError("fread failed");
            if (f) std::fclose(f);
            const size_t n = size_t{kRawSize} * kRawSize;
            for (int k = 0; k < kRawSlices; ++k) {
                const int16_t* v = voxels.data() + n * k;
                int lo = v[0], hi = v[0];
                for (size_t i = 0; i < n; ++i) lo = std::min<int>(lo, v[i]), hi = std::max<int>(hi, v[i]);
                const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
                std::vector<uint8_t> rgba(4 * n);
                for (size_t i = 0; i < n; ++i) {
                    const auto g = static_cast<uint8_t>((v[i] - lo) * scale);
                    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = g;
                    rgba[4 * i + 3] = 255;
                }
                displays.push_back(std::move(rgba));
            }
        },
        1e3, "open_raw_ms", "fread_displays_ms");
}
BENCHMARK(BM_OpenRaw)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

constexpr int kCtImages = 300;

void BM_ResizeAndSave(benchmark::State& state) {
#ifndef KESTRANO_HAVE_OPENCV
    state.SkipWithError("OpenCV not found");
    return;
#else
    StdRecordingDialogHandler quiet;
    DCM_STRUCT source(BenchCtSlice::Get().path.c_str(), false, false);
    if (!source.IsOk()) {
        state.SkipWithError("the CT file did not load");
        return;
    }
    TImageList images;
    std::vector<DCM_STRUCT*> borrowed;
    for (int i = 0; i < kCtImages; ++i) {
        images.push_back(std::make_unique<DCM_STRUCT>(source, false));
        borrowed.push_back(images.back().get());
    }
    const kestrano::testing::TempDir ours, peer;
    // The peer's data sets: the source file's, with the reduced size, spacing and pixels.
    DcmFileFormat sourceFile;
    sourceFile.loadFile(BenchCtSlice::Get().path.c_str());
    const int n = static_cast<int>(BenchCtSlice::kSize);
    std::vector<cv::Mat> mats;
    for (DCM_STRUCT* image : borrowed) {
        cv::Mat m(n, n, CV_16S);
        const int32_t* v = image->Data->GetIDataAddress();
        for (int i = 0; i < n * n; ++i) m.at<int16_t>(i / n, i % n) = static_cast<int16_t>(v[i]);
        mats.push_back(m);
    }
    double oursSeconds = 0, peerSeconds = 0, resizeSeconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = kb::Clock::now();
        std::unique_ptr<TImageList> copies = Kes_ResizeImages(borrowed, 2);
        const auto tResized = kb::Clock::now();
        const QString folder = Kes_SaveResizedImages(*copies, QString::fromStdString(ours.path().string()));
        const auto t1 = kb::Clock::now();
        if (folder.isEmpty() || copies->size() != borrowed.size()) state.SkipWithError("ours failed");
        const std::filesystem::path out = peer.path() / "Resample_256_256";
        std::filesystem::create_directories(out);
        for (size_t i = 0; i < mats.size(); ++i) {
            cv::Mat half;
            cv::resize(mats[i], half, cv::Size(n / 2, n / 2), 0, 0, cv::INTER_AREA);
            DcmFileFormat file(sourceFile);
            DcmDataset* d = file.getDataset();
            d->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(n / 2));
            d->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(n / 2));
            d->putAndInsertString(DCM_PixelSpacing, "1\\1");
            d->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(half.ptr<int16_t>()),
                                       static_cast<unsigned long>(half.total()));
            char name[32];
            std::snprintf(name, sizeof(name), "%05zu.dcm", i + 1);
            if (!file.saveFile((out / name).c_str(), EXS_LittleEndianExplicit).good())
                state.SkipWithError("DCMTK failed");
        }
        const auto t2 = kb::Clock::now();
        oursSeconds += kb::Seconds(t0, t1);
        resizeSeconds += kb::Seconds(t0, tResized);
        peerSeconds += kb::Seconds(t1, t2);
        ++runs;
    }
    kb::ReportPair(state, oursSeconds, peerSeconds, static_cast<double>(runs), 1e3, "resize_save_ms",
                   "opencv_dcmtk_ms");
    state.counters["of_which_resize_ms"] = 1e3 * resizeSeconds / static_cast<double>(runs);
#endif
}
BENCHMARK(BM_ResizeAndSave)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

std::unique_ptr<TImageList> Series(int count, bool disc) {
    DCM_STRUCT source(BenchCtSlice::Get().path.c_str(), false, false);
    auto list = std::make_unique<TImageList>();
    for (int k = 0; k < count; ++k) {
        auto image = std::make_unique<DCM_STRUCT>(source, false);
        if (disc) {
            int32_t* p = image->Data->GetIDataAddress();
            for (int i = 0; i < 512 * 512; ++i)
                p[i] = (i % 512 - 256) * (i % 512 - 256) + (i / 512 - 256) * (i / 512 - 256) < 100 * 100
                           ? 1000 + k
                           : 0;
        }
        list->push_back(std::move(image));
    }
    return list;
}

void BM_FusionStep(benchmark::State& state) {
    StdRecordingDialogHandler quiet;
    BenchViewer viewer;
    if (!kestrano::bench::ShowForBench(viewer, 512, 512, state)) return;
    TFusion fusion;
    std::vector<std::unique_ptr<TImageList>> answers;
    answers.push_back(Series(20, false));
    answers.push_back(Series(20, true));
    TFusionContext c;
    c.viewer = &viewer;
    c.runBrowser = [&] {
        auto a = std::move(answers.front());
        answers.erase(answers.begin());
        return a;
    };
    c.onLutShown = [](TPopupLutInfo& popup, TLut&) { popup.close(); };
    if (!FusionSeriesExecute(c, fusion)) {
        state.SkipWithError("fusion refused");
        return;
    }
    int step = 0;
    DCM_STRUCT* single = fusion.FirstSeries->front().get();
    kb::ComparePerRun(
        state,
        [&] {
            fusion.ShowPair(++step % 20, &viewer, 0.5);
            viewer.RenderOnce();
        },
        [&] {
            viewer.SetImage(single);
            viewer.RenderOnce();
        },
        1e3, "fusion_step_ms", "single_image_ms");
    fusion.Clear(&viewer);
}
BENCHMARK(BM_FusionStep)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// --- waits on small data, on the shown main window ---

const std::string& CtSmall() {
    static const std::string path = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    return path;
}

// The main window as the program shows it, with its own per-user folder and the program's dialogs
// (a progress window is a real window, mapped and painted); released before the application
// object goes.
struct ShownWindow {
    kestrano::testing::TempDir home;
    StdScopedDialogHandler dialogs{&Std_InstallQtDialogs()};
    std::unique_ptr<TfrmViewer> w;
    ShownWindow() {
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        w = std::make_unique<TfrmViewer>();
        w->FormCreate();
        w->resize(1500, 1000);
        w->show();
        kb::WaitForContexts({w->Viewer2D1});
    }
    // Lets the window repaint as the user sees it, the viewer's picture included.
    void Paint() { QApplication::processEvents(); }
};

std::unique_ptr<ShownWindow> shownWindow;

ShownWindow& Shown() {
    if (!shownWindow) shownWindow = std::make_unique<ShownWindow>();
    return *shownWindow;
}

// DCMTK's side of an opening: the file loaded, one display built (min-max window, 8 bits, RGBA).
bool DcmtkLoadAndDisplay(const std::string& path, std::vector<uint8_t>& rgba) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return false;
    DicomImage image(&file, file.getDataset()->getOriginalXfer());
    if (image.getStatus() != EIS_Normal) return false;
    image.setMinMaxWindow();
    const auto* grey = static_cast<const uint8_t*>(image.getOutputData(8));
    if (grey == nullptr) return false;
    const size_t n = size_t{image.getWidth()} * image.getHeight();
    rgba.resize(4 * n);
    for (size_t i = 0; i < n; ++i) {
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey[i];
        rgba[4 * i + 3] = 255;
    }
    return true;
}

// DCMTK's side of the tag grid: the file loaded and every element written out as text.
bool DcmtkLoadAndDump(const std::string& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return false;
    std::ostringstream dump;
    file.print(dump);
    benchmark::DoNotOptimize(dump.str().size());
    return true;
}

void BM_OpenSmallFile(benchmark::State& state) {
    ShownWindow& window = Shown();
    std::vector<uint8_t> rgba;
    double paintSeconds = 0;
    const kb::Times t = kb::Interleave(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();  // every opening reads the file afresh
            window.w->OpenFiles({QString::fromStdString(CtSmall())});
            const auto t0 = kb::Clock::now();
            window.Paint();
            paintSeconds += kb::Seconds(t0, kb::Clock::now());
            if (!window.w->ShownImages || window.w->ShownImages->size() != 1)
                state.SkipWithError("not opened");
        },
        [&] {
            if (!DcmtkLoadAndDisplay(CtSmall(), rgba)) state.SkipWithError("DCMTK did not read the file");
        });
    kb::ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1e3, "open_and_paint_ms",
                   "dcmtk_load_display_ms");
    state.counters["of_which_paint_ms"] = 1e3 * paintSeconds / static_cast<double>(t.runs);
    // The image's own load and display build, the part that the loading libraries do.
    constexpr int kLoads = 50;
    const auto t0 = kb::Clock::now();
    for (int i = 0; i < kLoads; ++i) {
        quordcmtk::ReleaseCachedFile();
        DCM_STRUCT image(CtSmall().c_str(), false, true);
        if (!image.IsOk() || !image.Build_Display()) state.SkipWithError("the image did not load");
    }
    state.counters["image_load_display_ms"] = 1e3 * kb::Seconds(t0, kb::Clock::now()) / kLoads;
}
BENCHMARK(BM_OpenSmallFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The grid of CT_small.dcm listed again: `search` empty gives the group "All", else a description
// search for that word in it.
void TagGrid(benchmark::State& state, const char* search) {
    ShownWindow& window = Shown();
    window.w->OpenFiles({QString::fromStdString(CtSmall())});
    window.w->cbGroup->setCurrentIndex(0);
    window.w->edSearchTag->setText(search);
    double searchSeconds = 0;
    const kb::Times t = kb::Interleave(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            const auto t0 = kb::Clock::now();
            window.w->btnSearchClick();
            const auto t1 = kb::Clock::now();
            QApplication::processEvents();  // the grid repainted; the viewer did not change
            searchSeconds += kb::Seconds(t0, t1);
        },
        [&] {
            if (!DcmtkLoadAndDump(CtSmall())) state.SkipWithError("DCMTK did not read the file");
        });
    kb::ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1e3, "grid_ms", "dcmtk_load_dump_ms");
    state.counters["of_which_fill_ms"] = 1e3 * searchSeconds / static_cast<double>(t.runs);
    state.counters["rows"] = static_cast<double>(window.w->SGList->rowCount());
    window.w->edSearchTag->clear();
}

void BM_TagGridAll(benchmark::State& state) {
    TagGrid(state, "");
}
BENCHMARK(BM_TagGridAll)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_TagGridDescriptionSearch(benchmark::State& state) {
    TagGrid(state, "date");
}
BENCHMARK(BM_TagGridDescriptionSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 40 CT slices of 512 x 512 in a folder of their own.
struct FortySlices {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    FortySlices() {
        kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
        slice.rows = slice.columns = 512;
        for (int i = 0; i < 40; ++i) {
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

void BM_OpenFolderOf40(benchmark::State& state) {
    static FortySlices slices;
    ShownWindow& window = Shown();
    const QString folder = QString::fromStdString(slices.dir.path().string());
    std::vector<std::unique_ptr<DcmFileFormat>> kept;
    std::vector<uint8_t> rgba;
    const kb::Times t = kb::Interleave(
        state,
        [&] {
            window.w->OpenDirectory(folder);
            window.Paint();
            if (!window.w->ShownImages || window.w->ShownImages->size() != slices.files.size())
                state.SkipWithError("not every slice was opened");
        },
        [&] {
            // Every file with its pixels, kept as the window keeps its images; the first displayed.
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
                kept.push_back(std::move(file));
            }
            if (!DcmtkLoadAndDisplay(slices.files.front(), rgba))
                state.SkipWithError("DCMTK did not display");
        });
    kb::ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1e3, "open_folder_ms", "dcmtk_ms");
    // The same opening with the progress window recorded instead of shown: what its 40 repaints cost.
    {
        StdRecordingDialogHandler recorded;
        const auto t0 = kb::Clock::now();
        window.w->OpenDirectory(folder);
        window.Paint();
        state.counters["without_progress_window_ms"] = 1e3 * kb::Seconds(t0, kb::Clock::now());
    }
    window.w->CloseFileExecute();
}
BENCHMARK(BM_OpenFolderOf40)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv, [] {
        shownWindow.reset();
        std::filesystem::remove(kb::TempPath("short.raw"));
    });
}
