// Settings and help: the dialog "Settings" (TfrmSettings) that chooses the language of the captions
// and the working directory, written into the settings file by OK; SettingsExecute with the reload
// of the main window; the F1 action over the shared help opener (Tinkerkit/helpexecute.h).
#pragma once

#include <Tinkerkit/helpexecute.h>

#include <QDialog>
#include <QString>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmSettings : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmSettings(QWidget* owner = nullptr);

    void SetDirectory(const QString& directory) { Directory = directory; }
    void SetLanguage(const QString& language) { Language = language; }
    void SetConfigFile(const QString& file) { ConfigFile = file; }
    // Fills the edit and the captions (designed texts for missing keys), selects the language's
    // item ("En" 0, "Fr" 1; another code selects none) and its flag, remembers the values given,
    // then shows modally (returns when closed) or not.
    void ShowDialog(bool modal);
    // After the dialog closed, by any way: the values it was given.
    QString GetLanguage() const { return Language; }
    QString GetDirectory() const { return Directory; }
    // True once OK wrote both keys.
    bool IsSaved() const { return Saved; }

    // The folder dialog of btnBrowseClick ("" when cancelled); by default the system's.
    std::function<QString(const QString& start)> ChooseDirectory;

  public slots:
    void btnBrowseClick();
    void cbLanguageChange(int index);
    // Writes Save/Language and Save/Directory, then closes. A write that fails is reported
    // (its reason, error, "Error") and the dialog closes unsaved.
    void btnOKClick();
    void btnCancelClick();

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose

  public:
    QLabel *lTitleSettings, *lbDir, *lbLanguage, *Image1, *Image2;
    QLineEdit* EditDirectory;
    QPushButton *btnBrowse, *btnOK, *btnCancel;
    QComboBox* cbLanguage;

  private:
    QString Directory;
    QString Language;
    QString OldDirectory, OldLanguage;
    QString ConfigFile;
    bool Saved = false;
};

// The flags of the language list, drawn here: "En" the Union flag, "Fr" the French tricolour.
QPixmap Kes_DrawFlag(const QString& language, int size = 16);

// SettingsExecute: the dialog with the window's values, then `loadLanguage` (the window's reload
// of Save/Language, Save/Directory and every caption from the settings file). `onDialogShown` runs
// on the shown dialog before its modal loop (tests).
void SettingsExecute(QWidget* parent, const QString& language, const QString& workingDirectory,
                     const QString& configFile, const std::function<void()>& loadLanguage,
                     const std::function<void(TfrmSettings&)>& onDialogShown = {});

// The help opener (Kes_HelpFile, HelpExecute) lives in Tinkerkit, where the packages' forms reach it.
// The action "Help" (key F1) of the window, running HelpExecute; owned by parent.
QAction* Kes_CreateHelpAction(QWidget* parent);
