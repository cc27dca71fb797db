// Helpers shared by the Standard sources only.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace stdinternal {

// The path with every '\' read as the folder separator '/'.
std::string NativePath(const std::string& path);

// The folder text with a trailing '/' (when it ends in neither separator).
std::string WithTrailingSeparator(const std::string& folder);

bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Text of errno for messages.
std::string ErrnoText(int error);

// Writes the bytes to a temporary file in the target's folder and renames it over the target,
// so that a failure never leaves a half-written file. False (and errorText set) on failure.
// syncToDisk flushes the data to the disk before the rename.
bool WriteFileAtomically(const std::string& target, const std::string& bytes, std::string& errorText,
                         bool syncToDisk = true);

// Entry names of a folder (without "." and ".."), sorted; false when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);
// The same names, each with the type the folder's entry gives (a dirent d_type: DT_REG, DT_DIR,
// DT_LNK, DT_UNKNOWN ...), so that a caller stats only what the type leaves open.
bool ListFolder(const std::string& folder, std::vector<std::pair<std::string, unsigned char>>& entries);

// A descriptor of the regular file, opened without waiting, then looked at: a pipe, a device or a
// folder is refused before anything is read. -1 when it cannot be opened (opened false) or is no
// regular file; info holds the file's status otherwise.
int OpenRegular(const std::string& path, struct stat& info, bool& opened);

}  // namespace stdinternal
