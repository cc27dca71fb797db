// Screenshots of the viewer and the video made from a numbered series of them.
#include <GL/gl.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Standard/std_avi.h>
#include <Standard/std_raster.h>
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/imagesloader.h>
#include <Trivista/v3d_viewer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr uint32_t kVideoMicroSecPerFrame = 66667;  // 15 frames a second
const char* const kVideoFile = "video.avi";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the alpha byte is the high byte of a BGRA word");

// Copies `rows` rows of `rowBytes` bytes from src to dst in the reverse order: OpenGL and DIB
// rows run bottom first, the engine's images top first.
void CopyRowsReversed(const unsigned char* src, unsigned char* dst, size_t rowBytes, int rows) {
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(rows - 1 - r) * rowBytes, src + size_t(r) * rowBytes, rowBytes);
}

// The Motion JPEG frame of an engine image in PXF_R8G8B8 (blue, green, red; rows top first, as a
// JPEG's); empty when the encoder fails.
std::vector<uint8_t> JpegFrame(const V3D2_IMAGE& frame, int quality, Std_RasterImage& rgb) {
    const MTH_2D_INTEGER size = frame.GetSize();
    rgb.width = unsigned(size.x);
    rgb.height = unsigned(size.y);
    rgb.channels = 3;
    rgb.samples.resize(size_t(size.x) * size_t(size.y) * 3);
    const unsigned char* bgr = frame.GetData();
    for (size_t i = 0; i < rgb.samples.size(); i += 3) {
        rgb.samples[i] = bgr[i + 2];
        rgb.samples[i + 1] = bgr[i + 1];
        rgb.samples[i + 2] = bgr[i];
    }
    std::string ignored;
    return Std_EncodeJpeg(rgb, quality, ignored);
}

}  // namespace

void V3D_VIEWER::MakeScreenshot(const std::string& folder, const std::string& name,
                                const std::string& extension, bool videoFrame) {
    ContextScope scope(*this);
    // The picture's pixels, which differ from the widget's size on a scaled screen.
    const qreal ratio = devicePixelRatioF();
    const int width = int(std::lround(this->width() * ratio));
    const int height = int(std::lround(this->height() * ratio));
    int& counter = videoFrame ? VideoFrameCount : ScreenshotCount;
    const std::string path = folder + name + std::to_string(counter) + extension;
    ++counter;
    if (context() == nullptr || width <= 0 || height <= 0)
        throw V3D_LOADING_FAILED(path, "the viewer has not been shown: there is no picture");

    V3D2_IMAGE image(MTH_2D_INTEGER(width, height), PXF_A8R8G8B8);
    unsigned char* bgra = image.GetData();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    // OpenGL's rows come bottom first, the image's top first: turned over in place. The screen
    // shows every pixel opaque, so the alpha that blending left in the colour buffer is no part of
    // the picture.
    const size_t rowBytes = size_t(width) * 4;
    std::vector<uint32_t> upperRow(static_cast<size_t>(width)), lowerRow(static_cast<size_t>(width));
    const auto opaque = [](std::vector<uint32_t>& pixels) {
        for (uint32_t& pixel : pixels) pixel |= 0xFF000000u;  // the alpha byte of little-endian BGRA
    };
    for (int r = 0; r < (height + 1) / 2; ++r) {
        unsigned char* upper = bgra + size_t(r) * rowBytes;
        unsigned char* lower = bgra + size_t(height - 1 - r) * rowBytes;
        std::memcpy(upperRow.data(), upper, rowBytes);
        std::memcpy(lowerRow.data(), lower, rowBytes);
        opaque(upperRow);
        opaque(lowerRow);
        std::memcpy(upper, lowerRow.data(), rowBytes);
        std::memcpy(lower, upperRow.data(), rowBytes);
    }
    V3D_IMAGES_LOADER::Instance()->Save(image, path);
}

bool V3D_VIEWER::MakeVideo(const std::string& folder, const std::string& name) {
    const int width4 = width() / 4 * 4;
    const int height4 = height() / 4 * 4;
    // The user's choice of compressor binds; a cancel is a failure that keeps the frame files.
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::VideoCompression;
    request.caption = "Video Compression";
    const PnlDialogAnswer choice = Pnl_AskDialog(request, this);
    if (!choice.accepted) {
        MakeVideoOut();
        return false;
    }
    const bool motionJpeg = choice.motionJpeg;
    const int quality = std::clamp(choice.quality, 1, 100);
    Std_AviFormat format;
    format.width = uint32_t(std::max(width4, 0));
    format.height = uint32_t(std::max(height4, 0));
    // Full frames (BI_RGB) or Motion JPEG: either way every frame stands alone, a key frame.
    format.compression = motionJpeg ? Std_FourCC("MJPG") : 0;
    format.bitCount = 24;
    format.microSecPerFrame = kVideoMicroSecPerFrame;
    // Written under a temporary name and renamed over "video.avi" only when whole.
    VideoWriter = std::make_shared<Std_AviWriter>(kVideoFile, format);
    VideoWriter->AllowNoFrames(true);  // no frame recorded: a video of no frame
    if (!VideoWriter->Error().empty()) {
        MakeVideoOut();
        return false;
    }
    try {
        V3D_IMAGES_LOADER& loader = *V3D_IMAGES_LOADER::Instance();
        V3D2_IMAGE frame(MTH_2D_INTEGER(width4, height4), PXF_R8G8B8);
        const size_t rowBytes = size_t(width4) * 3;  // a multiple of 4: DIB rows need no padding
        std::vector<unsigned char> dib(motionJpeg ? 0 : rowBytes * size_t(height4));
        Std_RasterImage rgb;
        for (int i = 0; i < VideoFrameCount; ++i) {
            const std::string path =
                (std::filesystem::path(folder) / (name + std::to_string(i) + ".bmp")).string();
            bool written = false;
            {
                std::unique_ptr<V3D2_IMAGE> loaded = loader.Load(path);
                frame.CopyImage(*loaded);  // nearest neighbour when the frame's size differs
                if (motionJpeg) {
                    const std::vector<uint8_t> jpeg = JpegFrame(frame, quality, rgb);
                    written = !jpeg.empty() && VideoWriter->WriteFrame(jpeg.data(), jpeg.size());
                } else {
                    CopyRowsReversed(frame.GetData(), dib.data(), rowBytes, height4);
                    written = VideoWriter->WriteFrame(dib.data(), dib.size());
                }
            }
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            if (!written) {
                MakeVideoOut();
                return false;
            }
        }
    } catch (...) {
        MakeVideoOut();
        throw;
    }
    const bool committed = VideoWriter->Commit();
    MakeVideoOut();
    return committed;
}

void V3D_VIEWER::MakeVideoOut() {
    VideoWriter.reset();  // a writer not committed removes its temporary file
    VideoFrameCount = 0;
}
