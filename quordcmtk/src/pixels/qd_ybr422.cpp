/*
 * Gives the last pixel of an odd-sized native 4:2:2 frame its colour by converting it in a small
 * image of its own. For each frame, LonePixels builds a frame of two pixels from the stored
 * samples, lets one DicomImage convert them all, and keeps the first pixel of each. The caller
 * renders the real frame separately and then calls PutLonePixel, which must come after the
 * rendering so that its samples stay. The depth asked of LonePixels has to suit the cell size
 * given to PutLonePixel, which casts samples without scaling them.
 */
#include "pixels/qd_ybr422.h"

#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstring>

#include "pixels/qd_native_frames.h"

namespace quordcmtk::pixels {

bool HasLonePixel(const PixelDescription& d) {
    return d.Subsampled() && !d.encapsulated && (static_cast<uint64_t>(d.rows) * d.columns) % 2 == 1;
}

bool LonePixels(DcmItem& data, const PixelDescription& d, unsigned long count, int bits,
                std::vector<Uint32>& lone, std::string& why) {
    lone.clear();
    if (!HasLonePixel(d)) return true;
    // Set ahead of the checks so that each failing return below carries it; success clears it at
    // the end.
    why = "holds 4:2:2 frames of an odd pixel count whose last pixel cannot be converted";
    const size_t cell = d.bitsAllocated / 8u;
    if (d.bitsAllocated % 8 != 0 || cell == 0 || cell > 4) return false;
    DcmElement* pixels = nullptr;
    const Uint8* bytes = nullptr;
    if (data.findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || pixels == nullptr) return false;
    if (pixels->getVR() == EVR_OB) {
        Uint8* b = nullptr;
        if (pixels->getUint8Array(b).bad()) return false;
        bytes = b;
    } else {
        Uint16* w = nullptr;
        if (pixels->getUint16Array(w).bad()) return false;
        bytes = reinterpret_cast<const Uint8*>(w);
    }
    const uint64_t perFrame = 2 * static_cast<uint64_t>(d.rows) * d.columns;  // samples a frame stores
    if (bytes == nullptr || pixels->getLength() < count * perFrame * cell) return false;
    // A mid-scale difference, where the file's value bits lie in their cell.
    const unsigned shift =
        d.hasHighBit && d.highBit + 1u >= d.bitsStored ? d.highBit + 1u - d.bitsStored : 0u;
    // With 12 bits stored and a High Bit of 11 this is 2048; with a High Bit of 15 the shift is 4
    // and it is 32768. It relies on at least 1 bit stored, as TypeOf demands.
    const uint64_t middle = d.representation != 0 ? 0 : (uint64_t{1} << (d.bitsStored - 1)) << shift;
    std::vector<Uint8> pairs(count * 4 * cell);
    for (unsigned long f = 0; f < count; ++f) {
        const Uint8* frame = bytes + f * perFrame * cell;
        Uint8* pair = pairs.data() + f * 4 * cell;
        // Each pair is stored as two lumas, then its two differences. A 3 by 3 frame has 18
        // samples: the lone luma is sample 16, and the differences of the pair before it are
        // samples 14 and 15.
        const Uint8* luma = frame + (perFrame - 2) * cell;
        std::memcpy(pair, luma, cell);
        std::memcpy(pair + cell, luma, cell);
        if (perFrame >= 6) {
            std::memcpy(pair + 2 * cell, frame + (perFrame - 4) * cell, 2 * cell);
        } else {
            for (int k = 2; k < 4; ++k)
                for (size_t b = 0; b < cell; ++b)  // local byte order: little-endian here
                    pair[k * cell + b] = static_cast<Uint8>(middle >> (8 * b));
        }
    }
    DcmDataset tiny;
    if (!CopyCellDescription(data, tiny, false) || tiny.putAndInsertUint16(DCM_Rows, 1).bad() ||
        tiny.putAndInsertUint16(DCM_Columns, 2).bad() ||
        tiny.putAndInsertString(DCM_NumberOfFrames, std::to_string(count).c_str()).bad() ||
        !PutPixelCells(tiny, pairs.data(), pairs.size(), cell == 1))
        return false;
    DicomImage image(&tiny, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, count);
    const unsigned long size = image.getOutputDataSize(bits);
    if (image.getStatus() != EIS_Normal || image.getFrameCount() != count || size == 0) return false;
    // Rounded up to whole Uint32, which also aligns the buffer for reading 2- and 4-byte samples:
    // two 8-bit pixels take 6 bytes, so 2 elements.
    std::vector<Uint32> out((size + 3) / 4);
    const int outCell = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    for (unsigned long f = 0; f < count; ++f) {
        if (!image.getOutputData(out.data(), size, bits, f, 0)) return false;
        for (int k = 0; k < 3; ++k) {
            const auto* o = reinterpret_cast<const Uint8*>(out.data());
            lone.push_back(outCell == 1   ? o[k]
                           : outCell == 2 ? reinterpret_cast<const Uint16*>(o)[k]
                                          : reinterpret_cast<const Uint32*>(o)[k]);
        }
    }
    why.clear();
    return true;
}

void PutLonePixel(void* frame, size_t values, int cell, bool planar, const Uint32* samples) {
    const size_t pixels = values / 3;
    for (size_t k = 0; k < 3; ++k) {
        // For 27 values, so 9 pixels, interleaved samples go to 24, 25 and 26, planar ones to 8,
        // 17 and 26.
        const size_t at = planar ? k * pixels + pixels - 1 : 3 * (pixels - 1) + k;
        if (cell == 1)
            static_cast<Uint8*>(frame)[at] = static_cast<Uint8>(samples[k]);
        else if (cell == 2)
            static_cast<Uint16*>(frame)[at] = static_cast<Uint16>(samples[k]);
        else
            static_cast<Uint32*>(frame)[at] = samples[k];
    }
}

}  // namespace quordcmtk::pixels
