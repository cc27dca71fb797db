// Fusion of two or three volumes onto the grid of the first.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "io/dicom_volume_util.h"

namespace {

// A block of x * y * z voxels of value `value` at `origin`, unit axes, voxel size s.
std::unique_ptr<VOL_STRUCT> Block(unsigned int x, unsigned int y, unsigned int z, int value, bool fuzzy,
                                  double ox = 0, double s = 1.0, int plan = 3) {
    auto v = std::make_unique<VOL_STRUCT>(x, y, z);
    v->modality = 2;
    VOL_HEADER& h = *v->header;
    h.fuzzy = fuzzy;
    h.plan = plan;
    h.seriesNumber = 12;
    h.voxelSize.Set3DCoord(s, s, s);
    h.axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h.upperLeft.Set3DCoord(ox, 0, 0);
    Vol_SetHeaderText(h.patientName, "Fuzzy^Test");
    v->data->Init(value);
    v->data->SetMinMax();
    return v;
}

// The list only borrows the volumes: `owned` keeps them alive and has to outlive the returned
// pointers.
std::vector<VOL_STRUCT*> List(const std::vector<std::unique_ptr<VOL_STRUCT>>& owned) {
    std::vector<VOL_STRUCT*> list;
    for (const auto& v : owned) list.push_back(v.get());
    return list;
}

}  // namespace

// Blocks of 3 x 3 x 3 voxels lie exactly on one another, so the fused grid is that of the first
// and one expected value describes all 27 voxels. Fuzzy voxels are integers at a scale of 10000,
// as the precision check below confirms: 8000 stands for 0.8.
TEST(VolumeFusion, OperatorsOnOverlappingBlocks) {
    struct Case {
        const char* name;
        std::vector<int> values;
        bool fuzzy;
        int op;
        int expected;
    };
    // Results are cut to integers, not rounded. For 0.2 and 0.3 the product is 0.06 and the
    // product of the complements 0.56; 0.06 / 0.62 = 0.09677 gives 967. With 0.4 added, 0.024 /
    // (0.024 + 0.336) = 0.0666 gives 666. For 1 and 0 that ratio would be 0 / 0, and 5000 is
    // expected. The pair 0.8 and 0.9 does not follow it: the ratio would give 9729, not 7777.
    const Case cases[] = {
        {"fuzzy 0.8 and 0.9", {8000, 9000}, true, 0, 7777},
        {"fuzzy 0.2 and 0.3", {2000, 3000}, true, 0, 967},
        {"fuzzy 0.2, 0.3 and 0.4", {2000, 3000, 4000}, true, 0, 666},
        {"fuzzy 1 and 0", {10000, 0}, true, 0, 5000},
        {"mean", {2000, 3000, 4000}, true, 3, 3000},
        {"minimum", {7, -3}, false, 1, -3},
        {"maximum", {7, 30}, false, 2, 30},
        {"maximum of negative voxels", {-7, -3}, false, 2, 0},
        {"code 7", {7, 30}, false, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<VOL_STRUCT>> owned;
        for (int value : c.values) owned.push_back(Block(3, 3, 3, value, c.fuzzy));
        const std::vector<VOL_STRUCT*> list = List(owned);
        // The handler is not passed to the volume, yet it collects the wait bars and messages
        // checked below, so it has to exist before the constructor runs.
        StdRecordingDialogHandler ui;
        VOL_STRUCT f(&list, c.op);
        ASSERT_TRUE(f.header && f.data && f.surface);
        EXPECT_EQ(f.data->GetXSize(), 3u);
        EXPECT_EQ(f.data->GetZSize(), 3u);
        EXPECT_EQ(VolumeVoxels(f), std::vector<int>(27, c.expected));
        // The range is the voxels' own.
        EXPECT_EQ(f.data->GetMin(), c.expected);
        EXPECT_EQ(f.data->GetMax(), c.expected);
        EXPECT_FLOAT_EQ(f.data->GetPrecision(), c.fuzzy ? 10000.0f : 1.0f);
        EXPECT_EQ(f.header->plan, 3);
        EXPECT_EQ(f.header->seriesNumber, 12);
        EXPECT_FALSE(f.MultiFrame);
        EXPECT_EQ(f.modality, 2);
        EXPECT_EQ(Vol_HeaderText(f.header->patientName), "Fuzzy^Test");
        ASSERT_EQ(ui.waitBars.size(), 1u);
        EXPECT_EQ(ui.waitBars[0]->title, "calcul du volume ");
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST(VolumeFusion, ShiftedBlocksAreCoveredWhole) {
    // Plan 1: faces are the first and last rows. The second block lies 10 mm further along axes[0].
    for (int plan : {1, 0}) {
        SCOPED_TRACE(plan);
        std::vector<std::unique_ptr<VOL_STRUCT>> owned;
        owned.push_back(Block(10, 4, 3, 5, false, 0.0, 2.0, plan));
        owned.push_back(Block(10, 4, 3, 9, false, 10.0, 2.0, plan));
        const std::vector<VOL_STRUCT*> list = List(owned);
        StdRecordingDialogHandler ui;
        VOL_STRUCT f(&list, 1);
        ASSERT_TRUE(f.data);
        // A block is 10 voxels of 2 mm, so the first spans 0 to 20 mm and the second 10 to 30 mm.
        // Their union of 30 mm takes 15 voxels, while the other two directions keep their counts.
        EXPECT_EQ(f.data->GetXSize(), 15u);
        EXPECT_EQ(f.data->GetYSize(), 4u);
        EXPECT_EQ(f.data->GetZSize(), 3u);
        EXPECT_POINT(f.header->upperLeft, 0, 0, 0);
        EXPECT_POINT(f.header->lowerRight, 30, 8, 6);
        // Outside one of the blocks the minimum is 0; where both lie, 5.
        EXPECT_EQ(f.data->GetValue(0, 0, 0), 0);
        // Voxel 7 covers 14 to 16 mm, inside both blocks, so the minimum of 5 and 9 is taken.
        // Voxel 0 lies in the first block alone and voxel 14 in the second alone.
        EXPECT_EQ(f.data->GetValue(7, 1, 1), 5);
        EXPECT_EQ(f.data->GetValue(14, 3, 2), 0);
    }
}

TEST(VolumeFusion, RefusedListsLeaveAnEmptyVolume) {
    struct Case {
        const char* name;
        int count;
        int nullAt;  // -1: none
        bool zeroSize;
        bool fuzzy;
        int op;
        std::string message;  // empty: none
        bool handle;
    };
    // The last two rows differ from the others: the operator is refused after the volume has taken
    // a handle number, whereas list and voxel size are refused before. Moving the operator check
    // would change the count. An empty list is refused without a message.
    const Case cases[] = {
        {"empty list", 0, -1, false, true, 0, "", false},
        {"one volume", 1, -1, false, true, 0, "nombre de volume insuffisant", false},
        {"four volumes", 4, -1, false, true, 0, "nombre de volumes trop grand : trois au plus", false},
        {"null first volume", 2, 0, false, true, 0, "volume absent ou vide : fusion impossible", false},
        {"null second volume", 3, 1, false, true, 0, "volume absent ou vide : fusion impossible", false},
        {"zero voxel size", 2, -1, true, true, 0, "taille de voxel nulle : fusion impossible", false},
        {"fuzzy operator on plain volumes", 2, -1, false, false, 0, "operateur de fusion incorrecte", true},
        {"mean on plain volumes", 2, -1, false, false, 3, "operateur de fusion incorrecte", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<VOL_STRUCT>> owned;
        for (int i = 0; i < c.count; ++i) owned.push_back(Block(2, 2, 2, 100, c.fuzzy));
        // This needs a second volume in the list, so rows with zeroSize must have a count of at
        // least 2.
        if (c.zeroSize) owned[1]->header->voxelSize.z = 0.0;
        std::vector<VOL_STRUCT*> list = List(owned);
        if (c.nullAt >= 0) list[c.nullAt] = nullptr;
        StdRecordingDialogHandler ui;
        // Read right before the constructor, because the counter is shared by all volumes and only
        // the difference has a meaning.
        const int before = VOL_STRUCT::globalhandle;
        VOL_STRUCT f(&list, c.op);
        EXPECT_FALSE(f.header || f.data || f.surface);
        EXPECT_EQ(VOL_STRUCT::globalhandle, before + (c.handle ? 1 : 0));
        if (c.message.empty())
            EXPECT_TRUE(ui.messages.empty());
        else
            EXPECT_TRUE(ui.HasMessage(c.message));
        EXPECT_EQ(ui.OpenWaitBars(), 0);
    }
    // The cast gives the null a list type, so that the fusion constructor is the one chosen.
    VOL_STRUCT none(static_cast<const std::vector<VOL_STRUCT*>*>(nullptr), 1);
    EXPECT_FALSE(none.header);
}
