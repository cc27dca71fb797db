/*
 * Builds DICOM files of chosen shapes and writes them to disk. A Builder appends encoded elements,
 * sequences and fragments to one byte buffer, and the shape functions further down drive it to
 * make pictures, nested or private values, RT structure sets and DICOMDIRs. Long zero values are
 * not stored but noted as holes, a buffer position with a length, so enclosing lengths and the
 * written file have to add them back. The Builder also tracks whether what it holds still counts
 * as valid. WriteData comes last, once what was opened is closed, and puts the meta header in
 * front.
 */
#include "cost_shapes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <openjpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace costfuzz {

namespace {

// Low byte first whatever encoding the data set has, since the meta header these bytes go into is
// little endian in every transfer syntax.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

// One element in explicit VR little endian (the meta header's encoding).
void PutElement(std::vector<uint8_t>& out, uint32_t tag, const char* vr, const std::string& value) {
    std::string v = value;
    // A short VR has a 16-bit length field, so the value is cut at 0xFFFE, the largest even length
    // that fits; the padding on the next step then cannot push it past the field.
    if (!LongLength(vr) && v.size() > 0xFFFE) v.resize(0xFFFE);
    if (v.size() & 1) v.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    PutU16(out, static_cast<uint16_t>(tag >> 16));
    PutU16(out, static_cast<uint16_t>(tag));
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    if (LongLength(vr)) {
        PutU16(out, 0);
        PutU32(out, static_cast<uint32_t>(v.size()));
    } else {
        PutU16(out, static_cast<uint16_t>(v.size()));
    }
    out.insert(out.end(), v.begin(), v.end());
}

bool TextVr(const char* vr) {
    // The VRs whose characters depend on the specific character set; Element uses this to count
    // texts that a change of character set would touch.
    static const char* const kTexts[] = {"SH", "LO", "ST", "LT", "UT", "PN", "UC"};
    for (const char* t : kTexts)
        if (vr[0] == t[0] && vr[1] == t[1]) return true;
    return false;
}

// A 16-bit value as the data set's encoding stores it.
std::string U16Value(const Builder& b, uint16_t v) {
    // Element copies a value's bytes unchanged, so a binary number has to be put in order here: 8
    // becomes 08 00, or 00 08 in big endian.
    const bool big = b.encoding() == Encoding::kExplicitBig;
    const uint8_t bytes[2] = {static_cast<uint8_t>(big ? v >> 8 : v), static_cast<uint8_t>(big ? v : v >> 8)};
    return std::string(reinterpret_cast<const char*>(bytes), 2);
}

// A text of length bytes of the content: a sentence of the default repertoire again and again, or
// Latin-1 letters beyond ASCII between them.
std::string TextOf(Content content, size_t length) {
    // Both units use one byte per character, so the cut to length below cannot split one: 20 bytes
    // of the 13-byte sentence are two copies, 26 bytes, cut to 20.
    const std::string unit = content == Content::kLatin1 ? "R\xe9sum\xe9 d'\xe9t\xe9 " : "Report text. ";
    std::string text;
    text.reserve(length + unit.size());
    while (text.size() < length) text += unit;
    text.resize(length);
    return text;
}

// The first odd group above what the item open holds (a private group of the shape's own).
uint16_t NextPrivateGroup(const Builder& b) {
    // Odd groups are private, and 0009 is the lowest used here. After (0028,0103) this gives 0029;
    // after (0029,1010) it gives 002A | 1 = 002B. The cap FFFD is itself odd and stays below the
    // item tags' group FFFE.
    const uint32_t group = std::max<uint32_t>(0x0009, (b.Highest() >> 16) + 1) | 1;
    return static_cast<uint16_t>(std::min<uint32_t>(group, 0xFFFD));
}

// Written at (gggg,0010), where it reserves the elements (gggg,1000) to (gggg,10FF) that the
// shapes then fill.
constexpr char kCreator[] = "KESTRANO";

}  // namespace

// Deflated differs from the default only in the finished file: its elements are written as
// explicit VR little endian and WriteData compresses them as a whole.
const char* SyntaxOf(Encoding encoding) {
    switch (encoding) {
        case Encoding::kImplicitLittle: return "1.2.840.10008.1.2";
        case Encoding::kExplicitBig: return "1.2.840.10008.1.2.2";
        case Encoding::kDeflated: return "1.2.840.10008.1.2.1.99";
        default: return "1.2.840.10008.1.2.1";
    }
}

// Tells which VRs have two reserved bytes and a 32-bit length in explicit VR; the others have a
// 16-bit length straight after the VR. Both writers of element headers and the cutting of long
// values rely on this one list.
bool LongLength(const char* vr) {
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "UC", "UR", "OV"};
    for (const char* l : kLong)
        if (vr[0] == l[0] && vr[1] == l[1]) return true;
    return false;
}

const char* SyntaxOf(Codec codec) {
    switch (codec) {
        case Codec::kJpegBaseline: return "1.2.840.10008.1.2.4.50";
        case Codec::kJpegLs: return "1.2.840.10008.1.2.4.80";
        case Codec::kRle: return "1.2.840.10008.1.2.5";
        case Codec::kJpeg2000: return "1.2.840.10008.1.2.4.90";
        default: return "1.2.840.10008.1.2.1";
    }
}

// Writes tag, VR and length without the value, then does the bookkeeping of order and object
// count. A length of 0xFFFFFFFF means undefined and needs a 32-bit length field. Implicit VR has
// no VR bytes, and its length has 32 bits whatever the VR.
void Builder::Header(uint32_t tag, const char* vr, uint32_t length) {
    U16(static_cast<uint16_t>(tag >> 16));
    U16(static_cast<uint16_t>(tag));
    if (encoding_ == Encoding::kImplicitLittle) {
        U32(length);
    } else {
        bytes_.push_back(static_cast<uint8_t>(vr[0]));
        bytes_.push_back(static_cast<uint8_t>(vr[1]));
        if (LongLength(vr)) {
            U16(0);
            U32(length);
        } else {
            U16(static_cast<uint16_t>(length));
        }
    }
    // Order is checked per level: an open item has its own highest tag, starting from 0, so its
    // elements may be lower than the tag of the sequence around it.
    uint32_t& highest = open_.empty() ? topHighest_ : open_.back().highest;
    // An element at or below one its item holds already: a repeated tag, or out of order.
    if (tag <= highest) valid = false;
    highest = std::max(highest, tag);
    ++objects_;
}

// Pads the value to even length and writes it whole. Implicit VR has 32-bit lengths, so only
// explicit short VRs are cut. UI is padded with a NUL, the rest with a space.
void Builder::Element(uint32_t tag, const char* vr, const std::string& value) {
    std::string v = value;
    if (!LongLength(vr) && encoding_ != Encoding::kImplicitLittle && v.size() > 0xFFFE) v.resize(0xFFFE);
    if (v.size() & 1) v.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    Header(tag, vr, static_cast<uint32_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    // Counts texts with a byte beyond ASCII or an ISO 2022 escape; plain ASCII text reads the same
    // in the default repertoire and is not counted.
    if (TextVr(vr) && std::any_of(v.begin(), v.end(), [](char c) { return (c & 0x80) != 0 || c == '\x1b'; }))
        ++texts_;
    // Only the top level's character set is remembered; the shapes compare it with ISO_IR 100
    // before they write Latin-1 text. One inside an item, as in a DICOMDIR record, leaves this
    // field alone.
    if (tag == 0x00080005u && open_.empty()) characterSet = value;
}

// Adds a value of zeros without storing them. A length of 5 is rounded up to 6, while 6 stays 6.
void Builder::HoleElement(uint32_t tag, const char* vr, uint64_t length) {
    // Even, as every value is stored (an odd length gets its pad byte).
    length = (std::min(length, kMaxHoleValue) + 1) & ~uint64_t{1};
    // Only a long VR's length field counts past 64 KiB in explicit VR.
    if (encoding_ != Encoding::kImplicitLittle && !LongLength(vr)) vr = "UN";
    // A deflated file has no room for a sparse gap, since the zeros must pass through the
    // compressor. They are stored for real, in a smaller number, and an empty value needs no hole.
    if (encoding_ == Encoding::kDeflated || length == 0) {
        Element(tag, vr, std::string(static_cast<size_t>(std::min(length, kMaxDeflatedZeros)), '\0'));
        return;
    }
    // Past the total for holes the element is dropped. The test comes before Header, so no header
    // is left without its value.
    if (holeBytes_ + length > kMaxHoleBytes) return;
    Header(tag, vr, static_cast<uint32_t>(length));
    // The position is one in the buffer, not in the file: zeros of earlier holes are not counted
    // in it. Positions are added in ascending order, which HolesFrom and WriteFile depend on.
    holes_.push_back({bytes_.size(), length});
    holeBytes_ += length;
}

// Collects elements for the meta header, not the data set, so they take its fixed encoding and do
// not pass the tag order check in Header.
void Builder::Stray(uint32_t tag, const char* vr, const std::string& value) {
    PutElement(strays_, tag, vr, value);
    ++objects_;
}

void Builder::OpenSequence(uint32_t tag, const char* vr, bool defined) {
    // Taken before the header is written, so that the count Close derives from it includes the
    // sequence element itself.
    const uint64_t before = objects_;
    Header(tag, vr, defined ? 0 : 0xFFFFFFFFu);
    // Records where the content starts and where the 32-bit length before it stands. A defined
    // length is written as 0 for now and patched by Close.
    open_.push_back({true, defined, bytes_.size(), bytes_.size() - 4, before, texts_, 0});
}

// An item has a tag and a 32-bit length but no VR in any encoding, so it bypasses Header. Its
// highest tag starts at 0, which lets each item of a sequence repeat the same tags.
void Builder::OpenItem(bool defined) {
    const uint64_t before = objects_;
    TagBytes(0xFFFE, 0xE000);
    U32(defined ? 0 : 0xFFFFFFFFu);
    ++objects_;
    open_.push_back({false, defined, bytes_.size(), bytes_.size() - 4, before, texts_, 0});
}

// Ends the innermost open sequence or item and remembers its extent and counts for Repeat. With
// nothing open it does nothing.
void Builder::Close() {
    if (open_.empty()) return;
    const Open o = open_.back();
    open_.pop_back();
    if (o.defined) {
        // The zeros of holes are missing from the buffer but not from the file, so they are added:
        // 100 bytes in the buffer with one hole of 1000 give a length of 1100.
        Patch(o.lengthAt, static_cast<uint32_t>(bytes_.size() - o.start + HolesFrom(o.start)));
    } else {
        // An undefined length is ended by a delimiter, E0DD for a sequence and E00D for an item,
        // with a length of 0.
        TagBytes(0xFFFE, o.sequence ? 0xE0DD : 0xE00D);
        U32(0);
    }
    const size_t header = o.sequence ? SequenceHeader() : 8;
    // The extent reaches from the header to past the delimiter, so a copy of these bytes is a
    // complete sequence or item. An item's header is 4 bytes of tag and 4 of length.
    lastStart_ = o.start - header;
    lastEnd_ = bytes_.size();
    lastObjects_ = objects_ - o.objects;
    lastTexts_ = texts_ - o.texts;
    lastSequence_ = o.sequence;
}

void Builder::CloseAll() {
    while (!open_.empty()) Close();
}

// Appends further copies of what Close ended last. Lengths inside the copy are already patched,
// and a parent still open with a defined length takes the copies in when it is closed itself.
void Builder::Repeat(size_t count) {
    if (lastEnd_ <= lastStart_ || lastEnd_ > bytes_.size()) return;
    // A sequence again repeats its tag; an item again is one more item of its sequence.
    if (lastSequence_ || InSequence() != !lastSequence_) valid = false;
    // The holes within it (one at its end is its last value's).
    std::vector<Hole> within;
    uint64_t withinBytes = 0;
    // Holes are kept relative to the start of the extent so they can be placed again in each copy.
    // One exactly at the start belongs to whatever was written before it.
    for (const Hole& h : holes_)
        if (h.at > lastStart_ && h.at <= lastEnd_) {
            within.push_back({h.at - lastStart_, h.length});
            withinBytes += h.length;
        }
    for (size_t i = 0; i < count && !Full() && holeBytes_ + withinBytes <= kMaxHoleBytes; ++i) {
        // The bytes are copied out first because inserting a vector's own range into itself is
        // undefined once the vector moves its storage.
        const std::vector<uint8_t> copy(bytes_.begin() + static_cast<long>(lastStart_),
                                        bytes_.begin() + static_cast<long>(lastEnd_));
        // The new positions count from the present end of the buffer, so they must be noted before
        // the copy is appended.
        for (const Hole& h : within) holes_.push_back({bytes_.size() + h.at, h.length});
        holeBytes_ += withinBytes;
        bytes_.insert(bytes_.end(), copy.begin(), copy.end());
        objects_ += lastObjects_;
        texts_ += lastTexts_;
    }
}

// Writes encapsulated pixel data: the offset table as first item, empty if there are no offsets,
// then one item per part and the sequence delimiter. When the Builder is full the remaining parts
// are left out, but the delimiter still follows.
void Builder::Encapsulated(const std::vector<uint32_t>& offsets,
                           const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
    Header(0x7FE00010u, "OB", 0xFFFFFFFFu);
    TagBytes(0xFFFE, 0xE000);
    U32(static_cast<uint32_t>(offsets.size() * 4));
    // The offsets are written low byte first by hand, independent of the Builder's byte order, as
    // compressed syntaxes are little endian.
    for (uint32_t o : offsets) {
        bytes_.push_back(static_cast<uint8_t>(o));
        bytes_.push_back(static_cast<uint8_t>(o >> 8));
        bytes_.push_back(static_cast<uint8_t>(o >> 16));
        bytes_.push_back(static_cast<uint8_t>(o >> 24));
    }
    ++objects_;
    for (const auto& [data, size] : parts) {
        if (Full()) break;
        TagBytes(0xFFFE, 0xE000);
        U32(static_cast<uint32_t>(size));
        bytes_.insert(bytes_.end(), data, data + size);
        ++objects_;
    }
    TagBytes(0xFFFE, 0xE0DD);
    U32(0);
}

// Pixel data of many zero-filled fragments that no codec made, hence not valid from the start.
void Builder::Fragments(size_t count, uint32_t length) {
    valid = false;
    Header(0x7FE00010u, "OB", 0xFFFFFFFFu);
    for (size_t i = 0; i <= count && !Full(); ++i) {
        TagBytes(0xFFFE, 0xE000);
        // The first pass writes the empty offset table, which is why the loop runs to count
        // inclusive: a count of 3 gives four items.
        U32(i == 0 ? 0 : length);
        if (i > 0) bytes_.insert(bytes_.end(), length, 0);
        ++objects_;
    }
    TagBytes(0xFFFE, 0xE0DD);
    U32(0);
}

// Sums the zeros of the holes beyond a position. It walks back from the last hole and stops at the
// first one not beyond, which is right because the holes are in ascending order.
uint64_t Builder::HolesFrom(size_t at) const {
    uint64_t sum = 0;
    for (auto h = holes_.rbegin(); h != holes_.rend() && h->at > at; ++h) sum += h->length;
    return sum;
}

void Builder::U16(uint16_t v) {
    if (Big()) {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
    } else {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
}

void Builder::U32(uint32_t v) {
    if (Big()) {
        U16(static_cast<uint16_t>(v >> 16));
        U16(static_cast<uint16_t>(v));
    } else {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
}

// Overwrites a 32-bit length in place, in the data set's byte order, without moving anything
// behind it.
void Builder::Patch(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(Big() ? v >> (24 - 8 * i) : v >> (8 * i));
}

// The patient, study, series and instance elements, in ascending order from (0008,0016) to
// (0020,0013). Call it after the character set and before comments or a picture; an element at or
// above (0008,0016) written earlier makes Header clear valid.
void Head(Builder& b) {
    b.Element(Tag(0x0008, 0x0016), "UI", kSecondaryCapture);
    b.Element(Tag(0x0008, 0x0018), "UI", kInstanceUid);
    b.Element(Tag(0x0008, 0x0020), "DA", "20240101");
    b.Element(Tag(0x0008, 0x0030), "TM", "120000");
    b.Element(Tag(0x0008, 0x0060), "CS", "OT");
    b.Element(Tag(0x0010, 0x0010), "PN", "Cost^Fuzz");
    b.Element(Tag(0x0010, 0x0020), "LO", "CF1");
    b.Element(Tag(0x0020, 0x000D), "UI", "1.2.826.0.1.3680043.8.498.2");
    b.Element(Tag(0x0020, 0x000E), "UI", "1.2.826.0.1.3680043.8.498.3");
    b.Element(Tag(0x0020, 0x0010), "SH", "1");
    b.Element(Tag(0x0020, 0x0011), "IS", "1");
    b.Element(Tag(0x0020, 0x0013), "IS", "1");
}

namespace {

// A noise picture of side x side 8-bit values: the costliest content for every codec.
std::vector<uint8_t> Noise(uint16_t side) {
    std::vector<uint8_t> values(static_cast<size_t>(side) * side);
    // The fixed start value gives the same picture on each run. Bits 16 to 23 are used because the
    // low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (uint8_t& v : values) {
        state = state * 1103515245u + 12345u;
        v = static_cast<uint8_t>(state >> 16);
    }
    return values;
}

// OpenJPEG's output, kept in memory.
struct Written {
    std::vector<uint8_t> bytes;
    // The write position, which can lie before the end of bytes after a seek back.
    size_t at = 0;
};

OPJ_SIZE_T WriteOut(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* w = static_cast<Written*>(user);
    // Grows the buffer only for what reaches past its end; after a seek back, bytes already there
    // are overwritten in place.
    if (w->at + count > w->bytes.size()) w->bytes.resize(w->at + count);
    std::memcpy(w->bytes.data() + w->at, buffer, count);
    w->at += count;
    return count;
}

OPJ_OFF_T SkipOut(OPJ_OFF_T count, void* user) {
    auto* w = static_cast<Written*>(user);
    w->at += static_cast<size_t>(count);
    // A move past the end fills the gap with zeros, so the position does not lie beyond the
    // buffer.
    if (w->at > w->bytes.size()) w->bytes.resize(w->at);
    return count;
}

OPJ_BOOL SeekOut(OPJ_OFF_T position, void* user) {
    auto* w = static_cast<Written*>(user);
    w->at = static_cast<size_t>(position);
    if (w->at > w->bytes.size()) w->bytes.resize(w->at);
    return OPJ_TRUE;
}

std::vector<uint8_t> EncodeJpeg2000(const std::vector<uint8_t>& values, uint16_t side) {
    opj_image_cmptparm_t parameter;
    std::memset(&parameter, 0, sizeof parameter);
    parameter.dx = parameter.dy = 1;
    parameter.w = parameter.h = side;
    parameter.prec = 8;
    opj_image_t* image = opj_image_create(1, &parameter, OPJ_CLRSPC_GRAY);
    if (image == nullptr) return {};
    // The image's extent on the reference grid is not derived from the component sizes by
    // opj_image_create and has to be set before encoding.
    image->x1 = image->y1 = side;
    for (size_t i = 0; i < values.size(); ++i) image->comps[0].data[i] = values[i];
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    // Rate 0 for the single layer means no truncation; together with the reversible transform
    // below this makes the stream lossless, as the transfer syntax SyntaxOf names for it demands.
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
    settings.irreversible = 0;
    // Six resolutions halve the picture five times, which needs a side of at least 2^5 = 32;
    // OpenJPEG refuses more resolutions than the size allows.
    settings.numresolution = side >= 32 ? 6 : 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    Written written;
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    // No free function is given, because the buffer is a local of this function and outlives the
    // stream.
    opj_stream_set_user_data(stream, &written, nullptr);
    opj_stream_set_write_function(stream, WriteOut);
    opj_stream_set_skip_function(stream, SkipOut);
    opj_stream_set_seek_function(stream, SeekOut);
    const bool ok = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? written.bytes : std::vector<uint8_t>();
}

// DCMTK's encoding of the picture into syntax: its one frame's fragments joined (its encoders
// registered by the caller).
std::vector<uint8_t> EncodeWithDcmtk(const std::vector<uint8_t>& values, uint16_t side,
                                     E_TransferSyntax syntax, const DcmRepresentationParameter& parameter) {
    // A minimal data set holding just what an encoder needs to know about the pixels. Failures
    // come back as an empty stream, which makes Picture write nothing.
    DcmDataset data;
    data.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data.putAndInsertUint16(DCM_Rows, side);
    data.putAndInsertUint16(DCM_Columns, side);
    data.putAndInsertUint16(DCM_BitsAllocated, 8);
    data.putAndInsertUint16(DCM_BitsStored, 8);
    data.putAndInsertUint16(DCM_HighBit, 7);
    data.putAndInsertUint16(DCM_PixelRepresentation, 0);
    data.putAndInsertUint8Array(DCM_PixelData, values.data(), static_cast<unsigned long>(values.size()));
    // Fails if no encoder for the syntax is registered, so registration has to come before the
    // first call of Frame for that codec.
    if (data.chooseRepresentation(syntax, &parameter).bad()) return {};
    DcmElement* element = nullptr;
    if (data.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr) return {};
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(syntax, &parameter, sequence)
            .bad() ||
        sequence == nullptr)
        return {};
    std::vector<uint8_t> stream;
    // Item 0 is the offset table, so the frame's data starts at item 1.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(fragment, i).bad() || fragment->getUint8Array(bytes).bad() || bytes == nullptr)
            continue;
        stream.insert(stream.end(), bytes, bytes + fragment->getLength());
    }
    return stream;
}

}  // namespace

const std::vector<uint8_t>& Frame(Codec codec, uint16_t side) {
    // Encoded frames are kept for the whole run, one per codec and side. An empty result is kept
    // as well, so an encoding that failed once is not tried again.
    static std::map<std::pair<int, uint16_t>, std::vector<uint8_t>> made;
    const auto key = std::make_pair(static_cast<int>(codec), side);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const std::vector<uint8_t> values = Noise(side);
    std::vector<uint8_t> stream;
    switch (codec) {
        case Codec::kNative: stream = values; break;
        case Codec::kJpegBaseline:
            stream = EncodeWithDcmtk(values, side, EXS_JPEGProcess1, DJ_RPLossy(90));
            break;
        case Codec::kJpegLs:
            stream =
                EncodeWithDcmtk(values, side, EXS_JPEGLSLossless, DJLSRepresentationParameter(0, OFTrue));
            break;
        case Codec::kRle:
            stream = EncodeWithDcmtk(values, side, EXS_RLELossless, DcmRLERepresentationParameter());
            break;
        case Codec::kJpeg2000: stream = EncodeJpeg2000(values, side); break;
    }
    // Fragments must have an even length.
    if (stream.size() & 1) stream.push_back(0);
    // Returning a reference works because map entries do not move when others are added; Picture's
    // parts point straight into this storage.
    return made.emplace(key, std::move(stream)).first->second;
}

void Picture(Builder& b, Codec codec, uint16_t side, uint16_t frames, size_t fragment, Table table,
             size_t extra) {
    const std::vector<uint8_t>& frame = Frame(codec, side);
    if (frame.empty()) return;
    // Valid: frames the offset table finds (one fragment each, or a true table), an RLE frame in one
    // fragment, no stream beyond the frames.
    const bool found = frames == 1 || fragment == 0 || table == Table::kTrue;
    // Native pixels have no fragments or table, so they pass. Three frames cut into several
    // fragments each pass only with the true table, as nothing else tells where a frame starts.
    const bool valid =
        codec == Codec::kNative || (found && (table == Table::kNone || table == Table::kTrue) && extra == 0 &&
                                    (codec != Codec::kRle || fragment == 0));
    if (!valid) b.Invalid();
    // Decided before the elements are written. Header can still clear valid below, for instance
    // when the Builder already holds a higher tag, so picture has to be read together with valid.
    if (valid && b.valid) b.picture = true;
    auto u16 = [&](uint16_t element, uint16_t v) { b.Element(Tag(0x0028, element), "US", U16Value(b, v)); };
    u16(0x0002, 1);
    b.Element(Tag(0x0028, 0x0004), "CS", "MONOCHROME2");
    if (frames > 1) b.Element(Tag(0x0028, 0x0008), "IS", std::to_string(frames));
    u16(0x0010, side);
    u16(0x0011, side);
    u16(0x0100, 8);
    u16(0x0101, 8);
    u16(0x0102, 7);
    u16(0x0103, 0);
    if (codec == Codec::kNative) {
        std::string values;
        for (uint16_t f = 0; f < frames; ++f) values.append(frame.begin(), frame.end());
        b.Element(Tag(0x7FE0, 0x0010), "OB", values);
        return;
    }
    // From here on FileSyntax names the codec's transfer syntax instead of the encoding's.
    b.codec = codec;
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    std::vector<uint32_t> offsets;
    // A fragment size of 0 means the whole frame in one fragment.
    const size_t step = fragment == 0 ? frame.size() : fragment;
    const auto first = static_cast<uint32_t>(std::min(step, frame.size()));
    // Offsets count from the first byte after the offset table, and a fragment takes 8 bytes more
    // than its data. A frame of 1000 bytes in steps of 400 has parts of 400, 400 and 200, so the
    // second frame starts at 408 + 408 + 208 = 1024.
    uint32_t at = 0;
    for (uint16_t f = 0; f < frames; ++f) {
        switch (table) {
            case Table::kNone: break;
            case Table::kTrue:
            case Table::kReversed: offsets.push_back(at); break;
            case Table::kZeros: offsets.push_back(0); break;
            case Table::kFar: offsets.push_back(0xFFFFFFF0u); break;
            // Two bytes in, this points between the two halves of the item's tag.
            case Table::kIntoHeader: offsets.push_back(at + 2); break;
            // Points past the 8-byte header into the middle of the first fragment's data, at an
            // even place: for a first fragment of 402 bytes, 201 becomes 200 and the offset is at
            // + 208.
            case Table::kMidStream: offsets.push_back(at + 8 + (first / 2 & ~1u)); break;
        }
        for (size_t from = 0; from < frame.size(); from += step) {
            const size_t size = std::min(step, frame.size() - from);
            parts.emplace_back(frame.data() + from, size);
            at += static_cast<uint32_t>(8 + size);
        }
    }
    if (table == Table::kReversed) std::reverse(offsets.begin(), offsets.end());
    // Surplus streams follow the last frame; neither the number of frames nor the offset table
    // accounts for them.
    for (size_t e = 0; e < extra; ++e) parts.emplace_back(frame.data(), frame.size());
    b.Encapsulated(offsets, parts);
}

void NestedValues(Builder& b, size_t items, size_t length, Content content, bool privateSequence,
                  bool defined) {
    if (!b.InItem()) return;
    // Latin-1 bytes are valid only if the top level has declared ISO_IR 100, so the character set
    // must be written before this call.
    if (content == Content::kLatin1 && b.characterSet != "ISO_IR 100") b.Invalid();
    uint32_t sequence = Tag(0x0040, 0xA730);
    if (privateSequence) {
        const uint16_t group = NextPrivateGroup(b);
        // The creator goes before the sequence, both by tag order and because it reserves the
        // block the sequence's tag lies in.
        b.Element(Tag(group, 0x0010), "LO", kCreator);
        sequence = Tag(group, 0x1010);
    }
    const std::string text = content == Content::kBinary ? std::string() : TextOf(content, length);
    b.OpenSequence(sequence, "SQ", defined);
    for (size_t i = 0; i < items && !b.Full(); ++i) {
        b.OpenItem(defined);
        if (content == Content::kBinary) {
            // A private creator counts only within its own data set or item, so each item repeats
            // it.
            b.Element(Tag(0x0029, 0x0010), "LO", kCreator);
            // Once the total for holes is used up this adds nothing, and further items hold just
            // their creator.
            b.HoleElement(Tag(0x0029, 0x1010), "OB", length);
        } else {
            b.Element(Tag(0x0040, 0xA040), "CS", "TEXT");
            b.Element(Tag(0x0040, 0xA160), "UT", text);
        }
        b.Close();
    }
    b.Close();
}

void PrivateValue(Builder& b, uint64_t length, Content content) {
    if (!b.InItem()) return;
    if (content == Content::kLatin1 && b.characterSet != "ISO_IR 100") b.Invalid();
    const uint16_t group = NextPrivateGroup(b);
    b.Element(Tag(group, 0x0010), "LO", kCreator);
    // Zeros become a hole and take no room in the buffer, while text is stored in full and is
    // therefore held to half of kMaxBytes.
    if (content == Content::kBinary)
        b.HoleElement(Tag(group, 0x1000), "OB", length);
    else
        b.Element(Tag(group, 0x1000), "UT",
                  TextOf(content, static_cast<size_t>(std::min<uint64_t>(length, kMaxBytes / 2))));
}

void FolderOfComments(Builder& b, size_t length, Content content, size_t files) {
    if (!b.InItem()) return;
    if (content == Content::kLatin1 && b.characterSet != "ISO_IR 100") b.Invalid();
    // An LT holds 10,240 characters.
    if (length > 10240) b.Invalid();
    b.Element(Tag(0x0020, 0x4000), "LT",
              TextOf(content == Content::kBinary ? Content::kText : content, length));
    // Only the number of copies is noted here; WriteData makes the files. At least one is written.
    b.folderFiles = std::clamp<size_t>(files, 1, kMaxFolderFiles);
}

void RtStructureSet(Builder& b, size_t rois, size_t contours, size_t points) {
    // The shape is a whole data set of its own and cannot stand inside a sequence or item.
    if (b.Depth() > 0) return;
    const char* const kFrameOfReference = "1.2.826.0.1.3680043.8.498.90";
    b.sopClass = kRtStructureSet;
    // Counts as an RT structure set only if nothing but a character set came before; otherwise the
    // header elements below would be out of order.
    if (b.valid && b.Highest() <= 0x00080005u) b.rt = true;
    b.Element(Tag(0x0008, 0x0016), "UI", kRtStructureSet);
    b.Element(Tag(0x0008, 0x0018), "UI", kInstanceUid);
    b.Element(Tag(0x0008, 0x0020), "DA", "20240101");
    b.Element(Tag(0x0008, 0x0030), "TM", "120000");
    b.Element(Tag(0x0008, 0x0060), "CS", "RTSTRUCT");
    b.Element(Tag(0x0008, 0x0070), "LO", "KESTRANO");
    b.Element(Tag(0x0010, 0x0010), "PN", "Cost^Fuzz");
    b.Element(Tag(0x0010, 0x0020), "LO", "CF1");
    b.Element(Tag(0x0010, 0x0030), "DA", "19700101");
    b.Element(Tag(0x0010, 0x0040), "CS", "O");
    b.Element(Tag(0x0020, 0x000D), "UI", "1.2.826.0.1.3680043.8.498.2");
    b.Element(Tag(0x0020, 0x000E), "UI", "1.2.826.0.1.3680043.8.498.93");
    b.Element(Tag(0x0020, 0x0010), "SH", "1");
    b.Element(Tag(0x0020, 0x0011), "IS", "1");
    b.Element(Tag(0x3006, 0x0002), "SH", "COST");
    b.Element(Tag(0x3006, 0x0008), "DA", "20240101");
    b.Element(Tag(0x3006, 0x0009), "TM", "120000");
    b.OpenSequence(Tag(0x3006, 0x0010), "SQ", false);
    b.OpenItem(false);
    b.Element(Tag(0x0020, 0x0052), "UI", kFrameOfReference);
    b.Close();
    b.Close();
    b.OpenSequence(Tag(0x3006, 0x0020), "SQ", false);
    // ROIs are numbered from 1, and the contours and observations below refer to these numbers.
    // Each of the three loops stops on its own when the Builder is full.
    for (size_t r = 0; r < rois && !b.Full(); ++r) {
        b.OpenItem(false);
        b.Element(Tag(0x3006, 0x0022), "IS", std::to_string(r + 1));
        b.Element(Tag(0x3006, 0x0024), "UI", kFrameOfReference);
        b.Element(Tag(0x3006, 0x0026), "LO", "ROI" + std::to_string(r + 1));
        b.Element(Tag(0x3006, 0x0036), "CS", "MANUAL");
        b.Close();
    }
    b.Close();
    // The points of a contour, about 26 bytes each, their z that of the contour's slice; a DS value
    // of explicit VR holds 65,534 bytes.
    points = std::clamp<size_t>(points, 1, 2400);
    // The x and y texts are made once and shared by the contours, which differ only in z. At up to
    // 26 bytes a point, 2400 points take at most 62,400 bytes, so Element does not cut the value.
    std::vector<std::string> xy(points);
    uint32_t state = 16;
    const auto coordinate = [&state](int scale) {
        // Twenty bits of the generator's state are scaled to the range from -scale to +scale, here
        // -250 to 250.
        state = state * 1103515245u + 12345u;
        return static_cast<double>(state >> 8 & 0xFFFFF) / 0xFFFFF * 2 * scale - scale;
    };
    for (std::string& p : xy) {
        char text[48];
        std::snprintf(text, sizeof text, "%.3f\\%.4f\\", coordinate(250), coordinate(250));
        p = text;
    }
    b.OpenSequence(Tag(0x3006, 0x0039), "SQ", false);
    for (size_t r = 0; r < rois && !b.Full(); ++r) {
        b.OpenItem(false);
        // The remainder keeps colours from 0 to 254: the second ROI gets 40\90\160, and the eighth
        // has 280 % 255 = 25 as its red.
        b.Element(Tag(0x3006, 0x002A), "IS",
                  std::to_string(r * 40 % 255) + "\\" + std::to_string(r * 90 % 255) + "\\" +
                      std::to_string(r * 160 % 255));
        b.OpenSequence(Tag(0x3006, 0x0040), "SQ", false);
        for (size_t c = 0; c < contours && !b.Full(); ++c) {
            char z[16];
            // Slices run from -300.0 to 299.0 and start again after 600 contours.
            std::snprintf(z, sizeof z, "%.1f", -300.0 + static_cast<double>(c % 600));
            std::string data;
            // The text of x and y already ends in a backslash, so z follows directly; the
            // separator before a point is left out for the first one.
            for (size_t k = 0; k < points; ++k) data += (k > 0 ? "\\" : "") + xy[k] + z;
            b.OpenItem(false);
            b.Element(Tag(0x3006, 0x0042), "CS", "CLOSED_PLANAR");
            b.Element(Tag(0x3006, 0x0046), "IS", std::to_string(points));
            b.Element(Tag(0x3006, 0x0050), "DS", data);
            b.Close();
        }
        b.Close();
        b.Element(Tag(0x3006, 0x0084), "IS", std::to_string(r + 1));
        b.Close();
    }
    b.Close();
    b.OpenSequence(Tag(0x3006, 0x0080), "SQ", false);
    for (size_t r = 0; r < rois && !b.Full(); ++r) {
        b.OpenItem(false);
        b.Element(Tag(0x3006, 0x0082), "IS", std::to_string(r + 1));
        b.Element(Tag(0x3006, 0x0084), "IS", std::to_string(r + 1));
        b.Element(Tag(0x3006, 0x00A4), "CS", "ORGAN");
        b.Element(Tag(0x3006, 0x00A6), "PN", "");
        b.Close();
    }
    b.Close();
}

void DicomdirOfLongTexts(Builder& b, size_t records, size_t length, Content content, bool defined) {
    // A second DICOMDIR in the same Builder, or one inside an item, is ignored.
    if (b.Depth() > 0 || b.dicomdir) return;
    if (b.Highest() != 0) b.Invalid();
    // An LT holds 10,240 characters.
    if (length > 10240) b.Invalid();
    // These values read the same in either byte order, so they can go into any encoding without
    // U16Value.
    const std::string zero(4, '\0'), none("\xff\xff", 2);
    const std::string text = TextOf(content == Content::kBinary ? Content::kText : content, length);
    b.dicomdir = true;
    b.sopClass = kMediaStorageDirectory;
    b.Element(Tag(0x0004, 0x1130), "CS", "KESTRANO");
    b.Element(Tag(0x0004, 0x1200), "UL", zero);
    b.Element(Tag(0x0004, 0x1202), "UL", zero);
    b.Element(Tag(0x0004, 0x1212), "US", zero.substr(2));
    b.OpenSequence(Tag(0x0004, 0x1220), "SQ", defined);
    for (size_t i = 0; i < records && !b.Full(); ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%06zu", i);
        b.OpenItem(defined);
        b.Element(Tag(0x0004, 0x1400), "UL", zero);
        b.Element(Tag(0x0004, 0x1410), "US", none);
        b.Element(Tag(0x0004, 0x1420), "UL", zero);
        b.Element(Tag(0x0004, 0x1430), "CS", "PATIENT");
        // The character set is given in the record that holds the text; its tag lies between the
        // directory elements of group 0004 and the patient's.
        if (content == Content::kLatin1) b.Element(0x00080005u, "CS", "ISO_IR 100");
        b.Element(Tag(0x0010, 0x0010), "PN", std::string("LONG^") + number);
        b.Element(Tag(0x0010, 0x0020), "LO", std::string("P") + number);
        b.Element(Tag(0x0010, 0x4000), "LT", text);
        b.Close();
    }
    b.Close();
}

std::vector<uint8_t> MetaHeader(const char* syntax, const std::vector<uint8_t>& strays,
                                const std::string& sopClass, const std::string& instance) {
    std::vector<uint8_t> m(128, 0);
    m.insert(m.end(), {'D', 'I', 'C', 'M'});
    // The group is built apart, because its first element states how many bytes follow it, strays
    // included.
    std::vector<uint8_t> body;
    PutElement(body, 0x00020001u, "OB", std::string("\0\1", 2));
    PutElement(body, 0x00020002u, "UI", sopClass);
    PutElement(body, 0x00020003u, "UI", instance);
    PutElement(body, 0x00020010u, "UI", syntax);
    PutElement(body, 0x00020012u, "UI", "1.2.826.0.1.3680043.8.498.1");
    body.insert(body.end(), strays.begin(), strays.end());
    std::string length(4, '\0');
    // Stored low byte first, as the meta header requires.
    for (int i = 0; i < 4; ++i) length[static_cast<size_t>(i)] = static_cast<char>(body.size() >> (8 * i));
    PutElement(m, 0x00020000u, "UL", length);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Appends the compressed data to out, so the meta header already in it stays uncompressed, as the
// deflated syntax demands.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream z{};
    // Negative window bits select a raw deflate stream without zlib's header and checksum, which
    // is the form DICOM uses.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const size_t start = out.size();
    // With room for the worst case a single call with Z_FINISH completes the stream; the surplus
    // is cut off afterwards.
    out.resize(start + deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data() + start;
    z.avail_out = static_cast<uInt>(out.size() - start);
    const int done = deflate(&z, Z_FINISH);
    out.resize(start + z.total_out);
    deflateEnd(&z);
    return done == Z_STREAM_END;
}

// Writes head and body and puts the zeros of the holes back at their places, as gaps the file
// system need not store. The holes must be in ascending order, since the body is written from
// front to back.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& head, const std::vector<uint8_t>& body,
               const std::vector<Builder::Hole>& holes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    uint64_t size = head.size();
    constexpr size_t kBlock = 64 << 10;
    static const std::vector<uint8_t> zeros(kBlock, 0);
    const auto bytes = [&](size_t from, size_t to) {
        for (size_t at = from; ok && at < to; at += kBlock) {
            const size_t n = std::min(kBlock, to - at);
            // A full 64 KiB block of zeros is skipped like a hole; a skipped stretch reads back as
            // zeros. A shorter last block is written as it is.
            if (n == kBlock && std::memcmp(body.data() + at, zeros.data(), kBlock) == 0)
                ok = std::fseek(f, static_cast<long>(kBlock), SEEK_CUR) == 0;
            else
                ok = std::fwrite(body.data() + at, 1, n, f) == n;
            size += n;
        }
    };
    size_t done = 0;
    for (const Builder::Hole& h : holes) {
        bytes(done, h.at);
        done = h.at;
        ok = ok && std::fseek(f, static_cast<long>(h.length), SEEK_CUR) == 0;
        // The size is counted along with skipped stretches, because seeking past the end does not
        // lengthen a file by itself.
        size += h.length;
    }
    bytes(done, body.size());
    // A file that ends in a hole ends where its last byte would be.
    ok = ok && std::fflush(f) == 0 && ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
    // The file is closed even after a failed write, and an error on closing counts as a failure
    // too.
    return std::fclose(f) == 0 && ok;
}

const char* FileSyntax(const Builder& b) {
    // A codec takes precedence over the encoding, since a compressed transfer syntax fixes the
    // data set's encoding itself.
    return b.codec != Codec::kNative ? SyntaxOf(b.codec) : SyntaxOf(b.encoding());
}

// Writes one file, or a folder's worth of copies that differ in their instance UID. It returns
// false at the first file that fails and leaves those already written in place.
bool WriteData(const Builder& b, const std::string& path) {
    std::vector<uint8_t> head = MetaHeader(FileSyntax(b), b.Strays(), b.sopClass);
    std::vector<uint8_t> body = b.Bytes();
    // The copies of a folder: the files' bytes together stay within a few times what one input
    // builds.
    const size_t files =
        std::min(b.folderFiles, std::max<size_t>(1, 4 * kMaxBytes / std::max<size_t>(body.size(), 1)));
    // Where the instance UID's number stands in the meta header and the data set.
    const std::string uid = kInstanceUid;
    // Finds the last six characters of each occurrence of the UID. Overwriting them with a number
    // of six digits changes no length, so neither the element lengths nor the group length need
    // redoing.
    const auto places = [&uid](const std::vector<uint8_t>& bytes) {
        std::vector<size_t> at;
        for (auto i = std::search(bytes.begin(), bytes.end(), uid.begin(), uid.end()); i != bytes.end();
             i = std::search(i + 1, bytes.end(), uid.begin(), uid.end()))
            at.push_back(static_cast<size_t>(i - bytes.begin()) + uid.size() - 6);
        return at;
    };
    const std::vector<size_t> inHead = places(head), inBody = places(body);
    for (size_t f = 1; f <= files; ++f) {
        char number[8];
        std::snprintf(number, sizeof number, "%06zu", f);
        // The first file is renumbered as well, to 000001, and head and body are reused from copy
        // to copy.
        for (size_t at : inHead) std::memcpy(head.data() + at, number, 6);
        for (size_t at : inBody) std::memcpy(body.data() + at, number, 6);
        const std::string name = f == 1 ? path : path + "_" + std::to_string(f);
        // The UID has to be in place before compressing, so each copy is deflated anew. No holes
        // are passed, because HoleElement stores real zeros in this encoding.
        if (b.encoding() == Encoding::kDeflated) {
            std::vector<uint8_t> deflated = head;
            if (!Deflate(body, deflated) || !WriteFile(name, deflated, {})) return false;
        } else if (!WriteFile(name, head, body, b.Holes())) {
            return false;
        }
    }
    return true;
}

}  // namespace costfuzz
