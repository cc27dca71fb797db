// The light box's profile commands: a profile line on the main viewer's image, plotted by the
// profile pop-up, and the export of the same line sampled on every image into a spreadsheet.
#include <Panelwerk/negato.h>

#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_dialogs.h>
#include <Tabulor/xls_tabulor.h>

#include <charconv>
#include <string>

namespace {

// The sheet's last column is XFD, the 16384th; column A holds the sample indices.
constexpr int kLastColumn = 16384;
// In pixels: a new profile line reaches this far to each side of the image's centre column.
constexpr int kProfileHalfLength = 30;

// The general decimal form (up to 15 significant digits) with "." whatever the locale.
std::string DecimalText(double value) {
    // 64 characters are ample for a sign, 15 digits, a point and an exponent, so the conversion
    // has room. std::to_chars writes no closing null, hence the string ends at result.ptr.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    return std::string(text, result.ptr);
}

}  // namespace

// Turns a zero-based column index into column letters: 0 gives A, 25 gives Z, 26 gives AA.
// ProfileToExcel passes the image index plus 1, which keeps column A free for the sample indices.
QString TNegato::ChiffreToLettre(short n) {
    if (n < 0) return "ZZ";
    // Bijective base 26: A .. Z, AA .. ZZ, AAA ...
    QString name;
    int m = n + 1;
    while (m > 0) {
        // The letters stand for 1 to 26 with no zero, so 1 is taken off before both the remainder
        // and the division. For n = 27, m = 28 gives letter 1 (B), then m = 1 gives letter 0 (A):
        // AB.
        const int letter = (m - 1) % 26;
        name.prepend(QChar('A' + letter));
        m = (m - 1) / 26;
    }
    return name;
}

// Samples the line from profileStart to profileEnd on the given image, whatever profileOn says. A
// null image, absent pixel data or a line without samples gives an empty vector.
std::vector<double> TNegato::ProfileOn(const DCM_STRUCT* image) const {
    if (image == nullptr || !image->Data) return {};
    int count = 0;
    const std::unique_ptr<double[]> samples =
        image->Data->GetLine(MTH_2D_DOUBLE(profileStart.x, profileStart.y), MTH_2D_DOUBLE(profileEnd.x, profileEnd.y),
                             1.0, 1, true, count);
    if (!samples || count <= 0) return {};
    // The values are copied out because the sample array is freed when samples goes out of scope.
    return std::vector<double>(samples.get(), samples.get() + count);
}

void TNegato::StartProfil(QObject*) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr || !mainViewer->CurrentImage->Data) return;
    // A second "Start" replaces the open pop-up.
    profilePopup = ProfilePopupFactory ? ProfilePopupFactory(this) : nullptr;
    if (profilePopup) profilePopup->SetVisible(false);
    const int columns = static_cast<int>(mainViewer->CurrentImage->Data->GetNbOfCols());
    const int rows = static_cast<int>(mainViewer->CurrentImage->Data->GetNbOfRows());
    // A horizontal line through the middle: an image of 512 by 512 gets (226, 256) to (286, 256).
    profileStart = MTH_2D_FLOAT(static_cast<float>(columns / 2 - kProfileHalfLength), static_cast<float>(rows / 2));
    profileEnd = MTH_2D_FLOAT(static_cast<float>(columns / 2 + kProfileHalfLength), static_cast<float>(rows / 2));
    profileOn = true;
    const std::vector<double> values = ProfileOn(mainViewer->CurrentImage);
    if (profilePopup) profilePopup->ShowProfil(nullptr, values.data(), static_cast<int>(values.size()), mainViewer);
    // The handler stays installed after StopProfil, but then finds no pop-up to show, and
    // RefreshProfil returns because profileOn is false. It captures this, so the viewer must not
    // call it once this object is gone.
    mainViewer->QOR_OnMouseMove = [this](TViewer2D* sender, TShiftState shift, int x, int y) {
        Viewer_OnMouseMove(sender, shift, x, y);
    };
    mainViewer->update();
}

void TNegato::Viewer_OnMouseMove(TViewer2D*, TShiftState, int, int) {
    if (mainViewer == nullptr || mainViewer->GetMouseMode() != 8) return;
    if (profilePopup) profilePopup->SetVisible(true);
    RefreshProfil();
}

void TNegato::RefreshProfil() {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr || !profileOn) return;
    const DCM_STRUCT* image = mainViewer->CurrentImage;
    const std::vector<double> values = ProfileOn(image);
    if (values.empty()) return;
    const int count = static_cast<int>(values.size());
    // The distance axis in millimetres.
    const MTH_2D_FLOAT start(static_cast<float>(profileStart.x * image->GetColPixelSize()),
                             static_cast<float>(profileStart.y * image->GetRowPixelSize()));
    // Both ends are scaled axis by axis before the distance is taken, since a pixel's width and
    // height may differ.
    const MTH_2D_FLOAT end(static_cast<float>(profileEnd.x * image->GetColPixelSize()),
                           static_cast<float>(profileEnd.y * image->GetRowPixelSize()));
    const float step = static_cast<float>(start.Distance(end)) / static_cast<float>(count);
    std::vector<double> x(values.size());
    // x[0] is already 0 from the vector's initialisation; the later positions add up the step.
    for (int k = 1; k < count; ++k) x[static_cast<size_t>(k)] = x[static_cast<size_t>(k - 1)] + step;
    if (profilePopup) profilePopup->PlotProfil(x.data(), values.data(), count, 1.0f, 1, 0);
}

void TNegato::StopProfil(QObject*) {
    if (profilePopup) profilePopup->SetVisible(false);
    profilePopup.reset();
    profileOn = false;
}

void TNegato::ProfileToExcel(QObject*) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    XLS_Tabulor sheet;
    if (!sheet.isExcelInstalled()) {
        Std_MessageDialog("Excel is not installed on this computer", mtWarning, "Warning");
        return;
    }
    if (!sheet.Open(true, false)) return;
    sheet.CreateWorkbook(1);
    sheet.SetRangeValue(1, "A2", std::string("        Profil sur l'image ") + mainViewer->CurrentImage->GetName(), 1);
    for (size_t i = 0; i < images.size(); ++i) {
        // Image i goes into column i + 2, counted from 1: i = 16382 still fits into XFD, i = 16383
        // ends the export. The columns written before stay in the sheet.
        if (static_cast<long>(i) + 2 > kLastColumn) {
            Std_MessageDialog("The sheet has no column left for image " + std::to_string(i + 1) +
                                  ": the export stops there.",
                              mtWarning, "Warning");
            break;
        }
        DCM_STRUCT* image = images[i];
        mainViewer->SetImage(image);
        const std::vector<double> samples = ProfileOn(image);
        const std::string column = ChiffreToLettre(static_cast<short>(i + 1)).toStdString();
        for (size_t j = 0; j < samples.size(); ++j) {
            const std::string row = std::to_string(4 + j);
            // The indices are written again for each image, so column A reaches as far down as the
            // longest line.
            sheet.SetRangeValue(1, "A" + row, std::to_string(j), 1);
            sheet.SetRangeValue(1, column + row, DecimalText(samples[j]), 1);
        }
    }
    // From here on RefreshProfil does nothing until StartProfil sets up a new line.
    profileOn = false;
    KeepPageDisplays();
    mainViewer->update();
}
