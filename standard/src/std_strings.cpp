/*
 * Small text helpers for checking and formatting numbers, splitting paths, removing characters and
 * shortening text. They work on bytes and keep no state between calls. The path helpers accept
 * both slash styles, but only some also treat a colon as the end of the folder part.
 */
#include <Standard/std_strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

// Only a wrong character gives false, so empty text and a lone sign pass. The value's range is not
// looked at.
bool Std_IsInt(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

bool Std_IsFloat(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') continue;
        if (c == '.') {
            if (point) return false;
            point = true;
            continue;
        }
        // A float suffix counts only as the last character: "1.5f" passes, "1f5" does not.
        // Exponents such as "1e5" are refused.
        if ((c == 'f' || c == 'F') && i + 1 == text.size()) return true;
        return false;
    }
    return true;
}

std::string Std_FromInt(long value) {
    return std::to_string(value);
}

std::string Std_FromDouble(double value, int digits) {
    digits = std::clamp(digits, 1, 15);
    if (!std::isfinite(value)) {
        if (std::isnan(value)) return "NAN";
        return value < 0 ? "-INF" : "INF";
    }
    // Round to the precision first: the decimals shown after it are padded with zeros.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    const double rounded = std::strtod(buffer, nullptr);
    const double magnitude = std::fabs(rounded);
    // Counted on the rounded value, since rounding can add a digit: 999.9 with 3 digits becomes
    // 1000, which has 4 and is shown as "1.00E+03". 12.345 becomes 12.3 and is shown as "12.30".
    // Magnitudes below 1 count as one digit, which also keeps zero away from log10.
    const int integerDigits = magnitude < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    if (integerDigits > digits) {
        std::snprintf(buffer, sizeof buffer, "%.*E", digits - 1, rounded);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", digits - 1, rounded);
    }
    return buffer;
}

int Std_SuppressChar(const std::string& input, unsigned char c, std::string& output) {
    std::string result;
    result.reserve(input.size());
    for (char ch : input) {
        if (static_cast<unsigned char>(ch) != c) result.push_back(ch);
    }
    // The result is built apart and moved in last, so input and output may be the same string.
    output = std::move(result);
    return static_cast<int>(output.size());
}

int Std_SuppressPoint(const std::string& input, std::string& output) {
    return Std_SuppressChar(input, '.', output);
}

// A colon ends the folder part too: "C:img.dcm" splits into "C:" and "img.dcm". Either pointer may
// be null if that part is not wanted.
bool Std_GetPathAndName(const std::string& full, std::string* folder, std::string* name) {
    if (full.empty()) return false;
    const size_t pos = full.find_last_of(":/\\");
    if (folder) *folder = pos == std::string::npos ? std::string() : full.substr(0, pos + 1);
    if (name) *name = pos == std::string::npos ? full : full.substr(pos + 1);
    return true;
}

std::string Std_GetPath(const std::string& path) {
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string Std_GetFileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return "";
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The last dot belongs to a folder name, as in "my.folder/img", so the file name has no
    // extension and the result is empty, as it is without any dot.
    if (dot < start) return "";
    return path.substr(start, dot - start);
}

int Std_SuppressFileExtension(const std::string& input, std::string& output) {
    // Only the file name is cut: dots in folder names ("my.folder/img.dcm") stay, and so does the
    // leading dot of a hidden file's name.
    size_t nameStart = 0;
    for (size_t i = 0; i < input.size(); ++i)
        if (IsSeparator(input[i]) || input[i] == ':') nameStart = i + 1;
    // The search starts one past the name's first character and stops at the first dot, so
    // "dir/img.tar.gz" becomes "dir/img", while Std_GetFileName cuts at the last dot and gives
    // "img.tar". Without a dot, substr keeps the whole text.
    const size_t dot = input.find('.', nameStart + 1);
    output = nameStart < input.size() ? input.substr(0, dot) : input;
    return static_cast<int>(output.size());
}

std::string Std_SetCorrectSlash(std::string* text) {
    if (!text) return "";
    std::replace_if(text->begin(), text->end(), IsSeparator, '/');
    return *text;
}

bool Std_HasWord(const std::string& words, const std::string& word) {
    // An empty word would otherwise match the gap between two spaces in a row.
    if (word.empty()) return false;
    size_t start = 0;
    while (start <= words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        // Compares the whole stretch between spaces, so "MR" is not found in "MRI CT".
        if (words.compare(start, end - start, word) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string Std_TextStart(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[cut] is the first byte dropped. If it continues a UTF-8 character, the cut moves back
    // to that character's start, so none is split. The dots come on top of the limit, so the
    // result can be up to three bytes longer than it.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}
