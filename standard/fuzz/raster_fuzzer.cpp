// Feeds arbitrary bytes to the bitmap, JPEG, PNG and PNM decoders. A bitmap that decodes must survive the
// round trip: written again as 24 bits and read back, it gives the same pixels.
#include <Standard/std_raster.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Std_RasterImage image;
    std::string error;
    if (Std_DecodeBmp(data, size, image, error)) {
        if (image.samples.size() != size_t{image.width} * image.height * 3) std::abort();
        const std::vector<uint8_t> again = Std_EncodeBmp(image, 24);
        Std_RasterImage back;
        if (!Std_DecodeBmp(again.data(), again.size(), back, error) || back.samples != image.samples)
            std::abort();
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }
    Std_RasterImage jpeg;
    if (Std_DecodeJpeg(data, size, jpeg, error) &&
        jpeg.samples.size() != size_t{jpeg.width} * jpeg.height * static_cast<size_t>(jpeg.channels))
        std::abort();
    Std_RasterImage png;
    error.clear();
    if (Std_DecodePng(data, size, png, error)) {
        if (png.channels != 4 || png.samples.size() != size_t{png.width} * png.height * 4) std::abort();
    } else if (error.empty() || !png.samples.empty()) {
        std::abort();
    }
    Std_RasterImage pnm;
    error.clear();
    if (Std_DecodePnm(data, size, pnm, error)) {
        if (pnm.samples.size() != size_t{pnm.width} * pnm.height * static_cast<size_t>(pnm.channels))
            std::abort();
    } else if (error.empty() || !pnm.samples.empty()) {
        std::abort();
    }
    return 0;
}
