// The progress window of long operations: a title, the text of the current step and a bar.
// Callers create it (it shows at once), set the title and the number of steps n (bar maximum
// 5 x n), call Step once per item and delete it. There is no cancel.
#pragma once

#include <StdForms/std_dialogs.h>

#include <functional>
#include <memory>
#include <string>

class TSTD_WAIT_BAR {
  public:
    TSTD_WAIT_BAR();
    ~TSTD_WAIT_BAR();
    TSTD_WAIT_BAR(const TSTD_WAIT_BAR&) = delete;
    TSTD_WAIT_BAR& operator=(const TSTD_WAIT_BAR&) = delete;

    void SetTitle(const std::string& title);
    // Number of steps n; the bar maximum becomes 5 x n and the position is kept.
    void SetNbOfSteps(int n);
    // Shows the action text, then advances the bar by maximum / nbOfSteps positions, one at a
    // time (nothing more when nbOfSteps is 0). Positions past the maximum stay at the maximum.
    void Step(const std::string& action);
    // Shows the action text without moving the bar.
    void SetAction(const std::string& action);
    // Moves the bar to position (kept within 0 .. maximum) in one move: a long operation can show
    // many items done with one repaint.
    void SetPosition(int position);
    void SetProgressBarVisible(bool visible);

    int GetNbOfSteps() const { return nbOfSteps; }
    int GetMaximum() const { return maximum; }
    int GetPosition() const { return position; }
    const std::string& GetTitle() const { return title; }
    const std::string& GetAction() const { return action; }

  private:
    void Advance();

    int nbOfSteps = 10;
    int maximum = 100;
    int position = 0;
    std::string title = "Title";
    std::string action = "Action";
    std::unique_ptr<StdWaitBarView> view;
};

// Progress windows that reach the screen at the display's pace: while it is installed (it installs
// itself, passing every other dialog on to the handler that was current), each progress window made
// takes every change at once but passes it on to its window at most once per interval, the latest
// title, action, maximum and position together. A window paints and waits on the display at each
// change: an operation that steps thousands of times a second (a folder scan of small files) would
// spend its time there. Until its bar first moves every change goes through (the title and the
// first action show at once); the window shows its state as of the last change passed on.
class StdPacedWaitBars : public StdForwardingHandler {
  public:
    // clock: seconds from any origin (the steady clock by default; tests give their own).
    explicit StdPacedWaitBars(double intervalSeconds = 0.04, std::function<double()> clock = nullptr);
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override;

  private:
    double interval;
    std::function<double()> now;
    StdScopedDialogHandler scope;
};
