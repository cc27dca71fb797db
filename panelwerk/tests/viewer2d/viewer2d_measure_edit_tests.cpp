// The 2D viewer's measurement editing by real mouse drags and keys: region handle and corners,
// keys of the region tool, distance labels, the profile band, and presses on other objects.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "measure_scene.h"

using namespace panelwerk_testing;

TEST(Viewer2DMeasureEdit, RegionHandleCornerAndKeys) {
    Scene s;
    s.viewer->DisplayROI(0, 50, 50, 20);  // 40..60
    // The centre handle drags the four points and both corners by the same shift.
    float hx = 0, hy = 0, tx = 0, ty = 0;
    const QPoint from = s.At(50, 50), to = s.At(60, 55);
    s.ImageAt(from, hx, hy);
    s.ImageAt(to, tx, ty);
    const auto before = Points(s.Named(TViewer2D::kRoiName));
    s.Drag(from, to);
    const auto after = Points(s.Named(TViewer2D::kRoiName));
    const double sx = tx - 50, sy = ty - 50;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(after[i].x, before[i].x + sx, 1e-3);
        EXPECT_NEAR(after[i].y, before[i].y + sy, 1e-3);
    }
    EXPECT_NEAR(s.viewer->ROICorners[0], 40 + sx, 1e-3);
    EXPECT_NEAR(s.viewer->ROICorners[3], 60 + sy, 1e-3);
    EXPECT_EQ(s.viewer->GetMouseMode(), 7);
    EXPECT_FALSE(s.viewer->MovingObject);

    // A corner drags its two neighbours; the handle goes to the box centre plus one pixel.
    s.viewer->DisplayROI(0, 50, 50, 20);
    float cx = 0, cy = 0;
    s.ImageAt(s.At(30, 30), cx, cy);
    s.Drag(s.At(40, 40), s.At(30, 30));
    const auto dragged = Points(s.Named(TViewer2D::kRoiName));
    EXPECT_NEAR(dragged[0].x, cx, 1e-3);
    EXPECT_NEAR(dragged[0].y, cy, 1e-3);
    EXPECT_NEAR(dragged[1].y, cy, 1e-3);  // (xmax, ymin) takes the new y
    EXPECT_NEAR(dragged[1].x, 60, 1e-3);
    EXPECT_NEAR(dragged[3].x, cx, 1e-3);  // (xmin, ymax) takes the new x
    EXPECT_NEAR(dragged[3].y, 60, 1e-3);
    EXPECT_NEAR(s.viewer->ROICorners[0], cx, 1e-3);
    const auto handle = Points(s.Named(TViewer2D::kReticleName));
    EXPECT_NEAR(handle[0].x, (cx + 60) * 0.5 + 1, 1e-3);
    EXPECT_NEAR(handle[0].y, (cy + 60) * 0.5 + 1, 1e-3);

    SaveScreen("measure_region_edited", *s.viewer);

    // Keys: "2" a circle of 20 points, arrows move the centre, "+" stops at the column count.
    int key = Qt::Key_2;
    s.viewer->ReactToKeyDown(nullptr, key, 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(s.Named(TViewer2D::kRoiName)->GetCount(), 20);
    QTest::keyClick(s.viewer.get(), Qt::Key_Right);
    EXPECT_EQ(s.viewer->ROICenterX, 51);
    for (int i = 0; i < 40; ++i) QTest::keyClick(s.viewer.get(), Qt::Key_Plus, Qt::KeypadModifier);
    const double grown = s.viewer->ROISize;
    EXPECT_GE(grown, 100);
    EXPECT_LT(grown, 110);
    QTest::keyClick(s.viewer.get(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(s.viewer->ROISize, grown);
    QTest::keyClick(s.viewer.get(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_NEAR(s.viewer->ROISize, grown * 0.9, 1e-3);
}

TEST(Viewer2DMeasureEdit, DistanceLabelFollowsAndOtherObjectsStay) {
    Scene s;
    s.viewer->DisplayDistance(MTH_2D_INTEGER(20, 20), MTH_2D_INTEGER(50, 20), 0, false);
    OBJ_OBJECT* line = s.Named("DICOM___DISTANCE1___QUORVEL");
    OBJ_OBJECT* label = s.viewer->TextObject;
    float ex = 0, ey = 0;
    const QPoint to = s.At(50, 60);
    s.ImageAt(to, ex, ey);
    s.Drag(s.At(50, 20), to);
    const auto ends = Points(line);
    EXPECT_NEAR(ends[1].x, ex, 1e-3);
    EXPECT_NEAR(ends[1].y, ey, 1e-3);
    EXPECT_NEAR(label->GetElementAt(0)->x, ex, 1e-3);
    const double length = std::hypot(ex - 20.0, ey - 20.0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "   %.2f mm", length);
    EXPECT_EQ(label->GetName(), expected);

    // Mode 8: a press on another object's point selects it but edits nothing.
    s.viewer->DisplayProfil(MTH_2D_INTEGER(10, 80), MTH_2D_INTEGER(40, 80), 2, true);
    const auto lineBefore = Points(line);
    s.Drag(s.At(20, 20), s.At(25, 30));
    EXPECT_NEAR(Points(line)[0].x, lineBefore[0].x, 1e-6);
    EXPECT_NEAR(Points(line)[0].y, lineBefore[0].y, 1e-6);
    QTest::mousePress(s.viewer.get(), Qt::LeftButton, Qt::NoModifier, s.At(20, 20));
    EXPECT_EQ(s.viewer->GetSelectedObject(), line);
    EXPECT_FALSE(s.viewer->MovingObject);
    QTest::mouseRelease(s.viewer.get(), Qt::LeftButton, Qt::NoModifier, s.At(20, 20));

    // The profile's end drags its band along.
    float px = 0, py = 0;
    const QPoint pend = s.At(40, 60);
    s.ImageAt(pend, px, py);
    s.Drag(s.At(40, 80), pend);
    const auto profile = Points(s.Named(TViewer2D::kProfileName));
    EXPECT_NEAR(profile[1].x, px, 1e-3);
    const auto band = Points(s.Named(TViewer2D::kProfile1Name));
    EXPECT_NEAR(band[0].x - band[1].x, px - 10.0, 1e-3);  // parallel to the line
    SaveScreen("measure_edited", *s.viewer);
}

// A right press while measuring opens no menu (no object menu is activated here) and leaves the
// measuring as it was; the ruler dragged afterwards, and dragged as a plain point in mode 0, shows
// its length on the screen.
TEST(Viewer2DMeasureEdit, TheRulerDraggedAfterARightPressShowsItsLength) {
    Scene s;
    s.viewer->DisplayDistance(MTH_2D_INTEGER(20, 20), MTH_2D_INTEGER(50, 20), 0, false);
    OBJ_OBJECT* line = s.Named("DICOM___DISTANCE1___QUORVEL");
    OBJ_OBJECT* label = s.viewer->TextObject;
    ASSERT_NE(line, nullptr);
    QTest::mousePress(s.viewer.get(), Qt::RightButton, Qt::NoModifier, s.At(50, 20));
    EXPECT_EQ(s.viewer->GetPopupMenu(), nullptr);  // nothing to show
    QTest::mouseRelease(s.viewer.get(), Qt::RightButton, Qt::NoModifier, s.At(50, 20));
    EXPECT_EQ(s.viewer->GetMouseMode(), 10);
    EXPECT_NE(s.viewer->GetPopupMenu(), nullptr);  // the image menu again

    const auto lengthText = [&] {
        const auto ends = Points(line);
        char text[64];
        std::snprintf(text, sizeof text, "   %.2f mm",
                      std::hypot(ends[1].x - ends[0].x, ends[1].y - ends[0].y));
        return std::string(text);
    };
    s.Drag(s.At(50, 20), s.At(80, 75));
    EXPECT_NEAR(Points(line)[1].x, 80, 0.5);
    EXPECT_EQ(label->GetName(), lengthText());
    // Mode 0 moves the other end as a point of its own; the label follows and tells the length.
    s.viewer->SetMouseMode(0);
    s.Drag(s.At(20, 20), s.At(10, 90));
    EXPECT_NEAR(Points(line)[0].y, 90, 0.5);
    EXPECT_EQ(label->GetName(), lengthText());
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);

    // On the screen: the label shown is the length. A stale text would show otherwise.
    const QImage shown = CaptureViewer("measure_ruler_after_right_press", *s.viewer);
    label->SetName("   30.00 mm");  // the length before the drags
    EXPECT_NE(CaptureViewer("measure_ruler_stale_label", *s.viewer), shown);
    label->SetName(lengthText());
    EXPECT_EQ(CaptureViewer("measure_ruler_true_label", *s.viewer), shown);
}

TEST(Viewer2DMeasureEdit, ADistanceOnANonSquareImageMeasuresWhatTheScreenShows) {
    // 200 x 100 pixels of 1 mm in the 400 x 400 view: two screen pixels a pixel, the image's rows
    // from y = 100 to 300. The screen points come from that geometry, not from the viewer.
    Scene s(400, 200, 100);
    s.viewer->DisplayDistance(MTH_2D_INTEGER(20, 50), MTH_2D_INTEGER(60, 50), 0, false);
    s.Drag(QPoint(120, 200), QPoint(120, 280));  // the end at (60, 50) to (60, 90)
    const auto ends = Points(s.Named("DICOM___DISTANCE1___QUORVEL"));
    EXPECT_NEAR(ends[1].x, 60, 1e-3);
    EXPECT_NEAR(ends[1].y, 90, 1e-3);
    EXPECT_NEAR(s.viewer->GetDistance(), std::hypot(40.0, 40.0), 1e-3);
    SaveScreen("measure_non_square", *s.viewer);
}

TEST(Viewer2DMeasureEdit, ModeThreeOverARegionHandleKeepsTheShape) {
    Scene s;
    s.viewer->DisplayROI(0, 50, 50, 20);
    s.viewer->SetMouseMode(0);
    QTest::mousePress(s.viewer.get(), Qt::LeftButton, Qt::NoModifier, s.At(50, 50));
    EXPECT_EQ(s.viewer->GetMouseMode(), 3);
    const QPoint to = s.At(51, 51);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(s.viewer->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.viewer.get(), &move);
    // Handed to the region's editing (no handle drag begun there): the handle stays.
    EXPECT_EQ(Points(s.Named(TViewer2D::kReticleName))[0].x, 50);
    EXPECT_EQ(s.viewer->GetMouseMode(), 3);
    QTest::mouseRelease(s.viewer.get(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);
}

TEST(Viewer2DMeasureEdit, ClassTemplateCornerAndCircle) {
    Scene s;
    OBJ_OBJECT* box = s.viewer->DisplayClassTemplateObject(0, 50, 50, 20, 0);  // 40..60
    s.viewer->SetMouseMode(13);
    float cx = 0, cy = 0;
    s.ImageAt(s.At(30, 35), cx, cy);
    s.Drag(s.At(40, 40), s.At(30, 35));
    const auto corner = Points(box);
    EXPECT_NEAR(corner[0].x, cx, 1e-3);
    EXPECT_NEAR(corner[0].y, cy, 1e-3);
    EXPECT_NEAR(corner[1].y, cy, 1e-3);
    EXPECT_NEAR(corner[3].x, cx, 1e-3);
    EXPECT_NEAR(s.viewer->ROICorners[0], cx, 1e-3);
    EXPECT_NEAR(s.viewer->ROICorners[1], cy, 1e-3);

    // A circle keeps 20 points round a centre moved half-way towards the mouse.
    OBJ_OBJECT* circle = s.viewer->DisplayClassTemplateObject(2, 50, 80, 10, 0);
    s.viewer->SetMouseMode(13);
    s.Drag(s.At(60, 80), s.At(64, 80));
    ASSERT_EQ(circle->GetCount(), 20);
    double gx = 0, gy = 0;
    circle->GetObjectGravityCenter(&gx, &gy);
    EXPECT_GT(gx, 50.5);
    EXPECT_NEAR(gy, 80, 0.5);
    EXPECT_EQ(s.viewer->GetMouseMode(), 13);
}
