// The 3D viewer's popup menus: the tree of both popups, the items models add, deriving one popup
// from the other, copying and freeing items, and the check marks clicks leave.
#include <Panelwerk/pnl_dialogs.h>
#include <Trivista/v3d_viewer.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <memory>
#include <string>

#include "viewer_menus_helpers.h"

using namespace trivista_menus_testing;

TEST(ViewerMenus, EmptySceneGivesBothPopupsTheirTreeWithTheBranchesGreyed) {
    V3D_VIEWER viewer;
    // One line per item: its path of indexes, caption, then C checked, R radio, D disabled.
    const std::string simple =
        "0 Light\n"
        "0.0 Ambiant Light C R\n"
        "1 Back Color\n"
        "2 Axis\n"
        "2.0 Scene Axis\n"
        "2.1 Orientation Axis\n"
        "2.2 ZX Axis\n"
        "2.3 ZY Axis\n"
        "2.4 XY Axis\n"
        "3 Volumes D\n"
        "4 Frames D\n"
        "5 Images D\n"
        "6 -\n"
        "7 Reset\n";
    EXPECT_EQ(Dump(viewer.SimplePopup), simple);
    EXPECT_EQ(Dump(viewer.ExpertPopup), simple);

    struct Case {
        const char* name;
        QAction* field;
        QMenu* popup;
        int index;
    };
    const Case cases[] = {
        {"SimpleLightItem", viewer.SimpleLightItem, viewer.SimplePopup, 0},
        {"SimpleBackColorItem", viewer.SimpleBackColorItem, viewer.SimplePopup, 1},
        {"SimpleAxisItem", viewer.SimpleAxisItem, viewer.SimplePopup, 2},
        {"SimpleVolumesItem", viewer.SimpleVolumesItem, viewer.SimplePopup, 3},
        {"SimpleFramesItem", viewer.SimpleFramesItem, viewer.SimplePopup, 4},
        {"SimpleImagesItem", viewer.SimpleImagesItem, viewer.SimplePopup, 5},
        {"SimpleSeparatorItem", viewer.SimpleSeparatorItem, viewer.SimplePopup, 6},
        {"SimpleResetItem", viewer.SimpleResetItem, viewer.SimplePopup, 7},
        {"ExpertLightItem", viewer.ExpertLightItem, viewer.ExpertPopup, 0},
        {"ExpertBackColorItem", viewer.ExpertBackColorItem, viewer.ExpertPopup, 1},
        {"ExpertAxisItem", viewer.ExpertAxisItem, viewer.ExpertPopup, 2},
        {"ExpertVolumesItem", viewer.ExpertVolumesItem, viewer.ExpertPopup, 3},
        {"ExpertFramesItem", viewer.ExpertFramesItem, viewer.ExpertPopup, 4},
        {"ExpertImagesItem", viewer.ExpertImagesItem, viewer.ExpertPopup, 5},
        {"ExpertSeparatorItem", viewer.ExpertSeparatorItem, viewer.ExpertPopup, 6},
        {"ExpertResetItem", viewer.ExpertResetItem, viewer.ExpertPopup, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(viewer.findChild<QAction*>(c.name), c.field) << c.name;
        EXPECT_EQ(c.popup->actions().indexOf(c.field), c.index) << c.name;
    }
    // The spare item exists but is never shown.
    ASSERT_NE(viewer.ExpertSpareItem, nullptr);
    EXPECT_FALSE(viewer.ExpertPopup->actions().contains(viewer.ExpertSpareItem));
    EXPECT_EQ(viewer.findChild<QMenu*>("SimplePopup"), viewer.SimplePopup);
    EXPECT_EQ(viewer.findChild<QMenu*>("ExpertPopup"), viewer.ExpertPopup);
    EXPECT_EQ(viewer.OneVolumePopup, nullptr);
    EXPECT_EQ(viewer.VolumesCaption, "Volumes");
    EXPECT_EQ(viewer.FramesCaption, "Frames");
    EXPECT_EQ(viewer.ImagesCaption, "Images");
    EXPECT_EQ(viewer.FrameFixedItemCount, 5);
}

TEST(ViewerMenus, AxisItemsTakeTheFlagsAsTheyAreWhenTheMenusAreBuilt) {
    struct Case {
        bool axis, orientation;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        V3D_VIEWER viewer;
        viewer.Axis = c.axis;
        viewer.OrientationAxis = c.orientation;
        viewer.DeleteMenus();
        delete viewer.SimplePopup;
        delete viewer.ExpertPopup;
        viewer.InitMainMenu();
        viewer.PopupMenu = viewer.SimplePopup;
        for (QMenu* popup : {viewer.SimplePopup, viewer.ExpertPopup}) {
            EXPECT_EQ(At(popup, {2, 0})->isChecked(), c.axis);
            EXPECT_EQ(At(popup, {2, 1})->isChecked(), c.orientation);
        }
        // Changing the flags later leaves the items as they are.
        viewer.SetAxis(!c.axis);
        EXPECT_EQ(At(viewer.SimplePopup, {2, 0})->isChecked(), c.axis);
    }
}

TEST(ViewerMenus, ModelItemsHaveTheirChildrenDefaultsAndClippingEntriesInBothPopups) {
    V3D_VIEWER viewer;
    // Built without models in the scene: the volume items are captioned by their number.
    viewer.BuildImageMenu();
    viewer.BuildVolumeMenu();
    viewer.BuildImageMenu();
    EXPECT_EQ(Dump(viewer.SimpleVolumesItem->menu()),
              "0 Volume 0 T-1\n"
              "0.0 Color\n"
              "0.1 Rendering\n"
              "0.1.0 Wire Rendering R\n"
              "0.1.1 Full Rendering C R\n"
              "0.2 Material\n"
              "0.2.0 Classic C R\n"
              "0.2.1 Bone R\n"
              "0.2.2 Chrome R\n"
              "0.2.3 Plastic R\n"
              "0.2.4 Glass R\n"
              "0.3 Opacity\n"
              "0.3.0 0% R\n"
              "0.3.1 25% R\n"
              "0.3.2 50% R\n"
              "0.3.3 75% R\n"
              "0.3.4 100% C R\n"
              "0.4 Informations\n");
    const std::string image =
        "0 Lut\n"
        "1 Dynamic\n"
        "2 Opacity\n"
        "2.0 0% R\n"
        "2.1 25% R\n"
        "2.2 50% R\n"
        "2.3 75% C R\n"
        "2.4 100% R\n"
        "3 Informations\n";
    EXPECT_EQ(Dump(At(viewer.SimpleImagesItem, {1})->menu()), image);
    EXPECT_EQ(Dump(At(viewer.ExpertImagesItem, {1})->menu()), image + "4 -\n5 Delete\n");
    EXPECT_EQ(Captions(viewer.SimpleImagesItem), QStringList({"Image 0", "Image 1"}));
    EXPECT_EQ(Captions(viewer.ExpertImagesItem), QStringList({"Image 0", "Image 1"}));
    for (QAction* item : {At(viewer.SimpleImagesItem, {0}), At(viewer.ExpertImagesItem, {1})})
        EXPECT_EQ(item->data().toInt(), -1);

    // The expert volume: the simple children, then texture, one clipping entry per image (the
    // first image came before the volume, the second after it), and deletion.
    QAction* expert = At(viewer.ExpertVolumesItem, {0});
    EXPECT_EQ(Captions(expert), QStringList({"Color", "Rendering", "Material", "Opacity", "Informations",
                                             "Texture", "Clipping", "-", "Delete"}));
    EXPECT_EQ(Dump(At(expert, {5})->menu()), "0 Add\n1 Delete\n");
    EXPECT_EQ(Dump(At(expert, {6})->menu()),
              "0 Image 0\n0.0 Add\n0.1 Delete\n0.2 Side\n"
              "1 Image 1\n1.0 Add\n1.1 Delete\n1.2 Side\n");
    EXPECT_TRUE(viewer.SimpleVolumesItem->isEnabled());
    EXPECT_TRUE(viewer.ExpertImagesItem->isEnabled());
    EXPECT_FALSE(viewer.SimpleFramesItem->isEnabled());

    // Radio items of one list form one group; each list its own.
    QAction* full = At(viewer.SimpleVolumesItem, {0, 1, 1});
    ASSERT_NE(full->actionGroup(), nullptr);
    EXPECT_TRUE(full->actionGroup()->isExclusive());
    EXPECT_EQ(full->actionGroup(), At(viewer.SimpleVolumesItem, {0, 1, 0})->actionGroup());
    EXPECT_NE(full->actionGroup(), At(viewer.SimpleVolumesItem, {0, 2, 0})->actionGroup());
}

TEST(ViewerMenus, DerivingAPopupCarriesTheCheckMarksButNotTextureAndClipping) {
    V3D_VIEWER viewer;
    viewer.BuildVolumeMenu();
    viewer.BuildImageMenu();
    // Marks set in the simple popup and in the expert one.
    Click(At(viewer.SimplePopup, {2, 1}));           // Orientation Axis
    Click(At(viewer.SimpleVolumesItem, {0, 2, 3}));  // Plastic
    Click(At(viewer.SimpleImagesItem, {0, 2, 0}));   // image opacity 0%
    {
        // No volume model stands behind the item: the texture goes nowhere, the mark is set.
        PnlDialogHandler previous = Pnl_SetDialogHandler([](const PnlDialogRequest&, QWidget*) {
            return PnlDialogAnswer{true, "texture.png", 0};
        });
        Click(At(viewer.ExpertVolumesItem, {0, 5, 0}));  // Texture > Add
        Pnl_SetDialogHandler(previous);
    }
    Click(At(viewer.ExpertVolumesItem, {0, 6, 0, 0}));  // Clipping > Image 0 > Add
    ASSERT_TRUE(At(viewer.ExpertVolumesItem, {0, 5})->isChecked());
    ASSERT_TRUE(At(viewer.ExpertVolumesItem, {0, 6, 0})->isChecked());
    ASSERT_TRUE(At(viewer.SimplePopup, {2, 1})->isChecked());

    viewer.UpdateExpertMenu();
    EXPECT_EQ(Dump(viewer.ExpertPopup, /*expertOnly=*/true), Dump(viewer.SimplePopup));
    EXPECT_TRUE(At(viewer.ExpertPopup, {2, 1})->isChecked());
    EXPECT_TRUE(At(viewer.ExpertVolumesItem, {0, 2, 3})->isChecked());
    EXPECT_FALSE(At(viewer.ExpertVolumesItem, {0, 2, 0})->isChecked());
    EXPECT_TRUE(At(viewer.ExpertImagesItem, {0, 2, 0})->isChecked());
    EXPECT_FALSE(At(viewer.ExpertVolumesItem, {0, 5})->isChecked());
    EXPECT_FALSE(At(viewer.ExpertVolumesItem, {0, 6, 0})->isChecked());
    // The new items are the fields, at their places, named.
    EXPECT_EQ(viewer.ExpertPopup->actions().indexOf(viewer.ExpertVolumesItem), 3);
    EXPECT_EQ(viewer.ExpertPopup->actions().indexOf(viewer.ExpertResetItem), 7);
    EXPECT_EQ(viewer.findChild<QAction*>("ExpertImagesItem"), viewer.ExpertImagesItem);
    EXPECT_EQ(viewer.ExpertPopup->actions().size(), 8);

    // And back: the expert marks go to the simple popup, which loses the expert-only items.
    Click(At(viewer.ExpertVolumesItem, {0, 1, 0}));  // Wire Rendering
    Click(At(viewer.ExpertPopup, {2, 1}));           // Orientation Axis off
    viewer.UpdateMenu();
    EXPECT_EQ(Dump(viewer.SimplePopup, true), Dump(viewer.ExpertPopup, true));
    EXPECT_EQ(Count(At(viewer.SimpleVolumesItem, {0})), 5);
    EXPECT_EQ(Count(At(viewer.SimpleImagesItem, {0})), 4);
    EXPECT_TRUE(At(viewer.SimpleVolumesItem, {0, 1, 0})->isChecked());
    EXPECT_FALSE(At(viewer.SimpleVolumesItem, {0, 1, 1})->isChecked());
    EXPECT_FALSE(At(viewer.SimplePopup, {2, 1})->isChecked());
    EXPECT_EQ(viewer.SimplePopup->actions().indexOf(viewer.SimpleResetItem), 7);
    EXPECT_EQ(viewer.SimplePopup->actions().size(), 8);
}

TEST(ViewerMenus, CopyAndDeleteMenu) {
    V3D_VIEWER viewer;
    viewer.BuildImageMenu();
    viewer.BuildVolumeMenu();
    QAction* source = At(viewer.ExpertVolumesItem, {0});
    Click(At(source, {3, 1}));  // 25%
    source->setEnabled(false);

    auto* target = new QAction(&viewer);  // any empty item will do
    viewer.CopyMenu(source, target);
    EXPECT_EQ(DumpItem(target), DumpItem(source));
    EXPECT_EQ(target->data().toInt(), -1);
    EXPECT_FALSE(target->isEnabled());
    EXPECT_TRUE(At(target, {3, 1})->isChecked());
    // The copy is a copy: clicking it leaves the source alone.
    Click(At(target, {3, 4}));
    EXPECT_TRUE(At(target, {3, 4})->isChecked());
    EXPECT_TRUE(At(source, {3, 1})->isChecked());
    EXPECT_FALSE(At(source, {3, 4})->isChecked());

    struct Case {
        int index;
        int countAfter;
    };
    QAction* image = At(viewer.ExpertImagesItem, {0});
    for (const Case c : {Case{6, 6}, Case{99, 6}, Case{-2, 6}, Case{5, 5}, Case{0, 4}}) {
        viewer.DeleteMenu(image, c.index);
        EXPECT_EQ(Count(image), c.countAfter) << c.index;
    }
    EXPECT_EQ(Captions(image), QStringList({"Dynamic", "Opacity", "Informations", "-"}));

    QPointer<QAction> opacity = At(image, {1});
    QPointer<QAction> step = At(image, {1, 0});
    QPointer<QAction> imageGuard = image;
    viewer.DeleteMenu(image, -1);
    EXPECT_TRUE(imageGuard.isNull());
    EXPECT_TRUE(opacity.isNull());
    EXPECT_TRUE(step.isNull());
    EXPECT_EQ(Count(viewer.ExpertImagesItem), 0);
    viewer.DeleteMenu(nullptr, -1);
}

TEST(ViewerMenus, DeleteMenusEmptiesBothPopups) {
    V3D_VIEWER viewer;
    viewer.BuildImageMenu();
    viewer.BuildVolumeMenu();
    QPointer<QAction> volume = At(viewer.SimpleVolumesItem, {0});
    viewer.DeleteMenus();
    EXPECT_TRUE(viewer.SimplePopup->actions().isEmpty());
    EXPECT_TRUE(viewer.ExpertPopup->actions().isEmpty());
    EXPECT_TRUE(volume.isNull());
    EXPECT_EQ(viewer.SimpleLightItem, nullptr);
    EXPECT_EQ(viewer.ExpertSpareItem, nullptr);
}

TEST(ViewerMenus, ClicksLeaveCheckMarksToTheHandlers) {
    V3D_VIEWER viewer;
    QAction* light = At(viewer.SimplePopup, {0, 0});
    Click(light);  // a checked radio item stays checked
    EXPECT_TRUE(light->isChecked());

    // "Scene Axis" twice: axes and mark as they were, and each click inverted both once.
    QAction* scene = At(viewer.SimplePopup, {2, 0});
    Click(scene);
    EXPECT_TRUE(scene->isChecked());
    EXPECT_TRUE(viewer.GetAxis());
    Click(scene);
    EXPECT_FALSE(scene->isChecked());
    EXPECT_FALSE(viewer.GetAxis());
    QAction* orientation = At(viewer.ExpertPopup, {2, 1});
    Click(orientation);
    EXPECT_TRUE(viewer.GetOrientationAxis());
    EXPECT_TRUE(orientation->isChecked());

    // Items without a check mark of their own never show one.
    QAction* zx = At(viewer.SimplePopup, {2, 2});
    Click(zx);
    EXPECT_FALSE(zx->isChecked());
}
