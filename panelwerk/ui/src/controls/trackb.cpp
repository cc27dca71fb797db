// The titled track bar: value model, edit and buttons, layout.
#include <Panelwerk/trackb.h>
#include <StdForms/std_dialogs.h>

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <cmath>

namespace {

// Slack for comparisons of values that went through a step of 0.1 or 0.01 (0.1 x 3 is not 0.3).
constexpr double kSlack = 1e-9;

// Rounds up, but takes the slack off first: 2.5 gives 3, while 3.0000000000000004, a whole number
// with rounding noise, stays 3 instead of becoming 4.
int CeilDiv(double a, double f) {
    return static_cast<int>(std::ceil(a / f - kSlack));
}

// Cuts towards zero after pushing the value away from zero by the slack, so that 0.29 x 100, which
// comes out just below 29, gives 29 and not 28.
int TruncPosition(double q) {
    return static_cast<int>(q >= 0 ? std::trunc(q + kSlack) : std::trunc(q - kSlack));
}

void SetLeftOf(QWidget* w, int x) {
    w->move(x, w->y());
}
void SetTopOf(QWidget* w, int y) {
    w->move(w->x(), y);
}
void SetWidthOf(QWidget* w, int width) {
    w->resize(width, w->height());
}
void SetHeightOf(QWidget* w, int height) {
    w->resize(w->width(), height);
}

}  // namespace

// Takes an optional leading sign, digits and one decimal mark, either "." or the locale's own.
// Spaces, exponents and group separators are refused, and so is a text without digits such as "-".
// Use v only when the result is true.
bool TrackB_ParseNumber(const QString& text, double& v) {
    const QString mark = QLocale().decimalPoint();
    QString plain;
    bool digit = false, decimal = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == 0 && (c == '+' || c == '-')) {
            if (c == '-') plain += '-';
        } else if (c >= '0' && c <= '9') {
            plain += c;
            digit = true;
        } else if ((c == '.' || QString(c) == mark) && !decimal) {
            plain += '.';
            decimal = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    bool ok = false;
    v = plain.toDouble(&ok);  // QString::toDouble reads "." whatever the locale
    return ok && std::isfinite(v);
}

// The bar and the labels are children of the panel, while the buttons and the edit are its
// siblings. Layout code has to add the panel's place when it lines the latter up with the bar.
TTrackB::TTrackB(QWidget* owner) : QWidget(owner) {
    setWindowTitle("Barre de selection");
    panel = new QFrame(this);
    panel->setObjectName("Panel");
    panel->setFrameShape(QFrame::NoFrame);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(247, 246, 245));
    panel->setPalette(pal);
    panel->setGeometry(0, 0, 255, 70);

    bar = new QSlider(Qt::Horizontal, panel);
    bar->setObjectName("Bar");
    bar->setRange(0, 255);
    bar->setTickInterval(1);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setGeometry(0, 15, 255, 35);

    titleLabel = new QLabel("Scrolling Bar", panel);
    titleLabel->setObjectName("TitleLabel");
    titleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    titleLabel->setGeometry(0, 0, 255, titleLabel->sizeHint().height());
    minLabel = new QLabel("0", panel);
    minLabel->setObjectName("MinLabel");
    minLabel->move(5, 50);
    minLabel->adjustSize();
    maxLabel = new QLabel("255", panel);
    maxLabel->setObjectName("MaxLabel");
    maxLabel->move(245, 50);
    maxLabel->adjustSize();

    // The step buttons are 10 pixels high: a small font and no padding keep their sign visible.
    QFont small = font();
    small.setPixelSize(9);
    const auto makeButton = [&](const char* name, const char* caption, int top) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setFont(small);
        // Without focus of their own, the buttons do not take it from the edit, so a click does
        // not run editExit.
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet("QPushButton { padding: 0px; }");
        b->setGeometry(247, top, 30, 10);
        return b;
    };
    upButton = makeButton("UpButton", "+", 15);
    downButton = makeButton("DownButton", "-", 25);

    edit = new QLineEdit("0", this);
    edit->setObjectName("Edit");
    edit->setGeometry(269, 15, 30, 20);
    edit->setTextMargins(0, 0, 0, 0);
    edit->installEventFilter(this);

    // Connected after the range is set, so that building the control raises no change.
    connect(bar, &QSlider::valueChanged, this, [this](int) { barChange(); });
    connect(upButton, &QPushButton::clicked, this, [this] { upClick(); });
    connect(downButton, &QPushButton::clicked, this, [this] { downClick(); });

    // Lays the parts out for the first time. The height given here does not last, as barResize
    // sets its own.
    SetSize(320, 200);
}

TTrackB::~TTrackB() = default;

// --- numbers ---

QString TTrackB::Number(double v) const {
    QLocale locale;
    // Group separators would not survive reading back: in a German locale 1000 would show as
    // "1.000", which TrackB_ParseNumber takes for 1. The 15 digits below hide rounding noise, so
    // 0.1 x 3 shows as 0.3.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(v, 'g', 15);
}

void TTrackB::ShowValue(double v) {
    edit->setText(Number(v));
}

void TTrackB::MessageM() const {
    Std_MessageDialog("Veuillez entrer un nombre compris entre " + std::to_string(minimum) + " et " +
                          std::to_string(maximum),
                      mtInformation, "Erreur");
}

// Slider positions per unit of value, in whole numbers: a maximum of 255 in steps of 0.1 has 2550
// positions, so K is 10.
int TTrackB::K() const {
    return maximum != 0 ? bar->maximum() / maximum : 0;
}

int TTrackB::BarMaximum() const {
    return bar->maximum();
}
int TTrackB::BarPosition() const {
    return bar->value();
}

void TTrackB::Raise() {
    if (OnChange) OnChange(this);
}

// A flipped bar counts from its far end: with K 10 and 2550 positions, 2.9 is position 29, or 2521
// when flipped. If the position changes, barChange runs before this returns, rewriting the value
// and the edit and raising the change.
void TTrackB::SetPositionFromValue(double v) {
    const double q = K() * v;
    bar->setValue(flipped ? TruncPosition(bar->maximum() - q) : TruncPosition(q));
}

// --- value ---

double TTrackB::GetValue() const {
    // Reads the text as it stands, including one typed but not confirmed. An unreadable or empty
    // text counts as 0, and the edit is empty just after it gains the focus.
    double v = 0;
    return TrackB_ParseNumber(edit->text(), v) ? v : 0.0;
}

void TTrackB::SetValue(double v) {
    if (v < minimum - kSlack || v > maximum + kSlack) {
        MessageM();
        // The value is kept and the edit goes back to what the slider shows. The change is raised
        // below in this case as well.
        edit->setText(Number(static_cast<double>(maximum) / bar->maximum() * bar->value()));
    } else {
        value = v;
        // When the slider moves, barChange replaces the value by a whole number of steps: 2.55 in
        // steps of 0.1 lands on position 25 and becomes 2.5. Listeners are then called twice,
        // there and at the end here, so they must bear being run again.
        SetPositionFromValue(v);
    }
    Raise();
}

// Runs for drags and for setValue from code alike, and is where the limit is enforced. With step 1
// and limit 200, position 210 snaps back to 200; when the limit is inverted, positions below it
// snap up instead.
void TTrackB::barChange() {
    const int p = bar->value();
    if (!flipped) {
        if ((!limitInverted && p * step > upperStop + kSlack) ||
            (limitInverted && p * step < lowerStop - kSlack))
            bar->setValue(CeilDiv(limit, step));
    } else {
        // Flipped positions run against the value: with 255 positions and limit 200 the stop is at
        // 55, and anything below it would mean a value above 200.
        if ((!limitInverted && p < lowerStop) || (limitInverted && p > upperStop))
            bar->setValue(bar->maximum() - limit);
    }
    // A snap back ran this handler again with the final position; this run reports it once more.
    const int now = bar->value();
    value = flipped ? (bar->maximum() - now) * step : now * step;
    ShowValue(value);
    Raise();
}

// Runs on Return only. An unreadable text restores the last value and raises nothing; a number out
// of range restores it too, but the change is still raised.
void TTrackB::editChange() {
    double v = 0;
    if (!TrackB_ParseNumber(edit->text(), v)) {
        MessageM();
        ShowValue(value);
        return;
    }
    if (v < minimum - kSlack || v > maximum + kSlack) {
        MessageM();
        ShowValue(value);
    } else {
        value = v;
        SetPositionFromValue(v);
    }
    Raise();
}

// The edit is emptied for typing when it gains the focus, and editExit puts the value back if
// nothing was typed. A text left unconfirmed stays in the edit without becoming the value.
void TTrackB::editEnter() {
    edit->clear();
}

void TTrackB::editExit() {
    if (edit->text().isEmpty()) ShowValue(value);
}

void TTrackB::Step(double delta) {
    double x = value + delta;
    if (x < minimum - kSlack || x > maximum + kSlack) {
        MessageM();
        return;
    }
    // The check above lets a value pass by the slack, so it is brought back exactly onto the
    // bound.
    x = std::min(std::max(x, static_cast<double>(minimum)), static_cast<double>(maximum));
    value = x;
    ShowValue(x);
    // No change is raised here directly: the slider's move does it through barChange.
    SetPositionFromValue(x);
}

void TTrackB::upClick() {
    Step(step);
}
void TTrackB::downClick() {
    Step(-step);
}

bool TTrackB::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit) {
        switch (event->type()) {
            case QEvent::FocusIn: editEnter(); break;
            case QEvent::FocusOut: editExit(); break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    editChange();
                    // Return stops here, so it does not reach the dialog as well. Focus events go
                    // on to the edit, which needs them for its cursor.
                    return true;
                }
                break;
            }
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- range, step, limit ---

void TTrackB::SetMin(int a) {
    // The minimum must lie strictly between 0 and the maximum; anything else is ignored without a
    // message.
    if (!(0 < a && a < maximum)) return;
    minimum = a;
    bar->setMinimum(a);
    // On a flipped bar the two labels have changed places.
    QLabel* label = flipped ? maxLabel : minLabel;
    label->setText(QString::number(a));
    label->adjustSize();
    SetFrequencyValues(step);
    ReplaceCursor();
}

void TTrackB::SetMax(int a) {
    if (!(a > minimum)) return;
    maximum = a;
    QLabel* label = flipped ? minLabel : maxLabel;
    label->setText(QString::number(a));
    label->adjustSize();
    // The number of positions depends on the maximum, so it is worked out again before
    // ReplaceCursor, which reads it. The slider returns to its starting end, so the earlier value
    // is lost.
    SetFrequencyValues(step);
    ReplaceCursor();
}

void TTrackB::SetFrequencyValues(double f) {
    // Allows for rounding around the three steps; the division below then decides exactly.
    if (!(std::fabs(f - 1.0) <= 0.001 || std::fabs(f - 0.1) <= 0.001 || std::fabs(f - 0.01) <= 0.001)) {
        Std_MessageDialog("Veuillez entrer une valeur unitaire (comme 1 ou 0.1 ou 0.01)", mtInformation,
                          "Probleme de saisie");
        return;
    }
    // A maximum of 255 in steps of 0.1 gives 2550 positions. A step of 0.0995 passes the first
    // check, but 2563 such steps make 255.02, so it is refused and the old step stays.
    const int n = CeilDiv(maximum, f);
    if (std::fabs(n * f - maximum) > 0.001) {
        Std_MessageDialog("Veuillez entrer un diviseur du max ", mtInformation, "Probleme de saisie");
        return;
    }
    bar->setMaximum(n);
    step = f;
    SetTickFrequency(f);
}

void TTrackB::SetTickFrequency(double t) {
    if (t < step || t > maximum) {
        Std_MessageDialog("Veuillez entrer un nombre compris entre " + Number(step).toStdString() + " et " +
                              std::to_string(maximum),
                          mtInformation, "ErreurTicks");
        return;
    }
    // Ticks must fall on whole steps: with a step of 0.1, 0.5 is five steps and passes, while 0.25
    // rounds up to three, makes 0.3 and is refused.
    const int m = CeilDiv(t, step);
    if (std::fabs(m * step - t) > 0.001) {
        Std_MessageDialog("Veuillez entrer un multiple de frequencyValues", mtInformation, "Saisie");
        return;
    }
    bar->setTickInterval(static_cast<int>(t));
    tickStep = t;
}

// Only sets the stops; barChange applies them at the slider's next move. With maximum 255, step 1
// and limit 200 the stops are 200 and 55, the second being the mirrored place for a flipped bar.
// Inverted, the limit is the lower stop.
void TTrackB::SetLimit(int a) {
    if (a < minimum || a > maximum) return;
    limit = a;
    const int L = K() * a;
    if (!limitInverted) {
        upperStop = L;
        lowerStop = maximum - L;
    } else {
        lowerStop = L;
        upperStop = maximum - L;
    }
}

void TTrackB::SetInvert(bool b) {
    if (b == limitInverted) return;
    // Set before SetLimit, which picks its branch by it. With stops 55 and 200 at step 1,
    // inverting makes 55 the limit and keeps both stops, but now values below 55 are barred. The
    // slider then goes to the end that is allowed.
    limitInverted = b;
    if (b) {
        SetLimit(lowerStop);
        bar->setValue(bar->maximum());
        if (flipped) bar->setValue(0);
    } else {
        SetLimit(upperStop);
        bar->setValue(0);
        if (flipped) bar->setValue(bar->maximum());
    }
}

// Exchanges the labels and sends the slider to the end where the value is lowest.
void TTrackB::SetFlip(bool b) {
    if (b == flipped) return;
    flipped = b;
    minLabel->setText(QString::number(b ? maximum : minimum));
    maxLabel->setText(QString::number(b ? minimum : maximum));
    minLabel->adjustSize();
    maxLabel->adjustSize();
    if (b) {
        bar->setValue(bar->maximum());
        // Worked out here too, since a slider already at that end sends no signal and barChange
        // would not run.
        value = (bar->maximum() - bar->value()) * step;
    } else {
        bar->setValue(bar->minimum());
        value = bar->value() * step;
    }
    ShowValue(value);
}

void TTrackB::ReplaceCursor() {
    // The starting end is 0 for a plain bar and the maximum for one that is flipped or has an
    // inverted limit; with both it is 0 again. The slider itself raises 0 to its minimum.
    int position = flipped ? bar->maximum() : 0;
    if (limitInverted) position = bar->maximum() - position;
    bar->setValue(position);
}

// --- texts and ticks ---

std::string TTrackB::GetTitle() const {
    return titleLabel->text().toStdString();
}

void TTrackB::SetTitle(const std::string& title) {
    titleLabel->setText(QString::fromStdString(title));
    titleLabel->setGeometry(0, 0, bar->width(), titleLabel->sizeHint().height());
}

bool TTrackB::GetTicks() const {
    return bar->tickPosition() != QSlider::NoTicks;
}

void TTrackB::SetTicks(bool on) {
    if (on)
        bar->setTickPosition(tickStyle == OnBottom ? QSlider::TicksBelow
                             : tickStyle == OnTop  ? QSlider::TicksAbove
                                                   : QSlider::TicksBothSides);
    else
        bar->setTickPosition(QSlider::NoTicks);
    // The height depends on the ticks, so the layout has to follow.
    barResize();
}

void TTrackB::SetTickStyle(Style s) {
    tickStyle = s;
    // A style chosen while the ticks are off is kept until they are turned on.
    if (GetTicks()) SetTicks(true);
}

// --- layout ---

void TTrackB::SetSize(int w, int h) {
    if (w == width() && h == height()) return;
    resize(w, h);
    // Called directly, because Qt holds back the resize event of a hidden widget until it is
    // shown.
    barResize();
}

void TTrackB::SetBounds(int left, int top, int w, int h) {
    move(left, top);
    resize(w, h);
    barResize();
}

void TTrackB::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    barResize();
}

int TTrackB::GetLength() const {
    return vertical ? bar->height() : bar->width();
}

// Sizes the whole control from the bar's length v; barResize does the reverse. The flag keeps the
// resize events caused here from starting another layout, and its old state is put back for a
// caller that had already set it.
void TTrackB::SetLength(int v) {
    const bool wasResizing = resizing;
    resizing = true;
    if (!vertical) {
        resize(v + edit->width() + upButton->width() + gap, height());
        SetWidthOf(bar, v);
        SetWidthOf(panel, v + 10);
        SetLeftOf(maxLabel, v - 20);
        // Buttons follow the bar wherever the panel sits (with the edit before the bar too).
        SetLeftOf(upButton, panel->x() + v + gap);
        SetLeftOf(downButton, panel->x() + v + gap);
        if (!atLeft) SetLeftOf(edit, upButton->x() + upButton->width() + gap);
        titleLabel->setGeometry(0, 0, bar->width(), titleLabel->sizeHint().height());
    } else {
        // Both buttons stack under the bar.
        resize(width(), v + edit->height() + upButton->height() + downButton->height() + gap);
        SetHeightOf(bar, v);
        SetHeightOf(panel, v + 10);
        SetTopOf(maxLabel, v - 20);
        // Down under up, as in the horizontal layout (they would cover each other otherwise).
        SetTopOf(upButton, panel->y() + v + gap);
        SetTopOf(downButton, upButton->y() + upButton->height());
        if (!atLeft) SetTopOf(edit, upButton->y() + upButton->height() + gap);
    }
    resizing = wasResizing;
}

// Derives the bar's length from the control's: 297 wide with a gap of 0, an edit of 30 and buttons
// of 30 leaves 237.
void TTrackB::barResize() {
    if (resizing) return;
    resizing = true;
    if (!vertical) {
        resizing = false;
        SetLength(width() - gap - edit->width() - upButton->width());
        resizing = true;
        int h = infos ? 70 : 32;
        // Hidden ticks decide the height even when the infos are shown. A height given by a caller
        // is replaced each time on a horizontal bar, as is the width on a vertical one.
        if (!GetTicks()) h = 25;
        resize(width(), h);
    } else {
        resizing = false;
        // The inverse of SetLength, which counts the buttons' heights along a vertical bar.
        SetLength(height() - gap - edit->height() - upButton->height() - downButton->height());
        resizing = true;
        resize(infos ? 70 : 35, height());
    }
    resizing = false;
}

void TTrackB::SetSpace(int s) {
    // A space of 10 gives a gap of 2; below 8 the gap is negative and the parts overlap.
    gap = s - 8;
    if (!vertical && atLeft) SetLeftOf(panel, edit->width() + gap);
    if (vertical && atLeft) SetTopOf(panel, edit->height() + gap);
    if (vertical && !atLeft) {
        SetTopOf(panel, 0);
        SetTopOf(edit, panel->height() + gap - 15);
    }
    barResize();
}

void TTrackB::SetInfos(bool b) {
    infos = b;
    // A vertical bar's 70-pixel column has no room for the title.
    titleLabel->setVisible(b && !vertical);
    minLabel->setVisible(b);
    maxLabel->setVisible(b);
    // Holds back resizeEvent while the parts are only half moved; the single layout follows at the
    // end.
    resizing = true;
    if (!b) {
        SetTopOf(edit, 0);
        if (vertical) {
            resize(30, height());
        } else {
            resize(width(), 30);
            // The bar sits 15 pixels down in the panel, so this brings it to the top edge, level
            // with the edit, and pushes the title's strip out of view.
            SetTopOf(panel, -15);
            // The buttons rise with the bar, as in a horizontal bar turned without infos.
            SetTopOf(upButton, 0);
            SetTopOf(downButton, 10);
        }
    } else if (vertical) {
        resize(70, height());
        minLabel->move(40, 0);
        maxLabel->move(40, bar->height() - 7);
    } else {
        SetTopOf(panel, 0);
        SetTopOf(edit, 15);
        SetTopOf(upButton, 15);
        SetTopOf(downButton, 25);
        resize(width(), 70);
        SetTopOf(bar, 15);
        minLabel->move(5, 50);
        maxLabel->move(panel->width() - 20, 50);
    }
    resizing = false;
    // Changing the height is a resize.
    barResize();
}

void TTrackB::SetLeft(bool b) {
    if (b) {
        if (!vertical) {
            SetLeftOf(panel, edit->width() + gap);
            SetLeftOf(upButton, panel->x() + panel->width() + gap);
            SetLeftOf(downButton, panel->x() + panel->width() + gap);
        } else {
            SetTopOf(edit, 0);
            SetTopOf(panel, edit->height() + gap);
            SetTopOf(upButton, panel->y() + panel->height() + gap);
            SetTopOf(downButton, upButton->y() + upButton->height());
        }
        SetLeftOf(edit, 0);
    } else {
        SetLeftOf(panel, 0);
        if (vertical) {
            SetTopOf(panel, 0);
            SetTopOf(edit, panel->height() + gap - 15);
            SetTopOf(upButton, edit->y() + edit->height() + gap);
            SetTopOf(downButton, upButton->y() + upButton->height());
        } else {
            SetLeftOf(edit, upButton->x() + upButton->width() + gap);
            SetLeftOf(upButton, bar->x() + bar->width() + gap);
            SetLeftOf(downButton, bar->x() + bar->width() + gap);
        }
    }
    // Has to be set before barResize: SetLength reads it to decide whether the edit follows the
    // buttons or stays in front of the bar.
    atLeft = b;
    barResize();
}

void TTrackB::SetVertical(bool b) {
    if (b == vertical) return;
    // Taken before the flag changes, since GetLength picks the bar's height or width by it.
    const int length = GetLength();
    vertical = b;
    // The calls up to the end of the turn, SetLeft included, must not lay out a control whose
    // sides are not yet exchanged.
    resizing = true;
    if (!b) {
        bar->setOrientation(Qt::Horizontal);
        titleLabel->setVisible(infos);
        bar->setInvertedAppearance(false);
        bar->resize(bar->height(), bar->width());
        SetLeftOf(edit, atLeft ? 0 : panel->width() + gap);
        if (infos) {
            SetTopOf(panel, 0);
            SetTopOf(edit, 15);
            SetTopOf(bar, 15);
            SetTopOf(upButton, 15);
            SetTopOf(downButton, 25);
            minLabel->move(5, 50);
            maxLabel->move(panel->width() - 10, 50);
        } else {
            SetTopOf(edit, 0);
            SetTopOf(upButton, 0);
            SetTopOf(downButton, 10);
            SetTopOf(panel, -15);
            SetTopOf(bar, 15);
        }
    } else {
        panel->move(0, edit->height() + gap);
        edit->move(0, 0);
        SetTopOf(bar, 0);
        const int w = bar->width();
        bar->setOrientation(Qt::Vertical);
        titleLabel->setVisible(false);
        // Position 0 at the top, as the value grows downwards.
        bar->setInvertedAppearance(true);
        bar->resize(bar->height(), w);
        SetLeftOf(upButton, 0);
        SetLeftOf(downButton, 0);
        if (infos) {
            minLabel->move(40, 0);
            maxLabel->move(40, bar->height() - 7);
        }
    }
    // The edit always ends before the bar; the size exchange below lays the control out once.
    SetLeft(true);
    // A control 297 wide and 70 high becomes 70 wide and 297 high. One that is already taller than
    // wide when turned upright keeps its size.
    if (!(vertical && height() > width())) {
        resize(height(), width());
        panel->resize(panel->height(), panel->width());
    }
    resizing = false;
    // Gives the bar the length it had before the turn and fits the control around it.
    SetLength(length);
    barResize();
}
