/*
 * Turns a workbook held in memory into an .xlsx file through libxlsxwriter. WriteXlsx opens the
 * library's workbook on a temporary path, hands the sheets to WriteSheet in order, closes the
 * workbook and only then commits the file under its real name. WriteSheet puts down cells before
 * merges, because a merge overwrites the cells it covers. One FormatCache serves all the sheets,
 * and its pointers are good only until workbook_close frees them.
 */
#include <Standard/std_safe_file.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "xls_model.h"

namespace xls {

namespace {

// 0x00BBGGRR to the 0xRRGGBB of the file.
lxw_color_t Rgb(TColor color) {
    // Red sits in the low byte and moves to the high one: 0x000000FF becomes 0xFF0000. A fourth,
    // top byte is masked away.
    const uint32_t c = static_cast<uint32_t>(color);
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// Black is 0, which the writer reads as "no colour": it has its own code for black.
lxw_color_t FileColor(TColor color) {
    const lxw_color_t rgb = Rgb(color);
    return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

// A code outside the table, such as 1, gives LXW_ALIGN_NONE, which is 0: FormatCache::For then
// skips the call and the file's default stays.
uint8_t HorizontalAlign(short value) {
    switch (value) {
        case -4131: return LXW_ALIGN_LEFT;
        case -4108: return LXW_ALIGN_CENTER;
        case -4152: return LXW_ALIGN_RIGHT;
        case 5: return LXW_ALIGN_FILL;
        case -4130: return LXW_ALIGN_JUSTIFY;
        case 7: return LXW_ALIGN_CENTER_ACROSS;
        case -4117: return LXW_ALIGN_DISTRIBUTED;
        default: return LXW_ALIGN_NONE;
    }
}

uint8_t VerticalAlign(short value) {
    switch (value) {
        case -4160: return LXW_ALIGN_VERTICAL_TOP;
        case -4108: return LXW_ALIGN_VERTICAL_CENTER;
        case -4130: return LXW_ALIGN_VERTICAL_JUSTIFY;
        case -4117: return LXW_ALIGN_VERTICAL_DISTRIBUTED;
        default: return LXW_ALIGN_NONE;  // bottom, the file's default
    }
}

// Folds line style and weight into the single style of the file. Style 1 with weight -4138 is
// medium, -4115 with weight 4 is medium dashed; dotted, double and slanted lines ignore the
// weight.
uint8_t BorderStyle(const Border& border) {
    const bool heavy = border.weight == -4138 || border.weight == 4;
    switch (border.lineStyle) {
        case 1:
            if (border.weight == 1) return LXW_BORDER_HAIR;
            if (border.weight == -4138) return LXW_BORDER_MEDIUM;
            if (border.weight == 4) return LXW_BORDER_THICK;
            return LXW_BORDER_THIN;
        case -4115: return heavy ? LXW_BORDER_MEDIUM_DASHED : LXW_BORDER_DASHED;
        case -4118: return LXW_BORDER_DOTTED;
        case 4: return heavy ? LXW_BORDER_MEDIUM_DASH_DOT : LXW_BORDER_DASH_DOT;
        case 5: return heavy ? LXW_BORDER_MEDIUM_DASH_DOT_DOT : LXW_BORDER_DASH_DOT_DOT;
        case -4119: return LXW_BORDER_DOUBLE;
        case 13: return LXW_BORDER_SLANT_DASH_DOT;
        default: return LXW_BORDER_NONE;
    }
}

// One file format per distinct look of cells.
class FormatCache {
  public:
    explicit FormatCache(lxw_workbook* workbook) : workbook_(workbook) {}

    // Builds a text key from each property that reaches the format and creates a format only for
    // an unseen key. A property added below must join the key too, or cells differing only in it
    // would share one format. The workbook owns the result; nullptr means the default look.
    lxw_format* For(const Cell& cell) {
        const std::string numberFormat = FileNumberFormat(cell.numberFormat);
        std::ostringstream key;
        key << numberFormat << '\x1f' << cell.horizontal << '\x1f' << cell.vertical;
        if (cell.font) {
            // The literal is split because a hex escape swallows the hex digits after it: "\x1ff"
            // would be one escape. The letter tells the optional parts apart, so a fill cannot
            // pass for a border.
            key << "\x1f"
                   "f"
                << cell.font->bold << cell.font->italic << cell.font->underline << ' ' << cell.font->size
                << ' ' << cell.font->name << ' ' << cell.font->color;
        }
        if (cell.border)
            key << "\x1f"
                   "b"
                << cell.border->lineStyle << ' ' << cell.border->weight << ' ' << cell.border->color;
        if (cell.fill)
            key << "\x1f"
                   "p"
                << *cell.fill;
        const std::string k = key.str();
        // The key of an empty number format, horizontal 1, vertical -4107 and no font, border or
        // fill.
        if (k == std::string("\x1f") + "1\x1f-4107") return nullptr;  // nothing but defaults
        const auto it = formats_.find(k);
        if (it != formats_.end()) return it->second;

        lxw_format* format = workbook_add_format(workbook_);
        if (!numberFormat.empty()) format_set_num_format(format, numberFormat.c_str());
        if (const uint8_t h = HorizontalAlign(cell.horizontal)) format_set_align(format, h);
        if (const uint8_t v = VerticalAlign(cell.vertical)) format_set_align(format, v);
        if (cell.font) {
            if (cell.font->bold) format_set_bold(format);
            if (cell.font->italic) format_set_italic(format);
            if (cell.font->underline) format_set_underline(format, LXW_UNDERLINE_SINGLE);
            format_set_font_size(format, cell.font->size);
            format_set_font_name(format, cell.font->name.c_str());
            format_set_font_color(format, FileColor(cell.font->color));
        }
        if (cell.border) {
            format_set_border(format, BorderStyle(*cell.border));
            format_set_border_color(format, FileColor(cell.border->color));
        }
        if (cell.fill) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_bg_color(format, FileColor(*cell.fill));
        }
        formats_[k] = format;
        return format;
    }

  private:
    lxw_workbook* workbook_;
    std::map<std::string, lxw_format*> formats_;
};

bool IsDateFormat(const std::string& fileFormat) {
    return fileFormat == "dd/mm/yyyy";
}
bool IsTimeFormat(const std::string& fileFormat) {
    return fileFormat == "hh:mm:ss";
}

// "dd/mm/yyyy" into a date; false unless the text is a real date.
bool ParseDate(const std::string& text, lxw_datetime& date) {
    int day = 0, month = 0, year = 0;
    char tail = 0;
    // Exactly three fields must be read: %c catches whatever follows the year, so "02/03/2015x"
    // gives 4, and so does "02/03/20155", where %4d stops after 2015.
    if (std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &day, &month, &year, &tail) != 3) return false;
    static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is checked before it indexes lengths. February may have 29 days here and the leap test
    // settles it: 29/02/2000 passes, 29/02/1900 does not.
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > lengths[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    date = {year, month, day, 0, 0, 0.0};
    return true;
}

// Hours and minutes are enough: "12:30" leaves the seconds at 0. The date part stays 0, so the
// file gets a fraction of a day: 12:30:15 is 45015 / 86400, about 0.521.
bool ParseTime(const std::string& text, lxw_datetime& time) {
    int hour = 0, minute = 0, second = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &tail);
    if (n != 2 && n != 3) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    time = {0, 0, 0, hour, minute, static_cast<double>(second)};
    return true;
}

// Width of a column fitted to its longest text (characters of the default font).
double FittedWidth(const Sheet& sheet, int column) {
    size_t longest = 0;
    for (const auto& [position, cell] : sheet.cells) {
        if (position.second != column) continue;
        size_t characters = 0;
        for (unsigned char c : cell.value) characters += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
        longest = std::max(longest, characters);
    }
    // Ten characters give 10 * 1.1 + 1 = 12; from 231 characters on, the cap of 255 applies. A
    // column without text keeps the default width.
    return longest == 0 ? LXW_DEF_COL_WIDTH : std::min(255.0, static_cast<double>(longest) * 1.1 + 1.0);
}

// One cell's value as the file holds it: text under the text format, otherwise a formula, a
// number, a date or time of the cell's format, or text.
lxw_error WriteValue(lxw_worksheet* ws, lxw_row_t row, lxw_col_t column, const Cell& cell, lxw_format* format,
                     char decimalSeparator) {
    const std::string fileFormat = FileNumberFormat(cell.numberFormat);
    double number = 0;
    lxw_datetime datetime{};
    // An empty cell is written only to carry a look; without a format there is nothing to store,
    // which counts as success.
    if (cell.value.empty()) return format ? worksheet_write_blank(ws, row, column, format) : LXW_NO_ERROR;
    // The order of the tests decides the type. The text format comes first so that "00123" keeps
    // its zeros and "=SUM(B2:B4)" is not computed. What no test accepts, such as 30/02/2015 under
    // the date format, ends as a string.
    if (fileFormat == "@") return worksheet_write_string(ws, row, column, cell.value.c_str(), format);
    if (IsFormula(cell.value)) return worksheet_write_formula(ws, row, column, cell.value.c_str(), format);
    if (ParseNumber(cell.value, decimalSeparator, number))
        return worksheet_write_number(ws, row, column, number, format);
    if ((IsDateFormat(fileFormat) && ParseDate(cell.value, datetime)) ||
        (IsTimeFormat(fileFormat) && ParseTime(cell.value, datetime)))
        return worksheet_write_datetime(ws, row, column, &datetime, format);
    return worksheet_write_string(ws, row, column, cell.value.c_str(), format);
}

bool WriteSheet(lxw_workbook* book, lxw_worksheet* ws, const Sheet& sheet, char decimalSeparator,
                FormatCache& formats) {
    if (sheet.orientation == 2) {
        worksheet_set_landscape(ws);
    } else {
        worksheet_set_portrait(ws);
    }
    worksheet_set_print_scale(ws, static_cast<uint16_t>(sheet.zoom));
    for (const auto& [column, width] : sheet.columnWidths) {
        if (worksheet_set_column(ws, column, column, width, nullptr) != LXW_NO_ERROR) return false;
    }
    // Runs after the fixed widths, so a column in both lists ends with the fitted width.
    for (int column : sheet.autofitColumns) {
        if (worksheet_set_column(ws, column, column, FittedWidth(sheet, column), nullptr) != LXW_NO_ERROR) {
            return false;
        }
    }
    for (const auto& [row, height] : sheet.rowHeights) {
        if (worksheet_set_row(ws, static_cast<lxw_row_t>(row), height, nullptr) != LXW_NO_ERROR) return false;
    }
    for (const auto& [position, cell] : sheet.cells) {
        if (WriteValue(ws, static_cast<lxw_row_t>(position.first), static_cast<lxw_col_t>(position.second),
                       cell, formats.For(cell), decimalSeparator) != LXW_NO_ERROR)
            return false;
    }
    for (const auto& merge : sheet.merges) {
        // The merged area shows the upper-left cell, with that cell's look.
        const auto it = sheet.cells.find({merge.row1, merge.col1});
        const Cell first = it == sheet.cells.end() ? Cell() : it->second;
        lxw_format* format = formats.For(first);
        if (worksheet_merge_range(ws, merge.row1, merge.col1, merge.row2, merge.col2, "", format) !=
            LXW_NO_ERROR) {
            return false;
        }
        // Writing the merge blanks the first cell: write its value again.
        if (!first.value.empty() &&
            WriteValue(ws, merge.row1, merge.col1, first, format, decimalSeparator) != LXW_NO_ERROR)
            return false;
    }
    (void)book;
    return true;
}

}  // namespace

bool WriteXlsx(const XLS_Tabulor::Workbook& workbook, char decimalSeparator, const std::string& path,
               std::string& error) {
    // The workbook library writes by name: into the safe file's temporary file, renamed over the
    // target only once the whole workbook is written.
    Std_SafeFile file(path);
    if (file.TemporaryPath().empty()) {
        error = file.Error();
        return false;
    }
    lxw_workbook_options options{};
    // Rows must stay in memory: the merges go back to rows already written, while the
    // constant-memory mode needs rows in order.
    options.constant_memory = LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(file.TemporaryPath().c_str(), &options);
    if (!book) {
        error = "Cannot create the workbook";
        return false;
    }
    FormatCache formats(book);
    bool ok = true;
    // A failure ends the loop but not the function: workbook_close must still run to free the
    // workbook.
    for (size_t i = 0; ok && i < workbook.sheets.size(); ++i) {
        lxw_worksheet* ws = workbook_add_worksheet(book, workbook.sheets[i].name.c_str());
        ok = ws && WriteSheet(book, ws, workbook.sheets[i], decimalSeparator, formats);
        if (ok && i == workbook.active) worksheet_activate(ws);
    }
    const lxw_error closed = workbook_close(book);  // writes the file and frees the workbook
    // Both failures leave before Commit. A sheet that could not be written is reported ahead of an
    // error from closing.
    if (!ok || closed != LXW_NO_ERROR) {
        error = ok ? lxw_strerror(closed) : "A cell or sheet could not be written";
        return false;
    }
    if (!file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

}  // namespace xls
