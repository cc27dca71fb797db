// The tag search in a folder: for every DICOM image file of a folder, one row with the file name,
// the patient's name, ID, the study date, the modality and the value of one tag chosen in the tag
// dictionary. It reads files only.
//
// Files are read up to their pixel data: an image qualifies when it is DICOM, not an RT object, and
// holds a pixel data element that describes its pixels (checked, not decoded).
#pragma once

#include <Kestrano/kesforms.h>

#include <QDialog>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// One result row.
struct KesTagSearchRow {
    std::string name;  // file name without folder and extension
    std::string patientName, patientId, studyDate, modality;
    // The chosen tag's value in the file as the tag list shows it: a value whose text is longer than
    // quordcmtk::kShownValueBytes its start and quordcmtk::kCutMark (no more of it read); "0" when the
    // file does not hold the element (as DCM_COMMAND::GetOneValue gives it).
    std::string value;
};

// The row of one file for the tag ("GGGG,EEEE"); false for a file that does not qualify. refusal,
// when given, is set to the line naming a DICOM file the image model refuses ("\"path\" is not opened:
// <reason>.", as a folder's opening names it) or whose value cannot be read ("\"path\" is not read:
// <reason>."), and emptied otherwise. A reason's figures follow on the next lines.
[[nodiscard]] bool Kes_ReadTagSearchRow(const std::string& path, const std::string& tag, KesTagSearchRow& row,
                                        std::string* refusal = nullptr);

class TfSearchForTag : public QDialog {
    Q_OBJECT
  public:
    explicit TfSearchForTag(QWidget* owner = nullptr);
    ~TfSearchForTag() override;

    void SetDirectory(const std::string& folder) { directory = folder; }
    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }
    void SetDatabase(const std::string& text) { context.databasePath = text; }

    // Captions, headers by language, column widths, the folder's files; shown (modally when true).
    void ShowDialog(bool modal);
    void BrowseClick();
    // Picks the tag in the dictionary; "Search" is enabled only for a real choice.
    void btnSearchClick();
    // One row per qualifying file of the folder; rows of an earlier run beyond them disappear.
    void btnProcessingClick();
    void btnCloseClick();

    QLabel* lbTitle;
    QLineEdit* EditDir;
    QPushButton* Browse;
    QGroupBox* Search;
    QLabel* lbGroup;
    QLabel* lbElement;
    QLineEdit* EditGroup;
    QLineEdit* EditElement;
    QPushButton* btnSearch;
    QPushButton* btnProcessing;
    QPushButton* btnClose;
    QTableWidget* StringGridList;

  private:
    void ListFiles();

    std::string directory;
    KesDialogContext context;
    std::vector<std::string> files;
    std::vector<std::string> notFiles;  // what the folder holds that is no file to read, named
    std::string group, element, description, tag;
};

// The main window's "Search Tags": the dialog, opened at the working directory.
void SearchTagsExecute(QWidget* parent, const KesDialogContext& context);
