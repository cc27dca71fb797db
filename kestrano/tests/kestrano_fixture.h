// Helpers of the workstation tests: a per-user folder of its own for each test (so the settings
// file a test writes is the one the window reads), a main window built as the program builds it,
// DICOM files written with DCMTK, and screen captures saved for a person to look at.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/navigator3d.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/viewer2d.h>
#include <Panelwerk/viewer2d_toolbar.h>
#include <StdForms/std_recording_handler.h>
#include <fixtures.h>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "screen_capture.h"

namespace kestrano_testing {

using kestrano::testing::SaveScreen;

// The delivered settings file (the build copies data/ beside the binaries).
std::string DeliveredSettings();

// A test's own per-user folder and settings; the recording dialog handler is installed for its
// lifetime, and the program folder is put back on destruction.
class WindowTest {
  public:
    // settings: the text of Kestrano.cfg in the per-user folder; "" leaves the folder without one.
    explicit WindowTest(const std::string& settings);
    ~WindowTest();
    std::unique_ptr<TfrmViewer> NewWindow();
    kestrano::testing::UserFolderScope home;
    StdRecordingDialogHandler dialogs;
};

// CT slices of size x size written with DCMTK: slice i at z = i, patient "Test^Slices".
std::vector<std::string> WriteCtSlices(const std::string& folder, int count, int size = 16);

// A CT image followed by count empty private elements in falling tag order (AppendFallingElements):
// with 20,000 it is refused as costing more than the program allows to read.
void WriteCostlyImage(const std::string& path, int count);

// The whole refusal of a file the toolkit refuses, as a road names it: "\"path\" is not opened:
// <summary>." and the figures on the next lines.
std::string RefusalOf(const std::string& path);

// The program's log (in the test's per-user folder) as its messages were given, each line's date and
// time taken off; a line without them is kept with "(no date) " before it.
std::string LoggedText();

// A series of n images of size x size made in memory: the first series of a fusion a ramp across,
// the second (disc) a disc.
std::unique_ptr<TImageList> FusionSeries(int n, int size, bool disc);

// The text of the grid cell (row, column); "" when empty.
std::string Cell(const TfrmViewer& window, int row, int column);

}  // namespace kestrano_testing
