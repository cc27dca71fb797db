// Picking and measurement on the shown viewer: middle clicks (QTest) on volumes and on the vertex
// markers of the measurement mode, the decoding of marker names, the selection buffer's overflow,
// picks that follow the scene, and the distance and angle with their label. Where a point lands on
// the screen comes from the fixture's hand-computed camera; distances and angles are worked out by
// hand.
#include <Trivista/v3d_viewer.h>
#include <Volume/vol_disp.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "viewer_fixture.h"

namespace {

using trivista_testing::BoxVolume;
using trivista_testing::CaptureViewer;
using trivista_testing::PaintCounter;
using trivista_testing::ScreenPoint;
using trivista_testing::ShowViewer;

// A volume whose surface holds the given points and triangles, wound clockwise seen from +z with
// normals along -z as the viewer's volumes come (it reverses both, so +z is their outside); limits
// and gravity point from the points.
std::unique_ptr<VOL_STRUCT> MeshVolume(const std::vector<MTH_3D_FLOAT>& points,
                                       const std::vector<std::array<uint32_t, 3>>& triangles) {
    auto volume = std::make_unique<VOL_STRUCT>();
    volume->surface = std::make_unique<VOL_DISP>();
    std::vector<VOL_POLYGON> polygons(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) polygons[t].vertex[k] = triangles[t][size_t(k)];
    volume->surface->SetPoints(points);
    volume->surface->SetPointsPointsNormal(
        std::vector<MTH_3D_DOUBLE>(points.size(), MTH_3D_DOUBLE(0, 0, -1)));
    volume->surface->SetPolygon(std::move(polygons));
    volume->surface->Limits();
    volume->surface->Gravity();
    return volume;
}

// A flat mesh in the plane z = 0 holding the points, plus a square of half side `half` centred on
// (cx, cy) under them (its corners are the last four points) so that the points lie on a surface.
std::unique_ptr<VOL_STRUCT> PlaneWithPoints(std::vector<MTH_3D_FLOAT> points, float half = 8, float cx = 0,
                                            float cy = 0) {
    const uint32_t c = static_cast<uint32_t>(points.size());
    for (const auto& corner : {MTH_3D_FLOAT(cx - half, cy - half, 0), MTH_3D_FLOAT(cx + half, cy - half, 0),
                               MTH_3D_FLOAT(cx + half, cy + half, 0), MTH_3D_FLOAT(cx - half, cy + half, 0)})
        points.push_back(corner);
    return MeshVolume(points, {{c, c + 2, c + 1}, {c, c + 3, c + 2}});
}

// The camera on the z axis at `eyeZ`, looking at the origin, no turn.
void LookDownZ(V3D_VIEWER& viewer, float eyeZ) {
    for (int k = 0; k < 3; ++k) {
        viewer.TargetPoint[k] = 0;
        viewer.EyePoint[k] = 0;
        viewer.RotationCenter[k] = 0;
        viewer.RotationAxis[k] = 0;
    }
    viewer.EyePoint[2] = eyeZ;
    viewer.RotationAngle = 0;
}

void MiddleClick(V3D_VIEWER& viewer, double x, double y, double z) {
    const QPointF p = ScreenPoint(viewer, x, y, z);
    QTest::mouseClick(&viewer, Qt::MiddleButton, {}, QPoint(int(std::floor(p.x())), int(std::floor(p.y()))));
}

// Pixels of the colour (within a tolerance) in the lower-left label area of the picture.
int LabelPixels(const QImage& picture, QRgb colour, int tolerance = 40) {
    int count = 0;
    for (int y = picture.height() - 20; y < picture.height(); ++y)
        for (int x = 0; x < std::min(160, picture.width()); ++x) {
            const QRgb p = picture.pixel(x, y);
            count += std::abs(qRed(p) - qRed(colour)) <= tolerance &&
                     std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                     std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        }
    return count;
}

// ------------------------------------------------------------------------------------ picking

TEST(ViewerPicking, TheNearerOfTwoOverlappingVolumesBecomesTheCurrentModel) {
    // The far box is added first, then in the other order: the nearer wins either way.
    for (bool nearFirst : {false, true}) {
        auto viewer = ShowViewer();
        auto farBox = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
        auto nearBox = BoxVolume(MTH_3D_DOUBLE(-2, -2, 8), MTH_3D_DOUBLE(2, 2, 12));
        viewer->AddVolume(nearFirst ? nearBox.get() : farBox.get());
        viewer->AddVolume(nearFirst ? farBox.get() : nearBox.get());
        LookDownZ(*viewer, 60);
        viewer->CurrentModelIndex = 7;
        MiddleClick(*viewer, 0, 0, 12);
        EXPECT_EQ(viewer->CurrentModelIndex, nearFirst ? 0 : 1) << nearFirst;
        // Off the near box, only the far one lies under the pointer.
        MiddleClick(*viewer, 4, 4, 5);
        EXPECT_EQ(viewer->CurrentModelIndex, nearFirst ? 1 : 0) << nearFirst;
        EXPECT_FALSE(viewer->MiddleButtonDown);
    }
}

TEST(ViewerPicking, AClickOnTheBackgroundChangesNothingAndDoesNotRepaint) {
    auto viewer = ShowViewer();
    auto box = BoxVolume(MTH_3D_DOUBLE(-2, -2, -2), MTH_3D_DOUBLE(2, 2, 2));
    viewer->AddVolume(box.get());
    LookDownZ(*viewer, 60);
    viewer->GeometricMode.Active = true;
    viewer->CurrentModelIndex = 5;
    PaintCounter counter(*viewer);
    const int before = counter.Settled();
    QTest::mouseClick(viewer.get(), Qt::MiddleButton, {}, QPoint(10, 10));
    EXPECT_EQ(counter.Settled(), before);
    EXPECT_EQ(viewer->CurrentModelIndex, 5);
    EXPECT_EQ(viewer->GeometricMode.SelectedCount, 0);
    // A hit repaints.
    MiddleClick(*viewer, 0, 0, 2);
    EXPECT_GT(counter.Settled(), before);
    EXPECT_EQ(viewer->CurrentModelIndex, 0);
}

TEST(ViewerPicking, VertexPicksFillThreeEntriesThenRestartAtTheFirst) {
    const std::vector<MTH_3D_FLOAT> points = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {-3, -3, 0}};
    auto viewer = ShowViewer();
    auto plane = PlaneWithPoints(points);
    viewer->AddVolume(plane.get());
    LookDownZ(*viewer, 20);
    QTest::keyClick(viewer.get(), 'g');
    ASSERT_TRUE(viewer->GeometricMode.Active);
    struct Case {
        int point;
        int count;
        int entries[3];  // vertex index of each entry
    } cases[] = {{0, 1, {0, -1, -1}}, {1, 2, {0, 1, -1}}, {2, 3, {0, 1, 2}}, {3, 1, {3, -1, -1}}};
    for (const Case& c : cases) {
        viewer->GeometricMode.Measure = 2;
        MiddleClick(*viewer, points[c.point].x, points[c.point].y, points[c.point].z);
        SCOPED_TRACE(testing::Message() << "pick of point " << c.point);
        EXPECT_EQ(viewer->GeometricMode.SelectedCount, c.count);
        EXPECT_EQ(viewer->GeometricMode.Measure, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(viewer->GeometricMode.SelectedVertices[k].VertexIndex, c.entries[k]) << k;
            if (c.entries[k] != -1) {
                EXPECT_EQ(viewer->GeometricMode.SelectedVertices[k].ModelIndex, 0) << k;
            }
        }
        EXPECT_EQ(viewer->CurrentModelIndex, 0);  // a vertex pick does not change the current model
    }
    // The entry points into the mesh itself; past the picks there is nothing.
    EXPECT_EQ(viewer->GetVertex(0), plane->surface->GetPoints(3));
    EXPECT_EQ(viewer->GetVertex(1), nullptr);
    EXPECT_EQ(viewer->GetVertex(-1), nullptr);

    // The unique-vertex pick always takes the first entry.
    viewer->UniqueVertexSelection = true;
    MiddleClick(*viewer, 3, 0, 0);
    MiddleClick(*viewer, 0, 3, 0);
    EXPECT_EQ(viewer->GeometricMode.SelectedCount, 1);
    EXPECT_EQ(viewer->GeometricMode.SelectedVertices[0].VertexIndex, 2);
}

TEST(ViewerPicking, MarkerNamesDecodeToTheVolumeAndItsOwnVertexIndex) {
    trivista_testing::ScratchFolder folder;
    auto viewer = ShowViewer();
    // An image first: it takes a model position but no marker names.
    trivista_testing::SliceSetup spec;
    spec.columns = spec.rows = 4;
    spec.values.assign(16, 100);
    spec.z = -50;
    auto slice = trivista_testing::WriteAndLoadSlice(folder, spec);
    viewer->AddImage(slice.get());
    auto first = PlaneWithPoints({{-6, 0, 0}}, 1, -6, 0);                         // 5 points
    auto second = PlaneWithPoints({{4, -2, 0}, {6, 1, 0}, {8, -2, 0}}, 3, 6, 0);  // 7 points
    viewer->AddVolume(first.get());
    viewer->AddVolume(second.get());
    ASSERT_EQ(viewer->Models.GetCount(), 3);

    struct Case {
        int name;
        int model, vertex;
    } cases[] = {{3, 1, 0}, {7, 1, 4}, {8, 2, 0}, {14, 2, 6}, {15, -9, -9}, {2, -9, -9}};
    for (const Case& c : cases) {
        int model = -9, vertex = -9;
        viewer->FindInfoFromSelection(c.name, &model, &vertex);
        EXPECT_EQ(model, c.model) << c.name;
        EXPECT_EQ(vertex, c.vertex) << c.name;
    }

    // A click on a marker of the second volume.
    LookDownZ(*viewer, 20);
    viewer->GeometricMode.Active = true;
    MiddleClick(*viewer, 6, 1, 0);
    EXPECT_EQ(viewer->GeometricMode.SelectedVertices[0].ModelIndex, 2);
    EXPECT_EQ(viewer->GeometricMode.SelectedVertices[0].VertexIndex, 1);
    ASSERT_NE(viewer->GetVertex(0), nullptr);
    EXPECT_FLOAT_EQ(viewer->GetVertex(0)->x, 6.0f);
    EXPECT_FLOAT_EQ(viewer->GetVertex(0)->y, 1.0f);
}

TEST(ViewerPicking, MoreHitsThanTheBufferHoldsPickNothing) {
    // n markers stacked on one point: n + 1 hit records (the surface too) of four words in 2048.
    struct Case {
        int markers;
        bool picked;
    } cases[] = {{500, true}, {600, false}};
    for (const Case& c : cases) {
        auto viewer = ShowViewer();
        std::vector<MTH_3D_FLOAT> points(size_t(c.markers), MTH_3D_FLOAT(0, 0, 0));
        auto plane = PlaneWithPoints(points);
        viewer->AddVolume(plane.get());
        LookDownZ(*viewer, 20);
        viewer->GeometricMode.Active = true;
        PaintCounter counter(*viewer);
        const int before = counter.Settled();
        MiddleClick(*viewer, 0, 0, 0);
        EXPECT_EQ(viewer->GeometricMode.SelectedCount, c.picked ? 1 : 0) << c.markers;
        EXPECT_EQ(counter.Settled() > before, c.picked) << c.markers;
    }
}

TEST(ViewerPicking, RemovingAModelDropsThePicks) {
    for (bool removeFirst : {true, false}) {
        auto viewer = ShowViewer();
        auto first = PlaneWithPoints({{-4, 0, 0}}, 2, -4, 0);
        auto second = PlaneWithPoints({{4, 0, 0}}, 2, 4, 0);
        viewer->AddVolume(first.get());
        viewer->AddVolume(second.get());
        LookDownZ(*viewer, 30);
        QTest::keyClick(viewer.get(), 'g');
        MiddleClick(*viewer, -4, 0, 0);
        MiddleClick(*viewer, 4, 0, 0);
        ASSERT_EQ(viewer->GeometricMode.SelectedCount, 2);
        QTest::keyClick(viewer.get(), '1');
        ASSERT_EQ(viewer->GeometricMode.Measure, 1);
        viewer->RemoveVolume(removeFirst ? 0 : 1);
        SCOPED_TRACE(removeFirst ? "first removed" : "second removed");
        EXPECT_EQ(viewer->GeometricMode.SelectedCount, 0);
        EXPECT_EQ(viewer->GeometricMode.Measure, 0);
        for (const V3D_SELECTED_VERTEX& entry : viewer->GeometricMode.SelectedVertices) {
            EXPECT_EQ(entry.ModelIndex, -1);
            EXPECT_EQ(entry.VertexIndex, -1);
        }
        EXPECT_EQ(viewer->GetVertex(0), nullptr);
        // The scene left paints (the old indices would point past the remaining mesh).
        CaptureViewer(*viewer, removeFirst ? "viewer_picks_first_removed" : "viewer_picks_second_removed");
        EXPECT_TRUE(viewer->GeometricMode.Active);
    }
}

// ------------------------------------------------------------------------------------ measurement

TEST(ViewerMeasure, TwoPicksAndKeyOneShowTheDistanceInTheLowerLeft) {
    auto viewer = ShowViewer();
    auto plane = PlaneWithPoints({{0, 0, 0}, {3, 4, 0}});
    viewer->AddVolume(plane.get());
    LookDownZ(*viewer, 20);
    QTest::keyClick(viewer.get(), 'g');
    MiddleClick(*viewer, 0, 0, 0);
    MiddleClick(*viewer, 3, 4, 0);
    ASSERT_EQ(viewer->GeometricMode.SelectedCount, 2);
    const QImage points = CaptureViewer(*viewer, "viewer_measure_two_points");
    QTest::keyClick(viewer.get(), '1');
    EXPECT_EQ(viewer->GeometricMode.Measure, 1);
    EXPECT_EQ(viewer->GeometricMode.DistanceText, "5");
    const QImage distance = CaptureViewer(*viewer, "viewer_measure_distance");
    // The label in (0, 0.5, 1): none before, some after.
    const QRgb blue = qRgb(0, 128, 255);
    EXPECT_EQ(LabelPixels(points, blue), 0);
    EXPECT_GT(LabelPixels(distance, blue), 10);
}

TEST(ViewerMeasure, ThreePicksAndKeyTwoGiveTheAngleAtTheMiddleOne) {
    auto viewer = ShowViewer();
    auto plane = PlaneWithPoints({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
    viewer->AddVolume(plane.get());
    LookDownZ(*viewer, 15);
    QTest::keyClick(viewer.get(), 'g');
    struct Case {
        std::array<int, 3> picks;
        std::string angle;
    } cases[] = {{{0, 1, 2}, "90"}, {{0, 1, 3}, "180"}, {{2, 1, 2}, "0"}};
    for (const Case& c : cases) {
        for (int p : c.picks)
            MiddleClick(*viewer, plane->surface->GetPoints(p)->x, plane->surface->GetPoints(p)->y, 0);
        ASSERT_EQ(viewer->GeometricMode.SelectedCount, 3);
        QTest::keyClick(viewer.get(), '2');
        EXPECT_EQ(viewer->GeometricMode.Measure, 2) << c.angle;
        EXPECT_EQ(viewer->GeometricMode.AngleText, c.angle);
        viewer->ClearSelectedVertices();
    }
    CaptureViewer(*viewer, "viewer_measure_angle");
}

TEST(ViewerMeasure, WrongCountsAndCoincidingPicksComputeNothing) {
    auto viewer = ShowViewer();
    auto plane = PlaneWithPoints({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
    viewer->AddVolume(plane.get());
    LookDownZ(*viewer, 20);
    QTest::keyClick(viewer.get(), 'g');
    // Three picks and '1': nothing computed, the label still counts the points.
    for (int p = 0; p < 3; ++p)
        MiddleClick(*viewer, plane->surface->GetPoints(p)->x, plane->surface->GetPoints(p)->y, 0);
    QTest::keyClick(viewer.get(), '1');
    QTest::keyClick(viewer.get(), '3');
    EXPECT_EQ(viewer->GeometricMode.Measure, 0);
    EXPECT_EQ(viewer->GeometricMode.DistanceText, "");
    CaptureViewer(*viewer, "viewer_measure_points_3");

    // The same vertex twice then another: a side of length 0 leaves no angle (and no NaN).
    viewer->ClearSelectedVertices();
    for (int p : {0, 0, 1})
        MiddleClick(*viewer, plane->surface->GetPoints(p)->x, plane->surface->GetPoints(p)->y, 0);
    ASSERT_EQ(viewer->GeometricMode.SelectedCount, 3);
    QTest::keyClick(viewer.get(), '2');
    EXPECT_EQ(viewer->GeometricMode.Measure, 0);
    EXPECT_EQ(viewer->GeometricMode.AngleText, "");
    // Two coinciding picks measure 0.
    viewer->ClearSelectedVertices();
    for (int p : {2, 2})
        MiddleClick(*viewer, plane->surface->GetPoints(p)->x, plane->surface->GetPoints(p)->y, 0);
    QTest::keyClick(viewer.get(), '1');
    EXPECT_EQ(viewer->GeometricMode.DistanceText, "0");

    // 'g' twice: the picks and the result go, the label shows "Points: 0".
    QTest::keyClick(viewer.get(), 'g');
    QTest::keyClick(viewer.get(), 'g');
    EXPECT_TRUE(viewer->GeometricMode.Active);
    EXPECT_EQ(viewer->GeometricMode.SelectedCount, 0);
    EXPECT_EQ(viewer->GeometricMode.Measure, 0);
    EXPECT_EQ(viewer->GetVertex(0), nullptr);
    EXPECT_EQ(viewer->GeometricMode.DistanceText, "0");  // the texts stay
    CaptureViewer(*viewer, "viewer_measure_points_0");
}

TEST(ViewerMeasure, TheValueTakesTheLocalesDecimalSeparator) {
    const QLocale saved;
    struct Case {
        QLocale locale;
        std::string text;
    } cases[] = {{QLocale(QLocale::German, QLocale::Germany), "2,5"}, {QLocale::c(), "2.5"}};
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        auto viewer = ShowViewer();
        auto plane = PlaneWithPoints({{0, 0, 0}, {1.5f, 2, 0}});
        viewer->AddVolume(plane.get());
        LookDownZ(*viewer, 20);
        viewer->ToggleGeometricMode();
        MiddleClick(*viewer, 0, 0, 0);
        MiddleClick(*viewer, 1.5, 2, 0);
        viewer->ComputeDistance();
        EXPECT_EQ(viewer->GeometricMode.DistanceText, c.text);
    }
    QLocale::setDefault(saved);
}

TEST(ViewerMeasure, PickedVerticesShowLargeOnTheirVolumeOnly) {
    // Spheres: around a vertex the surface lies behind the tangent plane, so the vertex points
    // (drawn at the vertices' own depth) show around each vertex.
    auto viewer = ShowViewer();
    auto left = trivista_testing::SphereVolume(MTH_3D_DOUBLE(-4, 0, 0), 2);
    auto right = trivista_testing::SphereVolume(MTH_3D_DOUBLE(4, 0, 0), 2);
    viewer->AddVolume(left.get());
    viewer->AddVolume(right.get());
    LookDownZ(*viewer, 25);
    QTest::keyClick(viewer.get(), 'g');
    // The front-most vertex of each sphere.
    auto front = [](VOL_STRUCT& volume) {
        MTH_3D_FLOAT* best = volume.surface->GetPoints(0);
        for (unsigned long i = 1; i < volume.surface->GetNbrOfPoints(); ++i)
            if (volume.surface->GetPoints(i)->z > best->z) best = volume.surface->GetPoints(i);
        return *best;
    };
    const MTH_3D_FLOAT l = front(*left), r = front(*right);
    MiddleClick(*viewer, r.x, r.y, r.z);
    ASSERT_EQ(viewer->GeometricMode.SelectedCount, 1);
    EXPECT_EQ(viewer->GeometricMode.SelectedVertices[0].ModelIndex, 1);
    const QImage picture = CaptureViewer(*viewer, "viewer_measure_vertices");

    // Pixels of a colour inside the screen box of a sphere.
    auto count = [&](double cx, auto match) {
        const QPointF a = ScreenPoint(*viewer, cx - 2, 2, 0), b = ScreenPoint(*viewer, cx + 2, -2, 0);
        int n = 0;
        for (int y = int(a.y()); y <= int(b.y()); ++y)
            for (int x = int(a.x()); x <= int(b.x()); ++x) n += match(picture.pixel(x, y));
        return n;
    };
    auto red = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; };
    auto picked = [](QRgb p) {
        return std::abs(qRed(p) - 128) < 16 && std::abs(qGreen(p) - 128) < 16 && qBlue(p) > 235;
    };
    EXPECT_GT(count(-4, red), 20);
    EXPECT_GT(count(4, red), 20);
    EXPECT_EQ(count(-4, picked), 0);
    EXPECT_GT(count(4, picked), 8);

    // A second pick on the other sphere and '1': the segment between them, in (0, 0.5, 1), crosses
    // the gap between the spheres.
    MiddleClick(*viewer, l.x, l.y, l.z);
    QTest::keyClick(viewer.get(), '1');
    ASSERT_EQ(viewer->GeometricMode.Measure, 1);
    EXPECT_NEAR(std::stod(viewer->GeometricMode.DistanceText), l.Distance(r), 1e-5);
    const QImage segment = CaptureViewer(*viewer, "viewer_measure_segment");
    const QPointF middle = ScreenPoint(*viewer, (l.x + r.x) / 2, (l.y + r.y) / 2, (l.z + r.z) / 2);
    int onSegment = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb p = segment.pixel(int(middle.x()) + dx, int(middle.y()) + dy);
            // A smoothed line of one pixel: (0, 0.5, 1) at partial coverage over black.
            onSegment += qBlue(p) > 90 && qRed(p) < 40 && std::abs(2 * qGreen(p) - qBlue(p)) < 40;
        }
    EXPECT_GT(onSegment, 0);
}

}  // namespace
