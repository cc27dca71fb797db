// Connected components: the labelling under each neighbourhood, the keep operations and the
// slice-by-slice route, on small volumes whose components are known by construction.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_connexity_processing.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "voxelmill_test_util.h"

namespace {

using Point = std::tuple<int, int, int>;

// A volume of `background` with `value` at the given points.
std::unique_ptr<VOL_STRUCT> WithPoints(unsigned X, unsigned Y, unsigned Z, const std::vector<Point>& points,
                                       int value = 32761, int background = 0) {
    std::set<Point> set(points.begin(), points.end());
    return MakeVolume(X, Y, Z, [&](int x, int y, int z) {
        return set.count({x, y, z}) ? value : background;
    });
}

// Every voxel of the box [x0, x1] x [y0, y1] x [z0, z1].
std::vector<Point> Box(int x0, int x1, int y0, int y1, int z0, int z1) {
    std::vector<Point> p;
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) p.emplace_back(x, y, z);
    return p;
}

std::vector<Point> Join(std::vector<Point> a, const std::vector<Point>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> Sizes(const VPG_CONNEXITY_PROCESSING& c) {
    std::vector<int> s;
    if (c.GetComponents())
        for (const VPG_CONNECTED_COMPONENT& r : *c.GetComponents()) s.push_back(r.GetNbResidents());
    return s;
}

}  // namespace

TEST(Connexity, LabellingByNeighbourhood) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        int code;
        std::vector<int> sizes;  // in label order
    };
    const std::vector<Case> cases = {
        {"two blobs in raster order", Join(Box(5, 6, 5, 6, 5, 5), Box(1, 2, 1, 1, 1, 1)), 10, {2, 4}},
        {"corner contact, 26", {{2, 2, 2}, {3, 3, 3}}, 10, {2}},
        {"corner contact, 6", {{2, 2, 2}, {3, 3, 3}}, 16, {1, 1}},
        {"corner contact, 18", {{2, 2, 2}, {3, 3, 3}}, 29, {1, 1}},
        {"edge contact, 26", {{2, 2, 2}, {3, 3, 2}}, 10, {2}},
        {"edge contact, 18", {{2, 2, 2}, {3, 3, 2}}, 29, {2}},
        {"edge contact, 6", {{2, 2, 2}, {3, 3, 2}}, 16, {1, 1}},
        // The last column and the first column of the next row are not neighbours.
        {"row end and next row start, 6", {{7, 2, 2}, {0, 3, 2}}, 16, {1, 1}},
        {"row end and next row start, 26", {{7, 2, 2}, {0, 3, 2}, {0, 2, 3}}, 10, {1, 2}},
        {"slice end and next slice start, 26", {{7, 7, 2}, {0, 0, 3}}, 10, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vol = WithPoints(8, 8, 8, c.points);
        VPG_CONNEXITY_PROCESSING cc(vol.get(), 32761);
        cc.SetWaitBar(false);
        cc.SetTools(c.code);
        ASSERT_EQ(cc.Apply(), 1);
        EXPECT_EQ(Sizes(cc), c.sizes);
        for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ((*cc.GetComponents())[i].GetLabel(), int(i));
    }
}

TEST(Connexity, NeighbourhoodTablesAndFillOrder) {
    auto vol = WithPoints(4, 4, 4, Box(1, 2, 1, 2, 1, 1));
    VPG_CONNEXITY_PROCESSING cc(vol.get(), 32761);
    cc.SetWaitBar(false);
    const struct {
        int code, count, first[3], last[3];
    } tables[] = {
        {10, 26, {-1, -1, -1}, {1, 1, 1}}, {16, 6, {1, 0, 0}, {0, 0, 1}}, {29, 18, {0, -1, -1}, {0, 1, 1}}};
    for (const auto& t : tables) {
        cc.SetTools(t.code);
        ASSERT_EQ(cc.Apply(), 1);
        ASSERT_EQ(cc.GetNbNeighbours(), t.count);
        EXPECT_EQ(cc.GetOffsetX(0), t.first[0]);
        EXPECT_EQ(cc.GetOffsetY(0), t.first[1]);
        EXPECT_EQ(cc.GetOffsetZ(0), t.first[2]);
        EXPECT_EQ(cc.GetOffsetX(t.count - 1), t.last[0]);
        EXPECT_EQ(cc.GetOffsetY(t.count - 1), t.last[1]);
        EXPECT_EQ(cc.GetOffsetZ(t.count - 1), t.last[2]);
    }
    // Breadth first from the seed with the 6-neighbourhood order (+x, +y, -x, -y, -z, +z).
    cc.SetTools(16);
    ASSERT_EQ(cc.Apply(), 1);
    const MTH_3D_INTEGER* r = (*cc.GetComponents())[0].GetResidents();
    const int expected[4][3] = {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 1}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_tuple(r[i].x, r[i].y, r[i].z),
                  std::make_tuple(expected[i][0], expected[i][1], expected[i][2]));
}

TEST(Connexity, KeepOperations) {
    StdRecordingDialogHandler dialogs;
    // Blobs of 10, 11 and 27 voxels.
    const auto blobs = Join(Join(Box(0, 9, 0, 0, 0, 0), Box(0, 10, 2, 2, 0, 0)), Box(4, 6, 4, 6, 2, 4));
    auto vol = WithPoints(12, 8, 6, blobs);
    auto out = MakeVolume(12, 8, 6, [](int, int, int) { return 7; });
    VPG_CONNEXITY_PROCESSING cc(vol.get(), 32761);
    cc.SetWaitBar(false);
    cc.SetVolOut(out.get());

    cc.SetTools(17);  // no labelling yet
    EXPECT_EQ(cc.Apply(), 0);
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 7);

    cc.SetTools(10);
    ASSERT_EQ(cc.Apply(), 1);
    struct Case {
        int code, minimal, maximal;
        bool keeps10, keeps11, keeps27;
    };
    const Case cases[] = {{17, 0, 0, false, false, true},
                          {28, 10, 0, false, true, true},
                          {28, 11, 0, false, false, true},
                          {32, 10, 27, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " min " << c.minimal);
        cc.SetTools(c.code);
        cc.SetMinimalSizeOfComponent(c.minimal);
        cc.SetMaximalSizeOfComponent(c.maximal);
        ASSERT_EQ(cc.Apply(), 1);
        EXPECT_EQ(out->data->GetValue(9, 0, 0), c.keeps10 ? 32761 : 0);
        EXPECT_EQ(out->data->GetValue(10, 2, 0), c.keeps11 ? 32761 : 0);
        EXPECT_EQ(out->data->GetValue(5, 5, 3), c.keeps27 ? 32761 : 0);
        EXPECT_EQ(out->data->GetValue(11, 7, 5), 0);
        EXPECT_EQ(out->data->GetMax(), 0);  // recomputed over the valued voxels (a fresh volume says 1)
    }

    auto small = MakeVolume(12, 8, 5);
    cc.SetVolOut(small.get());
    cc.SetTools(17);
    EXPECT_EQ(cc.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
}

TEST(Connexity, BackgroundComponentsFillCavities) {
    // A hollow cube: the cavity is a background component apart from the outer background.
    auto vol = MakeVolume(9, 9, 9, [](int x, int y, int z) {
        const bool shell = x >= 2 && x <= 6 && y >= 2 && y <= 6 && z >= 2 && z <= 6;
        const bool cavity = x >= 3 && x <= 5 && y >= 3 && y <= 5 && z >= 3 && z <= 5;
        return shell && !cavity ? 32761 : 0;
    });
    auto out = MakeVolume(9, 9, 9);
    VPG_CONNEXITY_PROCESSING cc(vol.get(), 0);
    cc.SetWaitBar(false);
    cc.SetVolOut(out.get());
    cc.SetTools(16);
    ASSERT_EQ(cc.Apply(), 1);
    EXPECT_EQ(Sizes(cc), (std::vector<int>{729 - 125, 27}));
    cc.SetTools(17);
    ASSERT_EQ(cc.Apply(), 1);
    EXPECT_EQ(out->data->GetValue(4, 4, 4), 32761);
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 0);
    EXPECT_EQ(out->data->GetValue(2, 2, 2), 32761);
}

TEST(Connexity, ComponentLimitAndMissingValue) {
    StdRecordingDialogHandler dialogs;
    auto vol = WithPoints(9, 3, 3, {{0, 1, 1}, {4, 1, 1}, {8, 1, 1}});
    VPG_CONNEXITY_PROCESSING cc(vol.get(), 32761);
    cc.SetNbCompMax(1);
    ASSERT_EQ(cc.Apply(), 1);
    EXPECT_EQ(Sizes(cc), std::vector<int>{1});
    EXPECT_TRUE(dialogs.HasMessage("Nombre de composante max atteint!"));
    ASSERT_FALSE(dialogs.waitBars.empty());
    EXPECT_EQ(dialogs.waitBars[0]->title, "Recherche des composantes connexes");

    dialogs.Clear();
    cc.SetNbCompMax(3);  // the message also comes after the last of exactly NbCompMax blobs
    ASSERT_EQ(cc.Apply(), 1);
    EXPECT_EQ(Sizes(cc).size(), 3u);
    EXPECT_TRUE(dialogs.HasMessage("Nombre de composante max atteint!"));

    VPG_CONNEXITY_PROCESSING none(vol.get(), 5);
    EXPECT_EQ(none.Apply(), 0);
    EXPECT_EQ(none.GetComponents(), nullptr);
}

TEST(Connexity, SortedComponentsKeepTieOrder) {
    // Sizes in label order 1, 3, 2, 3, 1: a selection by pairs exchanges only on strictly larger.
    auto vol = WithPoints(20, 1, 1,
                          {{0, 0, 0},
                           {2, 0, 0},
                           {3, 0, 0},
                           {4, 0, 0},
                           {6, 0, 0},
                           {7, 0, 0},
                           {9, 0, 0},
                           {10, 0, 0},
                           {11, 0, 0},
                           {13, 0, 0}});
    VPG_CONNEXITY_PROCESSING cc(vol.get(), 32761);
    cc.SetWaitBar(false);
    ASSERT_EQ(cc.Apply(), 1);
    EXPECT_EQ(Sizes(cc), (std::vector<int>{1, 3, 2, 3, 1}));
    cc.GetSortedComponents();
    std::vector<int> labels;
    for (const auto& r : *cc.GetComponents()) labels.push_back(r.GetLabel());
    EXPECT_EQ(Sizes(cc), (std::vector<int>{3, 3, 2, 1, 1}));
    EXPECT_EQ(labels, (std::vector<int>{1, 3, 2, 0, 4}));
}

TEST(Connexity, SliceBySliceKeepsLargestAndFillsHoles) {
    // Slice 0: blobs of 6 and 1 voxels; slice 1: a ring of 8 around a hole of 1; slice 2: empty.
    std::vector<Point> points = Join(Box(0, 2, 0, 1, 0, 0), {{5, 5, 0}});
    for (const Point& p : Box(2, 4, 2, 4, 1, 1))
        if (p != Point{3, 3, 1}) points.push_back(p);
    auto vol = WithPoints(7, 7, 3, points);
    auto out = MakeVolume(7, 7, 3);

    VPG_CONNEXITY_PROCESSING objects(vol.get(), 32761);
    objects.SetNbCompMax(10000);
    objects.SetVolOut(out.get());
    objects.SetTools(18);
    ASSERT_EQ(objects.Apply(), 1);
    EXPECT_EQ(out->data->GetValue(1, 1, 0), 32761);
    EXPECT_EQ(out->data->GetValue(5, 5, 0), 0);
    EXPECT_EQ(out->data->GetValue(2, 2, 1), 32761);
    EXPECT_EQ(out->data->GetValue(3, 3, 1), 0);
    EXPECT_EQ(out->data->GetMax(), 0);  // recomputed over the valued voxels

    VPG_CONNEXITY_PROCESSING holes(vol.get(), 0);
    holes.SetVolOut(out.get());
    holes.SetTools(18);
    ASSERT_EQ(holes.Apply(), 1);
    EXPECT_EQ(out->data->GetValue(3, 3, 1), 32761);  // the hole, filled
    EXPECT_EQ(out->data->GetValue(0, 6, 1), 0);
    EXPECT_EQ(out->data->GetValue(5, 5, 0), 32761);
    EXPECT_EQ(out->data->GetValue(3, 3, 2), 0);

    StdRecordingDialogHandler dialogs;
    auto thin = MakeVolume(7, 7, 2, [](int, int, int) { return 4; });
    holes.SetVolOut(thin.get());
    EXPECT_EQ(holes.Apply(), 0);  // an output of other sizes is refused, nothing written
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
    EXPECT_EQ(thin->data->GetValue(3, 3, 1), 4);
}

// The segmentation sessions' calls and the brain chain's background and object passes.
TEST(ConnexityContract, SessionAndBrainChain) {
    std::mt19937 gen(5);
    std::bernoulli_distribution speck(0.02);
    // A large block, a small one and scattered specks of object; a closed cavity in the block.
    auto vol = MakeVolume(24, 20, 10, [&](int x, int y, int z) {
        const bool block = x >= 3 && x <= 15 && y >= 3 && y <= 15 && z >= 1 && z <= 8;
        const bool cavity = x >= 7 && x <= 9 && y >= 7 && y <= 9 && z >= 4 && z <= 5;
        const bool small = x >= 19 && x <= 21 && y >= 2 && y <= 4;
        return (block && !cavity) || small || (x > 16 && y > 8 && speck(gen)) ? 32761 : 0;
    });
    auto out = MakeVolume(24, 20, 10);
    VPG_CONNEXITY_PROCESSING session(vol.get(), 32761);
    session.SetTools(18);
    session.SetNbCompMax(10000);
    session.SetVolOut(out.get());
    ASSERT_EQ(session.Apply(), 1);
    EXPECT_EQ(out->data->GetValue(5, 5, 3), 32761);
    EXPECT_EQ(out->data->GetValue(20, 3, 3), 0);      // smaller than the block's section
    EXPECT_EQ(out->data->GetValue(20, 3, 0), 32761);  // the slice without the block keeps the small blob
    EXPECT_EQ(out->data->GetValue(8, 8, 4), 0);

    // Brain chain: background components with 6 neighbours, keep the largest (fills the cavity),
    // then object components, keep the largest (drops the small blob and the specks).
    auto filled = MakeVolume(24, 20, 10);
    VPG_CONNEXITY_PROCESSING background(vol.get(), 0);
    background.SetNbCompMax(10000);
    background.SetVolOut(filled.get());
    background.SetTools(16);
    ASSERT_EQ(background.Apply(), 1);
    background.SetTools(17);
    ASSERT_EQ(background.Apply(), 1);
    EXPECT_EQ(filled->data->GetValue(8, 8, 4), 32761);
    VPG_CONNEXITY_PROCESSING object(filled.get(), 32761);
    object.SetNbCompMax(15000);
    object.SetVolOut(out.get());
    object.SetTools(16);
    ASSERT_EQ(object.Apply(), 1);
    object.SetTools(17);
    ASSERT_EQ(object.Apply(), 1);
    int count = 0;
    for (int v : Voxels(*out)) count += v == 32761;
    EXPECT_EQ(count, 13 * 13 * 8);
    EXPECT_EQ(out->data->GetValue(20, 3, 0), 0);
}
