// The viewer's camera driven as a person drives it: QTest mouse and key events on the shown viewer
// (trackball drag, zoom with both buttons, keys), the wheel, the framing of the volumes and the
// preset orientations. Expected values are computed by hand from the stated constants.
#include <Trivista/v3d_viewer.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

#include "viewer_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Each call gives a new viewer with no turn accumulated and the eye at z = 150. The later
// expectations start from those values, so loops over cases make a viewer per case.
std::unique_ptr<V3D_VIEWER> ShownViewer() {
    return trivista_testing::ShowViewer(200, 200);
}

TEST(ViewerCamera, LeftDragTurnsTheModelsByADegreeEveryFivePixels) {
    // Ten pixels at five per degree make 2 degrees. A horizontal drag turns about y and a vertical
    // one about x; dragging the other way flips the axis while the angle stays positive.
    struct Case {
        int dx, dy;
        float axis[3];
    } cases[] = {{10, 0, {0, 1, 0}}, {0, 10, {1, 0, 0}}, {-10, 0, {0, -1, 0}}};
    for (const Case& c : cases) {
        auto viewer = ShownViewer();
        const QPoint from(100, 100), to(100 + c.dx, 100 + c.dy);
        QTest::mousePress(viewer.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(viewer.get(), to);
        QTest::mouseRelease(viewer.get(), Qt::LeftButton, {}, to);
        SCOPED_TRACE(testing::Message() << "drag " << c.dx << ", " << c.dy);
        EXPECT_NEAR(viewer->RotationAngle, 2.0, 1e-4);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(viewer->RotationAxis[k], c.axis[k], 1e-5);
        // Half the angle in the quaternion: (cos 1 degree, sin 1 degree about the axis).
        EXPECT_NEAR(viewer->RotationQuaternion[0], std::cos(kPi / 180), 1e-7);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(viewer->RotationQuaternion[k + 1], c.axis[k] * std::sin(kPi / 180), 1e-7);
        // The release has to end the drag, or later moves without a button would go on turning the
        // models.
        EXPECT_FALSE(viewer->LeftButtonDown);
    }
}

TEST(ViewerCamera, TrackballStepsComposeAfterTheAccumulatedTurn) {
    auto viewer = ShownViewer();
    viewer->SetRotationModels(90, 0);  // 90 degrees about y
    viewer->SetRotationModels(0, 90);  // then 90 about x, applied after
    // qx * qy with qx = (c, c, 0, 0), qy = (c, 0, c, 0), c = cos 45: (1/2)(1, 1, 1, 1), that is
    // 120 degrees about (1, 1, 1) / sqrt 3 (qy * qx would give z = -1/2).
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(viewer->RotationQuaternion[k], 0.5, 1e-6) << k;
    // Angle and axis are derived from the quaternion: 2 * acos(0.5) = 120 degrees, and each axis
    // component is 0.5 / sin 60 = 0.577.
    EXPECT_NEAR(viewer->RotationAngle, 120.0, 1e-3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(viewer->RotationAxis[k], 1 / std::sqrt(3.0), 1e-5) << k;
}

TEST(ViewerCamera, BothButtonsZoomFromEitherOrderWithoutPopup) {
    const Qt::MouseButton orders[2][2] = {{Qt::LeftButton, Qt::RightButton},
                                          {Qt::RightButton, Qt::LeftButton}};
    for (const auto& order : orders) {
        auto viewer = ShownViewer();
        const QPoint start(100, 50);
        QTest::mousePress(viewer.get(), order[0], {}, start);
        QTest::mousePress(viewer.get(), order[1], {}, start);
        EXPECT_TRUE(viewer->LeftButtonDown && viewer->RightButtonDown);
        // While both buttons are down the menu is withdrawn, so that the gesture cannot open it.
        EXPECT_EQ(viewer->PopupMenu, nullptr);
        QTest::mouseMove(viewer.get(), QPoint(100, 100));
        // The eye moves one unit per pixel: 50 pixels down take it from 150 to 200. The target
        // stays, so the scene gets farther away.
        EXPECT_FLOAT_EQ(viewer->EyePoint[2], 200.0f);
        EXPECT_FLOAT_EQ(viewer->TargetPoint[2], 0.0f);
        EXPECT_FLOAT_EQ(viewer->RotationAngle, 0.0f);  // a zoom does not turn
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // A menu shown on the right release is closed again so that the test goes on.
        QTimer::singleShot(0, [] {
            // The timer must be armed before the release: a menu that runs its own event loop
            // would hold up the release call until something closes it, and the timer fires inside
            // that loop. With no popup open it does nothing.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        QTest::mouseRelease(viewer.get(), Qt::RightButton, {}, QPoint(100, 100));
        // The menu comes back once the right button is released, even though the left one is still
        // down.
        EXPECT_EQ(viewer->PopupMenu, viewer->SimplePopup);
        QTest::mouseRelease(viewer.get(), Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_FALSE(viewer->LeftButtonDown || viewer->RightButtonDown);
    }
}

TEST(ViewerCamera, KeysMoveTargetAndEyeTogether) {
    // Each key moves by 2 units along one axis: q and d along x, z and s along y, r and f along z.
    // Letters are matched by case, so Q and D move nothing, like the unassigned x.
    struct Case {
        char key;
        float offset[3];
    } cases[] = {{'q', {-2, 0, 0}}, {'d', {2, 0, 0}}, {'z', {0, 2, 0}}, {'s', {0, -2, 0}}, {'r', {0, 0, -2}},
                 {'f', {0, 0, 2}},  {'Q', {0, 0, 0}}, {'D', {0, 0, 0}}, {'x', {0, 0, 0}}};
    for (const Case& c : cases) {
        auto viewer = ShownViewer();
        int userKeys = 0;
        QChar seen;
        // The user's handler is called for every case, including the keys that move nothing, and
        // once per click although a click is both a press and a release.
        viewer->UserOnKey = [&](QObject* sender, QChar& key) {
            EXPECT_EQ(sender, viewer.get());
            seen = key;
            ++userKeys;
        };
        QTest::keyClick(viewer.get(), c.key);
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        EXPECT_EQ(userKeys, 1);
        EXPECT_EQ(seen, QChar(c.key));
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(viewer->TargetPoint[k], c.offset[k]);
            // Eye and target shift by the same offset, so the viewing distance of 150 is kept:
            // after r the target is at z = -2 and the eye at 148.
            EXPECT_FLOAT_EQ(viewer->EyePoint[k], (k == 2 ? 150.0f : 0.0f) + c.offset[k]);
        }
    }
}

TEST(ViewerCamera, AClickGivesTheKeyboardToTheViewer) {
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    // The window owns the viewer as its child and deletes it, so there is no smart pointer here,
    // unlike in the other tests.
    auto* viewer = new V3D_VIEWER(&window);
    viewer->setGeometry(0, 30, 200, 200);
    window.resize(200, 230);
    window.show();
    window.activateWindow();
    // A widget has the keyboard focus only in an active window, and activation may come later than
    // the request. The test waits for it before the edit field takes the focus that the click must
    // move.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(viewer->hasFocus());
}

TEST(ViewerCamera, PresetThenDragShowsTheAccumulatedRotation) {
    auto viewer = ShownViewer();
    viewer->SetAxisXY(nullptr);
    EXPECT_FLOAT_EQ(viewer->RotationAngle, 180.0f);
    EXPECT_FLOAT_EQ(viewer->RotationAxis[0], 1.0f);
    QTest::mousePress(viewer.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(viewer.get(), QPoint(101, 100));
    QTest::mouseRelease(viewer.get(), Qt::LeftButton, {}, QPoint(101, 100));
    // A preset sets the angle and axis shown but not the accumulated quaternion. The drag of one
    // pixel therefore starts from no turn and gives 0.2 degrees about y, not something built on
    // the preset's 180.
    EXPECT_NEAR(viewer->RotationAngle, 0.2, 1e-4);
    EXPECT_NEAR(viewer->RotationAxis[1], 1.0, 1e-5);

    // Presets store their axis as given, without scaling it to length 1, hence -3 and (1, 0, -1).
    // Code that reads RotationAxis cannot count on a unit vector.
    struct Case {
        void (V3D_VIEWER::*preset)(QObject*);
        float angle, axis[3];
    } cases[] = {{&V3D_VIEWER::SetAxisZX, 90, {-3, 0, 0}}, {&V3D_VIEWER::SetAxisZY, 180, {1, 0, -1}}};
    for (const Case& c : cases) {
        (viewer.get()->*c.preset)(nullptr);
        EXPECT_FLOAT_EQ(viewer->RotationAngle, c.angle);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(viewer->RotationAxis[k], c.axis[k]);
    }
}

TEST(ViewerCamera, TheWheelWithoutKineticVolumeOnlyRepaints) {
    auto viewer = ShownViewer();
    int paints = 0, userWheel = 0;
    viewer->UserOnPaint = [&](QObject*) { ++paints; };
    viewer->UserOnMouseWheelUp = [&](QObject*, TShiftState, const QPoint&, bool&) { ++userWheel; };
    viewer->UserOnMouseWheelDown = [&](QObject*, TShiftState, const QPoint&, bool&) { ++userWheel; };
    for (int delta : {120, -120}) {
        // The count is taken afresh for each notch, so that exactly one paint is charged to each
        // wheel event.
        const int before = paints;
        QWheelEvent wheel(QPointF(100, 100), viewer->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.get(), &wheel);
        // A repaint that was only requested waits in the event queue; it has to be processed
        // before the paints are counted.
        QApplication::processEvents();
        EXPECT_EQ(paints, before + 1) << delta;
    }
    EXPECT_EQ(userWheel, 0);
    EXPECT_FLOAT_EQ(viewer->EyePoint[2], 150.0f);
    EXPECT_FLOAT_EQ(viewer->RotationAngle, 0.0f);
}

TEST(ViewerCamera, TheTargetIsTheMeanOfTheVolumesGravityPoints) {
    auto viewer = ShownViewer();
    // The boxes are centred on x = 0 and x = 10, so the mean of their gravity points is (5, 0, 0).
    auto first = trivista_testing::BoxVolume(MTH_3D_DOUBLE(-1, -1, -1), MTH_3D_DOUBLE(1, 1, 1));
    auto second = trivista_testing::BoxVolume(MTH_3D_DOUBLE(9, -1, -1), MTH_3D_DOUBLE(11, 1, 1));
    viewer->AddVolume(first.get());
    viewer->AddVolume(second.get());
    // A start value far from the expected one, so that a call that changed nothing could not pass.
    viewer->TargetPoint[0] = viewer->RotationCenter[0] = -7;
    viewer->ComputeOrientationPoint();
    const float expected[3] = {5, 0, 0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(viewer->TargetPoint[k], expected[k]);
        EXPECT_FLOAT_EQ(viewer->RotationCenter[k], expected[k]);
    }
    // Without volume the target stays where it is and the centre follows it.
    viewer->RemoveVolume(1);
    // Volumes are removed by index, the last one first: with 0 gone first, there would be no index
    // 1 left to remove.
    viewer->RemoveVolume(0);
    viewer->TargetPoint[1] = 3;
    viewer->ComputeOrientationPoint();
    EXPECT_FLOAT_EQ(viewer->TargetPoint[1], 3.0f);
    EXPECT_FLOAT_EQ(viewer->RotationCenter[1], 3.0f);
}

TEST(ViewerCamera, TheEyeSeesTheSceneBoxCornerUnderHalfTheFieldOfView) {
    // The distance of the corner from the origin is divided by the tangent of 22.5 degrees. Corner
    // (30, 40, 0) is at 50, which gives 120.71. Corner (1000, 1000, 1000) is at 1732, which would
    // give about 4181 and is held to 1750.
    struct Case {
        float corner[3];
        float targetZ;
        float previousEyeZ;
        float expectedEyeZ;
    } cases[] = {
        {{30, 40, 0}, 0, 150, float(50 / std::tan(kPi / 8))},  // about 120.71
        {{1000, 1000, 1000}, 0, 150, 1750},                    // farther than the largest eye z
        {{0, 0, 0}, 0, 77, 77},  // the eye would sit on the target: it keeps its z
    };
    auto viewer = ShownViewer();
    auto box = trivista_testing::BoxVolume(MTH_3D_DOUBLE(-1, -1, -1), MTH_3D_DOUBLE(1, 1, 1));
    viewer->AddVolume(box.get());
    for (const Case& c : cases) {
        // The box is written by hand after the volume is added, so the cases do not depend on the
        // volume's real extent. The even entries hold the x, y and z of the corner.
        viewer->SceneBox[0] = c.corner[0];
        viewer->SceneBox[2] = c.corner[1];
        viewer->SceneBox[4] = c.corner[2];
        // The eye takes over the target's x and y, but they do not enter the distance: measured
        // from (4, -6), the first corner would be at about 52.8 instead of 50.
        viewer->TargetPoint[0] = 4;
        viewer->TargetPoint[1] = -6;
        viewer->TargetPoint[2] = c.targetZ;
        viewer->EyePoint[2] = c.previousEyeZ;
        viewer->ComputeEyePoint();
        SCOPED_TRACE(testing::Message()
                     << "corner " << c.corner[0] << ", " << c.corner[1] << ", " << c.corner[2]);
        EXPECT_NEAR(viewer->EyePoint[2], c.expectedEyeZ, 1e-4);
        EXPECT_FLOAT_EQ(viewer->EyePoint[0], 4.0f);
        EXPECT_FLOAT_EQ(viewer->EyePoint[1], -6.0f);
    }
    EXPECT_NEAR(50 / std::tan(kPi / 8), 120.71, 0.01);

    // No volume: ReinitView puts the eye at 150 and framing keeps it.
    viewer->RemoveVolume(0);
    viewer->ReinitView();
    viewer->SceneBox[0] = 30;
    viewer->SceneBox[2] = 40;
    viewer->ComputeEyePoint();
    // With a volume present, this corner gave 120.71. Without one, framing does not use the box at
    // all.
    EXPECT_FLOAT_EQ(viewer->EyePoint[2], 150.0f);
}

TEST(ViewerCamera, AFramingFailureIsLoggedInThePerUserFolderAndKeepsTheEye) {
    trivista_testing::ScratchFolder folder;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned. From
    // here on, `saved` only tells whether the variable existed.
    const std::string previous = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", folder.File("").c_str(), 1);
    {
        auto viewer = ShownViewer();
        auto box = trivista_testing::BoxVolume(MTH_3D_DOUBLE(-1, -1, -1), MTH_3D_DOUBLE(1, 1, 1));
        viewer->AddVolume(box.get());
        // The square would be 9e76, while a float ends near 3.4e38. The failure must leave the eye
        // at 42 and go to the log instead of reaching the caller.
        viewer->SceneBox[0] = 3e38f;  // its square overflows a float
        viewer->SceneBox[2] = 3e38f;
        viewer->SceneBox[4] = 3e38f;
        viewer->EyePoint[2] = 42;
        viewer->ComputeEyePoint();
        viewer->ComputeEyePoint();
        EXPECT_FLOAT_EQ(viewer->EyePoint[2], 42.0f);
    }
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // The log is read after the viewer's block has ended and the variable is restored; the path
    // comes from the scratch folder and no longer depends on the environment.
    std::ifstream log(folder.File("kestrano/trivista_tests.log"));
    ASSERT_TRUE(log.good());
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
        ++lines;
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d:\d\d:\d\d - Floating point overflow)")))
            << line;
    }
    // Two failing calls leave two lines, so the second did not overwrite the first.
    EXPECT_EQ(lines, 2);  // appended
}

}  // namespace
