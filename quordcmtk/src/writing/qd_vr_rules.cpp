// The rules a text value must follow to be written with its value representation: the form of dates,
// times, numbers, UIDs, ages and codes, and the length of the texts.
#include <QuorDcmtk/quordcmtk.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace quordcmtk {

namespace {

// False when the range runs past the end of the text, so callers need no length check of their
// own. A count of zero passes, which is why callers that need at least one digit test for
// emptiness themselves.
bool Digits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Call only on a range Digits has accepted: std::stoi throws when it finds no number. The callers
// read two or four digits, so the result cannot overflow an int.
int Number(const std::string& text, size_t from, size_t count) {
    return std::stoi(text.substr(from, count));
}

// 2024 and 2000 are leap years, 1900 is not: a century counts only when 400 divides it.
bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to lie in 1 to 12, since it indexes the table directly.
int DaysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// YYYYMMDD, a real day of the calendar.
bool IsDate(const std::string& v) {
    if (v.size() != 8 || !Digits(v, 0, 8)) return false;
    const int year = Number(v, 0, 4), month = Number(v, 4, 2), day = Number(v, 6, 2);
    // The month is tested before DaysIn is called, and the short circuit keeps a month of 00 or 13
    // from indexing outside its table. 20230229 fails here because DaysIn gives 28.
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month);
}

// HH[MM[SS[.F{1,6}]]] from position `from` to the end.
bool IsTime(const std::string& v, size_t from = 0) {
    // substr throws when from lies beyond the end; IsDateTime passes 8 only once it has counted
    // more than eight characters.
    const std::string t = v.substr(from);
    const size_t dot = t.find('.');
    const std::string whole = t.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) return false;
    // Must come before the calls to Number below, which rely on every character being a digit.
    if (!Digits(whole, 0, whole.size())) return false;
    if (Number(whole, 0, 2) > 23) return false;
    if (whole.size() >= 4 && Number(whole, 2, 2) > 59) return false;
    if (whole.size() == 6 && Number(whole, 4, 2) > 60) return false;  // a leap second
    if (dot == std::string::npos) return true;
    const size_t fraction = t.size() - dot - 1;
    // A fraction may follow only full seconds: 101530.25 has six digits before the dot and two
    // after it and passes, while 1015.5 and 101530. fail.
    return whole.size() == 6 && fraction >= 1 && fraction <= 6 && Digits(t, dot + 1, fraction);
}

// YYYY[MM[DD[HH[MM[SS[.F{1,6}]]]]]][&ZZXX].
bool IsDateTime(const std::string& v) {
    std::string t = v;
    // Neither the date nor the time holds a sign, so the first one found starts the offset. It is
    // checked and cut off here, leaving the rest to be measured without it.
    const size_t sign = t.find_first_of("+-");
    if (sign != std::string::npos) {
        const std::string zone = t.substr(sign + 1);
        if (zone.size() != 4 || !Digits(zone, 0, 4) || Number(zone, 0, 2) > 14 || Number(zone, 2, 2) > 59)
            return false;
        t = t.substr(0, sign);
    }
    const size_t dot = t.find('.');
    const size_t whole = dot == std::string::npos ? t.size() : dot;
    // The year takes four digits and each later part two, so only even counts from 4 to 14 can end
    // on a whole part.
    if (whole < 4 || whole > 14 || whole % 2 != 0 || !Digits(t, 0, whole)) return false;
    if (whole >= 6) {
        const int month = Number(t, 4, 2);
        if (month < 1 || month > 12) return false;
        if (whole >= 8) {
            const int day = Number(t, 6, 2);
            // The day is checked against its own year and month, so 20240229 passes and 20230229
            // does not.
            if (day < 1 || day > DaysIn(Number(t, 0, 4), month)) return false;
        }
    }
    // With no hour present there is nothing a fraction could belong to, so a dot is refused.
    if (whole <= 8) return dot == std::string::npos;
    // The time rules apply unchanged to what follows the date: for 20240229101530.5, IsTime sees
    // 101530.5.
    return IsTime(t, 8);
}

// [+-] digits [. digits] [E [+-] digits], with at least one digit before the exponent.
bool IsDecimal(const std::string& v) {
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    // Counts the digits on both sides of the point together, so .5 and 5. pass while a lone point
    // fails.
    size_t digits = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, ++digits;
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // The scan must have used up the whole value: 1.5mm stops at position 3 of 5 and fails.
    return i == v.size();
}

bool IsInteger(const std::string& v) {
    size_t i = v.empty() || (v[0] != '+' && v[0] != '-') ? 0 : 1;
    // The limit of 11 digits keeps std::stoll from overflowing and throwing. 2147483648 has ten
    // digits and gets through here, then fails the range test below.
    if (i == v.size() || !Digits(v, i, v.size() - i) || v.size() - i > 11) return false;
    const long long n = std::stoll(v);
    return n >= INT32_MIN && n <= INT32_MAX;
}

bool IsUid(const std::string& v) {
    if (v.size() > 64) return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = v.find('.', start);
        const std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part covers an empty value, a leading or trailing dot and two dots in a row. A
        // single 0 is allowed, so 1.0.2 passes and 1.02 does not.
        if (part.empty() || !Digits(part, 0, part.size()) || (part.size() > 1 && part[0] == '0'))
            return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

bool IsAge(const std::string& v) {
    return v.size() == 4 && Digits(v, 0, 3) && (v[3] == 'D' || v[3] == 'W' || v[3] == 'M' || v[3] == 'Y');
}

bool IsCode(const std::string& v) {
    if (v.size() > 16) return false;
    for (char c : v)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == ' ' || c == '_'))
            return false;
    return true;
}

// Characters of a UTF-8 text (continuation bytes do not count).
size_t Characters(const std::string& text) {
    // A continuation byte has 10 as its top two bits. An e with an acute accent is the bytes C3 A9
    // and adds one, for C3 alone.
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

bool HasControl(const std::string& text, bool linesAllowed) {
    for (unsigned char c : text) {
        if (c >= 0x20 || c == 0x1B) continue;  // ESC opens a character set switch
        if (linesAllowed && (c == '\r' || c == '\n' || c == '\f' || c == '\t')) continue;
        return true;
    }
    return false;
}

// Splits at each backslash and keeps empty values, so the result has at least one entry: a text
// ending in a backslash gives an empty last one.
std::vector<std::string> Values(const std::string& text) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find('\\', start);
        values.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) return values;
        start = cut + 1;
    }
}

// Trailing blanks always go, leading ones only on request. A text of blanks alone becomes empty.
std::string Trim(const std::string& text, bool leading) {
    const size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) return std::string();
    const size_t first = leading ? text.find_first_not_of(' ') : 0;
    return text.substr(first, last - first + 1);
}

}  // namespace

// Returns an empty string when the text is acceptable, otherwise the message of the rule it
// breaks. The first value to fail decides, and a representation in neither table is accepted
// unchecked.
std::string ValueRule(const std::string& vr, const std::string& text) {
    if (text.empty()) return std::string();  // an empty value empties the element
    struct Rule {
        const char* vr;
        bool (*valid)(const std::string&);
        bool leadingBlanks;  // leading blanks are padding, not part of the value
        const char* text;
    };
    // The lambdas add a length limit to the form check. For DT, 26 is the longest form: 14 digits,
    // a dot, six fraction digits and a five-character offset. IsTime also needs one because its
    // second parameter, though defaulted, keeps it from converting to this pointer type.
    static const Rule rules[] = {
        {"DA", IsDate, false, "a date is written YYYYMMDD and names a real day (DA)"},
        {"TM", [](const std::string& v) { return v.size() <= 14 && IsTime(v); }, false,
         "a time is written HH, HHMM, HHMMSS or HHMMSS.FFFFFF, hours 00 to 23, minutes 00 to 59 (TM)"},
        {"DT", [](const std::string& v) { return v.size() <= 26 && IsDateTime(v); }, false,
         "a date and time is written YYYYMMDDHHMMSS.FFFFFF (later parts optional), then an optional "
         "offset +HHMM or -HHMM (DT)"},
        {"DS", [](const std::string& v) { return v.size() <= 16 && IsDecimal(v); }, true,
         "a decimal string is a number such as -1.5 or 2.5E3, with '.' as the decimal point, at most "
         "16 characters (DS)"},
        {"IS", [](const std::string& v) { return v.size() <= 12 && IsInteger(v); }, true,
         "an integer string is a whole number from -2147483648 to 2147483647 (IS)"},
        {"UI", IsUid, false,
         "a UID is at most 64 characters: numbers separated by '.', none empty and none with a leading "
         "zero (UI)"},
        {"AS", IsAge, false, "an age is three digits and D, W, M or Y, as in 045Y (AS)"},
        {"CS", IsCode, true, "a code string is at most 16 capital letters, digits, spaces or '_' (CS)"},
    };
    for (const Rule& rule : rules) {
        if (vr != rule.vr) continue;
        for (const std::string& value : Values(text)) {
            // Blanks are removed before the check, so padding does not count towards a length
            // limit.
            const std::string v = Trim(value, rule.leadingBlanks);
            // An empty value among several is allowed, so 1\\3 passes as a DS with its second
            // value empty.
            if (!v.empty() && !rule.valid(v)) return rule.text;
        }
        return std::string();
    }
    struct Length {
        const char* vr;
        size_t maximum;
        bool multiple;  // values separated by '\'
        const char* text;
    };
    static const Length lengths[] = {
        {"LO", 64, true, "a long string is at most 64 characters per value, without control characters (LO)"},
        {"SH", 16, true,
         "a short string is at most 16 characters per value, without control characters (SH)"},
        {"PN", 64, true,
         "a person name is at most three component groups separated by '=', each at most 64 characters, "
         "without control characters (PN)"},
        {"LT", 10240, false,
         "a long text is at most 10240 characters, without control characters other than line ends and "
         "tabs (LT)"},
    };
    for (const Length& rule : lengths) {
        if (vr != rule.vr) continue;
        // Where the representation holds a single value, a backslash is ordinary text and the
        // limit covers the whole of it. Values are not trimmed here, so blanks count.
        const std::vector<std::string> values = rule.multiple ? Values(text) : std::vector<std::string>{text};
        for (const std::string& value : values) {
            // Line ends and tabs are let through only for the single-value text.
            if (HasControl(value, !rule.multiple)) return rule.text;
            // A person name's groups (alphabetic, ideographic, phonetic) are separated by '='.
            std::vector<std::string> parts{value};
            if (vr == "PN") {
                parts.clear();
                size_t start = 0;
                // The loop adds each group that ends in a separator and the line after it adds the
                // last, so A=B gives two groups and a name with no separator gives one.
                for (size_t cut; (cut = value.find('=', start)) != std::string::npos; start = cut + 1)
                    parts.push_back(value.substr(start, cut - start));
                parts.push_back(value.substr(start));
                if (parts.size() > 3) return rule.text;
            }
            // The limit applies to each group on its own and counts characters, not bytes: a name
            // of three groups may reach 192 characters plus its separators.
            for (const std::string& part : parts)
                if (Characters(part) > rule.maximum) return rule.text;
        }
        return std::string();
    }
    return std::string();
}

}  // namespace quordcmtk
