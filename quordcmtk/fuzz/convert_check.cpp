// Converts the hand-made RLE files whose segments decode short (of the image, of an icon; one frame
// over two fragments, kept in testing/data), one sound file of each encoding and DCMTK's RLE files of every
// layout (frames split over fragments too) with the wrapper's convertFile, and reads the sound ones'
// frames; with the argument "colour", converts and reads the colour files of every encoding instead,
// their frames also packed as the image model takes them into blocks nobody wrote before (their
// values compared with their uncompressed twin's), and refuses on each of these roads JPEG frames
// of another component count than their data set's samples; with "ybr422", reads 4:2:2 frames of an
// odd pixel count under each spelling of the model DicomImage reads as 4:2:2, on every road (frames,
// frames packed, the picture export), each after a bright image, and RLE frames under a 4:2:2 model;
// with "readfail", reads a file whose header is longer than the first block, whole and its header
// only, with one of DCMTK's reads of it failing (the first few in turn), then again. For a
// run under valgrind's memory check (the sanitizers of the test build and valgrind do not go together: this
// program is built without them, from the wrapper's own sources): a written file or a frame read that held
// bytes nobody stored would be reported where it is written, weighed or compared. Exit status 0 when every
// damaged file was refused and every sound one converted and read.
#include <QuorDcmtk/quordcmtk.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "encoded_table.h"
#include "fixtures.h"
#include "jpeg_files.h"
#include "pixel_buffers.h"

// The read to fail: the failAt-th fread while armed (0: none) returns nothing, with EIO.
int failAt = 0;
int freads = 0;

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    using Read = size_t (*)(void*, size_t, size_t, FILE*);
    static const Read library = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "fread"));
    if (failAt > 0 && ++freads == failAt) {
        errno = EIO;
        return 0;
    }
    return library(buffer, size, count, stream);
}

namespace {

using namespace kestrano::testing;
namespace fs = std::filesystem;

int failures = 0;

// Converts the file into the folder, which must answer expected (1: written, 0: refused, nothing
// written).
void Convert(const fs::path& folder, const NamedFile& file, int expected) {
    const std::string target = (folder / "converted.dcm").string();
    const int result = convertFile(file.path.c_str(), target.c_str(), 1);
    if (result != expected || fs::exists(target) != (expected == 1)) {
        std::fprintf(stderr, "%s: convertFile answered %d\n", file.name.c_str(), result);
        ++failures;
    }
    fs::remove(target);
}

int FramesOf(const std::string& path) {
    std::string frames;
    return quordcmtk::ReadValue(path, 0x0028, 0x0008, frames) && !frames.empty() ? std::stoi(frames) : 1;
}

// Every frame read, its values' range taken (a branch on each value).
void Read(const std::string& path) {
    const short type = quordcmtk::GetPixelType(path);
    const long perFrame = quordcmtk::GetFrameValueCount(path);
    const int count = FramesOf(path);
    std::vector<uint32_t> values(static_cast<size_t>(perFrame > 0 ? perFrame : 1));
    const quordcmtk::PixelBuffers any = kestrano::testing::EveryTypeIn(values.data());
    for (int f = 0; f < count; ++f) {
        double minimum = 0.0, maximum = 0.0;
        if (!quordcmtk::ReadPixels(path, type, any, values.size(), &minimum, &maximum, f, 1) ||
            minimum > maximum) {
            std::fprintf(stderr, "%s: frame %d not read\n", path.c_str(), f + 1);
            ++failures;
        }
    }
}

// Every frame packed one value a pixel into a block of the heap nobody wrote; empty when the read
// is refused.
std::vector<int32_t> Packed(const std::string& path) {
    const long values = quordcmtk::GetFrameValueCount(path);
    const int count = FramesOf(path);
    const size_t pixels = static_cast<size_t>(values > 0 ? values / 3 : 1) * static_cast<size_t>(count);
    std::unique_ptr<int32_t[]> out(new int32_t[pixels]);
    size_t written = 0;
    if (!quordcmtk::ReadColourPacked(path, out.get(), pixels, 0, count, nullptr, nullptr, &written) ||
        written != pixels)
        return {};
    return std::vector<int32_t>(out.get(), out.get() + pixels);
}

void RleAndControls(const fs::path& folder) {
    for (const NamedFile& file : WriteUnfilledCompressedFiles(folder))
        if (file.name.rfind("RLE", 0) == 0) Convert(folder, file, 0);
    for (const NamedFile& file : WriteCompressedControls(folder)) {
        Convert(folder, file, 1);
        Read(file.path);
    }
    const std::string data = std::string(KESTRANO_SOURCE_DIR) + "/testing/data/";
    Convert(folder, {"an RLE frame over two fragments that decodes short", data + "rle_split_short.dcm"}, 0);
    Convert(folder, {"a JPEG frame with a stray byte before its scan", data + "jpeg_extraneous.dcm"}, 1);
    Read(data + "jpeg_extraneous.dcm");
    for (const EncodedPair& pair : WriteEncodedTable(folder, "RLE")) {
        Convert(folder, {pair.name, pair.compressed}, 1);
        Read(pair.compressed);
    }
}

void Colour(const fs::path& folder) {
    for (const EncodedPair& pair : WriteEncodedTable(folder, "", "RGB")) {
        Convert(folder, {pair.name, pair.compressed}, 1);
        Read(pair.compressed);
        const std::vector<int32_t> values = Packed(pair.compressed);
        if (values.empty() || values != Packed(pair.twin)) {
            std::fprintf(stderr, "%s: not packed as its twin\n", pair.name.c_str());
            ++failures;
        }
    }
    // A grey JPEG frame under three samples a pixel, by pixel, by plane and in three frames.
    const std::vector<uint8_t> grey = CodedJpeg(64, 48, 1, JpegCoding::kBaseline, true);
    for (const auto& [planar, frames] : {std::pair<uint16_t, int>{0, 1}, {1, 1}, {0, 3}}) {
        DicomFixture f = MultiFrameFixture(frames);
        if (frames == 1) f.frames = 0;
        f.rows = 48, f.columns = 64;
        f.bitsAllocated = f.bitsStored = 8;
        f.samplesPerPixel = 3;
        f.planarConfiguration = planar;
        f.photometric = "YBR_FULL";
        const std::string stem = "grey_under_rgb_" + std::to_string(planar) + "_" + std::to_string(frames);
        const NamedFile file{stem, (folder / (stem + ".dcm")).string()};
        WriteEncapsulatedDicom(file.path, f, std::vector<std::vector<uint8_t>>(frames, grey),
                               "1.2.840.10008.1.2.4.50");
        Convert(folder, file, 0);
        std::vector<uint16_t> values(size_t{64} * 48 * 3);
        quordcmtk::PixelBuffers b;
        b.u16 = values.data();
        if (!Packed(file.path).empty() ||
            quordcmtk::ReadPixels(file.path, quordcmtk::kUnsigned16, b, values.size(), nullptr, nullptr, 0,
                                  1) ||
            quordcmtk::EncapsulatedFramesShortfall(file.path).empty()) {
            std::fprintf(stderr, "%s: read\n", file.name.c_str());
            ++failures;
        }
    }
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void FourTwoTwo(const fs::path& folder) {
    DicomFixture bright = RgbFixture();
    bright.rows = bright.columns = 3;
    bright.pixels.assign(27, 251);
    const std::string brightPath = (folder / "bright.dcm").string(), bmp = (folder / "out.bmp").string();
    WriteDicom(brightPath, bright);
    std::vector<int32_t> first;
    std::string firstBmp;
    for (const char* photometric : {"YBR_FULL_422", "ybr_full_422", "YBRFULL422", "YBR_FULL_422_"}) {
        DicomFixture f = RgbFixture();
        f.photometric = photometric;
        f.rows = 5, f.columns = 3, f.frames = 3;
        f.pixels.clear();
        for (int k = 0; k < 3 * 15 * 2; ++k) f.pixels.push_back(40 + (k * 7) % 150);
        const std::string path = (folder / (std::string(photometric) + ".dcm")).string();
        WriteDicom(path, f);
        Read(brightPath);
        Read(path);
        static_cast<void>(Packed(brightPath));
        const std::vector<int32_t> values = Packed(path);
        static_cast<void>(quordcmtk::ConvertToBmp(brightPath, bmp, 24));
        const bool exported = quordcmtk::ConvertToBmp(path, bmp, 24) == 1;
        const std::string picture = FileBytes(bmp);
        if (first.empty()) first = values, firstBmp = picture;
        if (values.empty() || values != first || !exported || picture != firstBmp) {
            std::fprintf(stderr, "%s: not read as YBR_FULL_422\n", photometric);
            ++failures;
        }
    }
    // RLE keeps every sample of every pixel, whatever the model names: frames decoded from RLE under
    // YBR_FULL_422 read as their YBR_FULL twin.
    DicomFixture f = RgbFixture();
    f.rows = 5, f.columns = 3;
    f.photometric = "YBR_FULL";
    f.pixels.clear();
    std::vector<uint8_t> frame = {3, 0, 0, 0, 64, 0, 0, 0, 80, 0, 0, 0, 96, 0, 0, 0};
    frame.resize(64, 0);
    for (int sample = 0; sample < 3; ++sample) {
        frame.push_back(14);  // a literal run of 15 bytes
        for (int k = 0; k < 15; ++k) frame.push_back(static_cast<uint8_t>(30 + 40 * sample + 7 * k));
    }
    for (int k = 0; k < 15; ++k)
        for (int sample = 0; sample < 3; ++sample) f.pixels.push_back(30 + 40 * sample + 7 * k);
    const std::string twin = (folder / "ybr_full.dcm").string(), rle = (folder / "rle_422.dcm").string();
    WriteDicom(twin, f);
    f.photometric = "YBR_FULL_422";
    WriteEncapsulatedDicom(rle, f, {frame}, "1.2.840.10008.1.2.5");
    static_cast<void>(Packed(brightPath));
    const std::vector<int32_t> values = Packed(rle);
    static_cast<void>(quordcmtk::ConvertToBmp(brightPath, bmp, 24));
    const bool exported = quordcmtk::ConvertToBmp(rle, bmp, 24) == 1;
    const std::string picture = FileBytes(bmp);
    static_cast<void>(quordcmtk::ConvertToBmp(twin, bmp, 24));
    if (values.empty() || values != Packed(twin) || !exported || picture != FileBytes(bmp)) {
        std::fprintf(stderr, "RLE under YBR_FULL_422: not read as its YBR_FULL twin\n");
        ++failures;
    }
}

}  // namespace

// A read failing inside DCMTK's parse: the question fails saying so, and DCMTK's parse, which goes
// on with the bytes it asked for, is handed none that nobody set.
void ReadFailures(const fs::path& folder) {
    DicomFixture longHeader = CtFixture();
    longHeader.values.push_back({"0020,4000", std::string(24 * 1024, 'C')});
    const std::string path = (folder / "long.dcm").string();
    WriteDicom(path, longHeader);
    const std::string other = (folder / "ct.dcm").string();
    WriteDicom(other, CtFixture());
    // DCMTK's set-up and dictionary read first.
    if (!quordcmtk::IsDicomFile(other)) ++failures;
    for (bool header : {false, true}) {
        for (int at = 1; at <= 3; ++at) {
            quordcmtk::ReleaseCachedFile();
            freads = 0;
            failAt = at;
            const bool read = header ? quordcmtk::IsDicomHeader(path) : quordcmtk::IsDicomFile(path);
            const bool fired = freads >= at;
            failAt = 0;
            // A read past the file's last one fails nothing.
            if (fired && (read || quordcmtk::DicomRefusal(path) != "it cannot be read: Input/output error")) {
                std::fprintf(stderr, "read %d failing%s: not said\n", at, header ? " (header)" : "");
                ++failures;
            }
            if (!(header ? quordcmtk::IsDicomHeader(path) : quordcmtk::IsDicomFile(path))) {
                std::fprintf(stderr, "read %d failing%s: not read again\n", at, header ? " (header)" : "");
                ++failures;
            }
        }
    }
}

int main(int argc, char** argv) {
    kestrano::testing::TempDir dir;
    if (argc > 1 && std::string(argv[1]) == "colour")
        Colour(dir.path());
    else if (argc > 1 && std::string(argv[1]) == "ybr422")
        FourTwoTwo(dir.path());
    else if (argc > 1 && std::string(argv[1]) == "readfail")
        ReadFailures(dir.path());
    else
        RleAndControls(dir.path());
    return failures == 0 ? 0 : 1;
}
