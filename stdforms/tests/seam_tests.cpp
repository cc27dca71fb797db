#include <StdForms/std_dialogs.h>
#include <StdForms/std_held_messages.h>
#include <StdForms/std_recording_handler.h>
#include <StdForms/std_wait_bar.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

namespace {

// Stand-in for a library routine that reports a failure to the user.
bool InvertSingular() {
    Std_MessageDialog("Matrice non inversible", mtInformation, "Information");
    return false;
}

}  // namespace

TEST(DialogSeam, LibraryMessageReachesRecorderWithoutWindow) {
    StdRecordingDialogHandler recorder;
    EXPECT_FALSE(InvertSingular());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Matrice non inversible");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST(DialogSeam, QuestionsAnswerAsToldThenDefault) {
    StdRecordingDialogHandler recorder;
    recorder.QueueQuestionAnswer(mrYes);
    recorder.QueueThreeButtonsAnswer(2);
    EXPECT_EQ(Std_QuestionDialog("Save the new dicom file ?", 3), mrYes);
    EXPECT_EQ(Std_QuestionDialog("again ?", 3), mrNo);
    EXPECT_EQ(Std_ThreeButtonsDialog("Save?", "Oui", "Non", "Annuler"), 2);
    EXPECT_EQ(Std_ThreeButtonsDialog("Save?", "Oui", "Non", "Annuler"), -1);
    ASSERT_EQ(recorder.questions.size(), 2u);
    EXPECT_EQ(recorder.questions[0].kind, mtConfirmation);
    EXPECT_EQ(recorder.threeButtons[0].caption3, "Annuler");
}

TEST(DialogSeam, RecorderRestoresPreviousHandler) {
    StdDialogHandler* before = &Std_GetDialogHandler();
    {
        StdRecordingDialogHandler outer;
        {
            StdRecordingDialogHandler inner;
            Std_MessageDialog("x", mtError, "");
            EXPECT_EQ(inner.messages.size(), 1u);
            EXPECT_TRUE(outer.messages.empty());
        }
        EXPECT_EQ(&Std_GetDialogHandler(), &outer);
    }
    EXPECT_EQ(&Std_GetDialogHandler(), before);
}

// Held messages: a message said again is held once; the caller shows them all, the first only (a
// failed read, whose later messages are its consequences) or none; questions go on at once.
TEST(DialogSeam, HeldMessagesAreShownAsTheCallerDecides) {
    struct Case {
        const char* what;
        int release;  // 0 all, 1 the first only, 2 none (dropped)
        std::vector<std::string> shown;
    };
    const Case cases[] = {{"all", 0, {"first", "second"}}, {"failed", 1, {"first"}}, {"dropped", 2, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdRecordingDialogHandler recorder;
        recorder.QueueQuestionAnswer(mrYes);
        StdHeldMessages held(Std_GetDialogHandler());
        {
            const StdScopedDialogHandler scope(&held);
            for (const char* text : {"first", "second", "first"})
                Std_MessageDialog(text, mtInformation, "Information");
            EXPECT_EQ(Std_QuestionDialog("go on ?", 3), mrYes);
        }
        EXPECT_EQ(recorder.questions.size(), 1u);
        EXPECT_TRUE(recorder.messages.empty());
        ASSERT_EQ(held.Messages().size(), 2u);
        if (c.release == 2) held.Drop();
        held.Release(c.release == 1);
        std::vector<std::string> shown;
        for (const auto& m : recorder.messages) shown.push_back(m.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(held.Messages().empty());
    }
}

TEST(DialogSeam, DefaultHandlerTakesDefaultAnswers) {
    ASSERT_EQ(Std_SetDialogHandler(nullptr), nullptr);
    EXPECT_EQ(Std_MessageDialog("to stderr", mtWarning, ""), mrOk);
    EXPECT_EQ(Std_QuestionDialog("to stderr", 3), mrNo);
    EXPECT_EQ(Std_ThreeButtonsDialog("to stderr", "a", "b", "c"), -1);
    TSTD_WAIT_BAR bar;  // no window and no failure
    bar.Step("x");
    EXPECT_EQ(bar.GetPosition(), 10);
}

TEST(DialogSeam, KindMapping) {
    const std::pair<int, TMsgDlgType> cases[] = {{0, mtWarning},      {1, mtError},  {2, mtInformation},
                                                 {3, mtConfirmation}, {4, mtCustom}, {-1, mtCustom},
                                                 {99, mtCustom}};
    for (auto [in, out] : cases) EXPECT_EQ(Std_KindFromInt(in), out) << in;
}

struct StepCase {
    int steps;  // -1: keep the creation default
    int calls;
    int maximum;
    int position;
};

TEST(WaitBar, StepArithmetic) {
    const StepCase cases[] = {
        {-1, 0, 100, 0},                     // creation: maximum 100, position 0
        {-1, 10, 100, 100},                  // ten steps fill the default bar
        {4, 1, 20, 5},                       // each step adds 5
        {4, 4, 20, 20},     {4, 9, 20, 20},  // extra steps leave it full
        {0, 3, 0, 0},                        // zero steps: text only
        {300, 2, 1500, 10},
    };
    for (const auto& c : cases) {
        StdRecordingDialogHandler recorder;
        TSTD_WAIT_BAR bar;
        if (c.steps >= 0) bar.SetNbOfSteps(c.steps);
        for (int i = 0; i < c.calls; ++i) bar.Step("item " + std::to_string(i));
        EXPECT_EQ(bar.GetMaximum(), c.maximum) << c.steps << "/" << c.calls;
        EXPECT_EQ(bar.GetPosition(), c.position) << c.steps << "/" << c.calls;
        EXPECT_EQ(recorder.waitBars.at(0)->maximum, c.maximum);
        EXPECT_EQ(recorder.waitBars.at(0)->position, c.position);
    }
}

TEST(WaitBar, RecorderSeesTitleTextsAndLifetime) {
    StdRecordingDialogHandler recorder;
    {
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Optimization in progress");
        bar.SetNbOfSteps(300);
        bar.Step("a");
        bar.SetNbOfSteps(10);  // the position is kept
        EXPECT_EQ(bar.GetPosition(), 5);
        bar.Step("b");
        EXPECT_EQ(recorder.OpenWaitBars(), 1);
    }
    EXPECT_EQ(recorder.OpenWaitBars(), 0);
    const auto& record = *recorder.waitBars.at(0);
    EXPECT_EQ(record.title, "Optimization in progress");
    EXPECT_EQ(record.actions, (std::vector<std::string>{"Action", "a", "b"}));
    EXPECT_EQ(record.position, 10);
    EXPECT_EQ(record.advances, 10);  // one position at a time
}

TEST(WaitBar, SetPositionMovesOnceWithinTheBar) {
    StdRecordingDialogHandler recorder;
    TSTD_WAIT_BAR bar;
    bar.SetNbOfSteps(40);
    for (const auto& [to, at] : {std::pair{150, 150}, {-3, 0}, {900, 200}}) {
        bar.SetPosition(to);
        EXPECT_EQ(bar.GetPosition(), at) << to;
    }
    EXPECT_EQ(recorder.waitBars.at(0)->position, 200);
    EXPECT_EQ(recorder.waitBars.at(0)->advances, 3);
}

// A scan stepping thousands of times a second: its window takes the title and first action at
// once, then the latest state at most once per interval, whatever the number of steps between.
TEST(WaitBar, PacedBarsReachTheirWindowAtTheIntervalWithTheLatestState) {
    StdRecordingDialogHandler recorder;
    double clock = 100.0;
    {
        StdPacedWaitBars paced(0.04, [&] { return clock; });
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Processing files ...");
        bar.SetNbOfSteps(30000);
        ASSERT_EQ(recorder.waitBars.size(), 1u);
        const auto& window = *recorder.waitBars[0];
        EXPECT_EQ(window.title, "Processing files ...");
        for (int i = 1; i <= 30000; ++i) {
            bar.Step("File " + std::to_string(i));
            clock += 1e-4;  // 0.1 ms a file: 3 s in all
        }
        // 3 s at 25 a second, the first step besides.
        EXPECT_GE(window.actions.size(), 70u);
        EXPECT_LE(window.actions.size(), 80u);
        EXPECT_EQ(window.actions[1], "File 1");
        // What it shows is the state of the last change passed on, never one older.
        const std::string& last = window.actions.back();
        const int shown = std::stoi(last.substr(5));
        EXPECT_GT(shown, 29500);
        EXPECT_EQ(window.position, 5 * (shown - 1));  // passed on with its step's action, before it moves
        EXPECT_EQ(window.maximum, 150000);
        // Questions and messages go on to the handler that was current.
        Std_MessageDialog("done", mtInformation, "Information");
        EXPECT_TRUE(recorder.HasMessage("done"));
    }
    // Gone with its scope: the next bar's window takes every change.
    TSTD_WAIT_BAR bar;
    bar.SetNbOfSteps(3);
    for (int i = 0; i < 3; ++i) bar.Step("again");
    EXPECT_EQ(recorder.waitBars.at(1)->advances, 15);
}

// Several messages in one box: the box lists the first line of each (at most maxLines, the rest
// counted); the details hold every message whole, and only when one has more than its first line.
TEST(DialogSeam, MessageLinesShowFirstLinesAndKeepTheWholeInDetails) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        size_t maxLines;
        std::string text, details;
    };
    const Case cases[] = {
        {"one line each",
         {"a.dcm is not opened: it is cut.", "b.dcm is not opened: it is cut."},
         20,
         "a.dcm is not opened: it is cut.\nb.dcm is not opened: it is cut.",
         ""},
        {"summary and figures",
         {"a.dcm would cost too much.\n  40,000 elements\n  800,000,000 steps", "b.dcm is cut.",
          "c.dcm would cost too much.\n  20,000 creators"},
         20,
         "a.dcm would cost too much.\nb.dcm is cut.\nc.dcm would cost too much.",
         "a.dcm would cost too much.\n  40,000 elements\n  800,000,000 steps\n\nb.dcm is cut.\n\n"
         "c.dcm would cost too much.\n  20,000 creators"},
        {"more than the box lists", {"1", "2", "3", "4"}, 2, "1\n2\n... and 2 more.", "1\n2\n3\n4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler recorder;
        EXPECT_EQ(Std_MessageLinesDialog(c.messages, mtInformation, "Information", c.maxLines), mrOk);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, c.text);
        EXPECT_EQ(recorder.messages[0].details, c.details);
        EXPECT_EQ(recorder.messages[0].caption, "Information");
    }
    StdRecordingDialogHandler recorder;
    Std_MessageLinesDialog({}, mtInformation, "Information");
    EXPECT_TRUE(recorder.messages.empty());
    // Held back by a reader's holder, a detailed message keeps its details until it is shown.
    {
        StdHeldMessages held(Std_GetDialogHandler());
        {
            const StdScopedDialogHandler scope(&held);
            Std_DetailedMessageDialog("summary", "summary\nfigures", mtError, "Error");
        }
        held.Release(false);
    }
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].details, "summary\nfigures");
}

// A text above groups of messages, each under its heading: the lines are shared out between the
// groups so that a long one never hides a short one, each group counting what it does not list; the
// details hold the headings and every message whole. Empty groups are left out, and without any
// message the text stands alone.
TEST(DialogSeam, MessageGroupsShareTheLinesUnderTheirHeadings) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<StdMessageGroup> groups;
        size_t maxLines;
        std::string shown, details;
    };
    const std::vector<std::string> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    const Case cases[] = {
        {"every line listed",
         "3 saved",
         {{"2 skipped:", {"a: cut", "b: not an image"}}, {"1 refused:", {"c: not written"}}},
         20,
         "3 saved\n2 skipped:\na: cut\nb: not an image\n1 refused:\nc: not written",
         ""},
        {"a long group beside a short one",
         "0 saved",
         {{"10 skipped:", ten}, {"2 refused:", {"x", "y"}}},
         4,
         "0 saved\n10 skipped:\n1\n2\n... and 8 more.\n2 refused:\nx\ny",
         "10 skipped:\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n\n2 refused:\nx\ny"},
        {"an empty group and figures",
         "1 saved",
         {{"0 skipped:", {}}, {"1 refused:", {"c: too costly\n  40,000 elements"}}},
         20,
         "1 saved\n1 refused:\nc: too costly",
         "1 refused:\nc: too costly\n  40,000 elements"},
        {"no message", "2 saved", {{"0 skipped:", {}}}, 20, "2 saved", ""},
        {"a group without heading", "These failed:", {{"", {"a", "b"}}}, 20, "These failed:\na\nb", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler recorder;
        EXPECT_EQ(Std_MessageGroupsDialog(c.text, c.groups, mtInformation, "Information", c.maxLines), mrOk);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, c.shown);
        EXPECT_EQ(recorder.messages[0].details, c.details);
        EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    }
    StdRecordingDialogHandler recorder;
    Std_MessageGroupsDialog("", {{"0 skipped:", {}}}, mtInformation, "Information");
    EXPECT_TRUE(recorder.messages.empty());
}
