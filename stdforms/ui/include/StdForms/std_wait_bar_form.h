// The window of the progress bar: a white header strip with the title and the current action,
// the bar, and a one-line product notice. It stays on top and shows the busy cursor while it exists.
// It reaches the screen at creation and at each step even though its callers never return to the
// event loop while it is shown.
#pragma once

#include <StdForms/std_dialogs.h>

#include <QWidget>

class QLabel;
class QFrame;
class QProgressBar;

class TStdWaitBarForm : public QWidget, public StdWaitBarView {
    Q_OBJECT
  public:
    TStdWaitBarForm();
    ~TStdWaitBarForm() override;

    void SetTitle(const std::string& title) override;
    void SetAction(const std::string& action) override;
    void SetMaximum(int maximum) override;
    void SetPosition(int position) override;
    void SetProgressBarVisible(bool visible) override;

    QFrame* Panel1;
    QLabel* Title;
    QLabel* Action;
    QProgressBar* ProgressBar1;
    QLabel* lblInformation1;

  private:
    // Brings the window and its current state to the screen while the caller keeps the thread.
    void PaintNow();

    bool exposureGivenUp = false;
};
