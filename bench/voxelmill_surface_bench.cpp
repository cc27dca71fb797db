// Voxelmill's deformable surface:
// - GradientVectorFlow3D on 128 x 128 x 128 voxels (the Deriche derivatives and 100 flow passes)
//   beside ITK's gradient and GradientVectorFlowImageFilter with 100 iterations, both on one
//   thread; ratio ours / ITK.
// - DeformContourByPDE on 20 slices of 100 points, 50 iterations, the flow computed beforehand,
//   beside the dense transcription of the scheme (single-precision n x n matrix, its inverse, n^2
//   products per step); ratio ours / dense, and the largest position difference between the two.
#include <Dicom/obj_object.h>
#include <Voxelmill/vpg_deformable_surface.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkCovariantVector.h>
#include <itkGradientImageFilter.h>
#include <itkGradientVectorFlowImageFilter.h>
#include <itkLaplacianImageFilter.h>
#include <itkMultiThreaderBase.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace kestrano::bench;

// A smooth blob: a bright ellipsoid with a soft edge over a dark background.
std::unique_ptr<VOL_STRUCT> Blob(unsigned X, unsigned Y, unsigned Z) {
    auto v = std::make_unique<VOL_STRUCT>(X, Y, Z);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->voxelSize.Set3DCoord(1.0, 1.0, 1.0);
    for (unsigned k = 0; k < Z; ++k)
        for (unsigned j = 0; j < Y; ++j)
            for (unsigned i = 0; i < X; ++i) {
                // r is the distance from the centre in units of the ellipsoid's semi-axes, so r =
                // 1 is the middle of the soft edge. There the exponential is 1 and the voxel gets
                // 200 / 2 + 10 = 110. The centre comes to 209 and the far background to 10.
                const double dx = (i - X / 2.0) / (0.3 * X), dy = (j - Y / 2.0) / (0.25 * Y),
                             dz = (k - Z / 2.0) / (0.35 * Z);
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                v->data->SetValue(i, j, k, static_cast<int>(200.0 / (1.0 + std::exp((r - 1.0) * 12.0))) + 10);
            }
    v->data->SetMinMax();
    return v;
}

void BM_GradientVectorFlow3D(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    // Must come before the filters are created, since an ITK filter takes its thread count from
    // this default when it is constructed.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    auto vol = Blob(128, 128, 128);
    const auto input = ToItk(*vol->data);
    using VectorImage = itk::Image<itk::CovariantVector<float, 3>, 3>;
    VPG_DEFORMABLE_SURFACE surface;
    surface.SetVolume(vol.get());
    CompareCpu(
        state, [&] { surface.GradientVectorFlow3D(); },
        [&] {
            // Both filters are built anew inside the timed part, because an ITK pipeline that is
            // already up to date would do no work on a second Update.
            auto gradient = itk::GradientImageFilter<ItkVolume, float, float, VectorImage>::New();
            gradient->SetInput(input);
            auto gvf = itk::GradientVectorFlowImageFilter<VectorImage, VectorImage>::New();
            using Internal = itk::Image<double, 3>;
            // The flow filter does its Laplacians on its internal images, whose pixel type
            // defaults to double, so this filter must be typed on double although the vectors are
            // float.
            auto laplacian = itk::LaplacianImageFilter<Internal, Internal>::New();
            gvf->SetLaplacianFilter(laplacian);
            gvf->SetInput(gradient->GetOutput());
            gvf->SetIterationNum(100);
            gvf->SetNoiseLevel(500);
            // Update also pulls the gradient filter through the pipeline, so its cost is part of
            // the measured time.
            gvf->Update();
            benchmark::DoNotOptimize(gvf->GetOutput()->GetBufferPointer());
        });
#else
    state.SkipWithError("ITK not installed");
#endif
}
BENCHMARK(BM_GradientVectorFlow3D)->Unit(benchmark::kSecond)->Iterations(1);

// The scheme as a dense inverse (single precision: what the O(n) solve replaces; double: an
// accurate reference, untimed).
std::vector<MTH_3D_DOUBLE> DensePde(std::vector<MTH_3D_DOUBLE> p, VPG_DEFORMABLE_SURFACE& s, int iterations,
                                    int type = MTH_TYPE_FLOAT) {
    const int n = static_cast<int>(p.size());
    const VPG_SNAKE_PARAMETERS& prm = *s.GetParameters();
    // The weights are narrowed to float for the double-precision run too, so both dense runs solve
    // the same system and differ only in the precision of the matrix and its inverse.
    const float a = static_cast<float>(prm.Alpha), b = static_cast<float>(prm.Beta),
                g = static_cast<float>(prm.Gamma), k = static_cast<float>(prm.Kappa);
    MTH_MATRIX A(n, n, type);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A.Set(i, j, 0.0);
    // Each row holds b, -a - 4b, 2a + 6b + g, -a - 4b, b around the diagonal and sums to g. With a
    // = b = g = 1 that is 1 - 5 + 9 - 5 + 1 = 1, so without a force a contour keeps its mean
    // position.
    for (int i = 0; i < n; ++i) A.Set(i, i, 2 * a + 6 * b + g);
    for (int i = 1; i < n; ++i) A.Set(i, i - 1, -a - 4 * b), A.Set(i - 1, i, -a - 4 * b);
    for (int i = 2; i < n; ++i) A.Set(i, i - 2, b), A.Set(i - 2, i, b);
    // The corner entries close the chain, making the first and last points neighbours. The five
    // entries of a row fall in different columns only when n is at least 5.
    A.Set(0, n - 1, -a - 4 * b), A.Set(n - 1, 0, -a - 4 * b);
    A.Set(0, n - 2, b), A.Set(1, n - 1, b), A.Set(n - 2, 0, b), A.Set(n - 1, 1, b);
    // The matrix depends on the weights and n but not on the positions, so one inverse serves all
    // iterations.
    const MTH_MATRIX B = A.Inverse();
    const VOL_DATA& gx = *s.GetGradientGVFX()->data;
    const VOL_DATA& gy = *s.GetGradientGVFY()->data;
    const int X = static_cast<int>(gx.GetXSize()), Y = static_cast<int>(gx.GetYSize());
    std::vector<double> bx(static_cast<size_t>(n)), by(static_cast<size_t>(n));
    for (int it = 0; it < iterations; ++it) {
        for (int i = 0; i < n; ++i) {
            const MTH_3D_DOUBLE& q = p[static_cast<size_t>(i)];
            // Adding 0.5 picks the nearest voxel in the plane, 63.7 giving 64. The 0.1 in z only
            // absorbs rounding, so a slice position of 2.9999 still lands on slice 3.
            const int ix = static_cast<int>(q.x + 0.5), iy = static_cast<int>(q.y + 0.5),
                      iz = static_cast<int>(q.z - s.GetFirstZ() + 0.1);
            double fx = 0.0, fy = 0.0;
            // A point outside the volume gets no force and moves by the internal terms alone.
            if (ix >= 0 && ix < X && iy >= 0 && iy < Y && iz >= 0 && iz < s.GetnbImages()) {
                fx = gx.GetValueReal(size_t(ix), size_t(iy), size_t(iz));
                fy = gy.GetValueReal(size_t(ix), size_t(iy), size_t(iz));
            }
            // The right-hand side is completed for all points before any position is overwritten,
            // so every force in a step is taken at the old positions.
            bx[static_cast<size_t>(i)] = g * q.x + k * fx;
            by[static_cast<size_t>(i)] = g * q.y + k * fy;
        }
        // Generic over the element type so that one loop serves both matrices. The sums are kept
        // in double either way, and z is left as it was.
        auto product = [&](const auto* data) {
            for (int i = 0; i < n; ++i) {
                double sx = 0.0, sy = 0.0;
                const auto* row = data + static_cast<size_t>(i) * static_cast<size_t>(n);
                for (int j = 0; j < n; ++j) {
                    sx += row[j] * bx[static_cast<size_t>(j)];
                    sy += row[j] * by[static_cast<size_t>(j)];
                }
                p[static_cast<size_t>(i)].x = sx;
                p[static_cast<size_t>(i)].y = sy;
            }
        };
        if (type == MTH_TYPE_FLOAT)
            product(B.GetFDataAddress());
        else
            product(B.GetEDataAddress());
    }
    return p;
}

void BM_DeformContourByPDE(benchmark::State& state) {
    constexpr int kSlices = 20, kPoints = 100, kIterations = 50;
    auto vol = Blob(128, 128, kSlices);
    VPG_DEFORMABLE_SURFACE surface;
    surface.SetVolume(vol.get());
    surface.SetParameters();
    surface.GetParameters()->nbIterations = kIterations;
    surface.GetParameters()->Kappa = 0.5;
    surface.SetGVF(true);
    for (int z = 0; z < kSlices; ++z) {
        // The drawn ellipse has semi-axes 30 and 25, against 38.4 and 32 for the blob's edge at
        // slice 10. It starts inside the edge in the middle slices and outside it towards the
        // ends, where the blob narrows.
        OBJ_OBJECT drawn;
        for (int i = 0; i < kPoints; ++i) {
            const double t = 2.0 * M_PI * i / kPoints;
            drawn.Add(new OBJ_ELEMENT(static_cast<float>(64 + 30 * std::cos(t)),
                                      static_cast<float>(64 + 25 * std::sin(t))));
        }
        surface.AddContour2D(&drawn, z);
    }
    // DensePde reads its forces from this same surface, so the flow must be ready and normalised
    // before either side runs.
    surface.GradientVectorFlow3D();
    surface.NormaliseGVF();
    // The deformation changes the contours in place, so each timed run first restores this copy.
    const std::vector<VPG_SLICE_CONTOUR> start = *surface.GetContours();
    std::vector<MTH_3D_DOUBLE> flatStart;
    // All slices are joined into one list, which DensePde treats as a single closed chain: the
    // last points of a slice are coupled to the first points of the next.
    for (const VPG_SLICE_CONTOUR& c : start) flatStart.insert(flatStart.end(), c.begin(), c.end());
    std::vector<MTH_3D_DOUBLE> dense;
    int steps = 0;
    CompareCpu(
        state,
        [&] {
            *surface.GetContours() = start;
            steps = surface.DeformContourByPDE();
        },
        [&] { dense = DensePde(flatStart, surface, kIterations); });
    const std::vector<MTH_3D_DOUBLE> reference = DensePde(flatStart, surface, kIterations, MTH_TYPE_DOUBLE);
    // Walks the contours left by the last run in the order of flatStart, so the other list must
    // have one entry per contour point in that order.
    auto worst = [&](const std::vector<MTH_3D_DOUBLE>& other) {
        double w = 0.0;
        size_t i = 0;
        for (const VPG_SLICE_CONTOUR& c : *surface.GetContours())
            for (const MTH_3D_DOUBLE& p : c) {
                // The larger of the two axis differences counts, not the distance: 0.03 in x and
                // 0.04 in y give 0.04.
                w = std::max({w, std::fabs(p.x - other[i].x), std::fabs(p.y - other[i].y)});
                ++i;
            }
        return w;
    };
    // Largest position differences (voxels) of ours from the single-precision dense scheme and
    // from the double-precision one, and between the two dense ones.
    state.counters["diff_dense_float"] = worst(dense);
    state.counters["diff_dense_double"] = worst(reference);
    // The gap between the two dense runs shows how much single-precision rounding alone
    // contributes, a scale for reading diff_dense_float.
    double between = 0.0;
    for (size_t i = 0; i < dense.size(); ++i)
        between = std::max(
            {between, std::fabs(dense[i].x - reference[i].x), std::fabs(dense[i].y - reference[i].y)});
    state.counters["dense_float_vs_double"] = between;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_DeformContourByPDE)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
