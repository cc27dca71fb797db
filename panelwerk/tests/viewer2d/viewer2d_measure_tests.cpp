// The 2D viewer's measurements: region of interest, profile, distances, angle and class templates
// on a shown viewer.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "measure_scene.h"

using namespace panelwerk_testing;

TEST(Viewer2DMeasure, RegionShapesCornersAndStyles) {
    struct Case {
        int shape;
        float cx, cy, size, height;
        short lineType;
        int points;
        float sensitivity;
    };
    const Case cases[] = {
        {0, 10, 10, 40, 0, 0, 4, 6.0f},
        {1, 50, 50, 10, 0, 0, 3, 1.0f},
        {2, 50, 50, 10, 0, 1, 20, 1.0f},
        {0, 50, 50, 40, 20, 0, 4, 6.0f},
    };
    Scene s;
    for (const Case& c : cases) {
        s.viewer->DisplayROI(c.shape, c.cx, c.cy, c.size, c.height);
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(s.viewer->GetMouseMode(), 7);
        ASSERT_EQ(s.CountNamed(TViewer2D::kRoiName), 1);
        ASSERT_EQ(s.CountNamed(TViewer2D::kReticleName), 1);
        OBJ_OBJECT* region = s.Named(TViewer2D::kRoiName);
        EXPECT_EQ(region->GetLineType(), c.lineType);
        EXPECT_EQ(region->GetCount(), c.points);
        EXPECT_EQ(region->GetSensitivity(), c.sensitivity);
        EXPECT_EQ(region->lineColor[3], 128);
        EXPECT_TRUE(region->GetVisible());
        EXPECT_EQ(Points(s.Named(TViewer2D::kReticleName))[0].x, c.cx);
    }
    // Negative corners raised to 0; the triangle's first point straight below the centre.
    s.viewer->DisplayROI(0, 10, 10, 40);
    const auto rect = Points(s.Named(TViewer2D::kRoiName));
    EXPECT_EQ(rect[0].x, 0);
    EXPECT_EQ(rect[0].y, 0);
    EXPECT_EQ(rect[2].x, 30);
    EXPECT_EQ(rect[2].y, 30);
    EXPECT_EQ(s.viewer->ROICorners[2], 30);
    s.viewer->DisplayROI(1, 50, 50, 10);
    const auto tri = Points(s.Named(TViewer2D::kRoiName));
    EXPECT_NEAR(tri[0].x, 50, 1e-4);
    EXPECT_NEAR(tri[0].y, 60, 1e-4);
    // Redisplay of a 40 x 20 rectangle: a 40 x 40 square.
    s.viewer->DisplayROI(0, 50, 50, 40, 20);
    s.viewer->DisplayROI();
    const auto square = Points(s.Named(TViewer2D::kRoiName));
    EXPECT_EQ(square[2].x - square[0].x, 40);
    EXPECT_EQ(square[2].y - square[0].y, 40);
}

TEST(Viewer2DMeasure, RegionMaskSquareAndSwap) {
    StdRecordingDialogHandler dialogs;
    Scene s;
    MTH_2D_INTEGER tl, lr;
    // Out of mode: nothing.
    EXPECT_EQ(s.viewer->GetROI(&tl, &lr), nullptr);
    EXPECT_EQ(s.viewer->GetROISquareFromViewer(), nullptr);
    EXPECT_TRUE(dialogs.HasMessage("There is no ROI on the viewer"));
    EXPECT_EQ(dialogs.messages.back().caption, "Information");
    EXPECT_EQ(s.image->Objects ? s.image->Objects->GetCount() : 0, 0);

    s.viewer->DisplayROI(0, 30, 40, 20, 10);  // x 20..40, y 35..45
    std::unique_ptr<DCM_STRUCT> mask = s.viewer->GetROI(&tl, &lr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(tl.x, 20);
    EXPECT_EQ(tl.y, 35);
    EXPECT_EQ(lr.x, 40);
    EXPECT_EQ(lr.y, 45);
    EXPECT_EQ(mask->Data->GetValue(30u, 40u), DCM_BINARY_VALUE);
    EXPECT_EQ(mask->Data->GetValue(10u, 10u), 0);
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);
    EXPECT_EQ(s.List().GetCount(), 0);

    s.viewer->DisplayROI(0, 30, 40, 20, 10);
    std::unique_ptr<DCM_STRUCT> values = s.viewer->GetROISquareFromViewer();
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->GetNbOfCols(), 21);
    EXPECT_EQ(values->GetNbOfRows(), 11);
    EXPECT_EQ(values->Data->GetValue(0u, 0u), 20 + 35);
    EXPECT_EQ(values->Data->GetValue(20u, 10u), 40 + 45);
    // The region stays on screen (drawn again as stored: a square).
    EXPECT_EQ(s.viewer->GetMouseMode(), 7);
    EXPECT_EQ(s.CountNamed(TViewer2D::kRoiName), 1);

    // A region of an unknown shape: the reticle alone, and the queries find nothing at once.
    s.viewer->DisplayROI(9, 30, 40, 20);
    EXPECT_EQ(s.viewer->GetROI(&tl, &lr), nullptr);
    EXPECT_EQ(s.viewer->GetMouseMode(), 7);
    EXPECT_FALSE(s.viewer->SwapRoiIntoObject(s.image->Objects->GetAt(0)));

    OBJ_OBJECT model(s.image.get());
    model.SetName("Liver");
    model.SetLineType(3);
    model.SetLineWidth(2);
    s.viewer->DisplayROI(2, 50, 50, 10);
    ASSERT_TRUE(s.viewer->SwapRoiIntoObject(&model));
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);
    EXPECT_EQ(s.CountNamed(TViewer2D::kReticleName), 0);
    OBJ_OBJECT* liver = s.Named("Liver");
    ASSERT_NE(liver, nullptr);
    EXPECT_EQ(liver->GetLineType(), 1);  // the line type stays the region's
    EXPECT_EQ(liver->GetLineWidth(), 2.0f);
    SaveScreen("measure_region", *s.viewer);
}

TEST(Viewer2DMeasure, ProfileBandEndsAndValues) {
    struct Case {
        int x0, y0, x1, y1;
        double ox, oy;
    };
    const Case cases[] = {{0, 0, 10, 0, 0, 2}, {0, 0, 10, 10, -std::sqrt(2.0), std::sqrt(2.0)}};
    Scene s;
    for (const Case& c : cases) {
        s.viewer->DisplayProfil(MTH_2D_INTEGER(c.x0, c.y0), MTH_2D_INTEGER(c.x1, c.y1), 4, true);
        ASSERT_EQ(s.List().GetCount(), 3);
        const auto band1 = Points(s.Named(TViewer2D::kProfile1Name));
        const auto band2 = Points(s.Named(TViewer2D::kProfile2Name));
        EXPECT_NEAR(band1[0].x, c.ox, 1e-3);
        EXPECT_NEAR(band1[0].y, c.oy, 1e-3);
        EXPECT_NEAR(band2[1].x, c.x1 - c.ox, 1e-3);
        EXPECT_NEAR(band2[1].y, c.y1 - c.oy, 1e-3);
        EXPECT_EQ(s.Named(TViewer2D::kProfile1Name)->GetLineStyle(), 1);
    }
    // Values along a row: c + r at row 20, one sample per pixel.
    s.viewer->DisplayProfil(MTH_2D_INTEGER(10, 20), MTH_2D_INTEGER(30, 20), 1, true);
    int count = 0;
    const std::vector<double> values = s.viewer->GetProfil(1, count);
    ASSERT_EQ(count, 20);
    ASSERT_EQ(values.size(), 20u);
    // Averaged across the band: rises one grey level a pixel along the row.
    EXPECT_NEAR(values[0], 30, 0.5);
    EXPECT_DOUBLE_EQ(values[5] - values[0], 5);

    // Both ends at the same distance from the origin: the second point starts.
    s.viewer->DisplayProfil(MTH_2D_INTEGER(30, 40), MTH_2D_INTEGER(40, 30), 1, true);
    MTH_2D_FLOAT a, b;
    ASSERT_TRUE(s.viewer->GetProfilStartingPoint(a));
    ASSERT_TRUE(s.viewer->GetProfilEndingPoint(b));
    EXPECT_EQ(a.x, 40);
    EXPECT_EQ(b.x, 30);
    SaveScreen("measure_profile", *s.viewer);

    s.viewer->StopProfil();
    EXPECT_EQ(s.List().GetCount(), 0);
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);
    // Out of mode: neutral answers.
    EXPECT_FALSE(s.viewer->GetProfilStartingPoint(a));
    EXPECT_EQ(a.x, 0);
    EXPECT_TRUE(s.viewer->GetProfil(1, count).empty());
}

TEST(Viewer2DMeasure, DistancesLabelsAndStop) {
    Scene s(420);
    // A user's text object first: StopDistance must keep it.
    s.image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    auto* note = new OBJ_OBJECT(s.image.get());
    note->SetName("user note");
    note->SetLineType(5);
    note->Add(new OBJ_ELEMENT(5, 5));
    s.image->Objects->Add(note);

    // Coordinates beyond the image still measure (1 mm pixels).
    s.viewer->DisplayDistance(MTH_2D_INTEGER(300, 100), MTH_2D_INTEGER(100, 300), 0, false);
    EXPECT_EQ(s.viewer->GetMouseMode(), 10);
    ASSERT_NE(s.viewer->TextObject, nullptr);
    EXPECT_EQ(s.viewer->TextObject->GetName(), "   282.84 mm");
    EXPECT_NEAR(s.viewer->GetDistance(), 282.84, 0.01);

    for (int i = 2; i <= 7; ++i) {
        s.viewer->DisplayDistance(MTH_2D_INTEGER(10, 10 * i), MTH_2D_INTEGER(10 + i, 10 * i), 0, false);
    }
    // The seventh takes the first name and colour again.
    EXPECT_EQ(s.CountNamed("DICOM___DISTANCE1___QUORVEL"), 2);
    EXPECT_EQ(s.CountNamed("Default"), 0);
    EXPECT_EQ(s.viewer->TextObject->GetName(), "   7.00 mm");
    OBJ_OBJECT* sixth = s.Named("DICOM___DISTANCE6___QUORVEL");
    EXPECT_EQ(sixth->lineColor[0], 204);
    EXPECT_EQ(sixth->lineColor[2], 102);
    SaveScreen("measure_distances", *s.viewer);

    s.viewer->StopDistance();
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);
    ASSERT_EQ(s.List().GetCount(), 1);
    EXPECT_EQ(s.List().GetAt(0), note);
    EXPECT_EQ(s.viewer->TextObject, nullptr);
    EXPECT_EQ(s.viewer->CurrentObject, nullptr);
    MTH_2D_FLOAT p;
    EXPECT_FALSE(s.viewer->GetDistanceStartingPoint(p));
    EXPECT_EQ(s.viewer->GetDistance(), -1);
}

TEST(Viewer2DMeasure, AngleAndTemplates) {
    Scene s;
    s.viewer->DisplayAngle(MTH_2D_DOUBLE(60, 20), MTH_2D_DOUBLE(20, 20), MTH_2D_DOUBLE(20, 60), true);
    EXPECT_EQ(s.viewer->GetMouseMode(), 11);
    EXPECT_EQ(s.viewer->TextObject->GetName(), "   90 deg");
    EXPECT_DOUBLE_EQ(s.viewer->GetAngle(), 90);
    MTH_2D_DOUBLE o;
    ASSERT_TRUE(s.viewer->GetAngleOrigin(o));
    EXPECT_EQ(o.x, 20);
    SaveScreen("measure_angle", *s.viewer);
    // The vertex on an end: no arm, 0.
    s.viewer->DisplayAngle(MTH_2D_DOUBLE(20, 20), MTH_2D_DOUBLE(20, 20), MTH_2D_DOUBLE(40, 60), true);
    EXPECT_EQ(s.viewer->GetAngle(), 0);
    EXPECT_EQ(s.List().GetCount(), 2);
    s.viewer->StopAngle();
    EXPECT_EQ(s.List().GetCount(), 0);
    EXPECT_EQ(s.viewer->GetAngle(), 0);
    EXPECT_FALSE(s.viewer->GetAngleOrigin(o));

    struct Case {
        int shape;
        int points;
        short lineType;
        float sensitivity;
    };
    for (const Case& c : {Case{0, 4, 0, 3.0f}, Case{1, 3, 0, 1.0f}, Case{2, 20, 1, 1.0f}}) {
        OBJ_OBJECT* t = s.viewer->DisplayClassTemplateObject(c.shape, 50, 50, 20, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetCount(), c.points);
        EXPECT_EQ(t->GetLineType(), c.lineType);
        EXPECT_EQ(t->GetSensitivity(), c.sensitivity);
    }
    EXPECT_EQ(s.CountNamed(TViewer2D::kTemplateName), 3);
    EXPECT_EQ(s.viewer->GetMouseMode(), 0);

    // Without an image nothing is made.
    TViewer2D empty;
    EXPECT_EQ(empty.DisplayClassTemplateObject(0, 1, 1, 1, 0), nullptr);
    empty.DisplayDistance(MTH_2D_INTEGER(0, 0), MTH_2D_INTEGER(1, 1), 0, false);
    empty.StopDistance();
    EXPECT_EQ(empty.GetMouseMode(), 0);
}

TEST(Viewer2DMeasure, LabelsShowOnAViewerWhoseOwnerAskedForNoFont) {
    // A black image, so that the red label stands out of it.
    std::unique_ptr<DCM_STRUCT> image = MakeImage(100, 100, [](int, int) { return 0; });
    image->GetHeaderAddress()->rowPixelSize = image->GetHeaderAddress()->colPixelSize = 1.0;
    std::unique_ptr<TViewer2D> viewer = ShownViewer(400, false);
    ASSERT_EQ(viewer->GetFont2D(), nullptr);
    viewer->SetImage(image.get());
    viewer->DisplayDistance(MTH_2D_INTEGER(10, 50), MTH_2D_INTEGER(90, 50), 0, false);
    ASSERT_EQ(viewer->TextObject->GetName(), "   80.00 mm");
    float ax = 0, ay = 0;
    viewer->GetMouseFromImageCoordinates(10, 50, ax, ay);
    // The label's pixels: right of the first end, above the line (clear of its width and handle).
    auto redAbove = [&](const QImage& picture) {
        int n = 0;
        for (int y = static_cast<int>(ay) - 14; y <= static_cast<int>(ay) - 5; ++y)
            for (int x = static_cast<int>(ax) + 6; x <= static_cast<int>(ax) + 110; ++x) {
                const Rgb p = PixelAt(picture, x, y);
                n += p.r > 60 && p.g < 30 && p.b < 30 ? 1 : 0;
            }
        return n;
    };
    const QImage picture = Render(*viewer);
    EXPECT_GT(redAbove(picture), 20);
    // The label reads as the text itself: its ink matches the same text painted by Qt's raster
    // engine in the panel's face (garbled glyphs, such as rows uploaded with a changed pixel
    // alignment, do not), wherever within two pixels the base line falls.
    QImage reference(picture.size(), QImage::Format_RGB32);
    reference.fill(Qt::black);
    {
        QPainter painter(&reference);
        painter.setFont(viewer->GetFont());
        painter.setPen(QColor(255, 0, 0, 179));
        painter.drawText(QPointF(ax + 3, ay - 4), QString::fromStdString(viewer->TextObject->GetName()));
    }
    auto ink = [](const QImage& image, int x, int y) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return false;
        const Rgb p = PixelAt(image, x, y);
        return p.r > 90 && p.g < 40;
    };
    double best = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int both = 0, either = 0;
            for (int y = static_cast<int>(ay) - 16; y <= static_cast<int>(ay) - 3; ++y)
                for (int x = static_cast<int>(ax) + 8; x <= static_cast<int>(ax) + 120; ++x) {
                    const bool a = ink(picture, x + dx, y + dy), b = ink(reference, x, y);
                    both += a && b;
                    either += a || b;
                }
            if (either > 0) best = std::max(best, static_cast<double>(both) / either);
        }
    EXPECT_GT(best, 0.8) << best;
    viewer->StopDistance();
    EXPECT_EQ(redAbove(Render(*viewer)), 0);
}
