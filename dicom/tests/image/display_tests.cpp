// Showing an image: the display window, the colour tables, the RGBA display image and the image's
// display operations.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Dicom/ima_lut.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// The window rule, straight from its definition.
int Rule(int64_t v, int64_t begin, int64_t end) {
    // A value at the window's end already gives 255, so the division is reached only with begin <=
    // v < end and its divisor is at least 1. The parameters are 64-bit because the product with
    // 255 can pass 32 bits for wide windows. Example: Rule(50, 20, 80) is 30 * 255 / 60 = 127.
    if (v < begin) return 0;
    if (v >= end) return 255;
    return static_cast<int>((v - begin) * 255 / (end - begin));
}

// ---------------------------------------------------------------------------------------------------
// Display window

TEST(ImaDyn, Construction) {
    struct Case {
        int32_t min, max, dataMin, dataMax;
    };
    // Equal bounds are widened by one: a positive pair lowers its minimum (10, 10 gives 9 to 10),
    // zero and negative pairs raise their maximum (-5, -5 gives -5 to -4). Reversed bounds are
    // swapped. The maximum is clamped to 16777216 before the swap, so 20000000 to 30000000 ends as
    // 16777216 to 20000000.
    const Case cases[] = {
        {10, 10, 9, 10},
        {0, 0, 0, 1},
        {-5, -5, -5, -4},
        {300, 100, 100, 300},
        {0, 20000000, 0, 16777216},
        {20000000, 30000000, 16777216, 20000000},
    };
    for (const Case& c : cases) {
        IMA_DYN dyn(c.min, c.max);
        EXPECT_EQ(dyn.GetDataMin(), c.dataMin) << c.min << "," << c.max;
        EXPECT_EQ(dyn.GetDataMax(), c.dataMax) << c.min << "," << c.max;
        EXPECT_EQ(dyn.GetBegin(), c.dataMin);
        EXPECT_EQ(dyn.GetEnd(), c.dataMax);
        // The size counts both ends, hence the plus one; 9 to 10 has size 2.
        EXPECT_EQ(dyn.GetSize(), static_cast<uint32_t>(c.dataMax - c.dataMin + 1));
        EXPECT_EQ(dyn.GetValue(c.dataMin), 0);
        EXPECT_EQ(dyn.GetValue(c.dataMax), 255);
    }
}

// A new window is filled by rounding, k * s + 0.5 cut to an integer, unlike the truncating Rule
// that applies after a change. With a maximum of 510 the step s is 0.5, so value 1 gives exactly
// 1.0 and index 1, value 2 gives 1.5 and still 1, value 3 gives 2.
TEST(ImaDyn, RoundedRampOfConstruction) {
    struct Case {
        int32_t max, value;
        int index;
    };
    // s = 255 / 100 as a float lies just below 2.55: 10 gives 25, not 26.
    const Case cases[] = {{100, 10, 25}, {100, 49, 125}, {100, 50, 127}, {100, 51, 130}, {100, 100, 255},
                          {510, 1, 1},   {510, 2, 1},    {510, 3, 2},    {510, 510, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(IMA_DYN(0, c.max).GetValue(c.value), c.index) << c.max << " " << c.value;

    // Every entry of a few ranges against k x s + 0.5 in extended precision.
    for (int32_t d : {1, 3, 7, 100, 255, 256, 1000, 4095, 65535}) {
        // The minimum of -17 makes sure that entries are counted from the start of the range and
        // not from zero.
        IMA_DYN dyn(-17, -17 + d);
        const float s = 255.0f / static_cast<float>(d);
        for (int32_t k = 0; k <= d; ++k) {
            // The step stays a float while the product is formed in higher precision. In float
            // arithmetic 10 * s for a range of 100 would round up to 25.5 and the result would
            // become 26 instead of 25.
            const int expected = static_cast<int>(static_cast<long double>(k) * s + 0.5L);
            ASSERT_EQ(dyn.GetValue(-17 + k), expected) << d << " " << k;
        }
    }
}

TEST(ImaDyn, ChangeDyn) {
    IMA_DYN half(0, 510);
    // Passing the window already in force changes nothing, so the rounded entries survive. The
    // first real change refills the table with the truncating rule.
    EXPECT_FALSE(half.ChangeDyn(0, 510));
    EXPECT_EQ(half.GetValue(1), 1);  // the rounded table stays
    EXPECT_TRUE(half.ChangeDyn(0, 509));
    EXPECT_EQ(half.GetValue(1), 0);
    // For the window 0 to 509, value 1 gives 255 / 509 = 0 and value 2 gives 510 / 509 = 1. Value
    // 510 lies past the window's end but inside the data range, and gives 255.
    EXPECT_EQ(half.GetValue(2), 1);
    EXPECT_EQ(half.GetValue(509), 255);
    EXPECT_EQ(half.GetValue(510), 255);

    struct Case {
        int32_t min, max, begin, end, windowBegin, windowEnd;
        bool changed;
    };
    // Equal bounds follow the constructor's widening: 5, 5 becomes 4 to 5 and 0, 0 becomes 0 to 1.
    // In the last case the widened end, -2, lies above the data maximum of -3, and it is kept
    // there.
    const Case cases[] = {
        {0, 100, -50, 1000, 0, 100, false},  // clamped to the current window
        {0, 100, 5, 5, 4, 5, true},         {0, 100, 0, 0, 0, 1, true},      {0, 100, 80, 20, 20, 80, true},
        {50, 100, 100, 100, 99, 100, true}, {-10, -3, -3, -3, -3, -2, true},
    };
    for (const Case& c : cases) {
        IMA_DYN dyn(c.min, c.max);
        EXPECT_EQ(dyn.ChangeDyn(c.begin, c.end), c.changed) << c.begin << "," << c.end;
        EXPECT_EQ(dyn.GetBegin(), c.windowBegin);
        EXPECT_EQ(dyn.GetEnd(), c.windowEnd);
        // An unchanged window still holds the rounded ramp of construction, so Rule does not
        // describe its entries.
        if (!c.changed) continue;
        // The used size is the plain difference of the window's ends, without the plus one that
        // GetSize has.
        EXPECT_EQ(dyn.GetSizeUsed(), c.windowEnd - c.windowBegin);
        for (int32_t v = c.min - 2; v <= c.max + 2; ++v) {
            // A value above the data maximum reads the entry of the maximum. This shows in the
            // last case: the window is -3 to -2, and both -2 and -1 give the entry of -3, which is
            // 0, although Rule itself would give 255 for them.
            const int32_t inside = std::min(v, c.max);
            EXPECT_EQ(dyn.GetValue(v), v < c.min ? 0 : Rule(inside, c.windowBegin, c.windowEnd)) << v;
        }
    }
    // A degenerate pair is refilled each time it is passed.
    IMA_DYN dyn(0, 100);
    EXPECT_TRUE(dyn.ChangeDyn(5, 5));
    EXPECT_TRUE(dyn.ChangeDyn(5, 5));
    // The pair 5, 5 is stored as the window 4 to 5, so passing 4, 5 outright finds nothing to
    // change.
    EXPECT_FALSE(dyn.ChangeDyn(4, 5));
}

TEST(ImaDyn, Rebuild) {
    IMA_DYN dyn(0, 100);
    EXPECT_FALSE(dyn.Rebuild(0, 100));
    // Rebuild treats this equal pair differently from the constructor: -5, -5 gives the range 0 to
    // 1 here, whereas IMA_DYN(-5, -5) holds -5 to -4.
    EXPECT_TRUE(dyn.Rebuild(-5, -5));
    EXPECT_EQ(dyn.GetDataMin(), 0);
    EXPECT_EQ(dyn.GetDataMax(), 1);

    IMA_DYN narrow(0, 100);
    // Rebuild replaces the data range and leaves the window at 0 to 100, even though its end is
    // now above the data maximum. The refilled entries are truncated: value 1 gives 255 / 100 = 2,
    // where the ramp of construction rounds 2.55 up to 3.
    EXPECT_TRUE(narrow.Rebuild(0, 50));
    EXPECT_EQ(narrow.GetBegin(), 0);
    EXPECT_EQ(narrow.GetEnd(), 100);
    for (int32_t v = 0; v <= 50; ++v) EXPECT_EQ(narrow.GetValue(v), v * 255 / 100) << v;

    // A window that begins below the new range: below the range is 0 all the same, above it the
    // entry of the maximum.
    IMA_DYN wide(0, 100);
    wide.ChangeDyn(20, 80);
    wide.Rebuild(50, 100);
    // The lowest value of the new range is not black, because the window still starts at 20: 30 *
    // 255 / 60 = 127.
    EXPECT_EQ(wide.GetValue(50), Rule(50, 20, 80));
    EXPECT_EQ(wide.GetValue(10), 0);
    wide.Rebuild(50, 70);
    // 200 is read as the maximum 70, giving 50 * 255 / 60 = 212, although 200 is far past the
    // window's end at 80.
    EXPECT_EQ(wide.GetValue(200), Rule(70, 20, 80));
}

// Ranges wider than the table bound (32-bit images) are mapped per value with the same results,
// so the window of an image far below zero costs no table at all.
TEST(ImaDyn, WideRangesHoldNoTableAndKeepTheRule) {
    IMA_DYN big(0, 16777216);
    EXPECT_EQ(big.GetTableSize(), 0u);
    EXPECT_TRUE(big.ChangeDyn(0, 10000000));
    // 9000000 * 255 / 10000000 is 229.5, cut to 229. The product is about 2.3 billion, more than a
    // signed 32-bit integer holds.
    EXPECT_EQ(big.GetValue(9000000), 229);

    IMA_DYN deep(INT_MIN, 100);
    EXPECT_EQ(deep.GetDataMin(), INT_MIN);
    // From INT_MIN to 100 there are 2147483648 + 101 values, which fits an unsigned 32-bit count
    // but not a signed one.
    EXPECT_EQ(deep.GetSize(), 2147483749u);
    EXPECT_EQ(deep.GetTableSize(), 0u);
    EXPECT_EQ(deep.GetValue(INT_MIN), 0);
    EXPECT_EQ(deep.GetValue(100), 255);
    EXPECT_TRUE(deep.ChangeDyn(-2000000000, 2000000000));  // a window wider than 2^31 / 255
    for (int64_t v : {int64_t{-2000000000}, int64_t{-1}, int64_t{0}, int64_t{99}, int64_t{100}}) {
        // The requested end of 2000000000 is clamped to the data maximum of 100, so the expected
        // window runs from -2000000000 to 100. That is why 99 gives 254 while 100 gives 255.
        EXPECT_EQ(deep.GetValue(static_cast<int32_t>(v)), Rule(std::min<int64_t>(v, 100), -2000000000, 100))
            << v;
    }

    // The same windows through a table and per value.
    IMA_DYN table(-1000, 1000);
    IMA_DYN computed(-16777216, 16777216);
    ASSERT_GT(table.GetTableSize(), 0u);
    ASSERT_EQ(computed.GetTableSize(), 0u);
    // The window -1000 to 1000 has to come after another one. It is the full range of the small
    // object, so as the first entry it would count as no change and leave the rounded ramp, which
    // differs from Rule.
    const int32_t windows[][2] = {{-3, 4}, {0, 255}, {-700, 300}, {17, 18}, {-999, 998}, {-1000, 1000}};
    for (const auto& w : windows) {
        table.ChangeDyn(w[0], w[1]);
        computed.ChangeDyn(w[0], w[1]);
        for (int32_t v = -1000; v <= 1000; ++v) {
            // ASSERT stops at the first wrong value, which keeps a broken rule from printing
            // thousands of failures.
            ASSERT_EQ(table.GetValue(v), Rule(v, w[0], w[1])) << w[0] << "," << w[1] << " " << v;
            ASSERT_EQ(computed.GetValue(v), table.GetValue(v)) << v;
        }
    }
    EXPECT_LE(table.GetTableSize(), IMA_DYN::kTableBound);
}

TEST(ImaDyn, Copies) {
    IMA_DYN source(0, 1000);
    source.ChangeDyn(100, 200);
    IMA_DYN copy(source);
    // This object starts with another range, so CopyDyn has to replace its range, window and
    // entries together.
    IMA_DYN taken(5, 6);
    taken.CopyDyn(source);
    source.ChangeDyn(0, 1000);  // the copies keep tables of their own
    for (const IMA_DYN* dyn : {&copy, &taken}) {
        EXPECT_EQ(dyn->GetDataMin(), 0);
        EXPECT_EQ(dyn->GetDataMax(), 1000);
        EXPECT_EQ(dyn->GetBegin(), 100);
        EXPECT_EQ(dyn->GetEnd(), 200);
        // 50 * 255 / 100 = 127 under the copied window of 100 to 200. Had a copy shared the
        // source's table, the later change to 0 to 1000 would give 38.
        EXPECT_EQ(dyn->GetValue(150), 127);
    }
    IMA_DYN ramp(0, 100);
    IMA_DYN rampCopy(ramp);
    EXPECT_EQ(rampCopy.GetValue(10), 25);
}

// ---------------------------------------------------------------------------------------------------
// Colour tables

IMA_LUT MakeLut(short type, int b, int e, float coef = 0.0f) {
    IMA_LUT lut(256, type, coef);
    // The constructor covers the full range 0 to 255. For another range ChangeLut alone is not
    // enough: for a type such as 5 it merely stores the range and returns false, and InitLut then
    // rebuilds the entries with it.
    if (b != 0 || e != 255) {
        lut.ChangeLut(type, static_cast<unsigned char>(b), static_cast<unsigned char>(e));
        lut.InitLut();
    }
    return lut;
}

TEST(ImaLut, Entries) {
    struct Case {
        short type;
        int b, e;
        float coef;
        int index;
        int r, g, bl;
    };
    // Type 0 is a ramp over its range, e.g. entry 100 in 10 to 200 is 90 * 255 / 190 = 120. Type 3
    // is 255 * exp(-coef * i / 255): coefficient 1 gives 93 at entry 255 and coefficient 0 gives
    // white. Type 6 falls in red over entries 0 to 126 whatever the range, then rises in green
    // from 127 to the range's end, so with an end of 100 entry 127 is already full green.
    const Case cases[] = {
        {0, 10, 200, 0, 9, 0, 0, 0},
        {0, 10, 200, 0, 11, 1, 1, 1},
        {0, 10, 200, 0, 100, 120, 120, 120},
        {0, 10, 200, 0, 199, 253, 253, 253},
        {0, 10, 200, 0, 200, 255, 255, 255},
        {0, 10, 200, 0, 255, 255, 255, 255},
        // Inverse: each step in extended precision, so 65 and 66 are both 189.
        {1, 0, 255, 0, 0, 255, 255, 255},
        {1, 0, 255, 0, 1, 254, 254, 254},
        {1, 0, 255, 0, 63, 192, 192, 192},
        {1, 0, 255, 0, 64, 191, 191, 191},
        {1, 0, 255, 0, 65, 189, 189, 189},
        {1, 0, 255, 0, 66, 189, 189, 189},
        {1, 0, 255, 0, 127, 127, 127, 127},
        {1, 0, 255, 0, 128, 126, 126, 126},
        {1, 0, 255, 0, 200, 54, 54, 54},
        {1, 0, 255, 0, 254, 0, 0, 0},
        {1, 0, 255, 0, 255, 0, 0, 0},
        {2, 0, 255, 0, 0, 127, 127, 127},
        {2, 0, 255, 0, 1, 130, 130, 130},
        {2, 0, 255, 0, 63, 254, 254, 254},
        {2, 0, 255, 0, 64, 254, 254, 254},
        {2, 0, 255, 0, 191, 0, 0, 0},
        {2, 0, 255, 0, 192, 0, 0, 0},
        {2, 0, 255, 0, 255, 127, 127, 127},
        {3, 0, 255, 0, 128, 255, 255, 255},
        {3, 0, 255, 0, 255, 255, 255, 255},
        {3, 0, 255, 1, 128, 154, 154, 154},
        {3, 0, 255, 1, 255, 93, 93, 93},
        {3, 0, 255, 2.5f, 128, 72, 72, 72},
        {3, 0, 255, 2.5f, 255, 20, 20, 20},
        {4, 0, 255, 0, 0, 255, 0, 255},
        {4, 0, 255, 0, 25, 191, 0, 255},
        {4, 0, 255, 0, 51, 0, 0, 255},
        {4, 0, 255, 0, 127, 0, 255, 191},
        {4, 0, 255, 0, 153, 0, 255, 0},
        {4, 0, 255, 0, 204, 255, 255, 0},
        {4, 0, 255, 0, 254, 255, 7, 0},
        {4, 0, 255, 0, 255, 255, 0, 0},
        {5, 0, 255, 0, 8, 0, 0, 30},
        {5, 0, 255, 0, 17, 0, 0, 64},
        {5, 0, 255, 0, 100, 4, 192, 227},
        {5, 0, 255, 0, 254, 255, 253, 253},
        {5, 0, 255, 0, 255, 255, 255, 255},
        {5, 50, 200, 0, 49, 0, 0, 0},
        {5, 50, 200, 0, 100, 4, 192, 227},
        {5, 50, 200, 0, 201, 0, 0, 0},
        {6, 0, 255, 0, 0, 255, 0, 0},
        {6, 0, 255, 0, 126, 3, 0, 0},
        {6, 0, 255, 0, 127, 0, 0, 0},
        {6, 0, 255, 0, 255, 0, 255, 0},
        {6, 0, 100, 0, 101, 255 - 101 * 255 / 127, 0, 0},
        {6, 0, 100, 0, 126, 3, 0, 0},
        {6, 0, 100, 0, 127, 0, 255, 0},
        {6, 0, 127, 0, 127, 0, 0, 0},  // a green ramp without width
        {7, 0, 100, 0, 50, 127, 0, 0},
        {7, 0, 100, 0, 101, 255, 0, 0},
        {7, 0, 100, 0, 255, 255, 0, 0},
        {8, 0, 100, 0, 101, 0, 255, 0},
        {9, 0, 100, 0, 50, 0, 0, 127},
        {10, 0, 255, 0, 84, 0, 0, 252},
        {10, 0, 255, 0, 85, 254, 0, 2},
        {10, 0, 255, 0, 86, 1, 0, 255},
        {10, 0, 255, 0, 170, 253, 0, 3},
        {10, 0, 255, 0, 171, 255, 0, 0},
        {10, 0, 255, 0, 255, 255, 252, 0},
        {11, 0, 255, 0, 63, 0, 0, 252},
        {11, 0, 255, 0, 64, 0, 0, 0},
        {11, 0, 255, 0, 65, 4, 0, 252},
        {11, 0, 255, 0, 128, 255, 0, 0},
        {11, 0, 255, 0, 255, 255, 255, 252},
        {12, 0, 255, 0, 100, 0, 0, 0},
        {13, 0, 255, 0, 255, 255, 255, 255},
        {14, 0, 255, 0, 124, 172, 13, 0},
        {14, 0, 255, 0, 179, 225, 9, 0},
        {15, 0, 255, 0, 100, 200, 72, 0},
        {15, 0, 255, 0, 255, 255, 255, 254},
        {16, 0, 255, 0, 100, 0, 255, 111},
        {16, 0, 255, 0, 200, 255, 223, 0},
        {17, 0, 255, 0, 100, 255, 255, 55},
        {17, 0, 255, 0, 200, 255, 111, 0},
        {18, 0, 255, 0, 5, 0, 0, 0},
        {18, 0, 255, 0, 6, 0, 0, 255},
        {18, 0, 255, 0, 60, 250, 190, 50},
        {18, 0, 255, 0, 100, 255, 0, 0},
        {18, 0, 255, 0, 101, 255, 255, 255},
        {18, 0, 255, 0, 255, 255, 255, 255},
    };
    for (const Case& c : cases) {
        const IMA_LUT lut = MakeLut(c.type, c.b, c.e, c.coef);
        const IMA_RGB v = lut.GetValue(c.index);
        EXPECT_EQ(v.r, c.r) << "type " << c.type << " entry " << c.index;
        EXPECT_EQ(v.g, c.g) << "type " << c.type << " entry " << c.index;
        EXPECT_EQ(v.b, c.bl) << "type " << c.type << " entry " << c.index;
    }
    // Whole stretches.
    const IMA_LUT normal = MakeLut(0, 0, 255);
    const IMA_LUT sinus = MakeLut(2, 0, 255);
    const IMA_LUT red = MakeLut(7, 0, 100);
    for (unsigned int i = 0; i < 256; ++i) {
        EXPECT_EQ(normal.GetR(i), i);
        // The highest entries of this table, 63 and 64, are 254, so full white does not occur in
        // it.
        EXPECT_LT(sinus.GetR(i), 255);
        // Past the range's end at 100 the ramp stays at full red.
        if (i > 100) {
            EXPECT_EQ(red.GetR(i), 255);
        }
    }
}

TEST(ImaLut, SizesOtherThan256AreGreyAndReadsBeyondAreBlack) {
    // Type 5 has no effect at this size: entry 100 is grey 100, not 4, 192, 227. The grey is the
    // low byte of the index, so 256 starts again at 0 and 299 gives 43.
    IMA_LUT big(300, 5, 0.0f);
    EXPECT_EQ(big.GetValue(256).r, 0);
    EXPECT_EQ(big.GetValue(299).g, 43);
    EXPECT_EQ(big.GetValue(100).b, 100);
    IMA_LUT lut;
    const IMA_RGB beyond = lut.GetValue(256);
    EXPECT_EQ(beyond.r + beyond.g + beyond.b, 0);
    EXPECT_EQ(lut.GetR(1000), 0);
    lut.SetValue(1000, 9, 9, 9);  // ignored
    // A table without entries reads as black and ignores writes, yet a change of type is still
    // accepted and reported.
    IMA_LUT empty(0u);
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(empty.GetB(0), 0);
    empty.SetR(0, 1);
    EXPECT_TRUE(empty.ChangeLut(1, 0.0f));
}

TEST(ImaLut, Changes) {
    IMA_LUT lut;
    // The result tells whether the table changed, so the same type and coefficient passed again
    // give false.
    EXPECT_TRUE(lut.ChangeLut(3, 1.5f));
    EXPECT_EQ(lut.GetCurrentLut(), 3);
    EXPECT_FLOAT_EQ(lut.GetExpCoef(), 1.5f);
    EXPECT_FALSE(lut.ChangeLut(3, 1.5f));

    IMA_LUT normal;
    EXPECT_FALSE(normal.ChangeLut(0, -1.0f));
    EXPECT_FLOAT_EQ(normal.GetExpCoef(), 0.0f);
    // NaN compares unequal even to itself, so a plain comparison with the stored coefficient would
    // report a change each time. Here it is neither reported nor stored.
    EXPECT_FALSE(normal.ChangeLut(0, NAN));
    EXPECT_FLOAT_EQ(normal.GetExpCoef(), 0.0f);

    // A range stored for a type that ignores it takes effect with the next type that reads it.
    IMA_LUT pet;
    EXPECT_FALSE(pet.ChangeLut(5, 40, 200));
    EXPECT_EQ(pet.GetCurrentLut(), 0);
    EXPECT_EQ(pet.GetR(128), 128);
    EXPECT_EQ(pet.GetBegin(), 40);
    EXPECT_EQ(pet.GetEnd(), 200);
    // The rebuild picks up the range 40 to 200 stored by the refused call above: entry 39 lies
    // outside it and is black.
    EXPECT_TRUE(pet.ChangeLut(5, 0.0f));
    EXPECT_EQ(pet.GetR(39) + pet.GetG(39) + pet.GetB(39), 0);
    EXPECT_EQ(pet.GetValue(100).b, 227);

    struct Case {
        int b, e, begin, end;
    };
    // An equal pair raises its end, unlike the display window, which turns 100, 100 into 99 to
    // 100. At 255 the end has no room in a byte, so the beginning is lowered instead. A reversed
    // pair is swapped.
    const Case ranges[] = {{100, 100, 100, 101}, {255, 255, 254, 255}, {200, 50, 50, 200}};
    for (const Case& c : ranges) {
        IMA_LUT range;
        EXPECT_TRUE(range.ChangeLut(0, static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.e)));
        EXPECT_EQ(range.GetBegin(), c.begin);
        EXPECT_EQ(range.GetEnd(), c.end);
        EXPECT_EQ(range.GetSizeUsed(), c.end - c.begin);
    }
    IMA_LUT same;
    EXPECT_FALSE(same.ChangeLut(0, 0, 255));
    EXPECT_TRUE(same.ChangeLut(4, 0, 255));  // the current range, another type
    EXPECT_EQ(same.GetCurrentLut(), 4);
    // Type ids run from 0 to 18; both forms of ChangeLut refuse others, whereas the constructor
    // falls back to type 0.
    EXPECT_FALSE(same.ChangeLut(19, 0.0f));
    EXPECT_FALSE(same.ChangeLut(-1, 0.0f));
    EXPECT_FALSE(same.ChangeLut(19, 1, 2));
    EXPECT_FALSE(same.ChangeLut(-1, 1, 2));

    IMA_LUT exp;
    EXPECT_FALSE(exp.SetExpCoef(2.0f));  // stored, but the table is not exponential
    // A negative coefficient passed to ChangeLut keeps the stored one, here the 2.0 set just
    // before.
    EXPECT_TRUE(exp.ChangeLut(3, -1.0f));
    EXPECT_EQ(exp.GetR(255), 34);  // exp(-2) x 255
    EXPECT_FALSE(exp.SetExpCoef(2.0f));
    // SetExpCoef takes a negative value as it is: exp(1) * 255 is about 693, so without the cap
    // the byte would wrap.
    EXPECT_TRUE(exp.SetExpCoef(-1.0f));  // brighter than white is held at white
    EXPECT_EQ(exp.GetR(255), 255);

    IMA_LUT odd(256, 25, -3.0f);
    EXPECT_EQ(odd.GetCurrentLut(), 0);
    EXPECT_FLOAT_EQ(odd.GetExpCoef(), 0.0f);
}

TEST(ImaLut, TypesAndCopies) {
    const IMA_LUT_TYPES types;
    EXPECT_EQ(types.GetNumberOfLUTTypes(), 19);
    EXPECT_EQ(types.GetId("Hot Iron"), 10);
    EXPECT_EQ(types.GetId("hot iron"), -1);
    EXPECT_EQ(types.GetId(""), 18);
    EXPECT_EQ(types.GetName(14), "MN Diff");
    EXPECT_EQ(types.GetLUTType(16).name, "Litt_ArcEnCiel");
    EXPECT_EQ(types.GetLUTType(18).name, "");
    int following = 0;
    // Each true counts as 1, so the sum is the number of types for which a range change takes
    // effect at once.
    for (unsigned short id = 0; id < 19; ++id) following += types.IsAffectedByRange(id);
    EXPECT_EQ(following, 5);
    EXPECT_TRUE(types.IsAffectedByRange(9));
    // Type 5 is reported as unaffected although its entries outside a stored range are black once
    // rebuilt. This matches ChangeLut returning false when given a range for it.
    EXPECT_FALSE(types.IsAffectedByRange(5));
    EXPECT_FALSE(types.IsAffectedByRange(40));
    EXPECT_EQ(types.GetName(40), "");

    IMA_LUT lut;
    lut.ChangeLut(0, 20, 30);
    std::vector<IMA_RGB> colours(256, IMA_RGB{1, 2, 3});
    // Raw colours turn the table into type 12 and leave the stored range alone. They exist nowhere
    // but in the entries, so a later InitLut loses them.
    lut.CopyLut(256, colours.data());
    EXPECT_EQ(lut.GetCurrentLut(), 12);
    EXPECT_EQ(lut.GetBegin(), 20);
    EXPECT_EQ(lut.GetValue(7).b, 3);
    lut.InitLut();  // "Native" rebuilt is black
    EXPECT_EQ(lut.GetValue(7).b, 0);

    IMA_LUT source(256, 10, 0.0f);
    IMA_LUT copy(source);
    // The target starts with 10 entries; CopyLut must bring its size to the source's 256 as well
    // as its colours and type.
    IMA_LUT taken(10);
    taken.CopyLut(source);
    for (const IMA_LUT* l : {&copy, &taken}) {
        EXPECT_EQ(l->GetSize(), 256u);
        EXPECT_EQ(l->GetCurrentLut(), 10);
        EXPECT_EQ(l->GetValue(85).b, 2);
    }
}

// ---------------------------------------------------------------------------------------------------
// Display image

struct Rgba {
    int r, g, b, a;
};

Rgba Pixel(const IMA_DISP& disp, unsigned int x, unsigned int y) {
    // Coordinates count in buffer order, where y = 0 is the bottom row of the image. The offset is
    // widened to size_t before multiplying so that it cannot wrap at 32 bits. The display must
    // hold a buffer: after ReleaseValues the pointer is null.
    const unsigned char* p = disp.GetValues() + (size_t{y} * disp.GetWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(ImaDisp, BufferLayoutAndGreyPixels) {
    IMA_DISP fresh(2, 3, 0, 100, 0, -1, -1);
    ASSERT_NE(fresh.GetValues(), nullptr);
    // 2 x 3 pixels of four bytes make 24, and alpha is zero too, so an unbuilt display is fully
    // transparent.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(fresh.GetValues()[i], 0);

    // Rows stored bottom-up: (1, 2) over (3, 4) gives 3, 4 first.
    IMA_DISP rows(2, 2, 0, 255, 0, -1, -1);
    const int32_t two[] = {1, 2, 3, 4};
    rows.Build(two);
    EXPECT_EQ(rows.GetValue(0, 0), 3);
    EXPECT_EQ(rows.GetValue(1, 0), 4);
    EXPECT_EQ(rows.GetValue(0, 1), 1);
    EXPECT_EQ(rows.GetValue(1, 1), 2);
    EXPECT_EQ(rows.GetValue(2, 0), 0);  // outside the buffer

    struct Case {
        int32_t value;
        Rgba expected;
    };
    // Values up to and including the limit of -1024 get alpha 0; from -1023 to 16777216 they go
    // through the window and are opaque. 16777217 is the binary value, drawn opaque red by
    // default, and values above it are out of range, drawn blue with alpha 80. Value 50 in the
    // window 0 to 100 gives 127.
    const Case cases[] = {
        {0, {0, 0, 0, 255}},          {100, {255, 255, 255, 255}}, {50, {127, 127, 127, 255}},
        {-1024, {0, 0, 0, 0}},        {-1023, {0, 0, 0, 255}},     {16777216, {255, 255, 255, 255}},
        {16777217, {255, 0, 0, 255}}, {16777218, {0, 0, 255, 80}}, {INT_MAX, {0, 0, 255, 80}},
        {INT_MIN, {0, 0, 0, 0}},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<int32_t> pixels;
    for (const Case& c : cases) pixels.push_back(c.value);
    IMA_DISP grey(n, 1, 0, 100, 0, -1, -1);
    grey.Build(pixels.data());
    for (int i = 0; i < n; ++i) {
        const Rgba p = Pixel(grey, i, 0);
        const Rgba& e = cases[i].expected;
        EXPECT_EQ(std::vector<int>({p.r, p.g, p.b, p.a}), std::vector<int>({e.r, e.g, e.b, e.a}))
            << cases[i].value;
    }
    // Settings take effect at the next build; the buffer is the same one.
    const unsigned char* buffer = grey.GetValues();
    // The limit is inclusive, so both 50 and 100 turn transparent in the next build.
    grey.SetTransluentLevelLimit(100);
    grey.SetBinaryColor(1, 2, 3, 4);
    grey.SetOutOfRangeColor(9, 8, 7);
    grey.Build(pixels.data());
    EXPECT_EQ(grey.GetValues(), buffer);
    EXPECT_EQ(Pixel(grey, 1, 0).a, 0);  // 100
    EXPECT_EQ(Pixel(grey, 2, 0).a, 0);  // 50
    EXPECT_EQ(Pixel(grey, 6, 0).b, 3);
    EXPECT_EQ(Pixel(grey, 6, 0).a, 4);
    EXPECT_EQ(Pixel(grey, 7, 0).r, 9);
    // SetOutOfRangeColor takes three components, and the alpha of such pixels stays 80.
    EXPECT_EQ(Pixel(grey, 7, 0).a, 80);
    // A grey value equal to a binary value within the grey range goes through the window.
    grey.SetBinaryVal(50);
    grey.Build(pixels.data());
    // The binary red was set to 1 above, so 127 can come only from the window. The limit is still
    // 100: a transparent pixel keeps its window colour and loses just its alpha.
    EXPECT_EQ(Pixel(grey, 2, 0).r, 127);

    // Released and built again: the same contents.
    const std::vector<unsigned char> before(grey.GetValues(), grey.GetValues() + n * 4);
    grey.ReleaseValues();
    EXPECT_EQ(grey.GetValues(), nullptr);
    EXPECT_EQ(grey.GetValue(0, 0), 0);
    grey.Build(pixels.data());
    EXPECT_EQ(std::vector<unsigned char>(grey.GetValues(), grey.GetValues() + n * 4), before);
}

TEST(ImaDisp, ColourPixelsWideRangesAndCopies) {
    IMA_DISP colour(3, 1, 0, 1, 0, -1, -1);
    colour.SetRGB(true);
    // Red sits in the lowest byte, then green, then blue. The largest packed colour is 16777215,
    // so no colour collides with the binary value 16777217, and negative values stay free for
    // transparent pixels.
    const int32_t packed[] = {64 | 128 << 8 | 255 << 16, 16777217, -2000};
    colour.Build(packed);
    EXPECT_EQ(std::vector<int>({Pixel(colour, 0, 0).r, Pixel(colour, 0, 0).g, Pixel(colour, 0, 0).b,
                                Pixel(colour, 0, 0).a}),
              std::vector<int>({64, 128, 255, 255}));
    EXPECT_EQ(Pixel(colour, 1, 0).r, 255);
    EXPECT_EQ(Pixel(colour, 1, 0).g, 0);
    EXPECT_EQ(Pixel(colour, 2, 0).a, 0);

    // A 32-bit image far below zero: no table, the window rule per value.
    IMA_DISP deep(3, 1, -2000000000, 2000000, 0, -1, -1);
    EXPECT_EQ(deep.GetDyn()->GetTableSize(), 0u);
    // The window has to be set before Build, which bakes it into the pixels: 0 becomes 1000000 *
    // 255 / 2000000 = 127.
    deep.GetDyn()->ChangeDyn(-1000000, 1000000);
    const int32_t values[] = {-2000000000, 0, 1000000};
    deep.Build(values);
    EXPECT_EQ(Pixel(deep, 0, 0).r, 0);
    EXPECT_EQ(Pixel(deep, 1, 0).r, 127);
    EXPECT_EQ(Pixel(deep, 2, 0).r, 255);

    // A range above 2^24 (a minimum beyond the clamped maximum) held in a table: the values above
    // 2^24 inside it are still the binary marker or out of range, never window colours.
    IMA_DISP high(4, 1, 16777300, 16777400, 0, -1, -1);
    ASSERT_GT(high.GetDyn()->GetTableSize(), 0u);
    // The maximum is clamped to 16777216, falls below the minimum and is swapped with it. The
    // range 16777216 to 16777300 is narrow enough for a table.
    EXPECT_EQ(high.GetDyn()->GetDataMin(), 16777216);
    const int32_t above[] = {16777216, 16777217, 16777250, 16777300};
    high.Build(above);
    EXPECT_EQ(Pixel(high, 0, 0).a, 255);
    EXPECT_EQ(Pixel(high, 0, 0).r, 0);
    EXPECT_EQ(Pixel(high, 1, 0).r, 255);
    EXPECT_EQ(Pixel(high, 1, 0).b, 0);
    EXPECT_EQ(Pixel(high, 2, 0).a, 80);
    EXPECT_EQ(Pixel(high, 3, 0).a, 80);

    // A type-0 table range from the constructor; another type ignores it.
    IMA_DISP ranged(1, 1, 0, 255, 0, 10, 200);
    EXPECT_EQ(ranged.GetLut()->GetBegin(), 10);
    IMA_DISP pet(1, 1, 0, 255, 5, 10, 200);
    EXPECT_EQ(pet.GetLut()->GetBegin(), 0);
    EXPECT_EQ(pet.GetLut()->GetCurrentLut(), 5);
    // An unknown type falls back to type 0.
    IMA_DISP odd(1, 1, 0, 255, 40, -1, -1);
    EXPECT_EQ(odd.GetLut()->GetCurrentLut(), 0);

    // A copy keeps the colour flag, binary value and limit, so it draws as the source does.
    colour.SetTransluentLevelLimit(7);
    colour.SetBinaryVal(123);
    IMA_DISP copy(colour);
    EXPECT_TRUE(copy.GetRGB());
    EXPECT_EQ(copy.GetBinaryVal(), 123);
    EXPECT_EQ(copy.GetTransluentLevelLimit(), 7);
    EXPECT_NE(copy.GetValues(), colour.GetValues());
    // 3 x 1 pixels of four bytes are 12 bytes.
    EXPECT_EQ(std::memcmp(copy.GetValues(), colour.GetValues(), 12), 0);
    EXPECT_NE(copy.GetDyn(), colour.GetDyn());
    colour.ReleaseValues();
    IMA_DISP fromReleased(colour);
    // Copying a released display still yields a buffer. Its first byte is 0, not the 64 that the
    // source held there before its release.
    EXPECT_EQ(fromReleased.GetValues()[0], 0);
}

// ---------------------------------------------------------------------------------------------------
// The image's display operations

TEST(ImageDisplay, BuildRebuildRelease) {
    DCM_STRUCT image(2, 2, nullptr);
    ASSERT_TRUE(image.IsOk());
    const int32_t px[] = {0, 10, 20, 30};
    // The pixels are written through the raw address, so the range of 0 to 30 expected below has
    // to be found from them.
    std::memcpy(image.Data->GetIDataAddress(), px, sizeof px);
    ASSERT_TRUE(image.Build_Display());
    ASSERT_TRUE(image.Disp);
    EXPECT_EQ(image.Disp->GetDyn()->GetDataMin(), 0);
    EXPECT_EQ(image.Disp->GetDyn()->GetDataMax(), 30);
    EXPECT_EQ(image.Disp->GetLut()->GetCurrentLut(), 0);
    EXPECT_EQ(image.Disp->GetBinaryVal(), 16777217);
    EXPECT_EQ(image.Disp->GetValue(0, 1), 0);  // value 0, the first row, stored last
    EXPECT_EQ(image.Disp->GetValue(1, 0), 255);

    // Released with keep: the next build reuses the window.
    image.Disp->GetDyn()->ChangeDyn(10, 20);
    // The address is kept for comparison: a release with keep must leave the same display object
    // in place and drop just its buffer.
    IMA_DISP* kept = image.Disp.get();
    image.Release_Display(true);
    EXPECT_EQ(image.Disp.get(), kept);
    EXPECT_EQ(image.Disp->GetValues(), nullptr);
    ASSERT_TRUE(image.Build_Display());
    EXPECT_EQ(image.Disp->GetDyn()->GetBegin(), 10);
    // Over the full range 20 would give 170; 255 proves that the window 10 to 20 survived the
    // release.
    EXPECT_EQ(image.Disp->GetValue(0, 0), 255);  // 20 at the window's end
    // Rebuilt: a fresh display over the whole range.
    ASSERT_TRUE(image.ReBuild_Display());
    EXPECT_EQ(image.Disp->GetDyn()->GetBegin(), 0);

    // The arguments are the table type, the data minimum and maximum, and the table range. The
    // minimum and maximum are stored in the image's data as well.
    image.Build_Display(0, 10, 20, 50, 100);
    EXPECT_EQ(image.Data->GetMin(), 10);
    EXPECT_EQ(image.Data->GetMax(), 20);
    EXPECT_EQ(image.Disp->GetDyn()->GetDataMin(), 10);
    EXPECT_EQ(image.Disp->GetLut()->GetBegin(), 50);
    image.Build_Display(4, -1, -1, -1, -1);
    // With -1, -1 the limits of 10 and 20 forced above are dropped and the real ones, 0 and 30,
    // are found again.
    EXPECT_EQ(image.Data->GetMin(), 0);
    EXPECT_EQ(image.Data->GetMax(), 30);
    EXPECT_EQ(image.Disp->GetLut()->GetCurrentLut(), 4);

    image.ReBuild_Display(0, 10, 20);
    EXPECT_EQ(image.Disp->GetDyn()->GetBegin(), 10);
    EXPECT_EQ(image.Disp->GetDyn()->GetEnd(), 20);
    EXPECT_EQ(image.Disp->GetValue(0, 1), 0);

    // The matrix replaced by one of another size: the display follows it.
    image.Data = std::make_unique<DCM_DATA>(5, 4);
    // The last pixel of the last row is set, which the bottom-up buffer holds at column 4 of row
    // 0.
    image.Data->SetValue(4u, 3u, 30);
    ASSERT_TRUE(image.Build_Display());
    EXPECT_EQ(image.Disp->GetWidth(), 5u);
    EXPECT_EQ(image.Disp->GetHeight(), 4u);
    EXPECT_EQ(image.Disp->GetValue(4, 0), 255);

    image.Release_Display(false);
    EXPECT_FALSE(image.Disp);
    image.Release_Display(false);  // nothing to release

    DCM_STRUCT empty;
    EXPECT_FALSE(empty.Build_Display());
    EXPECT_FALSE(empty.Build_Display(0, -1, -1, -1, -1));
    EXPECT_FALSE(empty.Disp);
}

TEST(ImageDisplay, ColourAndPetImages) {
    DCM_STRUCT colour(2, 1, nullptr);
    // The literals are ints; the casts make the call pass three bytes as red, green and blue.
    colour.Data->SetValue(0u, 0u, static_cast<unsigned char>(10), static_cast<unsigned char>(20),
                          static_cast<unsigned char>(30));
    ASSERT_TRUE(colour.Build_Display());
    EXPECT_TRUE(colour.Disp->GetRGB());
    EXPECT_EQ(colour.Disp->GetDyn()->GetDataMin(), 0);
    // A colour image gets the fixed range 0 to 1; its packed pixel value here is 1971210, which a
    // window over the data would have reached.
    EXPECT_EQ(colour.Disp->GetDyn()->GetDataMax(), 1);
    EXPECT_EQ(colour.Disp->GetValues()[1], 20);
    // The explicit form draws packed colours as colours too.
    colour.Release_Display(false);
    colour.Build_Display(15, -1, -1, -1, -1);
    EXPECT_TRUE(colour.Disp->GetRGB());
    // The blue byte is still 30 with table type 15, so the colour table does not touch packed
    // colours.
    EXPECT_EQ(colour.Disp->GetValues()[2], 30);

    // A PT file: "Inverse", its minimum white and its maximum black.
    kestrano::testing::TempDir dir;
    kestrano::testing::DicomFixture fixture = kestrano::testing::PtFixture();
    // The minimum 2 and maximum 1000 each occur once and away from the first row, so a mistake in
    // the row order would pick other values.
    fixture.pixels = {5, 900, 300, 40, 7, 12, 800, 1000, 2, 3, 4, 6, 8, 9, 10, 11};
    const std::string path = dir.File("pt.dcm");
    kestrano::testing::WriteDicom(path, fixture);
    DCM_STRUCT pt(path.c_str(), false, false);
    ASSERT_TRUE(pt.IsOk());
    ASSERT_TRUE(pt.Build_Display());
    EXPECT_EQ(pt.Disp->GetLut()->GetCurrentLut(), 1);
    // Row 0 of the file is the last buffer row: value 2 (row 2, column 0) and 1000 (row 1, column 3).
    const unsigned int rows = pt.Disp->GetHeight();
    // A file row r is buffer row rows - 1 - r.
    EXPECT_EQ(pt.Disp->GetValue(0, rows - 1 - 2), 255);
    EXPECT_EQ(pt.Disp->GetValue(3, rows - 1 - 1), 0);
}

}  // namespace

// A viewer keeps a display's buffer as a texture and uploads it again only when the stamp moved:
// every build and every copy takes a stamp that no display had before.
TEST(ImaDisp, BuildStampMovesWithEveryBuild) {
    IMA_DISP a(2, 2, 0, 255, 0, -1, -1);
    IMA_DISP b(2, 2, 0, 255, 0, -1, -1);
    // Stamp 0 means not built yet, and a build must move away from it.
    EXPECT_EQ(a.GetBuildStamp(), 0u);
    const int32_t pixels[] = {1, 2, 3, 4};
    a.Build(pixels);
    const uint64_t first = a.GetBuildStamp();
    EXPECT_NE(first, 0u);
    b.Build(pixels);
    // Both displays were built once from the same pixels, so a counter kept per display would give
    // them equal stamps.
    EXPECT_NE(b.GetBuildStamp(), first);
    a.Build(pixels);
    EXPECT_NE(a.GetBuildStamp(), first);
    IMA_DISP copy(a);
    // The copy has a buffer of its own, so it must not pass for the source even though the
    // contents agree.
    EXPECT_NE(copy.GetBuildStamp(), a.GetBuildStamp());
    a.ReleaseValues();
    const uint64_t beforeRebuild = a.GetBuildStamp();
    a.Build(pixels);
    // Releasing must not reset the numbering, or a rebuilt buffer could repeat a stamp that a
    // texture was uploaded under.
    EXPECT_NE(a.GetBuildStamp(), beforeRebuild);
}
