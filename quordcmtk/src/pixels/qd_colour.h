// Colour pixels of 8-bit samples packed one 32-bit value a pixel (red | green << 8 | blue << 16),
// converted from YBR_FULL as DicomImage converts them, so that a colour picture is written once,
// straight from its decoded cells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quordcmtk::detail {

class ColourPacker {
  public:
    // ybrFull: the cells are YBR_FULL (luminance, blue and red differences), else RGB. RGB cells
    // may hold fewer value bits than their 8 (bits stored, above shift bits): their values are
    // taken out of them, as stored, never scaled to 8 bits.
    explicit ColourPacker(bool ybrFull, unsigned valueShift = 0, unsigned valueBits = 8);

    // n pixels of interleaved cells (3 n bytes) into out. The cells may lie in out's own bytes, at
    // an offset of at least n - 2 bytes from its start (a frame decoded into the tail of the values
    // it becomes): each stretch of cells is read before the values over it are written.
    void Interleaved(const uint8_t* cells, size_t n, int32_t* out);
    // n pixels from three planes, which do not overlap out.
    void Planes(const uint8_t* first, const uint8_t* second, const uint8_t* third, size_t n, int32_t* out);

    // The smallest and largest sample packed since construction (255 and 0 before any).
    int32_t Lowest() const { return low; }
    int32_t Highest() const { return high; }

  private:
    void Pack(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t step, size_t n, int32_t* out);

    bool ybr;
    unsigned shift;
    uint8_t mask;
    int16_t redCr[256], greenCb[256], greenCr[256], blueCb[256];
    int32_t low = 255, high = 0;
};

}  // namespace quordcmtk::detail
