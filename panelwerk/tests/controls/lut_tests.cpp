// The colour-table control: range bars, type list, coefficient edit, strip, delayed notification,
// and its pop-up form.
#include <Dicom/ima_disp.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/trackb.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <memory>

#include "viewer_fixtures.h"

namespace {

// The display is declared before the control that points to it, so it is destroyed after it. The
// widget pointers are looked up in the control and must follow it in the declaration order.
struct LutFixture {
    IMA_DISP display{4, 4, 0, 255, 0, -1, -1};
    TLut lut;
    int notified = 0;
    TTrackB* minBar = lut.findChild<TTrackB*>("MinBar");
    TTrackB* maxBar = lut.findChild<TTrackB*>("MaxBar");
    QComboBox* list = lut.findChild<QComboBox*>("LutTypeList");
    QLineEdit* coef = lut.findChild<QLineEdit*>("CoefEdit");

    explicit LutFixture(bool image = true) {
        if (image) lut.SetImage(&display);
        // Set after the image, so a notification raised while loading would not be counted. The
        // lambda holds this, so a fixture has to stay where it was built.
        lut.OnChange = [this](QObject* sender) {
            EXPECT_EQ(sender, &lut);
            ++notified;
        };
    }
    // Goes through the inner slider as a user's drag would. A slider emits no change for the value
    // it already has, so a drag must go to a new position.
    void Drag(TTrackB* bar, int position) { bar->findChild<QSlider*>("Bar")->setValue(position); }
    void TypeCoef(const QString& text) {
        coef->setText(text);
        // Setting the text alone does not finish an edit; Return does.
        QTest::keyClick(coef, Qt::Key_Return);
    }
    // Ticks until the delay ends; the number of ticks it took.
    int TicksToNotify() {
        // Calls the timer's action directly, so no real time passes. The limit of 10 keeps a delay
        // that does not end from hanging the test; without a running delay the result is 0.
        int ticks = 0;
        while (lut.Delay.Running() && ticks < 10) {
            lut.TimerAction();
            ++ticks;
        }
        return ticks;
    }
};

TEST(LutTest, RangeBarsGiveWay) {
    LutFixture f;
    f.Drag(f.maxBar, 100);
    // The dragged bar yields: 150 would pass the upper bar at 100, so it goes back to 99, one
    // below, and the upper bar stays.
    f.Drag(f.minBar, 150);
    EXPECT_EQ(f.minBar->BarPosition(), 99);
    EXPECT_EQ(f.maxBar->BarPosition(), 100);
    EXPECT_EQ(f.lut.GetMinValue(), 99);
    EXPECT_EQ(f.lut.GetMaxValue(), 100);
    EXPECT_EQ(f.display.GetLut()->GetBegin(), 99);
    EXPECT_EQ(f.display.GetLut()->GetEnd(), 100);
    // The table already has the new range, but the owner hears of it only after two ticks, once
    // for both drags.
    EXPECT_EQ(f.notified, 0);
    EXPECT_EQ(f.TicksToNotify(), 2);
    EXPECT_EQ(f.notified, 1);

    LutFixture g;
    // The tightest case: with the upper bar at 1, only 0 is left for the lower one.
    g.Drag(g.maxBar, 1);
    g.Drag(g.minBar, 40);
    EXPECT_EQ(g.minBar->BarPosition(), 0);
    EXPECT_EQ(g.maxBar->BarPosition(), 1);
}

TEST(LutTest, TypeListAndCoefficient) {
    LutFixture f;
    ASSERT_EQ(f.list->count(), 18);  // the unnamed type is not listed
    EXPECT_EQ(f.list->itemText(0), "Normal");
    EXPECT_EQ(f.list->itemText(17), "Litt_Uni");
    EXPECT_EQ(f.lut.GetIdLut(), 0);

    f.list->setCurrentText("Exponential");
    // A change of type notifies at once, without the delay of the range bars.
    EXPECT_EQ(f.notified, 1);
    EXPECT_TRUE(f.coef->isVisibleTo(&f.lut));
    EXPECT_TRUE(f.lut.findChild<QLabel*>("CoefLabel")->isVisibleTo(&f.lut));
    EXPECT_FALSE(f.minBar->isVisibleTo(&f.lut));
    EXPECT_FALSE(f.maxBar->isVisibleTo(&f.lut));
    EXPECT_EQ(f.coef->text(), "0");
    EXPECT_EQ(f.display.GetLut()->GetCurrentLut(), 3);

    // A comma is the decimal separator when typing. The integer getter gives 2 for 2.5, while the
    // table receives the fraction.
    f.TypeCoef("2,5");
    EXPECT_DOUBLE_EQ(f.lut.Coef, 2.5);
    EXPECT_EQ(f.lut.GetCoef(), 2);
    EXPECT_FLOAT_EQ(f.display.GetLut()->GetExpCoef(), 2.5f);
    EXPECT_EQ(f.notified, 2);
    // Refused input puts the edit back to the current coefficient and sends nothing. The edit
    // shows "2.5" with a point, yet the same text typed in is refused.
    for (const char* bad : {"25", "a", "2.5", ""}) {
        SCOPED_TRACE(bad);
        f.TypeCoef(bad);
        EXPECT_EQ(f.coef->text(), "2.5");
        EXPECT_DOUBLE_EQ(f.lut.Coef, 2.5);
        EXPECT_EQ(f.notified, 2);
    }

    f.list->setCurrentText("Rainbow");
    // Leaving the coefficient's type resets it to -1.
    EXPECT_DOUBLE_EQ(f.lut.Coef, -1.0);
    EXPECT_FALSE(f.coef->isVisibleTo(&f.lut));
    EXPECT_FALSE(f.lut.findChild<QLabel*>("CoefLabel")->isVisibleTo(&f.lut));
    EXPECT_FALSE(f.minBar->isVisibleTo(&f.lut));
    EXPECT_EQ(f.lut.GetIdLut(), 4);
    EXPECT_EQ(f.display.GetLut()->GetCurrentLut(), 4);

    // Normal: at once, then again after the delay the range change started.
    f.Drag(f.maxBar, 200);
    // Uses up the delay of the drag, so the count below starts at zero with nothing pending.
    f.TicksToNotify();
    f.notified = 0;
    f.list->setCurrentText("Normal");
    EXPECT_EQ(f.notified, 1);
    EXPECT_TRUE(f.minBar->isVisibleTo(&f.lut));
    EXPECT_TRUE(f.maxBar->isVisibleTo(&f.lut));
    EXPECT_EQ(f.display.GetLut()->GetCurrentLut(), 0);
    // The range set while the bars were hidden is still in force under Normal.
    EXPECT_EQ(f.display.GetLut()->GetEnd(), 200);
    EXPECT_EQ(f.TicksToNotify(), 2);
    EXPECT_EQ(f.notified, 2);
}

TEST(LutTest, WithoutImage) {
    LutFixture f(false);
    EXPECT_EQ(f.lut.GetIdLut(), 0);
    EXPECT_EQ(f.list->count(), 0);
    // Without an image the value is not stored, but the delay still runs and notifies.
    f.Drag(f.minBar, 30);
    EXPECT_EQ(f.lut.GetMinValue(), 0);  // nothing applied without a table
    EXPECT_EQ(f.TicksToNotify(), 2);
    EXPECT_EQ(f.notified, 1);
    const QImage strip = f.lut.findChild<QWidget*>("LutBox")->grab().toImage();
    EXPECT_EQ(strip.pixelColor(0, 10), QColor(Qt::white));

    // Without a handler a move starts no delay.
    TLut quiet;
    quiet.findChild<TTrackB*>("MinBar")->findChild<QSlider*>("Bar")->setValue(30);
    EXPECT_FALSE(quiet.Delay.Running());
}

TEST(LutTest, StripPaintsTheTable) {
    LutFixture f;
    f.list->setCurrentText("Hot Iron");
    const IMA_LUT& table = *f.display.GetLut();
    const QImage strip = f.lut.findChild<QWidget*>("LutBox")->grab().toImage();
    ASSERT_EQ(strip.width(), 255);
    // Column x shows table entry x, except for a white marker in the middle of the range: (0 +
    // 255) / 2 is 127 in integers.
    const int middle = (table.GetBegin() + table.GetEnd()) / 2;
    EXPECT_EQ(middle, 127);
    for (int x = 0; x < 255; ++x) {
        const QColor expected =
            x == middle ? QColor(Qt::white) : QColor(table.GetR(x), table.GetG(x), table.GetB(x));
        ASSERT_EQ(strip.pixelColor(x, 17), expected) << "column " << x;
    }
}

TEST(LutTest, BurstOfMovesNotifiesOnceInRealTime) {
    LutFixture f;
    // Five moves, from 250 down to 210 and 50 ms apart, have to merge into one notification.
    for (int p = 250; p > 200; p -= 10) {
        f.Drag(f.maxBar, p);
        QTest::qWait(50);
    }
    EXPECT_EQ(f.notified, 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.notified, 1, 2000);
    // Waits on after the first notification to catch a second one arriving late.
    QTest::qWait(500);
    EXPECT_EQ(f.notified, 1);
}

TEST(LutTest, PopupOwnsTheControl) {
    auto form = std::make_unique<TPopupLutInfo>();
    EXPECT_EQ(form->windowTitle(), "Quorvel");
    EXPECT_EQ(form->findChild<QLabel*>("Label3")->text(), "Informations of image");
    IMA_DISP display(4, 4, 0, 255, 0, -1, -1);
    TLut* lut = new TLut;
    lut->SetImage(&display);
    // A QPointer turns null when its object is deleted, which shows below that the form took the
    // control over.
    QPointer<TLut> watch(lut);
    form->SetLut(lut);
    EXPECT_EQ(form->findChild<QLabel*>("Label3")->text(), "Image LUT");
    EXPECT_EQ(form->findChild<QLabel*>("Label4")->text(), "Modify LUT manually");
    EXPECT_FALSE(form->findChild<QPlainTextEdit*>("Infos")->isVisibleTo(form.get()));
    EXPECT_EQ(lut->pos(), QPoint(-2, 62));

    // Queued first, because a modal run returns only once something closes the form. The second
    // call returns with the form still open, ready for the screenshot.
    QTimer::singleShot(0, form.get(), [&] { form->accept(); });
    form->Execute(true);
    form->Execute(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    panelwerk_testing::SaveScreen("lut_popup", *form);
    form.reset();
    EXPECT_TRUE(watch.isNull());
}

}  // namespace
