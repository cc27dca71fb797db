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
class Call final : public StdMessageTakingHandler {
  public:
    // Shows the reason (error kind, caption "Error") unless a message has been shown in this call.
    // Never throws: it also reports what an exception ended.
    void Fail(const char* reason) noexcept { Show(reason, mtError, "Error"); }
    void Fail(const std::string& reason) noexcept { Fail(reason.c_str()); }
    // The same for memory that could not be had (information kind, as the volumes report it).
    void FailNoMemory() noexcept { Show(kNoMemory, mtInformation, "Information"); }

    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override {
        ++shown;
        return Next().MessageDialog(text, kind, caption);
    }

  private:
    void Show(const char* text, TMsgDlgType kind, const char* caption) noexcept {
        if (shown != 0) return;
        try {
            MessageDialog(text, kind, caption);
        } catch (...) {
            ++shown;  // nothing left to tell it with
        }
    }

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
