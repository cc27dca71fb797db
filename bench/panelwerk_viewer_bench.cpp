// A window change as the viewer meets it: IMA_DYN::ChangeDyn, TViewer2D::ChangeImage (the display
// rebuilt) and one render of the viewer (texture upload of the rebuilt display, textured quad,
// text block), on a 512 x 512 CT in a 512 x 512 viewer, beside the plain OpenGL floor in the same
// context: glTexSubImage2D of the same RGBA buffer and one textured quad. Each side ends with
// glFinish, so the GPU's work is counted. Reports both times per frame, the part of ours spent
// rebuilding the display (window change and ChangeImage), the ratio ours / plain and the uploads
// per frame.
// Needs a display: run under xvfb-run.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_ct_slice.h"
#include "bench_qt.h"
#include "bench_viewer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kSize = BenchCtSlice::kSize;

using kestrano::bench::BenchViewer;

void BM_ViewerWindowChange(benchmark::State& state) {
    DCM_STRUCT image(BenchCtSlice::Get().path.c_str(), false, false);
    if (!image.IsOk()) {
        state.SkipWithError("the CT file did not load");
        return;
    }
    BenchViewer viewer;
    if (!kestrano::bench::ShowForBench(viewer, kSize, kSize, state)) return;
    viewer.SetImage(&image);
    viewer.RenderOnce();

    // The plain floor's own texture, in the viewer's context.
    viewer.makeCurrent();
    GLuint plain = 0;
    glGenTextures(1, &plain);
    glBindTexture(GL_TEXTURE_2D, plain);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.Disp->GetValues());

    double oursSeconds = 0.0, plainSeconds = 0.0, rebuildSeconds = 0.0;
    int64_t frames = 0;
    const uint64_t uploadsBefore = viewer.GetTextureUploads();
    int step = 0;
    for (auto _ : state) {
        const int centre = 40 + (step++ % 200);
        const auto t0 = Clock::now();
        image.Disp->GetDyn()->ChangeDyn(centre - 200, centre + 200);
        viewer.ChangeImage(0);
        const auto tRebuilt = Clock::now();
        viewer.RenderOnce();
        const auto t1 = Clock::now();
        rebuildSeconds += std::chrono::duration<double>(tRebuilt - t0).count();
        viewer.makeCurrent();
        glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, plain);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE,
                        image.Disp->GetValues());
        TViewer2D::DrawQuad();
        glPopAttrib();
        glFinish();
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++frames;
    }
    glDeleteTextures(1, &plain);
    state.counters["ours_ms"] = 1e3 * oursSeconds / static_cast<double>(frames);
    state.counters["rebuild_ms"] = 1e3 * rebuildSeconds / static_cast<double>(frames);
    state.counters["plain_gl_ms"] = 1e3 * plainSeconds / static_cast<double>(frames);
    state.counters["ratio"] = oursSeconds / plainSeconds;
    state.counters["uploads_per_frame"] =
        static_cast<double>(viewer.GetTextureUploads() - uploadsBefore) / static_cast<double>(frames);
}

BENCHMARK(BM_ViewerWindowChange)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
