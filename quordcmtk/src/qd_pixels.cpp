// Pixel entries (13, 15, 11) and the image exports (2, 3), decoded with DCMTK's DicomImage.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "qd_common.h"

// libjpeg-turbo, for the JPEG export.
#include <jpeglib.h>

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

namespace {

// Decoded frames beyond this many values are refused: no real image comes near it, and a damaged
// header must not make us allocate gigabytes.
constexpr unsigned long long kMaxDecodedValues = 1ull << 28;

struct PixelDescription {
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, bitsStored = 0, representation = 0,
           planar = 0;
    long frames = 1;
    std::string photometric;
    bool hasPixelData = false;
    bool encapsulated = false;
    Uint32 pixelLength = 0;

    bool Monochrome() const {
        return samples == 1 &&
               (photometric.empty() || photometric == "MONOCHROME1" || photometric == "MONOCHROME2");
    }
    bool Colour() const { return samples == 3; }
    unsigned long long FrameValues() const {
        return static_cast<unsigned long long>(rows) * columns * samples;
    }
};

PixelDescription Describe(DcmFileFormat& file) {
    PixelDescription d;
    DcmDataset* data = file.getDataset();
    data->findAndGetUint16(DCM_Rows, d.rows);
    data->findAndGetUint16(DCM_Columns, d.columns);
    if (data->findAndGetUint16(DCM_SamplesPerPixel, d.samples).bad()) d.samples = 1;
    data->findAndGetUint16(DCM_BitsAllocated, d.bitsAllocated);
    if (data->findAndGetUint16(DCM_BitsStored, d.bitsStored).bad()) d.bitsStored = d.bitsAllocated;
    data->findAndGetUint16(DCM_PixelRepresentation, d.representation);
    data->findAndGetUint16(DCM_PlanarConfiguration, d.planar);
    Sint32 frames = 1;
    if (data->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1) d.frames = frames;
    OFString photometric;
    if (data->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good())
        d.photometric = photometric.c_str();
    DcmElement* pixels = nullptr;
    // Encapsulated pixels are a pixel sequence; a Pixel Data element of undefined length written
    // with another VR (a sequence of items, say) holds no readable pixels.
    if (data->findAndGetElement(DCM_PixelData, pixels, OFFalse).good() && pixels &&
        pixels->getLengthField() > 0 &&
        (pixels->getLengthField() != DCM_UndefinedLength || pixels->ident() == EVR_PixelData)) {
        d.hasPixelData = true;
        d.pixelLength = pixels->getLengthField();
        d.encapsulated = d.pixelLength == DCM_UndefinedLength;
    }
    return d;
}

short TypeOf(const PixelDescription& d) {
    if (!d.hasPixelData || d.rows == 0 || d.columns == 0 || d.bitsAllocated == 0) return kNoPixelData;
    if (d.bitsStored == 0 || d.bitsStored > d.bitsAllocated) return kNoPixelData;
    if (d.Colour()) return kUnsigned16;
    if (!d.Monochrome()) return kNoPixelData;
    bool isSigned = d.representation == 1;
    if (d.bitsStored <= 8) return isSigned ? kSigned8 : kUnsigned8;
    if (d.bitsStored <= 16) return isSigned ? kSigned16 : kUnsigned16;
    if (d.bitsStored <= 32) return isSigned ? kSigned32 : kUnsigned32;
    return kNoPixelData;
}

// Native pixel data must hold every frame it claims to hold; a short element means a damaged file.
bool NativeLengthHolds(const PixelDescription& d, unsigned long long frames) {
    if (d.encapsulated) return true;
    unsigned long long bits = d.FrameValues() * d.bitsAllocated * frames;
    return (bits + 7) / 8 <= d.pixelLength;
}

// An RLE fragment holds a 64-byte header: the segment count (1 to 15) and the segments' offsets,
// ascending, inside the fragment. DCMTK's RLE decoder follows the offsets without checking them,
// so a damaged header would make it read far outside the file's data.
bool RleHeaderHolds(const Uint8* bytes, Uint32 length) {
    if (length < 64) return false;
    auto word = [&](int index) {
        const Uint8* p = bytes + 4 * index;
        return static_cast<Uint32>(p[0]) | static_cast<Uint32>(p[1]) << 8 | static_cast<Uint32>(p[2]) << 16 |
               static_cast<Uint32>(p[3]) << 24;
    };
    const Uint32 segments = word(0);
    if (segments < 1 || segments > 15) return false;
    Uint32 previous = 64;
    for (Uint32 s = 1; s <= segments; ++s) {
        const Uint32 offset = word(static_cast<int>(s));
        if (offset < previous || offset > length) return false;
        previous = offset;
    }
    return true;
}

// DCMTK's JPEG decoder finds a frame's sample precision by walking the markers of its fragment up
// to the frame header, and never steps past a TEM marker (FF01): a fragment whose walk reaches one
// keeps it busy for ever. The same walk is made here first; false when it reaches a TEM marker.
// The frame header of a stream (a fragment that starts with SOI) must also give the image's rows
// and columns: DCMTK decodes a smaller stream into a frame of the header's size and reports
// success for pixels the file does not hold (a few bytes would then stand for gigabytes).
bool JpegMarkerWalkEnds(const Uint8* bytes, Uint32 length, Uint16 rows, Uint16 columns) {
    auto code = [&](uint64_t at) { return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1]; };
    const bool streamStart = length >= 2 && code(0) == 0xFFD8;
    for (uint64_t offset = 0; offset + 4 < length;) {
        const unsigned marker = code(offset);
        if (marker == 0xFF01) return false;
        if (marker <= 0xFFBF) {
            if (bytes[offset] != 0xFF || bytes[offset + 1] < 3) return true;  // not a marker: the walk stops
            offset += 2;                                                      // reserved, no length
        } else if (marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
            // Frame header: length, precision, number of lines, samples per line.
            if (!streamStart || offset + 9 > length) return true;
            return code(offset + 5) == rows && code(offset + 7) == columns;
        } else if (marker >= 0xFFD0 && marker <= 0xFFD9) {
            offset += 2;  // RSTn, SOI, EOI
        } else if (marker == 0xFFFF) {
            offset += 1;  // fill byte
        } else {
            offset += code(offset + 2) + 2;  // marker segment with its length
        }
    }
    return true;
}

// The encapsulated fragments are checked where DCMTK's decoders trust them blindly: every fragment
// (item 0 is the offset table) must pass before anything of the file is decoded.
bool FragmentsDecodable(DcmFileFormat& file) {
    DcmDataset* data = file.getDataset();
    const E_TransferSyntax xfer = data->getOriginalXfer();
    const bool rle = xfer == EXS_RLELossless;
    const bool jpeg = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1;
    if (!rle && !jpeg) return true;
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element ||
        element->ident() != EVR_PixelData)
        return false;
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
        !sequence)
        return false;
    Uint16 rows = 0, columns = 0;
    data->findAndGetUint16(DCM_Rows, rows);
    data->findAndGetUint16(DCM_Columns, columns);
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, i).bad() || !item) return false;
        const Uint32 length = item->getLength();
        if (length == 0) continue;
        if (item->getUint8Array(bytes).bad() || !bytes) return false;
        if (rle ? !RleHeaderHolds(bytes, length) : !JpegMarkerWalkEnds(bytes, length, rows, columns))
            return false;
    }
    return true;
}

template <typename T>
T Clamp(double v) {
    if (v < static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    if (v > static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

template <typename T>
struct Sink {
    T* out;
    size_t limit;
    size_t written = 0;
    double minimum = 0, maximum = 0;
    void Put(double v) {
        if (written >= limit) return;
        T value = Clamp<T>(v);
        out[written] = value;
        double stored = static_cast<double>(value);
        if (written == 0 || stored < minimum) minimum = stored;
        if (written == 0 || stored > maximum) maximum = stored;
        ++written;
    }
};

template <typename T, typename S>
void CopyValues(const void* data, unsigned long count, Sink<S>& sink) {
    const T* values = static_cast<const T*>(data);
    for (unsigned long i = 0; i < count && sink.written < sink.limit; ++i)
        sink.Put(static_cast<double>(values[i]));
}

template <typename S>
bool CopyMonochrome(const DiPixel& inter, Sink<S>& sink) {
    const void* data = inter.getData();
    unsigned long count = inter.getCount();
    if (!data) return false;
    switch (inter.getRepresentation()) {
        case EPR_Uint8:
            CopyValues<Uint8>(data, count, sink);
            break;
        case EPR_Sint8:
            CopyValues<Sint8>(data, count, sink);
            break;
        case EPR_Uint16:
            CopyValues<Uint16>(data, count, sink);
            break;
        case EPR_Sint16:
            CopyValues<Sint16>(data, count, sink);
            break;
        case EPR_Uint32:
            CopyValues<Uint32>(data, count, sink);
            break;
        case EPR_Sint32:
            CopyValues<Sint32>(data, count, sink);
            break;
        default:
            return false;
    }
    return true;
}

template <typename S>
bool Decode(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
            Sink<S>& sink) {
    unsigned long flags = CIF_IgnoreModalityTransformation | CIF_UsePartialAccessToPixelData;
    DicomImage image(&file, file.getDataset()->getOriginalXfer(), flags, first, count);
    if (image.getStatus() != EIS_Normal) return false;
    if (image.isMonochrome()) {
        const DiPixel* inter = image.getInterData();
        return inter && CopyMonochrome(*inter, sink);
    }
    // Colour: 8-bit samples, arranged as the file's planar configuration says.
    int planar = d.planar != 0 ? 1 : 0;
    unsigned long frameBytes = image.getOutputDataSize(8);
    if (frameBytes == 0) return false;
    std::vector<Uint8> frame(frameBytes);
    for (unsigned long f = 0; f < image.getFrameCount() && sink.written < sink.limit; ++f) {
        if (!image.getOutputData(frame.data(), frameBytes, 8, f, planar)) return false;
        for (unsigned long i = 0; i < frameBytes && sink.written < sink.limit; ++i) sink.Put(frame[i]);
    }
    return true;
}

template <typename S>
bool ReadInto(DcmFileFormat& file, const PixelDescription& d, S* out, size_t valueCount, double* minimum,
              double* maximum, int firstFrame, int frameCount) {
    if (!out) return false;
    unsigned long long perFrame = d.FrameValues();
    if (perFrame == 0 || perFrame > kMaxDecodedValues) return false;
    if (firstFrame < 0 || frameCount < 1 || firstFrame >= d.frames) return false;
    // Decode no more frames than the caller can take.
    unsigned long long wanted = (valueCount + perFrame - 1) / perFrame;
    unsigned long long count = std::min<unsigned long long>(frameCount, d.frames - firstFrame);
    count = std::min(count, wanted);
    if (count == 0 || count * perFrame > kMaxDecodedValues) return false;
    if (!NativeLengthHolds(d, firstFrame + count) || !FragmentsDecodable(file)) return false;
    Sink<S> sink{out, valueCount};
    if (!Decode(file, d, static_cast<unsigned long>(firstFrame), static_cast<unsigned long>(count), sink))
        return false;
    if (sink.written == 0) return false;
    if (minimum) *minimum = sink.minimum;
    if (maximum) *maximum = sink.maximum;
    return true;
}

// Opens the first frame for export, with a window that shows the image.
std::unique_ptr<DicomImage> OpenForExport(DcmFileFormat& file, const std::string& source) {
    if (!Load(source, file, LoadDepth::kWholeFile, false)) return nullptr;
    PixelDescription d = Describe(file);
    if (TypeOf(d) == kNoPixelData || d.FrameValues() > kMaxDecodedValues || !NativeLengthHolds(d, 1) ||
        !FragmentsDecodable(file))
        return nullptr;
    auto image = std::make_unique<DicomImage>(&file, file.getDataset()->getOriginalXfer(),
                                              CIF_UsePartialAccessToPixelData, 0, 1);
    if (image->getStatus() != EIS_Normal) return nullptr;
    if (image->isMonochrome()) {
        if (image->getWindowCount() > 0)
            image->setWindow(0);
        else
            image->setMinMaxWindow();
    }
    return image;
}

// The first frame as 8-bit samples, rows from the top, channels interleaved.
struct Rendered {
    unsigned long width = 0, height = 0;
    int channels = 1;
    std::vector<uint8_t> samples;
};

bool Render(DicomImage& image, Rendered& out) {
    out.width = image.getWidth();
    out.height = image.getHeight();
    out.channels = image.isMonochrome() ? 1 : 3;
    unsigned long size = image.getOutputDataSize(8);
    if (out.width == 0 || out.height == 0 ||
        size != out.width * out.height * static_cast<unsigned long>(out.channels))
        return false;
    out.samples.resize(size);
    return image.getOutputData(out.samples.data(), size, 8, 0, 0) != 0;
}

void PutLe(std::vector<uint8_t>& b, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A bottom-up Windows bitmap: 8 bits with a grey palette, 24 bits BGR or 32 bits BGRA.
std::vector<uint8_t> EncodeBmp(const Rendered& f, int depth) {
    const uint32_t rowBytes = static_cast<uint32_t>((f.width * depth / 8 + 3) & ~3ul);
    const uint32_t paletteBytes = depth == 8 ? 1024 : 0;
    const uint32_t offset = 14 + 40 + paletteBytes;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(f.height);
    std::vector<uint8_t> b;
    b.reserve(offset + imageBytes);
    b.push_back('B');
    b.push_back('M');
    PutLe(b, offset + imageBytes, 4);
    PutLe(b, 0, 4);
    PutLe(b, offset, 4);
    PutLe(b, 40, 4);
    PutLe(b, static_cast<uint32_t>(f.width), 4);
    PutLe(b, static_cast<uint32_t>(f.height), 4);
    PutLe(b, 1, 2);
    PutLe(b, static_cast<uint32_t>(depth), 2);
    PutLe(b, 0, 4);
    PutLe(b, imageBytes, 4);
    PutLe(b, 2835, 4);  // 72 dpi
    PutLe(b, 2835, 4);
    PutLe(b, depth == 8 ? 256 : 0, 4);
    PutLe(b, 0, 4);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
        for (int c = 0; c < 3; ++c) b.push_back(static_cast<uint8_t>(i));
        b.push_back(0);
    }
    for (unsigned long row = f.height; row-- > 0;) {
        size_t start = b.size();
        for (unsigned long x = 0; x < f.width; ++x) {
            const uint8_t* p = &f.samples[(row * f.width + x) * static_cast<unsigned long>(f.channels)];
            uint8_t r = p[0], g = f.channels == 3 ? p[1] : p[0], bl = f.channels == 3 ? p[2] : p[0];
            if (depth == 8) {
                b.push_back(f.channels == 3 ? static_cast<uint8_t>((r * 299 + g * 587 + bl * 114) / 1000)
                                            : r);
            } else {
                b.push_back(bl);
                b.push_back(g);
                b.push_back(r);
                if (depth == 32) b.push_back(255);
            }
        }
        while (b.size() - start < rowBytes) b.push_back(0);
    }
    return b;
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Everything between setjmp and a libjpeg error lives in libjpeg's C frames, so the jump skips no
// destructor.
bool WriteJpeg(const Rendered& f, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
    };
    const size_t stride = f.width * static_cast<size_t>(f.channels);
    bool ok = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, out);
        info.image_width = static_cast<JDIMENSION>(f.width);
        info.image_height = static_cast<JDIMENSION>(f.height);
        info.input_components = f.channels;
        info.in_color_space = f.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(&f.samples[info.next_scanline * stride]);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        ok = true;
    }
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0 && ok;
}

}  // namespace

bool detail::PixelFragmentsDecodable(DcmFileFormat& file) {
    return FragmentsDecodable(file);
}

short GetPixelType(const std::string& path) {
    try {
        DcmFileFormat file;
        if (!Load(path, file, LoadDepth::kWholeFile, false)) return kNoPixelData;
        return TypeOf(Describe(file));
    } catch (...) {
        return kNoPixelData;
    }
}

long GetFrameValueCount(const std::string& path) {
    try {
        DcmFileFormat file;
        if (!Load(path, file, LoadDepth::kHeaderOnly, false)) return 0;
        PixelDescription d = Describe(file);
        if (d.FrameValues() > kMaxDecodedValues) return 0;
        return static_cast<long>(d.FrameValues());
    } catch (...) {
        return 0;
    }
}

bool ReadPixels(const std::string& path, short pixelType, const PixelBuffers& buffers, size_t valueCount,
                double* minimum, double* maximum, int firstFrame, int frameCount) {
    try {
        if (valueCount == 0) return false;
        DcmFileFormat file;
        if (!Load(path, file, LoadDepth::kWholeFile, false)) return false;
        PixelDescription d = Describe(file);
        if (TypeOf(d) == kNoPixelData) return false;
        switch (pixelType) {
            case kUnsigned8:
                return ReadInto(file, d, buffers.u8, valueCount, minimum, maximum, firstFrame, frameCount);
            case kSigned8:
                return ReadInto(file, d, buffers.s8, valueCount, minimum, maximum, firstFrame, frameCount);
            case kUnsigned16:
                return ReadInto(file, d, buffers.u16, valueCount, minimum, maximum, firstFrame, frameCount);
            case kSigned16:
                return ReadInto(file, d, buffers.s16, valueCount, minimum, maximum, firstFrame, frameCount);
            case kUnsigned32:
                return ReadInto(file, d, buffers.u32, valueCount, minimum, maximum, firstFrame, frameCount);
            case kSigned32:
                return ReadInto(file, d, buffers.s32, valueCount, minimum, maximum, firstFrame, frameCount);
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

int ConvertToBmp(const std::string& source, const std::string& target, short bits) {
    try {
        DcmFileFormat file;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source);
        if (!image) return 0;
        Rendered frame;
        if (!Render(*image, frame)) return 0;
        int depth = (bits == 8 || bits == 24 || bits == 32) ? bits : (frame.channels == 1 ? 8 : 24);
        if (frame.channels == 3 && depth == 8) depth = 24;  // never lose the colours
        std::vector<uint8_t> bmp = EncodeBmp(frame, depth);
        bool ok = detail::WriteThroughTemporary(target, [&](const std::string& temp) {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
            out.close();
            return static_cast<bool>(out);
        });
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ConvertToJpeg(const std::string& source, const std::string& target) {
    try {
        DcmFileFormat file;
        std::unique_ptr<DicomImage> image = OpenForExport(file, source);
        if (!image) return 0;
        Rendered frame;
        if (!Render(*image, frame)) return 0;
        bool ok = detail::WriteThroughTemporary(
            target, [&](const std::string& temp) { return WriteJpeg(frame, temp); });
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace quordcmtk
