// The selection grid: a table of texts under one header row in which the user selects whole data
// rows (one or several), sorts the rows by clicking a column's header, and exports the table to
// the text editor or to a CSV file.
//
// Data rows are counted from 0; the horizontal header holds the header texts. The component keeps
// one selection flag per data row and shows the flags as the table's selection; a plain click
// toggles a row alone, Ctrl+click toggles one row, Shift+click selects the rows from the anchor
// (the last row selected by a plain or Ctrl click) to the clicked row. Every accepted click raises
// QOR_OnChange, then QOR_OnSelectCell with the column and the grid row (data row + 1).
//
// Sorting is by the column's texts, compared case-insensitively in the user's locale (numbers as
// text): the first click on a header sorts descending, the next on the same header ascending (the
// descending order reversed), and so on. Rows with equal keys keep their order in a descending
// sort. Selected rows stay selected.
//
// With automatic sizing, a column is S x (L + 1) pixels wide, within QOR_MinColWidth and
// QOR_MaxColWidth, S the font's point size and L the longest text (in characters) of the column,
// header included; setting a cell widens its column without reading the others.
//
// The CSV export writes UTF-8 without byte-order mark, ";" between fields, each line ended by
// CR LF; a field holding ";", a quote, a line end or outer blanks is quoted (quotes doubled). The
// file is written under a temporary name and renamed when complete.
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

class TSelectionGrid : public QTableWidget {
    Q_OBJECT
    Q_PROPERTY(int QOR_NrOfRows READ GetNrOfRows WRITE SetNrOfRows)
    Q_PROPERTY(int QOR_NrOfCols READ GetNrOfCols WRITE SetNrOfCols)
    Q_PROPERTY(QStringList QOR_LabelsList READ labels WRITE setQOR_LabelsList)
    Q_PROPERTY(bool QOR_MultipleSelect READ GetMultipleSelect WRITE SetMultipleSelect)
    Q_PROPERTY(bool QOR_SortEnabled READ GetSortEnabled WRITE SetSortEnabled)
    Q_PROPERTY(bool QOR_AutoColSize READ GetAutoColSizeEnabled WRITE SetAutoColSizeEnabled)
    Q_PROPERTY(int QOR_MinColWidth MEMBER QOR_MinColWidth)
    Q_PROPERTY(int QOR_MaxColWidth MEMBER QOR_MaxColWidth)
  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    using TSelectCellEvent = std::function<void(QObject* sender, int column, int row, bool& canSelect)>;

    explicit TSelectionGrid(QWidget* owner = nullptr);
    ~TSelectionGrid() override;

    // n data rows (n > 0), the last one alone selected and the anchor on it; texts of the rows
    // that remain stay.
    void SetNrOfRows(int n);
    int GetNrOfRows() const { return rowCount(); }
    // n columns (n > 0); with automatic sizing the column lengths start again from 0.
    void SetNrOfCols(int n);
    int GetNrOfCols() const { return columnCount(); }
    // Direct counts: the flags and lengths follow, new ones 0.
    void SetRowCount(int n);
    void SetColCount(int n);

    // One column per text, header texts set, widths fitted over every text.
    void SetLabels(const std::vector<std::string>& labels);
    const std::vector<std::string>& GetLabels() const { return labelsList; }
    // Header texts only, for the columns the list covers; GetLabels keeps the last SetLabels.
    void Qor_ChangeLabels(const std::vector<std::string>& labels);

    // Ignored outside the grid.
    void Qor_SetCellContains(int column, int row, const std::string& text);
    // "Empty" outside the grid.
    std::string Qor_GetCellContains(int column, int row) const;
    // The cells of the columns the list covers; nothing outside the grid.
    void Qor_SetRowContains(int row, const std::vector<std::string>& texts);
    std::optional<std::vector<std::string>> Qor_GetRowContains(int row) const;
    // One flag per data row (1 selected); count receives their number.
    std::vector<unsigned char> Qor_GetSelectedRowsIndex(int& count) const;
    void Qor_SelectAll();
    // One more data row, filled from the list; it becomes the only one selected.
    void Qor_AddRow(const std::vector<std::string>& texts);
    // Removes the data row (a grid keeps at least one); the new last row is selected.
    void Qor_SuppressRow(int row);
    // Sorts the data rows by the column: descending, or ascending when toggled. Raises nothing.
    void Sort(int column, bool toggled);

    // A click on a data cell with the modifiers held (the rules above).
    void ManageSelection(int column, int gridRow, Qt::KeyboardModifiers modifiers);
    void ItemExportToNotePad();
    void ItemExportToCSV();
    // The export lines, as the two exports write them (CSV lines without their CR LF).
    std::vector<std::string> NotePadLines() const;
    std::vector<std::string> CsvLines() const;

    bool GetMultipleSelect() const { return multipleSelect; }
    void SetMultipleSelect(bool b) { multipleSelect = b; }
    bool GetSortEnabled() const { return sortEnabled; }
    void SetSortEnabled(bool b) { sortEnabled = b; }
    bool GetAutoColSizeEnabled() const { return autoColSize; }
    void SetAutoColSizeEnabled(bool b) { autoColSize = b; }
    int Anchor() const { return anchor; }

    // The published settings under the names a form compiled by uic calls.
    void setQOR_NrOfRows(int n) { SetNrOfRows(n); }
    void setQOR_NrOfCols(int n) { SetNrOfCols(n); }
    QStringList labels() const;
    void setQOR_LabelsList(const QStringList& labels);
    void setQOR_MultipleSelect(bool b) { SetMultipleSelect(b); }
    void setQOR_SortEnabled(bool b) { SetSortEnabled(b); }
    void setQOR_AutoColSize(bool b) { SetAutoColSizeEnabled(b); }
    void setQOR_MinColWidth(int w) { QOR_MinColWidth = w; }
    void setQOR_MaxColWidth(int w) { QOR_MaxColWidth = w; }

    int QOR_MinColWidth = 10;
    int QOR_MaxColWidth = 300;
    TNotifyEvent QOR_OnChange;
    TSelectCellEvent QOR_OnSelectCell;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void LabelClick(int column);
    void ShowSelection();
    void FitWidths();
    int FontSize() const;
    QString HeaderText(int column) const;
    void SetCell(int column, int row, const QString& text);

    std::vector<std::string> labelsList;
    std::vector<unsigned char> flags;
    std::vector<int> lengths;
    bool multipleSelect = true;
    bool sortEnabled = true;
    bool autoColSize = true;
    int anchor = 1;
    bool ctrlHeld = false;
    bool shiftHeld = false;
    int rangeStart = -1;
    int lastSortedColumn = -1;
    QMenu* popupMenu = nullptr;
};
