// The folder question. Qt's own dialog answers with the folder it shows, not the one typed, when the
// typed text is a full path of a folder below it: its answer lists both, the shown folder first. What
// the user typed is read here instead, so that the medium, the pictures or the settings go where the
// user said.
#include <Panelwerk/folder_dialog.h>
#include <StdForms/std_dialogs.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace {

class FolderDialog : public QFileDialog {
  public:
    FolderDialog(QWidget* owner, const QString& title, const QString& start)
        : QFileDialog(owner, title, start) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
    }

    QString Chosen() const { return chosen; }

    void accept() override {
        const QLineEdit* edit = findChild<QLineEdit*>("fileNameEdit");
        const QString typed = edit ? edit->text() : QString();
        // Nothing typed: the folder picked or shown; ".." climbs one folder, as the dialog does.
        if (typed.isEmpty() || typed == "..") {
            const QStringList files = selectedFiles();
            if (typed.isEmpty() && !files.isEmpty()) chosen = files.first();
            QFileDialog::accept();
            return;
        }
        QString path = typed;
        if (path == "~" || path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
        path = QDir::cleanPath(directory().absoluteFilePath(path));
        const QFileInfo info(path);
        if (!info.exists()) {
            Std_MessageDialog(path.toStdString() +
                                  " does not exist: type the path of an existing folder, or "
                                  "choose one in the list.",
                              mtError, "Error");
            return;
        }
        if (!info.isDir()) {
            Std_MessageDialog(path.toStdString() + " is a file, not a folder: choose a folder.", mtError,
                              "Error");
            return;
        }
        chosen = path;
        QDialog::accept();
    }

  private:
    QString chosen;
};

}  // namespace

QString Pnl_AskFolder(QWidget* owner, const QString& title, const QString& start, const char* objectName) {
    FolderDialog dialog(owner, title, start.isEmpty() ? QDir::currentPath() : start);
    dialog.setObjectName(objectName);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QString chosen = dialog.Chosen();
    return chosen.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
}
