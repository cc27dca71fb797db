// The folder question. Qt's own dialog answers with the folder it shows, not the one typed, when the
// typed text is a full path of a folder below it: its answer lists both, the shown folder first. What
// the user typed is read here instead, so that the medium, the pictures or the settings go where the
// user said.
#include <Panelwerk/folder_dialog.h>
#include <StdForms/std_dialogs.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

class FolderDialog : public QFileDialog {
  public:
    FolderDialog(QWidget* owner, const QString& title, const QString& start)
        : QFileDialog(owner, title, start) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
        // Choose is greyed out while the typed path names no folder: the line under the path says why,
        // where a mouse user sees it.
        edit = findChild<QLineEdit*>("fileNameEdit");
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (edit && grid) {
            reason = new QLabel(this);
            reason->setObjectName("folderReason");
            reason->setWordWrap(true);
            reason->setTextFormat(Qt::PlainText);
            QPalette palette = reason->palette();
            palette.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x20));
            reason->setPalette(palette);
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(edit), &row, &column, &rows, &columns);
            grid->addWidget(reason, grid->rowCount(), column, 1, columns);
            connect(edit, &QLineEdit::textChanged, this, [this] { SayWhy(); });
            connect(this, &QFileDialog::directoryEntered, this, [this] { SayWhy(); });
        }
    }

    QString Chosen() const { return chosen; }

    void accept() override {
        const QString typed = edit ? edit->text() : QString();
        // Nothing typed: the folder picked or shown; ".." climbs one folder, as the dialog does.
        if (typed.isEmpty() || typed == "..") {
            const QStringList files = selectedFiles();
            if (typed.isEmpty() && !files.isEmpty()) chosen = files.first();
            QFileDialog::accept();
            return;
        }
        QString path;
        const QString why = WhyNot(typed, path);
        if (!why.isEmpty()) {
            Std_MessageDialog(why.toStdString(), mtError, "Error");
            return;
        }
        chosen = path;
        QDialog::accept();
    }

  private:
    // Why the typed text names no folder ("" when it does, or when nothing is typed); path receives the
    // folder it names. The path is quoted: a space at its end would not show.
    QString WhyNot(const QString& typed, QString& path) const {
        if (typed.isEmpty() || typed == "..") return QString();
        path = typed;
        if (path == "~" || path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
        path = QDir::cleanPath(directory().absoluteFilePath(path));
        const QFileInfo info(path);
        if (!info.exists())
            return "\"" + path +
                   "\" does not exist: type the path of an existing folder, or choose one in the list.";
        if (!info.isDir()) return "\"" + path + "\" is a file, not a folder: choose a folder.";
        return QString();
    }

    void SayWhy() {
        QString path;
        reason->setText(WhyNot(edit->text(), path));
    }

    QLineEdit* edit = nullptr;
    QLabel* reason = nullptr;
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
