// The image exports (2, 3): the first frame rendered through DicomImage with a window that shows
// it, written as a bitmap or a JPEG picture.
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_raster.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <fstream>
#include <memory>

#include "pixels/qd_decode.h"
#include "pixels/qd_encapsulated.h"
#include "pixels/qd_native_frames.h"
#include "pixels/qd_pixel_description.h"
#include "pixels/qd_ybr422.h"

namespace quordcmtk {
using namespace pixels;
using detail::kMaxDecodedValues;
using detail::Load;
using detail::LoadDepth;

namespace {

// Opens the first frame for export, with a window that shows the image. Compressed pixel data are
// weighed, then the first frame decoded once into the file's own data set, which is the caller's.
// lone: the three 8-bit samples of the frame's last pixel where DicomImage leaves it unwritten (see
// HasLonePixel), else empty.
std::unique_ptr<DicomImage> OpenForExport(DcmFileFormat& file, const std::string& source,
                                          std::vector<Uint32>& lone) {
    lone.clear();
    if (!Load(source, file, LoadDepth::kWholeFile, false)) return nullptr;
    PixelDescription d = Describe(file);
    if (TypeOf(d) == kNoPixelData || d.FrameValues() > kMaxDecodedValues || !NativeLengthHolds(d, 1))
        return nullptr;
    E_TransferSyntax xfer = d.xfer;
    if (d.encapsulated) {
        const detail::PixelFacts& facts = WeighedFacts(file);
        DecodedFrames layout;
        uint8_t* cells = nullptr;
        if (!facts.shortfall.empty() || !DecodeInto(file, d, facts, 0, 1, layout, cells).empty() ||
            !NativeDataSet(d, layout, 1, cells, *file.getDataset())) {
            detail::TrimKeptBlocks();
            return nullptr;
        }
        detail::TrimKeptBlocks();  // the data set holds its own copy
        xfer = EXS_LittleEndianExplicit;
    } else {
        // The first frame alone, in the file's own data set: its window and the rest stay beside it.
        if (!PutFrames(file, d, 0, 1, *file.getDataset())) return nullptr;
        xfer = EXS_LittleEndianExplicit;
        std::string why;
        if (!LonePixels(*file.getDataset(), d, 1, 8, lone, why)) return nullptr;
    }
    auto image = std::make_unique<DicomImage>(&file, xfer, 0UL, 0, 1);
    if (image->getStatus() != EIS_Normal) return nullptr;
    if (image->isMonochrome()) {
        // A width below 1 is no window (the standard asks for at least 1): the picture then spans
        // the pixels' whole range, as the viewer shows them, rather than one flat grey.
        double center = 0.0, width = 0.0;
        if (image->getWindowCount() == 0 || !image->setWindow(0) || !image->getWindow(center, width) ||
            width < 1.0)
            image->setMinMaxWindow();
    }
    return image;
}

// The first frame as 8-bit samples, rows from the top, channels interleaved; lone as OpenForExport
// gave it.
bool Render(DicomImage& image, const std::vector<Uint32>& lone, Std_RasterImage& out) {
    out.width = static_cast<unsigned int>(image.getWidth());
    out.height = static_cast<unsigned int>(image.getHeight());
    out.channels = image.isMonochrome() ? 1 : 3;
    unsigned long size = image.getOutputDataSize(8);
    if (out.width == 0 || out.height == 0 ||
        size != static_cast<unsigned long>(out.width) * out.height * static_cast<unsigned long>(out.channels))
        return false;
    out.samples.resize(size);
    if (image.getOutputData(out.samples.data(), size, 8, 0, 0) == 0) return false;
    if (!lone.empty()) {
        if (out.channels != 3 || lone.size() < 3) return false;
        PutLonePixel(out.samples.data(), size, 1, false, lone.data());
    }
    return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The first frame of source rendered and encoded by encode (empty: refused), written at target
// through a temporary file; 1 when written, else 0.
template <typename Encode>
int ExportFirstFrame(const std::string& source, const std::string& target, Encode&& encode) {
    try {
        // Its parse and the values it loads weigh on one road.
        const detail::Road road(source);
        DcmFileFormat file;
        std::vector<Uint32> lone;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source, lone);
        if (!image) return 0;
        Std_RasterImage frame;
        if (!Render(*image, lone, frame)) return 0;
        const std::vector<uint8_t> bytes = encode(frame);
        if (bytes.empty()) return 0;
        return detail::WriteThroughTemporary(target,
                                             [&](const std::string& temp) { return WriteBytes(temp, bytes); })
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

int ConvertToBmp(const std::string& source, const std::string& target, short bits) {
    return ExportFirstFrame(source, target, [bits](const Std_RasterImage& frame) {
        int depth = (bits == 8 || bits == 24 || bits == 32) ? bits : (frame.channels == 1 ? 8 : 24);
        if (frame.channels == 3 && depth == 8) depth = 24;  // never lose the colours
        return Std_EncodeBmp(frame, depth);
    });
}

int ConvertToJpeg(const std::string& source, const std::string& target) {
    return ExportFirstFrame(source, target, [](const Std_RasterImage& frame) {
        std::string error;
        return Std_EncodeJpeg(frame, 90, error);
    });
}

}  // namespace quordcmtk
