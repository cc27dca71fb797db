// The workbook XLS_Tabulor keeps in memory, and its readers and writers (Tabulor sources only).
#pragma once

#include <Tabulor/xls_tabulor.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace xls {

// Cell rectangle, 0-based, bounds included.
struct Range {
    int row1 = 0, col1 = 0, row2 = 0, col2 = 0;
    size_t CellCount() const { return size_t(row2 - row1 + 1) * size_t(col2 - col1 + 1); }
    bool Intersects(const Range& o) const {
        return row1 <= o.row2 && o.row1 <= row2 && col1 <= o.col2 && o.col1 <= col2;
    }
    bool operator==(const Range& o) const {
        return row1 == o.row1 && col1 == o.col1 && row2 == o.row2 && col2 == o.col2;
    }
};

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// One operation touches at most this many cells: a whole-sheet range must not fill the memory.
constexpr size_t kMaxCellsPerOperation = 1u << 20;

// "A1", "$B$2", "A1:C4" (either corner first), whole columns "A:C" and whole rows "1:3"; false
// for anything else.
bool ParseRange(const std::string& text, Range& range);
std::string CellName(int row, int column);
std::string RangeName(const Range& range);

struct Font {
    bool bold = false, italic = false, underline = false;
    short size = 11;
    std::string name = "Calibri";
    TColor color = 0;
};

struct Border {
    short lineStyle = 1;
    short weight = 2;
    TColor color = 0;
};

struct Cell {
    std::string value;
    std::string numberFormat;  // as set; "" = never set
    std::optional<Font> font;
    short horizontal = 1;    // general
    short vertical = -4107;  // bottom
    std::optional<Border> border;
    std::optional<TColor> fill;
};

struct Sheet {
    std::string name;
    short orientation = 1;
    short zoom = 100;
    std::map<std::pair<int, int>, Cell> cells;  // (row, column)
    std::map<int, double> columnWidths;
    std::set<int> autofitColumns;
    std::map<int, double> rowHeights;
    std::vector<Range> merges;
};

// Sheet names as the spreadsheet accepts them: UTF-8 text of 1 to 31 characters, none of
// []:*?/\ , not beginning or ending with an apostrophe.
bool IsValidSheetName(const std::string& name);

// Sheet names are one name when they differ only in case, over all of Unicode.
bool SameSheetName(const std::string& a, const std::string& b);

// A cell value that the file holds as a formula: "=" and something after it.
inline bool IsFormula(const std::string& value) {
    return value.size() > 1 && value[0] == '=';
}

// The number format to store in a file for a format text ("" for the general one).
std::string FileNumberFormat(const std::string& format);

// A number written in a cell, with '.' or the given decimal separator; false when the text is
// not a number.
bool ParseNumber(const std::string& text, char decimalSeparator, double& value);

}  // namespace xls

struct XLS_Tabulor::Workbook {
    std::vector<xls::Sheet> sheets;
    size_t active = 0;
    bool changedSinceSave = true;
    std::string savedPath;  // the last Save2XLS
};

namespace xls {

// Writes the workbook as an Office Open XML file at path (through a temporary file in the same
// folder). False with error set on failure.
bool WriteXlsx(const XLS_Tabulor::Workbook& workbook, char decimalSeparator, const std::string& path,
               std::string& error);

// The CSV text of one sheet.
std::string SheetCsv(const Sheet& sheet, char decimalSeparator);

// Reads an Office Open XML workbook; false with error set when it cannot be read.
bool ReadXlsx(const std::string& path, XLS_Tabulor::Workbook& workbook, std::string& error);

// One part of a workbook package by name: true with bytes set when the package holds it; false
// when it does not (error untouched) or when it cannot be unpacked (error set).
using PartReader = std::function<bool(const std::string& name, std::string& bytes, std::string& error)>;

// ReadXlsx's work once the package is open: the workbook from its parts. path names the file in
// messages.
bool ReadXlsxParts(const PartReader& readPart, const std::string& path, XLS_Tabulor::Workbook& workbook,
                   std::string& error);

}  // namespace xls
