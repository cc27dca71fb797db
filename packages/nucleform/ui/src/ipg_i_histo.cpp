/*
 * Keeps a threshold from 0 to 100 in step with a vertical slider, beside a viewer and a histogram
 * that the owner fills. Each value change of the slider runs TrackBar1Change, which copies the
 * value into the field that Threshold() returns. The buttons only accept or reject; neither resets
 * the threshold, so it stays readable after the dialog closes.
 */
#include <Nucleform/ipg_i_histo.h>
#include <Panelwerk/histogram.h>
#include <Panelwerk/viewer2d.h>
#include <Tinkerkit/formparts.h>
#include <Tinkerkit/helpexecute.h>

#include <QKeyEvent>
#include <QSlider>
#include <QToolTip>

TIpg_i_HistoForm::TIpg_i_HistoForm(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Quorvel", 1075, 610);
    Tnk::TitlePanel(this, "Histogram by thresholding", "Please, select a threshold from the histogram");

    Viewer = Tnk::Place(new TViewer2D(this), "Viewer", 8, 54, 503, 503);
    Viewer->QOR_DisplayImageInfo = false;
    ipgHistogram = Tnk::Place(new THistogram(this), "ipgHistogram", 520, 54, 505, 248);
    ipgHistogram->SetDisplayResu(false);
    ipgHistogram->SetRoiHisto(false);
    TrackBar1 = Tnk::Place(new QSlider(Qt::Vertical, this), "TrackBar1", 1034, 54, 31, 213);
    // A new QSlider stands at 0, which is inside this range and equals the field's initial value,
    // so both agree before the first move.
    TrackBar1->setRange(0, 100);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    connect(TrackBar1, &QSlider::valueChanged, this, &TIpg_i_HistoForm::TrackBar1Change);

    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 562, 48);
    ConfirmButton = Tnk::Button(gbConfirm, "ConfirmButton", "OK", 904, 12, 75, 25, "Confirmer le choix");
    CancelButton = Tnk::Button(gbConfirm, "CancelButton", "Cancel", 988, 12, 75, 25, "Annuler");
    connect(ConfirmButton, &QPushButton::clicked, this, &TIpg_i_HistoForm::ConfirmButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TIpg_i_HistoForm::CancelButtonClick);
}

void TIpg_i_HistoForm::TrackBar1Change() {
    // Stored before the drag test, because valueChanged also fires for keys and setValue, when no
    // tooltip is wanted.
    threshold = TrackBar1->value();
    // The position shown below the bar while it moves.
    if (TrackBar1->isSliderDown())
        QToolTip::showText(TrackBar1->mapToGlobal(QPoint(0, TrackBar1->height())), QString::number(threshold),
                           TrackBar1);
}

void TIpg_i_HistoForm::ConfirmButtonClick() {
    accept();
}

void TIpg_i_HistoForm::CancelButtonClick() {
    reject();
}

void TIpg_i_HistoForm::FormKeyDown(int key) {
    if (key == Qt::Key_F1) HelpExecute();
}

void TIpg_i_HistoForm::keyPressEvent(QKeyEvent* event) {
    // Only F1 is kept from QDialog, so Escape still rejects.
    if (event->key() == Qt::Key_F1) {
        FormKeyDown(event->key());
        return;
    }
    QDialog::keyPressEvent(event);
}
