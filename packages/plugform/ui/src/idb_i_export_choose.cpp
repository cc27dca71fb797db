/*
 * Asks for the export format, BMP or JPEG. A click on a radio button stores the choice in format,
 * from which Filter and Extension derive what a save dialog needs. The event filter shows a
 * description in the status bar while the mouse is over a button. "Valider" is refused until a
 * format is chosen.
 */
#include <Plugform/idb_i_export_choose.h>
#include <StdForms/std_dialogs.h>
#include <Tinkerkit/formparts.h>

#include <QEvent>
#include <QRadioButton>
#include <QStatusBar>

using namespace idb_i_export_choose;

TIdb_i_exp_chooser::TIdb_i_exp_chooser(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Export", 347, 173);
    Tnk::TitlePanel(this, "Export", "Vers quel format exporter?");
    FormatLabel = Tnk::Label(this, "FormatLabel", "Format :", 24, 68);
    BMP = Tnk::Place(new QRadioButton("BMP", this), "BMP", 100, 66, 70, 20);
    JPG = Tnk::Place(new QRadioButton("JPEG", this), "JPG", 190, 66, 70, 20);
    for (QRadioButton* r : {BMP, JPG}) {
        // Without tracking, move events would arrive only while a mouse button is held down.
        r->setMouseTracking(true);
        r->installEventFilter(this);
    }
    // clicked comes from a click, not from setChecked: checking a button in code would leave
    // format unchanged.
    connect(BMP, &QRadioButton::clicked, this, &TIdb_i_exp_chooser::BMPClick);
    connect(JPG, &QRadioButton::clicked, this, &TIdb_i_exp_chooser::JPGClick);
    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 98, 52);
    OkButt = Tnk::Button(gbConfirm, "OkButt", "Valider", 180, 15, 75);
    CanButt = Tnk::Button(gbConfirm, "CanButt", "Annuler", 264, 15, 75);
    connect(OkButt, &QPushButton::clicked, this, &TIdb_i_exp_chooser::OkButtClick);
    connect(CanButt, &QPushButton::clicked, this, &TIdb_i_exp_chooser::CanButtClick);
    // One panel across the bar: the descriptions are longer than a 50-pixel panel holds.
    StatusBar1 = Tnk::Place(new QStatusBar(this), "StatusBar1", 0, 150, 347, 23);
    StatusBar1->setSizeGripEnabled(false);
}

// Gives an empty text while no format is chosen, as Extension does, so both are meant to be read
// after the dialog was accepted.
const char* TIdb_i_exp_chooser::Filter() const {
    return format == Bmp ? kBmpFilter : format == Jpeg ? kJpegFilter : "";
}

const char* TIdb_i_exp_chooser::Extension() const {
    return format == Bmp ? kBmpExtension : format == Jpeg ? kJpegExtension : "";
}

void TIdb_i_exp_chooser::BMPClick() {
    format = Bmp;
}

void TIdb_i_exp_chooser::JPGClick() {
    format = Jpeg;
}

void TIdb_i_exp_chooser::BMPMouseMove() {
    StatusBar1->showMessage(kBmpDescription);
}

void TIdb_i_exp_chooser::JPGMouseMove() {
    StatusBar1->showMessage(kJpegDescription);
}

void TIdb_i_exp_chooser::OkButtClick() {
    if (format == NoFormat) {
        Std_MessageDialog(kChooseFormat, mtInformation, kInformation);
        return;
    }
    accept();
}

void TIdb_i_exp_chooser::CanButtClick() {
    reject();
}

bool TIdb_i_exp_chooser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
        if (watched == BMP) BMPMouseMove();
        if (watched == JPG) JPGMouseMove();
    }
    // The event is passed on, not swallowed, so the radio buttons still react to the mouse as
    // usual.
    return QDialog::eventFilter(watched, event);
}
