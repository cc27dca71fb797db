// The Nagao and fuzzy adaptive filters, the Gabor filter and the contrast enhancement.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_filter.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxelmill_test_util.h"

namespace {

TEST(Nagao, ConstantStepAndMarks) {
    StdRecordingDialogHandler dialogs;
    auto constant = MakeVolume(5, 5, 4, [](int x, int y, int) { return x == 0 && y == 0 ? 32765 : 300; });
    auto out = MakeVolume(5, 5, 4);
    VPG_FILTER_PROCESSING f(constant.get());
    f.SetVolOut(out.get());
    f.SetTools(33);
    ASSERT_EQ(f.Apply(), 1);
    for (int z = 0; z < 4; ++z) {
        EXPECT_EQ(out->data->GetValue(0, 0, z), 0);
        EXPECT_EQ(out->data->GetValue(3, 2, z), 300);
    }
    EXPECT_EQ(out->data->GetMin(), 0);  // the marks' 0s
    EXPECT_EQ(out->data->GetMax(), 300);

    // A step edge between x = 3 and x = 4: both sides keep their level.
    auto step = MakeVolume(8, 6, 5, [](int x, int, int) { return x < 4 ? -40 : 900; });
    auto stepOut = MakeVolume(8, 6, 5);
    VPG_FILTER_PROCESSING g(step.get());
    g.SetVolOut(stepOut.get());
    ASSERT_TRUE(g.Nagao());
    EXPECT_EQ(Voxels(*stepOut), Voxels(*step));
    EXPECT_EQ(stepOut->data->GetMin(), -40);
    EXPECT_EQ(stepOut->data->GetMax(), 900);
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

TEST(Nagao, MergeOperator) {
    VPG_FILTER_PROCESSING f(nullptr);
    EXPECT_FLOAT_EQ(f.MergeOperator(1.0f, 1.0f), 0.5f);
    EXPECT_EQ(f.MergeOperator(0.0f, 0.7f), 0.0f);
}

TEST(FuzzyAdaptative, HalfMembershipField) {
    auto in =
        MakeVolume(5, 5, 5, [](int x, int y, int z) { return x == 3 && y == 3 && z == 3 ? 32761 : 5000; });
    in->data->SetPrecision(10000.0f);
    in->SetFuzzy(true);
    auto out = MakeVolume(5, 5, 5);
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    f.SetTools(33);
    ASSERT_EQ(f.Apply(), 1);
    // The first sub-window (seven neighbours of 0.5) wins the tie of lower bounds at (1, 1, 1).
    float agg = 0.5f;
    for (int i = 0; i < 7; ++i) agg = f.MergeOperator(0.5f, agg);
    EXPECT_EQ(out->data->GetValue(1, 1, 1), int(agg * 10000.0f));
    EXPECT_LT(agg, 0.5f);
    EXPECT_EQ(out->data->GetValue(3, 3, 3), 32761);  // not filtered
    EXPECT_EQ(out->data->GetValue(0, 2, 2), 0);      // a face
    EXPECT_EQ(out->data->GetPrecision(), 10000.0f);
}

TEST(Gabor, KernelWidthsAndPlanes) {
    struct Case {
        const char* name;
        double sx, sy, sz;
        int atPeak, besidePeak;
    };
    // A plane of 1000 at z = 3 in 0: a kernel one weight wide in x and y, three planes in z whose
    // weights fall with k (the planes would be equal, giving 333 everywhere, without the z term).
    const Case cases[] = {
        {"sigma z 1.5", 0.9, 0.9, 1.5, 384, 307},
        {"sigma z 1.0", 0.9, 0.5, 1.0, 451, 274},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(4, 4, 7, [](int, int, int z) { return z == 3 ? 1000 : 0; });
        auto out = MakeVolume(4, 4, 7);
        VPG_FILTER_PROCESSING f(in.get());
        f.SetVolOut(out.get());
        f.SetGaborParameters(c.sx, c.sy, c.sz, 0.0, 0.3);
        f.SetTools(36);
        ASSERT_EQ(f.Apply(), 1);
        EXPECT_EQ(out->data->GetValue(1, 2, 3), c.atPeak);
        EXPECT_EQ(out->data->GetValue(1, 2, 2), c.besidePeak);
    }
    // One weight wide along x: a volume varying along x only passes unchanged.
    auto ramp = MakeVolume(6, 5, 5, [](int x, int, int) { return 50 * x; });
    auto out = MakeVolume(6, 5, 5);
    VPG_FILTER_PROCESSING f(ramp.get());
    f.SetVolOut(out.get());
    f.SetGaborParameters(0.9, 2.0, 2.0, 0.0, 0.0);
    ASSERT_TRUE(f.GaborWavelet());
    EXPECT_EQ(Voxels(*out), Voxels(*ramp));
    f.SetGaborParameters(0.0, 2.0, 2.0, 0.1, 0.0);
    EXPECT_FALSE(f.GaborWavelet());
}

TEST(Contrast, Cases) {
    StdRecordingDialogHandler dialogs;
    VPG_FILTER_PROCESSING none(nullptr);
    EXPECT_EQ(none.EnhancedVolume(), 0);
    EXPECT_TRUE(dialogs.HasMessage("image de sortie non allouée"));

    // A constant volume: every voxel equals its mid-grey (S2 = 0), so nothing changes.
    auto flat = MakeVolume(4, 4, 3, [](int, int, int) { return 77; });
    auto flatOut = MakeVolume(4, 4, 3);
    VPG_FILTER_PROCESSING g(flat.get());
    g.SetVolOut(flatOut.get());
    g.SetEnhanceParameters(1.0, 1.0, 3, 1);
    ASSERT_EQ(g.EnhancedVolume(), 1);
    EXPECT_EQ(Voxels(*flatOut), Voxels(*flat));

    // Function 0: each voxel becomes its edge-weighted mean E rounded up; 0 stays 0; signed sums.
    auto in = SeededVolume(5, 4, 3, 6, -60, 300);
    in->data->SetValue(2, 2, 1, 0);
    auto out = MakeVolume(5, 4, 3);
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    f.SetEnhanceParameters(2.0, 1.0, 0, 1);
    f.SetTools(37);
    ASSERT_EQ(f.Apply(), 1);
    std::vector<int> values = Voxels(*in);
    std::unique_ptr<int[]> mid = f.MidGreyOfVolume(values.data(), 5, 4, 3);
    ASSERT_TRUE(mid);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                long long s1 = 0, s2 = 0;
                for (int k = std::max(0, z - 1); k <= std::min(2, z + 1); ++k)
                    for (int j = std::max(0, y - 1); j <= std::min(3, y + 1); ++j)
                        for (int i = std::max(0, x - 1); i <= std::min(4, x + 1); ++i) {
                            const int n = i + 5 * (j + 4 * k);
                            const long long d = std::abs(values[n] - mid[n]);
                            s1 += values[n] * d;
                            s2 += d;
                        }
                const int v = in->data->GetValue(x, y, z);
                int expected = v;
                if (s2 != 0 && v != 0) {
                    const double E = double(s1) / double(s2);
                    expected = E >= 255.0 ? 255 : int(std::ceil(E));
                }
                ASSERT_EQ(out->data->GetValue(x, y, z), expected) << x << " " << y << " " << z;
                ASSERT_LE(out->data->GetValue(x, y, z), 255);
            }
    EXPECT_EQ(out->data->GetValue(2, 2, 1), 0);
    f.SetEnhanceParameters(1.0, 1.0, 2, 1);
    EXPECT_EQ(f.ApplyFunction3D(0.0), 0.0);
}

TEST(Contrast, MidGreyWithoutDiagonalNeighbours) {
    VPG_FILTER_PROCESSING f(nullptr);
    const int line[4] = {5, -7, 9, 11};
    std::unique_ptr<int[]> mid = f.MidGreyOfVolume(line, 1, 4, 1);
    ASSERT_TRUE(mid);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mid[i], line[i]);
    const int square[4] = {1, 2, 4, -8};  // 2 x 2: each voxel's one diagonal neighbour
    mid = f.MidGreyOfVolume(square, 2, 2, 1);
    EXPECT_EQ(mid[0], -8);
    EXPECT_EQ(mid[3], 1);
}

}  // namespace
