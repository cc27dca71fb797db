// The bytes the walk before a parse reads: the encodings' numbers, the VRs DCMTK reads with a short
// length, and the sources the bytes come from (a file read a block at a time, or a deflated data set
// inflated as DCMTK's parse would inflate it).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/qd_read_watch.h"

namespace quordcmtk::prescan {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
};

inline uint16_t U16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint32_t U32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint32_t>(U16(p, true)) << 16 | U16(p + 2, true)
                     : static_cast<uint32_t>(U16(p + 2, false)) << 16 | U16(p, false);
}

// DCMTK reads a VR it does not know with a 32-bit length when both characters are upper-case
// letters and with a 16-bit length otherwise (its own lower-case names aside): its own VR table says
// which. Each pair is looked up there once (a data set of many small elements asks again and again).
inline bool ShortLengthVr(const char* vr) {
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

inline bool LooksLikeVr(const uint8_t* p) {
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

// A file read through one block of memory: skipped values are never read. An open or a read that
// fails is noted (detail::NoteReadFailure).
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
        if (fd_ < 0) detail::NoteReadFailure(true, errno);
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
            if (n < 0) detail::NoteReadFailure(false, errno);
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
// the stream for each. A read of the file that fails is noted (detail::NoteReadFailure).
class DeflatedSource final : public Source {
  public:
    // copy, when given, receives every byte inflated, in order, skipped ones too.
    DeflatedSource(const std::string& path, uint64_t offset, std::vector<uint8_t>* copy = nullptr)
        : stream_(path, detail::FileIdentity{}, static_cast<offile_off_t>(offset)), copy_(copy) {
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
    // count read. The copy grows by what was inflated, never by what the value declares: data cut
    // short cost what they hold. Its room doubles as it fills, and once a quarter of the value's end
    // is held it takes the rest at once, with a block beyond it for what follows: a value held whole
    // is moved a few times, never once it is more than half held (each move holds the bytes twice).
    offile_off_t Copy(offile_off_t step) {
        const size_t end = copy_->size() + static_cast<size_t>(step);
        offile_off_t done = 0;
        while (done < step && stream_.good()) {
            const size_t at = copy_->size();
            if (at == copy_->capacity())
                copy_->reserve(at >= end / 4 ? end + kBlock : std::max(2 * at, at + kBlock));
            const size_t piece =
                std::min({copy_->capacity() - at, static_cast<size_t>(step - done), kCopyPiece});
            copy_->resize(at + piece);
            const offile_off_t got = stream_.read(copy_->data() + at, static_cast<offile_off_t>(piece));
            copy_->resize(at + static_cast<size_t>(std::max<offile_off_t>(got, 0)));
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

    static constexpr size_t kBlock = 64 * 1024;
    static constexpr size_t kCopyPiece = size_t{1} << 20;  // what Copy asks of the stream at once
    size_t chunk_ = 4 * 1024;                              // what the next refill asks of the stream
    detail::WatchedFileStream stream_;
    bool good_ = false;
    bool damaged_ = false;
    std::vector<uint8_t> block_;
    std::vector<uint8_t>* copy_;
    uint64_t start_ = 0;  // the data set's byte at block_[0]
    size_t next_ = 0;     // the next byte to read in block_
    size_t end_ = 0;      // the end of the bytes held in block_
};

}  // namespace quordcmtk::prescan
