/*
 * Checks a calendar date and turns it into a day count from 1899-12-30, setting value only when
 * the date is valid.
 */
#include <Standard/std_datetime_value.h>

#include <cstdint>

bool Std_EncodeDate(int year, int month, int day, TDateTime& value) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    // Days from the civil date (proleptic Gregorian calendar) to 1970-01-01, then to 1899-12-30.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Months run from March, which puts a leap day at the year's end: 1970-01-01 gives y 1969, mp
    // 10, doy 306 and days1970 0.
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days1970 = era * 146097 + doe - 719468;
    value = static_cast<double>(days1970 + 25569);
    return true;
}
