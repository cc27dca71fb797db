// MTH_MATRIX beside Eigen on the same matrices: product, LU solve, inverse, SVD (Eigen's JacobiSVD and
// BDCSVD), real QZ, the generalised and the ordinary eigenproblem (GeneralizedEigenSolver,
// EigenSolver, SelfAdjointEigenSolver for symmetric input).
//
// Fairness rules: both sides run interleaved in every iteration of one run, each result is checked
// against the peer's before any timing (a mismatch stops the benchmark with an error), and both
// sides either write into warm buffers (the product) or allocate their results. The reported time
// is ours; the counters give ours_ms, eigen_ms and ratio = ours / Eigen. Every benchmark repeats
// and reports aggregates only, so the ratio lines are the mean, median and spread of the
// repetitions' ratios.
#include <Maths/mth_eigen_results.h>
#include <Maths/mth_matrix.h>
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One matrix held twice, entry for entry, so that each library works on its own storage type with
// the same values.
struct Pair {
    MTH_MATRIX ours;
    Eigen::MatrixXd peer;
};

// The seed fixes the values, so each repetition of a benchmark, which runs its whole body again,
// gets the same input. Callers give the two operands different seeds; equal ones of the same shape
// would make A and B the same matrix.
Pair RandomPair(int rows, int cols, unsigned seed, bool symmetric = false) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Pair p{MTH_MATRIX(rows, cols, MTH_TYPE_DOUBLE), Eigen::MatrixXd(rows, cols)};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.peer(r, c) = dist(gen);
    // eval() finishes the average in a temporary before p.peer is overwritten. Without it, entries
    // 0.2 and 0.6 that mirror each other would not both become 0.4: the second one written would
    // be averaged with the new 0.4 instead of the old value.
    if (symmetric) p.peer = (0.5 * (p.peer + p.peer.transpose())).eval();
    // Copied only after the symmetrising step, so that ours receives the final values too.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.ours.Set(r, c, p.peer(r, c));
    return p;
}

// Goes through Get entry by entry, so it does not depend on how either library lays out its
// storage. It is slow, and is called only from the checks, outside the timed calls.
Eigen::MatrixXd ToEigen(const MTH_MATRIX& m) {
    Eigen::MatrixXd e(m.GetNbRows(), m.GetNbCols());
    for (int r = 0; r < m.GetNbRows(); ++r)
        for (int c = 0; c < m.GetNbCols(); ++c) e(r, c) = m.Get(r, c);
    return e;
}

// Frobenius norm of the difference relative to b, the reference. Different shapes give infinity,
// which is over any tolerance, so a wrongly sized result is reported as a mismatch instead of
// reaching Eigen's subtraction.
double RelDiff(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return INFINITY;
    return (a - b).norm() / std::max(b.norm(), 1e-300);
}

// Every eigenvalue of `ours` has a partner in `peer` (and the counts match) within tol relative to
// the largest modulus.
bool SameSpectrum(std::vector<std::complex<double>> ours, std::vector<std::complex<double>> peer,
                  double tol) {
    if (ours.size() != peer.size()) return false;
    // One scale serves the whole spectrum: with a largest modulus of 50 and tol 1e-8, an
    // eigenvalue of 0.01 may also be off by 5e-7.
    double scale = 1e-300;
    for (const auto& v : peer) scale = std::max(scale, std::abs(v));
    // A partner can be taken once only, so multiplicities count: ours {2, 2} against {2, 3} fails,
    // because the second 2 is left with 3.
    std::vector<bool> used(peer.size(), false);
    // The solvers may list eigenvalues in different orders, so each value takes the nearest
    // partner still free instead of the one at its own index.
    for (const auto& v : ours) {
        size_t best = peer.size();
        double bestDist = INFINITY;
        for (size_t j = 0; j < peer.size(); ++j)
            if (!used[j] && std::abs(v - peer[j]) < bestDist) {
                bestDist = std::abs(v - peer[j]);
                best = j;
            }
        // A NaN in ours never compares as nearer, so best keeps its starting value and the
        // spectrum is rejected.
        if (best == peer.size() || !(bestDist <= tol * scale)) return false;
        used[best] = true;
    }
    return true;
}

// Eigenvalues are read from the diagonal of a square array; entries off the diagonal are ignored.
std::vector<std::complex<double>> Diagonal(const MTH_COMPLEX_ARRAY& values) {
    std::vector<std::complex<double>> d;
    for (size_t j = 0; j < values.Order(); ++j) d.emplace_back(values(j, j).re, values(j, j).im);
    return d;
}

// Runs ours and the peer once each, checks them, then times both alternately in every iteration.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer,
             const std::function<std::string()>& check) {
    // These untimed runs fill the results that check reads through the callers' captures, and
    // leave the buffers warm for the loop.
    ours();
    peer();
    // An empty string means agreement; any other text becomes the benchmark's error and the timing
    // loop is not entered.
    const std::string problem = check();
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    double oursSeconds = 0.0, peerSeconds = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ours();
        // Read before the peer starts, so that its run is not counted in ours.
        const double o = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        peer();
        peerSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        oursSeconds += o;
        // Only our time is handed to the library. This relies on UseManualTime in Setup; without
        // it the reported time would cover both sides.
        state.SetIterationTime(o);
        ++runs;
    }
    const double oursMs = 1e3 * oursSeconds / static_cast<double>(runs);
    const double peerMs = 1e3 * peerSeconds / static_cast<double>(runs);
    state.counters["ours_ms"] = oursMs;
    state.counters["eigen_ms"] = peerMs;
    // Both means share the same run count, so this is the ratio of the total times: 0.4 s against
    // 0.5 s over 10 runs gives 40 ms, 50 ms and 0.8. Below 1, ours is faster.
    state.counters["ratio"] = oursMs / peerMs;
}

// Both write into a warm result.
void BM_Multiply(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 1), b = RandomPair(n, n, 2);
    MTH_MATRIX c(n, n, MTH_TYPE_DOUBLE);
    Eigen::MatrixXd e(n, n);
    Compare(
        state, [&] { benchmark::DoNotOptimize(MultipliMatrix(a.ours, b.ours, c)); },
        [&] {
            // noalias lets Eigen write straight into e instead of through a temporary, which is
            // valid because e is neither operand.
            e.noalias() = a.peer * b.peer;
            benchmark::DoNotOptimize(e.data());
        },
        [&]() -> std::string {
            return RelDiff(ToEigen(c), e) < 1e-14 ? "" : "product differs from Eigen's";
        });
}

// Both sides factorise inside the timed call, so the time is that of a factorisation plus one
// right-hand side, not of the substitution alone.
void BM_LUSolve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 3), b = RandomPair(n, 1, 4);
    MTH_MATRIX x;
    Eigen::MatrixXd y;
    Compare(
        state, [&] { x = a.ours.SolveLinearSystemByLU(b.ours); },
        [&] { y = a.peer.partialPivLu().solve(b.peer); },
        [&]() -> std::string {
            // Looser than the product's 1e-14, since the error of a solve grows with the condition
            // number of the matrix.
            return RelDiff(ToEigen(x), y) < 1e-10 ? "" : "solution differs from Eigen's";
        });
}

void BM_Inverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 5);
    MTH_MATRIX x;
    Eigen::MatrixXd y;
    Compare(
        state, [&] { x = a.ours.Inverse(); }, [&] { y = a.peer.partialPivLu().inverse(); },
        [&]() -> std::string {
            return RelDiff(ToEigen(x), y) < 1e-10 ? "" : "inverse differs from Eigen's";
        });
}

// Solver needs the constructor that decomposes at once from a matrix and options, as both Eigen
// SVD classes have.
template <typename Solver>
void SVDAgainst(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 6);
    MTH_MATRIX u, w, v;
    Eigen::VectorXd sv;
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours.SVD(u, w, v)); },
        [&] {
            Solver svd(a.peer, Eigen::ComputeThinU | Eigen::ComputeThinV);
            sv = svd.singularValues();
            benchmark::DoNotOptimize(svd.matrixU().data());
        },
        [&]() -> std::string {
            // Must come first: the steps below read w as a filled matrix.
            if (!w.IsAllocated()) return "SVD failed";
            // Compared index by index, so ours must be in decreasing order like Eigen's.
            const Eigen::VectorXd ours = ToEigen(w).diagonal();
            if ((ours - sv).norm() > 1e-12 * sv.norm()) return "singular values differ from Eigen's";
            // Singular vectors are not unique (a pair may change sign together), so u and v are
            // judged by rebuilding A, not against Eigen's.
            const Eigen::MatrixXd back = ToEigen(u) * ToEigen(w) * ToEigen(v).transpose();
            return RelDiff(back, a.peer) < 1e-12 ? "" : "U W V^T does not give A back";
        });
}
void BM_SVD_Jacobi(benchmark::State& state) {
    SVDAgainst<Eigen::JacobiSVD<Eigen::MatrixXd>>(state);
}
void BM_SVD_BDC(benchmark::State& state) {
    SVDAgainst<Eigen::BDCSVD<Eigen::MatrixXd>>(state);
}

void BM_QZ(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 7), b = RandomPair(n, n, 8);
    // The call below takes z before q.
    MTH_MATRIX s, t, z, q;
    Eigen::RealQZ<Eigen::MatrixXd> qz(n);
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours.RealQZDecomposition(b.ours, s, t, z, q)); },
        [&] { qz.compute(a.peer, b.peer, true); },
        [&]() -> std::string {
            if (!s.IsAllocated()) return "QZ failed";
            const Eigen::MatrixXd Q = ToEigen(q), Z = ToEigen(z);
            // The factors are not unique either, so ours are checked against the inputs; Eigen's
            // side is checked only by its status.
            if (RelDiff(Q * ToEigen(s) * Z.transpose(), a.peer) > 1e-12 ||
                RelDiff(Q * ToEigen(t) * Z.transpose(), b.peer) > 1e-12)
                return "Q S Z^T, Q T Z^T do not give A, B back";
            return qz.info() == Eigen::Success ? "" : "Eigen's QZ failed";
        });
}

void BM_GeneralizedEigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 9), b = RandomPair(n, n, 10);
    MTH_COMPLEX_ARRAY values, vectors;
    Eigen::GeneralizedEigenSolver<Eigen::MatrixXd> ges(n);
    Compare(
        state,
        [&] { benchmark::DoNotOptimize(a.ours.RealGeneralizedEigenvalueProblem(b.ours, values, vectors)); },
        [&] { ges.compute(a.peer, b.peer, true); },
        [&]() -> std::string {
            std::vector<std::complex<double>> peer;
            // Eigen keeps each generalised eigenvalue as a numerator and a denominator: alpha 3+4i
            // with beta 2 stands for 1.5+2i.
            for (int i = 0; i < n; ++i) peer.push_back(ges.alphas()(i) / ges.betas()(i));
            // Eigenvalues of a random pencil can be ill-conditioned: agreement to 1e-8 of the largest.
            return SameSpectrum(Diagonal(values), peer, 1e-8) ? "" : "eigenvalues differ from Eigen's";
        });
}

void BM_Eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Pair a = RandomPair(n, n, 11);
    MTH_COMPLEX_ARRAY values, vectors;
    Eigen::EigenSolver<Eigen::MatrixXd> es(n);
    // Both sides compute eigenvectors as well, so that the work is comparable, but only the
    // eigenvalues are checked.
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours.RealEigenvalueProblem(values, vectors)); },
        [&] { es.compute(a.peer, true); },
        [&]() -> std::string {
            std::vector<std::complex<double>> peer(es.eigenvalues().data(), es.eigenvalues().data() + n);
            return SameSpectrum(Diagonal(values), peer, 1e-9) ? "" : "eigenvalues differ from Eigen's";
        });
}

void BM_EigenSymmetric(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The last argument makes the input exactly symmetric, as the self-adjoint solver requires;
    // ours goes through the same call as in BM_Eigen.
    const Pair a = RandomPair(n, n, 12, true);
    MTH_COMPLEX_ARRAY values, vectors;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(n);
    Compare(
        state, [&] { benchmark::DoNotOptimize(a.ours.RealEigenvalueProblem(values, vectors)); },
        [&] { es.compute(a.peer, Eigen::ComputeEigenvectors); },
        [&]() -> std::string {
            // Eigen's values are real here and get a zero imaginary part, so any imaginary part in
            // ours counts as error.
            std::vector<std::complex<double>> peer(es.eigenvalues().data(), es.eigenvalues().data() + n);
            return SameSpectrum(Diagonal(values), peer, 1e-12) ? "" : "eigenvalues differ from Eigen's";
        });
}

// Repeated runs, aggregates only: the ratio lines are those of the repetitions.
void Setup(benchmark::internal::Benchmark* b, int repetitions = 5) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
}

}  // namespace

// The lambda is needed because Apply takes a function of one argument, and a pointer to Setup
// would not carry its default repetition count.
BENCHMARK(BM_Multiply)->Arg(50)->Arg(200)->Arg(1000)->Apply([](auto* b) { Setup(b); });
BENCHMARK(BM_LUSolve)->Arg(50)->Arg(200)->Arg(1000)->Apply([](auto* b) { Setup(b); });
BENCHMARK(BM_Inverse)->Arg(50)->Arg(200)->Arg(1000)->Apply([](auto* b) { Setup(b); });
BENCHMARK(BM_SVD_Jacobi)->Arg(50)->Arg(200)->Arg(500)->Apply([](auto* b) { Setup(b, 3); });
BENCHMARK(BM_SVD_BDC)->Arg(50)->Arg(200)->Arg(500)->Arg(1000)->Apply([](auto* b) { Setup(b, 3); });
BENCHMARK(BM_QZ)->Arg(100)->Arg(300)->Apply([](auto* b) { Setup(b, 3); });
BENCHMARK(BM_GeneralizedEigen)->Arg(100)->Arg(300)->Apply([](auto* b) { Setup(b, 3); });
BENCHMARK(BM_Eigen)->Arg(300)->Apply([](auto* b) { Setup(b, 3); });
BENCHMARK(BM_EigenSymmetric)->Arg(300)->Apply([](auto* b) { Setup(b, 3); });
