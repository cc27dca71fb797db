// Rigid transform from paired points: the quaternion fit over all pairs and the geometric method
// (three pairs, then Powell refinement).
#include <Maths/mth_matrix_chgref.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// n points spread in a 200 mm cube, from a fixed seed.
std::vector<MTH_3D_DOUBLE> SeededPoints(int n, unsigned seed) {
    // The engine is local and seeded on each call, so the same n and seed repeat the same points
    // within a build and tests do not influence each other.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    std::vector<MTH_3D_DOUBLE> points;
    for (int i = 0; i < n; ++i) points.emplace_back(u(engine), u(engine), u(engine));
    return points;
}

// Builds the exact target set for a fit. The transform must already be computed, otherwise
// ChangeRef refuses the points and the expectation fails for each of them.
std::vector<MTH_3D_DOUBLE> Moved(MTH_MATRIX_CHGREF& t, const std::vector<MTH_3D_DOUBLE>& points) {
    std::vector<MTH_3D_DOUBLE> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(t.ChangeRef(points[i], &out[i]));
    return out;
}

// Gives a ready-to-use reference transform. The angles are in degrees about z, y and x in that
// order, the reverse of what GetRotation returns after a fit.
MTH_MATRIX_CHGREF Known(double az, double ay, double ax, double tx, double ty, double tz) {
    const double rot[3] = {az, ay, ax};
    const double trans[3] = {tx, ty, tz};
    MTH_MATRIX_CHGREF t(rot, trans);
    t.ComputeFromRotTrans();
    return t;
}

// Compares all sixteen elements, so the translation column and the bottom row are covered together
// with the rotation.
void ExpectSameMatrix(const MTH_MATRIX_CHGREF& a, const MTH_MATRIX_CHGREF& b, double tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.Get(r, c), b.Get(r, c), tolerance) << r << "," << c;
}

}  // namespace

TEST(PairedPointsTest, QuaternionFitRecoversAKnownTransform) {
    // The targets are exact images of the source points, with no noise added, so the fit has to
    // return this transform up to rounding.
    auto truth = Known(35, -20, 50, 12.5, -7, 30);
    auto source = SeededPoints(50, 2024);
    auto target = Moved(truth, source);
    MTH_MATRIX_CHGREF fit(50, source.data(), target.data());
    ASSERT_TRUE(fit.ComputeFromSetsByQuaternion());
    ExpectSameMatrix(fit, truth, 1e-9);

    double q[4], t[3], r[3];
    fit.GetQuaternion(q);
    fit.GetTranslation(t);
    fit.GetRotation(r);
    // q and -q describe the same rotation. Requiring a non-negative first component fixes the sign
    // and lets quaternions be compared element by element.
    EXPECT_GE(q[0], 0.0);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-12);
    EXPECT_NEAR(t[0], 12.5, 1e-9);
    EXPECT_NEAR(t[1], -7, 1e-9);
    EXPECT_NEAR(t[2], 30, 1e-9);
    // Radians, about x first.
    EXPECT_NEAR(r[0], 50 * M_PI / 180, 1e-9);
    EXPECT_NEAR(r[1], -20 * M_PI / 180, 1e-9);
    EXPECT_NEAR(r[2], 35 * M_PI / 180, 1e-9);

    fit.ChangeRefCost(false, nullptr);
    // The cost is the mean distance between moved source points and their targets, which is close
    // to zero for exact pairs.
    EXPECT_LT(fit.GetCost(), 1e-9);
}

TEST(PairedPointsTest, QuaternionFitOfSimpleMotions) {
    struct Case {
        const char* name;
        MTH_MATRIX_CHGREF truth;
        double quaternion[4];
    };
    // A quarter turn has the half angle 45 degrees, whose sine and cosine are both sqrt(0.5), so
    // its quaternion about z is (h, 0, 0, h).
    const double h = std::sqrt(0.5);
    Case cases[] = {
        {"identity", Known(0, 0, 0, 0, 0, 0), {1, 0, 0, 0}},
        {"shift", Known(0, 0, 0, 3, -4, 5), {1, 0, 0, 0}},
        {"quarter turn about z", Known(90, 0, 0, 0, 0, 0), {h, 0, 0, h}},
    };
    auto source = SeededPoints(20, 7);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = Moved(c.truth, source);
        MTH_MATRIX_CHGREF fit(20, source.data(), target.data());
        ASSERT_TRUE(fit.ComputeFromSetsByQuaternion());
        ExpectSameMatrix(fit, c.truth, 1e-9);
        double q[4];
        fit.GetQuaternion(q);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.quaternion[i], 1e-9);
    }
    // The target set may be missing at construction as long as SetRef2 supplies it before the fit.
    // The turn about z is read from r[2] because the angles come back in the order x, y, z.
    MTH_MATRIX_CHGREF quarter(20, source.data(), nullptr);
    auto target = Moved(cases[2].truth, source);
    quarter.SetRef2(target.data());
    ASSERT_TRUE(quarter.ComputeFromSetsByQuaternion());
    double r[3];
    quarter.GetRotation(r);
    EXPECT_NEAR(r[2], M_PI / 2, 1e-9);
}

// Symmetric fiducial layouts give the fit's 4 x 4 matrix repeated eigenvalues: every exact motion
// must still be recovered (the eigenvector of the largest eigenvalue is then any unit vector of its
// eigenspace only when that eigenvalue itself repeats, which an exact motion never gives).
TEST(PairedPointsTest, QuaternionFitOfSymmetricLayouts) {
    struct Case {
        const char* name;
        std::vector<MTH_3D_DOUBLE> points;
    };
    const double s = 50.0;
    std::vector<MTH_3D_DOUBLE> cube;
    // The three low bits of i choose the signs of x, y and z, so the eight values give the eight
    // corners. For example, i = 5 has bits 0 and 2 set and gives (s, -s, s).
    for (int i = 0; i < 8; ++i) cube.emplace_back(i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s);
    const Case cases[] = {
        {"cube", cube},
        {"tetrahedron", {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}}},
        {"octahedron", {{s, 0, 0}, {-s, 0, 0}, {0, s, 0}, {0, -s, 0}, {0, 0, s}, {0, 0, -s}}},
        {"square", {{s, s, 0}, {-s, s, 0}, {-s, -s, 0}, {s, -s, 0}}},
    };
    std::mt19937 engine(99);
    std::uniform_real_distribution<double> angle(-180.0, 180.0), shift(-40.0, 40.0);
    for (const Case& c : cases) {
        for (int motion = 0; motion < 12; ++motion) {
            SCOPED_TRACE(testing::Message() << c.name << ", motion " << motion);
            // The second angle, the one about y, is halved to stay within 90 degrees either way,
            // while the other two cover the full turn.
            auto truth = Known(angle(engine), angle(engine) / 2, angle(engine), shift(engine), shift(engine),
                               shift(engine));
            std::vector<MTH_3D_DOUBLE> source = c.points;
            auto target = Moved(truth, source);
            MTH_MATRIX_CHGREF fit(static_cast<int>(source.size()), source.data(), target.data());
            ASSERT_TRUE(fit.ComputeFromSetsByQuaternion());
            ExpectSameMatrix(fit, truth, 1e-9);
        }
    }
}

// Points far from the origin (scanner coordinates): the centred covariance keeps the rotation.
TEST(PairedPointsTest, QuaternionFitFarFromTheOrigin) {
    auto truth = Known(35, -20, 50, 12.5, -7, 30);
    // At 1e7 neighbouring doubles are about 2e-9 apart, and a rotation error of 1e-10 would
    // already move the translation by about 1e-3. For this reason only the 3x3 rotation block is
    // compared, not the last column.
    for (double offset : {0.0, 1e5, 1e7}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        auto source = SeededPoints(30, 11);
        for (auto& p : source) p = MTH_3D_DOUBLE(p.GetX() + offset, p.GetY() - offset, p.GetZ() + offset);
        auto target = Moved(truth, source);
        MTH_MATRIX_CHGREF fit(30, source.data(), target.data());
        ASSERT_TRUE(fit.ComputeFromSetsByQuaternion());
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(fit.Get(r, c), truth.Get(r, c), 1e-10) << r << "," << c;
    }
}

TEST(PairedPointsTest, QuaternionFitRefusesMissingData) {
    auto source = SeededPoints(5, 1);
    MTH_MATRIX_CHGREF noTarget(5, source.data(), nullptr);
    // Marking the transform as computed by hand makes it possible to see that the refused fit
    // leaves that state as it was.
    noTarget.SetComputed(true);
    EXPECT_FALSE(noTarget.ComputeFromSetsByQuaternion());
    MTH_3D_DOUBLE out;
    EXPECT_TRUE(noTarget.ChangeRef(source[0], &out));  // still computed, matrix untouched

    // Both sets are present here, but a pair count of zero is refused as well.
    MTH_MATRIX_CHGREF noPairs(0, source.data(), source.data());
    EXPECT_FALSE(noPairs.ComputeFromSetsByQuaternion());
}

TEST(PairedPointsTest, InitialiseCarriesTheTriangleButLeavesTheTransformUnusable) {
    // The origin lies on opposite sides of the two triangles: their frames must still correspond.
    MTH_3D_DOUBLE p1[3] = {{0, 0, 1}, {4, 0, 1}, {0, 3, 1}};
    MTH_3D_DOUBLE p2[3] = {{0, 0, -1}, {4, 0, -1}, {0, 3, -1}};
    MTH_MATRIX_CHGREF t;
    // Matching the triangles is a pure shift of -2 along z. Initialise reports success yet leaves
    // the transform marked as not computed, so ChangeRef refuses it until SetComputed(true) is
    // called.
    ASSERT_TRUE(t.Initialise(p1, p2));
    MTH_3D_DOUBLE out;
    EXPECT_FALSE(t.ChangeRef(p1[1], &out));
    t.SetComputed(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(t.ChangeRef(p1[i], &out));
        EXPECT_NEAR(out.GetX(), p2[i].GetX(), 1e-5);
        EXPECT_NEAR(out.GetY(), p2[i].GetY(), 1e-5);
        EXPECT_NEAR(out.GetZ(), p2[i].GetZ(), 1e-5);
    }

    MTH_3D_DOUBLE line[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    MTH_MATRIX_CHGREF degenerate;
    // Three points on one line give no plane to build a frame from, so Initialise reports failure.
    EXPECT_FALSE(degenerate.Initialise(line, p2));
}

TEST(PairedPointsTest, GeometricMethodRecoversAKnownTransform) {
    StdRecordingDialogHandler recorder;
    auto truth = Known(-40, 25, 130, -5, 8, 60);
    auto source = SeededPoints(50, 99);
    auto target = Moved(truth, source);
    MTH_MATRIX_CHGREF fit(50, source.data(), target.data());
    ASSERT_TRUE(fit.ComputeByGeometricMethod());
    // The tolerance is 1e-3 instead of the 1e-9 used for the quaternion fit, because this method
    // ends in an iterative refinement rather than a direct solution.
    ExpectSameMatrix(fit, truth, 1e-3);
    double t[3];
    fit.GetTranslation(t);
    EXPECT_NEAR(t[2], 60, 1e-3);
    fit.ChangeRefCost(false, nullptr);
    EXPECT_LT(fit.GetCost(), 1e-3);
    // The refinement shows a progress bar, which the recorder captures. The assertion has to stop
    // the test on an empty list, since the next line reads element 0.
    ASSERT_FALSE(recorder.waitBars.empty());
    EXPECT_EQ(recorder.waitBars[0]->title, "Optimization in progress");
}

TEST(PairedPointsTest, GeometricMethodFailures) {
    StdRecordingDialogHandler recorder;
    auto source = SeededPoints(2, 3);
    // Two pairs are one short of the three the method needs, so it fails even though source and
    // target are identical.
    MTH_MATRIX_CHGREF twoPairs(2, source.data(), source.data());
    EXPECT_FALSE(twoPairs.ComputeByGeometricMethod());

    // Collinear sets: no triple is ever well spread; the draw gives up.
    std::vector<MTH_3D_DOUBLE> line;
    // All ten points are multiples of (1, 2, -1), so any three of them lie on one line.
    for (int i = 0; i < 10; ++i) line.emplace_back(i, 2 * i, -i);
    MTH_MATRIX_CHGREF collinear(10, line.data(), line.data());
    EXPECT_FALSE(collinear.ComputeByGeometricMethod());
}

TEST(PairedPointsTest, GeometricMethodWithThreePairsUsesThem) {
    StdRecordingDialogHandler recorder;
    auto truth = Known(10, 0, 0, 1, 1, 1);
    MTH_3D_DOUBLE p1[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    auto moved = Moved(truth, std::vector<MTH_3D_DOUBLE>(p1, p1 + 3));
    // With exactly three pairs there is only one triple to use. Both p1 and moved must stay alive
    // during the fit, which works on the caller's arrays.
    MTH_MATRIX_CHGREF fit(3, p1, moved.data());
    ASSERT_TRUE(fit.ComputeByGeometricMethod());
    ExpectSameMatrix(fit, truth, 1e-3);
}
