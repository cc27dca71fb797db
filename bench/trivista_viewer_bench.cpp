// The 3D viewer beside plain OpenGL in the viewer's own context, 1024 x 1024 (run under a display:
// xvfb-run). A paint of a scene of one volume surface of a million triangles and ten translucent
// 512 x 512 slices (ProcessPaint: light, camera, opaque pass, translucent pass from the sorted
// order) beside the same VBO draw and ten textured quads issued directly. AddImage of a 512 x 512
// CT slice (displays, model, texture, registration, lists) beside two Build_Display calls and one
// glTexImage2D of the display, with the engine's own share of it (the image model and its
// texture converted from the display) timed apart. "ratio" is ours / plain.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <GL/glu.h>
#include <Trivista/glext.h>
#include <Trivista/imagemodel.h>
#include <Trivista/v3d_viewer.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QTest>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_compare.h"
#include "bench_qt.h"
#include "bench_trivista.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;

constexpr float kScale = 60;  // the unit sphere made 120 scene units wide: it fills the view
constexpr int kSlices = 10;

// The sphere as a volume surface whose conversion gives back the sphere's own arrays: the viewer
// negates the point normals and reverses each triangle.
std::unique_ptr<VOL_STRUCT> SphereVolume(const Sphere& s) {
    std::vector<MTH_3D_FLOAT> points;
    std::vector<MTH_3D_DOUBLE> normals;
    for (const Vertex& v : s.vertices) {
        points.emplace_back(v.x * kScale, v.y * kScale, v.z * kScale);
        normals.emplace_back(-v.nx, -v.ny, -v.nz);
    }
    std::vector<VOL_POLYGON> polygons(s.indices.size() / 3);
    for (size_t t = 0; t < polygons.size(); ++t) {
        polygons[t].vertex[0] = s.indices[3 * t + 2];
        polygons[t].vertex[1] = s.indices[3 * t + 1];
        polygons[t].vertex[2] = s.indices[3 * t];
    }
    auto volume = std::make_unique<VOL_STRUCT>();
    volume->surface = std::make_unique<VOL_DISP>();
    volume->surface->SetPoints(std::move(points));
    volume->surface->SetPointsPointsNormal(std::move(normals));
    volume->surface->SetPolygon(std::move(polygons));
    volume->surface->Limits();
    volume->surface->Gravity();
    return volume;
}

// A 512 x 512 CT slice at height z (spacing 0.25: 128 scene units), a ramp with a dark border.
std::string WriteSlice(const std::filesystem::path& folder, int index, double z) {
    kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
    f.columns = f.rows = 512;
    for (int row = 0; row < 512; ++row)
        for (int column = 0; column < 512; ++column)
            f.pixels.push_back(row < 32 || column < 32 ? 0 : (row * 3 + column * 5 + index * 17) % 2000);
    char position[64];
    std::snprintf(position, sizeof position, "-64\\-64\\%g", z);
    f.values = {{"0020,0032", position},
                {"0020,0037", "1\\0\\0\\0\\1\\0"},
                {"0028,0030", "0.25\\0.25"},
                {"0028,1052", "0"},
                {"0028,1053", "1"}};
    const std::string path = (folder / ("slice" + std::to_string(index) + ".dcm")).string();
    kestrano::testing::WriteDicom(path, f);
    return path;
}

struct Scene {
    std::filesystem::path folder;
    std::unique_ptr<V3D_VIEWER> viewer;
    std::unique_ptr<VOL_STRUCT> volume;
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;
    std::vector<std::string> paths;
    bool ok = false;

    Scene() {
        folder = TempPath("viewer");
        std::filesystem::create_directories(folder);
        viewer = std::make_unique<V3D_VIEWER>();
        viewer->resize(1024, 1024);
        viewer->show();
        if (!QTest::qWaitForWindowExposed(viewer.get()) || viewer->context() == nullptr) return;
        volume = SphereVolume(TheSphere());
        viewer->AddVolume(volume.get());
        for (int i = 0; i < kSlices; ++i) {
            paths.push_back(WriteSlice(folder, i, -45 + 10 * i));
            slices.push_back(std::make_unique<DCM_STRUCT>(paths.back().c_str(), false, false));
            viewer->AddImage(slices.back().get());
        }
        V3D_VIEWER::ContextScope scope(*viewer);
        viewer->SortForTransparence();
        ok = viewer->GetNbrOfImages() == kSlices && viewer->GetNbrOfVolumes() == 1;
    }
    ~Scene() {
        viewer.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Scene* g_Scene = nullptr;  // made by the first benchmark that runs, freed before the application

Scene* TheScene() {
    if (g_Scene == nullptr) g_Scene = new Scene;
    return g_Scene->ok ? g_Scene : nullptr;
}

void BM_ViewerPaint(benchmark::State& state) {
    Scene* scene = TheScene();
    if (scene == nullptr) return state.SkipWithError("no shown viewer (run under a display)");
    V3D_VIEWER& viewer = *scene->viewer;
    V3D_VIEWER::ContextScope scope(viewer);
    const Sphere& s = TheSphere();

    // The plain side: its own buffers of the same arrays (scaled), its own textures of the same
    // displays, the same corners.
    std::vector<Vertex> scaled = s.vertices;
    for (Vertex& v : scaled) {
        v.x *= kScale;
        v.y *= kScale;
        v.z *= kScale;
    }
    GLuint buffers[2];
    Glext::glGenBuffersARB(2, buffers);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[0]);
    Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(scaled.size() * sizeof(Vertex)), scaled.data(),
                           GL_STATIC_DRAW_ARB);
    Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffers[1]);
    Glext::glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(s.indices.size() * sizeof(uint32_t)),
                           s.indices.data(), GL_STATIC_DRAW_ARB);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    std::vector<GLuint> textures(kSlices);
    glGenTextures(kSlices, textures.data());
    for (int i = 0; i < kSlices; ++i) {
        const IMA_DISP* display = scene->slices[size_t(i)]->Disp.get();
        glBindTexture(GL_TEXTURE_2D, textures[size_t(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(display->GetWidth()), GLsizei(display->GetHeight()),
                     0, GL_RGBA, GL_UNSIGNED_BYTE, display->GetValues());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    const float grey[4] = {0.8f, 0.8f, 0.8f, 1}, translucent[4] = {0.8f, 0.8f, 0.8f, 0.8f};

    ComparePerRun(
        state,
        [&] {
            viewer.ProcessPaint(&viewer);
            glFinish();
        },
        [&] {
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glDepthMask(GL_TRUE);
            glEnable(GL_LIGHT0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            gluLookAt(viewer.EyePoint[0], viewer.EyePoint[1], viewer.EyePoint[2], viewer.TargetPoint[0],
                      viewer.TargetPoint[1], viewer.TargetPoint[2], 0, 1, 0);
            glMaterialfv(GL_FRONT, GL_DIFFUSE, grey);
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[0]);
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, GL_FLOAT, sizeof(Vertex), nullptr);
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(12));
            Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffers[1]);
            glDrawElements(GL_TRIANGLES, GLsizei(s.indices.size()), GL_UNSIGNED_INT, nullptr);
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_NORMAL_ARRAY);
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
            Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
            glDepthMask(GL_FALSE);
            glMaterialfv(GL_FRONT, GL_DIFFUSE, translucent);
            glEnable(GL_TEXTURE_2D);
            for (int i = kSlices - 1; i >= 0; --i) {
                const float z = -45.0f + 10.0f * float(i);
                glBindTexture(GL_TEXTURE_2D, textures[size_t(i)]);
                glBegin(GL_QUADS);
                glNormal3f(0, 0, 1);
                glTexCoord2f(0, 0);
                glVertex3f(-64, -64, z);
                glTexCoord2f(1, 0);
                glVertex3f(63.75f, -64, z);
                glTexCoord2f(1, 1);
                glVertex3f(63.75f, 63.75f, z);
                glTexCoord2f(0, 1);
                glVertex3f(-64, 63.75f, z);
                glEnd();
            }
            glDisable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, 0);
            glFinish();
        },
        1e3, "ours_ms", "plain_ms");
    glDeleteTextures(kSlices, textures.data());
    Glext::glDeleteBuffersARB(2, buffers);
}

void BM_AddImage(benchmark::State& state) {
    Scene* scene = TheScene();
    if (scene == nullptr) return state.SkipWithError("no shown viewer (run under a display)");
    V3D_VIEWER& viewer = *scene->viewer;
    V3D_VIEWER::ContextScope scope(viewer);
    DCM_STRUCT ours(scene->paths[0].c_str(), false, false);
    DCM_STRUCT peer(scene->paths[0].c_str(), false, false);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    Times t;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        viewer.AddImage(&ours);
        glFinish();
        const auto t1 = Clock::now();
        peer.Build_Display();
        peer.Build_Display();
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(peer.Disp->GetWidth()),
                     GLsizei(peer.Disp->GetHeight()), 0, GL_RGBA, GL_UNSIGNED_BYTE, peer.Disp->GetValues());
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
        const auto t2 = Clock::now();
        {
            // The engine's own share of an addition: the image model and its texture converted
            // from the display.
            auto* model = new V3D_IMAGE_MODEL(MTH_3D_DOUBLE(0, 1, 0), MTH_3D_DOUBLE(0, 0, 0),
                                              MTH_3D_DOUBLE(1, 1, 0), MTH_3D_DOUBLE(1, 0, 0), 0, nullptr);
            V3D_MODEL_RESOURCE handle(model);
            model->CreateTexture(peer.Disp->GetValues(), int(peer.Disp->GetWidth()),
                                 int(peer.Disp->GetHeight()), "bench_engine_share");
            glFinish();
        }
        const auto t3 = Clock::now();
        t.ours += Seconds(t0, t1);
        t.peer += Seconds(t1, t2);
        t.peer2 += Seconds(t2, t3);
        ++t.runs;
        state.PauseTiming();
        viewer.RemoveImage(viewer.GetNbrOfImages() - 1);
        state.ResumeTiming();
    }
    ReportPair(state, t.ours, t.peer, double(t.runs), 1e3, "ours_ms", "plain_ms");
    state.counters["engine_model_texture_ms"] = 1e3 * t.peer2 / double(t.runs);
    glDeleteTextures(1, &texture);
}

}  // namespace

BENCHMARK(BM_ViewerPaint)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AddImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv, [] { delete g_Scene; });
}
