// The titled track bar: value model, messages, OnChange counts, the edit's rules and the layout.
#include <Panelwerk/trackb.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "viewer_fixtures.h"

namespace {

// Compared as a whole string in the table below, so the range in it must match the default 0 to
// 255 of a fresh control.
const std::string M = "Veuillez entrer un nombre compris entre 0 et 255";

// Borrowed pointers to child widgets, valid only while the track bar they came from lives.
struct Parts {
    QSlider* bar;
    QLineEdit* edit;
    QPushButton* up;
};

// The lookup goes by object name and widget type; findChild gives null when either differs, so
// these names are part of what the tests rely on.
Parts Find(TTrackB& t) {
    return {t.findChild<QSlider*>("Bar"), t.findChild<QLineEdit*>("Edit"),
            t.findChild<QPushButton*>("UpButton")};
}

// setText only replaces the text; the Return key is what makes the control take it as a value.
void Type(TTrackB& t, const QString& text) {
    QLineEdit* edit = Find(t).edit;
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

struct Case {
    const char* name;
    // An empty function means the row starts from a fresh control.
    std::function<void(TTrackB&)> setup;  // before OnChange is counted
    std::function<void(TTrackB&)> act;
    // Counted in steps, not in value: at step 0.01 the value 2.55 is position 255.
    int position;
    const char* edit;
    // A typed or assigned value that moves the cursor counts 2, a plus click 1. A refused 300
    // still counts 1, while refused text such as "abc" counts 0.
    int changes;
    std::string message;  // "" for none
    std::string caption;
};

TEST(TrackBTest, ValueModelTable) {
    const std::string unit = "Veuillez entrer une valeur unitaire (comme 1 ou 0.1 ou 0.01)";
    const Case cases[] = {
        {"enter 100", nullptr, [](TTrackB& t) { Type(t, "100"); }, 100, "100", 2, "", ""},
        {"enter abc", nullptr, [](TTrackB& t) { Type(t, "abc"); }, 0, "0", 0, M, "Erreur"},
        {"enter 300", nullptr, [](TTrackB& t) { Type(t, "300"); }, 0, "0", 1, M, "Erreur"},
        {"enter empty", nullptr, [](TTrackB& t) { Type(t, ""); }, 0, "0", 0, M, "Erreur"},
        {"enter lone sign", nullptr, [](TTrackB& t) { Type(t, "-"); }, 0, "0", 0, M, "Erreur"},
        {"enter two marks", nullptr, [](TTrackB& t) { Type(t, "1.2.3"); }, 0, "0", 0, M, "Erreur"},
        {"plus at 255", [](TTrackB& t) { t.SetValue(255); }, [](TTrackB& t) { Find(t).up->click(); }, 255,
         "255", 0, M, "Erreur"},
        {"plus at 10", [](TTrackB& t) { t.SetValue(10); }, [](TTrackB& t) { Find(t).up->click(); }, 11, "11",
         1, "", ""},
        {"BarValue out of range", nullptr, [](TTrackB& t) { t.SetValue(300); }, 0, "0", 1, M, "Erreur"},
        {"BarValue moving the cursor", nullptr, [](TTrackB& t) { t.SetValue(40); }, 40, "40", 2, "", ""},
        {"step 0.5 refused", nullptr, [](TTrackB& t) { t.SetFrequencyValues(0.5); }, 0, "0", 0, unit,
         "Probleme de saisie"},
        {"step 0.1 shows 0.1", [](TTrackB& t) { t.SetFrequencyValues(0.1); },
         [](TTrackB& t) { Find(t).up->click(); }, 1, "0.1", 1, "", ""},
        {"step 0.1, three steps", [](TTrackB& t) { t.SetFrequencyValues(0.1); },
         [](TTrackB& t) {
             // Three single steps must read exactly "0.3", with no rounding residue from adding
             // 0.1 repeatedly.
             for (int i = 0; i < 3; ++i) Find(t).up->click();
         },
         3, "0.3", 3, "", ""},
        {"step 0.01 typed 2.55", [](TTrackB& t) { t.SetFrequencyValues(0.01); },
         [](TTrackB& t) { Type(t, "2.55"); }, 255, "2.55", 2, "", ""},
        {"max raised, limit kept", [](TTrackB& t) { t.SetMax(1000); },
         [](TTrackB& t) { Find(t).bar->setValue(500); }, 255, "255", 2, "", ""},
        {"invert then limit 55",
         [](TTrackB& t) {
             // With invert already on, the limit is taken as given and acts as a lower bound:
             // moving the bar to 10 ends at 55.
             t.SetInvert(true);
             t.SetLimit(55);
         },
         [](TTrackB& t) { Find(t).bar->setValue(10); }, 55, "55", 2, "", ""},
        {"limit 55 then invert",
         [](TTrackB& t) {
             // Turning invert on afterwards mirrors the limit already set: 255 - 55 = 200, so
             // moving the bar to 100 ends at 200.
             t.SetLimit(55);
             t.SetInvert(true);
         },
         [](TTrackB& t) { Find(t).bar->setValue(100); }, 200, "200", 2, "", ""},
        {"flipped, cursor moved left", [](TTrackB& t) { t.SetFlip(true); },
         [](TTrackB& t) { Find(t).bar->setValue(250); }, 250, "5", 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the control, so the recorder exists for the control's whole life,
        // construction included.
        StdRecordingDialogHandler dialogs;
        TTrackB t;
        if (c.setup) c.setup(t);
        // Drops what setup may have raised, so the message checks below cover the action alone.
        dialogs.Clear();
        int changes = 0;
        t.OnChange = [&](QObject* sender) {
            EXPECT_EQ(sender, &t);
            ++changes;
        };
        c.act(t);
        EXPECT_EQ(t.BarPosition(), c.position);
        // Position and text differ when flipped: position 250 shows 255 - 250 = 5.
        EXPECT_EQ(Find(t).edit->text().toStdString(), c.edit);
        EXPECT_EQ(changes, c.changes);
        if (c.message.empty()) {
            EXPECT_TRUE(dialogs.messages.empty());
        } else {
            // Stops the test before messages[0] is read from an empty list; the remaining rows are
            // then not run.
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, c.message);
            EXPECT_EQ(dialogs.messages[0].caption, c.caption);
            EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
        }
    }
}

TEST(TrackBTest, StepsRangeAndTicks) {
    StdRecordingDialogHandler dialogs;
    TTrackB t;
    t.SetFrequencyValues(0.01);
    EXPECT_TRUE(dialogs.messages.empty());
    // The maximum is counted in steps: 255 / 0.01 = 25500.
    EXPECT_EQ(t.BarMaximum(), 25500);
    EXPECT_DOUBLE_EQ(t.GetTickFrequency(), 0.01);
    EXPECT_EQ(Find(t).bar->tickInterval(), 0);
    t.SetFrequencyValues(1.0005);  // within the tolerance: stored, but it divides no whole maximum
    EXPECT_EQ(dialogs.messages.back().text, "Veuillez entrer un diviseur du max ");
    // The earlier step stays in force, since 255 / 1.0005 is about 254.87 and not a whole number
    // of steps.
    EXPECT_DOUBLE_EQ(t.GetFrequencyValues(), 0.01);

    t.SetFrequencyValues(1);
    dialogs.Clear();
    t.SetTickFrequency(0.5);
    t.SetTickFrequency(10);
    // The single message belongs to 0.5, which lies below the lower bound of 1; 10 is accepted
    // silently.
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Veuillez entrer un nombre compris entre 1 et 255");
    EXPECT_EQ(dialogs.messages[0].caption, "ErreurTicks");
    EXPECT_EQ(Find(t).bar->tickInterval(), 10);
    t.SetMax(200);  // resets the tick step to the step
    EXPECT_DOUBLE_EQ(t.GetTickFrequency(), 1);

    // The maximum is 200 here, so 200 and 300 are refused: a minimum must stay strictly below the
    // maximum.
    for (int a : {0, -3, 200, 300}) t.SetMin(a);
    EXPECT_EQ(t.GetMin(), 0);
    t.SetMin(20);
    EXPECT_EQ(t.GetMin(), 20);
    // The same rule from the other side: 20 equals the minimum and 5 is below it, so 200 is kept.
    t.SetMax(20);
    t.SetMax(5);
    EXPECT_EQ(t.GetMax(), 200);
    EXPECT_EQ(t.findChild<QLabel*>("MinLabel")->text(), "20");
    t.SetFlip(true);
    EXPECT_EQ(t.findChild<QLabel*>("MinLabel")->text(), "200");
    EXPECT_EQ(t.findChild<QLabel*>("MaxLabel")->text(), "20");
}

TEST(TrackBTest, LocaleDecimalMark) {
    // Set before the control is built, and process-wide, hence the reset at the end.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    StdRecordingDialogHandler dialogs;
    TTrackB t;
    t.SetFrequencyValues(0.1);
    Find(t).up->click();
    EXPECT_EQ(Find(t).edit->text(), "0,1");
    Type(t, "2,5");
    EXPECT_EQ(t.BarPosition(), 25);
    EXPECT_EQ(Find(t).edit->text(), "2,5");
    // A point is accepted too, but the text is rewritten with the locale's comma.
    Type(t, "3.5");
    EXPECT_EQ(t.BarPosition(), 35);
    EXPECT_EQ(Find(t).edit->text(), "3,5");
    // Without Return, BarValue still reads the pending text.
    Find(t).edit->setText("7,5");
    EXPECT_DOUBLE_EQ(t.BarValue(), 7.5);
    EXPECT_TRUE(dialogs.messages.empty());
    QLocale::setDefault(QLocale::c());
}

TEST(TrackBTest, EditFocusRules) {
    StdRecordingDialogHandler dialogs;
    QWidget window;
    auto* t = new TTrackB(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 100);
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Focus changes are delivered only in an active window, so the checks below depend on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    t->SetValue(40);
    QLineEdit* edit = Find(*t).edit;
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    // Gaining focus empties the edit; leaving it empty brings the value back.
    EXPECT_EQ(edit->text(), "");
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    EXPECT_EQ(edit->text(), "40");
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClicks(edit, "12");
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    EXPECT_EQ(edit->text(), "12");
    // Leaving with typed text keeps that text without moving the cursor, so BarPosition and
    // BarValue differ until Return.
    EXPECT_EQ(t->BarPosition(), 40);
    EXPECT_DOUBLE_EQ(t->BarValue(), 12);
}

TEST(TrackBTest, Layout) {
    TTrackB t;
    EXPECT_EQ(t.size(), QSize(320, 70));
    t.SetInfos(false);
    EXPECT_EQ(t.height(), 32);
    // The control is never shown, so isVisible would be false regardless; isVisibleTo tests the
    // label's own state.
    EXPECT_FALSE(t.findChild<QLabel*>("TitleLabel")->isVisibleTo(&t));
    EXPECT_EQ(t.findChild<QWidget*>("Panel")->y(), -15);
    t.SetTicks(false);
    EXPECT_EQ(t.height(), 25);

    TTrackB v;
    const int length = v.GetLength();
    v.SetVertical(true);
    EXPECT_GT(v.height(), v.width());
    EXPECT_TRUE(v.GetAtLeft());
    // Length is measured along the bar, so it survives the change of orientation both ways.
    EXPECT_EQ(v.GetLength(), length);
    EXPECT_EQ(Find(v).bar->orientation(), Qt::Vertical);
    EXPECT_LT(Find(v).edit->y(), v.findChild<QWidget*>("Panel")->y());
    v.SetVertical(false);
    EXPECT_GT(v.width(), v.height());
    EXPECT_EQ(v.GetLength(), length);
}

// Only the window's exposure is asserted; the picture is saved for a person to look at.
TEST(TrackBTest, Screenshot) {
    QWidget window;
    window.setWindowTitle("TTrackB");
    auto* plain = new TTrackB(&window);
    plain->SetTitle("Maximum");
    plain->SetValue(100);
    auto* flipped = new TTrackB(&window);
    flipped->move(0, 80);
    flipped->SetFlip(true);
    flipped->SetTitle("Flip");
    auto* left = new TTrackB(&window);
    left->move(0, 160);
    left->SetLeft(true);
    left->SetTitle("AtLeft");
    auto* vertical = new TTrackB(&window);
    vertical->move(360, 0);
    vertical->SetVertical(true);
    vertical->SetTitle("Vertical");
    window.resize(460, 420);
    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    panelwerk_testing::SaveScreen("trackb", window);
}

}  // namespace
