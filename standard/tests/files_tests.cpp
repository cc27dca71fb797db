/*
 * Exercises the file helpers on real files in temporary folders: the exclusion list, folder walks
 * and masks, refusal of what is no regular file, copying, renaming and path handling. Exclusion
 * lines come from dcmtk.cfg in the current directory, so tests that use them first move into their
 * own folder. Failures show in the return value, and for some calls also as a dialog, which
 * StdRecordingDialogHandler captures so that its text can be checked. The tests rely on a
 * case-sensitive file system with symbolic links and /dev/full.
 */
#include <Standard/std_files.h>
#include <Standard/std_raster.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "not_files.h"
#include "std_test_util.h"

namespace fs = std::filesystem;

TEST(StdFiles, ExclusionFileRefusesPathsHoldingALine) {
    TempDir dir;
    // Declared after dir and so destroyed before it.
    CurrentDirScope inside(dir.path());
    EXPECT_TRUE(Std_CheckDcmtkFile("/study/SCOUT_1/img1.dcm"));  // no exclusion file

    // CR LF lines, a blank line (ignored: it would refuse everything), a last line without LF.
    WriteText(dir / "dcmtk.cfg", "SCOUT\r\n\n/tmp/x y\nLOCALIZER");
    struct Case {
        const char* path;
        bool accepted;
    };
    // A line is looked for anywhere in the path, folders and file name alike, so SCOUT refuses
    // everything below SCOUT_1. The line with a space is taken whole, and the last one counts
    // although no line feed ends it.
    const Case cases[] = {
        {"/study/SCOUT_1/img1.dcm", false}, {"/study/scout_1/img1.dcm", true},  // case-sensitive
        {"/study/ax/LOCALIZER.dcm", false}, {"/tmp/x y/a.dcm", false},         {"/study/ax/img.dcm", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Std_CheckDcmtkFile(c.path), c.accepted) << c.path;
}

TEST(StdFiles, ExclusionScopeKeepsTheLinesItOpenedWith) {
    TempDir dir;
    CurrentDirScope inside(dir.path());
    WriteText(dir / "SCOUT/a.dcm", "x");
    WriteText(dir / "LOCALIZER/b.dcm", "x");
    WriteText(dir / "dcmtk.cfg", "SCOUT\n");
    {
        // Reads the exclusion file once, when it is opened; checks and folder walks made while it
        // lasts use these lines.
        const Std_ExclusionScope outer;
        WriteText(dir / "dcmtk.cfg", "LOCALIZER\n");  // not seen while the scope lasts
        EXPECT_FALSE(Std_CheckDcmtkFile("/study/SCOUT/1.dcm"));
        EXPECT_TRUE(Std_CheckDcmtkFile("/study/LOCALIZER/1.dcm"));
        // The walk follows the scope too: SCOUT/a.dcm is left out and LOCALIZER/b.dcm is the one
        // file counted, although the file on disk now says the opposite.
        EXPECT_EQ(Std_FindFilesInFolder(dir.path(), ".dcm", nullptr, true), 1);
        {
            // Opened after the rewrite, so it holds LOCALIZER and hides the lines of the outer
            // scope until it ends.
            const Std_ExclusionScope inner;  // the innermost serves
            EXPECT_TRUE(Std_CheckDcmtkFile("/study/SCOUT/1.dcm"));
            EXPECT_FALSE(Std_CheckDcmtkFile("/study/LOCALIZER/1.dcm"));
        }
        // The outer scope serves again with the lines it had, without reading the file anew.
        EXPECT_FALSE(Std_CheckDcmtkFile("/study/SCOUT/1.dcm"));
    }
    // Closed: the file as it is now.
    EXPECT_TRUE(Std_CheckDcmtkFile("/study/SCOUT/1.dcm"));
    EXPECT_FALSE(Std_CheckDcmtkFile("/study/LOCALIZER/1.dcm"));
}

TEST(StdFiles, FindFilesInFolderMasksAndExclusions) {
    TempDir dir;
    for (const char* name :
         {"a", "b.txt", "c.", "image.dcm", "dcmfile.txt", "sub/d", "sub/deep/e.dcm", "SCOUT/f.dcm"}) {
        WriteText(dir / name, "x");
    }
    struct Case {
        const char* mask;
        bool recursive;
        int count;
    };
    // An empty mask picks names without an extension, "*" picks everything, and any other mask is
    // a plain piece of the name. With "*" there are five files at the top and three more below.
    const Case cases[] = {
        {"", false, 1},      // only "a": "c." has the extension "."
        {"", true, 2},       // and sub/d
        {"dcm", false, 2},   // image.dcm and dcmfile.txt: a substring, not a pattern
        {"*.dcm", true, 0},  // no name holds those five characters
        {"*", false, 5},    {"*", true, 8},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        EXPECT_EQ(Std_FindFilesInFolder(dir.path(), c.mask, &list, c.recursive), c.count) << c.mask;
        EXPECT_EQ(list.size(), static_cast<size_t>(c.count));
        // Neither a trailing slash nor a null list may change the count.
        EXPECT_EQ(Std_FindFilesInFolder(dir.path() + "/", c.mask, nullptr, c.recursive), c.count);
    }
    std::vector<std::string> list;
    Std_FindFilesInFolder(dir.path(), "dcm", &list, true);
    // The list comes sorted by full path, capitals before small letters, hence SCOUT first.
    EXPECT_EQ(list, (std::vector<std::string>{dir / "SCOUT/f.dcm", dir / "dcmfile.txt", dir / "image.dcm",
                                              dir / "sub/deep/e.dcm"}));

    // Entered only now, so that the walks above ran before this folder had an exclusion file.
    CurrentDirScope inside(dir.path());
    WriteText(dir / "dcmtk.cfg", "SCOUT\ndeep\n");
    // The lines SCOUT and deep remove the two files in those folders. The exclusion file itself is
    // listed, because its own name contains "dcm".
    EXPECT_EQ(Std_SearchFilesUnderDirectory(dir.path(), "dcm"),
              (std::vector<std::string>{dir / "dcmfile.txt", dir / "dcmtk.cfg", dir / "image.dcm"}));
}

TEST(StdFiles, FindFilesSurvivesALinkBackUpTheTree) {
    TempDir dir;
    WriteText(dir / "sub/a.dcm", "x");
    // Following this link would lead back to the top and find a.dcm again at every round. The
    // count of 1 shows that the link is neither entered nor counted as a file.
    fs::create_directory_symlink(dir.path(), dir / "sub/loop");
    EXPECT_EQ(Std_FindFilesInFolder(dir.path(), "*", nullptr, true), 1);
}

// A folder may hold what is no file to read: a named pipe (opening it waits for a writer for good),
// a socket, a link to nothing, a link to a device that never ends. A walk lists the files only and
// names the rest, found without opening them, in the sub-folders too; a reader refuses them at once.
TEST(StdFiles, WhatIsNoFileIsNamedNeverOpened) {
    TempDir dir;
    WriteText(dir / "a.dcm", "x");
    WriteText(dir / "sub/b.dcm", "x");
    fs::create_symlink(dir / "a.dcm", dir / "link.dcm");  // a link to a file is a file
    // Supplies the entries that are no files, each with the reason expected for it. The second set
    // lies in the sub-folder and must appear only in a recursive walk.
    const kestrano::testing::NotFiles top(dir.path());
    const kestrano::testing::NotFiles below(dir / "sub", "in_");
    ASSERT_TRUE(top.Ok() && below.Ok());

    struct Case {
        std::string path, reason;
    };
    // An empty reason stands for a readable file, and the checks below derive their expected
    // results from it. A path that goes through a file, a.dcm/x, counts as not existing.
    std::vector<Case> cases = {{dir / "a.dcm", ""},
                               {dir / "link.dcm", ""},
                               {dir / "missing.dcm", "it does not exist"},
                               {dir / "a.dcm/x", "it does not exist"},
                               {dir.path(), "it is a folder, not a file"}};
    for (const auto& e : top.Entries()) cases.push_back({e.path, e.reason});
    // Runs the checks under a watch, since a reader that did open the pipe would wait and hang the
    // whole test program instead of failing.
    bool ended = kestrano::testing::EndsPromptly(
        [&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.path);
                EXPECT_EQ(Std_NotRegularFileReason(c.path), c.reason);
                EXPECT_EQ(Std_IsRegularFile(c.path), c.reason.empty());
                // Returns null for anything that is no regular file; otherwise the caller owns the
                // stream and has to close it.
                FILE* opened = Std_OpenRegularFile(c.path);
                EXPECT_EQ(opened != nullptr, c.reason.empty());
                if (opened) std::fclose(opened);
                std::vector<uint8_t> bytes;
                std::string error;
                EXPECT_EQ(Std_ReadFileBytes(c.path, bytes, error), c.reason.empty());
            }
        },
        {top.Pipe()});
    EXPECT_TRUE(ended) << "a reader waited on the pipe";

    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "one folder");
        std::vector<std::string> listed, unread;
        int count = 0;
        ended = kestrano::testing::EndsPromptly(
            [&] { count = Std_FindFilesInFolder(dir.path(), "*", &listed, recursive, &unread); },
            {top.Pipe(), below.Pipe()});
        EXPECT_TRUE(ended) << "the walk waited on a pipe";
        // The link to a.dcm is listed under its own name, so one file on disk gives two entries.
        std::vector<std::string> files = {dir / "a.dcm", dir / "link.dcm"};
        std::vector<std::string> lines;
        for (const auto& e : top.Entries())
            lines.push_back("\"" + e.path + "\" is not read: " + e.reason + ".");
        if (recursive) {
            files.push_back(dir / "sub/b.dcm");
            for (const auto& e : below.Entries())
                lines.push_back("\"" + e.path + "\" is not read: " + e.reason + ".");
        }
        // Both sides are sorted, so the comparison does not depend on the order in which the
        // folder gives its entries.
        std::sort(listed.begin(), listed.end());
        std::sort(files.begin(), files.end());
        std::sort(unread.begin(), unread.end());
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(count, static_cast<int>(files.size()));
        EXPECT_EQ(listed, files);
        EXPECT_EQ(unread, lines);
        // A mask that does not take them does not name them either.
        unread.clear();
        EXPECT_EQ(Std_FindFilesInFolder(dir.path(), ".txt", nullptr, recursive, &unread), 0);
        EXPECT_TRUE(unread.empty());
    }
}

TEST(StdFiles, FindFilesInMissingFolderWarns) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    // -1 tells a missing folder from one without matches, which gives 0.
    EXPECT_EQ(Std_FindFilesInFolder(dir / "none", "*", nullptr, true), -1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    // The folder is named with the slash that the walk appends to it.
    EXPECT_EQ(recorder.messages[0].text,
              "Error, the specified directory : " + dir / "none/" + " does not exist!");
    EXPECT_EQ(recorder.messages[0].kind, mtWarning);
    EXPECT_EQ(recorder.messages[0].caption, "Warning");
}

TEST(StdFiles, CopyFile) {
    TempDir dir;
    std::string big(65536, '\0');
    // Since 7 is odd, each run of 256 bytes holds every byte value once, zero included, so a copy
    // that treated the content as text would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    WriteText(dir / "A.DCM", big);
    // Differs from A.DCM only in case, so these are two separate files here, yet the copy below
    // has to treat them as one.
    WriteText(dir / "a.dcm", "other");

    EXPECT_TRUE(Std_CopyFile(dir / "A.DCM", dir / "copy.dcm"));
    EXPECT_EQ(ReadText(dir / "copy.dcm"), big);

    // Names of one file: refused, both files untouched.
    EXPECT_FALSE(Std_CopyFile(dir / "A.DCM", dir / "a.dcm"));
    // The same file reached through "/./", and in the next check through a link: comparing the
    // path texts alone would miss both, and opening the target for writing would empty the source.
    EXPECT_FALSE(Std_CopyFile(dir / "A.DCM", dir.path() + "/./A.DCM"));
    fs::create_symlink(dir / "A.DCM", dir / "link.dcm");
    EXPECT_FALSE(Std_CopyFile(dir / "link.dcm", dir / "A.DCM"));
    EXPECT_EQ(ReadText(dir / "A.DCM"), big);
    EXPECT_EQ(ReadText(dir / "a.dcm"), "other");

    // A missing source must be noticed before the target is created, or an empty file would stay
    // behind.
    EXPECT_FALSE(Std_CopyFile(dir / "missing", dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(Std_CopyFile(dir / "A.DCM", dir / "a.dcm/x"));  // destination cannot be opened
    EXPECT_FALSE(Std_CopyFile(dir / "A.DCM", "/dev/full"));      // every write fails
    // The failed copy must not remove a target that is a device.
    EXPECT_TRUE(fs::exists("/dev/full"));

    // The last argument allows an existing target to be replaced. With false the first copy
    // succeeds because c2.dcm does not exist yet, and the second is refused and leaves the content
    // alone.
    EXPECT_TRUE(Std_CopyFile2(dir / "A.DCM", dir / "c2.dcm", false));
    EXPECT_FALSE(Std_CopyFile2(dir / "a.dcm", dir / "c2.dcm", false));
    EXPECT_EQ(ReadText(dir / "c2.dcm"), big);
    EXPECT_TRUE(Std_CopyFile2(dir / "a.dcm", dir / "c2.dcm", true));
    EXPECT_EQ(ReadText(dir / "c2.dcm"), "other");
}

TEST(StdFiles, NamesAndExtensions) {
    struct Case {
        const char* file;
        const char* extension;
        const char* name;
        const char* csv;
    };
    // Both kinds of slash separate folders, and a dot in a folder name does not start an
    // extension: "/o.d/table" has none. A trailing dot is an extension of its own, so "c." becomes
    // "c.csv" and not "c..csv".
    const Case cases[] = {
        {"/out/table", "", "table", "/out/table.csv"},
        {"/out/table.txt", ".txt", "table.txt", "/out/table.csv"},
        {"C:\\out\\c.", ".", "c.", "C:\\out\\c.csv"},
        {"/o.d/table", "", "table", "/o.d/table.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Std_FileExtension(c.file), c.extension) << c.file;
        EXPECT_EQ(Std_ExtractFilename(c.file), c.name) << c.file;
        // The extension is taken from the pattern after the bar: "*.csv" gives ".csv", which
        // replaces the present extension or is appended.
        EXPECT_EQ(Std_CompleteExtensionFileName(c.file, "CSV File|*.csv"), c.csv) << c.file;
    }
    // A pattern without a dot has no extension to offer, and its star ends up in the name.
    EXPECT_EQ(Std_CompleteExtensionFileName("report", "All|*"), "report*");
    EXPECT_EQ(Std_WithoutForbiddenSigns("a b:c/d\\e?f<g>h"), "abcdefgh");

    // A slash is added unless the path already ends in either kind, so an empty path becomes the
    // root "/".
    for (auto [in, out] :
         {std::pair{"C:\\data\\", "C:\\data\\"}, {"/data/", "/data/"}, {"/data", "/data/"}, {"", "/"}}) {
        std::string path = in;
        Std_CorrectPathName(path);
        EXPECT_EQ(path, out);
    }
}

TEST(StdFiles, ChangeExtensionRenames) {
    TempDir dir;
    WriteText(dir / "x.dcm", "1");
    std::string newName;
    // "*" stands for no extension: x.dcm becomes plain x.
    EXPECT_TRUE(Std_ChangeExtensionFilename(dir / "x.dcm", "*", newName));
    EXPECT_EQ(newName, dir / "x");
    EXPECT_TRUE(Std_ChangeExtensionFilename(dir / "x", ".bak", newName));
    EXPECT_EQ(newName, dir / "x.bak");
    EXPECT_EQ(ReadText(dir / "x.bak"), "1");
    EXPECT_FALSE(Std_ChangeExtensionFilename(dir / "missing.dcm", ".bak", newName));
    // The new name is filled in even when the renaming fails, so it does not tell success; only
    // the return value does.
    EXPECT_EQ(newName, dir / "missing.bak");
    EXPECT_TRUE(Std_ChangeExtensionFilename(dir / "x.bak", "*", newName));  // "x" is free again
    // The name already has no extension, so source and target are the same. This succeeds,
    // although an existing target is otherwise refused.
    EXPECT_TRUE(Std_ChangeExtensionFilename(dir / "x", "*", newName));      // a name onto itself
    EXPECT_EQ(ReadText(dir / "x"), "1");
}

TEST(StdFiles, ChangeExtensionNeverReplacesAnExistingFile) {
    TempDir dir;
    WriteText(dir / "x.dcm", "new image");
    WriteText(dir / "x.bak", "older backup");
    WriteText(dir / "x", "bare");
    std::string newName;
    // Both targets, x.bak here and x below, exist already; the renaming must leave all three files
    // with their content.
    EXPECT_FALSE(Std_ChangeExtensionFilename(dir / "x.dcm", ".bak", newName));
    EXPECT_EQ(newName, dir / "x.bak");
    EXPECT_FALSE(Std_ChangeExtensionFilename(dir / "x.dcm", "*", newName));
    EXPECT_EQ(ReadText(dir / "x.dcm"), "new image");
    EXPECT_EQ(ReadText(dir / "x.bak"), "older backup");
    EXPECT_EQ(ReadText(dir / "x"), "bare");
}

TEST(StdFiles, SearchFilesInDirectoryListsOrdinaryFiles) {
    TempDir dir;
    // The last name creates a folder called sub.dcm, which fits the mask but is no file.
    for (const char* name : {"b.DCM", "a.dcm", "c.txt", "noext", ".hidden.dcm", "sub.dcm/inner"}) {
        WriteText(dir / name, "x");
    }
    std::string folder = dir.path();
    // A value no search can give, so the check below proves that count was set.
    int count = -5;
    // The folder is passed by reference and comes back with a trailing slash. The mask ignores
    // case, so b.DCM is found; the hidden file is left out, and the names come sorted and without
    // their folder.
    auto names = Std_SearchFilesInDirectory(folder, "*.dcm", count);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"a.dcm", "b.DCM"}));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(folder, dir.path() + "/");
    ASSERT_TRUE((names = Std_SearchFilesListInDirectory(dir.path(), "*.*", count)));
    // "*.*" also takes names without a dot: a.dcm, b.DCM, c.txt and noext.
    EXPECT_EQ(count, 4);
    // No match still gives a list, an empty one with count 0; only a missing folder gives null,
    // and then count keeps its old value.
    ASSERT_TRUE((names = Std_SearchFilesListInDirectory(dir.path(), "*.none", count)));
    EXPECT_EQ(count, 0);

    count = 7;
    std::string missing = dir / "none";
    EXPECT_FALSE(Std_SearchFilesInDirectory(missing, "*", count));
    EXPECT_EQ(count, 7);
}

TEST(StdFiles, ExistenceAndFolders) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    WriteText(dir / "f", "x");
    EXPECT_TRUE(Std_IsFileExist(dir / "f"));
    EXPECT_FALSE(Std_IsFileExist(dir.path()));
    EXPECT_TRUE(Std_IsDirectoryExist(dir.path(), true));
    fs::create_directory_symlink(dir.path(), dir / "link");
    // The second argument says whether a link to a folder counts as a folder.
    EXPECT_TRUE(Std_IsDirectoryExist(dir / "link", true));
    EXPECT_FALSE(Std_IsDirectoryExist(dir / "link", false));

    // Creates the missing parents p and p/q as well.
    EXPECT_TRUE(Std_MakeDirectory(dir / "p/q/r"));
    EXPECT_TRUE(Std_IsDirectoryExist(dir.path() + "\\p\\q\\r", true));  // '\' read as a separator
    EXPECT_TRUE(recorder.messages.empty());
    // f is a file and cannot hold a folder; unlike the calls above, this failure raises a dialog.
    EXPECT_FALSE(Std_MakeDirectory(dir / "f/sub"));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_EQ(recorder.messages[0].caption, "Error");

    EXPECT_FALSE(Std_DeleteFile(dir / "p"));  // never a folder
    EXPECT_TRUE(Std_RemoveFile(dir / "f"));
    EXPECT_FALSE(Std_RemoveFile(dir / "f"));

    // Kept so that the test can leave the temporary folder again before it is removed; the current
    // directory is shared by the whole process.
    const std::string before = Std_GetCurrentDirectory();
    EXPECT_TRUE(Std_ChangeCurrentDirectory(dir / "p"));
    EXPECT_EQ(Std_GetCurrentDirectory(), dir / "p");
    EXPECT_TRUE(Std_ChangeCurrentDirectory(before));
    EXPECT_FALSE(Std_ChangeCurrentDirectory(dir / "none"));
}
