// Compressed files as DCMTK's encoders and OpenJPEG write them, and damaged files kept in
// testing/data (a stray byte before a JPEG scan, RLE segments that decode short, JPEG headers over
// junk), on every road that decodes pixels: the image model's load, the pixel reads, the conversion and the
// picture export.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_frame.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "deflated_files.h"
#include "encoded_table.h"
#include "fixtures.h"
#include "in_child.h"
#include "jpeg_files.h"
#include "pixel_buffers.h"

namespace encoded_files_tests {

namespace kt = kestrano::testing;
namespace fs = std::filesystem;

// Every value the image model holds for the file: each frame's, or the one matrix's.
std::vector<int32_t> ModelValues(const DCM_STRUCT& image) {
    const DCM_DATA* data = image.Data.get();
    if (data == nullptr) return {};
    const DCM_FRAME* block = data->GetFrameBlock();
    if (block != nullptr && block->GetNrOfFrames() > 0) {
        const int32_t* first = const_cast<DCM_FRAME*>(block)->GetFrames(0);
        return std::vector<int32_t>(first, first + block->GetFrameSize() * block->GetNrOfFrames());
    }
    return std::vector<int32_t>(data->GetIDataAddress(), data->GetIDataAddress() + data->GetSize());
}

// Every frame's values through the wrapper's pixel reads, one read a frame; empty when one fails.
std::vector<uint32_t> ReadValues(const std::string& path, int frames) {
    const short type = quordcmtk::GetPixelType(path);
    const long perFrame = quordcmtk::GetFrameValueCount(path);
    if (type == quordcmtk::kNoPixelData || perFrame <= 0) return {};
    std::vector<uint32_t> all;
    std::vector<uint32_t> values(static_cast<size_t>(perFrame));
    const quordcmtk::PixelBuffers any = kt::EveryTypeIn(values.data());
    for (int f = 0; f < frames; ++f) {
        std::fill(values.begin(), values.end(), 0u);
        if (!quordcmtk::ReadPixels(path, type, any, values.size(), nullptr, nullptr, f, 1)) return {};
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int FramesOf(const std::string& path) {
    std::string frames;
    if (!quordcmtk::ReadValue(path, 0x0028, 0x0008, frames) || frames.empty()) return 1;
    return std::max(1, std::stoi(frames));
}

// Every encoding DCMTK's encoders and OpenJPEG write, over 8-bit grey, 8-bit RGB and 12-bit grey
// pictures of an odd and an even byte count, of one and three frames, a fragment a frame and a
// frame split over fragments (a JPEG frame's inside its header, after its frame header, or in
// fragments of 2 bytes too), 7-bit RGB pictures, and blank pictures coded in about the fewest bytes
// their frames can take: each loads into the image model, reads, converts and exports to the very
// values of its uncompressed twin (DCMTK's own decode of it, for a lossy encoding). Frames of an odd
// byte count (201 x 151 of 8 bits) were refused whatever their encoding, frames split over RLE
// fragments read only their first, a JPEG frame whose first fragment ends inside its header was
// refused as damaged, one whose scan data lay in fragments of 2 bytes as corrupt, later frames
// wholly in such fragments loaded but did not convert, and a 7-bit RGB picture converted or exported
// lost its last sample.
TEST(EncodedFiles, EveryEncodingLoadsTheValuesOfItsUncompressedTwin) {
    kt::TempDir dir;
    const std::vector<kt::EncodedPair> table = kt::WriteEncodedTable(dir.path());
    ASSERT_GE(table.size(), 160u);
    for (const kt::EncodedPair& pair : table) {
        SCOPED_TRACE(pair.name);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT compressed(pair.compressed.c_str(), false, false);
        DCM_STRUCT twin(pair.twin.c_str(), false, false);
        ASSERT_TRUE(twin.IsOk());
        ASSERT_TRUE(compressed.IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
        EXPECT_TRUE(dialogs.messages.empty());
        const std::vector<int32_t> expected = ModelValues(twin);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(ModelValues(compressed) == expected);
        EXPECT_EQ(compressed.GetHeaderAddress()->minimum, twin.GetHeaderAddress()->minimum);
        EXPECT_EQ(compressed.GetHeaderAddress()->maximum, twin.GetHeaderAddress()->maximum);

        const int frames = FramesOf(pair.twin);
        const std::vector<uint32_t> read = ReadValues(pair.twin, frames);
        ASSERT_FALSE(read.empty());
        EXPECT_TRUE(ReadValues(pair.compressed, frames) == read);

        const std::string converted = dir.File("converted.dcm");
        ASSERT_EQ(::convertFile(pair.compressed.c_str(), converted.c_str(), 1), 1);
        EXPECT_TRUE(ReadValues(converted, frames) == read);
        fs::remove(converted);

        const std::string bmp = dir.File("compressed.bmp"), twinBmp = dir.File("twin.bmp");
        ASSERT_EQ(quordcmtk::ConvertToBmp(pair.compressed, bmp, 0), 1);
        ASSERT_EQ(quordcmtk::ConvertToBmp(pair.twin, twinBmp, 0), 1);
        EXPECT_TRUE(Bytes(bmp) == Bytes(twinBmp));
    }
}

std::string DataFile(const char* name) {
    return std::string(KESTRANO_SOURCE_DIR) + "/testing/data/" + name;
}

using kestrano::testing::InChild;
using kestrano::testing::Measured;

// The roads that decode a file's pixels, each true when it takes the file (the load also when it
// refuses it without saying why exactly once): the image model's load, a pixel read, a header load
// then its samples (the volume road), the conversion and the picture exports, which write target.
struct Road {
    const char* name;
    std::function<bool()> call;
};

std::vector<Road> Roads(const std::string& path, const std::string& target) {
    return {
        {"load",
         [path]() -> bool {
             StdRecordingDialogHandler dialogs;
             DCM_STRUCT image(path.c_str(), false, false);
             return image.IsOk() || dialogs.messages.size() != 1;
         }},
        {"pixel read",
         [path]() -> bool {
             std::vector<uint16_t> values(16);
             quordcmtk::PixelBuffers b;
             b.u8 = reinterpret_cast<uint8_t*>(values.data());
             b.u16 = values.data();
             return quordcmtk::ReadPixels(path, quordcmtk::GetPixelType(path), b, values.size(), nullptr,
                                          nullptr, 0, 1);
         }},
        {"header load, then its samples (the volume road)",
         [path]() -> bool {
             StdRecordingDialogHandler dialogs;
             DCM_STRUCT image(path.c_str(), DCM_STRUCT::Load::kHeaderForSamples, false);
             // The volume's slice, as large as the picture; mapped, never touched unless read into.
             const size_t bytes = static_cast<size_t>(quordcmtk::GetFrameValueCount(path)) * sizeof(int32_t);
             void* slice = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
             if (slice == MAP_FAILED) return true;
             short type = 0;
             size_t count = 0;
             const bool read = image.ReadSamples(slice, bytes, type, count) == DCM_STRUCT::SampleRead::kRead;
             ::munmap(slice, bytes);
             return read;
         }},
        {"conversion",
         [path, target]() -> bool { return ::convertFile(path.c_str(), target.c_str(), 1) != 0; }},
        {"BMP export", [path, target]() -> bool { return quordcmtk::ConvertToBmp(path, target, 0) != 0; }},
        {"JPEG export", [path, target]() -> bool { return quordcmtk::ConvertToJpeg(path, target) != 0; }},
    };
}

// A JPEG frame with one stray byte before its scan loads, converts and exports as the
// clean frame does (the decoder only warns that it skipped the byte); one RLE frame split over two
// fragments whose segments decode short is refused on every road, as in one fragment; a 16-bit
// lossless JPEG header declaring 16384 x 16384 over 526 KB of junk, and an 8-bit one, are refused on
// every road in a fraction of the time and memory their picture would take (once 8 to 11 s and
// 526 MB a road).
TEST(EncodedFiles, AStrayByteLoadsAndShortOrJunkFramesAreRefusedOnEveryRoad) {
    kt::TempDir dir;
    const std::string plain = DataFile("jpeg_plain.dcm"), extraneous = DataFile("jpeg_extraneous.dcm");
    {
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT clean(plain.c_str(), false, false), stray(extraneous.c_str(), false, false);
        ASSERT_TRUE(clean.IsOk());
        ASSERT_TRUE(stray.IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
        EXPECT_TRUE(ModelValues(stray) == ModelValues(clean));
        EXPECT_TRUE(ReadValues(extraneous, 1) == ReadValues(plain, 1));
        ASSERT_EQ(::convertFile(extraneous.c_str(), dir.File("stray.dcm").c_str(), 1), 1);
        ASSERT_EQ(::convertFile(plain.c_str(), dir.File("clean.dcm").c_str(), 1), 1);
        EXPECT_TRUE(ReadValues(dir.File("stray.dcm"), 1) == ReadValues(dir.File("clean.dcm"), 1));
        ASSERT_EQ(quordcmtk::ConvertToBmp(extraneous, dir.File("stray.bmp"), 0), 1);
        ASSERT_EQ(quordcmtk::ConvertToBmp(plain, dir.File("clean.bmp"), 0), 1);
        EXPECT_TRUE(Bytes(dir.File("stray.bmp")) == Bytes(dir.File("clean.bmp")));
    }
    // The same junk under an 8-bit lossless header: its frame header's precision and the data set's
    // bits made 8.
    const std::string eightBit = dir.File("jpegll_junk_16384_8bit.dcm");
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(DataFile("jpegll_junk_16384.dcm").c_str()).good());
        DcmDataset* data = file.getDataset();
        ASSERT_TRUE(data->putAndInsertUint16(DCM_BitsAllocated, 8).good());
        ASSERT_TRUE(data->putAndInsertUint16(DCM_BitsStored, 8).good());
        ASSERT_TRUE(data->putAndInsertUint16(DCM_HighBit, 7).good());
        DcmElement* element = nullptr;
        DcmPixelSequence* sequence = nullptr;
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        ASSERT_TRUE(data->findAndGetElement(DCM_PixelData, element).good());
        ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                        ->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence)
                        .good());
        ASSERT_TRUE(sequence->getItem(item, 1).good() && item->getUint8Array(bytes).good());
        for (Uint32 at = 0; at + 4 < item->getLength(); ++at)
            if (bytes[at] == 0xFF && bytes[at + 1] == 0xC3) {
                bytes[at + 4] = 8;  // precision
                break;
            }
        ASSERT_TRUE(file.saveFile(eightBit.c_str(), data->getOriginalXfer()).good());
    }
    for (const std::string& path :
         {DataFile("rle_split_short.dcm"), DataFile("jpegll_junk_16384.dcm"), eightBit}) {
        SCOPED_TRACE(path);
        const std::string target = dir.File("out");
        for (const Road& road : Roads(path, target)) {
            SCOPED_TRACE(road.name);
            const Measured m = InChild(road.call);
            EXPECT_FALSE(m.result);
            EXPECT_LT(m.seconds, 3.0);
            EXPECT_LT(m.megabytes, 200);
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

// JPEG frames whose frame header describes another frame than their data set: a grey frame (one
// component) under three samples a pixel, by pixel, by plane and in three frames, a colour frame
// under one sample, and colour files whose second frame is grey or a pixel smaller each way. DCMTK
// decoded a grey frame into a third of a colour one and reported success: the rest of the picture
// was whatever its memory held (a new value at each load, pixels of an image closed before), and
// the frame of another size was refused as damaged fragments. Every road refuses each file, the
// load in one message naming the file, the frame and both shapes; a sound colour file read before,
// among and after them keeps its values.
TEST(EncodedFiles, JpegFramesOfAnotherShapeThanTheirDataSetAreRefusedOnEveryRoad) {
    kt::TempDir dir;
    constexpr uint16_t kRows = 48, kColumns = 64;
    const std::vector<uint8_t> grey = kt::CodedJpeg(kColumns, kRows, 1, kt::JpegCoding::kBaseline, true);
    const std::vector<uint8_t> colour =
        kt::CodedJpeg(kColumns, kRows, 3, kt::JpegCoding::kBaseline, true, true);
    const std::vector<uint8_t> smaller =
        kt::CodedJpeg(kColumns - 1, kRows - 1, 3, kt::JpegCoding::kBaseline, true, true);
    const auto write = [&](const std::string& name, uint16_t samples, uint16_t planar,
                           const std::vector<std::vector<uint8_t>>& frames) {
        kt::DicomFixture f = kt::MultiFrameFixture(static_cast<int>(frames.size()));
        if (frames.size() == 1) f.frames = 0;
        f.rows = kRows, f.columns = kColumns;
        f.bitsAllocated = f.bitsStored = 8;
        f.isSigned = false;
        f.samplesPerPixel = samples;
        f.planarConfiguration = planar;
        f.photometric = samples == 3 ? "YBR_FULL" : "MONOCHROME2";
        const std::string path = dir.File(name);
        kt::WriteEncapsulatedDicom(path, f, frames, UID_JPEGProcess1TransferSyntax);
        return path;
    };
    const std::string sound = write("sound.dcm", 3, 0, {colour});
    const std::string soundGrey = write("grey.dcm", 1, 0, {grey});
    const auto colourValues = [&] {
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT image(sound.c_str(), false, false);
        EXPECT_TRUE(image.IsOk()) << image.GetRefusal();
        return ModelValues(image);
    };
    {
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT before(soundGrey.c_str(), false, false);
        ASSERT_TRUE(before.IsOk()) << before.GetRefusal();
    }
    const std::vector<int32_t> expected = colourValues();
    ASSERT_EQ(expected.size(), size_t{kRows} * kColumns);
    const std::string oneComponent = "hold a JPEG stream of 1 component for frame ";
    const std::string threeSamples = ", where the data set declares 3 samples per pixel.";
    struct Case {
        const char* name;
        uint16_t samples, planar;
        std::vector<std::vector<uint8_t>> frames;
        std::string why;
    };
    const Case cases[] = {
        {"a grey frame under three samples", 3, 0, {grey}, oneComponent + "1" + threeSamples},
        {"a grey frame under three samples by plane", 3, 1, {grey}, oneComponent + "1" + threeSamples},
        {"three grey frames under three samples",
         3,
         0,
         {grey, grey, grey},
         oneComponent + "1" + threeSamples},
        {"a colour frame under one sample",
         1,
         0,
         {colour},
         "hold a JPEG stream of 3 components for frame 1, where the data set declares 1 sample per pixel."},
        {"three colour frames, the second grey",
         3,
         0,
         {colour, grey, colour},
         oneComponent + "2" + threeSamples},
        {"three colour frames, the second a pixel smaller each way",
         3,
         0,
         {colour, smaller, colour},
         "hold a JPEG stream of 47 x 63 pixels for frame 2, where the data set declares 48 x 64."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            write("case" + std::to_string(&c - cases) + ".dcm", c.samples, c.planar, c.frames);
        EXPECT_EQ(quordcmtk::EncapsulatedFramesShortfall(path) + ".", c.why);
        {
            StdRecordingDialogHandler dialogs;
            DCM_STRUCT image(path.c_str(), false, false);
            EXPECT_FALSE(image.IsOk());
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, "The pixel data of \"" + path + "\" " + c.why);
        }
        const std::string target = dir.File("out");
        for (const Road& road : Roads(path, target)) {
            SCOPED_TRACE(road.name);
            EXPECT_FALSE(road.call());
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_TRUE(colourValues() == expected);
    }
}

// DCMTK's JPEG-LS stream of a blank 8-bit grey picture.
std::vector<uint8_t> BlankJpegLsStream(uint16_t rows, uint16_t columns) {
    kestrano::testing::RegisterDcmtkEncoders();
    DcmDataset data;
    EXPECT_TRUE(data.putAndInsertUint16(DCM_Rows, rows).good());
    EXPECT_TRUE(data.putAndInsertUint16(DCM_Columns, columns).good());
    EXPECT_TRUE(data.putAndInsertUint16(DCM_SamplesPerPixel, 1).good());
    EXPECT_TRUE(data.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2").good());
    EXPECT_TRUE(data.putAndInsertUint16(DCM_BitsAllocated, 8).good());
    EXPECT_TRUE(data.putAndInsertUint16(DCM_BitsStored, 8).good());
    EXPECT_TRUE(data.putAndInsertUint16(DCM_HighBit, 7).good());
    EXPECT_TRUE(data.putAndInsertUint16(DCM_PixelRepresentation, 0).good());
    auto* pixels = new DcmPixelData(DCM_PixelData);
    EXPECT_TRUE(data.insert(pixels).good());
    Uint8* bytes = nullptr;
    const Uint32 count = static_cast<Uint32>(rows) * columns;
    if (pixels->createUint8Array(count, bytes).bad() || bytes == nullptr) return {};
    std::fill(bytes, bytes + count, Uint8{0});
    DJLSRepresentationParameter lossless;
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* item = nullptr;
    Uint8* stream = nullptr;
    if (data.chooseRepresentation(EXS_JPEGLSLossless, &lossless).bad() ||
        pixels->getEncapsulatedRepresentation(EXS_JPEGLSLossless, &lossless, sequence).bad() ||
        sequence->getItem(item, 1).bad() || item->getUint8Array(stream).bad() || stream == nullptr)
        return {};
    return std::vector<uint8_t>(stream, stream + item->getLength());
}

// Where the first marker `second` (FF second) of a JPEG-LS stream's header starts.
size_t MarkerAt(const std::vector<uint8_t>& stream, uint8_t second) {
    for (size_t at = 2; at + 4 <= stream.size();) {
        if (stream[at + 1] == second) return at;
        at += 2 + (static_cast<size_t>(stream[at + 2]) << 8 | stream[at + 3]);
    }
    return stream.size();
}

// A JPEG-LS scan holds a bit a line at least: 16384 x 16384 frames whose stream holds no scan, or a
// scan header and nothing after it, and a blank picture of 16384 lines whose scan is cut a byte
// short of a bit a line, are refused on every road within 1 s and 200 MB, the load's one message
// naming the file and why. The two first were refused only by their decoder, after 6.8 s and
// 1.32 GB (their frame's buffer cleared first). A blank 16384 x 16384 picture, which its encoder
// codes in little more than a bit a line, is weighed sound and loads.
TEST(EncodedFiles, JpegLsScansThatCannotHoldABitALineAreRefused) {
    kt::TempDir dir;
    const std::vector<uint8_t> narrow = BlankJpegLsStream(16384, 16);
    ASSERT_FALSE(narrow.empty());
    const size_t sof = MarkerAt(narrow, 0xF7), sos = MarkerAt(narrow, 0xDA);
    ASSERT_LT(sos, narrow.size());
    const size_t scan = sos + 2 + (static_cast<size_t>(narrow[sos + 2]) << 8 | narrow[sos + 3]);
    const std::vector<uint8_t> end = {0xFF, 0xD9};
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<uint8_t> square(narrow.begin(), narrow.begin() + scan);
    square[sof + 7] = 0x40, square[sof + 8] = 0x00;  // 16384 samples a line
    struct Case {
        const char* name;
        uint16_t columns;
        std::vector<uint8_t> stream;
        const char* why;
    };
    const Case cases[] = {
        {"no scan", 16384, join(std::vector<uint8_t>(square.begin(), square.begin() + sos), end),
         "hold a JPEG-LS stream with no scan for frame 1."},
        {"a scan header and nothing after it", 16384, join(square, end),
         "hold a JPEG-LS stream for frame 1 whose scan of 0 bytes cannot code its 16384 lines, a bit each "
         "at least."},
        {"a scan cut a byte short of a bit a line", 16,
         join(std::vector<uint8_t>(narrow.begin(), narrow.begin() + scan + 2047), end),
         "hold a JPEG-LS stream for frame 1 whose scan of 2047 bytes cannot code its 16384 lines, a bit "
         "each at least."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::DicomFixture f = kt::MultiFrameFixture(1);
        f.frames = 0;
        f.rows = 16384, f.columns = c.columns;
        const std::string path = dir.File(std::string("jpegls_") + std::to_string(&c - cases) + ".dcm");
        kt::WriteEncapsulatedDicom(path, f, {c.stream}, UID_JPEGLSLosslessTransferSyntax);
        {
            StdRecordingDialogHandler dialogs;
            DCM_STRUCT image(path.c_str(), false, false);
            EXPECT_FALSE(image.IsOk());
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, "The pixel data of \"" + path + "\" " + c.why);
        }
        const std::string target = dir.File("out");
        for (const Road& road : Roads(path, target)) {
            SCOPED_TRACE(road.name);
            const Measured m = InChild(road.call);
            EXPECT_FALSE(m.result);
            EXPECT_LT(m.seconds, 1.0);
            EXPECT_LT(m.megabytes, 200);
            EXPECT_FALSE(fs::exists(target));
        }
    }
    kt::DicomFixture f = kt::MultiFrameFixture(1);
    f.frames = 0;
    f.rows = f.columns = 16384;
    const std::string blank = dir.File("jpegls_blank.dcm");
    kt::WriteEncapsulatedDicom(blank, f, {BlankJpegLsStream(16384, 16384)}, UID_JPEGLSLosslessTransferSyntax);
    EXPECT_EQ(quordcmtk::EncapsulatedFramesShortfall(blank), "");
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT image(blank.c_str(), false, false);
    ASSERT_TRUE(image.IsOk()) << image.GetRefusal();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(image.GetHeaderAddress()->maximum, 0);
}

// What a road of the image model made of a file: read it, or refused it saying why in one message
// (its own, or the refusal line its caller shows) that names the file and holds words, or refused
// it otherwise.
enum Outcome { kRefusedSayingWhy = 0, kRead = 1, kRefusedOtherwise = 2 };

Outcome Judge(bool read, const StdRecordingDialogHandler& dialogs, const DCM_STRUCT& image,
              const std::string& path, const std::string& words) {
    if (read) return kRead;
    if (dialogs.messages.size() > 1) return kRefusedOtherwise;
    const std::string said = dialogs.messages.empty() ? image.GetRefusalLine(path) : dialogs.messages[0].text;
    return said.find("\"" + path + "\"") != std::string::npos && said.find(words) != std::string::npos
               ? kRefusedSayingWhy
               : kRefusedOtherwise;
}

// Deflated data sets that inflate to gigabytes (4 GiB of zeros after a header, a private value of
// 4 GiB, 3.5 GiB of pixel data, 30 MiB of zeros), whose parse costs by elements, items and fragments
// (8 million empty items in 98 KB, pixel data of a million empty fragments in 13 KB), whose other
// elements spend the picture's allowance, or whose picture passes 1 GiB, made at full size: the image model's
// load, its header load and the volume's, and the browser's folder scan refuse each within 3 s and
// 300 MB (once 20 s to minutes and gigabytes a road), in one message naming the file and saying why.
// The bomb's header is sound: the header loads read it without inflating what follows it.
TEST(EncodedFiles, DeflatedDataSetsPastWhatTheyCanHoldAreRefusedOnEveryRoad) {
    kt::TempDir dir;
    for (const kt::DeflateBomb& bomb : kt::WriteDeflateBombs(dir.path())) {
        SCOPED_TRACE(bomb.name);
        const std::string& path = bomb.path;
        struct HeaderRoad {
            const char* name;
            std::function<int()> call;
            bool header;  // reads the header alone
        };
        const HeaderRoad roads[] = {
            {"load",
             [&] {
                 StdRecordingDialogHandler dialogs;
                 DCM_STRUCT image(path.c_str(), false, false);
                 return Judge(image.IsOk(), dialogs, image, path, bomb.refusal);
             },
             false},
            {"header load",
             [&] {
                 StdRecordingDialogHandler dialogs;
                 DCM_STRUCT image(path.c_str(), true, true);
                 return Judge(image.IsOk(), dialogs, image, path, bomb.refusal);
             },
             true},
            {"header load, then its samples (the volume road)",
             [&] {
                 StdRecordingDialogHandler dialogs;
                 DCM_STRUCT image(path.c_str(), DCM_STRUCT::Load::kHeaderForSamples, false);
                 std::vector<int32_t> slice(size_t{512} * 512);
                 short type = 0;
                 size_t count = 0;
                 const bool read =
                     image.IsOk() && image.ReadSamples(slice.data(), slice.size() * sizeof(int32_t), type,
                                                       count) == DCM_STRUCT::SampleRead::kRead;
                 return Judge(read, dialogs, image, path, bomb.refusal);
             },
             false},
            {"folder scan",
             [&] {
                 StdRecordingDialogHandler dialogs;
                 DCM_File file;
                 file.FileName = path;
                 std::string line;
                 if (file.ReadDicomFileInformation(nullptr, &line))
                     return dialogs.messages.empty() ? kRead : kRefusedOtherwise;
                 return dialogs.messages.empty() && line.rfind("\"" + path + "\" is not opened: ", 0) == 0 &&
                                line.find(bomb.refusal) != std::string::npos
                            ? kRefusedSayingWhy
                            : kRefusedOtherwise;
             },
             true},
        };
        for (const HeaderRoad& road : roads) {
            SCOPED_TRACE(road.name);
            const Measured m = InChild(road.call);
            EXPECT_EQ(m.result, road.header && bomb.headerSound ? kRead : kRefusedSayingWhy);
            EXPECT_LT(m.seconds, 3.0);
            EXPECT_LT(m.megabytes, 300);
        }
    }
}

// Deflated files that hold what they declare load as their explicit VR twins do (DCMTK writes both
// from one parse): a 512 x 512 CT, a blank picture of 100 frames of 512 x 512 (50 MiB that deflate
// to almost nothing: what a deflated data set may hold is weighed on what it declares, not on how
// well it deflates), and every pydicom sample DCMTK writes deflated, as dcmconv +td does. Their
// headers read and scan as their twins' do. A 512 x 512 image after a private value of 70 MiB of
// coordinates (past the 64 MiB a deflated data set may hold besides its pixel data, but with the
// deflate data real content of that size has) loads as its twin too.
TEST(EncodedFiles, DeflatedFilesLoadAsTheirTwins) {
    kt::TempDir dir;
    std::vector<std::string> sources;
    kt::DicomFixture ct = kt::CtFixture();
    ct.rows = ct.columns = 512;
    ct.pixels.resize(size_t{512} * 512);
    for (size_t i = 0; i < ct.pixels.size(); ++i) ct.pixels[i] = static_cast<int64_t>((i * 7919) % 4096);
    kt::WriteDicom(dir.File("ct512.dcm"), ct);
    sources.push_back(dir.File("ct512.dcm"));
    kt::DicomFixture blank = kt::MultiFrameFixture(100);
    blank.rows = blank.columns = 512;
    blank.bitsAllocated = blank.bitsStored = 16;
    blank.pixels.assign(size_t{512} * 512 * 100, 0);
    kt::WriteDicom(dir.File("blank512x100.dcm"), blank);
    sources.push_back(dir.File("blank512x100.dcm"));
    for (const fs::directory_entry& entry : fs::directory_iterator(kt::PydicomFiles()))
        if (entry.path().extension() == ".dcm") sources.push_back(entry.path().string());
    size_t loaded = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const std::string twin = dir.File("twin.dcm"), deflated = dir.File("deflated.dcm");
        {
            DcmFileFormat parsed;
            if (parsed.loadFile(source.c_str()).bad() ||
                parsed.saveFile(deflated.c_str(), EXS_DeflatedLittleEndianExplicit).bad() ||
                parsed.saveFile(twin.c_str(), EXS_LittleEndianExplicit).bad())
                continue;  // compressed pixel data DCMTK does not deflate, or no file it reads
        }
        quordcmtk::ReleaseCachedFile();
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT image(deflated.c_str(), false, false), expected(twin.c_str(), false, false);
        ASSERT_EQ(image.IsOk(), expected.IsOk()) << image.GetRefusal();
        if (image.IsOk()) ++loaded;
        EXPECT_TRUE(ModelValues(image) == ModelValues(expected));
        DCM_STRUCT header(deflated.c_str(), true, true), twinHeader(twin.c_str(), true, true);
        EXPECT_EQ(header.IsOk(), twinHeader.IsOk());
        DCM_File scanned, twinScanned;
        scanned.FileName = deflated;
        twinScanned.FileName = twin;
        EXPECT_EQ(scanned.ReadDicomFileInformation(nullptr), twinScanned.ReadDicomFileInformation(nullptr));
        EXPECT_EQ(scanned.PatientName, twinScanned.PatientName);
        EXPECT_EQ(scanned.SeriesInstanceUID, twinScanned.SeriesInstanceUID);
    }
    EXPECT_GT(loaded, 20u);
    const std::string large = dir.File("large.dcm"), twin = dir.File("large_twin.dcm");
    kt::WriteDeflatedImageAfterPrivateValue(large, 70u << 20);
    {
        DcmFileFormat parsed;
        ASSERT_TRUE(parsed.loadFile(large.c_str()).good());
        ASSERT_TRUE(parsed.saveFile(twin.c_str(), EXS_LittleEndianExplicit).good());
    }
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT image(large.c_str(), false, false), expected(twin.c_str(), false, false);
    ASSERT_TRUE(image.IsOk()) << image.GetRefusal();
    ASSERT_TRUE(expected.IsOk()) << expected.GetRefusal();
    EXPECT_TRUE(ModelValues(image) == ModelValues(expected));
    EXPECT_TRUE(dialogs.messages.empty());
}

// Deflated data sets of many elements and items load as their explicit VR twins do: each weighs in
// the parse what DCMTK holds for it, against what a parse may soundly hold. A report of 20,000 numeric items
// (460,000 elements and items in 55 KB of deflate data), an RT structure set of 30,000 contours of 8 points,
// and 300,000 empty private elements of distinct tags (which deflate 5 times only) between an image's header
// and its pixels.
TEST(EncodedFiles, DeflatedDataSetsOfManyElementsAndItemsLoadAsTheirTwins) {
    kt::TempDir dir;
    const std::string twin = dir.File("twin.dcm"), deflated = dir.File("deflated.dcm");
    // The deflated file as DCMTK writes the twin's data set.
    const auto deflate = [&] {
        DcmFileFormat parsed;
        ASSERT_TRUE(parsed.loadFile(twin.c_str()).good());
        ASSERT_TRUE(parsed.saveFile(deflated.c_str(), EXS_DeflatedLittleEndianExplicit).good());
    };
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"a report of 20,000 numeric items", [&] { kt::WriteNumericReport(twin, deflated, 20000); }},
        {"an RT structure set of 30,000 contours of 8 points",
         [&] {
             kt::RtStructFixtureSet set;
             set.seriesInstanceUid = kt::NewFixtureUid();
             set.imageSopInstanceUids = {kt::NewFixtureUid()};
             kt::RtRoiFixture roi{1, "BODY", "255\\0\\0", {}};
             for (int c = 0; c < 30000; ++c) {
                 std::string points;
                 for (int k = 0; k < 8; ++k)
                     points += (k > 0 ? "\\" : "") + std::to_string(k * 3 + c % 50) + "\\" +
                               std::to_string(k * 2) + "\\" + std::to_string(c / 100);
                 roi.contours.push_back({set.imageSopInstanceUids[0], 8, points});
             }
             set.rois.push_back(roi);
             kt::WriteRtStruct(twin, set);
             deflate();
         }},
        {"300,000 empty private elements of distinct tags in an image",
         [&] {
             kt::DicomFixture header = kt::CtFixture();
             header.withPixelData = false;
             header.values = {
                 {"0028,0002", "1"}, {"0028,0004", "MONOCHROME2"}, {"0028,0010", "64"}, {"0028,0011", "64"},
                 {"0028,0100", "8"}, {"0028,0101", "8"},           {"0028,0102", "7"},  {"0028,0103", "0"}};
             const kt::DeflatedParts parts = kt::DeflatedFixture(header);
             std::string elements;
             for (uint32_t i = 0; i < 300000; ++i)
                 elements += kt::ExplicitElement(static_cast<uint16_t>(0x0009 + 2 * (i / 0xF000)),
                                                 static_cast<uint16_t>(0x1000 + i % 0xF000), "LO", 0);
             std::string pixels(64 * 64, '\0');
             for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7);
             kt::WriteDeflated(deflated, parts.head,
                               {{parts.dataSet, 1},
                                {elements, 1},
                                {kt::ExplicitElement(0x7FE0, 0x0010, "OB", 64 * 64, pixels), 1}});
             DcmFileFormat parsed;
             ASSERT_TRUE(parsed.loadFile(deflated.c_str()).good());
             ASSERT_TRUE(parsed.saveFile(twin.c_str(), EXS_LittleEndianExplicit).good());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        quordcmtk::ReleaseCachedFile();
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT image(deflated.c_str(), false, false), expected(twin.c_str(), false, false);
        ASSERT_TRUE(expected.IsOk()) << expected.GetRefusal();
        ASSERT_TRUE(image.IsOk()) << image.GetRefusal();
        EXPECT_TRUE(ModelValues(image) == ModelValues(expected));
        EXPECT_EQ(image.isDicomRT(), expected.isDicomRT());
        if (image.GetRTStruct() != nullptr && expected.GetRTStruct() != nullptr) {
            EXPECT_EQ(image.GetRTStruct()->GetRoiNames(), expected.GetRTStruct()->GetRoiNames());
            EXPECT_EQ(image.GetRTStruct()->GetImageCount(), expected.GetRTStruct()->GetImageCount());
        }
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text;
        DCM_File scanned, twinScanned;
        scanned.FileName = deflated;
        twinScanned.FileName = twin;
        EXPECT_TRUE(scanned.ReadDicomFileInformation(nullptr));
        EXPECT_TRUE(twinScanned.ReadDicomFileInformation(nullptr));
        EXPECT_EQ(scanned.PatientName, twinScanned.PatientName);
    }
}

}  // namespace encoded_files_tests

namespace encoded_files_guard {

namespace kt = kestrano::testing;
namespace fs = std::filesystem;

// What the README's limits refuse, by the words of the refusal.
const char* const kLimits[] = {
    "are PALETTE COLOR indices",            // the model holds grey values or colours
    "samples per pixel are not supported",  // 1 or 3 samples only
    "bits per sample are not supported",    // colour of 8 bits a sample only
    "bits allocated are not supported",     // 32 bits at most
    "is beyond the 32767 an image holds",   // rows, columns, frames
    "are larger than a read decodes",       // frames beyond 2^28 values
    "photometric interpretation, bit depth or compression not supported",
    "is not a whole number",  // a header value the header readers cannot take (pydicom's badVR.dcm)
};

// Whether DCMTK (with the wrapper's JPEG 2000 decoder, which OpenJPEG drives) decodes the file's
// pixel data whole: its data set parses and its pixels change to explicit VR little endian.
bool DcmtkDecodes(const std::string& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad() || !file.getDataset()->tagExists(DCM_PixelData)) return false;
    return file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() &&
           file.getDataset()->hasRepresentation(EXS_LittleEndianExplicit, nullptr);
}

// Every real sample file the tests use (pydicom's test and character-set files, nibabel's,
// dicom3tools' example) whose pixels DCMTK decodes loads into the image model, but for the README's
// limits, which say why: pydicom's odd-sized colour JPEG frame and GDCM's near-lossless JPEG-LS
// capture were refused as undecodable. (The tests' own damaged files DCMTK only fills.)
TEST(EncodedFiles, EverySampleDcmtkDecodesLoads) {
    // A first parse by the wrapper registers its decoders, JPEG 2000's among them.
    ASSERT_TRUE(quordcmtk::IsDicomFile(std::string(KESTRANO_SOURCE_DIR) + "/testing/data/jpeg_plain.dcm"));
    std::vector<fs::path> folders = kt::RealSampleFolders();
    ASSERT_EQ(folders.size(), 4u) << "a package of sample files is missing";
    size_t decoded = 0;
    std::string refused;
    for (const fs::path& folder : folders)
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || !DcmtkDecodes(path)) continue;
            ++decoded;
            StdRecordingDialogHandler dialogs;
            DCM_STRUCT image(path.c_str(), false, false);
            if (image.IsOk()) continue;
            std::string why = dialogs.messages.empty() ? image.GetRefusal() : dialogs.messages.back().text;
            bool limit = false;
            for (const char* words : kLimits) limit = limit || why.find(words) != std::string::npos;
            if (!limit) refused += path + ": " + why + "\n";
        }
    EXPECT_GT(decoded, 50u);
    EXPECT_EQ(refused, "");
}

}  // namespace encoded_files_guard
