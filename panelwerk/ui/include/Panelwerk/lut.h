// The colour-table control: chooses the colour table (IMA_LUT) of an image's display and the part
// of the 256 entries over which it spreads. A "Maximum" and a "Minimum" track bar with a strip
// that paints the table between them, a list of the table types and, for "Exponential", a
// coefficient edit. The control changes the display's table in place and tells its owner through
// OnChange: at once for a new type or coefficient, on the second tick of its 200 ms timer after
// the last move of a bar.
//
// The control starts from its own defaults (range 0-255, first type) whatever the table holds,
// and reads nothing back from it. Types without a name are not listed.
//
// Children, found by objectName: "MaxBar", "LutBox", "MinBar", "LutTypeList", "LutTypeLabel"
// ("LUT type : "), "CoefLabel" ("Coefficient : "), "CoefEdit".
//
// TPopupLutInfo is the small form that shows a TLut (SetLut); the form then owns the control and
// deletes it with itself, so a caller deletes the form only.
#pragma once

#include <Panelwerk/delayed_notify.h>

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>

class IMA_DISP;
class IMA_LUT;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QFrame;
class TTrackB;

class TLut : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Tag MEMBER Tag)
  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TLut(QWidget* owner = nullptr);
    ~TLut() override;

    // Takes the display's colour table (null: none) and lists its types when the list is empty;
    // the bars, the chosen type and the coefficient keep their values.
    void SetImage(const IMA_DISP* display);
    // 0 without a table, else the id of the listed type chosen (-1 for a name of no type).
    short GetIdLut() const;
    int GetMinValue() const { return MinValue; }
    int GetMaxValue() const { return MaxValue; }
    // The coefficient truncated toward zero.
    int GetCoef() const { return static_cast<int>(Coef); }
    // Switches the table to the named type: over the table's current range for a type that follows
    // the range, else with the coefficient. Repaints the strip.
    void ExchangeLut(const std::string& name);

    // Handlers, public so that a test can drive them as the children do.
    void ChangeRange();
    void ChangeCombo(int index);
    void ChangeBar();
    void TimerAction();
    void eChange();
    // A notification still waiting for the delay is sent now (the form is closing); nothing when
    // none waits.
    void SendPending();

    double Coef = 0.0;
    TDelayedNotify Delay;
    TNotifyEvent OnChange;
    int Tag = 0;                         // the caller's number, read back from the sender of OnChange
    void setTag(int tag) { Tag = tag; }  // the name a form compiled by uic calls

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LutBoxPaint(QWidget* box);

    TTrackB* MinBar = nullptr;
    TTrackB* MaxBar = nullptr;
    QLineEdit* CoefEdit = nullptr;
    QWidget* LutBox = nullptr;
    IMA_LUT* ImageLut = nullptr;
    QComboBox* LutTypeList = nullptr;
    QLabel* LutTypeLabel = nullptr;
    QLabel* CoefLabel = nullptr;
    int MinValue = 0;
    int MaxValue = 0;
};

class TPopupLutInfo : public QDialog {
    Q_OBJECT
  public:
    explicit TPopupLutInfo(QWidget* owner = nullptr);
    ~TPopupLutInfo() override;

    // Shows the control on the form, which owns it from now on.
    void SetLut(TLut*& lut);
    // Modal: returns when the form closes; else shows it and returns at once.
    void Execute(bool modal);

  protected:
    // Closing delivers what the control still holds back for its delay.
    void done(int result) override;

  private:
    QFrame* TitlePanel = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QPlainTextEdit* Infos = nullptr;
};
