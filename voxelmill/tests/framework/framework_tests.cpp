// The contract every operation class shares: unknown codes, missing outputs, the code as a double
// and volumes that outlive the processing objects.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_transformation.h>
#include <Voxelmill/vpg_voi.h>
#include <gtest/gtest.h>

#include "voxelmill_test_util.h"

namespace {

// A fresh set of equally sized volumes for one run. The two inputs use different seeds, and the
// constant 7 in the output makes any write visible.
struct Volumes {
    std::unique_ptr<VOL_STRUCT> in = SeededVolume(4, 3, 2, 1, 0, 100);
    std::unique_ptr<VOL_STRUCT> second = SeededVolume(4, 3, 2, 2, 0, 100);
    std::unique_ptr<VOL_STRUCT> out = MakeVolume(4, 3, 2, [](int, int, int) { return 7; });
};

// Builds a class on the volumes, sets the code and runs Apply, returning its result.
struct Case {
    const char* name;
    std::function<int(Volumes&, int code)> run;
    const char* unknownMessage;  // shown for an unknown code, or null
};

// Relies on the three calls the operation classes have in common. The output is set before Apply
// because a missing one is a separate failure, and the cast brings the results to one int type for
// the table.
template <typename T>
int RunOne(T& op, VOL_STRUCT* out, int code) {
    op.SetVolOut(out);
    op.SetTools(code);
    return static_cast<int>(op.Apply());
}

// Each lambda builds its operation on the stack, so the object is destroyed before the test looks
// at the volumes. To cover another class, add a row with its constructor call and the message it
// shows, or null for none.
const Case kCases[] = {
    {"arithmetic1",
     [](Volumes& v, int c) {
         VPG_ARITHMETIC1 op(v.in.get());
         return RunOne(op, v.out.get(), c);
     },
     nullptr},
    {"arithmetic2",
     [](Volumes& v, int c) {
         VPG_ARITHMETIC2 op(v.in.get(), v.second.get());
         return RunOne(op, v.out.get(), c);
     },
     nullptr},
    {"generic",
     [](Volumes& v, int c) {
         VPG_GENERIC_PROCESSING op(v.in.get());
         return RunOne(op, v.out.get(), c);
     },
     nullptr},
    {"voi",
     [](Volumes& v, int c) {
         VPG_VOI op(v.in.get());
         return RunOne(op, v.out.get(), c);
     },
     "Aucun outil de traitement  correspondant"},
    {"filter",
     [](Volumes& v, int c) {
         VPG_FILTER_PROCESSING op(v.in.get());
         return RunOne(op, v.out.get(), c);
     },
     nullptr},
    {"transformation",
     [](Volumes& v, int c) {
         VPG_TRANSFORMATION op(v.in.get());
         return RunOne(op, v.out.get(), c);
     },
     nullptr},
};

TEST(Framework, UnknownCodesWriteNothing) {
    for (const Case& c : kCases) {
        // These codes must be unknown to every class in the table. A class that accepts one of
        // them cannot simply be added: 9, for instance, is the grey dilation of the morphology
        // class, which has no row here.
        for (int code : {0, 9, 17, 1001, -3}) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            StdRecordingDialogHandler dialogs;
            // The volumes and the dialog recorder are created anew for each code, so neither
            // voxels nor messages from an earlier run can influence this one.
            Volumes v;
            const std::vector<int> before = Voxels(*v.out), input = Voxels(*v.in);
            EXPECT_EQ(c.run(v, code), 0);
            EXPECT_EQ(Voxels(*v.out), before);
            EXPECT_EQ(Voxels(*v.in), input);
            if (c.unknownMessage != nullptr)
                EXPECT_TRUE(dialogs.HasMessage(c.unknownMessage));
            else
                EXPECT_TRUE(dialogs.messages.empty());
        }
    }
}

TEST(Framework, FieldsAndOwnership) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(3, 3, 3, 5, 0, 50);
    auto voi = MakeVolume(3, 3, 3, [](int, int, int) { return 32761; });
    auto out = MakeVolume(3, 3, 3);
    const std::vector<int> input = Voxels(*in);
    {
        // The block ends the life of the object before the volumes are checked. The volumes belong
        // to the unique_ptrs outside, so an operation that deleted them would cause a double
        // delete.
        auto op = std::make_unique<VPG_FILTER_PROCESSING>(in.get(), voi.get());
        EXPECT_EQ(op->GetTools(), 6.0);
        // The setter stores a code without judging it: 17 is read back although Apply refuses it
        // for this class. The code goes back to 6 before Apply for that reason.
        op->SetTools(17);
        EXPECT_EQ(op->GetTools(), 17.0);
        EXPECT_EQ(op->GetMode(), 0);
        EXPECT_EQ(op->GetResult(), 0.0);
        EXPECT_EQ(op->GetVolIn(), in.get());
        EXPECT_EQ(op->GetVoi(), voi.get());
        op->SetVolOut(out.get());
        op->SetTools(6);
        EXPECT_EQ(op->Apply(), 1);
    }
    {
        // The third argument is the mask. The output volume is passed as second operand here,
        // which must not make it the output: GetVolOut stays null until SetVolOut is called.
        VPG_ARITHMETIC2 op(in.get(), out.get(), voi.get());
        EXPECT_EQ(op.GetInSecond(), out.get());
        EXPECT_EQ(op.GetVolOut(), nullptr);
    }
    // The objects are gone; every volume still holds its voxels.
    EXPECT_EQ(Voxels(*in), input);
    EXPECT_EQ(voi->data->GetValue(1, 1, 1), 32761);
    EXPECT_EQ(out->data->GetNbOfVoxels(), 27u);
}

TEST(Framework, MissingOutputIsReported) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(3, 3, 3, 5, 0, 50);
    VPG_ARITHMETIC1 op(in.get());
    // Neither SetVolOut nor SetTools has been called. The missing output must produce exactly one
    // message, not a second one about the code.
    EXPECT_EQ(op.Apply(), 0);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Volume de sortie non alloué");
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
}

TEST(Framework, MaskOfOtherSizesIsRefused) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(4, 4, 4, 5, 0, 50);
    // One plane fewer than the input, so reading the mask with the indices of the input would run
    // past its end in the last plane. Both classes must refuse before writing any of the 64 output
    // voxels.
    auto voi = MakeVolume(4, 4, 3, [](int, int, int) { return 32761; });
    auto out = MakeVolume(4, 4, 4, [](int, int, int) { return 9; });
    VPG_FILTER_PROCESSING filter(in.get(), voi.get());
    filter.SetVolOut(out.get());
    EXPECT_EQ(filter.Apply(), 0);
    VPG_ARITHMETIC1 add(in.get(), voi.get());
    add.SetVolOut(out.get());
    EXPECT_EQ(add.Apply(), 0);
    EXPECT_EQ(Voxels(*out), std::vector<int>(64, 9));
}

}  // namespace
