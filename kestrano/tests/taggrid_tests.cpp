// The tag grid of the "All" tab: the rows of the reference database, the values read from the
// shown file (checked against dcmdump), the group and description filters, the captions of both
// languages, and a search text that is never SQL.
#include <Dicom/dcm_struct.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <Standard/std_program.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "kestrano_fixture.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;

namespace {

// Top-level elements of the file as dcmdump prints them: "GGGG,EEEE" -> value (brackets removed).
std::map<std::string, std::string> Dcmdump(const std::string& file) {
    std::map<std::string, std::string> values;
    // The single quotes keep a path with spaces one argument. When dcmdump is not installed the
    // shell still starts, so the caller gets an empty map, just as when popen fails; tests check
    // for that.
    FILE* pipe = popen(("dcmdump -q -Un '" + file + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return values;
    char line[4096];
    // The groups are group, element, VR and value. The value match is lazy and ends before the
    // padding in front of the first '#': "(0010,0020) LO [AB1]   # 4, 1 PatientID" gives 0010,
    // 0020, LO and "[AB1]".
    const std::regex element(R"(^\(([0-9a-f]{4}),([0-9a-f]{4})\) ([A-Z][A-Z]) (.*?)\s*#.*$)");
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::smatch m;
        if (!std::regex_match(text, m, element)) continue;                     // nested lines are indented
        std::string value = m[3] == "SQ" ? std::string() : std::string(m[4]);  // sequences have no text
        // The length check keeps a lone bracket from being taken as a pair.
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']')
            value = value.substr(1, value.size() - 2);
        if (value == "(no value available)") value.clear();
        std::string tag = std::string(m[1]) + "," + std::string(m[2]);
        // dcmdump prints tags in lower case, the grid in upper case: "7fe0,0010" becomes
        // "7FE0,0010". The cast to unsigned char is needed because toupper is undefined for
        // negative values.
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        values.emplace(tag, value);
    }
    pclose(pipe);
    return values;
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened gives
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the delivered database with SQL run on it.
std::string DatabaseCopy(const kt::TempDir& dir, const std::string& sql) {
    const std::string path = dir.File("quorvel.sqlite");
    // copy_file throws if the target exists, so one folder can take one such copy.
    std::filesystem::copy_file(Std_GetProgramFolder() + "quorvel.sqlite", path);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the path is returned, so the changes are in the file when a test reads its
    // bytes or a window opens it.
    sqlite3_close(db);
    return path;
}

// The members depend on their order: the window is made by test, so test must be built first and
// destroyed after it.
struct GridTest : ::testing::Test {
    WindowTest test{DeliveredSettings()};
    kt::TempDir dir;
    std::unique_ptr<TfrmViewer> w = test.NewWindow();
    std::string ct = kt::PydicomFile("CT_small.dcm");

    // Gives the same "GGGG,EEEE" form as the keys of Dcmdump, so a row can be looked up directly.
    std::string Tag(int row) const { return Cell(*w, row, 0) + "," + Cell(*w, row, 1); }
    // The group is an index of the combo, not a DICOM number: 0 is "All", 2 is group 0010 and 4 is
    // 0020. The search runs last, when both filters are set.
    void Search(const QString& text, int group) {
        w->cbGroup->setCurrentIndex(group);
        w->edSearchTag->setText(text);
        w->btnSearchClick();
    }
};

TEST_F(GridTest, PatientGroupOfCtSmallEqualsDcmdump) {
    if (ct.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    w->OpenFiles({QString::fromStdString(ct)});
    ASSERT_FALSE(w->SGList->isHidden());
    const int rows = w->SGList->rowCount();
    ASSERT_GT(rows, 20);
    const std::map<std::string, std::string> dump = Dcmdump(ct);
    ASSERT_FALSE(dump.empty()) << "dcmdump is missing";
    int present = 0;
    for (int r = 0; r < rows; ++r) {
        SCOPED_TRACE(Tag(r));
        EXPECT_EQ(Cell(*w, r, 0), "0010");
        if (r > 0) {
            // The elements are hexadecimal texts of equal length, so text order is number order.
            // The strict comparison also rules out duplicates.
            EXPECT_LT(Cell(*w, r - 1, 1), Cell(*w, r, 1));
        }
        auto found = dump.find(Tag(r));
        EXPECT_EQ(Cell(*w, r, 3), found == dump.end() ? "" : found->second);
        // Counts the rows that were compared with a real value; without it, a grid matching the
        // dump only by empty cells would pass.
        present += found != dump.end();
    }
    EXPECT_GE(present, 4);  // name, ID, birth date, sex at least
    EXPECT_EQ(w->SGList->horizontalHeaderItem(3)->text(), "Value");
    EXPECT_EQ(w->SGList->columnWidth(2), 200);
    EXPECT_EQ(w->SGList->columnWidth(3), 280);
}

TEST_F(GridTest, AllGroupAndSearchesOfOneFileShowNoProgressWindow) {
    // One short read of the file fills every row: a progress window would cost more than the work.
    if (ct.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    w->OpenFiles({QString::fromStdString(ct)});
    Search("", 0);
    const int rows = w->SGList->rowCount();
    ASSERT_GT(rows, 500);
    const std::map<std::string, std::string> dump = Dcmdump(ct);
    int present = 0;
    for (int r = 0; r < rows; ++r) {
        auto found = dump.find(Tag(r));
        EXPECT_EQ(Cell(*w, r, 3), found == dump.end() ? "" : found->second) << Tag(r);
        present += found != dump.end();
    }
    EXPECT_GE(present, 40);
    Search("date", 0);
    EXPECT_GT(w->SGList->rowCount(), 5);
    // Covers opening the file, listing all groups and the search, since the recorder was not
    // cleared in between.
    EXPECT_TRUE(test.dialogs.waitBars.empty());
}

TEST_F(GridTest, LastRowIsFilledAndSearchesFilter) {
    // A file holding the last tag of the patient group.
    w->OpenFiles({QString::fromStdString(WriteCtSlices(dir.path().string(), 1)[0])});
    // The first file serves to learn which tag the database lists last, so the test does not
    // depend on a fixed number.
    const int rows = w->SGList->rowCount();
    const std::string last = Tag(rows - 1);
    kt::DicomFixture fixture = kt::CtFixture();
    fixture.values.push_back({last, "12.5"});
    kt::WriteDicom(dir.File("last.dcm"), fixture);
    w->OpenFiles({QString::fromStdString(dir.File("last.dcm"))});
    ASSERT_EQ(w->SGList->rowCount(), rows);
    EXPECT_EQ(Cell(*w, rows - 1, 3), Dcmdump(dir.File("last.dcm")).at(last));
    // The comparison above would also hold for two empty texts, so the value is checked on its
    // own.
    EXPECT_FALSE(Cell(*w, rows - 1, 3).empty());

    // Typing does not search; "Search" does: "All" + "date".
    w->cbGroup->setCurrentIndex(0);
    w->edSearchTag->setText("date");
    EXPECT_EQ(w->SGList->rowCount(), rows);
    EXPECT_TRUE(w->btnSearch->isEnabled());
    EXPECT_TRUE(w->btnResetSearch->isEnabled());
    w->btnSearchClick();
    const int dates = w->SGList->rowCount();
    ASSERT_GT(dates, 5);
    bool studyDate = false;
    for (int r = 0; r < dates; ++r) {
        SCOPED_TRACE(Tag(r));
        EXPECT_NE(QString::fromStdString(Cell(*w, r, 2)).toUpper().indexOf("DATE"), -1);
        // A group outside these four, such as 0028, is not found in the text and gives npos.
        EXPECT_NE(std::string("0008 0010 0018 0020").find(Cell(*w, r, 0)), std::string::npos);
        if (r > 0) {
            EXPECT_LT(Tag(r - 1), Tag(r));
        }
        studyDate |= Tag(r) == "0008,0020";
    }
    EXPECT_TRUE(studyDate);
    // A group chosen in the combo searches at once; the reset lists the whole group again.
    w->cbGroup->setCurrentIndex(4);
    w->cbGroupChange();
    for (int r = 0; r < w->SGList->rowCount(); ++r) EXPECT_EQ(Cell(*w, r, 0), "0020");
    w->cbGroup->setCurrentIndex(2);
    w->btnResetSearchClick();
    EXPECT_FALSE(w->btnSearch->isEnabled());
    EXPECT_FALSE(w->btnResetSearch->isEnabled());
    // The reset dropped the word "date" but kept the chosen group: the count is that of the full
    // patient group again.
    EXPECT_EQ(w->SGList->rowCount(), rows);
}

TEST_F(GridTest, QuotesAreSearchedForAndTheDatabaseIsUntouched) {
    kt::TempDir db;
    // Set before the first file is opened, so the window's lists come from the changed copy and
    // not from the delivered database.
    w->DatabasePath = QString::fromStdString(DatabaseCopy(
        db,
        "INSERT INTO QOR_DICTIONNAIRE_VALUE VALUES ('0010', 'FFF0', 'Patient''s Quoted Name', '', '0', 1);"
        "UPDATE QOR_DICTIONNAIRE_VALUE SET DIC_VALUE = 'kept' WHERE DIC_GROUP_PK = '0010' AND "
        "DIC_ELEMENT_PK = '0010';"));
    // Taken after the INSERT and UPDATE, so a later difference can come only from what the window
    // did.
    const std::string before = ReadFile(w->DatabasePath.toStdString());
    w->OpenFiles({QString::fromStdString(WriteCtSlices(dir.path().string(), 1)[0])});
    struct Case {
        const char* text;
        int rows;
    };
    // As LIKE wildcards, "%" and "_" would match nearly any description; zero rows shows they are
    // searched as plain characters. The apostrophe finds just the row inserted above.
    for (const Case& c :
         {Case{"'", 1}, Case{"x' OR '1'='1", 0}, Case{"'; DROP TABLE QOR_DICTIONNAIRE_VALUE; --", 0},
          Case{"%", 0}, Case{"_", 0}, Case{"patient's", 1}}) {
        SCOPED_TRACE(c.text);
        Search(c.text, 2);
        // Asks the query itself and not the grid, so that zero is measured directly.
        EXPECT_EQ(w->sqlQueryDicomTagDic->GetRecordCount(), c.rows);
        if (c.rows == 1) {
            EXPECT_EQ(Cell(*w, 0, 2), "Patient's Quoted Name");
        }
    }
    EXPECT_EQ(ReadFile(w->DatabasePath.toStdString()), before);
    // Images that are not files keep the dictionary's values.
    w->ChooseSeries = [](QString&, std::unique_ptr<TImageList>& images) {
        // Answers the choice of a series with one image made in memory. Ownership passes to the
        // caller through the reference, and true reports that a choice was made.
        images = std::make_unique<TImageList>();
        images->push_back(std::make_unique<DCM_STRUCT>(8, 8, nullptr));
        return true;
    };
    // The last search text, "patient's", would otherwise keep the row 0010,0010 out of the list.
    w->edSearchTag->clear();
    w->OpenSerieExecute();
    bool kept = false;
    for (int r = 0; r < w->SGList->rowCount(); ++r) kept |= Tag(r) == "0010,0010" && Cell(*w, r, 3) == "kept";
    EXPECT_TRUE(kept);
}

// "De" stands for a language code without captions of its own: the grid then shows the English
// ones.
TEST(GridLanguages, FrenchAndOtherCodes) {
    struct Case {
        const char* language;
        const char* captions[4];
    };
    const Case cases[] = {{"Fr", {"Groupe", "Element", "Description du tag", "Valeur"}},
                          {"De", {"Group", "Element", "Tag description", "Value"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The language is changed in the settings text before the window exists, because the
        // window takes it from there.
        WindowTest test(std::regex_replace(DeliveredSettings(), std::regex("<Language>En</Language>"),
                                           std::string("<Language>") + c.language + "</Language>"));
        kt::TempDir dir;
        std::unique_ptr<TfrmViewer> w = test.NewWindow();
        w->OpenFiles({QString::fromStdString(WriteCtSlices(dir.path().string(), 1)[0])});
        ASSERT_GT(w->SGList->rowCount(), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(w->SGList->horizontalHeaderItem(i)->text(), c.captions[i]);
    }
}

}  // namespace
