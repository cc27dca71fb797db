/*
 * Tests the folder functions against real trees: a test fills a temporary folder, calls the
 * function, then looks at the disk again to see what went, what stayed and what was written.
 * Progress passes through a dialog handler, either the recording one, whose notes are read
 * afterwards, or a local one that interferes with a deletion while it runs. The handler is put in
 * place first, since the wait bar gets its view from it.
 */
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
    // Files and folders both count, and so does the folder itself: it, a, b, sub and sub/c make 5,
    // where the empty folder above gave 1.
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
    // The target of this link does not exist, so a check that follows links would take the link
    // for missing and leave it, and its folder could then not be removed.
    fs::create_symlink(outside / "nowhere", tree + "/dangling");

    EXPECT_TRUE(Std_DeleteDirectory(tree));
    // symlink_status looks at the path itself; plain exists would follow a link left there and
    // report false if its target were gone.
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
    WriteText(dir / "file", "x");
    // Folders that cannot be removed whoever runs the test: missing, a file, below a file.
    for (const std::string& folder : {std::string(), dir / "missing", dir / "file", dir / "file/sub"}) {
        EXPECT_FALSE(Std_DeleteDirectory(folder)) << folder;
        EXPECT_FALSE(Std_DeleteDirectoryWithProgression(folder, nullptr)) << folder;
    }
    EXPECT_EQ(ReadText(dir / "file"), "x");
}

namespace {

// A progress window that puts a file back into the folder being emptied at its first step, so
// that the folder cannot be removed, permissions or not.
class RefillingHandler final : public StdDialogHandler {
  public:
    explicit RefillingHandler(std::string folder) : folder_(std::move(folder)) {}
    int MessageDialog(const std::string&, TMsgDlgType, const std::string&) override { return mrOk; }
    int QuestionDialog(const std::string&, TMsgDlgType) override { return mrNo; }
    int ThreeButtonsDialog(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        return -1;
    }
    void ShowTextEditor(const std::vector<std::string>&) override {}
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return std::make_unique<View>(folder_); }

  private:
    struct View final : StdWaitBarView {
        explicit View(std::string folder) : folder(std::move(folder)) {}
        void SetTitle(const std::string&) override {}
        void SetAction(const std::string& action) override {
            // rfind with position 0 can match only at the start, so this asks whether the step's
            // text begins with the folder's path, as ".../tree/a/inner" does for ".../tree/a". The
            // flag limits the refill to one per view.
            if (action.rfind(folder, 0) == 0 && !refilled) {
                refilled = true;
                WriteText(folder + "/late", "x");
            }
        }
        void SetMaximum(int) override {}
        void SetPosition(int) override {}
        void SetProgressBarVisible(bool) override {}
        std::string folder;
        bool refilled = false;
    };
    std::string folder_;
};

}  // namespace

TEST(StdFolders, DeleteWithProgressionStopsAtAFolderThatCannotGo) {
    TempDir dir;
    WriteText(dir / "tree/a/inner", "x");
    RefillingHandler refill(dir / "tree/a");
    // Locals are destroyed in reverse order: the bar goes first, then the scope, then the handler,
    // which so outlives what points to it.
    StdScopedDialogHandler scope(&refill);
    TSTD_WAIT_BAR bar;
    // The late file keeps tree/a from being removed, and tree/a keeps tree, so the failure has to
    // travel up to the result.
    EXPECT_FALSE(Std_DeleteDirectoryWithProgression(dir / "tree", &bar));
    EXPECT_FALSE(fs::exists(dir / "tree/a/inner"));  // what could go, went
    EXPECT_TRUE(fs::exists(dir / "tree/a/late"));
    EXPECT_TRUE(fs::is_directory(dir / "tree"));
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
        // Three files, three steps: the folders s, s/t and empty go without a step of their own.
        bar.SetNbOfSteps(3);
        // Mode 0600 leaves the owner no search right on the tree, so unless it is given back an
        // ordinary user can reach nothing below it. Root is not held up by the mode.
        EXPECT_TRUE(Std_DeleteDirectoryWithProgression(tree, &bar));
    }
    EXPECT_FALSE(fs::exists(tree));
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    std::vector<std::string> actions = recorder.waitBars[0]->actions;
    actions.erase(actions.begin());  // the window's own text before the first step
    // The order in which a directory lists its entries is not defined, so the steps are sorted
    // before they are compared.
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

    // Names come back sorted and without their path; files are left out, hidden or not, while a
    // link to a folder counts as a folder.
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
    EXPECT_FALSE(fs::exists(dir / "other"));

    // Emptying is shallow: f1 goes, but the hidden file and the sub-folders with their files stay.
    Std_EmptyDirectory(dir / "src");
    EXPECT_FALSE(fs::exists(dir / "src/f1"));
    EXPECT_TRUE(fs::exists(dir / "src/.hidden"));
    EXPECT_EQ(ReadText(dir / "src/b/f2"), "2");
    EXPECT_EQ(ReadText(dir / "src/a/f3"), "3");
}

TEST(StdFolders, CopyDirectoryRefusesADestinationInsideItsSource) {
    TempDir dir;
    for (const char* name : {"a", "b", "sub/c", "sub/d"}) WriteText(dir / ("src/" + std::string(name)), "1");
    // The alias lies outside src but leads to src/sub, so alias/copy shows itself as inside only
    // once links are resolved.
    fs::create_directory_symlink(dir / "src/sub", dir / "alias");
    // The source itself or places below it, existing or not: src/../src/copy, for one, comes down
    // to src/copy. A copy into them would meet its own output.
    const std::string insides[] = {
        dir / "src",       dir / "src/", dir / "src/sub", dir / "src/new/deeper", dir / "src/../src/copy",
        dir / "alias/copy"};
    for (const auto& destination : insides) {
        EXPECT_FALSE(Std_CopyDirectory(dir / "src", destination)) << destination;
        // Six is src, a, b, sub, sub/c and sub/d; even one folder made before the refusal would
        // raise it.
        EXPECT_EQ(Std_NumberOfFiles(dir / "src"), 6) << destination;  // nothing written
    }
    EXPECT_TRUE(Std_CopyDirectory(dir / "src", dir / "srcx"));  // a sibling whose name starts alike
    EXPECT_EQ(Std_NumberOfFiles(dir / "srcx"), 6);
}
