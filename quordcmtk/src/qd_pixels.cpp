// Pixel entries (13, 15, 11) and the image exports (2, 3). Native monochrome pixels are copied
// straight from the element. Compressed pixel data are weighed once per parse, then each frame is
// decoded once by the read that delivers it, its decoder's verdict taken there; monochrome frames
// are copied from the decoded cells. Colour conversion goes through DicomImage.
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
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "qd_colour.h"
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

// Where DCMTK's JPEG decoder's walk of a fragment's markers ends: it looks for the frame's sample
// precision in the frame header (SOFn) of the frame's first fragment alone, stops at a byte that is
// no marker or at the fragment's end, and never steps past a TEM marker (FF01): a fragment whose
// walk reaches one keeps it busy for ever. at: where the walk ended.
enum class JpegWalkEnd { kFrameHeader, kTem, kStopped };

JpegWalkEnd WalkJpegMarkers(const Uint8* bytes, uint64_t length, uint64_t& at) {
    auto code = [&](uint64_t p) { return static_cast<unsigned>(bytes[p]) << 8 | bytes[p + 1]; };
    for (at = 0; at + 4 < length;) {
        const unsigned marker = code(at);
        if (marker == 0xFF01) return JpegWalkEnd::kTem;
        if (marker <= 0xFFBF) {
            if (bytes[at] != 0xFF || bytes[at + 1] < 3) return JpegWalkEnd::kStopped;  // not a marker
            at += 2;                                                                   // reserved, no length
        } else if (marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
            return JpegWalkEnd::kFrameHeader;
        } else if (marker >= 0xFFD0 && marker <= 0xFFD9) {
            at += 2;  // RSTn, SOI, EOI
        } else if (marker == 0xFFFF) {
            at += 1;  // fill byte
        } else {
            at += code(at + 2) + 2;  // marker segment with its length
        }
    }
    return JpegWalkEnd::kStopped;
}

// The same walk made here first: false when it reaches a TEM marker, or when bytes that start a
// stream (SOI: a frame's fragments joined as far as its frame header) end it before any frame
// header, which leaves nothing a decoder can read. frameHeader: where the walk found one, length
// when it found none.
bool JpegMarkerWalkEnds(const Uint8* bytes, uint64_t length, uint64_t* frameHeader = nullptr) {
    const bool streamStart = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    uint64_t at = 0;
    const JpegWalkEnd end = WalkJpegMarkers(bytes, length, at);
    if (frameHeader != nullptr) *frameHeader = end == JpegWalkEnd::kFrameHeader ? at : length;
    switch (end) {
        case JpegWalkEnd::kTem: return false;
        case JpegWalkEnd::kStopped: return !streamStart;
        case JpegWalkEnd::kFrameHeader: return true;
    }
    return false;
}

// Why the frame header at `at` of a stream (its first, where DCMTK's decoder takes the frame from)
// describes another frame than the data set's, empty when it describes that one: DCMTK decodes a
// stream into a frame of the header's rows, columns and components and reports success, leaving
// the rest of a larger frame as it found it (memory it never wrote) and letting a few bytes stand
// for gigabytes. So every byte of a frame the decoder is given is one it writes. which: the frame
// the stream holds ("for frame 2").
std::string JpegFrameHeaderShortfall(const Uint8* bytes, uint64_t length, uint64_t at, Uint16 rows,
                                     Uint16 columns, Uint16 samples, const std::string& which) {
    auto code = [&](uint64_t p) { return static_cast<unsigned>(bytes[p]) << 8 | bytes[p + 1]; };
    // Frame header: marker, length, precision, number of lines, samples per line, components.
    if (at + 10 > length) return "hold a JPEG stream " + which + " that ends inside its frame header";
    const unsigned lines = code(at + 5), perLine = code(at + 7), components = bytes[at + 9];
    if (lines != rows || perLine != columns)
        return "hold a JPEG stream of " + std::to_string(lines) + " x " + std::to_string(perLine) +
               " pixels " + which + ", where the data set declares " + std::to_string(rows) + " x " +
               std::to_string(columns);
    if (components != samples)
        return "hold a JPEG stream of " + std::to_string(components) +
               (components == 1 ? " component " : " components ") + which + ", where the data set declares " +
               std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " per pixel";
    return std::string();
}

// What a JPEG stream's header (up to its first scan) says of the frame: its precision and the
// fewest bits of entropy data its first scan can take. A Huffman code is at least as long as the
// shortest code of its table: in a DCT scan every block of a component costs a DC code and at
// least one AC code (or the DC code alone in a progressive DC scan), in a lossless scan every
// sample a code. A stream far shorter than that holds junk, not the picture it declares, and is
// refused before a frame of its size is made. Arithmetic coding can take less than a bit a block:
// no bound then.
struct JpegStreamHeader {
    uint8_t precision = 0;
    uint64_t fewestBits = 0;
};

JpegStreamHeader ReadJpegStreamHeader(const Uint8* bytes, size_t length) {
    JpegStreamHeader h;
    auto code = [&](size_t at) { return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1]; };
    if (length < 4 || code(0) != 0xFFD8) return h;
    unsigned shortest[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};  // [DC/AC][table]: 0 when not defined
    unsigned sof = 0, rows = 0, columns = 0;
    struct Component {
        unsigned id, h, v;
    };
    std::vector<Component> components;
    for (size_t at = 2; at + 4 <= length;) {
        if (bytes[at] != 0xFF) return h;
        const unsigned marker = code(at);
        if (marker == 0xFFFF) {
            ++at;
            continue;
        }
        if (marker >= 0xFFD0 && marker <= 0xFFD8) {
            at += 2;
            continue;
        }
        const size_t size = code(at + 2), end = at + 2 + size;
        if (size < 2 || end > length) return h;
        const Uint8* segment = bytes + at + 4;
        if (marker == 0xFFC4) {
            for (size_t p = 0; p + 17 <= size - 2;) {
                const unsigned kind = segment[p] >> 4, table = segment[p] & 3;
                unsigned symbols = 0, first = 0;
                for (unsigned bits = 1; bits <= 16; ++bits) {
                    symbols += segment[p + bits];
                    if (first == 0 && segment[p + bits] != 0) first = bits;
                }
                if (kind < 2 && first != 0) shortest[kind][table] = first;
                p += 17 + symbols;
            }
        } else if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 &&
                   marker != 0xFFCC) {
            if (size < 8) return h;
            sof = marker;
            h.precision = segment[0];
            rows = code(at + 5), columns = code(at + 7);
            const unsigned count = segment[5];
            for (unsigned c = 0; c < count && 6 + 3 * c + 3 <= size - 2; ++c)
                components.push_back({segment[6 + 3 * c], static_cast<unsigned>(segment[7 + 3 * c] >> 4),
                                      static_cast<unsigned>(segment[7 + 3 * c] & 15)});
        } else if (marker == 0xFFDA) {
            const bool lossless = sof == 0xFFC3 || sof == 0xFFC7;
            const bool sequential = sof == 0xFFC0 || sof == 0xFFC1 || sof == 0xFFC5;
            const bool progressive = sof == 0xFFC2 || sof == 0xFFC6;
            if ((!lossless && !sequential && !progressive) || components.empty() || size < 3) return h;
            unsigned hMax = 1, vMax = 1;
            for (const Component& c : components) hMax = std::max(hMax, c.h), vMax = std::max(vMax, c.v);
            const unsigned count = segment[0];
            if (3 + 2 * count + 3 > size) return h;
            const bool dcOnly = progressive && segment[1 + 2 * count] == 0;  // spectral selection from 0
            if (progressive && !dcOnly) return h;
            uint64_t bits = 0;
            for (unsigned k = 0; k < count; ++k) {
                const unsigned id = segment[1 + 2 * k], tables = segment[2 + 2 * k];
                const auto c = std::find_if(components.begin(), components.end(),
                                            [id](const Component& x) { return x.id == id; });
                if (c == components.end() || c->h == 0 || c->v == 0) return h;
                const uint64_t width = (uint64_t{columns} * c->h + hMax - 1) / hMax;
                const uint64_t height = (uint64_t{rows} * c->v + vMax - 1) / vMax;
                const uint64_t units = lossless ? width * height : ((width + 7) / 8) * ((height + 7) / 8);
                const unsigned dc = std::max(1u, shortest[0][(tables >> 4) & 3]);
                const unsigned ac = std::max(1u, shortest[1][tables & 3]);
                bits += units * (sequential ? dc + ac : dc);
            }
            h.fewestBits = bits;
            return h;
        }
        at = end;
    }
    return h;
}

// An RLE segment's bytes (PackBits) decoded in pieces, as they come from one fragment after
// another: n + 1 literal bytes, or n + 1 copies of one byte, per control byte; -128 is none. Stops
// once it has limit bytes. out (null: count only) receives byte i at out[i * step].
struct PackBits {
    uint64_t limit = 0, produced = 0;
    uint8_t* out = nullptr;
    size_t step = 1;
    unsigned literal = 0;  // literal bytes still to come
    unsigned repeat = 0;   // copies of the next byte still to make

    // Feeds n bytes; returns how many were taken (fewer once the segment is whole).
    size_t Feed(const Uint8* p, size_t n) {
        size_t i = 0;
        while (i < n && produced < limit) {
            if (literal > 0) {
                const size_t take = std::min<uint64_t>({literal, n - i, limit - produced});
                if (out != nullptr)
                    for (size_t k = 0; k < take; ++k) out[(produced + k) * step] = p[i + k];
                i += take, produced += take, literal -= static_cast<unsigned>(take);
                continue;
            }
            if (repeat > 0) {
                const uint64_t copies = std::min<uint64_t>(repeat, limit - produced);
                if (out != nullptr)
                    for (uint64_t k = 0; k < copies; ++k) out[(produced + k) * step] = p[i];
                ++i, produced += copies, repeat = 0;
                continue;
            }
            const int control = static_cast<int8_t>(p[i++]);
            if (control >= 0)
                literal = static_cast<unsigned>(control) + 1;
            else if (control != -128)
                repeat = static_cast<unsigned>(1 - control);
        }
        return i;
    }
};

uint32_t Le32At(const Uint8* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One item of a pixel sequence: its bytes and its index in the sequence (1 = the first fragment).
struct Piece {
    const Uint8* bytes = nullptr;
    Uint32 length = 0;
    Uint32 item = 0;
};

// The frames one Pixel Data element must fill, as the item that holds it declares them.
struct FrameShape {
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, planar = 0;
    Sint32 frames = 1;
    unsigned long long Values() const { return static_cast<unsigned long long>(rows) * columns * samples; }
};

FrameShape ShapeOf(DcmItem& holder) {
    FrameShape s;
    holder.findAndGetUint16(DCM_Rows, s.rows);
    holder.findAndGetUint16(DCM_Columns, s.columns);
    if (holder.findAndGetUint16(DCM_SamplesPerPixel, s.samples).bad() || s.samples == 0) s.samples = 1;
    holder.findAndGetUint16(DCM_BitsAllocated, s.bitsAllocated);
    if (s.samples > 1) holder.findAndGetUint16(DCM_PlanarConfiguration, s.planar);
    if (holder.findAndGetSint32(DCM_NumberOfFrames, s.frames).bad() || s.frames < 1) s.frames = 1;
    return s;
}

// One RLE frame walked as DCMTK's decoder walks it: the header (segment count, then each segment's
// offset) at the start of pieces[first], the segments at those offsets in the bytes of that piece
// and the following ones run together, the last segment going on from piece to piece until it
// has a byte for every pixel. A segment stands for one byte of one sample of every pixel, most
// significant first; out (null: count only) receives the frame's cells in little-endian order, by
// pixel or by plane as the planar configuration says. Returns why the frame cannot be filled,
// empty when it can; next: the piece after the last one the frame used.
std::string RleFrame(const std::vector<Piece>& pieces, size_t first, const FrameShape& s, Sint32 frame,
                     uint8_t* out, size_t& next) {
    const std::string which = "frame " + std::to_string(frame + 1);
    const uint32_t cellBytes = s.bitsAllocated / 8u;
    const uint32_t needed = static_cast<uint32_t>(s.samples) * cellBytes;
    if (first >= pieces.size()) return "hold no RLE data for " + which;
    if (pieces[first].length < 64) return "hold an RLE header of fewer than 64 bytes for " + which;
    const Uint8* header = pieces[first].bytes;
    const uint32_t segments = Le32At(header);
    if (segments != needed)
        return "hold " + std::to_string(segments) + " RLE segments for " + which + ", which needs " +
               std::to_string(needed);
    uint32_t offsets[16] = {};
    for (uint32_t k = 0; k < segments; ++k) {
        offsets[k] = Le32At(header + 4 * (k + 1));
        if (offsets[k] < (k == 0 ? 64u : offsets[k - 1]))
            return "hold an RLE header whose segment offsets are out of order for " + which;
    }
    const uint64_t pixels = static_cast<uint64_t>(s.rows) * s.columns;
    size_t piece = first;  // the piece holding position base of the frame's bytes
    uint64_t base = 0;
    size_t last = first;
    for (uint32_t k = 0; k < segments; ++k) {
        PackBits segment;
        segment.limit = pixels;
        const uint32_t sample = k / cellBytes, byte = cellBytes - 1 - k % cellBytes;
        if (out != nullptr) {
            const bool byPlane = s.planar != 0 && s.samples > 1;
            segment.out = out + (byPlane ? sample * pixels * cellBytes : sample * cellBytes) + byte;
            segment.step = byPlane ? cellBytes : static_cast<size_t>(s.samples) * cellBytes;
        }
        const uint64_t to = k + 1 < segments ? offsets[k + 1] : std::numeric_limits<uint64_t>::max();
        uint64_t at = offsets[k];
        while (segment.produced < pixels && at < to) {
            while (piece < pieces.size() && at >= base + pieces[piece].length) base += pieces[piece++].length;
            if (piece >= pieces.size()) break;
            const uint64_t available = std::min(base + pieces[piece].length, to) - at;
            const size_t taken =
                segment.Feed(pieces[piece].bytes + (at - base), static_cast<size_t>(available));
            if (taken > 0) last = piece;
            at += taken;
            if (taken < available) break;  // whole
        }
        if (segment.produced < pixels)
            return "decode to " + std::to_string(segment.produced) + " of the " + std::to_string(pixels) +
                   " bytes of RLE segment " + std::to_string(k + 1) + " of " + which;
    }
    next = last + 1;
    return std::string();
}

// What a JPEG-LS stream's header says of the frame: whether its frame header (SOF55) gives the
// frame's rows, columns and samples, with a precision its bits allocated hold; whether a scan
// follows it, and the bytes from that scan's coded data to the stream's end marker (or its end).
struct JpegLsStreamHeader {
    bool matches = false;
    bool scan = false;
    uint64_t scanBytes = 0;
};

JpegLsStreamHeader ReadJpegLsStreamHeader(const Uint8* bytes, Uint32 length, const FrameShape& s) {
    JpegLsStreamHeader h;
    auto code = [&](uint64_t at) { return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1]; };
    if (length < 4 || code(0) != 0xFFD8) return h;
    for (uint64_t offset = 2; offset + 4 <= length;) {
        if (bytes[offset] != 0xFF) return h;
        const unsigned marker = code(offset);
        if (marker == 0xFFFF) {
            offset += 1;
        } else if (marker == 0xFFF7 && !h.matches) {
            if (offset + 10 > length) return h;
            const unsigned precision = bytes[offset + 4];
            h.matches = code(offset + 5) == s.rows && code(offset + 7) == s.columns &&
                        bytes[offset + 9] == s.samples && precision >= 2 && precision <= s.bitsAllocated;
            if (!h.matches) return h;
            offset += 2 + code(offset + 2);
        } else if (marker == 0xFFDA) {
            // A scan before any frame header describes nothing.
            const uint64_t data = offset + 2 + code(offset + 2);
            if (!h.matches || data > length) return h;
            uint64_t end = length;
            if (end >= data + 3 && code(end - 3) == 0xFFD9 && bytes[end - 1] == 0)
                end -= 3;  // padded
            else if (end >= data + 2 && code(end - 2) == 0xFFD9)
                end -= 2;
            h.scan = true;
            h.scanBytes = end - data;
            return h;
        } else if (marker == 0xFFD9) {
            return h;
        } else if (marker >= 0xFFD0 && marker <= 0xFFD8) {
            offset += 2;
        } else {
            offset += 2 + code(offset + 2);
        }
    }
    return h;
}

// Why a JPEG-LS stream cannot code the given lines of frame n (0-based); empty when it may. Every
// line of a scan costs a bit at least, whatever its values: in regular mode its first sample's code
// is a bit at least; in run mode a run ends at the line's end, which costs a bit (for a whole run
// segment, or to close a partial one), or is interrupted, which costs a bit before the sample that
// interrupts it. A blank line costs that one bit once the run index has climbed (runs of up to
// 32768 samples a bit), so a valid blank picture comes close to this floor (2,189 bytes of scan
// for 16384 x 16384 pixels by DCMTK's encoder, against 2,048), never under it. The bytes from the
// first scan's data to the stream's end are counted: later scans and markers only add to them.
std::string JpegLsScanShortfall(const JpegLsStreamHeader& header, Uint16 lines, size_t n) {
    const std::string which = "frame " + std::to_string(n + 1);
    if (!header.scan) return "hold a JPEG-LS stream with no scan for " + which;
    if (8 * header.scanBytes >= lines) return std::string();
    return "hold a JPEG-LS stream for " + which + " whose scan of " + std::to_string(header.scanBytes) +
           " bytes cannot code its " + std::to_string(lines) + " lines, a bit each at least";
}

// The items of a Pixel Data element's pixel sequence, the offset table aside; false when it holds
// none or one cannot be read.
bool PiecesOf(DcmElement* element, E_TransferSyntax xfer, std::vector<Piece>& pieces,
              std::vector<DcmPixelItem*>* kept = nullptr) {
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
        !sequence)
        return false;
    std::vector<DcmPixelItem*> items = detail::FragmentsOf(*sequence);
    for (size_t i = 1; i < items.size(); ++i) {
        Piece piece;
        piece.item = static_cast<Uint32>(i);
        piece.length = items[i]->getLength();
        Uint8* bytes = nullptr;
        if (piece.length > 0 && (items[i]->getUint8Array(bytes).bad() || !bytes)) return false;
        piece.bytes = bytes;
        pieces.push_back(piece);
    }
    if (kept != nullptr) *kept = std::move(items);
    return true;
}

// The encapsulated data of one Pixel Data element weighed against the frames the item holding it
// declares, without decoding (facts.shortfall says why they cannot be filled, empty when they
// can): a fragment for each frame; for JPEG every fragment's marker walk (DCMTK's decoders trust
// the markers blindly) and each stream's entropy data against the fewest bits its frame can take;
// an RLE frame's segments counted out in full, as DCMTK's decoder walks them; a JPEG-LS or
// JPEG 2000 stream's header against the frame. Where each frame starts is kept, so that the
// decode takes each frame from its own fragments.
detail::PixelFacts Weigh(DcmItem& holder, DcmElement* element, E_TransferSyntax xfer) {
    detail::PixelFacts facts;
    facts.weighed = true;
    std::string& why = facts.shortfall;
    // An element of undefined length written with another VR (a sequence of items) holds no pixels.
    if (!element || element->ident() != EVR_PixelData) {
        why = "hold no pixel sequence";
        return facts;
    }
    const FrameShape s = ShapeOf(holder);
    if (s.Values() == 0 || s.Values() > kMaxDecodedValues) {
        why = "declare frames of " + std::to_string(s.Values()) + " values, which no read decodes";
        return facts;
    }
    std::vector<Piece> pieces;
    if (!PiecesOf(element, xfer, pieces, &facts.items)) {
        why = "hold no fragments";
        return facts;
    }
    std::vector<size_t> filled;  // the pieces that hold data
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].length > 0) filled.push_back(i);
    if (filled.size() < static_cast<size_t>(s.frames)) {
        why = "hold " + std::to_string(filled.size()) + " fragments for " + std::to_string(s.frames) +
              " frames";
        return facts;
    }
    const bool rle = xfer == EXS_RLELossless;
    const bool jpeg = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1;
    const bool jpegLs = xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
    const bool jpeg2000 = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
    if (rle) {
        if (s.bitsAllocated == 0 || s.bitsAllocated % 8 != 0) return facts;
        size_t next = 0;
        for (Sint32 f = 0; f < s.frames; ++f) {
            const size_t first = next;
            why = RleFrame(pieces, first, s, f, nullptr, next);
            if (!why.empty()) return facts;
            facts.frameStart.push_back(first < pieces.size() ? pieces[first].item : 0);
        }
        return facts;
    }
    if (!jpeg && !jpegLs && !jpeg2000) return facts;
    // Every fragment that starts a stream starts a frame; the fragments up to the next one continue
    // it (a header may run over several).
    auto starts = [&](const Piece& p) {
        if (jpeg2000) return StartsJpeg2000(p.bytes, p.length);
        return p.length >= 2 && p.bytes[0] == 0xFF && p.bytes[1] == 0xD8;
    };
    const std::string damaged = "are damaged: a decoder cannot follow their fragments";
    if (jpeg) {
        // A fragment that starts a stream is walked below, joined to those that continue it.
        for (size_t i : filled)
            if (!starts(pieces[i]) && !JpegMarkerWalkEnds(pieces[i].bytes, pieces[i].length)) {
                why = damaged;
                return facts;
            }
    }
    std::vector<size_t> streams;
    for (size_t i : filled)
        if (starts(pieces[i])) streams.push_back(i);
    if (streams.size() < static_cast<size_t>(s.frames)) {
        why =
            "hold " + std::to_string(streams.size()) + " streams for " + std::to_string(s.frames) + " frames";
        return facts;
    }
    Jpeg2000Frame frame;
    frame.rows = s.rows, frame.columns = s.columns, frame.samples = s.samples;
    frame.bitsAllocated = s.bitsAllocated;
    std::vector<Uint8> joined;
    uint64_t bytes = 0, fewestBits = 0;  // of every stream
    for (size_t n = 0; n < streams.size(); ++n) {
        const size_t end = n + 1 < streams.size() ? streams[n + 1] : pieces.size();
        const Uint8* data = pieces[streams[n]].bytes;
        size_t length = pieces[streams[n]].length;
        uint64_t streamBytes = 0;
        for (size_t i = streams[n]; i < end; ++i) streamBytes += pieces[i].length;
        if (streamBytes > length) {
            joined.clear();
            for (size_t i = streams[n]; i < end; ++i)
                joined.insert(joined.end(), pieces[i].bytes, pieces[i].bytes + pieces[i].length);
            data = joined.data();
            length = joined.size();
        }
        const Uint32 size = static_cast<Uint32>(std::min<size_t>(length, 0xFFFFFFFFu));
        if (jpeg) {
            uint64_t frameHeader = 0;
            if (!JpegMarkerWalkEnds(data, length, &frameHeader)) {
                why = damaged;
                return facts;
            }
            const std::string which =
                streams.size() == static_cast<size_t>(s.frames)
                    ? "for frame " + std::to_string(n + 1)
                    : "(stream " + std::to_string(n + 1) + " of " + std::to_string(streams.size()) + ")";
            why = JpegFrameHeaderShortfall(data, length, frameHeader, s.rows, s.columns, s.samples, which);
            if (!why.empty()) return facts;
            const JpegStreamHeader header = ReadJpegStreamHeader(data, length);
            if (n == 0) facts.jpegPrecision = header.precision;
            if (header.precision != facts.jpegPrecision) {
                why = "hold JPEG streams of " + std::to_string(facts.jpegPrecision) + " and " +
                      std::to_string(header.precision) + " bits a sample";
                return facts;
            }
            bytes += streamBytes;
            fewestBits += header.fewestBits;
            if (streams.size() == static_cast<size_t>(s.frames) && header.fewestBits > 8 * streamBytes) {
                why = "hold a JPEG stream of " + std::to_string(streamBytes) + " bytes for frame " +
                      std::to_string(n + 1) + ", whose scan cannot code its " + std::to_string(s.rows) +
                      " x " + std::to_string(s.columns) + " pixels in fewer than " +
                      std::to_string((header.fewestBits + 7) / 8);
                return facts;
            }
        } else {
            const JpegLsStreamHeader header =
                jpegLs ? ReadJpegLsStreamHeader(data, size, s) : JpegLsStreamHeader();
            if (jpegLs ? !header.matches : !Jpeg2000HeaderMatches(data, size, frame)) {
                why = std::string("hold a ") + (jpegLs ? "JPEG-LS" : "JPEG 2000") +
                      " stream whose header does not describe their " + std::to_string(s.rows) + " x " +
                      std::to_string(s.columns) + " pixels of " + std::to_string(s.samples) +
                      (s.samples > 1 ? " samples" : " sample");
                return facts;
            }
            if (jpegLs) {
                why = JpegLsScanShortfall(header, s.rows, n);
                if (!why.empty()) return facts;
            }
        }
    }
    if (jpeg && fewestBits > 8 * bytes) {
        why = "hold " + std::to_string(bytes) +
              " bytes of JPEG streams whose scans cannot code their frames in " + "fewer than " +
              std::to_string((fewestBits + 7) / 8);
        return facts;
    }
    // Each stream a frame: the decoder is told where each one starts.
    if (streams.size() == static_cast<size_t>(s.frames))
        for (size_t i : streams) facts.frameStart.push_back(pieces[i].item);
    return facts;
}

// The top-level Pixel Data element of a file and its syntax; null for none.
DcmElement* TopPixelData(DcmFileFormat& file, E_TransferSyntax& xfer) {
    DcmDataset* data = file.getDataset();
    xfer = data->getOriginalXfer();
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element, OFFalse).bad()) return nullptr;
    return element;
}

// The top-level compressed pixel data weighed (Weigh), once per parse for a file LoadShared parsed:
// the facts are kept with it (a file parsed elsewhere has them kept for this thread until the next
// call). Native or no pixel data weigh as sound.
const detail::PixelFacts& WeighedFacts(DcmFileFormat& file) {
    thread_local detail::PixelFacts unkept;
    detail::PixelFacts* kept = detail::KeptPixelFacts(file);
    if (kept != nullptr && kept->weighed) return *kept;
    detail::PixelFacts& facts = kept != nullptr ? *kept : unkept;
    E_TransferSyntax xfer = EXS_Unknown;
    DcmElement* element = TopPixelData(file, xfer);
    facts = detail::PixelFacts();
    facts.weighed = true;
    if (element && DcmXfer(xfer).isEncapsulated() && element->getLengthField() == DCM_UndefinedLength)
        facts = Weigh(*file.getDataset(), element, xfer);
    return facts;
}

// DCMTK's JPEG decoder reads a frame over several fragments by suspending at the end of each and
// resuming on the next: a marker segment or a block of entropy data that runs over more than two
// fragments loses the bytes of the middle ones (a valid frame whose header or scan data lies in
// fragments of a few bytes decodes wrong, with warnings). It also looks for a frame's sample
// precision in the frame's first fragment alone (its decoder of a whole pixel sequence in the
// first frame's). Each frame of several fragments (a frame starts at a fragment that starts a
// stream, as the weighing finds them) therefore has them joined into one in the file's own parse
// before DCMTK decodes it. The sequence is rebuilt in one pass: every item is taken off its front
// and put back at its end, joined where a frame lies over several (taking out each item by pointer
// searched the list from its start: two frames of 50,000 fragments took most of a minute). The
// offset table is emptied: its offsets name the items taken out, and the frames it would tell
// apart are a fragment each now.
void JoinJpegFrames(DcmPixelData& pixels, E_TransferSyntax xfer) {
    DcmPixelSequence* sequence = nullptr;
    if (xfer < EXS_JPEGProcess1 || xfer > EXS_JPEGProcess14SV1 ||
        pixels.getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || sequence == nullptr)
        return;
    const std::vector<DcmPixelItem*> items = detail::FragmentsOf(*sequence);
    auto bytesOf = [](DcmPixelItem* item) {
        Uint8* bytes = nullptr;
        return item->getLength() > 0 && item->getUint8Array(bytes).good() ? bytes : nullptr;
    };
    auto startsStream = [&](size_t i) {
        const Uint8* bytes = bytesOf(items[i]);
        return bytes != nullptr && items[i]->getLength() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    };
    // Each run of items that becomes one: a frame of several fragments joined, any other item alone.
    std::vector<std::pair<size_t, size_t>> runs;
    bool joins = false;
    for (size_t i = 1; i < items.size();) {
        size_t end = i + 1;
        while (end < items.size() && !startsStream(end)) ++end;
        if (!startsStream(i)) end = i + 1;  // bytes before the first stream: left as they are
        uint64_t joined = 0;
        for (size_t k = i; k < end; ++k) joined += items[k]->getLength();
        if (joined >= 0xFFFFFFF0u) return;
        joins = joins || end > i + 1;
        runs.emplace_back(i, end);
        i = end;
    }
    if (!joins) return;
    // Taking a list's front item fails only when the list holds none: every item is taken. Were one
    // kept back, the items could not be put back in order (DCMTK inserts after a position, never
    // before the first): the read fails, and the parse holds too few fragments to decode, rather
    // than decode them shuffled.
    std::vector<std::unique_ptr<DcmPixelItem>> taken = detail::TakeFragments(*sequence);
    if (taken.size() != items.size())
        throw std::runtime_error("its pixel data's fragments cannot be rearranged");
    taken[0]->putUint8Array(nullptr, 0);
    sequence->insert(taken[0].release());
    for (const auto& [first, end] : runs) {
        bool whole = true;  // the run now lies in its first item
        if (end > first + 1) {
            std::vector<Uint8> joined;
            for (size_t k = first; k < end; ++k)
                if (const Uint8* bytes = bytesOf(taken[k].get()))
                    joined.insert(joined.end(), bytes, bytes + taken[k]->getLength());
            whole = taken[first]->putUint8Array(joined.data(), static_cast<Uint32>(joined.size())).good();
        }
        sequence->insert(taken[first].release());
        for (size_t k = first + 1; !whole && k < end; ++k) sequence->insert(taken[k].release());
    }
}

// JoinJpegFrames on every compressed Pixel Data element of the data set, at every depth (icons
// are decoded with the image).
void JoinEveryJpegFrame(DcmItem& root, E_TransferSyntax xfer) {
    if (xfer < EXS_JPEGProcess1 || xfer > EXS_JPEGProcess14SV1) return;
    std::vector<DcmPixelData*> found;
    DcmStack stack;
    while (root.search(DCM_PixelData, stack, ESM_afterStackTop, OFTrue).good())
        if (auto* element = dynamic_cast<DcmElement*>(stack.top());
            element != nullptr && element->ident() == EVR_PixelData &&
            element->getLengthField() == DCM_UndefinedLength)
            found.push_back(static_cast<DcmPixelData*>(element));
    for (DcmPixelData* pixels : found) JoinJpegFrames(*pixels, xfer);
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
        if (!Weigh(*holder, element, xfer).shortfall.empty()) return false;
    }
    return true;
}

bool DecodeEveryPixelData(DcmDataset& root, E_TransferSyntax xfer) {
    if (!EveryPixelDataDecodable(root, xfer)) return false;
    JoinEveryJpegFrame(root, xfer);
    ResetDecoderComplaint();
    return root.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() && DecoderComplaint().empty();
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
// cells of 8, 16 or 32 bits, and unsigned RGB samples of 8-bit cells (in the file's order), whose
// value bits are described in full. Anything else goes through DicomImage.
bool NativeTypedPath(const PixelDescription& d) {
    const bool rgb = d.Colour() && d.photometric == "RGB" && d.bitsAllocated == 8 && d.representation == 0;
    return !d.encapsulated && (d.Monochrome() || rgb) && d.hasBitsStored && d.hasHighBit &&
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

// Cells in local byte order put in data as its Pixel Data, padded to even length: OB when byteCells
// (cells of up to 8 bits), OW otherwise.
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

// DCMTK swaps big-endian OW data as 16-bit words only, which leaves the halves of 32-bit cells in
// file order. Before a file's own element is written little endian, its halves are put in local
// order (a read takes its frames' cells through FrameCells, which mends them there).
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

// Frames [first, first + count) of the file's native pixel data put in data as its Pixel Data,
// with their Number of Frames: OB for cells of up to 8 bits, OW beyond, in local byte order.
bool PutFrames(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
               DcmItem& data) {
    std::vector<Uint8> cells;
    return FrameCells(file, d, first, count, cells) &&
           data.putAndInsertString(DCM_NumberOfFrames, std::to_string(count).c_str()).good() &&
           PutPixelCells(data, cells.data(), cells.size(), d.bitsAllocated <= 8);
}

// The elements of from that describe its pixels' cells (samples, model, bits, sign, planes) put in
// to as they stand; with their Rows and Columns when geometry.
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

// 4:2:2 colour keeps one blue and one red difference for each pair of pixels, and DicomImage
// converts a frame pair by pair: the last pixel of a frame of an odd pixel count it never writes,
// and its output there is whatever the memory held before.
bool HasLonePixel(const PixelDescription& d) {
    const bool subsampled =
        d.Colour() && (d.photometric == "YBR_FULL_422" || d.photometric == "YBR_PARTIAL_422");
    return subsampled && !d.encapsulated && (static_cast<uint64_t>(d.rows) * d.columns) % 2 == 1;
}

// The last pixel of each of the count frames data holds (as PutFrames put them), where HasLonePixel
// says DicomImage leaves it unwritten, converted by DicomImage to bits-deep samples as the first of a
// pair holding its own luma twice and the differences of the pair before it (mid-scale ones in a
// frame of one pixel). lone receives three samples a frame, nothing for any other layout; false,
// with the reason in why, when they cannot be had.
bool LonePixels(DcmItem& data, const PixelDescription& d, unsigned long count, int bits,
                std::vector<Uint32>& lone, std::string& why) {
    lone.clear();
    if (!HasLonePixel(d)) return true;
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
    const uint64_t middle = d.representation != 0 ? 0 : (uint64_t{1} << (d.bitsStored - 1)) << shift;
    std::vector<Uint8> pairs(count * 4 * cell);
    for (unsigned long f = 0; f < count; ++f) {
        const Uint8* frame = bytes + f * perFrame * cell;
        Uint8* pair = pairs.data() + f * 4 * cell;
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

// Puts the three samples of a frame's lone pixel (see HasLonePixel) where DicomImage's output of the
// frame (values samples of cell bytes, planes or interleaved) holds its last pixel.
void PutLonePixel(void* frame, size_t values, int cell, bool planar, const Uint32* samples) {
    const size_t pixels = values / 3;
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = planar ? k * pixels + pixels - 1 : 3 * (pixels - 1) + k;
        if (cell == 1)
            static_cast<Uint8*>(frame)[at] = static_cast<Uint8>(samples[k]);
        else if (cell == 2)
            static_cast<Uint16*>(frame)[at] = static_cast<Uint16>(samples[k]);
        else
            static_cast<Uint32*>(frame)[at] = samples[k];
    }
}

// The depth colour samples are taken at from DicomImage: the depth they are stored with.
int ColourOutputBits(const PixelDescription& d) {
    return std::min<int>(std::max<int>(d.bitsStored, 1), 32);
}

// A data set of its own holding frames [first, first + count) of the file's native pixel data and
// the file's description of them, for DicomImage to read. Handed the file itself, DicomImage
// converts the whole pixel data for each read wherever its frame-at-a-time access is off (one-bit
// cells, 8-bit cells kept in words with other than 8 stored bits), so that a load reading a few
// frames at a time cost the square of the frames; each frame read is now converted once.
// lone receives the last pixel of each frame where DicomImage leaves it unwritten (see LonePixels),
// at the depth the reads take colour at; why says why when it cannot be had.
bool NativeFrames(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                  DcmItem& data, std::vector<Uint32>& lone, std::string& why) {
    return CopyCellDescription(*file.getDataset(), data, true) && PutFrames(file, d, first, count, data) &&
           LonePixels(data, d, count, ColourOutputBits(d), lone, why);
}

// Monochrome one-bit cells (as segmentations hold them) holding their value whole: unpacked here,
// a frame read a time, as DicomImage would read them.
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

// The stored values of an opened image: monochrome values as they are, colour samples at the depth
// they are stored with (never scaled to another), arranged as the file's planar configuration says.
// lone: the last pixel of each frame, where DicomImage leaves it unwritten (see LonePixels; empty
// for any other layout).
template <typename S>
bool TakeImage(DicomImage& image, const PixelDescription& d, Sink<S>& sink,
               const std::vector<Uint32>& lone = {}) {
    if (image.getStatus() != EIS_Normal) return false;
    if (image.isMonochrome()) {
        const DiPixel* inter = image.getInterData();
        return inter && CopyMonochrome(*inter, sink);
    }
    const int planar = d.planar != 0 ? 1 : 0;
    const int bits = ColourOutputBits(d);
    const unsigned long frameBytes = image.getOutputDataSize(bits);
    const size_t cell = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    if (frameBytes == 0 || frameBytes % cell != 0) return false;
    std::vector<Uint32> frame((frameBytes + 3) / 4);  // 4-byte units keep every cell aligned
    const size_t values = frameBytes / cell;
    for (unsigned long f = 0; f < image.getFrameCount() && sink.written < sink.limit; ++f) {
        if (!image.getOutputData(frame.data(), frameBytes, bits, f, planar)) return false;
        if (!lone.empty()) {
            if (lone.size() < 3 * (f + 1) || values < 3) return false;
            PutLonePixel(frame.data(), values, static_cast<int>(cell), planar != 0, lone.data() + 3 * f);
        }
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

// ---------------------------------------------------------------------------------------------
// Compressed frames, each decoded once: the decode that makes the picture is the check

// Why the last pixel read on this thread refused its frames.
thread_local std::string readFailure;

// Frames as their decoder delivers them: cells of cellBits bits in local byte order, frame after
// frame, arranged as the planar configuration says, in the colour model given.
struct DecodedFrames {
    Uint16 cellBits = 0;
    size_t frameBytes = 0;
    OFString model;
};

// The cells the decoder of the file's syntax writes: JPEG's as its sample precision needs (8 bits
// up to 8, 16 beyond), the others' as Bits Allocated says.
Uint16 DecodedCellBits(const PixelDescription& d, const detail::PixelFacts& facts) {
    const bool jpeg = d.xfer >= EXS_JPEGProcess1 && d.xfer <= EXS_JPEGProcess14SV1;
    if (jpeg) return facts.jpegPrecision > 8 ? 16 : 8;
    return d.bitsAllocated;
}

// Bytes a buffer of count frames needs: DCMTK's frame decoders want room for a frame of Bits
// Allocated rounded up to even bytes, wherever the frame goes.
size_t DecodeBufferBytes(const PixelDescription& d, const DecodedFrames& layout, unsigned long count) {
    const size_t allocated = static_cast<size_t>(d.FrameValues()) * ((d.bitsAllocated + 7u) / 8u);
    const size_t room = std::max(allocated, layout.frameBytes) + 1;
    return (count - 1) * layout.frameBytes + room + (room & 1);
}

// The items of frame f, told where each frame starts: [from, to).
std::pair<Uint32, Uint32> FrameItems(const detail::PixelFacts& facts, unsigned long f) {
    const Uint32 to =
        f + 1 < facts.frameStart.size() ? facts.frameStart[f + 1] : static_cast<Uint32>(facts.items.size());
    return {facts.frameStart[f], std::min(to, static_cast<Uint32>(facts.items.size()))};
}

// Whether frame f lies over several fragments, which are joined before DCMTK decodes it (why:
// JoinJpegFrames).
bool JpegFrameJoined(const detail::PixelFacts& facts, unsigned long f) {
    const auto [from, to] = FrameItems(facts, f);
    return to > from + 1;
}

// Frame f of a JPEG pixel sequence over several fragments (JpegFrameJoined): its fragments joined
// into one, decoded by DCMTK from a sequence of that fragment alone.
OFCondition DecodeJoinedJpegFrame(DcmItem& holder, E_TransferSyntax xfer, const detail::PixelFacts& facts,
                                  unsigned long f, Uint8* out, Uint32 room, OFString& model) {
    const auto [from, to] = FrameItems(facts, f);
    uint64_t bytes = 0;
    for (Uint32 i = from; i < to; ++i) bytes += facts.items[i]->getLength();
    if (bytes == 0 || bytes >= 0xFFFFFFF0u) return EC_CorruptedData;
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // an empty offset table
    sequence->insert(fragment);
    DcmPixelData frame(DCM_PixelData);
    frame.putOriginalRepresentation(xfer, nullptr, sequence);  // owns the sequence
    Uint8* joined = nullptr;
    if (fragment->createUint8Array(static_cast<Uint32>(bytes), joined).bad() || joined == nullptr)
        return EC_MemoryExhausted;
    for (Uint32 i = from; i < to; ++i) {
        const Uint32 length = facts.items[i]->getLength();
        Uint8* piece = nullptr;
        if (length == 0) continue;
        if (facts.items[i]->getUint8Array(piece).bad() || piece == nullptr) return EC_CorruptedData;
        std::memcpy(joined, piece, length);
        joined += length;
    }
    Uint32 start = 1;
    return frame.getUncompressedFrame(&holder, 0, start, out, room, model, nullptr);
}

// Decodes frames [first, first + count) of the file's top-level compressed pixel data, each once,
// frame after frame into out (DecodeBufferBytes long). Returns why not, in words that follow
// "The pixel data of <file> ", empty on success: a frame the decoder fails, or that it reports
// lost pixels of (it fills them itself and reports success). out is not cleared first: a frame
// decoded writes every one of its layout.frameBytes, as the facts weighed make sure (a JPEG,
// JPEG-LS or JPEG 2000 stream's header gives the frame's rows, columns and samples, at the
// precision its cells are sized for; RLE segments are counted out to the frame's end).
std::string DecodeFrames(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                         unsigned long first, unsigned long count, uint8_t* out, DecodedFrames& layout) {
    E_TransferSyntax xfer = EXS_Unknown;
    DcmElement* element = TopPixelData(file, xfer);
    if (!element || element->ident() != EVR_PixelData) return "hold no pixel sequence";
    auto* pixels = static_cast<DcmPixelData*>(element);
    DcmDataset& holder = *file.getDataset();
    const size_t bufferBytes = DecodeBufferBytes(d, layout, count);
    const bool told = facts.frameStart.size() == static_cast<size_t>(d.frames);
    if (xfer == EXS_RLELossless) {
        // DCMTK's own frame decoder reads one fragment a frame: frames over several are walked here,
        // each from its own fragments up to the next frame's.
        if (!told || facts.items.empty()) return "cannot be decoded";
        FrameShape s;
        s.rows = d.rows, s.columns = d.columns, s.samples = d.samples, s.bitsAllocated = d.bitsAllocated;
        s.planar = d.planar, s.frames = static_cast<Sint32>(d.frames);
        for (unsigned long f = first; f < first + count; ++f) {
            const size_t from = facts.frameStart[f];
            const size_t to = f + 1 < facts.frameStart.size() ? facts.frameStart[f + 1] : facts.items.size();
            std::vector<Piece> pieces;
            for (size_t i = from; i < to && i < facts.items.size(); ++i) {
                Piece piece;
                piece.item = static_cast<Uint32>(i);
                piece.length = facts.items[i]->getLength();
                Uint8* bytes = nullptr;
                if (piece.length > 0 && (facts.items[i]->getUint8Array(bytes).bad() || !bytes))
                    return "cannot be decoded";
                piece.bytes = bytes;
                pieces.push_back(piece);
            }
            size_t next = 0;
            const std::string why =
                RleFrame(pieces, 0, s, static_cast<Sint32>(f), out + (f - first) * layout.frameBytes, next);
            if (!why.empty()) return why;
        }
        OFString model;
        holder.findAndGetOFString(DCM_PhotometricInterpretation, model);
        layout.model = model;
        return std::string();
    }
    if (told && !facts.items.empty() && (xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000)) {
        // The wrapper's own decoder, told each frame's fragments: reached through DCMTK, it would
        // walk the whole pixel sequence for every frame.
        for (unsigned long f = first; f < first + count; ++f) {
            const Uint32 from = facts.frameStart[f];
            const Uint32 to = f + 1 < facts.frameStart.size() ? facts.frameStart[f + 1]
                                                              : static_cast<Uint32>(facts.items.size());
            OFString model;
            if (detail::DecodeJpeg2000Frame(&holder, facts.items, from, to,
                                            out + (f - first) * layout.frameBytes, model)
                    .bad())
                return "cannot be decoded: frame " + std::to_string(f + 1) + " fails";
            layout.model = model;
        }
        return std::string();
    }
    const bool jpeg = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1;
    DcmFileCache files;
    Uint32 start = told ? facts.frameStart[first] : 0;
    for (unsigned long f = first; f < first + count; ++f) {
        if (told) start = facts.frameStart[f];
        const size_t at = (f - first) * layout.frameBytes;
        const std::string which = "frame " + std::to_string(f + 1);
        ResetDecoderComplaint();
        OFString model;
        const Uint32 room = static_cast<Uint32>(bufferBytes - at);
        const bool joined = told && jpeg && JpegFrameJoined(facts, f);
        if ((joined ? DecodeJoinedJpegFrame(holder, xfer, facts, f, out + at, room, model)
                    : pixels->getUncompressedFrame(&holder, static_cast<Uint32>(f), start, out + at, room,
                                                   model, &files))
                .bad())
            return "cannot be decoded: " + which + " fails";
        if (!DecoderComplaint().empty())
            return "cannot be decoded: " + which + " is corrupt or cut short (\"" + DecoderComplaint() +
                   "\")";
        layout.model = model;
    }
    return std::string();
}

// Monochrome cells whose value bits the data set describes in full are taken straight from the
// decoded frames; anything else is read by DicomImage from them.
bool CellsTakenStraight(const PixelDescription& d, Uint16 cellBits) {
    if (!d.Monochrome()) return false;
    PixelDescription decoded = d;
    decoded.encapsulated = false;
    decoded.bitsAllocated = cellBits;
    return NativeTypedPath(decoded);
}

// A data set holding count decoded frames natively, for DicomImage to read them: their cells, the
// colour model they were decoded to, Bits Stored and High Bit within the cells.
bool NativeDataSet(const PixelDescription& d, const DecodedFrames& layout, unsigned long count,
                   const uint8_t* cells, DcmItem& data) {
    const Uint16 stored = std::min<Uint16>(d.bitsStored, layout.cellBits);
    const Uint16 high = d.highBit < layout.cellBits ? d.highBit : static_cast<Uint16>(stored - 1);
    OFCondition status = data.putAndInsertUint16(DCM_Rows, d.rows);
    status = status.good() ? data.putAndInsertUint16(DCM_Columns, d.columns) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_SamplesPerPixel, d.samples) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_BitsAllocated, layout.cellBits) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_BitsStored, stored) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_HighBit, high) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_PixelRepresentation, d.representation) : status;
    status =
        status.good() ? data.putAndInsertString(DCM_NumberOfFrames, std::to_string(count).c_str()) : status;
    if (!layout.model.empty())
        status = status.good() ? data.putAndInsertString(DCM_PhotometricInterpretation, layout.model.c_str())
                               : status;
    if (d.samples > 1)
        status = status.good() ? data.putAndInsertUint16(DCM_PlanarConfiguration, d.planar) : status;
    return status.good() && PutPixelCells(data, cells, count * layout.frameBytes, false);
}

// Decodes frames [first, first + count) into a buffer of this thread kept from one read to the next.
std::string DecodeInto(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                       unsigned long first, unsigned long count, DecodedFrames& layout, uint8_t*& cells) {
    layout.cellBits = DecodedCellBits(d, facts);
    layout.frameBytes = static_cast<size_t>(d.FrameValues()) * (layout.cellBits / 8u);
    if (layout.cellBits == 0 || layout.cellBits % 8 != 0 || layout.cellBits > 32) return "cannot be decoded";
    cells = detail::KeptBlock(detail::KeptUse::kPixels, DecodeBufferBytes(d, layout, count));
    return DecodeFrames(file, d, facts, first, count, cells, layout);
}

template <typename S>
bool ReadEncapsulated(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                      unsigned long first, unsigned long count, Sink<S>& sink) {
    DecodedFrames layout;
    uint8_t* cells = nullptr;
    readFailure = DecodeInto(file, d, facts, first, count, layout, cells);
    if (!readFailure.empty()) return false;
    if (CellsTakenStraight(d, layout.cellBits)) {
        PixelDescription decoded = d;
        decoded.bitsAllocated = layout.cellBits;
        decoded.xfer = EXS_LittleEndianExplicit;
        CellLayout cell;
        cell.shift = static_cast<unsigned>(d.highBit + 1 - d.bitsStored);
        cell.stored = d.bitsStored;
        cell.isSigned = d.representation == 1;
        PutNative(sink, decoded, cell, cells, std::min<size_t>(count * d.FrameValues(), sink.limit));
        return true;
    }
    // Colour (converted to RGB where the decoder left another model) and the rarer monochrome
    // layouts: DicomImage reads the decoded frames, copied into a data set of their own.
    DcmDataset native;
    if (!NativeDataSet(d, layout, count, cells, native)) {
        readFailure = "cannot be decoded";
        return false;
    }
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, count);
    if (!TakeImage(image, d, sink)) {
        readFailure = "cannot be decoded";
        return false;
    }
    return true;
}

template <typename S>
bool Decode(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
            unsigned long first, unsigned long count, Sink<S>& sink) {
    if (d.encapsulated) return ReadEncapsulated(file, d, facts, first, count, sink);
    if (NativeTypedPath(d)) return ReadNative(file, d, first, count, sink);
    if (OneBitPath(d)) return ReadOneBit(file, d, first, count, sink);
    DcmDataset native;
    std::vector<Uint32> lone;
    if (!NativeFrames(file, d, first, count, native, lone, readFailure)) return false;
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, count);
    return TakeImage(image, d, sink, lone);
}

// Why a read of frames of perFrame values (count of them at once) is refused for their size, in
// words that follow "The pixel data of <file> ".
std::string SizeRefusal(unsigned long long perFrame, unsigned long long count = 1) {
    const std::string frames = count > 1 ? std::to_string(count) + " frames of " : "frames of ";
    return "cannot be read as " + frames + std::to_string(perFrame) + " values: a read decodes at most " +
           std::to_string(kMaxDecodedValues) + " (2^28) values";
}

// lowest, highest: the sample type's range when it is narrower than the buffer's.
template <typename S>
bool ReadInto(DcmFileFormat& file, const PixelDescription& d, S* out, size_t valueCount, double* minimum,
              double* maximum, int firstFrame, int frameCount, size_t* written,
              int64_t lowest = std::numeric_limits<S>::lowest(),
              int64_t highest = std::numeric_limits<S>::max()) {
    readFailure.clear();
    if (!out) return false;
    unsigned long long perFrame = d.FrameValues();
    if (perFrame == 0) return false;
    if (perFrame > kMaxDecodedValues) {
        readFailure = SizeRefusal(perFrame);
        return false;
    }
    if (firstFrame < 0 || frameCount < 1 || firstFrame >= d.frames) return false;
    // Decode no more frames than the caller can take.
    unsigned long long wanted = (valueCount + perFrame - 1) / perFrame;
    unsigned long long count = std::min<unsigned long long>(frameCount, d.frames - firstFrame);
    count = std::min(count, wanted);
    if (count == 0) return false;
    if (count * perFrame > kMaxDecodedValues) {
        readFailure = SizeRefusal(perFrame, count);
        return false;
    }
    if (!NativeLengthHolds(d, firstFrame + count)) return false;
    // Weighed once per parse, whatever the number of reads that take its frames a few at a time.
    const detail::PixelFacts& facts = WeighedFacts(file);
    if (!facts.shortfall.empty()) {
        readFailure = facts.shortfall;
        return false;
    }
    Sink<S> sink{out, valueCount};
    sink.lowest = lowest;
    sink.highest = highest;
    if (!Decode(file, d, facts, static_cast<unsigned long>(firstFrame), static_cast<unsigned long>(count),
                sink))
        return false;
    if (sink.written == 0) return false;
    if (written) *written = sink.written;
    if (minimum) *minimum = static_cast<double>(sink.minimum);
    if (maximum) *maximum = static_cast<double>(sink.maximum);
    return true;
}

// Opens the first frame for export, with a window that shows the image. Compressed pixel data are
// weighed, then the first frame decoded once into the file's own data set, which is the caller's.
// lone: the three 8-bit samples of the frame's last pixel where DicomImage leaves it unwritten (see
// HasLonePixel), else empty.
std::unique_ptr<DicomImage> OpenForExport(DcmFileFormat& file, const std::string& source,
                                          std::vector<Uint32>& lone) {
    lone.clear();
    if (!Load(source, file, LoadDepth::kWholeFile, false)) return nullptr;
    PixelDescription d = Describe(file);
    if (TypeOf(d) == kNoPixelData || d.FrameValues() > kMaxDecodedValues || !NativeLengthHolds(d, 1))
        return nullptr;
    E_TransferSyntax xfer = d.xfer;
    if (d.encapsulated) {
        const detail::PixelFacts& facts = WeighedFacts(file);
        DecodedFrames layout;
        uint8_t* cells = nullptr;
        if (!facts.shortfall.empty() || !DecodeInto(file, d, facts, 0, 1, layout, cells).empty() ||
            !NativeDataSet(d, layout, 1, cells, *file.getDataset())) {
            detail::TrimKeptBlocks();
            return nullptr;
        }
        detail::TrimKeptBlocks();  // the data set holds its own copy
        xfer = EXS_LittleEndianExplicit;
    } else {
        // The first frame alone, in the file's own data set: its window and the rest stay beside it.
        if (!PutFrames(file, d, 0, 1, *file.getDataset())) return nullptr;
        xfer = EXS_LittleEndianExplicit;
        std::string why;
        if (!LonePixels(*file.getDataset(), d, 1, 8, lone, why)) return nullptr;
    }
    auto image = std::make_unique<DicomImage>(&file, xfer, 0UL, 0, 1);
    if (image->getStatus() != EIS_Normal) return nullptr;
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

// The first frame as 8-bit samples, rows from the top, channels interleaved; lone as OpenForExport
// gave it.
bool Render(DicomImage& image, const std::vector<Uint32>& lone, Std_RasterImage& out) {
    out.width = static_cast<unsigned int>(image.getWidth());
    out.height = static_cast<unsigned int>(image.getHeight());
    out.channels = image.isMonochrome() ? 1 : 3;
    unsigned long size = image.getOutputDataSize(8);
    if (out.width == 0 || out.height == 0 ||
        size != static_cast<unsigned long>(out.width) * out.height * static_cast<unsigned long>(out.channels))
        return false;
    out.samples.resize(size);
    if (image.getOutputData(out.samples.data(), size, 8, 0, 0) == 0) return false;
    if (!lone.empty()) {
        if (out.channels != 3 || lone.size() < 3) return false;
        PutLonePixel(out.samples.data(), size, 1, false, lone.data());
    }
    return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------------------------
// Colour frames packed one value a pixel, each frame written once into the caller's values

// Frees the thread's large kept blocks however a read ends.
struct TrimAfterRead {
    ~TrimAfterRead() { detail::TrimKeptBlocks(); }
};

// Colour whose cells of the model given are packed here: unsigned samples in 8-bit cells whose
// value bits the data set describes in full, RGB (the values taken out of the cells, as stored) or
// YBR_FULL of 8 value bits (which DicomImage turns into RGB by the same tables). Anything else goes
// through DicomImage.
bool PackableColour(const PixelDescription& d, const std::string& model) {
    if (d.samples != 3 || d.bitsAllocated != 8 || !d.hasBitsStored || !d.hasHighBit ||
        d.representation != 0 || d.bitsStored < 1 || d.highBit > 7 || d.highBit + 1 < d.bitsStored)
        return false;
    return model == "RGB" || (model == "YBR_FULL" && d.bitsStored == 8);
}
detail::ColourPacker PackerFor(const PixelDescription& d, const std::string& model) {
    return detail::ColourPacker(model == "YBR_FULL", static_cast<unsigned>(d.highBit + 1 - d.bitsStored),
                                d.bitsStored);
}

// Packs one frame of stored colour samples (arranged as the planar configuration says) into out,
// the low byte of each sample, as the image model keeps colours; range: every sample's.
template <typename S>
void PackSamples(const S* s, size_t pixels, bool planar, int32_t* out, int32_t& low, int32_t& high) {
    const auto byte = [](S v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFu); };
    const size_t values = 3 * pixels;
    if (values == 0) return;
    const auto [mn, mx] = std::minmax_element(s, s + values);
    const auto saturated = [](S v) {
        return static_cast<int32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max()));
    };
    low = std::min(low, saturated(*mn));
    high = std::max(high, saturated(*mx));
    const size_t step = planar ? 1 : 3, plane = planar ? pixels : 1;
    for (size_t i = 0; i < pixels; ++i) {
        const S* p = s + i * step;
        out[i] = byte(p[0]) | byte(p[plane]) << 8 | byte(p[2 * plane]) << 16;
    }
}

// One frame through DicomImage (the layouts packed here do not cover), its samples then packed.
template <typename S>
bool PackImage(DicomImage& image, const PixelDescription& d, size_t pixels, int32_t* out, int32_t& low,
               int32_t& high, const std::vector<Uint32>& lone) {
    const size_t values = 3 * pixels;
    std::unique_ptr<S[]> samples(new S[values]);
    Sink<S> sink{samples.get(), values};
    if (!TakeImage(image, d, sink, lone) || sink.written != values) return false;
    PackSamples(samples.get(), pixels, d.planar != 0, out, low, high);
    return true;
}

bool PackImageOfType(DicomImage& image, const PixelDescription& d, size_t pixels, int32_t* out, int32_t& low,
                     int32_t& high, const std::vector<Uint32>& lone = {}) {
    if (TypeOf(d) == kUnsigned32) return PackImage<Uint32>(image, d, pixels, out, low, high, lone);
    return PackImage<Uint16>(image, d, pixels, out, low, high, lone);
}

// Frame f of native pixel data: read from the file a stretch at a time into the thread's kept
// block and packed from there; other layouts through DicomImage.
bool PackNativeFrame(DcmFileFormat& file, const PixelDescription& d, unsigned long f, int32_t* out,
                     int32_t& low, int32_t& high) {
    const size_t pixels = static_cast<size_t>(d.rows) * d.columns;
    if (PackableColour(d, d.photometric) && !d.BigEndianFile() && gLocalByteOrder == EBO_LittleEndian) {
        DcmElement* element = nullptr;
        if (file.getDataset()->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element)
            return false;
        constexpr size_t kStretch = 64 * 1024;  // pixels a read from the file takes
        uint8_t* block = detail::KeptBlock(detail::KeptUse::kPixels, 3 * kStretch);
        detail::ColourPacker packer = PackerFor(d, d.photometric);
        DcmFileCache files;
        const size_t frameStart = 3 * pixels * f;
        const auto read = [&](size_t at, size_t bytes, uint8_t* to) {
            return element->getPartialValue(to, static_cast<Uint32>(at), static_cast<Uint32>(bytes), &files)
                .good();
        };
        for (size_t done = 0; done < pixels;) {
            const size_t k = std::min(kStretch, pixels - done);
            if (d.planar != 0) {
                for (size_t plane = 0; plane < 3; ++plane)
                    if (!read(frameStart + plane * pixels + done, k, block + plane * k)) return false;
                packer.Planes(block, block + k, block + 2 * k, k, out + done);
            } else {
                if (!read(frameStart + 3 * done, 3 * k, block)) return false;
                packer.Interleaved(block, k, out + done);
            }
            done += k;
        }
        low = std::min(low, packer.Lowest());
        high = std::max(high, packer.Highest());
        return true;
    }
    DcmDataset native;
    std::vector<Uint32> lone;
    if (!NativeFrames(file, d, f, 1, native, lone, readFailure)) return false;
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, 1);
    return PackImageOfType(image, d, pixels, out, low, high, lone);
}

// Frame f of compressed pixel data, decoded once: interleaved 8-bit cells straight into the tail of
// the frame's own values and packed forward over them; other layouts into the thread's kept block.
bool PackEncapsulatedFrame(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                           unsigned long f, int32_t* out, int32_t& low, int32_t& high) {
    const size_t pixels = static_cast<size_t>(d.rows) * d.columns;
    DecodedFrames layout;
    layout.cellBits = DecodedCellBits(d, facts);
    layout.frameBytes = static_cast<size_t>(d.FrameValues()) * (layout.cellBits / 8u);
    if (layout.cellBits == 0 || layout.cellBits % 8 != 0 || layout.cellBits > 32) {
        readFailure = "cannot be decoded";
        return false;
    }
    const size_t bytes = DecodeBufferBytes(d, layout, 1);
    const bool inPlace = layout.cellBits == 8 && d.planar == 0 && bytes <= 4 * pixels;
    uint8_t* cells = inPlace ? reinterpret_cast<uint8_t*>(out) + (4 * pixels - bytes)
                             : detail::KeptBlock(detail::KeptUse::kPixels, bytes);
    readFailure = DecodeFrames(file, d, facts, f, 1, cells, layout);
    if (!readFailure.empty()) return false;
    const std::string model = layout.model.c_str();
    if (layout.cellBits == 8 && PackableColour(d, model)) {
        detail::ColourPacker packer = PackerFor(d, model);
        if (d.planar != 0)
            packer.Planes(cells, cells + pixels, cells + 2 * pixels, pixels, out);
        else
            packer.Interleaved(cells, pixels, out);
        low = std::min(low, packer.Lowest());
        high = std::max(high, packer.Highest());
        return true;
    }
    DcmDataset native;
    if (!NativeDataSet(d, layout, 1, cells, native)) {
        readFailure = "cannot be decoded";
        return false;
    }
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, 1);
    if (!PackImageOfType(image, d, pixels, out, low, high)) {
        readFailure = "cannot be decoded";
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

bool PreparePixelsForSyntax(DcmFileFormat& file, E_TransferSyntax target) {
    // Decoding for another syntax must not make pixels the file does not hold.
    DcmDataset* data = file.getDataset();
    if (!EveryPixelDataDecodable(*data, data->getOriginalXfer())) return false;
    if (!DcmXfer(target).isEncapsulated()) {
        JoinEveryJpegFrame(*data, data->getOriginalXfer());
        // The facts kept with the parse name items the joins removed: they are weighed again.
        if (detail::PixelFacts* kept = detail::KeptPixelFacts(file)) *kept = detail::PixelFacts();
    }
    // The extended offset table and its lengths locate the fragments of the pixel data as they were
    // encoded: native pixel data have none, and pixel data encoded anew lie elsewhere.
    if (!DcmXfer(target).isEncapsulated() || target != data->getOriginalXfer())
        for (const DcmTagKey& key : {DCM_ExtendedOffsetTable, DCM_ExtendedOffsetTableLengths})
            delete data->remove(key);
    const PixelDescription d = Describe(file);
    if (!d.hasPixelData || DcmXfer(target).getByteOrder() != EBO_LittleEndian) return true;
    return MendBigEndian32(file, d);
}

}  // namespace detail

std::string EncapsulatedFramesShortfall(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return std::string();
        return WeighedFacts(*file).shortfall;
    } catch (...) {
        return "cannot be read";
    }
}

std::string PixelReadFailure() {
    return readFailure;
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
    readFailure.clear();
    try {
        TrimAfterRead trim;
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
    readFailure.clear();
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
        TrimAfterRead trim;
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

bool ReadColourPacked(const std::string& path, int32_t* out, size_t pixelCount, int firstFrame,
                      int frameCount, int32_t* lows, int32_t* highs, size_t* written) {
    if (written) *written = 0;
    readFailure.clear();
    try {
        TrimAfterRead trim;
        if (!out || pixelCount == 0 || firstFrame < 0 || frameCount < 1) return false;
        SharedFile loaded = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!loaded) return false;
        DcmFileFormat& file = *loaded;
        const PixelDescription d = Describe(file);
        if (TypeOf(d) == kNoPixelData || !d.Colour() || firstFrame >= d.frames) return false;
        if (d.FrameValues() > kMaxDecodedValues) {
            readFailure = SizeRefusal(d.FrameValues());
            return false;
        }
        // Frames are decoded one at a time, straight into the caller's values: no read holds more
        // than one frame's cells, whatever the number of frames asked for.
        const size_t pixels = static_cast<size_t>(d.rows) * d.columns;
        const unsigned long long wanted = (pixelCount + pixels - 1) / pixels;
        const unsigned long long count = std::min<unsigned long long>(
            std::min<unsigned long long>(frameCount, d.frames - firstFrame), wanted);
        if (!NativeLengthHolds(d, firstFrame + count)) return false;
        const detail::PixelFacts& facts = WeighedFacts(file);
        if (!facts.shortfall.empty()) {
            readFailure = facts.shortfall;
            return false;
        }
        std::unique_ptr<int32_t[]> partial;  // a last frame the caller takes only part of
        size_t done = 0;
        for (unsigned long long k = 0; k < count; ++k) {
            const unsigned long f = static_cast<unsigned long>(firstFrame + k);
            const size_t take = std::min(pixels, pixelCount - done);
            if (take < pixels && !partial) partial.reset(new int32_t[pixels]);
            int32_t* frame = take < pixels ? partial.get() : out + done;
            int32_t low = std::numeric_limits<int32_t>::max(), high = std::numeric_limits<int32_t>::min();
            const bool packed = d.encapsulated ? PackEncapsulatedFrame(file, d, facts, f, frame, low, high)
                                               : PackNativeFrame(file, d, f, frame, low, high);
            if (!packed) return false;
            if (take < pixels) std::copy(frame, frame + take, out + done);
            if (lows) lows[k] = low;
            if (highs) highs[k] = high;
            done += take;
            if (written) *written = done;
        }
        return done > 0;
    } catch (...) {
        return false;
    }
}

int ConvertToBmp(const std::string& source, const std::string& target, short bits) {
    try {
        DcmFileFormat file;
        std::vector<Uint32> lone;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source, lone);
        if (!image) return 0;
        Std_RasterImage frame;
        if (!Render(*image, lone, frame)) return 0;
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
        std::vector<Uint32> lone;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source, lone);
        if (!image) return 0;
        Std_RasterImage frame;
        if (!Render(*image, lone, frame)) return 0;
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
