/*
 * Sends each standard dialog to one current handler, held in a file-level pointer that is looked
 * up anew at every call. While that pointer is null, a console handler writes to standard error
 * and answers at once. The list boxes are composed here, not in the handlers:
 * Std_MessageLinesDialog wraps its messages as a single group, Std_MessageGroupsDialog builds the
 * visible text and the details, and the result leaves through Std_DetailedMessageDialog, which
 * turns into a plain message when the details are empty.
 */
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cstdio>

namespace {

// Without a screen: messages go to standard error, questions take their default answer.
class ConsoleDialogHandler final : public StdDialogHandler {
  public:
    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override {
        // Both branches give a temporary string (caption is copied), and the reference keeps it
        // alive until the function returns, so shown.c_str() stays valid in the call below.
        const std::string& shown = caption.empty() ? std::string(Std_DefaultCaption(kind)) : caption;
        std::fprintf(stderr, "[%s] %s\n", shown.c_str(), text.c_str());
        return mrOk;
    }
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override {
        MessageDialog(text, kind, caption);
        if (!details.empty()) std::fprintf(stderr, "%s\n", details.c_str());
        return mrOk;
    }
    int QuestionDialog(const std::string& text, TMsgDlgType kind) override {
        std::fprintf(stderr, "[%s] %s -> No\n", Std_DefaultCaption(kind), text.c_str());
        return mrNo;
    }
    int ThreeButtonsDialog(const std::string& text, const std::string&, const std::string&,
                           const std::string&) override {
        // No button is the default one: answer as if the window had been closed.
        std::fprintf(stderr, "%s -> closed\n", text.c_str());
        return -1;
    }
    void ShowTextEditor(const std::vector<std::string>& lines) override {
        for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Callers must accept null: TSTD_WAIT_BAR then keeps its state without displaying it, and
    // StdPacedWaitBars passes the null on.
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return nullptr; }
};

ConsoleDialogHandler consoleHandler;
// Null stands for consoleHandler, so the null that Std_SetDialogHandler returns for a first
// installation restores the default when it is passed back in.
StdDialogHandler* currentHandler = nullptr;

}  // namespace

TMsgDlgType Std_KindFromInt(int kind) {
    switch (kind) {
        case 0: return mtWarning;
        case 1: return mtError;
        case 2: return mtInformation;
        case 3: return mtConfirmation;
        default: return mtCustom;
    }
}

const char* Std_DefaultCaption(TMsgDlgType kind) {
    switch (kind) {
        case mtWarning: return "Warning";
        case mtError: return "Error";
        case mtInformation: return "Information";
        case mtConfirmation: return "Confirm";
        default: return "";
    }
}

// Nested installations must be undone in reverse order, because each caller puts back the pointer
// it was given; out of order, a handler already destroyed could become current again.
StdDialogHandler* Std_SetDialogHandler(StdDialogHandler* handler) {
    StdDialogHandler* previous = currentHandler;
    currentHandler = handler;
    return previous;
}

StdDialogHandler& Std_GetDialogHandler() {
    return currentHandler ? *currentHandler : consoleHandler;
}

int Std_MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) {
    return Std_GetDialogHandler().MessageDialog(text, kind, caption);
}

int Std_DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) {
    if (details.empty()) return Std_MessageDialog(text, kind, caption);
    return Std_GetDialogHandler().DetailedMessageDialog(text, details, kind, caption);
}

int Std_MessageLinesDialog(const std::vector<std::string>& messages, TMsgDlgType kind,
                           const std::string& caption, size_t maxLines) {
    return Std_MessageGroupsDialog(std::string(), {{std::string(), messages}}, kind, caption, maxLines);
}

int Std_MessageGroupsDialog(const std::string& text, const std::vector<StdMessageGroup>& groups,
                            TMsgDlgType kind, const std::string& caption, size_t maxLines) {
    std::vector<const StdMessageGroup*> held;
    for (const StdMessageGroup& group : groups)
        if (!group.messages.empty()) held.push_back(&group);
    if (held.empty()) return text.empty() ? mrOk : Std_MessageDialog(text, kind, caption);
    // The lines are dealt to the groups in turn: a long group never hides a short one.
    std::vector<size_t> listed(held.size(), 0);
    // Each round gives one line to every group that still has unlisted messages, until the lines
    // run out or a round deals none. With maxLines 5 and groups of 10, 1 and 3 messages, the
    // rounds give 1, 1, 1 and then 2, 1, 2. A maxLines of 0 counts as 1, and dealt starts at 1
    // just to enter the first round.
    for (size_t left = std::max<size_t>(maxLines, 1), dealt = 1; left > 0 && dealt > 0;) {
        dealt = 0;
        for (size_t g = 0; g < held.size() && left > 0; ++g)
            if (listed[g] < held[g]->messages.size()) ++listed[g], --left, ++dealt;
    }
    std::string shown = text, details;
    bool longer = false;
    const auto line = [](std::string& to, const std::string& added) {
        to += (to.empty() ? "" : "\n") + added;
    };
    for (size_t g = 0; g < held.size(); ++g) {
        const std::vector<std::string>& messages = held[g]->messages;
        if (!held[g]->heading.empty()) {
            line(shown, held[g]->heading);
            details += (details.empty() ? "" : "\n\n") + held[g]->heading;
        } else if (!details.empty()) {
            // This newline and the one added for the group's first message make the blank line
            // between groups. After a heading, the second newline alone puts the message directly
            // below it.
            details += "\n";
        }
        // Every message goes whole into the details, listed or not. Messages "a", "b" and "c\nd"
        // become "a\nb\n\nc\nd": the blank line appears when either neighbour has several lines.
        for (size_t i = 0; i < messages.size(); ++i) {
            const std::string& message = messages[i];
            const size_t end = message.find('\n');
            longer = longer || end != std::string::npos;
            if (i < listed[g]) line(shown, message.substr(0, end));
            // A blank line between two messages of several lines each.
            details +=
                (details.empty()                                                               ? ""
                 : i == 0                                                                      ? "\n"
                 : end != std::string::npos || messages[i - 1].find('\n') != std::string::npos ? "\n\n"
                                                                                               : "\n") +
                message;
        }
        // A group of 10 with 2 listed ends in "... and 8 more."; longer is set because the other 8
        // can then be read in the details alone.
        if (messages.size() > listed[g]) {
            line(shown, "... and " + std::to_string(messages.size() - listed[g]) + " more.");
            longer = true;
        }
    }
    return Std_DetailedMessageDialog(shown, longer ? details : std::string(), kind, caption);
}

// The kind is mapped first, so a number outside 0..3, such as -1 or 7, reaches the handler as
// mtCustom.
int Std_QuestionDialog(const std::string& text, int kind) {
    return Std_GetDialogHandler().QuestionDialog(text, Std_KindFromInt(kind));
}

int Std_ThreeButtonsDialog(const std::string& text, const std::string& caption1, const std::string& caption2,
                           const std::string& caption3) {
    return Std_GetDialogHandler().ThreeButtonsDialog(text, caption1, caption2, caption3);
}

void Std_ShowTextEditor(const std::vector<std::string>& lines) {
    Std_GetDialogHandler().ShowTextEditor(lines);
}
