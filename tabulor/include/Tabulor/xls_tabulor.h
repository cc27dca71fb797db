// XLS_Tabulor, the spreadsheet writer: it keeps one workbook in memory (sheets, cells with their
// value and number format, fonts, alignment, borders, fills, merged ranges, column widths and
// row heights), writes it as an Office Open XML workbook or as CSV, and hands a workbook left
// open for the user to the desktop's spreadsheet application.
//
// The usual export: construct; isExcelInstalled; Open(true, false); CreateWorkbook(1); one
// SetRangeValue per cell; delete the object, which opens the filled workbook in front of the
// user. Sheets, columns and rows count from 1; ranges are written "A1" or "A1:C4".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A colour as 0x00BBGGRR (red in the low byte).
using TColor = int32_t;

class XLS_Tabulor {
  public:
    XLS_Tabulor();
    // A workbook opened visible and not closed is written to a temporary .xlsx file and opened
    // with the desktop's default application (the file that Save2XLS wrote, when nothing changed
    // since).
    ~XLS_Tabulor();
    XLS_Tabulor(const XLS_Tabulor&) = delete;
    XLS_Tabulor& operator=(const XLS_Tabulor&) = delete;

    void InitVariantObjects();  // forgets the worksheet last reached

    [[nodiscard]] bool Open(bool visible, bool alerts);  // connects; returns isExcelOpen
    bool Close();                                        // drops the workbook unsaved; later operations fail
    bool isExcelOpen() const;
    bool isExcelInstalled() const;  // always true: a workbook can always be written

    // A new workbook; with n > 0 it holds n sheets and the sheet count becomes n.
    [[nodiscard]] bool CreateWorkbook(const short n);
    // Loads an Office Open XML workbook (values, number formats, sheet names and merged ranges).
    // A missing file shows "The file does not exist". The sheet count is not changed.
    [[nodiscard]] bool OpenFile(const std::string& path, bool visible, bool alerts);
    bool SetTitlebarName(const std::string& name);
    bool SetDisplayExcelMessage(bool show);
    bool ModifyDecimalSeparator();  // takes the decimal separator of the user's locale
    short GetNbSheets() const;
    // "US" (en_US), "UK" (en_GB) or "FR" (any other) from the user's locale; "ERREUR!" before Open.
    std::string ExcelLanguage();
    // Number format of a code: 0 "Standard", 1 "@", 2 the date, 3 "hh:mm:ss", 4 "0",
    // 5 "0.00000", 6 "0.00000E+00", others "Standard".
    std::string InitFormatCell(const short code);

    // Names the sheet and sets its page orientation (1 portrait, 2 landscape) and zoom (10 to
    // 400), only when 0 < sheet count and sheet <= sheet count.
    bool SetWorsheet(const short sheet, const std::string& name, const short orientation, const short zoom);
    bool SetRangeValue(const short sheet, const std::string& range, const std::string& value,
                       const short format);
    bool CellFormat(const short sheet, const std::string& range, const short format);
    // The value of one cell; "ERREUR!" on failure (and with the message when there is no workbook).
    std::string ReadCellValue(const short sheet, const std::string& range);
    // The number format of the range; "" without workbook, "!ERR" on failure.
    std::string ReadCellFormatNumber(const short sheet, const std::string& range);
    bool SetColumnWidth(const short sheet, const short column, const short width);
    bool SetAutofitColumn(const short sheet, const short column);
    bool SetRowHeight(const short sheet, const short row, const short height);
    bool SetCellPolice(const short sheet, const std::string& range, bool bold, bool italic, bool underline,
                       const short size, const std::string& fontName, TColor color);
    // Spreadsheet alignment constants: horizontal 1 general, -4131 left, -4108 center, -4152
    // right, 5 fill, -4130 justify, 7 center across, -4117 distributed; vertical -4160 top,
    // -4108 center, -4107 bottom, -4130 justify, -4117 distributed.
    bool SetCellAlignment(const short sheet, const std::string& range, const short horizontal,
                          const short vertical);
    // Line styles 1 continuous, -4115 dash, -4118 dot, 4 dash-dot, 5 dash-dot-dot, -4119 double,
    // 13 slanted dash-dot, -4142 none; weights 1 hairline, 2 thin, -4138 medium, 4 thick.
    bool SetCellBorders(const short sheet, const std::string& range, const short lineStyle,
                        const short weight, TColor color);
    bool SetCellBackgroundColor(const short sheet, const std::string& range, TColor color);
    bool MergeCells(const short sheet, const std::string& range);    // sheet <= 0: nothing
    bool UnMergeCells(const short sheet, const std::string& range);  // sheet <= 0: nothing
    bool SetWorksheetOrientation(const short sheet, const short orientation);
    // No printer is driven from here: the workbook is opened in the desktop's spreadsheet
    // application, where the user prints it.
    bool Print(const short sheet);
    // Adds a sheet after sheet number "sheet count", names it (when name is not empty), makes it
    // the active sheet and raises the sheet count.
    [[nodiscard]] bool AddWorksheet(const std::string& name);
    // Deletes a sheet (never the last one); the sheet count follows.
    bool DeleteWorksheet(const short sheet);
    bool ActiveWorksheet(const std::string& name);  // empty name: nothing
    bool ActiveWorksheet(const short sheet);        // sheet <= 0: nothing
    // Writes the workbook as an Office Open XML file at the path exactly as given.
    [[nodiscard]] bool Save2XLS(const std::string& path);
    // Writes the active sheet as CSV (UTF-8, ',' between values, '.' in numbers) at the path
    // given the extension ".csv".
    [[nodiscard]] bool Save2CSV(const std::string& path);

    struct Workbook;

  private:
    bool Ready(bool showMessage);
    [[nodiscard]] bool WriteWorkbook(const std::string& path);

    bool available = true;
    bool installed = true;
    std::string registryCommand;
    short sheetCount = -1;
    bool workbookReady = false;

    bool connected = false;
    bool visible = false;
    bool alerts = true;
    char decimalSeparator = '.';
    short sheetsInNewWorkbook = 1;
    std::string caption;
    std::unique_ptr<Workbook> workbook;
};
