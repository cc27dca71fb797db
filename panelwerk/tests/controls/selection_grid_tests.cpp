// The selection grid: rows, flags, clicks, sorting, widths and the two exports.
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/selection_grid.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sstream>

#include "viewer_fixtures.h"

namespace {

using Flags = std::vector<unsigned char>;

// One flag per data row, 1 for selected. Each call also checks that the count handed back agrees
// with the length of the list.
Flags FlagsOf(const TSelectionGrid& g) {
    int count = 0;
    Flags f = g.Qor_GetSelectedRowsIndex(count);
    EXPECT_EQ(count, static_cast<int>(f.size()));
    return f;
}

// Cell access takes the column first, then the row; the header is not part of the result.
std::vector<std::string> Column(const TSelectionGrid& g, int c) {
    std::vector<std::string> out;
    for (int r = 0; r < g.GetNrOfRows(); ++r) out.push_back(g.Qor_GetCellContains(c, r));
    return out;
}

// Rows shown as selected by the view.
Flags Shown(const TSelectionGrid& g) {
    // Qt lists a row here only if all its columns are selected. Comparing this with FlagsOf shows
    // whether the view follows the grid's own flags.
    Flags f(static_cast<size_t>(g.GetNrOfRows()), 0);
    for (const QModelIndex& i : g.selectionModel()->selectedRows()) f[static_cast<size_t>(i.row())] = 1;
    return f;
}

TEST(SelectionGridTest, RowsColumnsAndCells) {
    TSelectionGrid g;
    EXPECT_EQ(g.GetNrOfRows(), 2);
    EXPECT_EQ(g.GetNrOfCols(), 4);
    // A new grid starts with its last row selected.
    EXPECT_EQ(FlagsOf(g), (Flags{0, 1}));
    // A count of zero is refused and the two rows stay.
    g.SetNrOfRows(0);
    EXPECT_EQ(g.GetNrOfRows(), 2);
    g.SetNrOfRows(5);
    // Changing the count moves the selection and the anchor to the new last row, index 4 of 5.
    EXPECT_EQ(FlagsOf(g), (Flags{0, 0, 0, 0, 1}));
    EXPECT_EQ(g.Anchor(), 4);
    EXPECT_EQ(Shown(g), FlagsOf(g));
    // Reading outside the grid gives the word "Empty" rather than failing: row 5 is past 0..4, and
    // column 4 is past 0..3. A whole row outside gives no value at all.
    EXPECT_EQ(g.Qor_GetCellContains(0, 5), "Empty");
    EXPECT_EQ(g.Qor_GetCellContains(4, 0), "Empty");
    EXPECT_FALSE(g.Qor_GetRowContains(-1).has_value());
    g.Qor_SetCellContains(9, 0, "x");     // outside: ignored
    g.Qor_SetRowContains(1, {"a", "b"});  // a short list fills what it covers
    EXPECT_EQ(*g.Qor_GetRowContains(1), (std::vector<std::string>{"a", "b", "", ""}));

    // Direct counts keep one flag per row and one length per column.
    g.SetRowCount(8);
    g.SetColCount(6);
    EXPECT_EQ(FlagsOf(g).size(), 8u);
    // The far corner, column 5 of 6 and row 7 of 8: a list of flags or lengths that had not grown
    // with the counts would be overrun here.
    g.Qor_SetCellContains(5, 7, "wide text");
    EXPECT_EQ(g.Qor_GetCellContains(5, 7), "wide text");

    // So do the table's own counts, which a form sets through rowCount and columnCount.
    TSelectionGrid f;
    // Setting the property bypasses SetColCount, and setProperty returns true only for a declared
    // property.
    ASSERT_TRUE(f.setProperty("columnCount", 7));
    ASSERT_TRUE(f.setProperty("rowCount", 6));
    EXPECT_EQ(FlagsOf(f).size(), 6u);
    f.Qor_SetCellContains(6, 5, "last cell");
    EXPECT_EQ(f.Qor_GetCellContains(6, 5), "last cell");
    // Selecting all touches each row's flag, so it needs the list to have followed the row count.
    f.Qor_SelectAll();
    EXPECT_EQ(Shown(f), FlagsOf(f));

    TSelectionGrid h;
    h.SetLabels({});  // reads nothing beyond the empty list
    EXPECT_EQ(h.GetNrOfCols(), 4);
    EXPECT_TRUE(h.GetLabels().empty());
}

TEST(SelectionGridTest, SuppressAndAddRows) {
    TSelectionGrid g;
    g.SetNrOfRows(1);
    g.Qor_SetRowContains(0, {"only"});
    // The last remaining row cannot be removed and keeps its text.
    g.Qor_SuppressRow(0);
    EXPECT_EQ(g.GetNrOfRows(), 1);
    EXPECT_EQ(g.Qor_GetCellContains(0, 0), "only");

    g.SetNrOfRows(3);
    for (int r = 0; r < 3; ++r) g.Qor_SetCellContains(0, r, "r" + std::to_string(r));
    // The rows below move up and the flags move with them: {0, 0, 1} without its first entry is
    // {0, 1}.
    g.Qor_SuppressRow(0);
    EXPECT_EQ(Column(g, 0), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(FlagsOf(g), (Flags{0, 1}));
    // The added row becomes the only selected one, and its two texts fill the first two columns.
    g.Qor_AddRow({"r3", "x"});
    EXPECT_EQ(Column(g, 0), (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(FlagsOf(g), (Flags{0, 0, 1}));
}

TEST(SelectionGridTest, SortThreeClicksAndSelectionFollows) {
    TSelectionGrid g;
    g.SetLabels({"Key", "Tag"});
    g.SetNrOfRows(5);
    // Numbers are compared as text, so "100" comes before "9" in ascending order.
    const char* keys[] = {"10", "9", "100", "Abc", "abd"};
    for (int r = 0; r < 5; ++r) {
        g.Qor_SetCellContains(0, r, keys[r]);
        g.Qor_SetCellContains(1, r, "t" + std::to_string(r));
    }
    // Select the row of "100" alone.
    g.ManageSelection(0, 5, Qt::NoModifier);  // clears the last row
    g.ManageSelection(0, 3, Qt::NoModifier);
    EXPECT_EQ(FlagsOf(g), (Flags{0, 0, 1, 0, 0}));

    const std::vector<std::string> descending = {"abd", "Abc", "9", "100", "10"};
    const std::vector<std::string> ascending = {"10", "100", "9", "Abc", "abd"};
    const auto click = [&] {
        QHeaderView* header = g.horizontalHeader();
        // Emitting the header's signal stands in for a click, so the grid need not be shown.
        emit header->sectionClicked(0);
    };
    click();
    EXPECT_EQ(Column(g, 0), descending);
    // Whole rows move: the second column still names the original row of each key.
    EXPECT_EQ(Column(g, 1), (std::vector<std::string>{"t4", "t3", "t1", "t2", "t0"}));
    // The selection stays with "100", now fourth; ascending puts it second, at index 1.
    EXPECT_EQ(FlagsOf(g), (Flags{0, 0, 0, 1, 0}));
    EXPECT_EQ(Shown(g), FlagsOf(g));
    click();
    EXPECT_EQ(Column(g, 0), ascending);
    EXPECT_EQ(FlagsOf(g), (Flags{0, 1, 0, 0, 0}));
    // A third click returns to descending: there are two states, with no way back to the unsorted
    // order.
    click();
    EXPECT_EQ(Column(g, 0), descending);

    // Equal keys: descending keeps their order, ascending reverses it.
    TSelectionGrid e;
    e.SetNrOfRows(4);
    // The keys differ in case to show that it is ignored: "A" and "a" count as equal, so rows 2
    // and 4 keep their order in the descending sort. The ascending result is its exact mirror.
    const char* same[][2] = {{"b", "1"}, {"A", "2"}, {"b", "3"}, {"a", "4"}};
    for (int r = 0; r < 4; ++r) e.Qor_SetRowContains(r, {same[r][0], same[r][1]});
    e.Sort(0, false);
    EXPECT_EQ(Column(e, 1), (std::vector<std::string>{"1", "3", "2", "4"}));
    e.Sort(0, true);
    EXPECT_EQ(Column(e, 1), (std::vector<std::string>{"4", "2", "3", "1"}));
    // With sorting disabled the call leaves the rows as they were.
    e.SetSortEnabled(false);
    e.Sort(0, false);
    EXPECT_EQ(Column(e, 1), (std::vector<std::string>{"4", "2", "3", "1"}));
}

TEST(SelectionGridTest, ClicksCtrlShift) {
    TSelectionGrid g;
    g.SetNrOfRows(6);
    g.resize(400, 300);
    g.show();
    // The clicks below need a laid-out window, since their positions come from the cells'
    // rectangles on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    int changes = 0;
    std::vector<int> selectedRows;
    g.QOR_OnChange = [&](QObject* sender) {
        EXPECT_EQ(sender, &g);
        ++changes;
    };
    // The row handed to the owner counts the header as 0, so a click on data row 5 reports 6.
    g.QOR_OnSelectCell = [&](QObject*, int, int row, bool&) { selectedRows.push_back(row); };
    const auto click = [&](int row, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // Cell rectangles are in viewport coordinates, so the click goes to the viewport and not
        // to the grid itself.
        QTest::mouseClick(g.viewport(), Qt::LeftButton, m, g.visualRect(g.model()->index(row, 0)).center());
    };
    click(5);  // the only selected row: cleared
    EXPECT_EQ(FlagsOf(g), (Flags{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(selectedRows, (std::vector<int>{6}));
    click(1);
    click(3, Qt::ControlModifier);
    EXPECT_EQ(FlagsOf(g), (Flags{0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(Shown(g), FlagsOf(g));
    click(1);  // plain click: every other flag cleared, the row toggled off
    EXPECT_EQ(FlagsOf(g), (Flags{0, 0, 0, 0, 0, 0}));
    click(1);                     // anchor on data row 1
    // Selects from the anchor at 1 through 4, both ends included.
    click(4, Qt::ShiftModifier);  // grid row 5
    EXPECT_EQ(FlagsOf(g), (Flags{0, 1, 1, 1, 1, 0}));
    EXPECT_EQ(Shown(g), FlagsOf(g));
    // One notification for each of the six clicks so far, including those that only clear.
    EXPECT_EQ(changes, 6);

    g.SetMultipleSelect(false);
    // Without multiple selection Ctrl is ignored: rows 1 to 4 are cleared and row 0 stands alone.
    click(0, Qt::ControlModifier);  // a plain click
    EXPECT_EQ(FlagsOf(g), (Flags{1, 0, 0, 0, 0, 0}));
    g.SetLabels({"Field", "Value"});
    for (int r = 0; r < 6; ++r)
        g.Qor_SetRowContains(r, {"Patient's field " + std::to_string(r), "Crâne " + std::to_string(r)});
    EXPECT_EQ(g.selectionModel()->selectedIndexes().size(), 2);  // the whole row, in the new columns
    panelwerk_testing::SaveScreen("selection_grid", g);
}

TEST(SelectionGridTest, Exports) {
    TSelectionGrid g;
    g.SetLabels({"Name", "Value"});
    g.SetNrOfRows(1);
    g.Qor_SetRowContains(0, {"a", "1"});
    // Each cell is followed by a space, the last one too.
    EXPECT_EQ(g.NotePadLines(), (std::vector<std::string>{"Name Value ", "a 1 "}));
    StdRecordingDialogHandler dialogs;
    g.ItemExportToNotePad();
    ASSERT_EQ(dialogs.textEditors.size(), 1u);
    EXPECT_EQ(dialogs.textEditors[0], g.NotePadLines());

    QTemporaryDir dir;
    const std::string base = dir.path().toStdString() + "/table";
    int asked = 0;
    PnlDialogHandler previous = Pnl_SetDialogHandler([&](const PnlDialogRequest& r, QWidget*) {
        ++asked;
        EXPECT_EQ(r.kind, PnlDialogRequest::SaveFile);
        PnlDialogAnswer a;
        // Only the first request is accepted; the second plays the user cancelling.
        a.accepted = asked == 1;
        // The name has no extension; the export adds ".csv", as the reads below show.
        a.fileName = base;
        return a;
    });
    const auto read = [](const std::string& path) {
        // Binary mode keeps the line ends as written, so the CR LF pairs can be compared on each
        // platform.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    g.ItemExportToCSV();
    EXPECT_EQ(read(base + ".csv"), "Name;Value\r\na;1\r\n");
    g.ItemExportToCSV();  // cancelled: nothing written
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"table.csv"});

    // A field is quoted for a semicolon, a space at either end, a quote or a line break, and inner
    // quotes are doubled. Accented and empty texts stay bare.
    struct Case {
        const char* cell;
        const char* field;
    } cases[] = {
        {"x;y", "\"x;y\""},
        {" a", "\" a\""},
        {"b ", "\"b \""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"Crâne", "Crâne"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        g.Qor_SetCellContains(0, 0, c.cell);
        EXPECT_EQ(g.CsvLines()[1], std::string(c.field) + ";1");
    }
    // The handler refers to locals of this test, so it must be removed before they go out of
    // scope.
    Pnl_SetDialogHandler(previous);
}

TEST(SelectionGridTest, ColumnWidths) {
    TSelectionGrid g;
    QFont f = g.font();
    // Widths scale with the point size, so it is fixed here: a text takes 8 times its length plus
    // one, and 9 characters give 80.
    f.setPointSize(8);
    g.setFont(f);
    g.SetLabels({"", "", ""});
    g.Qor_SetCellContains(0, 0, "123456789");
    g.Qor_SetCellContains(1, 1, std::string(50, 'x'));
    EXPECT_EQ(g.columnWidth(0), 80);
    // Fifty characters would give 8 * 51 = 408, but a column stops at 300. The column without text
    // is 10 wide.
    EXPECT_EQ(g.columnWidth(1), 300);
    EXPECT_EQ(g.columnWidth(2), 10);
    // The header text counts in a cell update; a shorter text never narrows a column.
    g.Qor_ChangeLabels({"", "", "Header text"});
    // The cell's one character would need only 16; the header's 11 characters decide, giving 96.
    g.Qor_SetCellContains(2, 0, "a");
    EXPECT_EQ(g.columnWidth(2), 8 * 12);
    g.Qor_SetCellContains(0, 0, "a");
    EXPECT_EQ(g.columnWidth(0), 80);
}

}  // namespace
