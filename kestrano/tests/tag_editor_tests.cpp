// The tag editor: the list of a file's tags, the one-tag dialog, and saving the edits.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/keslisttagsimage.h>
#include <Kestrano/kesmodifytags.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <memory>

#include "kes_fixtures.h"

namespace {
using namespace kes_testing;
using kestrano::testing::TempDir;
namespace fs = std::filesystem;

// The value dictionary of a test: rows out of order, a stored pending marker on a modifiable and
// on a read-only row, a group that is not listed, a sequence tag marked modifiable.
const char* const kValueTable = R"(
CREATE TABLE QOR_DICTIONNAIRE_VALUE (DIC_GROUP_PK TEXT, DIC_ELEMENT_PK TEXT, DIC_DESCRIPTION TEXT,
    DIC_VALUE TEXT, DIC_MODIFIABLE TEXT, DIC_MODIFIE TEXT);
INSERT INTO QOR_DICTIONNAIRE_VALUE VALUES
    ('0020', '0013', 'Instance Number', '', '1', '0'),
    ('0010', '0020', 'Patient ID', '', '1', '1'),
    ('0008', '0060', 'Modality', 'stored', '0', '0'),
    ('0010', '0010', 'Patient''s Name', '', '1', '0'),
    ('0028', '0010', 'Rows', '', '0', '0'),
    ('0018', '0050', 'Slice Thickness', '', '0', '1'),
    ('0008', '1140', 'Referenced Image Sequence', '', '1', '0'),
    ('0010', '0030', 'Patient''s Birth Date', '', '1', '0');
)";

// Gives a test its own copy of CT_small.dcm and its own database in a temporary folder, so edits
// can be written to disk and compared without touching the installed sample.
struct Editor : ::testing::Test {
    void SetUp() override {
        file = CopySample("CT_small.dcm", dir.path(), "ct.dcm");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // path or a null image.
        if (file.empty()) GTEST_FAIL() << "python3-pydicom's CT_small.dcm is missing";
        database = dir.File("reference.sqlite");
        MakeDatabase(database, kValueTable);
        image = std::make_unique<DCM_STRUCT>(file.c_str(), false, false);
        ASSERT_TRUE(image->isData());
    }

    // Opens the list the way a caller must: the setters come first, ShowDialog last. It reads
    // file, image and database at the moment of the call, so a test that replaces them has to do
    // so before Open. The form comes back still open, and it borrows the image that the fixture
    // owns.
    std::unique_ptr<TfrmListTagsImage> Open(const std::string& language = "En") {
        auto form = std::make_unique<TfrmListTagsImage>();
        form->SetFileName(file);
        form->SetImage(image.get());
        form->SetLanguage(language);
        form->SetConfigFile(DeliveredConfig());
        form->SetDatabase(database);
        form->ShowDialog(false);
        return form;
    }

    // Finds a row by its two key columns instead of a fixed index, because a search or a group
    // filter changes the row numbers. ADD_FAILURE does not stop the test, so a caller goes on with
    // -1 after the failure is recorded.
    static int Row(TfrmListTagsImage& form, const std::string& group, const std::string& element) {
        for (int r = 0; r < form.StringGridList->rowCount(); ++r)
            if (form.StringGridList->item(r, 0)->text().toStdString() == group &&
                form.StringGridList->item(r, 1)->text().toStdString() == element)
                return r;
        ADD_FAILURE() << "no row " << group << "," << element;
        return -1;
    }

    // Selects the row, opens the one-tag dialog and answers it: OK with the value, or Cancel.
    static void Edit(TfrmListTagsImage& form, const std::string& group, const std::string& element,
                     const QString& value, bool ok = true) {
        // btnModifyClick takes no argument: the current cell tells it which tag to edit. Any
        // column of the row would do.
        form.StringGridList->setCurrentCell(Row(form, group, element), 2);
        // The answer is registered before btnModifyClick opens the dialog, since the code after
        // that call runs once the dialog has been dealt with. Value and ok are captured by copy.
        AnswerNextModal([value, ok](QDialog& dialog) {
            auto* editor = qobject_cast<TfrmModifyTag*>(&dialog);
            // ASSERT_NE returns from this lambda alone, not from the test that called Edit.
            ASSERT_NE(editor, nullptr);
            if (!ok) return editor->btnCancel->click();
            // On a read-only row the field is disabled, so the value passed in is dropped and OK
            // confirms the text as shown.
            if (editor->edValue->isEnabled()) editor->edValue->setText(value);
            editor->btnOK->click();
        });
        form.btnModifyClick();
    }

    // Declared first and so destroyed last: the folder outlives the image that was loaded from it.
    TempDir dir;
    std::string file, database;
    std::unique_ptr<DCM_STRUCT> image;
    // Gathers messages and wait bars over the whole test, not per form. A second failed save in
    // one test is therefore message 2, at index 1.
    StdRecordingDialogHandler dialogs;
};

// The table has eight rows in mixed order. Group 0028 is not listed, which leaves seven, sorted by
// group and then by element.
TEST_F(Editor, ListsTheFourGroupsInOrderWithTheFileValuesAndReadOnlyRowsInRed) {
    auto form = Open();
    TSQLiteGrid& grid = *form->StringGridList;
    std::vector<std::string> tags;
    for (int r = 0; r < grid.rowCount(); ++r)
        tags.push_back(grid.item(r, 0)->text().toStdString() + "," + grid.item(r, 1)->text().toStdString());
    EXPECT_EQ(tags, (std::vector<std::string>{"0008,0060", "0008,1140", "0010,0010", "0010,0020", "0010,0030",
                                              "0018,0050", "0020,0013"}));
    for (int r = 0; r < grid.rowCount(); ++r) {
        // Every row shows the file's value, the last one too (empty for an element the file lacks),
        // and no row is pending.
        std::string stored;
        // A tag reads "GGGG,EEEE": characters 0 to 3 are the group and those from 5 on the
        // element, both hexadecimal. "0018,0050" gives 0x0018 and 0x0050.
        const bool present = quordcmtk::ReadValue(file, std::stoi(tags[r].substr(0, 4), nullptr, 16),
                                                  std::stoi(tags[r].substr(5), nullptr, 16), stored);
        // For 0008,0060 the table holds the text "stored", so this also proves that the file's
        // value wins over the table's.
        EXPECT_EQ(grid.item(r, 3)->text().toStdString(), present ? stored : "") << tags[r];
        // The table marks 0010,0020 and 0018,0050 with '1' in DIC_MODIFIE. Loading must not carry
        // that over, or a later save would treat them as edits.
        EXPECT_EQ(grid.item(r, 5)->text(), "0") << tags[r];
        const bool readOnly = grid.item(r, 4)->text() == "0";
        // Comparing two booleans checks both directions: a read-only row must be red and a
        // modifiable row must not be.
        EXPECT_EQ(grid.item(r, 2)->foreground().color() == QColor(255, 0, 0), readOnly) << tags[r];
    }
    EXPECT_EQ(grid.item(grid.rowCount() - 1, 3)->text(), "1");  // CT_small's instance number
    EXPECT_EQ(grid.horizontalHeaderItem(2)->text(), "Tag description");
    EXPECT_TRUE(grid.isColumnHidden(4));
    EXPECT_TRUE(grid.isColumnHidden(5));
    // These widths belong to the first load; a search sets others, which the search test checks.
    const int loadWidths[] = {160, 70, 200, 355};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(grid.columnWidth(c), loadWidths[c]) << c;
    EXPECT_EQ(form->btnModify->text(), "Modify");
    // Counted before the French form is opened, because the recorder keeps adding over the whole
    // test.
    EXPECT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Loading dicom tags ...");

    SaveScreen("tag_editor_en", *form);
    auto fr = Open("Fr");
    EXPECT_EQ(fr->StringGridList->horizontalHeaderItem(2)->text(), "Description du tag");
    EXPECT_EQ(fr->btnModify->text(), "Modifier");
    SaveScreen("tag_editor_fr", *fr);
}

// An attribute the file lacks shows empty, told apart from a stored 0, and is not written back:
// neither by a save without edits nor by a save of another row's edit. In both languages.
TEST_F(Editor, AbsentAttributesShowEmptyAndStayAbsent) {
    // The fixture stores a real "0" in 0020,0012, so a grid that showed 0 for a missing number
    // could not pass as correct.
    kestrano::testing::DicomFixture ct = kestrano::testing::CtFixture();
    ct.values.push_back({"0020,0012", "0"});
    ct.values.push_back({"0010,0010", "Doe^John"});
    // File, image and database are all replaced before the first Open, so the forms below work on
    // this data and not on what SetUp prepared.
    file = dir.File("zero.dcm");
    kestrano::testing::WriteDicom(file, ct);
    image = std::make_unique<DCM_STRUCT>(file.c_str(), false, false);
    ASSERT_TRUE(image->isData());
    database = dir.File("absent.sqlite");
    // The weight row carries a stored pending marker although the file has no such element. If the
    // marker counted as an edit, a save would add an empty attribute.
    MakeDatabase(database, R"(
CREATE TABLE QOR_DICTIONNAIRE_VALUE (DIC_GROUP_PK TEXT, DIC_ELEMENT_PK TEXT, DIC_DESCRIPTION TEXT,
    DIC_VALUE TEXT, DIC_MODIFIABLE TEXT, DIC_MODIFIE TEXT);
INSERT INTO QOR_DICTIONNAIRE_VALUE VALUES
    ('0010', '0010', 'Patient''s Name', '', '1', '0'),
    ('0010', '1040', 'Patient''s Address', '', '1', '0'),
    ('0010', '1030', 'Patient''s Weight', '', '1', '1'),
    ('0020', '0012', 'Acquisition Number', '', '1', '0'),
    ('0008', '1050', 'Performing Physician''s Name', '', '0', '0');
)");
    // Reads the file again at each call. The function's own result says that the read succeeded;
    // whether an element exists is reported through the present vector.
    auto absent = [this] {
        std::vector<std::string> values;
        std::vector<bool> present;
        EXPECT_TRUE(quordcmtk::ReadValues(file, {{0x0010, 0x1040}, {0x0010, 0x1030}, {0x0008, 0x1050}},
                                          values, &present));
        return present == std::vector<bool>{false, false, false};
    };
    // Checks the starting point: if the file already held one of the three, the later checks would
    // prove nothing.
    ASSERT_TRUE(absent());
    struct Case {
        const char* group;
        const char* element;
        const char* shown;
    };
    for (const char* language : {"En", "Fr"}) {
        SCOPED_TRACE(language);
        auto form = Open(language);
        for (const Case& c : {Case{"0010", "1040", ""}, Case{"0010", "1030", ""}, Case{"0008", "1050", ""},
                              Case{"0020", "0012", "0"}})
            EXPECT_EQ(form->StringGridList->item(Row(*form, c.group, c.element), 3)->text().toStdString(),
                      c.shown)
                << c.group << "," << c.element;
        SaveScreen(std::string("tag_editor_absent_") + language, *form);
        const std::string before = Bytes(file);
        Edit(*form, "0010", "1040", "");  // confirmed as shown: no edit
        form->btnOKClick();
        EXPECT_FALSE(form->IsModified());
        EXPECT_EQ(Bytes(file), before);
    }
    // The other half of the rule: this save really writes the file, and the rows shown empty must
    // still not be added to it.
    auto form = Open();
    Edit(*form, "0010", "0010", "Doe^Jane");
    form->btnOKClick();
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(DumpValue(file, "0010,0010"), "Doe^Jane");
    EXPECT_EQ(DumpValue(file, "0020,0012"), "0");
    EXPECT_TRUE(absent());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Editor, TheOneTagDialogShowsTheTagAndLocksReadOnlyValues) {
    auto form = Open();
    for (const char* language : {"En", "Fr"}) {
        TfrmModifyTag editor;
        editor.SetGroup("0018");
        editor.SetElement("0050");
        editor.SetValue("5.000000");
        editor.SetDescription("Slice Thickness");
        editor.SetModifiable(0);
        editor.SetLanguage(language);
        editor.SetConfigFile(DeliveredConfig());
        editor.ShowDialog(false);
        // The language is made a std::string because comparing two char pointers with == would
        // compare addresses, not text.
        EXPECT_EQ(editor.lbGroup->text(), std::string(language) == "En" ? "Group :" : "Groupe :");
        EXPECT_EQ(editor.lbDesc->text(), "Slice Thickness");
        EXPECT_FALSE(editor.edValue->isEnabled());
        EXPECT_TRUE(editor.edValue->isReadOnly());
        SaveScreen(std::string("modify_tag_") + language, editor);
        // Confirmed means that OK was pressed, not that the value changed: a locked dialog is
        // confirmed too and hands back the value it was given.
        editor.btnOKClick();
        EXPECT_TRUE(editor.IsConfirmed());
        EXPECT_EQ(editor.GetValue(), "5.000000");
    }
}

TEST_F(Editor, TwoEditsLandTogetherAndTheMainWindowRefreshes) {
    const std::string idBefore = DumpValue(file, "0010,0020");
    int refreshed = 0;
    // Two levels of dialogs are answered here. This handler takes the list opened by
    // ModifyTagsExecute, and the Edit calls inside it register the answers for the one-tag dialogs
    // opened on top.
    AnswerNextModal([&](QDialog& dialog) {
        // A cast to a reference throws std::bad_cast if another dialog turns up, so the edits
        // cannot run on the wrong window.
        auto& form = dynamic_cast<TfrmListTagsImage&>(dialog);
        Edit(form, "0010", "0010", "Doe^Jane");
        Edit(form, "0020", "0013", "42");
        form.btnOK->click();
    });
    KesDialogContext context{"", "En", DeliveredConfig(), database};
    EXPECT_TRUE(ModifyTagsExecute(nullptr, image.get(), context, [&] { ++refreshed; }));
    // One refresh for the whole save, not one for each of the two edits.
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(DumpValue(file, "0010,0010"), "Doe^Jane");
    EXPECT_EQ(DumpValue(file, "0020,0013"), "42");
    EXPECT_EQ(DumpValue(file, "0010,0020"), idBefore);  // its stored marker is no edit
    // The folder holds ct.dcm and reference.sqlite. A working copy left behind by the save would
    // make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              2);  // no copy left
    EXPECT_TRUE(dialogs.messages.empty());
}

// Each case gets a fresh form on the same file, so a marker left by one case cannot hide or cause
// a failure in the next.
TEST_F(Editor, WithoutARealEditNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(TfrmListTagsImage&)> act;
    } cases[] = {
        {"OK on a read-only row", [](TfrmListTagsImage& f) { Edit(f, "0018", "0050", "9"); }},
        {"Cancel", [](TfrmListTagsImage& f) { Edit(f, "0010", "0010", "Doe^Jane", false); }},
        {"the same value", [](TfrmListTagsImage& f) { Edit(f, "0010", "0010", "CompressedSamples^CT1"); }},
        {"a double click cancelled",
         [](TfrmListTagsImage& f) {
             f.StringGridList->setCurrentCell(Row(f, "0010", "0030"), 1);
             // The answer must be registered before the signal is emitted, because the double
             // click opens the dialog during the emit.
             AnswerNextModal([](QDialog& d) { dynamic_cast<TfrmModifyTag&>(d).btnCancel->click(); });
             emit f.StringGridList->cellDoubleClicked(Row(f, "0010", "0030"), 1);
         }},
    };
    const std::string before = Bytes(file);
    for (const Case& c : cases) {
        auto form = Open();
        c.act(*form);
        for (int r = 0; r < form->StringGridList->rowCount(); ++r)
            EXPECT_EQ(form->StringGridList->item(r, 5)->text(), "0") << c.name;
        // The markers are checked before this call, while the grid still shows what the action
        // left. With nothing pending, OK closes the form without writing, unlike a failed save,
        // which keeps it open.
        form->btnOKClick();
        EXPECT_FALSE(form->IsModified()) << c.name;
        EXPECT_FALSE(form->isVisible()) << c.name;
        EXPECT_EQ(Bytes(file), before) << c.name;
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Editor, AFailedSaveNamesTheTagAndFileAndLeavesBothAsTheyWere) {
    const std::string before = Bytes(file);
    {
        // The sequence cannot take a text: neither edit lands.
        auto form = Open();
        Edit(*form, "0010", "0010", "Doe^Jane");
        Edit(*form, "0008", "1140", "text");
        form->btnOKClick();
        // ASSERT stops the test here when no message came; the next lines index the vector and
        // need the entry.
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_NE(dialogs.messages[0].text.find("(0008,1140)"), std::string::npos)
            << dialogs.messages[0].text;
        EXPECT_NE(dialogs.messages[0].text.find(file), std::string::npos);
        EXPECT_EQ(dialogs.messages[0].caption, "Error");
        // The form stays open and the name row stays pending after a failure, so the user's typing
        // is not lost.
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->IsModified());
        EXPECT_EQ(form->StringGridList->item(Row(*form, "0010", "0010"), 5)->text(), "1");  // still to write
    }
    {
        // The permissions change before the list is opened: reading still works and the rows fill,
        // and the refusal comes when OK tries to save.
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        auto form = Open();
        Edit(*form, "0010", "0010", "Doe^Jane");
        form->btnOKClick();
        // The message of the first block is still in the recorder, so the new one is the second.
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.messages[1].text, "The file " + file + " is read-only: no tag was written.");
        EXPECT_TRUE(form->isVisible());
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(Bytes(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // An image made in memory has no file: its rows keep the table's values, nothing is written.
    DCM_STRUCT blank(4, 4, nullptr);
    // The form is declared after the blank image and so destroyed before it, which keeps the
    // pointer passed to SetImage valid for the form's whole life.
    TfrmListTagsImage form;
    form.SetFileName(blank.GetName());
    form.SetImage(&blank);
    form.SetLanguage("En");
    form.SetDatabase(database);
    form.ShowDialog(false);
    // The same row shows the file's modality in the other tests. Without a file the table's
    // DIC_VALUE remains.
    EXPECT_EQ(form.StringGridList->item(Row(form, "0008", "0060"), 3)->text(), "stored");
    Edit(form, "0010", "0010", "Doe^Jane");
    form.btnOKClick();
    EXPECT_EQ(dialogs.messages.back().text, "The image shown has no DICOM file on disk: no tag was written.");
    EXPECT_FALSE(form.IsModified());
}

// A value its VR forbids is refused once, with the attribute and the rule; nothing is written.
TEST_F(Editor, AValueItsVrForbidsIsRefusedWithTheAttributeAndTheRule) {
    const std::string before = Bytes(file);
    auto form = Open();
    Edit(*form, "0010", "0010", "Doe^Jane");
    // Wrong in form and in meaning: a DICOM date has eight digits without dashes, and there is no
    // month 13 or day 45.
    Edit(*form, "0010", "0030", "2024-13-45");
    form->btnOKClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The message says "Patient Birth Date" while the table's description reads "Patient's Birth
    // Date": the name in the message is not the text shown in the grid.
    EXPECT_EQ(
        dialogs.messages[0].text,
        "Patient Birth Date (0010,0030) cannot take \"2024-13-45\": a date is written YYYYMMDD and names a "
        "real day (DA). No tag was written into " +
            file + ".");
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->IsModified());
    EXPECT_EQ(Bytes(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // Mended, the edits land.
    Edit(*form, "0010", "0030", "19800229");
    // The same form is used again and the name is not retyped: its edit stayed pending through the
    // refusal and lands with the new date. 19800229 is a real day, as 1980 was a leap year.
    form->btnOKClick();
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(DumpValue(file, "0010,0030"), "19800229");
    EXPECT_EQ(DumpValue(file, "0010,0010"), "Doe^Jane");
}

TEST_F(Editor, SearchesBindTheirTextAndKeepTheListWhenNothingIsFound) {
    auto form = Open();
    TSQLiteGrid& grid = *form->StringGridList;
    EXPECT_FALSE(form->btnSearchTag->isEnabled());
    form->edSearchTag->setText("'");  // a quote is searched as typed
    EXPECT_TRUE(form->btnSearchTag->isEnabled());
    form->btnSearchTag->click();
    // Of the seven listed descriptions, the name and the birth date contain an apostrophe.
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.item(0, 2)->text(), "Patient's Name");
    EXPECT_EQ(grid.item(0, 3)->text(), "CompressedSamples^CT1");  // values read again from the file
    EXPECT_EQ(grid.item(1, 2)->text(), "Patient's Birth Date");
    const int searchWidths[] = {75, 75, 250, 390};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(grid.columnWidth(c), searchWidths[c]) << c;
    EXPECT_TRUE(grid.isColumnHidden(4));

    form->edSearchTag->setText("no such tag");
    form->btnSearchTag->click();
    EXPECT_TRUE(dialogs.HasMessage("Record not found"));
    EXPECT_EQ(dialogs.messages.back().caption, "Information");
    // The two rows of the earlier search stay: a search without a result does not empty the grid.
    EXPECT_EQ(grid.rowCount(), 2);

    form->edSearchTag->clear();
    // The text is cleared first so that the group alone filters. Changing the combo lists the rows
    // at once, with no click on Search.
    form->cbGroup->setCurrentText("0020");
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.item(0, 1)->text(), "0013");
    form->cbGroup->setCurrentText("All");
    EXPECT_EQ(grid.rowCount(), 7);
}

}  // namespace
