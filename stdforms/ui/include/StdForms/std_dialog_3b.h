// The three-button question form: a message, an icon and three captioned buttons. The result is
// the number of the button pressed (1, 2, 3), or -1 when the window was closed otherwise. The
// message wraps and the form grows to show it whole, buttons along its bottom edge.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TStd_Custom_Dialog_3B : public QDialog {
    Q_OBJECT
  public:
    TStd_Custom_Dialog_3B(QWidget* owner, const QString& text, const QString& caption1,
                          const QString& caption2, const QString& caption3);

    int GetResult() const { return buttonResult; }

    QLabel* Label1;
    QLabel* Image1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;

  public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void FitToText();

    int buttonResult = -1;
};

// The two-button form: delivered as a layout only, nothing in the system opens it.
class TStd_Custom_Dialog_2B : public QDialog {
    Q_OBJECT
  public:
    explicit TStd_Custom_Dialog_2B(QWidget* owner = nullptr);

    QLabel* Label1;
    QLabel* Image1;
    QPushButton* Button1;
    QPushButton* Button2;
};

// The 32 x 32 icon both custom forms show.
QPixmap Std_DialogIcon();
