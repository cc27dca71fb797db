/*
 * Checks means, deviations, slopes, extremes, covariances, rankings and medians against closed
 * forms, small hand-worked tables or a direct recomputation. The tests share no state: each builds
 * its own vectors or matrices, calls the routines and compares what comes back, and the random
 * ones use a fixed seed so that a run can be repeated. Matrix routines answer refused input with a
 * matrix that is not allocated, which is why IsAllocated is asserted before cells are read. The
 * divisor depends on the routine: Mth_StdDeviation and Mth_CovarianceMatrix divide by n,
 * Mth_StdDeviationVector and the criterion by n - 1.
 */
#include <Maths/mth_fft.h>
#include <Maths/mth_stat_tests.h>
#include <Maths/mth_statistics.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "linalg/matrix_test_util.h"

namespace {

using mth_test::MatrixOf;

}  // namespace

TEST(MthStatistics, MeanAndPopulationDeviation) {
    EXPECT_EQ(Mth_Mean(std::vector<double>{}), 0.0);
    EXPECT_EQ(Mth_StdDeviation(std::vector<double>{}), 0.0);
    EXPECT_EQ(Mth_Mean(std::vector<double>{7.5}), 7.5);
    EXPECT_EQ(Mth_StdDeviation(std::vector<double>{7.5}), 0.0);
    EXPECT_DOUBLE_EQ(Mth_StdDeviation(std::vector<double>{1, 2, 3, 4}), std::sqrt(1.25));
    // Doubles near 1e16 are 2 apart, so in a plain double sum 1e16 + 1 rounds back to 1e16 and the
    // total comes out as 0 instead of 1.
    const double values[3] = {1e16, 1.0, -1e16};
    EXPECT_EQ(Mth_Mean(values, 3), 1.0 / 3.0);  // extended-precision sum keeps the 1
    // Equal values whose rounded sums would leave a negative numerator: deviation 0, not NaN.
    const std::vector<double> tenths(7, 0.1);
    EXPECT_EQ(Mth_StdDeviation(tenths), 0.0);
}

// Every deviation, correlation and slope of data far from 0 beside its spread. The offsets and steps
// are exact in binary, so each reference is a closed form of the small centred values.
TEST(MthStatistics, MomentsOfOffsetDataMatchTheirCentredValues) {
    constexpr int n = 1000;
    const double step = std::ldexp(1.0, -10);  // about 1e-3, exact beside 1e9
    std::vector<double> big(n), centred(n);
    // The centred values run from -499.5 to 499.5 steps. Doubles near 1e9 are about 1.2e-7 apart,
    // far finer than half a step (about 4.9e-4), so adding the offset rounds nothing.
    for (int i = 0; i < n; ++i) {
        centred[i] = (i - (n - 1) / 2.0) * step;
        big[i] = 1e9 + centred[i];
    }
    MTH_MATRIX column(n, 1, MTH_TYPE_DOUBLE);
    for (int i = 0; i < n; ++i) column.Set(i, 0, big[i]);
    // Slopes: y = 3 u + 5 over x = offset + u, u = 0 .. 49.
    std::vector<double> x(50), y(50);
    std::vector<int> xi(50), yi(50);
    std::vector<float> xf(50), yf(50);
    for (int i = 0; i < 50; ++i) {
        x[i] = 1e8 + i;
        y[i] = 3.0 * i + 5.0;
        // Squares of these ints are near 1e16, so a slope that formed its products in 32-bit int
        // would overflow.
        xi[i] = 100000000 + i;
        yi[i] = 3 * i + 5;
        xf[i] = 1e4f + 0.25f * i;  // exact in float
        yf[i] = 0.75f * i;
    }
    // Pearson: u = (-2, -1, 0, 1, 2), v = (-3, 1, -1, 2, 1) around 1e8: Suv = 9, Suu = 10, Svv = 16.
    const double px[5] = {1e8 - 2, 1e8 - 1, 1e8, 1e8 + 1, 1e8 + 2};
    const double py[5] = {1e8 - 3, 1e8 + 1, 1e8 - 1, 1e8 + 2, 1e8 + 1};
    double meanX = 0, varX = 0, meanY = 0, varY = 0, cov = 0, r = 0, slope = 0, prob = 0;
    Mth_StatisticalCriterionCalculations(px, py, 5, &meanX, &varX, &meanY, &varY, &cov, &r, &slope, &prob);

    struct Case {
        const char* name;
        double value, expected, tolerance;
    };
    // The squares of n equally spaced points about their mean add up to n (n^2 - 1) / 12 steps
    // squared. Dividing by n gives the population form; dividing by n - 1 leaves n (n + 1) / 12
    // for the sample form.
    const double population = step * std::sqrt((double(n) * n - 1) / 12.0);
    const double sample = step * std::sqrt(double(n) * (n + 1) / 12.0);
    // The criterion variances are Suu and Svv over n - 1 = 4, and its slope is Suv / Suu = 9 / 10.
    // A tolerance of 0.0 demands the exact mean 1e8.
    const Case cases[] = {
        {"Mth_StdDeviation", Mth_StdDeviation(big.data(), n), population, 1e-9 * population},
        {"Mth_StdDeviation (vector)", Mth_StdDeviation(big), population, 1e-9 * population},
        {"Mth_StdDeviationVector", Mth_StdDeviationVector(&column).Get(0, 0), sample, 1e-9 * sample},
        {"Mth_Pente", Mth_Pente(x.data(), y.data(), 50), 3.0, 1e-12},
        {"Mth_Pente (vector)", Mth_Pente(x, y), 3.0, 1e-12},
        {"Mth_Pente (int)", Mth_Pente(xi.data(), yi.data(), 50), 3.0, 1e-12},
        {"Mth_Pente (float)", Mth_Pente(xf.data(), yf.data(), 50), 3.0, 1e-5},
        {"criterion meanX", meanX, 1e8, 0.0},
        {"criterion varX", varX, 10.0 / 4, 1e-12},
        {"criterion varY", varY, 16.0 / 4, 1e-12},
        {"criterion cov", cov, 9.0 / 4, 1e-12},
        {"criterion r", r, 9.0 / std::sqrt(160.0), 1e-12},
        {"criterion slope", slope, 0.9, 1e-12},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.value, c.expected, c.tolerance) << c.name;
}

TEST(MthStatistics, ExtremesAndTheirPositions) {
    EXPECT_EQ(Mth_Min(std::vector<double>{}), DBL_MAX);
    EXPECT_EQ(Mth_Min(std::vector<double>{3, -2, 5}), -2);
    // Empty sets give the start values; a NaN is never taken; equal values give that value.
    const double nanFirst[] = {std::nan(""), 4.0, -1.5, std::nan("")};
    const float fvals[] = {std::nanf(""), 2.5f, -7.0f, 2.5f};
    const float same[] = {1.25f, 1.25f};
    EXPECT_EQ(Mth_Min(nanFirst, 0), DBL_MAX);
    EXPECT_EQ(Mth_Max(nanFirst, 0), -DBL_MAX);
    EXPECT_EQ(Mth_Min(nanFirst, 4), -1.5);
    EXPECT_EQ(Mth_Max(nanFirst, 4), 4.0);
    // The float start value is a rounded literal just under FLT_MAX, so an empty float set does
    // not give the type's limit as the double overload does.
    EXPECT_EQ(Mth_Min(fvals, 0), 3.402820E+38f);
    EXPECT_LT(Mth_Min(fvals, 0), FLT_MAX);
    EXPECT_EQ(Mth_Max(fvals, 0), -3.402820E+38f);
    EXPECT_EQ(Mth_Min(fvals, 4), -7.0f);
    EXPECT_EQ(Mth_Max(fvals, 4), 2.5f);
    EXPECT_EQ(Mth_Min(same, 2), 1.25f);
    EXPECT_EQ(Mth_Max(same, 2), 1.25f);
    struct Case {
        std::vector<double> v;
        int indMin, indMax;
    };
    // Among equal values the first position wins: {5, 3, 3} has its minimum at 1 and {1, 4, 4} its
    // maximum at 1. An empty set gives 0, the same answer as a hit on the first element, so a
    // caller has to look at the size to tell them apart.
    const Case cases[] = {
        {{1500, 2000}, 0, 1},                    // all above the old start value of 1000
        {{5, 3, 3}, 1, 0},    {{-1, -2}, 1, 0},  // all below the old start value of 0
        {{1, 4, 4}, 0, 1},    {{}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mth_Ind_Min(c.v.data(), static_cast<int>(c.v.size())), c.indMin);
        EXPECT_EQ(Mth_Ind_Max(c.v.data(), static_cast<int>(c.v.size())), c.indMax);
    }
}

TEST(MthStatistics, MeanAndDeviationVectorsOfMatrix) {
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        // Rows are observations and columns are variables, so the result is a single row with one
        // value per column, in the element type of the input.
        const MTH_MATRIX m = MatrixOf({{1, 10}, {2, 20}, {3, 60}}, type);
        const MTH_MATRIX mean = Mth_MeanVector(&m);
        ASSERT_TRUE(mean.IsAllocated());
        EXPECT_EQ(mean.GetType(), type);
        EXPECT_EQ(mean.GetNbRows(), 1);
        EXPECT_DOUBLE_EQ(mean.Get(0, 0), 2.0);
        EXPECT_DOUBLE_EQ(mean.Get(0, 1), 30.0);
        const MTH_MATRIX sd = Mth_StdDeviationVector(&m);
        // Column 0 deviates by -1, 0, 1, so 2 / (3 - 1) = 1. Column 1 deviates by -20, -10, 30, so
        // 1400 / 2 = 700. The tolerances leave room for float storage.
        EXPECT_NEAR(sd.Get(0, 0), 1.0, 1e-6);
        EXPECT_NEAR(sd.Get(0, 1), std::sqrt(700.0), 1e-4);
    }
    EXPECT_FALSE(Mth_MeanVector(nullptr).IsAllocated());
}

TEST(MthStatistics, CovarianceOfTwoVectorSets) {
    std::mt19937 gen(3);
    std::normal_distribution<double> dist;
    const int n = 50;
    std::vector<double> a0(n), a1(n), b0(n), b1(n);
    // The shift of 3 in b0 exposes a mean that is not subtracted, and b1 = -a1 makes cell (1, 1)
    // minus the variance of a1.
    for (int k = 0; k < n; ++k) {
        a0[k] = dist(gen);
        a1[k] = 2 * a0[k] + dist(gen);
        b0[k] = dist(gen) + 3;
        b1[k] = -a1[k];
    }
    double* a[2] = {a0.data(), a1.data()};
    double* b[2] = {b0.data(), b1.data()};
    const MTH_MATRIX c = Mth_CovarianceMatrix(a, b, n, short(2));
    ASSERT_TRUE(c.IsAllocated());
    // The reference reads the samples again after the call, through its own pointer arrays. Cell
    // (i, j) pairs vector i of the first set with vector j of the second.
    double* as[2] = {a0.data(), a1.data()};
    double* bs[2] = {b0.data(), b1.data()};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double ma = 0, mb = 0, cross = 0;
            for (int k = 0; k < n; ++k) {
                ma += as[i][k];
                mb += bs[j][k];
            }
            ma /= n;
            mb /= n;
            for (int k = 0; k < n; ++k) cross += (as[i][k] - ma) * (bs[j][k] - mb);
            EXPECT_NEAR(c.Get(i, j), cross / n, 1e-12) << i << j;  // divisor n
        }
    // Same set twice: the population covariance matrix, symmetric.
    const MTH_MATRIX s = Mth_CovarianceMatrix(a, a, short(n), short(2));
    EXPECT_DOUBLE_EQ(s.Get(0, 1), s.Get(1, 0));
    EXPECT_FALSE(Mth_CovarianceMatrix(a, b, 0, short(2)).IsAllocated());
}

TEST(MthStatistics, OptMatrixRanksThreeSmallest) {
    const MTH_MATRIX m = MatrixOf({{5, 1, 1, 7}, {2, 9, 0, -4}});
    const MTH_MATRIX r = Mth_Opt_Matrix(&m);
    ASSERT_TRUE(r.IsAllocated());
    ASSERT_EQ(r.GetNbCols(), 9);
    // Each input row yields three triples (row, column, value), smallest value first. Row 0 holds
    // 1 at columns 1 and 2, and the tie keeps column order: (0, 1, 1), (0, 2, 1), (0, 0, 5).
    const double expected[2][9] = {{0, 1, 1, 0, 2, 1, 0, 0, 5}, {1, 3, -4, 1, 2, 0, 1, 0, 2}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 9; ++j) EXPECT_EQ(r.Get(i, j), expected[i][j]) << i << "," << j;
    // Two columns cannot supply three smallest values, so the matrix is refused.
    const MTH_MATRIX narrow = MatrixOf({{1, 2}});
    EXPECT_FALSE(Mth_Opt_Matrix(&narrow).IsAllocated());
}

TEST(MthStatistics, MedianOfMatrixSortsColumnsInPlace) {
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        MTH_MATRIX m = MatrixOf({{-3, 4}, {1, -5}, {2, 6}}, type);
        EXPECT_EQ(Mth_Median(&m), 3.5);
        // The input is left holding absolute values, sorted within each column: -3, 1, 2 becomes
        // 1, 2, 3 and 4, -5, 6 becomes 4, 5, 6. The column medians 2 and 5 then average to 3.5.
        const double columns[3][2] = {{1, 4}, {2, 5}, {3, 6}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_EQ(m.Get(i, j), columns[i][j]);
    }
    MTH_MATRIX even = MatrixOf({{1, 8, 3}, {2, 9, 4}});  // column medians 1.5, 8.5, 3.5
    EXPECT_EQ(Mth_Median(&even), 3.5);
    EXPECT_EQ(Mth_Median(nullptr), 0.0);
}

TEST(MthStatistics, MedianOfVector) {
    // Created before the first call so that a message from any of the cases below is recorded.
    StdRecordingDialogHandler recorder;
    struct Case {
        std::vector<double> v;
        double median;
        int index;
    };
    // The index is a position in the unsorted input. For an even count it points at the lower
    // middle value: {4, 1, 3, 2} has the median (2 + 3) / 2 = 2.5 and the index 3, where the 2
    // stands. Of the two 2000s the first is reported.
    const Case cases[] = {
        {{3, 1, 2}, 2, 2}, {{4, 1, 3, 2}, 2.5, 3}, {{5}, 5, 0}, {{0.3}, 0.3, 0}, {{-7, 2000, 2000}, 2000, 1},
    };
    for (const Case& c : cases) {
        int index = -99;
        EXPECT_EQ(Mth_Median(c.v, index), c.median);
        EXPECT_EQ(index, c.index);
    }
    // Medians below 0, above 1000 or inside (0, 1) are valid: no message.
    EXPECT_TRUE(recorder.messages.empty());

    int index = -99;
    // An empty vector returns 0 and leaves the caller's index as it was, whereas a NaN sets it to
    // -1.
    EXPECT_EQ(Mth_Median(std::vector<double>{}, index), 0.0);
    EXPECT_EQ(index, -99);

    EXPECT_TRUE(std::isnan(Mth_Median(std::vector<double>{1, std::nan(""), 3}, index)));
    EXPECT_EQ(index, -1);
    // The count covers the whole test, so it also shows that the empty vector raised no message.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "dex");
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_EQ(recorder.messages[0].kind, mtError);

    // Against a full sort on a larger even sample.
    std::mt19937 gen(11);
    std::vector<double> big(10000);
    for (double& x : big) x = std::uniform_real_distribution<double>(-5, 5)(gen);
    std::vector<double> sorted = big;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Mth_Median(big, index), (sorted[4999] + sorted[5000]) * 0.5);
    // Looking the index up in big works only because the median leaves the caller's vector in its
    // original order.
    EXPECT_EQ(big[index], sorted[4999]);
}
