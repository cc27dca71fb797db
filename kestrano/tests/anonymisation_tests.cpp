// The anonymisation: the dialog's enabling rule and the verified copies.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesanonymization.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_process.h>
#include <StdForms/std_message_box.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "cpu_time.h"
#include "deflated_files.h"
#include "kes_fixtures.h"
#include "kestrano_fixture.h"
#include "long_values.h"
#include "not_files.h"

namespace {
using namespace kes_testing;
using kestrano::testing::TempDir;
using kestrano::testing::WriteText;
namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The nine attributes as pydicom reads them, "tag=value" lines ("<absent>" when missing, "" when
// empty: pydicom gives an empty number None).
std::string PydicomValues(const std::string& path) {
    const char* script =
        "import sys, pydicom\n"
        "d = pydicom.dcmread(sys.argv[1])\n"
        "for t in "
        "[(0x10,0x10),(0x10,0x30),(0x10,0x1040),(0x10,0x2154),(0x10,0x1030),(0x10,0x1010),(0x10,0x20),"
        "(0x8,0x90),(0x8,0x1050)]:\n"
        "    e = d.get(t)\n"
        "    v = '<absent>' if e is None else ('' if e.value is None else str(e.value))\n"
        "    print('%04X,%04X=%s' % (t[0], t[1], v))\n";
    // The interpreter first on PATH may not be the one the distribution's pydicom belongs to: the
    // package's own folder goes on its path.
    const fs::path packages = kestrano::testing::PydicomFiles().parent_path().parent_path().parent_path();
    StdProcessResult r =
        Std_RunProcess({"env", "PYTHONPATH=" + packages.string(), "python3", "-c", script, path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

struct Anonymisation : ::testing::Test {
    void SetUp() override {
        ct = kestrano::testing::PydicomFile("CT_small.dcm");
        if (ct.empty()) GTEST_FAIL() << "python3-pydicom's sample files are missing";
        Kes_SetFolderBrowser([this](QWidget*, const std::string&, const std::string&) { return chosen; });
    }
    void TearDown() override { Kes_SetFolderBrowser({}); }

    std::unique_ptr<TfrmAnonymisation> Open(const std::string& language = "En") {
        auto form = std::make_unique<TfrmAnonymisation>();
        form->SetDirectory(dir.path().string());
        form->SetLanguage(language);
        form->SetConfigFile(DeliveredConfig());
        form->ShowDialog(false);
        return form;
    }

    kestrano::testing::UserFolderScope home;  // the program's log goes there
    TempDir dir;
    std::string ct, chosen;
    StdRecordingDialogHandler dialogs;
};

TEST_F(Anonymisation, OneVerifiedCopyOfTheImageAndTheInputsUntouched) {
    const std::string image = CopySample("CT_small.dcm", dir.path(), "IMG1.dcm");
    const std::string rt = CopySample("rtstruct.dcm", dir.path(), "rtstruct.dcm");
    WriteText(dir.path() / "notes.txt", "not an image");
    const std::string imageBytes = Bytes(image), rtBytes = Bytes(rt);

    auto form = Open();
    EXPECT_FALSE(form->btnAnonymization->isEnabled());
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    EXPECT_EQ(form->edPathIn->text().toStdString(), chosen);
    EXPECT_EQ(form->edPathOut->text().toStdString(), (dir.path() / "Anon").string());
    ASSERT_TRUE(form->btnAnonymization->isEnabled());
    form->btnAnonymization->click();

    EXPECT_EQ(Names(dir.path() / "Anon"), std::set<std::string>{"IMG1_anon.dcm"});
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The files skipped are counted and named, in list order.
    EXPECT_EQ(dialogs.messages[0].text, "1 anonymised files saved succesfully\n2 files skipped:\n" +
                                            (dir.path() / "notes.txt").string() +
                                            ": it is not a DICOM file\n" + rt + ": not an image");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_FALSE(form->isVisible());
    // What the source lacks stays absent; what the class requires is there, empty.
    EXPECT_EQ(PydicomValues((dir.path() / "Anon" / "IMG1_anon.dcm").string()),
              "0010,0010=ANONYMISED_NAME\n0010,0030=\n0010,1040=<absent>\n0010,2154=<absent>\n0010,1030=\n"
              "0010,1010=\n0010,0020=\n0008,0090=\n0008,1050=<absent>\n");
    EXPECT_EQ(Bytes(image), imageBytes);
    EXPECT_EQ(Bytes(rt), rtBytes);
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Loading ...");
    EXPECT_EQ(dialogs.waitBars[0]->actions.back(), "Please wait ...");
}

TEST_F(Anonymisation, OnlyTheTickedAttributesChange) {
    const std::string input = CopySample("CT_small.dcm", dir.path(), "IMG1.dcm");
    fs::create_directory(dir.path() / "out");
    std::array<bool, 9> ticked{};
    ticked[0] = true;  // the name only
    KesAnonymisationReport report = Kes_AnonymiseFiles({input}, (dir.path() / "out").string(), ticked);
    ASSERT_EQ(report.verified, 1);
    const std::string copy = (dir.path() / "out" / "IMG1_anon.dcm").string();
    EXPECT_EQ(DumpValue(copy, "0010,0010"), "ANONYMISED_NAME");
    EXPECT_EQ(DumpValue(copy, "0010,0020"), DumpValue(input, "0010,0020"));
    EXPECT_FALSE(DumpValue(copy, "0010,0020").empty());
}

// A copy keeps what describes its image (equipment model, series and instance numbers, geometry)
// and the retained dates, times and institution; the study's identity gives way to new UIDs and
// empty identifiers; the station's name gives way to a dummy. An unticked box keeps its attribute as the
// writer wrote it.
TEST_F(Anonymisation, CopiesKeepWhatDescribesTheImageAndTheRetainedAttributes) {
    struct Case {
        bool seriesDates;
        bool all;  // all nine rules, else the name only
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.seriesDates ? "with series dates" : "without series dates");
        const fs::path folder = dir.path() / (c.seriesDates ? "dated" : "undated");
        fs::create_directories(folder / "out");
        const std::string input = (folder / "IMG.dcm").string();
        kestrano::testing::WriteDicom(input, StudyCtFixture(c.seriesDates));
        std::array<bool, 9> ticked{};
        ticked.fill(c.all);
        ticked[0] = true;
        ASSERT_EQ(Kes_AnonymiseFiles({input}, (folder / "out").string(), ticked).verified, 1);
        const std::string copy = (folder / "out" / "IMG_anon.dcm").string();
        std::map<std::string, std::string> expected = PlacingValues(input), out = PlacingValues(copy);
        for (const char* uid : {"StudyInstanceUID", "SeriesInstanceUID", "FrameOfReferenceUID"}) {
            EXPECT_NE(out[uid], expected[uid]) << uid;
            EXPECT_NE(out[uid], "<absent>") << uid;
            out.erase(uid);
            expected.erase(uid);
        }
        expected["PatientName"] = "ANONYMISED_NAME";
        if (c.all) expected["PatientID"] = expected["ReferringPhysicianName"] = "";
        expected["StudyID"] = expected["AccessionNumber"] = "";
        // Type 3 in the CT image: removed (a dummy goes only where the class requires a value).
        expected["StationName"] = "<absent>";
        expected.erase("ImageType");  // the writer names the image type the fixture leaves out
        out.erase("ImageType");
        EXPECT_EQ(out, expected);
        EXPECT_EQ(DciodvfyErrorLines(copy), "");
    }
}

TEST_F(Anonymisation, TheButtonNeedsAnInputFolderAndATickedBox) {
    CopySample("CT_small.dcm", dir.path(), "IMG1.dcm");
    struct Case {
        const char* name;
        bool loadInput, chooseOutput;
        std::vector<int> ticked;  // boxes left ticked
        bool enabled;
    } cases[] = {
        {"all nine after Load Dicom", true, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}, true},
        {"none ticked", true, false, {}, false},
        {"one ticked again", true, false, {8}, true},
        {"an output folder only", false, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"both folders, one box", true, true, {3}, true},
    };
    for (const Case& c : cases) {
        auto form = Open();
        chosen = dir.path().string();
        if (c.loadInput) form->btnLoadDicom->click();
        if (c.chooseOutput) form->btnOutputFolder->click();
        for (QCheckBox* box : form->checkBoxes) box->setChecked(false);
        for (int i : c.ticked) form->checkBoxes[static_cast<size_t>(i)]->setChecked(true);
        form->checkBoxes[0]->click();  // every click applies the rule
        form->checkBoxes[0]->click();
        EXPECT_EQ(form->btnAnonymization->isEnabled(), c.enabled) << c.name;
    }
}

TEST_F(Anonymisation, EmptyFoldersAndFoldersWithoutImages) {
    // An empty folder: the output folder, no copy, no message.
    fs::create_directory(dir.path() / "empty");
    auto form = Open();
    chosen = (dir.path() / "empty").string();
    form->btnLoadDicom->click();
    form->btnAnonymization->click();
    EXPECT_TRUE(fs::is_directory(dir.path() / "empty" / "Anon"));
    EXPECT_TRUE(Names(dir.path() / "empty" / "Anon").empty());
    EXPECT_TRUE(dialogs.messages.empty());

    // No image among the files: the count is 0.
    fs::create_directory(dir.path() / "text");
    WriteText(dir.path() / "text" / "a.txt", "text");
    form = Open();
    chosen = (dir.path() / "text").string();
    form->btnLoadDicom->click();
    form->btnAnonymization->click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "0 anonymised files saved succesfully\n1 files skipped:\n" +
                                            (dir.path() / "text" / "a.txt").string() +
                                            ": it is not a DICOM file");
}

// RT objects, reports and waveforms are not images: skipped and named so, never failed copies.
TEST_F(Anonymisation, ObjectsThatAreNotImagesAreSkippedAsSuch) {
    std::vector<std::string> inputs;
    for (const char* sample : {"rtplan.dcm", "rtdose.dcm", "test-SR.dcm", "waveform_ecg.dcm"})
        inputs.push_back(CopySample(sample, dir.path(), sample));
    fs::create_directory(dir.path() / "out");
    std::array<bool, 9> all;
    all.fill(true);
    const KesAnonymisationReport report = Kes_AnonymiseFiles(inputs, (dir.path() / "out").string(), all);
    EXPECT_EQ(report.verified, 0);
    EXPECT_TRUE(report.failures.empty());
    std::vector<std::string> expected;
    for (const std::string& input : inputs) expected.push_back(input + ": not an image");
    EXPECT_EQ(report.skipped, expected);
    EXPECT_TRUE(Names(dir.path() / "out").empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

// Deflated data sets that inflate to gigabytes or whose parse costs far more than their bytes
// (gigabytes of zeros or of one value, millions of empty items or fragments, a picture past 1 GiB,
// made at full size) are skipped, each named once
// with the reason the check before DCMTK's parse found, within 3 s and 300 MB a file (once minutes
// and gigabytes); a deflated CT is copied and verified.
TEST_F(Anonymisation, DeflatedFilesPastWhatTheyCanHoldAreSkippedWithTheirReason) {
    const std::vector<kestrano::testing::DeflateBomb> bombs =
        kestrano::testing::WriteDeflateBombs(dir.path());
    std::vector<std::string> inputs;
    for (const kestrano::testing::DeflateBomb& bomb : bombs) inputs.push_back(bomb.path);
    const std::string deflated = (dir.path() / "CT_deflated.dcm").string();
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(ct.c_str()).good());
        ASSERT_TRUE(file.saveFile(deflated.c_str(), EXS_DeflatedLittleEndianExplicit).good());
    }
    inputs.push_back(deflated);
    fs::create_directory(dir.path() / "out");
    std::array<bool, 9> all;
    all.fill(true);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long before = usage.ru_maxrss / 1024;
    KesAnonymisationReport report;
    const double seconds = kestrano::testing::CpuSeconds(
        [&] { report = Kes_AnonymiseFiles(inputs, (dir.path() / "out").string(), all); });
    ::getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss / 1024 - before, 300);
    EXPECT_LT(seconds, 3.0 * static_cast<double>(inputs.size()));
    EXPECT_EQ(report.verified, 1);
    EXPECT_EQ(Names(dir.path() / "out"), std::set<std::string>{"CT_deflated_anon.dcm"});
    ASSERT_EQ(report.skipped.size(), bombs.size());
    for (size_t i = 0; i < bombs.size(); ++i) {
        SCOPED_TRACE(bombs[i].name);
        EXPECT_EQ(report.skipped[i].rfind(bombs[i].path + ": ", 0), 0u) << report.skipped[i];
        EXPECT_NE(report.skipped[i].find(bombs[i].refusal), std::string::npos) << report.skipped[i];
    }
    EXPECT_TRUE(report.refused.empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

// An input folder gone since it was chosen is reported, and the dialog stays open.
TEST_F(Anonymisation, AnInputFolderThatCannotBeReadSaysSo) {
    const fs::path input = dir.path() / "gone";
    fs::create_directory(input);
    CopySample("CT_small.dcm", input, "IMG1.dcm");
    auto form = Open();
    chosen = input.string();
    form->btnLoadDicom->click();
    fs::remove_all(input);
    form->btnAnonymization->click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "The input folder " + input.string() + " cannot be read: no file was anonymised.");
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Anonymisation, OneNameTwiceInARunGivesTwoCopiesAndOlderFilesAreReplaced) {
    const std::string lower = CopySample("CT_small.dcm", dir.path(), "IMG1.dcm");
    const std::string upper = CopySample("CT_small.dcm", dir.path(), "IMG1.DCM");
    ASSERT_EQ(quordcmtk::WriteElement(upper, 0x0008, 0x0060, "MR"), 1);  // tell the copies apart
    fs::create_directory(dir.path() / "Anon");
    WriteText(dir.path() / "Anon" / "IMG1_anon.dcm", "an older copy");
    auto form = Open();
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    form->btnAnonymization->click();
    EXPECT_EQ(Names(dir.path() / "Anon"), (std::set<std::string>{"IMG1_anon.dcm", "IMG1_anon_2.dcm"}));
    // Listed in name order: "IMG1.DCM" first.
    EXPECT_EQ(DumpValue((dir.path() / "Anon" / "IMG1_anon.dcm").string(), "0008,0060"), "MR");
    EXPECT_EQ(DumpValue((dir.path() / "Anon" / "IMG1_anon_2.dcm").string(), "0008,0060"), "CT");
    EXPECT_EQ(dialogs.messages.back().text, "2 anonymised files saved succesfully");
}

TEST_F(Anonymisation, AnOutputFolderThatCannotBeWrittenKeepsTheDialogOpen) {
    CopySample("CT_small.dcm", dir.path(), "IMG1.dcm");
    const fs::path out = dir.path() / "readonly";
    fs::create_directory(out);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    auto form = Open();
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    chosen = out.string();
    form->btnOutputFolder->click();
    form->btnAnonymization->click();
    fs::permissions(out, fs::perms::owner_all);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "The output folder " + out.string() + " cannot be written: no file was anonymised.");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(Names(out).empty());
}

// A folder holding what is no file (a named pipe nobody writes, a socket, links to nothing and to a
// device): the run ends, copies the image and names each of them with the files skipped.
TEST_F(Anonymisation, WhatIsNoFileIsNamedNeverOpened) {
    CopySample("CT_small.dcm", dir.path(), "IMG1.dcm");
    const kestrano::testing::NotFiles entries(dir.path().string());
    ASSERT_TRUE(entries.Ok());
    auto form = Open();
    chosen = dir.path().string();
    EXPECT_TRUE(kestrano::testing::EndsPromptly(
        [&] {
            form->btnLoadDicom->click();
            form->btnAnonymization->click();
        },
        {entries.Pipe()}));
    EXPECT_EQ(Names(dir.path() / "Anon"), std::set<std::string>{"IMG1_anon.dcm"});
    std::string text = "1 anonymised files saved succesfully\n4 files skipped:";
    for (const auto& e : kestrano::testing::InNameOrder(entries.Entries()))
        text += "\n\"" + e.path + "\" is not read: " + e.reason + ".";
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, text);
}

TEST_F(Anonymisation, RefusedFilesAreListedOnceWithTheirReason) {
    const std::string first = CopySample("CT_small.dcm", dir.path(), "A.dcm");
    const std::string second = CopySample("CT_small.dcm", dir.path(), "B.dcm");
    const std::string third = CopySample("CT_small.dcm", dir.path(), "C.dcm");
    auto form = Open();
    KesAnonymisationWriters writers;
    // A's image writer fails after leaving a file; B's attributes are refused after the copy was written.
    writers.save = [&](DCM_STRUCT& image, const std::string& path, DCM_STRUCT::SaveForm& saveForm) {
        const bool ok = image.Save(path, saveForm);
        if (path.find("B_anon") != std::string::npos) {
            saveForm.refused = 2;
            return false;
        }
        return ok && path.find("A_anon") == std::string::npos;
    };
    form->SetWriters(writers);
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    form->btnAnonymization->click();
    EXPECT_EQ(Names(dir.path() / "Anon"), std::set<std::string>{"C_anon.dcm"});
    // No copy was written for A and B: refusals, listed once at the end, each with its reason.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(dialogs.messages[0].text, "1 anonymised files saved succesfully\n2 files refused:\n" + first +
                                            ": the copy could not be written\n" + second +
                                            ": (0010,1040) could not be written");
    (void)third;
}

// Images the writer cannot hold (no pixel data, 32 bits allocated) are refused: no copy, no pop-up
// during the run, each listed once at the end with the writer's own reason.
TEST_F(Anonymisation, ImagesTheWriterCannotHoldAreListedWithTheirReason) {
    const fs::path empty = dir.path() / "A_no_pixels.dcm";
    fs::copy_file(std::string(KESTRANO_PYDICOM_CHARSET_FILES) + "/chrJapMulti.dcm", empty);
    kestrano::testing::DicomFixture deep = kestrano::testing::CtFixture();
    deep.bitsAllocated = deep.bitsStored = 32;
    deep.isSigned = false;
    const std::string wide = (dir.path() / "B_32_bits.dcm").string();
    kestrano::testing::WriteDicom(wide, deep);
    CopySample("CT_small.dcm", dir.path(), "C.dcm");
    auto form = Open();
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    form->btnAnonymization->click();
    EXPECT_EQ(Names(dir.path() / "Anon"), std::set<std::string>{"C_anon.dcm"});
    ASSERT_EQ(dialogs.messages.size(), 1u) << dialogs.messages[0].text;
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(dialogs.messages[0].text,
              "1 anonymised files saved succesfully\n2 files refused:\n" + empty.string() + ": \"" +
                  empty.string() + "\" holds no pixel data: an image without pixels is not saved.\n" + wide +
                  ": Images of 32 bits allocated cannot be saved: only 8 and 16 bits are written.");
}

// What was written is read back: a writer that reports success without writing the name, or that
// writes another value, fails the check on that attribute.
TEST_F(Anonymisation, ACopyThatDoesNotReadBackIsDeleted) {
    const std::string kept = CopySample("CT_small.dcm", dir.path(), "D.dcm");
    const std::string other = CopySample("CT_small.dcm", dir.path(), "E.dcm");
    auto form = Open();
    KesAnonymisationWriters writers;
    writers.save = [&](DCM_STRUCT& image, const std::string& path, DCM_STRUCT::SaveForm& saveForm) {
        if (path.find("D_anon") != std::string::npos)  // the name left as it was
            saveForm.replaced.erase(saveForm.replaced.begin());
        else
            saveForm.replaced[1].value = "19991231";  // (0010,0030) gets another value than asked
        return image.Save(path, saveForm);
    };
    form->SetWriters(writers);
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    form->btnAnonymization->click();
    EXPECT_TRUE(Names(dir.path() / "Anon").empty());
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, "These copies failed a check and were deleted:\n" + kept +
                                            ": (0010,0010) did not read back\n" + other +
                                            ": (0010,0030) did not read back");
    EXPECT_EQ(dialogs.messages[1].text, "0 anonymised files saved succesfully");
}

// A folder of an image and 7, 16 or hundreds of files the reader refuses (too costly to read, or cut
// short): one box inside the screen, a line a skipped file (the first of its refusal: none of its
// figures), each refusal whole in the box's details and in the program's log, each line of it dated.
TEST_F(Anonymisation, SkippedFilesShowALineEachInABoxThatFitsTheScreen) {
    struct Case {
        const char* name;
        int costly, cut;
    };
    const Case cases[] = {{"7", 7, 0}, {"16", 16, 0}, {"300", 4, 296}};
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / (std::string("skipped-") + c.name);
        fs::create_directories(folder);
        CopySample("CT_small.dcm", folder, "IMG.dcm");
        std::vector<std::string> paths;  // in name order
        char name[32];
        for (int i = 0; i < c.costly; ++i) {
            std::snprintf(name, sizeof name, "costly-%02d.dcm", i);
            paths.push_back((folder / name).string());
            kestrano_testing::WriteCostlyImage(paths.back(), 20000 + 100 * i);
        }
        for (int i = 0; i < c.cut; ++i) {
            std::snprintf(name, sizeof name, "cut-%03d.dcm", i);
            paths.push_back((folder / name).string());
            kestrano::testing::WriteDicom(paths.back(), kestrano::testing::CtFixture());
            fs::resize_file(paths.back(), fs::file_size(paths.back()) - 100);  // cut short
        }
        // Each skipped file's whole line: its path and the toolkit's reason, a summary and its figures.
        std::vector<std::string> whole;
        for (const std::string& path : paths) whole.push_back(path + ": " + quordcmtk::DicomRefusal(path));
        ASSERT_NE(whole[0].find('\n'), std::string::npos) << "a refusal without its figures";
        const size_t listed = std::min<size_t>(paths.size(), 20);

        auto form = Open();
        chosen = folder.string();
        form->btnLoadDicom->click();
        int boxes = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            ++boxes;
            const QRect available = box->screen()->availableGeometry();
            const std::string text = box->Text->text().toStdString();
            std::string expected =
                "1 anonymised files saved succesfully\n" + std::to_string(paths.size()) + " files skipped:";
            for (size_t i = 0; i < listed; ++i) expected += "\n" + whole[i].substr(0, whole[i].find('\n'));
            if (paths.size() > listed)
                expected += "\n... and " + std::to_string(paths.size() - listed) + " more.";
            EXPECT_EQ(text, expected);
            SaveScreen(std::string("anonymisation_skipped_") + c.name, *box);
            EXPECT_TRUE(available.contains(box->frameGeometry())) << box->frameGeometry().height();
            // No line is cut in a scroll area: the whole text shows.
            EXPECT_EQ(box->TextArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            if (box->DetailsButton) {
                box->DetailsButton->click();
                SaveScreen(std::string("anonymisation_skipped_") + c.name + "_details", *box);
                EXPECT_TRUE(available.contains(box->frameGeometry()));
                const std::string details = box->DetailsText->toPlainText().toStdString();
                for (const std::string& line : whole)
                    EXPECT_NE(details.find(line), std::string::npos) << line;
            }
            EXPECT_NE(box->DetailsButton, nullptr);
            box->accept();
        });
        watch.start(20);
        form->btnAnonymization->click();
        watch.stop();
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(Names(folder / "Anon"), std::set<std::string>{"IMG_anon.dcm"});
        const std::string logged = kestrano_testing::LoggedText();
        for (const std::string& line : whole) EXPECT_NE(logged.find(line + "\n"), std::string::npos) << line;
        EXPECT_EQ(logged.find("(no date)"), std::string::npos);
    }
}

// An image whose file holds a value past what its copy may hold (a private OB of 290 MiB, a hole:
// the image model opens it) gets no copy: its line in the run's box names the file and the element,
// the whole refusal (its figures) is in the box's details and the program's log, and the other image
// is anonymised. The real screen shows the box and its details.
TEST_F(Anonymisation, AnImageWhoseFileCannotBeCarriedWholeIsRefusedWithItsReason) {
    CopySample("CT_small.dcm", dir.path(), "A.dcm");
    const std::string costly = (dir.path() / "B_private.dcm").string();
    kestrano::testing::WriteWithLongValues(costly, kestrano::testing::CtFixture(),
                                           {{0x0021, 0x0FFE, "OB", uint64_t{290} << 20, {}}});
    const std::string line =
        costly + ": \"" + costly +
        "\" is not saved: the copy cannot carry all its file holds, since reading it would "
        "cost more than this program allows: the value of element (0021,0FFE) is too long "
        "to read.";
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);
    auto form = Open();
    chosen = dir.path().string();
    form->btnLoadDicom->click();
    int boxes = 0;
    std::string details;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        ++boxes;
        EXPECT_EQ(box->Text->text().toStdString(),
                  "1 anonymised files saved succesfully\n1 files refused:\n" + line);
        SaveScreen("anonymisation_refused_copy", *box);
        EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
        if (box->DetailsButton) {
            box->DetailsButton->click();
            details = box->DetailsText->toPlainText().toStdString();
            SaveScreen("anonymisation_refused_copy_details", *box);
        }
        box->accept();
    });
    watch.start(20);
    form->btnAnonymization->click();
    watch.stop();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(Names(dir.path() / "Anon"), std::set<std::string>{"A_anon.dcm"});
    // The figures behind the line, in the details and the log.
    EXPECT_NE(details.find(line + "\nIts "), std::string::npos) << details;
    EXPECT_NE(details.find(" bytes, "), std::string::npos) << details;
    const std::string logged = kestrano_testing::LoggedText();
    EXPECT_NE(logged.find(line + "\nIts "), std::string::npos) << logged;
}

TEST_F(Anonymisation, ScreenCaptures) {
    for (const char* language : {"En", "Fr"}) {
        auto form = Open(language);
        chosen = dir.path().string();
        form->btnLoadDicom->click();
        EXPECT_EQ(form->gbProperties->title(), std::string(language) == "En" ? "Properties" : "Propriétés");
        SaveScreen(std::string("anonymisation_") + language, *form);
    }
}

}  // namespace
