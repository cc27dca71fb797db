// Bitmap, JPEG and PNM files: every bitmap form the decoder reads against the same picture, refusals
// of files whose sizes disagree with their bytes, the JPEG round trip, the refusal of JPEG streams
// that do not hold the image their header declares or go over it too many times, and PNM samples
// scaled from the file's largest value.
#include <Standard/std_raster.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg_files.h"

namespace {

void Put(std::vector<uint8_t>& b, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A bitmap of the given depth and header fields around the pixel rows given (already padded).
std::vector<uint8_t> Bitmap(int32_t width, int32_t height, int bpp, uint32_t compression,
                            const std::vector<uint32_t>& palette, const std::vector<uint32_t>& masks,
                            const std::vector<uint8_t>& rows) {
    const size_t header = 14 + 40 + masks.size() * 4 + palette.size() * 4;
    std::vector<uint8_t> b(header, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, static_cast<uint32_t>(header + rows.size()), 4);
    Put(b, 10, static_cast<uint32_t>(header), 4);
    Put(b, 14, 40, 4);
    Put(b, 18, static_cast<uint32_t>(width), 4);
    Put(b, 22, static_cast<uint32_t>(height), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, static_cast<uint32_t>(bpp), 2);
    Put(b, 30, compression, 4);
    Put(b, 46, static_cast<uint32_t>(palette.size()), 4);
    size_t at = 54;
    for (uint32_t m : masks) Put(b, at, m, 4), at += 4;
    for (uint32_t c : palette) Put(b, at, c, 4), at += 4;
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// The picture every case encodes: 2 x 2, top row red and white, bottom row black and blue.
const std::vector<uint8_t> kPicture = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255};

TEST(RasterTests, BitmapFormsDecodeToTheSamePicture) {
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0xFFFFFF,
                                           0x0000FF};  // black, red, white, blue
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"24 bits bottom-up",
         Bitmap(2, 2, 24, 0, {}, {}, {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0})},
        {"24 bits top-down",
         Bitmap(2, -2, 24, 0, {}, {}, {0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0})},
        {"8 bits palette", Bitmap(2, 2, 8, 0, palette, {}, {0, 3, 0, 0, 1, 2, 0, 0})},
        {"4 bits palette", Bitmap(2, 2, 4, 0, palette, {}, {0x03, 0, 0, 0, 0x12, 0, 0, 0})},
        {"1 bit palette", Bitmap(2, 2, 1, 0, {0x000000, 0xFFFFFF}, {}, {0x00, 0, 0, 0, 0xC0, 0, 0, 0})},
        {"32 bits", Bitmap(2, 2, 32, 0, {}, {}, {0, 0, 0, 9, 255, 0, 0, 9, 0, 0, 255, 9, 255, 255, 255, 9})},
        {"16 bits 5-6-5 fields",
         Bitmap(2, 2, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, {0x00, 0x00, 0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        Std_RasterImage image;
        std::string error;
        ASSERT_TRUE(Std_DecodeBmp(c.file.data(), c.file.size(), image, error)) << c.name << ": " << error;
        EXPECT_EQ(image.width, 2u) << c.name;
        EXPECT_EQ(image.height, 2u) << c.name;
        std::vector<uint8_t> expected = kPicture;
        if (std::string(c.name) == "1 bit palette")
            expected = {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(image.samples, expected) << c.name;
    }
}

TEST(RasterTests, SizesThatTheBytesDoNotHoldAreRefused) {
    const std::vector<uint8_t> rows(16, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> shortRows = Bitmap(2, 2, 24, 0, {}, {}, rows);
    shortRows.pop_back();
    std::vector<uint8_t> farOffset = Bitmap(2, 2, 24, 0, {}, {}, rows);
    Put(farOffset, 10, 0xFFFFFFF0u, 4);
    std::vector<uint8_t> shortPalette = Bitmap(2, 2, 8, 0, {0, 0}, {}, {});
    Put(shortPalette, 46, 200, 4);
    std::vector<uint8_t> headerOnly = Bitmap(2, 2, 24, 0, {}, {}, rows);
    headerOnly.resize(20);
    const Case cases[] = {
        {"pixels cut short", shortRows},
        {"offset past the end", farOffset},
        {"palette cut short", shortPalette},
        {"huge height", Bitmap(2, 0x7FFFFFFF, 24, 0, {}, {}, rows)},
        {"most negative height", Bitmap(2, INT32_MIN, 24, 0, {}, {}, rows)},
        {"zero width", Bitmap(0, 2, 24, 0, {}, {}, rows)},
        {"RLE", Bitmap(2, 2, 8, 1, {0, 0}, {}, rows)},
        {"12 bits", Bitmap(2, 2, 12, 0, {}, {}, rows)},
        {"header only", headerOnly},
    };
    for (const Case& c : cases) {
        Std_RasterImage image;
        std::string error;
        EXPECT_FALSE(Std_DecodeBmp(c.file.data(), c.file.size(), image, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(RasterTests, EncodedFilesDecodeBack) {
    Std_RasterImage picture;
    picture.width = 2;
    picture.height = 2;
    picture.samples = kPicture;
    for (int depth : {24, 32}) {
        const std::vector<uint8_t> file = Std_EncodeBmp(picture, depth);
        Std_RasterImage back;
        std::string error;
        ASSERT_TRUE(Std_DecodeBmp(file.data(), file.size(), back, error)) << error;
        EXPECT_EQ(back.samples, kPicture) << depth;
    }
    Std_RasterImage none;
    EXPECT_TRUE(Std_EncodeBmp(none, 24).empty());

    Std_RasterImage flat;
    flat.width = 17;
    flat.height = 9;
    flat.samples.assign(17 * 9 * 3, 0);
    for (size_t i = 0; i < flat.samples.size(); i += 3) flat.samples[i] = 200;
    std::string error;
    const std::vector<uint8_t> jpeg = Std_EncodeJpeg(flat, 90, error);
    Std_RasterImage back;
    ASSERT_TRUE(Std_DecodeJpeg(jpeg.data(), jpeg.size(), back, error)) << error;
    EXPECT_EQ(back.width, 17u);
    EXPECT_EQ(back.height, 9u);
    EXPECT_EQ(back.channels, 3);
    EXPECT_NEAR(back.samples[3 * 40], 200, 4);
    EXPECT_FALSE(Std_DecodeJpeg(jpeg.data(), jpeg.size() / 3, back, error));
    EXPECT_FALSE(Std_DecodeJpeg(jpeg.data() + 2, jpeg.size() - 2, back, error));
}

// A noisy colour picture, so that its scan data is long enough to cut.
std::vector<uint8_t> NoisyJpeg(unsigned int width, unsigned int height) {
    Std_RasterImage picture;
    picture.width = width;
    picture.height = height;
    uint32_t state = 12345;
    for (size_t i = 0; i < size_t{width} * height * 3; ++i) {
        state = state * 1103515245u + 12345u;
        picture.samples.push_back(static_cast<uint8_t>(state >> 16));
    }
    std::string error;
    return Std_EncodeJpeg(picture, 90, error);
}

TEST(RasterTests, JpegStreamsThatDoNotHoldTheirImageAreRefused) {
    const std::vector<uint8_t> whole = NoisyJpeg(64, 48);
    ASSERT_GT(whole.size(), 2000u);
    const std::vector<uint8_t> end = {0xFF, 0xD9};
    std::vector<uint8_t> cutWithEnd(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
    const std::vector<uint8_t> cut = cutWithEnd;
    cutWithEnd.insert(cutWithEnd.end(), end.begin(), end.end());
    // The frame header declares 4800 rows over the scan data of 48.
    std::vector<uint8_t> taller = whole;
    for (size_t i = 2; i + 8 < taller.size(); ++i)
        if (taller[i] == 0xFF && taller[i + 1] == 0xC0) {
            taller[i + 5] = 4800 >> 8;
            taller[i + 6] = 4800 & 0xFF;
            break;
        }
    // Found by fuzzing: 182 bytes declaring 16144 x 16400 grey pixels, a few bytes of scan data.
    std::ifstream in(KESTRANO_SOURCE_DIR "/testing/data/jpeg_truncated_huge.jpg", std::ios::binary);
    const std::vector<uint8_t> huge{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(huge.size(), 182u);

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        unsigned int width, height;  // the size a video format expects, or 0
        const char* reason;          // part of the message
    };
    const Case cases[] = {
        {"scan cut, end marker kept", cutWithEnd, 0, 0, "premature end"},
        {"scan cut, no end marker", cut, 0, 0, "Premature end"},
        {"taller than its scan", taller, 0, 0, "premature end"},
        {"huge size over a few bytes", huge, 0, 0, "too short for its 16144 x 16400 pixels"},
        {"another size than the video format's", whole, 64, 40, "64 x 48 pixels instead of 64 x 40"},
    };
    for (const Case& c : cases) {
        Std_RasterImage image;
        image.samples.assign(5, 1);
        std::string error;
        EXPECT_FALSE(Std_DecodeJpeg(c.file.data(), c.file.size(), image, error, c.width, c.height)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(image.samples.empty()) << c.name;
        EXPECT_EQ(image.width, 0u) << c.name;
    }

    // The whole stream, and a large flat picture whose few bytes per block stay above the least the
    // size check allows.
    Std_RasterImage image;
    std::string error;
    EXPECT_TRUE(Std_DecodeJpeg(whole.data(), whole.size(), image, error, 64, 48)) << error;
    Std_RasterImage flat;
    flat.width = 2048;
    flat.height = 2048;
    flat.channels = 1;
    flat.samples.assign(size_t{2048} * 2048, 80);  // a DC that quantises exactly
    const std::vector<uint8_t> flatJpeg = Std_EncodeJpeg(flat, 50, error);
    ASSERT_FALSE(flatJpeg.empty()) << error;
    ASSERT_TRUE(Std_DecodeJpeg(flatJpeg.data(), flatJpeg.size(), image, error)) << error;
    EXPECT_EQ(image.channels, 1);
    EXPECT_EQ(image.samples.size(), flat.samples.size());
    EXPECT_EQ(*std::min_element(image.samples.begin(), image.samples.end()), 80);
    EXPECT_EQ(*std::max_element(image.samples.begin(), image.samples.end()), 80);
}

// A noisy colour picture of 64 x 48 pixels coded as asked: arithmetic or Huffman, progressive
// (libjpeg's usual script, ten scans) or sequential with one scan a component.
enum class Coding { Arithmetic, Progressive, ArithmeticProgressive, ScanAComponent };

std::vector<uint8_t> CodedJpeg(Coding coding) {
    std::vector<uint8_t> samples;
    uint32_t state = 777;
    for (size_t i = 0; i < size_t{64} * 48 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        samples.push_back(static_cast<uint8_t>(state >> 16));
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = 64;
    info.image_height = 48;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.arith_code = coding == Coding::Arithmetic || coding == Coding::ArithmeticProgressive ? TRUE : FALSE;
    if (coding == Coding::Progressive || coding == Coding::ArithmeticProgressive)
        jpeg_simple_progression(&info);
    jpeg_scan_info scans[3] = {};
    if (coding == Coding::ScanAComponent) {
        for (int c = 0; c < 3; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Se = 63;
        }
        info.scan_info = scans;
        info.num_scans = 3;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &samples[size_t{info.next_scanline} * 64 * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> file(buffer, buffer + length);
    std::free(buffer);
    return file;
}

// The file cut where its scan of that number (from 1) starts, an end of image put there.
std::vector<uint8_t> EndBeforeScan(const std::vector<uint8_t>& file, int scan) {
    int seen = 0;
    for (size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] != 0xFF || file[i + 1] != 0xDA || ++seen < scan) continue;
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(i));
        cut.insert(cut.end(), {0xFF, 0xD9});
        return cut;
    }
    return file;
}

// The file with its first scan's data cut to its first quarter, what follows it kept.
std::vector<uint8_t> FirstScanCut(const std::vector<uint8_t>& file) {
    for (size_t i = 2; i + 3 < file.size(); ++i) {
        if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
        const size_t data = i + 2 + (size_t{file[i + 2]} << 8 | file[i + 3]);
        size_t end = data;
        while (end + 1 < file.size() &&
               !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
            ++end;
        std::vector<uint8_t> cut = file;
        cut.erase(cut.begin() + static_cast<long>(data + (end - data) / 4),
                  cut.begin() + static_cast<long>(end));
        return cut;
    }
    return file;
}

// Every coding libjpeg writes decodes whole; a file that ends before a scan (a component, or a
// progressive coefficient's last bits, never coded) is refused before anything is decoded. A scan
// cut short is refused where its decoder says data is missing: a Huffman-coded one wherever it is
// cut, an arithmetic-coded one when the file ends inside it. An arithmetic-coded scan cut just
// before the marker after it decodes as if the bytes it lost were zeros: that coding lets a scan
// leave out its last zero bytes, so such a cut cannot be told from a whole scan.
TEST(RasterTests, JpegFilesMustCodeEveryScanAndBlock) {
    for (const Coding coding :
         {Coding::Arithmetic, Coding::Progressive, Coding::ArithmeticProgressive, Coding::ScanAComponent}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const std::vector<uint8_t> whole = CodedJpeg(coding);
        Std_RasterImage image;
        std::string error;
        ASSERT_TRUE(Std_DecodeJpeg(whole.data(), whole.size(), image, error)) << error;
        EXPECT_EQ(image.samples.size(), size_t{64} * 48 * 3);
        const bool oneScan = coding == Coding::Arithmetic;
        if (!oneScan) {
            const std::vector<uint8_t> secondScanMissing = EndBeforeScan(whole, 2);
            ASSERT_LT(secondScanMissing.size(), whole.size());
            EXPECT_FALSE(Std_DecodeJpeg(secondScanMissing.data(), secondScanMissing.size(), image, error));
            EXPECT_NE(error.find("ends before the scans"), std::string::npos) << error;
            EXPECT_TRUE(image.samples.empty());
        }
        const std::vector<uint8_t> cut = FirstScanCut(whole);
        ASSERT_LT(cut.size(), whole.size());
        const bool arithmetic = coding == Coding::Arithmetic || coding == Coding::ArithmeticProgressive;
        EXPECT_EQ(Std_DecodeJpeg(cut.data(), cut.size(), image, error), arithmetic) << error;
        if (arithmetic) {
            EXPECT_EQ(image.samples.size(), size_t{64} * 48 * 3);
        } else {
            EXPECT_TRUE(image.samples.empty());
            EXPECT_NE(error.find("premature end"), std::string::npos) << error;
        }
        // The file ends inside its first scan.
        size_t start = 0, end = 0;
        kestrano::testing::FirstScanData(whole, start, end);
        ASSERT_LT(start + 8, end);
        const std::vector<uint8_t> ended(whole.begin(), whole.begin() + static_cast<long>((start + end) / 2));
        EXPECT_FALSE(Std_DecodeJpeg(ended.data(), ended.size(), image, error));
        EXPECT_TRUE(image.samples.empty());
        EXPECT_NE(error.find(oneScan ? "Premature end" : "ends before the scans"), std::string::npos)
            << error;
    }
}

// Rows given by the decoder as they come, with what it was told.
class RecordedRows : public Std_RasterRows {
  public:
    explicit RecordedRows(bool refuse = false, bool padded = false, bool judged = false)
        : refuse_(refuse), padded_(padded), judged_(judged) {}
    bool Begin(unsigned int w, unsigned int h, int c, std::string& error) override {
        ++begun;
        width = w, height = h, channels = c;
        if (refuse_) {
            error = "refused by the rows";
            return false;
        }
        samples.resize(size_t{w} * h * static_cast<size_t>(c));
        return true;
    }
    uint8_t* Row(unsigned int y) override {
        return samples.data() + size_t{y} * width * static_cast<size_t>(channels);
    }
    void Decoded(unsigned int y) override {
        inOrder = inOrder && y == decoded;
        ++decoded;
    }
    bool PaddedColour() const override { return padded_; }
    bool JudgedBeforeBegin() const override { return judged_; }
    int begun = 0;
    unsigned int width = 0, height = 0, decoded = 0;
    int channels = 0;
    bool inOrder = true;
    std::vector<uint8_t> samples;

  private:
    bool refuse_;
    bool padded_;
    bool judged_;
};

// What libjpeg itself decodes of a file (grey or RGB), without any check of ours.
std::vector<uint8_t> LibjpegDecodes(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const size_t stride = size_t{info.output_width} * static_cast<size_t>(info.output_components);
    std::vector<uint8_t> samples(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data() + size_t{info.output_scanline} * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

// Every form libjpeg (and cjpeg) writes decodes, whole and row by row, to what libjpeg itself
// decodes of it: baseline (with its tables or optimised ones), progressive, arithmetic and
// arithmetic progressive, grey and colour (4:2:0 and 4:4:4), of odd sizes. Refusing one of them
// would refuse valid files. Rows asking for padded colour get the same samples and 255 after each
// pixel's three (grey rows are not padded).
TEST(RasterTests, EveryFormLibjpegWritesDecodes) {
    using kestrano::testing::JpegCoding;
    struct Size {
        unsigned int width, height;
    };
    for (const JpegCoding coding : {JpegCoding::kBaseline, JpegCoding::kOptimized, JpegCoding::kProgressive,
                                    JpegCoding::kArithmetic, JpegCoding::kArithmeticProgressive})
        for (const int components : {1, 3})
            for (const bool full : {false, true})
                for (const Size size :
                     {Size{1, 1}, Size{33, 17}, Size{16, 16}, Size{1000, 3}, Size{3, 700}}) {
                    if (full && components == 1) continue;
                    SCOPED_TRACE(std::to_string(static_cast<int>(coding)) + ", " +
                                 std::to_string(components) + (full ? " full, " : ", ") +
                                 std::to_string(size.width) + " x " + std::to_string(size.height));
                    const std::vector<uint8_t> file =
                        kestrano::testing::CodedJpeg(size.width, size.height, components, coding, true, full);
                    const std::vector<uint8_t> expected = LibjpegDecodes(file);
                    Std_RasterImage image;
                    std::string error;
                    ASSERT_TRUE(Std_DecodeJpeg(file.data(), file.size(), image, error)) << error;
                    EXPECT_EQ(image.width, size.width);
                    EXPECT_EQ(image.height, size.height);
                    EXPECT_EQ(image.channels, components);
                    EXPECT_TRUE(image.samples == expected);
                    RecordedRows rows;
                    ASSERT_TRUE(Std_DecodeJpegRows(file.data(), file.size(), rows, error)) << error;
                    EXPECT_EQ(rows.begun, 1);
                    EXPECT_EQ(rows.decoded, size.height);
                    EXPECT_TRUE(rows.inOrder);
                    EXPECT_TRUE(rows.samples == expected);
                    RecordedRows padded(false, true);
                    ASSERT_TRUE(Std_DecodeJpegRows(file.data(), file.size(), padded, error)) << error;
                    std::vector<uint8_t> expectedPadded = expected;
                    if (components == 3) {
                        expectedPadded.clear();
                        for (size_t i = 0; i < expected.size(); i += 3)
                            expectedPadded.insert(expectedPadded.end(),
                                                  {expected[i], expected[i + 1], expected[i + 2], 255});
                    }
                    EXPECT_EQ(padded.channels, components == 3 ? 4 : 1);
                    EXPECT_EQ(padded.decoded, size.height);
                    EXPECT_TRUE(padded.samples == expectedPadded);
                }
}

// Arithmetic-coded data cannot be weighed by its bytes: a flat picture of any size takes a few (the
// scan of a flat 8192 x 8192 grey picture from libjpeg holds fewer bytes than the 6 a weighing by
// the coder's cheapest decision asked, and refused it), and so do the fuzzers' 130 bytes declaring
// 16384 x 16384 grey pixels, once decoded into a buffer that grew with the rows. Its decoder
// judges it: a file it decodes clean gets its picture, made once at the declared size (here the
// rows refuse it when told that size); one whose data it finds left over after the last block
// (zero bytes after a flat picture's, on one scan or several) or missing (the file ends inside
// the scan) is refused. A file of several scans is read whole before its picture is made; one of
// a single scan is decoded once, straight into its picture, and refused where its data runs out or
// after its last block, unless the rows commit the picture's memory at once: it is then decoded
// once into nothing before them, and a damaged file refused before they are begun.
TEST(RasterTests, ArithmeticCodedScansAreJudgedByTheirDecoder) {
    using kestrano::testing::JpegCoding;
    const std::vector<uint8_t> flat =
        kestrano::testing::CodedJpeg(8192, 8192, 1, JpegCoding::kArithmetic, false);
    size_t start = 0, end = 0;
    kestrano::testing::FirstScanData(flat, start, end);
    ASSERT_LT(end - start, 6u);
    const auto zerosAfterScan = [](std::vector<uint8_t> file, bool lastScan) {
        size_t at = file.size() - 2;  // before the end of image
        if (!lastScan) {
            size_t start = 0;
            kestrano::testing::FirstScanData(file, start, at);
        }
        file.insert(file.begin() + static_cast<long>(at), 4096, 0);
        return file;
    };
    const std::vector<uint8_t> flatColour =
        kestrano::testing::CodedJpeg(1024, 1024, 3, JpegCoding::kArithmeticProgressive, false);
    std::ifstream in(KESTRANO_SOURCE_DIR "/testing/data/jpeg_arith_16384sq_cut.jpg", std::ios::binary);
    const std::vector<uint8_t> found{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(found.size(), 130u);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool refusingRows;    // the rows refuse the picture when told its size
        unsigned int side;    // the side of the picture the rows are told, 0 when they are told none
        const char* refusal;  // the reason, or null when the picture is decoded
        unsigned int rowsBeforeRefusal;  // the rows decoded before the refusal, at most
    };
    const Case cases[] = {
        {"a flat 8192 x 8192 grey picture", flat, false, 8192, nullptr, 0},
        {"a flat 1024 x 1024 colour picture, progressive", flatColour, false, 1024, nullptr, 0},
        {"found: 130 bytes declaring 16384 x 16384 pixels", found, true, 16384, "refused by the rows", 0},
        {"zero bytes after the data of its scan", zerosAfterScan(flat, true), false, 8192, "extraneous bytes",
         8192},
        {"zero bytes after its first scan's data", zerosAfterScan(flatColour, false), false, 0,
         "extraneous bytes", 0},
        {"zero bytes after its last scan's data", zerosAfterScan(flatColour, true), false, 0,
         "extraneous bytes", 0},
        {"the file ends inside the scan",
         std::vector<uint8_t>(flat.begin(), flat.begin() + static_cast<long>(end) - 1), false, 8192,
         "Premature end", 8},
    };
    for (const Case& c : cases)
        for (const bool judged : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (judged ? ", judged before the rows" : ""));
            RecordedRows rows(c.refusingRows, false, judged);
            std::string error;
            EXPECT_EQ(Std_DecodeJpegRows(c.file.data(), c.file.size(), rows, error), c.refusal == nullptr)
                << error;
            // One scan the decoder refuses (the rows were told its size, and would be begun).
            const bool judgedAway = judged && c.refusal != nullptr && c.side != 0 && !c.refusingRows;
            const unsigned int side = judgedAway ? 0 : c.side;
            EXPECT_EQ(rows.begun, side != 0 ? 1 : 0);
            EXPECT_EQ(rows.width, side);
            EXPECT_EQ(rows.height, side);
            if (c.refusal != nullptr) {
                EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
                EXPECT_LE(rows.decoded, judgedAway ? 0 : c.rowsBeforeRefusal);
            } else {
                EXPECT_EQ(rows.decoded, c.side);
                EXPECT_TRUE(std::all_of(rows.samples.begin(), rows.samples.end(),
                                        [](uint8_t v) { return v == 128; }));
            }
        }
}

// Found by fuzzing: 694 valid scans, each coefficient coded bit by bit, each scan going over every
// block (a 4096 x 4096 file of 72 KB took seconds, a 16384 x 16384 one two minutes). The decoding is
// bounded by the picture: a file that goes over its blocks more often (here 694 or 64 times) is
// refused before it is decoded; libjpeg's own progressive script still decodes.
TEST(RasterTests, JpegScansGoingOverThePictureTooOftenAreRefused) {
    for (const int bits : {10, 0}) {
        SCOPED_TRACE(bits);
        const std::vector<uint8_t> file = kestrano::testing::ManyScanJpeg(64, 40, bits);
        Std_RasterImage image;
        std::string error;
        EXPECT_FALSE(Std_DecodeJpeg(file.data(), file.size(), image, error));
        EXPECT_TRUE(image.samples.empty());
        const std::string scans = std::to_string(1 + 63 * (bits + 1));
        EXPECT_EQ(error, "The JPEG file's " + scans + " scans go over the blocks of its 64 x 40 pixels " +
                             scans + ".0 times, more than the 32 times a picture is read");
    }
    const std::vector<uint8_t> usual = CodedJpeg(Coding::Progressive);
    Std_RasterImage image;
    std::string error;
    EXPECT_TRUE(Std_DecodeJpeg(usual.data(), usual.size(), image, error)) << error;
}

std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Decoded for a texture, each file gives the samples of its own decoding in blue, green, red, alpha
// order (grey copied to the three colours, alpha 255 where the file has none).
TEST(RasterTests, TextureOrderHoldsTheDecodedSamples) {
    Std_RasterImage grey;
    grey.width = 9;
    grey.height = 5;
    grey.channels = 1;
    for (size_t i = 0; i < 45; ++i) grey.samples.push_back(static_cast<uint8_t>(i * 5));
    std::string error;
    std::vector<uint8_t> pnm = Text("P6\n2 1\n255\n");
    pnm.insert(pnm.end(), {10, 20, 30, 40, 50, 60});
    struct Case {
        const char* name;
        Std_RasterFile type;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"colour JPEG", Std_RasterFile::kJpeg, NoisyJpeg(20, 12)},
        {"grey JPEG", Std_RasterFile::kJpeg, Std_EncodeJpeg(grey, 90, error)},
        {"progressive JPEG", Std_RasterFile::kJpeg, CodedJpeg(Coding::Progressive)},
        {"PNM", Std_RasterFile::kPnm, pnm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Std_RasterImage own, texture;
        ASSERT_TRUE(c.type == Std_RasterFile::kJpeg ? Std_DecodeJpeg(c.file.data(), c.file.size(), own, error)
                                                    : Std_DecodePnm(c.file.data(), c.file.size(), own, error))
            << error;
        ASSERT_TRUE(Std_DecodeToBgra(c.type, c.file.data(), c.file.size(), texture, error)) << error;
        std::vector<uint8_t> expected;
        const size_t n = static_cast<size_t>(own.channels);
        for (size_t i = 0; i < own.samples.size(); i += n)
            expected.insert(expected.end(), {own.samples[i + (n == 3 ? 2 : 0)],
                                             own.samples[i + (n == 3 ? 1 : 0)], own.samples[i], 255});
        EXPECT_EQ(texture.channels, 4);
        EXPECT_EQ(texture.width, own.width);
        EXPECT_EQ(texture.samples, expected);
    }
}

// Binary PNM files of each kind against the samples their definition gives: a set bilevel bit is
// black, samples are scaled from 0 .. largest value to 0 .. 255 (rounded), two-byte samples (largest
// value above 255) hold their most significant byte first.
TEST(RasterTests, PnmSamplesScaleFromTheLargestValue) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        unsigned int width, height;
        int channels;
        std::vector<uint8_t> samples;
    };
    std::vector<uint8_t> twoBytes = Text("P6 # two-byte samples\n2 1\n1000\n");
    for (const uint16_t v : {0, 1, 2, 500, 999, 1000})
        twoBytes.insert(twoBytes.end(), {uint8_t(v >> 8), uint8_t(v)});
    std::vector<uint8_t> sixteen = Text("P5\n3 1\n65535\n");
    for (const uint16_t v : {0x0080, 0x8000, 0xFFFF})
        sixteen.insert(sixteen.end(), {uint8_t(v >> 8), uint8_t(v)});
    std::vector<uint8_t> low = Text("P5\n4 1\n15\n");
    low.insert(low.end(), {0, 1, 7, 15});
    std::vector<uint8_t> full = Text("P6\n1 1\n255\n");
    full.insert(full.end(), {10, 20, 30});
    // 10 pixels a row: two bytes each, the last six bits of the second unused.
    std::vector<uint8_t> bilevel = Text("P4\n10 2\n");
    bilevel.insert(bilevel.end(), {0b10110000, 0b01000000, 0b00000001, 0b11111111});
    const auto scaled = [](uint32_t v, uint32_t largest) {
        return static_cast<uint8_t>(std::lround(v * 255.0 / largest));
    };
    const Case cases[] = {
        {"two-byte RGB",
         twoBytes,
         2,
         1,
         3,
         {scaled(0, 1000), scaled(1, 1000), scaled(2, 1000), scaled(500, 1000), scaled(999, 1000), 255}},
        {"16-bit grey", sixteen, 3, 1, 1, {scaled(0x80, 65535), scaled(0x8000, 65535), 255}},
        {"largest value 15", low, 4, 1, 1, {0, 17, 119, 255}},
        {"largest value 255", full, 1, 1, 3, {10, 20, 30}},
        {"bilevel", bilevel, 10, 2, 1, {0,   255, 0,   0,   255, 255, 255, 255, 255, 0,
                                        255, 255, 255, 255, 255, 255, 255, 0,   0,   0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Std_RasterImage image;
        std::string error;
        ASSERT_TRUE(Std_DecodePnm(c.file.data(), c.file.size(), image, error)) << error;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.samples, c.samples);
    }
}

// PNM files whose header or samples cannot be read as they stand are refused with the reason, never
// read with a number cut to what fits. Found by fuzzing: a width of 11 digits, once read up to 2^32
// with its last digit taken as the height (0), and a two-byte file whose header runs into its
// samples.
TEST(RasterTests, PnmFilesThatDoNotHoldTheirPictureAreRefused) {
    const auto file = [](const char* path) {
        std::ifstream in(std::string(KESTRANO_SOURCE_DIR) + "/" + path, std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    std::vector<uint8_t> above = Text("P5\n2 1\n300\n");
    above.insert(above.end(), {0, 1, 1, 45});  // 1, then 301
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"width of 11 digits (found)", file("trivista/tests/data/ppm_width_of_11_digits.pnm"),
         "The PNM header's width 42949689340 is beyond 2147483647"},
        {"header running into the samples (found)", file("trivista/tests/data/ppm_4x2_maxval_655.pnm"),
         "The PNM header does not end with white space"},
        {"height of 20 digits", Text("P5 1 18446744073709551617 255\n"),
         "The PNM header's height 18446744073709551617 is beyond 2147483647"},
        {"largest value 65536", Text("P5 1 1 65536\n\x01\x01"),
         "The PNM header's largest value 65536 is beyond 65535"},
        {"width 0", Text("P5 0 1 255\n"), "The PNM header's width is 0"},
        {"no height", Text("P4 8\n"), "The PNM header has no height"},
        {"a sample above the largest value", above,
         "A PNM sample of 301 is above the file's largest value 300"},
        {"samples cut short", Text("P6 2 2 255\nabcdefghijk"),
         "The PNM file holds 11 bytes of samples, too few for its 2 x 2 pixels"},
        {"two-byte samples cut short", Text("P5 2 2 256\nabcdefg"),
         "The PNM file holds 7 bytes of samples, too few for its 2 x 2 pixels"},
        {"text samples", Text("P2 1 1 255\n7\n"), "PNM files of samples written as text are not read"},
        {"huge", Text("P4 65536 65536\n"), "PNM image of 65536 x 65536 pixels refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        Std_RasterImage image;
        std::string error;
        EXPECT_FALSE(Std_DecodePnm(c.bytes.data(), c.bytes.size(), image, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(image.samples.empty());
    }
}

}  // namespace
