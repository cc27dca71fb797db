// Pixel entries (13, 15, 11): the sample type and frame size of a file's pixels, and their values
// read into the caller's buffers. Native monochrome pixels are copied straight from the element.
// Compressed pixel data are weighed once per parse, then each frame is decoded once by the read
// that delivers it, its decoder's verdict taken there; monochrome frames are copied from the
// decoded cells. Colour conversion goes through DicomImage.
#include <QuorDcmtk/quordcmtk.h>

#include <limits>

#include "pixels/qd_decode.h"
#include "pixels/qd_encapsulated.h"
#include "pixels/qd_pixel_description.h"

namespace quordcmtk {
using namespace pixels;
using detail::kMaxDecodedValues;
using detail::LoadDepth;
using detail::LoadShared;
using detail::SharedFile;
using detail::TextForm;

// An empty result covers two cases: WeighedFacts found no shortfall, or the file could not be
// loaded. Only an exception gives the text "cannot be read".
std::string EncapsulatedFramesShortfall(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return std::string();
        return WeighedFacts(*file).shortfall;
    } catch (...) {
        return "cannot be read";
    }
}

// The text belongs to the calling thread, and ReadPixels and ReadPixelsAs32 clear it as they
// start, so ask on the thread that read, before its next read. It can be empty after a failed read
// too, for instance when the file did not load or valueCount was 0.
std::string PixelReadFailure() {
    return ReadFailure();
}

// kNoPixelData does not prove that the element is absent: a failed load gives it, and so does
// TypeOf for compressed pixels without a registered decoder.
short GetPixelType(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return kNoPixelData;
        return TypeOf(Describe(*file));
    } catch (...) {
        return kNoPixelData;
    }
}

// Counts one frame, whatever the number of frames: 512 rows by 512 columns by 3 samples give
// 786432. TypeOf is not asked, so a count above 0 does not promise readable pixels. The limit of
// 2^28 also keeps the cast within a 32-bit long.
long GetFrameValueCount(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kIgnored);
        if (!file) return 0;
        PixelDescription d = Describe(*file);
        if (d.FrameValues() > kMaxDecodedValues) return 0;
        return static_cast<long>(d.FrameValues());
    } catch (...) {
        return 0;
    }
}

// pixelType picks both the member of buffers that is filled and the type values are clamped to; it
// need not be what GetPixelType returns. A stored 300 read as kUnsigned8 arrives as 255.
bool ReadPixels(const std::string& path, short pixelType, const PixelBuffers& buffers, size_t valueCount,
                double* minimum, double* maximum, int firstFrame, int frameCount, size_t* written) {
    if (written) *written = 0;
    ReadFailure().clear();
    try {
        // Declared first in the block, so it is destroyed last: the kept blocks are trimmed after
        // loaded lets go of the file, on early returns and exceptions alike.
        TrimAfterRead trim;
        if (valueCount == 0) return false;
        SharedFile loaded = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!loaded) return false;
        DcmFileFormat& file = *loaded;
        PixelDescription d = Describe(file);
        if (!Readable(d)) return false;
        switch (pixelType) {
            case kUnsigned8:
                return ReadInto(file, d, buffers.u8, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kSigned8:
                return ReadInto(file, d, buffers.s8, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kUnsigned16:
                return ReadInto(file, d, buffers.u16, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kSigned16:
                return ReadInto(file, d, buffers.s16, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kUnsigned32:
                return ReadInto(file, d, buffers.u32, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            case kSigned32:
                return ReadInto(file, d, buffers.s32, valueCount, minimum, maximum, firstFrame, frameCount,
                                written);
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

// Delivers samples of 8 or 16 bits in a 32-bit buffer, still clamped to the range of pixelType and
// not to that of int32_t: as kUnsigned8, a stored -5 becomes 0 and 300 becomes 255.
bool ReadPixelsAs32(const std::string& path, short pixelType, int32_t* out, size_t valueCount,
                    double* minimum, double* maximum, int firstFrame, int frameCount, size_t* written) {
    if (written) *written = 0;
    ReadFailure().clear();
    int64_t lowest = 0, highest = 0;
    switch (pixelType) {
        case kUnsigned8: highest = std::numeric_limits<uint8_t>::max(); break;
        case kSigned8:
            lowest = std::numeric_limits<int8_t>::lowest(), highest = std::numeric_limits<int8_t>::max();
            break;
        case kUnsigned16: highest = std::numeric_limits<uint16_t>::max(); break;
        case kSigned16:
            lowest = std::numeric_limits<int16_t>::lowest(), highest = std::numeric_limits<int16_t>::max();
            break;
        // The 32-bit types end here, before the file is loaded and with no failure text; the upper
        // half of the kUnsigned32 range would not fit int32_t.
        default: return false;
    }
    try {
        TrimAfterRead trim;
        if (valueCount == 0) return false;
        SharedFile loaded = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!loaded) return false;
        const PixelDescription d = Describe(*loaded);
        if (!Readable(d)) return false;
        return ReadInto(*loaded, d, out, valueCount, minimum, maximum, firstFrame, frameCount, written,
                        lowest, highest);
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
