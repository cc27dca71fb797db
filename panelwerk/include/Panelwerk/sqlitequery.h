// The SQLite query component: runs SQL text against one SQLite database file and keeps the whole
// result of the last run in memory, as text, behind a row cursor. It is the system's only access
// to the reference database (the study browser's support checks, the tag dictionary and lists).
//
// Conventions: the database is opened read-only (a missing file fails to open; nothing is ever
// created or written). Texts are UTF-8 both ways. Every value is text: SQL NULL reads as "",
// numbers in SQLite's own text form. Callers that put outside text (UIDs, modalities, names) into
// a statement use the overload binding values to "?" parameters, never splice it into the SQL.
// No operation shows a message: callers decide what to report.
#pragma once

#include <QObject>
#include <string>
#include <vector>

struct sqlite3;

class TSQLiteQuery : public QObject {
    Q_OBJECT
  public:
    explicit TSQLiteQuery(QObject* owner = nullptr);
    ~TSQLiteQuery() override;  // closes the connection
    TSQLiteQuery(const TSQLiteQuery&) = delete;
    TSQLiteQuery& operator=(const TSQLiteQuery&) = delete;

    // Stores the name without leading and trailing blanks and control characters; while open,
    // reconnects to the new file at once.
    void SetDatabaseName(const std::string& name);
    const std::string& GetDatabaseName() const { return DatabaseName; }
    // true: Open (closing first when already open); false: Close.
    void SetOpened(bool open);
    bool GetOpened() const { return Opened; }
    int GetRecordCount() const { return RecordCount; }
    int GetFieldCount() const { return FieldCount; }

    // Close, then opens DatabaseName read-only. Opened becomes true exactly when SQLite returns
    // SQLITE_OK, the code returned; a failed open releases its handle.
    int Open();
    // Closes the connection while open; the last result stays.
    void Close();

    // Empties the result and the cursor, then runs every statement of sql. False on a closed
    // component or when SQLite reports a failure; rows delivered before a failure stay.
    [[nodiscard]] bool ExecQuery(const std::string& sql);
    // The lines trimmed, blank ones dropped, joined with one space, then run as above (a "--"
    // comment in one line therefore comments out all the following ones).
    [[nodiscard]] bool ExecQuery(const std::vector<std::string>& lines);
    // One statement whose "?" parameters take values in order, bound as texts. False as above,
    // also when sql holds more than one statement or the number of values differs from the
    // number of parameters.
    [[nodiscard]] bool ExecQuery(const std::string& sql, const std::vector<std::string>& values);

    // Cursor to row 0; true when there is a row.
    bool First();
    // Cursor to the next row when one exists (true); else it stays (false).
    bool Next();
    // The column's name / the value in the cursor's row; "" out of range.
    std::string GetFieldName(int col) const;
    std::string GetFieldValue(int col) const;

    // Receives one row of a run: the first row of a run gives FieldCount and the names.
    void AddRow(int n, const char* const* values, const char* const* names);

  private:
    void ClearResult();

    bool Opened = false;
    int RecordCount = 0;
    int current = 0;
    int FieldCount = 0;
    std::vector<std::string> fieldNames;
    std::vector<std::string> values;
    std::string DatabaseName;
    sqlite3* connection = nullptr;
};
