// TDcmProfilPop: the non-modal window that plots the grey-level profile along a 2D viewer's
// profile line, and prints the chart, saves it as a bitmap ("Export BMP"), resets its zoom
// ("RAZ") and writes the profile, sampled again from the viewer's line, into a new spreadsheet.
// The form never owns the viewer; the close button only hides it.
#pragma once

#include <QDialog>
#include <string>

class QChart;
class QChartView;
class QGroupBox;
class QLabel;
class QLineSeries;
class QPrinter;
class QPushButton;
class QFrame;
class TViewer2D;

class TDcmProfilPop : public QDialog {
    Q_OBJECT
  public:
    explicit TDcmProfilPop(QWidget* owner = nullptr);

    // Keeps the viewer, captions the form "Dicom Profil - " + the image name (cut to 50
    // characters) + "...", shows it and plots the values.
    void ShowProfil(const double* x, const double* y, TViewer2D* viewer, int count);
    // Stores the settings and plots count points (x[i], y[i]), or (i, y[i]) for a null x.
    void PlotProfil(const double* x, const double* y, int abscissaMode, int density, float thickness,
                    int count);

    void BtnImprimerClick();
    void BtnExportBMPClick();
    void BtnExportExcelClick();
    void BtnRAZClick();
    void BtnCancelClick();

    // The chart on its own page of the printer; false when nothing could be printed.
    [[nodiscard]] bool PrintChart(QPrinter& printer);
    // The chart as a 24-bit bitmap file (written whole or not at all); false on failure.
    [[nodiscard]] bool SaveChartBitmap(const std::string& path);

    TViewer2D* ProfileViewer = nullptr;
    float BandThickness = 1.0f;
    int SampleDensity = 1;
    int AbscissaMode = 0;  // 1: the export's first column is the sample number, else millimetres

    QFrame* TitlePanel;
    QLabel* NameLabel;
    QGroupBox* GroupBox1;
    QChartView* ProfilChart;
    QLineSeries* Series1;
    QGroupBox* gbConfirm;
    QPushButton* BtnImprimer;
    QPushButton* BtnExportBMP;
    QPushButton* BtnExportExcel;
    QPushButton* BtnRAZ;
    QPushButton* BtnCancel;
};
