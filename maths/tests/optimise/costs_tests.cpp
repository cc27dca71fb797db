// The cost functions of Maths: catenary, Gaussian and Rayleigh histogram fits, rigid-transform cost,
// Gaussian-peak profile and its files.
#include <Maths/mth_funct_cost.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "optimise_test_files.h"

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps the "\r\n" of the test texts as written on every platform. The temporary
    // stream closes at the end of the statement, so the file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(CostsTest, CatenaryModelAndSaturation) {
    const double x[2] = {0, 20};
    const double y[2] = {1, 0};
    MTH_FUNCT_FIND_CHAINETTE cost(2, x, y);
    // This cost is defined from construction, so SetParameters takes effect before any evaluation.
    EXPECT_TRUE(cost.GetDefined());
    const double ac[2] = {1, 0};
    cost.SetParameters(ac);
    cost.Evaluate();
    EXPECT_DOUBLE_EQ(cost.GetModelValues()[0], 1.0);
    // cosh(20) is only about 2.4e8, which a double holds easily: the expected value is a cap set
    // by the model, not an overflow.
    EXPECT_EQ(cost.GetModelValues()[1], static_cast<double>(std::numeric_limits<float>::max()));
}

TEST(CostsTest, CatenaryFitThroughThreePoints) {
    const double x[3] = {-1, 0, 1};
    // The points lie on cosh(x), which parameters (1, 0) reproduce exactly, so the cost there is
    // zero up to rounding.
    const double y[3] = {std::cosh(1.0), 1, std::cosh(1.0)};
    MTH_FUNCT_FIND_CHAINETTE cost(3, x, y);
    const double exact[2] = {1, 0};
    cost.SetParameters(exact);
    cost.Evaluate();
    EXPECT_NEAR(cost.GetValue(), 0.0, 1e-30);

    // As the segmentation sessions run it: their own start, 10000 passes, 1e-6, no window.
    const double start[2] = {2, -0.5};
    short iterations = 0;
    ASSERT_TRUE(cost.ComputeOptimumPowell(start, 10000, 1e-6, &iterations, false));
    EXPECT_NEAR(cost.GetParameters()[0], 1.0, 1e-3);
    EXPECT_NEAR(cost.GetParameters()[1], 0.0, 1e-3);
}

TEST(CostsTest, GaussianSumAgainstItsOwnDensity) {
    double histogram[5];
    // Bins sample the normal density of mean 2 and deviation 1; the highest count, at bin 2, is
    // about 0.399.
    for (int b = 0; b < 5; ++b) histogram[b] = std::exp(-0.5 * (b - 2.0) * (b - 2.0)) / std::sqrt(2 * M_PI);
    MTH_FUNCT_AJUST_GAUSS_COST cost(histogram, 5, 1);
    EXPECT_EQ(cost.GetNbParams(), 3);
    EXPECT_FALSE(cost.GetDefined());
    // The cost is not yet defined, so the parameters are written through the pointer: weight 1,
    // centre 2, width 1.
    double* p = cost.GetParameters();
    p[0] = 1;
    p[1] = 2;
    p[2] = 1;
    cost.Evaluate();
    EXPECT_NEAR(cost.GetValue(), 0.0, 1e-15);

    // Without weight the cost is the root of the summed squared counts.
    p[0] = 0;
    cost.Evaluate();
    double s = 0;
    for (double h : histogram) s += h * h;
    EXPECT_DOUBLE_EQ(cost.GetValue(), std::sqrt(s));
}

TEST(CostsTest, RayleighShiftIsMadePositiveAndStaysInsideTheHistogram) {
    const double histogram[6] = {1, 2, 3, 4, 5, 6};
    MTH_FUNCT_AJUST_RAYLEIGH_COST cost(histogram, 6);
    double* p = cost.GetParameters();
    p[0] = 2;
    p[1] = -2.6;
    p[2] = 1.5;
    cost.Evaluate();
    // Evaluate writes the positive shift back into the parameters, so a caller reading them sees
    // 2.6 and not its own -2.6.
    EXPECT_EQ(p[1], 2.6);
    double S = 1 + 4 + 9;  // bins 0 to 2 lie before the curve
    for (int b = 3; b < 6; ++b) {
        const double d = b - 2.6;
        // Here 2 is the weight, 2.25 is 1.5 squared and 4.5 is twice that. Bin 3 has d = 0.4 and a
        // model of about 0.343 against a count of 4.
        const double model = d * 2 / 2.25 * std::exp(-d * d / 4.5);
        S += (histogram[b] - model) * (histogram[b] - model);
    }
    EXPECT_DOUBLE_EQ(cost.GetValue(), std::sqrt(S));

    // A shift past the last bin leaves only the counts.
    p[1] = 50;
    cost.Evaluate();
    // 1 + 4 + 9 + 16 + 25 + 36 = 91.
    EXPECT_DOUBLE_EQ(cost.GetValue(), std::sqrt(91.0));
}

TEST(CostsTest, RigidTransformCost) {
    MTH_3D_DOUBLE a[3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 1}};
    // Each point is the one in a moved by (1, 2, 3), so a pure translation with no rotation maps
    // one set onto the other.
    MTH_3D_DOUBLE b[3] = {{1, 2, 3}, {2, 2, 3}, {1, 4, 4}};
    MTH_FUNCT_CHGREF_PARAM same(nullptr, 3, a, a);
    same.Evaluate();
    EXPECT_EQ(same.GetValue(), 0.0);

    // The constructor's start is taken, the flag left down for later starts.
    const double shift[6] = {0, 0, 0, 1, 2, 3};
    MTH_FUNCT_CHGREF_PARAM shifted(shift, 3, a, b);
    EXPECT_FALSE(shifted.GetDefined());
    EXPECT_EQ(shifted.GetParameters()[5], 3.0);
    shifted.Evaluate();
    EXPECT_NEAR(shifted.GetValue(), 0.0, 1e-15);
    const double none[6] = {0, 0, 0, 0, 0, 0};
    // The evaluation above has defined the cost, so this start is taken where an earlier one would
    // have been ignored.
    shifted.SetParameters(none);
    shifted.Evaluate();
    // Every point is off by 1 + 4 + 9 = 14 squared. The result is sqrt(14) and not sqrt(42), so
    // the cost averages over the points instead of summing.
    EXPECT_NEAR(shifted.GetValue(), std::sqrt(14.0), 1e-12);
}

TEST(CostsTest, ProfileSaveWritesThreeColumns) {
    const double x[2] = {1, 3};
    const double y[2] = {2, 4};
    MTH_FUNCT_PROFILE_COST cost(2, x, y);
    double* p = cost.GetParameters();
    p[0] = 0.5;  // baseline only
    p[1] = 0;
    p[2] = 0;
    p[3] = 1;
    // Evaluation fills the model values, which become the third column of the file.
    cost.Evaluate();
    const auto path = TempPath("costs_profile.txt");
    ASSERT_TRUE(cost.SaveProfile(path.string()));
    EXPECT_EQ(ReadFile(path), "1.000,2.000,0.500\n3.000,4.000,0.500\n");

    // What SaveProfile writes reads back whole.
    MTH_FUNCT_PROFILE_COST loaded(path.string());
    ASSERT_EQ(loaded.GetNbPoints(), 2);
    EXPECT_EQ(loaded.GetXValues()[1], 3.0);
    EXPECT_EQ(loaded.GetYValues()[1], 4.0);
    EXPECT_EQ(loaded.GetModelValues()[1], 0.5);
    std::filesystem::remove(path);

    // The folder does not exist, so the file cannot be opened and the call reports it.
    EXPECT_FALSE(cost.SaveProfile((TempPath("costs_no_folder") / "p.txt").string()));
}

TEST(CostsTest, ProfileLoadCountsWhatItParsed) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<double> x, y;
    };
    // Reading ends at the first line it cannot parse: in the third case "2,5" is well formed but
    // comes after "1;3", so one point remains. Blank lines are skipped instead of ending the read.
    const Case cases[] = {
        {"two columns", "0,1\n1,3\n2,5\n", {0, 1, 2}, {1, 3, 5}},
        {"last line without end, spaces, CRLF", "0, 1\r\n 1 ,3\r\n\n2,5", {0, 1, 2}, {1, 3, 5}},
        {"stops at an unreadable line", "0,1\n1;3\n2,5\n", {0}, {1}},
        {"four columns are not a point", "0,1,2,3\n", {}, {}},
        {"empty file", "", {}, {}},
    };
    const auto path = TempPath("costs_load.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.text);
        MTH_FUNCT_PROFILE_COST cost;
        // Success means only that the file could be opened; a file with no usable point also
        // returns true, so callers must look at the number of points.
        EXPECT_TRUE(cost.LoadProfile(path.string()));
        // Asserted, because the loop below indexes the loaded arrays by the expected size.
        ASSERT_EQ(cost.GetNbPoints(), static_cast<int>(c.x.size()));
        for (size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_EQ(cost.GetXValues()[i], c.x[i]);
            EXPECT_EQ(cost.GetYValues()[i], c.y[i]);
        }
    }
    std::filesystem::remove(path);

    const double x[1] = {1}, y[1] = {1};
    // Starts with one point, so that the zero count below shows a failed load dropping the old
    // data.
    MTH_FUNCT_PROFILE_COST cost(1, x, y);
    EXPECT_FALSE(cost.LoadProfile(TempPath("costs_missing.txt").string()));
    EXPECT_EQ(cost.GetNbPoints(), 0);
    cost.Evaluate();
    // With no points the cost is a plain 0, not the NaN that dividing by the number of points
    // would give.
    EXPECT_EQ(cost.GetValue(), 0.0);
}
