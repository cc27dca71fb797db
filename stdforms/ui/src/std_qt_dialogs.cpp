/*
 * Shows the application's message, question, three-button, text editor and wait bar windows with
 * Qt widgets. The message and question methods convert their UTF-8 strings, build the window on
 * the stack, block in exec() and turn the outcome into a result code for the caller.
 * Std_InstallQtDialogs registers one shared handler, and has to run before dialogs are expected to
 * come through this class.
 */
#include <StdForms/std_dialog_3b.h>
#include <StdForms/std_message_box.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_texteditor.h>
#include <StdForms/std_wait_bar_form.h>

namespace {

// An empty caption gives way to the default one of the dialog kind; QuestionDialog relies on this
// by passing an empty string.
QString CaptionOf(TMsgDlgType kind, const std::string& caption) {
    return QString::fromStdString(caption.empty() ? std::string(Std_DefaultCaption(kind)) : caption);
}

}  // namespace

int StdQtDialogHandler::MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) {
    TStdMessageBox box(kind, CaptionOf(kind, caption), QString::fromStdString(text), QDialogButtonBox::Ok,
                       QDialogButtonBox::Ok, QDialogButtonBox::Ok);
    box.setObjectName("Std_MessageDialog");
    box.exec();
    return mrOk;  // OK is the only way out
}

int StdQtDialogHandler::DetailedMessageDialog(const std::string& text, const std::string& details,
                                              TMsgDlgType kind, const std::string& caption) {
    TStdMessageBox box(kind, CaptionOf(kind, caption), QString::fromStdString(text), QDialogButtonBox::Ok,
                       QDialogButtonBox::Ok, QDialogButtonBox::Ok, QString::fromStdString(details));
    box.setObjectName("Std_MessageDialog");
    box.exec();
    return mrOk;
}

int StdQtDialogHandler::QuestionDialog(const std::string& text, TMsgDlgType kind) {
    TStdMessageBox box(kind, CaptionOf(kind, ""), QString::fromStdString(text),
                       QDialogButtonBox::Yes | QDialogButtonBox::No, QDialogButtonBox::No,
                       QDialogButtonBox::No);
    box.setObjectName("Std_QuestionDialog");
    box.exec();
    // Anything other than Yes counts as No, so a box that ends without a Yes cannot confirm the
    // question.
    return box.Answer() == QDialogButtonBox::Yes ? mrYes : mrNo;
}

int StdQtDialogHandler::ThreeButtonsDialog(const std::string& text, const std::string& caption1,
                                           const std::string& caption2, const std::string& caption3) {
    TStd_Custom_Dialog_3B form(nullptr, QString::fromStdString(text), QString::fromStdString(caption1),
                               QString::fromStdString(caption2), QString::fromStdString(caption3));
    form.exec();
    return form.GetResult();
}

void StdQtDialogHandler::ShowTextEditor(const std::vector<std::string>& lines) {
    // The editor frees itself once closed.
    (new TSTD_TEXT_EDITOR(nullptr))->ShowStrings(lines);
}

std::unique_ptr<StdWaitBarView> StdQtDialogHandler::CreateWaitBar() {
    // Ownership passes to the caller, whose pointer destroys the form when it goes.
    return std::make_unique<TStdWaitBarForm>();
}

StdQtDialogHandler& Std_InstallQtDialogs() {
    // A function-local static lives until the program ends, so the registered pointer stays valid;
    // a second call registers the same object again.
    static StdQtDialogHandler handler;
    Std_SetDialogHandler(&handler);
    return handler;
}
