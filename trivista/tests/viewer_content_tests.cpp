// Scene content: slices on the screen at their patient positions with their translucency limit,
// the models' names and numbers, removal and what follows it, and the additions that add nothing.
#include <Dicom/dcm_data.h>
#include <Dicom/ima_disp.h>
#include <Trivista/imagemodel.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <gtest/gtest.h>

#include <cmath>

#include "viewer_fixture.h"

using namespace trivista_testing;

namespace {

// Value of the 8 x 8 block holding pixel (column, row) of the 64 x 64 test slice: blocks at or
// below the translucency limit sit among the others.
int64_t BlockValue(unsigned column, unsigned row) {
    // Neighbouring blocks differ in k by 3 across and by 5 down, modulo 11, so two adjacent blocks
    // never share a value and a picture shifted by one block shows up in the comparison. Block (4,
    // 2), for instance, gives 12 + 10 = 22, so k = 0 and the value is 20.
    const unsigned bx = column / 8, by = row / 8;
    const unsigned k = (bx * 3 + by * 5) % 11;
    // k = 2 to 10 gives 152 to 600, all well above the limit. Block (0, 2) has k = 10 and so
    // supplies the maximum of 600 that the limit is derived from. The value 60 lies exactly on the
    // limit and tests that "at the limit" counts as transparent.
    return k == 0 ? 20 : k == 1 ? 60 : 40 + 56 * int64_t(k);  // limit: round(600 x 0.1) = 60
}

std::vector<int64_t> BlockSlice() {
    std::vector<int64_t> values;
    // Row by row from the top, so the pixel (column, row) sits at index row * 64 + column.
    for (unsigned row = 0; row < 64; ++row)
        for (unsigned column = 0; column < 64; ++column) values.push_back(BlockValue(column, row));
    return values;
}

}  // namespace

// The expected colours are not written down here: they are read from the slice's own display
// buffer and compared with the captured screen, so the test checks the path from that buffer to
// the screen, including position, orientation and opacity.
TEST(ViewerContent, ASliceShowsEachPixelsDisplayColourTimesTheOpacityAtItsPatientPosition) {
    ScratchFolder folder;
    SliceSetup setup;
    setup.values = BlockSlice();
    setup.x0 = -40;
    setup.y0 = -24;
    setup.z = 0;
    auto slice = WriteAndLoadSlice(folder, setup);
    // The limit of 60 and the split between shown and transparent blocks both rest on this
    // maximum, so the test stops here if the slice came back from its file with another one.
    ASSERT_EQ(slice->Data->GetMax(), 600);
    auto viewer = ShowViewer();
    viewer->AddImage(slice.get());
    ASSERT_EQ(viewer->GetNbrOfImages(), 1);
    EXPECT_EQ(slice->Disp->GetTransluentLevelLimit(), 60);
    const QImage picture = CaptureViewer(*viewer, "viewer_ct_slice");

    // The display buffer's rows run bottom-up: the image's row r is buffer row rows - 1 - r.
    const unsigned char* display = slice->Disp->GetValues();
    ASSERT_EQ(slice->Disp->GetWidth(), 64u);
    int checked = 0, background = 0;
    for (unsigned by = 0; by < 8; ++by)
        for (unsigned bx = 0; bx < 8; ++bx)
            for (unsigned dy : {3u, 4u})
                for (unsigned dx : {3u, 4u}) {
                    const unsigned column = 8 * bx + dx, row = 8 * by + dy;
                    // Four bytes a pixel, rows reversed: pixel (3, 3) is in buffer row 60, at byte
                    // 4 * (60 * 64 + 3) = 15372.
                    const unsigned char* rgba = display + 4 * ((63 - row) * 64 + column);
                    const QRgb shown =
                        PixelAt(picture, ScreenPoint(*viewer, setup.x0 + column, setup.y0 + row, 0));
                    // At or below the limit the buffer's alpha is 0 and the black background must
                    // show through unchanged; above it the alpha is 255 and the pixel is drawn.
                    if (BlockValue(column, row) <= 60) {
                        EXPECT_EQ(rgba[3], 0);
                        EXPECT_EQ(shown, 0u) << column << "," << row;
                        ++background;
                    } else {
                        EXPECT_EQ(rgba[3], 255);
                        // Over black, an opacity of 0.8 leaves 0.8 of each channel, so 255 becomes
                        // 204. The tolerance of 1.01 allows one level of rounding to 8 bits.
                        EXPECT_NEAR(qRed(shown), rgba[0] * 0.8, 1.01) << column << "," << row;
                        EXPECT_NEAR(qGreen(shown), rgba[1] * 0.8, 1.01) << column << "," << row;
                        EXPECT_NEAR(qBlue(shown), rgba[2] * 0.8, 1.01) << column << "," << row;
                    }
                    ++checked;
                }
    EXPECT_EQ(checked, 256);
    // The pattern has 12 blocks with k = 0 or 1, which makes 48 transparent samples. This guards
    // against a change of pattern that would leave the transparent branch hardly tested.
    EXPECT_GT(background, 16);
    // Outside the slice: the background.
    EXPECT_EQ(PixelAt(picture, ScreenPoint(*viewer, setup.x0 - 4, setup.y0 + 30, 0)), 0u);
    // Row 67 is four rows past the last one, 63; the line above looks four columns left of the
    // first.
    EXPECT_EQ(PixelAt(picture, ScreenPoint(*viewer, setup.x0 + 30, setup.y0 + 67, 0)), 0u);
}

TEST(ViewerContent, TheTranslucencyLimitIsATenthOfTheMaximumRoundedHalfAwayFromZero) {
    struct Case {
        int32_t fill, maximum;
        int limit;
    };
    // The halves tell the rounding rules apart: 25 gives 2.5 and must become 3, where rounding to
    // even would give 2; -15 gives -1.5 and must become -2, where adding a half and taking the
    // floor would give -1. The fill lies below the single odd pixel in each case, so that pixel
    // sets the maximum.
    const Case cases[] = {{0, 1000, 100}, {0, 15, 2}, {-20, -15, -2}, {0, 25, 3}, {-40, -25, -3}, {0, 4, 0}};
    auto viewer = ShowViewer(64, 64);
    for (const Case& c : cases) {
        auto slice = MemorySlice(4, 4, c.fill, {{1, 2, c.maximum}});
        viewer->AddImage(slice.get());
        V3D_MODEL* found = viewer->GetImageModel(viewer->GetImageName(0));
        auto* model = dynamic_cast<V3D_IMAGE_MODEL*>(found);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->m_TransluentLevelLimit, c.limit) << c.maximum;
        EXPECT_EQ(model->m_Image, slice.get());
        EXPECT_EQ(model->m_MinU, 0.0);
        EXPECT_EQ(model->m_MaxV, 1.0);
        EXPECT_EQ(slice->Disp->GetTransluentLevelLimit(), c.limit) << c.maximum;
        // The getter handed out a reference of its own, which has to be given back.
        found->Release();
        // The model points at the caller's slice, which is destroyed at the end of this pass, so
        // it has to leave the scene first. This also makes the next slice image 0 again.
        viewer->RemoveImage(0);
        EXPECT_EQ(viewer->GetNbrOfImages(), 0);
    }
    // A slice shown elsewhere has its display already; its pixel range is taken afresh.
    auto shown = MemorySlice(4, 4, 0, {{1, 2, 1000}});
    ASSERT_TRUE(shown->Build_Display());
    // A deliberately wrong maximum. Had it been used, the limit would be 0.5 rounded to 1; the 100
    // below shows that the pixels were scanned again and 1000 was found.
    shown->Data->SetMax(5);
    viewer->AddImage(shown.get());
    EXPECT_EQ(shown->Disp->GetTransluentLevelLimit(), 100);
    EXPECT_EQ(shown->Disp->GetValues()[4 * (1 * 4 + 1) + 3], 255);  // pixel (1, 2), buffer row 1
    EXPECT_EQ(shown->Disp->GetValues()[3], 0);
}

// The number n in a new name is the count of models of either kind already in the scene, less one:
// none gives "Image-1", and an image plus a volume gives "Image1". Names stay with their models
// while image numbers and positions close up after a removal, so a name cannot be turned back into
// a number.
TEST(ViewerContent, ModelsAreNamedAndNumberedByKind) {
    auto viewer = ShowViewer(64, 64);
    auto a = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto b = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto c = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto box = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    EXPECT_EQ(viewer->RetrieveImageIndex(-1), -1);
    EXPECT_EQ(viewer->GetImageName(0), "");

    viewer->AddImage(a.get());
    EXPECT_EQ(viewer->GetImageName(0), "Image-1");
    viewer->AddVolume(box.get());
    EXPECT_EQ(viewer->GetVolumeName(0), "Volume0");
    viewer->AddImage(b.get());
    EXPECT_EQ(viewer->GetImageName(1), "Image1");
    // The first image goes: the second one is now image 0 at position 1; the next name is taken.
    viewer->RemoveImage(0);
    EXPECT_EQ(viewer->GetImageName(0), "Image1");
    EXPECT_EQ(viewer->RetrieveImageIndex(0), 1);
    viewer->RemoveVolume(0);
    EXPECT_EQ(viewer->GetNbrOfVolumes(), 0);
    viewer->AddImage(c.get());  // one model before it: n = 0, "Image0" is free
    EXPECT_EQ(viewer->GetImageName(1), "Image0");
    viewer->AddImage(a.get());  // n = 1: "Image1" is held by b
    // Two models are present, so n = 1. As that name is in use, "to" and n are appended to it.
    EXPECT_EQ(viewer->GetImageName(2), "Image1to1");
    EXPECT_EQ(viewer->GetNbrOfImages(), 3);
    EXPECT_EQ(viewer->RetrieveImageIndex(3), -1);
    EXPECT_EQ(viewer->RetrieveImageIndex(-2), -1);
    EXPECT_EQ(viewer->GetVolumeName(0), "");
}

TEST(ViewerContent, NamesTakenByRemovedModelsGetToSuffixes) {
    auto viewer = ShowViewer(64, 64);
    auto a = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto b = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto c = MemorySlice(4, 4, 0, {{0, 0, 100}});
    viewer->AddImage(a.get());  // Image-1
    viewer->AddImage(b.get());  // Image0
    viewer->RemoveImage(0);
    viewer->AddImage(c.get());  // n = 0, Image0 still in use
    EXPECT_EQ(viewer->GetImageName(1), "Image0to0");
}

TEST(ViewerContent, ImagesAreFoundPastTheVolumesAndModelsByName) {
    auto viewer = ShowViewer(64, 64);
    auto first = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    auto second = BoxVolume(MTH_3D_DOUBLE(-3, -3, -3), MTH_3D_DOUBLE(3, 3, 3));
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    viewer->AddVolume(first.get());
    viewer->AddVolume(second.get());
    viewer->AddImage(slice.get());
    // The two volumes occupy positions 0 and 1, so image number 0 is at position 2. Image and
    // volume numbers count within their own kind.
    EXPECT_EQ(viewer->RetrieveImageIndex(0), 2);
    EXPECT_EQ(viewer->RetrieveVolumeIndex(1), 1);

    V3D_MODEL* image = viewer->Models.GetAt(2);
    // The count is taken before the lookup, so the test can show that a successful lookup adds
    // exactly one reference, which the caller must release.
    const int references = image->GetRefCount();
    V3D_MODEL* found = viewer->GetImageModel(viewer->GetImageName(0));
    EXPECT_EQ(found, image);
    EXPECT_EQ(image->GetRefCount(), references + 1);
    found->Release();
    // Either getter returns any kind of model; a material or an unknown name gives null, and the
    // material's reference is given back.
    V3D_MODEL* volume = viewer->GetImageModel(viewer->GetVolumeName(1));
    EXPECT_EQ(volume, static_cast<V3D_MODEL*>(viewer->Models.GetAt(1)));
    volume->Release();
    V3D_MATERIAL* chrome = viewer->Materials.GetAt(2);
    const int chromeReferences = chrome->GetRefCount();
    EXPECT_EQ(viewer->GetVolumeModel("Chrome"), nullptr);
    EXPECT_EQ(chrome->GetRefCount(), chromeReferences);
    EXPECT_EQ(viewer->GetImageModel("Image7"), nullptr);
}

TEST(ViewerContent, RemovingAnImageRekeysTheClippingPlanesOfLaterImages) {
    auto viewer = ShowViewer(64, 64);
    auto box = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;
    viewer->AddVolume(box.get());
    for (int i = 0; i < 3; ++i) {
        slices.push_back(MemorySlice(4, 4, 0, {{0, 0, 100}}));
        viewer->AddImage(slices.back().get());
    }
    V3D_VOLUME_MODEL* volume = VolumeModel(*viewer, 0);
    ASSERT_NE(volume, nullptr);
    // Planes are keyed by image number, not by position in the scene: the volume is model 0, so
    // image 1 is the model at position 2.
    volume->AddClippingPlane(1);
    volume->AddClippingPlane(2);
    // The plane of image 1 goes with its image. Image 2 becomes image 1, so the plane keyed 2 must
    // be rekeyed to 1, or it would refer to an image that no longer exists.
    viewer->RemoveImage(1);
    ASSERT_EQ(volume->m_NbClippingPlanes, 1);
    EXPECT_EQ(volume->GetClippingPlaneImage(0), 1);  // the former image 2
    EXPECT_EQ(viewer->GetNbrOfImages(), 2);
    viewer->RemoveImage(5);  // no such image: nothing changes
    EXPECT_EQ(viewer->GetNbrOfImages(), 2);
    EXPECT_EQ(volume->m_NbClippingPlanes, 1);
}

TEST(ViewerContent, AddingAVolumeResetsTheRotationAndAnImageDoesNot) {
    auto viewer = ShowViewer(64, 64);
    // Marker values, there only so that a reset to angle 0 and quaternion (1, 0, 0, 0) can be told
    // from no reset.
    const auto turn = [&] {
        viewer->RotationAngle = 30;
        viewer->RotationQuaternion[0] = 0.5;
        viewer->RotationQuaternion[2] = 0.5;
    };
    turn();
    const float eye[3] = {viewer->EyePoint[0], viewer->EyePoint[1], viewer->EyePoint[2]};
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    viewer->AddImage(slice.get());
    EXPECT_EQ(viewer->RotationAngle, 30);
    EXPECT_EQ(viewer->RotationQuaternion[0], 0.5);
    EXPECT_EQ(viewer->EyePoint[2], eye[2]);
    EXPECT_EQ(viewer->SceneBox[0], 1000);  // an image leaves the scene box
    auto box = BoxVolume(MTH_3D_DOUBLE(-5, -6, -7), MTH_3D_DOUBLE(5, 6, 7));
    viewer->AddVolume(box.get());
    EXPECT_EQ(viewer->RotationAngle, 0);
    EXPECT_EQ(viewer->RotationQuaternion[0], 1);
    EXPECT_EQ(viewer->RotationQuaternion[2], 0);
    // The scene box encloses the surface: both bounds tested for every coordinate.
    const float expected[6] = {-5, 5, -6, 6, -7, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(viewer->SceneBox[i], expected[i]) << i;
}

TEST(ViewerContent, AnImageWithoutPositionIsAQuadOfNoAreaAtTheOrigin) {
    ScratchFolder folder;
    SliceSetup setup;
    setup.columns = setup.rows = 16;
    setup.values.assign(256, 500);
    // Secondary capture images need not carry a position in the patient, which is the case wanted
    // here.
    setup.modality = "OT";
    setup.sopClassUid = "1.2.840.10008.5.1.4.1.1.7";
    auto slice = WriteAndLoadSlice(folder, setup);
    auto viewer = ShowViewer(128, 128);
    viewer->AddImage(slice.get());
    ASSERT_EQ(viewer->GetNbrOfImages(), 1);
    auto* model = dynamic_cast<V3D_IMAGE_MODEL*>(static_cast<V3D_MODEL*>(viewer->Models.GetAt(0)));
    ASSERT_NE(model, nullptr);
    for (const MTH_3D_DOUBLE* corner :
         {&model->m_Corner0, &model->m_Corner1, &model->m_Corner2, &model->m_Corner3}) {
        EXPECT_EQ(corner->x, 0);
        EXPECT_EQ(corner->y, 0);
        EXPECT_EQ(corner->z, 0);
    }
    EXPECT_EQ(viewer->EyePoint[2], 150);
    const QImage picture = CaptureViewer(*viewer, "viewer_positionless_slice");
    // All four corners coincide, so no pixel may be lit. The mask drops the alpha byte, and the
    // assertion ends the test at the first lit pixel instead of reporting each one.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ASSERT_EQ(picture.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
}

TEST(ViewerContent, AdditionsThatCannotShowAnythingAddNothing) {
    auto viewer = ShowViewer(64, 64);
    viewer->RotationAngle = 10;  // an addition of a volume would reset it
    viewer->AddImage(nullptr);
    viewer->AddVolume(nullptr);
    DCM_STRUCT empty;  // no pixels: no display can be built
    viewer->AddImage(&empty);
    VOL_STRUCT shell;  // no surface
    viewer->AddVolume(&shell);
    VOL_STRUCT blank(2, 2, 2);  // an empty surface
    viewer->AddVolume(&blank);
    EXPECT_EQ(viewer->Models.GetCount(), 0);
    EXPECT_EQ(viewer->RotationAngle, 10);
    EXPECT_EQ(viewer->SceneBox[0], 1000);
    // Neither the rotation, the scene box nor the transparency bookkeeping may change for a
    // refused addition, so the refusal has to come before any of them is touched.
    EXPECT_EQ(viewer->Transparency.BoundingBoxes.GetCount(), 0);
    EXPECT_EQ(viewer->CreateVolumeModel(&blank), nullptr);
}

TEST(ViewerContent, MissingPointNormalsAreTakenAsZero) {
    auto viewer = ShowViewer(64, 64);
    auto box = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    box->surface->SetPointsPointsNormal({});  // as read from a file that holds no normals
    ASSERT_EQ(box->surface->GetNbrOfPointNormals(), 0u);
    viewer->AddVolume(box.get());
    EXPECT_EQ(viewer->GetNbrOfVolumes(), 1);
    // No pixels are compared: the point is that the volume can be drawn with no normals supplied.
    CaptureViewer(*viewer, "viewer_volume_without_normals");
}

TEST(ViewerContent, AMeshWithAnIndexPastItsPointsIsRefusedWithoutTouchingTheScene) {
    auto viewer = ShowViewer(64, 64);
    auto box = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    // The polygons before this one are valid, so a scene box grown while the mesh was still being
    // checked would no longer hold its starting values of 1000 and -1000.
    box->surface->GetPolygon(3)->vertex[1] = 8;  // 8 points: 0 .. 7
    EXPECT_THROW(viewer->AddVolume(box.get()), V3D_ASSERT_EXCEPTION);
    EXPECT_EQ(viewer->Models.GetCount(), 0);
    EXPECT_EQ(viewer->SceneBox[0], 1000);
    EXPECT_EQ(viewer->SceneBox[1], -1000);
}

TEST(ViewerContent, RemoveVolumeMinusOneRemovesTheCurrentVolumeByItsVolumeNumber) {
    auto viewer = ShowViewer(64, 64);
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto first = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    auto second = BoxVolume(MTH_3D_DOUBLE(-3, -3, -3), MTH_3D_DOUBLE(3, 3, 3));
    viewer->AddImage(slice.get());
    viewer->AddVolume(first.get());
    viewer->AddVolume(second.get());
    const std::string kept = viewer->GetVolumeName(0);
    // Position 2 must be translated to volume number 1, because the image at position 0 is not
    // counted. Used directly as a volume number, 2 would designate nothing and both volumes would
    // stay.
    viewer->CurrentModelIndex = 2;  // the second volume, volume number 1
    viewer->RemoveVolume(-1);
    ASSERT_EQ(viewer->GetNbrOfVolumes(), 1);
    EXPECT_EQ(viewer->GetVolumeName(0), kept);
    viewer->CurrentModelIndex = 0;  // the image: nothing goes
    viewer->RemoveVolume(-1);
    EXPECT_EQ(viewer->GetNbrOfVolumes(), 1);
    EXPECT_EQ(viewer->GetNbrOfImages(), 1);
}

TEST(ViewerContent, SetVolumeAndReinitModelsRemoveTheChosenKinds) {
    auto viewer = ShowViewer(64, 64);
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto first = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    auto second = BoxVolume(MTH_3D_DOUBLE(-3, -3, -3), MTH_3D_DOUBLE(3, 3, 3));
    viewer->AddVolume(first.get());
    viewer->AddImage(slice.get());
    // The image stands between two volumes, so removing the first shifts the positions of the
    // rest; a removal that ignored the shift could miss the second volume or hit the image.
    viewer->AddVolume(second.get());
    viewer->RotationAngle = 20;
    // With only the first flag set the volumes go and the image stays, now at position 0 with the
    // one remaining bounding box. The rotation is reset although no volume is added.
    viewer->ReinitModels(true, false, false);
    EXPECT_EQ(viewer->RotationAngle, 0);
    ASSERT_EQ(viewer->Models.GetCount(), 1);
    EXPECT_EQ(viewer->RetrieveImageIndex(0), 0);
    EXPECT_EQ(viewer->Transparency.BoundingBoxes.GetCount(), 1);

    viewer->AddVolume(first.get());
    // A null volume with all flags set empties the scene and adds nothing. The drawing orders must
    // be emptied too, so that they keep no entries for removed models.
    viewer->SetVolume(nullptr, true, true, true);
    EXPECT_EQ(viewer->Models.GetCount(), 0);
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 0);
    EXPECT_TRUE(viewer->Transparency.OpaqueOrder.empty());
    EXPECT_TRUE(viewer->Transparency.TranslucentOrder.empty());
    viewer->SetVolume(second.get(), true, false, false);
    EXPECT_EQ(viewer->GetNbrOfVolumes(), 1);
}
