// Whole files as bytes, for the tests that damage or compare written files; a call measured in a
// child process of its own.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "cpu_time.h"

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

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

// A call made in a child process, so that what earlier calls left (the sanitizer keeps freed blocks
// for a while) does not count: its answer, its time, how far it raised the peak memory.
struct Measured {
    int result = -1;
    double seconds = 0;
    long megabytes = 0;
};
inline Measured InChild(const std::function<int()>& call) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        Measured m;
        // What the parent freed (and the child holds as its own) goes back first: the call's peak is
        // its own.
        ::malloc_trim(0);
        ResetPeak();
        const long before = PeakMegabytes();
        m.seconds = kestrano::testing::CpuSeconds([&] { m.result = call(); });
        m.megabytes = PeakMegabytes() - before;
        const bool sent = ::write(pipe[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    Measured m;
    if (child < 0 || ::read(pipe[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = Measured{};
    ::close(pipe[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return m;
}
