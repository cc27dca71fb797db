// The 3D viewer's menus over a real scene and their click handlers: the items follow the models
// added and removed, each handler reaches the model its item stands for, dialogs answer through
// the seam, and the popups show where they should (screens captured).
#include <GL/gl.h>
#include <Panelwerk/pnl_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <Trivista/multimodel.h>
#include <Trivista/volumemodel.h>
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen_capture.h"
#include "viewer_fixture.h"
#include "viewer_menus_helpers.h"

using namespace trivista_testing;
using namespace trivista_menus_testing;

namespace {

// A position below 0 means not found, so a lookup that answers -1 becomes a null model instead of
// reaching GetAt. The static_cast checks nothing; callers that need a derived model cast the
// result again with dynamic_cast.
V3D_MODEL* ModelAt(V3D_VIEWER& viewer, int position) {
    return position < 0 ? nullptr : static_cast<V3D_MODEL*>(viewer.Models.GetAt(position));
}
// The number counts images alone, while Models holds every kind of model, so it first goes through
// RetrieveImageIndex. With a volume added between two images, image 1 would stand at position 2.
V3D_MODEL* ImageModel(V3D_VIEWER& viewer, int number) {
    return ModelAt(viewer, viewer.RetrieveImageIndex(number));
}

// A cube centred on the origin: the default half of 5 gives a side of 10. The viewer is handed
// only the raw pointer, and a volume model keeps that address in m_Volume, so a test must hold the
// returned owner for as long as it uses the model.
std::unique_ptr<VOL_STRUCT> Box(const std::string& name = "", double half = 5) {
    return BoxVolume(MTH_3D_DOUBLE(-half, -half, -half), MTH_3D_DOUBLE(half, half, half), name);
}
std::unique_ptr<DCM_STRUCT> Slice() {
    return MemorySlice(4, 4, 0, {{0, 0, 100}});
}

// Answers every file or colour dialog as given while it lives, and counts the dialogs.
class DialogAnswers {
  public:
    // Installs the handler and remembers the one it replaces. The lambda captures this, so the
    // object must stay where it was built while dialogs can open. Each request is recorded before
    // the fixed answer goes back, so a cancelled dialog is counted too.
    explicit DialogAnswers(PnlDialogAnswer answer) {
        previous = Pnl_SetDialogHandler([this, answer](const PnlDialogRequest& request, QWidget*) {
            requests.push_back(request);
            return answer;
        });
    }
    // Puts back the handler found at construction. Objects whose lives overlap must therefore end
    // in reverse order, as locals do, or an ended one's handler would come back.
    ~DialogAnswers() { Pnl_SetDialogHandler(previous); }
    // In the order the dialogs were asked for. Tests read its size to tell a dialog that was
    // cancelled from a click that opened none.
    std::vector<PnlDialogRequest> requests;

  private:
    PnlDialogHandler previous;
};

}  // namespace

TEST(ViewerMenuScene, BranchesFollowTheModelsAndImageCaptionsCountTheItems) {
    auto viewer = ShowViewer(64, 64);
    auto a = Slice(), b = Slice(), c = Slice();
    auto box = Box();
    viewer->AddImage(a.get());
    EXPECT_TRUE(viewer->SimpleImagesItem->isEnabled());
    EXPECT_TRUE(viewer->ExpertImagesItem->isEnabled());
    // One image must not enable the branch of another kind of model.
    EXPECT_FALSE(viewer->SimpleVolumesItem->isEnabled());
    viewer->AddImage(b.get());
    for (QAction* branch : {viewer->SimpleImagesItem, viewer->ExpertImagesItem})
        EXPECT_EQ(Captions(branch), QStringList({"Image 0", "Image 1"}));
    // Captions count the items there are: after the first goes, the next is "Image 1" again.
    viewer->RemoveImage(0);
    viewer->AddImage(c.get());
    for (QAction* branch : {viewer->SimpleImagesItem, viewer->ExpertImagesItem})
        EXPECT_EQ(Captions(branch), QStringList({"Image 1", "Image 1"}));
    viewer->AddVolume(box.get());
    EXPECT_TRUE(viewer->ExpertVolumesItem->isEnabled());
    // Path {0, 6} is the first volume's "Clipping" entry, counting from "Color" at 0. A volume
    // added after the images takes over the captions their items have by then, the repeated "Image
    // 1" included.
    EXPECT_EQ(Captions(At(viewer->ExpertVolumesItem, {0, 6})), QStringList({"Image 1", "Image 1"}));

    // Highest number first, because numbers close up after a removal: with image 0 gone, the other
    // would become number 0 and RemoveImage(1) would no longer name it.
    viewer->RemoveImage(1);
    viewer->RemoveImage(0);
    viewer->RemoveVolume(0);
    for (QAction* branch : {viewer->SimpleImagesItem, viewer->ExpertImagesItem, viewer->SimpleVolumesItem,
                            viewer->ExpertVolumesItem}) {
        EXPECT_EQ(Count(branch), 0);
        EXPECT_FALSE(branch->isEnabled());
    }
}

// The caption is the file name after the last slash, backslash or drive colon; without a name it
// is the comment, and without either "Volume" and a number.
TEST(ViewerMenuScene, VolumeItemsAreCaptionedByFileNameCommentOrNumber) {
    struct Case {
        const char* name;
        const char* comment;
        const char* caption;
    };
    // The first case has both a name and a comment, which proves that the name wins. The order of
    // the rows matters, since the last caption depends on four volumes coming before it.
    const Case cases[] = {
        {"/data/study 1/Liver.vol", "ignored", "Liver.vol"},
        {"C:\\Patients\\Kidney.vol", "", "Kidney.vol"},
        {"D:Heart", "", "Heart"},
        {"", "left lung", "left lung"},
        {"", "", "Volume 4"},  // the number of volume items before it
    };
    auto viewer = ShowViewer(64, 64);
    std::vector<std::unique_ptr<VOL_STRUCT>> volumes;
    for (const Case& c : cases) {
        volumes.push_back(Box(c.name));
        // Set before the volume is added, so that the comment is already there when its menu items
        // are captioned.
        volumes.back()->SetComment(c.comment);
        viewer->AddVolume(volumes.back().get());
    }
    // Nothing is removed, so case i is item i in both popups.
    for (size_t i = 0; i < std::size(cases); ++i)
        for (QAction* branch : {viewer->SimpleVolumesItem, viewer->ExpertVolumesItem})
            EXPECT_EQ(At(branch, {int(i)})->text().toStdString(), cases[i].caption);
}

TEST(ViewerMenuScene, RemovingAnImageKeepsOneClippingEntryPerImageInImageOrder) {
    auto viewer = ShowViewer(64, 64);
    auto box = Box(), other = Box();
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;
    // One volume comes before the images and the other after them. The first has to gain an entry
    // as each image arrives, the second has to get entries for all the images already there, and
    // both lists must end up alike.
    viewer->AddVolume(box.get());
    for (int i = 0; i < 3; ++i) {
        slices.push_back(Slice());
        viewer->AddImage(slices.back().get());
    }
    viewer->AddVolume(other.get());
    viewer->RemoveImage(1);
    for (QAction* volume : {At(viewer->ExpertVolumesItem, {0}), At(viewer->ExpertVolumesItem, {1})})
        EXPECT_EQ(Captions(At(volume, {6})), QStringList({"Image 0", "Image 2"}));

    // Entry 1 stands for image number 1 (the third image added).
    Click(At(viewer->ExpertVolumesItem, {1, 6, 1, 0}));
    EXPECT_TRUE(At(viewer->ExpertVolumesItem, {1, 6, 1})->isChecked());
    V3D_VOLUME_MODEL* clipped = VolumeModel(*viewer, 1);
    // The clipping plane holds the image's present number, not the one in its caption: the entry
    // reads "Image 2", but with the middle image gone that image is number 1. A plane without an
    // image answers -1, as on the volume that was not clicked.
    EXPECT_EQ(clipped->GetClippingPlaneImage(0), 1);
    EXPECT_EQ(VolumeModel(*viewer, 0)->GetClippingPlaneImage(0), -1);
    Click(At(viewer->ExpertVolumesItem, {1, 6, 1, 1}));  // Delete
    EXPECT_EQ(clipped->GetClippingPlaneImage(0), -1);
    EXPECT_FALSE(At(viewer->ExpertVolumesItem, {1, 6, 1})->isChecked());
}

TEST(ViewerMenuScene, ReinitModelsTakesTheItemsOfTheRemovedKindsAlong) {
    auto viewer = ShowViewer(64, 64);
    auto slice = Slice();
    auto a = Box("a.vol"), b = Box("b.vol"), k = Box("k.vol");
    viewer->AddImage(slice.get());
    viewer->AddVolume(a.get());
    viewer->AddVolume(b.get());
    viewer->AddKineticVolume(k.get(), 0.5f, -1);
    // Only the first flag is set, and it takes the plain volumes alone. The kinetic volume is a
    // kind of its own and stays, as does the image.
    viewer->ReinitModels(true, false, false);
    EXPECT_EQ(viewer->GetNbrOfVolumes(), 0);
    for (QAction* branch : {viewer->SimpleVolumesItem, viewer->ExpertVolumesItem}) {
        EXPECT_EQ(Count(branch), 0);
        EXPECT_FALSE(branch->isEnabled());
    }
    EXPECT_EQ(Captions(viewer->ExpertImagesItem), QStringList({"Image 0"}));
    // The models that stay close ranks in their order: the image keeps position 0, and the kinetic
    // volume moves from 3 to 1 once the two volumes between them are gone.
    EXPECT_EQ(viewer->Models.GetCount(), 2);
    EXPECT_EQ(ModelAt(*viewer, 0)->m_Type, V3D_MODEL::MDL_IMAGE);
    EXPECT_EQ(ModelAt(*viewer, 1)->m_Type, V3D_MODEL::MDL_KINETIC_VOLUME);
    EXPECT_EQ(Captions(viewer->SimpleFramesItem), QStringList({"Frame 0"}));
}

TEST(ViewerMenuScene, KineticVolumeItemsAndTheExpertPopupTheyRederive) {
    auto viewer = ShowViewer(64, 64);
    auto k0 = Box("k0.vol"), plain = Box("plain.vol"), k1 = Box(""), k2 = Box("k2.vol");
    k1->SetComment("second frame");
    auto slice = Slice();
    viewer->AddImage(slice.get());
    viewer->AddKineticVolume(k0.get(), 0.5f, -1);
    viewer->AddVolume(plain.get());
    viewer->AddKineticVolume(k1.get(), 0.5f, 0);  // to kinetic volume 0, after a plain volume
    for (QAction* branch : {viewer->SimpleFramesItem, viewer->ExpertFramesItem}) {
        EXPECT_TRUE(branch->isEnabled());
        // Four settings and a separator come before the frames, so frame i is item 5 + i: "k0.vol"
        // is 5 and "second frame" is 6. The second one has no name and is captioned by its
        // comment.
        EXPECT_EQ(Captions(At(branch, {0})),
                  QStringList({"Material", "Opacity", "Color", "Speed", "-", "k0.vol", "second frame"}));
        EXPECT_EQ(Captions(At(branch, {0, 3})), QStringList({"x4", "x2", "/2", "/4"}));
        EXPECT_TRUE(At(branch, {0, 1, 4})->isChecked());  // 100%
    }

    // In the expert mode a new kinetic volume brings the simple popup's marks back.
    viewer->SetPopupExpertMode(true);
    // These three clicks make the two popups differ, so that the comparison after the next kinetic
    // volume can only hold if the expert popup was really derived again.
    Click(At(viewer->ExpertVolumesItem, {0, 6, 0, 0}));  // clip with image 0
    Click(At(viewer->ExpertVolumesItem, {0, 2, 4}));     // Glass in the expert popup only
    Click(At(viewer->SimpleVolumesItem, {0, 3, 2}));     // 50% in the simple one
    // The mark has to be there first, or finding it gone later would prove nothing.
    ASSERT_TRUE(At(viewer->ExpertVolumesItem, {0, 6, 0})->isChecked());
    viewer->AddKineticVolume(k2.get(), 0.5f, -1);
    EXPECT_EQ(Dump(viewer->ExpertPopup, true), Dump(viewer->SimplePopup));
    // The 50% chosen in the simple popup now shows in the expert one too, while the Glass mark set
    // only there gives way to material 0, Classic. The clipping mark is lost in the same way.
    EXPECT_TRUE(At(viewer->ExpertVolumesItem, {0, 3, 2})->isChecked());
    EXPECT_TRUE(At(viewer->ExpertVolumesItem, {0, 2, 0})->isChecked());
    EXPECT_FALSE(At(viewer->ExpertVolumesItem, {0, 6, 0})->isChecked());
    EXPECT_FALSE(At(viewer->ExpertVolumesItem, {0, 5})->isChecked());
    EXPECT_EQ(Captions(viewer->ExpertFramesItem), QStringList({"Frame 0", "Frame 1"}));
}

TEST(ViewerMenuHandlers, KineticColourAndSpeedItemsReachTheirKineticVolume) {
    auto viewer = ShowViewer(64, 64);
    auto f0 = Box(), f1 = Box(), other = Box();
    // A kinetic volume that is never clicked takes number 0, so a handler that reached the first
    // one regardless of its item would be caught at the end.
    viewer->AddKineticVolume(other.get(), 0.5f, -1);
    viewer->AddKineticVolume(f0.get(), 0.1f, -1);
    viewer->AddKineticVolume(f1.get(), 0.04f, 1);
    // Null when the model found is not a kinetic volume, which the assertion below turns into a
    // failure before anything is read through it.
    auto* kinetic =
        dynamic_cast<V3D_KINETIC_VOLUME_MODEL*>(ModelAt(*viewer, viewer->RetrieveKineticVolumeIndex(1)));
    ASSERT_NE(kinetic, nullptr);
    auto frame = [&](int i) { return kinetic->GetFrameModel(i); };
    DialogAnswers answers(PnlDialogAnswer{true, "", 0x00336699});  // red 0x99, green 0x66, blue 0x33

    // Item 6 is frame 1, after four settings, the separator and frame 0. Only that frame may take
    // the colour; the kinetic volume's own "Color" further down reaches the model and its frames.
    Click(At(viewer->SimpleFramesItem, {1, 6, 0}));  // frame 1's "Color"
    EXPECT_FLOAT_EQ(frame(1)->m_Diffuse[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(frame(1)->m_Diffuse[2], 0x33 / 255.0f);
    EXPECT_NE(frame(0)->m_Diffuse[0], 0x99 / 255.0f);
    Click(At(viewer->ExpertFramesItem, {1, 2}));  // the kinetic volume's "Color"
    EXPECT_FLOAT_EQ(frame(0)->m_Diffuse[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(kinetic->m_Diffuse[1], 0x66 / 255.0f);

    // "x2" halves every duration (never below 0.025 s) and starts playing; "/4" multiplies.
    Click(At(viewer->SimpleFramesItem, {1, 3, 1}));
    auto duration = [&](int i) { return kinetic->m_Frames.GetAt(i)->m_Duration; };
    // Frame 0 goes from 0.1 to 0.05 s. Frame 1 would go from 0.04 to 0.02 s and is held at 0.025
    // s.
    EXPECT_FLOAT_EQ(duration(0), 0.05f);
    EXPECT_FLOAT_EQ(duration(1), 0.025f);
    ASSERT_TRUE(kinetic->m_Timer);
    EXPECT_TRUE(kinetic->m_Timer->isActive());
    // The factor applies to the durations as they stand, the raised one included: 0.05 becomes 0.2
    // s, and 0.025 becomes 0.1 s rather than the 0.08 s that 0.02 would have given.
    Click(At(viewer->SimpleFramesItem, {1, 3, 3}));
    EXPECT_FLOAT_EQ(duration(0), 0.2f);
    EXPECT_FLOAT_EQ(duration(1), 0.1f);
    auto* first =
        dynamic_cast<V3D_KINETIC_VOLUME_MODEL*>(ModelAt(*viewer, viewer->RetrieveKineticVolumeIndex(0)));
    EXPECT_FLOAT_EQ(first->m_Frames.GetAt(0)->m_Duration, 0.5f);
}

TEST(ViewerMenuHandlers, ModelSettingItemsReachTheVolumeTheyStandFor) {
    auto viewer = ShowViewer(64, 64);
    auto a = Box(), b = Box();
    viewer->AddVolume(a.get());
    viewer->AddVolume(b.get());
    V3D_VOLUME_MODEL* first = VolumeModel(*viewer, 0);
    V3D_VOLUME_MODEL* second = VolumeModel(*viewer, 1);
    // The same clicks run through both popups on the same two volumes, so each pass puts back what
    // it changed where the next pass has to see a change again.
    for (QAction* branch : {viewer->SimpleVolumesItem, viewer->ExpertVolumesItem}) {
        SCOPED_TRACE(branch->objectName().toStdString());
        Click(At(branch, {1, 3, 1}));  // Opacity 25%
        EXPECT_FLOAT_EQ(second->m_Diffuse[3], 0.25f);
        EXPECT_FLOAT_EQ(first->m_Diffuse[3], 1.0f);
        EXPECT_TRUE(At(branch, {1, 3, 1})->isChecked());
        EXPECT_FALSE(At(branch, {1, 3, 4})->isChecked());
        Click(At(branch, {1, 3, 4}));  // back to 100%
        EXPECT_FLOAT_EQ(second->m_Diffuse[3], 1.0f);

        Click(At(branch, {1, 1, 0}));  // Wire Rendering
        EXPECT_EQ(second->m_RenderingMode, uint32_t(GL_LINE));
        EXPECT_EQ(first->m_RenderingMode, uint32_t(GL_FILL));
        Click(At(branch, {1, 1, 1}));
        EXPECT_EQ(second->m_RenderingMode, uint32_t(GL_FILL));

        // Red is the lowest byte: 0x00204080 is red 0x80, green 0x40 and blue 0x20. The object
        // lives for one pass only, which is why exactly one request is expected each time.
        DialogAnswers answers(PnlDialogAnswer{true, "", 0x00204080});
        Click(At(branch, {1, 0}));  // Color
        EXPECT_FLOAT_EQ(second->m_Diffuse[0], 0x80 / 255.0f);
        EXPECT_FLOAT_EQ(second->m_Diffuse[1], 0x40 / 255.0f);
        EXPECT_FLOAT_EQ(second->m_Diffuse[2], 0x20 / 255.0f);
        EXPECT_NE(first->m_Diffuse[0], 0x80 / 255.0f);
        ASSERT_EQ(answers.requests.size(), 1u);
        EXPECT_EQ(answers.requests[0].kind, PnlDialogRequest::Colour);
        // Without this the second popup's pass would find the red left by the first one and
        // succeed even if its click did nothing.
        second->m_Diffuse[0] = 0;
    }

    // "Chrome" on volume 1 gives it what the scene operation gives volume 0 for the same preset.
    Click(At(viewer->SimpleVolumesItem, {1, 2, 2}));
    EXPECT_TRUE(At(viewer->SimpleVolumesItem, {1, 2, 2})->isChecked());
    EXPECT_FALSE(At(viewer->SimpleVolumesItem, {1, 2, 0})->isChecked());
    // The two must differ here, so that their equality after SetMaterial comes from the same
    // preset and not from a value they shared all along. Preset 2 is also the place of "Chrome" in
    // the menu.
    EXPECT_NE(second->m_Shininess, first->m_Shininess);
    viewer->SetMaterial(2, V3D_MODEL::MDL_VOLUME, 0);
    EXPECT_EQ(second->m_Shininess, first->m_Shininess);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(second->m_Specular[i], first->m_Specular[i]) << i;

    // A cancelled colour dialog changes nothing.
    DialogAnswers cancel(PnlDialogAnswer{false, "", 0x00FFFFFF});
    const float red = second->m_Diffuse[0];
    Click(At(viewer->SimpleVolumesItem, {1, 0}));
    Click(viewer->SimpleBackColorItem);
    EXPECT_EQ(second->m_Diffuse[0], red);
    EXPECT_EQ(viewer->BackgroundColor[0], 0.0f);
    // Two requests show that both items did open a dialog, so the unchanged colours are due to the
    // cancelled answer and not to clicks that went nowhere.
    EXPECT_EQ(cancel.requests.size(), 2u);
}

TEST(ViewerMenuHandlers, ImageOpacityReachesItsImageOrOnlyTheCheckMark) {
    auto viewer = ShowViewer(64, 64);
    auto a = Slice(), b = Slice();
    viewer->AddImage(a.get());
    viewer->AddImage(b.get());
    const float untouched = ImageModel(*viewer, 0)->m_Diffuse[3];
    // Guards the test itself: if images started at 0.5, the click below could not be told from no
    // click at all.
    ASSERT_NE(untouched, 0.5f);
    Click(At(viewer->ExpertImagesItem, {1, 2, 2}));  // 50%
    EXPECT_FLOAT_EQ(ImageModel(*viewer, 1)->m_Diffuse[3], 0.5f);
    EXPECT_FLOAT_EQ(ImageModel(*viewer, 0)->m_Diffuse[3], untouched);
    EXPECT_TRUE(At(viewer->ExpertImagesItem, {1, 2, 2})->isChecked());

    // An item whose image is gone: nothing but the mark changes.
    viewer->BuildImageMenu();
    // BuildImageMenu added a third item while the scene has two images, so item 2 finds no model.
    // The handler must cope with that, still move the mark and leave images 0 and 1 alone.
    Click(At(viewer->SimpleImagesItem, {2, 2, 0}));
    EXPECT_TRUE(At(viewer->SimpleImagesItem, {2, 2, 0})->isChecked());
    EXPECT_FLOAT_EQ(ImageModel(*viewer, 0)->m_Diffuse[3], untouched);
    EXPECT_FLOAT_EQ(ImageModel(*viewer, 1)->m_Diffuse[3], 0.5f);
}

TEST(ViewerMenuHandlers, AFailingSceneOperationIsShownAndLeavesTheCheckMarksAsTheyWere) {
    auto viewer = ShowViewer(64, 64);
    auto box = Box();
    viewer->AddVolume(box.get());
    // A sixth material item (there are five presets): its operation throws.
    QAction* materials = At(viewer->SimpleVolumesItem, {0, 2});
    QAction* spare = viewer->BuildMaterialMenu();
    QAction* sixth = At(spare, {4});
    // Taken out and given a new parent before the spare menu is deleted, because Qt deletes an
    // object's children with it. Adding an action to a menu does not change its parent, so
    // setParent is needed as well.
    spare->menu()->removeAction(sixth);
    sixth->setParent(materials->menu());
    materials->menu()->addAction(sixth);
    viewer->DeleteMenu(spare, -1);
    // Five presets and the moved item. It now stands at place 5, one past the last preset, 4.
    ASSERT_EQ(Count(materials), 6);

    StdRecordingDialogHandler messages;
    Click(sixth);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, "Information");
    EXPECT_EQ(messages.messages[0].kind, mtInformation);
    EXPECT_FALSE(sixth->isChecked());
    // The mark may move only after the operation has succeeded, so Classic stays checked and the
    // sixth item stays clear.
    EXPECT_TRUE(At(materials, {0})->isChecked());  // Classic
    // The context was released: the viewer goes on painting and handling clicks.
    Click(At(materials, {3}));
    EXPECT_TRUE(At(materials, {3})->isChecked());
    // Still the one message from before: the click on a valid preset raised none.
    EXPECT_EQ(messages.messages.size(), 1u);
    const QImage picture = CaptureViewer(*viewer, "viewer_menu_failed_operation");
    // The box lies around the origin in the middle of the 64 by 64 view, so a black centre would
    // mean that it was not drawn.
    EXPECT_NE(picture.pixelColor(32, 32), QColor(Qt::black));

    Click(At(viewer->ExpertPopup, {0, 0}));  // Ambiant Light
    EXPECT_EQ(viewer->CurrentLightIndex, 0);
    EXPECT_TRUE(At(viewer->ExpertPopup, {0, 0})->isChecked());
}

TEST(ViewerMenuHandlers, BackColourIsTheChosenBytesOverTwoFiftyFiveAndOpaque) {
    auto viewer = ShowViewer(64, 64);
    // From the low byte up: 0x01 is red, 1/255; 0x80 is green, 128/255; 0xFF is blue, 1.0. The top
    // byte is 0, yet the alpha set must be 1.
    DialogAnswers answers(PnlDialogAnswer{true, "", 0x00FF8001});
    Click(viewer->ExpertBackColorItem);
    EXPECT_FLOAT_EQ(viewer->BackgroundColor[0], 1 / 255.0f);
    EXPECT_FLOAT_EQ(viewer->BackgroundColor[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(viewer->BackgroundColor[2], 1.0f);
    EXPECT_FLOAT_EQ(viewer->BackgroundColor[3], 1.0f);
}

TEST(ViewerMenuHandlers, DeleteItemsRemoveTheirModel) {
    auto viewer = ShowViewer(64, 64);
    auto a = Slice(), b = Slice();
    auto v0 = Box("v0.vol"), v1 = Box("v1.vol");
    viewer->AddImage(a.get());
    viewer->AddImage(b.get());
    viewer->AddVolume(v0.get());
    viewer->AddVolume(v1.get());
    Click(At(viewer->ExpertImagesItem, {0, 5}));
    EXPECT_EQ(viewer->GetNbrOfImages(), 1);
    EXPECT_EQ(ImageModel(*viewer, 0)->m_Type, V3D_MODEL::MDL_IMAGE);
    // The caption stays "Image 1" although its image is now number 0: captions are not renumbered
    // when an item goes.
    EXPECT_EQ(Captions(viewer->ExpertImagesItem), QStringList({"Image 1"}));
    Click(At(viewer->ExpertVolumesItem, {0, 8}));
    EXPECT_EQ(viewer->GetNbrOfVolumes(), 1);
    // The count alone would not tell which volume went; the address shows that v1 is the one left.
    // The image removed earlier must also have left this volume's clipping list.
    EXPECT_EQ(VolumeModel(*viewer, 0)->m_Volume, v1.get());
    EXPECT_EQ(Captions(viewer->SimpleVolumesItem), QStringList({"v1.vol"}));
    EXPECT_EQ(Captions(At(viewer->ExpertVolumesItem, {0, 6})), QStringList({"Image 1"}));
}

TEST(ViewerMenuHandlers, DeleteInTheOneVolumePopupRemovesThatVolumeShownAtThePointer) {
    auto viewer = ShowViewer(256, 256);
    std::vector<std::unique_ptr<VOL_STRUCT>> volumes;
    for (const char* name : {"v0.vol", "v1.vol", "v2.vol", "v3.vol"}) {
        volumes.push_back(Box(name, 3 + double(volumes.size())));
        viewer->AddVolume(volumes.back().get());
    }
    viewer->SetPopupExpertMode(true);
    // The fractions are cut off, not rounded, so 40.7 gives 40. The second value counts from the
    // bottom edge, so in a view 256 high 100 becomes 156 from the top.
    viewer->MouseX = 40.7f;
    viewer->MouseYFromBottom = 100.2f;
    const QPoint expected = viewer->mapToGlobal(QPoint(40, 256 - 100));

    QPoint shownAt;
    bool shown = false;
    QStringList captions;
    // Scheduled beforehand because BuildOneVolumeMenu returns only once the popup has closed; the
    // timer fires while it is open. A failed assertion in here leaves just the lambda, and the
    // check of shown afterwards then fails the test too.
    QTimer::singleShot(100, [&] {
        QMenu* popup = viewer->OneVolumePopup;
        ASSERT_NE(popup, nullptr);
        shown = popup->isVisible();
        shownAt = popup->pos();
        captions = QStringList() << At(popup, {0})->text();
        captions += Captions(At(popup, {0}));
        // While it is open, this popup stands in as the viewer's current one; after closing, the
        // popup of the mode in force has to be back.
        EXPECT_EQ(viewer->PopupMenu, popup);
        kestrano::testing::SaveScreen("viewer_one_volume_popup", *viewer);
        At(popup, {0, 8})->trigger();  // Delete
        popup->close();
    });
    viewer->BuildOneVolumeMenu(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown);
    EXPECT_EQ(shownAt, expected);
    EXPECT_EQ(captions, QStringList({"v2.vol", "Color", "Rendering", "Material", "Opacity", "Informations",
                                     "Texture", "Clipping", "-", "Delete"}));
    // The tag is the volume number given when the popup was built. It still reads 2 after the
    // deletion, although volume 2 is by then v3, moved up from 3.
    EXPECT_EQ(At(viewer->OneVolumePopup, {0})->data().toInt(), 2);
    EXPECT_EQ(viewer->PopupMenu, viewer->ExpertPopup);
    ASSERT_EQ(viewer->GetNbrOfVolumes(), 3);
    EXPECT_EQ(Captions(viewer->ExpertVolumesItem), QStringList({"v0.vol", "v1.vol", "v3.vol"}));
    EXPECT_EQ(VolumeModel(*viewer, 2)->m_Volume, volumes[3].get());

    // A volume that is not there shows no popup.
    QPointer<QMenu> previous = viewer->OneVolumePopup;
    // Three volumes are left, numbered 0 to 2, so 3 is the first that does not exist. No timer
    // waits to close a popup here, so the call has to return by itself.
    viewer->BuildOneVolumeMenu(3);
    EXPECT_EQ(viewer->OneVolumePopup, previous.data());
}

TEST(ViewerMenuHandlers, TheOneVolumePopupActsOnItsVolumeByTag) {
    auto viewer = ShowViewer(128, 128);
    auto a = Box(), b = Box();
    viewer->AddVolume(a.get());
    viewer->AddVolume(b.get());
    QTimer::singleShot(50, [&] {
        QMenu* popup = viewer->OneVolumePopup;
        // The path starts with 0 because this popup has a single volume item. The handler must
        // take volume 1 from the item's tag; going by place would change volume 0, which the
        // checks below rule out.
        At(popup, {0, 3, 2})->trigger();  // 50%
        At(popup, {0, 1, 0})->trigger();  // Wire Rendering
        popup->close();
    });
    viewer->BuildOneVolumeMenu(1);  // simple mode
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(VolumeModel(*viewer, 1)->m_Diffuse[3], 0.5f);
    EXPECT_EQ(VolumeModel(*viewer, 1)->m_RenderingMode, uint32_t(GL_LINE));
    EXPECT_FLOAT_EQ(VolumeModel(*viewer, 0)->m_Diffuse[3], 1.0f);
    EXPECT_EQ(VolumeModel(*viewer, 0)->m_RenderingMode, uint32_t(GL_FILL));
    EXPECT_EQ(viewer->PopupMenu, viewer->SimplePopup);
}

TEST(ViewerMenuHandlers, TextureItemIsCheckedOnlyForATextureLoaded) {
    ScratchFolder folder;
    auto viewer = ShowViewer(128, 128);
    auto box = Box("", 20);
    viewer->AddVolume(box.get());
    QAction* texture = At(viewer->ExpertVolumesItem, {0, 5});
    {
        // The braces end the object's life, and with it the fixed answer, before the next step
        // installs another one.
        DialogAnswers cancel(PnlDialogAnswer{false, "", 0});
        Click(At(texture, {0}));
        ASSERT_EQ(cancel.requests.size(), 1u);
        EXPECT_EQ(cancel.requests[0].kind, PnlDialogRequest::OpenFile);
        EXPECT_EQ(cancel.requests[0].filter, "");
    }
    EXPECT_FALSE(texture->isChecked());

    // An unreadable file: the loader's message, no mark, and the view still paints.
    const std::string bad = folder.File("broken.png");
    // Plain text under an image's extension: the file exists and opens, but no image can be
    // decoded from it.
    FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);
    StdRecordingDialogHandler messages;
    {
        DialogAnswers answer(PnlDialogAnswer{true, bad, 0});
        Click(At(texture, {0}));
    }
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, "Information");
    EXPECT_FALSE(texture->isChecked());
    // A failed load must not disturb later painting, so the centre of the view, which the box
    // covers, is read again.
    const QImage picture = CaptureViewer(*viewer, "viewer_texture_failed");
    EXPECT_NE(picture.pixelColor(64, 64), QColor(Qt::black));

    // A readable one checks it; "Delete" takes the mark away.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const std::string good = folder.File("red.png");
    ASSERT_TRUE(image.save(QString::fromStdString(good)));
    {
        DialogAnswers answer(PnlDialogAnswer{true, good, 0});
        Click(At(texture, {0}));
    }
    EXPECT_TRUE(texture->isChecked());
    // The same action is read throughout, so its mark has to follow the texture without the menu
    // being built anew.
    Click(At(texture, {1}));
    EXPECT_FALSE(texture->isChecked());
}

TEST(ViewerMenuPopups, TheContextMenuShowsTheModesPopupOverTheScene) {
    auto viewer = ShowViewer(320, 320);
    auto slice = Slice();
    auto box = Box("liver.vol", 30);
    viewer->AddImage(slice.get());
    viewer->AddVolume(box.get());
    struct Case {
        bool expert;
        const char* screenshot;
    };
    for (const Case c : {Case{false, "viewer_simple_popup"}, Case{true, "viewer_expert_popup"}}) {
        viewer->SetPopupExpertMode(c.expert);
        QMenu* popup = c.expert ? viewer->ExpertPopup : viewer->SimplePopup;
        const QPoint at(30, 40);
        QTest::mouseClick(viewer.get(), Qt::RightButton, Qt::NoModifier, at);
        QTest::qWait(50);
        // Checked first, so that the event is sent only where the click has not already opened the
        // popup.
        if (!popup->isVisible()) {
            // A viewer that leaves the right click to the platform: the platform's event.
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewer->mapToGlobal(at));
            QCoreApplication::sendEvent(viewer.get(), &event);
        }
        ASSERT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->pos(), viewer->mapToGlobal(at));
        // The volume's sub-menu open beside it.
        popup->setActiveAction(c.expert ? viewer->ExpertVolumesItem : viewer->SimpleVolumesItem);
        QTest::qWait(50);
        QMenu* volumes = (c.expert ? viewer->ExpertVolumesItem : viewer->SimpleVolumesItem)->menu();
        // Each sub-menu is placed by hand at the right edge of its parent. The item's geometry is
        // relative to the menu, so its top is added to the menu's position to bring the sub-menu
        // level with it.
        volumes->popup(popup->pos() +
                       QPoint(popup->width(), popup->actionGeometry(popup->activeAction()).top()));
        QTest::qWait(50);
        QMenu* liver = volumes->actions()[0]->menu();
        liver->popup(volumes->pos() + QPoint(volumes->width(), 0));
        QTest::qWait(50);
        // Item 3 of a volume's menu is "Opacity" in both modes.
        QAction* opacityItem = liver->actions()[3];
        opacityItem->menu()->popup(liver->pos() +
                                   QPoint(liver->width(), liver->actionGeometry(opacityItem).top()));
        QTest::qWait(50);
        kestrano::testing::SaveScreen(c.screenshot, *viewer);
        // Closed from the innermost outwards, so that the next mode starts with no menu on the
        // screen.
        opacityItem->menu()->hide();
        liver->hide();
        volumes->hide();
        popup->hide();
    }

    // No popup while none may open (a zoom with both buttons).
    QTest::qWait(50);
    viewer->PopupMenu = nullptr;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewer->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(viewer.get(), &event);
    // Both are checked although the loop left the expert mode on: neither popup may open while
    // PopupMenu is null.
    EXPECT_FALSE(viewer->SimplePopup->isVisible());
    EXPECT_FALSE(viewer->ExpertPopup->isVisible());
}
