// JPEG 2000 pixel data (transfer syntaxes 1.2.840.10008.1.2.4.90 and .91) through the pixel entries:
// files encoded here with OpenJPEG from known values (lossless must give them back exactly, lossy
// within the codec's rounding), and the JPEG 2000 samples of python3-pydicom against OpenJPEG's own
// decoding of their codestreams.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "fixtures.h"

namespace {
using namespace kestrano::testing;

// ---------------------------------------------------------------------------------------------
// OpenJPEG in memory, for making and checking codestreams

struct Buffer {
    // The whole stream in memory. Writing grows it as needed, and a reader takes its size as the
    // end of the input.
    std::vector<uint8_t> bytes;
    // One position shared by all four callbacks, so a seek or skip moves the next read and the
    // next write alike.
    size_t offset = 0;
};

// Grows the vector only when the write runs past its end, so that bytes written after a seek back
// replace what is there. With 10 bytes held and offset 4, a write of 3 replaces bytes 4 to 6 and
// the size stays 10.
OPJ_SIZE_T Write(void* data, OPJ_SIZE_T n, void* user) {
    auto* b = static_cast<Buffer*>(user);
    if (b->offset + n > b->bytes.size()) b->bytes.resize(b->offset + n);
    std::memcpy(b->bytes.data() + b->offset, data, n);
    b->offset += n;
    return n;
}
OPJ_SIZE_T Read(void* data, OPJ_SIZE_T n, void* user) {
    auto* b = static_cast<Buffer*>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream. Near the end the read below is merely
    // short, and the next call gets here.
    if (b->offset >= b->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<OPJ_SIZE_T>(n, b->bytes.size() - b->offset);
    std::memcpy(data, b->bytes.data() + b->offset, n);
    b->offset += n;
    return n;
}
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
    auto* b = static_cast<Buffer*>(user);
    // The sum is taken in the signed type, because a skip may be negative and move back. Nothing
    // is clamped to the end: a skip past it makes the next Read report the end of the stream.
    b->offset = static_cast<size_t>(static_cast<OPJ_OFF_T>(b->offset) + n);
    return n;
}
// Sets the absolute position and leaves the bytes alone. After a seek past the end, a Write fills
// the gap with zeros through its resize.
OPJ_BOOL Seek(OPJ_OFF_T at, void* user) {
    static_cast<Buffer*>(user)->offset = static_cast<size_t>(at);
    return OPJ_TRUE;
}

// The stream only borrows the buffer: the null free function means destroying the stream leaves it
// alone, so the buffer must outlive the stream. The same four callbacks serve both directions, and
// input decides which of them OpenJPEG uses.
opj_stream_t* Stream(Buffer& buffer, bool input) {
    opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
    opj_stream_set_user_data(s, &buffer, nullptr);
    // OpenJPEG reckons from this length how much input is left, so the buffer must be filled
    // before it is passed in for reading. For writing it is still empty.
    opj_stream_set_user_data_length(s, buffer.bytes.size());
    opj_stream_set_write_function(s, Write);
    opj_stream_set_read_function(s, Read);
    opj_stream_set_skip_function(s, Skip);
    opj_stream_set_seek_function(s, Seek);
    return s;
}

// A raw codestream of the samples (component after component, each rows x columns).
std::vector<uint8_t> Encode(const std::vector<std::vector<int32_t>>& components, int rows, int columns,
                            int precision, bool isSigned, bool lossless, bool colourTransform) {
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    for (auto& p : parameters) {
        // Zeroing also sets the component's origin (x0, y0) to 0 and leaves no field undefined.
        std::memset(&p, 0, sizeof(p));
        // A step of 1 both ways means no subsampling: each component has a sample for every pixel.
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(columns);
        p.h = static_cast<OPJ_UINT32>(rows);
        p.prec = static_cast<OPJ_UINT32>(precision);
        p.sgnd = isSigned ? 1 : 0;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(),
                                          components.size() == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    // opj_image_create sizes the components only. The image's own extent has to be set by hand,
    // and the encoder lays out its tiles from it; the origin stays at 0, 0.
    image->x1 = static_cast<OPJ_UINT32>(columns);
    image->y1 = static_cast<OPJ_UINT32>(rows);
    for (size_t c = 0; c < components.size(); ++c)
        std::copy(components[c].begin(), components[c].end(), image->comps[c].data);
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    // A rate of 0 asks for no truncation of the coded data, which lossless coding needs.
    settings.tcp_rates[0] = lossless ? 0 : 4;  // 4:1 for the lossy case
    // Makes the encoder allot its layers by the rates given above.
    settings.cp_disto_alloc = 1;
    // Chooses the wavelet: 0 is the reversible integer 5-3, which can give values back exactly, 1
    // the irreversible 9-7, which rounds. A rate of 0 would not be enough for lossless coding with
    // the latter.
    settings.irreversible = lossless ? 0 : 1;
    // The transform across components needs three of them. With the reversible wavelet it is RCT,
    // with the irreversible one ICT, matching the YBR_RCT and YBR_ICT the tests declare.
    settings.tcp_mct = colourTransform ? 1 : 0;
    // Three resolutions mean two halvings, which suits the small images here: 8 x 8 goes to 4 x 4
    // and then 2 x 2. The library's default of six would need larger sides.
    settings.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    // EXPECT, not ASSERT, here and below: gtest's fatal assertions return without a value, which a
    // function returning a vector cannot do.
    EXPECT_TRUE(opj_setup_encoder(codec, &settings, image));
    Buffer out;
    opj_stream_t* stream = Stream(out, false);
    EXPECT_TRUE(opj_start_compress(codec, image, stream));
    EXPECT_TRUE(opj_encode(codec, stream));
    // Ending the compression flushes what OpenJPEG still holds in its own stream buffer, so
    // out.bytes is complete only after this call.
    EXPECT_TRUE(opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return out.bytes;
}

// OpenJPEG's own decoding of a codestream or JP2 file: the samples component after component.
std::vector<std::vector<int32_t>> DecodeDirectly(const uint8_t* data, size_t size) {
    Buffer in;
    in.bytes.assign(data, data + size);
    // A JP2 file opens with a box of four length bytes followed by "jP", while a bare codestream
    // opens with the marker FF 4F. The size test keeps the look at bytes 4 and 5 within the data.
    const bool jp2 = size > 8 && data[4] == 'j' && data[5] == 'P';
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_stream_t* stream = Stream(in, true);
    opj_image_t* image = nullptr;
    std::vector<std::vector<int32_t>> out;
    // The header call allocates the image and the decode fills it. If either fails, out stays
    // empty, which callers must check before they index it.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)) {
        for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
            out.emplace_back(image->comps[c].data,
                             image->comps[c].data + image->comps[c].w * image->comps[c].h);
    }
    // The header may have been read and the image allocated even though the decode then failed, so
    // it is freed on its own condition.
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files

void WriteJpeg2000(const std::string& path, const DicomFixture& f,
                   const std::vector<std::vector<uint8_t>>& fragments, bool lossless,
                   const std::vector<Uint32>& offsets = {}) {
    // The flag only picks the transfer syntax declared here. It does not look at the fragments, so
    // callers pass the value they gave Encode.
    WriteEncapsulatedDicom(path, f, fragments,
                           lossless ? UID_JPEG2000LosslessOnlyTransferSyntax : UID_JPEG2000TransferSyntax,
                           offsets);
}

// Every value of the first frames, read as the image loader reads them.
std::vector<int64_t> ReadValues(const std::string& path, int frames, short* type = nullptr) {
    const short t = quordcmtk::GetPixelType(path);
    // Handed out before anything can fail, so a caller can check the type of a file whose pixels
    // are then refused.
    if (type) *type = t;
    const long perFrame = quordcmtk::GetFrameValueCount(path);
    std::vector<int64_t> out;
    if (t < 0 || perFrame <= 0) return out;
    for (int f = 0; f < frames; ++f) {
        // Every buffer is made afresh for each frame and starts at zero, so values left from an
        // earlier frame cannot pass for this one's. All five are offered, whichever type t names.
        std::vector<int32_t> s32(static_cast<size_t>(perFrame));
        std::vector<uint32_t> u32(s32.size());
        std::vector<int16_t> s16(s32.size());
        std::vector<uint16_t> u16(s32.size());
        std::vector<uint8_t> u8(s32.size());
        quordcmtk::PixelBuffers b;
        b.s32 = s32.data();
        b.u32 = u32.data();
        b.s16 = s16.data();
        b.u16 = u16.data();
        b.u8 = u8.data();
        double mn = 0, mx = 0;
        // One refused frame drops those already read: the result is either all the frames or
        // empty.
        if (!quordcmtk::ReadPixels(path, t, b, s32.size(), &mn, &mx, f, frames)) return {};
        for (size_t i = 0; i < s32.size(); ++i) {
            // Only the buffer of the file's type holds values. Widening to 64 bits lets one vector
            // carry both signed values and unsigned 32-bit values above 2^31 - 1.
            switch (t) {
                case quordcmtk::kUnsigned8: out.push_back(u8[i]); break;
                case quordcmtk::kUnsigned16: out.push_back(u16[i]); break;
                case quordcmtk::kSigned16: out.push_back(s16[i]); break;
                case quordcmtk::kUnsigned32: out.push_back(u32[i]); break;
                default: out.push_back(s32[i]); break;
            }
        }
    }
    return out;
}

// Repeatable, scattered values within low and high, both included; the seed shifts the sequence so
// that frames differ. For 0 to 4095 and seed 1 the first is 104729 % 4096 = 2329 and the second
// 112648 % 4096 = 2056. It expects high >= low and a seed that is not negative, or the remainder
// could fall below low.
std::vector<int32_t> Ramp(int count, int low, int high, int seed) {
    std::vector<int32_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[i] = low + static_cast<int>((i * 7919L + seed * 104729L) % (high - low + 1));
    return v;
}

// Each case goes through encoder, file and pixel entries, and the result is held against two
// references: OpenJPEG's direct decoding, which must match exactly even for lossy data, and the
// input, which bounds the coding loss.
TEST(QuorDcmtkJpeg2000Tests, EncodedValuesComeBack) {
    struct Case {
        const char* name;
        // bitsStored is also the precision the codestream is encoded with.
        uint16_t bitsAllocated, bitsStored;
        bool isSigned, lossless;
        int samples;
        // Does double duty: it is written to the data set, and its YBR prefix turns the encoder's
        // component transform on.
        const char* photometric;
        int low, high;
        // The pixel type the wrapper must report. The colour cases expect unsigned 16-bit although
        // their samples have 8 bits.
        short type;
    } cases[] = {
        {"u16 lossless", 16, 12, false, true, 1, "MONOCHROME2", 0, 4095, quordcmtk::kUnsigned16},
        {"s16 lossless", 16, 16, true, true, 1, "MONOCHROME2", -1024, 3071, quordcmtk::kSigned16},
        {"u8 lossless", 8, 8, false, true, 1, "MONOCHROME1", 0, 255, quordcmtk::kUnsigned8},
        {"s16 lossy", 16, 16, true, false, 1, "MONOCHROME2", -1024, 3071, quordcmtk::kSigned16},
        {"rgb lossless", 8, 8, false, true, 3, "YBR_RCT", 0, 255, quordcmtk::kUnsigned16},
        {"rgb lossy", 8, 8, false, false, 3, "YBR_ICT", 0, 255, quordcmtk::kUnsigned16},
        {"rgb untransformed", 8, 8, false, true, 3, "RGB", 0, 255, quordcmtk::kUnsigned16},
    };
    TempDir dir;
    const int rows = 24, columns = 20, pixels = rows * columns;
    for (const Case& c : cases) {
        // Smooth gradients, different per component, so that lossy coding has something to round.
        std::vector<std::vector<int32_t>> components;
        for (int s = 0; s < c.samples; ++s) {
            std::vector<int32_t> plane(pixels);
            // Component s rises by s + 1 per column and 3 - s per row, over a divisor of (24 + 20)
            // * 3 = 132. For 0 to 4095 and s = 0 the last pixel (19, 23) gives 4095 * (19 + 69) /
            // 132 = 2730, so the values stay inside the range.
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    plane[y * columns + x] =
                        c.low + (c.high - c.low) * (x * (s + 1) + y * (3 - s)) / ((rows + columns) * 3);
            components.push_back(plane);
        }
        const bool transform = std::string(c.photometric).rfind("YBR", 0) == 0;
        std::vector<uint8_t> codestream =
            Encode(components, rows, columns, c.bitsStored, c.isSigned, c.lossless, transform);
        DicomFixture f = c.samples == 3 ? RgbFixture() : CtFixture();
        f.rows = rows;
        f.columns = columns;
        f.bitsAllocated = c.bitsAllocated;
        f.bitsStored = c.bitsStored;
        f.isSigned = c.isSigned;
        f.samplesPerPixel = static_cast<uint16_t>(c.samples);
        f.photometric = c.photometric;
        // Zeros of the right count: the gradients checked below can then come only from the
        // codestream.
        f.pixels.assign(static_cast<size_t>(pixels * c.samples), 0);
        const std::string path = dir.File(std::string(c.name) + ".dcm");
        WriteJpeg2000(path, f, {codestream}, c.lossless);

        short type = -1;
        std::vector<int64_t> values = ReadValues(path, 1, &type);
        EXPECT_EQ(type, c.type) << c.name;
        // Fatal, as is the check of direct's size, because the loops below index both by these
        // sizes.
        ASSERT_EQ(values.size(), static_cast<size_t>(pixels * c.samples)) << c.name;
        // Colour comes pixel by pixel; the codec's own decoding is the exact reference.
        std::vector<std::vector<int32_t>> direct = DecodeDirectly(codestream.data(), codestream.size());
        ASSERT_EQ(direct.size(), static_cast<size_t>(c.samples)) << c.name;
        int64_t worst = 0;
        for (int i = 0; i < pixels; ++i) {
            for (int s = 0; s < c.samples; ++s) {
                // Values come interleaved, direct and components plane by plane: in a colour case,
                // sample 2 of pixel 5 is values[17] but direct[2][5].
                const int64_t got = values[static_cast<size_t>(i * c.samples + s)];
                EXPECT_EQ(got, direct[s][i]) << c.name << " pixel " << i;
                worst = std::max<int64_t>(worst, std::abs(got - components[s][i]));
            }
        }
        // A lossy result must differ somewhere, which shows that the lossy path was really taken,
        // yet by no more than a twentieth of the range: 12 for 0 to 255, 204 for -1024 to 3071.
        if (c.lossless)
            EXPECT_EQ(worst, 0) << c.name;
        else
            EXPECT_TRUE(worst > 0 && worst <= (c.high - c.low) / 20) << c.name << ": " << worst;  // close
    }
}

// The same three frames are stored in three layouts that must all read alike, as a whole, one
// frame alone, and after conversion.
TEST(QuorDcmtkJpeg2000Tests, FramesOverSeveralFragments) {
    const int rows = 8, columns = 8, pixels = rows * columns;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> expected;
    for (int f = 0; f < 3; ++f) {
        std::vector<int32_t> plane = Ramp(pixels, 0, 4095, f);
        // Frame after frame, the order in which ReadValues returns them.
        expected.insert(expected.end(), plane.begin(), plane.end());
        frames.push_back(Encode({plane}, rows, columns, 12, false, true, false));
    }
    TempDir dir;
    DicomFixture f = CtFixture();
    f.rows = rows;
    f.columns = columns;
    f.bitsStored = 12;
    f.isSigned = false;
    f.frames = 3;
    f.pixels.assign(static_cast<size_t>(3 * pixels), 0);
    // One fragment per frame; then frames cut in two fragments, found with and without the
    // offset table.
    WriteJpeg2000(dir.File("one.dcm"), f, frames, true);
    std::vector<std::vector<uint8_t>> halves;
    std::vector<Uint32> offsets;
    // Offsets count from the first byte of the first fragment's item tag, as the basic offset
    // table defines them.
    Uint32 at = 0;
    for (const auto& frame : frames) {
        // One entry per frame, not per fragment, taken before the frame's two halves are added to
        // the running offset.
        offsets.push_back(at);
        // Division binds tighter than &, so this is half the size rounded down to even. An even
        // first half needs no pad byte, which would otherwise land in the middle of the joined
        // codestream.
        const size_t cut = frame.size() / 2 & ~size_t{1};
        halves.emplace_back(frame.begin(), frame.begin() + static_cast<long>(cut));
        halves.emplace_back(frame.begin() + static_cast<long>(cut), frame.end());
        // Each fragment costs 8 bytes of item tag and length, and an odd second half is padded to
        // even. A frame of 103 bytes is cut at 50 and takes 50 + 8 + 54 + 8 = 120, where the next
        // frame starts.
        at += static_cast<Uint32>(cut + 8 + ((frame.size() - cut + 1) & ~size_t{1}) + 8);
    }
    // Six fragments for three frames and no table: the reader has to find from the data where each
    // frame begins.
    WriteJpeg2000(dir.File("halves.dcm"), f, halves, true);
    WriteJpeg2000(dir.File("table.dcm"), f, halves, true, offsets);
    for (const char* name : {"one.dcm", "halves.dcm", "table.dcm"}) {
        EXPECT_EQ(ReadValues(dir.File(name), 3), expected) << name;
        // The second frame alone, as a viewer asks for it.
        std::vector<uint16_t> frame(pixels);
        // Only the 16-bit buffer is set, since that is the type asked for below.
        quordcmtk::PixelBuffers b;
        b.u16 = frame.data();
        double mn = 0, mx = 0;
        ASSERT_TRUE(
            quordcmtk::ReadPixels(dir.File(name), quordcmtk::kUnsigned16, b, frame.size(), &mn, &mx, 1, 1))
            << name;
        // Frames count from 0, so frame 1 must equal values 64 to 127 of the expected ones.
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), expected.begin() + pixels)) << name;
    }
    // Rewritten uncompressed, every frame decoded at once.
    ASSERT_EQ(convertFile(dir.File("halves.dcm").c_str(), dir.File("native.dcm").c_str(), 1), 1);
    // Reading the converted file through the same helper shows that all three frames reached it,
    // in order.
    EXPECT_EQ(ReadValues(dir.File("native.dcm"), 3), expected);
}

// Each kind of damage must make the read fail outright, with no partial values, while the data set
// still describes an ordinary 8-bit image.
TEST(QuorDcmtkJpeg2000Tests, DamagedCodestreamsAreRefused) {
    const int rows = 16, columns = 16;
    std::vector<uint8_t> codestream =
        Encode({Ramp(rows * columns, 0, 255, 1)}, rows, columns, 8, false, true, false);
    TempDir dir;
    DicomFixture f = CtFixture();
    f.rows = rows;
    f.columns = columns;
    f.bitsAllocated = 8;
    f.bitsStored = 8;
    f.isSigned = false;
    f.pixels.assign(static_cast<size_t>(rows * columns), 0);
    // Truncated; larger than the data set says; garbage.
    std::vector<uint8_t> cut(codestream.begin(),
                             codestream.begin() + static_cast<long>(codestream.size() * 2 / 3));
    WriteJpeg2000(dir.File("cut.dcm"), f, {cut}, true);
    // The data set now declares 8 x 16 pixels while the codestream still holds 16 x 16, so a
    // decode taken at its word would give twice the values the caller made room for.
    DicomFixture small = f;
    small.rows = 8;
    small.pixels.resize(8 * columns);
    WriteJpeg2000(dir.File("larger.dcm"), small, {codestream}, true);
    // These bytes start neither a codestream nor a JP2 file.
    WriteJpeg2000(dir.File("garbage.dcm"), f, {std::vector<uint8_t>(64, 0x5A)}, true);
    for (const char* name : {"cut.dcm", "larger.dcm", "garbage.dcm"}) {
        // The type comes from the data set's description and survives the damage. This check also
        // gives the next one its meaning: ReadValues would return empty for a file without a type
        // as well.
        EXPECT_EQ(quordcmtk::GetPixelType(dir.File(name)), quordcmtk::kUnsigned8) << name;
        EXPECT_TRUE(ReadValues(dir.File(name), 1).empty()) << name;
    }
    // A compressed syntax no decoder reads has no pixel type, so that no caller allocates for it.
    WriteEncapsulatedDicom(dir.File("part2.dcm"), f, {codestream},
                           UID_JPEG2000Part2MulticomponentImageCompressionLosslessOnlyTransferSyntax);
    EXPECT_EQ(quordcmtk::GetPixelType(dir.File("part2.dcm")), quordcmtk::kNoPixelData);
    std::vector<uint8_t> buffer(rows * columns);
    quordcmtk::PixelBuffers b;
    b.u8 = buffer.data();
    // A caller that skips the type query and asks for 8-bit values anyway is refused too.
    EXPECT_FALSE(quordcmtk::ReadPixels(dir.File("part2.dcm"), quordcmtk::kUnsigned8, b, buffer.size(),
                                       nullptr, nullptr, 0, 1));
}

// The JPEG 2000 samples of python3-pydicom against OpenJPEG's own decoding of their codestreams,
// read as the data set describes the samples (bits stored, pixel representation).
TEST(QuorDcmtkJpeg2000Tests, PydicomSamples) {
    // Missing samples fail the test instead of skipping it, so that the comparison cannot drop out
    // unnoticed.
    if (PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    struct Case {
        const char* name;
        short type;
    } cases[] = {
        {"JPEG2000.dcm", quordcmtk::kSigned16},               // lossy, 1024 x 256
        {"693_J2KI.dcm", quordcmtk::kSigned16},               // lossy, 14 bits stored
        {"J2K_pixelrep_mismatch.dcm", quordcmtk::kSigned16},  // unsigned codestream, signed data set
        {"MR_small_jp2klossless.dcm", quordcmtk::kSigned16},
        {"GDCMJ2K_TextGBR.dcm", quordcmtk::kUnsigned16},  // JP2 wrapper, YBR_RCT: delivered as RGB
        {"SC_rgb_gdcm_KY.dcm", quordcmtk::kUnsigned16},
    };
    for (const Case& c : cases) {
        const std::string path = PydicomFile(c.name);
        ASSERT_FALSE(path.empty()) << c.name;
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        DcmDataset* data = file.getDataset();
        Uint16 stored = 0, representation = 0;
        data->findAndGetUint16(DCM_BitsStored, stored);
        data->findAndGetUint16(DCM_PixelRepresentation, representation);
        DcmPixelData* pixels = nullptr;
        DcmElement* element = nullptr;
        ASSERT_TRUE(data->findAndGetElement(DCM_PixelData, element).good());
        pixels = static_cast<DcmPixelData*>(element);
        DcmPixelSequence* sequence = nullptr;
        // The sequence belongs to the pixel data element and so lives only as long as file does.
        ASSERT_TRUE(pixels->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence).good());
        std::vector<uint8_t> stream;
        // Item 0 is the offset table, so the fragments start at 1. They are joined because one
        // codestream may run over several of them.
        for (unsigned long i = 1; i < sequence->card(); ++i) {
            DcmPixelItem* item = nullptr;
            Uint8* bytes = nullptr;
            ASSERT_TRUE(sequence->getItem(item, i).good());
            item->getUint8Array(bytes);
            stream.insert(stream.end(), bytes, bytes + item->getLength());
        }
        std::vector<std::vector<int32_t>> direct = DecodeDirectly(stream.data(), stream.size());
        ASSERT_FALSE(direct.empty()) << c.name;
        std::vector<int64_t> expected;
        // Pixel by pixel with the components inside, the interleaved order in which ReadValues
        // delivers colour.
        for (size_t i = 0; i < direct[0].size(); ++i) {
            for (const auto& component : direct) {
                // Keeps the stored bits alone, so it does not matter whether the codestream itself
                // called its samples signed: with 14 bits stored, both -1 and 16383 become 16383.
                int64_t v = static_cast<uint32_t>(component[i]) & ((1u << stored) - 1);
                // For a signed data set a set top bit means a negative value: with 14 bits stored,
                // 16383 has bit 13 set and becomes 16383 - 16384 = -1, while 8191 stays as it is.
                if (representation == 1 && (v >> (stored - 1)) & 1) v -= int64_t{1} << stored;
                expected.push_back(v);
            }
        }
        short type = -1;
        EXPECT_EQ(ReadValues(path, 1, &type), expected) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // A delimiter inside the codestream cuts it short: refused, not shown half decoded.
    const std::string cut = PydicomFile("JPEG2000-embedded-sequence-delimiter.dcm");
    // Unlike the samples above, this one may be absent from the installed package, and the check
    // is then left out.
    if (!cut.empty()) {
        EXPECT_TRUE(ReadValues(cut, 1).empty());
    }
}

}  // namespace

// The icon of a JPEG 2000 file (nibabel's vendor MR: a palette icon of 64 x 64 in its own
// fragments) goes into a copy's data set decoded, as OpenJPEG decodes its codestream, its palette
// and description whole.
TEST(QuorDcmtkJpeg2000Tests, AnIconOfJpeg2000FragmentsIsCarriedDecoded) {
    const std::string path = std::string(KESTRANO_NIBABEL_NICOM_FILES) + "/slicethickness_empty_string.dcm";
    DcmFileFormat source;
    ASSERT_TRUE(source.loadFile(path.c_str()).good()) << path;
    DcmItem* icon = nullptr;
    ASSERT_TRUE(source.getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon, 0).good());
    DcmElement* element = nullptr;
    ASSERT_TRUE(icon->findAndGetElement(DCM_PixelData, element).good());
    DcmPixelSequence* fragments = nullptr;
    ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                    ->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, nullptr, fragments)
                    .good());
    DcmPixelItem* fragment = nullptr;
    Uint8* codestream = nullptr;
    // Item 0 is the offset table again; the icon's codestream is taken from the first fragment
    // alone.
    ASSERT_TRUE(fragments->getItem(fragment, 1).good());
    ASSERT_TRUE(fragment->getUint8Array(codestream).good());
    const std::vector<std::vector<int32_t>> expected = DecodeDirectly(codestream, fragment->getLength());
    // A single component, since a palette icon stores indices and not colours.
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(expected[0].size(), 64u * 64u);

    std::vector<quordcmtk::EncodedElement> elements;
    // Fills elements with already encoded ones, so the icon sequence, (0088,0200), has to be found
    // by its tag and parsed again below.
    ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(path, elements));
    const auto carried = std::find_if(
        elements.begin(), elements.end(),
        [](const quordcmtk::EncodedElement& e) { return e.group == 0x0088 && e.element == 0x0200; });
    ASSERT_NE(carried, elements.end());
    DcmDataset copy;
    DcmInputBufferStream stream;
    // The stream reads from the bytes in elements, which must stay unchanged until the parse is
    // done.
    stream.setBuffer(carried->bytes.data(), static_cast<offile_off_t>(carried->bytes.size()));
    // Tells DCMTK that no more input will follow, so that it can finish the parse instead of
    // waiting for more.
    stream.setEos();
    copy.transferInit();
    // The bytes are parsed as a small data set of their own, in explicit little endian, with the
    // transfer calls around the read as DCMTK requires.
    ASSERT_TRUE(copy.read(stream, EXS_LittleEndianExplicit).good());
    copy.transferEnd();
    DcmItem* decoded = nullptr;
    ASSERT_TRUE(copy.findAndGetSequenceItem(DCM_IconImageSequence, decoded, 0).good());
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(decoded->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    // Exactly one byte per pixel, which also makes the loop below safe to index expected[0] by.
    ASSERT_EQ(count, 64u * 64u);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(pixels[i], expected[0][i]) << i;
    for (const DcmTagKey& kept : {DCM_PhotometricInterpretation, DCM_RedPaletteColorLookupTableData,
                                  DCM_RedPaletteColorLookupTableDescriptor, DCM_DerivationDescription}) {
        DcmElement* a = nullptr;
        DcmElement* b = nullptr;
        ASSERT_TRUE(icon->findAndGetElement(kept, a).good());
        ASSERT_TRUE(decoded->findAndGetElement(kept, b).good());
        // compare gives 0 only for equal elements, so the palette and the descriptions must come
        // through with their values unchanged.
        EXPECT_EQ(a->compare(*b), 0) << kept.toString();
    }
}
