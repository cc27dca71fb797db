// Regular files: what a path is when it is no file to read, found without opening it, and the
// opening of a regular file that never waits. Every reader of a path a user picks, and every
// folder walk, goes through these: opening a named pipe waits for a writer for good, and a device
// may never end.
#pragma once

#include <cstdio>
#include <string>

// Why the path is no file to read: "" for a regular file or a link to one; otherwise "it is a
// named pipe", "it is a socket", "it is a device" or "it is a folder" (each followed by ", not a
// file"), "it is a link to nothing" for a link whose target is missing, "it does not exist", or
// "it cannot be looked at: " and the system's reason.
std::string Std_NotRegularFileReason(const std::string& path);
bool Std_IsRegularFile(const std::string& path);  // Std_NotRegularFileReason gives ""

// The regular file opened for reading, to be closed with fclose; null when it cannot be opened or
// is no regular file (a pipe, a device or a folder is never opened for reading, so it cannot block).
[[nodiscard]] FILE* Std_OpenRegularFile(const std::string& path);
