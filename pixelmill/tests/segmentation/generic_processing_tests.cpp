// Thresholds, band cuts, resampling and Otsu's binarisation.
#include <Pixelmill/ipg_generic_processing.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Each case runs as a one-row image, so a row of the table reads as input gray levels above and
// results below, position by position. The two lists of a case must have the same length.
TEST(GenericProcessing, ThresholdsAndBands) {
    struct Case {
        const char* name;
        int code;
        int low;
        int high;
        short polarity;  // BinaryType for 400 / 401, ThesholdType for 403
        std::vector<int> in;
        std::vector<int> expected;
    };
    // A value equal to a bound counts as selected: 100 becomes the marker under 400 with either
    // polarity, and 10 and 20 lie inside the band of 401. Under 403 the type decides what replaces
    // a value outside 10 .. 20: 1 gives the nearest bound (5 -> 10, 25 -> 20), -1 gives 0 and 0
    // gives the marker. An input marker comes out as the marker wherever it is tried.
    const Case cases[] = {
        {"400 p=1", 400, 100, 0, 1, {99, 100, 101, kMarker}, {0, kMarker, kMarker, kMarker}},
        {"400 p=-1", 400, 100, 0, -1, {99, 100, 101, kMarker}, {kMarker, kMarker, 0, kMarker}},
        {"401 p=1", 401, 10, 20, 1, {9, 10, 15, 20, 21}, {0, kMarker, kMarker, kMarker, 0}},
        {"401 p=-1", 401, 10, 20, -1, {9, 10, 15, 20, 21}, {kMarker, 0, 0, 0, kMarker}},
        {"403 clamp", 403, 10, 20, 1, {5, 15, 25, kMarker}, {10, 15, 20, kMarker}},
        {"403 cut to 0", 403, 10, 20, -1, {5, 15, 25}, {0, 15, 0}},
        {"403 cut to the marker", 403, 10, 20, 0, {5, 15, 25}, {kMarker, 15, kMarker}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned n = static_cast<unsigned>(c.in.size());
        auto in = MakeImage(n, 1, c.in);
        auto out = MakeOutput(n, 1);
        IPG_GENERIC_PROCESSING op(in.get());
        op.SetImaOut(out.get());
        // Mode 302 leaves the marker in the output as the expected lists have it. The Otsu test
        // below sets no mode and finds 1024 for its selected pixels instead.
        op.SetMode(302);
        op.SetTools(c.code);
        op.SetSeuilMin(c.low);
        op.SetSeuilMax(c.high);
        // Both setters take the same number because the table has one polarity column, while 400 /
        // 401 and 403 read different settings.
        op.SetBinaryType(c.polarity);
        op.SetThesholdType(c.polarity);
        EXPECT_TRUE(op.Apply());
        EXPECT_EQ(Values(*out), c.expected);
    }
}

TEST(GenericProcessing, MaskAndOutputPrecision) {
    // Positions outside the mask and values above 2^24 are copied as stored values, also into an
    // output of another precision (never the marker x 10).
    auto in = MakeImage(4, 1, {150, 150, kMarker, 50});
    // Position 1 holds 1, which is not zero but still counts as outside: the marker is what admits
    // a pixel. Positions 0 and 1 have the same input, 150, so the difference between their results
    // comes from the mask alone.
    auto mask = MakeImage(4, 1, {kMarker, 1, kMarker, kMarker});
    for (int code : {400, 401, 403}) {
        SCOPED_TRACE(code);
        auto out = MakeImage(4, 1, {}, 10);
        IPG_GENERIC_PROCESSING op(in.get(), mask.get());
        op.SetImaOut(out.get());
        op.SetMode(302);
        op.SetTools(code);
        op.SetSeuilMin(100);
        op.SetSeuilMax(200);
        // This matters to 403, which then writes 0 for the 50 below the range. Codes 400 and 401
        // run with their default polarity, 1, and give 0 for that pixel too.
        op.SetThesholdType(-1);
        ASSERT_TRUE(op.Apply());
        // 150 passes the threshold of 100 and lies in the band 100 .. 200, so 400 and 401 write
        // the marker; 403 keeps values inside its band.
        const int first = code == 403 ? 150 : kMarker;
        const int last = code == 403 ? 0 : 0;
        EXPECT_EQ(Values(*out), (std::vector<int>{first, 150, kMarker, last}));
    }
}

TEST(GenericProcessing, ResampleByBlockMeans) {
    std::vector<int> v(25);
    for (int i = 0; i < 25; ++i) v[i] = i * 3 - 10;
    auto in = MakeImage(5, 5, v);
    // The two spacings differ so that an exchange of rows and columns would show: with factor 2
    // they must become 1.0 and 1.5.
    in->GetHeaderAddress()->rowPixelSize = 0.5;
    in->GetHeaderAddress()->colPixelSize = 0.75;
    auto out = MakeOutput(2, 2);
    IPG_GENERIC_PROCESSING op(in.get(), 2);
    op.SetImaOut(out.get());
    op.SetTools(402);
    op.SetMode(302);
    ASSERT_TRUE(op.Apply());
    // Block (0,0): -10, -7, 5, 8 -> -4/4 = -1; the last row and column are dropped.
    const auto mean = [&](int x, int y) {
        // Block (x, y) starts at column 2x and row 2y of the 5-wide input. Block (1, 0) takes
        // indices 2, 3, 7 and 8, that is -4, -1, 11 and 14: the sum is 20 and the mean 5.
        int s = 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) s += v[(2 * y + r) * 5 + 2 * x + c];
        return s / 4;
    };
    EXPECT_EQ(Values(*out), (std::vector<int>{mean(0, 0), mean(1, 0), mean(0, 1), mean(1, 1)}));
    // A literal pins the helper itself, which otherwise supplies the whole expectation above.
    EXPECT_EQ(mean(0, 0), -1);
    const DCM_HEADER& h = *out->GetHeaderAddress();
    // The header must follow the reduction: 5 / 2 gives 2 rows and columns, and each spacing is
    // multiplied by the factor.
    EXPECT_EQ(h.nbOfRows, 2);
    EXPECT_EQ(h.nbOfCols, 2);
    EXPECT_DOUBLE_EQ(h.rowPixelSize, 1.0);
    EXPECT_DOUBLE_EQ(h.colPixelSize, 1.5);
    EXPECT_EQ(h.bitsStored, 12);

    // An output smaller than the reduced size keeps what fits.
    auto small = MakeOutput(1, 1);
    // The same object runs again with nothing but its output replaced, so the input, the factor,
    // the code and the mode have to survive an Apply.
    op.SetImaOut(small.get());
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(Values(*small), std::vector<int>{mean(0, 0)});

    // Factors without a dedicated path: the whole 5 x 5 image in one block (sum 650, 650 / 25 = 26).
    IPG_GENERIC_PROCESSING whole(in.get(), 5);
    // The output still holds -1 from the previous run, so finding 26 proves that this one wrote
    // it.
    whole.SetImaOut(small.get());
    whole.SetTools(402);
    whole.SetMode(302);
    ASSERT_TRUE(whole.Apply());
    EXPECT_EQ(Values(*small), std::vector<int>{26});
}

// The halving against 64-bit block sums truncated toward zero: widths around the vector widths,
// negative sums with and without a remainder, and values at both ends of the 32-bit range.
TEST(GenericProcessing, HalvingMatchesWideSums) {
    struct Case {
        unsigned int cols, rows;
        int low, high;
    };
    // Odd sizes lose their last row or column: 7 x 5 gives 3 x 2. Near the ends of the range four
    // pixels add up to about -8.6e9 or 8.6e9, far beyond 32 bits, although their mean fits again.
    const Case cases[] = {{2, 2, -3, 3},
                          {7, 5, -5, 5},
                          {18, 4, -100, 100},
                          {35, 6, -70000, 70000},
                          {64, 3, std::numeric_limits<int32_t>::min(), -2147483000},
                          {33, 4, 2147483000, std::numeric_limits<int32_t>::max()},
                          {41, 8, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
    // The fixed seed repeats the same images on each run with a given standard library, so a
    // failing case can be replayed.
    std::mt19937 random(3);
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> any(c.low, c.high);
        std::vector<int> v(static_cast<size_t>(c.cols) * c.rows);
        for (int& x : v) x = any(random);
        auto in = MakeImage(c.cols, c.rows, v);
        auto out = MakeOutput(c.cols / 2, c.rows / 2);
        IPG_GENERIC_PROCESSING op(in.get(), 2);
        op.SetImaOut(out.get());
        op.SetTools(402);
        op.SetMode(302);
        ASSERT_TRUE(op.Apply());
        std::vector<int> expected;
        for (unsigned int y = 0; y < c.rows / 2; ++y)
            for (unsigned int x = 0; x < c.cols / 2; ++x) {
                int64_t s = 0;
                for (unsigned int r = 0; r < 2; ++r)
                    for (unsigned int k = 0; k < 2; ++k) s += v[(2 * y + r) * c.cols + 2 * x + k];
                // Division truncates toward zero: a sum of -5 gives -1, where an arithmetic shift
                // by two would give -2. The small range -3 .. 3 makes such remainders likely.
                expected.push_back(static_cast<int>(s / 4));
            }
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << " in " << c.low << " .. " << c.high);
        EXPECT_EQ(Values(*out), expected);
    }
}

// The halving with the range it gathers while writing, under modes 302 and 301, against the block
// means written first and the mode applied afterwards over a scan of the whole output: one-column
// and one-row images (nothing halved), odd sizes, values at both ends of the 32-bit range, the
// marker and values above 2^24 (their rows follow their own range rules), values at and below
// -2^24 (no maximum), a constant image, and outputs larger than the halved image (the pixels
// beyond keep their values, the marker among them, and count in the range).
TEST(GenericProcessing, HalvingRangeAndModeMatchTheSeparatePasses) {
    enum Kind { kSmall, kExtreme, kMarkers, kLow, kConstant };
    struct Case {
        unsigned int cols, rows;
        Kind kind;
        unsigned int outCols, outRows;
    };
    // The last two numbers are the output size, which need not be half the input. 1 x 9 halves to
    // no column at all, yet its output has one; 31 x 9 halves to 15 x 4 inside 20 x 6.
    const Case cases[] = {{1, 9, kSmall, 1, 4},     {9, 1, kSmall, 4, 1},      {2, 2, kSmall, 1, 1},
                          {7, 5, kSmall, 3, 2},     {33, 6, kExtreme, 16, 3},  {64, 4, kMarkers, 32, 2},
                          {35, 7, kLow, 17, 3},     {40, 6, kConstant, 20, 3}, {31, 9, kSmall, 20, 6},
                          {16, 4, kMarkers, 10, 3}, {130, 6, kLow, 65, 3}};
    std::mt19937 random(11);
    for (const Case& c : cases) {
        std::vector<int> v(static_cast<size_t>(c.cols) * c.rows);
        for (size_t i = 0; i < v.size(); ++i) {
            switch (c.kind) {
                case kSmall: v[i] = std::uniform_int_distribution<int>(-5000, 5000)(random); break;
                // The conversion keeps all 32 bits of the draw, so values of both signs from the
                // full range occur.
                case kExtreme: v[i] = static_cast<int>(random()); break;
                case kMarkers:
                    // The order of the tests matters: index 55 is a multiple of both 5 and 11 and
                    // gets the marker. In the block sums below the markers count as plain numbers.
                    v[i] = i % 5 == 0    ? kMarker
                           : i % 11 == 0 ? 0x1000000 + 100
                                         : static_cast<int>(random() % 4096);
                    break;
                case kLow:
                    // Every third pixel sits exactly on -2^24 and the others at or below it, so no
                    // block mean can rise above that limit.
                    v[i] = i % 3 == 0 ? -0x1000000
                                      : std::uniform_int_distribution<int>(INT32_MIN, -0x1000000)(random);
                    break;
                case kConstant: v[i] = 77; break;
            }
        }
        // The output starts with a pattern of -4 .. 14 and a marker at indices 4, 13, 22 and so
        // on, so that a pixel written or cleared by mistake beyond the halved area shows.
        std::vector<int> before(static_cast<size_t>(c.outCols) * c.outRows);
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = i % 9 == 4 ? kMarker : static_cast<int>(i % 7) * 3 - 4;
        std::vector<int> expected = before;
        // The loops stop at the smaller of the halved size and the output size, and rows are
        // spaced by the output's width. For 31 x 9 into 20 x 6, columns 15 to 19 and rows 4 and 5
        // keep their earlier values.
        for (unsigned int y = 0; y < std::min(c.rows / 2, c.outRows); ++y)
            for (unsigned int x = 0; x < std::min(c.cols / 2, c.outCols); ++x) {
                int64_t sum = 0;
                for (unsigned int r = 0; r < 2; ++r)
                    for (unsigned int k = 0; k < 2; ++k) sum += v[(2 * y + r) * c.cols + 2 * x + k];
                expected[y * c.outCols + x] = static_cast<int>(sum / 4);
            }
        for (const short mode : {302, 301}) {
            SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << " kind " << c.kind << " into "
                                            << c.outCols << " x " << c.outRows << " mode " << mode);
            auto in = MakeImage(c.cols, c.rows, v);
            // The output is rebuilt from the same pattern for each mode; otherwise the second mode
            // would start from the pixels left by the first.
            auto out = MakeImage(c.outCols, c.outRows, before);
            IPG_GENERIC_PROCESSING op(in.get(), 2);
            op.SetImaOut(out.get());
            op.SetTools(402);
            op.SetMode(mode);
            ASSERT_TRUE(op.Apply());
            // The separate passes: the means stored, their range scanned, then the mode.
            auto reference = MakeImage(c.outCols, c.outRows, expected);
            // The scan has to come before the mode, because the mode may rewrite the very pixels
            // the range is taken from.
            reference->Data->SetMinMax();
            // This object has no input: applying the mode works on the output image alone.
            IPG_ONE_INPUT_ONE_OUTPUT adjust;
            adjust.SetImaOut(reference.get());
            adjust.SetMode(mode);
            ASSERT_TRUE(adjust.ApplyModeToOutImage());
            EXPECT_EQ(Values(*out), Values(*reference));
            // Equal pixels would not reveal a range that missed the untouched ones, so both ends
            // are compared as well.
            EXPECT_EQ(out->Data->GetMin(), reference->Data->GetMin());
            EXPECT_EQ(out->Data->GetMax(), reference->Data->GetMax());
        }
    }
}

TEST(GenericProcessing, Failures) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(4, 4, {1, 2, 3});
    auto out = MakeOutput(4, 4);
    for (int factor : {0, -1}) {
        IPG_GENERIC_PROCESSING op(in.get(), factor);
        op.SetImaOut(out.get());
        op.SetTools(402);
        EXPECT_FALSE(op.Apply());
    }
    IPG_GENERIC_PROCESSING op(in.get());
    op.SetTools(401);
    EXPECT_FALSE(op.Apply());
    // One message for each refusal so far: factor 0, factor -1, then the missing output, which is
    // why that text is at index 2. The texts are matched exactly, so rewording a message breaks
    // this test.
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[0].text, "la résolution doit être strictement supérieure à 0!");
    EXPECT_EQ(dialogs.messages[2].text, "image de sortie non allouée");
    EXPECT_EQ(Values(*out), std::vector<int>(16, 0));

    // The refusals that follow must be silent. Without this the three earlier messages would make
    // the last expectation fail.
    dialogs.Clear();
    op.SetImaOut(out.get());
    // A code the class does not handle makes Apply return false without telling the user, and so
    // does the output of another size below.
    op.SetTools(405);
    EXPECT_FALSE(op.Apply());
    auto other = MakeOutput(3, 4);  // another size than the input
    op.SetImaOut(other.get());
    op.SetTools(400);
    EXPECT_FALSE(op.Apply());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(GenericProcessing, DefaultsAndCopy) {
    auto in = MakeImage(2, 2, {});
    IPG_GENERIC_PROCESSING op(in.get(), 3);
    EXPECT_EQ(op.GetTools(), 400.0);
    EXPECT_EQ(op.GetSeuilMin(), 0);
    EXPECT_EQ(op.GetSeuilMax(), 0x1000000);
    EXPECT_EQ(op.GetBinaryTypeA(), 1);
    EXPECT_EQ(op.GetThesholdType(), 1);
    EXPECT_FALSE(op.GetCheckIterative());
    op.SetSeuilMin(5);
    op.SetSeuilMax(9);
    op.SetBinaryType(-1);
    op.SetThesholdType(0);
    op.SetCheckIterative(true);
    // An output is set here so that the null found in the copy shows that copying drops the
    // images, not that there was none to copy.
    op.SetImaOut(in.get());
    // A copy takes over the settings but not the images or the code, so it needs SetImaIn,
    // SetImaOut and SetTools before it can run.
    IPG_GENERIC_PROCESSING copy(op);
    EXPECT_EQ(copy.GetTools(), 0.0);
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_EQ(copy.GetImaOut(), nullptr);
    EXPECT_EQ(copy.GetSeuilMin(), 5);
    EXPECT_EQ(copy.GetSeuilMax(), 9);
    EXPECT_EQ(copy.GetBinaryTypeA(), -1);
    EXPECT_EQ(copy.GetThesholdType(), 0);
    EXPECT_TRUE(copy.GetCheckIterative());
    // The factor was copied: 402 runs on the copy.
    auto big = MakeImage(6, 3, std::vector<int>(18, 4));
    // Factor 3 turns 6 x 3 into exactly 2 x 1, each block summing to 36 and 36 / 9 = 4.
    auto out = MakeOutput(2, 1);
    copy.SetImaIn(big.get());
    copy.SetImaOut(out.get());
    copy.SetTools(402);
    copy.SetMode(302);
    ASSERT_TRUE(copy.Apply());
    EXPECT_EQ(Values(*out), (std::vector<int>{4, 4}));
}

TEST(GenericProcessing, OtsuLeavesTheInputAsItWas) {
    // Maximum 1000: the work copy is divided by 1000 / 256 + 1 = 4; the input keeps its pixels
    // and its recorded range.
    std::vector<int> v;
    // Two well separated groups: 100 .. 115, then 948 .. 993. The highest pixel, 993, gives the
    // divisor 993 / 256 + 1 = 4 as well.
    for (int i = 0; i < 32; ++i) v.push_back(i < 16 ? 100 + i : 900 + i * 3);
    auto in = MakeImage(8, 4, v, 1, 10);
    // The recorded range deliberately disagrees with the pixels, so a rescan of the input during
    // Apply would replace -3 and 2000 and be noticed below.
    in->Data->SetMin(int32_t{-3});
    in->Data->SetMax(int32_t{2000});
    auto out = MakeOutput(8, 4);
    // The 1024 expected for the upper group is 2^10, from the ten bits set here.
    out->GetHeaderAddress()->bitsStored = 10;
    IPG_GENERIC_PROCESSING op(in.get());
    op.SetImaOut(out.get());
    op.SetTools(404);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(Values(*in), v);
    EXPECT_EQ(in->Data->GetMin(), -3);
    EXPECT_EQ(in->Data->GetMax(), 2000);
    const std::vector<int> result = Values(*out);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(result[i], i < 16 ? 0 : 1024) << i;  // mode 301, 10 bits

    IPG_GENERIC_PROCESSING none(nullptr);
    none.SetImaOut(out.get());
    none.SetTools(404);
    EXPECT_FALSE(none.Apply());
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(GenericProcessing, OtsuMatchesOpenCv) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // From seed 1 to 6 the dark mean goes from 45 to 70, the bright one from 173 to 188 and
        // the bright share from 0.35 to 0.6, so the threshold has to follow the image.
        std::normal_distribution<double> dark(40.0 + 5 * seed, 12.0);
        std::normal_distribution<double> bright(170.0 + 3 * seed, 20.0);
        std::bernoulli_distribution pick(0.3 + 0.05 * seed);
        const int cols = 64;
        const int rows = 48;
        cv::Mat mat(rows, cols, CV_8UC1);
        std::vector<int> v(cols * rows);
        for (int i = 0; i < cols * rows; ++i) {
            const double x = pick(random) ? bright(random) : dark(random);
            v[i] = std::clamp(static_cast<int>(x), 0, 255);
            // A matrix allocated this way has no gaps between its rows, so one running index
            // serves both images.
            mat.data[i] = static_cast<uchar>(v[i]);
        }
        v[0] = 0;  // the bins start at 0 for both
        mat.data[0] = 0;
        auto in = MakeImage(cols, rows, v, 1, 8);
        auto out = MakeOutput(cols, rows);
        IPG_GENERIC_PROCESSING op(in.get());
        op.SetImaOut(out.get());
        op.SetMode(302);
        op.SetTools(404);
        ASSERT_TRUE(op.Apply());
        cv::Mat binary;
        // With THRESH_OTSU the threshold passed as 0 is ignored and computed from the histogram;
        // pixels above it become 255.
        cv::threshold(mat, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        const std::vector<int> result = Values(*out);
        for (int i = 0; i < cols * rows; ++i) {
            // What is compared is the side each pixel falls on, as the two libraries write
            // different values for the upper class. A threshold off by one level shows as soon as
            // a pixel has that level.
            ASSERT_EQ(result[i] == 0x1000000, binary.data[i] == 255) << i << " value " << v[i];
        }
        EXPECT_EQ(Values(*in), v);
    }
}
#endif

}  // namespace
