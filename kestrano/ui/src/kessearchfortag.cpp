#include <Dicom/dcm_dictionary.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesdicomtagdictionnary.h>
#include <Kestrano/kessearchfortag.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

bool Kes_ReadTagSearchRow(const std::string& path, const std::string& tag, KesTagSearchRow& row,
                          std::string* refusal) {
    if (refusal) refusal->clear();
    if (quordcmtk::IsDicomRTFile(path)) return false;
    DCM_STRUCT image(path.c_str(), true, false);
    const DCM_HEADER* header = image.GetHeaderAddress();
    if (!image.IsOk() && refusal) *refusal = image.GetRefusalLine(path, true);
    if (!image.IsOk() || !header || !image.IsDicom() || image.isDicomRT()) return false;
    // The pixel data is described, not decoded: the header the file was just parsed for answers.
    if (quordcmtk::GetPixelType(path) == quordcmtk::kNoPixelData) {
        // A file that does not parse whole (cut short, too costly to read) shows no pixel data
        // either: it is named with the refusal a whole load gives, which stops at that parse.
        if (refusal && !quordcmtk::IsDicomFile(path))
            *refusal = DCM_STRUCT(path.c_str(), false, false).GetRefusalLine(path, true);
        return false;
    }
    // DICOM files often have no extension: their whole name is shown, not an empty text.
    row.name = std::filesystem::path(path).stem().string();
    row.patientName = header->patientName;
    row.patientId = header->patientId;
    row.studyDate = header->studyDate;
    row.modality = header->modality;
    // The value as far as its cell shows it, as the tag list and the dump read it: a long one (a
    // private binary value of megabytes) its start, never read whole. An element the file does not
    // hold shows "0", as the bridge's GetOneValue gives it.
    const DicomTagNumbers numbers = Dcm_TagNumbers(tag);
    std::vector<std::string> values;
    std::vector<bool> present;
    if (!quordcmtk::ReadShownValues(path, {{numbers.group, numbers.element}}, quordcmtk::kShownValueBytes,
                                    values, &present) ||
        values.size() != 1 || present.size() != 1) {
        // Never a made-up value: the file is named with why its value cannot be read.
        if (refusal) {
            std::string why = quordcmtk::ValueReadRefusal();
            if (why.empty()) why = quordcmtk::DicomRefusal(path);
            if (why.empty()) why = "its values cannot be read";
            *refusal = Std_RefusalMessage("\"" + path + "\" is not read: ", why);
        }
        return false;
    }
    row.value = present[0] ? values[0] : "0";
    return true;
}

TfSearchForTag::TfSearchForTag(QWidget* owner) : QDialog(owner) {
    setObjectName("fSearchForTag");
    setWindowTitle("Search For Tag");
    auto named = [](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    QWidget* title = Kes_MakeTitlePanel(this, "This tool allows to search a specific DICOM tag", &lbTitle);
    EditDir = named(new QLineEdit, "EditDir");
    EditDir->setReadOnly(true);
    EditDir->setEnabled(false);
    Browse = named(new QPushButton("..."), "Browse");
    Search = named(new QGroupBox, "Search");
    lbGroup = named(new QLabel("Group :"), "lbGroup");
    lbElement = named(new QLabel("Element :"), "lbElement");
    EditGroup = named(new QLineEdit, "EditGroup");
    EditElement = named(new QLineEdit, "EditElement");
    EditGroup->setReadOnly(true);
    EditElement->setReadOnly(true);
    btnSearch = named(new QPushButton("..."), "btnSearch");
    btnProcessing = named(new QPushButton("Search"), "btnProcessing");
    btnProcessing->setEnabled(false);
    btnClose = named(new QPushButton("OK"), "btnClose");
    StringGridList = named(new QTableWidget(0, 6), "StringGridList");
    StringGridList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridList->verticalHeader()->setVisible(false);
    StringGridList->setMinimumSize(760, 320);
    for (QPushButton* b : {Browse, btnSearch}) b->setFixedWidth(32);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(EditDir, 1);
    folderRow->addWidget(Browse);
    auto* tagRow = new QHBoxLayout(Search);
    tagRow->addWidget(lbGroup);
    tagRow->addWidget(EditGroup);
    tagRow->addWidget(lbElement);
    tagRow->addWidget(EditElement);
    tagRow->addWidget(btnSearch);
    tagRow->addStretch();
    tagRow->addWidget(btnProcessing);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(btnClose);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(folderRow);
    body->addWidget(Search);
    body->addWidget(StringGridList, 1);
    body->addLayout(closeRow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(title);
    layout->addLayout(body, 1);

    connect(Browse, &QPushButton::clicked, this, &TfSearchForTag::BrowseClick);
    connect(btnSearch, &QPushButton::clicked, this, &TfSearchForTag::btnSearchClick);
    connect(btnProcessing, &QPushButton::clicked, this, &TfSearchForTag::btnProcessingClick);
    connect(btnClose, &QPushButton::clicked, this, &TfSearchForTag::btnCloseClick);
}

TfSearchForTag::~TfSearchForTag() = default;

void TfSearchForTag::ListFiles() {
    files.clear();
    notFiles.clear();
    Std_FindFilesInFolder(directory, "*", &files, false, &notFiles);
}

void TfSearchForTag::ShowDialog(bool modal) {
    Kes_ReadCaption(lbGroup, context, "lb_Group");
    Kes_ReadCaption(btnProcessing, context, "lb_Search");
    EditDir->setText(QString::fromStdString(directory));
    QStringList headers;
    if (context.language == "En")
        headers = {"Image's Name", "Patient Name", "ID", "Study Date", "Modality", ""};
    else if (context.language == "Fr")
        headers = {"Nom de l'image", "Nom du patient", "ID", "Date de l'étude", "Modalité", ""};
    else
        headers = {"", "", "", "", "", ""};
    StringGridList->setHorizontalHeaderLabels(headers);
    const int widths[6] = {175, 125, 75, 100, 60, 200};
    for (int c = 0; c < 6; ++c) StringGridList->setColumnWidth(c, widths[c]);
    StringGridList->setRowCount(0);
    ListFiles();
    if (modal)
        exec();
    else
        show();
}

void TfSearchForTag::BrowseClick() {
    const std::string folder = Kes_BrowseFolder(this, "Please, select the directory", directory);
    if (!folder.empty()) directory = folder;
    EditDir->setText(QString::fromStdString(directory));
    ListFiles();
}

void TfSearchForTag::btnSearchClick() {
    TfrmDicomTagDictionnary dictionary(this);
    dictionary.SetLanguage(context.language);
    dictionary.SetConfigFile(context.configFile);
    dictionary.SetDatabase(context.databasePath);
    dictionary.ShowDialog(true);
    group = dictionary.GetGroup();
    element = dictionary.GetElement();
    description = dictionary.GetDescription();
    tag = group + "," + element;
    // "OK" without a row returns empty texts: searching "," would list nothing useful.
    const bool chosen = Kes_IsTagChoice(group, element);
    EditGroup->setText(chosen ? QString::fromStdString(group) : QString());
    EditElement->setText(chosen ? QString::fromStdString(element) : QString());
    btnProcessing->setEnabled(chosen);
}

void TfSearchForTag::btnProcessingClick() {
    if (!Kes_IsTagChoice(group, element)) return;
    std::vector<KesTagSearchRow> rows;
    std::vector<std::string> refused = notFiles;  // a named pipe or a socket is never opened
    {
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Chargement...");
        bar.SetNbOfSteps(static_cast<int>(files.size()));
        StringGridList->setHorizontalHeaderItem(5, new QTableWidgetItem(QString::fromStdString(description)));
        for (const std::string& path : files) {
            bar.Step("Veuillez patienter...");
            KesTagSearchRow row;
            std::string refusal;
            if (Kes_ReadTagSearchRow(path, tag, row, &refusal))
                rows.push_back(std::move(row));
            else if (!refusal.empty())
                refused.push_back(std::move(refusal));
        }
    }
    // The rows stand first; then what the search could not read, said once (a named pipe or a
    // socket in the folder is never opened).
    StringGridList->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const KesTagSearchRow& row = rows[static_cast<size_t>(r)];
        const std::string texts[6] = {row.name,      row.patientName, row.patientId,
                                      row.studyDate, row.modality,    row.value};
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(texts[c]));
            if (c == 5) item->setForeground(QColor(0, 128, 0));
            StringGridList->setItem(r, c, item);
        }
    }
    Std_ShowMessageLines(refused, mtInformation, "Information");
}

void TfSearchForTag::btnCloseClick() {
    accept();
}

void SearchTagsExecute(QWidget* parent, const KesDialogContext& context) {
    TfSearchForTag form(parent);
    form.SetDirectory(context.workingDirectory);
    form.SetLanguage(context.language);
    form.SetConfigFile(context.configFile);
    form.SetDatabase(context.databasePath);
    form.ShowDialog(true);
}
