#include "pixels/qd_native_frames.h"

#include <dcmtk/dcmdata/dcfcache.h>

#include <algorithm>
#include <cstring>

#include "pixels/qd_ybr422.h"

namespace quordcmtk::pixels {

namespace {

// The cells of frames [first, first + count) of native pixel data as DicomImage reads them: in
// local byte order, the first frame's first cell at bit 0 of cells (one-bit cells shifted down to
// it), 32-bit cells of a big-endian file whole. Read from the element without loading the rest of
// its value, so that a read of a few frames costs those frames, not the whole pixel data.
bool FrameCells(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                std::vector<Uint8>& cells) {
    DcmElement* element = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element) return false;
    DcmElement& pixels = *element;
    const uint64_t frameBits = d.StoredFrameSamples() * d.bitsAllocated;
    const uint64_t from = first * frameBits, bits = count * frameBits;
    const uint64_t length = pixels.getLength();
    // From an even byte: a big-endian file's words are put in local order two bytes at a time.
    const uint64_t start = (from / 8) & ~uint64_t{1};
    const uint64_t end = std::min(length, ((from + bits + 7) / 8 + 1) & ~uint64_t{1});
    if (bits == 0 || end <= start || end - start >= 0xFFFFFFF0u) return false;
    std::vector<Uint8> raw(static_cast<size_t>(end - start) + 1, 0);
    DcmFileCache files;
    if (pixels
            .getPartialValue(raw.data(), static_cast<Uint32>(start), static_cast<Uint32>(end - start), &files)
            .bad())
        return false;
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    const size_t skip = static_cast<size_t>(from / 8 - start);
    const unsigned shift = static_cast<unsigned>(from % 8);
    if (skip + bytes > raw.size() - 1) return false;
    cells.assign(bytes + (bytes & 1), 0);  // even, as an OW value is
    if (shift == 0) {
        std::memcpy(cells.data(), raw.data() + skip, bytes);
    } else {
        // Cells of fewer bits than a byte follow one another from the low bit of each byte.
        for (size_t i = 0; i < bytes; ++i)
            cells[i] = static_cast<Uint8>(raw[skip + i] >> shift | raw[skip + i + 1] << (8 - shift));
    }
    if (d.bitsAllocated == 32 && d.BigEndianFile())
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
            std::swap(cells[i], cells[i + 2]);
            std::swap(cells[i + 1], cells[i + 3]);
        }
    return true;
}

}  // namespace

bool NativeTypedPath(const PixelDescription& d) {
    const bool rgb = d.Colour() && d.photometric == "RGB" && d.bitsAllocated == 8 && d.representation == 0;
    return !d.encapsulated && (d.Monochrome() || rgb) && d.hasBitsStored && d.hasHighBit &&
           (d.bitsAllocated == 8 || d.bitsAllocated == 16 || d.bitsAllocated == 32) && d.bitsStored >= 1 &&
           d.highBit < d.bitsAllocated && d.highBit + 1 >= d.bitsStored;
}

template <typename S>
bool ReadNative(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                Sink<S>& sink) {
    DcmElement* pixels = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || !pixels) return false;
    const size_t perFrame = static_cast<size_t>(d.FrameValues());
    const size_t begin = first * perFrame;
    const size_t n = std::min<size_t>(count * perFrame, sink.limit);
    CellLayout layout;
    layout.shift = static_cast<unsigned>(d.highBit + 1 - d.bitsStored);
    layout.stored = d.bitsStored;
    layout.isSigned = d.representation == 1;
    // A little-endian file on a little-endian machine: the cells are read from the file a block at
    // a time straight into the thread's kept block, in the bytes the file holds. Nothing is loaded
    // into the element (the file's value is neither copied whole nor kept with the parse).
    if (!d.BigEndianFile() && gLocalByteOrder == EBO_LittleEndian) {
        constexpr size_t kBlockBytes = 256 * 1024;
        uint8_t* block = detail::KeptBlock(detail::KeptUse::kPixels, kBlockBytes);
        const size_t cellBytes = d.bitsAllocated / 8;
        const size_t perBlock = kBlockBytes / cellBytes;
        DcmFileCache files;
        for (size_t done = 0; done < n;) {
            const size_t k = std::min(perBlock, n - done);
            if (pixels
                    ->getPartialValue(block, static_cast<Uint32>((begin + done) * cellBytes),
                                      static_cast<Uint32>(k * cellBytes), &files)
                    .bad())
                return false;
            PutNative(sink, d, layout, block, k);
            done += k;
        }
        return true;
    }
    // Cells that hold nothing but a value of the buffer's own type are copied as they are.
    const bool whole = layout.shift == 0 && layout.stored == d.bitsAllocated &&
                       d.bitsAllocated == 8 * sizeof(S) &&
                       layout.isSigned == std::numeric_limits<S>::is_signed;
    if (d.bitsAllocated == 8) {
        Uint8* bytes = nullptr;
        if (pixels->getUint8Array(bytes).bad() || !bytes) return false;
        if (whole)
            sink.CopyAll(n, reinterpret_cast<const S*>(bytes + begin));
        else
            sink.PutAll(n, [&](size_t i) { return layout.Value(bytes[begin + i]); });
    } else {
        Uint16* words = nullptr;
        if (pixels->getUint16Array(words).bad() || !words) return false;
        if (d.bitsAllocated == 16 && whole) {
            sink.CopyAll(n, reinterpret_cast<const S*>(words + begin));
        } else if (d.bitsAllocated == 16) {
            sink.PutAll(n, [&](size_t i) { return layout.Value(words[begin + i]); });
        } else {
            const bool bigEndian = d.BigEndianFile();
            sink.PutAll(n, [&](size_t i) { return layout.Value(Cell32(words, begin + i, bigEndian)); });
        }
    }
    return true;
}

bool PutPixelCells(DcmItem& data, const uint8_t* cells, size_t bytes, bool byteCells) {
    auto* pixels = new DcmPixelData(DcmTag(DCM_PixelData, byteCells ? EVR_OB : EVR_OW));
    if (data.insert(pixels, OFTrue).bad()) {
        delete pixels;
        return false;
    }
    Uint8* to = nullptr;
    const size_t even = bytes + (bytes & 1);
    if (even >= 0xFFFFFFF0u) return false;
    if (byteCells) {
        if (pixels->createUint8Array(static_cast<Uint32>(even), to).bad() || !to) return false;
    } else {
        Uint16* words = nullptr;
        if (pixels->createUint16Array(static_cast<Uint32>(even / 2), words).bad() || !words) return false;
        to = reinterpret_cast<Uint8*>(words);
    }
    std::memcpy(to, cells, bytes);
    if (bytes != even) to[bytes] = 0;  // the pad byte of an odd length
    return true;
}

bool MendBigEndian32(DcmFileFormat& file, const PixelDescription& d) {
    if (d.encapsulated || d.bitsAllocated != 32 || !d.BigEndianFile()) return true;
    DcmElement* pixels = nullptr;
    Uint16* words = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || !pixels ||
        pixels->getUint16Array(words).bad() || !words)
        return false;
    const size_t cells = pixels->getLength() / 4;
    for (size_t i = 0; i < cells; ++i) std::swap(words[2 * i], words[2 * i + 1]);
    return true;
}

bool PutFrames(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
               DcmItem& data) {
    std::vector<Uint8> cells;
    return FrameCells(file, d, first, count, cells) &&
           data.putAndInsertString(DCM_NumberOfFrames, std::to_string(count).c_str()).good() &&
           PutPixelCells(data, cells.data(), cells.size(), d.bitsAllocated <= 8);
}

bool CopyCellDescription(DcmItem& from, DcmItem& to, bool geometry) {
    for (const DcmTagKey& key :
         {DCM_SamplesPerPixel, DCM_PhotometricInterpretation, DCM_PlanarConfiguration, DCM_Rows, DCM_Columns,
          DCM_BitsAllocated, DCM_BitsStored, DCM_HighBit, DCM_PixelRepresentation}) {
        DcmElement* element = nullptr;
        if ((!geometry && (key == DCM_Rows || key == DCM_Columns)) ||
            from.findAndGetElement(key, element, OFFalse).bad() || element == nullptr)
            continue;
        auto* copy = static_cast<DcmElement*>(element->clone());
        if (to.insert(copy, OFTrue).bad()) {
            delete copy;
            return false;
        }
    }
    return true;
}

bool NativeFrames(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                  DcmItem& data, std::vector<Uint32>& lone, std::string& why) {
    return CopyCellDescription(*file.getDataset(), data, true) && PutFrames(file, d, first, count, data) &&
           LonePixels(data, d, count, ColourOutputBits(d), lone, why);
}

bool OneBitPath(const PixelDescription& d) {
    return !d.encapsulated && d.Monochrome() && d.bitsAllocated == 1 && d.hasBitsStored &&
           d.bitsStored == 1 && d.hasHighBit && d.highBit == 0 && d.representation == 0;
}

template <typename S>
bool ReadOneBit(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                Sink<S>& sink) {
    std::vector<Uint8> cells;
    if (!FrameCells(file, d, first, count, cells)) return false;
    const size_t n = std::min<size_t>(count * d.FrameValues(), sink.limit);
    sink.PutAll(n, [&](size_t i) { return static_cast<int64_t>(cells[i >> 3] >> (i & 7) & 1u); });
    return true;
}

#define QD_INSTANTIATE(S)                                                                              \
    template bool ReadNative<S>(DcmFileFormat&, const PixelDescription&, unsigned long, unsigned long, \
                                Sink<S>&);                                                             \
    template bool ReadOneBit<S>(DcmFileFormat&, const PixelDescription&, unsigned long, unsigned long, \
                                Sink<S>&);
QD_EACH_SAMPLE_TYPE(QD_INSTANTIATE)
#undef QD_INSTANTIATE

}  // namespace quordcmtk::pixels
