// The prostate session's zonal path on 24 T2 slices of 256 x 256 with elliptical contours of about
// 4,000 pixels.
// - LoadChainettes beside a plain loop that solves each contour pixel's catenary as the
//   one-dimensional root in a by bisection (to 1e-6), fills the mirror the same way and takes the
//   same 5 x 5 median. Reports both times (thread CPU), the ratio ours / peer and the pixels whose
//   values differ by more than 1e-3 relative (1 absolute).
// - PerformEvidentialSegmentation (two features, two classes) beside plain loops over the pixel
//   arrays: the samples (the contour's mask, the index of every voxel inside, its feature values
//   and initial memberships in flat arrays) and the result maps (a copy of the T2 image per slice
//   and focal set, the masses x 1000 from the same credal partition, range and display). The
//   classifier itself is not timed: our two phases are timed between the opening and the closing
//   of their progress windows ("Constructing classification data ..." and "Getting
//   classification result..."), which enclose exactly that work.
#include <Dicom/obj_object.h>
#include <Maths/mth_matrix.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_dialogs.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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
        o->Add(new OBJ_ELEMENT(static_cast<float>(128 + rx * std::cos(t)),
                               static_cast<float>(120 + ry * std::sin(t))));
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

// Two tissues inside the contour (left and right of its centre) with a fixed texture: the T2
// series and a diffusion series in which the other tissue is the brighter.
int Texture(int x, int y, int z) {
    return (x * 7 + y * 13 + z * 5) % 11 - 5;
}

void FillTissues(DCM_STRUCT* image, int z, int left, int right) {
    int32_t* p = image->Data->GetIDataAddress();
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) p[y * kSize + x] = (x < 128 ? left : right) + Texture(x, y, z);
    image->Data->SetMinMax();
}

// Times our two phases from the progress windows that enclose them: a window's time runs from the
// title that names the phase to the window's closing.
class PhaseClock : public StdDialogHandler {
  public:
    double samples = 0.0, maps = 0.0;
    int MessageDialog(const std::string&, TMsgDlgType, const std::string&) override { return 1; }
    int QuestionDialog(const std::string&, TMsgDlgType) override { return 6; }
    int ThreeButtonsDialog(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        return 1;
    }
    void ShowTextEditor(const std::vector<std::string>&) override {}
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return std::make_unique<View>(*this); }

  private:
    class View : public StdWaitBarView {
      public:
        explicit View(PhaseClock& clock) : clock(clock) {}
        ~View() override {
            if (total != nullptr) *total += ThreadCpuClock::now() - start;
        }
        void SetTitle(const std::string& title) override {
            if (title == "Constructing classification data ...") total = &clock.samples;
            if (title == "Getting classification result...") total = &clock.maps;
            if (total != nullptr) start = ThreadCpuClock::now();
        }
        void SetAction(const std::string&) override {}
        void SetMaximum(int) override {}
        void SetPosition(int) override {}
        void SetProgressBarVisible(bool) override {}

      private:
        PhaseClock& clock;
        double* total = nullptr;
        double start = 0.0;
    };
};

void BM_EvidentialSegmentation(benchmark::State& state) {
    PROSTATE_SEGMENTATION_SESSION ours;
    ours.Silent = true;
    for (int z = 0; z < kSlices; ++z) {
        DCM_STRUCT* t2 = ContouredSlice(z);
        t2->GetHeaderAddress()->colPixelSize = 1.0;
        t2->GetHeaderAddress()->rowPixelSize = 1.0;
        FillTissues(t2, z, 300, 150);
        auto* diffusion = new DCM_STRUCT(*t2, false);
        FillTissues(diffusion, z, 100, 260);
        ours.T2Images.push_back(t2);
        ours.DiffusionImages.push_back(diffusion);
    }
    ours.EvidentialClassCount = 2;
    ours.FeatureCount = 2;
    ours.UseT2Feature = true;
    ours.UseDiffusionFeature = true;
    ours.Prototype0 = {300, 100};
    ours.Prototype1 = {150, 260};

    constexpr int kClasses = 2, kFocalSets = 4, kPlane = kSize * kSize;
    std::vector<int32_t> index(static_cast<size_t>(kPlane) * kSlices);
    std::vector<double> features, memberships;
    std::vector<std::unique_ptr<DCM_STRUCT>> maps;
    PhaseClock clock;
    StdScopedDialogHandler scoped(&clock);
    double peerSamples = 0.0, peerMaps = 0.0;
    int64_t runs = 0;
    bool ok = true;
    for (auto _ : state) {
        ours.PerformEvidentialSegmentation();
        ok = ok && ours.ResultImages != nullptr && ours.CredalMatrix != nullptr;
        if (!ok) break;

        // The samples: the index starts at -1 (ours fills its index before its window opens).
        std::fill(index.begin(), index.end(), -1);
        features.clear();
        memberships.clear();
        double t0 = ThreadCpuClock::now();
        int32_t counter = -1;
        for (int z = 0; z < kSlices; ++z) {
            DCM_STRUCT* image = ours.T2Images[z];
            std::unique_ptr<DCM_STRUCT> mask = image->Objects->GetBinaryImage();
            const int32_t* m = mask->Data->GetIDataAddress();
            const int32_t* t2 = image->Data->GetIDataAddress();
            const int32_t* dw = ours.DiffusionImages[z]->Data->GetIDataAddress();
            int32_t* at = index.data() + static_cast<size_t>(z) * kPlane;
            for (int i = 0; i < kPlane; ++i) {
                if (m[i] == 0) continue;
                at[i] = ++counter;
                features.push_back(t2[i]);
                features.push_back(dw[i]);
                memberships.insert(memberships.end(), kClasses, 1.0 / kClasses);
            }
        }
        peerSamples += ThreadCpuClock::now() - t0;
        benchmark::DoNotOptimize(features.data());
        benchmark::DoNotOptimize(memberships.data());

        // The result maps from our credal partition and the peer's own index.
        const MTH_MATRIX* credal = ours.CredalMatrix;
        maps.clear();
        t0 = ThreadCpuClock::now();
        for (int z = 0; z < kSlices; ++z) {
            const int32_t* at = index.data() + static_cast<size_t>(z) * kPlane;
            for (int k = 0; k < kFocalSets; ++k) {
                auto image = std::make_unique<DCM_STRUCT>(*ours.T2Images[z], false);
                int32_t* p = image->Data->GetIDataAddress();
                const double precision = image->Data->GetPrecision();
                for (int i = 0; i < kPlane; ++i)
                    p[i] = at[i] < 0 ? 0 : static_cast<int32_t>(credal->Get(at[i], k) * 1000.0 * precision);
                image->Data->SetMinMax();
                image->Build_Display(10, -1, -1, -1, -1);
                maps.push_back(std::move(image));
            }
        }
        peerMaps += ThreadCpuClock::now() - t0;
        ++runs;
    }
    // The same samples and, pixel for pixel, the same maps.
    ok = ok && ours.Evidential->GetSamplesCount() == static_cast<int>(features.size() / 2) &&
         maps.size() == static_cast<size_t>(kFocalSets * kSlices);
    for (int z = 0; ok && z < kSlices; ++z)
        for (int k = 0; ok && k < kFocalSets; ++k) {
            const int32_t* a = (*ours.ResultImages)[k][z]->Data->GetIDataAddress();
            const int32_t* b = maps[static_cast<size_t>(z * kFocalSets + k)]->Data->GetIDataAddress();
            ok = std::equal(a, a + kPlane, b);
        }
    if (!ok) {
        state.SkipWithError("the segmentation failed, or its samples or maps differ from the plain loops");
        return;
    }
    const double n = static_cast<double>(runs);
    state.counters["ours_samples_s"] = clock.samples / n;
    state.counters["peer_samples_s"] = peerSamples / n;
    state.counters["ours_maps_s"] = clock.maps / n;
    state.counters["peer_maps_s"] = peerMaps / n;
    state.counters["ratio_samples"] = clock.samples / peerSamples;
    state.counters["ratio_maps"] = clock.maps / peerMaps;
    state.counters["ratio"] = (clock.samples + clock.maps) / (peerSamples + peerMaps);
    state.counters["samples"] = static_cast<double>(features.size() / 2);
}

}  // namespace

BENCHMARK(BM_LoadChainettes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EvidentialSegmentation)->Unit(benchmark::kMillisecond)->Iterations(3);
