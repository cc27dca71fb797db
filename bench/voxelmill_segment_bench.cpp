// Voxelmill's segmentation paths on 512 x 512 x 300 volumes, each beside a peer on the same data,
// both single-threaded:
// - labelling with 26 (code 10) and 6 (code 16) neighbours of seeded blobs beside ITK's
//   ConnectedComponentImageFilter, fully connected or not; the component counts must agree;
// - binary erosion and dilation with a sphere of diameter 7 (1 mm voxels) beside ITK's
//   BinaryErodeImageFilter and BinaryDilateImageFilter with a radius-3 ball;
// - region growing (code 1, 26 neighbours) beside ITK's ConnectedThresholdImageFilter, fully
//   connected; the grown counts must agree;
// - the histogram construction beside a plain counting loop.
// Each reports both times and the ratio ours / peer.
#include <Voxelmill/vpg_connexity_processing.h>
#include <Voxelmill/vpg_histogram_processing.h>
#include <Voxelmill/vpg_morpho_processing.h>
#include <Voxelmill/vpg_region.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#include "bench_volume.h"

#ifdef KESTRANO_HAVE_ITK
// Times Voxelmill's segmentation operators on synthetic volumes that are built once, on first use,
// and then shared between benchmarks, so building them stays out of the measured time. Each
// benchmark sets up both sides, wraps each in a lambda that leaves its result in captured locals,
// and passes the pair to Compare. The counters are filled in afterwards from those locals and so
// describe the last run. Agreement is reported as a counter and does not fail the benchmark.
// Without ITK the histogram comparison still runs, while the others stop with an error message.
KESTRANO_PEER_HEADERS_BEGIN
#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkConnectedThresholdImageFilter.h>
#include <itkMultiThreaderBase.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kestrano::bench;

// The 1 mm grid makes a length in millimetres equal to a length in voxels, which Morphology needs
// to match a diameter of 7 with a radius of 3. The voxels are left as the constructor sets them;
// Blobs writes object voxels alone and relies on the rest being 0.
std::unique_ptr<VOL_STRUCT> NewVolume() {
    auto s = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
    SetAxialGrid(*s->GetHeaderAddress(), 1.0, 1.0, 1.0);
    return s;
}

// Seeded blobs of 32761 in 0: 4000 balls of radius 2 .. 9 and a large organ-like ellipsoid.
[[maybe_unused]] VOL_STRUCT& Blobs() {
    // A function-local static runs the lambda once, on the first call. The fixed seed repeats the
    // volume from run to run, so timings stay comparable.
    static std::unique_ptr<VOL_STRUCT> v = [] {
        auto s = NewVolume();
        int16_t* p = s->data->GetIDataAddress();
        std::mt19937 gen(7);
        auto ball = [&](int cx, int cy, int cz, double rx, double ry, double rz) {
            // The bounds are clipped to the volume, so a ball near a face is cut instead of
            // writing outside the data. With cz = 2 and rz = 9 the range -7 .. 11 becomes 0 .. 11.
            for (int z = std::max(0, int(cz - rz)); z <= std::min(int(kZ) - 1, int(cz + rz)); ++z)
                for (int y = std::max(0, int(cy - ry)); y <= std::min(int(kY) - 1, int(cy + ry)); ++y)
                    for (int x = std::max(0, int(cx - rx)); x <= std::min(int(kX) - 1, int(cx + rx)); ++x) {
                        const double dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
                        // Overlapping shapes write the same value and merge, so there can be fewer
                        // components than shapes drawn.
                        if (dx * dx + dy * dy + dz * dz <= 1.0) p[x + kX * (y + size_t(kY) * z)] = 32761;
                    }
        };
        // Half-axes of 150, 120 and 100 about the centre keep the ellipsoid clear of the faces; in
        // x it spans 106 .. 406.
        ball(256, 256, 150, 150, 120, 100);
        for (int i = 0; i < 4000; ++i) {
            const double r = 2 + gen() % 8;
            ball(int(gen() % kX), int(gen() % kY), int(gen() % kZ), r, r, r);
        }
        return s;
    }();
    return *v;
}

// A CT-like volume: a body disc of 1040 +- 40 in -1000 +- 40.
VOL_STRUCT& Ct() {
    static std::unique_ptr<VOL_STRUCT> v = [] {
        auto s = NewVolume();
        std::mt19937 gen(11);
        FillBodyDisc(s->data->GetIDataAddress(), kX, kY, kZ, gen);
        return s;
    }();
    return *v;
}

// Gives the comparisons in this file the same counter names, so their reports read alike.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    ComparePerRun(state, ours, peer, 1.0, "ours_s", "peer_s");
}

#ifdef KESTRANO_HAVE_ITK
using Image = ItkVolume;
using LabelImage = itk::Image<uint32_t, 3>;
#endif

// The code picks the neighbourhood on our side, and the ITK filter is set to match it. The
// parameter goes unread when ITK is absent, hence maybe_unused.
void Labelling(benchmark::State& state, [[maybe_unused]] int code) {
#ifdef KESTRANO_HAVE_ITK
    // ITK spreads its filters over several threads by default. The limit is set before the filter
    // is created, because a filter takes its thread count from this global default.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Blobs();
    Image::Pointer image = ToItk(*in.data);
    VPG_CONNEXITY_PROCESSING cc(&in, 32761);
    cc.SetWaitBar(false);
    // The 4001 shapes drawn give at most 4001 components, far below this figure.
    cc.SetNbCompMax(1000000);
    cc.SetTools(code);
    size_t ours = 0, peers = 0;
    auto run = [&] {
        benchmark::DoNotOptimize(cc.Apply());
        ours = cc.GetComponents()->size();
    };
    auto peer = [&] {
        // A new filter in each run forces the work to be done again; an ITK filter whose inputs
        // are unchanged skips its computation on a second Update.
        auto filter = itk::ConnectedComponentImageFilter<Image, LabelImage>::New();
        filter->SetInput(image);
        // Code 10 gives true, which joins voxels across faces, edges and corners; code 16 gives
        // false, which joins them across faces alone.
        filter->SetFullyConnected(code == 10);
        filter->Update();
        peers = filter->GetObjectCount();
    };
    Compare(state, run, peer);
    state.counters["components"] = double(ours);
    state.counters["same_count"] = ours == peers;
#else
    state.SkipWithError("ITK not installed");
#endif
}

// Runs one operator on both sides, then counts the voxels on which the results differ and the size
// of each structuring element. The element sizes help to tell a different ball from a different
// operator.
void Morphology(benchmark::State& state, [[maybe_unused]] bool erosion) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Blobs();
    Image::Pointer image = ToItk(*in.data);
    VOL_STRUCT out(kX, kY, kZ);
    VPG_MORPHO_PROCESSING m(&in);
    // A diameter of 7 is 3 + 1 + 3 voxels, the extent of ITK's ball of radius 3. A refusal ends
    // the benchmark before anything is timed.
    if (!m.SetStructuringSphericElement(7)) {
        state.SkipWithError("the spherical element was refused");
        return;
    }
    m.SetVolOut(&out);
    m.SetTools(erosion ? 14 : 15);
    using Ball = itk::BinaryBallStructuringElement<int16_t, 3>;
    Ball ball;
    ball.SetRadius(3);
    // Has to follow SetRadius, since it fills the ball from the radius already set.
    ball.CreateStructuringElement();
    // Keeps the last output image alive after the filter that made it is destroyed at the end of
    // the lambda.
    Image::Pointer peerOut;
    auto run = [&] { benchmark::DoNotOptimize(m.Apply()); };
    auto peer = [&] {
        if (erosion) {
            auto f = itk::BinaryErodeImageFilter<Image, Image, Ball>::New();
            f->SetInput(image);
            f->SetKernel(ball);
            f->SetForegroundValue(32761);
            // Eroded voxels take this value. ITK's default for a signed type is its lowest value,
            // not 0.
            f->SetBackgroundValue(0);
            f->Update();
            peerOut = f->GetOutput();
        } else {
            // No background value is needed here: added voxels take the foreground value and the
            // others keep their input value.
            auto f = itk::BinaryDilateImageFilter<Image, Image, Ball>::New();
            f->SetInput(image);
            f->SetKernel(ball);
            f->SetForegroundValue(32761);
            f->Update();
            peerOut = f->GetOutput();
        }
    };
    Compare(state, run, peer);
    // Agreement away from the faces, where both read the whole element.
    size_t differ = 0;
    const int16_t* a = out.data->GetIDataAddress();
    const int16_t* b = peerOut->GetBufferPointer();
    for (size_t z = 3; z < kZ - 3; ++z)
        for (size_t y = 3; y < kY - 3; ++y)
            for (size_t x = 3; x < kX - 3; ++x) {
                const size_t i = x + kX * (y + kY * z);
                // Compares membership of the object, not raw values, and adds 1 where just one
                // side marks the voxel.
                differ += (a[i] == 32761) != (b[i] == 32761);
            }
    size_t ourElement = 0, peerElement = 0;
    const VPG_FILTER* k = m.GetFilter();
    for (int i = 0; i < k->GetSizeX() * k->GetSizeY() * k->GetSizeZ(); ++i)
        ourElement += k->GetDataFilter()[i] != 0;
    for (auto it = ball.Begin(); it != ball.End(); ++it) peerElement += *it != 0;
    state.counters["element_ours"] = double(ourElement);
    state.counters["element_itk"] = double(peerElement);
    state.counters["differing_voxels"] = double(differ);
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_RegionGrowing(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Ct();
    Image::Pointer image = ToItk(*in.data);
    VOL_STRUCT out(kX, kY, kZ);
    VPG_REGION r(&in);
    r.SetVolOut(&out);
    r.SetSeed(256, 256, 150);
    // The window 900 .. 1200 holds the body's 1000 .. 1080 and leaves out the surroundings near
    // -1000. The seed at the centre lies in the body.
    r.SetMinGL(900);
    r.SetMaxGL(1200);
    r.SetConnectedness(15);
    r.SetTools(1);
    size_t peerCount = 0;
    auto run = [&] { benchmark::DoNotOptimize(r.Apply()); };
    auto peer = [&] {
        auto f = itk::ConnectedThresholdImageFilter<Image, Image>::New();
        f->SetInput(image);
        f->SetLower(900);
        f->SetUpper(1200);
        f->SetReplaceValue(1);
        // ITK's default is face connectivity, which could grow a smaller region.
        f->SetConnectivity(
            itk::ConnectedThresholdImageFilter<Image, Image>::ConnectivityEnum::FullConnectivity);
        Image::IndexType seed = {{256, 256, 150}};
        f->SetSeed(seed);
        f->Update();
        const int16_t* p = f->GetOutput()->GetBufferPointer();
        // The lambda runs once per iteration, so without this reset the counts of successive runs
        // would add up.
        peerCount = 0;
        for (size_t i = 0; i < kVoxels; ++i) peerCount += p[i] == 1;
    };
    Compare(state, run, peer);
    size_t ours = 0;
    // Each side is counted by its own mark: 32761 in our output, 1 in the peer's.
    for (size_t i = 0; i < kVoxels; ++i) ours += out.data->GetIDataAddress()[i] == 32761;
    state.counters["grown"] = double(ours);
    state.counters["same_count"] = ours == peerCount;
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_Histogram(benchmark::State& state) {
    VOL_STRUCT& in = Ct();
    // Shift the CT values into the counted range, as an MR series would be.
    static std::unique_ptr<VOL_STRUCT> mr = [&] {
        // Works on a copy, because BM_RegionGrowing needs the unshifted values of the shared
        // volume.
        auto s = std::make_unique<VOL_STRUCT>(&in);
        int16_t* p = s->data->GetIDataAddress();
        // The surroundings move from -1000 +- 40 to 60 .. 140 and the body from 1040 +- 40 to 2100
        // .. 2180.
        for (size_t i = 0; i < kVoxels; ++i) p[i] = int16_t(p[i] + 1100);
        return s;
    }();
    std::vector<uint32_t> counts;
    int maxIndice = 0;
    auto run = [&] {
        // Constructed inside the run, so that each iteration builds the histogram anew.
        VPG_HISTOGRAM_PROCESSING h(mr.get());
        maxIndice = h.GetMaxIndice();
        benchmark::DoNotOptimize(h.GetHistoAddress());
    };
    auto peer = [&] {
        // Clears the bins 0 .. 32760 again for each run; the test below keeps other values from
        // indexing outside them.
        counts.assign(32761, 0);
        const int16_t* p = mr->data->GetIDataAddress();
        for (size_t i = 0; i < kVoxels; ++i)
            if (p[i] >= 0 && p[i] < 32761) ++counts[p[i]];
        benchmark::DoNotOptimize(counts.data());
    };
    Compare(state, run, peer);
    // max_element returns the first of equal maxima, so on a tie the peer's mode is the lowest
    // grey value.
    state.counters["same_mode"] =
        maxIndice == int(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

void BM_Label26(benchmark::State& s) {
    Labelling(s, 10);
}
void BM_Label6(benchmark::State& s) {
    Labelling(s, 16);
}
void BM_BinaryErosion7(benchmark::State& s) {
    Morphology(s, true);
}
void BM_BinaryDilation7(benchmark::State& s) {
    Morphology(s, false);
}

}  // namespace

// The iteration counts are fixed because each run covers 512 x 512 x 300 = 78,643,200 voxels.
BENCHMARK(BM_Label26)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Label6)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_BinaryErosion7)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BinaryDilation7)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RegionGrowing)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Histogram)->Unit(benchmark::kSecond)->Iterations(5);
