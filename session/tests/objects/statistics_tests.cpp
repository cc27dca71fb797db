// The statistics export of a session: the text file (header, rounded rows, whole-image rows, names
// kept inside the folder) and the workbook read back.
#include <Pixelmill/ipg_statistic1.h>
#include <Session/ses_objects_session.h>
#include <Standard/std_process.h>
#include <StdForms/std_recording_handler.h>
#include <Tabulor/xls_tabulor.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;
namespace fs = std::filesystem;

namespace {

const char kHeader[] = "nbPixels;Moyenne;Minimum;Maximum;Variance;Ecart-type;\n";

// Three 8 x 8 images made in memory; "Prostate" on the first two. The third holds 16 pixels of 12
// and 48 of 13: mean 12.75, variance 0.1875, deviation 0.433.
struct StatSession {
    TempDir dir;
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    std::vector<DCM_STRUCT*> list;
    StatSession() {
        for (int i = 0; i < 3; ++i) {
            owned.push_back(std::make_unique<DCM_STRUCT>(8, 8, nullptr));
            DCM_STRUCT* image = owned.back().get();
            for (unsigned y = 0; y < 8; ++y)
                for (unsigned x = 0; x < 8; ++x)
                    image->Data->SetValue(x, y, i < 2 ? int32_t(10 * i + x * y) : int32_t(y < 2 ? 12 : 13));
            if (i < 2) AddObject(image, "Prostate", 0, {{1, 1}, {6, 1}, {6, 5}, {1, 5}});
            list.push_back(image);
        }
    }
    std::string Folder() const { return dir.path().string() + "/"; }
};

std::string Row(DCM_STRUCT* image, const std::string& name) {
    IPG_STATISTIC1 tool(image, name);
    tool.SetTools(6);
    // The export writes the row of an image where nothing was counted as well.
    static_cast<void>(tool.Apply());
    auto r = [](double v) { return std::to_string(std::llround(v)); };
    return std::to_string(tool.GetNbPixels()) + ";" + r(tool.GetMean()) + ";" + r(tool.GetMin()) + ";" +
           r(tool.GetMax()) + ";" + r(tool.GetVariance()) + ";" + r(tool.GetStdDev()) + ";\n";
}

// Records what would be opened on the desktop; nothing starts.
struct DesktopRecorder {
    std::vector<std::string> opened;
    DesktopRecorder() {
        Std_SetDesktopLauncher([this](const std::vector<std::string>& argv, const std::string&) {
            opened.push_back(argv.back());
            return true;
        });
    }
    ~DesktopRecorder() { Std_SetDesktopLauncher(nullptr); }
};

}  // namespace

TEST(SessionStatistics, TextFileHoldsRoundedRowsBesideTheSession) {
    StdRecordingDialogHandler dialogs;
    StatSession s;
    SES_OBJECTS_SESSION session(s.Folder(), "a.xml", "", "", &s.list);
    ASSERT_TRUE(session.toTxt("Prostate"));
    const std::string text = ReadFile(s.dir.File("a_Prostate.txt"));
    EXPECT_EQ(text, kHeader + Row(s.list[0], "Prostate") + Row(s.list[1], "Prostate") + "64;13;12;13;0;0;\n");
    // The mask applies on the first two images.
    EXPECT_NE(Row(s.list[0], "Prostate").rfind("64;", 0), 0u);

    // Written again: replaced. A name from a file cannot leave the folder.
    s.list[2]->Data->SetValue(0u, 0u, int32_t{12});
    ASSERT_TRUE(session.toTxt("Prostate"));
    EXPECT_EQ(ReadFile(s.dir.File("a_Prostate.txt")), text);
    ASSERT_TRUE(session.toTxt("../x"));
    EXPECT_TRUE(fs::exists(s.dir.File("a___x.txt")));
    EXPECT_FALSE(fs::exists(s.dir.path().parent_path() / "x.txt"));

    std::vector<DCM_STRUCT*> none;
    SES_OBJECTS_SESSION empty(s.Folder(), "e.xml", "", "", &none);
    ASSERT_TRUE(empty.toTxt("Prostate"));
    EXPECT_EQ(ReadFile(s.dir.File("e_Prostate.txt")), kHeader);

    SES_OBJECTS_SESSION nowhere(s.Folder() + "missing/", "a.xml", "", "", &s.list);
    EXPECT_FALSE(nowhere.toTxt("Prostate"));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(SessionStatistics, WorkbookReadsBack) {
    StdRecordingDialogHandler dialogs;
    DesktopRecorder desktop;
    StatSession s;
    // The workbook left for the user goes to the temporary folder: the test's own.
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", s.dir.path().c_str(), 1);
    SES_OBJECTS_SESSION session(s.Folder(), "a.xml", "", "", &s.list);
    const bool ok = session.toExcel("Prostate");
    if (saved != nullptr)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(ok);
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(fs::path(desktop.opened[0]).parent_path(), s.dir.path());

    XLS_Tabulor xls;
    ASSERT_TRUE(xls.Open(false, false));
    ASSERT_TRUE(xls.OpenFile(desktop.opened[0], false, false));
    EXPECT_EQ(xls.ReadCellValue(1, "A1"), "");
    const char* headers[] = {"Nb pixels", "NDG moyen", "Minimum", "Maximum", "Variance", "Ecart-type"};
    for (int c = 0; c < 6; ++c) {
        const std::string cell = std::string(1, char('B' + c)) + "1";
        EXPECT_EQ(xls.ReadCellValue(1, cell), headers[c]) << cell;
        EXPECT_EQ(xls.ReadCellFormatNumber(1, cell), "@") << cell;
    }
    for (int i = 0; i < 3; ++i) {
        const std::string row = std::to_string(i + 2);
        EXPECT_EQ(xls.ReadCellValue(1, "A" + row), s.list[i]->GetName());
        EXPECT_EQ(xls.ReadCellFormatNumber(1, "B" + row), "0");
        for (char c = 'C'; c <= 'G'; ++c)
            EXPECT_EQ(xls.ReadCellFormatNumber(1, c + row), "0.00000") << c << row;
    }
    EXPECT_EQ(xls.ReadCellValue(1, "B4"), "64");
    EXPECT_EQ(std::stod(xls.ReadCellValue(1, "C4")), 12.75);
    EXPECT_EQ(std::stod(xls.ReadCellValue(1, "F4")), 0.1875);
    EXPECT_EQ(xls.ReadCellValue(1, "A5"), "");
    xls.Close();
    EXPECT_TRUE(dialogs.messages.empty());
}
