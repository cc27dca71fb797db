// Bitmap and JPEG files: every bitmap form the decoder reads against the same picture, refusals of
// files whose sizes disagree with their bytes, the JPEG round trip and the refusal of JPEG streams
// that do not hold the image their header declares.
#include <Standard/std_raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0xFFFFFF, 0x0000FF};  // black, red, white, blue
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"24 bits bottom-up", Bitmap(2, 2, 24, 0, {}, {}, {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0})},
        {"24 bits top-down", Bitmap(2, -2, 24, 0, {}, {}, {0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0})},
        {"8 bits palette", Bitmap(2, 2, 8, 0, palette, {}, {0, 3, 0, 0, 1, 2, 0, 0})},
        {"4 bits palette", Bitmap(2, 2, 4, 0, palette, {}, {0x03, 0, 0, 0, 0x12, 0, 0, 0})},
        {"1 bit palette", Bitmap(2, 2, 1, 0, {0x000000, 0xFFFFFF}, {}, {0x00, 0, 0, 0, 0xC0, 0, 0, 0})},
        {"32 bits", Bitmap(2, 2, 32, 0, {}, {}, {0, 0, 0, 9, 255, 0, 0, 9, 0, 0, 255, 9, 255, 255, 255, 9})},
        {"16 bits 5-6-5 fields", Bitmap(2, 2, 16, 3, {}, {0xF800, 0x07E0, 0x001F},
                                        {0x00, 0x00, 0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        Std_RasterImage image;
        std::string error;
        ASSERT_TRUE(Std_DecodeBmp(c.file.data(), c.file.size(), image, error)) << c.name << ": " << error;
        EXPECT_EQ(image.width, 2u) << c.name;
        EXPECT_EQ(image.height, 2u) << c.name;
        std::vector<uint8_t> expected = kPicture;
        if (std::string(c.name) == "1 bit palette") expected = {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0};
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

}  // namespace
