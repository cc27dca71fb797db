#include <Dicom/dcm_struct.h>
#include <Kestrano/kesanonymization.h>
#include <QuorDcmtk/qd_deidentify.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

const std::array<KesAnonAttribute, 9> kAnonymisationAttributes = {{
    {"cbPatientName", "Empty Patient Name", "lb_Patient_Name", 0x0010, 0x0010, "ANONYMISED_NAME", DCM_VR_PN},
    {"cbPatientBirth", "Empty Patient Birth Date", "lb_Patient_Birth", 0x0010, 0x0030, "", DCM_VR_DA},
    {"cbPatientAddress", "Empty Patient Address", "lb_Patient_Address", 0x0010, 0x1040, "", DCM_VR_LO},
    {"cbPatientTel", "Empty Patient Tel. Nr.", "lb_Patient_Tel", 0x0010, 0x2154, "", DCM_VR_SH},
    {"cbPatientWeight", "Empty Patient Weight", "lb_Patient_Weight", 0x0010, 0x1030, "", DCM_VR_DS},
    {"cbPatientAge", "Empty Patient Age", "lb_Patient_Age", 0x0010, 0x1010, "", DCM_VR_AS},
    {"cbPatientID", "Empty Patient ID", "lb_Patient_ID", 0x0010, 0x0020, "", DCM_VR_LO},
    {"cbRefPhyName", "Empty Ref. Phys. Name", "lb_Ref_Phys_Name", 0x0008, 0x0090, "", DCM_VR_PN},
    {"cbPerPhyName", "Empty Per. Phy. Name", "lb_Per_Phys_Name", 0x0008, 0x1050, "", DCM_VR_PN},
}};

namespace {

std::string TagText(int group, int element) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X,%04X", static_cast<unsigned>(group),
                  static_cast<unsigned>(element));
    return text;
}

// Holds back what the reader and the writer say of one file: the reason of a file skipped or
// refused, reported with the others at the end of the run.
class FileMessages : public StdMessageTakingHandler {
  public:
    int MessageDialog(const std::string& text, TMsgDlgType, const std::string&) override {
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
        return mrOk;
    }
    // A refusal shown as its first line with the whole behind it (the writer's): the whole is said.
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override {
        return MessageDialog(details.empty() ? text : details, kind, caption);
    }
    // What was said, each distinct text once; otherwise.
    std::string Said(const std::string& otherwise) const {
        std::string joined;
        for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
        return joined.empty() ? otherwise : joined;
    }

  private:
    std::vector<std::string> texts;
};

}  // namespace

bool Kes_PrepareOutputFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code error;
    if (!fs::is_directory(folder, error) && !Std_MakeDirectory(folder)) return false;  // it showed why
    if (!fs::is_directory(folder, error)) return false;
    const fs::perms p = fs::status(folder, error).permissions();
    return !error && (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
                         fs::perms::none;
}

KesAnonymisationReport Kes_AnonymiseFiles(const std::vector<std::string>& files,
                                          const std::string& outputFolder, const std::array<bool, 9>& ticked,
                                          TSTD_WAIT_BAR* bar, const KesAnonymisationWriters& writers) {
    KesAnonymisationReport report;
    DCM_STRUCT::SaveForm form;
    for (size_t i = 0; i < kAnonymisationAttributes.size(); ++i)
        if (ticked[i]) {
            const KesAnonAttribute& a = kAnonymisationAttributes[i];
            form.replaced.push_back(
                {static_cast<uint16_t>(a.group), static_cast<uint16_t>(a.element), a.vr, a.value});
        }
    const std::vector<DCM_STRUCT::SaveForm::Element> values = form.replaced;
    form.anonymised = true;
    // One de-identification for the run: the copies of one study, series or frame of reference share
    // their new UIDs. The nine attributes keep what the boxes say: a ticked one its value, an
    // unticked one what the writer wrote.
    quordcmtk::Deidentifier run(Dcm_NewUid);
    bool all = true;
    for (size_t i = 0; i < kAnonymisationAttributes.size(); ++i) {
        const KesAnonAttribute& a = kAnonymisationAttributes[i];
        run.KeepUntouched(static_cast<uint16_t>(a.group), static_cast<uint16_t>(a.element));
        all = all && ticked[i];
    }
    run.SetIdentityRemoved(all);
    form.deidentifier = &run;
    std::vector<quordcmtk::Tag> tags;
    for (const DCM_STRUCT::SaveForm::Element& v : values) tags.push_back({v.group, v.element});
    std::set<std::string> used;  // copy names given in this run
    for (const std::string& path : files) {
        if (bar) bar->Step("Please wait ...");
        // Objects that are not images (RT objects but the RT Image, reports, waveforms: no rows of
        // pixels) are told apart before loading: the image reader would speak about them.
        std::vector<std::string> kind;
        std::vector<bool> held;
        if (quordcmtk::ReadValues(path, {{0x0008, 0x0060}, {0x0028, 0x0010}}, kind, &held) &&
            ((kind[0].rfind("RT", 0) == 0 && kind[0] != "RTIMAGE") || !held[1])) {
            report.skipped.push_back(path + ": not an image");
            continue;
        }
        FileMessages messages;
        DCM_STRUCT image(path.c_str(), false, false);
        if (!image.IsOk()) {
            const std::string why = image.GetRefusal();
            report.skipped.push_back(path + ": " + (why.empty() ? messages.Said("it cannot be read") : why));
            continue;
        }
        if (!image.IsDicom() || image.isDicomRT()) {
            report.skipped.push_back(path + (image.isDicomRT() ? ": not an image" : ": not a DICOM file"));
            continue;
        }

        const std::string stem = fs::path(path).stem().string();
        if (stem.empty()) {
            report.nameError = true;
            break;
        }
        // Two inputs of one name (IMG1.dcm, IMG1.DCM) must not give one copy: the second would
        // silently replace the first.
        std::string name = stem + "_anon.dcm";
        for (int n = 2; used.count(name); ++n) name = stem + "_anon_" + std::to_string(n) + ".dcm";
        used.insert(name);
        const std::string copy = (fs::path(outputFolder) / name).string();

        // The copy is written once, already de-identified: it never holds a name in clear on disk.
        std::string failure;
        form.replaced = values;
        form.refused = values.size();
        const bool saved = writers.save ? writers.save(image, copy, form) : image.Save(copy, form);
        if (!saved) {
            // A refusal, with the writer's own reason; whatever a failed writer may have left at the
            // copy's path goes.
            std::error_code error;
            fs::remove(copy, error);
            report.refused.push_back(
                path + ": " +
                (form.refused < values.size()
                     ? "(" + TagText(values[form.refused].group, values[form.refused].element) +
                           ") could not be written"
                     : messages.Said("the copy could not be written")));
            continue;
        }
        if (!values.empty()) {
            // Every value read back from the copy written, by the toolkit: an element written must
            // hold exactly what was asked.
            std::vector<std::string> readBack;
            std::vector<bool> present;
            const bool read = quordcmtk::ReadValues(copy, tags, readBack, &present);
            // An attribute the source lacks stays absent (unless the copy's class requires it, and
            // the writer wrote it).
            for (size_t i = 0; i < values.size(); ++i) {
                if (!read || (present[i] && readBack[i] != values[i].value)) {
                    failure = "(" + TagText(values[i].group, values[i].element) + ") did not read back";
                    break;
                }
            }
        }
        if (failure.empty()) {
            ++report.verified;
            report.copies.push_back(copy);
        } else {
            std::error_code error;
            fs::remove(copy, error);  // never leave a copy that may still hold a name in clear
            report.failures.push_back(path + ": " + failure);
        }
    }
    return report;
}

TfrmAnonymisation::TfrmAnonymisation(QWidget* owner) : QDialog(owner) {
    setObjectName("frmAnonymisation");
    setWindowTitle("Dicom Multiple Anonymize");
    auto named = [](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    QWidget* title = Kes_MakeTitlePanel(
        this, "This tool can be used to replace sensitive information in DICOM images", &lbTitle);
    edPathIn = named(new QLineEdit, "edPathIn");
    edPathOut = named(new QLineEdit, "edPathOut");
    edPathIn->setReadOnly(true);
    edPathOut->setReadOnly(true);
    btnLoadDicom = named(new QPushButton("Load Dicom"), "btnLoadDicom");
    btnOutputFolder = named(new QPushButton("Output Folder"), "btnOutputFolder");
    btnAnonymization = named(new QPushButton("Anonymization"), "btnAnonymization");
    btnCancel = named(new QPushButton("Cancel"), "btnCancel");
    gbProperties = named(new QGroupBox("Properties"), "gbProperties");
    auto* boxes = new QGridLayout(gbProperties);
    for (size_t i = 0; i < kAnonymisationAttributes.size(); ++i) {
        const KesAnonAttribute& a = kAnonymisationAttributes[i];
        checkBoxes[i] = named(new QCheckBox(a.caption), a.checkBox);
        // Every box ticked and enabled at creation.
        checkBoxes[i]->setChecked(true);
        checkBoxes[i]->setEnabled(true);
        boxes->addWidget(checkBoxes[i], static_cast<int>(i % 5), static_cast<int>(i / 5));
        connect(checkBoxes[i], &QCheckBox::clicked, this, &TfrmAnonymisation::UpdateAnonymizationButton);
    }
    auto* folders = new QGridLayout;
    folders->addWidget(btnLoadDicom, 0, 0);
    folders->addWidget(edPathIn, 0, 1);
    folders->addWidget(btnOutputFolder, 1, 0);
    folders->addWidget(edPathOut, 1, 1);
    edPathIn->setMinimumWidth(380);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnAnonymization);
    buttons->addWidget(btnCancel);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(folders);
    body->addWidget(gbProperties);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(title);
    layout->addLayout(body);

    connect(btnLoadDicom, &QPushButton::clicked, this, &TfrmAnonymisation::btnLoadDicomClick);
    connect(btnOutputFolder, &QPushButton::clicked, this, &TfrmAnonymisation::btnOutputFolderClick);
    connect(btnAnonymization, &QPushButton::clicked, this, &TfrmAnonymisation::btnAnonymizationClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmAnonymisation::btnCancelClick);
}

TfrmAnonymisation::~TfrmAnonymisation() = default;

void TfrmAnonymisation::ShowDialog(bool modal) {
    Kes_ReadCaption(btnLoadDicom, context, "btn_Load_Dicom");
    Kes_ReadCaption(btnOutputFolder, context, "btn_Output_folder");
    Kes_ReadCaption(btnAnonymization, context, "btn_Anonymization");
    Kes_ReadCaption(gbProperties, context, "lb_Properties");
    for (size_t i = 0; i < kAnonymisationAttributes.size(); ++i)
        Kes_ReadCaption(checkBoxes[i], context, kAnonymisationAttributes[i].key);
    btnAnonymization->setEnabled(false);
    if (modal)
        exec();
    else
        show();
}

void TfrmAnonymisation::btnLoadDicomClick() {
    const std::string folder = Kes_BrowseFolder(this, "Please, select the directory", directory);
    if (!folder.empty()) {
        directory = folder;
        files.clear();
        notFiles.clear();
        Std_FindFilesInFolder(folder, "*", &files, false, &notFiles);
        edPathIn->setText(QString::fromStdString(folder));
        edPathOut->setText(QString::fromStdString((fs::path(folder) / "Anon").string()));
    }
    UpdateAnonymizationButton();
}

void TfrmAnonymisation::btnOutputFolderClick() {
    const std::string folder = Kes_BrowseFolder(this, "Please, select the directory", directory);
    if (!folder.empty()) {
        directory = folder;
        edPathOut->setText(QString::fromStdString(folder));
    }
    UpdateAnonymizationButton();
}

void TfrmAnonymisation::UpdateAnonymizationButton() {
    bool anyTicked = false;
    for (QCheckBox* box : checkBoxes) anyTicked = anyTicked || box->isChecked();
    btnAnonymization->setEnabled(anyTicked && !edPathIn->text().isEmpty());
}

void TfrmAnonymisation::btnAnonymizationClick() {
    if (edPathIn->text().isEmpty()) return;
    const std::string input = edPathIn->text().toStdString();
    std::error_code unreadable;
    fs::directory_iterator listing(input, unreadable);
    if (unreadable) {
        Std_MessageDialog("The input folder " + input + " cannot be read: no file was anonymised.", mtError,
                          "Error");
        return;
    }
    const std::string output = edPathOut->text().toStdString();
    if (!Kes_PrepareOutputFolder(output)) {
        // Nothing can be written there: the user chooses another folder.
        Std_MessageDialog("The output folder " + output + " cannot be written: no file was anonymised.",
                          mtError, "Error");
        return;
    }
    std::array<bool, 9> ticked{};
    for (size_t i = 0; i < checkBoxes.size(); ++i) ticked[i] = checkBoxes[i]->isChecked();
    KesAnonymisationReport report;
    {
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Loading ...");
        if (!files.empty()) {
            bar.SetNbOfSteps(static_cast<int>(files.size()));
            report = Kes_AnonymiseFiles(files, output, ticked, &bar, writers);
        }
    }
    // A named pipe or a socket in the folder is never opened: it is named with the files skipped.
    report.skipped.insert(report.skipped.begin(), notFiles.begin(), notFiles.end());
    if (report.nameError) {
        Std_MessageDialog("An error occured during the processing", mtError, "Error");
    } else if (!report.skipped.empty() || !files.empty()) {
        // One line a file (the first of its reason), each reason whole in the box's details and the
        // program's log: a box of any number of files fits the screen.
        if (!report.failures.empty())
            Std_ShowMessageGroups("These copies failed a check and were deleted:", {{"", report.failures}},
                                  mtError, "Error");
        Std_ShowMessageGroups(std::to_string(report.verified) + " anonymised files saved succesfully",
                              {{std::to_string(report.skipped.size()) + " files skipped:", report.skipped},
                               {std::to_string(report.refused.size()) + " files refused:", report.refused}},
                              mtInformation, "Information");
    }
    accept();
}

void TfrmAnonymisation::btnCancelClick() {
    reject();
}

void AnonymisationExecute(QWidget* parent, const KesDialogContext& context) {
    TfrmAnonymisation form(parent);
    form.SetDirectory(context.workingDirectory);
    form.SetLanguage(context.language);
    form.SetConfigFile(context.configFile);
    form.ShowDialog(true);
}
