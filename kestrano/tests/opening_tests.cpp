// The openings of the main window: DICOM files, folders, volume files, series and RT lists, and
// "Close File"; who owns the images and what the window shows afterwards.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesraw.h>
#include <Panelwerk/viewer2d.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_message_box.h>
#include <StdForms/std_qt_dialogs.h>
#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>

#include "kestrano_fixture.h"
#include "not_files.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;

namespace {

// A volume file of x x y x z voxels whose header holds the acquisition plane.
std::string WriteVolume(const kt::TempDir& dir, const std::string& name, int z, int plane) {
    VOL_STRUCT volume(8, 6, static_cast<unsigned>(z));
    volume.GetHeaderAddress()->plan = plane;
    for (int k = 0; k < z; ++k) volume.data->SetValue(1, 2, k, 100 + k);
    const std::string path = dir.File(name);
    EXPECT_TRUE(volume.Save(path.c_str()));
    return path;
}

// The images an image list of n blank in-memory images gives.
std::unique_ptr<TImageList> BlankImages(int n) {
    auto list = std::make_unique<TImageList>();
    for (int i = 0; i < n; ++i) list->push_back(std::make_unique<DCM_STRUCT>(8, 8, nullptr));
    return list;
}

struct OpeningTest : ::testing::Test {
    WindowTest test{DeliveredSettings()};
    kt::TempDir dir;
    std::unique_ptr<TfrmViewer> w = test.NewWindow();
    size_t Shown() const { return w->ShownImages ? w->ShownImages->size() : 0; }
    // The opening's own wait bars (the tag grid shows one of its own while it reads values).
    std::vector<std::shared_ptr<StdRecordingDialogHandler::WaitBar>> LoadingBars() const {
        std::vector<std::shared_ptr<StdRecordingDialogHandler::WaitBar>> bars;
        for (const auto& bar : test.dialogs.waitBars)
            if (bar->title == "Loading ...") bars.push_back(bar);
        return bars;
    }
};

TEST_F(OpeningTest, OpenFileWithAndWithoutWaitBar) {
    const std::vector<std::string> slices = WriteCtSlices(dir.path().string(), 3);
    kt::WriteDicom(dir.File("rt.dcm"), kt::RtStructFixture());
    // Three files: no wait bar.
    w->OpenFiles({QString::fromStdString(slices[0]), QString::fromStdString(slices[1]),
                  QString::fromStdString(slices[2])});
    EXPECT_TRUE(LoadingBars().empty());
    EXPECT_EQ(Shown(), 3u);
    EXPECT_EQ(w->numberDiapo->count(), 3);
    EXPECT_EQ(w->tbNavigation->maximum(), 2);
    EXPECT_TRUE(w->Action("CloseFile")->isEnabled());
    EXPECT_TRUE(w->Action("Activate3D")->isEnabled());
    EXPECT_EQ(w->CurrentImage, w->ShownImages->front());
    EXPECT_EQ(w->CurrentFolder.toStdString(), dir.path().string());
    // Four files with an RT structure set: a bar of four steps, three images.
    w->OpenFiles({QString::fromStdString(slices[0]), QString::fromStdString(dir.File("rt.dcm")),
                  QString::fromStdString(slices[1]), QString::fromStdString(slices[2])});
    ASSERT_EQ(LoadingBars().size(), 1u);
    EXPECT_EQ(LoadingBars()[0]->maximum, 20);
    EXPECT_EQ(LoadingBars()[0]->actions.back(), "Please wait ...");
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);
    EXPECT_EQ(Shown(), 3u);
    EXPECT_EQ(w->numberDiapo->count(), 3);
    EXPECT_FALSE(test.dialogs.HasMessage("This is not a DICOM file"));
}

// Files the image model refuses are named in one message, each with the reason; an opening of
// nothing but RT structure sets (skipped, not refused) keeps the plain message.
TEST_F(OpeningTest, OpenFileRefusesWhatIsNotAnImage) {
    kt::WriteText(dir.path() / "notes.dcm", "not a DICOM file at all");
    const std::vector<std::string> slices = WriteCtSlices(dir.path().string(), 2, 64);
    const std::uintmax_t size = std::filesystem::file_size(slices[0]);
    std::filesystem::resize_file(slices[0], size / 2);  // cut in its pixel data
    const std::string jpeg = kt::PydicomFile("SC_rgb_jpeg.dcm"),
                      plan = kt::PydicomFile("rtplan_truncated.dcm");
    ASSERT_FALSE(jpeg.empty() || plan.empty());
    w->OpenFiles({QString::fromStdString(dir.File("notes.dcm")), QString::fromStdString(slices[0]),
                  QString::fromStdString(jpeg), QString::fromStdString(plan)});
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(
        test.dialogs.messages[0].text,
        "\"" + dir.File("notes.dcm") + "\" is not opened: it is not a DICOM file.\n\"" + slices[0] +
            "\" is not opened: it ends inside the value of element (7FE0,0010): the file is cut short or "
            "damaged.\n\"" +
            jpeg +
            "\" is not opened: its data set is written in implicit VR although its transfer syntax (JPEG "
            "Baseline) says explicit VR.\n\"" +
            plan +
            "\" is not opened: it ends inside the value of element (300A,012C): the file is cut short or "
            "damaged.");
    EXPECT_EQ(test.dialogs.messages[0].caption, "Information");
    EXPECT_EQ(Shown(), 0u);
    EXPECT_FALSE(w->Action("CloseFile")->isEnabled());
    EXPECT_EQ(w->numberDiapo->count(), 0);
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);

    // With an image that opens, the refused file is still named; the image is shown.
    test.dialogs.messages.clear();
    w->OpenFiles({QString::fromStdString(slices[1]), QString::fromStdString(jpeg)});
    EXPECT_EQ(Shown(), 1u);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text.rfind("\"" + jpeg + "\" is not opened: its data set", 0), 0u);

    // Nothing refused, nothing shown: an RT structure set alone is named as what it is.
    test.dialogs.messages.clear();
    kt::WriteDicom(dir.File("rt.dcm"), kt::RtStructFixture());
    w->OpenFiles({QString::fromStdString(dir.File("rt.dcm"))});
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(
        test.dialogs.messages[0].text,
        "\"" + dir.File("rt.dcm") + "\" is not opened: it is an RT structure set: open it with Dicom-RT.");
}

// DICOM files that give no image each get one true message, and the window empties: a directory
// file, a file without pixel data, an image whose pixels the model cannot hold (its own message,
// said while it loads). "This is not a DICOM file" is said of none of them. Among images that open
// the files that give none are skipped without a word; those refused are still named.
TEST_F(OpeningTest, FilesThatGiveNoImageGetTheirOwnTrueMessageOnce) {
    const std::string dicomdir = (kt::PydicomFiles() / "dicomdirtests" / "DICOMDIR").string(),
                      report = kt::PydicomFile("reportsi.dcm"), rle = kt::PydicomFile("SC_rgb_rle_16bit.dcm");
    ASSERT_FALSE(report.empty() || rle.empty() || !std::filesystem::exists(dicomdir));
    kt::DicomFixture palette = kt::UsFixture();
    palette.photometric = "PALETTE COLOR";
    kt::WriteDicom(dir.File("palette.dcm"), palette);
    const std::vector<std::string> slices = WriteCtSlices(dir.path().string(), 1);
    struct Case {
        std::string path, message, caption;
    };
    const Case cases[] = {
        {dicomdir,
         "\"" + dicomdir +
             "\" is not opened: it is a DICOM directory (DICOMDIR): it lists images and holds none.",
         "Information"},
        {report, "\"" + report + "\" is not opened: it is a DICOM file without an image (no pixel data).",
         "Information"},
        {dir.File("palette.dcm"),
         "The pixels of \"" + dir.File("palette.dcm") +
             "\" are PALETTE COLOR indices, which the image model does not hold.",
         "Error"},
        {rle, "Colour images of 16 bits per sample are not supported (\"" + rle + "\").", "Error"},
    };
    std::vector<std::string> said;
    QStringList all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        w->OpenFiles({QString::fromStdString(slices[0])});
        ASSERT_EQ(Shown(), 1u);
        test.dialogs.Clear();
        w->OpenFiles({QString::fromStdString(c.path)});
        ASSERT_EQ(test.dialogs.messages.size(), 1u);
        EXPECT_EQ(test.dialogs.messages[0].text, c.message);
        EXPECT_EQ(test.dialogs.messages[0].caption, c.caption);
        EXPECT_EQ(Shown(), 0u);
        EXPECT_EQ(w->Viewer2D1->CurrentImage, nullptr);
        EXPECT_FALSE(w->Action("CloseFile")->isEnabled());
        EXPECT_EQ(w->numberDiapo->count(), 0);
        said.push_back(c.message);
        all << QString::fromStdString(c.path);
    }
    // All four at once: the load's own messages as they come, the others in one box after.
    test.dialogs.Clear();
    w->OpenFiles(all);
    std::vector<std::string> texts;
    for (const auto& m : test.dialogs.messages) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{said[2], said[3], said[0] + "\n" + said[1]}));
    EXPECT_EQ(Shown(), 0u);
    // With an image that opens, the files without one are skipped without a word.
    test.dialogs.Clear();
    w->OpenFiles({QString::fromStdString(dicomdir), QString::fromStdString(slices[0]),
                  QString::fromStdString(report)});
    EXPECT_EQ(Shown(), 1u);
    EXPECT_TRUE(test.dialogs.messages.empty()) << test.dialogs.messages.front().text;
}

TEST_F(OpeningTest, OpenDirectoryAndAnEmptyOne) {
    kt::TempDir empty;
    WriteCtSlices(dir.path().string(), 5);
    kt::WriteText(dir.path() / "readme.txt", "not an image");
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(Shown(), 5u);
    EXPECT_EQ(w->FolderFileCount, 6);
    EXPECT_EQ(w->numberDiapo->count(), 5);
    EXPECT_TRUE(w->Action("Activate3D")->isEnabled());
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);
    EXPECT_TRUE(test.dialogs.messages.empty());
    w->OpenDirectory(QString::fromStdString(empty.path().string()));
    EXPECT_TRUE(test.dialogs.HasMessage("There are no dicom file"));
    EXPECT_EQ(Shown(), 0u);
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);
    // The chosen folder is where the next dialogs start.
    w->ChooseDirectory = [&](const QString&) { return QString::fromStdString(dir.path().string()); };
    w->OpenDirectoryExecute();
    EXPECT_EQ(w->WorkingDirectory.toStdString(), dir.path().string());
    QString start;
    w->RunFileDialog = [&](QFileDialog& dialog) {
        start = dialog.directory().absolutePath();
        return false;
    };
    w->OpenFileExecute();
    EXPECT_EQ(start.toStdString(), dir.path().string());
    EXPECT_EQ(Shown(), 5u);  // cancelled: nothing changed
}

// A folder's DICOM files that the image model refuses are named with the reason, in one message;
// its other files are passed over in silence, as before.
TEST_F(OpeningTest, OpenDirectoryNamesTheDicomFilesItRefuses) {
    const std::vector<std::string> slices = WriteCtSlices(dir.path().string(), 2, 64);
    std::filesystem::resize_file(slices[0],
                                 std::filesystem::file_size(slices[0]) / 2);  // cut in its pixel data
    kt::WriteText(dir.path() / "readme.txt", "not an image");
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(Shown(), 1u);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text,
              "\"" + slices[0] +
                  "\" is not opened: it ends inside the value of element (7FE0,0010): the file is "
                  "cut short or damaged.");
    EXPECT_EQ(test.dialogs.messages[0].caption, "Information");

    // Nothing opens: the refusal is said instead of the plain message.
    std::filesystem::remove(slices[1]);
    test.dialogs.messages.clear();
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(Shown(), 0u);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text.rfind("\"" + slices[0] + "\" is not opened: it ends inside", 0),
              0u);
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);

    // An image whose load said why its pixels cannot be held: that message alone.
    std::filesystem::remove(slices[0]);
    kt::DicomFixture palette = kt::UsFixture();
    palette.photometric = "PALETTE COLOR";
    kt::WriteDicom(dir.File("palette.dcm"), palette);
    test.dialogs.messages.clear();
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(Shown(), 0u);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_NE(test.dialogs.messages[0].text.find("PALETTE COLOR"), std::string::npos);
}

// Four files of a folder, each too costly to read: one box, a line a file (the first line of its
// refusal), fitting the screen, each refusal whole in its details and the program's log.
TEST_F(OpeningTest, FourRefusedFilesOfAFolderShowOneBoxOfALineEach) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.File("costly-" + std::to_string(i + 1) + ".dcm"));
        WriteCostlyImage(paths.back(), 20000 + 1000 * i);
    }
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);
    int boxes = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        ++boxes;
        const QRect available = box->screen()->availableGeometry();
        const QStringList lines = box->Text->text().split('\n');
        EXPECT_EQ(lines.size(), 4);
        for (int i = 0; i < lines.size() && i < 4; ++i)
            EXPECT_TRUE(lines[i].startsWith(QString::fromStdString("\"" + paths[i] + "\" is not opened: ")))
                << lines[i].toStdString();
        SaveScreen("open_folder_four_refused_files", *box);
        EXPECT_TRUE(available.contains(box->frameGeometry()));
        if (box->DetailsButton) {
            box->DetailsButton->click();
            SaveScreen("open_folder_four_refused_files_details", *box);
            EXPECT_TRUE(available.contains(box->frameGeometry()));
        }
        box->accept();
    });
    watch.start(20);
    w->OpenDirectory(QString::fromStdString(dir.path().string()));
    watch.stop();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(Shown(), 0u);
    // The log holds each refusal whole, each of its lines dated.
    const std::string logged = LoggedText();
    for (const std::string& path : paths) {
        EXPECT_NE(RefusalOf(path).find('\n'), std::string::npos) << "a refusal without its figures";
        EXPECT_NE(logged.find(RefusalOf(path) + "\n"), std::string::npos) << path;
    }
    EXPECT_EQ(logged.find("(no date)"), std::string::npos) << logged;
}

// Each road that refuses a file shows the refusal's line and logs it whole, each line of the log
// dated: Open File of an image the model cannot hold (the reader's own words), Open 3DV of a cut volume
// file and of a folder, Open Dicom-RT of a CT image (simply no RT set), of a structure set cut short and
// of one too costly to read (its first line in the box, the whole with its figures in the details).
// The structure sets refused leave the window as it was; the last one is shown on the screen.
TEST_F(OpeningTest, EachRoadLogsTheRefusalItShows) {
    kt::DicomFixture palette = kt::UsFixture();
    palette.photometric = "PALETTE COLOR";
    kt::WriteDicom(dir.File("palette.dcm"), palette);
    const std::string volume = WriteVolume(dir, "cut.3dv", 3, 1);
    std::filesystem::resize_file(volume, std::filesystem::file_size(volume) - 10);
    const std::string ct = WriteCtSlices(dir.path().string(), 1)[0];
    const std::string rt = dir.File("RS.dcm"), cut = dir.File("RS-cut.dcm"),
                      costly = dir.File("RS-costly.dcm");
    kt::WriteDicom(rt, kt::RtStructFixture());
    std::filesystem::copy_file(rt, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(rt) - 20);
    std::filesystem::copy_file(rt, costly);
    kt::AppendFallingElements(costly, 20000);
    ASSERT_NE(RefusalOf(costly).find('\n'), std::string::npos) << "a refusal without its figures";
    const auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::string text;  // the box's ("" the reader's words: begins with prefix)
        std::string prefix;
        bool kept;  // the window keeps its image
    };
    const auto rtRoad = [&](const std::string& path) {
        return [&, path] { w->OpenDicomRTFile(QString::fromStdString(path)); };
    };
    const Case cases[] = {
        {"Open File, an image the model cannot hold",
         [&] { w->OpenFiles({QString::fromStdString(dir.File("palette.dcm"))}); },
         "The pixels of \"" + dir.File("palette.dcm") +
             "\" are PALETTE COLOR indices, which the image model does not hold.",
         "", false},
        {"Open 3DV, a cut volume file", [&] { w->Open3DVFile(QString::fromStdString(volume)); }, "",
         "Fichier " + volume + " illisible : ", false},
        {"Open 3DV, a folder", [&] { w->Open3DVFile(QString::fromStdString(dir.path().string())); },
         "\"" + dir.path().string() + "\" is not opened: it is a folder, not a file.", "", true},
        {"Open Dicom-RT, a CT image", rtRoad(ct), "The selected file is not a DICOM-RT", "", true},
        {"Open Dicom-RT, a structure set cut short", rtRoad(cut), RefusalOf(cut), "", true},
        {"Open Dicom-RT, a structure set too costly to read", rtRoad(costly), firstLine(RefusalOf(costly)),
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->OpenFiles({QString::fromStdString(ct)});
        ASSERT_EQ(Shown(), 1u);
        std::filesystem::remove(Std_ProgramLogPath());
        test.dialogs.Clear();
        c.open();
        ASSERT_EQ(test.dialogs.messages.size(), 1u);
        const StdRecordingDialogHandler::Message& said = test.dialogs.messages[0];
        if (c.text.empty())
            EXPECT_EQ(said.text.rfind(c.prefix, 0), 0u) << said.text;
        else
            EXPECT_EQ(said.text, c.text);
        EXPECT_EQ(said.text.find('\n'), std::string::npos) << said.text;
        const std::string whole = said.details.empty() ? said.text : said.details;
        EXPECT_EQ(LoggedText(), whole + "\n");
        EXPECT_EQ(Shown(), c.kept ? 1u : 0u);
    }
    EXPECT_EQ(test.dialogs.messages[0].details, RefusalOf(costly));

    // The costly structure set as the user sees it: a warning of one line, its figures behind
    // "Show Details...", inside the screen.
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);
    int boxes = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        ++boxes;
        const QRect available = box->screen()->availableGeometry();
        EXPECT_EQ(box->windowTitle().toStdString(), "Warning");
        EXPECT_EQ(box->Text->text().toStdString(), firstLine(RefusalOf(costly)));
        SaveScreen("rt_refused", *box);
        EXPECT_TRUE(available.contains(box->frameGeometry()));
        ASSERT_NE(box->DetailsButton, nullptr);
        box->DetailsButton->click();
        SaveScreen("rt_refused_details", *box);
        EXPECT_TRUE(available.contains(box->frameGeometry()));
        EXPECT_EQ(box->DetailsText->toPlainText().toStdString(), RefusalOf(costly));
        box->accept();
    });
    watch.start(20);
    w->OpenDicomRTFile(QString::fromStdString(costly));
    watch.stop();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(Shown(), 1u);
}

// What is no file (a named pipe nobody writes, a socket, links to nothing and to a device) is
// never opened: Open Directory shows the folder's images and names each of them; Open File, 3DV
// and Import > Raw given one refuse it at once, saying why, and keep what the window shows (the raw
// import never asks for the file's parameters).
TEST_F(OpeningTest, WhatIsNoFileIsNamedNeverOpened) {
    const std::vector<std::string> slices = WriteCtSlices(dir.path().string(), 2);
    const kt::NotFiles entries(dir.path().string());
    ASSERT_TRUE(entries.Ok());
    std::string lines;
    for (const auto& e : kt::InNameOrder(entries.Entries()))
        lines += (lines.empty() ? "" : "\n") + ("\"" + e.path + "\" is not read: " + e.reason + ".");
    EXPECT_TRUE(kt::EndsPromptly([&] { w->OpenDirectory(QString::fromStdString(dir.path().string())); },
                                 {entries.Pipe()}));
    EXPECT_EQ(Shown(), 2u);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text, lines);  // in name order, as the folder is walked
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);

    QStringList chosen;
    std::string refused;
    for (const auto& e : entries.Entries()) {
        chosen << QString::fromStdString(e.path);
        refused += (refused.empty() ? "" : "\n") + ("\"" + e.path + "\" is not opened: " + e.reason + ".");
    }
    test.dialogs.Clear();
    EXPECT_TRUE(kt::EndsPromptly([&] { w->OpenFiles(chosen); }, {entries.Pipe()}));
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text, refused);
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);

    // The openings of one chosen file: said, and the images shown stay.
    struct Opening {
        const char* name;
        std::function<void(const QString&)> open;
    };
    const Opening openings[] = {
        {"3DV", [&](const QString& path) { w->Open3DVFile(path); }},
        {"Raw",
         [&](const QString& path) {
             w->ChooseRawFile = [path] { return path; };
             w->OpenRawExecute();
         }},
    };
    int parameterDialogs = 0;  // a raw import that asks for the parameters is cancelled and counted
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* raw = qobject_cast<TfrmOpenRaw*>(QApplication::activeModalWidget())) {
            ++parameterDialogs;
            raw->btnCancel->click();
        }
    });
    watch.start(20);
    w->OpenFiles({QString::fromStdString(slices[0])});
    for (const Opening& opening : openings)
        for (const auto& e : entries.Entries()) {
            SCOPED_TRACE(std::string(opening.name) + " " + e.path);
            test.dialogs.Clear();
            EXPECT_TRUE(
                kt::EndsPromptly([&] { opening.open(QString::fromStdString(e.path)); }, {entries.Pipe()}));
            ASSERT_EQ(test.dialogs.messages.size(), 1u);
            EXPECT_EQ(test.dialogs.messages[0].text, "\"" + e.path + "\" is not opened: " + e.reason + ".");
            EXPECT_EQ(Shown(), 1u);
        }
    EXPECT_EQ(parameterDialogs, 0);
}

TEST_F(OpeningTest, VolumeFiles) {
    struct Case {
        const char* name;
        int slices, plane;
        bool cut;
        size_t shown;
        bool comboEnabled;
    };
    const Case cases[] = {
        {"three slices", 3, 1, false, 3, true}, {"one slice", 1, 3, false, 1, false},
        {"plane 0", 3, 0, false, 0, false},     {"plane 4", 3, 4, false, 0, false},
        {"cut file", 3, 2, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test.dialogs.Clear();
        const std::string path = WriteVolume(dir, std::string(c.name) + ".3dv", c.slices, c.plane);
        if (c.cut) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10);
        w->Open3DVFile(QString::fromStdString(path));
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);
        EXPECT_EQ(w->Last3DVFolder, dir.path().string());
        if (c.shown > 0) {
            EXPECT_EQ(w->numberDiapo->isEnabled(), c.comboEnabled);
            EXPECT_EQ(w->numberDiapo->count(), static_cast<int>(c.shown));
            EXPECT_EQ(w->tbNavigation->maximum(), static_cast<int>(c.shown) - 1);
            EXPECT_EQ(w->Viewer2D1->CurrentImage, w->ShownImages->front());
            EXPECT_STREQ(w->ShownImages->front()->GetHeaderAddress()->modality, "MR");
            EXPECT_EQ(w->findChild<QLabel*>("lbPatientName")->text(), "-");  // no information for slices
        } else {
            EXPECT_FALSE(w->Action("CloseFile")->isEnabled());
            EXPECT_EQ(w->Viewer2D1->CurrentImage, nullptr);
        }
    }
}

TEST_F(OpeningTest, SeriesAndRtListsAndClose) {
    // The browser's list may hold an image whose load failed: it is not shown.
    w->ChooseSeries = [](QString& folder, std::unique_ptr<TImageList>& images) {
        folder = "/series";
        images = BlankImages(2);
        images->push_back(std::make_unique<DCM_STRUCT>(0u, 0u, nullptr));
        return true;
    };
    w->OpenSerieExecute();
    EXPECT_EQ(Shown(), 2u);
    EXPECT_EQ(w->CurrentFolder, "/series");
    EXPECT_FALSE(w->OpenedFromRT);
    // An RT list: "Activate3D" stays off for images of a structure set.
    // A reader that succeeds with remarks: each distinct one is shown once.
    w->LoadSession = [](const std::string&) {
        for (const char* text : {"first", "first", "second"})
            Std_MessageDialog(text, mtInformation, "Information");
        return BlankImages(3);
    };
    w->RunFileDialog = [&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(dir.File("rt.dcm")));
        return true;
    };
    test.dialogs.Clear();
    w->OpenDicomRTExecute();
    std::vector<std::string> remarks;
    for (const auto& m : test.dialogs.messages)
        if (m.text == "first" || m.text == "second") remarks.push_back(m.text);
    EXPECT_EQ(remarks, std::vector<std::string>({"first", "second"}));
    EXPECT_EQ(Shown(), 3u);
    EXPECT_TRUE(w->OpenedFromRT);
    EXPECT_FALSE(w->Action("Activate3D")->isEnabled());
    // Cancelled RT after a series: the images stay, the flag is set.
    w->OpenSerieExecute();
    w->RunFileDialog = [](QFileDialog&) { return false; };
    w->OpenDicomRTExecute();
    EXPECT_EQ(Shown(), 2u);
    EXPECT_TRUE(w->OpenedFromRT);
    // A reader that finds nothing (or only images it could not load) leaves the window as it
    // was, without a message of the window; so does a series browser that gives nothing.
    for (const bool unreadable : {false, true}) {
        test.dialogs.Clear();
        DCM_STRUCT* shown = w->Viewer2D1->CurrentImage;
        w->OpenedFromRT = false;
        w->LoadSession = [unreadable](const std::string&) {
            if (!unreadable) return std::unique_ptr<TImageList>();
            auto list = std::make_unique<TImageList>();
            list->push_back(std::make_unique<DCM_STRUCT>(0u, 0u, nullptr));
            return list;
        };
        w->RunFileDialog = [&](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(dir.File("rt.dcm")));
            return true;
        };
        w->OpenDicomRTExecute();
        EXPECT_EQ(Shown(), 2u);
        EXPECT_EQ(w->Viewer2D1->CurrentImage, shown);
        EXPECT_EQ(w->CurrentFolder, "/series");
        EXPECT_FALSE(w->OpenedFromRT);
        EXPECT_TRUE(w->Action("CloseFile")->isEnabled());
        EXPECT_TRUE(test.dialogs.messages.empty());
    }
    w->ChooseSeries = [](QString& folder, std::unique_ptr<TImageList>& images) {
        folder = "/elsewhere";
        images = std::make_unique<TImageList>();
        return true;
    };
    w->OpenSerieExecute();
    EXPECT_EQ(Shown(), 2u);
    EXPECT_EQ(w->CurrentFolder, "/series");
    w->ChooseSeries = [](QString& folder, std::unique_ptr<TImageList>& images) {
        folder = "/series";
        images = BlankImages(2);
        return true;
    };
    // Close: every image goes, the items of the combo stay.
    w->OpenSerieExecute();
    w->edSearchTag->setText("date");
    w->CloseFileExecute();
    EXPECT_EQ(w->ShownImages, nullptr);
    EXPECT_TRUE(w->ShownOwned.empty());
    EXPECT_EQ(w->numberDiapo->count(), 2);
    EXPECT_TRUE(w->edSearchTag->text().isEmpty());
    EXPECT_FALSE(w->Action("CloseFile")->isEnabled());
}

TEST_F(OpeningTest, OpeningsAndCloseResetTheNavigatorsViews) {
    const std::vector<std::string> slices = WriteCtSlices(dir.path().string(), 1);
    std::unique_ptr<TImageList> elsewhere = BlankImages(2);
    for (int round = 0; round < 2; ++round) {
        w->Navigator3D1->GetViewerAxial()->SetImage((*elsewhere)[0].get());
        w->Navigator3D1->GetViewerSagittal()->SetImage((*elsewhere)[1].get());
        if (round == 0)
            w->OpenFiles({QString::fromStdString(slices[0])});
        else
            w->CloseFileExecute();
        EXPECT_EQ(w->Navigator3D1->GetDCMAxial(), nullptr);
        EXPECT_EQ(w->Navigator3D1->GetDCMSagittal(), nullptr);
        EXPECT_EQ(w->Navigator3D1->GetDCMCoronal(), nullptr);
    }
}

TEST_F(OpeningTest, FusionImagesDieOnceOnCloseAndWithTheWindow) {
    // A fusion on screen: ShownImages borrows the two images of position 0 from the series.
    for (int round = 0; round < 2; ++round) {
        w->Fusion.FirstSeries = BlankImages(3);
        w->Fusion.SecondSeries = BlankImages(3);
        w->ShownImages = std::make_unique<std::vector<DCM_STRUCT*>>(
            std::vector<DCM_STRUCT*>{(*w->Fusion.FirstSeries)[0].get(), (*w->Fusion.SecondSeries)[0].get()});
        w->Fusion.FusionActive = true;
        w->Viewer2D1->SetListImages(*w->ShownImages);
        if (round == 0) {
            w->CloseFileExecute();
            EXPECT_EQ(w->Fusion.FirstSeries, nullptr);
            EXPECT_EQ(w->Fusion.SecondSeries, nullptr);
            EXPECT_FALSE(w->Fusion.FusionActive);
        }
    }
    w.reset();  // the second fusion goes with the window (ASan reports a double or missed delete)
}

}  // namespace
