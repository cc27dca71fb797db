// Voxelmill's filters beside peers on the same data, single-threaded:
// - Deriche smoothing along each axis and the Deriche derivative (smoothing along two axes, the
//   derivative along the third) on 512 x 512 x 300, beside ITK's RecursiveGaussianImageFilter of
//   order 0 along the same axis, and orders 0, 0, 1 along the same axes;
// - the separable ApplyFilter with three 7-weight kernels on 512 x 512 x 300 beside a plain
//   three-pass float loop, both with their buffers already made; extra_bytes_per_voxel is the size
//   of the work volumes over the voxels;
// - on 256 x 256 x 100, the three-class mixture fit (run to convergence, at most 50 iterations)
//   beside a plain loop of one Gaussian density per voxel and class for 20 iterations, and one ICM
//   sweep (from labels that are already stable) beside a plain 3 x 3 x 3 box sum of the labels.
// Each reports both times and the ratio ours / peer.
#include <Voxelmill/vpg_classification_processing.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_markov_segmentation.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkRecursiveGaussianImageFilter.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Returns a volume owned by the caller, with unit voxels and axes along x, y and z. ITK images
// also default to spacing 1, so lengths mean the same on both sides.
std::unique_ptr<VOL_STRUCT> NewVolume(unsigned x, unsigned y, unsigned z) {
    auto s = std::make_unique<VOL_STRUCT>(x, y, z);
    VOL_HEADER* h = s->GetHeaderAddress();
    h->voxelSize.Set3DCoord(1.0, 1.0, 1.0);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    return s;
}

// A head-like volume: background 40, a body of 145 with a shell of 195, noise +- 12.
std::unique_ptr<VOL_STRUCT> Head(unsigned X, unsigned Y, unsigned Z) {
    auto s = NewVolume(X, Y, Z);
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> noise(-12, 12);
    int16_t* p = s->data->GetIDataAddress();
    for (size_t z = 0; z < Z; ++z)
        for (size_t y = 0; y < Y; ++y)
            for (size_t x = 0; x < X; ++x) {
                // Scales the offset from the centre by the half-axes of an ellipsoid, 0.45 of each
                // size. With X = 512 the centre is 256 and the half-axis 230.4, so x = 0 gives
                // -1.11 and lies outside. Dividing by 2.0 makes the subtraction a double one; with
                // unsigned integers it would wrap below the centre.
                const double dx = (x - X / 2.0) / (0.45 * X), dy = (y - Y / 2.0) / (0.45 * Y),
                             dz = (z - Z / 2.0) / (0.45 * Z);
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                // The tests run from the outside in, so the shell is 0.9 < r <= 1. On the central
                // row x = 30 gives r = 0.98 and a value of 195 +- 12. The three ranges, 28 to 52,
                // 133 to 157 and 183 to 207, do not overlap.
                p[x + X * (y + size_t(Y) * z)] = static_cast<int16_t>((r > 1     ? 40
                                                                       : r > 0.9 ? 195
                                                                                 : 145) +
                                                                      noise(gen));
            }
    return s;
}

// Made on first use and shared by the Deriche and separable benchmarks, which fetch it before
// timing. It holds 78,643,200 voxels, about 157 MB, until the program ends.
VOL_STRUCT& Large() {
    static std::unique_ptr<VOL_STRUCT> v = Head(512, 512, 300);
    return *v;
}
VOL_STRUCT& Medium() {
    static std::unique_ptr<VOL_STRUCT> v = Head(256, 256, 100);
    return *v;
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    kestrano::bench::ComparePerRun(state, ours, peer, 1.0, "ours_s", "peer_s");
}

#ifdef KESTRANO_HAVE_ITK
using ShortImage = itk::Image<short, 3>;
using FloatImage = itk::Image<float, 3>;

// Copies the voxels, so the image does not depend on the volume's lifetime. Both sides store
// 2-byte values with x running fastest, which is what allows a single memcpy.
ShortImage::Pointer ToItk(const VOL_STRUCT& v) {
    auto image = ShortImage::New();
    ShortImage::SizeType size;
    size[0] = v.data->GetXSize();
    size[1] = v.data->GetYSize();
    size[2] = v.data->GetZSize();
    image->SetRegions(ShortImage::RegionType(size));
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), v.data->GetIDataAddress(), v.data->GetNbOfVoxels() * 2);
    return image;
}

// Runs one recursive pass along one axis; order 0 smooths and any other value takes the first
// derivative. In cannot be deduced from In::Pointer, so callers must name it. The filter is made
// anew on each call, so repeated runs on the same image do the work again.
template <typename In>
FloatImage::Pointer Recursive(typename In::Pointer in, unsigned axis, int order) {
    using Filter = itk::RecursiveGaussianImageFilter<In, FloatImage>;
    auto f = Filter::New();
    f->SetInput(in);
    f->SetDirection(axis);
    // ITK takes sigma in physical units. With the default spacing of 1, this is one voxel.
    f->SetSigma(1.0);
    f->SetOrder(order == 0 ? itk::GaussianOrderEnum::ZeroOrder : itk::GaussianOrderEnum::FirstOrder);
    f->SetNumberOfWorkUnits(1);
    f->Update();
    FloatImage::Pointer out = f->GetOutput();
    // Detaches the result from f, which goes out of scope here, so a later filter that reads it
    // does not refer back to this one.
    out->DisconnectPipeline();
    return out;
}
#endif

void BM_DericheSmooth(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    // The benchmark argument is the axis, 0 to 2, used for both sides.
    const short axis = static_cast<short>(state.range(0));
    VOL_STRUCT& in = Large();
    auto out = NewVolume(512, 512, 300);
    ShortImage::Pointer image = ToItk(in);
    VPG_FILTER_PROCESSING f(&in);
    f.SetVolOut(out.get());
    f.SetDericheDirection(axis);
    Compare(
        state, [&] { benchmark::DoNotOptimize(f.DericheSmooth()); },
        [&] { benchmark::DoNotOptimize(Recursive<ShortImage>(image, axis, 0)); });
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_DericheDerivative(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    const short d = static_cast<short>(state.range(0));
    // The two axes other than d, in increasing order: d = 0 gives 1 and 2, d = 2 gives 0 and 1.
    static constexpr unsigned first[3] = {1, 0, 0}, second[3] = {2, 2, 1};
    VOL_STRUCT& in = Large();
    auto out = NewVolume(512, 512, 300);
    ShortImage::Pointer image = ToItk(in);
    VPG_FILTER_PROCESSING f(&in);
    f.SetVolOut(out.get());
    Compare(
        state,
        [&] {
            // Set before each call, so a run does not depend on the direction left by the previous
            // one.
            f.SetDericheDirection(d);
            benchmark::DoNotOptimize(f.DericheDerivative());
        },
        [&] {
            // Two smoothing passes, then the derivative along d. The first pass reads shorts and
            // the others read the float result of the pass before.
            FloatImage::Pointer a = Recursive<ShortImage>(image, first[d], 0);
            FloatImage::Pointer b = Recursive<FloatImage>(a, second[d], 0);
            benchmark::DoNotOptimize(Recursive<FloatImage>(b, d, 1));
        });
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_Separable7(benchmark::State& state) {
    VOL_STRUCT& in = Large();
    auto out = NewVolume(512, 512, 300);
    double w[7] = {1, 4, 9, 12, 9, 4, 1};
    VPG_FILTER_1D k(w, 7);
    VPG_FILTER_PROCESSING f(&in);
    f.SetVolOut(out.get());
    const size_t N = in.data->GetNbOfVoxels();
    const long X = 512, Y = 512, Z = 300;
    std::vector<float> a(N), b(N);
    // The sum of the weights, 1 + 4 + 9 + 12 + 9 + 4 + 1 = 40, so a constant region keeps its
    // value through each pass. It must change with w.
    const float norm = 40.0f;
    // The first call makes the work volumes (the peer's buffers are made above, untimed too).
    benchmark::DoNotOptimize(f.ApplyFilter(&k, &k, &k, 1, 0, false));
    Compare(
        state, [&] { benchmark::DoNotOptimize(f.ApplyFilter(&k, &k, &k, 1, 0, false)); },
        [&] {
            const int16_t* p = in.data->GetIDataAddress();
            // Distance in elements between neighbours along x, y and z: 1, 512 and 262144.
            const size_t steps[3] = {1, size_t(X), size_t(X) * Y};
            // Refilled on each run, since the passes below overwrite a. The conversion to float is
            // part of the peer's time.
            for (size_t i = 0; i < N; ++i) a[i] = p[i];
            std::vector<float>* src = &a;
            std::vector<float>* dst = &b;
            // Each pass reads src and writes dst. dst first receives a copy of src, so voxels
            // within 3 of either end of the axis, which are not computed, keep their value from
            // the previous pass.
            for (int axis = 0; axis < 3; ++axis) {
                const long n = axis == 0 ? X : axis == 1 ? Y : Z;
                const size_t s = steps[axis];
                *dst = *src;
                for (long z = 0; z < Z; ++z)
                    for (long y = 0; y < Y; ++y) {
                        const long c0 = axis == 0 ? 0 : axis == 1 ? y : z;
                        // For the y and z passes the whole row shares one coordinate along the
                        // axis, so a row near the border is skipped at once. With Z = 300, slices
                        // 3 to 296 are computed.
                        if (axis != 0 && (c0 < 3 || c0 >= n - 3)) continue;
                        float* o = dst->data() + (z * Y + y) * X;
                        const float* q = src->data() + (z * Y + y) * X;
                        // Only the x pass shortens the row, to x = 3 to 508, because its 7 weights
                        // reach along the row itself.
                        const long x0 = axis == 0 ? 3 : 0, x1 = axis == 0 ? X - 3 : X;
                        for (long x = x0; x < x1; ++x) {
                            float sum = 0;
                            // s is cast to a signed type because t - 3 runs from -3 to 3. In the z
                            // pass the offsets reach 786432 elements either way.
                            for (int t = 0; t < 7; ++t) sum += q[x + (t - 3) * long(s)] * float(w[t]);
                            o[x] = sum / norm;
                        }
                    }
                // Swaps the pointers, not the data. The passes write b, a and b in turn, so after
                // the last swap src points at the final result.
                std::swap(src, dst);
            }
            benchmark::DoNotOptimize(src->data());
        });
    // Read after the runs, when the work volumes exist. Their elements take 4 bytes, so two
    // buffers of N elements each would report 8.
    state.counters["extra_bytes_per_voxel"] =
        double((f.GetWorkBuffer1().size() + f.GetWorkBuffer2().size()) * sizeof(int32_t)) / double(N);
}

void BM_MixtureFit(benchmark::State& state) {
    VOL_STRUCT& in = Medium();
    const double p[3] = {0.15, 0.8, 0.05}, m[3] = {40, 145, 195}, s[3] = {10, 10, 10};
    const size_t N = in.data->GetNbOfVoxels();
    Compare(
        state,
        [&] {
            // A new object for each run makes each fit start from the same p, m and s. Its
            // construction and Init are inside the measured time.
            VPG_CLASSIFICATION_PROCESSING c(&in);
            if (!c.Init(3, p, m, s)) state.SkipWithError("the classes were refused");
            benchmark::DoNotOptimize(c.Apply());
        },
        [&] {
            const int16_t* v = in.data->GetIDataAddress();
            // Local copies, because mu moves during the iterations and the next run must start
            // from m again.
            double pi[3] = {p[0], p[1], p[2]}, mu[3] = {m[0], m[1], m[2]}, sg[3] = {s[0], s[1], s[2]};
            for (int it = 0; it < 20; ++it) {
                double W[3] = {}, S[3] = {};
                for (size_t i = 0; i < N; ++i)
                    for (int k = 0; k < 3; ++k) {
                        const double d = v[i] - mu[k];
                        // The constant 1 / sqrt(2 pi) is left out because it cancels in S / W
                        // below. For v = 145, class 1 has d = 0 and g = 0.8 / 10 = 0.08, while
                        // class 2 has d = -50 and g of about 2e-8.
                        const double g = pi[k] * std::exp(-0.5 * d * d / (sg[k] * sg[k])) / sg[k];
                        W[k] += g;
                        S[k] += g * v[i];
                    }
                // Only the means are updated, each to the average of the voxels weighted by g; pi
                // and sg keep their starting values.
                for (int k = 0; k < 3; ++k) mu[k] = S[k] / W[k];
            }
            benchmark::DoNotOptimize(mu[1]);
        });
}

void BM_IcmSweep(benchmark::State& state) {
    VOL_STRUCT& in = Medium();
    const size_t N = in.data->GetNbOfVoxels();
    // One triple for each of the 3 classes. The middle numbers are the grey levels that Head gives
    // to background, body and shell.
    double modes[9] = {0.3, 40, 8, 0.6, 145, 8, 0.1, 195, 8};
    std::vector<short> labels(N);
    // The threshold 100 lies between the highest background value, 52, and the lowest body value,
    // 133, so the noise cannot move a voxel across it.
    for (size_t i = 0; i < N; ++i) labels[i] = in.data->GetIDataAddress()[i] > 100 ? 1 : -1;
    auto out = NewVolume(256, 256, 100);
    {
        // Labels that the next run leaves stable: the result of a full run.
        VPG_MARKOV_SEGMENTATION settle(&in, out.get(), labels.data(), modes, 3);
        settle.SetTools(1001);
        if (!settle.Apply()) {
            state.SkipWithError("the Markov model refused the modes");
            return;
        }
        // The settled result replaces the starting labels. It must be copied out because the timed
        // runs use out again for their own result.
        std::memcpy(labels.data(), out->data->GetIDataAddress(), N * 2);
    }
    std::vector<int32_t> box(N);
    int sweeps = 0;
    Compare(
        state,
        [&] {
            // Each run starts a new model from the settled labels, so its construction is timed
            // too.
            VPG_MARKOV_SEGMENTATION m(&in, out.get(), labels.data(), modes, 3);
            m.SetTools(1001);
            benchmark::DoNotOptimize(m.Apply());
            // Kept from the last run and reported below, so a reader can see how many sweeps the
            // measured time covers.
            sweeps = m.GetNbrOfIterations();
        },
        [&] {
            const int16_t* L = labels.data();
            const long X = 256, Y = 256, Z = 100;
            // Starts and stops one voxel inside the border so that the 27 reads stay in the
            // volume. That leaves 254 x 254 x 98 computed voxels, and the outer layer of box keeps
            // its initial 0.
            for (long z = 1; z < Z - 1; ++z)
                for (long y = 1; y < Y - 1; ++y)
                    for (long x = 1; x < X - 1; ++x) {
                        int32_t s = 0;
                        for (long k = -1; k <= 1; ++k)
                            for (long j = -1; j <= 1; ++j)
                                for (long i = -1; i <= 1; ++i) s += L[((z + k) * Y + (y + j)) * X + x + i];
                        // Written to a separate buffer, so labels stays unchanged and each sum
                        // reads the original values.
                        box[(z * Y + y) * X + x] = s;
                    }
            benchmark::DoNotOptimize(box.data());
        });
    state.counters["sweeps"] = sweeps;
}

}  // namespace

// Each Arg registers a separate benchmark for that axis; the function reads it through
// state.range(0).
BENCHMARK(BM_DericheSmooth)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_DericheDerivative)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Separable7)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_MixtureFit)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_IcmSweep)->Unit(benchmark::kSecond)->Iterations(2);
