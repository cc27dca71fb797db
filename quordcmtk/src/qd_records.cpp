#include "qd_records.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quordcmtk::detail {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
constexpr size_t kCodeStringMax = 16;
// Sequences nested deeper than this are refused: far deeper than any real file, and DCMTK's
// recursive parse runs out of stack some thousands of levels down.
constexpr int kMaxNesting = 128;

struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
};

// What the meta header says about the data set that follows it.
struct MetaInfo {
    std::string transferSyntax;
    uint64_t groupLengthEnd = 0;  // where (0002,0000) says the meta header ends; 0 without it
    // Where DCMTK starts the data set: after the element that reaches or crosses groupLengthEnd
    // (DCMTK reads an element begun inside the group length whole); 0 while none has.
    uint64_t dataSetStart = 0;
};

uint16_t U16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t U32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint32_t>(U16(p, true)) << 16 | U16(p + 2, true)
                     : static_cast<uint32_t>(U16(p + 2, false)) << 16 | U16(p, false);
}

// DCMTK reads a VR it does not know with a 32-bit length when both characters are upper-case
// letters and with a 16-bit length otherwise: its own VR table says which.
bool ShortLengthVr(const char* vr) {
    const char text[3] = {vr[0], vr[1], '\0'};
    return !DcmVR(text).usesExtendedLengthEncoding();
}

bool LooksLikeVr(const uint8_t* p) {
    return p[0] >= 'A' && p[0] <= 'Z' && p[1] >= 'A' && p[1] <= 'Z';
}

// The bytes walked, read forward. Peek reads without moving on.
class Source {
  public:
    virtual ~Source() = default;
    virtual bool Read(void* out, size_t size) = 0;
    virtual bool Skip(uint64_t size) = 0;
    virtual bool Peek(void* out, size_t size) = 0;
    virtual uint64_t Tell() const = 0;
};

// A file read through one block of memory: skipped values are never read.
class FileSource final : public Source {
  public:
    explicit FileSource(const std::string& path) : path_(path) { Open(); }
    // The file whose first bytes (head, headSize of fileSize) the caller has read already: the
    // file itself is opened only for bytes beyond them.
    // The head is walked where it lies, not copied: it outlives the walk.
    FileSource(const std::string& path, const uint8_t* head, size_t headSize, uint64_t fileSize)
        : path_(path),
          preloaded_(true),
          size_(fileSize),
          headSize_(static_cast<size_t>(std::min<uint64_t>(headSize, fileSize))),
          view_(head),
          viewSize_(headSize_) {}
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool good() const { return preloaded_ || fd_ >= 0; }
    void Seek(uint64_t position) { position_ = position; }

    bool Peek(void* out, size_t size) override {
        if (size > size_ || position_ > size_ - size) return false;
        auto* to = static_cast<uint8_t*>(out);
        for (uint64_t at = position_; size > 0;) {
            if (at < blockStart_ || at >= blockStart_ + viewSize_) {
                if (!Fill(at)) return false;
            }
            const size_t offset = static_cast<size_t>(at - blockStart_);
            const size_t step = std::min(size, viewSize_ - offset);
            std::memcpy(to, view_ + offset, step);
            to += step;
            at += step;
            size -= step;
        }
        return true;
    }
    bool Read(void* out, size_t size) override {
        if (!Peek(out, size)) return false;
        position_ += size;
        return true;
    }
    bool Skip(uint64_t size) override {
        if (size > size_ - position_) return false;
        position_ += size;
        return true;
    }
    uint64_t Tell() const override { return position_; }

  private:
    void Open() {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            // A preloaded file that changed since is read no further than both sizes allow.
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            size_ = preloaded_ ? std::min(size_, size) : size;
        } else if (preloaded_) {
            size_ = std::min<uint64_t>(size_, headSize_);
        }
    }
    bool Fill(uint64_t at) {
        if (fd_ < 0) {
            if (!preloaded_ || opened_) return false;
            opened_ = true;
            Open();
            if (fd_ < 0) return false;
        }
        block_.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - at)));
        blockStart_ = at;
        size_t got = 0;
        while (got < block_.size()) {
            const ssize_t n =
                ::pread(fd_, block_.data() + got, block_.size() - got, static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        block_.resize(got);
        view_ = block_.data();
        viewSize_ = got;
        return got > 0;
    }

    static constexpr uint64_t kBlock = 16 * 1024;
    std::string path_;
    bool preloaded_ = false;
    bool opened_ = false;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    uint64_t blockStart_ = 0;
    size_t headSize_ = 0;
    std::vector<uint8_t> block_;
    // The bytes from blockStart_ on: the caller's head, or block_ once the walk went past it.
    const uint8_t* view_ = nullptr;
    size_t viewSize_ = 0;
};

// A deflated data set, inflated by DCMTK's own stream filter as its parse would.
class DeflatedSource final : public Source {
  public:
    DeflatedSource(const std::string& path, uint64_t offset)
        : stream_(OFFilename(path.c_str()), static_cast<offile_off_t>(offset)) {
        good_ = stream_.good() && stream_.installCompressionFilter(ESC_zlib).good();
    }
    bool good() const { return good_; }
    bool Read(void* out, size_t size) override {
        return good_ && stream_.good() &&
               static_cast<size_t>(stream_.read(out, static_cast<offile_off_t>(size))) == size;
    }
    bool Skip(uint64_t size) override {
        while (size > 0) {
            const offile_off_t step = static_cast<offile_off_t>(std::min<uint64_t>(size, 1u << 30));
            if (!good_ || !stream_.good() || stream_.skip(step) != step) return false;
            size -= static_cast<uint64_t>(step);
        }
        return true;
    }
    bool Peek(void* out, size_t size) override {
        stream_.mark();
        const bool ok = Read(out, size);
        stream_.putback();
        return ok;
    }
    uint64_t Tell() const override { return static_cast<uint64_t>(stream_.tell()); }

  private:
    DcmInputFileStream stream_;
    bool good_ = false;
};

class Walker {
  public:
    explicit Walker(Source& source, std::vector<uint32_t>* unknown = nullptr)
        : source_(source), unknown_(unknown) {}

    bool unsafe() const { return unsafe_; }
    // A value, fragment or record type declared longer than the bytes left in the data set.
    bool pastEnd() const { return pastEnd_; }
    uint64_t Tell() const { return source_.Tell(); }

    // Walks elements until the data ends, an item delimiter is read or end is reached. meta: only
    // the elements of group 0002 (the walk stops before the first other one). False when the walk
    // cannot go on.
    bool Elements(Syntax syntax, uint64_t end, bool recordItem, int depth, bool meta = false,
                  MetaInfo* metaInfo = nullptr) {
        while (!unsafe_ && Tell() < end) {
            uint8_t head[4];
            if (meta && (!source_.Peek(head, 4) || U16(head, syntax.bigEndian) != 0x0002)) return true;
            if (!Read(head, 4)) return !meta && end == kNoEnd;  // the data set simply ends
            const uint16_t group = U16(head, syntax.bigEndian), element = U16(head + 2, syntax.bigEndian);
            // Items and delimiters have a 32-bit length and no VR; any other tag of their group is
            // read as DCMTK reads it, like every other element.
            if (group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD)) {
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
            if (unknown_ && depth == 0 && syntax.explicitVr && vr[0] == 'U' && vr[1] == 'N')
                unknown_->push_back(static_cast<uint32_t>(group) << 16 | element);
            if (!Value(syntax, group, element, vr, length, recordItem, depth, metaInfo)) return false;
            if (metaInfo && metaInfo->groupLengthEnd != 0 && metaInfo->dataSetStart == 0 &&
                Tell() >= metaInfo->groupLengthEnd)
                metaInfo->dataSetStart = Tell();
        }
        return true;
    }

  private:
    bool Read(void* out, size_t size) { return source_.Read(out, size); }
    bool Skip(uint64_t size) { return source_.Skip(size); }

    bool Value(Syntax syntax, uint16_t group, uint16_t element, const char* vr, uint32_t length,
               bool recordItem, int depth, MetaInfo* metaInfo) {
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
        if (metaInfo && group == 0x0002 && element == 0x0010 && length <= 256) {
            std::string& text = metaInfo->transferSyntax;
            text.resize(length);
            if (!Read(&text[0], length)) return false;
            while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
            return true;
        }
        if (metaInfo && group == 0x0002 && element == 0x0000 && length == 4 &&
            metaInfo->groupLengthEnd == 0) {
            uint8_t value[4];
            if (!Read(value, 4)) return false;
            metaInfo->groupLengthEnd = Tell() + U32(value, syntax.bigEndian);
            return true;
        }
        bool sequence = sq || (!syntax.explicitVr && DcmTag(group, element).getEVR() == EVR_SQ);
        if (!sequence && length >= 8) {
            // Any value that begins with an item may be read as a sequence (private and UN ones).
            uint8_t first[4];
            if (!source_.Peek(first, 4)) return PastEnd();
            sequence = U16(first, inner.bigEndian) == 0xFFFE && U16(first + 2, inner.bigEndian) == 0xE000;
        }
        if (!sequence) return Skip(length) || PastEnd();
        const uint64_t end = Tell() + length;
        if (!Items(inner, end, records, false, depth + 1)) return false;
        // Like DCMTK, go on from where the last item ended, even past the sequence's length.
        return Tell() >= end || Skip(end - Tell());
    }

    // The items of a sequence up to its delimiter or end; depth counts the sequences around them.
    bool Items(Syntax syntax, uint64_t end, bool records, bool fragments, int depth) {
        if (depth > kMaxNesting) {
            unsafe_ = true;
            return false;
        }
        while (!unsafe_ && Tell() < end) {
            uint8_t head[8];
            if (!Read(head, 8)) return false;
            const uint16_t group = U16(head, syntax.bigEndian), element = U16(head + 2, syntax.bigEndian);
            const uint32_t length = U32(head + 4, syntax.bigEndian);
            if (group == 0xFFFE && element == 0xE0DD) return true;
            if (group != 0xFFFE || element != 0xE000) return false;
            if (fragments) {
                if (length == kUndefinedLength) return false;
                if (!Skip(length)) return PastEnd();
                continue;
            }
            if (length == kUndefinedLength) {
                if (!Elements(syntax, kNoEnd, records, depth)) return false;
                continue;
            }
            const uint64_t itemEnd = Tell() + length;
            if (!Elements(syntax, itemEnd, records, depth)) return false;
            // An element running past the item's length ends the item where it ends, as in DCMTK.
            if (Tell() < itemEnd && !Skip(itemEnd - Tell())) return false;
        }
        return true;
    }

    // The record type's text: a value longer than the 16 characters of a code string, counted as
    // stored (blanks and zero bytes included), is what DCMTK's correcting check cannot take.
    bool RecordType(uint32_t length) {
        size_t current = 0;
        uint8_t chunk[4096];
        for (uint32_t done = 0; done < length && !unsafe_;) {
            const uint32_t step = std::min<uint32_t>(length - done, sizeof chunk);
            if (!Read(chunk, step)) return PastEnd();
            for (uint32_t i = 0; i < step; ++i) {
                current = chunk[i] == '\\' ? 0 : current + 1;
                if (current > kCodeStringMax) unsafe_ = true;
            }
            done += step;
        }
        return true;
    }

    // The walk stops where the data ends.
    bool PastEnd() {
        pastEnd_ = true;
        return false;
    }

    Source& source_;
    std::vector<uint32_t>* unknown_;
    bool unsafe_ = false;
    bool pastEnd_ = false;
};

// The walk of UnsafeForDcmtk over a file.
bool UnsafeSource(FileSource& file, const std::string& path, std::vector<uint32_t>* unknown);

}  // namespace

bool UnsafeForDcmtk(const std::string& path, std::vector<uint32_t>* unknown) {
    FileSource file(path);
    return UnsafeSource(file, path, unknown);
}

bool UnsafeForDcmtk(const std::string& path, const uint8_t* head, size_t headSize, uint64_t fileSize,
                    std::vector<uint32_t>* unknown) {
    FileSource file(path, head, headSize, fileSize);
    return UnsafeSource(file, path, unknown);
}

namespace {

bool UnsafeSource(FileSource& file, const std::string& path, std::vector<uint32_t>* unknown) {
    if (!file.good()) return false;
    // Parsed from memory (no file to read values from later), DCMTK allocates every value whole
    // before it reads it: a length past the end of the bytes is refused here.
    const bool inMemory = path.empty();
    // The meta header follows a 128-byte preamble and "DICM", or starts the file.
    uint8_t start[132];
    if (file.Peek(start, sizeof start) && std::memcmp(start + 128, "DICM", 4) == 0) file.Seek(sizeof start);
    uint8_t head[6];
    if (!file.Peek(head, sizeof head)) return false;
    const bool metaBigEndian = U16(head, false) != 0x0002 && U16(head, true) == 0x0002;
    const Syntax metaSyntax{LooksLikeVr(head + 4), metaBigEndian};
    MetaInfo meta;
    std::vector<uint64_t> starts;
    if (U16(head, metaBigEndian) == 0x0002) {
        Walker walker(file);
        walker.Elements(metaSyntax, kNoEnd, false, 0, true, &meta);
        if (walker.unsafe() || (inMemory && walker.pastEnd())) return true;
        starts.push_back(file.Tell());
        // DCMTK reads as meta header whatever begins within the group length, of any group, and
        // starts the data set after the element that reaches its end (one crossing it is read
        // whole): those elements are walked too, and the data set from both ends.
        if (meta.groupLengthEnd > file.Tell()) {
            // A transfer syntax among them is the one DCMTK reads the data set in.
            MetaInfo stray;
            stray.groupLengthEnd = meta.groupLengthEnd;
            Walker beyond(file);
            beyond.Elements(metaSyntax, meta.groupLengthEnd, false, 0, false, &stray);
            if (beyond.unsafe() || (inMemory && beyond.pastEnd())) return true;
            if (meta.transferSyntax.empty()) meta.transferSyntax = stray.transferSyntax;
            meta.dataSetStart = stray.dataSetStart;
        }
        // Without an element reaching it (a walk cut short), the group length's end itself.
        const uint64_t dataSet = meta.dataSetStart != 0 ? meta.dataSetStart : meta.groupLengthEnd;
        if (dataSet != 0 && dataSet != starts.front()) starts.push_back(dataSet);
    } else {
        starts.push_back(file.Tell());
    }

    // The syntax the meta header names; without one, every syntax DCMTK may guess from the bytes.
    std::vector<Syntax> syntaxes;
    bool deflated = false;
    const DcmXfer named(meta.transferSyntax.c_str());
    if (!meta.transferSyntax.empty() && named.getXfer() != EXS_Unknown) {
        syntaxes.push_back(Syntax{named.isExplicitVR() == OFTrue, named.isBigEndian() == OFTrue});
        deflated = named.getStreamCompression() == ESC_zlib;
    } else {
        for (bool explicitVr : {true, false})
            for (bool bigEndian : {false, true}) syntaxes.push_back(Syntax{explicitVr, bigEndian});
    }
    // Only a walk of the one encoding DCMTK reads tells which elements it reads as UN.
    const bool sure = syntaxes.size() == 1 && starts.size() == 1;
    if (unknown) unknown->clear();
    std::vector<uint32_t>* noted = sure ? unknown : nullptr;
    for (uint64_t at : starts) {
        for (const Syntax& syntax : syntaxes) {
            if (deflated) {
                DeflatedSource inflated(path, at);
                if (!inflated.good()) continue;
                Walker walker(inflated, noted);
                walker.Elements(syntax, kNoEnd, false, 0);
                // An inflated stream cannot be read again later: DCMTK allocates each value whole
                // before reading it, whatever length it declares.
                if (walker.unsafe() || walker.pastEnd()) return true;
            } else {
                file.Seek(at);
                Walker walker(file, noted);
                walker.Elements(syntax, kNoEnd, false, 0);
                // Only a guess of syntax or start can be wrong without making the file damaged.
                if (walker.unsafe() || (inMemory && sure && walker.pastEnd())) return true;
            }
        }
    }
    return false;
}

}  // namespace

}  // namespace quordcmtk::detail
