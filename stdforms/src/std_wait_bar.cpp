/*
 * Keeps the state of a progress bar and mirrors each change to a view obtained from the current
 * dialog handler; with no view, the state alone is kept. While StdPacedWaitBars is installed, that
 * view is a PacedView, which records every change and forwards the latest state to the real window
 * at limited intervals. A bar asks for its view once, at construction, so the pacing handler must
 * be installed before the bar is made.
 */
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <chrono>
#include <utility>

TSTD_WAIT_BAR::TSTD_WAIT_BAR() : view(Std_GetDialogHandler().CreateWaitBar()) {
    if (view) {
        view->SetTitle(title);
        view->SetAction(action);
        view->SetMaximum(maximum);
        view->SetPosition(position);
    }
}

TSTD_WAIT_BAR::~TSTD_WAIT_BAR() = default;

void TSTD_WAIT_BAR::SetTitle(const std::string& t) {
    title = t;
    if (view) view->SetTitle(title);
}

// The maximum goes to the view before the position, which is lowered to fit: with n = 4 a position
// of 50 becomes 20. A negative n gives a maximum of 0, and Step then moves nothing.
void TSTD_WAIT_BAR::SetNbOfSteps(int n) {
    nbOfSteps = n;
    maximum = std::max(0, 5 * n);
    position = std::min(position, maximum);
    if (view) {
        view->SetMaximum(maximum);
        view->SetPosition(position);
    }
}

void TSTD_WAIT_BAR::Step(const std::string& a) {
    action = a;
    if (view) view->SetAction(action);
    // Guards the division below. After SetNbOfSteps(7) each call advances 35 / 7 = 5 positions;
    // with the initial values it advances 100 / 10 = 10.
    if (nbOfSteps == 0) return;
    // The quotient is re-read before each advance, as the bar's maximum could change meanwhile.
    for (int i = 0; i < maximum / nbOfSteps; ++i) Advance();
}

void TSTD_WAIT_BAR::SetAction(const std::string& a) {
    action = a;
    if (view) view->SetAction(action);
}

void TSTD_WAIT_BAR::SetPosition(int p) {
    position = std::clamp(p, 0, maximum);
    if (view) view->SetPosition(position);
}

void TSTD_WAIT_BAR::Advance() {
    position = std::min(position + 1, maximum);
    if (view) view->SetPosition(position);
}

void TSTD_WAIT_BAR::SetProgressBarVisible(bool visible) {
    if (view) view->SetProgressBarVisible(visible);
}

namespace {

// A view passing the latest state on to its window at most once per interval.
class PacedView final : public StdWaitBarView {
  public:
    PacedView(std::unique_ptr<StdWaitBarView> shown, double interval, std::function<double()> clock)
        : window(std::move(shown)), pace(interval), now(std::move(clock)) {}
    void SetTitle(const std::string& t) override { title = t, Changed(); }
    void SetAction(const std::string& a) override { action = a, Changed(); }
    void SetMaximum(int m) override { maximum = m, Changed(); }
    void SetPosition(int p) override {
        const bool moves = p != position;
        position = p;
        Changed();
        // Set after Changed() so that the first move itself is still passed on at once; pacing
        // starts with the change after it.
        moving = moving || moves;
    }
    void SetProgressBarVisible(bool visible) override {
        if (window) window->SetProgressBarVisible(visible);
    }

  private:
    void Changed() {
        if (!window) return;
        const double t = now();
        // Until the bar first moves (the title and the first action being set) every change passes.
        if (moving && t - last < pace) return;
        last = t;
        // What changed since it was last passed on; the action, which paints the whole window, last.
        if (title != shownTitle) window->SetTitle(shownTitle = title);
        if (maximum != shownMaximum) window->SetMaximum(shownMaximum = maximum);
        if (position != shownPosition) window->SetPosition(shownPosition = position);
        if (action != shownAction) window->SetAction(shownAction = action);
    }

    std::unique_ptr<StdWaitBarView> window;
    double pace;
    std::function<double()> now;
    bool moving = false;
    double last = 0;
    std::string title, action, shownTitle, shownAction;
    int maximum = 0, position = 0, shownMaximum = 0, shownPosition = 0;
};

}  // namespace

// The base must read the current handler before scope installs this one, or dialogs would be
// passed on to itself. Being the last member, scope is also destroyed first, while the clock still
// exists.
StdPacedWaitBars::StdPacedWaitBars(double intervalSeconds, std::function<double()> clock)
    : StdForwardingHandler(Std_GetDialogHandler()),
      interval(intervalSeconds),
      now(std::move(clock)),
      scope(this) {
    if (!now)
        now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
}

std::unique_ptr<StdWaitBarView> StdPacedWaitBars::CreateWaitBar() {
    std::unique_ptr<StdWaitBarView> window = Next().CreateWaitBar();
    if (!window) return nullptr;
    // The view gets its own copy of the clock, so it does not refer back to this handler.
    return std::make_unique<PacedView>(std::move(window), interval, now);
}
