// Software images: the 100 pairs of formats against an independent transcription of the rules,
// nearest-neighbour resampling, sub-images and the format tables.
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exception_message.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Independent transcription -------------------------------------------------------------------
// A pixel decoded to its channels widened to 8 bits, with where its alpha came from.
struct Channels {
    // Set for the two luminance formats, whose stored byte must come back unchanged. Running grey
    // 200 through the weights would give 199.
    bool grey = false;  // luminance formats: L is the value, not a weighted sum
    int l = 0, r = 0, g = 0, b = 0;
    // Kept with the value because widening depends on the source: a stored 1 means full alpha in
    // one bit but nearly none in eight.
    int alphaBits = 0;  // 0 (none), 1, 4 or 8
    int alpha = 0;      // as stored, in alphaBits bits
};

// The luminance truncated from the exact sum of the double weights times the channels: the
// doubles are dyadic fractions, so the sum is an exact integer over 2^56 (no floating point).
int ExactLum(int r, int g, int b) {
    using u128 = unsigned __int128;
    // Splits a double into an integer mantissa and a power of two without loss. frexp gives a
    // fraction from 0.5 up to 1, and 53 bits hold all of it. For 0.3 the fraction is 0.6 with
    // exponent -1, so the last mantissa bit is worth 2^-54.
    struct Weight {
        u128 mantissa;
        int exponent;  // of the mantissa's last bit
        explicit Weight(double value) {
            int e = 0;
            const double f = std::frexp(value, &e);
            mantissa = static_cast<u128>(std::ldexp(f, 53));
            exponent = e - 53;
        }
    };
    static const Weight w[3] = {Weight(0.3), Weight(0.59), Weight(0.11)};
    // The three weights end at 2^-54, 2^-53 and 2^-56. The smallest, -56, becomes the common
    // scale, so the mantissas are shifted left by 2, 3 and 0 bits and no bit is dropped before the
    // sum.
    const int lo = std::min(w[0].exponent, std::min(w[1].exponent, w[2].exponent));
    const u128 sum = (w[0].mantissa * static_cast<u128>(r) << (w[0].exponent - lo)) +
                     (w[1].mantissa * static_cast<u128>(g) << (w[1].exponent - lo)) +
                     (w[2].mantissa * static_cast<u128>(b) << (w[2].exponent - lo));
    // Shifting out the 56 fraction bits truncates. White gives 254 and not 255, because the three
    // doubles add up to slightly less than 1.
    return static_cast<int>(sum >> (-lo));
}

// Turns one stored pixel into 8-bit channels, the common form from which Encode builds the other
// formats. PXF_R8G8B8A8 and the compressed formats have no case here and would report a failure;
// Expected treats the first apart.
Channels Decode(int format, const unsigned char* p) {
    Channels c;
    const int bpp = GetBytesPerPixel(format);
    // The low byte comes first in memory. The test on bpp also keeps p[1] from being read for a
    // one-byte pixel.
    const int w = bpp == 2 ? p[0] | p[1] << 8 : 0;  // the 16-bit formats only
    switch (format) {
        case PXF_L8:
            c.grey = true;
            c.l = c.r = c.g = c.b = p[0];
            break;
        case PXF_A8L8:
            c.grey = true;
            c.l = c.r = c.g = c.b = p[0];
            c.alphaBits = 8;
            c.alpha = p[1];
            break;
        case PXF_A1R5G5B5:
            // Five bits are widened by a shift alone, without copying high bits into the low ones,
            // so full intensity 31 becomes 248 and not 255.
            c.r = ((w >> 10) & 31) * 8;
            c.g = ((w >> 5) & 31) * 8;
            c.b = (w & 31) * 8;
            c.alphaBits = 1;
            c.alpha = w >> 15;
            break;
        case PXF_A4R4G4B4:
            // Four bits work the same way: 15 becomes 240.
            c.r = ((w >> 8) & 15) * 16;
            c.g = ((w >> 4) & 15) * 16;
            c.b = (w & 15) * 16;
            c.alphaBits = 4;
            c.alpha = w >> 12;
            break;
        case PXF_R8G8B8:
            // Blue is the first byte in memory, although the format's name begins with R.
            c.b = p[0];
            c.g = p[1];
            c.r = p[2];
            break;
        case PXF_A8R8G8B8:
            c.b = p[0];
            c.g = p[1];
            c.r = p[2];
            c.alphaBits = 8;
            c.alpha = p[3];
            break;
        default: ADD_FAILURE() << "no decoding of " << format;
    }
    // Uses the widened channels, so a white PXF_A1R5G5B5 pixel is weighed as 248, 248, 248 and
    // yields 247.
    if (!c.grey) c.l = ExactLum(c.r, c.g, c.b);
    return c;
}

// Alpha in a destination of `bits` bits; a missing alpha is full. One-bit alpha becomes 255 in
// PXF_A8L8 but 128 in PXF_A8R8G8B8 (its bit at the top, the rest zero) and 15 in four bits.
int AlphaFor(const Channels& c, int bits, bool colourDestination) {
    // The largest value that fits: 1, 15 or 255 for the widths used here.
    const int full = (1 << bits) - 1;
    if (c.alphaBits == 0) return full;
    // One bit is handled before the general shifts because its result also depends on the kind of
    // destination. The shifts below turn a four-bit 8 into 128 in eight bits and into 1 in one
    // bit, and a four-bit 15 into 240, not 255.
    if (c.alphaBits == 1) {
        if (!c.alpha) return 0;
        return bits == 8 && colourDestination ? 128 : full;
    }
    // Scale as integers: keep the high bits or shift them to the top.
    return c.alphaBits > bits ? c.alpha >> (c.alphaBits - bits) : c.alpha << (bits - c.alphaBits);
}

// Packs decoded channels into the bytes of a destination pixel, low byte first for the 16-bit
// formats. Callers compare complete vectors, so the length returned must equal the format's bytes
// per pixel.
Bytes Encode(int format, const Channels& c) {
    switch (format) {
        case PXF_L8: return {static_cast<unsigned char>(c.l)};
        case PXF_A8L8:
            return {static_cast<unsigned char>(c.l), static_cast<unsigned char>(AlphaFor(c, 8, false))};
        case PXF_A1R5G5B5: {
            // Division by 8 drops the low three bits of a channel. A channel that came from four
            // bits as 240 becomes 30, not 31.
            const int w = AlphaFor(c, 1, true) << 15 | (c.r / 8) << 10 | (c.g / 8) << 5 | c.b / 8;
            return {static_cast<unsigned char>(w & 255), static_cast<unsigned char>(w >> 8)};
        }
        case PXF_A4R4G4B4: {
            const int w = AlphaFor(c, 4, true) << 12 | (c.r / 16) << 8 | (c.g / 16) << 4 | c.b / 16;
            return {static_cast<unsigned char>(w & 255), static_cast<unsigned char>(w >> 8)};
        }
        case PXF_R8G8B8:
            return {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                    static_cast<unsigned char>(c.r)};
        case PXF_A8R8G8B8:
            return {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                    static_cast<unsigned char>(c.r), static_cast<unsigned char>(AlphaFor(c, 8, true))};
        default: ADD_FAILURE() << "no encoding of " << format; return {};
    }
}

// The expected destination pixel of a converting pair.
Bytes Expected(int from, const unsigned char* p, int to) {
    const int bpp = GetBytesPerPixel(from);
    // Identical formats skip the decoding, which would lose nothing for colours but has no case
    // for some formats.
    if (from == to) return Bytes(p, p + bpp);
    // This pair is a pure exchange of the first and third bytes with alpha left in place, and it
    // is the sole conversion that involves PXF_R8G8B8A8.
    if ((from == PXF_A8R8G8B8 && to == PXF_R8G8B8A8) || (from == PXF_R8G8B8A8 && to == PXF_A8R8G8B8))
        return {p[2], p[1], p[0], p[3]};
    return Encode(to, Decode(from, p));
}

// Every value of the one- and two-byte formats; for the wider ones every value of each channel
// with the others drawn from a fixed sequence, and as many pixels drawn at random.
Bytes SourcePixels(int format) {
    // Returns tightly packed pixels: 256 for one byte, 65536 for two, 4864 for three and 5120 for
    // four.
    const int bpp = GetBytesPerPixel(format);
    Bytes out;
    if (bpp <= 2) {
        for (int v = 0; v < (1 << (8 * bpp)); ++v)
            for (int k = 0; k < bpp; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
        return out;
    }
    // A fixed seed gives the same pixels on each run, so a reported pixel index can be reproduced.
    // The unsigned arithmetic wraps at 32 bits by definition.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        return static_cast<unsigned char>(seed >> 24);
    };
    // Walks one channel through 0 to 255 while the others take generated values, so a channel read
    // from the wrong byte does not go unnoticed.
    for (int channel = 0; channel < bpp; ++channel)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < bpp; ++k)
                out.push_back(k == channel ? static_cast<unsigned char>(v) : next());
    for (int i = 0; i < 4096 * bpp; ++i) out.push_back(next());
    return out;
}

using trivista_testing::MessageOf;

TEST(PixelFormats, AllHundredPairs) {
    // The pairs that convert; every other pair of the ten formats throws.
    const std::set<std::pair<int, int>> converting = [] {
        std::set<std::pair<int, int>> s;
        // Relies on the six formats from PXF_L8 to PXF_A8R8G8B8 being consecutive. They give 36
        // pairs, and the two exchanges below bring the set to 38.
        for (int from = PXF_L8; from <= PXF_A8R8G8B8; ++from)
            for (int to = PXF_L8; to <= PXF_A8R8G8B8; ++to) s.insert({from, to});
        s.insert({PXF_A8R8G8B8, PXF_R8G8B8A8});
        s.insert({PXF_R8G8B8A8, PXF_A8R8G8B8});
        return s;
    }();
    ASSERT_EQ(converting.size(), 38u);

    for (int from = PXF_L8; from <= PXF_DXTC5; ++from) {
        for (int to = PXF_L8; to <= PXF_DXTC5; ++to) {
            SCOPED_TRACE(FormatToString(from) + " -> " + FormatToString(to));
            const size_t sb = static_cast<size_t>(GetBytesPerPixel(from));
            const size_t db = static_cast<size_t>(GetBytesPerPixel(to));
            // Formats outside SourcePixels get 64 pixels of a constant byte. Their content does
            // not matter, because these pairs are copied unchanged or refused.
            Bytes pixels =
                from <= PXF_A8R8G8B8 || from == PXF_R8G8B8A8 ? SourcePixels(from) : Bytes(64 * sb, 0x5A);
            const int count = static_cast<int>(pixels.size() / sb);
            const V3D2_IMAGE src(MTH_2D_INTEGER(count, 1), from, pixels.data());
            // The destination starts as 0xAB throughout, so a write made before a refusal would
            // show.
            const Bytes before(count * db, 0xAB);
            V3D2_IMAGE dst(MTH_2D_INTEGER(count, 1), to, before.data());

            if (!converting.count({from, to})) {
                const std::string text =
                    "Fonctionnalité non supportée\n\nConversion software de format de pixel (" +
                    FormatToString(from) + " -> " + FormatToString(to) + ")";
                // The same format is copied as it stands, without a conversion; any other pair throws
                // before a byte is written.
                EXPECT_EQ(MessageOf([&] { dst.CopyImage(src); }), from == to ? "(no exception)" : text);
                if (from != to) {
                    EXPECT_EQ(Bytes(dst.GetData(), dst.GetData() + before.size()), before);
                }
                // ConvertPixel refuses even a pair of equal formats from outside the set, unlike
                // CopyImage, which copies it. The first byte still being 1 shows that nothing was
                // written there.
                unsigned char one[4] = {1, 2, 3, 4};
                EXPECT_EQ(MessageOf([&] { V3D2_IMAGE::ConvertPixel(from, pixels.data(), to, one); }), text);
                EXPECT_EQ(one[0], 1);
                continue;
            }
            dst.CopyImage(src);  // whole image (same size: a conversion per pixel)
            // Stops after five mismatches per pair, so that one broken rule does not print
            // thousands of lines.
            int wrong = 0;
            for (int i = 0; i < count && wrong < 5; ++i) {
                const unsigned char* p = pixels.data() + static_cast<size_t>(i) * sb;
                const Bytes want = Expected(from, p, to);
                const Bytes got(dst.GetData() + static_cast<size_t>(i) * db, dst.GetData() + (i + 1) * db);
                // The whole-image copy and the single-pixel call are both held to the same
                // expected bytes, so the two routes cannot drift apart.
                unsigned char single[4] = {0, 0, 0, 0};
                V3D2_IMAGE::ConvertPixel(from, p, to, single);
                if (got != want || Bytes(single, single + db) != want) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << i << " first byte " << int(p[0]) << ": got " << int(got[0])
                                  << " expected " << int(want[0]);
                }
            }
        }
    }
}

// Red and blue exchanged for runs of every length up to 19 pixels (whole vector blocks and every
// tail), read from raw bytes as from an image, in place over the image's own bytes, and resampled.
TEST(PixelFormats, RedBlueSwapFromRawBytesForEveryRunLength) {
    for (int count = 1; count <= 19; ++count) {
        Bytes pixels(static_cast<size_t>(count) * 4);
        // Multiplying by 7 gives different values modulo 256 for the at most 76 bytes used, so a
        // byte landing in the wrong place cannot match by chance.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes want = pixels;
        // Exchanging the first and third bytes is its own inverse, so one expected result serves
        // both directions.
        for (size_t i = 0; i < want.size(); i += 4) std::swap(want[i], want[i + 2]);
        const MTH_2D_INTEGER size(count, 1);
        for (const auto& [from, to] :
             {std::pair{PXF_R8G8B8A8, PXF_A8R8G8B8}, std::pair{PXF_A8R8G8B8, PXF_R8G8B8A8}}) {
            V3D2_IMAGE fromRaw(size, to);
            fromRaw.CopyImage(pixels.data(), size, from);
            EXPECT_EQ(Bytes(fromRaw.GetData(), fromRaw.GetData() + want.size()), want) << count;
            V3D2_IMAGE fromImage(size, to);
            fromImage.CopyImage(V3D2_IMAGE(size, from, pixels.data()));
            EXPECT_EQ(Bytes(fromImage.GetData(), fromImage.GetData() + want.size()), want) << count;
            // Source and destination are the same memory here. A byte overwritten before its
            // partner has been read would leave one value twice in the pixel.
            V3D2_IMAGE inPlace(size, to, pixels.data());
            inPlace.CopyImage(inPlace.GetData(), size, from);
            EXPECT_EQ(Bytes(inPlace.GetData(), inPlace.GetData() + want.size()), want) << count;
        }
    }

    // 2 x 2 raw R, G, B, A pixels into 3 x 3: source columns and rows 0, 0, 1, blue first.
    const Bytes rgba{1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34};
    // The step is 2 / 3, so destination columns 0, 1 and 2 read from 0, 0.67 and 1.33, truncated
    // to 0, 0 and 1. Rows follow the same pattern.
    V3D2_IMAGE large(MTH_2D_INTEGER(3, 3), PXF_A8R8G8B8);
    large.CopyImage(rgba.data(), MTH_2D_INTEGER(2, 2), PXF_R8G8B8A8);
    const Bytes row0{3, 2, 1, 4, 3, 2, 1, 4, 13, 12, 11, 14},
        row2{23, 22, 21, 24, 23, 22, 21, 24, 33, 32, 31, 34};
    EXPECT_EQ(Bytes(large.GetData(), large.GetData() + 12), row0);
    EXPECT_EQ(Bytes(large.GetData() + 12, large.GetData() + 24), row0);
    EXPECT_EQ(Bytes(large.GetData() + 24, large.GetData() + 36), row2);

    // Nothing to read: the destination stays; a negative size is refused.
    const Bytes kept(large.GetData(), large.GetData() + 36);
    large.CopyImage(rgba.data(), MTH_2D_INTEGER(0, 2), PXF_R8G8B8A8);
    EXPECT_EQ(Bytes(large.GetData(), large.GetData() + 36), kept);
    EXPECT_THROW(large.CopyImage(rgba.data(), MTH_2D_INTEGER(-2, 2), PXF_R8G8B8A8), V3D_ASSERT_EXCEPTION);
    EXPECT_EQ(Bytes(large.GetData(), large.GetData() + 36), kept);
}

TEST(PixelFormats, LuminanceOfEveryColour) {
    // 4096 x 4096 pixels hold every (R, G, B) once; the exact sum decides each truncation.
    V3D2_IMAGE src(MTH_2D_INTEGER(4096, 4096), PXF_R8G8B8);
    unsigned char* p = src.GetData();
    // v is both the colour and the pixel's index: its low byte is blue, the middle one green and
    // the high one red. The check below can therefore rebuild the colour from the position alone.
    for (uint32_t v = 0; v < (1u << 24); ++v, p += 3) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
    }
    V3D2_IMAGE dst(MTH_2D_INTEGER(4096, 4096), PXF_L8);
    dst.CopyImage(src);
    int wrong = 0;
    // A rounding slip may affect just a few colours, which is why the full range is compared and
    // not a sample.
    for (uint32_t v = 0; v < (1u << 24) && wrong < 5; ++v) {
        const int r = static_cast<int>(v >> 16), g = static_cast<int>((v >> 8) & 255),
                  b = static_cast<int>(v & 255);
        if (dst.GetData()[v] != ExactLum(r, g, b)) {
            ++wrong;
            ADD_FAILURE() << r << ", " << g << ", " << b << ": " << int(dst.GetData()[v]);
        }
    }
}

// Fixed byte values that do not pass through Decode or Encode, so an error shared by the
// transcription and the engine can still be found.
TEST(PixelFormats, HandComputedPixels) {
    struct Case {
        const char* name;
        int from;
        Bytes pixel;
        int to;
        Bytes expected;
    };
    // In the four-to-five-bit row the word is 0x8F21. Red 15 widens to 240 and becomes 30, green 2
    // becomes 4, blue 1 becomes 2 and alpha 8 becomes 1. Packed, that is 0xF882, stored as 0x82,
    // 0xF8.
    const Case cases[] = {
        {"grey 200", PXF_R8G8B8, {200, 200, 200}, PXF_L8, {199}},
        {"black", PXF_R8G8B8, {0, 0, 0}, PXF_L8, {0}},
        {"white", PXF_A8R8G8B8, {255, 255, 255, 255}, PXF_L8, {254}},
        {"grey 1", PXF_R8G8B8, {1, 1, 1}, PXF_L8, {0}},
        {"red", PXF_R8G8B8, {0, 0, 255}, PXF_L8, {76}},  // the double nearest 0.3 is below it
        {"0xFFFF to A8L8", PXF_A1R5G5B5, {0xFF, 0xFF}, PXF_A8L8, {247, 255}},
        {"0xFFFF to A8R8G8B8", PXF_A1R5G5B5, {0xFF, 0xFF}, PXF_A8R8G8B8, {248, 248, 248, 128}},
        {"blue and red exchanged", PXF_A8R8G8B8, {10, 20, 30, 40}, PXF_R8G8B8A8, {30, 20, 10, 40}},
        {"and back", PXF_R8G8B8A8, {30, 20, 10, 40}, PXF_A8R8G8B8, {10, 20, 30, 40}},
        {"4 to 5 bits", PXF_A4R4G4B4, {0x21, 0x8F}, PXF_A1R5G5B5, {0x82, 0xF8}},  // a8 r15 g2 b1 -> 1 30 4 2
        {"L8 to A4R4G4B4", PXF_L8, {0xF7}, PXF_A4R4G4B4, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char out[4] = {0, 0, 0, 0};
        V3D2_IMAGE::ConvertPixel(c.from, c.pixel.data(), c.to, out);
        EXPECT_EQ(Bytes(out, out + c.expected.size()), c.expected) << c.name;
    }
}

TEST(PixelFormats, UnknownFormatsConvertNothing) {
    const unsigned char src[4] = {9, 9, 9, 9};
    unsigned char dst[4] = {1, 2, 3, 4};
    // The values 10 and -1 lie just outside the ten formats. An unknown format on either side
    // makes the call return without throwing, even when the other side is a compressed format that
    // would otherwise be refused.
    V3D2_IMAGE::ConvertPixel(10, src, PXF_L8, dst);
    V3D2_IMAGE::ConvertPixel(PXF_A8R8G8B8, src, 10, dst);
    V3D2_IMAGE::ConvertPixel(-1, src, PXF_DXTC1, dst);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{1, 2, 3, 4}));
    // An unknown format has 0 bytes per pixel, so this 2 x 2 image holds no pixel data to copy.
    V3D2_IMAGE unknown(MTH_2D_INTEGER(2, 2), 10);
    V3D2_IMAGE grey(MTH_2D_INTEGER(2, 2), PXF_L8, Bytes{5, 6, 7, 8}.data());
    grey.CopyImage(unknown);
    EXPECT_EQ(Bytes(grey.GetData(), grey.GetData() + 4), (Bytes{5, 6, 7, 8}));

    struct Case {
        int format;
        int bytes;
        const char* name;
    };
    // The byte counts size the buffers throughout these tests, and the names form part of the
    // refusal message, so both are pinned here along with the results for unknown values.
    const Case cases[] = {{PXF_L8, 1, "PXF_L8"},
                          {PXF_A8L8, 2, "PXF_A8L8"},
                          {PXF_A1R5G5B5, 2, "PXF_A1R5G5B5"},
                          {PXF_A4R4G4B4, 2, "PXF_A4R4G4B4"},
                          {PXF_R8G8B8, 3, "PXF_R8G8B8"},
                          {PXF_A8R8G8B8, 4, "PXF_A8R8G8B8"},
                          {PXF_R8G8B8A8, 4, "PXF_R8G8B8A8"},
                          {PXF_DXTC1, 1, "PXF_DXTC1"},
                          {PXF_DXTC3, 2, "PXF_DXTC3"},
                          {PXF_DXTC5, 2, "PXF_DXTC5"},
                          {10, 0, "Format inconnu"},
                          {-1, 0, "Format inconnu"}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetBytesPerPixel(c.format), c.bytes) << c.format;
        EXPECT_EQ(FormatToString(c.format), c.name) << c.format;
    }
}

// An image whose pixel (x, y) holds x + 10 y in every byte.
V3D2_IMAGE Numbered(int w, int h, int format) {
    // Values identify their pixel as long as the width is at most 10 and the largest value fits in
    // a byte; 5 x 5 ends at 44.
    V3D2_IMAGE image(MTH_2D_INTEGER(w, h), format);
    const int bpp = GetBytesPerPixel(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bytes px(static_cast<size_t>(bpp), static_cast<unsigned char>(x + 10 * y));
            image.SetPixel(x, y, px.data());
        }
    return image;
}

// The x + 10 y value of every destination pixel (first byte).
std::vector<int> Picks(const V3D2_IMAGE& image) {
    std::vector<int> out;
    // Four bytes hold the widest format, and the first one is enough because Numbered fills a
    // pixel with one value.
    unsigned char px[4];
    for (int y = 0; y < image.GetSize().GetY(); ++y)
        for (int x = 0; x < image.GetSize().GetX(); ++x) {
            image.GetPixel(x, y, px);
            out.push_back(px[0]);
        }
    return out;
}

TEST(Resampling, NearestNeighbourPicks) {
    // Halving 4 to 2 gives a step of 2, so columns and rows 0 and 2 are picked: 0, 2, 20 and 22.
    // Averaging neighbours would give other numbers.
    V3D2_IMAGE small(MTH_2D_INTEGER(2, 2), PXF_A8R8G8B8);
    small.CopyImage(Numbered(4, 4, PXF_A8R8G8B8));
    EXPECT_EQ(Picks(small), (std::vector<int>{0, 2, 20, 22}));

    V3D2_IMAGE large(MTH_2D_INTEGER(3, 3), PXF_A8R8G8B8);
    large.CopyImage(Numbered(2, 2, PXF_A8R8G8B8));  // step 0.666...: columns 0, 0, 1
    EXPECT_EQ(Picks(large), (std::vector<int>{0, 0, 1, 0, 0, 1, 10, 10, 11}));

    // With a conversion on the way: grey x + 10 y gives x + 10 y - 1 (0 stays 0).
    V3D2_IMAGE grey(MTH_2D_INTEGER(2, 2), PXF_L8);
    // The same four pixels are picked as above, and the truncated luminance then turns 2, 20 and
    // 22 into 1, 19 and 21.
    grey.CopyImage(Numbered(4, 4, PXF_R8G8B8));
    EXPECT_EQ(Picks(grey), (std::vector<int>{0, 1, 19, 21}));

    // 1500 x 1000 to 2048 x 1024: step 1500 / 2048 is exact in float, column floor(1500 x / 2048).
    V3D2_IMAGE wide(MTH_2D_INTEGER(1500, 2), PXF_L8);
    for (int x = 0; x < 1500; ++x) {
        // 251 is the largest prime below 256, so the pattern does not line up with powers of two,
        // and a column that is off by one shows a different value.
        const unsigned char v[1] = {static_cast<unsigned char>(x % 251)};
        wide.SetPixel(x, 0, v);
        wide.SetPixel(x, 1, v);
    }
    V3D2_IMAGE stretched(MTH_2D_INTEGER(2048, 3), PXF_L8);
    stretched.CopyImage(wide);
    // Column 1000 reads from 1500000 / 2048, truncated to 732, whose stored value is 732 % 251 =
    // 230. Both source rows are equal, so checking the first destination row is enough for the
    // columns.
    for (int x = 0; x < 2048; ++x) ASSERT_EQ(stretched.GetData()[x], (1500 * x / 2048) % 251) << x;
}

TEST(Resampling, EmptySourceLeavesTheDestination) {
    const Bytes before{1, 2, 3, 4};
    V3D2_IMAGE dst(MTH_2D_INTEGER(2, 2), PXF_L8, before.data());
    // Covers zero width, zero height and both, with an equal format and with one that would need
    // converting, since a step computed from an empty size must not lead to a read.
    for (const MTH_2D_INTEGER& size : {MTH_2D_INTEGER(0, 3), MTH_2D_INTEGER(3, 0), MTH_2D_INTEGER(0, 0)}) {
        dst.CopyImage(V3D2_IMAGE(size, PXF_L8));
        dst.CopyImage(V3D2_IMAGE(size, PXF_A8R8G8B8));
        EXPECT_EQ(Bytes(dst.GetData(), dst.GetData() + 4), before);
    }
}

TEST(SubImage, RowsOfTheRectangle) {
    const V3D2_IMAGE image = Numbered(5, 5, PXF_R8G8B8);
    // The arguments are left, top, width and height: columns 1 to 3 of rows 2 and 3, hence 21 to
    // 23 and 31 to 33.
    const V3D2_IMAGE sub(image, V3D_RECTANGLE(1, 2, 3, 2));
    EXPECT_EQ(sub.GetSize(), MTH_2D_INTEGER(3, 2));
    EXPECT_EQ(sub.GetFormat(), PXF_R8G8B8);
    EXPECT_EQ(Picks(sub), (std::vector<int>{21, 22, 23, 31, 32, 33}));
    EXPECT_EQ(V3D2_IMAGE(image, V3D_RECTANGLE(0, 0, 5, 5)).GetSize(), MTH_2D_INTEGER(5, 5));
    // An empty rectangle at the far corner still counts as inside and gives an empty image.
    EXPECT_EQ(V3D2_IMAGE(image, V3D_RECTANGLE(5, 5, 0, 0)).GetSize(), MTH_2D_INTEGER(0, 0));
}

TEST(SubImage, RectanglesNotInsideAreRefused) {
    const V3D2_IMAGE image = Numbered(5, 5, PXF_L8);
    // The message quotes the asserted expression itself, so rewording that condition in the engine
    // changes this text as well.
    const std::regex expected(
        "Condition non satisfaite\n\nV3D_RECTANGLE\\(0, 0, m_Size\\.GetX\\(\\), "
        "m_Size\\.GetY\\(\\)\\)\\.Intersects"
        "\\(Rect\\) == INT_IN\n\nRivozi3V\\\\ImageForTexture \\([0-9]+\\)");
    // The rectangles are one column too wide, start left of the image, run past the right edge (4
    // + 2 = 6), lie wholly outside, or have negative sizes. A negative width must not pass merely
    // because its right edge falls inside.
    for (const V3D_RECTANGLE& r :
         {V3D_RECTANGLE(0, 0, 6, 5), V3D_RECTANGLE(-1, 0, 2, 2), V3D_RECTANGLE(4, 4, 2, 1),
          V3D_RECTANGLE(6, 6, 1, 1), V3D_RECTANGLE(2, 2, -1, 1), V3D_RECTANGLE(-1, -1, -1, -1)}) {
        const std::string message = MessageOf([&] { V3D2_IMAGE sub(image, r); });
        EXPECT_TRUE(std::regex_match(message, expected))
            << r.GetLeft() << ", " << r.GetTop() << ", " << r.GetWidth() << ", " << r.GetHeight() << ": "
            << message;
    }
}

TEST(SubImage, PixelsOutsideAndNegativeSizesAreRefused) {
    V3D2_IMAGE image(MTH_2D_INTEGER(2, 2), PXF_L8);
    unsigned char px[1] = {0};
    // In a 2 x 2 image the valid coordinates are 0 and 1, so these are the nearest invalid ones on
    // the four sides.
    for (const auto& [x, y] : {std::pair{2, 0}, std::pair{0, 2}, std::pair{-1, 0}, std::pair{0, -1}}) {
        EXPECT_THROW(image.GetPixel(x, y, px), V3D_ASSERT_EXCEPTION);
        EXPECT_THROW(image.SetPixel(x, y, px), V3D_ASSERT_EXCEPTION);
    }
    // The constructors with and without initial data both refuse a negative size.
    EXPECT_THROW(V3D2_IMAGE(MTH_2D_INTEGER(-1, 4), PXF_L8), V3D_ASSERT_EXCEPTION);
    EXPECT_THROW(V3D2_IMAGE(MTH_2D_INTEGER(4, -1), PXF_L8, px), V3D_ASSERT_EXCEPTION);
}

}  // namespace
