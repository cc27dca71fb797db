// A call run in a child process, so that what it costs is its own: the rise of the child's peak
// resident memory, its processor time and the call's result come back to the test, whatever the
// call leaves behind (a process that held a gigabyte for a moment keeps that peak for good).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cpu_time.h"

namespace kestrano::testing {

// The call's result, its processor seconds and the rise of the peak resident memory, in megabytes.
struct Measured {
    int result = 0;
    double seconds = 0.0;
    long megabytes = 0;
};

// call() run in a forked child. A child that cannot say what it measured gives result -1 and a peak
// beyond any bound, so that a test bounding either fails.
template <typename F>
Measured InChild(F call) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        Measured m;
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        m.seconds = CpuSeconds([&] { m.result = call(); });
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        m.megabytes = (after.ru_maxrss - before.ru_maxrss) / 1024;
        const bool sent = ::write(pipe[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    Measured m;
    m.result = -1;  // a child that says nothing fails the test
    if (child < 0 || ::read(pipe[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.megabytes = 1 << 30;
    ::close(pipe[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return m;
}

}  // namespace kestrano::testing
