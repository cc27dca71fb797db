// Plane, line and slice-orientation geometry.
#include <Maths/mth_geometry.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Three points of the plane z = 0. Their order matters for signed results: (1, 0, 0) x (0, 1, 0)
// gives a normal along +z.
const MTH_3D_DOUBLE kXYPlane[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

void ExpectPoint(const MTH_3D_DOUBLE& p, double x, double y, double z) {
    EXPECT_NEAR(p.GetX(), x, 1e-12);
    EXPECT_NEAR(p.GetY(), y, 1e-12);
    EXPECT_NEAR(p.GetZ(), z, 1e-12);
}

}  // namespace

TEST(GeometryTest, ProjectionOnPlaneAndDegeneratePlane) {
    MTH_3D_DOUBLE result(9, 9, 9);
    EXPECT_EQ(Mth_3D_PointProjectionOnPlan(kXYPlane, MTH_3D_DOUBLE(1, 2, 5), &result), 0);
    ExpectPoint(result, 1, 2, 0);

    // An oblique plane: the projection lies on it and the offset is along its normal.
    const MTH_3D_DOUBLE tilted[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The plane is x + y + z = 1. The point (1, 1, 1) has the sum 3, so removing the excess of 2
    // along the normal takes 2/3 from each coordinate and leaves 1/3.
    ASSERT_EQ(Mth_3D_PointProjectionOnPlan(tilted, MTH_3D_DOUBLE(1, 1, 1), &result), 0);
    ExpectPoint(result, 1.0 / 3, 1.0 / 3, 1.0 / 3);

    // Points on one line define no normal, so the call returns -1 and the earlier content of
    // result must survive.
    const MTH_3D_DOUBLE collinear[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    result.Set3DCoord(7, 8, 9);
    EXPECT_EQ(Mth_3D_PointProjectionOnPlan(collinear, MTH_3D_DOUBLE(1, 2, 5), &result), -1);
    ExpectPoint(result, 7, 8, 9);
}

TEST(GeometryTest, SignedDistanceToPlaneFollowsTheNormal) {
    MTH_3D_DOUBLE pts[4] = {kXYPlane[0], kXYPlane[1], kXYPlane[2], {0, 0, 2}};
    // The fourth array element is the point whose side of the plane sets the sign. At z = 2 it
    // lies on the side of the normal and gives +3; at z = -1 it lies on the other side and gives
    // -3. The size is the height difference between the two points in both cases.
    EXPECT_DOUBLE_EQ(Mth_3D_PointDiffToNormal(pts, MTH_3D_DOUBLE(0, 0, -1)), 3.0);
    pts[3] = MTH_3D_DOUBLE(0, 0, -1);
    EXPECT_DOUBLE_EQ(Mth_3D_PointDiffToNormal(pts, MTH_3D_DOUBLE(0, 0, 2)), -3.0);
    // Collinear plane points: null normal, every point counts as on the positive side.
    MTH_3D_DOUBLE line[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, -1}};
    EXPECT_DOUBLE_EQ(Mth_3D_PointDiffToNormal(line, MTH_3D_DOUBLE(0, 0, 2)), 3.0);
}

TEST(GeometryTest, ProjectionOnSegmentIsNotClamped) {
    const MTH_3D_DOUBLE seg[2] = {{0, 0, 0}, {1, 0, 0}};
    // The point lies beyond the end of the segment. Its parameter is (2 * 1 + 1 * 0) / 1 = 2,
    // where 0 and 1 are the two ends, and the projection stays at x = 2 instead of stopping at x =
    // 1.
    const MTH_3D_DOUBLE q(2, 1, 0);
    MTH_3D_DOUBLE result;
    double t = -5;
    EXPECT_EQ(Mth_3D_PointProjectionOnSegment(seg, &q, &result, &t), 0);
    ExpectPoint(result, 2, 0, 0);
    EXPECT_DOUBLE_EQ(t, 2.0);

    const MTH_3D_DOUBLE same[2] = {{1, 1, 1}, {1, 1, 1}};
    result.Set3DCoord(4, 5, 6);
    t = -5;
    // Equal end points give no direction. The call fails and sets t to 0, overwriting the -5, but
    // does not touch result.
    EXPECT_EQ(Mth_3D_PointProjectionOnSegment(same, &q, &result, &t), -1);
    EXPECT_EQ(t, 0.0);
    ExpectPoint(result, 4, 5, 6);
}

TEST(GeometryTest, PlaneFitThroughPoints) {
    StdRecordingDialogHandler recorder;
    double coeffs[4] = {9, 9, 9, 9};
    const MTH_3D_DOUBLE axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Two points cannot fix a plane, so the call returns 0 and leaves the coefficients as they
    // were. Success is 1 here, unlike the projection functions, where 0 means success.
    EXPECT_EQ(Mth_3D_CalculCoeffPlan(axes, 2, coeffs), 0);
    EXPECT_EQ(coeffs[0], 9);

    // The plane x + y + z = 1 comes back as -x - y - z + 1 = 0, because the constant term is
    // scaled to 1.
    ASSERT_EQ(Mth_3D_CalculCoeffPlan(axes, 3, coeffs), 1);
    EXPECT_NEAR(coeffs[0], -1, 1e-12);
    EXPECT_NEAR(coeffs[1], -1, 1e-12);
    EXPECT_NEAR(coeffs[2], -1, 1e-12);
    EXPECT_EQ(coeffs[3], 1.0);

    // Five points of 2 x + 4 y - z + 1 = 0.
    const MTH_3D_DOUBLE five[5] = {{0, 0, 1}, {1, 0, 3}, {0, 1, 5}, {1, 1, 7}, {2, 1, 9}};
    // For the last point, (2, 1, 9), the equation gives 4 + 4 - 9 + 1 = 0. Five points exceed the
    // minimum of three, so this also covers the overdetermined case.
    ASSERT_EQ(Mth_3D_CalculCoeffPlan(five, 5, coeffs), 1);
    EXPECT_NEAR(coeffs[0], 2, 1e-9);
    EXPECT_NEAR(coeffs[1], 4, 1e-9);
    EXPECT_NEAR(coeffs[2], -1, 1e-9);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(GeometryTest, SingularPlaneFitFails) {
    StdRecordingDialogHandler recorder;
    // Every point at the origin: the least-squares answer is 0 x + 0 y + 0 z + 1 = 0, no plane.
    const MTH_3D_DOUBLE origin[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double coeffs[4] = {9, 9, 9, 9};
    EXPECT_EQ(Mth_3D_CalculCoeffPlan(origin, 3, coeffs), 0);
    // The starting 9s must remain, so a failed fit cannot pass on the meaningless 0, 0, 0, 1.
    EXPECT_EQ(coeffs[0], 9);
    EXPECT_EQ(coeffs[3], 9);
}

TEST(GeometryTest, ClosestPointsOfTwoLines) {
    const double xAxis[2][3] = {{0, 0, 0}, {1, 0, 0}};
    const double above[2][3] = {{0, 0, 1}, {0, 1, 1}};
    double p[3] = {9, 9, 9};
    // The return value is the distance between the two lines, and p receives the midpoint of the
    // shortest segment: halfway from z = 0 to z = 1.
    EXPECT_DOUBLE_EQ(Mth_3D_LinesIntersection(xAxis, above, p), 1.0);
    EXPECT_DOUBLE_EQ(p[0], 0);
    EXPECT_DOUBLE_EQ(p[1], 0);
    EXPECT_DOUBLE_EQ(p[2], 0.5);

    // Skew lines off the origin: both closest points and their parameters.
    const double a[2][3] = {{1, 2, 3}, {3, 2, 3}};
    const double b[2][3] = {{5, 0, -1}, {5, 4, -1}};
    double s[2][3], mu[2];
    // The first line runs along x at y = 2, z = 3 and the second along y at x = 5, z = -1, so they
    // are closest at (5, 2, 3) and (5, 2, -1). The parameters are (5 - 1) / 2 = 2 and 2 / 4 = 0.5,
    // again not limited to the range 0 to 1.
    ASSERT_EQ(Mth_3D_ShortSegmentBetweenLines(a, b, s, mu), 0);
    EXPECT_DOUBLE_EQ(mu[0], 2.0);
    EXPECT_DOUBLE_EQ(mu[1], 0.5);
    EXPECT_DOUBLE_EQ(s[0][0], 5);
    EXPECT_DOUBLE_EQ(s[0][2], 3);
    EXPECT_DOUBLE_EQ(s[1][1], 2);
    EXPECT_DOUBLE_EQ(s[1][2], -1);

    const double parallel[2][3] = {{0, 1, 0}, {2, 1, 0}};
    const double point[2][3] = {{1, 1, 1}, {1, 1, 1}};
    p[0] = 9;
    // A distance cannot be negative, so -1 is free to mean failure. Parallel lines have no single
    // closest pair, and a line given by two equal points has no direction.
    EXPECT_EQ(Mth_3D_LinesIntersection(xAxis, parallel, p), -1.0);
    EXPECT_EQ(Mth_3D_ShortSegmentBetweenLines(point, xAxis, s, mu), -1);
    EXPECT_EQ(p[0], 9);
}

TEST(GeometryTest, SliceOrientationFromNormal) {
    struct Case {
        double x, y, z;
        short code1, code2;
        double angle1, angle2;
    };
    // Axial, sagittal and coronal normals, then single obliquities of 10 degrees.
    const double c10 = std::cos(10 * M_PI / 180), s10 = std::sin(10 * M_PI / 180);
    const Case cases[] = {
        {0, 0, 1, 1, 5, 0, 0},      {1, 0, 0, 2, 4, 0, 0},      {0, 1, 0, 6, 6, 0, 0},
        {0, s10, c10, 5, 5, 10, 0}, {s10, 0, c10, 1, 5, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "normal " << c.x << " " << c.y << " " << c.z);
        const MTH_3D_VECT_DOUBLE n(c.x, c.y, c.z);
        // The starting values match no expected result in the table, so an output that is not
        // written makes the check fail.
        short code1 = -1, code2 = -1;
        double angle1 = 99, angle2 = 99;
        Mth_3D_CalculParamCoupePerp(&n, &code1, &code2, &angle1, &angle2);
        EXPECT_EQ(code1, c.code1);
        EXPECT_EQ(code2, c.code2);
        EXPECT_NEAR(angle1, c.angle1, 1e-9);
        EXPECT_NEAR(angle2, c.angle2, 1e-9);
    }
}

TEST(GeometryTest, VertAndObliqTurnTheNormal) {
    const MTH_3D_VECT_DOUBLE n(0.2, 0.3, 0.9);
    short a1, a2, b1, b2;
    double x1, x2, y1, y2;
    // For n = (x, y, z) these are (-z, 0, -x) and (-y, x, 0). The Vert and Obliq functions must
    // give the same result as the Perp function applied to these turned normals, and the doubles
    // are compared exactly.
    const MTH_3D_VECT_DOUBLE vert(-0.9, 0, -0.2), obliq(-0.3, 0.2, 0);
    Mth_3D_CalculParamCoupeVert(&n, &a1, &a2, &x1, &x2);
    Mth_3D_CalculParamCoupePerp(&vert, &b1, &b2, &y1, &y2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_EQ(x1, y1);
    EXPECT_EQ(x2, y2);
    Mth_3D_CalculParamCoupeObliq(&n, &a1, &a2, &x1, &x2);
    Mth_3D_CalculParamCoupePerp(&obliq, &b1, &b2, &y1, &y2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_EQ(x1, y1);
    EXPECT_EQ(x2, y2);
}

TEST(GeometryTest, OrientationRecordFromCodes) {
    struct Case {
        short code1, code2;
        double angle1, angle2;
        short type;
        const char *plane1, *plane2, *plane3;
        short out1, out2;
    };
    // The expected angles are whole degrees with halves rounded away from zero: 12.5 gives 13,
    // -12.5 gives -13 and -20.7 gives -21. The expected type matches the number of real tilts, so
    // 0.4 and -0.4 count as none. When only the second angle is set, as with 7.6, its rounded
    // value 8 lands in angle1.
    const Case cases[] = {
        {1, 0, 0, 0, 0, "AXI", " ", " ", 0, 0},       {6, 0, 0.4, -0.4, 0, "COR", " ", " ", 0, 0},
        {2, 0, 12.5, 0, 1, "SAG", "AXI", " ", 13, 0}, {2, 0, -12.5, 0, 1, "SAG", "AXI", " ", -13, 0},
        {0, 5, 0, 7.6, 1, "AXI", "COR", " ", 8, 0},   {3, 6, 10.2, -20.7, 2, "COR", "SAG", "AXI", 10, -21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codes " << c.code1 << " " << c.code2);
        Orient_Coupe_Irm o{};
        Mth_3D_Trans_Cod_IRM(c.code1, c.code2, c.angle1, c.angle2, &o);
        EXPECT_EQ(o.orientationType, c.type);
        EXPECT_STREQ(o.plane1, c.plane1);
        EXPECT_STREQ(o.plane2, c.plane2);
        EXPECT_STREQ(o.plane3, c.plane3);
        EXPECT_EQ(o.angle1, c.out1);
        EXPECT_EQ(o.angle2, c.out2);
    }

    // A double obliquity with codes 4..6 sets only the type; unknown codes keep the planes.
    Orient_Coupe_Irm o{};
    std::strcpy(o.plane1, "XYZ");
    Mth_3D_Trans_Cod_IRM(5, 0, 10, 20, &o);
    EXPECT_EQ(o.orientationType, 2);
    EXPECT_STREQ(o.plane1, "XYZ");
    // Angles beyond the range of a short saturate instead of wrapping.
    Mth_3D_Trans_Cod_IRM(2, 0, 1e9, 0, &o);
    EXPECT_EQ(o.angle1, 32767);
}

TEST(GeometryTest, ShiftMeanAlongTheMainPlaneAxis) {
    // The two points average to (3, 6, 9). SAG reads the x value, COR the y value and AXI the z
    // value.
    const MTH_3D_DOUBLE a(2, 4, 6), b(4, 8, 12);
    const struct {
        const char* plane;
        double expected;
    } cases[] = {{"SAG", 3}, {"COR", 6}, {"AXI", 9}, {"XYZ", -1}};
    for (const auto& c : cases) {
        Orient_Coupe_Irm o{};
        std::strcpy(o.plane1, c.plane);
        // The -1 is a marker: for the unknown plane XYZ the field must keep it.
        o.shiftMean = -1;
        Mth_3D_CalculShiftmean(a, b, &o);
        EXPECT_EQ(o.shiftMean, c.expected) << c.plane;
    }
}
