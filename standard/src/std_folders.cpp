#include <Standard/std_files.h>
#include <Standard/std_folders.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "std_internal.h"

namespace fs = std::filesystem;
using stdinternal::NativePath;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

int CountEntries(const std::string& folder, std::set<FolderId>& descent) {
    std::vector<std::string> names;
    stdinternal::ListFolder(folder, names);
    int total = 0;
    const std::string base = stdinternal::WithTrailingSeparator(folder);
    for (const auto& name : names) {
        const std::string path = base + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            const FolderId id{info.st_dev, info.st_ino};
            if (descent.insert(id).second) {
                total += CountEntries(path, descent);
                descent.erase(id);
            } else {
                total += 1;  // a link back up the tree counts as one entry
            }
        } else {
            total += 1;
        }
    }
    return total + 1;
}

// Deletes everything inside the open folder dirFd (closed here). Entries are examined without
// following links and sub-folders opened with O_NOFOLLOW, so nothing outside the tree is reached
// even if a folder is swapped for a link meanwhile. onFile is told of each removed non-folder.
// Returns false when anything could not be removed; stopAtFirst ends at the first such folder.
bool DeleteInside(int dirFd, const std::string& path, bool stopAtFirst,
                  const std::function<void(const std::string&)>& onFile) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    bool ok = true;
    const int fd = ::dirfd(dir);
    for (const auto& name : names) {
        const std::string entryPath = path + name;
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // What the sub-folder still holds makes its removal fail, which is what counts.
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) DeleteInside(child, entryPath + "/", stopAtFirst, onFile);
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
                if (stopAtFirst) break;
            }
        } else {
            if (::unlinkat(fd, name.c_str(), 0) != 0) ok = false;
            if (onFile) onFile(entryPath);
        }
    }
    ::closedir(dir);
    return ok;
}

bool DeleteTree(const std::string& folder, bool stopAtFirst,
                const std::function<void(const std::string&)>& onFile) {
    if (folder.empty()) return false;
    std::string path = NativePath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        // A link (or a file) given as the folder: only the link goes.
        return S_ISLNK(info.st_mode) && ::unlink(path.c_str()) == 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool inside = DeleteInside(fd, path + "/", stopAtFirst, onFile);
    if (!inside && stopAtFirst) return false;
    return ::rmdir(path.c_str()) == 0 && inside;
}

}  // namespace

int Std_NumberOfFiles(const std::string& folder) {
    if (!Std_IsDirectoryExist(folder, true)) return -1;
    std::set<FolderId> descent;
    struct stat info {};
    const std::string path = NativePath(folder);
    if (::stat(path.c_str(), &info) == 0) descent.insert({info.st_dev, info.st_ino});
    return CountEntries(path, descent);
}

bool Std_DeleteDirectory(const std::string& folder) {
    return DeleteTree(folder, false, nullptr);
}

bool Std_DeleteDirectoryWithProgression(const std::string& folder, TSTD_WAIT_BAR* progress) {
    // The owner needs read, write and search permission on the folder to empty it.
    const std::string path = NativePath(folder);
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISDIR(info.st_mode) && ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) return false;
    return DeleteTree(folder, true, [progress](const std::string& file) {
        if (progress) progress->Step(file);
    });
}

std::vector<std::string> Std_SearchDirectoryInDirectory(const std::string& folder) {
    std::vector<std::string> result;
    const std::string path = NativePath(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        std::perror("lecture repertoire");
        return result;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (::closedir(dir) != 0) std::perror("fermeture");
    std::sort(names.begin(), names.end());
    const std::string base = stdinternal::WithTrailingSeparator(path);
    for (const auto& name : names) {
        struct stat info {};
        if (::stat((base + name).c_str(), &info) != 0) {
            Std_MessageDialog("Problème carac!", mtInformation, "Information");
            continue;
        }
        if (S_ISDIR(info.st_mode)) result.push_back(name);
    }
    return result;
}

void Std_EmptyDirectory(const std::string& folder) {
    std::string copy = folder;
    int count = 0;
    const auto names = Std_SearchFilesInDirectory(copy, "*", count);
    if (!names) return;
    for (const auto& name : *names) Std_DeleteFile(copy + name);
}

bool Std_CopyDirectory(const std::string& source, const std::string& destination) {
    const fs::path from(NativePath(source));
    const fs::path to(NativePath(destination));
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return false;
    // A destination inside the source (or the source itself) would be copied into itself again
    // and again: refused before anything is written. Both are compared as real paths, links
    // resolved, the destination as far as it exists.
    const fs::path realFrom = fs::canonical(from, ec);
    if (ec) return false;
    const fs::path realTo = fs::weakly_canonical(fs::absolute(to, ec), ec);
    if (ec) return false;
    if (std::mismatch(realFrom.begin(), realFrom.end(), realTo.begin(), realTo.end()).first == realFrom.end())
        return false;
    fs::create_directories(to, ec);
    if (ec) return false;
    bool ok = true;
    fs::recursive_directory_iterator it(from, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path target = to / it->path().lexically_relative(from);  // links not resolved
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status)) {
            // Links are copied as links: an outside tree is neither copied nor looped through.
            std::error_code ignored;
            if (fs::is_symlink(fs::symlink_status(target, ignored))) fs::remove(target, ignored);
            fs::copy_symlink(it->path(), target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directories(target, ec);
        } else {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            ok = false;
            ec.clear();
        }
    }
    return ok;
}
