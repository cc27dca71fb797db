// Generalised and ordinary real eigenvalue problems.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "schur_qz_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN

#include <Eigen/Eigenvalues>
#include <cmath>

using namespace schur_qz_test;

namespace {

// Entry j belongs to column j of the vectors, and the order is the solver's own. Off-diagonal
// entries are ignored here, so ExpectEigenpairs checks separately that they are 0.
std::vector<Cplx> Diagonal(const MTH_COMPLEX_ARRAY& values) {
    std::vector<Cplx> d;
    for (size_t j = 0; j < values.Order(); ++j) d.emplace_back(values(j, j).re, values(j, j).im);
    return d;
}

// values diagonal, and every column j of vectors a non-zero solution of A v = lambda_j B v.
void ExpectEigenpairs(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, const MTH_COMPLEX_ARRAY& values,
                      const MTH_COMPLEX_ARRAY& vectors, double tol) {
    const int n = static_cast<int>(a.rows());
    // The sizes must be settled before any indexing. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(values.Order(), static_cast<size_t>(n));
    ASSERT_EQ(vectors.Order(), static_cast<size_t>(n));
    const Eigen::MatrixXcd vals = ToEigen(values), vecs = ToEigen(vectors);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (i != j) {
                EXPECT_EQ(std::abs(vals(i, j)), 0.0);
            }
        }
    }
    for (int j = 0; j < n; ++j) {
        const Eigen::VectorXcd v = vecs.col(j);
        // The zero vector solves the equation for every lambda, so it has to be ruled out before
        // the residual means anything.
        ASSERT_GT(v.norm(), 0.0) << "column " << j;
        const Eigen::VectorXcd r = a.cast<Cplx>() * v - vals(j, j) * (b.cast<Cplx>() * v);
        // Dividing by the length of v and comparing with |A| + |lambda| |B| makes the check
        // independent of the scale of vectors and matrices, so one tolerance serves every size.
        EXPECT_LT(r.norm() / v.norm(), tol * (a.norm() + std::abs(vals(j, j)) * b.norm())) << "column " << j;
    }
}

TEST(GeneralizedEigenproblem, RandomPairsMatchTheOracle) {
    for (int n : {1, 2, 3, 5, 9, 16}) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", seed " << seed);
            // The seeds depend on n, and a and b draw from different ones: n = 2 with seed 1 uses
            // 6001 and 8001.
            const Eigen::MatrixXd a = Random(n, n, 3000 * n + seed), b = Random(n, n, 4000 * n + seed);
            MTH_COMPLEX_ARRAY values, vectors;
            ASSERT_TRUE(FromEigen(a).RealGeneralizedEigenvalueProblem(FromEigen(b), values, vectors));
            ExpectEigenpairs(a, b, values, vectors, 1e-10);
            // The false skips the oracle's eigenvectors, as the residuals already check the
            // vectors.
            Eigen::GeneralizedEigenSolver<Eigen::MatrixXd> ges(a, b, false);
            const Eigen::VectorXcd o = ges.eigenvalues();
            // Two solvers need not list the eigenvalues in the same order, so the spectra are
            // compared as a whole and not entry by entry.
            EXPECT_LT(SpectrumDistance(Diagonal(values), std::vector<Cplx>(o.data(), o.data() + n)), 1e-8);
        }
    }
}

TEST(RealEigenproblem, RandomMatricesMatchTheOracle) {
    for (int n : {2, 4, 7, 12}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const Eigen::MatrixXd a = Random(n, n, 5000 + n);
        MTH_COMPLEX_ARRAY values, vectors;
        ASSERT_TRUE(FromEigen(a).RealEigenvalueProblem(values, vectors));
        // With the identity as B, the generalised residual reduces to A v - lambda v.
        ExpectEigenpairs(a, Eigen::MatrixXd::Identity(n, n), values, vectors, 1e-10);
        Eigen::EigenSolver<Eigen::MatrixXd> es(a, false);
        const Eigen::VectorXcd o = es.eigenvalues();
        EXPECT_LT(SpectrumDistance(Diagonal(values), std::vector<Cplx>(o.data(), o.data() + n)), 1e-8);
    }
}

TEST(RealEigenproblem, SmallKnownCases) {
    MTH_COMPLEX_ARRAY values, vectors;
    // Diagonal: values in the diagonal's order, vectors the identity.
    ASSERT_TRUE(FromRows({{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}).RealEigenvalueProblem(values, vectors));
    const double expected[] = {3, 1, 2};
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(values(j, j).re, expected[j]);
        EXPECT_EQ(values(j, j).im, 0.0);
        // An eigenvector is fixed only up to its sign, hence the absolute value.
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(std::abs(vectors(i, j).re), i == j ? 1.0 : 0.0);
    }

    // Rotation: cos t +- i sin t.
    const double t = 0.4;
    ASSERT_TRUE(FromRows({{std::cos(t), -std::sin(t)}, {std::sin(t), std::cos(t)}})
                    .RealEigenvalueProblem(values, vectors));
    // These are the points at angles t and -t on the unit circle, a conjugate pair although the
    // matrix is real.
    EXPECT_LT(SpectrumDistance(Diagonal(values), {std::polar(1.0, t), std::polar(1.0, -t)}), 1e-14);

    // Symmetric: real eigenvalues.
    const Eigen::MatrixXd r = Random(6, 6, 77), sym = r + r.transpose();
    ASSERT_TRUE(FromEigen(sym).RealEigenvalueProblem(values, vectors));
    // A real symmetric matrix has a real spectrum, so the bound leaves room for rounding only.
    for (int j = 0; j < 6; ++j) EXPECT_LT(std::fabs(values(j, j).im), 1e-12);
    ExpectEigenpairs(sym, Eigen::MatrixXd::Identity(6, 6), values, vectors, 1e-10);

    // 1 x 1 pair: a / b and the vector (1).
    ASSERT_TRUE(FromRows({{3}}).RealGeneralizedEigenvalueProblem(FromRows({{-4}}), values, vectors));
    EXPECT_DOUBLE_EQ(values(0, 0).re, -0.75);
    // Only the modulus is checked, which leaves the sign of the vector open.
    EXPECT_EQ(std::abs(Cplx(vectors(0, 0).re, vectors(0, 0).im)), 1.0);
}

TEST(GeneralizedEigenproblem, ScaleDoesNotChangeTheResult) {
    // Covariances in m^2 rather than mm^2: eigenvalues scale, eigenvector directions do not.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Eigen::MatrixXd a = Random(6, 6, 6000 + seed), b = Random(6, 6, 7000 + seed);
        MTH_COMPLEX_ARRAY v1, x1, v2, x2;
        ASSERT_TRUE(FromEigen(a).RealGeneralizedEigenvalueProblem(FromEigen(b), v1, x1));
        ASSERT_TRUE(FromEigen(1e-9 * a).RealGeneralizedEigenvalueProblem(FromEigen(b), v2, x2));
        std::vector<Cplx> scaled = Diagonal(v2);
        // Solving (1e-9 A) v = mu B v gives mu = 1e-9 lambda, so multiplying by 1e9 brings back
        // the first spectrum.
        for (Cplx& z : scaled) z *= 1e9;
        EXPECT_LT(SpectrumDistance(scaled, Diagonal(v1)), 1e-8);
        // Both terms of the error bound shrink by 1e-9 along with the matrix, so this check is as
        // strict as for the unscaled pair.
        ExpectEigenpairs(1e-9 * a, b, v2, x2, 1e-10);
    }
}

TEST(GeneralizedEigenproblem, FloatPair) {
    const MTH_MATRIX A = FromEigen(Random(5, 5, 91), MTH_TYPE_FLOAT),
                     B = FromEigen(Random(5, 5, 92), MTH_TYPE_FLOAT);
    MTH_COMPLEX_ARRAY values, vectors;
    ASSERT_TRUE(A.RealGeneralizedEigenvalueProblem(B, values, vectors));
    // The matrices are read back from the float storage, so rounding the random entries to float
    // does not count as solver error.
    ExpectEigenpairs(ToEigen(A), ToEigen(B), values, vectors, 1e-5);
}

TEST(GeneralizedEigenproblem, Failures) {
    StdRecordingDialogHandler recorder;
    // Both start with order 2, so a failure has to empty them.
    MTH_COMPLEX_ARRAY values(2), vectors(2);

    // Singular B: an infinite eigenvalue is reported, not returned as a huge finite one.
    Eigen::MatrixXd b = Random(3, 3, 11);
    // The last row becomes a combination of the other two, which leaves B with rank 2 apart from
    // rounding.
    b.row(2) = 0.5 * b.row(0) + b.row(1);
    EXPECT_FALSE(FromEigen(Random(3, 3, 12)).RealGeneralizedEigenvalueProblem(FromEigen(b), values, vectors));
    EXPECT_TRUE(recorder.HasMessage("Valeur propre infinie: B singulière!"));
    EXPECT_TRUE(values.IsEmpty());
    EXPECT_TRUE(vectors.IsEmpty());

    // A defective matrix: its one eigenvector serves both (equal) eigenvalues, without a message.
    recorder.Clear();
    ASSERT_TRUE(FromRows({{1, 1}, {0, 1}}).RealEigenvalueProblem(values, vectors));
    // The only eigenvector direction is (1, 0). Each column is judged on its own, so two parallel
    // columns pass, and callers cannot count on the vectors being independent.
    ExpectEigenpairs(ToEigen(FromRows({{1, 1}, {0, 1}})), Eigen::MatrixXd::Identity(2, 2), values, vectors,
                     1e-14);
    EXPECT_TRUE(recorder.messages.empty());

    // Checks of the QZ decomposition, and of the ordinary problem (which shows nothing).
    recorder.Clear();
    EXPECT_FALSE(
        FromRows({{1, 2}, {3, 4}}).RealGeneralizedEigenvalueProblem(FromRows({{1}}), values, vectors));
    EXPECT_TRUE(recorder.HasMessage("A et B pas de même taille!"));
    recorder.Clear();
    // Non-square and unallocated matrices are refused through the return value alone, so the
    // caller has to check it.
    EXPECT_FALSE(FromRows({{1, 2, 3}}).RealEigenvalueProblem(values, vectors));
    EXPECT_FALSE(MTH_MATRIX().RealEigenvalueProblem(values, vectors));
    EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace

#else

// Without the macro the tests above are compiled out. A test that fails in their place keeps the
// run from passing with nothing checked.
TEST(GeneralizedEigenproblem, NeedsEigenOracle) {
    GTEST_FAIL() << "Eigen 3 was not found: the eigenproblem tests need it as their oracle";
}

#endif
