// The file and folder dialogs of the browsing components: our own (not the desktop's), so that
// they look and behave the same everywhere and tests can answer them.
#pragma once

#include <QFileDialog>
#include <QStringList>

// The chosen paths (empty when cancelled). filters are separated by ";;"; a Directory mode asks
// for a folder (Pnl_AskFolder: the folder typed is the one chosen) and ignores them. start "" is the current
// folder.
QStringList AskPaths(QWidget* owner, const char* objectName, const QString& title, const QString& filters,
                     QFileDialog::AcceptMode accept, QFileDialog::FileMode mode, const QString& start);
