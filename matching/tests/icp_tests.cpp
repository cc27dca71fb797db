// ICP point registration: known rigid motions recovered, the pairing rules, the caller's list left
// alone, the export of the registered points and Mtc_Appariate.
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "matching_test_util.h"

namespace {

// Rz(z) Ry(y) Rx(x), degrees, written out by hand.
void Rotation(double z, double y, double x, double r[3][3]) {
    // Angles arrive in degrees and kDeg turns them into the radians that std::cos and std::sin
    // expect.
    const double cz = std::cos(z * kDeg), sz = std::sin(z * kDeg);
    const double cy = std::cos(y * kDeg), sy = std::sin(y * kDeg);
    const double cx = std::cos(x * kDeg), sx = std::sin(x * kDeg);
    // The bottom row and left column give the angles back: ry = -asin(m[2][0]), rz =
    // atan2(m[1][0], m[0][0]) and rx = atan2(m[2][1], m[2][2]). KnownMotionsRecovered relies on
    // this layout.
    const double m[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    // The parameter r is really a pointer to rows, so the byte count has to come from the local
    // array m; sizeof r would give the size of a pointer.
    std::memcpy(r, m, sizeof m);
}

// Rotates about the origin first and adds t afterwards. Swapping the two steps would rotate the
// translation as well and describe another motion.
MTH_3D_DOUBLE Move(const double r[3][3], const double t[3], const MTH_3D_DOUBLE& p) {
    return MTH_3D_DOUBLE(r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z + t[0],
                         r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z + t[1],
                         r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z + t[2]);
}

// A result vector (tx, ty, rz, rx, ry, tz) applied to p.
MTH_3D_DOUBLE MoveByParameters(const double* v, const MTH_3D_DOUBLE& p) {
    // The vector does not store its angles in the order Rotation takes them: z is entry 2, y entry
    // 4 and x entry 3. The z translation sits apart from the other two, in entry 5.
    double r[3][3];
    Rotation(v[2], v[4], v[3], r);
    const double t[3] = {v[0], v[1], v[5]};
    return Move(r, t, p);
}

// Draws n points uniformly in a cube of side 2 * half around the origin. The generator is local
// and seeded by the caller, so a run can be repeated, and different seeds give unrelated clouds.
std::vector<MTH_3D_DOUBLE> Cloud(size_t n, unsigned seed, double half = 50.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-half, half);
    std::vector<MTH_3D_DOUBLE> c(n);
    for (auto& p : c) p.Set3DCoord(u(gen), u(gen), u(gen));
    return c;
}

// Compares bytes, which is stricter than comparing values: 0.0 and -0.0 count as different. The
// size test must come first, as memcmp reads a.size() points from both lists.
bool SameBits(const std::vector<MTH_3D_DOUBLE>& a, const std::vector<MTH_3D_DOUBLE>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MTH_3D_DOUBLE)) == 0;
}

}  // namespace

// Each case moves the reference cloud by a known motion to make the floating one, so the
// registration has to return the inverse: a floating cloud shifted by +5 in x must give tx = -5.
TEST(Icp, KnownMotionsRecovered) {
    struct Case {
        const char* name;
        double rz, ry, rx, t[3];
        short iterations;
        double expected[6];  // NaN: checked by moving the points instead
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"identical", 0, 0, 0, {0, 0, 0}, 1, {0, 0, 0, 0, 0, 0}},
        {"shift", 0, 0, 0, {5, 0, 0}, 1, {-5, 0, 0, 0, 0, 0}},
        {"rigid", 10, 5, -5, {12, -7, 3}, 30, {nan, nan, nan, nan, nan, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the message and window counts below concern this
        // registration alone.
        StdRecordingDialogHandler dialogs;
        std::vector<MTH_3D_DOUBLE> ref = Cloud(200, 7), flot(200);
        double r[3][3];
        Rotation(c.rz, c.ry, c.rx, r);
        for (size_t i = 0; i < ref.size(); ++i) flot[i] = Move(r, c.t, ref[i]);
        // The constructor gets a writable pointer to the caller's points, so a copy taken
        // beforehand is needed to show that Apply left them as they were.
        const std::vector<MTH_3D_DOUBLE> before = flot;
        MTC_3D_3D m(ref.data(), flot.data(), 200, 200, c.iterations, 0.01, nullptr);
        ASSERT_TRUE(m.Apply());
        EXPECT_TRUE(SameBits(flot, before));
        const double* v = m.GetParameters();
        EXPECT_NEAR(m.GetGeomtriqueRegistrationCost(), 0.0, 1e-9);
        // A row is either all numbers or all NaN, so testing its first entry is enough.
        if (!std::isnan(c.expected[0])) {
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[k], c.expected[k], 1e-9) << k;
        }
        // The inverse motion: R^T about z, y, x, read off the transposed matrix by hand.
        if (c.iterations > 1) {
            // The transpose swaps indices, so its entry [1][0] is r[0][1]. Negating the input
            // angles would not do, because rotations about different axes do not commute: for rz =
            // 10, ry = 5, rx = -5 the inverse has rz of about -10.42, not -10.
            EXPECT_NEAR(v[2], std::atan2(r[0][1], r[0][0]) / kDeg, 1e-6);
            EXPECT_NEAR(v[4], -std::asin(r[0][2]) / kDeg, 1e-6);
            EXPECT_NEAR(v[3], std::atan2(r[1][2], r[2][2]) / kDeg, 1e-6);
        }
        for (size_t i = 0; i < ref.size(); ++i) {
            const MTH_3D_DOUBLE back = MoveByParameters(v, flot[i]);
            ASSERT_NEAR(back.x, ref[i].x, 1e-6) << i;
            ASSERT_NEAR(back.y, ref[i].y, 1e-6) << i;
            ASSERT_NEAR(back.z, ref[i].z, 1e-6) << i;
            // Both aligned lists are indexed by floating point, so entry i holds point i after the
            // motion and the partner chosen for it. The partner is compared exactly, since it
            // should be a reference point itself and not a computed one.
            EXPECT_NEAR(m.GetICPListOfFloatingAlignedPoints()[i].x, ref[i].x, 1e-6);
            EXPECT_EQ(m.GetICPListOfReferenceAlignedPoints()[i].x, ref[i].x);
        }
        EXPECT_TRUE(dialogs.messages.empty());
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Registration optimisation");
        // One step before the loop, one per iteration.
        const auto& actions = dialogs.waitBars[0]->actions;
        // The 30-iteration case must record 31 steps although its cost ends at about zero, so
        // leaving the loop early on convergence without these steps would fail here.
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "  "), c.iterations + 1);
        // m is still in scope, so the window has to be closed by the end of Apply and not by the
        // destructor.
        EXPECT_FALSE(dialogs.waitBars[0]->alive);
    }
}

TEST(Icp, RotationBeyondNinetyDegreesKept) {
    // A thin column along z: turning it by 135 degrees about z leaves every point nearest its own
    // partner, so the pairing is exact and only the angle extraction is tested (asin gives 45).
    std::vector<MTH_3D_DOUBLE> ref, flot;
    for (int k = 0; k < 20; ++k) {
        // Points lie at most sqrt(1 + 0.25) = 1.12 from the z axis, so a turn of 135 degrees moves
        // them by at most 2 * 1.12 * sin(67.5) = 2.07, well under the 10 between neighbours in z.
        // The mean y is 0.0125, slightly off the axis.
        ref.emplace_back(k % 2 ? 1.0 : -1.0, k % 3 == 0 ? 0.5 : -0.25, 10.0 * k);
    }
    double r[3][3];
    Rotation(-135, 0, 0, r);
    const double t0[3] = {0, 0, 0};
    for (const auto& p : ref) flot.push_back(Move(r, t0, p));
    MTC_3D_3D m(ref.data(), flot.data(), 20, 20, 5, 0.01, nullptr);
    m.SetCenter();  // the column is not centred on the axis: keep the rotation about the origin
    ASSERT_TRUE(m.ComputeByICP());
    EXPECT_NEAR(m.GetParameters()[2], 135.0, 1e-9);
    EXPECT_NEAR(m.GetParameters()[3], 0.0, 1e-9);
    EXPECT_NEAR(m.GetParameters()[4], 0.0, 1e-9);
}

TEST(Icp, IterationsAndFailures) {
    std::vector<MTH_3D_DOUBLE> ref = Cloud(10, 3), flot = ref;
    {
        // The block ends this handler's life before the loop below installs its own.
        StdRecordingDialogHandler dialogs;
        MTC_3D_3D m(ref.data(), flot.data(), 10, 10, 0, 0.01, nullptr);
        ASSERT_TRUE(m.ComputeByICP());  // IterationMax 0 still runs one iteration
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        const auto& actions = dialogs.waitBars[0]->actions;
        // One step comes before the loop and one from the single iteration that is still run.
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "  "), 2);
    }
    struct Case {
        bool refList, flotList;
        short nbRef, nbFlot;
    };
    // Either list missing, or either count zero or negative, must be refused in the same way.
    const Case cases[] = {
        {false, true, 10, 10}, {true, false, 10, 10}, {true, true, 0, 10}, {true, true, 10, -1}};
    for (const Case& c : cases) {
        StdRecordingDialogHandler dialogs;
        const std::vector<MTH_3D_DOUBLE> before = flot;
        MTC_3D_3D m(c.refList ? ref.data() : nullptr, c.flotList ? flot.data() : nullptr, c.nbRef, c.nbFlot,
                    3, 0.01, nullptr);
        // A marker value: a refused call must leave the earlier parameters in place instead of
        // resetting them.
        m.GetParameters()[0] = 42;
        EXPECT_FALSE(m.ComputeByICP());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, "Les listes de points sont vides ");
        EXPECT_EQ(dialogs.messages[0].caption, "Information");
        // No window may have been opened, so the lists have to be checked before the progress
        // display starts.
        EXPECT_TRUE(dialogs.waitBars.empty());
        EXPECT_EQ(m.GetParameters()[0], 42);
        EXPECT_TRUE(SameBits(flot, before));
    }
}

TEST(Icp, PairingRules) {
    // Both floating points are nearest reference 0: the first in index order takes it.
    std::vector<MTH_3D_DOUBLE> ref = {{0, 0, 0}, {10, 0, 0}, {0, 40, 0}};
    // The second point is closer to reference 0 (0.5 against 1), yet it comes later and must
    // settle for reference 1, 9.5 away, rather than reference 2, about 40 away.
    std::vector<MTH_3D_DOUBLE> flot = {{1, 0, 0}, {0.5, 0, 0}};
    MTC_3D_3D m(ref.data(), flot.data(), 3, 2, 1, 0.01, nullptr);
    m.SetCenter();
    ASSERT_TRUE(m.ComputeByICP());
    EXPECT_EQ(m.GetICPListOfReferenceAlignedPoints()[0].x, 0.0);
    EXPECT_EQ(m.GetICPListOfReferenceAlignedPoints()[1].x, 10.0);

    // More floating than reference points: once every reference point is taken the rest go to
    // their nearest one.
    std::vector<MTH_3D_DOUBLE> ref2 = Cloud(200, 11), flot2 = Cloud(300, 12);
    MTC_3D_3D big(ref2.data(), flot2.data(), 200, 300, 3, 0.01, nullptr);
    ASSERT_TRUE(big.ComputeByICP());
    // Only membership is checked: every partner must be an exact copy of some reference point,
    // whichever one it is.
    for (int i = 0; i < 300; ++i) {
        const MTH_3D_DOUBLE& a = big.GetICPListOfReferenceAlignedPoints()[i];
        bool found = false;
        for (const auto& p : ref2) found = found || (p.x == a.x && p.y == a.y && p.z == a.z);
        ASSERT_TRUE(found) << i;
    }

    // The pairing served by ICP's spatial index is the exhaustive greedy search, ties included:
    // points of an integer grid queried from half-way positions, more floating than reference
    // points.
    std::vector<MTH_3D_DOUBLE> grid, queries;
    std::mt19937 gen(17);
    std::uniform_int_distribution<int> u(0, 12);
    for (int i = 0; i < 400; ++i) grid.emplace_back(u(gen), u(gen), u(gen) % 4);
    // The half steps in x and z put a query midway between grid positions, with up to four of them
    // at the same distance, sqrt(0.5). Halves and small integers are exact in floating point, so
    // these ties are true ties.
    for (int i = 0; i < 500; ++i) queries.emplace_back(u(gen) + 0.5, u(gen), (u(gen) % 4) + 0.5);
    MTC_3D_3D tied(grid.data(), queries.data(), 400, 500, 1, 0.01, nullptr);
    tied.SetCenter();
    ASSERT_TRUE(tied.ComputeByICP());
    std::vector<char> taken(grid.size(), 0);
    size_t left = grid.size();
    // Queries must be taken in index order, as each one removes its choice from the later ones.
    // The value grid.size() in best means nothing chosen yet, and the strict comparison leaves a
    // tie with the lowest index. After 400 queries left is 0 and the last 100 may choose among all
    // points again.
    for (size_t i = 0; i < queries.size(); ++i) {
        size_t best = grid.size();
        for (size_t j = 0; j < grid.size(); ++j)
            if ((left == 0 || !taken[j]) &&
                (best == grid.size() || grid[j].Distance(queries[i]) < grid[best].Distance(queries[i])))
                best = j;
        if (left > 0) taken[best] = 1, --left;
        const MTH_3D_DOUBLE& a = tied.GetICPListOfReferenceAlignedPoints()[i];
        // Coordinates are compared, not indices, so a choice between two grid points drawn at the
        // same place makes no difference.
        ASSERT_TRUE(a.x == grid[best].x && a.y == grid[best].y && a.z == grid[best].z) << i;
    }

    // The two float searches: equal distances go to the highest, resp. the lowest index.
    MTH_3D_FLOAT rf[3] = {{1, 0, 0}, {-1, 0, 0}, {0, 5, 0}};
    MTH_3D_FLOAT ff[3] = {{0, 1, 0}, {0, -1, 0}, {0, 0, 7}};
    MTC_3D_3D s(rf, ff, 3, 3, 1, 0.01, nullptr);
    MTH_3D_FLOAT out;
    // Entries 0 and 1 of rf are both 1 away from the origin and the higher index must win. This
    // search uses the reference list given to the constructor, while the second one is handed its
    // list as an argument.
    EXPECT_EQ(s.ClosestPointNOTAffectedPoint(MTH_3D_FLOAT(0, 0, 0), &out), 1);
    EXPECT_EQ(out.x, -1.0f);
    EXPECT_EQ(s.ClosestPointNOTAffectedPoint1(MTH_3D_FLOAT(0, 0, 0), ff, &out), 0);
    EXPECT_EQ(out.y, 1.0f);
    EXPECT_EQ(s.ClosestPointNOTAffectedPoint(MTH_3D_FLOAT(0, 4.9f, 0), &out), 2);
    EXPECT_EQ(s.ClosestPointNOTAffectedPoint1(MTH_3D_FLOAT(0, 0, 6), ff, &out), 2);
}

TEST(Icp, RegisteredSetExported) {
    std::vector<MTH_3D_DOUBLE> ref = {{0.12345, -1.5, 1000.0004}, {3, 4, 5}, {-7.25, 0.0005, 2}};
    std::vector<MTH_3D_DOUBLE> flot = ref;
    MTC_3D_3D m(ref.data(), flot.data(), 3, 3, 1, 0.01, nullptr);
    // The process id in the name keeps test processes running at the same time from writing to one
    // file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrano_icp_" + std::to_string(::getpid()) + ".txt"))
            .string();
    EXPECT_FALSE(m.WriteRegistredSet(path));  // nothing registered yet
    EXPECT_TRUE(m.ListeApp().empty());
    ASSERT_TRUE(m.ComputeByICP());
    ASSERT_TRUE(m.WriteRegistredSet(path));
    std::ifstream in(path);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named text.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    const std::vector<MTH_3D_DOUBLE> list = m.ListeApp();
    ASSERT_EQ(list.size(), 3u);
    // The expected text is built from the registered points, not from ref, so a value such as
    // 0.0005, on the edge of rounding at three decimals, cannot fail the test through a tiny
    // numerical difference.
    for (const auto& p : list) {
        char line[128];
        std::snprintf(line, sizeof line, "%.3f,%.3f,%.3f\n", p.x, p.y, p.z);
        expected += line;
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.substr(0, text.find('\n')), "0.123,-1.500,1000.000");
    std::filesystem::remove(path);
    // Points are registered by now, so the refusal can only come from the folder that does not
    // exist.
    EXPECT_FALSE(m.WriteRegistredSet("/nonexistent-folder/x.txt"));
}

namespace {
// The pairing scan, transcribed: centroid difference, then first[0] and first[i ..].
std::vector<MTH_3D_FLOAT> Transcribed(const std::vector<MTH_3D_FLOAT>& a,
                                      const std::vector<MTH_3D_FLOAT>& b) {
    // Sums and distances stay in float on purpose of the exact comparison in the test below:
    // double precision could settle a near tie differently. Both lists must hold at least one
    // point, because of the divisions and of a[0].
    float ca[3] = {}, cb[3] = {};
    for (const auto& p : a) ca[0] += p.x, ca[1] += p.y, ca[2] += p.z;
    for (const auto& p : b) cb[0] += p.x, cb[1] += p.y, cb[2] += p.z;
    const float dx = cb[0] / b.size() - ca[0] / a.size(), dy = cb[1] / b.size() - ca[1] / a.size(),
                dz = cb[2] / b.size() - ca[2] / a.size();
    std::vector<MTH_3D_FLOAT> out;
    for (size_t i = 0; i < b.size(); ++i) {
        MTH_3D_FLOAT q(b[i].x - dx, b[i].y - dy, b[i].z - dz);
        size_t best = 0;
        float d = float(q.Distance(a[0]));
        // For i = 5 the candidates are a[0] and a[5] onwards; a[1] to a[4] are skipped. Nothing is
        // marked as taken, so one point can be returned several times. Once i reaches a.size() the
        // loop does not run and a[0] is the answer.
        for (size_t j = i; j < a.size(); ++j)
            if (float(q.Distance(a[j])) < d) d = float(q.Distance(a[j])), best = j;
        out.push_back(a[best]);
    }
    return out;
}
}  // namespace

TEST(Icp, Appariate) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-20, 20);
    struct Case {
        size_t first, second;
    };
    // Equal lengths, a shorter second list and a longer one. In the last case entries 8 to 19 have
    // no scan left and must all be a[0].
    for (const Case c : {Case{30, 30}, Case{30, 12}, Case{8, 20}}) {
        std::vector<MTH_3D_FLOAT> a(c.first), b(c.second);
        for (auto& p : a) p = MTH_3D_FLOAT(u(gen), u(gen), u(gen));
        for (auto& p : b) p = MTH_3D_FLOAT(u(gen), u(gen), u(gen));
        const auto got = Mtc_Appariate(a.data(), int(a.size()), b.data(), int(b.size()));
        const auto want = Transcribed(a, b);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Exact equality is right here, as both sides return points picked from a and not
            // computed ones.
            EXPECT_TRUE(got[i] == want[i]) << i;
            if (i >= a.size()) {
                EXPECT_TRUE(got[i] == a[0]) << i;
            }
        }
    }
    MTH_3D_FLOAT one(1, 2, 3);
    // An empty list on either side gives an empty result, and a null pointer is accepted when its
    // count is 0.
    EXPECT_TRUE(Mtc_Appariate(nullptr, 0, &one, 1).empty());
    EXPECT_TRUE(Mtc_Appariate(&one, 1, &one, 0).empty());
}
