// The viewer's camera driven as a person drives it: QTest mouse and key events on the shown viewer
// (trackball drag, zoom with both buttons, keys), the wheel, the framing of the volumes and the
// preset orientations. Expected values are computed by hand from the stated constants.
#include "viewer_fixture.h"

#include <Trivista/v3d_viewer.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<V3D_VIEWER> ShownViewer() { return trivista_testing::ShowViewer(200, 200); }

TEST(ViewerCamera, LeftDragTurnsTheModelsByADegreeEveryFivePixels) {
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
    EXPECT_NEAR(viewer->RotationAngle, 120.0, 1e-3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(viewer->RotationAxis[k], 1 / std::sqrt(3.0), 1e-5) << k;
}

TEST(ViewerCamera, BothButtonsZoomFromEitherOrderWithoutPopup) {
    const Qt::MouseButton orders[2][2] = {{Qt::LeftButton, Qt::RightButton}, {Qt::RightButton, Qt::LeftButton}};
    for (const auto& order : orders) {
        auto viewer = ShownViewer();
        const QPoint start(100, 50);
        QTest::mousePress(viewer.get(), order[0], {}, start);
        QTest::mousePress(viewer.get(), order[1], {}, start);
        EXPECT_TRUE(viewer->LeftButtonDown && viewer->RightButtonDown);
        EXPECT_EQ(viewer->PopupMenu, nullptr);
        QTest::mouseMove(viewer.get(), QPoint(100, 100));
        EXPECT_FLOAT_EQ(viewer->EyePoint[2], 200.0f);
        EXPECT_FLOAT_EQ(viewer->TargetPoint[2], 0.0f);
        EXPECT_FLOAT_EQ(viewer->RotationAngle, 0.0f);  // a zoom does not turn
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // A menu shown on the right release is closed again so that the test goes on.
        QTimer::singleShot(0, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        QTest::mouseRelease(viewer.get(), Qt::RightButton, {}, QPoint(100, 100));
        EXPECT_EQ(viewer->PopupMenu, viewer->SimplePopup);
        QTest::mouseRelease(viewer.get(), Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_FALSE(viewer->LeftButtonDown || viewer->RightButtonDown);
    }
}

TEST(ViewerCamera, KeysMoveTargetAndEyeTogether) {
    struct Case {
        char key;
        float offset[3];
    } cases[] = {{'q', {-2, 0, 0}}, {'d', {2, 0, 0}}, {'z', {0, 2, 0}}, {'s', {0, -2, 0}},
                 {'r', {0, 0, -2}}, {'f', {0, 0, 2}}, {'Q', {0, 0, 0}}, {'D', {0, 0, 0}},
                 {'x', {0, 0, 0}}};
    for (const Case& c : cases) {
        auto viewer = ShownViewer();
        int userKeys = 0;
        QChar seen;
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
            EXPECT_FLOAT_EQ(viewer->EyePoint[k], (k == 2 ? 150.0f : 0.0f) + c.offset[k]);
        }
    }
}

TEST(ViewerCamera, AClickGivesTheKeyboardToTheViewer) {
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    auto* viewer = new V3D_VIEWER(&window);
    viewer->setGeometry(0, 30, 200, 200);
    window.resize(200, 230);
    window.show();
    window.activateWindow();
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
    EXPECT_NEAR(viewer->RotationAngle, 0.2, 1e-4);
    EXPECT_NEAR(viewer->RotationAxis[1], 1.0, 1e-5);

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

}  // namespace
