/*
 * Collects the inputs of a subtraction and leaves the calculation to a callback. Loading a file
 * puts its image in the first viewer, while the bars and radio buttons copy their values into
 * plain fields. "Appliquer" then passes the whole form to OnApply, which reads those fields
 * through the accessors. The form owns the loaded image and the viewer is handed only a raw
 * pointer, so the viewer has to be reset before the image is replaced or destroyed.
 */
#include <Dicom/dcm_struct.h>
#include <Nucleform/ipg_i_substracttest.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/trackb.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_dialogs.h>
#include <Tinkerkit/formparts.h>

#include <QButtonGroup>
#include <QRadioButton>

using namespace ipg_i_substracttest;

Tipg_i_substractForm::Tipg_i_substractForm(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Test Soustraction", 992, 644);
    Label1 = Tnk::Label(this, "Label1", "Soustraction classique :", 8, 8);
    Label2 = Tnk::Label(this, "Label2", "Soustraction log :", 336, 8);
    Label3 = Tnk::Label(this, "Label3", "Soustraction optimale :", 664, 8);
    Viewer1 = Tnk::Place(new TViewer2D(this), "Viewer1", 8, 26, 305, 305);
    Viewer2 = Tnk::Place(new TViewer2D(this), "Viewer2", 336, 26, 305, 305);
    Viewer3 = Tnk::Place(new TViewer2D(this), "Viewer3", 664, 26, 305, 305);
    Viewer4 = Tnk::Place(new TViewer2D(this), "Viewer4", 8, 344, 180, 172);

    TrackB1 = Tnk::Place(new TTrackB(this), "TrackB1", 200, 344, 420, 70);
    TrackB1->SetTitle("Image");
    TrackB1->SetMax(30);
    TrackB1->OnChange = [this](QObject*) { TrackB1Change(); };
    TrackB2 = Tnk::Place(new TTrackB(this), "TrackB2", 200, 424, 420, 70);
    TrackB2->SetTitle("Masque");
    TrackB2->SetMax(30);
    TrackB2->SetLimit(30);
    TrackB2->OnChange = [this](QObject*) { TrackB2Change(); };

    RadioGroup1 = Tnk::Group(this, "RadioGroup1", "Mode de calcul", 636, 344, 160, 120);
    RadioButtons = new QButtonGroup(this);
    const char* modes[] = {"Redynamisation", "Valeur Absolue", "Ecrètage", "Signe"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = Tnk::Place(new QRadioButton(modes[i], RadioGroup1), "", 10, 20 + 24 * i, 140, 20);
        radio->setObjectName(QString("RadioButton%1").arg(i + 1));
        // The id is what RadioGroup1Click casts to Mode, so the captions must stay in enum order:
        // "Signe" has id 3, which is Sign, though its object name is RadioButton4.
        RadioButtons->addButton(radio, i);
    }
    // idClicked is not emitted for a check made in code, so this relies on the mode field starting
    // as Redynamisation, id 0.
    RadioButtons->button(0)->setChecked(true);
    connect(RadioButtons, &QButtonGroup::idClicked, this, &Tipg_i_substractForm::RadioGroup1Click);

    Button1 = Tnk::Button(this, "Button1", "Charger", 820, 344, 100);
    Button2 = Tnk::Button(this, "Button2", "Appliquer", 820, 376, 100);
    btnHistogram = Tnk::Button(this, "btnHistogram", "Histogramme", 820, 408, 100);
    btnProfile = Tnk::Button(this, "btnProfile", "Profil", 820, 440, 100);
    btnStatistic = Tnk::Button(this, "btnStatistic", "Statistique", 820, 472, 100);
    btnClose = Tnk::Button(this, "btnClose", "Fermer", 820, 600, 100);
    for (QPushButton* b : {btnHistogram, btnProfile, btnStatistic}) b->setEnabled(false);
    connect(Button1, &QPushButton::clicked, this, &Tipg_i_substractForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tipg_i_substractForm::Button2Click);
    connect(btnClose, &QPushButton::clicked, this, &Tipg_i_substractForm::btnCloseClick);
}

Tipg_i_substractForm::~Tipg_i_substractForm() {
    // The viewer forgets the image before it goes.
    Viewer1->ResetImage();
}

void Tipg_i_substractForm::Button1Click() {
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::OpenFile;
    request.caption = kOpenCaption;
    // Description and pattern are separated by a bar, which gives "*.dcm|*.dcm".
    request.filter = std::string(kDcmFilter) + "|" + kDcmFilter;
    const PnlDialogAnswer answer = Pnl_AskDialog(request, this);
    if (!answer.accepted || answer.fileName.empty()) return;
    // Loaded into a local first: a cancelled dialog or a bad file returns before the member is
    // touched, so an image loaded earlier stays in place and on screen.
    auto loaded = std::make_unique<DCM_STRUCT>(answer.fileName.c_str(), false, true);
    if (!loaded->IsOk() || !loaded->isData() || loaded->Data == nullptr) {
        Std_MessageDialog(kLoadFailed, mtError, kInformation);
        return;
    }
    loaded->Build_Display();
    // The viewer must let go of the old image before the next line, because the move assignment
    // destroys it.
    Viewer1->ResetImage();
    image = std::move(loaded);
    Viewer1->SetImage(image.get());
    Viewer1->update();
}

void Tipg_i_substractForm::Button2Click() {
    // Does nothing without a callback. One may be set even when no file is loaded, so it has to
    // check LoadedImage() for null.
    if (OnApply) OnApply(*this);
}

void Tipg_i_substractForm::TrackB1Change() {
    imageFrame = static_cast<int>(TrackB1->StoredValue());
}

void Tipg_i_substractForm::TrackB2Change() {
    maskFrame = static_cast<int>(TrackB2->StoredValue());
}

void Tipg_i_substractForm::RadioGroup1Click() {
    mode = static_cast<Mode>(RadioButtons->checkedId());
}

void Tipg_i_substractForm::btnCloseClick() {
    reject();
}
