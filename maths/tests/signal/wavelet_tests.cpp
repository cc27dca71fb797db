// Wavelet denoising: a-trous filtering, undecimated transform levels, band statistics, ratio tables,
// adaptive shrinkage of a band and the denoising of MR images.
#include <Maths/mth_wavelet.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using WD = MTH_WAVELET_DENOISING;

// Builds a matrix from values listed row by row. The list must hold rows * cols entries, as its
// length is passed on as the number of values to copy.
MTH_MATRIX Matrix(int rows, int cols, const std::vector<double>& values) {
    MTH_MATRIX m(rows, cols, MTH_TYPE_DOUBLE);
    m.SetVector(values.data(), static_cast<int>(values.size()));
    return m;
}

MTH_MATRIX Filled(int rows, int cols, double v) {
    MTH_MATRIX m(rows, cols, MTH_TYPE_DOUBLE);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.Set(r, c, v);
    return m;
}

// Flattens a matrix row by row, so that a single EXPECT_EQ can compare it as a whole and print the
// difference.
std::vector<double> Elements(const MTH_MATRIX& m) {
    std::vector<double> v;
    for (int r = 0; r < m.GetNbRows(); ++r)
        for (int c = 0; c < m.GetNbCols(); ++c) v.push_back(m.Get(r, c));
    return v;
}

TEST(Wavelet, FilteringStepWithHolesAndMirroredEnds) {
    // The expected numbers fit weights 1, 3, 3, 1 over 8 at offsets -1, 0, 1, 2 for H, and half
    // the difference to the next sample for G. Offsets are multiplied by 2^level. Past an end the
    // signal is mirrored with the end sample repeated: the first value is (1 + 3 + 6 + 3) / 8 =
    // 1.625.
    const double x[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const double* taps;
        int level;
        std::vector<double> expected;
    } cases[] = {
        {WD::H, 0, {1.625, 2.5, 3.5, 4.5, 5.5, 6.5, 7.375, 7.75}},
        {WD::G, 0, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0}},
        {WD::H, 1, {2.375, 3.125, 4.0, 5.0, 5.875, 6.625, 7.0, 7.0}},
        {WD::G, 1, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, -0.5}},
    };
    for (const auto& k : cases) {
        std::vector<double> out(8);
        ASSERT_TRUE(WD::WaveletTransform1D(x, k.taps, out.data(), k.level, 8, WD::FilterLength));
        // Exact comparison works because the sums are small integers divided by 8 or 2, which
        // binary doubles hold without rounding.
        EXPECT_EQ(out, k.expected) << "level " << k.level;
    }
    // In place gives the same.
    std::vector<double> inPlace(x, x + 8);
    ASSERT_TRUE(WD::WaveletTransform1D(inPlace.data(), WD::H, inPlace.data(), 1, 8, WD::FilterLength));
    EXPECT_EQ(inPlace, cases[2].expected);
}

TEST(Wavelet, LevelTooLargeForTheSignalIsRefused) {
    const std::vector<double> x(8, 1.0);
    // A level fits when half the filter length times 2^level does not exceed the signal length. A
    // negative level is refused, and so is 40, for which a shift of a 32-bit int would be
    // undefined.
    const struct {
        const double* taps;
        int length, level, n;
        bool fits;
    } cases[] = {
        {WD::H, WD::FilterLength, 2, 8, true},  // reaches 2 x 4 = 8 samples
        {WD::H, WD::FilterLength, 3, 8, false},          {WD::G, WD::FilterLength, 2, 7, false},
        {WD::K, WD::ReconstructionLength, 1, 6, true},  // reaches 3 x 2 = 6
        {WD::Hr, WD::ReconstructionLength, 1, 5, false}, {WD::H, WD::FilterLength, -1, 8, false},
        {WD::H, WD::FilterLength, 40, 8, false},
    };
    for (const auto& k : cases) {
        // The output starts at -7 so that a refused call can be shown to have written nothing.
        std::vector<double> out(8, -7.0);
        EXPECT_EQ(WD::WaveletTransform1D(x.data(), k.taps, out.data(), k.level, k.n, k.length), k.fits)
            << "level " << k.level << " n " << k.n;
        if (!k.fits) {
            EXPECT_EQ(out, std::vector<double>(8, -7.0));
        }
    }

    MTH_MATRIX image = Filled(8, 16, 1.0);
    std::vector<double> a(128), b(128), c(128), d(128);
    // The shorter side decides: level 2 reaches 8 samples and the image has 8 rows. Level 3 is too
    // far, and 9 announced rows disagree with the matrix.
    EXPECT_TRUE(WD::RedundantWaveletTransform(image, a.data(), b.data(), c.data(), d.data(), 2, 8, 16));
    EXPECT_FALSE(WD::RedundantWaveletTransform(image, a.data(), b.data(), c.data(), d.data(), 3, 8, 16));
    EXPECT_FALSE(WD::RedundantWaveletTransform(image, a.data(), b.data(), c.data(), d.data(), 0, 9, 16));
    MTH_MATRIX result(8, 16, MTH_TYPE_DOUBLE);
    // The inverse uses the longer reconstruction filters, so its limit comes earlier. Level 1
    // reaches 3 x 2 = 6 of the 8 rows, while level 2 would need 12 although the forward transform
    // still accepts it.
    EXPECT_TRUE(WD::RedundantInverseWaveletTransform(result, a.data(), b.data(), c.data(), d.data(), 1));
    EXPECT_FALSE(WD::RedundantInverseWaveletTransform(result, a.data(), b.data(), c.data(), d.data(), 2));
}

TEST(Wavelet, ForwardThenInverseIsExactInTheInterior) {
    std::mt19937 gen(1234);
    std::uniform_real_distribution<double> dist(-100.0, 100.0);
    const int n = 40;
    MTH_MATRIX image(n, n, MTH_TYPE_DOUBLE);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) image.Set(r, c, dist(gen));

    for (int level : {0, 1}) {
        std::vector<double> a(n * n), b(n * n), cd(n * n), d(n * n);
        ASSERT_TRUE(
            WD::RedundantWaveletTransform(image, a.data(), b.data(), cd.data(), d.data(), level, n, n));
        // Copied before the inverse runs, since that call overwrites the bands it is given.
        const std::vector<double> before = a;
        MTH_MATRIX result(n, n, MTH_TYPE_DOUBLE);
        ASSERT_TRUE(
            WD::RedundantInverseWaveletTransform(result, a.data(), b.data(), cd.data(), d.data(), level));
        EXPECT_NE(a, before);  // the bands are working space
        // The distance between filter taps at this level. The margins left out below, 3s at the
        // start and 2s at the end, are where mirrored samples enter the reconstruction and
        // exactness is not asked for.
        const int s = 1 << level;
        int exact = 0;
        for (int r = 3 * s; r <= n - 1 - 2 * s; ++r)
            for (int c = 3 * s; c <= n - 1 - 2 * s; ++c) {
                EXPECT_NEAR(result.Get(r, c), image.Get(r, c), 1e-11) << r << ", " << c << " level " << level;
                ++exact;
            }
        // Guards the loop bounds themselves: indices 3 to 37 give 35 positions per axis at level
        // 0, and 6 to 35 give 30 at level 1.
        EXPECT_EQ(exact, level == 0 ? 35 * 35 : 30 * 30);
    }
}

TEST(Wavelet, ConstantImageHasNoDetailAndComesBack) {
    // 3.25 has a short binary form, so the smoothing weights reproduce it without rounding and the
    // detail weights cancel to zero. That is why the bands are compared exactly.
    const double v = 3.25;
    MTH_MATRIX image = Filled(16, 12, v);
    for (int level : {0, 1, 2}) {
        std::vector<double> a(192), b(192), c(192), d(192);
        ASSERT_TRUE(
            WD::RedundantWaveletTransform(image, a.data(), b.data(), c.data(), d.data(), level, 16, 12));
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i], v);
            ASSERT_EQ(b[i], 0.0);
            ASSERT_EQ(c[i], 0.0);
            ASSERT_EQ(d[i], 0.0);
        }
        if (level < 2) {
            MTH_MATRIX result(16, 12, MTH_TYPE_DOUBLE);
            ASSERT_TRUE(
                WD::RedundantInverseWaveletTransform(result, a.data(), b.data(), c.data(), d.data(), level));
            for (double e : Elements(result)) ASSERT_NEAR(e, v, 1e-12);
        }
    }
}

TEST(Wavelet, ObjectKeepsItsOwnCopyAndComputesOneLevelApproximation) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(0.0, 50.0);
    MTH_MATRIX image(12, 10, MTH_TYPE_DOUBLE);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 10; ++c) image.Set(r, c, dist(gen));
    // A separate copy is taken because the source is zeroed further down, and the reference
    // transform still needs the original values.
    const MTH_MATRIX original = image;
    WD object(&image);
    EXPECT_EQ(object.GetThrFactor(), 2.0);
    EXPECT_EQ(object.GetWindowSize(), 5);
    image.SetZero();  // the caller's matrix is not the object's

    std::vector<double> approx(120), a(120), b(120), c(120), d(120);
    ASSERT_TRUE(object.ComputeApproximation(approx.data(), 1, 12, 10));
    ASSERT_TRUE(WD::RedundantWaveletTransform(original, a.data(), b.data(), c.data(), d.data(), 1, 12, 10));
    // The approximation must equal the first band of the full transform bit for bit, so both have
    // to use the same filters in the same order.
    EXPECT_EQ(approx, a);
    // Thirteen rows do not match the stored image of twelve. An object built from a null pointer
    // can exist as well, but it has nothing to approximate and must report failure.
    EXPECT_FALSE(object.ComputeApproximation(approx.data(), 1, 13, 10));
    EXPECT_FALSE(WD(nullptr).ComputeApproximation(approx.data(), 0, 8, 8));
}

TEST(Wavelet, MaskTruncatesTheProductBeforeTheThreshold) {
    // Truncation is towards zero and the magnitude is then compared, with equality counting as
    // signal. At threshold 4, 3.9 becomes 3 and fails while -4.2 becomes -4 and passes; at
    // threshold 0 even a product of 0 is marked.
    const MTH_MATRIX product = Matrix(2, 3, {3.9, -4.2, 0.99, 1.0, -1.5, 0.0});
    const struct {
        double threshold;
        std::vector<double> mask;
    } cases[] = {
        {4.0, {0, 1, 0, 0, 0, 0}},
        {1.0, {1, 1, 0, 1, 1, 0}},
        {0.0, {1, 1, 1, 1, 1, 1}},
    };
    for (const auto& k : cases) {
        MTH_MATRIX mask(2, 3, MTH_TYPE_DOUBLE);
        ASSERT_TRUE(WD::InitMask(product, mask, 2, 3, k.threshold));
        EXPECT_EQ(Elements(mask), k.mask) << "threshold " << k.threshold;
    }
    // The mask is written as doubles of exactly cols columns; anything else is refused untouched.
    MTH_MATRIX floatMask(2, 3, MTH_TYPE_FLOAT);
    EXPECT_FALSE(WD::InitMask(product, floatMask, 2, 3, 1.0));
    MTH_MATRIX wide = Filled(2, 4, 5.0);
    EXPECT_FALSE(WD::InitMask(product, wide, 2, 3, 1.0));
    EXPECT_EQ(Elements(wide), std::vector<double>(8, 5.0));
    MTH_MATRIX mask(3, 3, MTH_TYPE_DOUBLE);
    EXPECT_FALSE(WD::InitMask(product, mask, 3, 3, 1.0));  // beyond the product

    // Untruncated, the product is compared as it stands.
    MTH_MATRIX exact(2, 3, MTH_TYPE_DOUBLE);
    // With truncation off, 0.99 is compared directly and meets the threshold of 0.99, so the
    // inclusive comparison holds here too. The negative products still count by magnitude.
    ASSERT_TRUE(WD::InitMask(product, exact, 2, 3, 0.99, false));
    EXPECT_EQ(Elements(exact), (std::vector<double>{1, 1, 1, 1, 1, 0}));
}

TEST(Wavelet, BandDenoisingMaskOnTheProductAsItStands) {
    // Products of 0.9 against the threshold (2 x 0.35)^2 = 0.49: truncated they are 0 (no signal,
    // the band is zeroed); as they stand every position is signal (odds 100), and with no noise
    // magnitude the band is kept.
    const MTH_MATRIX band = Filled(8, 8, 0.9), parent = Filled(8, 8, 1.0);
    // Denoising a band works from its arguments and the object's settings, so no image is needed.
    WD wd(nullptr);
    MTH_MATRIX result, mask;
    ASSERT_TRUE(wd.RemoveNoiseAdaptative(band, parent, 0.35, result, mask));
    EXPECT_EQ(Elements(result), std::vector<double>(64, 0.0));
    // The setting stays with the object, so the same call with the same inputs now takes the other
    // branch.
    wd.SetTruncatedProduct(false);
    ASSERT_TRUE(wd.RemoveNoiseAdaptative(band, parent, 0.35, result, mask));
    EXPECT_EQ(Elements(mask), std::vector<double>(64, 1.0));
    EXPECT_EQ(Elements(result), Elements(band));
}

TEST(Wavelet, MagnitudesAndNeighbourhoodActivitiesOfAClass) {
    // Picks the magnitudes of the band where the mask is 1, row by row: -3, 0 and -1 are selected
    // and 2 is skipped.
    EXPECT_EQ(WD::MagSectorRow(Matrix(2, 2, {1, 0, 1, 1}), Matrix(2, 2, {-3, 2, 0, -1})),
              (std::vector<double>{3, 0, 1}));
    EXPECT_TRUE(WD::MagSectorRow(Filled(2, 2, 0.0), Matrix(2, 2, {-3, 2, 0, -1})).empty());

    const MTH_MATRIX ones = Filled(3, 3, 1.0), twos = Filled(3, 3, 2.0);
    const std::vector<double> one = WD::NeighbEn_sector(ones, ones, twos, 1, 3, 3);
    ASSERT_EQ(one.size(), 1u);
    // The activity takes the sum of squares over the window, swaps the centre's own square for
    // that of the parent, and divides by the window area: 9 - 1 + 4 = 12, over 9.
    EXPECT_DOUBLE_EQ(one[0], std::sqrt((9.0 - 1.0 + 4.0) / 9.0));
    // A window of 2 has no centre position, so the result is empty.
    EXPECT_TRUE(WD::NeighbEn_sector(ones, ones, twos, 2, 3, 3).empty());

    // Only interior positions of the class count: a 5 x 5 band, window 3, class = the centre column.
    MTH_MATRIX band(5, 5, MTH_TYPE_DOUBLE), mask = Filled(5, 5, 0.0);
    // Values 5r + c differ at each position, so a window shifted by one row or column would give
    // another sum. The centre of the first window, at (1, 2), is 7, hence the 49 taken off below.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) band.Set(r, c, 5.0 * r + c);
    for (int r = 0; r < 5; ++r) mask.Set(r, 2, 1.0);
    const std::vector<double> act = WD::NeighbEn_sector(mask, band, Filled(5, 5, 0.0), 1, 5, 5);
    ASSERT_EQ(act.size(), 3u);  // rows 1 .. 3
    double S = 0.0;
    for (int r = 0; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) S += band.Get(r, c) * band.Get(r, c);
    EXPECT_DOUBLE_EQ(act[0], std::sqrt((S - 49.0) / 9.0));
}

TEST(Wavelet, HistogramOnNearestCentres) {
    // A value midway between two centres goes to the lower one: 2 counts for 0 and 6 for 4, while
    // 2.0000001 already belongs to 4. Values past the last centre, such as 100, are counted there.
    EXPECT_EQ(WD::Histogramme({0, 2, 2.0000001, 5, 6, 7, 100}, {0, 4, 8}), (std::vector<int>{2, 3, 2}));
    // Here -5 lands in no bin, and in the next line neither do -2e9 and NaN. They have to be
    // dropped before they become an index.
    EXPECT_EQ(WD::Histogramme({-5, 1, 3}, {4}), (std::vector<int>{2}));
    EXPECT_EQ(WD::Histogramme({-2e9, std::nan(""), 1}, {0, 4}), (std::vector<int>{1, 0}));
    EXPECT_TRUE(WD::Histogramme({1, 2}, {}).empty());
}

TEST(Wavelet, PolynomialFits) {
    // Coefficients come highest power first: through (4, 0) and (8, 2) the line is 0.5x - 2,
    // returned as 0.5 and -2.
    const struct {
        std::vector<int> x;
        std::vector<double> y;
        int degree;
        std::vector<double> p;
    } cases[] = {
        {{0, 1, 2}, {1, 3, 5}, 1, {2, 1}},
        {{4, 8}, {0, 2}, 1, {0.5, -2}},
        {{-1, 0, 1, 2, 3}, {6, 1, 0, 3, 10}, 2, {2, -3, 1}},  // 2x^2 - 3x + 1
    };
    for (const auto& k : cases) {
        const std::vector<double> p = WD::PolynomeFitting(k.x, k.y, k.degree);
        ASSERT_EQ(p.size(), k.p.size());
        for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], k.p[i], 1e-12);
    }
    // One point cannot determine a line, and lists of different lengths cannot be paired; both
    // give an empty result.
    EXPECT_TRUE(WD::PolynomeFitting({1}, {1}, 1).empty());
    EXPECT_TRUE(WD::PolynomeFitting({1, 2}, {1}, 1).empty());
}

// A band whose magnitudes are the bin centres 0, 4, 8, ...: `signal[i]` positions of the signal
// class and `noise[i]` of the noise class at magnitude 4 i (alternating signs).
struct ClassBand {
    MTH_MATRIX band, mask;
};
// Lays both classes out as a single row with a mask of the same length. The noise list is indexed
// by the length of the signal list, so it must be at least as long.
ClassBand MakeClassBand(const std::vector<int>& signal, const std::vector<int>& noise) {
    std::vector<double> values, classes;
    for (size_t i = 0; i < signal.size(); ++i) {
        for (int k = 0; k < signal[i]; ++k) {
            // For bin 3 the values run 12, -12, 12 and so on. The changing sign makes sure that
            // the tables are built from magnitudes.
            values.push_back((k % 2 ? -4.0 : 4.0) * static_cast<double>(i));
            classes.push_back(1.0);
        }
        for (int k = 0; k < noise[i]; ++k) {
            values.push_back((k % 2 ? 4.0 : -4.0) * static_cast<double>(i));
            classes.push_back(0.0);
        }
    }
    const int n = static_cast<int>(values.size());
    return {Matrix(1, n, values), Matrix(1, n, classes)};
}

TEST(Wavelet, LikelihoodTableOneLine) {
    // Density ratios 2^(2i - 5): the log ratio is a line through every usable bin.
    const ClassBand cb = MakeClassBand({1, 2, 4, 8, 16, 32}, {32, 16, 8, 4, 2, 1});
    bool ok = false;
    const std::vector<double> table = WD::ApproxLikelihoodRatio(cb.mask, cb.band, ok);
    ASSERT_TRUE(ok);
    // One entry for each integer magnitude from 0 to the largest in the band, 4 x 5 = 20.
    ASSERT_EQ(table.size(), 21u);  // M = 20
    for (int m = 0; m <= 20; ++m)
        EXPECT_NEAR(table[static_cast<size_t>(m)], std::pow(2.0, m / 2.0 - 5.0), 1e-12);
}

TEST(Wavelet, LikelihoodTableTwoLinesAroundTheChangeOfSign) {
    const std::vector<int> signal{1, 2, 4, 16, 16, 32}, noise{32, 16, 16, 4, 2, 1};
    const ClassBand cb = MakeClassBand(signal, noise);
    bool ok = false;
    const std::vector<double> table = WD::ApproxLikelihoodRatio(cb.mask, cb.band, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(table.size(), 21u);
    // Equal class sizes: y_k = ln(signal / noise); the first y >= 0 is k = 3 (centre 12). Segment
    // one is k = 0 .. 3 (least squares), segment two k = 2 .. 3 (e = round(2 x 6 / 3) = 4).
    std::vector<double> y;
    for (size_t i = 0; i < signal.size(); ++i) y.push_back(std::log(double(signal[i]) / noise[i]));
    const double u[] = {0, 4, 8, 12};
    double su = 0, sy = 0, suu = 0, suy = 0;
    for (int k = 0; k < 4; ++k) {
        su += u[k];
        sy += y[static_cast<size_t>(k)];
        suu += u[k] * u[k];
        suy += u[k] * y[static_cast<size_t>(k)];
    }
    // Least-squares line through four points. With ln 2 as the unit, the y values are -5, -3, -2
    // and 2, which gives a slope of 0.55 and an intercept of -5.3.
    const double a1 = (4 * suy - su * sy) / (4 * suu - su * su);
    const double b1 = (sy - a1 * su) / 4;
    // Two points fix the second line exactly. It rises from ln(1/4) at 8 to ln 4 at 12, so the
    // ratio is 2^(m - 10).
    const double a2 = (y[3] - y[2]) / 4.0;
    const double b2 = y[2] - a2 * 8.0;
    // The first line covers magnitudes up to and including 12, the second takes over from 13. The
    // table jumps there, from about 2.46 to 8, so checking both sides of the border shows which
    // line was used.
    for (int m : {0, 5, 12}) EXPECT_NEAR(table[static_cast<size_t>(m)], std::exp(a1 * m + b1), 1e-9) << m;
    for (int m : {13, 20}) EXPECT_NEAR(table[static_cast<size_t>(m)], std::exp(a2 * m + b2), 1e-9) << m;
}

TEST(Wavelet, RatioTablesFailThroughTheirFlag) {
    // The flag is set to true before each call, so a false afterwards must have been written by
    // that call.
    bool ok = true;
    // Magnitudes up to 15: at most 4 bins.
    const ClassBand small = MakeClassBand({5, 5, 5, 5}, {5, 5, 5, 5});
    EXPECT_TRUE(WD::ApproxLikelihoodRatio(small.mask, small.band, ok).empty());
    EXPECT_FALSE(ok);

    // Every usable bin more likely under noise (the signal mass sits where noise has none): no split.
    ok = true;
    const ClassBand noisy = MakeClassBand({1, 1, 1, 1, 1, 100}, {10, 10, 10, 10, 10, 0});
    EXPECT_TRUE(WD::ApproxLikelihoodRatio(noisy.mask, noisy.band, ok).empty());
    EXPECT_FALSE(ok);

    // No noise class at all: no density to divide by.
    ok = true;
    const ClassBand allSignal = MakeClassBand({5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(WD::ApproxLikelihoodRatio(allSignal.mask, allSignal.band, ok).empty());
    EXPECT_FALSE(ok);

    // Activities need interior positions: a band one row high has none in either class.
    ok = true;
    const ClassBand line = MakeClassBand({1, 2, 4, 8, 16, 32}, {32, 16, 8, 4, 2, 1});
    EXPECT_TRUE(WD::ApproxPriorRatio(line.mask, line.band, line.band, 3, ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    // A window of 0 has to end in the same way, with an empty table and the flag cleared.
    EXPECT_TRUE(WD::ApproxPriorRatio(line.mask, line.band, line.band, 0, ok).empty());
    EXPECT_FALSE(ok);
}

TEST(Wavelet, ShrinkFactors) {
    // r xi eta = 1 halves; the magnitude index is capped at the table's last entry.
    const MTH_MATRIX band = Matrix(2, 2, {0.5, -5.0, 1.0, 0.0});
    const MTH_MATRIX parent = Filled(2, 2, 0.0);
    std::vector<double> shrink;
    ASSERT_TRUE(WD::AdaptEnergy(band, parent, shrink, {1.0, 3.0}, {1.0}, 1.0, 3));
    EXPECT_EQ(shrink, (std::vector<double>{0.5, 0.75, 0.75, 0.5}));

    // The activity picks the eta entry: 1 x 1 window (size 1), activity = |parent|.
    ASSERT_TRUE(WD::AdaptEnergy(Filled(1, 3, 0.0), Matrix(1, 3, {0.0, 1.5, 9.0}), shrink, {1.0},
                                {1.0, 3.0, 7.0}, 2.0, 1));
    EXPECT_EQ(shrink, (std::vector<double>{2.0 / 3.0, 6.0 / 7.0, 14.0 / 15.0}));

    // An empty table has no last entry to cap at, and a parent of another shape has no matching
    // positions, so both calls are refused.
    EXPECT_FALSE(WD::AdaptEnergy(band, parent, shrink, {}, {1.0}, 1.0, 3));
    EXPECT_FALSE(WD::AdaptEnergy(band, Filled(2, 3, 0.0), shrink, {1.0}, {1.0}, 1.0, 3));
}

TEST(Wavelet, BandDenoisingZeroesCopiesOrShrinks) {
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> small(-15.0, 15.0);
    MTH_MATRIX band(16, 16, MTH_TYPE_DOUBLE);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) band.Set(r, c, small(gen));
    WD wd(nullptr);

    // Three ways to finish without a usable shrinkage. The call still succeeds: with no signal the
    // band is zeroed, and where there is no noise or the tables fail it is returned as it came.
    const struct {
        const char* what;
        MTH_MATRIX parent;
        double sigma;
        bool zero;
    } cases[] = {
        {"sigma 0: every position signal, no noise magnitude", Filled(16, 16, 0.0), 0.0, false},
        {"no product reaches the threshold", Filled(16, 16, 0.0), 1.0, true},
        {"magnitudes up to 15: tables fail", band, 1.0, false},
    };
    for (const auto& k : cases) {
        MTH_MATRIX result, mask;
        ASSERT_TRUE(wd.RemoveNoiseAdaptative(band, k.parent, k.sigma, result, mask)) << k.what;
        ASSERT_EQ(result.GetNbRows(), 16);
        ASSERT_EQ(mask.GetNbCols(), 16);
        EXPECT_EQ(Elements(result), k.zero ? std::vector<double>(256, 0.0) : Elements(band)) << k.what;
    }

    // Fresh matrices are needed here, since the check that nothing was allocated would mean little
    // on results left from the loop.
    MTH_MATRIX result, mask;
    EXPECT_FALSE(wd.RemoveNoiseAdaptative(band, Filled(16, 8, 0.0), 1.0, result, mask));
    EXPECT_FALSE(result.IsAllocated());
}

TEST(Wavelet, BandDenoisingShrinksNoiseMoreThanSignal) {
    // Gaussian noise of sigma 10 everywhere; on the left half a checkerboard signal whose amplitude
    // grows from 10 to 104 down the rows, the parent band agreeing with it.
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 10.0);
    const int n = 48;
    MTH_MATRIX band(n, n, MTH_TYPE_DOUBLE), parent(n, n, MTH_TYPE_DOUBLE);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // The checkerboard has squares of 3 x 3 positions. At r = 4, c = 7 the square indices
            // 1 and 2 add up to an odd number, so the value is +(10 + 8) = 18.
            const double s = c < n / 2 ? ((r / 3 + c / 3) % 2 ? 1.0 : -1.0) * (10.0 + 2.0 * r) : 0.0;
            // Band and parent draw their noise separately, so their product is consistently large
            // just where the common signal s dominates.
            band.Set(r, c, s + noise(gen));
            parent.Set(r, c, s + noise(gen));
        }
    WD wd(nullptr);
    MTH_MATRIX result, mask;
    ASSERT_TRUE(wd.RemoveNoiseAdaptative(band, parent, 10.0, result, mask));
    double signal = 0, noiseOnly = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // Dividing the output by the input recovers the factor applied at this position. The
            // range checks then require that shrinking never flips a sign or enlarges a
            // coefficient. Each half has 48 x 24 = 1152 positions, the divisor used for the
            // averages.
            const double f = result.Get(r, c) / band.Get(r, c);
            ASSERT_GE(f, 0.0);
            ASSERT_LE(f, 1.0);
            (c < n / 2 ? signal : noiseOnly) += f / (n * n / 2);
        }
    EXPECT_GT(signal, 0.7);     // signal coefficients pass mostly whole
    EXPECT_LT(noiseOnly, 0.1);  // noise-only coefficients are mostly removed
}

TEST(Wavelet, ConstantImagesComeBackAsTheirRoundedMagnitude) {
    // The output is a rounded magnitude, so -2 comes back as 2 and the sign is lost.
    for (const auto& k : {std::pair<double, int>{3.6, 4}, {-2.0, 2}, {250.4, 250}}) {
        MTH_MATRIX image = Filled(16, 20, k.first);
        const std::vector<int> out = WD(&image).ApplyDenoisingMRImage();
        ASSERT_EQ(out.size(), 320u);
        for (int v : out) ASSERT_EQ(v, k.second) << k.first;
    }
}

TEST(Wavelet, ImagesThatCannotBeDenoisedAreRefused) {
    StdRecordingDialogHandler recorder;
    MTH_MATRIX floatImage(16, 16, MTH_TYPE_FLOAT);
    floatImage.SetZero();
    // One non-zero value keeps this image from also counting as entirely zero, so the element type
    // is the one reason left to refuse it.
    floatImage.Set(3, 3, 5.0);
    MTH_MATRIX withNaN = Filled(16, 16, 1.0);
    withNaN.Set(2, 5, std::nan(""));
    const MTH_MATRIX zero = Filled(16, 16, 0.0);
    const MTH_MATRIX narrow = Filled(16, 7, 1.0);
    const MTH_MATRIX none;
    // Each image breaks a single requirement, which ties each message to its own check. An
    // unallocated matrix and a null pointer share the same text.
    const struct {
        const MTH_MATRIX* image;
        const char* message;
    } cases[] = {
        {&none, "La matrice d'entrée est nulle!"},
        {nullptr, "La matrice d'entrée est nulle!"},
        {&floatImage, "La matrice d'entrée doit être de type double!"},
        {&narrow, "La matrice d'entrée doit avoir au moins 8 lignes et 8 colonnes!"},
        {&withNaN, "La matrice d'entrée contient des valeurs non finies!"},
        {&zero, "La matrice d'entrée est entièrement nulle!"},
    };
    for (const auto& k : cases) {
        // Cleared for each case, so that the size check below means exactly one message per
        // refusal.
        recorder.messages.clear();
        EXPECT_TRUE(WD(k.image).ApplyDenoisingMRImage().empty()) << k.message;
        ASSERT_EQ(recorder.messages.size(), 1u) << k.message;
        EXPECT_EQ(recorder.messages[0].text, k.message);
        EXPECT_EQ(recorder.messages[0].caption, "Information");
    }
}

// Piecewise-constant phantom (background, a square, a disc) with Rician noise of sigma `noise`.
void Phantom(int n, double noise, unsigned seed, MTH_MATRIX& clean, MTH_MATRIX& noisy) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g(0.0, noise);
    clean = MTH_MATRIX(n, n, MTH_TYPE_DOUBLE);
    noisy = MTH_MATRIX(n, n, MTH_TYPE_DOUBLE);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double v = 20.0;
            if (r >= 8 && r < 40 && c >= 10 && c < 34) v = 120.0;
            // The disc stays clear of the square: the nearest corner, (39, 33), is at a squared
            // distance of 25 + 121 = 146, just beyond 144. In a phantom of size 32 the disc lies
            // outside the image altogether.
            const double dr = r - 44.0, dc = c - 44.0;
            if (dr * dr + dc * dc < 12.0 * 12.0) v = 200.0;
            clean.Set(r, c, v);
            // The magnitude of a complex value with noise in both parts. It cannot be negative,
            // and in dark areas it lies above the true value on average.
            const double re = v + g(gen), im = g(gen);
            noisy.Set(r, c, std::sqrt(re * re + im * im));
        }
}

TEST(Wavelet, DenoisingAPhantomLowersTheError) {
    MTH_MATRIX clean, noisy;
    Phantom(64, 12.0, 2024, clean, noisy);
    const std::vector<int> out = WD(&noisy).ApplyDenoisingMRImage();
    ASSERT_EQ(out.size(), 64u * 64u);
    double before = 0.0, after = 0.0;
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) {
            const double v = clean.Get(r, c);
            before += (noisy.Get(r, c) - v) * (noisy.Get(r, c) - v);
            // The output is one row-by-row list of integers, so its rounding counts as part of the
            // error.
            after += (out[static_cast<size_t>(r * 64 + c)] - v) * (out[static_cast<size_t>(r * 64 + c)] - v);
        }
    // 4096 is the number of pixels, 64 x 64, which turns the sums into root mean square errors.
    before = std::sqrt(before / 4096.0);
    after = std::sqrt(after / 4096.0);
    EXPECT_LT(after, 0.7 * before) << "RMSE " << before << " -> " << after;
}

TEST(Wavelet, ScalingByPowersOfTwoOrFlippingSignLeavesEveryDecision) {
    // The normalised squared image is bit for bit the same, so the output is the same real image
    // scaled, rounded once: read it at a large scale and check the smaller ones against it.
    MTH_MATRIX clean, noisy;
    Phantom(32, 10.0, 77, clean, noisy);
    const std::vector<int> base = WD(&noisy).ApplyDenoisingMRImage();
    ASSERT_FALSE(base.empty());

    // A power of two changes just the exponent of a double, so the multiplication loses nothing.
    // The results still fit an int: a pixel of 200 becomes about 210 million.
    const double big = 1 << 20;
    const MTH_MATRIX bigImage = noisy * big;
    const std::vector<int> fine = WD(&bigImage).ApplyDenoisingMRImage();
    const MTH_MATRIX twice = noisy * 2.0;
    const std::vector<int> doubled = WD(&twice).ApplyDenoisingMRImage();
    const MTH_MATRIX flipped = noisy * -1.0;
    EXPECT_EQ(WD(&flipped).ApplyDenoisingMRImage(), base);
    ASSERT_EQ(fine.size(), base.size());
    ASSERT_EQ(doubled.size(), base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        const double s = fine[i] / big;  // within 2^-21 of the unrounded output
        // Rounding to an integer moves a value by at most 0.5, and the small extra covers the
        // error of s itself. For the doubled image that error doubles as well, so its allowance
        // does too.
        EXPECT_LE(std::fabs(base[i] - s), 0.5 + 1e-6) << i;
        EXPECT_LE(std::fabs(doubled[i] - 2.0 * s), 0.5 + 2e-6) << i;
    }
}

}  // namespace
