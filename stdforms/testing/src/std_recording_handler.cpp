/*
 * Records dialog requests instead of showing them, so a test can answer them and check them later.
 * Creating the handler installs it through Std_SetDialogHandler and destroying it puts the earlier
 * one back, so nested handlers must end in reverse order. Questions take their answers from queues
 * that the test fills beforehand. A wait bar's state sits in a record shared by the handler's list
 * and the view given to the caller.
 */
#include <StdForms/std_recording_handler.h>

#include <algorithm>

namespace {

class RecordingWaitBarView final : public StdWaitBarView {
  public:
    explicit RecordingWaitBarView(std::shared_ptr<StdRecordingDialogHandler::WaitBar> r)
        : record(std::move(r)) {}
    // Only marks the record: the handler's list still holds it, so title, actions and advances
    // stay readable after the bar is gone.
    ~RecordingWaitBarView() override { record->alive = false; }
    void SetTitle(const std::string& title) override { record->title = title; }
    void SetAction(const std::string& action) override { record->actions.push_back(action); }
    void SetMaximum(int maximum) override { record->maximum = maximum; }
    void SetPosition(int position) override {
        // Counts changes, not calls: from position 0, the calls 5, 5, 3 add two, since the repeat
        // is ignored and a step back counts.
        if (position != record->position) ++record->advances;
        record->position = position;
    }
    void SetProgressBarVisible(bool visible) override { record->barVisible = visible; }

  private:
    std::shared_ptr<StdRecordingDialogHandler::WaitBar> record;
};

}  // namespace

StdRecordingDialogHandler::StdRecordingDialogHandler() : previous(Std_SetDialogHandler(this)) {}

StdRecordingDialogHandler::~StdRecordingDialogHandler() {
    Std_SetDialogHandler(previous);
}

int StdRecordingDialogHandler::MessageDialog(const std::string& text, TMsgDlgType kind,
                                             const std::string& caption) {
    messages.push_back({text, kind, caption, ""});
    return mrOk;
}

int StdRecordingDialogHandler::DetailedMessageDialog(const std::string& text, const std::string& details,
                                                     TMsgDlgType kind, const std::string& caption) {
    messages.push_back({text, kind, caption, details});
    return mrOk;
}

int StdRecordingDialogHandler::QuestionDialog(const std::string& text, TMsgDlgType kind) {
    questions.push_back({text, kind, "", ""});
    // Answers are used in order, then mrNo: with only mrYes queued, the first question gets mrYes
    // and the second mrNo.
    if (questionAnswers.empty()) return mrNo;
    int answer = questionAnswers.front();
    questionAnswers.pop_front();
    return answer;
}

int StdRecordingDialogHandler::ThreeButtonsDialog(const std::string& text, const std::string& caption1,
                                                  const std::string& caption2, const std::string& caption3) {
    threeButtons.push_back({text, caption1, caption2, caption3});
    // -1 is no button's number, so an unanswered request can't pass for a choice.
    if (threeButtonsAnswers.empty()) return -1;
    int answer = threeButtonsAnswers.front();
    threeButtonsAnswers.pop_front();
    return answer;
}

void StdRecordingDialogHandler::ShowTextEditor(const std::vector<std::string>& lines) {
    textEditors.push_back(lines);
}

std::unique_ptr<StdWaitBarView> StdRecordingDialogHandler::CreateWaitBar() {
    auto record = std::make_shared<WaitBar>();
    waitBars.push_back(record);
    return std::make_unique<RecordingWaitBarView>(record);
}

bool StdRecordingDialogHandler::HasMessage(const std::string& text) const {
    return std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.text == text; });
}

int StdRecordingDialogHandler::OpenWaitBars() const {
    return static_cast<int>(
        std::count_if(waitBars.begin(), waitBars.end(), [](const auto& w) { return w->alive; }));
}

void StdRecordingDialogHandler::Clear() {
    messages.clear();
    questions.clear();
    threeButtons.clear();
    textEditors.clear();
    // A view still open keeps its own record, but OpenWaitBars no longer counts it.
    waitBars.clear();
    questionAnswers.clear();
    threeButtonsAnswers.clear();
}
