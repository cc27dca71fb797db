/*
 * Holds pixel images in memory for textures and crops them, reads or writes single pixels, and
 * copies between images with format conversion and nearest-neighbour resizing. Rows are packed
 * without padding, and GetBytesPerPixel fixes every size and offset; a format it does not know
 * counts 0 bytes, so such an image has dimensions but no storage. A conversion asks
 * ConverterOrThrow for a Run function, which applies one Pixel rule to a run of pixels. An image
 * that is copied into keeps its own size and format: the source is adapted to it.
 */
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

const char* const kUnit = "Rivozi3V\\ImageForTexture";

// A range test, so it holds only while every value between the two ends is a real format. The
// compressed formats count as known, which is why converting one throws instead of being ignored.
bool IsKnown(int Format) {
    return Format >= PXF_L8 && Format <= PXF_DXTC5;
}

// The size must already be known not to be negative, since -1 cast to size_t is a huge count.
// Casting before multiplying keeps the product out of int: 30000 x 30000 pixels of 4 bytes would
// overflow it.
size_t ByteCount(const MTH_2D_INTEGER& Size, int Format) {
    return static_cast<size_t>(Size.GetX()) * static_cast<size_t>(Size.GetY()) *
           static_cast<size_t>(GetBytesPerPixel(Format));
}

// ---- One converter per pair of formats -----------------------------------------------------------

using u8 = unsigned char;

// Low byte first whatever the host's byte order, mirrored by Write16: the bytes 0x1F, 0x7C read as
// 0x7C1F.
inline unsigned Read16(const u8* p) {
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}
inline void Write16(u8* p, unsigned v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
// Nothing is masked here: a must be 0 or 1 and each colour at most 31, or a channel spills into
// its neighbour. The callers scale their values first.
inline unsigned Pack1555(unsigned a, unsigned r, unsigned g, unsigned b) {
    return a << 15 | r << 10 | g << 5 | b;
}
// Same rule as Pack1555, with at most 15 for each of the four channels.
inline unsigned Pack4444(unsigned a, unsigned r, unsigned g, unsigned b) {
    return a << 12 | r << 8 | g << 4 | b;
}

// 0.3 R + 0.59 G + 0.11 B with the double weights, products and sum in 80-bit extended precision
// (the products are exact), truncated: the weights add up to slightly less than 1, so grey v gives
// v - 1, which is what every image converted so far holds.
inline u8 Lum(unsigned r, unsigned g, unsigned b) {
    // Pure red 255 gives 76 (76.5 truncated) and white gives 254, while black stays 0. The weights
    // are doubles that are then widened; long double literals would be slightly different numbers
    // and could change a truncated result.
    const long double l = static_cast<long double>(0.3) * r + static_cast<long double>(0.59) * g +
                          static_cast<long double>(0.11) * b;
    return static_cast<u8>(l);
}

// Channels of the 16-bit formats.
struct C1555 {
    unsigned a, r, g, b;
    explicit C1555(const u8* s) {
        // 0x7C1F splits into a 0, r 31, g 0, b 31. The channels stay in their 5-bit range; each
        // rule widens them as its destination needs.
        const unsigned w = Read16(s);
        a = w >> 15;
        r = (w >> 10) & 31;
        g = (w >> 5) & 31;
        b = w & 31;
    }
};
struct C4444 {
    unsigned a, r, g, b;
    explicit C4444(const u8* s) {
        // 0xF234 splits into a 15, r 2, g 3, b 4.
        const unsigned w = Read16(s);
        a = w >> 12;
        r = (w >> 8) & 15;
        g = (w >> 4) & 15;
        b = w & 15;
    }
};

// Pixel<source, destination>(source pixel, destination pixel), defined for the pairs that convert.
template <int S, int D>
void Pixel(const u8* s, u8* d);

// PXF_L8
template <>
inline void Pixel<PXF_L8, PXF_L8>(const u8* s, u8* d) {
    d[0] = s[0];
}
template <>
inline void Pixel<PXF_L8, PXF_A8L8>(const u8* s, u8* d) {
    d[0] = s[0];
    // The source has no alpha, so the pixel becomes opaque, as in the other rules from PXF_L8 and
    // PXF_R8G8B8 to a format with alpha.
    d[1] = 255;
}
template <>
inline void Pixel<PXF_L8, PXF_A1R5G5B5>(const u8* s, u8* d) {
    // Luminance 200 becomes 25 in 5 bits, and the opaque grey is stored as 0xE739.
    const unsigned l = s[0] >> 3;
    Write16(d, Pack1555(1, l, l, l));
}
template <>
inline void Pixel<PXF_L8, PXF_A4R4G4B4>(const u8* s, u8* d) {
    // Luminance 200 becomes 12 in 4 bits, giving 0xFCCC.
    const unsigned l = s[0] >> 4;
    Write16(d, Pack4444(15, l, l, l));
}
template <>
inline void Pixel<PXF_L8, PXF_R8G8B8>(const u8* s, u8* d) {
    d[0] = d[1] = d[2] = s[0];
}
template <>
inline void Pixel<PXF_L8, PXF_A8R8G8B8>(const u8* s, u8* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
}
// PXF_A8L8 (luminance, alpha)
template <>
inline void Pixel<PXF_A8L8, PXF_L8>(const u8* s, u8* d) {
    d[0] = s[0];
}
template <>
inline void Pixel<PXF_A8L8, PXF_A8L8>(const u8* s, u8* d) {
    d[0] = s[0];
    d[1] = s[1];
}
template <>
inline void Pixel<PXF_A8L8, PXF_A1R5G5B5>(const u8* s, u8* d) {
    const unsigned l = s[0] >> 3;
    // One bit of alpha is left, so it turns into a threshold: 127 gives 0 and 128 gives 1.
    Write16(d, Pack1555(s[1] >> 7, l, l, l));
}
template <>
inline void Pixel<PXF_A8L8, PXF_A4R4G4B4>(const u8* s, u8* d) {
    const unsigned l = s[0] >> 4;
    Write16(d, Pack4444(s[1] >> 4, l, l, l));
}
template <>
inline void Pixel<PXF_A8L8, PXF_R8G8B8>(const u8* s, u8* d) {
    d[0] = d[1] = d[2] = s[0];
}
template <>
inline void Pixel<PXF_A8L8, PXF_A8R8G8B8>(const u8* s, u8* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = s[1];
}
// PXF_A1R5G5B5
template <>
inline void Pixel<PXF_A1R5G5B5, PXF_L8>(const u8* s, u8* d) {
    const C1555 c(s);
    // The shift puts 5-bit channels on the 8-bit scale that Lum expects, with the low bits zero:
    // 31 becomes 248, so white comes out as 247.
    d[0] = Lum(c.r << 3, c.g << 3, c.b << 3);
}
template <>
inline void Pixel<PXF_A1R5G5B5, PXF_A8L8>(const u8* s, u8* d) {
    const C1555 c(s);
    d[0] = Lum(c.r << 3, c.g << 3, c.b << 3);
    d[1] = c.a ? 255 : 0;
}
template <>
inline void Pixel<PXF_A1R5G5B5, PXF_A1R5G5B5>(const u8* s, u8* d) {
    d[0] = s[0];
    d[1] = s[1];
}
template <>
inline void Pixel<PXF_A1R5G5B5, PXF_A4R4G4B4>(const u8* s, u8* d) {
    const C1555 c(s);
    // Dropping the lowest bit takes 31 to 15 and also 30 to 15; the single alpha bit becomes
    // either end of the 4-bit range.
    Write16(d, Pack4444(c.a ? 15 : 0, c.r >> 1, c.g >> 1, c.b >> 1));
}
template <>
inline void Pixel<PXF_A1R5G5B5, PXF_R8G8B8>(const u8* s, u8* d) {
    const C1555 c(s);
    // Blue goes first because the 24-bit and 32-bit layouts store blue, green, red, while the
    // 16-bit word has red in its higher bits.
    d[0] = static_cast<u8>(c.b << 3);
    d[1] = static_cast<u8>(c.g << 3);
    d[2] = static_cast<u8>(c.r << 3);
}
template <>
inline void Pixel<PXF_A1R5G5B5, PXF_A8R8G8B8>(const u8* s, u8* d) {
    const C1555 c(s);
    d[0] = static_cast<u8>(c.b << 3);
    d[1] = static_cast<u8>(c.g << 3);
    d[2] = static_cast<u8>(c.r << 3);
    // A set bit is written as 128, the lowest value whose top bit is set, so converting back with
    // a shift by 7 gives the same bit.
    d[3] = c.a ? 128 : 0;
}
// PXF_A4R4G4B4
template <>
inline void Pixel<PXF_A4R4G4B4, PXF_L8>(const u8* s, u8* d) {
    const C4444 c(s);
    // Channels are widened by 4 bits: 15 becomes 240, so white comes out as 239.
    d[0] = Lum(c.r << 4, c.g << 4, c.b << 4);
}
template <>
inline void Pixel<PXF_A4R4G4B4, PXF_A8L8>(const u8* s, u8* d) {
    const C4444 c(s);
    d[0] = Lum(c.r << 4, c.g << 4, c.b << 4);
    d[1] = static_cast<u8>(c.a << 4);
}
template <>
inline void Pixel<PXF_A4R4G4B4, PXF_A1R5G5B5>(const u8* s, u8* d) {
    const C4444 c(s);
    // Alpha 8 to 15 sets the bit and 0 to 7 clears it. Colours gain a zero low bit, so 15 becomes
    // 30, not 31.
    Write16(d, Pack1555(c.a >> 3, c.r << 1, c.g << 1, c.b << 1));
}
template <>
inline void Pixel<PXF_A4R4G4B4, PXF_A4R4G4B4>(const u8* s, u8* d) {
    d[0] = s[0];
    d[1] = s[1];
}
template <>
inline void Pixel<PXF_A4R4G4B4, PXF_R8G8B8>(const u8* s, u8* d) {
    const C4444 c(s);
    d[0] = static_cast<u8>(c.b << 4);
    d[1] = static_cast<u8>(c.g << 4);
    d[2] = static_cast<u8>(c.r << 4);
}
template <>
inline void Pixel<PXF_A4R4G4B4, PXF_A8R8G8B8>(const u8* s, u8* d) {
    const C4444 c(s);
    d[0] = static_cast<u8>(c.b << 4);
    d[1] = static_cast<u8>(c.g << 4);
    d[2] = static_cast<u8>(c.r << 4);
    // Alpha 15 becomes 240, not 255; the shift by 4 on the way back restores 15.
    d[3] = static_cast<u8>(c.a << 4);
}
// PXF_R8G8B8 (blue, green, red)
template <>
inline void Pixel<PXF_R8G8B8, PXF_L8>(const u8* s, u8* d) {
    // Lum takes red first but the bytes start with blue, hence the descending indexes.
    d[0] = Lum(s[2], s[1], s[0]);
}
template <>
inline void Pixel<PXF_R8G8B8, PXF_A8L8>(const u8* s, u8* d) {
    d[0] = Lum(s[2], s[1], s[0]);
    d[1] = 255;
}
template <>
inline void Pixel<PXF_R8G8B8, PXF_A1R5G5B5>(const u8* s, u8* d) {
    Write16(d, Pack1555(1, s[2] >> 3, s[1] >> 3, s[0] >> 3));
}
template <>
inline void Pixel<PXF_R8G8B8, PXF_A4R4G4B4>(const u8* s, u8* d) {
    Write16(d, Pack4444(15, s[2] >> 4, s[1] >> 4, s[0] >> 4));
}
template <>
inline void Pixel<PXF_R8G8B8, PXF_R8G8B8>(const u8* s, u8* d) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}
template <>
inline void Pixel<PXF_R8G8B8, PXF_A8R8G8B8>(const u8* s, u8* d) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
}
// PXF_A8R8G8B8 (blue, green, red, alpha)
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_L8>(const u8* s, u8* d) {
    d[0] = Lum(s[2], s[1], s[0]);
}
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_A8L8>(const u8* s, u8* d) {
    d[0] = Lum(s[2], s[1], s[0]);
    d[1] = s[3];
}
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_A1R5G5B5>(const u8* s, u8* d) {
    // Blue 8, green 16, red 255, alpha 255 pack as b 1, g 2, r 31, a 1, which is 0xFC41.
    Write16(d, Pack1555(s[3] >> 7, s[2] >> 3, s[1] >> 3, s[0] >> 3));
}
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_A4R4G4B4>(const u8* s, u8* d) {
    Write16(d, Pack4444(s[3] >> 4, s[2] >> 4, s[1] >> 4, s[0] >> 4));
}
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_R8G8B8>(const u8* s, u8* d) {
    // Alpha is dropped without blending: a transparent pixel keeps its colour and simply becomes
    // opaque to the reader.
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_A8R8G8B8>(const u8* s, u8* d) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[3];
}
// Blue and red exchanged both ways.
template <>
inline void Pixel<PXF_A8R8G8B8, PXF_R8G8B8A8>(const u8* s, u8* d) {
    // Source and destination must not be the same pixel: d[0] is written before s[0] is read.
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = s[3];
}
template <>
inline void Pixel<PXF_R8G8B8A8, PXF_A8R8G8B8>(const u8* s, u8* d) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = s[3];
}

// Converts Count pixels laid one after the other; the rule is inlined into the loop.
using RunFn = void (*)(const u8*, u8*, size_t);

template <int S, int D>
void Run(const u8* s, u8* d, size_t count) {
    // The pixel widths are derived from the order of the format values: apart from the two tested
    // first, values from PXF_A8R8G8B8 up count 4 bytes and the rest 2. They must agree with
    // GetBytesPerPixel, which sized the buffers, or the loop would drift off the pixels and past
    // their end.
    constexpr size_t bs = S == PXF_L8 ? 1 : S == PXF_R8G8B8 ? 3 : S >= PXF_A8R8G8B8 ? 4 : 2;
    constexpr size_t bd = D == PXF_L8 ? 1 : D == PXF_R8G8B8 ? 3 : D >= PXF_A8R8G8B8 ? 4 : 2;
    for (size_t i = 0; i < count; ++i, s += bs, d += bd) Pixel<S, D>(s, d);
}

// Blue and red exchanged a whole pixel at a time: the display buffers reach every slice texture
// through this pair, and a word-wide loop vectorises where the byte-wise one does not.
void SwapRedBlue(const u8* s, u8* d, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;  // bytes 0 and 2 are bits 0-7 and 16-23
        // memcpy reads the word without requiring s to be aligned to 4 bytes, which a cast pointer
        // would.
        std::memcpy(&v, s + 4 * i, 4);
        // Bytes 11 22 33 44 (hex) load as 0x44332211. The first mask keeps 44 and 22, 11 moves up
        // and 33 moves down, giving 0x44112233, stored as 33 22 11 44.
        const uint32_t swapped = (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | ((v >> 16) & 0xFFu);
        std::memcpy(d + 4 * i, &swapped, 4);
    }
#else
    // The exchange is its own inverse, so this one rule serves both directions.
    for (size_t i = 0; i < count; ++i, s += 4, d += 4) Pixel<PXF_R8G8B8A8, PXF_A8R8G8B8>(s, d);
#endif
}
// Both specialisations must stay above Converter: C++ requires them to be declared before a use
// that would instantiate the general template.
template <>
void Run<PXF_A8R8G8B8, PXF_R8G8B8A8>(const u8* s, u8* d, size_t count) {
    SwapRedBlue(s, d, count);
}
template <>
void Run<PXF_R8G8B8A8, PXF_A8R8G8B8>(const u8* s, u8* d, size_t count) {
    SwapRedBlue(s, d, count);
}

// The converter of a pair of known formats, chosen by a two-level switch; null when the pair
// does not convert.
RunFn Converter(int S, int D) {
// One source format against the six destinations that the first six formats share. PXF_R8G8B8A8 is
// not among them, so a row that needs it is written out by hand. The break after the inner switch
// leads to the null return.
#define V3D_ROW(FROM)                                           \
    case FROM:                                                  \
        switch (D) {                                            \
            case PXF_L8: return &Run<FROM, PXF_L8>;             \
            case PXF_A8L8: return &Run<FROM, PXF_A8L8>;         \
            case PXF_A1R5G5B5: return &Run<FROM, PXF_A1R5G5B5>; \
            case PXF_A4R4G4B4: return &Run<FROM, PXF_A4R4G4B4>; \
            case PXF_R8G8B8: return &Run<FROM, PXF_R8G8B8>;     \
            case PXF_A8R8G8B8: return &Run<FROM, PXF_A8R8G8B8>; \
            default: break;                                     \
        }                                                       \
        break;
    switch (S) {
        V3D_ROW(PXF_L8)
        V3D_ROW(PXF_A8L8)
        V3D_ROW(PXF_A1R5G5B5)
        V3D_ROW(PXF_A4R4G4B4)
        V3D_ROW(PXF_R8G8B8)
        case PXF_A8R8G8B8:
            switch (D) {
                case PXF_L8: return &Run<PXF_A8R8G8B8, PXF_L8>;
                case PXF_A8L8: return &Run<PXF_A8R8G8B8, PXF_A8L8>;
                case PXF_A1R5G5B5: return &Run<PXF_A8R8G8B8, PXF_A1R5G5B5>;
                case PXF_A4R4G4B4: return &Run<PXF_A8R8G8B8, PXF_A4R4G4B4>;
                case PXF_R8G8B8: return &Run<PXF_A8R8G8B8, PXF_R8G8B8>;
                case PXF_A8R8G8B8: return &Run<PXF_A8R8G8B8, PXF_A8R8G8B8>;
                case PXF_R8G8B8A8: return &Run<PXF_A8R8G8B8, PXF_R8G8B8A8>;
                default: break;
            }
            break;
        case PXF_R8G8B8A8:
            // This format converts to PXF_A8R8G8B8 alone; another destination falls through to the
            // null return.
            if (D == PXF_A8R8G8B8) return &Run<PXF_R8G8B8A8, PXF_A8R8G8B8>;
            break;
        default: break;
    }
#undef V3D_ROW
    return nullptr;
}

// The converter of a pair, or null when either format is unknown (nothing to convert);
// V3D_UNSUPPORTED when the pair does not convert.
RunFn ConverterOrThrow(int S, int D) {
    // Tested before the lookup, because Converter returns null for unknown formats too and they
    // would then throw. A caller must check for null before calling the result.
    if (!IsKnown(S) || !IsKnown(D)) return nullptr;
    const RunFn fn = Converter(S, D);
    if (fn == nullptr)
        throw V3D_UNSUPPORTED("Conversion software de format de pixel (" + FormatToString(S) + " -> " +
                              FormatToString(D) + ")");
    return fn;
}

}  // namespace

// The 0 for an unknown format is relied upon: it makes ByteCount 0, and the pixel accessors and
// CopyImage test for it before touching memory.
int GetBytesPerPixel(int Format) {
    switch (Format) {
        case PXF_L8: return 1;
        case PXF_A8L8: return 2;
        case PXF_A1R5G5B5: return 2;
        case PXF_A4R4G4B4: return 2;
        case PXF_R8G8B8: return 3;
        case PXF_A8R8G8B8: return 4;
        case PXF_R8G8B8A8: return 4;
        case PXF_DXTC1: return 1;
        case PXF_DXTC3: return 2;
        case PXF_DXTC5: return 2;
        default: return 0;
    }
}

// Unlike a conversion, an unknown format is not an error here; it gets a text of its own.
std::string FormatToString(int Format) {
    switch (Format) {
        case PXF_L8: return "PXF_L8";
        case PXF_A8L8: return "PXF_A8L8";
        case PXF_A1R5G5B5: return "PXF_A1R5G5B5";
        case PXF_A4R4G4B4: return "PXF_A4R4G4B4";
        case PXF_R8G8B8: return "PXF_R8G8B8";
        case PXF_A8R8G8B8: return "PXF_A8R8G8B8";
        case PXF_R8G8B8A8: return "PXF_R8G8B8A8";
        case PXF_DXTC1: return "PXF_DXTC1";
        case PXF_DXTC3: return "PXF_DXTC3";
        case PXF_DXTC5: return "PXF_DXTC5";
        default: return "Format inconnu";
    }
}

V3D2_IMAGE::V3D2_IMAGE(const MTH_2D_INTEGER& Size, int Format) : m_Size(Size), m_Format(Format) {
    // Checked before ByteCount, whose casts would turn a negative side into a huge allocation.
    V3D_ASSERT(m_Size.GetX() >= 0 && m_Size.GetY() >= 0, kUnit);
    m_Pixels.assign(ByteCount(m_Size, m_Format), 0);
}

V3D2_IMAGE::V3D2_IMAGE(const MTH_2D_INTEGER& Size, int Format, const unsigned char* Pixels)
    : m_Size(Size), m_Format(Format) {
    V3D_ASSERT(m_Size.GetX() >= 0 && m_Size.GetY() >= 0, kUnit);
    const size_t n = ByteCount(m_Size, m_Format);
    // With no bytes to take, from an empty size or an unknown format, Pixels is not read and may
    // be null.
    if (n > 0) m_Pixels.assign(Pixels, Pixels + n);
}

V3D2_IMAGE::V3D2_IMAGE(const MTH_2D_INTEGER& Size, int Format, std::vector<unsigned char>&& Pixels)
    : m_Size(Size), m_Format(Format) {
    // The length must match exactly, as later offsets are worked out from size and format without
    // looking at the vector. It is moved only after this check, so the bytes are taken over
    // without a copy.
    V3D_ASSERT(m_Size.GetX() >= 0 && m_Size.GetY() >= 0 && Pixels.size() == ByteCount(m_Size, m_Format),
               kUnit);
    m_Pixels = std::move(Pixels);
}

V3D2_IMAGE::V3D2_IMAGE(const V3D2_IMAGE& Image, const V3D_RECTANGLE& Rect) : m_Format(Image.m_Format) {
    const MTH_2D_INTEGER& size = Image.m_Size;
    // Intersects alone lets a rectangle that contains the whole image through (a 6 x 5 rectangle
    // on a 5 x 5 image): the rectangle must also lie within the image's bounds.
    const bool inside = Rect.GetLeft() >= 0 && Rect.GetTop() >= 0 && Rect.GetWidth() >= 0 &&
                        Rect.GetHeight() >= 0 && int64_t{Rect.GetLeft()} + Rect.GetWidth() <= size.GetX() &&
                        int64_t{Rect.GetTop()} + Rect.GetHeight() <= size.GetY();
    if (!inside || V3D_RECTANGLE(0, 0, size.GetX(), size.GetY()).Intersects(Rect) != INT_IN)
        throw V3D_ASSERT_EXCEPTION(
            kUnit, __LINE__,
            "Condition non satisfaite\n\n"
            "V3D_RECTANGLE(0, 0, m_Size.GetX(), m_Size.GetY()).Intersects(Rect) == INT_IN");
    // Set only once the rectangle has passed, and after it m_Size is the crop's size while the
    // local size is still the source's; the offsets below need both.
    m_Size = MTH_2D_INTEGER(Rect.GetWidth(), Rect.GetHeight());
    m_Pixels.resize(ByteCount(m_Size, m_Format));
    const size_t bpp = static_cast<size_t>(GetBytesPerPixel(m_Format));
    const size_t rowBytes = static_cast<size_t>(m_Size.GetX()) * bpp;
    // An empty width or an unknown format leaves nothing to copy; an empty height simply skips the
    // loop.
    if (rowBytes == 0) return;
    for (int i = 0; i < m_Size.GetY(); ++i) {
        // Row i of the crop starts Left pixels into source row Top + i. For Left 2, Top 1, a
        // 5-pixel-wide source and 4 bytes per pixel, row 0 starts at (1 * 5 + 2) * 4 = 28.
        const size_t from = (static_cast<size_t>(Rect.GetTop() + i) * static_cast<size_t>(size.GetX()) +
                             static_cast<size_t>(Rect.GetLeft())) *
                            bpp;
        std::memcpy(m_Pixels.data() + static_cast<size_t>(i) * rowBytes, Image.m_Pixels.data() + from,
                    rowBytes);
    }
}

// Pixel must have room for GetBytesPerPixel bytes of the image's own format; nothing is converted.
// With an unknown format it is left untouched.
void V3D2_IMAGE::GetPixel(int x, int y, unsigned char* Pixel) const {
    V3D_ASSERT(x >= 0 && y >= 0 && x < m_Size.GetX() && y < m_Size.GetY(), kUnit);
    const size_t bpp = static_cast<size_t>(GetBytesPerPixel(m_Format));
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(m_Size.GetX()) + static_cast<size_t>(x)) * bpp;
    if (bpp > 0) std::memcpy(Pixel, m_Pixels.data() + at, bpp);
}

// The mirror of GetPixel: Pixel must already be in the image's format, so a caller with another
// one goes through ConvertPixel first.
void V3D2_IMAGE::SetPixel(int x, int y, const unsigned char* Pixel) {
    V3D_ASSERT(x >= 0 && y >= 0 && x < m_Size.GetX() && y < m_Size.GetY(), kUnit);
    const size_t bpp = static_cast<size_t>(GetBytesPerPixel(m_Format));
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(m_Size.GetX()) + static_cast<size_t>(x)) * bpp;
    if (bpp > 0) std::memcpy(m_Pixels.data() + at, Pixel, bpp);
}

// Dest is left unwritten when either format is unknown. Neither buffer's length can be checked, so
// each must hold a whole pixel of its format.
void V3D2_IMAGE::ConvertPixel(int SrcFormat, const unsigned char* Src, int DestFormat, unsigned char* Dest) {
    if (const RunFn fn = ConverterOrThrow(SrcFormat, DestFormat)) fn(Src, Dest, 1);
}

void V3D2_IMAGE::CopyImage(const V3D2_IMAGE& Src) {
    // Copying an image onto itself would change nothing.
    if (&Src == this) return;
    CopyImage(Src.m_Pixels.data(), Src.m_Size, Src.m_Format);
}

void V3D2_IMAGE::CopyImage(const unsigned char* Pixels, const MTH_2D_INTEGER& Size, int Format) {
    V3D_ASSERT(Size.GetX() >= 0 && Size.GetY() >= 0, kUnit);
    const size_t pixels = static_cast<size_t>(m_Size.GetX()) * static_cast<size_t>(m_Size.GetY());
    // An empty destination ends here, which also keeps the divisions by dw and dh below from
    // dividing by zero.
    if (pixels == 0) return;
    if (Size == m_Size) {
        // Equal formats are copied as bytes without asking for a converter, so formats that have
        // none to themselves, such as PXF_R8G8B8A8, can still be copied.
        if (Format == m_Format) {
            const size_t n = ByteCount(Size, Format);
            // memmove allows Pixels to point into this image's own buffer.
            if (n > 0) std::memmove(m_Pixels.data(), Pixels, n);
        } else if (const RunFn fn = ConverterOrThrow(Format, m_Format)) {
            // At equal sizes the pixels line up one to one, so a single call converts the whole
            // image. With an unknown format there is no converter and the image stays as it was.
            fn(Pixels, m_Pixels.data(), pixels);
        }
        return;
    }

    // Nearest neighbour. A source without pixels has nothing to pick from: the destination is
    // left as it is.
    const int sw = Size.GetX();
    const int sh = Size.GetY();
    if (sw <= 0 || sh <= 0) return;
    RunFn fn = nullptr;
    if (Format != m_Format) {
        fn = ConverterOrThrow(Format, m_Format);
        // From here on a null fn means that the formats are equal and bytes can be copied, so an
        // unknown format must leave before that.
        if (fn == nullptr) return;
    }
    const size_t sbpp = static_cast<size_t>(GetBytesPerPixel(Format));
    const size_t dbpp = static_cast<size_t>(GetBytesPerPixel(m_Format));
    // Still needed when both sides share the same unknown format, which skips the converter lookup
    // above.
    if (sbpp == 0 || dbpp == 0) return;

    const int dw = m_Size.GetX();
    const int dh = m_Size.GetY();
    // Source pixels per destination pixel: 5 columns stretched to 8 give 0.625, and the
    // destination columns 0 to 7 take source columns 0, 0, 1, 1, 2, 3, 3, 4.
    const float stepX = static_cast<float>(sw) / static_cast<float>(dw);
    const float stepY = static_cast<float>(sh) / static_cast<float>(dh);
    // The source column of every destination column, worked out once. The product is a float
    // truncated toward zero; the clamp only matters for widths beyond float's exact integers.
    std::vector<size_t> columns(static_cast<size_t>(dw));
    // The stored values are byte offsets within a source row, already multiplied by sbpp.
    for (int x = 0; x < dw; ++x)
        columns[static_cast<size_t>(x)] =
            static_cast<size_t>(std::min(static_cast<int>(static_cast<float>(x) * stepX), sw - 1)) * sbpp;

    const size_t srcRow = static_cast<size_t>(sw) * sbpp;
    // d runs on from one row to the next without being reset, so each branch below must advance it
    // by exactly dw pixels.
    u8* d = m_Pixels.data();
    for (int y = 0; y < dh; ++y) {
        // Rows are picked by the same rule as columns. Shrinking skips source rows and enlarging
        // repeats them; nothing is averaged.
        const size_t sy =
            static_cast<size_t>(std::min(static_cast<int>(static_cast<float>(y) * stepY), sh - 1));
        const u8* row = Pixels + sy * srcRow;
        if (fn != nullptr) {
            // The chosen source pixels need not be neighbours, so the converter is called for one
            // pixel at a time.
            for (int x = 0; x < dw; ++x, d += dbpp) fn(row + columns[static_cast<size_t>(x)], d, 1);
            continue;
        }
        // The formats are equal here, so sbpp and dbpp are the same, and with 0 already excluded
        // the default case can only be 4 bytes. A wider format would need its own case.
        switch (dbpp) {  // a fixed-size copy per pixel for the usual sizes
            case 1:
                for (int x = 0; x < dw; ++x, d += 1) *d = row[columns[static_cast<size_t>(x)]];
                break;
            case 2:
                for (int x = 0; x < dw; ++x, d += 2) std::memcpy(d, row + columns[static_cast<size_t>(x)], 2);
                break;
            case 3:
                for (int x = 0; x < dw; ++x, d += 3) std::memcpy(d, row + columns[static_cast<size_t>(x)], 3);
                break;
            default:
                for (int x = 0; x < dw; ++x, d += 4) std::memcpy(d, row + columns[static_cast<size_t>(x)], 4);
                break;
        }
    }
}
