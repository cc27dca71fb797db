/*
 * Lets the user pick a region shape and switch a selection on and off, leaving the drawing to the
 * owner. The start button flips one flag, and its caption and the OnStart callback both follow
 * from that flag.
 */
#include <Nucleform/ipg_i_roi.h>
#include <Panelwerk/viewer2d.h>
#include <Tinkerkit/formparts.h>

#include <QComboBox>

using namespace ipg_i_roi;

TIpg_i_RoiForm::TIpg_i_RoiForm(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Quorvel", 535, 584);
    Tnk::TitlePanel(this, "Sélection d'une Région d'intérêt",
                    "Cliquer sur \"Démarrer\" pour commencer la sélection");
    Viewer = Tnk::Place(new TViewer2D(this), "Viewer", 7, 53, 521, 483);
    Viewer->QOR_ActivateObjectMenu = true;

    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 538, 46);
    cbShape = Tnk::Place(new QComboBox(gbConfirm), "cbShape", 8, 12, 110, 24);
    // The order must match the Shape enum, since SelectedShape() casts the index: "Circulaire" is
    // entry 2, which is Circular.
    cbShape->addItems({"Libre", "Rectangulaire", "Circulaire"});
    cbShape->setCurrentIndex(0);
    ValueLabel = Tnk::Place(new QLabel(gbConfirm), "ValueLabel", 126, 16, 100, 16);
    btnStart = Tnk::Button(gbConfirm, "btnStart", kStart, 280, 12, 75, 25);
    ConfirmButton = Tnk::Button(gbConfirm, "ConfirmButton", "Valider", 368, 12, 75, 25, "Confirmer le choix");
    CancelButton = Tnk::Button(gbConfirm, "CancelButton", "Annuler", 452, 12, 75, 25, "Annuler");
    connect(btnStart, &QPushButton::clicked, this, &TIpg_i_RoiForm::btnStartClick);
    connect(ConfirmButton, &QPushButton::clicked, this, &TIpg_i_RoiForm::ConfirmButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TIpg_i_RoiForm::CancelButtonClick);
}

TIpg_i_RoiForm::Shape TIpg_i_RoiForm::SelectedShape() const {
    return static_cast<Shape>(cbShape->currentIndex());
}

void TIpg_i_RoiForm::btnStartClick() {
    // Flipped first, so a callback that calls Selecting() already sees the new state. Accepting or
    // rejecting leaves the flag alone, so a dialog confirmed before "Terminer" still reports true.
    selecting = !selecting;
    btnStart->setText(selecting ? kStop : kStart);
    if (OnStart) OnStart(selecting);
}

void TIpg_i_RoiForm::ConfirmButtonClick() {
    accept();
}

void TIpg_i_RoiForm::CancelButtonClick() {
    reject();
}
