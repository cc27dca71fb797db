// The contract of the deliverable's exported functions: a failure answers null or false with one
// message that says why, never a result, and no exception leaves the call.
#pragma once

#include <StdForms/std_dialogs.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace mtc_exported {

inline constexpr const char* kNoMemory = " Allocation mémoire impossible";

// Passes every dialog of one exported call on to the handler in place and counts the messages,
// so that a failure the inner operations already reported gets no second message and one they
// left silent gets its own.
class Call final : public StdDialogHandler {
  public:
    Call() : target(Std_GetDialogHandler()), previous(Std_SetDialogHandler(this)) {}
    ~Call() override { Std_SetDialogHandler(previous); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Shows the reason (error kind, caption "Error") unless a message has been shown in this call.
    // Never throws: it also reports what an exception ended.
    void Fail(const char* reason) noexcept { Show(reason, mtError, "Error"); }
    void Fail(const std::string& reason) noexcept { Fail(reason.c_str()); }
    // The same for memory that could not be had (information kind, as the volumes report it).
    void FailNoMemory() noexcept { Show(kNoMemory, mtInformation, "Information"); }

    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override {
        ++shown;
        return target.MessageDialog(text, kind, caption);
    }
    int QuestionDialog(const std::string& text, TMsgDlgType kind) override {
        return target.QuestionDialog(text, kind);
    }
    int ThreeButtonsDialog(const std::string& text, const std::string& caption1, const std::string& caption2,
                           const std::string& caption3) override {
        return target.ThreeButtonsDialog(text, caption1, caption2, caption3);
    }
    void ShowTextEditor(const std::vector<std::string>& lines) override { target.ShowTextEditor(lines); }
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return target.CreateWaitBar(); }

  private:
    void Show(const char* text, TMsgDlgType kind, const char* caption) noexcept {
        if (shown != 0) return;
        try {
            MessageDialog(text, kind, caption);
        } catch (...) {
            ++shown;  // nothing left to tell it with
        }
    }

    StdDialogHandler& target;
    StdDialogHandler* previous;
    int shown = 0;
};

inline bool Succeeded(bool r) {
    return r;
}
inline bool Succeeded(int r) {
    return r != 0;
}
template <typename T>
bool Succeeded(const std::unique_ptr<T>& r) {
    return r != nullptr;
}
template <typename T>
bool Succeeded(const std::vector<T>& r) {
    return !r.empty();
}

// Runs the body of an exported function: body(call) gives the result, calling call.Fail with the
// reason of a refusal. A failed result that nothing reported gets `failure`; an exception becomes
// a failed result with its message (memory: " Allocation mémoire impossible").
template <typename Result, typename Body>
Result Run(const char* failure, Body&& body) {
    Call call;
    try {
        Result result = body(call);
        if (!Succeeded(result)) call.Fail(failure);
        return result;
    } catch (const std::bad_alloc&) {
        call.FailNoMemory();
    } catch (const std::exception& e) {
        call.Fail(e.what());
    } catch (...) {
        call.Fail(failure);
    }
    return Result{};
}

}  // namespace mtc_exported
