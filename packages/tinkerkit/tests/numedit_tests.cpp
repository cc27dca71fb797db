// The numeric edit: its key filter through real key events, and the corrections on leaving.
#include <Tinkerkit/numedit.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>

namespace {

TEST(NumEdit, ExitCorrections) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {{".5", "0.50"},       {"5.", "5.00"}, {"5.3", "5.30"},  {"5.25", "5.25"},
                          {"12.345", "12.345"}, {"-", "0"},     {"-.5", "-0.50"}, {"-.", "0"},
                          {"-5.5", "-5.50"},    {".", "0.00"},  {"", ""},         {"7", "7"},
                          {"1.2.3", "1.2.30"}};
    for (const Case& c : cases) EXPECT_EQ(TNumEdit::ExitControl(c.before), QString(c.after)) << c.before;
}

TEST(NumEdit, TypedKeysAreFilteredOnTheWholeText) {
    TNumEdit edit;
    edit.show();
    EXPECT_EQ(edit.text(), "0.00");
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);
    edit.selectAll();
    QTest::keyClicks(&edit, ".-a");  // the whole text already holds "." and is not empty
    EXPECT_EQ(edit.text(), "0.00");
    QTest::keyClicks(&edit, "4");  // a digit replaces the selection
    EXPECT_EQ(edit.text(), "4");
    QTest::keyClicks(&edit, "2.5.x-");
    EXPECT_EQ(edit.text(), "42.5");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "42.");
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "42.");
    edit.clear();
    QTest::keyClicks(&edit, "-3");
    EXPECT_EQ(edit.text(), "-3");
}

}  // namespace
