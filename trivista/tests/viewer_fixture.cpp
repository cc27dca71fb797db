/*
 * Gives viewer tests known scenes and a way to check where they land on screen. Slices are written
 * to disk and loaded back or filled in memory, and the box and sphere surfaces share one builder
 * that settles the triangle order. A test shows a viewer, projects a 3D point with matrices built
 * here, crops a screen capture to the viewer and reads the pixel at that point. The projection
 * reads the viewer's current eye, target and rotation, so these must not change between capture
 * and calculation. Failed expectations are recorded, but the helpers still return their result.
 */
#include "viewer_fixture.h"

#include <Volume/vol_disp.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <array>
#include <cmath>
#include <cstdio>

#include "fixtures.h"
#include "screen_capture.h"

namespace trivista_testing {

namespace {

using Matrix = std::array<double, 16>;  // row-major here: m[4 * row + column]

// With column vectors the product applies b first and a second, so chains below read from right to
// left.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix c{};
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col)
            for (int k = 0; k < 4; ++k) c[4 * r + col] += a[4 * r + k] * b[4 * k + col];
    return c;
}

Matrix Identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

// The offsets sit in the last column, which a point (x, y, z, 1) multiplies by its 1.
Matrix Translation(double x, double y, double z) {
    Matrix m = Identity();
    m[3] = x;
    m[7] = y;
    m[11] = z;
    return m;
}

// A turn of `degrees` about the axis (right-handed); no turn for a null axis.
Matrix Rotation(double degrees, double ax, double ay, double az) {
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    if (length == 0) return Identity();
    ax /= length;
    ay /= length;
    az /= length;
    const double t = degrees * M_PI / 180, c = std::cos(t), s = std::sin(t), k = 1 - c;
    // Axis-angle formula: 90 degrees about z gives m[1] = -1 and m[4] = 1, so +x turns to +y.
    Matrix m = Identity();
    m[0] = c + ax * ax * k;
    m[1] = ax * ay * k - az * s;
    m[2] = ax * az * k + ay * s;
    m[4] = ay * ax * k + az * s;
    m[5] = c + ay * ay * k;
    m[6] = ay * az * k - ax * s;
    m[8] = az * ax * k - ay * s;
    m[9] = az * ay * k + ax * s;
    m[10] = c + az * az * k;
    return m;
}

// The vector must not be null, because the length is a divisor.
std::array<double, 3> Normalised(std::array<double, 3> v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

std::array<double, 3> Cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The triangles turned clockwise seen from outside (outside: away from the centre), normals,
// limits and gravity point computed.
std::unique_ptr<VOL_STRUCT> SurfaceVolume(std::vector<MTH_3D_FLOAT> points,
                                          std::vector<std::array<uint32_t, 3>> triangles,
                                          MTH_3D_DOUBLE centre) {
    std::vector<VOL_POLYGON> polygons(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        std::array<uint32_t, 3> v = triangles[t];
        const MTH_3D_FLOAT &a = points[v[0]], &b = points[v[1]], &c = points[v[2]];
        const std::array<double, 3> n = Cross({double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z},
                                              {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z});
        // Positive when the normal points away from the centre. With the centre at the origin,
        // (1,0,0), (1,1,0), (1,0,1) has normal (1,0,0) and gives 1, so the last two corners are
        // swapped. This suits shapes whose whole surface faces away from the centre. At exactly 0,
        // as in a flat box, the given order stays.
        const double outwards = n[0] * ((a.x + b.x + c.x) / 3.0 - centre.x) +
                                n[1] * ((a.y + b.y + c.y) / 3.0 - centre.y) +
                                n[2] * ((a.z + b.z + c.z) / 3.0 - centre.z);
        if (outwards > 0) std::swap(v[1], v[2]);
        for (int i = 0; i < 3; ++i) polygons[t].vertex[i] = v[i];
    }
    auto volume = std::make_unique<VOL_STRUCT>();
    volume->surface = std::make_unique<VOL_DISP>();
    // The points are moved away only now, since the loop above still reads them. Points and
    // polygons go in before the normals, limits and gravity point are computed from them.
    volume->surface->SetPoints(std::move(points));
    volume->surface->SetPolygon(std::move(polygons));
    volume->surface->Normals();
    volume->surface->Limits();
    volume->surface->Gravity();
    return volume;
}

}  // namespace

std::unique_ptr<V3D_VIEWER> ShowViewer(int width, int height) {
    auto viewer = std::make_unique<V3D_VIEWER>();
    viewer->resize(width, height);
    viewer->move(0, 0);
    viewer->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    // Runs the event loop a little longer, so that events still arriving after exposure are
    // handled before the test goes on.
    QTest::qWait(20);
    EXPECT_NE(viewer->context(), nullptr);
    return viewer;
}

QImage CaptureViewer(V3D_VIEWER& viewer, const std::string& name) {
    viewer.raise();
    const QImage screen = kestrano::testing::SaveScreen(name, viewer);
    // The capture covers the screen, so the viewer's global position selects its part. This takes
    // one image pixel per screen unit and an image starting at global (0, 0).
    return screen.copy(QRect(viewer.mapToGlobal(QPoint(0, 0)), viewer.size()));
}

QPointF ScreenPoint(const V3D_VIEWER& viewer, double x, double y, double z, bool turned) {
    const double w = viewer.width(), h = viewer.height();
    // Half of a 45 degree vertical field of view, so f is about 2.414. These values have to match
    // the viewer's own projection. Near and far affect only the depth row, not the returned point.
    const double f = 1 / std::tan(22.5 * M_PI / 180), near = static_cast<double>(0.1f), far = 2000;
    Matrix projection{};
    projection[0] = f / (w / h);
    projection[5] = f;
    projection[10] = (far + near) / (near - far);
    projection[11] = 2 * far * near / (near - far);
    projection[14] = -1;

    const float* e = viewer.EyePoint;
    const float* t = viewer.TargetPoint;
    const std::array<double, 3> forward =
        Normalised({double(t[0]) - e[0], double(t[1]) - e[1], double(t[2]) - e[2]});
    // The view direction must not be parallel to y, or this cross product is null and cannot be
    // normalised.
    const std::array<double, 3> side = Normalised(Cross(forward, {0, 1, 0}));
    const std::array<double, 3> up = Cross(side, forward);
    Matrix look = Identity();
    for (int i = 0; i < 3; ++i) {
        look[i] = side[i];
        look[4 + i] = up[i];
        look[8 + i] = -forward[i];
    }
    // The eye is moved to the origin before the axes are turned.
    look = Multiply(look, Translation(-e[0], -e[1], -e[2]));

    const float* c = viewer.RotationCenter;
    // Turns about the rotation centre: shift it to the origin, rotate, shift back.
    const Matrix model = !turned
                             ? Identity()
                             : Multiply(Multiply(Translation(c[0], c[1], c[2]),
                                                 Rotation(viewer.RotationAngle, viewer.RotationAxis[0],
                                                          viewer.RotationAxis[1], viewer.RotationAxis[2])),
                                        Translation(-c[0], -c[1], -c[2]));
    const Matrix all = Multiply(projection, Multiply(look, model));
    double clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = all[4 * r] * x + all[4 * r + 1] * y + all[4 * r + 2] * z + all[4 * r + 3];
    // The divisor is the depth in front of the eye; points behind it are not rejected.
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
    // Maps -1..1 to the widget and flips y, which grows downwards there. In an 800 x 600 viewer an
    // unturned target point has nx = ny = 0 and lands at (400, 300).
    return QPointF((nx + 1) / 2 * w, h - (ny + 1) / 2 * h);
}

QRgb PixelAt(const QImage& picture, QPointF point) {
    // Floor, not a plain cast: -0.5 becomes -1 and is rejected, where a cast would give column 0.
    const int x = static_cast<int>(std::floor(point.x())), y = static_cast<int>(std::floor(point.y()));
    // Cannot be mistaken for a real pixel, whose top byte is masked to zero below.
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return 0xDEADBEEF;
    return picture.pixel(x, y) & 0xFFFFFF;
}

// Ranges from 0 to 765. The outside marker of PixelAt counts as 173 + 190 + 239 = 602.
int Brightness(QRgb c) {
    return qRed(c) + qGreen(c) + qBlue(c);
}

// Null when the number is not found or the model there is of another type.
V3D_VOLUME_MODEL* VolumeModel(V3D_VIEWER& viewer, int number) {
    const int position = viewer.RetrieveVolumeIndex(number);
    return position < 0
               ? nullptr
               : dynamic_cast<V3D_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(viewer.Models.GetAt(position)));
}

PaintCounter::PaintCounter(V3D_VIEWER& viewer) {
    // The callback keeps this pointer, so the counter must stay in place while the viewer can
    // still paint.
    viewer.UserOnPaint = [this](QObject*) { ++paints; };
}

// Handles pending events first, so paints already queued are counted. The count is not reset.
int PaintCounter::Settled() {
    QApplication::processEvents();
    return paints;
}

std::unique_ptr<DCM_STRUCT> WriteAndLoadSlice(const ScratchFolder& folder, const SliceSetup& setup) {
    kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
    f.columns = static_cast<uint16_t>(setup.columns);
    f.rows = static_cast<uint16_t>(setup.rows);
    f.pixels = setup.values;
    f.modality = setup.modality;
    f.sopClassUid = setup.sopClassUid;
    // A double takes at most 24 characters in this format, so 3 * 24 + 2 separators + the end mark
    // = 75 fits.
    char position[96], spacing[64];
    std::snprintf(position, sizeof position, "%.17g\\%.17g\\%.17g", setup.x0, setup.y0, setup.z);
    std::snprintf(spacing, sizeof spacing, "%.17g\\%.17g", setup.spacing, setup.spacing);
    // CT slices get axis-aligned geometry, with slope 1 and intercept 0 keeping stored values
    // unchanged. Other modalities drop the values preset by the fixture.
    if (setup.modality == "CT")
        f.values = {{"0020,0032", position},
                    {"0020,0037", "1\\0\\0\\0\\1\\0"},
                    {"0028,0030", spacing},
                    {"0028,1052", "0"},
                    {"0028,1053", "1"}};
    else
        f.values = {};
    // Shared by all calls, so slices in one folder get different names.
    static int counter = 0;
    const std::string path = folder.File("slice" + std::to_string(++counter) + ".dcm");
    kestrano::testing::WriteDicom(path, f);
    auto slice = std::make_unique<DCM_STRUCT>(path.c_str(), false, false);
    EXPECT_TRUE(slice->IsOk()) << path;
    return slice;
}

std::unique_ptr<DCM_STRUCT> MemorySlice(unsigned columns, unsigned rows, int32_t fill,
                                        const std::vector<PixelValue>& pixels) {
    auto slice = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) slice->Data->SetValue(c, r, fill);
    // Applied after the fill; for a repeated position the last entry wins. The minimum and maximum
    // are taken once all values are in.
    for (const PixelValue& p : pixels) slice->Data->SetValue(p.column, p.row, p.value);
    slice->Data->SetMinMax();
    return slice;
}

std::unique_ptr<VOL_STRUCT> BoxVolume(MTH_3D_DOUBLE lower, MTH_3D_DOUBLE upper, const std::string& name) {
    std::vector<MTH_3D_FLOAT> points;
    // Bits 0, 1 and 2 of the index choose upper x, y and z: corner 5 has upper x, lower y and
    // upper z.
    for (int i = 0; i < 8; ++i)
        points.emplace_back(float(i & 1 ? upper.x : lower.x), float(i & 2 ? upper.y : lower.y),
                            float(i & 4 ? upper.z : lower.z));
    // Two triangles per face; the corners of each face in order round it.
    const uint32_t faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<std::array<uint32_t, 3>> triangles;
    // Splits the quad along its q[0]-q[2] diagonal. The faces need no common winding, as
    // SurfaceVolume corrects it.
    for (const auto& q : faces) {
        triangles.push_back({q[0], q[1], q[2]});
        triangles.push_back({q[0], q[2], q[3]});
    }
    const MTH_3D_DOUBLE centre((lower.x + upper.x) / 2, (lower.y + upper.y) / 2, (lower.z + upper.z) / 2);
    auto volume = SurfaceVolume(std::move(points), std::move(triangles), centre);
    volume->SetName(name);
    return volume;
}

// Needs at least 2 rings. With 4 there are 8 segments, 3 * 8 + 2 = 26 points and 48 triangles.
std::unique_ptr<VOL_STRUCT> SphereVolume(MTH_3D_DOUBLE centre, double radius, int rings) {
    const int segments = 2 * rings;
    std::vector<MTH_3D_FLOAT> points;
    points.emplace_back(float(centre.x), float(centre.y + radius), float(centre.z));  // north pole
    for (int k = 1; k < rings; ++k) {
        const double theta = M_PI * k / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2 * M_PI * j / segments;
            points.emplace_back(float(centre.x + radius * std::sin(theta) * std::sin(phi)),
                                float(centre.y + radius * std::cos(theta)),
                                float(centre.z + radius * std::sin(theta) * std::cos(phi)));
        }
    }
    const auto south = static_cast<uint32_t>(points.size());
    points.emplace_back(float(centre.x), float(centre.y - radius), float(centre.z));
    // Index 0 is the north pole, hence the 1. The remainder closes the ring: with 8 segments,
    // at(1, 8) is point 1 again.
    const auto at = [&](int k, int j) {
        return static_cast<uint32_t>(1 + (k - 1) * segments + (j % segments));
    };
    std::vector<std::array<uint32_t, 3>> triangles;
    for (int j = 0; j < segments; ++j) {
        triangles.push_back({0, at(1, j), at(1, j + 1)});
        triangles.push_back({at(rings - 1, j), south, at(rings - 1, j + 1)});
        for (int k = 1; k + 1 < rings; ++k) {
            triangles.push_back({at(k, j), at(k + 1, j), at(k + 1, j + 1)});
            triangles.push_back({at(k, j), at(k + 1, j + 1), at(k, j + 1)});
        }
    }
    return SurfaceVolume(std::move(points), std::move(triangles), centre);
}

}  // namespace trivista_testing
