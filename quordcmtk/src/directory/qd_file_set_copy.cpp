// A file copied into a File-set, given a meta header when it is a bare data set.
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_regular_file.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "core/qd_common.h"
#include "directory/qd_dicomdir_files.h"

namespace quordcmtk {
using detail::WriteWithMetaHeader;

namespace {

// Copies the whole of an opened regular file to target, in the kernel where it can; a target left
// incomplete by a failure is removed. An empty text on success, else why not.
std::string CopyBytes(FILE* in, const std::string& target) {
    const int from = ::fileno(in);
    struct stat info {};
    if (::fstat(from, &info) != 0 || ::lseek(from, 0, SEEK_SET) != 0) return "it cannot be read";
    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (to < 0) return "its copy cannot be made: " + std::generic_category().message(errno);
    std::string why;
    off_t left = info.st_size;
    bool kernel = true;
    std::unique_ptr<char[]> buffer;  // when the kernel cannot copy: not zeroed, every byte is read first
    while (left > 0 && why.empty()) {
        ssize_t n = -1;
        if (kernel) {
            n = ::sendfile(to, from, nullptr, static_cast<size_t>(std::min<off_t>(left, off_t{1} << 30)));
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                kernel = false;
                continue;
            }
        } else {
            constexpr size_t kChunk = size_t{1} << 18;
            if (!buffer) buffer.reset(new char[kChunk]);
            n = ::read(from, buffer.get(), static_cast<size_t>(std::min<off_t>(left, kChunk)));
            for (ssize_t done = 0, w = 0; n > 0 && done < n; done += w)
                if ((w = ::write(to, buffer.get() + done, static_cast<size_t>(n - done))) < 0) n = -1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            why = n == 0 ? std::string("it ended while it was copied")
                         : "it cannot be copied: " + std::generic_category().message(errno);
        else
            left -= n;
    }
    if (::close(to) != 0 && why.empty())
        why = "its copy cannot be written: " + std::generic_category().message(errno);
    if (!why.empty()) ::unlink(target.c_str());
    return why;
}

}  // namespace

std::string CopyForFileSet(const std::string& source, const std::string& target) {
    try {
        detail::EnsureInitialised();
        // Opened once and read from this opening: a path that became a pipe meanwhile never blocks.
        errno = 0;
        const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(source), &std::fclose);
        if (!in) {
            const int error = errno;
            const std::string why = Std_NotRegularFileReason(source);
            if (!why.empty()) return why;
            return error != 0 ? "it cannot be opened: " + std::generic_category().message(error)
                              : std::string("it cannot be opened");
        }
        char head[132] = {};
        const bool withMeta = ::pread(::fileno(in.get()), head, sizeof head, 0) == ssize_t{sizeof head} &&
                              std::memcmp(head + 128, "DICM", 4) == 0;
        // A file with a meta header is copied byte for byte; so is what is no DICOM data set at all, and a
        // bare data set that cannot be given a meta header: the DICOMDIR's creation then says why it leaves
        // it out.
        if (!withMeta && IsDicomFile(source) &&
            detail::WriteThroughTemporary(
                target, [&](const std::string& temp) { return WriteWithMetaHeader(source, temp).empty(); }))
            return std::string();
        return CopyBytes(in.get(), target);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "it cannot be copied";
    }
}

}  // namespace quordcmtk
