// Helpers shared by the Standard sources only.
#pragma once

#include <string>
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

}  // namespace stdinternal
