/*
 * Lists the DICOM tags of a dictionary table in a grid, fills in the values held by the shown
 * image's file and lets the user change the modifiable ones. ModifyTagsExecute hands the file,
 * image and settings to the dialog before it runs, because the queries and value readings depend
 * on them. Edits gather in a map keyed by group and element, apart from the grid, so they outlast
 * every new search. Saving writes them into a copy of the file that then takes its place. After
 * that the header in memory is read again and the caller's refresh runs.
 */
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/keslisttagsimage.h>
#include <Kestrano/kesmodifytags.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One width per column of the SELECT, in its order. The last two columns hold codes and are
// hidden, hence 0. The visible ones add up to 785 here and 790 after a search, within the grid's
// minimum width of 820, which matters because the horizontal scroll bar is switched off.
const int kWidthsAfterLoading[6] = {160, 70, 200, 355, 0, 0};
const int kWidthsAfterSearch[6] = {75, 75, 250, 390, 0, 0};
// Bare OR terms: whoever joins them to another condition with AND must put them in parentheses, as
// SearchTagGrid does.
const char* const kFourGroups =
    "DIC_GROUP_PK = '0008' OR DIC_GROUP_PK = '0010' OR DIC_GROUP_PK = '0018' OR DIC_GROUP_PK = '0020'";

// Strips spaces only, no tabs or other white space. For " 12 " the first other character is at 1
// and the last at 2, so substr(1, 2) gives "12"; a text of spaces alone gives an empty one.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Group and element texts read as hexadecimal; false for anything else.
bool HexNumber(const std::string& text, int& number) {
    // Four digits at most keep the number within 16 bits, the size of a DICOM group or element.
    if (text.empty() || text.size() > 4) return false;
    number = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                      : -1;
        // The number may already hold the digits read so far, so a caller must not use it after a
        // false.
        if (digit < 0) return false;
        // "0018" runs through 0, 0, 1 and ends at 1 * 16 + 8 = 24.
        number = number * 16 + digit;
    }
    return true;
}

// One write bit is enough, whether owner's, group's or others'. A file whose status cannot be read
// counts as not writable.
bool AnyoneMayWrite(const fs::path& path) {
    std::error_code error;
    const fs::perms p = fs::status(path, error).permissions();
    // The write bits, not access(2): the program runs as root on some stations, for whom a file
    // marked read-only would otherwise be rewritten all the same.
    return !error && (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
                         fs::perms::none;
}

void Error(const std::string& text) {
    Std_MessageDialog(text, mtError, "Error");
}

// The image's header as its file now holds it. What describes the pixels in memory (their size,
// layout and the value range found when they were read) stays: the pixels are not read again, and
// the tags the editor writes never describe them. False when the file's header cannot be read.
bool ReadHeaderAgain(DCM_STRUCT& image) {
    DCM_HEADER* kept = image.GetHeaderAddress();
    if (kept == nullptr || image.GetName() == nullptr) return false;
    // Read into an object of its own, so a file that fails to load leaves the shown image's header
    // untouched.
    const DCM_STRUCT fresh(image.GetName(), DCM_STRUCT::Load::kHeader, false);
    const DCM_HEADER* read = fresh.GetHeaderAddress();
    if (!fresh.IsOk() || read == nullptr) return false;
    // Starts from the file's header and puts back the fields that go with the pixels. A field not
    // named below takes the file's value, so a new header field that describes the pixels in
    // memory has to be added to this list.
    DCM_HEADER header = *read;
    header.bitFieldImageRepresentation = kept->bitFieldImageRepresentation;
    header.nbOfRows = kept->nbOfRows;
    header.nbOfCols = kept->nbOfCols;
    header.bitsAllocated = kept->bitsAllocated;
    header.bitsStored = kept->bitsStored;
    header.highBit = kept->highBit;
    header.paddingValue = kept->paddingValue;
    header.pixelRepresentation = kept->pixelRepresentation;
    header.minimum = kept->minimum;
    header.maximum = kept->maximum;
    header.photometricInterpretation = kept->photometricInterpretation;
    header.multiFrame = kept->multiFrame;
    header.nbOfFrames = kept->nbOfFrames;
    header.samplesPerPixel = kept->samplesPerPixel;
    header.planarConfiguration = kept->planarConfiguration;
    // In place: the window holds the header's address.
    *kept = header;
    return true;
}

}  // namespace

TfrmListTagsImage::TfrmListTagsImage(QWidget* owner) : QDialog(owner) {
    setObjectName("frmListTagsImage");
    setWindowTitle("Modify tags");
    // Hands back the pointer with its own type, so a widget can be created, named and stored in
    // one expression.
    auto named = [this](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    QWidget* title =
        Kes_MakeTitlePanel(this, "This tool allows to modify tags information in DICOM files", &lbTitle);
    sqlQueryDicomTagDic = named(new TSQLiteQuery(this), "sqlQueryDicomTagDic");
    StringGridList = named(new TSQLiteGrid(this), "StringGridList");
    StringGridList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridList->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGridList->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGridList->verticalHeader()->setVisible(false);
    StringGridList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGridList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    StringGridList->setMinimumSize(820, 420);

    // The widgets made without a parent from here on get one when their layout is installed on the
    // dialog or the group box, which then deletes them.
    cbGroup = named(new QComboBox, "cbGroup");
    // SearchTagGrid tells "All" by its index 0, not by its text, and binds the other texts as they
    // stand as the group to look for. "All" must therefore stay first, and the others must match
    // the table's spelling.
    cbGroup->addItems({"All", "0008", "0010", "0018", "0020"});
    cbGroup->setCurrentIndex(0);
    gbSearchTag = named(new QGroupBox("Search for description"), "gbSearchTag");
    edSearchTag = named(new QLineEdit, "edSearchTag");
    btnSearchTag = named(new QPushButton("Search"), "btnSearchTag");
    btnSearchTag->setEnabled(false);
    auto* searchLayout = new QHBoxLayout(gbSearchTag);
    searchLayout->addWidget(edSearchTag, 1);
    searchLayout->addWidget(btnSearchTag);

    btnModify = named(new QPushButton("Modify"), "btnModify");
    btnOK = named(new QPushButton("Save"), "btnOK");
    btnCancel = named(new QPushButton("Cancel"), "btnCancel");
    auto* filters = new QHBoxLayout;
    filters->addWidget(cbGroup);
    filters->addWidget(gbSearchTag, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnModify);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(title);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(filters);
    body->addWidget(StringGridList, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);

    connect(btnModify, &QPushButton::clicked, this, &TfrmListTagsImage::btnModifyClick);
    // The cell's row and column are dropped: btnModifyClick works on the selection stored by
    // StringGridListSelectCell, and the first press of a double click has already made that row
    // current.
    connect(StringGridList, &QTableWidget::cellDoubleClicked, this, [this] { btnModifyClick(); });
    connect(StringGridList, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { StringGridListSelectCell(row); });
    connect(btnOK, &QPushButton::clicked, this, &TfrmListTagsImage::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmListTagsImage::btnCancelClick);
    // Choosing a group searches at once, even with no search text. Connected after setCurrentIndex
    // above, so that building the dialog runs no query.
    connect(cbGroup, &QComboBox::currentIndexChanged, this, [this] { SearchTagGrid(); });
    connect(btnSearchTag, &QPushButton::clicked, this, &TfrmListTagsImage::SearchTagGrid);
    connect(edSearchTag, &QLineEdit::textChanged, this,
            [this](const QString& text) { btnSearchTag->setEnabled(!text.isEmpty()); });
}

TfrmListTagsImage::~TfrmListTagsImage() = default;

// A cell without an item reads as empty text, so callers need no null check.
std::string TfrmListTagsImage::Cell(int row, int column) const {
    const QTableWidgetItem* item = StringGridList->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// The tests run from left to right, so a null image stops before it is used. The error_code form
// makes a path that cannot be examined count as no file instead of throwing.
bool TfrmListTagsImage::HasFile() const {
    std::error_code error;
    return image && image->isData() && image->IsDicom() && !fileName.empty() &&
           fs::is_regular_file(fileName, error);
}

// Must follow each UpdateQuery: it lays the file's values and the pending edits over the rows just
// loaded, colours them, sets the widths and drops the selection. Without a readable file the
// table's own values stay, apart from edited ones.
void TfrmListTagsImage::PrepareRows(bool fromFile, bool waitBar, const int (&widths)[6]) {
    // Keeps the grid from reporting cell changes to StringGridListSelectCell while the rows are
    // half filled.
    StringGridList->blockSignals(true);
    const bool readValues = fromFile && HasFile();
    // The progress window repaints at every step, several times: stepped once a row, its
    // repaints, not the values, made the list take seconds. It moves by blocks of rows instead,
    // from empty to full as before.
    constexpr int kBarSteps = 20;
    const int rows = StringGridList->rowCount();
    // Both divisions round up. With 47 rows a block is (47 + 19) / 20 = 3 rows and the bar gets
    // (47 + 2) / 3 = 16 steps: 15 full blocks and one for the last two rows. The max keeps an
    // empty grid from dividing by zero.
    const int rowsPerStep = std::max(1, (rows + kBarSteps - 1) / kBarSteps);
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (readValues && waitBar) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Loading dicom tags ...");
        bar->SetNbOfSteps((rows + rowsPerStep - 1) / rowsPerStep);
    }
    // Every row's value from one reading of the file. An element the file does not hold shows
    // empty, never as a value (the bridge's "0" could not be told from a stored 0).
    std::vector<std::string> values;
    // Says which elements the file holds, so that an absent one is not taken for one stored empty.
    std::vector<bool> present;
    if (readValues && StringGridList->columnCount() > kPending) {
        // One entry per row, in row order, since values[i] is later shown in row i. A row whose
        // group or element is not hexadecimal keeps its place as {0, 0} instead of being left out,
        // which would shift the values after it.
        std::vector<quordcmtk::Tag> tags(static_cast<size_t>(StringGridList->rowCount()),
                                         quordcmtk::Tag{0, 0});
        for (int r = 0; r < StringGridList->rowCount(); ++r) {
            quordcmtk::Tag& tag = tags[static_cast<size_t>(r)];
            if (!HexNumber(Cell(r, kGroup), tag.group) || !HexNumber(Cell(r, kElement), tag.element))
                tag = {0, 0};
        }
        // A value is shown as far as its cell shows it: a long one is cut, never read whole.
        if (!quordcmtk::ReadShownValues(fileName, tags, quordcmtk::kShownValueBytes, values, &present) ||
            values.size() != tags.size() || present.size() != tags.size())
            values.assign(tags.size(), std::string()), present.assign(tags.size(), false);
    }
    for (int r = 0; r < StringGridList->rowCount() && StringGridList->columnCount() > kPending; ++r) {
        if (readValues) {
            const size_t i = static_cast<size_t>(r);
            StringGridList->item(r, kValue)->setText(present[i] ? QString::fromStdString(values[i])
                                                                : QString());
            // Steps at the end of each block and at the last row, which gives just the number of
            // steps announced above.
            if (bar && ((r + 1) % rowsPerStep == 0 || r + 1 == rows)) bar->Step("");
        }
        // Markers stored in the table are not edits of this session: nothing is written for them.
        // An edit of this session outlives the refill, shown as the user left it.
        const auto edit = pending.find({Cell(r, kGroup), Cell(r, kElement)});
        if (edit != pending.end())
            StringGridList->item(r, kValue)->setText(QString::fromStdString(edit->second));
        StringGridList->item(r, kPending)->setText(edit != pending.end() ? "1" : "0");
        // Only a code that reads as 0 turns the row red. One that is no number keeps the usual
        // colour here and is reported when the row is selected.
        int code = 1;
        const bool readOnly = Kes_ToInt(Cell(r, kModifiable), code) && code == 0;
        for (int c = 0; c < StringGridList->columnCount(); ++c)
            if (QTableWidgetItem* item = StringGridList->item(r, c))
                item->setForeground(readOnly ? QBrush(QColor(255, 0, 0)) : QBrush());
    }
    bar.reset();
    for (int c = 0; c < StringGridList->columnCount() && c < 6; ++c)
        StringGridList->setColumnWidth(c, widths[c]);
    if (StringGridList->columnCount() > kPending) {
        // Hidden, not removed: Cell still reads the modifiable code from its column, and the
        // pending mark is still written to the other.
        StringGridList->setColumnHidden(kModifiable, true);
        StringGridList->setColumnHidden(kPending, true);
    }
    StringGridList->blockSignals(false);
    // The rows have changed, so the stored row number no longer points at the same tag. Modify
    // does nothing until a row is selected again; the -1 sent by setCurrentCell is ignored by
    // StringGridListSelectCell.
    selectedRow = -1;
    StringGridList->setCurrentCell(-1, -1);
}

void TfrmListTagsImage::ShowDialog(bool modal) {
    Kes_ReadCaption(btnModify, context, "btn_Modify");
    StringGridList->SetSQLiteQuery(sqlQueryDicomTagDic);
    StringGridList->AjustColWidth = true;
    StringGridList->SetResizeCols(true);
    // The two statements differ only in their headings. Their column order must stay the same,
    // because the cells and widths are addressed by position.
    if (context.language == "En")
        selectClause =
            "SELECT DIC_GROUP_PK as 'Group', DIC_ELEMENT_PK as 'Element', DIC_DESCRIPTION as 'Tag "
            "description', "
            "DIC_VALUE as 'Value', DIC_MODIFIABLE, DIC_MODIFIE FROM QOR_DICTIONNAIRE_VALUE";
    else if (context.language == "Fr")
        selectClause =
            "SELECT DIC_GROUP_PK as 'Groupe', DIC_ELEMENT_PK as 'Element', DIC_DESCRIPTION as 'Description "
            "du tag', "
            "DIC_VALUE as 'Valeur', DIC_MODIFIABLE, DIC_MODIFIE FROM QOR_DICTIONNAIRE_VALUE";
    else
        selectClause.clear();
    whereClause = std::string(" WHERE ") + kFourGroups;
    orderByClause = " ORDER BY DIC_GROUP_PK, DIC_ELEMENT_PK";
    sqlQueryDicomTagDic->SetDatabaseName(context.databasePath);
    sqlQueryDicomTagDic->SetOpened(true);
    // Any other language leaves the statement empty: the dialog still opens, but no rows are
    // loaded.
    if (!selectClause.empty() && sqlQueryDicomTagDic->ExecQuery(selectClause + whereClause + orderByClause)) {
        StringGridList->UpdateQuery();
        PrepareRows(true, true, kWidthsAfterLoading);
    }
    if (modal)
        exec();
    else
        show();
}

void TfrmListTagsImage::SearchTagGrid() {
    if (selectClause.empty()) return;  // an unknown language: no query runs
    // The search text is bound, never spliced into the statement: a quote is searched as typed.
    const std::string pattern = "%" + edSearchTag->text().toUpper().toStdString() + "%";
    // The order must follow the question marks: the description pattern first, then the group if
    // one is chosen. An empty search text gives "%%", which matches any description that is not
    // NULL.
    std::vector<std::string> values{pattern};
    std::string extra;
    const std::string group = cbGroup->currentText().toStdString();
    if (cbGroup->currentIndex() <= 0) {
        // AND binds tighter than OR: without the parentheses the search text would limit group
        // 0008 alone, and the other three groups would be listed whole.
        whereClause = std::string(" WHERE UPPER(DIC_DESCRIPTION) LIKE ? AND (") + kFourGroups + ")";
        extra = " AND 1=1";
    } else {
        whereClause = " WHERE UPPER(DIC_DESCRIPTION) LIKE ?";
        extra = " AND DIC_GROUP_PK = ?";
        values.push_back(group);
    }
    if (sqlQueryDicomTagDic->ExecQuery(selectClause + whereClause + extra + orderByClause, values)) {
        // Nothing found leaves the earlier rows and their selection in the grid; only the column
        // widths change, below.
        if (sqlQueryDicomTagDic->GetRecordCount() == 0) {
            Std_MessageDialog("Record not found", mtInformation, "Information");
        } else {
            StringGridList->UpdateQuery();
            PrepareRows(true, false, kWidthsAfterSearch);
            return;
        }
    }
    for (int c = 0; c < StringGridList->columnCount() && c < 6; ++c)
        StringGridList->setColumnWidth(c, kWidthsAfterSearch[c]);
}

// Copies the row's cells into the selected fields, which the editor is later filled from.
void TfrmListTagsImage::StringGridListSelectCell(int row) {
    if (row < 0 || row >= StringGridList->rowCount()) return;
    selectedRow = row;
    selectedGroup = Cell(row, kGroup);
    selectedElement = Cell(row, kElement);
    selectedDescription = Cell(row, kDescription);
    selectedValue = Cell(row, kValue);
    const std::string code = Cell(row, kModifiable);
    if (!Kes_ToInt(code, selectedModifiable)) {
        selectedModifiable = 0;  // a row of unknown kind is not edited
        Error("'" + code + "' is not a valid integer value");
    }
}

void TfrmListTagsImage::btnModifyClick() {
    if (selectedRow < 0 || selectedRow >= StringGridList->rowCount()) return;
    TfrmModifyTag editor(this);
    editor.SetGroup(selectedGroup);
    editor.SetElement(selectedElement);
    editor.SetValue(selectedValue);
    editor.SetDescription(selectedDescription);
    editor.SetModifiable(selectedModifiable);
    editor.SetLanguage(context.language);
    editor.SetConfigFile(context.configFile);
    editor.ShowDialog(true);
    // Only a changed value of a modifiable tag is an edit: a read-only row, or one confirmed as it
    // was, is not rewritten.
    if (!editor.IsConfirmed() || selectedModifiable != 1 || editor.GetValue() == selectedValue) return;
    // Kept in step with the cell, so that opening the same row again starts from, and compares
    // with, the edited value.
    selectedValue = editor.GetValue();
    // A second edit of the same tag replaces the first. A value changed back to what the file
    // holds still counts as an edit and is written.
    pending[{selectedGroup, selectedElement}] = selectedValue;
    StringGridList->item(selectedRow, kValue)->setText(QString::fromStdString(selectedValue));
    StringGridList->item(selectedRow, kPending)->setText("1");
}

void TfrmListTagsImage::btnOKClick() {
    // Every pending edit, whether a search still lists its row or not, in tag order.
    std::vector<quordcmtk::ElementValue> edits;
    // Runs parallel to edits: the same index names the tag in the messages and in the check after
    // writing.
    std::vector<std::string> tags;
    for (const auto& [tag, value] : pending) {
        const auto& [group, element] = tag;
        quordcmtk::ElementValue edit;
        if (!HexNumber(group, edit.group) || !HexNumber(element, edit.element)) {
            Error("The tag (" + group + "," + element + ") is not a tag: no tag was written into " +
                  fileName + ".");
            return;
        }
        edit.value = value;
        edits.push_back(edit);
        tags.push_back(group + "," + element);
    }
    // Nothing to write closes the dialog without setting modified, so ModifyTagsExecute neither
    // reads the header again nor refreshes.
    if (edits.empty()) {
        accept();
        return;
    }
    // From here on each failure returns with the dialog open and the pending edits kept, so the
    // user can try again or cancel.
    if (!HasFile()) {
        Error("The image shown has no DICOM file on disk: no tag was written.");
        return;
    }
    if (!AnyoneMayWrite(fileName)) {
        Error("The file " + fileName + " is read-only: no tag was written.");
        return;
    }
    // Every edit goes into a copy beside the file; the copy replaces the file only once each value
    // reads back from it, so the file holds all the edits or none.
    const fs::path target(fileName);
    // For scan.dcm the copy is .scan.dcm.kestrano-edit. Being in the same folder keeps it on the
    // same file system, which the rename at the end needs.
    const fs::path copy = target.parent_path() / ("." + target.filename().string() + ".kestrano-edit");
    std::error_code error;
    // Each failure after this point goes through here, so no half-written copy stays beside the
    // file.
    auto fail = [&](const std::string& text) {
        fs::remove(copy, error);
        Error(text);
    };
    if (!fs::copy_file(target, copy, fs::copy_options::overwrite_existing, error)) {
        fail("The file " + fileName + " could not be copied for writing: no tag was written.");
        return;
    }
    // One past the last index stands for "no particular tag": only a smaller number coming back
    // from WriteElements may be used to look into tags.
    size_t refused = edits.size();
    std::string why;
    if (quordcmtk::WriteElements(copy.string(), edits, &refused, &why) != 1) {
        // A value its VR forbids: the attribute and the rule, and the file as it was.
        fail(!why.empty() ? why + " No tag was written into " + fileName + "."
             : refused < edits.size()
                 ? "The tag (" + tags[refused] + ") could not be written into " + fileName +
                       ": no tag was written."
                 : "The file " + fileName + " could not be rewritten: no tag was written.");
        return;
    }
    for (size_t i = 0; i < edits.size(); ++i) {
        // The typed value is compared without its outer spaces, as DICOM pads text values with
        // spaces to an even length.
        if (DCM_COMMAND::GetOneValue(tags[i], copy.c_str()) != Trimmed(edits[i].value)) {
            fail("The tag (" + tags[i] + ") did not read back from " + fileName + ": no tag was written.");
            return;
        }
    }
    // Replaces the existing file in one step; until this succeeds the original has not been
    // touched.
    fs::rename(copy, target, error);
    if (error) {
        fail("The file " + fileName + " could not be replaced: no tag was written.");
        return;
    }
    // Only now, with the file replaced, are the edits forgotten and their marks set back.
    pending.clear();
    for (int r = 0; r < StringGridList->rowCount() && StringGridList->columnCount() > kPending; ++r)
        StringGridList->item(r, kPending)->setText("0");
    modified = true;
    accept();
}

void TfrmListTagsImage::btnCancelClick() {
    reject();
}

bool ModifyTagsExecute(QWidget* parent, DCM_STRUCT* shownImage, const KesDialogContext& context,
                       const std::function<void()>& refresh) {
    if (!shownImage) return false;
    TfrmListTagsImage form(parent);
    form.SetFileName(shownImage->GetName());
    form.SetImage(shownImage);
    form.SetLanguage(context.language);
    form.SetConfigFile(context.configFile);
    form.SetDatabase(context.databasePath);
    form.ShowDialog(true);
    // Covers both a cancelled dialog and a save without edits: the file is as it was, so the image
    // needs no update.
    if (!form.IsModified()) return false;
    // A failure here only warns and the result stays true, since the file itself has been changed.
    if (!ReadHeaderAgain(*shownImage))
        Std_MessageDialog("The tags were written into " + std::string(shownImage->GetName()) +
                              ", but its header could not be read again: the image shown keeps its "
                              "earlier values until it is opened again.",
                          mtWarning, "Warning");
    // Comes after the header has been replaced, so that whatever the caller redraws can show the
    // new values.
    if (refresh) refresh();
    return true;
}
