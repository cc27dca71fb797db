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
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quordcmtk::detail {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
constexpr size_t kCodeStringMax = 16;
// Sequences nested deeper than this are refused: far deeper than any real file, and DCMTK's
// recursive parse runs out of stack some thousands of levels down.
constexpr int kMaxNesting = 128;
// What a deflated data set may hold besides its pixel data, at the least: real headers (the
// functional groups of thousands of frames, an RT structure set's contours) run to a few megabytes,
// rarely tens.
constexpr uint64_t kOtherElementBytes = uint64_t{64} << 20;
// ... and at the most, for each byte of its deflate data: real headers and values inflate 1.3 to 4
// times (texts, contours, reports, waveforms), a bomb hundreds of times. A data set that does hold
// more (an RT structure set of 100 MiB, an encapsulated document) brings the deflate data for it.
constexpr uint64_t kInflationAllowed = 8;
// What DCMTK's parse holds in memory for each empty element, item and pixel data fragment (measured
// over a million of each: some 220, 250 and 190 bytes, and 1 to 2 microseconds each), whatever
// values they hold besides, so that eight bytes of deflated empty items cost far more than their
// bytes.
constexpr uint64_t kElementWeight = 224;
constexpr uint64_t kItemWeight = 256;
constexpr uint64_t kFragmentWeight = 192;
// What the parse of a deflated data set may weigh besides its picture (its bytes, and each object at
// its weight), whatever its deflate data: what 3 s and 300 MB of DCMTK's parse hold. Random bytes
// do not deflate, so no ratio to the deflate data tells a flood of empty objects padded with them
// from a valid data set of many: a report of 50,000 numeric items (800,000 elements and items,
// 200 MB) passes, one of 100,000 does not.
constexpr uint64_t kParseCeiling = 300'000'000;
// The pixel data a deflated data set may hold: 1 GiB at most, as DCMTK holds the data set inflated
// in memory, and a picture the image model takes (its rows, columns and frames, its values a frame).
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxPixelValues = uint64_t{1} << 28;
constexpr uint64_t kMaxSide = 32767;
constexpr uint64_t kMaxBitsAllocated = 32;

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
// letters and with a 16-bit length otherwise (its own lower-case names aside): its own VR table says
// which. Each pair is looked up there once (a data set of many small elements asks again and again).
bool ShortLengthVr(const char* vr) {
    static std::atomic<uint8_t> known[1 << 16];  // 0: not looked up yet, 1: 16-bit, 2: 32-bit length
    const size_t pair = static_cast<uint8_t>(vr[0]) | static_cast<size_t>(static_cast<uint8_t>(vr[1])) << 8;
    uint8_t answer = known[pair].load(std::memory_order_relaxed);
    if (answer == 0) {
        const char text[3] = {vr[0], vr[1], '\0'};
        answer = DcmVR(text).usesExtendedLengthEncoding() ? 2 : 1;
        known[pair].store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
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
    // No byte is left.
    virtual bool AtEnd() = 0;
    // The next size bytes where they lie, without moving on; null when fewer are left (or they
    // cannot be had in one piece). Valid until the next call.
    virtual const uint8_t* Look(size_t size) = 0;
    // The bytes from here on that lie in one piece (a block's worth, fewer at the end of the data),
    // without moving on; size receives their count. Valid until the next call.
    virtual const uint8_t* Held(size_t& size) = 0;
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
    uint64_t Size() const { return size_; }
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
    bool AtEnd() override { return position_ >= size_; }
    const uint8_t* Look(size_t size) override {
        if (size > size_ || position_ > size_ - size) return nullptr;
        if (position_ < blockStart_ || position_ + size > blockStart_ + viewSize_) {
            if (!Fill(position_) || viewSize_ < size) return nullptr;
        }
        return view_ + (position_ - blockStart_);
    }
    const uint8_t* Held(size_t& size) override {
        size = 0;
        if (position_ >= size_) return nullptr;
        // A view ending within a header's length of here is read again from here.
        if (position_ < blockStart_ || position_ + 16 > blockStart_ + viewSize_) {
            if (!Fill(position_)) return nullptr;
        }
        const size_t offset = static_cast<size_t>(position_ - blockStart_);
        size = static_cast<size_t>(std::min<uint64_t>(viewSize_ - offset, size_ - position_));
        return view_ + offset;
    }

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

// A deflated data set, inflated by DCMTK's own stream filter as its parse would, a block at a time:
// elements are read from the block, so that a data set of many small elements costs no call into
// the stream for each.
class DeflatedSource final : public Source {
  public:
    // copy, when given, receives every byte inflated, in order, skipped ones too.
    DeflatedSource(const std::string& path, uint64_t offset, std::vector<uint8_t>* copy = nullptr)
        : stream_(OFFilename(path.c_str()), static_cast<offile_off_t>(offset)), copy_(copy) {
        good_ = stream_.good() && stream_.installCompressionFilter(ESC_zlib).good();
    }
    bool good() const { return good_; }
    // The data stopped where the deflate data could not be inflated, not at their end.
    bool damaged() const { return damaged_; }
    // The deflate data were inflated to their end (not cut short).
    bool ended() { return stream_.eos(); }

    bool Read(void* out, size_t size) override {
        if (!Peek(out, size)) return false;
        next_ += size;
        return true;
    }
    bool Peek(void* out, size_t size) override {
        if (!Hold(size)) return false;
        std::memcpy(out, block_.data() + next_, size);
        return true;
    }
    bool Skip(uint64_t size) override {
        const size_t held = end_ - next_;
        if (size <= held) {
            next_ += static_cast<size_t>(size);
            return true;
        }
        size -= held;
        start_ += end_;
        next_ = end_ = 0;
        while (size > 0) {
            const offile_off_t step = static_cast<offile_off_t>(std::min<uint64_t>(size, 1u << 30));
            const offile_off_t skipped = !good_ || !stream_.good() ? 0
                                         : copy_                   ? Copy(step)
                                                                   : stream_.skip(step);
            if (skipped > 0) start_ += static_cast<uint64_t>(skipped);
            if (skipped != step) {
                damaged_ = !stream_.good();
                return false;
            }
            size -= static_cast<uint64_t>(step);
        }
        return true;
    }
    uint64_t Tell() const override { return start_ + next_; }
    bool AtEnd() override { return !Hold(1); }
    const uint8_t* Look(size_t size) override { return Hold(size) ? block_.data() + next_ : nullptr; }
    const uint8_t* Held(size_t& size) override {
        // Topped up when less than half of a refill is left.
        Hold(chunk_ / 2);
        size = end_ - next_;
        return size > 0 ? block_.data() + next_ : nullptr;
    }

  private:
    // At least size bytes held from next_ on; false when the data end before.
    bool Hold(size_t size) {
        if (end_ - next_ >= size) return true;
        if (end_ > next_) std::memmove(block_.data(), block_.data() + next_, end_ - next_);
        start_ += next_;
        end_ -= next_;
        next_ = 0;
        // A few kilobytes first, more as the walk goes on: a header's walk stops at the pixel data,
        // and whatever is taken from the stream beyond it is inflated for nothing.
        const size_t want = std::max(size, end_ + chunk_);
        if (block_.size() < want) block_.resize(want);
        while (end_ < size && good_ && stream_.good()) {
            const offile_off_t got =
                stream_.read(block_.data() + end_, static_cast<offile_off_t>(want - end_));
            if (got <= 0) break;
            if (copy_) copy_->insert(copy_->end(), block_.data() + end_, block_.data() + end_ + got);
            end_ += static_cast<size_t>(got);
        }
        chunk_ = std::min(2 * chunk_, kBlock);
        if (end_ >= size) return true;
        damaged_ = !stream_.good();
        return false;
    }

    // Reads step bytes from the stream onto the end of copy_ (the walk weighed them already); the
    // count read.
    offile_off_t Copy(offile_off_t step) {
        const size_t at = copy_->size();
        copy_->resize(at + static_cast<size_t>(step));
        offile_off_t done = 0;
        while (done < step && stream_.good()) {
            const offile_off_t got = stream_.read(copy_->data() + at + done, step - done);
            if (got <= 0) break;
            done += got;
        }
        copy_->resize(at + static_cast<size_t>(done));
        return done;
    }

    static constexpr size_t kBlock = 64 * 1024;
    size_t chunk_ = 4 * 1024;  // what the next refill asks of the stream
    DcmInputFileStream stream_;
    bool good_ = false;
    bool damaged_ = false;
    std::vector<uint8_t> block_;
    std::vector<uint8_t>* copy_;
    uint64_t start_ = 0;  // the data set's byte at block_[0]
    size_t next_ = 0;     // the next byte to read in block_
    size_t end_ = 0;      // the end of the bytes held in block_
};

// a x b, or the largest value when it does not fit.
uint64_t Times(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// What a deflated data set can soundly hold (see WalkRefusal): its top-level pixel data may hold
// the picture its header declares, where the image model takes it; everything else (values, element
// and item headers) kOtherElementBytes, or kInflationAllowed times its deflate data where that is
// more; and its parse may weigh (those bytes, and every element, item and fragment at its weight)
// kParseCeiling. The
// picture is learnt from the data set's own elements as the walk meets them (they come before the
// pixel data).
class Allowance {
  public:
    explicit Allowance(uint64_t deflateBytes)
        : deflateBytes_(deflateBytes),
          rest_(std::max(kOtherElementBytes, Times(deflateBytes, kInflationAllowed))) {}

    // The top-level elements whose values size the pixel data.
    static bool Sizes(uint16_t group, uint16_t element) {
        return group == 0x0028 && (element == 0x0002 || element == 0x0008 || element == 0x0010 ||
                                   element == 0x0011 || element == 0x0100);
    }
    // One of them: its value's bytes as stored. A second one of a tag counts when it is larger.
    void Note(uint16_t element, const uint8_t* value, size_t length, bool bigEndian) {
        if (element == 0x0008) {
            uint64_t frames = 0;
            size_t at = 0;
            while (at < length && (value[at] == ' ' || value[at] == '+')) ++at;
            for (; at < length && value[at] >= '0' && value[at] <= '9'; ++at)
                frames = std::min<uint64_t>(frames * 10 + (value[at] - '0'), uint64_t{1} << 40);
            frames_ = std::max(frames_, frames);
            return;
        }
        if (length < 2) return;
        const uint64_t number = U16(value, bigEndian);
        uint64_t& field = element == 0x0002   ? samples_
                          : element == 0x0010 ? rows_
                          : element == 0x0011 ? columns_
                                              : bits_;
        field = std::max(field, number);
    }

    // The bytes the top-level pixel data may hold: the picture declared, padded to even length,
    // where the image model takes it and it fits in kMaxPixelBytes (a header without Bits Allocated
    // counts the most, up to that); else none.
    uint64_t Pixel() const {
        if (!Refused().empty()) return 0;
        const uint64_t bytes = std::min(Picture(), kMaxPixelBytes);
        return bytes + (bytes & 1);
    }
    // The bytes everything else may hold.
    uint64_t Rest() const { return rest_; }
    // What the parse may weigh: the bytes besides the picture, and each element, item and fragment
    // at its weight.
    uint64_t Parse() const { return kParseCeiling; }

    // For a refusal: what Rest and Parse are.
    std::string RestText() const {
        return "the " + std::to_string(rest_) + " bytes it may hold besides its pixel data (" +
               std::to_string(kOtherElementBytes >> 20) + " MiB, or " + std::to_string(kInflationAllowed) +
               " times its " + std::to_string(deflateBytes_) + " bytes of deflate data where that is more)";
    }
    std::string ParseText() const {
        return "the " + std::to_string(kParseCeiling / 1'000'000) + " MB its parse may weigh";
    }
    // What Pixel is: the picture, or why the data set may hold none.
    std::string PixelText() const {
        const std::string why = Refused();
        if (!why.empty()) return "a deflated data set holds no pixel data for a picture " + why;
        return "its " + PictureText() + " hold (" + std::to_string(Pixel()) + " bytes)";
    }

  private:
    uint64_t Samples() const { return std::max<uint64_t>(samples_, 1); }
    uint64_t Frames() const { return std::max<uint64_t>(frames_, 1); }
    uint64_t Bits() const { return bits_ == 0 ? kMaxBitsAllocated : bits_; }
    // The picture's values a frame and bytes in all, each at most a little past its limit (so that
    // nothing wraps); the picture in words.
    uint64_t FrameValues() const {
        return std::min(rows_, kMaxSide + 1) * std::min(columns_, kMaxSide + 1) *
               std::min(Samples(), uint64_t{4});
    }
    uint64_t Picture() const {
        const uint64_t values =
            std::min(FrameValues(), kMaxPixelValues + 1) * std::min(Frames(), kMaxSide + 1);
        const uint64_t bits = values * std::min(Bits(), kMaxBitsAllocated + 1);
        return bits / 8 + (bits % 8 != 0 ? 1 : 0);
    }
    std::string PictureText() const {
        return std::to_string(rows_) + " x " + std::to_string(columns_) + " pixels of " +
               std::to_string(Samples()) + (Samples() == 1 ? " sample" : " samples") + " of " +
               std::to_string(Bits()) + " bits" +
               (Frames() > 1 ? " in " + std::to_string(Frames()) + " frames" : std::string());
    }
    // Why the image model does not take the picture declared (empty when it does).
    std::string Refused() const {
        if (rows_ == 0 || columns_ == 0) return "without Rows and Columns";
        for (const auto& [value, name] : {std::pair<uint64_t, const char*>{rows_, "Rows (0028,0010)"},
                                          {columns_, "Columns (0028,0011)"},
                                          {frames_, "Number of Frames (0028,0008)"}})
            if (value > kMaxSide)
                return "with " + std::string(name) + " of " + std::to_string(value) + ", beyond the " +
                       std::to_string(kMaxSide) + " an image holds";
        if (Samples() != 1 && Samples() != 3)
            return "of " + std::to_string(Samples()) +
                   " samples per pixel, which the image model does not hold";
        if (Bits() > kMaxBitsAllocated)
            return "of " + std::to_string(Bits()) + " bits allocated, which the image model does not hold";
        if (FrameValues() > kMaxPixelValues)
            return "with frames of " + std::to_string(FrameValues()) + " values, beyond the " +
                   std::to_string(kMaxPixelValues) + " (2^28) an image holds";
        if (bits_ != 0 && Picture() > kMaxPixelBytes)
            return "of " + PictureText() + ", " + std::to_string(Picture()) + " bytes, beyond the " +
                   std::to_string(kMaxPixelBytes) + " (1 GiB) a deflated data set may hold";
        return std::string();
    }

    uint64_t deflateBytes_;
    uint64_t rest_;
    uint64_t rows_ = 0, columns_ = 0, samples_ = 0, bits_ = 0, frames_ = 0;
};

uint32_t Tag(uint16_t group, uint16_t element) {
    return static_cast<uint32_t>(group) << 16 | element;
}

std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

class Walker {
  public:
    // allowance, when given, weighs the data set against what it can soundly hold; header: the walk
    // stops at the top-level pixel data.
    explicit Walker(Source& source, std::vector<uint32_t>* unknown = nullptr, Allowance* allowance = nullptr,
                    bool header = false)
        : source_(source), unknown_(unknown), allowance_(allowance), header_(header) {}

    // A structure DCMTK's parse cannot survive (why says which), or more than the allowance.
    bool unsafe() const { return unsafe_; }
    const std::string& why() const { return why_; }
    // A value, fragment or record type declared longer than the bytes left in the data set.
    bool pastEnd() const { return pastEnd_; }
    // The data end inside an element's or item's header; inside its tag (current() is then the
    // element before).
    bool cut() const { return cut_; }
    bool cutInTag() const { return cutInTag_; }
    // The element read last (group << 16 | element), at whatever depth, when one was.
    bool any() const { return any_; }
    uint32_t current() const { return current_; }
    uint64_t Tell() const { return source_.Tell(); }

    // Walks elements until the data ends, an item delimiter is read or end is reached. meta: only
    // the elements of group 0002 (the walk stops before the first other one). False when the walk
    // cannot go on.
    bool Elements(Syntax syntax, uint64_t end, bool recordItem, int depth, bool meta = false,
                  MetaInfo* metaInfo = nullptr) {
        while (!unsafe_ && !stopped_ && Tell() < end) {
            uint8_t head[4];
            if (meta && (!source_.Peek(head, 4) || U16(head, syntax.bigEndian) != 0x0002)) return true;
            if (!meta && metaInfo == nullptr && syntax.explicitVr && Run(syntax, end, recordItem, depth))
                continue;
            Header h;
            const Got got = ReadHeader(syntax, h);
            if (got == Got::kEnd) return !meta && end == kNoEnd;  // the data set simply ends
            if (got == Got::kCutTag) return meta ? false : Cut(false);
            const uint16_t group = h.group, element = h.element;
            current_ = static_cast<uint32_t>(group) << 16 | element;
            any_ = true;
            if (got == Got::kCut) return Cut(true);
            if (got == Got::kItem) return element == 0xE00D || element == 0xE0DD;
            const char* vr = h.vr;
            const uint32_t length = h.length;
            if (depth == 0) topLevel_ = current_;
            // Only the top-level pixel data spend the picture's allowance.
            const bool pixels = depth == 0 && group == 0x7FE0 && element == 0x0010;
            if (!Weighed(length, current_, false, depth, pixels)) return false;
            if (unknown_ && depth == 0 && syntax.explicitVr && vr[0] == 'U' && vr[1] == 'N')
                unknown_->push_back(current_);
            // A header's walk ends where DCMTK's parse of it does, the pixel data weighed.
            if (header_ && !meta && depth == 0 && group == 0x7FE0 && element == 0x0010) {
                stopped_ = true;
                return true;
            }
            if (!Value(syntax, group, element, vr, length, recordItem, depth, metaInfo)) return false;
            if (metaInfo && metaInfo->groupLengthEnd != 0 && metaInfo->dataSetStart == 0 &&
                Tell() >= metaInfo->groupLengthEnd)
                metaInfo->dataSetStart = Tell();
        }
        return true;
    }

  private:
    // An element's header as stored.
    struct Header {
        uint16_t group = 0, element = 0;
        char vr[3] = {0, 0, 0};  // explicit VR only
        uint32_t length = 0;
    };
    enum class Got {
        kElement,
        kItem,    // an item or a delimiter (group, element and length read)
        kEnd,     // no byte left
        kCutTag,  // the data end inside the tag
        kCut,     // the data end inside the rest of the header (group and element read)
    };

    // Walks a run of elements whose short values lie whole in the bytes the source holds, where
    // they lie, without a call for each (a data set may hold millions of empty elements); false when
    // it walked none. Anything else is left to the walk element by element: items and delimiters,
    // 32-bit lengths (sequences, UN), values that begin with an item, the elements the walk reads
    // (pixel sizes, record types) or stops at, and a value the allowance cannot hold.
    bool Run(Syntax syntax, uint64_t end, bool recordItem, int depth) {
        size_t held = 0;
        const uint8_t* p = source_.Held(held);
        if (p == nullptr) return false;
        const bool big = syntax.bigEndian;
        const uint64_t start = Tell();
        held = static_cast<size_t>(std::min<uint64_t>(held, end - start));
        // An element past the allowance is left to the walk that refuses it.
        const uint64_t bytesLimit = allowance_ != nullptr ? allowance_->Rest() : kNoEnd;
        const uint64_t parseLimit = allowance_ != nullptr ? allowance_->Parse() : kNoEnd;
        const uint64_t bytes = allowance_ != nullptr ? RestRead() : 0;
        const uint64_t cost = allowance_ != nullptr ? Cost() : 0;
        size_t at = 0;
        uint64_t objects = 0;
        while (held - at >= 8) {
            const uint8_t* e = p + at;
            const uint16_t group = U16(e, big), element = U16(e + 2, big);
            const char vr[2] = {static_cast<char>(e[4]), static_cast<char>(e[5])};
            if (group == 0xFFFE || !ShortLengthVr(vr)) break;
            const size_t length = U16(e + 6, big);
            if (length > held - at - 8 || bytes + at + 8 + length > bytesLimit ||
                cost + at + 8 + length + (objects + 1) * kElementWeight > parseLimit)
                break;
            if (length >= 8 && U16(e + 8, big) == 0xFFFE && U16(e + 10, big) == 0xE000) break;
            if (depth == 0 && (Allowance::Sizes(group, element) || (group == 0x7FE0 && element == 0x0010)))
                break;
            if (recordItem && group == 0x0004 && element == 0x1430) break;
            current_ = static_cast<uint32_t>(group) << 16 | element;
            any_ = true;
            ++objects;
            at += 8 + length;
        }
        if (at == 0) return false;
        if (allowance_ != nullptr) elements_ += objects;
        if (depth == 0) topLevel_ = current_;
        source_.Skip(at);
        return true;
    }

    Got ReadHeader(Syntax syntax, Header& h) {
        const bool big = syntax.bigEndian;
        // Most headers lie whole in the bytes the source holds: read in place, one call each (a
        // data set of millions of empty elements asks for millions of them).
        if (const uint8_t* p = source_.Look(12)) {
            h.group = U16(p, big);
            h.element = U16(p + 2, big);
            size_t size = 8;
            if (h.group == 0xFFFE && (h.element == 0xE000 || h.element == 0xE00D || h.element == 0xE0DD)) {
                h.length = U32(p + 4, big);
                source_.Skip(size);
                return Got::kItem;
            }
            if (!syntax.explicitVr) {
                h.length = U32(p + 4, big);
            } else {
                h.vr[0] = static_cast<char>(p[4]);
                h.vr[1] = static_cast<char>(p[5]);
                if (ShortLengthVr(h.vr)) {
                    h.length = U16(p + 6, big);
                } else {
                    h.length = U32(p + 8, big);
                    size = 12;
                }
            }
            source_.Skip(size);
            return Got::kElement;
        }
        uint8_t head[4];
        if (!Read(head, 4)) return source_.AtEnd() ? Got::kEnd : Got::kCutTag;
        h.group = U16(head, big);
        h.element = U16(head + 2, big);
        // Items and delimiters have a 32-bit length and no VR; any other tag of their group is read
        // as DCMTK reads it, like every other element.
        uint8_t field[4];
        if (h.group == 0xFFFE && (h.element == 0xE000 || h.element == 0xE00D || h.element == 0xE0DD)) {
            if (!Read(field, 4)) return Got::kCut;
            h.length = U32(field, big);
            return Got::kItem;
        }
        if (syntax.explicitVr) {
            if (!Read(h.vr, 2)) return Got::kCut;
            if (ShortLengthVr(h.vr)) {
                if (!Read(field, 2)) return Got::kCut;
                h.length = U16(field, big);
            } else {
                if (!Read(field, 2) || !Read(field, 4)) return Got::kCut;
                h.length = U32(field, big);
            }
        } else {
            if (!Read(field, 4)) return Got::kCut;
            h.length = U32(field, big);
        }
        return Got::kElement;
    }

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
            return Items(inner, kNoEnd, records, fragments, depth + 1, Tag(group, element));
        }
        if (recordItem && group == 0x0004 && element == 0x1430) return RecordType(length);
        if (allowance_ && depth == 0 && length <= 16 && Allowance::Sizes(group, element)) {
            uint8_t value[16];
            if (!Read(value, length)) return PastEnd();
            allowance_->Note(element, value, length, syntax.bigEndian);
            return true;
        }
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
        if (!Items(inner, end, records, false, depth + 1, Tag(group, element))) return false;
        // Like DCMTK, go on from where the last item ended, even past the sequence's length.
        return Tell() >= end || Skip(end - Tell());
    }

    // The items of a sequence (or the fragments of pixel data) up to its delimiter or end; depth
    // counts the sequences around them; owner: the element that holds them.
    bool Items(Syntax syntax, uint64_t end, bool records, bool fragments, int depth, uint32_t owner) {
        if (depth > kMaxNesting)
            return Refuse("its sequences nest more than " + std::to_string(kMaxNesting) + " deep");
        while (!unsafe_ && Tell() < end) {
            uint8_t head[8];
            if (!Read(head, 8)) return source_.AtEnd() ? false : Cut(false);
            const uint16_t group = U16(head, syntax.bigEndian), element = U16(head + 2, syntax.bigEndian);
            const uint32_t length = U32(head + 4, syntax.bigEndian);
            if (group == 0xFFFE && element == 0xE0DD) return true;
            if (group != 0xFFFE || element != 0xE000) return false;
            const bool pixels = fragments && depth == 1;
            if (!Weighed(length, owner, true, depth, pixels)) return false;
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
                if (current > kCodeStringMax)
                    Refuse(
                        "a directory record's Directory Record Type (0004,1430) holds a value longer than " +
                        std::to_string(kCodeStringMax) + " characters");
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
    // tagRead: the tag of the element cut short was read (it is current_).
    bool Cut(bool tagRead) {
        cut_ = true;
        cutInTag_ = !tagRead;
        return false;
    }
    // The walk stops, refusing the file for why (the first reason found stays).
    bool Refuse(const std::string& why) {
        if (!unsafe_) why_ = why;
        unsafe_ = true;
        return false;
    }
    // Where the walk is, for a refusal: an element (tag) or an item of the element tag, depth
    // sequences down.
    std::string Where(uint32_t tag, bool item, int depth) const {
        std::string where = (item ? "an item of " : "element ") + TagText(tag);
        if (depth > 0 && tag != topLevel_) where += " within " + TagText(topLevel_);
        return where;
    }
    // The bytes read besides what the top-level pixel data took of the picture's allowance.
    uint64_t RestRead() const { return Tell() > pixelSpent_ ? Tell() - pixelSpent_ : 0; }
    // What the parse of the data set read so far costs besides its picture: its bytes, and each
    // element, item and fragment at its weight.
    uint64_t Cost() const {
        return RestRead() + elements_ * kElementWeight + items_ * kItemWeight + fragments_ * kFragmentWeight;
    }

    // One more element, item or fragment (tag, item, depth as for Where), of length, weighed against
    // the allowance; false, refusing the file, when the allowance cannot hold it: a value beyond it
    // is never inflated. pixels: the top-level pixel data or one of its fragments.
    bool Weighed(uint32_t length, uint32_t tag, bool item, int depth, bool pixels) {
        if (allowance_ == nullptr) return true;
        ++(!item ? elements_ : pixels ? fragments_ : items_);
        const uint64_t declared = length == kUndefinedLength ? 0 : length;
        if (pixels) return PixelsAffordable(declared, tag, item, depth);
        // A value that could fit in the allowance does not "declare" more: what came before it did.
        if (declared > allowance_->Rest())
            return Refuse(Where(tag, item, depth) + " of its deflated data set declares " +
                          std::to_string(declared) + " bytes, more than " + allowance_->RestText());
        if (RestRead() + declared > allowance_->Rest())
            return Refuse("its deflated data set holds more than it may besides its pixel data: " +
                          std::to_string(RestRead() + declared) + " bytes pass " + allowance_->RestText() +
                          " at " + At(declared, tag, item, depth));
        if (Cost() + declared > allowance_->Parse()) return ParseRefused(declared, tag, item, depth);
        return true;
    }
    // Where the walk stopped, for a refusal: the element or item, of declared bytes, and the byte.
    std::string At(uint64_t declared, uint32_t tag, bool item, int depth) const {
        return Where(tag, item, depth) +
               (declared > 0 ? ", of " + std::to_string(declared) + " bytes," : std::string(",")) +
               " at byte " + std::to_string(Tell()) + " of its inflated data";
    }
    // The refusal of a data set whose parse would weigh more than the allowance, at the element,
    // item or fragment of declared bytes that passed it.
    bool ParseRefused(uint64_t declared, uint32_t tag, bool item, int depth) {
        return Refuse("its deflated data set weighs more than its parse may: its " +
                      std::to_string(elements_) + " elements, " + std::to_string(items_) + " items and " +
                      std::to_string(fragments_) + " fragments (at " + std::to_string(kElementWeight) + ", " +
                      std::to_string(kItemWeight) + " and " + std::to_string(kFragmentWeight) +
                      " bytes each, as their parse holds) and " + std::to_string(RestRead() + declared) +
                      " bytes pass " + allowance_->ParseText() + " at " + At(declared, tag, item, depth));
    }
    // The top-level pixel data (or one of their fragments) of declared bytes: they may hold the
    // picture the header declares, and beyond it what is left of the first kOtherElementBytes of the
    // rest (never what the deflate data add: a deflated picture holds at most 1 GiB). Each fragment
    // weighs in the parse as an item does.
    bool PixelsAffordable(uint64_t declared, uint32_t tag, bool fragment, int depth) {
        const uint64_t picture = allowance_->Pixel() > pixelSpent_ ? allowance_->Pixel() - pixelSpent_ : 0;
        const uint64_t spent = std::min(declared, picture), beyond = declared - spent;
        const uint64_t floor = std::min(allowance_->Rest(), kOtherElementBytes);
        if (beyond == 0 || RestRead() + beyond <= floor) {
            if (Cost() + beyond > allowance_->Parse()) return ParseRefused(declared, tag, fragment, depth);
            pixelSpent_ += spent;
            return true;
        }
        const std::string left = std::to_string(floor > RestRead() ? floor - RestRead() : 0) +
                                 " bytes left of the first 64 MiB its other elements may hold";
        const std::string what = fragment ? "a fragment of its pixel data (7FE0,0010) declares "
                                          : "its pixel data (7FE0,0010) declare ";
        if (allowance_->Pixel() == 0)
            return Refuse(what + std::to_string(declared) + " bytes, more than the " + left + ": " +
                          allowance_->PixelText());
        return Refuse(what + std::to_string(declared) + " bytes, more than " +
                      (fragment ? "the " + std::to_string(picture) + " bytes left of what " : std::string()) +
                      allowance_->PixelText() + " and the " + left);
    }

    Source& source_;
    std::vector<uint32_t>* unknown_;
    Allowance* allowance_;
    bool header_;
    bool unsafe_ = false;
    std::string why_;
    bool pastEnd_ = false;
    bool cut_ = false;
    bool cutInTag_ = false;
    bool stopped_ = false;  // at the pixel data of a header's walk
    bool any_ = false;
    uint32_t current_ = 0;
    uint32_t topLevel_ = 0;    // the top-level element read last
    uint64_t pixelSpent_ = 0;  // the bytes of the picture's allowance the pixel data took
    // The elements, items and pixel data fragments read.
    uint64_t elements_ = 0, items_ = 0, fragments_ = 0;
};

// The walk of WalkRefusal over a file.
std::string Refusal(FileSource& file, const std::string& path, WalkExtent extent,
                    std::vector<uint32_t>* unknown);

}  // namespace

std::string WalkRefusal(const std::string& path, WalkExtent extent, std::vector<uint32_t>* unknown) {
    FileSource file(path);
    return Refusal(file, path, extent, unknown);
}

std::string WalkRefusal(const std::string& path, const uint8_t* head, size_t headSize, uint64_t fileSize,
                        WalkExtent extent, std::vector<uint32_t>* unknown) {
    FileSource file(path, head, headSize, fileSize);
    return Refusal(file, path, extent, unknown);
}

namespace {

// Why a walk of a data set held in memory refuses it: in memory, DCMTK allocates each value whole
// before it reads it.
std::string InMemoryRefusal(const Walker& walker) {
    if (walker.unsafe()) return walker.why();
    return "element " + TagText(walker.current()) + " is declared longer than the data left";
}

// Why a walk of a deflated data set refuses it; empty when it does not. sure: the walk started where
// DCMTK starts the data set (a walk from a place it may not start at meets bytes that are no deflate
// data, or data that end anywhere).
std::string DeflatedRefusal(const Walker& walker, const DeflatedSource& inflated, bool sure) {
    if (walker.unsafe()) return walker.why();
    if (sure && inflated.damaged())
        return "its deflated data set cannot be inflated beyond its byte " + std::to_string(inflated.Tell()) +
               ": the deflate data are damaged";
    if (walker.pastEnd())
        return "element " + TagText(walker.current()) +
               " of its deflated data set is declared longer than the data left";
    if (!sure) return std::string();
    if (walker.cut() && walker.cutInTag())
        return "its deflated data set ends inside the header of an element or item" +
               (walker.any() ? " after element " + TagText(walker.current()) : std::string());
    if (walker.cut())
        return "its deflated data set ends inside the header of element " + TagText(walker.current());
    return std::string();
}

std::string Refusal(FileSource& file, const std::string& path, WalkExtent extent,
                    std::vector<uint32_t>* unknown) {
    if (!file.good()) return std::string();
    const bool header = extent == WalkExtent::kHeader;
    // Parsed from memory (no file to read values from later), DCMTK allocates every value whole
    // before it reads it: a length past the end of the bytes is refused here.
    const bool inMemory = path.empty();
    // The meta header follows a 128-byte preamble and "DICM", or starts the file.
    uint8_t start[132];
    if (file.Peek(start, sizeof start) && std::memcmp(start + 128, "DICM", 4) == 0) file.Seek(sizeof start);
    uint8_t head[6];
    if (!file.Peek(head, sizeof head)) return std::string();
    const bool metaBigEndian = U16(head, false) != 0x0002 && U16(head, true) == 0x0002;
    const Syntax metaSyntax{LooksLikeVr(head + 4), metaBigEndian};
    MetaInfo meta;
    std::vector<uint64_t> starts;
    if (U16(head, metaBigEndian) == 0x0002) {
        Walker walker(file);
        walker.Elements(metaSyntax, kNoEnd, false, 0, true, &meta);
        if (walker.unsafe() || (inMemory && walker.pastEnd())) return InMemoryRefusal(walker);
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
            if (beyond.unsafe() || (inMemory && beyond.pastEnd())) return InMemoryRefusal(beyond);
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
                Allowance allowance(file.Size() > at ? file.Size() - at : 0);
                Walker walker(inflated, noted, &allowance, header);
                walker.Elements(syntax, kNoEnd, false, 0);
                // An inflated stream cannot be read again later: DCMTK allocates each value whole
                // before reading it, whatever length it declares.
                const std::string why = DeflatedRefusal(walker, inflated, sure);
                if (!why.empty()) return why;
            } else {
                file.Seek(at);
                Walker walker(file, noted, nullptr, header);
                walker.Elements(syntax, kNoEnd, false, 0);
                // Only a guess of syntax or start can be wrong without making the file damaged.
                if (walker.unsafe() || (inMemory && sure && walker.pastEnd())) return InMemoryRefusal(walker);
            }
        }
    }
    return std::string();
}

}  // namespace

Inflation InflateDataSet(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    bytes.clear();
    why.clear();
    FileSource file(path);
    uint8_t start[132];
    if (!file.good() || !file.Peek(start, sizeof start) || std::memcmp(start + 128, "DICM", 4) != 0)
        return Inflation::kOther;
    uint8_t first[6];
    file.Seek(sizeof start);
    if (!file.Peek(first, sizeof first) || U16(first, false) != 0x0002 || !LooksLikeVr(first + 4))
        return Inflation::kOther;  // a meta header of another encoding: DCMTK's road
    MetaInfo meta;
    Walker walker(file);
    walker.Elements(Syntax{true, false}, kNoEnd, false, 0, true, &meta);
    const uint64_t end = file.Tell();
    // Where DCMTK would start the data set elsewhere (stray elements within the group length, a
    // length that ends inside an element), its own road is taken.
    if (walker.unsafe() || walker.pastEnd() || walker.cut() || meta.groupLengthEnd != end ||
        DcmXfer(meta.transferSyntax.c_str()).getStreamCompression() != ESC_zlib || end > (1u << 20))
        return Inflation::kOther;
    std::vector<uint8_t> original(static_cast<size_t>(end));
    file.Seek(0);
    if (!file.Read(original.data(), original.size())) return Inflation::kOther;
    // The meta header's elements as stored, the transfer syntax named anew and the group length
    // counted again.
    static const char kExplicit[] = "1.2.840.10008.1.2.1";  // and its padding NUL: 20 bytes
    std::vector<uint8_t> elements;
    for (size_t at = sizeof start; at < original.size();) {
        const uint8_t* e = original.data() + at;
        const bool shortLength = ShortLengthVr(reinterpret_cast<const char*>(e + 4));
        const size_t header = shortLength ? 8 : 12;
        if (at + header > original.size()) return Inflation::kOther;
        const size_t length = shortLength ? U16(e + 6, false) : U32(e + 8, false);
        if (length > original.size() - at - header) return Inflation::kOther;
        const uint16_t element = U16(e + 2, false);
        if (element == 0x0010) {
            const uint8_t syntax[] = {0x02, 0x00, 0x10, 0x00, 'U', 'I', sizeof kExplicit, 0x00};
            elements.insert(elements.end(), syntax, syntax + sizeof syntax);
            elements.insert(elements.end(), kExplicit, kExplicit + sizeof kExplicit);
        } else if (element != 0x0000) {
            elements.insert(elements.end(), e, e + header + length);
        }
        at += header + length;
    }
    const uint32_t groupLength = static_cast<uint32_t>(elements.size());
    const uint8_t group[] = {0x02,
                             0x00,
                             0x00,
                             0x00,
                             'U',
                             'L',
                             0x04,
                             0x00,
                             static_cast<uint8_t>(groupLength),
                             static_cast<uint8_t>(groupLength >> 8),
                             static_cast<uint8_t>(groupLength >> 16),
                             static_cast<uint8_t>(groupLength >> 24)};
    bytes.assign(start, start + sizeof start);
    bytes.insert(bytes.end(), group, group + sizeof group);
    bytes.insert(bytes.end(), elements.begin(), elements.end());
    // The data set is walked as WalkRefusal walks it, and what the walk inflates is kept: one
    // inflation, nothing inflated past where the walk refuses.
    DeflatedSource inflated(path, end, &bytes);
    if (!inflated.good()) {
        bytes.clear();
        return Inflation::kOther;
    }
    Allowance allowance(file.Size() - end);
    Walker dataSet(inflated, nullptr, &allowance);
    dataSet.Elements(Syntax{true, false}, kNoEnd, false, 0);
    why = DeflatedRefusal(dataSet, inflated, true);
    // Deflate data cut short DCMTK's parse refuses, saying where: its road says so.
    const Inflation done = !why.empty()       ? Inflation::kRefused
                           : inflated.ended() ? Inflation::kDone
                                              : Inflation::kOther;
    if (done != Inflation::kDone) bytes.clear();
    return done;
}

}  // namespace quordcmtk::detail
