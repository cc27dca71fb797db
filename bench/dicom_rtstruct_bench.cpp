// RT Structure Sets:
// - BM_ParseRtStruct: the own RT parser (file read, tree, structure set information) on a structure
//   set of 20 ROIs x 150 contours x 300 points, beside DCMTK's loadFile of the same file;
// - BM_ReadRTOutlines: the referenced images of a folder of 200 CT slices of 512 x 512 loaded and
//   every contour drawn onto its slice, beside loading those slices as images.
// Both sides run in the same process on the same files, timed in thread CPU time; each benchmark
// reports both times and the ratio ours/peer as counters.
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_dialogs.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;
using namespace kestrano::testing;

double Now() {
    return ThreadCpuClock::now();
}

std::string Ring(int count, double z, double r) {
    std::string text;
    char buf[96];
    for (int k = 0; k < count; ++k) {
        const double a = 2 * M_PI * k / count;
        std::snprintf(buf, sizeof buf, "%s%.3f\\%.3f\\%.3f", k ? "\\" : "", r * std::cos(a), r * std::sin(a),
                      z);
        text += buf;
    }
    return text;
}

// ROIs x contours x points, contour c on slice c mod slices.
RtStructFixtureSet Set(int rois, int contours, int points, const std::vector<std::string>& sops,
                       const std::string& series) {
    RtStructFixtureSet set;
    set.seriesInstanceUid = series;
    set.imageSopInstanceUids = sops;
    for (int r = 0; r < rois; ++r) {
        RtRoiFixture roi{r + 1, "ROI" + std::to_string(r + 1), "255\\128\\0", {}};
        for (int c = 0; c < contours; ++c) {
            const size_t slice = static_cast<size_t>(c) % sops.size();
            roi.contours.push_back(
                {sops[slice], points, Ring(points, 2.5 * static_cast<double>(slice), 10.0 + r)});
        }
        set.rois.push_back(roi);
    }
    return set;
}

void BM_ParseRtStruct(benchmark::State& state) {
    TempDir dir;
    std::vector<std::string> sops;
    for (int i = 0; i < 50; ++i) sops.push_back(NewFixtureUid());
    const std::string path = dir.File("RS.dcm");
    WriteRtStruct(path, Set(20, 150, 300, sops, NewFixtureUid()));
    CompareCpu(
        state,
        [&] {
            {
                DCM_RTSTRUCT rt(path.c_str(), nullptr);
                benchmark::DoNotOptimize(rt.GetRootSequence());
            }
        },
        [&] {
            {
                DcmFileFormat file;
                benchmark::DoNotOptimize(file.loadFile(path.c_str()).good());
            }
        });
}
BENCHMARK(BM_ParseRtStruct)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadRTOutlines(benchmark::State& state) {
    TempDir dir;
    const std::string series = NewFixtureUid();
    std::vector<std::string> sops, files;
    DicomFixture slice = CtFixture();
    slice.rows = slice.columns = 512;
    for (int i = 0; i < 200; ++i) {
        sops.push_back(NewFixtureUid());
        DicomFixture f = slice;
        f.values.push_back({"0008,0018", sops.back()});
        f.values.push_back({"0020,000E", series});
        f.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(2.5 * i)});
        files.push_back(dir.File("CT" + std::to_string(i) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    const std::string path = dir.File("RS.dcm");
    WriteRtStruct(path, Set(5, 200, 100, sops, series));
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // The slices first, so that neither side finds the other's files in a cache.
        // Kept like the structure set keeps its images; released outside the timing on both sides.
        std::vector<std::unique_ptr<DCM_STRUCT>> images;
        double t = Now();
        for (const std::string& file : files)
            images.push_back(std::make_unique<DCM_STRUCT>(file.c_str(), false, true));
        peer += Now() - t;
        images.clear();
        t = Now();
        auto rt = std::make_unique<DCM_RTSTRUCT>(path.c_str(), nullptr);
        rt->SetOnDelete(true);
        if (!rt->ReadRTOutlines() || rt->GetSizeList() != 200) state.SkipWithError("outlines not read");
        ours += Now() - t;
        rt.reset();
    }
    ReportPair(state, ours, peer, static_cast<double>(state.iterations()), 1.0, "ours_s", "peer_s");
}
BENCHMARK(BM_ReadRTOutlines)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
