// The second stage of the free-hand ultrasound reconstruction beside well-known peers, timed
// alternately in thread CPU time; each line reports both times and the ratio ours / peer. The
// sweep: 100 axial frames of 256 x 256 pixels of 0.5 mm, 1 mm apart, into a grid of
// 128 x 128 x 100 voxels of 1 mm.
// - RBF: Vol_UltrasoundInterpolRBF beside nanoflann radius searches over every frame pixel (tree
//   built once, outside the timing) at the same voxel centres, radius the box's half diagonal;
// - GWM hole filling (30 % holes, radius 1) beside ITK's MedianImageFilter of radius 1;
// - CalculVoxelIntensityDW (radius 2 mm) beside the same nanoflann searches at radius 2 mm.
#include <Dicom/dcm_data.h>
#include <Volume/vol_data.h>
#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

#include "bench_peer_headers.h"
KESTRANO_PEER_HEADERS_BEGIN
#include <nanoflann.hpp>
KESTRANO_PEER_HEADERS_END
#include <random>
#include <vector>

#include "bench_compare.h"
#include "contour_test_util.h"
#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkMedianImageFilter.h>
#include <itkMultiThreaderBase.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

namespace {

using namespace kestrano::bench;

constexpr int kFrames = 100, kSize = 256, kX = 128, kY = 128, kZ = 100;

struct Cloud {
    std::vector<std::array<double, 3>> pts;
    size_t kdtree_get_point_count() const { return pts.size(); }
    double kdtree_get_pt(size_t i, size_t d) const { return pts[i][d]; }
    template <class B>
    bool kdtree_get_bbox(B&) const {
        return false;
    }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3>;

struct Sweep {
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    std::vector<DCM_STRUCT*> list;
    Cloud cloud;
    std::unique_ptr<Tree> tree;
    Sweep() {
        for (int k = 0; k < kFrames; ++k) {
            SliceGeometry g;
            g.position[2] = k;
            g.colPixelSize = g.rowPixelSize = 0.5;
            images.push_back(MakeSlice("US", kSize, kSize, g, [k](int c, int r) {
                return static_cast<int>(100 + 50 * std::sin(c * 0.5 / 7.0) * std::cos(r * 0.5 / 5.0) +
                                        0.5 * k);
            }));
        }
        list = Raw(images);
        for (DCM_STRUCT* f : list)
            for (int c = 0; c < kSize; ++c)
                for (int r = 0; r < kSize; ++r) {
                    const MTH_3D_DOUBLE P = f->Get3DPoint(c, r);  // US frames map every pixel
                    cloud.pts.push_back({P.x, P.y, P.z});
                }
        tree = std::make_unique<Tree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree->buildIndex();
    }
};

const Sweep& TheSweep() {
    static const Sweep sweep;
    return sweep;
}

std::unique_ptr<VOL_STRUCT> Grid() {
    auto v = std::make_unique<VOL_STRUCT>(unsigned(kX), unsigned(kY), unsigned(kZ));
    v->header->voxelSize = MTH_3D_DOUBLE(1, 1, 1);
    v->header->upperLeft = MTH_3D_DOUBLE(0, 0, 0);
    v->header->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    v->header->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    v->header->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    v->data->Init(-1);
    return v;
}

// Radius searches at every voxel centre, the peer of the passes' neighbour gathering.
void Searches(const Sweep& s, double radius) {
    std::vector<std::pair<uint32_t, double>> found;
    size_t total = 0;
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x) {
                const double q[3] = {double(x), double(y), double(z)};
                total +=
                    s.tree->radiusSearch(q, radius * radius, found, nanoflann::SearchParams(32, 0, false));
            }
    benchmark::DoNotOptimize(total);
}

void BM_RBF(benchmark::State& state) {
    const Sweep& s = TheSweep();
    auto v = Grid();
    // The radius-1 box spans about 2 x 2 x 2 mm around the centre.
    CompareCpu(
        state, [&] { v->Vol_UltrasoundInterpolRBF(&s.list); }, [&] { Searches(s, std::sqrt(3.0)); });
}
BENCHMARK(BM_RBF)->Unit(benchmark::kSecond)->Iterations(1);

void BM_DW(benchmark::State& state) {
    const Sweep& s = TheSweep();
    auto v = Grid();
    CompareCpu(
        state, [&] { v->CalculVoxelIntensityDW(&s.list, 2.0, 5); }, [&] { Searches(s, 2.0); });
}
BENCHMARK(BM_DW)->Unit(benchmark::kSecond)->Iterations(1);

void BM_GWMHoleFilling(benchmark::State& state) {
    auto v = Grid();
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<int16_t> start(v->data->GetNbOfVoxels());
    for (auto& s : start) s = u(rng) < 0.3 ? int16_t{-1} : static_cast<int16_t>(rng() % 256);
#ifdef KESTRANO_HAVE_ITK
    std::copy(start.begin(), start.end(), v->data->GetIDataAddress());
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    const auto image = ToItk(*v->data);
    CompareCpu(
        state,
        [&] {
            std::copy(start.begin(), start.end(), v->data->GetIDataAddress());
            v->Vol_UltrasoundInterpolGWMHoleFilling(nullptr, 1, 0.15, 0.2);
        },
        [&] {
            using Median = itk::MedianImageFilter<ItkVolume, ItkVolume>;
            auto f = Median::New();
            f->SetInput(image);
            f->SetRadius(1);
            f->SetNumberOfWorkUnits(1);  // one thread, as ours: thread CPU time compares like with like
            f->Update();
            benchmark::DoNotOptimize(f->GetOutput()->GetBufferPointer());
        });
#else
    for (auto _ : state) {
        std::copy(start.begin(), start.end(), v->data->GetIDataAddress());
        v->Vol_UltrasoundInterpolGWMHoleFilling(nullptr, 1, 0.15, 0.2);
    }
#endif
}
BENCHMARK(BM_GWMHoleFilling)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
