/*
 * Names the application, turns exceptions caught around event delivery into message boxes, and
 * hands a newly built main window to its caller, who then owns it.
 */
#include <Kestrano/kesapplication.h>
#include <Kestrano/kesviewer.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_qt_dialogs.h>

#include <exception>

TKestranoApplication::TKestranoApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Kestrano");
}

bool TKestranoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        Std_MessageDialog(error.what(), mtError, "Error");
    } catch (...) {
        // What was thrown has no what() to quote, so the box opens without a text.
        Std_MessageDialog("", mtError, "Error");
    }
    return false;
}

std::unique_ptr<TfrmViewer> Kestrano_Start(bool installDialogs) {
    // Comes before the window is built, so dialogs raised during FormCreate already find the
    // handler.
    if (installDialogs) Std_InstallQtDialogs();
    auto window = std::make_unique<TfrmViewer>();
    window->FormCreate();
    window->show();
    return window;
}
