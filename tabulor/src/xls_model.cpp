/*
 * Turns the texts a caller writes (cell ranges, sheet names, number formats, numbers) into checked
 * values, and one sheet into CSV text. References go from letters and 1-based rows to 0-based
 * rectangles in ParseRange, and back in CellName and RangeName. Sheet names are decoded from UTF-8
 * first, so that length and case are judged by character rather than by byte. SheetCsv relies on
 * FileNumberFormat and ParseNumber to tell numbers from text. The functions keep no state between
 * calls apart from one locale handle, and the parsers write their result only on success.
 */
#include "xls_model.h"

#include <Standard/std_files.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace xls {

namespace {

// One cell reference at text[pos...]: optional '$', letters, optional '$', digits.
bool ParseCell(const std::string& text, size_t& pos, int& row, int& column) {
    if (pos < text.size() && text[pos] == '$') ++pos;
    long col = 0;
    size_t letters = 0;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
        // Letters count in base 26 with digits 1 to 26 and no zero: "AB" gives 1 * 26 + 2 = 28,
        // stored as column 27.
        col = col * 26 + (std::toupper(static_cast<unsigned char>(text[pos])) - 'A' + 1);
        ++pos;
        // Stopping at the fourth letter keeps col small however long the text is.
        if (++letters > 3) return false;
    }
    // Three letters can still be too far right: "XFD" is 16384, the last column, while "ZZZ" is
    // 18278.
    if (letters == 0 || col > kMaxColumns) return false;
    if (pos < text.size() && text[pos] == '$') ++pos;
    long r = 0;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        r = r * 10 + (text[pos] - '0');
        ++pos;
        // Seven digits are enough for kMaxRows; leading zeros count towards the limit too.
        if (++digits > 7) return false;
    }
    if (digits == 0 || r < 1 || r > kMaxRows) return false;
    row = static_cast<int>(r - 1);
    column = static_cast<int>(col - 1);
    return true;
}

}  // namespace

namespace {

// A whole column ("A", "$A") or a whole row ("1", "$1") at text[pos...], as one end of "A:C" or
// "1:3". column is -1 for a row and row -1 for a column.
bool ParseLine(const std::string& text, size_t& pos, int& row, int& column) {
    if (pos < text.size() && text[pos] == '$') ++pos;
    long value = 0;
    size_t count = 0;
    if (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
            value = value * 26 + (std::toupper(static_cast<unsigned char>(text[pos])) - 'A' + 1);
            ++pos;
            if (++count > 3) return false;
        }
        if (value > kMaxColumns) return false;
        row = -1;
        column = static_cast<int>(value - 1);
        return true;
    }
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        if (++count > 7) return false;
    }
    if (count == 0 || value < 1 || value > kMaxRows) return false;
    row = static_cast<int>(value - 1);
    column = -1;
    return true;
}

// "A:C" (whole columns) or "1:3" (whole rows), either end first.
bool ParseLines(const std::string& text, Range& range) {
    size_t pos = 0;
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    // "A1:C4" leaves here: ParseLine reads the "A" and stops at "1", which is not the colon.
    if (!ParseLine(text, pos, r1, c1) || pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    if (!ParseLine(text, pos, r2, c2) || pos != text.size()) return false;
    if (c1 >= 0 && c2 >= 0) {
        // Whole columns run over every row index, so a caller that walks the range cell by cell
        // meets over a million cells per column.
        range = {0, std::min(c1, c2), kMaxRows - 1, std::max(c1, c2)};
        return true;
    }
    if (r1 >= 0 && r2 >= 0) {
        range = {std::min(r1, r2), 0, std::max(r1, r2), kMaxColumns - 1};
        return true;
    }
    return false;  // a column with a row ("A:1")
}

}  // namespace

bool ParseRange(const std::string& text, Range& range) {
    // Whole lines are tried first; on failure they leave range untouched and the text is read
    // again from its start as cells.
    if (ParseLines(text, range)) return true;
    size_t pos = 0;
    int r1 = 0, c1 = 0;
    if (!ParseCell(text, pos, r1, c1)) return false;
    // Without a second corner the range is the single cell, both corners equal.
    int r2 = r1, c2 = c1;
    if (pos < text.size()) {
        if (text[pos] != ':') return false;
        ++pos;
        if (!ParseCell(text, pos, r2, c2) || pos != text.size()) return false;
    }
    // Sorting each axis apart accepts any two opposite corners: "C1:A4" becomes rows 0 to 3,
    // columns 0 to 2.
    range = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
    return true;
}

std::string CellName(int row, int column) {
    std::string letters;
    // Inverse of the letter count in ParseCell, last letter first. The c - 1 makes up for the
    // missing zero digit: column 27 starts as c = 28, gives "B", then c = 1 gives "A", hence "AB".
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

std::string RangeName(const Range& range) {
    return CellName(range.row1, range.col1) + ":" + CellName(range.row2, range.col2);
}

namespace {

// The code points of UTF-8 text; false for bytes that are not UTF-8.
bool DecodeUtf8(const std::string& text, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        // A length of 0 is a byte that cannot start a character; the second test stops a sequence
        // cut off by the end of the text.
        if (length == 0 || i + length > text.size()) return false;
        // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses characters written in more bytes than needed (C0 AF would decode to "/"), values
        // past the Unicode limit and surrogates.
        if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += size_t(length);
    }
    return true;
}

// Unicode lower case, whatever the process's locale: "Étude" and "étude" name one sheet.
char32_t Lower(char32_t c) {
    // Created on the first call and kept for the life of the process. If the system lacks this
    // locale, characters beyond ASCII compare exactly.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (c < 0x80) return char32_t(std::tolower(int(c)));
    return unicode ? char32_t(::towlower_l(wint_t(c), unicode)) : c;
}

}  // namespace

bool IsValidSheetName(const std::string& name) {
    std::u32string characters;
    if (!DecodeUtf8(name, characters) || characters.empty() || characters.size() > 31) return false;
    // name has at least one byte here, since an empty one was refused above; front and back need
    // that.
    if (name.front() == '\'' || name.back() == '\'') return false;
    // A byte search is enough: in UTF-8 these ASCII characters cannot occur inside a longer
    // sequence.
    return name.find_first_of("[]:*?/\\") == std::string::npos;
}

bool SameSheetName(const std::string& a, const std::string& b) {
    std::u32string x, y;
    // Text that is not UTF-8 has no characters to fold, so the names must match byte for byte.
    if (!DecodeUtf8(a, x) || !DecodeUtf8(b, y)) return a == b;
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](char32_t p, char32_t q) { return Lower(p) == Lower(q); });
}

std::string FileNumberFormat(const std::string& format) {
    if (format.empty() || format == "Standard" || format == "General") return "";
    if (format == "jj/mm/aaaa") return "dd/mm/yyyy";  // the French spelling of the same date format
    return format;
}

bool ParseNumber(const std::string& text, char decimalSeparator, double& value) {
    // The empty test also protects the read of the first character below.
    if (text.empty() || text.size() > 64) return false;
    std::string normalized = text;
    // Commas are converted only when there is no point: "3,5" reads as 3.5, "1,234.5" keeps its
    // comma and is refused, and "1,2,3" fails on its second point.
    if (decimalSeparator == ',' && normalized.find('.') == std::string::npos) {
        for (auto& c : normalized) {
            if (c == ',') c = '.';
        }
    }
    // Digits, one point, an exponent: nothing else (no hexadecimal, no "inf", no blanks).
    size_t i = 0;
    if (normalized[i] == '-' || normalized[i] == '+') ++i;
    size_t digits = 0;
    while (i < normalized.size() && std::isdigit(static_cast<unsigned char>(normalized[i]))) ++i, ++digits;
    if (i < normalized.size() && normalized[i] == '.') {
        ++i;
        while (i < normalized.size() && std::isdigit(static_cast<unsigned char>(normalized[i])))
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < normalized.size() && (normalized[i] == 'e' || normalized[i] == 'E')) {
        ++i;
        if (i < normalized.size() && (normalized[i] == '-' || normalized[i] == '+')) ++i;
        size_t exponent = 0;
        while (i < normalized.size() && std::isdigit(static_cast<unsigned char>(normalized[i])))
            ++i, ++exponent;
        if (exponent == 0) return false;
    }
    if (i != normalized.size()) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(normalized.c_str(), &end);
    // Refuses overflow such as "1e999", and text that strtod reads only in part because the
    // process's numeric locale uses another decimal point.
    if (errno == ERANGE || end != normalized.c_str() + normalized.size()) return false;
    value = parsed;
    return true;
}

std::string SheetCsv(const Sheet& sheet, char decimalSeparator) {
    int rows = 0, columns = 0;
    for (const auto& [position, cell] : sheet.cells) {
        // Cells that hold only formatting do not enlarge the table; a sheet without values gives
        // an empty text.
        if (cell.value.empty()) continue;
        rows = std::max(rows, position.first + 1);
        columns = std::max(columns, position.second + 1);
    }
    std::string text;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (column) text += ',';
            const auto it = sheet.cells.find({row, column});
            // The comma is already written, so a missing cell still takes up its column.
            if (it == sheet.cells.end()) continue;
            std::string value = it->second.value;
            double number = 0;
            // A cell in the text format "@" keeps its commas even if it looks like a number.
            // Otherwise ParseNumber serves as a test only: the written digits are kept, so "1,50"
            // becomes "1.50" and not "1.5".
            if (FileNumberFormat(it->second.numberFormat) != "@" &&
                ParseNumber(value, decimalSeparator, number)) {
                for (auto& c : value) {
                    if (c == ',') c = '.';  // numbers always with '.'
                }
            }
            text += Std_CsvField(value, ',', false);
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace xls
