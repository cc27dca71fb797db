#include <Standard/std_folders.h>
#include <StdForms/std_recording_handler.h>
#include <StdForms/std_wait_bar.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "std_test_util.h"

namespace fs = std::filesystem;

TEST(StdFolders, NumberOfFiles) {
    TempDir dir;
    EXPECT_EQ(Std_NumberOfFiles(dir.path()), 1);
    EXPECT_EQ(Std_NumberOfFiles(dir / "missing"), -1);
    WriteText(dir / "a", "1");
    WriteText(dir / "b", "2");
    WriteText(dir / "sub/c", "3");
    EXPECT_EQ(Std_NumberOfFiles(dir.path()), 5);
    EXPECT_EQ(Std_NumberOfFiles(dir.path() + "/"), 5);
    fs::create_directory_symlink(dir.path(), dir / "sub/loop");  // counted once, not endlessly
    EXPECT_EQ(Std_NumberOfFiles(dir.path()), 6);
}

TEST(StdFolders, DeleteNeverFollowsLinksOutOfTheTree) {
    TempDir outside, dir;
    WriteText(outside / "keep/patient.dcm", "precious");
    WriteText(outside / "file.dcm", "precious too");
    const std::string tree = dir / "export";
    WriteText(tree + "/a.dcm", "1");
    WriteText(tree + "/sub/deep/b.dcm", "2");
    fs::create_directory_symlink(outside / "keep", tree + "/sub/linked_folder");
    fs::create_symlink(outside / "file.dcm", tree + "/linked_file.dcm");
    fs::create_symlink(outside / "nowhere", tree + "/dangling");

    EXPECT_TRUE(Std_DeleteDirectory(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadText(outside / "keep/patient.dcm"), "precious");
    EXPECT_EQ(ReadText(outside / "file.dcm"), "precious too");

    // A link given as the folder itself goes, and nothing behind it.
    fs::create_directory_symlink(outside / "keep", dir / "link");
    EXPECT_TRUE(Std_DeleteDirectory(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(ReadText(outside / "keep/patient.dcm"), "precious");
}

TEST(StdFolders, DeleteReportsFailures) {
    TempDir dir;
    EXPECT_FALSE(Std_DeleteDirectory(""));
    EXPECT_FALSE(Std_DeleteDirectory(dir / "missing"));
    WriteText(dir / "file", "x");
    EXPECT_FALSE(Std_DeleteDirectory(dir / "file"));
    EXPECT_TRUE(fs::exists(dir / "file"));

    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    WriteText(dir / "tree/locked/inner", "x");
    WriteText(dir / "tree/free", "x");
    ::chmod((dir / "tree/locked").c_str(), 0500);
    EXPECT_FALSE(Std_DeleteDirectory(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree/free"));  // what could go, went
    EXPECT_TRUE(fs::exists(dir / "tree/locked/inner"));
    ::chmod((dir / "tree/locked").c_str(), 0700);
}

TEST(StdFolders, DeleteWithProgressionStepsPerFile) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    const std::string tree = dir / "out";
    WriteText(tree + "/a", "1");
    WriteText(tree + "/s/b", "2");
    WriteText(tree + "/s/t/c", "3");
    fs::create_directories(tree + "/empty");
    ::chmod(tree.c_str(), 0600);  // made searchable again before emptying
    {
        TSTD_WAIT_BAR bar;
        bar.SetNbOfSteps(3);
        EXPECT_TRUE(Std_DeleteDirectoryWithProgression(tree, &bar));
    }
    EXPECT_FALSE(fs::exists(tree));
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    std::vector<std::string> actions = recorder.waitBars[0]->actions;
    actions.erase(actions.begin());  // the window's own text before the first step
    std::sort(actions.begin(), actions.end());
    EXPECT_EQ(actions, (std::vector<std::string>{tree + "/a", tree + "/s/b", tree + "/s/t/c"}));

    EXPECT_FALSE(Std_DeleteDirectoryWithProgression(dir / "missing", nullptr));
    WriteText(dir / "plain/x", "1");
    EXPECT_TRUE(Std_DeleteDirectoryWithProgression(dir / "plain/", nullptr));  // no window to step
}

TEST(StdFolders, SubFoldersEmptyingAndCopying) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    WriteText(dir / "src/f1", "1");
    WriteText(dir / "src/.hidden", "h");
    WriteText(dir / "src/b/f2", "2");
    WriteText(dir / "src/a/f3", "3");
    fs::create_directory_symlink(dir / "src/a", dir / "src/c_link");

    const std::vector<std::string> expected{"a", "b", "c_link"};
    EXPECT_EQ(Std_SearchDirectoryInDirectory(dir / "src"), expected);
    EXPECT_EQ(Std_SearchDirectoryInDirectory(dir / "src/"), expected);
    EXPECT_TRUE(Std_SearchDirectoryInDirectory(dir / "missing").empty());
    EXPECT_TRUE(recorder.messages.empty());

    EXPECT_TRUE(Std_CopyDirectory(dir / "src", dir / "new/dest"));
    EXPECT_EQ(ReadText(dir / "new/dest/f1"), "1");
    EXPECT_EQ(ReadText(dir / "new/dest/.hidden"), "h");
    EXPECT_EQ(ReadText(dir / "new/dest/b/f2"), "2");
    EXPECT_TRUE(fs::is_symlink(dir / "new/dest/c_link"));
    WriteText(dir / "src/f1", "changed");
    EXPECT_TRUE(Std_CopyDirectory(dir / "src", dir / "new/dest"));  // replaces without asking
    EXPECT_EQ(ReadText(dir / "new/dest/f1"), "changed");
    EXPECT_FALSE(Std_CopyDirectory(dir / "missing", dir / "other"));

    Std_EmptyDirectory(dir / "src");
    EXPECT_FALSE(fs::exists(dir / "src/f1"));
    EXPECT_TRUE(fs::exists(dir / "src/.hidden"));
    EXPECT_EQ(ReadText(dir / "src/b/f2"), "2");
    EXPECT_EQ(ReadText(dir / "src/a/f3"), "3");
}
