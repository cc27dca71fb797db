// The software volume renderer beside VTK's vtkFixedPointVolumeRayCastMapper on the same voxels:
// - a 256^3 CT-like head of 1 mm voxels (air -1000, skin, skull 1000, brain), bone at 300;
// - the 512 x 512 x 300 CT-like body of the Volume benchmarks (0.7 x 0.7 x 1.25 mm), bone at 400;
// each into images of 256 and 512 pixels. VTK renders off screen (run under Xvfb), one thread,
// perspective camera at our eye with our field of view, nearest sampling, opacity stepping from 0
// to 1 at the threshold, shading on with our Phong coefficients, sample distance our small step.
// Reported per image: ray casting (ours_s, vtk_s, ratio), splatting beside the same VTK render
// (splat_s, ratio_splat) and the heap peak of one ray-cast render beside the N x N arrays it
// needs. BM_BoxPass times InitRendering (its pass over the voxels for the occupied box) beside a
// plain min / max pass over the same voxels, on the head and on the head with a zero background.
#include <Volume/vol_struct.h>
#include <Volume/vol_visualization_function.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_heap_peak.h"
#include "bench_peer_headers.h"
#include "bench_volume.h"

#ifdef KESTRANO_HAVE_VTK
KESTRANO_PEER_HEADERS_BEGIN
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkMultiThreader.h>
#include <vtkNew.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkShortArray.h>
#include <vtkSmartPointer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace kestrano::bench;

// Head phantom: an ellipsoid of soft tissue with a skull shell and brain, in air.
std::unique_ptr<VOL_STRUCT> Head(int16_t air) {
    constexpr unsigned int n = 256;
    auto v = std::make_unique<VOL_STRUCT>(n, n, n);
    SetAxialGrid(*v->GetHeaderAddress(), 1.0, 1.0, 1.0);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-20, 20);
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned int k = 0; k < n; ++k)
        for (unsigned int j = 0; j < n; ++j)
            for (unsigned int i = 0; i < n; ++i) {
                const double x = (i - 127.5) / 100, y = (j - 127.5) / 118, z = (k - 127.5) / 110;
                const double r = std::sqrt(x * x + y * y + z * z);
                int value = air;
                if (r < 1.0) value = r > 0.95 ? 40 : r > 0.86 ? 1000 : 30;
                *p++ = static_cast<int16_t>(value == air ? value : value + noise(random));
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
// The same view in VTK: camera at our eye looking at the box centre, our field of view.
struct VtkScene {
    vtkSmartPointer<vtkImageData> image = vtkSmartPointer<vtkImageData>::New();
    vtkNew<vtkFixedPointVolumeRayCastMapper> mapper;
    vtkNew<vtkPiecewiseFunction> opacity;
    vtkNew<vtkColorTransferFunction> colour;
    vtkNew<vtkVolumeProperty> property;
    vtkNew<vtkVolume> volume;
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkRenderWindow> window;

    VtkScene(const VOL_STRUCT& v, const VOL_VISUALIZATION_FUNCTION& ours, int threshold) {
        const VOL_DATA& d = *v.data;
        const VOL_HEADER& h = *v.header;
        image->SetDimensions(int(d.GetXSize()), int(d.GetYSize()), int(d.GetZSize()));
        image->SetSpacing(h.voxelSize.x, h.voxelSize.y, h.voxelSize.z);
        vtkNew<vtkShortArray> scalars;
        scalars->SetArray(d.GetIDataAddress(), static_cast<vtkIdType>(d.GetNbOfVoxels()), 1);
        image->GetPointData()->SetScalars(scalars);
        vtkMultiThreader::SetGlobalMaximumNumberOfThreads(1);
        mapper->SetInputData(image);
        mapper->SetNumberOfThreads(1);
        mapper->AutoAdjustSampleDistancesOff();
        mapper->SetSampleDistance(ours.RayCastingStep * h.voxelSize.z);
        mapper->SetImageSampleDistance(1.0);
        opacity->AddPoint(-32768, 0.0);
        opacity->AddPoint(threshold, 0.0);
        opacity->AddPoint(threshold + 1, 1.0);
        opacity->AddPoint(32767, 1.0);
        colour->AddRGBPoint(-32768, 240 / 255.0, 120 / 255.0, 120 / 255.0);
        colour->AddRGBPoint(32767, 240 / 255.0, 120 / 255.0, 120 / 255.0);
        property->SetScalarOpacity(opacity);
        property->SetColor(colour);
        property->ShadeOn();
        property->SetAmbient(0.3);
        property->SetDiffuse(0.45);
        property->SetSpecular(0.25);
        property->SetSpecularPower(5.0);
        property->SetInterpolationTypeToNearest();
        volume->SetMapper(mapper);
        volume->SetProperty(property);
        renderer->AddVolume(volume);
        renderer->SetBackground(20 / 255.0, 20 / 255.0, 20 / 255.0);
        // Our camera: the eye EyeDepth before the box centre along the third axis, rows along +y.
        const double cx = ours.CentreToImage->Get(0, 3), cy = ours.CentreToImage->Get(1, 3),
                     cz = ours.CentreToImage->Get(2, 3);
        vtkCamera* camera = renderer->GetActiveCamera();
        camera->SetPosition(cx, cy, cz - ours.EyeDepth);
        camera->SetFocalPoint(cx, cy, cz);
        camera->SetViewUp(0, -1, 0);
        const double X = d.GetXSize() * h.voxelSize.x, Y = d.GetYSize() * h.voxelSize.y,
                     Z = d.GetZSize() * h.voxelSize.z;
        const double span = std::max({std::hypot(X, Y), std::hypot(Y, Z), std::hypot(X, Z)});  // E
        camera->SetViewAngle(2 * std::atan(span / 2 / (ours.EyeDepth + ours.PlanDepth)) * 180 /
                             3.14159265358979);
        renderer->ResetCameraClippingRange();
        window->SetOffScreenRendering(1);
        window->AddRenderer(renderer);
        window->SetSize(ours.GetMatrixSize(), ours.GetMatrixSize());
        window->Render();  // gradients and encoded normals are computed once, here
    }
    void Render() { window->Render(); }
};
#endif

void Run(benchmark::State& state, VOL_STRUCT& vol, int threshold) {
    const int n = int(state.range(0));
    VOL_VISUALIZATION_FUNCTION rays(&vol), splats(&vol);
    for (VOL_VISUALIZATION_FUNCTION* r : {&rays, &splats}) {
        r->SetMatrixSize(n);
        r->SetThresholdLimits(threshold, 32761);
    }
    splats.SetRenderType(2);
    // Heap peak of one ray-cast render beside its output image and its N x N arrays.
    {
        const int64_t before = g_heapLive.load();
        g_heapPeak.store(before);
        auto image = rays.Render();
        benchmark::DoNotOptimize(image.get());
        state.counters["peak_MiB"] = double(g_heapPeak.load() - before) / 1048576.0;
        const double arrays = double(n) * n *
                              (sizeof(char) + sizeof(MTH_3D_DOUBLE) + 3 * sizeof(double) +
                               sizeof(MTH_3D_VECT_DOUBLE) + sizeof(int32_t));
        state.counters["arrays_MiB"] = arrays / 1048576.0;
    }
    double splatSeconds = 0.0;
    auto ours = [&] {
        auto image = rays.Render();
        benchmark::DoNotOptimize(image.get());
    };
    auto ourSplats = [&] {
        const Clock::time_point t0 = Clock::now();
        auto image = splats.Render();
        benchmark::DoNotOptimize(image.get());
        splatSeconds += Seconds(t0, Clock::now());
    };
#ifdef KESTRANO_HAVE_VTK
    // The view, for the VTK camera (the header is put back below); a refusal leaves none to match.
    if (!rays.InitRendering()) {
        state.SkipWithError("the renderer refused the volume");
        return;
    }
    VOL_HEADER saved = *vol.header;
    VtkScene scene(vol, rays, threshold);
    auto peer = [&] { scene.Render(); };
    vol.SetHeader(&saved);
    const Times t = Interleave(state, ours, peer, ourSplats);
    ReportPair(state, t.ours, t.peer, double(t.runs), 1.0, "ours_s", "vtk_s");
    state.counters["splat_s"] = splatSeconds / double(t.runs);
    state.counters["ratio_splat"] = t.peer > 0 ? splatSeconds / t.peer : 0.0;
#else
    const Times t = Interleave(state, ours, ourSplats);
    state.counters["ours_s"] = t.ours / double(t.runs);
    state.counters["splat_s"] = splatSeconds / double(t.runs);
#endif
}

void BM_RenderHead(benchmark::State& state) {
    static const std::unique_ptr<VOL_STRUCT> vol = Head(-1000);
    Run(state, *vol, 300);
}

void BM_RenderBody(benchmark::State& state) {
    static const std::unique_ptr<VOL_STRUCT> vol = CtBody();
    Run(state, *vol, 400);
}

// InitRendering (box pass, image, header, matrices) beside a plain min / max pass.
void BM_BoxPass(benchmark::State& state) {
    static const std::unique_ptr<VOL_STRUCT> air = Head(-1000), zero = Head(0);
    VOL_STRUCT& vol = state.range(0) == 0 ? *air : *zero;
    const VOL_HEADER saved = *vol.header;
    VOL_VISUALIZATION_FUNCTION r(&vol);
    r.SetMatrixSize(256);
    const int16_t* p = vol.data->GetIDataAddress();
    const size_t count = vol.data->GetNbOfVoxels();
    ComparePerRun(
        state,
        [&] {
            auto image = r.InitRendering();
            benchmark::DoNotOptimize(image.get());
            vol.SetHeader(&saved);
        },
        [&] {
            int16_t lo = p[0], hi = p[0];
            for (size_t i = 1; i < count; ++i) {
                lo = std::min(lo, p[i]);
                hi = std::max(hi, p[i]);
            }
            benchmark::DoNotOptimize(lo);
            benchmark::DoNotOptimize(hi);
        },
        1.0, "ours_s", "minmax_s");
}

}  // namespace

BENCHMARK(BM_RenderHead)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RenderBody)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BoxPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
