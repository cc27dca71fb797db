// Constant addition, difference of volumes, threshold and Otsu binarisation, intersection with a
// mask and box extraction.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_voi.h>
#include <gtest/gtest.h>

#include "voxelmill_test_util.h"

namespace {

// Each case lives in voxel 0 of a 2 x 1 x 1 volume, and only that voxel is checked; voxel 1 holds
// 1 in both inputs. The value b is used either as the second volume's voxel or as the added
// constant, so one table serves both operations.
TEST(Arithmetic, VoxelRules) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        int a, b;  // input voxel, second input voxel (difference) or constant (addition)
        bool difference;
        bool inMask;
        int expected;
    };
    // The largest ordinary value is 32760; 32761 and above are marks. At the top the operations
    // differ: an addition keeps its input (32755 + 10 = 32765 would be a mark, so 32755 stays),
    // while a difference is clamped (32000 + 32000 = 64000 is stored as 32760). At the bottom both
    // clamp to -32768.
    const Case cases[] = {
        {"add below the marks", 32750, 10, false, true, 32760},
        {"a sum reaching the marks keeps the input", 32755, 10, false, true, 32755},
        {"add", -5, 200, false, true, 195},
        {"a sum below -32768 saturates", -32000, -1000, false, true, -32768},
        {"outside the mask", 40, 10, false, false, 40},
        {"difference", 7, 5, true, true, 2},
        {"a mark passes through", 32761, 5, true, true, 32761},
        {"a mark in the second input", 5, 32765, true, true, 32765},
        {"difference outside the mask: the larger", 7, 50, true, false, 50},
        {"a difference beyond the range saturates", 32000, -32000, true, true, 32760},
        {"a difference below the range saturates", -32000, 32000, true, true, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(2, 1, 1, [&](int x, int, int) { return x == 0 ? c.a : 1; });
        auto second = MakeVolume(2, 1, 1, [&](int x, int, int) { return x == 0 ? c.b : 1; });
        // Inside the mask means exactly 32761. The outside value is 32760 rather than 0, so an
        // implementation that merely tested for a nonzero mask voxel would fail.
        auto voi = MakeVolume(2, 1, 1, [&](int, int, int) { return c.inMask ? 32761 : 32760; });
        // No case expects -9, so a voxel the operation leaves unwritten shows up as a failure.
        auto out = MakeVolume(2, 1, 1, [](int, int, int) { return -9; });
        int result;
        if (c.difference) {
            VPG_ARITHMETIC2 op(in.get(), second.get(), voi.get());
            op.SetVolOut(out.get());
            result = op.Apply();
        } else {
            VPG_ARITHMETIC1 op(in.get(), voi.get());
            op.SetPara(c.b);
            op.SetVolOut(out.get());
            result = op.Apply();
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out->data->GetValue(0, 0, 0), c.expected);
    }
    // The recorder outlives the loop, so the bars are in case order: the front one comes from the
    // first case, an addition, and the back one from the last, a difference. Reordering the table
    // can break these checks.
    ASSERT_FALSE(dialogs.waitBars.empty());
    EXPECT_EQ(dialogs.waitBars.front()->title, "Addition constante");
    EXPECT_EQ(dialogs.waitBars.back()->title, "Différence de 2 volumes");
}

TEST(Arithmetic, Refusals) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(3, 3, 3);
    // One slice fewer than the input: this volume serves first as a mismatched second operand,
    // then as a mismatched output.
    auto other = MakeVolume(3, 3, 2);
    auto out = MakeVolume(3, 3, 3, [](int, int, int) { return 4; });
    VPG_ARITHMETIC2 diff(in.get(), other.get());
    diff.SetVolOut(out.get());
    EXPECT_EQ(diff.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Tailles des 2 volumes d'entrée incompatibles"));
    VPG_ARITHMETIC1 add(in.get());
    add.SetVolOut(other.get());
    EXPECT_EQ(add.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
    VPG_ARITHMETIC1 none(nullptr);
    none.SetVolOut(out.get());
    EXPECT_EQ(none.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Volume d'entrée non alloué"));
    // The refused difference and the refused null input both had this volume as output, and its
    // fill of 4 must survive them.
    EXPECT_EQ(Voxels(*out), std::vector<int>(27, 4));
}

TEST(Binarisation, ThresholdAndIntersection) {
    StdRecordingDialogHandler dialogs;
    // The values straddle the threshold of 100 used below and end with a mark; the mask leaves out
    // only x = 2, the voxel holding 101.
    auto in = MakeVolume(4, 1, 1, [](int x, int, int) { return std::vector<int>{99, 100, 101, 32761}[x]; });
    auto voi = MakeVolume(4, 1, 1, [](int x, int, int) { return x == 2 ? 0 : 32761; });
    auto out = MakeVolume(4, 1, 1);
    VPG_GENERIC_PROCESSING op(in.get());
    op.SetVolOut(out.get());
    // With direction 1 the threshold itself belongs to the object: 99 gives 0, while 100, 101 and
    // the mark give 32761.
    EXPECT_EQ(op.MakeBinary(100, 1), 1);
    EXPECT_EQ(Voxels(*out), (std::vector<int>{0, 32761, 32761, 32761}));
    EXPECT_EQ(out->data->GetMin(), 0);
    EXPECT_EQ(out->data->GetMax(), 32761);
    EXPECT_EQ(op.Apply(), 1);  // defaults: at or below 0
    EXPECT_EQ(Voxels(*out), (std::vector<int>{0, 0, 0, 0}));

    op.SetVoi(voi.get());
    // Direction -1 selects values at or below 100. Voxel 2 is outside the mask and keeps its input
    // 101, whereas the mark is inside but above the threshold and becomes 0.
    EXPECT_EQ(op.MakeBinary(100, -1), 1);
    EXPECT_EQ(Voxels(*out), (std::vector<int>{32761, 32761, 101, 0}));
    op.SetTools(19);
    // The intersection writes 0 outside the mask and also for the mark at x = 3, although the mask
    // covers it. That is why the recorded maximum is 100 and not 32761.
    EXPECT_EQ(op.Apply(), 1);
    EXPECT_EQ(Voxels(*out), (std::vector<int>{99, 100, 0, 0}));
    EXPECT_EQ(out->data->GetMin(), 0);
    EXPECT_EQ(out->data->GetMax(), 100);

    VPG_GENERIC_PROCESSING noMask(in.get());
    noMask.SetVolOut(out.get());
    EXPECT_EQ(noMask.IntersectInVoi(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Intersection impossible"));

    // A smaller output is refused, not overrun.
    auto small = MakeVolume(3, 1, 1, [](int, int, int) { return 6; });
    for (int code : {5, 31}) {
        // Clearing per code makes each one raise the message itself instead of passing on the
        // previous one's.
        dialogs.Clear();
        noMask.SetVolOut(small.get());
        noMask.SetTools(code);
        EXPECT_EQ(noMask.Apply(), 0);
        EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
        EXPECT_EQ(Voxels(*small), std::vector<int>(3, 6));
    }
}

TEST(Binarisation, Otsu) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        std::function<int(int, int, int)> fill;
        std::function<int(int)> expected;  // from the input value
    };
    const Case cases[] = {
        {"0 and 100", [](int x, int, int) { return x % 2 ? 100 : 0; }, [](int v) { return v == 0 ? 0 : -1; }},
        // Maximum above 256: rescaled to 0 .. 255 in a copy, marks kept out of the classes.
        {"wide range",
         [](int x, int y, int) { return x == 0 && y == 0 ? 32761
                                        : x < 4          ? 1000 + y
                                                         : 9000 + y; },
         [](int v) { return v < 5000 ? 0 : -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(8, 4, 2, c.fill);
        // This range deliberately disagrees with the voxels. The classes must still come out
        // right, and the range must still read -5 to 5 afterwards, since the operation may not
        // touch its input.
        in->data->SetMin(-5);
        in->data->SetMax(5);
        auto out = MakeVolume(8, 4, 2);
        const std::vector<int> before = Voxels(*in);
        VPG_GENERIC_PROCESSING op(in.get());
        op.SetTools(31);
        op.SetVolOut(out.get());
        ASSERT_EQ(op.Apply(), 1);
        EXPECT_EQ(Voxels(*in), before);
        EXPECT_EQ(in->data->GetMin(), -5);  // not even the cached range changes
        EXPECT_EQ(in->data->GetMax(), 5);
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int v = in->data->GetValue(x, y, z);
                    // Output is 0 for the lower class and -1 for the upper one. A mark gets -1
                    // whatever the case's own rule says. In the wide case the limit of 5000 lies
                    // in the empty gap between 1003 and 9000.
                    EXPECT_EQ(out->data->GetValue(x, y, z), v >= 32761 ? -1 : c.expected(v)) << x << "," << y;
                }
    }
    // The between-class variance of 0 / 100: 2500 below the upper class, 0 at its bin.
    auto in = MakeVolume(2, 1, 1, [](int x, int, int) { return x * 100; });
    auto out = MakeVolume(2, 1, 1);
    VPG_GENERIC_PROCESSING op(in.get());
    op.SetVolOut(out.get());
    ASSERT_EQ(op.BinariseByOtsu(), 1);
    // Half the voxels are 0 and half 100, so the variance is 0.5 x 0.5 x 100 x 100 = 2500. It is
    // the same at 50 because no voxel lies between 0 and 100 to change class.
    EXPECT_DOUBLE_EQ(op.sig(0), 2500.0);
    EXPECT_DOUBLE_EQ(op.sig(50), 2500.0);
    // From bin 100 on, every voxel is in the lower class; the upper one is empty and the variance
    // must be 0, not the result of a division by zero.
    EXPECT_EQ(op.sig(100), 0.0);
    EXPECT_EQ(op.sig(101), 0.0);
}

TEST(Voi, BoxExtraction) {
    StdRecordingDialogHandler dialogs;
    // Each voxel value spells its coordinates, so (2, 3, 4) holds 432 and a shifted or swapped
    // axis is visible at once. The unequal voxel sizes below do the same for the header.
    auto in = MakeVolume(10, 10, 10, [](int x, int y, int z) { return x + 10 * y + 100 * z; });
    VOL_HEADER* h = in->GetHeaderAddress();
    h->voxelSize.Set3DCoord(0.5, 2.0, 3.0);
    h->upperLeft.Set3DCoord(-10, 20, 30);
    h->seriesNumber = 4;
    auto out = MakeVolume(4, 4, 4);
    VPG_VOI voi(in.get());
    EXPECT_EQ(voi.GetTools(), 1000.0);
    // Both corners are inclusive: x runs from 2 to 5, which is 5 - 2 + 1 = 4 voxels, and likewise
    // on y and z, matching the 4 x 4 x 4 output.
    MTH_3D_INTEGER tl(2, 3, 4), lr(5, 6, 7);
    voi.SetTLCorner(&tl);
    voi.SetLRCorner(&lr);
    voi.SetROIType(1001);
    voi.SetVolOut(out.get());
    ASSERT_EQ(voi.Apply(), 1);
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 2 + 30 + 400);
    EXPECT_EQ(out->data->GetValue(3, 3, 3), 5 + 60 + 700);
    EXPECT_EQ(out->data->GetMin(), 432);
    EXPECT_EQ(out->data->GetMax(), 765);
    const VOL_HEADER* o = out->GetHeaderAddress();
    EXPECT_EQ(o->seriesNumber, 4);
    // The new origin is the old one plus corner times voxel size: 2 x 0.5, 3 x 2 and 4 x 3. The
    // lower right uses the last index, 5 x 0.5 = 2.5, not one past it.
    EXPECT_EQ(o->upperLeft, MTH_3D_DOUBLE(-10 + 1.0, 20 + 6.0, 30 + 12.0));
    EXPECT_EQ(o->lowerRight, MTH_3D_DOUBLE(-10 + 2.5, 20 + 12.0, 30 + 21.0));
    EXPECT_TRUE(dialogs.messages.empty());

    // A box reaching beyond the input reads 0 there.
    MTH_3D_INTEGER tl2(8, 8, 8), lr2(11, 11, 11);
    voi.SetTLCorner(&tl2);
    voi.SetLRCorner(&lr2);
    ASSERT_EQ(voi.Apply(), 1);
    // Output (1, 1, 1) reads input (9, 9, 9), the last voxel that exists; one step further in x
    // asks for index 10.
    EXPECT_EQ(out->data->GetValue(1, 1, 1), 9 + 90 + 900);
    EXPECT_EQ(out->data->GetValue(2, 1, 1), 0);

    struct Refusal {
        MTH_3D_INTEGER a, b;
    };
    // The box must fit the output exactly. The first is 5 voxels deep in z, the second has its
    // corners reversed, and the third is only 3 wide in x.
    const Refusal refusals[] = {{{2, 3, 4}, {5, 6, 8}}, {{5, 6, 7}, {2, 3, 4}}, {{2, 3, 4}, {4, 6, 7}}};
    for (Refusal r : refusals) {
        dialogs.Clear();
        out->data->Init(-7);
        voi.SetTLCorner(&r.a);
        voi.SetLRCorner(&r.b);
        EXPECT_EQ(voi.Apply(), 0);
        EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
        EXPECT_EQ(Voxels(*out), std::vector<int>(64, -7));
    }

    dialogs.Clear();
    // 1001 is accepted above as a ROI type but not as a tool code, so the two settings must not be
    // mixed up.
    voi.SetTools(1001);
    EXPECT_EQ(voi.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Aucun outil de traitement  correspondant"));
    VPG_VOI noOut(in.get());
    EXPECT_EQ(noOut.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("volume de sortie non alloué"));
}

TEST(Voi, OtherRoiTypesFillButDoNotFail) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(3, 3, 3, [](int, int, int) { return 50; });
    auto out = MakeVolume(2, 2, 2);
    VPG_VOI voi(in.get());
    MTH_3D_INTEGER lr(1, 1, 1);
    voi.SetLRCorner(&lr);
    voi.SetOutValueColor(12);
    voi.SetVolOut(out.get());
    // These types still return 1: the output is filled with the out value 12, not the input's 50,
    // and only the message tells the caller that nothing was extracted.
    for (short type : {3, 1002, 0}) {
        dialogs.Clear();
        voi.SetROIType(type);
        EXPECT_EQ(voi.Apply(), 1);
        EXPECT_EQ(Voxels(*out), std::vector<int>(8, 12));
        EXPECT_TRUE(dialogs.HasMessage(type == 0 ? "Erreur : aucun type de ROI correspondant"
                                                 : "Non géré actuellement : VPG_VOI, VPG_VOI.cpp"));
    }
}

}  // namespace
