// Region growing: single and listed seeds, the three connectednesses, the depth-first fill and the
// range chosen around the seed.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_region.h>
#include <gtest/gtest.h>

#include "voxelmill_test_util.h"

namespace {

int Count(const VOL_STRUCT& v, int value) {
    int n = 0;
    for (int x : Voxels(v)) n += x == value;
    return n;
}

}  // namespace

TEST(Region, SingleSeedFills) {
    // A cube of 100 (2 .. 5) in 0, one voxel without value outside it.
    auto vol = MakeVolume(8, 8, 8, [](int x, int y, int z) {
        if (x == 7 && y == 7 && z == 7) return 32765;
        return x >= 2 && x <= 5 && y >= 2 && y <= 5 && z >= 2 && z <= 5 ? 100 : 0;
    });
    struct Case {
        const char* name;
        int seed[3];
        int low, high, connectedness;
        int grown;
    };
    const Case cases[] = {
        {"cube", {3, 3, 3}, 50, 150, 15, 64},
        {"cube, 6-like even offsets", {3, 3, 3}, 50, 150, 13, 64},
        {"seed outside the range", {0, 0, 0}, 50, 150, 15, 0},
        {"seed outside the volume", {-1, 3, 3}, -10, 150, 15, 0},
        {"background from a corner", {0, 0, 0}, 0, 0, 15, 512 - 64 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = MakeVolume(8, 8, 8, [](int, int, int) { return 4; });
        VPG_REGION r(vol.get());
        r.SetSeed(c.seed[0], c.seed[1], c.seed[2]);
        r.SetMinGL(c.low);
        r.SetMaxGL(c.high);
        r.SetConnectedness(c.connectedness);
        r.SetVolOut(out.get());
        r.SetTools(1);
        ASSERT_EQ(r.Apply(), 1);
        EXPECT_EQ(Count(*out, 32761), c.grown);
        EXPECT_EQ(out->data->GetValue(7, 7, 7), 32765);  // values without value pass through
        EXPECT_EQ(Count(*out, 0), 512 - c.grown - 1);
    }
}

TEST(Region, ConnectednessOffsets) {
    // Connectedness 13 uses the even entries of the table: (1, 0, 1) is one, (1, 1, 0) and
    // (-1, 0, -1) are not.
    struct Case {
        int dx, dy, dz, connectedness;
        bool joins;
    };
    const Case cases[] = {{1, 0, 1, 13, true}, {1, 1, 0, 13, false}, {-1, 0, -1, 13, false},
                          {1, 1, 0, 14, true}, {1, 0, 0, 14, false}, {-1, 0, -1, 15, true},
                          {1, 1, 1, 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << "," << c.dz << " / " << c.connectedness);
        auto vol = MakeVolume(5, 5, 5, [&](int x, int y, int z) {
            return (x == 2 && y == 2 && z == 2) || (x == 2 + c.dx && y == 2 + c.dy && z == 2 + c.dz) ? 100
                                                                                                     : 0;
        });
        auto out = MakeVolume(5, 5, 5);
        VPG_REGION r(vol.get());
        r.SetSeed(2, 2, 2);
        r.SetMinGL(50);
        r.SetMaxGL(150);
        r.SetConnectedness(c.connectedness);
        r.SetVolOut(out.get());
        r.SetTools(1);
        ASSERT_EQ(r.Apply(), 1);
        EXPECT_EQ(out->data->GetValue(2 + c.dx, 2 + c.dy, 2 + c.dz), c.joins ? 32761 : 0);
    }
    auto vol = MakeVolume(3, 3, 3);
    VPG_REGION r(vol.get());
    EXPECT_EQ(r.GetOffsetX(13), 1);
    EXPECT_EQ(r.GetOffsetZ(13), -1);
    EXPECT_EQ(r.GetOffsetZ(17), 1);
    auto out = MakeVolume(3, 3, 3);
    r.SetVolOut(out.get());
    r.SetConnectedness(16);
    r.SetTools(1);
    EXPECT_EQ(r.Apply(), 0);
}

TEST(Region, ListedSeedsColoursAndRefusals) {
    // Two slabs: 100 for x < 4, 300 for x >= 4; the row edge x = 7 / x = 0 of the next row does not
    // join them.
    auto vol = MakeVolume(8, 6, 4, [](int x, int, int) { return x < 4 ? 100 : 300; });
    auto out = MakeVolume(8, 6, 4, [](int, int, int) { return 9; });
    VPG_REGION r(vol.get());
    r.SetVolOut(out.get());
    r.SetTools(1);
    r.SetSeeds({MTH_3D_INTEGER(0, 0, 0), MTH_3D_INTEGER(7, 5, 3)});
    const int mins[2] = {50, 250}, maxs[2] = {150, 350}, colours[2] = {32761, 32762};
    r.SetMinsMaxs(mins, maxs, 2);
    r.SetColors(colours, 1);  // one colour for two seeds: refused, nothing written
    EXPECT_EQ(r.FillRangeInVolume(), 0);
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 9);
    r.SetColors(colours, 2);
    int n = 0;
    EXPECT_EQ(r.GetColorsAddress(n)[1], 32762);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(r.FillRangeInVolume(), 1);
    EXPECT_EQ(Count(*out, 32761), 4 * 6 * 4);
    EXPECT_EQ(Count(*out, 32762), 4 * 6 * 4);

    // A colour inside its own range: the fill still ends, each voxel coloured once.
    const int wide[2] = {0, 0}, all[2] = {32767, 32767}, inside[2] = {32763, 32764};
    r.SetMinsMaxs(wide, all, 2);
    r.SetColors(inside, 2);
    ASSERT_EQ(r.FillRangeInVolume(), 1);
    EXPECT_GT(Count(*out, 32763), 0);  // both seeds grow at once, each voxel taken by one
    EXPECT_GT(Count(*out, 32764), 0);
    EXPECT_EQ(Count(*out, 32763) + Count(*out, 32764), 8 * 6 * 4);

    auto small = MakeVolume(8, 6, 3);
    r.SetVolOut(small.get());
    EXPECT_EQ(r.FillRangeInVolume(), 0);
    EXPECT_EQ(r.FillRangeInVolumeRecursive(), 0);
}

TEST(Region, DepthFirstFillOfALargeRegion) {
    // 200^3 voxels, all in range but the last column: far deeper than a call stack would allow.
    auto vol = MakeVolume(200, 200, 200);
    int16_t* v = vol->data->GetIDataAddress();
    for (size_t i = 199; i < vol->data->GetNbOfVoxels(); i += 200) v[i] = 500;
    auto out = MakeVolume(200, 200, 200);
    VPG_REGION r(vol.get());
    r.SetVolOut(out.get());
    r.SetSeed(0, 0, 0);  // seed value 0 and all 26 neighbours until an Apply changes them
    r.SetMinGL(-10);
    r.SetMaxGL(10);
    ASSERT_EQ(r.FillRangeInVolumeRecursive(), 1);
    EXPECT_EQ(Count(*out, 1), 199 * 200 * 200);
    EXPECT_EQ(out->data->GetValue(199, 10, 10), 0);
}

TEST(Region, RangeFromTheSeedNeighbourhood) {
    // A cube of 100 with one voxel of 96 inside: smallest positive 96, first non-empty level 96,
    // mean about 100 -> range [96, 100] (the maximum is 100).
    auto vol = MakeVolume(20, 20, 8, [](int x, int y, int z) {
        if (x == 9 && y == 9 && z == 4) return 96;
        return x >= 4 && x <= 14 && y >= 4 && y <= 14 && z >= 2 && z <= 6 ? 100 : 0;
    });
    auto out = MakeVolume(20, 20, 8, [](int, int, int) { return 9; });
    VPG_REGION r(vol.get());
    r.SetVolOut(out.get());
    r.SetSeed(9, 9, 4);
    r.SetTools(0);
    ASSERT_EQ(r.Apply(), 1);
    EXPECT_EQ(r.GetMinGL(), 96);
    EXPECT_EQ(r.GetMaxGL(), 100);
    EXPECT_GT(r.GetTolerance(), 0.0f);
    EXPECT_EQ(Count(*out, 32761), 11 * 11 * 5);

    // No positive voxel around the seed: 0, nothing written.
    auto blank = MakeVolume(30, 30, 8, [](int x, int, int) { return x == 29 ? 50 : 0; });
    auto blankOut = MakeVolume(30, 30, 8, [](int, int, int) { return 9; });
    VPG_REGION none(blank.get());
    none.SetVolOut(blankOut.get());
    none.SetSeed(3, 3, 3);
    none.SetTools(0);
    EXPECT_EQ(none.Apply(), 0);
    EXPECT_EQ(blankOut->data->GetValue(0, 0, 0), 9);
}
