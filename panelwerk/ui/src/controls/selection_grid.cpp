// The selection grid: flags, clicks, sorting, widths and exports.
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/selection_grid.h>
#include <Standard/std_files.h>
#include <StdForms/std_dialogs.h>

#include <QCollator>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <memory>

namespace {

// A cell that sorts by its text's collation key (computed once per text), then by a tie value
// the sort sets, so that equal keys keep a chosen order.
class TGridItem : public QTableWidgetItem {
  public:
    TGridItem() : QTableWidgetItem(UserType) {}
    explicit TGridItem(const QString& text) : QTableWidgetItem(text, UserType) {}
    // The table clones its prototype when it creates a cell itself, so such cells sort by key too.
    // Only the text is carried over.
    QTableWidgetItem* clone() const override { return new TGridItem(text()); }

    // setText arrives here as well. Without the reset a changed cell would go on sorting by its
    // old text.
    void setData(int role, const QVariant& value) override {
        if (role == Qt::DisplayRole || role == Qt::EditRole) key.reset();
        QTableWidgetItem::setData(role, value);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const auto* o = dynamic_cast<const TGridItem*>(&other);
        if (!o) return QTableWidgetItem::operator<(other);
        const int c = Key().compare(o->Key());
        return c != 0 ? c < 0 : tie < o->tie;
    }
    const QCollatorSortKey& Key() const {
        // Folded first: the platform's collation may not honour case insensitivity itself.
        if (!key) key = std::make_unique<QCollatorSortKey>(Collator().sortKey(text().toCaseFolded()));
        return *key;
    }
    // One collator serves all cells, because sort keys can only be compared when they come from
    // the same collator. It is built at first use and keeps the default locale of that moment.
    static QCollator& Collator() {
        static QCollator collator = [] {
            QCollator c;
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        return collator;
    }

    // Row of the cell before the sort; Sort reads it afterwards to carry the row's flag to its new
    // place.
    int origin = 0;
    int tie = 0;

  private:
    // Filled on the first comparison, which is const, hence mutable. Null means the key must be
    // computed again.
    mutable std::unique_ptr<QCollatorSortKey> key;
};

}  // namespace

TSelectionGrid::TSelectionGrid(QWidget* owner) : QTableWidget(owner) {
    setItemPrototype(new TGridItem);
    setColumnCount(4);
    setRowCount(2);
    // Set by hand, since the handlers that size the flags are connected further down. One byte per
    // row, 1 for selected: the last row starts selected, as after SetNrOfRows.
    flags = {0, 1};
    lengths.assign(4, 0);
    horizontalHeader()->setDefaultSectionSize(64);
    // The widths follow the texts down to QOR_MinColWidth, below the style's own minimum.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The component decides the selection from its own flags; the view only shows it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting goes through Sort alone, which moves the flags with their rows. The table's own
    // sorting would move the rows and leave the flags behind.
    setSortingEnabled(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { LabelClick(c); });
    // Counts changed through the table's own writers (a form's rowCount and columnCount) keep one
    // flag per row and one length per column.
    const auto rowsChanged = [this] { flags.resize(static_cast<size_t>(rowCount()), 0); };
    const auto columnsChanged = [this] { lengths.resize(static_cast<size_t>(columnCount()), 0); };
    connect(model(), &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(model(), &QAbstractItemModel::columnsInserted, this, columnsChanged);
    connect(model(), &QAbstractItemModel::columnsRemoved, this, columnsChanged);

    popupMenu = new QMenu(this);
    popupMenu->setObjectName("PopupMenu");
    popupMenu->addAction("Export to NotePad", this, [this] { ItemExportToNotePad(); });
    popupMenu->addSeparator();
    popupMenu->addAction("Export to CSV file", this, [this] { ItemExportToCSV(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popupMenu->popup(viewport()->mapToGlobal(p)); });
    ShowSelection();
}

TSelectionGrid::~TSelectionGrid() = default;

// --- rows and columns ---

void TSelectionGrid::SetNrOfRows(int n) {
    // Starts the selection afresh: the last row alone is selected and becomes the anchor.
    // SetRowCount is the one that keeps the flags. Counts below 1 are ignored.
    if (n <= 0) return;
    setRowCount(n);
    flags.assign(static_cast<size_t>(n), 0);
    flags[static_cast<size_t>(n) - 1] = 1;
    anchor = n - 1;
    ShowSelection();
}

// Keeps the flags of the remaining rows; added rows come unselected.
void TSelectionGrid::SetRowCount(int n) {
    if (n <= 0) return;
    setRowCount(n);
    flags.resize(static_cast<size_t>(n), 0);
    ShowSelection();
}

// With automatic widths the recorded lengths start again from 0, whereas SetColCount keeps them.
// Neither sets the widths by itself.
void TSelectionGrid::SetNrOfCols(int n) {
    if (n <= 0) return;
    setColumnCount(n);
    if (autoColSize)
        lengths.assign(static_cast<size_t>(n), 0);
    else
        lengths.resize(static_cast<size_t>(n), 0);
    ShowSelection();  // selected rows span the new columns too
}

void TSelectionGrid::SetColCount(int n) {
    if (n <= 0) return;
    setColumnCount(n);
    lengths.resize(static_cast<size_t>(n), 0);
    ShowSelection();
}

// --- texts ---

QString TSelectionGrid::HeaderText(int column) const {
    // A column has no header item until a label is set.
    const QTableWidgetItem* h = horizontalHeaderItem(column);
    return h ? h->text() : QString();
}

// Checks no bounds, so the caller must. An existing cell is reused, and setText drops its sort
// key.
void TSelectionGrid::SetCell(int column, int row, const QString& text) {
    if (QTableWidgetItem* it = item(row, column))
        it->setText(text);
    else
        setItem(row, column, new TGridItem(text));
}

int TSelectionGrid::FontSize() const {
    // pointSize is -1 for a font sized in pixels; QFontInfo then gives the size in points.
    const int points = font().pointSize();
    return points > 0 ? points : QFontInfo(font()).pointSize();
}

// Reckons one point size in pixels for each character, plus one character of room: size 9 and 10
// characters ask for 99 pixels before the limits apply. It needs one length per column.
void TSelectionGrid::FitWidths() {
    const int s = FontSize();
    for (int c = 0; c < columnCount(); ++c) {
        const int w = s * (lengths[static_cast<size_t>(c)] + 1);
        setColumnWidth(c, std::max(std::min(w, QOR_MaxColWidth), QOR_MinColWidth));
    }
}

// Ends with as many columns as labels; an empty list leaves the columns alone. The first pass cuts
// the table down to one column, which drops the cells of the others, so labels have to be set
// before the texts.
void TSelectionGrid::SetLabels(const std::vector<std::string>& labels) {
    labelsList.clear();
    const int s = FontSize();
    for (size_t j = 0; j < labels.size(); ++j) {
        SetNrOfCols(static_cast<int>(j) + 1);
        labelsList.push_back(labels[j]);
        const QString text = QString::fromStdString(labels[j]);
        setHorizontalHeaderItem(static_cast<int>(j), new QTableWidgetItem(text));
        setColumnWidth(static_cast<int>(j), static_cast<int>(text.size()) * s);
    }
    // Without automatic widths the columns keep the width given in the loop, point size times
    // label length.
    if (!autoColSize) return;
    lengths.assign(static_cast<size_t>(columnCount()), 0);
    for (int c = 0; c < columnCount(); ++c) {
        int& l = lengths[static_cast<size_t>(c)];
        for (int r = 0; r < rowCount(); ++r)
            if (const QTableWidgetItem* it = item(r, c)) l = std::max(l, static_cast<int>(it->text().size()));
        // The first column's width follows its data only; a list shorter than the columns gives
        // the others nothing more.
        if (c > 0 && static_cast<size_t>(c) < labelsList.size())
            l = std::max(l,
                         static_cast<int>(QString::fromStdString(labelsList[static_cast<size_t>(c)]).size()));
    }
    FitWidths();
}

// Changes the header texts only. The column count, the widths and the list that labels() returns
// stay as SetLabels left them, and surplus labels are ignored.
void TSelectionGrid::Qor_ChangeLabels(const std::vector<std::string>& labels) {
    for (int c = 0; c < columnCount(); ++c) {
        if (static_cast<size_t>(c) >= labels.size()) return;
        setHorizontalHeaderItem(c,
                                new QTableWidgetItem(QString::fromStdString(labels[static_cast<size_t>(c)])));
    }
    ShowSelection();
}

void TSelectionGrid::Qor_SetCellContains(int column, int row, const std::string& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    const QString t = QString::fromStdString(text);
    SetCell(column, row, t);
    if (autoColSize) {
        // The length only grows: after a text of 12 characters, one of 3 leaves the column as wide
        // as before.
        int& l = lengths[static_cast<size_t>(column)];
        l = std::max({l, static_cast<int>(t.size()), static_cast<int>(HeaderText(column).size())});
        FitWidths();
    }
}

std::string TSelectionGrid::Qor_GetCellContains(int column, int row) const {
    // A place outside the grid reads as "Empty", while a cell that was never written reads as an
    // empty text.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return "Empty";
    const QTableWidgetItem* it = item(row, column);
    return it ? it->text().toStdString() : std::string();
}

void TSelectionGrid::Qor_SetRowContains(int row, const std::vector<std::string>& texts) {
    if (row < 0 || row >= rowCount()) return;
    // Surplus texts are dropped, and a short list leaves the remaining cells as they were.
    const int n = std::min(columnCount(), static_cast<int>(texts.size()));
    for (int c = 0; c < n; ++c) Qor_SetCellContains(c, row, texts[static_cast<size_t>(c)]);
}

std::optional<std::vector<std::string>> TSelectionGrid::Qor_GetRowContains(int row) const {
    // No value means a bad row; a valid row gives one text per column.
    if (row < 0 || row >= rowCount()) return std::nullopt;
    std::vector<std::string> out;
    for (int c = 0; c < columnCount(); ++c) out.push_back(Qor_GetCellContains(c, row));
    return out;
}

// Returns a flag for each row rather than row numbers, and count is the number of rows, not of
// selected ones. Three rows with the last selected give 0, 0, 1 and a count of 3.
std::vector<unsigned char> TSelectionGrid::Qor_GetSelectedRowsIndex(int& count) const {
    count = static_cast<int>(flags.size());
    return flags;
}

// Does not call QOR_OnChange and leaves the anchor where it was.
void TSelectionGrid::Qor_SelectAll() {
    std::fill(flags.begin(), flags.end(), 1);
    ShowSelection();
}

void TSelectionGrid::Qor_AddRow(const std::vector<std::string>& texts) {
    const int n = rowCount();
    // Ends with the new row as the only selected one; the old count n is its index.
    SetNrOfRows(n + 1);
    Qor_SetRowContains(n, texts);
}

void TSelectionGrid::Qor_SuppressRow(int row) {
    const int n = rowCount();
    if (row < 0 || row >= n || n == 1) return;
    removeRow(row);
    // While the row goes, the flags merely lose their last entry and no longer match the rows.
    // This call rebuilds them with the last row selected. A lone row is never removed.
    SetNrOfRows(n - 1);
}

// --- selection ---

void TSelectionGrid::ShowSelection() {
    // Turns each run of flagged rows into one block: flags 0, 1, 1, 0, 1 give rows 1 to 2 and row
    // 4. With no flag set the empty selection clears the view. Any change to the flags needs this
    // call to become visible.
    QItemSelection selection;
    const int last = columnCount() - 1;
    for (size_t i = 0; i < flags.size() && last >= 0;) {
        if (!flags[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < flags.size() && flags[j + 1]) ++j;
        selection.select(model()->index(static_cast<int>(i), 0), model()->index(static_cast<int>(j), last));
        i = j + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// gridRow counts from 1, as row 0 stands for the header; rangeStart counts the same way, while
// anchor and flags count from 0. Callers pass the row of the table plus one.
void TSelectionGrid::ManageSelection(int column, int gridRow, Qt::KeyboardModifiers modifiers) {
    const int row = gridRow - 1;
    if (row < 0 || static_cast<size_t>(row) >= flags.size()) return;
    const bool ctrl = ctrlHeld || (multipleSelect && (modifiers & Qt::ControlModifier));
    bool shift = shiftHeld;
    if (!shift && multipleSelect && (modifiers & Qt::ShiftModifier)) {
        // As when the key went down before the click: the range starts at the anchor.
        shift = true;
        rangeStart = anchor + 1;
    }
    // Read before the flags are cleared, so that a click on a selected row can turn it off. With
    // flags 0, 1, 1 a plain click on row 1 leaves nothing selected; a click on row 0 leaves that
    // row alone.
    const unsigned char was = flags[static_cast<size_t>(row)];
    if (!ctrl) std::fill(flags.begin(), flags.end(), 0);
    if (!shift) {
        if (was) {
            flags[static_cast<size_t>(row)] = 0;
        } else {
            flags[static_cast<size_t>(row)] = 1;
            // The anchor follows only clicks that turn a row on.
            anchor = row;
        }
    } else if (rangeStart == -1) {
        // No start is known, as after a range was closed with Shift still down: this click only
        // marks the start and the next one closes the range.
        rangeStart = gridRow;
    } else {
        // The clicked row may lie above the start. Anchor 1 and a Shift click on row 3 give 2 and
        // 4, which flags rows 1 to 3.
        const int a = std::min(rangeStart, gridRow), b = std::max(rangeStart, gridRow);
        for (int r = a; r <= b; ++r)
            if (r >= 1 && static_cast<size_t>(r - 1) < flags.size()) flags[static_cast<size_t>(r - 1)] = 1;
        rangeStart = -1;
    }
    // A start taken from the click's own modifiers must not reach the next click.
    if (!shiftHeld) rangeStart = -1;
    ShowSelection();
    // Called after the flags and the view agree, so a listener reads the new selection.
    if (QOR_OnChange) QOR_OnChange(this);
    bool canSelect = true;
    if (QOR_OnSelectCell) QOR_OnSelectCell(this, column, gridRow, canSelect);
}

void TSelectionGrid::mousePressEvent(QMouseEvent* event) {
    QTableWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    const int row = rowAt(p.y()), column = columnAt(p.x());
    // A click beyond the last row or column leaves the selection as it is.
    if (row < 0 || column < 0) return;
    ManageSelection(column, row + 1, event->modifiers());
}

void TSelectionGrid::keyPressEvent(QKeyEvent* event) {
    if (multipleSelect) {
        ctrlHeld = event->modifiers() & Qt::ControlModifier;
        shiftHeld = event->modifiers() & Qt::ShiftModifier;
        // Each key press with Shift down, repeats included, puts the start of the range back at
        // the anchor.
        if (shiftHeld) rangeStart = anchor + 1;
    }
    QTableWidget::keyPressEvent(event);
}

void TSelectionGrid::keyReleaseEvent(QKeyEvent* event) {
    // Any released key ends both states, not just Ctrl or Shift. ManageSelection still honours the
    // modifiers that come with a click.
    ctrlHeld = false;
    shiftHeld = false;
    rangeStart = -1;
    QTableWidget::keyReleaseEvent(event);
}

// --- sorting ---

void TSelectionGrid::LabelClick(int column) {
    // Repeated clicks on one header alternate: Sort records the column after a descending sort and
    // -1 after an ascending one, so a third click sorts descending again.
    Sort(column, column == lastSortedColumn);
}

void TSelectionGrid::Sort(int column, bool toggled) {
    if (!sortEnabled || column < 0 || column >= columnCount()) return;
    const int n = rowCount();
    for (int r = 0; r < n; ++r) {
        auto* it = dynamic_cast<TGridItem*>(item(r, column));
        if (!it) {
            // Every row takes part; an empty cell sorts as an empty text.
            it = new TGridItem;
            setItem(r, column, it);
        }
        it->origin = r;
        // Descending keeps equal keys in their order; ascending is that order reversed.
        it->tie = toggled ? -r : 0;
    }
    sortItems(column, toggled ? Qt::AscendingOrder : Qt::DescendingOrder);
    std::vector<unsigned char> moved(flags.size(), 0);
    for (int r = 0; r < n && static_cast<size_t>(r) < flags.size(); ++r) {
        // The loop before the sort put a TGridItem in each row of this column, so the cell exists
        // and the cast holds.
        const auto* it = static_cast<const TGridItem*>(item(r, column));
        if (static_cast<size_t>(it->origin) < flags.size())
            moved[static_cast<size_t>(r)] = flags[static_cast<size_t>(it->origin)];
    }
    // Swapped only when complete, since the loop still reads the old flags by their former rows.
    flags.swap(moved);
    lastSortedColumn = toggled ? -1 : column;
    ShowSelection();
}

// --- exports ---

std::vector<std::string> TSelectionGrid::NotePadLines() const {
    // The header line comes first, and each text is followed by a space, the last one included.
    std::vector<std::string> lines;
    std::string line;
    for (int c = 0; c < columnCount(); ++c) line += HeaderText(c).toStdString() + " ";
    lines.push_back(line);
    for (int r = 0; r < rowCount(); ++r) {
        line.clear();
        for (int c = 0; c < columnCount(); ++c) line += Qor_GetCellContains(c, r) + " ";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> TSelectionGrid::CsvLines() const {
    std::vector<std::string> lines;
    // Row -1 stands for the header line.
    for (int r = -1; r < rowCount(); ++r) {
        std::string line;
        for (int c = 0; c < columnCount(); ++c) {
            if (c) line += ';';
            line += Std_CsvField(r < 0 ? HeaderText(c).toStdString() : Qor_GetCellContains(c, r), ';', true);
        }
        lines.push_back(line);
    }
    return lines;
}

void TSelectionGrid::ItemExportToNotePad() {
    Std_ShowTextEditor(NotePadLines());
}

void TSelectionGrid::ItemExportToCSV() {
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::SaveFile;
    request.filter = "CSV file | *.csv";
    const PnlDialogAnswer answer = Pnl_AskDialog(request, this);
    // A cancelled dialog or an empty name ends the export without a message.
    if (!answer.accepted || answer.fileName.empty()) return;
    const std::string path = Std_CompleteExtensionFileName(answer.fileName, request.filter);
    std::string bytes;
    // The whole content is put together before the file is touched, and each line ends in CR LF,
    // the last one too.
    for (const std::string& line : CsvLines()) bytes += line + "\r\n";
    std::string error;
    if (!Std_SaveFileSafely(path, bytes, error)) Std_MessageDialog(error, mtError, "");
}

QStringList TSelectionGrid::labels() const {
    QStringList list;
    for (const std::string& label : labelsList) list << QString::fromStdString(label);
    return list;
}

// Goes through SetLabels, so writing the labels also resets the columns and their widths.
void TSelectionGrid::setQOR_LabelsList(const QStringList& labels) {
    std::vector<std::string> list;
    for (const QString& label : labels) list.push_back(label.toStdString());
    SetLabels(list);
}
