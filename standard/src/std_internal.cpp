/*
 * Gives the other Standard sources their small path, text and file helpers. Paths are brought to
 * '/' and folders get a closing separator, so that a name can be appended directly. Whole files
 * are written through Std_SafeFile, and folders are read into sorted lists. The functions that
 * touch the disk report failure by returning false.
 */
#include "std_internal.h"

#include <Standard/std_safe_file.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace stdinternal {

std::string NativePath(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string WithTrailingSeparator(const std::string& folder) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
    return folder + '/';
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // std::tolower is defined only for unsigned char values and EOF, and a plain char above
        // 0x7F may be negative.
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

bool WriteFileAtomically(const std::string& target, const std::string& bytes, std::string& errorText,
                         bool syncToDisk) {
    Std_SafeFile file(target);
    // Commit runs only after Write succeeded, so incomplete data does not replace the target.
    if (file.Write(bytes.data(), bytes.size()) && file.Commit(syncToDisk)) return true;
    errorText = file.Error();
    return false;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives the entries in no fixed order. The sort covers the whole vector, including
    // names the caller already had in it.
    std::sort(names.begin(), names.end());
    return true;
}

bool ListFolder(const std::string& folder, std::vector<std::pair<std::string, unsigned char>>& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.emplace_back(name, entry->d_type);
    }
    ::closedir(dir);
    // Pairs compare by name first; the type only breaks ties.
    std::sort(entries.begin(), entries.end());
    return true;
}

}  // namespace stdinternal
