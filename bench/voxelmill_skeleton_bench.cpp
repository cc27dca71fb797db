// Voxelmill's skeleton on a seeded 128^3 tree of tubes (radii 6 down to 2), single-threaded:
// - the Euclidean map (code 44) beside ITK's SignedMaurerDistanceMapImageFilter (target: within
//   10x);
// - the 3-4-5 chamfer map (code 30) beside ITK's FastChamferDistanceImageFilter (target: within
//   5x);
// - the thinning (code 37) then the tracing (code 43) of its skeleton (target: under 10 s).
// Each comparison reports both times and the ratio ours / peer.
#include <Voxelmill/vpg_skeleton.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#include "voxelmill_test_util.h"

#ifdef KESTRANO_HAVE_ITK
// Times the steps that lead from a solid object to a traced skeleton, on one tree volume shared by
// the three benchmarks. The two distance maps each run beside an ITK filter through Compare, with
// ToItk recoding the object into the values that filter expects. The third benchmark has no peer:
// it chains two operators, the second reading the volume the first wrote, and takes its own clock
// readings to split the time between them. It also runs without ITK, while the maps then stop with
// an error message.
KESTRANO_PEER_HEADERS_BEGIN
#include <itkFastChamferDistanceImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
// The side of the cube. ToItk and the copy in BM_ChamferMap size their buffers from it, so it must
// match the volume that Tree returns.
constexpr unsigned kN = 128;

// Built on the first call and shared afterwards. The benchmarks write their results to other
// volumes, so each starts from the same tree.
VOL_STRUCT& Tree() {
    static std::unique_ptr<VOL_STRUCT> v = TreeOfTubes(kN, 11, 6.0, 2.0, 4);
    return *v;
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    kestrano::bench::ComparePerRun(state, ours, peer, 1.0, "ours_s", "peer_s");
}

// Counts exact matches with 32761, so it serves both the input tree and the thinned skeleton.
size_t ObjectVoxels(const VOL_STRUCT& v) {
    const int16_t* p = v.data->GetIDataAddress();
    return static_cast<size_t>(std::count(p, p + v.data->GetNbOfVoxels(), int16_t{32761}));
}

#ifdef KESTRANO_HAVE_ITK
// The source must hold kN x kN x kN voxels: the image is allocated at that size, while the copy
// loop runs over the source's own voxel count.
template <typename T>
typename itk::Image<T, 3>::Pointer ToItk(const VOL_STRUCT& v, T object, T background) {
    auto image = itk::Image<T, 3>::New();
    typename itk::Image<T, 3>::RegionType region;
    region.SetSize({{kN, kN, kN}});
    image->SetRegions(region);
    image->Allocate();
    const int16_t* p = v.data->GetIDataAddress();
    T* q = image->GetBufferPointer();
    for (size_t i = 0; i < v.data->GetNbOfVoxels(); ++i) q[i] = p[i] == 32761 ? object : background;
    return image;
}
#endif

void BM_EuclideanMap(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Tree();
    auto image = ToItk<uint8_t>(in, 1, 0);
    // Allocated once outside the lambda and reused by each run, so its construction is not timed.
    VOL_STRUCT out(&in);
    auto ours = [&] {
        VPG_SKELETON s(&in);
        s.SetVolOut(&out);
        s.SetTools(44);
        benchmark::DoNotOptimize(s.Apply());
    };
    auto peer = [&] {
        using Filter = itk::SignedMaurerDistanceMapImageFilter<itk::Image<uint8_t, 3>, itk::Image<float, 3>>;
        auto f = Filter::New();
        f->SetInput(image);
        // Distances are counted in voxels; the next setting asks for the distance itself, not its
        // square.
        f->SetUseImageSpacing(false);
        f->SetSquaredDistance(false);
        // By default the filter gives negative distances inside the object.
        f->SetInsideIsPositive(true);
        f->Update();
    };
    Compare(state, ours, peer);
    state.counters["object_voxels"] = double(ObjectVoxels(in));
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_ChamferMap(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Tree();
    using Image = itk::Image<float, 3>;
    // The object starts at a value far above any distance in the cube, whose diagonal is about 220
    // voxels, and the background starts at 0. The filter then lowers the object voxels from the
    // background inwards.
    auto image = ToItk<float>(in, 1.0e4f, 0.0f);
    auto ours = [&] {
        VOL_STRUCT out(&in);
        VPG_SKELETON s(&in);
        s.SetVolOut(&out);
        s.SetTools(30);
        benchmark::DoNotOptimize(s.Apply());
    };
    auto peer = [&] {
        // Each run starts from its own copy of the initial values, so the image prepared above
        // stays as it was.
        auto copy = Image::New();
        copy->SetRegions(image->GetLargestPossibleRegion());
        copy->Allocate();
        std::memcpy(copy->GetBufferPointer(), image->GetBufferPointer(),
                    sizeof(float) * size_t(kN) * kN * kN);
        auto f = itk::FastChamferDistanceImageFilter<Image, Image>::New();
        f->SetInput(copy);
        // Equal to the starting value of the object voxels, which marks them as not yet reached.
        f->SetMaximumDistance(1.0e4f);
        f->Update();
    };
    Compare(state, ours, peer);
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_ThinningThenTracing(benchmark::State& state) {
    VOL_STRUCT& in = Tree();
    double thinSeconds = 0.0, traceSeconds = 0.0;
    size_t skeleton = 0, branches = 0, nodes = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Built before t0, so its construction is not part of the thinning time.
        VOL_STRUCT thin(&in);
        const auto t0 = Clock::now();
        VPG_SKELETON s(&in);
        s.SetVolOut(&thin);
        s.SetTools(37);
        // Without a skeleton there is nothing to trace. Returning here also skips the averages
        // below, which divide by the number of completed runs.
        if (!s.Apply()) {
            state.SkipWithError("the thinning refused the volume");
            return;
        }
        const auto t1 = Clock::now();
        VOL_STRUCT traced(&in);
        // The tracing takes the thinned volume as its input, so it must come after the thinning
        // has succeeded.
        VPG_SKELETON d(&thin);
        d.SetVolOut(&traced);
        d.SetTools(43);
        if (!d.Apply()) {
            state.SkipWithError("the tracing refused the skeleton");
            return;
        }
        const auto t2 = Clock::now();
        thinSeconds += std::chrono::duration<double>(t1 - t0).count();
        traceSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Counted after t2 and so outside both stage times, although the library's own loop time
        // includes it.
        skeleton = ObjectVoxels(thin);
        branches = d.GetBranchList().size();
        nodes = d.GetNodeList().size();
        ++runs;
    }
    // A mean over completed runs, unlike the skeleton, branch and node counts, which come from the
    // last run.
    state.counters["thinning_s"] = thinSeconds / runs;
    state.counters["tracing_s"] = traceSeconds / runs;
    state.counters["total_s"] = (thinSeconds + traceSeconds) / runs;
    state.counters["object_voxels"] = double(ObjectVoxels(in));
    state.counters["skeleton_voxels"] = double(skeleton);
    state.counters["last_branches"] = double(branches);
    state.counters["nodes"] = double(nodes);
}

}  // namespace

BENCHMARK(BM_EuclideanMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChamferMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThinningThenTracing)->Unit(benchmark::kSecond)->Iterations(1);
