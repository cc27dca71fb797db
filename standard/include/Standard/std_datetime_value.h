// Calendar dates as day values: TDateTime counts days (the fraction is the time of day) from
// 30 December 1899, the origin of the date values that other systems of the field exchange. And
// the one date separator with which dates are shown to the user.
#pragma once

// Days from 30/12/1899 00:00; 1.5 is 31/12/1899 at noon.
using TDateTime = double;

// The separator of day, month and year in dates shown to the user (24/03/2011).
inline constexpr char Std_DateSeparator = '/';

// The day value of a calendar date at midnight. False, value untouched, for a date that does not
// exist (month outside 1-12, day outside the month, year outside 1-9999).
[[nodiscard]] bool Std_EncodeDate(int year, int month, int day, TDateTime& value);
