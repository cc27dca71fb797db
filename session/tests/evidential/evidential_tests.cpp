// The evidential segmentation session on small MR series written with DCMTK and on series made in
// memory: parameters, loading and resampling, VOI and samples against hand computations, class
// prototypes, segmentation of a two-tissue phantom and the exported files read back.
#include <Dicom/dcm_image_list.h>
#include <Session/ses_evidentialsegmentationsession.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "session_support.h"
#include "validators.h"

using namespace kestrano::testing;
using S = EVIDENTIAL_SEGMENTATION_SESSION;

namespace {

using PixelFn = std::function<int(int x, int y, int z)>;

// A series of in-memory images with 1 mm pixels; the session or the test owns it.
EVIDENTIAL_SERIES* MakeSeries(int slices, int columns, int rows, const PixelFn& value) {
    // The series is a vector of bare pointers, so someone has to delete the images: the session
    // after AddImageSeries, or FreeSeries when the series is never added. The function value
    // receives column, row and slice index, in that order.
    auto* series = new EVIDENTIAL_SERIES();
    for (int z = 0; z < slices; ++z) {
        auto* image = new DCM_STRUCT(static_cast<unsigned>(columns), static_cast<unsigned>(rows), nullptr);
        DCM_HEADER* h = image->GetHeaderAddress();
        h->rowPixelSize = 1.0;
        h->colPixelSize = 1.0;
        image->SetBitField(0x4000 | 0x8000, true);
        // Each pixel is written from the function, so a test can recompute what any voxel must
        // hold from its coordinates alone.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                image->Data->SetValue(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                      static_cast<int32_t>(value(x, y, z)));
        series->push_back(image);
    }
    return series;
}

void FreeSeries(EVIDENTIAL_SERIES* series) {
    // The images go first, because deleting the vector frees its pointers but not what they point
    // to.
    for (DCM_STRUCT* image : *series) delete image;
    delete series;
}

// MR slices of size x size pixels at z0 + k dz (mm), pixel spacing `spacing`.
std::vector<std::string> WriteMrSeries(const TempDir& dir, const std::string& prefix, int slices, int size,
                                       double z0, double dz, double spacing, const PixelFn& value,
                                       const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // The study UID is the same in every call while the series UID is new each time. Two calls
    // therefore give two distinct series of one study, which is what the tests on study and series
    // UIDs depend on.
    const std::string study = "1.2.826.0.1.3680043.2.1125.77.1";
    const std::string series = NewFixtureUid();
    std::vector<std::string> files;
    for (int k = 0; k < slices; ++k) {
        DicomFixture f = MrFixture();
        f.rows = static_cast<uint16_t>(size);
        f.columns = static_cast<uint16_t>(size);
        // Pixels are appended row by row, x running fastest, which is the order of DICOM pixel
        // data.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) f.pixels.push_back(value(x, y, k));
        const std::string sp = std::to_string(spacing);
        // The geometry the loader needs: thickness, position, orientation, spacing, then study,
        // series and instance number. With z0 = 1.5 and dz = 3, slice 2 lies at z = 7.5 mm.
        // Instance numbers start at 1 although k starts at 0.
        f.values = {{"0018,0050", std::to_string(dz)},
                    {"0020,0032", "0\\0\\" + std::to_string(z0 + k * dz)},
                    {"0020,0037", "1\\0\\0\\0\\1\\0"},
                    {"0028,0030", sp + "\\" + sp},
                    {"0020,000D", study},
                    {"0020,000E", series},
                    {"0020,0013", std::to_string(k + 1)}};
        // The caller's own elements follow the geometry, for instance a frame of reference or a
        // rescale pair.
        f.values.insert(f.values.end(), extra.begin(), extra.end());
        files.push_back(dir.File(prefix + std::to_string(k) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    return files;
}

// Header fields are fixed-size arrays that may be filled to the last byte. strnlen stops at the
// field's size, so a full field without a terminator is not read past its end.
std::string Text(const char* field, size_t n) {
    return std::string(field, strnlen(field, n));
}

// Checks the form of a DICOM UID: at most 64 characters, digits and dots, and no empty component,
// so a leading dot, a trailing dot or ".." is refused. Leading zeros in a component are not looked
// at.
bool IsUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 64 || uid.front() == '.' || uid.back() == '.') return false;
    for (char c : uid)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return uid.find("..") == std::string::npos;
}

// The session's samples, one vector of features per sample.
std::vector<std::vector<double>> Samples(const S& s) {
    // Copies the values out, so that two sessions can be compared, or one session initialised
    // again, without holding on to its samples.
    std::vector<std::vector<double>> out;
    for (const auto& sample : s.GetEvidential()->GetSamples()) {
        std::vector<double> v;
        for (int d = 0; d < sample->GetParametersCount(); ++d) v.push_back(sample->GetParameter(d));
        out.push_back(v);
    }
    return out;
}

// Voxels outside the VOI hold a negative index and those inside hold their sample number, 0
// included; hence the test for >= 0 and not > 0. The comparison adds 1 or 0 to the count.
int CountIndexed(const VOL_INDEX& index, int z) {
    int n = 0;
    for (int y = 0; y < index.GetYSize(); ++y)
        for (int x = 0; x < index.GetXSize(); ++x) n += index.GetValue(x, y, z) >= 0;
    return n;
}

// A rectangle of four points (lineType 0, a closed polygon).
OBJ_OBJECT* AddBox(DCM_STRUCT* image, const std::string& name, float x0, float y0, float x1, float y1) {
    // The corners are pixel positions, and the pixels on the border belong to the box. A box from
    // 3,4 to 6,9 covers 4 columns and 6 rows, or 24 pixels; the sample counts expected below rest
    // on this.
    return AddObject(image, name, 0, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

}  // namespace

// ---- frame ----

TEST(EvidentialSession, DefaultsAndAccessorTable) {
    // The session has no series here, so the setters have nothing to check an index against. The
    // tables of member pointers put each setter through the same two steps: default first, then
    // the value read back.
    S s;
    struct IntCase {
        void (S::*set)(int);
        int (S::*get)() const;
        int initial;
    };
    // The third column holds the defaults that later tests rely on when they set nothing: two
    // classes, slice range 0 to 0, VOI mode 0 with series 0 as the mask, and segmentation mode 1.
    const IntCase ints[] = {
        {&S::SetClassNumber, &S::GetClassNumber, 2},
        {&S::SetFirstSlice, &S::GetFirstSlice, 0},
        {&S::SetLastSlice, &S::GetLastSlice, 0},
        {&S::SetDimensvionNumber, &S::GetDimensionNumber, 1},
        {&S::SetMaxIterationNumber, &S::GetMaxIterationNumber, 40},
        {&S::SetReferenceSeriesIndex, &S::GetReferenceSeriesIndex, 0},
        {&S::SetVOIMode, &S::GetVOIMode, 0},
        {&S::SetVOISeriesIndex, &S::GetVOISeriesIndex, 0},
        {&S::SetClassInitilisationSeriesIndex, &S::GetClassInitilisationSeriesIndex, 0},
        {&S::SetMode, &S::GetMode, 1},
        {&S::SetDistanceType, &S::GetDistanceType, 0},
        {&S::SetFusionMethod, &S::GetFusionMethod, 1},
        {&S::SetNormalisationType, &S::GetNormalisationType, 0},
    };
    for (const IntCase& c : ints) {
        // The default must be read before the setter runs, since the same session serves all the
        // rows.
        EXPECT_EQ((s.*c.get)(), c.initial);
        (s.*c.set)(7);
        EXPECT_EQ((s.*c.get)(), 7);
    }
    struct DoubleCase {
        void (S::*set)(double);
        double (S::*get)() const;
        double initial;
    };
    const DoubleCase doubles[] = {
        {&S::SetStopThreshold, &S::GetStopThreshold, 0.1},
        {&S::SetCredalPenalisation, &S::GetCredalPenalisation, 2.0},
        {&S::SetRegulationValue, &S::GetRegulationValue, 2.0},
        {&S::SetOutlierProportion, &S::GetOutlierProportion, 6.0},
        {&S::SetWeakeningCoefficient, &S::GetWeakeningCoefficient, 0.6},
    };
    for (const DoubleCase& c : doubles) {
        // Exact comparison is right for these doubles, because the accessors are expected to store
        // and return the value without any arithmetic.
        EXPECT_EQ((s.*c.get)(), c.initial);
        (s.*c.set)(0.25);
        EXPECT_EQ((s.*c.get)(), 0.25);
    }
    EXPECT_TRUE(s.GetNormaliseData());
    EXPECT_TRUE(s.GetMillimetric());
    s.SetNormaliseData(false);
    s.SetMillimetric(false);
    EXPECT_FALSE(s.GetNormaliseData());
    EXPECT_FALSE(s.GetMillimetric());
    // Decision series -1 means that no series is chosen, and the decision images then hold fixed
    // class levels. A series index from 0 up makes them hold class means instead.
    EXPECT_EQ(s.GetDecisionSeriesIndex(), -1);
    EXPECT_EQ(s.GetDecisionLutType(), 5);
    EXPECT_EQ(s.GetCurrentBeliefMapIndex(), 0);

    // SetClassNumber ignores 0 or less; ChoixNombreClasse does not.
    s.SetClassNumber(3);
    s.SetClassNumber(0);
    s.SetClassNumber(-2);
    // Still 3 from the first call: had 0 or -2 been taken over, this would differ.
    EXPECT_EQ(s.GetClassNumber(), 3);
    s.ChoixNombreClasse(0);
    EXPECT_EQ(s.GetClassNumber(), 0);
    // No belief map yet.
    EXPECT_FALSE(s.SetCurrentBeliefMapIndex(0));
}

TEST(EvidentialSession, RoiIsCheckedAgainstTheImageSize) {
    S s;
    // Keeps the raw pixels, as normalisation plays no part in this test.
    s.SetNormaliseData(false);
    ASSERT_TRUE(s.AddImageSeries(MakeSeries(2, 32, 24, [](int, int, int) { return 0; })));
    // The image size comes from the reference series during Initialise, so this has to precede
    // both the size checks and SetROI.
    ASSERT_TRUE(s.Initialise(false));
    ASSERT_EQ(s.GetImageColumns(), 32);
    ASSERT_EQ(s.GetImageRows(), 24);
    struct Case {
        int x, y, w, h;
        bool ok;
    };
    // The image is 32 x 24. The refused cases are a corner one column or one row past the end, a
    // width of zero, and a height of 25 rows from row 0. The full image and a small inner
    // rectangle are accepted.
    const Case cases[] = {{0, 0, 32, 24, true}, {32, 0, 1, 1, false}, {0, 0, 0, 1, false},
                          {0, 24, 1, 1, false}, {0, 0, 1, 25, false}, {5, 6, 3, 4, true}};
    for (const Case& c : cases) {
        // The corner is noted before each call, so that a refused rectangle can be shown to leave
        // the earlier one in place.
        const int x = s.GetVoiXMin(), y = s.GetVoiYMin();
        EXPECT_EQ(s.SetROI(c.x, c.y, c.w, c.h), c.ok) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(s.GetVoiXMin(), c.ok ? c.x : x);
        EXPECT_EQ(s.GetVoiYMin(), c.ok ? c.y : y);
    }
    EXPECT_EQ(s.FindSeriesIndex(s.GetSeries(0)), 0);
    // A pointer that is not held gives -1 and not a valid index.
    EXPECT_EQ(s.FindSeriesIndex(nullptr), -1);
}

// ---- loading and adjustment ----

TEST(EvidentialSession, LoadsAndResamplesOntoTheReference) {
    // Installed before the session does anything, so that the titles and steps of the progress
    // bars are recorded from the first load on.
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // An RT structure set alone reads as nothing.
    const std::string rt = dir.File("rt.dcm");
    WriteDicom(rt, RtStructFixture());
    // One session runs through the whole test, so the order of the steps matters: the first loaded
    // series becomes the reference for the second, and the counts checked on the way build on each
    // other.
    S s;
    const std::vector<std::string> rtOnly{rt};
    EXPECT_EQ(s.LoadImageSeries(&rtOnly), nullptr);
    EXPECT_EQ(s.LoadAndAdjustImageSeries(&rtOnly), nullptr);
    // A failed load leaves nothing behind: the series count is still 0 after both calls.
    EXPECT_EQ(s.GetSeriesCount(), 0);

    // The value changes along each axis by a different amount, so a shift or a swap of axes shows
    // up in the pixels. Position 5,9 holds 162 on slice 0 and 202 on slice 1.
    auto ramp = [](int x, int y, int z) { return 100 + 7 * x + 3 * y + 40 * z; };
    std::vector<std::string> reference = WriteMrSeries(dir, "ref", 8, 32, 0.0, 3.0, 1.0, ramp);
    reference.push_back(rt);  // skipped
    // Shifted by 1.5 mm and of another spacing.
    const std::vector<std::string> shifted = WriteMrSeries(dir, "src", 8, 32, 1.5, 3.0, 0.9, ramp);

    EVIDENTIAL_SERIES* first = s.LoadAndAdjustImageSeries(&reference);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->size(), 8u);
    for (int z = 0; z < 8; ++z)  // unchanged: the files' pixels
        EXPECT_EQ((*first)[z]->Data->GetValue(5, 9), static_cast<int32_t>(ramp(5, 9, z)));
    // The number of features follows the number of series held: 1 here and 2 after the second
    // load.
    EXPECT_EQ(s.GetDimensionNumber(), 1);

    s.SetReferenceSeriesIndex(5);  // outside: reset to 0
    EVIDENTIAL_SERIES* second = s.LoadAndAdjustImageSeries(&shifted);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(s.GetReferenceSeriesIndex(), 0);
    EXPECT_EQ(s.GetSeriesCount(), 2);
    EXPECT_EQ(s.GetDimensionNumber(), 2);
    ASSERT_EQ(second->size(), 8u);
    std::vector<std::string> titles;
    // The bars of both loads are searched together, without regard to their order.
    for (const auto& bar : dialogs.waitBars) titles.push_back(bar->title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Please wait while loading images..."), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Adjustment in progress.."), titles.end());
    // One step per file, the skipped structure set (file 8) included.
    bool stepped = false;
    for (const auto& bar : dialogs.waitBars)
        stepped =
            stepped || std::find(bar->actions.begin(), bar->actions.end(), "Image 8") != bar->actions.end();
    EXPECT_TRUE(stepped);

    // Each image equals the resampling done directly on the two volumes.
    EVIDENTIAL_SERIES source;
    // The files are loaded again apart from the session, so the expected slices do not come from
    // data the session has already worked on. These images belong to the test and are deleted
    // below.
    for (const std::string& f : shifted) source.push_back(new DCM_STRUCT(f.c_str(), false, false));
    VOL_STRUCT referenceVolume(first, 2, 1, false);
    VOL_STRUCT sourceVolume(&source, 2, 1, false);
    // For each reference slice, the shifted volume is sampled on that slice's grid. The result
    // must have the reference's 32 x 32 pixels and match in all 1024 values, not just near a few
    // points.
    for (int k = 0; k < 8; ++k) {
        auto slice = referenceVolume.GetImageAtPosition(k);
        auto expected = sourceVolume.ReconstructFromImage(slice.get(), k);
        ASSERT_TRUE(expected);
        DCM_STRUCT* got = (*second)[k];
        ASSERT_EQ(got->GetNbOfCols(), 32);
        ASSERT_EQ(got->GetNbOfRows(), 32);
        EXPECT_TRUE(std::equal(got->Data->GetIDataAddress(), got->Data->GetIDataAddress() + 32 * 32,
                               expected->Data->GetIDataAddress()))
            << "slice " << k;
    }
    for (DCM_STRUCT* image : source) delete image;

    // A new series of the reference's study: one fresh valid UID in its three copies.
    const DCM_HEADER* r = (*first)[0]->GetHeaderAddress();
    std::set<std::string> uids;
    for (DCM_STRUCT* image : *second) {
        const DCM_HEADER* h = image->GetHeaderAddress();
        const std::string uid = Text(h->seriesInstanceUid, sizeof h->seriesInstanceUid);
        // The UID is validated in one field and the two others are compared with it, which covers
        // all three.
        EXPECT_TRUE(IsUid(uid)) << uid;
        EXPECT_EQ(Text(h->seriesInstanceUidCopy, sizeof h->seriesInstanceUidCopy), uid);
        EXPECT_EQ(Text(h->mr.seriesInstanceUid, sizeof h->mr.seriesInstanceUid), uid);
        EXPECT_EQ(Text(h->studyInstanceUid, sizeof h->studyInstanceUid),
                  Text(r->studyInstanceUid, sizeof r->studyInstanceUid));
        EXPECT_TRUE(image->IsBitFieldExists(0x10000000 | 0x4000000));
        uids.insert(uid);
    }
    // A set keeps equal values once, so one entry after eight images means that they share a
    // single series UID.
    ASSERT_EQ(uids.size(), 1u);
    EXPECT_NE(*uids.begin(), Text(r->seriesInstanceUid, sizeof r->seriesInstanceUid));

    // Deleting a held series and one the session never held.
    EVIDENTIAL_SERIES* held = first;
    EXPECT_TRUE(s.DeleteImageSeries(held));
    // The argument is taken by reference and set to null, so the caller's variable does not
    // dangle. The variable first still holds the old address and is not used again.
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(s.GetSeriesCount(), 1);
    // The remaining series moves down from index 1 to index 0, so series indexes kept from before
    // a deletion no longer fit.
    EXPECT_EQ(s.GetSeries(0), second);
    EXPECT_EQ(s.GetDimensionNumber(), 1);
    EVIDENTIAL_SERIES* unheld = MakeSeries(2, 4, 4, [](int, int, int) { return 1; });
    // A series the session never held is deleted too, and the result is true. Only the null
    // pointer below gives false.
    EXPECT_TRUE(s.DeleteImageSeries(unheld));
    EXPECT_EQ(unheld, nullptr);
    EXPECT_EQ(s.GetSeriesCount(), 1);
    EVIDENTIAL_SERIES* none = nullptr;
    EXPECT_FALSE(s.DeleteImageSeries(none));
    // Removing hands the series back to the caller.
    EXPECT_TRUE(s.RemoveImageSeries(second));
    EXPECT_EQ(s.GetSeriesCount(), 0);
    // After the removal the session no longer owns the series, so it has to be freed separately;
    // this call does it for a series outside the session's list.
    EXPECT_TRUE(s.DeleteUnlistedImageSeries(second));
}

// ---- VOI and samples ----

TEST(EvidentialSession, VoiModesChooseTheIndexedVoxels) {
    StdRecordingDialogHandler dialogs;
    // Mask series: voxels with x in 2..5 and y in 3..4 on every slice.
    auto mask = [](int x, int y, int) { return x >= 2 && x <= 5 && y >= 3 && y <= 4 ? 1 : 0; };
    {
        // Mode 1 without a region-of-interest object falls back to mode 0.
        S s;
        s.SetNormaliseData(false);
        // The mask is also the only image series, so it serves as reference, feature and VOI
        // series at once, all at index 0.
        EXPECT_TRUE(s.AddImageSeries(MakeSeries(4, 8, 8, mask)));
        s.SetVOIMode(1);
        s.SetFirstSlice(1);
        s.SetLastSlice(2);
        // Mode, slice range and series indexes take effect here; the setters before it merely
        // store them.
        ASSERT_TRUE(s.Initialise(false));
        EXPECT_EQ(s.GetVOIMode(), 0);
        // Slices 1 and 2 with 8 mask voxels each; slices 0 and 3 lie outside the range and add
        // nothing.
        EXPECT_EQ(s.GetEvidential()->GetSamplesCount(), 16);
        EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), 0), 0);
        EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), 1), 8);
        // Index numbering in slice, row, column order.
        EXPECT_EQ(s.GetFeatureIndex()->GetValue(2, 3, 1), 0);
        // Along row 3 the columns 2 to 5 take 0 to 3, so row 4 starts at 4. Slice 1 uses up 0 to
        // 7, and slice 2 starts at 8.
        EXPECT_EQ(s.GetFeatureIndex()->GetValue(5, 3, 1), 3);
        EXPECT_EQ(s.GetFeatureIndex()->GetValue(2, 4, 1), 4);
        EXPECT_EQ(s.GetFeatureIndex()->GetValue(2, 3, 2), 8);
        // Mode 3: no sample.
        s.SetVOIMode(3);
        // An empty VOI is not an error: the classifier is built with no samples.
        ASSERT_TRUE(s.Initialise(false));
        EXPECT_EQ(s.GetEvidential()->GetSamplesCount(), 0);
        // A slice range outside the reference series is refused with nothing changed.
        VPG_EVIDENTIAL_SEGMENTATION* before = s.GetEvidential();
        s.SetVOIMode(0);
        // The series has slices 0 to 3, so 4 is the first index past the end.
        s.SetLastSlice(4);
        EXPECT_FALSE(s.Initialise(false));
        s.SetLastSlice(2);
        // There is a single series, so index 1 does not exist. The slice range was put right one
        // line earlier, so this index alone causes the refusal.
        s.SetVOISeriesIndex(1);
        EXPECT_FALSE(s.Initialise(false));
        // The same address as before shows that the refused calls did not replace the classifier.
        EXPECT_EQ(s.GetEvidential(), before);
    }
    {
        // Mode 1 with a rectangle object: its box on the slice range.
        S s;
        s.SetNormaliseData(false);
        EVIDENTIAL_SERIES* series = MakeSeries(4, 16, 16, [](int, int, int) { return 5; });
        // The object lies on slice 2 alone, yet its box is applied to each slice of the range.
        AddBox((*series)[2], "DICOM___ROI___QUORVEL", 3, 4, 6, 9);
        EXPECT_TRUE(s.AddImageSeries(series));
        s.SetVOIMode(1);
        s.SetFirstSlice(0);
        s.SetLastSlice(3);
        ASSERT_TRUE(s.Initialise(false));
        EXPECT_EQ(s.GetVOIMode(), 1);
        EXPECT_EQ(s.GetVoiXMin(), 3);
        EXPECT_EQ(s.GetVoiXMax(), 6);
        EXPECT_EQ(s.GetVoiYMin(), 4);
        EXPECT_EQ(s.GetVoiYMax(), 9);
        // Columns 3 to 6, rows 4 to 9 and four slices: 4 x 6 x 4 = 96.
        EXPECT_EQ(s.GetEvidential()->GetSamplesCount(), 4 * 4 * 6);
    }
    {
        // Mode 2: contours on slices 3 to 5 of 20 index only those; the range becomes 0..19.
        S s;
        s.SetNormaliseData(false);
        EVIDENTIAL_SERIES* series = MakeSeries(20, 16, 16, [](int, int, int) { return 5; });
        // Each contour covers columns 2 to 4 and rows 2 to 5, or 12 pixels. Unlike the rectangle
        // of mode 1, a contour counts for its own slice only.
        for (int z = 3; z <= 5; ++z) AddBox((*series)[z], "DICOM_VOI_CONTOUR_QUORVEL", 2, 2, 4, 5);
        // Has another name, so its slice must stay empty in the count below.
        AddBox((*series)[8], "Other", 0, 0, 10, 10);
        EXPECT_TRUE(s.AddImageSeries(series));
        s.SetVOIMode(2);
        // The range 7 to 9 misses all three contours. Samples can only be found if mode 2 sets the
        // range itself, which the first two checks after Initialise confirm.
        s.SetFirstSlice(7);
        s.SetLastSlice(9);
        ASSERT_TRUE(s.Initialise(false));
        EXPECT_EQ(s.GetFirstSlice(), 0);
        EXPECT_EQ(s.GetLastSlice(), 19);
        EXPECT_EQ(s.GetVOIMode(), 2);
        for (int z = 0; z < 20; ++z)
            EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), z), z >= 3 && z <= 5 ? 12 : 0) << z;
        EXPECT_EQ(s.GetVoiXMin(), 2);
        EXPECT_EQ(s.GetVoiYMax(), 5);
    }
}

// Runs Initialise once for the whole image, then InitialiseEx several times on the same session.
// Each step depends on the box left by the one before, so the steps cannot be reordered.
TEST(EvidentialSession, InitialiseExKeepsTheBoxAndIndexesMarkedPixels) {
    StdRecordingDialogHandler dialogs;
    S s;
    s.SetNormaliseData(false);
    EVIDENTIAL_SERIES* series = MakeSeries(3, 16, 16, [](int, int, int) { return 1; });
    AddBox((*series)[1], "DICOM___ROI___QUORVEL", 2, 3, 5, 7);
    AddBox((*series)[2], "Any", 1, 1, 2, 2);
    AddBox((*series)[2], "Other", 9, 9, 9, 10);
    EXPECT_TRUE(s.AddImageSeries(series));
    s.SetLastSlice(2);
    ASSERT_TRUE(s.Initialise(false));  // whole image, 16 x 16 x 3
    s.SetVOIMode(1);
    // Takes the box from the region-of-interest object on slice 1. The two other objects have
    // other names and do not widen it.
    ASSERT_TRUE(s.GetVOILimits());
    EXPECT_EQ(s.GetVoiXMin(), 2);
    EXPECT_EQ(s.GetVoiYMin(), 3);
    EXPECT_EQ(s.GetVoiXMax(), 5);
    EXPECT_EQ(s.GetVoiYMax(), 7);
    // Mode 1 has no mask here: nothing indexed.
    ASSERT_TRUE(s.InitialiseEx(false));
    EXPECT_EQ(s.GetEvidential()->GetSamplesCount(), 0);
    // Mode 0 over the stored box only.
    s.SetVOIMode(0);
    ASSERT_TRUE(s.InitialiseEx(false));
    // Columns 2 to 5, rows 3 to 7 and slices 0 to 2: 4 x 5 x 3 = 60.
    EXPECT_EQ(s.GetEvidential()->GetSamplesCount(), 4 * 5 * 3);
    // Mode 2: every object of the slice together, inside the box (SetROI moves its corner only).
    s.SetVOIMode(2);
    // The corner becomes 0,0 while the far corner stays at 5,7. This brings the object at 1,1
    // fully inside the box; with the corner still at 2,3 it would fall outside.
    ASSERT_TRUE(s.SetROI(0, 0, 16, 16));
    ASSERT_TRUE(s.InitialiseEx(false));
    EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), 0), 0);
    EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), 1), 4 * 5);  // the ROI object within x <= 5, y <= 7
    EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), 2), 2 * 2);  // "Any"; "Other" lies beyond the box
}

// Each case starts from a session that was initialised successfully, spoils one thing and makes
// one call. Besides the false result, the classifier, the voxel index and the class count must be
// those from before the call.
TEST(EvidentialSession, BadIndexesAreRefusedWithNothingChanged) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* what;
        std::function<void(S&)> setUp;
        std::function<bool(S&)> call;
    };
    // The two series have indexes 0 and 1, so 2 is just past the end. The short series has two
    // slices while the range still runs to slice 2, so it fails although neither its index nor the
    // range is wrong for the reference.
    const Case cases[] = {
        {"reference index", [](S& s) { s.SetReferenceSeriesIndex(2); },
         [](S& s) { return s.Initialise(false); }},
        {"negative VOI index", [](S& s) { s.SetVOISeriesIndex(-1); },
         [](S& s) { return s.InitialiseEx(false); }},
        {"first slice", [](S& s) { s.SetFirstSlice(-1); }, [](S& s) { return s.Initialise(false); }},
        {"Ktrans index", [](S&) {}, [](S& s) { return s.InitialiseFromKtrans(2); }},
        {"short series",
         [](S& s) { EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 8, 8, [](int, int, int) { return 1; }))); },
         [](S& s) { return s.Initialise(false); }},
        {"short series in an export",
         [](S& s) { EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 8, 8, [](int, int, int) { return 1; }))); },
         [](S& s) { return s.SaveVOIAsText("unused.txt"); }},
        {"atlas with two series", [](S&) {}, [](S& s) { return s.InitialiseFromAtlas(0, 0, 1); }},
    };
    for (const Case& c : cases) {
        S s;
        EXPECT_TRUE(s.AddImageSeries(MakeSeries(3, 8, 8, [](int x, int, int) { return x; })));
        EXPECT_TRUE(s.AddImageSeries(MakeSeries(3, 8, 8, [](int, int y, int) { return y; })));
        s.SetLastSlice(2);
        ASSERT_TRUE(s.Initialise(false));
        // Bare addresses are enough here: a rebuilt classifier or index would be another object
        // while the old one is still held for the comparison.
        const VPG_EVIDENTIAL_SEGMENTATION* classifier = s.GetEvidential();
        const VOL_INDEX* index = s.GetFeatureIndex();
        const int classes = s.GetClassNumber(), dimension = s.GetDimensionNumber();
        c.setUp(s);
        // The preparation changes settings or adds a series, and it is the call after it that must
        // refuse.
        EXPECT_FALSE(c.call(s)) << c.what;
        EXPECT_EQ(s.GetEvidential(), classifier) << c.what;
        EXPECT_EQ(s.GetFeatureIndex(), index) << c.what;
        EXPECT_EQ(s.GetClassNumber(), classes) << c.what;
        EXPECT_EQ(s.GetSliceCount(), 3) << c.what;
        // The short cases add a third series, which raises the number of features from 2 to 3
        // before the call. The comparison is left out for them for that reason.
        if (std::string(c.what).find("short") == std::string::npos) {
            EXPECT_EQ(s.GetDimensionNumber(), dimension);
        }
    }
    // The size check comes before the output file is opened, so the refused export leaves no empty
    // file.
    EXPECT_FALSE(std::filesystem::exists("unused.txt"));
    // More classes than focal sets can be counted for.
    S big;
    EXPECT_TRUE(big.AddImageSeries(MakeSeries(1, 4, 4, [](int, int, int) { return 1; })));
    // n classes have 2^n subsets. With 31 classes that is 2147483648, one more than a 32-bit int
    // can hold.
    big.SetClassNumber(31);
    EXPECT_FALSE(big.Initialise(false));
    EXPECT_EQ(big.GetEvidential(), nullptr);
}

TEST(EvidentialSession, TemplateCountsSetTheClassNumber) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        int templates;
        int clientClasses;
        bool useTemplates;
        int classes;
    };
    // With templates in use their number decides, but at least two classes are kept: 1 or 0
    // templates give 2, and 4 give 4. Without them the client's number counts under the same
    // minimum, so 1 becomes 2 and 3 stays 3.
    const Case cases[] = {
        {1, 3, true, 2}, {0, 5, true, 2}, {4, 3, true, 4}, {4, 1, false, 2}, {4, 3, false, 3}};
    for (const Case& c : cases) {
        S s;
        s.SetNormaliseData(false);
        // The left half is the VOI. The templates drawn below all lie within it: the last one, for
        // t = 3, covers columns 6 and 7.
        EVIDENTIAL_SERIES* series = MakeSeries(2, 16, 16, [](int x, int, int) { return x < 8 ? 1 : 0; });
        for (int t = 0; t < c.templates; ++t)
            AddBox((*series)[t % 2], "DICOM_CLASS_TEMPLATE_OBJECT_QUORVEL", 2.0f * t, 1, 2.0f * t + 1, 2);
        EXPECT_TRUE(s.AddImageSeries(series));
        s.SetClassNumber(c.clientClasses);
        s.SetLastSlice(1);
        // The class count may change during this call, so it is read back from the session
        // afterwards and not assumed to be what was set.
        ASSERT_TRUE(s.Initialise(c.useTemplates));
        EXPECT_EQ(s.GetClassNumber(), c.classes) << c.templates << " " << c.clientClasses;
        EXPECT_EQ(s.GetEvidential()->GetClustersCount(), c.classes);
        // Counting the templates does not depend on whether they were used: the last two cases
        // still find 4.
        EXPECT_EQ(s.FindClassTemplatesNumber(false), c.templates);
    }
}

TEST(EvidentialSession, TemplatePrototypesAreMeansInsideTheirObjects) {
    StdRecordingDialogHandler dialogs;
    S s;
    s.SetNormaliseData(false);
    // Tens give the column, units the row and hundreds the slice, so a mean tells which pixels
    // went into it.
    auto a = [](int x, int y, int z) { return 10 * x + y + 100 * z; };
    EVIDENTIAL_SERIES* series = MakeSeries(2, 16, 16, a);
    // The template on slice 1 is added first on purpose of the check below: class numbers follow
    // the slices and not the order in which the objects were added.
    AddBox((*series)[1], "DICOM_CLASS_TEMPLATE_OBJECT_QUORVEL", 2, 2, 3, 3);
    AddBox((*series)[0], "DICOM_CLASS_TEMPLATE_OBJECT_QUORVEL", 8, 8, 10, 8);
    EXPECT_TRUE(s.AddImageSeries(series));
    // The second series has no objects of its own. Its prototype values are still taken under the
    // templates of the first, at the same positions.
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 16, 16, [](int, int, int z) { return 7 + z; })));
    s.SetLastSlice(1);
    ASSERT_TRUE(s.Initialise(true));
    ASSERT_EQ(s.GetClassNumber(), 2);
    // Image by image: template 0 lies on slice 0 over x 8..10, y 8; template 1 on slice 1 over
    // x, y in 2..3.
    const MTH_MATRIX* c1 = s.GetEvidential()->GetCentroid(0);
    // The local names are crossed against the indexes: c0 is centroid 1, of the template added
    // first, and c1 is centroid 0.
    const MTH_MATRIX* c0 = s.GetEvidential()->GetCentroid(1);
    // The four pixels 22, 23, 32 and 33 have a mean of 27.5, and slice 1 adds 100, which gives
    // 127.5.
    EXPECT_DOUBLE_EQ(c0->Get(0, 0), (22 + 23 + 32 + 33) / 4.0 + 100.0);
    EXPECT_DOUBLE_EQ(c0->Get(1, 0), 8.0);
    // One row of three pixels, 88, 98 and 108, with mean 98.
    EXPECT_DOUBLE_EQ(c1->Get(0, 0), (88 + 98 + 108) / 3.0);
    EXPECT_DOUBLE_EQ(c1->Get(1, 0), 7.0);
}

TEST(EvidentialSession, SamplesHoldTheSeriesPixelsOrTheirNormalisedValues) {
    StdRecordingDialogHandler dialogs;
    // Two of three pixels are in the VOI along each row: 6 of 9 columns, 42 per slice, 126 in all.
    // The pattern has gaps, so the numbering of the samples cannot be mistaken for plain pixel
    // order.
    auto voi = [](int x, int y, int) { return (x + y) % 3 != 0 ? 1 : 0; };
    auto f1 = [](int x, int y, int z) { return 3 * x + 5 * y + 11 * z + 1; };
    auto f2 = [](int x, int y, int z) { return (x * y + z) % 17; };
    // Both the raw session and the normalised ones are filled by the same code, so sample i is the
    // same voxel in all of them and the values can be compared one by one.
    auto build = [&](S& s) {
        EXPECT_TRUE(s.AddImageSeries(MakeSeries(3, 9, 7, voi)));
        EXPECT_TRUE(s.AddImageSeries(MakeSeries(3, 9, 7, f1)));
        EXPECT_TRUE(s.AddImageSeries(MakeSeries(3, 9, 7, f2)));
        s.SetFirstSlice(0);
        s.SetLastSlice(2);
    };
    // Series 0 is the mask and also the first feature, so it appears here with the two others.
    std::function<int(int, int, int)> pixel[3] = {voi, f1, f2};

    // Raw: feature k of sample i is series k's pixel where the index holds i.
    S raw;
    raw.SetNormaliseData(false);
    build(raw);
    ASSERT_TRUE(raw.Initialise(false));
    const auto samples = Samples(raw);
    const VOL_INDEX& index = *raw.GetFeatureIndex();
    ASSERT_EQ(raw.GetDimensionNumber(), 3);
    // Counts the voxels with an index, to be compared with the number of samples. Together with
    // the values checked on the way, this shows that no sample lacks a voxel.
    size_t seen = 0;
    std::vector<std::vector<double>> columns(3);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const int i = index.GetValue(x, y, z);
                if (i < 0) continue;
                ++seen;
                for (int d = 0; d < 3; ++d) {
                    EXPECT_EQ(samples[static_cast<size_t>(i)][static_cast<size_t>(d)], pixel[d](x, y, z));
                    // Collects each feature's raw values over the VOI; the statistics for the
                    // normalised sessions are worked out from these and not from the whole images.
                    columns[static_cast<size_t>(d)].push_back(pixel[d](x, y, z));
                }
            }
    EXPECT_EQ(seen, samples.size());
    // Before segmentation the membership is spread evenly: with two classes each gets 1/2.
    for (const auto& sample : raw.GetEvidential()->GetSamples())
        for (int c = 0; c < 2; ++c) EXPECT_DOUBLE_EQ(sample->GetMembership(c), 0.5);

    // The three formulas, by hand from the VOI statistics (variance itself for types 0 and 1).
    for (int type : {0, 1, 2}) {
        S s;
        // Must be set before Initialise, which is where the samples are normalised. Normalisation
        // is on by default, so it is not switched on here.
        s.SetNormalisationType(type);
        build(s);
        ASSERT_TRUE(s.Initialise(false));
        const auto normalised = Samples(s);
        ASSERT_EQ(normalised.size(), samples.size());
        // Starts at 1 because feature 0 has no spread, and its variance or range of 0 would be a
        // divisor.
        for (size_t d = 1; d < 3; ++d) {
            const auto& v = columns[d];
            double sum = 0, sq = 0, lo = 1e300, hi = -1e300;
            for (double x : v) sum += x, sq += x * x, lo = std::min(lo, x), hi = std::max(hi, x);
            // The population variance, mean of the squares minus square of the mean, divided by n
            // and not by n - 1.
            const double mean = sum / v.size(), var = sq / v.size() - mean * mean;
            for (size_t i = 0; i < samples.size(); ++i) {
                const double x = samples[i][d];
                const double expected = type == 1   ? 500 * (x - mean) / var
                                        : type == 2 ? 1000 * (x - lo) / (hi - lo)
                                                    : 500 * ((x - mean) / (3 * var) + 1);
                // The tolerance grows with the expected value and does not fall below 1e-9, which
                // leaves room for a different order of summation.
                EXPECT_NEAR(normalised[i][d], expected, 1e-9 * std::max(1.0, std::fabs(expected))) << type;
            }
        }
        // Feature 0 is constant 1 in the VOI: no spread.
        const double constant = type == 0 ? 500.0 : 0.0;
        for (const auto& n : normalised) EXPECT_EQ(n[0], constant) << type;
    }
}

TEST(EvidentialSession, ImageStatisticsAndNormalisation) {
    StdRecordingDialogHandler dialogs;
    S s;
    // This series is not handed to the session, so the smart pointer frees it with FreeSeries even
    // when an assertion leaves the test early.
    std::unique_ptr<EVIDENTIAL_SERIES, void (*)(EVIDENTIAL_SERIES*)> series(
        MakeSeries(2, 4, 2, [](int x, int y, int z) { return z == 0 ? x + 4 * y - 2 : -x; }), FreeSeries);
    double mean, var, hi, lo, n;
    // Slice 1 holds 0 to -3. The statistics count positive pixels only, so there is nothing to
    // compute and the result is false.
    EXPECT_FALSE(s.GetImageStatistics((*series)[1], mean, var, hi, lo, n));  // all <= 0
    EXPECT_FALSE(s.GetImageStatistics(nullptr, mean, var, hi, lo, n));
    // Slice 0 holds -2 .. 5: positives 1 .. 5.
    ASSERT_TRUE(s.GetImageStatistics((*series)[0], mean, var, hi, lo, n));
    EXPECT_EQ(n, 5.0);
    // The five positives 1 to 5 have mean 3 and squared deviations 4, 1, 0, 1 and 4, which makes a
    // variance of 10 / 5 = 2. The pixels -2, -1 and 0 do not enter.
    EXPECT_DOUBLE_EQ(mean, 3.0);
    EXPECT_DOUBLE_EQ(var, 2.0);
    EXPECT_EQ(hi, 5.0);
    EXPECT_EQ(lo, 1.0);

    // Type 2 with minimum = maximum: 1000 (v - minimum), undivided.
    std::unique_ptr<DCM_STRUCT> copy = std::make_unique<DCM_STRUCT>(*(*series)[0], false);
    ASSERT_TRUE(s.NormaliseSingleImage(copy.get(), 0, 0, 3, 3, 0, 2));
    // The pixel holds -2 and the minimum is given as 3: 1000 x (-2 - 3) = -5000. Values below the
    // minimum are not clipped.
    EXPECT_EQ(copy->Data->GetValue(0, 0), -5000);
    EXPECT_EQ(copy->Data->GetValue(1, 1), 0);  // v = 3
    // Type 1 divides by the deviation, truncated toward zero; a zero deviation gives 0.
    copy = std::make_unique<DCM_STRUCT>(*(*series)[0], false);
    ASSERT_TRUE(s.NormaliseSingleImage(copy.get(), 3.0, 2.0, 5, 1, 5, 1));
    // The pixel at 0,1 holds 2, so this is -500 / 1.41421 = -353.55, stored as -353. Rounding down
    // would give -354.
    EXPECT_EQ(copy->Data->GetValue(0, 1), static_cast<int32_t>(500 * (2 - 3) / std::sqrt(2.0)));
    ASSERT_TRUE(s.NormaliseSingleImage(copy.get(), 3.0, 0.0, 5, 1, 5, 1));
    // The copy already holds normalised values here, which does not matter since a zero deviation
    // gives 0 for whatever was stored.
    EXPECT_EQ(copy->Data->GetValue(3, 1), 0);

    // Scope 2: plain copies; scope 1: each image with its own statistics; empty source: message.
    EVIDENTIAL_SERIES* out = nullptr;
    ASSERT_TRUE(s.DoNormaliseData(series.get(), out, 2));
    ASSERT_EQ(out->size(), 2u);
    // Eight pixels per image, 4 x 2, compared in full.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(std::equal((*out)[i]->Data->GetIDataAddress(), (*out)[i]->Data->GetIDataAddress() + 8,
                               (*series)[i]->Data->GetIDataAddress()));
    ASSERT_TRUE(s.DoNormaliseData(series.get(), out, 1));
    // The pixel holds 0: (0 - 3) / 4.24264 = -0.70711, and 500 x 0.29289 = 146.4, stored as 146.
    // The divisor is three deviations, where the samples of a session use three variances.
    EXPECT_EQ((*out)[0]->Data->GetValue(2, 0),
              static_cast<int32_t>(500 * ((0 - 3) / (3 * std::sqrt(2.0)) + 1)));
    EXPECT_EQ((*out)[1]->Data->GetValue(2, 0), -2);  // no statistics: copied as it is
    EVIDENTIAL_SERIES empty;
    EXPECT_FALSE(s.DoNormaliseData(&empty, out, 0));
    EXPECT_TRUE(dialogs.HasMessage("Error, source series is empty!"));
    // The refused call has left the series from the call before in place, so it is freed here.
    FreeSeries(out);
}

// ---- prototypes ----

TEST(EvidentialSession, KtransPrototypesAreClassMeans) {
    StdRecordingDialogHandler dialogs;
    S s;
    s.SetNormaliseData(false);
    // Ktrans values 400 (class 0), 500 (class 1) and 600 (class 2) in vertical bands.
    auto ktrans = [](int x, int, int) { return x < 2 ? 400 : (x < 4 ? 500 : 600); };
    auto feature = [](int x, int y, int z) { return 10 * x + y + 3 * z; };
    // The constant first series marks the whole image as VOI, and its prototype value must be 1 in
    // each class.
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 6, 4, [](int, int, int) { return 1; })));
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 6, 4, ktrans)));
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 6, 4, feature)));
    s.SetLastSlice(1);
    EXPECT_FALSE(s.InitialiseFromKtrans(3));  // outside the series
    ASSERT_TRUE(s.InitialiseFromKtrans(1));
    // The count comes from the call itself: the session still had its default of 2.
    EXPECT_EQ(s.GetClassNumber(), 3);
    for (int c = 0; c < 3; ++c) {
        double sum = 0, n = 0;
        // Sixteen voxels per class. For the third series the means come to 8, 28 and 48: ten times
        // the mean column, plus 1.5 from the rows and 1.5 from the slices.
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 2 * c; x < 2 * c + 2; ++x) sum += feature(x, y, z), ++n;
        const MTH_MATRIX* centroid = s.GetEvidential()->GetCentroid(c);
        EXPECT_DOUBLE_EQ(centroid->Get(0, 0), 1.0);
        EXPECT_DOUBLE_EQ(centroid->Get(1, 0), 400.0 + 100.0 * c);
        EXPECT_DOUBLE_EQ(centroid->Get(2, 0), sum / n) << c;
    }
}

TEST(EvidentialSession, AtlasUsesSeriesZeroAndSixOverTheCentralRegion) {
    StdRecordingDialogHandler dialogs;
    // Fills a session with up to seven series of distinct roles. The ones that are not special
    // hold 100 k in their values, so a sample shows which series it was read from.
    auto add = [](S& s, int count) {
        for (int k = 0; k < count; ++k)
            EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 8, 8, [k](int x, int y, int z) {
                if (k == 3) return x < 4 ? 0 : 9;  // first compared series
                if (k == 4) return 9;              // second compared series
                if (k == 5) return 1;              // atlas mask: everywhere
                return 100 * k + 10 * x + y + z;
            })));
    };
    S six;
    // Indexes 3, 4 and 5 all exist here; what is lacking is series 6, which supplies the second
    // feature.
    add(six, 6);
    EXPECT_FALSE(six.InitialiseFromAtlas(5, 3, 4));

    S s;
    s.SetNormaliseData(false);
    add(s, 7);
    // Two features although seven series are held: the samples take series 0 and series 6.
    s.SetDimensvionNumber(2);
    ASSERT_TRUE(s.InitialiseFromAtlas(5, 3, 4));
    EXPECT_EQ(s.GetAtlasFeatureCount(), 2);
    // Set by the call; the session had the default mode 0.
    EXPECT_EQ(s.GetVOIMode(), 2);
    // Central region: rows and columns 2 .. 5 of every slice.
    EXPECT_EQ(CountIndexed(*s.GetFeatureIndex(), 0), 16);
    // Column 1 is just left of the central region. The atlas mask is 1 everywhere, so it is the
    // region and not the mask that keeps this voxel out.
    EXPECT_EQ(s.GetFeatureIndex()->GetValue(1, 2, 0), -1);
    const auto samples = Samples(s);
    ASSERT_EQ(samples.size(), 32u);
    // The first sample is the voxel 2,2 of slice 0: 22 in series 0 and 622 in series 6.
    EXPECT_EQ(samples[0], (std::vector<double>{0 + 20 + 2, 600 + 20 + 2}));
    // Two classes: both compared values non-zero (x >= 4) is class 0, else class 1.
    for (int c = 0; c < 2; ++c) {
        // Sixteen voxels for each class. Columns 4 and 5 give means of 49 and 649 for class 0, and
        // columns 2 and 3 give 29 and 629 for class 1.
        double s0 = 0, s6 = 0, n = 0;
        for (int z = 0; z < 2; ++z)
            for (int y = 2; y < 6; ++y)
                for (int x = 2; x < 6; ++x)
                    if ((x >= 4) == (c == 0)) s0 += 10 * x + y + z, s6 += 600 + 10 * x + y + z, ++n;
        EXPECT_DOUBLE_EQ(s.GetEvidential()->GetCentroid(c)->Get(0, 0), s0 / n);
        EXPECT_DOUBLE_EQ(s.GetEvidential()->GetCentroid(c)->Get(1, 0), s6 / n);
    }
    // Fewer than two classes is refused.
    s.ChoixNombreClasse(1);
    // ChoixNombreClasse stores the 1 as it is, so it is the initialisation that has to refuse it.
    EXPECT_FALSE(s.InitialiseFromAtlas(5, 3, 4));
}

// ---- segmentation, maps and decision ----

namespace {

// Two tissues (x < 8 and x >= 8) with seeded noise in two series over a 16 x 16 x 4 VOI.
void AddPhantom(S& s, std::mt19937& rng) {
    // The deviation of 8 is small beside the 400 between the tissues, so nearly perfect agreement
    // can be asked for later.
    std::normal_distribution<double> noise(0.0, 8.0);
    auto tissue = [&](int lowValue, int highValue) {
        // The inner function refers to the noise and the generator of this call, so it must not
        // outlive it. MakeSeries uses it up at once. Each pixel draws one number, so the order of
        // the series fixes the values.
        return [&, lowValue, highValue](int x, int, int) {
            return static_cast<int>((x < 8 ? lowValue : highValue) + noise(rng));
        };
    };
    // The tissue that is dark here is bright in the next series, so the two features point to the
    // same border from opposite sides.
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(4, 16, 16, tissue(200, 600))));
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(4, 16, 16, tissue(700, 300))));
    EXPECT_TRUE(
        s.AddImageSeries(MakeSeries(4, 16, 16, [](int x, int y, int) { return x >= 1 && y >= 1 ? 1 : 0; })));
    // The VOI leaves out row 0 and column 0: 15 x 15 x 4 = 900 voxels. This gives the later tests
    // voxels outside it to look at.
    s.SetVOISeriesIndex(2);
    s.SetFirstSlice(0);
    s.SetLastSlice(3);
}

}  // namespace

// Runs the whole chain in both modes: initialise, segment, belief maps, decision. Each step needs
// the result of the one before, as the refused call at the start shows.
TEST(EvidentialSession, PhantomIsSegmentedIntoItsTissues) {
    StdRecordingDialogHandler dialogs;
    for (int mode : {1, 0}) {
        // Seeded inside the loop, so both modes work on exactly the same images.
        std::mt19937 rng(82);
        S s;
        AddPhantom(s, rng);
        s.SetMode(mode);
        EXPECT_FALSE(s.PerformSegmentation());  // no classifier yet
        ASSERT_TRUE(s.Initialise(false));
        ASSERT_TRUE(s.PerformSegmentation()) << mode;
        if (mode == 1) {
            EXPECT_EQ(s.GetSpacingZ(), 1.0);  // millimetric
        }
        ASSERT_TRUE(s.ComputeBeliefMaps());
        // Two classes have four subsets, from the empty one at index 0 to both classes at index 3,
        // and each subset has its map.
        ASSERT_EQ(s.GetBeliefMapCount(), 4);
        EXPECT_TRUE(s.SetCurrentBeliefMapIndex(3));
        EXPECT_FALSE(s.SetCurrentBeliefMapIndex(4));
        const MTH_MATRIX* credal = s.GetEvidential()->GetCredalPartition();
        const VOL_INDEX& index = *s.GetFeatureIndex();
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(s.GetBeliefMap(k)->size(), 4u);
            for (int z = 0; z < 4; ++z)
                for (int y = 0; y < 16; y += 5)
                    for (int x = 0; x < 16; x += 3) {
                        const int i = index.GetValue(x, y, z);
                        // A mass of 0.25 is stored as 500, and fractions are cut off and not
                        // rounded.
                        const int32_t expected = i < 0 ? 0 : static_cast<int32_t>(credal->Get(i, k) * 2000.0);
                        EXPECT_EQ((*s.GetBeliefMap(k))[z]->Data->GetValue(x, y), expected);
                    }
        }
        ASSERT_TRUE(s.DisplayPignisticDecision());
        // A second call appends its images and does not replace the first: 4 slices twice make 8.
        // The checks below look at the first four.
        ASSERT_TRUE(s.DisplayPignisticDecision());
        ASSERT_EQ(s.GetDecisionImages().size(), 8u);
        // Levels 0 outside, 125 and 500 inside; the decision matches the tissues.
        std::map<std::pair<int, int>, int> votes;  // (tissue, level) -> count
        int inside = 0;
        for (int z = 0; z < 4; ++z) {
            const DCM_STRUCT* image = s.GetDecisionImages()[z];
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int32_t v = image->Data->GetValue(x, y);
                    if (index.GetValue(x, y, z) < 0) {
                        EXPECT_EQ(v, 0);
                        continue;
                    }
                    ASSERT_TRUE(v == 125 || v == 500) << v;
                    // The key pairs the true tissue with the level that was shown, so the map ends
                    // up as a 2 x 2 table of counts.
                    ++votes[{x < 8, v}];
                    ++inside;
                }
        }
        // Fixed levels display over 0 to 1000.
        const IMA_DYN* window = s.GetDecisionImages()[0]->Disp->GetDyn();
        EXPECT_EQ(window->GetDataMin(), 0);
        EXPECT_EQ(window->GetDataMax(), 1000);
        // Which class gets which number is arbitrary. Both ways of pairing the levels with the
        // tissues are added up and the better one counts.
        const int agree = std::max(votes[{1, 125}] + votes[{0, 500}], votes[{1, 500}] + votes[{0, 125}]);
        // With 900 voxels this asks for at least 891. The check below makes sure that the share is
        // not taken of a nearly empty VOI.
        EXPECT_GE(agree, inside * 99 / 100) << "mode " << mode;
        EXPECT_GT(inside, 800);
    }
}

// An empty VOI passes Initialise, so the failure first shows in the segmentation. Each later step
// must then refuse as well and not work on a partition that was never computed.
TEST(EvidentialSession, FailedClassificationGivesNoMaps) {
    StdRecordingDialogHandler dialogs;
    S s;
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(2, 8, 8, [](int, int, int) { return 0; })));  // empty VOI
    s.SetMode(0);
    s.SetLastSlice(1);
    ASSERT_TRUE(s.Initialise(false));
    ASSERT_EQ(s.GetEvidential()->GetSamplesCount(), 0);
    EXPECT_FALSE(s.PerformSegmentation());
    EXPECT_FALSE(s.ComputeBeliefMaps());
    EXPECT_FALSE(s.DisplayPignisticDecision());
    EXPECT_EQ(s.GetBeliefMapCount(), 0);
}

// With a decision series chosen, the images show for each voxel the mean of that series over its
// class, in place of a fixed level.
TEST(EvidentialSession, DecisionShowsClassMeansOfTheChosenSeries) {
    StdRecordingDialogHandler dialogs;
    std::mt19937 rng(5);
    S s;
    AddPhantom(s, rng);
    // Series 0 is the one with tissues around 200 and 600.
    s.SetDecisionSeriesIndex(0);
    ASSERT_TRUE(s.Initialise(false));
    ASSERT_TRUE(s.PerformSegmentation());
    ASSERT_TRUE(s.ComputeBeliefMaps());
    ASSERT_TRUE(s.DisplayPignisticDecision());
    // By hand: the mean of series 0 over the voxels of each decided class.
    std::map<int, std::pair<double, int>> sums;
    const VOL_INDEX& index = *s.GetFeatureIndex();
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int i = index.GetValue(x, y, z);
                if (i < 0) continue;
                // Class numbers are used as they come from the classifier, so this test does not
                // need to know which tissue got which number. A class seen for the first time
                // starts with a sum and count of 0.
                auto& e = sums[s.GetEvidential()->MaxPignisticDecision(i)];
                e.first += (*s.GetSeries(0))[z]->Data->GetValue(x, y);
                ++e.second;
            }
    // A second pass is needed because a class mean is known only after all its voxels in all
    // slices have been added.
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int i = index.GetValue(x, y, z);
                if (i < 0) continue;
                const auto& e = sums[s.GetEvidential()->MaxPignisticDecision(i)];
                // The mean is cut to an integer, as the images hold whole numbers.
                EXPECT_EQ(s.GetDecisionImages()[z]->Data->GetValue(x, y),
                          static_cast<int32_t>(e.first / e.second));
            }
}

// ---- export ----

TEST(EvidentialSession, ResultTextMatchesByteForByte) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // The images are small enough for the whole file to be written out in the test. Separators,
    // trailing spaces and line ends are part of what is compared.
    S s;
    s.SetNormaliseData(false);
    // Two series of 3 x 2 pixels, one slice; the VOI is column 1 of both rows.
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(1, 3, 2, [](int x, int, int) { return x == 1 ? 1 : 0; })));
    EXPECT_TRUE(s.AddImageSeries(MakeSeries(1, 3, 2, [](int x, int y, int) { return 10 * y + x; })));
    ASSERT_TRUE(s.Initialise(false));
    // One sample per row: sample 0 is row 0 and sample 1 is row 1, both in column 1.
    ASSERT_EQ(s.GetEvidential()->GetSamplesCount(), 2);
    EXPECT_FALSE(s.SaveResultAsText(dir.File("none.txt")));  // no decision yet
    ASSERT_TRUE(s.PerformSegmentation());
    ASSERT_TRUE(s.ComputeBeliefMaps());
    ASSERT_TRUE(s.DisplayPignisticDecision());
    // The class numbers depend on how the segmentation turns out, so they are asked for and put
    // into the expected text.
    const int c0 = s.GetEvidential()->MaxPignisticDecision(0),
              c1 = s.GetEvidential()->MaxPignisticDecision(1);
    ASSERT_TRUE(s.SaveResultAsText(dir.File("result.txt")));
    // The header gives the number of columns, the origin in x, y and z, then width, height and
    // slices. The 3 stands for two features and the class. Each pixel has a line, with -1 as the
    // class outside the VOI; a class is followed by two spaces and -1 by one.
    const std::string expected =
        "3\n0\n0\n0\n3\n2\n1\n"
        "0  0  -1 \n1  1  " +
        std::to_string(c0) +
        "  \n0  2  -1 \n"
        "0  10  -1 \n1  11  " +
        std::to_string(c1) + "  \n0  12  -1 \n";
    EXPECT_EQ(ReadFile(dir.File("result.txt")), expected);

    // The VOI table: true only when the VOI fills its box.
    s.SetVOIMode(0);
    // False does not mean that nothing was written: 2 of the 6 pixels are in the VOI, and the next
    // check reads them from the file.
    EXPECT_FALSE(s.SaveVOIAsText(dir.File("voi.txt")));  // the VOI does not fill the whole image
    // Two columns now, as there is no class, and only the VOI's pixels have a line, while the
    // header still describes the whole 3 x 2 box.
    EXPECT_EQ(ReadFile(dir.File("voi.txt")), "2\n0\n0\n0\n3\n2\n1\n1  1  \n1  11  \n");
}

TEST(EvidentialSession, VoiTextOfRectangleAndEllipse) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // The same export for a shape that fills its bounding box and one that does not. The file must
    // be right for both; only the result differs.
    for (bool rectangle : {true, false}) {
        S s;
        // Each pixel of the series has a value of its own, so the order of the lines is checked
        // along with the choice of pixels.
        EVIDENTIAL_SERIES* series =
            MakeSeries(2, 24, 24, [](int x, int y, int z) { return x + 24 * y + 1000 * z; });
        if (rectangle) {
            AddBox((*series)[0], "DICOM___ROI___QUORVEL", 4, 5, 9, 8);
        } else {
            std::vector<std::pair<float, float>> ring;
            // 32 points at steps of a 32nd of a full turn, around 12,12 with half axes of 8 and 6
            // pixels. The corners of its box stay outside the ellipse.
            for (int k = 0; k < 32; ++k)
                ring.push_back(
                    {12.0f + 8.0f * std::cos(k * 0.19634954f), 12.0f + 6.0f * std::sin(k * 0.19634954f)});
            AddObject((*series)[0], "DICOM___ROI___QUORVEL", 0, ring);
        }
        EXPECT_TRUE(s.AddImageSeries(series));
        s.SetVOIMode(1);
        s.SetLastSlice(1);
        const std::string path = dir.File(rectangle ? "rect.txt" : "ellipse.txt");
        // Called without an Initialise before it: the export works out the VOI from the object
        // itself.
        EXPECT_EQ(s.SaveVOIAsText(path), rectangle);
        // Lines: one per mask pixel, its value followed by two spaces.
        std::unique_ptr<DCM_STRUCT> mask = (*series)[0]->Objects->GetAt(0)->GetBinaryImage();
        float a, b, c, d;
        (*series)[0]->Objects->GetAt(0)->GetObjectBox(&a, &b, &c, &d);
        // The box is cut to whole pixels. Both ends count, hence the + 1 in the width and height:
        // the rectangle gives 6 x 4.
        const int x0 = static_cast<int>(a), y0 = static_cast<int>(b), x1 = static_cast<int>(c),
                  y1 = static_cast<int>(d);
        std::string expected = "1\n" + std::to_string(x0) + "\n" + std::to_string(y0) + "\n0\n" +
                               std::to_string(x1 - x0 + 1) + "\n" + std::to_string(y1 - y0 + 1) + "\n2\n";
        // The object lies on slice 0 but its mask is used for both slices, as in mode 1. The
        // rectangle gives 24 lines per slice, 48 in all.
        for (int z = 0; z < 2; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (mask->Data->GetValue(x, y) > 0)
                        expected += std::to_string(x + 24 * y + 1000 * z) + "  \n";
        EXPECT_EQ(ReadFile(path), expected) << rectangle;
    }
}

TEST(EvidentialSession, PicturesGoToATimeStampedFolderAndDicomWritesAreChecked) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    std::mt19937 rng(3);
    S s;
    AddPhantom(s, rng);
    EXPECT_FALSE(s.SaveResultsAsJpegImages(dir.path().string()));  // no decision images
    ASSERT_TRUE(s.Initialise(false));
    ASSERT_TRUE(s.PerformSegmentation());
    ASSERT_TRUE(s.ComputeBeliefMaps());
    ASSERT_TRUE(s.DisplayPignisticDecision());
    // In std::tm the month counts from 0 and the year from 1900, so 3 and 116 mean April 2016. The
    // expected name has 4 for the month and "9H5" for 9:05, without leading zeros.
    std::tm when{};
    when.tm_mday = 14;
    when.tm_mon = 3;
    when.tm_year = 116;
    when.tm_hour = 9;
    when.tm_min = 5;
    // A fixed time in place of the real one makes the folder name predictable and puts both
    // exports below into the same minute.
    s.SetClock([when] { return when; });
    EXPECT_EQ(S::ResultFolderName(when), "Result_14_4_2016_9H5");
    ASSERT_TRUE(s.SaveResultsAsJpegImages(dir.path().string()));
    const std::filesystem::path folder = dir.path() / "Result_14_4_2016_9H5";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::filesystem::exists(folder / ("Slice" + std::to_string(i) + ".jpg")));
    // A second export in the same minute writes into the same folder.
    ASSERT_TRUE(s.DisplayPignisticDecision());
    ASSERT_TRUE(s.SaveResultsAsBitmapImages(dir.path().string()));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(std::filesystem::exists(folder / ("Slice" + std::to_string(i) + ".bmp")));
    // The time-stamped folder is created, but its parent must already exist.
    EXPECT_FALSE(s.SaveResultsAsJpegImages(dir.File("missing")));

    // DICOM export: files read back; an image the writer refuses makes the export false.
    EXPECT_FALSE(s.SaveDicomImages(&s.GetDecisionImages(), dir.File("missing")));
    const std::vector<std::string> files =
        WriteMrSeries(dir, "mr", 2, 8, 0, 2, 1, [](int x, int y, int) { return x + y; });
    EVIDENTIAL_SERIES loaded;
    for (const std::string& f : files) loaded.push_back(new DCM_STRUCT(f.c_str(), false, false));
    std::filesystem::create_directories(dir.path() / "out");
    ASSERT_TRUE(s.SaveDicomImages(&loaded, dir.File("out")));
    for (int i = 0; i < 2; ++i) {
        // Files are named by the position in the series, starting at 0, and not by instance
        // number.
        DCM_STRUCT back(dir.File("out/" + std::to_string(i) + ".dcm").c_str(), false, false);
        ASSERT_TRUE(back.IsOk());
        EXPECT_TRUE(std::equal(back.Data->GetIDataAddress(), back.Data->GetIDataAddress() + 64,
                               loaded[i]->Data->GetIDataAddress()));
    }
    // An image dated on a day that does not exist: the writer refuses it, the other file is still
    // written.
    loaded.push_back(new DCM_STRUCT(4u, 4u, nullptr));
    Dcm_CopyText(loaded.back()->GetHeaderAddress()->acquisitionDate, "2016.99.99");
    std::filesystem::create_directories(dir.path() / "out2");
    EXPECT_FALSE(s.SaveDicomImages(&loaded, dir.File("out2")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out2" / "1.dcm"));
    // These images were never added to the session, so the test deletes them.
    for (DCM_STRUCT* image : loaded) delete image;
}

TEST(EvidentialSession, ResultsAreSeriesOfTheirOwnInTheSourcesStudy) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // Two tissues (x < 8 and x >= 8) in two MR series with their frame of reference and sequence,
    // without inversion or trigger time; a third series marks the VOI.
    const std::string frame = NewFixtureUid();
    // Inversion and trigger time are left out on purpose of the later check: the results must not
    // gain either of them.
    const std::vector<std::pair<std::string, std::string>> extra = {{"0020,0052", frame},
                                                                    {"0018,0020", "SE"},
                                                                    {"0018,0021", "NONE"},
                                                                    {"0018,0022", ""},
                                                                    {"0018,0023", "2D"}};
    // The remainder adds a repeatable pattern of 0 to 16 in place of random noise, so the files
    // are the same in each run and the tissues stay about 400 apart.
    const PixelFn first = [](int x, int y, int z) { return (x < 8 ? 200 : 600) + (7 * x + 3 * y + z) % 17; };
    const PixelFn second = [](int x, int y, int z) {
        return (x < 8 ? 700 : 300) + (5 * x + 11 * y + z) % 13;
    };
    const PixelFn voi = [](int x, int y, int) { return x >= 1 && y >= 1 ? 1 : 0; };
    S s;
    std::vector<std::string> reference;
    int n = 0;
    // The three series share geometry, study and frame of reference but have separate series UIDs.
    // The file prefix changes with n, so they do not overwrite each other.
    for (const PixelFn* values : {&first, &second, &voi}) {
        const auto files =
            WriteMrSeries(dir, "s" + std::to_string(n++), 4, 16, 0.0, 3.0, 1.0, *values, extra);
        // Keeps the files of the first series, which is the reference at index 0 and the source
        // that the results are compared with.
        if (reference.empty()) reference = files;
        auto* series = new EVIDENTIAL_SERIES();
        for (const std::string& f : files) series->push_back(new DCM_STRUCT(f.c_str(), false, false));
        ASSERT_TRUE(s.AddImageSeries(series));
    }
    s.SetVOISeriesIndex(2);
    s.SetFirstSlice(0);
    s.SetLastSlice(3);
    ASSERT_TRUE(s.Initialise(false));
    ASSERT_TRUE(s.PerformSegmentation());
    ASSERT_TRUE(s.ComputeBeliefMaps());
    ASSERT_TRUE(s.DisplayPignisticDecision());
    // Called twice so that the test can tell whether two decisions end up as one series or two.
    ASSERT_TRUE(s.DisplayPignisticDecision());
    struct Result {
        const EVIDENTIAL_SERIES* images;
        std::string folder;
        std::string description;
    };
    // The decision entry has eight images from the two calls and each map has four, so 16 files
    // are written.
    const Result results[] = {{&s.GetDecisionImages(), "decision", "Pignistic decision"},
                              {s.GetBeliefMap(0), "map0", "Belief map {}"},
                              {s.GetBeliefMap(3), "map3", "Belief map {1,2}"}};
    std::vector<std::string> files;
    for (const Result& r : results) {
        std::filesystem::create_directories(dir.path() / r.folder);
        ASSERT_TRUE(s.SaveDicomImages(r.images, dir.File(r.folder)));
        for (size_t i = 0; i < r.images->size(); ++i)
            files.push_back(dir.File(r.folder + "/" + std::to_string(i) + ".dcm"));
    }
    // Checked after all exports: no message may have been shown up to here.
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_TRUE(HaveDciodvfy());
    for (const std::string& f : files) EXPECT_EQ(NewDciodvfyErrors(f), "") << f;
    ASSERT_TRUE(HavePython());

    // What pydicom reads: one line per file, the reference's four slices first.
    std::string list;
    for (const std::string& f : reference) list += "'" + f + "', ";
    for (const std::string& f : files) list += "'" + f + "', ";
    bool ok = false;
    // Another DICOM reader looks at the files, so a mistake shared by the session's own reading
    // and writing would still show. Each file gives ten fields separated by '|', with "-" for an
    // element that is absent.
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for p in [" +
            list +
            "]:\n"
            "  d = pydicom.dcmread(p)\n"
            "  print('|'.join(str(d.get(k, '-')) for k in ['SeriesInstanceUID', 'StudyInstanceUID', "
            "'FrameOfReferenceUID',\n"
            "        'SeriesDescription', 'InstanceNumber', 'InversionTime', 'TriggerTime', 'SOPClassUID']) "
            "+ '|' +\n"
            "        '\\\\'.join(d.get('ImageType', [])) + '|' + '\\\\'.join(repr(float(v)) for v in "
            "d.ImagePositionPatient))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        rows.emplace_back();
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) rows.back().push_back(field);
        // A wrong number of fields would shift the columns and make the comparisons below
        // meaningless, so the test stops here.
        ASSERT_EQ(rows.back().size(), 10u) << line;
    }
    ASSERT_EQ(rows.size(), 4 + files.size());
    const std::vector<std::string>& source = rows[0];
    std::map<std::string, std::set<std::string>> seriesOf;  // description -> series UIDs
    // Rows 0 to 3 are the reference's slices, so the results start at 4 and files[row - 4] is the
    // file of a row.
    size_t row = 4;
    for (const Result& r : results) {
        for (size_t i = 0; i < r.images->size(); ++i, ++row) {
            const std::vector<std::string>& f = rows[row];
            SCOPED_TRACE(files[row - 4]);
            seriesOf[r.description].insert(f[0]);
            EXPECT_NE(f[0], source[0]);
            EXPECT_EQ(f[1], source[1]);  // the source's study
            EXPECT_EQ(f[2], frame);      // and frame of reference
            EXPECT_EQ(f[3], r.description);
            // The slice's own instance number and position.
            EXPECT_EQ(f[4], rows[i % 4][4]);
            // The decision list holds two rounds of four slices, so image 5 belongs to slice 1,
            // and i % 4 finds the matching reference row.
            EXPECT_EQ(f[9], rows[i % 4][9]);
            EXPECT_EQ(f[5], "-");
            EXPECT_EQ(f[6], "-");
            EXPECT_EQ(f[7], source[7]);
            // Only the start is compared, as further values may follow in the image type.
            EXPECT_EQ(f[8].rfind("DERIVED\\SECONDARY", 0), 0u) << f[8];
        }
    }
    // One series per map and per decision (the two decisions of the two calls apart), none shared.
    EXPECT_EQ(seriesOf["Pignistic decision"].size(), 2u);
    EXPECT_EQ(seriesOf["Belief map {}"].size(), 1u);
    EXPECT_EQ(seriesOf["Belief map {1,2}"].size(), 1u);
    std::set<std::string> all;
    for (const auto& [description, uids] : seriesOf) all.insert(uids.begin(), uids.end());
    // 2 + 1 + 1 = 4. A UID shared between a map and a decision would be merged in this set and
    // give fewer.
    EXPECT_EQ(all.size(), 4u);
}

// The maps hold masses x 2000 and the decision images class levels, or class means of the decision
// series' stored values: the files give those values (through the decision series' rescale pair for
// the means), never through the reference's own pair (a CT-like -1024 intercept here).
TEST(EvidentialSession, SavedResultsRescaleToTheirOwnValues) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> sequence = {{"0018,0020", "SE"},
                                                                       {"0018,0021", "NONE"}};
    // Extends the common sequence elements by a rescale intercept and slope, working on a copy so
    // that the third series can use them without a pair.
    auto with = [&](const char* intercept, const char* slope) {
        auto v = sequence;
        v.insert(v.end(), {{"0028,1052", intercept}, {"0028,1053", slope}});
        return v;
    };
    const PixelFn first = [](int x, int y, int z) { return (x < 8 ? 200 : 600) + (7 * x + 3 * y + z) % 17; };
    const PixelFn second = [](int x, int y, int z) {
        return (x < 8 ? 700 : 300) + (5 * x + 11 * y + z) % 13;
    };
    const PixelFn voi = [](int x, int y, int) { return x >= 1 && y >= 1 ? 1 : 0; };
    S s;
    // One entry per series, in the order of the loop below. The three differ, so a result that
    // took its pair from the wrong series gives wrong values.
    const std::vector<std::vector<std::pair<std::string, std::string>>> extras = {with("-1024", "1"),
                                                                                  with("5", "2"), sequence};
    int n = 0;
    for (const PixelFn* values : {&first, &second, &voi}) {
        const auto files =
            WriteMrSeries(dir, "s" + std::to_string(n), 2, 16, 0.0, 3.0, 1.0, *values, extras[n]);
        ++n;
        auto* series = new EVIDENTIAL_SERIES();
        for (const std::string& f : files) series->push_back(new DCM_STRUCT(f.c_str(), false, false));
        ASSERT_TRUE(s.AddImageSeries(series));
    }
    s.SetVOISeriesIndex(2);
    s.SetFirstSlice(0);
    s.SetLastSlice(1);
    ASSERT_TRUE(s.Initialise(false));
    ASSERT_TRUE(s.PerformSegmentation());
    ASSERT_TRUE(s.ComputeBeliefMaps());
    ASSERT_TRUE(s.DisplayPignisticDecision());  // levels: images 0 and 1
    // The decision series can be changed after the segmentation; only the display step has to be
    // repeated. The images of the first call stay and the new ones follow them.
    s.SetDecisionSeriesIndex(1);
    ASSERT_TRUE(s.DisplayPignisticDecision());  // means of the second series: images 2 and 3
    struct Case {
        const char* what;
        const EVIDENTIAL_SERIES* images;
        size_t first;
        double intercept, slope;  // the real value of a stored one
    };
    // Levels and masses are expected unscaled. The means of the second series are stored values of
    // that series and need its pair: a stored 300 stands for 300 x 2 + 5 = 605.
    const Case cases[] = {{"levels", &s.GetDecisionImages(), 0, 0, 1},
                          {"means of the second series", &s.GetDecisionImages(), 2, 5, 2},
                          {"empty-set map", s.GetBeliefMap(0), 0, 0, 1},
                          {"map of both classes", s.GetBeliefMap(3), 0, 0, 1}};
    std::string list;
    std::vector<std::string> expected;
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].what);
        const std::string folder = dir.File("result" + std::to_string(c));
        // Each case has its own folder, because the decision images are exported in two cases and
        // would otherwise overwrite each other.
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(s.SaveDicomImages(cases[c].images, folder));
        // Two slices per case, starting at the case's first image. The file number is the position
        // in the exported list, so the means are in 2.dcm and 3.dcm.
        for (size_t i = cases[c].first; i < cases[c].first + 2; ++i) {
            const DCM_STRUCT& image = *(*cases[c].images)[i];
            const std::string file = folder + "/" + std::to_string(i) + ".dcm";
            ASSERT_TRUE(HaveDciodvfy());
            EXPECT_EQ(NewDciodvfyErrors(file), "") << file;
            list += "'" + file + "', ";
            std::string values;
            // The expected line is computed from the pixels in memory. The cast drops a fraction
            // toward zero, as int() does in the script, so both sides are cut in the same way.
            for (int k = 0; k < 16 * 16; ++k)
                values += (k ? " " : "") +
                          std::to_string(static_cast<int64_t>(
                              image.Data->GetIDataAddress()[k] * cases[c].slope + cases[c].intercept));
            expected.push_back(values);
        }
    }
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_TRUE(HavePython());
    bool ok = false;
    // Applies slope and intercept by hand, with 1 and 0 when a file has none, so that files with
    // an explicit neutral pair and files without one are both read correctly.
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for p in [" +
            list +
            "]:\n"
            "  d = pydicom.dcmread(p)\n"
            "  real = d.pixel_array.astype(float).ravel() * float(d.get('RescaleSlope', 1)) + "
            "float(d.get('RescaleIntercept', 0))\n"
            "  print(' '.join(str(int(v)) for v in real))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    // The script prints one line per file in the order of the list. If a line is missing, the
    // string stays empty and the comparison fails.
    for (const std::string& e : expected) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, e);
    }
}
