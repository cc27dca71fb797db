// The 3D viewer's exports and kinetic volumes beside the plain calls that do the same work, on an
// 800 x 600 viewer shown under a display (xvfb-run):
// - MakeScreenshot (BMP) beside glReadPixels and QImage saving the same BMP;
// - MakeVideo of 100 frame files of 800 x 600 beside QImage reading the same BMPs and Std_AviWriter
//   writing their pixels (the frame files are put back before each run, untimed);
// - AddKineticVolume of ten volumes of 200 000 triangles beside ten CreateVolumeModel calls and
//   AddFrame on a kinetic model of their own.
// "ratio" is ours / plain.
#include <GL/gl.h>
#include <Standard/std_avi.h>
#include <Trivista/multimodel.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_compare.h"
#include "bench_qt.h"
#include "bench_trivista.h"

namespace {

using namespace kestrano::bench;
namespace fs = std::filesystem;

// Both sides are multiples of 4, so the rounding in BM_Video leaves 800 x 600 unchanged and a
// 24-bit row takes 2400 bytes with no padding.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kVideoFrames = 100;

// A surface of the tessellated sphere, scaled and moved, as a volume's mesh.
std::unique_ptr<VOL_STRUCT> SphereVolume(const Sphere& s, float radius, float dx) {
    auto volume = std::make_unique<VOL_STRUCT>();
    volume->surface = std::make_unique<VOL_DISP>();
    std::vector<MTH_3D_FLOAT> points;
    std::vector<MTH_3D_DOUBLE> normals;
    for (const Vertex& v : s.vertices) {
        // Only x is shifted. The scale is the same on all axes, so the sphere's normals below keep
        // their directions and are copied unchanged.
        points.emplace_back(radius * v.x + dx, radius * v.y, radius * v.z);
        normals.emplace_back(v.nx, v.ny, v.nz);
    }
    // Three consecutive indices make one triangle: polygon 2 takes indices 6, 7 and 8.
    std::vector<VOL_POLYGON> polygons(s.indices.size() / 3);
    for (size_t t = 0; t < polygons.size(); ++t)
        for (int k = 0; k < 3; ++k) polygons[t].vertex[k] = s.indices[3 * t + k];
    volume->surface->SetPoints(std::move(points));
    volume->surface->SetPointsPointsNormal(std::move(normals));
    volume->surface->SetPolygon(std::move(polygons));
    // The box comes from radius and dx and is not measured on the points, so it fits only while
    // the source sphere has unit radius and is centred on the origin. Radius 30 and dx 4 give x
    // from -26 to 34.
    volume->surface->SetInferiorLimit(MTH_3D_DOUBLE(dx - radius, -radius, -radius));
    volume->surface->SetSuperiorLimit(MTH_3D_DOUBLE(dx + radius, radius, radius));
    volume->surface->SetGravityPoint(MTH_3D_DOUBLE(dx, 0, 0));
    return volume;
}

// The viewer, shown at 800 x 600 with a sphere in its scene and painted once.
struct ShownViewer {
    V3D_VIEWER viewer;
    // AddVolume receives a bare pointer, so the volume is held here to live as long as the viewer.
    std::unique_ptr<VOL_STRUCT> volume;
    bool ok = false;
    ShownViewer() {
        viewer.resize(kWidth, kHeight);
        viewer.show();
        QElapsedTimer timer;
        // The context appears only while events are processed, so the loop pumps them for up to 5
        // seconds. On a timeout the constructor returns with ok still false.
        timer.start();
        while (viewer.context() == nullptr && timer.elapsed() < 5000) QApplication::processEvents();
        if (viewer.context() == nullptr) return;
        volume = SphereVolume(MakeSphere(50), 40, 0);
        viewer.AddVolume(volume.get());
        viewer.repaint();
        QApplication::processEvents();
        ok = true;
    }
};

// The first caller builds the viewer and later ones share it, together with its scene and
// counters. A failure is kept too: later calls return null at once instead of waiting again.
ShownViewer* Viewer() {
    static ShownViewer* shown = new ShownViewer;  // kept for the process, as the GL context
    return shown->ok ? shown : nullptr;
}

// The folder the runs write in; MakeVideo writes "video.avi" in the current folder.
const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path p = TempPath("export");
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

void BM_Screenshot(benchmark::State& state) {
    ShownViewer* shown = Viewer();
    if (shown == nullptr) return state.SkipWithError("no OpenGL context (run under a display)");
    V3D_VIEWER& viewer = shown->viewer;
    const std::string folder = Folder().string() + "/";
    const std::string peerPath = Folder() / "peer.bmp";
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
    ComparePerRun(
        state, [&] { viewer.MakeScreenshot(folder, "shot", ".bmp", false); },
        [&] {
            // glReadPixels needs the viewer's context current. It is released before the image
            // work, which touches only memory.
            viewer.MakeOpenGLPanelCurrent();
            glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            viewer.MakeOpenGLPanelNotCurrent();
            // The QImage wraps the pixels without copying them, so the vector must outlive it.
            // Format_RGB32 ignores the fourth byte.
            QImage image(pixels.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32);
            // OpenGL returns the bottom row first while QImage expects the top one first, hence
            // the mirroring.
            image.mirrored().save(QString::fromStdString(peerPath), "BMP");
        },
        1e3, "ours_ms", "plain_ms");
}

void BM_Video(benchmark::State& state) {
    ShownViewer* shown = Viewer();
    if (shown == nullptr) return state.SkipWithError("no OpenGL context (run under a display)");
    V3D_VIEWER& viewer = shown->viewer;
    const fs::path frames = Folder() / "frames", kept = Folder() / "kept";
    fs::create_directories(frames);
    fs::create_directories(kept);
    // The 100 frame files, kept aside: MakeVideo deletes the ones it reads.
    for (int i = 0; i < kVideoFrames; ++i) {
        viewer.MakeScreenshot(kept.string() + "/", "frame", ".bmp", false);
        // The screenshot's number comes from the viewer's running counter, which other benchmarks
        // may have advanced. If it stands at 8 after the shot, frame7.bmp is renamed to the name
        // for i, so the kept set is always frame0 to frame99.
        fs::rename(kept / ("frame" + std::to_string(viewer.ScreenshotCount - 1) + ".bmp"),
                   kept / ("frame" + std::to_string(i) + ".bmp"));
    }
    const fs::path previous = fs::current_path();
    // The peer's relative "peer.avi" lands here as well. The previous folder is restored after the
    // loop, before main deletes this one.
    fs::current_path(Folder());
    // Rounded down to a multiple of 4 (803 becomes 800), so that rows of w4 * 3 bytes meet the
    // 4-byte alignment of DIB rows without padding.
    const int w4 = viewer.width() / 4 * 4, h4 = viewer.height() / 4 * 4;
    Times t;
    for (auto _ : state) {
        for (int i = 0; i < kVideoFrames; ++i) {
            const std::string file = "frame" + std::to_string(i) + ".bmp";
            fs::copy_file(kept / file, frames / file, fs::copy_options::overwrite_existing);
        }
        viewer.VideoFrameCount = kVideoFrames;
        const auto t0 = Clock::now();
        const bool ok = viewer.MakeVideo(frames.string(), "frame");
        const auto t1 = Clock::now();
        {
            // The enclosing braces destroy the writer before t2 is read, so its closing is counted
            // in the peer's time.
            Std_AviWriter writer("peer.avi", Std_AviFormat{uint32_t(w4), uint32_t(h4), 0, 24, 66667});
            std::vector<unsigned char> dib(size_t(w4) * h4 * 3);
            for (int i = 0; i < kVideoFrames; ++i) {
                QImage image(
                    QString::fromStdString((kept / ("frame" + std::to_string(i) + ".bmp")).string()));
                if (image.width() != w4 || image.height() != h4) image = image.scaled(w4, h4);
                image = image.convertToFormat(QImage::Format_BGR888);
                // The DIB is stored bottom row first: with h4 = 600, image row 0 goes to row 599.
                // Rows are copied one at a time because QImage may pad its scan lines.
                for (int y = 0; y < h4; ++y)
                    std::memcpy(dib.data() + size_t(h4 - 1 - y) * w4 * 3, image.constScanLine(y),
                                size_t(w4) * 3);
                if (!writer.WriteFrame(dib.data(), dib.size())) break;  // Commit then fails too
            }
            if (!writer.Commit()) state.SkipWithError("the peer's AVI could not be written");
        }
        const auto t2 = Clock::now();
        if (!ok) state.SkipWithError("MakeVideo failed");
        t.ours += Seconds(t0, t1);
        t.peer += Seconds(t1, t2);
        ++t.runs;
    }
    fs::current_path(previous);
    ReportPair(state, t.ours, t.peer, double(t.runs), 1e3, "ours_ms", "plain_ms");
}

void BM_AddKineticVolume(benchmark::State& state) {
    ShownViewer* shown = Viewer();
    if (shown == nullptr) return state.SkipWithError("no OpenGL context (run under a display)");
    V3D_VIEWER& viewer = shown->viewer;
    // The static inside the lambda builds the sphere once, even if the benchmark function is
    // called again.
    const Sphere& frame = []() -> const Sphere& {
        static const Sphere s = MakeSphere(100);  // 200 000 triangles
        return s;
    }();
    std::vector<std::unique_ptr<VOL_STRUCT>> volumes;
    std::vector<VOL_STRUCT*> list;
    for (int i = 0; i < 10; ++i) {
        volumes.push_back(SphereVolume(frame, 30, 2.0f * i));
        // The list only borrows these pointers; volumes owns the meshes and must outlive every use
        // of them.
        list.push_back(volumes.back().get());
    }
    Times t;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        viewer.AddKineticVolume(list, -1);
        viewer.MakeOpenGLPanelCurrent();
        // glFinish waits until the GL commands issued so far are complete, so uploads still
        // pending are charged to this side. The peer ends the same way.
        glFinish();
        viewer.MakeOpenGLPanelNotCurrent();
        const auto t1 = Clock::now();
        {
            viewer.MakeOpenGLPanelCurrent();
            V3D_MODEL_RESOURCE kinetic(new V3D_KINETIC_VOLUME_MODEL(&viewer));
            // The inner cast takes the model pointer out of the resource; the downcast is valid
            // because the object was created as this type just above.
            auto* k = static_cast<V3D_KINETIC_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(kinetic));
            for (VOL_STRUCT* volume : list) k->AddFrame(viewer.CreateVolumeModel(volume), 0.5f);
            glFinish();
            viewer.MakeOpenGLPanelNotCurrent();
        }
        const auto t2 = Clock::now();
        // Removed after t2, hence untimed, so that kinetic volumes do not pile up from run to run.
        viewer.RemoveKineticVolume(0);
        t.ours += Seconds(t0, t1);
        t.peer += Seconds(t1, t2);
        ++t.runs;
    }
    ReportPair(state, t.ours, t.peer, double(t.runs), 1e3, "ours_ms", "plain_ms");
}

}  // namespace

BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A fixed iteration count spares the trial runs that MinTime needs, each of which would repeat the
// costly setup.
BENCHMARK(BM_Video)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddKineticVolume)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    const int result = RunQtBenchmarks(argc, argv);
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed cleanup leaves
    // the benchmarks' exit code intact.
    fs::remove_all(Folder(), ignored);
    return result;
}
