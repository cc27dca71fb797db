// The choice of an export format: BMP or JPEG, each described in the status bar when the mouse is
// over it. "Valider" without a choice asks for one; with one it accepts, and the client reads
// Format (and its filter and extension) to export.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace idb_i_export_choose {
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kChooseFormat = "Choisissez un format d'exportation SVP";
inline constexpr const char* kExportCaption = "Exporter l'image";
inline constexpr const char* kBmpFilter = "Fichier Bitmap | *.bmp";
inline constexpr const char* kBmpExtension = ".bmp";
inline constexpr const char* kJpegFilter = "Fichier JPEG | *.jpg";
inline constexpr const char* kJpegExtension = ".jpg";
inline constexpr const char* kExportFailed = "Une erreur s'est produite pendant l'exportation de ";
inline constexpr const char* kExportOf = "L'exportation de ";
inline constexpr const char* kBmpDone = " en BMP a été effectuée avec succés";
inline constexpr const char* kJpegDone = " en JPEG a été effectuée avec succés";
inline constexpr const char* kBmpDescription = "Qualité parfaite, Taille plus importante";
inline constexpr const char* kJpegDescription = "Taille réduite, Qualité moindre";
}  // namespace idb_i_export_choose

class TIdb_i_exp_chooser : public QDialog {
    Q_OBJECT
  public:
    enum TExportFormat { NoFormat, Bmp, Jpeg };
    explicit TIdb_i_exp_chooser(QWidget* owner = nullptr);

    TExportFormat Format() const { return format; }
    // The chosen format's save filter and extension ("" without a choice).
    const char* Filter() const;
    const char* Extension() const;

    QLabel* FormatLabel;
    QRadioButton* BMP;
    QRadioButton* JPG;
    QPushButton* OkButt;
    QPushButton* CanButt;
    QStatusBar* StatusBar1;

  public slots:
    void BMPClick();
    void JPGClick();
    void BMPMouseMove();
    void JPGMouseMove();
    void OkButtClick();
    void CanButtClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TExportFormat format = NoFormat;
};
