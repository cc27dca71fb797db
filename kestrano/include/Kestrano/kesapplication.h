// Start-up of the workstation: the application object, which shows an exception that leaves an
// event handler instead of ending the program, and the one start-up function that builds the
// main window (the program, its window test and its start-up timing all go through it).
#pragma once

#include <QApplication>
#include <memory>

class TfrmViewer;

class TKestranoApplication : public QApplication {
    Q_OBJECT
  public:
    TKestranoApplication(int& argc, char** argv);
    // Delivers the event; an exception escaping its handler is shown (its message, error kind,
    // caption "Error") and the event counts as not handled.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Installs the windowed standard dialogs (unless a test keeps its own handler), builds the main
// window and shows it maximised with the "3D Viewer" page hidden.
[[nodiscard]] std::unique_ptr<TfrmViewer> Kestrano_Start(bool installDialogs = true);
