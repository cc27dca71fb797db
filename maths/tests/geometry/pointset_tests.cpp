// Point-set distances and helpers.
#include <Maths/mth_pointset.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

// Checks distances between sets of 3D points, the rigid motion of a set and the integer
// comparators. The directed distance takes the nearest neighbour in the second set for each point
// of the first and keeps the largest of these; the symmetric one is the larger of the two
// directions. Sets come as pointer and count or as a vector, and a missing or empty one gives -1.
TEST(PointSetTest, HausdorffDistancesOfArraysAndLists) {
    const MTH_3D_DOUBLE a[1] = {{0, 0, 0}};
    const MTH_3D_DOUBLE b[2] = {{0, 0, 0}, {0, 0, 5}};
    // The only point of a is also in b, hence 0, while (0, 0, 5) of b lies 5 away from a.
    EXPECT_EQ(Mth_DirectedHausdorffDistance(a, b, 1, 2), 0.0);
    EXPECT_EQ(Mth_DirectedHausdorffDistance(b, a, 2, 1), 5.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(a, b, 1, 2), 5.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(b, a, 2, 1), 5.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(b, b, 2, 2), 0.0);

    const std::vector<MTH_3D_DOUBLE> la(a, a + 1), lb(b, b + 2);
    EXPECT_EQ(Mth_DirectedHausdorffDistance(&la, &lb), 0.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(&la, &lb), 5.0);
    EXPECT_EQ(Mth_PointToSetDistance(MTH_3D_DOUBLE(0, 0, 4), &lb), 1.0);

    // The nearest point is not the first one, and the farthest not the last one.
    const MTH_3D_DOUBLE c[3] = {{10, 0, 0}, {1, 0, 0}, {4, 0, 0}};
    const MTH_3D_DOUBLE d[3] = {{0, 0, 0}, {8, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(Mth_PointToSetDistance(MTH_3D_DOUBLE(0, 0, 0), c, 3), 1.0);
    // The points at 10, 1 and 4 lie 2, 1 and 2 from their nearest neighbours in d.
    EXPECT_EQ(Mth_DirectedHausdorffDistance(c, d, 3, 3), 2.0);
    // From d the nearest distances are 1, 2 and 1, so the largest belongs to the middle point.
    EXPECT_EQ(Mth_DirectedHausdorffDistance(d, c, 3, 3), 2.0);
}

TEST(PointSetTest, MissingOrEmptySetsHaveNoDistance) {
    const MTH_3D_DOUBLE a[1] = {{1, 2, 3}};
    const std::vector<MTH_3D_DOUBLE> list(a, a + 1), empty;
    // No real distance is negative, so -1 stays distinct from the 0 of coinciding sets.
    EXPECT_EQ(Mth_Hausdorff_Distance(nullptr, &list), -1.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(&list, nullptr), -1.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(&list, &empty), -1.0);
    EXPECT_EQ(Mth_DirectedHausdorffDistance(&empty, &list), -1.0);
    EXPECT_EQ(Mth_PointToSetDistance(a[0], &empty), -1.0);
    // The pointers are valid here, so the count alone must cause the refusal, negative as well as
    // zero.
    EXPECT_EQ(Mth_Hausdorff_Distance(a, a, 1, 0), -1.0);
    EXPECT_EQ(Mth_Hausdorff_Distance(a, a, -3, 1), -1.0);
    EXPECT_EQ(Mth_PointToSetDistance(a[0], nullptr, 4), -1.0);
}

TEST(PointSetTest, TransformationOfASet) {
    const MTH_3D_DOUBLE set[2] = {{0, 0, 0}, {1, -1, 2}};
    const double none[3] = {0, 0, 0};
    const double shift[3] = {1, 2, 3};
    const std::vector<MTH_3D_DOUBLE> moved = Mth_ApplyTransformationToSet(set, 2, none, shift);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0], MTH_3D_DOUBLE(1, 2, 3));
    EXPECT_EQ(moved[1], MTH_3D_DOUBLE(2, 1, 5));
    EXPECT_EQ(set[1], MTH_3D_DOUBLE(1, -1, 2));

    // 90 degrees about z turns x into y.
    const double quarter[3] = {90, 0, 0};
    // The first angle is the one about z. Only (1, -1, 2) is passed: x = 1 becomes y = 1, y = -1
    // becomes x = 1, and z stays 2. The tolerance absorbs the cosine of 90 degrees, which is not
    // exactly 0 in double.
    const std::vector<MTH_3D_DOUBLE> turned = Mth_ApplyTransformationToSet(set + 1, 1, quarter, none);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_NEAR(turned[0].GetX(), 1, 1e-12);
    EXPECT_NEAR(turned[0].GetY(), 1, 1e-12);
    EXPECT_NEAR(turned[0].GetZ(), 2, 1e-12);

    EXPECT_TRUE(Mth_ApplyTransformationToSet(nullptr, 2, none, shift).empty());
    EXPECT_TRUE(Mth_ApplyTransformationToSet(set, 0, none, shift).empty());
}

TEST(PointSetTest, ComparatorsScaleByAThousandAndTruncate) {
    struct Case {
        MTH_3D_DOUBLE a, b;
        int x, y, z, dist;
    };
    const Case cases[] = {
        {{1.0, 0, 0}, {1.0004, 0, 0}, 0, 0, 0, 0},
        {{2.0, 0, 0}, {1.0, 0, 0}, 1000, 0, 0, 1000},
        {{0, -1.5, 0}, {0, 0, 0}, 0, -1500, 0, 1500},
        {{0, 0, 0.0029}, {0, 0, 0}, 0, 0, 2, 2},
        {{1e12, 0, -1e12}, {0, 0, 0}, INT_MAX, 0, INT_MIN, INT_MAX},
    };
    // A difference of -0.0004 scales to -0.4 and becomes 0, and 0.0029 scales to 2.9 and becomes
    // 2. The last case scales to 1e15, which must saturate at the int limits because converting it
    // directly is undefined in C++.
    for (const Case& c : cases) {
        EXPECT_EQ(Mth_SortXCroissant(&c.a, &c.b), c.x);
        EXPECT_EQ(Mth_SortYCroissant(&c.a, &c.b), c.y);
        EXPECT_EQ(Mth_SortZCroissant(&c.a, &c.b), c.z);
        EXPECT_EQ(Mth_SortDist(&c.a, &c.b), c.dist);
    }
}
