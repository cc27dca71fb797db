// The statistics export of an objects session: a semicolon-separated text file beside the session
// file, or a workbook left open for the user.
#include <Pixelmill/ipg_statistic1.h>
#include <Session/ses_objects_session.h>
#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>
#include <Tabulor/xls_tabulor.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ses_text.h"

namespace {

struct Statistics {
    int nbPixels = 0;
    double mean = 0, min = 0, max = 0, variance = 0, stdDev = 0;
};

// The basic statistics of the image inside its objects of that name (whole image without one).
Statistics Compute(DCM_STRUCT* image, const std::string& objectName) {
    IPG_STATISTIC1 tool(image, objectName);
    tool.SetTools(6);
    // Every image has its row: one where nothing was counted shows it with a count of 0.
    static_cast<void>(tool.Apply());
    return {tool.GetNbPixels(), tool.GetMean(),     tool.GetMin(),
            tool.GetMax(),      tool.GetVariance(), tool.GetStdDev()};
}

// Nearest integer, halves away from zero; values beyond 64 bits (never met with 32-bit pixels)
// and values that are not finite give 0 rather than an undefined conversion.
long long Rounded(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    return std::llround(value);
}

}  // namespace

bool SES_OBJECTS_SESSION::toTxt(const std::string& objectName) {
    // The file name drops the session file's last four characters (its extension and dot).
    const std::string stem = fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : std::string();
    Std_SafeFile file(Ses_Join(folder, stem + "_" + Ses_SafeFileName(objectName) + ".txt"));
    if (file.Stream() == nullptr) return false;
    static const char header[] = "nbPixels;Moyenne;Minimum;Maximum;Variance;Ecart-type;\n";
    // A failed write makes Commit fail: the file is answered once, there.
    static_cast<void>(file.Write(header, sizeof header - 1));
    for (DCM_STRUCT* image : GetImageList()) {
        if (image == nullptr) continue;
        const Statistics s = Compute(image, objectName);
        char line[160];
        const int n =
            std::snprintf(line, sizeof line, "%d;%lld;%lld;%lld;%lld;%lld;\n", s.nbPixels, Rounded(s.mean),
                          Rounded(s.min), Rounded(s.max), Rounded(s.variance), Rounded(s.stdDev));
        static_cast<void>(file.Write(line, static_cast<size_t>(n)));
    }
    return file.Commit();
}

bool SES_OBJECTS_SESSION::toExcel(const std::string& objectName) {
    XLS_Tabulor xls;
    if (!xls.isExcelInstalled()) {
        Std_MessageDialog("Excel is not installed on this computer", mtWarning, "Warning");
        return false;
    }
    if (!xls.Open(true, false) || !xls.CreateWorkbook(1)) return false;
    static const char* const headers[6] = {"Nb pixels", "NDG moyen", "Minimum",
                                           "Maximum",   "Variance",  "Ecart-type"};
    for (int c = 0; c < 6; ++c)
        xls.SetRangeValue(1, std::string(1, static_cast<char>('B' + c)) + "1", headers[c], 1);
    const std::vector<DCM_STRUCT*> list = GetImageList();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == nullptr) continue;
        const Statistics s = Compute(list[i], objectName);
        const std::string row = std::to_string(i + 2);
        xls.SetRangeValue(1, "A" + row, list[i]->GetName(), 1);
        xls.SetRangeValue(1, "B" + row, std::to_string(s.nbPixels), 4);
        const double reals[5] = {s.mean, s.min, s.max, s.variance, s.stdDev};
        for (int c = 0; c < 5; ++c)
            xls.SetRangeValue(1, std::string(1, static_cast<char>('C' + c)) + row, Ses_RealText(reals[c]), 5);
    }
    return true;
}
