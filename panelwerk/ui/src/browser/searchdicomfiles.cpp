// The study browser: form, folder search, tree, filters, selection and support checks.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/dicomdir_medium.h>
#include <Panelwerk/folder_dialog.h>
#include <Panelwerk/searchdicomfiles.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/viewer2d.h>
#include <Standard/std_datetime_value.h>
#include <Standard/std_files.h>
#include <Standard/std_ini.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "ask_path.h"

namespace {

// Runs the study browser dialog: it scans a folder into a DCM_Directory model, shows that model as
// a patient, study, date, series and file tree, and hands the chosen series back as lists of file
// paths. Tree nodes hold raw pointers into the model, so code that replaces, sorts or frees the
// model calls ClearTree first and BuildTree afterwards. Filters only switch visibility flags in
// the model, which BuildTree and the DICOMDIR export then follow. Selecting a node fills the
// description, previews an image and decides whether loading is possible. Closing the dialog goes
// through FormClose, which frees the model, so results are copied out before that.
enum NodeIcon : int {
    kIconPatient = 0,
    kIconSeries = 1,
    kIconStudy = 2,
    // The value 3 is skipped: DrawNodeIcon has no case for it and would leave the pixmap
    // transparent. The icon arrays still keep nine slots so that each value here can index them
    // directly.
    kIconFile = 4,
    kIconRtFile = 5,
    kIconDate = 6,
    kIconMale = 7,
    kIconFemale = 8,
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Takes the text before the last separator: "/scans/a/1.dcm" gives "/scans/a", and a bare "1.dcm"
// gives an empty string, which ExploreFileLocationClick treats as no folder.
std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// SearchButtonClick compares folders through this, so "D:/Scans" and "d:/scans " count as the same
// search and the model is kept instead of emptied.
std::string LowerTrimmed(const QString& text) {
    return text.trimmed().toLower().toStdString();
}

// BuildFilter uses the result as a bound for study dates. The return value of Std_EncodeDate is
// dropped on purpose, because value already holds the answer for a date that cannot be encoded.
TDateTime DayValue(const QDate& date) {
    TDateTime value = 0;
    // A null date (no limit typed) keeps 0, before any study date.
    static_cast<void>(Std_EncodeDate(date.year(), date.month(), date.day(), value));
    return value;
}

// The icon number doubles as the node's kind, and the selection code branches on it. A null node
// gives -1, which matches no kind, so callers can pass the current item without testing it first.
int IconOf(const QTreeWidgetItem* node) {
    return node ? node->data(0, TDicomSearch::kIconRole).toInt() : -1;
}

// Nothing checks the type: the pointer is stored as void*, so T must be the class that BuildTree
// stored for that icon (DCM_Patient, DCM_Study, DCM_Series or DCM_File). Check IconOf before
// calling. A date node holds a null pointer, so the result is null there as well as for a null
// node.
template <typename T>
T* NodeData(const QTreeWidgetItem* node) {
    return node ? static_cast<T*>(node->data(0, TDicomSearch::kNodeRole).value<void*>()) : nullptr;
}

// A given parent takes precedence over tree, so BuildTree can pass DicomTreeView together with a
// parent that is not in the view yet. The data pointer is borrowed: the node does not own it, and
// it must stay valid until ClearTree removes the node.
QTreeWidgetItem* AddNode(QTreeWidget* tree, QTreeWidgetItem* parent, const std::string& text, int icon,
                         void* data) {
    // Without tree nor parent the node is made apart, for its caller to insert.
    auto* node = parent ? new QTreeWidgetItem(parent)
                 : tree ? new QTreeWidgetItem(tree)
                        : new QTreeWidgetItem();
    node->setText(0, Q(text));
    node->setIcon(0, TDicomSearch::NodeIcon(icon));
    // The number is stored next to the drawn icon because a QIcon cannot be turned back into its
    // kind. IconOf reads this role, and the cast in NodeData relies on it agreeing with the
    // pointer stored below.
    node->setData(0, TDicomSearch::kIconRole, icon);
    node->setData(0, TDicomSearch::kNodeRole, QVariant::fromValue(data));
    return node;
}

// Only the WindowText role of the label's own palette is changed, so the other colours stay as the
// style gives them. The text can be selected with the mouse, which lets the user copy an ID or UID
// out of the description panel.
QLabel* ValueLabel(QWidget* owner, const char* name, const QColor& colour) {
    auto* label = new QLabel(owner);
    label->setObjectName(name);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Node icons

QIcon TDicomSearch::NodeIcon(int index) {
    // Drawn once each: a tree of thousands of files shares nine icons. Kept for the whole process
    // (never destroyed after the application object).
    static QIcon* const icons = new QIcon[9];
    static bool drawn[9] = {};
    // The bounds match the nine slots above. An index outside them, such as the -1 that IconOf
    // gives for no node, yields an empty icon instead of reading past the arrays.
    if (index < 0 || index > 8) return QIcon();
    // The separate flag is needed because an empty QIcon cannot tell "not drawn yet" from "drawn
    // with nothing on it".
    if (!drawn[index]) {
        icons[index] = DrawNodeIcon(index);
        drawn[index] = true;
    }
    return icons[index];
}

QIcon TDicomSearch::DrawNodeIcon(int index) {
    QPixmap pixmap(16, 16);
    // A new QPixmap has undefined content, so it is made transparent before painting; otherwise
    // the unpainted pixels around the shape would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Shared by the three patient icons, which differ only in colour: a 6 by 6 head above a closed
    // curve for the shoulders, outlined in a darker shade of the same colour.
    const auto person = [&p](const QColor& colour) {
        p.setPen(colour.darker(150));
        p.setBrush(colour);
        p.drawEllipse(QRectF(5, 1, 6, 6));
        QPainterPath body;
        body.moveTo(2, 15);
        body.cubicTo(2, 8, 14, 8, 14, 15);
        body.closeSubpath();
        p.drawPath(body);
    };
    switch (index) {
        case kIconPatient: person(QColor(150, 150, 150)); break;
        case kIconMale: person(QColor(70, 120, 220)); break;
        case kIconFemale: person(QColor(225, 100, 160)); break;
        case kIconStudy:  // a folder
            p.setPen(QColor(150, 110, 20));
            p.setBrush(QColor(240, 200, 90));
            // The half-pixel origin centres the one-pixel pen on whole pixels, which keeps the
            // edges sharp although antialiasing is on. The other rectangles below use the same
            // offset.
            p.drawRect(QRectF(1.5, 4.5, 13, 10));
            p.drawRect(QRectF(1.5, 2.5, 6, 2));
            break;
        case kIconSeries:  // a stack of slices
            p.setPen(QColor(40, 40, 40));
            // Painted from back to front, so the count goes down: i = 2 is the lightest square
            // (grey 190) at 5.5, and i = 0 the darkest (grey 90) at 1.5, drawn last and therefore
            // on top.
            for (int i = 2; i >= 0; --i) {
                p.setBrush(QColor(90 + 50 * i, 90 + 50 * i, 90 + 50 * i));
                p.drawRect(QRectF(1.5 + 2 * i, 1.5 + 2 * i, 9, 9));
            }
            break;
        case kIconFile:  // one grey-level image
            p.setPen(QColor(40, 40, 40));
            p.setBrush(Qt::black);
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(QColor(200, 200, 200));
            p.drawEllipse(QRectF(4, 4, 8, 8));
            break;
        case kIconRtFile:  // a contour
            p.setPen(QColor(40, 40, 40));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            p.setPen(QPen(QColor(220, 30, 30), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(4, 3.5, 8, 9));
            break;
        case kIconDate:  // a calendar leaf
            p.setPen(QColor(60, 60, 60));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 2.5, 13, 12));
            p.setBrush(QColor(200, 40, 40));
            p.drawRect(QRectF(1.5, 2.5, 13, 3));
            p.setPen(QColor(60, 60, 60));
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c) p.drawPoint(QPointF(4.5 + 3.5 * c, 8.5 + 3 * r));
            break;
        default: break;  // icon 3 is not used
    }
    return QIcon(pixmap);
}

// ---------------------------------------------------------------------------------------------------
// Construction

TDicomSearch::TDicomSearch(QWidget* owner, const std::string& folderName, const std::string& caption,
                           bool multi)
    : QDialog(owner), folder(folderName), multiSelect(multi) {
    // The widgets must exist before anything else here: the lines below set their state, and
    // LoadHistory fills the tree and the folder field.
    BuildForm();
    FolderEdit->setText(Q(folder));
    setWindowTitle(caption.empty() ? QStringLiteral("Open Study / Series") : Q(caption));
    // ExtendedSelection alone would let the user mix patients, files and series of different
    // studies. The itemSelectionChanged handler connected in BuildForm narrows it to series under
    // one date node.
    DicomTreeView->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
    // An empty model is in place before the history is tried, so the handlers have something to
    // work on even when there is no history to load.
    model = std::make_unique<DCM_Directory>();

    // "0" (our INI reader's missing key) and "-1" (the older one's) name no database.
    std::string name =
        QString::fromStdString(Std_GetGlobalParameters("PATHS", "DBASE_NAME")).trimmed().toStdString();
    if (name.empty() || name == "0" || name == "-1") name = "quorvel.sqlite";
    databasePath = Std_GetProgramFolder() + name;
    DicomSearchQuery = std::make_unique<TSQLiteQuery>();
    DicomSearchQuery->SetDatabaseName(databasePath);
    DicomSearchQuery->SetOpened(true);

    // Setting a date fires dateChanged, so dtFromDateChange may already move the other field to
    // today here. The second call then finds the same date and changes nothing.
    dtFromDate->setDate(QDate::currentDate());
    dtToDate->setDate(QDate::currentDate());
    cbSelectionFilters->setChecked(false);
    EnableControls(gbSelectionFilters, false);
    explorePath.clear();
    exploreSelectsFile = false;

    // Comes last among the set-up steps because LoadHistory replaces the model, writes the
    // history's own folder over the one passed in, and builds the tree.
    const std::string history = HistoryPath();
    // The last search only spares a new one: one that cannot be read leaves an empty model.
    if (Std_IsFileExist(history)) static_cast<void>(LoadHistory(history));

    // Tested on the field and not on folderName, because a loaded history may have supplied a
    // folder where the caller gave none. BuildForm creates these controls disabled, since without
    // a folder there is nothing to search.
    if (!FolderEdit->text().isEmpty())
        for (QWidget* w : std::initializer_list<QWidget*>{UseFilterCheckBox, FilterComboBox, SearchButton,
                                                          SaveSearchButton, SortingRadioGroup})
            w->setEnabled(true);
}

// A dialog that was never run, or was destroyed without going through done, still releases its
// tree and model in the right order. After a normal close the closed flag makes this call do
// nothing.
TDicomSearch::~TDicomSearch() {
    FormClose();
}

// Creates the widgets, lays them out and connects the signals at the end. Object names are set on
// the controls so that they can be found by name. Controls that depend on a folder or a selection
// start disabled, and the handlers enable them later.
void TDicomSearch::BuildForm() {
    setObjectName("DicomSearch");
    setFixedSize(1174, 768);
    QFont tahoma("Tahoma");
    tahoma.setPointSize(8);
    setFont(tahoma);
    const auto named = [](QWidget* w, const char* name) {
        w->setObjectName(name);
        return w;
    };

    // --- "DICOM images location" ---
    auto* location = new QGroupBox("DICOM images location", this);
    auto* locationLayout = new QGridLayout(location);
    locationLayout->addWidget(new QLabel("Directory :", location), 0, 0);
    FolderEdit = new QLineEdit(location);
    named(FolderEdit, "FolderEdit");
    FolderEdit->setReadOnly(true);
    FolderEdit->setEnabled(false);
    locationLayout->addWidget(FolderEdit, 0, 1, 1, 3);
    BrowseButton = new QPushButton("...", location);
    named(BrowseButton, "BrowseButton");
    BrowseButton->setToolTip("Click here to select DICOM images location");
    BrowseButton->setFixedWidth(32);
    locationLayout->addWidget(BrowseButton, 0, 4);
    UseFilterCheckBox = new QCheckBox("Use file extension", location);
    named(UseFilterCheckBox, "UseFilterCheckBox");
    UseFilterCheckBox->setChecked(true);
    UseFilterCheckBox->setEnabled(false);
    locationLayout->addWidget(UseFilterCheckBox, 1, 0, 1, 2);
    FilterComboBox = new QComboBox(location);
    named(FilterComboBox, "FilterComboBox");
    // SearchButtonClick goes by the position and not by this text: 0 searches with "*", 1 with
    // ".dcm" and 2 with an empty mask for files without extension. Changing the order means
    // changing that mapping.
    FilterComboBox->addItems({"Any (*)", ".dcm ", "No extension"});
    FilterComboBox->setCurrentIndex(0);
    FilterComboBox->setEnabled(false);
    locationLayout->addWidget(FilterComboBox, 1, 2);
    cbSelectionFilters = new QCheckBox("Use selection filters", location);
    named(cbSelectionFilters, "cbSelectionFilters");
    locationLayout->addWidget(cbSelectionFilters, 2, 0, 1, 2);

    gbSelectionFilters = new QGroupBox(location);
    named(gbSelectionFilters, "gbSelectionFilters");
    auto* filters = new QGridLayout(gbSelectionFilters);
    cbTitleFilter = new QComboBox(gbSelectionFilters);
    named(cbTitleFilter, "cbTitleFilter");
    cbTitleFilter->addItems({"Patient name :", "Patient ID :"});
    // -1 means that no text filter is chosen. The same index is passed to DCM_Filters as the
    // search type, where 0 compares the patient name and 1 the patient ID.
    cbTitleFilter->setCurrentIndex(-1);
    filters->addWidget(cbTitleFilter, 0, 0, 1, 2);
    eCatchText = new QLineEdit(gbSelectionFilters);
    named(eCatchText, "eCatchText");
    // The filter lets eventFilter see focus and key presses in this field, which take away the red
    // background PrepareFilter sets when the text is missing.
    eCatchText->installEventFilter(this);
    filters->addWidget(eCatchText, 0, 2, 1, 4);
    filters->addWidget(new QLabel("From :", gbSelectionFilters), 1, 0);
    cbFrom = new QCheckBox(gbSelectionFilters);
    named(cbFrom, "cbFrom");
    filters->addWidget(cbFrom, 1, 1);
    dtFromDate = new QDateEdit(gbSelectionFilters);
    named(dtFromDate, "dtFromDate");
    dtFromDate->setCalendarPopup(true);
    dtFromDate->setDisplayFormat("dd/MM/yyyy");
    filters->addWidget(dtFromDate, 1, 2);
    filters->addWidget(new QLabel("to :", gbSelectionFilters), 1, 3);
    cbTo = new QCheckBox(gbSelectionFilters);
    named(cbTo, "cbTo");
    cbTo->setChecked(true);
    filters->addWidget(cbTo, 1, 4);
    dtToDate = new QDateEdit(gbSelectionFilters);
    named(dtToDate, "dtToDate");
    dtToDate->setCalendarPopup(true);
    dtToDate->setDisplayFormat("dd/MM/yyyy");
    filters->addWidget(dtToDate, 1, 5);
    filters->addWidget(new QLabel("Modality :", gbSelectionFilters), 2, 0);
    auto* boxes = new QHBoxLayout();
    // The order fixes the positions in modalityBoxes, from 0 for CR to 7 for RT, and BuildFilter
    // picks the boxes by those numbers. A box added or moved here needs the same change there.
    for (const char* m : {"CR", "CT", "MR", "NM", "PT", "US", "XA", "RT"}) {
        auto* box = new QCheckBox(m, gbSelectionFilters);
        box->setObjectName(QString("cb") + m);
        box->setChecked(true);
        boxes->addWidget(box);
        modalityBoxes.push_back(box);
    }
    filters->addLayout(boxes, 2, 1, 1, 5);
    auto* modalityButtons = new QHBoxLayout();
    btnAllModality = new QPushButton("All", gbSelectionFilters);
    named(btnAllModality, "btnAllModality");
    btnNoneModality = new QPushButton("None", gbSelectionFilters);
    named(btnNoneModality, "btnNoneModality");
    btnRefresh = new QPushButton("Refresh", gbSelectionFilters);
    named(btnRefresh, "btnRefresh");
    modalityButtons->addWidget(btnAllModality);
    modalityButtons->addWidget(btnNoneModality);
    modalityButtons->addStretch();
    modalityButtons->addWidget(btnRefresh);
    filters->addLayout(modalityButtons, 3, 0, 1, 6);
    locationLayout->addWidget(gbSelectionFilters, 3, 0, 1, 5);

    auto* searchButtons = new QHBoxLayout();
    SearchButton = new QPushButton("Search", location);
    named(SearchButton, "SearchButton");
    SearchButton->setToolTip("Click here to search the DICOM files");
    SearchButton->setEnabled(false);
    LoadSearchButton = new QPushButton("Load history file", location);
    named(LoadSearchButton, "LoadSearchButton");
    LoadSearchButton->setToolTip("Click here to select a search history file");
    SaveSearchButton = new QPushButton("Save as", location);
    named(SaveSearchButton, "SaveSearchButton");
    SaveSearchButton->setToolTip("Click here to save the result");
    SaveSearchButton->setEnabled(false);
    searchButtons->addWidget(SearchButton);
    PopupMenuSaveSearchingResult = new QMenu(this);
    PopupMenuSaveSearchingResult->setObjectName("PopupMenuSaveSearchingResult");
    Save1 = PopupMenuSaveSearchingResult->addAction("History file");
    Save1->setObjectName("Save1");
    Save2 = PopupMenuSaveSearchingResult->addAction("DICOMDIR");
    Save2->setObjectName("Save2");
    searchButtons->addWidget(LoadSearchButton);
    searchButtons->addWidget(SaveSearchButton);
    locationLayout->addLayout(searchButtons, 4, 0, 1, 5);

    // --- "Available series" ---
    auto* available = new QGroupBox("Available series", this);
    auto* availableLayout = new QVBoxLayout(available);
    DicomTreeView = new QTreeWidget(available);
    named(DicomTreeView, "DicomTreeView");
    DicomTreeView->setHeaderHidden(true);
    DicomTreeView->setIndentation(19);
    DicomTreeView->setEnabled(false);
    DicomTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DicomTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    availableLayout->addWidget(DicomTreeView, 1);
    auto* treeTools = new QHBoxLayout();
    btnCollapseAll = new QPushButton("Collapse all", available);
    named(btnCollapseAll, "btnCollapseAll");
    btnExpandAll = new QPushButton("Expand all", available);
    named(btnExpandAll, "btnExpandAll");
    treeTools->addWidget(btnCollapseAll);
    treeTools->addWidget(btnExpandAll);
    SortingRadioGroup = new QGroupBox("Sort images by", available);
    named(SortingRadioGroup, "SortingRadioGroup");
    auto* sortingLayout = new QHBoxLayout(SortingRadioGroup);
    sortingButtons = new QButtonGroup(SortingRadioGroup);
    const char* sortCaptions[] = {"Decreasing position", "Increasing position"};
    // The button ids 0 and 1 are the sort order itself: SortingRadioGroupClick passes checkedId to
    // SortSeries, and BuildTree looks the button up by the model's SortMethod.
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(sortCaptions[i], SortingRadioGroup);
        radio->setObjectName(i == 0 ? "SortingDecreasing" : "SortingIncreasing");
        sortingButtons->addButton(radio, i);
        sortingLayout->addWidget(radio);
    }
    sortingButtons->button(1)->setChecked(true);
    SortingRadioGroup->setEnabled(false);
    treeTools->addWidget(SortingRadioGroup, 1);
    availableLayout->addLayout(treeTools);

    mExploreFiles = new QMenu(this);
    mExploreFiles->setObjectName("mExploreFiles");
    ExploreFileLocation = mExploreFiles->addAction("&Explore the files location");
    ExploreFileLocation->setObjectName("ExploreFileLocation");
    ExploreFileLocation->setEnabled(false);

    // --- "Preview" ---
    auto* preview = new QGroupBox("Preview", this);
    auto* previewLayout = new QVBoxLayout(preview);
    PreviewPanel = new QWidget(preview);
    named(PreviewPanel, "PreviewPanel");
    PreviewPanel->setMinimumSize(380, 380);
    // The viewer is not managed by a layout inside this panel. Resize events caught here are what
    // keep it square and centred, through PreviewPanelResize.
    PreviewPanel->installEventFilter(this);
    PreviewViewer = new TViewer2D(PreviewPanel);
    PreviewViewer->setObjectName("PreviewViewer");
    PreviewViewer->setGeometry(0, 0, 380, 380);
    previewLayout->addWidget(PreviewPanel, 1);

    // --- "Description" ---
    gbDescription = new QGroupBox("Description", this);
    named(gbDescription, "gbDescription");
    auto* description = new QGridLayout(gbDescription);
    int row = 0;
    // Adds one caption and value row and stores the new label in the member passed by reference.
    // The shared row counter moves on with each call, so the order of the calls below is the order
    // on screen.
    const auto pair = [&](const char* caption, QLabel*& value, const char* name, const QColor& colour) {
        description->addWidget(new QLabel(caption, gbDescription), row, 0);
        value = ValueLabel(gbDescription, name, colour);
        description->addWidget(value, row, 1);
        ++row;
    };
    const QColor green(0, 128, 0), red(200, 0, 0), blue(0, 0, 200);
    pair("Transfer Syntax :", lblTransferSyntaxValue, "lblTransferSyntaxValue", Qt::black);
    pair("Patient's Name :", lblPatientNameValue, "lblPatientNameValue", green);
    pair("Patient ID :", lblPatientIDValue, "lblPatientIDValue", green);
    pair("Patient's Sex :", lblPatientSexValue, "lblPatientSexValue", green);
    pair("Patient's Birthdate :", lblPatientBirthdateValue, "lblPatientBirthdateValue", green);
    pair("Study ID :", lblStudyIDValue, "lblStudyIDValue", red);
    pair("Study Description :", lblStudyDescriptionValue, "lblStudyDescriptionValue", red);
    pair("Study Date :", lblStudyDateValue, "lblStudyDateValue", red);
    pair("Serie Description :", lblSerieDescriptionValue, "lblSerieDescriptionValue", blue);
    pair("Serie Protocol name :", lblSerieProtocolnameValue, "lblSerieProtocolnameValue", blue);
    pair("Series date :", lblSerieDateValue, "lblSerieDateValue", blue);
    pair("Series time :", lblSerieTimeValue, "lblSerieTimeValue", blue);
    description->setColumnStretch(1, 1);

    // --- form ---
    LoadSeriesButton = new QPushButton("Load series", this);
    named(LoadSeriesButton, "LoadSeriesButton");
    LoadSeriesButton->setEnabled(false);
    CancelButton = new QPushButton("Cancel", this);
    named(CancelButton, "CancelButton");
    StatusBar1 = new QStatusBar(this);
    named(StatusBar1, "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);

    auto* left = new QVBoxLayout();
    left->addWidget(location);
    left->addWidget(available, 1);
    auto* right = new QVBoxLayout();
    right->addWidget(preview, 1);
    right->addWidget(gbDescription);
    auto* columns = new QHBoxLayout();
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(LoadSeriesButton);
    buttons->addWidget(CancelButton);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(6, 6, 6, 0);
    form->addLayout(columns, 1);
    form->addLayout(buttons);
    form->addWidget(StatusBar1);

    // The clicked signals used for the buttons and check boxes come from user action only, so
    // setChecked calls in the code do not run these handlers. The date and combo box signals
    // further down fire on changes made by code as well, and their handlers have to cope with
    // that.
    connect(BrowseButton, &QPushButton::clicked, this, &TDicomSearch::BrowseButtonClick);
    connect(UseFilterCheckBox, &QCheckBox::clicked, this, &TDicomSearch::UseFilterCheckBoxClick);
    connect(cbSelectionFilters, &QCheckBox::clicked, this, &TDicomSearch::cbSelectionFiltersClick);
    connect(SearchButton, &QPushButton::clicked, this, &TDicomSearch::SearchButtonClick);
    connect(LoadSearchButton, &QPushButton::clicked, this, &TDicomSearch::LoadSearchButtonClick);
    connect(SaveSearchButton, &QPushButton::clicked, this, &TDicomSearch::SaveSearchButtonClick);
    connect(Save1, &QAction::triggered, this, &TDicomSearch::SaveHistoryFile);
    connect(Save2, &QAction::triggered, this, &TDicomSearch::btnExportDICOMDIRClick);
    connect(btnCollapseAll, &QPushButton::clicked, this, &TDicomSearch::btnCollapseAll_Click);
    connect(btnExpandAll, &QPushButton::clicked, this, &TDicomSearch::btnExpandAll_Click);
    connect(sortingButtons, &QButtonGroup::idClicked, this, &TDicomSearch::SortingRadioGroupClick);
    connect(ExploreFileLocation, &QAction::triggered, this, &TDicomSearch::ExploreFileLocationClick);
    connect(DicomTreeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { mExploreFiles->popup(DicomTreeView->viewport()->mapToGlobal(at)); });
    // The item selected before is ignored. The handler clears the panel and preview first, so it
    // needs only the new node, which is null when the tree has no current item.
    connect(DicomTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { DicomTreeViewChange(current); });
    connect(DicomTreeView, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!multiSelect) return;
        // Several series may be selected, all under the current one's date node.
        QTreeWidgetItem* current = DicomTreeView->currentItem();
        // Unwanted items are collected and deselected in a single step. That step raises
        // itemSelectionChanged again, but on the second pass nothing is left to drop, so the
        // recursion ends there. The current item is never dropped, whatever its kind.
        QItemSelection dropped;
        for (QTreeWidgetItem* node : DicomTreeView->selectedItems())
            if (node != current && (IconOf(node) != kIconSeries || IconOf(current) != kIconSeries ||
                                    node->parent() != current->parent())) {
                const QModelIndex index = DicomTreeView->indexFromItem(node);
                dropped.select(index, index);
            }
        if (!dropped.isEmpty())
            DicomTreeView->selectionModel()->select(dropped, QItemSelectionModel::Deselect);
    });
    connect(cbFrom, &QCheckBox::clicked, this, &TDicomSearch::cbFromClick);
    connect(cbTo, &QCheckBox::clicked, this, &TDicomSearch::cbToClick);
    connect(dtFromDate, &QDateEdit::dateChanged, this, &TDicomSearch::dtFromDateChange);
    connect(dtToDate, &QDateEdit::dateChanged, this, &TDicomSearch::dtToDateChange);
    connect(cbTitleFilter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TDicomSearch::cbTitleFilterChange);
    connect(btnAllModality, &QPushButton::clicked, this, &TDicomSearch::btnAllModalityClick);
    connect(btnNoneModality, &QPushButton::clicked, this, &TDicomSearch::btnNoneModalityClick);
    connect(btnRefresh, &QPushButton::clicked, this, &TDicomSearch::btnRefreshClick);
    connect(LoadSeriesButton, &QPushButton::clicked, this, &TDicomSearch::LoadSeriesButtonClick);
    // Cancel also ends in done, so FormClose releases the model on this road just as it does after
    // loading a series.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Only watches: both events are passed on to the base class and are not swallowed, so the panel
// still resizes and the key still reaches the text field.
bool TDicomSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PreviewPanel && event->type() == QEvent::Resize) PreviewPanelResize();
    if (watched == eCatchText && (event->type() == QEvent::FocusIn || event->type() == QEvent::KeyPress))
        eCatchTextEnter();
    return QDialog::eventFilter(watched, event);
}

// The folder is only shown here and not scanned. If it differs from the one the loaded history
// came from, SearchButtonClick notices the difference and empties the model before searching.
// FormClose has already run when exec returns, so the caller must rely on acceptedSeries and not
// on model pointers.
bool TDicomSearch::Run(const std::string& folderName) {
    folder = folderName;
    FolderEdit->setText(Q(folder));
    exec();
    return seriesChosen;
}

// Both accepting and rejecting arrive here. The model is released before the base class ends the
// dialog, so code reacting to the end of the dialog already finds it gone.
void TDicomSearch::done(int r) {
    FormClose();
    QDialog::done(r);
}

// Reached from done and again from the destructor, so the closed flag lets the body run once. The
// flag is set before the work starts, and SearchButtonClick, btnRefreshClick and
// DicomTreeViewChange test it to leave a closed dialog alone.
void TDicomSearch::FormClose() {
    if (closed) return;
    closed = true;
    // The tree's nodes point into the model: they go first.
    ClearTree();
    DicomTreeView->setEnabled(false);
    LoadSeriesButton->setEnabled(false);
    // The viewer has to let go of its image before the image is freed, which ForgetPreview takes
    // care of.
    ForgetPreview();
    selectedSeries = nullptr;
    model.reset();
    shownFiles.clear();
    if (DicomSearchQuery) DicomSearchQuery->Close();
    DicomSearchQuery.reset();
    // The filter goes before modalityList is emptied because it was created with the address of
    // that list.
    filter.reset();
    modalityList.clear();
}

// ---------------------------------------------------------------------------------------------------
// History and DICOMDIR export

std::string TDicomSearch::HistoryPath() const {
    return Std_GetUserFolder() + "LastSearch.src";
}

// Replaces the present search by a saved one. It returns false after a missing or unreadable file.
// A missing file leaves the present tree and model untouched, because the test comes before
// anything is cleared; an unreadable one leaves an empty model and the old folder text.
bool TDicomSearch::LoadHistory(const std::string& path) {
    if (!Std_IsFileExist(path)) {
        Std_MessageDialog("File: " + path + " does not exist!", mtError, "Error");
        return false;
    }
    // The tree points into the model: it goes before the model is replaced.
    ClearTree();
    // This list names the files that the model holds. With a new model the old names are wrong,
    // and a later search would skip those files although nothing shows them; BuildTree fills the
    // list again.
    shownFiles.clear();
    model = std::make_unique<DCM_Directory>();
    if (!model->LoadFromFile(path)) {
        // Whatever was read before the fault is dropped: nothing half-read is shown.
        model = std::make_unique<DCM_Directory>();
        return false;
    }
    // BuildTree sets these two as well, but it returns early for a model without patients. Setting
    // them here makes the folder of an empty history show too.
    folder = model->Path;
    FolderEdit->setText(Q(folder));
    BuildTree();
    return true;
}

// Without a model, as after FormClose, nothing is written and the result is false.
bool TDicomSearch::SaveHistory(const std::string& path) {
    return model && model->SaveToFile(path);
}

namespace {

QString AskPath(QWidget* owner, const QString& title, const QString& filters, QFileDialog::AcceptMode accept,
                QFileDialog::FileMode mode) {
    // The object name tells the three dialogs apart. Directory mode is tested first because the
    // export also passes AcceptOpen and would otherwise be taken for the history dialog.
    const char* name = mode == QFileDialog::Directory      ? "ExportFolderDialog"
                       : accept == QFileDialog::AcceptOpen ? "LoadSearchDialog"
                                                           : "SaveSearchDialog";
    // The history dialogs start in the program folder.
    const QString start = mode == QFileDialog::Directory ? QString() : Q(Std_GetProgramFolder());
    const QStringList chosen = AskPaths(owner, name, title, filters, accept, mode, start);
    // An empty string stands for a cancelled dialog, and the callers return without doing anything
    // when they get one.
    return chosen.isEmpty() ? QString() : chosen.first();
}

// True when path lies at or below folder (both made absolute and normal).
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of a path that exists and accepts a tail that
    // does not, which is needed because the export folder may not have been made yet. Two
    // spellings of one place therefore compare equal.
    const auto p = std::filesystem::weakly_canonical(path, ec).lexically_normal();
    const auto f = std::filesystem::weakly_canonical(folder, ec).lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        // Comparing whole components avoids the mistake of a text prefix: "/x/DICOMIMG2/a" is not
        // inside "/x/DICOMIMG", although the text begins the same way. A path shorter than the
        // folder is outside it.
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

// Pads to six digits, so "IM" and 12 give "IM000012". That is eight capital letters and digits,
// the longest component a DICOM File-ID allows, and the length holds up to 999999. The buffer has
// room for the two-letter prefixes used here with the longest int.
std::string Numbered(const char* prefix, int counter) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%06d", prefix, counter);
    return text;
}

}  // namespace

void TDicomSearch::LoadSearchButtonClick() {
    const QString chosen = AskPath(this, "Select search history file",
                                   "Search history file (*.src);;XML file(*.xml);;Any file (*)",
                                   QFileDialog::AcceptOpen, QFileDialog::AnyFile);
    if (chosen.isEmpty()) return;
    // A history that cannot be read leaves an empty model (after its message), shown as such.
    static_cast<void>(LoadHistory(chosen.toStdString()));
    for (QWidget* w : std::initializer_list<QWidget*>{UseFilterCheckBox, SearchButton, SaveSearchButton,
                                                      SortingRadioGroup})
        w->setEnabled(true);
}

void TDicomSearch::SaveSearchButtonClick() {
    const QPoint corner = SaveSearchButton->mapToGlobal(QPoint(0, SaveSearchButton->height()));
    PopupMenuSaveSearchingResult->popup(corner);
}

void TDicomSearch::SaveHistoryFile() {
    const QString chosen = AskPath(this, "Save search history as", "Search history file (*.src)",
                                   QFileDialog::AcceptSave, QFileDialog::AnyFile);
    if (chosen.isEmpty()) return;
    // Whatever extension the name has becomes ".src"; a name without one gets it.
    std::filesystem::path path = chosen.toStdString();
    // replace_extension swaps the last extension or adds one: "may.xml" and "may" both become
    // "may.src", while "a.b.xml" becomes "a.b.src".
    path.replace_extension(".src");
    // A failed write shows its reason; without patients there is nothing to save.
    static_cast<void>(SaveHistory(path.string()));
}

void TDicomSearch::btnExportDICOMDIRClick() {
    const QString chosen =
        AskPath(this, "Please, select the directory", "", QFileDialog::AcceptOpen, QFileDialog::Directory);
    if (chosen.isEmpty()) return;
    static_cast<void>(ExportDicomDir(chosen.toStdString()));  // a failure shows its reason
}

namespace {

namespace fs = std::filesystem;

// A source file as the export's messages name it: below the searched folder, from there.
std::string ShownSource(const std::string& file, const std::string& folder) {
    // The empty test is needed because IsInside compares the folder's components one by one and
    // would say yes to a folder that has none.
    if (folder.empty() || !IsInside(file, folder)) return file;
    const fs::path relative =
        fs::path(file).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    // IsInside follows links, but the relative path here is worked out from the text alone. The
    // two can disagree, giving an empty path or one that climbs with "..", and then the full name
    // is clearer.
    return relative.empty() || *relative.begin() == ".." ? file : relative.string();
}

// Takes off the medium every copy its DICOMDIR does not reference (a repeated SOP instance, a file
// the index refuses) and the folders left empty, so that the medium holds nothing but the DICOMDIR
// and what it references. copies maps each copy's File-ID to its source; a line per source left out,
// saying why, goes to refused or, for a copy of an image the medium holds, to repeated. The copies are
// the export's own: nothing else is ever removed. An error text when the medium cannot be made so.
std::string LeaveOutUnreferenced(const fs::path& medium, const std::map<std::string, std::string>& copies,
                                 const std::vector<DCM_DicomdirFile>& indexed, const std::string& folder,
                                 std::vector<std::string>& refused, std::vector<std::string>& repeated) {
    // Builds the same key that the export used for copies: relative to the medium with forward
    // slashes, such as "PA000001/ST000001/SE000001/IM000001". Without generic_string the keys
    // would not match on a platform with other separators.
    const auto fileIdOf = [&](const std::string& path) {
        return fs::path(path).lexically_relative(medium).generic_string();
    };
    std::set<std::string> referenced;
    for (const DCM_DicomdirFile& entry : indexed) {
        const std::string fileId = fileIdOf(entry.path);
        const auto copy = copies.find(fileId);
        // Guards the removal below: a path that is not a copy made by this export stops the work
        // with an error before anything can be deleted under that name.
        if (copy == copies.end()) return entry.path + " is none of the copies";
        // The index gives the File-ID that its record points to. When this is the copy's own ID
        // the copy is in use and stays; otherwise the DICOMDIR does not point at this file and it
        // is taken off.
        if (entry.fileId == fileId) {
            referenced.insert(fileId);
            continue;
        }
        std::error_code ec;
        // remove returns false without an error code when the file was not there. That counts as a
        // failure too, and the message then carries no system reason.
        if (!fs::remove(entry.path, ec) || ec)
            return entry.path + " cannot be removed" + (ec ? ": " + ec.message() : std::string());
        // sameAs names the copy that was kept in place of this one. If it leads back to a known
        // source, the line names both files; otherwise the file counts as refused, with the reason
        // given by the index.
        const auto kept = entry.sameAs.empty() ? copies.end() : copies.find(fileIdOf(entry.sameAs));
        if (kept != copies.end())
            repeated.push_back(ShownSource(copy->second, folder) + ": same SOP Instance UID as " +
                               ShownSource(kept->second, folder));
        else
            refused.push_back(ShownSource(copy->second, folder) + ": " + entry.reason);
    }
    // What is left must be the DICOMDIR and the copies it references, in folders that hold some.
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(medium, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            folders.push_back(it->path());
            continue;
        }
        const std::string fileId = fileIdOf(it->path().string());
        // Also catches a copy that the index never mentioned: it was not added to referenced, so
        // it stops the export instead of ending up on the medium unnoticed.
        if (fileId != "DICOMDIR" && referenced.count(fileId) == 0)
            return it->path().string() + " is not referenced by the DICOMDIR";
    }
    if (ec) return medium.string() + " cannot be read: " + ec.message();
    // Deepest first: a series folder empties its study's.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        // The number of path components is the depth, so SE folders come before their ST folder
        // and those before the PA folder. A parent that holds only empty folders is then itself
        // empty when its turn comes.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& f : folders)
        if (fs::is_empty(f, ec) && !ec) fs::remove(f, ec);
    return std::string();
}

// The Patient IDs the DICOMDIR makes one patient of although their images give different patient
// names (the toolkit keys a patient record on the ID alone): a line each, "ID: name, name", the names
// in the order the medium holds them.
std::vector<std::string> JoinedPatients(const fs::path& medium,
                                        const std::vector<DCM_DicomdirFile>& indexed) {
    std::map<std::string, std::vector<std::string>> names;
    for (const DCM_DicomdirFile& entry : indexed) {
        // Only the images the DICOMDIR references (LeaveOutUnreferenced takes the others off).
        if (entry.patientId.empty() || entry.fileId.empty() ||
            entry.fileId != fs::path(entry.path).lexically_relative(medium).generic_string())
            continue;
        // One entry per Patient ID. Names are kept once each in order of arrival, and a linear
        // search is enough for the few names an ID has. An empty name counts as a name of its own.
        std::vector<std::string>& seen = names[entry.patientId];
        if (std::find(seen.begin(), seen.end(), entry.patientName) == seen.end())
            seen.push_back(entry.patientName);
    }
    std::vector<std::string> lines;
    for (const auto& [id, seen] : names) {
        // A single name is the normal case and gives no line. With the ID P7 and the names A and
        // an empty one, the line reads "P7: A, (no name)".
        if (seen.size() < 2) continue;
        std::string line = id + ":";
        for (size_t i = 0; i < seen.size(); ++i)
            line += (i > 0 ? ", " : " ") + (seen[i].empty() ? std::string("(no name)") : seen[i]);
        lines.push_back(line);
    }
    return lines;
}

// A date of the browser's tree (DD/MM/YYYY) as a DICOM date (YYYYMMDD); "" for none.
std::string DicomDate(const std::string& treeDate) {
    // The list starts with one empty group so that back() is valid from the first character. A
    // separator opens a new group only after digits, so repeated separators leave no empty groups
    // in between.
    std::vector<std::string> groups(1);
    for (char c : treeDate) {
        if (c >= '0' && c <= '9')
            groups.back() += c;
        else if (!groups.back().empty())
            groups.emplace_back();
    }
    // A trailing separator, or text without digits, leaves an empty last group. For "//" that was
    // the only group, so the list becomes empty and the result is an empty string.
    if (groups.back().empty()) groups.pop_back();
    // "05/03/2021" splits into 05, 03 and 2021 and returns "20210305". Text with digits in another
    // shape, such as "2021", is returned unchanged by the last line.
    if (groups.size() == 3 && groups[0].size() == 2 && groups[1].size() == 2 && groups[2].size() == 4)
        return groups[2] + groups[1] + groups[0];
    return groups.empty() ? std::string() : treeDate;
}

// What the export puts on the new medium: the files of the series shown, structure sets left out,
// as the export's loop takes them.
std::vector<TMediumInstance> Coming(const DCM_Directory& model) {
    std::vector<TMediumInstance> coming;
    for (const auto& patient : model.Patients) {
        if (!patient->Visible) continue;
        for (const auto& study : patient->Studies) {
            if (!study->Visible) continue;
            for (const auto& series : study->SeriesList) {
                // This test and the three visibility tests must stay the same as in the copy loop
                // of ExportDicomDir. If they drift apart, the question about replacing a medium is
                // asked on a wrong list of images.
                if (!series->Visible || series->Modality.find("RTS") != std::string::npos) continue;
                for (const auto& file : series->Files) {
                    TMediumInstance instance;
                    instance.sopInstanceUid = file->SOPInstanceUID;
                    instance.patientId = patient->PatientID;
                    instance.patientName = patient->PatientName;
                    instance.studyUid = study->StudyInstanceUID;
                    instance.studyDate = DicomDate(study->StudyDate);
                    instance.studyTime = study->StudyTime;
                    instance.studyDescription = study->StudyDescription;
                    instance.seriesUid = series->SeriesInstanceUID;
                    instance.modality = series->Modality;
                    instance.seriesNumber = std::to_string(file->DicomSeriesNumber);
                    coming.push_back(std::move(instance));
                }
            }
        }
    }
    return coming;
}

}  // namespace

// Builds the medium in steps that can each stop the export: check the sources, tidy and judge the
// existing DICOMIMG folder, ask if needed, copy into a work folder, index, take off what is not
// referenced, and only then replace the old folder. Returns true only when the new medium is in
// place; a refusal, an answer other than yes, or an error returns false.
bool TDicomSearch::ExportDicomDir(const std::string& target) {
    if (!model) return false;
    const fs::path root = fs::path(target) / "DICOMIMG";
    // Held by pointer because the window has to disappear before a question or message box and may
    // be made again after it. The lambdas below capture the pointer by reference, so they follow
    // these changes.
    std::unique_ptr<TSTD_WAIT_BAR> progress;
    std::vector<std::string> notes;  // what exports that did not finish left and this one cannot tidy
    // The boxes list files as every road lists them: a line a file (the first of its reason), each
    // reason whole in the details and the program's log, so that a box of any number of files fits
    // the screen.
    const auto failed = [&](const std::string& why, const std::vector<std::string>& files = {}) {
        // Closes the progress window before the box opens and returns false, so callers can write
        // "return failed(...)" in one step. Files are optional; the notes are added to the box by
        // each call.
        progress.reset();
        Std_ShowMessageGroups("An error occur when creating DICOMDIR file\n" + why,
                              {{"", files}, {"", notes}}, mtError, "Error");
        return false;
    };
    // The old tree is replaced at the end: images inside it would be deleted before being copied.
    for (const auto& patient : model->Patients)
        for (const auto& study : patient->Studies)
            for (const auto& series : study->SeriesList)
                for (const auto& file : series->Files)
                    if (IsInside(file->FileName, root))
                        return failed("The images lie inside " + root.string() + ": " + file->FileName);

    // A progress window from the first look at the folder (a large one takes seconds to list) to the
    // end, though never over the question.
    progress = std::make_unique<TSTD_WAIT_BAR>();
    progress->SetNbOfSteps(0);
    progress->SetTitle("Looking at the folder " + root.filename().string());
    progress->SetAction("Listing what it holds");
    // Makes a callback that shows a running count with a given word: "listed" for the first look
    // and "checked" before replacing. It uses the progress window of the moment it is called, so a
    // window must exist while the callback is in use.
    const auto listed = [&progress](const char* done) {
        return [&progress, done](size_t count) {
            progress->SetAction(std::to_string(count) + " files and folders " + done);
        };
    };
    // What exports that did not finish left goes first: a DICOMIMG folder one of them had moved aside
    // is back in its place before it is looked at.
    notes = TMediumWorkFolder::TidyLeftovers(target);

    // A medium this export made is replaced without a word; anything else only when the user says
    // so, before anything is written; what cannot be listed whole, never.
    const TMediumListing held = Pnl_ListMediumFolder(root.string(), listed("listed"));
    // The verdict decides the road from here: kRefuse ends the export, kAsk needs the user's yes,
    // and kReplace goes on without a question unless the comparison of images below turns it into
    // something else.
    TMediumVerdict verdict = Pnl_MediumBeforeReplacing(root.string(), held);
    if (verdict.what == TMediumVerdict::kRefuse) return failed(verdict.text);
    // A medium of the export's own holding images or other objects the new one does not is the
    // user's too: asked for, naming them. With nothing to export no medium is made and this one is
    // kept: nothing to ask.
    const std::vector<TMediumInstance> coming = Coming(*model);
    // The images are compared only when there is an existing, non-empty folder that the first
    // verdict would replace silently and when the new medium has something to put there. In the
    // other cases the first verdict stands.
    if (verdict.what == TMediumVerdict::kReplace && held.exists && held.rootKind == TMediumEntry::kFolder &&
        !held.entries.empty() && !coming.empty()) {
        progress->SetAction("Reading what it holds");
        std::vector<TMediumInstance> before;
        // Content that cannot be read leaves open whether images would be lost, so the silent
        // replacement becomes a question instead of going ahead or failing.
        if (std::string why; !Pnl_MediumInstances(root.string(), verdict.referenced, before, why))
            verdict = {TMediumVerdict::kAsk,
                       root.string() + " is a medium made by this export, but " +
                           "what it holds cannot be read (" + why + ").\nReplace it with the new medium?",
                       {}};
        else
            verdict = Pnl_InstancesBeforeReplacing(root.string(), before, coming);
    }
    if (verdict.what == TMediumVerdict::kAsk) {
        progress.reset();
        // An answer other than yes, closing the box included, keeps the old medium. The work
        // folder has not been created at this point.
        if (Std_QuestionDialog(verdict.text, mtConfirmation) != mrYes) {
            // What the tidy found is said whatever the answer.
            if (!notes.empty())
                Std_ShowMessageGroups("Nothing was exported: " + root.string() + " is left as it is.",
                                      {{"", notes}}, mtWarning, "DICOMDIR");
            return false;
        }
        progress = std::make_unique<TSTD_WAIT_BAR>();
    }

    // Built in a work folder of its own, marked as the export's (a folder of that name of the user's
    // is left alone): a failed export leaves the previous tree as it was, and no medium is said to be
    // made before the whole of it is in place.
    std::error_code ec;
    fs::create_directories(target, ec);
    // Declared before the copying starts and used until Remove below; its Medium() folder is the
    // root under which the copies and the DICOMDIR are built.
    TMediumWorkFolder workFolder;
    if (std::string cannot; !workFolder.Create(target, cannot)) return failed(cannot);
    const fs::path work = workFolder.Medium();

    std::map<std::string, std::string> copies;  // File-ID of each copy -> its source
    std::vector<std::string> leftOut;
    std::vector<std::string> structureSets;  // left off the medium: named too
    std::vector<std::string> joined;         // Patient IDs of images under different names
    std::string error;
    std::vector<std::string> unindexed;  // with an error: the files none could be indexed of, and why
    {
        // These counters run over the whole medium and count only what is exported, so folder
        // names stay unique. If the first patient has two studies, the second patient's first
        // study is "PA000002/ST000003". The progress text counts positions in the model instead,
        // so its numbers can differ.
        int patients = 0, studies = 0, seriesCount = 0;
        const int patientTotal = static_cast<int>(model->Patients.size());
        for (int p = 0; p < patientTotal && error.empty(); ++p) {
            const DCM_Patient& patient = *model->Patients[p];
            if (!patient.Visible) continue;
            const fs::path patientFolder = fs::path(Numbered("PA", ++patients));
            // create_directories also returns false when the folder is already there. The counters
            // never give a name twice, so false here means that the folder could not be made. The
            // path becomes the error, and the error.empty() tests in the loop conditions then end
            // the copying.
            if (!fs::create_directories(work / patientFolder, ec)) error = (work / patientFolder).string();
            const int studyTotal = static_cast<int>(patient.Studies.size());
            for (int s = 0; s < studyTotal && error.empty(); ++s) {
                const DCM_Study& study = *patient.Studies[s];
                if (!study.Visible) continue;
                const fs::path studyFolder = patientFolder / Numbered("ST", ++studies);
                if (!fs::create_directories(work / studyFolder, ec)) error = (work / studyFolder).string();
                progress->SetTitle("Patient " + std::to_string(p + 1) + "/" + std::to_string(patientTotal) +
                                   " - Study " + std::to_string(s + 1) + "/" + std::to_string(studyTotal));
                const int seriesTotal = static_cast<int>(study.SeriesList.size());
                progress->SetNbOfSteps(seriesTotal);
                for (int k = 0; k < seriesTotal && error.empty(); ++k) {
                    const DCM_Series& series = *study.SeriesList[k];
                    if (!series.Visible) continue;
                    // Structure sets are named for the final message instead of being copied. The
                    // test comes before seriesCount goes up, so a skipped series leaves no gap in
                    // the SE numbers.
                    if (series.Modality.find("RTS") != std::string::npos) {
                        for (const auto& file : series.Files)
                            structureSets.push_back(
                                ShownSource(file->FileName, model->Path) +
                                ": an RT structure set (the medium holds no structure sets)");
                        continue;
                    }
                    const fs::path seriesFolder = studyFolder / Numbered("SE", ++seriesCount);
                    if (!fs::create_directories(work / seriesFolder, ec))
                        error = (work / seriesFolder).string();
                    progress->Step("Serie " + std::to_string(k + 1) + "/" + std::to_string(seriesTotal));
                    // Image numbers start again in each series, since the series folder already
                    // makes the File-ID unique.
                    int image = 0;
                    for (const auto& file : series.Files) {
                        if (!error.empty()) break;
                        // The forward-slash form is the key in copies, and LeaveOutUnreferenced
                        // and the error listing below look files up by the same form. Using the
                        // native form here would make those lookups fail on some platforms.
                        const std::string fileId = (seriesFolder / Numbered("IM", ++image)).generic_string();
                        // A file of a medium has a meta header: a bare data set is given one.
                        const std::string why =
                            DCM_COMMAND::CopyForDICOMDIR(file->FileName, (work / fileId).string());
                        if (!why.empty())
                            error = file->FileName + " cannot be copied: " + why;
                        else
                            copies.emplace(fileId, file->FileName);
                    }
                }
                progress->SetNbOfSteps(0);
            }
        }
    }
    if (error.empty()) {
        progress->SetAction("Indexing the images");
        DCM_COMMAND command;
        std::vector<DCM_DicomdirFile> indexed;
        std::string why;
        // indexed is filled with an entry per file, and it is read on both roads: after a failure
        // for the reasons, after a success to find the copies that the DICOMDIR does not
        // reference.
        if (!command.DCMTKCreateDICOMDIR(work.string(), indexed, why)) {
            error = "No DICOMDIR can be made in " + root.string() + ": " + why;
            // Each file that none could be indexed of, with the reason.
            for (const DCM_DicomdirFile& entry : indexed) {
                const auto copy = copies.find(fs::path(entry.path).lexically_relative(work).generic_string());
                // Only entries without a File-ID are listed as not indexed. The copy is translated
                // back to its source, because names such as IM000001 mean nothing to the user.
                if (entry.fileId.empty() && copy != copies.end())
                    unindexed.push_back(ShownSource(copy->second, model->Path) + ": " + entry.reason);
            }
            unindexed.insert(unindexed.end(), structureSets.begin(), structureSets.end());
        } else {
            // The files refused stand first: the copies of images the medium holds (a disc copied
            // twice, say) may be hundreds, and the box lists 20.
            std::vector<std::string> repeated;
            error = LeaveOutUnreferenced(work, copies, indexed, model->Path, leftOut, repeated);
            leftOut.insert(leftOut.end(), structureSets.begin(), structureSets.end());
            leftOut.insert(leftOut.end(), repeated.begin(), repeated.end());
            // Runs after the unreferenced copies are taken off. It works on the index entries and
            // not on the files, so those removals do not disturb it.
            joined = JoinedPatients(work, indexed);
        }
    }
    if (error.empty()) {
        progress->SetTitle("Replacing the folder " + root.filename().string());
        progress->SetAction("Checking what it holds");
        // Receives the listing that the verdict and the user's answer were based on, together with
        // the callback for the check that the progress window announces.
        error = workFolder.Replace(root.string(), held, listed("checked"));
    }
    // The work folder goes before anything is said (unless it keeps the previous tree).
    if (const std::string left = workFolder.Remove(); !left.empty()) notes.push_back(left);
    if (!error.empty()) return failed(error, unindexed);
    progress.reset();
    // Only a medium without left-out files, joined patients or notes gets the short success
    // message. Otherwise the export still succeeds, but the longer box below gives the details.
    if (leftOut.empty() && joined.empty() && notes.empty()) {
        Std_MessageDialog("DICOMDIR file is create successfully in " + root.string(), mtInformation,
                          "Information");
        return true;
    }
    // One message, once the medium is whole: the sources the DICOMDIR goes without, the patients it
    // joins (and what to do then), and what an earlier export left.
    std::string text = "The DICOMDIR file is created in " + root.string();
    // With left-out files the sentence ends in a colon to lead into their list, and it names the
    // searched folder because ShownSource shortens the paths relative to it.
    if (leftOut.empty())
        text += ".";
    else
        text +=
            " without these files" + (model->Path.empty() ? std::string(":") : " of " + model->Path + ":");
    std::vector<std::string> advice;
    if (!joined.empty())
        advice.push_back("If they are different patients, give them different Patient IDs and export again.");
    Std_ShowMessageGroups(
        text,
        {{"", leftOut},
         {"Images of one Patient ID under different patient names are one patient on the medium:", joined},
         {"", advice},
         {"", notes}},
        mtWarning, "DICOMDIR");
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Folder and search

void TDicomSearch::BrowseButtonClick() {
    QString start = Q(folder);
    // The folder used last may have been removed or be on a disc that is no longer there, so the
    // dialog then opens in the current directory.
    if (!QDir(start).exists()) start = QDir::currentPath();
    folder.clear();
    const QString chosen = Pnl_AskFolder(this, "Please, select the directory", start);
    if (chosen.isEmpty()) return;
    FolderEdit->setText(chosen);
    folder = chosen.toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{UseFilterCheckBox, SearchButton, SaveSearchButton,
                                                      SortingRadioGroup})
        w->setEnabled(true);
}

void TDicomSearch::UseFilterCheckBoxClick() {
    if (UseFilterCheckBox->isChecked()) {
        FilterComboBox->setEnabled(true);
    } else {
        FilterComboBox->setEnabled(false);
        // Goes back to "Any (*)" so that the disabled box does not show an extension that is no
        // longer applied. SearchButtonClick uses "*" in this state whatever the box shows.
        FilterComboBox->setCurrentIndex(0);
    }
}

void TDicomSearch::SearchButtonClick() {
    if (closed) return;
    if (FolderEdit->text().isEmpty()) {
        Std_MessageDialog(
            "No directory is selected yet! Please select a directory first by clicking on the browse button",
            mtInformation, "Information");
        return;
    }
    // LoadHistory and the constructor leave a model behind, so this creates one only when there is
    // none.
    if (!model) model = std::make_unique<DCM_Directory>();
    model->FileMask = "*";
    if (UseFilterCheckBox->isChecked()) {
        const int item = FilterComboBox->currentIndex();
        // The index is used because the caption ".dcm " ends in a space and the other captions are
        // descriptions. The empty mask stands for files without an extension.
        model->FileMask = item == 1 ? ".dcm" : item == 2 ? "" : "*";
    }
    model->ShowProgress = true;
    // A new folder starts a new search; the same folder adds only what is new.
    if (LowerTrimmed(Q(model->Path)) != LowerTrimmed(FolderEdit->text())) {
        // The order matters: the nodes go before ClearAll frees what they point to, and shownFiles
        // is emptied with the model so that the new scan does not skip files it no longer holds.
        ClearTree();
        model->ClearAll();
        shownFiles.clear();
    }
    model->Path = FolderEdit->text().toStdString();
    model->SortMethod = sortOrder;
    // Needed for the same folder as well: the scan adds to the model, and BuildTree must start
    // from an empty tree or the earlier patients would appear twice.
    ClearTree();
    DicomTreeView->setEnabled(false);
    if (!PrepareFilter()) return;
    bool noNewFile = false;
    int fileCount = 0;
    bool searched = false;
    {
        // The scan steps once a file, thousands of times a second on small files: its progress
        // window reaches the screen at the display's pace, not at each file.
        StdPacedWaitBars paced;
        // shownFiles tells the scan which files the model already holds. The filter pointer is
        // null when the selection filters are off. noNewFile decides below whether the history is
        // written again.
        searched = model->SearchAndSortDicomFiles(&shownFiles, noNewFile, fileCount, filter.get());
    }
    if (searched) {
        // The nodes filed by earlier searches follow the filters of this one, as the new ones do.
        FilterPass();
        BuildTree();
        // The automatic history only spares a new search: a failed write has shown its reason.
        if (!noNewFile) static_cast<void>(SaveHistory(HistoryPath()));
    } else {
        // After a scan that did not succeed, the model and the list of known files are emptied
        // together. Keeping the list alone would make the next search pass over files that no node
        // shows.
        model->ClearAll();
        shownFiles.clear();
        LoadSeriesButton->setEnabled(false);
    }
}

void TDicomSearch::SortingRadioGroupClick() {
    const int index = sortingButtons->checkedId();
    if (index < 0) return;
    sortOrder = index;
    if (!model) return;
    // The nodes are removed before sorting because the series and files they point into are
    // rearranged; BuildTree then creates them in the new order.
    ClearTree();
    model->SortSeries(sortOrder);
    BuildTree();
    // The automatic history only spares a new search: a failed write has shown its reason.
    static_cast<void>(SaveHistory(HistoryPath()));
}

// ---------------------------------------------------------------------------------------------------
// Tree

void TDicomSearch::ClearTree() {
    // Clearing the tree would otherwise raise currentItemChanged and run DicomTreeViewChange while
    // the nodes are going away. With the signals blocked, the resets that handler would do are
    // done by hand below.
    const QSignalBlocker block(DicomTreeView);
    DicomTreeView->clear();
    selectedSeries = nullptr;
    LoadSeriesButton->setEnabled(false);
    // Without a selected node, the panel and the preview show no one's data.
    ClearDescription();
    ForgetPreview();
}

void TDicomSearch::BuildTree() {
    // Built on a cleared tree (ClearTree): no node is selected, the panel and preview are empty.
    if (!model || model->Patients.empty()) return;
    FolderEdit->setText(Q(model->Path));
    folder = model->Path;
    // Only buttons 0 and 1 exist, so any other value read from a history is taken as 1. Without
    // this the lookup on the next line could return null.
    sortOrder = model->SortMethod == 0 ? 0 : 1;
    // Checking a button from code does not raise idClicked, so this does not start another sort.
    sortingButtons->button(sortOrder)->setChecked(true);
    DicomTreeView->setEnabled(true);
    // The shown-files list is the model's record of the files it holds, hidden ones included: a
    // later search of the folder reads none of them again. A file that has gone leaves its series.
    shownFiles.clear();
    const auto existingFiles = [this](DCM_Series& series) {
        std::vector<DCM_File*> files;
        // The pointers are copied first because DeleteDicomFile takes entries out of series.Files,
        // and doing that while looping over the container itself would break the loop.
        for (const auto& file : series.Files) files.push_back(file.get());
        std::vector<DCM_File*> kept;
        for (DCM_File* file : files) {
            if (!Std_IsFileExist(file->FileName)) {
                series.DeleteDicomFile(file);  // dropped with its record
                continue;
            }
            // Recorded for hidden series too, since the lambda is also called for them. If only
            // the visible files were listed, a later search would read the hidden ones a second
            // time.
            shownFiles.push_back(file->FileName);
            kept.push_back(file);
        }
        return kept;
    };
    // Blocks the tree's signals while nodes are added, so no selection handler runs on a
    // half-built tree.
    const QSignalBlocker block(DicomTreeView);
    for (const auto& patient : model->Patients) {
        if (!patient->getVisible()) {
            for (const auto& study : patient->Studies)
                for (const auto& series : study->SeriesList) existingFiles(*series);
            continue;
        }
        const int patientIcon = patient->PatientSex == "F"   ? kIconFemale
                                : patient->PatientSex == "M" ? kIconMale
                                                             : kIconPatient;
        // Each patient's subtree is built apart and inserted whole: the view then takes one
        // insertion per patient instead of one per node.
        std::vector<QTreeWidgetItem*> expand;
        QTreeWidgetItem* patientNode =
            AddNode(nullptr, nullptr,
                    "Patient : [" +
                        (patient->PatientName.empty() ? std::string("Unknown") : patient->PatientName) + "]",
                    patientIcon, patient.get());
        for (const auto& study : patient->Studies) {
            if (!study->getVisible()) {
                for (const auto& series : study->SeriesList) existingFiles(*series);
                continue;
            }
            QTreeWidgetItem* studyNode = AddNode(
                DicomTreeView, patientNode,
                "Study description : [" +
                    (study->StudyDescription.empty() ? std::string("unknown") : study->StudyDescription) +
                    "]",
                kIconStudy, study.get());
            // Created with the first visible series, so a study has at most one date node and none
            // when it has no visible series. It carries no data pointer; DicomTreeViewChange goes
            // to its parent for the study.
            QTreeWidgetItem* dateNode = nullptr;
            for (const auto& series : study->SeriesList) {
                if (!series->getVisible()) {
                    existingFiles(*series);
                    continue;
                }
                if (dateNode == nullptr)
                    dateNode = AddNode(
                        DicomTreeView, studyNode,
                        "Study Date : [" +
                            (study->StudyDate == "//" ? std::string("unknown") : study->StudyDate) + "]",
                        kIconDate, nullptr);
                // The count is the series' before vanished files are dropped below.
                QTreeWidgetItem* seriesNode =
                    AddNode(DicomTreeView, dateNode,
                            "Modality : [" + series->Modality + "] Description : [" +
                                (series->SeriesDescription.empty() ? std::string("unknown")
                                                                   : series->SeriesDescription) +
                                "] File number : [" + std::to_string(series->Files.size()) + "]",
                            kIconSeries, series.get());
                // Numbers the files that still exist, starting at 1, so a vanished file leaves no
                // gap in the list.
                int n = 1;
                for (DCM_File* file : existingFiles(*series))
                    AddNode(DicomTreeView, seriesNode, "[" + std::to_string(n++) + "] " + file->FileName,
                            file->Modality.rfind("RTS", 0) == 0 ? kIconRtFile : kIconFile, file);
            }
            // Series nodes are not collected, so they stay closed and their files appear only when
            // the user opens one.
            expand.push_back(studyNode);
            if (dateNode) expand.push_back(dateNode);
        }
        DicomTreeView->addTopLevelItem(patientNode);
        for (QTreeWidgetItem* node : expand) node->setExpanded(true);
        patientNode->setExpanded(true);
    }
}

void TDicomSearch::btnExpandAll_Click() {
    // Collected up front because the progress window needs the total before the first step.
    std::vector<QTreeWidgetItem*> nodes;
    for (QTreeWidgetItemIterator it(DicomTreeView); *it; ++it) nodes.push_back(*it);
    TSTD_WAIT_BAR progress;
    progress.SetTitle("Expanding nodes ...");
    progress.SetNbOfSteps(static_cast<int>(nodes.size()));
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Series are passed over, so "expand all" stops at the series level and does not unroll
        // thousands of file nodes. A series the user has already opened stays open.
        if (IconOf(nodes[i]) != kIconSeries) nodes[i]->setExpanded(true);
        progress.Step("Node " + std::to_string(i) + "/" + std::to_string(nodes.size()));
    }
}

void TDicomSearch::btnCollapseAll_Click() {
    DicomTreeView->collapseAll();
}

void TDicomSearch::ExploreFileLocationClick() {
    // explorePath holds a file after a file node was selected and a folder otherwise; the flag
    // says which, so the same action opens a folder in both cases.
    const std::string where = exploreSelectsFile ? FolderOf(explorePath) : explorePath;
    if (where.empty() || !QDir(Q(where)).exists() ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(Q(where))))
        Std_MessageDialog("This directory does not exist", mtError, "Error");
}

void TDicomSearch::PreviewPanelResize() {
    // The viewer becomes the largest centred square. In a panel 500 wide and 400 high the side is
    // 400, and the viewer starts at x = 50, y = 0.
    const int side = std::min(PreviewPanel->width(), PreviewPanel->height());
    PreviewViewer->setGeometry((PreviewPanel->width() - side) / 2, (PreviewPanel->height() - side) / 2, side,
                               side);
}

// ---------------------------------------------------------------------------------------------------
// Filters

void TDicomSearch::EnableControls(QWidget* container, bool enabled) {
    // findChildren also returns nested children, so controls inside inner widgets are switched as
    // well. Controls that need a finer rule must be set after this call, as
    // cbSelectionFiltersClick does.
    for (QWidget* child : container->findChildren<QWidget*>()) child->setEnabled(enabled);
}

void TDicomSearch::cbSelectionFiltersClick() {
    const bool on = cbSelectionFilters->isChecked();
    gbSelectionFilters->setEnabled(on);
    EnableControls(gbSelectionFilters, on);
    // Follows EnableControls, which has just enabled both dates regardless of their check boxes.
    // Each date is now limited to the case where its own box is ticked as well.
    dtFromDate->setEnabled(cbFrom->isChecked() && on);
    dtToDate->setEnabled(cbTo->isChecked() && on);
    cbTitleFilter->setCurrentIndex(-1);
    eCatchText->clear();
    // Written out because setCurrentIndex(-1) raises no signal when the index is -1 already, and
    // cbTitleFilterChange would then not disable the field again.
    eCatchText->setEnabled(false);
    eCatchText->setPalette(QPalette());
}

void TDicomSearch::cbFromClick() {
    dtFromDate->setEnabled(cbFrom->isChecked());
}

void TDicomSearch::cbToClick() {
    dtToDate->setEnabled(cbTo->isChecked() && cbSelectionFilters->isChecked());
}

void TDicomSearch::dtFromDateChange() {
    // Keeps From no later than To by moving the other field: with To on 3 May, setting From to 10
    // May moves To to 10 May. That raises dtToDateChange, which finds equal dates and stops, so
    // the two handlers do not call each other endlessly.
    if (dtFromDate->date() > dtToDate->date()) dtToDate->setDate(dtFromDate->date());
}

void TDicomSearch::dtToDateChange() {
    if (dtFromDate->date() > dtToDate->date()) dtFromDate->setDate(dtToDate->date());
}

void TDicomSearch::cbTitleFilterChange() {
    eCatchText->setEnabled(cbTitleFilter->currentIndex() >= 0);
}

void TDicomSearch::eCatchTextEnter() {
    eCatchText->setPalette(QPalette());
}

void TDicomSearch::btnAllModalityClick() {
    for (QCheckBox* box : modalityBoxes) box->setChecked(true);
}

void TDicomSearch::btnNoneModalityClick() {
    for (QCheckBox* box : modalityBoxes) box->setChecked(false);
}

// Checks the controls and prepares filter for a search or a refresh. True with a null filter means
// that filtering is off. False means the user was told what is missing, and the caller must stop;
// the previous filter is then left in place.
bool TDicomSearch::PrepareFilter() {
    if (!cbSelectionFilters->isChecked()) {
        filter.reset();
        return true;
    }
    // With no box ticked the modality list would be empty and no series could match, so the user
    // is asked for a choice instead of being shown an empty tree.
    if (std::none_of(modalityBoxes.begin(), modalityBoxes.end(),
                     [](QCheckBox* b) { return b->isChecked(); })) {
        Std_MessageDialog("Select a modality please", mtInformation, "Information");
        return false;
    }
    // A chosen title without text is refused, while text alone cannot be entered because the field
    // is disabled until a title is chosen. The red background stays until the field gets focus or
    // a key press.
    if (cbTitleFilter->currentIndex() >= 0 && eCatchText->text().isEmpty()) {
        Std_MessageDialog("The search filter is not fills", mtInformation, "Information");
        QPalette palette = eCatchText->palette();
        palette.setColor(QPalette::Base, Qt::red);
        eCatchText->setPalette(palette);
        return false;
    }
    BuildFilter();
    return true;
}

void TDicomSearch::BuildFilter() {
    // An unticked box leaves its side open through the special value of DCM_Filters, whatever date
    // the disabled field still shows.
    const TDateTime from = cbFrom->isChecked() ? DayValue(dtFromDate->date()) : DCM_Filters::kNoLowerDate;
    const TDateTime to = cbTo->isChecked() ? DayValue(dtToDate->date()) : DCM_Filters::kNoUpperDate;
    // The old filter goes before the list is changed, since it was built on the address of
    // modalityList. The list is a member so that it outlives this call and stays valid for the new
    // filter.
    filter.reset();
    modalityList.clear();
    // Box order CR, CT, MR, NM, PT, US, XA, RT; the list keeps its own order.
    const auto checked = [this](int box) { return modalityBoxes[static_cast<size_t>(box)]->isChecked(); };
    for (int box : {0, 1, 2, 3, 4})
        if (checked(box))
            modalityList.push_back(modalityBoxes[static_cast<size_t>(box)]->text().toStdString());
    // The single RT box stands for two modality values. With CT, US and RT ticked, the list
    // becomes CT, RTS, RTSTITM, US.
    if (checked(7)) {
        modalityList.push_back("RTS");
        modalityList.push_back("RTSTITM");
    }
    for (int box : {5, 6})
        if (checked(box))
            modalityList.push_back(modalityBoxes[static_cast<size_t>(box)]->text().toStdString());
    filter = std::make_unique<DCM_Filters>(&modalityList, from, to, cbTitleFilter->currentIndex(),
                                           eCatchText->text().toStdString());
}

// Applies the filters to the model already in memory without scanning the folder again. The flags
// are set first, then the tree is rebuilt from them, because BuildTree skips hidden nodes while it
// creates the rest.
void TDicomSearch::btnRefreshClick() {
    if (closed || !PrepareFilter()) return;
    FilterPass();
    ClearTree();
    BuildTree();
}

// Sets the visibility flags from the filter and deletes nothing, so a later pass can show again
// what this one hides. Patients are tested by text, studies by date and series by modality;
// afterwards a study without a visible series and a patient without a visible study are hidden
// too.
void TDicomSearch::FilterPass() {
    if (!model) return;
    if (!filter) {
        // Without filters every node is shown, whatever an earlier pass hid.
        for (const auto& patient : model->Patients) {
            patient->setVisible(true);
            for (const auto& study : patient->Studies) {
                study->setVisible(true);
                for (const auto& series : study->SeriesList) series->setVisible(true);
            }
        }
        return;
    }
    std::vector<QString> modalities;
    for (const std::string& m : *filter->getModality()) modalities.push_back(Q(m).toUpper());
    // binary_search below needs a sorted list. It is sorted after the change to capitals, and the
    // series' modality is changed the same way, so "ct" finds "CT".
    std::sort(modalities.begin(), modalities.end());
    const QString text = Q(filter->getSearchTypeDescription()).toUpper();
    TSTD_WAIT_BAR progress;
    const size_t patients = model->Patients.size();
    for (size_t i = 0; i < patients; ++i) {
        DCM_Patient& patient = *model->Patients[i];
        const int type = filter->getSearchType();
        if (type == 0 || type == 1) {
            const QString field = Q(type == 0 ? patient.PatientName : patient.PatientID).toUpper();
            // Matches a part of the field in either case: the text "a12" finds the ID "XA123". A
            // type other than 0 or 1, such as the -1 of an empty title box, skips the text test
            // and shows the patient.
            patient.setVisible(text.isEmpty() || field.contains(text));
        } else {
            patient.setVisible(true);
        }
        const size_t studies = patient.Studies.size();
        bool anyStudy = false;
        for (size_t j = 0; j < studies; ++j) {
            DCM_Study& study = *patient.Studies[j];
            // The scan's own date test: an unknown or malformed date lies outside any bound set.
            study.setVisible(filter->IsStudyDateWithin(study.StudyDate));
            progress.SetTitle("Patient " + std::to_string(i) + "/" + std::to_string(patients) + " - Study " +
                              std::to_string(j) + "/" + std::to_string(studies));
            progress.SetNbOfSteps(static_cast<int>(study.SeriesList.size()));
            const size_t count = study.SeriesList.size();
            bool anySeries = false;
            for (size_t k = 0; k < count; ++k) {
                DCM_Series& series = *study.SeriesList[k];
                series.setVisible(
                    std::binary_search(modalities.begin(), modalities.end(), Q(series.Modality).toUpper()));
                anySeries = anySeries || series.getVisible();
                progress.Step("Serie " + std::to_string(k) + "/" + std::to_string(count));
            }
            progress.SetNbOfSteps(0);
            // A study none of whose series passes would stand as an empty node.
            if (!anySeries) study.setVisible(false);
            // Read after the correction above, so a study hidden for lack of series does not keep
            // its patient visible.
            anyStudy = anyStudy || study.getVisible();
        }
        // So would a patient without a study in the bounds.
        if (!anyStudy) patient.setVisible(false);
    }
}

// ---------------------------------------------------------------------------------------------------
// Selection

namespace {

// A tree date ("DD/MM/YYYY"); one without any of its pieces ("//") shows empty.
QString DateText(const std::string& date) {
    // find_first_not_of also returns npos for an empty string, so a missing date and one made of
    // separators alone both show as empty.
    return date.find_first_not_of(Std_DateSeparator) == std::string::npos ? QString() : Q(date);
}

}  // namespace

void TDicomSearch::ShowPatient(const std::string& name, const std::string& id, const std::string& sex,
                               const std::string& birthdate) {
    lblPatientNameValue->setText(name.empty() ? QStringLiteral("Unknown") : Q(name));
    lblPatientIDValue->setText(Q(id));
    lblPatientSexValue->setText(Q(sex));
    lblPatientBirthdateValue->setText(DateText(birthdate));
}

void TDicomSearch::ShowStudy(const std::string& description, const std::string& uid,
                             const std::string& date) {
    lblStudyDescriptionValue->setText(Q(description));
    // The description can be longer than its label, so the whole text is available as a tooltip.
    // ClearDescription has to remove it separately, because clearing a label leaves its tooltip in
    // place.
    lblStudyDescriptionValue->setToolTip(Q(description));
    // The callers pass the Study Instance UID, so that is what appears next to the "Study ID"
    // caption.
    lblStudyIDValue->setText(Q(uid));
    lblStudyDateValue->setText(DateText(date));
}

void TDicomSearch::ShowSeries(const std::string& description, const std::string& protocol,
                              const std::string& date, const std::string& time) {
    lblSerieDescriptionValue->setText(Q(description));
    lblSerieProtocolnameValue->setText(Q(protocol));
    lblSerieDateValue->setText(DateText(date));
    // Keeps at most eight characters, so "12:34:56.789" shows as "12:34:56". A shorter or empty
    // time passes through unchanged, since substr from 0 is valid for any length.
    lblSerieTimeValue->setText(Q(time.substr(0, 8)));
}

void TDicomSearch::ClearDescription() {
    for (QLabel* label :
         {lblTransferSyntaxValue, lblPatientNameValue, lblPatientIDValue, lblPatientSexValue,
          lblPatientBirthdateValue, lblStudyIDValue, lblStudyDescriptionValue, lblStudyDateValue,
          lblSerieDescriptionValue, lblSerieProtocolnameValue, lblSerieDateValue, lblSerieTimeValue})
        label->clear();
    lblStudyDescriptionValue->setToolTip(QString());
}

// Uses the values stored with the file itself and not those of its series, study and patient
// nodes, so a file that differs from its group shows its own data.
void TDicomSearch::ShowFile(const DCM_File& file) {
    ShowPatient(file.PatientName, file.PatientID, file.PatientSex, file.PatientBirthdate);
    ShowStudy(file.StudyDescription, file.StudyInstanceUID, file.StudyDate);
    ShowSeries(file.SeriesDescription, file.ProtocolName, file.SeriesDate, file.SeriesTime);
}

void TDicomSearch::ForgetPreview() {
    // The viewer was given a bare pointer to previewImage, so it must drop the image before the
    // reset below frees it. The other order would leave it with a dangling pointer during a
    // repaint.
    PreviewViewer->ResetImage();
    PreviewViewer->update();
    previewImage.reset();
}

// Looks the syntax up in the database by its UID and returns whether it is marked as supported. An
// image without a UID passes with empty text. A query that fails counts as unsupported, and text
// then stays empty. Otherwise text is "UID-name" for the panel or the message.
bool TDicomSearch::CheckTransferSyntax(const DCM_STRUCT& image, std::string& text) {
    const std::string uid = image.GetTransferSyntax();
    text.clear();
    if (uid.empty()) return true;
    if (!DicomSearchQuery ||
        !DicomSearchQuery->ExecQuery(
            "SELECT TSY_SUPPORTED, TSY_NAME FROM QOR_TRANSFERSYNTAX WHERE TSY_UID_PK = ?", {uid}))
        return false;
    text = uid + "-" + DicomSearchQuery->GetFieldValue(1);
    return DicomSearchQuery->GetFieldValue(0) == "1";
}

// Follows the same rules as CheckTransferSyntax with the modality table: an empty modality passes,
// a failed query or a flag other than "1" does not, and text receives "value-description" when the
// query succeeds.
bool TDicomSearch::CheckModality(const std::string& modality, std::string& text) {
    text.clear();
    if (modality.empty()) return true;
    if (!DicomSearchQuery ||
        !DicomSearchQuery->ExecQuery(
            "SELECT MOD_SUPPORTED, MOD_DESCRIPTION FROM QOR_MODALITY WHERE MOD_VALUE_PK = ?", {modality}))
        return false;
    text = modality + "-" + DicomSearchQuery->GetFieldValue(1);
    return DicomSearchQuery->GetFieldValue(0) == "1";
}

// Returns true when the modality and the transfer syntax are supported, which is what
// DicomTreeViewChange needs to enable loading. It does not promise a picture: if Build_Display
// fails, the viewer stays empty and the result is still true.
bool TDicomSearch::PreviewFile(const DCM_File& file, bool selectFile) {
    std::string text;
    if (!CheckModality(file.Modality, text)) {
        Std_MessageDialog("This modality is not supported by Quorvel \n (" + text + ")", mtInformation,
                          "Information");
        return false;
    }
    // Both tests come before DCM_STRUCT opens the file. A vanished file or a DICOMDIR ends the
    // preview without a message.
    if (!Std_IsFileExist(file.FileName) || !Dcm_IsNotDICOMDIR(file.FileName)) return false;
    previewImage = std::make_unique<DCM_STRUCT>(file.FileName.c_str(), false, false);
    // Set before the transfer syntax check, so the file's location can still be explored when its
    // syntax is not supported.
    explorePath = selectFile ? file.FileName : FolderOf(file.FileName);
    if (!CheckTransferSyntax(*previewImage, text)) {
        Std_MessageDialog("This transfer syntax is not supported by Quorvel \n (" + text + ")", mtInformation,
                          "Information");
        return false;
    }
    lblTransferSyntaxValue->setText(Q(text));
    // The viewer only borrows the image; previewImage keeps owning it until ForgetPreview.
    if (previewImage->Build_Display()) PreviewViewer->SetImage(previewImage.get());
    PreviewViewer->update();
    return true;
}

// Resets the selection state first and then fills the panel according to the node's kind. The
// early resets mean that a branch which returns halfway leaves loading disabled and shows nothing
// of the previous node. Only a series whose first file passes PreviewFile enables the Load button.
void TDicomSearch::DicomTreeViewChange(QTreeWidgetItem* node) {
    selectedSeries = nullptr;
    LoadSeriesButton->setEnabled(false);
    ForgetPreview();
    // The panel shows the selected node's own data and nothing of the node selected before.
    ClearDescription();
    if (node == nullptr || closed) return;
    // Shows the study and, through ParentPatient, its patient. The null test is needed because the
    // date branch passes on whatever its parent node holds.
    const auto showStudy = [this](const DCM_Study* study) {
        if (study == nullptr) return;
        ShowStudy(study->StudyDescription, study->StudyInstanceUID, study->StudyDate);
        if (const DCM_Patient* patient = study->ParentPatient)
            ShowPatient(patient->PatientName, patient->PatientID, patient->PatientSex,
                        patient->PatientBirthdate);
    };
    switch (IconOf(node)) {
        case kIconPatient:
        case kIconMale:
        case kIconFemale: {
            ExploreFileLocation->setEnabled(false);
            exploreSelectsFile = false;
            if (const DCM_Patient* patient = NodeData<DCM_Patient>(node))
                ShowPatient(patient->PatientName, patient->PatientID, patient->PatientSex,
                            patient->PatientBirthdate);
            return;
        }
        case kIconDate:
            // A date node belongs to its study.
            ExploreFileLocation->setEnabled(false);
            exploreSelectsFile = false;
            showStudy(NodeData<DCM_Study>(node->parent()));
            return;
        case kIconStudy: {
            ExploreFileLocation->setEnabled(true);
            exploreSelectsFile = false;
            const DCM_Study* study = NodeData<DCM_Study>(node);
            if (!study) return;
            // A study whose first series lost all its files keeps the previous explore path.
            if (!study->SeriesList.empty() && !study->SeriesList.front()->Files.empty())
                explorePath = FolderOf(study->SeriesList.front()->Files.front()->FileName);
            showStudy(study);
            return;
        }
        case kIconSeries: {
            ExploreFileLocation->setEnabled(true);
            exploreSelectsFile = false;
            DCM_Series* series = NodeData<DCM_Series>(node);
            if (!series) return;
            ShowSeries(series->SeriesDescription, series->ProtocolName, series->SeriesDate,
                       series->SeriesTime);
            showStudy(series->ParentStudy);
            // The first file stands for the whole series: if its modality or transfer syntax is
            // refused, the series cannot be loaded. An empty series stops here as well.
            if (series->Files.empty() || !PreviewFile(*series->Files.front(), false)) return;
            LoadSeriesButton->setEnabled(true);
            return;
        }
        case kIconFile: {
            ExploreFileLocation->setEnabled(true);
            const DCM_File* file = NodeData<DCM_File>(node);
            if (!file) return;
            exploreSelectsFile = true;
            ShowFile(*file);
            // The result is not needed, because loading works on series and the button was already
            // disabled at the top.
            static_cast<void>(PreviewFile(*file, true));  // a refusal shows its reason
            return;
        }
        case kIconRtFile: {
            ExploreFileLocation->setEnabled(true);
            exploreSelectsFile = true;
            const DCM_File* file = NodeData<DCM_File>(node);
            // These files get no preview and no support checks; only their data and location are
            // shown, and nothing is shown when the file has gone.
            if (!file || !Std_IsFileExist(file->FileName)) return;
            if (Dcm_IsNotDICOMDIR(file->FileName)) explorePath = file->FileName;
            ShowFile(*file);
            return;
        }
        default: return;
    }
}

void TDicomSearch::LoadSeriesButtonClick() {
    const QList<QTreeWidgetItem*> selection = DicomTreeView->selectedItems();
    std::vector<DCM_Series*> collected;
    // Walks the selection from its end to its beginning, and that order decides the order of the
    // entries in acceptedSeries. Selected nodes that are not series are skipped.
    for (qsizetype i = selection.size() - 1; i >= 0; --i)
        if (IconOf(selection[i]) == kIconSeries)
            if (DCM_Series* series = NodeData<DCM_Series>(selection[i])) collected.push_back(series);
    bool taken = false;
    for (DCM_Series* series : collected) {
        selectedSeries = series;
        std::unique_ptr<std::vector<std::string>> paths = series->GetImageFilePaths();
        // An empty modalityWanted accepts every series; otherwise the text must be equal. Each
        // series that does not fit gets its own message, while the fitting ones in the same
        // selection are still taken.
        if (modalityWanted.empty() || modalityWanted == series->Modality) {
            seriesChosen = true;
            taken = true;
            // Paths are stored as the caller's own strings, so they survive the release of the
            // model. A series without a path list still adds an empty entry.
            acceptedSeries.push_back(paths ? std::move(*paths) : std::vector<std::string>());
        } else {
            Std_MessageDialog("Please, select a DICOM images serie with " + modalityWanted + " modality",
                              mtInformation, "Information");
        }
    }
    // Called after the loop, because accept leads through done to FormClose, which frees the
    // series that collected points to. If no series fitted, the dialog stays open for another
    // choice.
    if (taken) accept();
}
