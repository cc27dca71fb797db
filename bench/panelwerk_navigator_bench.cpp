// The three-plane navigator.
// - Drag step: the navigation point moves in the axial plane and TNavigator3D::RefreshImages runs
//   over lists of 300 axial, 512 sagittal and 512 coronal images of 512 x 512 (cut from a CT volume),
//   then the three views paint; beside three DCM_STRUCT::Build_Display calls and three paints of the
//   same images in three plain viewers of the same size. Each side ends with glFinish. Reports both
//   times per step and the ratio.
// - Series loading: TNavigator3D::SetImagesList on 300 CT files of 512 x 512 written with DCMTK,
//   beside what it is made of, called directly: every file loaded, the volume built from the loaded
//   images, the sagittal and coronal lists resliced from it. Thread CPU time; reports both and the
//   ratio.
// Needs a display: run under xvfb-run.
#include <Dicom/dcm_struct.h>
#include <GL/gl.h>
#include <Panelwerk/navigator3d.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "bench_qt.h"
#include "bench_viewer.h"
#include "bench_volume.h"
#include "fixtures.h"

namespace {

using kestrano::bench::BenchViewer;
using List = TNavigator3D::TImageList;

constexpr int kViewSize = 252;

// The paint routine of a view the navigator made, outside Qt's paint cycle.
struct PaintAccess : TOpenGLPanel {
    static void Paint(TViewer2D* view) {
        view->makeCurrent();
        (view->*(&PaintAccess::paintGL))();
        glFinish();
    }
};

// Lets the event loop run until the three views have their contexts (at most five seconds).
bool WaitForViews(TNavigator3D& nav) {
    return kestrano::bench::WaitForContexts(
        {nav.GetViewerAxial(), nav.GetViewerSagittal(), nav.GetViewerCoronal()});
}

void BM_NavigatorDragStep(benchmark::State& state) {
    // A CT volume of 512 x 512 x 300 voxels of 1 mm: 300 axial, 512 sagittal and 512 coronal images.
    VOL_STRUCT* volume = new VOL_STRUCT(kestrano::bench::kX, kestrano::bench::kY, kestrano::bench::kZ);
    kestrano::bench::SetAxialGrid(*volume->header, 1.0, 1.0, 1.0);
    volume->header->plan = 1;
    Vol_SetHeaderText(volume->header->modalityText, "CT");
    volume->modality = 1;
    std::mt19937 random(51);
    kestrano::bench::FillCtBody(volume->data->GetIDataAddress(), kestrano::bench::kX, kestrano::bench::kY,
                                kestrano::bench::kZ, random, 50);
    volume->data->SetMinMax();

    TNavigator3D nav;
    nav.SetViewerSize(kViewSize);
    nav.show();
    if (!WaitForViews(nav)) {
        state.SkipWithError("no OpenGL context (run under a display)");
        return;
    }
    List* axial = nullptr;
    List* sagittal = nullptr;
    List* coronal = nullptr;
    if (!nav.VolumeProcess(volume, axial, coronal, sagittal) ||
        !nav.SetImagesLists(axial, sagittal, coronal)) {
        state.SkipWithError("the lists were not built");
        return;
    }
    delete volume;
    state.counters["images"] = static_cast<double>(axial->size() + sagittal->size() + coronal->size());

    BenchViewer peers[3];
    for (BenchViewer& peer : peers) {
        if (!kestrano::bench::ShowForBench(peer, kViewSize, kViewSize, state)) return;
    }
    for (int v = 0; v < 3; ++v) peers[v].SetImage((*(v == 0 ? axial : v == 1 ? sagittal : coronal))[0]);

    const double z = 150.0;
    int step = 0;
    MTH_3D_DOUBLE point;
    auto ours = [&] {
        const double x = 100 + (step * 37) % 300, y = 100 + (step * 53) % 300;
        point = MTH_3D_DOUBLE(x, y, z);
        nav.Set3DCoord(point);
        nav.RefreshImages();
        PaintAccess::Paint(nav.GetViewerAxial());
        PaintAccess::Paint(nav.GetViewerSagittal());
        PaintAccess::Paint(nav.GetViewerCoronal());
    };
    // The same three images: their displays built and painted in plain viewers.
    auto peer = [&] {
        DCM_STRUCT* shown[3] = {nav.GetDCMAxial(), nav.GetDCMSagittal(), nav.GetDCMCoronal()};
        for (int v = 0; v < 3; ++v) {
            shown[v]->Build_Display();
            peers[v].ImageEntries[0].image = shown[v];
            peers[v].CurrentImage = shown[v];
            peers[v].RenderOnce();
        }
        ++step;
    };
    kestrano::bench::ComparePerRun(state, ours, peer, 1e3, "ours_ms", "peer_ms");
    for (BenchViewer& p : peers) p.ResetImage();
    nav.InitViewers(true);
    nav.InitDcmList(axial);
    nav.InitDcmList(sagittal);
    nav.InitDcmList(coronal);
}
BENCHMARK(BM_NavigatorDragStep)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 300 CT files of 512 x 512 slices 1 mm apart, written once.
struct CtSeries {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    CtSeries() {
        kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
        f.rows = f.columns = 512;
        f.pixels.resize(size_t{512} * 512);
        std::mt19937 random(300);
        std::uniform_int_distribution<int> noise(-20, 20);
        const size_t base = f.values.size();
        for (int k = 0; k < 300; ++k) {
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    const double r = std::hypot(x - 256.0, (y - 256.0) * 1.3);
                    f.pixels[size_t(y) * 512 + size_t(x)] =
                        (r < 200 ? (r < 40 ? 1900 : 1064) : 24) + noise(random);
                }
            f.values.resize(base);
            f.values.push_back({"0028,0030", "1\\1"});
            f.values.push_back({"0018,0050", "1"});
            f.values.push_back({"0020,0032", "-256\\-256\\" + std::to_string(k)});
            f.values.push_back({"0020,0013", std::to_string(k + 1)});
            files.push_back(dir.File("ct" + std::to_string(k) + ".dcm"));
            kestrano::testing::WriteDicom(files.back(), f);
        }
        // The wrapper does not keep a file changed in the last two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

void BM_NavigatorSetImagesList(benchmark::State& state) {
    static CtSeries series;
    TNavigator3D nav;
    nav.show();
    if (!WaitForViews(nav)) {
        state.SkipWithError("no OpenGL context (run under a display)");
        return;
    }
    bool ok = true;
    auto ours = [&] {
        ok = nav.SetImagesList(&series.files) && ok;
        nav.InitViewers(true);  // the lists it built are released
    };
    // The peer's parts, for the record.
    double loadSeconds = 0, volumeSeconds = 0, resliceSeconds = 0, releaseSeconds = 0;
    using Cpu = kestrano::bench::ThreadCpuClock;
    auto peer = [&] {
        const double t0 = Cpu::now();
        std::vector<std::unique_ptr<DCM_STRUCT>> images;
        std::vector<DCM_STRUCT*> raw;
        for (const std::string& file : series.files) {
            images.push_back(std::make_unique<DCM_STRUCT>(file.c_str(), false, true));
            raw.push_back(images.back().get());
        }
        const double t1 = Cpu::now();
        auto volume = std::make_unique<VOL_STRUCT>(&raw, images.front()->GetModalityNumber(), 1, true);
        const double t2 = Cpu::now();
        auto sagittal = volume->GetImagesListFromFastMPR(2, false, true);
        auto coronal = volume->GetImagesListFromFastMPR(3, false, true);
        const double t3 = Cpu::now();
        ok = ok && sagittal && coronal;
        sagittal.reset();
        coronal.reset();
        volume.reset();
        images.clear();
        const double t4 = Cpu::now();
        loadSeconds += t1 - t0, volumeSeconds += t2 - t1, resliceSeconds += t3 - t2,
            releaseSeconds += t4 - t3;
    };
    const kestrano::bench::Times t =
        kestrano::bench::ComparePerRun<Cpu>(state, ours, peer, 1.0, "ours_s", "peer_s");
    const double runs = static_cast<double>(t.runs);
    state.counters["peer_load_s"] = loadSeconds / runs;
    state.counters["peer_volume_s"] = volumeSeconds / runs;
    state.counters["peer_reslice_s"] = resliceSeconds / runs;
    state.counters["peer_release_s"] = releaseSeconds / runs;
    if (!ok) state.SkipWithError("a series was not built");
}
BENCHMARK(BM_NavigatorSetImagesList)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
