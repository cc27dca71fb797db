// The SQLite grid on QTableWidget.
#include <Panelwerk/sqlitegrid.h>

#include <Panelwerk/sqlitequery.h>
#include <StdForms/std_dialogs.h>

#include <QFontMetrics>
#include <QHeaderView>

TSQLiteGrid::TSQLiteGrid(QWidget* owner) : QTableWidget(owner) {
    // Two rows of which one is the fixed header row, two columns, no fixed column.
    setColumnCount(2);
    // Qt keeps the header apart from the row count, so this is the one data row.
    setRowCount(1);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetResizeCols(true);
}

TSQLiteGrid::~TSQLiteGrid() = default;

// Decides whether the user may drag the column borders; setColumnWidth works in either mode.
void TSQLiteGrid::SetResizeCols(bool on) {
    resizeCols = on;
    horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

bool TSQLiteGrid::GetResizeCols() const { return resizeCols; }

void TSQLiteGrid::ErrorHandler() { Std_MessageDialog("Propriété SQLiteQuery non initialisée", mtError, ""); }

void TSQLiteGrid::Clear() {
    if (!SQLiteQuery) {
        ErrorHandler();
        return;
    }
    // clear() drops the items and header labels but keeps the table's dimensions, so both counts
    // are set to 0 as well.
    clear();
    setRowCount(0);
    setColumnCount(0);
}

// Rebuilds the grid from the query's current result. A result without records leaves it empty,
// without even the field names.
void TSQLiteGrid::UpdateQuery() {
    if (!SQLiteQuery) {
        ErrorHandler();
        return;
    }
    // Without fitting, the columns keep the widths they had (or that the form gave them).
    std::vector<int> kept;
    // Read before Clear(), which removes the columns and their widths with them.
    if (!AjustColWidth)
        for (int i = 0; i < columnCount(); ++i) kept.push_back(columnWidth(i));
    Clear();
    TSQLiteQuery& query = *SQLiteQuery;
    const int n = query.GetFieldCount();
    const int m = query.GetRecordCount();
    if (m == 0) return;
    // Holds back repainting while the cells are filled. No return may come between here and the
    // matching call at the end, or the grid would stay frozen.
    setUpdatesEnabled(false);
    setColumnCount(n);
    setRowCount(m);
    const QFontMetrics metrics(font());
    std::vector<int> widths(static_cast<size_t>(n), 0);
    QStringList header;
    for (int i = 0; i < n; ++i) {
        const QString text = QString::fromStdString(query.GetFieldName(i));
        header << text;
        // The header's width is set outright: it may shrink a column.
        if (AjustColWidth) widths[static_cast<size_t>(i)] = metrics.horizontalAdvance(text + "xx");
    }
    setHorizontalHeaderLabels(header);
    query.First();
    for (int j = 0; j < m; ++j) {
        for (int k = 0; k < n; ++k) {
            const QString text = QString::fromStdString(query.GetFieldValue(k));
            if (AjustColWidth) {
                // The column ends up as wide as its widest text, header included; the added
                // letters are measured as a margin and not shown.
                const int width = metrics.horizontalAdvance(text + "xxx");
                if (width > widths[static_cast<size_t>(k)]) widths[static_cast<size_t>(k)] = width;
            }
            // The table takes ownership of the item and deletes it when it is cleared.
            setItem(j, k, new QTableWidgetItem(text));
        }
        query.Next();
    }
    // Filling has moved the query past its records, so it is set back to the first one.
    query.First();
    for (int i = 0; i < n; ++i) {
        if (AjustColWidth)
            setColumnWidth(i, widths[static_cast<size_t>(i)]);
        else if (static_cast<size_t>(i) < kept.size())
            setColumnWidth(i, kept[static_cast<size_t>(i)]);
    }
    SetResizeCols(resizeCols);
    setUpdatesEnabled(true);
}

// The grid is refreshed even when the statement fails; the return value is the query's own result.
// The overload for several lines does the same.
bool TSQLiteGrid::ExecQuery(const std::string& sql) {
    if (!SQLiteQuery) {
        ErrorHandler();
        return false;
    }
    const bool ok = SQLiteQuery->ExecQuery(sql);
    UpdateQuery();
    return ok;
}

bool TSQLiteGrid::ExecQuery(const std::vector<std::string>& lines) {
    if (!SQLiteQuery) {
        ErrorHandler();
        return false;
    }
    const bool ok = SQLiteQuery->ExecQuery(lines);
    UpdateQuery();
    return ok;
}
