// The one-tag editor of the tag editing: shows a tag's group, element and description and lets the
// user change its value; a read-only tag shows its value in a disabled edit.
#pragma once

#include <Kestrano/kesforms.h>

#include <QDialog>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmModifyTag : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmModifyTag(QWidget* owner = nullptr);

    void SetGroup(const std::string& text) { group = text; }
    void SetElement(const std::string& text) { element = text; }
    void SetValue(const std::string& text) { value = text; }
    void SetDescription(const std::string& text) { description = text; }
    // Modifiable exactly for the code 1.
    void SetModifiable(int code) { modifiable = code == 1; }
    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }

    // Fills the form (the caption of lbGroup from the settings) and shows it, modally when true.
    void ShowDialog(bool modal);
    bool IsConfirmed() const { return confirmed; }
    // The edited value after "OK", else the one given.
    std::string GetValue() const { return value; }

    void btnOKClick();
    void btnCancelClick();

    QGroupBox* gbTagInfo;
    QLabel* lbGroup;
    QLabel* lbElement;
    QLabel* lbValue;
    QLabel* lbDescription;
    QLabel* lbGr;
    QLabel* lbEl;
    QLabel* lbDesc;
    QLineEdit* edValue;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  private:
    std::string group, element, value, description;
    KesDialogContext context;
    bool modifiable = false;
    bool confirmed = false;
};
