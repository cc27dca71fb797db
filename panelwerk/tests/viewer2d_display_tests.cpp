// What the 2D viewer puts on the screen: image blocks, blending, the binary overlay, zoom and pan,
// the banner and the text block, rendered offscreen and read back.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

int Ramp(int c, int r) {
    return 4 * r + c;
}

// The colour the image's table gives to its pixel (column, row).
Rgb TableColour(const DCM_STRUCT& image, int column, int row) {
    const IMA_DISP& display = *image.Disp;
    const int value = image.Data->GetIDataAddress()[row * image.GetNbOfCols() + column];
    const unsigned char level = display.GetDyn()->GetValue(value);
    const IMA_LUT& table = *display.GetLut();
    return {table.GetR(level), table.GetG(level), table.GetB(level)};
}

void ExpectNear(const Rgb& got, const Rgb& want, int tolerance, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

// Blends the display texel of `over` at its alpha times `alpha` onto `under`.
Rgb Blend(const Rgb& under, const DCM_STRUCT& over, int column, int row, float alpha) {
    int t[4];
    DisplayTexel(over, column, row, t);
    const float a = alpha * t[3] / 255.0f;
    return {static_cast<int>(t[0] * a + under.r * (1 - a) + 0.5f), static_cast<int>(t[1] * a + under.g * (1 - a) + 0.5f),
            static_cast<int>(t[2] * a + under.b * (1 - a) + 0.5f)};
}

// Counts pixels that are clearly red (text of the block) inside a rectangle.
int RedPixels(const QImage& picture, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = PixelAt(picture, x, y);
            if (p.r > 100 && p.r > p.g + 60 && p.r > p.b + 60) ++n;
        }
    return n;
}

int LitPixels(const QImage& picture, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = PixelAt(picture, x, y);
            if (p.r + p.g + p.b > 90) ++n;
        }
    return n;
}

}  // namespace

TEST(Viewer2DDisplay, EachBlockHasItsPixelsTableColourRowZeroAtTheTop) {
    auto image = MakeImage(4, 4, Ramp);
    auto viewer = ShownViewer(400);
    viewer->SetImage(image.get());
    image->Disp->GetDyn()->ChangeDyn(0, 15);
    image->Disp->GetLut()->ChangeLut(image->Disp->GetLut()->GetTypes().GetId("Normal"), 0.0f);
    image->Build_Display();
    const QImage picture = Render(*viewer);
    ASSERT_EQ(picture.size(), QSize(400, 400));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const Rgb want = TableColour(*image, column, row);
            for (const QPoint& at : {QPoint(2, 2), QPoint(50, 50), QPoint(97, 97), QPoint(97, 2)}) {
                ExpectNear(PixelAt(picture, column * 100 + at.x(), row * 100 + at.y()), want, 0,
                           "pixel " + std::to_string(column) + "," + std::to_string(row));
            }
        }
    // The ramp really reaches the screen: black top-left, white bottom-right.
    EXPECT_EQ(PixelAt(picture, 50, 50).r, 0);
    EXPECT_EQ(PixelAt(picture, 350, 350).r, 255);
}

TEST(Viewer2DDisplay, SecondEntryBlendsAtItsAlphaAndABinaryOverlayHidesIt) {
    auto first = MakeImage(4, 4, Ramp);
    auto second = MakeImage(4, 4, [](int c, int r) { return (c + r) % 2 == 0 ? 1000 : 0; });
    auto viewer = ShownViewer(400);
    viewer->SetMode(multiple);
    viewer->SetImage(first.get());
    viewer->AddImage(second.get(), 0.5);
    ASSERT_EQ(viewer->ImageEntries.size(), 2u);
    QImage picture = Render(*viewer);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const Rgb want = Blend(TableColour(*first, column, row), *second, column, row, 0.5f);
            ExpectNear(PixelAt(picture, column * 100 + 50, row * 100 + 50), want, 1,
                       "blend " + std::to_string(column) + "," + std::to_string(row));
        }

    // With an overlay only the first entry and the overlay show, whatever the other entries.
    auto mask = MakeImage(4, 4, [](int c, int r) { return c == 2 && r == 1 ? 0x1000001 : 0; });
    viewer->SetBinImage(mask.get());
    viewer->BinaryAlpha = 0.5f;
    picture = Render(*viewer);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const Rgb want = Blend(TableColour(*first, column, row), *mask, column, row, 0.5f);
            ExpectNear(PixelAt(picture, column * 100 + 50, row * 100 + 50), want, 1,
                       "overlay " + std::to_string(column) + "," + std::to_string(row));
        }
    const Rgb marked = PixelAt(picture, 250, 150);
    EXPECT_GT(marked.r, marked.g + 60);  // the marker's red shows through
}

TEST(Viewer2DDisplay, ZoomAndPanMoveAPixelWhereTheConversionsSay) {
    // 200 x 200 pixels in blocks of 50, in a 400 x 400 viewer: a pan of one mouse pixel moves the
    // picture by one screen pixel, so the zoom keeps its anchor under the mouse.
    auto image = MakeImage(200, 200, [](int c, int r) { return 16 * (4 * (r / 50) + c / 50); });
    auto viewer = ShownViewer(400);
    viewer->SetImage(image.get());
    viewer->StartZoom(150, 250);
    EXPECT_FLOAT_EQ(viewer->AnchorImageX, 75);
    EXPECT_FLOAT_EQ(viewer->AnchorImageY, 125);
    viewer->ZoomOnPoint(1.0f, 0, 0);
    viewer->StopZoom();
    ASSERT_FLOAT_EQ(viewer->Zoom, 2.0f);
    float mx = 0, my = 0;
    ASSERT_TRUE(viewer->GetMouseFromImageCoordinates(75, 125, mx, my));
    EXPECT_NEAR(mx, 150, 1e-3);
    EXPECT_NEAR(my, 250, 1e-3);
    viewer->Pan(30, -10);
    const QImage picture = Render(*viewer);
    int checked = 0;
    for (int row = 5; row < 200; row += 10)
        for (int column = 5; column < 200; column += 10) {
            ASSERT_TRUE(viewer->GetMouseFromImageCoordinates(column + 0.5f, row + 0.5f, mx, my));
            if (mx < 0 || my < 0 || mx >= 400 || my >= 400) continue;
            ++checked;
            ExpectNear(PixelAt(picture, static_cast<int>(mx), static_cast<int>(my)), TableColour(*image, column, row), 0,
                       "pixel " + std::to_string(column) + "," + std::to_string(row));
        }
    EXPECT_GE(checked, 80);
    EXPECT_LT(checked, 400);  // zoomed: part of the image left the view
}

TEST(Viewer2DDisplay, EmptyViewerShowsTheBannerAlone) {
    auto viewer = ShownViewer(400, true);
    const QImage picture = Render(*viewer);
    // Drawn at the initial raster position: the bottom-left corner.
    EXPECT_GT(LitPixels(picture, 0, 380, 120, 400), 20);
    EXPECT_EQ(LitPixels(picture, 0, 0, 400, 380), 0);
    EXPECT_EQ(LitPixels(picture, 120, 380, 400, 400), 0);
    SaveScreen("viewer2d_empty", *viewer);
}

TEST(Viewer2DDisplay, TextBlockOfACtHasItsPositionLineAndACrHasNone) {
    StdRecordingDialogHandler dialogs;
    const std::string ctPath = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    DCM_STRUCT ct(ctPath.c_str(), false, false);
    ASSERT_TRUE(ct.IsOk());
    // Orientation letters as a file with Patient Orientation would give them.
    DCM_HEADER* header = ct.GetHeaderAddress();
    std::strcpy(header->rowOrientation, "L");
    std::strcpy(header->columnOrientation, "P");
    ct.SetBitField(0x400 | 0x800, true);

    auto viewer = ShownViewer(512, true);
    viewer->SetImage(&ct);
    QImage picture = Render(*viewer);
    const int s = TOpenGLPanel::FontPointSize(viewer->GetFont());
    // Name at 10, date at s + 13, position at 2s + 16 (base lines).
    EXPECT_GT(RedPixels(picture, 8, 2, 220, 11), 10) << "name";
    EXPECT_GT(RedPixels(picture, 8, s + 6, 120, s + 14), 10) << "date";
    EXPECT_GT(RedPixels(picture, 8, 2 * s + 9, 260, 2 * s + 17), 10) << "position";
    EXPECT_GT(RedPixels(picture, 250, 512 - s - 9, 270, 512 - s + 1), 3) << "column letter";
    EXPECT_GT(RedPixels(picture, 512 - s - 1, 256 - 9, 512, 256 + 1), 3) << "row letter";
    SaveScreen("viewer2d_ct_text_block", *viewer);

    auto cr = MakeImage(64, 64, [](int, int) { return 0; }, "CR");
    std::strcpy(cr->GetHeaderAddress()->patientName, "CR^Test");
    std::strcpy(cr->GetHeaderAddress()->acquisitionDate, "2024.01.02");
    viewer->SetImage(cr.get());
    picture = Render(*viewer);
    EXPECT_GT(RedPixels(picture, 8, 2, 220, 11), 10) << "name";
    EXPECT_EQ(RedPixels(picture, 0, 2 * s + 9, 512, 2 * s + 17), 0) << "no position line for CR";

    // An image whose header is gone shows its pixels without a text block (and the process lives).
    auto bare = MakeImage(64, 64, [](int, int) { return 0; }, "CT");
    bare->SetHeader(nullptr);
    viewer->SetImage(bare.get());
    picture = Render(*viewer);
    EXPECT_EQ(RedPixels(picture, 0, 0, 512, 512), 0);
}

TEST(Viewer2DDisplay, ADisplayIsUploadedAgainOnlyWhenRebuilt) {
    auto first = MakeImage(4, 4, Ramp);
    auto second = MakeImage(4, 4, [](int c, int) { return c; });
    auto viewer = ShownViewer(200);
    viewer->SetMode(multiple);
    viewer->SetImage(first.get());
    viewer->AddImage(second.get(), 0.5);
    Render(*viewer);
    const uint64_t afterFirst = viewer->GetTextureUploads();
    EXPECT_GE(afterFirst, 2u);
    Render(*viewer);
    Render(*viewer);
    EXPECT_EQ(viewer->GetTextureUploads(), afterFirst);
    // A window change through the pop-up road rebuilds both displays (two entries): two uploads.
    first->Disp->GetDyn()->ChangeDyn(2, 8);
    viewer->ChangeImage(0);
    const QImage picture = Render(*viewer);
    EXPECT_EQ(viewer->GetTextureUploads(), afterFirst + 2);
    ExpectNear(PixelAt(picture, 10, 10), Blend(TableColour(*first, 0, 0), *second, 0, 0, 0.5f), 1, "after change");
}

TEST(Viewer2DDisplay, CursorAndPlaneLinesAreDrawnInImageCoordinates) {
    auto black = MakeImage(4, 4, [](int, int) { return 0; });
    auto viewer = ShownViewer(400);
    int paints = 0;
    viewer->QOR_OnPaint = [&](TViewer2D* sender) {
        EXPECT_EQ(sender, viewer.get());
        ++paints;
    };
    viewer->SetImage(black.get());
    viewer->CursorFollow = true;
    viewer->CursorRow = 1;
    viewer->CursorColumn = 1;
    viewer->SetSagittalLineColor(0, char(255), 0);
    viewer->SagittalLineVisible = true;
    viewer->SagittalLineStart = {3, 0};
    viewer->SagittalLineEnd = {3, 4};
    const QImage picture = Render(*viewer);
    EXPECT_GE(paints, 1);
    // Row 1 is y = 100, column 1 is x = 100, column 3 is x = 300; each line one pixel wide at
    // alpha 179 over black.
    auto strongest = [&](int x0, int y0, int x1, int y1, int channel) {
        int best = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const Rgb p = PixelAt(picture, x, y);
                best = std::max(best, channel == 0 ? p.r - p.g : p.g - p.r);
            }
        return best;
    };
    EXPECT_NEAR(strongest(250, 98, 250, 102, 0), 179, 2) << "horizontal cursor";
    EXPECT_NEAR(strongest(98, 250, 102, 250, 0), 179, 2) << "vertical cursor";
    EXPECT_NEAR(strongest(298, 250, 302, 250, 1), 179, 2) << "sagittal line";
    EXPECT_EQ(strongest(150, 150, 250, 250, 0), 0) << "nothing between the lines";
}

TEST(Viewer2DDisplay, AVouchedDisplayHasItsReleasedBufferRebuiltAndAForcedWindowStillApplies) {
    auto image = MakeImage(8, 8, [](int c, int) { return c * 10; });
    ASSERT_TRUE(image->Build_Display());
    auto viewer = ShownViewer(80);
    image->Disp->ReleaseValues();
    image->Data->GetIDataAddress()[0] = 5000;  // changed behind the display's back
    viewer->SetImage(image.get(), true, true);
    ASSERT_NE(image->Disp->GetValues(), nullptr);  // never shown without a buffer
    EXPECT_EQ(image->Data->GetMax(), 70);          // the caller vouched: no scan
    viewer->SetImage(image.get());
    EXPECT_EQ(image->Data->GetMax(), 5000);  // by default the range is scanned again

    viewer->ForceDynamicMinMax(0, 20);
    viewer->SetImage(image.get(), true, true);
    EXPECT_EQ(image->Disp->GetDyn()->GetBegin(), 0);
    EXPECT_EQ(image->Disp->GetDyn()->GetEnd(), 20);
}
