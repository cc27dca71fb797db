// Skeletons: the operation codes and their checks, the chamfer and Euclidean maps against hand
// values, the point tests, the thinning, the junction lists, paths, branches, pruning and the
// branch tree; then every map, the thinning and the tracing against plain transcriptions on a
// seeded tree of tubes.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_skeleton.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "voxelmill_test_util.h"

namespace {

using Vol = std::unique_ptr<VOL_STRUCT>;

Vol Copy(const VOL_STRUCT& v) {
    return std::make_unique<VOL_STRUCT>(&v);
}

// Voxels listed as (x, y, z) set to 32761 in an empty volume.
Vol FromPoints(unsigned X, unsigned Y, unsigned Z, const std::vector<std::array<int, 3>>& pts) {
    Vol v = MakeVolume(X, Y, Z);
    for (const auto& p : pts) v->data->SetValue(p[0], p[1], p[2], kObject);
    return v;
}

// Number of 26-connected components of the 32761 voxels.
int Components26(const VOL_STRUCT& v) {
    const VOL_DATA& d = *v.data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    std::vector<char> seen(d.GetNbOfVoxels(), 0);
    int n = 0;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                if (d.GetValue(x, y, z) != kObject || seen[x + X * (y + Y * z)]) continue;
                ++n;
                std::vector<std::array<int, 3>> st{{x, y, z}};
                seen[x + X * (y + Y * z)] = 1;
                while (!st.empty()) {
                    auto p = st.back();
                    st.pop_back();
                    for (int dz = -1; dz <= 1; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int a = p[0] + dx, b = p[1] + dy, c = p[2] + dz;
                                if (a < 0 || b < 0 || c < 0 || a >= X || b >= Y || c >= Z) continue;
                                if (d.GetValue(a, b, c) != kObject || seen[a + X * (b + Y * c)]) continue;
                                seen[a + X * (b + Y * c)] = 1;
                                st.push_back({a, b, c});
                            }
                }
            }
    return n;
}

int CountObject(const VOL_STRUCT& v) {
    const auto w = Voxels(v);
    return static_cast<int>(std::count(w.begin(), w.end(), kObject));
}

}  // namespace

// ---- codes and checks ----

TEST(Skeleton, CodesOutsideTheTableRefuseAndLeaveTheOutput) {
    StdRecordingDialogHandler dialogs;
    Vol in = MakeVolume(6, 6, 6, [](int x, int y, int z) {
        return x > 0 && x < 5 && y > 0 && y < 5 && z > 1 && z < 5 ? kObject : 0;
    });
    for (int code : {7, 31, 32, 33, 34, 35, 36, 38, 39, 40, 41, 0, 28, 46, 100, -1}) {
        Vol out = MakeVolume(6, 6, 6, [](int x, int, int) { return x + 3; });
        const auto before = Voxels(*out);
        VPG_SKELETON s(in.get());
        s.SetVolOut(out.get());
        s.SetTools(code);
        EXPECT_FALSE(s.Apply()) << code;
        EXPECT_EQ(Voxels(*out), before) << code;
    }
    VPG_SKELETON s(in.get());
    EXPECT_EQ(s.GetTools(), 7);
    EXPECT_EQ(s.GetFilter()->GetSizeZ(), 3);
}

TEST(Skeleton, EveryCodeChecksItsVolumes) {
    StdRecordingDialogHandler dialogs;
    Vol in = MakeVolume(6, 6, 6, [](int, int, int) { return kObject; });
    Vol small = MakeVolume(6, 6, 5, [](int, int, int) { return 9; });
    for (int code : {29, 30, 37, 42, 43, 44, 45}) {
        dialogs.Clear();
        VPG_SKELETON s(in.get());
        s.SetTools(code);
        EXPECT_FALSE(s.Apply()) << code;  // no output
        s.SetVolOut(small.get());
        EXPECT_FALSE(s.Apply()) << code;
        EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide")) << code;
        EXPECT_EQ(Voxels(*small), std::vector<int>(180, 9)) << code;
    }
    VPG_SKELETON none(nullptr);
    none.SetVolOut(small.get());
    EXPECT_FALSE(none.DeleteBranch());
    EXPECT_FALSE(none.NewDijkstra());
    EXPECT_FALSE(none.Dijkstra_bis_skel());
    EXPECT_FALSE(none.NewDijkstraManual());
}

TEST(Skeleton, UnknownChamferModesWriteNothing) {
    StdRecordingDialogHandler dialogs;
    Vol in = MakeVolume(5, 5, 5, [](int x, int, int) { return x == 0 ? 0 : kObject; });
    VPG_SKELETON s(in.get());
    for (int mode : {-1, 2, 3}) {
        Vol out = Copy(*in);
        s.SetVolOut(out.get());
        EXPECT_FALSE(s.Chanfrein(mode)) << mode;
        EXPECT_EQ(Voxels(*out), Voxels(*in));
    }
    for (int mode : {1, 2, 5}) {
        Vol out = Copy(*in);
        s.SetVolOut(out.get());
        EXPECT_FALSE(s.CarteChanfrein(mode)) << mode;
        EXPECT_EQ(Voxels(*out), Voxels(*in));
    }
    Vol a = Copy(*in), b = Copy(*in);
    s.SetVolOut(a.get());
    EXPECT_TRUE(s.Chanfrein(0));
    s.SetVolOut(b.get());
    EXPECT_TRUE(s.Chanfrein(1));
    EXPECT_EQ(Voxels(*a), Voxels(*b));
    EXPECT_EQ(a->data->GetValue(1, 2, 2), 3);
}

TEST(Skeleton, ThreeFourFiveMasks) {
    for (short n : {16, 21}) {
        VPG_FILTER_VIRTUAL f;
        f.SetDefinedFilter(n);
        const VPG_FILTER& k = *f.GetFilter();
        ASSERT_EQ(k.GetSizeX() * k.GetSizeY() * k.GetSizeZ(), 27);
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int m = std::abs(dx) + std::abs(dy) + std::abs(dz);
                    EXPECT_EQ(k.GetDataFilterValue(9 * (dz + 1) + 3 * (dy + 1) + dx + 1), m == 0 ? 0 : m + 2);
                }
    }
}

// Volumes thinner than 3 along an axis have no interior voxel.
TEST(Skeleton, ThinVolumesChangeNothing) {
    struct Case {
        unsigned x, y, z;
    };
    for (const Case& c : {Case{2, 6, 6}, Case{6, 1, 6}, Case{6, 6, 2}}) {
        StdRecordingDialogHandler dialogs;
        Vol in = MakeVolume(c.x, c.y, c.z, [](int x, int, int) { return x % 2 ? kObject : 0; });
        for (int code : {29, 30, 37, 42, 44, 45}) {
            Vol out = MakeVolume(c.x, c.y, c.z, [](int x, int y, int) { return x + y + 1; });
            const auto before = Voxels(*out);
            VPG_SKELETON s(in.get());
            s.SetVolOut(out.get());
            s.SetTools(code);
            EXPECT_TRUE(s.Apply()) << code;
            if (code == 45)
                EXPECT_EQ(Voxels(*out), std::vector<int>(before.size(), 0));
            else
                EXPECT_EQ(Voxels(*out), before) << code;
        }
        VPG_SKELETON s(in.get());
        EXPECT_TRUE(s.ListEndPoint());
        EXPECT_TRUE(s.ListJunction());
        EXPECT_TRUE(s._EndPointList()->empty());
        EXPECT_TRUE(s._JunctionList()->empty());
        Vol out = Copy(*in);
        s.SetVolOut(out.get());
        s.SetTools(44);
        EXPECT_TRUE(s.Apply());
        ASSERT_FALSE(dialogs.waitBars.empty());
        EXPECT_EQ(dialogs.waitBars.back()->title, "Map distance computing");
        EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    }
}

// ---- distance maps ----

TEST(Skeleton, ChamferMapOfACubeAndASphere) {
    StdRecordingDialogHandler dialogs;
    // A 7-voxel cube in a 9-voxel volume: three per step to the nearest face.
    Vol cube = MakeVolume(9, 9, 9, [](int x, int y, int z) {
        return std::min({x, y, z, 8 - x, 8 - y, 8 - z}) > 0 ? kObject : 0;
    });
    Vol out = Copy(*cube);
    VPG_SKELETON s(cube.get());
    s.SetVolOut(out.get());
    s.SetTools(30);
    ASSERT_TRUE(s.Apply());
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(out->data->GetValue(x, y, z), 3 * std::min({x, y, z, 8 - x, 8 - y, 8 - z}))
                    << x << y << z;

    // A ball of radius 3: the centre reaches (7, 7, 7) by two corner steps (10) before any
    // background voxel at 9 or less; a surface voxel is one face step (3) from outside.
    Vol ball = MakeVolume(11, 11, 11, [](int x, int y, int z) {
        return (x - 5) * (x - 5) + (y - 5) * (y - 5) + (z - 5) * (z - 5) <= 9 ? kObject : 0;
    });
    Vol map = Copy(*ball);
    VPG_SKELETON b(ball.get());
    b.SetVolOut(map.get());
    ASSERT_TRUE(b.CarteChanfrein(0));
    EXPECT_EQ(map->data->GetValue(5, 5, 5), 10);
    EXPECT_EQ(map->data->GetValue(5, 5, 8), 3);
    EXPECT_EQ(map->data->GetValue(6, 5, 5), 7);  // (8, 6, 5) by an edge and a face step
    EXPECT_EQ(map->data->GetValue(0, 0, 0), 0);
}

TEST(Skeleton, EuclideanMapGrowsCubesInsideTheVolume) {
    StdRecordingDialogHandler dialogs;
    // Object everywhere but one voxel: a voxel whose cube of radius its distance would cross a
    // face keeps 32761; the outer faces are not written.
    Vol in =
        MakeVolume(9, 9, 9, [](int x, int y, int z) { return x == 1 && y == 4 && z == 4 ? 0 : kObject; });
    Vol out = MakeVolume(9, 9, 9, [](int, int, int) { return 7; });
    VPG_SKELETON s(in.get());
    s.SetVolOut(out.get());
    s.SetTools(44);
    ASSERT_TRUE(s.Apply());
    struct Case {
        int x, y, z, value;
    };
    for (const Case& c : {Case{2, 4, 4, 1}, Case{2, 5, 5, 1}, Case{4, 4, 4, 3}, Case{2, 2, 2, 3},
                          Case{3, 6, 4, 2}, Case{6, 4, 4, kObject}, Case{4, 4, 7, kObject}, Case{1, 4, 4, 0},
                          Case{0, 4, 4, 7}, Case{8, 8, 8, 7}})
        EXPECT_EQ(out->data->GetValue(c.x, c.y, c.z), c.value) << c.x << c.y << c.z;
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    const auto& bar = *dialogs.waitBars[0];
    EXPECT_EQ(bar.title, "Map distance computing");
    ASSERT_FALSE(bar.actions.empty());
    EXPECT_EQ(bar.actions.back(), "67 voxels processed");
    EXPECT_EQ(bar.maximum, 5 * 342);  // the interior object voxels
    EXPECT_EQ(bar.position, 5 * 67);
    EXPECT_LE(bar.advances, 3 * 7);  // once per slice of a sweep at most
}

TEST(Skeleton, MedialAxisMarksPlateaus) {
    StdRecordingDialogHandler dialogs;
    Vol in = MakeVolume(7, 5, 5, [](int x, int y, int z) {
        if (y != 2 || z != 2 || x == 0 || x == 6) return 0;
        return x >= 2 && x <= 4 ? 5 : 3;  // a plateau of three fives between two threes
    });
    Vol out = MakeVolume(7, 5, 5, [](int, int, int) { return 1; });
    VPG_SKELETON s(in.get());
    s.SetVolOut(out.get());
    s.SetTools(45);
    ASSERT_TRUE(s.Apply());
    for (int x = 0; x < 7; ++x) EXPECT_EQ(out->data->GetValue(x, 2, 2), x >= 2 && x <= 4 ? kObject : 0) << x;
    EXPECT_EQ(CountObject(*out), 3);
}

// ---- point tests and thinning ----

TEST(Skeleton, PointTests) {
    StdRecordingDialogHandler dialogs;
    Vol v = FromPoints(9, 9, 9, {{2, 2, 2}, {5, 5, 5}, {6, 5, 5}});
    v->data->SetValue(2, 6, 6, 5);
    VPG_SKELETON s(v.get());
    s.SetVolOut(v.get());
    // A lone voxel: no end point, not simple.
    EXPECT_FALSE(s.Is_End_Point(2, 2, 2));
    EXPECT_TRUE(s.Is_Exterior(2, 2, 2));
    EXPECT_FALSE(s.Is_Simple(2, 2, 2));
    EXPECT_TRUE(dialogs.HasMessage("Connexity_fore null"));
    EXPECT_FALSE(s.Is_Deletable(2, 2, 2));
    // Two touching voxels: both end points, both simple, neither deletable.
    EXPECT_TRUE(s.Is_End_Point(5, 5, 5));
    EXPECT_TRUE(s.Is_End_Point(6, 5, 5));
    EXPECT_TRUE(s.Is_Simple(5, 5, 5));
    EXPECT_FALSE(s.Is_Deletable(6, 5, 5));
    // A voxel of another value: simple only.
    EXPECT_TRUE(s.Is_Simple(2, 6, 6));
    EXPECT_FALSE(s.Is_Exterior(2, 6, 6));
    EXPECT_FALSE(s.Is_End_Point(2, 6, 6));
    EXPECT_FALSE(s.Is_Junction(2, 6, 6));
    // The background cube keeps its corners out.
    ASSERT_NE(s.GetCube_back(), nullptr);
    EXPECT_EQ(s.GetCube_back()->data->GetValue(2, 2, 0), -3);
    EXPECT_EQ(s.GetCube_back()->data->GetValue(1, 1, 1), kObject);
}

TEST(Skeleton, ThinningKeepsLoneAndPairedVoxelsAndTheOuterFaces) {
    StdRecordingDialogHandler dialogs;
    Vol in = FromPoints(9, 9, 9, {{2, 2, 2}, {5, 5, 5}, {6, 5, 5}});
    Vol out = Copy(*in);
    VPG_SKELETON s(in.get());
    s.SetVolOut(out.get());
    s.SetTools(37);
    ASSERT_TRUE(s.Apply());
    EXPECT_EQ(Voxels(*out), Voxels(*in));
    ASSERT_NE(s.GetVol(), nullptr);

    // A full volume: nothing inside touches the background, the faces are never queued.
    Vol full = MakeVolume(5, 5, 5, [](int, int, int) { return kObject; });
    Vol thin = Copy(*full);
    VPG_SKELETON f(full.get());
    f.SetVolOut(thin.get());
    ASSERT_TRUE(f.DOHT());
    EXPECT_EQ(Voxels(*thin), Voxels(*full));
    // An object touching one face keeps that face.
    Vol slab = MakeVolume(7, 7, 7, [](int x, int y, int z) {
        return x <= 3 && y > 0 && y < 6 && z > 0 && z < 6 ? kObject : 0;
    });
    Vol slabOut = Copy(*slab);
    VPG_SKELETON g(slab.get());
    g.SetVolOut(slabOut.get());
    ASSERT_TRUE(g.DOHT());
    for (int z = 1; z < 6; ++z)
        for (int y = 1; y < 6; ++y) EXPECT_EQ(slabOut->data->GetValue(0, y, z), kObject);
}

TEST(Skeleton, ThinningABarAndARing) {
    StdRecordingDialogHandler dialogs;
    Vol bar = MakeVolume(9, 9, 21, [](int x, int y, int z) {
        return x >= 3 && x <= 5 && y >= 3 && y <= 5 && z >= 2 && z <= 18 ? kObject : 0;
    });
    Vol barOut = Copy(*bar);
    VPG_SKELETON b(bar.get());
    b.SetVolOut(barOut.get());
    ASSERT_TRUE(b.DOHT());
    EXPECT_EQ(Components26(*barOut), 1);
    EXPECT_LT(CountObject(*barOut), 30);
    auto ends = GetEndPointList(barOut.get());
    ASSERT_NE(ends, nullptr);
    EXPECT_EQ(ends->size(), 2u);

    // A square ring of thickness 3 keeps one component with its loop: no end point.
    Vol ring = MakeVolume(21, 21, 7, [](int x, int y, int z) {
        const bool box = x >= 3 && x <= 17 && y >= 3 && y <= 17 && z >= 2 && z <= 4;
        const bool hole = x >= 6 && x <= 14 && y >= 6 && y <= 14;
        return box && !hole ? kObject : 0;
    });
    Vol ringOut = Copy(*ring);
    VPG_SKELETON r(ring.get());
    r.SetVolOut(ringOut.get());
    ASSERT_TRUE(r.DOHT());
    EXPECT_EQ(Components26(*ringOut), 1);
    EXPECT_GT(CountObject(*ringOut), 20);
    // The hole stays empty and the ring still crosses every side of it.
    auto any = [&](int x0, int x1, int y0, int y1) {
        for (int z = 2; z <= 4; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (ringOut->data->GetValue(x, y, z) == kObject) return true;
        return false;
    };
    EXPECT_FALSE(any(6, 14, 6, 14));
    EXPECT_TRUE(any(3, 5, 10, 10));
    EXPECT_TRUE(any(15, 17, 10, 10));
    EXPECT_TRUE(any(10, 10, 3, 5));
    EXPECT_TRUE(any(10, 10, 15, 17));
}

// ---- junctions and lists ----

TEST(Skeleton, JunctionsOfAY) {
    StdRecordingDialogHandler dialogs;
    std::vector<std::array<int, 3>> pts;
    for (int k = 0; k <= 5; ++k) pts.push_back({7 - k, 7, 4});  // arm along -x, junction (7, 7, 4)
    for (int k = 1; k <= 5; ++k) pts.push_back({7 + k, 7 + k, 4});
    for (int k = 1; k <= 5; ++k) pts.push_back({7 + k, 7 - k, 4});
    Vol y = FromPoints(15, 15, 9, pts);
    Vol out = MakeVolume(15, 15, 9);
    VPG_SKELETON s(y.get());
    s.SetVolOut(out.get());
    s.SetTools(42);
    ASSERT_TRUE(s.Apply());
    EXPECT_EQ(out->data->GetValue(7, 7, 4), kObject);
    EXPECT_EQ(CountObject(*out), 1);
    auto junctions = GetJunctionList(y.get());
    ASSERT_EQ(junctions->size(), 1u);
    EXPECT_EQ(std::make_tuple((*junctions)[0].x, (*junctions)[0].y, (*junctions)[0].z),
              std::make_tuple(7, 7, 4));
    auto ends = GetEndPointList(y.get());
    EXPECT_EQ(ends->size(), 3u);
    EXPECT_EQ((*ends)[0].x, 12);  // scan order: (12, 2), (2, 7), (12, 12)
    EXPECT_EQ((*ends)[0].y, 2);

    // Three neighbours that touch each other: listed, but one foreground component.
    Vol tri = FromPoints(7, 7, 7, {{3, 3, 3}, {4, 3, 3}, {4, 4, 3}, {3, 4, 3}});
    VPG_SKELETON t(tri.get());
    ASSERT_TRUE(t.ListJunction());
    EXPECT_TRUE(VPG_SKELETON::IsInList(3, 3, 3, t._JunctionList()));
    EXPECT_FALSE(t.Is_Junction(3, 3, 3));
    EXPECT_EQ(t.GetNbComp_fore(), 1);

    Vol empty = MakeVolume(5, 5, 5);
    auto none = GetEndPointList(empty.get());
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
}

TEST(Skeleton, RadiusVolumeIsReplacedAndLent) {
    StdRecordingDialogHandler dialogs;
    Vol in = MakeVolume(7, 7, 7, [](int x, int y, int z) {
        return std::min({x, y, z, 6 - x, 6 - y, 6 - z}) > 0 ? kObject : 0;
    });
    Vol other = MakeVolume(4, 4, 4);
    VPG_SKELETON s(in.get());
    s.SetVolOut(other.get());
    VOL_STRUCT* first = s.GetRadiusVolume(in.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->data->GetValue(3, 3, 3), 3);
    VOL_STRUCT* second = s.GetRadiusVolume(in.get());
    EXPECT_EQ(s.GetVol(), second);
    EXPECT_EQ(second->data->GetValue(3, 3, 3), 3);
    EXPECT_EQ(s.GetVolIn(), in.get());
    EXPECT_EQ(s.GetVolOut(), other.get());
    EXPECT_EQ(s.GetTools(), 44);
}

// ---- paths and branches ----

namespace {

std::vector<std::array<int, 3>> Line(int x0, int x1, int y, int z) {
    std::vector<std::array<int, 3>> p;
    for (int x = x0; x <= x1; ++x) p.push_back({x, y, z});
    return p;
}

// A Y in the plane z = 2 around (50, 10): arm A along -x, arm B along +x, arm C along +y.
Vol Y(int a, int b, int c) {
    std::vector<std::array<int, 3>> pts = Line(50 - a, 50 + b, 10, 2);
    for (int k = 1; k <= c; ++k) pts.push_back({50, 10 + k, 2});
    return FromPoints(100, 50, 5, pts);
}

}  // namespace

TEST(SkeletonPaths, StraightLineIsTheTrunk) {
    StdRecordingDialogHandler dialogs;
    Vol line = FromPoints(30, 5, 5, Line(3, 25, 2, 2));
    Vol out = MakeVolume(30, 5, 5, [](int, int, int) { return 4; });
    VPG_SKELETON s(line.get());
    s.SetVolOut(out.get());
    s.SetTools(43);
    ASSERT_TRUE(s.Apply());
    EXPECT_EQ(Voxels(*out), Voxels(*line));
    ASSERT_EQ(s.GetBranchList().size(), 1u);
    ASSERT_EQ(s.GetTrunk()->size(), 23u);
    const auto& t = *s.GetTrunk();
    EXPECT_EQ(std::abs(t.front().x - t.back().x), 22);
    EXPECT_TRUE(s.GetNodeList().empty());
    EXPECT_EQ(s.GetVol(), nullptr);
    EXPECT_TRUE(s.GetTipList()->empty());  // consumed by the line's single piece

    // One voxel: S = E, the trunk holds it once.
    Vol dot = FromPoints(5, 5, 5, {{2, 2, 2}});
    Vol dotOut = MakeVolume(5, 5, 5);
    VPG_SKELETON d(dot.get());
    d.SetVolOut(dotOut.get());
    ASSERT_TRUE(d.Dijkstra());
    ASSERT_EQ(d.GetTrunk()->size(), 1u);
    EXPECT_EQ(Voxels(*dotOut), Voxels(*dot));
    EXPECT_EQ(d.GetS(), MTH_3D_INTEGER_S(2, 2, 2));
}

TEST(SkeletonPaths, HelpersOnPointsAndLists) {
    EXPECT_EQ(VPG_SKELETON::Dist(MTH_3D_INTEGER_S(3, 4, 5), MTH_3D_INTEGER_S(3, 4, 5)), 0.0);
    EXPECT_DOUBLE_EQ(VPG_SKELETON::Dist(MTH_3D_INTEGER_S(0, 0, 0), MTH_3D_INTEGER_S(1, 2, 2)), 3.0);
    VPG_POINT_LIST l;
    EXPECT_EQ(VPG_SKELETON::NbInList(1, 2, 3, &l), -1);
    EXPECT_EQ(VPG_SKELETON::NbInList(1, 2, 3, nullptr), -1);
    l.push_back(4, 4, 4);
    l.push_back(1, 2, 3);
    l.push_back(1, 2, 3);
    EXPECT_EQ(VPG_SKELETON::NbInList(1, 2, 3, &l), 1);
    l.EraseAt(1);
    EXPECT_TRUE(VPG_SKELETON::IsInList(1, 2, 3, &l));
    l.EraseFirst(1, 2, 3);
    EXPECT_FALSE(VPG_SKELETON::IsInList(1, 2, 3, &l));
}

// Gains and lengths at their thresholds, on hand-made costs and predecessors: a path voxel at
// x = 2 and a chain x = 3 .. last whose predecessor is the voxel before.
TEST(SkeletonPaths, BranchThresholds) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        int last;         // last voxel of the chain
        double lastCost;  // cost of the last voxel; the first costs 1.0
        int search;       // 0 DetectBranch, 1 DetectAttachedBranch, 2 NewDetectBranch
        bool kept;
    };
    const Case cases[] = {
        {"gain 10 dropped", 10, 11.0, 0, false},    {"gain above 10 kept", 10, 11.001, 0, true},
        {"gain 8 dropped", 10, 9.0, 2, false},      {"gain above 8 kept", 10, 9.01, 2, true},
        {"30 records dropped", 31, 40.0, 1, false}, {"31 records kept", 32, 40.0, 1, true},
    };
    for (const Case& c : cases) {
        Vol in = FromPoints(40, 5, 5, Line(2, c.last, 2, 2));
        Vol out = MakeVolume(40, 5, 5);
        const size_t N = in->data->GetNbOfVoxels();
        std::vector<double> cost(N, 0.0);
        std::vector<MTH_3D_INTEGER_S> pred(N);
        for (int x = 3; x <= c.last; ++x) {
            const size_t i = x + 40 * (2 + 5 * 2);
            pred[i] = MTH_3D_INTEGER_S(x - 1, 2, 2);
            cost[i] = x == c.last ? c.lastCost : 1.0 + (x - 3) * 0.01;
        }
        VPG_POINT_LIST path;
        path.push_back(2, 2, 2);
        VPG_SKELETON s(in.get());
        s.SetVolOut(out.get());
        const MTH_3D_INTEGER_S p(3, 2, 2);
        if (c.search == 0) s.DetectBranch(p, cost.data(), &path, pred.data());
        if (c.search == 1) s.DetectAttachedBranch(p, cost.data(), &path, pred.data());
        if (c.search == 2) s.NewDetectBranch(p, cost.data(), &path, pred.data());
        EXPECT_EQ(CountObject(*out), c.kept ? c.last - 1 : 0) << c.name;
        if (c.search != 2) {
            ASSERT_EQ(s.GetBranchList().size(), c.kept ? 1u : 0u) << c.name;
            if (c.kept) {
                EXPECT_EQ(s.GetBranchList()[0]->front().x, c.last) << c.name;
                EXPECT_EQ(s.GetBranchList()[0]->back().x, 2) << c.name;
                EXPECT_EQ(s.GetTipList()->front().x, c.last);
                EXPECT_EQ(s.GetJoinList()->front().x, 2);
            }
        }
    }
}

TEST(SkeletonPaths, BranchSearchOutsideTheVolumeRefuses) {
    Vol in = FromPoints(6, 6, 6, {{2, 2, 2}});
    std::vector<double> cost(216, 0.0);
    std::vector<MTH_3D_INTEGER_S> pred(216);
    VPG_SKELETON s(in.get());
    s.SetVolOut(in.get());
    for (const MTH_3D_INTEGER_S p : {MTH_3D_INTEGER_S(-1, 2, 2), MTH_3D_INTEGER_S(2, 6, 2)}) {
        EXPECT_FALSE(s.DetectBranch(p, cost.data(), nullptr, pred.data()));
        EXPECT_FALSE(s.DetectAttachedBranch(p, cost.data(), nullptr, pred.data()));
        EXPECT_FALSE(s.NewDetectBranch(p, cost.data(), nullptr, pred.data()));
    }
    EXPECT_TRUE(s.GetBranchList().empty());
}

TEST(SkeletonPaths, DeleteBranchPrunesShortEnds) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        int walked;  // voxels of the side branch walked before its junction voxels
        bool removed;
    };
    for (const Case& c : {Case{20, true}, Case{21, false}}) {
        // A trunk along x at y = 2 and a branch along +y from (30, 3); with 26 neighbours the
        // voxels (29, 2), (30, 2), (31, 2) and (30, 3) all count as junctions.
        std::vector<std::array<int, 3>> pts = Line(2, 60, 2, 2);
        for (int k = 1; k <= c.walked + 1; ++k) pts.push_back({30, 2 + k, 2});
        Vol in = FromPoints(64, 30, 5, pts);
        Vol out = Copy(*in);
        VPG_SKELETON s(in.get());
        s.SetVolOut(out.get());
        ASSERT_TRUE(s.DeleteBranch());
        for (int k = 2; k <= c.walked + 1; ++k)
            ASSERT_EQ(out->data->GetValue(30, 2 + k, 2), c.removed ? 0 : kObject) << c.walked << " " << k;
        // The junctions and the long trunk stay.
        EXPECT_EQ(out->data->GetValue(30, 3, 2), kObject);
        EXPECT_EQ(CountObject(*out), 59 + 1 + (c.removed ? 0 : c.walked));
    }
    // A lone segment of 20 voxels goes whole; one of 21 stays.
    for (int n : {20, 21}) {
        Vol in = FromPoints(30, 5, 5, Line(3, 2 + n, 2, 2));
        Vol out = Copy(*in);
        VPG_SKELETON s(in.get());
        s.SetVolOut(out.get());
        ASSERT_TRUE(s.DeleteBranch());
        EXPECT_EQ(CountObject(*out), n == 20 ? 0 : 21) << n;
    }
}

TEST(SkeletonPaths, ManualStartTracesOnlyItsComponent) {
    StdRecordingDialogHandler dialogs;
    std::vector<std::array<int, 3>> pts = Line(2, 20, 2, 2);
    for (auto p : Line(2, 20, 6, 2)) pts.push_back(p);
    for (auto p : Line(2, 20, 10, 2)) pts.push_back(p);
    Vol in = FromPoints(24, 13, 5, pts);
    Vol out = MakeVolume(24, 13, 5);
    VPG_SKELETON s(in.get());
    s.SetVolOut(out.get());
    s.SetS(MTH_3D_INTEGER_S(2, 6, 2));
    ASSERT_TRUE(s.NewDijkstraManual());
    EXPECT_EQ(CountObject(*out), 19);
    for (int x = 2; x <= 20; ++x) {
        EXPECT_EQ(out->data->GetValue(x, 6, 2), kObject);
        EXPECT_EQ(out->data->GetValue(x, 2, 2), 0);
        EXPECT_EQ(out->data->GetValue(x, 10, 2), 0);
    }
}

// ---- branch tree ----

TEST(SkeletonTree, YFromOneArmEnd) {
    StdRecordingDialogHandler dialogs;
    for (bool manual : {true, false}) {
        // Arm A is 45 long and is the start; B (40) is the far end, C (35) the branch.
        Vol in = Y(45, 40, 35);
        Vol out = MakeVolume(100, 50, 5);
        VPG_SKELETON s(in.get());
        s.SetVolOut(out.get());
        s.SetS(MTH_3D_INTEGER_S(5, 10, 2));
        ASSERT_TRUE(manual ? s.NewDijkstraManual() : s.Dijkstra());
        EXPECT_EQ(Voxels(*out), Voxels(*in)) << manual;
        ASSERT_EQ(s.GetBranchList().size(), 2u) << manual;
        const auto& nodes = s.GetNodeList();
        ASSERT_EQ(nodes.size(), 3u) << manual;
        EXPECT_EQ(nodes[0].Parent, -1);
        EXPECT_EQ(nodes[0].Number, 0);
        EXPECT_EQ(nodes[0].Start, MTH_3D_INTEGER_S(5, 10, 2));
        EXPECT_EQ(nodes[0].Children, (std::vector<int>{1, 2}));
        const MTH_3D_INTEGER_S join = nodes[0].End;
        for (int k : {1, 2}) {
            EXPECT_EQ(nodes[k].Parent, 0);
            EXPECT_EQ(nodes[k].Number, k);
            EXPECT_EQ(nodes[k].Start, join);  // a reversed piece starts at the shared voxel too
            EXPECT_TRUE(nodes[k].Children.empty());
        }
        // Child 1 ends at the far tip of B, child 2 (the branch, reversed) at the tip of C.
        EXPECT_EQ(nodes[1].End, MTH_3D_INTEGER_S(90, 10, 2));
        EXPECT_EQ(nodes[2].End, MTH_3D_INTEGER_S(50, 45, 2));
        EXPECT_EQ(nodes[2].Piece->front().y, 45);
        EXPECT_EQ(nodes[0].NbPoints + nodes[1].NbPoints + nodes[2].NbPoints, CountObject(*in) + 2);
        // Tips and joins restored after the trees consumed them.
        EXPECT_EQ(s.GetTipList()->size(), 3u);
        EXPECT_EQ(s.GetJoinList()->size(), 1u);
    }
}

TEST(SkeletonPaths, NewDijkstraDrawsBranchesAboveEight) {
    struct Case {
        int c;  // length of arm C: a gain of c / 3 from its first voxel
        bool drawn;
    };
    for (const Case& k : {Case{35, true}, Case{20, false}}) {
        StdRecordingDialogHandler dialogs;
        Vol in = Y(45, 40, k.c);
        Vol out = MakeVolume(100, 50, 5, [](int, int, int) { return 3; });
        VPG_SKELETON s(in.get());
        s.SetVolOut(out.get());
        ASSERT_TRUE(s.NewDijkstra());
        EXPECT_EQ(out->data->GetValue(50, 10 + k.c, 2), k.drawn ? kObject : 0) << k.c;
        EXPECT_EQ(CountObject(*out), 45 + 1 + 40 + (k.drawn ? k.c : 0)) << k.c;
        EXPECT_TRUE(s.GetBranchList().empty());
        ASSERT_FALSE(dialogs.waitBars.empty());  // the labelling's and the Euclidean map's, then its own
        EXPECT_EQ(dialogs.waitBars.back()->title, "Skeleton processing (vpg_skeleton->newDijkstra");
        EXPECT_EQ(dialogs.waitBars.back()->actions.back(),
                  std::to_string(CountObject(*in)) + " voxels processed");
    }
}

TEST(SkeletonPaths, DijkstraBisSkelRootAndBranches) {
    StdRecordingDialogHandler dialogs;
    Vol in = Y(45, 40, 35);
    Vol out = MakeVolume(100, 50, 5);
    VPG_SKELETON s(in.get());
    s.SetVolOut(out.get());
    s.SetS(MTH_3D_INTEGER_S(5, 10, 2));
    ASSERT_TRUE(s.Dijkstra_bis_skel());
    EXPECT_EQ(Voxels(*out), Voxels(*in));
    ASSERT_EQ(s.GetNodeList().size(), 1u);
    const VPG_BRANCH_NODE& root = s.GetNodeList()[0];
    EXPECT_EQ(root.Start, MTH_3D_INTEGER_S(5, 10, 2));
    EXPECT_EQ(root.End, MTH_3D_INTEGER_S(90, 10, 2));
    EXPECT_EQ(root.Radius, 1.0f);  // the radius map at the far end
    EXPECT_EQ(root.Parent, -1);
    EXPECT_EQ(root.NbPoints, 86);  // x = 5 .. 90
    EXPECT_EQ(root.Piece->size(), 86u);
    EXPECT_TRUE(s.GetBranchList().empty());  // every branch taken in turn
    ASSERT_EQ(s.GetTipList()->size(), 1u);
    EXPECT_EQ(s.GetTipList()->front().y, 45);
}
