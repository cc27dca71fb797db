// The workstation's heavy commands beside plain peers on the same data:
// - "Open Raw" of a 512 x 512 x 300 "short" file to the first slice shown (the volume read, its
//   header, 300 slice images with their displays) beside fread of the file and a plain loop
//   building the 300 RGBA display buffers by a linear window;
// - "Resize" at 50 % and "Save" of 300 CT images of 512 x 512 (block means, 300 DICOM files)
//   beside cv::resize (INTER_AREA) and DCMTK writing the same data sets;
// - one navigation step of a fusion of 20 + 20 images of 512 x 512 (the pair set on the viewer and
//   painted) beside the same paint of one image.
// Needs a display: run under xvfb-run.
#include <Kestrano/kesimageresizing.h>
#include <Kestrano/kesraw.h>
#include <Kestrano/kestransparency.h>

#include <Dicom/dcm_struct.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <Tinkerkit/numedit.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QApplication>
#include <QRadioButton>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_ct_slice.h"
#include "bench_viewer.h"
#include "bench_qt.h"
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
                    slice[size_t(y) * kRawSize + x] = static_cast<int16_t>(dx * dx + dy * dy < 80 * 80 ? 1200 : (x + y + k) % 90);
                }
            out.write(reinterpret_cast<const char*>(slice.data()), static_cast<std::streamsize>(slice.size() * 2));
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
            if (!Kes_ImportRaw(QString::fromStdString(path), dialog, &viewer, raw)) state.SkipWithError("import failed");
            viewer.RenderOnce();
        },
        [&] {
            displays.clear();
            voxels.assign(size_t{kRawSize} * kRawSize * kRawSlices, 0);
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f || std::fread(voxels.data(), 2, voxels.size(), f) != voxels.size()) state.SkipWithError("fread failed");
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
            if (!file.saveFile((out / name).c_str(), EXS_LittleEndianExplicit).good()) state.SkipWithError("DCMTK failed");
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
            for (int i = 0; i < 512 * 512; ++i) p[i] = (i % 512 - 256) * (i % 512 - 256) + (i / 512 - 256) * (i / 512 - 256) < 100 * 100 ? 1000 + k : 0;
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

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv, [] { std::filesystem::remove(kb::TempPath("short.raw")); });
}
