// Real Schur form and its complex conversion.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "schur_qz_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN

#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>

using namespace schur_qz_test;

namespace {

// Eigenvalues read off the 1 x 1 and 2 x 2 diagonal blocks of a real quasi-triangular T.
std::vector<Cplx> BlockEigenvalues(const Eigen::MatrixXd& t) {
    std::vector<Cplx> out;
    const int n = static_cast<int>(t.rows());
    for (int i = 0; i < n; ++i) {
        // The test against 0.0 is exact, so a block is recognised only if the decomposition stores
        // true zeros between blocks; a tiny leftover would be read as a 2 x 2 block. The bound on
        // i keeps the last row from looking past the matrix.
        if (i + 1 < n && t(i + 1, i) != 0.0) {
            const double a = t(i, i), b = t(i, i + 1), c = t(i + 1, i), d = t(i + 1, i + 1);
            // The eigenvalues are (a + d ± root) / 2. Taking the root of a complex number lets a
            // negative discriminant through: [[0, -1], [1, 0]] gives 0 + 4 * (-1) * 1 = -4, root
            // 2i and the pair ±i.
            const Cplx root = std::sqrt(Cplx((a - d) * (a - d) + 4 * b * c, 0.0));
            out.push_back((a + d + root) / 2.0);
            out.push_back((a + d - root) / 2.0);
            // The block used two rows, so the second one must not be read again as a 1 x 1 block.
            ++i;
        } else {
            out.push_back(t(i, i));
        }
    }
    return out;
}

std::vector<Cplx> EigenOracle(const Eigen::MatrixXd& a) {
    // The false argument skips the eigenvectors, as only the eigenvalues are compared.
    Eigen::EigenSolver<Eigen::MatrixXd> es(a, false);
    const Eigen::VectorXcd v = es.eigenvalues();
    return std::vector<Cplx>(v.data(), v.data() + v.size());
}

// Every property of a real Schur form of a: orthogonal U, U T U^T = a, T quasi-triangular with 2 x 2
// blocks only for complex pairs (equal diagonal elements, isolated), eigenvalues as Eigen finds them.
void ExpectRealSchur(const Eigen::MatrixXd& a, const MTH_MATRIX& U, const MTH_MATRIX& T, double tol) {
    const int n = static_cast<int>(a.rows());
    // A failing ASSERT leaves this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(U.IsAllocated());
    ASSERT_TRUE(T.IsAllocated());
    const Eigen::MatrixXd u = ToEigen(U), t = ToEigen(T);
    // The floor of 1 keeps the tolerances from shrinking to nothing for matrices with very small
    // elements.
    const double scale = std::max(1.0, MaxAbs(a));
    EXPECT_LT(MaxAbs(u.transpose() * u - Eigen::MatrixXd::Identity(n, n)), tol);
    // Deflation drops subdiagonal elements up to 1e-10 (|h(i-1, i-1)| + |h(i, i)|).
    EXPECT_LT(MaxAbs(u * t * u.transpose() - a), 3 * tol * scale);
    // Offset 1 leaves out the first subdiagonal, where 2 x 2 blocks may hold an element.
    EXPECT_LT(BelowDiagonal(t, 1), tol * scale);
    for (int i = 1; i < n; ++i) {
        if (t(i, i - 1) == 0.0) continue;
        // Two nonzero subdiagonal elements in a row would form a block of order 3 or more, which
        // BlockEigenvalues cannot read since it takes rows in ones and twos.
        EXPECT_TRUE(i == 1 || t(i - 1, i - 2) == 0.0) << "blocks overlap at " << i;
        EXPECT_NEAR(t(i, i), t(i - 1, i - 1), tol * scale) << "block at " << i;
        // With equal diagonal elements a the eigenvalues are a ± sqrt(b c), so the pair is complex
        // exactly when the product of the off-diagonal elements is negative.
        EXPECT_LT(t(i - 1, i) * t(i, i - 1), 0.0) << "a real pair left in a block at " << i;
    }
    // Looser than the other checks, because eigenvalues of a non-symmetric matrix can move by far
    // more than the error in its elements. A tol of 1e-10 allows 1e-7 here.
    EXPECT_LT(SpectrumDistance(BlockEigenvalues(t), EigenOracle(a)), 1e3 * tol);
}

TEST(Schur, RandomMatricesMatchTheOracle) {
    for (int n : {1, 2, 3, 4, 5, 8, 13, 30}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", seed " << seed);
            // Mixing n into the seed gives every pair its own matrix: n = 2 with seed 3 uses 203.
            const Eigen::MatrixXd a = Random(n, n, 100 * n + seed);
            MTH_MATRIX U, T;
            ASSERT_TRUE(FromEigen(a).Schur(U, T));
            ExpectRealSchur(a, U, T, 1e-10);
        }
    }
}

TEST(Schur, SpecialMatrices) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    // For order 2 the sign of (a - d)^2 + 4 b c decides the case: {{2, 1}, {1, 3}} gives 1 + 4 =
    // 5, hence two real values, while {{1, -5}, {2, 1}} gives -40, hence the pair 1 ± i sqrt(10).
    const std::vector<std::vector<std::vector<double>>> cases = {
        {{4}},
        {{2, 1}, {1, 3}},                   // order 2, real pair: split
        {{1, -5}, {2, 1}},                  // order 2, complex pair
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  // cyclic permutation: plain shifts cycle
        {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
        {{1, 2, 3}, {0, 1, 4}, {0, 0, 1}},  // triangular, repeated eigenvalue
        {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}},
        {{c, -s, 0}, {s, c, 0}, {0, 0, 1}},             // rotation
        {{1, 1e-9, 0}, {1e-9, 1, 1e-9}, {0, 1e-9, 1}},  // nearly equal eigenvalues
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "case " << k);
        const MTH_MATRIX A = FromRows(cases[k]);
        MTH_MATRIX U, T;
        ASSERT_TRUE(A.Schur(U, T));
        ExpectRealSchur(ToEigen(A), U, T, 1e-10);
    }
}

TEST(Schur, UpperTriangularIsLeftAlone) {
    const MTH_MATRIX A = FromRows({{3, 1, 2}, {0, -1, 5}, {0, 0, 7}});
    MTH_MATRIX U, T;
    ASSERT_TRUE(A.Schur(U, T));
    // Compared exactly, not within a tolerance: even a rotation by a rounding error would fail.
    // The diagonal 3, -1, 7 also shows that the eigenvalues are not sorted.
    EXPECT_EQ(ToEigen(U), Eigen::MatrixXd::Identity(3, 3));
    EXPECT_EQ(ToEigen(T), ToEigen(A));
}

TEST(Schur, TrailingComplexBlockAndItsComplexForm) {
    // [[0, -1], [1, 0]] as the trailing block of an upper triangular matrix.
    const MTH_MATRIX A = FromRows({{5, 1, 2, 3}, {0, 2, 4, 1}, {0, 0, 0, -1}, {0, 0, 1, 0}});
    MTH_MATRIX U, T;
    ASSERT_TRUE(A.Schur(U, T));
    ExpectRealSchur(ToEigen(A), U, T, 1e-12);
    // The block has eigenvalues ±i, so it cannot be split in real arithmetic and its subdiagonal
    // element has to stay.
    EXPECT_NE(T.Get(3, 2), 0.0);
    EXPECT_EQ(T.Get(2, 2), T.Get(3, 3));

    MTH_COMPLEX_ARRAY Uc, Tc;
    ASSERT_TRUE(T.ConvertRealToComplexSchur(U, Uc, Tc));
    // The complex form must hold a true zero here, not merely a small number.
    EXPECT_EQ(Tc(3, 2).re, 0.0);
    EXPECT_EQ(Tc(3, 2).im, 0.0);
    EXPECT_NEAR(Tc(2, 2).re, 0.0, 1e-14);
    // Which of i and -i comes first is left open, so the size is checked here and the opposite
    // sign on the next line.
    EXPECT_NEAR(std::fabs(Tc(2, 2).im), 1.0, 1e-14);
    EXPECT_NEAR(Tc(3, 3).im, -Tc(2, 2).im, 1e-14);
}

TEST(Schur, ComplexFormReproducesTheMatrix) {
    for (int n : {1, 2, 3, 6, 11}) {
        for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", type " << type);
            const double tol = type == MTH_TYPE_DOUBLE ? 1e-10 : 1e-4;
            const MTH_MATRIX A = FromEigen(Random(n, n, 7 * n), type);
            // Read back from A rather than kept from the random matrix, so that rounding to float
            // on storage is not counted as an error of the decomposition.
            const Eigen::MatrixXd a = ToEigen(A);
            MTH_MATRIX U, T;
            ASSERT_TRUE(A.Schur(U, T));
            EXPECT_EQ(U.GetType(), type);
            EXPECT_EQ(T.GetType(), type);
            MTH_COMPLEX_ARRAY Uc, Tc;
            ASSERT_TRUE(T.ConvertRealToComplexSchur(U, Uc, Tc));
            const Eigen::MatrixXcd uc = ToEigen(Uc), tc = ToEigen(Tc);
            EXPECT_LT(MaxAbs(uc.adjoint() * uc - Eigen::MatrixXcd::Identity(n, n)), tol);
            EXPECT_LT(MaxAbs(uc * tc * uc.adjoint() - a.cast<Cplx>()), tol);
            for (int i = 1; i < n; ++i) EXPECT_EQ(std::abs(tc(i, i - 1)), 0.0);
            std::vector<Cplx> diag;
            // T is now triangular, so its diagonal holds the eigenvalues, complex pairs included.
            for (int i = 0; i < n; ++i) diag.push_back(tc(i, i));
            EXPECT_LT(SpectrumDistance(diag, EigenOracle(a)), tol);
        }
    }
}

TEST(Schur, Failures) {
    StdRecordingDialogHandler recorder;
    // Allocated beforehand, so that the checks below show a failed call releasing its outputs.
    MTH_MATRIX U(2, 2, MTH_TYPE_DOUBLE), T(2, 2, MTH_TYPE_DOUBLE);
    // An empty matrix fails silently, unlike the non-square one below, which raises a message.
    EXPECT_FALSE(MTH_MATRIX().Schur(U, T));
    EXPECT_FALSE(U.IsAllocated());
    EXPECT_FALSE(T.IsAllocated());
    EXPECT_TRUE(recorder.messages.empty());

    EXPECT_FALSE(FromRows({{1, 2, 3}, {4, 5, 6}}).Schur(U, T));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "A pas carrée!");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_FALSE(U.IsAllocated());
    EXPECT_FALSE(T.IsAllocated());

    // A matrix on which the iteration cannot converge ends with a message, not a hang.
    recorder.Clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(FromRows({{1, 2, 3}, {4, nan, 6}, {7, 8, 9}}).Schur(U, T));
    EXPECT_TRUE(recorder.HasMessage("Pas de convergence de la décomposition de Schur"));
    EXPECT_FALSE(U.IsAllocated());
    EXPECT_FALSE(T.IsAllocated());
}

TEST(Schur, ComplexConversionRejectsMismatchedOperands) {
    const MTH_MATRIX T = FromRows({{1, 2}, {3, 4}});
    // Order 1 matches none of the operands' expected results, so a rejected call that resized its
    // outputs would show.
    MTH_COMPLEX_ARRAY Uc(1), Tc(1);
    EXPECT_FALSE(T.ConvertRealToComplexSchur(MTH_MATRIX(), Uc, Tc));
    EXPECT_FALSE(T.ConvertRealToComplexSchur(FromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), Uc, Tc));
    EXPECT_FALSE(FromRows({{1, 2, 3}}).ConvertRealToComplexSchur(FromRows({{1}}), Uc, Tc));
    EXPECT_EQ(Uc.Order(), 1u);  // untouched
    EXPECT_EQ(Tc.Order(), 1u);
}

}  // namespace

#else

// Without Eigen the suite fails visibly instead of vanishing from the run.
TEST(Schur, NeedsEigenOracle) {
    GTEST_FAIL() << "Eigen 3 was not found: the Schur tests need it as their oracle";
}

#endif
