// Fractal and multifractal measures of the single-image statistics (codes 7, 8, 14 and 15).
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/test_image.h"

namespace {

// Pixels with odd x + y hold 1000 and the others 0, so an even n splits the image equally between
// two distant values, and thresholds lying between them give the same binarisation.
std::vector<int> Checkerboard(int n) {
    std::vector<int> v(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) v[y * n + x] = (x + y) % 2 ? 1000 : 0;
    return v;
}

TEST(FractalDimension, BoxCountingOnOtsuBinarisation) {
    const std::vector<int> board = Checkerboard(512);
    auto image = MakeImage(512, 512, board);
    IPG_STATISTIC1 stats(image.get());
    stats.SetTools(7);
    ASSERT_TRUE(stats.Apply());
    EXPECT_NEAR(stats.GetResult(), 2.380, 0.001);
    EXPECT_EQ(Values(*image), board) << "the binarisation works on a copy";

    // Below 28 pixels the largest fitted sizes hold no box: no dimension, no NaN.
    auto small = MakeImage(20, 20, Checkerboard(20));
    IPG_STATISTIC1 few(small.get());
    few.SetTools(7);
    // A value the measure would not produce: finding -5.0 again after the refusal shows that a
    // failing Apply leaves Result alone.
    few.SetResult(-5.0);
    EXPECT_FALSE(few.Apply());
    EXPECT_EQ(few.GetResult(), -5.0);
}

TEST(FractalDimension, DifferentialBoxCounting) {
    StdRecordingDialogHandler dialogs;
    auto image = MakeImage(512, 512, std::vector<int>(512 * 512, 300));
    // The cached range is deliberately wider than the pixels, which are all 300. The checks for
    // 300 further down can then pass only if Apply recomputes minimum and maximum from the data.
    image->Data->SetMin(0);
    image->Data->SetMax(4000);
    IPG_STATISTIC1 stats(image.get());
    stats.SetTools(8);
    stats.SetFDSizeBox(32);
    ASSERT_TRUE(stats.Apply());
    EXPECT_NEAR(stats.GetResult(), 2.172, 0.001);
    EXPECT_EQ(image->Data->GetMin(), 300) << "the cached range is refreshed";
    EXPECT_EQ(image->Data->GetMax(), 300);
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Calcul de la dimension fractale via DBC");
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);

    // The same object has just succeeded with 32, so the box size alone causes these refusals.
    // Result is reset in each round because the successful run left about 2.172 in it.
    for (const int sizeBox : {7, 0}) {
        stats.SetFDSizeBox(sizeBox);
        stats.SetResult(-5.0);
        EXPECT_FALSE(stats.Apply()) << sizeBox;
        EXPECT_EQ(stats.GetResult(), -5.0);
    }
    // Boxes of side 7 need 7 rows at least.
    auto flat = MakeImage(40, 5, std::vector<int>(200, 3));
    IPG_STATISTIC1 thin(flat.get());
    thin.SetTools(8);
    thin.SetFDSizeBox(9);
    EXPECT_FALSE(thin.Apply());
    EXPECT_EQ(thin.GetResult(), 0.0);
}

TEST(FractalDimension, HolderSpectrum) {
    auto constant = MakeImage(100, 100, std::vector<int>(100 * 100, 70));
    IPG_STATISTIC1 stats(constant.get());
    stats.SetTools(14);
    // The second run repeats the measure on the same object: if Apply appended to the sequence
    // without clearing it, the size would be 60.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(stats.Apply());
        const std::vector<float> d = stats.GetFDHolderSpectrale();
        ASSERT_EQ(d.size(), 30u) << "run " << run << ": the sequence never accumulates";
        for (const float v : d) EXPECT_NEAR(v, std::log10(121.0), 1e-4);
    }

    // Narrower than tall: the grid lies on the 60 x 60 square (6 origins per direction).
    std::vector<int> ramp(60 * 100);
    // With rows of 60 pixels, i % 60 is the column, so each row runs from 0 to 59. The zeros in
    // column 0 are where a logarithm or a ratio could turn infinite, hence the check for finite
    // values.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int>(i % 60);
    auto narrow = MakeImage(60, 100, ramp);
    IPG_STATISTIC1 tall(narrow.get());
    tall.SetTools(14);
    ASSERT_TRUE(tall.Apply());
    const std::vector<float> d = tall.GetFDHolderSpectrale();
    ASSERT_EQ(d.size(), 30u);
    for (const float v : d) EXPECT_TRUE(std::isfinite(v));

    struct Case {
        const char* name;
        DCM_STRUCT* image;
    };
    auto ten = MakeImage(10, 40, std::vector<int>(400, 5));
    // The image of 10 columns is 40 rows tall, so its shorter side causes the refusal. A refused
    // Apply leaves the sequence empty.
    for (const Case& c : {Case{"10 columns", ten.get()}, Case{"no image", nullptr}}) {
        IPG_STATISTIC1 none(c.image);
        none.SetTools(14);
        EXPECT_FALSE(none.Apply()) << c.name;
        EXPECT_TRUE(none.GetFDHolderSpectrale().empty()) << c.name;
    }
}

// -slope of ln(boxes) on ln e for a constant image of side n: boxes of side e at origins e - 1
// apart, sizes 2, 4, .. below n.
double ConstantDimension(int n) {
    std::vector<double> x;
    std::vector<double> y;
    // Side 64 gives the sizes 2, 4, 8, 16 and 32; side 65 adds 64. A slope needs two sizes, so n
    // must be at least 5, otherwise sxx is 0.
    for (int e = 2; e < n; e *= 2) {
        // Rounded-up quotient of the n - e + 1 possible positions by the step e - 1. For n = 64
        // and e = 4 it is 63 / 3 = 21: origins 0, 3, .. 60, the last box ending exactly at 64.
        // Since e starts at 2, the step is at least 1.
        const int origins = (n - (e - 1) + (e - 2)) / (e - 1);
        x.push_back(std::log(e));
        y.push_back(std::log(double(origins) * origins));
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i] / x.size(), my += y[i] / x.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < x.size(); ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
    return -sxy / sxx;
}

TEST(FractalDimension, MultifractalDimension) {
    for (const int side : {64, 65}) {
        auto image = MakeImage(side, side, std::vector<int>(side * side, 900));
        const double expected = ConstantDimension(side);
        // Pins the helper to a fixed number, so that an error in it cannot go unnoticed by merely
        // agreeing with the measure.
        if (side == 64) {
            EXPECT_NEAR(expected, 2.4694, 1e-4);
        }
        // In a constant image boxes of one size carry equal weight, so the order q drops out and
        // the three figures coincide. q = 1 matters most, as the general formula's factor 1 / (q -
        // 1) is undefined there.
        for (const int q : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "side " << side << " q " << q);
            IPG_STATISTIC1 stats(image.get());
            stats.SetTools(15);
            stats.SetFDq(q);
            ASSERT_TRUE(stats.Apply());
            EXPECT_NEAR(stats.GetResult(), expected, 1e-9);
            EXPECT_NEAR(stats.GetMultiFractalAlpha(), expected, 1e-9);
            EXPECT_NEAR(stats.GetMultiFractalF(), expected, 1e-9);
        }
    }
    auto small = MakeImage(4, 30, std::vector<int>(120, 1));
    // The cast gives both list elements one type, without which the loop's list cannot be deduced.
    // Four columns leave the single size 2, hence no slope.
    for (DCM_STRUCT* image : {small.get(), static_cast<DCM_STRUCT*>(nullptr)}) {
        IPG_STATISTIC1 stats(image);
        stats.SetTools(15);
        stats.SetResult(-5.0);
        EXPECT_FALSE(stats.Apply());
        EXPECT_EQ(stats.GetResult(), -5.0);
    }
}

}  // namespace
