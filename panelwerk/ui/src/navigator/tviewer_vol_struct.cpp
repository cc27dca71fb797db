// The volume slice viewer: slices of a volume (optionally fused with a second one) in a square
// viewer with a slice bar, an alpha row and three window rows.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Panelwerk/tviewer_vol_struct.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

namespace {

constexpr int kBarWidth = 21;    // the slice bar's width, and every row's height
constexpr int kRowStep = 31;     // from one row to the next
constexpr int kLabelWidth = 50;  // labels start at 1 and span 50
constexpr int kEditWidth = 29;   // edits sit 30 from the right end of the rows
constexpr int kBothRows = 114;   // P of the geometry by the rows shown
// Three rows, 31 apart and 21 high: 2 * 31 + 21 = 83. An alpha row above them adds one more step,
// 83 + 31 = 114, which is kBothRows. Changing a row's height or step means changing these sums
// too.
constexpr int kWindowRows = 83;
constexpr int kAlphaRow = 21;
constexpr int kAlphaPanel = 31;  // the bottom panel's height with the alpha row only
constexpr short kNormalLut = 0;
constexpr short kPetLut = 5;
constexpr short kNuclearLut = 13;

// The slice's display is what ReBuild_Display (Normal, min, max) makes: range and window min..max,
// the Normal table over its whole range.
bool WindowedAs(const DCM_STRUCT* slice, int min, int max) {
    // A slice whose display was not built yet counts as not windowed, so the caller builds it.
    if (!slice->Disp) return false;
    const IMA_DYN* window = slice->Disp->GetDyn();
    const IMA_LUT* table = slice->Disp->GetLut();
    // Range, window and table must all agree. A slice with the right window but another table, or
    // a narrowed one, is rebuilt as well.
    return window->GetDataMin() == min && window->GetDataMax() == max && window->GetBegin() == min &&
           window->GetEnd() == max && table->GetCurrentLut() == kNormalLut && table->GetBegin() == 0 &&
           table->GetEnd() == 255;
}

}  // namespace

TViewer_vol_struct::TViewer_vol_struct(QWidget* owner) : QWidget(owner) {
    setEnabled(true);
    resize(side + kBarWidth, side + bottomHeight);

    ViewerPanel = new QWidget(this);
    ViewerPanel->setObjectName("ViewerPanel");
    InitializePanel(ViewerPanel, 0, 0, side, side);
    SlicePanel = new QWidget(this);
    SlicePanel->setObjectName("SlicePanel");
    // The helpers take top, left, height, width, not Qt's x, y, width, height: this places the
    // panel at x = side, y = 0, 21 wide and side high.
    InitializePanel(SlicePanel, 0, side, side, kBarWidth);
    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    InitializePanel(BottomPanel, side, 0, bottomHeight, side);

    Viewer = new TViewer2D(ViewerPanel);
    Viewer->setObjectName("Viewer");
    Viewer->setGeometry(0, 0, side, side);
    Viewer->setEnabled(true);
    Viewer->setVisible(true);
    Viewer->SetDisplayImageMenu(true);
    Viewer->SetDisplayImageInfo(true);
    Viewer->SetActivateObjectMenu(true);

    SliceBar = new QScrollBar(Qt::Vertical, SlicePanel);
    SliceBar->setObjectName("SliceBar");
    SliceBar->setFocusPolicy(Qt::StrongFocus);
    InitializeBar(SliceBar, 0, 0, side, kBarWidth);
    // Connected after InitializeBar, so the starting value of 50 does not reach the handler.
    connect(SliceBar, &QScrollBar::valueChanged, this, [this] { imagesBarOnChange(SliceBar); });

    AlphaBar = NewBar("AlphaBar", &TViewer_vol_struct::alphaBarOnChange);
    InitializeBar(AlphaBar, 0, kLabelWidth, kBarWidth, side - kLabelWidth);
    MaximumBar = NewBar("MaximumBar", &TViewer_vol_struct::maxBarOnChange);
    // The 80 is the 50 of the label plus the 30 kept for the edit: with side = 400 the bar spans x
    // from 50 to 370 and the edit starts at 370.
    InitializeBar(MaximumBar, rowOffset, kLabelWidth, kBarWidth, side - 80);
    MinimumBar = NewBar("MinimumBar", &TViewer_vol_struct::minBarOnChange);
    // Top to bottom the rows are Maximum, Center, Minimum, hence two steps down here and one for
    // the center. Display and SetDynamicBar repeat this order and must be kept in line with it.
    InitializeBar(MinimumBar, rowOffset + 2 * kRowStep, kLabelWidth, kBarWidth, side - 80);
    CenterBar = NewBar("CenterBar", &TViewer_vol_struct::centerBarOnChange);
    InitializeBar(CenterBar, rowOffset + kRowStep, kLabelWidth, kBarWidth, side - 80);

    AlphaLabel = new QLabel(BottomPanel);
    AlphaLabel->setObjectName("AlphaLabel");
    InitializeLabel(AlphaLabel, "Alpha", 0, 1, kBarWidth, kLabelWidth);
    MaximumLabel = new QLabel(BottomPanel);
    MaximumLabel->setObjectName("MaximumLabel");
    InitializeLabel(MaximumLabel, "Maximum", rowOffset, 1, kBarWidth, kLabelWidth);
    MinimumLabel = new QLabel(BottomPanel);
    MinimumLabel->setObjectName("MinimumLabel");
    InitializeLabel(MinimumLabel, "Minimum", rowOffset + 2 * kRowStep, 1, kBarWidth, kLabelWidth);
    CenterLabel = new QLabel(BottomPanel);
    CenterLabel->setObjectName("CenterLabel");
    InitializeLabel(CenterLabel, "Center", rowOffset + kRowStep, 1, kBarWidth, kLabelWidth);

    MaximumEdit = NewEdit("MaximumEdit");
    InitializeEdit(MaximumEdit, rowOffset, side - 30, kBarWidth, kEditWidth);
    MinimumEdit = NewEdit("MinimumEdit");
    InitializeEdit(MinimumEdit, rowOffset + 2 * kRowStep, side - 30, kBarWidth, kEditWidth);
    CenterEdit = NewEdit("CenterEdit");
    InitializeEdit(CenterEdit, rowOffset + kRowStep, side - 30, kBarWidth, kEditWidth);
    // The calls above place all the rows; this pass lays them out again by the rows that are
    // switched on.
    Display();
}

TViewer_vol_struct::~TViewer_vol_struct() {
    // The viewer (a child) still names the slices: it forgets them before they go.
    if (Viewer != nullptr) Viewer->ResetImage();
    fused.clear();
    images.clear();
}

// --- layout helpers ---

void TViewer_vol_struct::UpdateSize(QWidget* control, int top, int left, int height, int width) {
    // Turns top, left, height, width into Qt's order. A null control is skipped, so Display can
    // run while rows are deleted, and negative sizes become 0, for instance side - 80 in a very
    // small viewer.
    if (control != nullptr) control->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

void TViewer_vol_struct::InitializePanel(QWidget* panel, int top, int left, int height, int width) {
    panel->setParent(this);
    panel->setEnabled(true);
    panel->setVisible(true);
    UpdateSize(panel, top, left, height, width);
}

void TViewer_vol_struct::InitializeBar(QScrollBar* bar, int top, int left, int height, int width) {
    bar->setEnabled(true);
    bar->setVisible(true);
    bar->setRange(0, 100);
    // On a bar from NewBar this already fires the handler, as the signal is connected by then.
    bar->setValue(50);
    bar->setPageStep(0);
    UpdateSize(bar, top, left, height, width);
}

void TViewer_vol_struct::InitializeLabel(QLabel* label, const QString& caption, int top, int left, int height,
                                         int width) {
    label->setEnabled(true);
    label->setVisible(true);
    label->setText(caption);
    UpdateSize(label, top, left, height, width);
}

void TViewer_vol_struct::InitializeEdit(QLineEdit* edit, int top, int left, int height, int width) {
    edit->setEnabled(true);
    edit->setVisible(true);
    UpdateSize(edit, top, left, height, width);
}

QScrollBar* TViewer_vol_struct::NewBar(const char* name, void (TViewer_vol_struct::*handler)(QObject*)) {
    // The scroll bar is a child of BottomPanel, so Qt deletes it with the panel unless SetAlphaBar
    // or SetDynamicBar deletes it earlier.
    auto* bar = new QScrollBar(Qt::Horizontal, BottomPanel);
    bar->setObjectName(name);
    // A click gives the bar the focus, as the window handlers expect of a move made by hand.
    bar->setFocusPolicy(Qt::StrongFocus);
    // The handler is connected before the caller has set a range or a value, so it can run while
    // the other bars of the window do not exist yet. That is why the window handlers begin by
    // testing all three pointers.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar, handler] { (this->*handler)(bar); });
    return bar;
}

QLineEdit* TViewer_vol_struct::NewEdit(const char* name) {
    auto* edit = new QLineEdit(BottomPanel);
    edit->setObjectName(name);
    // Focus changes and Enter in the field go through eventFilter, which finds the field by
    // comparing pointers.
    edit->installEventFilter(this);
    return edit;
}

int TViewer_vol_struct::RowsHeight() const {
    // The height ModifySize reserves below the square viewer. The case with both rows has to be
    // tested first, as each later test would also hold for it.
    if (alphaRowShown && dynamicEnabled) return kBothRows;
    if (dynamicEnabled) return kWindowRows;
    if (alphaRowShown) return kAlphaRow;
    return 0;
}

bool TViewer_vol_struct::Focused(const QWidget* bar, const QWidget* edit) {
    // Tells a change made by the user from one made by code: handlers move the other bars just
    // when their own bar or edit has the focus. Without this, Maximum would move Center, which
    // would move Maximum again.
    return (bar != nullptr && bar->hasFocus()) || (edit != nullptr && edit->hasFocus());
}

// --- volumes ---

bool TViewer_vol_struct::SetVol(VOL_STRUCT* volume, VOL_STRUCT* second) {
    // A null volume is refused with nothing changed.
    if (volume == nullptr) return false;
    // Everything is resliced before anything is replaced, so a refusal keeps what is shown.
    std::unique_ptr<VOL_IMAGE_LIST> slices = volume->GetImagesListFromFastMPR(volume->GetPlan());
    if (!slices || slices->empty()) return false;
    for (const auto& slice : *slices)
        if (!slice) return false;
    std::vector<std::unique_ptr<DCM_STRUCT>> newFused;
    if (second != nullptr) {
        TSTD_WAIT_BAR bar;
        bar.SetTitle("ReconstructFromImage...");
        bar.SetNbOfSteps(static_cast<int>(slices->size()));
        for (size_t k = 0; k < slices->size(); ++k) {
            DCM_STRUCT* slice = (*slices)[k].get();
            slice->Build_Display();
            std::unique_ptr<DCM_STRUCT> image = second->ReconstructFromImage(slice, static_cast<int>(k));
            // Leaving here drops the new lists, which are still local; the members and the viewer
            // have not been touched.
            if (!image) return false;
            const short modality = image->GetModalityNumber();
            if (modality == 3) {
                image->Build_Display(kNuclearLut, -1, -1, -1, -1);
            } else if (modality == 7) {
                image->Build_Display(kPetLut, -1, -1, -1, -1);
            } else {
                image->Build_Display();
            }
            // One image is added per slice and a failure leaves the method, so fused ends up
            // either empty or as long as images, with fused[k] belonging to images[k]. ShowSlice
            // indexes both with the same k on the strength of this.
            newFused.push_back(std::move(image));
            bar.Step("");
        }
    }
    // The viewer forgets the old slices before they are deleted.
    Viewer->ResetImage();
    images = std::move(*slices);
    fused = std::move(newFused);
    hasImages = true;

    const int count = static_cast<int>(images.size());
    // Opens on the middle slice: index 2 of 5, index 3 of 6, index 0 of a single one.
    const int m = count / 2;
    // The alpha row follows the presence of a second volume. This comes before ShowSlice because
    // SetAlphaBar sets the alpha that ShowSlice hands to the viewer. When a fused pair replaces
    // another and the row is already there, the user's blend is kept.
    if (!fused.empty()) {
        if (!alphaRowShown || AlphaBar == nullptr) SetAlphaBar(true);
    } else if (alphaRowShown) {
        SetAlphaBar(false);
    }
    ShowSlice(m);
    // Blocked because a focused bar would run imagesBarOnChange for each change here, including
    // the clamping of an old position by setRange, and show slices a second time.
    SliceBar->blockSignals(true);
    // Bar values are slice indices, so the last one is count - 1.
    SliceBar->setRange(0, count - 1);
    SliceBar->setValue(m);
    SliceBar->blockSignals(false);
    // A fused pair is shown without the window rows. Their bars and edits are deleted here, so the
    // setup below does not run for it.
    if (!fused.empty()) SetDynamicBar(false);
    if (!dynamicEnabled) return true;

    const int min = volume->data ? volume->data->GetMin() : 0;
    const int max = volume->data ? volume->data->GetMax() : 0;
    // All the ranges are set before the values, or a value outside the old range would be clamped:
    // 3000 would become 100 on a bar still at its initial 0..100.
    for (QScrollBar* bar : {MaximumBar, MinimumBar, CenterBar})
        if (bar != nullptr) bar->setRange(min, max);
    if (MaximumBar != nullptr) MaximumBar->setValue(max);
    if (MinimumBar != nullptr) MinimumBar->setValue(min);
    // Integer division rounds towards zero: -1000 and 3000 give 1000, while -5 and 2 give -1.
    if (CenterBar != nullptr) CenterBar->setValue((min + max) / 2);
    // Written directly as well as through the handlers, since a bar emits valueChanged just for a
    // real change; a bar already at this value would leave the old text standing.
    if (MaximumEdit != nullptr) MaximumEdit->setText(QString::number(max));
    if (MinimumEdit != nullptr) MinimumEdit->setText(QString::number(min));
    if (CenterEdit != nullptr) CenterEdit->setText(QString::number((min + max) / 2));
    // Set by hand because centerBarOnChange does not store it when the center has no focus. A
    // stale value would make the first move of the center shift the window by a wrong distance.
    if (CenterBar != nullptr) lastCenter = CenterBar->value();
    return true;
}

void TViewer_vol_struct::ShowSlice(int k, bool displayCurrent) {
    // There is no check of k here: callers must pass an index inside images.
    DCM_STRUCT* slice = images[static_cast<size_t>(k)].get();
    if (!fused.empty()) {
        // The viewer gets plain pointers while images and fused keep ownership, so those lists may
        // not be emptied or replaced before ResetImage. The displayCurrent argument plays no part
        // in this branch.
        Viewer->SetListImages({slice, fused[static_cast<size_t>(k)].get()});
        if (Viewer->ImageEntries.size() >= 2) {
            // The two weights add up to 1: with alpha at 0.3 the slice gets 0.3 and the fused
            // image 0.7.
            Viewer->ImageEntries[0].alpha = alpha;
            Viewer->ImageEntries[1].alpha = 1.0f - alpha;
        }
    } else {
        // displayCurrent is passed on to the viewer; imagesBarOnChange gives false when it has
        // just rebuilt the slice's display.
        Viewer->SetImage(slice, true, displayCurrent);
        if (!Viewer->ImageEntries.empty()) Viewer->ImageEntries[0].alpha = alpha;
    }
    Viewer->update();
}

int TViewer_vol_struct::getMinImage() const {
    // Gives -1 before a volume has been accepted and while the window rows are removed, as they
    // are for a fused pair. Otherwise the value is the lower end of the window, in the units of
    // the volume's data.
    if (!hasImages || MinimumBar == nullptr) return -1;
    return MinimumBar->value();
}

int TViewer_vol_struct::getMaxImage() const {
    if (!hasImages || MaximumBar == nullptr) return -1;
    return MaximumBar->value();
}

// --- rows ---

void TViewer_vol_struct::SetAlphaBar(bool show) {
    if (show) {
        alphaRowShown = true;
        // With both widgets present this returns at once, leaving the user's alpha and the layout
        // as they are.
        if (AlphaBar != nullptr && AlphaLabel != nullptr) return;
        if (AlphaBar == nullptr) {
            AlphaBar = NewBar("AlphaBar", &TViewer_vol_struct::alphaBarOnChange);
            InitializeBar(AlphaBar, 0, kLabelWidth, kBarWidth, side - kLabelWidth);
            // Moves the window rows one step down, to 31, 62 and 93, to make room. Rows that
            // already exist are moved by Display at the end.
            rowOffset = kRowStep;
        }
        if (AlphaLabel == nullptr) {
            AlphaLabel = new QLabel(BottomPanel);
            AlphaLabel->setObjectName("AlphaLabel");
            InitializeLabel(AlphaLabel, "Alpha", 0, 1, kBarWidth, kLabelWidth);
        }
        // Agrees with the 50 that InitializeBar puts in the new bar: both images weigh the same.
        alpha = 0.5f;
        // A row switched on after both were off brings the panel back.
        BottomPanel->setEnabled(true);
        BottomPanel->setVisible(true);
    } else {
        alphaRowShown = false;
        delete AlphaBar;
        // The null pointer matters after the delete: UpdateSize and alphaBarOnChange test it, and
        // the next SetAlphaBar(true) creates a new bar because of it.
        AlphaBar = nullptr;
        delete AlphaLabel;
        AlphaLabel = nullptr;
        rowOffset = 0;
        // The bottom panel is shared, so it is hidden just when the window rows are off too.
        if (!dynamicEnabled) {
            BottomPanel->setEnabled(false);
            BottomPanel->setVisible(false);
        }
        // A single image gets full weight. Entries already in the viewer are not changed here;
        // ShowSlice applies the value next time.
        alpha = 1.0f;
    }
    // ModifySize works out the new side from the rows now shown, and Display places the widgets by
    // that side, so the order matters.
    ModifySize();
    Display();
}

void TViewer_vol_struct::SetDynamicBar(bool show) {
    if (show) {
        dynamicEnabled = true;
        // Each widget is created just when missing, so a repeated call keeps the existing bars
        // with their values. A new bar starts with range 0..100 and value 50; SetVol is what gives
        // it the range of the volume.
        if (MaximumBar == nullptr) {
            MaximumBar = NewBar("MaximumBar", &TViewer_vol_struct::maxBarOnChange);
            InitializeBar(MaximumBar, rowOffset, kLabelWidth, kBarWidth, side - 80);
        }
        if (CenterBar == nullptr) {
            CenterBar = NewBar("CenterBar", &TViewer_vol_struct::centerBarOnChange);
            InitializeBar(CenterBar, rowOffset + kRowStep, kLabelWidth, kBarWidth, side - 80);
        }
        if (MinimumBar == nullptr) {
            MinimumBar = NewBar("MinimumBar", &TViewer_vol_struct::minBarOnChange);
            InitializeBar(MinimumBar, rowOffset + 2 * kRowStep, kLabelWidth, kBarWidth, side - 80);
        }
        // The table holds the addresses of the member pointers, so the loop can test and fill the
        // members themselves. Row r sits at rowOffset + r * 31: below an alpha row Minimum lands
        // at 31 + 62 = 93 and ends at 114, the height of kBothRows.
        const struct {
            QLabel** label;
            const char* name;
            const char* caption;
            int row;
        } labels[] = {{&MaximumLabel, "MaximumLabel", "Maximum", 0},
                      {&CenterLabel, "CenterLabel", "Center", 1},
                      {&MinimumLabel, "MinimumLabel", "Minimum", 2}};
        for (const auto& l : labels) {
            if (*l.label != nullptr) continue;
            *l.label = new QLabel(BottomPanel);
            (*l.label)->setObjectName(l.name);
            InitializeLabel(*l.label, l.caption, rowOffset + l.row * kRowStep, 1, kBarWidth, kLabelWidth);
        }
        const struct {
            QLineEdit** edit;
            const char* name;
            int row;
        } edits[] = {{&MaximumEdit, "MaximumEdit", 0},
                     {&CenterEdit, "CenterEdit", 1},
                     {&MinimumEdit, "MinimumEdit", 2}};
        for (const auto& e : edits) {
            if (*e.edit != nullptr) continue;
            *e.edit = NewEdit(e.name);
            InitializeEdit(*e.edit, rowOffset + e.row * kRowStep, side - 30, kBarWidth, kEditWidth);
        }
        BottomPanel->setEnabled(true);
        BottomPanel->setVisible(true);
    } else {
        dynamicEnabled = false;
        // Looping over addresses lets the members be reset to null. Handlers, getters and SetVol
        // take a null bar to mean that the window rows are off.
        for (QScrollBar** bar : {&MaximumBar, &CenterBar, &MinimumBar}) {
            delete *bar;
            *bar = nullptr;
        }
        for (QLabel** label : {&MaximumLabel, &CenterLabel, &MinimumLabel}) {
            delete *label;
            *label = nullptr;
        }
        // The panel stays visible as long as the alpha row still needs it.
        if (!alphaRowShown) {
            BottomPanel->setEnabled(false);
            BottomPanel->setVisible(false);
        }
        for (QLineEdit** edit : {&MaximumEdit, &CenterEdit, &MinimumEdit}) {
            delete *edit;
            *edit = nullptr;
        }
    }
    ModifySize();
    Display();
}

// --- size ---

void TViewer_vol_struct::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // ModifySize and ReactToResize call resize() themselves, which brings Qt back here; the flag
    // stops that from starting another round.
    if (!resizing) ReactToResize(this);
}

void TViewer_vol_struct::ReactToResize(QObject*) {
    // The outermost call alone clears the flag. ModifySize, called below, finds it already set and
    // leaves it set, so the Display that follows is still covered.
    const bool outer = !resizing;
    resizing = true;
    // Both sides are first brought into 200..1000, so a viewer dragged to 150 x 1200 goes on as
    // 200 x 1000.
    resize(std::clamp(width(), 200, 1000), std::clamp(height(), 200, 1000));
    ModifySize();
    Display();
    if (outer) resizing = false;
}

void TViewer_vol_struct::ModifySize() {
    const bool outer = !resizing;
    resizing = true;
    const int p = RowsHeight();
    // Two equalities are to hold: height = side + rows and width = side + 21. The height is served
    // first: at 600 x 500 with both rows, side becomes 500 - 114 = 386 and the widget 407 x 500.
    // Switching a row on or off therefore keeps the height and changes the side of the viewer.
    if (side + p != height()) {
        side = height() - p;
        resize(side + kBarWidth, height());
    }
    // Reached with a difference when the height already fitted but the width did not: side 386 in
    // a widget 600 x 500 becomes 579, and the height grows to 693.
    if (side + kBarWidth != width()) {
        side = width() - kBarWidth;
        resize(width(), side + p);
    }
    if (outer) resizing = false;
}

void TViewer_vol_struct::Display() {
    // Everything below is computed from side, rowOffset and the two row flags, so those must be up
    // to date before the call.
    UpdateSize(ViewerPanel, 0, 0, side, side);
    UpdateSize(Viewer, 0, 0, side, side);
    UpdateSize(SlicePanel, 0, side, side, kBarWidth);
    UpdateSize(SliceBar, 0, 0, side, kBarWidth);
    const int rows = RowsHeight();
    // With no rows the panel is hidden and the row widgets, which may be deleted, are left alone.
    // Showing it again is up to SetAlphaBar and SetDynamicBar.
    if (rows == 0) {
        BottomPanel->setVisible(false);
        UpdateSize(BottomPanel, side, 0, 0, side);
        return;
    }
    const int panelHeight = alphaRowShown && dynamicEnabled ? kBothRows
                            : alphaRowShown                 ? kAlphaPanel
                                                            : kWindowRows;
    UpdateSize(BottomPanel, side, 0, panelHeight, side);
    if (alphaRowShown) {
        UpdateSize(AlphaBar, 0, kLabelWidth, kBarWidth, side - kLabelWidth);
        UpdateSize(AlphaLabel, 0, 1, kBarWidth, kLabelWidth);
    }
    if (dynamicEnabled) {
        // SetAlphaBar makes this 0 when it removes the alpha row and 31 when it creates the bar,
        // so the window rows close up or make room.
        const int r = rowOffset;
        UpdateSize(MaximumBar, r, kLabelWidth, kBarWidth, side - 80);
        UpdateSize(CenterBar, r + kRowStep, kLabelWidth, kBarWidth, side - 80);
        UpdateSize(MinimumBar, r + 2 * kRowStep, kLabelWidth, kBarWidth, side - 80);
        UpdateSize(MaximumLabel, r, 1, kBarWidth, kLabelWidth);
        UpdateSize(CenterLabel, r + kRowStep, 1, kBarWidth, kLabelWidth);
        UpdateSize(MinimumLabel, r + 2 * kRowStep, 1, kBarWidth, kLabelWidth);
        UpdateSize(MaximumEdit, r, side - 30, kBarWidth, kEditWidth);
        UpdateSize(CenterEdit, r + kRowStep, side - 30, kBarWidth, kEditWidth);
        UpdateSize(MinimumEdit, r + 2 * kRowStep, side - 30, kBarWidth, kEditWidth);
    }
}

// --- handlers ---

void TViewer_vol_struct::imagesBarOnChange(QObject*) {
    // Reacts to a bar that has the focus, which a click or Tab gives it. A value set by code on an
    // unfocused bar does not change the slice shown.
    if (!SliceBar->hasFocus() || !hasImages) return;
    const int k = SliceBar->value();
    // The range is 0..100 until SetVol fits it to the slices, so the value is checked against the
    // list before use.
    if (k < 0 || k >= static_cast<int>(images.size())) return;
    // The slices are ours and their pixels never change: a display that already has the window of
    // the bars is neither built twice nor its range scanned again. One rebuilt for the bars has the
    // window as its range until the viewer scans the pixels again.
    bool current = true;
    if (dynamicEnabled && MinimumBar != nullptr && MaximumBar != nullptr) {
        DCM_STRUCT* slice = images[static_cast<size_t>(k)].get();
        // Just the slice being displayed was rebuilt while the window bars moved; this brings the
        // others up to date when they are scrolled to.
        if (!WindowedAs(slice, MinimumBar->value(), MaximumBar->value())) {
            slice->ReBuild_Display(kNormalLut, MinimumBar->value(), MaximumBar->value());
            current = false;
        }
    }
    ShowSlice(k, current);
    SliceBar->setToolTip(QString::number(k));
    // setToolTip keeps the slice number for later hovering; showText makes it appear at once, at
    // the top left corner of the bar, while it is being moved.
    QToolTip::showText(SliceBar->mapToGlobal(QPoint(0, 0)), SliceBar->toolTip(), SliceBar);
}

void TViewer_vol_struct::alphaBarOnChange(QObject*) {
    if (Viewer->ImageEntries.empty() || AlphaBar == nullptr) return;
    // The bar's 0..100 becomes 0..1: 70 gives the slice 0.7 and the fused image 0.3. Keeping it in
    // the member lets ShowSlice use the same blend for the next slice.
    alpha = static_cast<float>(AlphaBar->value() * 0.01);
    Viewer->ImageEntries[0].alpha = alpha;
    if (!fused.empty() && Viewer->ImageEntries.size() >= 2) Viewer->ImageEntries[1].alpha = 1.0f - alpha;
    Viewer->update();
}

void TViewer_vol_struct::maxBarOnChange(QObject*) {
    if (MaximumBar == nullptr || MinimumBar == nullptr || CenterBar == nullptr) return;
    if (Focused(MaximumBar, MaximumEdit)) {
        if (MaximumBar->value() > MinimumBar->value()) {
            // Moving Maximum keeps Minimum and centers again: 200 and 100 give 150. The nested
            // centerBarOnChange sees no focus on the center and just updates its text.
            CenterBar->setValue((MaximumBar->value() + MinimumBar->value()) / 2);
            RefreshDynamic();
        } else {
            // Maximum may not reach Minimum. With Minimum at 100 and Maximum dragged to 90, the
            // bar is set to 101; this setValue runs the handler again, and that nested call
            // refreshes the picture, which is why this branch has no refresh of its own.
            MaximumBar->setValue(MinimumBar->value() + 1);
            CenterBar->setValue(MaximumBar->value());
        }
        // centerBarOnChange leaves lastCenter alone when the center is not focused, so it is
        // brought up to date here for the next move of the center.
        lastCenter = CenterBar->value();
    }
    // Outside the focus test, so the text also follows moves made by the center bar or by SetVol.
    if (MaximumEdit != nullptr) MaximumEdit->setText(QString::number(MaximumBar->value()));
}

void TViewer_vol_struct::minBarOnChange(QObject*) {
    if (MaximumBar == nullptr || MinimumBar == nullptr || CenterBar == nullptr) return;
    if (Focused(MinimumBar, MinimumEdit)) {
        if (MaximumBar->value() > MinimumBar->value()) {
            CenterBar->setValue((MaximumBar->value() + MinimumBar->value()) / 2);
            RefreshDynamic();
        } else {
            // The mirror of the Maximum case: with Maximum at 200 and Minimum dragged to 250,
            // Minimum goes back to 199 and the nested call refreshes the picture.
            MinimumBar->setValue(MaximumBar->value() - 1);
            CenterBar->setValue(MaximumBar->value());
        }
        lastCenter = CenterBar->value();
    }
    if (MinimumEdit != nullptr) MinimumEdit->setText(QString::number(MinimumBar->value()));
}

void TViewer_vol_struct::centerBarOnChange(QObject*) {
    if (MaximumBar == nullptr || MinimumBar == nullptr || CenterBar == nullptr) return;
    // Without focus the change came from another handler or from SetVol, which have placed the
    // ends themselves; moving them here as well would shift the window twice.
    if (!Focused(CenterBar, CenterEdit)) {
        if (CenterEdit != nullptr) CenterEdit->setText(QString::number(CenterBar->value()));
        return;
    }
    // The center moves the window as a whole and keeps its width: from 150 to 160, a window of
    // 100..200 becomes 110..210.
    const int d = CenterBar->value() - lastCenter;
    const int max = MaximumBar->value();
    const int min = MinimumBar->value();
    // Both ends are tested before either is moved, so the window is not squeezed against a limit.
    if (max + d <= MaximumBar->maximum() && min + d >= MinimumBar->minimum()) {
        MaximumBar->setValue(max + d);
        MinimumBar->setValue(min + d);
        lastCenter = CenterBar->value();
        RefreshDynamic();
        if (CenterEdit != nullptr) CenterEdit->setText(QString::number(CenterBar->value()));
    } else {
        // Puts the center back in the middle of the unchanged window. With a limit of 205, the
        // move to 110..210 is refused and the center returns to 150; the handler then runs again
        // with a distance of 0 and changes nothing.
        CenterBar->setValue((max + min) / 2);
    }
}

void TViewer_vol_struct::RefreshDynamic() {
    if (MaximumBar == nullptr || MinimumBar == nullptr || SliceBar == nullptr || !hasImages) return;
    const int k = SliceBar->value();
    if (k < 0 || k >= static_cast<int>(images.size())) return;
    // Rebuilds the display of the current slice alone, which keeps dragging quick;
    // imagesBarOnChange rebuilds another slice when it is reached. The viewer already refers to
    // this slice, so a repaint is enough.
    images[static_cast<size_t>(k)]->ReBuild_Display(kNormalLut, MinimumBar->value(), MaximumBar->value());
    Viewer->update();
}

// --- edits ---

bool TViewer_vol_struct::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Events of other objects go on to the base class. The comparison uses the current members, so
    // a deleted and newly created edit is recognised without further registration.
    if (edit == nullptr || (edit != MaximumEdit && edit != MinimumEdit && edit != CenterEdit))
        return QWidget::eventFilter(watched, event);
    // Focus events are handled and then still passed on at the end, because the edit needs them
    // itself, for its cursor among other things.
    if (event->type() == QEvent::FocusIn) {
        if (edit == MaximumEdit)
            EditMaxEnter(edit);
        else if (edit == MinimumEdit)
            EditMinEnter(edit);
        else
            EditCenterEnter(edit);
    } else if (event->type() == QEvent::FocusOut) {
        if (edit == MaximumEdit)
            EditMaxExit(edit);
        else if (edit == MinimumEdit)
            EditMinExit(edit);
        else
            EditCenterExit(edit);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
            // The carriage return character, which EditKeyPress expects; both the main Return key
            // and the keypad's Enter are turned into it.
            char key = 13;
            if (edit == MaximumEdit)
                EditMaxKeyPress(edit, key);
            else if (edit == MinimumEdit)
                EditMinKeyPress(edit, key);
            else
                EditCenterKeyPress(edit, key);
            // The key is used up here, so neither the edit nor a parent, such as a dialog with a
            // default button, acts on it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TViewer_vol_struct::EditKeyPress(QLineEdit* edit, QScrollBar* bar, char& key) {
    if (key != 13 || edit == nullptr || bar == nullptr) return;
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    // Empty text, text that is not a number and values outside the bar's range are all refused,
    // and the field shows the bar's value again: "12a" with the bar at 40 becomes 40.
    if (!ok || value < bar->minimum() || value > bar->maximum()) {
        edit->setText(QString::number(bar->value()));
        return;
    }
    // The edit has the focus at this point, so the bar's handler treats the change as the user's
    // own and adjusts the other bars and the picture.
    bar->setValue(value);
}

void TViewer_vol_struct::EditEnter(QLineEdit* edit) {
    if (edit == nullptr) return;
    edit->selectAll();
    // The field is emptied for typing while the bar keeps its value, from which EditExit or a
    // refused entry restores the text.
    edit->clear();
}

void TViewer_vol_struct::EditExit(QLineEdit* edit, QScrollBar* bar) {
    if (edit == nullptr || bar == nullptr) return;
    QString text = edit->text();
    // Control characters are removed from a copy, just for the test: a field holding nothing else
    // counts as empty and gets the bar's value back. Other text is left as typed and is not
    // applied, as that takes Enter.
    text.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    if (text.trimmed().isEmpty()) edit->setText(QString::number(bar->value()));
}

void TViewer_vol_struct::EditMaxKeyPress(QObject*, char& key) {
    // The sender is ignored, as eventFilter has already chosen the method by field; these small
    // methods pair each edit with its own bar.
    EditKeyPress(MaximumEdit, MaximumBar, key);
}
void TViewer_vol_struct::EditMinKeyPress(QObject*, char& key) {
    EditKeyPress(MinimumEdit, MinimumBar, key);
}
void TViewer_vol_struct::EditCenterKeyPress(QObject*, char& key) {
    EditKeyPress(CenterEdit, CenterBar, key);
}
void TViewer_vol_struct::EditMaxEnter(QObject*) {
    EditEnter(MaximumEdit);
}
void TViewer_vol_struct::EditMinEnter(QObject*) {
    EditEnter(MinimumEdit);
}
void TViewer_vol_struct::EditCenterEnter(QObject*) {
    EditEnter(CenterEdit);
}
void TViewer_vol_struct::EditMaxExit(QObject*) {
    // The bar goes along because an empty field is refilled from it; if the rows are gone, both
    // pointers are null and EditExit does nothing.
    EditExit(MaximumEdit, MaximumBar);
}
void TViewer_vol_struct::EditMinExit(QObject*) {
    EditExit(MinimumEdit, MinimumBar);
}
void TViewer_vol_struct::EditCenterExit(QObject*) {
    EditExit(CenterEdit, CenterBar);
}
