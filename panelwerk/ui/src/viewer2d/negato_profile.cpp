// The light box's profile commands: the main viewer's profile line, which the user moves with the
// mouse, plotted by the profile pop-up, and the export of the same line sampled on every image into
// a spreadsheet.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Panelwerk/dcm_profil_pop.h>
#include <Panelwerk/negato.h>
#include <StdForms/std_dialogs.h>
#include <Tabulor/xls_tabulor.h>

#include <charconv>
#include <string>

namespace {

// The sheet's last column is XFD, the 16384th; column A holds the sample indices.
constexpr int kLastColumn = 16384;
constexpr int kProfileHalfLength = 30;

// The general decimal form (up to 15 significant digits) with "." whatever the locale.
std::string DecimalText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    return std::string(text, result.ptr);
}

}  // namespace

QString TNegato::ChiffreToLettre(short n) {
    if (n < 0) return "ZZ";
    // Bijective base 26: A .. Z, AA .. ZZ, AAA ...
    QString name;
    int m = n + 1;
    while (m > 0) {
        const int letter = (m - 1) % 26;
        name.prepend(QChar('A' + letter));
        m = (m - 1) / 26;
    }
    return name;
}

void TNegato::StartProfil(QObject*) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr || !mainViewer->CurrentImage->Data)
        return;
    // A second "Start" replaces the open pop-up instead of leaving it behind.
    delete profilePopup;
    profilePopup = new TDcmProfilPop(this);
    profilePopup->hide();
    const int columns = static_cast<int>(mainViewer->CurrentImage->Data->GetNbOfCols());
    const int rows = static_cast<int>(mainViewer->CurrentImage->Data->GetNbOfRows());
    mainViewer->DisplayProfil(MTH_2D_INTEGER(columns / 2 - kProfileHalfLength, rows / 2),
                              MTH_2D_INTEGER(columns / 2 + kProfileHalfLength, rows / 2), 1.0f, true);
    int count = 0;
    const std::vector<double> values = mainViewer->GetProfil(1, count);
    profilePopup->ShowProfil(nullptr, values.data(), mainViewer, static_cast<int>(values.size()));
    mainViewer->QOR_OnMouseMove = [this](TViewer2D* sender, TShiftState shift, int x, int y) {
        Viewer_OnMouseMove(sender, shift, x, y);
    };
    profileHooked = true;
    mainViewer->update();
}

void TNegato::Viewer_OnMouseMove(TViewer2D*, TShiftState, int, int) {
    if (mainViewer == nullptr || mainViewer->GetMouseMode() != 8) return;
    if (profilePopup) profilePopup->show();
    RefreshProfil();
}

void TNegato::RefreshProfil() {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    const DCM_STRUCT* image = mainViewer->CurrentImage;
    int count = 0;
    const std::vector<double> values = mainViewer->GetProfil(1, count);
    if (values.empty()) return;
    count = static_cast<int>(values.size());
    MTH_2D_FLOAT a, b;
    mainViewer->GetProfilStartingPoint(a);
    mainViewer->GetProfilEndingPoint(b);
    // The distance axis in millimetres.
    const MTH_2D_FLOAT start(static_cast<float>(a.x * image->GetColPixelSize()),
                             static_cast<float>(a.y * image->GetRowPixelSize()));
    const MTH_2D_FLOAT end(static_cast<float>(b.x * image->GetColPixelSize()),
                           static_cast<float>(b.y * image->GetRowPixelSize()));
    const float step = static_cast<float>(start.Distance(end)) / static_cast<float>(count);
    std::vector<double> x(values.size());
    for (int k = 1; k < count; ++k) x[static_cast<size_t>(k)] = x[static_cast<size_t>(k - 1)] + step;
    if (profilePopup) profilePopup->PlotProfil(x.data(), values.data(), 0, 1, 1.0f, count);
}

void TNegato::StopProfil(QObject*) {
    if (profilePopup) profilePopup->hide();
    delete profilePopup;
    profilePopup = nullptr;
    if (mainViewer != nullptr) mainViewer->StopProfil();
}

void TNegato::ProfileToExcel(QObject*) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    MTH_2D_FLOAT start, end;
    mainViewer->GetProfilStartingPoint(start);
    mainViewer->GetProfilEndingPoint(end);
    const char* name = mainViewer->CurrentImage->GetName();
    const std::string title = std::string("        Profil sur l'image ") + (name != nullptr ? name : "");
    XLS_Tabulor sheet;
    if (!sheet.isExcelInstalled()) {
        Std_MessageDialog("Excel is not installed on this computer", mtWarning, "Warning");
        return;
    }
    if (!sheet.Open(true, false) || !sheet.CreateWorkbook(1)) return;
    sheet.SetRangeValue(1, "A2", title, 1);
    // The profile mode ends on the image that holds the line, so that no stray line stays on it
    // once the viewer moves on to the other images.
    mainViewer->StopProfil();
    for (size_t i = 0; i < images.size(); ++i) {
        if (static_cast<long>(i) + 2 > kLastColumn) {
            Std_MessageDialog("The sheet has no column left for image " + std::to_string(i + 1) +
                                  ": the export stops there.",
                              mtWarning, "Warning");
            break;
        }
        DCM_STRUCT* image = images[i];
        mainViewer->SetImage(image);
        if (!image->Data) continue;
        int count = 0;
        const std::unique_ptr<double[]> samples = image->Data->GetLine(
            MTH_2D_DOUBLE(start.x, start.y), MTH_2D_DOUBLE(end.x, end.y), 1.0, 1, true, count);
        if (!samples) continue;
        const std::string column = ChiffreToLettre(static_cast<short>(i + 1)).toStdString();
        for (int j = 0; j < count; ++j) {
            const std::string row = std::to_string(4 + j);
            sheet.SetRangeValue(1, "A" + row, std::to_string(j), 1);
            sheet.SetRangeValue(1, column + row, DecimalText(samples[j]), 1);
        }
    }
    KeepPageDisplays();
    mainViewer->update();
}
