#include "xls_model.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace xls {

namespace {

// One cell reference at text[pos...]: optional '$', letters, optional '$', digits.
bool ParseCell(const std::string& text, size_t& pos, int& row, int& column) {
    if (pos < text.size() && text[pos] == '$') ++pos;
    long col = 0;
    size_t letters = 0;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(text[pos])) - 'A' + 1);
        ++pos;
        if (++letters > 3) return false;
    }
    if (letters == 0 || col > kMaxColumns) return false;
    if (pos < text.size() && text[pos] == '$') ++pos;
    long r = 0;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        r = r * 10 + (text[pos] - '0');
        ++pos;
        if (++digits > 7) return false;
    }
    if (digits == 0 || r < 1 || r > kMaxRows) return false;
    row = static_cast<int>(r - 1);
    column = static_cast<int>(col - 1);
    return true;
}

}  // namespace

bool ParseRange(const std::string& text, Range& range) {
    size_t pos = 0;
    int r1 = 0, c1 = 0;
    if (!ParseCell(text, pos, r1, c1)) return false;
    int r2 = r1, c2 = c1;
    if (pos < text.size()) {
        if (text[pos] != ':') return false;
        ++pos;
        if (!ParseCell(text, pos, r2, c2) || pos != text.size()) return false;
    }
    range = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
    return true;
}

std::string CellName(int row, int column) {
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

std::string RangeName(const Range& range) {
    return CellName(range.row1, range.col1) + ":" + CellName(range.row2, range.col2);
}

bool IsValidSheetName(const std::string& name) {
    if (name.empty() || name.size() > 31) return false;
    if (name.front() == '\'' || name.back() == '\'') return false;
    return name.find_first_of("[]:*?/\\") == std::string::npos;
}

std::string FileNumberFormat(const std::string& format) {
    if (format.empty() || format == "Standard" || format == "General") return "";
    if (format == "jj/mm/aaaa") return "dd/mm/yyyy";  // the French spelling of the same date format
    return format;
}

bool ParseNumber(const std::string& text, char decimalSeparator, double& value) {
    if (text.empty() || text.size() > 64) return false;
    std::string normalized = text;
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
    if (errno == ERANGE || end != normalized.c_str() + normalized.size()) return false;
    value = parsed;
    return true;
}

std::string SheetCsv(const Sheet& sheet, char decimalSeparator) {
    int rows = 0, columns = 0;
    for (const auto& [position, cell] : sheet.cells) {
        if (cell.value.empty()) continue;
        rows = std::max(rows, position.first + 1);
        columns = std::max(columns, position.second + 1);
    }
    std::string text;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (column) text += ',';
            const auto it = sheet.cells.find({row, column});
            if (it == sheet.cells.end()) continue;
            std::string value = it->second.value;
            double number = 0;
            if (FileNumberFormat(it->second.numberFormat) != "@" &&
                ParseNumber(value, decimalSeparator, number)) {
                for (auto& c : value) {
                    if (c == ',') c = '.';  // numbers always with '.'
                }
            }
            if (value.find_first_of(",\"\r\n") != std::string::npos) {
                std::string quoted = "\"";
                for (char c : value) {
                    if (c == '"') quoted += '"';
                    quoted += c;
                }
                value = quoted + '"';
            }
            text += value;
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace xls
