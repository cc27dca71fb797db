// Where the values of one pixel read go, and native cells stored into them with their value bits
// taken out.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "pixels/qd_pixel_description.h"

// Each sample type a pixel read delivers, for the reads' explicit instantiations.
#define QD_EACH_SAMPLE_TYPE(X) X(Uint8) X(Sint8) X(Uint16) X(Sint16) X(Uint32) X(Sint32)

namespace quordcmtk::pixels {

// Where the values of one read go: at most limit values, with the minimum and maximum of what was
// stored. Values outside the sample type (the buffer's, unless the caller names a narrower one
// for a wider buffer; a caller asking for another type than entry 13 gives) are clamped to it.
template <typename S>
struct Sink {
    S* out;
    size_t limit;
    size_t written = 0;
    int64_t minimum = 0, maximum = 0;
    int64_t lowest = std::numeric_limits<S>::lowest(), highest = std::numeric_limits<S>::max();

    int64_t Clamp(int64_t v) const { return v < lowest ? lowest : (v > highest ? highest : v); }

    // Stores value(0) .. value(n - 1), as many as the buffer still takes, in one tight pass.
    template <typename F>
    void PutAll(size_t n, F&& value) {
        n = std::min(n, limit - written);
        if (n == 0) return;
        S* to = out + written;
        int64_t low = std::numeric_limits<int64_t>::max(), high = std::numeric_limits<int64_t>::min();
        for (size_t i = 0; i < n; ++i) {
            const int64_t v = Clamp(value(i));
            to[i] = static_cast<S>(v);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        minimum = written == 0 ? low : std::min(minimum, low);
        maximum = written == 0 ? high : std::max(maximum, high);
        written += n;
    }

    // Stores cells that already are values of the buffer's type: a copy with its minimum and maximum.
    void CopyAll(size_t n, const S* values) {
        n = std::min(n, limit - written);
        if (n == 0) return;
        S* to = out + written;
        S low = values[0], high = values[0];
        for (size_t i = 0; i < n; ++i) {
            const S v = values[i];
            to[i] = v;
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        minimum = written == 0 ? low : std::min<int64_t>(minimum, low);
        maximum = written == 0 ? high : std::max<int64_t>(maximum, high);
        written += n;
    }
};

// Which bits of a pixel cell hold the value, and whether it is signed.
struct CellLayout {
    unsigned shift = 0;   // bits below the value (high bit + 1 - bits stored)
    unsigned stored = 0;  // bits stored
    bool isSigned = false;

    int64_t Value(uint32_t cell) const {
        const uint64_t v = (static_cast<uint64_t>(cell) >> shift) & ((uint64_t{1} << stored) - 1);
        // Sign extension: the value's top bit moved to bit 63, then shifted back arithmetically.
        return isSigned ? static_cast<int64_t>(v << (64 - stored)) >> (64 - stored) : static_cast<int64_t>(v);
    }
};

// A 32-bit cell from the element's 16-bit words (DCMTK keeps OW data in words of local byte order):
// a little-endian file stores the low word first, a big-endian file the high word first.
inline uint32_t Cell32(const Uint16* words, size_t index, bool bigEndianFile) {
    const uint32_t first = words[2 * index], second = words[2 * index + 1];
    return bigEndianFile ? (first << 16 | second) : (second << 16 | first);
}

// Whole cells of type C (nothing but a value of the sample type) stored as the sink's values.
template <typename C, typename S>
void PutCells(Sink<S>& sink, size_t n, const C* cells) {
    if (std::is_same<C, S>::value) {
        sink.CopyAll(n, reinterpret_cast<const S*>(cells));
        return;
    }
    n = std::min(n, sink.limit - sink.written);
    if (n == 0) return;
    S* to = sink.out + sink.written;
    C low = cells[0], high = cells[0];
    for (size_t i = 0; i < n; ++i) {  // a wider buffer holds every value of C: nothing to clamp
        const C v = cells[i];
        to[i] = static_cast<S>(v);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    sink.minimum = sink.written == 0 ? low : std::min<int64_t>(sink.minimum, low);
    sink.maximum = sink.written == 0 ? high : std::max<int64_t>(sink.maximum, high);
    sink.written += n;
}

// Stores n cells of one width U: copied whole when no bit is masked off and the sink takes every
// value of the cell type unclamped, else value bits taken out of each.
template <typename S, typename U>
void PutCellsOfWidth(Sink<S>& sink, const CellLayout& layout, bool wholeCells, const U* cells, size_t n) {
    using Signed = std::make_signed_t<U>;
    const auto fits = [&](int64_t low, int64_t high) { return sink.lowest <= low && high <= sink.highest; };
    if (wholeCells && layout.isSigned &&
        fits(std::numeric_limits<Signed>::min(), std::numeric_limits<Signed>::max()))
        PutCells(sink, n, reinterpret_cast<const Signed*>(cells));
    else if (wholeCells && !layout.isSigned && fits(0, std::numeric_limits<U>::max()))
        PutCells(sink, n, cells);
    else
        sink.PutAll(n, [&](size_t i) { return layout.Value(cells[i]); });
}

// Stores n cells of bitsAllocated bits from cells (16-bit words in local order for 16- and 32-bit
// cells), value bits taken out of each.
template <typename S>
void PutNative(Sink<S>& sink, const PixelDescription& d, const CellLayout& layout, const void* cells,
               size_t n) {
    const bool wholeCells = layout.shift == 0 && layout.stored == d.bitsAllocated;
    if (d.bitsAllocated == 8) {
        PutCellsOfWidth(sink, layout, wholeCells, static_cast<const Uint8*>(cells), n);
    } else if (d.bitsAllocated == 16) {
        PutCellsOfWidth(sink, layout, wholeCells, static_cast<const Uint16*>(cells), n);
    } else {
        const auto* words = static_cast<const Uint16*>(cells);
        const bool bigEndian = d.BigEndianFile();
        sink.PutAll(n, [&](size_t i) { return layout.Value(Cell32(words, i, bigEndian)); });
    }
}

}  // namespace quordcmtk::pixels
