// The colour-table and window forms of the 3D viewer.
#include <Dicom/ima_disp.h>
#include <Panelwerk/form_parts.h>
#include <Panelwerk/lut.h>
#include <Trivista/v3d_forms.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

namespace {

// Builds two small stay-on-top dialogs: one hosts a colour-table control handed to it, the other
// adjusts the display window of an image with bars, edits and a list of settings. The window form
// keeps no adjustment logic of its own; its handlers pass events to a TDynamicModel, which holds
// the child controls and the settings. Both forms override done() so that a pending change is
// reported before the dialog closes.
constexpr Qt::WindowFlags kPopupWindow = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                         Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

QLabel* Text(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// The entries at heights 87, 114 and 142 line up with the labels the constructor puts at 92, 120
// and 148, so a row's label and controls have to be moved together.
const TDynamicModel::Layout kDynamicLayout = {
    {134, 59, 147, 22},  {287, 56, 75, 25},  {126, 87, 236, 30},  {365, 88, 36, 21},
    {126, 114, 236, 30}, {365, 115, 36, 21}, {126, 142, 236, 30}, {365, 143, 36, 21},
};

TDynamicModel::Settings DynamicSettings() {
    TDynamicModel::Settings s;
    s.clampNegativeMinimum = true;
    s.capacity = TPopupDynamic3D::ParamCapacity;
    s.defaultName = "Default";
    s.ownName = "My dynamics";
    s.refusedCenterMoveIsUsers = true;
    s.clearEditOnEntry = false;
    return s;
}

}  // namespace

// --- the colour-table form ---

TPopupLutInfo3D::TPopupLutInfo3D(QWidget* owner) : QDialog(owner, kPopupWindow) {
    setWindowTitle("Quorvel");
    setFixedSize(401, 198);
    panelwerk_forms::SetFormFont(this);
    TitlePanel = panelwerk_forms::TitlePanel(this, "TitlePanel", -10, -1, 500, 50);
    Label3 = panelwerk_forms::TitleLabel(TitlePanel, "Label3", "Image informations", 16, 7);
    Label4 = Text(TitlePanel, "Label4", "Informations contained in the file", 32, 29);
    Infos = new QPlainTextEdit("Infos", this);
    Infos->setObjectName("Infos");
    Infos->setGeometry(8, 55, 389, 138);
    panelwerk_forms::CentreOnScreen(this);
}

// The caller's pointer is not reassigned, but after setParent() the control is deleted with the
// form. With a null pointer the titles still change and the memo is hidden, while the form keeps
// its size.
void TPopupLutInfo3D::SetLut(TLut*& lut) {
    Label3->setText("Image LUT");
    // No layout manages this label, so it must be resized by hand or a longer text would be cut
    // off.
    Label3->adjustSize();
    Label4->setText("Modify the LUT with the cursor");
    Label4->adjustSize();
    if (lut) {
        // setParent() hides the widget, hence the show() below.
        lut->setParent(this);
        // QRect::bottom() is top + height - 1, so the form's height becomes 62 plus the control's
        // height, but at least 198. A control 150 high gives 212; one 100 high would give 162, so
        // 198 stays.
        lut->move(-2, 62);
        lut->show();
        // Room for the whole control below the title.
        setFixedSize(401, std::max(198, lut->geometry().bottom() + 1));
    }
    Infos->hide();
}

void TPopupLutInfo3D::done(int result) {
    // A change of the table not yet told is told before the form goes, as the table holds it.
    for (TLut* lut : findChildren<TLut*>(QString(), Qt::FindDirectChildrenOnly))
        if (lut->Delay.Flush() && lut->OnChange) lut->OnChange(lut);
    // Comes last because the base call hides the form and ends exec(), after which the caller may
    // delete the form.
    QDialog::done(result);
}

// --- the window form ---

TPopupDynamic3D::TPopupDynamic3D(QWidget* owner)
    : QDialog(owner, kPopupWindow),
      model(new TDynamicModel(this, kDynamicLayout, DynamicSettings())),
      OnDynamicChange(model->OnChange) {
    setWindowTitle("Quorvel");
    setFixedSize(412, 172);
    panelwerk_forms::SetFormFont(this);
    QFrame* title = panelwerk_forms::TitlePanel(this, "TitlePanel", 0, 0, 456, 50);
    panelwerk_forms::TitleLabel(title, "Label3", "Dynamic of image", 11, 10);
    // The colour is taken from the form's own palette, so the captions follow the link colour of
    // the current theme.
    QPalette hot = palette();
    hot.setColor(QPalette::WindowText, hot.color(QPalette::Link));
    for (QLabel* l :
         {Text(this, "lblReglages", "Defined settings :", 8, 62), Text(this, "lblMax", "Maximum :", 8, 92),
          Text(this, "lblCentre", "Center :", 8, 120), Text(this, "lblMin", "Minimum :", 8, 148)})
        l->setPalette(hot);

    TDynamicModel& m = *model;
    // Comes before the centre's edit is filled, since that text is read from the bar's position.
    m.StartBars(4095);
    // The centre's handler shows its position once the form has an image; before, the form does.
    m.CenterEdit->setText(QString::number(m.Center->value()));
    m.LoadParameter();

    QWidget* order[] = {m.MaxEdit, m.Maximum, m.Center,     m.Minimum,   m.CenterEdit,
                        m.MinEdit, title,     m.ParamsList, m.SaveButton};
    // Each call links one neighbouring pair, so the nine widgets take eight calls, and reordering
    // the array is enough to change the Tab order.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    m.Maximum->setFocus();
    panelwerk_forms::CentreOnScreen(this);
}

void TPopupDynamic3D::InitDynamic(IMA_DISP* display) {
    // A null display is ignored as well, and the model then keeps its present state.
    if (display && display->GetDyn()) model->SetImage(display);
}

void TPopupDynamic3D::AddParam(const char* name, int min, int max) {
    // A null name is stored as an empty one, because building a string from a null pointer is
    // undefined.
    model->AddParamToList(name ? name : "", min, max);
}

// This handler and those below ignore the sender: each is tied to one fixed control, so it can
// also be called directly with a null sender.
void TPopupDynamic3D::MaximumChange(QObject*) {
    model->MaximumChange();
}
void TPopupDynamic3D::CenterChange(QObject*) {
    model->CenterChange();
}
void TPopupDynamic3D::MinimumChange(QObject*) {
    model->MinimumChange();
}
void TPopupDynamic3D::MaxEditEnter(QObject*) {
    model->EditEnter(model->MaxEdit);
}
void TPopupDynamic3D::MaxEditExit(QObject*) {
    model->EditExit(model->MaxEdit);
}
void TPopupDynamic3D::CenterEditEnter(QObject*) {
    model->EditEnter(model->CenterEdit);
}
void TPopupDynamic3D::CenterEditExit(QObject*) {
    model->EditExit(model->CenterEdit);
}
void TPopupDynamic3D::MinEditEnter(QObject*) {
    model->EditEnter(model->MinEdit);
}
void TPopupDynamic3D::MinEditExit(QObject*) {
    model->EditExit(model->MinEdit);
}

void TPopupDynamic3D::MaxEditKeyPress(QObject*, QChar& Key) {
    // 13 is the carriage return of the Enter key. Other characters do nothing here, and Key is
    // left unchanged for the caller in either case.
    if (Key == QChar(13)) model->EditKeyEnter(model->MaxEdit);
}
void TPopupDynamic3D::CenterEditKeyPress(QObject*, QChar& Key) {
    if (Key == QChar(13)) model->EditKeyEnter(model->CenterEdit);
}
void TPopupDynamic3D::MinEditKeyPress(QObject*, QChar& Key) {
    if (Key == QChar(13)) model->EditKeyEnter(model->MinEdit);
}

void TPopupDynamic3D::ParamsListChange(QObject*) {
    // currentIndex() is -1 when no setting is selected, and that value is passed on as it is.
    model->ParamsListChange(model->ParamsList->currentIndex());
}
void TPopupDynamic3D::SaveButtonClick(QObject*) {
    model->SaveButtonClick();
}
void TPopupDynamic3D::ChangeBar(QObject*) {
    model->ChangeBar();
}
void TPopupDynamic3D::TimerAction(QObject*) {
    model->TimerAction();
}

void TPopupDynamic3D::done(int result) {
    // Sent while the form is still open, because the listener receives the form itself as sender.
    model->SendPending();
    QDialog::done(result);
}
