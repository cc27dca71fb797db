// The histogram control: bins of the viewer's image or region, threshold cursors, the thresholded
// overlay and the two exports.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/histogram.h>
#include <Panelwerk/viewer2d.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_histo.h>
#include <StdForms/std_dialogs.h>
#include <Tabulor/xls_tabulor.h>

#include <QAction>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "viewer2d/viewer2d_measure.h"

namespace {

// Inclusive ceiling for the high cursor when it is dragged, clicked or typed. RefreshCursors
// narrows an accepted level further, to the range of the loaded histogram.
constexpr int kMaxGrey = 0x1000000;
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kBlue(0, 0, 255);

// StrToIntDef: the decimal integer of the whole text, or the default.
int ToIntDefault(const QString& text, int fallback) {
    // toInt fails on an empty text, on a stray character and on a number too large for int, and
    // the fallback then stands in. " 12 " gives 12, while "12a" gives the fallback.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// Returns an area without an owner; CreateSeries hands it to the chart through addSeries. Only the
// upper outline is set, so the fill reaches down to the bottom of the plot.
QAreaSeries* NewArea(const QString& name, const QString& title, const QColor& colour) {
    auto* area = new QAreaSeries();
    // The area does not own its outline: its child does.
    area->setUpperSeries(new QLineSeries(area));
    area->setName(title);
    area->setObjectName(name);
    area->setColor(colour);
    area->setBorderColor(colour);
    return area;
}

}  // namespace

// Builds the axes first, because CreateSeries attaches its series to the front axis of each
// direction. ReactToResize comes last since it places the chart, both boxes and the list, which
// must all exist by then. No bins are shown until LoadHistogram has run.
THistogram::THistogram(QWidget* owner) : QWidget(owner) {
    resize(250, 100);
    auto* chart = new QChart();
    chart->legend()->hide();
    auto* bottom = new QValueAxis();
    bottom->setTitleText("Grayscale");
    auto* left = new QValueAxis();
    left->setTitleText("Pixels number");
    left->setMax(4.0);
    chart->addAxis(bottom, Qt::AlignBottom);
    chart->addAxis(left, Qt::AlignLeft);
    Chart = new QChartView(chart, this);
    // A zoom or a new size changes how many bins share a pixel.
    connect(bottom, &QValueAxis::rangeChanged, this, [this] { DrawBins(); });
    connect(chart, &QChart::plotAreaChanged, this, [this] { DrawBins(); });
    Chart->setObjectName("Chart");
    Chart->setRubberBand(QChartView::RectangleRubberBand);
    // A graphics view receives its mouse events on the viewport, so the filter has to sit there
    // and not on the view itself.
    Chart->viewport()->installEventFilter(this);
    Chart->setMouseTracking(true);

    MinBox = new QLineEdit(this);
    MinBox->setObjectName("MinBox");
    MaxBox = new QLineEdit(this);
    MaxBox->setObjectName("MaxBox");
    ThresholdList = new QComboBox(this);
    ThresholdList->setObjectName("ThresholdList");
    for (QLineEdit* box : {MinBox, MaxBox}) box->installEventFilter(this);
    // activated is emitted for a user's choice only. The clear and setCurrentIndex calls in
    // LoadComboBox therefore do not run ThresholdChange in the middle of a load.
    connect(ThresholdList, &QComboBox::activated, this, [this](int) { ThresholdChange(); });

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    ItemNotePad = PopupMenu->addAction("Export to NotePad");
    ItemNotePad->setObjectName("ItemExportToNotePad");
    PopupMenu->addSeparator();
    ItemExcel = PopupMenu->addAction("Export to Excel");
    ItemExcel->setObjectName("ItemExportToExcel");
    connect(ItemNotePad, &QAction::triggered, this, [this] { ItemExportToNotePad(); });
    connect(ItemExcel, &QAction::triggered, this, [this] { ItemExportToExcel(); });

    CreateSeries();
    ReactToResize();
}

THistogram::~THistogram() {
    // The chart and its axes go with the children, after this body: they must not call back.
    QChart* chart = Chart->chart();
    for (QAbstractAxis* axis : chart->axes()) QObject::disconnect(axis, nullptr, this, nullptr);
    QObject::disconnect(chart, nullptr, this, nullptr);
    // Done while the Viewer pointer is still a live member, so that the viewer does not go on
    // pointing at a deleted result.
    ReleaseResu();
}

// Three areas share the bins because one area has one colour: index 0 holds the bins up to the low
// cursor, 1 those between the cursors, 2 those from the high cursor on. BinColour and DrawBins use
// the same indices.
void THistogram::CreateSeries() {
    QChart* chart = Chart->chart();
    const char* names[3] = {"HistoSeriesLow", "HistoSeries", "HistoSeriesHigh"};
    const QColor colours[3] = {kYellow, kRed, kBlue};
    for (int i = 0; i < 3; ++i) HistoSeries[i] = NewArea(names[i], "Histogram", colours[i]);
    MinSeries = NewArea("MinSeries", "Min threshold", kYellow);
    MaxSeries = NewArea("MaxSeries", "Max threshold", kBlue);
    for (QAreaSeries* area : {HistoSeries[0], HistoSeries[1], HistoSeries[2], MinSeries, MaxSeries}) {
        // The series must belong to the chart before attachAxis can tie it to one of the chart's
        // axes.
        chart->addSeries(area);
        area->attachAxis(chart->axes(Qt::Horizontal).front());
        area->attachAxis(chart->axes(Qt::Vertical).front());
    }
    // The cursors' marks show their grey level.
    for (int i = 0; i < 2; ++i) {
        auto* mark = new QScatterSeries();
        // The mark itself is too small to notice; its label, the x value, is what the user reads.
        mark->setMarkerSize(0.1);
        mark->setColor(i == 0 ? kYellow : kBlue);
        mark->setPointLabelsFormat("@xPoint");
        mark->setPointLabelsVisible(true);
        mark->setPointLabelsClipping(false);
        chart->addSeries(mark);
        mark->attachAxis(chart->axes(Qt::Horizontal).front());
        mark->attachAxis(chart->axes(Qt::Vertical).front());
        cursorMarks[i] = mark;
    }
    // DrawBins uses a group of at least 1, so a zeroed entry never equals what it wants and the
    // next call fills the new, empty series.
    drawn = {};
}

// Leaves null pointers behind, so CreateSeries has to follow before a cursor is drawn or the
// series are cleared.
void THistogram::DeleteSeries() {
    QChart* chart = Chart->chart();
    for (QAbstractSeries* s : chart->series()) {
        // removeSeries gives ownership back to the caller, hence the delete. The loop walks a list
        // returned by value, so removing from the chart does not disturb it.
        chart->removeSeries(s);
        delete s;
    }
    HistoSeries = {};
    MinSeries = MaxSeries = nullptr;
    cursorMarks = {};
}

// IpgClass may still hold the pointer given to SetImaOut after this. ApplyThreshold returns while
// Resu is empty, and the callers that go on replace or reset IpgClass before using it again.
void THistogram::ReleaseResu() {
    if (!Resu) return;
    // The viewer shows the result but never owns it: take it off before it goes.
    if (Viewer && Viewer->BinaryImage == Resu.get()) {
        Viewer->BinaryImage = nullptr;
        Viewer->update();
    }
    Resu.reset();
}

// --- layout ---

void THistogram::resizeEvent(QResizeEvent*) {
    ReactToResize();
}

// The divisions come first and drop their remainders, so sizes move in steps. At 250 by 100 the
// chart is 225 by 80 at x 13, each box is 36 wide (250 / 20 * 3) and the list is 60 wide.
void THistogram::ReactToResize() {
    const int w = width(), h = height();
    const int cw = w / 10 * 9, ch = h / 5 * 4;
    Chart->setGeometry(w / 2 - cw / 2, 1, cw, ch);
    const int ew = w / 20 * 3, eh = h / 10;
    MinBox->setGeometry(20, ch + 10, ew, eh);
    const int lw = w / 20 * 5;
    ThresholdList->setGeometry(w / 2 - lw / 2, ch + 20, lw, eh);
    MaxBox->setGeometry(w - ew - 20, ch + 10, ew, eh);
}

// --- linking and loading ---

// Out of line: the pointer's conversion needs the viewer's whole class.
TViewer2D* THistogram::GetViewer() const {
    return Viewer;
}

// Only links the viewer and picks the image; the bins appear after LoadHistogram or
// ReLoadHistogram. A null viewer also clears Image, which makes the loading and mouse methods
// return early.
void THistogram::SetViewer(TViewer2D* viewer) {
    Viewer = viewer;
    if (viewer == nullptr) {
        Image = nullptr;
        return;
    }
    Image = viewer->CurrentImage;
    viewer->BinaryAlpha = 0.5f;
    if (RoiHisto) {
        SetImage();
    } else {
        Image = viewer->CurrentImage;
    }
}

// Points Image at the marked region, or at the whole shown image when there is no usable region.
// After a region has been taken Histo and IpgClass are empty, so the cursors stay inert until
// LoadHistogram runs.
void THistogram::SetImage() {
    if (!Viewer || Viewer->CurrentImage == nullptr) return;
    DCM_STRUCT* shown = Viewer->CurrentImage;
    MTH_2D_INTEGER topLeft, lowerRight;
    std::unique_ptr<DCM_STRUCT> mask = Viewer->GetROI(&topLeft, &lowerRight);
    // Corners in the wrong order mean an empty region: a left of 10 with a right of 9 falls back
    // to the whole image.
    if (!mask || lowerRight.x < topLeft.x || lowerRight.y < topLeft.y) {
        if (mask) Viewer->DisplayROI();
        Image = shown;
        return;
    }
    Viewer->DisplayROI();
    // The previous region image goes only once nothing of the control still reads it.
    ReleaseResu();
    // Both were built on Image, which may be the old region image that the next assignment
    // destroys.
    IpgClass.reset();
    Histo.reset();
    RegionImage = viewer2d_measure::RegionImage(shown, mask.get(), topLeft, lowerRight, 0);
    // Image is a plain pointer here; RegionImage keeps the ownership and must outlive its use.
    Image = RegionImage.get();
}

// ApplyThreshold compares the chosen text, so "Normal reversed" has to be spelled the same in both
// places. Each load sets the mode back to "Normal".
void THistogram::LoadComboBox() {
    ThresholdList->clear();
    ThresholdList->addItems({"Normal", "Normal reversed", "Hysterisis"});
    ThresholdList->setCurrentIndex(0);
}

// Computes the bins, resets the cursors to the image's extremes, draws, and builds the overlay if
// DisplayResu is set. Without a viewer or image data only the mode list is refilled.
void THistogram::LoadHistogram() {
    LoadComboBox();
    if (!Viewer || Image == nullptr || !Image->Data) return;
    ReleaseResu();
    IpgClass = std::make_unique<IPG_GENERIC_PROCESSING>(Image);
    Resu = std::make_unique<DCM_STRUCT>(*Image, true);
    Histo = std::make_unique<IPG_HISTO>(Image);
    Histo->SetTools(1400);
    if (!Histo->Apply()) {
        // An empty Histo is the sign of "nothing loaded": RefreshCursors, ChangeMin, ChangeMax and
        // the exports all test it.
        Histo.reset();
        return;
    }
    LowCursor = Image->Data->GetMin();
    HighCursor = Image->Data->GetMax();

    const int n = Histo->GetNbOfValues();
    // Bin i stands for grey level firstGrey + i. With a first level of -1000, bin 100 is level
    // -900.
    firstGrey = Histo->GetMinHisto();
    // A copy of the bins, so that DrawBins can run from an axis or plot area signal without
    // touching Histo.
    counts.assign(Histo->GetHistoAddress(), Histo->GetHistoAddress() + n);
    // Every bar red until a cursor moves.
    yellowEnd = 0;
    blueStart = n;
    QChart* chart = Chart->chart();
    // Bars are one level wide and centred on their level, so levels 0 to 255 need an axis from
    // -0.5 to 255.5. setRange can call DrawBins through rangeChanged, so counts, firstGrey and the
    // colour limits must be set before it.
    chart->axes(Qt::Horizontal).front()->setRange(Histo->GetMinHisto() - 0.5, Histo->GetMaxHisto() + 0.5);
    chart->axes(Qt::Vertical).front()->setRange(0, std::max(4, Histo->GetMax()));
    // Forced because the new image may have as many bins as the last one. The limits would then
    // compare equal and the old bars would stay.
    DrawBins(true);
    DrawCursor(true, LowCursor);
    DrawCursor(false, HighCursor);
    MinBox->setText(QString::number(LowCursor));
    MaxBox->setText(QString::number(HighCursor));
    Chart->update();

    if (DisplayResu) {
        IpgClass->SetTools(401);
        // Both limits are set here; later, ChangeMin and ChangeMax send only the one that moved.
        IpgClass->SetSeuilMin(LowCursor);
        IpgClass->SetSeuilMax(HighCursor);
        IpgClass->SetImaOut(Resu.get());
        if (IpgClass->Apply()) {
            Resu->Build_Display();
            // Only the control's own result is shown; an overlay someone else set stays theirs.
            Viewer->SetBinImage(Resu.get());
        }
    }
    Viewer->update();
}

// Starts again from the viewer's current image. The result, the processors and then the image are
// let go in that order, since each depends on the next.
void THistogram::ReLoadHistogram() {
    if (!Viewer || Viewer->CurrentImage == nullptr) return;
    ReleaseResu();
    IpgClass.reset();
    Histo.reset();
    if (RoiHisto) {
        SetImage();
    } else {
        Image = Viewer->CurrentImage;
    }
    DeleteSeries();
    CreateSeries();
    // If the load stops early, a later DrawBins finds no bins and the chart stays empty instead of
    // showing the former image.
    counts.clear();
    LoadHistogram();
}

// --- drawing ---

void THistogram::DrawBins(bool force) {
    // Between DeleteSeries and CreateSeries there is nothing to draw into, so a signal arriving
    // then ends here.
    if (HistoSeries[0] == nullptr) return;
    const int n = static_cast<int>(counts.size());
    // Bins per pixel column of the plot at the axis's current span.
    int group = 1;
    QChart* chart = Chart->chart();
    const auto* axis = qobject_cast<const QValueAxis*>(chart->axes(Qt::Horizontal).front());
    const double pixels = chart->plotArea().width();
    // A span of 4096 levels on 512 pixels gives groups of 8 bins. A span of 256 gives 0.5, cut to
    // 0 and raised to 1, so a bar never covers less than one bin. A plot that has no width yet
    // also uses 1.
    if (axis != nullptr && pixels >= 1)
        group = std::max(1, static_cast<int>((axis->max() - axis->min()) / pixels));
    // Limits are half open. With levels from 0 to 255 and cursors at 50 and 200, yellowEnd is 51
    // and blueStart 200: bins 0-50 are yellow, 51-199 red, 200-255 blue. The max and the clamps
    // keep the limits ordered and inside counts.
    const int bounds[4] = {0, std::clamp(yellowEnd, 0, n), std::clamp(std::max(blueStart, yellowEnd), 0, n),
                           n};
    for (int k = 0; k < 3; ++k) {
        const std::array<int, 3> wanted{bounds[k], bounds[k + 1], group};
        // Skips a segment whose limits and grouping are unchanged, so a cursor move rebuilds only
        // the colours it affects. A change in counts alone is not noticed here; that is what force
        // is for.
        if (!force && drawn[k] == wanted) continue;
        drawn[k] = wanted;
        QList<QPointF> points;
        if (bounds[k + 1] > bounds[k]) {
            // Two points per group, two more for a last partial group, and the two that start and
            // end the outline at zero.
            points.reserve((bounds[k + 1] - bounds[k]) / group * 2 + 4);
            points.append(QPointF(firstGrey + bounds[k] - 0.5, 0));
            for (int a = bounds[k]; a < bounds[k + 1]; a += group) {
                // A group stops at the colour limit, so the last bar of a segment may be narrower
                // than the others.
                const int b = std::min(a + group, bounds[k + 1]);
                // The highest bin stands for its group, so a single peak stays visible when many
                // bins share a pixel.
                const int top = *std::max_element(counts.begin() + a, counts.begin() + b);
                points.append(QPointF(firstGrey + a - 0.5, top));
                points.append(QPointF(firstGrey + b - 0.5, top));
            }
            points.append(QPointF(firstGrey + bounds[k + 1] - 0.5, 0));
        }
        // An empty segment replaces its points with none, which wipes bars left from an earlier
        // cursor position.
        HistoSeries[k]->upperSeries()->replace(points);
    }
}

// The bar spans cursorWidth grey levels around the value and is as high as the tallest bin. Width
// 4 at level 100 runs from 98 to 102.
void THistogram::DrawCursor(bool low, int value) {
    QAreaSeries* bar = low ? MinSeries : MaxSeries;
    const double top = Histo ? Histo->GetMax() : 0;
    const double half = cursorWidth / 2;
    bar->upperSeries()->replace(QList<QPointF>{{value - half, top}, {value + half, top}});
    cursorMarks[low ? 0 : 1]->replace(QList<QPointF>{{static_cast<double>(value), top}});
}

// Gives the HistoSeries index of a bin by the same rule as the limits in DrawBins. The two must
// change together.
int THistogram::BinColour(int bin) const {
    if (bin < yellowEnd) return 0;
    if (bin >= std::max(blueStart, yellowEnd)) return 2;
    return 1;
}

void THistogram::SetSeriesWidth(int width) {
    // Zero and negative widths are ignored. A valid one set before loading is kept and used by the
    // first DrawCursor.
    if (width <= 0) return;
    cursorWidth = width;
    if (Histo) {
        DrawCursor(true, LowCursor);
        DrawCursor(false, HighCursor);
    }
}

void THistogram::Zoom(bool on) {
    Chart->setRubberBand(on ? QChartView::RectangleRubberBand : QChartView::NoRubberBand);
}

void THistogram::NoPanning() {
    // The chart pans only through the owner's calls; nothing to switch off here.
}

void THistogram::SetView3D(bool) {
    // The chart is drawn flat.
}

void THistogram::SetBGColor(int colour) {
    // Red is in the low byte: 0x0000FF is red and 0xFF0000 is blue.
    const QColor c(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    Chart->chart()->setBackgroundBrush(c);
    Chart->setBackgroundBrush(c);
}

// Blanks the drawing but keeps counts and the cursors. As drawn is reset too, the next DrawBins,
// even one from a resize, brings the bars back. The series must exist.
void THistogram::ClearHistoSeries() {
    for (QAreaSeries* area : HistoSeries) area->upperSeries()->clear();
    drawn = {};
    MinSeries->upperSeries()->clear();
    MaxSeries->upperSeries()->clear();
    for (QScatterSeries* mark : cursorMarks) mark->clear();
}

// --- cursors ---

bool THistogram::RefreshCursors(int low, int high) {
    if (!Histo) return false;
    // Equal cursors are refused as well. With levels 0 to 255 and the high cursor at 200, a low of
    // 199 is accepted and 200 is not. On refusal both cursors keep their values.
    if (low < Histo->GetMinHisto() || high > Histo->GetMaxHisto() || high <= low) return false;
    LowCursor = low;
    HighCursor = high;
    return true;
}

// Dragging, clicking and typing the low cursor all end here. An accepted value updates the box,
// colours, cursor bar and overlay; a refused one only puts the current level back in the box.
void THistogram::ChangeMin(int value) {
    if (!DisplayResu || !Histo) return;
    if (!RefreshCursors(value, HighCursor)) {
        MinBox->setText(QString::number(LowCursor));
        return;
    }
    MinBox->setText(QString::number(value));
    // One past the cursor's bin, so the low cursor's own level is yellow: first level -1000 and
    // cursor -900 give 101, that is bins 0 to 100.
    yellowEnd = LowCursor - Histo->GetMinHisto() + 1;
    blueStart = HighCursor - Histo->GetMinHisto();
    DrawBins();
    DrawCursor(true, value);
    // Histo and IpgClass are created and dropped together, so the Histo test above covers this
    // pointer too. The limit has to be set before ApplyThreshold runs the processing.
    IpgClass->SetSeuilMin(LowCursor);
    ApplyThreshold();
}

// The counterpart of ChangeMin for the upper limit, with the same refusal.
void THistogram::ChangeMax(int value) {
    if (!DisplayResu || !Histo) return;
    if (!RefreshCursors(LowCursor, value)) {
        MaxBox->setText(QString::number(HighCursor));
        return;
    }
    MaxBox->setText(QString::number(value));
    // Both colour limits are recomputed because loading leaves them at "all red". The first move
    // of the high cursor therefore also turns the low cursor's own level yellow.
    yellowEnd = LowCursor - Histo->GetMinHisto() + 1;
    blueStart = HighCursor - Histo->GetMinHisto();
    DrawBins();
    DrawCursor(false, value);
    IpgClass->SetSeuilMax(HighCursor);
    ApplyThreshold();
}

// Runs the threshold again into the existing Resu, so a viewer already showing it needs only a
// repaint. The limits are those last given to IpgClass.
void THistogram::ApplyThreshold() {
    if (!DisplayResu || !IpgClass || !Resu) return;
    const QString mode = ThresholdList->currentText();
    // "Hysterisis" thresholds as "Normal" does.
    IpgClass->SetBinaryType(mode == "Normal reversed" ? -1 : 1);
    IpgClass->SetTools(401);
    IpgClass->SetImaOut(Resu.get());
    if (IpgClass->Apply()) Resu->Build_Display();
    Chart->update();
    if (Viewer) Viewer->update();
}

void THistogram::ThresholdChange() {
    if (!DisplayResu || !Viewer || Image == nullptr) return;
    ApplyThreshold();
    // Reports a change of mode only; cursor moves go straight to ApplyThreshold and do not call
    // this.
    if (QOR_OnChange) QOR_OnChange(this);
}

// --- chart mouse ---

int THistogram::GreyLevelAt(int x) const {
    QChart* chart = Chart->chart();
    // Goes from view to scene to chart to axis value, so the answer holds when the chart is
    // zoomed. Only x is read from the result, which is why y can be 0.
    const QPointF scene = Chart->mapToScene(QPoint(x, 0));
    return static_cast<int>(chart->mapToValue(chart->mapFromScene(scene)).x());
}

// The same chain as GreyLevelAt in reverse, from a level and a count to a point.
QPoint THistogram::ChartPosition(double g, double c) const {
    QChart* chart = Chart->chart();
    const QPointF scene = chart->mapToScene(chart->mapToPosition(QPointF(g, c)));
    return Chart->mapFromScene(scene);
}

void THistogram::Series2MouseDown(int button, int x, int) {
    if (button != Qt::LeftButton || !Viewer || Image == nullptr) return;
    const int g = GreyLevelAt(x);
    // The grab distance is a third of the gap. Cursors at 60 and 120 give 20, so 41-79 grabs the
    // low one and 101-139 the high one. A gap below 3 gives 0 and nothing is grabbed.
    Sensitivity = static_cast<int16_t>((HighCursor - LowCursor) / 3);
    if (LowCursor - Sensitivity < g && g < LowCursor + Sensitivity) {
        DraggingLow = true;
    } else if (HighCursor - Sensitivity < g && g < HighCursor + Sensitivity) {
        DraggingHigh = true;
    }
}

void THistogram::Chart1MouseMove(int x, int) {
    if (!Viewer || Image == nullptr) return;
    const int g = GreyLevelAt(x);
    // Pulling the low cursor to or past the high one does nothing, so it stops short of it; the
    // other branch does the same the other way round.
    if (DraggingLow && g < HighCursor) {
        ChangeMin(g);
    } else if (DraggingHigh && LowCursor < g && g <= kMaxGrey) {
        ChangeMax(g);
    }
}

void THistogram::Series2MouseUp() {
    DraggingLow = DraggingHigh = false;
}

void THistogram::Chart1MouseUp(QObject*, int button, unsigned char shift, int x, int y) {
    if (!DisplayResu || !Viewer || Image == nullptr) return;
    if (button == Qt::LeftButton) {
        const int g = GreyLevelAt(x);
        // A click below the high cursor moves the low one, otherwise the high one moves. With
        // cursors at 50 and 200, a click at 120 sets the low to 120 and one at 220 sets the high
        // to 220.
        if (g < HighCursor) {
            ChangeMin(g);
        } else if (g > LowCursor && g <= kMaxGrey) {
            ChangeMax(g);
        }
    }
    if (QOR_OnMouseUp) QOR_OnMouseUp(this, button, shift, x, y);
}

bool THistogram::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Chart->viewport()) {
        // Null for events that are not mouse events; the cases below that use it are mouse events
        // by type.
        auto* mouse = dynamic_cast<QMouseEvent*>(event);
        const QPoint p =
            mouse != nullptr ? Chart->viewport()->mapTo(Chart, mouse->position().toPoint()) : QPoint();
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                Series2MouseDown(mouse->button(), p.x(), p.y());
                // A grabbed cursor is dragged, not zoomed.
                return DraggingLow || DraggingHigh;
            case QEvent::MouseMove:
                if (DraggingLow || DraggingHigh) {
                    Chart1MouseMove(p.x(), p.y());
                    return true;
                }
                break;
            case QEvent::MouseButtonRelease: {
                // Read before Series2MouseUp clears the flags. The release of a drag is swallowed
                // because the chart view never saw its press.
                const bool wasDragging = DraggingLow || DraggingHigh;
                Series2MouseUp();
                if (wasDragging) return true;
                break;
            }
            default: break;
        }
        // Lets the view handle the event itself, which keeps the rubber band zoom working when no
        // cursor is held.
        return false;
    }
    const bool min = watched == MinBox;
    if (min || watched == MaxBox) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (min) {
                MinBoxKeyDown(key);
            } else {
                MaxBoxKeyDown(key);
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            if (min) {
                MinBoxDblClick();
            } else {
                MaxBoxDblClick();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- typed cursors ---

void THistogram::TypedCursor(bool low, bool doubleClick) {
    QLineEdit* box = low ? MinBox : MaxBox;
    const QString text = box->text();
    // A lone "0" is ignored and left in the box.
    if (text == "0") return;
    // 9999999 marks unreadable text, so typing that very number is ignored too. In both cases the
    // box keeps what was typed.
    const int value = ToIntDefault(text, 9999999);
    if (value == 9999999) return;
    if (low) {
        if (value < HighCursor) {
            ChangeMin(value);
        } else {
            MinBox->setText(QString::number(LowCursor));
        }
    } else {
        // Enter accepts a negative high level, a double click does not. With the low cursor at
        // -500, "-100" and Enter moves the high cursor, while a double click restores the box.
        const bool accepted = value > LowCursor && value <= kMaxGrey && !(doubleClick && value < 0);
        if (accepted) {
            ChangeMax(value);
        } else {
            MaxBox->setText(QString::number(HighCursor));
        }
    }
}

void THistogram::MinBoxKeyDown(int key) {
    // Qt reports the main Return key and the keypad's Enter as different keys.
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !Viewer || Image == nullptr) return;
    TypedCursor(true, false);
}

void THistogram::MaxBoxKeyDown(int key) {
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !Viewer || Image == nullptr) return;
    TypedCursor(false, false);
}

// Unreadable text ends here without the callback. A "0" moves no cursor but still reaches the
// callback, and so does a double click with no viewer or image.
void THistogram::MinBoxDblClick() {
    if (Viewer && Image != nullptr && MinBox->text() != "0" &&
        ToIntDefault(MinBox->text(), 9999999) == 9999999)
        return;
    if (Viewer && Image != nullptr) TypedCursor(true, true);
    if (QOR_OnDblClick) QOR_OnDblClick(this);
}

void THistogram::MaxBoxDblClick() {
    if (Viewer && Image != nullptr && MaxBox->text() != "0" &&
        ToIntDefault(MaxBox->text(), 9999999) == 9999999)
        return;
    if (Viewer && Image != nullptr) TypedCursor(false, true);
    if (QOR_OnDblClick) QOR_OnDblClick(this);
}

// --- exports ---

void THistogram::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu->popup(event->globalPos());
}

// Gives the heading alone when nothing is loaded, then one line per bin: with a first level of -5,
// bin 3 is written as level -2.
std::vector<std::string> THistogram::HistogramLines() const {
    std::vector<std::string> lines{"Grayscale   Pixels number"};
    if (!Histo) return lines;
    for (int i = 0; i < Histo->GetNbOfValues(); ++i) {
        lines.push_back(std::to_string(Histo->GetMinHisto() + i) + std::string(27, ' ') +
                        std::to_string(Histo->GetHistoValue(i)));
    }
    return lines;
}

void THistogram::ItemExportToNotePad() {
    if (!Histo) return;
    Std_ShowTextEditor(HistogramLines());
}

void THistogram::ItemExportToExcel() {
    if (!Histo) return;
    XLS_Tabulor xls;
    if (!xls.isExcelInstalled()) {
        Std_MessageDialog("Excel is not installed on this computer", mtWarning, "Warning");
        return;
    }
    if (!xls.Open(true, false) || !xls.CreateWorkbook(1)) return;
    xls.SetRangeValue(1, "A1", "Grayscale", 1);
    xls.SetRangeValue(1, "B1", "Pixels number", 1);
    for (int i = 0; i < Histo->GetNbOfValues(); ++i) {
        // Sheet rows count from 1 and row 1 holds the headings, so bin 0 goes to row 2.
        const std::string row = std::to_string(i + 2);
        // The try is inside the loop: a failing row is reported and the export goes on with the
        // next one. If column A fails, column B of that row is skipped.
        try {
            xls.SetRangeValue(1, "A" + row, std::to_string(Histo->GetMinHisto() + i), 4);
            xls.SetRangeValue(1, "B" + row, std::to_string(Histo->GetHistoValue(i)), 4);
        } catch (const std::exception& e) {
            Std_MessageDialog(e.what(), mtError, "Error");
        }
    }
    // Deleting the writer leaves the workbook open for the user.
}
