// RT Structure Set writing: 20 ROIs x 200 contours x 500 points drawn on 200 CT slices, written by
// SaveFileRT (points converted from pixels to millimetres, formatted, file built and renamed into
// place), beside DCMTK formatting the same millimetre points and writing the same structure set.
// Both sides run in the same process, timed in thread CPU time; the benchmark reports both times
// and the ratio ours/peer as counters.
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <benchmark/benchmark.h>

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

constexpr int kRois = 20, kContours = 200, kPoints = 500, kSlices = 200;

void BM_SaveFileRT(benchmark::State& state) {
    TempDir dir;
    const std::string series = NewFixtureUid(), frame = NewFixtureUid();
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    std::vector<DCM_STRUCT*> list;
    for (int i = 0; i < kSlices; ++i) {
        DicomFixture f = CtFixture();
        f.rows = f.columns = 64;
        f.values.push_back({"0020,000E", series});
        f.values.push_back({"0020,0052", frame});
        f.values.push_back({"0010,0030", "19700506"});
        f.values.push_back({"0010,0040", "F"});
        f.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(2.5 * i)});
        const std::string path = dir.File("CT" + std::to_string(i) + ".dcm");
        WriteDicom(path, f);
        images.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, false));
        list.push_back(images.back().get());
    }
    // ROI r, contour c: a ring of 500 points on slice c, in pixels.
    RtStructFixtureSet peerSet;
    peerSet.seriesInstanceUid = series;
    std::vector<std::vector<MTH_3D_DOUBLE>> millimetres;  // per (r, c), what the peer formats
    for (DCM_STRUCT* image : list)
        peerSet.imageSopInstanceUids.push_back(image->GetHeaderAddress()->sopInstanceUid);
    for (int r = 0; r < kRois; ++r) {
        RtRoiFixture roi{r, "ROI " + std::to_string(r), "255\\128\\0", {}};
        for (int c = 0; c < kContours; ++c) {
            DCM_STRUCT& image = *list[static_cast<size_t>(c % kSlices)];
            auto* object = new OBJ_OBJECT(&image);
            object->SetName(roi.name);
            object->SetLineColor(255, 128, 0);
            std::vector<MTH_3D_DOUBLE> mm;
            for (int p = 0; p < kPoints; ++p) {
                const double a = 2 * M_PI * p / kPoints;
                const float x = static_cast<float>(32 + (8 + r) * std::cos(a)),
                            y = static_cast<float>(32 + (8 + r) * std::sin(a));
                object->Add(new OBJ_ELEMENT(x, y));
                mm.push_back(image.Get3DPoint(x, y));  // a CT slice: every pixel maps
            }
            image.Objects->Add(object);
            millimetres.push_back(std::move(mm));
            roi.contours.push_back({image.GetHeaderAddress()->sopInstanceUid, kPoints, ""});
        }
        peerSet.rois.push_back(roi);
    }
    const std::string folder = dir.path().string() + "/";
    CompareCpu(
        state,
        [&] {
            {
                DCM_RTSTRUCT rt;
                if (!rt.SaveFileRT(folder, "RS.dcm", list)) state.SkipWithError("not saved");
            }
        },
        [&] {
            size_t k = 0;
            char buffer[64];
            for (RtRoiFixture& roi : peerSet.rois)
                for (RtContourFixture& contour : roi.contours) {
                    contour.data.clear();
                    for (const MTH_3D_DOUBLE& p : millimetres[k]) {
                        const int n = std::snprintf(buffer, sizeof buffer, "%s%.5f\\%.5f\\%.5f",
                                                    contour.data.empty() ? "" : "\\", p.x, p.y, p.z);
                        contour.data.append(buffer, static_cast<size_t>(n));
                    }
                    ++k;
                }
            WriteRtStruct(dir.File("peer.dcm"), peerSet);
        });
}
BENCHMARK(BM_SaveFileRT)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
