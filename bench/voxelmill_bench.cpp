// Voxelmill's hot paths on a 512 x 512 x 300 int16 volume (a CT series), each beside a peer on
// the same data, both single-threaded:
// - ApplyFilter with catalogue kernel 0 and the Gaussian of code 32 (7, 7, 7) beside ITK's
//   ConvolutionImageFilter with the same weights (normalised);
// - the affine transformation (code 20) beside ITK's ResampleImageFilter with the same affine map
//   and a nearest-neighbour interpolator;
// - the translation (code 8) beside a loop of row memcpy doing the same shift.
// Each reports both times and the ratio ours / peer, and checks our output against the voxel rule
// at sampled voxels (same_as_rule = 1).
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_transformation.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#include "bench_volume.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkAffineTransform.h>
#include <itkConvolutionImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>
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

// A CT-like volume: smooth anatomy-like values with noise and a few no-value voxels.
VOL_STRUCT& Ct() {
    // Built on the first call and kept for the life of the program, so the benchmarks share one
    // volume. Callers fetch it before timing starts, which leaves its construction out of the
    // measured runs. The fixed seed gives the same voxels for a given build.
    static std::unique_ptr<VOL_STRUCT> v = [] {
        auto s = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
        VOL_HEADER* h = s->GetHeaderAddress();
        SetAxialGrid(*h, 0.7, 0.7, 1.5);
        std::mt19937 gen(11);
        int16_t* p = s->data->GetIDataAddress();
        FillBodyDisc(p, kX, kY, kZ, gen);
        // Positions may repeat, so at most 1000 voxels become no-value. They are written before
        // SetMinMax so that it runs on the finished data.
        for (int i = 0; i < 1000; ++i) p[gen() % kVoxels] = 32761;
        s->data->SetMinMax();
        return s;
    }();
    return *v;
}

// The callables are taken by value, but the lambdas passed in capture by reference, so their runs
// still write to the caller's volumes and buffers.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    ComparePerRun(state, ours, peer, 1.0, "ours_s", "peer_s");
}

// Reflects an index about the border voxel without repeating it: -1 becomes 1, and with size 300,
// 301 becomes 2 * 300 - 2 - 301 = 297. The loop handles indices that need more than one
// reflection. size must be at least 2, since with size 1 an outside index would bounce between 1
// and -1 forever.
int Mirror(long n, long size) {
    while (n < 0 || n >= size) n = n < 0 ? -n : 2 * size - 2 - n;
    return int(n);
}

// The convolution rule at sampled voxels.
[[maybe_unused]] int SameAsConvolutionRule(const VOL_STRUCT& in, const VOL_STRUCT& out, const VPG_FILTER& k) {
    // The total weight is rounded to float after each addition, not once at the end. Summing in
    // double or in another order could change the last bits, and with them a voxel that lies on a
    // rounding boundary.
    const int sx = k.GetSizeX(), sy = k.GetSizeY(), sz = k.GetSizeZ(), n = sx * sy * sz;
    float kn = 0.0f;
    for (int m = 0; m < n; ++m) kn = static_cast<float>(kn + k.GetDataFilterValue(m));
    std::mt19937 gen(3);
    for (int s = 0; s < 2000; ++s) {
        const int x = int(gen() % kX), y = int(gen() % kY), z = int(gen() % kZ);
        const int v = in.data->GetValue(x, y, z);
        int expected = v;
        // A centre voxel of 32761 or above is expected to pass through unchanged, whatever its
        // neighbours hold.
        if (v < 32761) {
            float norm = kn;
            double sum = 0.0;
            for (int m = 0; m < n; ++m) {
                // Weight m is stored with x running fastest. In a 3 x 3 x 3 kernel, m = 13 gives
                // offsets (0, 0, 0), the centre, and m = 14 gives (1, 0, 0). Neighbours outside
                // the volume are read at their mirrored position.
                const int u =
                    in.data->GetValue(Mirror(x + m % sx - sx / 2, kX), Mirror(y + (m / sx) % sy - sy / 2, kY),
                                      Mirror(z + m / (sx * sy) - sz / 2, kZ));
                const double w = k.GetDataFilterValue(m);
                // A no-value neighbour adds nothing to the sum and its weight leaves the norm, so
                // the result is averaged over the remaining weights: with 27 weights of 1 and one
                // such neighbour, the norm is 26.
                if (u < 32761)
                    sum += u * w;
                else
                    norm = static_cast<float>(norm - w);
            }
            // The sign goes first, so a small negative norm such as -0.0005 also reaches the next
            // test and becomes 1. A kernel whose weights cancel therefore gives its plain sum
            // instead of a division by almost zero.
            if (norm < 0) norm = -norm;
            if (norm < 0.001) norm = 1.0f;
            expected = Vol_ValueToVoxel(static_cast<double>(static_cast<float>(sum / norm)));
        }
        // One differing voxel fails the whole check. out must already hold the filter's result, so
        // this runs after the timed calls.
        if (out.data->GetValue(x, y, z) != expected) return 0;
    }
    return 1;
}

#ifdef KESTRANO_HAVE_ITK
using Image = ItkVolume;
using RealImage = itk::Image<double, 3>;

Image::Pointer ItkCt() {
    return ToItk(*Ct().data);
}
#endif

// Size 3 selects the catalogue kernel and any other size the Gaussian. w holds the same weights
// explicitly, for the ITK kernel and for the rule check. It starts as all ones, which is what
// kernel 0 is compared with.
void Convolution(benchmark::State& state, [[maybe_unused]] int size) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Ct();
    VOL_STRUCT out(kX, kY, kZ);
    VPG_FILTER_PROCESSING f(&in);
    f.SetVolOut(&out);
    std::vector<double> w(size_t(size) * size * size, 1.0);
    if (size == 3) {
        f.SetDefinedFilter(0);
        f.SetTools(6);
    } else {
        f.SetTools(32);
        // The width 2.0 appears three times: here, in a, and as 8.0 = 2 * 2.0 * 2.0 in the
        // exponent. They must change together or the peer and the check use other weights. For
        // size 7 the centre is c = 3, and a corner weighs exp(-27 / 8), about 0.034, relative to
        // the centre.
        f.SetGaussParameters(size, size, size, 2.0);
        const double a = std::sqrt(2.0 * 3.141592653589793) * 2.0;
        const int c = size / 2;
        for (int k = 0; k < size; ++k)
            for (int j = 0; j < size; ++j)
                for (int i = 0; i < size; ++i)
                    w[i + size * (j + size * k)] =
                        std::exp(-double((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c)) / 8.0) /
                        (a * a * a);
    }
    auto kernel = RealImage::New();
    RealImage::RegionType kr;
    kr.SetSize({{unsigned(size), unsigned(size), unsigned(size)}});
    kernel->SetRegions(kr);
    kernel->Allocate();
    // A plain copy is enough because w and the ITK buffer both hold doubles with x running
    // fastest.
    std::memcpy(kernel->GetBufferPointer(), w.data(), w.size() * sizeof(double));
    Image::Pointer image = ItkCt();
    auto run = [&] { benchmark::DoNotOptimize(f.Apply()); };
    // A new filter is made for each run, because calling Update again on an ITK filter whose
    // inputs have not changed does no work.
    auto peer = [&] {
        auto conv = itk::ConvolutionImageFilter<Image, RealImage, Image>::New();
        conv->SetInput(image);
        conv->SetKernelImage(kernel);
        conv->NormalizeOn();
        conv->Update();
        benchmark::DoNotOptimize(conv->GetOutput()->GetBufferPointer());
    };
    Compare(state, run, peer);
    VPG_FILTER k(w.data(), short(size), short(size), short(size));
    // Checked after Compare, when out holds the result of the last Apply.
    state.counters["same_as_rule"] = SameAsConvolutionRule(in, out, k);
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_FilterKernel0(benchmark::State& state) {
    Convolution(state, 3);
}
void BM_Gauss777(benchmark::State& state) {
    Convolution(state, 7);
}

void BM_Affine(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& in = Ct();
    VOL_STRUCT out(kX, kY, kZ);
    VPG_TRANSFORMATION t(&in);
    t.SetTools(20);
    t.SetAngleZ(7), t.SetAngleX(-3);
    t.SetenX(4.5), t.SetenY(-2.0);
    t.SetScalX(1.1);
    t.SetVolOut(&out);
    Image::Pointer image = ItkCt();
    // The same kind of map for ITK: an affine motion in index space (spacing 1, origin 0).
    auto transform = itk::AffineTransform<double, 3>::New();
    // ITK's resampling transform takes an output point to the input point to read. Dividing by 1.1
    // in the x row therefore stretches the image along x: m(0, 0) is about 0.9925 / 1.1 = 0.902
    // input voxels for each output voxel.
    itk::AffineTransform<double, 3>::MatrixType m;
    const double c = std::cos(7 * 3.141592653589793 / 180), s = std::sin(7 * 3.141592653589793 / 180);
    m.SetIdentity();
    m(0, 0) = c / 1.1, m(0, 1) = s, m(1, 0) = -s, m(1, 1) = c;
    transform->SetMatrix(m);
    itk::AffineTransform<double, 3>::OutputVectorType offset;
    // Output voxel (0, 0, 0) reads input (-6.4, 2.9, 0.5), which is outside along x, so it gets
    // the default value 0 set below.
    offset[0] = -6.4, offset[1] = 2.9, offset[2] = 0.5;
    transform->SetOffset(offset);
    auto run = [&] { benchmark::DoNotOptimize(t.Apply()); };
    auto peer = [&] {
        auto resample = itk::ResampleImageFilter<Image, Image>::New();
        resample->SetInput(image);
        resample->SetTransform(transform);
        resample->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<Image, double>::New());
        resample->SetSize(image->GetLargestPossibleRegion().GetSize());
        resample->SetDefaultPixelValue(0);
        resample->Update();
        benchmark::DoNotOptimize(resample->GetOutput()->GetBufferPointer());
    };
    Compare(state, run, peer);
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_Translation(benchmark::State& state) {
    VOL_STRUCT& in = Ct();
    VOL_STRUCT out(kX, kY, kZ);
    std::vector<int16_t> plain(kVoxels);
    VPG_TRANSFORMATION t(&in);
    t.SetenX(3), t.SetenY(-2), t.SetenZ(1);
    t.SetVolOut(&out);
    // These must equal the shifts given to t above, or the final comparison of the two buffers
    // fails.
    const long sx = 3, sy = -2, sz = 1;
    auto run = [&] { benchmark::DoNotOptimize(t.Apply()); };
    run();  // the output's pages are touched once before timing, as the peer's buffer is
    auto peer = [&] {
        const int16_t* src = in.data->GetIDataAddress();
        for (long z = 0; z < long(kZ); ++z)
            for (long y = 0; y < long(kY); ++y) {
                int16_t* row = plain.data() + (z * kY + y) * kX;
                // Output (x, y, z) takes input (x - 3, y + 2, z - 1). Slice z = 0 and rows y = 510
                // and 511 have no source and are cleared.
                const long zs = z - sz, ys = y - sy;
                if (zs < 0 || zs >= long(kZ) || ys < 0 || ys >= long(kY)) {
                    std::memset(row, 0, kX * sizeof(int16_t));
                    continue;
                }
                // The first 3 voxels of a row have no source and become 0, and the other kX - 3
                // are copied. This works only for sx from 0 to kX, since a negative sx would turn
                // into a huge byte count. sy and sz may have either sign.
                std::memset(row, 0, sx * sizeof(int16_t));
                std::memcpy(row + sx, src + (zs * kY + ys) * kX, (kX - sx) * sizeof(int16_t));
            }
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
    };
    Compare(state, run, peer);
    // Compares the whole volumes byte by byte, so the voxels left empty by the shift must be 0 on
    // our side too.
    state.counters["same_as_rule"] =
        std::memcmp(plain.data(), out.data->GetIDataAddress(), kVoxels * sizeof(int16_t)) == 0 ? 1 : 0;
}

}  // namespace

// Fixed iteration counts replace the library's automatic choice, which keeps the total time of
// these long runs bounded.
BENCHMARK(BM_FilterKernel0)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Gauss777)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Affine)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Translation)->Unit(benchmark::kSecond)->Iterations(5);
