// The help opener shared by the workstation and the dialog forms of the packages: the HTML help
// delivered beside the program, opened in the desktop's browser.
#pragma once

#include <QString>

// The delivered help page: "help/Kestrano.html" in the program folder.
QString Kes_HelpFile();
// HelpExecute: opens the help page with the desktop; "There is no help file" (information,
// "Information") when it is missing; Kes_HelpLauncherFailedText when the page is there but the
// launcher could not be started, or later, from the event loop, when it ends in failure (nothing
// could open the page). True when the launcher was started.
bool HelpExecute(const QString& helpFile = Kes_HelpFile());
// The message of a launcher that failed: no program could open the page, which it names.
QString Kes_HelpLauncherFailedText(const QString& helpFile);
