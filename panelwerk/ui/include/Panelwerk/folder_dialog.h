// The question for a folder, asked the same way everywhere in the program: our own dialog (not the
// desktop's), whose answer is the folder the user typed when a path was typed, else the folder picked
// in the list, else the folder shown.
#pragma once

#include <QString>

class QWidget;

// The chosen folder, absolute and without a trailing '/' ("" when cancelled). start "" is the current
// folder. While the typed path names no folder (Choose is then greyed out), a line under it says why;
// confirmed by Return, it is refused with a message saying the same, and the dialog stays.
QString Pnl_AskFolder(QWidget* owner, const QString& title, const QString& start,
                      const char* objectName = "FolderDialog");
