// Texture and wavelets on a 256 x 256 x 128 int16 volume (values 0 - 4095):
// - BM_Transform: VPG_WAVELET code 0 (Haar) alone, timed as a whole process beside pywt.dwtn
//   (Haar, "periodization") run by the distribution's Python on a volume of the same size;
// - BM_ATrous: code 8 (NbScale 3, Direction 9) alone, timed as a whole process beside three
//   scipy.ndimage.correlate1d passes per scale;
// - BM_FramePeak: the heap peak of codes 1 and 2, in float volumes of the input's size;
// - BM_Haralick: code 0 on a 20,000-voxel box of interest (NbNdg 64, Window 7, z voxels 3x)
//   beside a dense transcription that clears and scans all 64^2 cells per voxel; both must agree
//   to float rounding (max_rel_diff).
// The whole-process comparisons (the two commands run in turn, e.g. under /usr/bin/time -v, and
// the ratio taken pair by pair), with the peer making the same volume in numpy:
//   v = ((i * 7 + j * 13 + k * 29 + (i * j) % 97) % 4096) over np.meshgrid(arange(128), arange(256),
//   arange(256), indexing='ij') as k, j, i;
//   voxelmill_texture_bench --benchmark_filter=BM_Transform beside /usr/bin/python3 dwt.py, dwt.py
//   running pywt.dwtn(v, 'haar', mode='periodization') on float64;
//   voxelmill_texture_bench --benchmark_filter=BM_ATrous beside /usr/bin/python3 atrous.py, atrous.py
//   running, for s = 1 .. 3, correlate1d along axes 2, 1, 0 (mode 'mirror', float32) with the
//   weights 1 4 6 4 1 / 16 spread 2^(s - 1) apart (zeros between), and the detail prev - c.
#include <Voxelmill/vpg_texture.h>
#include <Voxelmill/vpg_wavelet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench_compare.h"
#include "bench_heap_peak.h"

namespace {

using namespace kestrano::bench;

constexpr unsigned kX = 256, kY = 256, kZ = 128;

// Values 0 .. 4095 from a cheap integer mix, so that making the volume costs little beside the
// operation when the whole process is timed; the Python peers make theirs the same way.
std::unique_ptr<VOL_STRUCT> Phantom(unsigned nx, unsigned ny, unsigned nz, double sz) {
    auto v = std::make_unique<VOL_STRUCT>(nx, ny, nz);
    v->GetHeaderAddress()->voxelSize.Set3DCoord(1.0, 1.0, sz);
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned k = 0; k < nz; ++k)
        for (unsigned j = 0; j < ny; ++j)
            for (unsigned i = 0; i < nx; ++i) *p++ = int16_t((i * 7 + j * 13 + k * 29 + (i * j) % 97) % 4096);
    return v;
}

VOL_STRUCT& Volume() {
    static std::unique_ptr<VOL_STRUCT> v = Phantom(kX, kY, kZ, 3.0);
    return *v;
}

void BM_Transform(benchmark::State& state) {
    VOL_STRUCT& v = Volume();
    for (auto _ : state) {
        VPG_WAVELET op(&v);
        op.SetTools(0);
        benchmark::DoNotOptimize(op.Apply());
    }
}
BENCHMARK(BM_Transform)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ATrous(benchmark::State& state) {
    VOL_STRUCT& v = Volume();
    VOL_STRUCT out(kX, kY, kZ);
    for (auto _ : state) {
        VPG_WAVELET op(&v);
        op.SetVolOut(&out);
        op.SetNbScale(3);
        op.SetDirection(9);
        op.SetTools(8);
        benchmark::DoNotOptimize(op.Apply());
    }
}
BENCHMARK(BM_ATrous)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FramePeak(benchmark::State& state) {
    VOL_STRUCT& v = Volume();
    const double volume = double(kX) * kY * kZ * sizeof(float);
    double peak = 0.0;
    for (auto _ : state) {
        const int64_t before = StartHeapPeak();
        VPG_WAVELET op(&v);
        op.SetTools(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(op.Apply());
        peak = static_cast<double>(HeapPeakSince(before));
    }
    state.counters["peak_in_float_volumes"] = peak / volume;
    state.counters["allowed"] = 11.0;  // the eight results and three working volumes
}
BENCHMARK(BM_FramePeak)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// The dense transcription: for each voxel the whole 64 x 64 matrix is cleared, filled, normalised
// and scanned for the twelve features, in single precision; twelve values per voxel.
std::vector<float> DenseHaralick(const VOL_STRUCT& v, const VOL_STRUCT& voi, int window, int N) {
    const int X = v.data->GetXSize(), Y = v.data->GetYSize(), Z = v.data->GetZSize();
    const int h = window / 2;
    const int hz = static_cast<int>(std::floor(window * v.GetXVoxelSize() / v.GetZVoxelSize()));
    const int16_t* p = v.data->GetIDataAddress();
    int lo = p[0], hi = p[0];
    for (size_t i = 0; i < v.data->GetNbOfVoxels(); ++i)
        lo = std::min<int>(lo, p[i]), hi = std::max<int>(hi, p[i]);
    auto fold = [](int i, int n) {
        while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
        return i;
    };
    auto level = [&](int x, int y, int z) {
        const int g = p[(size_t(fold(z, Z)) * Y + fold(y, Y)) * X + fold(x, X)];
        return static_cast<int>(std::floor(double(g - lo) / double(hi - lo) * (N - 1)));
    };
    std::vector<float> P(size_t(N) * N), s(2 * N), d(N), out;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            for (int y = 0; y < Y; ++y) {
                if (voi.data->GetValue(x, y, z) == 0) continue;
                std::fill(P.begin(), P.end(), 0.0f);
                std::fill(s.begin(), s.end(), 0.0f);
                std::fill(d.begin(), d.end(), 0.0f);
                float n = 0;
                for (int c = z - hz; c <= z + hz; ++c)
                    for (int a = x - h; a <= x + h; ++a)
                        for (int b = y - h; b <= y + h; ++b) {
                            if (a + 1 >= X + h) continue;
                            const int q = level(a, b, c), t = level(a + 1, b, c);
                            P[size_t(t) * N + q] += 1;
                            P[size_t(q) * N + t] += 1;
                            n += 2;
                        }
                for (float& q : P) q /= n;
                float energy = 0, contrast = 0, mu = 0, idm = 0, entropy = 0;
                for (int i = 0; i < N; ++i)
                    for (int j = 0; j < N; ++j) {
                        const float q = P[size_t(i) * N + j];
                        const float df = float(i - j);
                        energy += q * q;
                        contrast += df * df * q;
                        mu += float(i) * q;
                        idm += q / (1.0f + df * df);
                        s[size_t(i + j)] += q;
                        d[size_t(std::abs(i - j))] += q;
                        if (q > 0) entropy -= q * std::log(q);
                    }
                float var = 0, corr = 0;
                for (int i = 0; i < N; ++i)
                    for (int j = 0; j < N; ++j) {
                        const float q = P[size_t(i) * N + j];
                        var += (float(i) - mu) * (float(i) - mu) * q;
                        corr += (float(i) - mu) * (float(j) - mu) * q;
                    }
                if (var == 0) {
                    var = 1.0f;
                    corr = 0;
                } else {
                    corr /= var;
                }
                float sa = 0, sv = 0, se = 0, dm = 0, dv = 0, de = 0;
                for (int k = 0; k <= 2 * N - 2; ++k) sa += float(k) * s[size_t(k)];
                for (int k = 0; k <= 2 * N - 2; ++k) {
                    sv += (float(k) - sa) * (float(k) - sa) * s[size_t(k)];
                    if (s[size_t(k)] > 0) se -= s[size_t(k)] * std::log(s[size_t(k)]);
                }
                for (int k = 0; k < N; ++k) dm += float(k) * d[size_t(k)];
                for (int k = 0; k < N; ++k) {
                    dv += (float(k) - dm) * (float(k) - dm) * d[size_t(k)];
                    if (d[size_t(k)] > 0) de -= d[size_t(k)] * std::log(d[size_t(k)]);
                }
                for (float f : {mu, var, contrast, energy, corr, idm, sa, sv, se, entropy, dv, de})
                    out.push_back(f);
            }
    return out;
}

void BM_Haralick(benchmark::State& state) {
    VOL_STRUCT& v = Volume();
    // A region of 20,000 voxels of interest: a 40 x 25 x 20 box in the middle of the volume.
    static std::unique_ptr<VOL_STRUCT> voi = [] {
        auto m = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
        for (unsigned z = 54; z < 74; ++z)
            for (unsigned y = 115; y < 140; ++y)
                for (unsigned x = 108; x < 148; ++x) m->data->SetValue(x, y, z, 1);
        return m;
    }();
    std::vector<float> dense;
    VPG_TEXTURE ours(&v, voi.get());
    const Times t = Interleave<ThreadCpuClock>(
        state, [&] { benchmark::DoNotOptimize(ours.Apply()); },
        [&] { dense = DenseHaralick(v, *voi, 7, 64); });
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "dense_s");
    // The largest difference of any feature, relative to the feature's largest magnitude.
    double worst = 0.0;
    const VPG_TEXTURE::Array mine[12] = {ours.GetMean(),    ours.GetVariance(),    ours.GetContraste(),
                                         ours.GetEnergy(),  ours.GetCorrelation(), ours.GetInvDiff(),
                                         ours.GetSumAvg(),  ours.GetSumVar(),      ours.GetEntSrc(),
                                         ours.GetEntropy(), ours.GetVarDiff(),     ours.GetEntDiff()};
    const size_t voxels = dense.size() / 12;
    for (int f = 0; f < 12; ++f) {
        double scale = 1e-6;
        for (size_t k = 0; k < voxels; ++k) scale = std::max(scale, double(std::fabs(dense[12 * k + f])));
        for (size_t k = 0; k < voxels; ++k)
            worst = std::max(worst, std::fabs(double(mine[f][k]) - dense[12 * k + f]) / scale);
    }
    state.counters["max_rel_diff"] = worst;
}
BENCHMARK(BM_Haralick)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
