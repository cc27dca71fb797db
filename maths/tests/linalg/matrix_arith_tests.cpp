// MTH_MATRIX arithmetic and element-wise operations.
#include <Maths/mth_matrix.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>

#include "matrix_test_util.h"

namespace {

using mth_test::ExpectElements;
using mth_test::Make;
using mth_test::RandomMatrix;

}  // namespace

TEST(MatrixArithmetic, ElementWiseOperatorsAndTheirChecks) {
    const MTH_MATRIX a = Make(2, 2, {1, 2, 3, 4});
    const MTH_MATRIX b = Make(2, 2, {0.5, -1, 2, 8});
    ExpectElements(a + b, 2, 2, {1.5, 1, 5, 12});
    ExpectElements(a - b, 2, 2, {0.5, 3, 1, -4});
    // Division works element by element and is no matrix inverse: 1 / 0.5 = 2 and 4 / 8 = 0.5.
    ExpectElements(a / b, 2, 2, {2, -2, 1.5, 0.5});
    // Zero divisors are not rejected; the first element is 1 / 0 and comes out as infinity by the
    // usual floating-point rules.
    const MTH_MATRIX q = a / Make(2, 2, {0, 0, 1, 1});
    EXPECT_TRUE(std::isinf(q.Get(0, 0)));

    struct Case {
        const char* what;
        MTH_MATRIX left, right;
        int status;
    };
    // The third constructor argument is the element type, 0 for double and 1 for float. The last
    // row breaks two rules at once and fixes their order: missing storage is reported before a
    // type mismatch.
    const Case cases[] = {
        {"2x3 + 3x2", MTH_MATRIX(2, 3, 0), MTH_MATRIX(3, 2, 0), MTH_STATUS_SIZE},
        {"double + float", MTH_MATRIX(2, 2, 0), MTH_MATRIX(2, 2, 1), MTH_STATUS_TYPE},
        {"operand without storage", MTH_MATRIX(2, 2, 0), MTH_MATRIX(), MTH_STATUS_ALLOCATION},
        {"without storage, types differ", MTH_MATRIX(), MTH_MATRIX(2, 2, 1), MTH_STATUS_ALLOCATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const MTH_MATRIX& r : {c.left + c.right, c.left - c.right, c.left / c.right}) {
            EXPECT_FALSE(r.IsAllocated());
            // The reason for a failure travels in the status of the empty result, so callers can
            // tell the cases apart without a message or an exception.
            EXPECT_EQ(r.GetStatusError(), c.status);
        }
    }
}

TEST(MatrixArithmetic, ProductAndItsChecks) {
    const MTH_MATRIX a = Make(2, 3, {1, 2, 3, 4, 5, 6});
    const MTH_MATRIX b = Make(3, 4, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});
    // The last column of b is all ones, so the last column of the product holds the row sums: 1 +
    // 2 + 3 = 6 and 4 + 5 + 6 = 15.
    ExpectElements(a * b, 2, 4, {1, 2, 3, 6, 4, 5, 6, 15});
    EXPECT_EQ((a * a).GetStatusError(), MTH_STATUS_SIZE);
    // The inner dimensions agree here (3 and 3), which leaves the type as the reason for the
    // refusal.
    EXPECT_EQ((a * MTH_MATRIX(3, 1, 1)).GetStatusError(), MTH_STATUS_TYPE);
    EXPECT_EQ((a * MTH_MATRIX()).GetStatusError(), MTH_STATUS_ALLOCATION);
    // An empty inner dimension gives zeros.
    ExpectElements(MTH_MATRIX(2, 0, 0) * MTH_MATRIX(0, 2, 0), 2, 2, {0, 0, 0, 0});

    // Larger products against a plain triple loop, bit for bit, both types: small ones and ones
    // that take the blocked kernel (ragged edges, several blocks of k and of rows).
    struct Shape {
        int m, n, p;
    };
    for (const Shape& sh : {Shape{7, 13, 5}, Shape{37, 300, 41}, Shape{131, 70, 9}}) {
        for (int type : {0, 1}) {
            SCOPED_TRACE(testing::Message() << sh.m << "x" << sh.n << "x" << sh.p << " type " << type);
            const MTH_MATRIX x = RandomMatrix(sh.m, sh.n, 1, type), y = RandomMatrix(sh.n, sh.p, 2, type);
            const MTH_MATRIX p = x * y;
            ASSERT_TRUE(p.IsAllocated());
            EXPECT_EQ(p.GetType(), type);
            for (int i = 0; i < sh.m; ++i)
                for (int j = 0; j < sh.p; ++j) {
                    // The sum is kept in double for float matrices too and is rounded to float
                    // once, in the comparison below. A kernel that accumulated in float would give
                    // different last bits.
                    double acc = 0.0;
                    // The terms are added in ascending k. Floating-point addition is not
                    // associative, so a kernel that added them in another order could fail the
                    // exact comparison.
                    for (int k = 0; k < sh.n; ++k) acc += x.Get(i, k) * y.Get(k, j);
                    if (type == 0)
                        EXPECT_EQ(p.Get(i, j), acc);
                    else
                        EXPECT_EQ(p.Get(i, j), static_cast<double>(static_cast<float>(acc)));
                }
        }
    }
}

TEST(MatrixArithmetic, MultipliMatrixWritesIntoTheCallersMatrix) {
    const MTH_MATRIX a = Make(2, 2, {1, 2, 3, 4});
    const MTH_MATRIX b = Make(2, 1, {1, -1});
    MTH_MATRIX c(2, 1, 0);
    ASSERT_TRUE(MultipliMatrix(a, b, c));
    ExpectElements(c, 2, 1, {-1, -1});
    // Mismatches leave c alone.
    MTH_MATRIX f(2, 1, 1);
    // The element gets a known value first, so that the check after the refused call can show it
    // unchanged; the product would have put -1 there.
    f.SetZero();
    EXPECT_FALSE(MultipliMatrix(a, b, f));
    EXPECT_EQ(f.Get(0, 0), 0.0);
    MTH_MATRIX wrong(3, 1, 0);
    EXPECT_FALSE(MultipliMatrix(a, b, wrong));
    MTH_MATRIX none;
    EXPECT_FALSE(MultipliMatrix(a, b, none));
    // Writing into an operand would read half-written elements.
    MTH_MATRIX square = Make(2, 2, {1, 2, 3, 4});
    // The destination is also the left operand. After the refusal the last element must still be
    // 4, whereas the product would have made it 3 * 2 + 4 * 4 = 22.
    EXPECT_FALSE(MultipliMatrix(square, a, square));
    EXPECT_EQ(square.Get(1, 1), 4.0);
    MTH_MATRIX zeroRows(0, 1, 0);
    // A product with no rows has nothing to write, yet it counts as a success: 0 x 2 times 2 x 1
    // fits a 0 x 1 destination.
    EXPECT_TRUE(MultipliMatrix(MTH_MATRIX(0, 2, 0), b, zeroRows));
}

TEST(MatrixArithmetic, ScalarProductRoundsTheFactorInFloatMatrices) {
    ExpectElements(Make(1, 2, {1, -2}) * 0.5, 1, 2, {0.5, -1});
    const MTH_MATRIX f = Make(1, 1, {3}, 1) * 0.1;
    EXPECT_EQ(f.GetType(), 1);
    // The factor is rounded to float before the multiplication. The raw float storage is compared,
    // so the result must match the float product exactly.
    EXPECT_EQ(f.GetFDataAddress()[0], 0.1f * 3.0f);
    EXPECT_EQ((MTH_MATRIX() * 2.0).GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(MatrixArithmetic, TransposeSquareThreshold) {
    ExpectElements(Make(2, 3, {1, 2, 3, 4, 5, 6}).Transpose(), 3, 2, {1, 4, 2, 5, 3, 6});
    const MTH_MATRIX big = RandomMatrix(70, 45, 3, 1);
    const MTH_MATRIX t = big.Transpose();
    EXPECT_EQ(t.GetType(), 1);
    // The steps of 7 and 4 sample 10 rows and 12 columns, 120 elements, spread over the whole
    // matrix.
    for (int i = 0; i < 70; i += 7)
        for (int j = 0; j < 45; j += 4) EXPECT_EQ(t.Get(j, i), big.Get(i, j));
    ExpectElements(Make(1, 3, {-2, 0.5, 3}).Square(), 1, 3, {4, 0.25, 9});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An element equal to the threshold gives 1, and so does NaN: the rule behaves as "not less
    // than", which differs from "greater or equal" for NaN.
    ExpectElements(Make(1, 4, {1, 2, 3, nan}).GetThresholding(2.0), 1, 4, {0, 1, 1, 1});
    // A float matrix compares with the threshold rounded to float: 0.1f >= float(0.1).
    EXPECT_EQ(Make(1, 1, {0.1}, 1).GetThresholding(0.1).Get(0, 0), 1.0);
    for (const MTH_MATRIX& r : {MTH_MATRIX().Transpose(), MTH_MATRIX().Square(),
                                MTH_MATRIX().GetThresholding(0), MTH_MATRIX().SquareRoot()})
        EXPECT_EQ(r.GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(MatrixArithmetic, SquareRootStopsAtTheFirstNegativeAndLeavesZeros) {
    const MTH_MATRIX r = Make(1, 4, {4, -1, 9, 16}).SquareRoot();
    EXPECT_EQ(r.GetStatusError(), MTH_STATUS_NEGATIVE_SQRT);
    // Elements are taken in order, so 4 gives 2 and the work ends at -1. The roots of 9 and 16 are
    // not computed, and their places hold zeros. The result keeps its storage, so callers have to
    // look at the status and not just at IsAllocated.
    ExpectElements(r, 1, 4, {2, 0, 0, 0});
    // NaN is refused with the same status as a negative number, while the exact zero further down
    // is accepted.
    const MTH_MATRIX n = Make(1, 2, {std::numeric_limits<double>::quiet_NaN(), 4}, 1).SquareRoot();
    EXPECT_EQ(n.GetStatusError(), MTH_STATUS_NEGATIVE_SQRT);
    const MTH_MATRIX ok = Make(1, 2, {0.25, 0}, 1).SquareRoot();
    EXPECT_EQ(ok.GetStatusError(), 0);
    ExpectElements(ok, 1, 2, {0.5, 0});
}

TEST(MatrixArithmetic, Extraction) {
    const MTH_MATRIX m = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The arguments are first row, first column, number of rows and number of columns, not a pair
    // of corners.
    ExpectElements(m.GetExtract(1, 1, 2, 2), 2, 2, {5, 6, 8, 9});
    ExpectElements(m.GetExtract(0, 2, 3, 1), 3, 1, {3, 6, 9});
    struct Bad {
        int r, c, rows, cols;
    };
    // In turn: rows 2 and 3 of a matrix that ends at row 2, a negative start, columns 2 and 3 past
    // the last column, and a negative row count.
    for (const Bad b : {Bad{2, 0, 2, 1}, Bad{-1, 0, 1, 1}, Bad{0, 2, 1, 2}, Bad{0, 0, -1, 1}})
        EXPECT_EQ(m.GetExtract(b.r, b.c, b.rows, b.cols).GetStatusError(), MTH_STATUS_SIZE);
    EXPECT_EQ(MTH_MATRIX().GetExtract(0, 0, 1, 1).GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(MatrixArithmetic, LargestAndSmallestElement) {
    // Both start at a value that none of the calls should return, so an index that is not written
    // shows up.
    int r = 9, c = 9;
    // On a tie the first position wins: the two sevens are at columns 1 and 2, and column 1 is
    // expected.
    EXPECT_EQ(Make(1, 3, {3, 7, 7}).GetMax(r, c), 7.0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(Make(1, 3, {5, 1, 1}, 1).GetMin(r, c), 1.0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(Make(2, 2, {0, 1, 9, 2}).GetMax(r, c), 9.0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN in the middle must be passed over without stopping the search: the minimum 1 lies
    // behind it.
    EXPECT_EQ(Make(1, 3, {2, nan, 1}).GetMin(r, c), 1.0);
    EXPECT_EQ(Make(1, 3, {2, nan, 1}).GetMax(r, c), 2.0);
    EXPECT_EQ(c, 0);
    for (const MTH_MATRIX& m : {MTH_MATRIX(), MTH_MATRIX(0, 3, 0)}) {
        EXPECT_EQ(m.GetMax(r, c), 0.0);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(c, -1);
        // GetMax has just left -1 in both, so they are reset; otherwise GetMin could pass without
        // writing them.
        r = c = 5;
        EXPECT_EQ(m.GetMin(r, c), 0.0);
        EXPECT_EQ(r, -1);
    }
}
