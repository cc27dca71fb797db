// The interleaved timing of a benchmark's own call beside its peer's on the same data, and the
// counters it reports, for every program that sets our code against a well-known peer. Ours and
// the peer run one after the other in each iteration, so that both see the same machine and cache
// state; only the two calls are timed.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <type_traits>

namespace kestrano::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The thread's CPU time in seconds (user and system, page-cache reads and page faults included):
// on a shared machine it does not count the time other processes take from this one, which wall
// time would charge to whichever side happened to be running.
struct ThreadCpuClock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
};

inline double Seconds(ThreadCpuClock::time_point from, ThreadCpuClock::time_point to) {
    return to - from;
}

// The summed seconds of each side over all iterations, and the iterations.
struct Times {
    double ours = 0.0;
    double peer = 0.0;
    double peer2 = 0.0;
    int64_t runs = 0;
};

// No second peer.
struct NoPeer {
    void operator()() const {}
};

// Runs ours(), then peer() (then peer2(), when given) once per iteration, timing each with
// TimingClock (Clock or ThreadCpuClock).
template <typename TimingClock = Clock, typename Ours, typename Peer, typename Peer2 = NoPeer>
Times Interleave(benchmark::State& state, Ours&& ours, Peer&& peer, Peer2&& peer2 = NoPeer{}) {
    constexpr bool kPeer2 = !std::is_same_v<std::decay_t<Peer2>, NoPeer>;
    Times t;
    for (auto _ : state) {
        const auto t0 = TimingClock::now();
        ours();
        const auto t1 = TimingClock::now();
        peer();
        const auto t2 = TimingClock::now();
        t.ours += Seconds(t0, t1);
        t.peer += Seconds(t1, t2);
        if constexpr (kPeer2) {
            peer2();
            t.peer2 += Seconds(t2, TimingClock::now());
        }
        ++t.runs;
    }
    return t;
}

// Runs ours(item), then peer(item) for every item in each iteration, timing each call; runs counts
// the items done.
template <typename TimingClock = Clock, typename Items, typename Ours, typename Peer>
Times InterleaveEach(benchmark::State& state, const Items& items, Ours&& ours, Peer&& peer) {
    Times t;
    for (auto _ : state) {
        for (const auto& item : items) {
            const auto t0 = TimingClock::now();
            ours(item);
            const auto t1 = TimingClock::now();
            peer(item);
            const auto t2 = TimingClock::now();
            t.ours += Seconds(t0, t1);
            t.peer += Seconds(t1, t2);
            ++t.runs;
        }
    }
    return t;
}

// Both sides' mean times as `oursName` and `peerName`, each `scale` x seconds / `per` (per call,
// per run, per file: the caller says what it divides by), and ratio = ours / peer (0 where the peer
// did not run).
inline void ReportPair(benchmark::State& state, double ours, double peer, double per, double scale,
                       const std::string& oursName, const std::string& peerName) {
    state.counters[oursName] = scale * ours / per;
    state.counters[peerName] = scale * peer / per;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0.0;
}

// Interleave, then ReportPair per run (iteration): what most programs report.
template <typename TimingClock = Clock, typename Ours, typename Peer>
Times ComparePerRun(benchmark::State& state, Ours&& ours, Peer&& peer, double scale,
                    const std::string& oursName, const std::string& peerName) {
    const Times t = Interleave<TimingClock>(state, ours, peer);
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), scale, oursName, peerName);
    return t;
}

// Both sides timed in thread CPU time, interleaved; their mean seconds per run and the ratio.
template <typename Ours, typename Peer>
void CompareCpu(benchmark::State& state, Ours&& ours, Peer&& peer) {
    ComparePerRun<ThreadCpuClock>(state, ours, peer, 1.0, "ours_s", "peer_s");
}

// A file name in the system's temporary folder, apart for each process.
inline std::filesystem::path TempPath(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("kestrano_bench_" + std::to_string(::getpid()) + "_" + name);
}

}  // namespace kestrano::bench
