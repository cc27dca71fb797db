// Number and path texts of the session files.
#include "ses_text.h"

#include <Dicom/dcm_number.h>

#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>

namespace {

// A plain comparison rather than isdigit: no locale plays a part, and a negative char is harmless.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The result is a view into the caller's characters, which must outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && Ses_IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Ses_IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool Ses_IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Ses_RealText(double value) {
    return Dcm_RealToText(value);
}

std::string Ses_FloatText(float value) {
    char buffer[64];
    // The error code needs no test, as the shortest form of a float fits easily in 64 bytes.
    // to_chars writes no terminating zero, so res.ptr marks the end.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, res.ptr);
}

bool Ses_TextToInt(std::string_view text, int32_t& value) {
    text = Trim(text);
    bool plus = false;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        plus = true;
    }
    // from_chars accepts a '-' itself; with a '+' already removed, "+-5" would pass as -5 without
    // this test.
    if (text.empty() || (plus && text.front() == '-')) return false;
    int32_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // "12.5" stops at the '.' and "2147483648" is out of range, so both fail. The caller's value
    // is written only after this test.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    value = v;
    return true;
}

size_t Ses_ScanFloat(std::string_view text, float& value) {
    // sign, digits, optional '.' or ',' with digits, optional exponent: the C notation of "%f".
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Index of the first character after the sign. The sign is kept out of the conversion and
    // applied at the end.
    const size_t first = i;
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    size_t comma = std::string_view::npos;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        size_t j = i + 1;
        size_t fraction = 0;
        for (; j < text.size() && IsDigit(text[j]); ++j) ++fraction;
        // One digit on either side is enough: "5." and ".5" are taken, while a lone "." leaves
        // digits at 0 and is refused below.
        if (digits > 0 || fraction > 0) {
            if (text[i] == ',') comma = i;
            digits += fraction;
            i = j;
        }
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t expDigits = 0;
        for (; j < text.size() && IsDigit(text[j]); ++j) ++expDigits;
        // An exponent counts only if it has digits: "3e" is read as 3 with 1 character taken,
        // leaving the 'e' to the caller.
        if (expDigits > 0) i = j;
    }
    // from_chars takes neither a leading '+' nor ','; a ',' is read through a copy.
    std::string copy;
    std::string_view number = text.substr(first, i - first);
    if (comma != std::string_view::npos) {
        copy.assign(number);
        // The copy starts after the sign, hence the shift. In "-1,5" first is 1 and comma is 2, so
        // index 1 of "1,5" is replaced; the value is -1.5 and 4 characters are taken.
        copy[comma - first] = '.';
        number = copy;
    }
    float v = 0.0f;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
    if (res.ec != std::errc() || res.ptr != number.data() + number.size())
        return 0;  // also beyond a float's range
    value = first > 0 && text[0] == '-' ? -v : v;
    return i;
}

bool Ses_TextToFloat(std::string_view text, float& value) {
    text = Trim(text);
    float v = 0.0f;
    // The scan must reach the end of the text: for "1.5 mm" it takes 3 of 6 characters, so the
    // text falls through to the words below and is refused.
    if (!text.empty() && Ses_ScanFloat(text, v) == text.size()) {
        value = v;
        return true;
    }
    // What the writer gives a value that is not finite.
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan" || lower == "-nan") {
        value = std::numeric_limits<float>::quiet_NaN();
    } else if (lower == "inf" || lower == "+inf") {
        value = std::numeric_limits<float>::infinity();
    } else if (lower == "-inf") {
        value = -std::numeric_limits<float>::infinity();
    } else {
        return false;
    }
    return true;
}

std::string Ses_ExtractFileExt(const std::string& path) {
    // Cutting the folders off first keeps a dot in a folder name from counting: "a.b/file" has no
    // extension.
    const std::string name = Ses_ExtractFileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string Ses_ExtractFilePath(const std::string& path) {
    const size_t last = path.find_last_of("/\\");
    // The separator stays, so "/a/b.ses" gives "/a/", where Ses_ExtractFileDir gives "/a".
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string Ses_ExtractFileName(const std::string& path) {
    const size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string Ses_ExtractFileDir(const std::string& path) {
    const size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

std::string Ses_JoinStored(const std::string& folder, const std::string& storedName) {
    std::string relative = storedName;
    // Done before the leading separators are dropped, so that the loop below has to look for '/'
    // alone.
    for (char& c : relative)
        if (c == '\\') c = '/';
    size_t start = 0;
    while (start < relative.size() && relative[start] == '/') ++start;
    relative.erase(0, start);
    return Ses_Join(folder, relative);
}

std::string Ses_Join(const std::string& folder, const std::string& fileName) {
    // Adding a separator to an empty folder would turn a relative name into one at the root.
    if (folder.empty()) return fileName;
    return IsSeparator(folder.back()) ? folder + fileName : folder + "/" + fileName;
}

std::string Ses_SafeFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Only two or more dots in a row are replaced; a single one, as before an extension,
        // stays.
        if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            // The whole run of dots goes: "..." must not leave ".." behind.
            while (i < name.size() && name[i] == '.') ++i;
            // The loop's own ++i follows, so i steps back to the last dot of the run. For "a..b"
            // the inner loop ends at 3, this makes it 2, and the next round reads 'b', giving
            // "a_b".
            --i;
            out += '_';
        } else if (IsSeparator(static_cast<char>(c)) || c < 0x20 || c == 0x7F || c == ':' || c == '*' ||
                   c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
