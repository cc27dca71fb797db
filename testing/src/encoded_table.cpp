/*
 * Builds a table of compressed DICOM files, each paired with an uncompressed twin to compare its
 * decoded pixels with. Synthetic pictures are first written uncompressed, then encoded by DCMTK's
 * command line tools or, for JPEG 2000, in memory through OpenJPEG. Some JPEG files are then taken
 * apart and written again with their frames cut at chosen places, so that headers or scan data
 * straddle fragments. A lossless encoding has the source picture as its twin, while a lossy one
 * has DCMTK's own decode. A failing step throws, so a partly built table is not returned.
 */
#include "encoded_table.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "fixtures.h"
#include "validators.h"

namespace kestrano::testing {

namespace fs = std::filesystem;

namespace {

// Bytes OpenJPEG writes, kept in memory.
struct Written {
    std::vector<uint8_t> bytes;
    // The position is kept apart from the size because an encoder may go back and overwrite
    // earlier bytes. With 100 bytes held and at = 10, a write of 12 bytes replaces bytes 10 to 21
    // and the size stays 100.
    size_t at = 0;
};

// The stream callbacks get the Written through user, as set with opj_stream_set_user_data. The
// bytes grow only when a write runs past their end, so what lies after an overwritten stretch
// survives. Returning count tells OpenJPEG that the whole buffer was taken.
OPJ_SIZE_T WriteOut(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* w = static_cast<Written*>(user);
    if (w->at + count > w->bytes.size()) w->bytes.resize(w->at + count);
    std::memcpy(w->bytes.data() + w->at, buffer, count);
    w->at += count;
    return count;
}

// The move is relative to the current position. Skipped bytes past the end are created at once as
// zeros, which keeps the rule that at never exceeds the size.
OPJ_OFF_T SkipOut(OPJ_OFF_T count, void* user) {
    auto* w = static_cast<Written*>(user);
    w->at += static_cast<size_t>(count);
    if (w->at > w->bytes.size()) w->bytes.resize(w->at);
    return count;
}

// Here the position counts from the start of the stream, unlike the count in SkipOut. Going back
// keeps the bytes already written, and going past the end fills the gap with zeros.
OPJ_BOOL SeekOut(OPJ_OFF_T position, void* user) {
    auto* w = static_cast<Written*>(user);
    w->at = static_cast<size_t>(position);
    if (w->at > w->bytes.size()) w->bytes.resize(w->at);
    return OPJ_TRUE;
}

// A textured picture: gradients, a disc and noise, so that each encoder has real work and a lossy
// one real losses. Values fit bits stored (unsigned).
std::vector<int64_t> Picture(uint16_t rows, uint16_t columns, uint16_t samples, int frames, uint16_t bits) {
    // Values are laid out frame by frame and row by row, with the samples of one pixel side by
    // side. EncodeJpeg2000 and the slicing by frame in WriteEncodedTable both count on this order.
    std::vector<int64_t> values;
    // The largest value that fits: 127 for 7 bits, 255 for 8 and 4095 for 12.
    const int64_t top = (int64_t{1} << bits) - 1;
    // The fixed seed gives the same picture on every run, so a failing comparison can be repeated.
    uint32_t noise = 12345;
    for (int f = 0; f < frames; ++f)
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (uint32_t s = 0; s < samples; ++s) {
                    // The unsigned product wraps modulo 2^32, which is well defined and is what
                    // this kind of generator needs. The use below takes bits from 16 up, because
                    // the low bits of such a generator repeat after short periods.
                    noise = noise * 1103515245u + 12345u;
                    // Dividing by 2.0 makes the subtraction one of doubles. In unsigned arithmetic
                    // a pixel left of or above the centre would wrap round to a huge distance and
                    // fall outside the disc.
                    const double dx = x - columns / 2.0, dy = y - rows / 2.0;
                    const double disc = std::sqrt(dx * dx + dy * dy) < rows / 3.0 ? 0.4 : 0.0;
                    // Near the centre of a 201 x 151 picture, at x = 100 and y = 75, the first
                    // sample of the first frame gets about 0.149 + 0.099 + 0.4 = 0.649 before
                    // noise. In 8 bits that is 165, and noise lifts it to 172 at most. The terms
                    // for s and f make the colour samples and the frames differ, so a decoder that
                    // mixes them up gives other pixels.
                    const double v = 0.3 * x / columns + 0.2 * y / rows + disc + 0.05 * s + 0.02 * f +
                                     0.03 * ((noise >> 16) % 100) / 100.0;
                    // The terms are never negative, so only the upper end needs a limit. The cast
                    // drops the fraction.
                    values.push_back(std::min<int64_t>(top, static_cast<int64_t>(v * top)));
                }
    return values;
}

void Run(const std::string& command) {
    // The status starts as a failure, so success has to be reported by CommandOutput before the
    // command counts as done. The command's output goes into the exception, where a failing tool
    // explains itself.
    int status = -1;
    const std::string out = CommandOutput(command, &status);
    if (status != 0) throw std::runtime_error(command + " failed: " + out);
}

// The fragments of a compressed file's pixel data, the offset table aside.
std::vector<std::vector<uint8_t>> Fragments(DcmDataset& data, DcmPixelData*& pixels) {
    // The sequence is asked for in the data set's own transfer syntax, so a file with uncompressed
    // pixel data ends in the exception. The bytes are copied out, which lets Refragment replace
    // the pixel data's sequence while it still uses them.
    DcmElement* element = nullptr;
    DcmPixelSequence* sequence = nullptr;
    if (data.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr ||
        static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(data.getOriginalXfer(), nullptr, sequence)
            .bad() ||
        sequence == nullptr)
        throw std::runtime_error("no pixel sequence");
    pixels = static_cast<DcmPixelData*>(element);
    std::vector<std::vector<uint8_t>> fragments;
    // Item 0 is the offset table, present even when it is empty, so the fragments start at item 1.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(bytes).bad() || bytes == nullptr)
            throw std::runtime_error("unreadable fragment");
        fragments.emplace_back(bytes, bytes + item->getLength());
    }
    return fragments;
}

// Where a JPEG frame's first marker segment after its start and its frame header start, where the
// segment after the frame header does, and where its first scan's data does.
struct JpegHeaderSegments {
    // Offsets count from the first byte of the frame. Zero means not found, which is unambiguous
    // because the start marker takes bytes 0 and 1. The lengths are those written in the segments,
    // so they include the two length bytes but not the marker.
    size_t first = 0, frameHeader = 0, afterFrameHeader = 0, scanData = 0;
    size_t firstLength = 0, afterLength = 0;
};

JpegHeaderSegments HeaderSegments(const std::vector<uint8_t>& frame) {
    JpegHeaderSegments h;
    // The walk starts after the two bytes of the start marker and goes from segment to segment
    // until the first scan header. A frame that ends earlier leaves the later fields at zero,
    // which the callers test for.
    for (size_t at = 2; at + 4 <= frame.size() && h.scanData == 0;) {
        const unsigned marker = frame[at + 1];
        const size_t length = static_cast<size_t>(frame[at + 2]) << 8 | frame[at + 3];
        // The markers C0 to CF are frame headers except for three: C4 defines Huffman tables, C8
        // is reserved and CC sets arithmetic coding conditions.
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (h.first == 0) h.first = at, h.firstLength = length;
        // This test has to come before the frame header is recorded below. In the other order the
        // frame header would count as the segment that follows itself.
        if (h.frameHeader != 0 && h.afterFrameHeader == 0) h.afterFrameHeader = at, h.afterLength = length;
        if (frameHeader) h.frameHeader = at;
        if (marker == 0xDA) h.scanData = at + 2 + length;
        // The length leaves out the marker's two bytes, hence the 2. A grey frame header at 20
        // with length 11 puts the next segment at 33.
        at += 2 + length;
    }
    return h;
}

// A JPEG file of three frames of a fragment each rewritten with frame k (0-based) cut where cutsOf(k,
// its bytes) says (even offsets, rising; none: one fragment); with the offset table that says where
// each frame starts, or an empty one.
void Refragment(const std::string& from, const std::string& to,
                const std::function<std::vector<size_t>(size_t, const std::vector<uint8_t>&)>& cutsOf,
                bool offsetTable) {
    DcmFileFormat file;
    if (file.loadFile(from.c_str()).bad()) throw std::runtime_error("cannot read " + from);
    DcmDataset* data = file.getDataset();
    DcmPixelData* pixels = nullptr;
    const std::vector<std::vector<uint8_t>> frames = Fragments(*data, pixels);
    // The frame a fragment belongs to is taken from its index alone, which holds only while each
    // frame is one fragment.
    if (frames.size() != 3) throw std::runtime_error(from + " holds no three frames of a fragment each");
    std::vector<std::vector<size_t>> cuts;
    for (size_t k = 0; k < frames.size(); ++k) {
        std::vector<size_t> c = cutsOf(k, frames[k]);
        // Adding both ends turns n cuts into n + 1 fragments. For a frame of 100 bytes the cuts
        // {2, 24} become {0, 2, 24, 100}: fragments of 2, 22 and 76 bytes. Without cuts the list
        // is {0, 100}, the frame whole.
        c.insert(c.begin(), 0);
        c.push_back(frames[k].size());
        cuts.push_back(c);
    }
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    // Each item goes to the sequence, which owns it from then on. The cuts must be even because a
    // DICOM item has an even length, and a padding byte in the middle of a frame would become part
    // of the JPEG stream.
    auto add = [&](const uint8_t* bytes, size_t length) {
        auto* item = new DcmPixelItem(DCM_PixelItemTag);
        item->putUint8Array(bytes, static_cast<Uint32>(length));
        sequence->insert(item);
    };
    std::vector<uint32_t> offsets;
    for (size_t k = 0, at = 0; offsetTable && k < frames.size(); ++k) {
        offsets.push_back(static_cast<uint32_t>(at));
        // Offsets count from the first fragment's item header, and each fragment adds a header of
        // 8 bytes. A first frame of 100 bytes in 3 fragments puts the second frame at 100 + 3 * 8
        // = 124.
        at += frames[k].size() + 8 * (cuts[k].size() - 1);
    }
    // The table must be the first item. Without offsets it is still added, with length zero, since
    // the item may be empty but not absent.
    add(reinterpret_cast<const uint8_t*>(offsets.data()), 4 * offsets.size());
    for (size_t k = 0; k < frames.size(); ++k)
        for (size_t c = 0; c + 1 < cuts[k].size(); ++c)
            add(frames[k].data() + cuts[k][c], cuts[k][c + 1] - cuts[k][c]);
    const E_TransferSyntax xfer = data->getOriginalXfer();
    // The pixel data takes over the new sequence and drops the one it was read with. Saving in the
    // same transfer syntax writes the fragments as they are, without coding them again.
    pixels->putOriginalRepresentation(xfer, nullptr, sequence);
    if (file.saveFile(to.c_str(), xfer).bad()) throw std::runtime_error("cannot write " + to);
}

// Frame split cuts (even offsets). Inside its header: the first fragment ends inside the first
// marker segment after the frame's start (right after the start when that segment is the frame
// header), the second inside its frame header, the third holds the rest.
std::vector<size_t> InsideFrameHeader(const std::vector<uint8_t>& frame) {
    const JpegHeaderSegments h = HeaderSegments(frame);
    // Half the segment's length lands between its ends, and clearing the low bit makes the offset
    // even. A first segment at 2 of length 16 is cut at 2 + 2 + 8 = 12.
    const size_t inFirstSegment =
        h.first == h.frameHeader ? 2 : (h.first + 2 + h.firstLength / 2) & ~size_t{1};
    // The cut falls just behind the frame header's marker and length, or one byte earlier when the
    // header starts at an odd offset: 20 gives 24, and 33 gives 36.
    const size_t inFrameHeader = (h.frameHeader + 4) & ~size_t{1};
    // The cuts must rise strictly, or Refragment would make an empty fragment or one of negative
    // length.
    if (h.frameHeader == 0 || inFrameHeader <= inFirstSegment)
        throw std::runtime_error("no frame header after a segment");
    return {inFirstSegment, inFrameHeader};
}

// After the frame header: the first fragment holds the frame header whole and ends inside the table
// or scan header after it.
std::vector<size_t> AfterFrameHeader(const std::vector<uint8_t>& frame) {
    const JpegHeaderSegments h = HeaderSegments(frame);
    if (h.afterFrameHeader == 0) throw std::runtime_error("no segment after the frame header");
    // A segment at 33 of length 31 is cut at 33 + 2 + 15 = 50, so a reader has the picture's size
    // from the first fragment but must join the second to read the table.
    return {(h.afterFrameHeader + 2 + h.afterLength / 2) & ~size_t{1}};
}

// The frame from byte from on in fragments of size bytes (from even).
std::vector<size_t> Every(size_t size, const std::vector<uint8_t>& frame, size_t from = 0) {
    std::vector<size_t> cuts;
    // Offset 0 is left out because Refragment adds it, so from = 0 starts at the first multiple of
    // size. A frame of 8 bytes with size 2 gives 2, 4, 6. The end is left out too, as a cut there
    // would add an empty fragment.
    for (size_t at = from > 0 ? from : size; at < frame.size(); at += size) cuts.push_back(at);
    return cuts;
}

// The header whole in the first fragment, the scan's data in fragments of 2 bytes after it.
std::vector<size_t> ScanDataInPairs(const std::vector<uint8_t>& frame) {
    // Rounding up keeps the scan header whole: data starting at 333 is cut from 334, with its
    // first byte left in the first fragment. A missing scan stays 0 after rounding, so the test
    // below still finds it.
    const size_t data = (HeaderSegments(frame).scanData + 1) & ~size_t{1};
    if (data == 0) throw std::runtime_error("no scan");
    return Every(2, frame, data);
}

}  // namespace

std::vector<uint8_t> EncodeJpeg2000(const std::vector<int64_t>& samples, uint16_t rows, uint16_t columns,
                                    uint16_t samplesPerPixel, uint16_t bitsStored, bool isSigned) {
    // Each component gets the full size and a sampling step of 1, so no colour plane is
    // subsampled. The memset sets the origins to zero.
    std::vector<opj_image_cmptparm_t> parameters(samplesPerPixel);
    for (opj_image_cmptparm_t& p : parameters) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = columns, p.h = rows;
        p.prec = bitsStored;
        p.sgnd = isSigned ? 1 : 0;
    }
    const OPJ_COLOR_SPACE space = samplesPerPixel == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    opj_image_t* image = opj_image_create(samplesPerPixel, parameters.data(), space);
    if (image == nullptr) throw std::runtime_error("OpenJPEG cannot make an image");
    // opj_image_create sizes the components but not the image's own area, which the encoder reads
    // and which would otherwise stay empty.
    image->x1 = columns, image->y1 = rows;
    const size_t pixels = static_cast<size_t>(rows) * columns;
    for (uint16_t c = 0; c < samplesPerPixel; ++c)
        for (size_t i = 0; i < pixels; ++i)
            image->comps[c].data[i] = static_cast<OPJ_INT32>(samples[i * samplesPerPixel + c]);
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;  // lossless
    settings.cp_disto_alloc = 1;
    settings.irreversible = 0;
    // For three components this turns on the colour transform, which is the reversible one as
    // irreversible is 0. WriteEncodedTable therefore labels such files YBR_RCT.
    settings.tcp_mct = samplesPerPixel == 3 ? 1 : 0;
    // This codec writes the bare codestream, which is what DICOM fragments hold, and not a JP2
    // file with its boxes.
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    Written written;
    // OPJ_FALSE makes it an output stream. written is declared before it and outlives it, as the
    // callbacks write there until the stream is destroyed.
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &written, nullptr);
    opj_stream_set_write_function(stream, WriteOut);
    opj_stream_set_skip_function(stream, SkipOut);
    opj_stream_set_seek_function(stream, SeekOut);
    // The calls must run in this order, and the chain stops at the first that fails. The result is
    // kept rather than thrown at once so that the three OpenJPEG objects are freed either way.
    const bool ok = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error("OpenJPEG cannot encode");
    return written.bytes;
}

std::vector<EncodedPair> WriteEncodedTable(const fs::path& folder, const std::string& encoding,
                                           const std::string& picture) {
    // An encoding is chosen by the start of its name and a picture by any part of its name. So
    // "JPEG-LS" picks the two JPEG-LS encodings, while "JPEG" picks all but RLE, and "RGB" picks
    // both RGB pictures.
    const auto wanted = [&](const char* name) { return std::string(name).rfind(encoding, 0) == 0; };
    const auto ofKind = [&](const char* name) {
        return std::string(name).find(picture) != std::string::npos;
    };
    struct Kind {
        const char* name;
        uint16_t samples, bits;
        bool everyLayout;  // every size and fragment layout, else the odd size a fragment a frame
    };
    // RGB of 7 bits stored: its samples are loaded as stored, never scaled to 8 bits.
    const Kind kinds[] = {
        {"8-bit grey", 1, 8, true},
        {"8-bit RGB", 3, 8, true},
        {"12-bit grey", 1, 12, true},
        {"7-bit RGB", 3, 7, false},
    };
    struct Encoding {
        const char* name;
        const char* tool;     // with its options; empty: OpenJPEG
        const char* decoder;  // DCMTK's decoder for the twin of a lossy encoding; empty: lossless
        bool eightBitOnly;
    };
    const Encoding encodings[] = {
        {"JPEG baseline", "dcmcjpeg +eb", "dcmdjpeg", true},
        {"JPEG extended", "dcmcjpeg +ee", "dcmdjpeg", false},
        {"JPEG spectral selection", "dcmcjpeg +es", "dcmdjpeg", false},
        {"JPEG progressive", "dcmcjpeg +ep", "dcmdjpeg", false},
        {"JPEG lossless", "dcmcjpeg +e1", "", false},
        {"JPEG-LS lossless", "dcmcjpls +el", "", false},
        {"JPEG-LS near-lossless", "dcmcjpls +en", "dcmdjpls", false},
        {"RLE", "dcmcrle", "", false},
        {"JPEG 2000 lossless", "", "", false},
    };
    // How the frames lie in fragments.
    enum class Layout {
        kWhole,
        kSplit,
        kSecondHeaderSplit,
        kSecondHeaderSplitWithoutTable,
        kFirstHeaderSplit,
        kFirstSplitAfterFrameHeader,
        kFirstScanDataInTwoByteFragments,
        kLaterFramesInTwoByteFragments,
    };
    const std::pair<Layout, const char*> layouts[] = {
        {Layout::kWhole, ""},
        {Layout::kSplit, ", frames split over fragments"},
        {Layout::kSecondHeaderSplit, ", frame 2 split inside its header"},
        {Layout::kSecondHeaderSplitWithoutTable, ", frame 2 split inside its header, no offset table"},
        {Layout::kFirstHeaderSplit, ", frame 1 split inside its header"},
        {Layout::kFirstSplitAfterFrameHeader, ", frame 1 split inside the segment after its frame header"},
        {Layout::kFirstScanDataInTwoByteFragments, ", frame 1's scan data in fragments of 2 bytes"},
        {Layout::kLaterFramesInTwoByteFragments, ", frames 2 and 3 in fragments of 2 bytes"},
    };
    // How a layout of DCMTK's three JPEG frames cuts frame k; null for the others.
    const auto cutsFor =
        [](Layout layout) -> std::function<std::vector<size_t>(size_t, const std::vector<uint8_t>&)> {
        // A null result also tells the caller that the tool, or OpenJPEG's branch, lays out the
        // fragments itself. The lambdas count frames from 0, the names in layouts from 1.
        switch (layout) {
            case Layout::kSecondHeaderSplit:
            case Layout::kSecondHeaderSplitWithoutTable:
                return [](size_t k, const std::vector<uint8_t>& frame) {
                    return k == 1 ? InsideFrameHeader(frame) : std::vector<size_t>();
                };
            case Layout::kFirstHeaderSplit:
                return [](size_t k, const std::vector<uint8_t>& frame) {
                    return k == 0 ? InsideFrameHeader(frame) : std::vector<size_t>();
                };
            case Layout::kFirstSplitAfterFrameHeader:
                return [](size_t k, const std::vector<uint8_t>& frame) {
                    return k == 0 ? AfterFrameHeader(frame) : std::vector<size_t>();
                };
            case Layout::kFirstScanDataInTwoByteFragments:
                return [](size_t k, const std::vector<uint8_t>& frame) {
                    return k == 0 ? ScanDataInPairs(frame) : std::vector<size_t>();
                };
            case Layout::kLaterFramesInTwoByteFragments:
                return [](size_t k, const std::vector<uint8_t>& frame) {
                    return k > 0 ? Every(2, frame) : std::vector<size_t>();
                };
            default: return nullptr;
        }
    };
    std::vector<EncodedPair> pairs;
    // The uncompressed twin of file: the picture it was made from, or its decoder's decode of it.
    auto twinOf = [](const std::string& file, const std::string& source, const char* decoder) {
        // A lossless encoding shares the source as its twin, so several pairs can name the same
        // uncompressed file.
        if (*decoder == '\0') return source;
        const std::string twin = file + ".twin.dcm";
        Run(std::string(decoder) + " '" + file + "' '" + twin + "'");
        return twin;
    };
    int n = 0;
    for (const Kind& kind : kinds)
        for (const auto& [rows, columns] : {std::pair<uint16_t, uint16_t>{151, 201}, {150, 200}})
            for (int frames : {1, 3}) {
                // A kind without every layout keeps only the odd size, 151 x 201. In 8-bit grey
                // that size gives 30351 bytes, an odd count that needs padding.
                if (!ofKind(kind.name) || (!kind.everyLayout && rows % 2 == 0)) continue;
                DicomFixture f = MultiFrameFixture(frames);
                // With 0 frames WriteDicom leaves out the Number of Frames element, so the
                // single-frame case is a plain image rather than a multi-frame one of length 1.
                if (frames == 1) f.frames = 0;
                f.rows = rows, f.columns = columns;
                f.samplesPerPixel = kind.samples;
                f.photometric = kind.samples == 3 ? "RGB" : "MONOCHROME2";
                f.bitsAllocated = kind.bits > 8 ? 16 : 8;
                f.bitsStored = kind.bits;
                f.isSigned = false;
                f.pixels = Picture(rows, columns, kind.samples, frames, kind.bits);
                const std::string stem = (folder / ("p" + std::to_string(++n))).string();
                WriteDicom(stem + ".dcm", f);
                for (const Encoding& e : encodings) {
                    // Baseline is limited to exactly 8 bits, which leaves out the 7-bit picture as
                    // well as the 12-bit one.
                    if ((e.eightBitOnly && kind.bits != 8) || !wanted(e.name)) continue;
                    for (const auto& [layout, layoutName] : layouts) {
                        const auto cuts = cutsFor(layout);
                        const bool headerSplit = cuts != nullptr;
                        // Refragment needs three frames of one JPEG fragment each, so the cut
                        // layouts apply to dcmcjpeg's files alone.
                        if (headerSplit && (frames != 3 || std::string(e.tool).rfind("dcmcjpeg", 0) != 0))
                            continue;
                        if (!kind.everyLayout && layout != Layout::kWhole) continue;
                        const std::string name = std::string(e.name) + ", " + kind.name + ", " +
                                                 std::to_string(columns) + " x " + std::to_string(rows) +
                                                 ", " + std::to_string(frames) +
                                                 (frames > 1 ? " frames" : " frame") + layoutName;
                        // Each pass adds one pair or throws, so the number of pairs so far makes
                        // the file name unique.
                        const std::string file = stem + "_" + std::to_string(pairs.size()) + ".dcm";
                        // DCMTK's decoder of a whole file cannot follow frames split so: the twin of a
                        // lossy encoding is its decode of the file before the split.
                        std::string decoded = file;
                        if (headerSplit) {
                            decoded = file + ".whole.dcm";
                            Run(std::string(e.tool) + " '" + stem + ".dcm' '" + decoded + "'");
                            Refragment(decoded, file, cuts, layout != Layout::kSecondHeaderSplitWithoutTable);
                        } else if (*e.tool != '\0') {
                            // The option +fs 1 limits fragments to one kbyte, which the OpenJPEG
                            // branch below matches with pieces of 1024 bytes.
                            Run(std::string(e.tool) + (layout == Layout::kSplit ? " +fs 1 '" : " '") + stem +
                                ".dcm' '" + file + "'");
                        } else {
                            DicomFixture j = f;
                            if (kind.samples == 3) j.photometric = "YBR_RCT";
                            const size_t perFrame = static_cast<size_t>(rows) * columns * kind.samples;
                            std::vector<std::vector<uint8_t>> fragments;
                            for (int k = 0; k < frames; ++k) {
                                const std::vector<int64_t> one(f.pixels.begin() + k * perFrame,
                                                               f.pixels.begin() + (k + 1) * perFrame);
                                std::vector<uint8_t> stream =
                                    EncodeJpeg2000(one, rows, columns, kind.samples, kind.bits, false);
                                // The stream is padded before it is cut, so every piece is even:
                                // 2600 bytes give 1024, 1024 and 552. Each frame starts a fragment
                                // of its own.
                                if (stream.size() % 2) stream.push_back(0);
                                for (size_t at = 0; at < stream.size();) {
                                    const size_t piece = layout == Layout::kSplit
                                                             ? std::min<size_t>(1024, stream.size() - at)
                                                             : stream.size();
                                    fragments.emplace_back(stream.begin() + at, stream.begin() + at + piece);
                                    at += piece;
                                }
                            }
                            WriteEncapsulatedDicom(file, j, fragments, "1.2.840.10008.1.2.4.90");
                        }
                        pairs.push_back({name, file, twinOf(decoded, stem + ".dcm", e.decoder)});
                    }
                }
            }
    // Blank pictures, which their encoders code in the fewest bits a frame can take: a bit an 8 x 8
    // block for each Huffman table's shortest code (optimised tables), a bit a line for JPEG-LS.
    struct Blank {
        const char* name;
        const char* tool;
        const char* decoder;
        // At these rates 4096 x 4096 has 262,144 blocks of two bits, or 65,536 bytes of scan data,
        // and 16384 lines of one bit make 2048 bytes.
        uint16_t rows, columns;
    };
    const Blank blanks[] = {
        {"JPEG baseline", "dcmcjpeg +eb", "dcmdjpeg", 4096, 4096},
        {"JPEG-LS lossless", "dcmcjpls +el", "", 16384, 16},
    };
    for (const Blank& b : blanks) {
        if (!wanted(b.name) || !ofKind("8-bit grey")) continue;
        DicomFixture f = MultiFrameFixture(1);
        f.frames = 0;
        f.rows = b.rows, f.columns = b.columns;
        f.bitsAllocated = f.bitsStored = 8;
        f.isSigned = false;
        // The zeros must be given explicitly. Empty pixels would make StoredValues fill in its
        // pattern, and the picture would not be blank.
        f.pixels.assign(static_cast<size_t>(b.rows) * b.columns, 0);
        const std::string stem = (folder / ("p" + std::to_string(++n))).string();
        WriteDicom(stem + ".dcm", f);
        const std::string file = stem + "_" + std::to_string(pairs.size()) + ".dcm";
        Run(std::string(b.tool) + " '" + stem + ".dcm' '" + file + "'");
        pairs.push_back({std::string(b.name) + ", blank 8-bit grey, " + std::to_string(b.columns) + " x " +
                             std::to_string(b.rows) + ", 1 frame",
                         file, twinOf(file, stem + ".dcm", b.decoder)});
    }
    return pairs;
}

}  // namespace kestrano::testing
