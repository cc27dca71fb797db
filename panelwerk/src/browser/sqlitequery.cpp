// The SQLite query component over the SQLite C API.
#include <Panelwerk/sqlitequery.h>
#include <sqlite3.h>

namespace {

// Without leading and trailing blanks and control characters (bytes up to ' ').
std::string TrimmedText(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

int ReceiveRow(void* query, int n, char** values, char** names) {
    static_cast<TSQLiteQuery*>(query)->AddRow(n, values, names);
    return 0;
}

}  // namespace

TSQLiteQuery::TSQLiteQuery(QObject* owner) : QObject(owner) {}

TSQLiteQuery::~TSQLiteQuery() {
    Close();
}

void TSQLiteQuery::SetDatabaseName(const std::string& name) {
    DatabaseName = TrimmedText(name);
    if (Opened) Open();
}

void TSQLiteQuery::SetOpened(bool open) {
    if (open)
        Open();
    else
        Close();
}

int TSQLiteQuery::Open() {
    Close();
    // Read-only and never created: a wrong path must fail here, not turn into an empty database.
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(DatabaseName.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    if (code == SQLITE_OK) {
        connection = handle;
        Opened = true;
    } else {
        sqlite3_close(handle);  // SQLite hands back a handle even when the open fails
    }
    return code;
}

void TSQLiteQuery::Close() {
    if (!Opened) return;
    sqlite3_close(connection);
    connection = nullptr;
    Opened = false;
}

void TSQLiteQuery::ClearResult() {
    RecordCount = 0;
    FieldCount = 0;
    current = 0;
    fieldNames.clear();
    values.clear();
}

bool TSQLiteQuery::ExecQuery(const std::string& sql) {
    ClearResult();
    if (!Opened) return false;
    return sqlite3_exec(connection, sql.c_str(), ReceiveRow, this, nullptr) == SQLITE_OK;
}

bool TSQLiteQuery::ExecQuery(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        const std::string trimmed = TrimmedText(line);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += trimmed;
    }
    return ExecQuery(joined);
}

bool TSQLiteQuery::ExecQuery(const std::string& sql, const std::vector<std::string>& bound) {
    ClearResult();
    if (!Opened) return false;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail) !=
            SQLITE_OK ||
        statement == nullptr) {
        sqlite3_finalize(statement);
        return false;
    }
    // One statement only: the values belong to it, and nothing after it runs unbound.
    bool ok = TrimmedText(tail ? std::string(tail) : std::string()).empty() &&
              sqlite3_bind_parameter_count(statement) == static_cast<int>(bound.size());
    for (size_t i = 0; ok && i < bound.size(); ++i)
        ok = sqlite3_bind_text(statement, static_cast<int>(i + 1), bound[i].data(),
                               static_cast<int>(bound[i].size()), SQLITE_TRANSIENT) == SQLITE_OK;
    if (ok) {
        const int n = sqlite3_column_count(statement);
        std::vector<const char*> names(static_cast<size_t>(n)), row(static_cast<size_t>(n));
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            // Column names are taken after the step: a step may prepare the statement again, which
            // frees the names read before it.
            for (int c = 0; c < n; ++c) names[c] = sqlite3_column_name(statement, c);
            for (int c = 0; c < n; ++c)
                row[c] = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            AddRow(n, row.data(), names.data());
        }
        ok = code == SQLITE_DONE;
    }
    sqlite3_finalize(statement);
    return ok;
}

void TSQLiteQuery::AddRow(int n, const char* const* row, const char* const* names) {
    ++RecordCount;
    if (RecordCount == 1) {
        FieldCount = n;
        for (int c = 0; c < n; ++c) fieldNames.emplace_back(names[c] ? names[c] : "");
    }
    for (int c = 0; c < n; ++c) values.emplace_back(row[c] ? row[c] : "");
}

bool TSQLiteQuery::First() {
    current = 0;
    return RecordCount > 0;
}

bool TSQLiteQuery::Next() {
    if (current + 1 >= RecordCount) return false;
    ++current;
    return true;
}

std::string TSQLiteQuery::GetFieldName(int col) const {
    if (col < 0 || col >= FieldCount) return std::string();
    return fieldNames[static_cast<size_t>(col)];
}

std::string TSQLiteQuery::GetFieldValue(int col) const {
    if (col < 0 || col >= FieldCount || current >= RecordCount) return std::string();
    // Rows of a multi-statement text may hold other counts than the first: read only what exists.
    const size_t index =
        static_cast<size_t>(current) * static_cast<size_t>(FieldCount) + static_cast<size_t>(col);
    return index < values.size() ? values[index] : std::string();
}
