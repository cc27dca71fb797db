/*
 * Replaces a target file as a whole: bytes go to a temporary file in the same folder, which is
 * renamed over the target once everything is written. The order is construct, Write as often as
 * needed, then Commit once. A failure at any stage is remembered, so later writes are refused and
 * Commit does not rename. Destruction without a successful Commit removes the temporary file and
 * leaves the target as it was.
 */
#include <Standard/std_safe_file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "std_internal.h"

Std_SafeFile::Std_SafeFile(const std::string& targetPath, bool keepExtension) : target(targetPath) {
    namespace fs = std::filesystem;
    const fs::path p(target);
    fs::path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    // A hidden name beside the target: the rename stays within one file system.
    const std::string extension = keepExtension ? p.extension().string() : std::string();
    const std::string base = keepExtension ? p.stem().string() : p.filename().string();
    // For "/data/scan.dcm" this gives "/data/.scan.XXXXXX.dcm" with the extension kept, and
    // "/data/.scan.dcm.XXXXXX" without. mkstemps must be told the length of what follows the X's,
    // here 4 or 0.
    const std::string pattern = (folder / ("." + base + ".XXXXXX" + extension)).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        failed = true;
        error = "Cannot create file \"" + target + "\". " + stdinternal::ErrnoText(errno);
        return;
    }
    temporary = name.data();
    // A new file gets the usual permissions, an existing one keeps its own.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 07777);
    } else {
        // mkstemps creates the file for its owner alone, so the usual mode is worked out by hand.
        // The mask can only be read by setting it, hence the second call to put it back. A mask of
        // 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int e = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        // An empty name tells the destructor that there is nothing left to remove.
        temporary.clear();
        failed = true;
        error = "Cannot create file \"" + target + "\". " + stdinternal::ErrnoText(e);
    }
}

Std_SafeFile::~Std_SafeFile() {
    if (stream) std::fclose(stream);
    if (!temporary.empty()) ::unlink(temporary.c_str());
}

bool Std_SafeFile::Write(const void* bytes, size_t n) {
    if (failed || !stream) return false;
    if (n > 0 && std::fwrite(bytes, 1, n, stream) != n) {
        failed = true;
        error = "Cannot write file \"" + target + "\". " + stdinternal::ErrnoText(errno);
    }
    return !failed;
}

// Flush, optional sync, close and rename must stay in this order, so that the target's name never
// moves to data whose writing has already failed. The stream is closed even after an error, and a
// second call fails because no stream is left.
bool Std_SafeFile::Commit(bool syncToDisk) {
    if (!stream) {
        failed = true;
        return false;
    }
    int e = 0;
    if (failed) e = EIO;
    if (!e && std::fflush(stream) != 0) e = errno;
    if (!e && std::ferror(stream)) e = EIO;
    // EINVAL is let through: it means that the descriptor does not support syncing, not that data
    // was lost.
    if (!e && syncToDisk && ::fsync(::fileno(stream)) != 0 && errno != EINVAL) e = errno;
    if (std::fclose(stream) != 0 && !e) e = errno;
    stream = nullptr;
    if (!e && ::rename(temporary.c_str(), target.c_str()) != 0) e = errno;
    if (e) {
        // An earlier failure has already set its own message, which says more than the EIO used
        // here.
        if (!failed) error = "Cannot write file \"" + target + "\". " + stdinternal::ErrnoText(e);
        failed = true;
        return false;  // the destructor removes the temporary file
    }
    temporary.clear();
    return true;
}
