#include <StdForms/std_wait_bar.h>

#include <algorithm>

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
