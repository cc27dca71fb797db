/*
 * Lets the user browse a database table of DICOM tags, narrow it by group or description, and pick
 * one row. ShowDialog chooses the select text by language, then fills the grid and the group list
 * through one query object; SearchDictionary runs the same select again with other conditions.
 * Each valid row that becomes current is copied into group, element and description, which hold
 * the result. The Cancel button sets group and element to "0", a pair that Kes_IsTagChoice turns
 * down.
 */
#include <Kestrano/kesdicomtagdictionnary.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <StdForms/std_dialogs.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

TfrmDicomTagDictionnary::TfrmDicomTagDictionnary(QWidget* owner) : QDialog(owner) {
    setObjectName("frmDicomTagDictionnary");
    setWindowTitle("Dicom Tag Dictionnary");
    auto named = [](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    QWidget* title = Kes_MakeTitlePanel(this, "Dicom Tag Dictionnary", &lbTitle);
    sqlQueryDicomTagDic = named(new TSQLiteQuery(this), "sqlQueryDicomTagDic");
    cbShowGroup = named(new QCheckBox("Show only the group :"), "cbShowGroup");
    cboShowGroup = named(new QComboBox, "cboShowGroup");
    // Starts disabled to match the unticked box; cbShowGroupClick keeps the two in step
    // afterwards.
    cboShowGroup->setEnabled(false);
    sqlGridDicomTagDic = named(new TSQLiteGrid(this), "sqlGridDicomTagDic");
    sqlGridDicomTagDic->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sqlGridDicomTagDic->setSelectionBehavior(QAbstractItemView::SelectRows);
    sqlGridDicomTagDic->setSelectionMode(QAbstractItemView::SingleSelection);
    sqlGridDicomTagDic->verticalHeader()->setVisible(false);
    sqlGridDicomTagDic->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sqlGridDicomTagDic->setMinimumSize(660, 380);
    gbSearchTag = named(new QGroupBox("Search for description"), "gbSearchTag");
    edSearchTag = named(new QLineEdit, "edSearchTag");
    btnSearchTag = named(new QPushButton("Search"), "btnSearchTag");
    btnSearchTag->setEnabled(false);
    auto* search = new QHBoxLayout(gbSearchTag);
    search->addWidget(edSearchTag, 1);
    search->addWidget(btnSearchTag);
    btnOK = named(new QPushButton("OK"), "btnOK");
    btnCancel = named(new QPushButton("Cancel"), "btnCancel");
    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(cbShowGroup);
    groupRow->addWidget(cboShowGroup);
    groupRow->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(groupRow);
    body->addWidget(sqlGridDicomTagDic, 1);
    body->addWidget(gbSearchTag);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(title);
    layout->addLayout(body, 1);

    // The signal carries the new row and column, then the old ones. Only the new row matters,
    // because a choice is always a whole row.
    connect(sqlGridDicomTagDic, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { sqlGridDicomTagDicSelectCell(row); });
    connect(btnSearchTag, &QPushButton::clicked, this, &TfrmDicomTagDictionnary::SearchDictionary);
    // activated is sent only when the user picks an entry. currentIndexChanged would also fire
    // when ShowDialog adds the first group, and would start a search while the dialog is still
    // being filled.
    connect(cboShowGroup, &QComboBox::activated, this, [this] { SearchDictionary(); });
    connect(cbShowGroup, &QCheckBox::clicked, this, &TfrmDicomTagDictionnary::cbShowGroupClick);
    connect(edSearchTag, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) btnSearchTag->setEnabled(true);
    });
    connect(btnOK, &QPushButton::clicked, this, &TfrmDicomTagDictionnary::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmDicomTagDictionnary::btnCancelClick);
}

TfrmDicomTagDictionnary::~TfrmDicomTagDictionnary() = default;

// Needs the language and the database path in context beforehand: the first selects the statement,
// the second the database it runs on.
void TfrmDicomTagDictionnary::ShowDialog(bool modal) {
    Kes_ReadCaption(lbTitle, context, "lb_Dico_Tag");
    Kes_ReadCaption(cbShowGroup, context, "lb_Show_Group");
    Kes_ReadCaption(gbSearchTag, context, "lb_Search_Desc");
    Kes_ReadCaption(btnSearchTag, context, "lb_Search");
    sqlGridDicomTagDic->SetSQLiteQuery(sqlQueryDicomTagDic);
    sqlGridDicomTagDic->AjustColWidth = true;
    sqlGridDicomTagDic->SetResizeCols(true);
    // The aliases differ by language, but the column order must stay the same in both statements:
    // sqlGridDicomTagDicSelectCell reads group, element and description as columns 0, 1 and 2.
    if (context.language == "En")
        selectClause =
            "SELECT DIC_GROUP_PK as 'Group', DIC_ELEMENT_PK as 'Element', DIC_DESCRIPTION as 'Tag "
            "description', "
            "DIC_VALUE_REPRESENTATION as 'VR' FROM QOR_DICTIONNAIRE";
    else if (context.language == "Fr")
        selectClause =
            "SELECT DIC_GROUP_PK as 'Groupe', DIC_ELEMENT_PK as 'Element', DIC_DESCRIPTION as 'Description "
            "du tag', "
            "DIC_VALUE_REPRESENTATION as 'VR' FROM QOR_DICTIONNAIRE";
    else
        selectClause.clear();
    // A condition that is true for each row, so the first listing shows the whole table.
    whereClause = " WHERE 1=1";
    orderByClause = " ORDER BY DIC_GROUP_PK, DIC_ELEMENT_PK";
    sqlQueryDicomTagDic->SetDatabaseName(context.databasePath);
    sqlQueryDicomTagDic->SetOpened(true);
    if (!selectClause.empty() && sqlQueryDicomTagDic->ExecQuery(selectClause + whereClause + orderByClause))
        sqlGridDicomTagDic->UpdateQuery();
    // Leaves no cell current. The handler is given row -1 for this and ignores it.
    sqlGridDicomTagDic->setCurrentCell(-1, -1);
    // The grid's own query object is used again here, so the grid must already be filled. From
    // this point the tag select has to run again before another UpdateQuery. GROUP BY yields each
    // group once.
    if (sqlQueryDicomTagDic->ExecQuery("SELECT DIC_GROUP_PK FROM QOR_DICTIONNAIRE GROUP BY DIC_GROUP_PK") &&
        sqlQueryDicomTagDic->First()) {
        do cboShowGroup->addItem(QString::fromStdString(sqlQueryDicomTagDic->GetFieldValue(0)));
        while (sqlQueryDicomTagDic->Next());
    }
    if (modal)
        exec();
    else
        show();
}

// Builds the statement from the stored select, a description condition, an optional group
// condition and the order. Typing "name" with group "0010" chosen binds "%NAME%" and "0010". Both
// sides are put in upper case, so the case typed does not matter, and an empty search text becomes
// "%%", which matches any description that is not null.
void TfrmDicomTagDictionnary::SearchDictionary() {
    if (selectClause.empty()) return;  // an unknown language: no query runs
    // The texts are bound, never spliced into the statement: a quote is searched as typed.
    std::vector<std::string> values{"%" + edSearchTag->text().toUpper().toStdString() + "%"};
    whereClause = " WHERE UPPER(DIC_DESCRIPTION) LIKE ?";
    std::string extra = " AND 1=1";
    if (cbShowGroup->isChecked() && !cboShowGroup->currentText().isEmpty()) {
        extra = " AND DIC_GROUP_PK = ?";
        // Values are bound by position: the description pattern has to come first and the group
        // second, as their question marks do.
        values.push_back(cboShowGroup->currentText().toStdString());
    }
    if (!sqlQueryDicomTagDic->ExecQuery(selectClause + whereClause + extra + orderByClause, values)) return;
    // With no match the grid is not updated, so the rows of the previous listing stay visible
    // behind the message.
    if (sqlQueryDicomTagDic->GetRecordCount() == 0) {
        Std_MessageDialog("Record not found", mtInformation, "Information");
        return;
    }
    // Refilling the grid and clearing its current cell can emit currentCellChanged, which would
    // copy passing rows into the result. With the signals blocked, the tag picked before the
    // search stays the choice until another row becomes current.
    sqlGridDicomTagDic->blockSignals(true);
    sqlGridDicomTagDic->UpdateQuery();
    sqlGridDicomTagDic->setCurrentCell(-1, -1);
    sqlGridDicomTagDic->blockSignals(false);
}

void TfrmDicomTagDictionnary::sqlGridDicomTagDicSelectCell(int row) {
    if (row < 0 || row >= sqlGridDicomTagDic->rowCount()) return;
    auto cell = [&](int column) {
        const QTableWidgetItem* item = sqlGridDicomTagDic->item(row, column);
        // A cell without an item gives an empty text, which Kes_IsTagChoice refuses for a group or
        // an element.
        return item ? item->text().toStdString() : std::string();
    };
    group = cell(0);
    element = cell(1);
    description = cell(2);
}

void TfrmDicomTagDictionnary::cbShowGroupClick() {
    cboShowGroup->setEnabled(cbShowGroup->isChecked());
    // The search runs on unticking too, which brings the other groups back.
    SearchDictionary();
}

void TfrmDicomTagDictionnary::btnOKClick() {
    accept();
}

void TfrmDicomTagDictionnary::btnCancelClick() {
    // Under exec the caller resumes only after this slot has returned, so it finds the "0" values.
    // Slots connected to rejected or finished run inside this call and still see the former ones.
    reject();
    group = "0";
    element = "0";
}

// Compares texts, not numbers: "0010" with "0020" is a choice, "0" or an empty text on either side
// is not, while an element "0000" still counts as one.
bool Kes_IsTagChoice(const std::string& group, const std::string& element) {
    return !group.empty() && !element.empty() && group != "0" && element != "0";
}
