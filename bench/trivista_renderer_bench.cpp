// The OpenGL renderer beside plain OpenGL on the same data, 1024 x 1024 offscreen: a sphere of a
// million triangles (500 000 vertices of 32 bytes, 32-bit indices) put in buffers through the
// typed helpers beside two glBufferData calls; one frame through SetDeclaration, SetVertexBuffer,
// SetIndexBuffer and DrawIndexedPrimitives beside glVertexPointer, glNormalPointer and
// glDrawElements of the same buffers; a 512 x 512 texture made by CreateFromImage and updated
// whole beside glTexImage2D of the same bytes. "ratio" is ours / plain. The texture side uploads
// the bytes twice (creation ends with a whole upload, then the update) and keeps a software copy,
// where the plain side uploads once.
#include <Trivista/oglrenderer.h>
#include <Trivista/rendererbuffer.h>
#include <Trivista/texture.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <cmath>
#include <memory>
#include <vector>

#include "bench_compare.h"
#include "bench_qt.h"
#include "bench_trivista.h"

namespace {

using namespace kestrano::bench;

// Each run creates both buffers, fills them and lets them go inside the timed code: the handles
// leave scope at the end of our lambda, where the plain side calls glDeleteBuffersARB.
void BM_CreateAndFillBuffers(benchmark::State& state) {
    // This check stands before the first GL call, since those need a current context; without one
    // the case is reported as an error and nothing is timed.
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    const Sphere& s = TheSphere();
    V3D_OGL_RENDERER* renderer = V3D_OGL_RENDERER::Instance();
    ComparePerRun(
        state,
        [&] {
            V3D_BUFFER<Vertex> vertices =
                renderer->CreateVertexBuffer<Vertex>(uint32_t(s.vertices.size()), 0, s.vertices.data());
            V3D_BUFFER<uint32_t> indices =
                renderer->CreateIndexBuffer<uint32_t>(uint32_t(s.indices.size()), 0, s.indices.data());
            // GL calls may return before the work is done, so glFinish makes the run wait for the
            // uploads and count them.
            glFinish();
        },
        [&] {
            GLuint names[2];
            Glext::glGenBuffersARB(2, names);
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, names[0]);
            Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.vertices.size() * sizeof(Vertex)),
                                   s.vertices.data(), GL_STATIC_DRAW_ARB);
            // The index bytes also go through GL_ARRAY_BUFFER_ARB: a buffer object is not tied to
            // the target it was filled through, and the element array binding stays untouched.
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, names[1]);
            Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.indices.size() * sizeof(uint32_t)),
                                   s.indices.data(), GL_STATIC_DRAW_ARB);
            glFinish();
            Glext::glDeleteBuffersARB(2, names);
        },
        1e3, "ours_ms", "plain_ms");
}

void BM_Frame(benchmark::State& state) {
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    const Sphere& s = TheSphere();
    V3D_OGL_RENDERER* renderer = V3D_OGL_RENDERER::Instance();
    V3D_BUFFER<Vertex> vertices =
        renderer->CreateVertexBuffer<Vertex>(uint32_t(s.vertices.size()), 0, s.vertices.data());
    V3D_BUFFER<uint32_t> indices =
        renderer->CreateIndexBuffer<uint32_t>(uint32_t(s.indices.size()), 0, s.indices.data());
    // The elements give no byte offsets. Three floats of position take 12 bytes, so the normal
    // starts at byte 12, the offset the plain side passes to glNormalPointer.
    const V3D_DECLARATION_ELEMENT elements[] = {{0, ELEMENT_POSITION, TYPE_FLOAT3},
                                                {0, ELEMENT_NORMAL, TYPE_FLOAT3}};
    V3D_DECLARATION declaration = renderer->CreateDeclaration(elements);
    // The plain side draws from the very buffer objects the renderer made, so the two frames
    // differ in their calls and not in their data.
    const GLuint vertexName = dynamic_cast<RendererVertexBuffer*>(vertices.GetBuffer())->GetBufferId();
    const GLuint indexName = dynamic_cast<RendererIndexBuffer*>(indices.GetBuffer())->GetBufferId();
    const uint32_t triangles = uint32_t(s.indices.size() / 3);
    ComparePerRun(
        state,
        [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            renderer->SetDeclaration(declaration);
            // The last argument is the highest vertex index, not a count: n vertices give n - 1.
            renderer->SetVertexBuffer(0, vertices.GetBuffer(), sizeof(Vertex), 0,
                                      uint32_t(s.vertices.size()) - 1);
            renderer->SetIndexBuffer(indices.GetBuffer(), 4);
            // This call counts triangles where glDrawElements counts indices: 1 000 000 here
            // against 3 000 000 there.
            renderer->DrawIndexedPrimitives(PRIMITIVE_TRIANGLE_LIST, 0, triangles);
            glFinish();
        },
        [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // Both sides share one context and find the state the other left, so this side sets
            // again the arrays, pointers and bindings it draws from.
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_NORMAL_ARRAY);
            // The bind must precede the pointer calls: with a buffer bound, their last argument is
            // a byte offset into it, so nullptr means its start.
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, vertexName);
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, GL_FLOAT, sizeof(Vertex), nullptr);
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(12));
            Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, indexName);
            glDrawElements(GL_TRIANGLES, GLsizei(s.indices.size()), GL_UNSIGNED_INT, nullptr);
            glFinish();
        },
        1e3, "ours_ms", "plain_ms");
}

void BM_Texture(benchmark::State& state) {
    if (Context() == nullptr) return state.SkipWithError("no OpenGL context");
    V3D2_IMAGE image(MTH_2D_INTEGER(512, 512), PXF_A8R8G8B8);
    // The cast keeps the low 8 bits: byte 37 gets 259 - 256 = 3. The largest product, 1 048 575 *
    // 7 = 7 340 025, fits an int.
    for (int i = 0; i < 512 * 512 * 4; ++i) image.GetData()[i] = static_cast<unsigned char>(i * 7);
    ComparePerRun(
        state,
        [&] {
            V3D_TEXTURE texture;
            texture.CreateFromImage(image, PXF_A8R8G8B8, 0, "");
            texture.Update(V3D_RECTANGLE(-1, -1, -1, -1));
            glFinish();
        },
        [&] {
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            // A8R8G8B8 pixels lie in memory as B, G, R, A on a little-endian machine, hence
            // GL_BGRA.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 512, 0, GL_BGRA, GL_UNSIGNED_BYTE, image.GetData());
            glBindTexture(GL_TEXTURE_2D, 0);
            glFinish();
            glDeleteTextures(1, &name);
        },
        1e3, "ours_ms", "plain_ms");
}

}  // namespace

// The count is fixed at ten runs here, while the two cases below repeat until their minimum time
// is filled.
BENCHMARK(BM_CreateAndFillBuffers)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Texture)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
