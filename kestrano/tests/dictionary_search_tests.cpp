// The tag dictionary browser and the tag search in a folder.
#include <Kestrano/kesdicomtagdictionnary.h>
#include <Kestrano/kessearchfortag.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <memory>

#include "kes_fixtures.h"
#include "kestrano_fixture.h"
#include "long_values.h"
#include "not_files.h"

namespace {
using namespace kes_testing;
using kestrano::testing::TempDir;
using kestrano::testing::WriteText;
namespace fs = std::filesystem;

// The language, configuration file and database are all set before the dialog is shown. The dialog
// is shown with false, and the tests then drive its widgets directly. The caller owns the form, so
// it lives until the returned pointer goes out of scope.
std::unique_ptr<TfrmDicomTagDictionnary> OpenDictionary(const std::string& language = "En") {
    auto form = std::make_unique<TfrmDicomTagDictionnary>();
    form->SetLanguage(language);
    form->SetConfigFile(DeliveredConfig());
    form->SetDatabase(DeliveredDatabase());
    form->ShowDialog(false);
    return form;
}

// Compares the texts of columns 0 and 1 row by row and returns the first match, or -1 when the tag
// is not listed. Every row reached must have items in both columns, since they are dereferenced. A
// caller that goes on to read the row has to rule out -1 first.
int RowOf(QTableWidget& grid, const QString& group, const QString& element) {
    for (int r = 0; r < grid.rowCount(); ++r)
        if (grid.item(r, 0)->text() == group && grid.item(r, 1)->text() == element) return r;
    return -1;
}

TEST(TagDictionary, ListsTheWholeTableAndItsGroupsOnce) {
    auto form = OpenDictionary();
    // The expected count is read from the same database as the form's, so the test does not depend
    // on how many tags the dictionary holds. The count comes back as text in a single row, hence
    // the size check before the conversion.
    const auto rows = QueryRows(DeliveredDatabase(), "SELECT count(*) FROM QOR_DICTIONNAIRE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(form->sqlGridDicomTagDic->rowCount(), std::stoi(rows[0]));
    EXPECT_EQ(form->sqlGridDicomTagDic->horizontalHeaderItem(3)->text(), "VR");
    const int name = RowOf(*form->sqlGridDicomTagDic, "0010", "0010");
    // Stops the test here if the tag is absent: with row -1, item() would return null and the next
    // checks would dereference it.
    ASSERT_GE(name, 0);
    EXPECT_EQ(form->sqlGridDicomTagDic->item(name, 2)->text(), "PatientName");
    EXPECT_EQ(form->sqlGridDicomTagDic->item(name, 3)->text(), "PN");

    // Comparing whole vectors checks order and duplicates as well as content: GROUP BY gives one
    // row per group, so a group listed twice in the box would fail.
    std::vector<std::string> groups;
    for (int i = 0; i < form->cboShowGroup->count(); ++i)
        groups.push_back(form->cboShowGroup->itemText(i).toStdString());
    EXPECT_EQ(groups, QueryRows(DeliveredDatabase(),
                                "SELECT DIC_GROUP_PK FROM QOR_DICTIONNAIRE GROUP BY DIC_GROUP_PK"));
    EXPECT_FALSE(form->cboShowGroup->isEnabled());
    EXPECT_FALSE(form->btnSearchTag->isEnabled());
}

// OK without a row returns empty texts, while Cancel returns "0", "0" whether or not a row was
// chosen. Cancel does not reset the description: the last case still gives "PatientID". The
// description therefore can't tell whether a tag was chosen; that is decided from group and
// element by Kes_IsTagChoice, true in the third case alone.
TEST(TagDictionary, OkCancelAndTheChosenRow) {
    struct Case {
        const char* name;
        bool chooseRow;
        bool ok;
        std::string group, element, description;
    } cases[] = {
        {"OK without a row", false, true, "", "", ""},
        {"Cancel without a row", false, false, "0", "0", ""},
        {"OK on a row", true, true, "0010", "0020", "PatientID"},
        {"Cancel on a row", true, false, "0", "0", "PatientID"},
    };
    for (const Case& c : cases) {
        // A new form per case, so that a row selected in one case is not still current in the
        // next.
        auto form = OpenDictionary();
        if (c.chooseRow)
            form->sqlGridDicomTagDic->setCurrentCell(RowOf(*form->sqlGridDicomTagDic, "0010", "0020"), 0);
        (c.ok ? form->btnOK : form->btnCancel)->click();
        EXPECT_EQ(form->GetGroup(), c.group) << c.name;
        EXPECT_EQ(form->GetElement(), c.element) << c.name;
        EXPECT_EQ(form->GetDescription(), c.description) << c.name;
        EXPECT_EQ(Kes_IsTagChoice(form->GetGroup(), form->GetElement()), c.chooseRow && c.ok) << c.name;
    }
}

TEST(TagDictionary, SearchesByDescriptionAndGroup) {
    StdRecordingDialogHandler dialogs;
    auto form = OpenDictionary();
    QTableWidget& grid = *form->sqlGridDicomTagDic;
    form->edSearchTag->setText("patient's");  // a quote, bound: nothing found, the list stays
    EXPECT_TRUE(form->btnSearchTag->isEnabled());
    // Taken before the click, so the check after the failed search has the full list to compare
    // with.
    const int all = grid.rowCount();
    form->btnSearchTag->click();
    EXPECT_TRUE(dialogs.HasMessage("Record not found"));
    EXPECT_EQ(grid.rowCount(), all);

    // Typed in lower case although the table holds "PatientName": the search must ignore case,
    // which is why the loop below compares in upper case.
    form->edSearchTag->setText("patientname");
    form->btnSearchTag->click();
    for (int r = 0; r < grid.rowCount(); ++r)
        EXPECT_NE(grid.item(r, 2)->text().toUpper().indexOf("PATIENTNAME"), -1);
    // The loop above would also pass on an empty grid, so two known hits are required. The second,
    // "OtherPatientNames", has the text after its first five letters, so a match on the start of
    // the name alone would miss it.
    EXPECT_GE(RowOf(grid, "0010", "0010"), 0);
    EXPECT_GE(RowOf(grid, "0010", "1001"), 0);  // OtherPatientNames

    // The group filter, and an empty text: that group's rows.
    form->edSearchTag->clear();
    EXPECT_TRUE(form->btnSearchTag->isEnabled());  // clearing does not disable it
    // The group is set while the box is still disabled, which works from code. Ticking the check
    // box then applies the filter by itself: the search button is not clicked again.
    form->cboShowGroup->setCurrentText("0028");
    form->cbShowGroup->click();
    EXPECT_TRUE(form->cboShowGroup->isEnabled());
    // Without this, a filter that returned nothing would pass the loop below.
    ASSERT_GT(grid.rowCount(), 0);
    for (int r = 0; r < grid.rowCount(); ++r) EXPECT_EQ(grid.item(r, 0)->text(), "0028");
}

TEST(TagDictionary, ScreenCaptures) {
    for (const char* language : {"En", "Fr"}) {
        auto form = OpenDictionary(language);
        EXPECT_EQ(form->cbShowGroup->text(),
                  std::string(language) == "En" ? "Show only the group :" : "Afficher seulement le groupe :");
        SaveScreen(std::string("tag_dictionary_") + language, *form);
    }
}

// Each test gets a folder with three CT images, a structure set and a text file, and a search is
// expected to list just the three images. The steps are Open, then Pick to choose a tag through
// the dictionary, then a click on btnProcessing to fill the grid.
struct TagSearch : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing sample is
        // reported once, by name.
        if (kestrano::testing::PydicomFile("CT_small.dcm").empty()) GTEST_FAIL() << "CT_small.dcm is missing";
        // "ct3" has no extension and must still be listed. Each copy gets its own patient name,
        // such as "Patient^ct1.dcm", so a value shown in the wrong row is noticed.
        for (const char* name : {"ct1.dcm", "ct2.dcm", "ct3"}) {
            const std::string path = CopySample("CT_small.dcm", dir.path(), name);
            ASSERT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, std::string("Patient^") + name), 1);
        }
        CopySample("rtstruct.dcm", dir.path(), "rtstruct.dcm");
        WriteText(dir.path() / "notes.txt", "not an image");
        // The function reads chosen when it is called, not now, so a test can set the folder just
        // before clicking Browse.
        Kes_SetFolderBrowser([this](QWidget*, const std::string&, const std::string&) { return chosen; });
    }
    // The installed function holds a pointer to this fixture and must be replaced before the
    // fixture is destroyed.
    void TearDown() override { Kes_SetFolderBrowser({}); }

    std::unique_ptr<TfSearchForTag> Open(const std::string& language = "En") {
        auto form = std::make_unique<TfSearchForTag>();
        form->SetDirectory(dir.path().string());
        form->SetLanguage(language);
        form->SetConfigFile(DeliveredConfig());
        form->SetDatabase(DeliveredDatabase());
        form->ShowDialog(false);
        return form;
    }

    // Picks (group, element) in the dictionary, or cancels it / confirms it without a row.
    static void Pick(TfSearchForTag& form, const QString& group, const QString& element, bool ok = true) {
        // The answer has to be registered before the click on btnSearch, because that click opens
        // the dictionary as a modal dialog and returns once it is closed. The arguments are
        // captured by value. The cast to a reference throws if some other dialog appears.
        AnswerNextModal([=](QDialog& dialog) {
            auto& dictionary = dynamic_cast<TfrmDicomTagDictionnary&>(dialog);
            if (!group.isEmpty())
                dictionary.sqlGridDicomTagDic->setCurrentCell(
                    RowOf(*dictionary.sqlGridDicomTagDic, group, element), 0);
            (ok ? dictionary.btnOK : dictionary.btnCancel)->click();
        });
        form.btnSearch->click();
    }

    // Declared first, so it is set up before the other members and destroyed after them.
    kestrano::testing::UserFolderScope home;  // the program's log goes there
    TempDir dir;
    std::string chosen;
    StdRecordingDialogHandler dialogs;
};

TEST_F(TagSearch, OneRowPerImageWithTheTagValueInGreen) {
    auto form = Open();
    QTableWidget& grid = *form->StringGridList;
    EXPECT_FALSE(form->btnProcessing->isEnabled());
    Pick(*form, "0010", "0010");
    EXPECT_EQ(form->EditGroup->text(), "0010");
    EXPECT_EQ(form->EditElement->text(), "0010");
    // A click on a disabled button does nothing, so a failure here would otherwise show up later
    // as an empty grid.
    ASSERT_TRUE(form->btnProcessing->isEnabled());
    form->btnProcessing->click();
    ASSERT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.horizontalHeaderItem(5)->text(), "PatientName");
    // The rows are expected in this order. The first column shows the name without its extension:
    // "ct1.dcm" gives "ct1", and "ct3" stays as it is.
    const char* files[] = {"ct1.dcm", "ct2.dcm", "ct3"};
    for (int r = 0; r < 3; ++r) {
        const std::string path = (dir.path() / files[r]).string();
        EXPECT_EQ(grid.item(r, 0)->text().toStdString(), fs::path(files[r]).stem().string());
        EXPECT_EQ(grid.item(r, 5)->text().toStdString(), DumpValue(path, "0010,0010"));
        EXPECT_EQ(grid.item(r, 5)->foreground().color(), QColor(0, 128, 0));
        EXPECT_EQ(grid.item(r, 2)->text().toStdString(), DumpValue(path, "0010,0020"));
        EXPECT_EQ(grid.item(r, 3)->text(), "2004.01.19");  // the header's form of the study date
        EXPECT_EQ(grid.item(r, 4)->text(), "CT");
    }
    // Counted before the second search below, so this is one wait bar for one search.
    EXPECT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Chargement...");
    SaveScreen("tag_search_En", *form);

    // Fewer hits in another folder: no row of the first search is left.
    fs::create_directory(dir.path() / "one");
    fs::copy_file(dir.path() / "ct2.dcm", dir.path() / "one" / "only.dcm");
    // Must be set before Browse is clicked, since the folder browser returns it.
    chosen = (dir.path() / "one").string();
    form->Browse->click();
    EXPECT_EQ(form->EditDir->text().toStdString(), chosen);
    Pick(*form, "0008", "0060");
    form->btnProcessing->click();
    // The grid goes from three rows to one, and the header of column 5 must change with the tag,
    // from PatientName to Modality.
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.item(0, 0)->text(), "only");
    EXPECT_EQ(grid.item(0, 5)->text(), "CT");
    EXPECT_EQ(grid.horizontalHeaderItem(5)->text(), "Modality");
}

// A folder holding what is no file (a named pipe nobody writes, a socket, links to nothing and to a
// device): the search ends, lists the images and names the rest once, after the rows.
TEST_F(TagSearch, WhatIsNoFileIsNamedNeverOpened) {
    const kestrano::testing::NotFiles entries(dir.path().string());
    ASSERT_TRUE(entries.Ok());
    auto form = Open();
    Pick(*form, "0010", "0010");
    // Opening a pipe for reading can block for as long as nobody writes to it, so the click runs
    // under a guard that reports a search that hangs.
    EXPECT_TRUE(kestrano::testing::EndsPromptly([&] { form->btnProcessing->click(); }, {entries.Pipe()}));
    EXPECT_EQ(form->StringGridList->rowCount(), 3);
    std::string lines;
    // Builds the whole expected message: one line per entry in name order, joined by line breaks
    // with none at the end. Comparing it entire also proves that the text file and the structure
    // set are not named.
    for (const auto& e : kestrano::testing::InNameOrder(entries.Entries()))
        lines += (lines.empty() ? "" : "\n") + ("\"" + e.path + "\" is not read: " + e.reason + ".");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, lines);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
}

// DICOM files the image model refuses (cut short, too costly to read) are named once
// after the rows, as Open Directory names them: the first line of each refusal, the whole in the box's
// details and the program's log; the folder's other files are passed over in silence.
TEST_F(TagSearch, DicomFilesTheModelRefusesAreNamedOnce) {
    const std::string costly = (dir.path() / "costly.dcm").string(), cut = (dir.path() / "cut.dcm").string();
    kestrano_testing::WriteCostlyImage(costly, 20000);
    CopySample("CT_small.dcm", dir.path(), "cut.dcm");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 100);  // inside its pixel data
    auto form = Open();
    Pick(*form, "0010", "0010");
    form->btnProcessing->click();
    EXPECT_EQ(form->StringGridList->rowCount(), 3);
    // In name order, as the message lists them: "costly.dcm" comes before "cut.dcm".
    const std::string refusals[] = {kestrano_testing::RefusalOf(costly), kestrano_testing::RefusalOf(cut)};
    // If the first refusal had a single line, its first line and its whole would be the same, and
    // the checks below could not tell the text from the details.
    ASSERT_NE(refusals[0].find('\n'), std::string::npos) << "a refusal without its figures";
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, refusals[0].substr(0, refusals[0].find('\n')) + "\n" + refusals[1]);
    // The details separate the refusals with an empty line, while the log puts each on its own
    // line and ends with a line break. The log is compared whole, so nothing else may have been
    // written to it.
    EXPECT_EQ(dialogs.messages[0].details, refusals[0] + "\n\n" + refusals[1]);
    EXPECT_EQ(kestrano_testing::LoggedText(), refusals[0] + "\n" + refusals[1] + "\n");
}

// A private binary value of 30 MB (past what a whole read of a binary value may take): the search
// finds the image and its cell shows the value's start as the tag list shows it, cut with the mark,
// never the whole value; an image without the element shows "0" there. Nothing is refused.
TEST_F(TagSearch, ALongPrivateValueShowsItsStartInItsCell) {
    kestrano::testing::DicomFixture image = kestrano::testing::CtFixture();
    // The private creator element: 0010 reserves the elements 1000 to 10FF of group 0029, among
    // them the 1010 written below.
    image.values.push_back({"0029,0010", "KESTRANO TEST"});
    const std::string path = (dir.path() / "long.dcm").string();
    kestrano::testing::LongValue value;
    value.group = 0x0029;
    value.element = 0x1010;
    value.vr = "OB";
    value.length = 30'000'000;
    kestrano::testing::WriteWithLongValues(path, image, {value});
    // The tag is added to a copy, so the delivered database stays unchanged for the other tests.
    // Without the added row the dictionary would not list the tag, and Pick would find no row to
    // select.
    const std::string database = (dir.path() / "dictionary.sqlite").string();
    fs::copy_file(DeliveredDatabase(), database);
    MakeDatabase(database, "INSERT INTO QOR_DICTIONNAIRE VALUES ('0029', '1010', 'PrivateData', 'OB');");
    auto form = Open();
    // Replaces the database that Open has set, and must come before Pick, which needs the added
    // tag in the dictionary.
    form->SetDatabase(database);
    Pick(*form, "0029", "1010");
    ASSERT_TRUE(form->btnProcessing->isEnabled());
    form->btnProcessing->click();
    QTableWidget& grid = *form->StringGridList;
    // The streamed text is evaluated only when the check fails, so messages[0] is not read while
    // the list is empty.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text;
    ASSERT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(grid.horizontalHeaderItem(5)->text(), "PrivateData");
    for (int r = 0; r < grid.rowCount(); ++r) {
        const std::string value = grid.item(r, 5)->text().toStdString();
        if (grid.item(r, 0)->text() != "long") {
            EXPECT_EQ(value, "0") << r;
            continue;
        }
        // The zeros of the value, a byte "00" each between backslashes, 64 KiB of them, cut.
        ASSERT_EQ(value.size(), quordcmtk::kShownValueBytes + std::string(quordcmtk::kCutMark).size());
        EXPECT_EQ(value.substr(value.size() - 3), quordcmtk::kCutMark);
        // "00\" is three characters and does not divide the limit: for 65536, 21846 repeats give
        // 65538, cut back to 65536. The text shown thus ends on a single "0", in the middle of a
        // byte, before the mark.
        std::string zeros;
        while (zeros.size() < quordcmtk::kShownValueBytes) zeros += "00\\";
        EXPECT_EQ(value.substr(0, quordcmtk::kShownValueBytes), zeros.substr(0, quordcmtk::kShownValueBytes));
        EXPECT_EQ(grid.item(r, 4)->text(), "CT");
    }
    SaveScreen("tag_search_long_private_value", *form);
}

TEST_F(TagSearch, OnlyARealChoiceEnablesTheSearch) {
    auto form = Open();
    Pick(*form, "0010", "0010");
    ASSERT_TRUE(form->btnProcessing->isEnabled());
    // The fields are emptied on a cancel, they do not show the "0" that the dictionary returns.
    Pick(*form, "", "", false);  // cancelled: "0", "0"
    EXPECT_TRUE(form->EditGroup->text().isEmpty());
    EXPECT_FALSE(form->btnProcessing->isEnabled());
    // Enables the search again, so that the next check sees it being disabled and not merely left
    // so.
    Pick(*form, "0010", "0010");
    Pick(*form, "", "", true);  // OK without a row: empty texts are no choice either
    EXPECT_TRUE(form->EditElement->text().isEmpty());
    EXPECT_FALSE(form->btnProcessing->isEnabled());
}

// "De" stands for a language without texts of its own here: the checked headers are empty and the
// button keeps the English "Search". The column widths are the same in all three cases.
TEST_F(TagSearch, HeadersByLanguage) {
    struct Case {
        const char* language;
        const char* first;
        const char* fourth;
        const char* button;
    } cases[] = {{"En", "Image's Name", "Study Date", "Search"},
                 {"Fr", "Nom de l'image", "Date de l'étude", "Rechercher"},
                 {"De", "", "", "Search"}};
    for (const Case& c : cases) {
        auto form = Open(c.language);
        QTableWidget& grid = *form->StringGridList;
        EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), QString::fromUtf8(c.first)) << c.language;
        EXPECT_EQ(grid.horizontalHeaderItem(3)->text(), QString::fromUtf8(c.fourth)) << c.language;
        EXPECT_EQ(form->btnProcessing->text(), QString::fromUtf8(c.button)) << c.language;
        const int widths[] = {175, 125, 75, 100, 60, 200};
        for (int col = 0; col < 6; ++col) EXPECT_EQ(grid.columnWidth(col), widths[col]) << c.language;
        // The English screen is saved by an earlier test, so only the French one is filled and
        // captured here.
        if (std::string(c.language) == "Fr") {
            Pick(*form, "0010", "0010");
            form->btnProcessing->click();
            SaveScreen("tag_search_Fr", *form);
        }
    }
}

}  // namespace
