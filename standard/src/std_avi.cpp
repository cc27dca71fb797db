/*
 * Writes an AVI file with one video stream: a fixed header first, then each frame as a chunk, then
 * an index. The constructor lays down the header with zeros where totals are not yet known,
 * WriteFrame appends chunks and remembers their offsets and sizes, and Commit writes the index,
 * goes back to fill in the zeros and lets the Std_SafeFile replace the target. The header goes
 * through the stdio stream and the frames straight to its descriptor, so the two must be brought
 * into step at each change. The failed flag closes the writer for good, after an error as well as
 * after a successful Commit.
 */
#include <Standard/std_avi.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Offsets of the fields patched at Commit (the header layout below is fixed).
constexpr long kRiffSize = 4;
// 12 bytes of RIFF header, 12 of the hdrl list header and 8 of the avih chunk header put the avih
// data at 32; the frame count is 16 bytes into it, at 48. Any field added to or moved in the
// constructor's header must be followed here, or Commit overwrites the wrong bytes.
constexpr long kAvihTotalFrames = 12 + 12 + 8 + 16;
constexpr long kAvihMaxBytesPerSec = 12 + 12 + 8 + 4;
constexpr long kAvihSuggestedBuffer = 12 + 12 + 8 + 28;
// The sum is 212, where the movi list starts: avih data ends at 88, the strl list header and strh
// chunk header bring 108, strh data ends at 164, and strf with its 8-byte header ends at 212.
constexpr long kHdrlEnd = 12 + 12 + 8 + 56 + 12 + 8 + 56 + 8 + 40;
constexpr long kStrhLength = 12 + 12 + 8 + 56 + 12 + 8 + 32;
constexpr long kStrhSuggestedBuffer = kStrhLength + 4;
constexpr long kMoviSize = kHdrlEnd + 4;
constexpr long kMoviType = kHdrlEnd + 8;  // idx1 offsets count from here
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;

// Low byte first, as RIFF requires, whatever the machine's byte order; bits above the lowest 16
// are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}
std::vector<uint8_t> Le32(uint32_t value) {
    std::vector<uint8_t> out;
    Put32(out, value);
    return out;
}

}  // namespace

// Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// words, so 12 bytes instead of 9. The 64-bit arithmetic keeps large sizes from wrapping.
uint64_t Std_AviDibFrameSize(uint32_t width, uint32_t height, uint16_t bitCount) {
    const uint64_t row = (uint64_t{width} * bitCount + 31) / 32 * 4;
    return row * height;
}

Std_AviWriter::Std_AviWriter(const std::string& path, const Std_AviFormat& avi) : format(avi), target(path) {
    // The checks come before any file is created. The limit of 32767 fits the 16-bit frame
    // rectangle in strh and keeps the largest 32-bit image, 4294705156 bytes, within a uint32_t; a
    // zero frame time would make Commit divide by zero.
    if (format.width == 0 || format.height == 0 || format.width > 32767 || format.height > 32767 ||
        format.microSecPerFrame == 0 ||
        (format.compression == 0 && format.bitCount != 24 && format.bitCount != 32)) {
        failed = true;
        error = "Cannot write file \"" + path + "\". Unusable video format.";
        return;
    }
    file = std::make_unique<Std_SafeFile>(path);
    if (!file->Stream()) {
        failed = true;
        error = file->Error();
        return;
    }
    // Stream number 00 followed by db for uncompressed frames or dc for compressed ones; the same
    // id goes into every chunk header and index entry.
    chunkId = format.compression == 0 ? Std_FourCC("00db") : Std_FourCC("00dc");
    const uint32_t imageSize =
        format.compression == 0 ? uint32_t(Std_AviDibFrameSize(format.width, format.height, format.bitCount))
                                : 0;
    std::vector<uint8_t> h;
    Put32(h, Std_FourCC("RIFF"));
    Put32(h, 0);  // RIFF size, at Commit
    Put32(h, Std_FourCC("AVI "));
    Put32(h, Std_FourCC("LIST"));
    // A list's size counts from its type, here hdrl at offset 20, up to the movi list.
    Put32(h, uint32_t(kHdrlEnd - 20));
    Put32(h, Std_FourCC("hdrl"));
    Put32(h, Std_FourCC("avih"));
    Put32(h, 56);
    Put32(h, format.microSecPerFrame);
    Put32(h, 0);  // max bytes per second, at Commit
    Put32(h, 0);  // padding granularity
    Put32(h, kAvifHasIndex);
    Put32(h, 0);  // total frames, at Commit
    Put32(h, 0);  // initial frames
    Put32(h, 1);  // streams
    Put32(h, 0);  // suggested buffer size, at Commit
    Put32(h, format.width);
    Put32(h, format.height);
    for (int i = 0; i < 4; ++i) Put32(h, 0);
    Put32(h, Std_FourCC("LIST"));
    Put32(h, 4 + 8 + 56 + 8 + 40);
    Put32(h, Std_FourCC("strl"));
    Put32(h, Std_FourCC("strh"));
    Put32(h, 56);
    Put32(h, Std_FourCC("vids"));
    Put32(h, format.compression == 0 ? Std_FourCC("DIB ") : format.compression);
    Put32(h, 0);                        // flags
    Put16(h, 0);                        // priority
    Put16(h, 0);                        // language
    Put32(h, 0);                        // initial frames
    Put32(h, format.microSecPerFrame);  // scale / rate = seconds per frame
    // With 40000 microseconds per frame, 40000 / 1000000 is 0.04 seconds, or 25 frames a second.
    Put32(h, 1000000);
    Put32(h, 0);            // start
    Put32(h, 0);            // length, at Commit
    Put32(h, 0);            // suggested buffer size, at Commit
    Put32(h, 0xFFFFFFFFu);  // quality: the default
    // A sample size of 0 tells readers that frames vary in size, as compressed ones do.
    Put32(h, format.compression == 0 ? imageSize : 0);
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, format.width);
    Put16(h, format.height);
    Put32(h, Std_FourCC("strf"));
    Put32(h, 40);
    Put32(h, 40);
    Put32(h, format.width);
    Put32(h, format.height);  // positive: rows bottom-up for BI_RGB
    Put16(h, 1);
    Put16(h, format.bitCount);
    Put32(h, format.compression);
    Put32(h, format.compression == 0
                 ? imageSize
                 : uint32_t(uint64_t{format.width} * format.height * format.bitCount / 8));
    for (int i = 0; i < 4; ++i) Put32(h, 0);
    Put32(h, Std_FourCC("LIST"));
    Put32(h, 0);  // movi size, at Commit
    Put32(h, Std_FourCC("movi"));
    if (!file->Write(h.data(), h.size())) {
        failed = true;
        error = file->Error();
    }
}

Std_AviWriter::~Std_AviWriter() = default;

// Appends one frame. A frame of the wrong size or one that no longer fits is refused without
// setting failed, so the frames already written can still be committed; a write error sets it, as
// the file may then end in a partial chunk.
bool Std_AviWriter::WriteFrame(const uint8_t* bytes, size_t size) {
    if (failed) return false;
    if (format.compression == 0 ? size != Std_AviDibFrameSize(format.width, format.height, format.bitCount)
                                : size == 0) {
        error = "The frame does not match the video format.";
        return false;
    }
    // RIFF chunks start at even offsets, so an odd frame gets one pad byte: 1001 bytes take 1002,
    // while the chunk header still says 1001.
    const uint64_t padded = size + (size & 1);
    // Everything after this frame: its chunk, the index with its entry, and the headers before movi.
    const uint64_t total =
        uint64_t(kMoviType) + moviBytes + 8 + padded + 8 + 16 * (uint64_t(index.size()) + 1);
    // Sizes and offsets in the file are 32-bit. The index is counted in beforehand, so Commit
    // always has room for it.
    if (total > std::numeric_limits<uint32_t>::max()) {
        full = true;
        error = "The AVI file is full (4 GiB).";
        return false;
    }
    const uint8_t header[8] = {uint8_t(chunkId),       uint8_t(chunkId >> 8), uint8_t(chunkId >> 16),
                               uint8_t(chunkId >> 24), uint8_t(size),         uint8_t(size >> 8),
                               uint8_t(size >> 16),    uint8_t(size >> 24)};
    // Chunk header, frame and pad byte in one system call, past the stream's buffer: a frame is
    // large, and copying it through the buffer first would only add a copy.
    static const uint8_t zero = 0;
    // iovec has no const form, but writev only reads the bytes. The pad part is passed on only for
    // an odd size.
    iovec parts[3] = {{const_cast<uint8_t*>(header), 8},
                      {const_cast<uint8_t*>(bytes), size},
                      {const_cast<uint8_t*>(&zero), size & 1}};
    FILE* stream = file->Stream();
    // The flush must come first: before the first frame the header may still sit in the stream's
    // buffer and would otherwise land behind the frame.
    if (std::fflush(stream) != 0 || !WriteAll(::fileno(stream), parts, (size & 1) ? 3 : 2)) {
        failed = true;
        error = "Cannot write file \"" + target + "\". " + std::strerror(errno);
        return false;
    }
    // The offset is taken before moviBytes moves on, so it points at this frame's chunk header;
    // nothing is recorded for a frame whose write failed.
    index.push_back({uint32_t(moviBytes), uint32_t(size)});
    moviBytes += 8 + padded;
    largestFrame = std::max(largestFrame, uint32_t(size));
    return true;
}

// Repeats writev until all parts are out, since one call may write less than asked. The parts are
// changed on the way: if 500 bytes go out of parts of 8 and 1000, the first is dropped and the
// second moves on by 492, leaving 508.
bool Std_AviWriter::WriteAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t done = size_t(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

// Overwrites header bytes in place and leaves the stream just behind them, so whatever belongs at
// the end must be written before or after a new seek.
bool Std_AviWriter::writeAt(long offset, const std::vector<uint8_t>& bytes) {
    if (std::fseek(file->Stream(), offset, SEEK_SET) != 0) return false;
    return file->Write(bytes.data(), bytes.size());
}

// Without frames it returns false but leaves the writer open, unless allowNoFrames is set.
// Otherwise it ends the writer, whether it succeeds or not.
bool Std_AviWriter::Commit(bool syncToDisk) {
    if (failed) return false;
    if (index.empty() && !allowNoFrames) {
        error = "No frame was recorded.";
        return false;
    }
    std::vector<uint8_t> idx;
    idx.reserve(8 + 16 * index.size());
    Put32(idx, Std_FourCC("idx1"));
    Put32(idx, uint32_t(16 * index.size()));
    for (const IndexEntry& entry : index) {
        Put32(idx, chunkId);
        Put32(idx, kAviifKeyframe);
        Put32(idx, entry.offset);
        Put32(idx, entry.size);
    }
    const uint64_t fileSize = uint64_t(kMoviType) + moviBytes + idx.size();
    // The peak rate, as if every frame were the largest: 900000 bytes at 40000 microseconds give
    // 22500001 a second. The 1 added rounds up.
    const uint64_t perSecond = uint64_t(largestFrame) * 1000000 / format.microSecPerFrame + 1;
    const uint32_t frames = uint32_t(index.size());
    // The frames went past the stream: it is told where the file ends before the index follows.
    const bool ok =
        std::fseek(file->Stream(), 0, SEEK_END) == 0 && file->Write(idx.data(), idx.size()) &&
        writeAt(kRiffSize, Le32(uint32_t(fileSize - 8))) &&
        writeAt(kAvihMaxBytesPerSec, Le32(uint32_t(std::min<uint64_t>(perSecond, 0xFFFFFFFFu)))) &&
        writeAt(kAvihTotalFrames, Le32(frames)) && writeAt(kAvihSuggestedBuffer, Le32(largestFrame + 8)) &&
        writeAt(kStrhLength, Le32(frames)) && writeAt(kStrhSuggestedBuffer, Le32(largestFrame + 8)) &&
        writeAt(kMoviSize, Le32(uint32_t(moviBytes))) && file->Commit(syncToDisk);
    if (!ok) {
        failed = true;
        // The reason is copied before reset destroys the object that holds it.
        error = file->Error().empty() ? "Cannot write the AVI file." : file->Error();
        file.reset();
        return false;
    }
    failed = true;  // committed: no more frames
    // The file is gone from here on; the failed flag makes WriteFrame and Commit return before
    // they would use the null pointer.
    file.reset();
    return true;
}
