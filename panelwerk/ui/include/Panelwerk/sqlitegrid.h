// The SQLite grid: a table that shows the result of a TSQLiteQuery, the column names as its
// header and one row per result row, with column widths fitted to the texts (the header's text
// plus "xx", widened by body texts plus "xxx"; a text's width is the sum of its characters'
// advances in the grid's font, rounded up).
//
// The grid borrows its query and forgets it when the query is destroyed. Without a query every
// operation shows "Propriété SQLiteQuery non initialisée" (error kind) through the standard
// dialogs and changes nothing.
#pragma once

// The query's class is complete here: the grid's inline accessors hold it in a QPointer, and a form
// compiled by uic includes this header alone.
#include <Panelwerk/sqlitequery.h>

#include <QPointer>
#include <QTableWidget>
#include <string>
#include <vector>

class TSQLiteGrid : public QTableWidget {
    Q_OBJECT
    Q_PROPERTY(bool AjustColWidth MEMBER AjustColWidth)
    Q_PROPERTY(bool ResizeCols READ GetResizeCols WRITE SetResizeCols)
  public:
    explicit TSQLiteGrid(QWidget* owner = nullptr);
    ~TSQLiteGrid() override;

    void SetSQLiteQuery(TSQLiteQuery* query) { SQLiteQuery = query; }
    TSQLiteQuery* GetSQLiteQuery() const { return SQLiteQuery.data(); }
    bool AjustColWidth = true;  // fit the widths to the texts when filling
    // The user may drag column borders (the header's interactive resize).
    void SetResizeCols(bool on);
    bool GetResizeCols() const;
    // The writers under the names a form compiled by uic calls.
    void setAjustColWidth(bool on) { AjustColWidth = on; }
    void setResizeCols(bool on) { SetResizeCols(on); }

    // Empties every cell, the header and the row and column counts.
    void Clear();
    // Refills the grid from the query's current result; no rows: the grid stays cleared, without
    // header. The query's cursor ends on its first row.
    void UpdateQuery();
    // Runs the SQL through the query, then UpdateQuery whatever the outcome; the query's result.
    [[nodiscard]] bool ExecQuery(const std::string& sql);
    [[nodiscard]] bool ExecQuery(const std::vector<std::string>& lines);
    void ErrorHandler();

  private:
    QPointer<TSQLiteQuery> SQLiteQuery;
    bool resizeCols = true;
};
