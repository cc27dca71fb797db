// The bases and the output adjustment by the output mode.
#include <Pixelmill/ipg_processing.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>

#include "test_image.h"

namespace {

// Each case becomes a one-row image that serves as the operation's output. ApplyModeToOutImage
// rewrites it in place, so values is the buffer before the call and expected is the same buffer
// after it.
TEST(OutputMode, PixelRulesAndRecordedRange) {
    struct Case {
        const char* name;
        std::vector<int> values;
        short mode;
        short bits;
        short photometric;
        // When false, pixels and range must stay as built and one dialog must be shown, so
        // expected repeats values.
        bool ok;
        std::vector<int> expected;
        // The range recorded afterwards, which need not span expected: the constant image ends as
        // zeros with 0..4096, and the binary image records 0..0 although it holds markers.
        int minimum;
        int maximum;
    };
    // Mode 301 maps (g - min) / (max - min) onto 0..2^bits, with markers and values above 2^24
    // left out of the range: 50 in 0..100 at 12 bits gives 2048, and 15 in 10..20 at 8 bits gives
    // 128. The second case has a range of 2 over 8 pixels, which sends it through the table. Mode
    // 300 cuts 0x2000000 to 2^24 but lets the marker through, and there the marker does count as
    // the maximum.
    const Case cases[] = {
        {"301 with 12 bits: 2^12 not 2^12 - 1, marker kept",
         {0, 50, 100, kMarker},
         301,
         12,
         1,
         true,
         {0, 2048, 4096, kMarker},
         0,
         4096},
        {"301 through the table (range narrower than the image)",
         {0, 1, 2, 1, 0, 2, 2, 2},
         301,
         2,
         1,
         true,
         {0, 2, 4, 2, 0, 4, 4, 4},
         0,
         4},
        {"301 on a constant image", {7, 7, 7, 7}, 301, 12, 0, true, {0, 0, 0, 0}, 0, 4096},
        {"301 leaves values above 2^24",
         {10, 20, 0x2000000, 15},
         301,
         8,
         1,
         true,
         {0, 256, 0x2000000, 128},
         0,
         256},
        {"300 clamps, range over results",
         {-5, 0, 7, kMarker, 0x2000000},
         300,
         12,
         1,
         true,
         {0, 0, 7, kMarker, 0x1000000},
         0,
         kMarker},
        {"303 absolute values", {-7, 3}, 303, 12, 1, true, {7, 3}, 3, 7},
        {"302 keeps a binary image",
         {0, kMarker, kMarker, 0},
         302,
         12,
         1,
         true,
         {0, kMarker, kMarker, 0},
         0,
         0},
        {"304 keeps values", {-3, 9}, 304, 12, 1, true, {-3, 9}, -3, 9},
        {"an RGB output is refused", {-5, 9}, 300, 12, 3, false, {-5, 9}, -5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder per case, so the message counts below start from zero.
        StdRecordingDialogHandler dialogs;
        auto out = MakeImage(static_cast<unsigned>(c.values.size()), 1, c.values, 1, c.bits, c.photometric);
        IPG_ONE_INPUT_ONE_OUTPUT op;
        op.SetImaOut(out.get());
        op.SetMode(c.mode);
        EXPECT_EQ(op.ApplyModeToOutImage(), c.ok);
        EXPECT_EQ(Values(*out), c.expected);
        EXPECT_EQ(out->Data->GetMin(), c.minimum);
        EXPECT_EQ(out->Data->GetMax(), c.maximum);
        if (!c.ok) {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, "Photometric Interpretation non générée actuellement!");
            EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
            EXPECT_EQ(dialogs.messages[0].caption, "Information");
        } else {
            EXPECT_TRUE(dialogs.messages.empty());
        }
    }
}

// Mode 301 through the table on images wide enough for the vector passes, every length up to a few
// vector widths past 64: each value (g - min) / (max - min) x 2^bits rounded half up, markers and
// values above 2^24 kept wherever they stand.
TEST(OutputMode, RescaleOfWideImagesMatchesTheFormula) {
    for (int n = 60; n <= 90; ++n) {
        std::vector<int> v(static_cast<size_t>(n));
        // 7 and 11 share no factor, so 11 neighbouring pixels hold each value from -3 to 7 once,
        // and both ends of the range survive the two overwrites below.
        for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = -3 + (i * 7) % 11;
        v[static_cast<size_t>(n / 3)] = kMarker;
        // Over the 31 lengths the last pixel lands at every offset within a vector of 4, 8 or 16
        // pixels.
        v[static_cast<size_t>(n - 1)] = 0x2000000;
        auto out = MakeImage(static_cast<unsigned>(n), 1, v, 1, 10);
        // The expected values hard-code this range as (g + 3) / 10, so it must hold before the
        // adjustment. For g = 0 the formula gives 307.2 + 0.5, floored to 307.
        ASSERT_EQ(out->Data->GetMin(), -3);
        ASSERT_EQ(out->Data->GetMax(), 7);
        IPG_ONE_INPUT_ONE_OUTPUT op;
        op.SetImaOut(out.get());
        op.SetMode(301);
        ASSERT_TRUE(op.ApplyModeToOutImage());
        std::vector<int> expected;
        for (const int g : v)
            expected.push_back(g > 0x1000000 ? g
                                             : static_cast<int>(std::floor((g + 3) / 10.0 * 1024.0 + 0.5)));
        SCOPED_TRACE(n);
        EXPECT_EQ(Values(*out), expected);
    }
}

TEST(OutputMode, ValuesOutsideTheRecordedRangeFollowTheFormula) {
    // An operation that recorded its range before changing pixels: 0 lies below the recorded
    // minimum 10 and is mapped by the same formula, never read from the table.
    auto out = MakeImage(3, 1, {10, 20, 0});
    // MakeImage scanned all three pixels; recording 10..20 instead leaves the last one outside. It
    // becomes (0 - 10) / 10 x 4096 = -4096, with no clamp at 0.
    out->Data->SetMin(int32_t{10});
    out->Data->SetMax(int32_t{20});
    IPG_ONE_INPUT_ONE_OUTPUT op;
    op.SetImaOut(out.get());
    ASSERT_TRUE(op.ApplyModeToOutImage());
    EXPECT_EQ(Values(*out), (std::vector<int>{0, 4096, -4096}));
    // The same through the table: the range 10..12 is narrower than the 8 pixels.
    auto many = MakeImage(8, 1, {10, 11, 12, 0, 10, 10, 10, 10});
    // Here the outside pixel gives (0 - 10) / 2 x 4096 = -20480. Counted from the minimum, its
    // table index would be -10, before the start of the table.
    many->Data->SetMin(int32_t{10});
    many->Data->SetMax(int32_t{12});
    op.SetImaOut(many.get());
    ASSERT_TRUE(op.ApplyModeToOutImage());
    EXPECT_EQ(Values(*many), (std::vector<int>{0, 2048, 4096, -20480, 0, 0, 0, 0}));
    // Far outside a narrow range the result saturates instead of overflowing.
    auto wide = MakeImage(2, 1, {0, 0x1000000}, 1, 16);
    // 2^24 is not above the limit, so it is still rescaled: 2^24 / 1 x 2^16 = 2^40, which does not
    // fit in 32 bits.
    wide->Data->SetMin(int32_t{0});
    wide->Data->SetMax(int32_t{1});
    op.SetImaOut(wide.get());
    ASSERT_TRUE(op.ApplyModeToOutImage());
    EXPECT_EQ(Values(*wide), (std::vector<int>{0, INT32_MAX}));
}

TEST(OutputMode, MissingOutputAndTheTwoInputBase) {
    StdRecordingDialogHandler dialogs;
    IPG_ONE_INPUT_ONE_OUTPUT one;
    EXPECT_FALSE(one.ApplyModeToOutImage());
    IPG_TWO_INPUTS_ONE_OUTPUT two;
    auto rgb = MakeImage(2, 1, {1, 2}, 1, 12, 3);
    two.SetImaOut(rgb.get());
    EXPECT_FALSE(two.ApplyModeToOutImage());
    // One recorder serves both calls, so index 0 belongs to the missing output and index 1 to the
    // photometric refusal. The assertion stops the test before the indexing could run past the
    // end.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, "image de sortie non allouée");
    EXPECT_EQ(dialogs.messages[1].text, "Photometric Intepretation non générée actuellement!");
    EXPECT_EQ(dialogs.messages[1].caption, "Information");
}

// What a copy keeps depends on the class and on the constructor chosen, so each is pinned
// separately. The images are compared by address and are declared first, so they outlive the
// operations that point to them.
TEST(ProcessingBases, DefaultsAndCopies) {
    auto a = MakeOutput(2, 2);
    auto b = MakeOutput(2, 2);
    IPG_ONE_INPUT_ONE_OUTPUT source;
    EXPECT_EQ(source.GetTools(), 0.0);
    EXPECT_EQ(source.GetMode(), 301);
    EXPECT_EQ(source.GetResult(), 0.0);
    EXPECT_EQ(source.GetImaIn(), nullptr);
    EXPECT_EQ(source.GetRoi(), nullptr);
    EXPECT_EQ(source.GetImaOut(), nullptr);
    source.SetTools(7);
    source.SetMode(302);
    source.SetResult(2.5);
    source.SetImaIn(a.get());
    source.SetRoi(b.get());
    source.SetImaOut(b.get());

    // The declared pointer type picks the constructor: through the input base, tools, mode,
    // result, input and region all carry over.
    const IPG_ONE_INPUT_NO_OUTPUT* base = &source;
    IPG_ONE_INPUT_NO_OUTPUT full(base);
    EXPECT_EQ(full.GetTools(), 7.0);
    EXPECT_EQ(full.GetMode(), 302);
    EXPECT_EQ(full.GetResult(), 2.5);
    EXPECT_EQ(full.GetImaIn(), a.get());
    EXPECT_EQ(full.GetRoi(), b.get());

    // The same object passed as its own type hands over only its output; the other settings
    // checked are back at their defaults.
    const IPG_ONE_INPUT_ONE_OUTPUT* designated = &source;
    IPG_ONE_INPUT_ONE_OUTPUT outputOnly(designated);
    EXPECT_EQ(outputOnly.GetTools(), 0.0);
    EXPECT_EQ(outputOnly.GetMode(), 301);
    EXPECT_EQ(outputOnly.GetImaIn(), nullptr);
    EXPECT_EQ(outputOnly.GetImaOut(), b.get());

    IPG_ONE_INPUT_TWO_OUTPUT twoOut;
    twoOut.SetImaOut(a.get());
    twoOut.SetImaOutTwo(b.get());
    // Only the second output survives this copy. The two slots hold different images, so a swap
    // would show.
    IPG_ONE_INPUT_TWO_OUTPUT twoOutCopy(twoOut);
    EXPECT_EQ(twoOutCopy.GetImaOut(), nullptr);
    EXPECT_EQ(twoOutCopy.GetImaOutTwo(), b.get());

    IPG_TWO_INPUTS_ONE_OUTPUT twoIn;
    twoIn.SetInSecond(a.get());
    twoIn.SetImaOut(b.get());
    twoIn.SetTools(5);
    // The output carries over while the second input and the tools code are reset; building the
    // no-output base from the same object keeps the second input.
    IPG_TWO_INPUTS_ONE_OUTPUT twoInCopy(twoIn);
    EXPECT_EQ(twoInCopy.GetInSecond(), nullptr);
    EXPECT_EQ(twoInCopy.GetImaOut(), b.get());
    EXPECT_EQ(twoInCopy.GetTools(), 0.0);
    IPG_TWO_INPUTS_NO_OUTPUT secondOnly(twoIn);
    EXPECT_EQ(secondOnly.GetInSecond(), a.get());
}

}  // namespace
