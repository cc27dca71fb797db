// Fusion of two series through a study-browser double: the pair on screen and its opacity, the
// refused pairs that leave the window empty, the transparency dialog, and every image released
// once (ASan).
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Kestrano/kesimageresizing.h>
#include <Kestrano/kestransparency.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cstring>
#include <deque>

#include "kes_test_util.h"
#include "kestrano_fixture.h"

using namespace kes_testing;

namespace {

// Holds what a fusion run needs around it: a shown viewer, the fusion state and a queue of browser
// answers. The viewer's entries are raw pointers into series that fusion owns, so the two must be
// parted through Clear while both still exist.
class Fusion : public ::testing::Test {
  protected:
    StdRecordingDialogHandler recorder;
    std::deque<std::unique_ptr<TImageList>> browserAnswers;  // null: cancelled
    TFusion fusion;
    std::unique_ptr<TViewer2D> viewer;
    bool emptied = false;
    std::string lutChosen;

    void SetUp() override {
        viewer = std::make_unique<TViewer2D>();
        viewer->resize(512, 512);
        viewer->move(40, 40);
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    }
    // Runs after every test, also after one that has already cleared the fusion or was refused, so
    // Clear has to accept a fusion that holds no series.
    void TearDown() override { fusion.Clear(viewer.get()); }

    // Drives one fusion from start to end without a user. Each call of runBrowser takes one answer
    // from the front of the queue, so a test pushes the first series, then the second; an empty
    // queue counts as a cancelled browser. The callbacks capture this fixture by reference and are
    // used within this call.
    bool Run(bool capture = false) {
        TFusionContext c;
        c.viewer = viewer.get();
        c.runBrowser = [&]() -> std::unique_ptr<TImageList> {
            if (browserAnswers.empty()) return nullptr;
            auto answer = std::move(browserAnswers.front());
            browserAnswers.pop_front();
            return answer;
        };
        c.emptyWindow = [&] { emptied = true; };
        c.onLutShown = [&, capture](TPopupLutInfo& popup, TLut& lut) {
            auto* types = lut.findChild<QComboBox*>("LutTypeList");
            if (types && types->count() > 1) {
                types->setCurrentIndex(types->count() - 1);
                // ChangeCombo is called directly with the last index, so the handler runs with
                // that index whether or not the change of the combo has already triggered it.
                lut.ChangeCombo(types->count() - 1);
                lutChosen = types->currentText().toStdString();
            }
            if (capture) SaveScreen("fusion_lut", popup);
            popup.close();
        };
        return FusionSeriesExecute(c, fusion);
    }
};

TEST_F(Fusion, TwoSeriesOfTwentyAreShownAsPairs) {
    browserAnswers.push_back(kestrano_testing::FusionSeries(20, 256, false));
    browserAnswers.push_back(kestrano_testing::FusionSeries(20, 256, true));
    ASSERT_TRUE(Run(true));
    EXPECT_TRUE(emptied);
    EXPECT_TRUE(fusion.FusionActive);
    // Two series of 20 count as 20 positions, not 40, because one position stands for a pair.
    EXPECT_EQ(fusion.GetNbOfImages(), 20);  // the bar 0 .. 19, the list "1" .. "20"
    EXPECT_EQ(fusion.FusionFirstImage, fusion.FirstSeries->front().get());
    EXPECT_EQ(fusion.FusionSecondImage, fusion.SecondSeries->back().get());
    ASSERT_EQ(fusion.ShownImages.size(), 2u);
    EXPECT_EQ(fusion.ShownImages[0], (*fusion.FirstSeries)[0].get());
    EXPECT_EQ(fusion.ShownImages[1], (*fusion.SecondSeries)[0].get());
    ASSERT_EQ(viewer->ImageEntries.size(), 2u);
    EXPECT_FLOAT_EQ(viewer->ImageEntries[1].alpha, 0.5f);
    EXPECT_EQ(recorder.messages.size(), 1u);  // the instruction only
    SaveScreen("fusion", *viewer);

    // A step of the navigation shows the next pair.
    ASSERT_TRUE(fusion.ShowPair(19, viewer.get(), 0.5));
    EXPECT_EQ(viewer->ImageEntries[1].image, (*fusion.SecondSeries)[19].get());
    // Position 20 is one past the last pair, 19, and must be refused by the return value.
    EXPECT_FALSE(fusion.ShowPair(20, viewer.get(), 0.5));

    // The transparency: 75 gives 0.75 and is shown again; 0 and 100; 29 reads back as 29.
    double transparency = 0.5;
    struct Case {
        int percent;
        float alpha;
    };
    // 29 is the case that catches truncation: 0.29 * 100 is 28.999999999999996 in double
    // arithmetic, so a plain cast back to the slider would give 28. The value left by one case is
    // the starting value of the next.
    for (const Case& c : {Case{75, 0.75f}, Case{0, 0.0f}, Case{100, 1.0f}, Case{29, 0.29f}}) {
        Action1Execute(nullptr, transparency, viewer.get(), [&](TfrmTransparency& d) {
            d.tbTransparency->setValue(c.percent);
            EXPECT_EQ(d.lbResult->text(), QString::number(c.percent));
            if (c.percent == 75) SaveScreen("transparency", d);
            d.btnOK->click();
        });
        EXPECT_DOUBLE_EQ(transparency, c.percent / 100.0);
        EXPECT_FLOAT_EQ(viewer->ImageEntries[1].alpha, c.alpha);
        // Opened a second time to check the way back, from the stored fraction to the slider
        // position.
        Action1Execute(nullptr, transparency, viewer.get(), [&](TfrmTransparency& d) {
            EXPECT_EQ(d.tbTransparency->value(), c.percent);
            d.close();  // the window's button keeps the value too
        });
        EXPECT_DOUBLE_EQ(transparency, c.percent / 100.0);
    }
    // "Resize" during the fusion reduces the first series, every image the bar walks.
    std::unique_ptr<TImageList> resized;
    TImageResizingContext r;
    r.images = fusion.ImagesToResize();
    r.onDialogShown = [](TfrmImageResizing& d) {
        d.tbResizing->setValue(50);
        d.btnOK->click();
    };
    ASSERT_TRUE(ImageResizingExecute(r, resized));
    ASSERT_EQ(resized->size(), 20u);
    EXPECT_EQ((*resized)[19]->GetNbOfCols(), 128);
    // The ramp is c * 4 + k, so in image 19 columns 2 and 3 hold 27 and 31. At 50 percent they
    // merge into column 1 with their mean, 29, which is column 2 plus 2; copying the nearest pixel
    // would give 27 or 31.
    EXPECT_EQ((*resized)[19]->Data->GetIDataAddress()[1],
              (*fusion.FirstSeries)[19]->Data->GetIDataAddress()[2] + 2);

    // "Close File": both series released once, the viewer forgets them.
    fusion.Clear(viewer.get());
    EXPECT_FALSE(fusion.FirstSeries);
    EXPECT_TRUE(viewer->ImageEntries.empty());
}

// Each refusal must leave no half-built state: no active flag, no series kept and no entry in the
// viewer. The same message is expected for a different number of images, a different size and an
// empty second series.
TEST_F(Fusion, RefusedPairsLeaveTheWindowEmpty) {
    struct Case {
        const char* name;
        int n1, size1, n2, size2;
    };
    for (const Case& c : {Case{"19 against 20", 20, 64, 19, 64}, Case{"another size", 3, 64, 3, 32},
                          Case{"empty second", 3, 64, 0, 64}}) {
        SCOPED_TRACE(c.name);
        // Forgets the messages of the case before, so that the one checked below comes from this
        // run.
        recorder.Clear();
        browserAnswers.push_back(kestrano_testing::FusionSeries(c.n1, c.size1, false));
        browserAnswers.push_back(kestrano_testing::FusionSeries(c.n2, c.size2, true));
        EXPECT_FALSE(Run());
        EXPECT_TRUE(recorder.HasMessage("Les deux séries n'ont pas la même résolution"));
        EXPECT_FALSE(fusion.FusionActive);
        EXPECT_FALSE(fusion.FirstSeries);
        EXPECT_FALSE(fusion.SecondSeries);
        EXPECT_TRUE(viewer->ImageEntries.empty());
    }
    // The second browser cancelled: the window empty; the first cancelled: nothing changes.
    browserAnswers.push_back(kestrano_testing::FusionSeries(2, 64, false));
    // A null entry is the cancelled second browser. It has to be queued here, as the flag checked
    // below tells this case from a cancel at the first browser.
    browserAnswers.push_back(nullptr);
    emptied = false;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(emptied);
    EXPECT_FALSE(fusion.FirstSeries);
    emptied = false;
    // The queue is empty by now, so the first browser itself returns null and the window must not
    // be emptied.
    EXPECT_FALSE(Run());
    EXPECT_FALSE(emptied);
}

}  // namespace
