/*
 * Shows a summary to be confirmed or cancelled: read-only texts for the origin and the
 * destination, beside a picture and a 2D viewer. The constructor creates the widgets empty, and
 * SetOrigin and SetDestination fill the texts afterwards. Image1 and Viewer only get their place
 * and tooltip here. The two buttons do no work beyond closing the dialog, so the answer lies in
 * its result code.
 */
#include <Panelwerk/viewer2d.h>
#include <Plugform/idb_i_bmp2dcmfin.h>
#include <Tinkerkit/formparts.h>

#include <QLineEdit>

namespace {
// The label takes the name of the edit plus "Label", so the pair can be found together by object
// name.
QLineEdit* ReadOnly(QWidget* parent, const char* name, const char* caption, int y) {
    Tnk::Label(parent, "", caption, 10, y + 3)->setObjectName(QString(name) + "Label");
    auto* edit = Tnk::Place(new QLineEdit(parent), name, 140, y, 130, 21);
    edit->setReadOnly(true);
    return edit;
}
}  // namespace

TIdb_I_BmpToDcmFin::TIdb_I_BmpToDcmFin(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Récapitulation", 464, 435);
    Tnk::TitlePanel(this, "Récapitulation", "Importation BMP vers DICOM");
    QGroupBox* gbOrigin = Tnk::Group(this, "gbOrigin", "Origine", 8, 58, 280, 98);
    edImageName = ReadOnly(gbOrigin, "edImageName", "Nom de l'image :", 20);
    edOriginPatientName = ReadOnly(gbOrigin, "edOriginPatientName", "Nom du Patient :", 45);
    edOriginPatientId = ReadOnly(gbOrigin, "edOriginPatientId", "ID Patient :", 70);
    QGroupBox* gbDestination = Tnk::Group(this, "gbDestination", "Destination", 8, 164, 280, 98);
    edFolder = ReadOnly(gbDestination, "edFolder", "Répertoire (ID) :", 20);
    edPatientName = ReadOnly(gbDestination, "edPatientName", "Nom du Patient:", 45);
    edPatientFirstName = ReadOnly(gbDestination, "edPatientFirstName", "Prénom du Patient :", 70);
    Image1 = Tnk::Place(new QLabel(this), "Image1", 296, 58, 161, 161);
    Image1->setToolTip("L'image que vous avez voulu importer");
    // The picture is stretched to fill the label, without keeping its proportions when it is not
    // square.
    Image1->setScaledContents(true);
    Image1->setFrameStyle(QFrame::Box);
    Viewer = Tnk::Place(new TViewer2D(this), "Viewer", 296, 226, 161, 161);
    Viewer->setToolTip("Prévisualisation du fichier DICOM");
    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 392, 43);
    ConfBtt = Tnk::Button(gbConfirm, "ConfBtt", "Valider", 296, 11, 75);
    AnnulButt = Tnk::Button(gbConfirm, "AnnulButt", "Annuler", 380, 11, 75);
    connect(ConfBtt, &QPushButton::clicked, this, &TIdb_I_BmpToDcmFin::ConfBttClick);
    connect(AnnulButt, &QPushButton::clicked, this, &TIdb_I_BmpToDcmFin::AnnulButtClick);
}

// Each call replaces all three texts, so an empty argument clears its field.
void TIdb_I_BmpToDcmFin::SetOrigin(const QString& imageName, const QString& patientName,
                                   const QString& patientId) {
    edImageName->setText(imageName);
    edOriginPatientName->setText(patientName);
    edOriginPatientId->setText(patientId);
}

void TIdb_I_BmpToDcmFin::SetDestination(const QString& folder, const QString& patientName,
                                        const QString& patientFirstName) {
    edFolder->setText(folder);
    edPatientName->setText(patientName);
    edPatientFirstName->setText(patientFirstName);
}

void TIdb_I_BmpToDcmFin::ConfBttClick() {
    // Nothing is imported or written here; the caller acts on the accepted result.
    accept();
}

void TIdb_I_BmpToDcmFin::AnnulButtClick() {
    reject();
}
