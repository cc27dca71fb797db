// The summary of a bitmap import: where the image came from and where it goes, the bitmap beside
// a preview of the DICOM file. The client fills it (SetOrigin, SetDestination, the image box and
// the viewer) and reads whether the user confirmed.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class TViewer2D;

namespace idb_i_bmp2dcmfin {
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kConversionFailed =
    "Une erreur est survenue pendant la conversion du fichier BMP";
inline constexpr const char* kLoadFailed = "Une erreur est survenue pendant le chargement de l'image";
inline constexpr const char* kSexOther = "Autre";
inline constexpr const char* kSexFemale = "Femme";
inline constexpr const char* kSexMale = "Homme";
}  // namespace idb_i_bmp2dcmfin

class TIdb_I_BmpToDcmFin : public QDialog {
    Q_OBJECT
  public:
    explicit TIdb_I_BmpToDcmFin(QWidget* owner = nullptr);

    void SetOrigin(const QString& imageName, const QString& patientName, const QString& patientId);
    void SetDestination(const QString& folder, const QString& patientName, const QString& patientFirstName);

    QLineEdit *edImageName, *edOriginPatientName, *edOriginPatientId;
    QLineEdit *edFolder, *edPatientName, *edPatientFirstName;
    QLabel* Image1;
    TViewer2D* Viewer;
    QPushButton* ConfBtt;
    QPushButton* AnnulButt;

  public slots:
    void ConfBttClick();
    void AnnulButtClick();
};
