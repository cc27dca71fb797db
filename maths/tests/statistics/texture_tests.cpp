/*
 * Checks the texture features of co-occurrence tables and the discrete Laplacians of matrices and
 * volumes. A table goes in as a matrix, and its features are compared with values worked out by
 * hand or listed with the case. The Laplacian tests feed quadratic, linear or constant data, whose
 * second differences are known, so the expected result can be stated for border cells too. Two
 * scalings are in use: the matrix and Del2 volume forms divide the summed second differences by
 * twice the number of axes, while Mth_ComputeLaplacien3DFloat returns the plain sum.
 */
#include <Maths/mth_texture.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "linalg/matrix_test_util.h"

namespace {

using mth_test::MatrixOf;

}  // namespace

TEST(MthTexture, FeaturesOfTheUniformTwoByTwoTable) {
    const MTH_MATRIX p = MatrixOf({{0.25, 0.25}, {0.25, 0.25}});
    EXPECT_DOUBLE_EQ(Mth_Mean(&p), 1.0);
    // Contrast weighs a cell by (i - j)^2, so the two off-diagonal cells give 0.25 + 0.25.
    // Homogeneity divides by 1 + (i - j)^2 instead: 0.5 + 0.5 / 2 = 0.75.
    EXPECT_DOUBLE_EQ(Mth_Contrast(&p), 0.5);
    EXPECT_FLOAT_EQ(Mth_Homogeneity(&p), 0.75f);
    EXPECT_DOUBLE_EQ(Mth_Energy(&p), 0.25);
    EXPECT_DOUBLE_EQ(Mth_Entropy(&p), std::log(4.0));
    // Every cell on its anti-diagonal: level sums 2, 3, 4 (levels numbered from 1).
    EXPECT_EQ(Mth_SumProbabilities(&p), (std::vector<double>{0.25, 0.5, 0.25}));
    EXPECT_DOUBLE_EQ(Mth_MeanSum(&p), 3.0);
    // The sums 2, 3, 4 lie -1, 0, 1 from their mean 3, so the variance is 0.25 + 0.25.
    EXPECT_DOUBLE_EQ(Mth_VarSum(&p), 0.5);
    EXPECT_DOUBLE_EQ(Mth_EntSum(&p), 1.5 * std::log(2.0));
    EXPECT_EQ(Mth_DifferenceProbabilities(&p), (std::vector<double>{0.5, 0.5}));
    EXPECT_DOUBLE_EQ(Mth_VarDifferences(&p), 0.25);
    EXPECT_DOUBLE_EQ(Mth_EntDifferences(&p), std::log(2.0));
    // Rows 0 and 1 with probability 0.5 each, about their mean 0.5.
    EXPECT_DOUBLE_EQ(Mth_Variance(&p), 0.25);
    EXPECT_DOUBLE_EQ(Mth_Correlation(&p), 0.0);
    // Independent rows and columns: HXY = HXY1 = HXY2 = ln 4, HX = HY = ln 2.
    EXPECT_NEAR(Mth_CorrelationInfo1(&p), 0.0, 1e-15);
    // This feature is the square root of 1 - exp(-2 (HXY2 - HXY)). The root turns a rounding error
    // of about 1e-16 into about 1e-8, hence a wider tolerance than for the first measure.
    EXPECT_NEAR(Mth_CorrelationInfo2(&p), 0.0, 1e-7);
}

// Haralick's features (grey levels 1 .. Ng, sum variance about the sum average) and the correlation
// of skimage's graycoprops, computed independently with exact fractions for three tables.
TEST(MthTexture, FeaturesMatchTheStandardDefinitions) {
    struct Case {
        const char* name;
        // The cases below fill these fields by position, so their order must match the order of
        // the numbers there.
        std::vector<std::vector<double>> p;
        double contrast, homogeneity, energy, correlation, variance, entropy, meanSum, varSum, entSum,
            varDifferences, entDifferences, info1, info2;
    };
    // Takes the table by value and scales the copy; the counts of the case that uses it add up to
    // 13, so its cells become probabilities.
    auto counts = [](std::vector<std::vector<double>> c) {
        for (auto& row : c)
            for (double& v : row) v /= 13.0;
        return c;
    };
    // Worked for the 4 x 4 counts: 8 lie on the diagonal, 4 one step off it and 1 three steps off.
    // Contrast is (4 + 9) / 13 = 1 and homogeneity (8 + 4 / 2 + 1 / 10) / 13 = 0.7769. This table
    // is not symmetric (row sums 3, 3, 3, 4, column sums 3, 3, 2, 5), and its variance 1.3136 is
    // that of the rows, so it tells rows and columns apart.
    const Case cases[] = {
        {"banded 3 x 3",
         {{0.2, 0.1, 0.0}, {0.1, 0.2, 0.1}, {0.0, 0.1, 0.2}},
         0.4,
         0.8,
         0.16,
         0.6666666666666667,
         0.6,
         1.8866967846580784,
         4.0,
         2.0,
         1.6094379124341005,
         0.24,
         0.6730116670092565,
         -0.26733692039994583,
         0.6643309366501535},
        {"counts 4 x 4 / 13", counts({{2, 1, 0, 0}, {0, 2, 1, 0}, {0, 0, 1, 2}, {1, 0, 0, 3}}), 1.0,
         0.7769230769230769, 0.14792899408284024, 0.6401988180696723, 1.3136094674556213, 1.9915093613566137,
         5.3076923076923075, 4.520710059171598, 1.8848713335781604, 0.7100591715976331, 0.8587409130062867,
         -0.5215161092788041, 0.8731475033277162},
        {"diagonal 2 x 2",
         {{0.4, 0.1}, {0.1, 0.4}},
         0.2,
         0.9,
         0.34,
         0.6,
         0.25,
         1.1935496040981333,
         3.0,
         0.8,
         1.0549201679861442,
         0.16,
         0.5004024235381879,
         -0.27807190511263746,
         0.5655814463230763},
    };
    // Relative tolerance for values above 1 in size, absolute 1e-14 below that, so that small
    // expected values do not demand more digits than the sums can keep.
    auto near = [](double expected) { return 1e-14 * std::max(1.0, std::fabs(expected)); };
    for (const Case& c : cases) {
        const MTH_MATRIX p = MatrixOf(c.p);
        EXPECT_NEAR(Mth_Contrast(&p), c.contrast, near(c.contrast)) << c.name;
        EXPECT_NEAR(Mth_Homogeneity(&p), c.homogeneity, 1e-6) << c.name;
        EXPECT_NEAR(Mth_Energy(&p), c.energy, near(c.energy)) << c.name;
        EXPECT_NEAR(Mth_Correlation(&p), c.correlation, near(c.correlation)) << c.name;
        EXPECT_NEAR(Mth_Variance(&p), c.variance, near(c.variance)) << c.name;
        EXPECT_NEAR(Mth_Entropy(&p), c.entropy, near(c.entropy)) << c.name;
        EXPECT_NEAR(Mth_MeanSum(&p), c.meanSum, near(c.meanSum)) << c.name;
        EXPECT_NEAR(Mth_VarSum(&p), c.varSum, near(c.varSum)) << c.name;
        EXPECT_NEAR(Mth_EntSum(&p), c.entSum, near(c.entSum)) << c.name;
        EXPECT_NEAR(Mth_VarDifferences(&p), c.varDifferences, near(c.varDifferences)) << c.name;
        EXPECT_NEAR(Mth_EntDifferences(&p), c.entDifferences, near(c.entDifferences)) << c.name;
        EXPECT_NEAR(Mth_CorrelationInfo1(&p), c.info1, near(c.info1)) << c.name;
        EXPECT_NEAR(Mth_CorrelationInfo2(&p), c.info2, 1e-7) << c.name;
    }
}

TEST(MthTexture, AuxiliaryArraysOfAnAsymmetricTable) {
    // 2 x 3 table: no cell falls outside the sums and differences.
    const MTH_MATRIX p = MatrixOf({{0.1, 0.2, 0.0}, {0.3, 0.0, 0.4}});
    EXPECT_DOUBLE_EQ(Mth_Contrast(&p), 0.2 + 0.3 + 0.4);  // the cell (0, 2) weighs 4 but holds 0
    // The expected entries are written as sums because EXPECT_EQ compares exactly: in double, 0.1
    // + 0.2 is not the literal 0.3.
    EXPECT_EQ(Mth_RowSums(&p), (std::vector<double>{0.1 + 0.2, 0.3 + 0.4}));
    EXPECT_EQ(Mth_ColumnSums(&p), (std::vector<double>{0.1 + 0.3, 0.2, 0.4}));
    // Rows + columns - 1 = 4 possible sums. Cells (0, 1) and (1, 0) share the second entry; (0, 2)
    // and (1, 1) share the third and are both 0.
    EXPECT_EQ(Mth_SumProbabilities(&p), (std::vector<double>{0.1, 0.2 + 0.3, 0.0, 0.4}));
    // The larger dimension, 3, sets the number of differences, so the entry for a difference of 2
    // exists although its cell holds 0.
    EXPECT_EQ(Mth_DifferenceProbabilities(&p), (std::vector<double>{0.1, 0.2 + 0.3 + 0.4, 0.0}));
    // Zero cells are skipped in every logarithm.
    const double h = -(0.1 * std::log(0.1) + 0.2 * std::log(0.2) + 0.3 * std::log(0.3) + 0.4 * std::log(0.4));
    EXPECT_DOUBLE_EQ(Mth_Entropy(&p), h);
    EXPECT_TRUE(std::isfinite(Mth_CorrelationInfo1(&p)));
}

TEST(MthTexture, CorrelationAndVarianceIgnoreTheScaleOfTheTable) {
    // Counts instead of probabilities: the correlation is unchanged, the centres stay the means.
    const MTH_MATRIX p = MatrixOf({{4, 1}, {1, 4}});
    // The total 10 cancels in the ratio: with both means at 0.5 the covariance sum is 8 * 0.25 - 2
    // * 0.25 = 1.5 and the variance sum 2.5, giving 0.6. The variance itself is not divided by the
    // total, so it grows tenfold.
    EXPECT_NEAR(Mth_Correlation(&p), 0.6, 1e-15);
    EXPECT_NEAR(Mth_Variance(&p), 10 * 0.25, 1e-14);
}

TEST(MthTexture, MatrixLaplacian) {
    StdRecordingDialogHandler recorder;
    struct Case {
        std::function<double(int, int)> u;
        double expected;
    };
    // The second difference of i^2 is 2, and 2 / 4 = 0.5; a square on both axes gives (2 + 2) / 4
    // = 1. A plane has no curvature, so it must give 0 at the borders as well.
    const Case cases[] = {
        {[](int i, int) { return double(i * i); }, 0.5},
        {[](int i, int j) { return double(i * i + j * j); }, 1.0},
        {[](int i, int j) { return 3.0 * i - 2.0 * j + 1; }, 0.0},
    };
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        for (const Case& c : cases) {
            // The 5 x 7 size would reveal rows and columns being swapped, which a square matrix
            // hides.
            for (auto [rows, cols] : {std::pair{4, 4}, std::pair{5, 7}}) {
                MTH_MATRIX in(rows, cols, type), out(rows, cols, type);
                for (int i = 0; i < rows; ++i)
                    for (int j = 0; j < cols; ++j) in.Set(i, j, c.u(i, j));
                ASSERT_TRUE(Mth_ComputeLaplacien(&in, &out, type));
                for (int i = 0; i < rows; ++i)
                    for (int j = 0; j < cols; ++j)
                        EXPECT_NEAR(out.Get(i, j), c.expected, 1e-5) << i << "," << j;
            }
        }
    }
    // Three rows: the ends copy the middle difference.
    MTH_MATRIX in3 = MatrixOf({{0, 0}, {1, 1}, {4, 4}}), out3(3, 2, MTH_TYPE_DOUBLE);
    ASSERT_TRUE(Mth_ComputeLaplacien(&in3, &out3, MTH_TYPE_DOUBLE));
    EXPECT_EQ(out3.Get(0, 0), 0.5);
    EXPECT_EQ(out3.Get(2, 1), 0.5);
    EXPECT_TRUE(recorder.messages.empty());

    MTH_MATRIX in = MatrixOf({{1, 2}, {3, 4}}), out = MatrixOf({{9, 9}, {9, 9}});
    // An unsupported type argument, a size mismatch and a storage mismatch return false without a
    // message; the null input further down is the case that also raises one. The output keeps its
    // 9s after the refusal.
    EXPECT_FALSE(Mth_ComputeLaplacien(&in, &out, 2));
    EXPECT_EQ(out.Get(0, 0), 9);
    MTH_MATRIX wrongSize(3, 3, MTH_TYPE_DOUBLE);
    EXPECT_FALSE(Mth_ComputeLaplacien(&in, &wrongSize, MTH_TYPE_DOUBLE));
    EXPECT_FALSE(Mth_ComputeLaplacien(&in, &out, MTH_TYPE_FLOAT));  // storage of another type
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_FALSE(Mth_ComputeLaplacien(nullptr, &out, MTH_TYPE_DOUBLE));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Matrice d'entrée est nulle!");
    EXPECT_EQ(recorder.messages[0].caption, "Information");
}

TEST(MthTexture, VolumeLaplacianDel2Form) {
    // u = x^2 on 4 x 5 x 6 gives 1/3 everywhere, whichever axis holds the square.
    const int n[3] = {4, 5, 6};
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<double> u(4 * 5 * 6);
        std::vector<float> uf(u.size());
        for (int z = 0; z < 6; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int c[3] = {x, y, z};
                    // x varies fastest, then y, then z. The three extents differ, so a wrong
                    // stride cannot give the right answer by chance.
                    const size_t i = x + 4 * (y + 5 * z);
                    u[i] = double(c[axis]) * c[axis];
                    uf[i] = static_cast<float>(u[i]);
                }
        const std::vector<double> lap = Mth_ComputeLaplacien3D(u.data(), n[0], n[1], n[2]);
        ASSERT_EQ(lap.size(), u.size());
        // Prefilled with -1, which is not an expected value, so a voxel that the float overload
        // skips makes the comparison fail.
        std::vector<float> lapf(u.size(), -1.0f);
        Mth_ComputeLaplacien3D(uf.data(), lapf.data(), n[0], n[1], n[2]);
        for (size_t i = 0; i < lap.size(); ++i) {
            ASSERT_NEAR(lap[i], 1.0 / 3.0, 1e-12) << "axis " << axis << " voxel " << i;
            ASSERT_NEAR(lapf[i], 1.0f / 3.0f, 1e-6f) << "axis " << axis << " voxel " << i;
        }
    }
    EXPECT_TRUE(Mth_ComputeLaplacien3D(static_cast<const double*>(nullptr), 2, 2, 2).empty());
}

TEST(MthTexture, VolumeLaplacianPlainSumExtrapolatesOnRunningSum) {
    StdRecordingDialogHandler recorder;
    const int n = 4;
    auto index = [](int x, int y, int z) { return x + n * (y + n * z); };
    std::vector<float> in(n * n * n), out(n * n * n);

    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) in[index(x, y, z)] = float(x * x);
    Mth_ComputeLaplacien3DFloat(in.data(), out.data(), n, n, n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The second difference along x is 2. At each y or z end the extrapolation works
                // on the sum so far and doubles it: 4 on a y or z face, 8 where a y end meets a z
                // end. The x ends do not double, so they are left out of the count.
                const int ends = (y == 0 || y == n - 1) + (z == 0 || z == n - 1);
                EXPECT_EQ(out[index(x, y, z)], 2.0f * (1 << ends)) << x << y << z;
            }

    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) in[index(x, y, z)] = float(z * z);
    // With the curvature along z alone the result is 2 at every voxel, ends included. The output
    // still holds the values of the previous call, so this also shows that results are overwritten
    // and not added up.
    Mth_ComputeLaplacien3DFloat(in.data(), out.data(), n, n, n);
    for (float v : out) EXPECT_EQ(v, 2.0f);

    std::fill(in.begin(), in.end(), 5.0f);
    Mth_ComputeLaplacien3DFloat(in.data(), out.data(), n, n, n);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(recorder.messages.empty());

    // A marker value: after the null input is reported, the first voxel must still hold 7.
    std::fill(out.begin(), out.end(), 7.0f);
    Mth_ComputeLaplacien3DFloat(nullptr, out.data(), n, n, n);
    EXPECT_TRUE(recorder.HasMessage("Matrice d'entrée est nulle!"));
    EXPECT_EQ(out[0], 7.0f);
}
