// The SQLite grid on QTableWidget.
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <StdForms/std_dialogs.h>

#include <QFontMetricsF>
#include <QHeaderView>
#include <cmath>

namespace {

// Text widths in the grid's font as the sum of the characters' advances, each character measured
// once per fill: shaping every cell of a large result costs several times the fill itself. Kerning
// is left out, which in the usual fonts only narrows a text, so a fitted column never cuts one.
class TextWidths {
  public:
    explicit TextWidths(const QFont& font) : metrics(font), advances(0x10000, -1.0f) {}
    int Width(const QString& text) {
        double sum = 0.0;
        for (const QChar c : text) {
            if (c.isSurrogate()) return static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
            float& advance = advances[c.unicode()];
            if (advance < 0.0f) advance = static_cast<float>(metrics.horizontalAdvance(c));
            sum += advance;
        }
        return static_cast<int>(std::ceil(sum - 1e-6));
    }

  private:
    QFontMetricsF metrics;
    std::vector<float> advances;
};

}  // namespace

TSQLiteGrid::TSQLiteGrid(QWidget* owner) : QTableWidget(owner) {
    // Two rows of which one is the fixed header row, two columns, no fixed column.
    setColumnCount(2);
    setRowCount(1);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetResizeCols(true);
}

TSQLiteGrid::~TSQLiteGrid() = default;

void TSQLiteGrid::SetResizeCols(bool on) {
    resizeCols = on;
    horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

bool TSQLiteGrid::GetResizeCols() const {
    return resizeCols;
}

void TSQLiteGrid::ErrorHandler() {
    Std_MessageDialog("Propriété SQLiteQuery non initialisée", mtError, "");
}

void TSQLiteGrid::Clear() {
    if (!SQLiteQuery) {
        ErrorHandler();
        return;
    }
    clear();
    setRowCount(0);
    setColumnCount(0);
}

void TSQLiteGrid::UpdateQuery() {
    if (!SQLiteQuery) {
        ErrorHandler();
        return;
    }
    // Without fitting, the columns keep the widths they had (or that the form gave them).
    std::vector<int> kept;
    if (!AjustColWidth)
        for (int i = 0; i < columnCount(); ++i) kept.push_back(columnWidth(i));
    Clear();
    TSQLiteQuery& query = *SQLiteQuery;
    const int n = query.GetFieldCount();
    const int m = query.GetRecordCount();
    if (m == 0) return;
    setUpdatesEnabled(false);
    setColumnCount(n);
    setRowCount(m);
    TextWidths measure(font());
    std::vector<int> widths(static_cast<size_t>(n), 0);
    QStringList header;
    for (int i = 0; i < n; ++i) {
        const QString text = QString::fromStdString(query.GetFieldName(i));
        header << text;
        // The header's width is set outright: it may shrink a column.
        if (AjustColWidth) widths[static_cast<size_t>(i)] = measure.Width(text + "xx");
    }
    setHorizontalHeaderLabels(header);
    query.First();
    for (int j = 0; j < m; ++j) {
        for (int k = 0; k < n; ++k) {
            const QString text = QString::fromStdString(query.GetFieldValue(k));
            if (AjustColWidth) {
                const int width = measure.Width(text + "xxx");
                if (width > widths[static_cast<size_t>(k)]) widths[static_cast<size_t>(k)] = width;
            }
            setItem(j, k, new QTableWidgetItem(text));
        }
        query.Next();
    }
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
