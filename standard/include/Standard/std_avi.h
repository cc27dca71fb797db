// AVI video files: a small RIFF AVI 1.0 writer (one video stream, no audio, an idx1 index) shared
// by every deliverable that records or assembles video. Frames are stored as given: uncompressed
// bottom-up DIB rows (BI_RGB, rows padded to 4 bytes) or the bytes of a compressed or packed
// format named by its four-character code ('MJPG', 'YUY2').
// The file is written to a temporary name beside the target and renamed over it by Commit only
// when it is whole; a writer destroyed before Commit leaves the target as it was.
#pragma once

#include <Standard/std_safe_file.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Std_AviFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    // 0 (BI_RGB) for DIB rows, otherwise the four-character code of the frames' format.
    uint32_t compression = 0;
    uint16_t bitCount = 24;  // bits per pixel as the stream format states it (24 BI_RGB, 16 YUY2, 24 MJPG)
    uint32_t microSecPerFrame = 66667;
};

// 'abcd' as stored little-endian in RIFF files.
constexpr uint32_t Std_FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// Bytes of one bottom-up DIB frame: height rows of width * bitCount / 8 bytes rounded up to 4.
uint64_t Std_AviDibFrameSize(uint32_t width, uint32_t height, uint16_t bitCount);

class Std_AviWriter {
  public:
    // Creates the temporary file and writes the headers; Error() is set when that failed or the
    // format is unusable (zero or over 32767 pixels a side, zero frame time).
    Std_AviWriter(const std::string& path, const Std_AviFormat& format);
    ~Std_AviWriter();
    Std_AviWriter(const Std_AviWriter&) = delete;
    Std_AviWriter& operator=(const Std_AviWriter&) = delete;

    // Appends one frame. A BI_RGB frame must hold exactly Std_AviDibFrameSize bytes; a compressed
    // one at least one byte. False, with the reason, for a frame of the wrong size (nothing
    // written), when the file would pass the 4 GiB that RIFF sizes can state (the frames so far
    // stay committable) and after a write error (every later call fails).
    [[nodiscard]] bool WriteFrame(const uint8_t* bytes, size_t size);
    // Writes the index, fills in the counts and sizes and renames the file over the target. False,
    // target untouched, after any write error or with no frame written (unless AllowNoFrames).
    [[nodiscard]] bool Commit(bool syncToDisk = true);
    // Lets Commit write a stream of no frame: for a caller whose empty recording is a valid result
    // (an empty series of frames made into a video), not a forgotten capture.
    void AllowNoFrames(bool allow) { allowNoFrames = allow; }

    size_t FrameCount() const { return index.size(); }
    const std::string& Error() const { return error; }
    // True once a frame was refused because the file is full.
    bool Full() const { return full; }

  private:
    bool writeAt(long offset, const std::vector<uint8_t>& bytes);
    static bool WriteAll(int fd, struct iovec* parts, int count);

    struct IndexEntry {
        uint32_t offset;
        uint32_t size;
    };
    Std_AviFormat format;
    std::string target;
    std::unique_ptr<Std_SafeFile> file;
    std::vector<IndexEntry> index;
    uint64_t moviBytes = 4;  // the 'movi' list's size field: its type code, then the frame chunks
    uint32_t largestFrame = 0;
    uint32_t chunkId = 0;
    bool failed = false;
    bool full = false;
    bool allowNoFrames = false;
    std::string error;
};
