// The message and question boxes: an icon for the kind, the text and the buttons (OK; Yes and No).
// A text of any length fits the screen the box is shown on: past the screen's height (or width) it
// scrolls inside the box, and the buttons stay in view below it. The text can be selected and
// copied (a path it names, say). A box with details keeps them behind a "Show Details..." button:
// opened, they show below the text in a frame of their own, which scrolls, and the box still fits.
#pragma once

#include <StdForms/std_dialogs.h>

#include <QDialog>
#include <QDialogButtonBox>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScreen;
class QScrollArea;

class TStdMessageBox : public QDialog {
    Q_OBJECT
  public:
    // buttons: the buttons shown, left to right as the platform orders them; defaultButton answers
    // Enter, escapeButton Escape and the window's closing. Each button's object name is its
    // English caption ("OK", "Yes", "No").
    TStdMessageBox(TMsgDlgType kind, const QString& caption, const QString& text,
                   QDialogButtonBox::StandardButtons buttons, QDialogButtonBox::StandardButton defaultButton,
                   QDialogButtonBox::StandardButton escapeButton, const QString& details = QString());

    // The button that closed the box (the escape button when it was closed otherwise).
    QDialogButtonBox::StandardButton Answer() const { return answer; }

    QLabel* Text;
    QLabel* Icon;
    QScrollArea* TextArea;
    QDialogButtonBox* Buttons;
    QPushButton* DetailsButton = nullptr;   // "Details": only in a box with details
    QPlainTextEdit* DetailsText = nullptr;  // "DetailsText": hidden until the button opens it

  public slots:
    void reject() override;

  private:
    void FitToScreen(QScreen* screen);

    QDialogButtonBox::StandardButton escape;
    QDialogButtonBox::StandardButton answer;
};

// The screen a box opened now appears on: the active window's, else the one under the mouse, else
// the primary screen.
QScreen* Std_DialogScreen();
