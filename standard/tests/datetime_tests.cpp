/*
 * Pins down the text forms, parsing, validity rules, ordering and carries of STD_DATE and
 * STD_TIME, mostly through tables of cases. Parsing and validity are separate steps: a text with
 * missing or impossible parts still gives an object, and IsDate or IsTime tells whether it is a
 * real date or time. Tests that read the clock check only what holds at any moment. The last test
 * replaces the clock by a fixed source and has to remove it again, because the source outlives the
 * objects that use it.
 */
#include <Standard/std_datetime.h>
#include <gtest/gtest.h>

// ToCString takes only the first character of its separator, so "-." separates with "-", and null
// or empty means none. ToString puts the whole separator between the parts. They also differ on
// short years: ToString pads 987 to "0987", ToCString leaves it at three digits.
TEST(StdDate, TextForms) {
    const STD_DATE date(2015, 3, 2);
    EXPECT_EQ(date.ToCString("/"), "2015/03/02");
    EXPECT_EQ(date.ToCString(nullptr), "20150302");
    EXPECT_EQ(date.ToCString(""), "20150302");
    EXPECT_EQ(date.ToCString("-."), "2015-03-02");
    EXPECT_EQ(date.ToCString2("/"), "02/03/2015");
    EXPECT_EQ(date.ToString("/"), "2015/03/02");
    EXPECT_EQ(date.ToString(" - "), "2015 - 03 - 02");
    EXPECT_EQ(STD_DATE(987, 1, 1).ToString("/"), "0987/01/01");
    EXPECT_EQ(STD_DATE(987, 1, 1).ToCString("/"), "987/01/01");
    EXPECT_EQ(STD_DATE(12345, 1, 1).ToCString(nullptr), "123450101");  // beyond four digits: all of them
}

TEST(StdDate, Parsing) {
    struct Case {
        const char* text;
        int year, month, day;
    };
    // Parts the text lacks, or that are not digits, come out as 0 without any error: "201503"
    // gives day 0, which IsDate then refuses.
    const Case cases[] = {
        {"20150302", 2015, 3, 2},   {"2015.03.02", 2015, 3, 2},
        {"2015/03/02", 2015, 3, 2}, {"2015-03-02", 2015, 0, 2},  // '-' reads as a sign
        {"2015", 2015, 0, 0},       {"", 0, 0, 0},
        {"abcd.ef.gh", 0, 0, 0},    {"201503", 2015, 3, 0},
    };
    for (const auto& c : cases) {
        const STD_DATE date{std::string(c.text)};
        EXPECT_EQ(date.GetYear(), c.year) << c.text;
        EXPECT_EQ(date.GetMonth(), c.month) << c.text;
        EXPECT_EQ(date.GetDay(), c.day) << c.text;
    }
}

TEST(StdDate, ValidityAndOrder) {
    struct Case {
        int year, month, day;
        bool valid;
    };
    // Years from 1600 to 2500 are accepted, both ends included. 2000 divides by 400 and has a 29
    // February; 1900 and 2100 divide by 100 but not by 400 and have none.
    const Case cases[] = {
        {2000, 2, 29, true},  {2016, 2, 29, true},  {1900, 2, 29, false}, {2100, 2, 29, false},
        {2016, 2, 30, false}, {1599, 6, 1, false},  {2501, 6, 1, false},  {1600, 1, 1, true},
        {2500, 12, 31, true}, {2019, 4, 31, false}, {2019, 4, 30, true},  {2019, 13, 1, false},
        {2019, 0, 1, false},  {2019, 1, 0, false},  {2019, 8, 31, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(STD_DATE(c.year, c.month, c.day).IsDate(), c.valid)
            << c.year << "-" << c.month << "-" << c.day;
    }
    // The dates are chosen so that the parts disagree: here day 10 is above day 1, and in the next
    // line month 5 is below month 6, yet the year decides first.
    EXPECT_TRUE(STD_DATE(2019, 5, 10) < STD_DATE(2020, 6, 1));
    EXPECT_FALSE(STD_DATE(2020, 5, 10) < STD_DATE(2019, 6, 1));
    EXPECT_TRUE(STD_DATE(2020, 5, 10) > STD_DATE(2019, 6, 1));
    EXPECT_TRUE(STD_DATE(2020, 5, 10) < STD_DATE(2020, 5, 11));
    // Equal dates are neither below nor above each other, the strict order that standard sorting
    // requires.
    EXPECT_FALSE(STD_DATE(2020, 5, 10) < STD_DATE(2020, 5, 10));
    EXPECT_FALSE(STD_DATE(2020, 5, 10) > STD_DATE(2020, 5, 10));
    EXPECT_TRUE(STD_DATE(2020, 5, 10) == STD_DATE(2020, 5, 10));
    EXPECT_TRUE(STD_DATE(2020, 5, 10) != STD_DATE(2020, 6, 10));
    EXPECT_TRUE(Std_GetCurrentDate().IsDate());
}

TEST(StdTime, Carries) {
    struct Case {
        const char* what;
        STD_TIME time;
        int h, m, s, f;
    };
    // The setter replaces the old 10 minutes and carries the excess: 130 minutes are 2 hours and
    // 10 minutes, so 1:10 becomes 3:10.
    STD_TIME minutes(1, 10, 0, 0);
    minutes.SetMinutes(130);
    STD_TIME hours(1, 10, 0, 0);
    hours.SetHours(30);
    // 150 seconds are 2 minutes and 30 seconds; 59 + 2 minutes is 61, which carries once more and
    // gives 2:01:30.
    STD_TIME seconds(1, 59, 30, 0);
    seconds.SetSeconds(150);
    STD_TIME hundreds(0, 59, 59, 50);
    hundreds.SetHundreds(250);
    // Carries run from hundredths up to hours and stop there. In the constructor case 250
    // hundredths are 2 seconds and 50, 59 + 2 seconds is 61, and the minute carried fills the
    // hour: 2:00:01.50. Hours are not wrapped at midnight, so 24 and 30 stay as they are.
    const Case cases[] = {
        {"constructor", STD_TIME(1, 59, 59, 250), 2, 0, 1, 50},
        {"past midnight", STD_TIME(23, 59, 59, 100), 24, 0, 0, 0},
        {"SetMinutes", minutes, 3, 10, 0, 0},
        {"SetHours", hours, 30, 10, 0, 0},
        {"SetSeconds", seconds, 2, 1, 30, 0},
        {"SetHundreds", hundreds, 1, 0, 1, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.time.GetHours(), c.h) << c.what;
        EXPECT_EQ(c.time.GetMinutes(), c.m) << c.what;
        EXPECT_EQ(c.time.GetSeconds(), c.s) << c.what;
        EXPECT_EQ(c.time.GetHundreds(), c.f) << c.what;
    }
}

TEST(StdTime, TextFormsAndParsing) {
    const STD_TIME time(9, 5, 7, 3);
    EXPECT_EQ(time.ToCString(":"), "09:05:07:03");
    EXPECT_EQ(time.ToCString(nullptr), "09050703");
    EXPECT_EQ(time.ToCString(":."), "09:05:07:03");
    EXPECT_EQ(time.ToString(" / "), "09 / 05 / 07 / 03");

    struct Case {
        const char* text;
        int h, m, s, f;
    };
    // Digits after the hundredths are dropped, and missing parts are 0. Unlike the constructor
    // from numbers, parsing does not carry: 99 stays 99 in each part.
    const Case cases[] = {
        {"15:30:45.12", 15, 30, 45, 12},
        {"15304512", 15, 30, 45, 12},
        {"153045123456", 15, 30, 45, 12},
        {"1530", 15, 30, 0, 0},
        {"15", 15, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"23:59:59.99", 23, 59, 59, 99},
        {"99:99:99:99", 99, 99, 99, 99},
    };
    for (const auto& c : cases) {
        const STD_TIME parsed{std::string(c.text)};
        EXPECT_EQ(parsed.GetHours(), c.h) << c.text;
        EXPECT_EQ(parsed.GetMinutes(), c.m) << c.text;
        EXPECT_EQ(parsed.GetSeconds(), c.s) << c.text;
        EXPECT_EQ(parsed.GetHundreds(), c.f) << c.text;
    }
}

TEST(StdTime, ValidityOrderAndSeconds) {
    EXPECT_TRUE(STD_TIME(std::string("23:59:59.99")).IsTime());
    // An hour of 24 can be held, as the carry past midnight shows, but it is not a valid time of
    // day.
    EXPECT_FALSE(STD_TIME(std::string("24:00")).IsTime());
    EXPECT_FALSE(STD_TIME(std::string("10:60")).IsTime());
    // 3600 + 60 + 1 seconds and 50 hundredths make 3661.5.
    EXPECT_DOUBLE_EQ(STD_TIME(1, 1, 1, 50).ConvertToSeconds(), 3661.5);
    EXPECT_TRUE(STD_TIME(1, 0, 0, 0) < STD_TIME(1, 0, 0, 1));
    EXPECT_TRUE(STD_TIME(2, 0, 0, 0) > STD_TIME(1, 59, 59, 99));
    EXPECT_FALSE(STD_TIME(1, 2, 3, 4) < STD_TIME(1, 2, 3, 4));
    EXPECT_FALSE(STD_TIME(1, 2, 3, 4) > STD_TIME(1, 2, 3, 4));
    EXPECT_TRUE(STD_TIME(1, 2, 3, 4) == STD_TIME(1, 2, 3, 4));
    EXPECT_TRUE(STD_TIME(1, 2, 3, 4) != STD_TIME(1, 2, 3, 5));

    const STD_TIME now(0);
    EXPECT_EQ(now.GetHundreds(), 0);
    EXPECT_TRUE(now.IsTime());
    EXPECT_TRUE(Std_GetCurrentTime().IsTime());
}

TEST(StdTime, InstalledSourceReplacesTheClockUntilRemoved) {
    const StdTimeSource fixed = [] { return STD_TIME(10, 0, 0, 0); };
    const StdTimeSource previous = Std_SetCurrentTimeSource(fixed);
    // Setting a source returns the one it replaces; null means the clock was in use, so this also
    // needs earlier tests to have removed theirs.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(Std_GetCurrentTime().ToCString(""), "10000000");
    // Null brings the clock back. Left installed, the fixed source would give 10:00 to later tests
    // in the same process.
    EXPECT_EQ(Std_SetCurrentTimeSource(nullptr), fixed);
    EXPECT_TRUE(Std_GetCurrentTime().IsTime());
}
