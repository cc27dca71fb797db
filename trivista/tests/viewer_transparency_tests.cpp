// Transparency ordering: the opaque and translucent lists kept through additions, opacity changes
// and removals, containment before distance in the far-to-near order, and the slices' translucency
// limit changed after the addition.
#include <Dicom/ima_disp.h>
#include <Trivista/imagemodel.h>
#include <gtest/gtest.h>

#include "viewer_fixture.h"

using namespace trivista_testing;

namespace {

using Order = std::vector<int>;

std::vector<int> Contained(V3D_VIEWER& viewer, int position) {
    V3D_BOUNDING_BOX* record = viewer.Transparency.BoundingBoxes.GetAt(position);
    if (record == nullptr) return {-1};
    EXPECT_EQ(record->ContainedCount, static_cast<int>(record->ContainedModels.size()));
    return record->ContainedModels;
}

std::unique_ptr<VOL_STRUCT> Box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return BoxVolume(MTH_3D_DOUBLE(x0, y0, z0), MTH_3D_DOUBLE(x1, y1, z1));
}

}  // namespace

TEST(ViewerTransparency, ASliceIsListedTranslucentAndAVolumeOpaque) {
    auto viewer = ShowViewer(64, 64);
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto box = Box(-5, -5, -5, 5, 5, 5);
    viewer->AddImage(slice.get());
    viewer->AddVolume(box.get());
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({0}));
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({1}));
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 1);
    // An image records nothing and is inside nothing; the volume's record is empty too.
    EXPECT_EQ(Contained(*viewer, 0), Order());
    EXPECT_EQ(Contained(*viewer, 1), Order());
    // Exactly 1.0 makes the slice opaque, appended after the volume.
    viewer->SetOpacity(1.0f, V3D_MODEL::MDL_IMAGE, 0);
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({1, 0}));
    EXPECT_TRUE(viewer->Transparency.TranslucentOrder.empty());
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 2);
    EXPECT_EQ(viewer->CurrentModelIndex, 0);
}

TEST(ViewerTransparency, AContainerIsSortedBeforeWhatItHoldsWhateverTheDistanceAlsoOffTheOrigin) {
    struct Case {
        const char* name;
        double shift;  // the whole scene moved along x
    };
    for (const Case& c : {Case{"at the origin", 0}, Case{"off the origin", 100}}) {
        auto viewer = ShowViewer(64, 64);
        // B inside A, B's centre nearer the eye (z 150) than A's; C apart and farthest.
        auto a = Box(c.shift - 30, -30, -30, c.shift + 30, 30, 30);
        auto b = Box(c.shift - 10, -10, 5, c.shift + 10, 10, 25);
        auto far = Box(c.shift - 5, 40, -90, c.shift + 5, 50, -80);
        viewer->AddVolume(far.get());
        viewer->AddVolume(a.get());
        viewer->AddVolume(b.get());
        EXPECT_EQ(Contained(*viewer, 1), Order({2})) << c.name;
        EXPECT_EQ(Contained(*viewer, 2), Order()) << c.name;
        EXPECT_EQ(Contained(*viewer, 0), Order()) << c.name;
        EXPECT_TRUE(viewer->BoundingObject(1, 2));
        EXPECT_FALSE(viewer->BoundingObject(2, 1));
        // Made translucent in the order B, far, A: the sort puts A before B, the far one last.
        viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 2);
        viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 0);
        viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 1);
        EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({1, 2, 0})) << c.name;
        EXPECT_EQ(viewer->Transparency.OpaqueCount, 0);
        EXPECT_TRUE(viewer->Transparency.OpaqueOrder.empty());
        CaptureViewer(*viewer, std::string("viewer_containment_") + (c.shift == 0 ? "origin" : "shifted"));
    }
}

TEST(ViewerTransparency, TheSortUsesTheSceneRotationAndEqualKeysKeepTheirOrder) {
    auto viewer = ShowViewer(64, 64);
    auto left = Box(-60, -5, -5, -40, 5, 5);
    auto right = Box(40, -5, -5, 60, 5, 5);
    viewer->AddVolume(left.get());
    viewer->AddVolume(right.get());
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 1);
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 0);
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({1, 0}));  // equal distances: order kept
    viewer->Transparency.TranslucentOrder = {0, 1};
    viewer->SortForTransparence();
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({0, 1}));
    // A quarter turn about y takes x to -z: the left box (x -50) comes to z 50, nearer the eye.
    viewer->RotationAngle = 90;
    viewer->RotationAxis[1] = 1;
    viewer->Transparency.TranslucentOrder = {1, 0};
    viewer->SortForTransparence();
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({0, 1}));
    viewer->RotationAngle = -90;
    viewer->SortForTransparence();
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({1, 0}));
}

TEST(ViewerTransparency, RemovingTheFirstOfThreeRenumbersArraysAndRecords) {
    auto viewer = ShowViewer(64, 64);
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto outer = Box(-30, -30, -30, 30, 30, 30);
    auto inner = Box(-10, -10, -10, 10, 10, 10);
    viewer->AddImage(slice.get());
    viewer->AddVolume(outer.get());
    viewer->AddVolume(inner.get());
    EXPECT_EQ(Contained(*viewer, 1), Order({2}));
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 0);  // the outer box
    // The slice and the outer box are equally far; neither holds the other: their order is kept.
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({0, 1}));
    viewer->RemoveImage(0);
    EXPECT_EQ(viewer->Transparency.BoundingBoxes.GetCount(), 2);
    EXPECT_EQ(Contained(*viewer, 0), Order({1}));
    EXPECT_EQ(Contained(*viewer, 1), Order());
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({0}));
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({1}));
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 1);
    // The last translucent model goes: an empty list, and a sort does nothing.
    viewer->RemoveVolume(0);
    EXPECT_TRUE(viewer->Transparency.TranslucentOrder.empty());
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({0}));
    viewer->SortForTransparence();
    EXPECT_TRUE(viewer->Transparency.TranslucentOrder.empty());
    EXPECT_EQ(Contained(*viewer, 0), Order());
}

TEST(ViewerTransparency, TheTranslucencyLimitChangesForOneSliceOrAll) {
    auto viewer = ShowViewer(64, 64);
    auto box = Box(-5, -5, -5, 5, 5, 5);
    auto first = MemorySlice(4, 4, 0, {{0, 0, 1000}, {1, 0, 300}});
    auto second = MemorySlice(4, 4, 0, {{0, 0, 1000}, {1, 0, 300}});
    viewer->AddVolume(box.get());
    viewer->AddImage(first.get());
    viewer->AddImage(second.get());
    viewer->CurrentModelIndex = 0;
    // The alpha byte of pixel (1, 0): the buffer's rows run bottom-up.
    const auto alpha = [](DCM_STRUCT& slice) { return slice.Disp->GetValues()[4 * (3 * 4 + 1) + 3]; };
    EXPECT_EQ(alpha(*first), 255);

    viewer->ModifyTransluentLevel(300, -1);
    EXPECT_EQ(first->Disp->GetTransluentLevelLimit(), 300);
    EXPECT_EQ(second->Disp->GetTransluentLevelLimit(), 300);
    EXPECT_EQ(alpha(*first), 0);
    EXPECT_EQ(alpha(*second), 0);
    EXPECT_EQ(viewer->CurrentModelIndex, 0);

    viewer->ModifyTransluentLevel(-1024, 0);
    EXPECT_EQ(first->Disp->GetTransluentLevelLimit(), -1024);
    EXPECT_EQ(second->Disp->GetTransluentLevelLimit(), 300);
    EXPECT_EQ(viewer->CurrentModelIndex, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(first->Disp->GetValues()[4 * i + 3], 255) << i;

    viewer->ModifyTransluentLevel(500, 7);  // no such image: nothing changes
    EXPECT_EQ(first->Disp->GetTransluentLevelLimit(), -1024);
    EXPECT_EQ(second->Disp->GetTransluentLevelLimit(), 300);
}

TEST(ViewerTransparency, LevelMinus1024ShowsEveryPixelOfTheSliceOnTheScreen) {
    ScratchFolder folder;
    SliceSetup setup;
    setup.columns = setup.rows = 16;
    setup.x0 = setup.y0 = -24;
    setup.spacing = 3;
    for (unsigned i = 0; i < 256; ++i) setup.values.push_back(i % 16 < 8 ? 0 : 900);
    auto slice = WriteAndLoadSlice(folder, setup);
    auto viewer = ShowViewer(128, 128);
    const float white[4] = {1, 1, 1, 1};
    viewer->SetBackgroundColor(white);
    viewer->AddImage(slice.get());
    const QPointF dark = ScreenPoint(*viewer, -24 + 3 * 3, -24 + 3 * 8, 0);     // column 3: value 0
    const QPointF bright = ScreenPoint(*viewer, -24 + 3 * 12, -24 + 3 * 8, 0);  // column 12: 900
    QImage picture = CaptureViewer(*viewer, "viewer_limit_default");
    EXPECT_EQ(PixelAt(picture, dark), qRgb(255, 255, 255) & 0xFFFFFF);  // at or below 90: see-through
    EXPECT_NEAR(qRed(PixelAt(picture, bright)), 255, 1);                // white display x 0.8 + 0.2
    viewer->ModifyTransluentLevel(-1024, 0);
    picture = CaptureViewer(*viewer, "viewer_limit_minus_1024");
    EXPECT_NEAR(qRed(PixelAt(picture, dark)), 51, 1);  // black display x 0.8 over white x 0.2
}
