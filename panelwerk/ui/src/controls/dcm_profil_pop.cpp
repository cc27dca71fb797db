// The profile pop-up: a line chart of a viewer's profile, its printing, bitmap and spreadsheet
// exports.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/dcm_profil_pop.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/viewer2d.h>
#include <Standard/std_files.h>
#include <Standard/std_raster.h>
#include <StdForms/std_dialogs.h>
#include <Tabulor/xls_tabulor.h>

#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QValueAxis>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

namespace {

// A VCL colour value (blue, green, red from the high byte down) as a Qt colour.
QColor VclColour(int value) {
    // The low byte is red: 16119543 is 0xF5F6F7, which gives red 247, green 246, blue 245. Passing
    // the value to QColor as it is would swap red and blue.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// The shortest text that reads back as the value (up to 15 significant digits), with the
// system's decimal separator.
std::string FloatText(double value) {
    QString text = QString::number(value, 'g', 15);
    // QString::number writes a point whatever the locale, so the separator is put in afterwards:
    // 0.5 becomes "0,5" where the system uses a comma.
    const QString point = QLocale::system().decimalPoint();
    if (point != ".") text.replace('.', point);
    return text.toStdString();
}

// The parent owns the button. Size and top are fixed, so callers only choose the left edge; their
// steps of 106 leave 6 pixels between buttons 100 wide.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, int left) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(left, 16, 100, 25);
    return button;
}

}  // namespace

TDcmProfilPop::TDcmProfilPop(QWidget* owner) : QDialog(owner) {
    setObjectName("DcmProfilPop");
    setWindowTitle("Profil");
    setFixedSize(727, 385);
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QPalette back = palette();
    back.setColor(QPalette::Window, VclColour(16119543));
    setPalette(back);
    setAutoFillBackground(true);

    TitlePanel = new QFrame(this);
    TitlePanel->setObjectName("TitlePanel");
    // The panel runs from -10 to 759 in a window 727 wide, which puts its left and right frame
    // lines out of sight.
    TitlePanel->setGeometry(-10, 0, 769, 50);
    TitlePanel->setFrameShape(QFrame::Panel);
    // The selector goes by object name, so the name set above must stay the same; the label
    // inside, itself a QFrame, is not matched.
    TitlePanel->setStyleSheet("QFrame#TitlePanel { background: white; }");
    NameLabel = new QLabel("Profil", TitlePanel);
    NameLabel->setObjectName("NameLabel");
    NameLabel->move(26, 14);
    QFont bold = NameLabel->font();
    bold.setBold(true);
    bold.setPixelSize(14);
    NameLabel->setFont(bold);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(8, 56, 649, 277);

    auto* chart = new QChart();
    chart->setTitle("Profil");
    chart->legend()->hide();
    chart->setMargins(QMargins(1, 0, 1, 5));
    QLinearGradient gradient(0, 0, 0, 1);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, VclColour(15323601));
    chart->setBackgroundBrush(gradient);
    chart->setPlotAreaBackgroundBrush(VclColour(8454143));
    chart->setPlotAreaBackgroundVisible(false);
    Series1 = new QLineSeries();
    Series1->setObjectName("Series1");
    Series1->setColor(Qt::red);
    Series1->setPointsVisible(true);
    chart->addSeries(Series1);
    auto* bottom = new QValueAxis();
    bottom->setTitleText("Pixels");
    auto* left = new QValueAxis();
    left->setTitleText("Niveau de Gris");
    chart->addAxis(bottom, Qt::AlignBottom);
    chart->addAxis(left, Qt::AlignLeft);
    // A series can only be attached to an axis once both belong to the same chart, so the
    // addSeries and addAxis calls have to come first.
    Series1->attachAxis(bottom);
    Series1->attachAxis(left);
    ProfilChart = new QChartView(chart, GroupBox1);
    ProfilChart->setObjectName("ProfilChart");
    ProfilChart->setGeometry(10, 3, 627, 262);
    // Dragging a rectangle zooms into the chart; BtnRAZClick undoes it.
    ProfilChart->setRubberBand(QChartView::RectangleRubberBand);
    ProfilChart->setRenderHint(QPainter::Antialiasing);

    gbConfirm = new QGroupBox(this);
    gbConfirm->setObjectName("gbConfirm");
    gbConfirm->setGeometry(-10, 339, 784, 82);
    BtnImprimer = Button(gbConfirm, "BtnImprimer", "Imprimer", 209);
    BtnExportBMP = Button(gbConfirm, "BtnExportBMP", "Export BMP", 315);
    BtnExportExcel = Button(gbConfirm, "BtnExportExcel", "Export Excel", 421);
    BtnRAZ = Button(gbConfirm, "BtnRAZ", "RAZ", 527);
    BtnRAZ->setToolTip("Remise a zéro");
    BtnCancel = Button(gbConfirm, "BtnCancel", "Fermer", 633);
    connect(BtnImprimer, &QPushButton::clicked, this, [this] { BtnImprimerClick(); });
    connect(BtnExportBMP, &QPushButton::clicked, this, [this] { BtnExportBMPClick(); });
    connect(BtnExportExcel, &QPushButton::clicked, this, [this] { BtnExportExcelClick(); });
    connect(BtnRAZ, &QPushButton::clicked, this, [this] { BtnRAZClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });

    // Half the fixed window size is taken off the screen's centre: with 1920 x 1080 available from
    // the origin, (959, 539) minus (363, 192) places the window at (596, 347).
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

// Plots with the mode, density and thickness left by the last PlotProfil call or by the members'
// initial values. The viewer is kept as a plain pointer and read again by the Excel export, so it
// must still exist when that button is pressed.
void TDcmProfilPop::ShowProfil(const double* x, const double* y, TViewer2D* viewer, int count) {
    ProfileViewer = viewer;
    std::string name;
    // Each link is tested, since building a std::string from a null name is undefined; the title
    // then simply has an empty name.
    if (viewer != nullptr && viewer->CurrentImage != nullptr && viewer->CurrentImage->GetName() != nullptr)
        name = viewer->CurrentImage->GetName();
    QString shown = QString::fromStdString(name);
    // Cut after the conversion to QString, so that the limit counts characters and not bytes, and
    // no UTF-8 sequence is split.
    if (shown.size() > 50) shown.truncate(50);
    setWindowTitle("Dicom Profil - " + shown + "...");
    show();
    PlotProfil(x, y, AbscissaMode, SampleDensity, BandThickness, count);
}

// Replaces the curve and remembers the three settings, which BtnExportExcelClick needs to sample
// the line in the same way. They do not alter the points drawn here: x and y arrive already
// computed, with count values in each array that is not null.
void TDcmProfilPop::PlotProfil(const double* x, const double* y, int abscissaMode, int density,
                               float thickness, int count) {
    BandThickness = thickness;
    SampleDensity = density;
    AbscissaMode = abscissaMode;
    Series1->clear();
    QList<QPointF> points;
    if (y != nullptr) {
        // Without x the index serves as abscissa; without y the curve is emptied.
        for (int i = 0; i < count; ++i) points.append(QPointF(x != nullptr ? x[i] : i, y[i]));
    }
    // One replace makes the chart update once for the whole curve instead of once for each point.
    Series1->replace(points);
    // The axes span the data (the chart's own autoscale of a value axis).
    QChart* chart = ProfilChart->chart();
    // An empty curve leaves the axes at their former ranges, as there is no first point to start
    // the search from.
    if (!points.isEmpty()) {
        double x0 = points.front().x(), x1 = x0, y0 = points.front().y(), y1 = y0;
        for (const QPointF& p : points) {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
        // An axis needs a range wider than zero: a constant profile of 100 is shown on 100 to 101,
        // and a single point gets the same treatment in both directions.
        if (x1 == x0) x1 = x0 + 1;
        if (y1 == y0) y1 = y0 + 1;
        chart->axes(Qt::Horizontal).front()->setRange(x0, x1);
        chart->axes(Qt::Vertical).front()->setRange(y0, y1);
    }
    ProfilChart->update();
}

void TDcmProfilPop::BtnImprimerClick() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    // Cancelling the dialog is not an error and ends without a message.
    if (dialog.exec() != QDialog::Accepted) return;
    if (!PrintChart(printer)) Std_MessageDialog("The profile could not be printed", mtError, "Error");
}

bool TDcmProfilPop::PrintChart(QPrinter& printer) {
    QPainter page;
    if (!page.begin(&printer)) return false;
    const QRect area = page.viewport();
    // The chart grows until it meets the first page edge and keeps its proportions: 627 x 262 on
    // an area of 6270 x 9000 becomes 6270 x 2620, placed at the top left.
    const QSize size = ProfilChart->size().scaled(area.size(), Qt::KeepAspectRatio);
    ProfilChart->render(&page, QRectF(QPointF(0, 0), size));
    return page.end();
}

bool TDcmProfilPop::SaveChartBitmap(const std::string& path) {
    // The grab takes the chart as displayed, including a zoom. RGB888 fixes three bytes per pixel
    // in the order red, green, blue, which the copy below relies on.
    const QImage picture = ProfilChart->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (picture.isNull()) return false;
    Std_RasterImage raster;
    raster.width = static_cast<unsigned int>(picture.width());
    raster.height = static_cast<unsigned int>(picture.height());
    raster.channels = 3;
    raster.samples.reserve(static_cast<size_t>(raster.width) * raster.height * 3);
    for (int row = 0; row < picture.height(); ++row) {
        const uchar* line = picture.constScanLine(row);
        raster.samples.insert(raster.samples.end(), line, line + static_cast<size_t>(raster.width) * 3);
    }
    const std::vector<uint8_t> bytes = Std_EncodeBmp(raster, 24);
    if (bytes.empty()) return false;
    std::string error;
    return Std_SaveFileSafely(path, std::string(bytes.begin(), bytes.end()), error);
}

void TDcmProfilPop::BtnExportBMPClick() {
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::SaveFile;
    request.caption = "Enregistrer en Format Bitmap";
    request.filter = "Fichier Bitmap|*.bmp";
    request.fileName = "Profile";
    const PnlDialogAnswer answer = Pnl_AskDialog(request, this);
    if (!answer.accepted || answer.fileName.empty()) return;
    std::string path = answer.fileName;
    // "Profile" becomes "Profile.bmp", while a name that already has an extension, whichever it
    // is, stays as typed.
    if (!std::filesystem::path(path).has_extension()) path += ".bmp";
    if (!SaveChartBitmap(path))
        Std_MessageDialog("The bitmap could not be written: " + path, mtError, "Error");
}

void TDcmProfilPop::BtnRAZClick() {
    ProfilChart->chart()->zoomReset();
}

void TDcmProfilPop::BtnCancelClick() {
    // Only hidden: the curve and settings remain for the next ShowProfil.
    hide();
}

void TDcmProfilPop::BtnExportExcelClick() {
    // The profile is read again from the viewer's line: without a viewer showing one, nothing.
    TViewer2D* viewer = ProfileViewer;
    DCM_STRUCT* image = viewer != nullptr ? viewer->CurrentImage : nullptr;
    if (image == nullptr || !image->Data) return;
    const std::string title =
        std::string("        Profil sur l'image ") + (image->GetName() ? image->GetName() : "");
    auto xls = std::make_unique<XLS_Tabulor>();
    if (xls->isExcelInstalled()) {
        // Opened, it cannot refuse; without a workbook the writes below do nothing, as without Excel.
        if (xls->Open(true, false)) static_cast<void>(xls->CreateWorkbook(1));
    } else {
        Std_MessageDialog("Excel is not installed on this computer", mtWarning, "Warning");
    }
    xls->SetRangeValue(1, "A2", title, 1);
    MTH_2D_FLOAT start, end;
    viewer->GetProfilStartingPoint(start);
    viewer->GetProfilEndingPoint(end);
    int n = 0;
    std::unique_ptr<double[]> values = image->Data->GetLine(
        MTH_2D_DOUBLE(start.x, start.y), MTH_2D_DOUBLE(end.x, end.y), BandThickness, SampleDensity, true, n);
    // Without values the count is forced to zero, which skips both the division and the loop that
    // reads the array.
    if (!values) n = 0;
    float step = 0;
    if (AbscissaMode != 1 && n > 0) {
        const MTH_2D_FLOAT a(static_cast<float>(start.x * image->GetColPixelSize()),
                             static_cast<float>(start.y * image->GetRowPixelSize()));
        const MTH_2D_FLOAT b(static_cast<float>(end.x * image->GetColPixelSize()),
                             static_cast<float>(end.y * image->GetRowPixelSize()));
        // Both ends are scaled by the pixel sizes before measuring, because columns and rows may
        // differ in size. A horizontal line of 30 pixels at 0.5 each is 15 long; with 30 samples
        // the step is 0.5 and the last abscissa 14.5.
        step = static_cast<float>(a.Distance(b) / n);
    }
    float abscissa = 0;
    for (int i = 0; i < n; ++i) {
        // The title is in row 2, so sample 0 goes to row 4 and sample i to row i + 4.
        const std::string row = std::to_string(i + 4);
        // Caught inside the loop, a failed write is reported and the export goes on with the next
        // row.
        try {
            if (AbscissaMode == 1) {
                xls->SetRangeValue(1, "A" + row, std::to_string(i), 1);
            } else {
                xls->SetRangeValue(1, "A" + row, FloatText(abscissa), 5);
                abscissa += step;
            }
            xls->SetRangeValue(1, "B" + row, FloatText(values[i]), 5);
        } catch (const std::exception& e) {
            Std_MessageDialog(e.what(), mtError, "Error");
        }
    }
    // Deleting the writer leaves the workbook open for the user.
}
