// The 3D viewer's four small forms. The viewer creates one for a single use with itself as owner,
// shows it modally and deletes it when the user closes it (VolStructInfo, DcmStructInfo, LoadLut,
// LoadDynamic); nothing of a form outlives it.
//
// TV3D_VOLUME_INFOS lists what a volume knows of itself (VOL_STRUCT::VolumeToString) and
// TDCM_I_INFORMATION_3D the header of an image (DCM_STRUCT::HeaderToString), each in three
// two-column grids under "Property" and "Value"; a list with an odd number of lines loses its
// last one. TPopupLutInfo3D shows a colour-table control (TLut), which it then owns; closing it
// tells a change of the control still waiting for its delay.
// TPopupDynamic3D sets the window of an image's display on Panelwerk's window model: six settings
// at most, "Default" and "My dynamics" first, a minimum below 0 stored as 0; a refused move of the
// centre bar leaves the window but counts as the user's ("My dynamics" selected, "Save" enabled);
// focusing an edit selects its text. The viewer is told (OnDynamicChange, the form as sender)
// once the bars have rested for 200 ms, and at once when the window closes with a change not yet
// told, so that the 3D view always shows the window the image holds.
//
// Children are found by objectName: "GroupBox1".."GroupBox3", "SelectionGrid1".."SelectionGrid3";
// "TitlePanel", "Label3", "Label4", "Infos"; "lblReglages", "lblMax", "lblCentre", "lblMin",
// "ParamsList", "SaveButton", "Maximum", "Center", "Minimum", "MaxEdit", "CenterEdit", "MinEdit".
// The "Quorvel" forms carry the program's icon.
#pragma once

#include <Panelwerk/dynamic.h>
#include <Panelwerk/info_forms.h>

#include <QDialog>
#include <functional>

class DCM_STRUCT;
class IMA_DISP;
class IMA_DYN;
class VOL_STRUCT;
class QChar;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class TLut;
class TSelectionGrid;

class TV3D_VOLUME_INFOS : public QDialog {
    Q_OBJECT
  public:
    explicit TV3D_VOLUME_INFOS(QWidget* owner = nullptr);

    // Fills the grids (nothing for a null volume), then shows the form modally.
    void ShowVolume(VOL_STRUCT* volume);
    // The filling alone.
    void Fill(const VOL_STRUCT* volume);

    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    TSelectionGrid* SelectionGrid1;
    TSelectionGrid* SelectionGrid2;
    TSelectionGrid* SelectionGrid3;
};

// The 2D viewer's information form in this form's layout.
class TDCM_I_INFORMATION_3D : public TDCM_I_INFORMATION {
    Q_OBJECT
  public:
    explicit TDCM_I_INFORMATION_3D(QWidget* owner = nullptr);

    // Fills the grids (nothing for a null image), then shows the form modally.
    void ShowHeader(DCM_STRUCT* image);
};

class TPopupLutInfo3D : public QDialog {
    Q_OBJECT
  public:
    explicit TPopupLutInfo3D(QWidget* owner = nullptr);

    // Shows the control on the form below the title, which owns it from now on; the memo goes.
    void SetLut(TLut*& lut);
    // Closing: a change of the control not yet told is told first.
    void done(int result) override;

    QFrame* TitlePanel;
    QLabel* Label3;
    QLabel* Label4;
    QPlainTextEdit* Infos;
};

class TPopupDynamic3D : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int Tag MEMBER Tag)
    TDynamicModel* model;  // first: the members below refer to it

  public:
    static constexpr int ParamCapacity = 6;

    explicit TPopupDynamic3D(QWidget* owner = nullptr);

    // The display's window object; every setting and the three bars take the image's value range,
    // Maximum at its top, Minimum at its bottom, Center at the mean. Nothing for a display
    // without a window object.
    void InitDynamic(IMA_DISP* display);
    // Ignored on a full table; a minimum below 0 is stored as 0, a maximum not above the minimum
    // as minimum + 1.
    void AddParam(const char* name, int min, int max);

    // Handlers of the children, as the children call them.
    void MaximumChange(QObject* Sender);
    void CenterChange(QObject* Sender);
    void MinimumChange(QObject* Sender);
    void MaxEditEnter(QObject* Sender);
    void MaxEditExit(QObject* Sender);
    void MaxEditKeyPress(QObject* Sender, QChar& Key);
    void CenterEditEnter(QObject* Sender);
    void CenterEditExit(QObject* Sender);
    void CenterEditKeyPress(QObject* Sender, QChar& Key);
    void MinEditEnter(QObject* Sender);
    void MinEditExit(QObject* Sender);
    void MinEditKeyPress(QObject* Sender, QChar& Key);
    void ParamsListChange(QObject* Sender);
    void SaveButtonClick(QObject* Sender);
    void ChangeBar(QObject* Sender);
    void TimerAction(QObject* Sender);

    TDynamicModel& Model() { return *model; }
    IMA_DYN* Dyn() const { return model->ImageDyn; }
    int ParamCount() const { return static_cast<int>(model->Params.size()); }

    // Told, with the form as sender, once the window has changed and the bars have come to rest.
    std::function<void(QObject* sender)>& OnDynamicChange;
    int Tag = 0;  // the position of the image model in the viewer's Models

    // Closing: a change not yet told is told first.
    void done(int result) override;
};
