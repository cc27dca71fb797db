// Locale-independent number texts of the volume library (std::to_chars ignores the locale).
#include "vol_number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns doubles into text through std::to_chars. Vol_FixedText writes a given number of decimals
// directly, while Vol_GeneralText takes 15 significant digits from scientific notation, drops the
// trailing zeros and places the point itself.
std::string Vol_FixedText(double value, int decimals) {
    char buffer[400];  // the largest double has 309 integer digits
    // Sign, 309 digits, point and 17 decimals make 328 characters, so the buffer holds the longest
    // text and r.ec is not consulted.
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

std::string Vol_GeneralText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0.0) return "0";
    // Fifteen significant digits: d.dddddddddddddde+XX.
    char buffer[64];
    // The rounding happens here, so a carry is already in the exponent when the notation is
    // chosen: 999999999999999.9 becomes 1.00000000000000e+15 and is written "1E15".
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 14);
    std::string text(buffer, r.ptr);
    const size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    const bool negative = mantissa[0] == '-';
    // With the sign off, the mantissa has one digit at index 0 and the point at index 1, which the
    // next step relies on.
    if (negative) mantissa.erase(0, 1);
    std::string digits = mantissa.substr(0, 1) + mantissa.substr(2);  // without the point
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    // The exponent places the point among the digits: 0.00123 (exponent -3, digits 123) gets two
    // zeros after "0.", 1500 (exponent 3, digits 15) gets two zeros behind, and 12.5 (exponent 1,
    // digits 125) is split after two digits.
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
            out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
                  digits.substr(static_cast<size_t>(exponent) + 1);
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    }
    return negative ? "-" + out : out;
}
