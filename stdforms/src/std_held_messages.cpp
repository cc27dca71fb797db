/*
 * Stores messages instead of showing them, answering mrOk at once, and later replays them in order
 * through the next handler. Plain messages take the detailed path with empty details, so one list
 * and one duplicate test serve both.
 */
#include <StdForms/std_held_messages.h>

#include <algorithm>

int StdHeldMessages::MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) {
    return DetailedMessageDialog(text, std::string(), kind, caption);
}

int StdHeldMessages::DetailedMessageDialog(const std::string& text, const std::string& details,
                                           TMsgDlgType kind, const std::string& caption) {
    const bool known = std::any_of(held.begin(), held.end(), [&](const Held& h) {
        return h.text == text && h.kind == kind && h.caption == caption && h.details == details;
    });
    if (!known) held.push_back({text, kind, caption, details});
    return mrOk;
}

void StdHeldMessages::Release(bool failed) {
    // The list is emptied before the first box opens, so a message arriving here meanwhile is held
    // anew and cannot disturb the loop.
    const std::vector<Held> shown = std::move(held);
    held.clear();
    const size_t n = failed ? std::min<size_t>(shown.size(), 1) : shown.size();
    for (size_t i = 0; i < n; ++i) {
        if (shown[i].details.empty())
            Next().MessageDialog(shown[i].text, shown[i].kind, shown[i].caption);
        else
            Next().DetailedMessageDialog(shown[i].text, shown[i].details, shown[i].kind, shown[i].caption);
    }
}
