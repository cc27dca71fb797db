// The 2D viewer's model without reading pixels: conversions, zoom bounds, resizing, forced
// settings, what SetImage / AddImage accept, and the size queries.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <memory>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// Pixel values equal their index, row by row from 0 to 15, so column 2 of row 1 holds 6. The
// returned pointer owns the image; the viewer is only handed the raw pointer.
std::unique_ptr<DCM_STRUCT> Ramp4() {
    return MakeImage(4, 4, [](int c, int r) { return 4 * r + c; });
}

}  // namespace

// Each offset is half the space left over: 258 - 255 leaves 3, so 1.5, which becomes 2. What
// counts as square is the image, not the area around it: 256 x 256 in 257 x 257 also has 0.5 left
// over, yet gives 0.
TEST(Viewer2DView, ImageOffsetsAreTruncatedForSquareImagesAndRoundedUpOtherwise) {
    struct Case {
        float w, h;
        unsigned int wo, ho;
        float ox, oy;
    };
    const Case cases[] = {
        {256, 256, 255, 256, 1, 0},                                  // 0.5 rounded up: column offset 1
        {256, 256, 256, 256, 0, 0},     {257, 257, 256, 256, 0, 0},  // square: 0.5 truncated
        {258, 257, 255, 256, 2, 1},                                  // 1.5 and 0.5 rounded up
        {512, 512, 256, 256, 128, 128},
    };
    for (const Case& c : cases) {
        // No case expects -1, so an offset that is never written fails the comparison.
        float ox = -1, oy = -1;
        TViewer2D::ImageOffsets(c.w, c.h, c.wo, c.ho, ox, oy);
        EXPECT_EQ(ox, c.ox) << c.wo << "x" << c.ho << " in " << c.w << "x" << c.h;
        EXPECT_EQ(oy, c.oy) << c.wo << "x" << c.ho << " in " << c.w << "x" << c.h;
    }
}

TEST(Viewer2DView, ImageToMouseToImageRoundTripsAtSeveralZoomsAndPans) {
    auto image = MakeImage(6, 4, [](int c, int r) { return c + r; });
    TViewer2D viewer;
    viewer.resize(300, 300);
    float x = 0, y = 0, mx = 0, my = 0;
    EXPECT_FALSE(viewer.GetImageFromMouseCoordinates(10, 10, x, y));  // nothing shown
    viewer.SetImage(image.get());
    // The image is centred in the square of its larger side, its pixels square.
    ASSERT_EQ(viewer.TextureWidth, 6.0f);
    ASSERT_EQ(viewer.TextureHeight, 6.0f);
    // Unzoomed, the image spans the control's width and is centred in its height.
    ASSERT_TRUE(viewer.GetMouseFromImageCoordinates(0, 0, mx, my));
    // One image pixel covers 300 / 6 = 50 mouse pixels. The four rows leave (6 - 4) / 2 = 1 empty
    // row above them, so row 0 starts at y = 50 and the bottom edge, row 4, lies at (1 + 4) * 50 =
    // 250.
    EXPECT_NEAR(mx, 0, 1e-3);
    EXPECT_NEAR(my, 50, 1e-3);
    ASSERT_TRUE(viewer.GetMouseFromImageCoordinates(6, 4, mx, my));
    EXPECT_NEAR(mx, 300, 1e-3);
    EXPECT_NEAR(my, 250, 1e-3);
    struct Case {
        float zoom, panX, panY;
    };
    const Case views[] = {{1, 0, 0}, {2, 0.1f, -0.2f}, {3.5f, -0.3f, 0.25f}, {10, 1.5f, 2}};
    for (const Case& v : views) {
        // Written straight to the fields, so neither the zoom limits nor the drift of ZoomOnPoint
        // alters the view under test.
        viewer.Zoom = v.zoom;
        viewer.PanX = v.panX;
        viewer.PanY = v.panY;
        for (const auto& p : {std::pair<float, float>{0.5f, 0.5f}, {5.25f, 3.75f}, {2, 1}}) {
            ASSERT_TRUE(viewer.GetMouseFromImageCoordinates(p.first, p.second, mx, my));
            // The mouse position goes back unrounded. Cut to whole pixels it could miss by far
            // more than the tolerance, which only allows for float error.
            ASSERT_TRUE(viewer.GetImageFromMouseCoordinates(mx, my, x, y));
            EXPECT_NEAR(x, p.first, 1e-3) << "zoom " << v.zoom;
            EXPECT_NEAR(y, p.second, 1e-3) << "zoom " << v.zoom;
        }
    }
}

TEST(Viewer2DView, ZoomStaysWithinOneToTenAndOneClearsThePan) {
    auto image = Ramp4();
    TViewer2D viewer;
    viewer.resize(200, 200);
    viewer.ZoomOnPoint(2, 0, 0);
    EXPECT_EQ(viewer.Zoom, 1.0f);  // no image: nothing moves
    viewer.SetImage(image.get());
    viewer.StartZoom(50, 60);
    EXPECT_EQ(viewer.ZoomDrag, 1);
    EXPECT_EQ(viewer.PanDrag, 1);
    // The first argument is added to the zoom, not multiplied: 1 + 25 = 26 is held at 10, then 10
    // - 2 gives 8, and 8 - 20 = -12 is held at 1.
    viewer.ZoomOnPoint(25, 0, 0);
    EXPECT_EQ(viewer.Zoom, 10.0f);
    // Set by hand so that the next zoom step has a pan to shrink.
    viewer.PanX = 0.3f;
    viewer.PanY = -0.2f;
    viewer.ZoomOnPoint(-2, 0, 0);
    EXPECT_EQ(viewer.Zoom, 8.0f);
    EXPECT_LT(std::abs(viewer.PanX), 0.3f);  // drifts back towards the centre
    viewer.ZoomOnPoint(-20, 0, 0);
    EXPECT_EQ(viewer.Zoom, 1.0f);
    EXPECT_EQ(viewer.PanX, 0.0f);
    EXPECT_EQ(viewer.PanY, 0.0f);
    // A drag still in progress is kept apart from the pan. StopZoom adds it, 0 + 0.1, and zeroes
    // DragX so that the same movement can't count twice.
    viewer.DragX = 0.1f;
    viewer.StopZoom();
    EXPECT_EQ(viewer.ZoomDrag, 0);
    EXPECT_EQ(viewer.PanDrag, 0);
    EXPECT_FLOAT_EQ(viewer.PanX, 0.1f);
    EXPECT_EQ(viewer.DragX, 0.0f);
    viewer.Reinit();
    EXPECT_EQ(viewer.PanX, 0.0f);
}

TEST(Viewer2DView, ResizingKeepsTheControlSquare) {
    struct Case {
        // The mouse goes from (x1, y1) to (x2, y2); delta is the move expected back and side the
        // resulting width and height. The smaller move is the one smaller in size, sign aside: of
        // -50 and -80 it is -50, so 200 becomes 150.
        int x1, y1, x2, y2, minWidth, maxWidth;
        int delta, side;
    };
    const Case cases[] = {
        {0, 0, 30, 10, 0, 0, 10, 210},                                              // the smaller move wins
        {0, 0, 10, 30, 0, 0, 10, 210},         {0, 0, 20, 20, 0, 0, 20, 220},       // a tie takes x
        {0, 0, -50, -80, 0, 0, -50, 150},      {0, 0, 300, 400, 0, 250, 300, 250},  // clamped to the maximum
        {0, 0, -150, -190, 120, 0, -150, 120},                                      // and to the minimum
    };
    for (const Case& c : cases) {
        // A new viewer for each case, so no limit or size carries over from the one before.
        TViewer2D viewer;
        // Zero in the table means that no limit is set.
        if (c.minWidth) viewer.setMinimumWidth(c.minWidth);
        if (c.maxWidth) viewer.setMaximumWidth(c.maxWidth);
        viewer.resize(200, 200);
        int delta = 0;
        viewer.Resizing(c.x1, c.y1, c.x2, c.y2, delta);
        // The reported move is not clamped: with a maximum of 250 the side grows by only 50, but
        // delta is still 300.
        EXPECT_EQ(delta, c.delta);
        EXPECT_EQ(viewer.width(), c.side);
        EXPECT_EQ(viewer.height(), c.side);
    }
}

TEST(Viewer2DView, SetDynamicLutHonoursTheForcedWindowAndTable) {
    auto image = Ramp4();
    TViewer2D viewer;
    const short inverse = 1;
    viewer.ForcedWindow = true;
    viewer.ForcedWindowBegin = 3;
    viewer.ForcedWindowEnd = 9;
    viewer.ForcedLut = true;
    viewer.ForcedLutId = inverse;
    DCM_STRUCT* shown = image.get();
    viewer.SetDynamicLut(shown);
    // Stops the test here if no display was built, because the lines below dereference it.
    ASSERT_TRUE(image->Disp);
    EXPECT_EQ(image->Disp->GetDyn()->GetBegin(), 3);
    EXPECT_EQ(image->Disp->GetDyn()->GetEnd(), 9);
    EXPECT_EQ(image->Disp->GetLut()->GetCurrentLut(), inverse);

    // A forced table alone keeps the image's window.
    auto other = Ramp4();
    other->Build_Display();
    // Differs from the forced 3 to 9 at both ends, so a forced window still in effect would be
    // noticed.
    other->Disp->GetDyn()->ChangeDyn(2, 12);
    viewer.ForcedWindow = false;
    shown = other.get();
    viewer.SetDynamicLut(shown);
    EXPECT_EQ(other->Disp->GetDyn()->GetBegin(), 2);
    EXPECT_EQ(other->Disp->GetDyn()->GetEnd(), 12);
    EXPECT_EQ(other->Disp->GetLut()->GetCurrentLut(), inverse);

    // ForceDynamicMinMax takes the current image's table; ResetImage drops every forcing.
    viewer.SetImage(other.get());
    // Turns ForcedWindow, switched off above, back on by itself.
    viewer.ForceDynamicMinMax(1, 5);
    EXPECT_TRUE(viewer.ForcedWindow);
    EXPECT_EQ(viewer.ForcedLutId, inverse);
    viewer.ResetImage();
    EXPECT_FALSE(viewer.ForcedWindow);
    EXPECT_FALSE(viewer.ForcedLut);
    EXPECT_EQ(viewer.ForcedLutMin, -1);
    EXPECT_EQ(viewer.CurrentImage, nullptr);
    EXPECT_TRUE(viewer.ImageEntries.empty());
}

TEST(Viewer2DView, WhatSetImageAndAddImageAccept) {
    auto image = Ramp4();
    DCM_STRUCT noPixels;
    TViewer2D viewer;
    viewer.SetImage(image.get());
    ASSERT_EQ(viewer.CurrentImage, image.get());

    // An image without pixels leaves the picture and clears the selection.
    OBJ_OBJECT picked;
    viewer.SelectedObject = &picked;
    viewer.SetImage(&noPixels);
    viewer.SetImage(nullptr);
    EXPECT_EQ(viewer.SelectedObject, nullptr);
    EXPECT_EQ(viewer.CurrentImage, image.get());
    EXPECT_EQ(viewer.ImageCount, 1u);

    // Single mode adds nothing; multiple mode appends with the alpha.
    auto second = Ramp4();
    viewer.AddImage(second.get(), 0.25);
    EXPECT_EQ(viewer.ImageEntries.size(), 1u);
    // Changing the mode keeps the entry already shown, which is why the second image lands at
    // index 1.
    viewer.SetMode(multiple);
    viewer.AddImage(&noPixels, 0.25);
    EXPECT_EQ(viewer.ImageEntries.size(), 1u);
    viewer.AddImage(second.get(), 0.25);
    ASSERT_EQ(viewer.ImageEntries.size(), 2u);
    EXPECT_EQ(viewer.ImageEntries[1].image, second.get());
    EXPECT_FLOAT_EQ(viewer.ImageEntries[1].alpha, 0.25f);
    EXPECT_TRUE(second->Disp);

    // Showing a new list releases the buffers of the images shown so far.
    auto third = Ramp4();
    viewer.SetListImages({third.get()});
    // Only the pixel buffer goes; the display object stays and is still dereferenced here.
    EXPECT_EQ(image->Disp->GetValues(), nullptr);
    EXPECT_EQ(viewer.CurrentImage, third.get());
    // An empty list changes nothing; clearing the picture takes ResetImage.
    viewer.SetListImages({});
    EXPECT_EQ(viewer.CurrentImage, third.get());
}

TEST(Viewer2DView, SizeQueriesSayUnknownFileFormatWithoutAnImage) {
    // Declared ahead of the viewer so that it is in place when the first query reports its error.
    StdRecordingDialogHandler dialogs;
    TViewer2D viewer;
    // Starts as true, so the false below must come from the query.
    bool ok = true;
    EXPECT_EQ(viewer.GetImageNbOfCols(ok), 0);
    EXPECT_FALSE(ok);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Unknown file format");
    EXPECT_EQ(dialogs.messages[0].kind, mtError);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");

    // Unequal sides, so swapped columns and rows would show.
    auto image = MakeImage(5, 3, [](int, int) { return 1; });
    viewer.SetImage(image.get());
    EXPECT_EQ(viewer.GetImageNbOfCols(ok), 5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(viewer.GetImageNbOfRows(ok), 3);
    EXPECT_TRUE(ok);
    // A blank image holds an empty frame record.
    EXPECT_EQ(viewer.GetImageNrOfFrames(ok), 0);
    EXPECT_TRUE(ok);
    // Still the one message from the failed query: the successful ones report nothing.
    EXPECT_EQ(dialogs.messages.size(), 1u);
}
