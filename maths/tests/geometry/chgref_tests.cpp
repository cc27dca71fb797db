// Rigid change of reference frame.
#include <Maths/mth_matrix_chgref.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Degrees to radians: the transforms take their angles in degrees but ExtractAngles stores them in
// radians.
constexpr double kDeg = M_PI / 180;

// 3x3 product a b.
void Mul3(const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Each element is cleared before its sum is built, so out must be a different array
            // from a and b. ReferenceRotation therefore needs zy as a separate intermediate.
            out[r][c] = 0;
            for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
        }
}

// Rz(az) Ry(ay) Rx(ax), built from the three elementary rotations.
void ReferenceRotation(double az, double ay, double ax, double out[3][3]) {
    const double cz = std::cos(az * kDeg), sz = std::sin(az * kDeg);
    const double cy = std::cos(ay * kDeg), sy = std::sin(ay * kDeg);
    const double cx = std::cos(ax * kDeg), sx = std::sin(ax * kDeg);
    const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    double zy[3][3];
    Mul3(rz, ry, zy);
    Mul3(zy, rx, out);
}

// Returns a transform that ChangeRef accepts at once, because ComputeFromRotTrans has already run.
// The angles are in degrees and ordered about z, y, then x, the same order as the arguments of
// ReferenceRotation. The translation is optional and defaults to zero.
MTH_MATRIX_CHGREF FromAngles(double a0, double a1, double a2, double t0 = 0, double t1 = 0, double t2 = 0) {
    const double rot[3] = {a0, a1, a2};
    const double trans[3] = {t0, t1, t2};
    MTH_MATRIX_CHGREF m(rot, trans);
    m.ComputeFromRotTrans();
    return m;
}

}  // namespace

// SetRotation takes degrees in the order z, y, x, while after ExtractAngles the same object holds
// radians in the order x, y, z. An input of {10, 20, 30} therefore comes back as 30, 20, 10
// degrees expressed in radians, and passing that result straight back to SetRotation would
// describe another rotation.
TEST(ChgrefTest, AnglesRoundTripInReverseOrderAndRadians) {
    MTH_MATRIX_CHGREF m;
    const double deg[3] = {10, 20, 30};
    m.SetRotation(deg);
    m.ComputeFromRotTrans();
    m.ExtractAngles();
    double r[3];
    m.GetRotation(r);
    EXPECT_NEAR(r[0], 30 * kDeg, 1e-14);
    EXPECT_NEAR(r[1], 20 * kDeg, 1e-14);
    EXPECT_NEAR(r[2], 10 * kDeg, 1e-14);

    const double table[][3] = {{0, 0, 0}, {-45, 60, 10}, {170, -80, -90}, {90, 5, -30}, {-12.5, 33, 89}};
    for (const auto& a : table) {
        SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
        MTH_MATRIX_CHGREF t = FromAngles(a[0], a[1], a[2]);
        double ref[3][3];
        ReferenceRotation(a[0], a[1], a[2], ref);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // There is no translation here, so everything outside the 3x3 rotation block must
                // match the identity.
                const double expected = (i < 3 && j < 3) ? ref[i][j] : (i == j ? 1.0 : 0.0);
                EXPECT_NEAR(t.Get(i, j), expected, 1e-14) << i << "," << j;
            }
        // Extraction can only return the original angles when the z and x angles lie within 90
        // degrees. The row {170, -80, -90} fails this condition, so only its matrix is checked.
        if (std::fabs(a[0]) <= 90 && std::fabs(a[2]) <= 90) {
            t.ExtractAngles();
            t.GetRotation(r);
            EXPECT_NEAR(r[0], a[2] * kDeg, 1e-9);
            EXPECT_NEAR(r[1], a[1] * kDeg, 1e-9);
            EXPECT_NEAR(r[2], a[0] * kDeg, 1e-9);
        }
    }
}

TEST(ChgrefTest, ExtractAnglesAtGimbalLockAndJustOutsideTheAsinDomain) {
    // Element (2, 0) of Rz Ry Rx is -sin(ay), so a value of +1 stands for a y angle of -90 degrees
    // and -1 for +90. This is why the expected angle carries the opposite sign.
    for (double sign : {1.0, -1.0}) {
        MTH_MATRIX_CHGREF m;
        m.SetIdentity();
        // Elements (0, 0) and (2, 2) both contain cos(ay) as a factor, which is zero at 90
        // degrees. The x and z angles can then no longer be told apart, and the test expects both
        // to be exactly 0.
        m.Set(0, 0, 0.0);
        m.Set(2, 2, 0.0);
        m.Set(2, 0, sign);
        m.ExtractAngles();
        double r[3];
        m.GetRotation(r);
        EXPECT_DOUBLE_EQ(r[1], -sign * M_PI / 2);
        EXPECT_EQ(r[0], 0.0);
        EXPECT_EQ(r[2], 0.0);

        // Rounding can leave a rotation element a hair beyond 1: the angle is still the limit.
        m.Set(2, 0, sign * (1 + 1e-15));
        // The matrix is read again on each call, so changing one element is enough. Here asin
        // would get an argument beyond 1 and give not-a-number without a limit.
        m.ExtractAngles();
        m.GetRotation(r);
        EXPECT_DOUBLE_EQ(r[1], -sign * M_PI / 2);
        EXPECT_FALSE(std::isnan(r[0]) || std::isnan(r[2]));
    }
}

TEST(ChgrefTest, TranslationAndChangeRef) {
    // With zero angles every sine is 0 and every cosine is 1, so the rotation block can be
    // compared exactly. The translation sits in the last column.
    MTH_MATRIX_CHGREF m = FromAngles(0, 0, 0, 1, 2, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m.Get(i, j), i == j ? 1.0 : 0.0);
    EXPECT_EQ(m.Get(0, 3), 1.0);
    EXPECT_EQ(m.Get(1, 3), 2.0);
    EXPECT_EQ(m.Get(2, 3), 3.0);
    EXPECT_EQ(m.Get(3, 3), 1.0);
    MTH_3D_DOUBLE out;
    ASSERT_TRUE(m.ChangeRef(MTH_3D_DOUBLE(0, 0, 0), &out));
    EXPECT_EQ(out, MTH_3D_DOUBLE(1, 2, 3));

    // 90 degrees about x acts first, then the translation.
    MTH_MATRIX_CHGREF rx = FromAngles(0, 0, 90, 10, 0, 0);
    // The point (0, 1, 0) turns into (0, 0, 1) and then moves to (10, 0, 1). The tolerance is
    // needed because the cosine of M_PI / 2 is about 6e-17 rather than 0.
    ASSERT_TRUE(rx.ChangeRef(MTH_3D_DOUBLE(0, 1, 0), &out));
    EXPECT_NEAR(out.GetX(), 10, 1e-15);
    EXPECT_NEAR(out.GetY(), 0, 1e-15);
    EXPECT_NEAR(out.GetZ(), 1, 1e-15);
}

TEST(ChgrefTest, ComputedFlagGuardsChangeRef) {
    MTH_3D_DOUBLE set[1] = {{1, 1, 1}};
    MTH_3D_DOUBLE out(7, 7, 7);

    MTH_MATRIX_CHGREF fresh;
    // A refused call must leave the output alone, so out still holds its starting 7, 7, 7.
    EXPECT_FALSE(fresh.ChangeRef(set[0], &out));
    EXPECT_EQ(out, MTH_3D_DOUBLE(7, 7, 7));

    MTH_MATRIX_CHGREF m = FromAngles(0, 0, 0, 1, 0, 0);
    ASSERT_TRUE(m.ChangeRef(set[0], &out));
    const double t[3] = {0, 0, 5};
    for (int step = 0; step < 4; ++step) {
        // Each step changes a copy, so m itself stays computed for the SetDimension check after
        // the loop. Every one of the four setters must clear the computed state, including the two
        // that only replace point sets.
        MTH_MATRIX_CHGREF c = m;
        if (step == 0) c.SetRef1(set);
        if (step == 1) c.SetRef2(set);
        if (step == 2) c.SetTranslation(t);
        if (step == 3) c.SetRotation(t);
        EXPECT_FALSE(c.ChangeRef(set[0], &out)) << step;
        // Recomputing makes the transform usable again whichever setter was called.
        c.ComputeFromRotTrans();
        EXPECT_TRUE(c.ChangeRef(set[0], &out)) << step;
    }
    // Changing the number of pairs does not invalidate the matrix.
    m.SetDimension(12);
    EXPECT_EQ(m.GetDimension(), 12);
    EXPECT_TRUE(m.ChangeRef(set[0], &out));
}

TEST(ChgrefTest, ProductComposesAndIsNotComputed) {
    const MTH_MATRIX_CHGREF a = FromAngles(30, -10, 45, 1, 2, 3);
    const MTH_MATRIX_CHGREF b = FromAngles(-60, 25, 5, -4, 0.5, 2);
    MTH_MATRIX_CHGREF ab = a * b;
    ASSERT_TRUE(ab.IsAllocated());
    EXPECT_EQ(ab.GetType(), MTH_TYPE_DOUBLE);
    const MTH_3D_DOUBLE p(0.3, -2, 7);
    MTH_3D_DOUBLE direct, viaB, twice;
    // The product fills the matrix but leaves it marked as not computed, so a caller has to call
    // SetComputed(true) before using it.
    EXPECT_FALSE(ab.ChangeRef(p, &direct));
    ab.SetComputed(true);
    ASSERT_TRUE(ab.ChangeRef(p, &direct));
    ASSERT_TRUE(b.ChangeRef(p, &viaB));
    // a * b applies b first and a second, so the product must agree with sending p through b and
    // then through a.
    ASSERT_TRUE(a.ChangeRef(viaB, &twice));
    EXPECT_NEAR(direct.GetX(), twice.GetX(), 1e-12);
    EXPECT_NEAR(direct.GetY(), twice.GetY(), 1e-12);
    EXPECT_NEAR(direct.GetZ(), twice.GetZ(), 1e-12);
    EXPECT_EQ(ab.Get(3, 3), 1.0);

    MTH_MATRIX_CHGREF empty;
    // A product with a deallocated operand on either side reports an allocation error through its
    // status, so callers have to check the result before using it.
    empty.Desallocate();
    const MTH_MATRIX_CHGREF failed = a * empty;
    EXPECT_FALSE(failed.IsAllocated());
    EXPECT_EQ(failed.GetStatusError(), MTH_STATUS_ALLOCATION);
    EXPECT_EQ((empty * a).GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(ChgrefTest, MeanDistanceOfPairedSets) {
    MTH_3D_DOUBLE src[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    MTH_3D_DOUBLE dst[3] = {{1, 0, 0}, {2, 0, 3}, {1, 1, 4}};
    // The comparisons below are on pointers: the object keeps the addresses of the caller's
    // arrays, which must therefore outlive it.
    MTH_MATRIX_CHGREF m(3, src, dst);
    EXPECT_EQ(m.GetRef1(), src);
    EXPECT_EQ(m.GetRef2(), dst);
    m.ChangeRefCost(false, nullptr);  // not computed: nothing happens
    EXPECT_EQ(m.GetCost(), 0.0);

    const double shift[3] = {1, 0, 0}, none[3] = {0, 0, 0};
    m.SetRotation(none);
    m.SetTranslation(shift);
    m.ComputeFromRotTrans();
    m.ChangeRefCost(false, nullptr);
    // The shift takes the source to (1, 0, 0), (2, 0, 0) and (1, 1, 0). The distances to the
    // paired targets are 0, 3 and 4, so the mean is 7 / 3.
    EXPECT_DOUBLE_EQ(m.GetCost(), (0 + 3 + 4) / 3.0);

    MTH_3D_DOUBLE out[3];
    // With true, the moved points go to the array passed in, and the source set keeps its own
    // values.
    m.ChangeRefCost(true, out);
    EXPECT_EQ(out[1], MTH_3D_DOUBLE(2, 0, 0));
    EXPECT_EQ(out[2], MTH_3D_DOUBLE(1, 1, 0));
    EXPECT_EQ(src[1], MTH_3D_DOUBLE(1, 0, 0));

    // No pairs: the last cost stays rather than 0 / 0.
    m.SetDimension(0);
    m.ChangeRefCost(false, nullptr);
    EXPECT_DOUBLE_EQ(m.GetCost(), 7.0 / 3.0);
}

TEST(ChgrefTest, AxesAndOriginAreStoredAsGiven) {
    // The three axes become the columns of the matrix and the origin becomes the last column.
    // Nothing is normalised: the first axis has length 2, and element (1, 0) is still 2.
    const MTH_MATRIX_CHGREF m(MTH_3D_VECT_DOUBLE(0, 2, 0), MTH_3D_VECT_DOUBLE(-1, 0, 0),
                              MTH_3D_VECT_DOUBLE(0, 0, 1), MTH_3D_DOUBLE(5, 6, 7));
    EXPECT_EQ(m.Get(1, 0), 2.0);
    EXPECT_EQ(m.Get(0, 1), -1.0);
    EXPECT_EQ(m.Get(2, 2), 1.0);
    EXPECT_EQ(m.Get(3, 0), 0.0);
    EXPECT_EQ(m.Get(3, 3), 1.0);
    double t[3];
    m.GetTranslation(t);
    EXPECT_EQ(t[2], 7.0);
    MTH_3D_DOUBLE out;
    // No compute call is needed after this constructor. The point (1, 1, 1) gives (0, 2, 0) + (-1,
    // 0, 0) + (0, 0, 1) + (5, 6, 7) = (4, 8, 8).
    ASSERT_TRUE(m.ChangeRef(MTH_3D_DOUBLE(1, 1, 1), &out));
    EXPECT_EQ(out, MTH_3D_DOUBLE(4, 8, 8));
}

TEST(ChgrefTest, QuaternionAndTranslationConstructor) {
    // The first four values are the quaternion with its scalar part first, and the last three are
    // the translation.
    const double identity[7] = {1, 0, 0, 0, 1, 2, 3};
    MTH_MATRIX_CHGREF m(identity);
    m.ComputeFromQuaternion();
    double r[3], q[4];
    m.GetRotation(r);
    m.GetQuaternion(q);
    EXPECT_EQ(q[0], 1.0);
    for (double a : r) EXPECT_EQ(a, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m.Get(i, j), i == j ? 1.0 : 0.0);
    EXPECT_EQ(m.Get(2, 3), 3.0);

    // A quaternion of norm 2 scales the rotation part by 4.
    const double doubled[7] = {2, 0, 0, 0, 0, 0, 0};
    MTH_MATRIX_CHGREF s(doubled);
    s.ComputeFromQuaternion();
    EXPECT_EQ(s.Get(1, 1), 4.0);
}
