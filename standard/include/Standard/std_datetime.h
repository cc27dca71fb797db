// Dates and times: STD_DATE (a calendar date) and STD_TIME (a time of day with hundredths of a
// second), the small value types with which DICOM header dates and times are read, normalised
// and written, identifiers stamped and elapsed times measured. Neither type checks the values it
// is given; IsDate and IsTime tell whether a value is valid.
#pragma once

#include <cstdint>
#include <string>

class STD_DATE {
  public:
    STD_DATE();  // today, from the local clock
    STD_DATE(unsigned short year, unsigned char month, unsigned char day);
    explicit STD_DATE(const std::string& text);  // as FromCString

    void SetDate(unsigned short year, unsigned char month, unsigned char day);
    void SetYear(unsigned short value) { year = value; }
    void SetMonth(unsigned char value) { month = value; }
    void SetDay(unsigned char value) { day = value; }
    unsigned short GetYear() const { return year; }
    unsigned char GetMonth() const { return month; }
    unsigned char GetDay() const { return day; }

    // 1600 <= year <= 2500, a real month and a day that exists in it (leap years counted).
    bool IsDate() const;

    // Reads "YYYYMMDD" or "YYYY?MM?DD" with one separator character after the year and one after
    // the month ('-' and '+' read as signs: "2015-03-02" gives month 0). Missing digits read 0.
    void FromCString(const std::string& text);

    // Year (no leading zeros), month and day on 2 digits, joined by the first character of sep
    // (nothing when sep is null or empty): 2015/03/02.
    std::string ToCString(const char* sep) const;
    // Day, month, year: 02/03/2015.
    std::string ToCString2(const char* sep) const;
    // Year on 4 digits, month, day, joined by the whole separator text: 0987/01/01.
    std::string ToString(const char* sep) const;

    bool operator==(const STD_DATE& other) const;
    bool operator!=(const STD_DATE& other) const { return !(*this == other); }
    bool operator<(const STD_DATE& other) const;
    bool operator>(const STD_DATE& other) const { return other < *this; }

  private:
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

class STD_TIME {
  public:
    // The current local time with the given hundredths (stored unchanged).
    explicit STD_TIME(unsigned short hundredths);
    // Stored with carries, as SetTime.
    STD_TIME(unsigned short hours, unsigned short minutes, unsigned short seconds, unsigned short hundredths);
    explicit STD_TIME(const std::string& text);  // as FromCString

    // Carries hundredths into seconds, seconds into minutes, minutes into hours; hours are not
    // reduced modulo 24 (23:59:59 + 100 hundredths gives 24:00:00).
    void SetTime(unsigned short hours, unsigned short minutes, unsigned short seconds,
                 unsigned short hundredths);
    void SetHundreds(unsigned short value);
    void SetSeconds(unsigned short value);
    void SetMinutes(unsigned short value);
    void SetHours(unsigned short value) { hours = value; }
    unsigned short GetHundreds() const { return hundredths; }
    unsigned short GetSeconds() const { return seconds; }
    unsigned short GetMinutes() const { return minutes; }
    unsigned short GetHours() const { return hours; }

    bool IsTime() const;  // hours <= 23, minutes and seconds <= 59, hundredths <= 99

    // Reads "HHMMSSFF" or "HH?MM?SS?FF" (fields as read, no carries; missing fields read 0):
    // "15:30:45.12", "15304512", "153045123456" and "1530" all work.
    void FromCString(const std::string& text);

    // Hours, minutes, seconds and hundredths on 2 digits joined by the first character of sep
    // (nothing when sep is null or empty): 09:05:07:03.
    std::string ToCString(const char* sep) const;
    // The same fields joined by the whole separator text.
    std::string ToString(const char* sep) const;

    bool operator==(const STD_TIME& other) const;
    bool operator!=(const STD_TIME& other) const { return !(*this == other); }
    bool operator<(const STD_TIME& other) const;
    bool operator>(const STD_TIME& other) const { return other < *this; }

    // Seconds since midnight: hours x 3600 + minutes x 60 + seconds + hundredths x 0.01.
    double ConvertToSeconds() const;

  private:
    // The order of the C runtime's time record.
    uint16_t minutes = 0;
    uint16_t hours = 0;
    uint16_t hundredths = 0;
    uint16_t seconds = 0;
};

STD_DATE Std_GetCurrentDate();  // today
STD_TIME Std_GetCurrentTime();  // now, with the clock's hundredths (or the installed source's time)

// Where Std_GetCurrentTime reads the time of day: a function installed here (tests fix the clock
// to check numbers made from the time), or the system clock when null. Returns the previous
// source.
using StdTimeSource = STD_TIME (*)();
StdTimeSource Std_SetCurrentTimeSource(StdTimeSource source);
