// The titled track bar: one real value between an integer minimum and maximum, chosen with a bar,
// two step buttons ("+", "-") and a numeric edit. The value moves in steps of FrequencyValues (1,
// 0.1 or 0.01); the bar may run right to left (Flip), lie vertically (Vertical), put the edit before
// the bar (AtLeft) and stop the cursor at a one-sided limit (Limit, LimitInvert).
//
// Value and step are held in double, so 0.01 is accepted for any whole maximum (255 gives 25500
// positions) and a step of 0.1 shows as "0.1". Values are shown with the user's decimal mark and
// up to 15 significant digits; Enter in the edit accepts the user's mark and ".".
//
// Wrong settings and inputs never fail to the caller: they show an information message through
// Std_MessageDialog and leave the state as it was. Min, Max and Limit outside their accepted
// ranges are ignored silently.
//
// OnChange is raised, with the control as sender, after every change of the bar's position
// (whoever caused it; a snap back to the limit raises it twice), after Enter on a text read as a
// number (in range or not) and at the end of every write of BarValue.
//
// Children, found by objectName: "Panel" (carries "Bar", "TitleLabel", "MinLabel", "MaxLabel"),
// "UpButton", "DownButton", "Edit".
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class TTrackB : public QWidget {
    Q_OBJECT
  public:
    enum Style { OnBottom = 0, OnTop = 1, Both = 2 };
    Q_ENUM(Style)
    Q_PROPERTY(double BarValue READ GetValue WRITE SetValue)
    Q_PROPERTY(bool Vertical READ GetVertical WRITE SetVertical)
    Q_PROPERTY(bool Flip READ GetFlip WRITE SetFlip)
    Q_PROPERTY(bool LimitInvert READ GetLimitInvert WRITE SetInvert)
    Q_PROPERTY(bool AtLeft READ GetAtLeft WRITE SetLeft)
    Q_PROPERTY(bool Infos READ GetInfos WRITE SetInfos)
    Q_PROPERTY(int Length READ GetLength WRITE SetLength)
    Q_PROPERTY(bool Ticks READ GetTicks WRITE SetTicks)
    Q_PROPERTY(Style TickStyle READ GetTickStyle WRITE SetTickStyle)
    Q_PROPERTY(int Min READ GetMin WRITE SetMin)
    Q_PROPERTY(int Max READ GetMax WRITE SetMax)
    Q_PROPERTY(double FrequencyValues READ GetFrequencyValues WRITE SetFrequencyValues)
    Q_PROPERTY(double TickFrequency READ GetTickFrequency WRITE SetTickFrequency)
    Q_PROPERTY(int Limit READ GetLimit WRITE SetLimit)
    Q_PROPERTY(QString Title READ title WRITE setTitle)
    Q_PROPERTY(int Space READ GetSpace WRITE SetSpace)

  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TTrackB(QWidget* owner = nullptr);
    ~TTrackB() override;

    // The number written in the edit (user's mark or "."); 0 when it is not a number.
    double GetValue() const;
    // Out of [Min, Max]: message "Veuillez entrer un nombre compris entre <min> et <max>" ("Erreur"),
    // the edit shows the position's value, the value stays. Else the value becomes v and the cursor
    // goes there. OnChange in both cases.
    void SetValue(double v);
    double BarValue() const { return GetValue(); }

    std::string GetTitle() const;
    void SetTitle(const std::string& title);
    // The bar's extent along its axis; the setter lays the control out again.
    int GetLength() const;
    void SetLength(int v);
    bool GetTicks() const;
    void SetTicks(bool on);
    Style GetTickStyle() const { return tickStyle; }
    void SetTickStyle(Style s);

    int GetMin() const { return minimum; }
    int GetMax() const { return maximum; }
    // Ignored unless 0 < a < Max. The bar's minimum becomes a itself (not divided by the step).
    void SetMin(int a);
    // Ignored unless a > Min. The bar's positions change only when the step divides a.
    void SetMax(int a);
    double GetFrequencyValues() const { return step; }
    // Refused unless within 0.001 of 1, 0.1 or 0.01 ("Probleme de saisie") and dividing Max; else
    // the bar gets Max / f positions and the tick step becomes f.
    void SetFrequencyValues(double f);
    double GetTickFrequency() const { return tickStep; }
    void SetTickFrequency(double t);
    int GetLimit() const { return limit; }
    // Ignored unless Min <= a <= Max. The stops are not recomputed by later range changes.
    void SetLimit(int a);
    bool GetLimitInvert() const { return limitInverted; }
    void SetInvert(bool b);
    bool GetFlip() const { return flipped; }
    void SetFlip(bool b);
    bool GetInfos() const { return infos; }
    void SetInfos(bool b);
    bool GetAtLeft() const { return atLeft; }
    void SetLeft(bool b);
    bool GetVertical() const { return vertical; }
    void SetVertical(bool b);
    int GetSpace() const { return gap + 8; }
    void SetSpace(int s);
    // Places and sizes the control, then lays its children out as a resize does.
    void SetBounds(int left, int top, int width, int height);
    // Puts the cursor back at the start of the range.
    void ReplaceCursor();

    // The writers under the names a form compiled by uic calls.
    void setBarValue(double v) { SetValue(v); }
    void setVertical(bool b) { SetVertical(b); }
    void setFlip(bool b) { SetFlip(b); }
    void setLimitInvert(bool b) { SetInvert(b); }
    void setAtLeft(bool b) { SetLeft(b); }
    void setInfos(bool b) { SetInfos(b); }
    void setLength(int v) { SetLength(v); }
    void setTicks(bool on) { SetTicks(on); }
    void setTickStyle(Style s) { SetTickStyle(s); }
    void setMin(int a) { SetMin(a); }
    void setMax(int a) { SetMax(a); }
    void setFrequencyValues(double f) { SetFrequencyValues(f); }
    void setTickFrequency(double t) { SetTickFrequency(t); }
    void setLimit(int a) { SetLimit(a); }
    QString title() const { return QString::fromStdString(GetTitle()); }
    void setTitle(const QString& text) { SetTitle(text.toStdString()); }
    void setSpace(int s) { SetSpace(s); }

    // The number of bar positions and the current position.
    int BarMaximum() const;
    int BarPosition() const;
    // The current (stored) value.
    double StoredValue() const { return value; }

    TNotifyEvent OnChange;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void barChange();
    void editChange();
    void editEnter();
    void editExit();
    void upClick();
    void downClick();
    void barResize();
    void Step(double delta);
    void SetSize(int width, int height);
    void SetPositionFromValue(double v);
    void ShowValue(double v);
    void MessageM() const;
    int K() const;
    void Raise();
    QString Number(double v) const;

    QFrame* panel = nullptr;
    QSlider* bar = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* minLabel = nullptr;
    QLabel* maxLabel = nullptr;
    QPushButton* upButton = nullptr;
    QPushButton* downButton = nullptr;
    QLineEdit* edit = nullptr;

    int limit = 255;
    bool limitInverted = false;
    bool atLeft = false;
    bool infos = true;
    bool flipped = false;
    double value = 0.0;
    Style tickStyle = OnBottom;
    double step = 1.0;
    double tickStep = 0.0;
    bool vertical = false;
    int gap = -8;
    int lowerStop = 0;
    int upperStop = 255;
    int maximum = 255;
    int minimum = 0;
    bool resizing = false;
};

// Parses a typed number: an optional sign, digits and at most one decimal mark (the locale's or
// "."), at least one digit. False for anything else (an empty text, a lone sign, "1e3").
[[nodiscard]] bool TrackB_ParseNumber(const QString& text, double& v);
