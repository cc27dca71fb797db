// Raw volume import: the dialog's values, the header and modality written, the voxel types read,
// the refused inputs, and a second import releasing the first.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesraw.h>
#include <StdForms/std_message_box.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <Tinkerkit/numedit.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <cstring>

#include "kes_test_util.h"
#include "kestrano_fixture.h"
#include "not_files.h"

using namespace kes_testing;

namespace {

// Joins the values' bytes in the machine's own order, so the result is little-endian only on a
// little-endian host: there Le<uint16_t>({65535, 7}) gives FF FF 07 00.
template <typename T>
std::string Le(std::initializer_list<T> values) {
    std::string b;
    for (T v : values) b.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return b;
}

// Each test gets its own folder, settings copy, recorder and empty raw. Within one test raw lives
// on across calls of Run, so a later import meets what an earlier one left. Member order matters:
// config is copied into dir, which must exist before it.
class RawImport : public ::testing::Test {
  protected:
    kestrano::testing::UserFolderScope home;  // the program's log goes there
    QTemporaryDir dir;
    QString config = CopyConfig(dir);
    StdRecordingDialogHandler recorder;
    TRawImport raw;

    // Runs OpenRawExecute on `path`; `fill` sets the dialog's controls, then OK is pressed (and
    // Cancel after it when the dialog stayed open).
    bool Run(const QString& path, const std::function<void(TfrmOpenRaw&)>& fill,
             const QString& language = "En", bool* emptied = nullptr) {
        TOpenRawContext c;
        c.Language = language;
        c.ConfigFile = config;
        c.chooseFile = [&] { return path; };
        // fill runs after the file is chosen and before OK is pressed, so it can change the file
        // on disk as well as the controls. A dialog still visible after OK has refused a value;
        // without the Cancel it would go on waiting for an answer.
        c.onDialogShown = [&](TfrmOpenRaw& d) {
            if (fill) fill(d);
            d.btnOK->click();
            if (d.isVisible()) d.btnCancel->click();
        };
        // Records that the import asked for the window to be emptied; callers that pass no flag
        // ignore it.
        c.emptyWindow = [&] {
            if (emptied) *emptied = true;
        };
        return OpenRawExecute(c, raw);
    }
};

TEST_F(RawImport, DialogValuesBecomeTheVolumeAndItsHeader) {
    // Defaults: 512 x 512 x 1 "int" MR, 1 mm voxels, offset 0.
    WriteFile(dir.filePath("a.raw"), std::string(512 * 512 * 4, '\0'));
    // Proves that the callback, and the expectations inside it, ran at all. The pointer is only
    // compared with null afterwards, since the dialog need not outlive Run.
    TfrmOpenRaw* seen = nullptr;
    ASSERT_TRUE(Run(dir.filePath("a.raw"), [&](TfrmOpenRaw& d) {
        seen = &d;
        EXPECT_EQ(d.windowTitle(), "Import Raw file");
        EXPECT_TRUE(d.btnInteger->isChecked());
        EXPECT_EQ(d.cbXUnit->currentText(), "Millimeter");
        EXPECT_EQ(d.cbModality->currentText(), "MR");
        EXPECT_EQ(d.cbPlan->count(), 3);
    }));
    ASSERT_NE(seen, nullptr);
    ASSERT_TRUE(raw.RawVolume);
    EXPECT_EQ(raw.RawVolume->data->GetXSize(), 512u);
    EXPECT_EQ(raw.RawVolume->data->GetYSize(), 512u);
    EXPECT_EQ(raw.RawVolume->data->GetZSize(), 1u);
    // The modality is kept as a number: the dialog's "MR" becomes 2 here, and the cases below
    // expect 7 for "PET" and 3 for "NM".
    EXPECT_EQ(raw.RawVolume->GetModality(), 2);
    ASSERT_EQ(raw.ShownImages.size(), 1u);
    EXPECT_EQ(raw.CurrentFolder, dir.path());

    struct Case {
        const char* name;
        const char* language;
        std::function<void(TfrmOpenRaw&)> fill;
        int modality;
        double vx, vz;
        int x, y, z;
    };
    // All three reuse the 1 MiB a.raw, far more than they need (4 x 4 x 3 voxels of 4 bytes take
    // 192 bytes), so surplus bytes at the end of a file must not make the import fail.
    const std::vector<Case> cases = {
        {"X copied to Y", "En",
         [](TfrmOpenRaw& d) {
             d.edXDimension->setText("4");
             // Setting the text does not move the focus, so the handler for leaving the field is
             // called by hand. Y is not set in this case: its expected 4 can only come from X, as
             // its default is 512.
             d.edXDimensionExit();
             d.edZDimension->setText("3");
         },
         2, 1, 1, 4, 4, 3},
        {"2 cm is 20 mm, PET", "En",
         [](TfrmOpenRaw& d) {
             d.edXDimension->setText("4"), d.edYDimension->setText("2"), d.edZDimension->setText("2");
             d.edXResolution->setText("2");
             // Unit 1 is the centimetre, so the width becomes 2 x 10 = 20 mm. The Z unit stays at
             // millimetres and 0.5 is kept as typed.
             d.cbXUnit->setCurrentIndex(1);
             d.edZResolution->setText("0.5");
             d.cbModality->setCurrentText("PET");
         },
         7, 20, 0.5, 4, 2, 2},
        {"French centimetre, NM", "Fr",
         [](TfrmOpenRaw& d) {
             EXPECT_EQ(d.cbZUnit->itemText(1), "Centimetre");
             d.edXDimension->setText("2"), d.edYDimension->setText("2"), d.edZDimension->setText("1");
             // The unit is chosen before the number here, after it in the case above. Both orders
             // must give ten times the number typed (3 becomes 30 mm), so the conversion may not
             // depend on which control was changed last.
             d.cbZUnit->setCurrentIndex(1);
             d.edZResolution->setText("3");
             d.cbModality->setCurrentText("NM");
         },
         3, 1, 30, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Run(dir.filePath("a.raw"), c.fill, c.language));
        // The header belongs to the current volume, which the next import replaces, so the
        // reference is taken again for each case.
        const VOL_HEADER& h = *raw.RawVolume->GetHeaderAddress();
        EXPECT_EQ(raw.RawVolume->GetModality(), c.modality);
        EXPECT_DOUBLE_EQ(h.voxelSize.x, c.vx);
        EXPECT_DOUBLE_EQ(h.voxelSize.z, c.vz);
        EXPECT_EQ(h.plan, 1);
        // The lower right corner counts voxels, not millimetres: the PET case expects x = 4
        // although its voxels are 20 mm wide.
        EXPECT_DOUBLE_EQ(h.lowerRight.x, c.x);
        EXPECT_DOUBLE_EQ(h.lowerRight.y, c.y);
        EXPECT_DOUBLE_EQ(h.lowerRight.z, c.z);
        EXPECT_STREQ(h.patientName, "ANONYMOUS");
        EXPECT_EQ(raw.ShownImages.size(), static_cast<size_t>(c.z));
        EXPECT_EQ(raw.ShownImages[0]->GetNbOfCols(), c.x);
        EXPECT_EQ(raw.ShownImages[0]->GetNbOfRows(), c.y);
    }
    EXPECT_TRUE(recorder.messages.empty());
}

// Voxels come back as whole numbers whatever the file's type. Unsigned 65535 is brought down to
// 32760, fractions are cut towards zero (1.7 gives 1, -2.5 gives -2) and bytes are signed (FF
// gives -1).
TEST_F(RawImport, EachVoxelTypeIsRead) {
    auto f32 = [](float v) { return v; };
    struct Case {
        // A pointer to member, because the table is built before any dialog exists; it is applied
        // to the dialog that Run shows.
        QRadioButton* TfrmOpenRaw::*button;
        std::string bytes;
        int first, second;
    };
    const std::vector<Case> cases = {
        {&TfrmOpenRaw::btnUnsignedShort, Le<uint16_t>({65535, 7}), 32760, 7},
        {&TfrmOpenRaw::btnShort, Le<int16_t>({-5, 7}), -5, 7},
        {&TfrmOpenRaw::btnFloat, Le<float>({f32(1.7f), -1.2f}), 1, -1},
        {&TfrmOpenRaw::btnDouble, Le<double>({-2.5, 9.9}), -2, 9},
        {&TfrmOpenRaw::btnByte, std::string("\xFF\x05", 2), -1, 5},
    };
    for (const Case& c : cases) {
        // Three bytes stand before the voxels and the offset skips them. The file ends right after
        // the second voxel, so an offset wrongly applied shows up as wrong values or a short file.
        WriteFile(dir.filePath("t.raw"), std::string("HDR") + c.bytes);
        ASSERT_TRUE(Run(dir.filePath("t.raw"), [&](TfrmOpenRaw& d) {
            d.edXDimension->setText("2"), d.edYDimension->setText("1"), d.edOffset->setText("3");
            (d.*c.button)->setChecked(true);
        }));
        EXPECT_EQ(raw.RawVolume->data->GetValue(0, 0, 0), c.first);
        EXPECT_EQ(raw.RawVolume->data->GetValue(1, 0, 0), c.second);
    }
}

TEST_F(RawImport, RefusedInputsLeaveTheWindowAsItWas) {
    WriteFile(dir.filePath("s.raw"), std::string(10, '\0'));
    struct Case {
        const char* name;
        std::function<void(TfrmOpenRaw&)> fill;
        // Also decides whether the window is emptied: a value the dialog refuses stops the import
        // before that, while a load that fails comes after the parameters were accepted and the
        // window emptied.
        bool dialogRefuses;   // an error box naming the field, the dialog open
        std::string message;  // its text starts so
    };
    // The first four values are refused by the dialog under the field's own label, X being "Rows";
    // a size must be a plain whole number, so even "2.00" is refused. The last two pass the dialog
    // and fail in the reader: 2 x 2 x 1 voxels of 4 bytes need 16 bytes and the file has 10.
    const std::vector<Case> cases = {
        {"size 0", [](TfrmOpenRaw& d) { d.edZDimension->setText("0"); }, true, "Slices : \"0\""},
        {"size 2.00", [](TfrmOpenRaw& d) { d.edXDimension->setText("2.00"); }, true, "Rows : \"2.00\""},
        {"negative offset", [](TfrmOpenRaw& d) { d.edOffset->setText("-1"); }, true, "Offset : \"-1\""},
        {"voxel size 0", [](TfrmOpenRaw& d) { d.edYResolution->setText("0.00"); }, true,
         "Pixel Height : \"0.00\""},
        {"argb",
         [](TfrmOpenRaw& d) {
             // One voxel fits in the 10 bytes, so it is the ARGB type that is refused, not the
             // length of the file.
             d.edXDimension->setText("1"), d.edYDimension->setText("1");
             d.btnARGB->setChecked(true);
         },
         false, "Fichier "},
        {"short file", [](TfrmOpenRaw& d) { d.edXDimension->setText("2"), d.edYDimension->setText("2"); },
         false, "Fichier "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.Clear();
        bool emptied = false;
        EXPECT_FALSE(Run(dir.filePath("s.raw"), c.fill, "En", &emptied));
        EXPECT_EQ(emptied, !c.dialogRefuses);
        // One message: the dialog's, or "An error occured" with the reader's reason.
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].caption, "Error");
        const std::string start = c.dialogRefuses ? c.message : "An error occured\n" + c.message;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the message and leaves the reader's wording after it free.
        EXPECT_EQ(recorder.messages[0].text.rfind(start, 0), 0u) << recorder.messages[0].text;
        EXPECT_FALSE(raw.RawVolume);
        EXPECT_TRUE(raw.ShownImages.empty());
    }
}

// A raw file that fails to load once its parameters are given says, in one message, which file and
// why: the reader's words, which name it; why it cannot be read when the reader says nothing (gone,
// or no longer a file, since it was chosen: a pipe is then not waited on); why the volume cannot be
// made.
TEST_F(RawImport, AFailedLoadNamesTheFileAndWhy) {
    const QString path = dir.filePath("v.raw");
    const std::string file = path.toStdString();
    // 4 x 4 x 2 voxels of 4 bytes need 128 bytes, twice the 64 written below, so these sizes alone
    // make the file too short.
    const auto sizes = [](TfrmOpenRaw& d) {
        d.edXDimension->setText("4"), d.edYDimension->setText("4"), d.edZDimension->setText("2");
    };
    struct Case {
        const char* name;
        std::function<void(TfrmOpenRaw&)> fill;  // runs while the dialog is shown
        std::string line;                        // what follows "An error occured"
    };
    const std::vector<Case> cases = {
        {"short file", sizes,
         "Fichier " + file + " illisible : fichier trop court pour les dimensions du volume"},
        {"offset past the end",
         [&](TfrmOpenRaw& d) {
             sizes(d);
             // The file is too short for these sizes as well, but an offset beyond its 64 bytes
             // must be the reason given.
             d.edOffset->setText("1000");
         },
         "Fichier " + file + " illisible : décalage au-delà de la fin du fichier"},
        {"removed",
         [&](TfrmOpenRaw& d) {
             sizes(d);
             QFile::remove(path);
         },
         "\"" + file + "\" is not opened: it does not exist."},
        {"a named pipe now",
         [&](TfrmOpenRaw& d) {
             sizes(d);
             QFile::remove(path);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         "\"" + file + "\" is not opened: it is a named pipe, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a named pipe at this path, and opening a pipe for writing
        // waits for a reader; a new plain file must be created instead.
        QFile::remove(path);
        WriteFile(path, std::string(64, '\x01'));
        recorder.Clear();
        // Starts as true so that the check below fails if the import never gave its answer.
        bool imported = true;
        EXPECT_TRUE(kestrano::testing::EndsPromptly([&] { imported = Run(path, c.fill); }, {file}));
        EXPECT_FALSE(imported);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, "An error occured\n" + c.line);
        EXPECT_EQ(recorder.messages[0].caption, "Error");
        // The program's log holds it too.
        EXPECT_NE(kestrano_testing::LoggedText().find("An error occured\n" + c.line + "\n"),
                  std::string::npos);
        EXPECT_FALSE(raw.RawVolume);
        EXPECT_TRUE(raw.ShownImages.empty());
    }
    QFile::remove(path);

    // A volume that does not fit in memory.
    WriteFile(path, std::string(256 * 256 * 8 * 4, '\x01'));
    recorder.Clear();
    // The file holds all 2,097,152 bytes the volume needs, so only the allocation can fail:
    // 524,288 voxels exceed the limit of 65,536, counted in voxels or in bytes. The limit is
    // shared by the whole process, so the former one is put back before any assertion can leave
    // the test.
    const size_t limit = VOL_DATA::SetAllocationLimit(256 * 256);
    const bool imported = Run(path, [](TfrmOpenRaw& d) {
        d.edXDimension->setText("256"), d.edYDimension->setText("256"), d.edZDimension->setText("8");
    });
    VOL_DATA::SetAllocationLimit(limit);
    EXPECT_FALSE(imported);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(
        recorder.messages[0].text,
        "An error occured\n\"" + file + "\" is not opened: its 256 x 256 x 8 voxels do not fit in memory.");
    EXPECT_FALSE(raw.RawVolume);
}

// The two refusals as the user sees them: a named pipe refused before the parameters are asked for,
// and a file that fails to load after them; each one box inside the screen, naming the file.
TEST_F(RawImport, ScreenCaptureOfTheRefusals) {
    const std::string pipe = dir.filePath("pipe.raw").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    WriteFile(dir.filePath("short.raw"), std::string(10, '\0'));
    const std::string shortFile = dir.filePath("short.raw").toStdString();
    struct Case {
        const char* shot;
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"raw_refused_pipe", pipe, "\"" + pipe + "\" is not opened: it is a named pipe, not a file."},
        {"raw_failed_load", shortFile,
         "An error occured\nFichier " + shortFile +
             " illisible : fichier trop court pour les dimensions du volume"},
    };
    StdQtDialogHandler screen;
    // Real boxes replace the recorder until the end of the test. The handler is declared first, so
    // it still exists when this scope ends.
    const StdScopedDialogHandler shown(&screen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        int boxes = 0, parameterDialogs = 0;
        QTimer watch;
        // OpenRawExecute does not return while a dialog is open, so the answers come from this
        // timer, which fires in the dialog's own event loop.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* d = qobject_cast<TfrmOpenRaw*>(modal)) {
                ++parameterDialogs;
                // The default 512 x 512 "int" slice needs 1 MiB, so pressing OK unchanged is
                // enough to make the 10-byte file fail.
                d->btnOK->click();
            } else if (auto* box = qobject_cast<TStdMessageBox*>(modal)) {
                ++boxes;
                SaveScreen(c.shot, *box);
                EXPECT_EQ(box->Text->text().toStdString(), c.text);
                // Checked with the window's frame included, so a long path in the message may not
                // push the title bar or a border off the screen.
                EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
                box->accept();
            }
        });
        watch.start(20);
        TOpenRawContext context;
        context.chooseFile = [&] { return QString::fromStdString(c.path); };
        EXPECT_TRUE(
            kestrano::testing::EndsPromptly([&] { EXPECT_FALSE(OpenRawExecute(context, raw)); }, {pipe}));
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(parameterDialogs, c.path == pipe ? 0 : 1);
    }
}

TEST_F(RawImport, ASecondImportReleasesTheFirst) {
    WriteFile(dir.filePath("a.raw"), std::string(4 * 4 * 2 * 4, '\x01'));
    auto small = [](TfrmOpenRaw& d) {
        d.edXDimension->setText("4"), d.edYDimension->setText("4"), d.edZDimension->setText("2");
    };
    ASSERT_TRUE(Run(dir.filePath("a.raw"), small));
    const DCM_STRUCT* first = raw.ShownImages[0].get();
    ASSERT_TRUE(Run(dir.filePath("a.raw"), small));  // ASan reports a leak or a double free
    // Two, not four: the second import replaces the list of slices instead of adding to it.
    EXPECT_EQ(raw.ShownImages.size(), 2u);
    (void)first;
    // A cancelled dialog changes nothing.
    TOpenRawContext c;
    c.chooseFile = [&] { return dir.filePath("a.raw"); };
    c.onDialogShown = [](TfrmOpenRaw& d) { d.btnCancel->click(); };
    // Cancelling returns false like a failed import, but the volume imported before must stay.
    EXPECT_FALSE(OpenRawExecute(c, raw));
    EXPECT_EQ(raw.ShownImages.size(), 2u);
}

TEST_F(RawImport, ScreenCaptureOfTheDialog) {
    for (const char* language : {"En", "Fr"}) {
        TfrmOpenRaw d;
        d.SetLanguage(language);
        d.SetConfigFile(config);
        // With false the call returns while the dialog is still open, which lets the test capture
        // it and close it itself.
        d.ShowDialog(false);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        SaveScreen(std::string("raw_dialog_") + language, d);
        // Made a std::string because comparing two char pointers would compare addresses, not
        // texts.
        if (std::string(language) == "Fr") {
            EXPECT_EQ(d.lbX->text(), "Lignes");
        }
        d.close();
    }
}

}  // namespace
