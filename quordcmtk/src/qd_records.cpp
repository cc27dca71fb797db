#include "qd_records.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace quordcmtk::detail {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
constexpr size_t kCodeStringMax = 16;
// Far deeper than any real file; the walk gives up there rather than run out of stack.
constexpr int kMaxDepth = 256;

struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
};

uint16_t U16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t U32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint32_t>(U16(p, true)) << 16 | U16(p + 2, true)
                     : static_cast<uint32_t>(U16(p + 2, false)) << 16 | U16(p, false);
}

// The VRs DCMTK reads with a 16-bit length; any other pair of characters (standard or not) is read
// with two reserved bytes and a 32-bit length.
bool ShortLengthVr(const char* vr) {
    static const char* const kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                         "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    for (const char* s : kShort)
        if (vr[0] == s[0] && vr[1] == s[1]) return true;
    return false;
}

bool LooksLikeVr(const uint8_t* p) {
    return p[0] >= 'A' && p[0] <= 'Z' && p[1] >= 'A' && p[1] <= 'Z';
}

class Walker {
  public:
    explicit Walker(DcmInputStream& stream) : stream_(stream) {}

    bool found() const { return found_; }
    uint64_t Tell() const { return static_cast<uint64_t>(stream_.tell()); }

    // Walks elements until the data ends, an item delimiter is read or end is reached. meta: only
    // the elements of group 0002 (the walk stops before the first other one). False when the walk
    // cannot go on.
    bool Elements(Syntax syntax, uint64_t end, bool recordItem, int depth, bool meta = false,
                  std::string* transferSyntax = nullptr) {
        if (depth > kMaxDepth) return false;
        while (!found_ && Tell() < end) {
            uint8_t head[4];
            if (meta) {
                stream_.mark();
                const bool peeked = Read(head, 4);
                stream_.putback();
                if (!peeked || U16(head, syntax.bigEndian) != 0x0002) return true;
            }
            if (!Read(head, 4)) return !meta && end == kNoEnd;  // the data set simply ends
            const uint16_t group = U16(head, syntax.bigEndian), element = U16(head + 2, syntax.bigEndian);
            if (group == 0xFFFE) {  // items and delimiters have a 32-bit length and no VR
                uint8_t length[4];
                if (!Read(length, 4)) return false;
                return element == 0xE00D || element == 0xE0DD;
            }
            char vr[3] = {0, 0, 0};
            uint32_t length = 0;
            uint8_t field[4];
            if (syntax.explicitVr) {
                if (!Read(vr, 2)) return false;
                if (ShortLengthVr(vr)) {
                    if (!Read(field, 2)) return false;
                    length = U16(field, syntax.bigEndian);
                } else {
                    if (!Read(field, 2) || !Read(field, 4)) return false;
                    length = U32(field, syntax.bigEndian);
                }
            } else {
                if (!Read(field, 4)) return false;
                length = U32(field, syntax.bigEndian);
            }
            if (!Value(syntax, group, element, vr, length, recordItem, depth, transferSyntax)) return false;
        }
        return true;
    }

  private:
    bool Read(void* out, size_t size) {
        return stream_.good() &&
               static_cast<size_t>(stream_.read(out, static_cast<offile_off_t>(size))) == size;
    }

    bool Skip(uint64_t size) {
        while (size > 0) {
            const offile_off_t step = static_cast<offile_off_t>(std::min<uint64_t>(size, 1u << 30));
            if (!stream_.good() || stream_.skip(step) != step) return false;
            size -= static_cast<uint64_t>(step);
        }
        return true;
    }

    bool Value(Syntax syntax, uint16_t group, uint16_t element, const char* vr, uint32_t length,
               bool recordItem, int depth, std::string* transferSyntax) {
        const bool records = group == 0x0004 && element == 0x1220;
        const bool un = vr[0] == 'U' && vr[1] == 'N';
        const bool sq = vr[0] == 'S' && vr[1] == 'Q';
        // A UN sequence is encoded in implicit VR little endian, whatever the file's syntax.
        const Syntax inner = un ? Syntax{false, false} : syntax;
        if (length == kUndefinedLength) {
            // Pixel Data of undefined length holds fragments, not items of elements.
            const bool fragments = group == 0x7FE0 && element == 0x0010 && !sq && !un;
            return Items(inner, kNoEnd, records, fragments, depth + 1);
        }
        if (recordItem && group == 0x0004 && element == 0x1430) return RecordType(length);
        if (transferSyntax && group == 0x0002 && element == 0x0010 && length <= 256) {
            transferSyntax->resize(length);
            if (!Read(&(*transferSyntax)[0], length)) return false;
            while (!transferSyntax->empty() &&
                   (transferSyntax->back() == '\0' || transferSyntax->back() == ' '))
                transferSyntax->pop_back();
            return true;
        }
        bool sequence = sq || (!syntax.explicitVr && DcmTag(group, element).getEVR() == EVR_SQ);
        if (!sequence && length >= 8) {
            // Any value that begins with an item may be read as a sequence (private and UN ones).
            uint8_t first[4];
            stream_.mark();
            const bool peeked = Read(first, 4);
            stream_.putback();
            if (!peeked) return false;
            sequence = U16(first, inner.bigEndian) == 0xFFFE && U16(first + 2, inner.bigEndian) == 0xE000;
        }
        if (!sequence) return Skip(length);
        const uint64_t end = Tell() + length;
        if (!Items(inner, end, records, false, depth + 1)) return false;
        return Tell() <= end && Skip(end - Tell());
    }

    // The items of a sequence up to its delimiter or end.
    bool Items(Syntax syntax, uint64_t end, bool records, bool fragments, int depth) {
        if (depth > kMaxDepth) return false;
        while (!found_ && Tell() < end) {
            uint8_t head[8];
            if (!Read(head, 8)) return false;
            const uint16_t group = U16(head, syntax.bigEndian), element = U16(head + 2, syntax.bigEndian);
            const uint32_t length = U32(head + 4, syntax.bigEndian);
            if (group == 0xFFFE && element == 0xE0DD) return true;
            if (group != 0xFFFE || element != 0xE000) return false;
            if (fragments) {
                if (length == kUndefinedLength || !Skip(length)) return false;
                continue;
            }
            if (length == kUndefinedLength) {
                if (!Elements(syntax, kNoEnd, records, depth + 1)) return false;
                continue;
            }
            const uint64_t itemEnd = Tell() + length;
            if (!Elements(syntax, itemEnd, records, depth + 1)) return false;
            if (Tell() > itemEnd || !Skip(itemEnd - Tell())) return false;
        }
        return true;
    }

    // The record type's text: a value longer than the 16 characters of a code string, counted as
    // stored (blanks and zero bytes included), is what DCMTK's correcting check cannot take.
    bool RecordType(uint32_t length) {
        size_t current = 0;
        uint8_t chunk[4096];
        for (uint32_t done = 0; done < length && !found_;) {
            const uint32_t step = std::min<uint32_t>(length - done, sizeof chunk);
            if (!Read(chunk, step)) return false;
            for (uint32_t i = 0; i < step; ++i) {
                current = chunk[i] == '\\' ? 0 : current + 1;
                if (current > kCodeStringMax) found_ = true;
            }
            done += step;
        }
        return true;
    }

    DcmInputStream& stream_;
    bool found_ = false;
};

}  // namespace

bool HasMalformedRecordType(const std::string& path) {
    DcmInputFileStream stream(OFFilename(path.c_str()));
    if (!stream.good()) return false;
    // The meta header follows a 128-byte preamble and "DICM", or starts the file.
    uint8_t start[132];
    stream.mark();
    if (stream.read(start, sizeof start) != sizeof start || std::memcmp(start + 128, "DICM", 4) != 0)
        stream.putback();
    uint8_t head[6];
    stream.mark();
    const bool peeked = stream.read(head, sizeof head) == sizeof head;
    stream.putback();
    if (!peeked) return false;
    const bool metaBigEndian = U16(head, false) != 0x0002 && U16(head, true) == 0x0002;
    std::string transferSyntax;
    Walker walker(stream);
    if (U16(head, metaBigEndian) == 0x0002) {
        walker.Elements(Syntax{LooksLikeVr(head + 4), metaBigEndian}, kNoEnd, false, 0, true,
                        &transferSyntax);
        if (walker.found()) return true;
    }
    const uint64_t dataSetStart = walker.Tell();

    // The syntax the meta header names; without one, every syntax DCMTK may guess from the bytes.
    const DcmXfer named(transferSyntax.c_str());
    if (!transferSyntax.empty() && named.getXfer() != EXS_Unknown) {
        if (named.getStreamCompression() == ESC_zlib && stream.installCompressionFilter(ESC_zlib).bad())
            return false;
        walker.Elements(Syntax{named.isExplicitVR() == OFTrue, named.isBigEndian() == OFTrue}, kNoEnd, false,
                        0);
        return walker.found();
    }
    for (bool explicitVr : {true, false}) {
        for (bool bigEndian : {false, true}) {
            DcmInputFileStream again(OFFilename(path.c_str()), static_cast<offile_off_t>(dataSetStart));
            if (!again.good()) return false;
            Walker guess(again);
            guess.Elements(Syntax{explicitVr, bigEndian}, kNoEnd, false, 0);
            if (guess.found()) return true;
        }
    }
    return false;
}

}  // namespace quordcmtk::detail
