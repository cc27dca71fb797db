/*
 * Runs a dialog around a video capture component: a live picture in a panel, buttons that open the
 * component's own setup dialogs, and buttons that save a film, save a still or copy a still. The
 * constructor builds the widgets, then creates the component and leaves it to FormCreate to
 * connect it and to enable the setup buttons it supports. Both save buttons get a name from
 * AskSave, and either remember it in lastFile or report through Failed. The destructor disconnects
 * the component.
 */
#include <Panelwerk/pnl_dialogs.h>
#include <Plugform/idb_i_acquisition.h>
#include <StdForms/std_dialogs.h>
#include <Tinkerkit/formparts.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>

using namespace idb_i_acquisition;

TIdb_Acquisition::TIdb_Acquisition(QWidget* owner, TVideoVFW::SourceFactory factory) : QDialog(owner) {
    Tnk::SetupForm(this, "Acquisition", 1028, 698);
    Tnk::TitlePanel(this, "Acquisition");

    QGroupBox* gbConfig = Tnk::Group(this, "gbConfig", "Configurations", 2, 58, 180, 142);
    ButtonSource = Tnk::Button(gbConfig, "ButtonSource", "Source", 4, 20, 172);
    ButtonFormat = Tnk::Button(gbConfig, "ButtonFormat", "Format", 4, 50, 172);
    ButtonDisplay = Tnk::Button(gbConfig, "ButtonDisplay", "Affichage", 4, 80, 172);
    CheckBox1 = Tnk::Place(new QCheckBox("Image Couleur", gbConfig), "CheckBox1", 8, 112, 166, 20);
    // They stay disabled until FormCreate has asked the connected component which dialogs it
    // supports.
    for (QPushButton* b : {ButtonSource, ButtonFormat, ButtonDisplay}) b->setEnabled(false);

    QGroupBox* gbRecord = Tnk::Group(this, "gbRecord", "Enregistrements", 2, 208, 180, 112);
    ButtonSaveVideo = Tnk::Button(gbRecord, "ButtonSaveVideo", "Enregistrer une vidéo", 4, 20, 172);
    ButtonRecordImage = Tnk::Button(gbRecord, "ButtonRecordImage", "Capturer une image", 4, 50, 172);
    ButtonCaptureToClipbloard =
        Tnk::Button(gbRecord, "ButtonCaptureToClipbloard", "Copier dans le presse papier", 4, 80, 172);

    Panel1 = Tnk::Place(new QFrame(this), "Panel1", 184, 56, 841, 600);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 660, 38);
    btnClose = Tnk::Button(gbConfirm, "btnClose", "OK", 944, 8, 75);

    connect(ButtonSource, &QPushButton::clicked, this, &TIdb_Acquisition::ButtonSourceClick);
    connect(ButtonFormat, &QPushButton::clicked, this, &TIdb_Acquisition::ButtonFormatClick);
    connect(ButtonDisplay, &QPushButton::clicked, this, &TIdb_Acquisition::ButtonDisplayClick);
    connect(CheckBox1, &QCheckBox::clicked, this, &TIdb_Acquisition::CheckBox1Click);
    connect(ButtonSaveVideo, &QPushButton::clicked, this, &TIdb_Acquisition::ButtonSaveVideoClick);
    connect(ButtonRecordImage, &QPushButton::clicked, this, &TIdb_Acquisition::ButtonRecordImageClick);
    connect(ButtonCaptureToClipbloard, &QPushButton::clicked, this,
            &TIdb_Acquisition::ButtonCaptureToClipbloardClick);
    connect(btnClose, &QPushButton::clicked, this, &TIdb_Acquisition::btnCloseClick);

    // Made after Panel1, because FormCreate hands that panel to it.
    VideoVFW1 = new TVideoVFW(this);
    VideoVFW1->setObjectName("VideoVFW1");
    // Has to come before FormCreate, which connects. An empty factory is not passed on, so the
    // component then keeps the one it was built with.
    if (factory) VideoVFW1->SetSourceFactory(std::move(factory));
    FormCreate();
}

TIdb_Acquisition::~TIdb_Acquisition() {
    // Runs before QObject deletes the dialog's children, so the component and Panel1 both still
    // exist at this point.
    VideoVFW1->Disconnect();
}

void TIdb_Acquisition::FormCreate() {
    // The panel and the preview flag are set before Connect. The three support flags are read
    // after it, since they decide which buttons the user gets for this source.
    VideoVFW1->SetPanelVideo(Panel1);
    VideoVFW1->SetPreview(true);
    VideoVFW1->Connect();
    VideoVFW1->ReadVideoCaract();
    ButtonSource->setEnabled(VideoVFW1->GetDlgSourceSup());
    ButtonFormat->setEnabled(VideoVFW1->GetDlgFormatSup());
    ButtonDisplay->setEnabled(VideoVFW1->GetDlgDisplaySup());
}

void TIdb_Acquisition::ButtonSourceClick() {
    VideoVFW1->ShowDlgVideoSource();
}

void TIdb_Acquisition::ButtonFormatClick() {
    VideoVFW1->ShowDlgVideoFormat();
}

void TIdb_Acquisition::ButtonDisplayClick() {
    VideoVFW1->ShowDlgVideoDisplay();
}

void TIdb_Acquisition::CheckBox1Click() {
    colourImage = CheckBox1->isChecked();
}

void TIdb_Acquisition::Failed() {
    // Stays silent when the component holds no error text, so a failed capture without a text
    // shows nothing.
    if (!VideoVFW1->LastError().empty()) Std_MessageDialog(VideoVFW1->LastError(), mtError, kInformation);
}

namespace {
// The name chosen, with the default extension when it has none.
QString AskSave(QWidget* parent, const char* filter, const char* name, const QString& extension) {
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::SaveFile;
    request.filter = filter;
    request.fileName = name;
    const PnlDialogAnswer answer = Pnl_AskDialog(request, parent);
    // A cancelled dialog and an accepted one without a name both give an empty string, which the
    // callers take as "do nothing".
    if (!answer.accepted || answer.fileName.empty()) return QString();
    QString file = QString::fromStdString(answer.fileName);
    // The suffix is what follows the last dot: "film" becomes "film.avi", while "film.bmp" is kept
    // as it is.
    if (QFileInfo(file).suffix().isEmpty()) file += "." + extension;
    return file;
}
}  // namespace

void TIdb_Acquisition::ButtonSaveVideoClick() {
    const QString file = AskSave(this, kAviFilter, "", "avi");
    if (file.isEmpty()) return;
    // lastFile changes only when the capture succeeds; after a failure it still names the earlier
    // file.
    if (VideoVFW1->CaptureVideo(file))
        lastFile = file;
    else
        Failed();
}

void TIdb_Acquisition::ButtonRecordImageClick() {
    const QString file = AskSave(this, kBmpFilter, kImageName, kBmpExtension);
    if (file.isEmpty()) return;
    if (VideoVFW1->CaptureImage(file))
        lastFile = file;
    else
        Failed();
}

void TIdb_Acquisition::ButtonCaptureToClipbloardClick() {
    // The call without a file name; lastFile is left alone because no file is written under a
    // chosen name.
    if (!VideoVFW1->CaptureImage()) Failed();
}

void TIdb_Acquisition::btnCloseClick() {
    accept();
}
