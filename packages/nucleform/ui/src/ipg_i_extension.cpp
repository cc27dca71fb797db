/*
 * Builds a dialog for choosing an extension grey level and passes its events on without processing
 * any image. A move of the track bar goes through TrackChange, which formats Level() into the
 * value label. Mouse presses and moves in the viewer go through two private methods to the public
 * callbacks, where the owner can hook in. The level lives in the track bar alone, so nothing here
 * has to be kept in step with it, and it can still be read after the dialog closes.
 */
#include <Nucleform/ipg_i_extension.h>
#include <Panelwerk/trackb.h>
#include <Tinkerkit/formparts.h>
#include <Tinkerkit/helpexecute.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using namespace ipg_i_extension;

TIpg_i_ExtensionForm::TIpg_i_ExtensionForm(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Quorvel", 561, 718);
    Tnk::TitlePanel(this, "Seuillage par extension", kMoveCursor);

    Viewer = Tnk::Place(new TViewer2D(this), "Viewer", 8, 54, 545, 539);
    Viewer->SetPFDFlags(TOpenGLPanel::f_PFD_DRAW_TO_WINDOW | TOpenGLPanel::f_PFD_SUPPORT_OPENGL |
                        TOpenGLPanel::f_PFD_DOUBLEBUFFER);
    Viewer->setProperty("Font2D_Enabled", true);
    QFont arial("Arial");
    arial.setPixelSize(9);
    Viewer->SetFont(arial);
    // The lambda goes through a member that looks up the callback at the moment of the click, so
    // the owner can set or change it long after construction.
    Viewer->QOR_OnMouseDown = [this](TViewer2D* s, TMouseButton b, TShiftState sh, int x, int y) {
        OnMouseDown(s, b, sh, x, y);
    };
    Viewer->QOR_OnMouseMove = [this](TViewer2D* s, TShiftState sh, int x, int y) {
        ViewerQOR_OnMouseMove(s, sh, x, y);
    };

    TrackBar = Tnk::Place(new TTrackB(this), "TrackBar", 4, 596, 553, 70);
    TrackBar->setToolTip("Echelle des niveaux de gris");
    TrackBar->SetTitle("Niveau de l'extension");
    TrackBar->SetLength(501);
    TrackBar->SetTickStyle(TTrackB::OnBottom);
    TrackBar->SetFrequencyValues(1);
    TrackBar->SetTickFrequency(20);
    // TrackChange writes to ValueLabel, which is created further down, so nothing between here and
    // that line may change the bar's value.
    TrackBar->OnChange = [this](QObject*) { TrackChange(); };

    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 670, 48);
    GreyLevelLabel = Tnk::Label(gbConfirm, "GreyLevelLabel", "Niveau de gris :", 12, 18);
    ValueLabel = Tnk::Place(new QLabel(gbConfirm), "ValueLabel", GreyLevelLabel->geometry().right() + 6, 18,
                            60, GreyLevelLabel->height());
    ConfirmButton = Tnk::Button(gbConfirm, "ConfirmButton", "Valider", 390, 12, 75, 25, "Confirmer le choix");
    CancelButton = Tnk::Button(gbConfirm, "CancelButton", "Annuler", 474, 12, 75, 25, "Annuler");
    connect(ConfirmButton, &QPushButton::clicked, this, &TIpg_i_ExtensionForm::ConfirmButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TIpg_i_ExtensionForm::CancelButtonClick);
}

int TIpg_i_ExtensionForm::Level() const {
    // The cast drops any fraction, so a stored 127.9 would read as 127.
    return static_cast<int>(TrackBar->StoredValue());
}

void TIpg_i_ExtensionForm::TrackChange() {
    ValueLabel->setText(QString::asprintf(kLevelFormat, Level()));
}

void TIpg_i_ExtensionForm::ConfirmButtonClick() {
    accept();
}

void TIpg_i_ExtensionForm::CancelButtonClick() {
    reject();
}

void TIpg_i_ExtensionForm::FormKeyDown(int key) {
    if (key == Qt::Key_F1) HelpExecute();
}

void TIpg_i_ExtensionForm::keyPressEvent(QKeyEvent* event) {
    // F1 stops here; other keys must reach QDialog, which closes the form on Escape and handles
    // Enter.
    if (event->key() == Qt::Key_F1) {
        FormKeyDown(event->key());
        return;
    }
    QDialog::keyPressEvent(event);
}

void TIpg_i_ExtensionForm::OnMouseDown(TViewer2D* sender, TMouseButton button, TShiftState shift, int x,
                                       int y) {
    // With no callback set the click is simply dropped.
    if (OnViewerMouseDown) OnViewerMouseDown(sender, button, shift, x, y);
}

void TIpg_i_ExtensionForm::ViewerQOR_OnMouseMove(TViewer2D* sender, TShiftState shift, int x, int y) {
    if (OnViewerMouseMove) OnViewerMouseMove(sender, shift, x, y);
}
