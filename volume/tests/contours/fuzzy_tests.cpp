// Fuzzy memberships of contoured slices: the 4-connected labelling, the direction codes and
// S-curve, membership images of disc phantoms, and the refinement of membership stacks.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_fuzzy.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "contour_test_util.h"
#include "contours/vol_fuzzy_internal.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Checks the steps that turn contoured slices into fuzzy memberships, from the labelling of
// regions up to refined stacks and volumes. Expected results come from hand-worked cases, from
// OpenCV where it is available, from a second evaluation in double precision, and from comparing
// two ways of computing the same thing. Grid and Label feed digit pictures to the labelling,
// Phantom and Objects supply an image with its contour list to the membership computation, and
// FuzzyVolume wraps stored memberships for the volume form of the resampling. Images and stacks
// are flat arrays, row by row and then slice by slice, so each index here depends on that order.
std::vector<float> Grid(int w, int h, const std::vector<const char*>& rows) {
    std::vector<float> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = rows[y][x] == '1' ? 1.0f : 0.0f;
    return v;
}

// The vector is taken by value because the labels are written into the buffer itself: the caller's
// image stays as it was and can still be compared with the result.
std::vector<float> Label(std::vector<float> v, int w, int h) {
    float* p = v.data();
    EXPECT_TRUE(Vol_ComputeConnectednessLabeling4(&p, w, h));
    return v;
}

}  // namespace

// The rules under test: 0 stays 0, a region of ones that reaches the border through 4-neighbours
// keeps 1, and an enclosed region gets a label from 2 upward. In the U, the arms at columns 2 and
// 6 start as separate regions and meet in the bottom row, where the smaller label, 2, wins for
// both.
TEST(FuzzyLabelling, SmallImagesByHand) {
    struct Case {
        const char* name;
        std::vector<const char*> rows;
        // One character for each pixel, so a case can only expect labels up to 9.
        std::vector<const char*> expected;  // label digits
    };
    const std::vector<Case> cases = {
        {"all ones reach the border",
         {"11111", "11111", "11111", "11111", "11111"},
         {"11111", "11111", "11111", "11111", "11111"}},
        {"ring encloses the centre",
         {"1111111", "1111111", "1100011", "1101011", "1100011", "1111111", "1111111"},
         {"1111111", "1111111", "1100011", "1102011", "1100011", "1111111", "1111111"}},
        {"U arms merge to the smaller label",
         {"000000000", "001000100", "001000100", "001000100", "001111100", "000000000"},
         {"000000000", "002000200", "002000200", "002000200", "002222200", "000000000"}},
        // Reached only through the right and the bottom border.
        {"right border",
         {"00000", "00000", "00111", "00000", "00000"},
         {"00000", "00000", "00111", "00000", "00000"}},
        {"bottom border",
         {"00000", "00000", "01000", "01000", "01000"},
         {"00000", "00000", "01000", "01000", "01000"}},
        // Two enclosed regions: labels in raster order, the second keeps its provisional 3.
        {"two islands", {"000000", "010010", "000000", "000000"}, {"000000", "020030", "000000", "000000"}},
    };
    for (const Case& c : cases) {
        // The width is taken from the first row; the other rows must be as long, since Grid and
        // the comparison index them up to w.
        const int w = static_cast<int>(std::string(c.rows[0]).size());
        const int h = static_cast<int>(c.rows.size());
        const std::vector<float> out = Label(Grid(w, h, c.rows), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(out[static_cast<size_t>(y) * w + x], static_cast<float>(c.expected[y][x] - '0'))
                    << c.name << " at " << x << "," << y;
    }
}

// The interior of 398 x 398 pixels holds 79202 isolated ones, far more labels than a 16-bit signed
// table index could number.
TEST(FuzzyLabelling, CheckerboardNeedsMoreLabelsThanAFixedTable) {
    const int n = 400;
    std::vector<float> v(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) v[static_cast<size_t>(y) * n + x] = (x + y) % 2 == 0 ? 1.0f : 0.0f;
    const std::vector<float> out = Label(v, n, n);
    // Every interior 1 pixel is its own region; none touches a border 1 pixel (4-neighbours alternate).
    std::set<float> labels;
    size_t ones = 0;
    float expected = 2.0f;
    for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x < n - 1; ++x) {
            if ((x + y) % 2 != 0) continue;
            ++ones;
            EXPECT_EQ(out[static_cast<size_t>(y) * n + x], expected);
            // Labels must follow raster order without gaps, from 2 to 79203. A float holds whole
            // numbers of this size exactly, so they can be compared for equality.
            expected += 1.0f;
            labels.insert(out[static_cast<size_t>(y) * n + x]);
        }
    // As many distinct labels as pixels means that no two regions share one.
    EXPECT_EQ(labels.size(), ones);
    EXPECT_GT(labels.size(), 32000u);
}

#ifdef KESTRANO_HAVE_OPENCV
// The two labellings number their regions differently, so only the partition is compared: which
// pixels belong together, and which regions touch the border.
TEST(FuzzyLabelling, RandomImagesPartitionLikeOpenCv) {
    std::mt19937 random(79);
    for (int trial = 0; trial < 300; ++trial) {
        // Sides run from 3 to 16, and 3 is the smallest that leaves an interior pixel. The density
        // runs from 0.35 to 0.647, for sparse as well as merged regions.
        const int w = 3 + static_cast<int>(random() % 14);
        const int h = 3 + static_cast<int>(random() % 14);
        const double density = 0.35 + 0.3 * (random() % 100) / 100.0;
        std::bernoulli_distribution bit(density);
        std::vector<float> v(static_cast<size_t>(w) * h);
        cv::Mat image(h, w, CV_8U);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool on = bit(random);
                v[static_cast<size_t>(y) * w + x] = on ? 1.0f : 0.0f;
                image.at<uint8_t>(y, x) = on ? 1 : 0;
            }
        cv::Mat reference;
        // Connectivity must be 4, as in the labelling under test; with 8, diagonal neighbours
        // would join and the partitions differ. CV_32S matches the at<int> reads below, and label
        // 0 is the background.
        const int count = cv::connectedComponents(image, reference, 4, CV_32S);
        // Filled in a pass of its own, because a region may reach the border at a pixel that comes
        // after its interior pixels in scan order. Entry 0 may be set too, but background is dealt
        // with before the table is read.
        std::vector<bool> touchesBorder(static_cast<size_t>(count), false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                    touchesBorder[reference.at<int>(y, x)] = true;
        const std::vector<float> out = Label(v, w, h);
        // Two maps are needed to prove a one-to-one match: toOurs catches a region split over
        // several labels, toReference catches two regions merged under one label.
        std::map<int, float> toOurs;
        std::map<float, int> toReference;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t p = static_cast<size_t>(y) * w + x;
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                    ASSERT_EQ(out[p], v[p]) << "border pixels keep their values";
                    continue;
                }
                const int ref = reference.at<int>(y, x);
                if (ref == 0) {
                    ASSERT_EQ(out[p], 0.0f);
                    continue;
                }
                if (touchesBorder[ref]) {
                    ASSERT_EQ(out[p], 1.0f) << "trial " << trial << " at " << x << "," << y;
                    continue;
                }
                ASSERT_GE(out[p], 2.0f);
                // emplace leaves an existing entry alone, so the returned iterator leads to the
                // label first seen for this region, and later pixels must agree with it.
                auto a = toOurs.emplace(ref, out[p]);
                ASSERT_EQ(a.first->second, out[p]) << "trial " << trial << ": one region, one label";
                auto b = toReference.emplace(out[p], ref);
                ASSERT_EQ(b.first->second, ref) << "trial " << trial << ": one label, one region";
            }
    }
}
#endif

// The code is the index of the largest response plus one, so the 9 at k = 6 gives 7. On a tie the
// response tested later wins, and the order of testing is not that of the indices: eight equal
// responses give 4 because k = 3 comes last. Code 0 means no direction was found.
TEST(FuzzyMembership, DirectionCodesAndTies) {
    struct Case {
        std::vector<int32_t> responses;
        int code;
    };
    const std::vector<Case> cases = {
        {{9, 0, 0, 0, 9, 0, 0, 0}, 1},  // k = 0 is tested after k = 4
        {{9, 0, 0, 9, 0, 0, 0, 0}, 4},  // k = 3 is tested last
        {{5, 5, 5, 5, 5, 5, 5, 5}, 4}, {{1, 2, 3, 4, 5, 6, 9, 8}, 7},
        {{0, 0, 0, 0, 0, 0, 0, 7}, 8}, {{-1, -2, -3, -1, -5, -6, -1, -8}, 0},  // none reaches 0
    };
    for (const Case& c : cases) EXPECT_EQ(Vol_DirectionCode(c.responses.data()), c.code);
}

// The curve falls from 1 at lmin to 0 at lmax and is flat beyond them. With t = (v - lmin) / (lmax
// - lmin) the first half is 1 - 2 t^2 and the second 2 (1 - t)^2: v = 150 has t = 0.25 and gives 1
// - 0.125 = 0.875, v = 250 has t = 0.75 and gives 0.125.
TEST(FuzzyMembership, SCurveByHand) {
    struct Case {
        int v, lmin, lmax;
        float expected;
    };
    const std::vector<Case> cases = {
        {100, 100, 300, 1.0f}, {50, 100, 300, 1.0f},    {200, 100, 300, 0.5f},   {300, 100, 300, 0.0f},
        {400, 100, 300, 0.0f}, {150, 100, 300, 0.875f}, {250, 100, 300, 0.125f},
    };
    for (const Case& c : cases) EXPECT_NEAR(Vol_SCurve(c.v, c.lmin, c.lmax), c.expected, 1e-6f) << c.v;
}

namespace {

// A disc phantom of 60 x 60 pixels: inside / outside values, seeded Gaussian noise, a contour of
// radius 14 on the disc's edge.
std::unique_ptr<DCM_STRUCT> Phantom(const char* modality, int inside, int outside, double noise,
                                    unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    SliceGeometry g;
    auto image = MakeSlice(modality, 60, 60, g, [&](int x, int y) {
        const double d = std::hypot(x - 30.0, y - 30.0);
        const double base = d <= 14.0 ? inside : outside;
        // No random number is drawn when the noise is 0, and values are rounded to the nearest
        // integer rather than cut, so the noise is not shifted towards 0.
        return static_cast<int>(std::lround(base + (noise > 0 ? gauss(random) : 0.0)));
    });
    AddDisc(image.get(), "Disc", 30.0f, 30.0f, 14.0f);
    return image;
}

// The pointers still belong to the image, which has to outlive the list.
std::vector<OBJ_OBJECT*> Objects(DCM_STRUCT* image) {
    std::vector<OBJ_OBJECT*> v;
    for (int i = 0; i < image->Objects->GetCount(); ++i) v.push_back(image->Objects->GetAt(i));
    return v;
}

// The row length 60 is fixed, so this fits only the 60 x 60 images of these tests.
float At(const std::unique_ptr<float[]>& m, int x, int y) {
    return m[static_cast<size_t>(y) * 60 + x];
}

}  // namespace

TEST(FuzzyMembership, NoisyDiscPhantomsRiseTowardTheInside) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* modality;
        int inside, outside;
    };
    // Both polarities: the band is flipped where it comes out higher next to the outside.
    for (const Case& c : std::vector<Case>{{"CT", 1000, 200}, {"CT", 200, 1000}, {"PT", 3000, 500}}) {
        auto image = Phantom(c.modality, c.inside, c.outside, 20.0, 7);
        const auto objects = Objects(image.get());
        const std::unique_ptr<float[]> m = Vol_ComputeConfidenceImage(image.get(), &objects);
        ASSERT_TRUE(m);
        // Compared exactly: the centre lies 14 pixels from the contour, well clear of the partial
        // band, and must hold full membership.
        EXPECT_EQ(At(m, 30, 30), 1.0f) << c.modality;
        EXPECT_EQ(At(m, 2, 2), 0.0f);
        EXPECT_EQ(At(m, 57, 30), 0.0f);
        int between = 0;
        for (int i = 0; i < 3600; ++i) {
            EXPECT_GE(m[i], 0.0f);
            EXPECT_LE(m[i], 1.0f);
            if (m[i] > 0.0f && m[i] < 1.0f) ++between;
        }
        EXPECT_GT(between, 20) << "a band of partial memberships";
        // Along a radius the memberships fall from the inside to the outside.
        EXPECT_GE(At(m, 30 + 10, 30), At(m, 30 + 18, 30));
        // The contour has radius 14, so the two samples lie 4 pixels inside and 4 pixels outside
        // it. The level 0.5 must be crossed between them, for a dark disc as for a bright one.
        EXPECT_GT(At(m, 30 + 10, 30), 0.5f);
        EXPECT_LT(At(m, 30 + 18, 30), 0.5f);
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(FuzzyMembership, NoiselessImageKeepsItsBand) {
    // A ramp is locally linear: its noise measure is exactly 0, yet the two sides differ.
    SliceGeometry g;
    // The grey value depends on x alone, so the inside of the disc is brighter than the outside on
    // its left and darker on its right. Both directions of the band occur in one image.
    auto image = MakeSlice("MR", 60, 60, g, [](int x, int) { return 100 + 20 * x; });
    AddDisc(image.get(), "Disc", 30.0f, 30.0f, 14.0f);
    const auto objects = Objects(image.get());
    const std::unique_ptr<float[]> m = Vol_ComputeConfidenceImage(image.get(), &objects);
    ASSERT_TRUE(m);
    int partial = 0;
    for (int i = 0; i < 3600; ++i)
        if (m[i] > 0.0f && m[i] < 1.0f) ++partial;
    EXPECT_GT(partial, 10);
    EXPECT_EQ(At(m, 30, 30), 1.0f);
    EXPECT_EQ(At(m, 1, 1), 0.0f);

    // A uniform image: equal sides give the factor 0, nothing is enclosed.
    auto flat = MakeSlice("MR", 60, 60, g, [](int, int) { return 500; });
    AddDisc(flat.get(), "Disc", 30.0f, 30.0f, 14.0f);
    const auto flatObjects = Objects(flat.get());
    const std::unique_ptr<float[]> z = Vol_ComputeConfidenceImage(flat.get(), &flatObjects);
    // An image in which nothing is enclosed still yields a result, filled with zeros. An empty
    // pointer is the answer to unusable arguments, as the next test shows.
    ASSERT_TRUE(z);
    for (int i = 0; i < 3600; ++i) ASSERT_EQ(z[i], 0.0f);
}

TEST(FuzzyMembership, UnmanagedModalityReportsOncePerCall) {
    StdRecordingDialogHandler dialogs;
    auto image = Phantom("US", 1000, 200, 20.0, 3);
    const auto objects = Objects(image.get());
    const std::unique_ptr<float[]> m = Vol_ComputeConfidenceImage(image.get(), &objects);
    // Here an unmanaged modality only raises a message and the memberships are still computed,
    // whereas the resampling refuses it and returns nothing.
    ASSERT_TRUE(m);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "unmanaged modality : ComputeFuzzyContour");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(At(m, 30, 30), 1.0f);

    // With no contours, or with no image, there is nothing to compute and the result is an empty
    // pointer.
    std::vector<OBJ_OBJECT*> none;
    EXPECT_FALSE(Vol_ComputeConfidenceImage(image.get(), &none));
    EXPECT_FALSE(Vol_ComputeConfidenceImage(nullptr, &objects));
}

// ---- resampling along the slice axis ----

namespace {

// The formulas evaluated in double precision from hand-computed Gaussian widths and plateaus.
std::vector<double> Reference(const std::vector<double>& in, int X, int Y, int Z, double t, int f,
                              double sigma, int w) {
    const int N = Z * f;
    // Sigma is converted from millimetres to output slices, the unit of all distances below. For t
    // = 3 and f = 4 a slice is 0.75 mm, so s = 1.6974 / 0.75 = 2.263.
    const double s = sigma / (t / f);
    auto G = [s](double x) { return std::exp(-x * x / (2 * s * s)); };
    std::vector<double> out;
    const size_t plane = static_cast<size_t>(X) * Y;
    for (int k = 0; k < Z; ++k)
        for (int i = 0; i < f; ++i) {
            const int j = k * f + i;
            // The distance from the middle of the output stack, scaled so that it is 0 at j = N /
            // 2 and 1 at j = 0.
            const double u = std::fabs(j - N / 2.0) / (N * 0.5);
            // Attenuation towards the ends: 1 in the middle (u = 0) and (1 + 1/e) / 2, about
            // 0.684, at the first slice (u = 1).
            const double A = (1 + std::exp(-1.0)) / (1 + std::exp(u - 1));
            // The signed offset from the centre of the input slice, in output slices. f = 4 gives
            // -1.5, -0.5, 0.5, 1.5 and never 0; f = 3 gives -1, 0, 1.
            const double d = i - (f - 1) / 2.0;
            for (size_t p = 0; p < plane; ++p) {
                const double own = in[plane * k + p];
                // A neighbour beyond the end of the stack counts as 0, but its weight stays in the
                // denominator, so the end slices come out lower instead of being normalised again.
                const double prev = k > 0 ? in[plane * (k - 1) + p] : 0.0;
                const double next = k + 1 < Z ? in[plane * (k + 1) + p] : 0.0;
                double num, den;
                if (d < 0) {
                    // The slice's own weight is 1 on the plateau of half-width w and Gaussian
                    // outside it; the neighbour's distance is f less the offset and the plateau.
                    // With f = 4, w = 0 and d = -1.5 the weights are G(1.5) and G(2.5).
                    const double wc = -d <= w ? 1.0 : G(-d + w), wn = G(f - w + d);
                    num = wc * own + wn * prev, den = wc + wn;
                } else if (d > 0) {
                    const double wc = d <= w ? 1.0 : G(d + w), wn = G(f - w - d);
                    num = wc * own + wn * next, den = wc + wn;
                } else {
                    // This branch needs an odd f. The centre is equally far from both neighbours,
                    // so they share one weight and both enter the sum.
                    const double wn = G(f - w);
                    num = own + wn * (prev + next), den = 1 + 2 * wn;
                }
                // The cap comes after the attenuation: a mean slightly above 1 near an end may
                // fall below 1 by itself and is then not cut. Values are appended slice by slice,
                // which matches the index q in the comparison.
                out.push_back(std::min(1.0, A * num / den));
            }
        }
    return out;
}

}  // namespace

// Each case fixes sigma and the plateau by hand, so an error in the modality table cannot cancel
// out. For the second case the step is 5 / 20 = 0.25 and 0.44105 / 0.25 = 1.76, cut to w = 1.
TEST(FuzzyResample, StackAgainstDoublePrecisionFormulas) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        int modality;
        float t;
        int f;
        double sigma;  // by hand from the modality table
        int w;         // floor(max(h, 0) / (t / f)), h by hand
    };
    const std::vector<Case> cases = {
        {2, 3.0f, 4, 1.6974, 0},    // MR, h = -0.05245 raised to 0
        {2, 5.0f, 20, 1.9136, 1},   // MR, h = 0.44105, step 0.25
        {7, 10.0f, 10, 2.4541, 1},  // PT, h = 1.6748, step 1
        {1, 5.0f, 4, 2.1722, 0},    // CT at t = 5: the first line of sigma, h = 0.0956
        {1, 4.0f, 8, 1.8923, 0},    // CT at t = 4: h = -0.00005 raised to 0
        {1, 8.0f, 16, 2.3639, 1},   // CT above 5: sigma 0.0502 t + 1.9623, h = 0.67715, step 0.5
        {3, 6.0f, 6, 2.1601, 1},    // NM, h = 1.04285, step 1
        {2, 3.0f, 2, 1.6974, 0},    // even factor: two sides, no centre
        {2, 3.0f, 1, 1.6974, 0},    // factor 1: still mixed with both neighbours
    };
    const int X = 3, Y = 2, Z = 4;
    std::vector<float> in(X * Y * Z);
    std::mt19937 random(5);
    for (float& v : in) v = static_cast<float>(random() % 1001) / 1000.0f;
    in[0] = 1.7f;  // above 1: capped in the output
    // Copied only after in[0] is changed, so the reference sees the same input, the value above 1
    // included.
    const std::vector<double> ind(in.begin(), in.end());
    for (const Case& c : cases) {
        // Starts at a value no call can return, so a count left unset is noticed.
        int slices = -1;
        std::unique_ptr<float[]> out =
            Vol_ResampleFuzzyVolume(in.data(), X, Y, Z, c.t, c.f, c.modality, slices);
        ASSERT_TRUE(out);
        ASSERT_EQ(slices, Z * c.f);
        const std::vector<double> ref = Reference(ind, X, Y, Z, c.t, c.f, c.sigma, c.w);
        for (size_t q = 0; q < ref.size(); ++q) {
            // The tolerance allows for single precision in the code under test and for sigma being
            // given to four decimals.
            ASSERT_NEAR(out[q], ref[q], 2e-5)
                << "modality " << c.modality << " t " << c.t << " f " << c.f << " at " << q;
            ASSERT_LE(out[q], 1.0f);
        }
    }
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_FALSE(dialogs.waitBars.empty());
    EXPECT_EQ(dialogs.waitBars.back()->title, "Volume sampling ...");
}

// In a uniform stack the weighted mean of a slice and its neighbours is the value itself, so what
// remains in the interior is the attenuation, which can be checked without the weights.
TEST(FuzzyResample, UniformStacksAndEnds) {
    const int X = 2, Y = 2, Z = 4, f = 3;
    const double A0 = (1 + std::exp(-1.0)) / 2;
    EXPECT_NEAR(A0, 0.68394, 1e-5);
    std::vector<float> ones(X * Y * Z, 1.0f);
    int slices = 0;
    std::unique_ptr<float[]> out = Vol_ResampleFuzzyVolume(ones.data(), X, Y, Z, 3.0f, f, 2, slices);
    ASSERT_TRUE(out);
    const int N = Z * f;
    auto A = [N](int j) {
        return (1 + std::exp(-1.0)) / (1 + std::exp(std::fabs(j - N / 2.0) / (N / 2.0) - 1));
    };
    // Interior slices hold the attenuation alone.
    for (int j = f; j < (Z - 1) * f; ++j) EXPECT_NEAR(out[static_cast<size_t>(j) * X * Y], A(j), 1e-6) << j;
    // N / 2 = 6 is the middle of the 12 output slices, the place where the attenuation is exactly
    // 1.
    EXPECT_NEAR(out[static_cast<size_t>(N / 2) * X * Y], 1.0, 1e-6);
    // The centre of slice 0 misses its previous neighbour: A (G(f - w) + 1) / (2 G(f - w) + 1), w = 0.
    const double s = 1.6974 / (3.0 / f);
    const double G = std::exp(-(f * f) / (2 * s * s));
    // Output slice 1 is the centre of input slice 0. With s = 1.6974 and f = 3, G is about 0.210,
    // so the missing neighbour leaves 1.210 / 1.419 = 0.852 of the value; times A(1) = 0.741 that
    // makes about 0.631.
    EXPECT_NEAR(out[1 * X * Y], A(1) * (G + 1) / (2 * G + 1), 1e-6);

    std::vector<float> zeros(X * Y * Z, 0.0f);
    out = Vol_ResampleFuzzyVolume(zeros.data(), X, Y, Z, 3.0f, f, 2, slices);
    for (int q = 0; q < X * Y * N; ++q) ASSERT_EQ(out[q], 0.0f);
    // Even the first slice exceeds 1 before the cap: 5 x 0.684 x 0.627 is about 2.1.
    std::vector<float> big(X * Y * Z, 5.0f);
    out = Vol_ResampleFuzzyVolume(big.data(), X, Y, Z, 3.0f, f, 2, slices);
    for (int q = 0; q < X * Y * N; ++q) ASSERT_LE(out[q], 1.0f);
    EXPECT_EQ(out[static_cast<size_t>(N / 2) * X * Y], 1.0f);
}

TEST(FuzzyResample, RefusalsOfTheArrayForm) {
    StdRecordingDialogHandler dialogs;
    std::vector<float> in(2 * 2 * 3, 0.5f);
    int slices = 0;
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(in.data(), 2, 2, 3, 3.0f, 4, 4, slices));
    // The slice count, 3 x 4, is set even though the call is refused, so a caller has to judge
    // success by the returned pointer.
    EXPECT_EQ(slices, 12);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "unmanaged modality : ResampleFuzzyVolume");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    // The modality is refused before a wait bar is opened.
    EXPECT_TRUE(dialogs.waitBars.empty());
    // Clears the modality message, so that the check for an empty list below speaks for the silent
    // refusals only.
    dialogs.Clear();
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(in.data(), 2, 2, 1, 3.0f, 4, 2, slices));  // one slice
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(in.data(), 2, 2, 3, 0.0f, 4, 2, slices));  // no thickness
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(in.data(), 2, 2, 3, -1.0f, 4, 2, slices));
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(nullptr, 2, 2, 3, 3.0f, 4, 2, slices));
    EXPECT_TRUE(dialogs.messages.empty());
    // Factors of 0 and below mean 1.
    EXPECT_TRUE(Vol_ResampleFuzzyVolume(in.data(), 2, 2, 3, 3.0f, -5, 2, slices));
    // The factor -5 is taken as 1, so the three input slices stay three.
    EXPECT_EQ(slices, 3);
}

namespace {

// The values are memberships times 10000, slice by slice, and there must be X x Y x Z of them, as
// they are copied straight into the voxel buffer.
std::unique_ptr<VOL_STRUCT> FuzzyVolume(int X, int Y, int Z, const std::vector<int>& stored, int modality) {
    auto v = std::make_unique<VOL_STRUCT>(static_cast<unsigned>(X), static_cast<unsigned>(Y),
                                          static_cast<unsigned>(Z));
    v->SetFuzzy(true);
    v->SetModality(modality);
    // The volume form has no thickness argument; this voxel size takes that role and matches the
    // 3.0f passed to the array form in the test below.
    v->SetZVoxelSize(3.0);
    v->SetXVoxelSize(0.7);
    v->SetYVoxelSize(0.8);
    v->header->plan = 2;
    Vol_SetHeaderText(v->header->patientName, "PHANTOM");
    v->data->SetPrecision(10000.0f);
    std::copy(stored.begin(), stored.end(), v->data->GetIDataAddress());
    return v;
}

}  // namespace

TEST(FuzzyResample, VolumeFormLeavesItsInputAndMarksNoValue) {
    const int X = 2, Y = 1, Z = 3, f = 2;
    // Voxel 0: valued with a no-value neighbour above; voxel 1: no value in slice 1.
    const std::vector<int> stored = {4000, 6000, VOL_NO_VALUE, VOL_NO_VALUE, 8000, 10000};
    auto in = FuzzyVolume(X, Y, Z, stored, 2);
    // The caller provides the output at its final size: the same columns and rows, and the slices
    // times the factor.
    VOL_STRUCT out(static_cast<unsigned>(X), static_cast<unsigned>(Y), static_cast<unsigned>(Z * f));
    ASSERT_TRUE(Vol_ResampleFuzzyVolume(in.get(), f, &out));
    const int16_t* iv = in->data->GetIDataAddress();
    EXPECT_EQ(std::vector<int>(iv, iv + 6), stored) << "the input is never written";
    // Against the array form with no-value read as 0.
    const std::vector<float> asArray = {0.4f, 0.6f, 0.0f, 0.0f, 0.8f, 1.0f};
    int slices = 0;
    std::unique_ptr<float[]> expected = Vol_ResampleFuzzyVolume(asArray.data(), X, Y, Z, 3.0f, f, 2, slices);
    const int16_t* ov = out.data->GetIDataAddress();
    for (int j = 0; j < Z * f; ++j)
        for (int x = 0; x < X; ++x) {
            // Each output slice belongs to the input slice it refines, and that slice alone
            // decides on no-value. Output slices 2 and 3 come from input slice 1 and stay marked
            // although both neighbours have values; slices 0, 1, 4 and 5 are computed with slice 1
            // read as 0.
            const int k = j / f;
            if (Vol_IsNoValue(stored[k * X + x]))
                EXPECT_EQ(ov[j * X + x], VOL_NO_VALUE);
            else
                EXPECT_EQ(ov[j * X + x], static_cast<int>(std::lround(expected[j * X + x] * 10000.0)));
        }
    EXPECT_EQ(out.GetName(), "Resampled_Volume");
    EXPECT_EQ(out.GetComment(), "");
    EXPECT_TRUE(out.IsFuzzy());
    EXPECT_EQ(out.GetModality(), 2);
    EXPECT_EQ(out.GetPlan(), 2);
    // The thickness is divided among the refined slices: 3.0 / 2 = 1.5.
    EXPECT_DOUBLE_EQ(out.GetZVoxelSize(), 1.5);
    EXPECT_DOUBLE_EQ(out.GetXVoxelSize(), 0.7);
    EXPECT_EQ(out.data->GetPrecision(), 10000.0f);
    // The limits are those of the membership scale, not the smallest and largest voxel found.
    EXPECT_EQ(out.data->GetMin(), 0);
    EXPECT_EQ(out.data->GetMax(), 10000);
    EXPECT_EQ(Vol_HeaderText(out.header->patientName), "PHANTOM");
}

TEST(FuzzyResample, VolumeFormRefusalsWriteNothing) {
    StdRecordingDialogHandler dialogs;
    const std::vector<int> stored(2 * 2 * 3, 5000);
    auto in = FuzzyVolume(2, 2, 3, stored, 2);
    struct Case {
        const char* name;
        unsigned x, y, z;
        int modality;
        bool fuzzy;
    };
    const std::vector<Case> cases = {
        {"one slice short", 2, 2, 5, 2, true},
        {"other columns", 3, 2, 6, 2, true},
        {"not fuzzy", 2, 2, 6, 2, false},
        {"ultrasound", 2, 2, 6, 4, true},
    };
    for (const Case& c : cases) {
        // The same input serves all cases, so both properties are set anew each time; otherwise
        // the case that is not fuzzy would spoil the one after it.
        in->SetModality(c.modality);
        in->SetFuzzy(c.fuzzy);
        VOL_STRUCT out(c.x, c.y, c.z);
        // A fill value that no resampled result here would leave everywhere, so a single written
        // voxel gives a late refusal away.
        out.data->Init(77);
        EXPECT_FALSE(Vol_ResampleFuzzyVolume(in.get(), 2, &out)) << c.name;
        for (size_t q = 0; q < out.data->GetNbOfVoxels(); ++q)
            ASSERT_EQ(out.data->GetIDataAddress()[q], 77) << c.name;
        EXPECT_EQ(out.GetName(), "") << c.name;
    }
    // Only the ultrasound case raises a message. Wrong sizes and an input that is not fuzzy are
    // refused silently, so the caller learns of them from the return value alone.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "unmanaged modality : ResampleFuzzyVolume");
    VOL_STRUCT out(2, 2, 6);
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(nullptr, 2, &out));
    EXPECT_FALSE(Vol_ResampleFuzzyVolume(in.get(), 2, nullptr));
}

TEST(FuzzyMembership, NearestSidePixelShortcutMatchesTheWindowScan) {
    // Random side maps, some sparse (far candidates and the truncation rule), some dense (ties).
    std::mt19937 random(17);
    for (int trial = 0; trial < 60; ++trial) {
        const int W = 20 + static_cast<int>(random() % 70), H = 20 + static_cast<int>(random() % 70);
        // Side pixels in thousandths: 20 %, 2 % and 0.3 % in turn. The rest of the map is 0, and
        // the set pixels are split at random between sides 1 and 2.
        const unsigned density = trial % 3 == 0 ? 200 : trial % 3 == 1 ? 20 : 3;
        std::vector<unsigned char> side(static_cast<size_t>(W) * H);
        for (unsigned char& s : side)
            s = random() % 1000 < density ? static_cast<unsigned char>(1 + random() % 2) : 0;
        for (int r = 0; r < H; r += 3)
            for (int c = 0; c < W; c += 2)
                for (unsigned char want : {1, 2}) {
                    int er, ec, fr, fc;
                    // The same search runs twice with only the flag changed, and both runs must
                    // name the same pixel, not merely one equally far away. Ties therefore have to
                    // be settled in the same order in both.
                    Vol_NearestSidePixel(side.data(), W, H, r, c, want, true, er, ec);
                    Vol_NearestSidePixel(side.data(), W, H, r, c, want, false, fr, fc);
                    ASSERT_EQ(er, fr) << "trial " << trial << " at " << r << "," << c;
                    ASSERT_EQ(ec, fc) << "trial " << trial << " at " << r << "," << c;
                }
    }
    // The truncation rule by hand: a candidate at 5.099 (recorded as 5) is replaced by a later one
    // at 5.0, and that one is kept against a later one at 5.385.
    std::vector<unsigned char> side(61 * 61, 0);
    // The centre of the 61 x 61 map, leaving 30 pixels on every side, so the border does not limit
    // the search for these candidates.
    const int r = 30, c = 30;
    side[static_cast<size_t>(r - 5) * 61 + c + 1] = 1;  // 5.099, first in scan order
    side[static_cast<size_t>(r) * 61 + c - 5] = 1;      // 5.0, later
    side[static_cast<size_t>(r + 5) * 61 + c + 2] = 1;  // 5.385, last
    int er, ec;
    // A candidate's true distance is held against the recorded one, which has lost its fraction:
    // 5.0 does not exceed 5 and takes over, 5.385 exceeds 5 and is passed by. The pixel at (r, c -
    // 5) is left.
    Vol_NearestSidePixel(side.data(), 61, 61, r, c, 1, false, er, ec);
    EXPECT_EQ(er, r);
    EXPECT_EQ(ec, c - 5);
}
