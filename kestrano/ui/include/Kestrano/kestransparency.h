// Fusion of two series: "Merge 2 Series" (FusionSeriesExecute) loads two series of equal size
// through the study browser and shows the second, coloured by a chosen look-up table, over the
// first; the dialog "Transparency" (TfrmTransparency, Action1Execute) sets the opacity of the
// superposed image.
#pragma once

#include <Kestrano/kesforms.h>
#include <Kestrano/kestools.h>

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;
class TLut;
class TPopupLutInfo;
class TViewer2D;

class TfrmTransparency : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmTransparency(QWidget* owner = nullptr);

    // percent = fraction x 100 to the nearest integer (0.29 gives 29), kept within 0 .. 100.
    void SetPercent(double fraction);
    // lbResult and the bar show the percent; shown modally (returns when closed) or not.
    void ShowDialog(bool modal);
    bool HasError() const { return Error; }
    int GetPercent() const { return Percent; }

  public slots:
    void tbTransparencyChange(int position);
    void btnOKClick();

  public:
    QSlider* tbTransparency;
    QLabel *lbResult, *Label6;
    QPushButton* btnOK;

  private:
    int Percent = 0;
    bool Error = false;
};

// The fusion state of the main window. Both series own their images; ShownImages borrows the pair
// on screen. The LUT chooser of the fusion lives as long as the series it colours.
struct TFusion {
    std::unique_ptr<TImageList> FirstSeries, SecondSeries;
    std::vector<DCM_STRUCT*> ShownImages;
    DCM_STRUCT* FusionFirstImage = nullptr;
    DCM_STRUCT* FusionSecondImage = nullptr;
    TLut* FusionLut = nullptr;
    bool FusionActive = false;
    std::unique_ptr<TPopupLutInfo> LutPopup;

    TFusion();
    ~TFusion();
    // "Close File", a new opening, the window closing: the viewer forgets the pair, then every image
    // of both series is deleted once.
    void Clear(TViewer2D* viewer);
    // Shows pair `index` (0 .. images - 1): the first series' image with the second's drawn over
    // it at the opacity. False out of range or outside a fusion.
    bool ShowPair(int index, TViewer2D* viewer, double transparency);
    int GetNbOfImages() const { return FirstSeries ? static_cast<int>(FirstSeries->size()) : 0; }
    // What "Resize" reduces during a fusion: the images of the first series, the ones the bar walks
    // (ShownImages holds only the pair on screen). Empty outside a fusion.
    std::vector<DCM_STRUCT*> ImagesToResize() const;
};

// What "Merge 2 Series" takes from the main window.
struct TFusionContext {
    QWidget* parent = nullptr;
    TViewer2D* viewer = nullptr;
    double Transparency = 0.5;
    // One run of the study browser: the first chosen series' images, or null when cancelled. By
    // default TOpenDicomFiles with images returned.
    std::function<std::unique_ptr<TImageList>()> runBrowser;
    // Empties the window as the opening actions do (called once the first browser run chose).
    std::function<void()> emptyWindow;
    // Runs on the shown LUT pop-up before its modal loop (tests choose and close here).
    std::function<void(TPopupLutInfo&, TLut&)> onLutShown;
};

// FusionSeriesExecute. First browser cancelled: false, nothing changed. Second cancelled: false,
// the window empty and the first series released. A pair that does not match (a series missing or
// empty, other lengths, an image without pixels or of another size than its partner):
// "Les deux séries n'ont pas la même résolution" (information), both series released and the
// viewer reset: false. Else the second series coloured with the chosen table, the first pair
// shown at the opacity, FusionActive: true (the window then sets its bar to 0 .. n - 1, its list
// "1" .. "n", enables its controls and leaves the information labels at "-").
bool FusionSeriesExecute(const TFusionContext& context, TFusion& fusion);

// Action1Execute: the transparency dialog at Transparency; unless it failed, Transparency becomes
// its percent / 100 and the viewer's superposed image takes it (repainted).
void Action1Execute(QWidget* parent, double& Transparency, TViewer2D* viewer,
                    const std::function<void(TfrmTransparency&)>& onDialogShown = {});
