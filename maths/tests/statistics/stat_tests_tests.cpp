#include <Maths/mth_stat_tests.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST(MthStatTests, SpearmanOfMonotoneSamples) {
    const double x[5] = {1, 2, 3, 4, 5};
    const double up[5] = {2, 4, 6, 8, 10};
    const double down[5] = {5, 4, 3, 2, 1};
    double d = -1, zd = -1, probd = -1, rs = -1, probrs = -1;
    Mth_CorrelationRatioOfSpearman(x, up, 5, &d, &zd, &probd, &rs, &probrs);
    EXPECT_EQ(d, 0.0);
    EXPECT_DOUBLE_EQ(rs, 1.0);
    EXPECT_EQ(probrs, 0.0);
    // zd = (0 - 20) / sqrt(4 25 36 / 36) = -2.
    EXPECT_DOUBLE_EQ(zd, -2.0);
    EXPECT_NEAR(probd, std::erfc(2.0 / std::sqrt(2.0)), 2e-7);

    Mth_CorrelationRatioOfSpearman(x, down, 5, &d, &zd, &probd, &rs, &probrs);
    EXPECT_EQ(d, 40.0);
    EXPECT_DOUBLE_EQ(rs, -1.0);
    EXPECT_EQ(probrs, 0.0);
    EXPECT_EQ(x[0], 1.0);  // inputs are not changed
    EXPECT_EQ(down[0], 5.0);
}

TEST(MthStatTests, SpearmanWithTiesAndSignificance) {
    // x has a tie (sf = 6); y a reordering. Ranks: x (0, 1.5, 1.5, 3, 4, 5), y (1, 0, 2, 4, 3, 5).
    const double x[6] = {1, 2, 2, 3, 4, 5};
    const double y[6] = {20, 10, 30, 50, 40, 60};
    double d, zd, probd, rs, probrs;
    Mth_CorrelationRatioOfSpearman(x, y, 6, &d, &zd, &probd, &rs, &probrs);
    EXPECT_DOUBLE_EQ(d, 1 + 2.25 + 0.25 + 1 + 1 + 0);
    const double en3n = 210, fac = 1 - 6.0 / en3n;
    const double r = (1 - 6.0 / en3n * (d + 0.5)) / std::sqrt(fac);
    EXPECT_DOUBLE_EQ(rs, r);
    // Two-sided t test with 4 degrees of freedom: I_w(2, 1/2) = 1 - 1.5 sqrt(1 - w) + 0.5 (1 - w)^1.5.
    const double t = r * std::sqrt(4 / ((1 + r) * (1 - r)));
    const double w = 4 / (4 + t * t);
    EXPECT_NEAR(probrs, 1 - 1.5 * std::sqrt(1 - w) + 0.5 * std::pow(1 - w, 1.5), 1e-6);
}

TEST(MthStatTests, PearsonCriterion) {
    const double x[4] = {0, 1, 2, 3}, y[4] = {1, 3, 5, 7};
    double mx, vx, my, vy, cov, r, slope, prob;
    Mth_StatisticalCriterionCalculations(x, y, 4, &mx, &vx, &my, &vy, &cov, &r, &slope, &prob);
    EXPECT_DOUBLE_EQ(mx, 1.5);
    EXPECT_DOUBLE_EQ(vx, 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(my, 4.0);
    EXPECT_DOUBLE_EQ(cov, 10.0 / 3.0);
    EXPECT_NEAR(slope, 2.0, 1e-15);
    EXPECT_NEAR(r, 1.0, 1e-15);
    EXPECT_LT(prob, 1e-6);

    // df = 1: the arctangent form of Student's t with one degree of freedom.
    const double x3[3] = {0, 1, 2}, y3[3] = {0, 2, 1};
    Mth_StatisticalCriterionCalculations(x3, y3, 3, &mx, &vx, &my, &vy, &cov, &r, &slope, &prob);
    EXPECT_DOUBLE_EQ(r, 0.5);
    const double t = 0.5 * std::sqrt(1 / (0.5 * 1.5));
    EXPECT_NEAR(prob, std::atan(-t) / M_PI + 0.5, 1e-12);

    // Constant x: no correlation, no slope, prob 0.5.
    const double cx[4] = {2, 2, 2, 2};
    Mth_StatisticalCriterionCalculations(cx, y, 4, &mx, &vx, &my, &vy, &cov, &r, &slope, &prob);
    EXPECT_EQ(vx, 0.0);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(slope, 0.0);
    EXPECT_EQ(prob, 0.5);
}

TEST(MthStatTests, MannWhitneyExamplesSortTheirSamples) {
    double a[5] = {3, 1, 5, 2, 4}, b[5] = {10, 8, 6, 9, 7};
    // Ra = 15, U = 25, mean 12.5, sd = sqrt(275 / 12): z about 2.61.
    EXPECT_EQ(Mth_TestMannWhitney(a, b, 5), 0.01);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(a[k], k + 1);
        EXPECT_EQ(b[k], k + 6);
    }
    double c[5] = {1, 2, 3, 4, 5}, d[5] = {5, 4, 3, 2, 1};
    EXPECT_EQ(Mth_TestMannWhitney(c, d, 5), 0.0);  // tied ranks, U = 12.5, z = 0

    // Interleaved samples: a small shift gives a weak level.
    double e[4] = {1, 3, 5, 7}, f[4] = {2, 4, 6, 8};
    EXPECT_EQ(Mth_TestMannWhitney(e, f, 4), 0.0);
}

TEST(MthStatTests, MannWhitneyLargeSamplesDoNotOverflow) {
    // n = 2000: n n (2n + 1) overflows 32 bits. Fully separated samples give z far above 3.29.
    const int n = 2000;
    std::vector<double> a(n), b(n);
    for (int k = 0; k < n; ++k) {
        a[k] = k;
        b[k] = n + k;
    }
    EXPECT_EQ(Mth_TestMannWhitney(a.data(), b.data(), n), 0.001);

    // Samples from one distribution: nothing significant at the 0.01 level (0.0 is "below 0.5").
    std::mt19937 gen(9);
    std::normal_distribution<double> dist;
    for (int k = 0; k < n; ++k) {
        a[k] = dist(gen);
        b[k] = dist(gen);
    }
    const double level = Mth_TestMannWhitney(a.data(), b.data(), n);
    EXPECT_TRUE(level == 0.0 || level > 0.01) << level;
}
