// Real QZ decomposition and its complex form.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "schur_qz_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN

#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>

using namespace schur_qz_test;

namespace {

// Members stand in the order of the output arguments of RealQZDecomposition, with Z before Q.
struct Qz {
    MTH_MATRIX S, T, Z, Q;
};

// Solves det(A - lambda B) = 0 independently; the final false skips the eigenvectors. The
// eigenvalues are stored in a vector first because Eigen returns them as an unevaluated quotient,
// which has no data() to copy from. A singular B would yield an infinite value.
std::vector<Cplx> OracleGeneralized(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    Eigen::GeneralizedEigenSolver<Eigen::MatrixXd> ges(a, b, false);
    const Eigen::VectorXcd v = ges.eigenvalues();
    return std::vector<Cplx>(v.data(), v.data() + v.size());
}

// Q^T A Z = S, Q^T B Z = T, Q and Z orthogonal, S quasi upper triangular with isolated 2 x 2 blocks,
// T upper triangular (both up to rounding below their structure).
void ExpectRealQz(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, const Qz& r, double tol) {
    const int n = static_cast<int>(a.rows());
    // These assertions protect the conversions below. A failing ASSERT leaves only this helper,
    // and the calling test carries on.
    for (const MTH_MATRIX* m : {&r.S, &r.T, &r.Z, &r.Q}) {
        ASSERT_TRUE(m->IsAllocated());
        ASSERT_EQ(m->GetNbRows(), n);
    }
    const Eigen::MatrixXd s = ToEigen(r.S), t = ToEigen(r.T), z = ToEigen(r.Z), q = ToEigen(r.Q);
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(n, n);
    EXPECT_LT(MaxAbs(q.transpose() * q - I), tol);
    EXPECT_LT(MaxAbs(z.transpose() * z - I), tol);
    EXPECT_LT(MaxAbs(q.transpose() * a * z - s), tol);
    EXPECT_LT(MaxAbs(q.transpose() * b * z - t), tol);
    EXPECT_LT(BelowDiagonal(s, 1), tol);
    EXPECT_LT(BelowDiagonal(t, 0), tol);
    // Two nonzero neighbours on the subdiagonal would tie three rows together. The comparison with
    // 0.0 is exact, so the decomposition has to store true zeros between blocks: for n = 4,
    // nonzeros at (1, 0) and (3, 2) pass, but adding one at (2, 1) fails.
    for (int i = 2; i < n; ++i)
        EXPECT_FALSE(s(i, i - 1) != 0.0 && s(i - 1, i - 2) != 0.0) << "3 x 3 block at " << i;
}

// Sc, Tc upper triangular, Zc and Qc unitary, A = Qc Sc Zc^H, B = Qc Tc Zc^H, and the eigenvalues
// Sc(j, j) / Tc(j, j) those of the oracle.
void ExpectComplexQz(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, const Qz& r, double tol) {
    MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
    ASSERT_TRUE(r.S.ConvertRealToComplexQZ(r.T, r.Z, r.Q, Sc, Tc, Zc, Qc));
    const int n = static_cast<int>(a.rows());
    const Eigen::MatrixXcd sc = ToEigen(Sc), tc = ToEigen(Tc), zc = ToEigen(Zc), qc = ToEigen(Qc);
    const Eigen::MatrixXcd I = Eigen::MatrixXcd::Identity(n, n);
    EXPECT_LT(MaxAbs(qc.adjoint() * qc - I), tol);
    EXPECT_LT(MaxAbs(zc.adjoint() * zc - I), tol);
    // The product is checked in the direction opposite to the real case, from the factors back to
    // the pair. The casts are needed because Eigen does not subtract a real matrix from a complex
    // one.
    EXPECT_LT(MaxAbs(qc * sc * zc.adjoint() - a.cast<Cplx>()), tol);
    EXPECT_LT(MaxAbs(qc * tc * zc.adjoint() - b.cast<Cplx>()), tol);
    EXPECT_LT(BelowDiagonal(sc, 0), tol);
    EXPECT_LT(BelowDiagonal(tc, 0), tol);
    std::vector<Cplx> lambda;
    // The quotient needs a nonzero diagonal in Tc, so this helper is for pairs whose B is
    // invertible.
    for (int j = 0; j < n; ++j) lambda.push_back(sc(j, j) / tc(j, j));
    EXPECT_LT(SpectrumDistance(lambda, OracleGeneralized(a, b)), 1e-8);
}

TEST(RealQZ, RandomPairsMatchTheOracle) {
    for (int n : {1, 2, 3, 4, 6, 10, 25}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", seed " << seed);
            // The two matrices of a pair never share a seed: n = 3 with seed 2 uses 3002 and 6002.
            const Eigen::MatrixXd a = Random(n, n, 1000 * n + seed), b = Random(n, n, 2000 * n + seed);
            Qz r;
            ASSERT_TRUE(FromEigen(a).RealQZDecomposition(FromEigen(b), r.S, r.T, r.Z, r.Q));
            ExpectRealQz(a, b, r, 1e-10);
            ExpectComplexQz(a, b, r, 1e-10);
        }
    }
}

TEST(RealQZ, SpecialPairs) {
    const Eigen::MatrixXd I3 = Eigen::MatrixXd::Identity(3, 3);
    Eigen::MatrixXd cyclic(3, 3), realBlock(2, 2), rotation(2, 2), diag = Eigen::MatrixXd::Zero(3, 3);
    // The comma initialiser fills row by row. The cyclic permutation has the three cube roots of
    // unity as eigenvalues, all of modulus 1. The real block has 1 + sqrt(6) and 1 - sqrt(6), and
    // the rotation has cos 0.7 ± i sin 0.7, which no real transformation can split.
    cyclic << 0, 0, 1, 1, 0, 0, 0, 1, 0;
    realBlock << 1, 2, 3, 1;  // a final 2 x 2 block with two real eigenvalues
    rotation << std::cos(0.7), -std::sin(0.7), std::sin(0.7), std::cos(0.7);
    diag.diagonal() << 3, 1, 2;
    // In the last pair both calls with seed 6 must return the same matrix M, so that B is M M^T.
    const std::vector<std::pair<Eigen::MatrixXd, Eigen::MatrixXd>> cases = {
        {cyclic, I3},  // plain shifts cycle on it for ever
        {realBlock, Eigen::MatrixXd::Identity(2, 2)},
        {rotation, Eigen::MatrixXd::Identity(2, 2)},
        {diag, I3},
        {Random(5, 5, 5), Random(5, 5, 6) * Random(5, 5, 6).transpose()},  // symmetric B
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "case " << k);
        const auto& [a, b] = cases[k];
        Qz r;
        ASSERT_TRUE(FromEigen(a).RealQZDecomposition(FromEigen(b), r.S, r.T, r.Z, r.Q));
        ExpectRealQz(a, b, r, 1e-10);
        ExpectComplexQz(a, b, r, 1e-10);
    }
}

TEST(RealQZ, DiagonalPairIsOnlyTransformedByTheQrOfB) {
    const MTH_MATRIX A = FromRows({{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}),
                     B = FromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Qz r;
    ASSERT_TRUE(A.RealQZDecomposition(B, r.S, r.T, r.Z, r.Q));
    MTH_MATRIX Q0, R0;
    ASSERT_TRUE(B.QR(Q0, R0));
    // Equality is exact, so one superfluous rotation would show. Comparing with Q0 and R0 instead
    // of the identity leaves the QR free to choose its signs, while Z must stay the identity
    // because nothing acts from the right.
    EXPECT_EQ(ToEigen(r.S), ToEigen(Q0).transpose() * ToEigen(A));
    EXPECT_EQ(ToEigen(r.T), ToEigen(R0));
    EXPECT_EQ(ToEigen(r.Z), Eigen::MatrixXd::Identity(3, 3));
}

TEST(RealQZ, SingularBKeepsAnExactDecomposition) {
    // B of rank 2: an infinite eigenvalue, a zero on T's diagonal chased out of the active block.
    Eigen::MatrixXd a = Random(4, 4, 41), b = Random(4, 4, 42);
    // Making the last column a combination of the first two forces det B = 0 up to rounding.
    b.col(3) = b.col(0) - 2 * b.col(1);
    Qz r;
    ASSERT_TRUE(FromEigen(a).RealQZDecomposition(FromEigen(b), r.S, r.T, r.Z, r.Q));
    ExpectRealQz(a, b, r, 1e-10);
    const Eigen::MatrixXd t = ToEigen(r.T);
    // Only the smallest diagonal element is examined, so the position of the zero is left open.
    // The complex check is not run here because it would divide by that zero.
    EXPECT_LT(t.diagonal().cwiseAbs().minCoeff(), 1e-12);
}

TEST(RealQZ, FloatPair) {
    const Eigen::MatrixXd a = Random(6, 6, 61), b = Random(6, 6, 62);
    const MTH_MATRIX A = FromEigen(a, MTH_TYPE_FLOAT), B = FromEigen(b, MTH_TYPE_FLOAT);
    Qz r;
    ASSERT_TRUE(A.RealQZDecomposition(B, r.S, r.T, r.Z, r.Q));
    // Outputs take the storage type of the operands, hence the far looser tolerance below.
    EXPECT_EQ(r.S.GetType(), MTH_TYPE_FLOAT);
    // The float elements themselves are the pair decomposed.
    ExpectRealQz(ToEigen(A), ToEigen(B), r, 1e-4);
}

TEST(RealQZ, ArgumentChecks) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX sq = FromRows({{1, 2}, {3, 4}}), rect = FromRows({{1, 2, 3}, {4, 5, 6}});
    const MTH_MATRIX big = FromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    const MTH_MATRIX sqFloat = FromRows({{1, 2}, {3, 4}}, MTH_TYPE_FLOAT);
    // The table stores pointers, so the matrices declared around it must outlive it.
    struct Case {
        const MTH_MATRIX* a;
        const MTH_MATRIX* b;
        const char* message;
    };
    const MTH_MATRIX none;
    // The order of the checks matters: rect and sq also differ in size, yet the expected message
    // is the one about squareness. Only the unallocated operand is refused silently.
    const Case cases[] = {
        {&none, &sq, nullptr},
        {&rect, &sq, "A pas carrée!"},
        {&sq, &rect, "B pas carrée!"},
        {&sq, &big, "A et B pas de même taille!"},
        {&sq, &sqFloat, "A et B pas de même type!"},
    };
    for (const Case& c : cases) {
        recorder.Clear();
        Qz r;
        // A 3 x 3 marker is placed in S to show that an argument error returns before any output
        // is written.
        r.S = big;
        EXPECT_FALSE(c.a->RealQZDecomposition(*c.b, r.S, r.T, r.Z, r.Q));
        EXPECT_EQ(r.S.GetNbRows(), 3);  // outputs untouched
        EXPECT_FALSE(r.T.IsAllocated());
        if (c.message == nullptr) {
            EXPECT_TRUE(recorder.messages.empty());
        } else {
            ASSERT_EQ(recorder.messages.size(), 1u) << c.message;
            EXPECT_EQ(recorder.messages[0].text, c.message);
            EXPECT_EQ(recorder.messages[0].kind, mtInformation);
            EXPECT_EQ(recorder.messages[0].caption, "Information");
        }
    }
}

TEST(RealQZ, NonConvergenceIsReported) {
    StdRecordingDialogHandler recorder;
    Eigen::MatrixXd a = Random(4, 4, 71);
    // A NaN compares false with everything, so the element can never pass as small enough to
    // deflate. The iteration must therefore give up and report it, leaving the outputs
    // unallocated.
    a(2, 1) = std::numeric_limits<double>::quiet_NaN();
    Qz r;
    EXPECT_FALSE(FromEigen(a).RealQZDecomposition(FromEigen(Random(4, 4, 72)), r.S, r.T, r.Z, r.Q));
    EXPECT_TRUE(recorder.HasMessage("Pas de convergence de la décomposition QZ"));
    for (const MTH_MATRIX* m : {&r.S, &r.T, &r.Z, &r.Q}) EXPECT_FALSE(m->IsAllocated());
}

// Z swaps two axes and Q flips a sign, so any rotation applied along the way would disturb these
// exact comparisons. The inputs need not come from an actual decomposition.
TEST(ComplexQZ, TriangularInputIsCopied) {
    const MTH_MATRIX S = FromRows({{1, 2}, {0, 3}}), T = FromRows({{4, 5}, {0, 6}});
    const MTH_MATRIX Z = FromRows({{0, 1}, {1, 0}}), Q = FromRows({{1, 0}, {0, -1}});
    MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
    ASSERT_TRUE(S.ConvertRealToComplexQZ(T, Z, Q, Sc, Tc, Zc, Qc));
    EXPECT_EQ(ToEigen(Sc), ToEigen(S).cast<Cplx>());
    EXPECT_EQ(ToEigen(Tc), ToEigen(T).cast<Cplx>());
    EXPECT_EQ(ToEigen(Zc), ToEigen(Z).cast<Cplx>());
    EXPECT_EQ(ToEigen(Qc), ToEigen(Q).cast<Cplx>());
}

TEST(ComplexQZ, BlockTest) {
    // A block is split unless |S(i, i-1)| is negligible (1e-15) against its diagonal; a small but
    // significant element is split like any other.
    const MTH_MATRIX I = FromRows({{1, 0}, {0, 1}});
    MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
    // The negligible element is carried over with its value and not replaced by zero, so a caller
    // may still find a tiny number below the diagonal of Sc.
    ASSERT_TRUE(FromRows({{1, 1}, {0.9e-15, 0.5}}).ConvertRealToComplexQZ(I, I, I, Sc, Tc, Zc, Qc));
    EXPECT_EQ(Sc(1, 0).re, 0.9e-15);
    for (double sub : {1e-13, 2.5e-8, 1e-6, 0.3}) {
        const MTH_MATRIX S = FromRows({{1, 1}, {sub, 0.5}});
        ASSERT_TRUE(S.ConvertRealToComplexQZ(I, I, I, Sc, Tc, Zc, Qc));
        EXPECT_LT(std::abs(Cplx(Sc(1, 0).re, Sc(1, 0).im)), 1e-16) << sub;
        const Eigen::MatrixXcd sc = ToEigen(Sc), zc = ToEigen(Zc), qc = ToEigen(Qc);
        EXPECT_LT(MaxAbs(qc * sc * zc.adjoint() - ToEigen(S).cast<Cplx>()), 1e-15) << sub;
        Eigen::EigenSolver<Eigen::MatrixXd> es(ToEigen(S), false);
        const Eigen::VectorXcd o = es.eigenvalues();
        // T is the identity, so the ordinary eigenvalues of S serve as the reference. The division
        // by Tc's diagonal is still required, since splitting the block may change those elements.
        EXPECT_LT(SpectrumDistance(
                      {sc(0, 0) / Cplx(Tc(0, 0).re, Tc(0, 0).im), sc(1, 1) / Cplx(Tc(1, 1).re, Tc(1, 1).im)},
                      {o(0), o(1)}),
                  1e-15)
            << sub;
    }
}

TEST(ComplexQZ, ZeroDiagonalOfTInABlock) {
    // A 2 x 2 block whose T has a zero diagonal element: an infinite eigenvalue, split by real
    // rotations instead of a division by zero.
    for (const auto& t :
         {std::vector<std::vector<double>>{{2, 1}, {0, 0}}, {{0, 1}, {0, 3}}, {{0, 1}, {0, 0}}}) {
        // The three T put the zero at the second place, at the first and at both.
        const MTH_MATRIX S = FromRows({{1, 2}, {3, 4}}), T = FromRows(t), I = FromRows({{1, 0}, {0, 1}});
        MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
        ASSERT_TRUE(S.ConvertRealToComplexQZ(T, I, I, Sc, Tc, Zc, Qc));
        const Eigen::MatrixXcd sc = ToEigen(Sc), tc = ToEigen(Tc), zc = ToEigen(Zc), qc = ToEigen(Qc);
        // A division by the zero diagonal would leave infinities or NaNs, which this catches
        // before the tolerance checks.
        EXPECT_TRUE(sc.allFinite() && tc.allFinite());
        EXPECT_LT(std::abs(sc(1, 0)), 1e-14);
        EXPECT_LT(std::abs(tc(1, 0)), 1e-14);
        // The zero has to end up first and be exact, even for T = (2, 1; 0, 0), where it starts at
        // the second place.
        EXPECT_EQ(std::abs(tc(0, 0)), 0.0);
        EXPECT_LT(MaxAbs(qc * sc * zc.adjoint() - ToEigen(S).cast<Cplx>()), 1e-14);
        EXPECT_LT(MaxAbs(qc * tc * zc.adjoint() - ToEigen(T).cast<Cplx>()), 1e-14);
    }
}

TEST(ComplexQZ, RejectsMismatchedOperands) {
    const MTH_MATRIX S = FromRows({{1, 2}, {3, 4}}), small = FromRows({{1}});
    // Sc starts with order 1 while a successful call would make it 2, so the last check shows that
    // none of the four refusals touched it. They cover an unallocated S, a non-square S, a Z of
    // the wrong size and an unallocated Q.
    MTH_COMPLEX_ARRAY Sc(1), Tc, Zc, Qc;
    EXPECT_FALSE(MTH_MATRIX().ConvertRealToComplexQZ(S, S, S, Sc, Tc, Zc, Qc));
    EXPECT_FALSE(FromRows({{1, 2, 3}}).ConvertRealToComplexQZ(S, S, S, Sc, Tc, Zc, Qc));
    EXPECT_FALSE(S.ConvertRealToComplexQZ(S, small, S, Sc, Tc, Zc, Qc));
    EXPECT_FALSE(S.ConvertRealToComplexQZ(S, S, MTH_MATRIX(), Sc, Tc, Zc, Qc));
    EXPECT_EQ(Sc.Order(), 1u);
}

}  // namespace

#else

// Without Eigen the suite fails instead of shrinking to nothing, so a missing oracle cannot pass
// unnoticed.
TEST(RealQZ, NeedsEigenOracle) {
    GTEST_FAIL() << "Eigen 3 was not found: the QZ tests need it as their oracle";
}

#endif
