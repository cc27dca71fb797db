// MTH_MATRIX Householder reflector, QR and singular value decompositions, rank, pseudo-inverse.
#include <Maths/mth_matrix.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>

#include "matrix_test_util.h"

namespace {

using mth_test::ExpectElements;
using mth_test::Make;
using mth_test::MaxAbsDiff;
using mth_test::RandomMatrix;

// Largest deviation of Q^T Q from the identity (orthonormal columns).
double ColumnOrthonormality(const MTH_MATRIX& q) {
    // Q^T Q is used and not Q Q^T, because a tall factor such as a 12x7 U has orthonormal columns
    // but not orthonormal rows.
    const MTH_MATRIX g = q.Transpose() * q;
    MTH_MATRIX i(g.GetNbRows(), g.GetNbCols(), 0);
    i.SetIdentity();
    return MaxAbsDiff(g, i);
}

}  // namespace

TEST(MatrixQR, Householder) {
    // The reflector is I - 2 x x^T / (x^T x) for the given vector itself: with (3, 4), 1 - 18/25 =
    // 0.28, -24/25 = -0.96 and 1 - 32/25 = -0.28.
    ExpectElements(Make(2, 1, {3, 4}).Householder(), 2, 2, {0.28, -0.96, -0.96, -0.28}, 1e-15);
    // A very short vector gives exactly the identity, hence the zero tolerance; the formula above
    // would give 0 on the diagonal and -1 off it.
    ExpectElements(Make(2, 1, {0.001, 0.001}).Householder(), 2, 2, {1, 0, 0, 1}, 0);
    const MTH_MATRIX f = Make(2, 1, {3, 4}, 1).Householder();
    EXPECT_EQ(f.GetType(), 1);
    EXPECT_NEAR(f.Get(0, 1), -0.96, 1e-6);
    // Only a single column is accepted, so a square matrix is a size error.
    EXPECT_EQ(MTH_MATRIX(2, 2, 0).Householder().GetStatusError(), MTH_STATUS_SIZE);
    EXPECT_EQ(MTH_MATRIX().Householder().GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(MatrixQR, KnownAndRandomDecompositions) {
    MTH_MATRIX q, r;
    ASSERT_TRUE(Make(2, 1, {3, 4}).QR(q, r));
    // R starts with minus the column's length, opposite in sign to the 3. Multiplying back gives
    // -0.6 * -5 = 3 and -0.8 * -5 = 4.
    ExpectElements(r, 2, 1, {-5, 0}, 1e-15);
    ExpectElements(q, 2, 2, {-0.6, -0.8, -0.8, 0.6}, 1e-15);

    struct Size {
        int m, n, type;
    };
    for (const Size s : {Size{6, 6, 0}, Size{9, 4, 0}, Size{4, 9, 0}, Size{40, 25, 0}, Size{7, 5, 1}}) {
        // The seed depends only on the size, so each run sees the same matrices.
        const MTH_MATRIX a = RandomMatrix(s.m, s.n, static_cast<unsigned>(s.m * 31 + s.n), s.type);
        // q and r still hold the previous result, so QR must replace their size and type too.
        ASSERT_TRUE(a.QR(q, r));
        EXPECT_EQ(q.GetType(), s.type);
        EXPECT_EQ(q.GetNbRows(), s.m);
        // Q is square even for a tall matrix: 9x4 gives a 9x9 Q and a 9x4 R.
        EXPECT_EQ(q.GetNbCols(), s.m);
        EXPECT_EQ(r.GetNbCols(), s.n);
        const double tol = s.type == 0 ? 1e-12 : 1e-5;
        EXPECT_LT(MaxAbsDiff(q * r, a), tol) << s.m << "x" << s.n;
        EXPECT_LT(ColumnOrthonormality(q), tol);
        // The min keeps j inside R when there are more rows than columns: in a 9x4 R, row 8 is
        // checked over columns 0 to 3.
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < std::min(i, s.n); ++j) EXPECT_NEAR(r.Get(i, j), 0.0, tol);
    }
    // Without storage both outputs are replaced by matrices without storage.
    q = Make(1, 1, {1});
    // q was given storage just before and r holds the last decomposition, so a failing call that
    // left its outputs alone would be noticed.
    EXPECT_FALSE(MTH_MATRIX().QR(q, r));
    EXPECT_FALSE(q.IsAllocated());
    EXPECT_FALSE(r.IsAllocated());
}

TEST(MatrixSVD, KnownDecompositions) {
    MTH_MATRIX u, w, v;
    ASSERT_TRUE(Make(2, 2, {1, 0, 0, 3}).SVD(u, w, v));
    // Singular values come in descending order, so 3 moves to the front and the first columns of U
    // and V point along the second axis.
    ExpectElements(w, 2, 2, {3, 0, 0, 1}, 1e-15);
    // The sign of a singular vector is free, hence fabs; the product below checks that the signs
    // of U and V agree.
    EXPECT_NEAR(std::fabs(u.Get(1, 0)), 1.0, 1e-15);
    EXPECT_NEAR(std::fabs(v.Get(1, 0)), 1.0, 1e-15);
    EXPECT_LT(MaxAbsDiff(u * w * v.Transpose(), Make(2, 2, {1, 0, 0, 3})), 1e-15);

    const MTH_MATRIX wide = Make(2, 3, {1, 2, 3, 4, 5, 6});
    // The reduced form is returned: with min(2, 3) = 2 singular values, U is 2x2, W 2x2 and V 3x2.
    ASSERT_TRUE(wide.SVD(u, w, v));
    EXPECT_EQ(u.GetNbRows(), 2);
    EXPECT_EQ(u.GetNbCols(), 2);
    EXPECT_EQ(w.GetNbRows(), 2);
    EXPECT_EQ(v.GetNbRows(), 3);
    EXPECT_EQ(v.GetNbCols(), 2);
    EXPECT_LT(MaxAbsDiff(u * w * v.Transpose(), wide), 1e-13);

    u = Make(1, 1, {1});
    EXPECT_FALSE(MTH_MATRIX().SVD(u, w, v));
    EXPECT_FALSE(u.IsAllocated());
}

TEST(MatrixSVD, RandomMatricesReconstructWithOrthonormalFactors) {
    struct Size {
        int m, n, type;
    };
    for (const Size s :
         {Size{5, 5, 0}, Size{12, 7, 0}, Size{7, 12, 0}, Size{60, 60, 0}, Size{30, 1, 0}, Size{9, 6, 1}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        const MTH_MATRIX a = RandomMatrix(s.m, s.n, static_cast<unsigned>(s.m * 17 + s.n), s.type);
        MTH_MATRIX u, w, v;
        ASSERT_TRUE(a.SVD(u, w, v));
        EXPECT_EQ(w.GetType(), s.type);
        const double tol = s.type == 0 ? 1e-12 : 1e-5;
        EXPECT_LT(MaxAbsDiff(u * w * v.Transpose(), a), tol);
        // Reconstruction alone proves little, since U = A with W and V as identities would pass it
        // too.
        EXPECT_LT(ColumnOrthonormality(u), tol);
        EXPECT_LT(ColumnOrthonormality(v), tol);
        for (int i = 0; i < w.GetNbRows(); ++i) {
            // Values are non-negative and never increase down the diagonal. Off the diagonal the
            // zeros are exact, with no rounding left over.
            EXPECT_GE(w.Get(i, i), 0.0);
            if (i > 0) {
                EXPECT_GE(w.Get(i - 1, i - 1), w.Get(i, i));
            }
            for (int j = 0; j < w.GetNbCols(); ++j) {
                if (j != i) {
                    EXPECT_EQ(w.Get(i, j), 0.0);
                }
            }
        }
    }
    // Rank-deficient and repeated singular values.
    MTH_MATRIX u, w, v;
    // This is x x^T with x = (1, 2, 3), so its one non-zero singular value is 1 + 4 + 9 = 14.
    const MTH_MATRIX r1 = Make(3, 3, {1, 2, 3, 2, 4, 6, 3, 6, 9});
    ASSERT_TRUE(r1.SVD(u, w, v));
    EXPECT_NEAR(w.Get(0, 0), 14.0, 1e-12);
    EXPECT_NEAR(w.Get(1, 1), 0.0, 1e-12);
    EXPECT_LT(MaxAbsDiff(u * w * v.Transpose(), r1), 1e-12);
    MTH_MATRIX id(4, 4, 0);
    id.SetIdentity();
    // All four singular values are equal, so the vectors are not unique and only W is compared.
    ASSERT_TRUE(id.SVD(u, w, v));
    EXPECT_LT(MaxAbsDiff(w, id), 0.0 + 1e-15);
}

TEST(MatrixSVD, NonFiniteInputFailsWithItsStatusAndMessage) {
    // The recorder is not passed to any call, so it has to exist before SVD runs in order to catch
    // the message.
    StdRecordingDialogHandler recorder;
    MTH_MATRIX u, w, v;
    const MTH_MATRIX a = Make(2, 2, {1, std::nan(""), 3, 4});
    EXPECT_FALSE(a.SVD(u, w, v));
    // Each output carries the failure, so a caller may test whichever one it uses.
    for (const MTH_MATRIX* m : {&u, &w, &v}) {
        EXPECT_FALSE(m->IsAllocated());
        EXPECT_EQ(m->GetStatusError(), MTH_STATUS_SVD_NO_CONVERGENCE);
    }
    // ASSERT stops the test here, as messages[0] may not be read when nothing was recorded.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Pas de convergence après 50 itérations");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    // Rank has no status to return, so a failed decomposition gives 0, the same as a zero matrix.
    // PseudoInverse reports its own code, not the one from SVD.
    EXPECT_EQ(a.Rank(), 0);
    EXPECT_EQ(a.PseudoInverse().GetStatusError(), MTH_STATUS_NOT_INVERTIBLE);
}

TEST(MatrixSVD, Rank) {
    EXPECT_EQ(Make(2, 2, {1, 2, 2, 4}).Rank(), 1);
    MTH_MATRIX fid(3, 3, 1);
    fid.SetIdentity();
    EXPECT_EQ(fid.Rank(), 3);
    EXPECT_EQ(Make(2, 3, {1, 2, 3, 4, 5, 6}).Rank(), 2);
    MTH_MATRIX zero(3, 2, 0);
    zero.SetZero();
    EXPECT_EQ(zero.Rank(), 0);
    EXPECT_EQ(MTH_MATRIX().Rank(), 0);
}

TEST(MatrixSVD, PseudoInverse) {
    // The singular values are 5 and 0. The zero one is dropped instead of inverted, which leaves A
    // / 25: 1/25 = 0.04, 2/25 = 0.08, 4/25 = 0.16. The status tells of the drop, yet the result is
    // usable.
    const MTH_MATRIX p = Make(2, 2, {1, 2, 2, 4}).PseudoInverse();
    EXPECT_EQ(p.GetStatusError(), MTH_STATUS_SINGULAR_DROPPED);
    ExpectElements(p, 2, 2, {0.04, 0.08, 0.08, 0.16}, 1e-15);

    const MTH_MATRIX a = Make(2, 2, {4, 7, 2, 6});
    // The determinant is 4 * 6 - 7 * 2 = 10, so nothing is dropped and the result must agree with
    // the ordinary inverse.
    const MTH_MATRIX pi = a.PseudoInverse();
    EXPECT_EQ(pi.GetStatusError(), 0);
    EXPECT_LT(MaxAbsDiff(pi, a.Inverse()), 1e-14);

    MTH_MATRIX zero(2, 2, 0);
    zero.SetZero();
    // Every singular value is dropped here, which leaves a zero matrix and not a failure.
    const MTH_MATRIX pz = zero.PseudoInverse();
    EXPECT_EQ(pz.GetStatusError(), MTH_STATUS_SINGULAR_DROPPED);
    ExpectElements(pz, 2, 2, {0, 0, 0, 0}, 0);

    // Tall and wide matrices: the Moore-Penrose conditions A A+ A = A and A+ A A+ = A+.
    for (const MTH_MATRIX& m : {RandomMatrix(8, 3, 5), RandomMatrix(3, 8, 6)}) {
        const MTH_MATRIX plus = m.PseudoInverse();
        ASSERT_EQ(plus.GetStatusError(), 0);
        EXPECT_EQ(plus.GetNbRows(), m.GetNbCols());
        EXPECT_LT(MaxAbsDiff(m * plus * m, m), 1e-12);
        EXPECT_LT(MaxAbsDiff(plus * m * plus, plus), 1e-12);
    }
    EXPECT_EQ(MTH_MATRIX().PseudoInverse().GetStatusError(), MTH_STATUS_NOT_INVERTIBLE);
}

TEST(MatrixSVD, LeastSquaresSolverAndItsMessages) {
    StdRecordingDialogHandler recorder;
    // The equations repeat each other, so x + 2y = 1 has many solutions. The pseudo-inverse picks
    // the shortest: 0.04 * 1 + 0.08 * 2 = 0.2 and 0.08 * 1 + 0.16 * 2 = 0.4. The warning comes
    // along with the solution, not in its place.
    const MTH_MATRIX x = Make(2, 2, {1, 2, 2, 4}).SolveLinearSystemBySVD(Make(2, 1, {1, 2}));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Risque d'instabilité de la solution");
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    ExpectElements(x, 2, 1, {0.2, 0.4}, 1e-15);
    // Without this the checks for an empty list below would still see the warning.
    recorder.Clear();

    // An overdetermined line fit: y = 1 + 2 t through noiseless points.
    const MTH_MATRIX design = Make(4, 2, {1, 0, 1, 1, 1, 2, 1, 3});
    const MTH_MATRIX fit = design.SolveLinearSystemBySVD(Make(4, 1, {1, 3, 5, 7}));
    ExpectElements(fit, 2, 1, {1, 2}, 1e-13);
    EXPECT_TRUE(recorder.messages.empty());

    // The right-hand side needs as many rows as the matrix, 3 and not 2. Errors in the arguments
    // are told by status alone, with no message.
    EXPECT_EQ(MTH_MATRIX(3, 2, 0).SolveLinearSystemBySVD(MTH_MATRIX(2, 1, 0)).GetStatusError(),
              MTH_STATUS_SIZE);
    EXPECT_EQ(MTH_MATRIX().SolveLinearSystemBySVD(MTH_MATRIX(2, 1, 0)).GetStatusError(),
              MTH_STATUS_ALLOCATION);
    EXPECT_TRUE(recorder.messages.empty());

    const MTH_MATRIX bad = Make(2, 2, {std::nan(""), 1, 1, 1});
    EXPECT_EQ(bad.SolveLinearSystemBySVD(Make(2, 1, {1, 1})).GetStatusError(), MTH_STATUS_NOT_INVERTIBLE);
    // Looks for this text and not for a single message, because SVD raises a message of its own on
    // NaN input.
    EXPECT_TRUE(recorder.HasMessage("Matrice non inversible"));
}
