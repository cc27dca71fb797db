// The iso-surface extraction, VOL_STRUCT::Build_Display (1, level) (enclosed volume, marching cubes,
// millimetre vertices, limits, centre, then the surface's normals), beside VTK on the same voxels:
// - a 256^3 sphere (radius 100 voxels, values 100 x (radius - distance), level 0.5);
// - the 512 x 512 x 300 CT-like body of the Volume benchmarks at a bone level (400).
// The peers are vtkMarchingCubes and vtkFlyingEdges3D with scalars off and normals on (as Build makes
// ours), VTK's threads limited to one. Reported: both times, ratio ours / vtkMarchingCubes and
// ratio_flying ours / vtkFlyingEdges3D, the triangle counts of each, and the time and heap peak of
// our marching-cubes step alone beside the mesh it holds (its working memory is a few slices).
#include <Volume/vol_marching_cube.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_heap_peak.h"
#include "bench_peer_headers.h"
#include "bench_volume.h"

#ifdef KESTRANO_HAVE_VTK
KESTRANO_PEER_HEADERS_BEGIN
#include <vtkFlyingEdges3D.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkShortArray.h>
#include <vtkSmartPointer.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace kestrano::bench;

std::unique_ptr<VOL_STRUCT> Sphere() {
    constexpr unsigned int n = 256;
    auto v = std::make_unique<VOL_STRUCT>(n, n, n);
    SetAxialGrid(*v->GetHeaderAddress(), 1.0, 1.0, 1.0);
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned int k = 0; k < n; ++k)
        for (unsigned int j = 0; j < n; ++j)
            for (unsigned int i = 0; i < n; ++i) {
                const double d = std::sqrt((i - 127.3) * (i - 127.3) + (j - 128.6) * (j - 128.6) +
                                           (k - 127.8) * (k - 127.8));
                *p++ = static_cast<int16_t>(std::lround(std::clamp(100.0 * (100.0 - d), -3000.0, 3000.0)));
            }
    v->data->SetMinMax();
    return v;
}

std::unique_ptr<VOL_STRUCT> CtBody() {
    auto v = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
    SetAxialGrid(*v->GetHeaderAddress(), 0.7, 0.7, 1.25);
    std::mt19937 random(7);
    FillCtBody(v->data->GetIDataAddress(), kX, kY, kZ, random);
    v->data->SetMinMax();
    return v;
}

#ifdef KESTRANO_HAVE_VTK
// The voxels as VTK scalars without a copy (VTK does not free them).
vtkSmartPointer<vtkImageData> ToVtk(const VOL_STRUCT& v) {
    auto image = vtkSmartPointer<vtkImageData>::New();
    const VOL_DATA& d = *v.data;
    image->SetDimensions(static_cast<int>(d.GetXSize()), static_cast<int>(d.GetYSize()),
                         static_cast<int>(d.GetZSize()));
    image->SetSpacing(v.header->voxelSize.x, v.header->voxelSize.y, v.header->voxelSize.z);
    vtkNew<vtkShortArray> scalars;
    scalars->SetArray(d.GetIDataAddress(), static_cast<vtkIdType>(d.GetNbOfVoxels()), 1);
    image->GetPointData()->SetScalars(scalars);
    return image;
}
#endif

void Run(benchmark::State& state, VOL_STRUCT& vol, float level) {
    // Heap peak of the marching-cubes step alone, beside the mesh it leaves.
    {
        VOL_MARCHING_CUBE mc(&vol, 1, false, level);
        const int64_t before = g_heapLive.load();
        g_heapPeak.store(before);
        const Clock::time_point t0 = Clock::now();
        if (!mc.MarchingCube()) {
            state.SkipWithError("the marching cubes found no surface");
            return;
        }
        state.counters["mc_step_s"] = Seconds(t0, Clock::now());
        const double mesh = static_cast<double>(mc.voxelVertices.capacity() * sizeof(MTH_3D_DOUBLE) +
                                                mc.polygons.capacity() * sizeof(VOL_POLYGON));
        state.counters["mc_peak_MiB"] = static_cast<double>(g_heapPeak.load() - before) / 1048576.0;
        state.counters["mc_mesh_MiB"] = mesh / 1048576.0;
    }
    auto ours = [&] {
        vol.Build_Display(1.0f, level);
        benchmark::DoNotOptimize(vol.surface->GetPoints());
    };
#ifdef KESTRANO_HAVE_VTK
    vtkSMPTools::Initialize(1);
    vtkSmartPointer<vtkImageData> image = ToVtk(vol);
    vtkNew<vtkMarchingCubes> cubes;
    cubes->SetInputData(image);
    cubes->SetValue(0, level);
    cubes->ComputeScalarsOff();
    cubes->ComputeGradientsOff();
    cubes->ComputeNormalsOn();
    vtkNew<vtkFlyingEdges3D> flying;
    flying->SetInputData(image);
    flying->SetValue(0, level);
    flying->ComputeScalarsOff();
    flying->ComputeGradientsOff();
    flying->ComputeNormalsOn();
    auto peer = [&] {
        cubes->Modified();
        cubes->Update();
        benchmark::DoNotOptimize(cubes->GetOutput()->GetNumberOfCells());
    };
    auto peer2 = [&] {
        flying->Modified();
        flying->Update();
        benchmark::DoNotOptimize(flying->GetOutput()->GetNumberOfCells());
    };
    const Times t = Interleave(state, ours, peer, peer2);
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "vtk_mc_s");
    state.counters["vtk_fe_s"] = t.peer2 / static_cast<double>(t.runs);
    state.counters["ratio_flying"] = t.peer2 > 0 ? t.ours / t.peer2 : 0.0;
    state.counters["vtk_mc_triangles"] = static_cast<double>(cubes->GetOutput()->GetNumberOfCells());
    state.counters["vtk_fe_triangles"] = static_cast<double>(flying->GetOutput()->GetNumberOfCells());
#else
    const Times t = Interleave(state, ours, [] {});
    state.counters["ours_s"] = t.ours / static_cast<double>(t.runs);
#endif
    state.counters["ours_triangles"] = static_cast<double>(vol.surface->GetNbrOfPolygon());
    state.counters["ours_points"] = static_cast<double>(vol.surface->GetNbrOfPoints());
}

void BM_SurfaceSphere256(benchmark::State& state) {
    static const std::unique_ptr<VOL_STRUCT> vol = Sphere();
    Run(state, *vol, 0.5f);
}

void BM_SurfaceCtBone(benchmark::State& state) {
    static const std::unique_ptr<VOL_STRUCT> vol = CtBody();
    Run(state, *vol, 400.0f);
}

}  // namespace

BENCHMARK(BM_SurfaceSphere256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SurfaceCtBone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
