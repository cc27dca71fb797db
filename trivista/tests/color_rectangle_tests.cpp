// The packed colour and the integer rectangle.
#include <Trivista/color.h>
#include <Trivista/rectangle.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

// GetValue packs alpha in the top byte, then red, green and blue; ToABGR swaps red and blue.
TEST(Color, ChannelsAndByteOrders) {
    struct Case {
        const char* name;
        V3D_COLOR color;
        uint32_t argb, abgr;
        int r, g, b, a;
    };
    // The first colour has four different channels, so a swap cannot go unnoticed. White, black
    // and green read the same in both orders.
    const Case cases[] = {
        {"(1, 2, 3, 4)", V3D_COLOR(1, 2, 3, 4), 0x04010203u, 0x04030201u, 1, 2, 3, 4},
        {"White", V3D_COLOR::White, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, 255, 255, 255},
        {"Black", V3D_COLOR::Black, 0xFF000000u, 0xFF000000u, 0, 0, 0, 255},
        {"Red", V3D_COLOR::Red, 0xFFFF0000u, 0xFF0000FFu, 255, 0, 0, 255},
        {"Green", V3D_COLOR::Green, 0xFF00FF00u, 0xFF00FF00u, 0, 255, 0, 255},
        {"Blue", V3D_COLOR::Blue, 0xFF0000FFu, 0xFFFF0000u, 0, 0, 255, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color.GetValue(), c.argb) << c.name;
        EXPECT_EQ(c.color.ToABGR(), c.abgr) << c.name;
        EXPECT_EQ(c.color.GetRed(), c.r) << c.name;
        EXPECT_EQ(c.color.GetGreen(), c.g) << c.name;
        EXPECT_EQ(c.color.GetBlue(), c.b) << c.name;
        EXPECT_EQ(c.color.GetAlpha(), c.a) << c.name;
    }
    V3D_COLOR c(9, 9, 9, 9);
    // Set replaces all four channels: 40, 10, 20 and 30 are 28, 0A, 14 and 1E in hexadecimal.
    c.Set(10, 20, 30, 40);
    EXPECT_EQ(c.GetValue(), 0x280A141Eu);
}

// INT_IN is expected whichever of the two rectangles contains the other.
TEST(Rectangle, Intersections) {
    struct Case {
        V3D_RECTANGLE a, b;
        V3D_INTERSECTION expected;
    };
    // The corners decide. Tops 0 and 11 against bottoms 10 and 16 give a start of 11 past an end
    // of 10, hence INT_NONE. The marker runs from -1 to -2, so against a 5 x 5 rectangle the start
    // is 0 and the end -2.
    const Case cases[] = {
        {{0, 0, 10, 10}, {2, 2, 3, 3}, INT_IN},    // contains
        {{2, 2, 3, 3}, {0, 0, 10, 10}, INT_IN},    // contained
        {{0, 0, 10, 10}, {0, 0, 10, 10}, INT_IN},  // equal
        {{0, 0, 10, 10}, {5, 5, 10, 10}, INT_OVERLAP},
        {{0, 0, 10, 10}, {20, 20, 5, 5}, INT_NONE},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, INT_OVERLAP},  // shared edge: a common part of width 0
        {{0, 0, 10, 10}, {0, 11, 10, 5}, INT_NONE},
        {{0, 0, 5, 5}, {0, 0, 6, 5}, INT_IN},        // the wider one contains the image
        {{0, 0, 5, 5}, {-1, -1, -1, -1}, INT_NONE},  // the whole-texture marker
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.Intersects(c.b), c.expected)
            << "(" << c.a.GetLeft() << ", " << c.a.GetTop() << ", " << c.a.GetWidth() << ", "
            << c.a.GetHeight() << ") against (" << c.b.GetLeft() << ", " << c.b.GetTop() << ", "
            << c.b.GetWidth() << ", " << c.b.GetHeight() << ")";
}

TEST(Rectangle, CornersAndSizes) {
    const V3D_RECTANGLE r(1, 2, 3, 4);
    EXPECT_EQ(r.GetLeft(), 1);
    EXPECT_EQ(r.GetTop(), 2);
    // Right and bottom are origin plus size: 1 + 3 and 2 + 4.
    EXPECT_EQ(r.GetRight(), 4);
    EXPECT_EQ(r.GetBottom(), 6);
    EXPECT_EQ(r.GetWidth(), 3);
    EXPECT_EQ(r.GetHeight(), 4);
    EXPECT_TRUE(r == V3D_RECTANGLE(1, 2, 3, 4));
    EXPECT_FALSE(r == V3D_RECTANGLE(1, 2, 3, 5));
    // The end corner is -2, and -2 - (-1) gives the -1 that V3D_TEXTURE::Update looks for.
    const V3D_RECTANGLE whole(-1, -1, -1, -1);
    EXPECT_EQ(whole.GetWidth(), -1);
    EXPECT_EQ(whole.GetHeight(), -1);
    // Corners beyond the integers wrap instead of overflowing (UBSan would stop here).
    const V3D_RECTANGLE far(INT_MAX, 0, 10, 1);
    EXPECT_EQ(far.GetWidth(), 10);
    EXPECT_EQ(far.GetRight(), INT_MIN + 9);
}

}  // namespace
