// The redraw of an image model after a change of its window: V3D_VIEWER::ChangeImage on a 512 x 512
// CT slice in a shown viewer (the display rebuilt from the pixels, then uploaded whole as the
// model's texture) beside the same two steps done directly in the viewer's context:
// DCM_STRUCT::Build_Display and glTexSubImage2D of the display's buffer into a 512 x 512 texture
// (peer arg 0: one level; 1: with the driver's automatic mipmaps, as the engine's textures have
// them where the hardware offers it). Each run first moves the window, as the form does, so that
// both sides build a new picture. "ratio" is ours / peer.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <Trivista/v3d_viewer.h>

#include <QElapsedTimer>
#include <QObject>

#include "bench_compare.h"
#include "bench_ct_slice.h"
#include "bench_qt.h"

namespace {

using namespace kestrano::bench;

void BM_ChangeImage(benchmark::State& state) {
    const bool peerMipmaps = state.range(0) != 0;
    V3D_VIEWER viewer;
    viewer.resize(512, 512);
    viewer.show();
    QElapsedTimer wait;
    wait.start();
    while (viewer.context() == nullptr && wait.elapsed() < 5000) QApplication::processEvents();
    if (viewer.context() == nullptr) return state.SkipWithError("no OpenGL context (run under a display)");
    QApplication::processEvents();

    DCM_STRUCT slice(BenchCtSlice::Get().path.c_str(), false, false);
    viewer.AddImage(&slice);
    const int position = viewer.RetrieveImageIndex(0);
    if (position < 0 || slice.Disp == nullptr) return state.SkipWithError("the slice was not added");
    QObject sender;
    sender.setProperty("Tag", position);
    IMA_DYN* dyn = slice.Disp->GetDyn();

    // The context stays current over the whole run: the viewer's brackets nest inside this one.
    V3D_VIEWER::ContextScope scope(viewer);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    if (peerMipmaps) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    int step = 0;
    const auto moveWindow = [&] {
        ++step;
        dyn->ChangeDyn(-1024 + 10 * (step % 50), 3071 - 10 * (step % 50));
    };
    ComparePerRun(
        state,
        [&] {
            moveWindow();
            viewer.ChangeImage(&sender);
            glFinish();
        },
        [&] {
            moveWindow();
            slice.Build_Display();
            glBindTexture(GL_TEXTURE_2D, name);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE,
                            slice.Disp->GetValues());
            glBindTexture(GL_TEXTURE_2D, 0);
            glFinish();
        },
        1e3, "change_image_ms", "build_upload_ms");
    glDeleteTextures(1, &name);
}

}  // namespace

BENCHMARK(BM_ChangeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
