// The hot paths of the structure volumes, each beside a peer on the same data, timed alternately
// in the same loop (thread CPU time); every line reports both times and the ratio ours / peer:
// - Vol_ComputeConnectednessLabeling4 on 512 x 512 random blobs beside OpenCV's
//   connectedComponents with 4-connectivity (ours includes copying the image it labels in place);
// - Vol_ComputeFuzzyContour on a 200 x 200 crop whose band holds about 900 pixels beside a plain
//   loop of the search it shortens: the nearest pixel of each side of the band found by the whole
//   61 x 61 scan per band pixel (the unit tests check that the short search finds the same pixel);
// - Vol_ResampleFuzzyVolume on 512 x 512 x 40 memberships, factor 4, beside a plain loop of the
//   same weighted sums with the weights computed once per output slice (each side allocates its
//   output);
// - classic VNN (Vol_UltrasoundInterpolationVNN) of 60 frames of 256 x 256 into a 128 x 128 x 60
//   grid beside a plain loop with each frame's plane and mask computed once.
#include <Volume/vol_fuzzy.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "contour_test_util.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace kestrano::bench;

void BM_Labelling4(benchmark::State& state) {
    constexpr int n = 512;
    std::mt19937 random(7);
    std::vector<float> image(n * n, 0.0f);
    for (int b = 0; b < 3000; ++b) {
        const int cx = static_cast<int>(random() % n), cy = static_cast<int>(random() % n);
        const int r = 1 + static_cast<int>(random() % 6);
        for (int y = std::max(0, cy - r); y <= std::min(n - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(n - 1, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) image[y * n + x] = 1.0f;
    }
    std::vector<float> work(image.size());
#ifdef KESTRANO_HAVE_OPENCV
    cv::setNumThreads(1);
    cv::Mat binary(n, n, CV_8U);
    for (int i = 0; i < n * n; ++i) binary.data[i] = image[i] == 1.0f ? 1 : 0;
    cv::Mat labels;
#endif
    CompareCpu(
        state,
        [&] {
            std::memcpy(work.data(), image.data(), image.size() * sizeof(float));
            float* p = work.data();
            benchmark::DoNotOptimize(Vol_ComputeConnectednessLabeling4(&p, n, n));
        },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            benchmark::DoNotOptimize(cv::connectedComponents(binary, labels, 4, CV_32S));
#endif
        });
}
BENCHMARK(BM_Labelling4)->Unit(benchmark::kMillisecond);

void BM_FuzzyContourSearch(benchmark::State& state) {
    constexpr int n = 200;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 25.0);
    SliceGeometry g;
    auto image = MakeSlice("CT", n, n, g, [&](int x, int y) {
        return static_cast<int>((std::hypot(x - 100.0, y - 100.0) <= 48.0 ? 900 : 300) + noise(random));
    });
    // A band about three pixels wide on the disc's edge, gradient codes along the radius.
    std::vector<float> band(n * n, 0.0f), directions(n * n, 0.0f);
    int count = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double d = std::hypot(x - 100.0, y - 100.0);
            if (std::fabs(d - 48.0) <= 1.5) band[y * n + x] = 1.0f, ++count;
            const double a = std::atan2(y - 100.0, x - 100.0);
            directions[y * n + x] =
                static_cast<float>(1 + static_cast<int>(std::lround(a / (M_PI / 4)) + 8) % 8);
        }
    state.counters["band_pixels"] = count;
    // The pixels just off the band: 1 beyond the disc, 2 within it.
    std::vector<unsigned char> side(n * n, 0);
    for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x < n - 1; ++x) {
            if (band[y * n + x] == 1.0f) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (band[(y + dy) * n + x + dx] == 1.0f)
                        side[y * n + x] = std::hypot(x - 100.0, y - 100.0) > 48.0 ? 1 : 2;
        }
    const auto wholeWindowSearch = [&] {
        constexpr int half = 30;
        long found = 0;
        for (int r = 2; r < n - 2; ++r)
            for (int c = 2; c < n - 2; ++c) {
                if (band[r * n + c] != 1.0f) continue;
                for (unsigned char want = 1; want <= 2; ++want) {
                    float best = 1e9f;
                    int at = -1;
                    for (int rr = std::max(0, r - half); rr <= std::min(n - 1, r + half); ++rr)
                        for (int cc = std::max(0, c - half); cc <= std::min(n - 1, c + half); ++cc) {
                            if (side[rr * n + cc] != want) continue;
                            const float d =
                                std::sqrt(static_cast<float>((rr - r) * (rr - r) + (cc - c) * (cc - c)));
                            if (d <= best) best = d, at = rr * n + cc;
                        }
                    found += at;
                }
            }
        return found;
    };
    if (!Vol_ComputeFuzzyContour(image.get(), directions.data(), band.data())) {
        state.SkipWithError("no memberships");
        return;
    }
    CompareCpu(
        state,
        [&] {
            benchmark::DoNotOptimize(Vol_ComputeFuzzyContour(image.get(), directions.data(), band.data()));
        },
        [&] { benchmark::DoNotOptimize(wholeWindowSearch()); });
}
BENCHMARK(BM_FuzzyContourSearch)->Unit(benchmark::kMillisecond);

void BM_ResampleFuzzy(benchmark::State& state) {
    constexpr int X = 512, Y = 512, Z = 40, f = 4;
    constexpr float t = 5.0f;
    std::mt19937 random(9);
    std::vector<float> in(static_cast<size_t>(X) * Y * Z);
    for (float& v : in) v = static_cast<float>(random() % 1001) / 1000.0f;
    // The MR weights of t = 5 mm, f = 4: sigma 1.9136, w = floor(0.44105 / 1.25) = 0.
    const double s = static_cast<float>(0.1081 * t + 1.3731) / (t / f);
    const int w = 0;
    auto G = [s](double x) { return std::exp(-x * x / (2 * s * s)); };
    CompareCpu(
        state,
        [&] {
            int slices = 0;
            benchmark::DoNotOptimize(Vol_ResampleFuzzyVolume(in.data(), X, Y, Z, t, f, 2, slices));
        },
        [&] {
            // A new output each time, as the function returns one.
            const size_t plane = static_cast<size_t>(X) * Y;
            const int N = Z * f;
            std::unique_ptr<float[]> plain(new float[plane * N]);
            float* o = plain.get();
            for (int k = 0; k < Z; ++k)
                for (int i = 0; i < f; ++i) {
                    const int j = k * f + i;
                    const double u = std::fabs(j - N * 0.5) / (N * 0.5);
                    const float A = static_cast<float>((1 + std::exp(-1.0)) / (1 + std::exp(u - 1)));
                    const double d = i - (f - 1) * 0.5;
                    const double wc = std::fabs(d) <= w ? 1.0 : G(std::fabs(d) + w);
                    const double wn = G(f - w - std::fabs(d));
                    const float* own = in.data() + plane * k;
                    const float* nb =
                        d < 0 ? (k > 0 ? own - plane : nullptr) : (k + 1 < Z ? own + plane : nullptr);
                    for (size_t p = 0; p < plane; ++p) {
                        const double sum = wc * own[p] + (nb ? wn * nb[p] : 0.0);
                        const float v = static_cast<float>(A * (sum / (wc + wn)));
                        *o++ = v > 1.0f ? 1.0f : v;
                    }
                }
            benchmark::DoNotOptimize(plain.get());
        });
}
BENCHMARK(BM_ResampleFuzzy)->Unit(benchmark::kMillisecond);

void BM_ClassicVnn(benchmark::State& state) {
    constexpr int frames = 60, size = 256;
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    for (int k = 0; k < frames; ++k) {
        SliceGeometry g;
        // Frames fanned slightly about the y axis, 1 mm apart, 0.5 mm pixels.
        const double a = (k - frames / 2) * 0.002;
        g.row[0] = std::cos(a), g.row[1] = 0, g.row[2] = std::sin(a);
        g.position[2] = k;
        g.colPixelSize = g.rowPixelSize = 0.5;
        auto f = MakeSlice("US", size, size, g, [](int, int) { return 100; });
        AddDisc(f.get(), "Lesion", 128, 128, 60, 64);
        images.push_back(std::move(f));
    }
    const std::vector<DCM_STRUCT*> list = Raw(images);
    VOL_STRUCT volume(128, 128, 60);
    volume.header->voxelSize = MTH_3D_DOUBLE(1, 1, 1);
    volume.header->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    volume.header->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    volume.header->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    VOL_STRUCT plain(128, 128, 60);

    // The peer: each frame's plane and mask once, then per voxel the nearest plane and its pixel.
    struct Plane {
        double o[3], r[3], c[3], n[3];
        const int32_t* mask;
    };
    std::vector<std::unique_ptr<DCM_STRUCT>> masks;
    std::vector<Plane> planes;
    for (DCM_STRUCT* f : list) {
        std::vector<OBJ_OBJECT*> objects = {f->Objects->GetAt(0)};
        masks.push_back(Vol_CreateBinaryImageFromObjects(f, &objects));
        const DCM_HEADER& h = *f->GetHeaderAddress();
        Plane p{};
        for (int i = 0; i < 3; ++i)
            p.o[i] = h.us.imagePosition[i], p.r[i] = h.us.rowDirection[i], p.c[i] = h.us.columnDirection[i];
        p.n[0] = p.r[1] * p.c[2] - p.r[2] * p.c[1];
        p.n[1] = p.r[2] * p.c[0] - p.r[0] * p.c[2];
        p.n[2] = p.r[0] * p.c[1] - p.r[1] * p.c[0];
        p.mask = masks.back()->Data->GetIDataAddress();
        planes.push_back(p);
    }
    CompareCpu(
        state, [&] { Vol_UltrasoundInterpolationVNN(&volume, &list, nullptr, 0, false); },
        [&] {
            int16_t* out = plain.data->GetIDataAddress();
            for (int k = 0; k < 60; ++k)
                for (int j = 0; j < 128; ++j)
                    for (int i = 0; i < 128; ++i) {
                        const double q[3] = {static_cast<double>(i), static_cast<double>(j),
                                             static_cast<double>(k)};
                        double best = 5000.0;
                        int index = -1;
                        for (int f = 0; f < frames; ++f) {
                            const Plane& p = planes[f];
                            const double d = std::fabs((q[0] - p.o[0]) * p.n[0] + (q[1] - p.o[1]) * p.n[1] +
                                                       (q[2] - p.o[2]) * p.n[2]);
                            if (d < best) best = d, index = f;
                        }
                        int value = 0;
                        if (index >= 0) {
                            const Plane& p = planes[index];
                            const double d[3] = {q[0] - p.o[0], q[1] - p.o[1], q[2] - p.o[2]};
                            const double u = (d[0] * p.r[0] + d[1] * p.r[1] + d[2] * p.r[2]) / 0.5;
                            const double v = (d[0] * p.c[0] + d[1] * p.c[1] + d[2] * p.c[2]) / 0.5;
                            if (u > -1 && v > -1 && u < size && v < size)
                                value = p.mask[static_cast<int>(v) * size + static_cast<int>(u)];
                        }
                        *out++ = static_cast<int16_t>(value);
                    }
            benchmark::DoNotOptimize(plain.data->GetIDataAddress());
        });
}
BENCHMARK(BM_ClassicVnn)->Unit(benchmark::kMillisecond);

}  // namespace
