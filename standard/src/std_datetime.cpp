/*
 * Holds calendar dates and times of day to a hundredth of a second, reads them from text with or
 * without separators, and writes them back. Parsing and setting do not reject bad values: they are
 * stored, and IsDate or IsTime tells afterwards whether the result is usable. Current values come
 * from the local system clock, except that Std_GetCurrentTime asks a replaceable source first when
 * one is set.
 */
#include <Standard/std_datetime.h>
#include <Standard/std_strings.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>

namespace {

// localtime_r fills the caller's own structure, so concurrent calls do not share a buffer as they
// would with localtime.
std::tm LocalNow(long* microseconds = nullptr) {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    if (microseconds) *microseconds = now.tv_usec;
    return local;
}

// The characters [position, position + 2) of the text, shorter or empty past its end.
std::string Field(const std::string& text, size_t position, size_t length = 2) {
    // The test is needed because substr throws when the position lies beyond the end; short texts
    // give empty fields instead.
    return position >= text.size() ? std::string() : text.substr(position, length);
}

// Text without leading digits gives 0, which is how missing fields become 0.
long Number(const std::string& text) {
    return std::atol(text.c_str());
}

// Two is the least width, not a limit: 7 gives "07", 123 gives "123".
std::string TwoDigits(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u", value);
    return buffer;
}

std::string FirstCharacter(const char* sep) {
    return sep && *sep ? std::string(1, *sep) : std::string();
}

}  // namespace

STD_DATE::STD_DATE() {
    const std::tm local = LocalNow();
    SetDate(static_cast<unsigned short>(local.tm_year + 1900), static_cast<unsigned char>(local.tm_mon + 1),
            static_cast<unsigned char>(local.tm_mday));
}

STD_DATE::STD_DATE(unsigned short y, unsigned char m, unsigned char d) : year(y), month(m), day(d) {}

STD_DATE::STD_DATE(const std::string& text) : year(0), month(0), day(0) {
    FromCString(text);
}

void STD_DATE::SetDate(unsigned short y, unsigned char m, unsigned char d) {
    year = y;
    month = m;
    day = d;
}

// The month is checked before it indexes the table. Of the century years only multiples of 400 are
// leap: 2000 has a February 29, 1900 has not.
bool STD_DATE::IsDate() const {
    if (year < 1600 || year > 2500 || month < 1 || month > 12 || day < 1) return false;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : lengths[month - 1];
    return day <= length;
}

// Each field is tried at its packed place, then one or two characters further on. "20240315" reads
// month at 4 and day at 6; in "2024/03/15" those places hold "/0" and "3/", so 5 and 8 are read.
// An empty field passes Std_IsInt, so "2024" gives month and day 0, which IsDate refuses.
void STD_DATE::FromCString(const std::string& text) {
    year = static_cast<uint16_t>(Number(Field(text, 0, 4)));
    const std::string monthDigits = Field(text, 4);
    month = static_cast<uint8_t>(Number(Std_IsInt(monthDigits) ? monthDigits : Field(text, 5)));
    const std::string dayDigits = Field(text, 6);
    day = static_cast<uint8_t>(Number(Std_IsInt(dayDigits) ? dayDigits : Field(text, 8)));
}

// Uses just the first character of sep and does not pad the year, unlike ToString, which takes the
// whole of sep and gives the year at least four digits: 987 comes out as "987" here and "0987"
// there.
std::string STD_DATE::ToCString(const char* sep) const {
    const std::string s = FirstCharacter(sep);
    return std::to_string(year) + s + TwoDigits(month) + s + TwoDigits(day);
}

std::string STD_DATE::ToCString2(const char* sep) const {
    const std::string s = FirstCharacter(sep);
    return TwoDigits(day) + s + TwoDigits(month) + s + std::to_string(year);
}

std::string STD_DATE::ToString(const char* sep) const {
    const std::string s = sep ? sep : "";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04u", static_cast<unsigned>(year));
    return buffer + s + TwoDigits(month) + s + TwoDigits(day);
}

bool STD_DATE::operator==(const STD_DATE& other) const {
    return year == other.year && month == other.month && day == other.day;
}

bool STD_DATE::operator<(const STD_DATE& other) const {
    return std::tie(year, month, day) < std::tie(other.year, other.month, other.day);
}

// The current time of day with the given hundredths, stored as they are: 150 is not carried into
// the seconds, and IsTime then fails.
STD_TIME::STD_TIME(unsigned short f) {
    const std::tm local = LocalNow();
    hours = static_cast<uint16_t>(local.tm_hour);
    minutes = static_cast<uint16_t>(local.tm_min);
    seconds = static_cast<uint16_t>(local.tm_sec);
    hundredths = f;
}

STD_TIME::STD_TIME(unsigned short h, unsigned short m, unsigned short s, unsigned short f) {
    SetTime(h, m, s, f);
}

STD_TIME::STD_TIME(const std::string& text) {
    FromCString(text);
}

// Excess moves up a field at a time, and each quotient is taken before its field is reduced. 23,
// 59, 59 with 150 hundredths becomes 24:00:00 and 50; hours are not wrapped at 24, so IsTime
// refuses that result.
void STD_TIME::SetTime(unsigned short h, unsigned short m, unsigned short s, unsigned short f) {
    hundredths = static_cast<uint16_t>(f % 100);
    seconds = static_cast<uint16_t>(s + f / 100);
    minutes = static_cast<uint16_t>(m + seconds / 60);
    seconds = static_cast<uint16_t>(seconds % 60);
    hours = static_cast<uint16_t>(h + minutes / 60);
    minutes = static_cast<uint16_t>(minutes % 60);
}

// Replaces the hundredths but adds their excess to the seconds already held, so repeated calls
// with 100 or more keep advancing the time.
void STD_TIME::SetHundreds(unsigned short f) {
    hundredths = static_cast<uint16_t>(f % 100);
    seconds = static_cast<uint16_t>(seconds + f / 100);
    minutes = static_cast<uint16_t>(minutes + seconds / 60);
    seconds = static_cast<uint16_t>(seconds % 60);
    hours = static_cast<uint16_t>(hours + minutes / 60);
    minutes = static_cast<uint16_t>(minutes % 60);
}

// At 10:59, 130 seconds leave 10 seconds and carry 2 minutes: 61 minutes become 11:01.
void STD_TIME::SetSeconds(unsigned short s) {
    seconds = static_cast<uint16_t>(s % 60);
    minutes = static_cast<uint16_t>(minutes + s / 60);
    hours = static_cast<uint16_t>(hours + minutes / 60);
    minutes = static_cast<uint16_t>(minutes % 60);
}

void STD_TIME::SetMinutes(unsigned short m) {
    minutes = static_cast<uint16_t>(m % 60);
    hours = static_cast<uint16_t>(hours + m / 60);
}

bool STD_TIME::IsTime() const {
    return hours <= 23 && minutes <= 59 && seconds <= 59 && hundredths <= 99;
}

// The two characters after the hours decide the layout for the whole text: "14300520" is read in
// steps of 2, "14:30:05:20" in steps of 3. Fields are stored without carrying, and missing ones
// become 0.
void STD_TIME::FromCString(const std::string& text) {
    hours = static_cast<uint16_t>(Number(Field(text, 0)));
    const bool packed = Std_IsInt(Field(text, 2));
    const size_t step = packed ? 2 : 3;
    minutes = static_cast<uint16_t>(Number(Field(text, step)));
    seconds = static_cast<uint16_t>(Number(Field(text, 2 * step)));
    hundredths = static_cast<uint16_t>(Number(Field(text, 3 * step)));
}

std::string STD_TIME::ToCString(const char* sep) const {
    // The temporary string lives until the full call has returned, so the pointer stays valid
    // inside ToString.
    return ToString(FirstCharacter(sep).c_str());
}

std::string STD_TIME::ToString(const char* sep) const {
    const std::string s = sep ? sep : "";
    return TwoDigits(hours) + s + TwoDigits(minutes) + s + TwoDigits(seconds) + s + TwoDigits(hundredths);
}

bool STD_TIME::operator==(const STD_TIME& other) const {
    return hours == other.hours && minutes == other.minutes && seconds == other.seconds &&
           hundredths == other.hundredths;
}

bool STD_TIME::operator<(const STD_TIME& other) const {
    return std::tie(hours, minutes, seconds, hundredths) <
           std::tie(other.hours, other.minutes, other.seconds, other.hundredths);
}

// 1 hour, 1 minute, 1 second and 50 hundredths give 3661.5.
double STD_TIME::ConvertToSeconds() const {
    return hours * 3600.0 + minutes * 60.0 + seconds + hundredths * 0.01;
}

// Reads the system clock even when a time source is set, so the date does not follow a replaced
// time.
STD_DATE Std_GetCurrentDate() {
    return STD_DATE();
}

namespace {
// Null means the system clock. Atomic, so one thread may change the source while others ask for
// the time.
std::atomic<StdTimeSource> timeSource{nullptr};
}  // namespace

// Returns the source it replaces, so that a caller can put it back later.
StdTimeSource Std_SetCurrentTimeSource(StdTimeSource source) {
    return timeSource.exchange(source);
}

STD_TIME Std_GetCurrentTime() {
    // The pointer is loaded once, so the one tested is the one called even if the source changes
    // in between.
    if (const StdTimeSource source = timeSource.load()) return source();
    long microseconds = 0;
    const std::tm local = LocalNow(&microseconds);
    // Microseconds are cut, not rounded: 987654 gives 98, and the result stays within 0 to 99.
    return STD_TIME(static_cast<unsigned short>(local.tm_hour), static_cast<unsigned short>(local.tm_min),
                    static_cast<unsigned short>(local.tm_sec),
                    static_cast<unsigned short>(microseconds / 10000));
}
