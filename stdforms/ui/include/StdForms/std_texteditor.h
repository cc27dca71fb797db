// The text editor "QUOR Pad": the viewers show their text dumps in it (histogram values, grid
// rows, the DICOM dump of an image) so that the user can read, edit, search, print them and save
// them as plain text or RTF. Shown modally; the window frees itself once closed.
#pragma once

#include <QDialog>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPagedPaintDevice;
class QPageLayout;
class QPrinter;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QToolBar;

// The find and replace dialogs: modeless, searching forward only. The find dialog emits Find;
// the replace dialog also emits Replace, with ReplaceAll() telling which button was pressed.
class TStdFindDialog : public QDialog {
    Q_OBJECT
  public:
    enum Kind { FindOnly, FindAndReplace };
    TStdFindDialog(QWidget* owner, Kind kind, bool showWholeWord);

    QString FindText() const;
    QString ReplaceText() const;
    bool MatchCase() const;
    bool WholeWord() const;
    bool ReplaceAll() const { return replaceAll; }

    QLineEdit* FindEdit;
    QLineEdit* ReplaceEdit = nullptr;
    QCheckBox* MatchCaseBox;
    QCheckBox* WholeWordBox = nullptr;
    QPushButton* FindButton;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;
    QPushButton* CancelButton;

  signals:
    void Find();
    void Replace();

  private:
    bool replaceAll = false;
};

class TSTD_TEXT_EDITOR : public QMainWindow {
    Q_OBJECT
  public:
    explicit TSTD_TEXT_EDITOR(QWidget* owner = nullptr);
    ~TSTD_TEXT_EDITOR() override;

    // Appends the lines (UTF-8) to the text and shows the window modally; returns once it is
    // closed. The window then frees itself: do not use it afterwards.
    void ShowStrings(const std::vector<std::string>& lines);

    bool SaveFile();
    bool SaveFileAs();
    void QuerySaveOnClose();
    bool SearchInText(TStdFindDialog* dialog);

    // State, for the program and tests to read.
    const QString& FileName() const { return fileName; }
    const QString& LastSearchText() const { return lastSearchText; }
    bool Unchanged() const { return unchanged; }
    bool SavedOnce() const { return savedOnce; }
    bool CancelClose() const { return cancelClose; }
    bool PlainText() const { return plainText; }  // the mode files are read and written in

    // Controls, named as in the layout.
    QTextEdit* RichEdit;
    QToolBar* ToolBar2;
    QStatusBar* StatusBar1;
    QMenu* PopupMenu1;
    TStdFindDialog* FindDialog1;
    TStdFindDialog* ReplaceDialog1;
    TStdFindDialog* SearchFindFirst1Dialog;
    QAction* FileNew1;
    QAction* FileOpen1;
    QAction* FileSave1;
    QAction* FileClose1;
    QAction* FileExit1;
    QAction* FileSaveItem;
    QAction* FileSaveAsItem;
    QAction* MiseenPage1;
    QAction* Imprimer1;
    QAction* Police1;
    QAction* Touteslespolices1;
    QAction* EditUndo1;
    QAction* EditCut1;
    QAction* EditCopy1;
    QAction* EditPaste1;
    QAction* N5;
    QAction* Occurrencesuivante1;
    QAction* SearchFindFirst1;
    QAction* Rechercherpremireoccurrence1;
    QAction* ToutSelectionner1;

  public slots:
    void FileNew1Execute();
    void FileOpen1Execute();
    void FileClose1Execute();
    void FileExit1Execute();
    void FileSave1Execute();
    void FileSaveAs1Execute();
    void FontExecute();
    void File1Click();
    void EditUndo1Execute();
    void EditCut1Execute();
    void EditCopy1Execute();
    void EditPaste1Execute();
    void EditSelectAll1Execute();
    void ToolButton2Click();
    void RichEditChange();
    void N5Click();
    void Rechercherpremireoccurrence1Click();
    void SearchFindFirst1Click();
    void FindDialog1Find();
    void ReplaceDialog1Find();
    void ReplaceDialog1Replace();
    void SearchFindFirst1Find();
    void Occurrencesuivante1Click();
    void Imprimer1Click();
    void MiseenPage1Click();

  signals:
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

    // The outside dialogs, replaceable so that tests answer them without a window.
    // Each returns false when the user cancels.
    virtual bool AskOpenFileName(QString& name);
    // filterIndex: 1 for text, 2 for RTF.
    virtual bool AskSaveFileName(const QString& presetName, const QString& folder, QString& name,
                                 int& filterIndex);
    virtual bool AskFont(QFont& font);
    // Where a print job goes: the printer the user chose, set up with this page and job title;
    // nullptr when the user cancels.
    virtual std::unique_ptr<QPagedPaintDevice> AskPrinter(const QPageLayout& page, const QString& jobTitle);
    virtual bool AskPageSetup(QPrinter& printer);

  private:
    void BuildMenusAndToolBar();
    void AppendLines(const std::vector<std::string>& lines);
    bool LoadFromFile(const QString& name);
    bool WriteToFile(const QString& name, bool asPlainText);
    void NotFound(const QString& text);
    void ShowNameInTitle(const QString& name);
    void ReplaceSelection(const QString& text);
    bool FindAndSelect(const QString& text, int from, bool matchCase, bool wholeWord);

    QString fileName = "Sans titre.txt";
    QString initialDir;
    QString lastSearchText;
    bool unchanged = true;
    bool cancelClose = false;
    bool savedOnce = false;
    bool named = false;      // fileName is a file the user chose (opened or saved as)
    bool plainText = false;  // the rich edit's mode: rich text until a text file is saved or opened
    bool findFirstPending = false;
    QFont dialogFont;
    std::unique_ptr<QPrinter> pageSetupPrinter;
};
