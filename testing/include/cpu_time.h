// The processor time a call takes, for tests that bound how long work costs: the process's own
// time, not the clock on the wall, so a machine busy with other tests does not stretch it.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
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

// How the cost of a walk grows with the items it walks: the processor time of work(4 n) over that
// of work(n), work returning the processor seconds of the part it times (making its input left
// out). A cost linear in the items gives about 4 (less where a fixed part weighs, up to 5 under the
// sanitizers as the larger work outgrows the caches); one quadratic in them about 16, and more than
// kLinearGrowthBound as soon as its quadratic part at n outweighs its linear part. The bound leaves
// twice the linear figure for a busy machine, which can slow one of the two works more than the
// other. A figure of the time itself would have to hold on every machine: a bound far above the
// linear time under the sanitizers on a busy machine may lie below the quadratic one on a quiet
// machine without them.
inline constexpr double kLinearGrowthBound = 10.0;

// Each size is timed kGrowthRuns times and its least time taken: another process can slow any one
// run, but rarely every run of one size.
inline constexpr int kGrowthRuns = 3;

template <typename Work>
double FourfoldGrowth(Work&& work, std::size_t n) {
    double once = work(n);
    double four = work(4 * n);
    for (int run = 1; run < kGrowthRuns; ++run) {
        once = std::min(once, work(n));
        four = std::min(four, work(4 * n));
    }
    // Below a tenth of a second a time is mostly noise: it counts as a tenth. The walks these tests
    // watch take seconds once quadratic.
    return four / std::max(once, 0.1);
}

}  // namespace kestrano::testing
