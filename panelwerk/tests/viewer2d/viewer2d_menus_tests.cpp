// The 2D viewer's image popup menu and per-image submenus: items, order and enabling, the
// handlers (transparency, stacking order, scroll / dynamic, dump), the forced window, and the
// menu a right press shows.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/trackb.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// Images of 8 x 8 whose left half and right half differ: `leftBright` decides which is bright.
std::unique_ptr<DCM_STRUCT> Halves(bool leftBright) {
    return MakeImage(8, 8, [leftBright](int c, int) { return (c < 4) == leftBright ? 100 : 0; });
}

struct Three {
    std::unique_ptr<DCM_STRUCT> a = Halves(false), b = Halves(true), c = Halves(false);
    std::unique_ptr<TViewer2D> viewer = ShownViewer(160);
    Three() {
        viewer->SetListImages({a.get(), b.get(), c.get()});
        emit viewer->ImagesItem->menu()->aboutToShow();  // the per-image menus come as it opens
    }
};

}  // namespace

TEST(Viewer2DMenus, ImageMenuHasTheItemsInOrderAndARightPressShowsTheHeldMenu) {
    auto image = Halves(true);
    auto viewer = ShownViewer(160);
    EXPECT_EQ(viewer->GetPopupMenu(), nullptr);
    viewer->SetImage(image.get());
    ASSERT_NE(viewer->ImageMenu, nullptr);
    EXPECT_EQ(Captions(viewer->ImageMenu),
              QStringList({"Scroll", "Dynamic", "Center image", "Reset", "Images...", "-", "Interpolation",
                           "-", "Eraser", "Repulsor", "Dump Image", "Objects", "-", "Informations"}));
    for (const char* name :
         {"ScrollItem", "DynamicItem", "CenterItem", "ImagesItem", "InfoItem", "InterpolationItem",
          "ResetItem", "ObjectsItem", "EraserItem", "RepulsorItem", "DumpItem"}) {
        EXPECT_NE(viewer->findChild<QAction*>(name), nullptr) << name;
    }
    EXPECT_TRUE(viewer->ScrollItem->isChecked());
    EXPECT_FALSE(viewer->ObjectsItem->isEnabled());  // no object menu asked for

    // One image: its entry can neither move nor become transparent.
    const QMenu* images = viewer->ImagesItem->menu();
    EXPECT_TRUE(images->actions().isEmpty());  // built when a menu holding them opens
    emit viewer->ImageMenu->aboutToShow();
    ASSERT_EQ(images->actions().size(), 1);
    EXPECT_EQ(viewer->ImagesItemTag, 1);
    const TViewer2D::ImageEntry& only = viewer->ImageEntries[0];
    EXPECT_EQ(Captions(only.menuItem->menu()), QStringList({"Transparency", "LUT", "Dynamic", "Order"}));
    EXPECT_FALSE(only.upItem->isEnabled());
    EXPECT_FALSE(only.downItem->isEnabled());
    EXPECT_FALSE(only.transparencyItem->isEnabled());

    // The eraser item toggles mode 9.
    viewer->EraserItem->trigger();
    EXPECT_EQ(viewer->MouseMode, 9);
    viewer->EraserItem->trigger();
    EXPECT_EQ(viewer->MouseMode, 0);

    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20), viewer->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(viewer.get(), &e);
    QTest::qWait(50);
    EXPECT_TRUE(viewer->ImageMenu->isVisible());
    SaveScreen("viewer2d_image_menu", *viewer);
    viewer->ImageMenu->hide();

    TViewer2D silent;
    silent.SetDisplayImageMenu(false);
    silent.SetImage(image.get());
    EXPECT_EQ(silent.ImageMenu, nullptr);
    EXPECT_EQ(silent.GetPopupMenu(), nullptr);
}

TEST(Viewer2DMenus, ThreeImagesMoveAmongThemselvesAndHideChecksOnlyHide) {
    Three t;
    std::vector<TViewer2D::ImageEntry>& e = t.viewer->ImageEntries;
    ASSERT_EQ(t.viewer->ImagesItem->menu()->actions().size(), 3);
    struct Case {
        size_t entry;
        bool up, down, transparency;
    };
    for (const Case& c :
         {Case{0, false, false, false}, Case{1, false, true, true}, Case{2, true, false, true}}) {
        EXPECT_EQ(e[c.entry].upItem->isEnabled(), c.up) << c.entry;
        EXPECT_EQ(e[c.entry].downItem->isEnabled(), c.down) << c.entry;
        EXPECT_EQ(e[c.entry].transparencyItem->isEnabled(), c.transparency) << c.entry;
    }
    e[1].transparency50Item->trigger();
    EXPECT_FLOAT_EQ(e[1].alpha, 0.5f);
    e[1].hideItem->trigger();
    EXPECT_FLOAT_EQ(e[1].alpha, 0.0f);
    for (QAction* item : {e[1].transparency0Item, e[1].transparency25Item, e[1].transparency50Item,
                          e[1].transparency75Item, e[1].hideItem}) {
        EXPECT_EQ(item->isChecked(), item == e[1].hideItem) << item->text().toStdString();
    }
    e[1].transparency75Item->trigger();
    EXPECT_FLOAT_EQ(e[1].alpha, 0.25f);
}

TEST(Viewer2DMenus, UpChangesTheDrawingOrderOnScreen) {
    Three t;
    // The last entry is drawn on top: c (right half bright) shows.
    QImage before = Render(*t.viewer);
    EXPECT_LT(PixelAt(before, 40, 80).r, 60);
    EXPECT_GT(PixelAt(before, 120, 80).r, 200);
    t.viewer->ImageEntries[2].upItem->trigger();
    EXPECT_EQ(t.viewer->ImageEntries[1].image, t.c.get());
    EXPECT_EQ(t.viewer->ImageEntries[2].image, t.b.get());
    EXPECT_EQ(t.viewer->ImagesItemTag, 3);
    QImage after = Render(*t.viewer);
    EXPECT_GT(PixelAt(after, 40, 80).r, 200);  // b (left half bright) is on top now
    EXPECT_LT(PixelAt(after, 120, 80).r, 60);
    SaveScreen("viewer2d_up_order", *t.viewer);
}

TEST(Viewer2DMenus, ScrollAndDynamicAreNeverBothChecked) {
    auto image = Halves(true);
    TViewer2D viewer;
    viewer.SetImage(image.get());
    struct Case {
        QAction* click;
        bool scroll, dynamic;
    };
    const Case cases[] = {{viewer.DynamicItem, false, true}, {viewer.ScrollItem, true, false},
                          {viewer.ScrollItem, false, false}, {viewer.ScrollItem, true, false},
                          {viewer.DynamicItem, false, true}, {viewer.DynamicItem, false, false}};
    for (const Case& c : cases) {
        c.click->trigger();
        EXPECT_EQ(viewer.ScrollItem->isChecked(), c.scroll);
        EXPECT_EQ(viewer.ScrollMode, c.scroll);
        EXPECT_EQ(viewer.DynamicItem->isChecked(), c.dynamic);
        EXPECT_EQ(viewer.DynamicMode, c.dynamic);
    }
}

TEST(Viewer2DMenus, DumpImageGivesTheFileDumpToTheTextEditorAndNothingWithoutAnImage) {
    StdRecordingDialogHandler dialogs;
    TViewer2D viewer;
    viewer.DumpItem->trigger();
    viewer.InfoItem->trigger();
    EXPECT_TRUE(dialogs.textEditors.empty());
    const std::string path = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    DCM_STRUCT ct(path.c_str(), false, false);
    ASSERT_TRUE(ct.IsOk());
    viewer.SetImage(&ct);
    viewer.DumpItem->trigger();
    ASSERT_EQ(dialogs.textEditors.size(), 1u);
    const std::vector<std::string>& lines = dialogs.textEditors[0];
    ASSERT_GT(lines.size(), 13u);
    EXPECT_EQ(lines[1], "\n Dicom-Meta-Information-Header \n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\n Dicom-Data-Set \n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "(0008 , 0060)\tModality\tCT"), lines.end());
}

TEST(Viewer2DMenus, ForceDynamicAnsweredForcesTheWindowOnEveryImage) {
    Three t;
    // Answer the modal pop-up: choose the window 20 .. 60, then close it.
    QTimer::singleShot(100, [&] {
        auto* popup = qobject_cast<TPopupDynamic*>(QApplication::activeModalWidget());
        ASSERT_NE(popup, nullptr);
        popup->ImageDyn()->ChangeDyn(20, 60);
        popup->accept();
    });
    t.viewer->ForceDynamic(true);
    EXPECT_TRUE(t.viewer->ForcedWindow);
    EXPECT_EQ(t.viewer->ForcedWindowBegin, 20);
    EXPECT_EQ(t.viewer->ForcedWindowEnd, 60);
    for (const TViewer2D::ImageEntry& entry : t.viewer->ImageEntries) {
        EXPECT_EQ(entry.image->Disp->GetDyn()->GetBegin(), 20);
        EXPECT_EQ(entry.image->Disp->GetDyn()->GetEnd(), 60);
    }
    t.viewer->ForceDynamic(false);
    EXPECT_FALSE(t.viewer->ForcedWindow);
}

// The Dynamic and LUT pop-ups of an image closed right after a bar was moved by hand, before the
// delay told the viewer: closing tells it, so the image shows the change.
TEST(Viewer2DMenus, PopUpsClosedRightAfterAChangeDeliverIt) {
    // Left half 0, right half 900, one pixel of 1500: the window starts at 0 .. 1500, where 900
    // shows at level 153.
    auto image = MakeImage(8, 8, [](int c, int r) { return c == 0 && r == 0 ? 1500 : c < 4 ? 0 : 900; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(160);
    viewer->SetImage(image.get());
    emit viewer->ImagesItem->menu()->aboutToShow();
    int texel[4];
    DisplayTexel(*image, 6, 3, texel);
    ASSERT_EQ(texel[0], 153);

    // Dynamic: Maximum moved to 600 by hand, the form closed at once.
    QTimer::singleShot(100, [&] {
        auto* popup = qobject_cast<TPopupDynamic*>(QApplication::activeModalWidget());
        ASSERT_NE(popup, nullptr);
        popup->Model().Maximum->setValue(600);
        ASSERT_TRUE(popup->Model().Delay.Running());  // the viewer not told yet
        popup->accept();
    });
    viewer->Dyn(viewer->ImageEntries[0].dynamicItem);
    EXPECT_EQ(image->Disp->GetDyn()->GetEnd(), 600);
    DisplayTexel(*image, 6, 3, texel);
    EXPECT_EQ(texel[0], 255);  // the viewer rebuilt its display: 900 is above the window
    const QImage shown = CaptureViewer("viewer2d_dynamic_closed_after_change", *viewer);
    EXPECT_EQ(PixelAt(shown, 130, 70).r, 255);  // right half, on the screen
    EXPECT_EQ(PixelAt(shown, 30, 70).r, 0);

    // LUT: the Maximum bar of the table moved by hand, the form closed at once. What the viewer
    // shows then is what a display rebuilt with the new table shows.
    int before[4];
    image->Disp->GetDyn()->ChangeDyn(0, 1500);
    image->Build_Display();
    DisplayTexel(*image, 6, 3, before);
    ASSERT_EQ(before[0], 153);
    QTimer::singleShot(100, [&] {
        auto* popup = qobject_cast<TPopupLutInfo*>(QApplication::activeModalWidget());
        ASSERT_NE(popup, nullptr);
        auto* lut = popup->findChild<TLut*>();
        ASSERT_NE(lut, nullptr);
        lut->findChild<TTrackB*>("MaxBar")->findChild<QSlider*>("Bar")->setValue(100);
        ASSERT_TRUE(lut->Delay.Running());
        popup->accept();
    });
    viewer->Lut(viewer->ImageEntries[0].lutItem);
    int delivered[4];
    DisplayTexel(*image, 6, 3, delivered);
    image->Build_Display();
    int rebuilt[4];
    DisplayTexel(*image, 6, 3, rebuilt);
    EXPECT_NE(delivered[0], 153);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(delivered[i], rebuilt[i]) << i;
}

TEST(Viewer2DMenus, PerImageMenusAreBuiltWhenAMenuOpensAndNeverForAMiniature) {
    Three t;
    t.viewer->ImageEntries[1].transparency50Item->trigger();
    auto other = Halves(true);
    other->SetName("other");
    t.viewer->SetListImages({t.a.get(), other.get(), t.c.get()});
    EXPECT_EQ(t.viewer->ImagesItemTag, 0);
    EXPECT_TRUE(t.viewer->ImagesItem->menu()->actions().isEmpty());
    EXPECT_TRUE(t.viewer->ImagesItem->isEnabled());
    t.viewer->EnsureImageMenus();
    const std::vector<TViewer2D::ImageEntry>& e = t.viewer->ImageEntries;
    EXPECT_EQ(t.viewer->ImagesItemTag, 3);
    EXPECT_EQ(t.viewer->ImagesItem->menu()->actions().size(), 3);
    EXPECT_EQ(e[1].menuItem->text(), "other");
    for (QAction* item : {e[1].transparency0Item, e[1].transparency25Item, e[1].transparency50Item,
                          e[1].transparency75Item, e[1].hideItem})
        EXPECT_FALSE(item->isChecked());
    t.viewer->EnsureImageMenus();  // built once
    EXPECT_EQ(t.viewer->ImagesItem->menu()->actions().size(), 3);

    // A miniature has no context menu: its per-image menus come once it has left miniature mode.
    auto mini = ShownViewer(80);
    mini->SetMiniature(true);
    mini->SetImage(other.get());
    mini->EnsureImageMenus();
    EXPECT_EQ(mini->ImagesItemTag, 0);
    EXPECT_EQ(mini->ImageEntries[0].menuItem, nullptr);
    mini->SetMiniature(false);
    mini->EnsureImageMenus();
    EXPECT_EQ(mini->ImagesItemTag, 1);
    ASSERT_NE(mini->ImageEntries[0].menuItem, nullptr);
    EXPECT_EQ(Captions(mini->ImageEntries[0].menuItem->menu()),
              QStringList({"Transparency", "LUT", "Dynamic", "Order"}));
}

TEST(Viewer2DMenus, AMenuOpenedByARightPressEndsItsDragSoTheImageStaysPut) {
    // Blocks of 16 pixels: any shift of the picture shows on the screen.
    auto image = MakeImage(64, 64, [](int c, int r) { return 10 * (c / 16) + 40 * (r / 16); });
    auto viewer = ShownViewer(320);
    viewer->SetImage(image.get());
    const QImage before = CaptureViewer("viewer2d_before_context_menu", *viewer);
    ASSERT_NE(PixelAt(before, 10, 10).r, PixelAt(before, 310, 310).r);  // the blocks are on the screen

    // Through the window, as the platform delivers it: the press opens the menu, which takes the
    // release.
    QWindow* window = viewer->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, QPoint(160, 160));
    QMenu* menu = viewer->GetPopupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, QPoint(160, 160));
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));

    // Plain moves, no button held.
    for (const QPoint& p : {QPoint(200, 180), QPoint(260, 230), QPoint(300, 290)})
        QTest::mouseMove(window, p);
    EXPECT_EQ(viewer->ZoomDrag, 0);
    EXPECT_EQ(viewer->PanDrag, 0);
    const QImage after = CaptureViewer("viewer2d_after_context_menu", *viewer);
    EXPECT_TRUE(after == before) << "the picture moved after the menu";
}

TEST(Viewer2DMenus, AnObjectMenuClosedUnusedLeavesTheImageMenuForTheNextRightPress) {
    auto image = MakeImage(64, 64, [](int c, int) { return c; });
    image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    image->Objects->SetIma(image.get());
    auto* square = new OBJ_OBJECT(image.get());
    for (const auto& p : std::vector<std::pair<float, float>>{{16, 16}, {48, 16}, {48, 48}, {16, 48}})
        square->Add(new OBJ_ELEMENT(p.first, p.second));
    image->Objects->Add(square);
    auto viewer = ShownViewer(320);
    viewer->SetActivateObjectMenu(true);
    viewer->SetImage(image.get());
    QWindow* window = viewer->windowHandle();
    ASSERT_NE(window, nullptr);
    float cx = 0, cy = 0, ex = 0, ey = 0;
    ASSERT_TRUE(viewer->GetMouseFromImageCoordinates(16, 16, cx, cy));  // a corner of the square
    ASSERT_TRUE(viewer->GetMouseFromImageCoordinates(60, 4, ex, ey));   // off the square
    auto rightClickShows = [&](float x, float y) -> QMenu* {
        const QPoint at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
        QMenu* shown = nullptr;
        // No menu by the deadline answers null, which the callers' checks report.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (QMenu* m : {viewer->ImageMenu, viewer->ObjectMenu})
                    if (m != nullptr && m->isVisible()) shown = m;
                return shown != nullptr;
            },
            2000));
        QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
        if (shown != nullptr) {
            QTest::keyClick(shown, Qt::Key_Escape);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !shown->isVisible(); }, 2000));
        }
        return shown;
    };
    ASSERT_NE(viewer->ObjectMenu, nullptr);
    EXPECT_EQ(rightClickShows(cx, cy), viewer->ObjectMenu);
    EXPECT_EQ(viewer->MouseMode, 0);
    EXPECT_EQ(rightClickShows(ex, ey), viewer->ImageMenu);
}
