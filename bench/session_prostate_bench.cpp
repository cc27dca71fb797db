// The prostate session on MR phantoms written as files: the Markov path (InitializeMarkovSegmentation
// to MarkovMorphoProcessing) on 256 x 256 x 24 with a VOI of about 90 x 90 x 12, beside the same
// Volume, Voxelmill and Pixelmill calls made directly on the same data; LoadMainImageSeries of 24
// axial 512 x 512 files beside loading them, building the volume and reslicing it in the two other
// planes. Reports both times (thread CPU) and the ratio ours / peer.
#include <Pixelmill/ipg_morpho_processing.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <Voxelmill/vpg_connexity_processing.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_morpho_processing.h>
#include <Voxelmill/vpg_voi.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;
using namespace kestrano::testing;

// Axial MR files of size x size 1 mm pixels, 1 mm apart, with a bright noisy ellipsoid on
// (size / 2, size / 2, slices / 2) and a brighter band above it.
std::vector<std::string> WriteSeries(const TempDir& dir, int size, int slices) {
    std::mt19937 rng(83);
    std::uniform_int_distribution<int> noise(-40, 40);
    const std::string series = NewFixtureUid();
    std::vector<std::string> files;
    // For 256 pixels and 24 slices the half axes are 40.96 and 33.28 pixels, and d is 11.5, the
    // middle of slices 0 to 23.
    const double c = size / 2.0, a = 0.16 * size, b = 0.13 * size, d = slices / 2.0 - 0.5;
    for (int z = 0; z < slices; ++z) {
        DicomFixture f = MrFixture();
        f.rows = f.columns = static_cast<uint16_t>(size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // The half axis along z is 0.4 x 24 = 9.6 slices, so the ellipsoid spans slices 2
                // to 21 and fills part of every slice from kFirst to kLast.
                const double u = (x - c) / a, v = (y - c) / b, w = (z - d) / (0.4 * slices);
                // At 256 pixels the band is centred on y = 81.4 and covers rows 80 to 83, just
                // above the first row of the VOI (84). It never meets the ellipsoid, which ends at
                // 1.0 b while the band lies at 1.4 b.
                const bool band = std::abs(y - (c - 1.4 * b)) < 2;
                f.pixels.push_back((u * u + v * v + w * w <= 1.0 ? 600 : band ? 1000 : 200) + noise(rng));
            }
        // The files share one series UID but each has its own instance UID, and both position and
        // instance number rise with z.
        f.values = {{"0018,0050", "1"},
                    {"0020,0032", "0\\0\\" + std::to_string(z)},
                    {"0020,0037", "1\\0\\0\\0\\1\\0"},
                    {"0028,0030", "1\\1"},
                    {"0008,0018", NewFixtureUid()},
                    {"0020,000E", series},
                    {"0020,0013", std::to_string(z + 1)}};
        files.push_back(dir.File("mr" + std::to_string(z) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    return files;
}

struct Model {
    std::string mean, values, vectors;
};

// Writes a mean shape of 4 rings of 16 points, each ring one pixel wider than the one before, then
// two eigenvalues and the vectors. The streams close at the latest on return, so the files are
// complete before a session reads them.
Model WriteModel(const TempDir& dir, double a0, double b0) {
    Model m{dir.File("mean.txt"), dir.File("values.txt"), dir.File("vectors.txt")};
    std::ofstream mean(m.mean);
    mean << "4\t16\n";
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 16; ++j) {
            const double t = 2.0 * M_PI * j / 16.0;
            mean << (a0 + k) * std::cos(t) << "\t" << (b0 + k) * std::sin(t) << "\t0\n";
        }
    std::ofstream(m.values) << "2\n4.0\n1.0\n";
    std::ofstream vectors(m.vectors);
    // One row per coordinate of each point, 3 x 4 x 16 = 192, and one column per eigenvalue. The
    // sizes must agree with the headers of the two other files.
    for (int r = 0; r < 3 * 4 * 16; ++r) vectors << "1.0e-02\t-2.0e-02\n";
    return m;
}

// Slices 6 to 17 are both included, 12 in all. kBox is the distance between opposite corners, so a
// side of the VOI holds 90 voxels.
constexpr int kSize = 256, kSlices = 24, kFirst = 6, kCentral = 12, kLast = 17, kBox = 89;

// The clock is read by hand because each run needs two freshly prepared sessions that must not
// count. The benchmark's own time column does include that preparation; the reported counters do
// not.
void BM_MarkovPath(benchmark::State& state) {
    TempDir dir;
    const std::vector<std::string> files = WriteSeries(dir, kSize, kSlices);
    const Model model = WriteModel(dir, 0.16 * kSize * 0.8, 0.13 * kSize * 0.8);
    const int x0 = kSize / 2 - kBox / 2, y0 = x0;
    // The file list must be set before the images are loaded from it. The ROI starts at 128 - 44 =
    // 84 in x and y.
    const auto prepare = [&](PROSTATE_SEGMENTATION_SESSION& s) {
        s.Silent = true;
        s.ContourModelFile = model.mean;
        s.EigenvalueFile = model.values;
        s.EigenvectorFile = model.vectors;
        s.MainSeriesFiles = files;
        // True for any file list; the Markov path's own result is checked below.
        static_cast<void>(s.LoadImageSeries(&s.MainSeriesFiles, &s.Plane1Images));
        s.SetFirstSlice(kFirst);
        s.SetCentralSlice(kCentral);
        s.SetLastSlice(kLast);
        s.CentreX = s.CentreY = kSize / 2.0;
        s.RoiImage = std::make_unique<DCM_STRUCT>(unsigned{kBox}, unsigned{kBox}, nullptr);
        s.RoiImage->Data->SetRoi(x0, y0);
    };
    Times t;
    bool ok = true;
    for (auto _ : state) {
        PROSTATE_SEGMENTATION_SESSION ours;
        prepare(ours);
        PROSTATE_SEGMENTATION_SESSION peerImages;  // the same images for the direct calls
        prepare(peerImages);
        const double t0 = ThreadCpuClock::now();
        ok = ours.InitializeMarkovSegmentation() && ok;
        ok = ours.DoMarkovSegmentation() && ok;
        ours.MarkovMorphoProcessing();
        const double t1 = ThreadCpuClock::now();
        {
            // The end of the range is exclusive, hence the + 1. The list only points to images
            // owned by peerImages, so the contours drawn at the end land on those and leave the
            // session's images alone.
            PROSTATE_SERIES interest(peerImages.Plane1Images.begin() + kFirst,
                                     peerImages.Plane1Images.begin() + kLast + 1);
            VOL_STRUCT volume(&interest, 2, 1, false);
            VPG_DEFORMABLE_SURFACE surface(model.mean.c_str(), model.values.c_str(), model.vectors.c_str(),
                                           &volume, kFirst, kLast);
            const int depth = static_cast<int>(volume.data->GetZSize());
            VOL_STRUCT voi(kBox + 1, kBox + 1, static_cast<unsigned>(depth));
            voi.modality = 2;
            VPG_VOI box(&volume);
            box.SetVolOut(&voi);
            // Corners are inclusive: 84 to 173 in x and y. In z the box starts at 0, since this
            // volume holds only the slices of interest and its slice 0 is kFirst.
            MTH_3D_INTEGER tl(x0, y0, 0), lr(x0 + kBox, y0 + kBox, depth - 1);
            box.SetTLCorner(&tl);
            box.SetLRCorner(&lr);
            box.SetROIType(1001);
            ok = box.MakeVoi() && ok;
            voi.data->SetMinMax();
            VOL_STRUCT smoothed(&voi);
            VPG_FILTER_PROCESSING gauss(&voi);
            gauss.SetVolOut(&smoothed);
            gauss.SetTools(32);
            gauss.SetGaussParameters(3, 3, 3, 5.0);
            ok = gauss.Apply() && ok;
            VPG_HISTOGRAM_PROCESSING histogram(&smoothed);
            ok = histogram.ApplySlidingWindow(16) && ok;
            std::unique_ptr<float[]> best;
            int bestCount = 0;
            // Tries ten settings, 15 to 24, and keeps the one with the most modes. The comparison
            // is strict, so on a tie the lowest setting stays: counts of 3, 4, 4 keep the second.
            // A null result is passed over.
            for (unsigned k = 0; k < 10; ++k) {
                int count = 0;
                auto modes = histogram.NbOfModes(15 + k, &count);
                if (modes && count > bestCount) bestCount = count, best = std::move(modes);
            }
            // Each mode takes three floats, widened here to the doubles handed to the
            // segmentation. With no mode found the vector is empty.
            std::vector<double> modes(best.get(), best.get() + 3 * bestCount);
            std::vector<short> labels(static_cast<size_t>(voi.data->GetNbOfVoxels()), 1);
            VOL_STRUCT input(&smoothed), output(&smoothed);
            VPG_MARKOV_SEGMENTATION markov(&input, &output, labels.data(), modes.data(), bestCount);
            markov.SetTools(1001);
            ok = markov.Apply() && ok;
            VOL_STRUCT mask(&output), copy(&output), opened(&output);
            VOL_DATA& m = *mask.data;
            // Label 1 becomes 32761, the value that the connexity step and the final copy look
            // for; all else becomes 0.
            for (size_t i = 0; i < m.GetNbOfVoxels(); ++i)
                m.GetIDataAddress()[i] = m.GetIDataAddress()[i] == 1 ? 32761 : 0;
            VPG_CONNEXITY_PROCESSING largest(&copy, 32761);
            // The binary mask must be in copy before Apply runs, so that source and destination
            // are separate volumes. The result then replaces mask, which the erosion reads.
            copy = mask;
            largest.SetVolOut(&mask);
            largest.SetTools(18);
            ok = largest.Apply() && ok;
            // Erosion writes mask into copy and dilation writes copy into opened, so neither
            // overwrites its own input. Both use the same element of size 7, as an opening
            // requires: parts too thin for it vanish and the rest regains its size.
            VPG_MORPHO_PROCESSING erosion(&mask);
            erosion.SetBord(1);
            erosion.SetVolOut(&copy);
            ok = erosion.SetStructuringSphericElement(7) && ok;
            erosion.SetTools(14);
            ok = erosion.Apply() && ok;
            VPG_MORPHO_PROCESSING dilation(&copy);
            dilation.SetBord(1);
            dilation.SetVolOut(&opened);
            ok = dilation.SetStructuringSphericElement(7) && ok;
            dilation.SetTools(15);
            ok = dilation.Apply() && ok;
            for (int k = 0; k < depth; ++k) {
                DCM_STRUCT slice(kSize, kSize, nullptr), closed(kSize, kSize, nullptr);
                slice.GetHeaderAddress()->photometricInterpretation = 1;
                closed.GetHeaderAddress()->photometricInterpretation = 1;
                // Moves the box back to its place in the full slice, (0, 0) to (84, 84) and (89,
                // 89) to (173, 173), so the contours come out in image coordinates.
                for (int y = 0; y <= kBox; ++y)
                    for (int x = 0; x <= kBox; ++x)
                        if (opened.data->GetValue(x, y, k) == 32761)
                            slice.Data->SetValue(x0 + x, y0 + y, 0x1000001);
                IPG_MORPHO_PROCESSING close(&slice);
                close.SetImaOut(&closed);
                close.SetDefinedFilter(207);
                close.SetTools(1103);
                ok = close.Apply() && ok;
                // Slice k of the volume belongs to image kFirst + k.
                DCM_STRUCT* image = interest[static_cast<size_t>(k)];
                OBJ_OBJECT style;
                style.SetDefaultParameters();
                image->Objects->GetFromBinaryImage(&closed, &style, 16);
            }
            benchmark::DoNotOptimize(surface.GetnbPts());
        }
        // Read after the block has closed, so freeing the direct calls' volumes counts in their
        // time. What the session still holds is freed at the end of the iteration, outside both
        // figures.
        const double t2 = ThreadCpuClock::now();
        t.ours += t1 - t0;
        t.peer += t2 - t1;
        ++t.runs;
    }
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "peer_s");
    if (!ok) state.SkipWithError("the Markov path failed");
}
BENCHMARK(BM_MarkovPath)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadMainImageSeries(benchmark::State& state) {
    TempDir dir;
    const std::vector<std::string> files = WriteSeries(dir, 512, 24);
    bool ok = true;
    // The session is local, so its time covers freeing the images as well as loading them. The
    // same holds for the peer.
    const auto ours = [&] {
        PROSTATE_SEGMENTATION_SESSION s;
        s.MainSeriesFiles = files;
        ok =
            s.LoadMainImageSeries() && s.Plane1Images.size() == files.size() && !s.Plane2Images.empty() && ok;
    };
    const auto peer = [&] {
        // images owns the slices and list only points to them. Being declared first, images is
        // destroyed last, after the volume built from the list.
        std::vector<std::unique_ptr<DCM_STRUCT>> images;
        std::vector<DCM_STRUCT*> list;
        for (const std::string& f : files) {
            images.push_back(std::make_unique<DCM_STRUCT>(f.c_str(), false, true));
            list.push_back(images.back().get());
        }
        VOL_STRUCT volume(&list, 2, 1, false);
        auto plane2 = volume.GetImagesListFromFastMPR(2, false, true, false, true);
        auto plane3 = volume.GetImagesListFromFastMPR(3, false, true, false, true);
        benchmark::DoNotOptimize(plane2.get());
        benchmark::DoNotOptimize(plane3.get());
    };
    CompareCpu(state, ours, peer);
    if (!ok) state.SkipWithError("the main series did not load");
}
BENCHMARK(BM_LoadMainImageSeries)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
