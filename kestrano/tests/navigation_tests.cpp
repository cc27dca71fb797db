// Navigation through the opened images, the information labels, "Align" and "Measure".
#include <Dicom/dcm_struct.h>
#include <Panelwerk/viewer2d.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "kestrano_fixture.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;

namespace {

// The member order matters: test puts the settings in place before w is built from them, and w,
// declared last, is destroyed first, while the folders and the recording handler still exist.
// Label needs the object name of an existing label.
struct NavigationTest : ::testing::Test {
    WindowTest test{DeliveredSettings()};
    kt::TempDir dir;
    std::unique_ptr<TfrmViewer> w = test.NewWindow();
    std::string Label(const char* name) const { return w->findChild<QLabel*>(name)->text().toStdString(); }
};

// Checks after each step that the track bar, the combo and the image in the viewer agree, since
// each can be the one that started the change.
TEST_F(NavigationTest, ButtonsAndComboAtBothEnds) {
    w->OpenDirectory(QString::fromStdString(dir.path().string()));  // empty first: a message, nothing shown
    WriteCtSlices(dir.path().string(), 5);
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    ASSERT_EQ(w->ShownImages->size(), 5u);
    // Reads the viewer again at each call, so it gives the image after the latest click and not
    // the one at this point.
    const auto shown = [&] { return w->Viewer2D1->CurrentImage; };
    // At position 0 "Beginning" and "Previous" do nothing.
    w->btnBegginingClick();
    w->btnPrevClick();
    EXPECT_EQ(w->tbNavigation->value(), 0);
    EXPECT_EQ(shown(), (*w->ShownImages)[0]);
    w->btnFollowingClick();
    EXPECT_EQ(w->tbNavigation->value(), 1);
    EXPECT_EQ(w->numberDiapo->currentIndex(), 1);
    EXPECT_EQ(shown(), (*w->ShownImages)[1]);
    w->btnEndClick();
    EXPECT_EQ(w->tbNavigation->value(), 4);
    EXPECT_EQ(shown(), (*w->ShownImages)[4]);
    // At position 4 "Next" and "End" do nothing.
    w->btnFollowingClick();
    w->btnEndClick();
    EXPECT_EQ(w->tbNavigation->value(), 4);
    EXPECT_EQ(w->numberDiapo->currentIndex(), 4);
    w->btnPrevClick();
    EXPECT_EQ(shown(), (*w->ShownImages)[3]);
    // Choosing "3" shows the third image.
    w->numberDiapoChange(w->numberDiapo->findText("3"));
    EXPECT_EQ(w->tbNavigation->value(), 2);
    EXPECT_EQ(shown(), (*w->ShownImages)[2]);
    // The information describes the image shown.
    EXPECT_EQ(w->CurrentImage, (*w->ShownImages)[2]);
    EXPECT_EQ(Label("lbPatientName"), "Test^Slices");
}

// Builds the fusion state by hand, without browsers or files, to test the navigation by itself.
// The two series own the images, while ShownImages holds plain pointers to the current pair.
TEST_F(NavigationTest, FusionPairsFollowTheTrackBar) {
    auto series = [] {
        auto list = std::make_unique<TImageList>();
        for (int i = 0; i < 4; ++i) list->push_back(std::make_unique<DCM_STRUCT>(8, 8, nullptr));
        return list;
    };
    w->Fusion.FirstSeries = series();
    w->Fusion.SecondSeries = series();
    w->Fusion.FusionActive = true;
    w->ShownImages = std::make_unique<std::vector<DCM_STRUCT*>>();
    w->ShownImages->push_back((*w->Fusion.FirstSeries)[0].get());
    w->ShownImages->push_back((*w->Fusion.SecondSeries)[0].get());
    // Four pairs occupy positions 0 to 3.
    w->tbNavigation->setMaximum(3);
    w->EnableControls(true);
    // Starts at 1 because pair 0 is already in place. The list must still hold two images after
    // each click: the pair is replaced, not added to.
    for (int p = 1; p <= 3; ++p) {
        w->btnFollowingClick();
        ASSERT_EQ(w->ShownImages->size(), 2u);
        EXPECT_EQ((*w->ShownImages)[0], (*w->Fusion.FirstSeries)[p].get());
        EXPECT_EQ((*w->ShownImages)[1], (*w->Fusion.SecondSeries)[p].get());
        ASSERT_EQ(w->Viewer2D1->ImageEntries.size(), 2u);
        EXPECT_FLOAT_EQ(w->Viewer2D1->ImageEntries[1].alpha, 0.5f);
    }
    EXPECT_EQ(w->tbNavigation->value(), 3);
}

// Covers the measuring line and the return to the unzoomed view, first without an image and then
// with one.
TEST_F(NavigationTest, AlignAndMeasure) {
    int x1, y1, x2, y2;
    TfrmViewer::MeasureSegment(512, 512, x1, y1, x2, y2);
    // The centre of 512 x 512 is 256, so the line runs from 256 - 30 = 226 to 256 + 30 = 286 at
    // height 256.
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({226, 256, 286, 256}));
    w->AlignExecute();  // no image: nothing
    EXPECT_FLOAT_EQ(w->Viewer2D1->Zoom, 1.0f);
    w->MeasureExecute();  // no image: nothing
    // A distance of -1 means that no line is being measured; the check after "Stop" relies on the
    // same value.
    EXPECT_DOUBLE_EQ(w->Viewer2D1->GetDistance(), -1.0);
    // A slice of 512 x 512 makes the segment computed above apply to the real image too.
    WriteCtSlices(dir.path().string(), 1, 512);
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    // "Measure" starts the viewer's distance line 30 pixels each side of the centre; "Stop" ends it.
    w->MeasureExecute();
    MTH_2D_FLOAT start, end;
    ASSERT_TRUE(w->Viewer2D1->GetDistanceStartingPoint(start));
    ASSERT_TRUE(w->Viewer2D1->GetDistanceEndingPoint(end));
    EXPECT_EQ(std::vector<float>({start.x, start.y, end.x, end.y}), std::vector<float>({226, 256, 286, 256}));
    // The line is 60 pixels long, which gives 30 mm; a result of 60 would mean the pixel spacing
    // was left out.
    EXPECT_NEAR(w->Viewer2D1->GetDistance(), 60 * 0.5, 1e-6);  // 0.5 mm pixels
    w->StopMeasureExecute();
    EXPECT_DOUBLE_EQ(w->Viewer2D1->GetDistance(), -1.0);
    w->resize(1300, 900);
    w->Viewer2D1->StartZoom(10, 10);
    // Starting from a zoom of 1, the argument 3 leads to a zoom of 4, not 3.
    w->Viewer2D1->ZoomOnPoint(3.0f, 0.1f, 0.1f);
    w->Viewer2D1->Pan(0.1f, 0.1f);
    // Stops the test if the zoom did not take effect, because the checks after "Align" would then
    // pass without it having done anything.
    ASSERT_FLOAT_EQ(w->Viewer2D1->Zoom, 4.0f);
    w->AlignExecute();
    EXPECT_FLOAT_EQ(w->Viewer2D1->Zoom, 1.0f);
    EXPECT_FLOAT_EQ(w->Viewer2D1->PanX, 0.0f);
    EXPECT_FLOAT_EQ(w->Viewer2D1->PanY, 0.0f);
}

// Opens a CT file and then a CR file in the same window, so the second part also shows that labels
// of the earlier image do not remain.
TEST_F(NavigationTest, LabelsOfCtSmallAndNoPlaneForACrImage) {
    const std::string ct = kt::PydicomFile("CT_small.dcm");
    // A missing sample fails the test instead of skipping it, so the gap in the installation is
    // noticed.
    if (ct.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    w->OpenFiles({QString::fromStdString(ct)});
    EXPECT_TRUE(w->numberDiapo->isEnabled());  // one image: the combo stays enabled
    EXPECT_EQ(Label("lbPatientName"), "CompressedSamples^CT1");
    EXPECT_EQ(Label("lbIDPatient"), "1CT1");
    EXPECT_EQ(w->lbPlan->text(), "Axial");
    EXPECT_FALSE(test.dialogs.HasMessage("Error in : GetPlan"));
    // A CR image has no plane: none is shown, and nothing is reported.
    kt::WriteDicom(dir.File("cr.dcm"), kt::CrFixture());
    w->OpenFiles({QString::fromStdString(dir.File("cr.dcm"))});
    EXPECT_FALSE(test.dialogs.HasMessage("Error in : GetPlan"));
    // The label read "Axial" for the CT image before, so the empty text proves that it was reset.
    EXPECT_EQ(w->lbPlan->text(), "");
    w->CloseFileExecute();
    // After closing, the label shows a dash as its placeholder, not an empty text.
    EXPECT_EQ(Label("lbPatientName"), "-");
}

}  // namespace
