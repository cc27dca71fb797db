#include "ask_path.h"

#include <QDir>

QStringList AskPaths(QWidget* owner, const char* objectName, const QString& title, const QString& filters,
                     QFileDialog::AcceptMode accept, QFileDialog::FileMode mode, const QString& start) {
    QFileDialog dialog(owner, title, start.isEmpty() ? QDir::currentPath() : start);
    dialog.setObjectName(objectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    else
        dialog.setNameFilters(filters.split(";;"));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}
