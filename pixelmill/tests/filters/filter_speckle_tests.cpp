// The iterative window filters, the speckle filters and their progress windows.
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "framework/test_image.h"

namespace {

// Speckle-like values: a Rayleigh-distributed multiplicative noise on a smooth level.
std::vector<int> Speckled(int cols, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(1e-6, 1.0);
    std::vector<int> v(static_cast<size_t>(cols) * rows);
    for (int i = 0; i < cols * rows; ++i) {
        const double level = 60.0 + 40.0 * std::sin(0.2 * (i % cols)) + (i / cols);
        v[i] = static_cast<int>(level * std::sqrt(-2.0 * std::log(u(random))) * 0.8);
    }
    return v;
}

std::vector<int> Filtered(const DCM_STRUCT& in, int code, int passes, bool* result = nullptr) {
    DCM_STRUCT& input = const_cast<DCM_STRUCT&>(in);
    auto out = MakeOutput(in.Data->GetNbOfCols(), in.Data->GetNbOfRows());
    IPG_FILTER_PROCESSING op(&input);
    op.SetImaOut(out.get());
    op.SetTools(code);
    op.SetNbIter(passes);
    const bool ok = op.Apply();
    if (result) *result = ok;
    return Values(*out);
}

// Cases that compare a filtered image with the expected values.
struct Case {
    const char* what;
    int code;
    int passes;
    int cols, rows;
    std::vector<int> input;
    std::function<int(int x, int y, int v)> expected;  // from the input value at (x, y)
};

std::vector<int> Constant(int n, int v) {
    return std::vector<int>(static_cast<size_t>(n), v);
}
std::vector<int> Spot(int cols, int rows, int background, int x, int y, int value) {
    std::vector<int> v(static_cast<size_t>(cols) * rows, background);
    v[static_cast<size_t>(y) * cols + x] = value;
    return v;
}

void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(c.cols, c.rows, c.input);
    bool ok = false;
    const std::vector<int> out = Filtered(*in, c.code, c.passes, &ok);
    EXPECT_TRUE(ok);
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x)
            EXPECT_EQ(out[y * c.cols + x], c.expected(x, y, c.input[y * c.cols + x])) << x << "," << y;
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(WindowFilters, Cases) {
    const auto same = [](int, int, int v) { return v; };
    // Sums to 0 around a centre of 8: no defined weight, the pixel keeps its value.
    const std::vector<int> zeroMean = {3,  -3, 3,  -3, 3,  -3, 3,  -3, 3,  -3, 3,  -3, 8,
                                       -3, 3,  -3, 3,  -3, 3,  -3, 3,  -3, 3,  -3, -5};
    const Case cases[] = {
        {"mean, one pass", 515, 1, 9, 8, Constant(72, 77), same},
        {"mean, three passes", 515, 3, 9, 8, Constant(72, -40), same},
        {"edge", 514, 1, 9, 8, Constant(72, 500),
         [](int x, int y, int v) { return x >= 2 && x < 7 && y >= 2 && y < 6 ? 0 : v; }},
        {"AWMF", 512, 2, 9, 9, Constant(81, 321), same},
        {"WSBF", 519, 3, 7, 7, Constant(49, 900), same},
        {"SBF constant", 509, 2, 7, 7, Constant(49, 55), same},
        // The pixel takes its diagonal mean; its diagonal neighbours are minima of theirs and take
        // a mean that still holds it.
        {"SBF isolated pixel", 509, 1, 7, 7, Spot(7, 7, 50, 3, 3, 800),
         [](int x, int y, int) {
             return std::abs(x - 3) == 1 && std::abs(y - 3) == 1 ? (3 * 50 + 800) / 4 : 50;
         }},
        // The impulse is replaced; the detector also lists the neighbours right of and below it, and the
        // two lower diagonal ones keep it in their diagonal mean.
        {"impulse 60", 521, 1, 7, 7, Spot(7, 7, 50, 3, 3, 110),
         [](int x, int y, int) { return y == 4 && (x == 2 || x == 4) ? (3 * 50 + 110) / 4 : 50; }},
        {"impulse 5", 521, 1, 7, 7, Spot(7, 7, 50, 3, 3, 55), same},
        // Zero passes still run one: the interior peak (all neighbours within 10) takes their mean.
        {"N_B 0 passes", 510, 0, 13, 13, Spot(13, 13, 100, 6, 6, 105), [](int, int, int) { return 100; }},
        {"Frost mean 0", 516, 1, 5, 5, zeroMean, same},
        {"AWMF mean 0", 512, 1, 5, 5, zeroMean, same},
        {"WSBF mean 0", 519, 1, 3, 3, std::vector<int>{1, -1, 1, -1, 5, -1, 1, -1, -4}, same},
    };
    for (const Case& c : cases) Check(c);
}

// A quiet 3x3 corner in a loud image: its variance is below the image's, so the corner pixel (1, 1),
// processed first, becomes its window's mean.
TEST(WindowFilters, LeeOnAQuietWindow) {
    StdRecordingDialogHandler dialogs;
    std::vector<int> v(8 * 8);
    for (int i = 0; i < 64; ++i) v[i] = (i % 8) < 4 ? 0 : 1000;
    const int quiet[9] = {10, 12, 14, 11, 13, 15, 10, 10, 16};
    for (int k = 0; k < 9; ++k) v[(k / 3) * 8 + k % 3] = quiet[k];
    auto in = MakeImage(8, 8, v);
    EXPECT_EQ(Filtered(*in, 513, 1)[1 * 8 + 1], (10 + 12 + 14 + 11 + 13 + 15 + 10 + 10 + 16) / 9);
}

// SRAD's exponential and logarithm may take one off a value; no pass and a flat image change nothing
// else.
TEST(WindowFilters, SradRoundTripAndOverflow) {
    StdRecordingDialogHandler dialogs;
    std::vector<int> v(20 * 10);
    for (int i = 0; i < 200; ++i) v[i] = i % 50;
    auto in = MakeImage(20, 10, v);
    std::vector<int> out = Filtered(*in, 511, 0);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(out[i] == v[i] || out[i] == v[i] - 1) << i;
    auto flat = MakeImage(6, 5, Constant(30, 30));
    out = Filtered(*flat, 511, 4);
    for (int value : out) EXPECT_TRUE(value == 30 || value == 29);

    // An 8-bit speckle image (e^v beyond single precision): diffused, within the input's range.
    const std::vector<int> speckle = Speckled(24, 20, 13);
    auto us = MakeImage(24, 20, speckle);
    bool diffused = false;
    out = Filtered(*us, 511, 5, &diffused);
    EXPECT_TRUE(diffused);
    const auto [lo, hi] = std::minmax_element(speckle.begin(), speckle.end());
    for (int value : out) {
        EXPECT_GE(value, *lo - 1);
        EXPECT_LE(value, *hi);
    }
    EXPECT_NE(out, speckle);

    v[37] = 710;  // e^710 does not fit a double
    auto big = MakeImage(20, 10, v);
    bool ok = true;
    EXPECT_EQ(Filtered(*big, 511, 3, &ok), v);
    EXPECT_FALSE(ok);
}

// The weighted squeeze box read from its definition (nine weights sorted, every pass listed first,
// replacements in list order seen by later windows) against the filter's shortcuts.
TEST(WindowFilters, WeightedSqueezeBoxEqualsItsDefinition) {
    StdRecordingDialogHandler dialogs;
    const int cols = 40, rows = 30;
    std::vector<int> v = Speckled(cols, rows, 31);
    for (int i = 0; i < cols * rows; i += 7) v[i] = -v[i] / 3;  // some windows of small or negative mean
    auto in = MakeImage(cols, rows, v);
    IPG_STATISTIC1 snr(in.get());
    snr.SetTools(2);
    ASSERT_TRUE(snr.Apply());
    const double b = 0.001 * snr.GetResult();
    std::vector<int> work = v;
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<int> listed;
        for (int y = 1; y < rows - 1; ++y)
            for (int x = 1; x < cols - 1; ++x) {
                bool high = true, low = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        high = high && work[y * cols + x] >= work[(y + dy) * cols + x + dx];
                        low = low && work[y * cols + x] <= work[(y + dy) * cols + x + dx];
                    }
                if (high || low) listed.push_back(y * cols + x);
            }
        for (int i : listed) {
            double w9[9], d[9], s = 0.0, var = 0.0;
            int k = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    w9[k] = work[i + dy * cols + dx];
                    d[k++] = std::sqrt(double(dy * dy + dx * dx));
                }
            for (double x : w9) s += x;
            const double m = s / 9.0;
            if (m == 0.0) continue;
            for (double x : w9) var += (x - m) * (x - m);
            var /= 9.0;
            std::sort(w9, w9 + 9);
            const double median = (w9[3] + w9[5]) / 2.0;
            double weights[9];
            for (k = 0; k < 9; ++k) weights[k] = std::max(0.0, median - b * d[k] * var / m);
            std::sort(weights, weights + 9);
            work[i] = static_cast<int>((weights[3] + weights[5]) / 2.0);
        }
    }
    EXPECT_EQ(Filtered(*in, 519, 3), work);
}

// Kuan and Frost read the input on every pass: more passes give the same output.
TEST(WindowFilters, KuanAndFrostDoNotFeedBack) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(24, 20, Speckled(24, 20, 5));
    for (int code : {516, 517}) {
        SCOPED_TRACE(code);
        const std::vector<int> once = Filtered(*in, code, 1);
        EXPECT_EQ(Filtered(*in, code, 5), once);
        EXPECT_NE(once, Values(*in));
    }
}

// Only the isolated points of the Laplacian-of-Gaussian map change.
TEST(WindowFilters, DespecklingChangesOnlyIsolatedPoints) {
    StdRecordingDialogHandler dialogs;
    const int cols = 32, rows = 28;
    auto in = MakeImage(cols, rows, Speckled(cols, rows, 9));
    auto map = MakeOutput(cols, rows);
    IPG_FILTER_PROCESSING log(in.get());
    log.SetImaOut(map.get());
    log.SetTools(507);
    log.SetMode(302);  // the signed responses reach the binarisation
    log.SetLaplacianGaussianSize(5);
    log.SetLaplacianGaussianSigma(1.0);
    ASSERT_TRUE(log.Apply());
    const std::vector<int> m = Values(*map);
    auto out = MakeOutput(cols, rows);
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(out.get());
    op.SetTools(520);
    op.SetMode(302);
    op.SetLaplacianGaussianSize(5);
    op.SetLaplacianGaussianSigma(1.0);
    ASSERT_TRUE(op.Apply());
    const std::vector<int> input = Values(*in);
    const std::vector<int> result = Values(*out);
    int changed = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int i = y * cols + x;
            bool isolated = false;
            if (x >= 2 && x < cols - 2 && y >= 2 && y < rows - 2) {
                const int c = m[i];
                const int d[4] = {m[i - cols - 1], m[i - cols + 1], m[i + cols - 1], m[i + cols + 1]};
                const int a[4] = {m[i - cols], m[i - 1], m[i + 1], m[i + cols]};
                const auto above = [c](const int* n) { return c > n[0] && c > n[1] && c > n[2] && c > n[3]; };
                const auto below = [c](const int* n) { return c < n[0] && c < n[1] && c < n[2] && c < n[3]; };
                isolated = above(d) || above(a) || below(d) || below(a);
            }
            if (!isolated) {
                EXPECT_EQ(result[i], input[i]) << x << "," << y;
            }
            changed += result[i] != input[i];
        }
    EXPECT_GT(changed, 0);
}

// A Laplacian-of-Gaussian map the despeckling cannot have: its reason once, and false.
TEST(WindowFilters, DespecklingRefusesTheMapsRefusal) {
    struct Case {
        int size;
        double sigma;
        const char* reason;
    };
    const Case cases[] = {{4, 1.0, "Erreur : taille du filtre paire"},
                          {5, 0.0, "Erreur : sigma négatif ou nul"}};
    auto in = MakeImage(12, 10, Speckled(12, 10, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        StdRecordingDialogHandler dialogs;
        auto out = MakeOutput(12, 10);
        IPG_FILTER_PROCESSING op(in.get());
        op.SetImaOut(out.get());
        op.SetTools(520);
        op.SetLaplacianGaussianSize(c.size);
        op.SetLaplacianGaussianSigma(c.sigma);
        EXPECT_FALSE(op.Apply());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.reason);
    }
}

// On a flat image every window grows to the whole image and stops at its edges (the sanitizers
// watch the reads); every pixel keeps its value.
TEST(WindowFilters, VaryingWindowStaysInsideTheImage) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(10, 8, Constant(80, 64));
    bool ok = false;
    EXPECT_EQ(Filtered(*in, 518, 2, &ok), Constant(80, 64));
    EXPECT_TRUE(ok);
    // An isolated bright pixel is replaced by the mean of its flat surroundings.
    auto spot = MakeImage(9, 9, Spot(9, 9, 70, 4, 4, 3000));
    const std::vector<int> out = Filtered(*spot, 518, 1);
    EXPECT_EQ(out[4 * 9 + 4], 70);
}

TEST(WindowFilters, ProgressTitlesAndSteps) {
    struct Case {
        int code;
        const char* title;
        int first;  // the first pass's number
    };
    const Case cases[] = {{515, "AVREAGING FILTER", 0},
                          {514, "EDGE FILTER DETECTION", 0},
                          {513, "LEE FILTER", 0},
                          {516, "FROST FILTER", 0},
                          {517, "KUAN FILTER", 0},
                          {512, "Adaptative Weighted Median Filter", 1},
                          {520, "ADAPTATIVE DESPECKLING", 0},
                          {509, "filtrage SBF", 0},
                          {519, "Weighted Squeeze Box Filter (WSBF)", 0},
                          {518, "SBF-DVW (using Dynamically Varying Window)", 0},
                          {521, "filtrage SBF", 0},
                          {510, "Ultrasound Images Filter", 1},
                          {511, "Speckle Reducing Anisotropic Diffusion", 0}};
    auto in = MakeImage(16, 14, Speckled(16, 14, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        StdRecordingDialogHandler dialogs;
        bool ok = false;
        Filtered(*in, c.code, 3, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        const auto& bar = *dialogs.waitBars[0];
        EXPECT_EQ(bar.title, c.title);
        EXPECT_EQ(bar.maximum, 15);
        EXPECT_EQ(bar.position, 15);
        const std::vector<std::string> last(bar.actions.end() - 3, bar.actions.end());
        EXPECT_EQ(last, (std::vector<std::string>{std::to_string(c.first), std::to_string(c.first + 1),
                                                  std::to_string(c.first + 2)}));
        EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    }
    // The median shows its window (one step per row) only when asked.
    for (bool visible : {true, false}) {
        StdRecordingDialogHandler dialogs;
        auto out = MakeOutput(16, 14);
        IPG_FILTER_PROCESSING op(in.get());
        op.SetImaOut(out.get());
        op.SetTools(505);
        const std::vector<int> ones(25, 1);
        op.SetUserFilter(ones.data(), 5, 5);
        op.setWaitbarVisible(visible);
        ASSERT_TRUE(op.Apply());
        ASSERT_EQ(dialogs.waitBars.size(), visible ? 1u : 0u);
        if (!visible) continue;
        EXPECT_EQ(dialogs.waitBars[0]->title, "filtrage Médian");
        EXPECT_EQ(dialogs.waitBars[0]->maximum, 5 * 10);
        EXPECT_EQ(dialogs.waitBars[0]->position, 5 * 10);
    }
}

}  // namespace
