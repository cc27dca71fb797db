// Discrete-time algebraic Riccati equation solver.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "schur_qz_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN

#include <Eigen/Eigenvalues>
#include <cmath>

using namespace schur_qz_test;

namespace {

// X - A X A^T - (P - A X C^T)(R - C X C^T)^-1 (P - A X C^T)^T.
Eigen::MatrixXd Residual(const Eigen::MatrixXd& a, const Eigen::MatrixXd& p, const Eigen::MatrixXd& c,
                         const Eigen::MatrixXd& r, const Eigen::MatrixXd& x) {
    const Eigen::MatrixXd g = p - a * x * c.transpose();
    return x - a * x * a.transpose() - g * (r - c * x * c.transpose()).inverse() * g.transpose();
}

// A stable stochastic model x' = A x + w, y = C x + v gives the equation's data: P = A S C^T + Swv and
// R = C S C^T + Rv with S the state covariance (S = A S A^T + Qw). The stabilising solution is the
// covariance of the state estimate, the limit of the recursion started from X = 0.
struct Model {
    Eigen::MatrixXd a, p, c, r;
};

Model RandomModel(int n, int m, unsigned seed) {
    Model md;
    Eigen::MatrixXd a = Random(n, n, seed);
    const Eigen::VectorXcd ev = Eigen::EigenSolver<Eigen::MatrixXd>(a, false).eigenvalues();
    md.a = a * (0.9 / ev.cwiseAbs().maxCoeff());
    md.c = Random(m, n, seed + 1);
    // Joint covariance of (w, v), positive definite by construction.
    const Eigen::MatrixXd l = Random(n + m, n + m, seed + 2);
    const Eigen::MatrixXd joint = l * l.transpose() + 0.1 * Eigen::MatrixXd::Identity(n + m, n + m);
    const Eigen::MatrixXd qw = joint.topLeftCorner(n, n), swv = joint.topRightCorner(n, m);
    const Eigen::MatrixXd rv = joint.bottomRightCorner(m, m);
    // vec(S) = (I - A (x) A)^-1 vec(Qw).
    Eigen::MatrixXd kron(n * n, n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) kron.block(i * n, j * n, n, n) = md.a(i, j) * md.a;
    const Eigen::VectorXd vs = (Eigen::MatrixXd::Identity(n * n, n * n) - kron)
                                   .partialPivLu()
                                   .solve(Eigen::Map<const Eigen::VectorXd>(qw.data(), n * n));
    const Eigen::MatrixXd s = Eigen::Map<const Eigen::MatrixXd>(vs.data(), n, n);
    md.p = md.a * s * md.c.transpose() + swv;
    md.r = md.c * s * md.c.transpose() + rv;
    return md;
}

Eigen::MatrixXd Recursion(const Model& md) {
    Eigen::MatrixXd x = Eigen::MatrixXd::Zero(md.a.rows(), md.a.rows());
    for (int k = 0; k < 1500; ++k) x -= Residual(md.a, md.p, md.c, md.r, x);
    return x;
}

TEST(Riccati, RandomStabilisableModels) {
    for (auto [n, m] : {std::pair{1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 4}}) {
        for (unsigned seed : {10u, 20u}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", m = " << m << ", seed " << seed);
            const Model md = RandomModel(n, m, seed + 100 * n);
            MTH_MATRIX X;
            bool stable = false;
            ASSERT_TRUE(FromEigen(md.a).RiccatiEquationSolver(FromEigen(md.p), FromEigen(md.c),
                                                              FromEigen(md.r), X, stable));
            EXPECT_TRUE(stable);
            const Eigen::MatrixXd x = ToEigen(X);
            EXPECT_LT(MaxAbs(Residual(md.a, md.p, md.c, md.r, x)), 1e-9 * (1 + MaxAbs(x)));
            EXPECT_LT(MaxAbs(x - Recursion(md)), 1e-8 * (1 + MaxAbs(x)));
        }
    }
}

TEST(Riccati, ScalarEquation) {
    const double a = 0.5, p = 0.7, c = 1.2, r = 2.0;
    MTH_MATRIX X;
    bool stable = false;
    ASSERT_TRUE(
        FromRows({{a}}).RiccatiEquationSolver(FromRows({{p}}), FromRows({{c}}), FromRows({{r}}), X, stable));
    const double x = X.Get(0, 0);
    EXPECT_NEAR((x - p * p / r) * (r - c * c * x), (r * a * a - 2 * a * p * c + p * p * c * c / r) * x,
                1e-12);
    const auto k = [](double v) { return Eigen::MatrixXd::Constant(1, 1, v); };
    EXPECT_NEAR(x, Recursion({k(a), k(p), k(c), k(r)})(0, 0), 1e-12);
}

TEST(Riccati, SpecialCases) {
    StdRecordingDialogHandler recorder;
    MTH_MATRIX X;
    bool stable = false;
    const Eigen::MatrixXd a = Random(3, 3, 5) * 0.3, c = Random(2, 3, 6);

    // P = 0 with A stable: X = 0.
    ASSERT_TRUE(FromEigen(a).RiccatiEquationSolver(FromEigen(Eigen::MatrixXd::Zero(3, 2)), FromEigen(c),
                                                   FromRows({{1, 0}, {0, 2}}), X, stable));
    EXPECT_TRUE(stable);
    EXPECT_LT(MaxAbs(ToEigen(X)), 1e-12);

    // A singular A - P Ri C (here A itself, P = 0) gives infinite eigenvalues of the pencil: they are
    // not among the n used.
    ASSERT_TRUE(
        FromRows({{0.5, 0}, {0, 0}})
            .RiccatiEquationSolver(FromRows({{0}, {0}}), FromRows({{1, 1}}), FromRows({{1}}), X, stable));
    EXPECT_LT(MaxAbs(ToEigen(X)), 1e-12);

    // An eigenvalue of modulus 1 + 5e-10: flagged, X still computed.
    ASSERT_TRUE(
        FromRows({{0.5, 0}, {0, 1 + 5e-10}})
            .RiccatiEquationSolver(FromRows({{0}, {0}}), FromRows({{1, 1}}), FromRows({{1}}), X, stable));
    EXPECT_FALSE(stable);
    EXPECT_TRUE(X.IsAllocated());

    // An R without an inverse: its pseudo-inverse stands in, silently.
    const Model md = RandomModel(3, 1, 33);
    Eigen::MatrixXd c2(2, 3), p2(3, 2);
    c2 << md.c, md.c;
    p2 << md.p, md.p;
    ASSERT_TRUE(FromEigen(md.a).RiccatiEquationSolver(
        FromEigen(p2), FromEigen(c2), FromEigen(Eigen::MatrixXd::Constant(2, 2, md.r(0, 0))), X, stable));
    EXPECT_LT(MaxAbs(ToEigen(X) - Recursion(md)), 1e-8);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(Riccati, FloatMatrices) {
    const Model md = RandomModel(3, 2, 44);
    MTH_MATRIX X;
    bool stable = false;
    ASSERT_TRUE(FromEigen(md.a, MTH_TYPE_FLOAT)
                    .RiccatiEquationSolver(FromEigen(md.p, MTH_TYPE_FLOAT), FromEigen(md.c, MTH_TYPE_FLOAT),
                                           FromEigen(md.r, MTH_TYPE_FLOAT), X, stable));
    EXPECT_EQ(X.GetType(), MTH_TYPE_FLOAT);
    EXPECT_LT(MaxAbs(ToEigen(X) - Recursion(md)), 1e-3 * (1 + MaxAbs(ToEigen(X))));
}

TEST(Riccati, ArgumentChecks) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX A = FromRows({{0.5, 0}, {0, 0.2}}), P = FromRows({{1}, {0}}), C = FromRows({{1, 1}});
    const MTH_MATRIX R = FromRows({{2}}), Rf = FromRows({{2}}, MTH_TYPE_FLOAT), none;
    struct Case {
        const MTH_MATRIX *a, *p, *c, *r;
        const char* message;
    };
    const MTH_MATRIX wide = FromRows({{1, 2}}), R2 = FromRows({{1, 0}, {0, 1}}), C3 = FromRows({{1, 1, 1}});
    const Case cases[] = {
        {&none, &P, &C, &R, nullptr},
        {&A, &P, &none, &R, nullptr},
        {&wide, &P, &C, &R, nullptr},                    // A not square
        {&A, &wide, &C, &R, "Incohérence des tailles"},  // P's rows
        {&A, &P, &C, &R2, "Incohérence des tailles"},    // R not m x m
        {&A, &P, &C3, &R, "Incohérence des tailles"},    // C's columns
        {&A, &P, &C, &Rf, "Incohérence des types"},
    };
    for (const Case& k : cases) {
        recorder.Clear();
        MTH_MATRIX X = A;
        bool stable = true;
        EXPECT_FALSE(k.a->RiccatiEquationSolver(*k.p, *k.c, *k.r, X, stable));
        EXPECT_FALSE(X.IsAllocated());
        EXPECT_FALSE(stable);
        if (k.message) {
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].text, k.message);
            EXPECT_EQ(recorder.messages[0].caption, "Information");
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
}

}  // namespace

#else

TEST(Riccati, NeedsEigenOracle) {
    GTEST_FAIL() << "Eigen 3 was not found: the Riccati tests need it";
}

#endif
