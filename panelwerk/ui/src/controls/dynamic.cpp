// The window model and its two faces, the control and the pop-up form.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/form_parts.h>

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

namespace {

void Place(QWidget* w, const int g[4]) {
    w->setGeometry(g[0], g[1], g[2], g[3]);
}

QLabel* Caption(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// A whole number: an optional sign and at least one digit.
bool ParseInteger(const QString& text, int& v) {
    int i = (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Catches the empty text as well as a sign alone, where i already equals the length.
    if (i == text.size()) return false;
    for (int j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    bool ok = false;
    // A number too large for an int makes toInt fail and leaves 0 in v, so callers must look at
    // the result before using v.
    v = text.toInt(&ok);
    return ok;
}

}  // namespace

// The widgets are children of o, not of the model, and are placed by the layout, so the control
// and the form share all behaviour and differ only in positions and settings.
TDynamicModel::TDynamicModel(QWidget* o, const Layout& layout, Settings s)
    : QObject(o), Delay(o, [this] { TimerAction(); }), owner(o), settings(s) {
    ParamsList = new QComboBox(o);
    ParamsList->setObjectName("ParamsList");
    Place(ParamsList, layout.paramsList);
    SaveButton = new QPushButton("Save", o);
    SaveButton->setObjectName("SaveButton");
    Place(SaveButton, layout.saveButton);
    const auto bar = [&](const char* name, const int g[4]) {
        auto* b = new QSlider(Qt::Horizontal, o);
        b->setObjectName(name);
        b->setTickPosition(QSlider::NoTicks);
        Place(b, g);
        return b;
    };
    const auto edit = [&](const char* name, const int g[4]) {
        auto* e = new QLineEdit(o);
        e->setObjectName(name);
        // Typing limited to digits, with a sign in front: the bars also span negative values.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[+-]?[0-9]*"), e));
        Place(e, g);
        // Routes focus and key events of the edit through eventFilter, where entry, exit and Enter
        // are handled.
        e->installEventFilter(this);
        return e;
    };
    MaxEdit = edit("MaxEdit", layout.maxEdit);
    Maximum = bar("Maximum", layout.maximum);
    Center = bar("Center", layout.center);
    CenterEdit = edit("CenterEdit", layout.centerEdit);
    Minimum = bar("Minimum", layout.minimum);
    MinEdit = edit("MinEdit", layout.minEdit);
    connect(Maximum, &QSlider::valueChanged, this, [this] { MaximumChange(); });
    connect(Center, &QSlider::valueChanged, this, [this] { CenterChange(); });
    connect(Minimum, &QSlider::valueChanged, this, [this] { MinimumChange(); });
    connect(ParamsList, qOverload<int>(&QComboBox::activated), this, [this](int i) { ParamsListChange(i); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    // Saving is possible only after a change by the user; UserChanged enables the button.
    SaveButton->setEnabled(false);
    Params.reserve(settings.capacity);
}

// setValue runs the bar's change handler before it returns, and the handler takes a non-zero
// programMoves as a move that is not the user's: it updates the edit but neither adjusts other
// bars nor notifies. A counter rather than a flag keeps nested moves correct.
void TDynamicModel::Move(QSlider* bar, int position) {
    ++programMoves;
    bar->setValue(position);
    --programMoves;
}

void TDynamicModel::PlaceCenter() {
    Move(Center, (Maximum->value() + Minimum->value()) / 2);
    // CenterChange measures a drag from LastCenter; if it were left behind, the next drag would
    // shift the window by the wrong amount.
    LastCenter = Center->value();
}

QSlider* TDynamicModel::BarOf(QLineEdit* edit) const {
    return edit == MaxEdit ? Maximum : edit == MinEdit ? Minimum : Center;
}

QLineEdit* TDynamicModel::EditOf(QSlider* bar) const {
    return bar == Maximum ? MaxEdit : bar == Minimum ? MinEdit : CenterEdit;
}

// Entries beyond the capacity are dropped silently. Params and the combo box grow together,
// because the row in the list is used as the index into Params.
void TDynamicModel::AddParamToList(const std::string& name, int32_t min, int32_t max) {
    if (Params.size() >= settings.capacity) return;
    if (settings.clampNegativeMinimum && min < 0) min = 0;
    // Keeps Min below Max, and has to follow the clamping: -100 to -20 first becomes 0 to -20,
    // then 0 to 1.
    if (min >= max) max = min + 1;
    Params.push_back({name, max, min});
    const QSignalBlocker block(ParamsList);
    ParamsList->addItem(QString::fromStdString(name));
}

// The order matters: row 0 is the default and row 1 the user's own setting, which UserChanged
// selects by its index.
void TDynamicModel::LoadParameter() {
    AddParamToList(settings.defaultName, 0, 4095);
    AddParamToList(settings.ownName, 0, 4095);
    const QSignalBlocker block(ParamsList);
    ParamsList->setCurrentIndex(0);
    ParamsList->setMaxVisibleItems(static_cast<int>(Params.size()));
}

void TDynamicModel::SetImage(const IMA_DISP* display) {
    // A null display keeps the image set before, whose range is then applied again.
    if (display) ImageDyn = display->GetDyn();
    if (!ImageDyn) return;
    const int32_t dmin = ImageDyn->GetDataMin(), dmax = ImageDyn->GetDataMax();
    // Overwrites every entry present with the full data range, so presets with their own limits
    // must be added after this call, as InitDynamic does.
    for (TDynPrefs& p : Params) {
        p.Max = dmax;
        p.Min = dmin;
    }
    // setRange may clamp a bar's value and so fire its handler, which must not take this for a
    // drag.
    ++programMoves;
    for (QSlider* b : {Maximum, Center, Minimum}) b->setRange(dmin, dmax);
    --programMoves;
    SetTrackBarPosition(dmin, dmax);
}

void TDynamicModel::SetTrackBarPosition(int32_t min, int32_t max) {
    Move(Maximum, max);
    Move(Minimum, min);
    PlaceCenter();
}

// The listener is told only when ChangeDyn returns true. A choice from the list is sent at once;
// bar moves go through the delay, so that a drag does not cause a notification at each step.
void TDynamicModel::ChangeDynamic(bool immediate) {
    if (!OnChange || !ImageDyn) return;
    if (ImageDyn->ChangeDyn(Minimum->value(), Maximum->value())) {
        if (immediate)
            OnChange(owner);
        else
            ChangeBar();
    }
}

void TDynamicModel::ChangeBar() {
    Delay.ChangeBar();
}

void TDynamicModel::TimerAction() {
    if (OnChange && Delay.Tick()) OnChange(owner);
}

void TDynamicModel::SendPending() {
    // Flush comes first so that the timer is stopped even when nobody listens.
    if (Delay.Flush() && OnChange) OnChange(owner);
}

void TDynamicModel::UserChanged() {
    LastCenter = Center->value();
    // The bars no longer match the chosen entry, so the list switches to the user's own row. The
    // control has an empty list until LoadParameter is called, hence the test.
    if (ParamsList->count() > 1) {
        const QSignalBlocker block(ParamsList);
        ParamsList->setCurrentIndex(1);
    }
    SaveButton->setEnabled(true);
    ChangeDynamic(false);
}

void TDynamicModel::MaximumChange() {
    if (!ImageDyn) return;
    if (programMoves == 0) {
        if (Maximum->value() > Minimum->value()) {
            Move(Center, (Maximum->value() + Minimum->value()) / 2);
        } else {
            // The maximum cannot pass the minimum: with the minimum at 100, a drag to 80 ends at
            // 101 and the centre goes to 101 too. Otherwise the centre takes the middle, 200 for
            // 100 and 300.
            Move(Maximum, Minimum->value() + 1);
            Move(Center, Maximum->value());
        }
        UserChanged();
    }
    // Done for program moves too, so the edit follows the bar whatever moved it.
    MaxEdit->setText(QString::number(Maximum->value()));
}

void TDynamicModel::MinimumChange() {
    if (!ImageDyn) return;
    if (programMoves == 0) {
        if (Minimum->value() < Maximum->value()) {
            Move(Center, (Maximum->value() + Minimum->value()) / 2);
        } else {
            // The mirror case: with the maximum at 300, a minimum dragged to 350 stops at 299 and
            // the centre goes to 300.
            Move(Minimum, Maximum->value() - 1);
            Move(Center, Maximum->value());
        }
        UserChanged();
    }
    MinEdit->setText(QString::number(Minimum->value()));
}

void TDynamicModel::CenterChange() {
    if (!ImageDyn) return;
    if (programMoves == 0) {
        // Moving the centre shifts the window without changing its width: from 100 to 300, a
        // centre moved from 200 to 250 gives d = 50 and a window of 150 to 350.
        const int d = Center->value() - LastCenter;
        // In 64 bits: a shift of a bar at the end of a 32-bit range must not wrap.
        if (int64_t{Maximum->value()} + d > Maximum->maximum() ||
            int64_t{Minimum->value()} + d < Minimum->minimum()) {
            // A shift past either end is refused whole, not shortened. In a range of 0 to 4095, a
            // window of 3000 to 4000 dragged by 200 would reach 4200, so the centre returns to
            // 3500.
            const int mean = (Maximum->value() + Minimum->value()) / 2;
            if (settings.refusedCenterMoveIsUsers) {
                // Set before setValue, which calls this method again as a user's move: d is then
                // 0, the bars stay, and UserChanged still runs. The other branch only puts the
                // centre and its edit back.
                LastCenter = mean;
                Center->setValue(mean);
            } else {
                Move(Center, mean);
            }
            CenterEdit->setText(QString::number(Center->value()));
            return;
        }
        Move(Maximum, Maximum->value() + d);
        Move(Minimum, Minimum->value() + d);
        UserChanged();
    }
    CenterEdit->setText(QString::number(Center->value()));
}

void TDynamicModel::EditEnter(QLineEdit* edit) {
    if (settings.clearEditOnEntry) {
        // If nothing is typed, EditExit puts the bar's value back.
        edit->clear();
    } else {
        edit->setFocus();
        // After the event that gave the focus: a mouse press would otherwise undo the selection.
        edit->selectAll();
        QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    }
}

void TDynamicModel::EditExit(QLineEdit* edit) {
    if (edit->text().trimmed().isEmpty()) edit->setText(QString::number(BarOf(edit)->value()));
}

void TDynamicModel::EditKeyEnter(QLineEdit* edit) {
    // Limits apply as in a drag: 50 typed as maximum with the minimum at 100 ends at 101. Text
    // that is no number is replaced by the bar's value.
    QSlider* bar = BarOf(edit);
    int v = 0;
    // Moved as the user's change: the edit acts for its bar.
    if (ParseInteger(edit->text().trimmed(), v)) bar->setValue(v);
    // Also when the bar did not move (a clamped or unchanged value), the edit shows where it is.
    edit->setText(QString::number(bar->value()));
}

void TDynamicModel::ParamsListChange(int index) {
    if (!ImageDyn || index < 0 || static_cast<size_t>(index) >= Params.size()) return;
    SaveButton->setEnabled(false);
    // The slider clamps to the image's range: an entry starting at -1400 on data starting at -1024
    // puts the minimum at -1024. The centre is placed last because it is computed from both bars.
    Move(Maximum, Params[index].Max);
    Move(Minimum, Params[index].Min);
    PlaceCenter();
    ChangeDynamic(true);
}

// Overwrites the selected entry in Params; after a bar change that is normally the user's own row.
void TDynamicModel::SaveButtonClick() {
    const int index = ParamsList->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= Params.size()) return;
    Params[index].Max = Maximum->value();
    Params[index].Min = Minimum->value();
    SaveButton->setEnabled(false);
}

bool TDynamicModel::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && (edit == MaxEdit || edit == CenterEdit || edit == MinEdit)) {
        switch (event->type()) {
            case QEvent::FocusIn: EditEnter(edit); break;
            case QEvent::FocusOut: EditExit(edit); break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    EditKeyEnter(edit);
                    // Swallowed, since a dialog would otherwise react to Enter by pressing its
                    // default button.
                    return true;
                }
                break;
            }
            default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- the control ---

namespace {

// Each group is left, top, width and height, in the order Place reads them.
const TDynamicModel::Layout kControlLayout = {
    {107, 7, 126, 22}, {243, 7, 81, 20},  {53, 35, 236, 30}, {288, 35, 36, 21},
    {53, 63, 236, 30}, {288, 63, 36, 21}, {53, 91, 236, 30}, {288, 91, 36, 21},
};

const TDynamicModel::Layout kPopupLayout = {
    {101, 62, 126, 21}, {237, 61, 88, 24},  {93, 96, 236, 30},  {331, 94, 36, 21},
    {93, 121, 236, 30}, {331, 123, 36, 21}, {93, 150, 236, 30}, {331, 151, 36, 21},
};

}  // namespace

// The bars start at 0..4095 on the control and 0..0 on the form.
void TDynamicModel::StartBars(int top) {
    // With no image set yet the change handlers return at once, so plain setValue is enough here,
    // but the edits must be filled by hand. A top of 4095 puts the centre at 2047.
    for (QSlider* b : {Maximum, Center, Minimum}) b->setRange(0, top);
    Maximum->setValue(top);
    Minimum->setValue(0);
    MaxEdit->setText(QString::number(Maximum->value()));
    MinEdit->setText(QString::number(Minimum->value()));
    Center->setValue((Maximum->value() + Minimum->value()) / 2);
    LastCenter = Center->value();
}

TDynamic::TDynamic(QWidget* owner)
    : QWidget(owner), OnChange((model = new TDynamicModel(this, kControlLayout, {true}))->OnChange) {
    resize(350, 140);
    panelwerk_forms::SetFormFont(this);
    Caption(this, "DefinedSettingsLabel", "Defined settings", 7, 12);
    Caption(this, "MaximumLabel", "Maximum", 7, 40);
    Caption(this, "CenterLabel", "Center", 7, 68);
    Caption(this, "MinimumLabel", "Minimum", 7, 96);
    model->StartBars(4095);
}

void TDynamic::LoadParameter() {
    model->LoadParameter();
}

// --- the form ---

TPopupDynamic::TPopupDynamic(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      OnChange((model = new TDynamicModel(this, kPopupLayout, {false}))->OnChange) {
    setWindowTitle("Quorvel");
    setFixedSize(372, 182);
    panelwerk_forms::SetFormFont(this);
    QFrame* title = panelwerk_forms::TitlePanel(this, "TitlePanel", -3, 0, 476, 50);
    panelwerk_forms::TitleLabel(title, "Label3", "Change the dynamic of image", 9, 14);
    QPalette hot = palette();
    hot.setColor(QPalette::WindowText, hot.color(QPalette::Link));
    for (QLabel* l :
         {Caption(this, "lblReglages", "Defined settings :", 8, 67),
          Caption(this, "lblMax", "Maximum :", 8, 96), Caption(this, "lblCentre", "Center :", 8, 128),
          Caption(this, "lblMin", "Minimum :", 8, 156)})
        l->setPalette(hot);
    // All bars stay at 0 until InitDynamic supplies an image with its range.
    model->StartBars(0);
    model->LoadParameter();
    // Keeps the first focus off the edits, where gaining it would clear or select their text.
    model->Maximum->setFocus();
    panelwerk_forms::CentreOnScreen(this);
}

void TPopupDynamic::InitDynamic(DCM_STRUCT* const& image) {
    if (!image || !image->Disp) return;
    model->SetImage(image->Disp.get());
    if (!model->ImageDyn) return;
    if (image->GetModalityNumber() == 1) {
        // Names are UTF-8, as AddParamToList expects. Where negative minimums are clamped, -20 to
        // 100 is stored as 0 to 100.
        static const struct {
            const char* name;
            int32_t min, max;
        } presets[] = {{"Abdomen", -125, 225}, {"Pelvis", -175, 275},     {"Mediastin", -125, 225},
                       {"Poumon", -1400, 200}, {"Os", 200, 400},          {"Sinus", -1600, 2400},
                       {"Larynx", -10, 170},   {"Cr\xc3\xa2ne", -20, 100}};
        for (const auto& p : presets) model->AddParamToList(p.name, p.min, p.max);
        // Room for the two entries of LoadParameter and these eight without scrolling.
        model->ParamsList->setMaxVisibleItems(10);
    }
}

void TPopupDynamic::done(int result) {
    // A change still waiting for the timer is sent before the dialog closes, so the last drag
    // reaches the listener.
    model->SendPending();
    QDialog::done(result);
}

void TPopupDynamic::Execute(bool modal) {
    if (modal)
        exec();
    else
        show();
}
