#include <Standard/std_process.h>
#include <StdForms/std_dialogs.h>
#include <Tinkerkit/helpexecute.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

QString Kes_HelpFile() {
    return QCoreApplication::applicationDirPath() + "/help/Kestrano.html";
}

namespace {

void SayThereIsNoHelpFile() {
    Std_MessageDialog("There is no help file", mtInformation, "Information");
}

}  // namespace

bool HelpExecute(const QString& helpFile) {
    if (!QFileInfo(helpFile).isFile()) {
        SayThereIsNoHelpFile();
        return false;
    }
    // The launcher starts at once but may find nothing to open the page with (no browser: it ends
    // with a non-zero status). Its end is heard on the reaping thread and answered on the window's,
    // so the window never waits for it.
    const auto onEnd = [](int status) {
        if (status == 0) return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &SayThereIsNoHelpFile, Qt::QueuedConnection);
    };
    if (Std_ExecuteProcessWatched(helpFile.toStdString(), "", "", onEnd)) return true;
    // The page is there: what failed is the desktop's launcher (missing or refusing), and the
    // user needs the page's path to open it by hand.
    Std_MessageDialog(Kes_HelpLauncherFailedText(helpFile).toStdString(), mtInformation, "Information");
    return false;
}

QString Kes_HelpLauncherFailedText(const QString& helpFile) {
    return "The help page could not be opened: the desktop launcher (xdg-open) failed.\nPage: " + helpFile;
}
