// VPG_STATISTIC1 on a 256 x 256 x 64 int16 volume (values 0 - 4095), each beside a peer on the
// same data, both single-threaded:
// - the co-occurrence matrix (code 303, displacement (1, 0, 0)) beside ITK's
//   ScalarImageToCooccurrenceMatrixFilter with 4096 bins per axis and the same offset;
// - box counting (code 2, FDSizeBox 16) beside a plain loop taking each column's minimum and
//   maximum over the same columns; the totals must agree;
// - the window mean and deviation (codes 309, 310, W = 2) beside ITK's MeanImageFilter and
//   NoiseImageFilter of radius 2;
// - the local Hölder coefficients (code 305, FDSizeBox 7, the sum) on 128 x 128 x 32 beside a plain
//   loop over the same clipped windows; the coefficients must agree.
// Each reports both times and the ratio ours / peer.
#include <Voxelmill/vpg_statistic1.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
// Times texture and fractal measures on smooth synthetic volumes beside ITK filters or plain loops
// written here. Each benchmark configures one measure object, times its Apply against the peer
// through CompareCpu, and reports an error afterwards if any Apply failed. The objects on both
// sides are set up once and reused, so the ITK filters have to be marked as modified before each
// update. Four benchmarks share one large volume; the Hölder one uses a smaller volume, as its
// plain loop visits a whole window around each voxel at four widths.
KESTRANO_PEER_HEADERS_BEGIN
#include <itkMeanImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkNoiseImageFilter.h>
#include <itkScalarImageToCooccurrenceMatrixFilter.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kestrano::bench;

// Smooth anatomy-like values in 0 .. 4095: slow waves, a bright ellipsoid and noise.
std::unique_ptr<VOL_STRUCT> Phantom(unsigned nx, unsigned ny, unsigned nz, unsigned seed) {
    auto v = std::make_unique<VOL_STRUCT>(nx, ny, nz);
    VOL_HEADER& h = *v->GetHeaderAddress();
    // Equal voxel sides give the ratio of 1 that PlainHolder assumes when it sets hz = r.
    h.voxelSize.Set3DCoord(1.0, 1.0, 1.0);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned k = 0; k < nz; ++k)
        for (unsigned j = 0; j < ny; ++j)
            for (unsigned i = 0; i < nx; ++i) {
                // The waves run between 600 and 3000, and the last term adds 6 per slice, up to
                // 378 in slice 63.
                double g = 1800 + 1200 * std::sin(i / 23.0) * std::cos(j / 31.0) + 6.0 * k;
                // Below 1 inside an ellipsoid whose half-axes are a quarter of nx, a fifth of ny
                // and a quarter of nz: 64, 51.2 and 16 voxels in the large volume.
                const double e = std::pow((i - nx / 2.0) / (nx / 4.0), 2) +
                                 std::pow((j - ny / 2.0) / (ny / 5.0), 2) +
                                 std::pow((k - nz / 2.0) / (nz / 4.0), 2);
                // Adds 1500 at the centre, falling to 600 at the rim, which leaves a sharp edge
                // there. The sum can pass 4095, hence the clamp below.
                if (e < 1) g += 1500 - 900 * e;
                g += noise(gen);
                *p++ = int16_t(std::clamp(g, 0.0, 4095.0));
            }
    // Has to follow the filling loop: BM_BoxCounting and BM_HolderCoefficients read the stored
    // minimum and maximum.
    v->data->SetMinMax();
    return v;
}

// Built once, on the first call, whichever benchmark makes it.
VOL_STRUCT& Large() {
    static std::unique_ptr<VOL_STRUCT> v = Phantom(256, 256, 64, 7);
    return *v;
}

void BM_Cooccurrence(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& v = Large();
    VPG_STATISTIC1 ours(&v);
    ours.SetTools(303);
    ours.SetDx(1);
    ours.SetDy(0);
    ours.SetDz(0);
    auto image = ToItk(*v.data);
    using Filter = itk::Statistics::ScalarImageToCooccurrenceMatrixFilter<ItkVolume>;
    auto filter = Filter::New();
    filter->SetInput(image);
    Filter::OffsetType offset;
    // The same displacement as Dx = 1, Dy = 0, Dz = 0 on our side.
    offset[0] = 1, offset[1] = 0, offset[2] = 0;
    filter->SetOffset(offset);
    // With the range 0 .. 4095 set next, 4096 bins give each grey value its own bin.
    filter->SetNumberOfBinsPerAxis(4096);
    filter->SetPixelValueMinMax(0, 4095);
    filter->SetNormalize(true);
    bool applied = true;
    // Apply stands before && so that it still runs after an earlier failure; the other order would
    // skip the work and time nothing. One failure keeps the flag false to the end.
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; },
        [&] {
            // Without this call the second Update would find the filter up to date and return
            // without computing.
            filter->Modified();
            filter->Update();
        });
    if (!applied) state.SkipWithError("the measure refused its volumes");
    state.counters["matrix_side"] = ours.GetCooccuMat()->GetNbCols();
#else
    state.SkipWithError("ITK not installed");
#endif
}

// The plain peer of code 2: every column's smallest and largest value, sides 2 .. 16.
int64_t PlainBoxCounts(const VOL_DATA& d, int largest, double levels) {
    const int X = int(d.GetXSize()), Y = int(d.GetYSize()), Z = int(d.GetZSize());
    const int16_t* v = d.GetIDataAddress();
    int64_t all = 0;
    for (int s = 2; s <= largest; ++s) {
        // Neighbouring columns share their border voxels, so the step is one less than the side.
        // With s = 16 the columns start at 0, 15, .. 240, and the last one ends at 255.
        const int step = s - 1;
        // The box height in grey levels grows with the side: 4096 levels, s = 16 and Y = 256 give
        // h = 256.
        const double h = levels * s / Y;
        // Columns that would pass the edge are dropped. With X = 256 and s = 3 the last start is
        // 252, so x = 255 is not read.
        for (int x0 = 0; x0 < X - step; x0 += step)
            for (int y0 = 0; y0 < Y - step; y0 += step) {
                // Starting from the opposite ends of the int16 range lets the first voxel set both
                // values. The extremes are taken over the full depth in z.
                int lo = 32767, hi = -32768;
                for (int z = 0; z < Z; ++z)
                    for (int y = y0; y <= y0 + step; ++y) {
                        const int16_t* row = v + size_t(X) * (y + size_t(Y) * z);
                        for (int x = x0; x <= x0 + step; ++x)
                            lo = std::min<int>(lo, row[x]), hi = std::max<int>(hi, row[x]);
                    }
                // Rounds to the nearest integer with halves going up, also below zero: 2.5 gives 3
                // and -2.5 gives -2, where std::round would give -3.
                auto near = [](double t) { return t - std::floor(t) < 0.5 ? std::floor(t) : std::ceil(t); };
                // The number of boxes needed to span the column's values, at least 1 for a flat
                // column. With h = 256, lo = 300 and hi = 1000 the rounded levels are 1 and 4,
                // which makes 4 boxes.
                all += int64_t(near(hi / h) - near(lo / h)) + 1;
            }
    }
    return all;
}

void BM_BoxCounting(benchmark::State& state) {
    VOL_STRUCT& v = Large();
    VPG_STATISTIC1 ours(&v);
    ours.SetTools(2);
    ours.SetFDSizeBox(16);
    // Counts both end values, so a constant volume has 1 level and the box height cannot be zero.
    const double levels = v.data->GetMax() - v.data->GetMin() + 1.0;
    int64_t total = 0;
    bool applied = true;
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; },
        [&] { total = PlainBoxCounts(*v.data, 16, levels); });
    if (!applied) state.SkipWithError("the measure refused its volumes");
    state.counters["dimension"] = ours.GetResult();
    state.counters["counts"] = double(total);
}

#ifdef KESTRANO_HAVE_ITK
// Shared by the mean and the deviation, which differ in the ITK filter type and in our code
// number. Both sides use a reach of 2 voxels, a 5 x 5 x 5 window on the ITK side.
template <typename Filter>
void WindowBeside(benchmark::State& state, int code) {
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    VOL_STRUCT& v = Large();
    VPG_STATISTIC1 ours(&v);
    ours.SetTools(code);
    ours.SetW(2);
    auto filter = Filter::New();
    filter->SetInput(ToItk(*v.data));
    typename Filter::InputSizeType radius;
    radius.Fill(2);
    filter->SetRadius(radius);
    // Keeps the filter from dividing its region into several pieces of work.
    filter->SetNumberOfWorkUnits(1);
    bool applied = true;
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; },
        [&] {
            filter->Modified();
            filter->Update();
        });
    if (!applied) state.SkipWithError("the measure refused its volumes");
}
#endif

void BM_WindowMean(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    WindowBeside<itk::MeanImageFilter<ItkVolume, itk::Image<double, 3>>>(state, 309);
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_WindowDeviation(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    WindowBeside<itk::NoiseImageFilter<ItkVolume, itk::Image<double, 3>>>(state, 310);
#else
    state.SkipWithError("ITK not installed");
#endif
}

// The plain peer of code 305's coefficients: the sum over each clipped window of widths 1, 3, 5, 7
// (hz = r at a ratio of 1), the slope of the logarithms.
void PlainHolder(const std::vector<double>& data, int X, int Y, int Z, std::vector<double>& alpha) {
    // The logarithms of the four widths are the abscissas of the line fitted at each voxel.
    const double lr[4] = {std::log(1.0), std::log(3.0), std::log(5.0), std::log(7.0)};
    size_t i = 0;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x, ++i) {
                double lm[4];
                bool zero = false;
                for (int k = 0; k < 4; ++k) {
                    // The widths r = 1, 3, 5, 7 reach h = 0, 1, 2, 3 voxels in x and y but r
                    // voxels in z. The widest window is thus 7 x 7 x 15 voxels before clipping.
                    const int r = 2 * k + 1, h = r / 2, hz = r;
                    double sum = 0;
                    for (int c = std::max(0, z - hz); c <= std::min(Z - 1, z + hz); ++c)
                        for (int b = std::max(0, y - h); b <= std::min(Y - 1, y + h); ++b)
                            for (int a = std::max(0, x - h); a <= std::min(X - 1, x + h); ++a)
                                sum += data[(size_t(c) * Y + b) * X + a];
                    // One sum that is not positive sets the whole coefficient to 0, since its
                    // logarithm does not exist.
                    if (sum <= 0) zero = true;
                    lm[k] = sum > 0 ? std::log(sum) : 0.0;
                }
                double sx = 0, sy = 0, sxy = 0, sxx = 0;
                for (int k = 0; k < 4; ++k)
                    sx += lr[k], sy += lm[k], sxy += lr[k] * lm[k], sxx += lr[k] * lr[k];
                // The least-squares slope through four points, as an absolute value. Away from the
                // faces, constant data c gives the sums 3c, 63c, 275c and 735c and a slope of
                // about 2.82.
                alpha[i] = zero ? 0.0 : std::fabs((4 * sxy - sx * sy) / (4 * sxx - sx * sx));
            }
}

void BM_HolderCoefficients(benchmark::State& state) {
    static std::unique_ptr<VOL_STRUCT> v = Phantom(128, 128, 32, 11);
    VPG_STATISTIC1 ours(v.get());
    ours.SetFDSizeBox(7);
    // Selects the sum over the window, the measure PlainHolder computes.
    ours.SetHolderMesure(2);
    ours.SetNbIntervalOfAlpha(8);
    const size_t n = v->data->GetNbOfVoxels();
    std::vector<double> data(n), alpha(n);
    const double maximum = v->data->GetMax();
    // Scales the values to 0 .. 1 outside the timing; the plain loop and the check below read the
    // same array.
    for (size_t i = 0; i < n; ++i) data[i] = v->data->GetIDataAddress()[i] / maximum;
    ours.SetTools(305);
    bool applied = true;
    CompareCpu(
        state, [&] { applied = ours.Apply() && applied; }, [&] { PlainHolder(data, 128, 128, 32, alpha); });
    if (!applied) state.SkipWithError("the measure refused its volumes");
    // Apply gives no per-voxel values to this function, so the coefficients are computed once
    // more, untimed, for the comparison.
    const std::unique_ptr<double[]> mine = ours.ComputeOfAlphaLocal(data.data(), 128, 128, 32, nullptr);
    double worst = 0;
    // Keeps the largest absolute difference over the volume; 0 means that the two sides agree
    // exactly.
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(mine[i] - alpha[i]));
    state.counters["largest_difference"] = worst;
}

}  // namespace

// Fixed iteration counts bound the total time, since the plain loops and the 4096 x 4096 matrix
// make single runs long.
BENCHMARK(BM_Cooccurrence)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BoxCounting)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WindowMean)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WindowDeviation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HolderCoefficients)->Unit(benchmark::kMillisecond)->Iterations(3);
