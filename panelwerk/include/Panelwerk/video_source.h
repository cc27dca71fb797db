// Frames from a video capture device: the source interface behind the video capture component,
// the Video4Linux2 source (the first capture device of the machine), a synthetic test-pattern
// source, and the conversion of a device frame (YUYV, MJPEG, RGB24, BGR24, GREY) into an RGB
// picture. Nothing here touches the screen.
#pragma once

#include <Standard/std_raster.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A device frame as it came: its pixel format (a V4L2 four-character code) and bytes.
struct TVideoFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    std::vector<uint8_t> bytes;
    int64_t timestampMicroseconds = 0;  // on the source's own clock
};

// What a source offers beside frames. No device here has dialogs of its own: those flags stay
// false for the Video4Linux2 source.
struct TVideoCaps {
    bool hasOverlay = false;
    bool hasDlgVideoDisplay = false;
    bool hasDlgVideoSource = false;
    bool hasDlgVideoFormat = false;
};

class TVideoFrameSource {
  public:
    virtual ~TVideoFrameSource() = default;
    // Starts streaming; false, with a message for the user, when no frame can come.
    [[nodiscard]] virtual bool Open(std::string& error) = 0;
    // The next frame (waits for it, a few seconds at most); false, with the reason, when none came.
    [[nodiscard]] virtual bool Grab(TVideoFrame& frame, std::string& error) = 0;
    virtual void Close() = 0;
    virtual TVideoCaps Caps() const = 0;
    // A frame can be grabbed without waiting (the live preview takes only those, so a slow device
    // never holds up the screen).
    virtual bool FrameReady() const { return true; }
};

// Four-character codes of the formats read here (as V4L2 names them).
constexpr uint32_t kVideoFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kVideoYUYV = kVideoFourCC('Y', 'U', 'Y', 'V');
constexpr uint32_t kVideoMJPEG = kVideoFourCC('M', 'J', 'P', 'G');
constexpr uint32_t kVideoRGB24 = kVideoFourCC('R', 'G', 'B', '3');
constexpr uint32_t kVideoBGR24 = kVideoFourCC('B', 'G', 'R', '3');
constexpr uint32_t kVideoGREY = kVideoFourCC('G', 'R', 'E', 'Y');

// The frame as an RGB picture (rows from the top). YUYV is read as ITU-R BT.601 video range.
// False, with the reason, for another format or bytes that do not hold the frame's size (an MJPEG
// picture must state the frame's size and be whole).
[[nodiscard]] bool Video_FrameToImage(const TVideoFrame& frame, Std_RasterImage& image, std::string& error);

// The capture devices of the folder ("/dev"): the video<n> nodes, in the order of n, that answer
// as Video4Linux2 devices able to capture video.
std::vector<std::string> Video_CaptureDevices(const std::string& folder = "/dev");

// Video4Linux2 streaming capture (memory-mapped buffers) from one device node, or, with an empty
// name, from the first capture device found. Prefers YUYV, then MJPEG, RGB24, BGR24 and GREY, at
// 640 x 480 when the device offers it, and asks for 15 frames a second.
class TV4L2FrameSource final : public TVideoFrameSource {
  public:
    explicit TV4L2FrameSource(std::string device = "", std::string folder = "/dev");
    ~TV4L2FrameSource() override;
    [[nodiscard]] bool Open(std::string& error) override;
    [[nodiscard]] bool Grab(TVideoFrame& frame, std::string& error) override;
    void Close() override;
    TVideoCaps Caps() const override { return caps; }
    bool FrameReady() const override;

  private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    std::string device;
    std::string folder;
    int fd = -1;
    bool streaming = false;
    uint32_t width = 0, height = 0, pixelFormat = 0;
    uint32_t stride = 0;  // bytes per row as the driver lays frames out
    std::vector<Buffer> buffers;
    TVideoCaps caps;
};

// A moving colour-bar pattern in YUYV (or any format it is given bytes for): frame n has the bars
// shifted n pixels, timestamps step by the frame interval. After maxFrames frames (0: never) Grab
// fails as an unplugged camera would; onGrab runs after each frame (tests press keys there).
class TVideoTestSource final : public TVideoFrameSource {
  public:
    TVideoTestSource(uint32_t width = 640, uint32_t height = 480, uint32_t frameMicroseconds = 66667);
    [[nodiscard]] bool Open(std::string& error) override;
    [[nodiscard]] bool Grab(TVideoFrame& frame, std::string& error) override;
    void Close() override { open = false; }
    TVideoCaps Caps() const override { return caps; }

    TVideoCaps caps;
    bool failOpen = false;  // Open refuses, as with no device
    size_t maxFrames = 0;
    size_t framesGiven = 0;
    std::function<void(size_t frameNumber)> onGrab;
    // The RGB colour of column x of frame n (the pattern's truth for tests).
    static void PatternColour(uint32_t x, size_t n, uint32_t width, uint8_t rgb[3]);

  private:
    uint32_t width, height, interval;
    bool open = false;
};

struct TVideoRecording {
    bool ok = false;    // the AVI file is whole, holds at least one frame and replaced the target
    size_t frames = 0;  // frames written
    std::string error;  // why not, for the user
};

// Records frames of an open source into the AVI file path, one frame every microSecPerFrame on
// the source's clock (faster sources have frames left out), until stop() answers true, the
// source gives no more frames or the file is full (4 GiB). YUYV and MJPEG frames are stored as
// they came ('YUY2', 'MJPG'), the others as 24-bit bitmaps. onFrame sees each frame kept.
TVideoRecording Video_RecordAvi(TVideoFrameSource& source, const std::string& path, uint32_t microSecPerFrame,
                                const std::function<bool()>& stop,
                                const std::function<void(const TVideoFrame&)>& onFrame = {});
