// A call run in a child process, so that what it costs is its own: the rise of the child's peak
// resident memory, its processor time and the call's result come back to the test, whatever the
// call or earlier ones leave behind (a process that held a gigabyte for a moment keeps that peak for
// good; the sanitizers keep freed blocks for a while).
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "cpu_time.h"

namespace kestrano::testing {

// The process's peak resident memory so far (since the last ResetPeak), in megabytes.
inline long PeakMegabytes() {
    long peak = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        std::fclose(status);
    }
    return peak / 1024;
}

// Makes the peak resident memory the process's present one: a child forked after a heavy call
// would otherwise start from its parent's peak.
inline void ResetPeak() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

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
    Measured m;
    m.result = -1;
    m.megabytes = 1 << 30;
    if (::pipe(pipe) != 0) return m;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        Measured own;
        // What the parent freed (and the child holds as its own) goes back first: the call's peak is
        // its own.
        ::malloc_trim(0);
        ResetPeak();
        const long before = PeakMegabytes();
        own.seconds = CpuSeconds([&] { own.result = call(); });
        own.megabytes = PeakMegabytes() - before;
        const bool sent = ::write(pipe[1], &own, sizeof own) == static_cast<ssize_t>(sizeof own);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    if (child < 0 || ::read(pipe[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) {
        m.result = -1;
        m.megabytes = 1 << 30;
    }
    ::close(pipe[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return m;
}

}  // namespace kestrano::testing
