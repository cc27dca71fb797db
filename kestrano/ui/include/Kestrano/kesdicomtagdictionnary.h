// The tag dictionary browser: lists the reference database's tag dictionary (group, element,
// description, value representation), filters it by a description text and optionally one group,
// and hands the chosen row's group, element and description back to its caller.
//
// "OK" without a chosen row gives empty texts, "Cancel" gives "0" and "0": a caller counts as a
// choice only a group and an element that are neither empty nor "0" (Kes_IsTagChoice).
#pragma once

#include <Kestrano/kesforms.h>

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSQLiteGrid;
class TSQLiteQuery;

class TfrmDicomTagDictionnary : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmDicomTagDictionnary(QWidget* owner = nullptr);
    ~TfrmDicomTagDictionnary() override;

    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }
    void SetDatabase(const std::string& text) { context.databasePath = text; }

    // Captions, the whole dictionary and the group list; shown (modally when true).
    void ShowDialog(bool modal);
    // Re-queries with the description text and, when ticked, the group. No hit: "Record not
    // found", the list stays.
    void SearchDictionary();
    std::string GetGroup() const { return group; }
    std::string GetElement() const { return element; }
    std::string GetDescription() const { return description; }

    // The row (0 = first data row) becomes the chosen row.
    void sqlGridDicomTagDicSelectCell(int row);
    void cbShowGroupClick();
    void btnOKClick();
    void btnCancelClick();

    QLabel* lbTitle;
    QCheckBox* cbShowGroup;
    QComboBox* cboShowGroup;
    TSQLiteGrid* sqlGridDicomTagDic;
    QGroupBox* gbSearchTag;
    QLineEdit* edSearchTag;
    QPushButton* btnSearchTag;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    TSQLiteQuery* sqlQueryDicomTagDic;

  private:
    KesDialogContext context;
    std::string selectClause, whereClause, orderByClause;
    std::string group, element, description;
};

// A group and an element that are neither empty nor "0": what the dictionary returned is a tag.
bool Kes_IsTagChoice(const std::string& group, const std::string& element);
