// The histogram control on a shown viewer: layout, loading, the cursors dragged on the chart and
// typed in the edits, the colour regions of the bins, the thresholded overlay and its ownership,
// the region's histogram and both exports.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/histogram.h>
#include <Pixelmill/ipg_histo.h>
#include <StdForms/std_recording_handler.h>
#include <Tabulor/xls_tabulor.h>
#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChartView>
#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QTest>
#include <memory>
#include <string>

#include "fixtures.h"
#include "viewer2d/measure_scene.h"

using namespace panelwerk_testing;
using kestrano::testing::TempDir;

namespace {

// A 100 x 100 image of grey levels 0..255 (about 39 pixels each) on a viewer, and a histogram
// control beside it.
struct Bench {
    std::unique_ptr<DCM_STRUCT> image = MakeImage(100, 100, [](int c, int r) { return (c + 100 * r) % 256; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(300);
    std::unique_ptr<THistogram> histogram = std::make_unique<THistogram>();

    explicit Bench(bool displayResu = true, bool roi = false) {
        viewer->SetImage(image.get());
        histogram->resize(600, 400);
        histogram->move(400, 40);
        histogram->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(histogram.get()));
        histogram->SetDisplayResu(displayResu);
        histogram->SetRoiHisto(roi);
        histogram->SetViewer(viewer.get());
        histogram->LoadHistogram();
    }
    void Type(QLineEdit* box, const QString& text) {
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Return);
    }
};

// First and last x of an area's outline.
std::pair<double, double> Span(QAreaSeries* area) {
    const QList<QPointF> points = area->upperSeries()->points();
    if (points.isEmpty()) return {0, -1};
    return {points.front().x(), points.back().x()};
}

}  // namespace

TEST(Histogram, ChildrenLaidOutByTheirFormulas) {
    THistogram histogram;
    histogram.resize(600, 400);
    histogram.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&histogram));
    const int cw = 540, ch = 320;
    EXPECT_EQ(histogram.findChild<QChartView*>("Chart")->geometry(), QRect(300 - cw / 2, 1, cw, ch));
    EXPECT_EQ(histogram.findChild<QLineEdit*>("MinBox")->geometry(), QRect(20, ch + 10, 90, 40));
    EXPECT_EQ(histogram.findChild<QLineEdit*>("MaxBox")->geometry(), QRect(600 - 90 - 20, ch + 10, 90, 40));
    EXPECT_EQ(histogram.findChild<QComboBox*>("ThresholdList")->geometry(),
              QRect(300 - 75, ch + 20, 150, 40));
    // Unlinked: exports and cursor moves do nothing.
    StdRecordingDialogHandler dialogs;
    histogram.ItemExportToNotePad();
    histogram.ChangeMin(3);
    histogram.LoadHistogram();
    EXPECT_TRUE(dialogs.textEditors.empty());
    EXPECT_EQ(histogram.GetLowCursor(), 0);
    EXPECT_EQ(histogram.GetResu(), nullptr);
}

TEST(Histogram, CursorsDraggedTypedAndColourRegions) {
    Bench b;
    THistogram& h = *b.histogram;
    EXPECT_EQ(h.GetLowCursor(), 0);
    EXPECT_EQ(h.GetHighCursor(), 255);
    EXPECT_EQ(h.MinBox->text(), "0");
    EXPECT_EQ(h.ThresholdList->count(), 3);
    EXPECT_EQ(b.viewer->BinaryImage, h.GetResu());
    EXPECT_EQ(b.viewer->BinaryAlpha, 0.5f);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.BinColour(i), 1) << i;

    // A press at grey level 40 grabs the low cursor (tolerance 85); 300 is refused.
    QWidget* port = h.Chart->viewport();
    const QPoint at40 = h.ChartPosition(40.2, 1);
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at40);
    QTest::mouseMove(port, h.ChartPosition(300, 1));
    EXPECT_EQ(h.GetLowCursor(), 0);
    QTest::mouseMove(port, h.ChartPosition(30.2, 1));
    EXPECT_EQ(h.GetLowCursor(), 30);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, h.ChartPosition(30.2, 1));
    EXPECT_EQ(h.MinBox->text(), "30");

    // Typed: "0" and "abc" do nothing, 300 puts the low cursor back.
    b.Type(h.MinBox, "0");
    EXPECT_EQ(h.GetLowCursor(), 30);
    b.Type(h.MinBox, "abc");
    EXPECT_EQ(h.GetLowCursor(), 30);
    EXPECT_EQ(h.MinBox->text(), "abc");
    b.Type(h.MinBox, "300");
    EXPECT_EQ(h.GetLowCursor(), 30);
    EXPECT_EQ(h.MinBox->text(), "30");
    b.Type(h.MinBox, "50");
    b.Type(h.MaxBox, "200");
    EXPECT_EQ(h.GetLowCursor(), 50);
    EXPECT_EQ(h.GetHighCursor(), 200);

    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.BinColour(i), i <= 50 ? 0 : i < 200 ? 1 : 2) << i;
    EXPECT_EQ(Span(h.HistoSeries[0]), std::make_pair(-0.5, 50.5));
    EXPECT_EQ(Span(h.HistoSeries[1]), std::make_pair(50.5, 199.5));
    EXPECT_EQ(Span(h.HistoSeries[2]), std::make_pair(199.5, 255.5));
    // And on the screen.
    const QImage screen = SaveScreen("histogram", h);
    const QImage chart = h.Chart->grab().toImage();
    struct Probe {
        double g;
        int r, gr, bl;
    };
    for (const Probe& p : {Probe{25, 255, 255, 0}, Probe{125, 255, 0, 0}, Probe{230, 0, 0, 255}}) {
        const QColor c = chart.pixelColor(h.ChartPosition(p.g, 5));
        EXPECT_NEAR(c.red(), p.r, 60) << p.g;
        EXPECT_NEAR(c.green(), p.gr, 60) << p.g;
        EXPECT_NEAR(c.blue(), p.bl, 60) << p.g;
    }

    // The overlay marks 50..200; reversed, the rest.
    const DCM_DATA& resu = *h.GetResu()->Data;
    EXPECT_EQ(resu.GetValue(60u, 0u), DCM_BINARY_VALUE);
    EXPECT_EQ(resu.GetValue(10u, 0u), 0);
    int changes = 0;
    h.QOR_OnChange = [&](QObject* sender) { changes += sender == &h ? 1 : 0; };
    h.ThresholdList->setCurrentText("Normal reversed");
    h.ThresholdChange();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(resu.GetValue(60u, 0u), 0);
    EXPECT_EQ(resu.GetValue(10u, 0u), DCM_BINARY_VALUE);
    h.ThresholdList->setCurrentText("Hysterisis");
    h.ThresholdChange();
    EXPECT_EQ(resu.GetValue(60u, 0u), DCM_BINARY_VALUE);
    // The image itself is never written.
    EXPECT_EQ(b.image->Data->GetValue(60u, 0u), 60);
}

TEST(Histogram, WithoutResultDisplayCursorsStay) {
    Bench b(false);
    THistogram& h = *b.histogram;
    b.Type(h.MinBox, "50");
    h.ChangeMax(100);
    EXPECT_EQ(h.GetLowCursor(), 0);
    EXPECT_EQ(h.GetHighCursor(), 255);
    EXPECT_EQ(h.GetResu() != nullptr && b.viewer->BinaryImage == h.GetResu(), false);
    EXPECT_EQ(Span(h.MinSeries).first, -0.5);
}

TEST(Histogram, RegionBoxAndExports) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    std::unique_ptr<DCM_STRUCT> image = MakeImage(100, 100, [](int c, int r) { return (c + r) % 256; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(300);
    viewer->SetImage(image.get());
    viewer->DisplayROI(0, 50, 50, 20);  // 40..60: 21 x 21 pixels
    THistogram h;
    h.SetDisplayResu(true);
    h.SetViewer(viewer.get());
    h.LoadHistogram();
    ASSERT_NE(h.GetHisto(), nullptr);
    int total = 0;
    for (int i = 0; i < h.GetHisto()->GetNbOfValues(); ++i) total += h.GetHisto()->GetHistoValue(i);
    EXPECT_EQ(total, 21 * 21);
    EXPECT_EQ(h.GetLowCursor(), 80);
    EXPECT_EQ(h.GetHighCursor(), 120);
    EXPECT_EQ(viewer->GetMouseMode(), 7);  // the region stays drawn

    // Reload keeps the three modes; the overlay is swapped cleanly.
    DCM_STRUCT* first = h.GetResu();
    h.ReLoadHistogram();
    EXPECT_EQ(h.ThresholdList->count(), 3);
    EXPECT_NE(h.GetResu(), nullptr);
    EXPECT_EQ(viewer->BinaryImage, h.GetResu());
    (void)first;
    Render(*viewer);

    // Text export of a two-bin histogram.
    std::unique_ptr<DCM_STRUCT> small = MakeImage(2, 2, [](int c, int r) { return c + r == 2 ? 11 : 10; });
    viewer->SetImage(small.get());
    h.SetRoiHisto(false);
    h.ReLoadHistogram();
    h.ItemExportToNotePad();
    ASSERT_EQ(dialogs.textEditors.size(), 1u);
    EXPECT_EQ(dialogs.textEditors[0],
              (std::vector<std::string>{"Grayscale   Pixels number", "10" + std::string(27, ' ') + "3",
                                        "11" + std::string(27, ' ') + "1"}));

    WorkbookCatcher desktop(dir.path());
    h.ItemExportToExcel();
    ASSERT_EQ(desktop.opened.size(), 1u);
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.OpenFile(desktop.opened[0], false, false));
    EXPECT_EQ(xls.ReadCellValue(1, "A1"), "Grayscale");
    EXPECT_EQ(xls.ReadCellValue(1, "B1"), "Pixels number");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "B1"), "@");
    EXPECT_EQ(xls.ReadCellValue(1, "A3"), "11");
    EXPECT_EQ(xls.ReadCellValue(1, "B2"), "3");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "B2"), "0");
    xls.Close();
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Histogram, OverlayReleasedOnceWhateverGoesFirst) {
    // An overlay someone else set is never deleted by the control (ASan would see it twice).
    std::unique_ptr<DCM_STRUCT> foreign = MakeImage(100, 100, [](int c, int) { return c; });
    {
        Bench b;
        b.viewer->SetBinImage(foreign.get());
        b.histogram->LoadHistogram();
        EXPECT_EQ(b.viewer->BinaryImage, b.histogram->GetResu());
        b.histogram->ReLoadHistogram();
        Render(*b.viewer);
        b.histogram.reset();
        EXPECT_EQ(b.viewer->BinaryImage, nullptr);
        Render(*b.viewer);
    }
    {
        // The viewer goes first: the control forgets it.
        Bench b;
        b.viewer.reset();
        EXPECT_EQ(b.histogram->GetViewer(), nullptr);
        b.histogram->ChangeMin(10);
        b.histogram->ReLoadHistogram();
    }
    EXPECT_NE(foreign->Data, nullptr);
}

TEST(Histogram, BinsSharingAPixelColumnKeepTheirTallest) {
    // 4,096 grey levels on a chart about 500 pixels wide: a step per pixel column, at the largest
    // count of its bins, and the colour regions still split at the cursors' exact bins.
    std::unique_ptr<DCM_STRUCT> image =
        MakeImage(128, 128, [](int c, int r) { return r == 0 && c == 0 ? 777 : (c + 128 * r) % 4096; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(200);
    viewer->SetImage(image.get());
    THistogram h;
    h.resize(600, 400);
    h.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h));
    h.SetDisplayResu(true);
    h.SetRoiHisto(false);
    h.SetViewer(viewer.get());
    h.LoadHistogram();
    h.ChangeMin(1000);
    h.ChangeMax(3000);
    int points = 0;
    double tallest = 0;
    for (QAreaSeries* area : h.HistoSeries) {
        points += static_cast<int>(area->upperSeries()->count());
        for (const QPointF& p : area->upperSeries()->points()) tallest = std::max(tallest, p.y());
    }
    EXPECT_LT(points, 4096);
    EXPECT_EQ(tallest, h.GetHisto()->GetMax());
    EXPECT_EQ(Span(h.HistoSeries[0]), std::make_pair(-0.5, 1000.5));
    EXPECT_EQ(Span(h.HistoSeries[1]), std::make_pair(1000.5, 2999.5));
    EXPECT_EQ(Span(h.HistoSeries[2]), std::make_pair(2999.5, 4095.5));
    // Zoomed in, every bin has its own step again.
    h.Chart->chart()->axes(Qt::Horizontal).front()->setRange(1990, 2010);
    EXPECT_GE(h.HistoSeries[1]->upperSeries()->count(), 2 * 2000);
}

TEST(Histogram, DoubleClicksAndOwnerMouseUp) {
    int doubleClicks = 0, ups = 0;
    {
        // Unlinked: the event still fires.
        THistogram h;
        h.QOR_OnDblClick = [&](QObject*) { ++doubleClicks; };
        h.MinBoxDblClick();
        EXPECT_EQ(doubleClicks, 1);
    }
    Bench b;
    THistogram& h = *b.histogram;
    h.QOR_OnDblClick = [&](QObject*) { ++doubleClicks; };
    h.QOR_OnMouseUp = [&](QObject* sender, int button, unsigned char, int, int) {
        ups += sender == &h && button == Qt::LeftButton ? 1 : 0;
    };
    h.MaxBox->setText("abc");
    QTest::mouseDClick(h.MaxBox, Qt::LeftButton);
    EXPECT_EQ(doubleClicks, 1);  // not an integer: stopped before the event
    h.MaxBox->setText("-5");
    h.MaxBoxDblClick();
    EXPECT_EQ(h.GetHighCursor(), 255);  // not above the low cursor: put back
    EXPECT_EQ(h.MaxBox->text(), "255");
    h.MaxBox->setText("180");
    h.MaxBoxDblClick();
    EXPECT_EQ(h.GetHighCursor(), 180);
    EXPECT_EQ(doubleClicks, 3);
    // The owner's mouse-up moves the nearer side's cursor: below the high one, the low one.
    h.Chart1MouseUp(nullptr, Qt::LeftButton, 0, h.ChartPosition(90.3, 1).x(), 0);
    EXPECT_EQ(h.GetLowCursor(), 90);
    EXPECT_EQ(ups, 1);
}
