// The engine's models beside plain OpenGL, 1024 x 1024 offscreen. A sphere of a million triangles
// (501 000 vertices of 32 bytes, 32-bit indices): the volume model's Render beside a plain VBO
// draw of the same arrays (glVertexPointer, glNormalPointer, glDrawElements), and its construction
// beside two glBufferData calls (the model also keeps its own copies: 32 bytes a vertex and 4 an
// index). The same mesh drawn by VTK's vtkPolyDataMapper in VTK's own offscreen window of the same
// size (one actor, the view the model is drawn in: parallel projection of [-1, 1] x [-1, 1]),
// timed after its first render, which uploads; with the model's Render beside it. The image
// model's UpdateTexture of a 512 x 512 display beside glTexSubImage2D of the same bytes (into a
// texture of one level, and into one with automatic mipmaps). A kinetic model of 10 frames of
// 200 000 triangles: one step and the paint of the new frame beside the paint alone. "ratio" is
// ours / plain (ours / VTK for the VTK case).
#include <Trivista/imagemodel.h>
#include <Trivista/multimodel.h>
#include <Trivista/rendererbuffer.h>
#include <Trivista/volumemodel.h>

#include <vector>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#include "bench_qt.h"
#include "bench_trivista.h"

#ifdef KESTRANO_HAVE_VTK
KESTRANO_PEER_HEADERS_BEGIN
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
KESTRANO_PEER_HEADERS_END
#endif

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
    Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.vertices.size() * sizeof(Vertex)),
                           s.vertices.data(), GL_STATIC_DRAW_ARB);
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

#ifdef KESTRANO_HAVE_VTK
// The sphere as VTK polygonal data (points, point normals, triangles) drawn by one actor in an
// offscreen window of 1024 x 1024 with VTK's default light and material.
struct VtkScene {
    vtkNew<vtkPolyData> mesh;
    vtkNew<vtkPolyDataMapper> mapper;
    vtkNew<vtkActor> actor;
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkRenderWindow> window;

    explicit VtkScene(const Sphere& s) {
        vtkNew<vtkFloatArray> positions, normals;
        positions->SetNumberOfComponents(3);
        normals->SetNumberOfComponents(3);
        positions->SetNumberOfTuples(vtkIdType(s.vertices.size()));
        normals->SetNumberOfTuples(vtkIdType(s.vertices.size()));
        for (size_t i = 0; i < s.vertices.size(); ++i) {
            const Vertex& v = s.vertices[i];
            const float p[3] = {v.x, v.y, v.z}, n[3] = {v.nx, v.ny, v.nz};
            positions->SetTypedTuple(vtkIdType(i), p);
            normals->SetTypedTuple(vtkIdType(i), n);
        }
        vtkNew<vtkPoints> points;
        points->SetData(positions);
        vtkNew<vtkIdTypeArray> offsets, connectivity;
        const size_t triangles = s.indices.size() / 3;
        offsets->SetNumberOfValues(vtkIdType(triangles + 1));
        connectivity->SetNumberOfValues(vtkIdType(s.indices.size()));
        for (size_t t = 0; t <= triangles; ++t) offsets->SetValue(vtkIdType(t), vtkIdType(3 * t));
        for (size_t i = 0; i < s.indices.size(); ++i) connectivity->SetValue(vtkIdType(i), s.indices[i]);
        vtkNew<vtkCellArray> polys;
        polys->SetData(offsets, connectivity);
        mesh->SetPoints(points);
        mesh->SetPolys(polys);
        mesh->GetPointData()->SetNormals(normals);
        mapper->SetInputData(mesh);
        mapper->ScalarVisibilityOff();
        actor->SetMapper(mapper);
        renderer->AddActor(actor);
        renderer->SetBackground(0, 0, 0);
        // The model's view: identity matrices, so x and y from -1 to 1 fill the window.
        vtkCamera* camera = renderer->GetActiveCamera();
        camera->ParallelProjectionOn();
        camera->SetParallelScale(1.0);
        camera->SetPosition(0, 0, 5);
        camera->SetFocalPoint(0, 0, 0);
        camera->SetViewUp(0, 1, 0);
        renderer->ResetCameraClippingRange();
        window->SetOffScreenRendering(1);
        window->SetMultiSamples(0);
        window->AddRenderer(renderer);
        window->SetSize(1024, 1024);
        Render();  // the upload
    }
    void Render() {
        window->Render();
        glFinish();  // VTK's context is current after its render
    }
};
#endif

// One render of the sphere by VTK beside the volume model's Render in our context (the context
// switch back to ours is not timed).
void BM_VolumeRenderVtk(benchmark::State& state) {
#ifdef KESTRANO_HAVE_VTK
    Offscreen* ours = Context();
    if (ours == nullptr) return state.SkipWithError("no OpenGL context");
    const Sphere& s = TheSphere();
    static VtkScene* scene = new VtkScene(s);  // kept for the process, as our context is
    auto makeOursCurrent = [&] {
        ours->context.makeCurrent(&ours->surface);
        ours->fbo->bind();
    };
    makeOursCurrent();
    V3D_MODEL_RESOURCE model(MakeModel(s));
    const Times t = Interleave(
        state,
        [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            model->Render();
            glFinish();
        },
        [&] { scene->Render(); }, makeOursCurrent);
    ReportPair(state, t.ours, t.peer, double(t.runs), 1e3, "ours_ms", "vtk_ms");
#else
    state.SkipWithError("built without VTK (libvtk9-dev)");
#endif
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
BENCHMARK(BM_VolumeRenderVtk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VolumeConstruction)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImageUpdateTexture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KineticStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
