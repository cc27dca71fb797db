// The interpolation measures of ultrasound volumes and their direct DW pass.
#include <Dicom/dcm_data.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_data.h>
#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contour_test_util.h"
#include "ultrasound_test_util.h"

namespace {

std::unique_ptr<DCM_STRUCT> Frame(int columns, int rows, double z, double spacing,
                                  const std::function<int(int, int)>& value) {
    SliceGeometry g;
    g.position[2] = z;
    g.colPixelSize = g.rowPixelSize = spacing;
    return MakeSlice("US", columns, rows, g, value);
}

// The nearest voxel by rounding each coordinate, halves down (the first corner of equals), read
// independently of the measures' own corner walk; 0 outside.
double ReferenceError(const VOL_STRUCT& W, const MTH_3D_DOUBLE& P, double value) {
    MTH_3D_DOUBLE q;
    W.GetCoordinatesFromImageToVolume(P, &q);
    const double c[3] = {q.x / W.GetXVoxelSize(), q.y / W.GetYVoxelSize(), q.z / W.GetZVoxelSize()};
    long n[3];
    for (int a = 0; a < 3; ++a)
        n[a] = c[a] - std::floor(c[a]) <= 0.5 ? std::lround(std::floor(c[a])) : std::lround(std::ceil(c[a]));
    const VOL_DATA& d = *W.data;
    const bool inside = n[0] >= 0 && n[1] >= 0 && n[2] >= 0 && n[0] < long(d.GetXSize()) &&
                        n[1] < long(d.GetYSize()) && n[2] < long(d.GetZSize());
    return std::fabs(value - (inside ? d.GetValue(size_t(n[0]), size_t(n[1]), size_t(n[2])) : 0));
}

}  // namespace

TEST(UltrasoundMeasures, PercentZeroComparesTheNearestFrameWithTheReference) {
    StdRecordingDialogHandler dialogs;
    // Reference 4 x 4 x 3 of 100, voxel (1, 0, 1) 50; the centre voxel (2, 2, 1) lies on frame b.
    auto ref = Grid(4, 4, 3, 100);
    ref->data->SetValue(1, 0, 1, 50);
    auto a = Frame(2, 2, 0.0, 1.0, [](int, int) { return 7; });
    // Pixels 120, 80 on voxels of 100; with 0.5 mm columns the second column lies halfway between
    // voxels (0, y, 1) and (1, y, 1): the first corner, (0, y, 1), holds 100.
    auto b = Frame(2, 2, 1.0, 0.5, [](int c, int r) { return r == 0 ? (c == 0 ? 120 : 80) : 100; });
    const std::vector<DCM_STRUCT*> list = {a.get(), b.get()};
    EXPECT_DOUBLE_EQ(ref->Test_Interpolation(&list, 0, 1, 1), (20.0 + 20.0 + 0.0 + 0.0) / 4.0);
    EXPECT_TRUE(dialogs.waitBars.empty());  // nothing rebuilt
    EXPECT_TRUE(dialogs.messages.empty());

    // A 6 x 4 frame is read column by column within its size: every pixel once.
    auto wide = Frame(6, 4, 1.0, 0.5, [](int c, int r) { return 1 + c + 10 * r; });
    auto zero = Grid(4, 4, 3, 0);
    const std::vector<DCM_STRUCT*> one = {wide.get()};
    double sum = 0.0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) sum += 1 + c + 10 * r;
    EXPECT_DOUBLE_EQ(zero->Test_Interpolation(&one, 0, 1, 1), sum / 24.0);
}

TEST(UltrasoundMeasures, LeftOutPixelsAndFramesAgainstTheRebuiltVolume) {
    StdRecordingDialogHandler dialogs;
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    for (int f = 0; f < 6; ++f)
        frames.push_back(
            Frame(10, 8, 1.5 * f, 1.0, [f](int c, int r) { return 40 + 7 * c + 3 * r + 5 * f; }));
    const std::vector<DCM_STRUCT*> list = Raw(frames);
    VOL_STRUCT ref(&list, 1, false, 0, 1);
    ASSERT_TRUE(ref.data);
    std::vector<std::vector<int32_t>> before;
    for (auto* f : list) before.emplace_back(f->Data->GetIDataAddress(), f->Data->GetIDataAddress() + 80);

    // A seeded draw repeats.
    const double t1 = ref.Test_Interpolation(&list, 30, 1, 1, 1234u);
    EXPECT_EQ(ref.Test_Interpolation(&list, 30, 1, 1, 1234u), t1);
    EXPECT_GT(t1, 0.0);
    // A share leaving no pixel: 0 without a rebuild.
    dialogs.Clear();
    EXPECT_EQ(ref.Test_Interpolation(&list, 1, 1, 1, 5u), 0.0);
    EXPECT_TRUE(dialogs.waitBars.empty());

    // CalculCout 250: the two frames nearest the centre (z 6 and 4.5 mm: frames 4 and 3) blanked and
    // moved to the end; the mean over their 2 x 80 pixels against the rebuilt volume.
    const double cost = ref.CalculCout(&list, 250, 1, 1);
    const MTH_3D_DOUBLE centre(
        ref.header->upperLeft.x + int(0.5 * ref.data->GetXSize()) * ref.GetXVoxelSize(),
        ref.header->upperLeft.y + int(0.5 * ref.data->GetYSize()) * ref.GetYVoxelSize(),
        ref.header->upperLeft.z + int(0.5 * ref.data->GetZSize()) * ref.GetZVoxelSize());
    std::vector<size_t> byDistance = {0, 1, 2, 3, 4, 5};
    std::stable_sort(byDistance.begin(), byDistance.end(), [&](size_t l, size_t r) {
        return std::fabs(1.5 * l - centre.z) < std::fabs(1.5 * r - centre.z);
    });
    std::vector<std::unique_ptr<DCM_STRUCT>> blanks;
    std::vector<DCM_STRUCT*> rebuilt;
    for (size_t f = 0; f < 6; ++f)
        if (f != byDistance[0] && f != byDistance[1]) rebuilt.push_back(list[f]);
    for (int k = 0; k < 2; ++k) {
        blanks.push_back(Frame(10, 8, 1.5 * byDistance[size_t(k)], 1.0, [](int, int) { return 0; }));
        rebuilt.push_back(blanks.back().get());
    }
    VOL_STRUCT V(&rebuilt, 1, false, 0, 1);
    double sum = 0.0;
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 10; ++c) {
                MTH_3D_DOUBLE P;
                EXPECT_TRUE(list[byDistance[size_t(k)]]->Get3DCoord(unsigned(c), unsigned(r), &P));
                sum += ReferenceError(V, P,
                                      list[byDistance[size_t(k)]]->Data->GetValue(unsigned(c), unsigned(r)));
            }
    EXPECT_NEAR(cost, sum / (10 * 8 * 2), 1e-12);
    EXPECT_GT(cost, 0.0);
    EXPECT_EQ(ref.CalculCout(&list, 99, 1, 1), 0.0);
    // More frames asked than given: each frame once.
    EXPECT_GT(ref.CalculCout(&list, 100000, 1, 1), 0.0);
    for (size_t f = 0; f < list.size(); ++f)
        EXPECT_TRUE(std::equal(before[f].begin(), before[f].end(), list[f]->Data->GetIDataAddress())) << f;
}

TEST(UltrasoundMeasures, DirectDWModesByHand) {
    StdRecordingDialogHandler dialogs;
    // Frames of 50 at z 0 and 1, 6 x 6 pixels of 1 mm; one voxel at (2, 2, z); radius 1.3.
    auto a = Frame(6, 6, 0.0, 1.0, [](int, int) { return 50; });
    auto b = Frame(6, 6, 1.0, 1.0, [](int, int) { return 50; });
    const std::vector<DCM_STRUCT*> list = {a.get(), b.get()};
    struct Case {
        double z;
        int mode;
        int expected;
    };
    const Case cases[] = {
        // z 0: samples at 0 (projection, pixel) and 1 (four neighbours, b's projection and pixel).
        {0.0, 3, 50},
        {0.0, 4, 0},
        {0.0, 5, 34},  // 50 x 1 x (1.69 - 1) = 34.5
        {0.0, 6, 50},  // g = 1
        // z 0.5: dmin 0.5: 50 x 0.25.
        {0.5, 4, 12},
        {0.5, 6, 50},
        {0.5, 9, 50},
        // z 0.008: g = exp(-0.32) = 0.726 > 0.7: trunc(36.31); at 0.009 g = 0.667: the median.
        {0.008, 6, 36},
        {0.009, 6, 50},
    };
    for (const Case& c : cases) {
        auto v = Grid(1, 1, 1, -7);
        v->header->upperLeft = MTH_3D_DOUBLE(2, 2, c.z);
        dialogs.Clear();
        v->CalculVoxelIntensityDW(&list, 1.3, c.mode);
        EXPECT_EQ(v->data->GetValue(0u, 0u, 0u), c.expected) << c.z << " mode " << c.mode;
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Interpolation DW2 du Volume en cours...");
    }
    // Outside the frames, and no frame at all: -1.
    auto v = Grid(1, 1, 1, 3);
    v->header->upperLeft = MTH_3D_DOUBLE(40, 2, 0);
    v->CalculVoxelIntensityDW(&list, 1.3, 3);
    EXPECT_EQ(v->data->GetValue(0u, 0u, 0u), -1);
    const std::vector<DCM_STRUCT*> none;
    v->data->Init(3);
    v->CalculVoxelIntensityDW(&none, 1.3, 3);
    EXPECT_EQ(v->data->GetValue(0u, 0u, 0u), 3);
}
