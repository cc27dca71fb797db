/*
 * Holds one spreadsheet workbook in memory and lets callers create or load it, edit its sheets and
 * cells, and write it out again. Open must succeed first, then CreateWorkbook or OpenFile supplies
 * the workbook and sets workbookReady, which the editing, reading and saving methods test through
 * Ready. Edits find their sheet by its 1-based number through SheetAt, and edits over a cell range
 * go through ForCells. Changes set changedSinceSave; together with savedPath it tells the
 * destructor whether the file on disk can be shown or a temporary copy has to be written first.
 */
#include <Standard/std_files.h>
#include <Standard/std_process.h>
#include <StdForms/std_dialogs.h>
#include <Tabulor/xls_tabulor.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "xls_model.h"

namespace {

// The user's locale name as the environment gives it (LC_ALL, LC_MESSAGES, then LANG).
std::string UserLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset, so an empty LC_ALL lets LC_MESSAGES or
        // LANG decide.
        if (value && *value) return value;
    }
    return "";
}

// Reads the separator from a locale object of its own, built from the environment, so the
// process's global locale stays untouched. A locale that cannot be created gives '.', and so does
// a radix other than a comma, since only the first byte is looked at.
char UserDecimalSeparator() {
    locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!locale) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, locale);
    // The character is copied out before freelocale, because the string that radix points to
    // belongs to the locale object.
    const char separator = radix && *radix ? *radix : '.';
    freelocale(locale);
    return separator == ',' ? ',' : '.';
}

// A temporary file name ending in ".xlsx" that nobody else holds.
std::string TemporaryWorkbookPath() {
    std::string pattern = (std::filesystem::temp_directory_path() / "Kestrano-XXXXXX.xlsx").string();
    // The 5 is the length of ".xlsx", which mkstemps must leave alone while it replaces the six X.
    // The call also creates the file, which reserves the name; the caller therefore has to remove
    // it when writing fails.
    const int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) return "";
    ::close(fd);
    return pattern;
}

}  // namespace

XLS_Tabulor::XLS_Tabulor() {
    // There is no registry to consult; a workbook can always be written.
    Std_ReadRegeditString(HKEY_CLASSES_ROOT,
                          ".mht\\OpenWithList\\Microsoft Office Excel\\shell\\edit\\command", "",
                          registryCommand);
    installed = true;
}

// Shows the workbook when the object goes away while still connected and visible. After Close
// there is nothing left to show, because it clears connected and drops the workbook. An unchanged
// workbook is shown from savedPath; one with changes, or one never saved, is first written to a
// temporary file.
XLS_Tabulor::~XLS_Tabulor() {
    if (!connected || !visible || !workbook) return;
    // The workbook stays in front of the user, as the spreadsheet application would show it.
    std::string path = workbook->changedSinceSave ? std::string() : workbook->savedPath;
    if (path.empty()) {
        path = TemporaryWorkbookPath();
        std::string error;
        if (path.empty() || !xls::WriteXlsx(*workbook, decimalSeparator, path, error)) {
            // The temporary file already exists, empty or half written, so a failed write has to
            // take it away again.
            if (!path.empty()) std::remove(path.c_str());
            Std_MessageDialog("The workbook could not be written: " + error, mtError, "Error");
            return;
        }
    }
    Std_ExecuteProcess(path, "", "", 1);
}

void XLS_Tabulor::InitVariantObjects() {}

// Only records the session: no workbook exists until CreateWorkbook or OpenFile follows. The
// decimal separator is read anew at each successful call, and when available is false nothing is
// changed.
bool XLS_Tabulor::Open(bool visibleFlag, bool alertsFlag) {
    if (!available) return false;
    connected = true;
    visible = visibleFlag;
    alerts = alertsFlag;
    ModifyDecimalSeparator();
    return available;
}

// Drops the workbook without saving it, so unsaved changes are lost. A second call returns false
// because connected is already cleared.
bool XLS_Tabulor::Close() {
    if (!connected) return false;
    connected = false;
    workbook.reset();
    return true;
}

bool XLS_Tabulor::isExcelOpen() const {
    return available;
}

bool XLS_Tabulor::isExcelInstalled() const {
    return installed;
}

// Replaces the current workbook with one of empty, numbered sheets. A positive n also becomes the
// default for later calls: after n = 3, a call with 0 again makes three sheets, named Feuil1 to
// Feuil3 when ExcelLanguage gives "FR" and Sheet1 to Sheet3 otherwise.
bool XLS_Tabulor::CreateWorkbook(const short n) {
    if (!connected) return false;
    if (n > 0) {
        sheetCount = n;
        sheetsInNewWorkbook = n;
    }
    auto created = std::make_unique<Workbook>();
    const std::string base = ExcelLanguage() == "FR" ? "Feuil" : "Sheet";
    for (short i = 1; i <= sheetsInNewWorkbook; ++i) {
        created->sheets.push_back(xls::Sheet());
        created->sheets.back().name = base + std::to_string(i);
    }
    workbook = std::move(created);
    workbookReady = true;
    return workbookReady;
}

bool XLS_Tabulor::OpenFile(const std::string& path, bool visibleFlag, bool alertsFlag) {
    if (!Std_IsFileExist(path)) {
        Std_MessageDialog("The file does not exist", mtError, "Error");
        return false;
    }
    if (!Open(visibleFlag, alertsFlag)) return false;
    // Loading goes into a separate object, so a failed read never leaves a half-filled workbook in
    // the member. workbookReady still takes the result, and after a failure Ready refuses further
    // work.
    auto loaded = std::make_unique<Workbook>();
    std::string error;
    workbookReady = xls::ReadXlsx(path, *loaded, error);
    if (workbookReady) {
        // The loaded content matches the file, so the destructor can show that file itself as long
        // as no edit follows.
        loaded->changedSinceSave = false;
        // An absolute path stays right even if the working directory changes before the destructor
        // uses it.
        loaded->savedPath = std::filesystem::absolute(path).string();
        workbook = std::move(loaded);
    }
    return workbookReady;
}

bool XLS_Tabulor::SetTitlebarName(const std::string& name) {
    if (!connected) return false;
    caption = name;
    return true;
}

bool XLS_Tabulor::SetDisplayExcelMessage(bool show) {
    if (!connected) return false;
    alerts = show;
    return true;
}

bool XLS_Tabulor::ModifyDecimalSeparator() {
    decimalSeparator = UserDecimalSeparator();
    return true;
}

// Returns the counter kept by CreateWorkbook, AddWorksheet and DeleteWorksheet, not the size of
// the sheet list. AddWorksheet also uses this counter as its insert position.
short XLS_Tabulor::GetNbSheets() const {
    return sheetCount;
}

// Matches only the start of the locale name, so "en_US.UTF-8" gives "US". Whatever is neither
// en_US nor en_GB gives "FR", including "en_CA" and an environment with no locale set. Without a
// connection the error text is returned instead of a language.
std::string XLS_Tabulor::ExcelLanguage() {
    if (!connected) return "ERREUR!";
    const std::string locale = UserLocaleName();
    if (locale.rfind("en_US", 0) == 0) return "US";
    if (locale.rfind("en_GB", 0) == 0) return "UK";
    return "FR";
}

// Turns a format code into the text stored in a cell; an unknown code gives "Standard". SerialText
// in the reader compares against both date spellings and "hh:mm:ss" literally, so a change to one
// of these texts has to be made there too, or stored dates and times come back as plain serial
// numbers.
std::string XLS_Tabulor::InitFormatCell(const short code) {
    switch (code) {
        case 1: return "@";
        case 2: return ExcelLanguage() == "FR" ? "jj/mm/aaaa" : "dd/mm/yyyy";
        case 3: return "hh:mm:ss";
        case 4: return "0";
        // '.' is the decimal point of a stored format; a ',' there would be a thousands separator.
        case 5: return "0.00000";
        case 6: return "0.00000E+00";
        default: return "Standard";
    }
}

// Tests the flag only, not the pointer. SheetAt therefore answers a null workbook with nullptr,
// and the save methods and ActiveWorksheet by name check the pointer themselves.
bool XLS_Tabulor::Ready(bool showMessage) {
    if (workbookReady) return true;
    if (showMessage) Std_MessageDialog("You have to create a workbook, please", mtInformation, "Information");
    return false;
}

namespace {

// Turns a 1-based sheet number into a pointer into the sheet list, or nullptr when there is no
// such sheet. The pointer must not be kept across an insert or erase in that list, which can move
// the sheets.
xls::Sheet* SheetAt(XLS_Tabulor::Workbook* workbook, short sheet) {
    if (!workbook || sheet < 1 || static_cast<size_t>(sheet) > workbook->sheets.size()) return nullptr;
    return &workbook->sheets[static_cast<size_t>(sheet) - 1];
}

// Applies f to every cell of the range of the sheet; false when the sheet or the range is not
// valid or too large.
bool ForCells(XLS_Tabulor::Workbook* workbook, short sheet, const std::string& rangeText,
              const std::function<void(xls::Cell&)>& f) {
    // All checks come before the first cell is touched, so a refused call changes nothing and
    // leaves changedSinceSave as it was.
    xls::Sheet* target = SheetAt(workbook, sheet);
    xls::Range range;
    if (!target || !xls::ParseRange(rangeText, range) || range.CellCount() > xls::kMaxCellsPerOperation) {
        return false;
    }
    for (int row = range.row1; row <= range.row2; ++row) {
        // Indexing the map creates the cells that are not stored yet, so formatting an empty range
        // stores its cells. The limit on CellCount keeps one call from filling memory this way.
        for (int column = range.col1; column <= range.col2; ++column) f(target->cells[{row, column}]);
    }
    workbook->changedSinceSave = true;
    return true;
}

// The horizontal and vertical sets differ: -4152 passes here but not in IsValidVertical, and -4107
// only passes there. The two checks cannot share one list.
bool IsValidHorizontal(short value) {
    switch (value) {
        case 1:
        case -4131:
        case -4108:
        case -4152:
        case 5:
        case -4130:
        case 7:
        case -4117: return true;
        default: return false;
    }
}

bool IsValidVertical(short value) {
    switch (value) {
        case -4160:
        case -4108:
        case -4107:
        case -4130:
        case -4117: return true;
        default: return false;
    }
}

bool IsValidLineStyle(short value) {
    switch (value) {
        case 1:
        case -4115:
        case -4118:
        case 4:
        case 5:
        case -4119:
        case 13:
        case -4142: return true;
        default: return false;
    }
}

bool IsValidWeight(short value) {
    return value == 1 || value == 2 || value == -4138 || value == 4;
}

}  // namespace

bool XLS_Tabulor::SetWorsheet(const short sheet, const std::string& name, const short orientation,
                              const short zoom) {
    if (!Ready(true)) return false;
    if (!(sheetCount > 0 && sheet <= sheetCount)) return true;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    if (!target || !xls::IsValidSheetName(name)) return false;
    for (const auto& other : workbook->sheets) {
        // The sheet itself is left out of the comparison, so setting a name it already has is not
        // taken for a duplicate.
        if (&other != target && xls::SameSheetName(other.name, name)) {
            return false;
        }
    }
    target->name = name;
    workbook->changedSinceSave = true;
    if (orientation != 1 && orientation != 2) return false;
    target->orientation = orientation;
    if (zoom < 10 || zoom > 400) return false;
    target->zoom = zoom;
    return true;
}

// Replaces both the value and the number format of the cells. The value is stored as the given
// text, without being parsed or checked against the format.
bool XLS_Tabulor::SetRangeValue(const short sheet, const std::string& range, const std::string& value,
                                const short format) {
    if (!Ready(true)) return false;
    const std::string numberFormat = InitFormatCell(format);
    return ForCells(workbook.get(), sheet, range, [&](xls::Cell& cell) {
        cell.numberFormat = numberFormat;
        cell.value = value;
    });
}

bool XLS_Tabulor::CellFormat(const short sheet, const std::string& range, const short format) {
    if (!Ready(true)) return false;
    const std::string numberFormat = InitFormatCell(format);
    return ForCells(workbook.get(), sheet, range, [&](xls::Cell& cell) { cell.numberFormat = numberFormat; });
}

// Returns the stored text of exactly one cell. A cell loaded with a formula gives "=" and the
// formula, not a result. "ERREUR!" reports a failure, while an empty string means the cell is
// empty or not stored.
std::string XLS_Tabulor::ReadCellValue(const short sheet, const std::string& rangeText) {
    if (!Ready(true)) return "ERREUR!";
    const xls::Sheet* target = SheetAt(workbook.get(), sheet);
    xls::Range range;
    if (!target || !xls::ParseRange(rangeText, range) || range.CellCount() != 1) return "ERREUR!";
    // Uses find rather than indexing, so that reading never adds a cell to the sheet.
    const auto it = target->cells.find({range.row1, range.col1});
    return it == target->cells.end() ? std::string() : it->second.value;
}

// Returns the one number format shared by the whole range, or "!ERR" when formats differ or the
// range is refused. Unlike the other readers and editors it shows no message when no workbook is
// ready.
std::string XLS_Tabulor::ReadCellFormatNumber(const short sheet, const std::string& rangeText) {
    if (!Ready(false)) return "";
    const xls::Sheet* target = SheetAt(workbook.get(), sheet);
    xls::Range range;
    if (!target || !xls::ParseRange(rangeText, range) || range.CellCount() > xls::kMaxCellsPerOperation) {
        return "!ERR";
    }
    const std::string general = ExcelLanguage() == "FR" ? "Standard" : "General";
    std::optional<std::string> common;
    for (int row = range.row1; row <= range.row2; ++row) {
        for (int column = range.col1; column <= range.col2; ++column) {
            const auto it = target->cells.find({row, column});
            // Cells that are not stored or have no format count as the general format. A range of
            // one cell with "0" and one untouched cell is therefore mixed and gives "!ERR".
            const std::string format = it == target->cells.end() || it->second.numberFormat.empty()
                                           ? general
                                           : it->second.numberFormat;
            if (common && *common != format) return "!ERR";  // cells of different formats
            common = format;
        }
    }
    // Relies on the parsed range holding at least one cell, because common is filled only inside
    // the loop.
    return *common;
}

bool XLS_Tabulor::SetColumnWidth(const short sheet, const short column, const short width) {
    if (!Ready(true)) return false;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    if (!target || column < 1 || column > xls::kMaxColumns || width < 0 || width > 255) return false;
    target->columnWidths[column - 1] = width;
    // A fixed width and autofit exclude each other: setting one removes the other, here and in
    // SetAutofitColumn. Both collections are keyed by the column number less one.
    target->autofitColumns.erase(column - 1);
    workbook->changedSinceSave = true;
    return true;
}

bool XLS_Tabulor::SetAutofitColumn(const short sheet, const short column) {
    if (!Ready(true)) return false;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    if (!target || column < 1 || column > xls::kMaxColumns) return false;
    target->autofitColumns.insert(column - 1);
    target->columnWidths.erase(column - 1);
    workbook->changedSinceSave = true;
    return true;
}

// Takes heights from 0 to 409 and stores them under the row number less one, the same key the
// reader uses for custom heights.
bool XLS_Tabulor::SetRowHeight(const short sheet, const short row, const short height) {
    if (!Ready(true)) return false;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    if (!target || row < 1 || height < 0 || height > 409) return false;
    target->rowHeights[row - 1] = height;
    workbook->changedSinceSave = true;
    return true;
}

// Replaces the whole font of the cells, so a caller who wants to change only one property has to
// pass the others again. The size must lie in 1 to 409 and the name must hold 1 to 31 bytes.
bool XLS_Tabulor::SetCellPolice(const short sheet, const std::string& range, bool bold, bool italic,
                                bool underline, const short size, const std::string& fontName, TColor color) {
    if (!Ready(true)) return false;
    if (size < 1 || size > 409 || fontName.empty() || fontName.size() > 31) return false;
    xls::Font font;
    font.bold = bold;
    font.italic = italic;
    font.underline = underline;
    font.size = size;
    font.name = fontName;
    font.color = color;
    return ForCells(workbook.get(), sheet, range, [&](xls::Cell& cell) { cell.font = font; });
}

bool XLS_Tabulor::SetCellAlignment(const short sheet, const std::string& range, const short horizontal,
                                   const short vertical) {
    if (!Ready(true)) return false;
    // Both values must be valid before either is stored; there is no way to set one and leave the
    // other alone.
    if (!IsValidHorizontal(horizontal) || !IsValidVertical(vertical)) return false;
    return ForCells(workbook.get(), sheet, range, [&](xls::Cell& cell) {
        cell.horizontal = horizontal;
        cell.vertical = vertical;
    });
}

bool XLS_Tabulor::SetCellBorders(const short sheet, const std::string& range, const short lineStyle,
                                 const short weight, TColor color) {
    if (!Ready(true)) return false;
    if (!IsValidLineStyle(lineStyle) || !IsValidWeight(weight)) return false;
    return ForCells(workbook.get(), sheet, range, [&](xls::Cell& cell) {
        // This line style removes the border instead of storing one. The weight must still be a
        // valid one, as it was checked above, though it is then not used.
        if (lineStyle == -4142) {
            cell.border.reset();
        } else {
            cell.border = xls::Border{lineStyle, weight, color};
        }
    });
}

bool XLS_Tabulor::SetCellBackgroundColor(const short sheet, const std::string& range, TColor color) {
    if (!Ready(true)) return false;
    return ForCells(workbook.get(), sheet, range, [&](xls::Cell& cell) { cell.fill = color; });
}

bool XLS_Tabulor::MergeCells(const short sheet, const std::string& rangeText) {
    if (!Ready(true)) return false;
    // A sheet number of zero or less is accepted as nothing to do, as in UnMergeCells and
    // ActiveWorksheet by number. A number past the last sheet is an error.
    if (sheet <= 0) return true;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    xls::Range range;
    if (!target || !xls::ParseRange(rangeText, range)) return false;
    if (range.CellCount() == 1) return true;
    // Merged areas that the range touches become part of one larger area.
    bool grown = true;
    // Repeats until no area touches the range, because a grown range can reach an area already
    // passed over. With areas D1:E1 and B2:D3 and a request for A1:B2, the first round takes in
    // B2:D3 and gives A1:D3; that meets D1:E1, so the result is A1:E3. A further round only
    // follows the removal of an area, so the loop ends.
    while (grown) {
        grown = false;
        for (auto it = target->merges.begin(); it != target->merges.end(); ++it) {
            if (!it->Intersects(range)) continue;
            range = {std::min(range.row1, it->row1), std::min(range.col1, it->col1),
                     std::max(range.row2, it->row2), std::max(range.col2, it->col2)};
            target->merges.erase(it);
            grown = true;
            // The erase can invalidate the iterator, so the scan starts again from the beginning
            // rather than going on.
            break;
        }
    }
    // Only the upper-left value survives a merge.
    for (auto it = target->cells.begin(); it != target->cells.end(); ++it) {
        // Walks the stored cells instead of the range, so merging a huge area costs no more than
        // the cells that exist and creates none. Number formats, fonts and borders of the covered
        // cells stay.
        const auto [row, column] = it->first;
        if (row >= range.row1 && row <= range.row2 && column >= range.col1 && column <= range.col2 &&
            !(row == range.row1 && column == range.col1)) {
            it->second.value.clear();
        }
    }
    target->merges.push_back(range);
    workbook->changedSinceSave = true;
    return true;
}

// Removes whole areas, even when the range only touches them: B2 alone dissolves A1:C3. Values
// that MergeCells cleared do not come back.
bool XLS_Tabulor::UnMergeCells(const short sheet, const std::string& rangeText) {
    if (!Ready(true)) return false;
    if (sheet <= 0) return true;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    xls::Range range;
    if (!target || !xls::ParseRange(rangeText, range)) return false;
    auto& merges = target->merges;
    merges.erase(std::remove_if(merges.begin(), merges.end(),
                                [&](const xls::Range& m) { return m.Intersects(range); }),
                 merges.end());
    workbook->changedSinceSave = true;
    return true;
}

bool XLS_Tabulor::SetWorksheetOrientation(const short sheet, const short orientation) {
    if (!Ready(true)) return false;
    xls::Sheet* target = SheetAt(workbook.get(), sheet);
    if (!target || (orientation != 1 && orientation != 2)) return false;
    target->orientation = orientation;
    workbook->changedSinceSave = true;
    return true;
}

// Writes the entire workbook, unsaved changes included, to a temporary file and hands that to
// Std_ExecuteProcess. The sheet number is only checked for existence. savedPath and
// changedSinceSave stay as they are, since this is not a save.
bool XLS_Tabulor::Print(const short sheet) {
    if (!Ready(true)) return false;
    if (!SheetAt(workbook.get(), sheet)) return false;
    const std::string path = TemporaryWorkbookPath();
    std::string error;
    if (path.empty() || !xls::WriteXlsx(*workbook, decimalSeparator, path, error)) {
        if (!path.empty()) std::remove(path.c_str());
        return false;
    }
    return Std_ExecuteProcess(path, "", "", 1);
}

bool XLS_Tabulor::AddWorksheet(const std::string& name) {
    if (!Ready(true)) return false;
    // Refuses a count of zero or one past the list, which also guarantees that the insert position
    // used below lies inside the list.
    if (!SheetAt(workbook.get(), sheetCount)) return false;  // the former last sheet
    std::string newName = name;
    if (newName.empty()) {
        const std::string base = ExcelLanguage() == "FR" ? "Feuil" : "Sheet";
        // Counting starts one past the number of sheets and skips names in use: with three sheets,
        // one of them called Sheet4, the new one becomes Sheet5.
        for (size_t i = workbook->sheets.size() + 1;; ++i) {
            newName = base + std::to_string(i);
            bool used = false;
            for (const auto& sheet : workbook->sheets) used |= xls::SameSheetName(sheet.name, newName);
            if (!used) break;
        }
    }
    if (!xls::IsValidSheetName(newName)) return false;
    for (const auto& sheet : workbook->sheets) {
        if (xls::SameSheetName(sheet.name, newName)) {
            return false;
        }
    }
    xls::Sheet added;
    added.name = newName;
    workbook->sheets.insert(workbook->sheets.begin() + sheetCount, std::move(added));
    workbook->changedSinceSave = true;
    if (!ActiveWorksheet(name)) return false;
    ++sheetCount;
    return true;
}

bool XLS_Tabulor::DeleteWorksheet(const short sheet) {
    if (!Ready(true)) return false;
    // The last remaining sheet cannot be deleted, so the active index still has a sheet to refer
    // to afterwards.
    if (!SheetAt(workbook.get(), sheet) || workbook->sheets.size() < 2) return false;
    workbook->sheets.erase(workbook->sheets.begin() + (sheet - 1));
    // Keeps the active index inside the shortened list: deleting the third of three sheets while
    // it is active moves the index from 2 to 1. Save2CSV indexes the list with it unchecked.
    if (workbook->active >= workbook->sheets.size()) workbook->active = workbook->sheets.size() - 1;
    // A sheet numbered above sheetCount was never part of the count, so its removal leaves the
    // count alone.
    if (sheetCount >= sheet) --sheetCount;
    workbook->changedSinceSave = true;
    return true;
}

bool XLS_Tabulor::ActiveWorksheet(const std::string& name) {
    if (!Ready(true)) return false;
    // An empty name keeps the current active sheet and counts as success, which is the answer
    // AddWorksheet gets when it was called without a name.
    if (name.empty()) return true;
    if (!workbook) return false;
    for (size_t i = 0; i < workbook->sheets.size(); ++i) {
        const std::string& sheetName = workbook->sheets[i].name;
        if (xls::SameSheetName(sheetName, name)) {
            workbook->active = i;
            return true;
        }
    }
    return false;
}

bool XLS_Tabulor::ActiveWorksheet(const short sheet) {
    if (!Ready(true)) return false;
    if (sheet <= 0) return true;
    if (!SheetAt(workbook.get(), sheet)) return false;
    workbook->active = static_cast<size_t>(sheet) - 1;
    return true;
}

bool XLS_Tabulor::Save2XLS(const std::string& path) {
    if (!Ready(true)) return false;
    if (!workbook || path.empty()) return false;
    std::string error;
    if (!xls::WriteXlsx(*workbook, decimalSeparator, path, error)) return false;
    // The state changes only after a successful write. When a save fails, the workbook still
    // counts as changed if it did before, and the destructor falls back to a temporary copy.
    workbook->changedSinceSave = false;
    workbook->savedPath = std::filesystem::absolute(path).string();
    return true;
}

// Exports the active sheet only. changedSinceSave and savedPath are not touched, because the CSV
// does not hold the whole workbook and must not stand in for a saved one.
bool XLS_Tabulor::Save2CSV(const std::string& path) {
    if (!Ready(true)) return false;
    if (!workbook || path.empty()) return false;
    const std::string target = Std_CompleteExtensionFileName(path, "CSV File|*.csv");
    std::string error;
    return Std_SaveFileSafely(target, xls::SheetCsv(workbook->sheets[workbook->active], decimalSeparator),
                              error);
}
