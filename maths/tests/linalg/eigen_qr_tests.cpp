// Eigenvalues by QR iteration, inverse iteration, projections, trace and the power method.
#include <Maths/mth_matrix.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "matrix_test_util.h"

namespace {

using mth_test::MatrixOf;

// H D H with H = I - 2 v v^T / v^T v: symmetric, with the spectrum d.
MTH_MATRIX WithSpectrum(const std::vector<double>& d, const std::vector<double>& v) {
    // v needs as many entries as d and must not be the zero vector, because its squared length vv
    // is a divisor below.
    const size_t n = d.size();
    double vv = 0;
    for (double x : v) vv += x * x;
    std::vector<std::vector<double>> h(n, std::vector<double>(n)), a(n, std::vector<double>(n, 0.0));
    // H is a reflection, symmetric and its own inverse. H D H is therefore a similarity transform
    // that keeps the eigenvalues d, and column k of H is the eigenvector of d[k].
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) h[i][j] = (i == j ? 1.0 : 0.0) - 2 * v[i] * v[j] / vv;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            for (size_t k = 0; k < n; ++k) a[i][j] += h[i][k] * d[k] * h[k][j];
    return MatrixOf(a);
}

// The eigenvalues are known in closed form: 2 - sqrt(2), 2 and 2 + sqrt(2).
const std::vector<std::vector<double>> kTridiagonal = {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}};

// max |A v - lambda v|.
double Residual(const MTH_MATRIX& a, const std::vector<double>& v, double lambda) {
    // The result grows with the length of v, so bounds on it mean something only for scaled
    // vectors; the tests also check that the largest entry is 1.
    double worst = 0;
    for (int i = 0; i < a.GetNbRows(); ++i) {
        // Starting the sum at -lambda v_i and adding row i of A v leaves component i of the
        // residual in s.
        double s = -lambda * v[static_cast<size_t>(i)];
        for (int j = 0; j < a.GetNbCols(); ++j) s += a.Get(i, j) * v[static_cast<size_t>(j)];
        worst = std::max(worst, std::fabs(s));
    }
    return worst;
}

double VectorMaxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

}  // namespace

TEST(EigenQrTest, EigenValuesOfKnownSpectra) {
    const double r2 = std::sqrt(2.0);
    const struct {
        MTH_MATRIX a;
        std::vector<double> expected;
        double tol;
        bool anyOrder;  // else in the order of the converged diagonal
    } cases[] = {
        {MatrixOf({{2, 0}, {0, 5}}), {2, 5}, 1e-12, false},
        {MatrixOf({{2, 1}, {1, 2}}), {3, 1}, 1e-9, false},
        {MatrixOf({{2, 1}, {1, 2}}, MTH_TYPE_FLOAT), {3, 1}, 1e-5, false},
        {MatrixOf(kTridiagonal), {2 - r2, 2, 2 + r2}, 1e-9, true},
        {WithSpectrum({1, -2, 9, 3, 5}, {0.3, -1.2, 0.7, 2.0, 0.1}), {-2, 1, 3, 5, 9}, 1e-10, true},
        {WithSpectrum({0.5, 7, -4, 2}, {1, 1, -1, 3}), {-4, 0.5, 2, 7}, 1e-10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.GetNbRows() << "x" << c.a.GetNbCols() << " " << c.expected[0]);
        std::vector<double> values;
        ASSERT_TRUE(c.a.EigenValues(c.tol, values));
        ASSERT_EQ(values.size(), c.expected.size());
        // The expected lists of these cases are ascending. In the other cases the order itself is
        // tested: diag(2, 5) keeps 2 before 5, while {{2, 1}, {1, 2}} gives 3 before 1.
        if (c.anyOrder) std::sort(values.begin(), values.end());
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-6) << i;
    }
}

TEST(EigenQrTest, EigenValuesFailures) {
    // Starts filled, so the first refusal has to empty it.
    std::vector<double> values{1, 2};
    EXPECT_FALSE(MatrixOf({{1, 2, 3}, {4, 5, 6}}).EigenValues(1e-9, values));
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(MTH_MATRIX().EigenValues(1e-9, values));
    EXPECT_FALSE(MatrixOf({{1, NAN}, {0, 1}}).EigenValues(1e-9, values));
    // A complex pair: the iterates repeat with a fixed diagonal but never become triangular.
    EXPECT_FALSE(MatrixOf({{0, -1}, {1, 0}}).EigenValues(1e-9, values));
    // Eigenvalues 1 +- 1e-4: the unshifted iteration creeps and is stopped after 10000 steps.
    EXPECT_FALSE(MatrixOf({{1, 1e-4}, {1e-4, 1}}).EigenValues(1e-12, values));
    EXPECT_TRUE(values.empty());
}

TEST(EigenQrTest, InverseIterationFindsTheEigenvector) {
    // The recorder is not passed to the calls, so it must be created before them and outlive them
    // to collect their messages.
    StdRecordingDialogHandler recorder;
    std::vector<double> v;
    // With the shift 4.9, one inverse step scales the components by 1 / -2.9 and 1 / 0.1, so the
    // first shrinks 29-fold against the second. From components of similar size it takes about 42
    // steps to get below 1e-60.
    ASSERT_TRUE(MatrixOf({{2, 0}, {0, 5}}).SearchOneEigenVector(4.9, v));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_LT(std::fabs(v[0]), 1e-60);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_TRUE(recorder.messages.empty());

    const MTH_MATRIX t = MatrixOf(kTridiagonal);
    const double lambda = 2 + std::sqrt(2.0);
    // The shift is 1e-6 off the eigenvalue, which keeps the shifted matrix regular, and the
    // residual is then measured with the exact lambda.
    ASSERT_TRUE(t.SearchOneEigenVector(lambda + 1e-6, v));
    EXPECT_LT(Residual(t, v, lambda), 1e-9);
    EXPECT_DOUBLE_EQ(VectorMaxAbs(v), 1.0);
    // The eigenvector is a multiple of (1, -sqrt(2), 1). Scaled to a largest entry of 1, its ends
    // have magnitude 1 / sqrt(2), and the sign is left open.
    EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5), 1e-9);
}

TEST(EigenQrTest, InverseIterationAtAnExactEigenvalue) {
    StdRecordingDialogHandler recorder;
    // A - 2 I is singular: its dropped direction is the eigenvector of 2, not that of 5.
    std::vector<double> v;
    ASSERT_TRUE(MatrixOf({{2, 0}, {0, 5}}).SearchOneEigenVector(2.0, v));
    EXPECT_EQ(std::fabs(v[0]), 1.0);
    EXPECT_EQ(v[1], 0.0);
    // The search succeeds and warns at the same time, so a message does not mean that the result
    // is missing.
    EXPECT_TRUE(recorder.HasMessage("Risque d'instabilité de la solution"));
}

TEST(EigenQrTest, InverseIterationFailures) {
    StdRecordingDialogHandler recorder;
    std::vector<double> v{1.0};
    MTH_MATRIX none;
    EXPECT_FALSE(none.SearchOneEigenVector(1.0, v));
    EXPECT_EQ(none.GetStatusError(), MTH_STATUS_EIGENVECTOR);
    EXPECT_TRUE(v.empty());

    const MTH_MATRIX wide = MatrixOf({{1, 2, 3}, {4, 5, 6}});
    EXPECT_FALSE(wide.SearchOneEigenVector(1.0, v));
    // The status is recorded on the matrix that was searched, even though it is const.
    EXPECT_EQ(wide.GetStatusError(), MTH_STATUS_EIGENVECTOR);
}

TEST(EigenQrTest, AllEigenvectors) {
    StdRecordingDialogHandler recorder;
    for (const MTH_MATRIX& a :
         {MatrixOf(kTridiagonal), MatrixOf({{2, 0}, {0, 5}}), WithSpectrum({4, -1, 2.5}, {1, 2, -0.5})}) {
        std::vector<double> values;
        // Column j of the returned matrix belongs to values[j]. The residual below would show a
        // wrong pairing, even if both outputs were right on their own.
        const MTH_MATRIX e = a.SearchEigenValuesAndVectors(1e-12, values);
        ASSERT_TRUE(e.IsAllocated());
        ASSERT_EQ(values.size(), static_cast<size_t>(a.GetNbRows()));
        for (int j = 0; j < e.GetNbCols(); ++j) {
            std::vector<double> col;
            for (int i = 0; i < e.GetNbRows(); ++i) col.push_back(e.Get(i, j));
            EXPECT_DOUBLE_EQ(VectorMaxAbs(col), 1.0);
            EXPECT_LT(Residual(a, col, values[static_cast<size_t>(j)]), 1e-8) << j;
        }
    }

    std::vector<double> values{1};
    const MTH_MATRIX wide = MatrixOf({{1, 2, 3}, {4, 5, 6}}).SearchEigenValuesAndVectors(1e-9, values);
    // Here the status is read from the returned matrix, unlike in SearchOneEigenVector, which
    // marks the matrix it is called on.
    EXPECT_EQ(wide.GetStatusError(), MTH_STATUS_SIZE);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(MTH_MATRIX().SearchEigenValuesAndVectors(1e-9, values).GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(EigenQrTest, PowerMethod) {
    const struct {
        MTH_MATRIX a;
        double tol;
        bool ok;
        double expected;
    } cases[] = {
        {MatrixOf({{3, 0}, {0, 1}}), 1e-9, true, 3},
        {MatrixOf({{3, 0}, {0, 1}}, MTH_TYPE_FLOAT), 1e-6, true, 3},
        {MatrixOf(kTridiagonal), 1e-12, true, 2 + std::sqrt(2.0)},
        {WithSpectrum({1, -2, 9, 3, 5}, {0.3, -1.2, 0.7, 2.0, 0.1}), 1e-12, true, 9},
        {MatrixOf({{1, 2}, {3, 4}}), 0, true, 5},        // no iteration: Rayleigh quotient of ones
        {MatrixOf({{-3, 0}, {0, 1}}), 1e-9, false, 0},   // the iterate flips sign at every step
        {MatrixOf({{1, -1}, {1, -1}}), 1e-9, false, 0},  // A x = 0 at once
        {MatrixOf({{1, 2, 3}}), 1e-9, false, 0},
        {MTH_MATRIX(), 1e-9, false, 0},
    };
    for (const auto& c : cases) {
        // The start value of 99 shows that a failed call also writes its output: those cases
        // expect 0.
        double value = 99;
        // With tolerance 0 the vector of ones is used as it is: for {{1, 2}, {3, 4}} the quotient
        // is (1 + 2 + 3 + 4) / 2 = 5.
        EXPECT_EQ(c.a.PowerMethod(c.tol, &value), c.ok) << c.expected;
        EXPECT_NEAR(value, c.expected, 1e-6);
    }
}

TEST(EigenQrTest, ProjectionsAndTrace) {
    // Projection maps onto the space spanned by the rows and OrthogonalProjection onto its
    // complement. For the row (1, 0, 0) these are diag(1, 0, 0) and diag(0, 1, 1).
    const MTH_MATRIX p = MatrixOf({{1, 0, 0}}).Projection();
    const MTH_MATRIX q = MatrixOf({{1, 0, 0}}).OrthogonalProjection();
    ASSERT_TRUE(p.IsAllocated());
    ASSERT_TRUE(q.IsAllocated());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(p.Get(i, j), (i == 0 && j == 0) ? 1.0 : 0.0, 1e-15);
            EXPECT_NEAR(q.Get(i, j), (i == j && i > 0) ? 1.0 : 0.0, 1e-15);
        }

    // A rank-2 plane of R^3: P is symmetric and idempotent, fixes the rows, and P + Q = I.
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        const MTH_MATRIX a = MatrixOf({{1, 2, 0}, {0, 1, 1}}, type);
        const MTH_MATRIX pa = a.Projection();
        const MTH_MATRIX qa = a.OrthogonalProjection();
        const MTH_MATRIX pp = pa * pa;
        // The points are rows here, so the projection is applied from the right; a 2 x 3 matrix
        // times a 3 x 3 one.
        const MTH_MATRIX fixed = a * pa;
        const double tol = type == MTH_TYPE_DOUBLE ? 1e-12 : 1e-5;
        EXPECT_EQ(pa.GetType(), type);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(pa.Get(i, j), pa.Get(j, i), tol);
                EXPECT_NEAR(pp.Get(i, j), pa.Get(i, j), tol);
                EXPECT_NEAR(pa.Get(i, j) + qa.Get(i, j), i == j ? 1.0 : 0.0, tol);
                // a and fixed have only two rows, while the projections have three.
                if (i < 2) {
                    EXPECT_NEAR(fixed.Get(i, j), a.Get(i, j), tol);
                }
            }
        // The trace of a projection equals its rank, here 2 for two independent rows.
        EXPECT_NEAR(pa.GetTrace(), 2.0, tol);
    }
    EXPECT_FALSE(MTH_MATRIX().Projection().IsAllocated());
    EXPECT_FALSE(MTH_MATRIX().OrthogonalProjection().IsAllocated());

    const MTH_MATRIX wide = MatrixOf({{1, 2, 3}, {4, 5, 6}});
    // The existing diagonal is still summed, 1 + 5, and only the status tells that the matrix is
    // not square.
    EXPECT_EQ(wide.GetTrace(), 6.0);
    EXPECT_EQ(wide.GetStatusError(), MTH_STATUS_INDEX);
    EXPECT_EQ(MTH_MATRIX().GetTrace(), 0.0);
}
