/*
 * Sets up the surroundings of a main window test and produces the images it opens. A WindowTest
 * writes the settings into its per-user folder first, and NewWindow then builds the window, so the
 * settings must be given at construction. The other functions write DICOM slices to disk, build
 * fusion series in memory, or turn the log, a refusal and a grid cell into plain text that a test
 * can compare.
 */
#include "kestrano_fixture.h"

#include <Dicom/dcm_header.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace kestrano_testing {

// The file name is appended without a separator, so the program folder has to end with one.
std::string DeliveredSettings() {
    std::ifstream in(Std_GetProgramFolder() + "Kestrano.cfg");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The member home is constructed before this body, so its path is available here.
WindowTest::WindowTest(const std::string& settings) {
    if (!settings.empty()) {
        std::filesystem::create_directories(home.path() / "kestrano");
        kestrano::testing::WriteText(home.path() / "kestrano" / "Kestrano.cfg", settings);
    }
}

// The program folder is reset in the body, before the members dialogs and home are destroyed.
WindowTest::~WindowTest() {
    Std_SetProgramFolder("");
}

// FormCreate is a separate step after construction, so the caller gets a window that has been
// through both and owns it.
std::unique_ptr<TfrmViewer> WindowTest::NewWindow() {
    auto window = std::make_unique<TfrmViewer>();
    window->FormCreate();
    return window;
}

void WriteCostlyImage(const std::string& path, int count) {
    kestrano::testing::WriteDicom(path, kestrano::testing::CtFixture());
    kestrano::testing::AppendFallingElements(path, count);
}

// Splits the reason at its first newline: "summary\nfigures" becomes "summary." followed by
// "\nfigures". Without a newline the whole reason is the summary and nothing follows the full
// stop.
std::string RefusalOf(const std::string& path) {
    const std::string why = quordcmtk::DicomRefusal(path);
    const size_t end = why.find('\n');
    return "\"" + path + "\" is not opened: " + why.substr(0, end) + "." +
           (end == std::string::npos ? std::string() : why.substr(end));
}

std::string LoggedText() {
    std::ifstream log(Std_ProgramLogPath());
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )");
    std::string text, line;
    while (std::getline(log, line)) {
        // match_continuous ties the match to the start of the line, so a date inside a message
        // stays. "2024-03-12 08:15:00 - Opened" becomes "Opened".
        std::smatch found;
        text += std::regex_search(line, found, stamp, std::regex_constants::match_continuous)
                    ? found.suffix().str()
                    : "(no date) " + line;
        text += '\n';
    }
    return text;
}

std::vector<std::string> WriteCtSlices(const std::string& folder, int count, int size) {
    std::vector<std::string> paths;
    // One UID shared by all slices makes them a single series; instance number and z position then
    // tell them apart.
    const std::string series = kestrano::testing::NewFixtureUid();
    for (int i = 0; i < count; ++i) {
        kestrano::testing::DicomFixture ct = kestrano::testing::CtFixture();
        ct.rows = ct.columns = static_cast<uint16_t>(size);
        ct.pixels.clear();
        ct.values.insert(ct.values.end(), {{"0010,0010", "Test^Slices"},
                                           {"0020,000E", series},
                                           {"0020,0013", std::to_string(i + 1)},
                                           {"0020,0032", "0\\0\\" + std::to_string(i)}});
        char name[32];
        // Three padded digits keep the order by name equal to the slice order for up to 1000
        // files.
        std::snprintf(name, sizeof name, "slice%03d.dcm", i);
        const std::string path = (std::filesystem::path(folder) / name).string();
        kestrano::testing::WriteDicom(path, ct);
        paths.push_back(path);
    }
    return paths;
}

// Every image carries its index in its pixels, so images of a series differ. For size 256 the disc
// is centred at 128 with a radius of 256 / 3 = 85; its value falls from 1000 in image 0 to 810 in
// image 19, and would merge with the background 0 at image 100. With n = 0 the list is empty, not
// null.
std::unique_ptr<TImageList> FusionSeries(int n, int size, bool disc) {
    auto list = std::make_unique<TImageList>();
    for (int k = 0; k < n; ++k) {
        auto image =
            std::make_unique<DCM_STRUCT>(static_cast<unsigned>(size), static_cast<unsigned>(size), nullptr);
        int32_t* p = image->Data->GetIDataAddress();
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                const int dx = c - size / 2, dy = r - size / 2;
                p[r * size + c] =
                    disc ? (dx * dx + dy * dy < (size / 3) * (size / 3) ? 1000 - k * 10 : 0) : c * 4 + k;
            }
        image->Data->SetMin();
        image->Data->SetMax();
        // Three bytes include the terminating zero of "MR".
        std::memcpy(image->GetHeaderAddress()->modality, "MR", 3);
        list->push_back(std::move(image));
    }
    return list;
}

std::string Cell(const TfrmViewer& window, int row, int column) {
    // The table returns null for a cell that was never given an item.
    const QTableWidgetItem* item = window.SGList->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

}  // namespace kestrano_testing
