// MTH_MATRIX LU decomposition, linear systems, inverse and determinant.
#include <Maths/mth_matrix.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "matrix_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

using mth_test::Make;
using mth_test::MaxAbsDiff;
using mth_test::RandomMatrix;

// Type 0 is double, so callers that leave out the type get a double matrix.
MTH_MATRIX Identity(int n, int type = 0) {
    MTH_MATRIX i(n, n, type);
    i.SetIdentity();
    return i;
}

}  // namespace

TEST(MatrixLU, FactorAndPermutation) {
    std::vector<int> perm;
    const MTH_MATRIX f = Make(2, 2, {1, 2, 3, 4}).LU(perm);
    ASSERT_EQ(f.GetStatusError(), 0);
    // Pivot candidates are compared after division by the largest element of their row: 1/2 for
    // the first row and 3/4 for the second, so the second is taken. Element i of perm names the
    // original row that ends up in row i.
    EXPECT_EQ(perm, (std::vector<int>{1, 0}));
    // L U = P A with L unit lower: rows (3, 4) then (1, 2).
    EXPECT_DOUBLE_EQ(f.Get(0, 0), 3.0);
    EXPECT_DOUBLE_EQ(f.Get(0, 1), 4.0);
    // Both factors share one matrix: U on and above the diagonal, the multipliers of L below it.
    // The ones on the diagonal of L are not stored.
    EXPECT_DOUBLE_EQ(f.Get(1, 0), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(f.Get(1, 1), 2.0 - 4.0 / 3.0);

    // A tie of scaled candidates picks the last row; the exact zero pivot becomes 1e-19.
    const MTH_MATRIX s = Make(2, 2, {1, 2, 2, 4}).LU(perm);
    EXPECT_EQ(perm, (std::vector<int>{1, 0}));
    // The scaled candidates are 1/2 and 2/4, a tie. With (2, 4) on top the last pivot is 2 - 0.5 *
    // 4 = 0 exactly, and 1e-19 takes its place. A singular matrix can therefore come out of LU
    // with status 0, and callers have to test the pivots themselves.
    EXPECT_EQ(s.Get(1, 1), 1e-19);

    // A zero row: status 16 and the permutation still handed out.
    perm.clear();
    const MTH_MATRIX z = Make(2, 2, {1, 2, 0, 0}).LU(perm);
    EXPECT_FALSE(z.IsAllocated());
    EXPECT_EQ(z.GetStatusError(), MTH_STATUS_ZERO_ROW);
    EXPECT_EQ(perm.size(), 2u);
    EXPECT_EQ(MTH_MATRIX().LU(perm).GetStatusError(), MTH_STATUS_ALLOCATION);
    EXPECT_EQ(MTH_MATRIX(2, 3, 0).LU(perm).GetStatusError(), MTH_STATUS_SIZE);

    // Larger matrices, both types: P A = L U to rounding. Sizes cross the panel width.
    for (int type : {0, 1})
        for (int n : {5, 60, 130}) {
            const MTH_MATRIX a = RandomMatrix(n, n, 10 + static_cast<unsigned>(n), type);
            const MTH_MATRIX lu = a.LU(perm);
            ASSERT_TRUE(lu.IsAllocated());
            EXPECT_EQ(lu.GetType(), type);
            double worst = 0.0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double acc = 0.0;
                    // The sum ends at the smaller index because L is zero right of its diagonal
                    // and U is zero below its own. For k = i the implicit 1 of L is used, since
                    // the stored element there belongs to U.
                    for (int k = 0; k <= std::min(i, j); ++k)
                        acc += (k == i ? 1.0 : lu.Get(i, k)) * lu.Get(k, j);
                    worst = std::max(worst, std::fabs(acc - a.Get(perm[i], j)));
                }
            EXPECT_LT(worst, type == 0 ? 1e-12 : 1e-4) << "n = " << n << ", type " << type;
        }
}

TEST(MatrixLU, InverseOfKnownMatrices) {
    const MTH_MATRIX inv = Make(2, 2, {4, 7, 2, 6}).Inverse();
    ASSERT_EQ(inv.GetStatusError(), 0);
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is (6, -7; -2, 4) / 10.
    const double expected[] = {0.6, -0.7, -0.2, 0.4};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(inv.Get(i / 2, i % 2), expected[i], 1e-15);
    const MTH_MATRIX finv = Make(2, 2, {4, 7, 2, 6}, 1).Inverse();
    EXPECT_EQ(finv.GetType(), 1);
    EXPECT_NEAR(finv.Get(0, 1), -0.7, 1e-6);

    for (int n : {3, 57, 200}) {
        const MTH_MATRIX a = RandomMatrix(n, n, static_cast<unsigned>(n));
        const MTH_MATRIX x = a.Inverse();
        ASSERT_EQ(x.GetStatusError(), 0);
        EXPECT_LT(MaxAbsDiff(a * x, Identity(n)), 1e-10) << n;
        // The inverse takes a shortcut through the identity's zeros: it must be the very solution
        // of A X = I.
        const MTH_MATRIX solved = a.SolveLinearSystemByLU(Identity(n));
        // The bound is exactly zero: the shortcut may skip work but must not change the rounding
        // of a single element.
        EXPECT_EQ(MaxAbsDiff(x, solved), 0.0) << n;
    }
}

TEST(MatrixLU, SingularMatricesReportAFailure) {
    struct Case {
        const char* what;
        MTH_MATRIX a;
        int status;
    };
    // In the matrix 1 to 9 the first and third rows add up to twice the second, yet elimination
    // may leave a tiny remainder instead of zero, so a test for zero alone is not enough. In the
    // float case 6.0000001 rounds to 6, which makes the second row twice the first. Inverse
    // reports a non-square matrix with the allocation status, unlike the solver, which uses the
    // size status.
    const Case cases[] = {
        {"zero pivot (1 2; 2 4)", Make(2, 2, {1, 2, 2, 4}), MTH_STATUS_SINGULAR},
        {"rounding-noise pivot", Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), MTH_STATUS_SINGULAR},
        {"float rank 2", Make(3, 3, {1, 2, 3, 2, 4, 6.0000001, 1, 0, 1}, 1), MTH_STATUS_SINGULAR},
        {"zero row", Make(2, 2, {1, 2, 0, 0}), MTH_STATUS_LU_FAILED},
        {"not square", MTH_MATRIX(2, 3, 0), MTH_STATUS_ALLOCATION},
        {"no storage", MTH_MATRIX(), MTH_STATUS_ALLOCATION},
    };
    for (const Case& c : cases) {
        const MTH_MATRIX inv = c.a.Inverse();
        EXPECT_FALSE(inv.IsAllocated()) << c.what;
        EXPECT_EQ(inv.GetStatusError(), c.status) << c.what;
    }
    // NaN elements never come back as an "inverse".
    for (const MTH_MATRIX& a : {Make(2, 2, {1, 0, 0, std::nan("")}), Make(2, 2, {std::nan(""), 1, 0, 1}),
                                Make(2, 2, {1, 2, std::nan(""), 1})}) {
        const MTH_MATRIX inv = a.Inverse();
        EXPECT_FALSE(inv.IsAllocated());
        // Comparisons with NaN are false, so a tolerance test written the wrong way round would
        // let it through. The test asks for some failure status and leaves open which one.
        EXPECT_NE(inv.GetStatusError(), 0);
    }
    // The solver given a factor keeps its own tolerance on the diagonal product.
    std::vector<int> perm;
    const MTH_MATRIX f = Make(2, 2, {1, 2, 2, 4}).LU(perm);
    // LU has put 1e-19 in the last pivot, so the product of the diagonal is 2e-19 in size, and the
    // solver refuses it.
    EXPECT_EQ(f.SolveLinearSystemByLU(Make(2, 1, {1, 1}), perm).GetStatusError(), MTH_STATUS_SINGULAR);
    const MTH_MATRIX small = Make(2, 2, {1e-6, 0, 0, 1e-6});
    const MTH_MATRIX fs = small.LU(perm);
    // Here the matrix is regular, but the diagonal product is 1e-6 * 1e-6 = 1e-12, which this
    // overload treats as singular. The overload that factors the matrix itself solves the same
    // system below, so the two are not interchangeable for small matrices.
    EXPECT_EQ(fs.SolveLinearSystemByLU(Make(2, 1, {1, 1}), perm).GetStatusError(), MTH_STATUS_SINGULAR);
    const MTH_MATRIX xs = small.SolveLinearSystemByLU(Make(2, 1, {1, 1}));
    ASSERT_EQ(xs.GetStatusError(), 0);
    // The solution is 1 / 1e-6 = 1e6, so the bound of 1e-6 amounts to a relative error of 1e-12.
    EXPECT_NEAR(xs.Get(0, 0), 1e6, 1e-6);
}

TEST(MatrixLU, SolversAndTheirChecks) {
    const MTH_MATRIX a = Make(3, 3, {2, 1, 1, 1, 3, 2, 1, 0, 0});
    const MTH_MATRIX b = Make(3, 2, {4, 1, 5, 2, 6, 3});
    const MTH_MATRIX x = a.SolveLinearSystemByLU(b);
    ASSERT_EQ(x.GetStatusError(), 0);
    EXPECT_EQ(x.GetNbRows(), 3);
    EXPECT_EQ(x.GetNbCols(), 2);
    EXPECT_LT(MaxAbsDiff(a * x, b), 1e-13);
    std::vector<int> perm;
    const MTH_MATRIX f = a.LU(perm);
    // The factor and its permutation belong together: b has to be reordered just as the rows of a
    // were.
    const MTH_MATRIX x2 = f.SolveLinearSystemByLU(b, perm);
    ASSERT_EQ(x2.GetStatusError(), 0);
    EXPECT_LT(MaxAbsDiff(x, x2), 1e-15);

    struct Case {
        const char* what;
        MTH_MATRIX result;
        int status;
    };
    // The calls run while the table is built, and the loop below looks at their results. The
    // permutation {0, 0, 5} has the right length but repeats 0 and holds an index beyond the last
    // row, so the solver must check the contents as well as the size.
    const Case cases[] = {
        {"b without storage", a.SolveLinearSystemByLU(MTH_MATRIX()), MTH_STATUS_ALLOCATION},
        {"b float", a.SolveLinearSystemByLU(MTH_MATRIX(3, 1, 1)), MTH_STATUS_TYPE},
        {"b rows", a.SolveLinearSystemByLU(MTH_MATRIX(2, 1, 0)), MTH_STATUS_SIZE},
        {"not square", MTH_MATRIX(3, 2, 0).SolveLinearSystemByLU(b), MTH_STATUS_SIZE},
        {"zero row", Make(2, 2, {0, 0, 1, 1}).SolveLinearSystemByLU(Make(2, 1, {1, 1})),
         MTH_STATUS_LU_FAILED},
        {"factor: b rows", f.SolveLinearSystemByLU(MTH_MATRIX(2, 1, 0), perm), MTH_STATUS_SIZE},
        {"factor: short permutation", f.SolveLinearSystemByLU(b, std::vector<int>{0, 1}), MTH_STATUS_SIZE},
        {"factor: not a permutation", f.SolveLinearSystemByLU(b, std::vector<int>{0, 0, 5}), MTH_STATUS_SIZE},
        {"factor: types", f.SolveLinearSystemByLU(MTH_MATRIX(3, 1, 1), perm), MTH_STATUS_TYPE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result.IsAllocated()) << c.what;
        EXPECT_EQ(c.result.GetStatusError(), c.status) << c.what;
    }
}

TEST(MatrixLU, DeterminantCarriesThePermutationSign) {
    struct Case {
        MTH_MATRIX a;
        double det;
    };
    // Each row exchange flips the sign. For (1, 2; 3, 4) one exchange leaves pivots 3 and 2/3, so
    // the result is -2. The 3 x 3 cyclic permutation takes two exchanges and gives +1. The
    // diagonal matrix 2, 1e-10 has a determinant of 2e-10, but Det is expected to return 0 for it;
    // the bound of 1e-12 is tight enough to tell them apart.
    const Case cases[] = {
        {Make(2, 2, {2, 0, 0, 3}), 6.0},
        {Make(2, 2, {1, 2, 3, 4}), -2.0},
        {Make(2, 2, {0, 1, 1, 0}), -1.0},
        {Make(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}), 1.0},
        {Make(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}), 4.0},
        {Make(2, 2, {2, 0, 0, 1e-10}), 0.0},
        {Make(2, 2, {1, 2, 2, 4}), 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.a.Det(), c.det, 1e-12);
    EXPECT_NEAR(Make(2, 2, {1, 2, 3, 4}, 1).Det(), -2.0, 1e-6);
    const MTH_MATRIX zeroRow = Make(2, 2, {1, 2, 0, 0});
    // The out-of-range read is made for its side effect: it leaves the index status on the matrix,
    // so the check below can show that Det does not overwrite it for a zero row.
    zeroRow.Get(5, 5);
    EXPECT_EQ(zeroRow.Det(), 0.0);
    EXPECT_EQ(zeroRow.GetStatusError(), MTH_STATUS_INDEX);  // unchanged
    const MTH_MATRIX wide(2, 3, 0);
    EXPECT_EQ(wide.Det(), 0.0);
    // Det returns a plain number and has no result matrix to carry a status, so it records the
    // failure on the matrix it was called on, even a const one. A return value of 0 alone does not
    // tell a failure from a singular matrix.
    EXPECT_EQ(wide.GetStatusError(), MTH_STATUS_DET);
    const MTH_MATRIX none;
    none.Det();
    EXPECT_EQ(none.GetStatusError(), MTH_STATUS_DET);
}

#ifdef KESTRANO_HAVE_EIGEN
TEST(MatrixLU, AgreesWithEigenOnRandomSystems) {
    for (int n : {10, 100, 260}) {
        const MTH_MATRIX a = RandomMatrix(n, n, 100 + static_cast<unsigned>(n));
        Eigen::MatrixXd ea(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) ea(i, j) = a.Get(i, j);
        const Eigen::MatrixXd einv = ea.partialPivLu().inverse();
        const MTH_MATRIX inv = a.Inverse();
        ASSERT_EQ(inv.GetStatusError(), 0);
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) worst = std::max(worst, std::fabs(inv.Get(i, j) - einv(i, j)));
        EXPECT_LT(worst, 1e-9) << n;
        // The determinants are compared by their quotient, because their size changes greatly with
        // n and an absolute bound would not suit all three orders.
        EXPECT_NEAR(a.Det() / ea.determinant(), 1.0, 1e-9) << n;
    }
}
#endif

// The factor is organised by panels for speed; it must be the very factor that Crout's column
// by column method gives, pivots and rounding included.
TEST(MatrixLU, PanelledFactorEqualsColumnByColumnCrout) {
    const int n = 131;
    const MTH_MATRIX a = RandomMatrix(n, n, 7);
    // w is a working copy stored row by row, with element (i, j) at i * n + j; scale holds the
    // reciprocal of the largest element of each row.
    std::vector<double> w(static_cast<size_t>(n) * n), scale(n);
    std::vector<int> ref(n);
    for (int i = 0; i < n; ++i) {
        ref[i] = i;
        double big = 0.0;
        for (int j = 0; j < n; ++j) {
            w[i * n + j] = a.Get(i, j);
            big = std::max(big, std::fabs(w[i * n + j]));
        }
        scale[i] = 1.0 / big;
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = w[i * n + j];
            // This is the part above the diagonal, which becomes U. Row i uses the elements of
            // column j above it, already final, so i must rise. The terms are subtracted one by
            // one in ascending k, because another order would round differently.
            for (int k = 0; k < i; ++k) sum -= w[i * n + k] * w[k * n + j];
            w[i * n + j] = sum;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            double sum = w[i * n + j];
            for (int k = 0; k < j; ++k) sum -= w[i * n + k] * w[k * n + j];
            w[i * n + j] = sum;
            // With >= a tie goes to the later row, the same rule that gives {1, 0} for (1, 2; 2,
            // 4) in the first test.
            if (scale[i] * std::fabs(sum) >= big) {
                big = scale[i] * std::fabs(sum);
                imax = i;
            }
        }
        if (imax != j) {
            for (int k = 0; k < n; ++k) std::swap(w[imax * n + k], w[j * n + k]);
            // A copy is enough where the rows themselves are swapped: row j is finished after this
            // column, so its scale is not read again.
            scale[imax] = scale[j];
            std::swap(ref[j], ref[imax]);
        }
        // The column is multiplied by the reciprocal and not divided by the pivot. The two can
        // differ in the last bit, and the final comparison is exact.
        const double dum = 1.0 / w[j * n + j];
        for (int i = j + 1; i < n; ++i) w[i * n + j] *= dum;
    }
    std::vector<int> perm;
    const MTH_MATRIX f = a.LU(perm);
    EXPECT_EQ(perm, ref);
    int differing = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) differing += f.Get(i, j) != w[i * n + j];
    EXPECT_EQ(differing, 0);
}
