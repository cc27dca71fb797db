// The matrix core on hard input, against Eigen: small-scale regular systems, spectra the unshifted QR
// iteration cannot separate, repeated eigenvalues, extreme scales for the SVD, Schur at rounding
// level, and QZ on larger pencils.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "schur_qz_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <cmath>

using namespace schur_qz_test;

namespace {

// A random orthogonal matrix from a fixed seed.
Eigen::MatrixXd Orthogonal(int n, unsigned seed) {
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(Random(n, n, seed));
    // Eigen keeps householderQ as a sequence of reflections; multiplying it by the identity turns
    // it into an ordinary dense matrix.
    return qr.householderQ() * Eigen::MatrixXd::Identity(n, n);
}

// R diag(d) R^T with R orthogonal, made exactly symmetric.
Eigen::MatrixXd SymmetricWithSpectrum(const std::vector<double>& d, unsigned seed) {
    const int n = static_cast<int>(d.size());
    const Eigen::MatrixXd r = Orthogonal(n, seed);
    Eigen::VectorXd dv(n);
    for (int i = 0; i < n; ++i) dv(i) = d[static_cast<size_t>(i)];
    const Eigen::MatrixXd a = r * dv.asDiagonal() * r.transpose();
    // The triple product is symmetric up to rounding. Averaging it with its transpose makes both
    // triangles identical to the last bit, at the cost of moving the eigenvalues by about one
    // rounding error.
    return 0.5 * (a + a.transpose());
}

std::vector<Cplx> DiagonalOf(const MTH_COMPLEX_ARRAY& values) {
    std::vector<Cplx> d;
    // The eigenvalues are returned on the diagonal of a square array, so value j is element (j,
    // j).
    for (size_t j = 0; j < values.Order(); ++j) d.emplace_back(values(j, j).re, values(j, j).im);
    return d;
}

// Largest relative residual |A v - lambda v| / |v| over the columns.
double WorstResidual(const Eigen::MatrixXd& a, const MTH_COMPLEX_ARRAY& values,
                     const MTH_COMPLEX_ARRAY& vectors) {
    const Eigen::MatrixXcd v = ToEigen(vectors);
    double worst = 0.0;
    for (int j = 0; j < v.cols(); ++j) {
        // Column j of the vectors belongs to diagonal element j of the values; the pairing is
        // checked along with the accuracy, since a wrong pairing leaves a large residual.
        const Cplx lambda(values(j, j).re, values(j, j).im);
        const Eigen::VectorXcd r = a.cast<Cplx>() * v.col(j) - lambda * v.col(j);
        // Dividing by the norms of the vector and of A makes the figure independent of the length
        // of v and of the scale of A. stableNorm avoids the overflow or underflow that squaring
        // very large or small elements would cause.
        worst = std::max(worst, r.stableNorm() / (v.col(j).stableNorm() * a.stableNorm()));
    }
    return worst;
}

TEST(MatrixHardCases, SmallScaleRegularSystemsAreSolved) {
    struct Case {
        const char* what;
        Eigen::MatrixXd a;
    };
    const Case cases[] = {
        {"1e-3 x random 50 x 50", 1e-3 * Random(50, 50, 1)},
        {"0.05 x random 300 x 300", 0.05 * Random(300, 300, 2)},
        {"1e-8 I", 1e-8 * Eigen::MatrixXd::Identity(4, 4)},
        {"1e-16 I", 1e-16 * Eigen::MatrixXd::Identity(3, 3)},
        {"1e-200 x random 6 x 6", 1e-200 * Random(6, 6, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.a.rows());
        const Eigen::MatrixXd b = Random(n, 2, 4);
        const MTH_MATRIX x = FromEigen(c.a).SolveLinearSystemByLU(FromEigen(b));
        ASSERT_EQ(x.GetStatusError(), MTH_STATUS_OK);
        const Eigen::MatrixXd oracle = c.a.partialPivLu().solve(b);
        // The error is relative to the size of the solution, which grows as the matrix shrinks:
        // for 1e-200 times a random matrix the elements of x are of the order of 1e200, where an
        // absolute bound would mean nothing.
        EXPECT_LT((ToEigen(x) - oracle).stableNorm() / oracle.stableNorm(), 1e-10);
        if (n > 50) continue;  // the inverse of the large case is the same solver with n columns
        const MTH_MATRIX inv = FromEigen(c.a).Inverse();
        ASSERT_EQ(inv.GetStatusError(), MTH_STATUS_OK);
        const Eigen::MatrixXd inverse = c.a.inverse();
        EXPECT_LT((ToEigen(inv) - inverse).stableNorm() / inverse.stableNorm(), 1e-10);
    }
}

TEST(MatrixHardCases, EigenValuesFailsWhereTheUnshiftedIterationCannotSeparate) {
    struct Case {
        const char* what;
        Eigen::MatrixXd a;
    };
    Eigen::MatrixXd rotation3(3, 3);
    rotation3 << 0, -1, 0, 1, 0, 0, 0, 0, 2;
    // The unshifted QR iteration separates eigenvalues by the ratio of their moduli. Each of these
    // matrices has two of equal modulus, such as i and -i or 2 and -2, so the ratio is 1 and the
    // entry that should vanish does not decay.
    const Case cases[] = {
        {"quarter turn", (Eigen::MatrixXd(2, 2) << 0, -1, 1, 0).finished()},
        {"complex pair beside a real value", rotation3},
        {"+-2 pair", SymmetricWithSpectrum({2, -2, 1}, 5)},
        {"+-3 pair among others", SymmetricWithSpectrum({3, -3, 1, 0.5}, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The vector starts with an element so that the check for emptiness proves that a failed
        // call clears it and leaves no stale values behind.
        std::vector<double> values{1.0};
        EXPECT_FALSE(FromEigen(c.a).EigenValues(1e-9, values));
        EXPECT_TRUE(values.empty());
    }
    // Where the iteration does separate, the values agree with the oracle.
    const Eigen::MatrixXd a = SymmetricWithSpectrum({4, -1, 2.5}, 7);
    std::vector<double> values;
    ASSERT_TRUE(FromEigen(a).EigenValues(1e-12, values));
    // Eigen's self-adjoint solver returns its values in ascending order, so ours are sorted before
    // the comparison by position.
    std::sort(values.begin(), values.end());
    const Eigen::VectorXd oracle = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(a).eigenvalues();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(values[static_cast<size_t>(i)], oracle(i), 1e-10);
}

TEST(MatrixHardCases, RepeatedEigenvaluesGiveAnOrthonormalBasis) {
    struct Case {
        std::vector<double> spectrum;
        unsigned seeds;
    };
    // Each entry gives a spectrum and the number of seeds to try. The second has a triple
    // eigenvalue, the third has two double ones and a zero.
    const Case cases[] = {{{2, 2, 1}, 12}, {{5, 5, 5, 1}, 6}, {{-1, 3, 3, -1, 0}, 6}};
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= c.seeds; ++seed) {
            SCOPED_TRACE(testing::Message() << c.spectrum.size() << " values, seed " << seed);
            const Eigen::MatrixXd a = SymmetricWithSpectrum(c.spectrum, 100 + seed);
            MTH_COMPLEX_ARRAY values, vectors;
            ASSERT_TRUE(FromEigen(a).RealEigenvalueProblem(values, vectors));
            const Eigen::VectorXd o = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(a).eigenvalues();
            std::vector<Cplx> oracle(o.data(), o.data() + o.size());
            EXPECT_LT(SpectrumDistance(DiagonalOf(values), oracle), 1e-13);
            const Eigen::MatrixXcd v = ToEigen(vectors);
            // The bound is so small that it practically demands zero imaginary parts, as befits a
            // symmetric matrix.
            EXPECT_LT(MaxAbs(v.imag()), 1e-300);
            const int n = static_cast<int>(a.rows());
            // For a repeated eigenvalue any vector of its eigenspace has a tiny residual, so a
            // solver could return the same vector twice and still pass the residual check.
            // Comparing V^T V with the identity catches that.
            EXPECT_LT(MaxAbs(v.real().transpose() * v.real() - Eigen::MatrixXd::Identity(n, n)), 1e-13);
            EXPECT_LT(WorstResidual(a, values, vectors), 1e-14);
        }
    }
}

TEST(MatrixHardCases, RepeatedEigenvaluesOfGeneralMatricesStillGiveEigenvectors) {
    StdRecordingDialogHandler recorder;
    struct Case {
        const char* what;
        Eigen::MatrixXd a;
    };
    Eigen::MatrixXd similar = Random(3, 3, 21) + 3 * Eigen::MatrixXd::Identity(3, 3);
    // The eigenvalues are 2, 2 and 1 by construction and there are three independent eigenvectors,
    // but the matrix is not symmetric. Eigen evaluates the product into a temporary first, so the
    // name may stand on both sides.
    similar = similar * Eigen::Vector3d(2, 2, 1).asDiagonal() * similar.inverse();
    // The Jordan block has a single eigenvector direction, (1, 0), so no full basis exists for it.
    // That is why this test checks residuals and does not ask for independent columns.
    const Case cases[] = {
        {"Jordan block", (Eigen::MatrixXd(2, 2) << 1, 1, 0, 1).finished()},
        {"S diag(2, 2, 1) S^-1", similar},
        {"triangular with a repeated diagonal",
         (Eigen::MatrixXd(3, 3) << 2, 0.5, 1, 0, 2, 0.25, 0, 0, 1).finished()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MTH_COMPLEX_ARRAY values, vectors;
        ASSERT_TRUE(FromEigen(c.a).RealEigenvalueProblem(values, vectors));
        const Eigen::VectorXcd o = Eigen::EigenSolver<Eigen::MatrixXd>(c.a).eigenvalues();
        // The bound is loose because a double eigenvalue of a defective matrix reacts to a
        // perturbation e with a shift of about sqrt(e): a rounding error of 2e-16 can move it by
        // about 1.5e-8. The residual below is not affected in this way and keeps a tight bound.
        EXPECT_LT(SpectrumDistance(DiagonalOf(values), std::vector<Cplx>(o.data(), o.data() + o.size())),
                  1e-7);
        EXPECT_LT(WorstResidual(c.a, values, vectors), 1e-12);
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(MatrixHardCases, ExtremeScalesKeepTheirSingularValues) {
    // At the outer scales the square of an element leaves the range of double: 1e-200 squared
    // underflows to 0 and 1e200 squared overflows. A decomposition that forms sums of squares
    // without scaling first would lose the values.
    for (double scale : {1e-200, 1e-100, 1.0, 1e100, 1e200}) {
        for (const Eigen::MatrixXd& base : {Random(6, 4, 31), Random(3, 5, 32)}) {
            SCOPED_TRACE(testing::Message()
                         << "scale " << scale << ", " << base.rows() << " x " << base.cols());
            const Eigen::MatrixXd a = scale * base;
            MTH_MATRIX u, w, v;
            ASSERT_TRUE(FromEigen(a).SVD(u, w, v));
            const Eigen::VectorXd oracle = Eigen::JacobiSVD<Eigen::MatrixXd>(a).singularValues();
            // The values are compared by position, and Eigen's come in decreasing order, so the
            // diagonal of w must be decreasing too. Its length has to be the smaller dimension, 4
            // for the tall matrix and 3 for the wide one.
            const Eigen::VectorXd ours = ToEigen(w).diagonal();
            ASSERT_EQ(ours.size(), oracle.size());
            EXPECT_LT((ours - oracle).stableNorm() / oracle.stableNorm(), 1e-14);
            const Eigen::MatrixXd back = ToEigen(u) * ToEigen(w) * ToEigen(v).transpose();
            EXPECT_LT((back - a).stableNorm() / a.stableNorm(), 1e-14);
        }
    }
}

TEST(MatrixHardCases, SchurFormIsExactToRounding) {
    for (int n : {8, 30, 60}) {
        for (double scale : {1.0, 1e-150}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", scale " << scale);
            const Eigen::MatrixXd a = scale * Random(n, n, 40 + static_cast<unsigned>(n));
            MTH_MATRIX U, T;
            ASSERT_TRUE(FromEigen(a).Schur(U, T));
            const Eigen::MatrixXd u = ToEigen(U), t = ToEigen(T);
            EXPECT_LT((u * t * u.transpose() - a).stableNorm() / a.stableNorm(), 1e-13);
            EXPECT_LT(MaxAbs(u.transpose() * u - Eigen::MatrixXd::Identity(n, n)), 1e-13);
            // The oracle works on the matrix brought back to scale 1, so its own accuracy does not
            // depend on the tiny elements.
            const Eigen::VectorXcd o =
                Eigen::EigenSolver<Eigen::MatrixXd>(a / scale, false).eigenvalues() * scale;
            std::vector<Cplx> ours;
            MTH_COMPLEX_ARRAY uc, tc;
            // A real Schur form keeps each complex pair in a 2 x 2 block. After the conversion to
            // complex form the matrix is triangular and every eigenvalue can be read from the
            // diagonal.
            ASSERT_TRUE(T.ConvertRealToComplexSchur(U, uc, tc));
            for (size_t i = 0; i < tc.Order(); ++i) ours.emplace_back(tc(i, i).re, tc(i, i).im);
            // Both spectra are divided by the scale before they are compared. At scale 1e-150 the
            // bare values would all lie within 1e-12 of each other, and the check would pass
            // whatever they were.
            for (Cplx& x : ours) x /= scale;
            std::vector<Cplx> oracle(o.data(), o.data() + n);
            for (Cplx& x : oracle) x /= scale;
            EXPECT_LT(SpectrumDistance(ours, oracle), 1e-12);
        }
    }
}

// n = 300 runs in the matrix benchmark, which checks its result against Eigen's first.
TEST(MatrixHardCases, LargerPencilsMatchTheOracle) {
    for (int n : {100}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const Eigen::MatrixXd a = Random(n, n, 50), b = Random(n, n, 51);
        MTH_MATRIX S, T, Z, Q;
        ASSERT_TRUE(FromEigen(a).RealQZDecomposition(FromEigen(b), S, T, Z, Q));
        const Eigen::MatrixXd q = ToEigen(Q), z = ToEigen(Z);
        // The factors satisfy A = Q S Z^T and B = Q T Z^T with the same Q and Z. Note the order of
        // the output arguments above: Z comes before Q.
        EXPECT_LT((q * ToEigen(S) * z.transpose() - a).stableNorm() / a.stableNorm(), 1e-13);
        EXPECT_LT((q * ToEigen(T) * z.transpose() - b).stableNorm() / b.stableNorm(), 1e-13);
        EXPECT_LT(BelowDiagonal(ToEigen(T), 0), 1e-14 * b.stableNorm());
        MTH_COMPLEX_ARRAY values, vectors;
        ASSERT_TRUE(FromEigen(a).RealGeneralizedEigenvalueProblem(FromEigen(b), values, vectors));
        Eigen::GeneralizedEigenSolver<Eigen::MatrixXd> ges(a, b, false);
        std::vector<Cplx> oracle;
        // The generalized eigenvalues come as pairs whose quotient alpha / beta is the value; a
        // zero beta would stand for an infinite one, which a regular B does not produce.
        for (int i = 0; i < n; ++i) oracle.push_back(ges.alphas()(i) / ges.betas()(i));
        EXPECT_LT(SpectrumDistance(DiagonalOf(values), oracle), 1e-8);
    }
}

}  // namespace

#else

TEST(MatrixHardCases, NeedsEigenOracle) {
    GTEST_FAIL() << "Eigen 3 was not found: the hard-case matrix tests need it as their oracle";
}

#endif
