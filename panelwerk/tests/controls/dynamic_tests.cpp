// The window control and the window pop-up: settings, the user's moves against the program's,
// edits, presets and the delayed notification.
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Panelwerk/dynamic.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "viewer_fixtures.h"

namespace {

using panelwerk_testing::MakeImage;

// Exercises the window control TDynamic and the pop-up TPopupDynamic, mostly through the
// TDynamicModel that each exposes with its bars, edits, settings list and delay. A move of a bar
// in the control is corrected, copied to the other widgets and written to the display's window
// object at once, while OnChange waits until the delay has run out. The pop-up reports a chosen
// preset immediately. A window object is needed before moves have an effect, so the tests attach
// an image first, except where its absence is the subject. This struct holds the name and range
// expected of one preset.
struct Setting {
    const char* name;
    int min, max;
};

TEST(DynamicTest, AddParamToList) {
    struct Case {
        int min, max;
        int controlMin, controlMax;  // TDynamic
        int popupMin, popupMax;      // TPopupDynamic
    } cases[] = {
        {-50, 100, 0, 100, -50, 100},
        {-125, 225, 0, 225, -125, 225},
        {300, 200, 300, 301, 300, 301},
        {7, 7, 7, 8, 7, 8},
    };
    TDynamic control;
    TPopupDynamic popup;
    // Read before the loop adds its own settings, since it stands for what the pop-up starts with.
    const size_t popupStart = popup.Model().Params.size();  // "Default" and "My dynamic"
    for (const Case& c : cases) {
        control.AddParamToList("s", c.min, c.max);
        popup.AddParamToList("s", c.min, c.max);
        const TDynPrefs& a = control.Model().Params.back();
        const TDynPrefs& b = popup.Model().Params.back();
        EXPECT_EQ(a.Min, c.controlMin);
        EXPECT_EQ(a.Max, c.controlMax);
        EXPECT_EQ(b.Min, c.popupMin);
        EXPECT_EQ(b.Max, c.popupMax);
    }
    // The 4 settings above and these 30 exceed the limit of 20; the surplus is dropped from the
    // vector and the list box alike.
    for (int i = 0; i < 30; ++i) control.AddParamToList("more", 0, 1);
    EXPECT_EQ(control.Model().Params.size(), 20u);
    EXPECT_EQ(control.Model().ParamsList->count(), 20);
    EXPECT_EQ(popupStart, 2u);
}

struct Fixture {
    // Declared before the control, which is given its address, so that it is destroyed after it.
    IMA_DISP display{4, 4, -1024, 3071, 0, -1, -1};
    TDynamic control;
    // Refers into control and therefore has to be declared after it.
    TDynamicModel& m = control.Model();
    int notified = 0;

    Fixture() {
        control.LoadParameter();
        control.SetImage(&display);
        // Installed last, so that nothing done during the setup is counted. The lambda holds this,
        // so a Fixture must not be copied or moved.
        control.OnChange = [this](QObject* sender) {
            EXPECT_EQ(sender, &control);
            ++notified;
        };
    }
    // setText sends no key events, so text such as "12a" reaches the field unfiltered; Return then
    // commits it.
    void Type(QLineEdit* edit, const QString& text) {
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Fires the timer by hand until the delay stops and returns the ticks that took. The limit of
    // 10 keeps a delay that never ends from hanging the test.
    int Ticks() {
        int n = 0;
        while (m.Delay.Running() && n < 10) {
            control.TimerAction();
            ++n;
        }
        return n;
    }
};

TEST(DynamicTest, SetImageAndUserMoves) {
    Fixture f;
    EXPECT_EQ(f.m.Maximum->value(), 3071);
    EXPECT_EQ(f.m.Minimum->value(), -1024);
    // The mean is (-1024 + 3071) / 2 = 1023.5, cut to 1023.
    EXPECT_EQ(f.m.Center->value(), 1023);
    EXPECT_EQ(f.m.CenterEdit->text(), "1023");
    for (const TDynPrefs& p : f.m.Params) {
        EXPECT_EQ(p.Min, -1024);
        EXPECT_EQ(p.Max, 3071);
    }
    EXPECT_FALSE(f.m.SaveButton->isEnabled());

    // Center dragged up with Maximum at the top: back at the mean, window unchanged.
    f.m.Center->setValue(1200);
    EXPECT_EQ(f.m.Center->value(), 1023);
    EXPECT_EQ(f.m.Maximum->value(), 3071);
    // A move that leaves the window as it was must not start a notification.
    EXPECT_FALSE(f.m.Delay.Running());

    // Maximum dragged onto Minimum.
    f.m.Maximum->setValue(-1024);
    EXPECT_EQ(f.m.Maximum->value(), -1023);
    EXPECT_EQ(f.m.Center->value(), -1023);
    EXPECT_EQ(f.m.MaxEdit->text(), "-1023");
    // A manual move selects setting 1, the one that Save overwrites further down.
    EXPECT_EQ(f.m.ParamsList->currentIndex(), 1);
    EXPECT_TRUE(f.m.SaveButton->isEnabled());
    // The window object already has the new end although the notification is still pending.
    EXPECT_EQ(f.display.GetDyn()->GetEnd(), -1023);
    EXPECT_EQ(f.notified, 0);
    EXPECT_EQ(f.Ticks(), 2);
    EXPECT_EQ(f.notified, 1);

    // Center moves both ends.
    f.m.Maximum->setValue(1000);
    // The window is -1024..1000 with its center at -12. Moving that to 88 shifts both ends by 100
    // and keeps the width of 2024.
    f.m.Center->setValue(f.m.Center->value() + 100);
    EXPECT_EQ(f.m.Maximum->value(), 1100);
    EXPECT_EQ(f.m.Minimum->value(), -924);

    // Save writes the selected setting.
    f.m.SaveButton->click();
    EXPECT_EQ(f.m.Params[1].Max, 1100);
    EXPECT_EQ(f.m.Params[1].Min, -924);
    EXPECT_FALSE(f.m.SaveButton->isEnabled());
}

// Text that is not a whole number leaves the bar where it was, and a number out of range ends at
// the bar's limit, as -5000 does at -1024. Either way the edit is rewritten with the bar's value.
// Each case gets a new Fixture, so 3071 is the untouched maximum.
TEST(DynamicTest, EditEnter) {
    struct Case {
        const char* edit;
        const char* text;
        int position;  // of the edit's bar afterwards
    } cases[] = {
        {"MaxEdit", "1200", 1200}, {"MaxEdit", "12a", 3071},
        {"MinEdit", "-5", -5},     {"MinEdit", "-5000", -1024},
        {"MaxEdit", "", 3071},     {"MaxEdit", "-", 3071},
        {"MaxEdit", "+", 3071},    {"MaxEdit", "99999999999", 3071},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + c.text);
        Fixture f;
        auto* edit = f.control.findChild<QLineEdit*>(c.edit);
        QSlider* bar = edit == f.m.MaxEdit ? f.m.Maximum : f.m.Minimum;
        f.Type(edit, c.text);
        EXPECT_EQ(bar->value(), c.position);
        EXPECT_EQ(edit->text(), QString::number(c.position));
    }
}

TEST(DynamicTest, TypingKeepsASignAndDigits) {
    Fixture f;
    for (QLineEdit* edit : {f.m.MaxEdit, f.m.CenterEdit, f.m.MinEdit}) {
        edit->clear();
        // A sign is accepted only at the front: "x", the later "-", the comma and the space are
        // dropped, which leaves "+345".
        QTest::keyClicks(edit, "+3x-4,5 ");
        EXPECT_EQ(edit->text(), "+345");
    }
}

TEST(DynamicTest, WithoutWindowObjectNothingChanges) {
    TDynamic control;
    TDynamicModel& m = control.Model();
    int notified = 0;
    control.OnChange = [&](QObject*) { ++notified; };
    control.SetImage(nullptr);  // no display yet: nothing to read
    EXPECT_EQ(m.Maximum->maximum(), 4095);
    // The bar itself moves, but the edit keeps 4095 and the center stays at 4095 / 2 = 2047.
    m.Maximum->setValue(100);
    EXPECT_EQ(m.MaxEdit->text(), "4095");
    EXPECT_EQ(m.Center->value(), 2047);
    // LoadParameter was not called, so there are no settings; both handlers must cope with an
    // empty list, even when given index 0.
    m.SaveButtonClick();
    m.ParamsListChange(0);
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(m.Delay.Running());
    EXPECT_TRUE(m.Params.empty());
}

TEST(DynamicTest, BurstOfMovesNotifiesOnce) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        f.m.Maximum->setValue(3000 - 100 * i);
        // The delay lasts two ticks and each move restarts it, so one tick per move never
        // completes it. After the last move one tick is already spent, and Ticks finds one left.
        f.control.TimerAction();  // one tick between moves: the delay is extended each time
    }
    EXPECT_EQ(f.notified, 0);
    EXPECT_EQ(f.Ticks(), 1);  // the second tick after the last move
    EXPECT_EQ(f.notified, 1);

    // The same in real time: one notification, 200 to 400 ms after the last move.
    for (int i = 0; i < 5; ++i) {
        f.m.Maximum->setValue(2000 - 100 * i);
        QTest::qWait(60);
    }
    // Only about 60 ms have passed since the last move, less than the delay.
    EXPECT_EQ(f.notified, 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.notified, 2, 2000);
    // Waits longer than a whole delay, so that a surplus notification would show up.
    QTest::qWait(500);
    EXPECT_EQ(f.notified, 2);
}

TEST(DynamicTest, PopupPresets) {
    // Two pixels carry the extremes -1024 and 3071, which fixes the data range that the first two
    // settings take over.
    auto ct = MakeImage(
        8, 8, [](int c, int r) { return c == 0 && r == 0   ? -1024
                                        : c == 1 && r == 0 ? 3071
                                                           : 0; }, "CT");
    ct->Build_Display();
    TPopupDynamic popup;
    popup.InitDynamic(ct.get());
    const TDynamicModel& m = popup.Model();
    ASSERT_EQ(popup.ImageDyn(), ct->Disp->GetDyn());
    ASSERT_EQ(popup.ImageDyn()->GetDataMin(), -1024);
    ASSERT_EQ(popup.ImageDyn()->GetDataMax(), 3071);
    const Setting expected[] = {
        {"Default", -1024, 3071}, {"My dynamic", -1024, 3071}, {"Abdomen", -125, 225}, {"Pelvis", -175, 275},
        {"Mediastin", -125, 225}, {"Poumon", -1400, 200},      {"Os", 200, 400},       {"Sinus", -1600, 2400},
        {"Larynx", -10, 170},     {"Cr\xc3\xa2ne", -20, 100}};
    ASSERT_EQ(m.Params.size(), std::size(expected));
    for (size_t i = 0; i < m.Params.size(); ++i) {
        EXPECT_EQ(m.Params[i].Name, expected[i].name);
        EXPECT_EQ(m.ParamsList->itemText(static_cast<int>(i)), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(m.Params[i].Min, expected[i].min);
        EXPECT_EQ(m.Params[i].Max, expected[i].max);
    }
    EXPECT_EQ(m.ParamsList->maxVisibleItems(), 10);

    int notified = 0;
    popup.OnChange = [&](QObject* sender) {
        EXPECT_EQ(sender, &popup);
        ++notified;
    };
    m.ParamsList->setCurrentIndex(5);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it.
    emit m.ParamsList->activated(5);  // "Poumon"
    EXPECT_EQ(notified, 1);
    // The preset asks for -1400..200; its lower end is limited to the data minimum, -1024, and the
    // center becomes -412.
    EXPECT_EQ(popup.ImageDyn()->GetBegin(), -1024);
    EXPECT_EQ(popup.ImageDyn()->GetEnd(), 200);
    EXPECT_EQ(m.Center->value(), (200 - 1024) / 2);

    auto mr = MakeImage(
        8, 8, [](int c, int) { return c * 10; }, "MR");
    mr->Build_Display();
    TPopupDynamic mrPopup;
    mrPopup.InitDynamic(mr.get());
    // The anatomical presets are added for the CT image only; an MR image leaves the two basic
    // settings.
    EXPECT_EQ(mrPopup.Model().Params.size(), 2u);

    // No image, or an image without a display: nothing is read.
    TPopupDynamic empty;
    DCM_STRUCT* none = nullptr;
    empty.InitDynamic(none);
    auto bare = MakeImage(4, 4, [](int, int) { return 1; });
    empty.InitDynamic(bare.get());
    EXPECT_EQ(empty.ImageDyn(), nullptr);
    EXPECT_EQ(empty.Model().Params.size(), 2u);
}

// Beyond saving the pictures, this checks only that both windows get exposed, which must happen
// before each capture.
TEST(DynamicTest, Screenshots) {
    auto ct = MakeImage(
        8, 8, [](int c, int r) { return c == 0 && r == 0   ? -1024
                                        : c == 1 && r == 0 ? 3071
                                                           : 0; }, "CT");
    ct->Build_Display();
    TPopupDynamic popup;
    popup.InitDynamic(ct.get());
    popup.Execute(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    panelwerk_testing::SaveScreen("dynamic_popup", popup);
    popup.hide();

    IMA_DISP display(4, 4, -1024, 3071, 0, -1, -1);
    TDynamic control;
    control.LoadParameter();
    control.SetImage(&display);
    control.move(40, 40);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    panelwerk_testing::SaveScreen("dynamic_control", control);
}

}  // namespace
