/*
 * Sets up paths that look like DICOM files but are a pipe, a socket, a dangling link and a link to
 * a device, and runs code that might hang on them. NotFiles creates the entries, each with the
 * reason expected for it, and records in ok whether all of that worked. EndsPromptly runs a body
 * under a watchdog that frees it from a pipe it is stuck on.
 */
#include "not_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kestrano::testing {

NotFiles::NotFiles(const std::string& folder, const std::string& stem) {
    const std::string base = (std::filesystem::path(folder) / stem).string();
    entries = {{base + "pipe.dcm", "it is a named pipe, not a file"},
               {base + "socket.dcm", "it is a socket, not a file"},
               {base + "nothing.dcm", "it is a link to nothing"},
               {base + "zero.dcm", "it is a device, not a file"}};
    // The indexes used from here on follow the order of the list above.
    ok = ::mkfifo(entries[0].path.c_str(), 0600) == 0;
    socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& socketPath = entries[1].path;
    // The strict comparison leaves room for the terminating zero, which is copied too.
    ok = ok && socketFd >= 0 && socketPath.size() < sizeof address.sun_path;
    if (ok) {
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ok = ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(socketFd, 1) == 0;
    }
    std::error_code error;
    std::filesystem::create_symlink(base + "missing-target.dcm", entries[2].path, error);
    ok = ok && !error;
    std::filesystem::create_symlink("/dev/zero", entries[3].path, error);
    ok = ok && !error;
}

NotFiles::~NotFiles() {
    // Only the descriptor is closed; the entries stay in the folder.
    if (socketFd >= 0) ::close(socketFd);
}

std::vector<NotFiles::Entry> InNameOrder(std::vector<NotFiles::Entry> entries) {
    // Sorted by path, the four come as nothing, pipe, socket, zero.
    std::sort(entries.begin(), entries.end(),
              [](const NotFiles::Entry& a, const NotFiles::Entry& b) { return a.path < b.path; });
    return entries;
}

bool EndsPromptly(const std::function<void()>& body, const std::vector<std::string>& pipes,
                  std::chrono::seconds limit) {
    std::atomic<bool> done{false}, stepped{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                // Past the limit the pipes are tried about every 10 ms until the body returns, as
                // it may open several in turn.
                stepped = true;
                for (const std::string& pipe : pipes) {
                    // Succeeds only while a reader waits on the pipe, which it then lets go.
                    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (writer >= 0) ::close(writer);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    body();
    done = true;
    // The join waits for the body's end, however late; the limit only decides when the watchdog
    // steps in.
    watchdog.join();
    return !stepped.load();
}

}  // namespace kestrano::testing
