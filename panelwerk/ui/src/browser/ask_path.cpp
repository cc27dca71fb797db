/*
 * Shows one modal dialog and reduces its outcome to a list of paths, so callers need only test for
 * an empty list.
 */
#include "ask_path.h"

#include <Panelwerk/folder_dialog.h>

#include <QDir>

QStringList AskPaths(QWidget* owner, const char* objectName, const QString& title, const QString& filters,
                     QFileDialog::AcceptMode accept, QFileDialog::FileMode mode, const QString& start) {
    if (mode == QFileDialog::Directory) {
        const QString folder = Pnl_AskFolder(owner, title, start, objectName);
        return folder.isEmpty() ? QStringList() : QStringList{folder};
    }
    QFileDialog dialog(owner, title, start.isEmpty() ? QDir::currentPath() : start);
    dialog.setObjectName(objectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    // "DICOM files (*.dcm);;All files (*)" becomes two entries in the dialog's filter box, in that
    // order.
    dialog.setNameFilters(filters.split(";;"));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}
