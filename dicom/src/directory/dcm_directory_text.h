// Integers in the texts of the browser model (history attributes, header date pieces).
#pragma once

#include <charconv>
#include <string>

// The whole text as a decimal integer with an optional sign; false for anything else (the empty
// text, blanks, other characters, a value outside int).
[[nodiscard]] inline bool Dcm_WholeInteger(const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    if (first == last) return false;
    int v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last) return false;
    value = v;
    return true;
}
