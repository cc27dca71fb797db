// Points: defaults, exact equality, the three distance arithmetics.
#include <Maths/mth_point.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

// Pins the arithmetic of 2D and 3D points in double, float and int, from default values and memory
// layout through comparison to the distance functions. Each test builds its own points and shares
// no state, so the order of the tests does not matter. Results are compared exactly where
// truncation or float rounding is the property being tested.
TEST(Points, DefaultsAreZeroAndArraysAreContiguousCoordinates) {
    EXPECT_TRUE(MTH_3D_DOUBLE() == MTH_3D_DOUBLE(0, 0, 0));
    EXPECT_TRUE(MTH_3D_FLOAT() == MTH_3D_FLOAT(0, 0, 0));
    EXPECT_TRUE(MTH_3D_INTEGER() == MTH_3D_INTEGER(0, 0, 0));
    EXPECT_TRUE(MTH_2D_DOUBLE() == MTH_2D_DOUBLE(0, 0));
    EXPECT_TRUE(MTH_2D_FLOAT() == MTH_2D_FLOAT(0, 0));
    EXPECT_TRUE(MTH_2D_INTEGER() == MTH_2D_INTEGER(0, 0));
    // Other units walk arrays of points as plain coordinate arrays.
    static_assert(sizeof(MTH_3D_DOUBLE) == 3 * sizeof(double));
    static_assert(sizeof(MTH_2D_INTEGER) == 2 * sizeof(int));
    static_assert(std::is_trivially_copyable_v<MTH_3D_FLOAT>);
    MTH_3D_DOUBLE pts[2] = {{1, 2, 3}, {4, 5, 6}};
    const double* raw = &pts[0].x;
    // Index 4 is 3 * 1 + 1, the y of the second point, which holds only if no padding lies between
    // the points.
    EXPECT_EQ(raw[4], 5.0);
}

TEST(Points, AccessorsAndSetters) {
    MTH_3D_DOUBLE p;
    p.Set3DCoord(1, 2, 3);
    p.SetZ(-4);
    EXPECT_EQ(p.GetX(), 1.0);
    EXPECT_EQ(p.GetY(), 2.0);
    EXPECT_EQ(p.GetZ(), -4.0);
    MTH_2D_INTEGER s;
    s.Set2DCoord(512, 256);
    s.SetY(128);
    EXPECT_EQ(s.GetX(), 512);
    EXPECT_EQ(s.GetY(), 128);
    MTH_3D_DOUBLE q(p);
    EXPECT_TRUE(q == p);
}

TEST(Points, EqualityIsExact) {
    // In double, 0.1 + 0.2 gives 0.30000000000000004, so an equality with a tolerance would fail
    // here.
    EXPECT_FALSE(MTH_3D_DOUBLE(0.1 + 0.2, 0, 0) == MTH_3D_DOUBLE(0.3, 0, 0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MTH_3D_DOUBLE p(nan, 0, 0);
    // NaN differs from itself, so a bytewise comparison or a shortcut for the same object would
    // break this.
    EXPECT_FALSE(p == p);
    const MTH_2D_FLOAT f(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    EXPECT_FALSE(f == f);
}

TEST(Points, Distances) {
    EXPECT_DOUBLE_EQ(MTH_3D_DOUBLE(0, 0, 0).Distance(MTH_3D_DOUBLE(1, 2, 2)), 3.0);
    EXPECT_DOUBLE_EQ(MTH_2D_DOUBLE(1, 1).Distance(MTH_2D_DOUBLE(4, 5)), 5.0);
    // Integer distances truncate the root.
    struct Case {
        MTH_2D_INTEGER a, b;
        int expected;
    };
    // The root of 8 is 2.83 and becomes 2, where rounding to nearest would give 3.
    const Case cases2[] = {{{0, 0}, {2, 2}, 2},
                           {{0, 0}, {1, 1}, 1},
                           {{0, 0}, {3, 4}, 5},
                           {{-3, 0}, {0, 4}, 5},
                           {{0, 0}, {0, 0}, 0}};
    for (const Case& c : cases2) EXPECT_EQ(c.a.Distance(c.b), c.expected);
    EXPECT_EQ(MTH_3D_INTEGER(0, 0, 0).Distance(MTH_3D_INTEGER(1, 1, 1)), 1);
    EXPECT_EQ(MTH_3D_INTEGER(1, 1, 1).Distance(MTH_3D_INTEGER(2, 3, 3)), 3);
    // Far-apart positions do not overflow.
    EXPECT_EQ(MTH_2D_INTEGER(-50000, 0).Distance(MTH_2D_INTEGER(50000, 0)), 100000);
}

TEST(Points, FloatDistanceRoundsDifferencesAndSquaresToFloat) {
    const MTH_3D_FLOAT a(0.1f, 0.0f, 0.0f);
    const MTH_3D_FLOAT b(0.0f, 0.0f, 0.0f);
    // Difference and square are both stored as float and only the root is taken in double. A
    // square formed in double would keep digits that sq has lost, and the exact comparisons would
    // fail.
    const float d = 0.0f - 0.1f;
    const float sq = d * d;
    EXPECT_EQ(a.Distance(b), std::sqrt(static_cast<double>(sq)));
    EXPECT_EQ(MTH_2D_FLOAT(0.1f, 0.0f).Distance(MTH_2D_FLOAT()), std::sqrt(static_cast<double>(sq)));
    EXPECT_DOUBLE_EQ(MTH_3D_FLOAT(1, 1, 1).Distance(MTH_3D_FLOAT(4, 5, 1)), 5.0);
}

TEST(Points, DistanceHypIsReducedAndClamped) {
    const MTH_3D_DOUBLE p(1, 2, 3);
    // The results fit the distance minus the first argument plus the second: 0 - 1 + 3 is 2, 0 - 3
    // + 1 is -2 and is clamped to 0, 5 - 2 + 0 is 3.
    EXPECT_DOUBLE_EQ(p.Distance_hyp(p, 1, 3), 2.0);
    EXPECT_DOUBLE_EQ(p.Distance_hyp(p, 3, 1), 0.0);
    EXPECT_DOUBLE_EQ(MTH_3D_DOUBLE().Distance_hyp(MTH_3D_DOUBLE(0, 3, 4), 2, 0), 3.0);
    // NaN must survive the clamp: std::max(0.0, value) would turn it into 0.
    EXPECT_TRUE(std::isnan(p.Distance_hyp(p, std::nan(""), 0)));
}
