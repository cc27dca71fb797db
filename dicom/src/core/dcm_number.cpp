// Locale-independent number texts.
#include <Dicom/dcm_number.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A decimal real at the start of text (sign, digits, '.', exponent), without blanks; the number of
// characters taken, 0 when there is no number.
size_t ScanReal(std::string_view text, double& value) {
    // The sign is taken by hand because from_chars rejects a leading '+'. For "-1.5e3x" the scan
    // gives -1500 and returns 6, the sign included; "+-5" and a lone "." return 0.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Only plain decimal forms: from_chars would take "inf" and "nan".
    if (i >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) return 0;
    const char* first = text.data() + i;
    const auto res = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    if (res.ptr == first) return 0;
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the range of double: the result strtod would give.
        value = std::strtod(std::string(first, res.ptr).c_str(), nullptr);
    } else if (res.ec != std::errc()) {
        return 0;
    }
    if (negative) value = -value;
    return static_cast<size_t>(res.ptr - text.data());
}

}  // namespace

// The number must fill the text apart from outer blanks: " 1.5 " is accepted, "1.5 mm" and blank
// text are not. value is written only on success.
bool Dcm_TextToReal(const std::string& text, double& value) {
    std::string_view view(text);
    while (!view.empty() && IsBlank(view.front())) view.remove_prefix(1);
    while (!view.empty() && IsBlank(view.back())) view.remove_suffix(1);
    double v = 0.0;
    const size_t taken = ScanReal(view, v);
    if (taken == 0 || taken != view.size()) return false;
    value = v;
    return true;
}

// Reads leading digits and stops at the first other character: "12abc" gives 12, and no digits
// give 0.
long Dcm_TextToLong(const char* text) {
    if (text == nullptr) return 0;
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        const int digit = *text - '0';
        // Negative numbers are built downwards, since the magnitude of LONG_MIN does not fit in a
        // long. The test comes before the multiplication because signed overflow is undefined;
        // once at the limit, further digits keep the value there.
        if (negative) {
            value = value < (LONG_MIN + digit) / 10 ? LONG_MIN : value * 10 - digit;
        } else {
            value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        }
    }
    return value;
}

// Accepts a number followed by other text, which Dcm_TextToReal refuses: "1.5 mm" gives 1.5.
// Without a number the result is 0.0, the same as for a real zero.
double Dcm_TextToDouble(const char* text) {
    if (text == nullptr) return 0.0;
    while (IsBlank(*text)) ++text;
    double value = 0.0;
    return ScanReal(std::string_view(text, std::strlen(text)), value) != 0 ? value : 0.0;
}

std::string Dcm_RealToText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Also catches negative zero, which compares equal and so loses its sign.
    if (value == 0.0) return "0";
    // 15 significant digits: d.dddddddddddddde±x.
    char buffer[64];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string text(buffer, res.ptr);
    const size_t e = text.find('e');
    // Taken from the rounded text, so a value that rounds up to the next power of ten has the
    // right exponent: 999999999999999.9 is written as "1E15".
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    // Exponents from -5 to 14 are written plainly: 1e-5 gets four zeros after the point and gives
    // "0.00001", while 1e-6 gives "1E-6".
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // For 1234.5 the digits are "12345" and the exponent 3, so the point follows the fourth
        // digit. For 1500 the digits "15" are filled up with two zeros.
        const size_t integerDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits + std::string(integerDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    }
    return out;
}

std::string Dcm_FixedText(double value, int decimals) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // 309 integer digits at most, the sign, the point and the decimals.
    char buffer[400];
    // Rounds the exact binary value, so 2.675 with 2 decimals gives "2.67". For the largest
    // doubles the buffer has room for 89 decimals beside sign, digits and point; res.ec is not
    // examined, so callers must keep decimals within that.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, res.ptr);
}
