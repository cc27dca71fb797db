// The Gaussian-mixture fit and the middle-class threshold.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_classification_processing.h>
#include <gtest/gtest.h>

#include <random>

#include "voxelmill_test_util.h"

namespace {

const double kProportions[3] = {0.15, 0.8, 0.05}, kMeans[3] = {40, 145, 195}, kDeviations[3] = {10, 10, 10};

// Three groups by x: 20 % of 30 +- 4, 50 % of 150 +- 4, 30 % of 200 +- 4, with a column of marks.
std::unique_ptr<VOL_STRUCT> ThreeGroups() {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> noise(-4, 4);
    return MakeVolume(20, 20, 10, [&](int x, int y, int) {
        if (x == 0 && y == 0) return 32765;
        return (x < 4 ? 30 : x < 14 ? 150 : 200) + noise(gen);
    });
}

TEST(Classification, ThreeGroupsConvergeToTheirMeansAndShares) {
    StdRecordingDialogHandler dialogs;
    auto in = ThreeGroups();
    VPG_CLASSIFICATION_PROCESSING c(in.get());
    ASSERT_TRUE(c.Init(3, kProportions, kMeans, kDeviations));
    ASSERT_TRUE(c.Apply());
    EXPECT_TRUE(c.GetConvergence());
    const double means[3] = {30, 150, 200};
    // The marked voxels are never counted: the shares are those of the 3990 others.
    const double shares[3] = {(4 * 20 - 1) * 10 / 3990.0, 0.5 * 4000 / 3990.0, 0.3 * 4000 / 3990.0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(c.GetMoyennes()[k], means[k], 0.5);
        EXPECT_NEAR(c.GetProbabilites()[k], shares[k], 0.002);
        EXPECT_NEAR(c.GetEcartsType()[k], 2.58, 0.2);  // uniform over 9 values
    }
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

TEST(Classification, MaskLimitsTheFitAndTheOutput) {
    auto in = ThreeGroups();
    auto voi = MakeVolume(20, 20, 10, [](int, int, int z) { return z < 5 ? 32761 : 0; });
    // Outside the mask the values are changed: neither fit nor output may see them.
    auto other =
        MakeVolume(20, 20, 10, [&](int x, int y, int z) { return z < 5 ? in->data->GetValue(x, y, z) : 90; });
    auto out1 = MakeVolume(20, 20, 10), out2 = MakeVolume(20, 20, 10);
    VPG_CLASSIFICATION_PROCESSING a(in.get(), voi.get()), b(other.get(), voi.get());
    a.SetVolOut(out1.get());
    b.SetVolOut(out2.get());
    for (auto* c : {&a, &b}) {
        ASSERT_TRUE(c->Init(3, kProportions, kMeans, kDeviations));
        ASSERT_TRUE(c->Apply());
        ASSERT_TRUE(c->CentralClassThreshold(2.4, 2.0));
    }
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(a.GetMoyennes()[k], b.GetMoyennes()[k]);
    EXPECT_EQ(Voxels(*out1), Voxels(*out2));
    EXPECT_EQ(out1->data->GetValue(8, 5, 2), 32761);
    EXPECT_EQ(out1->data->GetValue(8, 5, 7), 0);
    EXPECT_EQ(out1->data->GetValue(0, 0, 2), 0);  // a mark
}

TEST(Classification, RefusalsAndFailedFits) {
    StdRecordingDialogHandler dialogs;
    auto in = ThreeGroups();
    auto out = MakeVolume(20, 20, 10, [](int, int, int) { return 7; });
    VPG_CLASSIFICATION_PROCESSING c(in.get());
    c.SetVolOut(out.get());
    EXPECT_FALSE(c.Init(1, kProportions, kMeans, kDeviations));
    EXPECT_TRUE(dialogs.HasMessage("nombre de classes invalide"));
    EXPECT_FALSE(c.Apply());  // nothing ran
    EXPECT_EQ(c.GetMoyennes(), nullptr);

    // Two classes: the threshold needs three.
    ASSERT_TRUE(c.Init(2, kProportions, kMeans, kDeviations));
    ASSERT_TRUE(c.Apply());
    EXPECT_FALSE(c.CentralClassThreshold(2.4, 2.0));
    EXPECT_EQ(out->data->GetValue(3, 3, 3), 7);

    // A class far from every value collects no membership: false, the start parameters kept.
    const double farMeans[3] = {40, 145, 30000}, tight[3] = {10, 10, 1};
    ASSERT_TRUE(c.Init(3, kProportions, farMeans, tight));
    EXPECT_FALSE(c.Apply());
    EXPECT_FALSE(c.GetConvergence());
    EXPECT_DOUBLE_EQ(c.GetMoyennes()[2], 30000);

    // A deviation of 0, and a mask that selects nothing.
    const double zero[3] = {10, 0, 10};
    ASSERT_TRUE(c.Init(3, kProportions, kMeans, zero));
    EXPECT_FALSE(c.Apply());
    auto none = MakeVolume(20, 20, 10);
    VPG_CLASSIFICATION_PROCESSING masked(in.get(), none.get());
    ASSERT_TRUE(masked.Init(3, kProportions, kMeans, kDeviations));
    EXPECT_FALSE(masked.Apply());
    EXPECT_DOUBLE_EQ(masked.GetMoyennes()[1], 145);
}

TEST(Classification, CentralClassInterval) {
    // Values 100 .. 199 along x; after a fit the middle class is set to (145, 10).
    auto in = MakeVolume(100, 1, 1, [](int x, int, int) { return 100 + x; });
    auto out = MakeVolume(100, 1, 1);
    VPG_CLASSIFICATION_PROCESSING c(in.get());
    c.SetVolOut(out.get());
    ASSERT_TRUE(c.Init(3, kProportions, kMeans, kDeviations));
    ASSERT_TRUE(c.Apply());
    c.GetMoyennes()[1] = 145;
    c.GetEcartsType()[1] = 10;
    ASSERT_TRUE(c.CentralClassThreshold(2.4, 2.0));
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(out->data->GetValue(x, 0, 0), 100 + x >= 121 && 100 + x <= 165 ? 32761 : 0) << x;
    EXPECT_EQ(out->data->GetMax(), 1);
    StdRecordingDialogHandler dialogs;
    auto small = MakeVolume(99, 1, 1);
    c.SetVolOut(small.get());
    EXPECT_FALSE(c.CentralClassThreshold(2.4, 2.0));
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
}

}  // namespace
