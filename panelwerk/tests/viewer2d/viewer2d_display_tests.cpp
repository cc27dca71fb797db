// What the 2D viewer puts on the screen: image blocks, blending, the binary overlay, zoom and pan,
// the banner and the text block, rendered offscreen and read back.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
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
    return {static_cast<int>(t[0] * a + under.r * (1 - a) + 0.5f),
            static_cast<int>(t[1] * a + under.g * (1 - a) + 0.5f),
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
            ExpectNear(PixelAt(picture, static_cast<int>(mx), static_cast<int>(my)),
                       TableColour(*image, column, row), 0,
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

    auto cr = MakeImage(
        64, 64, [](int, int) { return 0; }, "CR");
    std::strcpy(cr->GetHeaderAddress()->patientName, "CR^Test");
    std::strcpy(cr->GetHeaderAddress()->acquisitionDate, "2024.01.02");
    viewer->SetImage(cr.get());
    picture = Render(*viewer);
    EXPECT_GT(RedPixels(picture, 8, 2, 220, 11), 10) << "name";
    EXPECT_EQ(RedPixels(picture, 0, 2 * s + 9, 512, 2 * s + 17), 0) << "no position line for CR";

    // An image whose header is gone shows its pixels without a text block (and the process lives).
    auto bare = MakeImage(
        64, 64, [](int, int) { return 0; }, "CT");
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
    ExpectNear(PixelAt(picture, 10, 10), Blend(TableColour(*first, 0, 0), *second, 0, 0, 0.5f), 1,
               "after change");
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

namespace {

// Distance of (x, y) from the segment a-b.
double SegmentDistance(double x, double y, const QPointF& a, const QPointF& b) {
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double t =
        length2 > 0 ? std::clamp(((x - a.x()) * dx + (y - a.y()) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (a.x() + t * dx), y - (a.y() + t * dy));
}

// Clearly of one channel: red (0), green (1) or blue (2) above the two others by more than 80.
bool Dominant(const Rgb& p, int channel) {
    const int v[3] = {p.r, p.g, p.b};
    return v[channel] > v[(channel + 1) % 3] + 80 && v[channel] > v[(channel + 2) % 3] + 80;
}

}  // namespace

TEST(Viewer2DDisplay, StructureSetContoursAreDrawnAlongTheirStoredEdges) {
    // One 100 x 100 CT slice of 1 mm pixels at the origin, and a structure set with a square and a
    // triangle on it. Drawn as curves through their vertices, both would bulge out of their edges
    // (the square by about a tenth of its side) and the triangle's corners would be rounded.
    StdRecordingDialogHandler dialogs;
    kestrano::testing::TempDir dir;
    const std::string series = kestrano::testing::NewFixtureUid();
    const std::string sop = kestrano::testing::NewFixtureUid();
    kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
    slice.rows = slice.columns = 100;
    slice.pixels.assign(100 * 100, 0);
    slice.values = {{"0008,0018", sop},
                    {"0020,000E", series},
                    {"0028,0030", "1\\1"},
                    {"0020,0037", "1\\0\\0\\0\\1\\0"},
                    {"0020,0032", "0\\0\\0"}};
    kestrano::testing::WriteDicom(dir.File("CT1.dcm"), slice);
    kestrano::testing::RtStructFixtureSet set;
    set.seriesInstanceUid = series;
    set.imageSopInstanceUids = {sop};
    set.rois = {{1, "Square", "0\\255\\0", {{sop, 4, "20\\20\\0\\80\\20\\0\\80\\80\\0\\20\\80\\0"}}},
                {2, "Triangle", "255\\0\\0", {{sop, 3, "30\\35\\0\\70\\35\\0\\50\\70\\0"}}}};
    kestrano::testing::WriteRtStruct(dir.File("RS.dcm"), set);

    auto file = std::make_unique<DCM_STRUCT>(dir.File("RS.dcm").c_str(), true, true);
    ASSERT_TRUE(file->isDicomRT());
    DCM_RTSTRUCT* rt = file->GetRTStruct();
    rt->SetOnDelete(true);
    ASSERT_TRUE(rt->ReadRTOutlines());
    ASSERT_EQ(rt->GetSizeList(), 1);
    DCM_STRUCT* image = rt->GetStructureDicom(0);
    ASSERT_EQ(image->Objects->GetCount(), 2);

    auto viewer = ShownViewer(400);
    viewer->SetDisplayImageInfo(false);  // its red text would pass for the triangle
    viewer->SetImage(image);
    const QImage picture = CaptureViewer("viewer2d_structure_set_outlines", *viewer);

    struct Outline {
        const char* name;
        int channel;  // the ROI's colour
    };
    for (const Outline& outline : {Outline{"Square", 1}, Outline{"Triangle", 0}}) {
        OBJ_OBJECT* object = nullptr;
        for (int32_t i = 0; i < image->Objects->GetCount(); ++i)
            if (image->Objects->GetAt(i)->GetName() == outline.name) object = image->Objects->GetAt(i);
        ASSERT_NE(object, nullptr) << outline.name;
        // The stored edges on the screen.
        std::vector<QPointF> corners;
        for (int32_t i = 0; i < object->GetCount(); ++i) {
            float mx = 0, my = 0;
            ASSERT_TRUE(
                viewer->GetMouseFromImageCoordinates(object->GetAt(i)->x, object->GetAt(i)->y, mx, my));
            corners.emplace_back(mx, my);
        }
        auto fromEdges = [&](double x, double y) {
            double best = 1e9;
            for (size_t k = 0; k < corners.size(); ++k)
                best = std::min(best, SegmentDistance(x, y, corners[k], corners[(k + 1) % corners.size()]));
            return best;
        };
        // Every pixel of the outline's colour lies on an edge (the width of the line and of the
        // points' marks: one image pixel is four screen pixels).
        double worst = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (Dominant(PixelAt(picture, x, y), outline.channel))
                    worst = std::max(worst, fromEdges(x + 0.5, y + 0.5));
        EXPECT_LE(worst, 4.0) << outline.name;
        // Every edge is drawn along its whole length, up to its corners.
        for (size_t k = 0; k < corners.size(); ++k) {
            const QPointF& a = corners[k];
            const QPointF& b = corners[(k + 1) % corners.size()];
            for (double t : {0.0, 0.1, 0.5, 0.9, 1.0}) {
                const QPointF p = a + (b - a) * t;
                bool drawn = false;
                for (int dy = -2; dy <= 2 && !drawn; ++dy)
                    for (int dx = -2; dx <= 2 && !drawn; ++dx)
                        drawn = Dominant(
                            PixelAt(picture, static_cast<int>(p.x()) + dx, static_cast<int>(p.y()) + dy),
                            outline.channel);
                EXPECT_TRUE(drawn) << outline.name << " edge " << k << " at " << t;
            }
        }
    }
    viewer.reset();  // before the images it shows
}

TEST(Viewer2DDisplay, ANonSquareImageKeepsItsProportionsCentredAndAClickReadsThePixelShown) {
    // A disc on a non-square image: it must show round, the image centred in the square view
    // and black around it; a click reads the pixel the screen shows under it.
    struct Case {
        unsigned int columns, rows;
        const char* name;
    };
    // Two screen pixels a pixel, and a tall frame's 1.5625.
    const Case cases[] = {{200, 100, "viewer2d_wide_image_disc"}, {64, 256, "viewer2d_tall_image_disc"}};
    for (const Case& c : cases) {
        const double radius = 0.4 * std::min(c.columns, c.rows);
        // Inside the disc 1000 and more; every pixel of a 16 x 16 tile has its own value.
        auto value = [&](int column, int row) {
            const bool inside = std::hypot(column + 0.5 - c.columns / 2.0, row + 0.5 - c.rows / 2.0) < radius;
            return (inside ? 1000 : 0) + column % 16 + 16 * (row % 16);
        };
        auto image = MakeImage(c.columns, c.rows, value);
        auto viewer = ShownViewer(400);
        viewer->SetImage(image.get());
        const QImage picture = CaptureViewer(c.name, *viewer);

        // The geometry expected: the larger side fills the view, the other is centred.
        const double side = std::max(c.columns, c.rows);
        const double scale = 400 / side;
        const double left = (side - c.columns) / 2 * scale, top = (side - c.rows) / 2 * scale;
        const double right = left + c.columns * scale, bottom = top + c.rows * scale;
        int x0 = 400, x1 = -1, y0 = 400, y1 = -1, aside = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) {
                const Rgb p = PixelAt(picture, x, y);
                if (p.r > 128) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
                const bool outside = x + 1 < left || x > right || y + 1 < top || y > bottom;
                if (outside && p.r + p.g + p.b > 0) ++aside;
            }
        const double diameter = 2 * radius * scale;
        EXPECT_NEAR(x1 - x0 + 1, diameter, 3) << c.name << ": width of the disc";
        EXPECT_NEAR(y1 - y0 + 1, diameter, 3) << c.name << ": height of the disc";
        EXPECT_NEAR((x0 + x1 + 1) / 2.0, 200, 2) << c.name;
        EXPECT_NEAR((y0 + y1 + 1) / 2.0, 200, 2) << c.name;
        EXPECT_EQ(aside, 0) << c.name << ": the view outside the image stays black";

        // Clicks inside pixels found from that geometry alone: the mouse position and the centre of
        // the screen pixel there both lie inside the image pixel.
        int clicked = -1;
        viewer->QOR_OnMouseDown = [&](TViewer2D* sender, TMouseButton, TShiftState, int x, int y) {
            float ix = -1, iy = -1;
            ASSERT_TRUE(
                sender->GetImageFromMouseCoordinates(static_cast<float>(x), static_cast<float>(y), ix, iy));
            ASSERT_TRUE(ix >= 0 && iy >= 0 && ix < c.columns && iy < c.rows) << ix << "," << iy;
            clicked =
                image->Data->GetIDataAddress()[static_cast<size_t>(iy) * c.columns + static_cast<size_t>(ix)];
        };
        const int columns = static_cast<int>(c.columns), rows = static_cast<int>(c.rows);
        for (const QPoint& pixel : {QPoint(3, 5), QPoint(columns / 2, rows / 2),
                                    QPoint(columns - 4, rows - 2), QPoint(columns / 3, rows - 7)}) {
            const QPoint at(static_cast<int>(std::ceil(left + pixel.x() * scale + 1e-3)),
                            static_cast<int>(std::ceil(top + pixel.y() * scale + 1e-3)));
            QTest::mouseClick(viewer.get(), Qt::LeftButton, Qt::NoModifier, at);
            EXPECT_EQ(clicked, value(pixel.x(), pixel.y()))
                << c.name << " pixel " << pixel.x() << "," << pixel.y();
            ExpectNear(PixelAt(picture, at.x(), at.y()), TableColour(*image, pixel.x(), pixel.y()), 0,
                       std::string(c.name) + ": colour under the click");
        }
    }
}

TEST(Viewer2DDisplay, AnEdgeLineOfAColourImageDoesNotWrapOntoTheOppositeEdge) {
    // 8 x 8 dark blue pixels with a one-pixel red line along one edge, interpolated: 50 screen
    // pixels a pixel.
    struct Case {
        bool topRow;  // else the left column
        const char* name;
    };
    for (const Case& c : {Case{true, "viewer2d_rgb_top_line"}, Case{false, "viewer2d_rgb_left_line"}}) {
        auto image = MakeImage(8, 8, [](int, int) { return 0; });
        for (unsigned int y = 0; y < 8; ++y)
            for (unsigned int x = 0; x < 8; ++x) {
                const bool line = c.topRow ? y == 0 : x == 0;
                image->Data->SetValue(x, y, line ? 255 : 0, 0, line ? 0 : 96);
            }
        auto viewer = ShownViewer(400);
        viewer->SetImage(image.get());
        viewer->SetInterpolate(true);
        const QImage picture = CaptureViewer(c.name, *viewer);
        int lineRed = 255, oppositeRed = 0;
        for (int k = 60; k < 340; k += 10) {
            // The line's own edge and the opposite one, along their length.
            const Rgb near = c.topRow ? PixelAt(picture, k, 1) : PixelAt(picture, 1, k);
            const Rgb far = c.topRow ? PixelAt(picture, k, 398) : PixelAt(picture, 398, k);
            lineRed = std::min(lineRed, near.r);
            oppositeRed = std::max(oppositeRed, far.r);
        }
        EXPECT_GE(lineRed, 250) << c.name << ": the line keeps its colour up to the edge";
        EXPECT_LE(oppositeRed, 2) << c.name << ": none of it on the opposite edge";
    }
}
