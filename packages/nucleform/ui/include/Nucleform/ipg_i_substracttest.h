// The subtraction test bench: a DICOM file loaded ("Charger") into the first viewer, the image and
// mask frames chosen on two bars, the calculation mode, and three viewers for the classic, the log
// and the optimal subtraction with a fourth small one below. The subtraction itself is the
// client's: "Appliquer" hands it the frames and the mode (OnApply), and it shows its results in
// the viewers.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class DCM_STRUCT;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class TTrackB;
class TViewer2D;

namespace ipg_i_substracttest {
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kDcmFilter = "*.dcm";
inline constexpr const char* kOpenCaption = "Ouvrir un fichier DICOM XA";
inline constexpr const char* kLoadFailed = "Problème lors du chargement";
}  // namespace ipg_i_substracttest

class Tipg_i_substractForm : public QDialog {
    Q_OBJECT
  public:
    enum Mode { Redynamisation = 0, AbsoluteValue = 1, Clipping = 2, Sign = 3 };
    explicit Tipg_i_substractForm(QWidget* owner = nullptr);
    ~Tipg_i_substractForm() override;

    // The image loaded by "Charger" (null before or after a failed load).
    DCM_STRUCT* LoadedImage() const { return image.get(); }
    Mode CalculationMode() const { return mode; }
    int ImageFrame() const { return imageFrame; }
    int MaskFrame() const { return maskFrame; }

    TViewer2D* Viewer1;
    TViewer2D* Viewer2;
    TViewer2D* Viewer3;
    TViewer2D* Viewer4;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    TTrackB* TrackB1;
    TTrackB* TrackB2;
    QGroupBox* RadioGroup1;
    QButtonGroup* RadioButtons;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* btnHistogram;
    QPushButton* btnProfile;
    QPushButton* btnStatistic;
    QPushButton* btnClose;

    // "Appliquer": the client subtracts with the form's choices.
    std::function<void(Tipg_i_substractForm& form)> OnApply;

  public slots:
    void Button1Click();
    void Button2Click();
    void TrackB1Change();
    void TrackB2Change();
    void RadioGroup1Click();
    void btnCloseClick();

  private:
    std::unique_ptr<DCM_STRUCT> image;
    Mode mode = Redynamisation;
    int imageFrame = 0;
    int maskFrame = 0;
};
