#include "pixels/qd_codec_streams.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>
#include <cstring>

#include "core/qd_dcmtk_lists.h"
#include "pixels/qd_jpeg2000.h"

namespace quordcmtk::pixels {
using detail::Jpeg2000Frame;
using detail::Jpeg2000HeaderMatches;
using detail::kMaxDecodedValues;
using detail::StartsJpeg2000;

namespace {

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

// The same walk made here first: false when it reaches a TEM marker, or when the bytes of a stream
// (streamStart: a frame's fragments joined as far as its frame header) end it before any frame
// header, which leaves nothing a decoder can read. A fragment inside a stream may start with a start
// of image of no stream (in a comment, say). frameHeader: where the walk found one, length when it
// found none.
bool JpegMarkerWalkEnds(const Uint8* bytes, uint64_t length, bool streamStart,
                        uint64_t* frameHeader = nullptr) {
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

}  // namespace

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

namespace {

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

// The streams an offset table says the frames start with (indices into streams' pieces), one
// offset a frame in order, each where an item's tag starts (counted from the first fragment's)
// and that item's fragment starting a stream. False for a table that is empty, not of one offset
// a frame, or says anything else (offsets out of order, between items, on a fragment inside a
// stream): it does not tell which streams are the frames.
bool FramesByTable(DcmPixelItem* table, const std::vector<Piece>& pieces, const std::vector<size_t>& streams,
                   Sint32 frames, std::vector<size_t>& firsts) {
    Uint8* bytes = nullptr;
    if (table == nullptr || frames < 1 || table->getLength() != 4u * static_cast<Uint32>(frames) ||
        table->getUint8Array(bytes).bad() || bytes == nullptr)
        return false;
    firsts.clear();
    uint64_t at = 0;  // where pieces[p]'s item starts
    size_t p = 0, s = 0;
    for (Sint32 f = 0; f < frames; ++f) {
        const uint64_t offset = Le32At(bytes + 4 * static_cast<size_t>(f));
        while (p < pieces.size() && at < offset) at += 8u + pieces[p++].length;
        while (s < streams.size() && streams[s] < p) ++s;
        if (p >= pieces.size() || at != offset || s >= streams.size() || streams[s] != p) return false;
        firsts.push_back(p);
        at += 8u + pieces[p++].length;  // the next frame starts after this one
    }
    return true;
}

}  // namespace

namespace {

// The bytes of a pixel sequence's fragments from one on, read as one run. Reads go from fragment to
// fragment, forward or back, from where the last one ended: a walk that reads near where it read
// before takes a step or a few, however many fragments the run has.
class JoinedBytes {
  public:
    JoinedBytes(const std::vector<DcmPixelItem*>& items, size_t first)
        : items_(items), first_(first), item_(first) {}

    // The n bytes at position at of the run; false where it ends first.
    bool Read(uint64_t at, Uint8* out, size_t n) {
        for (size_t done = 0; done < n;) {
            const uint64_t position = at + done;
            while (position < base_ && item_ > first_) base_ -= items_[--item_]->getLength();
            while (item_ < items_.size() && position >= base_ + items_[item_]->getLength())
                base_ += items_[item_++]->getLength();
            if (item_ >= items_.size() || position < base_) return false;
            Uint8* bytes = nullptr;
            if (items_[item_]->getUint8Array(bytes).bad() || bytes == nullptr) return false;
            const uint64_t from = position - base_;
            const size_t take =
                static_cast<size_t>(std::min<uint64_t>(n - done, items_[item_]->getLength() - from));
            std::memcpy(out + done, bytes + from, take);
            done += take;
        }
        return true;
    }

  private:
    const std::vector<DcmPixelItem*>& items_;
    size_t first_, item_;
    uint64_t base_ = 0;  // where items_[item_] starts in the run
};

uint32_t Be32(const Uint8* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// How far a JPEG 2000 codestream that starts at `at` of the run goes, as its markers' lengths tell:
// its main header, then tile-part after tile-part (SOT's tile-part length) up to its end marker.
// A tile-part of length 0 runs to the end marker, which its data are not read for: the walk ends
// at its header.
uint64_t CodestreamWalk(JoinedBytes& run, uint64_t at) {
    Uint8 m[12];
    for (at += 2; run.Read(at, m, 4) && m[0] == 0xFF;) {
        const unsigned marker = m[1];
        if (marker == 0xD9) return at + 2;  // EOC
        if (marker == 0x90) {
            if (!run.Read(at, m, 12)) return at;
            const uint32_t length = Be32(m + 6);
            if (length < 12) return at + 12;
            at += length;
            continue;
        }
        const unsigned length = static_cast<unsigned>(m[2]) << 8 | m[3];
        if (length < 2) return at;
        at += 2 + length;
    }
    return at;
}

// How many bytes of the run from its start the stream that starts there vouches for, as the
// lengths of its markers and boxes tell; no other stream starts within them. A JPEG or JPEG-LS
// stream, its header up to its first scan's (its entropy-coded data hold no start of image); a
// JPEG 2000 codestream, as CodestreamWalk goes; a JP2 file, box after box (its codestream box's
// contents start like a codestream, and any fragment may start there), up to another file's
// signature box or bytes that are no box.
uint64_t StreamWalk(JoinedBytes& run, E_TransferSyntax xfer) {
    Uint8 m[16];
    if (xfer != EXS_JPEG2000LosslessOnly && xfer != EXS_JPEG2000) {
        uint64_t at = 2;  // SOI
        while (run.Read(at, m, 4) && m[0] == 0xFF) {
            const unsigned marker = m[1];
            if (marker == 0xFF) {
                ++at;  // fill byte
                continue;
            }
            if (marker == 0xD8 || marker == 0xD9) return at;  // another stream, or this one's end
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;  // no length
                continue;
            }
            const unsigned length = static_cast<unsigned>(m[2]) << 8 | m[3];
            if (length < 2) return at;
            at += 2 + length;
            if (marker == 0xDA) return at;  // entropy-coded data follow
        }
        return at;
    }
    if (!run.Read(0, m, 12) || m[0] == 0xFF) return CodestreamWalk(run, 0);
    uint64_t at = 0;
    while (run.Read(at, m, 8)) {
        uint64_t box = Be32(m), header = 8;
        const bool codestream = std::memcmp(m + 4, "jp2c", 4) == 0;
        if (at > 0 && box == 12 && std::memcmp(m + 4, "jP  ", 4) == 0) return at;  // the next file
        if (box == 1) {
            if (!run.Read(at + 8, m + 8, 8)) return at;
            box = uint64_t{Be32(m + 8)} << 32 | Be32(m + 12), header = 16;
        }
        // A box that runs to the end is the file's last: the codestream's is walked.
        if (box == 0 && codestream) return CodestreamWalk(run, at + header);
        if (box < header || box > ~uint64_t{0} - at ||
            !std::all_of(m + 4, m + 8, [](Uint8 c) { return c >= 0x20 && c < 0x7F; }))
            return at;  // no box: the padding after the file, say
        at += box;
    }
    return at;
}

}  // namespace

bool StartsStream(const std::vector<DcmPixelItem*>& items, size_t at, E_TransferSyntax xfer) {
    const bool jpeg2000 = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
    const bool soi = (xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1) ||
                     xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
    if ((!jpeg2000 && !soi) || at == 0 || at >= items.size() || items[at]->getLength() == 0) return false;
    // Every start looked for opens with 0xFF but a JP2 file's, which opens with its signature box's
    // length, 12, in four bytes.
    Uint8* first = nullptr;
    if (items[at]->getUint8Array(first).bad() || first == nullptr ||
        (first[0] != 0xFF && !(jpeg2000 && first[0] == 0)))
        return false;
    // The longest start looked for is a JP2 file's signature box.
    Uint8 head[12];
    size_t have = 0;
    const size_t wanted = jpeg2000 ? sizeof(head) : 2;
    for (size_t i = at; i < items.size() && have < wanted; ++i) {
        const Uint32 length = items[i]->getLength();
        Uint8* bytes = nullptr;
        if (length == 0) continue;
        if (items[i]->getUint8Array(bytes).bad() || bytes == nullptr) break;
        const size_t take = std::min<size_t>(length, wanted - have);
        std::memcpy(head + have, bytes, take);
        have += take;
    }
    if (jpeg2000) return StartsJpeg2000(head, have);
    return have == 2 && head[0] == 0xFF && head[1] == 0xD8;
}

size_t StreamEnd(const std::vector<DcmPixelItem*>& items, size_t first, size_t end, E_TransferSyntax xfer) {
    end = std::min(end, items.size());
    if (first >= end) return end;
    JoinedBytes run(items, first);
    const uint64_t walked = StreamWalk(run, xfer);
    uint64_t at = items[first]->getLength();  // where items[i] starts in the run
    for (size_t i = first + 1; i < end; at += items[i++]->getLength())
        if (at >= walked && StartsStream(items, i, xfer)) return i;
    return end;
}

// The encapsulated data of one Pixel Data element weighed against the frames the item holding it
// declares, without decoding (facts.shortfall says why they cannot be filled, empty when they
// can): a fragment for each frame; for JPEG every fragment's marker walk (DCMTK's decoders trust
// the markers blindly) and each stream's entropy data against the fewest bits its frame can take;
// an RLE frame's segments counted out in full, as DCMTK's decoder walks them; a JPEG-LS or
// JPEG 2000 stream's header against the frame. Where each frame starts is kept, so that the
// decode takes each frame from its own fragments: with a stream a frame, where each starts; one
// frame, from its first stream on; more streams than frames, where an offset table names a stream
// for each frame, and refused without one.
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
    // The fragments that start a stream, each found past the one before it (StreamEnd); those up to
    // the next continue it (its first marker or header may run over several).
    std::vector<size_t> streams;  // indices into pieces
    std::vector<bool> starts(pieces.size(), false);
    const std::vector<DcmPixelItem*>& items = facts.items;
    size_t item = 1;
    while (item < items.size() && !StartsStream(items, item, xfer)) ++item;
    for (; item < items.size(); item = StreamEnd(items, item, items.size(), xfer)) {
        streams.push_back(item - 1);
        starts[item - 1] = true;
    }
    const std::string damaged = "are damaged: a decoder cannot follow their fragments";
    if (jpeg) {
        // A fragment that starts a stream is walked below, joined to those that continue it.
        for (size_t i : filled)
            if (!starts[i] && !JpegMarkerWalkEnds(pieces[i].bytes, pieces[i].length, false)) {
                why = damaged;
                return facts;
            }
    }
    if (streams.size() < static_cast<size_t>(s.frames)) {
        why =
            "hold " + std::to_string(streams.size()) + " streams for " + std::to_string(s.frames) + " frames";
        return facts;
    }
    // Where each frame starts: a frame is one stream, over a fragment or several. More streams than
    // frames leave open which of them are the frames. One frame is its first stream (as DCMTK and
    // pydicom read it); several are told apart by an offset table that names a stream for each,
    // never by one that does not (a decoder that followed it would take a frame's pixels from
    // another's fragments, or a stream from its middle), nor by the streams' order alone (a stream
    // that is no frame could stand before any of them).
    std::vector<size_t> firsts;
    if (streams.size() == static_cast<size_t>(s.frames) || s.frames == 1) {
        firsts.assign(streams.begin(), streams.begin() + s.frames);
    } else if (facts.items.empty() ||
               !FramesByTable(facts.items.front(), pieces, streams, s.frames, firsts)) {
        why = "hold " + std::to_string(streams.size()) + " streams for " + std::to_string(s.frames) +
              " frames, and no offset table that says which of them start the frames";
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
            if (!JpegMarkerWalkEnds(data, length, true, &frameHeader)) {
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
    // The decoder is told where each frame starts.
    for (size_t i : firsts) facts.frameStart.push_back(pieces[i].item);
    return facts;
}

}  // namespace quordcmtk::pixels
