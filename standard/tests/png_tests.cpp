// PNG files: every colour type and depth decoded to the same RGBA samples (files written by libpng
// in the test), and the refusal of files whose chunks, sizes or streams do not hold what they
// declare, before anything of the declared size is made. Whole-file reads refuse what is no
// regular file without blocking.
#include <Standard/std_raster.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct PngSpec {
    uint32_t width, height;
    int depth, colourType;
    bool interlaced = false;
    std::vector<png_color> palette = {};
    std::vector<uint8_t> transparency = {};  // tRNS entries of a palette
    const png_color_16* key = nullptr;       // the transparent colour of a grey or RGB picture
};

void Append(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The PNG file of the rows given (already packed as the depth and colour type store them).
std::vector<uint8_t> WritePng(const PngSpec& spec, std::vector<std::vector<uint8_t>> rows) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()),
                     nullptr);
    if (spec.key != nullptr) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(spec.key));
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_info(png, info);
    if (spec.interlaced) png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Offset of the first chunk of that type.
size_t ChunkAt(const std::vector<uint8_t>& b, const char* type) {
    for (size_t at = 8; at + 8 <= b.size(); at += 12 + Be32(b, at))
        if (std::string(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8) == type)
            return at;
    return std::string::npos;
}

TEST(PngTests, EveryColourTypeDecodesToRgba) {
    struct Case {
        const char* name;
        PngSpec spec;
        std::vector<std::vector<uint8_t>> rows;
        std::vector<uint8_t> rgba;  // expected, top row first
    };
    const Case cases[] = {
        {"RGB 8 bits",
         {2, 2, 8, PNG_COLOR_TYPE_RGB},
         {{255, 0, 0, 1, 2, 3}, {0, 0, 0, 10, 20, 250}},
         {255, 0, 0, 255, 1, 2, 3, 255, 0, 0, 0, 255, 10, 20, 250, 255}},
        {"RGBA 16 bits: the high bytes",
         {2, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA},
         {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x00, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}},
         {0x12, 0xAB, 0xFF, 0x00, 1, 3, 5, 7}},
        {"grey 1 bit",
         {3, 1, 1, PNG_COLOR_TYPE_GRAY},
         {{0xA0}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey and alpha",
         {1, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
         {{77, 128}, {0, 255}},
         {77, 77, 77, 128, 0, 0, 0, 255}},
        {"palette with transparency",
         {2, 1, 4, PNG_COLOR_TYPE_PALETTE, false, {{9, 8, 7}, {200, 100, 50}}, {0}},
         {{0x01}},
         {9, 8, 7, 0, 200, 100, 50, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = WritePng(c.spec, c.rows);
        Std_RasterImage image;
        std::string error;
        ASSERT_TRUE(Std_DecodePng(file.data(), file.size(), image, error)) << error;
        EXPECT_EQ(image.width, c.spec.width);
        EXPECT_EQ(image.height, c.spec.height);
        EXPECT_EQ(image.channels, 4);
        EXPECT_EQ(image.samples, c.rgba);
    }
    // Interlaced: the passes put back in place.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> rgba;
    for (uint8_t y = 0; y < 9; ++y) {
        rows.emplace_back();
        for (uint8_t x = 0; x < 11; ++x) {
            const uint8_t p[3] = {static_cast<uint8_t>(20 * x), static_cast<uint8_t>(25 * y),
                                  static_cast<uint8_t>(x ^ y)};
            rows.back().insert(rows.back().end(), p, p + 3);
            rgba.insert(rgba.end(), {p[0], p[1], p[2], 255});
        }
    }
    PngSpec interlaced{11, 9, 8, PNG_COLOR_TYPE_RGB, true};
    const std::vector<uint8_t> file = WritePng(interlaced, rows);
    ASSERT_EQ(file[28], 1);  // Adam7
    Std_RasterImage image;
    std::string error;
    ASSERT_TRUE(Std_DecodePng(file.data(), file.size(), image, error)) << error;
    EXPECT_EQ(image.samples, rgba);
}

// Pictures that are not interlaced are read a block of rows at a time by the system's own
// unfiltering and expansion; interlaced ones by libpng row after row. The same noisy picture stored
// both ways decodes to the same samples, for every colour type and depth, transparent colours
// included, over several blocks (a tall narrow picture of every filter libpng writes).
TEST(PngTests, RowsReadInBlocksMatchLibpngsOwnRows) {
    const png_color_16 greyKey{0, 0, 0, 0, 3}, deepGreyKey{0, 0, 0, 0, 0x1234}, rgbKey{0, 7, 9, 11, 0};
    // Palettes of every index the depth holds (libpng writes no index past its palette).
    std::vector<png_color> palette16, palette256;
    for (int i = 0; i < 256; ++i) {
        const png_color colour{static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                               static_cast<png_byte>(i / 3)};
        palette256.push_back(colour);
        if (i < 16) palette16.push_back(colour);
    }
    struct Case {
        const char* name;
        PngSpec spec;
    };
    const Case cases[] = {
        {"grey 1 bit", {37, 300, 1, PNG_COLOR_TYPE_GRAY}},
        {"grey 2 bits, a transparent grey", {13, 300, 2, PNG_COLOR_TYPE_GRAY, false, {}, {}, &greyKey}},
        {"grey 4 bits", {21, 300, 4, PNG_COLOR_TYPE_GRAY}},
        {"grey 16 bits, a transparent grey", {5, 300, 16, PNG_COLOR_TYPE_GRAY, false, {}, {}, &deepGreyKey}},
        {"RGB 8 bits, a transparent colour", {9, 300, 8, PNG_COLOR_TYPE_RGB, false, {}, {}, &rgbKey}},
        {"RGB 16 bits, tall and narrow", {3, 60000, 16, PNG_COLOR_TYPE_RGB}},
        {"grey and alpha 16 bits", {7, 300, 16, PNG_COLOR_TYPE_GRAY_ALPHA}},
        {"RGBA 8 bits", {11, 300, 8, PNG_COLOR_TYPE_RGB_ALPHA}},
        {"palette 4 bits, two alphas", {17, 300, 4, PNG_COLOR_TYPE_PALETTE, false, palette16, {0, 128}}},
        {"palette 8 bits", {6, 300, 8, PNG_COLOR_TYPE_PALETTE, false, palette256, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.spec.colourType == PNG_COLOR_TYPE_RGB          ? 3
                             : c.spec.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                             : c.spec.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                              : 1;
        const size_t length = (size_t{c.spec.width} * static_cast<size_t>(channels * c.spec.depth) + 7) / 8;
        std::vector<std::vector<uint8_t>> rows(c.spec.height, std::vector<uint8_t>(length));
        uint32_t state = 99;
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t i = 0; i < length; ++i) {
                state = state * 1103515245u + 12345u;
                // Runs of a few values, so that keys and filters both come up.
                rows[y][i] = static_cast<uint8_t>(y % 5 == 0 ? (state >> 16) : (state >> 28) * 3 + i % 2);
            }
        PngSpec interlaced = c.spec;
        interlaced.interlaced = true;
        Std_RasterImage blocks, rowByRow;
        std::string error;
        const std::vector<uint8_t> plain = WritePng(c.spec, rows), adam7 = WritePng(interlaced, rows);
        ASSERT_TRUE(Std_DecodePng(plain.data(), plain.size(), blocks, error)) << error;
        ASSERT_TRUE(Std_DecodePng(adam7.data(), adam7.size(), rowByRow, error)) << error;
        EXPECT_EQ(blocks.samples.size(), size_t{c.spec.width} * c.spec.height * 4);
        EXPECT_TRUE(blocks.samples == rowByRow.samples);
    }
}

TEST(PngTests, FilesThatDoNotHoldWhatTheyDeclareAreRefused) {
    std::vector<std::vector<uint8_t>> rows(64, std::vector<uint8_t>(64 * 3));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t i = 0; i < rows[y].size(); ++i)
            rows[y][i] = static_cast<uint8_t>((y * 131 + i * 71) % 251);
    const std::vector<uint8_t> whole = WritePng({64, 64, 8, PNG_COLOR_TYPE_RGB}, rows);
    const size_t idat = ChunkAt(whole, "IDAT");
    ASSERT_NE(idat, std::string::npos);

    // A text chunk declaring 2 GiB in 51 bytes (found by fuzzing: it once cost gigabytes).
    std::vector<uint8_t> text(whole.begin(), whole.begin() + 33);
    const std::string chunk("\x7f\xff\xff\xf0tEXtAuthor\0abc", 18);
    text.insert(text.end(), chunk.begin(), chunk.end());
    std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 12);
    std::vector<uint8_t> cutInData(whole.begin(), whole.begin() + static_cast<long>(idat + 40));
    std::vector<uint8_t> damaged = whole;
    damaged[idat + 20] ^= 0x55;  // the chunk's check sum no longer matches
    // 12000 x 12000 pixels over the same few kilobytes of image data, and more pixels than any
    // image is allowed.
    std::vector<uint8_t> wider = whole;
    PutBe32(wider, 16, 12000);
    PutBe32(wider, 20, 12000);
    std::vector<uint8_t> huge = whole;
    PutBe32(huge, 16, 60000);
    PutBe32(huge, 20, 60000);
    // Twice as tall as the data: the stream ends early.
    std::vector<uint8_t> taller = whole;
    PutBe32(taller, 20, 128);
    const std::vector<uint8_t> notPng = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        const char* reason;
    };
    const Case cases[] = {
        {"text chunk of 2 GiB", text, "runs past the end of the file of 51 bytes"},
        {"no IEND", noEnd, "cut short"},
        {"cut in its image data", cutInData, "runs past the end"},
        {"damaged image data", damaged, "PNG file refused: "},
        {"12000 x 12000 pixels", wider, "too few for its 12000 x 12000 pixels"},
        {"60000 x 60000 pixels", huge, "PNG image of 60000 x 60000 pixels refused"},
        {"twice as tall as its data", taller, "The PNG file's image data ends after"},
        {"a bitmap", notPng, "Not a PNG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Std_RasterImage image;
        image.samples.assign(3, 1);
        std::string error;
        EXPECT_FALSE(Std_DecodePng(c.file.data(), c.file.size(), image, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(image.samples.empty());
        EXPECT_EQ(image.width, 0u);
    }
    Std_RasterImage image;
    std::string error;
    EXPECT_TRUE(Std_DecodePng(whole.data(), whole.size(), image, error)) << error;
}

// A chunk with its length and check sum.
std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c(12 + data.size());
    PutBe32(c, 0, static_cast<uint32_t>(data.size()));
    std::copy(type, type + 4, c.begin() + 4);
    std::copy(data.begin(), data.end(), c.begin() + 8);
    PutBe32(c, c.size() - 4,
            static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(data.size() + 4))));
    return c;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data, int level) {
    std::vector<uint8_t> out(compressBound(data.size()));
    uLongf length = out.size();
    EXPECT_EQ(compress2(out.data(), &length, data.data(), data.size(), level), Z_OK);
    out.resize(length);
    return out;
}

// A PNG file of the header given, its image data in one chunk, and chunks before it.
std::vector<uint8_t> PngOf(uint32_t width, uint32_t height, int depth, int colourType,
                           const std::vector<uint8_t>& data,
                           const std::vector<std::vector<uint8_t>>& before = {}) {
    std::vector<uint8_t> header(13);
    PutBe32(header, 0, width);
    PutBe32(header, 4, height);
    header[8] = static_cast<uint8_t>(depth);
    header[9] = static_cast<uint8_t>(colourType);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const std::vector<uint8_t>& c : {Chunk("IHDR", header)}) file.insert(file.end(), c.begin(), c.end());
    for (const std::vector<uint8_t>& c : before) file.insert(file.end(), c.begin(), c.end());
    for (const std::vector<uint8_t>& c : {Chunk("IDAT", data), Chunk("IEND", {})})
        file.insert(file.end(), c.begin(), c.end());
    return file;
}

// The image data must inflate to every row of the picture, each with its filter byte, before the
// picture is made: a bilevel picture of 1 x 65536 pixels takes 131072 bytes (a filter byte and a
// byte of pixels a row), so its 65536 pixels packed eight to a byte, or a row of a byte each
// without filter bytes, are too few, and so are bytes that are no deflate stream. Text chunks
// are skipped unread, however large they inflate (three of 9 MB, which libpng would keep).
TEST(PngTests, ImageDataMustInflateToEveryRowAndTextsAreSkipped) {
    const std::vector<uint8_t> packed = Deflated(std::vector<uint8_t>(65536 / 8, 0), 0);
    const std::vector<uint8_t> unfiltered = Deflated(std::vector<uint8_t>(65536, 0), 0);
    std::vector<uint8_t> junk(4096);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    const Case cases[] = {
        {"packed pixels, no filter bytes", PngOf(1, 65536, 1, 0, packed),
         "ends after 8192 of the 131072 bytes"},
        {"a byte a row, no filter bytes", PngOf(1, 65536, 1, 0, unfiltered),
         "ends after 65536 of the 131072 bytes"},
        {"no deflate stream", PngOf(1, 65536, 1, 0, junk), "damaged image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Std_RasterImage image;
        std::string error;
        EXPECT_FALSE(Std_DecodePng(c.file.data(), c.file.size(), image, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(image.samples.empty());
    }
    std::vector<uint8_t> rows(65536 * 2, 0);
    for (size_t y = 0; y < 65536; ++y) rows[2 * y + 1] = y % 3 == 0 ? 0x80 : 0;  // filter 0, a white pixel
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const std::vector<uint8_t> words = Deflated(std::vector<uint8_t>(9000000, 'a'), 9);
    text.insert(text.end(), words.begin(), words.end());
    const std::vector<uint8_t> texts = Chunk("zTXt", text);
    const std::vector<uint8_t> tall = PngOf(1, 65536, 1, 0, Deflated(rows, 9), {texts, texts, texts});
    Std_RasterImage image;
    std::string error;
    ASSERT_TRUE(Std_DecodePng(tall.data(), tall.size(), image, error)) << error;
    ASSERT_EQ(image.samples.size(), size_t{65536} * 4);
    EXPECT_EQ(image.samples[0], 255);
    EXPECT_EQ(image.samples[4], 0);
    EXPECT_EQ(image.samples[4 * 65535], 255);
}

TEST(PngTests, WholeFileReadsRefuseWhatIsNoRegularFile) {
    char pattern[] = "/tmp/kestrano_png_tests_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    { std::ofstream(dir + "/plain") << "four"; }
    std::vector<uint8_t> bytes = {1};
    std::string text = "x", error;
    // A pipe with no writer: opening it for reading would wait for one for ever.
    EXPECT_FALSE(Std_ReadFileBytes(fifo, bytes, error));
    EXPECT_EQ(error, "Cannot read file \"" + fifo + "\"");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(Std_ReadFileText(dir, text, error));
    EXPECT_FALSE(Std_ReadFileText(dir + "/missing", text, error));
    EXPECT_EQ(error, "Cannot open file \"" + dir + "/missing\"");
    EXPECT_FALSE(Std_ReadFileText(dir + "/plain", text, error, 3));  // over the limit
    ASSERT_TRUE(Std_ReadFileText(dir + "/plain", text, error, 4)) << error;
    EXPECT_EQ(text, "four");
    std::filesystem::remove_all(dir);
}

}  // namespace
