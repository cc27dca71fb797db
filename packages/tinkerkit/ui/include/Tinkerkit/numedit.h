// TNumEdit: a one-line edit for decimal numbers. It lets through digits, one ".", a leading "-"
// and backspace, and tidies the text when the focus leaves it so that a typed decimal point
// shows at least two decimals. No context menu: cut, copy and paste are not offered.
#pragma once

#include <QLineEdit>

class TNumEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit TNumEdit(QWidget* owner = nullptr);

    // True when the character may be typed into the edit holding `text`: a digit, backspace,
    // "." when the text holds none, "-" when the text is empty. The whole text counts, whatever
    // is selected.
    static bool VerifyKey(const QString& text, QChar key);
    // The text corrected on leaving: "." first gets a "0" in front; "-" and "-." alone become "0",
    // "-." followed by more gets its "0" ("-.5" -> "-0.50"); a last "." gets "00"; a "." before
    // the last character gets "0" after it.
    static QString ExitControl(const QString& text);

  signals:
    // The focus left the edit, after the correction.
    void exited();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
