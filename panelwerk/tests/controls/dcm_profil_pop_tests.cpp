// The profile pop-up: caption, plotting, the spreadsheet export read back from the workbook left
// for the user, and the bitmap export.
#include <Panelwerk/dcm_profil_pop.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Standard/std_process.h>
#include <Standard/std_raster.h>
#include <StdForms/std_recording_handler.h>
#include <Tabulor/xls_tabulor.h>
#include <gtest/gtest.h>

#include <QChartView>
#include <QLineSeries>
#include <QPrinter>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "viewer2d/measure_scene.h"

using namespace panelwerk_testing;
using kestrano::testing::TempDir;

// Drives the profile pop-up through its public calls and button handlers, then checks the chart
// series and the files the exports leave behind. Ordinates, and optionally abscissae, go in
// through ShowProfil or PlotProfil and come out as points of Series1. The caption comes from the
// viewer's image. The spreadsheet export also depends on the profile drawn in the viewer, so
// DisplayProfil has to run before the export. Dialogs and the opening of the workbook are
// intercepted, so the tests run unattended.
TEST(DcmProfilPop, CaptionAndPlot) {
    Scene s;
    s.image->SetName(std::string(60, 'n'));
    TDcmProfilPop pop;
    EXPECT_EQ(pop.BandThickness, 1.0f);
    EXPECT_EQ(pop.SampleDensity, 1);
    EXPECT_EQ(pop.AbscissaMode, 0);
    const double y[] = {5, 7, 6};
    // With null abscissae the sample index serves as x, so the third sample is plotted at (2, 6).
    pop.ShowProfil(nullptr, y, s.viewer.get(), 3);
    EXPECT_EQ(pop.windowTitle().toStdString(), "Dicom Profil - " + std::string(50, 'n') + "...");
    EXPECT_TRUE(pop.isVisible());
    ASSERT_EQ(pop.Series1->count(), 3);
    EXPECT_EQ(pop.Series1->at(2), QPointF(2, 6));
    s.image->SetName("short");
    const double x[] = {0.5, 1.5};
    pop.ShowProfil(x, y, s.viewer.get(), 2);
    // The dots are appended even to a name that was not cut.
    EXPECT_EQ(pop.windowTitle().toStdString(), "Dicom Profil - short...");
    EXPECT_EQ(pop.Series1->at(1), QPointF(1.5, 7));
    EXPECT_NE(pop.findChild<QPushButton*>("BtnRAZ"), nullptr);
    EXPECT_EQ(pop.findChild<QPushButton*>("BtnExportBMP")->text(), "Export BMP");

    // A real profile, plotted and captured.
    s.viewer->DisplayProfil(MTH_2D_INTEGER(10, 20), MTH_2D_INTEGER(90, 60), 3, true);
    // GetProfil writes the number of samples to n, which then sizes both the plot and the
    // expectation.
    int n = 0;
    const std::vector<double> values = s.viewer->GetProfil(1, n);
    // The fifth argument, 3, is what BandThickness holds afterwards, in place of its initial 1.
    pop.PlotProfil(nullptr, values.data(), 0, 1, 3, n);
    EXPECT_EQ(pop.Series1->count(), n);
    EXPECT_EQ(pop.BandThickness, 3.0f);
    pop.BtnRAZClick();
    SaveScreen("profile_popup", pop);
    pop.BtnCancelClick();
    EXPECT_FALSE(pop.isVisible());
}

TEST(DcmProfilPop, WorkbookBothAbscissaModes) {
    struct Case {
        int mode;
        std::vector<std::string> columnA;
    };
    // Mode 1 writes the sample index as text, format "@". Mode 0 writes the distance in mm, i * 10
    // / 4, so sample 3 is at 7.5.
    const Case cases[] = {{1, {"0", "1", "2", "3"}}, {0, {"0", "2.5", "5", "7.5"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        StdRecordingDialogHandler dialogs;
        TempDir dir;
        WorkbookCatcher desktop(dir.path());
        Scene s;
        // Four samples over 4 columns of 2.5 mm: 10 mm.
        s.image->GetHeaderAddress()->colPixelSize = 2.5;
        s.viewer->DisplayProfil(MTH_2D_INTEGER(10, 20), MTH_2D_INTEGER(14, 20), 1, true);
        TDcmProfilPop pop;
        // These values only feed the chart. Column B is filled from the viewer's profile: B4 is
        // expected near 10 + 20 = 30, not 1.
        const double y[] = {1, 2, 3, 4};
        pop.ShowProfil(nullptr, y, s.viewer.get(), 4);
        // Set after ShowProfil on purpose: the export has to follow the mode in force when the
        // button is clicked.
        pop.AbscissaMode = c.mode;
        pop.BtnExportExcelClick();
        ASSERT_EQ(desktop.opened.size(), 1u);
        EXPECT_EQ(std::filesystem::path(desktop.opened[0]).parent_path(), dir.path());

        XLS_Tabulor xls;
        ASSERT_TRUE(xls.Open(false, false));
        ASSERT_TRUE(xls.OpenFile(desktop.opened[0], false, false));
        EXPECT_EQ(xls.ReadCellValue(1, "A2"), "        Profil sur l'image measure");
        EXPECT_EQ(xls.ReadCellValue(1, "A3"), "");
        for (size_t i = 0; i < c.columnA.size(); ++i) {
            // Samples start at sheet row 4, so four of them fill A4 to A7 and A8 must be empty.
            const std::string row = std::to_string(i + 4);
            EXPECT_EQ(xls.ReadCellValue(1, "A" + row), c.columnA[i]) << row;
            EXPECT_EQ(xls.ReadCellFormatNumber(1, "A" + row), c.mode == 1 ? "@" : "0.00000");
            EXPECT_EQ(xls.ReadCellFormatNumber(1, "B" + row), "0.00000");
        }
        // Row 20 of value column + row, averaged across the band.
        EXPECT_NEAR(std::stod(xls.ReadCellValue(1, "B4")), 30, 0.5);
        EXPECT_EQ(xls.ReadCellValue(1, "A8"), "");
        xls.Close();
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST(DcmProfilPop, BitmapExport) {
    TempDir dir;
    std::vector<PnlDialogRequest> asked;
    // Given without an extension; the export is expected to add ".bmp" itself.
    const std::string target = dir.File("chart");
    // The handler captures locals by reference, so it must be taken out before they go out of
    // scope.
    PnlDialogHandler previous = Pnl_SetDialogHandler([&](const PnlDialogRequest& request, QWidget*) {
        asked.push_back(request);
        return PnlDialogAnswer{true, target, 0};
    });
    TDcmProfilPop pop;
    const double y[] = {1, 3, 2, 5};
    pop.PlotProfil(nullptr, y, 0, 1, 1, 4);
    pop.show();
    pop.BtnExportBMPClick();
    // Restored before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the handler pointing at dead locals.
    Pnl_SetDialogHandler(previous);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Enregistrer en Format Bitmap");
    EXPECT_EQ(asked[0].filter, "Fichier Bitmap|*.bmp");
    EXPECT_EQ(asked[0].fileName, "Profile");
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Std_ReadFileBytes(target + ".bmp", bytes, error)) << error;
    Std_RasterImage picture;
    ASSERT_TRUE(Std_DecodeBmp(bytes.data(), bytes.size(), picture, error)) << error;
    // The bitmap must be as wide as the chart is on screen.
    EXPECT_EQ(static_cast<int>(picture.width), pop.ProfilChart->grab().width());
    EXPECT_GT(picture.height, 100u);

    // Printing renders the chart on a page.
    QPrinter printer(QPrinter::ScreenResolution);
    // PDF output to a file lets the printing code run without a physical printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.File("chart.pdf")));
    ASSERT_TRUE(pop.PrintChart(printer));
    EXPECT_GT(std::filesystem::file_size(dir.File("chart.pdf")), 1000u);
}
