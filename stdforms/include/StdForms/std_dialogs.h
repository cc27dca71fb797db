// Standard dialogs: the modal message, question and three-button boxes that every deliverable
// uses to talk to the user, and the handler that decides how they are shown. Libraries call
// these functions only; the program installs a windowed handler, tests install a recording one,
// and with no handler messages go to standard error and questions take their default answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Message kinds, numbered as the callers pass them.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// Message box with one OK button; an empty caption keeps the kind's own caption. Returns mrOk.
int Std_MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption);

// The same box showing text, with details (the full account behind it) that the user can open below
// it; empty details make it Std_MessageDialog. A handler that keeps no details shows the text alone.
int Std_DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption);

// One box for several messages (one each, a file's refusal say): the box lists the first line of
// each, at most maxLines of them (the others counted), and its details hold every message whole
// when any has more than its first line. Nothing is shown for no message. Returns mrOk.
int Std_MessageLinesDialog(const std::vector<std::string>& messages, TMsgDlgType kind,
                           const std::string& caption, size_t maxLines = 20);

// Messages under a heading of their own ("7 files skipped:"), for Std_MessageGroupsDialog.
struct StdMessageGroup {
    std::string heading;  // none when empty
    std::vector<std::string> messages;
};

// One box for a text and groups of messages, each listed as Std_MessageLinesDialog lists them: the text
// whole, then each group that holds messages, its heading and the first line of each message. At most
// maxLines message lines in all, shared out so that every group shows some, the others counted in
// their group. The details hold each group's heading and messages whole, when a message has more than
// its first line or is not listed. A group without messages is left out; with no message at all the
// text alone is shown (nothing for no text either). Returns mrOk.
int Std_MessageGroupsDialog(const std::string& text, const std::vector<StdMessageGroup>& groups,
                            TMsgDlgType kind, const std::string& caption, size_t maxLines = 20);

// Yes / No question, No being the default. Kind 0..3 selects the icon, any other value the custom
// kind. Returns mrYes or mrNo.
int Std_QuestionDialog(const std::string& text, int kind);

// Three captioned buttons: returns 1, 2 or 3 for the button pressed, -1 when the window was
// closed otherwise.
int Std_ThreeButtonsDialog(const std::string& text, const std::string& caption1, const std::string& caption2,
                           const std::string& caption3);

// Shows the lines in the text editor window, modally. The lines stay the caller's.
void Std_ShowTextEditor(const std::vector<std::string>& lines);

// Kind given to Std_QuestionDialog mapped to a message kind (0..3 as they are, others custom).
TMsgDlgType Std_KindFromInt(int kind);

// The caption a message box shows for a kind when the caller gives none.
const char* Std_DefaultCaption(TMsgDlgType kind);

// What a progress window looks like on screen. TSTD_WAIT_BAR keeps the state and the stepping
// rule; a view only displays what it is told.
class StdWaitBarView {
  public:
    virtual ~StdWaitBarView() = default;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetAction(const std::string& action) = 0;  // also repaints the header at once
    virtual void SetMaximum(int maximum) = 0;
    virtual void SetPosition(int position) = 0;  // also repaints the bar at once
    virtual void SetProgressBarVisible(bool visible) = 0;
};

// Where the standard dialogs go. Exactly one handler is current at a time.
class StdDialogHandler {
  public:
    virtual ~StdDialogHandler() = default;
    virtual int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) = 0;
    // A handler that keeps no details shows the text as a message.
    virtual int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                                      const std::string& caption) {
        static_cast<void>(details);
        return MessageDialog(text, kind, caption);
    }
    virtual int QuestionDialog(const std::string& text, TMsgDlgType kind) = 0;
    virtual int ThreeButtonsDialog(const std::string& text, const std::string& caption1,
                                   const std::string& caption2, const std::string& caption3) = 0;
    virtual void ShowTextEditor(const std::vector<std::string>& lines) = 0;
    // A new progress window, shown at once; the busy cursor shows while any exists.
    [[nodiscard]] virtual std::unique_ptr<StdWaitBarView> CreateWaitBar() = 0;
};

// Installs a handler (borrowed: it must outlive its use) and returns the previous one.
// nullptr restores the default handler.
StdDialogHandler* Std_SetDialogHandler(StdDialogHandler* handler);

// The current handler (the default one when none was installed).
StdDialogHandler& Std_GetDialogHandler();

// Installs a handler for the lifetime of a scope, then puts the previous one back.
class StdScopedDialogHandler {
  public:
    explicit StdScopedDialogHandler(StdDialogHandler* handler) : previous_(Std_SetDialogHandler(handler)) {}
    ~StdScopedDialogHandler() { Std_SetDialogHandler(previous_); }
    StdScopedDialogHandler(const StdScopedDialogHandler&) = delete;
    StdScopedDialogHandler& operator=(const StdScopedDialogHandler&) = delete;

  private:
    StdDialogHandler* previous_;
};

// A handler that passes every dialog on to another (the one current when it is made, usually): a
// derived handler overrides what it takes over.
class StdForwardingHandler : public StdDialogHandler {
  public:
    explicit StdForwardingHandler(StdDialogHandler& next) : next_(next) {}
    StdForwardingHandler(const StdForwardingHandler&) = delete;
    StdForwardingHandler& operator=(const StdForwardingHandler&) = delete;
    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override {
        return next_.MessageDialog(text, kind, caption);
    }
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override {
        return next_.DetailedMessageDialog(text, details, kind, caption);
    }
    int QuestionDialog(const std::string& text, TMsgDlgType kind) override {
        return next_.QuestionDialog(text, kind);
    }
    int ThreeButtonsDialog(const std::string& text, const std::string& caption1, const std::string& caption2,
                           const std::string& caption3) override {
        return next_.ThreeButtonsDialog(text, caption1, caption2, caption3);
    }
    void ShowTextEditor(const std::vector<std::string>& lines) override { next_.ShowTextEditor(lines); }
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return next_.CreateWaitBar(); }

  protected:
    // The handler dialogs are passed on to.
    StdDialogHandler& Next() { return next_; }

  private:
    StdDialogHandler& next_;
};

// A handler that takes the messages over from its construction to its destruction (it installs
// itself), passing every other dialog on to the handler that was current: a derived handler says
// what becomes of a message (held back for a report, shown once per run).
class StdMessageTakingHandler : public StdForwardingHandler {
  public:
    StdMessageTakingHandler() : StdForwardingHandler(Std_GetDialogHandler()), scope_(this) {}
    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override = 0;
    // Taken over as a message of its text.
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override {
        return StdDialogHandler::DetailedMessageDialog(text, details, kind, caption);
    }

  private:
    StdScopedDialogHandler scope_;
};
