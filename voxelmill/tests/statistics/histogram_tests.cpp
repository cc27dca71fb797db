// Histograms of volumes: construction and its tie rules, the grey-level lookup, the mode count,
// the equalisation, and the model fits on seeded samples of known distributions.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_histogram_processing.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "voxelmill_test_util.h"

namespace {

// A volume of X x Y x Z voxels drawn by draw(gen) in storage order.
template <typename Draw>
std::unique_ptr<VOL_STRUCT> Sampled(unsigned X, unsigned Y, unsigned Z, unsigned seed, Draw draw) {
    std::mt19937 gen(seed);
    return MakeVolume(X, Y, Z, [&](int, int, int) { return draw(gen); });
}

}  // namespace

TEST(Histogram, ConstructionAndTies) {
    struct Case {
        const char* name;
        std::vector<int> values;  // in storage order
        int nbOfValues, maxIndice, objectMode, min, max;
    };
    const Case cases[] = {
        {"no counted voxel", {32761, 32767, 32761}, 1, 0, 1, 32760, 0},
        {"tie: first to reach the count", {7, 3, 3, 7, 9}, 10, 3, 3, 3, 9},
        {"tie decided late", {3, 7, 7, 3, 3, 7}, 8, 3, 3, 3, 7},
        {"background most frequent", {0, 5, 0, 0, 5, 2}, 6, 0, 5, 0, 5},
        {"negatives have no bin", {-4, -4, -4, 2, 32761}, 3, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vol = MakeVolume(unsigned(c.values.size()), 1, 1, [&](int x, int, int) { return c.values[x]; });
        VPG_HISTOGRAM_PROCESSING h(vol.get());
        ASSERT_NE(h.GetHistoAddress(), nullptr);
        EXPECT_EQ(h.GetNbOfValues(), c.nbOfValues);
        EXPECT_EQ(h.GetMaxIndice(), c.maxIndice);
        EXPECT_EQ(h.GetCurrentMaxIndice(), c.maxIndice);
        EXPECT_EQ(h.GetObjectMode(), c.objectMode);
        EXPECT_EQ(h.GetLowCursor(), 0);
        EXPECT_EQ(h.GetHighCursor(), c.nbOfValues - 1);
        EXPECT_EQ(vol->data->GetMin(), c.min);
        EXPECT_EQ(vol->data->GetMax(), c.max);
        float total = 0;
        for (int g = 0; g < h.GetNbOfValues(); ++g) total += h.GetHistoValue(g);
        int counted = 0;
        for (int v : c.values) counted += v >= 0 && v < 32761;
        EXPECT_EQ(total, float(counted));
        EXPECT_EQ(h.GetHistoValue(h.GetNbOfValues()), 0.0f);  // no bin past the last
        EXPECT_EQ(h.GetHistoValue(-1), 0.0f);
    }
    // With a mask only the voxels under 32761 of the mask count.
    auto vol = MakeVolume(4, 1, 1, [](int x, int, int) { return 10 + x; });
    auto mask = MakeVolume(4, 1, 1, [](int x, int, int) { return x % 2 ? 32761 : 0; });
    VPG_HISTOGRAM_PROCESSING masked(vol.get(), mask.get());
    EXPECT_EQ(masked.GetNbOfValues(), 14);
    EXPECT_EQ(masked.GetHistoValue(11), 1.0f);
    EXPECT_EQ(masked.GetHistoValue(12), 0.0f);
}

TEST(Histogram, GreyLevelLookup) {
    // Levels 3 .. 7 (minimum above 0): the lookup reads bin g itself.
    auto vol = MakeVolume(5, 2, 1, [](int x, int y, int) { return y == 0 ? 3 + x : 5; });
    VPG_HISTOGRAM_PROCESSING h(vol.get());
    const struct { int g, expected; } cases[] = {{2, -1}, {3, 1}, {5, 6}, {7, 1}, {8, -1}, {-3, -1}};
    for (const auto& c : cases) EXPECT_EQ(h.GetHistoValueFromGreyLevel(c.g), c.expected) << c.g;
}

TEST(Histogram, ModesAndSlidingWindow) {
    // Levels 0 .. 11 (one more voxel of 11 below).
    std::vector<int> values;
    const int counts[12] = {0, 0, 1, 9, 9, 9, 1, 0, 0, 1, 1, 0};
    for (int g = 0; g < 12; ++g)
        for (int i = 0; i < counts[g]; ++i) values.push_back(g);
    values.push_back(11);
    auto vol = MakeVolume(unsigned(values.size()), 1, 1, [&](int x, int, int) { return values[x]; });
    VPG_HISTOGRAM_PROCESSING h(vol.get());
    int count = -1;
    EXPECT_EQ(h.NbOfModes(0, &count), nullptr);
    EXPECT_EQ(count, 0);
    auto three = h.NbOfModes(3, &count);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(count, 0);  // cell 1 is flagged but its run reaches the last interior cell
    auto four = h.NbOfModes(4, &count);
    ASSERT_NE(four, nullptr);
    ASSERT_EQ(count, 1);  // cell 1 (levels 3 .. 5) stands above cells 0 .. 2
    EXPECT_FLOAT_EQ(four[1], 4.0f);
    EXPECT_NEAR(four[2], std::sqrt(18.0 / 27), 1e-5);
    EXPECT_NEAR(four[0], std::sqrt(2 * M_PI) * four[2] * 9, 1e-3);
    // n = 5: width 3, a fifth cell of padding only; cell 3 (levels 9 .. 11) stands above its
    // neighbourhood but its run reaches the last interior cell, so one mode.
    auto padded = h.NbOfModes(5, &count);
    ASSERT_NE(padded, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_FLOAT_EQ(padded[1], 4.0f);

    // Sliding mean of width 3: each bin the mean of itself and its neighbours inside.
    ASSERT_TRUE(h.ApplySlidingWindow(3));
    EXPECT_FLOAT_EQ(h.GetHistoValue(0), 0.0f);
    EXPECT_FLOAT_EQ(h.GetHistoValue(2), 10.0f / 3);
    EXPECT_FLOAT_EQ(h.GetHistoValue(11), 1.0f);  // (1 + 1) / 2 at the end
    VPG_HISTOGRAM_PROCESSING empty;
    EXPECT_FALSE(empty.ApplySlidingWindow(3));
    EXPECT_EQ(empty.NbOfModes(4, &count), nullptr);
}

TEST(Histogram, Equalisation) {
    struct Case {
        const char* name;
        std::vector<int> values;
        std::vector<int> expected;
        int low, high;  // cursors; high -1 keeps the default
    };
    const Case cases[] = {
        // One level: F(5) = 1 over three voxels, times (5 - 0) + 0.
        {"one level", {5, 5, 5}, {5, 5, 5}, 0, -1},
        {"ramp", {0, 1, 2, 3}, {0, 1, 2, 3}, 0, -1},
        // Values without value stay; negatives read the first bin; F divides by every voxel.
        {"no value and negatives", {-7, 4, 32763, 4}, {0, 2, 32763, 2}, 0, -1},
        // v - low beyond the bins reads the last bin: 8 + 2 -> bin 8, F = 1, 1 x 6 - 2.
        {"cursors", {2, 4, 4, 8}, {2, 2, 2, 4}, -2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(unsigned(c.values.size()), 1, 1, [&](int x, int, int) { return c.values[x]; });
        auto out = MakeVolume(unsigned(c.values.size()), 1, 1);
        VPG_HISTO_EQUALIZATION eq(in.get(), out.get());
        EXPECT_FALSE(eq.Apply());  // code 0 after construction
        eq.GetHistogram()->SetLowCursor(c.low);
        if (c.high >= 0) eq.GetHistogram()->SetHighCursor(c.high);
        eq.SetTools(1002);
        ASSERT_TRUE(eq.Apply());
        EXPECT_EQ(Voxels(*out), c.expected);
    }
}

TEST(HistogramContract, SlidingWindowThenModes) {
    // A prostate-like series: two grey populations around 120 and 420 and an empty background.
    std::normal_distribution<double> dark(120, 12), bright(420, 20);
    std::bernoulli_distribution which(0.4);
    auto vol = Sampled(48, 48, 12, 11, [&](std::mt19937& g) { return int(which(g) ? bright(g) : dark(g)); });
    VPG_HISTOGRAM_PROCESSING h(vol.get());
    ASSERT_TRUE(h.ApplySlidingWindow(5));
    int count = 0;
    auto modes = h.NbOfModes(30, &count);
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_NEAR(modes[1], 120, 6);
    EXPECT_NEAR(modes[4], 420, 10);
    EXPECT_GT(modes[2], 5);
    EXPECT_GT(modes[0], modes[3] * 0.5);
}

TEST(HistogramFits, RayleighBackgroundMask) {
    StdRecordingDialogHandler dialogs;
    // Background 0 most frequent; object levels Rayleigh with sigma 40.
    const double sigma = 40;
    std::uniform_real_distribution<double> u(0, 1);
    std::bernoulli_distribution background(0.5);
    auto vol = Sampled(64, 64, 32, 21, [&](std::mt19937& g) {
        return background(g) ? 0 : int(sigma * std::sqrt(-2 * std::log(1 - u(g))) + 0.5);
    });
    auto out = MakeVolume(64, 64, 32);
    VPG_HISTOGRAM_PROCESSING h(vol.get());
    h.SetVolOut(out.get());
    ASSERT_EQ(h.GetMaxIndice(), 0);
    ASSERT_TRUE(h.Apply());
    EXPECT_NEAR(h.GetRayleighSigma(), sigma, 0.02 * sigma);

    // The threshold is the first t of least E(t), recomputed here from the fitted curve.
    const int N = h.GetNbOfValues();
    auto f = [&](int i) {
        const double s = h.GetRayleighSigma();
        return h.GetRayleighAmplitude() * i / (s * s) * std::exp(-double(i) * i / (2 * s * s));
    };
    double best = 1e11, below = 0;
    int T = -1;
    for (int t = 0; t < N; ++t) {
        double above = 0;
        for (int i = t; i < N; ++i) above += f(i);
        if (below + above < best) best = below + above, T = t;
        below += std::fabs(h.GetHistoValue(t) - f(t));
    }
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const std::string& text = dialogs.messages[0].text;
    EXPECT_EQ(text.rfind("seuil=" + std::to_string(T) + "erreur=", 0), 0u) << text;
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(dialogs.waitBars[0]->title, "Masque du fonds");
    for (size_t i = 0; i < 4000; i += 37) {
        const int v = vol->data->GetIDataAddress()[i];
        EXPECT_EQ(out->data->GetIDataAddress()[i], v <= T ? 0 : 32761);
    }
    EXPECT_EQ(std::make_pair(out->data->GetMin(), out->data->GetMax()), std::make_pair(0, 1));

    // An output of other sizes and a histogram without object levels are refused, nothing written.
    auto small = MakeVolume(64, 64, 31, [](int, int, int) { return 3; });
    h.SetVolOut(small.get());
    EXPECT_FALSE(h.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
    auto zeros = MakeVolume(4, 4, 4), zerosOut = MakeVolume(4, 4, 4, [](int, int, int) { return 3; });
    VPG_HISTOGRAM_PROCESSING flat(zeros.get());  // one bin: the object mode 1 has none
    flat.SetVolOut(zerosOut.get());
    EXPECT_FALSE(flat.Apply());
    EXPECT_EQ(zerosOut->data->GetValue(0, 0, 0), 3);
}

TEST(HistogramFits, GreyMatterMaskBetweenThreeGaussians) {
    StdRecordingDialogHandler dialogs;
    std::normal_distribution<double> g0(40, 8), g1(140, 10), g2(220, 8);
    std::discrete_distribution<int> pick({0.3, 0.5, 0.2});
    auto vol = Sampled(40, 40, 20, 31, [&](std::mt19937& g) {
        const int c = pick(g);
        return std::max(0, int(std::lround(c == 0 ? g0(g) : c == 1 ? g1(g) : g2(g))));
    });
    auto out = MakeVolume(40, 40, 20, [](int, int, int) { return 3; });
    VPG_HISTOGRAM_PROCESSING h(vol.get());
    h.SetVolOut(out.get());
    h.SetTools(24);
    EXPECT_FALSE(h.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Paramètres non initialisés"));
    const double root = std::sqrt(2 * M_PI);
    double init[9] = {h.GetHistoValue(40) * root * 8,  45,  10, h.GetHistoValue(140) * root * 10, 135, 10,
                      h.GetHistoValue(220) * root * 8, 215, 10};
    h.SetParamInitGauss(init, 2);
    EXPECT_FALSE(h.Apply());  // three Gaussians needed
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 3);
    h.SetParamInitGauss(init, 3);
    ASSERT_TRUE(h.Apply());
    const double* fit = h.GetParamFinGauss();
    ASSERT_NE(fit, nullptr);
    EXPECT_NEAR(fit[4], 140, 3);
    double t1 = 0, t2 = 0;
    ASSERT_TRUE(VPG_HISTOGRAM_PROCESSING::GaussThreshold(fit, fit + 3, t1));
    ASSERT_TRUE(VPG_HISTOGRAM_PROCESSING::GaussThreshold(fit + 3, fit + 6, t2));
    EXPECT_GT(t1, fit[1]);
    EXPECT_LT(t1, fit[4]);
    EXPECT_GT(t2, fit[4]);
    EXPECT_LT(t2, fit[7]);
    for (size_t i = 0; i < vol->data->GetNbOfVoxels(); i += 13) {
        const int v = vol->data->GetIDataAddress()[i];
        EXPECT_EQ(out->data->GetIDataAddress()[i], t1 <= v && v <= t2 ? 32761 : 0) << v;
    }
}

TEST(HistogramFits, ThresholdIsWhereTheTwoGaussiansCross) {
    StdRecordingDialogHandler dialogs;
    // Amplitude, mean and standard deviation of the lower and upper class; the reference crossing is found by
    // bisection on the two densities between the means.
    struct Case {
        double lower[3], upper[3];
    } cases[] = {
        {{100, 50, 4}, {300, 90, 4}},      // equal sigmas: the equation is linear
        {{100, 50, 4}, {300, 90, 9}},      // sigmas differ from 1 and from each other
        {{1000, 40, 10}, {200, 140, 25}},  // strong lower class, wide upper class
        {{50, 100, 20}, {500, 130, 5}},    // wide lower class, narrow upper class
        {{2e5, 600, 80}, {3e4, 1400, 150}},
    };
    const double root = std::sqrt(2 * M_PI);
    auto density = [root](const double* g, double x) {
        return g[0] / (root * g[2]) * std::exp(-(x - g[1]) * (x - g[1]) / (2 * g[2] * g[2]));
    };
    for (const Case& c : cases) {
        auto diff = [&](double x) { return density(c.lower, x) - density(c.upper, x); };
        double lo = c.lower[1], hi = c.upper[1];
        ASSERT_GT(diff(lo), 0);
        ASSERT_LT(diff(hi), 0);
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (diff(mid) > 0 ? lo : hi) = mid;
        }
        double t = 0;
        ASSERT_TRUE(VPG_HISTOGRAM_PROCESSING::GaussThreshold(c.lower, c.upper, t));
        EXPECT_NEAR(t, lo, 1e-6 * (1 + std::fabs(lo))) << c.lower[2] << " " << c.upper[2];
    }
    // Same sigma and same mean: no equation, a message and no threshold.
    const double a[3] = {100, 50, 4}, c[3] = {200, 50, 4};
    double t = 0;
    EXPECT_FALSE(VPG_HISTOGRAM_PROCESSING::GaussThreshold(a, c, t));
    EXPECT_TRUE(dialogs.HasMessage("Erreur détermmination du seuil dans vpg_histo"));
    // One density above the other everywhere: no crossing, no threshold.
    const double wide[3] = {1, 0, 1}, narrow[3] = {1e6, 0.1, 100};
    EXPECT_FALSE(VPG_HISTOGRAM_PROCESSING::GaussThreshold(wide, narrow, t));
}
