// The majority filter, Deriche's recursive filters and the brain segmentation chain.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_classification_processing.h>
#include <Voxelmill/vpg_connexity_processing.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_histogram_processing.h>
#include <Voxelmill/vpg_morpho_processing.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "voxelmill_test_util.h"

namespace {

// The centre voxel differs from all the others, so its 3 x 3 x 3 window always holds 1 voxel
// against 26 and the majority must overturn it. The corner shows how the border code treats the
// faces.
TEST(PepperAndSaltFilter, MajorityCases) {
    struct Case {
        const char* name;
        int centre, around;  // the centre voxel and the other voxels of a 5 x 5 x 5 volume
        short border;
        int expectCentre, expectCorner;
    };
    // Border 1 filters the faces like the rest. Border 0 writes 0 there even when the volume is
    // full of object, and another code such as 7 writes 32761 even when it is empty.
    const Case cases[] = {
        {"lone object voxel", 32761, 0, 1, 0, 0},
        {"hole", 0, 32761, 1, 32761, 32761},
        {"border 0 zeroes the faces", 0, 32761, 0, 32761, 0},
        {"other border marks the faces", 32761, 0, 7, 0, 32761},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        auto in = MakeVolume(
            5, 5, 5, [&](int x, int y, int z) { return x == 2 && y == 2 && z == 2 ? c.centre : c.around; });
        auto out = MakeVolume(5, 5, 5);
        VPG_FILTER_PROCESSING f(in.get());
        f.SetVolOut(out.get());
        f.GetDefinedFilter(0);
        ASSERT_EQ(f.PepperAndSaltFilter(c.border), 1);
        EXPECT_EQ(out->data->GetValue(2, 2, 2), c.expectCentre);
        EXPECT_EQ(out->data->GetValue(0, 0, 0), c.expectCorner);
        // Without a mask the recorded range is 0 to 1 whatever was written: in the hole case the
        // checked voxels are 32761. Code that reads this range must not take it for the voxel
        // extremes.
        EXPECT_EQ(out->data->GetMin(), 0);
        EXPECT_EQ(out->data->GetMax(), 1);
    }
}

TEST(PepperAndSaltFilter, RefusesEvenKernelsAndOtherSizes) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(5, 5, 5);
    auto out = MakeVolume(5, 5, 5, [](int, int, int) { return 9; });
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    int weights[12] = {};
    f.SetFilter(weights, 2, 3, 2);
    EXPECT_EQ(f.PepperAndSaltFilter(1), 0);
    EXPECT_TRUE(dialogs.HasMessage("Taille du filtre invalide"));
    auto small = MakeVolume(4, 5, 5);
    // A valid kernel is put back first, so the second refusal can only come from the output's
    // size, 4 instead of 5 in x.
    f.GetDefinedFilter(0);
    f.SetVolOut(small.get());
    EXPECT_EQ(f.PepperAndSaltFilter(1), 0);
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 9);
}

TEST(PepperAndSaltFilter, MaskCopiesOutsideVoxels) {
    // The window around the centre holds nine voxels of 32761 and eighteen of 3. The marks alone
    // would be a minority, so the object result expected there depends on counting any nonzero
    // voxel.
    auto in = MakeVolume(5, 5, 5, [](int x, int, int) { return x == 2 ? 32761 : 3; });
    auto voi = MakeVolume(5, 5, 5, [](int, int, int z) { return z == 2 ? 32761 : 0; });
    auto out = MakeVolume(5, 5, 5);
    VPG_FILTER_PROCESSING f(in.get(), voi.get());
    f.SetVolOut(out.get());
    f.GetDefinedFilter(0);
    ASSERT_EQ(f.PepperAndSaltFilter(1), 1);
    EXPECT_EQ(out->data->GetValue(2, 2, 1), 32761);  // outside the mask: its input value
    EXPECT_EQ(out->data->GetValue(1, 2, 1), 3);
    EXPECT_EQ(out->data->GetValue(2, 2, 2), 32761);  // 18 of 27 window voxels are not 0
    // With a mask the copied input values enter the range, so it is 3 to 32761 here and not the 0
    // to 1 of the unmasked runs.
    EXPECT_EQ(out->data->GetMin(), 3);
    EXPECT_EQ(out->data->GetMax(), 32761);
}

// Ten voxels of 10000 along the axis: the filter is linear, so this is 100 x the line of 100.
TEST(DericheSmooth, ConstantLineAlongEachAxis) {
    for (short axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        // The line is 10 voxels long on the tested axis and 2 on the others; reading at index 1 of
        // those checks a line other than the first.
        const unsigned sx = axis == 0 ? 10 : 2, sy = axis == 1 ? 10 : 2, sz = axis == 2 ? 10 : 2;
        auto in = MakeVolume(sx, sy, sz, [](int, int, int) { return 10000; });
        auto out = MakeVolume(sx, sy, sz);
        VPG_FILTER_PROCESSING f(in.get());
        f.SetVolOut(out.get());
        f.SetDericheDirection(axis);
        ASSERT_TRUE(f.DericheSmooth());
        auto at = [&](int n) {
            return out->data->GetValue(axis == 0 ? n : 1, axis == 1 ? n : 1, axis == 2 ? n : 1);
        };
        // The filter adds a forward and a backward recursion. At the start the forward one has
        // only its first term, about 8581.8, and the backward one has settled at about 977.6,
        // giving 9559. At the end the forward one has settled at about 9022.4 and the backward one
        // starts at 929.9, giving 9952.
        EXPECT_EQ(at(0), 9559);
        EXPECT_EQ(at(1), 9983);
        EXPECT_GE(at(4), 9999);
        EXPECT_EQ(at(9), 9952);
        EXPECT_EQ(out->data->GetMin(), 9559);
    }
}

TEST(DericheSmooth, OneAndTwoVoxelLines) {
    // These are the smoothing coefficients worked out independently of the filter. k makes the
    // gain 1 on a long constant line, so lines too short for the recursions to settle come out
    // lower.
    const double a = 3.7, e = std::exp(-a), k = (1 - e) * (1 - e) / (1 + 2 * a * e - e * e);
    const double one = (k + k * (a - 1) * e) + (k * (a + 1) * e - k * e * e);  // index-0 terms only
    auto in = MakeVolume(1, 2, 1, [](int, int, int) { return 10000; });
    auto out = MakeVolume(1, 2, 1);
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    f.SetDericheDirection(0);
    ASSERT_TRUE(f.DericheSmooth());
    // The terms add up to (1 - e) squared, about 0.9512, so a single voxel of 10000 comes out as
    // 9511.
    EXPECT_EQ(out->data->GetValue(0, 0, 0), int(std::trunc(10000 * one)));
    f.SetDericheDirection(1);
    ASSERT_TRUE(f.DericheSmooth());
    // y1 and y2 are the first outputs of the forward and backward recursions, about 8581.8 and
    // 929.9. The second output of each adds 2e times its first; the term in e squared needs a
    // third voxel. Voxel 0 is therefore 8581.8 + 929.9 + 46.0, cut to 9557.
    const double y1 = 10000 * (k + k * (a - 1) * e), y2 = 10000 * (k * (a + 1) * e - k * e * e);
    EXPECT_EQ(out->data->GetValue(0, 0, 0), int(std::trunc(y1 + y2 + 2 * e * y2)));
    EXPECT_EQ(out->data->GetValue(0, 1, 0), int(std::trunc(y1 + 2 * e * y1 + y2)));
}

TEST(DericheDerivative, ConstantAlongTheAxisGivesZeroInside) {
    for (short d = 0; d < 3; ++d) {
        SCOPED_TRACE(d);
        // Varies along the two other axes only.
        auto in = MakeVolume(12, 12, 12, [d](int x, int y, int z) {
            // a and b are the two coordinates other than d: y and z for 0, x and z for 1, x and y
            // for 2.
            const int a = d == 0 ? y : x, b = d == 2 ? y : z;
            return 500 + 40 * a - 25 * b;
        });
        auto out = MakeVolume(12, 12, 12);
        VPG_FILTER_PROCESSING f(in.get());
        f.SetVolOut(out.get());
        f.SetDericheDirection(d);
        StdRecordingDialogHandler dialogs;
        ASSERT_TRUE(f.DericheDerivative());
        // The call leaves the direction on the last of the two other axes, not on the one asked
        // for. A caller must set it again before each derivative.
        EXPECT_EQ(f.GetDericheDirection(), d == 2 ? 1 : 2);
        // The input and output pointers, unlike the direction, must be back to the caller's own
        // after the run.
        EXPECT_EQ(f.GetVolIn(), in.get());
        EXPECT_EQ(f.GetVolOut(), out.get());
        EXPECT_EQ(dialogs.OpenWaitBars(), 0);
        // Only the middle of the line is checked, since the recursions have not settled near its
        // ends and need not give 0 there.
        for (int n = 4; n < 8; ++n)
            for (int m = 0; m < 12; m += 5)
                EXPECT_EQ(out->data->GetValue(d == 0 ? n : m, d == 1 ? n : m, d == 2 ? n : m), 0);
    }
}

TEST(DericheDerivative, RampGivesItsSlopeAndFailuresRestoreTheVolumes) {
    auto in = MakeVolume(16, 3, 3, [](int x, int, int) { return 100 * x; });
    auto out = MakeVolume(16, 3, 3);
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    f.SetDericheDirection(0);
    ASSERT_TRUE(f.DericheDerivative());
    // A ramp gives a uniform positive response inside (up to the truncations of the smoothing stages).
    const int inner = out->data->GetValue(8, 1, 1);
    EXPECT_GT(inner, 0);
    for (int x = 5; x < 11; ++x) EXPECT_NEAR(out->data->GetValue(x, 1, 1), inner, 3);

    StdRecordingDialogHandler dialogs;
    // Valid directions are 0 to 2. The next refusal uses a valid one with an output of 15 voxels
    // instead of 16, so each failure has a single cause.
    f.SetDericheDirection(3);
    EXPECT_FALSE(f.DericheDerivative());
    auto small = MakeVolume(15, 3, 3);
    f.SetVolOut(small.get());
    f.SetDericheDirection(1);
    EXPECT_FALSE(f.DericheDerivative());
    // After a failure the filter must still hold the caller's volumes, including the output that
    // was refused, and leave no wait bar open.
    EXPECT_EQ(f.GetVolIn(), in.get());
    EXPECT_EQ(f.GetVolOut(), small.get());
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

// A noisy head: background about 10, a skull shell about 195, brain about 145 with a darker core
// (uniform noise, so the middle class's interval holds every brain voxel).
std::unique_ptr<VOL_STRUCT> SyntheticHead() {
    // The fixed seed repeats the head from run to run, but the distribution's mapping depends on
    // the standard library. The comparison tolerates that because both ways of segmenting read the
    // same volume.
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> noise(-10, 10);
    return MakeVolume(44, 44, 36, [&](int x, int y, int z) {
        // r is 1 on an ellipsoid with half axes 19, 19 and 16 about the volume's centre, so
        // background surrounds the head on every side.
        const double dx = (x - 21.5) / 19.0, dy = (y - 21.5) / 19.0, dz = (z - 17.5) / 16.0;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        double v = r > 1.0 ? 10 : r > 0.85 ? 195 : r < 0.25 ? 45 : 145;
        return int(v + noise(gen));
    });
}

// The chain's stages, called one by one as the operation documents them.
bool BrainByHand(VOL_STRUCT* in, VOL_STRUCT* out, bool binary) {
    // A and B alternate as source and target, each stage reading what the one before wrote.
    // Changing the order of the calls therefore means changing the buffers too.
    VOL_STRUCT A(in), B(in);
    // Background reaches at most 20 and falls below 40. The dark core spans 35 to 55, so part of
    // it drops out too and leaves holes inside the object.
    for (size_t i = 0; i < in->data->GetNbOfVoxels(); ++i)
        A.data->GetIDataAddress()[i] = in->data->GetIDataAddress()[i] > 40 ? 32761 : 0;
    VPG_FILTER_PROCESSING majority(&A);
    majority.SetVolOut(&B);
    majority.SetTools(12);
    majority.GetDefinedFilter(0);
    if (!majority.Apply()) return false;
    auto components = [](VOL_STRUCT* i, int value, VOL_STRUCT* o, int max, int code) {
        VPG_CONNEXITY_PROCESSING c(i, value);
        c.SetVolOut(o);
        c.SetNbCompMax(max);
        c.SetTools(code);
        if (!c.Apply()) return false;
        // Code 18 is complete after one run. The other code used here, 16, needs a second run with
        // 17 on the same object to write the result.
        if (code == 18) return true;
        c.SetTools(17);
        return c.Apply() != 0;
    };
    auto morpho = [](VOL_STRUCT* i, VOL_STRUCT* o, short border, int code, short size) {
        VPG_MORPHO_PROCESSING m(i);
        m.SetVolOut(o);
        m.SetBord(border);
        m.SetTools(code);
        return m.SetStructuringSphericElement(size) && m.Apply() != 0;
    };
    if (!components(&B, 0, &A, 10000, 16)) return false;
    // The classes are fitted on the original grey levels, not on the binary volume; A goes in as
    // the second volume.
    VPG_CLASSIFICATION_PROCESSING classes(in, &A);
    classes.SetVolOut(&B);
    // Starting proportions, means and deviations of three classes. The proportions add up to 1,
    // and the means sit at or near the core, brain and shell levels of the synthetic head.
    double p[3] = {0.15, 0.8, 0.05}, m[3] = {40, 145, 195}, s[3] = {10, 10, 10};
    if (!classes.Init(3, p, m, s)) return false;
    classes.SetTools(13);
    if (!classes.Apply() || !classes.CentralClassThreshold(2.4, 2.0)) return false;
    // The stages run strictly left to right and the first failure stops the chain. The volumes go
    // B, A, B, A, B, A, B, so the final mask is in B.
    if (!morpho(&B, &A, 0, 14, 7) || !components(&A, 32761, &B, 15000, 16) ||
        !components(&B, 0, &A, 5000, 18) || !morpho(&A, &B, 1, 14, 5) || !morpho(&B, &A, 1, 15, 11) ||
        !components(&A, 32761, &B, 10000, 16))
        return false;
    VOL_STRUCT C(&B);
    if (!binary)
        for (size_t i = 0; i < in->data->GetNbOfVoxels(); ++i)
            C.data->GetIDataAddress()[i] =
                B.data->GetIDataAddress()[i] == 32761 ? in->data->GetIDataAddress()[i] : 0;
    // The voxels were written through the raw address, so the range is set afterwards, before the
    // histogram is built from C.
    C.data->SetMin();
    C.data->SetMax();
    VPG_HISTOGRAM_PROCESSING h(&C);
    const double r = std::sqrt(2.0 * 3.141592653589793);
    // Each group of three is a weight, a mean and a deviation. A Gaussian of height h and
    // deviation s has the area h x sqrt(2 pi) x s, which gives the first weight; the other two use
    // 30 where the deviation is 10.
    double g[9] = {h.GetHistoValue(45) * r * 10,  45,  10, h.GetHistoValue(140) * r * 30, 140, 10,
                   h.GetHistoValue(195) * r * 30, 195, 10};
    h.SetParamInitGauss(g, 3);
    h.SetTools(24);
    h.SetVolOut(out);
    return h.Apply();
}

TEST(BrainSegmentation, EqualsItsStagesCalledByHand) {
    StdRecordingDialogHandler dialogs;
    auto head = SyntheticHead();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        auto chain = MakeVolume(44, 44, 36), hand = MakeVolume(44, 44, 36);
        VPG_FILTER_PROCESSING f(head.get());
        f.SetVolOut(chain.get());
        f.SetTools(34);
        f.SetBinaryBrainSegmentationFlag(binary);
        const bool expected = BrainByHand(head.get(), hand.get(), binary);
        EXPECT_EQ(f.Apply() != 0, expected);
        // The volumes are compared even if both ways report failure, so the chain must also leave
        // the same output behind when it stops early.
        EXPECT_EQ(Voxels(*chain), Voxels(*hand));
        if (!binary) {
            EXPECT_TRUE(expected);
            // At z = 25 the distance is 7.5 / 16, about 0.47, between the core's 0.25 and the
            // shell's 0.85.
            EXPECT_EQ(chain->data->GetValue(21, 21, 25), 32761);  // brain
            EXPECT_EQ(chain->data->GetValue(1, 1, 1), 0);         // background
        }
    }
}

}  // namespace
