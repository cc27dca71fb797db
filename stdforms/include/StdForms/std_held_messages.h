// Messages held back while a reader runs: the caller decides afterwards which of them the user sees,
// and how (as they were, the first one only, or as lines of its own message). Questions, the text
// editor and progress windows go on to the handler that was current.
#pragma once

#include <StdForms/std_dialogs.h>

#include <string>
#include <vector>

class StdHeldMessages : public StdForwardingHandler {
  public:
    struct Held {
        std::string text;
        TMsgDlgType kind;
        std::string caption;
        std::string details;  // of a detailed message
    };

    // Holds for next, the handler current when it is made (and usually the one put back after).
    explicit StdHeldMessages(StdDialogHandler& next) : StdForwardingHandler(next) {}
    // A message said again while held is held once: a reader that meets one fault at each of its
    // passes over a file says the same thing several times.
    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override;
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override;

    const std::vector<Held>& Messages() const { return held; }
    // Forgets what was held.
    void Drop() { held.clear(); }
    // Shows what was held through next (every message, or the first one only when the reader
    // failed: the others are consequences of it), then forgets it. Call it once this handler is no
    // longer installed.
    void Release(bool failed);

  private:
    std::vector<Held> held;
};
