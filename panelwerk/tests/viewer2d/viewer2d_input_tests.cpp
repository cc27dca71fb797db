// The 2D viewer's mouse and keyboard tools, driven by real mouse, wheel and key events on a shown
// viewer: each mouse mode's press / move / release, the wheel, and which QOR_ events fire.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// 20 x 20 pixels on a 200 x 200 viewer: one image pixel is 10 x 10 screen pixels, so the mouse at
// (10 c + 5, 10 r + 5) is on the centre of pixel (c, r), image point (c + 0.5, r + 0.5).
constexpr int kSide = 200;

// One tally per viewer event; a test compares the totals after its steps, so an event that fires
// twice shows as clearly as one that never fires.
struct Counts {
    int down = 0, move = 0, up = 0, wheelUp = 0, wheelDown = 0, key = 0, click = 0, deleted = 0;
};

// The handlers capture `counts` by reference, so it must stay alive as long as events can reach
// the viewer. Each assignment takes the event's single handler slot, so a test that sets its own
// handler afterwards stops that tally.
void Count(TViewer2D& viewer, Counts& counts) {
    viewer.QOR_OnMouseDown = [&](TViewer2D*, TMouseButton, TShiftState, int, int) { ++counts.down; };
    viewer.QOR_OnMouseMove = [&](TViewer2D*, TShiftState, int, int) { ++counts.move; };
    viewer.QOR_OnMouseUp = [&](TViewer2D*, TMouseButton, TShiftState, int, int) { ++counts.up; };
    viewer.QOR_OnMouseWheelUp = [&](TViewer2D*, TShiftState, bool&, const QPoint&) { ++counts.wheelUp; };
    viewer.QOR_OnMouseWheelDown = [&](TViewer2D*, TShiftState, bool&, const QPoint&) { ++counts.wheelDown; };
    viewer.QOR_OnKeyDown = [&](TViewer2D*, int&, TShiftState) { ++counts.key; };
    viewer.QOR_OnClick = [&](TViewer2D*) { ++counts.click; };
    viewer.QOR_OnDeleteObject = [&](TViewer2D*) { ++counts.deleted; };
}

// One input step: a press or release of `button`, a move with `buttons` held, or a wheel notch.
struct Step {
    enum Kind { press, move, release, wheelUp, wheelDown } kind;
    int x, y;
    Qt::MouseButton button = Qt::LeftButton;  // press and release
    Qt::MouseButtons buttons = Qt::NoButton;  // held during a move
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The members left out of the braces keep their defaults, so no modifier is held. A test that
// needs Ctrl sets `modifiers` on the Step itself.
Step Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    return {Step::press, x, y, b};
}
Step Release(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    return {Step::release, x, y, b};
}
// Holds the left button unless told otherwise; pass Qt::NoButton for a plain hover, which the
// eraser and repulsor tests use to show that nothing happens.
Step Drag(int x, int y, Qt::MouseButtons held = Qt::LeftButton) {
    return {Step::move, x, y, Qt::NoButton, held};
}

// Delivers the step synchronously: the viewer has handled it when this returns, so a check can
// read its state at once, without running the event loop.
void Send(TViewer2D& viewer, const Step& s) {
    const QPoint at(s.x, s.y);
    switch (s.kind) {
        case Step::press: QTest::mousePress(&viewer, s.button, s.modifiers, at); break;
        case Step::release: QTest::mouseRelease(&viewer, s.button, s.modifiers, at); break;
        case Step::move: {
            // QTest's move carries no held buttons; the tools read them from the event.
            QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(viewer.mapToGlobal(at)), Qt::NoButton,
                          s.buttons, s.modifiers);
            QApplication::sendEvent(&viewer, &e);
            break;
        }
        case Step::wheelUp:
        case Step::wheelDown: {
            // Qt gives wheel angles in eighths of a degree, so 120 is one 15-degree notch; a
            // positive y turns the wheel away from the user.
            const QPoint delta(0, s.kind == Step::wheelUp ? 120 : -120);
            QWheelEvent e(QPointF(at), QPointF(viewer.mapToGlobal(at)), QPoint(), delta, Qt::NoButton,
                          s.modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&viewer, &e);
            break;
        }
    }
}

// A viewer showing a 20 x 20 ramp (value 20 r + c) and the image's object list.
struct RampScene {
    // Declared before `viewer` because members are destroyed in reverse order: the viewer goes
    // first and never outlives the image it shows. The ramp runs from 0 to 399, for example 43 at
    // column 3, row 2.
    std::unique_ptr<DCM_STRUCT> image = MakeImage(20, 20, [](int c, int r) { return 20 * r + c; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(kSide);
    // Borrowed from the image, which owns the list; it dangles once image->Objects is reset.
    OBJ_OBJECTS_LIST* objects = nullptr;
    Counts counts;

    RampScene() {
        // A list is made only when the image came without one, so an existing list is not
        // replaced.
        if (!image->Objects) {
            image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
            image->Objects->SetIma(image.get());
        }
        objects = image->Objects.get();
        viewer->SetImage(image.get());
        // Installed after SetImage, so events raised while the image is being set are not in the
        // tallies.
        Count(*viewer, counts);
    }
    // A visible object of the image with the given edit rights and points (image coordinates).
    OBJ_OBJECT* AddObject(short control, const std::vector<std::pair<float, float>>& points,
                          short lineType = 0) {
        // Built with a plain new and handed to the list. The returned pointer is only borrowed,
        // and it must not be used once a tool has deleted the object.
        auto* object = new OBJ_OBJECT(image.get());
        object->control = control;
        object->lineType = lineType;
        // Points keep the given order, so GetAt(i) is points[i]. An empty vector gives an object
        // without points, from which the drawing cases start.
        for (const auto& p : points) object->Add(new OBJ_ELEMENT(p.first, p.second));
        objects->Add(object);
        return object;
    }
    // Nothing is reset between calls, so a drag may begin in one Run and go on in the next with
    // the button still down.
    void Run(const std::vector<Step>& steps) {
        for (const Step& s : steps) Send(*viewer, s);
    }
};

}  // namespace

// Table test: for each case setUp prepares a new scene, the steps run, then check reads the result
// and may send more steps. Checks that need the state in mid-drag leave the release out of the
// steps and send it themselves.
TEST(Viewer2DInput, EachMouseModeActsOnPressMoveAndRelease) {
    struct Case {
        std::string name;
        std::function<void(RampScene&)> setUp;
        std::vector<Step> steps;
        std::function<void(RampScene&)> check;
    };
    // Shared by the lambdas through reference captures: setUp writes them and check reads them. A
    // case that uses one must set it first, since `object` otherwise points into the previous
    // case's destroyed scene.
    OBJ_OBJECT* object = nullptr;
    float displayWidth = 0;
    int windowEnd = 0;
    const Case cases[] = {
        {"a point of a level-5 object is dragged in mode 3, then mode 0",
         [&](RampScene& s) { object = s.AddObject(5, kSquare); },
         {Press(52, 52), Drag(100, 80)},
         [&](RampScene& s) {
             EXPECT_EQ(s.viewer->MouseMode, 3);
             EXPECT_EQ(s.viewer->GetSelectedObject(), object);
             EXPECT_EQ(s.viewer->GetSelectedElement(), object->GetAt(0));
             // The point takes the mouse position itself: 100 / 10 = 10 and 80 / 10 = 8. Adding
             // the mouse shift of 4.8 to the old x of 5 would give 9.8.
             EXPECT_FLOAT_EQ(object->GetAt(0)->x, 10.0f);
             EXPECT_FLOAT_EQ(object->GetAt(0)->y, 8.0f);
             Send(*s.viewer, Release(100, 80));
             EXPECT_EQ(s.viewer->MouseMode, 0);
         }},
        {"a level-5 object dragged by its outline moves whole (mode 2)",
         [&](RampScene& s) { object = s.AddObject(5, kSquare); },
         {Press(100, 50), Drag(120, 80), Release(120, 80)},
         [&](RampScene& s) {
             EXPECT_EQ(s.viewer->MouseMode, 0);
             // The press at image point (10, 5) lies on the edge between two corners, so no point
             // is picked. The shift of (20, 30) screen pixels is (2, 3) in the image: 5 becomes 7
             // and 8, and the far corner's x goes from 15 to 17.
             EXPECT_FLOAT_EQ(object->GetAt(0)->x, 7.0f);
             EXPECT_FLOAT_EQ(object->GetAt(0)->y, 8.0f);
             EXPECT_FLOAT_EQ(object->GetAt(2)->x, 17.0f);
         }},
        {"a level-2 object is selected but neither its point nor the view moves",
         [&](RampScene& s) { object = s.AddObject(2, kSquare); },
         {Press(52, 52), Drag(100, 80), Release(100, 80)},
         [&](RampScene& s) {
             EXPECT_EQ(s.viewer->MouseMode, 0);
             EXPECT_EQ(s.viewer->GetSelectedObject(), object);
             EXPECT_FLOAT_EQ(object->GetAt(0)->x, 5.0f);
             // Zoom and pan show that the press on a locked object was not passed on as a drag of
             // the view.
             EXPECT_FLOAT_EQ(s.viewer->Zoom, 1.0f);
             EXPECT_FLOAT_EQ(s.viewer->PanX, 0.0f);
         }},
        {"a scroll drag pans only once released",
         [&](RampScene& s) { displayWidth = static_cast<float>(s.image->Disp->GetWidth()); },
         {Press(100, 100), Drag(140, 100)},
         [&](RampScene& s) {
             // While the button is down the 40-pixel shift waits in DragX; the release below moves
             // it to PanX and clears DragX, so it is not applied twice.
             EXPECT_FLOAT_EQ(s.viewer->DragX, 40 * 0.5f / displayWidth);
             EXPECT_FLOAT_EQ(s.viewer->PanX, 0.0f);
             Send(*s.viewer, Release(140, 100));
             EXPECT_FLOAT_EQ(s.viewer->PanX, 40 * 0.5f / displayWidth);
             EXPECT_FLOAT_EQ(s.viewer->DragX, 0.0f);
         }},
        {"a right press on empty space drags like a left one",
         [&](RampScene& s) { displayWidth = static_cast<float>(s.image->Disp->GetWidth()); },
         {Press(100, 100, Qt::RightButton), Drag(60, 100, Qt::RightButton),
          Release(60, 100, Qt::RightButton)},
         [&](RampScene& s) { EXPECT_FLOAT_EQ(s.viewer->PanX, -40 * 0.5f / displayWidth); }},
        {"a window drag right narrows the window by 10 per move, down lowers its beginning",
         [&](RampScene& s) {
             // With ScrollMode off, DynamicMode decides what a left drag does: set, it changes the
             // window; left alone, the same drag zooms, as in the zoom case.
             s.viewer->ScrollMode = false;
             s.viewer->DynamicMode = true;
             windowEnd = s.image->Disp->GetDyn()->GetEnd();
         },
         {Press(100, 100), Drag(110, 100), Drag(120, 100), Release(120, 100)},
         [&](RampScene& s) {
             EXPECT_EQ(s.image->Disp->GetDyn()->GetEnd(), windowEnd - 20);
             const int begin = s.image->Disp->GetDyn()->GetBegin();
             // One diagonal move changes both ends at once: left gives the window's end 10 back,
             // from -20 to -10, and up adds 10 to its beginning.
             s.Run({Press(100, 100), Drag(90, 90), Release(90, 90)});
             EXPECT_EQ(s.image->Disp->GetDyn()->GetEnd(), windowEnd - 10);  // left widens again
             EXPECT_EQ(s.image->Disp->GetDyn()->GetBegin(), begin + 10);    // up raises the beginning
         }},
        {"a zoom drag adds 0.1 per move, down takes it back",
         [&](RampScene& s) { s.viewer->ScrollMode = false; },
         {Press(100, 100), Drag(130, 100), Drag(140, 100), Drag(150, 100)},
         [&](RampScene& s) {
             // The moves are 30, 10 and 10 pixels long, yet each adds 0.1, so the step depends on
             // the number of moves and not on their length: 1.0 + 3 x 0.1.
             EXPECT_NEAR(s.viewer->Zoom, 1.3f, 1e-5);
             s.Run({Drag(150, 120), Release(150, 120)});
             EXPECT_NEAR(s.viewer->Zoom, 1.2f, 1e-5);
         }},
        {"free hand adds a point every 5 image pixels; a new press resumes from the mouse",
         [&](RampScene& s) {
             object = s.AddObject(5, {});
             s.viewer->CurrentObject = object;
             s.viewer->SetMouseMode(12);
         },
         {Press(50, 50), Drag(70, 50), Drag(100, 50), Drag(120, 50), Release(120, 50)},
         [&](RampScene& s) {
             // The press is at x = 5 in the image. The move to 7 is too short, 10 is 5 away and
             // adds a point, and 12 is only 2 further on, so two points remain.
             ASSERT_EQ(object->GetCount(), 2);
             EXPECT_FLOAT_EQ(object->GetAt(1)->x, 10.0f);
             // The release ends the stroke but not the mode, which is why the next press can draw
             // on without SetMouseMode.
             EXPECT_FALSE(s.viewer->FreeHand);
             EXPECT_EQ(s.viewer->MouseMode, 12);
             s.Run({Press(150, 150), Drag(150, 100), Release(150, 100)});
             ASSERT_EQ(object->GetCount(), 4);
             EXPECT_FLOAT_EQ(object->GetAt(2)->x, 15.0f);
             EXPECT_FLOAT_EQ(object->GetAt(3)->y, 10.0f);
             // After the second stroke LastElement is the third point, not the fourth one that the
             // drag appended.
             EXPECT_EQ(s.viewer->LastElement, object->GetAt(2));
         }},
        {"mode 1 appends a point per left press",
         [&](RampScene& s) {
             object = s.AddObject(5, {});
             s.viewer->CurrentObject = object;
             s.viewer->SetMouseMode(1);
         },
         {Press(30, 40), Release(30, 40), Press(90, 40), Release(90, 40)},
         [&](RampScene& s) {
             ASSERT_EQ(object->GetCount(), 2);
             EXPECT_FLOAT_EQ(object->GetAt(1)->x, 9.0f);
             EXPECT_EQ(s.viewer->GetSelectedElement(), object->GetAt(1));
         }},
        {"the repulsor pulls the nearest point only with the left button",
         [&](RampScene& s) {
             object = s.AddObject(5, kSquare);
             s.Run({Press(52, 52), Release(52, 52)});  // picks the object
             s.viewer->Repulsor();
         },
         {Drag(160, 170, Qt::NoButton)},
         [&](RampScene& s) {
             EXPECT_EQ(s.viewer->MouseMode, 14);
             // The hover without a button left the point at 15; the same move with the left button
             // held then takes it to the mouse at (16, 17).
             EXPECT_FLOAT_EQ(object->GetAt(2)->x, 15.0f);
             s.Run({Drag(160, 170)});
             EXPECT_FLOAT_EQ(object->GetAt(2)->x, 16.0f);
             EXPECT_FLOAT_EQ(object->GetAt(2)->y, 17.0f);
             // Repulsor is a toggle: the second call leaves mode 14 for mode 0. Gum does the same
             // with mode 9.
             s.viewer->Repulsor();
             EXPECT_EQ(s.viewer->MouseMode, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case, so zoom, pan, mode and selection cannot leak into the next
        // one.
        RampScene scene;
        c.setUp(scene);
        scene.Run(c.steps);
        c.check(scene);
        EXPECT_EQ(scene.counts.deleted, 0);
    }
}

TEST(Viewer2DInput, EraserRemovesPointsWithTheLeftButtonAndTheEmptiedObjectOnce) {
    RampScene s;
    OBJ_OBJECT* object = s.AddObject(5, {{5, 5}, {15, 5}});
    s.viewer->Gum();
    ASSERT_EQ(s.viewer->MouseMode, 9);
    // Tries no button and the wrong button on top of a point, so that a passing count rules out
    // both.
    s.Run({Drag(52, 52, Qt::NoButton), Drag(52, 52, Qt::RightButton)});
    EXPECT_EQ(object->GetCount(), 2);  // no left button: nothing erased
    // The first left move picks the object, the next ones erase under the mouse.
    s.Run({Drag(52, 52), Drag(52, 52)});
    // The erased point was (5, 5), so the survivor (15, 5) has moved up to index 0.
    ASSERT_EQ(object->GetCount(), 1);
    EXPECT_FLOAT_EQ(object->GetAt(0)->x, 15.0f);
    // Selecting the last point by hand lets a single move empty the object.
    s.viewer->SelectedObject = object;
    s.viewer->SelectedElement = object->GetAt(0);
    s.Run({Drag(152, 52)});
    // Erasing the last point takes the object out of the list, fires one delete event and clears
    // every selection pointer checked here. `object` must not be read from this line on.
    EXPECT_EQ(s.objects->GetCount(), 0);
    EXPECT_EQ(s.counts.deleted, 1);
    EXPECT_EQ(s.viewer->GetSelectedObject(), nullptr);
    EXPECT_EQ(s.viewer->GetSelectedElement(), nullptr);
    EXPECT_EQ(s.objects->GetLastSelectedObject(), nullptr);
    // More left moves over the empty list must not report a second deletion.
    s.Run({Drag(152, 52), Drag(52, 52), Release(52, 52)});
    EXPECT_EQ(s.counts.deleted, 1);
    s.viewer->Gum();
    EXPECT_EQ(s.viewer->MouseMode, 0);
}

TEST(Viewer2DInput, AnObjectOwnedElsewhereIsUnlinkedButNotDeleted) {
    RampScene s;
    // Declared after the scene and so destroyed before it; the eraser has to unlink it by then, or
    // the list would be left holding a freed object.
    auto kept = std::make_unique<OBJ_OBJECT>(s.image.get());
    kept->control = 5;
    kept->Add(new OBJ_ELEMENT(5, 5));
    s.objects->Add(kept.get());
    // The viewer asks this before deleting an emptied object. A true answer keeps the object
    // alive, while the unlinking and the delete event still take place.
    s.viewer->OwnedElsewhere = [&](const OBJ_OBJECT* o) { return o == kept.get(); };
    s.viewer->Gum();
    s.Run({Drag(52, 52), Drag(52, 52)});
    EXPECT_EQ(s.objects->GetCount(), 0);
    EXPECT_EQ(s.counts.deleted, 1);
    EXPECT_EQ(kept->GetCount(), 0);  // still alive: ASan would flag a deleted one here
}

TEST(Viewer2DInput, ToolsWithoutAnObjectListOrPickDoNothing) {
    RampScene s;
    // Frees the list, so `s.objects` is dangling for the rest of this test and AddObject must not
    // be called.
    s.image->Objects.reset();
    for (short mode : {0, 2, 4, 9, 12, 14}) {
        s.viewer->SetMouseMode(mode);
        // Cleared after SetMouseMode, so the tool has no current object whatever the mode change
        // did.
        s.viewer->CurrentObject = nullptr;
        s.Run({Press(52, 52), Drag(60, 60), Release(60, 60)});
    }
    // Six modes with one press and one release each: the events fire even when the tool has
    // nothing to act on.
    EXPECT_EQ(s.counts.down, 6);
    EXPECT_EQ(s.counts.up, 6);
}

TEST(Viewer2DInput, WheelZoomsWithAFloorAndCtrlScalesTheSelectedObject) {
    RampScene s;
    s.Run({{Step::wheelUp, 100, 100}, {Step::wheelUp, 100, 100}});
    EXPECT_NEAR(s.viewer->Zoom, 1.2f, 1e-5);
    s.viewer->PanX = 0.05f;
    s.Run({{Step::wheelDown, 100, 100}});
    EXPECT_NEAR(s.viewer->Zoom, 1.1f, 1e-5);
    // Pan (-PanX / k) with k = (Zoom - 1) x 0.1 moves the pan by PanX x 0.5 / (k x display width),
    // outwards, as the established wheel always has.
    const float width = static_cast<float>(s.viewer->CurrentImage->Disp->GetWidth());
    // The 0.01 is k at the zoom after the notch, (1.1 - 1) x 0.1. The zoom before it, 1.2, would
    // give 0.02 and half the step.
    EXPECT_NEAR(s.viewer->PanX, 0.05f + 0.05f * 0.5f / (0.01f * width), 1e-4);
    s.viewer->PanX = 0.05f;
    s.viewer->PanY = -0.05f;
    // The first notch goes from 1.1 to 1.0 and the second is stopped there; at the floor both pans
    // return to zero. The stopped notch still fires its event, hence three wheel-down events in
    // all.
    s.Run({{Step::wheelDown, 100, 100}, {Step::wheelDown, 100, 100}});
    EXPECT_FLOAT_EQ(s.viewer->Zoom, 1.0f);
    EXPECT_FLOAT_EQ(s.viewer->PanX, 0.0f);
    EXPECT_FLOAT_EQ(s.viewer->PanY, 0.0f);
    EXPECT_EQ(s.counts.wheelUp, 2);
    EXPECT_EQ(s.counts.wheelDown, 3);

    // Edit level 2 blocks dragging, as the mouse mode cases show, but not scaling with Ctrl and
    // the wheel.
    OBJ_OBJECT* object = s.AddObject(2, kSquare);
    s.Run({Press(52, 52), Release(52, 52)});
    ASSERT_EQ(s.viewer->GetSelectedObject(), object);
    Step up{Step::wheelUp, 100, 100};
    up.modifiers = Qt::ControlModifier;
    Step down{Step::wheelDown, 100, 100};
    down.modifiers = Qt::ControlModifier;
    s.Run({up});
    // Scaled about 10, the corner's distance of 5 grows to 5.24288, so x is 4.75712.
    EXPECT_NEAR(object->GetAt(0)->x, 10 - 5 * 1.048576, 1e-4);
    s.Run({down});
    // The two factors are reciprocals, so one notch up and one down bring x back to 5 and leave no
    // drift.
    EXPECT_NEAR(object->GetAt(0)->x, 10 - 5 * 1.048576 * 0.95367431640625, 1e-4);
    EXPECT_FLOAT_EQ(s.viewer->Zoom, 1.0f);
}

TEST(Viewer2DInput, WithoutAnImageOnlyWheelKeyAndClickFireAndAMiniatureOnlyPresses) {
    auto viewer = ShownViewer(kSide);
    Counts counts;
    Count(*viewer, counts);
    // A click is a press and a release, yet without an image only QOR_OnClick reports it; down and
    // up stay at zero.
    QTest::mouseClick(viewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    Send(*viewer, Drag(60, 60));
    Send(*viewer, {Step::wheelUp, 60, 60});
    QTest::keyClick(viewer.get(), Qt::Key_A);
    // The tallies only grow from zero, so a zero sum means that each of the three is zero.
    EXPECT_EQ(counts.down + counts.move + counts.up, 0);
    EXPECT_EQ(counts.click, 1);
    EXPECT_EQ(counts.wheelUp, 1);
    EXPECT_EQ(counts.key, 1);

    RampScene s;
    s.viewer->SetMiniature(true);
    s.Run({Press(50, 50), Drag(80, 80), Release(80, 80)});
    EXPECT_EQ(s.counts.down, 1);
    // Unlike the bare viewer above, a miniature reports the press, but the move and release are
    // dropped and the view does not pan.
    EXPECT_EQ(s.counts.move + s.counts.up, 0);
    EXPECT_FLOAT_EQ(s.viewer->PanX, 0.0f);
    SaveScreen("viewer2d_input_miniature", *s.viewer);
}
