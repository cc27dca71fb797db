// Continuous and discrete Lyapunov equation solvers.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "schur_qz_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN

#include <Eigen/Eigenvalues>
#include <cmath>

using namespace schur_qz_test;

namespace {

// A random matrix with its spectrum moved to real parts in [-3, -1] (continuous-stable) or scaled to
// spectral radius 0.9 (discrete-stable).
Eigen::MatrixXd ContinuousStable(int n, unsigned seed) {
    Eigen::MatrixXd a = Random(n, n, seed);
    // The second constructor argument is false, so eigenvectors are not computed; the spectrum
    // alone is needed here.
    const Eigen::VectorXcd ev = Eigen::EigenSolver<Eigen::MatrixXd>(a, false).eigenvalues();
    const double maxRe = ev.real().maxCoeff();
    // Subtracting a multiple of the identity moves every eigenvalue by the same amount, so the
    // largest real part lands on -1. With maxRe = 0.4 the shift is 1.4. All real parts are then
    // negative, no two eigenvalues can sum to zero, and the continuous equation has exactly one
    // solution.
    return a - (maxRe + 1.0) * Eigen::MatrixXd::Identity(n, n);
}
Eigen::MatrixXd DiscreteStable(int n, unsigned seed) {
    Eigen::MatrixXd a = Random(n, n, seed);
    const Eigen::VectorXcd ev = Eigen::EigenSolver<Eigen::MatrixXd>(a, false).eigenvalues();
    // Scaling a matrix scales its eigenvalues, so the largest modulus becomes 0.9. Products of two
    // eigenvalues then stay at or below 0.81 in modulus and cannot reach 1, the value at which the
    // discrete equation loses its unique solution.
    return a * (0.9 / ev.cwiseAbs().maxCoeff());
}

TEST(Lyapunov, KnownSolutions) {
    const MTH_MATRIX I = FromRows({{1, 0}, {0, 1}});
    // With A = -I the equation A X + X A^T + Q = 0 reads -2 X + I = 0, which gives X = 0.5 I.
    const MTH_MATRIX x = FromRows({{-1, 0}, {0, -1}}).ContinuousLyapunovEquationSolver(I);
    ASSERT_TRUE(x.IsAllocated());
    EXPECT_LT(MaxAbs(ToEigen(x) - 0.5 * Eigen::MatrixXd::Identity(2, 2)), 1e-15);

    const MTH_MATRIX d = FromRows({{0.5, 0}, {0, 0.5}}).DiscreteLyapunovEquationSolver(I);
    ASSERT_TRUE(d.IsAllocated());
    EXPECT_LT(MaxAbs(ToEigen(d) - 4.0 / 3.0 * Eigen::MatrixXd::Identity(2, 2)), 1e-14);
}

TEST(Lyapunov, RandomContinuousEquations) {
    for (int n : {1, 2, 3, 6, 12}) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", seed " << seed);
            // The two seeds differ for a given n, so that Q is not built from the same draw as A.
            const Eigen::MatrixXd a = ContinuousStable(n, 100 * n + seed), r = Random(n, n, 200 * n + seed);
            // Multiplying r by its transpose gives a symmetric Q; r itself serves as the general
            // one, for which X need not be symmetric.
            const Eigen::MatrixXd qSym = r * r.transpose(), qGen = r;
            for (const Eigen::MatrixXd& q : {qSym, qGen}) {
                const MTH_MATRIX x = FromEigen(a).ContinuousLyapunovEquationSolver(FromEigen(q));
                ASSERT_TRUE(x.IsAllocated());
                const Eigen::MatrixXd xe = ToEigen(x);
                // The test puts X back into the equation instead of comparing it with a reference
                // solution. The 1 in the bound keeps it useful when Q is small.
                EXPECT_LT(MaxAbs(a * xe + xe * a.transpose() + q), 1e-10 * (1 + MaxAbs(q)));
            }
            // A symmetric Q gives an exactly symmetric X.
            const Eigen::MatrixXd xs =
                ToEigen(FromEigen(a).ContinuousLyapunovEquationSolver(FromEigen(qSym)));
            // The comparison is exact on purpose: a tolerance would hide a solver that computes
            // the two triangles separately and lets them differ by rounding.
            EXPECT_EQ(xs, xs.transpose());
        }
    }
}

TEST(Lyapunov, RandomDiscreteEquations) {
    for (int n : {1, 2, 4, 9}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const Eigen::MatrixXd a = DiscreteStable(n, 300 + n), r = Random(n, n, 400 + n),
                              q = r * r.transpose();
        const MTH_MATRIX x = FromEigen(a).DiscreteLyapunovEquationSolver(FromEigen(q));
        ASSERT_TRUE(x.IsAllocated());
        const Eigen::MatrixXd xe = ToEigen(x);
        // The bound grows with X, not Q, because X can be much larger than Q: for n = 1 and a =
        // 0.9, x = q / (1 - 0.81), about 5.3 q.
        EXPECT_LT(MaxAbs(a * xe * a.transpose() - xe + q), 1e-9 * (1 + MaxAbs(xe)));
    }
}

TEST(Lyapunov, FloatMatrices) {
    const Eigen::MatrixXd a = ContinuousStable(4, 55), r = Random(4, 4, 56), q = r * r.transpose();
    const MTH_MATRIX A = FromEigen(a, MTH_TYPE_FLOAT), Q = FromEigen(q, MTH_TYPE_FLOAT);
    const MTH_MATRIX x = A.ContinuousLyapunovEquationSolver(Q);
    ASSERT_TRUE(x.IsAllocated());
    EXPECT_EQ(x.GetType(), MTH_TYPE_FLOAT);
    // The coefficients are read back from the float matrices, so the residual is measured against
    // the rounded values that the solver received and not against the double originals.
    const Eigen::MatrixXd xe = ToEigen(x), af = ToEigen(A);
    EXPECT_LT(MaxAbs(af * xe + xe * af.transpose() + ToEigen(Q)), 1e-4);
}

TEST(Lyapunov, NearlySymmetricQIsNotSymmetrised) {
    const Eigen::MatrixXd a = ContinuousStable(2, 77);
    Eigen::MatrixXd q(2, 2);
    // The off-diagonal elements differ by 1e-6. A solver that treated this Q as symmetric and
    // averaged them would be solving for a right-hand side that is off by 5e-7 in each.
    q << 2, 1, 1 + 1e-6, 3;
    const Eigen::MatrixXd x = ToEigen(FromEigen(a).ContinuousLyapunovEquationSolver(FromEigen(q)));
    // The bound lies far below that 5e-7, so a solution for an averaged Q would fail here.
    EXPECT_LT(MaxAbs(a * x + x * a.transpose() + q), 1e-12);
    EXPECT_NE(x(0, 1), x(1, 0));
}

TEST(Lyapunov, EquationsWithoutAUniqueSolution) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX I = FromRows({{1, 0}, {0, 1}});
    const std::vector<std::vector<double>> noUnique[] = {
        {{1, 0}, {0, -1}},  // lambda + mu = 0
        {{0, 1}, {0, 2}},   // eigenvalue 0
        {{0, -1}, {1, 0}},  // +-i: lambda + conj(lambda) = 0
    };
    for (const auto& a : noUnique) {
        // Clearing before each case makes the count of one message below apply to this matrix
        // alone.
        recorder.Clear();
        EXPECT_FALSE(FromRows(a).ContinuousLyapunovEquationSolver(I).IsAllocated());
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, "Il n'existe pas de solutions ou celle-ci n'est pas unique");
        EXPECT_EQ(recorder.messages[0].caption, "Information");
    }
    // Discrete: eigenvalues 2 and 0.5 (lambda mu = 1) reach the same test.
    recorder.Clear();
    EXPECT_FALSE(FromRows({{2, 1}, {0, 0.5}}).DiscreteLyapunovEquationSolver(I).IsAllocated());
    EXPECT_TRUE(recorder.HasMessage("Il n'existe pas de solutions ou celle-ci n'est pas unique"));
    // Eigenvalue -1: A + I cannot be inverted, an empty result without a message.
    recorder.Clear();
    // The eigenvalues are -1 twice, then -1 and 0.5, then 1 and -1. The recorder is not cleared
    // between them, so the single check after the loop covers all three.
    for (const auto& a :
         {std::vector<std::vector<double>>{{-1, 0}, {0, -1}}, {{-1, 3}, {0, 0.5}}, {{0, 1}, {1, 0}}}) {
        EXPECT_FALSE(FromRows(a).DiscreteLyapunovEquationSolver(I).IsAllocated());
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(Lyapunov, ArgumentChecks) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX A2 = FromRows({{-1, 0}, {0, -2}}), A3 = FromRows({{-1, 0, 0}, {0, -2, 0}, {0, 0, -3}});
    const MTH_MATRIX I2 = FromRows({{1, 0}, {0, 1}}), I2f = FromRows({{1, 0}, {0, 1}}, MTH_TYPE_FLOAT);
    const MTH_MATRIX R23 = FromRows({{1, 0, 0}, {0, 1, 0}});
    using Solver = MTH_MATRIX (MTH_MATRIX::*)(const MTH_MATRIX&) const;
    // Both solvers share one signature, so a member pointer lets the same table of bad arguments
    // run through each.
    for (Solver solve :
         {&MTH_MATRIX::ContinuousLyapunovEquationSolver, &MTH_MATRIX::DiscreteLyapunovEquationSolver}) {
        struct Case {
            const MTH_MATRIX* a;
            const MTH_MATRIX* q;
            const char* message;
        };
        const MTH_MATRIX none;
        // A null message means that the solver must return an empty matrix silently. In the last
        // two rows one property is wrong at a time: A2 and I2f agree in size but not in type, A3
        // and I2 agree in type but not in size.
        const Case cases[] = {
            {&none, &I2, nullptr},
            {&A2, &none, nullptr},
            {&A2, &I2f, "Incohérence des types"},
            {&A3, &I2, "Incohérence des tailles"},
        };
        for (const Case& c : cases) {
            recorder.Clear();
            EXPECT_FALSE((c.a->*solve)(*c.q).IsAllocated());
            if (c.message) {
                ASSERT_EQ(recorder.messages.size(), 1u);
                EXPECT_EQ(recorder.messages[0].text, c.message);
            } else {
                EXPECT_TRUE(recorder.messages.empty());
            }
        }
    }
    // A 2 x 3 A with a Q of its size: the continuous solver names the sizes, the discrete one only
    // returns an empty matrix.
    recorder.Clear();
    // Using the same matrix for A and Q makes their sizes agree, so what is left to reject is that
    // A is not square.
    EXPECT_FALSE(R23.ContinuousLyapunovEquationSolver(R23).IsAllocated());
    EXPECT_TRUE(recorder.HasMessage("Incohérence des tailles"));
    recorder.Clear();
    EXPECT_FALSE(R23.DiscreteLyapunovEquationSolver(R23).IsAllocated());
    EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace

#else

TEST(Lyapunov, NeedsEigenOracle) {
    // A build without Eigen fails here, so the missing tests show up in the results instead of
    // silently disappearing.
    GTEST_FAIL() << "Eigen 3 was not found: the Lyapunov tests need it";
}

#endif
