// Picking in the 3D viewer, 1024 x 1024, shown under a display (xvfb-run). A sphere of a million
// triangles (501 000 points): the viewer's Selection (OpenGL selection pass, nearest hit) at the
// centre of the view beside VTK's vtkCellPicker on the same mesh seen by the same camera, in an
// offscreen VTK window of the same size ("ratio" is ours / VTK). A vertex pick in measurement mode
// on a sphere of 50 000 points (one named marker cube per point, 300 000 quads in the selection
// pass): its time alone, to be under 500 ms.
#include <Trivista/v3d_viewer.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>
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
#include <vtkCellPicker.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
KESTRANO_PEER_HEADERS_END
#endif

namespace {

using namespace kestrano::bench;

std::unique_ptr<VOL_STRUCT> VolumeOf(const Sphere& s, float scale) {
    auto volume = std::make_unique<VOL_STRUCT>();
    volume->surface = std::make_unique<VOL_DISP>();
    std::vector<MTH_3D_FLOAT> points;
    std::vector<MTH_3D_DOUBLE> normals;
    for (const Vertex& v : s.vertices) {
        points.emplace_back(scale * v.x, scale * v.y, scale * v.z);
        normals.emplace_back(v.nx, v.ny, v.nz);
    }
    std::vector<VOL_POLYGON> polygons(s.indices.size() / 3);
    for (size_t t = 0; t < polygons.size(); ++t)
        for (int k = 0; k < 3; ++k) polygons[t].vertex[k] = s.indices[3 * t + size_t(k)];
    volume->surface->SetPoints(std::move(points));
    volume->surface->SetPointsPointsNormal(std::move(normals));
    volume->surface->SetPolygon(std::move(polygons));
    volume->surface->SetGravityPoint(MTH_3D_DOUBLE(0, 0, 0));
    volume->surface->SetInferiorLimit(MTH_3D_DOUBLE(-0.9 * scale, -0.9 * scale, -0.9 * scale));
    volume->surface->SetSuperiorLimit(MTH_3D_DOUBLE(0.9 * scale, 0.9 * scale, 0.9 * scale));
    return volume;
}

// A shown viewer holding the sphere, the pointer at the centre of the view.
struct PickScene {
    std::unique_ptr<VOL_STRUCT> volume;
    std::unique_ptr<V3D_VIEWER> viewer;
    bool ok = false;
    PickScene(const Sphere& s, float scale)
        : volume(VolumeOf(s, scale)), viewer(std::make_unique<V3D_VIEWER>()) {
        viewer->resize(1024, 1024);
        viewer->show();
        QElapsedTimer timer;
        timer.start();
        while (viewer->context() == nullptr && timer.elapsed() < 5000) QApplication::processEvents();
        if (viewer->context() == nullptr) return;
        viewer->AddVolume(volume.get());
        viewer->MouseX = 512;
        viewer->MouseYFromBottom = 512;
        ok = viewer->GetNbrOfVolumes() == 1;
    }
    ~PickScene() { viewer.reset(); }  // the models go before the volume they point to
};

#ifdef KESTRANO_HAVE_VTK
// The same mesh in VTK, seen from the viewer's eye and target with its 45 degree field of view.
struct VtkScene {
    vtkNew<vtkPolyData> mesh;
    vtkNew<vtkPolyDataMapper> mapper;
    vtkNew<vtkActor> actor;
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkRenderWindow> window;
    vtkNew<vtkCellPicker> picker;
    VtkScene(const Sphere& s, const V3D_VIEWER& viewer) {
        vtkNew<vtkPoints> points;
        points->SetNumberOfPoints(vtkIdType(s.vertices.size()));
        for (size_t i = 0; i < s.vertices.size(); ++i)
            points->SetPoint(vtkIdType(i), s.vertices[i].x, s.vertices[i].y, s.vertices[i].z);
        vtkNew<vtkCellArray> cells;
        for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
            const vtkIdType ids[3] = {s.indices[t], s.indices[t + 1], s.indices[t + 2]};
            cells->InsertNextCell(3, ids);
        }
        mesh->SetPoints(points);
        mesh->SetPolys(cells);
        mapper->SetInputData(mesh);
        actor->SetMapper(mapper);
        renderer->AddActor(actor);
        window->SetOffScreenRendering(1);
        window->SetSize(1024, 1024);
        window->AddRenderer(renderer);
        vtkCamera* camera = renderer->GetActiveCamera();
        camera->SetPosition(viewer.EyePoint[0], viewer.EyePoint[1], viewer.EyePoint[2]);
        camera->SetFocalPoint(viewer.TargetPoint[0], viewer.TargetPoint[1], viewer.TargetPoint[2]);
        camera->SetViewUp(0, 1, 0);
        camera->SetViewAngle(45);
        camera->SetClippingRange(0.1, 2000);
        window->Render();
        picker->SetTolerance(0.0);
    }
    bool Pick() { return picker->Pick(512, 512, 0, renderer) != 0; }
};
#endif

void BM_SelectionMillionTriangles(benchmark::State& state) {
    PickScene scene(TheSphere(), 1);
    if (!scene.ok) {
        state.SkipWithError("no viewer with its OpenGL context and volume (run under a display)");
        return;
    }
    V3D_VIEWER& viewer = *scene.viewer;
#ifdef KESTRANO_HAVE_VTK
    VtkScene vtk(TheSphere(), viewer);
    bool vtkHit = true;
    int ourHits = 0;
    const Times t = Interleave(
        state,
        [&] {
            viewer.CurrentModelIndex = -1;
            viewer.Selection();
            ourHits += viewer.CurrentModelIndex == 0;
        },
        [&] { vtkHit = vtk.Pick() && vtkHit; });
    ReportPair(state, t.ours, t.peer, double(t.runs), 1e3, "ours_ms", "vtk_ms");
    if (!vtkHit || ourHits != t.runs) state.SkipWithError("a pick missed the sphere");
#else
    int ourHits = 0, runs = 0;
    for (auto _ : state) {
        viewer.CurrentModelIndex = -1;
        viewer.Selection();
        ourHits += viewer.CurrentModelIndex == 0;
        ++runs;
    }
    if (ourHits != runs) state.SkipWithError("a pick missed the sphere");
#endif
}

void BM_VertexPickFiftyThousandPoints(benchmark::State& state) {
    // 50 rings of 1000 points, radius 180: the markers (cubes of half side 0.3) stand apart, as
    // on a patient's surface in millimetres; with a unit sphere hundreds would stack under the
    // pointer and overflow the selection buffer, which picks nothing.
    static const Sphere sphere = MakeSphere(49);
    PickScene scene(sphere, 200);
    if (!scene.ok) {
        state.SkipWithError("no viewer with its OpenGL context and volume (run under a display)");
        return;
    }
    V3D_VIEWER& viewer = *scene.viewer;
    viewer.GeometricMode.Active = true;
    // The camera straight in front of the front-most vertex of the equator, so that it projects
    // on the pointer at the centre of the view.
    const MTH_3D_FLOAT* front = scene.volume->surface->GetPoints(0);
    for (unsigned long i = 1; i < scene.volume->surface->GetNbrOfPoints(); ++i) {
        const MTH_3D_FLOAT* p = scene.volume->surface->GetPoints(i);
        if (p->z > front->z) front = p;
    }
    viewer.TargetPoint[0] = viewer.EyePoint[0] = front->x;
    viewer.TargetPoint[1] = viewer.EyePoint[1] = front->y;
    int picks = 0, runs = 0;
    for (auto _ : state) {
        viewer.ClearSelectedVertices();
        viewer.Selection();
        picks += viewer.GeometricMode.SelectedCount == 1 && viewer.GetVertex(0) != nullptr;
        ++runs;
    }
    state.counters["points"] = double(sphere.vertices.size());
    if (picks != runs) state.SkipWithError("a vertex pick found no marker");
}

}  // namespace

BENCHMARK(BM_SelectionMillionTriangles)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_VertexPickFiftyThousandPoints)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
