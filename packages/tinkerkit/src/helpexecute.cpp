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

void SayNoProgramCouldOpen(const QString& helpFile) {
    Std_MessageDialog(Kes_HelpLauncherFailedText(helpFile).toStdString(), mtInformation, "Information");
}

}  // namespace

bool HelpExecute(const QString& helpFile) {
    if (!QFileInfo(helpFile).isFile()) {
        Std_MessageDialog("There is no help file", mtInformation, "Information");
        return false;
    }
    // The page is there: whatever fails is the desktop's launcher, and the user needs the page's
    // path to open it by hand. The launcher starts at once but may find nothing to open the page
    // with (no browser: it ends with a non-zero status). Its end is heard on the reaping thread and
    // answered on the window's, so the window never waits for it.
    const auto onEnd = [helpFile](int status) {
        if (status == 0) return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [helpFile] { SayNoProgramCouldOpen(helpFile); }, Qt::QueuedConnection);
    };
    if (Std_ExecuteProcessWatched(helpFile.toStdString(), "", "", onEnd)) return true;
    SayNoProgramCouldOpen(helpFile);
    return false;
}

QString Kes_HelpLauncherFailedText(const QString& helpFile) {
    return "No program could open the help page: the desktop launcher (xdg-open) failed.\nPage: " + helpFile;
}
