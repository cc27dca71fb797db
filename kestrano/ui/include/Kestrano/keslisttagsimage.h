// The tag editor: lists the tags of the groups 0008, 0010, 0018 and 0020 that the reference
// database's value dictionary holds, with the values stored in the shown image's file, lets the
// user edit modifiable ones (one at a time, in TfrmModifyTag) and saves the edits into the file.
//
// Only tags whose value the user changed are written. An edit stays pending, shown in its row, across
// every search and group change until "Save" writes it or "Cancel" drops it. Each value is first checked
// against its VR (a date, a number, a UID, a length...): a value that breaks the rule is refused with the
// attribute and the rule. The edits land together: they are written into a copy beside the file,
// read back, and the copy is renamed over the file; any failure names the tag and the file, leaves
// the file as it was and keeps the editor open. A new SOP Class or Instance UID is set in the meta
// header too. The editor never changes the image in memory: after a save, ModifyTagsExecute reads
// the image's header again from its file.
#pragma once

#include <Kestrano/kesforms.h>

#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class DCM_STRUCT;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSQLiteGrid;
class TSQLiteQuery;

class TfrmListTagsImage : public QDialog {
    Q_OBJECT
  public:
    // Grid columns.
    enum Column { kGroup = 0, kElement = 1, kDescription = 2, kValue = 3, kModifiable = 4, kPending = 5 };

    explicit TfrmListTagsImage(QWidget* owner = nullptr);
    ~TfrmListTagsImage() override;

    void SetFileName(const std::string& name) { fileName = name; }
    void SetImage(DCM_STRUCT* shown) { image = shown; }
    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }
    void SetDatabase(const std::string& text) { context.databasePath = text; }
    // True once "Save" wrote the edits into the file.
    bool IsModified() const { return modified; }

    // Loads the list and the file's values, then shows the form (modally when true).
    void ShowDialog(bool modal);
    // Re-queries the list with the group filter and the description search; a listed tag with a
    // pending edit shows the edited value. No hit: "Record not found", the list stays.
    void SearchTagGrid();
    // The row (0 = first data row) becomes the selected row.
    void StringGridListSelectCell(int row);
    // Edits the selected row in the one-tag dialog; a changed value of a modifiable row is marked
    // for writing.
    void btnModifyClick();
    // Writes every pending edit, listed or not (see the header comment), then closes; none: closes.
    void btnOKClick();
    void btnCancelClick();

    TSQLiteGrid* StringGridList;
    TSQLiteQuery* sqlQueryDicomTagDic;
    QPushButton* btnModify;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QComboBox* cbGroup;
    QGroupBox* gbSearchTag;
    QLineEdit* edSearchTag;
    QPushButton* btnSearchTag;
    QLabel* lbTitle;

  private:
    bool HasFile() const;
    // Values from the file into column 3 (a pending edit's value instead), markers set for the
    // pending edits only, read-only rows in red, column widths.
    void PrepareRows(bool fromFile, bool waitBar, const int (&widths)[6]);
    std::string Cell(int row, int column) const;

    std::string fileName;
    DCM_STRUCT* image = nullptr;
    KesDialogContext context;
    std::string selectClause, whereClause, orderByClause;
    int selectedRow = -1;
    std::string selectedGroup, selectedElement, selectedDescription, selectedValue;
    int selectedModifiable = 0;
    bool modified = false;
    // The edits not yet saved: the value by the tag's group and element texts as listed.
    std::map<std::pair<std::string, std::string>, std::string> pending;
};

// The main window's "Modify Tags": edits the tags of the shown image's file; when the edits were
// saved, reads the image's header again from the file (so the window and every copy made from the
// image agree with it), then calls refresh (the main window's DisplayInformation(true, true)). True
// when saved.
bool ModifyTagsExecute(QWidget* parent, DCM_STRUCT* shownImage, const KesDialogContext& context,
                       const std::function<void()>& refresh);
