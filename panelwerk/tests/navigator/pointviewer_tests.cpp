// The point viewer: the axes and the point where an independent projection of the same camera puts
// them, dragging, the keys and the aspect after a resize.
#include <Panelwerk/pointviewer.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <array>
#include <cmath>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

using Mat = std::array<double, 16>;  // column-major, as OpenGL keeps matrices
using Vec = std::array<double, 3>;

Mat Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The product applies b to a point first and a second; m starts at zero because the loops add into
// it.
Mat Multiply(const Mat& a, const Mat& b) {
    Mat m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return m;
}

// The other two axes are taken in cyclic order, which keeps the sense of the turn the same for all
// three: axis 1 gives i = 2 and j = 0, so 90 degrees carry z onto x.
Mat Rotation(double degrees, int axis) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Mat m = Identity();
    m[i * 4 + i] = c, m[j * 4 + j] = c, m[i * 4 + j] = s, m[j * 4 + i] = -s;
    return m;
}

// The length is the divisor and must not be zero, so LookAt needs eye and centre apart and an up
// vector that is not parallel to the line of sight.
Vec Normalised(Vec v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Mat LookAt(const Vec& eye, const Vec& centre, const Vec& up) {
    const Vec f = Normalised({centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]});
    const Vec s = Normalised(Cross(f, up));
    // s and f are perpendicular unit vectors, so u already has length 1.
    const Vec u = Cross(s, f);
    return {s[0], u[0], -f[0], 0, s[1],         u[1],         -f[1],       0,
            s[2], u[2], -f[2], 0, -Dot(s, eye), -Dot(u, eye), Dot(f, eye), 1};
}

Mat Perspective(double fovy, double aspect, double zNear, double zFar) {
    // Dividing by 360 instead of 180 halves the full vertical angle while converting it to
    // radians.
    const double f = 1.0 / std::tan(fovy * M_PI / 360.0);
    Mat m{};
    m[0] = f / aspect, m[5] = f, m[10] = (zFar + zNear) / (zNear - zFar), m[11] = -1;
    m[14] = 2 * zFar * zNear / (zNear - zFar);
    return m;
}

// Picture coordinates (row 0 at the top) of a world point for the viewer's camera, rotated with the
// axes or not.
QPoint Project(const TPointViewer& v, const Vec& p, bool rotated) {
    const float* c = v.GetCameraPosition();
    // The camera offset is added to both eye and centre, so it shifts the view without turning it.
    // Looking along +x with -z up puts +y on the right of the picture.
    Mat mv = LookAt({-15.0 + c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {0, 0, -1});
    if (rotated) {
        const float* a = v.GetRotation();
        // The point is turned about x, then y, then z, and only then taken into camera space;
        // another order gives other positions once two angles are non-zero.
        mv = Multiply(mv, Multiply(Rotation(a[2], 2), Multiply(Rotation(a[1], 1), Rotation(a[0], 0))));
    }
    const Mat m = Multiply(Perspective(45.0, double(v.width()) / v.height(), 1.0, 300.0), mv);
    double q[4];
    for (int r = 0; r < 4; ++r) q[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    const double x = (q[0] / q[3] + 1) / 2 * v.width(), y = (q[1] / q[3] + 1) / 2 * v.height();
    // OpenGL counts rows from the bottom, so y is flipped. With zero camera offsets in a 320 x 240
    // viewer the origin gives x = 160 and y = 120, hence pixel (160, 119).
    return {int(std::floor(x)), v.height() - 1 - int(std::floor(y))};
}

// Some pixel within two of the point has the colour (within 40 per component).
bool ColourNear(const QImage& picture, QPoint at, Rgb want) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int x = at.x() + dx, y = at.y() + dy;
            // Pixels outside the picture are skipped, so a point projected well outside it yields
            // false.
            if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) continue;
            const Rgb p = PixelAt(picture, x, y);
            if (std::abs(p.r - want.r) < 40 && std::abs(p.g - want.g) < 40 && std::abs(p.b - want.b) < 40)
                return true;
        }
    return false;
}

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kPoint{153, 204, 102};

struct ShownPointViewer {
    QWidget host;
    TPointViewer* viewer;
    ShownPointViewer() {
        host.resize(500, 400);
        host.move(0, 0);
        // Created before the host is shown, so that it becomes visible along with it.
        viewer = new TPointViewer(&host, 10, 10, 320, 240);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // Expected positions come from the viewer's current size, rotation and camera, so this can be
    // called after any change. Blue is looked for at -4 on z.
    void ExpectAxes(const char* where) {
        const QImage picture = viewer->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(ColourNear(picture, Project(*viewer, {4, 0, 0}, true), kRed)) << where;
        EXPECT_TRUE(ColourNear(picture, Project(*viewer, {0, 4, 0}, true), kGreen)) << where;
        EXPECT_TRUE(ColourNear(picture, Project(*viewer, {0, 0, -4}, true), kBlue)) << where;
    }
};

}  // namespace

TEST(PointViewer, AxesLieWhereTheCameraProjectsThemAlsoAfterAResize) {
    ShownPointViewer s;
    s.viewer->SetText("Point 1");
    s.ExpectAxes("first size");
    SaveScreen("point_viewer", s.host);
    // The aspect goes from 4/3 to 2/3; a projection that kept the old one would halve the
    // horizontal distances from the centre.
    s.viewer->resize(200, 300);  // another aspect
    s.ExpectAxes("after a resize");
}

TEST(PointViewer, ThePointIsDrawnTwiceOnlyWithThreeNonZeroCoordinates) {
    ShownPointViewer s;
    struct Case {
        Vec point;
        bool rotatedToo;
    };
    // The last two points have a zero in x and in z respectively, and expect the fixed point
    // alone.
    const Case cases[] = {{{2, 3, -2}, true}, {{0, 3, -2}, false}, {{2, 3, 0}, false}};
    for (const Case& c : cases) {
        s.viewer->SetPoint(c.point[0], c.point[1], c.point[2]);
        const QImage picture = s.viewer->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(ColourNear(picture, Project(*s.viewer, c.point, false), kPoint))
            << c.point[0] << c.point[2];
        // Expecting no match only works if the turned and the fixed positions lie further apart
        // than the tolerance of ColourNear, so a point near the origin would not do.
        EXPECT_EQ(ColourNear(picture, Project(*s.viewer, c.point, true), kPoint), c.rotatedToo)
            << c.point[0] << c.point[2];
    }
}

TEST(PointViewer, DraggingTurnsTheAxesAndARightPressStopsIt) {
    ShownPointViewer s;
    QTest::mousePress(s.viewer, Qt::LeftButton, {}, QPoint(50, 50));
    // The move is +50 and -20 pixels, which at 0.2 degrees per pixel gives the +10 and -4 expected
    // below.
    QTest::mouseMove(s.viewer, QPoint(100, 30));
    EXPECT_FLOAT_EQ(s.viewer->GetRotation()[1], 45.0f + 10.0f);  // dx turns the y angle
    EXPECT_FLOAT_EQ(s.viewer->GetRotation()[0], 10.0f - 4.0f);   // dy the x angle
    s.ExpectAxes("turned");
    // The left button is still held here, so the later move shows that the right press alone ended
    // the drag.
    QTest::mousePress(s.viewer, Qt::RightButton, {}, QPoint(100, 30));
    QTest::mouseRelease(s.viewer, Qt::RightButton, {}, QPoint(100, 30));
    EXPECT_FALSE(s.viewer->IsDragging());
    QTest::mouseMove(s.viewer, QPoint(150, 80));
    EXPECT_FLOAT_EQ(s.viewer->GetRotation()[1], 55.0f);
    QTest::mouseRelease(s.viewer, Qt::LeftButton, {}, QPoint(150, 80));
}

TEST(PointViewer, LowerCaseKeysMoveTheCameraAndShiftTheView) {
    ShownPointViewer s;
    int keys = 0;
    s.viewer->QOR_OnKey = [&](TPointViewer*, char&) { ++keys; };
    char upper = 'D';
    s.viewer->ProcessKeyPress(s.viewer, upper);
    // The upper-case key leaves the camera's x alone, yet it still reaches the handler and counts
    // in the total below.
    EXPECT_FLOAT_EQ(s.viewer->GetCameraPosition()[0], 0.0f);
    struct Case {
        char key;
        int axis;
        float change;
    };
    // Each axis gets +2 and -2 once, so the camera ends the loop where it began.
    const Case cases[] = {{'d', 0, 2}, {'q', 0, -2}, {'r', 2, -2}, {'f', 2, 2}, {'z', 1, 2}, {'s', 1, -2}};
    for (const Case& c : cases) {
        float before[3], target[3];
        for (int i = 0; i < 3; ++i)
            before[i] = s.viewer->GetCameraPosition()[i], target[i] = s.viewer->GetCameraTarget()[i];
        char key = c.key;
        s.viewer->ProcessKeyPress(s.viewer, key);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(s.viewer->GetCameraPosition()[i], before[i] + (i == c.axis ? c.change : 0))
                << c.key;
            EXPECT_FLOAT_EQ(s.viewer->GetCameraTarget()[i], target[i] + (i == c.axis ? c.change : 0))
                << c.key;
        }
    }
    // Six keys from the table plus the upper-case one.
    EXPECT_EQ(keys, 7);
    const QPoint centre = Project(*s.viewer, {0, 0, 0}, true);
    char up = 'z';
    s.viewer->ProcessKeyPress(s.viewer, up);
    // Two units sideways at a distance of 15 move the origin by about 39 pixels in a 320 x 240
    // viewer.
    EXPECT_GT(std::abs(Project(*s.viewer, {0, 0, 0}, true).x() - centre.x()), 10);  // the view shifted
    s.ExpectAxes("moved");
}
