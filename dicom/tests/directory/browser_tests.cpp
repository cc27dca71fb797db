// The study browser model: the tree's finds and sorts, the folder scan over DCMTK-written files
// and the pydicom DICOMDIR samples, the scan's filter, and the history file.
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_image_list.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "not_files.h"

namespace {

namespace fs = std::filesystem;
using kestrano::testing::DicomFixture;
using kestrano::testing::NewFixtureUid;
using kestrano::testing::TempDir;
using kestrano::testing::WriteDicom;

struct FileSpec {
    std::string name;  // path below the folder
    // Pairs of a tag, written as "group,element" in hexadecimal, and its value as text. They are
    // added behind the values the fixture already has.
    std::vector<std::pair<std::string, std::string>> values;
    // Chooses the MR fixture in place of the CT one as the base of the file.
    bool mr = false;
};

void WriteFiles(const TempDir& dir, const std::vector<FileSpec>& files) {
    for (const FileSpec& spec : files) {
        // A new fixture is made for each file, so values added for one do not reach the next.
        DicomFixture f = spec.mr ? kestrano::testing::MrFixture() : kestrano::testing::CtFixture();
        // No b-value unless the file's own values give one.
        f.values.erase(std::remove_if(f.values.begin(), f.values.end(),
                                      [](const auto& v) { return v.first == "0018,9087"; }),
                       f.values.end());
        for (const auto& v : spec.values) f.values.push_back(v);
        // Names such as "one/s.dcm" need their folder first. For a plain name the parent is the
        // temporary folder itself and the call changes nothing.
        fs::create_directories((dir.path() / spec.name).parent_path());
        WriteDicom(dir.path() / spec.name, f);
    }
}

// Gives the paths in the form a scan of the same folder is handed as its list of known files. It
// takes in regular files that are not DICOM, and their order is not fixed.
std::vector<std::string> Listing(const TempDir& dir) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) paths.push_back(e.path().string());
    return paths;
}

// Counts over the whole tree, so a file filed a second time as a new series shows as a larger
// number.
size_t SeriesCount(const DCM_Directory& d) {
    size_t n = 0;
    for (const auto& p : d.Patients)
        for (const auto& s : p->Studies) n += s->SeriesList.size();
    return n;
}

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, not a failure.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BrowserScanTests, PatientsStudiesAndSeriesOfAFolder) {
    TempDir dir;
    // The UIDs are made beforehand because several files share them. The one study UID is used
    // under both MR1 and CT1, which checks that the tree keeps studies apart by patient.
    const std::string study = NewFixtureUid(), dwi = NewFixtureUid(), dwiZero = NewFixtureUid(),
                      dyn = NewFixtureUid(), split = NewFixtureUid();
    WriteFiles(
        dir, {
                 {"doe1.dcm", {{"0010,0010", "DOE^JOHN"}, {"0010,0020", ""}, {"0008,0020", "20110324"}}},
                 {"doe2.dcm", {{"0010,0010", "DOE^JOHN"}, {"0010,0020", "123"}}},
                 {"smith1.dcm", {{"0010,0010", "SMITH"}, {"0010,0020", "111"}}},
                 {"smith2.dcm", {{"0010,0010", "SMITH"}, {"0010,0020", "222"}}},
                 {"b500.dcm",
                  {{"0010,0020", "MR1"}, {"0020,000D", study}, {"0020,000E", dwi}, {"0018,9087", "500"}},
                  true},
                 {"b1000.dcm",
                  {{"0010,0020", "MR1"}, {"0020,000D", study}, {"0020,000E", dwi}, {"0018,9087", "1000"}},
                  true},
                 // A b-value of 0 reads as no b-value: the pieces join one series.
                 {"z0.dcm",
                  {{"0010,0020", "MR1"}, {"0020,000D", study}, {"0020,000E", dwiZero}, {"0018,9087", "0"}},
                  true},
                 {"z1000.dcm",
                  {{"0010,0020", "MR1"}, {"0020,000D", study}, {"0020,000E", dwiZero}, {"0018,9087", "1000"}},
                  true},
                 {"t1.dcm",
                  {{"0010,0020", "MR1"},
                   {"0020,000D", study},
                   {"0020,000E", dyn},
                   {"0020,0105", "40"},
                   {"0020,0100", "1"}},
                  true},
                 {"t2.dcm",
                  {{"0010,0020", "MR1"},
                   {"0020,000D", study},
                   {"0020,000E", dyn},
                   {"0020,0105", "40"},
                   {"0020,0100", "2"}},
                  true},
                 {"one/s.dcm", {{"0010,0020", "CT1"}, {"0020,000D", study}, {"0020,000E", split}}},
                 {"two/s.dcm", {{"0010,0020", "CT1"}, {"0020,000D", study}, {"0020,000E", split}}},
             });
    // This file is no image but is still counted: the 12 DICOM files and this one make the 13
    // found below.
    kestrano::testing::WriteText(dir.File("notes.txt"), "not DICOM");
    // Has to exist before the scan starts, as the messages and wait bars checked later are the
    // ones it recorded.
    StdRecordingDialogHandler recorder;
    DCM_Directory d;
    d.Path = dir.path().string();
    d.ShowProgress = true;
    std::vector<std::string> known;
    // Starts as true so that the check below proves the scan itself cleared it.
    bool nothingNew = true;
    int found = 0;
    ASSERT_TRUE(d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr));
    EXPECT_FALSE(nothingNew);
    EXPECT_EQ(found, 13);
    EXPECT_TRUE(recorder.messages.empty());
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->title, "Processing files ...");

    // One patient of ID 123 for the name without ID; SMITH 111 and 222 stay two patients.
    DCM_Patient* doe = d.FindPatientByID("123");
    ASSERT_NE(doe, nullptr);
    EXPECT_EQ(doe->PatientName, "DOE^JOHN");
    // The two files were given no study UID in common, so merging the patients still leaves two
    // studies.
    EXPECT_EQ(doe->Studies.size(), 2u);
    ASSERT_NE(d.FindPatientByID("111"), nullptr);
    ASSERT_NE(d.FindPatientByID("222"), nullptr);
    EXPECT_EQ(d.FindPatientByID("111")->PatientName, "SMITH");
    EXPECT_EQ(d.Patients.size(), 5u);  // DOE, SMITH twice, MR1, CT1

    // Dates: the study date as DD/MM/YYYY, a missing birth date as the two separators.
    DCM_File* first = nullptr;
    // The file with the known study date is looked up by its converted form: 20110324 in the file
    // becomes 24/03/2011 in the tree.
    for (const auto& s : doe->Studies)
        if (s->StudyDate == "24/03/2011") first = s->SeriesList.at(0)->Files.at(0).get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->PatientBirthdate, "//");
    // The record is the first of its series, so going up through ParentSeries and down again has
    // to arrive at the same record.
    EXPECT_FLOAT_EQ(first->ZPosition, first->ParentSeries->Files[0]->ZPosition);

    DCM_Study* mr = d.FindPatientByID("MR1")->FindStudyByID(study);
    ASSERT_NE(mr, nullptr);
    // The counters guard the loop: its checks sit behind conditions and would pass unnoticed if no
    // series had the UID.
    int diffusion = 0, dynamic = 0, zeroPieces = 0;
    for (const auto& s : mr->SeriesList) {
        if (s->SeriesInstanceUID == dwi) {
            EXPECT_EQ(s->SeriesType, kDcmDiffusionSeries);
            ++diffusion;
        }
        if (s->SeriesInstanceUID == dyn) {
            EXPECT_EQ(s->SeriesType, kDcmDynamicSeries);
            EXPECT_EQ(s->NumberOfTemporalPositions, 40);
            ++dynamic;
        }
        if (s->SeriesInstanceUID == dwiZero) {
            EXPECT_EQ(s->Files.size(), 2u);
            ++zeroPieces;
        }
    }
    // One series UID is split into a series for each b-value, 500 and 1000, and below likewise for
    // temporal positions 1 and 2. The pair with b-values 0 and 1000 stays together as one.
    EXPECT_EQ(diffusion, 2);
    EXPECT_EQ(dynamic, 2);
    EXPECT_EQ(zeroPieces, 1);
    const DCM_Study* ct = d.FindPatientByID("CT1")->FindStudyByID(study);
    ASSERT_EQ(ct->SeriesList.size(), 2u);  // one UID in two folders
    EXPECT_NE(ct->SeriesList[0]->FolderPath, ct->SeriesList[1]->FolderPath);
    EXPECT_EQ(ct->SeriesList[0]->FolderPath.back(), '/');

    // Nothing changed: the message, and the tree as it was.
    known = Listing(dir);
    recorder.Clear();
    ASSERT_TRUE(d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr));
    EXPECT_TRUE(nothingNew);
    EXPECT_TRUE(recorder.HasMessage("No new file to display"));
    // Two series for DOE, two for SMITH, five for MR1 (two diffusion, two dynamic, one joined) and
    // two for CT1 make 11.
    EXPECT_EQ(SeriesCount(d), 11u);

    // A known file deleted since is skipped; a name differing only in case is a new file.
    known.push_back(dir.File("gone.dcm"));
    // The name differs from doe1.dcm in case alone, so this step needs a file system that tells
    // the two apart. It adds one patient with one series, 11 to 12.
    WriteFiles(dir, {{"DOE1.dcm", {{"0010,0020", "CASE"}}}});
    // Without this the wait bars of the earlier scans would still be in the list, and the count of
    // one below would not hold.
    recorder.Clear();
    ASSERT_TRUE(d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr));
    EXPECT_FALSE(nothingNew);
    EXPECT_NE(d.FindPatientByID("CASE"), nullptr);
    EXPECT_EQ(SeriesCount(d), 12u);
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    // The deleted path uses its number without a step.
    EXPECT_EQ(recorder.waitBars[0]->actions.back(), "File 1/2 : DOE1.dcm");
    // Looks for "File " at the very start of each action, because the wait bar may record other
    // texts too. One step for two numbered paths shows the deleted one was passed over.
    EXPECT_EQ(std::count_if(recorder.waitBars[0]->actions.begin(), recorder.waitBars[0]->actions.end(),
                            [](const std::string& a) { return a.rfind("File ", 0) == 0; }),
              1);

    // A folder that does not exist.
    DCM_Directory none;
    none.Path = dir.File("missing");
    // An arbitrary value that no count could give: finding it again shows that a failed scan
    // leaves the counter alone.
    found = -7;
    EXPECT_FALSE(none.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr));
    EXPECT_EQ(found, -7);
}

TEST(BrowserScanTests, PathsOfTheExclusionFileAreNeitherCountedNorFiled) {
    TempDir dir;
    WriteFiles(dir, {{"kept.dcm", {{"0010,0020", "KEPT"}}},
                     {"SCOUT/a.dcm", {{"0010,0020", "SCOUT"}}},
                     {"LOCALIZER.dcm", {{"0010,0020", "LOCALIZER"}}}});
    // One entry matches through a folder name, SCOUT/a.dcm, the other through the start of a file
    // name, LOCALIZER.dcm.
    kestrano::testing::WriteText(dir.path() / "dcmtk.cfg", "SCOUT\nLOCALIZER\n");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the exclusion file is read from the current folder
    StdRecordingDialogHandler recorder;
    DCM_Directory d;
    d.Path = dir.path().string();
    std::vector<std::string> known;
    bool nothingNew = true;
    int found = 0;
    // The result is kept and checked later: a failing ASSERT leaves the test at once, and the
    // process would stay in a folder that is about to be removed.
    const bool scanned = d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(found, 2);  // kept.dcm and the exclusion file itself
    ASSERT_EQ(d.Patients.size(), 1u);
    EXPECT_EQ(d.Patients[0]->PatientID, "KEPT");
}

TEST(BrowserScanTests, FilterTests) {
    TDateTime day1 = 0, day2 = 0;
    ASSERT_TRUE(Std_EncodeDate(2011, 3, 24, day1));
    ASSERT_TRUE(Std_EncodeDate(2011, 3, 31, day2));
    // TDateTime counts days from 30 December 1899, so a whole number is midnight: 1 January 2011
    // is 40544, and 82 days later comes 24 March.
    EXPECT_EQ(day1, 40626.0);
    // The lower-case "mr" has to accept a header with "MR", so modalities are compared without
    // regard to case, unlike the patient name.
    const std::vector<std::string> mr = {"CT", "mr"};
    struct Case {
        // 0 looks for the text in the patient's name, 1 in the patient's ID, and 2 does not look
        // at it. With 0 an empty text accepts any of the names here.
        int searchType;
        const char* text;
        const char* name;
        const char* modality;
        // The header holds dates as YYYY.MM.DD, while the file has YYYYMMDD and the tree
        // DD/MM/YYYY.
        const char* studyDate;
        bool expected;
    };
    const Case cases[] = {
        {0, "DOE", "JOHN^DOE", "MR", "2011.03.24", true},
        {0, "DOE", "john^doe", "MR", "2011.03.24", false},
        {2, "DOE", "john^doe", "MR", "2011.03.24", true},  // no text search
        {1, "12", "x", "MR", "2011.03.24", true},          // in the ID "K12"
        {0, "", "x", "PT", "2011.03.24", false},           // modality not listed
        {0, "", "x", "CT", "2011.03.31", true},            // upper bound included
        {0, "", "x", "CT", "2011.04.01", false},
        {0, "", "x", "CT", "2011.03.23", false},
        {0, "", "x", "CT", "", false},            // no study date
        {0, "", "x", "CT", "2011.02.30", false},  // no such day
        {0, "", "x", "CT", "2011.xx.24", false},
    };
    for (const Case& c : cases) {
        // The braces zero the whole header, so fields not filled below read as empty texts.
        DCM_HEADER h{};
        Dcm_CopyText(h.patientName, c.name);
        Dcm_CopyText(h.patientId, "K12");
        Dcm_CopyText(h.modality, c.modality);
        Dcm_CopyText(h.studyDate, c.studyDate);
        const DCM_Filters filter(&mr, day1, day2, c.searchType, c.text);
        EXPECT_EQ(DCM_File::checkFilter(h, &filter), c.expected)
            << c.name << " " << c.modality << " " << c.studyDate;
    }
    DCM_HEADER h{};
    Dcm_CopyText(h.modality, "CT");
    Dcm_CopyText(h.studyDate, "2011.03.24");
    // Date and search type would let this header pass, so the refusal comes from the missing list
    // alone: no list means no modality, not all of them.
    const DCM_Filters noModality(nullptr, day1, day2, 2, "");
    EXPECT_FALSE(DCM_File::checkFilter(h, &noModality));

    // A file without study date is left out by a date bound, kept without one; the scan goes on.
    TempDir dir;
    WriteFiles(dir, {{"a.dcm", {{"0008,0020", ""}}}, {"b.dcm", {{"0008,0020", "20110325"}}}});
    // Each filter stands with the study dates expected in the tree. "//" is how a study without a
    // date appears there.
    const std::pair<DCM_Filters, std::vector<std::string>> scans[] = {
        {DCM_Filters(&mr, day1, day2, 0, ""), {"25/03/2011"}},
        {DCM_Filters(&mr, DCM_Filters::kNoLowerDate, DCM_Filters::kNoUpperDate, 0, ""), {"//", "25/03/2011"}},
    };
    for (const auto& [filter, expected] : scans) {
        DCM_Directory d;
        d.Path = dir.path().string();
        std::vector<std::string> known;
        bool nothingNew = false;
        int found = 0;
        // The scan takes a pointer to a non-const filter, while the loop variable is const like
        // the array it refers to.
        ASSERT_TRUE(d.SearchAndSortDicomFiles(&known, nothingNew, found, const_cast<DCM_Filters*>(&filter)));
        // The count is that of the files met, before the filter: it is 2 even in the first round,
        // where one file is left out.
        EXPECT_EQ(found, 2);
        ASSERT_EQ(d.Patients.size(), 1u);
        std::vector<std::string> dates;
        for (const auto& study : d.Patients[0]->Studies) dates.push_back(study->StudyDate);
        // Sorting makes the comparison independent of the order of filing; "//" comes first
        // because the slash sorts before the digits.
        std::sort(dates.begin(), dates.end());
        EXPECT_EQ(dates, expected);
    }
}

// A study without a real date is kept when no date bound is set, and left out by either bound.
TEST(BrowserScanTests, UndatedStudiesWithoutDateBounds) {
    TDateTime day = 0;
    ASSERT_TRUE(Std_EncodeDate(2011, 3, 24, day));
    // These two values stand for an open end of the date range. A study without a date is kept
    // only when both ends are open.
    const TDateTime none = DCM_Filters::kNoLowerDate, never = DCM_Filters::kNoUpperDate;
    const std::vector<std::string> ct = {"CT"};
    struct Case {
        TDateTime from, to;
        const char* studyDate;
        bool kept;
    };
    // 30 February counts as no date, so it is kept with open bounds. The last row shows that an
    // open lower end does not switch off the upper one: 25 March is past the 24th.
    const Case cases[] = {
        {none, never, "", true},
        {none, never, "2011.02.30", true},
        {none, never, "2011.03.24", true},
        {day, never, "", false},
        {none, day, "", false},
        {day, day, "", false},
        {day, never, "2011.03.24", true},
        {none, day, "2011.03.25", false},
    };
    for (const Case& c : cases) {
        DCM_HEADER h{};
        Dcm_CopyText(h.modality, "CT");
        Dcm_CopyText(h.studyDate, c.studyDate);
        // Search type -1 with an empty text keeps the text search out of the result, so the dates
        // alone decide.
        const DCM_Filters filter(&ct, c.from, c.to, -1, "");
        EXPECT_EQ(DCM_File::checkFilter(h, &filter), c.kept) << c.from << " " << c.to << " " << c.studyDate;
    }
}

TEST(BrowserScanTests, DicomdirFilesAreNeverImagePaths) {
    const fs::path samples = kestrano::testing::PydicomFiles() / "dicomdirtests";
    // Missing samples make the test fail; skipping it would hide that nothing had been checked.
    if (!fs::is_directory(samples)) GTEST_FAIL() << "python3-pydicom's dicomdirtests folder is missing";
    StdRecordingDialogHandler recorder;
    DCM_Directory d;
    d.Path = samples.string();
    std::vector<std::string> known;
    bool nothingNew = false;
    int found = 0;
    ASSERT_TRUE(d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr));
    // The eight directory files of the folder (one under each name) are not images: no record, and
    // no patient without name nor series without modality made of them.
    size_t paths = 0;
    for (const auto& p : d.Patients) {
        EXPECT_FALSE(p->PatientName.empty()) << p->PatientID;
        for (const auto& s : p->Studies)
            for (const auto& series : s->SeriesList) {
                EXPECT_FALSE(series->Modality.empty()) << series->FolderPath;
                for (const auto& f : series->Files)
                    EXPECT_NE(fs::path(f->FileName).filename().string().rfind("DICOMDIR", 0), 0u)
                        << f->FileName;
                // The result is empty as a pointer when the series has no records, so it is tested
                // before its size is used.
                auto list = series->GetImageFilePaths();
                ASSERT_TRUE(list);
                paths += list->size();
            }
    }
    // Every other file is an image, but for the folder's two README texts.
    size_t images = 0;
    // The second count uses names and nothing of the scan. The bool adds 1 for a regular file
    // starting with neither DICOMDIR nor README.
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        const std::string name = entry.path().filename().string();
        images += entry.is_regular_file() && name.rfind("DICOMDIR", 0) != 0 && name.rfind("README", 0) != 0;
    }
    EXPECT_EQ(paths, images);
    EXPECT_TRUE(recorder.messages.empty());

    // A series holding only a DICOMDIR gives an empty list, one without records none.
    DCM_Series series;
    // A caller has to tell the two cases apart: here there is no list at all, below there is a
    // list with nothing in it.
    EXPECT_FALSE(series.GetImageFilePaths());
    series.Files.push_back(std::make_unique<DCM_File>());
    series.Files[0]->FileName = "/media/DICOMDIR";
    auto list = series.GetImageFilePaths();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// Root reads every folder whatever its mode: the body then runs in a child process as an ordinary
// user. Returns the body's exit code (-1 when the child did not end by itself).
int AsOrdinaryUser(const std::function<int()>& body) {
    // The child works on a copy of the memory, so what the body changes in the test's variables is
    // lost to the parent. Its findings have to come back through the exit code or a file.
    const pid_t child = fork();
    if (child == 0) {
        // The group has to go first: once the user ID is given up, the process may no longer
        // change its group. Code 90 says the switch failed and differs from the codes the bodies
        // return.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        // _exit ends the child here: it must not return into the test, whose destructors would
        // remove the folder the parent still uses, nor flush output buffers copied from the
        // parent.
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal gives -1, which no body returns, so a crash is not taken for one
    // of its codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BrowserScanTests, AFolderThatCannotBeReadSaysSo) {
    TempDir dir;
    WriteFiles(dir, {{"locked/ct1", {}}});
    const fs::path locked = dir.path() / "locked";
    // The other user has to get through the temporary folder to reach the locked one; otherwise
    // the refusal would come from the parent folder.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Done after the file is written, since nothing can be created in the folder from here on.
    fs::permissions(locked, fs::perms::none);
    StdRecordingDialogHandler recorder;
    // The checks return numbers instead of using the test macros, whose failures would stay in the
    // child. Each number names the check that failed, and 0 means all held.
    const int code = AsOrdinaryUser([&] {
        DCM_Directory d;
        d.Path = locked.string();
        std::vector<std::string> known;
        bool nothingNew = false;
        int found = 0;
        // The folder given as the root of the scan is itself unreadable, so success would be the
        // fault here. An unreadable sub-folder, in a later test, does not fail the scan.
        if (d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr)) return 1;
        if (recorder.messages.size() != 1) return 2;
        const auto& m = recorder.messages[0];
        if (m.text != "The directory " + locked.string() + " cannot be read: Permission denied") return 3;
        return m.kind == mtError && m.caption == "Error" && d.Patients.empty() ? 0 : 4;
    });
    // The rights come back before the check, so the temporary folder can be removed whatever the
    // outcome.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(code, 0);
}

// A file the tree holds is filed once, whatever list of known files the caller gives: the browser
// once gave only the files of the nodes it showed, and every hidden file was filed again.
TEST(BrowserScanTests, AFileTheTreeHoldsIsNeverFiledTwice) {
    TempDir dir;
    WriteFiles(dir, {{"a/1.dcm", {{"0010,0020", "P1"}}},
                     {"a/2.dcm", {{"0010,0020", "P1"}}},
                     {"b/1.dcm", {{"0010,0020", "P2"}}}});
    StdRecordingDialogHandler recorder;
    DCM_Directory d;
    d.Path = dir.path().string();
    bool nothingNew = false;
    int found = 0;
    // Sorted file names of the whole tree: a file filed twice would appear twice, and the order of
    // filing does not matter.
    const auto paths = [&d] {
        std::vector<std::string> all;
        for (const auto& p : d.Patients)
            for (const auto& s : p->Studies)
                for (const auto& series : s->SeriesList)
                    for (const auto& f : series->Files) all.push_back(f->FileName);
        std::sort(all.begin(), all.end());
        return all;
    };
    std::vector<std::string> none;
    ASSERT_TRUE(d.SearchAndSortDicomFiles(&none, nothingNew, found, nullptr));
    const std::vector<std::string> first = paths();
    ASSERT_EQ(first.size(), 3u);
    const size_t series = SeriesCount(d);
    // The tree already holds three files while the caller names none of them, then one. The list
    // is copied for each round because the scan takes a pointer it could write through.
    for (std::vector<std::string> known : {std::vector<std::string>{}, std::vector<std::string>{first[0]}}) {
        ASSERT_TRUE(d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr));
        EXPECT_EQ(paths(), first);
        EXPECT_EQ(SeriesCount(d), series);
    }
    EXPECT_TRUE(recorder.messages.empty());
}

// What the scan cannot read, and what the readers say of the files they read, is said once at
// the end, each line naming its file or folder: sub-folders that cannot be listed, files that
// cannot be opened, a DICOM file cut in its header, a structure set whose references are
// incomplete; a file that is no DICOM file is passed over. Past 20 lines the rest is counted.
TEST(BrowserScanTests, WhatCouldNotBeReadIsNamedOnceAtTheEnd) {
    const std::string rt = kestrano::testing::PydicomFile("rtstruct.dcm");
    if (rt.empty()) GTEST_FAIL() << "python3-pydicom's rtstruct.dcm is missing";
    TempDir dir;
    WriteFiles(dir, {{"good.dcm", {{"0010,0020", "P1"}}}, {"locked/hidden.dcm", {}}, {"a_cut.dcm", {}}});
    // The preamble of 128 bytes and the four letters DICM take the first 132 bytes, so the cut
    // comes 68 bytes into the meta information.
    fs::resize_file(dir.File("a_cut.dcm"), 200);  // in its meta header
    fs::copy_file(rt, dir.File("a_rt.dcm"));
    kestrano::testing::WriteText(dir.File("a_notes.txt"), "not DICOM");
    std::vector<std::string> unreadable;
    // The numbers 10 to 29 all have two digits, so the names sort in the order they are made, and
    // the z puts them behind the a_ files. The expected lines rely on that order.
    for (int i = 0; i < 20; ++i) {
        unreadable.push_back(dir.File("z_" + std::to_string(10 + i) + ".dcm"));
        WriteDicom(unreadable.back(), kestrano::testing::CtFixture());
        fs::permissions(unreadable.back(), fs::perms::none);
    }
    fs::permissions(dir.path() / "locked", fs::perms::none);
    // The child may run as another user, who needs the right to create said.txt in this folder.
    fs::permissions(dir.path(), fs::perms::all);  // the child writes what it was told here
    StdRecordingDialogHandler recorder;
    const std::string said = dir.File("said.txt");
    const int code = AsOrdinaryUser([&] {
        DCM_Directory d;
        d.Path = dir.path().string();
        d.ShowProgress = true;
        std::vector<std::string> known;
        bool nothingNew = false;
        int found = 0;
        if (!d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr)) return 1;
        if (d.Patients.size() != 2) return 2;  // the good image and the structure set
        // The stream is closed when the body returns, before the child ends with _exit. Otherwise
        // the text could stay in the buffer and the parent would read an incomplete file.
        std::ofstream out(said);
        for (const auto& m : recorder.messages) out << m.caption << "|" << m.text << "\n--\n";
        return recorder.OpenWaitBars() == 0 ? 0 : 3;
    });
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(code, 0);
    // Ends before the reason given for the cut file, which the test leaves open: the text is
    // compared up to here and then again from the next line.
    std::string expected = "Information|The folder " + dir.File("locked") +
                           " cannot be read: Permission denied.\n\"" + dir.File("a_cut.dcm") +
                           "\" is not opened: ";
    const std::string text = ReadText(said);
    ASSERT_EQ(text.rfind(expected, 0), 0u) << text;
    // Skips to the line after the one for a_cut.dcm; the search starts behind the compared
    // beginning, so earlier line breaks are not found.
    const std::string rest = text.substr(text.find('\n', expected.size()) + 1);
    std::string lines = "\"" + dir.File("a_rt.dcm") + "\": Echec : lecture séquence 3006 0016\n";
    // The folder, the cut file and the structure set take three of the 20 lines, which leaves 17
    // for the unreadable files and 3 of those 20 to be counted.
    for (size_t i = 0; i < 17; ++i)
        lines += "\"" + unreadable[i] + "\" is not opened: it cannot be opened: Permission denied.\n";
    lines += "... and 3 more.\n--\n";
    EXPECT_EQ(rest, lines);
}

// A folder holding one image and what is no file (a named pipe nobody writes, a socket, links to
// nothing and to a device), in a sub-folder too: the scan ends, files the image, never opens the
// others and names each of them, with the reason, in its one closing message. A file the caller
// knew that became a pipe since is refused the same way.
TEST(BrowserScanTests, WhatIsNoFileIsNamedNeverOpened) {
    TempDir dir;
    WriteFiles(dir, {{"ct.dcm", {{"0010,0020", "P1"}}}, {"sub/ct2.dcm", {{"0010,0020", "P1"}}}});
    const kestrano::testing::NotFiles top(dir.path().string());
    // The prefix gives the entries of the sub-folder names of their own, so the lines in the
    // message can be told apart.
    const kestrano::testing::NotFiles below((dir.path() / "sub").string(), "in_");
    ASSERT_TRUE(top.Ok() && below.Ok());
    StdRecordingDialogHandler recorder;
    DCM_Directory d;
    d.Path = dir.path().string();
    d.ShowProgress = true;
    std::vector<std::string> known;
    bool nothingNew = false, scanned = false;
    int found = 0;
    // Opening a pipe for reading waits until someone opens it for writing. A scan that tried would
    // hang, so it runs under a guard that is told the pipes' paths.
    EXPECT_TRUE(kestrano::testing::EndsPromptly(
        [&] { scanned = d.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr); },
        {top.Pipe(), below.Pipe()}));
    EXPECT_TRUE(scanned);
    // The two images alone: unlike a text file, what is no regular file is not counted as found.
    EXPECT_EQ(found, 2);
    ASSERT_EQ(d.Patients.size(), 1u);
    EXPECT_EQ(SeriesCount(d), 2u);  // one a folder
    std::vector<std::string> lines;
    for (const auto* entries : {&top.Entries(), &below.Entries()})
        for (const auto& e : *entries) lines.push_back("\"" + e.path + "\" is not read: " + e.reason + ".");
    // Both sides are sorted, so the test asks for the same set of lines and leaves their order
    // open.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(recorder.messages.size(), 1u);
    std::vector<std::string> said;
    std::istringstream text(recorder.messages[0].text);
    for (std::string line; std::getline(text, line);) said.push_back(line);
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, lines);
    EXPECT_EQ(recorder.OpenWaitBars(), 0);

    // A path the caller lists that is a pipe now: refused without being opened, and named.
    recorder.Clear();
    // A new directory with an empty tree, so nothing filed by the first scan can influence what
    // happens to the listed pipe.
    DCM_Directory again;
    again.Path = dir.path().string();
    std::vector<std::string> stale = {top.Pipe()};
    EXPECT_TRUE(kestrano::testing::EndsPromptly(
        [&] { scanned = again.SearchAndSortDicomFiles(&stale, nothingNew, found, nullptr); }, {top.Pipe()}));
    EXPECT_TRUE(scanned);
    EXPECT_EQ(SeriesCount(again), 2u);
    ASSERT_FALSE(recorder.messages.empty());
    // The words tell where the path came from: "is not opened" for one the caller listed, "is not
    // read" for one met in the folder.
    EXPECT_NE(recorder.messages.back().text.find("\"" + top.Pipe() +
                                                 "\" is not opened: it is a named pipe, not a file."),
              std::string::npos)
        << recorder.messages.back().text;
}

// --- the tree ---

std::unique_ptr<DCM_Series> MakeSeries(const std::string& uid, int type, double b, int t,
                                       const std::string& date) {
    auto s = std::make_unique<DCM_Series>();
    s->SeriesInstanceUID = uid;
    // Type 0 is an ordinary series, 1 one b-value of a diffusion series and 2 one time position of
    // a dynamic series.
    s->SeriesType = type;
    s->DWI_b_value = b;
    s->TemporalPositionIdentifier = t;
    s->SeriesDate = date;
    return s;
}

TEST(BrowserTreeTests, FindsSortsAndTypes) {
    DCM_Study study;
    study.SeriesList.push_back(MakeSeries("1.2", 1, 1000.0005, 1, "15/01/2010"));
    study.SeriesList.push_back(MakeSeries("1.2", 0, 0, 1, "//"));
    study.SeriesList.push_back(MakeSeries("1.2", 2, 0, 3, "01/02/2010"));
    study.SeriesList.push_back(MakeSeries("1.2", 0, 0, 1, "//"));
    // The b-value is compared with a small tolerance: 1000 finds 1000.0005, a difference of
    // 0.0005, while 999.998 is 0.0025 away and falls back to an ordinary series of the same UID.
    EXPECT_EQ(study.FindDiffusionMRSeries("1.2", "", 1000), study.SeriesList[0].get());
    EXPECT_EQ(study.FindDiffusionMRSeries("1.2", "", 999.998),
              study.SeriesList[3].get());  // last ordinary one
    EXPECT_EQ(study.FindT1DynSeries("1.2", "", 3), study.SeriesList[2].get());
    // The search by time position has no such fallback: the ordinary series have position 1 too,
    // but they are not dynamic.
    EXPECT_EQ(study.FindT1DynSeries("1.2", "", 1), nullptr);

    // Dates: newest first, no date last, equal dates in their order.
    ASSERT_TRUE(study.SortDates());
    std::vector<std::string> dates;
    for (const auto& s : study.SeriesList) dates.push_back(s->SeriesDate);
    // The order is by calendar: 1 February comes after 15 January, though as text "15/01/2010" is
    // the greater.
    EXPECT_EQ(dates, (std::vector<std::string>{"01/02/2010", "15/01/2010", "//", "//"}));

    // Two series are sorted too; a lone diffusion piece becomes ordinary.
    DCM_Study two;
    two.SeriesList.push_back(MakeSeries("B", 1, 500, 1, "01/01/2000"));
    two.SeriesList.push_back(MakeSeries("a", 0, 0, 1, "02/01/2000"));
    ASSERT_TRUE(two.SortSeries());
    // By plain character codes the capital B would come before the small a.
    EXPECT_EQ(two.SeriesList[0]->SeriesInstanceUID, "a");  // case ignored: a before B
    ASSERT_TRUE(two.SortDates());
    EXPECT_EQ(two.SeriesList[0]->SeriesDate, "02/01/2000");
    two.AdjustSeriesTypes();
    // B has moved to index 1 through the sorts. It is the one piece of its UID, so there is no
    // split left to mark as diffusion.
    EXPECT_EQ(two.SeriesList[1]->SeriesType, 0);
    DCM_Study one;
    one.SeriesList.push_back(MakeSeries("x", 0, 0, 1, ""));
    // A single series cannot be sorted, and both sorts report this as false.
    EXPECT_FALSE(one.SortSeries());
    EXPECT_FALSE(one.SortDates());

    // Records along z, each way; equal magnitudes on every axis go by x.
    DCM_Series series;
    for (float z : {10.f, 0.f, 5.f}) {
        series.Files.push_back(std::make_unique<DCM_File>());
        series.Files.back()->ZPosition = z;
    }
    // Method 1 sorts by rising z and 0 by falling z, and the series remembers the method used
    // last.
    ASSERT_TRUE(series.Sort(1));
    EXPECT_EQ(series.Files[0]->ZPosition, 0.f);
    EXPECT_EQ(series.Files[2]->ZPosition, 10.f);
    ASSERT_TRUE(series.Sort(0));
    EXPECT_EQ(series.Files[0]->ZPosition, 10.f);
    EXPECT_EQ(series.SortMethod, 0);
    // The two records differ by 1 on each axis, so no axis stands out. Falling x puts this record
    // first, while falling y would put the other one first, as -1 is below 0.
    series.Files[0]->XPosition = 1, series.Files[0]->YPosition = -1, series.Files[0]->ZPosition = 1;
    series.Files[1]->XPosition = 0, series.Files[1]->YPosition = 0, series.Files[1]->ZPosition = 0;
    series.Files.resize(2);
    ASSERT_TRUE(series.SortDescendingPosition());
    EXPECT_EQ(series.Files[0]->XPosition, 1.f);

    // Unlinking hands the record over.
    series.Files[1]->FileName = "/a.dcm";
    // The series gives up ownership, and the caller's pointer now keeps the record alive. A second
    // call with the same record finds nothing and returns null.
    std::unique_ptr<DCM_File> taken = series.DeleteDicomFile(series.Files[1].get());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->FileName, "/a.dcm");
    EXPECT_EQ(series.FindDicomFileByFileName("/a.dcm"), nullptr);
    EXPECT_FALSE(series.DeleteDicomFile(taken.get()));
}

TEST(BrowserTreeTests, DirectoryFindsAndWholeTreeSort) {
    DCM_Directory d;
    d.Tag = 7;
    auto p = std::make_unique<DCM_Patient>();
    auto st = std::make_unique<DCM_Study>();
    auto se = MakeSeries("1", 0, 0, 1, "");
    for (int i = 0; i < 3; ++i) {
        se->Files.push_back(std::make_unique<DCM_File>());
        // The last file shares tag 7 with the directory and the first two share 9, so the search
        // below has to show which match wins.
        se->Files.back()->Tag = i == 2 ? 7 : 9;
        se->Files.back()->FileName = "/f" + std::to_string(i);
        se->Files.back()->ZPosition = static_cast<float>(-i);
    }
    st->SeriesList.push_back(std::move(se));
    p->Studies.push_back(std::move(st));
    d.Patients.push_back(std::move(p));
    d.Patients.push_back(std::make_unique<DCM_Patient>());  // no study
    int kind = -1;
    EXPECT_EQ(d.FindElementByTag(7, kind), &d);
    // The kind tells the caller what the returned pointer refers to: 1 for the directory, 5 for a
    // file, 0 for no match.
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(d.FindElementByTag(9, kind), d.Patients[0]->Studies[0]->SeriesList[0]->Files[0].get());
    EXPECT_EQ(kind, 5);
    EXPECT_EQ(d.FindElementByTag(42, kind), nullptr);
    EXPECT_EQ(kind, 0);
    // Both patients have no ID and no name, and still an empty search text must not find them.
    EXPECT_EQ(d.FindPatientByID(""), nullptr);
    EXPECT_EQ(d.FindPatientByName(""), nullptr);
    EXPECT_TRUE(d.FileAlreadyExists("/f1"));
    EXPECT_FALSE(d.FileAlreadyExists("/F1"));

    // The patient without study makes the result false but does not stop the sort: the series of
    // the other patient still has its files in order afterwards.
    EXPECT_FALSE(d.SortSeries(5));  // the patient without study
    EXPECT_EQ(d.SortMethod, 5);
    const DCM_Series& s = *d.Patients[0]->Studies[0]->SeriesList[0];
    EXPECT_EQ(s.SortMethod, 5);
    // The files went in with z at 0, -1 and -2, so the smallest now stands first: method 5 orders
    // rising like method 1.
    EXPECT_EQ(s.Files[0]->ZPosition, -2.f);
    d.Patients.pop_back();
    EXPECT_TRUE(d.SortSeries());
    ASSERT_TRUE(d.ClearAll());
    EXPECT_TRUE(d.Patients.empty());
    // An emptied tree has nothing to sort and gives false.
    EXPECT_FALSE(d.SortSeries());
}

// --- the history file ---

const char* const kHistoryHead = "<?xml version=\"1.0\"?>\n<DCM_Directory Application=\"QUORVEL\" Path=\"";

TEST(BrowserHistoryTests, SaveLoadSaveGivesTheSameDocument) {
    TempDir dir;
    DCM_Directory d;
    d.Path = dir.path().string();
    d.SortMethod = 0;
    // Name and ID stay unset, to see what the file gets in their place.
    auto p = std::make_unique<DCM_Patient>();
    p->PatientSex = "F";
    p->PatientBirthdate = "//";
    auto st = std::make_unique<DCM_Study>();
    st->StudyInstanceUID = "1.2.3";
    st->StudyDate = "24/03/2011";
    st->StudyDescription = "Head & <neck>";
    // The link is set by hand because the tree is built without the scan. It stays valid when p
    // moves into the directory, as the patient object itself does not move.
    st->ParentPatient = p.get();
    for (int type : {0, 1, 2}) {
        // The b-value and time positions go to series of types that do not use them too; the texts
        // checked below show which type writes which attribute.
        auto se = MakeSeries("1.2.3." + std::to_string(type), type, type == 1 ? 0.5 : 0, 4, "24/03/2011");
        se->NumberOfTemporalPositions = 40;
        se->Modality = "MR";
        se->SortMethod = 1;
        auto f = std::make_unique<DCM_File>();
        f->FileName = dir.File("é.dcm");
        // One infinite value, in the ordinary series alone, tests a number that can be written but
        // does not come back.
        f->XPosition = type == 0 ? std::numeric_limits<float>::infinity() : 0.1f;
        f->YPosition = -12.5f;
        f->ZPosition = 1000.0f;
        se->Files.push_back(std::move(f));
        st->SeriesList.push_back(std::move(se));
    }
    p->Studies.push_back(std::move(st));
    d.Patients.push_back(std::move(p));

    const std::string first = dir.File("LastSearch.src");
    ASSERT_TRUE(d.SaveToFile(first));
    const std::string text = ReadText(first);
    EXPECT_NE(text.find("PatientName=\"Unknown\" PatientID=\"Unknown ID\" PatientSex=\"F\""),
              std::string::npos);
    EXPECT_NE(text.find("SeriesType=\"1\" DWI_b_value=\"0.5\">"), std::string::npos);
    EXPECT_NE(
        text.find("SeriesType=\"2\" NumberOfTemporalPositions=\"40\" TemporalPositionIdentifier=\"4\">"),
        std::string::npos);
    EXPECT_NE(text.find("XPosition=\"INF\" YPosition=\"-12.5\" ZPosition=\"1000\""), std::string::npos);
    // 0.1 as a float is about 0.10000000149011612 once widened to a double, and the file holds 15
    // significant digits of it.
    EXPECT_NE(text.find("XPosition=\"0.100000001490116\""), std::string::npos);  // the float's digits

    StdRecordingDialogHandler recorder;
    DCM_Directory back;
    ASSERT_TRUE(back.LoadFromFile(first));
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(back.SortMethod, 0);
    ASSERT_EQ(back.Patients.size(), 1u);
    EXPECT_EQ(back.Patients[0]->PatientName, "Unknown");
    // The replacement for a missing ID turns back into an empty text on loading, while the one for
    // a missing name stays as the name.
    EXPECT_EQ(back.Patients[0]->PatientID, "");
    const DCM_Series& dwi = *back.Patients[0]->Studies[0]->SeriesList[1];
    EXPECT_EQ(dwi.DWI_b_value, 0.5);
    EXPECT_EQ(dwi.ParentStudy, back.Patients[0]->Studies[0].get());
    const DCM_File& record = *dwi.Files[0];
    // The record was saved without this text or the name and type below, so loading has to fill
    // them in from the study, patient and series around it.
    EXPECT_EQ(record.StudyDescription, "Head & <neck>");
    EXPECT_EQ(record.PatientName, "Unknown");
    EXPECT_EQ(record.SeriesType, 1);
    EXPECT_EQ(record.ParentSeries, &dwi);
    EXPECT_EQ(back.Patients[0]->Studies[0]->SeriesList[0]->Files[0]->XPosition, 0.f);

    const std::string second = dir.File("again.src");
    ASSERT_TRUE(back.SaveToFile(second));
    std::string expected = text;
    // Infinity was loaded as 0, so this one value may differ in the second document. The 5
    // characters replaced are INF and its two quotes.
    expected.replace(expected.find("\"INF\""), 5, "\"0\"");
    EXPECT_EQ(ReadText(second), expected);

    // Nothing to save: false, and the file stays.
    DCM_Directory empty;
    EXPECT_FALSE(empty.SaveToFile(second));
    EXPECT_EQ(ReadText(second), expected);
}

TEST(BrowserHistoryTests, FaultsEndTheLoadWithAMessage) {
    TempDir dir;
    const std::string folder = dir.path().string();
    // A valid patient, though some counts are not numbers: SeriesNumber and SeriesType are "x" and
    // FileNumber is empty, and the load still succeeds. An empty StudyNumber, in a row below, is a
    // fault.
    const std::string good =
        "<Patient PatientName=\"A\" PatientID=\"1\" PatientSex=\"\" PatientBirthdate=\"//\" "
        "StudyNumber=\"1\"><Study StudyDescription=\"\" StudyInstanceUID=\"9\" StudyDate=\"\" "
        "StudyTime=\"\" SeriesNumber=\"x\"><Series SeriesDescription=\"\" SeriesInstanceUID=\"8\" "
        "Modality=\"MR\" ProtocolName=\"\" SeriesDate=\"\" SeriesTime=\"\" FileNumber=\"\" "
        "SeriesType=\"x\" DWI_b_value=\"7\"/></Study></Patient>";
    struct Case {
        std::string body;  // the document after the root's Path attribute
        bool loads;
        // Patients read before the fault stay in the tree, so a load can return false and still
        // leave one.
        size_t patients;
        std::string message;  // the start of the message, "" for none
        std::string caption;
    };
    // An empty PatientNumber is accepted, but "abc" is not. A fault in the root's attributes
    // leaves no patient, one in the second patient leaves the first.
    const Case cases[] = {
        {"\" PatientNumber=\"\">" + good + "</DCM_Directory>", true, 1, "", ""},
        {"\" PatientNumber=\"abc\">" + good + "</DCM_Directory>", false, 0,
         "Exception (Conversion Error) while reading Patient Number from XML File:", "Conversion error"},
        {"\" PatientNumber=\"2\">" + good +
             "<Patient PatientName=\"B\" PatientID=\"2\" PatientSex=\"\" PatientBirthdate=\"\" "
             "StudyNumber=\"\"/>"
             "</DCM_Directory>",
         false, 1, "'' is not a valid integer value", "Error"},
        {"\" PatientNumber=\"2\">" + good + "<Patient PatientName=\"B\" StudyNumber=\"0\"/></DCM_Directory>",
         false, 1, "The history file lacks the attribute \"PatientID\"", "Error"},
        {"\" SortMethod=\"up\" PatientNumber=\"1\">" + good + "</DCM_Directory>", false, 0,
         "'up' is not a valid integer value", "Error"},
        {"\" PatientNumber=\"1\">" + good, false, 0, "The history file ", "Error"},  // no end tag
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("h.src");
        // The head ends inside the Path attribute, so the folder follows directly and each body
        // begins with the closing quote. The folder has to exist, or the load would stop at that
        // check.
        kestrano::testing::WriteText(path, kHistoryHead + folder + c.body);
        StdRecordingDialogHandler recorder;
        DCM_Directory d;
        EXPECT_EQ(d.LoadFromFile(path), c.loads) << c.body;
        EXPECT_EQ(d.Patients.size(), c.patients) << c.body;
        if (c.message.empty()) {
            EXPECT_TRUE(recorder.messages.empty());
        } else {
            ASSERT_EQ(recorder.messages.size(), 1u) << c.body;
            // Compared from the start only, as what follows may depend on the XML reader or the
            // value at fault.
            EXPECT_EQ(recorder.messages[0].text.rfind(c.message, 0), 0u) << recorder.messages[0].text;
            EXPECT_EQ(recorder.messages[0].caption, c.caption);
        }
        if (c.loads) {
            const DCM_Series& s = *d.Patients[0]->Studies[0]->SeriesList[0];
            EXPECT_EQ(s.SeriesType, 0);  // "x"
            // The type could not be read and became ordinary, so the b-value of 7 in the file is
            // not taken over.
            EXPECT_EQ(s.DWI_b_value, 0.0);
        }
    }

    // A folder deleted since: the message, the path kept, no patient; a missing file: false, silent.
    StdRecordingDialogHandler recorder;
    const std::string gone = folder + "/gone";
    kestrano::testing::WriteText(dir.File("old.src"),
                                 kHistoryHead + gone + "\" PatientNumber=\"1\">" + good + "</DCM_Directory>");
    DCM_Directory d;
    EXPECT_FALSE(d.LoadFromFile(dir.File("old.src")));
    EXPECT_EQ(d.Path, gone);
    EXPECT_TRUE(d.Patients.empty());
    EXPECT_TRUE(
        recorder.HasMessage("The directory specified in the history file:" + gone + " does not exist!"));
    // Drops the message about the deleted folder, so the last check sees just what the two loads
    // below say.
    recorder.Clear();
    EXPECT_FALSE(d.LoadFromFile(dir.File("none.src")));
    // A document with a prolog and no root element is treated like a missing file: false, without
    // a message.
    kestrano::testing::WriteText(dir.File("empty.src"), "<?xml version=\"1.0\"?>\n");
    EXPECT_FALSE(d.LoadFromFile(dir.File("empty.src")));
    EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
