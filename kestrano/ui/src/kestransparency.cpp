/*
 * Blends two image series of equal size in the viewer and lets the user set how strongly the
 * second covers the first. FusionSeriesExecute loads both series into a TFusion, checks them,
 * colours the second and shows the first pair; ShowPair then moves to another index. TFusion owns
 * the series while ShownImages holds plain pointers into them, so Clear empties the viewer before
 * the series go. Action1Execute opens the slider dialog and carries its percent back as a
 * fraction.
 */
#include <Dicom/dcm_struct.h>
#include <Kestrano/kestransparency.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/opendicomfiles.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_dialogs.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cmath>

TfrmTransparency::TfrmTransparency(QWidget* owner) : QDialog(owner) {
    setObjectName("frmTransparency");
    setWindowTitle("Transparency");
    setFixedSize(637, 110);
    auto* grid = new QGridLayout(this);
    const char* scale[] = {"0%", "25%", "50%", "75%", "100%"};
    auto* labels = new QHBoxLayout;
    for (int i = 0; i < 5; ++i) {
        auto* l = new QLabel(scale[i], this);
        l->setObjectName(QString("Label%1").arg(i + 1));
        labels->addWidget(l);
        if (i < 4) labels->addStretch();
    }
    grid->addLayout(labels, 0, 0, 1, 3);
    tbTransparency = new QSlider(Qt::Horizontal, this);
    tbTransparency->setObjectName("tbTransparency");
    tbTransparency->setRange(0, 100);
    grid->addWidget(tbTransparency, 1, 0, 1, 3);
    lbResult = new QLabel("-", this);
    lbResult->setObjectName("lbResult");
    Label6 = new QLabel("%", this);
    Label6->setObjectName("Label6");
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lbResult);
    bottom->addWidget(Label6);
    bottom->addStretch();
    bottom->addWidget(btnOK);
    grid->addLayout(bottom, 2, 0, 1, 3);
    connect(tbTransparency, &QSlider::valueChanged, this, &TfrmTransparency::tbTransparencyChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmTransparency::btnOKClick);
}

void TfrmTransparency::SetPercent(double fraction) {
    // To the nearest: a fraction made from a percent (0.29) reads back as that percent.
    const double p = std::isfinite(fraction) ? std::round(fraction * 100.0) : 0.0;
    // The clamp comes before the cast, because converting a double outside the int range is
    // undefined: 1.5 becomes 150 and then 100. A fraction that is not finite has already become 0.
    Percent = static_cast<int>(std::min(100.0, std::max(0.0, p)));
}

void TfrmTransparency::ShowDialog(bool modal) {
    // The label is written here because setValue emits no valueChanged when the slider already
    // stands at the position, as it does for 0 in a new dialog.
    lbResult->setText(QString::number(Percent));
    bool ok = false;
    const int position = lbResult->text().toInt(&ok);
    if (!ok) {
        Error = true;
        Std_MessageDialog("'" + lbResult->text().toStdString() + "' is not a valid integer value", mtError,
                          "Error");
        return;
    }
    tbTransparency->setValue(position);
    if (modal)
        exec();
    else
        show();
}

// Keeps Percent in step with each slider move, so there is no separate step that commits the
// value, and closing the dialog in any way keeps the last position.
void TfrmTransparency::tbTransparencyChange(int position) {
    lbResult->setText(QString::number(position));
    Percent = position;
}

void TfrmTransparency::btnOKClick() {
    close();
}

void Action1Execute(QWidget* parent, double& Transparency, TViewer2D* viewer,
                    const std::function<void(TfrmTransparency&)>& onDialogShown) {
    TfrmTransparency dialog(parent);
    dialog.SetPercent(Transparency);
    if (onDialogShown) QTimer::singleShot(0, &dialog, [&] { onDialogShown(dialog); });
    dialog.ShowDialog(true);
    if (dialog.HasError()) return;
    Transparency = dialog.GetPercent() / 100.0;
    if (viewer) {
        // With a single image there is no entry 1 to blend, so only the fraction is kept.
        if (viewer->ImageEntries.size() > 1) viewer->ImageEntries[1].alpha = static_cast<float>(Transparency);
        viewer->update();
    }
}

TFusion::TFusion() = default;
TFusion::~TFusion() {
    // No viewer can be passed here, so one that still shows a pair must be reset by an earlier
    // Clear.
    Clear(nullptr);
}

void TFusion::Clear(TViewer2D* viewer) {
    // The viewer lets go first, since it may still show images from the two series released below.
    if (viewer) viewer->ResetImage();
    ShownImages.clear();
    FusionFirstImage = FusionSecondImage = nullptr;
    FusionActive = false;
    FusionLut = nullptr;
    LutPopup.reset();  // its chooser points into the second series' displays
    FirstSeries.reset();
    SecondSeries.reset();
}

bool TFusion::ShowPair(int index, TViewer2D* viewer, double transparency) {
    // Returns false and changes nothing unless a fusion is active and both series have the index.
    if (!FusionActive || !FirstSeries || !SecondSeries || index < 0 || index >= GetNbOfImages() ||
        index >= static_cast<int>(SecondSeries->size()))
        return false;
    DCM_STRUCT* first = (*FirstSeries)[static_cast<size_t>(index)].get();
    DCM_STRUCT* second = (*SecondSeries)[static_cast<size_t>(index)].get();
    ShownImages = {first, second};
    if (viewer) {
        viewer->SetListImages(ShownImages);
        // After the list: it gives every entry the full opacity.
        if (viewer->ImageEntries.size() > 1) viewer->ImageEntries[1].alpha = static_cast<float>(transparency);
        viewer->update();
    }
    return true;
}

// Only the first series is listed, as borrowed pointers; without an active fusion the list is
// empty.
std::vector<DCM_STRUCT*> TFusion::ImagesToResize() const {
    std::vector<DCM_STRUCT*> images;
    if (FusionActive && FirstSeries)
        for (const auto& image : *FirstSeries) images.push_back(image.get());
    return images;
}

namespace {

// Returns null when the browser was left without a choice; otherwise the caller owns the list.
std::unique_ptr<TImageList> RunStudyBrowser() {
    TOpenDicomFiles browser;
    browser.SetReturnType(TOpenDicomFiles::DcmStructList);
    if (!browser.Execute("", "")) return nullptr;
    return browser.GetDicomStructList(0);
}

bool Usable(const DCM_STRUCT* image) {
    return image != nullptr && image->Data && image->isData();
}

}  // namespace

bool FusionSeriesExecute(const TFusionContext& context, TFusion& fusion) {
    Std_MessageDialog(
        "Please, select the first serie of dicom files, then select the second serie of same resolution",
        mtInformation, "Information");
    auto browse = [&] { return context.runBrowser ? context.runBrowser() : RunStudyBrowser(); };
    std::unique_ptr<TImageList> first = browse();
    // Cancelling the first choice changes nothing. Past this point the window and the former
    // fusion are emptied, and a later cancel or refusal does not bring them back.
    if (!first) return false;
    if (context.emptyWindow) context.emptyWindow();
    fusion.Clear(context.viewer);
    fusion.FirstSeries = std::move(first);
    if (!fusion.FirstSeries->empty()) fusion.FusionFirstImage = fusion.FirstSeries->front().get();

    auto refuse = [&] {
        Std_MessageDialog("Les deux séries n'ont pas la même résolution", mtInformation, "Information");
        fusion.Clear(context.viewer);
        return false;
    };
    std::unique_ptr<TImageList> second = browse();
    if (!second) {
        fusion.Clear(context.viewer);
        return false;
    }
    fusion.SecondSeries = std::move(second);
    if (fusion.SecondSeries->empty()) return refuse();

    // Every image must hold pixels and match its partner's size before anything is drawn.
    const TImageList& a = *fusion.FirstSeries;
    const TImageList& b = *fusion.SecondSeries;
    // An empty first series needs no test of its own: the second is known to hold images, so the
    // sizes differ and match is false. The loop stops at the first bad pair.
    bool match = a.size() == b.size();
    for (size_t i = 0; match && i < a.size(); ++i)
        match = Usable(a[i].get()) && Usable(b[i].get()) && a[i]->GetNbOfCols() == b[i]->GetNbOfCols() &&
                a[i]->GetNbOfRows() == b[i]->GetNbOfRows();
    if (!match) return refuse();

    // Colour the second series with the table chosen on its first image.
    short lutId = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        fusion.FusionSecondImage = b[i].get();
        if (i == 0) {
            DCM_STRUCT* shown = b.front().get();
            // The table is given this image's display below, so the display must exist first.
            if (!shown->Disp) shown->Build_Display();
            if (context.viewer) context.viewer->SetImage(shown);
            fusion.LutPopup = std::make_unique<TPopupLutInfo>();  // owned here only: it goes with the series
            TLut* lut = new TLut;
            lut->SetImage(shown->Disp.get());
            TViewer2D* viewer = context.viewer;
            // The viewer pointer is copied, because the handler stays with the table after this
            // function and its context are gone.
            lut->OnChange = [viewer](QObject*) {
                if (viewer) viewer->update();
            };
            fusion.FusionLut = lut;
            fusion.LutPopup->SetLut(lut);
            if (context.onLutShown)
                QTimer::singleShot(0, fusion.LutPopup.get(),
                                   [&] { context.onLutShown(*fusion.LutPopup, *fusion.FusionLut); });
            // The table id is read after the chooser returns, so it is the user's choice; the
            // later images take it without asking again.
            fusion.LutPopup->Execute(true);
            lutId = fusion.FusionLut->GetIdLut();
        }
        b[i]->ReBuild_Display(lutId, -1, -1);
    }
    for (const auto& image : a)
        if (!image->Disp) image->Build_Display();
    // Set before ShowPair, which refuses to show anything while the flag is false.
    fusion.FusionActive = true;
    if (context.viewer) context.viewer->SetInterpolate(true);
    fusion.ShowPair(0, context.viewer, context.Transparency);
    return true;
}
