// The study browser on folders written with DCMTK and on python3-pydicom's sample files: the
// tree, the filters, the selection with its support checks, and the delivered reference database.
#include <Dicom/dcm_struct.h>
#include <Panelwerk/opendicomfiles.h>
#include <Panelwerk/opendicommanager.h>
#include <Panelwerk/searchdicomfiles.h>
#include <Panelwerk/sqlitequery.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>
#include <StdForms/std_message_box.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "fixtures.h"
#include "not_files.h"
#include "viewer_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kestrano::testing::DicomFixture;
using kestrano::testing::Syntax;
using kestrano::testing::TempDir;
using kestrano::testing::WriteDicom;

struct SeriesSpec {
    std::string patientName, patientId, sex, studyUid, studyDate, studyDescription, modality;
    int files = 1;
    std::string seriesDescription;
    std::string seriesNumber = std::string();  // none when empty
};

// Writes the files of one series (positions along z) and returns their paths.
std::vector<std::string> WriteSeries(const fs::path& folder, const SeriesSpec& s) {
    fs::create_directories(folder);
    const std::string seriesUid = kestrano::testing::NewFixtureUid();
    std::vector<std::string> paths;
    for (int i = 0; i < s.files; ++i) {
        DicomFixture f = s.modality == "MR" ? kestrano::testing::MrFixture() : kestrano::testing::CtFixture();
        f.modality = s.modality;
        // A disc over a ramp, in the range a CT shows.
        f.rows = f.columns = 64;
        f.pixels.clear();
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                f.pixels.push_back((r - 32) * (r - 32) + (c - 32) * (c - 32) < 400 ? 1500 : 20 * c);
        f.values.push_back({"0028,1052", "0"});
        f.values.push_back({"0010,0010", s.patientName});
        f.values.push_back({"0010,0020", s.patientId});
        f.values.push_back({"0010,0040", s.sex});
        f.values.push_back({"0020,000D", s.studyUid});
        f.values.push_back({"0020,000E", seriesUid});
        f.values.push_back({"0008,0020", s.studyDate});
        f.values.push_back({"0008,1030", s.studyDescription});
        f.values.push_back({"0008,103E", s.seriesDescription});
        f.values.push_back({"0020,0032", "0\\0\\" + std::to_string(i)});
        if (!s.seriesNumber.empty()) f.values.push_back({"0020,0011", s.seriesNumber});
        paths.push_back((folder / (s.modality + std::to_string(i) + "_" +
                                   seriesUid.substr(seriesUid.size() - 6) + ".dcm"))
                            .string());
        WriteDicom(paths.back(), f);
    }
    return paths;
}

// Writes an RT structure set of one contour, on an image of its own.
void WriteStructureSet(const std::string& path) {
    kestrano::testing::RtStructFixtureSet rt;
    rt.seriesInstanceUid = kestrano::testing::NewFixtureUid();
    rt.imageSopInstanceUids = {kestrano::testing::NewFixtureUid()};
    rt.rois = {{1, "Body", "255\\0\\0", {{rt.imageSopInstanceUids[0], 3, "0\\0\\0\\10\\0\\0\\10\\10\\0"}}}};
    kestrano::testing::WriteRtStruct(path, rt);
}

// The three patients of the browser tests.
struct StudyFolder {
    TempDir dir;
    std::vector<std::string> ctFiles;
    StudyFolder() {
        const std::string studyA = kestrano::testing::NewFixtureUid();
        ctFiles = WriteSeries(dir.path() / "a",
                              {"DUPONT^JEAN", "P1", "F", studyA, "20110324", "Head", "CT", 4, "Axial"});
        WriteSeries(dir.path() / "a", {"DUPONT^JEAN", "P1", "F", studyA, "20110324", "Head", "MR", 1, ""});
        WriteSeries(dir.path() / "b",
                    {"MARTIN", "P2", "M", kestrano::testing::NewFixtureUid(), "", "", "CT", 1, "x"});
        WriteSeries(dir.path() / "c",
                    {"", "P3", "O", kestrano::testing::NewFixtureUid(), "20200101", "", "CT", 1, ""});
        WriteStructureSet(dir.File("rt.dcm"));
    }
};

// A reference database for the selection tests.
void WriteReferenceDatabase(const std::string& path, const std::string& rows) {
    fs::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE QOR_TRANSFERSYNTAX (TSY_UID_PK TEXT, TSY_SUPPORTED TEXT, TSY_NAME TEXT);"
        "CREATE TABLE QOR_MODALITY (MOD_VALUE_PK TEXT, MOD_SUPPORTED TEXT, MOD_DESCRIPTION TEXT);" +
        rows;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

const char* kGoodRows =
    "INSERT INTO QOR_TRANSFERSYNTAX VALUES ('1.2.840.10008.1.2.1', '1', 'Explicit VR Little Endian');"
    "INSERT INTO QOR_MODALITY VALUES ('CT', '1', 'Computed Tomography'), ('MR', '1', 'Magnetic Resonance');";

// Points the program folder at a folder of the test holding its own reference database.
class ProgramFolder {
  public:
    explicit ProgramFolder(const std::string& rows) {
        // The image loader reads its dictionaries from the program folder.
        const std::string real = Std_GetProgramFolder();
        for (const char* name : {"dicom.dat", "dcmtk.dic"}) fs::copy_file(real + name, dir.path() / name);
        Std_SetProgramFolder(dir.path().string());
        WriteReferenceDatabase(dir.File("quorvel.sqlite"), rows);
    }
    ~ProgramFolder() { Std_SetProgramFolder(""); }
    TempDir dir;
};

// Receives the addresses handed to the desktop instead of opening a file manager.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

template <typename T>
T* Child(QWidget& form, const char* name) {
    T* child = form.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

std::vector<QTreeWidgetItem*> Nodes(QTreeWidget* tree, int icon = -1) {
    std::vector<QTreeWidgetItem*> nodes;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (icon < 0 || (*it)->data(0, TDicomSearch::kIconRole).toInt() == icon) nodes.push_back(*it);
    return nodes;
}

QTreeWidgetItem* NodeStartingWith(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItem* node : Nodes(tree))
        if (node->text(0).startsWith(text)) return node;
    return nullptr;
}

std::unique_ptr<TDicomSearch> ShownBrowser(const std::string& folder) {
    auto browser = std::make_unique<TDicomSearch>(nullptr, folder, "", false);
    browser->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    return browser;
}

// Points the per-user folder (where "LastSearch.src" lives) at a folder of the test.
class UserFolder {
  public:
    UserFolder() {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) saved = old;
        had = old != nullptr;
        setenv("XDG_CONFIG_HOME", dir.path().string().c_str(), 1);
    }
    ~UserFolder() { had ? setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : unsetenv("XDG_CONFIG_HOME"); }
    fs::path LastSearch() const { return dir.path() / "kestrano" / "LastSearch.src"; }
    TempDir dir;

  private:
    std::string saved;
    bool had = false;
};

TEST(DicomSearch, TreeOfASearchedFolder) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    auto browser = ShownBrowser(files.dir.path().string());
    EXPECT_EQ(browser->size(), QSize(1174, 768));
    EXPECT_EQ(browser->windowTitle(), "Open Study / Series");
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    browser->SearchButtonClick();

    struct Case {
        QString text;
        int icon;
        bool expanded;
    };
    const Case cases[] = {
        {"Patient : [DUPONT^JEAN]", 8, true},
        {"Patient : [MARTIN]", 7, true},
        {"Patient : [Unknown]", 0, true},
        {"Study description : [Head]", 2, true},
        {"Study description : [unknown]", 2, true},
        {"Study Date : [24/03/2011]", 6, true},
        {"Study Date : [unknown]", 6, true},
        {"Modality : [CT] Description : [Axial] File number : [4]", 1, false},
        {"Modality : [MR] Description : [unknown] File number : [1]", 1, false},
        {"Modality : [RTS]", 1, false},  // the model keeps three letters of a modality
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QTreeWidgetItem* node = NodeStartingWith(tree, c.text);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->data(0, TDicomSearch::kIconRole).toInt(), c.icon);
        EXPECT_EQ(node->isExpanded(), c.expanded);
    }
    // One date node per study: DUPONT's study holds both series under one date node.
    EXPECT_EQ(Nodes(tree, 6).size(), 4u);
    EXPECT_EQ(NodeStartingWith(tree, "Study Date : [24/03/2011]")->childCount(), 2);
    EXPECT_EQ(Nodes(tree, 5).size(), 1u);  // the RT file
    EXPECT_EQ(Nodes(tree, 4).size(), 7u);

    // A file deleted after the scan: the count stays 4, the nodes are numbered 1, 2, 3.
    fs::remove(files.ctFiles[1]);
    browser->SortingRadioGroupClick();
    QTreeWidgetItem* ct = NodeStartingWith(tree, "Modality : [CT] Description : [Axial]");
    ASSERT_NE(ct, nullptr);
    EXPECT_TRUE(ct->text(0).endsWith("File number : [4]"));
    ASSERT_EQ(ct->childCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ct->child(i)->text(0).startsWith(QString("[%1] ").arg(i + 1)));
    EXPECT_EQ(ct->child(1)->text(0).toStdString(), "[2] " + files.ctFiles[2]);

    // The same folder again: nothing new, the tree as it was.
    dialogs.Clear();
    browser->SearchButtonClick();
    EXPECT_TRUE(dialogs.HasMessage("No new file to display"));
    EXPECT_EQ(Nodes(tree, 1).size(), 5u);

    // "Expand all" leaves the series collapsed.
    browser->btnExpandAll_Click();
    for (QTreeWidgetItem* node : Nodes(tree))
        EXPECT_EQ(node->isExpanded(), node->data(0, TDicomSearch::kIconRole).toInt() != 1)
            << node->text(0).toStdString();

    // A new folder starts from an empty model.
    TempDir other;
    WriteSeries(other.path(),
                {"OTHER", "P9", "M", kestrano::testing::NewFixtureUid(), "20200101", "", "CT", 1, ""});
    Child<QLineEdit>(*browser, "FolderEdit")->setText(QString::fromStdString(other.path().string()));
    browser->SearchButtonClick();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Patient : [OTHER]");

    // A screenshot of the searched tree.
    panelwerk_testing::SaveScreen("dicomsearch_tree", *browser);
}

// The description panel as a user reads it: "name|id|sex|birthdate|study description|study date|series
// description|protocol|series date|series time", and the Study ID apart.
std::string Panel(QWidget& browser) {
    std::string text;
    for (const char* name :
         {"lblPatientNameValue", "lblPatientIDValue", "lblPatientSexValue", "lblPatientBirthdateValue",
          "lblStudyDescriptionValue", "lblStudyDateValue", "lblSerieDescriptionValue",
          "lblSerieProtocolnameValue", "lblSerieDateValue", "lblSerieTimeValue"})
        text += "|" + Child<QLabel>(browser, name)->text().toStdString();
    return text.substr(1);
}

// The panel shows the selected node's own patient, study and series, and nothing when no node is
// selected: after a search, after Refresh, and through every level of two patients.
TEST(DicomSearch, DescriptionPanelShowsTheSelectedNodeOnly) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    auto browser = ShownBrowser(files.dir.path().string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    auto* studyId = Child<QLabel>(*browser, "lblStudyIDValue");
    auto* syntax = Child<QLabel>(*browser, "lblTransferSyntaxValue");
    const std::string empty = "|||||||||";
    browser->SearchButtonClick();
    EXPECT_EQ(Panel(*browser), empty);
    EXPECT_TRUE(studyId->text().isEmpty());

    const auto studyOf = [&](const char* patient) {
        const DCM_Patient* p = browser->GetModel()->FindPatientByID(patient);
        return p && p->Studies.size() == 1 ? QString::fromStdString(p->Studies[0]->StudyInstanceUID)
                                           : QString();
    };
    struct Case {
        const char* node;            // the start of the node's text
        const char* patientOfStudy;  // "" when the panel shows no study
        std::string panel;
    };
    const Case cases[] = {
        {"Patient : [DUPONT^JEAN]", "", "DUPONT^JEAN|P1|F|" + std::string("||||||")},
        {"Study description : [Head]", "P1", "DUPONT^JEAN|P1|F||Head|24/03/2011||||"},
        {"Study Date : [24/03/2011]", "P1", "DUPONT^JEAN|P1|F||Head|24/03/2011||||"},
        {"Modality : [CT] Description : [Axial]", "P1", "DUPONT^JEAN|P1|F||Head|24/03/2011|Axial|||"},
        {"[1] ", "P1", "DUPONT^JEAN|P1|F||Head|24/03/2011|Axial|||"},  // the first file of that series
        // The second patient shows nothing of the first: its study has no date, its series no
        // date either, and none of them reads "//".
        {"Patient : [MARTIN]", "", "MARTIN|P2|M|" + std::string("||||||")},
        {"Study description : [unknown]", "P2", "MARTIN|P2|M|||||||"},
        {"Study Date : [unknown]", "P2", "MARTIN|P2|M|||||||"},
        {"Modality : [CT] Description : [x]", "P2", "MARTIN|P2|M||||x|||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        QTreeWidgetItem* node = nullptr;
        // The study description "[unknown]" of MARTIN's study is the one under MARTIN.
        for (QTreeWidgetItem* n : Nodes(tree))
            if (n->text(0).startsWith(c.node)) {
                QTreeWidgetItem* top = n;
                while (top->parent()) top = top->parent();
                const bool martin = std::string(c.panel).rfind("MARTIN", 0) == 0;
                if (top->text(0).startsWith(martin ? "Patient : [MARTIN]" : "Patient : [DUPONT^JEAN]")) {
                    node = n;
                    break;
                }
            }
        if (std::string(c.node) == "[1] ")
            node = NodeStartingWith(tree, "Modality : [CT] Description : [Axial]")->child(0);
        ASSERT_NE(node, nullptr);
        tree->setCurrentItem(node);
        EXPECT_EQ(Panel(*browser), c.panel);
        EXPECT_EQ(studyId->text(), *c.patientOfStudy ? studyOf(c.patientOfStudy) : QString());
        if (std::string(c.node).rfind("Modality", 0) == 0 || std::string(c.node) == "[1] ")
            EXPECT_FALSE(syntax->text().isEmpty());
        else
            EXPECT_TRUE(syntax->text().isEmpty());
    }
    panelwerk_testing::SaveScreen("dicomsearch_panel_second_patient", *browser);

    // Refresh rebuilds the tree with no node selected: the panel and the preview are empty again,
    // and so is the panel when the selection goes.
    auto* preview = Child<TViewer2D>(*browser, "PreviewViewer");
    EXPECT_NE(preview->CurrentImage, nullptr);  // the series selected last
    Child<QCheckBox>(*browser, "cbSelectionFilters")->click();
    Child<QCheckBox>(*browser, "cbTo")->click();  // no date bound
    browser->btnRefreshClick();
    EXPECT_EQ(tree->currentItem(), nullptr);
    EXPECT_EQ(Panel(*browser), empty);
    EXPECT_TRUE(studyId->text().isEmpty());
    EXPECT_EQ(preview->CurrentImage, nullptr);
    const QImage blank = panelwerk_testing::Render(*preview);
    EXPECT_LT(panelwerk_testing::PixelAt(blank, blank.width() / 2, blank.height() / 2).r, 50);
    tree->setCurrentItem(NodeStartingWith(tree, "Patient : [MARTIN]"));
    EXPECT_EQ(Panel(*browser), "MARTIN|P2|M|" + std::string("||||||"));
    tree->setCurrentItem(nullptr);
    EXPECT_EQ(Panel(*browser), empty);
    panelwerk_testing::SaveScreen("dicomsearch_panel_after_refresh", *browser);
    for (const auto& m : dialogs.messages) EXPECT_NE(m.kind, mtError) << m.text;
}

// A folder that cannot be read says so, rather than "No new file to display". Root reads every
// folder whatever its mode: the search then runs in a child process as an ordinary user, which
// answers by its exit code.
TEST(DicomSearch, AFolderThatCannotBeReadSaysSo) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    TempDir dir;
    const fs::path locked = dir.path() / "locked";
    WriteSeries(locked,
                {"LOCKED", "P5", "M", kestrano::testing::NewFixtureUid(), "20110324", "", "CT", 1, ""});
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::none);
    auto browser = ShownBrowser(locked.string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        browser->SearchButtonClick();
        if (dialogs.messages.size() != 1) _exit(1);
        const auto& m = dialogs.messages[0];
        if (m.text != "The directory " + locked.string() + " cannot be read: Permission denied") _exit(2);
        _exit(m.kind == mtError && m.caption == "Error" && tree->topLevelItemCount() == 0 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The series nodes of the tree: each series' text (its file count) and the paths of its file nodes.
std::map<const void*, std::pair<QString, std::vector<QString>>> ShownSeries(QTreeWidget* tree) {
    std::map<const void*, std::pair<QString, std::vector<QString>>> shown;
    for (QTreeWidgetItem* node : Nodes(tree, 1)) {
        auto& entry = shown[node->data(0, TDicomSearch::kNodeRole).value<void*>()];
        entry.first = node->text(0);
        for (int i = 0; i < node->childCount(); ++i)
            entry.second.push_back(node->child(i)->text(0).section(' ', 1));
    }
    return shown;
}

// pydicom's DICOMDIR folders as a user searches them: directory files are no images, and each
// file is filed once whatever the filters and searches. The sequence a user met there (filters with
// an upper date, Refresh; filters off, Search; filters on without the date, Refresh; Search again)
// shows at every step the counts of the first search, the filters off show the whole tree, and a
// loaded series holds each file once.
TEST(DicomSearch, PydicomDicomdirFolders) {
    UserFolder user;  // no history of another run
    const fs::path folder = kestrano::testing::PydicomFiles() / "dicomdirtests";
    if (!fs::is_directory(folder)) GTEST_FAIL() << "python3-pydicom's DICOMDIR folders are not installed";
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    auto browser = ShownBrowser(folder.string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    browser->SearchButtonClick();
    ASSERT_GT(tree->topLevelItemCount(), 0);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* patient = tree->topLevelItem(i);
        EXPECT_TRUE(patient->text(0).startsWith("Patient : ["));
        const int icon = patient->data(0, TDicomSearch::kIconRole).toInt();
        EXPECT_TRUE(icon == 0 || icon == 7 || icon == 8);
    }
    // The folder's eight directory files are not images: no patient nor series is made of them.
    EXPECT_EQ(NodeStartingWith(tree, "Patient : [Unknown]"), nullptr);
    EXPECT_EQ(NodeStartingWith(tree, "Modality : []"), nullptr);
    for (QTreeWidgetItem* file : Nodes(tree, 4))
        EXPECT_FALSE(
            fs::path(file->text(0).section(' ', 1).toStdString()).filename().string().rfind("DICOMDIR", 0) ==
            0)
            << file->text(0).toStdString();
    panelwerk_testing::SaveScreen("dicomsearch_dicomdir_folder", *browser);
    // Every series node counts the file nodes under it, numbered from 1.
    for (QTreeWidgetItem* series : Nodes(tree, 1)) {
        EXPECT_TRUE(series->text(0).endsWith(QString("File number : [%1]").arg(series->childCount())));
        EXPECT_TRUE(series->child(0)->text(0).startsWith("[1] "));
        EXPECT_EQ(series->parent()->data(0, TDicomSearch::kIconRole).toInt(), 6);
    }

    auto* filters = Child<QCheckBox>(*browser, "cbSelectionFilters");
    const auto whole = ShownSeries(tree);
    ASSERT_GT(whole.size(), 1u);
    for (const auto& [series, shown] : whole) {
        const std::set<QString> distinct(shown.second.begin(), shown.second.end());
        EXPECT_EQ(distinct.size(), shown.second.size()) << shown.first.toStdString();
    }
    filters->click();
    Child<QDateEdit>(*browser, "dtToDate")->setDate(QDate(2000, 12, 16));
    browser->btnRefreshClick();
    const auto before2001 = ShownSeries(tree);
    ASSERT_EQ(before2001.size(), 1u);  // the study of 1995
    EXPECT_EQ(before2001.begin()->second, whole.at(before2001.begin()->first));
    EXPECT_EQ(tree->topLevelItemCount(), 1);

    filters->click();  // off
    browser->SearchButtonClick();
    EXPECT_EQ(ShownSeries(tree), whole);

    filters->click();
    Child<QCheckBox>(*browser, "cbTo")->click();  // no date bound
    browser->btnRefreshClick();
    EXPECT_EQ(ShownSeries(tree), whole);
    browser->SearchButtonClick();
    EXPECT_EQ(ShownSeries(tree), whole);
    panelwerk_testing::SaveScreen("dicomsearch_filters_and_searches", *browser);

    // "SmartScore", five files, loaded once each.
    QTreeWidgetItem* smartScore = NodeStartingWith(tree, "Modality : [CT] Description : [SmartScore");
    ASSERT_NE(smartScore, nullptr);
    tree->setCurrentItem(smartScore);
    browser->LoadSeriesButtonClick();
    const auto series = browser->GetSelectedSeries();
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].size(), 5u);
    EXPECT_EQ(std::set<std::string>(series[0].begin(), series[0].end()).size(), 5u);
    for (const auto& m : dialogs.messages) EXPECT_NE(m.kind, mtError) << m.text;
}

// The scan says in one message at the end what it could not read and what the readers said of the
// files they read: two structure sets whose references are incomplete and a DICOM file cut in its
// header are named there, each with its path, instead of one box per file; the images are filed.
TEST(DicomSearch, WhatTheScanCouldNotReadIsSaidOnceAtTheEnd) {
    UserFolder user;  // no history of another run
    const std::string rt = kestrano::testing::PydicomFile("rtstruct.dcm");
    if (rt.empty()) GTEST_FAIL() << "python3-pydicom's rtstruct.dcm is missing";
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    fs::create_directories(files.dir.path() / "plans");
    const std::string rt1 = (files.dir.path() / "plans" / "rs1.dcm").string(),
                      rt2 = (files.dir.path() / "plans" / "rs2.dcm").string();
    fs::copy_file(rt, rt1);
    fs::copy_file(rt, rt2);
    fs::copy_file(files.ctFiles[0], files.dir.File("cut.dcm"));
    fs::resize_file(files.dir.File("cut.dcm"), 200);
    kestrano::testing::WriteText(files.dir.path() / "notes.txt", "not DICOM");
    auto browser = ShownBrowser(files.dir.path().string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    browser->SearchButtonClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const std::string& text = dialogs.messages[0].text;
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(text.rfind("\"" + files.dir.File("cut.dcm") + "\" is not opened: ", 0), 0u) << text;
    const std::string tail = "\n\"" + rt1 + "\": Echec : lecture séquence 3006 0016\n\"" + rt2 +
                             "\": Echec : lecture séquence 3006 0016";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(Nodes(tree, 4).size(), 7u);
    EXPECT_EQ(Nodes(tree, 5).size(), 3u);  // the fixture's structure set and the two copies
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    // Searched again: the files filed are not read again, so the structure sets' reader says
    // nothing; the cut file, never filed, is named again.
    dialogs.Clear();
    browser->SearchButtonClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text.rfind("\"" + files.dir.File("cut.dcm") + "\" is not opened: ", 0), 0u);
    EXPECT_EQ(dialogs.messages[0].text.find('\n'), std::string::npos) << dialogs.messages[0].text;
    EXPECT_EQ(Nodes(tree, 5).size(), 3u);
}

// The browser's Search in a folder holding images and what is no file (a named pipe nobody writes,
// a socket, links to nothing and to a device): the search ends, files the images as without them
// and names each of the others, with the reason, in its closing message.
TEST(DicomSearch, WhatIsNoFileIsNamedNeverOpened) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    const kestrano::testing::NotFiles entries(files.dir.path().string());
    const kestrano::testing::NotFiles inSeries((files.dir.path() / "a").string(), "a_");
    ASSERT_TRUE(entries.Ok() && inSeries.Ok());
    auto browser = ShownBrowser(files.dir.path().string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    EXPECT_TRUE(kestrano::testing::EndsPromptly([&] { browser->SearchButtonClick(); },
                                                {entries.Pipe(), inSeries.Pipe()}));
    EXPECT_EQ(Nodes(tree, 4).size(), 7u);  // the study folder's images, all of them
    std::string lines;
    for (const auto& e : kestrano::testing::InNameOrder(inSeries.Entries()))
        lines += (lines.empty() ? "" : "\n") + ("\"" + e.path + "\" is not read: " + e.reason + ".");
    for (const auto& e : kestrano::testing::InNameOrder(entries.Entries()))
        lines += "\n\"" + e.path + "\" is not read: " + e.reason + ".";
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, lines);
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

TEST(DicomSearch, Filters) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    const std::string rtStudy = kestrano::testing::NewFixtureUid();
    for (const char* description : {"one", "two", "three"})
        WriteSeries(files.dir.path() / "rt",
                    {"RTPATIENT", "P4", "", rtStudy, "20110324", "", "CT", 1, description});
    auto browser = ShownBrowser(files.dir.path().string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    browser->SearchButtonClick();
    // The pass matches the model's modality texts, whatever their length.
    {
        DCM_Patient* rt = browser->GetModel()->FindPatientByID("P4");
        ASSERT_NE(rt, nullptr);
        ASSERT_EQ(rt->Studies.size(), 1u);
        ASSERT_EQ(rt->Studies[0]->SeriesList.size(), 3u);
        const char* texts[] = {"RTS", "rtstitm", "RTSTRUCT"};
        for (int i = 0; i < 3; ++i) rt->Studies[0]->SeriesList[static_cast<size_t>(i)]->Modality = texts[i];
    }
    Child<QCheckBox>(*browser, "cbSelectionFilters")->click();
    auto* title = Child<QComboBox>(*browser, "cbTitleFilter");
    auto* text = Child<QLineEdit>(*browser, "eCatchText");
    auto* from = Child<QDateEdit>(*browser, "dtFromDate");
    auto* to = Child<QDateEdit>(*browser, "dtToDate");
    EXPECT_FALSE(text->isEnabled());
    EXPECT_TRUE(to->isEnabled());
    EXPECT_FALSE(from->isEnabled());

    // No modality: refused.
    Child<QPushButton>(*browser, "btnNoneModality")->click();
    browser->btnRefreshClick();
    EXPECT_TRUE(dialogs.HasMessage("Select a modality please"));
    Child<QPushButton>(*browser, "btnAllModality")->click();

    // A title without text: refused, the edit turns red until it is typed in.
    dialogs.Clear();
    title->setCurrentIndex(0);
    EXPECT_TRUE(text->isEnabled());
    browser->btnRefreshClick();
    EXPECT_TRUE(dialogs.HasMessage("The search filter is not fills"));
    EXPECT_EQ(text->palette().color(QPalette::Base), QColor(Qt::red));
    text->setFocus();
    QTest::keyClick(text, Qt::Key_D);
    EXPECT_NE(text->palette().color(QPalette::Base), QColor(Qt::red));

    // The patient name test of the pass, letter case ignored.
    struct Case {
        const char* search;
        bool dupontShown;
    };
    for (const Case& c : {Case{"dup", true}, Case{"PONT", true}, Case{"upon", true}, Case{"dupond", false}}) {
        SCOPED_TRACE(c.search);
        text->setText(c.search);
        browser->btnRefreshClick();
        EXPECT_EQ(NodeStartingWith(tree, "Patient : [DUPONT^JEAN]") != nullptr, c.dupontShown);
        EXPECT_EQ(NodeStartingWith(tree, "Patient : [MARTIN]"), nullptr);
    }
    title->setCurrentIndex(-1);
    text->clear();

    // RT: "RTS" and "rtstitm" kept, "RTSTRUCT" not. The study without date ("//") is hidden while
    // a bound is set ("To" is ticked at first), without an error box.
    dialogs.Clear();
    browser->btnRefreshClick();
    EXPECT_NE(NodeStartingWith(tree, "Modality : [RTS]"), nullptr);
    EXPECT_NE(NodeStartingWith(tree, "Modality : [rtstitm]"), nullptr);
    EXPECT_EQ(NodeStartingWith(tree, "Modality : [RTSTRUCT]"), nullptr);
    EXPECT_EQ(NodeStartingWith(tree, "Study Date : [unknown]"), nullptr);
    EXPECT_NE(NodeStartingWith(tree, "Study Date : [24/03/2011]"), nullptr);
    for (const auto& m : dialogs.messages) EXPECT_NE(m.kind, mtError) << m.text;

    // Date bounds: a To before the study hides it; From past To drags To along, and back. A patient
    // without a study in the bounds is not shown as an empty node.
    to->setDate(QDate(2011, 3, 23));
    browser->btnRefreshClick();
    EXPECT_EQ(NodeStartingWith(tree, "Study Date : [24/03/2011]"), nullptr);
    EXPECT_EQ(NodeStartingWith(tree, "Patient : [DUPONT^JEAN]"), nullptr);
    EXPECT_EQ(NodeStartingWith(tree, "Patient : [MARTIN]"), nullptr);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_GT(tree->topLevelItem(i)->childCount(), 0) << tree->topLevelItem(i)->text(0).toStdString();
    Child<QCheckBox>(*browser, "cbFrom")->click();
    from->setDate(QDate(2012, 1, 1));
    EXPECT_EQ(to->date(), QDate(2012, 1, 1));
    to->setDate(QDate(2011, 1, 1));
    EXPECT_EQ(from->date(), QDate(2011, 1, 1));
    browser->btnRefreshClick();
    EXPECT_EQ(NodeStartingWith(tree, "Study Date : [24/03/2011]"), nullptr);
    Child<QCheckBox>(*browser, "cbTo")->click();  // no upper bound
    browser->btnRefreshClick();
    EXPECT_NE(NodeStartingWith(tree, "Study Date : [24/03/2011]"), nullptr);
    EXPECT_EQ(NodeStartingWith(tree, "Study Date : [unknown]"), nullptr);  // "From" still bounds
    // No bound at all: the study without date is listed with the others.
    Child<QCheckBox>(*browser, "cbFrom")->click();
    browser->btnRefreshClick();
    EXPECT_NE(NodeStartingWith(tree, "Study Date : [unknown]"), nullptr);
    EXPECT_NE(NodeStartingWith(tree, "Study Date : [24/03/2011]"), nullptr);
    EXPECT_NE(NodeStartingWith(tree, "Patient : [MARTIN]"), nullptr);
    for (const auto& m : dialogs.messages) EXPECT_NE(m.kind, mtError) << m.text;
    panelwerk_testing::SaveScreen("dicomsearch_undated_without_bounds", *browser);
}

TEST(DicomSearch, SelectionChecks) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    StudyFolder files;
    // The first file of a series named DICOMDIR.
    TempDir dicomdir;
    {
        DicomFixture f = kestrano::testing::CtFixture();
        f.values.push_back({"0010,0010", "DIRPATIENT"});
        WriteDicom(dicomdir.File("DICOMDIR"), f);
    }
    const std::string explicitUid = "1.2.840.10008.1.2.1";
    struct Case {
        const char* what;
        std::string rows;
        std::string folder;
        const char* seriesNode;
        std::string message;  // "" none
        bool loadEnabled;
    };
    const Case cases[] = {
        {"supported", kGoodRows, files.dir.path().string(), "Modality : [CT] Description : [Axial]", "",
         true},
        {"syntax marked 0",
         "INSERT INTO QOR_TRANSFERSYNTAX VALUES ('" + explicitUid +
             "', '0', 'Explicit VR Little Endian');"
             "INSERT INTO QOR_MODALITY VALUES ('CT', '1', 'Computed Tomography');",
         files.dir.path().string(), "Modality : [CT] Description : [Axial]",
         "This transfer syntax is not supported by Quorvel \n (" + explicitUid +
             "-Explicit VR Little Endian)",
         false},
        {"syntax absent", "INSERT INTO QOR_MODALITY VALUES ('CT', '1', 'Computed Tomography');",
         files.dir.path().string(), "Modality : [CT] Description : [Axial]",
         "This transfer syntax is not supported by Quorvel \n (" + explicitUid + "-)", false},
        {"modality marked 0",
         "INSERT INTO QOR_TRANSFERSYNTAX VALUES ('" + explicitUid +
             "', '1', 'x');"
             "INSERT INTO QOR_MODALITY VALUES ('CT', '0', 'Computed Tomography');",
         files.dir.path().string(), "Modality : [CT] Description : [Axial]",
         "This modality is not supported by Quorvel \n (CT-Computed Tomography)", false},
        {"first file named DICOMDIR", kGoodRows, dicomdir.path().string(), "Modality : [CT]", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder program(c.rows);
        UserFolder caseUser;  // each case starts without the last one's history
        dialogs.Clear();
        auto browser = ShownBrowser(c.folder);
        auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
        browser->SearchButtonClick();
        QTreeWidgetItem* series = NodeStartingWith(tree, c.seriesNode);
        ASSERT_NE(series, nullptr);
        tree->setCurrentItem(series);
        if (c.message.empty())
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        else
            EXPECT_TRUE(dialogs.HasMessage(c.message));
        EXPECT_EQ(Child<QPushButton>(*browser, "LoadSeriesButton")->isEnabled(), c.loadEnabled);
    }
}

TEST(DicomSearch, LoadSeriesAndPreview) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    auto browser = ShownBrowser(files.dir.path().string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");
    browser->SearchButtonClick();

    // "Explore the files location" of a study opens the folder of its first file; of a file, the
    // folder holding it; a vanished folder gets the message.
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    tree->setCurrentItem(NodeStartingWith(tree, "Study description : [Head]"));
    browser->ExploreFileLocationClick();
    tree->setCurrentItem(NodeStartingWith(tree, "Modality : [CT] Description : [Axial]")->child(0));
    browser->ExploreFileLocationClick();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.urls.size(), 2u);
    const QString aFolder = QString::fromStdString((files.dir.path() / "a").string());
    EXPECT_EQ(recorder.urls[0].toLocalFile(), aFolder);
    EXPECT_EQ(recorder.urls[1].toLocalFile(), aFolder);
    EXPECT_FALSE(dialogs.HasMessage("This directory does not exist"));

    // Modality wanted CT, an MR series: refused, the dialog stays.
    browser->SetModalityWanted("CT");
    tree->setCurrentItem(NodeStartingWith(tree, "Modality : [MR]"));
    ASSERT_TRUE(Child<QPushButton>(*browser, "LoadSeriesButton")->isEnabled());
    browser->LoadSeriesButtonClick();
    EXPECT_TRUE(dialogs.HasMessage("Please, select a DICOM images serie with CT modality"));
    EXPECT_TRUE(browser->isVisible());

    // The CT series: previewed, described, then taken with its paths in order.
    tree->setCurrentItem(NodeStartingWith(tree, "Modality : [CT] Description : [Axial]"));
    EXPECT_EQ(Child<QLabel>(*browser, "lblTransferSyntaxValue")->text(),
              "1.2.840.10008.1.2.1-Explicit VR Little Endian");
    EXPECT_EQ(Child<QLabel>(*browser, "lblPatientNameValue")->text(), "DUPONT^JEAN");
    EXPECT_EQ(Child<QLabel>(*browser, "lblStudyDateValue")->text(), "24/03/2011");
    auto* viewer = Child<TViewer2D>(*browser, "PreviewViewer");
    ASSERT_NE(viewer->CurrentImage, nullptr);
    EXPECT_EQ(std::string(viewer->CurrentImage->GetName()), files.ctFiles[0]);
    const QImage shown = panelwerk_testing::Render(*viewer);
    // The disc shows white in the middle of the preview.
    EXPECT_GT(panelwerk_testing::PixelAt(shown, shown.width() / 2, shown.height() / 2).r, 200);
    panelwerk_testing::SaveScreen("dicomsearch_preview", *browser);
    browser->LoadSeriesButtonClick();
    EXPECT_EQ(browser->result(), QDialog::Accepted);
    EXPECT_EQ(browser->GetModel(), nullptr);  // released when the dialog closed
    const auto series = browser->GetSelectedSeries();
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0], files.ctFiles);
}

TEST(DicomSearch, MultiSelectTakesSiblingSeriesOnly) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    StudyFolder files;
    TDicomSearch browser(nullptr, files.dir.path().string(), "", true);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    auto* tree = Child<QTreeWidget>(browser, "DicomTreeView");
    browser.SearchButtonClick();
    QTreeWidgetItem* ct = NodeStartingWith(tree, "Modality : [CT] Description : [Axial]");
    QTreeWidgetItem* mr = NodeStartingWith(tree, "Modality : [MR]");
    QTreeWidgetItem* otherStudy = NodeStartingWith(tree, "Modality : [CT] Description : [x]");
    tree->setCurrentItem(ct);
    mr->setSelected(true);
    otherStudy->setSelected(true);  // not a sibling: dropped
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    EXPECT_TRUE(selected.contains(ct));
    EXPECT_TRUE(selected.contains(mr));
    EXPECT_FALSE(selected.contains(otherStudy));
    browser.LoadSeriesButtonClick();
    const auto series = browser.GetSelectedSeries();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_TRUE(series[0] == files.ctFiles || series[1] == files.ctFiles);
    EXPECT_EQ(series[0].size() + series[1].size(), 5u);
}

TEST(DicomSearch, DatabaseNameFromTheIni) {
    UserFolder user;  // no history of another run
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    struct Case {
        const char* ini;  // nullptr: no INI file
        const char* name;
    };
    const Case cases[] = {{nullptr, "quorvel.sqlite"},
                          {"[PATHS]\nOTHER=1\n", "quorvel.sqlite"},
                          {"[PATHS]\nDBASE_NAME=-1\n", "quorvel.sqlite"},
                          {"[PATHS]\nDBASE_NAME= reference.sqlite \n", "reference.sqlite"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no INI");
        const std::string ini = program.dir.File("QuorMain.INI");
        fs::remove(ini);
        if (c.ini) kestrano::testing::WriteText(ini, c.ini);
        TDicomSearch browser(nullptr, "", "Caption", false);
        EXPECT_EQ(browser.GetDatabasePath(), program.dir.File(c.name));
        EXPECT_EQ(browser.windowTitle(), "Caption");
    }
}

// Each transfer syntax marked supported in the delivered database has a file of that syntax (written
// by DCMTK's encoders or shipped with pydicom) that the image loader reads with its pixels.
TEST(ReferenceDatabase, SupportedSyntaxesLoadWithPixels) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    std::map<std::string, std::vector<std::string>> candidates;  // uid -> files
    const auto add = [&](const std::string& path) {
        if (path.empty() || !fs::exists(path)) return;
        DCM_STRUCT header(path.c_str(), true, false);
        if (!header.GetTransferSyntax().empty()) candidates[header.GetTransferSyntax()].push_back(path);
    };
    int n = 0;
    for (Syntax s : {Syntax::kExplicitLittle, Syntax::kImplicitLittle, Syntax::kExplicitBig,
                     Syntax::kJpegLossless, Syntax::kJpegBaseline, Syntax::kJpegLsLossless, Syntax::kRle}) {
        DicomFixture f = kestrano::testing::CtFixture();
        if (s == Syntax::kJpegBaseline) f.bitsAllocated = 8, f.bitsStored = 8;
        f.syntax = s;
        const std::string path = dir.File("syntax" + std::to_string(n++) + ".dcm");
        WriteDicom(path, f);
        add(path);
    }
    for (const char* name :
         {"image_dfl.dcm", "JPGExtended.dcm", "JPEG-lossy.dcm", "MR_small_jp2klossless.dcm", "JPEG2000.dcm",
          "MR_small_jpeg_ls_lossless.dcm", "MR_small_RLE.dcm"})
        add(kestrano::testing::PydicomFile(name));

    TSQLiteQuery query;
    query.SetDatabaseName(Std_GetProgramFolder() + "quorvel.sqlite");
    query.SetOpened(true);
    ASSERT_TRUE(query.ExecQuery("SELECT TSY_UID_PK FROM QOR_TRANSFERSYNTAX WHERE TSY_SUPPORTED = '1'"));
    ASSERT_GT(query.GetRecordCount(), 0);
    std::vector<std::string> supported;
    do supported.push_back(query.GetFieldValue(0));
    while (query.Next());
    for (const std::string& uid : supported) {
        SCOPED_TRACE(uid);
        ASSERT_FALSE(candidates[uid].empty()) << "no file of this syntax";
        bool loaded = false;
        for (const std::string& path : candidates[uid]) {
            DCM_STRUCT image(path.c_str(), false, false);
            if (image.IsOk() && image.Data && image.isData()) loaded = true;
        }
        EXPECT_TRUE(loaded);
    }
    // The modality texts of the model are supported.
    for (const char* modality : {"CR", "CT", "MR", "NM", "US", "XA", "PT"}) {
        ASSERT_TRUE(
            query.ExecQuery("SELECT MOD_SUPPORTED FROM QOR_MODALITY WHERE MOD_VALUE_PK = ?", {modality}));
        EXPECT_EQ(query.GetFieldValue(0), "1") << modality;
    }
}

// Answers the next modal file dialog with path (a file, or a folder for the folder dialog).
void AnswerFileDialog(const QString& path) {
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (dialog->fileMode() == QFileDialog::Directory) {
            dialog->setDirectory(path);
            dialog->selectFile(path);
        } else {
            dialog->selectFile(path);
        }
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

TEST(DicomSearchHistory, SaveLoadAndTheAutomaticFile) {
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    UserFolder user;
    StudyFolder files;
    auto browser = ShownBrowser(files.dir.path().string());
    auto* tree = Child<QTreeWidget>(*browser, "DicomTreeView");

    // A search with new files writes the automatic history; a refresh does not; a sort does.
    browser->SearchButtonClick();
    ASSERT_TRUE(fs::exists(user.LastSearch()));
    fs::remove(user.LastSearch());
    browser->btnRefreshClick();
    EXPECT_FALSE(fs::exists(user.LastSearch()));
    browser->SearchButtonClick();  // nothing new
    EXPECT_FALSE(fs::exists(user.LastSearch()));
    QList<QRadioButton*> radios =
        Child<QGroupBox>(*browser, "SortingRadioGroup")->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    radios[0]->click();  // descending
    EXPECT_TRUE(fs::exists(user.LastSearch()));

    // "Save as" pops its menu up at the button's lower-left corner.
    auto* save = Child<QPushButton>(*browser, "SaveSearchButton");
    browser->SaveSearchButtonClick();
    auto* menu = Child<QMenu>(*browser, "PopupMenuSaveSearchingResult");
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), save->mapToGlobal(QPoint(0, save->height())));
    menu->close();

    // Saved names take ".src" whatever they had.
    TempDir out;
    struct Case {
        const char* name;
        const char* written;
    };
    for (const Case& c : {Case{"results.xml", "results.src"}, Case{"results", "results.src"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(out.path() / c.written);
        AnswerFileDialog(QString::fromStdString(out.File(c.name)));
        browser->SaveHistoryFile();
        EXPECT_TRUE(fs::exists(out.path() / c.written));
        EXPECT_FALSE(fs::exists(out.path() / "results.xml"));
    }

    // A second browser starts from the automatic file: folder and sort order restored.
    {
        auto second = ShownBrowser("");
        EXPECT_EQ(Child<QLineEdit>(*second, "FolderEdit")->text().toStdString(), files.dir.path().string());
        EXPECT_TRUE(
            Child<QGroupBox>(*second, "SortingRadioGroup")->findChildren<QRadioButton*>()[0]->isChecked());
        EXPECT_EQ(Child<QTreeWidget>(*second, "DicomTreeView")->topLevelItemCount(), 4);
    }

    // Loading a saved file into a browser showing another folder.
    TempDir other;
    WriteSeries(other.path(),
                {"OTHER", "P9", "M", kestrano::testing::NewFixtureUid(), "20200101", "", "CT", 1, ""});
    radios[1]->click();
    Child<QLineEdit>(*browser, "FolderEdit")->setText(QString::fromStdString(other.path().string()));
    browser->SearchButtonClick();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    AnswerFileDialog(QString::fromStdString(out.File("results.src")));
    browser->LoadSearchButtonClick();
    EXPECT_EQ(Child<QLineEdit>(*browser, "FolderEdit")->text().toStdString(), files.dir.path().string());
    EXPECT_TRUE(radios[0]->isChecked());
    EXPECT_EQ(tree->topLevelItemCount(), 4);

    // A missing file: its message, the model untouched.
    dialogs.Clear();
    DCM_Directory* before = browser->GetModel();
    const std::string missing = out.File("missing.src");
    AnswerFileDialog(QString::fromStdString(missing));
    browser->LoadSearchButtonClick();
    EXPECT_TRUE(dialogs.HasMessage("File: " + missing + " does not exist!"));
    EXPECT_EQ(browser->GetModel(), before);
    EXPECT_EQ(tree->topLevelItemCount(), 4);

    // A file that does not parse: an empty tree, the controls enabled.
    {
        std::ofstream bad(out.File("bad.src"));
        bad << "<not xml";
    }
    dialogs.Clear();
    AnswerFileDialog(QString::fromStdString(out.File("bad.src")));
    browser->LoadSearchButtonClick();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    ASSERT_NE(browser->GetModel(), nullptr);
    EXPECT_TRUE(browser->GetModel()->Patients.empty());
    EXPECT_TRUE(save->isEnabled());
}

// Every path below root, relative, with '/' separators.
std::set<std::string> TreeBelow(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).string());
    return paths;
}

std::string CommandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

TEST(DicomSearchExport, DicomdirTree) {
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    UserFolder user;
    TempDir files;
    std::map<std::string, std::vector<std::string>> written;  // by study description
    for (const char* patient : {"ALPHA", "BETA"})
        for (const char* study : {"one", "two"})
            written[std::string(patient) + study] =
                WriteSeries(files.path() / patient / study,
                            {patient, std::string("ID") + patient, "F", kestrano::testing::NewFixtureUid(),
                             "20200101", std::string(patient) + study, "CT", 3, ""});
    WriteSeries(files.path() / "gamma", {"GAMMA", "IDGAMMA", "M", kestrano::testing::NewFixtureUid(),
                                         "20200101", "hidden", "CT", 1, ""});
    WriteStructureSet(files.File("rt.dcm"));

    auto browser = ShownBrowser(files.path().string());
    browser->SearchButtonClick();
    DCM_Directory* model = browser->GetModel();
    ASSERT_NE(model, nullptr);
    // The patients in a known order; the RT series moved in front of ALPHA's first series, so that
    // skipping it must not advance the series counter; GAMMA's only study hidden.
    std::vector<std::unique_ptr<DCM_Patient>> ordered;
    DCM_Series* rtSeries = nullptr;
    for (const char* name : {"ALPHA", "BETA", "GAMMA"})
        for (auto& patient : model->Patients)
            if (patient && patient->PatientName == name) ordered.push_back(std::move(patient));
    for (auto& patient : model->Patients)
        if (patient)
            for (auto& study : patient->Studies)
                for (auto& series : study->SeriesList)
                    if (series->Modality.find("RTS") != std::string::npos) {
                        rtSeries = series.get();
                        auto& target = ordered[0]->Studies[0]->SeriesList;
                        target.insert(target.begin(), std::move(series));
                    }
    ASSERT_NE(rtSeries, nullptr);
    ASSERT_EQ(ordered.size(), 3u);
    model->Patients.clear();  // the RT patient, now without its series
    model->Patients = std::move(ordered);
    model->Patients[2]->Studies[0]->Visible = false;

    TempDir target;
    const fs::path root = target.path() / "DICOMIMG";
    const auto exportTo = [&](const fs::path& folder, int answer = mrNone) {
        dialogs.Clear();
        if (answer != mrNone) dialogs.QueueQuestionAnswer(answer);
        AnswerFileDialog(QString::fromStdString(folder.string()));
        browser->btnExportDICOMDIRClick();
    };
    exportTo(target.path());
    // The structure set is left off, and named in the one warning with the reason.
    const std::string rtLeftOff = "The DICOMDIR file is created in " + root.string() +
                                  " without these files of " + files.path().string() +
                                  ":\nrt.dcm: an RT structure set (the medium holds no structure sets)";
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, rtLeftOff);
    EXPECT_EQ(dialogs.messages[0].kind, mtWarning);
    EXPECT_TRUE(dialogs.questions.empty());
    // GAMMA, whose only study is hidden, leaves no empty folder.
    std::set<std::string> expected = {"DICOMDIR", "PA000001", "PA000002"};
    const char* studies[] = {"PA000001/ST000001/SE000001", "PA000001/ST000002/SE000002",
                             "PA000002/ST000003/SE000003", "PA000002/ST000004/SE000004"};
    for (const std::string series : studies) {
        expected.insert(series.substr(0, 17));
        expected.insert(series);
        for (const char* image : {"/IM000001", "/IM000002", "/IM000003"}) expected.insert(series + image);
    }
    EXPECT_EQ(TreeBelow(root), expected);
    EXPECT_FALSE(fs::exists(target.path() / "DICOMIMG.export"));
    // The images in the series' order; the series step counted the RT series.
    const DCM_Series& first = *model->Patients[0]->Studies[0]->SeriesList[1];
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fs::file_size(root / studies[0] / ("IM00000" + std::to_string(i + 1))),
                  fs::file_size(first.Files[i]->FileName));
    bool rtStep = false;
    for (const auto& bar : dialogs.waitBars)
        for (const std::string& action : bar->actions) rtStep |= action == "Serie 2/2";
    EXPECT_TRUE(rtStep);

    // Both toolkits find the twelve images in the index.
    const std::string dicomdir = (root / "DICOMDIR").string();
    const std::string dump = CommandOutput("dcmdump +P 0004,1500 '" + dicomdir + "' 2>&1");
    for (const std::string series : studies)
        for (const char* image : {"\\IM000001", "\\IM000002", "\\IM000003"}) {
            std::string id = series + image;
            std::replace(id.begin(), id.end(), '/', '\\');
            EXPECT_NE(dump.find("[" + id + "]"), std::string::npos) << id << "\n" << dump;
        }
    const std::string pydicom = CommandOutput(
        "/usr/bin/python3 -c \"import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); "
        "print(sum(r.DirectoryRecordType == 'IMAGE' for r in d.DirectoryRecordSequence))\" '" +
        dicomdir + "' 2>&1");
    if (pydicom.find("No module") == std::string::npos)
        EXPECT_EQ(pydicom, "12\n");
    else
        std::cerr << "pydicom is not installed: the index is checked with dcmdump only\n";

    // A second export replaces the whole tree, a file of the user's in it once the user says so.
    { std::ofstream(root / "stale.txt") << "old"; }
    exportTo(target.path(), mrYes);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_NE(dialogs.questions[0].text.find("\nstale.txt\n"), std::string::npos)
        << dialogs.questions[0].text;
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.HasMessage(rtLeftOff));
    EXPECT_EQ(TreeBelow(root), expected);

    // Only the structure set to export: no DICOMDIR, and the error names it with the reason.
    for (auto& patient : model->Patients)
        for (auto& study : patient->Studies)
            for (auto& series : study->SeriesList) series->Visible = series.get() == rtSeries;
    exportTo(target.path());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "An error occur when creating DICOMDIR file\nNo DICOMDIR can be made in " + root.string() +
                  ": there is no DICOM file to index\nrt.dcm: an RT structure set (the "
                  "medium holds no structure sets)");
    EXPECT_EQ(TreeBelow(root), expected);
    for (auto& patient : model->Patients)
        for (auto& study : patient->Studies)
            for (auto& series : study->SeriesList) series->Visible = true;

    // A copy that fails: the error, the previous tree kept whole, nothing left beside it.
    { std::ofstream(root / "stale.txt") << "old"; }
    fs::remove(written["BETAtwo"][1]);
    exportTo(target.path(), mrYes);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(dialogs.messages[0].text, "An error occur when creating DICOMDIR file"));
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_TRUE(fs::exists(root / "stale.txt"));
    EXPECT_TRUE(fs::exists(root / "DICOMDIR"));
    EXPECT_FALSE(fs::exists(target.path() / "DICOMIMG.export"));

    // Images that lie inside the tree to be replaced refuse the export.
    fs::remove(root / "stale.txt");
    const std::set<std::string> before = TreeBelow(root);
    Child<QLineEdit>(*browser, "FolderEdit")->setText(QString::fromStdString(root.string()));
    browser->SearchButtonClick();
    ASSERT_FALSE(browser->GetModel()->Patients.empty());
    exportTo(target.path());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(StartsWith(dialogs.messages[0].text, "An error occur when creating DICOMDIR file"));
    EXPECT_NE(dialogs.messages[0].text.find("lie inside"), std::string::npos);
    EXPECT_EQ(TreeBelow(root), before);
}

// Calls look on each record of a DICOMDIR, as DCMTK reads them, in record order.
void ForEachRecord(const fs::path& dicomdir, const std::function<void(DcmItem&)>& look) {
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(dicomdir.c_str()).good()) << dicomdir;
    DcmSequenceOfItems* records = nullptr;
    if (file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() || !records) return;
    for (unsigned long i = 0; i < records->card(); ++i) look(*records->getItem(i));
}

// Every File-ID the records of a DICOMDIR reference, with '/' separators.
std::multiset<std::string> ReferencedFileIds(const fs::path& dicomdir) {
    std::multiset<std::string> ids;
    ForEachRecord(dicomdir, [&](DcmItem& record) {
        OFString id;
        if (record.findAndGetOFStringArray(DCM_ReferencedFileID, id).bad()) return;
        std::string path = id.c_str();
        std::replace(path.begin(), path.end(), '\\', '/');
        ids.insert(path);
    });
    return ids;
}

// The patient records of a DICOMDIR: Patient ID and Patient's Name of each.
std::vector<std::pair<std::string, std::string>> PatientRecords(const fs::path& dicomdir) {
    std::vector<std::pair<std::string, std::string>> patients;
    ForEachRecord(dicomdir, [&](DcmItem& record) {
        OFString type, id, name;
        record.findAndGetOFString(DCM_DirectoryRecordType, type);
        if (type != "PATIENT") return;
        record.findAndGetOFString(DCM_PatientID, id);
        record.findAndGetOFString(DCM_PatientName, name);
        patients.emplace_back(id.c_str(), name.c_str());
    });
    return patients;
}

// What a folder holds: each regular file's size and a hash of its bytes by its path below it, each
// folder (as "<path>/").
std::map<std::string, std::string> Contents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            contents[path + "/"];
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        contents[path] =
            std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
    }
    return contents;
}

// The file's first 132 bytes end in "DICM": a file with a meta header.
bool HasPreamble(const fs::path& file) {
    char head[132] = {};
    std::ifstream in(file, std::ios::binary);
    return in.read(head, sizeof head) && std::string(head + 128, 4) == "DICM";
}

// A user's folder holding each of 15 slices three times (a, b and c: 45 files, 15 SOP instances),
// an image written as a bare data set and one of a private SOP class, which the index refuses. The
// medium holds each instance once, every file on it referenced by its DICOMDIR and no folder
// empty; the bare data set is there as a file with a meta header. One warning, once the medium is whole,
// names the user's files left out and why; the user's files are as they were. An export none of whose files
// can be indexed names them, says why, and keeps the previous medium whole. On the screen the warning's long
// list fits the screen.
TEST(DicomSearchExport, AMediumHoldsNothingItsDicomdirDoesNotReference) {
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    UserFolder user;
    TempDir files;
    const std::string study = kestrano::testing::NewFixtureUid();
    const std::vector<std::string> slices = WriteSeries(
        files.path() / "a", {"REPEATED", "P9", "F", study, "20200101", "Head", "CT", 15, "axial"});
    for (const char* again : {"b", "c"}) fs::copy(files.path() / "a", files.path() / again);
    const auto other = [&](const char* sopClass) {
        DicomFixture f = kestrano::testing::CtFixture();
        f.values.insert(f.values.end(), {{"0010,0010", "OTHER"},
                                         {"0010,0020", "P8"},
                                         {"0020,000D", study + ".1"},
                                         {"0020,000E", kestrano::testing::NewFixtureUid()}});
        f.sopClassUid = sopClass;
        return f;
    };
    fs::create_directories(files.path() / "d");
    DicomFixture bare = other("1.2.840.10008.5.1.4.1.1.2");
    bare.withMetaHeader = false;
    bare.syntax = Syntax::kImplicitLittle;
    WriteDicom(files.path() / "d" / "bare.dcm", bare);
    fs::create_directories(files.path() / "e");
    WriteDicom(files.path() / "e" / "private.dcm", other("1.2.826.0.1.3680043.2.1125.99.1"));
    const std::map<std::string, std::string> before = Contents(files.path());

    auto browser = ShownBrowser(files.path().string());
    browser->SearchButtonClick();
    ASSERT_NE(browser->GetModel(), nullptr);
    TempDir target;
    const fs::path root = target.path() / "DICOMIMG";
    const auto inTarget = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(target.path())) names.insert(entry.path().filename());
        return names;
    };
    dialogs.Clear();
    AnswerFileDialog(QString::fromStdString(target.path().string()));
    browser->btnExportDICOMDIRClick();

    // One warning: for each slice, the two files whose copies are left out, and the refused file.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].kind, mtWarning);
    EXPECT_EQ(dialogs.messages[0].caption, "DICOMDIR");
    const std::string text = dialogs.messages[0].text;
    const std::string heading = "The DICOMDIR file is created in " + root.string() +
                                " without these files of " + files.path().string() + ":";
    // The box lists 20 of the 31 files, the refused one first; its details list them all, a line each.
    ASSERT_TRUE(StartsWith(text, heading + "\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21) << text;
    EXPECT_NE(text.find("\n... and 11 more.", text.size() - 18), std::string::npos) << text;
    const std::string& details = dialogs.messages[0].details;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at <= details.size(); at = end + 1) {
        end = std::min(details.find('\n', at), details.size());
        lines.push_back(details.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 31u) << details;
    const std::string refused = "e/private.dcm: ";
    EXPECT_TRUE(StartsWith(lines[0], refused)) << details;
    EXPECT_TRUE(StartsWith(text, heading + "\n" + lines[0] + "\n")) << text;
    // The copies are alike: the one kept is from the folder the first of them names.
    const std::string marker = ": same SOP Instance UID as ";
    const size_t as = lines[1].find(marker);
    ASSERT_NE(as, std::string::npos) << lines[1];
    const std::string kept = lines[1].substr(as + marker.size(), 1);
    std::set<std::string> expected, found(lines.begin(), lines.end());
    for (const std::string& slice : slices) {
        const std::string name = fs::path(slice).filename().string();
        for (const char* folder : {"a", "b", "c"})
            if (folder != kept)
                expected.insert(std::string(folder) + "/" + name + marker + kept + "/" + name);
    }
    for (const std::string& line : lines)
        if (StartsWith(line, refused)) expected.insert(line);
    EXPECT_EQ(found, expected);

    // The medium: the DICOMDIR and the 16 images it references, each instance once, no empty folder.
    const std::map<std::string, std::string> medium = Contents(root);
    std::multiset<std::string> onMedium;
    for (const auto& entry : medium) {
        const std::string& path = entry.first;
        if (path.back() == '/') {
            EXPECT_TRUE(
                std::any_of(medium.begin(), medium.end(),
                            [&](const auto& e) { return e.first != path && StartsWith(e.first, path); }))
                << path << " is empty";
        } else if (path != "DICOMDIR") {
            onMedium.insert(path);
            EXPECT_TRUE(HasPreamble(root / path)) << path;
        }
    }
    EXPECT_EQ(ReferencedFileIds(root / "DICOMDIR"), onMedium);
    EXPECT_EQ(onMedium.size(), 16u);
    std::set<std::string> instances;
    bool bareThere = false;
    for (const std::string& path : onMedium) {
        DcmFileFormat image;
        ASSERT_TRUE(image.loadFile((root / path).c_str()).good()) << path;
        OFString uid;
        image.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
        instances.insert(uid.c_str());
        DcmFileFormat source;
        ASSERT_TRUE(source.loadFile(files.File("d/bare.dcm").c_str()).good());
        bareThere = bareThere || image.getDataset()->compare(*source.getDataset()) == 0;
    }
    EXPECT_EQ(instances.size(), 16u);
    EXPECT_TRUE(bareThere);
    EXPECT_EQ(Contents(files.path()), before);
    EXPECT_EQ(inTarget(), std::set<std::string>{"DICOMIMG"});

    // Nothing that can be indexed: the refused file is named with the reason, the medium kept whole.
    for (auto& patient : browser->GetModel()->Patients) patient->Visible = patient->PatientName == "OTHER";
    for (auto& patient : browser->GetModel()->Patients)
        for (auto& s : patient->Studies)
            for (auto& series : s->SeriesList)
                series->Visible = std::none_of(series->Files.begin(), series->Files.end(), [](const auto& f) {
                    return f->FileName.find("bare.dcm") != std::string::npos;
                });
    // The medium holds a patient and a series this export does not bring: asked first (Yes).
    dialogs.Clear();
    dialogs.QueueQuestionAnswer(mrYes);
    AnswerFileDialog(QString::fromStdString(target.path().string()));
    browser->btnExportDICOMDIRClick();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(
        StartsWith(dialogs.questions[0].text, root.string() + " holds 1 patient, 1 study and 1 series "))
        << dialogs.questions[0].text;
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    const std::string failure = "An error occur when creating DICOMDIR file\nNo DICOMDIR can be made in " +
                                root.string() + ": none of the DICOM files can be indexed\n" + refused;
    EXPECT_TRUE(StartsWith(dialogs.messages[0].text, failure)) << dialogs.messages[0].text;
    EXPECT_EQ(dialogs.messages[0].text.find('\n', failure.size()), std::string::npos);
    EXPECT_EQ(Contents(root), medium);
    EXPECT_EQ(inTarget(), std::set<std::string>{"DICOMIMG"});

    // The warning on the screen: every line in its text, the box and its button inside the screen.
    for (auto& patient : browser->GetModel()->Patients) patient->Visible = true;
    for (auto& patient : browser->GetModel()->Patients)
        for (auto& s : patient->Studies)
            for (auto& series : s->SeriesList) series->Visible = true;
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);
    bool seen = false;
    AnswerFileDialog(QString::fromStdString(target.path().string()));
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        poll->stop();
        poll->deleteLater();
        kestrano::testing::SaveScreen("dicomdir_export_left_out", *box);
        EXPECT_EQ(box->Text->text().toStdString(), text);
        const QRect available = box->screen()->availableGeometry();
        EXPECT_TRUE(available.contains(box->frameGeometry())) << box->frameGeometry().height();
        QPushButton* ok = box->findChild<QPushButton*>("OK");
        EXPECT_NE(ok, nullptr);
        if (ok) {
            EXPECT_TRUE(ok->isVisible());
            EXPECT_TRUE(box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size())));
        }
        seen = true;
        box->accept();
    });
    poll->start();
    browser->btnExportDICOMDIRClick();
    EXPECT_TRUE(seen);
    // The same medium again (its DICOMDIR has an instance UID of its own each time), the old one gone,
    // nothing beside it.
    EXPECT_EQ(inTarget(), std::set<std::string>{"DICOMIMG"});
    std::map<std::string, std::string> again = Contents(root), first = medium;
    ASSERT_EQ(again.count("DICOMDIR"), 1u);
    again.erase("DICOMDIR");
    first.erase("DICOMDIR");
    EXPECT_EQ(again, first);
}

// The program's log with the date and time each line begins with taken off; a line without them
// is marked "(no date) ".
std::string LoggedText() {
    std::ifstream log(Std_ProgramLogPath());
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )");
    std::string text, line;
    while (std::getline(log, line)) {
        std::smatch found;
        text += std::regex_search(line, found, stamp, std::regex_constants::match_continuous)
                    ? found.suffix().str()
                    : "(no date) " + line;
        text += '\n';
    }
    return text;
}

// A folder holding a series twice (a disc copied twice) and an image changed after the Search so
// that the index refuses it (too costly to read: a summary, then its figures). The warning is the
// heading and a line a file left out (the first of its reason), 20 at most then "... and N more.",
// each reason whole in the details and in the program's log; on the screen the box, and the box with
// its details open, lie inside the screen with no line cut in a scroll area. An export of the refused
// image alone fails: its error box lists it as the warning does.
TEST(DicomSearchExport, FilesLeftOutShowALineEachInABoxThatFitsTheScreen) {
    constexpr int kSlices = 25;
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    UserFolder user;
    TempDir files, target, alone;
    const std::vector<std::string> slices = WriteSeries(
        files.path() / "a",
        {"TWICE", "P5", "F", kestrano::testing::NewFixtureUid(), "20200101", "Head", "CT", kSlices, "axial"});
    fs::copy(files.path() / "a", files.path() / "b");
    const std::string costly = WriteSeries(
        files.path() / "c",
        {"COSTLY", "P6", "M", kestrano::testing::NewFixtureUid(), "20200101", "Neck", "CT", 1, ""})[0];
    auto browser = ShownBrowser(files.path().string());
    browser->SearchButtonClick();
    ASSERT_NE(browser->GetModel(), nullptr);
    kestrano::testing::AppendFallingElements(costly, 20000);
    const std::string refusal = quordcmtk::DicomRefusal(costly);
    ASSERT_NE(refusal.find('\n'), std::string::npos) << "a refusal without its figures";
    const std::string costlyShown = "c/" + fs::path(costly).filename().string() + ": ";
    const fs::path root = target.path() / "DICOMIMG";

    // Each file's line whole: the copies of one folder left out for the other's, and the refused image.
    const auto wholeLines = [&](const std::string& text) {
        const std::string marker = ": same SOP Instance UID as ";
        const size_t as = text.find(marker);
        EXPECT_NE(as, std::string::npos) << text;
        const std::string kept = as == std::string::npos ? "a" : text.substr(as + marker.size(), 1);
        const std::string other = kept == "a" ? "b" : "a";
        std::vector<std::string> lines;
        for (const std::string& slice : slices) {
            const std::string name = fs::path(slice).filename().string();
            lines.push_back(other + "/" + name + marker + kept + "/" + name);
        }
        lines.push_back(costlyShown + refusal);
        return lines;
    };
    const auto firstLine = [](const std::string& line) { return line.substr(0, line.find('\n')); };
    const auto loggedWhole = [](const std::vector<std::string>& lines) {
        const std::string logged = LoggedText();
        EXPECT_EQ(logged.find("(no date)"), std::string::npos);
        for (const std::string& line : lines) EXPECT_NE(logged.find(line + "\n"), std::string::npos) << line;
    };

    AnswerFileDialog(QString::fromStdString(target.path().string()));
    browser->btnExportDICOMDIRClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const StdRecordingDialogHandler::Message warning = dialogs.messages[0];
    EXPECT_EQ(warning.kind, mtWarning);
    EXPECT_EQ(warning.caption, "DICOMDIR");
    const std::string heading = "The DICOMDIR file is created in " + root.string() +
                                " without these files of " + files.path().string() + ":";
    const std::vector<std::string> whole = wholeLines(warning.text);
    std::set<std::string> firstLines;
    for (const std::string& line : whole) firstLines.insert(firstLine(line));
    std::vector<std::string> shown;
    for (size_t at = 0, end; at <= warning.text.size(); at = end + 1) {
        end = std::min(warning.text.find('\n', at), warning.text.size());
        shown.push_back(warning.text.substr(at, end - at));
    }
    ASSERT_EQ(shown.size(), 22u) << warning.text;
    EXPECT_EQ(shown[0], heading);
    EXPECT_EQ(shown[1], firstLine(whole.back()));  // the file refused before the copies of the series
    EXPECT_EQ(shown.back(), "... and " + std::to_string(whole.size() - 20) + " more.");
    for (size_t i = 1; i <= 20; ++i) EXPECT_EQ(firstLines.count(shown[i]), 1u) << shown[i];
    EXPECT_EQ(std::set<std::string>(shown.begin() + 1, shown.end() - 1).size(), 20u);
    for (const std::string& line : whole) EXPECT_NE(warning.details.find(line), std::string::npos) << line;
    loggedWhole(whole);
    EXPECT_EQ(ReferencedFileIds(root / "DICOMDIR").size(), static_cast<size_t>(kSlices));

    // The refused image alone: no DICOMDIR, the error names it as the warning did.
    for (auto& patient : browser->GetModel()->Patients) patient->Visible = patient->PatientName == "COSTLY";
    dialogs.Clear();
    fs::remove(Std_ProgramLogPath());
    AnswerFileDialog(QString::fromStdString(alone.path().string()));
    browser->btnExportDICOMDIRClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_EQ(dialogs.messages[0].text,
              "An error occur when creating DICOMDIR file\nNo DICOMDIR can be made in " +
                  (alone.path() / "DICOMIMG").string() + ": none of the DICOM files can be indexed\n" +
                  firstLine(costlyShown + refusal));
    EXPECT_EQ(dialogs.messages[0].details, costlyShown + refusal);
    loggedWhole({costlyShown + refusal});
    EXPECT_FALSE(fs::exists(alone.path() / "DICOMIMG"));

    // Both boxes on the screen, and with their details open.
    StdQtDialogHandler screen;
    const StdScopedDialogHandler onScreen(&screen);
    struct Shot {
        const char* name;
        const TempDir& folder;
        bool costlyAlone;
        std::string text = std::string();
    } shots[] = {{"dicomdir_left_out_files", target, false}, {"dicomdir_none_indexed", alone, true}};
    for (Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        for (auto& patient : browser->GetModel()->Patients)
            patient->Visible = !shot.costlyAlone || patient->PatientName == "COSTLY";
        int boxes = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            ++boxes;
            shot.text = box->Text->text().toStdString();
            const QRect available = box->screen()->availableGeometry();
            kestrano::testing::SaveScreen(shot.name, *box);
            EXPECT_TRUE(available.contains(box->frameGeometry())) << box->frameGeometry().height();
            EXPECT_EQ(box->TextArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_NE(box->DetailsButton, nullptr);
            if (box->DetailsButton) {
                box->DetailsButton->click();
                kestrano::testing::SaveScreen(std::string(shot.name) + "_details", *box);
                EXPECT_TRUE(available.contains(box->frameGeometry())) << box->frameGeometry().height();
                const std::string details = box->DetailsText->toPlainText().toStdString();
                EXPECT_NE(details.find(costlyShown + refusal), std::string::npos) << details;
            }
            box->accept();
        });
        watch.start(20);
        AnswerFileDialog(QString::fromStdString(shot.folder.path().string()));
        browser->btnExportDICOMDIRClick();
        watch.stop();
        EXPECT_EQ(boxes, 1);
    }
    EXPECT_EQ(shots[0].text, warning.text);
    EXPECT_EQ(shots[1].text, dialogs.messages[0].text);
}

// The names a folder holds directly.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A searched folder of CT slices (and more), its browser, and a target folder the medium goes into.
struct ExportSetUp {
    explicit ExportSetUp(int slices) {
        WriteSeries(files.path() / "ct", {"MEDIUM", "P7", "F", kestrano::testing::NewFixtureUid(), "20200101",
                                          "Head", "CT", slices, "axial"});
    }
    void Search() {
        browser = ShownBrowser(files.path().string());
        browser->SearchButtonClick();
        ASSERT_NE(browser->GetModel(), nullptr);
    }
    void Export() {
        AnswerFileDialog(QString::fromStdString(target.path().string()));
        browser->btnExportDICOMDIRClick();
    }
    // Exports, answering the question (if one is asked) with answer; dialogs keeps only what it says.
    void ExportAnswering(StdRecordingDialogHandler& dialogs, int answer) {
        dialogs.Clear();
        if (answer != mrNone) dialogs.QueueQuestionAnswer(answer);
        Export();
    }
    ProgramFolder program{kGoodRows};
    UserFolder user;
    TempDir files, target;
    const fs::path root = target.path() / "DICOMIMG";
    std::unique_ptr<TDicomSearch> browser;
};

// Takes over the dialogs from its construction and runs change once, when a progress window first
// shows a text that holds when (a title or an action): what happens while an export is under way.
class DuringTheExport : public StdForwardingHandler {
  public:
    explicit DuringTheExport(std::function<void()> change, std::string when = "Patient ")
        : StdForwardingHandler(Std_GetDialogHandler()),
          change_(std::move(change)),
          when_(std::move(when)),
          scope_(this) {}
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override {
        return std::make_unique<View>(*this, Next().CreateWaitBar());
    }

  private:
    // Passes every call on to the view of the handler below, looking at the texts on the way.
    class View : public StdWaitBarView {
      public:
        View(DuringTheExport& owner, std::unique_ptr<StdWaitBarView> next)
            : owner_(owner), next_(std::move(next)) {}
        void SetTitle(const std::string& title) override {
            owner_.Shows(title);
            if (next_) next_->SetTitle(title);
        }
        void SetAction(const std::string& action) override {
            owner_.Shows(action);
            if (next_) next_->SetAction(action);
        }
        void SetMaximum(int maximum) override {
            if (next_) next_->SetMaximum(maximum);
        }
        void SetPosition(int position) override {
            if (next_) next_->SetPosition(position);
        }
        void SetProgressBarVisible(bool visible) override {
            if (next_) next_->SetProgressBarVisible(visible);
        }

      private:
        DuringTheExport& owner_;
        std::unique_ptr<StdWaitBarView> next_;
    };
    void Shows(const std::string& text) {
        if (change_ && text.find(when_) != std::string::npos) std::exchange(change_, nullptr)();
    }
    std::function<void()> change_;
    std::string when_;
    StdScopedDialogHandler scope_;
};

// Replacing a DICOMIMG folder: a medium the export made goes without a word; anything else (a file or
// folder its DICOMDIR does not reference, no DICOMDIR, a DICOMDIR DCMTK cannot read, files it
// references gone (named), a file or a link in its place) is named in a question first: on No
// everything is left as it was and nothing is written, on Yes the new medium takes its place. The
// user's files outside it, those links in it or in its place lead to (the question says so) and a
// folder of the export's work name are never touched, and what came in after the export began is
// never removed.
TEST(DicomSearchExport, AFolderThatIsNoMediumOfOursGoesOnlyWhenTheUserSaysSo) {
    StdRecordingDialogHandler dialogs;
    ExportSetUp setUp(3);
    setUp.Search();
    const fs::path& root = setUp.root;
    const fs::path& target = setUp.target.path();
    const std::string success = "DICOMDIR file is create successfully in " + setUp.root.string();
    const auto exportAnswering = [&](int answer) { setUp.ExportAnswering(dialogs, answer); };

    // The first medium, and a second over it, without a question.
    exportAnswering(mrNone);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    ASSERT_EQ(dialogs.messages[0].text, success);
    const std::set<std::string> medium = TreeBelow(root);
    const std::string series = "PA000001/ST000001/SE000001/";
    ASSERT_EQ(medium,
              (std::set<std::string>{"DICOMDIR", "PA000001", "PA000001/ST000001", series.substr(0, 26),
                                     series + "IM000001", series + "IM000002", series + "IM000003"}));
    TempDir saved;
    fs::copy(root, saved.path() / "DICOMIMG", fs::copy_options::recursive);
    fs::create_directories(target / "DICOMIMG.export");
    { std::ofstream(target / "DICOMIMG.export" / "keep.txt") << "the user's"; }
    exportAnswering(mrNone);
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_TRUE(dialogs.HasMessage(success));
    EXPECT_EQ(TreeBelow(root), medium);
    EXPECT_EQ(NamesIn(target), (std::set<std::string>{"DICOMIMG", "DICOMIMG.export"}));
    EXPECT_TRUE(fs::exists(target / "DICOMIMG.export" / "keep.txt"));
    fs::remove_all(target / "DICOMIMG.export");

    const std::string slice = setUp.files.File(
        "ct/" + fs::directory_iterator(setUp.files.path() / "ct")->path().filename().string());
    // A folder of the user's that a link in DICOMIMG's place points to.
    TempDir elsewhere;
    { std::ofstream(elsewhere.path() / "report.txt") << "the user's"; }
    const std::map<std::string, std::string> elsewhereBefore = Contents(elsewhere.path());
    const std::string opening = root.string() + " is not a medium made by this export: ";
    const std::string closing = "\nReplace it with the new medium?";
    const auto write = [&](const std::string& name) { std::ofstream(root / name) << "the user's " << name; };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string question;            // the whole of it, when known
        std::vector<std::string> lines;  // lines it holds; none of the three: no question is asked
        std::string starts = std::string();
    };
    const Case cases[] = {
        {"a file of the user's beside the DICOMDIR",
         [&] { write("notes.txt"); },
         opening +
             "it holds 1 file its DICOMDIR does not reference.\n"
             "Replacing it removes the 5 files and 3 folders it holds, among them:\n"
             "notes.txt\nDICOMDIR\nPA000001/\nPA000001/ST000001/\nPA000001/ST000001/SE000001/\n"
             "... and 3 more" +
             closing,
         {}},
        {"a file of the user's in a series folder",
         [&] { write(series + "mine.txt"); },
         "",
         {opening + "it holds 1 file its DICOMDIR does not reference.",
          "Replacing it removes the 5 files and 3 folders it holds, among them:", series + "mine.txt"}},
        {"folders of the user's, one holding a file",
         [&] {
             fs::create_directories(root / "Mine" / "Empty");
             write("Mine/list.txt");
             fs::create_directories(root / series / "Empty");
         },
         opening +
             "it holds 1 file and 3 folders its DICOMDIR does not reference.\n"
             "Replacing it removes the 5 files and 6 folders it holds, among them:\n"
             "Mine/list.txt\nMine/Empty/\n" +
             series + "Empty/\nDICOMDIR\nMine/\n... and 6 more" + closing,
         {}},
        {"no DICOMDIR",
         [&] { fs::remove(root / "DICOMDIR"); },
         opening +
             "it holds no DICOMDIR.\n"
             "Replacing it removes the 3 files and 3 folders it holds, among them:\n" +
             series + "IM000001\n" + series + "IM000002\n" + series +
             "IM000003\nPA000001/\nPA000001/ST000001/\n"
             "... and 1 more" +
             closing,
         {}},
        {"a DICOMDIR that is no DICOM file",
         [&] { write("DICOMDIR"); },
         "",
         {opening + "its DICOMDIR cannot be read (it is not a DICOM file)."}},
        {"a DICOMDIR cut short",
         [&] { fs::resize_file(root / "DICOMDIR", fs::file_size(root / "DICOMDIR") / 2); },
         "",
         {"Replacing it removes the 4 files and 3 folders it holds, among them:"},
         opening + "its DICOMDIR cannot be read (it "},
        {"an image in the DICOMDIR's place",
         [&] { fs::copy_file(slice, root / "DICOMDIR", fs::copy_options::overwrite_existing); },
         "",
         {opening + "its DICOMDIR cannot be read (it is not a DICOMDIR)."}},
        {"a file the DICOMDIR references gone",
         [&] { fs::remove(root / series / "IM000003"); },
         opening + "a file its DICOMDIR references is missing: " + series +
             "IM000003.\n"
             "Replacing it removes the 3 files and 3 folders it holds, among them:\n"
             "DICOMDIR\nPA000001/\nPA000001/ST000001/\nPA000001/ST000001/SE000001/\n" +
             series + "IM000001\n... and 1 more" + closing,
         {}},
        {"every file the DICOMDIR references gone",
         [&] {
             for (const char* image : {"IM000001", "IM000002", "IM000003"}) fs::remove(root / series / image);
         },
         opening +
             "it holds 3 folders its DICOMDIR does not reference; 3 files its DICOMDIR references are " +
             "missing: " + series + "IM000001, " + series + "IM000002, " + series + "IM000003.\n" +
             "Replacing it removes the 1 file and 3 folders it holds:\n" + series +
             "\nDICOMDIR\nPA000001/\n" + "PA000001/ST000001/" + closing,
         {}},
        {"a link to a file of the user's in an image's place",
         [&] {
             fs::remove(root / series / "IM000002");
             fs::create_symlink(slice, root / series / "IM000002");
         },
         "",
         {opening + "it holds 1 link or special file.", series + "IM000002",
          "A link goes as a link: what it points to is kept."}},
        {"a link to a folder of the user's in DICOMIMG's place",
         [&] {
             fs::remove_all(root);
             fs::create_directory_symlink(elsewhere.path(), root);
         },
         opening + "it is a link to " + elsewhere.path().string() +
             ", not a folder.\nReplacing it removes the link only: what it points to is kept." + closing,
         {}},
        {"a file named DICOMIMG",
         [&] {
             fs::remove_all(root);
             std::ofstream(root) << "the user's";
         },
         opening + "it is a file, not a folder.\nReplacing it removes it." + closing,
         {}},
        {"many files of the user's",
         [&] {
             for (int i = 10; i < 22; ++i) write("user" + std::to_string(i) + ".txt");
         },
         "",
         {opening + "it holds 12 files its DICOMDIR does not reference.",
          "Replacing it removes the 16 files and 3 folders it holds, among them:", "user10.txt", "user14.txt",
          "... and 14 more"}},
        {"an empty folder",
         [&] {
             fs::remove_all(root);
             fs::create_directory(root);
         },
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool asks = !c.question.empty() || !c.lines.empty() || !c.starts.empty();
        for (const int answer : {mrNo, mrYes}) {
            fs::remove_all(root);
            fs::copy(saved.path() / "DICOMIMG", root, fs::copy_options::recursive);
            c.change();
            const std::map<std::string, std::string> before = Contents(target),
                                                     searched = Contents(setUp.files.path());
            exportAnswering(answer);
            EXPECT_EQ(Contents(setUp.files.path()), searched);
            if (!asks) {
                EXPECT_TRUE(dialogs.questions.empty());
                EXPECT_EQ(TreeBelow(root), medium);
                break;
            }
            ASSERT_EQ(dialogs.questions.size(), 1u);
            const std::string& question = dialogs.questions[0].text;
            EXPECT_EQ(dialogs.questions[0].kind, mtConfirmation);
            if (!c.question.empty()) {
                EXPECT_EQ(question, c.question);
            }
            EXPECT_TRUE(StartsWith(question, c.starts.empty() ? opening : c.starts)) << question;
            for (const std::string& line : c.lines)
                EXPECT_NE(("\n" + question + "\n").find("\n" + line + "\n"), std::string::npos)
                    << line << "\n"
                    << question;
            if (answer == mrNo) {
                // As it was, and nothing written beside it.
                EXPECT_TRUE(dialogs.messages.empty());
                EXPECT_EQ(Contents(target), before);
            } else {
                ASSERT_EQ(dialogs.messages.size(), 1u);
                EXPECT_EQ(dialogs.messages[0].text, success);
                EXPECT_EQ(TreeBelow(root), medium);
                EXPECT_EQ(NamesIn(target), std::set<std::string>{"DICOMIMG"});
            }
        }
    }

    EXPECT_EQ(Contents(elsewhere.path()), elsewhereBefore);

    // A file put into the medium while the export runs stays, and so does the medium.
    fs::remove_all(root);
    fs::copy(saved.path() / "DICOMIMG", root, fs::copy_options::recursive);
    {
        DuringTheExport late([&] { write("late.txt"); });
        exportAnswering(mrNone);
    }
    EXPECT_TRUE(dialogs.questions.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "An error occur when creating DICOMDIR file\n" + root.string() +
                  " is left as it is: it changed while the medium was made (late.txt is new)");
    std::set<std::string> withLate = medium;
    withLate.insert("late.txt");
    EXPECT_EQ(TreeBelow(root), withLate);
    EXPECT_EQ(NamesIn(target), std::set<std::string>{"DICOMIMG"});
}

// Answers the modal boxes that an action opens, in turn: each is saved as a screen capture under
// its name, checked to lie on the screen with its buttons inside it, and closed with its button.
struct ScreenBox {
    const char* shot;
    const char* button;
    std::string text = std::string();  // what it said
    QStringList buttons = QStringList();
};
void AnswerBoxes(std::vector<ScreenBox>& boxes, const std::function<void()>& action) {
    size_t seen = 0;
    QPointer<QWidget> last;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<TStdMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box == last) return;
        last = box;
        if (seen == boxes.size()) {
            ADD_FAILURE() << "one more box: " << box->Text->text().toStdString();
            box->reject();
            return;
        }
        ScreenBox& expected = boxes[seen++];
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->objectName() == "TSTD_WAIT_BAR" && window->isVisible())
                << expected.shot << ": a progress window stands over the box";
        kestrano::testing::SaveScreen(expected.shot, *box);
        expected.text = box->Text->text().toStdString();
        EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry())) << expected.shot;
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            expected.buttons << b->objectName();
            EXPECT_TRUE(b->isVisible()) << expected.shot;
            EXPECT_TRUE(box->rect().contains(QRect(b->mapTo(box, QPoint(0, 0)), b->size()))) << expected.shot;
        }
        QPushButton* pressed = box->findChild<QPushButton*>(expected.button);
        EXPECT_NE(pressed, nullptr) << expected.shot;
        if (pressed)
            pressed->click();
        else
            box->reject();
    });
    poll.start();
    action();
    EXPECT_EQ(seen, boxes.size());
}

// On the screen, over 25 CT slices and their structure set: a medium of the export's is replaced
// with no question, the warning naming the structure set left off; a file of the user's in it brings
// the question, which names it, and No leaves it there, Yes replaces the medium.
TEST(DicomSearchExport, TheQuestionBeforeAFileOfTheUsersGoesOnTheScreen) {
    ExportSetUp setUp(25);
    WriteStructureSet(setUp.files.File("ct/rtstruct.dcm"));
    {
        StdRecordingDialogHandler quiet;
        setUp.Search();
        setUp.Export();
        ASSERT_EQ(quiet.messages.size(), 1u);
    }
    const std::string warning =
        "The DICOMDIR file is created in " + setUp.root.string() + " without these files of " +
        setUp.files.path().string() +
        ":\nct/rtstruct.dcm: an RT structure set (the medium holds no structure sets)";
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);

    std::vector<ScreenBox> silent = {{"dicomdir_replace_medium_silently", "OK"}};
    AnswerBoxes(silent, [&] { setUp.Export(); });
    EXPECT_EQ(silent[0].text, warning);
    EXPECT_EQ(silent[0].buttons, QStringList{"OK"});
    const std::set<std::string> medium = TreeBelow(setUp.root);
    EXPECT_EQ(medium.size(), 29u);

    { std::ofstream(setUp.root / "Notes for Dr Martin.txt") << "the user's"; }
    const std::map<std::string, std::string> before = Contents(setUp.target.path());
    std::vector<ScreenBox> no = {{"dicomdir_replace_question_answered_no", "No"}};
    AnswerBoxes(no, [&] { setUp.Export(); });
    EXPECT_TRUE(StartsWith(no[0].text, setUp.root.string() +
                                           " is not a medium made by this export: it holds 1 file "
                                           "its DICOMDIR does not reference.\nReplacing it removes "
                                           "the 27 files and 3 folders it holds, among them:\n"
                                           "Notes for Dr Martin.txt\n"))
        << no[0].text;
    EXPECT_EQ(Contents(setUp.target.path()), before);

    std::vector<ScreenBox> yes = {{"dicomdir_replace_question_answered_yes", "Yes"},
                                  {"dicomdir_replace_after_yes", "OK"}};
    AnswerBoxes(yes, [&] { setUp.Export(); });
    EXPECT_EQ(yes[0].text, no[0].text);
    EXPECT_EQ(yes[1].text, warning);
    EXPECT_EQ(TreeBelow(setUp.root), medium);
}

// How a user confirms what they typed in the folder dialog.
enum class Confirm {
    kReturnOnTheList,  // Return while the completion list shows under the typed path
    kChoose,           // the list closed (Escape), then a click on Choose
};

// What became of the typing: whether the completion list showed, whether the dialog closed by itself.
struct Typed {
    bool listShowed = false;
    bool closed = false;
    // Before the confirmation: the line under the path, and whether Choose could be clicked.
    std::string reason = std::string();
    bool chooseEnabled = false;
    bool reasonFits = false;  // the line shows whole, inside the dialog
};

// Types text into the next folder dialog as a user does, the dialog showing shown and active, and
// confirms it; shot names a screen capture taken before the confirmation.
void TypeInFolderDialog(const fs::path& shown, const QString& text, Confirm confirm, Typed* typed,
                        const std::string& shot = std::string()) {
    QTimer::singleShot(0, [=] {
        QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(shown.string()));
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClicks(edit, text);
        QAbstractItemView* list = edit->completer() ? edit->completer()->popup() : nullptr;
        // The list comes once the folder is read.
        typed->listShowed = list != nullptr && QTest::qWaitFor([&] { return list->isVisible(); }, 2000);
        if (!shot.empty()) {
            // The screen as it is, the list over the dialog (raising the dialog would close the list).
            QTest::qWait(200);
            QDir().mkpath(KESTRANO_SCREENSHOT_DIR);
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString(KESTRANO_SCREENSHOT_DIR) + "/" +
                                                                 QString::fromStdString(shot) + ".png");
        }
        typed->listShowed = typed->listShowed && list->isVisible();
        if (auto* reason = dialog->findChild<QLabel*>("folderReason")) {
            typed->reason = reason->text().toStdString();
            const QRect inDialog(reason->mapTo(dialog, QPoint(0, 0)), reason->size());
            typed->reasonFits = reason->isVisible() && dialog->rect().contains(inDialog) &&
                                reason->heightForWidth(reason->width()) <= reason->height();
        }
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox"))
            typed->chooseEnabled = buttons->button(QDialogButtonBox::Open)->isEnabled();
        if (confirm == Confirm::kReturnOnTheList) {
            QTest::keyClick(typed->listShowed ? static_cast<QWidget*>(list) : edit, Qt::Key_Return);
        } else {
            if (typed->listShowed) QTest::keyClick(list, Qt::Key_Escape);
            auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
            ASSERT_NE(buttons, nullptr);
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        }
        QTest::qWait(50);
        typed->closed = dialog.isNull() || !dialog->isVisible();
        if (!typed->closed) dialog->reject();
    });
}

// The folder the user types in the export's folder dialog is where the medium goes: a full path
// of a folder below the one shown (confirmed by Return on the completion list, or by Choose), with a
// trailing '/', or a name in the shown folder. The medium in the shown folder stays as it was, and
// the closing message names the folder written. A typed path that names no folder is refused, the
// dialog staying open.
TEST(DicomSearchExport, TheFolderTypedInTheDialogIsTheFolderWritten) {
    StdRecordingDialogHandler dialogs;
    ExportSetUp setUp(2);
    setUp.Search();
    const fs::path& shown = setUp.target.path();
    setUp.Export();  // an earlier medium in the folder the dialog shows
    ASSERT_TRUE(fs::exists(setUp.root / "DICOMDIR"));
    const std::map<std::string, std::string> earlier = Contents(setUp.root);
    const fs::path typedFolder = shown / "empty", medium = typedFolder / "DICOMIMG";
    const QString full = QString::fromStdString(typedFolder.string());
    struct Case {
        const char* name;
        QString text;
        Confirm confirm;
        const char* shot;
    };
    const Case cases[] = {
        {"a full path, Return on the list", full, Confirm::kReturnOnTheList, "folder_dialog_typed_path"},
        {"a full path, the list closed, Choose", full, Confirm::kChoose, ""},
        {"a full path with '/', Return", full + "/", Confirm::kReturnOnTheList, ""},
        {"a name in the folder shown, Choose", "empty", Confirm::kChoose, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(typedFolder);
        fs::create_directories(typedFolder);
        dialogs.Clear();
        Typed typed;
        TypeInFolderDialog(shown, c.text, c.confirm, &typed, c.shot);
        setUp.browser->btnExportDICOMDIRClick();
        EXPECT_TRUE(typed.closed);
        EXPECT_EQ(typed.reason, "");
        // Without a trailing '/' the list shows the folder typed, as the user saw it.
        if (!c.text.endsWith('/')) {
            EXPECT_TRUE(typed.listShowed);
        }
        EXPECT_TRUE(fs::exists(medium / "DICOMDIR"));
        EXPECT_EQ(Contents(setUp.root), earlier);
        EXPECT_TRUE(dialogs.questions.empty());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, "DICOMDIR file is create successfully in " + medium.string());
    }

    // A path that names no folder: Choose cannot be clicked and the line under the path says why (the
    // path quoted: a space at its end shows), Return says the same, and the dialog stays until the user
    // cancels it.
    const std::pair<fs::path, const char*> wrongs[] = {{shown / "missing", "folder_dialog_reason_missing"},
                                                       {medium / "DICOMDIR", "folder_dialog_reason_file"},
                                                       {typedFolder.string() + " ", ""}};
    for (const auto& [wrong, shot] : wrongs) {
        SCOPED_TRACE(wrong.string());
        const std::map<std::string, std::string> before = Contents(shown);
        dialogs.Clear();
        Typed typed;
        TypeInFolderDialog(shown, QString::fromStdString(wrong.string()), Confirm::kReturnOnTheList, &typed,
                           shot);
        setUp.browser->btnExportDICOMDIRClick();
        EXPECT_FALSE(typed.closed);
        const std::string why = "\"" + wrong.string() +
                                (fs::exists(wrong) ? "\" is a file, not a folder: choose a folder."
                                                   : "\" does not exist: type the path of an existing "
                                                     "folder, or choose one in the list.");
        EXPECT_FALSE(typed.chooseEnabled);
        EXPECT_EQ(typed.reason, why);
        EXPECT_TRUE(typed.reasonFits);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, why);
        EXPECT_EQ(Contents(shown), before);
    }
}

// On the screen: a medium of the export's holding another patient is replaced only after a question
// naming that patient's study. No leaves it byte for byte and still says what the tidy found (the
// user's folder that an export that stopped had moved aside, kept because a DICOMIMG came since); Yes
// replaces it.
TEST(DicomSearchExport, AMediumOfAnotherPatientGoesOnlyAfterAQuestionNamingIt) {
    ExportSetUp setUp(2);
    WriteSeries(setUp.files.path() / "other", {"OTHER^PATIENT", "P8", "F", kestrano::testing::NewFixtureUid(),
                                               "20190305", "Chest", "CT", 2, "axial"});
    const auto exportOnly = [&](const std::string& id) {
        for (auto& patient : setUp.browser->GetModel()->Patients) patient->Visible = patient->PatientID == id;
    };
    {
        StdRecordingDialogHandler quiet;
        setUp.Search();
        exportOnly("P8");
        setUp.Export();
        ASSERT_EQ(quiet.messages.size(), 1u);
    }
    const fs::path& root = setUp.root;
    const fs::path work = setUp.target.path() / "DICOMIMG.export", aside = work / "previous" / "DICOMIMG";
    fs::create_directories(aside);
    fs::create_directories(work / "DICOMIMG");
    { std::ofstream(work / "KESTRANO-EXPORT.txt") << "Kestrano DICOMDIR export work folder\n"; }
    { std::ofstream(aside / "scan.txt") << "the user's"; }
    const std::map<std::string, std::string> before = Contents(setUp.target.path());
    exportOnly("P7");
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);

    const std::string question = root.string() +
                                 " holds 1 patient and 1 study that the new medium does not hold:\n"
                                 "OTHER^PATIENT, Patient ID P8: study of 2019-03-05 at 10:15:30, Chest\n"
                                 "  CT series, 2 images\nReplacing it removes them from that folder.\n"
                                 "Replace it with the new medium?";
    const std::string tidy =
        aside.string() + " is the DICOMIMG folder an export that did not finish had moved aside, and " +
        root.string() + " was made again since: keep what you need of both, then remove " + work.string() +
        ".";
    std::vector<ScreenBox> no = {{"dicomdir_question_other_patient", "No"},
                                 {"dicomdir_after_no_the_tidy_notes", "OK"}};
    AnswerBoxes(no, [&] { setUp.Export(); });
    EXPECT_EQ(no[0].text, question);
    EXPECT_EQ(no[1].text, "Nothing was exported: " + root.string() + " is left as it is.\n" + tidy);
    EXPECT_EQ(Contents(setUp.target.path()), before);

    std::vector<ScreenBox> yes = {{"dicomdir_question_other_patient_yes", "Yes"},
                                  {"dicomdir_other_patient_replaced", "OK"}};
    AnswerBoxes(yes, [&] { setUp.Export(); });
    EXPECT_EQ(yes[0].text, question);
    EXPECT_EQ(yes[1].text, "The DICOMDIR file is created in " + root.string() + ".\n" + tidy);
    const auto records = PatientRecords(root / "DICOMDIR");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "P7");
}

// An RT dose of two frames in a study, its series numbered or not.
void WriteDose(const fs::path& path, const SeriesSpec& s) {
    DicomFixture f = kestrano::testing::CtFixture();
    f.modality = "RTDOSE";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.481.2";
    f.isSigned = false;
    f.frames = 2;
    f.values = {{"0010,0010", s.patientName}, {"0010,0020", s.patientId},
                {"0020,000D", s.studyUid},    {"0020,000E", kestrano::testing::NewFixtureUid()},
                {"0008,0020", s.studyDate},   {"3004,0002", "GY"},
                {"3004,0004", "PHYSICAL"},    {"3004,000A", "PLAN"},
                {"3004,000E", "0.001"},       {"3004,000C", "0\\2"},
                {"0020,0032", "0\\0\\0"},     {"0020,0037", "1\\0\\0\\0\\1\\0"},
                {"0028,0030", "1\\1"}};
    fs::create_directories(path.parent_path());
    WriteDicom(path, f);
}

// Exported again, a medium of the export's goes without a word when the new one holds all it holds:
// the same files, or files without a Patient ID for which the DICOMDIR made one up. When the new one
// leaves out the RT dose, the MR series or half of the CT slices, the question names what goes by
// patient, study and series with counts; No leaves the medium as it was, Yes replaces it.
TEST(DicomSearchExport, AMediumGoesWithoutAWordOnlyWhenTheNewOneHoldsAllItHolds) {
    StdRecordingDialogHandler dialogs;
    ExportSetUp setUp(0);
    const std::string study = kestrano::testing::NewFixtureUid();
    const fs::path folder = setUp.files.path();
    const std::vector<std::string> ct =
        WriteSeries(folder / "ct", {"PLAN^PAT", "S3", "M", study, "20261201", "", "CT", 4, "axial", "3"});
    WriteSeries(folder / "mr", {"PLAN^PAT", "S3", "M", study, "20261201", "", "MR", 2, "t1", "4"});
    WriteDose(folder / "dose" / "dose.dcm", {"PLAN^PAT", "S3", "M", study, "20261201", "", "RTDOSE", 1, ""});
    const std::string success = "DICOMDIR file is create successfully in " + setUp.root.string();
    // The browser keeps the first three letters of a modality ("RTD").
    const auto exportShowing = [&](const std::string& modality, bool shown) {
        for (auto& patient : setUp.browser->GetModel()->Patients)
            for (auto& s : patient->Studies)
                for (auto& series : s->SeriesList)
                    if (series->Modality == modality) series->Visible = shown;
    };
    const auto asked = [&](const std::string& what, const char* pronoun) {
        return setUp.root.string() + " holds " + what + "\nReplacing it removes " + pronoun +
               " from that folder.\nReplace it with the new medium?";
    };
    setUp.Search();
    setUp.ExportAnswering(dialogs, mrNone);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    ASSERT_EQ(dialogs.messages[0].text, success);
    ASSERT_EQ(ReferencedFileIds(setUp.root / "DICOMDIR").size(), 7u);

    setUp.ExportAnswering(dialogs, mrNone);
    EXPECT_TRUE(dialogs.questions.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, success);
    const std::map<std::string, std::string> first = Contents(setUp.root);

    const std::string studyLine = "PLAN^PAT, Patient ID S3: study of 2026-12-01 at 10:15:30";
    struct Case {
        const char* name;
        const char* hidden;
        std::string question;
    };
    const Case cases[] = {
        {"the dose left out", "RTD",
         asked("1 series that the new medium does not hold:\n" + studyLine + "\n  RT Dose series, 1 object",
               "it")},
        {"the MR left out", "MR",
         asked("1 series that the new medium does not hold:\n" + studyLine + "\n  MR series 4, 2 images",
               "it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exportShowing(c.hidden, false);
        setUp.ExportAnswering(dialogs, mrNo);
        ASSERT_EQ(dialogs.questions.size(), 1u);
        EXPECT_EQ(dialogs.questions[0].text, c.question);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(Contents(setUp.root), first);
        exportShowing(c.hidden, true);
    }

    // A folder holding half of the slices: asked, then replaced on Yes; the same again, without a word.
    fs::remove(ct[0]);
    fs::remove(ct[1]);
    setUp.Search();
    setUp.ExportAnswering(dialogs, mrYes);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text, asked("2 images of 1 series that the new medium does not hold:\n" +
                                                   studyLine + "\n  CT series 3, 2 of its 4 images",
                                               "them"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, success);
    EXPECT_EQ(ReferencedFileIds(setUp.root / "DICOMDIR").size(), 5u);
    setUp.ExportAnswering(dialogs, mrNone);
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// Files without a Patient ID (none, or an empty one) get one the DICOMDIR makes up: exported again,
// the same studies go without a word; a study left out is named without that ID.
TEST(DicomSearchExport, FilesWithoutAPatientIdExportedAgainGoWithoutAWord) {
    StdRecordingDialogHandler dialogs;
    ExportSetUp setUp(0);
    WriteSeries(setUp.files.path() / "a",
                {"ANON", "", "O", kestrano::testing::NewFixtureUid(), "20250505", "", "CT", 3, "", "1"});
    WriteSeries(setUp.files.path() / "b",
                {"ANON", "", "O", kestrano::testing::NewFixtureUid(), "20250506", "", "CT", 2, "", "1"});
    setUp.Search();
    setUp.ExportAnswering(dialogs, mrNone);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const auto records = PatientRecords(setUp.root / "DICOMDIR");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].first.rfind("DCMTKPAT", 0), 0u) << records[0].first;

    setUp.ExportAnswering(dialogs, mrNone);
    EXPECT_TRUE(dialogs.questions.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "DICOMDIR file is create successfully in " + setUp.root.string());
    const std::map<std::string, std::string> first = Contents(setUp.root);

    for (auto& patient : setUp.browser->GetModel()->Patients)
        for (auto& study : patient->Studies)
            study->Visible = study->StudyDate.find("06") == std::string::npos;
    setUp.ExportAnswering(dialogs, mrNo);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text,
              setUp.root.string() +
                  " holds 1 study that the new medium does not hold:\nANON, no Patient "
                  "ID: study of 2025-05-06 at 10:15:30\n  CT series 1, 2 images\n"
                  "Replacing it removes it from that folder.\nReplace it with the new "
                  "medium?");
    EXPECT_EQ(Contents(setUp.root), first);
}

// An export killed before its end leaves the target folder as it is at that moment (the lock on its
// work folder's mark goes with it): copied here from a running export. Killed while its copies are
// indexed, it leaves its work folder with the copies, which the next export removes before it makes
// its own, so that they never pile up; killed while it checks the user's folder it replaces (moved
// aside into its work folder), the next export puts that folder back before it looks at it, asks
// again, and on No leaves it as it was, byte for byte.
TEST(DicomSearchExport, AnExportThatDidNotFinishLeavesNothingForGood) {
    StdRecordingDialogHandler dialogs;
    ExportSetUp setUp(3);
    setUp.Search();
    const std::string success = "DICOMDIR file is create successfully in " + setUp.root.string();
    const auto exportAnswering = [&](int answer) { setUp.ExportAnswering(dialogs, answer); };
    const fs::path& target = setUp.target.path();
    TempDir killed;
    const fs::path left = killed.path() / "target";
    const auto copy = [](const fs::path& from, const fs::path& to) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    const auto exportKilledAt = [&](const char* when, int answer) {
        fs::remove_all(left);
        {
            DuringTheExport kill([&] { copy(target, left); }, when);
            exportAnswering(answer);
        }
        ASSERT_TRUE(fs::exists(left)) << when;
        fs::remove_all(target);
        copy(left, target);
    };

    exportAnswering(mrNone);
    ASSERT_TRUE(dialogs.HasMessage(success));
    const std::set<std::string> medium = TreeBelow(setUp.root);
    const fs::path work = target / "DICOMIMG.export";
    const std::string series = "PA000001/ST000001/SE000001";
    for (int i = 0; i < 3; ++i) {
        exportKilledAt("Indexing the images", mrNone);
        EXPECT_EQ(NamesIn(target), (std::set<std::string>{"DICOMIMG", "DICOMIMG.export"}));
        EXPECT_EQ(TreeBelow(setUp.root), medium);
        EXPECT_EQ(TreeBelow(work / "DICOMIMG"),
                  (std::set<std::string>{"PA000001", "PA000001/ST000001", series, series + "/IM000001",
                                         series + "/IM000002", series + "/IM000003"}));
    }
    exportAnswering(mrNone);
    EXPECT_TRUE(dialogs.questions.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, success);
    EXPECT_EQ(NamesIn(target), std::set<std::string>{"DICOMIMG"});
    EXPECT_EQ(TreeBelow(setUp.root), medium);

    { std::ofstream(setUp.root / "Notes.txt") << "the user's"; }
    const std::map<std::string, std::string> before = Contents(target);
    exportKilledAt("files and folders checked", mrYes);
    EXPECT_FALSE(fs::exists(setUp.root));
    exportAnswering(mrNo);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_NE(dialogs.questions[0].text.find("\nNotes.txt\n"), std::string::npos)
        << dialogs.questions[0].text;
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Contents(target), before);
    exportAnswering(mrYes);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.HasMessage(success));
    EXPECT_EQ(NamesIn(target), std::set<std::string>{"DICOMIMG"});
    EXPECT_EQ(TreeBelow(setUp.root), medium);
}

// Images of one Patient ID under different patient names become one patient record of the DICOMDIR,
// named after one of them: the export's one warning names the ID with its names, the record's first,
// beside the files it leaves out, and says what to do. One name under an ID, in several studies, or
// one name under two IDs, is no such case.
TEST(DicomSearchExport, PatientsOfOneIdUnderDifferentNamesAreNamedInTheWarning) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> patients;  // ID and name of each study's images
        bool structureSet;
        size_t records;                 // patient records of the DICOMDIR
        std::vector<std::string> join;  // the names under P1 the warning names
    };
    const Case cases[] = {
        {"one ID under two names",
         {{"P1", "DUPONT^JEAN"}, {"P1", "DUPONT^J"}, {"P2", "MARTIN"}},
         false,
         2,
         {"DUPONT^JEAN", "DUPONT^J"}},
        {"one ID under two names, and a structure set left out",
         {{"P1", "A^B"}, {"P1", "A^C"}},
         true,
         1,
         {"A^B", "A^C"}},
        {"one ID under one name, in two studies",
         {{"P1", "DUPONT^JEAN"}, {"P1", "DUPONT^JEAN"}},
         false,
         1,
         {}},
        {"one name under two IDs", {{"P1", "DUPONT"}, {"P2", "DUPONT"}}, false, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        ProgramFolder program(kGoodRows);
        UserFolder user;
        TempDir files, target;
        for (size_t i = 0; i < c.patients.size(); ++i)
            WriteSeries(files.path() / ("s" + std::to_string(i)),
                        {c.patients[i].second, c.patients[i].first, "F", kestrano::testing::NewFixtureUid(),
                         "20200101", "study " + std::to_string(i), "CT", 2, ""});
        if (c.structureSet) {
            WriteStructureSet(files.File("rt.dcm"));
        }
        auto browser = ShownBrowser(files.path().string());
        browser->SearchButtonClick();
        dialogs.Clear();
        AnswerFileDialog(QString::fromStdString(target.path().string()));
        browser->btnExportDICOMDIRClick();
        const fs::path root = target.path() / "DICOMIMG";
        const auto records = PatientRecords(root / "DICOMDIR");
        EXPECT_EQ(records.size(), c.records);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        const std::string& text = dialogs.messages[0].text;
        if (c.join.empty() && !c.structureSet) {
            EXPECT_EQ(text, "DICOMDIR file is create successfully in " + root.string());
            continue;
        }
        EXPECT_EQ(dialogs.messages[0].kind, mtWarning);
        std::string expected = "The DICOMDIR file is created in " + root.string();
        expected += c.structureSet ? " without these files of " + files.path().string() +
                                         ":\nrt.dcm: an RT structure set (the medium holds no structure sets)"
                                   : ".";
        if (!c.join.empty()) {
            // The record's name first.
            const auto record =
                std::find_if(records.begin(), records.end(), [](const auto& r) { return r.first == "P1"; });
            ASSERT_NE(record, records.end());
            const bool recordFirst = record->second == c.join[0];
            EXPECT_TRUE(recordFirst || record->second == c.join[1]) << record->second;
            expected +=
                "\nImages of one Patient ID under different patient names are one patient on the "
                "medium:\nP1: " +
                c.join[recordFirst ? 0 : 1] + ", " + c.join[recordFirst ? 1 : 0] +
                "\nIf they are different patients, give them different Patient IDs and export again.";
        }
        EXPECT_EQ(text, expected);
    }
}

// On the screen: the progress window while a large folder of the user's in DICOMIMG's place is listed,
// then its question; the question about a link in DICOMIMG's place; the refusal for a folder whose
// paths pass the system's limit; the warning naming the patients of one ID under two names. Each box
// lies on the screen with its buttons, no progress window stands over it, and the progress window's
// texts fit it.
TEST(DicomSearchExport, WhatTheExportSaysGoesOnTheScreen) {
    ExportSetUp setUp(3);
    WriteSeries(setUp.files.path() / "other", {"MEDIUM^OTHER", "P7", "F", kestrano::testing::NewFixtureUid(),
                                               "20200102", "Neck", "CT", 2, "axial"});
    {
        StdRecordingDialogHandler quiet;
        setUp.Search();
    }
    StdQtDialogHandler screen;
    const StdScopedDialogHandler shown(&screen);
    const fs::path& root = setUp.root;
    const std::string opening = root.string() + " is not a medium made by this export: ";

    // An archive of the user's: 40 folders of 80 files.
    for (int d = 0; d < 40; ++d) {
        const fs::path folder = root / ("S" + std::to_string(1000 + d));
        fs::create_directories(folder);
        for (int f = 0; f < 80; ++f) std::ofstream(folder / ("IM" + std::to_string(100 + f)));
    }
    std::string listing;  // what the progress window said when it was captured
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* action = window->findChild<QLabel*>("Action");
            if (!listing.empty() || window->objectName() != "TSTD_WAIT_BAR" || !window->isVisible() ||
                action == nullptr || !action->text().endsWith("files and folders listed"))
                continue;
            listing = action->text().toStdString();
            kestrano::testing::SaveScreen("dicomdir_listing_progress", *window);
            for (QLabel* label : window->findChildren<QLabel*>())
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
        }
    });
    watch.start();
    std::vector<ScreenBox> archive = {{"dicomdir_question_user_archive", "No"}};
    AnswerBoxes(archive, [&] { setUp.Export(); });
    watch.stop();
    EXPECT_EQ(listing, "1024 files and folders listed");
    EXPECT_EQ(archive[0].text,
              opening +
                  "it holds no DICOMDIR.\nReplacing it removes the 3200 files and 40 folders it "
                  "holds, among them:\nS1000/IM100\nS1000/IM101\nS1000/IM102\nS1000/IM103\n"
                  "S1000/IM104\n... and 3235 more\nReplace it with the new medium?");

    // A link to a folder of the user's.
    fs::remove_all(root);
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), root);
    std::vector<ScreenBox> link = {{"dicomdir_question_link", "No"}};
    AnswerBoxes(link, [&] { setUp.Export(); });
    EXPECT_EQ(link[0].text, opening + "it is a link to " + elsewhere.path().string() +
                                ", not a folder.\nReplacing it removes the link only: what it points to is "
                                "kept.\nReplace it with the new medium?");
    fs::remove(root);

    // Paths past the limit.
    {
        const kestrano::testing::DeepFolderChain deep(root, 25);
        std::vector<ScreenBox> refusal = {{"dicomdir_refusal_too_deep", "OK"}};
        AnswerBoxes(refusal, [&] { setUp.Export(); });
        EXPECT_TRUE(
            StartsWith(refusal[0].text, "An error occur when creating DICOMDIR file\n" + root.string() +
                                            " cannot be replaced: part of what it holds cannot be listed"))
            << refusal[0].text;
        EXPECT_EQ(refusal[0].buttons, QStringList{"OK"});
    }
    fs::remove_all(root);

    std::vector<ScreenBox> joined = {{"dicomdir_warning_joined_patients", "OK"}};
    AnswerBoxes(joined, [&] { setUp.Export(); });
    EXPECT_NE(
        joined[0].text.find("\nImages of one Patient ID under different patient names are one patient on "
                            "the medium:\nP7: MEDIUM"),
        std::string::npos)
        << joined[0].text;
    EXPECT_EQ(TreeBelow(root).count("DICOMDIR"), 1u);
}

// Selects every series node of the browser that the next modal run shows and presses "Load series".
void ChooseAllSeriesInNextBrowser(int* runs) {
    QTimer::singleShot(0, [runs] {
        auto* browser = qobject_cast<TDicomSearch*>(QApplication::activeModalWidget());
        ASSERT_NE(browser, nullptr);
        ++*runs;
        browser->SearchButtonClick();
        auto* tree = browser->findChild<QTreeWidget*>("DicomTreeView");
        const std::vector<QTreeWidgetItem*> series = Nodes(tree, 1);
        ASSERT_FALSE(series.empty());
        tree->setCurrentItem(series[0]);
        for (QTreeWidgetItem* node : series) node->setSelected(true);
        browser->LoadSeriesButtonClick();
    });
}

TEST(OpenDicomFiles, ExecuteBothReturnTypes) {
    UserFolder user;
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    TempDir files;
    const std::string study = kestrano::testing::NewFixtureUid();
    WriteSeries(files.path() / "a", {"OPENER", "P1", "F", study, "20200101", "Head", "CT", 3, "three"});
    WriteSeries(files.path() / "b", {"OPENER", "P1", "F", study, "20200101", "Head", "CT", 2, "two"});
    // A sibling series whose only file is named DICOMDIR: chosen, but it holds no path.
    const auto lone =
        WriteSeries(files.path() / "d", {"OPENER", "P1", "F", study, "20200101", "Head", "CT", 1, "d"});
    fs::rename(lone[0], files.path() / "d" / "DICOMDIR");

    TOpenDicomFiles opener;
    opener.SetMultipleSelect(true);
    int runs = 0;
    ChooseAllSeriesInNextBrowser(&runs);
    ASSERT_TRUE(opener.Execute(files.path().string(), ""));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(opener.GetNbFileList(), 2);  // the empty series is not counted
    EXPECT_EQ(opener.GetNbFiles(), 5);
    EXPECT_EQ(opener.GetDirectory(), files.path().string());
    EXPECT_EQ(opener.GetDicomStructList(0), nullptr);  // paths only
    for (const auto& bar : dialogs.waitBars) EXPECT_NE(bar->title, "Loading images ...");
    std::vector<std::string> first = opener.GetDicomFilesList(0);
    first.clear();  // a copy: the opener's list stays
    EXPECT_FALSE(opener.GetDicomFilesList(0).empty());
    EXPECT_TRUE(opener.GetDicomFilesList(2).empty());

    // Loaded images: one step per file, named by series and image.
    opener.SetReturnType(TOpenDicomFiles::DcmStructList);
    dialogs.Clear();
    ChooseAllSeriesInNextBrowser(&runs);
    ASSERT_TRUE(opener.Execute(files.path().string(), ""));
    std::vector<std::string> expected = {"Action"};  // the window's first text
    for (int k = 0; k < opener.GetNbFileList(); ++k) {
        const size_t count = opener.GetDicomFilesList(k).size();
        for (size_t j = 0; j < count; ++j)
            expected.push_back("Serie " + std::to_string(k + 1) + " : Images " + std::to_string(j + 1) + "/" +
                               std::to_string(count));
    }
    ASSERT_EQ(expected.size(), 6u);
    std::shared_ptr<StdRecordingDialogHandler::WaitBar> loading;
    for (const auto& bar : dialogs.waitBars)
        if (bar->title == "Loading images ...") loading = bar;
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->actions, expected);
    EXPECT_FALSE(loading->alive);

    std::unique_ptr<TDicomImageList> kept = opener.GetDicomStructList(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(opener.GetDicomStructList(0), nullptr);  // handed over once
    EXPECT_EQ(opener.GetDicomStructList(5), nullptr);
    const std::vector<std::string> keptPaths = opener.GetDicomFilesList(0);
    ASSERT_EQ(kept->size(), keptPaths.size());

    // A second run replaces the opener's lists; the images taken before stay whole.
    ChooseAllSeriesInNextBrowser(&runs);
    ASSERT_TRUE(opener.Execute(files.path().string(), ""));
    ASSERT_NE(opener.GetDicomStructList(1), nullptr);
    for (const auto& image : *kept) {
        ASSERT_TRUE(image->IsOk());
        EXPECT_TRUE(image->isData());
    }

    // A cancelled run changes nothing.
    QTimer::singleShot(0, [] {
        if (auto* browser = qobject_cast<QDialog*>(QApplication::activeModalWidget())) browser->reject();
    });
    EXPECT_FALSE(opener.Execute(files.path().string(), ""));
    EXPECT_EQ(opener.GetNbFileList(), 2);
    EXPECT_NE(opener.GetDicomStructList(0), nullptr);
}

// An image of a chosen series that the image model refuses is named with the reason, once, by
// the browser's open (under Open Serie, the fusion's series and the open panel's series).
TEST(OpenDicomFiles, RefusedImagesAreNamedWithTheReason) {
    UserFolder user;
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    TempDir files;
    const auto paths = WriteSeries(
        files.path() / "a",
        {"OPENER", "P1", "F", kestrano::testing::NewFixtureUid(), "20200101", "Head", "CT", 2, "two"});
    fs::resize_file(paths[0], fs::file_size(paths[0]) - 6);  // cut in its pixel data
    TOpenDicomFiles opener;
    opener.SetReturnType(TOpenDicomFiles::DcmStructList);
    int runs = 0;
    ChooseAllSeriesInNextBrowser(&runs);
    ASSERT_TRUE(opener.Execute(files.path().string(), ""));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "\"" + paths[0] +
                  "\" is not opened: it ends inside the value of element (7FE0,0010): the "
                  "file is cut short or damaged.");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
}

// Answers the next files dialog with several files of one folder.
void AnswerFilesDialog(const fs::path& folder, const std::vector<std::string>& names) {
    QTimer::singleShot(0, [folder, names] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(folder.string()));
        QString typed;
        for (const std::string& name : names) typed += "\"" + QString::fromStdString(name) + "\" ";
        dialog->selectFile(typed.trimmed());
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

void CancelNextDialog() {
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
}

TEST(OpenDicomManager, ButtonsAndTheThreeOpens) {
    UserFolder user;
    StdRecordingDialogHandler dialogs;
    ProgramFolder program(kGoodRows);
    TOpenDicomManager panel;
    panel.resize(200, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    int fired = 0;
    panel.OnDicomSelected = [&](TOpenDicomManager* sender) {
        EXPECT_EQ(sender, &panel);
        ++fired;
    };
    struct Case {
        const char* name;
        int tag;
        const char* hint;
    };
    for (const Case& c : {Case{"btnOpenFiles", 0, "Click here to open dicom file(s)"},
                          Case{"btnOpenSerie", 1, "Click here to open dicom serie"},
                          Case{"btnOpenFolder", 2, "Click here to open dicom folder"}}) {
        auto* button = Child<QToolButton>(panel, c.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), QSize(40, 40));
        EXPECT_EQ(button->property("tag").toInt(), c.tag);
        EXPECT_EQ(button->toolTip().toStdString(), c.hint);
        EXPECT_TRUE(button->text().isEmpty());
    }
    EXPECT_EQ(panel.getListImages(), nullptr);
    panelwerk_testing::SaveScreen("open_buttons_panel", panel);

    // Three files: one image, one structure set, one text file: one image kept.
    TempDir files;
    const auto ct = WriteSeries(
        files.path(), {"PANEL", "P1", "F", kestrano::testing::NewFixtureUid(), "20200101", "", "CT", 2, ""});
    WriteStructureSet(files.File("rt.dcm"));
    { std::ofstream(files.File("notes.dcm")) << "not a DICOM file"; }
    AnswerFilesDialog(files.path(), {fs::path(ct[0]).filename().string(), "rt.dcm", "notes.dcm"});
    QTest::mouseClick(Child<QToolButton>(panel, "btnOpenFiles"), Qt::LeftButton);
    EXPECT_EQ(fired, 1);
    ASSERT_NE(panel.getListImages(), nullptr);
    ASSERT_EQ(panel.getListImages()->size(), 1u);
    EXPECT_EQ(panel.getListImages()->front()->IsOk(), true);
    // The file refused is named with the reason (the structure set is skipped, not refused).
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "\"" + files.File("notes.dcm") + "\" is not opened: it is not a DICOM file.");
    dialogs.messages.clear();

    // Cancel: the event, the list unchanged.
    const TDicomImageList* before = panel.getListImages();
    for (const char* name : {"btnOpenFiles", "btnOpenFolder", "btnOpenSerie"}) {
        SCOPED_TRACE(name);
        CancelNextDialog();
        QTest::mouseClick(Child<QToolButton>(panel, name), Qt::LeftButton);
        EXPECT_EQ(panel.getListImages(), before);
    }
    EXPECT_EQ(fired, 4);

    // A folder: its own files only, not those of its sub-folders.
    WriteSeries(files.path() / "sub",
                {"PANEL", "P1", "F", kestrano::testing::NewFixtureUid(), "20200101", "", "CT", 1, ""});
    AnswerFileDialog(QString::fromStdString(files.path().string()));
    QTest::mouseClick(Child<QToolButton>(panel, "btnOpenFolder"), Qt::LeftButton);
    EXPECT_EQ(fired, 5);
    ASSERT_EQ(panel.getListImages()->size(), 2u);
    EXPECT_TRUE(dialogs.messages.empty());  // a folder's other files are passed over in silence

    // A series from the browser: the whole first chosen series.
    int runs = 0;
    const std::string folder = (files.path() / "sub").string();
    QTimer::singleShot(0, [folder] {
        if (auto* browser = qobject_cast<TDicomSearch*>(QApplication::activeModalWidget()))
            browser->findChild<QLineEdit*>("FolderEdit")->setText(QString::fromStdString(folder));
    });
    ChooseAllSeriesInNextBrowser(&runs);
    QTest::mouseClick(Child<QToolButton>(panel, "btnOpenSerie"), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(fired, 6);
    ASSERT_EQ(panel.getListImages()->size(), 1u);
    std::unique_ptr<TDicomImageList> taken = panel.TakeListImages();
    EXPECT_EQ(panel.getListImages(), nullptr);
    EXPECT_TRUE(taken->front()->isData());
}

}  // namespace

#include "searchdicomfiles_tests.moc"
