#include "pixels/qd_jpeg2000.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmdata/dcvrpobw.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "pixels/qd_codec_streams.h"

namespace quordcmtk::detail {

namespace {

// ---------------------------------------------------------------------------------------------
// OpenJPEG over a block of memory

struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (m->offset >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(count, m->size - m->offset);
    std::memcpy(buffer, m->data + m->offset, n);
    m->offset += n;
    return n;
}

OPJ_OFF_T SkipMemory(OPJ_OFF_T count, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (count < 0) {
        if (static_cast<uint64_t>(-count) > m->offset) return -1;
        m->offset -= static_cast<size_t>(-count);
        return count;
    }
    const size_t n = std::min<size_t>(static_cast<uint64_t>(count), m->size - m->offset);
    m->offset += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekMemory(OPJ_OFF_T position, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (position < 0 || static_cast<uint64_t>(position) > m->size) return OPJ_FALSE;
    m->offset = static_cast<size_t>(position);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct OpjCodec {
    opj_codec_t* codec = nullptr;
    ~OpjCodec() {
        if (codec) opj_destroy_codec(codec);
    }
};
struct OpjStream {
    opj_stream_t* stream = nullptr;
    ~OpjStream() {
        if (stream) opj_stream_destroy(stream);
    }
};
struct OpjImage {
    opj_image_t* image = nullptr;
    ~OpjImage() {
        if (image) opj_image_destroy(image);
    }
};

// The JP2 file signature box; a raw codestream starts with SOC and SIZ (FF4F FF51).
bool IsJp2(const uint8_t* d, size_t n) {
    static const uint8_t kSignature[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    return n >= 12 && std::memcmp(d, kSignature, 12) == 0;
}
bool IsCodestream(const uint8_t* d, size_t n) {
    return n >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51;
}

template <typename T>
void Store(uint8_t* out, size_t index, OPJ_INT32 value) {
    // Two's complement cut to the container: the data set's Bits Stored and Pixel Representation
    // say how the container's bits are read, as for every other syntax.
    const T v = static_cast<T>(static_cast<uint32_t>(value));
    std::memcpy(out + index * sizeof(T), &v, sizeof(T));
}

// ---------------------------------------------------------------------------------------------
// Frames and fragments of the data set

bool FrameLayout(DcmItem* dataset, Jpeg2000Frame& frame, Sint32& frames) {
    if (!dataset) return false;
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, planar = 0;
    if (dataset->findAndGetUint16(DCM_Rows, rows).bad() ||
        dataset->findAndGetUint16(DCM_Columns, columns).bad() ||
        dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad())
        return false;
    if (dataset->findAndGetUint16(DCM_SamplesPerPixel, samples).bad()) samples = 1;
    if (dataset->findAndGetUint16(DCM_PlanarConfiguration, planar).bad()) planar = 0;
    Sint32 count = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, count).bad() || count < 1) count = 1;
    if (rows == 0 || columns == 0 || samples == 0 || samples > 4) return false;
    if (bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32) return false;
    frame.rows = rows;
    frame.columns = columns;
    frame.samples = samples;
    frame.bitsAllocated = bitsAllocated;
    frame.planar = samples > 1 && planar != 0;
    if (static_cast<unsigned long long>(rows) * columns * samples > kMaxDecodedValues) return false;
    frames = count;
    return true;
}

// The colour model of the decoded samples: a reversible or irreversible colour transform is undone
// by the codestream's own inverse transform, which gives RGB; anything else stays as the data set
// says (YBR_FULL samples, say, are converted once, later, like those of any other syntax). Without a
// photometric interpretation one sample per pixel is taken as MONOCHROME2, as DicomImage takes it.
bool DecodedColourModel(DcmItem* dataset, OFString& model) {
    if (!dataset) return false;
    if (dataset->findAndGetOFString(DCM_PhotometricInterpretation, model).bad() || model.empty()) {
        Uint16 samples = 1;
        if (dataset->findAndGetUint16(DCM_SamplesPerPixel, samples).bad()) samples = 1;
        if (samples != 1) return false;
        model = "MONOCHROME2";
    }
    if (model == "YBR_RCT" || model == "YBR_ICT") model = "RGB";
    return true;
}

// The bytes the items [from, to) of the sequence take in it, each with its 8 bytes of header.
unsigned long long ItemBytes(const std::vector<DcmPixelItem*>& fragments, size_t from, size_t to) {
    unsigned long long bytes = 0;
    for (size_t i = from; i < to && i < fragments.size(); ++i) bytes += fragments[i]->getLength() + 8ull;
    return bytes;
}

// Number of fragments from start on that hold frame frameNo; 0 when it cannot be told. fragments:
// the sequence's items (FragmentsOf), taken once by the caller; before: the bytes of the items before
// start (ItemBytes), which the offset table counts. A frame is its codestream whole, up
// to the next fragment that starts one or to where the offset table says the next frame starts,
// whichever comes first (a stream after the last frame is no frame's).
Uint32 FragmentCount(const std::vector<DcmPixelItem*>& fragments, Sint32 frames, Uint32 frameNo, Uint32 start,
                     unsigned long long before) {
    const unsigned long items = fragments.size();
    if (start < 1 || start >= items) return 0;
    if (frames > 1 && static_cast<unsigned long>(frames) + 1 == items) return 1;
    const bool last = frames <= 1 || frameNo + 1 >= static_cast<Uint32>(frames);
    unsigned long next = items;  // where the next frame starts, as far as the offset table tells
    DcmPixelItem* item = fragments.front();
    Uint8* table = nullptr;
    if (!last && item->getLength() == static_cast<Uint32>(frames) * 4 && item->getUint8Array(table).good() &&
        table) {
        Uint32 offset = 0;
        std::memcpy(&offset, table + 4 * (frameNo + 1), 4);
        swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, &offset, 4, 4);
        unsigned long long bytes = before;
        for (unsigned long i = start; i < items; ++i) {
            bytes += fragments[i]->getLength() + 8ull;
            if (bytes == offset) {
                next = i + 1;
                break;
            }
            if (bytes > offset) break;
        }
    }
    const size_t end = pixels::StreamEnd(fragments, start, next, EXS_JPEG2000);
    if (end == items && !last) return 0;  // no next frame
    return static_cast<Uint32>(end - start);
}

// Decodes the fragments [start, start + count) of the sequence into out.
OFCondition DecodeFragments(const std::vector<DcmPixelItem*>& fragments, Uint32 start, Uint32 count,
                            const Jpeg2000Frame& frame, uint8_t* out) {
    std::vector<uint8_t> joined;
    const uint8_t* data = nullptr;
    size_t size = 0;
    for (Uint32 i = start; i < start + count; ++i) {
        if (i >= fragments.size()) return EC_CorruptedData;
        DcmPixelItem* fragment = fragments[i];
        Uint8* bytes = nullptr;
        const Uint32 length = fragment->getLength();
        if (length == 0) continue;
        if (fragment->getUint8Array(bytes).bad() || !bytes) return EC_CorruptedData;
        if (count == 1) {
            data = bytes;
            size = length;
        } else {
            joined.insert(joined.end(), bytes, bytes + length);
        }
    }
    if (count > 1) {
        data = joined.data();
        size = joined.size();
    }
    if (!data || !DecodeJpeg2000(data, size, frame, out)) return EC_CorruptedData;
    return EC_Normal;
}

// ---------------------------------------------------------------------------------------------
// Registration

class Jpeg2000CodecParameter : public DcmCodecParameter {
  public:
    DcmCodecParameter* clone() const override { return new Jpeg2000CodecParameter(*this); }
    const char* className() const override { return "Jpeg2000CodecParameter"; }
};

class Jpeg2000RepresentationParameter : public DcmRepresentationParameter {
  public:
    DcmRepresentationParameter* clone() const override { return new Jpeg2000RepresentationParameter(*this); }
    const char* className() const override { return "Jpeg2000RepresentationParameter"; }
    OFBool operator==(const DcmRepresentationParameter& other) const override {
        return std::strcmp(other.className(), className()) == 0;
    }
};

}  // namespace

namespace {

uint32_t Be(const uint8_t* p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | p[i];
    return v;
}

// Whether the codestream's tile-parts cover every tile its image and tile size (SIZ) make:
// OpenJPEG leaves the samples of a missing tile at zero and reports success, so a stream of one
// small tile could stand for a picture of any size. The codestream is the data itself or, in a JP2
// file, its contiguous codestream box. frame, when given: its image size (SIZ) must be the frame's,
// its components the frame's samples, none subsampled, each of a precision the frame's cells hold.
bool TilesComplete(const uint8_t* data, size_t size, const Jpeg2000Frame* frame = nullptr) {
    size_t at = 0, end = size;
    if (IsJp2(data, size)) {
        for (at = 0; at + 8 <= size;) {
            uint64_t box = Be(data + at, 4), header = 8;
            if (box == 1 && at + 16 <= size)
                box = uint64_t{Be(data + at + 8, 4)} << 32 | Be(data + at + 12, 4), header = 16;
            if (box == 0) box = size - at;
            if (box < header || box > size - at) return false;
            if (std::memcmp(data + at + 4, "jp2c", 4) == 0) {
                end = at + box;
                at += header;
                break;
            }
            at += box;
        }
    }
    if (!IsCodestream(data + at, end - at)) return false;
    // The main header's markers up to the first tile-part; SIZ among them.
    uint64_t tiles = 0;
    size_t offset = at + 2;
    while (offset + 4 <= end && Be(data + offset, 2) != 0xFF90) {
        const uint32_t marker = Be(data + offset, 2), length = Be(data + offset + 2, 2);
        if (marker < 0xFF00 || length < 2) return false;
        if (marker == 0xFF51) {
            if (offset + 38 > end) return false;
            const uint8_t* siz = data + offset + 4;
            const uint64_t x = Be(siz + 2, 4), y = Be(siz + 6, 4), x0 = Be(siz + 10, 4), y0 = Be(siz + 14, 4);
            const uint64_t tw = Be(siz + 18, 4), th = Be(siz + 22, 4), tx0 = Be(siz + 26, 4),
                           ty0 = Be(siz + 30, 4);
            if (tw == 0 || th == 0 || x <= tx0 || y <= ty0 || x <= x0 || y <= y0) return false;
            tiles = ((x - tx0 + tw - 1) / tw) * ((y - ty0 + th - 1) / th);
            if (frame != nullptr) {
                // Components: precision - 1 (with the sign in its top bit), then the subsampling.
                if (offset + 40 > end) return false;
                const uint32_t components = Be(siz + 34, 2);
                if (x - x0 != frame->columns || y - y0 != frame->rows || components != frame->samples ||
                    offset + 40 + 3ull * components > end)
                    return false;
                for (uint32_t c = 0; c < components; ++c) {
                    const uint8_t* component = siz + 36 + 3 * c;
                    if ((component[0] & 0x7Fu) + 1u > frame->bitsAllocated || component[1] != 1 ||
                        component[2] != 1)
                        return false;
                }
            }
        }
        offset += 2 + length;
    }
    if (tiles == 0 || tiles > 65535) return false;  // a tile index has 16 bits
    std::vector<bool> seen(static_cast<size_t>(tiles), false);
    uint64_t count = 0;
    // Tile-parts: SOT, its length 10, tile index, tile-part length (0: up to the end), part numbers.
    while (offset + 12 <= end && Be(data + offset, 2) == 0xFF90) {
        const uint32_t tile = Be(data + offset + 4, 2), length = Be(data + offset + 6, 4);
        if (tile >= tiles) return false;
        if (!seen[tile]) seen[tile] = true, ++count;
        if (length == 0) break;
        if (length < 12 || length > end - offset) return false;
        offset += length;
    }
    return count == tiles;
}

// A codestream opened over memory, its header read and checked against the frame.
struct OpenedCodestream {
    MemoryStream memory{nullptr, 0, 0};
    OpjStream stream;
    OpjCodec codec;
    OpjImage image;
};

bool OpenCodestream(const uint8_t* data, size_t size, const Jpeg2000Frame& frame, OpenedCodestream& opened) {
    if (!data || size == 0 || !TilesComplete(data, size)) return false;
    OPJ_CODEC_FORMAT format;
    if (IsJp2(data, size))
        format = OPJ_CODEC_JP2;
    else if (IsCodestream(data, size))
        format = OPJ_CODEC_J2K;
    else
        return false;

    opened.memory = MemoryStream{data, size, 0};
    OpjStream& stream = opened.stream;
    stream.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    if (!stream.stream) return false;
    opj_stream_set_user_data(stream.stream, &opened.memory, nullptr);
    opj_stream_set_user_data_length(stream.stream, size);
    opj_stream_set_read_function(stream.stream, ReadMemory);
    opj_stream_set_skip_function(stream.stream, SkipMemory);
    opj_stream_set_seek_function(stream.stream, SeekMemory);

    OpjCodec& codec = opened.codec;
    codec.codec = opj_create_decompress(format);
    if (!codec.codec) return false;
    opj_set_error_handler(codec.codec, Quiet, nullptr);
    opj_set_warning_handler(codec.codec, Quiet, nullptr);
    opj_set_info_handler(codec.codec, Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.codec, &parameters)) return false;
    // A truncated codestream is an error, not a blurred image.
    opj_decoder_set_strict_mode(codec.codec, OPJ_TRUE);

    OpjImage& image = opened.image;
    if (!opj_read_header(stream.stream, codec.codec, &image.image) || !image.image) return false;
    // The codestream must describe the frame the data set announces: nothing is allocated for a
    // size the data set does not vouch for.
    const opj_image_t* header = image.image;
    if (header->x1 <= header->x0 || header->y1 <= header->y0 || header->x1 - header->x0 != frame.columns ||
        header->y1 - header->y0 != frame.rows || header->numcomps != frame.samples || !header->comps)
        return false;
    for (OPJ_UINT32 c = 0; c < header->numcomps; ++c) {
        const opj_image_comp_t& comp = header->comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > frame.bitsAllocated) return false;
    }
    return true;
}

}  // namespace

bool StartsJpeg2000(const uint8_t* d, size_t n) {
    return IsJp2(d, n) || IsCodestream(d, n);
}

bool Jpeg2000HeaderMatches(const uint8_t* data, size_t size, const Jpeg2000Frame& frame) {
    // Read from the main header itself: OpenJPEG reads it again, with the same checks, when the
    // frame is decoded.
    return data != nullptr && (IsJp2(data, size) || IsCodestream(data, size)) &&
           TilesComplete(data, size, &frame);
}

bool DecodeJpeg2000(const uint8_t* data, size_t size, const Jpeg2000Frame& frame, uint8_t* out) {
    if (!out) return false;
    OpenedCodestream opened;
    if (!OpenCodestream(data, size, frame, opened)) return false;
    OpjCodec& codec = opened.codec;
    OpjStream& stream = opened.stream;
    OpjImage& image = opened.image;
    if (!opj_decode(codec.codec, stream.stream, image.image) ||
        !opj_end_decompress(codec.codec, stream.stream))
        return false;

    const opj_image_t* decoded = image.image;
    if (decoded->numcomps != frame.samples || !decoded->comps) return false;
    const size_t pixels = static_cast<size_t>(frame.rows) * frame.columns;
    for (OPJ_UINT32 c = 0; c < decoded->numcomps; ++c) {
        const opj_image_comp_t& comp = decoded->comps[c];
        if (!comp.data || comp.w != frame.columns || comp.h != frame.rows) return false;
    }
    for (uint32_t s = 0; s < frame.samples; ++s) {
        const OPJ_INT32* values = decoded->comps[s].data;
        for (size_t i = 0; i < pixels; ++i) {
            const size_t index = frame.planar ? s * pixels + i : i * frame.samples + s;
            switch (frame.bitsAllocated) {
                case 8: Store<uint8_t>(out, index, values[i]); break;
                case 16: Store<uint16_t>(out, index, values[i]); break;
                default: Store<uint32_t>(out, index, values[i]); break;
            }
        }
    }
    return true;
}

OFCondition Jpeg2000Decoder::decode(const DcmRepresentationParameter*, DcmPixelSequence* pixSeq,
                                    DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter*,
                                    const DcmStack& objStack, OFBool& removeOldRep) const {
    if (!pixSeq) return EC_IllegalCall;
    DcmStack stack(objStack);
    stack.pop();  // the pixel data element
    DcmObject* holder = stack.pop();
    if (!holder || (holder->ident() != EVR_dataset && holder->ident() != EVR_item)) return EC_InvalidTag;
    auto* dataset = static_cast<DcmItem*>(holder);
    Jpeg2000Frame frame;
    Sint32 frames = 1;
    if (!FrameLayout(dataset, frame, frames)) return EC_IllegalCall;
    const unsigned long long total = static_cast<unsigned long long>(frame.Bytes()) * frames;
    if (total / (frame.bitsAllocated / 8) > kMaxDecodedValues || total + 1 >= 0xFFFFFFFFull)
        return EC_IllegalCall;
    const Uint32 words = static_cast<Uint32>((total + 1) / 2);
    Uint16* buffer = nullptr;
    OFCondition status = uncompressedPixelData.createUint16Array(words, buffer);
    if (status.bad() || !buffer) return status.bad() ? status : EC_MemoryExhausted;
    auto* bytes = reinterpret_cast<uint8_t*>(buffer);
    bytes[2 * static_cast<size_t>(words) - 1] = 0;  // the pad byte of an odd length
    const std::vector<DcmPixelItem*> fragments = FragmentsOf(*pixSeq);
    Uint32 start = 1;
    unsigned long long before = 0;  // the bytes of the items before start
    for (Sint32 f = 0; f < frames; ++f) {
        const Uint32 count = FragmentCount(fragments, frames, static_cast<Uint32>(f), start, before);
        if (count == 0) return EC_CorruptedData;
        before += ItemBytes(fragments, start, start + count);
        status =
            DecodeFragments(fragments, start, count, frame, bytes + frame.Bytes() * static_cast<size_t>(f));
        if (status.bad()) return status;
        start += count;
    }
    // Bytes were written in sample order; the element holds 16-bit words in local byte order.
    if (frame.bitsAllocated == 8)
        swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, buffer, 2 * words, sizeof(Uint16));
    OFString stored, model;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, stored);
    if (DecodedColourModel(dataset, model) && !stored.empty() && model != stored) {
        status = dataset->putAndInsertString(DCM_PhotometricInterpretation, model.c_str());
        if (status.bad()) return status;
        removeOldRep = OFTrue;  // the compressed data no longer matches the data set
    }
    return EC_Normal;
}

OFCondition Jpeg2000Decoder::decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence* fromPixSeq,
                                         const DcmCodecParameter*, DcmItem* dataset, Uint32 frameNo,
                                         Uint32& startFragment, void* buffer, Uint32 bufSize,
                                         OFString& decompressedColorModel) const {
    if (!fromPixSeq || !buffer) return EC_IllegalCall;
    Jpeg2000Frame frame;
    Sint32 frames = 1;
    if (!FrameLayout(dataset, frame, frames)) return EC_IllegalCall;
    if (frameNo >= static_cast<Uint32>(frames) || bufSize < frame.Bytes()) return EC_IllegalCall;
    const std::vector<DcmPixelItem*> fragments = FragmentsOf(*fromPixSeq);
    if (startFragment == 0 && determineStartFragment(frameNo, frames, fromPixSeq, startFragment).bad()) {
        // Several fragments per frame and no usable offset table: walk the frames before this one.
        startFragment = 1;
        unsigned long long before = 0;
        for (Uint32 f = 0; f < frameNo; ++f) {
            const Uint32 count = FragmentCount(fragments, frames, f, startFragment, before);
            if (count == 0) return EC_CorruptedData;
            before += ItemBytes(fragments, startFragment, startFragment + count);
            startFragment += count;
        }
    }
    const Uint32 count =
        FragmentCount(fragments, frames, frameNo, startFragment, ItemBytes(fragments, 1, startFragment));
    if (count == 0) return EC_CorruptedData;
    OFCondition status =
        DecodeFragments(fragments, startFragment, count, frame, static_cast<uint8_t*>(buffer));
    if (status.bad()) return status;
    startFragment += count;
    if (!DecodedColourModel(dataset, decompressedColorModel)) return EC_IllegalCall;
    return EC_Normal;
}

OFCondition DecodeJpeg2000Frame(DcmItem* dataset, const std::vector<DcmPixelItem*>& items, Uint32 first,
                                Uint32 end, uint8_t* out, OFString& model) {
    Jpeg2000Frame frame;
    Sint32 frames = 1;
    if (!out || !FrameLayout(dataset, frame, frames) || first < 1 || end <= first || end > items.size())
        return EC_IllegalCall;
    const OFCondition status = DecodeFragments(items, first, end - first, frame, out);
    if (status.bad()) return status;
    return DecodedColourModel(dataset, model) ? EC_Normal : EC_IllegalCall;
}

OFCondition Jpeg2000Decoder::encode(const Uint16*, const Uint32, const DcmRepresentationParameter*,
                                    DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&, OFBool&) const {
    return EC_IllegalCall;  // decoder only
}

OFCondition Jpeg2000Decoder::encode(const E_TransferSyntax, const DcmRepresentationParameter*,
                                    DcmPixelSequence*, const DcmRepresentationParameter*, DcmPixelSequence*&,
                                    const DcmCodecParameter*, DcmStack&, OFBool&) const {
    return EC_IllegalCall;
}

OFBool Jpeg2000Decoder::canChangeCoding(const E_TransferSyntax oldRepType,
                                        const E_TransferSyntax newRepType) const {
    const bool jpeg2000 = oldRepType == EXS_JPEG2000LosslessOnly || oldRepType == EXS_JPEG2000;
    return jpeg2000 && DcmXfer(newRepType).isNotEncapsulated();
}

OFCondition Jpeg2000Decoder::determineDecompressedColorModel(const DcmRepresentationParameter*,
                                                             DcmPixelSequence*, const DcmCodecParameter*,
                                                             DcmItem* dataset,
                                                             OFString& decompressedColorModel) const {
    return DecodedColourModel(dataset, decompressedColorModel) ? EC_Normal : EC_IllegalCall;
}

void RegisterJpeg2000Decoder() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered for the life of the process, like DCMTK's own decoders here.
        static const Jpeg2000Decoder decoder;
        static const Jpeg2000RepresentationParameter representation;
        static const Jpeg2000CodecParameter parameter;
        DcmCodecList::registerCodec(&decoder, &representation, &parameter);
    });
}

}  // namespace quordcmtk::detail
