// The prostate session's chainette maps: LoadChainettes on 24 T2 slices of 256 x 256 with
// elliptical contours of about 4,000 pixels, beside a plain loop that solves each contour pixel's
// catenary as the one-dimensional root in a by bisection (to 1e-6), fills the mirror the same way
// and takes the same 5 x 5 median. Reports both times (thread CPU), the ratio ours / peer and the
// pixels whose values differ by more than 1e-3 relative (1 absolute).
#include <Dicom/obj_object.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_compare.h"

namespace {

using namespace kestrano::bench;

constexpr int kSize = 256, kSlices = 24;

DCM_STRUCT* ContouredSlice(int z) {
    auto* image = new DCM_STRUCT(kSize, kSize, nullptr);
    image->SetBitField(0x4000 | 0x8000, true);
    std::fill_n(image->Data->GetIDataAddress(), image->Data->GetSize(), 300 + z);
    auto* o = new OBJ_OBJECT();
    o->SetIma(image);
    o->SetName("Prostate");
    o->lineType = 0;
    const double rx = 40.0 + (z % 3), ry = 32.0;
    for (int k = 0; k < 96; ++k) {
        const double t = 2.0 * M_PI * k / 96.0;
        o->Add(new OBJ_ELEMENT(static_cast<float>(128 + rx * std::cos(t)), static_cast<float>(120 + ry * std::sin(t))));
    }
    image->Objects->Add(o);
    return image;
}

// 1000 / a^2 of the catenary through (-xr, 0), (x, y), (xr, 0), by bisection on 1 / |a|.
double Curvature(double x, double y, double xr) {
    if (y == 0.0) return 0.0;
    const double sign = y > 0 ? -1.0 : 1.0;
    auto g = [&](double u) {
        const double a = sign / u;
        return a * (std::cosh(x / a) - std::cosh(xr / a)) - y;
    };
    double lo = 1e-9, hi = 10.0;
    const bool lowNegative = g(lo) < 0;
    while (hi - lo > 1e-6 * hi) {
        const double mid = 0.5 * (lo + hi);
        ((g(mid) < 0) == lowNegative ? lo : hi) = mid;
    }
    const double u = 0.5 * (lo + hi);
    return 1000.0 * u * u;
}

// The plain map of one slice: landmarks, bisection per pixel with the mirror fill, 5 x 5 median.
std::vector<int32_t> PlainMap(DCM_STRUCT* image) {
    std::unique_ptr<DCM_STRUCT> mask = image->Objects->GetBinaryImage();
    const int32_t* m = mask->Data->GetIDataAddress();
    int minX = kSize, maxX = 0, minY = kSize, maxY = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (m[y * kSize + x] != 0) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    const double left = minX - (maxX - minX) * 0.125, right = maxX + (maxX - minX) * 0.125;
    const double mid = (left + right) * 0.5, xr = 0.1 * (right - mid);
    const int ly = (2 * minY + maxY) / 3;
    constexpr int32_t kEmpty = -16777216;
    std::vector<int32_t> raw(kSize * kSize, kEmpty);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            if (m[y * kSize + x] == 0 || raw[y * kSize + x] != kEmpty) continue;
            const double v = Curvature(0.1 * (x - mid), 0.1 * (ly - y), xr);
            const auto value = static_cast<int32_t>(y < ly ? -v : v);
            raw[y * kSize + x] = value;
            const double mirror = std::trunc(2.0 * mid - x);
            if (mirror >= 0 && mirror < kSize && raw[y * kSize + static_cast<int>(mirror)] == kEmpty)
                raw[y * kSize + static_cast<int>(mirror)] = value;
        }
    std::replace(raw.begin(), raw.end(), kEmpty, 0);
    std::vector<int32_t> out(raw.size(), 0);
    int32_t window[25];
    for (int y = 2; y < kSize - 2; ++y)
        for (int x = 2; x < kSize - 2; ++x) {
            int n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) window[n++] = raw[(y + dy) * kSize + x + dx];
            std::nth_element(window, window + 12, window + 25);
            out[y * kSize + x] = window[12];
        }
    return out;
}

void BM_LoadChainettes(benchmark::State& state) {
    PROSTATE_SEGMENTATION_SESSION ours;
    ours.Silent = true;
    for (int z = 0; z < kSlices; ++z) ours.T2Images.push_back(ContouredSlice(z));
    std::vector<std::vector<int32_t>> plain(kSlices);
    const Times t = Interleave<ThreadCpuClock>(
        state, [&] { ours.LoadChainettes(); },
        [&] {
            for (int z = 0; z < kSlices; ++z) plain[z] = PlainMap(ours.T2Images[z]);
        });
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "peer_s");
    double differing = 0, contour = 0;
    for (int z = 0; z < kSlices && z < static_cast<int>(ours.ChainetteImages2.size()); ++z) {
        const int32_t* p = ours.ChainetteImages2[z]->Data->GetIDataAddress();
        for (int i = 0; i < kSize * kSize; ++i) {
            contour += plain[z][i] != 0;
            differing += std::abs(p[i] - plain[z][i]) > std::max(1.0, 1e-3 * std::abs(plain[z][i]));
        }
    }
    state.counters["nonzero_pixels"] = contour;
    state.counters["differing_pixels"] = differing;
}

}  // namespace

BENCHMARK(BM_LoadChainettes)->Unit(benchmark::kMillisecond)->Iterations(2);
