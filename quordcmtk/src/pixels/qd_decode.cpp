#include "pixels/qd_decode.h"

#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <algorithm>
#include <cstring>

#include "pixels/qd_codec_streams.h"
#include "pixels/qd_encapsulated.h"
#include "pixels/qd_jpeg2000.h"
#include "pixels/qd_native_frames.h"
#include "pixels/qd_ybr422.h"

namespace quordcmtk::pixels {
using detail::DecoderComplaint;
using detail::kMaxDecodedValues;
using detail::ResetDecoderComplaint;

namespace {

template <typename T, typename S>
void CopyValues(const void* data, unsigned long count, Sink<S>& sink) {
    const T* values = static_cast<const T*>(data);
    sink.PutAll(count, [values](size_t i) { return static_cast<int64_t>(values[i]); });
}

template <typename S>
bool CopyMonochrome(const DiPixel& inter, Sink<S>& sink) {
    const void* data = inter.getData();
    unsigned long count = inter.getCount();
    if (!data) return false;
    switch (inter.getRepresentation()) {
        case EPR_Uint8: CopyValues<Uint8>(data, count, sink); break;
        case EPR_Sint8: CopyValues<Sint8>(data, count, sink); break;
        case EPR_Uint16: CopyValues<Uint16>(data, count, sink); break;
        case EPR_Sint16: CopyValues<Sint16>(data, count, sink); break;
        case EPR_Uint32: CopyValues<Uint32>(data, count, sink); break;
        case EPR_Sint32: CopyValues<Sint32>(data, count, sink); break;
        default: return false;
    }
    return true;
}

}  // namespace

template <typename S>
bool TakeImage(DicomImage& image, const PixelDescription& d, Sink<S>& sink, const std::vector<Uint32>& lone) {
    if (image.getStatus() != EIS_Normal) return false;
    if (image.isMonochrome()) {
        const DiPixel* inter = image.getInterData();
        return inter && CopyMonochrome(*inter, sink);
    }
    const int planar = d.planar != 0 ? 1 : 0;
    const int bits = ColourOutputBits(d);
    const unsigned long frameBytes = image.getOutputDataSize(bits);
    const size_t cell = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    if (frameBytes == 0 || frameBytes % cell != 0) return false;
    std::vector<Uint32> frame((frameBytes + 3) / 4);  // 4-byte units keep every cell aligned
    const size_t values = frameBytes / cell;
    for (unsigned long f = 0; f < image.getFrameCount() && sink.written < sink.limit; ++f) {
        if (!image.getOutputData(frame.data(), frameBytes, bits, f, planar)) return false;
        if (!lone.empty()) {
            if (lone.size() < 3 * (f + 1) || values < 3) return false;
            PutLonePixel(frame.data(), values, static_cast<int>(cell), planar != 0, lone.data() + 3 * f);
        }
        const void* data = frame.data();
        if (cell == 1)
            sink.PutAll(values, [data](size_t i) {
                return static_cast<int64_t>(static_cast<const Uint8*>(data)[i]);
            });
        else if (cell == 2)
            sink.PutAll(values, [data](size_t i) {
                return static_cast<int64_t>(static_cast<const Uint16*>(data)[i]);
            });
        else
            sink.PutAll(values, [data](size_t i) {
                return static_cast<int64_t>(static_cast<const Uint32*>(data)[i]);
            });
    }
    return true;
}

namespace {

// The items of frame f of a JPEG, JPEG-LS or JPEG 2000 pixel sequence, told where each frame starts:
// [from, to), its stream whole and no more (StreamEnd).
std::pair<Uint32, Uint32> FrameItems(const detail::PixelFacts& facts, unsigned long f,
                                     E_TransferSyntax xfer) {
    const size_t next = f + 1 < facts.frameStart.size() ? facts.frameStart[f + 1] : facts.items.size();
    const Uint32 from = facts.frameStart[f];
    return {from, static_cast<Uint32>(StreamEnd(facts.items, from, next, xfer))};
}

// Frame f of a JPEG or JPEG-LS pixel sequence, told where each frame starts: its fragments joined
// into one (why: JoinFrames), decoded by DCMTK from a sequence of that fragment alone. DCMTK's
// decoders reach a frame's fragments by their positions, each a walk from the sequence's first item:
// told its own, a decoder takes frame after frame in a step each, however many come before it.
OFCondition DecodeJoinedFrame(DcmItem& holder, E_TransferSyntax xfer, const detail::PixelFacts& facts,
                              unsigned long f, Uint8* out, Uint32 room, OFString& model) {
    const auto [from, to] = FrameItems(facts, f, xfer);
    uint64_t bytes = 0;
    for (Uint32 i = from; i < to; ++i) bytes += facts.items[i]->getLength();
    if (bytes == 0 || bytes >= 0xFFFFFFF0u) return EC_CorruptedData;
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // an empty offset table
    sequence->insert(fragment);
    DcmPixelData frame(DCM_PixelData);
    frame.putOriginalRepresentation(xfer, nullptr, sequence);  // owns the sequence
    Uint8* joined = nullptr;
    if (fragment->createUint8Array(static_cast<Uint32>(bytes), joined).bad() || joined == nullptr)
        return EC_MemoryExhausted;
    for (Uint32 i = from; i < to; ++i) {
        const Uint32 length = facts.items[i]->getLength();
        Uint8* piece = nullptr;
        if (length == 0) continue;
        if (facts.items[i]->getUint8Array(piece).bad() || piece == nullptr) return EC_CorruptedData;
        std::memcpy(joined, piece, length);
        joined += length;
    }
    Uint32 start = 1;
    return frame.getUncompressedFrame(&holder, 0, start, out, room, model, nullptr);
}

}  // namespace

Uint16 DecodedCellBits(const PixelDescription& d, const detail::PixelFacts& facts) {
    const bool jpeg = d.xfer >= EXS_JPEGProcess1 && d.xfer <= EXS_JPEGProcess14SV1;
    if (jpeg) return facts.jpegPrecision > 8 ? 16 : 8;
    return d.bitsAllocated;
}

size_t DecodeBufferBytes(const PixelDescription& d, const DecodedFrames& layout, unsigned long count) {
    const size_t allocated = static_cast<size_t>(d.FrameValues()) * ((d.bitsAllocated + 7u) / 8u);
    const size_t room = std::max(allocated, layout.frameBytes) + 1;
    return (count - 1) * layout.frameBytes + room + (room & 1);
}

std::string DecodeFrames(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                         unsigned long first, unsigned long count, uint8_t* out, DecodedFrames& layout) {
    E_TransferSyntax xfer = EXS_Unknown;
    DcmElement* element = TopPixelData(file, xfer);
    if (!element || element->ident() != EVR_PixelData) return "hold no pixel sequence";
    auto* pixels = static_cast<DcmPixelData*>(element);
    DcmDataset& holder = *file.getDataset();
    const size_t bufferBytes = DecodeBufferBytes(d, layout, count);
    const bool told = facts.frameStart.size() == static_cast<size_t>(d.frames);
    if (xfer == EXS_RLELossless) {
        // DCMTK's own frame decoder reads one fragment a frame: frames over several are walked here,
        // each from its own fragments up to the next frame's.
        if (!told || facts.items.empty()) return "cannot be decoded";
        FrameShape s;
        s.rows = d.rows, s.columns = d.columns, s.samples = d.samples, s.bitsAllocated = d.bitsAllocated;
        s.planar = d.planar, s.frames = static_cast<Sint32>(d.frames);
        for (unsigned long f = first; f < first + count; ++f) {
            const size_t from = facts.frameStart[f];
            const size_t to = f + 1 < facts.frameStart.size() ? facts.frameStart[f + 1] : facts.items.size();
            std::vector<Piece> pieces;
            for (size_t i = from; i < to && i < facts.items.size(); ++i) {
                Piece piece;
                piece.item = static_cast<Uint32>(i);
                piece.length = facts.items[i]->getLength();
                Uint8* bytes = nullptr;
                if (piece.length > 0 && (facts.items[i]->getUint8Array(bytes).bad() || !bytes))
                    return "cannot be decoded";
                piece.bytes = bytes;
                pieces.push_back(piece);
            }
            size_t next = 0;
            const std::string why =
                RleFrame(pieces, 0, s, static_cast<Sint32>(f), out + (f - first) * layout.frameBytes, next);
            if (!why.empty()) return why;
        }
        OFString model;
        holder.findAndGetOFString(DCM_PhotometricInterpretation, model);
        layout.model = model;
        return std::string();
    }
    if (xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000) {
        // The wrapper's own decoder, told each frame's fragments: reached through DCMTK, it would
        // walk the whole pixel sequence for every frame.
        if (!told || facts.items.empty()) return "cannot be decoded";
        for (unsigned long f = first; f < first + count; ++f) {
            const auto [from, to] = FrameItems(facts, f, xfer);
            OFString model;
            if (detail::DecodeJpeg2000Frame(&holder, facts.items, from, to,
                                            out + (f - first) * layout.frameBytes, model)
                    .bad())
                return "cannot be decoded: frame " + std::to_string(f + 1) + " fails";
            layout.model = model;
        }
        return std::string();
    }
    const bool joined = (xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1) ||
                        xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
    // Never handed to DCMTK untold: its decoders would reach each fragment by its position, a walk
    // from the first, and the frames through the offset table, whatever it says. The weighing tells
    // where every frame of these syntaxes starts, or refuses the file.
    if (joined && (!told || facts.items.empty())) return "cannot be decoded";
    DcmFileCache files;
    Uint32 start = 0;  // any other syntax: DCMTK finds its frames, if it has a decoder for it
    for (unsigned long f = first; f < first + count; ++f) {
        const size_t at = (f - first) * layout.frameBytes;
        const std::string which = "frame " + std::to_string(f + 1);
        ResetDecoderComplaint();
        OFString model;
        const Uint32 room = static_cast<Uint32>(bufferBytes - at);
        if ((joined ? DecodeJoinedFrame(holder, xfer, facts, f, out + at, room, model)
                    : pixels->getUncompressedFrame(&holder, static_cast<Uint32>(f), start, out + at, room,
                                                   model, &files))
                .bad())
            return "cannot be decoded: " + which + " fails";
        if (!DecoderComplaint().empty())
            return "cannot be decoded: " + which + " is corrupt or cut short (\"" + DecoderComplaint() +
                   "\")";
        layout.model = model;
    }
    return std::string();
}

namespace {

// Monochrome cells whose value bits the data set describes in full are taken straight from the
// decoded frames; anything else is read by DicomImage from them.
bool CellsTakenStraight(const PixelDescription& d, Uint16 cellBits) {
    if (!d.Monochrome()) return false;
    PixelDescription decoded = d;
    decoded.encapsulated = false;
    decoded.bitsAllocated = cellBits;
    return NativeTypedPath(decoded);
}

template <typename S>
bool ReadEncapsulated(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                      unsigned long first, unsigned long count, Sink<S>& sink) {
    DecodedFrames layout;
    uint8_t* cells = nullptr;
    ReadFailure() = DecodeInto(file, d, facts, first, count, layout, cells);
    if (!ReadFailure().empty()) return false;
    if (CellsTakenStraight(d, layout.cellBits)) {
        PixelDescription decoded = d;
        decoded.bitsAllocated = layout.cellBits;
        decoded.xfer = EXS_LittleEndianExplicit;
        CellLayout cell;
        cell.shift = static_cast<unsigned>(d.highBit + 1 - d.bitsStored);
        cell.stored = d.bitsStored;
        cell.isSigned = d.representation == 1;
        PutNative(sink, decoded, cell, cells, std::min<size_t>(count * d.FrameValues(), sink.limit));
        return true;
    }
    // Colour (converted to RGB where the decoder left another model) and the rarer monochrome
    // layouts: DicomImage reads the decoded frames, copied into a data set of their own.
    DcmDataset native;
    if (!NativeDataSet(d, layout, count, cells, native)) {
        ReadFailure() = "cannot be decoded";
        return false;
    }
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, count);
    if (!TakeImage(image, d, sink)) {
        ReadFailure() = "cannot be decoded";
        return false;
    }
    return true;
}

template <typename S>
bool Decode(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
            unsigned long first, unsigned long count, Sink<S>& sink) {
    if (d.encapsulated) return ReadEncapsulated(file, d, facts, first, count, sink);
    if (NativeTypedPath(d)) return ReadNative(file, d, first, count, sink);
    if (OneBitPath(d)) return ReadOneBit(file, d, first, count, sink);
    DcmDataset native;
    std::vector<Uint32> lone;
    if (!NativeFrames(file, d, first, count, native, lone, ReadFailure())) return false;
    DicomImage image(&native, EXS_LittleEndianExplicit, CIF_IgnoreModalityTransformation, 0, count);
    return TakeImage(image, d, sink, lone);
}

}  // namespace

bool NativeDataSet(const PixelDescription& d, const DecodedFrames& layout, unsigned long count,
                   const uint8_t* cells, DcmItem& data) {
    const Uint16 stored = std::min<Uint16>(d.bitsStored, layout.cellBits);
    const Uint16 high = d.highBit < layout.cellBits ? d.highBit : static_cast<Uint16>(stored - 1);
    OFCondition status = data.putAndInsertUint16(DCM_Rows, d.rows);
    status = status.good() ? data.putAndInsertUint16(DCM_Columns, d.columns) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_SamplesPerPixel, d.samples) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_BitsAllocated, layout.cellBits) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_BitsStored, stored) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_HighBit, high) : status;
    status = status.good() ? data.putAndInsertUint16(DCM_PixelRepresentation, d.representation) : status;
    status =
        status.good() ? data.putAndInsertString(DCM_NumberOfFrames, std::to_string(count).c_str()) : status;
    // Decoded frames hold every sample of every pixel (an RLE decoder leaves the model the file
    // names): a 4:2:2 model says how they were sampled, not how they lie here, where DicomImage
    // would read two samples a pixel of them. Full-range differences read as YBR_FULL; DicomImage
    // converts partial-range ones only subsampled.
    std::string model = layout.model.c_str();
    if (SubsampledModel(model)) {
        if (ModelLetters(model) != "YBRFULL422") return false;
        model = "YBR_FULL";
    }
    if (!model.empty())
        status =
            status.good() ? data.putAndInsertString(DCM_PhotometricInterpretation, model.c_str()) : status;
    if (d.samples > 1)
        status = status.good() ? data.putAndInsertUint16(DCM_PlanarConfiguration, d.planar) : status;
    return status.good() && PutPixelCells(data, cells, count * layout.frameBytes, false);
}

std::string DecodeInto(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                       unsigned long first, unsigned long count, DecodedFrames& layout, uint8_t*& cells) {
    layout.cellBits = DecodedCellBits(d, facts);
    layout.frameBytes = static_cast<size_t>(d.FrameValues()) * (layout.cellBits / 8u);
    if (layout.cellBits == 0 || layout.cellBits % 8 != 0 || layout.cellBits > 32) return "cannot be decoded";
    cells = detail::KeptBlock(detail::KeptUse::kPixels, DecodeBufferBytes(d, layout, count));
    return DecodeFrames(file, d, facts, first, count, cells, layout);
}

template <typename S>
bool ReadInto(DcmFileFormat& file, const PixelDescription& d, S* out, size_t valueCount, double* minimum,
              double* maximum, int firstFrame, int frameCount, size_t* written, int64_t lowest,
              int64_t highest) {
    ReadFailure().clear();
    if (!out) return false;
    unsigned long long perFrame = d.FrameValues();
    if (perFrame == 0) return false;
    if (perFrame > kMaxDecodedValues) {
        ReadFailure() = SizeRefusal(perFrame);
        return false;
    }
    if (firstFrame < 0 || frameCount < 1 || firstFrame >= d.frames) return false;
    // Decode no more frames than the caller can take.
    unsigned long long wanted = (valueCount + perFrame - 1) / perFrame;
    unsigned long long count = std::min<unsigned long long>(frameCount, d.frames - firstFrame);
    count = std::min(count, wanted);
    if (count == 0) return false;
    if (count * perFrame > kMaxDecodedValues) {
        ReadFailure() = SizeRefusal(perFrame, count);
        return false;
    }
    if (!NativeLengthHolds(d, firstFrame + count)) return false;
    // Weighed once per parse, whatever the number of reads that take its frames a few at a time.
    const detail::PixelFacts& facts = WeighedFacts(file);
    if (!facts.shortfall.empty()) {
        ReadFailure() = facts.shortfall;
        return false;
    }
    Sink<S> sink{out, valueCount};
    sink.lowest = lowest;
    sink.highest = highest;
    if (!Decode(file, d, facts, static_cast<unsigned long>(firstFrame), static_cast<unsigned long>(count),
                sink))
        return false;
    if (sink.written == 0) return false;
    if (written) *written = sink.written;
    if (minimum) *minimum = static_cast<double>(sink.minimum);
    if (maximum) *maximum = static_cast<double>(sink.maximum);
    return true;
}

#define QD_INSTANTIATE(S)                                                                                   \
    template bool TakeImage<S>(DicomImage&, const PixelDescription&, Sink<S>&, const std::vector<Uint32>&); \
    template bool ReadInto<S>(DcmFileFormat&, const PixelDescription&, S*, size_t, double*, double*, int,   \
                              int, size_t*, int64_t, int64_t);
QD_EACH_SAMPLE_TYPE(QD_INSTANTIATE)
#undef QD_INSTANTIATE

}  // namespace quordcmtk::pixels
