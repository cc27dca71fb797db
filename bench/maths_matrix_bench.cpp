// MTH_MATRIX product, LU solve, inverse and SVD beside Eigen (PartialPivLU, JacobiSVD) on the same
// matrices. Each line reports our time and, in its counters, Eigen's time and the ratio ours/Eigen.
#include <Maths/mth_matrix.h>
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <chrono>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
    MTH_MATRIX ours;
    Eigen::MatrixXd peer;
};

Pair RandomPair(int rows, int cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Pair p{MTH_MATRIX(rows, cols, MTH_TYPE_DOUBLE), Eigen::MatrixXd(rows, cols)};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double v = dist(gen);
            p.ours.Set(r, c, v);
            p.peer(r, c) = v;
        }
    return p;
}

// Times `ours` in the benchmark loop, then `peer` for the same number of runs (within a time
// budget), and reports both with their ratio.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    double oursSeconds = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        oursSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++runs;
    }
    peer();  // warm-up
    double peerSeconds = 0.0;
    int64_t peerRuns = 0;
    while (peerRuns < runs && (peerRuns == 0 || peerSeconds < 2.0)) {
        const auto t0 = Clock::now();
        peer();
        peerSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++peerRuns;
    }
    const double oursMs = 1e3 * oursSeconds / static_cast<double>(runs);
    const double peerMs = 1e3 * peerSeconds / static_cast<double>(peerRuns);
    state.counters["ours_ms"] = oursMs;
    state.counters["eigen_ms"] = peerMs;
    state.counters["ratio"] = oursMs / peerMs;
}

void BM_Multiply(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 1), b = RandomPair(n, n, 2);
    Eigen::MatrixXd c(n, n);
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours * b.ours); },
        [&] {
            c.noalias() = a.peer * b.peer;
            benchmark::DoNotOptimize(c.data());
        });
}

void BM_LUSolve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 3), b = RandomPair(n, 1, 4);
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours.SolveLinearSystemByLU(b.ours)); },
        [&] {
            Eigen::MatrixXd x = a.peer.partialPivLu().solve(b.peer);
            benchmark::DoNotOptimize(x.data());
        });
}

void BM_Inverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 5);
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours.Inverse()); },
        [&] {
            Eigen::MatrixXd x = a.peer.partialPivLu().inverse();
            benchmark::DoNotOptimize(x.data());
        });
}

void BM_SVD(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 6);
    Compare(
        state,
        [&] {
            MTH_MATRIX u, w, v;
            benchmark::DoNotOptimize(a.ours.SVD(u, w, v));
        },
        [&] {
            Eigen::JacobiSVD<Eigen::MatrixXd> svd(a.peer, Eigen::ComputeThinU | Eigen::ComputeThinV);
            benchmark::DoNotOptimize(svd.singularValues().data());
        });
}

}  // namespace

BENCHMARK(BM_Multiply)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LUSolve)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inverse)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SVD)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SVD)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
