/*
 * Tells regular files apart from pipes, sockets, devices, folders and dead links, and opens only
 * the regular ones. One path through the code asks by name and answers with a reason, where an
 * empty string means the file is regular. The other opens first and then checks the descriptor, so
 * the check and later reads concern the same file even if the name is replaced meanwhile.
 */
#include <Standard/std_regular_file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "std_internal.h"

namespace stdinternal {

int OpenRegular(const std::string& path, struct stat& info, bool& opened) {
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer, and is then refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Set before the type check, so with a result of -1 it separates a path that could not be
    // opened (false) from one opened and then refused (true).
    opened = fd >= 0;
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace stdinternal

std::string Std_NotRegularFileReason(const std::string& path) {
    if (path.empty()) return "it does not exist";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        const mode_t mode = info.st_mode;
        if (S_ISREG(mode)) return std::string();
        if (S_ISFIFO(mode)) return "it is a named pipe, not a file";
        if (S_ISSOCK(mode)) return "it is a socket, not a file";
        if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
        if (S_ISDIR(mode)) return "it is a folder, not a file";
        return "it is no regular file";
    }
    // Saved at once, because the lstat below may overwrite errno.
    const int error = errno;
    // Only a look at the link itself tells a link to nothing from nothing at all.
    struct stat link {};
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return "it is a link to nothing";
    if (error == ENOENT || error == ENOTDIR) return "it does not exist";
    return "it cannot be looked at: " + std::generic_category().message(error);
}

bool Std_IsRegularFile(const std::string& path) {
    return Std_NotRegularFileReason(path).empty();
}

FILE* Std_OpenRegularFile(const std::string& path) {
    struct stat info {};
    bool opened = false;
    const int fd = stdinternal::OpenRegular(path, info, opened);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    // After a successful fdopen the stream owns the descriptor and fclose closes it; after a
    // failed one it is still ours to close.
    if (file == nullptr) ::close(fd);
    return file;
}
