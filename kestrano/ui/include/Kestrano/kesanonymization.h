// The anonymisation: writes, for every DICOM image file of a folder, a copy whose ticked patient
// and physician attributes are replaced, into an output folder ("<input>/Anon" unless the user
// chooses another). The input files are never changed.
//
// Each copy is written once, by the image writer with the ticked attributes replaced and the rest
// de-identified by the confidentiality profile, and checked: the writer's result, and each ticked
// attribute read back from what was written. A copy failing a
// check is deleted, so that no copy with a name in clear is left, and is named in an error
// message; the final message counts the verified copies and lists, once, the files skipped and
// those the writer refused, each with its reason (the run shows no message of its own per file). Copy names
// are unique within a run: "IMG1_anon.dcm", then "IMG1_anon_2.dcm" for a second input of the same name; files
// of earlier runs with those names are replaced.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Kestrano/kesforms.h>

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSTD_WAIT_BAR;

// One attribute the dialog can replace, in the dialog's order.
struct KesAnonAttribute {
    const char* checkBox;  // the check box's objectName
    const char* caption;   // its built-in caption
    const char* key;       // its caption key in the settings file
    int group;
    int element;
    const char* value;  // the value written into the copy
    short vr;           // its DCM_VR_CODE
};
extern const std::array<KesAnonAttribute, 9> kAnonymisationAttributes;

// The writer a copy goes through; tests replace it to make one fail.
struct KesAnonymisationWriters {
    // The image written as a DICOM file at the path with the form's replaced attributes, keeping
    // what it wrote (DCM_STRUCT::Save).
    std::function<bool(DCM_STRUCT& image, const std::string& path, DCM_STRUCT::SaveForm& form)> save;
};

struct KesAnonymisationReport {
    bool nameError = false;             // a copy name could not be made: the walk stopped there
    int verified = 0;                   // copies written and checked
    std::vector<std::string> copies;    // their paths
    std::vector<std::string> failures;  // "input file: reason" of each copy written, then deleted
    std::vector<std::string> skipped;   // "input file: reason" of each file not copied (not an
                                        // image, an RT object but an RT Image, unreadable)
    std::vector<std::string> refused;   // "input file: reason" of each image the writer refused
                                        // (no pixel data, a depth it does not write, a file that
                                        // cannot be carried whole: its reason whole): no copy
};

// Anonymises the files (those that are DICOM images, RT Images among them, and not other RT
// objects; others are skipped and named) into the existing output folder: each copy follows the
// confidentiality profile (quordcmtk::Deidentifier, one for the run), with the values of the
// ticked attributes (ticked[i] for kAnonymisationAttributes[i]) where the copy holds them, and the
// unticked ones as the writer wrote them. What the reader and the writer say of a file is not
// shown: it is the reason the report gives for a file skipped or refused. The bar, when given,
// steps once per file.
KesAnonymisationReport Kes_AnonymiseFiles(const std::vector<std::string>& files,
                                          const std::string& outputFolder, const std::array<bool, 9>& ticked,
                                          TSTD_WAIT_BAR* bar = nullptr,
                                          const KesAnonymisationWriters& writers = {});

// The folder exists (made with its parents when missing) and may be written: its write bits are
// looked at, so that a folder marked read-only is refused even to root.
[[nodiscard]] bool Kes_PrepareOutputFolder(const std::string& folder);

class TfrmAnonymisation : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmAnonymisation(QWidget* owner = nullptr);
    ~TfrmAnonymisation() override;

    void SetDirectory(const std::string& folder) { directory = folder; }
    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }
    // Tests make a writer fail through this.
    void SetWriters(const KesAnonymisationWriters& replacement) { writers = replacement; }

    // Captions from the settings, "Anonymization" disabled, shown (modally when true).
    void ShowDialog(bool modal);
    void btnLoadDicomClick();
    void btnOutputFolderClick();
    // "Anonymization" enabled exactly when a box is ticked and an input folder is chosen.
    void UpdateAnonymizationButton();
    void btnAnonymizationClick();
    void btnCancelClick();

    QLineEdit* edPathIn;
    QLineEdit* edPathOut;
    QPushButton* btnLoadDicom;
    QPushButton* btnOutputFolder;
    QPushButton* btnAnonymization;
    QPushButton* btnCancel;
    QGroupBox* gbProperties;
    std::array<QCheckBox*, 9> checkBoxes;  // in the order of kAnonymisationAttributes
    QLabel* lbTitle;

  private:
    std::string directory;
    KesDialogContext context;
    std::vector<std::string> files;
    std::vector<std::string> notFiles;  // what the folder holds that is no file to read, named
    KesAnonymisationWriters writers;
};

// The main window's "Anonymisation": the dialog, opened at the working directory.
void AnonymisationExecute(QWidget* parent, const KesDialogContext& context);
