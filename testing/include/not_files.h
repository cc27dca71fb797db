// Entries of a folder that are no files to read, as a user's folder may hold them (a named pipe, a
// Unix socket, a link to nothing, a link to a device), and a guard that keeps a test from hanging
// when a reader opens one of the pipes anyway.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrano::testing {

class NotFiles {
  public:
    // Makes, in the folder, "<stem>pipe.dcm" (a named pipe nobody writes), "<stem>socket.dcm" (a
    // bound Unix socket), "<stem>nothing.dcm" (a link to a missing file) and "<stem>zero.dcm" (a
    // link to the device /dev/zero, which never ends). Ok() is false when one could not be made.
    explicit NotFiles(const std::string& folder, const std::string& stem = "");
    ~NotFiles();
    NotFiles(const NotFiles&) = delete;
    NotFiles& operator=(const NotFiles&) = delete;

    bool Ok() const { return ok; }
    struct Entry {
        std::string path;
        std::string reason;  // what Std_NotRegularFileReason says of it
    };
    // Pipe, socket, link to nothing, link to a device: in that order.
    const std::vector<Entry>& Entries() const { return entries; }
    const std::string& Pipe() const { return entries[0].path; }

  private:
    std::vector<Entry> entries;
    int socketFd = -1;
    bool ok = true;
};

// The entries sorted by path: the order a folder walk meets them in.
std::vector<NotFiles::Entry> InNameOrder(std::vector<NotFiles::Entry> entries);

// Runs body on the calling thread (a windowed test's widgets live there). When it has not ended
// after limit, a watchdog opens and closes a writer on each pipe, again and again, so that a body
// waiting to open one goes on and the test ends instead of hanging. False when the watchdog had
// to step in.
[[nodiscard]] bool EndsPromptly(const std::function<void()>& body, const std::vector<std::string>& pipes,
                                std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace kestrano::testing
