// Region of interest selection: the image in a 2D viewer (with its object menu), the shape of the
// region and a start button that switches between "Démarrer" and "Terminer". The drawing and the
// region's use are the client's: it reads Shape and Selecting, or reacts to OnStart.
#pragma once

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class TViewer2D;

namespace ipg_i_roi {
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kUnitName = "IPG_I_ROI";
inline constexpr const char* kStart = "Démarrer";
inline constexpr const char* kStop = "Terminer";
}  // namespace ipg_i_roi

class TIpg_i_RoiForm : public QDialog {
    Q_OBJECT
  public:
    enum Shape { Free = 0, Rectangular = 1, Circular = 2 };
    explicit TIpg_i_RoiForm(QWidget* owner = nullptr);

    Shape SelectedShape() const;
    // True between "Démarrer" and "Terminer".
    bool Selecting() const { return selecting; }

    TViewer2D* Viewer;
    QComboBox* cbShape;
    QLabel* ValueLabel;
    QPushButton* btnStart;
    QPushButton* ConfirmButton;
    QPushButton* CancelButton;

    // Called after each switch of the start button, with the new state.
    std::function<void(bool selecting)> OnStart;

  public slots:
    void btnStartClick();
    void ConfirmButtonClick();
    void CancelButtonClick();

  private:
    bool selecting = false;
};
