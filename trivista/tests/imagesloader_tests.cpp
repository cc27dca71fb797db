// The image file loader over DevIL and the system's own decoders: files made by the test (a
// hand-written bitmap, PNG files of 16-bit and palette pixels written by Qt) and files found by
// fuzzing (tests/data), pixels checked against Qt's own decoding.
#include <Trivista/exception.h>
#include <Trivista/imagesloader.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "exception_message.h"
#include "jpeg_files.h"
#include "limited_heap.h"

#ifdef KESTRANO_HAVE_QTGUI
#include <QByteArray>
#include <QColor>
#include <QImage>
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using kestrano::testing::LimitedHeap;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 255));
}

// An uncompressed Windows bitmap of 24 or 32 bits, rows padded to four bytes and stored
// bottom-up, or top-down (a negative height); the pixels are given top row first as red, green,
// blue (and alpha, 255 when absent).
std::string Bitmap(int w, int h, int bits, bool topDown, const std::vector<Bytes>& rgb) {
    const int bytes = bits / 8;
    const int row = (w * bytes + 3) & ~3;
    std::string s = "BM";
    Put(s, static_cast<uint32_t>(54 + row * h), 4);
    Put(s, 0, 4);
    Put(s, 54, 4);
    Put(s, 40, 4);
    Put(s, static_cast<uint32_t>(w), 4);
    Put(s, static_cast<uint32_t>(topDown ? -h : h), 4);
    Put(s, 1, 2);
    Put(s, static_cast<uint32_t>(bits), 2);
    Put(s, 0, 4);
    Put(s, static_cast<uint32_t>(row * h), 4);
    Put(s, 2835, 4);
    Put(s, 2835, 4);
    Put(s, 0, 4);
    Put(s, 0, 4);
    for (int i = 0; i < h; ++i) {
        const int y = topDown ? i : h - 1 - i;
        for (int x = 0; x < w; ++x) {
            const Bytes& p = rgb[static_cast<size_t>(y * w + x)];
            s.push_back(static_cast<char>(p[2]));
            s.push_back(static_cast<char>(p[1]));
            s.push_back(static_cast<char>(p[0]));
            if (bytes == 4) s.push_back(static_cast<char>(p.size() > 3 ? p[3] : 255));
        }
        s.append(static_cast<size_t>(row - w * bytes), '\0');
    }
    return s;
}

std::string Bitmap24(int w, int h, const std::vector<Bytes>& rgb) {
    return Bitmap(w, h, 24, false, rgb);
}

using trivista_testing::MessageOf;

const char* const kDevilRefusal = "Erreur DevIL : l'appel à ilLoadImage a échoué";

// The system's own decoder of the file by its extension (PNG, JPEG or PNM), or null for the types
// DevIL reads.
const char* OwnDecoderOf(const std::string& file) {
    std::string extension = fs::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return "PNG";
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe") return "JPEG";
    if (extension == ".pnm" || extension == ".pbm" || extension == ".pgm" || extension == ".ppm")
        return "PNM";
    return nullptr;
}

// The name of the system's own bitmap decoder, which reads uncompressed bitmaps (DevIL the others).
const char* const kBitmapDecoder = "BMP";

// Whether message is the loader's refusal of file: for a type the system's own decoders read (or
// the decoder given, for an uncompressed bitmap), the decoder named with a reason and DevIL, which
// never saw the file, not named; for the others DevIL's detail followed by type.
::testing::AssertionResult IsRefusal(const std::string& message, const std::string& file,
                                     const std::string& type = "", const char* ownDecoder = nullptr) {
    const std::string head = "Erreur dans le chargement de " + file + "\n\n";
    const char* decoder = ownDecoder != nullptr ? ownDecoder : type.empty() ? OwnDecoderOf(file) : nullptr;
    if (decoder == nullptr) {
        if (message == head + kDevilRefusal + type) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << message << "\" is not DevIL's refusal";
    }
    const std::string prefix = head + "Erreur du décodeur " + decoder + " : ";
    if (message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0 &&
        message.find("DevIL") == std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << message << "\" is not the " << decoder << " decoder's refusal with its reason";
}

class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrano_trivista_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        loader = V3D_IMAGES_LOADER::Instance();
    }
    void TearDown() override {
        V3D_IMAGES_LOADER::Destroy();
        fs::remove_all(dir);
    }
    // The names in the folder, to see that no temporary file was left behind.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
    V3D_IMAGES_LOADER* loader = nullptr;
};

// Six distinct colours, top row first.
const std::vector<Bytes> kSix = {{255, 0, 0},  {0, 255, 0},    {0, 0, 255},
                                 {10, 20, 30}, {200, 100, 50}, {1, 2, 3}};

TEST_F(Loader, BitmapGivesTopRowFirstInBlueGreenRedAlpha) {
    const fs::path file = dir / "six.bmp";
    WriteFile(file, Bitmap24(3, 2, kSix));
    const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file.string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSize(), MTH_2D_INTEGER(3, 2));
    EXPECT_EQ(image->GetFormat(), PXF_A8R8G8B8);
    Bytes expected;
    for (const Bytes& p : kSix) expected.insert(expected.end(), {p[2], p[1], p[0], 255});
    EXPECT_EQ(Bytes(image->GetData(), image->GetData() + 24), expected);
}

TEST_F(Loader, UnreadableFilesAreRefusedByName) {
    WriteFile(dir / "garbage.png", "not a picture at all");
    // Cut inside the header, inside the pixels, and one byte short of the last row's padding.
    const std::string bitmap = Bitmap24(3, 2, kSix);
    WriteFile(dir / "header.bmp", bitmap.substr(0, 40));
    WriteFile(dir / "pixels.bmp", bitmap.substr(0, 60));
    WriteFile(dir / "padding.bmp", bitmap.substr(0, bitmap.size() - 1));
    fs::create_directory(dir / "folder.bmp");
    // Found by the fuzzer: a text chunk whose length runs past the end of the file once made the
    // PNG reader go round for ever on what it had read before.
    const std::string pastEnd(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
        "\x00\x00\x00\x10\x00\x00\x00\x0c\x08\x06\x00\x00\x00\x6b\xe7\x3d"
        "\x81\x00\x00\x00\x88\x74\x45\x58\x74\x47\x65\x6e\x65\x74\x44\x65"
        "\x73\x63\x72\x69\x70\x74\x69\x6f\x6e\x00\x36\x00\x00\x00\x00\x00"
        "\x00\x00\x49\x44\x41\x54\x28\x91\x63\x6c\x60\x60\xf8\xcf\xc0\x20"
        "\x40\x36\x66\x61\x10\x61\xa0\x08\x8c\x1a\x30\x6a\xc0\xe0\x30\x00"
        "\x00\x4a\xec\x12\x6a\xe2\xc8\x0f\xab\x4c\x00\x00\x00\x00\x49\x45"
        "\x4e\x44\xae\x42\x60\x82",
        118);
    WriteFile(dir / "text_past_end.png", pastEnd);
    // Also found by the fuzzer: a bitmap declaring 1744868368 x 12 pixels. DevIL's bitmap reader
    // went on without the block it could not get and crashed.
    std::string huge = Bitmap24(3, 2, kSix);
    huge[18] = '\x10', huge[19] = '\x94', huge[20] = '\x00', huge[21] = '\x68';  // width
    huge[22] = 12, huge[23] = huge[24] = huge[25] = 0;                           // height
    huge[28] = 32;                                                               // bits per pixel
    WriteFile(dir / "huge.bmp", huge);
    // And a JPEG file whose segment runs past its end: DevIL's JPEG source then went round for ever.
    const std::string segmentPastEnd(
        "\xff\xd8\xff\xe0\x00\x5b\x10\x4a\xb1\xb6\xb9\x02\xfd\xfd\xfd\xfd\xfe\x00\x02\xc0\x02\xf7"
        "\x21\x02\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
        "\xff\xdb\x00\x43\x00\x01\x01\x00\x4e\x90\x00\x09\x01\x4e\x90\x01\x01\x01\x01\x01\x01\x01"
        "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x00\xfd\xfd\xfe\x00\x02\xc0\x02\xf7\x00\xff"
        "\xf7\x09\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x02\x02\x01\x01"
        "\x02\x01\x01\x01\x02\x02\x02\x02\x02\x02\x02\x02\x02\x01\x02\x02\x02\x02\x02\x02\x02\x02"
        "\x02\x02\xff\xdb\x00\x43\x01\x01\x8c\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59"
        "\x5a\x63\x64\x65\x66\x67\x68\x69\x6a\x73\x74\x75\x76\x77\x78\x79\x7a\x83\x84\x85\x86\x87"
        "\x88\x89\x8a\x92\x93\x00\x00\x01\x00\x26\x00\x00\x00\x94\x95\x96\x9f\x98\x99\x9a\xa2\xa3"
        "\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\xc3\xc4\xc5\xc6\xc7"
        "\xc8\xc9\xca\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea"
        "\x37\x38\x39\x3a\x43\x44\x45\x46\x47\x48\x49\x4a\x53\x54\x55\x56\x57\x58\x59\x5a\x63\x64"
        "\x65\x66\x67\x68\x69\x6a\x73\xd7\xed\x00\x55\xd0\x3d\x19\xf3\x80\x55\xd0\xc7\xcb\xfb\xe7"
        "\xff\xe3\xd9\x19",
        290);
    WriteFile(dir / "segment_past_end.jpg", segmentPastEnd);
    // And a run-length TGA of 48000 x 23287 pixels of 4 bytes, whose size wraps round in DevIL's
    // 32-bit arithmetic to a block its reader overran.
    const std::string wrapping(
        "\x0b\x0d\x0a\x1a\x00\xda\x05\x00\xd9\xd9\x21\xb9\x80\xbb\xf7\x5a\x20\x00\xfe\x80\xdc\x8c"
        "\x00\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde\xde"
        "\xde\xde\x2e\xde\x20\x8c\x84\xfd\xf8\x3c",
        54);
    WriteFile(dir / "wrapping.tga", wrapping);
    // PNM files of a header alone: DevIL's reader asked for the next character at the end of the
    // file for ever.
    WriteFile(dir / "two_bytes.pnm", "\x1a\n");
    WriteFile(dir / "header_only.pnm", "P6\n3 2\n255\n");
    // PNM files of samples written as text are not read: found by fuzzing, DevIL's reader of them
    // freed what it had never allocated on a damaged one.
    WriteFile(dir / "text_samples.ppm",
              std::string("P3\n3 2\n255\n255 0\0 0 0 255 ? 0 0 255\n10&20 30 40\n", 48));
    WriteFile(dir / "whole_text_samples.ppm",
              "P3\n3 2\n255\n255 0 0 0 255 0 0 0 255\n10 20 30 200 100 50 1 2 3\n");
    // An icon of several pictures of nearly 1 GiB each: DevIL held them all at once (refused past
    // 2.25 GiB), and the pictures it had made when refused are freed, not lost (LSan).
    const std::string manyPictures(
        "\x70\x6e\x6d\x00\x04\x00\x00\x00\x00\x00\x16\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00\xff\x2b\x00\x00\x00\xf7\x01\x8f\x8f\x8f\x8f"
        "\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f"
        "\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f"
        "\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f"
        "\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f"
        "\x8f\x8f\x8f\x8f\x8f\x8f\x8f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x8f\x8f\x8f\x8f\x8f\x8f\x8f\xcf\x8f\x8f\x8f\x8f"
        "\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x8f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x02",
        317);
    WriteFile(dir / "many_pictures.ico", manyPictures);
    // Uncompressed bitmaps whole enough to be known as such go to the system's own decoder, whose
    // reason is given; the others to DevIL.
    for (const char* name :
         {"missing.bmp", "garbage.png", "header.bmp", "pixels.bmp", "padding.bmp", "folder.bmp",
          "text_past_end.png", "huge.bmp", "segment_past_end.jpg", "wrapping.tga", "two_bytes.pnm",
          "header_only.pnm", "text_samples.ppm", "whole_text_samples.ppm", "many_pictures.ico"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        const std::string type =
            std::string(name) == "many_pictures.ico" ? " : les fichiers .ico ne sont pas lus" : "";
        const bool uncompressed = std::string(name) == "pixels.bmp" || std::string(name) == "padding.bmp" ||
                                  std::string(name) == "huge.bmp";
        const std::string message = MessageOf([&] { loader->Load(file); });
        EXPECT_TRUE(IsRefusal(message, file, type, uncompressed ? kBitmapDecoder : nullptr));
    }
    EXPECT_EQ(MessageOf([&] { loader->Load((dir / "pixels.bmp").string()); }),
              "Erreur dans le chargement de " + (dir / "pixels.bmp").string() +
                  "\n\nErreur du décodeur BMP : Bitmap pixel data truncated: the file holds 60 bytes");
    EXPECT_EQ(MessageOf([&] { loader->Load((dir / "huge.bmp").string()); }),
              "Erreur dans le chargement de " + (dir / "huge.bmp").string() +
                  "\n\nErreur du décodeur BMP : l'image dépasse 1 Gio");
}

TEST_F(Loader, SavedColourImageReadsBackWithFullAlpha) {
    // PXF_R8G8B8 is blue, green, red in memory.
    Bytes bgr;
    for (const Bytes& p : kSix) bgr.insert(bgr.end(), {p[2], p[1], p[0]});
    const V3D2_IMAGE image(MTH_2D_INTEGER(3, 2), PXF_R8G8B8, bgr.data());
    for (const char* name : {"out.bmp", "out.png", "out.tga"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        loader->Save(image, file.string());
        const std::unique_ptr<V3D2_IMAGE> back = loader->Load(file.string());
        ASSERT_EQ(back->GetSize(), MTH_2D_INTEGER(3, 2));
        for (size_t i = 0; i < 6; ++i) {
            const unsigned char* p = back->GetData() + 4 * i;
            EXPECT_EQ(Bytes(p, p + 4), (Bytes{kSix[i][2], kSix[i][1], kSix[i][0], 255})) << "pixel " << i;
        }
#ifdef KESTRANO_HAVE_QTGUI
        if (std::string(name) == "out.tga") continue;  // no TGA reader in Qt's core formats
        // Qt's decoder sees the same picture, upright.
        const QImage decoded =
            QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(decoded.width(), 3);
        ASSERT_EQ(decoded.height(), 2);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(decoded.pixel(i % 3, i / 3), qRgba(kSix[i][0], kSix[i][1], kSix[i][2], 255))
                << "pixel " << i;
#endif
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out.bmp", "out.png", "out.tga"}));
}

TEST_F(Loader, SavingReplacesAnExistingFile) {
    const fs::path file = dir / "shot.png";
    WriteFile(file, "an older file of another kind");
    const Bytes grey{0, 60, 120, 250};
    loader->Save(V3D2_IMAGE(MTH_2D_INTEGER(2, 2), PXF_L8, grey.data()), file.string());
    const std::unique_ptr<V3D2_IMAGE> back = loader->Load(file.string());
    ASSERT_EQ(back->GetSize(), MTH_2D_INTEGER(2, 2));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back->GetData()[4 * i + 2], grey[i]);
    EXPECT_EQ(Listing(), std::vector<std::string>{"shot.png"});
}

TEST_F(Loader, FailedSavesLeaveEverythingAsItWas) {
    const V3D2_IMAGE image(MTH_2D_INTEGER(2, 2), PXF_A8R8G8B8);
    WriteFile(dir / "old.xyz", "old bytes");  // a type DevIL does not write
    fs::create_directory(dir / "taken.png");  // written, but cannot be renamed over a folder
    WriteFile(dir / "taken.png" / "inside", "kept");
    struct Case {
        std::string file;
        std::string detail;
    };
    const Case cases[] = {
        {(dir / "old.xyz").string(), "ilSaveImage"},
        {(dir / "taken.png").string(), "ilSaveImage"},
        {(dir / "no_folder" / "a.png").string(), "ilSaveImage"},
        {(dir / "empty.png").string(), "ilTexImage"},
    };
    for (const Case& c : cases) {
        const bool empty = c.detail == "ilTexImage";
        const V3D2_IMAGE& what = empty ? V3D2_IMAGE(MTH_2D_INTEGER(0, 2), PXF_A8R8G8B8) : image;
        EXPECT_EQ(MessageOf([&] { loader->Save(what, c.file); }), "Erreur dans le chargement de " + c.file +
                                                                      "\n\nErreur DevIL : l'appel à " +
                                                                      c.detail + " a échoué");
    }
    EXPECT_EQ(ReadFile(dir / "old.xyz"), "old bytes");
    EXPECT_EQ(ReadFile(dir / "taken.png" / "inside"), "kept");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"old.xyz", "taken.png"}));

    // A compressed format does not convert: refused before DevIL is called, no file made.
    const V3D2_IMAGE packed(MTH_2D_INTEGER(4, 4), PXF_DXTC1);
    EXPECT_THROW(loader->Save(packed, (dir / "packed.bmp").string()), V3D_UNSUPPORTED);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"old.xyz", "taken.png"}));
}

// JPEG data is read in blocks: a whole file loads (close to what was saved), a cut one is refused.
TEST_F(Loader, JpegWholeLoadsAndCutIsRefused) {
    V3D2_IMAGE ramp(MTH_2D_INTEGER(64, 48), PXF_R8G8B8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const unsigned char bgr[3] = {static_cast<unsigned char>(4 * x),
                                          static_cast<unsigned char>(5 * y), 128};
            ramp.SetPixel(x, y, bgr);
        }
    const fs::path file = dir / "ramp.jpg";
    loader->Save(ramp, file.string());
    const std::unique_ptr<V3D2_IMAGE> back = loader->Load(file.string());
    ASSERT_EQ(back->GetSize(), MTH_2D_INTEGER(64, 48));
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            unsigned char px[4];
            back->GetPixel(x, y, px);
            worst =
                std::max({worst, std::abs(px[0] - 4 * x), std::abs(px[1] - 5 * y), std::abs(px[2] - 128)});
            EXPECT_EQ(px[3], 255);
        }
    EXPECT_LT(worst, 24);  // lossy, but the same picture the right way up

    const std::string whole = ReadFile(file);
    WriteFile(dir / "cut.jpg", whole.substr(0, whole.size() / 2));
    EXPECT_THROW(loader->Load((dir / "cut.jpg").string()), V3D_LOADING_FAILED);
}

TEST_F(Loader, LoaderMadeAgainStillLoads) {
    const fs::path file = dir / "six.bmp";
    WriteFile(file, Bitmap24(3, 2, kSix));
    loader->Load(file.string());
    V3D_IMAGES_LOADER::Destroy();
    loader = V3D_IMAGES_LOADER::Instance();
    const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file.string());
    EXPECT_EQ(image->GetData()[2], 255);  // top-left red
}

// A value of /proc/self/status in kB ("VmHWM:", the most the process has held, "VmRSS:" what it
// holds now); -1 when missing.
long StatusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

struct Outcome {
    std::string message;
    long grownKb = -1;  // how far the process's resident memory rose above its start at most
};

// The load of the file in a child process, where a costly refusal costs the child alone: its
// message and the memory it took.
Outcome LoadInChild(const std::string& file) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const long before = std::max(StatusKb("VmHWM:"), StatusKb("VmRSS:"));
        const std::string message = MessageOf([&] { V3D_IMAGES_LOADER::Instance()->Load(file); });
        const std::string out = std::to_string(StatusKb("VmHWM:") - before) + "\n" + message;
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    const size_t line = out.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line == std::string::npos) return outcome;
    outcome.grownKb = std::atol(out.c_str());
    outcome.message = out.substr(line + 1);
    return outcome;
}

// Files found by fuzzing and by hand whose refusal once took seconds and gigabytes or left memory
// behind: each is refused from what it declares against what the file holds, in a few megabytes.
// Each is also loaded by the test process itself, whose leak check at exit sees what a refusal
// leaves behind.
TEST_F(Loader, FoundFilesAreRefusedFromWhatTheyDeclare) {
    struct Case {
        const char* file;  // below the source folder
        const char* what;
        const char* type = "";          // the reason of a refusal by name
        const char* decoder = nullptr;  // the own decoder of an uncompressed bitmap
    };
    const Case cases[] = {
        {"testing/data/jpeg_truncated_huge.jpg",
         "a JPEG of 16144 x 16400 pixels in 182 bytes, whose scan ends early (libjpeg only warns)"},
        {"trivista/tests/data/jpeg_65280x65280.jpg", "a JPEG declaring 65280 x 65280 pixels in 182 bytes"},
        {"trivista/tests/data/png_text_chunk_2gib.png", "a 51-byte PNG whose text chunk declares 2 GiB"},
        {"trivista/tests/data/png_text_chunk_738mb.png", "a PNG whose text chunk declares 738 MB"},
        {"trivista/tests/data/png_reads_past_end.png", "a PNG whose image data runs past its end"},
        {"trivista/tests/data/png_damaged_by_content.img", "a damaged PNG under a name of no known type",
         " : les fichiers .img ne sont pas lus"},
        {"trivista/tests/data/ico_holding_rgb_png.ico",
         "an icon holding an RGB PNG: DevIL's icon reader read address 0",
         " : les fichiers .ico ne sont pas lus"},
        {"trivista/tests/data/dds_67m_mipmaps.dds",
         "a DDS of 8 x 6 pixels counting 67 million mipmap levels, which DevIL made one by one",
         " : les fichiers .dds ne sont pas lus"},
        {"trivista/tests/data/bmp_palette_1g_colours.bmp", "a bitmap counting 1.25 billion palette colours"},
        {"trivista/tests/data/ppm_text_samples_damaged.pnm",
         "a PNM file of damaged text samples, on which DevIL freed what it had not allocated"},
        {"trivista/tests/data/icns_element_size0.img",
         "an ICNS stream whose element has size 0: DevIL's reader, picked by the contents, went round for "
         "ever",
         " : les fichiers .img ne sont pas lus"},
        {"trivista/tests/data/bmp_5x16751363.bmp", "an 82-byte bitmap declaring 5 x 16751363 pixels", "",
         kBitmapDecoder},
        {"trivista/tests/data/ppm_width_of_11_digits.pnm",
         "a PNM whose width has 11 digits, once read up to 2^32 with the last digit taken as the height"},
        {"trivista/tests/data/tga_colour_map_of_no_colour.tga",
         "a run-length colour-mapped TGA whose colour map holds no colour: DevIL left two blocks behind"},
        {"trivista/tests/data/ppm_4x2_maxval_655.pnm",
         "a PNM of two-byte samples whose header runs into them: DevIL read past its block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = std::string(KESTRANO_SOURCE_DIR) + "/" + c.file;
        ASSERT_TRUE(fs::is_regular_file(file));
        const Outcome outcome = LoadInChild(file);
        EXPECT_TRUE(IsRefusal(outcome.message, file, c.type, c.decoder));
        EXPECT_GE(outcome.grownKb, 0);
        EXPECT_LT(outcome.grownKb, 100 * 1024);
        EXPECT_TRUE(IsRefusal(MessageOf([&] { loader->Load(file); }), file, c.type, c.decoder));
    }
}

// Arithmetic-coded JPEG files are judged by their decoder, not weighed by their bytes: a flat
// picture of any size takes a few of them (the flat 8192 x 8192 grey picture libjpeg writes was
// refused as too short, and the fuzzers' files of 16384 x 16384 pixels in a few hundred bytes
// loaded through a buffer that grew with the rows, 1.6 GB for a 1 GiB picture). Each is decoded
// once, straight into its picture (it was decoded once to be judged, then again): one its decoder
// reads clean loads, made once at its size; one whose data it finds missing (the file ends inside
// the scan) is refused where its data runs out, having taken memory for the rows decoded alone;
// one whose data it finds left over (zero bytes after the flat picture's) is refused once decoded.
// Each refusal gives the decoder's reason.
TEST_F(Loader, ArithmeticCodedJpegFilesAreJudgedByTheirDecoder) {
    using kestrano::testing::JpegCoding;
    const std::vector<uint8_t> flat =
        kestrano::testing::CodedJpeg(8192, 8192, 1, JpegCoding::kArithmetic, false);
    size_t start = 0, end = 0;
    kestrano::testing::FirstScanData(flat, start, end);
    std::vector<uint8_t> leftOver = flat;
    leftOver.insert(leftOver.begin() + static_cast<long>(end), 4096, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;  // part of the decoder's reason; null when the file loads
        long grownKb;        // the most memory the load may take
    };
    constexpr long kPictureKb = 8192L * 8192 * 4 / 1024;
    const Case cases[] = {
        {"flat.jpg", flat, nullptr, kPictureKb + 64 * 1024},
        {"left_over.jpg", leftOver, "extraneous bytes", kPictureKb + 64 * 1024},
        // (The sanitizer's shadow of the picture's block, an eighth of it, is counted here.)
        {"ends_in_scan.jpg", std::vector<uint8_t>(flat.begin(), flat.begin() + static_cast<long>(end) - 1),
         "Premature end", kPictureKb / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        WriteFile(file, std::string(c.bytes.begin(), c.bytes.end()));
        const Outcome outcome = LoadInChild(file);
        EXPECT_GE(outcome.grownKb, 0);
        EXPECT_LT(outcome.grownKb, c.grownKb);
        if (c.reason == nullptr) {
            EXPECT_EQ(outcome.message, "(no exception)");
            const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file);
            ASSERT_EQ(image->GetSize(), MTH_2D_INTEGER(8192, 8192));
            const unsigned char* pixels = image->GetData();
            EXPECT_TRUE(
                std::all_of(pixels, pixels + 8192 * 4, [](unsigned char v) { return v == 128 || v == 255; }));
        } else {
            EXPECT_TRUE(IsRefusal(outcome.message, file));
            EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
        }
    }
}

std::string BigEndian(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 255));
    return s;
}

// Headers of each type DevIL reads, declaring a large picture, over 30 KB of data: a picture its
// data could never fill, refused before DevIL makes it (each once took DevIL 0.6 to 1.6 GB and
// seconds).
struct Declared {
    const char* name;
    std::string header;
    const char* decoder = nullptr;  // the own decoder of an uncompressed bitmap
};

// Little-endian fields of the widths given.
std::string Fields(std::initializer_list<std::pair<uint32_t, int>> fields) {
    std::string s;
    for (const auto& [value, bytes] : fields) Put(s, value, bytes);
    return s;
}

std::vector<Declared> LargeDeclaredPictures() {
    std::vector<Declared> files;
    const auto bitmap = [](uint32_t compression) {
        return "BM" +
               Fields({{0, 4},
                       {0, 4},
                       {54, 4},
                       {40, 4},
                       {16000, 4},
                       {16000, 4},
                       {1, 2},
                       {compression == 1 ? 8 : 24, 2},
                       {compression, 4}}) +
               std::string(20, '\0');
    };
    files.push_back({"plain.bmp", bitmap(0), kBitmapDecoder});
    files.push_back({"rle8.bmp", bitmap(1)});
    const auto targa = [](char type) {
        std::string s("\0\0", 2);
        s.push_back(type);
        s.append(9, '\0');
        Put(s, 16000, 2);
        Put(s, 16000, 2);
        s.push_back(32);
        s.push_back(8);
        return s;
    };
    files.push_back({"plain.tga", targa(2)});
    files.push_back({"rle.tga", targa(10)});
    std::string pcx("\x0a\x05\x01\x08", 4);
    Put(pcx, 0, 4);
    Put(pcx, 15999, 2);
    Put(pcx, 15999, 2);
    pcx.append(65 - pcx.size(), '\0');
    pcx.push_back(3);
    Put(pcx, 16000, 2);
    pcx.append(128 - pcx.size(), '\0');
    files.push_back({"rle.pcx", pcx});
    files.push_back({"binary.ppm", "P6\n# a comment\n10000 10000\n255\n"});
    files.push_back({"text.pgm", "P2\n10000 10000\n255\n"});
    files.push_back({"bilevel.pbm", "P4\n16000 16000\n"});
    return files;
}

TEST_F(Loader, PicturesTheirDataCannotFillAreRefusedBeforeDevilMakesThem) {
    for (const Declared& d : LargeDeclaredPictures()) {
        SCOPED_TRACE(d.name);
        const std::string file = (dir / d.name).string();
        std::string bytes = d.header;
        for (int i = 0; i < 30000; ++i) bytes.push_back(static_cast<char>((i * 37) & 0x3F));
        WriteFile(file, bytes);
        const Outcome outcome = LoadInChild(file);
        EXPECT_TRUE(IsRefusal(outcome.message, file, "", d.decoder));
        EXPECT_GE(outcome.grownKb, 0);
        EXPECT_LT(outcome.grownKb, 20 * 1024);
        EXPECT_TRUE(IsRefusal(MessageOf([&] { loader->Load(file); }), file, "", d.decoder));
    }
}

// Colour-mapped pictures DevIL reads (run-length bitmaps, TGA files stored as they are or in
// packets) load with their map's colours; an index past the colours the file holds is refused
// (found by fuzzing: DevIL read past its palette). Uncompressed bitmaps are read by the system's
// own decoder.
TEST_F(Loader, ColourIndicesMustNameColoursOfTheMap) {
    const std::string colours("\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00\x00\x0a\x14\x1e\x00",
                              16);  // BGR0
    const auto rle8 = [&](const std::string& data) {
        return "BM" +
               Fields({{static_cast<uint32_t>(70 + data.size()), 4},
                       {0, 4},
                       {70, 4},
                       {40, 4},
                       {4, 4},
                       {2, 4},
                       {1, 2},
                       {8, 2},
                       {1, 4},
                       {static_cast<uint32_t>(data.size()), 4},
                       {2835, 4},
                       {2835, 4},
                       {4, 4},
                       {0, 4}}) +
               colours + data;
    };
    std::string map;  // four colours of three bytes, BGR
    for (size_t i = 0; i < 16; i += 4) map += colours.substr(i, 3);
    const auto targa = [&](char type, const std::string& data) {
        std::string s("\0\1", 2);
        s.push_back(type);
        s += Fields({{0, 2}, {4, 2}}) + std::string("\x18", 1) + Fields({{0, 2}, {0, 2}, {4, 2}, {2, 2}}) +
             std::string("\x08\x20", 2);
        return s + map + data;
    };
    struct Case {
        const char* name;
        std::string file;
        Bytes second;  // the top row's second pixel, blue, green, red, alpha; empty: refused
    };
    const Bytes blue{255, 0, 0, 255}, green{0, 255, 0, 255};
    const Case cases[] = {
        // Bottom row four of colour 1, top row two of colour 2 and two of colour 3.
        {"rle8.bmp", rle8(std::string("\x04\x01\x00\x00\x02\x02\x02\x03\x00\x01", 10)), blue},
        {"rle8_index9.bmp", rle8(std::string("\x04\x01\x00\x00\x02\x02\x02\x09\x00\x01", 10)), {}},
        // Two of colour 1, then the end of the picture: the pixels never written are colour 0 (found
        // by fuzzing: they were what the heap held, read as indices past the palette).
        {"rle8_ends_early.bmp", rle8(std::string("\x02\x01\x00\x01", 4)), Bytes{0, 0, 255, 255}},
        {"mapped.tga", targa(1, std::string("\x00\x01\x02\x03\x02\x01\x00\x03", 8)), green},
        {"mapped_index7.tga", targa(1, std::string("\x00\x01\x07\x03\x02\x01\x00\x03", 8)), {}},
        // Two of colour 1, then colours 3 and 2 as they stand, then four of colour 0.
        {"mapped_packets.tga", targa(9, std::string("\x81\x01\x01\x03\x02\x83\x00", 7)), green},
        {"mapped_packets_index4.tga", targa(9, std::string("\x81\x01\x01\x03\x02\x83\x04", 7)), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        WriteFile(file, c.file);
        if (c.second.empty()) {
            EXPECT_THROW(loader->Load(file), V3D_LOADING_FAILED);
            continue;
        }
        const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file);
        ASSERT_EQ(image->GetSize(), MTH_2D_INTEGER(4, 2));
        EXPECT_EQ(Bytes(image->GetData() + 4, image->GetData() + 8), c.second);
    }
}

// The PNG and JPEG decoders' own refusals through the loader, in a few megabytes: a 1 x 2^28 PNG
// over 32 KB of image data that is no deflate stream (once 3.1 GB), a JPEG declaring 16384 x 16384
// pixels whose only scan codes one of its three components; and a PNG of many large compressed texts
// (once all kept: 40 of 7.9 MB) loads its picture.
TEST_F(Loader, PngAndJpegFilesAreWeighedBeforeTheyAreMade) {
    const auto chunk = [](const std::string& type, const std::string& data) {
        return BigEndian(static_cast<uint32_t>(data.size()), 4) + type + data + BigEndian(0, 4);
    };
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    const std::string ihdr =
        chunk("IHDR", BigEndian(1, 4) + BigEndian(1u << 28, 4) + std::string("\x01\0\0\0\0", 5));
    std::string junk;
    for (int i = 0; i < 32768; ++i) junk.push_back(static_cast<char>((i * 131) >> 3));
    WriteFile(dir / "tall.png", signature + ihdr + chunk("IDAT", junk) + chunk("IEND", ""));
    // Frame of 16384 x 16384 pixels in three components, one scan coding the first.
    std::string jpeg("\xff\xd8", 2);
    jpeg += std::string("\xff\xc0\x00\x11\x08\x40\x00\x40\x00\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19);
    jpeg += std::string("\xff\xc4\x00\x14\x00\x01", 6) + std::string(15, '\0') + std::string("\x00", 1);
    jpeg += std::string("\xff\xc4\x00\x14\x10\x01", 6) + std::string(15, '\0') + std::string("\x00", 1);
    jpeg += std::string("\xff\xdb\x00\x43\x00", 5) + std::string(64, '\x01');
    jpeg += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10) + std::string(40000, '\0');
    jpeg += std::string("\xff\xd9", 2);
    WriteFile(dir / "one_component.jpg", jpeg);
    for (const char* name : {"tall.png", "one_component.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        const Outcome outcome = LoadInChild(file);
        EXPECT_TRUE(IsRefusal(outcome.message, file));
        EXPECT_GE(outcome.grownKb, 0);
        EXPECT_LT(outcome.grownKb, 20 * 1024);
    }
#ifdef KESTRANO_HAVE_QTGUI
    const V3D2_IMAGE six(MTH_2D_INTEGER(3, 2), PXF_A8R8G8B8);
    loader->Save(six, (dir / "six.png").string());
    const std::string plain = ReadFile(dir / "six.png");
    const QByteArray words = qCompress(QByteArray(7900000, 'a'), 9).mid(4);  // a zlib stream
    const std::string text =
        chunk("zTXt", std::string("Comment\0\0", 9) +
                          std::string(words.constData(), static_cast<size_t>(words.size())));
    std::string texts = plain.substr(0, 33);  // signature and header
    for (int i = 0; i < 40; ++i) texts += text;
    WriteFile(dir / "texts.png", texts + plain.substr(33));
    const Outcome outcome = LoadInChild((dir / "texts.png").string());
    EXPECT_EQ(outcome.message, "(no exception)");
    EXPECT_GE(outcome.grownKb, 0);
    EXPECT_LT(outcome.grownKb, 20 * 1024);
#endif
}

// The loader reads by the name's extension only the types whose readers hold: PNG, JPEG, bitmaps,
// TGA, PCX and PNM files, whatever the case of the extension. Every other name is
// refused as such, its contents unread (DevIL's readers of icons, animations and TIFF files hang,
// crash, leave memory behind or make up pixels; its guess by the contents reached them; found by
// fuzzing, its DDS reader read past its blocks in a cube map, its PSD reader wrote past its rows),
// and a file
// of one type under another type's name is that type's damaged file.
TEST_F(Loader, TypesAreChosenByTheNameAlone) {
    const std::string bitmap = Bitmap24(3, 2, kSix);
    for (const char* name : {"six.gif", "six.tif", "six.tiff", "six.dds", "six.psd", "six.ico", "six.cur",
                             "six.icns", "six.mng", "six.jng", "six.img", "six.sgi", "six", "six.bmp.txt"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        WriteFile(file, bitmap);
        const std::string extension = fs::path(name).extension().string();
        EXPECT_EQ(MessageOf([&] { loader->Load(file); }),
                  "Erreur dans le chargement de " + file +
                      "\n\nErreur DevIL : l'appel à ilLoadImage a échoué : " + "les fichiers " +
                      (extension.empty() ? "sans extension" : extension) + " ne sont pas lus");
    }
    for (const char* name : {"bitmap.png", "bitmap.jpg", "bitmap.tga", "bitmap.pcx", "bitmap.ppm"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        WriteFile(file, bitmap);
        EXPECT_TRUE(IsRefusal(MessageOf([&] { loader->Load(file); }), file));
    }
    WriteFile(dir / "SIX.BMP", bitmap);
    EXPECT_EQ(loader->Load((dir / "SIX.BMP").string())->GetSize(), MTH_2D_INTEGER(3, 2));
}

// Every type the loader reads, written by DevIL, loads its picture, and each file cut short in its
// pixels is refused: its data ends before the picture is complete.
TEST_F(Loader, EveryTypeReadLoadsWholeAndIsRefusedCut) {
    Bytes bgr;
    for (const Bytes& p : kSix) bgr.insert(bgr.end(), {p[2], p[1], p[0]});
    const V3D2_IMAGE six(MTH_2D_INTEGER(3, 2), PXF_R8G8B8, bgr.data());
    Bytes expected;
    for (const Bytes& p : kSix) expected.insert(expected.end(), {p[2], p[1], p[0], 255});
    struct Case {
        const char* name;
        size_t cut;  // bytes kept of the file cut short (its header and some of its pixels), or 0: 3 fewer
    };
    const Case cases[] = {{"six.tga", 30}, {"six.pcx", 134}, {"six.ppm", 0}, {"six.png", 0}, {"six.bmp", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        loader->Save(six, file);
        const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file);
        ASSERT_EQ(image->GetSize(), MTH_2D_INTEGER(3, 2));
        EXPECT_EQ(Bytes(image->GetData(), image->GetData() + 24), expected);
        const std::string whole = ReadFile(file);
        WriteFile(file, whole.substr(0, c.cut > 0 ? c.cut : whole.size() - 3));
        EXPECT_THROW(loader->Load(file), V3D_LOADING_FAILED);
    }
}

// Binary PNM files are read by the system's own decoder: bilevel pictures with a set bit black,
// samples scaled from the file's largest value to 0 .. 255 (DevIL's reader inverted the first, left
// the second unscaled and took two-byte samples for bytes, reading past its block).
TEST_F(Loader, PnmFilesGiveThePixelsTheirDefinitionGives) {
    const auto scaled = [](uint32_t v, uint32_t largest) {
        return static_cast<unsigned char>(std::lround(v * 255.0 / largest));
    };
    struct Case {
        const char* name;
        std::string file;
        Bytes grey;  // expected samples: one grey each, or three (red, green, blue) for ".ppm"
    };
    std::string twoBytes = "P6\n2 1\n4000\n";
    for (const uint16_t v : {0, 1000, 2000, 3000, 3999, 4000}) twoBytes += BigEndian(v, 2);
    const Case cases[] = {
        {"bilevel.pbm", std::string("P4\n3 2\n") + "\xA0\x40", {0, 255, 0, 255, 0, 255}},
        {"low.pgm", std::string("P5\n3 1\n3\n") + std::string{'\0', '\x01', '\x03'}, {0, 85, 255}},
        {"two_bytes.ppm",
         twoBytes,
         {0, scaled(1000, 4000), scaled(2000, 4000), scaled(3000, 4000), scaled(3999, 4000), 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        WriteFile(file, c.file);
        const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file);
        const bool colour = fs::path(c.name).extension() == ".ppm";
        const size_t pixels = c.grey.size() / (colour ? 3 : 1);
        ASSERT_EQ(size_t(image->GetSize().GetX()) * size_t(image->GetSize().GetY()), pixels);
        Bytes expected;
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned char* p = c.grey.data() + i * (colour ? 3 : 1);
            expected.insert(expected.end(), {p[colour ? 2 : 0], p[colour ? 1 : 0], p[0], 255});
        }
        EXPECT_EQ(Bytes(image->GetData(), image->GetData() + expected.size()), expected);
    }
}

// A file the system's own decoder refuses is refused with the decoder's reason, never as a failure
// of DevIL, which did not see it; a file DevIL refuses keeps DevIL's detail.
TEST_F(Loader, OwnDecodersRefusalsSayWhy) {
    struct Case {
        const char* name;
        std::string file;
        std::string detail;
    };
    const Case cases[] = {
        {"largest.pgm", "P5\n3 1\n65536\n" + std::string(6, '\x10'),
         "Erreur du décodeur PNM : The PNM header's largest value 65536 is beyond 65535"},
        {"short.ppm", "P6\n3 2\n255\n" + std::string(17, '\x10'),
         "Erreur du décodeur PNM : The PNM file holds 17 bytes of samples, too few for its 3 x 2 pixels"},
        {"text.pgm", "P2\n3 1\n255\n1 2 3\n",
         "Erreur du décodeur PNM : PNM files of samples written as text are not read"},
        {"not_png.png", "not a picture at all", ""},
        {"not_jpeg.jpg", "not a picture at all", ""},
        {"cut.tga", std::string("\0\0\x02", 3), kDevilRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        WriteFile(file, c.file);
        const std::string message = MessageOf([&] { loader->Load(file); });
        EXPECT_TRUE(IsRefusal(message, file));
        if (!c.detail.empty()) {
            EXPECT_EQ(message, "Erreur dans le chargement de " + file + "\n\n" + c.detail);
        }
    }
}

// Every allocation through operator new that a load makes fails in turn, the one by which the
// allocator DevIL calls back notes its blocks included: each load then gives its picture or a
// refusal (saying the heap ran short where it can), never an exception through DevIL's C frames
// or a load left half done, and the load after it gives the whole picture again.
TEST_F(Loader, EachAllocationFailingInTurnFailsOnlyItsLoad) {
    Bytes bgr;
    for (const Bytes& p : kSix) bgr.insert(bgr.end(), {p[2], p[1], p[0]});
    const V3D2_IMAGE six(MTH_2D_INTEGER(3, 2), PXF_R8G8B8, bgr.data());
    Bytes expected;
    for (const Bytes& p : kSix) expected.insert(expected.end(), {p[2], p[1], p[0], 255});
    for (const char* name : {"six.tga", "six.png", "six24.bmp"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        if (std::string(name) == "six24.bmp")
            WriteFile(file, Bitmap24(3, 2, kSix));
        else
            loader->Save(six, file);
        // A refusal names DevIL for the files it reads and the decoder for the others.
        const char* decoder = std::string(name) == "six24.bmp" ? kBitmapDecoder : OwnDecoderOf(file);
        const std::string refusal = "Erreur dans le chargement de " + file + "\n\n" +
                                    (decoder ? std::string("Erreur du décodeur ") + decoder : kDevilRefusal);
        const std::string heapShort = refusal + " : std::bad_alloc";
        int shortOfHeap = 0;
        for (size_t n = 0; n < 10000; ++n) {
            std::exception_ptr error;
            bool failed = false;
            {
                LimitedHeap limit(LimitedHeap::FailingCall{n});
                try {
                    loader->Load(file);
                } catch (...) {
                    error = std::current_exception();  // looked at once the heap is whole again
                }
                failed = limit.Failed();
            }
            std::string message;
            if (error) message = MessageOf([&] { std::rethrow_exception(error); });
            if (!failed) {
                EXPECT_EQ(message, "") << "with all it asked for";
                break;
            }
            if (decoder != nullptr && !message.empty()) {
                EXPECT_TRUE(IsRefusal(message, file, "", decoder)) << n;
            } else if (decoder == nullptr && !message.empty() && message != refusal) {
                EXPECT_EQ(message, heapShort) << n;
            }
            shortOfHeap += message == heapShort;
            const std::unique_ptr<V3D2_IMAGE> again = loader->Load(file);
            ASSERT_EQ(again->GetSize(), MTH_2D_INTEGER(3, 2)) << n;
            EXPECT_EQ(Bytes(again->GetData(), again->GetData() + 24), expected) << n;
        }
        EXPECT_GT(shortOfHeap, 0);
    }
}

#ifdef KESTRANO_HAVE_QTGUI
// Bit depth and colour type of a PNG file (IHDR, bytes 24 and 25).
std::pair<int, int> PngDepthAndType(const fs::path& file) {
    const std::string s = ReadFile(file);
    return s.size() > 25 ? std::pair{int(uint8_t(s[24])), int(uint8_t(s[25]))} : std::pair{-1, -1};
}

TEST_F(Loader, SixteenBitAndPalettePngsLoadAsTheirEightBitPicture) {
    // 16-bit samples k x 257 stand for the 8-bit k whichever way a decoder narrows them.
    const int levels[6] = {0, 1, 77, 128, 254, 255};
    QImage rgba64(3, 2, QImage::Format_RGBA64);
    QImage grey16(3, 2, QImage::Format_Grayscale16);
    QImage palette(3, 2, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 255), qRgb(7, 8, 9)});
    for (int i = 0; i < 6; ++i) {
        const int k = levels[i];
        rgba64.setPixelColor(i % 3, i / 3,
                             QColor::fromRgba64(QRgba64::fromRgba64(
                                 uint16_t(k * 257), uint16_t((255 - k) * 257), uint16_t(k * 257),
                                 uint16_t(i == 0 ? 0 : 0xFFFF - i * 257))));
        reinterpret_cast<uint16_t*>(grey16.scanLine(i / 3))[i % 3] = uint16_t(k * 257);
        palette.setPixel(i % 3, i / 3, static_cast<uint>(i % 3));
    }
    struct Case {
        const char* name;
        const QImage* image;
        int depth, type;
    };
    const Case cases[] = {
        {"rgba16.png", &rgba64, 16, 6}, {"grey16.png", &grey16, 16, 0}, {"palette.png", &palette, 8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        ASSERT_TRUE(c.image->save(QString::fromStdString(file.string()), "PNG"));
        ASSERT_EQ(PngDepthAndType(file), (std::pair{c.depth, c.type}));
        const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file.string());
        ASSERT_EQ(image->GetSize(), MTH_2D_INTEGER(3, 2));
        for (int i = 0; i < 6; ++i) {
            const QRgb want = c.image->pixel(i % 3, i / 3);  // Qt's 8-bit view of the pixel
            const unsigned char* p = image->GetData() + 4 * i;
            EXPECT_EQ(Bytes(p, p + 4), (Bytes{uchar(qBlue(want)), uchar(qGreen(want)), uchar(qRed(want)),
                                              uchar(qAlpha(want))}))
                << "pixel " << i;
        }
    }
}

// Bitmaps whose rows are padded (24-bit rows of 3, 6, 9 and 903 bytes) or not (32-bit, whose
// fourth bytes are no alpha), stored either way up, hand-written and written by Qt: the pixels Qt
// decodes from the same file, and a file one byte short of its last row still refused.
TEST_F(Loader, BitmapsOfAnyWidthLoadAsQtDecodesThem) {
    struct Case {
        int width, height, bits;
        bool topDown;
    };
    std::vector<Case> cases;
    for (const int width : {1, 2, 3, 301})
        for (const int bits : {24, 32})
            for (const bool topDown : {false, true}) cases.push_back({width, 3, bits, topDown});
    const auto pixels = [](int w, int h) {
        std::vector<Bytes> rgb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                rgb.push_back({uchar((7 * x + 31 * y) & 255), uchar((x * x + 5 * y) & 255),
                               uchar((255 - x) ^ y),
                               uchar(13 * x + y)});  // a fourth byte that 32-bit files hold, no alpha
        return rgb;
    };
    const auto check = [&](const fs::path& file, int w, int h) {
        const QImage decoded =
            QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(decoded.width(), w);
        ASSERT_EQ(decoded.height(), h);
        const std::unique_ptr<V3D2_IMAGE> image = loader->Load(file.string());
        ASSERT_EQ(image->GetSize(), MTH_2D_INTEGER(w, h));
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb want = decoded.pixel(x, y);
                const unsigned char* p = image->GetData() + 4 * (size_t(y) * w + x);
                const Bytes expected{uchar(qBlue(want)), uchar(qGreen(want)), uchar(qRed(want)),
                                     uchar(qAlpha(want))};
                if (Bytes(p, p + 4) != expected && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << ", " << y;
            }
        EXPECT_EQ(wrong, 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.bits) + (c.topDown ? " bits, top-down" : " bits, bottom-up"));
        const fs::path file = dir / "any.bmp";
        const std::string bitmap = Bitmap(c.width, c.height, c.bits, c.topDown, pixels(c.width, c.height));
        WriteFile(file, bitmap);
        check(file, c.width, c.height);
        WriteFile(file, bitmap.substr(0, bitmap.size() - 1));
        EXPECT_THROW(loader->Load(file.string()), V3D_LOADING_FAILED);
    }
    for (const int width : {1, 2, 3, 301}) {
        SCOPED_TRACE("written by Qt, " + std::to_string(width) + " wide");
        QImage picture(width, 4, QImage::Format_RGB32);
        const std::vector<Bytes> rgb = pixels(width, 4);
        for (int i = 0; i < width * 4; ++i) {
            const Bytes& p = rgb[size_t(i)];
            picture.setPixel(i % width, i / width, qRgb(p[0], p[1], p[2]));
        }
        const fs::path file = dir / "qt.bmp";
        ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "BMP"));
        ASSERT_EQ(uint8_t(ReadFile(file)[28]), 24);  // bits per pixel: rows padded
        check(file, width, 4);
    }
}
#endif

}  // namespace
