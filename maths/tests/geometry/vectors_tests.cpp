// 3D vectors: the cached norm, products and normalisation in the three arithmetics.
#include <Maths/mth_vector.h>
#include <gtest/gtest.h>

#include <cmath>

// Checks that a vector carries its length in norm next to its components. A default vector has
// norm -1, while construction from components or points computes it, and products and differences
// return vectors with the norm already filled in. Writing a component directly does not refresh
// norm, so Normalise measures the components again before it divides and then sets norm to 1.
TEST(Vectors, NormIsMinusOneUntilComputedAndCopiesKeepIt) {
    EXPECT_EQ(MTH_3D_VECT_DOUBLE().norm, -1.0);
    EXPECT_EQ(MTH_3D_VECT_FLOAT().norm, -1.0f);
    EXPECT_EQ(MTH_3D_VECT_INTEGER().norm, -1);
    const MTH_3D_VECT_DOUBLE d;
    const MTH_3D_VECT_DOUBLE copy(d);
    EXPECT_EQ(copy.norm, -1.0);
    MTH_3D_VECT_DOUBLE assigned(1, 2, 3);
    // The target already had a computed norm, which the assignment must replace with -1 along with
    // the components.
    assigned = d;
    EXPECT_EQ(assigned.norm, -1.0);
    EXPECT_EQ(assigned.x, 0.0);
    // Changing a component leaves the cache as it was.
    MTH_3D_VECT_DOUBLE v(3, 4, 0);
    v.x = 0;
    // The vector is now (0, 4, 0) with length 4, so norm must not be relied on after a direct
    // write.
    EXPECT_EQ(v.norm, 5.0);
}

TEST(Vectors, FromTwoPointsInAllArithmetics) {
    // The vector runs from the first point to the second, so the first is subtracted: (4 - 1, 5 -
    // 1, 1 - 1).
    const MTH_3D_VECT_DOUBLE d(MTH_3D_DOUBLE(1, 1, 1), MTH_3D_DOUBLE(4, 5, 1));
    EXPECT_EQ(d.x, 3.0);
    EXPECT_EQ(d.y, 4.0);
    EXPECT_EQ(d.z, 0.0);
    EXPECT_EQ(d.norm, 5.0);
    const MTH_3D_VECT_FLOAT f(MTH_3D_FLOAT(1, 1, 1), MTH_3D_FLOAT(4, 5, 1));
    EXPECT_EQ(f.y, 4.0f);
    EXPECT_EQ(f.norm, 5.0f);
    const MTH_3D_VECT_INTEGER i(MTH_3D_INTEGER(1, 1, 1), MTH_3D_INTEGER(4, 5, 1));
    EXPECT_EQ(i.x, 3);
    EXPECT_EQ(i.norm, 5);
    EXPECT_EQ(MTH_3D_VECT_DOUBLE(MTH_3D_DOUBLE(1, 2, 2)).norm, 3.0);
    EXPECT_EQ(MTH_3D_VECT_INTEGER(2, 2, 1).norm, 3);
}

TEST(Vectors, ProductsBuildNewVectorsWithTheirNorm) {
    const MTH_3D_VECT_DOUBLE ex(1, 0, 0), ey(0, 1, 0);
    // Between vectors, ^ is the cross product and * the dot product. In C++ ^ binds more loosely
    // than *, + and ==, so mixed expressions need parentheses.
    const MTH_3D_VECT_DOUBLE ez = ex ^ ey;
    EXPECT_EQ(ez.x, 0.0);
    EXPECT_EQ(ez.y, 0.0);
    EXPECT_EQ(ez.z, 1.0);
    EXPECT_EQ(ez.norm, 1.0);
    const MTH_3D_VECT_DOUBLE a(1, 2, 3), b(-2, 0.5, 4);
    const MTH_3D_VECT_DOUBLE c = a ^ b;
    EXPECT_DOUBLE_EQ(c.x, 2 * 4 - 3 * 0.5);
    EXPECT_DOUBLE_EQ(c.y, 3 * -2 - 1 * 4);
    EXPECT_DOUBLE_EQ(c.z, 1 * 0.5 - 2 * -2);
    // The cross product is perpendicular to its factors: c is (6.5, -10, 4.5), and 6.5 - 20 + 13.5
    // is 0.
    EXPECT_NEAR(c * a, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(a * b, -2 + 1 + 12);

    const MTH_3D_VECT_DOUBLE twice = a * 2.0;
    EXPECT_EQ(twice.z, 6.0);
    EXPECT_DOUBLE_EQ(twice.norm, std::sqrt(56.0));
    EXPECT_EQ(a.x, 1.0);
    const MTH_3D_VECT_DOUBLE scaledByFloat = a * 0.1f;
    // The factor is widened from float and keeps its float rounding, so the result is not the
    // double 0.1.
    EXPECT_EQ(scaledByFloat.x, static_cast<double>(0.1f));

    const MTH_3D_VECT_DOUBLE diff = b - a;
    EXPECT_EQ(diff.x, -3.0);
    EXPECT_DOUBLE_EQ(diff.norm, std::sqrt(9 + 2.25 + 1));

    const MTH_3D_VECT_FLOAT fz = MTH_3D_VECT_FLOAT(1, 0, 0) ^ MTH_3D_VECT_FLOAT(0, 1, 0);
    EXPECT_EQ(fz.z, 1.0f);
    EXPECT_EQ(fz.norm, 1.0f);
    EXPECT_EQ(MTH_3D_VECT_FLOAT(1, 2, 3) * MTH_3D_VECT_FLOAT(4, 5, 6), 32.0);
    const MTH_3D_VECT_INTEGER iz = MTH_3D_VECT_INTEGER(2, 0, 0) ^ MTH_3D_VECT_INTEGER(0, 3, 0);
    EXPECT_EQ(iz.z, 6);
    EXPECT_EQ(iz.norm, 6);
    EXPECT_EQ(MTH_3D_VECT_INTEGER(1, 2, 3) * MTH_3D_VECT_INTEGER(4, 5, 6), 32.0);
    // Large integer components: the dot product is exact.
    EXPECT_EQ(MTH_3D_VECT_INTEGER(100000, 0, 0) * MTH_3D_VECT_INTEGER(100000, 0, 0), 1e10);
}

TEST(Vectors, Normalise) {
    MTH_3D_VECT_DOUBLE d(3, 4, 0);
    d.Normalise();
    EXPECT_DOUBLE_EQ(d.x, 0.6);
    EXPECT_DOUBLE_EQ(d.y, 0.8);
    EXPECT_EQ(d.norm, 1.0);
    // The cache is recomputed, not trusted.
    MTH_3D_VECT_DOUBLE stale(3, 4, 0);
    stale.x = 0;
    stale.y = 2;
    // Dividing by the stale norm of 5 would leave y at 0.4 instead of 1.
    stale.Normalise();
    EXPECT_DOUBLE_EQ(stale.y, 1.0);

    MTH_3D_VECT_DOUBLE zero(0, 0, 0);
    zero.Normalise();
    EXPECT_EQ(zero.x, 0.0);
    // Without a direction the components stay 0 rather than becoming NaN, yet norm is still set to
    // 1. A norm of 1 therefore does not prove unit length.
    EXPECT_EQ(zero.norm, 1.0);

    MTH_3D_VECT_FLOAT f(0, 0, 2);
    f.Normalise();
    EXPECT_EQ(f.z, 1.0f);
    EXPECT_EQ(f.norm, 1.0f);

    struct Case {
        MTH_3D_VECT_INTEGER v;
        int x, y, z;
    };
    // Integer quotients are cut toward zero: (2, 2, 1) has norm 3 and 2 / 3 is 0, so the whole
    // vector vanishes, while -7 / 7 keeps its -1.
    Case cases[] = {{{2, 2, 1}, 0, 0, 0},
                    {{3, 4, 0}, 0, 0, 0},
                    {{5, 0, 0}, 1, 0, 0},
                    {{0, 0, 0}, 0, 0, 0},
                    {{0, -7, 0}, 0, -1, 0}};
    for (Case& c : cases) {
        c.v.Normalise();
        EXPECT_EQ(c.v.x, c.x);
        EXPECT_EQ(c.v.y, c.y);
        EXPECT_EQ(c.v.z, c.z);
        EXPECT_EQ(c.v.norm, 1);
    }
}
