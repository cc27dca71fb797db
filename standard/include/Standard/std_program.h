// Where the program lives and where it writes for itself: the program folder (the executable's
// folder, which holds the read-only delivered data) and the per-user folder
// ($XDG_CONFIG_HOME/kestrano, by default ~/.config/kestrano) for settings, logs and other files
// the program changes.
#pragma once

#include <string>

// Full path of the running executable ("" when it cannot be found).
std::string Std_GetProgramPath();

// Folder of the running executable, with its trailing '/'.
std::string Std_GetProgramFolder();

// Replaces the program folder for the rest of the process (tests); "" goes back to the real one.
void Std_SetProgramFolder(const std::string& folder);

// The per-user folder, with its trailing '/', created when missing.
std::string Std_GetUserFolder();

// Path of a file of the per-user folder. When it is missing there and the program folder holds
// a file of that name, that file is copied first, so the user's copy starts from the delivered one.
std::string Std_GetUserFile(const std::string& name);
