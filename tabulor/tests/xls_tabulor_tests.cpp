/*
 * Tests XLS_Tabulor through its public calls, both for what they return and for what ends up on
 * disk. Written workbooks are checked by unzipping them and parsing their XML, not by reading them
 * back with the same class alone. Part fetches one XML part, and Cells joins the strings, styles
 * and sheet parts into one map by cell reference. The scope classes replace the message dialogs,
 * the desktop launcher, the locale and the scratch folder. They are declared before the
 * XLS_Tabulor they serve, since its destructor may still launch the desktop or need a saved file.
 */
#include <Standard/std_process.h>
#include <StdForms/std_recording_handler.h>
#include <Tabulor/xls_tabulor.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "zip_members.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed with its content at the end of the scope. The /
// operator only joins the path; it creates nothing.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the six X in place, so it needs a writable buffer and not a literal.
        std::string pattern = (fs::temp_directory_path() / "kestrano-xls-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets the locale variables for a scope (LC_ALL and LC_MESSAGES cleared, LANG given).
class LocaleScope {
  public:
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they must be unset for the given
    // language to count. The environment belongs to the whole process: two scopes at once in
    // different threads would disturb each other.
    explicit LocaleScope(const char* lang) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LC_NUMERIC"}) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // nullopt records that the variable was absent, so the destructor removes it again
            // instead of setting it to an empty text.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("LANG", lang, 1);
    }
    ~LocaleScope() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Records what would have been opened on the desktop; nothing starts.
class DesktopRecorder {
  public:
    // The launcher keeps a pointer to this object, so the recorder must stay where it is until its
    // destructor takes the launcher away.
    DesktopRecorder() {
        Std_SetDesktopLauncher([this](const std::vector<std::string>& argv, const std::string&) {
            calls.push_back(argv);
            return true;
        });
    }
    ~DesktopRecorder() { Std_SetDesktopLauncher(nullptr); }
    // One entry per launch, in order: element 0 is the program, element 1 the file it is given.
    std::vector<std::vector<std::string>> calls;
};

// Binary mode keeps the \r\n of a CSV file as it is on disk. A file that cannot be opened reads as
// an empty text.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One part of a written workbook.
pugi::xml_document Part(const std::string& workbook, const std::string& name) {
    const std::string bytes = ZipMember(workbook, name);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failure
    // the caller receives an empty document, in which child lookups give null nodes instead of
    // crashing.
    EXPECT_FALSE(bytes.empty()) << name;
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(bytes.c_str())) << name;
    return document;
}

// One cell as a spreadsheet program would see it, with the indexes into the other parts already
// resolved.
struct WrittenCell {
    std::string type;   // "s" shared string, "n" number
    std::string value;  // the text, or the number as written
    // The number format code: "" for the general format, "@" for text, the code listed in the
    // styles part, or the bare id in digits for another built-in format.
    std::string format;
};

// Reads the given sheet, counted from 1, into a map keyed by references such as "B2". The workbook
// must hold at least one text cell, since Part reports a failure when the shared strings are
// missing.
std::map<std::string, WrittenCell> Cells(const std::string& workbook, int sheet) {
    std::vector<std::string> shared;
    const auto strings = Part(workbook, "xl/sharedStrings.xml");
    for (auto si : strings.child("sst").children("si")) {
        shared.push_back(si.child("t").text().get());
    }
    std::map<int, std::string> custom;
    std::vector<std::string> formats;
    const auto styles = Part(workbook, "xl/styles.xml");
    for (auto f : styles.child("styleSheet").child("numFmts").children()) {
        custom[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
    }
    for (auto xf : styles.child("styleSheet").child("cellXfs").children()) {
        const int id = xf.attribute("numFmtId").as_int();
        // A code listed in numFmts wins over the built-in meaning of its id. The position in this
        // vector is what a cell's s attribute refers to.
        formats.push_back(custom.count(id) ? custom[id] : id == 49 ? "@" : id == 0 ? "" : std::to_string(id));
    }
    std::map<std::string, WrittenCell> cells;
    const auto part = Part(workbook, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
    for (auto row : part.child("worksheet").child("sheetData").children("row")) {
        for (auto c : row.children("c")) {
            WrittenCell cell;
            // The file format leaves t out for numbers, so a missing attribute means "n".
            cell.type = c.attribute("t") ? c.attribute("t").value() : "n";
            cell.value = c.child("v").text().get();
            // A shared string cell holds only an index: "0" stands for the first text gathered
            // above. at() throws on an index out of range, which fails the test instead of reading
            // past the end.
            if (cell.type == "s") cell.value = shared.at(std::stoul(cell.value));
            // Without an s attribute as_uint gives 0, which is the default style.
            cell.format = formats.at(c.attribute("s").as_uint());
            cells[c.attribute("r").value()] = cell;
        }
    }
    return cells;
}

}  // namespace

TEST(XlsTabulor, NewObjectAndOperationsWithoutWorkbook) {
    StdRecordingDialogHandler recorder;
    XLS_Tabulor xls;
    EXPECT_TRUE(xls.isExcelOpen());
    EXPECT_TRUE(xls.isExcelInstalled());
    EXPECT_EQ(xls.GetNbSheets(), -1);

    // Each operation is wrapped in a call without arguments so that one loop can check them all;
    // the name identifies the failing one in the output.
    const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
        {"SetRangeValue", [&] { return xls.SetRangeValue(1, "A1", "x", 0); }},
        {"CellFormat", [&] { return xls.CellFormat(1, "A1", 0); }},
        {"SetWorsheet", [&] { return xls.SetWorsheet(1, "a", 1, 100); }},
        {"SetColumnWidth", [&] { return xls.SetColumnWidth(1, 1, 10); }},
        {"SetAutofitColumn", [&] { return xls.SetAutofitColumn(1, 1); }},
        {"SetRowHeight", [&] { return xls.SetRowHeight(1, 1, 10); }},
        {"SetCellPolice", [&] { return xls.SetCellPolice(1, "A1", true, false, false, 10, "Arial", 0); }},
        {"SetCellAlignment", [&] { return xls.SetCellAlignment(1, "A1", -4108, -4108); }},
        {"SetCellBorders", [&] { return xls.SetCellBorders(1, "A1", 1, 2, 0); }},
        {"SetCellBackgroundColor", [&] { return xls.SetCellBackgroundColor(1, "A1", 0xFF); }},
        {"MergeCells", [&] { return xls.MergeCells(1, "A1:B1"); }},
        {"UnMergeCells", [&] { return xls.UnMergeCells(1, "A1:B1"); }},
        {"SetWorksheetOrientation", [&] { return xls.SetWorksheetOrientation(1, 2); }},
        {"Print", [&] { return xls.Print(1); }},
        {"AddWorksheet", [&] { return xls.AddWorksheet("b"); }},
        {"DeleteWorksheet", [&] { return xls.DeleteWorksheet(1); }},
        {"ActiveWorksheet", [&] { return xls.ActiveWorksheet(short(1)); }},
        {"Save2XLS", [&] { return xls.Save2XLS("/tmp/none.xlsx"); }},
        {"Save2CSV", [&] { return xls.Save2CSV("/tmp/none"); }},
    };
    for (const auto& [name, operation] : operations) {
        // Cleared on each turn, so the count of 1 below proves that this very call showed its
        // message, and showed it once.
        recorder.Clear();
        EXPECT_FALSE(operation()) << name;
        ASSERT_EQ(recorder.messages.size(), 1u) << name;
        EXPECT_EQ(recorder.messages[0].text, "You have to create a workbook, please");
        EXPECT_EQ(recorder.messages[0].kind, mtInformation);
        EXPECT_EQ(recorder.messages[0].caption, "Information");
    }
    recorder.Clear();
    EXPECT_EQ(xls.ReadCellValue(1, "A1"), "ERREUR!");
    EXPECT_TRUE(recorder.HasMessage("You have to create a workbook, please"));
    recorder.Clear();
    // Unlike ReadCellValue, this call stays silent without a workbook and returns an empty text.
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "A1"), "");
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_FALSE(fs::exists("/tmp/none.xlsx"));
}

TEST(XlsTabulor, NumberFormatsFollowTheLanguage) {
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    struct Case {
        const char* lang;
        const char* language;
        const char* date;
    };
    const Case cases[] = {
        {"fr_FR.UTF-8", "FR", "jj/mm/aaaa"},
        {"de_DE.UTF-8", "FR", "jj/mm/aaaa"},  // every other language reads as French
        {"en_US.UTF-8", "US", "dd/mm/yyyy"},
        {"en_GB.UTF-8", "UK", "dd/mm/yyyy"},
    };
    for (const auto& c : cases) {
        // xls was opened before the locale changed, so these checks also show that the language is
        // looked up at each call and not fixed by Open.
        LocaleScope locale(c.lang);
        EXPECT_EQ(xls.ExcelLanguage(), c.language) << c.lang;
        EXPECT_EQ(xls.InitFormatCell(2), c.date) << c.lang;
    }
    // Code 2, the date, is left out because its text depends on the language, as checked above.
    // Codes outside the table, here 7 and -1, fall back to "Standard".
    const std::pair<short, const char*> formats[] = {{0, "Standard"}, {1, "@"},        {3, "hh:mm:ss"},
                                                     {4, "0"},        {5, "0.00000"},  {6, "0.00000E+00"},
                                                     {7, "Standard"}, {-1, "Standard"}};
    for (const auto& [code, text] : formats) EXPECT_EQ(xls.InitFormatCell(code), text) << code;

    XLS_Tabulor closed;
    EXPECT_EQ(closed.ExcelLanguage(), "ERREUR!");  // nothing to ask before Open
}

TEST(XlsTabulor, SheetCountRules) {
    StdRecordingDialogHandler recorder;
    DesktopRecorder desktop;
    XLS_Tabulor xls;
    EXPECT_FALSE(xls.CreateWorkbook(1));  // not opened yet
    ASSERT_TRUE(xls.Open(false, false));

    // A workbook of 0 sheets is accepted but counts as -1. Calls on a sheet above that count then
    // do nothing and succeed, while adding a sheet fails.
    ASSERT_TRUE(xls.CreateWorkbook(0));
    EXPECT_EQ(xls.GetNbSheets(), -1);
    EXPECT_TRUE(xls.SetWorsheet(1, "Ignored", 1, 100));  // nothing done
    EXPECT_FALSE(xls.AddWorksheet("More"));              // there is no sheet -1

    ASSERT_TRUE(xls.CreateWorkbook(2));
    EXPECT_EQ(xls.GetNbSheets(), 2);
    EXPECT_TRUE(xls.SetWorsheet(3, "Beyond", 1, 100));  // above the count: nothing
    EXPECT_TRUE(xls.SetWorsheet(1, "Results", 2, 80));
    EXPECT_FALSE(xls.SetWorsheet(2, "results", 1, 100));  // names ignore case: taken
    EXPECT_FALSE(xls.SetWorsheet(2, "a/b", 1, 100));
    // The last argument is the zoom: 5 is too small, while 80 and 100 pass.
    EXPECT_FALSE(xls.SetWorsheet(2, "Zoomed", 1, 5));

    // Sheet numbers of zero or below are ignored with success, unlike number 9 below, which is
    // above the count and fails.
    for (auto [sheet, what] : {std::pair{short(0), "zero"}, {short(-2), "negative"}}) {
        EXPECT_TRUE(xls.MergeCells(sheet, "A1:B2")) << what;
        EXPECT_TRUE(xls.UnMergeCells(sheet, "A1:B2")) << what;
        EXPECT_TRUE(xls.ActiveWorksheet(sheet)) << what;
    }
    EXPECT_TRUE(xls.ActiveWorksheet(std::string()));
    EXPECT_FALSE(xls.ActiveWorksheet(short(9)));
    EXPECT_FALSE(xls.ActiveWorksheet(std::string("Nowhere")));

    EXPECT_TRUE(xls.AddWorksheet("Extra"));
    EXPECT_EQ(xls.GetNbSheets(), 3);
    EXPECT_TRUE(xls.SetRangeValue(3, "A1", "on extra", 0));
    EXPECT_FALSE(xls.AddWorksheet("extra"));
    // Sheet numbers are positions: with sheet 2 gone, "Extra" moves from 3 to 2 and takes its cell
    // along, as the read below confirms.
    EXPECT_TRUE(xls.DeleteWorksheet(2));
    EXPECT_EQ(xls.GetNbSheets(), 2);
    EXPECT_EQ(xls.ReadCellValue(2, "A1"), "on extra");
    EXPECT_TRUE(xls.DeleteWorksheet(1));
    EXPECT_FALSE(xls.DeleteWorksheet(1));  // the last sheet stays
    // The refusals in this test, CreateWorkbook before Open included, are told by the result
    // alone.
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(XlsTabulor, CellsAndFailures) {
    StdRecordingDialogHandler recorder;
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.CreateWorkbook(1));
    EXPECT_TRUE(xls.SetRangeValue(1, "B2", "12.5", 5));
    EXPECT_EQ(xls.ReadCellValue(1, "B2"), "12.5");
    // The $ signs of an absolute reference make no difference to the cell meant.
    EXPECT_EQ(xls.ReadCellValue(1, "$B$2"), "12.5");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "B2"), "0.00000");
    EXPECT_EQ(xls.ReadCellValue(1, "C3"), "");
    // A single value fills the whole range, here four cells; B6 is the far corner.
    EXPECT_TRUE(xls.SetRangeValue(1, "A5:B6", "same", 1));
    EXPECT_EQ(xls.ReadCellValue(1, "B6"), "same");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "A5:B6"), "@");
    // Row 7 was never written and so lacks the text format of rows 5 and 6. A range has a format
    // to report only when its cells agree.
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "A5:B7"), "!ERR");  // mixed formats
    EXPECT_TRUE(xls.CellFormat(1, "A5", 4));
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "A5"), "0");

    // Failures of the spreadsheet itself: no message, the failure result.
    for (const char* range : {"", "A0", "1A", "A1:", "AAAA1", "A1048577", "XFE1", "A1:B2:C3", "A 1"}) {
        // Among the bad ranges, row 1048577 is one past the last row and XFE one past the last
        // column, XFD. Each of the three calls has its own failure result.
        EXPECT_FALSE(xls.SetRangeValue(1, range, "x", 0)) << range;
        EXPECT_EQ(xls.ReadCellValue(1, range), "ERREUR!") << range;
        EXPECT_EQ(xls.ReadCellFormatNumber(1, range), "!ERR") << range;
    }
    EXPECT_FALSE(xls.SetRangeValue(2, "A1", "x", 0));
    // The range itself is valid, but a value can be read from one cell only.
    EXPECT_EQ(xls.ReadCellValue(1, "A1:B2"), "ERREUR!");          // not one cell
    // The whole sheet is 16384 * 1048576 cells, more than 17 billion, and filling it would store
    // each one.
    EXPECT_FALSE(xls.SetRangeValue(1, "A1:XFD1048576", "x", 0));  // too many cells at once
    EXPECT_FALSE(xls.SetCellAlignment(1, "A1", 99, -4108));
    // 3 is not a border weight; the tests use 2 and -4138 as good ones.
    EXPECT_FALSE(xls.SetCellBorders(1, "A1", 1, 3, 0));
    EXPECT_FALSE(xls.SetColumnWidth(1, 0, 10));
    EXPECT_FALSE(xls.SetCellPolice(1, "A1", true, false, false, 0, "Arial", 0));
    EXPECT_TRUE(recorder.messages.empty());

    EXPECT_TRUE(xls.Close());
    // After Close the calls fail without a message, whereas a new object that never had a workbook
    // asks for one.
    EXPECT_FALSE(xls.SetRangeValue(1, "A1", "x", 0));  // the workbook went with the application
    EXPECT_EQ(xls.ReadCellValue(1, "B2"), "ERREUR!");
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(XlsTabulor, WrittenWorkbookUnzippedAndChecked) {
    // Fixes the language, because the date format behind code 2 is spelled differently in French.
    LocaleScope locale("en_GB.UTF-8");
    TempDir dir;
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.CreateWorkbook(2));
    ASSERT_TRUE(xls.SetWorsheet(1, "Dose & Volume", 2, 90));
    ASSERT_TRUE(xls.SetRangeValue(1, "A1", "Patient", 0));
    ASSERT_TRUE(xls.SetRangeValue(1, "B1", "00123", 1));  // text keeps its zeros
    ASSERT_TRUE(xls.SetRangeValue(1, "A2", "3.14159", 5));
    ASSERT_TRUE(xls.SetRangeValue(1, "B2", "0.000123", 6));
    ASSERT_TRUE(xls.SetRangeValue(1, "C2", "42", 4));
    ASSERT_TRUE(xls.SetRangeValue(1, "D2", "02/03/2015", 2));
    ASSERT_TRUE(xls.SetRangeValue(1, "E2", "12:30:15", 3));
    ASSERT_TRUE(xls.SetRangeValue(1, "A4", "Title", 0));
    ASSERT_TRUE(xls.SetRangeValue(1, "B4", "lost in merge", 0));
    ASSERT_TRUE(xls.MergeCells(1, "A4:C4"));
    ASSERT_TRUE(xls.MergeCells(1, "E5:F6"));
    // Naming one cell of the merged area is enough to undo all of E5:F6; the list of merges
    // checked below holds only A4:C4.
    ASSERT_TRUE(xls.UnMergeCells(1, "F6"));
    ASSERT_TRUE(xls.SetCellPolice(1, "A1", true, true, false, 14, "Arial", 0x0000FF));
    ASSERT_TRUE(xls.SetCellBackgroundColor(1, "A1", 0x00FFFF));
    ASSERT_TRUE(xls.SetCellBorders(1, "A1:B1", 1, -4138, 0));
    ASSERT_TRUE(xls.SetCellAlignment(1, "A1", -4108, -4160));
    ASSERT_TRUE(xls.SetColumnWidth(1, 1, 30));
    ASSERT_TRUE(xls.SetRowHeight(1, 2, 25));
    ASSERT_TRUE(xls.SetRangeValue(2, "A1", "second", 0));
    EXPECT_EQ(xls.ReadCellValue(1, "B4"), "");

    const std::string path = dir / "export.data";  // written under the name as given
    ASSERT_TRUE(xls.Save2XLS(path));
    const auto book = Part(path, "xl/workbook.xml");
    std::vector<std::string> names;
    for (auto sheet : book.child("workbook").child("sheets").children("sheet")) {
        names.push_back(sheet.attribute("name").value());
    }
    // The & is escaped in the XML and comes back plain from the parser. The second sheet was never
    // named and keeps its default name.
    EXPECT_EQ(names, (std::vector<std::string>{"Dose & Volume", "Sheet2"}));

    const auto cells = Cells(path, 1);
    struct Expected {
        const char* ref;
        const char* type;
        const char* value;
        const char* format;
    };
    // 42065 is the day number of 2 March 2015: day before month. Read as 3 February it would be
    // 42038.
    const Expected expected[] = {
        {"A1", "s", "Patient", ""},
        {"B1", "s", "00123", "@"},
        {"A2", "n", "3.14159", "0.00000"},
        {"B2", "n", "0.000123", "0.00000E+00"},
        {"C2", "n", "42", "0"},
        {"D2", "n", "42065", "dd/mm/yyyy"},
        {"A4", "s", "Title", ""},
    };
    for (const auto& e : expected) {
        // Stops the test before at() would throw on a missing cell.
        ASSERT_TRUE(cells.count(e.ref)) << e.ref;
        EXPECT_EQ(cells.at(e.ref).type, e.type) << e.ref;
        EXPECT_EQ(cells.at(e.ref).value, e.value) << e.ref;
        EXPECT_EQ(cells.at(e.ref).format, e.format) << e.ref;
    }
    ASSERT_TRUE(cells.count("E2"));
    // A time is stored as a fraction of a day, 45015 / 86400, and its decimals are rounded in the
    // file, hence the tolerance.
    EXPECT_NEAR(std::stod(cells.at("E2").value), (12 * 3600 + 30 * 60 + 15) / 86400.0, 1e-9);
    EXPECT_EQ(cells.at("E2").format, "hh:mm:ss");
    EXPECT_TRUE(!cells.count("B4") || cells.at("B4").value.empty());  // only the first value of a merge stays

    const auto sheet = Part(path, "xl/worksheets/sheet1.xml");
    std::vector<std::string> merges;
    for (auto m : sheet.child("worksheet").child("mergeCells").children())
        merges.push_back(m.attribute("ref").value());
    EXPECT_EQ(merges, (std::vector<std::string>{"A4:C4"}));
    EXPECT_STREQ(sheet.child("worksheet").child("pageSetup").attribute("orientation").value(), "landscape");
    // The library adds 5 pixels of padding at 7 pixels per character and cuts to 1/256: (30 * 7 +
    // 5) / 7 = 30.714 becomes 7862 / 256 = 30.7109375.
    EXPECT_DOUBLE_EQ(sheet.child("worksheet").child("cols").child("col").attribute("width").as_double(),
                     30.0 + 0.7109375);
    // name() points into the temporary document, which dies at the end of the statement; the
    // std::string takes a copy in time.
    const std::string styles = Part(path, "xl/styles.xml").first_child().name();
    EXPECT_EQ(styles, "styleSheet");
    const std::string raw = ZipMember(path, "xl/styles.xml");
    EXPECT_NE(raw.find("<b/>"), std::string::npos);
    EXPECT_NE(raw.find("Arial"), std::string::npos);
    EXPECT_NE(raw.find("FFFF0000"), std::string::npos);  // 0x0000FF is red
    EXPECT_NE(raw.find("FFFFFF00"), std::string::npos);  // 0x00FFFF is yellow
    EXPECT_EQ(Cells(path, 2).at("A1").value, "second");
}

TEST(XlsTabulor, CsvOfTheActiveSheet) {
    TempDir dir;
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.CreateWorkbook(2));
    ASSERT_TRUE(xls.SetRangeValue(1, "A1", "Name, first", 0));
    ASSERT_TRUE(xls.SetRangeValue(1, "B1", "say \"hi\"", 0));
    ASSERT_TRUE(xls.SetRangeValue(1, "A2", "1.5", 5));
    ASSERT_TRUE(xls.SetRangeValue(1, "C3", "é", 0));
    ASSERT_TRUE(xls.SetRangeValue(2, "A1", "other sheet", 0));
    ASSERT_TRUE(xls.Save2CSV(dir / "table"));
    // Every row is padded to column C, the last one used, so row 1 ends with a comma and row 3
    // starts with two. Quotes surround only values with a comma or a quote, and inner quotes are
    // doubled. 1.5 is written as entered, not as 1.50000.
    EXPECT_EQ(ReadText(dir / "table.csv"), "\"Name, first\",\"say \"\"hi\"\"\",\r\n1.5,,\r\n,,é\r\n");
    ASSERT_TRUE(xls.ActiveWorksheet(short(2)));
    // The extension is replaced by .csv, so this overwrites the first file.
    ASSERT_TRUE(xls.Save2CSV(dir / "table.txt"));
    EXPECT_EQ(ReadText(dir / "table.csv"), "other sheet\r\n");
    EXPECT_FALSE(xls.Save2CSV(dir / "missing/table"));
}

TEST(XlsTabulor, WorkbookLeftOpenGoesToTheDesktop) {
    // Declared before the XLS_Tabulor objects, whose destructors are what call the launcher; the
    // inner blocks exist to run those destructors between the checks.
    DesktopRecorder desktop;
    TempDir dir;
    {
        XLS_Tabulor xls;  // opened invisible: nothing to show
        ASSERT_TRUE(xls.Open(false, false));
        ASSERT_TRUE(xls.CreateWorkbook(1));
    }
    {
        XLS_Tabulor xls;  // closed: the workbook went
        ASSERT_TRUE(xls.Open(true, false));
        ASSERT_TRUE(xls.CreateWorkbook(1));
        ASSERT_TRUE(xls.Close());
    }
    EXPECT_TRUE(desktop.calls.empty());
    {
        XLS_Tabulor xls;
        ASSERT_TRUE(xls.Open(true, false));
        ASSERT_TRUE(xls.CreateWorkbook(1));
        ASSERT_TRUE(xls.SetRangeValue(1, "A1", "shown", 0));
    }
    ASSERT_EQ(desktop.calls.size(), 1u);
    ASSERT_EQ(desktop.calls[0].size(), 2u);
    EXPECT_EQ(desktop.calls[0][0], "xdg-open");
    const std::string shown = desktop.calls[0][1];
    EXPECT_EQ(fs::path(shown).extension(), ".xlsx");
    EXPECT_EQ(Cells(shown, 1).at("A1").value, "shown");
    // This file was made by the object at a place of its own choosing, outside dir, so the test
    // removes it.
    fs::remove(shown);
    {
        XLS_Tabulor xls;  // saved and unchanged since: the saved file is shown
        ASSERT_TRUE(xls.Open(true, false));
        ASSERT_TRUE(xls.CreateWorkbook(1));
        ASSERT_TRUE(xls.Save2XLS(dir / "saved.xlsx"));
    }
    // The recorder is not cleared between blocks, so the count grows to 2 and this launch is entry
    // 1.
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(desktop.calls[1][1], dir / "saved.xlsx");
}

TEST(XlsTabulor, OpenFileReadsAWrittenWorkbook) {
    StdRecordingDialogHandler recorder;
    LocaleScope locale("en_US.UTF-8");
    TempDir dir;
    XLS_Tabulor missing;
    EXPECT_FALSE(missing.OpenFile(dir / "none.xlsx", false, false));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "The file does not exist");
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_EQ(recorder.messages[0].caption, "Error");

    {
        XLS_Tabulor xls;
        ASSERT_TRUE(xls.Open(false, false));
        ASSERT_TRUE(xls.CreateWorkbook(2));
        ASSERT_TRUE(xls.SetWorsheet(2, "Second", 1, 100));
        ASSERT_TRUE(xls.SetRangeValue(1, "A1", "text", 1));
        ASSERT_TRUE(xls.SetRangeValue(1, "B1", "2.5", 5));
        ASSERT_TRUE(xls.SetRangeValue(1, "C1", "02/03/2015", 2));
        ASSERT_TRUE(xls.SetRangeValue(2, "A1", "x", 0));
        ASSERT_TRUE(xls.MergeCells(2, "A1:B1"));
        ASSERT_TRUE(xls.Save2XLS(dir / "book.xlsx"));
    }
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.OpenFile(dir / "book.xlsx", false, false));
    // GetNbSheets follows CreateWorkbook and AddWorksheet, so it cannot be used to count the
    // sheets of an opened file.
    EXPECT_EQ(xls.GetNbSheets(), -1);  // not changed by opening
    EXPECT_EQ(xls.ReadCellValue(1, "A1"), "text");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "A1"), "@");
    EXPECT_EQ(xls.ReadCellValue(1, "B1"), "2.5");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "B1"), "0.00000");
    // The file holds the number 42065; opening turns it back into the text that was entered.
    EXPECT_EQ(xls.ReadCellValue(1, "C1"), "02/03/2015");
    EXPECT_EQ(xls.ReadCellValue(2, "A1"), "x");
    EXPECT_TRUE(xls.ActiveWorksheet(std::string("Second")));

    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // OpenFile looks at it.
    std::ofstream(dir / "not.xlsx") << "plain text";
    XLS_Tabulor bad;
    EXPECT_FALSE(bad.OpenFile(dir / "not.xlsx", false, false));
    EXPECT_EQ(bad.ReadCellValue(1, "A1"), "ERREUR!");
}

TEST(XlsTabulor, ValuesStartingWithEqualsAreFormulas) {
    StdRecordingDialogHandler recorder;
    LocaleScope locale("en_US.UTF-8");
    TempDir dir;
    const std::string path = dir / "sum.xlsx";
    {
        XLS_Tabulor xls;
        ASSERT_TRUE(xls.Open(false, false));
        ASSERT_TRUE(xls.CreateWorkbook(1));
        for (const char* cell : {"B2", "B3", "B4"}) ASSERT_TRUE(xls.SetRangeValue(1, cell, "2", 0));
        ASSERT_TRUE(xls.SetRangeValue(1, "B5", "=SUM(B2:B4)", 0));
        ASSERT_TRUE(xls.SetRangeValue(1, "C5", "=B5*2", 4));
        ASSERT_TRUE(xls.SetRangeValue(1, "D5", "=SUM(B2:B4)", 1));  // the text format keeps text
        ASSERT_TRUE(xls.SetRangeValue(1, "E5", "=", 0));            // nothing to compute: text
        ASSERT_TRUE(xls.Save2XLS(path));
    }
    const pugi::xml_document sheet = Part(path, "xl/worksheets/sheet1.xml");
    // The nodes are handles into sheet, which must outlive this map.
    std::map<std::string, pugi::xml_node> cells;
    for (auto row : sheet.child("worksheet").child("sheetData").children())
        for (auto c : row.children()) cells[c.attribute("r").value()] = c;
    // The file stores a formula without its equals sign; reading back puts it in front again, as
    // B5 shows below.
    EXPECT_STREQ(cells["B5"].child_value("f"), "SUM(B2:B4)");
    EXPECT_STREQ(cells["C5"].child_value("f"), "B5*2");
    EXPECT_FALSE(cells["D5"].child("f"));
    EXPECT_FALSE(cells["E5"].child("f"));
    const std::string strings = ZipMember(path, "xl/sharedStrings.xml");
    // No apostrophe is put before a text that starts with an equals sign; the text format alone
    // keeps it from being a formula.
    EXPECT_EQ(strings.find("'="), std::string::npos);
    EXPECT_NE(strings.find(">=SUM(B2:B4)<"), std::string::npos);  // D5's text

    XLS_Tabulor xls;
    ASSERT_TRUE(xls.OpenFile(path, false, false));
    EXPECT_EQ(xls.ReadCellValue(1, "B5"), "=SUM(B2:B4)");
    // The text is the same as in B5; only the "@" format tells the two cells apart.
    EXPECT_EQ(xls.ReadCellValue(1, "D5"), "=SUM(B2:B4)");
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "D5"), "@");
}

TEST(XlsTabulor, SheetNamesAreCharactersComparedInAnyCase) {
    StdRecordingDialogHandler recorder;
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.CreateWorkbook(2));
    ASSERT_TRUE(xls.SetWorsheet(1, "\xC3\x89tude", 1, 100));   // "Étude"
    EXPECT_FALSE(xls.SetWorsheet(2, "\xC3\xA9tude", 1, 100));  // "étude": the same name
    EXPECT_FALSE(xls.AddWorksheet("\xC3\xA9TUDE"));
    EXPECT_TRUE(xls.ActiveWorksheet(std::string("\xC3\xA9TUDE")));
    std::string accented;  // 31 "é": 62 bytes, 31 characters
    for (int i = 0; i < 31; ++i) accented += "\xC3\xA9";
    // The limit of 31 counts characters and not bytes, or this name of 62 bytes would be refused.
    EXPECT_TRUE(xls.SetWorsheet(2, accented, 1, 100));
    EXPECT_FALSE(xls.AddWorksheet(accented + "e"));              // 32 characters
    EXPECT_FALSE(xls.AddWorksheet("bad\xC3"));                   // not UTF-8
    EXPECT_TRUE(xls.AddWorksheet("\xD0\x9F\xD1\x80\xD0\xB8"));   // "При"
    // Case is ignored beyond the Latin letters too, so this clashes with the sheet just added.
    EXPECT_FALSE(xls.AddWorksheet("\xD0\xBF\xD0\xA0\xD0\x98"));  // "пРИ"
}

TEST(XlsTabulor, WholeColumnsAndRowsAreRanges) {
    StdRecordingDialogHandler recorder;
    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.CreateWorkbook(1));
    // C7 lies outside the columns merged below but inside row 7, so it shows that formatting a
    // whole row leaves values alone.
    ASSERT_TRUE(xls.SetRangeValue(1, "C7", "kept", 0));
    EXPECT_TRUE(xls.SetCellBackgroundColor(1, "1:1", 0x00FFFF));
    EXPECT_TRUE(xls.SetCellAlignment(1, "$2:$3", -4108, -4108));
    EXPECT_TRUE(xls.MergeCells(1, "A:B"));
    // The ends may come in either order: B:A names the area merged as A:B.
    EXPECT_TRUE(xls.UnMergeCells(1, "B:A"));
    EXPECT_TRUE(xls.CellFormat(1, "7:7", 4));
    // XFD is the last column, so the format reached the end of the row, even where no cell has a
    // value.
    EXPECT_EQ(xls.ReadCellFormatNumber(1, "XFD7"), "0");
    EXPECT_EQ(xls.ReadCellValue(1, "C7"), "kept");
    for (const char* range : {"A:1", "1:A", "A:", ":A", "0:1", "A:XFE", "1:1048577", "A", "1"})
        EXPECT_FALSE(xls.CellFormat(1, range, 0)) << range;
    // Two full columns are 2097152 cells. Formatting whole columns or rows is accepted, but a
    // value would have to be stored in each cell.
    EXPECT_FALSE(xls.SetRangeValue(1, "A:B", "x", 0));  // too many cells at once, as A1:B1048576
    EXPECT_TRUE(recorder.messages.empty());
}
