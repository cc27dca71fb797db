// Rotation quaternions of the rigid transform.
#include <Maths/mth_matrix_chgref.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

void ExpectQuaternion(const MTH_MATRIX_CHGREF& m, double w, double x, double y, double z, double tol) {
    double q[4];
    m.GetQuaternion(q);
    EXPECT_NEAR(q[0], w, tol);
    EXPECT_NEAR(q[1], x, tol);
    EXPECT_NEAR(q[2], y, tol);
    EXPECT_NEAR(q[3], z, tol);
}

// A transform holding the quaternion q (and no translation).
MTH_MATRIX_CHGREF WithQuaternion(double w, double x, double y, double z) {
    const double v[7] = {w, x, y, z, 0, 0, 0};
    return MTH_MATRIX_CHGREF(v);
}

}  // namespace

TEST(QuaternionTest, FromAxisAngleAtSinglePrecision) {
    const float zAxis[3] = {0, 0, 1};
    double q[4];
    MTH_MATRIX_CHGREF::FromAxisAngle(zAxis, 90, q);
    EXPECT_EQ(q[0], static_cast<double>(0.70710677f));
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], static_cast<double>(0.70710677f));
    EXPECT_NEAR(q[0], 0.7071068, 5e-8);

    // The axis is used unchanged: a non-unit axis gives a non-unit quaternion.
    const float longAxis[3] = {2, 0, 0};
    MTH_MATRIX_CHGREF::FromAxisAngle(longAxis, 180, q);
    EXPECT_NEAR(q[1], 2.0, 1e-7);
}

TEST(QuaternionTest, MatrixAgreesWithRotationAngles) {
    const float xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0}, zAxis[3] = {0, 0, 1};
    const double table[][3] = {{0, 0, 0},       {10, 20, 30}, {-45, 60, 10},
                               {170, -80, -90}, {90, 0, 0},   {0, 0, 135}};
    for (const auto& a : table) {
        SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
        // qz qy qx: the x rotation acts first, as in FormRotationMatrix.
        double qz[4], qy[4], qx[4];
        MTH_MATRIX_CHGREF::FromAxisAngle(zAxis, static_cast<float>(a[0]), qz);
        MTH_MATRIX_CHGREF::FromAxisAngle(yAxis, static_cast<float>(a[1]), qy);
        MTH_MATRIX_CHGREF::FromAxisAngle(xAxis, static_cast<float>(a[2]), qx);
        MTH_MATRIX_CHGREF fromQ;
        fromQ.MultQuaternion(qy, qx);
        double yx[4];
        fromQ.GetQuaternion(yx);
        fromQ.MultQuaternion(qz, yx);
        fromQ.ComputeFromQuaternion();

        MTH_MATRIX_CHGREF fromAngles;
        FormRotationMatrix(a[0], a[1], a[2], &fromAngles);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(fromQ.Get(i, j), fromAngles.Get(i, j), 1e-6) << i << "," << j;

        // The same rotation applied step by step, each new one after the current.
        MTH_MATRIX_CHGREF steps(xAxis, static_cast<float>(a[2]));
        steps.MultQuaternion(yAxis, static_cast<float>(a[1]));
        steps.MultQuaternion(zAxis, static_cast<float>(a[0]));
        steps.ComputeFromQuaternion();
        EXPECT_EQ(steps.GetType(), MTH_TYPE_FLOAT);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(steps.Get(i, j), fromAngles.Get(i, j), 1e-6);
    }
}

TEST(QuaternionTest, ToAxisAngleRoundTrip) {
    MTH_MATRIX_CHGREF none = WithQuaternion(1, 0, 0, 0);
    float axis[3] = {9, 9, 9};
    float angle = 9;
    none.ToAxisAngle(axis, angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis[0], 0.0f);
    EXPECT_EQ(axis[1], 1.0f);
    EXPECT_EQ(axis[2], 0.0f);

    const struct {
        float axis[3];
        float angle;
    } cases[] = {{{0, 0, 1}, 90},
                 {{1, 0, 0}, 1},
                 {{0.6f, 0, 0.8f}, 200},
                 {{0, -1, 0}, 359},
                 {{0.48f, 0.6f, 0.64f}, 45}};
    for (const auto& c : cases) {
        MTH_MATRIX_CHGREF m(c.axis, c.angle);
        m.ToAxisAngle(axis, angle);
        EXPECT_NEAR(angle, c.angle, 2e-3) << c.angle;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(axis[i], c.axis[i], 1e-5) << c.angle;
    }

    // |w| a hair above 1 (rounding after Normalize) reads as no rotation, not NaN.
    MTH_MATRIX_CHGREF over = WithQuaternion(1 + 1e-12, 1e-9, 0, 0);
    over.ToAxisAngle(axis, angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis[0], 1.0f);
}

TEST(QuaternionTest, Normalize) {
    const struct {
        double in[4], out[4];
    } cases[] = {
        {{2, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5}}, {{0, 0, 0, -3}, {0, 0, 0, -1}}};
    for (const auto& c : cases) {
        MTH_MATRIX_CHGREF m = WithQuaternion(c.in[0], c.in[1], c.in[2], c.in[3]);
        m.Normalize();
        ExpectQuaternion(m, c.out[0], c.out[1], c.out[2], c.out[3], 1e-15);
    }
    // The zero quaternion has no direction: it stays zero instead of turning into NaN.
    MTH_MATRIX_CHGREF zero = WithQuaternion(0, 0, 0, 0);
    zero.Normalize();
    ExpectQuaternion(zero, 0, 0, 0, 0, 0);
}

TEST(QuaternionTest, ProductsIncludingTheObjectsOwnQuaternion) {
    // The axis-and-angle form multiplies into the object's own quaternion (passed as b): every
    // output must be formed before any store, giving what a separate copy gives.
    const float axis[3] = {0.6f, 0.8f, 0};
    MTH_MATRIX_CHGREF own = WithQuaternion(0.1, 0.7, 0.1, -0.7);
    double before[4], r[4];
    own.GetQuaternion(before);
    own.MultQuaternion(axis, 50);
    MTH_MATRIX_CHGREF::FromAxisAngle(axis, 50, r);
    MTH_MATRIX_CHGREF separate;
    separate.MultQuaternion(r, before);
    double q[4];
    separate.GetQuaternion(q);
    ExpectQuaternion(own, q[0], q[1], q[2], q[3], 0);

    // Hamilton product of the basis: i j = k, j i = -k; the identity on the left changes nothing.
    const double i[4] = {0, 1, 0, 0}, j[4] = {0, 0, 1, 0}, one[4] = {1, 0, 0, 0};
    const double a[4] = {0.5, 0.5, -0.5, 0.5};
    MTH_MATRIX_CHGREF m;
    m.MultQuaternion(i, j);
    ExpectQuaternion(m, 0, 0, 0, 1, 0);
    m.MultQuaternion(j, i);
    ExpectQuaternion(m, 0, 0, 0, -1, 0);
    m.MultQuaternion(one, a);
    ExpectQuaternion(m, a[0], a[1], a[2], a[3], 0);
}

TEST(QuaternionTest, OpenGLMatrixIsColumnMajorWithTranslationLast) {
    const double v[7] = {1, 0, 0, 0, 1, 2, 3};
    MTH_MATRIX_CHGREF m(v);
    float gl[16];
    m.glMatrixComputeFromQuaternion(gl);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(gl[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(gl[12], 1.0f);
    EXPECT_EQ(gl[13], 2.0f);
    EXPECT_EQ(gl[14], 3.0f);
    EXPECT_EQ(gl[15], 1.0f);

    // 90 degrees about z: element (row 1, column 0) = 1 lands at index 1, (0, 1) = -1 at index 4.
    const float zAxis[3] = {0, 0, 1};
    MTH_MATRIX_CHGREF r(zAxis, 90);
    r.glMatrixComputeFromQuaternion(gl);
    EXPECT_NEAR(gl[1], 1.0f, 1e-6);
    EXPECT_NEAR(gl[4], -1.0f, 1e-6);
    EXPECT_NEAR(gl[0], 0.0f, 1e-6);
    double angles[3];
    r.GetRotation(angles);
    EXPECT_NEAR(angles[2], M_PI / 2, 1e-3);
}
