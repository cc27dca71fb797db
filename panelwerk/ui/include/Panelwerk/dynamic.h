// The window controls: choose the display window (the "dynamic") of an image, the range of stored
// values that its display maps onto 256 levels. Three bars "Maximum", "Center" and "Minimum" with
// an edit each, a list of defined settings (up to 20 here) and a "Save" button, acting on the
// window object IMA_DYN of an image's display.
//
// TDynamic is the control a form places; TPopupDynamic is the small stay-on-top form the viewers
// open, which also offers eight CT presets. Both run one window model (TDynamicModel); the form's
// differences are settings of that model, as are those of the 3D viewer's window form.
//
// A change the user makes (a bar moved by hand, or by Enter in its edit) keeps Maximum above
// Minimum and Center at their mean, selects item 1 ("My dynamic"), enables "Save" and, while an
// OnChange handler is assigned, writes the window at once; the owner is told on the second tick of
// a 200 ms timer after the last move. A change the program makes (SetImage, a chosen setting, one
// bar following another) only rewrites the bar's edit. Choosing a setting notifies at once.
//
// Without a window object (before the first display) the bars, the list and "Save" change nothing
// but the bars themselves; "Save" with no setting selected does nothing. The edits take only
// digits after an optional sign as typed; Enter on a text that is not a whole number (empty, a
// lone sign, "12a" set by the program) puts the bar's position back in the edit.
//
// Children, found by objectName: "ParamsList", "SaveButton", "Maximum", "Center", "Minimum",
// "MaxEdit", "CenterEdit", "MinEdit" (and, on the form, "TitlePanel", "Label3", "lblReglages",
// "lblMax", "lblCentre", "lblMin").
#pragma once

#include <Panelwerk/delayed_notify.h>

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DCM_STRUCT;
class IMA_DISP;
class IMA_DYN;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// One defined setting.
struct TDynPrefs {
    std::string Name;
    int32_t Max = 0;
    int32_t Min = 0;
};

class TDynamicModel : public QObject {
    Q_OBJECT
  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    static constexpr size_t ParamsCapacity = 20;

    // What the faces of the model differ in.
    struct Settings {
        bool clampNegativeMinimum = true;  // AddParamToList stores a negative minimum as 0
        size_t capacity = ParamsCapacity;  // room of the settings table
        // The two settings LoadParameter adds; the second is the one a user's move selects.
        std::string defaultName = "Default";
        std::string ownName = "My dynamic";
        // A refused move of Center (an end would leave its range) puts Center back at the mean as
        // the user's move, measured from the mean: the handler, run again on it, finds no shift,
        // selects the own setting and enables "Save", the window unchanged. Else as the program's
        // move, which changes nothing else.
        bool refusedCenterMoveIsUsers = false;
        // Focusing an edit empties it; else its whole text is selected.
        bool clearEditOnEntry = true;
    };
    // Where the children go on the owner, in pixels: left, top, width, height.
    struct Layout {
        int paramsList[4], saveButton[4], maximum[4], maxEdit[4], center[4], centerEdit[4], minimum[4],
            minEdit[4];
    };

    TDynamicModel(QWidget* owner, const Layout& layout, Settings settings);

    // The bars over 0 to top before any image: Maximum at top, Minimum at 0, their edits showing
    // them, Center at the mean.
    void StartBars(int top);
    void AddParamToList(const std::string& name, int32_t min, int32_t max);
    // Adds the two named settings (0 to 4095), selects the first and drops down as many lines as
    // there are settings.
    void LoadParameter();
    // Every setting gets the display's data range; the bars span it, Maximum at the top, Minimum at
    // the bottom, Center at the mean. Nothing without a window object (a null display before any).
    void SetImage(const IMA_DISP* display);
    void SetTrackBarPosition(int32_t min, int32_t max);
    void ChangeDynamic(bool immediate);
    void ChangeBar();
    void TimerAction();
    // A notification still waiting for the delay is sent now (the owner is closing); nothing when
    // none waits.
    void SendPending();

    // Handlers of the children.
    void MaximumChange();
    void CenterChange();
    void MinimumChange();
    void EditEnter(QLineEdit* edit);
    void EditExit(QLineEdit* edit);
    void EditKeyEnter(QLineEdit* edit);
    void ParamsListChange(int index);
    void SaveButtonClick();

    std::vector<TDynPrefs> Params;
    int32_t LastCenter = 0;
    IMA_DYN* ImageDyn = nullptr;
    TDelayedNotify Delay;
    TNotifyEvent OnChange;

    QComboBox* ParamsList;
    QPushButton* SaveButton;
    QSlider* Maximum;
    QSlider* Center;
    QSlider* Minimum;
    QLineEdit* MaxEdit;
    QLineEdit* CenterEdit;
    QLineEdit* MinEdit;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The program moves a bar: its handler only rewrites its edit.
    void Move(QSlider* bar, int position);
    void PlaceCenter();
    void UserChanged();
    QSlider* BarOf(QLineEdit* edit) const;
    QLineEdit* EditOf(QSlider* bar) const;

    QWidget* owner;
    Settings settings;
    int programMoves = 0;
};

class TDynamic : public QWidget {
    Q_OBJECT
  public:
    explicit TDynamic(QWidget* owner = nullptr);

    // Adds "Default" and "My dynamic" (0 to 4095) and selects the first.
    void LoadParameter();
    void AddParamToList(const std::string& name, int32_t min, int32_t max) {
        model->AddParamToList(name, min, max);
    }
    void SetImage(const IMA_DISP* display) { model->SetImage(display); }
    void SetTrackBarPosition(int32_t min, int32_t max) { model->SetTrackBarPosition(min, max); }
    void ChangeDynamic(bool immediate) { model->ChangeDynamic(immediate); }
    void TimerAction() { model->TimerAction(); }
    TDynamicModel& Model() { return *model; }

    // Raised with the control as sender.
    std::function<void(QObject* sender)>& OnChange;

  private:
    TDynamicModel* model;
};

class TPopupDynamic : public QDialog {
    Q_OBJECT
  public:
    explicit TPopupDynamic(QWidget* owner = nullptr);

    void AddParamToList(const std::string& name, int32_t min, int32_t max) {
        model->AddParamToList(name, min, max);
    }
    void SetImage(IMA_DISP* const& display) { model->SetImage(display); }
    // The image's display window; the settings present so far take its data range; a CT image
    // (modality number 1) adds the eight presets. Nothing without an image or a display.
    void InitDynamic(DCM_STRUCT* const& image);
    void ChangeDynamic(bool immediate) { model->ChangeDynamic(immediate); }
    void TimerAction() { model->TimerAction(); }
    // Modal: returns when the form closes; else shows it and returns at once.
    void Execute(bool modal);
    TDynamicModel& Model() { return *model; }
    IMA_DYN* ImageDyn() const { return model->ImageDyn; }

    // Raised with the form as sender.
    std::function<void(QObject* sender)>& OnChange;
    int Tag = 0;

  protected:
    // Closing delivers a change still waiting for its delay: the owner hears of every window it
    // shows.
    void done(int result) override;

  private:
    TDynamicModel* model;
};
