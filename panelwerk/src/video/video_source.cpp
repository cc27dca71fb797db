/*
 * Delivers video frames from a V4L2 device or a generated test pattern, converts them to raster
 * images and records them as AVI. A source must be opened before Grab, which fills a TVideoFrame
 * with packed bytes, size, pixel format and a timestamp in microseconds. The device source shares
 * mapped buffers with the driver: a buffer is dequeued, copied and queued again within one Grab.
 * Video_RecordAvi pulls frames from either source, thins them out by timestamp and stores YUYV and
 * MJPEG as they come; other formats go through Video_FrameToImage first.
 */
#include <Panelwerk/video_source.h>
#include <Standard/std_avi.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Limits before narrowing: 300 becomes 255, where a bare cast would wrap to 44.
uint8_t Clip(int value) {
    return uint8_t(std::clamp(value, 0, 255));
}

// Repeats a call that a signal interrupted. Other failures come back as -1 with errno intact,
// which Grab needs to tell EAGAIN from a stopped device.
int Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Spells a pixel format code for messages, lowest byte first: 0x56595559 gives YUYV. Bytes that
// are not printable ASCII become a question mark.
std::string FourCCText(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((code >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

bool IsCaptureDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability cap{};
    const bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok) return false;
    // capabilities describes the whole physical device, device_caps just the node that was opened.
    // A camera may have further nodes that deliver no pictures, so the node's own flags decide
    // where the driver gives them.
    const uint32_t what = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (what & V4L2_CAP_VIDEO_CAPTURE) && (what & V4L2_CAP_STREAMING);
}

}  // namespace

// Converts one frame to 8-bit samples, rows packed without padding. On failure it returns false
// with the reason in error. Grey input, raw or JPEG, is spread over three equal channels.
bool Video_FrameToImage(const TVideoFrame& frame, Std_RasterImage& image, std::string& error) {
    // Multiplied in 64 bits: 65536 by 65536 would come out as 0 in 32 bits and hide an oversized
    // frame.
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    if (pixels == 0 || pixels > kStdRasterMaxPixels) {
        error = "The video frame has no usable size.";
        return false;
    }
    // Guards the reads below: a frame may hold more bytes than its format needs, but not fewer.
    const auto needs = [&](uint64_t bytes) {
        if (frame.bytes.size() >= bytes) return true;
        error = "The video frame is incomplete.";
        return false;
    };
    const uint8_t* in = frame.bytes.data();
    switch (frame.pixelFormat) {
        case kVideoYUYV: {
            // Two neighbouring pixels share one pair of colour values, so an odd width cannot be
            // read. In that case needs() is not called and the message is set here; otherwise it
            // has set its own.
            if (frame.width % 2 != 0 || !needs(pixels * 2)) {
                if (frame.width % 2 != 0) error = "The video frame has no usable size.";
                return false;
            }
            image.width = frame.width;
            image.height = frame.height;
            image.channels = 3;
            image.samples.resize(pixels * 3);
            uint8_t* out = image.samples.data();
            for (uint64_t pair = 0; pair < pixels / 2; ++pair, in += 4) {
                // The four bytes are Y0, U, Y1, V. The factors are the BT.601 video-range ones
                // times 256, with 128 added to round before the shift by 8. With U = V = 128, Y =
                // 16 gives 0, and Y = 235 gives (298 * 219 + 128) >> 8 = 255.
                const int d = in[1] - 128, e = in[3] - 128;
                const int red = 409 * e + 128, green = -100 * d - 208 * e + 128, blue = 516 * d + 128;
                for (int k = 0; k < 2; ++k) {
                    const int c = 298 * (in[2 * k] - 16);
                    *out++ = Clip((c + red) >> 8);
                    *out++ = Clip((c + green) >> 8);
                    *out++ = Clip((c + blue) >> 8);
                }
            }
            return true;
        }
        case kVideoRGB24:
        case kVideoBGR24: {
            if (!needs(pixels * 3)) return false;
            image.width = frame.width;
            image.height = frame.height;
            image.channels = 3;
            image.samples.assign(in, in + pixels * 3);
            if (frame.pixelFormat == kVideoBGR24)
                for (uint64_t i = 0; i < pixels * 3; i += 3)
                    std::swap(image.samples[i], image.samples[i + 2]);
            return true;
        }
        case kVideoGREY: {
            if (!needs(pixels)) return false;
            image.width = frame.width;
            image.height = frame.height;
            image.channels = 3;
            image.samples.resize(pixels * 3);
            for (uint64_t i = 0; i < pixels; ++i) std::memset(&image.samples[3 * i], in[i], 3);
            return true;
        }
        case kVideoMJPEG: {
            Std_RasterImage decoded;
            // The stream's own header must state the device's format before a buffer is made for it.
            if (!Std_DecodeJpeg(in, frame.bytes.size(), decoded, error, frame.width, frame.height))
                return false;
            // A grey JPEG decodes to one channel, so each sample is repeated three times.
            if (decoded.channels == 1) {
                image.width = decoded.width;
                image.height = decoded.height;
                image.channels = 3;
                image.samples.resize(decoded.samples.size() * 3);
                for (size_t i = 0; i < decoded.samples.size(); ++i)
                    std::memset(&image.samples[3 * i], decoded.samples[i], 3);
            } else {
                image = std::move(decoded);
            }
            return true;
        }
        default:
            error = "The video format " + FourCCText(frame.pixelFormat) + " is not supported.";
            return false;
    }
}

// Lists the capture devices of a folder in the order of their numbers, so that video2 comes before
// video10. Each candidate is opened briefly to ask what it can do.
std::vector<std::string> Video_CaptureDevices(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // With the error code, a folder that is absent or unreadable ends the loop instead of
    // throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Accepts "video" followed by one to seven digits; the length limit keeps std::stol below
        // from overflowing.
        if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 12) continue;
        if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        found.emplace_back(std::stol(name.substr(5)), it->path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (const auto& [number, path] : found)
        if (IsCaptureDevice(path)) devices.push_back(path);
    return devices;
}

TV4L2FrameSource::TV4L2FrameSource(std::string deviceName, std::string deviceFolder)
    : device(std::move(deviceName)), folder(std::move(deviceFolder)) {}

TV4L2FrameSource::~TV4L2FrameSource() {
    Close();
}

// Opens the named device, or the first capture device of the folder when no name was given, then
// settles format, rate and buffers and starts the stream. It closes first, so it may be called
// again on an open source.
bool TV4L2FrameSource::Open(std::string& error) {
    Close();
    std::string path = device;
    if (path.empty()) {
        const std::vector<std::string> devices = Video_CaptureDevices(folder);
        if (devices.empty()) {
            error = "No video capture device was found.";
            return false;
        }
        path = devices.front();
    }
    // Every failure from here on goes through this, so that a half-opened device is released. The
    // message is built before Close() runs, while errno still belongs to the failed call.
    const auto fail = [&](const std::string& what) {
        error = what;
        Close();
        return false;
    };
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("Cannot open the video device " + path + ": " + std::strerror(errno) + ".");
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return fail(path + " is not a video capture device.");
    const uint32_t what = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(what & V4L2_CAP_VIDEO_CAPTURE) || !(what & V4L2_CAP_STREAMING))
        return fail(path + " is not a video capture device.");
    caps = TVideoCaps{};
    caps.hasOverlay = (what & V4L2_CAP_VIDEO_OVERLAY) != 0;

    // The first format of our preference that the device lists.
    static const uint32_t preferred[] = {kVideoYUYV, kVideoMJPEG, kVideoRGB24, kVideoBGR24, kVideoGREY};
    std::vector<uint32_t> offered;
    // The driver ends the list by failing the call for an index past its last format; 64 bounds
    // the loop in case it does not.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
        offered.push_back(desc.pixelformat);
    }
    uint32_t chosen = 0;
    for (uint32_t code : preferred)
        if (std::find(offered.begin(), offered.end(), code) != offered.end()) {
            chosen = code;
            break;
        }
    if (!chosen) return fail("The video device " + path + " offers no format that can be shown.");
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 640;
    format.fmt.pix.height = 480;
    format.fmt.pix.pixelformat = chosen;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may change the requested values and writes back what it really set. Another size
    // is accepted, so width, height and stride are read after this call; another pixel format is
    // refused.
    if (Ioctl(fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != chosen)
        return fail("The video device " + path + " refused the format " + FourCCText(chosen) + ".");
    width = format.fmt.pix.width;
    height = format.fmt.pix.height;
    pixelFormat = chosen;
    stride = format.fmt.pix.bytesperline;
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rate.parm.capture.timeperframe = {1, 15};
    Ioctl(fd, VIDIOC_S_PARM, &rate);  // a device with a fixed rate keeps it: frames are then left out

    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant fewer buffers than asked for. At least two are required, so that one
    // can be filled while another is being read.
    if (Ioctl(fd, VIDIOC_REQBUFS, &request) != 0 || request.count < 2)
        return fail("The video device " + path + " cannot stream frames.");
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0)
            return fail("The video device " + path + " cannot stream frames.");
        void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED) return fail("The video device " + path + " cannot stream frames.");
        // Noted before the buffer is queued, so that Close() unmaps it if queuing fails.
        buffers.push_back({start, buffer.length});
        if (Ioctl(fd, VIDIOC_QBUF, &buffer) != 0)
            return fail("The video device " + path + " cannot stream frames.");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd, VIDIOC_STREAMON, &type) != 0)
        return fail("The video device " + path + " cannot stream frames.");
    // Set after a successful start, because Close() stops the stream just when this is true.
    streaming = true;
    return true;
}

// Waits for the next usable frame and copies it into the caller's frame. Damaged frames are passed
// over and the wait begins again; three seconds without a frame, or a failing device, return
// false.
bool TV4L2FrameSource::Grab(TVideoFrame& frame, std::string& error) {
    if (fd < 0 || !streaming) {
        error = "The video device is not open.";
        return false;
    }
    for (;;) {
        // The set and the timeout are built anew in each round, because select() overwrites both
        // on Linux.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        timeval wait{3, 0};
        const int r = ::select(fd + 1, &ready, nullptr, nullptr, &wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = "The video device sends no frame.";
            return false;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd, VIDIOC_DQBUF, &buffer) != 0) {
            // The descriptor does not block, so a wake-up with no buffer to take is no error: wait
            // again.
            if (errno == EAGAIN) continue;
            error = std::string("The video device stopped: ") + std::strerror(errno) + ".";
            return false;
        }
        // The index is checked first, since the later tests use it to reach into buffers.
        bool good = buffer.index < buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR) &&
                    buffer.bytesused <= buffers[buffer.index].length && buffer.bytesused > 0;
        if (good) {
            const auto* start = static_cast<const uint8_t*>(buffers[buffer.index].start);
            frame.width = width;
            frame.height = height;
            frame.pixelFormat = pixelFormat;
            // MJPEG also gets 3 here, which has no effect: compressed frames are excluded from the
            // row packing below.
            const size_t pixelBytes = pixelFormat == kVideoYUYV ? 2 : pixelFormat == kVideoGREY ? 1 : 3;
            const size_t row = size_t{width} * pixelBytes;
            // A YUYV row of 638 pixels takes 1276 bytes; with a stride of 1280, the last 4 bytes
            // of each row are dropped. A short buffer yields just its whole rows, and
            // Video_FrameToImage then rejects the frame as incomplete.
            if (pixelFormat != kVideoMJPEG && stride > row) {
                // Rows padded by the driver: packed here, as every reader of frames expects.
                const size_t rows = std::min<size_t>(height, buffer.bytesused / stride);
                frame.bytes.resize(rows * row);
                for (size_t y = 0; y < rows; ++y) std::memcpy(&frame.bytes[y * row], start + y * stride, row);
            } else {
                frame.bytes.assign(start, start + buffer.bytesused);
            }
            frame.timestampMicroseconds =
                int64_t(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec;
        }
        // Done for damaged frames too, or the driver would run out of buffers. After this call it
        // may overwrite the memory, so the copy has to come first.
        if (Ioctl(fd, VIDIOC_QBUF, &buffer) != 0) {
            error = std::string("The video device stopped: ") + std::strerror(errno) + ".";
            return false;
        }
        if (good) return true;
    }
}

// Asks without waiting whether a frame can be fetched. An error state without a readable frame
// counts as not ready.
bool TV4L2FrameSource::FrameReady() const {
    if (fd < 0 || !streaming) return false;
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

// Releases in the reverse order of Open: the stream is stopped, the buffers unmapped, then the
// descriptor closed. The fields are reset on the way, so a repeated call, or one on a source that
// was not opened, does nothing.
void TV4L2FrameSource::Close() {
    if (fd >= 0 && streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Ioctl(fd, VIDIOC_STREAMOFF, &type);
    }
    streaming = false;
    for (const Buffer& buffer : buffers) ::munmap(buffer.start, buffer.length);
    buffers.clear();
    if (fd >= 0) ::close(fd);
    fd = -1;
}

TVideoTestSource::TVideoTestSource(uint32_t w, uint32_t h, uint32_t frameMicroseconds)
    : width(w), height(h), interval(frameMicroseconds) {}

bool TVideoTestSource::Open(std::string& error) {
    if (failOpen) {
        error = "No video capture device was found.";
        return false;
    }
    open = true;
    // Timestamps and pattern depend on this count, so each opening replays the same sequence.
    framesGiven = 0;
    return true;
}

// Eight vertical bars that move one pixel to the left with each frame, wrapping round. With w =
// 640 a bar is 80 pixels wide: x = 79 is in bar 0 for n = 0 and in bar 1 for n = 1. w must not be
// 0.
void TVideoTestSource::PatternColour(uint32_t x, size_t n, uint32_t w, uint8_t rgb[3]) {
    static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const uint32_t bar = uint32_t(((uint64_t{x} + n) % w) * 8 / w);
    std::memcpy(rgb, bars[bar], 3);
}

bool TVideoTestSource::Grab(TVideoFrame& frame, std::string& error) {
    // A maxFrames of 0 sets no limit.
    if (!open || (maxFrames && framesGiven >= maxFrames)) {
        error = "The video device sends no frame.";
        return false;
    }
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = kVideoYUYV;
    frame.timestampMicroseconds = int64_t(framesGiven) * interval;
    frame.bytes.resize(size_t{width} * height * 2);
    uint8_t* row = frame.bytes.data();
    // Builds the first row alone, two pixels per step; the rows below are copies of it.
    for (uint32_t x = 0; x + 1 < width; x += 2) {
        uint8_t a[3], b[3];
        PatternColour(x, framesGiven, width, a);
        PatternColour(x + 1, framesGiven, width, b);
        const auto y = [](const uint8_t* c) {
            // The reverse of the conversion in Video_FrameToImage: black gives 16, and white gives
            // 16 + ((220 * 255 + 128) >> 8) = 235.
            return Clip(16 + ((66 * c[0] + 129 * c[1] + 25 * c[2] + 128) >> 8));
        };
        // The two pixels share one U and one V, which are therefore taken from their average
        // colour.
        const int r = (a[0] + b[0]) / 2, g = (a[1] + b[1]) / 2, bl = (a[2] + b[2]) / 2;
        row[2 * x] = y(a);
        row[2 * x + 1] = Clip(128 + ((-38 * r - 74 * g + 112 * bl + 128) >> 8));
        row[2 * x + 2] = y(b);
        row[2 * x + 3] = Clip(128 + ((112 * r - 94 * g - 18 * bl + 128) >> 8));
    }
    for (uint32_t line = 1; line < height; ++line)
        std::memcpy(row + size_t{line} * width * 2, row, size_t{width} * 2);
    // The callback gets this frame's index, while framesGiven has already moved on.
    const size_t n = framesGiven++;
    if (onGrab) onGrab(n);
    return true;
}

// Records until stop returns true, the source gives no more frames or the file is full; in these
// cases what was stored so far is committed. Without a stop function it runs until one of the
// other two. stop is asked before each Grab.
TVideoRecording Video_RecordAvi(TVideoFrameSource& source, const std::string& path, uint32_t microSecPerFrame,
                                const std::function<bool()>& stop,
                                const std::function<void(const TVideoFrame&)>& onFrame) {
    TVideoRecording result;
    TVideoFrame frame;
    std::unique_ptr<Std_AviWriter> writer;
    Std_AviFormat format;
    Std_RasterImage image;
    std::vector<uint8_t> dib;
    int64_t due = 0;
    std::string grabError;
    while (!stop || !stop()) {
        if (!source.Grab(frame, grabError)) break;
        // A frame may come up to a quarter interval early. For 66667 microseconds and a source
        // twice as fast, the frame at 33333 lies before 50001 and is skipped, and the one at 66666
        // is taken.
        if (writer && frame.timestampMicroseconds < due - int64_t(microSecPerFrame) / 4) continue;  // early
        // The writer is made with the first frame, because its size and pixel format fix those of
        // the file.
        if (!writer) {
            format.width = frame.width;
            format.height = frame.height;
            format.microSecPerFrame = microSecPerFrame;
            if (frame.pixelFormat == kVideoYUYV) {
                format.compression = Std_FourCC("YUY2");
                format.bitCount = 16;
            } else if (frame.pixelFormat == kVideoMJPEG) {
                format.compression = Std_FourCC("MJPG");
            }
            writer = std::make_unique<Std_AviWriter>(path, format);
            if (!writer->Error().empty()) {
                result.error = writer->Error();
                return result;
            }
            due = frame.timestampMicroseconds;
        }
        // After a gap the schedule restarts from the late frame, so no burst follows to catch up:
        // with due at 66667 and a frame at 500000, the next due time is 500000 and not 133334.
        due = std::max(due + int64_t(microSecPerFrame), frame.timestampMicroseconds);
        bool written;
        if (format.compression != 0) {
            const bool sameSize = frame.width == format.width && frame.height == format.height;
            // The length can be checked for YUYV; the size of an MJPEG frame varies with its
            // content.
            const bool whole = frame.pixelFormat != kVideoYUYV ||
                               frame.bytes.size() == size_t{frame.width} * frame.height * 2;
            if (!sameSize || !whole) continue;  // a damaged frame is left out, not stored
            written = writer->WriteFrame(frame.bytes.data(), frame.bytes.size());
        } else {
            std::string error;
            if (!Video_FrameToImage(frame, image, error) || image.width != format.width ||
                image.height != format.height)
                continue;
            // The bitmap encoder's pixel array is the DIB frame: bottom-up BGR rows padded to 4 bytes.
            dib = Std_EncodeBmp(image, 24);
            // 54 bytes are the two BMP headers, so the offset field read next is present. It is
            // stored lowest byte first in bytes 10 to 13 and says where the pixels begin.
            if (dib.size() < 54) continue;
            const size_t pixels =
                size_t(dib[10]) | size_t(dib[11]) << 8 | size_t(dib[12]) << 16 | size_t(dib[13]) << 24;
            if (pixels > dib.size()) continue;
            written = writer->WriteFrame(dib.data() + pixels, dib.size() - pixels);
        }
        if (!written) {
            // A full file ends the recording normally and is committed below; any other write
            // failure returns without a commit.
            if (!writer->Full()) {
                result.error = writer->Error();
                return result;
            }
            break;
        }
        if (onFrame) onFrame(frame);
    }
    // No frame reached the writer: either the first Grab failed and left its reason, or stop ended
    // the loop before it.
    if (!writer) {
        result.error = grabError.empty() ? "No frame was recorded." : grabError;
        return result;
    }
    result.frames = writer->FrameCount();
    result.ok = writer->Commit();
    if (!result.ok) result.error = writer->Error();
    return result;
}
