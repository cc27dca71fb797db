// A dialog handler for tests: it keeps every message, question, three-button choice, text-editor
// call and progress window it is asked for, answers as the test says, and opens no window.
// Constructing one installs it; destroying it puts the previous handler back.
#pragma once

#include <StdForms/std_dialogs.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class StdRecordingDialogHandler final : public StdDialogHandler {
  public:
    struct Message {
        std::string text;
        TMsgDlgType kind;
        std::string caption;
        std::string details;  // of a detailed message
    };
    struct ThreeButtons {
        std::string text, caption1, caption2, caption3;
    };
    struct WaitBar {
        std::string title;
        std::vector<std::string> actions;  // every text shown, in order
        int maximum = 0;
        int position = 0;
        int advances = 0;  // position changes after creation
        bool barVisible = true;
        bool alive = true;
    };

    StdRecordingDialogHandler();
    ~StdRecordingDialogHandler() override;

    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override;
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override;
    int QuestionDialog(const std::string& text, TMsgDlgType kind) override;
    int ThreeButtonsDialog(const std::string& text, const std::string& caption1, const std::string& caption2,
                           const std::string& caption3) override;
    void ShowTextEditor(const std::vector<std::string>& lines) override;
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override;

    // Answers given to the next questions / three-button dialogs, in order; when none is queued
    // the default answer is used (No, and -1 for a closed three-button window).
    void QueueQuestionAnswer(int answer) { questionAnswers.push_back(answer); }
    void QueueThreeButtonsAnswer(int answer) { threeButtonsAnswers.push_back(answer); }

    // True when some message has exactly this text.
    bool HasMessage(const std::string& text) const;
    int OpenWaitBars() const;
    void Clear();

    std::vector<Message> messages;
    std::vector<Message> questions;
    std::vector<ThreeButtons> threeButtons;
    std::vector<std::vector<std::string>> textEditors;
    std::vector<std::shared_ptr<WaitBar>> waitBars;

  private:
    std::deque<int> questionAnswers;
    std::deque<int> threeButtonsAnswers;
    StdDialogHandler* previous;
};
