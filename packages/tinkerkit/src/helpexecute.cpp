#include <Tinkerkit/helpexecute.h>

#include <Standard/std_process.h>
#include <StdForms/std_dialogs.h>

#include <QCoreApplication>
#include <QFileInfo>

QString Kes_HelpFile() { return QCoreApplication::applicationDirPath() + "/help/Kestrano.html"; }

bool HelpExecute(const QString& helpFile) {
    if (!QFileInfo(helpFile).isFile()) {
        Std_MessageDialog("There is no help file", mtInformation, "Information");
        return false;
    }
    if (Std_ExecuteProcess(helpFile.toStdString(), "", "", 1)) return true;
    // The page is there: what failed is the desktop's launcher (missing or refusing), and the
    // user needs the page's path to open it by hand.
    Std_MessageDialog(Kes_HelpLauncherFailedText(helpFile).toStdString(), mtInformation, "Information");
    return false;
}

QString Kes_HelpLauncherFailedText(const QString& helpFile) {
    return "The help page could not be opened: the desktop launcher (xdg-open) failed.\nPage: " + helpFile;
}
