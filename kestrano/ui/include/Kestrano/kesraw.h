// Raw volume import: the dialog "Import Raw file" (TfrmOpenRaw) that describes a file of bare voxels
// (sizes, offset, voxel sizes and units, voxel type, modality, plane), and OpenRawExecute's work:
// the file imported into a volume whose slices the main window shows like an opened series.
#pragma once

#include <Kestrano/kesforms.h>
#include <Kestrano/kestools.h>

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TNumEdit;
class TViewer2D;
class VOL_STRUCT;

class TfrmOpenRaw : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmOpenRaw(QWidget* owner = nullptr);

    void SetLanguage(const QString& language) { Language = language; }
    void SetConfigFile(const QString& file) { ConfigFile = file; }
    // Captions from the settings file (designed texts for missing keys), the lists of the language
    // ("En" or "Fr": the unit lists; another code leaves them empty), first items selected,
    // "Integer" checked; shown modally (returns when closed) or not.
    void ShowDialog(bool modal);
    bool IsConfirmed() const { return Confirmed; }

    int GetXDimension() const { return XDimension; }
    int GetYDimension() const { return YDimension; }
    int GetZDimension() const { return ZDimension; }
    int GetOffset() const { return Offset; }
    double GetXResolution() const { return XResolution; }
    double GetYResolution() const { return YResolution; }
    double GetZResolution() const { return ZResolution; }
    std::string GetImageType() const { return ImageType; }
    // The unit texts as the combos show them ("Millimeter", "Centimetre"...).
    std::string GetXUnit() const { return XUnitText; }
    std::string GetYUnit() const { return YUnitText; }
    std::string GetZUnit() const { return ZUnitText; }
    // Index in the modality list: 0 MR, 1 CT, 2 US, 3 PET, 4 NM.
    int GetModality() const { return ModalityIndex; }
    std::string GetPlan() const { return PlanText; }
    // True when the unit text is the list's second entry, the centimetre.
    bool IsCentimetre(const std::string& unitText) const;

  public slots:
    void edXDimensionExit();
    // Checks every field: sizes whole numbers of at least 1, offset a whole number of at least 0,
    // voxel sizes numbers above 0. The first field that fails is named in an error box and the
    // dialog stays open; else the values are kept, confirmed and closed.
    void btnOKClick();
    void btnCancelClick();

  public:
    TNumEdit *edXDimension, *edYDimension, *edZDimension, *edOffset;
    TNumEdit *edXResolution, *edYResolution, *edZResolution;
    QLabel *lbX, *lbY, *lbZ, *lbOffset, *lbPixelWidth, *lbPixelHeight, *lbSliceThickness, *lbModality,
        *lbPlan;
    QGroupBox *grboxDimension, *grboxImageType, *grboxUnitsOfMesure, *grBoxOther;
    QRadioButton *btnBoolean, *btnUnsignedByte, *btnUnsignedShort, *btnUnsignedInteger, *btnFloat, *btnARGB;
    QRadioButton *btnByte, *btnShort, *btnInteger, *btnLong, *btnDouble, *btnARGBUShort;
    QComboBox *cbXUnit, *cbYUnit, *cbZUnit, *cbModality, *cbPlan;
    QPushButton *btnOK, *btnCancel;

  private:
    using TList = std::vector<std::pair<int, QString>>;  // name=value entries
    TList XUnits, YUnits, ZUnits, Modalities, Plans;
    int XDimension = 0, YDimension = 0, ZDimension = 0, Offset = 0;
    double XResolution = 0, YResolution = 0, ZResolution = 0;
    std::string ImageType;
    int ModalityIndex = 0;
    std::string PlanText, XUnitText, YUnitText, ZUnitText;
    QString Language;
    bool Confirmed = false;
    QString ConfigFile;
    std::vector<std::pair<QRadioButton*, const char*>> TypeButtons;
};

// What the main window keeps of a raw import.
struct TRawImport {
    std::unique_ptr<VOL_STRUCT> RawVolume;  // the imported volume, kept while its slices are shown
    TImageList ShownImages;                 // one image per slice, displays built
    QString CurrentFolder;                  // the folder of the imported file
    TRawImport();
    ~TRawImport();
    TRawImport(TRawImport&&) noexcept;
    TRawImport& operator=(TRawImport&&) noexcept;
};

// What OpenRawExecute takes from the main window.
struct TOpenRawContext {
    QWidget* parent = nullptr;
    QString Language, ConfigFile, WorkingDirectory;
    TViewer2D* viewer = nullptr;  // shows the first slice; may be null
    // Asks for the raw file ("" when cancelled); by default the file dialog "Import the reference
    // volume (RAW file)" starting in WorkingDirectory.
    std::function<QString()> chooseFile;
    // Runs on the shown dialog before its modal loop (tests fill and confirm it here).
    std::function<void(TfrmOpenRaw&)> onDialogShown;
    // Empties the window as the opening actions do; called once the dialog is confirmed.
    std::function<void()> emptyWindow;
};

// OpenRawExecute: file dialog, TfrmOpenRaw, then the import. Cancelled at either step: false,
// `raw` unchanged. Confirmed: the window is emptied and the earlier import released (its volume
// and slices) before the new volume is allocated; the file is checked first against offset +
// x y z value width, so a short file or a refused type gives the reader's message and
// "An error occured" without any allocation. On success `raw` holds the volume (header of the
// dialog's sizes, centimetres x 10, plane 1 axial axes, the modality code of the index) and its
// slices, the first shown in the viewer; true.
bool OpenRawExecute(const TOpenRawContext& context, TRawImport& raw);

// The import itself, given the path and a confirmed dialog's values (what OpenRawExecute does once
// the window is emptied). False with "An error occured" (error, "Error") when the file does not
// check out or the import fails; `raw` is then empty.
[[nodiscard]] bool Kes_ImportRaw(const QString& path, const TfrmOpenRaw& dialog, TViewer2D* viewer,
                                 TRawImport& raw);

// Modality index of the dialog to the volume's modality code: MR 2, CT 1, US 4, PET 7, NM 3.
int Kes_RawModalityCode(int index);
