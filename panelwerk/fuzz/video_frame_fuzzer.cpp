// libFuzzer target of the video frame conversion (`Video_FrameToImage`): the first five bytes are
// the device's format (one byte choosing among the formats read and one they are not) and its
// width and height (16 bits each, little endian); the rest is the frame as the device delivered
// it. A frame that converts is a picture of the format's size, three samples a pixel.
#include <Panelwerk/video_source.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t kFormats[] = {kVideoYUYV,  kVideoMJPEG, kVideoRGB24,
                                        kVideoBGR24, kVideoGREY,  kVideoFourCC('H', '2', '6', '4')};
    if (size < 5) return 0;
    TVideoFrame frame;
    frame.pixelFormat = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    frame.width = static_cast<uint32_t>(data[1] | data[2] << 8);
    frame.height = static_cast<uint32_t>(data[3] | data[4] << 8);
    frame.bytes.assign(data + 5, data + size);
    Std_RasterImage image;
    std::string error;
    if (Video_FrameToImage(frame, image, error)) {
        if (image.width != frame.width || image.height != frame.height || image.channels != 3 ||
            image.samples.size() != size_t{image.width} * image.height * 3)
            std::abort();
    } else if (error.empty()) {
        std::abort();  // a refused frame says why
    }
    return 0;
}
