// The windowed form of the standard dialogs: message boxes, questions, three-button forms,
// progress windows and the text editor shown with Qt. The program installs it once a
// QApplication exists.
#pragma once

#include <StdForms/std_dialogs.h>

class StdQtDialogHandler final : public StdDialogHandler {
  public:
    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override;
    int DetailedMessageDialog(const std::string& text, const std::string& details, TMsgDlgType kind,
                              const std::string& caption) override;
    int QuestionDialog(const std::string& text, TMsgDlgType kind) override;
    int ThreeButtonsDialog(const std::string& text, const std::string& caption1, const std::string& caption2,
                           const std::string& caption3) override;
    void ShowTextEditor(const std::vector<std::string>& lines) override;
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override;
};

// Installs the windowed handler (one per process) and returns it.
StdQtDialogHandler& Std_InstallQtDialogs();
