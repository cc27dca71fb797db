/*
 * Exercises sorting in place, sorting an array together with a companion, extracting distinct
 * values and replacing values by their ranks. The companion sort is compared with std::sort on
 * pairs, since equal keys may come out in either order. The rank function expects its input
 * already ascending and also returns a sum that measures the ties.
 */
#include <Maths/mth_sort.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

TEST(MthSort, ExchangeSortBothDirections) {
    int ints[4] = {1, 3, 2, 3};
    // The flag selects the direction: false puts the largest first, true the smallest.
    Mth_Sort(4, ints, false);
    EXPECT_EQ(std::vector<int>(ints, ints + 4), (std::vector<int>{3, 3, 2, 1}));
    Mth_Sort(4, ints, true);
    EXPECT_EQ(std::vector<int>(ints, ints + 4), (std::vector<int>{1, 2, 3, 3}));
    double doubles[5] = {0.5, -2.0, 7.25, 0.5, -1.0};
    Mth_Sort(5, doubles, true);
    EXPECT_EQ(std::vector<double>(doubles, doubles + 5), (std::vector<double>{-2.0, -1.0, 0.5, 0.5, 7.25}));
}

TEST(MthSort, CompanionSortCarriesPartner) {
    double a[5] = {3, 1, 2, 1, 0};
    // Each partner is ten times its key except 11, which tells the two keys equal to 1 apart.
    double b[5] = {30, 10, 20, 11, 0};
    EXPECT_TRUE(Mth_Sort(5, a, b));
    EXPECT_EQ(std::vector<double>(a, a + 5), (std::vector<double>{0, 1, 1, 2, 3}));
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[3], 20);
    EXPECT_EQ(b[4], 30);
    // The sort isn't required to be stable, so both orders of the tied partners are accepted.
    EXPECT_TRUE((b[1] == 10 && b[2] == 11) || (b[1] == 11 && b[2] == 10));

    double one = 4, partner = 9;
    EXPECT_TRUE(Mth_Sort(0, &one, &partner));
    EXPECT_TRUE(Mth_Sort(1, &one, &partner));
    EXPECT_EQ(one, 4);
    EXPECT_EQ(partner, 9);
}

// Sizes around the insertion threshold and large ones, random, sorted, reversed, with many ties:
// the result must be sorted and every (a, b) pair preserved.
TEST(MthSort, CompanionSortMatchesStdSortOnManyShapes) {
    // The fixed seed makes a failing shape come back on every run.
    std::mt19937 gen(42);
    for (int n : {2, 6, 7, 8, 9, 50, 1000, 100000}) {
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<double> a(n), b(n);
            for (int i = 0; i < n; ++i) {
                switch (shape) {
                    case 0: a[i] = std::uniform_real_distribution<double>(-1e6, 1e6)(gen); break;
                    case 1: a[i] = i; break;
                    case 2: a[i] = n - i; break;
                    default: a[i] = static_cast<double>(gen() % 5); break;
                }
                // The original index makes each pair unique, so a partner that is lost, doubled or
                // attached to another key shows up even among ties.
                b[i] = i;
            }
            std::vector<std::pair<double, double>> before;
            for (int i = 0; i < n; ++i) before.emplace_back(a[i], b[i]);
            ASSERT_TRUE(Mth_Sort(n, a.data(), b.data())) << n << " " << shape;
            ASSERT_TRUE(std::is_sorted(a.begin(), a.end())) << n << " " << shape;
            std::vector<std::pair<double, double>> after;
            for (int i = 0; i < n; ++i) after.emplace_back(a[i], b[i]);
            // Sorting both lists of pairs removes the order of the ties from the comparison.
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(before, after) << n << " " << shape;
        }
    }
}

TEST(MthSort, FloatCompanionSortAndNaNDoNotBreakIt) {
    std::vector<float> a = {5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4};
    std::vector<float> b(a.size(), 0.0f);
    ASSERT_TRUE(Mth_Sort(static_cast<int>(a.size()), a.data(), b.data()));
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));

    // NaN makes the order meaningless but must never take the sort outside the arrays.
    std::mt19937 gen(7);
    std::vector<double> x(5000), y(5000, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (gen() % 10 == 0) ? std::nan("") : static_cast<double>(gen() % 100);
    // Only the return value is checked: NaN compares false with everything, so is_sorted would say
    // nothing useful here.
    EXPECT_TRUE(Mth_Sort(static_cast<int>(x.size()), x.data(), y.data()));
}

TEST(MthSort, SortVectorGivesDistinctValuesLargestFirst) {
    EXPECT_EQ(Mth_SortVector({2, 5, 2, 1}), (std::vector<double>{5, 2, 1}));
    EXPECT_TRUE(Mth_SortVector({}).empty());
    EXPECT_EQ(Mth_SortVector({3, 3, 3}), (std::vector<double>{3}));
}

TEST(MthSort, ReplaceByRankAveragesTies) {
    struct Case {
        std::vector<double> w, ranks;
        double s;
    };
    // Ranks count from 0 and tied values share the mean of their positions: in {1, 2, 2, 3} the
    // twos hold positions 1 and 2, so both get 1.5. The sum adds t^3 - t for each group of t equal
    // values: 6 for a pair, 24 for three, 12 for two pairs.
    const Case cases[] = {
        {{1, 2, 2, 3}, {0, 1.5, 1.5, 3}, 6},
        {{4, 4, 4}, {1, 1, 1}, 24},
        {{1, 2, 3}, {0, 1, 2}, 0},
        {{1, 1, 2, 2}, {0.5, 0.5, 2.5, 2.5}, 12},
        {{7}, {0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> w = c.w;
        // Starting at -1 shows that a sum of 0 was really written when there are no ties.
        double s = -1;
        Mth_ReplaceByRank(static_cast<int>(w.size()), w.data(), &s);
        EXPECT_EQ(w, c.ranks);
        EXPECT_EQ(s, c.s);
    }
}
