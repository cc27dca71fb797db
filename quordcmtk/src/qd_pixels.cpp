// Pixel entries (13, 15, 11) and the image exports (2, 3). Native monochrome pixels are copied
// straight from the element; what needs decoding or colour conversion goes through DicomImage.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "qd_common.h"
#include "qd_jpeg2000.h"
#include "qd_walk.h"

// The bitmap and JPEG encoders shared with the image exports.
#include <Standard/std_raster.h>

namespace quordcmtk {
using detail::DecoderComplaint;
using detail::Jpeg2000Frame;
using detail::Jpeg2000HeaderMatches;
using detail::kMaxDecodedValues;
using detail::Load;
using detail::LoadDepth;
using detail::LoadShared;
using detail::ResetDecoderComplaint;
using detail::SharedFile;
using detail::StartsJpeg2000;
using detail::TextForm;

namespace {

struct PixelDescription {
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, bitsStored = 0, highBit = 0,
           representation = 0, planar = 0;
    bool hasBitsStored = false, hasHighBit = false;
    long frames = 1;
    std::string photometric;
    bool hasPixelData = false;
    bool encapsulated = false;
    Uint32 pixelLength = 0;
    E_TransferSyntax xfer = EXS_Unknown;

    bool Monochrome() const {
        return samples == 1 &&
               (photometric.empty() || photometric == "MONOCHROME1" || photometric == "MONOCHROME2");
    }
    bool Colour() const { return samples == 3; }
    // Values one frame delivers: one per sample of every pixel.
    unsigned long long FrameValues() const {
        return static_cast<unsigned long long>(rows) * columns * samples;
    }
    // Samples one frame stores natively: 4:2:2 colour keeps one blue and one red difference per
    // pair of pixels, so two samples per pixel instead of three.
    unsigned long long StoredFrameSamples() const {
        const bool subsampled =
            Colour() && (photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422");
        return static_cast<unsigned long long>(rows) * columns * (subsampled ? 2 : samples);
    }
    bool BigEndianFile() const { return DcmXfer(xfer).getByteOrder() == EBO_BigEndian; }
};

PixelDescription Describe(DcmFileFormat& file) {
    PixelDescription d;
    DcmDataset* data = file.getDataset();
    data->findAndGetUint16(DCM_Rows, d.rows);
    data->findAndGetUint16(DCM_Columns, d.columns);
    if (data->findAndGetUint16(DCM_SamplesPerPixel, d.samples).bad()) d.samples = 1;
    data->findAndGetUint16(DCM_BitsAllocated, d.bitsAllocated);
    d.hasBitsStored = data->findAndGetUint16(DCM_BitsStored, d.bitsStored).good();
    if (!d.hasBitsStored) d.bitsStored = d.bitsAllocated;
    d.hasHighBit = data->findAndGetUint16(DCM_HighBit, d.highBit).good();
    data->findAndGetUint16(DCM_PixelRepresentation, d.representation);
    data->findAndGetUint16(DCM_PlanarConfiguration, d.planar);
    Sint32 frames = 1;
    if (data->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1) d.frames = frames;
    OFString photometric;
    if (data->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good())
        d.photometric = photometric.c_str();
    d.xfer = data->getOriginalXfer();
    DcmElement* pixels = nullptr;
    // Encapsulated pixels are a pixel sequence; a Pixel Data element of undefined length written
    // with another VR (a sequence of items, say) holds no readable pixels.
    if (data->findAndGetElement(DCM_PixelData, pixels, OFFalse).good() && pixels &&
        pixels->getLengthField() > 0 &&
        (pixels->getLengthField() != DCM_UndefinedLength || pixels->ident() == EVR_PixelData)) {
        d.hasPixelData = true;
        d.pixelLength = pixels->getLengthField();
        d.encapsulated = d.pixelLength == DCM_UndefinedLength;
    }
    return d;
}

short TypeOf(const PixelDescription& d) {
    if (!d.hasPixelData || d.rows == 0 || d.columns == 0 || d.bitsAllocated == 0) return kNoPixelData;
    if (d.bitsStored == 0 || d.bitsStored > d.bitsAllocated) return kNoPixelData;
    // Compressed pixels of a syntax no registered decoder reads: no caller should allocate for them.
    if (d.encapsulated && !DcmCodecList::canChangeCoding(d.xfer, EXS_LittleEndianExplicit))
        return kNoPixelData;
    // Colour samples as stored: 16 bits hold those of up to 16 bits, 32 bits the deeper ones.
    if (d.Colour()) return d.bitsStored <= 16 ? kUnsigned16 : kUnsigned32;
    if (!d.Monochrome()) return kNoPixelData;
    bool isSigned = d.representation == 1;
    if (d.bitsStored <= 8) return isSigned ? kSigned8 : kUnsigned8;
    if (d.bitsStored <= 16) return isSigned ? kSigned16 : kUnsigned16;
    if (d.bitsStored <= 32) return isSigned ? kSigned32 : kUnsigned32;
    return kNoPixelData;
}

// Native pixel data must hold every frame it claims to hold; a short element means a damaged file.
bool NativeLengthHolds(const PixelDescription& d, unsigned long long frames) {
    if (d.encapsulated) return true;
    unsigned long long bits = d.StoredFrameSamples() * d.bitsAllocated * frames;
    return (bits + 7) / 8 <= d.pixelLength;
}

// An RLE fragment holds a 64-byte header: the segment count (1 to 15) and the segments' offsets,
// ascending, inside the fragment. DCMTK's RLE decoder follows the offsets without checking them,
// so a damaged header would make it read far outside the file's data.
bool RleHeaderHolds(const Uint8* bytes, Uint32 length) {
    if (length < 64) return false;
    auto word = [&](int index) {
        const Uint8* p = bytes + 4 * index;
        return static_cast<Uint32>(p[0]) | static_cast<Uint32>(p[1]) << 8 | static_cast<Uint32>(p[2]) << 16 |
               static_cast<Uint32>(p[3]) << 24;
    };
    const Uint32 segments = word(0);
    if (segments < 1 || segments > 15) return false;
    Uint32 previous = 64;
    for (Uint32 s = 1; s <= segments; ++s) {
        const Uint32 offset = word(static_cast<int>(s));
        if (offset < previous || offset > length) return false;
        previous = offset;
    }
    return true;
}

// DCMTK's JPEG decoder finds a frame's sample precision by walking the markers of its fragment up
// to the frame header, and never steps past a TEM marker (FF01): a fragment whose walk reaches one
// keeps it busy for ever. The same walk is made here first; false when it reaches a TEM marker.
// The frame header of a stream (a fragment that starts with SOI) must also give the image's rows
// and columns: DCMTK decodes a smaller stream into a frame of the header's size and reports
// success for pixels the file does not hold (a few bytes would then stand for gigabytes). A stream
// whose walk ends before any frame header has no size to check and nothing a decoder can read.
bool JpegMarkerWalkEnds(const Uint8* bytes, Uint32 length, Uint16 rows, Uint16 columns) {
    auto code = [&](uint64_t at) { return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1]; };
    const bool streamStart = length >= 2 && code(0) == 0xFFD8;
    for (uint64_t offset = 0; offset + 4 < length;) {
        const unsigned marker = code(offset);
        if (marker == 0xFF01) return false;
        if (marker <= 0xFFBF) {
            if (bytes[offset] != 0xFF || bytes[offset + 1] < 3)
                return !streamStart;  // not a marker: the walk stops
            offset += 2;              // reserved, no length
        } else if (marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
            // Frame header: length, precision, number of lines, samples per line.
            if (!streamStart || offset + 9 > length) return true;
            return code(offset + 5) == rows && code(offset + 7) == columns;
        } else if (marker >= 0xFFD0 && marker <= 0xFFD9) {
            offset += 2;  // RSTn, SOI, EOI
        } else if (marker == 0xFFFF) {
            offset += 1;  // fill byte
        } else {
            offset += code(offset + 2) + 2;  // marker segment with its length
        }
    }
    return !streamStart;
}

// The encapsulated fragments of one Pixel Data element are checked where DCMTK's decoders trust
// them blindly, against the rows and columns of the item that holds the element (the data set, an
// icon or an image nested in a sequence): every fragment (item 0 is the offset table) must pass
// before anything of the file is decoded.
bool FragmentsDecodable(DcmItem& holder, DcmElement* element, E_TransferSyntax xfer) {
    const bool rle = xfer == EXS_RLELossless;
    const bool jpeg = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1;
    if (!rle && !jpeg) return true;
    if (!element || element->ident() != EVR_PixelData) return false;
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
        !sequence)
        return false;
    Uint16 rows = 0, columns = 0;
    holder.findAndGetUint16(DCM_Rows, rows);
    holder.findAndGetUint16(DCM_Columns, columns);
    const std::vector<DcmPixelItem*> items = detail::FragmentsOf(*sequence);
    for (size_t i = 1; i < items.size(); ++i) {
        DcmPixelItem* item = items[i];
        Uint8* bytes = nullptr;
        const Uint32 length = item->getLength();
        if (length == 0) continue;
        if (item->getUint8Array(bytes).bad() || !bytes) return false;
        if (rle ? !RleHeaderHolds(bytes, length) : !JpegMarkerWalkEnds(bytes, length, rows, columns))
            return false;
    }
    return true;
}

// The frames one Pixel Data element must fill, as the item that holds it declares them.
struct FrameShape {
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    Sint32 frames = 1;
    unsigned long long Values() const { return static_cast<unsigned long long>(rows) * columns * samples; }
};

FrameShape ShapeOf(DcmItem& holder) {
    FrameShape s;
    holder.findAndGetUint16(DCM_Rows, s.rows);
    holder.findAndGetUint16(DCM_Columns, s.columns);
    if (holder.findAndGetUint16(DCM_SamplesPerPixel, s.samples).bad() || s.samples == 0) s.samples = 1;
    holder.findAndGetUint16(DCM_BitsAllocated, s.bitsAllocated);
    if (holder.findAndGetSint32(DCM_NumberOfFrames, s.frames).bad() || s.frames < 1) s.frames = 1;
    return s;
}

// The bytes an RLE segment (PackBits) decodes to, counted without decoding, up to enough: a run
// of n + 1 bytes, or n + 1 copies of one byte, per control byte.
uint64_t RleSegmentBytes(const Uint8* p, size_t n, uint64_t enough) {
    uint64_t out = 0;
    for (size_t i = 0; i < n && out < enough;) {
        const int control = static_cast<int8_t>(p[i]);
        if (control >= 0) {
            const size_t literal = std::min<size_t>(static_cast<size_t>(control) + 1, n - i - 1);
            out += literal;
            i += 1 + literal;
        } else if (control != -128) {
            if (i + 1 >= n) break;
            out += static_cast<uint64_t>(1 - control);
            i += 2;
        } else {
            i += 1;
        }
    }
    return out;
}

uint32_t Le32At(const Uint8* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Why an RLE frame held whole by one fragment (its header checked by RleHeaderHolds) cannot fill
// the frame: it needs a segment for each byte of a sample, each decoding to a byte for every pixel.
// DCMTK's decoder leaves what a short segment does not reach as it found it.
std::string RleFrameShortfall(const Uint8* bytes, Uint32 length, const FrameShape& s, Sint32 frame) {
    const uint32_t needed = static_cast<uint32_t>(s.samples) * ((s.bitsAllocated + 7u) / 8u);
    const uint32_t segments = Le32At(bytes);
    const std::string which = "frame " + std::to_string(frame + 1);
    if (segments < needed)
        return "hold " + std::to_string(segments) + " RLE segments for " + which + ", which needs " +
               std::to_string(needed);
    const uint64_t pixels = static_cast<uint64_t>(s.rows) * s.columns;
    for (uint32_t k = 0; k < needed; ++k) {
        const Uint32 from = Le32At(bytes + 4 * (k + 1));
        const Uint32 to = k + 1 < segments ? Le32At(bytes + 4 * (k + 2)) : length;
        const uint64_t got = RleSegmentBytes(bytes + from, to - from, pixels);
        if (got < pixels)
            return "decode to " + std::to_string(got) + " of the " + std::to_string(pixels) +
                   " bytes of RLE segment " + std::to_string(k + 1) + " of " + which;
    }
    return std::string();
}

// Whether a JPEG-LS stream's frame header (SOF55) gives the frame's rows, columns and samples, with
// a precision its bits allocated hold.
bool JpegLsHeaderMatches(const Uint8* bytes, Uint32 length, const FrameShape& s) {
    auto code = [&](uint64_t at) { return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1]; };
    if (length < 4 || code(0) != 0xFFD8) return false;
    for (uint64_t offset = 2; offset + 4 <= length;) {
        if (bytes[offset] != 0xFF) return false;
        const unsigned marker = code(offset);
        if (marker == 0xFFFF) {
            offset += 1;
        } else if (marker == 0xFFF7) {
            if (offset + 10 > length) return false;
            const unsigned precision = bytes[offset + 4];
            return code(offset + 5) == s.rows && code(offset + 7) == s.columns &&
                   bytes[offset + 9] == s.samples && precision >= 2 && precision <= s.bitsAllocated;
        } else if (marker == 0xFFDA || marker == 0xFFD9) {
            return false;  // a scan or the end before any frame header
        } else if (marker >= 0xFFD0 && marker <= 0xFFD8) {
            offset += 2;
        } else {
            offset += 2 + code(offset + 2);
        }
    }
    return false;
}

// Why the encapsulated data of one Pixel Data element cannot fill the frames the item holding it
// declares; empty when they can. Weighed before anything is decoded: a fragment for each frame, an
// RLE frame's segments counted out in full (frames over several fragments: 64 bytes at most from
// each byte of data, a run of 128 from two), a JPEG-LS or JPEG 2000 stream's header against the
// frame. decode: JPEG, JPEG-LS and
// JPEG 2000 frames are then decoded one at a time into one frame's buffer, so that a frame the
// decoder fails or reports corrupt or cut short is found before the whole is made.
std::string EncapsulatedShortfall(DcmItem& holder, DcmElement* element, E_TransferSyntax xfer, bool decode) {
    // An element of undefined length written with another VR (a sequence of items) holds no pixels.
    if (!element || element->ident() != EVR_PixelData) return "hold no pixel sequence";
    if (!FragmentsDecodable(holder, element, xfer))
        return "are damaged: a decoder cannot follow their fragments";
    const FrameShape s = ShapeOf(holder);
    if (s.Values() == 0 || s.Values() > kMaxDecodedValues)
        return "declare frames of " + std::to_string(s.Values()) + " values, which no read decodes";
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
        !sequence)
        return "hold no fragments";
    std::vector<std::pair<const Uint8*, Uint32>> fragments;
    const std::vector<DcmPixelItem*> items = detail::FragmentsOf(*sequence);
    for (size_t i = 1; i < items.size(); ++i) {
        DcmPixelItem* item = items[i];
        Uint8* bytes = nullptr;
        if (item->getLength() == 0) continue;
        if (item->getUint8Array(bytes).bad() || !bytes) return "hold a fragment that cannot be read";
        fragments.emplace_back(bytes, item->getLength());
    }
    if (fragments.size() < static_cast<size_t>(s.frames))
        return "hold " + std::to_string(fragments.size()) + " fragments for " + std::to_string(s.frames) +
               " frames";
    const bool jpegLs = xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
    const bool jpeg2000 = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
    if (xfer == EXS_RLELossless) {
        if (s.bitsAllocated == 0 || s.bitsAllocated % 8 != 0) return std::string();
        if (fragments.size() == static_cast<size_t>(s.frames)) {
            for (Sint32 f = 0; f < s.frames; ++f) {
                const std::string why = RleFrameShortfall(fragments[f].first, fragments[f].second, s, f);
                if (!why.empty()) return why;
            }
        } else {
            uint64_t bytes = 0;
            for (const auto& fragment : fragments) bytes += fragment.second;
            const uint64_t needed = s.Values() * (s.bitsAllocated / 8) * static_cast<uint64_t>(s.frames);
            if (bytes * 64 < needed)
                return "hold " + std::to_string(bytes) + " bytes of RLE data, too few for the " +
                       std::to_string(needed) + " bytes of their frames";
        }
        return std::string();
    }
    if (jpegLs || jpeg2000) {
        // Every fragment that starts a stream starts a frame; the fragments up to the next one
        // continue it (a header may run over several).
        Sint32 streams = 0;
        Jpeg2000Frame frame;
        frame.rows = s.rows, frame.columns = s.columns, frame.samples = s.samples;
        frame.bitsAllocated = s.bitsAllocated;
        auto starts = [&](const Uint8* bytes, Uint32 length) {
            return jpegLs ? length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8
                          : StartsJpeg2000(bytes, length);
        };
        std::vector<Uint8> joined;
        for (size_t i = 0; i < fragments.size(); ++i) {
            const Uint8* bytes = fragments[i].first;
            Uint32 length = fragments[i].second;
            if (!starts(bytes, length)) continue;
            if (i + 1 < fragments.size() && !starts(fragments[i + 1].first, fragments[i + 1].second)) {
                joined.assign(bytes, bytes + length);
                for (size_t k = i + 1;
                     k < fragments.size() && !starts(fragments[k].first, fragments[k].second); ++k)
                    joined.insert(joined.end(), fragments[k].first, fragments[k].first + fragments[k].second);
                bytes = joined.data();
                length = static_cast<Uint32>(std::min<size_t>(joined.size(), 0xFFFFFFFFu));
            }
            if (jpegLs ? !JpegLsHeaderMatches(bytes, length, s)
                       : !Jpeg2000HeaderMatches(bytes, length, frame))
                return std::string("hold a ") + (jpegLs ? "JPEG-LS" : "JPEG 2000") +
                       " stream whose header does not describe their " + std::to_string(s.rows) + " x " +
                       std::to_string(s.columns) + " pixels of " + std::to_string(s.samples) +
                       (s.samples > 1 ? " samples" : " sample");
            ++streams;
        }
        if (streams < s.frames)
            return "hold " + std::to_string(streams) + " streams for " + std::to_string(s.frames) + " frames";
    }
    const bool jpeg = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1;
    if (!decode || !(jpeg || jpegLs || jpeg2000)) return std::string();
    auto* pixels = static_cast<DcmPixelData*>(element);
    Uint32 frameBytes = 0;
    if (pixels->getUncompressedFrameSize(&holder, frameBytes).bad() || frameBytes == 0)
        return "cannot be decoded";
    // Left unset: the decoder writes every byte of a frame it decodes whole.
    std::unique_ptr<Uint8[]> buffer(new Uint8[frameBytes]);
    DcmFileCache files;
    Uint32 start = 0;
    for (Sint32 f = 0; f < s.frames; ++f) {
        OFString model;
        ResetDecoderComplaint();
        const std::string which = "frame " + std::to_string(f + 1);
        if (pixels
                ->getUncompressedFrame(&holder, static_cast<Uint32>(f), start, buffer.get(), frameBytes,
                                       model, &files)
                .bad())
            return "cannot be decoded: " + which + " fails";
        if (!DecoderComplaint().empty())
            return "cannot be decoded: " + which + " is corrupt or cut short (\"" + DecoderComplaint() +
                   "\")";
    }
    return std::string();
}

// The top-level Pixel Data element's fragments, and its frames weighed (not decoded) as
// EncapsulatedShortfall weighs them.
bool FragmentsDecodable(DcmFileFormat& file) {
    DcmDataset* data = file.getDataset();
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element, OFFalse).bad()) element = nullptr;
    const E_TransferSyntax xfer = data->getOriginalXfer();
    if (!element || !DcmXfer(xfer).isEncapsulated() || element->getLengthField() != DCM_UndefinedLength)
        return FragmentsDecodable(*data, element, xfer);
    return EncapsulatedShortfall(*data, element, xfer, false).empty();
}

}  // namespace

namespace detail {

bool EveryPixelDataDecodable(DcmItem& root, E_TransferSyntax xfer) {
    if (!DcmXfer(xfer).isEncapsulated()) return true;
    DcmStack stack;
    while (root.search(DCM_PixelData, stack, ESM_afterStackTop, OFTrue).good()) {
        auto* element = dynamic_cast<DcmElement*>(stack.top());
        // The stack holds the element and the items and sequences above it, the root aside.
        DcmItem* holder = stack.card() > 1 ? dynamic_cast<DcmItem*>(stack.elem(1)) : &root;
        if (!element || !holder) return false;
        if (element->getLengthField() != DCM_UndefinedLength) continue;  // native: nothing decoded
        if (!EncapsulatedShortfall(*holder, element, xfer, true).empty()) return false;
    }
    return true;
}

}  // namespace detail

namespace {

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

// ---------------------------------------------------------------------------------------------
// Native monochrome pixels, copied straight from the element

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

// The native path reads what DicomImage would read, and only where it reads the same: monochrome
// cells of 8, 16 or 32 bits whose value bits are described in full. Anything else goes through
// DicomImage.
bool NativeTypedPath(const PixelDescription& d) {
    return !d.encapsulated && d.Monochrome() && d.hasBitsStored && d.hasHighBit &&
           (d.bitsAllocated == 8 || d.bitsAllocated == 16 || d.bitsAllocated == 32) && d.bitsStored >= 1 &&
           d.highBit < d.bitsAllocated && d.highBit + 1 >= d.bitsStored;
}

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

// One pass over frames [first, first + count): value bits taken out of each cell, stored, minimum
// and maximum kept.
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

// DCMTK swaps big-endian OW data as 16-bit words only, which leaves the halves of 32-bit cells in
// file order. Before DicomImage reads such an element, its halves are put in local order.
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

// ---------------------------------------------------------------------------------------------
// Pixels that need decoding or colour conversion, through DicomImage

template <typename T, typename S>
void CopyValues(const void* data, unsigned long count, Sink<S>& sink) {
    const T* values = static_cast<const T*>(data);
    sink.PutAll(count, [values](size_t i) { return static_cast<int64_t>(values[i]); });
}

template <typename S>
bool CopyMonochrome(const DiPixel& inter, Sink<S>& sink) {
    const void* data = inter.getData();
    unsigned long count = inter.getCount();
    if (!data) return false;
    switch (inter.getRepresentation()) {
        case EPR_Uint8: CopyValues<Uint8>(data, count, sink); break;
        case EPR_Sint8: CopyValues<Sint8>(data, count, sink); break;
        case EPR_Uint16: CopyValues<Uint16>(data, count, sink); break;
        case EPR_Sint16: CopyValues<Sint16>(data, count, sink); break;
        case EPR_Uint32: CopyValues<Uint32>(data, count, sink); break;
        case EPR_Sint32: CopyValues<Sint32>(data, count, sink); break;
        default: return false;
    }
    return true;
}

template <typename S>
bool Decode(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
            Sink<S>& sink) {
    if (NativeTypedPath(d)) return ReadNative(file, d, first, count, sink);
    if (!MendBigEndian32(file, d)) return false;
    unsigned long flags = CIF_IgnoreModalityTransformation | CIF_UsePartialAccessToPixelData;
    ResetDecoderComplaint();
    DicomImage image(&file, d.xfer, flags, first, count);
    // A frame the decoder found corrupt or cut short was filled by it: none of it is taken.
    if (image.getStatus() != EIS_Normal || !DecoderComplaint().empty()) return false;
    if (image.isMonochrome()) {
        const DiPixel* inter = image.getInterData();
        return inter && CopyMonochrome(*inter, sink);
    }
    // Colour: the samples at the depth they are stored with (never scaled to another), arranged as
    // the file's planar configuration says.
    const int planar = d.planar != 0 ? 1 : 0;
    const int bits = d.bitsStored <= 8 ? 8 : std::min<int>(d.bitsStored, 32);
    const unsigned long frameBytes = image.getOutputDataSize(bits);
    const size_t cell = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    if (frameBytes == 0 || frameBytes % cell != 0) return false;
    std::vector<Uint32> frame((frameBytes + 3) / 4);  // 4-byte units keep every cell aligned
    const size_t values = frameBytes / cell;
    for (unsigned long f = 0; f < image.getFrameCount() && sink.written < sink.limit; ++f) {
        if (!image.getOutputData(frame.data(), frameBytes, bits, f, planar)) return false;
        const void* data = frame.data();
        if (cell == 1)
            sink.PutAll(values, [data](size_t i) {
                return static_cast<int64_t>(static_cast<const Uint8*>(data)[i]);
            });
        else if (cell == 2)
            sink.PutAll(values, [data](size_t i) {
                return static_cast<int64_t>(static_cast<const Uint16*>(data)[i]);
            });
        else
            sink.PutAll(values, [data](size_t i) {
                return static_cast<int64_t>(static_cast<const Uint32*>(data)[i]);
            });
    }
    return true;
}

// lowest, highest: the sample type's range when it is narrower than the buffer's.
template <typename S>
bool ReadInto(DcmFileFormat& file, const PixelDescription& d, S* out, size_t valueCount, double* minimum,
              double* maximum, int firstFrame, int frameCount, size_t* written,
              int64_t lowest = std::numeric_limits<S>::lowest(),
              int64_t highest = std::numeric_limits<S>::max()) {
    if (!out) return false;
    unsigned long long perFrame = d.FrameValues();
    if (perFrame == 0 || perFrame > kMaxDecodedValues) return false;
    if (firstFrame < 0 || frameCount < 1 || firstFrame >= d.frames) return false;
    // Decode no more frames than the caller can take.
    unsigned long long wanted = (valueCount + perFrame - 1) / perFrame;
    unsigned long long count = std::min<unsigned long long>(frameCount, d.frames - firstFrame);
    count = std::min(count, wanted);
    if (count == 0 || count * perFrame > kMaxDecodedValues) return false;
    if (!NativeLengthHolds(d, firstFrame + count) || !FragmentsDecodable(file)) return false;
    Sink<S> sink{out, valueCount};
    sink.lowest = lowest;
    sink.highest = highest;
    if (!Decode(file, d, static_cast<unsigned long>(firstFrame), static_cast<unsigned long>(count), sink))
        return false;
    if (sink.written == 0) return false;
    if (written) *written = sink.written;
    if (minimum) *minimum = static_cast<double>(sink.minimum);
    if (maximum) *maximum = static_cast<double>(sink.maximum);
    return true;
}

// Opens the first frame for export, with a window that shows the image.
std::unique_ptr<DicomImage> OpenForExport(DcmFileFormat& file, const std::string& source) {
    if (!Load(source, file, LoadDepth::kWholeFile, false)) return nullptr;
    PixelDescription d = Describe(file);
    if (TypeOf(d) == kNoPixelData || d.FrameValues() > kMaxDecodedValues || !NativeLengthHolds(d, 1) ||
        !FragmentsDecodable(file))
        return nullptr;
    if (!MendBigEndian32(file, d)) return nullptr;
    ResetDecoderComplaint();
    auto image = std::make_unique<DicomImage>(&file, d.xfer, CIF_UsePartialAccessToPixelData, 0, 1);
    if (image->getStatus() != EIS_Normal || !DecoderComplaint().empty()) return nullptr;
    if (image->isMonochrome()) {
        // A width below 1 is no window (the standard asks for at least 1): the picture then spans
        // the pixels' whole range, as the viewer shows them, rather than one flat grey.
        double center = 0.0, width = 0.0;
        if (image->getWindowCount() == 0 || !image->setWindow(0) || !image->getWindow(center, width) ||
            width < 1.0)
            image->setMinMaxWindow();
    }
    return image;
}

// The first frame as 8-bit samples, rows from the top, channels interleaved.
bool Render(DicomImage& image, Std_RasterImage& out) {
    out.width = static_cast<unsigned int>(image.getWidth());
    out.height = static_cast<unsigned int>(image.getHeight());
    out.channels = image.isMonochrome() ? 1 : 3;
    unsigned long size = image.getOutputDataSize(8);
    if (out.width == 0 || out.height == 0 ||
        size != static_cast<unsigned long>(out.width) * out.height * static_cast<unsigned long>(out.channels))
        return false;
    out.samples.resize(size);
    return image.getOutputData(out.samples.data(), size, 8, 0, 0) != 0;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

namespace detail {

bool PreparePixelsForSyntax(DcmFileFormat& file, E_TransferSyntax target) {
    // Decoding for another syntax must not make pixels the file does not hold.
    DcmDataset* data = file.getDataset();
    if (!EveryPixelDataDecodable(*data, data->getOriginalXfer())) return false;
    const PixelDescription d = Describe(file);
    if (!d.hasPixelData || DcmXfer(target).getByteOrder() != EBO_LittleEndian) return true;
    return MendBigEndian32(file, d);
}

}  // namespace detail

std::string EncapsulatedFramesShortfall(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return std::string();
        DcmDataset* data = file->getDataset();
        DcmElement* element = nullptr;
        const E_TransferSyntax xfer = data->getOriginalXfer();
        if (data->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element ||
            element->getLengthField() != DCM_UndefinedLength || !DcmXfer(xfer).isEncapsulated())
            return std::string();
        return EncapsulatedShortfall(*data, element, xfer, true);
    } catch (...) {
        return "cannot be read";
    }
}

short GetPixelType(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return kNoPixelData;
        return TypeOf(Describe(*file));
    } catch (...) {
        return kNoPixelData;
    }
}

long GetFrameValueCount(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kIgnored);
        if (!file) return 0;
        PixelDescription d = Describe(*file);
        if (d.FrameValues() > kMaxDecodedValues) return 0;
        return static_cast<long>(d.FrameValues());
    } catch (...) {
        return 0;
    }
}

bool ReadPixels(const std::string& path, short pixelType, const PixelBuffers& buffers, size_t valueCount,
                double* minimum, double* maximum, int firstFrame, int frameCount, size_t* written) {
    if (written) *written = 0;
    try {
        if (valueCount == 0) return false;
        SharedFile loaded = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!loaded) return false;
        DcmFileFormat& file = *loaded;
        PixelDescription d = Describe(file);
        if (TypeOf(d) == kNoPixelData) return false;
        switch (pixelType) {
            case kUnsigned8:
                return ReadInto(file, d, buffers.u8, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kSigned8:
                return ReadInto(file, d, buffers.s8, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kUnsigned16:
                return ReadInto(file, d, buffers.u16, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kSigned16:
                return ReadInto(file, d, buffers.s16, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kUnsigned32:
                return ReadInto(file, d, buffers.u32, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kSigned32:
                return ReadInto(file, d, buffers.s32, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

bool ReadPixelsAs32(const std::string& path, short pixelType, int32_t* out, size_t valueCount,
                    double* minimum, double* maximum, int firstFrame, int frameCount, size_t* written) {
    if (written) *written = 0;
    int64_t lowest = 0, highest = 0;
    switch (pixelType) {
        case kUnsigned8: highest = std::numeric_limits<uint8_t>::max(); break;
        case kSigned8:
            lowest = std::numeric_limits<int8_t>::lowest(), highest = std::numeric_limits<int8_t>::max();
            break;
        case kUnsigned16: highest = std::numeric_limits<uint16_t>::max(); break;
        case kSigned16:
            lowest = std::numeric_limits<int16_t>::lowest(), highest = std::numeric_limits<int16_t>::max();
            break;
        default: return false;
    }
    try {
        if (valueCount == 0) return false;
        SharedFile loaded = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!loaded) return false;
        const PixelDescription d = Describe(*loaded);
        if (TypeOf(d) == kNoPixelData) return false;
        return ReadInto(*loaded, d, out, valueCount, minimum, maximum, firstFrame, frameCount, written,
                        lowest, highest);
    } catch (...) {
        return false;
    }
}

int ConvertToBmp(const std::string& source, const std::string& target, short bits) {
    try {
        DcmFileFormat file;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source);
        if (!image) return 0;
        Std_RasterImage frame;
        if (!Render(*image, frame)) return 0;
        int depth = (bits == 8 || bits == 24 || bits == 32) ? bits : (frame.channels == 1 ? 8 : 24);
        if (frame.channels == 3 && depth == 8) depth = 24;  // never lose the colours
        std::vector<uint8_t> bmp = Std_EncodeBmp(frame, depth);
        if (bmp.empty()) return 0;
        bool ok = detail::WriteThroughTemporary(
            target, [&](const std::string& temp) { return WriteBytes(temp, bmp); });
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ConvertToJpeg(const std::string& source, const std::string& target) {
    try {
        DcmFileFormat file;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source);
        if (!image) return 0;
        Std_RasterImage frame;
        if (!Render(*image, frame)) return 0;
        std::string error;
        std::vector<uint8_t> jpeg = Std_EncodeJpeg(frame, 90, error);
        if (jpeg.empty()) return 0;
        bool ok = detail::WriteThroughTemporary(
            target, [&](const std::string& temp) { return WriteBytes(temp, jpeg); });
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace quordcmtk
