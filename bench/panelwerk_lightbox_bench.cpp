// The light box and the volume slice viewer beside the calls they are made of, in thread CPU time
// (bench_compare.h), interleaved:
// - a page turn of a 5 x 5 light box of 512 x 512 CTs (displayNegato to the other page, then one
//   paint of each thumbnail) beside 25 Build_Display calls and one paint of each thumbnail;
// - AddListImage of 1,000 images (position sort) beside one sort of the same list;
// - a slice-bar move of the slice viewer on a 512 x 512 x 8 volume beside one ReBuild_Display and
//   one paint of the same slice.
// Every paint is the viewer's own paint routine in its context, ended by glFinish.
// Needs a display: run under xvfb-run.
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <GL/gl.h>
#include <Panelwerk/negato.h>
#include <Panelwerk/tviewer_vol_struct.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_compare.h"
#include "bench_ct_slice.h"
#include "bench_qt.h"
#include "bench_viewer.h"

namespace {

using kestrano::bench::CompareCpu;
using kestrano::bench::ThreadCpuClock;

// One paint of the viewer by its own paint routine, finished on the GPU.
void Paint(TViewer2D* viewer) {
    viewer->makeCurrent();
    viewer->Refresh(viewer);
    glFinish();
}

std::vector<DCM_STRUCT*> LoadCts(int n) {
    std::vector<DCM_STRUCT*> images;
    for (int i = 0; i < n; ++i) {
        auto* image = new DCM_STRUCT(BenchCtSlice::Get().path.c_str(), false, false);
        image->Build_Display();
        images.push_back(image);
    }
    return images;
}

void BM_LightBoxPageTurn(benchmark::State& state) {
    QWidget host;
    host.resize(1100, 700);
    auto* negato = new TNegato(&host);
    negato->SetRowCount(5);
    negato->SetColCount(5);
    auto* viewer = new TViewer2D(&host);
    viewer->setGeometry(560, 30, 512, 512);
    negato->SetViewer(viewer);
    host.show();
    if (!kestrano::bench::WaitForContexts(negato->GetThumbnails(), 10000)) {
        state.SkipWithError("no OpenGL context (run under a display)");
        return;
    }
    for (DCM_STRUCT* image : LoadCts(50))
        if (!negato->AddImage(image)) delete image;  // refused: still ours
    const std::vector<TViewer2D*>& thumbnails = negato->GetThumbnails();
    short page = 1;
    CompareCpu(
        state,
        [&] {
            page = page == 1 ? 2 : 1;
            negato->displayNegato(page);
            for (TViewer2D* thumbnail : thumbnails) Paint(thumbnail);
        },
        [&] {
            for (TViewer2D* thumbnail : thumbnails) {
                thumbnail->CurrentImage->Build_Display();
                Paint(thumbnail);
            }
        });
}

void BM_AddListImage(benchmark::State& state) {
    QWidget host;
    auto* negato = new TNegato(&host);
    auto* viewer = new TViewer2D(&host);
    viewer->setGeometry(400, 30, 300, 300);
    negato->SetViewer(viewer);
    negato->SetPTri(TNegato::TRI_POSITION);
    std::mt19937 random(52);
    std::uniform_real_distribution<double> u(-200.0, 200.0);
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    std::vector<DCM_STRUCT*> list;
    for (int i = 0; i < 1000; ++i) {
        auto image = std::make_unique<DCM_STRUCT>(64u, 64u, nullptr);
        std::memcpy(image->GetHeaderAddress()->modality, "CT", 3);
        const double p[3] = {u(random), u(random), u(random)};
        image->SetImagePosition(p);
        image->Build_Display();
        list.push_back(image.get());
        owned.push_back(std::move(image));
    }
    // Emptying the light box between runs (the same list is added again) is not timed.
    kestrano::bench::Times t;
    for (auto _ : state) {
        negato->InitNegato();
        const double t0 = ThreadCpuClock::now();
        if (!negato->AddListImage(list)) {
            state.SkipWithError("the light box refused the list");
            break;
        }
        const double t1 = ThreadCpuClock::now();
        std::vector<DCM_STRUCT*> copy = list;
        Dcm_SortImages(copy, Dcm_SortImagePosition);
        benchmark::DoNotOptimize(copy.data());
        t.ours += t1 - t0;
        t.peer += ThreadCpuClock::now() - t1;
        ++t.runs;
    }
    kestrano::bench::ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "peer_s");
    negato->InitNegato();
}

void BM_SliceBarMove(benchmark::State& state) {
    constexpr unsigned int kSide = 512, kDepth = 8;
    VOL_STRUCT volume(kSide, kSide, kDepth);
    VOL_HEADER* h = volume.GetHeaderAddress();
    h->plan = 1;
    h->voxelSize.Set3DCoord(0.7, 0.7, 2.0);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    Vol_SetHeaderText(h->modalityText, "CT");
    volume.SetModality(1);
    for (unsigned int k = 0; k < kDepth; ++k)
        for (unsigned int j = 0; j < kSide; ++j)
            for (unsigned int i = 0; i < kSide; ++i)
                volume.data->SetValue(i, j, k, int((i * 7 + j * 13 + k * 100) % 2000) - 1000);
    volume.data->SetMinMax();

    QWidget host;
    host.resize(800, 800);
    auto* component = new TViewer_vol_struct(&host);
    host.show();
    TViewer2D* viewer = component->GetViewer();
    component->resize(kSide + 21, kSide + 114);
    if (!kestrano::bench::WaitForContexts({viewer}, 10000) || !component->SetVol(&volume, nullptr)) {
        state.SkipWithError("no OpenGL context (run under a display) or no slices");
        return;
    }
    host.activateWindow();
    QElapsedTimer timer;
    timer.start();
    while (!host.isActiveWindow() && timer.elapsed() < 5000) QApplication::processEvents();
    auto* bar = component->findChild<QScrollBar*>("SliceBar");
    bar->setFocus();
    QApplication::processEvents();
    if (!bar->hasFocus()) {
        state.SkipWithError("the slice bar cannot take the focus");
        return;
    }
    int k = 0;
    CompareCpu(
        state,
        [&] {
            k = (k + 1) % static_cast<int>(kDepth);
            bar->setValue(k);
            Paint(viewer);
        },
        [&] {
            component->GetSlice(static_cast<size_t>(k))
                ->ReBuild_Display(0, component->getMinImage(), component->getMaxImage());
            Paint(viewer);
        });
}

BENCHMARK(BM_LightBoxPageTurn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AddListImage)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SliceBarMove)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
