#include "pixels/qd_colour.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quordcmtk::detail {

namespace {

// DicomImage's tables for unsigned 8-bit YBR_FULL: each difference's share of a component, in
// whole units, truncated toward zero from the same double products. The product is kept apart
// from the difference so that no fused multiply-add rounds it otherwise.
int16_t Share(double factor, unsigned l, double offset) {
    volatile double product = factor * static_cast<double>(l);
    return static_cast<int16_t>(product - offset);
}

}  // namespace

ColourPacker::ColourPacker(bool ybrFull, unsigned valueShift, unsigned valueBits)
    : ybr(ybrFull), shift(valueShift), mask(static_cast<uint8_t>((1u << valueBits) - 1)) {
    if (!ybr) return;
    const double top = 255.0;
    for (unsigned l = 0; l < 256; ++l) {
        redCr[l] = Share(1.4020, l, 0.7010 * top);
        greenCb[l] = Share(0.3441, l, 0.0);
        greenCr[l] = Share(0.7141, l, 0.5291 * top);
        blueCb[l] = Share(1.7720, l, 0.8859 * top);
    }
}

void ColourPacker::Pack(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t step, size_t n,
                        int32_t* out) {
    int32_t lowest = low, highest = high;
    if (!ybr && (shift != 0 || mask != 0xFF)) {
        for (size_t i = 0; i < n; ++i) {
            const int32_t r = (a[i * step] >> shift) & mask, g = (b[i * step] >> shift) & mask,
                          bl = (c[i * step] >> shift) & mask;
            out[i] = r | g << 8 | bl << 16;
            lowest = std::min(lowest, std::min(r, std::min(g, bl)));
            highest = std::max(highest, std::max(r, std::max(g, bl)));
        }
    } else if (!ybr) {
        for (size_t i = 0; i < n; ++i) {
            const int32_t r = a[i * step], g = b[i * step], bl = c[i * step];
            out[i] = r | g << 8 | bl << 16;
            lowest = std::min(lowest, std::min(r, std::min(g, bl)));
            highest = std::max(highest, std::max(r, std::max(g, bl)));
        }
    } else {
        const auto clamp = [](int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
        for (size_t i = 0; i < n; ++i) {
            const int32_t y = a[i * step];
            const uint8_t cb = b[i * step], cr = c[i * step];
            const int32_t r = clamp(y + redCr[cr]);
            const int32_t g = clamp(y - greenCb[cb] - greenCr[cr]);
            const int32_t bl = clamp(y + blueCb[cb]);
            out[i] = r | g << 8 | bl << 16;
            lowest = std::min(lowest, std::min(r, std::min(g, bl)));
            highest = std::max(highest, std::max(r, std::max(g, bl)));
        }
    }
    low = lowest, high = highest;
}

void ColourPacker::Interleaved(const uint8_t* cells, size_t n, int32_t* out) {
    const auto start = reinterpret_cast<uintptr_t>(out), from = reinterpret_cast<uintptr_t>(cells);
    const bool inside = from >= start && from < start + 4 * n;
    if (!inside) {
        Pack(cells, cells + 1, cells + 2, 3, n, out);
        return;
    }
    // Values [a, b) cover bytes up to 4 b of out, cells from b on start at offset + 3 b: a stretch
    // ending at b <= offset leaves every later cell unwritten; the last stretch is read whole first.
    const size_t offset = from - start;
    constexpr size_t kStretch = 4096;
    uint8_t stretch[3 * (kStretch + 8)];
    std::vector<uint8_t> rest;
    for (size_t a = 0; a < n;) {
        size_t b = std::min(n, a + kStretch);
        if (b < n && b > offset) b = n;
        uint8_t* copy = stretch;
        if (b - a > kStretch + 8) {
            rest.assign(cells + 3 * a, cells + 3 * b);
            copy = rest.data();
        } else {
            std::copy(cells + 3 * a, cells + 3 * b, stretch);
        }
        Pack(copy, copy + 1, copy + 2, 3, b - a, out + a);
        a = b;
    }
}

void ColourPacker::Planes(const uint8_t* first, const uint8_t* second, const uint8_t* third, size_t n,
                          int32_t* out) {
    Pack(first, second, third, 1, n, out);
}

}  // namespace quordcmtk::detail
