// The engine's models beside plain OpenGL, 1024 x 1024 offscreen. A sphere of a million triangles
// (501 000 vertices of 32 bytes, 32-bit indices): the volume model's Render beside a plain VBO
// draw of the same arrays (glVertexPointer, glNormalPointer, glDrawElements), and its construction
// beside two glBufferData calls (the model also keeps its own copies: 32 bytes a vertex and 4 an
// index). The image model's UpdateTexture of a 512 x 512 display beside glTexSubImage2D of the same
// bytes (into a texture of one level, and into one with automatic mipmaps). A kinetic model of 10 frames of 200 000 triangles: one step and the paint of the new
// frame beside the paint alone. "ratio" is ours / plain.
#include "bench_compare.h"
#include "bench_qt.h"
#include "bench_trivista.h"

#include <Trivista/imagemodel.h>
#include <Trivista/multimodel.h>
#include <Trivista/rendererbuffer.h>
#include <Trivista/volumemodel.h>

#include <vector>

namespace {

using namespace kestrano::bench;

static_assert(sizeof(Vertex) == sizeof(V3D_VOLUME_MODEL::V3D_VERTEX));

V3D_VOLUME_MODEL* MakeModel(const Sphere& s) {
    return new V3D_VOLUME_MODEL(reinterpret_cast<const V3D_VOLUME_MODEL::V3D_VERTEX*>(s.vertices.data()),
                                uint32_t(s.vertices.size()), s.indices.data(), uint32_t(s.indices.size()),
                                MTH_3D_DOUBLE(0, 0, 0), nullptr);
}

void BM_VolumeRender(benchmark::State& state) {
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    const Sphere& s = TheSphere();
    V3D_MODEL_RESOURCE model(MakeModel(s));
    // The plain side's own buffers with the same arrays.
    GLuint names[2];
    Glext::glGenBuffersARB(2, names);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, names[0]);
    Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.vertices.size() * sizeof(Vertex)), s.vertices.data(),
                           GL_STATIC_DRAW_ARB);
    Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, names[1]);
    Glext::glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.indices.size() * sizeof(uint32_t)),
                           s.indices.data(), GL_STATIC_DRAW_ARB);
    ComparePerRun(
        state,
        [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            model->Render();
            glFinish();
        },
        [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, names[0]);
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, GL_FLOAT, sizeof(Vertex), nullptr);
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(12));
            Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, names[1]);
            glDrawElements(GL_TRIANGLES, GLsizei(s.indices.size()), GL_UNSIGNED_INT, nullptr);
            glFinish();
        },
        1e3, "ours_ms", "plain_ms");
    Glext::glDeleteBuffersARB(2, names);
}

void BM_VolumeConstruction(benchmark::State& state) {
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    const Sphere& s = TheSphere();
    ComparePerRun(
        state,
        [&] {
            V3D_MODEL_RESOURCE model(MakeModel(s));
            glFinish();
        },
        [&] {
            GLuint names[2];
            Glext::glGenBuffersARB(2, names);
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, names[0]);
            Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.vertices.size() * sizeof(Vertex)),
                                   s.vertices.data(), GL_STATIC_DRAW_ARB);
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, names[1]);
            Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.indices.size() * sizeof(uint32_t)),
                                   s.indices.data(), GL_STATIC_DRAW_ARB);
            glFinish();
            Glext::glDeleteBuffersARB(2, names);
        },
        1e3, "ours_ms", "plain_ms");
    state.counters["copies_MB"] = double(s.vertices.size() * 32 + s.indices.size() * 4) / 1e6;
}

// Peer arg 0: a texture of one level; 1: with the driver's automatic mipmaps, as the engine's
// textures have them where the hardware offers it (every update then rebuilds the levels).
void BM_ImageUpdateTexture(benchmark::State& state) {
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    const bool peerMipmaps = state.range(0) != 0;
    const MTH_3D_DOUBLE c0(-1, -1, 0), c1(-1, 1, 0), c2(1, -1, 0), c3(1, 1, 0);
    auto* image = new V3D_IMAGE_MODEL(c0, c1, c2, c3, 0, nullptr);
    V3D_MODEL_RESOURCE handle(image);
    std::vector<unsigned char> rgba(512 * 512 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 7);
    image->CreateTexture(rgba.data(), 512, 512, "bench_slice");
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    if (peerMipmaps) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ComparePerRun(
        state,
        [&] {
            image->UpdateTexture(rgba.data(), 512, 512);
            glFinish();
        },
        [&] {
            glBindTexture(GL_TEXTURE_2D, name);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            glFinish();
        },
        1e3, "ours_ms", "plain_ms");
    glDeleteTextures(1, &name);
}

void BM_KineticStep(benchmark::State& state) {
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    static const Sphere frame = MakeSphere(100);  // 200 000 triangles
    V3D_MODEL_RESOURCE kinetic(new V3D_KINETIC_VOLUME_MODEL(nullptr));
    auto* k = static_cast<V3D_KINETIC_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(kinetic));
    for (int i = 0; i < 10; ++i) k->AddFrame(MakeModel(frame), 0.1f);
    ComparePerRun(
        state,
        [&] {
            k->NextFrame();
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            k->Render();
            glFinish();
        },
        [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            k->Render();
            glFinish();
        },
        1e3, "step_paint_ms", "paint_ms");
}

}  // namespace

BENCHMARK(BM_VolumeRender)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VolumeConstruction)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImageUpdateTexture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KineticStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
