/*
 * Drives the text editor window without a user. TestEditor answers the editor's save, open, font
 * and print dialogs from fields the test fills in, while the fixture's recorder takes message
 * boxes and the question asked on closing. A typical test sets the text, prepares the answers,
 * runs a command through a method, button or menu item, then checks the editor's state, the files
 * in a temporary folder and what was recorded. Answers must be in place before the command runs,
 * because the dialogs are answered inside that call. Only the modal test goes through the windowed
 * handler, and it acts from a timer.
 */
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <StdForms/std_rtf.h>
#include <StdForms/std_texteditor.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

namespace {

// The editor with its outside dialogs answered by the test.
class TestEditor : public TSTD_TEXT_EDITOR {
  public:
    // The name is what the user typed, before the editor completes its extension. Filter index 1
    // stands for plain text and 2 for RTF, so "report" becomes report.txt or report.rtf.
    struct SaveAnswer {
        QString name;
        int filterIndex;
    };
    // Taken from the front, one per dialog. An empty queue counts as a cancel too, so an
    // unexpected dialog does not block the test and still shows up in saveDialogs.
    std::deque<std::optional<SaveAnswer>> saveAnswers;  // nullopt: the user cancels
    int saveDialogs = 0;
    // The name the editor last proposed. It tells the two ways into the dialog apart: empty from
    // the question on closing, "Sans titre.txt" from Save As on an untitled document.
    QString savePreset;
    QString openAnswer;
    std::optional<QFont> fontAnswer;
    QString printTo;  // PDF file the print dialog sends the job to; empty: cancelled
    QPageLayout printedLayout;
    QString printedDocName;

    // Searches start from the cursor or selection, so the cursor is put at the start and the
    // positions the tests expect count from 0.
    void SetText(const QString& text) {
        RichEdit->setPlainText(text);
        QTextCursor cursor = RichEdit->textCursor();
        cursor.setPosition(0);
        RichEdit->setTextCursor(cursor);
    }

  protected:
    // The call is counted and the preset kept before any answer is looked at, so cancelled dialogs
    // are recorded as well. On a cancel, name and filterIndex keep the caller's values.
    bool AskSaveFileName(const QString& preset, const QString&, QString& name, int& filterIndex) override {
        ++saveDialogs;
        savePreset = preset;
        if (saveAnswers.empty()) return false;
        // Copied, not bound by reference: pop_front destroys the queue's element, and the answer
        // is read after that.
        std::optional<SaveAnswer> answer = saveAnswers.front();
        saveAnswers.pop_front();
        if (!answer) return false;
        name = answer->name;
        filterIndex = answer->filterIndex;
        return true;
    }
    // An empty openAnswer plays the user cancelling.
    bool AskOpenFileName(QString& name) override {
        name = openAnswer;
        return !name.isEmpty();
    }
    bool AskFont(QFont& font) override {
        if (!fontAnswer) return false;
        font = *fontAnswer;
        return true;
    }
    // Layout and title are recorded before the cancel check, so a test can examine the page setup
    // without printing. Otherwise the job goes to a PDF writer, a paged paint device like a
    // printer, whose layout is set before the caller gets it and can paint. The caller owns the
    // device.
    std::unique_ptr<QPagedPaintDevice> AskPrinter(const QPageLayout& page, const QString& jobTitle) override {
        printedLayout = page;
        printedDocName = jobTitle;
        if (printTo.isEmpty()) return nullptr;
        auto pdf = std::make_unique<QPdfWriter>(printTo);
        pdf->setPageLayout(page);
        pdf->setTitle(jobTitle);
        return pdf;
    }
};

// A file that cannot be opened gives the same empty result as an empty file, so comparing with
// non-empty content also proves that the file exists.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs it; a failed assertion leaves this helper but not the
// calling test. The file is closed as the helper returns, so the editor can then read the whole
// content.
void WriteAll(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// QIcon has no equality operator, so icons are compared by their pixels, drawn at one common size.
QImage IconImage(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage();
}

// GoogleTest builds a new fixture for each test, so recorded dialogs and files do not carry over
// from one test to the next. Within a test the cases of a loop do share them, which is why some
// loops call recorder.Clear().
class TextEditor : public ::testing::Test {
  protected:
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Selected(const TSTD_TEXT_EDITOR& editor) const {
        return editor.RichEdit->textCursor().selectedText();
    }
    // Returns -1 without a selection, since 0 is a valid result for a match at the very start of
    // the text.
    int SelectionStart(const TSTD_TEXT_EDITOR& editor) const {
        return editor.RichEdit->textCursor().hasSelection() ? editor.RichEdit->textCursor().selectionStart()
                                                            : -1;
    }

    // Becomes the current dialog handler on construction and gives the previous one back on
    // destruction. A three-button question with no queued answer gets -1, which the editor treats
    // like "Annuler".
    StdRecordingDialogHandler recorder;
    QTemporaryDir dir;
};

// The full question for an untitled document. Once the document has a file, its path stands where
// "Sans titre.txt" is here.
const char kQuestion[] = "Enregistrer les modifications apportées Sans titre.txt avant de quitter ?";

// ShowTextEditor does not return until the window is closed, so the checks on the open window must
// run from a timer that its event loop serves. The window is closed twice: the first answer
// refuses, the second discards the text and lets the call return.
TEST_F(TextEditor, ShowsTheLinesModallyAndAsksBeforeClosing) {
    // Through the windowed handler, as the viewers call it; the question goes to the recorder.
    StdQtDialogHandler screen;
    // Turns null by itself when the widget is deleted, so the final check can prove the deletion
    // without touching a dangling pointer.
    QPointer<QWidget> shown;
    QString text, title;
    bool modal = false, stayedOnCancel = false;
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Fires every 10 ms and does nothing until a modal window is up. It then stops before closing
    // the editor, so the steps run once. The timer is deleted later because this code is running
    // from its own signal. Capturing locals by reference works as they outlive the blocking call
    // below.
    QObject::connect(timer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        shown = w;
        auto* editor = qobject_cast<TSTD_TEXT_EDITOR*>(w);
        ASSERT_NE(editor, nullptr);
        modal = editor->isModal();
        title = editor->windowTitle();
        text = editor->RichEdit->toPlainText();
        recorder.QueueThreeButtonsAnswer(3);  // "Annuler"
        editor->close();
        stayedOnCancel = editor->isVisible();
        recorder.QueueThreeButtonsAnswer(2);  // "Non"
        editor->close();
    });
    timer->start();
    screen.ShowTextEditor({"Rows: 3", "<b>not markup</b>", "é"});

    EXPECT_TRUE(modal);
    EXPECT_EQ(title, "QUOR Pad");
    EXPECT_EQ(text, "Rows: 3\n<b>not markup</b>\né");
    EXPECT_TRUE(stayedOnCancel);
    ASSERT_EQ(recorder.threeButtons.size(), 2u);
    EXPECT_EQ(recorder.threeButtons[0].text, kQuestion);
    EXPECT_EQ(recorder.threeButtons[0].caption1, "Oui");
    EXPECT_EQ(recorder.threeButtons[0].caption2, "Non");
    EXPECT_EQ(recorder.threeButtons[0].caption3, "Annuler");
    // Deferred deletions wait for an event loop, and none runs in the test body after
    // ShowTextEditor returns. They are delivered here by hand, otherwise the pointer could still
    // be set at the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());  // the window freed itself
}

// Answer 1 saves and then closes, 2 closes without saving, 3 or -1 keeps the window open. With
// answer 1 the window also stays open when the save dialog is cancelled or the write fails, so the
// text is not lost.
TEST_F(TextEditor, CloseQuestionAnswers) {
    struct Case {
        int answer;
        std::optional<TestEditor::SaveAnswer> save;  // answer of the save dialog, when one is run
        bool staysOpen;
        const char* written;  // file that must exist afterwards
    };
    const Case cases[] = {
        {2, {}, false, nullptr},
        {3, {}, true, nullptr},
        {-1, {}, true, nullptr},                                 // question closed otherwise: nothing is lost
        {1, std::nullopt, true, nullptr},                        // save dialog cancelled
        {1, TestEditor::SaveAnswer{"", 2}, false, "close.rtf"},  // name filled in below
        {1, TestEditor::SaveAnswer{"/no/such/folder/x", 1}, true, nullptr},  // write fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        TestEditor editor;
        editor.SetText("texte");
        recorder.Clear();
        recorder.QueueThreeButtonsAnswer(c.answer);
        std::optional<TestEditor::SaveAnswer> save = c.save;
        // An empty name marks the case that needs a path in the temporary folder. "close" with
        // filter index 2 is written as close.rtf, the file checked below.
        if (save && save->name.isEmpty()) save->name = Path("close");
        editor.saveAnswers.push_back(save);
        // close() returns whether the window accepted the close, so it must be the opposite of
        // CancelClose().
        EXPECT_EQ(editor.close(), !c.staysOpen);
        EXPECT_EQ(editor.CancelClose(), c.staysOpen);
        // A close that goes through empties the text, a refused one leaves it as it was.
        EXPECT_EQ(editor.RichEdit->toPlainText(), c.staysOpen ? "texte" : "");
        ASSERT_EQ(recorder.threeButtons.size(), 1u);
        EXPECT_EQ(recorder.threeButtons[0].text, kQuestion);
        EXPECT_EQ(editor.saveDialogs, c.answer == 1 ? 1 : 0);
        if (c.answer == 1) {
            EXPECT_TRUE(editor.savePreset.isEmpty());
        }
        if (c.written) {
            EXPECT_TRUE(Std_IsRtf(ReadAll(Path(c.written))));
        }
        // The close question's save changes neither the name nor the flags.
        EXPECT_EQ(editor.FileName(), "Sans titre.txt");
        EXPECT_FALSE(editor.SavedOnce());
    }
    // The last case's failed write was reported.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    // rfind with position 0 finds the text only at the very start, so this is a prefix test and
    // the rest of the message is left open. The path shows that the extension was added before the
    // write was tried.
    EXPECT_EQ(recorder.messages[0].text.rfind("Impossible d'enregistrer le fichier /no/such/folder/x.txt", 0),
              0u);
}

TEST_F(TextEditor, SaveAsCompletesTheNameAndChoosesTheMode) {
    struct Case {
        const char* chosen;
        int filterIndex;
        const char* saved;
        bool plain;
    };
    const Case cases[] = {
        {"report", 1, "report.txt", true},          {"report", 2, "report.rtf", false},
        {"notes.TXT", 1, "notes.TXT", true},        {"notes.TXT", 2, "notes.TXT.rtf", false},
        {"scan.rtf.bak", 2, "scan.rtf.bak", false},  // ".rtf" anywhere in the name is enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        TestEditor editor;
        editor.SetText("ligne 1\nligne 2");
        const QImage untitledIcon = IconImage(editor.windowIcon());
        editor.saveAnswers.push_back(TestEditor::SaveAnswer{Path(c.chosen), c.filterIndex});
        ASSERT_TRUE(editor.SaveFileAs());
        EXPECT_EQ(editor.savePreset, "Sans titre.txt");
        EXPECT_EQ(editor.FileName(), Path(c.saved));
        EXPECT_EQ(editor.PlainText(), c.plain);
        EXPECT_EQ(editor.windowTitle(), "QUOR Pad  " + Path(c.saved));
        EXPECT_TRUE(editor.Unchanged());
        EXPECT_TRUE(editor.SavedOnce());
        EXPECT_NE(IconImage(editor.windowIcon()), untitledIcon);
        EXPECT_EQ(IconImage(editor.windowIcon()), IconImage(QIcon(":/stdforms/texteditor/Imtextok2.png")));
        const QByteArray written = ReadAll(Path(c.saved));
        if (c.plain) {
            EXPECT_EQ(written, "ligne 1\nligne 2");
        } else {
            // The RTF is read back and compared as text, so the test does not depend on the exact
            // markup written.
            QTextDocument reread;
            ASSERT_TRUE(Std_ReadRtf(written, reread));
            EXPECT_EQ(reread.toPlainText(), "ligne 1\nligne 2");
        }
        // Saved and unchanged since: closing asks nothing.
        EXPECT_TRUE(editor.close());
        EXPECT_TRUE(recorder.threeButtons.empty());
    }
    // Written under a temporary name and renamed: nothing else is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), std::size(cases));
}

// After Save As the document has a file, so answering "Oui" writes straight to doc.txt. append()
// starts a new paragraph, which gives "v1\nv2".
TEST_F(TextEditor, ChangeAfterSaveAsAsksAgainAndYesWritesTheSavedFile) {
    TestEditor editor;
    editor.SetText("v1");
    editor.saveAnswers.push_back(TestEditor::SaveAnswer{Path("doc"), 1});
    ASSERT_TRUE(editor.SaveFileAs());
    editor.RichEdit->append("v2");
    recorder.QueueThreeButtonsAnswer(1);
    EXPECT_TRUE(editor.close());
    ASSERT_EQ(recorder.threeButtons.size(), 1u);
    EXPECT_EQ(
        recorder.threeButtons[0].text,
        ("Enregistrer les modifications apportées " + Path("doc.txt") + " avant de quitter ?").toStdString());
    EXPECT_EQ(editor.saveDialogs, 1);  // no second dialog
    EXPECT_EQ(ReadAll(Path("doc.txt")), "v1\nv2");
}

TEST_F(TextEditor, SaveWritesOnlyToAFileTheUserChose) {
    // An untitled document goes through Save As, even when "Sans titre.txt" exists where we run.
    const QString previous = QDir::currentPath();
    // The untitled name is relative, so a direct save would land on the file created here. The
    // current directory belongs to the whole process and is therefore put back afterwards.
    QDir::setCurrent(dir.path());
    WriteAll(Path("Sans titre.txt"), "not ours");
    TestEditor editor;
    editor.SetText("new text");
    EXPECT_FALSE(editor.SaveFile());  // dialog cancelled
    EXPECT_EQ(editor.saveDialogs, 1);
    EXPECT_EQ(ReadAll(Path("Sans titre.txt")), "not ours");
    QDir::setCurrent(previous);

    // Open names the document: Save then writes back to the file opened, in its own form.
    WriteAll(Path("opened.txt"), "alpha\n");
    editor.openAnswer = Path("opened.txt");
    editor.FileOpen1Execute();
    EXPECT_EQ(editor.RichEdit->toPlainText(), "alpha\n");
    EXPECT_EQ(editor.FileName(), Path("opened.txt"));
    EXPECT_TRUE(editor.FileSaveItem->isEnabled());
    EXPECT_TRUE(editor.FileSaveAsItem->isEnabled());
    EXPECT_EQ(editor.windowTitle(), "QUOR Pad  " + Path("opened.txt"));
    editor.FileOpen1Execute();  // the title names the last file only
    EXPECT_EQ(editor.windowTitle(), "QUOR Pad  " + Path("opened.txt"));
    // The text ends with a line break and so already has an empty last paragraph. append() adds
    // another after it, hence the blank line in "alpha\n\nbeta".
    editor.RichEdit->append("beta");
    EXPECT_TRUE(editor.SaveFile());
    EXPECT_EQ(editor.saveDialogs, 1);
    EXPECT_EQ(ReadAll(Path("opened.txt")), "alpha\n\nbeta");

    QTextDocument formatted;
    QTextCursor(&formatted).insertText("gras", [] {
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        return bold;
    }());
    WriteAll(Path("rich.rtf"), Std_WriteRtf(formatted));
    editor.openAnswer = Path("rich.rtf");
    editor.FileOpen1Execute();
    EXPECT_EQ(editor.RichEdit->toPlainText(), "gras");
    EXPECT_FALSE(editor.PlainText());
    // insertPlainText writes at the cursor, so it is moved to the end first to get "gras encore".
    editor.RichEdit->moveCursor(QTextCursor::End);
    editor.RichEdit->insertPlainText(" encore");
    EXPECT_TRUE(editor.SaveFile());
    QTextDocument reread;
    ASSERT_TRUE(Std_ReadRtf(ReadAll(Path("rich.rtf")), reread));
    EXPECT_EQ(reread.toPlainText(), "gras encore");
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(TextEditor, OpenReadsTextFilesAndReportsErrors) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString shown;
    };
    // Bytes that are not valid UTF-8 are read in the Windows code page: e9 followed by a space
    // gives é, and 80 gives €. A byte order mark is dropped. RTF is recognised by its content,
    // even in a .txt file. The BOM literal is in two pieces because a, b and c are hex digits and
    // would be taken into the escape before them.
    const Case cases[] = {
        {"utf8.txt", "caf\xc3\xa9 \xe2\x82\xac", "café €"},
        {"ansi.txt", "caf\xe9 \x80", "café €"},  // older files in the Windows code page
        {"bom.txt",
         "\xef\xbb\xbf"
         "abc",
         "abc"},
        {"code.rtf.txt", "{\\rtf1 {\\b x}}", "x"},
    };
    for (const Case& c : cases) {
        TestEditor editor;
        WriteAll(Path(c.name), c.bytes);
        editor.openAnswer = Path(c.name);
        editor.FileOpen1Execute();
        EXPECT_EQ(editor.RichEdit->toPlainText(), c.shown) << c.name;
    }

    TestEditor editor;
    editor.SetText("kept");
    editor.openAnswer = Path("missing.txt");  // silently ignored
    editor.FileOpen1Execute();
    EXPECT_EQ(editor.RichEdit->toPlainText(), "kept");
    EXPECT_EQ(editor.FileName(), "Sans titre.txt");
    EXPECT_TRUE(recorder.messages.empty());

    // A folder exists but cannot be opened for reading, so it reaches the error message, unlike
    // the missing file above. In both cases text and name stay as they were.
    QDir(dir.path()).mkdir("folder.txt");  // cannot be read as a file
    editor.openAnswer = Path("folder.txt");
    editor.FileOpen1Execute();
    EXPECT_EQ(editor.RichEdit->toPlainText(), "kept");
    EXPECT_EQ(editor.FileName(), "Sans titre.txt");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_NE(recorder.messages[0].text.find("folder.txt"), std::string::npos);
}

// A failed write must leave the document untitled and still changed, so that closing it later asks
// again.
TEST_F(TextEditor, SaveAsWriteFailureIsReportedAndChangesNothing) {
    TestEditor editor;
    editor.SetText("x");
    editor.saveAnswers.push_back(TestEditor::SaveAnswer{"/no/such/folder/report", 1});
    EXPECT_FALSE(editor.SaveFileAs());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_EQ(
        recorder.messages[0].text.rfind("Impossible d'enregistrer le fichier /no/such/folder/report.txt", 0),
        0u);
    EXPECT_EQ(editor.FileName(), "Sans titre.txt");
    EXPECT_FALSE(editor.SavedOnce());
    EXPECT_FALSE(editor.Unchanged());
    EXPECT_EQ(editor.windowTitle(), "QUOR Pad");
}

TEST_F(TextEditor, SearchMatchCaseOrWholeWords) {
    // Unticked match case searches whole words in any case; ticked, the exact case anywhere.
    struct Case {
        const char* text;
        bool matchCase;
        int found;  // selection start, -1 for not found
    };
    // In "abcd abc" the first match runs on into a d, so the whole-word search takes the one at 5.
    // In "ab_c Abc_ Abc" the underscore counts as part of a word, which leaves only 10. With match
    // case ticked, "abc xAbcy" is found at 5, inside a word.
    const Case cases[] = {
        {"abcd abc", false, 5}, {"abcd", false, -1}, {"xabc ABC", false, 5},
        {"abc xAbcy", true, 5}, {"abc", true, -1},   {"ab_c Abc_ Abc", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        recorder.Clear();
        TestEditor editor;
        editor.SetText(c.text);
        editor.FindDialog1->FindEdit->setText("Abc");
        editor.FindDialog1->MatchCaseBox->setChecked(c.matchCase);
        editor.FindDialog1->FindButton->click();
        EXPECT_EQ(SelectionStart(editor), c.found);
        EXPECT_EQ(editor.LastSearchText(), "Abc");
        if (c.found >= 0) {
            EXPECT_EQ(Selected(editor).size(), 3);
            EXPECT_TRUE(recorder.messages.empty());
        } else {
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].text, "\"Abc\"not found");
            EXPECT_EQ(recorder.messages[0].kind, mtInformation);
            EXPECT_EQ(recorder.messages[0].caption, "QuorPad");
        }
    }
}

// The line break counts as one character, so the second "abc" starts at 4. The search does not
// wrap round to the top.
TEST_F(TextEditor, SearchGoesForwardFromTheSelection) {
    TestEditor editor;
    editor.SetText("abc\nabc");
    editor.ReplaceDialog1->FindEdit->setText("abc");
    editor.ReplaceDialog1->FindButton->click();
    EXPECT_EQ(SelectionStart(editor), 0);
    editor.ReplaceDialog1->FindButton->click();
    EXPECT_EQ(SelectionStart(editor), 4);
    editor.ReplaceDialog1->FindButton->click();
    EXPECT_EQ(SelectionStart(editor), 4);  // not found: the selection stays
    EXPECT_TRUE(recorder.HasMessage("\"abc\"not found"));

    // The find-first command starts at the top once, then goes on from the selection, and
    // honours its whole-word box.
    editor.SearchFindFirst1Click();
    editor.SearchFindFirst1Dialog->FindEdit->setText("ab");
    editor.SearchFindFirst1Dialog->FindButton->click();
    EXPECT_EQ(SelectionStart(editor), 0);
    editor.SearchFindFirst1Dialog->FindButton->click();
    EXPECT_EQ(SelectionStart(editor), 4);
    // Running the command again sends the next search back to the top, so "not found" covers the
    // whole text: "ab" occurs there only as the beginning of "abc".
    editor.SearchFindFirst1Click();
    editor.SearchFindFirst1Dialog->WholeWordBox->setChecked(true);
    recorder.Clear();
    editor.SearchFindFirst1Dialog->FindButton->click();
    EXPECT_TRUE(recorder.HasMessage("\"ab\"not found"));
}

// The whole words stand at 0, 10 and 14. The match at 5 lies inside "xAbcy" and must be skipped,
// although the dialog's own search, with match case ticked, would accept it.
TEST_F(TextEditor, FindNext) {
    TestEditor editor;
    editor.SetText("Abc xAbcy abc ABC");
    editor.Occurrencesuivante1Click();  // before any search: nothing happens
    EXPECT_EQ(SelectionStart(editor), -1);
    EXPECT_EQ(editor.RichEdit->textCursor().position(), 0);

    editor.FindDialog1->FindEdit->setText("Abc");
    editor.FindDialog1->MatchCaseBox->setChecked(true);
    editor.FindDialog1->FindButton->click();
    EXPECT_EQ(SelectionStart(editor), 0);
    // Find-next searches any case, whole words, whatever the dialog's box says.
    editor.Occurrencesuivante1Click();
    EXPECT_EQ(SelectionStart(editor), 10);
    editor.Occurrencesuivante1Click();
    EXPECT_EQ(SelectionStart(editor), 14);
    editor.Occurrencesuivante1Click();  // nothing more: nothing happens, no message
    EXPECT_EQ(SelectionStart(editor), 14);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(TextEditor, Replace) {
    struct Case {
        const char* text;
        const char* find;
        const char* by;
        bool all;
        const char* result;
    };
    // Replacing goes on after the inserted text, so "a a" with "a" replaced by "a a" ends at "a a
    // a a" and does not loop. A single replace finds and changes the first match in one click. An
    // empty replacement deletes the word and leaves the punctuation: "a, a" becomes ", ".
    const Case cases[] = {
        {"a a a", "a", "b", true, "b b b"},   {"a a a", "a", "b", false, "b a a"},
        {"a ab a", "a", "b", true, "b ab b"},  // whole words only
        {"a a", "a", "a a", true, "a a a a"},  // the replacement holds the text: ends
        {"a, a", "a", "", true, ", "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestEditor editor;
        editor.SetText(c.text);
        editor.ReplaceDialog1->FindEdit->setText(c.find);
        editor.ReplaceDialog1->ReplaceEdit->setText(c.by);
        (c.all ? editor.ReplaceDialog1->ReplaceAllButton : editor.ReplaceDialog1->ReplaceButton)->click();
        EXPECT_EQ(editor.RichEdit->toPlainText(), c.result);
        if (c.all) {
            editor.EditUndo1Execute();  // undone in one step
            EXPECT_EQ(editor.RichEdit->toPlainText(), c.text);
        }
    }
    EXPECT_TRUE(recorder.messages.empty());

    TestEditor editor;
    editor.SetText("abc");
    editor.ReplaceDialog1->FindEdit->setText("b");
    editor.ReplaceDialog1->ReplaceAllButton->click();
    EXPECT_EQ(editor.RichEdit->toPlainText(), "abc");
    EXPECT_TRUE(recorder.HasMessage("\"b\"not found"));
}

TEST_F(TextEditor, MenusFontAndPrinting) {
    TestEditor editor;
    for (QAction* item : {editor.FileSaveItem, editor.FileSaveAsItem, editor.Touteslespolices1})
        EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
    EXPECT_TRUE(editor.Police1->isEnabled());                // usable before the File menu was ever opened
    // popup() makes the menu announce that it is about to show, which is when the items are
    // enabled. It is hidden at once so that no open popup takes the input of later steps.
    editor.findChild<QMenu*>("File1")->popup(QPoint(0, 0));  // opening the File menu enables them
    editor.findChild<QMenu*>("File1")->hide();
    for (QAction* item :
         {editor.FileSaveItem, editor.FileSaveAsItem, editor.Police1, editor.Touteslespolices1})
        EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();

    // Without an answer the font dialog counts as cancelled, and the editor's font must stay the
    // same.
    editor.fontAnswer.reset();
    const QFont before = editor.RichEdit->font();
    editor.FontExecute();
    EXPECT_EQ(editor.RichEdit->font(), before);
    QFont chosen("DejaVu Serif", 14);
    editor.fontAnswer = chosen;
    editor.Police1->trigger();
    EXPECT_EQ(editor.RichEdit->font().family(), "DejaVu Serif");
    EXPECT_EQ(editor.RichEdit->font().pointSize(), 14);

    editor.SetText("page imprimée");
    editor.Imprimer1Click();  // cancelled: nothing printed
    EXPECT_EQ(editor.printedDocName, "Sans titre.txt");
    const QPageLayout& layout = editor.printedLayout;
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(layout.margins(QPageLayout::Millimeter), QMarginsF(25, 25, 25, 25));
    // With a path set, the next print is no longer cancelled and goes to the PDF writer. The check
    // looks at the file header only, not at the printed page.
    editor.printTo = Path("out.pdf");
    editor.Imprimer1->trigger();
    EXPECT_TRUE(ReadAll(Path("out.pdf")).startsWith("%PDF"));
}

TEST_F(TextEditor, KeysReachTheirCommands) {
    // Ctrl+S saves even while the menu's Save item is still disabled; F3 finds next.
    TestEditor editor;
    // Shortcuts are delivered only to an active window, so the editor is shown and activated
    // before any key is sent.
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QApplication::setActiveWindow(&editor);  // no window manager under Xvfb to do it
    editor.SetText("mot mot");
    // The document is untitled, so Ctrl+S leads to the save dialog. A cancelled answer is enough,
    // as the dialog count shows that the key arrived.
    editor.saveAnswers.push_back(std::nullopt);
    QTest::keyClick(editor.RichEdit, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(editor.saveDialogs, 1);

    editor.FindDialog1->FindEdit->setText("mot");
    // Selects the first "mot" at 0 and sets the text that F3 looks for, so F3 moves on to the one
    // at 4.
    editor.FindDialog1Find();
    QTest::keyClick(editor.RichEdit, Qt::Key_F3);
    EXPECT_EQ(SelectionStart(editor), 4);
    // The text was never saved, so closing asks; "Non" lets the window close without a save
    // dialog.
    recorder.QueueThreeButtonsAnswer(2);
    editor.close();
}

}  // namespace
