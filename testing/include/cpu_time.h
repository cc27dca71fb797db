// The processor time a call takes, for tests that bound how long work costs: the process's own
// time, not the clock on the wall, so a machine busy with other tests does not stretch it.
#pragma once

#include <time.h>

#include <utility>

namespace kestrano::testing {

// Seconds of processor time the process has used so far.
inline double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds of processor time call takes.
template <typename F>
double CpuSeconds(F&& call) {
    const double start = ProcessCpuSeconds();
    std::forward<F>(call)();
    return ProcessCpuSeconds() - start;
}

}  // namespace kestrano::testing
