// Histogram by thresholding: the image in a 2D viewer, its histogram, and a vertical bar (0 to 100)
// choosing the threshold. The thresholding is the client's: it reads Threshold.
#pragma once

#include <QDialog>

class QPushButton;
class QSlider;
class THistogram;
class TViewer2D;

namespace ipg_i_histo {
inline constexpr const char* kInformation = "Information";
}

class TIpg_i_HistoForm : public QDialog {
    Q_OBJECT
  public:
    explicit TIpg_i_HistoForm(QWidget* owner = nullptr);

    // The bar's position, 0 to 100.
    int Threshold() const { return threshold; }

    TViewer2D* Viewer;
    THistogram* ipgHistogram;
    QSlider* TrackBar1;
    QPushButton* ConfirmButton;
    QPushButton* CancelButton;

  public slots:
    void TrackBar1Change();
    void ConfirmButtonClick();
    void CancelButtonClick();
    void FormKeyDown(int key);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int threshold = 0;
};
