// Pixelwise arithmetic, two-image arithmetic and dynamic change.
#include <Pixelmill/ipg_arithmetic1.h>
#include <Pixelmill/ipg_arithmetic2.h>
#include <Pixelmill/ipg_change_dynamic.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>

#include "framework/test_image.h"

namespace {

// Runs the pixelwise, two-image and dynamic-change operators on images a few pixels wide and
// compares the stored integers. Tables of cases cover the function codes with their limits, and
// separate tests cover masks, messages, failures and copies. A case builds its images, sets mode,
// code and operands, and calls Apply before reading the output. Where messages matter, a recording
// handler stands at the top of the test and its list is checked in order, so reordering the
// failing calls changes the expected indexes.
TEST(PixelArithmetic, FunctionsAndGuards) {
    struct Case {
        int code;
        float k;
        int in;              // stored value (precision 1)
        // The result is multiplied by this before it is stored: 10 / 4 with precision 100 is
        // expected as 250.
        short outPrecision;  // of the output
        int expected;        // stored output value
    };
    // The limit is inclusive for the square: 4096 squared is exactly 2^24 and is stored, while
    // 4097 squared exceeds it and returns the input. Powers keep the sign of a negative input, so
    // -3 with exponent 2 gives -9. Fractions are cut, not rounded: pi at precision 10000 is 31415.
    const Case cases[] = {
        {200, 10, kMarker, 1, kMarker},  // beyond 2^24: the input stays
        {200, 10, 5, 1, 15},
        {200, 1, 16777215, 1, 16777216},     // equality allowed
        {200, 10, 5, 10000, 150000},         // a container's precision
        {200, 1e6f, 5000, 10000, 50000000},  // 1005000 > 2^24: the input
        {201, 3, -4, 1, -12},
        {201, 1e9f, 7, 1, 7},  // beyond the 32-bit range: the input
        {202, 0, -9, 1, 9},
        {203, 0, 4097, 1, 4097},
        {203, 0, 4096, 1, 16777216},
        {204, 0, 16, 1, 4},
        {204, 0, kMarker, 1, kMarker},
        {204, 0, -16, 1, -16},  // no real root: the input
        {205, 4, 10, 100, 250},
        {206, 0, 0, 1, 1},
        {206, 2, -3, 1, -9},
        {206, 0.5f, -4, 1, -2},
        {207, 0, 0, 1, -16777216},
        {207, 0, 1000, 1, 3},
        {207, 0, -10, 1, -10},  // not a number: the input
        {207, 0, 0, 10000, 0},  // -2^24 x 10000 leaves 32 bits: the input 0
        {208, 0, 1, 1, 0},
        {209, 0, 0, 1, 1},
        {209, 0, 3, 1, 1000},
        {209, 0, 8, 1, 8},
        {210, 0, 2, 1000, 7389},
        {210, 0, 100, 1, 100},
        {211, 0, 180, 10000, 31415},  // degrees to radians
        {212, 0, 1, 1000, 57295},     // radians to degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.code << " k=" << c.k << " v=" << c.in << " p=" << c.outPrecision);
        auto in = MakeImage(1, 1, {c.in});
        auto out = MakeImage(1, 1, {}, c.outPrecision);
        IPG_ARITHMETIC1 op(in.get());
        op.SetImaOut(out.get());
        // Mode 302 stores results without rescaling, which keeps the expected values readable as
        // plain arithmetic.
        op.SetMode(302);
        op.SetTools(c.code);
        op.SetVariable(c.k);
        // A pixel without a valid result falls back to its input and does not make Apply fail.
        EXPECT_TRUE(op.Apply());
        EXPECT_EQ(Values(*out)[0], c.expected);
    }
}

// The mask selects pixels by the marker value, not by being nonzero: 4 is squared to 16 and 9
// stays.
TEST(PixelArithmetic, MaskMessagesAndCodes) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(2, 1, {4, 9});
    auto mask = MakeImage(2, 1, {kMarker, 1});
    auto out = MakeOutput(2, 1);
    IPG_ARITHMETIC1 op(in.get(), mask.get());
    EXPECT_EQ(op.GetTools(), 200.0);
    EXPECT_EQ(op.GetVariable(), 200.0f);
    op.SetImaOut(out.get());
    op.SetMode(302);
    op.SetTools(203);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(Values(*out), (std::vector<int>{16, 9}));  // a mask value of 1 keeps the input

    op.SetTools(205);
    // A divisor this small already counts as zero and raises the division message.
    op.SetVariable(0.0005f);
    EXPECT_FALSE(op.Apply());
    op.SetTools(213);
    // An unknown code fails silently, which is why four failures leave three messages.
    EXPECT_FALSE(op.Apply());
    op.SetImaOut(nullptr);
    op.SetTools(201);
    EXPECT_FALSE(op.Apply());
    op.SetTools(200);
    EXPECT_FALSE(op.Apply());
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[0].text, "Division par Zéro");
    // Codes 201 and 200 report the missing output with different spellings, so both texts are
    // pinned in call order.
    EXPECT_EQ(dialogs.messages[1].text, "image de sortie non allouee");
    EXPECT_EQ(dialogs.messages[2].text, "image de sortie non allouée");
    // The failed calls must leave the earlier output as it was.
    EXPECT_EQ(Values(*out), (std::vector<int>{16, 9}));

    op.SetVariable(2.5f);
    IPG_ARITHMETIC1 copy(op);
    EXPECT_EQ(copy.GetVariable(), 2.5f);
    // A copy takes the variable but neither the tool code nor the input image.
    EXPECT_EQ(copy.GetTools(), 0.0);
    EXPECT_EQ(copy.GetImaIn(), nullptr);
}

TEST(TwoImageArithmetic, Operations) {
    struct Case {
        int code;
        int a;
        int b;
        // Band limits, where -1 switches a limit off.
        int low;
        int high;
        int expected;
    };
    // The band looks at the inputs, not at the result: 10 - 2 = 8 lies within 2..20, yet it gives
    // 0 because b must be above the lower limit. Division truncates toward zero, and a zero
    // divisor or INT32_MIN / -1 gives 0. Code 300 takes 1000 x the difference of decimal
    // logarithms, so 100 against 10 gives 1000.
    const Case cases[] = {
        {303, 10, 3, -1, -1, 7},
        {303, kMarker, 5, -1, -1, kMarker},
        {303, 10, 3, 2, 20, 7},
        {303, 10, 2, 2, 20, 0},
        {303, 25, 3, 2, 20, 0},
        {303, 10, 2, -1, 20, 8},
        {303, 0x1000000, -0x7fffffff, -1, -1, 0x1000000},  // beyond 32 bits: max(a, b)
        {304, 3, 10, -1, -1, 7},
        {304, kMarker, 5, -1, -1, 5},
        {305, 10, 3, -1, -1, 3},
        {305, 10, 0, -1, -1, 0},
        {305, -10, 3, -1, -1, -3},
        {305, INT32_MIN, -1, -1, -1, 0},
        {300, 100, 10, -1, -1, 1000},
        {300, 0, 10, -1, -1, -1000},
        {300, kMarker, 10, -1, -1, INT32_MAX},  // 1000 x the marker saturates
        {302, 10, -3, -1, -1, 7},
        {301, 7, 7, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.code << " a=" << c.a << " b=" << c.b);
        auto a = MakeImage(1, 1, {c.a});
        auto b = MakeImage(1, 1, {c.b});
        auto out = MakeOutput(1, 1);
        IPG_ARITHMETIC2 op(a.get(), b.get());
        op.SetImaOut(out.get());
        op.SetMode(302);
        op.SetTools(c.code);
        op.SetThresholdMin(c.low);
        op.SetThresholdMax(c.high);
        EXPECT_TRUE(op.Apply());
        EXPECT_EQ(Values(*out)[0], c.expected);
        EXPECT_EQ(out->Data->GetPrecision(), 1);
    }
}

TEST(TwoImageArithmetic, MasksOptimalMethodsAndFailures) {
    StdRecordingDialogHandler dialogs;
    auto a = MakeImage(3, 1, {10, 10, 40});
    auto b = MakeImage(3, 1, {3, 3, 20});
    // The middle pixel is not selected and keeps the value of the first image, so the quotients
    // are 3 and 2 with 10 between them.
    auto mask = MakeImage(3, 1, {kMarker, 0, kMarker});
    auto out = MakeOutput(3, 1);
    IPG_ARITHMETIC2 op(a.get(), b.get(), mask.get());
    EXPECT_EQ(op.GetTools(), 303.0);
    op.SetImaOut(out.get());
    op.SetMode(302);
    op.SetTools(305);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(Values(*out), (std::vector<int>{3, 10, 2}));

    // Method 0 without mask, against the formula.
    IPG_ARITHMETIC2 plain(a.get(), b.get());
    plain.SetImaOut(out.get());
    plain.SetMode(302);
    ASSERT_TRUE(plain.MakeOptimalDifferenceImage(0));
    // At this L the difference 3 exp(-3L) - 10 exp(-10L) is stationary: 9 exp(-3L) = 100 exp(-10L)
    // gives L = ln(100 / 9) / 7, about 0.344. The difference is then 0.748 and rounds to 1.
    const double L = (std::log(9.0) - std::log(100.0)) / (3.0 - 10.0);
    EXPECT_EQ(Values(*out)[0], static_cast<int>(std::lround(3 * std::exp(-L * 3) - 10 * std::exp(-L * 10))));
    ASSERT_TRUE(plain.MakeOptimalDifferenceImage(1));
    // Same idea for the second formula: 3 exp(-3L) = 10 exp(-10L) gives L = ln(10 / 3) / 7, about
    // 0.172, and a rounded result of 428.
    const double L1 = (std::log(10.0) - std::log(3.0)) / 7.0;
    EXPECT_EQ(Values(*out)[0], static_cast<int>(std::lround(1024 * (1 - std::exp(-L1 * 10)) -
                                                            1024 * (1 - std::exp(-L1 * 3)))));
    const std::vector<int> before = Values(*out);
    // An unknown method number must fail without touching the output.
    EXPECT_FALSE(plain.MakeOptimalDifferenceImage(2));
    EXPECT_EQ(Values(*out), before);

    // Inputs of different sizes: false, no message; no output: the message.
    auto tall = MakeImage(3, 2, {});
    IPG_ARITHMETIC2 mismatch(a.get(), tall.get());
    mismatch.SetImaOut(out.get());
    EXPECT_FALSE(mismatch.Apply());
    EXPECT_TRUE(dialogs.messages.empty());
    // The input sizes still differ here, so the message shows that a missing output is reported
    // regardless of them.
    mismatch.SetImaOut(nullptr);
    EXPECT_FALSE(mismatch.Apply());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "image de sortie non allouée");
    plain.SetTools(306);
    EXPECT_FALSE(plain.Apply());

    op.SetThresholdMin(4);
    op.SetThresholdMax(8);
    IPG_ARITHMETIC2 copy(op);
    EXPECT_EQ(copy.GetThresholdMin(), 4);
    EXPECT_EQ(copy.GetThresholdMax(), 8);
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_EQ(copy.GetTools(), 0.0);
}

TEST(TwoImageArithmetic, RescaleAfterTheBand) {
    // The band zeroes a pixel below the recorded minimum of the differences; mode 301 maps it by
    // the formula instead of reading outside its table.
    auto a = MakeImage(3, 1, {30, 50, 1});
    auto b = MakeImage(3, 1, {10, 20, 0});
    auto out = MakeOutput(3, 1);
    IPG_ARITHMETIC2 op(a.get(), b.get());
    op.SetImaOut(out.get());
    // No mode is set in this test, so the default rescaling to 0..4096 applies. The third pair, 1
    // and 0, is not above 2 and falls to the band.
    op.SetThresholdMin(2);
    op.SetThresholdMax(100);
    ASSERT_TRUE(op.Apply());
    // Differences 20, 30, 1 (banded to 0): range 1..30, so 0 -> -1 / 29 x 4096.
    EXPECT_EQ(Values(*out), (std::vector<int>{2684, 4096, -141}));
}

TEST(DynamicChange, Operations) {
    struct Case {
        const char* name;
        int code;
        float low;
        float high;
        std::vector<int> in;
        std::vector<int> mask;  // empty: none
        std::vector<int> expected;
    };
    // Code 300 keeps both limits, 10 and 20. Code 301 stretches the input range, and its upper
    // setting is a width, not an end: 1000 with 4095 ends at 5095. With 100..1100 onto 0..4095,
    // 600 gives 2047.5 and rounds to 2048. An input of one single value maps to the lower limit.
    const Case cases[] = {
        {"300 cut", 300, 10, 20, {5, 10, 15, 20, 25, kMarker}, {}, {0, 10, 15, 20, 0, kMarker}},
        {"301 defaults", 301, 0, 4095, {100, 600, 1100}, {}, {0, 2048, 4095}},
        {"301 onto 1000..5095", 301, 1000, 4095, {100, 1100, kMarker}, {}, {1000, 5095, 0}},
        {"301 with min = max", 301, 7, 4095, {5, 5}, {}, {7, 7}},
        {"303 with a mask", 303, 0, 0, {-7, -7, kMarker}, {1, 0, -3}, {7, 0, kMarker}},
        {"302 copies", 302, 0, 0, {-7, 3}, {}, {-7, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned n = static_cast<unsigned>(c.in.size());
        auto in = MakeImage(n, 1, c.in);
        auto mask = MakeImage(n, 1, c.mask);
        auto out = MakeOutput(n, 1);
        IPG_CHANGE_DYNAMIC op(in.get(), out.get());
        EXPECT_EQ(op.GetTools(), 301.0);
        // The mask image exists in every case but is attached only when the case lists values.
        if (!c.mask.empty()) op.SetRoi(mask.get());
        op.SetTools(c.code);
        op.SetLimitInf(c.low);
        op.SetLimitSup(c.high);
        EXPECT_TRUE(op.Apply());
        EXPECT_EQ(Values(*out), c.expected);
        EXPECT_EQ(Values(*in), c.in);
    }
}

TEST(DynamicChange, OutsideTheRecordedRangeSizesAndCopy) {
    StdRecordingDialogHandler dialogs;
    // A value below the recorded range maps by the same formula.
    auto in = MakeImage(3, 1, {100, 1100, 0});
    // Raises the recorded minimum above the real one, so the pixel 0 maps to -100 / 1000 x 4095 =
    // -409.5, stored as -410.
    in->Data->SetMin(int32_t{100});
    auto out = MakeOutput(3, 1);
    IPG_CHANGE_DYNAMIC op(in.get(), out.get());
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(Values(*out), (std::vector<int>{0, 4095, -410}));

    auto other = MakeOutput(3, 2);
    op.SetImaOut(other.get());
    EXPECT_FALSE(op.Apply());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "Les images n'ont pas les mêmes dimensions : IPG_FILTER_PROCESSING::Apply()");
    op.SetImaOut(nullptr);
    EXPECT_FALSE(op.Apply());
    // A missing output fails without adding a message, unlike the two-image operator.
    EXPECT_EQ(dialogs.messages.size(), 1u);

    op.SetImaOut(out.get());
    op.SetLimitInf(2.7f);
    op.SetLimitSup(-3.9f);
    op.SetTools(300);
    IPG_CHANGE_DYNAMIC copy(op);
    // The limits read back as integers cut toward zero: 2.7 gives 2 and -3.9 gives -3.
    EXPECT_EQ(copy.GetLimitInf(), 2);
    EXPECT_EQ(copy.GetLimitSup(), -3);
    EXPECT_EQ(copy.GetTools(), 300.0);
    // This copy keeps the image pointers and the tool code, whereas copies of the arithmetic
    // operators drop the input and reset the code to 0.
    EXPECT_EQ(copy.GetImaIn(), in.get());
    EXPECT_EQ(copy.GetImaOut(), out.get());
}

}  // namespace
