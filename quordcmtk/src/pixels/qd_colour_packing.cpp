// Colour frames packed one value a pixel, each frame written once into the caller's values (entry
// ReadColourPacked).
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "pixels/qd_colour.h"
#include "pixels/qd_decode.h"
#include "pixels/qd_encapsulated.h"
#include "pixels/qd_native_frames.h"
#include "pixels/qd_pixel_description.h"

namespace quordcmtk {
using namespace pixels;
using detail::kMaxDecodedValues;
using detail::LoadDepth;
using detail::LoadShared;
using detail::SharedFile;
using detail::TextForm;

namespace {

// Colour whose cells of the model given are packed here: unsigned samples in 8-bit cells whose
// value bits the data set describes in full, RGB (the values taken out of the cells, as stored) or
// YBR_FULL of 8 value bits (which DicomImage turns into RGB by the same tables). Anything else goes
// through DicomImage.
bool PackableColour(const PixelDescription& d, const std::string& model) {
    if (d.samples != 3 || d.bitsAllocated != 8 || !d.hasBitsStored || !d.hasHighBit ||
        d.representation != 0 || d.bitsStored < 1 || d.highBit > 7 || d.highBit + 1 < d.bitsStored)
        return false;
    return model == "RGB" || (model == "YBR_FULL" && d.bitsStored == 8);
}
detail::ColourPacker PackerFor(const PixelDescription& d, const std::string& model) {
    return detail::ColourPacker(model == "YBR_FULL", static_cast<unsigned>(d.highBit + 1 - d.bitsStored),
                                d.bitsStored);
}

// Packs one frame of stored colour samples (arranged as the planar configuration says) into out,
// the low byte of each sample, as the image model keeps colours; range: every sample's.
template <typename S>
void PackSamples(const S* s, size_t pixels, bool planar, int32_t* out, int32_t& low, int32_t& high) {
    const auto byte = [](S v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFu); };
    const size_t values = 3 * pixels;
    if (values == 0) return;
    const auto [mn, mx] = std::minmax_element(s, s + values);
    const auto saturated = [](S v) {
        return static_cast<int32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max()));
    };
    low = std::min(low, saturated(*mn));
    high = std::max(high, saturated(*mx));
    const size_t step = planar ? 1 : 3, plane = planar ? pixels : 1;
    for (size_t i = 0; i < pixels; ++i) {
        const S* p = s + i * step;
        out[i] = byte(p[0]) | byte(p[plane]) << 8 | byte(p[2 * plane]) << 16;
    }
}

// One frame through DicomImage (the layouts packed here do not cover), its samples then packed.
template <typename S>
bool PackImage(DicomImage& image, const PixelDescription& d, size_t pixels, int32_t* out, int32_t& low,
               int32_t& high, const std::vector<Uint32>& lone) {
    const size_t values = 3 * pixels;
    std::unique_ptr<S[]> samples(new S[values]);
    Sink<S> sink{samples.get(), values};
    if (!TakeImage(image, d, sink, lone) || sink.written != values) return false;
    PackSamples(samples.get(), pixels, d.planar != 0, out, low, high);
    return true;
}

bool PackImageOfType(DicomImage& image, const PixelDescription& d, size_t pixels, int32_t* out, int32_t& low,
                     int32_t& high, const std::vector<Uint32>& lone = {}) {
    if (TypeOf(d) == kUnsigned32) return PackImage<Uint32>(image, d, pixels, out, low, high, lone);
    return PackImage<Uint16>(image, d, pixels, out, low, high, lone);
}

// Frame f of native pixel data: read from the file a stretch at a time into the thread's kept
// block and packed from there; other layouts through DicomImage.
bool PackNativeFrame(DcmFileFormat& file, const PixelDescription& d, unsigned long f, int32_t* out,
                     int32_t& low, int32_t& high) {
    const size_t pixels = static_cast<size_t>(d.rows) * d.columns;
    if (PackableColour(d, d.photometric) && !d.BigEndianFile() && gLocalByteOrder == EBO_LittleEndian) {
        DcmElement* element = nullptr;
        if (file.getDataset()->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element)
            return false;
        constexpr size_t kStretch = 64 * 1024;  // pixels a read from the file takes
        uint8_t* block = detail::KeptBlock(detail::KeptUse::kPixels, 3 * kStretch);
        detail::ColourPacker packer = PackerFor(d, d.photometric);
        DcmFileCache files;
        const size_t frameStart = 3 * pixels * f;
        const auto read = [&](size_t at, size_t bytes, uint8_t* to) {
            return element->getPartialValue(to, static_cast<Uint32>(at), static_cast<Uint32>(bytes), &files)
                .good();
        };
        for (size_t done = 0; done < pixels;) {
            const size_t k = std::min(kStretch, pixels - done);
            if (d.planar != 0) {
                for (size_t plane = 0; plane < 3; ++plane)
                    if (!read(frameStart + plane * pixels + done, k, block + plane * k)) return false;
                packer.Planes(block, block + k, block + 2 * k, k, out + done);
            } else {
                if (!read(frameStart + 3 * done, 3 * k, block)) return false;
                packer.Interleaved(block, k, out + done);
            }
            done += k;
        }
        low = std::min(low, packer.Lowest());
        high = std::max(high, packer.Highest());
        return true;
    }
    DcmDataset native;
    std::vector<Uint32> lone;
    if (!NativeFrames(file, d, f, 1, native, lone, ReadFailure())) return false;
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, 1);
    return PackImageOfType(image, d, pixels, out, low, high, lone);
}

// Frame f of compressed pixel data, decoded once: interleaved 8-bit cells straight into the tail of
// the frame's own values and packed forward over them; other layouts into the thread's kept block.
bool PackEncapsulatedFrame(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                           unsigned long f, int32_t* out, int32_t& low, int32_t& high) {
    const size_t pixels = static_cast<size_t>(d.rows) * d.columns;
    DecodedFrames layout;
    layout.cellBits = DecodedCellBits(d, facts);
    layout.frameBytes = static_cast<size_t>(d.FrameValues()) * (layout.cellBits / 8u);
    if (layout.cellBits == 0 || layout.cellBits % 8 != 0 || layout.cellBits > 32) {
        ReadFailure() = "cannot be decoded";
        return false;
    }
    const size_t bytes = DecodeBufferBytes(d, layout, 1);
    const bool inPlace = layout.cellBits == 8 && d.planar == 0 && bytes <= 4 * pixels;
    uint8_t* cells = inPlace ? reinterpret_cast<uint8_t*>(out) + (4 * pixels - bytes)
                             : detail::KeptBlock(detail::KeptUse::kPixels, bytes);
    ReadFailure() = DecodeFrames(file, d, facts, f, 1, cells, layout);
    if (!ReadFailure().empty()) return false;
    const std::string model = layout.model.c_str();
    if (layout.cellBits == 8 && PackableColour(d, model)) {
        detail::ColourPacker packer = PackerFor(d, model);
        if (d.planar != 0)
            packer.Planes(cells, cells + pixels, cells + 2 * pixels, pixels, out);
        else
            packer.Interleaved(cells, pixels, out);
        low = std::min(low, packer.Lowest());
        high = std::max(high, packer.Highest());
        return true;
    }
    DcmDataset native;
    if (!NativeDataSet(d, layout, 1, cells, native)) {
        ReadFailure() = "cannot be decoded";
        return false;
    }
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, 1);
    if (!PackImageOfType(image, d, pixels, out, low, high)) {
        ReadFailure() = "cannot be decoded";
        return false;
    }
    return true;
}

}  // namespace

bool ReadColourPacked(const std::string& path, int32_t* out, size_t pixelCount, int firstFrame,
                      int frameCount, int32_t* lows, int32_t* highs, size_t* written) {
    if (written) *written = 0;
    ReadFailure().clear();
    try {
        TrimAfterRead trim;
        if (!out || pixelCount == 0 || firstFrame < 0 || frameCount < 1) return false;
        SharedFile loaded = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!loaded) return false;
        DcmFileFormat& file = *loaded;
        const PixelDescription d = Describe(file);
        if (!Readable(d) || !d.Colour() || firstFrame >= d.frames) return false;
        if (d.FrameValues() > kMaxDecodedValues) {
            ReadFailure() = SizeRefusal(d.FrameValues());
            return false;
        }
        // Frames are decoded one at a time, straight into the caller's values: no read holds more
        // than one frame's cells, whatever the number of frames asked for.
        const size_t pixels = static_cast<size_t>(d.rows) * d.columns;
        const unsigned long long wanted = (pixelCount + pixels - 1) / pixels;
        const unsigned long long count = std::min<unsigned long long>(
            std::min<unsigned long long>(frameCount, d.frames - firstFrame), wanted);
        if (!NativeLengthHolds(d, firstFrame + count)) return false;
        const detail::PixelFacts& facts = WeighedFacts(file);
        if (!facts.shortfall.empty()) {
            ReadFailure() = facts.shortfall;
            return false;
        }
        std::unique_ptr<int32_t[]> partial;  // a last frame the caller takes only part of
        size_t done = 0;
        for (unsigned long long k = 0; k < count; ++k) {
            const unsigned long f = static_cast<unsigned long>(firstFrame + k);
            const size_t take = std::min(pixels, pixelCount - done);
            if (take < pixels && !partial) partial.reset(new int32_t[pixels]);
            int32_t* frame = take < pixels ? partial.get() : out + done;
            int32_t low = std::numeric_limits<int32_t>::max(), high = std::numeric_limits<int32_t>::min();
            const bool packed = d.encapsulated ? PackEncapsulatedFrame(file, d, facts, f, frame, low, high)
                                               : PackNativeFrame(file, d, f, frame, low, high);
            if (!packed) return false;
            if (take < pixels) std::copy(frame, frame + take, out + done);
            if (lows) lows[k] = low;
            if (highs) highs[k] = high;
            done += take;
            if (written) *written = done;
        }
        return done > 0;
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
