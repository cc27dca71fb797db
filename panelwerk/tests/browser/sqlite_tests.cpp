// The SQLite query component and grid on databases written by the tests.
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <cmath>
#include <filesystem>
#include <string>

#include "fixtures.h"

namespace {

using kestrano::testing::TempDir;

// A database holding t(name, age, note) with three rows, the middle note NULL.
std::string MakeDatabase(const TempDir& dir, const std::string& name = "people.sqlite") {
    const std::string path = dir.File(name);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t(name TEXT, age INTEGER, note TEXT);"
                           "INSERT INTO t VALUES ('Dupont', 41, 'é');"
                           "INSERT INTO t VALUES ('O''Brien', 7, NULL);"
                           "INSERT INTO t VALUES ('x'' OR ''1''=''1', 99, 'long body text');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    return path;
}

std::unique_ptr<TSQLiteQuery> OpenQuery(const std::string& path) {
    auto query = std::make_unique<TSQLiteQuery>();
    query->SetDatabaseName(path);
    query->SetOpened(true);
    EXPECT_TRUE(query->GetOpened());
    return query;
}

TEST(SQLiteQuery, ResultsAndCursor) {
    TempDir dir;
    auto query = OpenQuery(MakeDatabase(dir));
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool ok;
        int rows, fields;
        int nexts;                          // Next calls before reading
        std::vector<std::string> expected;  // values of the cursor's row
    };
    const Case cases[] = {
        {"no rows", {"SELECT name FROM t WHERE age > 1000"}, true, 0, 0, 0, {"", ""}},
        {"cursor on row 0", {"SELECT name, age FROM t ORDER BY age"}, true, 3, 2, 0, {"O'Brien", "7"}},
        {"Next past the last row",
         {"SELECT name, age FROM t ORDER BY age"},
         true,
         3,
         2,
         5,
         {"x' OR '1'='1", "99"}},
        {"NULL reads empty, UTF-8 kept", {"SELECT note FROM t ORDER BY age"}, true, 3, 1, 1, {"é"}},
        {"comment swallows the following lines",
         {"  SELECT name FROM t", "", " WHERE age = 7 -- comment", "AND 0"},
         true,
         1,
         1,
         0,
         {"O'Brien"}},
        {"SQL error", {"SELECT nothing FROM nowhere"}, false, 0, 0, 0, {""}},
        {"writing is refused", {"INSERT INTO t VALUES ('new', 1, NULL)"}, false, 0, 0, 0, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(query->ExecQuery(c.lines), c.ok);
        EXPECT_EQ(query->GetRecordCount(), c.rows);
        EXPECT_EQ(query->GetFieldCount(), c.fields);
        int advanced = 0;
        for (int i = 0; i < c.nexts; ++i) advanced += query->Next() ? 1 : 0;
        EXPECT_EQ(advanced, std::min(c.nexts, std::max(0, c.rows - 1)));
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ(query->GetFieldValue(static_cast<int>(k)), c.expected[k]);
        EXPECT_EQ(query->GetFieldValue(c.fields), "");
        EXPECT_EQ(query->First(), c.rows > 0);
    }
    // Column names come from the first row.
    ASSERT_TRUE(query->ExecQuery("SELECT name AS who, age FROM t"));
    EXPECT_EQ(query->GetFieldName(0), "who");
    EXPECT_EQ(query->GetFieldName(2), "");
    // The row is still in the table: the INSERT above changed nothing.
    ASSERT_TRUE(query->ExecQuery("SELECT count(*) FROM t"));
    EXPECT_EQ(query->GetFieldValue(0), "3");
}

TEST(SQLiteQuery, OpeningAndClosing) {
    TempDir dir;
    const std::string path = MakeDatabase(dir);
    const std::string other = MakeDatabase(dir, "other.sqlite");
    TSQLiteQuery query;
    query.SetDatabaseName(" \t" + path + " \n");
    EXPECT_EQ(query.GetDatabaseName(), path);
    query.SetOpened(true);
    ASSERT_TRUE(query.ExecQuery("SELECT name FROM t"));
    // A closed query empties the previous result and fails.
    query.SetOpened(false);
    EXPECT_FALSE(query.ExecQuery("SELECT name FROM t"));
    EXPECT_EQ(query.GetRecordCount(), 0);
    // Reopening, and renaming while open reconnects at once.
    query.SetOpened(true);
    EXPECT_TRUE(query.ExecQuery("SELECT name FROM t"));
    {
        sqlite3* db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    query.SetDatabaseName(other);
    EXPECT_TRUE(query.GetOpened());
    ASSERT_TRUE(query.ExecQuery("SELECT count(*) FROM t"));
    EXPECT_EQ(query.GetFieldValue(0), "0");

    // A missing file fails to open and nothing is created.
    const std::string missing = dir.File("missing.sqlite");
    query.SetDatabaseName(missing);
    EXPECT_NE(query.Open(), SQLITE_OK);
    EXPECT_FALSE(query.GetOpened());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SQLiteQuery, BoundValuesMatchOnlyThemselves) {
    TempDir dir;
    auto query = OpenQuery(MakeDatabase(dir));
    const std::string sql = "SELECT age FROM t WHERE name = ?";
    ASSERT_TRUE(query->ExecQuery(sql, {"O'Brien"}));
    EXPECT_EQ(query->GetRecordCount(), 1);
    EXPECT_EQ(query->GetFieldValue(0), "7");
    // A value that would rewrite a spliced statement matches only the row holding that text.
    ASSERT_TRUE(query->ExecQuery(sql, {"x' OR '1'='1"}));
    EXPECT_EQ(query->GetRecordCount(), 1);
    EXPECT_EQ(query->GetFieldValue(0), "99");
    ASSERT_TRUE(query->ExecQuery(sql, {"' OR ''='"}));
    EXPECT_EQ(query->GetRecordCount(), 0);
    // Wrong parameter counts and a second statement are refused.
    EXPECT_FALSE(query->ExecQuery(sql, {}));
    EXPECT_FALSE(query->ExecQuery(sql, {"a", "b"}));
    EXPECT_FALSE(query->ExecQuery(sql + "; SELECT 1", {"a"}));

    // The schema changed by another connection: the first step prepares the statement again, and
    // the column names are those of the new preparation.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(query->GetDatabaseName().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE u(x TEXT);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(query->ExecQuery("SELECT age AS 'Years of age' FROM t WHERE name = ?", {"Dupont"}));
    EXPECT_EQ(query->GetFieldName(0), "Years of age");
    EXPECT_EQ(query->GetFieldValue(0), "41");
}

TEST(SQLiteQuery, BoundLikeKeepsItsColumnNames) {
    // SQLite prepares a LIKE statement again at its first step once the pattern is bound, which
    // frees column names read before the step.
    TempDir dir;
    auto query = OpenQuery(MakeDatabase(dir));
    ASSERT_TRUE(query->ExecQuery(
        "SELECT name as 'Patient name', age as 'Age' FROM t WHERE UPPER(name) LIKE ?", {"%BRIEN%"}));
    ASSERT_EQ(query->GetRecordCount(), 1);
    EXPECT_EQ(query->GetFieldName(0), "Patient name");
    EXPECT_EQ(query->GetFieldName(1), "Age");
}

TEST(SQLiteGrid, WithoutQueryEveryOperationComplains) {
    StdRecordingDialogHandler dialogs;
    TSQLiteGrid grid;
    grid.Clear();
    grid.UpdateQuery();
    EXPECT_FALSE(grid.ExecQuery("SELECT 1"));
    EXPECT_FALSE(grid.ExecQuery(std::vector<std::string>{"SELECT 1"}));
    ASSERT_EQ(dialogs.messages.size(), 4u);
    for (const auto& m : dialogs.messages) {
        EXPECT_EQ(m.text, "Propriété SQLiteQuery non initialisée");
        EXPECT_EQ(m.kind, mtError);
    }
    EXPECT_EQ(grid.columnCount(), 2);  // unchanged
    // A destroyed query is forgotten, not used.
    {
        TSQLiteQuery query;
        grid.SetSQLiteQuery(&query);
    }
    EXPECT_EQ(grid.GetSQLiteQuery(), nullptr);
    grid.UpdateQuery();
    EXPECT_EQ(dialogs.messages.size(), 5u);
}

TEST(SQLiteGrid, FillsHeaderRowsAndWidths) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    auto query = OpenQuery(MakeDatabase(dir));
    TSQLiteGrid grid;
    grid.SetSQLiteQuery(query.get());
    // A text's width: its characters' advances, rounded up (within a pixel or two of the shaped text).
    const QFontMetricsF metrics(grid.font());
    const auto width = [&metrics](const QString& text) {
        double sum = 0;
        for (QChar c : text) sum += metrics.horizontalAdvance(c);
        return static_cast<int>(std::ceil(sum - 1e-6));
    };

    // No rows: empty, no header.
    EXPECT_TRUE(grid.ExecQuery("SELECT name FROM t WHERE 0"));
    EXPECT_EQ(grid.rowCount(), 0);
    EXPECT_EQ(grid.columnCount(), 0);

    // The wide header against the widest body text + "xxx"; a narrow header may shrink a column.
    ASSERT_TRUE(
        grid.ExecQuery("SELECT age AS a_very_wide_column_header_text, note AS n FROM t ORDER BY age"));
    ASSERT_EQ(grid.rowCount(), 3);
    ASSERT_EQ(grid.columnCount(), 2);
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), "a_very_wide_column_header_text");
    EXPECT_EQ(grid.item(0, 0)->text(), "7");
    EXPECT_EQ(grid.item(0, 1)->text(), "");
    EXPECT_EQ(grid.item(2, 1)->text(), "long body text");
    EXPECT_EQ(grid.columnWidth(0), width("a_very_wide_column_header_textxx"));
    EXPECT_EQ(grid.columnWidth(1), width("long body textxxx"));
    EXPECT_NEAR(grid.columnWidth(1), QFontMetrics(grid.font()).horizontalAdvance("long body textxxx"), 2);
    EXPECT_LT(width("nxx"), grid.columnWidth(1));
    // The query's cursor is back on its first row.
    EXPECT_EQ(query->GetFieldValue(0), "7");

    // AjustColWidth false keeps the widths; only the cells change.
    grid.AjustColWidth = false;
    grid.setColumnWidth(0, 33);
    grid.UpdateQuery();
    EXPECT_EQ(grid.columnWidth(0), 33);
    EXPECT_TRUE(grid.GetResizeCols());
    grid.SetResizeCols(false);
    EXPECT_FALSE(grid.GetResizeCols());
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
