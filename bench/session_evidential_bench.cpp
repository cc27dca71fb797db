// The evidential segmentation session on three series of 256 x 256 x 24 with a VOI of about 100,000
// voxels: Initialise (normalisation on) and ComputeBeliefMaps (2 classes) each beside a plain loop
// that reads the same pixel arrays into a flat feature array (statistics, then normalised values)
// or writes the same map images from the credal partition; LoadAndAdjustImageSeries beside
// building the two volumes from the files and calling ReconstructFromImage per slice directly.
// Reports both times and the ratio ours / peer.
#include <Session/ses_evidentialsegmentationsession.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;

constexpr int kSize = 256, kSlices = 24;
// The VOI: a 65 x 64 box on every slice, 99,840 voxels.
constexpr int kX0 = 90, kX1 = 154, kY0 = 96, kY1 = 159;

// Both ends are inclusive, which is what gives 154 - 90 + 1 = 65 columns and 159 - 96 + 1 = 64
// rows.
bool InVoi(int x, int y) {
    return x >= kX0 && x <= kX1 && y >= kY0 && y <= kY1;
}

// Two tissues meet at x = 122, inside the VOI, and each series gives them another contrast: 300
// and 700 in series 0, 400 and 550 in series 1, 500 and 400 in series 2. The noise (sigma 10)
// stays far below these levels, so VOI voxels of series 0 are positive and the test for > 0 in the
// plain loop finds the box. The generator is shared by reference, so the series get different
// noise. The caller owns the returned list and its images.
EVIDENTIAL_SERIES* Series(int which, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 10.0);
    auto* series = new EVIDENTIAL_SERIES();
    for (int z = 0; z < kSlices; ++z) {
        auto* image = new DCM_STRUCT(kSize, kSize, nullptr);
        image->GetHeaderAddress()->rowPixelSize = 1.0;
        image->GetHeaderAddress()->colPixelSize = 1.0;
        image->SetBitField(0x4000 | 0x8000, true);
        int32_t* p = image->Data->GetIDataAddress();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double tissue = x < 122 ? 300.0 + 100.0 * which : 700.0 - 150.0 * which;
                // Series 0 is the VOI series too: 0 outside the VOI.
                p[y * kSize + x] = which == 0 && !InVoi(x, y) ? 0 : static_cast<int32_t>(tissue + noise(rng));
            }
        series->push_back(image);
    }
    return series;
}

// The fixed seed makes every session start from the same pixels. Series 0 must be added first,
// because GetSeries(0) is read as the VOI below.
std::unique_ptr<EVIDENTIAL_SEGMENTATION_SESSION> MakeSession() {
    auto s = std::make_unique<EVIDENTIAL_SEGMENTATION_SESSION>();
    s->SetShowProgress(false);
    std::mt19937 rng(82);
    for (int k = 0; k < 3; ++k) {
        EVIDENTIAL_SERIES* series = Series(k, rng);
        if (!s->AddImageSeries(series)) SES_SERIES_DELETER()(series);  // refused: still ours
    }
    s->SetFirstSlice(0);
    s->SetLastSlice(kSlices - 1);
    s->SetMode(0);
    s->SetMaxIterationNumber(2);
    return s;
}

void BM_Initialise(benchmark::State& state) {
    auto s = MakeSession();
    std::vector<double> features;
    // Two passes are needed: no value can be normalised before the sums over the whole VOI are
    // complete.
    const auto peer = [&] {
        // Statistics, then the normalised values, from the same pixel arrays.
        std::vector<double> sum(3, 0.0), squares(3, 0.0);
        double n = 0;
        const int32_t* voi[kSlices];
        for (int z = 0; z < kSlices; ++z) voi[z] = (*s->GetSeries(0))[z]->Data->GetIDataAddress();
        for (int k = 0; k < 3; ++k)
            for (int z = 0; z < kSlices; ++z) {
                const int32_t* p = (*s->GetSeries(k))[z]->Data->GetIDataAddress();
                // The mask comes from series 0 for all three series. The count n grows only while
                // k is 0, so a VOI voxel is counted once and not three times.
                for (int i = 0; i < kSize * kSize; ++i)
                    if (voi[z][i] > 0) sum[k] += p[i], squares[k] += double(p[i]) * p[i], n += k == 0;
            }
        // Clearing keeps the vector's capacity, so only the first run pays for its growth.
        features.clear();
        for (int z = 0; z < kSlices; ++z) {
            const int32_t* p[3];
            for (int k = 0; k < 3; ++k) p[k] = (*s->GetSeries(k))[z]->Data->GetIDataAddress();
            for (int i = 0; i < kSize * kSize; ++i) {
                if (voi[z][i] <= 0) continue;
                for (int k = 0; k < 3; ++k) {
                    // A value equal to its series' mean becomes 500. The three features of a voxel
                    // are stored side by side, which the sample check after the loop relies on.
                    const double mean = sum[k] / n, variance = squares[k] / n - mean * mean;
                    features.push_back(500.0 * ((p[k][i] - mean) / (3.0 * variance) + 1.0));
                }
            }
        }
        benchmark::DoNotOptimize(features.data());
    };
    bool ok = true;
    // The call stands before "&& ok" so that it still runs, and is still timed, after an earlier
    // failure.
    CompareCpu(
        state, [&] { ok = s->Initialise(false) && ok; }, peer);
    // Only the number of samples is compared, not the values: features holds three entries per
    // voxel from the last plain run, so 3 x 99,840 entries stand for 99,840 samples.
    if (!ok || s->GetEvidential()->GetSamplesCount() != static_cast<int>(features.size() / 3))
        state.SkipWithError("the initialisation differs from the plain loop");
    state.counters["samples"] = s->GetEvidential()->GetSamplesCount();
}
BENCHMARK(BM_Initialise)->Unit(benchmark::kMillisecond)->Iterations(5);

// The segmentation runs once, before the timing. Both sides then write maps from that one result,
// again and again.
void BM_ComputeBeliefMaps(benchmark::State& state) {
    auto s = MakeSession();
    if (!s->Initialise(false) || !s->PerformSegmentation()) {
        state.SkipWithError("the segmentation failed");
        return;
    }
    const MTH_MATRIX* credal = s->GetEvidential()->GetCredalPartition();
    const VOL_INDEX& index = *s->GetFeatureIndex();
    std::vector<std::unique_ptr<DCM_STRUCT>> maps;
    const auto peer = [&] {
        // The 24 x 4 = 96 images of the previous run are freed here, inside the peer's time.
        maps.clear();
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int z = 0; z < kSlices; ++z) {
            // The index volume is stored slice after slice, so slice 1 starts at element 65,536.
            const int32_t* idx = index.GetIDataAddress() + static_cast<size_t>(z) * kSize * kSize;
            for (int k = 0; k < 4; ++k) {
                auto image = std::make_unique<DCM_STRUCT>(*(*s->GetSeries(0))[z], false);
                int32_t* p = image->Data->GetIDataAddress();
                for (int i = 0; i < kSize * kSize; ++i) {
                    // A negative index marks a voxel that is no sample, and its map value is 0.
                    // Otherwise the index is the row of the credal partition; a mass of 0.25 is
                    // stored as 500, and the cast drops any fraction.
                    p[i] = idx[i] < 0 ? 0 : static_cast<int32_t>(credal->Get(idx[i], k) * 2000.0);
                    lo = std::min(lo, p[i]);
                    hi = std::max(hi, p[i]);
                }
                maps.push_back(std::move(image));
            }
        }
        // The display needs a second loop: one range serves all the maps, and lo and hi are final
        // only after the last one is written.
        for (auto& image : maps) image->Build_Display(10, lo, hi, -1, -1);
    };
    bool ok = true;
    CompareCpu(
        state, [&] { ok = s->ComputeBeliefMaps() && ok; }, peer);
    if (!ok) state.SkipWithError("the belief maps failed");
}
BENCHMARK(BM_ComputeBeliefMaps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadAndAdjust(benchmark::State& state) {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files[2];
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 10.0);
    for (int series = 0; series < 2; ++series) {
        const std::string uid = kestrano::testing::NewFixtureUid();
        for (int k = 0; k < kSlices; ++k) {
            kestrano::testing::DicomFixture f = kestrano::testing::MrFixture();
            f.rows = kSize;
            f.columns = kSize;
            for (int i = 0; i < kSize * kSize; ++i)
                f.pixels.push_back(static_cast<int64_t>(std::fabs(500.0 + noise(rng))));
            // The second series lies halfway between the slices of the first (1.5, 4.5, ...
            // against 0, 3, ...) and has 0.9 mm pixels instead of 1 mm, so bringing it onto the
            // first grid takes real resampling in all three directions.
            const double z = (series == 0 ? 0.0 : 1.5) + 3.0 * k;
            const std::string spacing = series == 0 ? "1\\1" : "0.9\\0.9";
            f.values = {{"0018,0050", "3"},
                        {"0020,0032", "0\\0\\" + std::to_string(z)},
                        {"0020,0037", "1\\0\\0\\0\\1\\0"},
                        {"0028,0030", spacing},
                        {"0020,000E", uid}};
            files[series].push_back(dir.File(std::to_string(series) + "_" + std::to_string(k) + ".dcm"));
            kestrano::testing::WriteDicom(files[series].back(), f);
        }
    }
    bool ok = true;
    // A new session for each run keeps loaded series from piling up. The order matters: files[0]
    // is the reference series and files[1] the one to adjust, as in the direct calls.
    const auto ours = [&] {
        EVIDENTIAL_SEGMENTATION_SESSION s;
        s.SetShowProgress(false);
        ok = s.LoadAndAdjustImageSeries(&files[0]) != nullptr && ok;
        EVIDENTIAL_SERIES* adjusted = s.LoadAndAdjustImageSeries(&files[1]);
        ok = adjusted != nullptr && adjusted->size() == kSlices && ok;
    };
    const auto peer = [&] {
        VOL_STRUCT reference(files[0], 2, 1, false);
        VOL_STRUCT source(files[1], 2, 1, false);
        std::vector<std::unique_ptr<DCM_STRUCT>> out;
        for (int k = 0; k < kSlices; ++k) {
            auto slice = reference.GetImageAtPosition(k);
            out.push_back(source.ReconstructFromImage(slice.get(), k));
        }
        benchmark::DoNotOptimize(out.data());
    };
    CompareCpu(state, ours, peer);
    if (!ok) state.SkipWithError("the adjustment failed");
}
BENCHMARK(BM_LoadAndAdjust)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
