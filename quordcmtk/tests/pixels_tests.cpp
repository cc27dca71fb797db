// Pixel entries (13, 15, 11) against the values written into the fixtures and against DCMTK's own
// DicomImage output, and the BMP / JPEG exports.
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_raster.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "fixtures.h"
#include "pixel_buffers.h"

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

// Reads every frame of a file through entries 13, 15 and 11, frame by frame as the image loader does.
struct Decoded {
    short type = -1;
    long perFrame = 0;
    std::vector<int64_t> values;
    std::vector<double> minima, maxima;
};

Decoded ReadAll(const std::string& path, int frames) {
    Decoded d;
    d.type = quordcmtk::GetPixelType(path);
    d.perFrame = quordcmtk::GetFrameValueCount(path);
    if (d.type < 0 || d.perFrame <= 0) return d;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> u8;
        std::vector<int8_t> s8;
        std::vector<uint16_t> u16;
        std::vector<int16_t> s16;
        std::vector<uint32_t> u32;
        std::vector<int32_t> s32;
        quordcmtk::PixelBuffers b;
        size_t n = static_cast<size_t>(d.perFrame);
        switch (d.type) {
            case 0:
                u8.resize(n);
                b.u8 = u8.data();
                break;
            case 1:
                s8.resize(n);
                b.s8 = s8.data();
                break;
            case 2:
                u16.resize(n);
                b.u16 = u16.data();
                break;
            case 3:
                s16.resize(n);
                b.s16 = s16.data();
                break;
            case 4:
                u32.resize(n);
                b.u32 = u32.data();
                break;
            case 5:
                s32.resize(n);
                b.s32 = s32.data();
                break;
        }
        double mn = -1, mx = -1;
        EXPECT_TRUE(quordcmtk::ReadPixels(path, d.type, b, n, &mn, &mx, f, frames)) << path << " frame " << f;
        d.minima.push_back(mn);
        d.maxima.push_back(mx);
        for (size_t i = 0; i < n; ++i) {
            switch (d.type) {
                case 0: d.values.push_back(u8[i]); break;
                case 1: d.values.push_back(s8[i]); break;
                case 2: d.values.push_back(u16[i]); break;
                case 3: d.values.push_back(s16[i]); break;
                case 4: d.values.push_back(u32[i]); break;
                case 5: d.values.push_back(s32[i]); break;
            }
        }
    }
    return d;
}

// DCMTK's own decoding of the same file: stored values for monochrome, output at the stored depth
// for colour.
std::vector<int64_t> DicomImageValues(const std::string& path, int planar) {
    DicomImage image(path.c_str(), CIF_IgnoreModalityTransformation);
    EXPECT_EQ(image.getStatus(), EIS_Normal) << path;
    std::vector<int64_t> out;
    if (image.isMonochrome()) {
        const DiPixel* inter = image.getInterData();
        const void* data = inter->getData();
        for (unsigned long i = 0; i < inter->getCount(); ++i) {
            switch (inter->getRepresentation()) {
                case EPR_Uint8: out.push_back(static_cast<const Uint8*>(data)[i]); break;
                case EPR_Sint8: out.push_back(static_cast<const Sint8*>(data)[i]); break;
                case EPR_Uint16: out.push_back(static_cast<const Uint16*>(data)[i]); break;
                case EPR_Sint16: out.push_back(static_cast<const Sint16*>(data)[i]); break;
                case EPR_Uint32: out.push_back(static_cast<const Uint32*>(data)[i]); break;
                case EPR_Sint32: out.push_back(static_cast<const Sint32*>(data)[i]); break;
            }
        }
    } else {
        const int bits = std::max(8, image.getDepth());
        for (unsigned long f = 0; f < image.getFrameCount(); ++f) {
            const void* data = image.getOutputData(bits, f, planar);
            const unsigned long n = image.getOutputDataSize(bits) / (bits > 8 ? 2 : 1);
            for (unsigned long i = 0; i < n; ++i)
                out.push_back(bits > 8 ? static_cast<const Uint16*>(data)[i]
                                       : static_cast<const Uint8*>(data)[i]);
        }
    }
    return out;
}

TEST(QuorDcmtkPixelTests, EveryPixelTypeAndSyntaxGivesTheStoredValues) {
    struct Case {
        const char* name;
        uint16_t allocated, stored;
        bool isSigned;
        Syntax syntax;
        short type;
    } cases[] = {
        {"u8", 8, 8, false, Syntax::kExplicitLittle, 0},
        {"s8", 8, 8, true, Syntax::kExplicitLittle, 1},
        {"u12", 16, 12, false, Syntax::kExplicitLittle, 2},
        {"s16", 16, 16, true, Syntax::kExplicitLittle, 3},
        {"u32", 32, 32, false, Syntax::kExplicitLittle, 4},
        {"s32", 32, 32, true, Syntax::kExplicitLittle, 5},
        {"s12 in 16", 16, 12, true, Syntax::kExplicitLittle, 3},
        {"s16 implicit", 16, 16, true, Syntax::kImplicitLittle, 3},
        {"s16 big endian", 16, 16, true, Syntax::kExplicitBig, 3},
        {"u8 big endian", 8, 8, false, Syntax::kExplicitBig, 0},
        {"u16 jpeg lossless", 16, 16, false, Syntax::kJpegLossless, 2},
        {"s16 jpeg lossless", 16, 16, true, Syntax::kJpegLossless, 3},
        {"u12 jpeg-ls", 16, 12, false, Syntax::kJpegLsLossless, 2},
        {"s16 rle", 16, 16, true, Syntax::kRle, 3},
        {"u8 rle", 8, 8, false, Syntax::kRle, 0},
    };
    TempDir dir;
    // Small pixel data is parsed with the header; larger data (here beyond a read block of 256 kB
    // for 16- and 32-bit cells) stays in the file until it is read.
    const std::pair<uint16_t, uint16_t> sizes[] = {{5, 7}, {301, 500}};
    for (const auto& [rows, columns] : sizes) {
        for (const Case& c : cases) {
            DicomFixture f = CtFixture();
            f.rows = rows;
            f.columns = columns;
            f.bitsAllocated = c.allocated;
            f.bitsStored = c.stored;
            f.isSigned = c.isSigned;
            f.syntax = c.syntax;
            std::string path = dir.File(std::string(c.name) + ".dcm");
            WriteDicom(path, f);
            const std::string name =
                std::string(c.name) + " " + std::to_string(rows) + "x" + std::to_string(columns);
            Decoded d = ReadAll(path, 1);
            EXPECT_EQ(d.type, c.type) << name;
            EXPECT_EQ(d.perFrame, rows * columns) << name;
            std::vector<int64_t> expected = f.StoredValues();
            EXPECT_EQ(d.values, expected) << name;
            EXPECT_EQ(d.values, DicomImageValues(path, 0)) << name;
            ASSERT_FALSE(d.minima.empty());
            EXPECT_EQ(d.minima[0], static_cast<double>(*std::min_element(expected.begin(), expected.end())))
                << name;
            EXPECT_EQ(d.maxima[0], static_cast<double>(*std::max_element(expected.begin(), expected.end())))
                << name;
            // Stored straight as 32-bit values, the same values, range and count, for 8 and 16 bits.
            std::vector<int32_t> wide(expected.size() + 3, 77);
            double mn = -1, mx = -1;
            size_t written = 0;
            const bool read =
                quordcmtk::ReadPixelsAs32(path, c.type, wide.data(), wide.size(), &mn, &mx, 0, 1, &written);
            EXPECT_EQ(read, c.type <= quordcmtk::kSigned16) << name;
            if (!read) continue;
            EXPECT_EQ(std::vector<int64_t>(wide.begin(), wide.begin() + static_cast<long>(expected.size())),
                      expected)
                << name;
            EXPECT_EQ(written, expected.size()) << name;
            EXPECT_EQ(wide.back(), 77) << name;  // nothing beyond what was written
            EXPECT_EQ(mn, d.minima[0]) << name;
            EXPECT_EQ(mx, d.maxima[0]) << name;
        }
    }
}

// Colour samples come as stored, 8-bit and 16-bit ones alike (16-bit samples are never scaled down
// to 8 bits).
TEST(QuorDcmtkPixelTests, ColourSamplesFollowThePlanarConfiguration) {
    TempDir dir;
    for (uint16_t bits : {8, 16})
        for (uint16_t planar : {0, 1}) {
            for (Syntax syntax : {Syntax::kExplicitLittle, Syntax::kRle}) {
                SCOPED_TRACE(std::to_string(bits) + " bits");
                DicomFixture f = RgbFixture();
                f.rows = 2;
                f.columns = 3;
                f.planarConfiguration = planar;
                f.syntax = syntax;
                f.bitsAllocated = f.bitsStored = bits;
                // Pixel 0 is (10, 200, 30), or (1000, 65535, 300) in 16 bits; the others follow a ramp.
                std::vector<int64_t> rgb = {10, 200, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16};
                if (bits == 16) rgb[0] = 1000, rgb[1] = 65535, rgb[2] = 300, rgb[17] = 40000;
                std::vector<int64_t> stored = rgb;
                if (planar) {
                    for (int p = 0; p < 6; ++p)
                        for (int s = 0; s < 3; ++s) stored[s * 6 + p] = rgb[p * 3 + s];
                }
                f.pixels = stored;
                std::string path = dir.File("rgb" + std::to_string(bits) + "_" + std::to_string(planar) +
                                            (syntax == Syntax::kRle ? "rle" : "") + ".dcm");
                WriteDicom(path, f);
                Decoded d = ReadAll(path, 1);
                EXPECT_EQ(d.type, quordcmtk::kUnsigned16);
                EXPECT_EQ(d.perFrame, 18);
                EXPECT_EQ(d.values, stored) << "planar " << planar;
                EXPECT_EQ(d.values, DicomImageValues(path, planar));
            }
        }
}

// 4:2:2 colour keeps one pair of colour differences for two pixels, and DCMTK converts a frame pair by
// pair: in a frame of an odd pixel count it never wrote the last pixel, which then showed whatever
// an earlier image left in that memory. The last pixel has the luma of the one before it here, and
// shares its pair's differences: both must come out alike, on every road that reads frames, after
// a bright image was read and freed. DicomImage takes the model's name without regard to case or to
// what is neither letter nor digit: each spelling it reads as 4:2:2 reads as the plain one, and so
// does pixel data holding three samples a pixel under such a name (DicomImage reads the first two).
TEST(QuorDcmtkPixelTests, FourTwoTwoFramesOfAnOddPixelCountHaveEveryPixelWritten) {
    TempDir dir;
    DicomFixture bright = RgbFixture();
    bright.rows = bright.columns = 3;
    bright.pixels.assign(27, 251);
    WriteDicom(dir.File("bright.dcm"), bright);
    struct Case {
        const char* photometric;
        EP_Interpretation model;    // as DicomImage reads it
        bool threeSamples = false;  // the pixel data hold three samples a pixel
    };
    const Case cases[] = {
        {"YBR_FULL_422", EPI_YBR_Full_422},       {"YBR_PARTIAL_422", EPI_YBR_Partial_422},
        {"ybr_full_422", EPI_YBR_Full_422},       {"YBRFULL422", EPI_YBR_Full_422},
        {"YBR_FULL_422_", EPI_YBR_Full_422},      {"Ybr Partial-422", EPI_YBR_Partial_422},
        {"ybr_full_422", EPI_YBR_Full_422, true},
    };
    for (uint16_t bits : {8, 16}) {
        std::vector<int64_t> first;  // the plain spelling's values
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.photometric) + (c.threeSamples ? ", three samples" : "") + ", " +
                         std::to_string(bits) + " bits");
            DicomFixture f = RgbFixture();
            f.photometric = c.photometric;
            f.rows = f.columns = 3;
            f.frames = 2;
            f.bitsAllocated = f.bitsStored = bits;
            const int64_t scale = bits == 8 ? 1 : 256;
            f.pixels.clear();
            for (int frame = 0; frame < 2; ++frame) {
                for (int pair = 0; pair < 4; ++pair)
                    for (int64_t v :
                         {40 + 20 * pair + frame, 50 + 20 * pair, 90 + 10 * pair, 170 - 15 * pair})
                        f.pixels.push_back(v * scale);
                f.pixels.push_back((50 + 20 * 3) * scale);  // the lone pixel: the luma of the one before
                f.pixels.push_back(0);
            }
            if (c.threeSamples) f.pixels.resize(f.pixels.size() * 3 / 2, 251 * scale);
            const std::string path =
                dir.File("ybr" + std::to_string(&c - cases) + "_" + std::to_string(bits) + ".dcm");
            WriteDicom(path, f);
            EXPECT_EQ(DicomImage(path.c_str()).getPhotometricInterpretation(), c.model);
            const auto lastTwoAlike = [](const auto& values, size_t frame, size_t step) {
                const size_t base = frame * 9 * step;
                for (size_t k = 0; k < step; ++k)
                    if (values[base + 8 * step + k] != values[base + 7 * step + k]) return false;
                return true;
            };
            const Decoded alone = ReadAll(path, 2);
            static_cast<void>(ReadAll(dir.File("bright.dcm"), 1));
            const Decoded d = ReadAll(path, 2);
            ASSERT_EQ(d.values.size(), 54u);
            EXPECT_EQ(d.values, alone.values);
            EXPECT_TRUE(lastTwoAlike(d.values, 0, 3) && lastTwoAlike(d.values, 1, 3));
            if (c.model == EPI_YBR_Full_422) {
                if (first.empty()) first = d.values;
                EXPECT_EQ(d.values, first);
            }
            std::vector<int32_t> packed(18, -1);
            static_cast<void>(ReadAll(dir.File("bright.dcm"), 1));
            ASSERT_TRUE(quordcmtk::ReadColourPacked(path, packed.data(), packed.size(), 0, 2));
            EXPECT_TRUE(lastTwoAlike(packed, 0, 1) && lastTwoAlike(packed, 1, 1));
            // The picture export's first frame: a 24-bit bitmap, rows from the bottom, 12 bytes each.
            static_cast<void>(quordcmtk::ConvertToBmp(dir.File("bright.dcm"), dir.File("bright.bmp"), 24));
            ASSERT_EQ(quordcmtk::ConvertToBmp(path, dir.File("out.bmp"), 24), 1);
            std::ifstream in(dir.File("out.bmp"), std::ios::binary);
            const std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(bmp.size(), 54u + 3 * 12u);
            EXPECT_EQ(bmp.substr(54 + 6, 3), bmp.substr(54 + 3, 3));
        }
    }
}

// A High Bit at or past the cell puts value bits outside it: every road that reads pixels refuses
// it, saying so, before a value is converted or filled in (a 4:2:2 frame's lone pixel was filled by
// a shift of the High Bit's size). The last bit of the cell is still a High Bit.
TEST(QuorDcmtkPixelTests, AHighBitAtOrPastTheCellIsRefusedBeforeAnyPixelIsRead) {
    TempDir dir;
    struct Case {
        const char* what;
        DicomFixture fixture;
        uint16_t highBit;
        bool refused;
    };
    DicomFixture ybr = RgbFixture();
    ybr.photometric = "YBR_FULL_422";
    ybr.rows = ybr.columns = 1;
    ybr.bitsStored = 1;
    ybr.pixels = {1, 0};
    DicomFixture rgb = RgbFixture();
    rgb.rows = rgb.columns = 2;
    DicomFixture grey = CtFixture();
    grey.bitsStored = 12;
    const Case cases[] = {
        {"4:2:2, 1 x 1, High Bit 200", ybr, 200, true},
        {"4:2:2, 1 x 1, High Bit 7", ybr, 7, false},
        {"RGB, High Bit 8", rgb, 8, true},
        {"RGB, High Bit 7", rgb, 7, false},
        {"grey, High Bit 16", grey, 16, true},
        {"grey, High Bit 15", grey, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DicomFixture f = c.fixture;
        f.values.push_back({"0028,0102", std::to_string(c.highBit)});
        const std::string path = dir.File(std::to_string(&c - cases) + ".dcm");
        WriteDicom(path, f);
        const std::string why = "declare a High Bit of " + std::to_string(c.highBit) +
                                ", at or past their cells of " + std::to_string(f.bitsAllocated) + " bits";
        EXPECT_EQ(quordcmtk::GetPixelType(path) == quordcmtk::kNoPixelData, c.refused);
        std::vector<uint32_t> values(64);
        const quordcmtk::PixelBuffers any = EveryTypeIn(values.data());
        const short type =
            f.bitsAllocated == 8 && f.samplesPerPixel == 1 ? quordcmtk::kUnsigned8 : quordcmtk::kUnsigned16;
        EXPECT_NE(quordcmtk::ReadPixels(path, type, any, values.size(), nullptr, nullptr, 0, 1), c.refused);
        EXPECT_EQ(quordcmtk::PixelReadFailure(), c.refused ? why : "");
        if (f.samplesPerPixel == 3) {
            std::vector<int32_t> packed(4);
            EXPECT_NE(quordcmtk::ReadColourPacked(path, packed.data(), f.rows * f.columns, 0, 1), c.refused);
            EXPECT_EQ(quordcmtk::PixelReadFailure(), c.refused ? why : "");
        }
        EXPECT_EQ(quordcmtk::ConvertToBmp(path, dir.File("out.bmp"), 24), c.refused ? 0 : 1);
    }
}

TEST(QuorDcmtkPixelTests, FramesAreReadOneByOne) {
    TempDir dir;
    DicomFixture f = MultiFrameFixture(10);
    f.rows = 8;
    f.columns = 8;
    std::string path = dir.File("cine.dcm");
    WriteDicom(path, f);
    Decoded d = ReadAll(path, 10);
    EXPECT_EQ(d.type, quordcmtk::kUnsigned8);
    EXPECT_EQ(d.perFrame, 64);
    EXPECT_EQ(d.values, f.StoredValues());
    EXPECT_EQ(d.values, DicomImageValues(path, 0));

    // A buffer smaller than a frame gets only what it holds; frames out of range are refused.
    std::vector<uint8_t> small(10, 0xEE);
    quordcmtk::PixelBuffers b;
    b.u8 = small.data();
    double mn, mx;
    EXPECT_TRUE(quordcmtk::ReadPixels(path, 0, b, 5, &mn, &mx, 2, 10));
    std::vector<int64_t> all = f.StoredValues();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(small[i], all[128 + i]);
    EXPECT_EQ(small[5], 0xEE);
    EXPECT_FALSE(quordcmtk::ReadPixels(path, 0, b, 5, &mn, &mx, 10, 10));
    EXPECT_FALSE(quordcmtk::ReadPixels(path, 0, b, 5, &mn, &mx, -1, 10));
    EXPECT_FALSE(quordcmtk::ReadPixels(path, 0, b, 0, &mn, &mx, 0, 1));
    // The buffer of another type than the one asked for is not there.
    EXPECT_FALSE(quordcmtk::ReadPixels(path, 2, b, 5, &mn, &mx, 0, 1));
}

TEST(QuorDcmtkPixelTests, FilesWithoutReadablePixels) {
    TempDir dir;
    WriteDicom(dir.File("rt.dcm"), RtStructFixture());
    DicomFixture palette = UsFixture();
    palette.photometric = "PALETTE COLOR";
    WriteDicom(dir.File("palette.dcm"), palette);
    DicomFixture ct = CtFixture();
    ct.rows = 64;
    ct.columns = 64;
    WriteDicom(dir.File("ct.dcm"), ct);
    // Rows claimed larger than the pixel data holds: a damaged file, not a read past its end.
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("ct.dcm").c_str()).good());
        file.getDataset()->putAndInsertUint16(DCM_Rows, 4096);
        ASSERT_TRUE(file.saveFile(dir.File("short.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    fs::copy_file(dir.File("ct.dcm"), dir.File("cut.dcm"));
    fs::resize_file(dir.File("cut.dcm"), fs::file_size(dir.File("ct.dcm")) - 100);

    std::vector<int16_t> buffer(64 * 64);
    quordcmtk::PixelBuffers b;
    b.s16 = buffer.data();
    double mn = 7, mx = 7;
    EXPECT_EQ(quordcmtk::GetPixelType(dir.File("rt.dcm")), -1);
    EXPECT_EQ(quordcmtk::GetFrameValueCount(dir.File("rt.dcm")), 0);
    EXPECT_EQ(quordcmtk::GetPixelType(dir.File("palette.dcm")), -1);
    EXPECT_EQ(quordcmtk::GetPixelType(dir.File("none.dcm")), -1);
    EXPECT_EQ(quordcmtk::GetPixelType(dir.File("cut.dcm")), -1);
    EXPECT_FALSE(quordcmtk::ReadPixels(dir.File("short.dcm"), 3, b, buffer.size(), &mn, &mx, 0, 1));
    EXPECT_FALSE(quordcmtk::ReadPixels(dir.File("cut.dcm"), 3, b, buffer.size(), &mn, &mx, 0, 1));
    EXPECT_EQ(mn, 7);
    EXPECT_EQ(mx, 7);
}

TEST(QuorDcmtkPixelTests, PydicomCompressedFilesReadLikeDcmtkDecodesThem) {
    if (PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    struct Case {
        const char* name;
        int frames;
        int planar;
    } cases[] = {
        {"CT_small.dcm", 1, 0},
        {"MR_small.dcm", 1, 0},
        {"MR_small_RLE.dcm", 1, 0},
        {"MR_small_jpeg_ls_lossless.dcm", 1, 0},
        {"MR_small_bigendian.dcm", 1, 0},
        {"MR_small_implicit.dcm", 1, 0},
        {"JPEG-lossy.dcm", 1, 0},
        {"SC_rgb_rle.dcm", 1, 0},
        {"SC_rgb_rle_2frame.dcm", 2, 0},
        {"SC_rgb_jpeg_dcmtk.dcm", 1, 0},
        {"rtdose.dcm", 15, 0},
        {"SC_rgb_rle_16bit.dcm", 1, 0},
        {"SC_ybr_full_422_uncompressed.dcm", 1, 0},
        {"SC_rgb_dcmtk_+eb+cy+n1.dcm", 1, 0},  // YBR_FULL_422 JPEG: colours converted once
        {"SC_rgb_jpeg_lossy_gdcm.dcm", 1, 0},
        {"SC_jpeg_no_color_transform.dcm", 1, 0},
    };
    for (const Case& c : cases) {
        std::string path = PydicomFile(c.name);
        ASSERT_FALSE(path.empty()) << c.name;
        Decoded d = ReadAll(path, c.frames);
        ASSERT_GE(d.type, 0) << c.name;
        EXPECT_EQ(d.values, DicomImageValues(path, c.planar)) << c.name;
    }
    Decoded ct = ReadAll(PydicomFile("CT_small.dcm"), 1);
    EXPECT_EQ(ct.type, quordcmtk::kSigned16);
    EXPECT_EQ(ct.perFrame, 128 * 128);
}

// The values a loader fetches for a file through entry 20.
std::vector<std::string> HeaderValues(const std::string& path) {
    static const std::vector<quordcmtk::Tag> kTags = {
        {0x0008, 0x0016}, {0x0008, 0x0018}, {0x0008, 0x0060}, {0x0010, 0x0010}, {0x0010, 0x0020},
        {0x0020, 0x000D}, {0x0020, 0x000E}, {0x0020, 0x0032}, {0x0020, 0x0037}, {0x0028, 0x0008},
        {0x0028, 0x0010}, {0x0028, 0x0011}, {0x0028, 0x0030}, {0x0028, 0x0100}, {0x0028, 0x0101},
        {0x0028, 0x0103}, {0x0028, 0x1050}, {0x3004, 0x000C}, {0x3004, 0x000E}};
    std::vector<std::string> values;
    EXPECT_TRUE(quordcmtk::ReadValues(path, kTags, values)) << path;
    return values;
}

// Files that differ from a sibling only in encoding (byte order, VR form, UN elements, RLE,
// JPEG-LS, JPEG 2000 lossless) give the sibling's values and pixels.
TEST(QuorDcmtkPixelTests, SiblingFilesGiveTheSameValuesAndPixels) {
    if (PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    struct Case {
        const char* file;
        const char* sibling;
        int frames;
    } cases[] = {
        {"rtdose_expb.dcm", "rtdose.dcm", 15},  // 32-bit cells, big endian
        {"rtdose_rle.dcm", "rtdose.dcm", 15},   // and every standard element stored as UN
        {"rtdose_expb_1frame.dcm", "rtdose_1frame.dcm", 1},
        {"rtdose_rle_1frame.dcm", "rtdose_1frame.dcm", 1},
        {"MR_small_bigendian.dcm", "MR_small.dcm", 1},
        {"MR_small_expb.dcm", "MR_small.dcm", 1},
        {"MR_small_implicit.dcm", "MR_small.dcm", 1},
        {"MR_small_RLE.dcm", "MR_small.dcm", 1},
        {"MR_small_jpeg_ls_lossless.dcm", "MR_small.dcm", 1},
        {"MR_small_jp2klossless.dcm", "MR_small.dcm", 1},
        {"liver_expb_1frame.dcm", "liver_1frame.dcm", 1},  // 1-bit cells
    };
    for (const Case& c : cases) {
        const std::string path = PydicomFile(c.file), sibling = PydicomFile(c.sibling);
        ASSERT_FALSE(path.empty() || sibling.empty()) << c.file;
        Decoded d = ReadAll(path, c.frames), expected = ReadAll(sibling, c.frames);
        ASSERT_GE(expected.type, 0) << c.sibling;
        EXPECT_EQ(d.type, expected.type) << c.file;
        EXPECT_EQ(d.values, expected.values) << c.file;
        EXPECT_EQ(d.minima, expected.minima) << c.file;
        EXPECT_EQ(d.maxima, expected.maxima) << c.file;
        std::vector<std::string> values = HeaderValues(path), siblingValues = HeaderValues(sibling);
        ASSERT_EQ(values.size(), siblingValues.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], siblingValues[i]) << c.file << " value " << i;
    }
    // The dose grid itself: 32-bit values 795000 .. 1254000, as DCMTK reads the little-endian file.
    Decoded dose = ReadAll(PydicomFile("rtdose_expb.dcm"), 15);
    EXPECT_EQ(*std::min_element(dose.values.begin(), dose.values.end()), 795000);
    EXPECT_EQ(*std::max_element(dose.values.begin(), dose.values.end()), 1254000);
    EXPECT_EQ(dose.values, DicomImageValues(PydicomFile("rtdose.dcm"), 0));
}

// 32-bit cells of both byte orders and every bit layout, read straight from the element, against
// the values written. DCMTK writes big-endian OW as 16-bit words; the file gets true big-endian
// 32-bit cells by handing DCMTK the halves of each cell exchanged.
TEST(QuorDcmtkPixelTests, ThirtyTwoBitCellsInBothByteOrders) {
    struct Case {
        uint16_t stored, highBit;
        bool isSigned;
    } cases[] = {{32, 31, false}, {32, 31, true}, {24, 23, true}, {20, 27, false}};
    TempDir dir;
    for (const Case& c : cases) {
        DicomFixture f = CtFixture();
        f.rows = 3;
        f.columns = 5;
        f.bitsAllocated = 32;
        f.bitsStored = c.stored;
        f.isSigned = c.isSigned;
        f.values.push_back({"0028,0102", std::to_string(c.highBit)});
        // Cells with bits above the high bit set, which a reader must ignore.
        const int shift = c.highBit + 1 - c.stored;
        std::vector<int64_t> expected;
        for (int i = 0; i < 15; ++i) {
            int64_t v = c.isSigned ? (i - 7) * 100003 : i * 60001;
            if (c.stored == 32) v = c.isSigned ? (i - 7) * 300000001LL : i * 286331153LL;
            expected.push_back(v);
        }
        f.pixels = expected;
        const std::string little = dir.File("le" + std::to_string(c.stored) + ".dcm");
        WriteDicom(little, f);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(little.c_str()).good());
        Uint16* words = nullptr;
        DcmElement* pixels = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
        ASSERT_TRUE(pixels->getUint16Array(words).good());
        for (int i = 0; i < 15; ++i) {
            uint32_t cell = static_cast<uint32_t>(expected[i]) << shift;
            if (c.highBit < 31) cell |= 0x80000000u;  // noise above the value
            words[2 * i] = static_cast<Uint16>(cell);
            words[2 * i + 1] = static_cast<Uint16>(cell >> 16);
        }
        ASSERT_TRUE(file.saveFile(little.c_str(), EXS_LittleEndianExplicit).good());
        for (int i = 0; i < 15; ++i) std::swap(words[2 * i], words[2 * i + 1]);
        const std::string big = dir.File("be" + std::to_string(c.stored) + ".dcm");
        ASSERT_TRUE(file.saveFile(big.c_str(), EXS_BigEndianExplicit).good());
        for (const std::string& path : {little, big}) {
            Decoded d = ReadAll(path, 1);
            EXPECT_EQ(d.type, c.isSigned ? quordcmtk::kSigned32 : quordcmtk::kUnsigned32) << path;
            EXPECT_EQ(d.values, expected) << path;
        }
        EXPECT_EQ(ReadAll(little, 1).values, DicomImageValues(little, 0));
        // Rewritten little endian, and in its own syntax, the cells keep their values.
        const std::string converted = dir.File("converted.dcm"), saved = dir.File("saved.dcm");
        ASSERT_EQ(convertFile(big.c_str(), converted.c_str(), 1), 1);
        ASSERT_TRUE(saveFile(big.c_str(), saved.c_str(), 0));
        EXPECT_EQ(ReadAll(converted, 1).values, expected);
        EXPECT_EQ(ReadAll(saved, 1).values, expected);
        EXPECT_EQ(DicomImageValues(converted, 0), expected);
    }
}

TEST(QuorDcmtkExportTests, BitmapAndJpegFiles) {
    TempDir dir;
    DicomFixture ct = CtFixture();
    ct.rows = 16;
    ct.columns = 16;
    WriteDicom(dir.File("ct.dcm"), ct);
    WriteDicom(dir.File("rgb.dcm"), RgbFixture());
    WriteDicom(dir.File("rt.dcm"), RtStructFixture());
    auto head = [](const std::string& path, size_t n) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(n, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(n));
        return bytes;
    };
    EXPECT_EQ(quordcmtk::ConvertToBmp(dir.File("ct.dcm"), dir.File("ct.bmp"), 8), 1);
    EXPECT_EQ(head(dir.File("ct.bmp"), 2), "BM");
    // 8-bit bitmap of 16 x 16: headers, 256-entry palette, rows of 16 bytes.
    EXPECT_EQ(fs::file_size(dir.File("ct.bmp")), 14u + 40u + 1024u + 256u);
    EXPECT_EQ(quordcmtk::ConvertToBmp(dir.File("rgb.dcm"), dir.File("rgb.bmp"), 8), 1);
    EXPECT_EQ(fs::file_size(dir.File("rgb.bmp")), 14u + 40u + 4u * 12u);  // kept in colour: 24 bits
    EXPECT_EQ(quordcmtk::ConvertToJpeg(dir.File("ct.dcm"), dir.File("ct.jpg")), 1);
    EXPECT_EQ(head(dir.File("ct.jpg"), 2), "\xFF\xD8");
    EXPECT_EQ(quordcmtk::ConvertToBmp(dir.File("rt.dcm"), dir.File("rt.bmp"), 8), 0);
    EXPECT_EQ(quordcmtk::ConvertToJpeg(dir.File("none.dcm"), dir.File("none.jpg")), 0);
    EXPECT_FALSE(fs::exists(dir.File("rt.bmp")));
    EXPECT_FALSE(fs::exists(dir.File("none.jpg")));
    // A target whose folder is a file: nothing written, no temporary file left behind.
    EXPECT_EQ(quordcmtk::ConvertToBmp(dir.File("ct.dcm"), dir.File("ct.dcm") + "/x.bmp", 8), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);
}

// A Window Width below 1 is no window (the standard asks for at least 1): the picture spans the
// pixels' range, as the viewer shows them, instead of one flat grey. A true window still makes the
// picture as DCMTK applies it.
TEST(QuorDcmtkExportTests, PicturesTakeTheFilesWindowOnlyWhenItIsOne) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* center;
        const char* width;
        bool fullRange;
    };
    const Case cases[] = {
        {"width 0", "40", "0", true},
        {"width 0.5", "40", "0.5", true},
        {"true window", "1500", "1000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomFixture ct = CtFixture();
        ct.rows = ct.columns = 64;
        ct.pixels.clear();
        for (int i = 0; i < 64 * 64; ++i) ct.pixels.push_back(i);  // a ramp over 4096 values
        ct.values.push_back({"0028,1050", c.center});
        ct.values.push_back({"0028,1051", c.width});
        const std::string path = dir.File("ct.dcm"), bmp = dir.File("ct.bmp");
        WriteDicom(path, ct);
        ASSERT_EQ(quordcmtk::ConvertToBmp(path, bmp, 8), 1);
        std::ifstream in(bmp, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        Std_RasterImage picture;
        std::string error;
        ASSERT_TRUE(Std_DecodeBmp(bytes.data(), bytes.size(), picture, error)) << error;
        ASSERT_EQ(picture.samples.size(), 64u * 64u * 3u);
        // DCMTK's own rendering through the window expected.
        DicomImage image(path.c_str());
        ASSERT_EQ(image.getStatus(), EIS_Normal);
        ASSERT_TRUE(c.fullRange ? image.setMinMaxWindow() : image.setWindow(0));
        const auto* expected = static_cast<const Uint8*>(image.getOutputData(8));
        ASSERT_NE(expected, nullptr);
        std::set<uint8_t> levels;
        for (size_t i = 0; i < 64u * 64u; ++i) {
            levels.insert(picture.samples[3 * i]);
            ASSERT_EQ(picture.samples[3 * i], expected[i]) << i;
        }
        if (c.fullRange) {
            EXPECT_GE(levels.size(), 100u);
        }
    }
}

}  // namespace
