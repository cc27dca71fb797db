// Damaged files that once crashed or hung the wrapper or made it allocate what a header claimed:
// they must be refused without a crash, a hang, a read outside the file's data or an allocation the
// file cannot fill.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "cpu_time.h"
#include "deflated_files.h"
#include "fixtures.h"
#include "pixel_buffers.h"
#include "quordcmtk_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRANO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRANO_ASAN 1
#endif
#endif

#ifdef KESTRANO_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {
std::atomic<int> inflations{0};
}  // namespace

// Every inflation zlib starts (the walk before a parse, DCMTK's parse of a deflated data set) is
// counted here, then started by the library's own definition.
extern "C" int inflateInit2_(z_streamp stream, int windowBits, const char* version, int size) {
    using Init = int (*)(z_streamp, int, const char*, int);
    static const Init library = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "inflateInit2_"));
    inflations.fetch_add(1, std::memory_order_relaxed);
    return library(stream, windowBits, version, size);
}

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

void PutLe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

#ifdef KESTRANO_ASAN
// The largest single allocation made while recording, seen through the sanitizer's allocator.
std::atomic<bool> recording{false};
std::atomic<size_t> largest{0};

void RecordAllocation(const volatile void*, size_t size) {
    if (!recording) return;
    size_t seen = largest.load();
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}
void IgnoreFree(const volatile void*) {}

// The hooks, installed once for every test that records.
bool RecordingInstalled() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(RecordAllocation, IgnoreFree) != 0;
    return installed;
}
#endif

// A header element claiming gigabytes in a file of a few hundred bytes: the header is parsed from
// the file's first block in memory, and the claimed length must not be allocated before the bytes
// are found missing (DCMTK's own file load skips such values instead).
TEST(QuorDcmtkDamagedFileTests, HeadParseAllocatesNoMoreThanTheFileHolds) {
#ifndef KESTRANO_ASAN
    GTEST_SKIP() << "allocation sizes are observed through AddressSanitizer's allocator";
#else
    TempDir dir;
    DicomFixture f = CtFixture();
    f.values.push_back({"0040,A160", "text"});  // Text Value, UT: a 32-bit length field
    WriteDicom(dir.File("ct.dcm"), f);
    std::string bytes = ReadBytes(dir.File("ct.dcm"));
    const std::string element("\x40\x00\x60\xA1UT\0\0", 8);
    const size_t at = bytes.find(element);
    ASSERT_NE(at, std::string::npos);

    struct Case {
        const char* name;
        uint32_t length;
    } cases[] = {
        {"claims 4 GB", 0xF0000000u},
        {"claims 3.1 GB", 0xC8000000u},
    };
    ASSERT_TRUE(RecordingInstalled());
    for (const Case& c : cases) {
        std::string damaged = bytes;
        PutLe32(damaged, at + element.size(), c.length);
        const std::string path = dir.File("damaged.dcm");
        WriteBytes(path, damaged);
        largest = 0;
        recording = true;
        std::string value = "unchanged";
        const bool read = quordcmtk::ReadValue(path, 0x0010, 0x0010, value);
        std::vector<std::string> values;
        const bool readMany = quordcmtk::ReadValues(path, {{0x0008, 0x0060}}, values);
        recording = false;
        EXPECT_FALSE(read) << c.name;
        EXPECT_FALSE(readMany) << c.name;
        EXPECT_EQ(value, "") << c.name;
        EXPECT_LT(largest.load(), size_t{1} << 20) << c.name;
    }
#endif
}

// RLE fragments whose header sends a segment outside the fragment: DCMTK's decoder follows such
// offsets unchecked (one of them read 3 GB past the data), so the file is refused before decoding.
TEST(QuorDcmtkDamagedFileTests, RleHeadersPointingOutsideTheFragmentAreRefused) {
    TempDir dir;
    DicomFixture f = MultiFrameFixture(3);
    f.bitsAllocated = 16;  // two segments per frame
    f.bitsStored = 16;
    f.syntax = Syntax::kRle;
    WriteDicom(dir.File("rle.dcm"), f);
    const std::string bytes = ReadBytes(dir.File("rle.dcm"));
    // Each frame's fragment starts with its header: 2 segments, the first at offset 64.
    const std::string header("\x02\0\0\0\x40\0\0\0", 8);
    std::vector<size_t> frames;
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1))
        frames.push_back(at);
    ASSERT_EQ(frames.size(), 3u);

    std::vector<uint16_t> buffer(f.rows * f.columns);
    quordcmtk::PixelBuffers b;
    b.u16 = buffer.data();
    double mn = 0, mx = 0;
    ASSERT_TRUE(
        quordcmtk::ReadPixels(dir.File("rle.dcm"), quordcmtk::kUnsigned16, b, buffer.size(), &mn, &mx, 1, 1));

    const size_t second = static_cast<unsigned char>(bytes[frames[0] + 8]) |
                          static_cast<size_t>(static_cast<unsigned char>(bytes[frames[0] + 9])) << 8;
    struct Case {
        const char* name;
        size_t frame;
        uint32_t count, first, second;
    } cases[] = {
        {"first segment 3 GB past the fragment", 1, 2, 0xCC000040u, uint32_t(second)},
        {"second segment past the fragment", 0, 2, 64, 0x10000u},
        {"segments in descending order", 1, 2, uint32_t(second), 64},
        {"segment inside the header", 2, 2, 16, uint32_t(second)},
        {"no segment", 0, 0, 64, uint32_t(second)},
        {"sixteen segments", 1, 16, 64, uint32_t(second)},
    };
    for (const Case& c : cases) {
        std::string damaged = bytes;
        PutLe32(damaged, frames[c.frame], c.count);
        PutLe32(damaged, frames[c.frame] + 4, c.first);
        PutLe32(damaged, frames[c.frame] + 8, c.second);
        const std::string path = dir.File("damaged.dcm");
        WriteBytes(path, damaged);
        EXPECT_EQ(quordcmtk::GetPixelType(path), quordcmtk::kUnsigned16) << c.name;
        EXPECT_FALSE(quordcmtk::ReadPixels(path, quordcmtk::kUnsigned16, b, buffer.size(), &mn, &mx,
                                           static_cast<int>(c.frame), 1))
            << c.name;
        if (c.frame == 0) {
            EXPECT_EQ(quordcmtk::ConvertToBmp(path, dir.File("out.bmp"), 8), 0) << c.name;
        }
    }
}

// Runs the call in a child process that may take at most 20 seconds: the result, or -1 when the
// child did not finish (a decoder that never returns).
int WithinTime(const std::function<bool()>& call) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ::_exit(call() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// DCMTK's JPEG decoder walks a frame's markers to find its precision and never steps past a TEM
// marker (FF01): a fragment whose walk reached one kept the pixel read busy for ever.
TEST(QuorDcmtkDamagedFileTests, JpegFragmentWithATemMarkerIsRefused) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.syntax = Syntax::kJpegLossless;
    WriteDicom(dir.File("jpeg.dcm"), f);
    const std::string bytes = ReadBytes(dir.File("jpeg.dcm"));
    const size_t pixels = bytes.find(std::string("\xE0\x7F\x10\x00", 4));
    ASSERT_NE(pixels, std::string::npos);
    const size_t start = bytes.find(std::string("\xFF\xD8", 2), pixels);  // the frame's SOI
    ASSERT_NE(start, std::string::npos);

    std::vector<uint16_t> buffer(f.rows * f.columns);
    quordcmtk::PixelBuffers b;
    b.u16 = buffer.data();
    const std::string good = dir.File("jpeg.dcm");
    EXPECT_EQ(WithinTime([&] {
                  return quordcmtk::ReadPixels(good, quordcmtk::kUnsigned16, b, buffer.size(), nullptr,
                                               nullptr, 0, 1);
              }),
              1);

    struct Case {
        const char* name;
        std::string head;  // written over the start of the fragment
    } cases[] = {
        {"TEM right after SOI", std::string("\xFF\xD8\xFF\x01", 4)},
        {"TEM after an application segment", std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\x01", 10)},
        {"TEM after a fill byte and a restart marker", std::string("\xFF\xD8\xFF\xFF\xD0\xFF\x01", 7)},
    };
    for (const Case& c : cases) {
        std::string damaged = bytes;
        damaged.replace(start, c.head.size(), c.head);
        const std::string path = dir.File("damaged.dcm");
        WriteBytes(path, damaged);
        EXPECT_EQ(WithinTime([&] {
                      return quordcmtk::ReadPixels(path, quordcmtk::kUnsigned16, b, buffer.size(), nullptr,
                                                   nullptr, 0, 1);
                  }),
                  0)
            << c.name;
        EXPECT_EQ(WithinTime([&] { return quordcmtk::ConvertToBmp(path, dir.File("out.bmp"), 8) != 0; }), 0)
            << c.name;
        // Rewriting it uncompressed decodes it too.
        EXPECT_EQ(WithinTime([&] { return convertFile(path.c_str(), dir.File("out.dcm").c_str(), 1) != 0; }),
                  0)
            << c.name;
        EXPECT_EQ(WithinTime([&] { return saveFile(path.c_str(), dir.File("out.dcm").c_str(), 1); }), 0)
            << c.name;
    }
}

// The fixture's JPEG image moved into an item of Source Image Sequence, with the rows and columns
// given there: the data set keeps no image of its own.
void WriteNested(const std::string& from, const std::string& to, Uint16 rows, Uint16 columns) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(from.c_str()).good());
    DcmDataset* data = file.getDataset();
    ASSERT_TRUE(data->loadAllDataIntoMemory().good());
    auto* item = new DcmItem();
    for (const DcmTagKey& key :
         {DCM_SamplesPerPixel, DCM_PhotometricInterpretation, DCM_Rows, DCM_Columns, DCM_BitsAllocated,
          DCM_BitsStored, DCM_HighBit, DCM_PixelRepresentation, DCM_PixelData}) {
        DcmElement* element = nullptr;
        if (data->findAndGetElement(key, element).good() && element) item->insert(data->remove(element));
    }
    item->putAndInsertUint16(DCM_Rows, rows);
    item->putAndInsertUint16(DCM_Columns, columns);
    auto* sequence = new DcmSequenceOfItems(DCM_SourceImageSequence);
    sequence->append(item);
    data->insert(sequence);
    ASSERT_TRUE(file.saveFile(to.c_str(), data->getOriginalXfer()).good());
}

// Pixel data nested in a sequence item passes the checks of the top-level one before a conversion
// decodes it. Found by fuzzing: a JPEG fragment with a TEM marker in an item kept DCMTK's bit-depth
// scan busy for ever; a valid 4 x 4 stream under nested rows and columns of 65535 made a conversion
// write gigabytes of made-up pixels. Neither ends with a written file, nor does a file of more
// frames than fragments; the same image nested whole converts.
TEST(QuorDcmtkDamagedFileTests, NestedPixelDataIsCheckedBeforeAConversion) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.syntax = Syntax::kJpegLossless;
    WriteDicom(dir.File("jpeg.dcm"), f);
    WriteNested(dir.File("jpeg.dcm"), dir.File("nested.dcm"), 4, 4);
    WriteNested(dir.File("jpeg.dcm"), dir.File("nested_65535.dcm"), 65535, 65535);
    std::string bytes = ReadBytes(dir.File("nested.dcm"));
    const size_t start = bytes.find(std::string("\xFF\xD8", 2));  // the fragment's SOI
    ASSERT_NE(start, std::string::npos);
    bytes.replace(start, 4, std::string("\xFF\xD8\xFF\x01", 4));
    WriteBytes(dir.File("nested_tem.dcm"), bytes);
    {
        DcmFileFormat frames;
        ASSERT_TRUE(frames.loadFile(dir.File("jpeg.dcm").c_str()).good());
        ASSERT_TRUE(frames.getDataset()->putAndInsertString(DCM_NumberOfFrames, "3").good());
        ASSERT_TRUE(
            frames.saveFile(dir.File("frames.dcm").c_str(), frames.getDataset()->getOriginalXfer()).good());
    }
    struct Case {
        std::string name, path;
        bool converts;
    } cases[] = {
        {"found: a TEM marker in a nested fragment",
         std::string(KESTRANO_SOURCE_DIR) + "/testing/data/dicom_nested_jpeg_tem_marker.dcm", false},
        {"a TEM marker right after SOI", dir.File("nested_tem.dcm"), false},
        {"nested rows and columns of 65535", dir.File("nested_65535.dcm"), false},
        {"three frames over one fragment", dir.File("frames.dcm"), false},
        {"nested whole", dir.File("nested.dcm"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string converted = dir.File("converted.dcm"), saved = dir.File("saved.dcm");
        EXPECT_EQ(WithinTime([&] { return convertFile(c.path.c_str(), converted.c_str(), 1) != 0; }),
                  c.converts ? 1 : 0);
        EXPECT_EQ(WithinTime([&] { return saveFile(c.path.c_str(), saved.c_str(), 1); }), c.converts ? 1 : 0);
        EXPECT_EQ(fs::exists(converted), c.converts);
        EXPECT_EQ(fs::exists(saved), c.converts);
        if (c.converts) {
            EXPECT_LT(fs::file_size(converted), 4096u);
        }
        fs::remove(converted);
        fs::remove(saved);
    }
}

// A Pixel Data element of undefined length written as a sequence of items instead of a pixel
// sequence: it was taken for encapsulated pixels and crashed the pixel-data description.
TEST(QuorDcmtkDamagedFileTests, PixelDataWrittenAsASequenceIsNoPixelData) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    std::string bytes = ReadBytes(dir.File("ct.dcm"));
    const size_t at = bytes.find(std::string("\xE0\x7F\x10\x00", 4));
    ASSERT_NE(at, std::string::npos);
    bytes.resize(at);
    bytes += std::string("\xE0\x7F\x10\x00SQ\0\0\xFF\xFF\xFF\xFF", 12);  // undefined length
    bytes += std::string("\xFE\xFF\x00\xE0\0\0\0\0", 8);                 // one empty item
    bytes += std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8);                 // sequence end
    const std::string path = dir.File("sequence.dcm");
    WriteBytes(path, bytes);

    std::string text = "unchanged";
    EXPECT_FALSE(quordcmtk::ReadPixelDataInfo(path, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(quordcmtk::GetPixelType(path), quordcmtk::kNoPixelData);
    std::vector<uint16_t> buffer(16);
    quordcmtk::PixelBuffers b;
    b.u16 = buffer.data();
    EXPECT_FALSE(
        quordcmtk::ReadPixels(path, quordcmtk::kUnsigned16, b, buffer.size(), nullptr, nullptr, 0, 1));
    EXPECT_EQ(quordcmtk::ConvertToJpeg(path, dir.File("out.jpg")), 0);
    // The rest of the header still reads.
    std::string modality;
    EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0008, 0x0060, modality));
    EXPECT_EQ(modality, "CT");
}

}  // namespace

namespace {

// Why files the wrapper refuses are refused, in words a user can act on: each names what is wrong
// with the file, where the parse stopped when it stopped inside a value.
TEST(QuorDcmtkDamagedFileTests, RefusalsSayWhy) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    const std::string whole = ReadBytes(dir.File("ct.dcm"));
    WriteBytes(dir.File("cut.dcm"), whole.substr(0, whole.size() - 8));
    WriteBytes(dir.File("notes.txt"), "not a DICOM file at all");
    struct Case {
        std::string path, reason;
    };
    const std::vector<Case> cases = {
        {dir.File("ct.dcm"), ""},
        {dir.File("cut.dcm"),
         "it ends inside the value of element (7FE0,0010): the file is cut short or damaged"},
        {dir.File("notes.txt"), "it is not a DICOM file"},
        {dir.File("none.dcm"), "it cannot be opened"},
        {dir.path().string(), "it is a folder, not a file"},
        {PydicomFile("rtplan_truncated.dcm"),
         "it ends inside the value of element (300A,012C): the file is cut short or damaged"},
        {PydicomFile("SC_rgb_jpeg.dcm"),
         "its data set is written in implicit VR although its transfer syntax (JPEG Baseline) says explicit "
         "VR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_FALSE(c.path.empty());
        EXPECT_EQ(quordcmtk::DicomRefusal(c.path), c.reason);
        EXPECT_EQ(quordcmtk::IsDicomFile(c.path), c.reason.empty());
    }
}

// Compressed data that cannot fill the picture its file declares: RLE segments that decode short
// (DCMTK's decoder leaves the rest of the frame as it found it: the conversion wrote a 268 MB file
// of uninitialised bytes for 836 bytes, and the same for an icon), JPEG scans of zero bytes (the
// decoder only warns and fills the frame grey), JPEG-LS and JPEG 2000 streams smaller than the
// picture. The conversion answers 0 within 5 s and 300 MB and writes nothing; the pixel reads and
// the export refuse the image's own, weighed or decoded once. One sound file of each encoding still
// converts and reads.
TEST(QuorDcmtkDamagedFileTests, CompressedDataThatCannotFillItsPictureIsRefused) {
    TempDir dir;
    const std::vector<NamedFile> damaged = WriteUnfilledCompressedFiles(dir.path());
    const std::vector<NamedFile> controls = WriteCompressedControls(dir.path());
    const std::string target = dir.File("converted.dcm");
    std::vector<uint16_t> buffer(16);
    quordcmtk::PixelBuffers b;
    b.u16 = buffer.data();
    for (const NamedFile& file : damaged) {
        SCOPED_TRACE(file.name);
        const Measured conversion =
            InChild([&] { return convertFile(file.path.c_str(), target.c_str(), 1); });
        EXPECT_EQ(conversion.result, 0);
        EXPECT_LT(conversion.seconds, 5.0);
        EXPECT_LT(conversion.megabytes, 300);
        EXPECT_FALSE(fs::exists(target));
        if (file.name.find("icon") != std::string::npos) {
            // The image itself is sound; a copy leaves out the icon it cannot hold whole.
            std::vector<quordcmtk::EncodedElement> elements;
            ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(file.path, elements));
            for (const quordcmtk::EncodedElement& e : elements)
                EXPECT_FALSE(e.group == 0x0088 && e.element == 0x0200);
            continue;
        }
        // Weighed before anything is decoded, or refused by the one decode of the frame, with why.
        const std::string weighed = quordcmtk::EncapsulatedFramesShortfall(file.path);
        EXPECT_FALSE(quordcmtk::ReadPixels(file.path, quordcmtk::kUnsigned16, b, buffer.size(), nullptr,
                                           nullptr, 0, 1));
        EXPECT_NE(weighed + quordcmtk::PixelReadFailure(), "");
        EXPECT_EQ(quordcmtk::ConvertToBmp(file.path, dir.File("out.bmp"), 8), 0);
    }
    for (const NamedFile& file : controls) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(quordcmtk::EncapsulatedFramesShortfall(file.path), "");
        EXPECT_EQ(convertFile(file.path.c_str(), target.c_str(), 1), 1);
        EXPECT_TRUE(fs::exists(target));
        fs::remove(target);
        const short type = quordcmtk::GetPixelType(file.path);
        ASSERT_NE(type, quordcmtk::kNoPixelData);
        std::vector<uint32_t> values(static_cast<size_t>(quordcmtk::GetFrameValueCount(file.path)));
        const quordcmtk::PixelBuffers any = kestrano::testing::EveryTypeIn(values.data());
        EXPECT_TRUE(quordcmtk::ReadPixels(file.path, type, any, values.size(), nullptr, nullptr, 0, 1));
    }
}

// The fuzzers' finds: deflated data sets holding an element of unknown VR that declares gigabytes
// (one names its syntax after an element of another group inside the meta header's length, which
// DCMTK reads as part of it; three more start their data set after an element crossing the end of
// that length, which DCMTK reads whole, so that neither end of the meta header is where the data
// set begins, one of them behind an element of the items' group that is no item, which DCMTK
// reads like any other element). DCMTK allocates a value of a deflated data set whole before it reads
// it (nothing was touched, but each find stopped the fuzzers); a hand-made deflated file holding a
// 3 GB text value likewise.
// Every entry refuses them within 1 s, allocating no block of 300 MB or more; the same file with
// its true length still reads.
TEST(QuorDcmtkDamagedFileTests, DeclaredLengthsPastTheEndOfTheDataAreRefusedBeforeTheyAreMade) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const char* name :
         {"dicom-unknown-vr-declared-gigabytes-1.dcm", "dicom-unknown-vr-declared-gigabytes-2.dcm",
          "dicom-unknown-vr-declared-gigabytes-3.dcm", "dicom-unknown-vr-declared-gigabytes-export.dcm",
          "dicom-unknown-vr-declared-gigabytes-image-model.dcm",
          "dicom-deflated-syntax-after-a-stray-meta-element.dcm",
          "dicom-deflated-data-set-after-an-element-straddling-the-meta-group-length.dcm",
          "dicom-deflated-data-set-after-an-element-straddling-the-meta-group-length-2.dcm",
          "dicom-deflated-data-set-after-a-stray-element-of-the-item-group.dcm"})
        paths.push_back(std::string(KESTRANO_SOURCE_DIR) + "/testing/data/" + name);
    // A deflated file whose Text Value claims 3 GB: DCMTK's deflated file, its data set inflated,
    // the length changed and deflated again (raw deflate, as the syntax has it).
    DicomFixture f = CtFixture();
    f.values.push_back({"0040,A160", "KESTRANO"});
    WriteDicom(dir.File("plain.dcm"), f);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(dir.File("plain.dcm").c_str()).good());
    ASSERT_TRUE(file.saveFile(dir.File("deflated.dcm").c_str(), EXS_DeflatedLittleEndianExplicit).good());
    const std::string deflated = ReadBytes(dir.File("deflated.dcm"));
    const size_t dataSet =
        144 + (static_cast<uint8_t>(deflated[140]) | static_cast<uint8_t>(deflated[141]) << 8);
    std::string inflated(1 << 20, '\0');
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data() + dataSet));
    z.avail_in = static_cast<uInt>(deflated.size() - dataSet);
    z.next_out = reinterpret_cast<Bytef*>(inflated.data());
    z.avail_out = static_cast<uInt>(inflated.size());
    ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflated.resize(z.total_out);
    inflateEnd(&z);
    const std::string element("\x40\x00\x60\xA1UT\0\0\x08\0\0\0", 12);
    const size_t at = inflated.find(element);
    ASSERT_NE(at, std::string::npos);
    PutLe32(inflated, at + 8, 0xC0000000u);
    std::string again(inflated.size() + 1024, '\0');
    z = z_stream{};
    ASSERT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(inflated.data());
    z.avail_in = static_cast<uInt>(inflated.size());
    z.next_out = reinterpret_cast<Bytef*>(again.data());
    z.avail_out = static_cast<uInt>(again.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    again.resize(z.total_out);
    deflateEnd(&z);
    WriteBytes(dir.File("claims.dcm"), deflated.substr(0, dataSet) + again);
    ASSERT_TRUE(quordcmtk::IsDicomFile(dir.File("deflated.dcm")));
    paths.push_back(dir.File("claims.dcm"));
#ifdef KESTRANO_ASAN
    ASSERT_TRUE(RecordingInstalled());
#endif
    const long before = PeakMegabytes();
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
#ifdef KESTRANO_ASAN
        largest = 0;
        recording = true;
#endif
        const double seconds = kestrano::testing::CpuSeconds([&] {
            EXPECT_FALSE(quordcmtk::IsDicomFile(path));
            EXPECT_EQ(quordcmtk::GetPixelType(path), quordcmtk::kNoPixelData);
            EXPECT_EQ(convertFile(path.c_str(), dir.File("converted.dcm").c_str(), 1), 0);
            EXPECT_EQ(quordcmtk::ConvertToBmp(path, dir.File("out.bmp"), 8), 0);
        });
#ifdef KESTRANO_ASAN
        recording = false;
        EXPECT_LT(largest.load(), size_t{300} << 20);
#endif
        EXPECT_LT(seconds, 1.0);
        EXPECT_LT(PeakMegabytes() - before, 300);
        EXPECT_FALSE(fs::exists(dir.File("converted.dcm")));
    }
}

// Deflated data sets that a few megabytes of deflate data stretch to gigabytes: 4 GiB of zeros after
// an image's header, a private value of 4 GiB, 3.5 GiB of pixel data, 30 MiB of zeros. Each cost 20 s
// to minutes and gigabytes a road: the walk before DCMTK's parse inflated the whole data set, DCMTK
// inflated it again, and a refusal's reason took a third parse. The walk now stops as soon as the
// data set passes what it can soundly hold, a declared length beyond it before a byte of its value
// is inflated. Others cost by their elements, items and fragments rather than their bytes (8 million
// empty items in 98 KB cost a header read 54 s and 2 GB; a million empty fragments of the pixel data
// in 13 KB, 2 s and 218 MB, and a DICOMDIR 7 s), or spent the picture's allowance on another element
// (a private value of 1 GiB after the header of a 1 GiB picture); a picture of 1 GiB + 128 KiB passed
// the 1 GiB a deflated picture holds, and 64 MiB of contours were refused as one contour "declaring"
// more. Every road (DICOMDIR creation too) refuses each within 3 s of processor time and 300 MB, a
// header read too, but of the files whose header is sound and which a header read does not inflate
// past; the refusal says why at once, from the walk that refused, and names a declared length only
// where one passed the bound.
TEST(QuorDcmtkDamagedFileTests, DeflatedDataSetsInflatingPastWhatTheyCanHoldAreRefusedAtOnce) {
    TempDir dir;
    const std::vector<DeflateBomb> bombs = WriteDeflateBombs(dir.path());
    const std::string target = dir.File("out");
#ifdef KESTRANO_ASAN
    ASSERT_TRUE(RecordingInstalled());
#endif
    const long before = PeakMegabytes();
    for (const DeflateBomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        struct Road {
            const char* name;
            std::function<bool()> call;
            bool header;  // reads the header alone
        };
        const Road roads[] = {
            {"entry 1", [&] { return quordcmtk::IsDicomFile(bomb.path); }, false},
            {"pixel type", [&] { return quordcmtk::GetPixelType(bomb.path) != quordcmtk::kNoPixelData; },
             false},
            {"conversion", [&] { return convertFile(bomb.path.c_str(), target.c_str(), 1) != 0; }, false},
            {"BMP export", [&] { return quordcmtk::ConvertToBmp(bomb.path, target, 8) != 0; }, false},
            {"header", [&] { return quordcmtk::IsDicomHeader(bomb.path); }, true},
            {"header values",
             [&] {
                 std::vector<std::string> values;
                 return quordcmtk::ReadValues(bomb.path, {{0x0010, 0x0010}, {0x0028, 0x0010}}, values);
             },
             true},
            {"data set of an anonymised copy",
             [&] {
                 std::vector<quordcmtk::EncodedElement> elements;
                 return quordcmtk::ReadDataSetForCopy(bomb.path, elements);
             },
             true},
        };
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            quordcmtk::ReleaseCachedFile();
            bool read = true;
#ifdef KESTRANO_ASAN
            largest = 0;
            recording = true;
#endif
            EXPECT_LT(CpuSeconds([&] { read = road.call(); }), 3.0);
#ifdef KESTRANO_ASAN
            recording = false;
            EXPECT_LT(largest.load(), size_t{300} << 20);
#endif
            EXPECT_LT(PeakMegabytes() - before, 300);
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(read, road.header && bomb.headerSound);
            if (read) continue;
            std::string why;
            EXPECT_LT(CpuSeconds([&] { why = quordcmtk::DicomRefusal(bomb.path); }), 0.05);
            EXPECT_NE(why.find(bomb.refusal), std::string::npos) << why;
            EXPECT_EQ(why.find("declare") != std::string::npos,
                      bomb.refusal.find("declare") != std::string::npos)
                << why;
            EXPECT_EQ(why.find("0 bytes of pixel data"), std::string::npos) << why;
        }
        // A DICOMDIR made over a folder holding the file leaves it out, saying why, to its caller and
        // in the list of DICOM files left out.
        const fs::path folder = dir.path() / ("folder-" + bomb.name);
        fs::create_directory(folder);
        fs::create_hard_link(bomb.path, folder / "BOMB");
        std::vector<quordcmtk::DicomdirFile> files;
        std::vector<std::string> leftOut;
        short made = 0;
#ifdef KESTRANO_ASAN
        largest = 0;
        recording = true;
#endif
        EXPECT_LT(CpuSeconds([&] {
                      made = quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string(),
                                                       &leftOut, &files);
                  }),
                  3.0);
#ifdef KESTRANO_ASAN
        recording = false;
        EXPECT_LT(largest.load(), size_t{300} << 20);
#endif
        EXPECT_LT(PeakMegabytes() - before, 300);
        EXPECT_EQ(made, 3);  // a DICOM file, which cannot be indexed
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(files[0].reason.find(bomb.refusal), std::string::npos) << files[0].reason;
        EXPECT_EQ(leftOut, std::vector<std::string>{"BOMB: " + files[0].reason});
    }
}

// A deflated file refused once is refused again on every entry, with the same reason, without being
// inflated again while it has not changed: each entry a caller makes in turn on a file (its pixel
// type, its pixels, its conversion, its export) walked it anew, up to where it passed its bound, a
// second or more for a picture of a gigabyte. A file changed since is walked again. A file changed
// in the last two seconds is told apart from its next version only within a read scope.
TEST(QuorDcmtkDamagedFileTests, ARefusedDeflatedFileIsNotInflatedAgain) {
    TempDir dir;
    const std::vector<DeflateBomb> bombs = WriteDeflateBombs(dir.path());
    const auto refusedOnce = [&](const DeflateBomb& bomb, bool scoped) {
        SCOPED_TRACE(bomb.name + (scoped ? ", in a read scope" : ""));
        std::unique_ptr<quordcmtk::FileReadScope> scope;
        if (scoped) scope = std::make_unique<quordcmtk::FileReadScope>(bomb.path);
        inflations = 0;
        EXPECT_FALSE(quordcmtk::IsDicomFile(bomb.path));
        EXPECT_EQ(inflations.load(), 1);  // the walk, which refuses it
        const std::string why = quordcmtk::DicomRefusal(bomb.path);
        EXPECT_NE(why.find(bomb.refusal), std::string::npos) << why;
        std::vector<uint8_t> values(16);
        quordcmtk::PixelBuffers buffers;
        buffers.u8 = values.data();
        EXPECT_EQ(quordcmtk::GetPixelType(bomb.path), quordcmtk::kNoPixelData);
        EXPECT_FALSE(quordcmtk::ReadPixels(bomb.path, quordcmtk::kUnsigned8, buffers, values.size(), nullptr,
                                           nullptr, 0, 1));
        EXPECT_EQ(convertFile(bomb.path.c_str(), dir.File("out.dcm").c_str(), 1), 0);
        EXPECT_EQ(quordcmtk::ConvertToBmp(bomb.path, dir.File("out.bmp"), 8), 0);
        EXPECT_FALSE(quordcmtk::IsDicomFile(bomb.path));
        EXPECT_EQ(quordcmtk::DicomRefusal(bomb.path), why);
        EXPECT_EQ(inflations.load(), 1);
    };
    for (const DeflateBomb& bomb : bombs)
        if (bomb.name == "picture-of-1GiB-and-128KiB") refusedOnce(bomb, true);
    // As files sit on a disk: a refusal is kept for a file that had not changed in the two seconds
    // before it was refused (file times are too coarse to tell it from its rewrite within them).
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const DeflateBomb& bomb : bombs) refusedOnce(bomb, false);
    // The same bytes written again: a new version of the file, walked again.
    const DeflateBomb& first = bombs.front();
    const std::string bytes = ReadBytes(first.path);
    WriteBytes(first.path, bytes);
    inflations = 0;
    EXPECT_FALSE(quordcmtk::IsDicomFile(first.path));
    EXPECT_FALSE(quordcmtk::IsDicomFile(first.path));
    EXPECT_EQ(inflations.load(), 2);
}

// Only what a file's own bytes cause is kept as its refusal. A valid file of the same size put where
// a refused one was, in any of the ways files get replaced, loads; a valid file that could not be
// opened for want of a descriptor is said to be so, and loads once descriptors are back.
TEST(QuorDcmtkDamagedFileTests, ARefusalIsKeptOnlyForTheBytesThatCausedIt) {
    TempDir dir;
    const std::string valid = dir.File("valid.dcm");
    WriteDicom(valid, CtFixture());
    const std::string good = ReadBytes(valid);
    // Its twin with the pixel data declared two bytes longer than the file holds: DCMTK refuses it.
    std::string damaged = good;
    const size_t pixels = damaged.rfind(std::string("\xE0\x7F\x10\x00", 4));
    ASSERT_NE(pixels, std::string::npos);
    uint32_t length = 0;
    std::memcpy(&length, damaged.data() + pixels + 8, 4);
    PutLe32(damaged, pixels + 8, length + 2);
    const auto setBack = [](const std::string& path, const struct stat& was) {
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const std::vector<std::pair<std::string, std::function<void(const std::string&, const struct stat&)>>>
        ways = {
            {"written over", [&](const std::string& path, const struct stat&) { WriteBytes(path, good); }},
            {"renamed over",
             [&](const std::string& path, const struct stat&) {
                 WriteBytes(path + ".new", good);
                 fs::rename(path + ".new", path);
             }},
            {"made anew",
             [&](const std::string& path, const struct stat&) {
                 fs::remove(path);
                 WriteBytes(path, good);
             }},
            {"its time set back",
             [&](const std::string& path, const struct stat& was) {
                 WriteBytes(path, good);
                 setBack(path, was);
             }},
        };
    for (size_t i = 0; i < ways.size(); ++i) WriteBytes(dir.File("refused" + std::to_string(i)), damaged);
    // Refusals are kept for files that had not changed in the two seconds before.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].first);
        const std::string path = dir.File("refused" + std::to_string(i));
        EXPECT_FALSE(quordcmtk::IsDicomFile(path));
        EXPECT_NE(quordcmtk::DicomRefusal(path).find("(7FE0,0010)"), std::string::npos);
        struct stat was {};
        ASSERT_EQ(::stat(path.c_str(), &was), 0);
        ways[i].second(path, was);
        ASSERT_EQ(fs::file_size(path), damaged.size());
        EXPECT_TRUE(quordcmtk::IsDicomFile(path));
        EXPECT_EQ(quordcmtk::DicomRefusal(path), "");
    }

    quordcmtk::ReleaseCachedFile();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> filled;
    {
        int high = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) high = fd;
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(high + 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filled.push_back(fd);
    }
    const bool loadedWithout = quordcmtk::IsDicomFile(valid);
    const std::string whyWithout = quordcmtk::DicomRefusal(valid);
    for (int fd : filled) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(loadedWithout);
    EXPECT_EQ(whyWithout, "it cannot be opened: Too many open files");
    EXPECT_TRUE(quordcmtk::IsDicomFile(valid));
    EXPECT_EQ(quordcmtk::DicomRefusal(valid), "");
}

// Deflated files whose data sets hold what they declare read on every road as their explicit VR
// twins do (DCMTK writes both from one parse): a 512 x 512 CT, a blank picture of 100 frames of
// 512 x 512 (50 MiB that deflate to almost nothing: the walk weighs declared sizes, not the
// deflate ratio), and every pydicom sample DCMTK writes deflated, as dcmconv +td does. The header
// of 16384 x 16384 pixels of 16 bits in 2 frames, 1 GiB, the most a deflated data set holds, reads
// too.
TEST(QuorDcmtkDamagedFileTests, DeflatedFilesHoldingWhatTheyDeclareReadAsTheirTwins) {
    TempDir dir;
    std::vector<std::string> sources;
    DicomFixture ct = CtFixture();
    ct.rows = ct.columns = 512;
    ct.pixels.resize(size_t{512} * 512);
    for (size_t i = 0; i < ct.pixels.size(); ++i) ct.pixels[i] = static_cast<int64_t>((i * 7919) % 4096);
    WriteDicom(dir.File("ct512.dcm"), ct);
    sources.push_back(dir.File("ct512.dcm"));
    DicomFixture blank = MultiFrameFixture(100);
    blank.rows = blank.columns = 512;
    blank.bitsAllocated = blank.bitsStored = 16;
    blank.pixels.assign(size_t{512} * 512 * 100, 0);
    WriteDicom(dir.File("blank512x100.dcm"), blank);
    sources.push_back(dir.File("blank512x100.dcm"));
    for (const fs::directory_entry& entry : fs::directory_iterator(PydicomFiles()))
        if (entry.path().extension() == ".dcm") sources.push_back(entry.path().string());
    size_t deflated = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const std::string twin = dir.File("twin.dcm"), file = dir.File("deflated.dcm");
        {
            DcmFileFormat parsed;
            if (parsed.loadFile(source.c_str()).bad() ||
                parsed.saveFile(file.c_str(), EXS_DeflatedLittleEndianExplicit).bad() ||
                parsed.saveFile(twin.c_str(), EXS_LittleEndianExplicit).bad())
                continue;  // compressed pixel data DCMTK does not deflate, or no file it reads
        }
        ++deflated;
        quordcmtk::ReleaseCachedFile();
        EXPECT_EQ(quordcmtk::IsDicomHeader(file), quordcmtk::IsDicomHeader(twin));
        ASSERT_EQ(quordcmtk::IsDicomFile(file), quordcmtk::IsDicomFile(twin))
            << quordcmtk::DicomRefusal(file);
        std::vector<quordcmtk::EncodedElement> ours, theirs;
        ASSERT_EQ(quordcmtk::ReadDataSetForCopy(file, ours), quordcmtk::ReadDataSetForCopy(twin, theirs));
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].bytes, theirs[i].bytes) << i;
        const std::string converted = dir.File("converted.dcm"),
                          twinConverted = dir.File("twin_converted.dcm");
        ASSERT_EQ(convertFile(file.c_str(), converted.c_str(), 1),
                  convertFile(twin.c_str(), twinConverted.c_str(), 1));
        const short type = quordcmtk::GetPixelType(file);
        ASSERT_EQ(type, quordcmtk::GetPixelType(twin));
        if (type == quordcmtk::kNoPixelData) continue;
        const size_t count = static_cast<size_t>(quordcmtk::GetFrameValueCount(twin));
        const auto first = [&](const std::string& path) {
            std::vector<uint32_t> values(count);
            if (!quordcmtk::ReadPixels(path, type, EveryTypeIn(values.data()), count, nullptr, nullptr, 0, 1))
                values.clear();
            return values;
        };
        const std::vector<uint32_t> expected = first(twin);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(first(file) == expected);
        EXPECT_TRUE(first(converted) == expected);
    }
    EXPECT_GT(deflated, 25u);
    DeflatedParts header = DeflatedFixture([] {
        DicomFixture f = CtFixture();
        f.withPixelData = false;
        f.values = {{"0028,0008", "2"},
                    {"0028,0010", "16384"},
                    {"0028,0011", "16384"},
                    {"0028,0100", "16"},
                    {"0028,0101", "16"}};
        return f;
    }());
    WriteDeflated(dir.File("large.dcm"), header.head,
                  {{header.dataSet + ExplicitElement(0x7FE0, 0x0010, "OW", 0x40000000u), 1},
                   {std::string(size_t{16} << 20, '\0'), 64}});
    EXPECT_TRUE(quordcmtk::IsDicomHeader(dir.File("large.dcm")))
        << quordcmtk::DicomRefusal(dir.File("large.dcm"));
    std::vector<std::string> values;
    EXPECT_TRUE(quordcmtk::ReadValues(dir.File("large.dcm"), {{0x0028, 0x0010}}, values));
    EXPECT_EQ(values, std::vector<std::string>{"16384"});
}
// A deflated data set may hold more than 64 MiB besides its pixel data where its deflate data are as
// many as real content of that size needs (it inflates a few times, a bomb hundreds of times): a
// 512 x 512 image after a private value of 70 MiB of coordinates, once refused as "0 bytes of pixel
// data" and 64 MiB for the rest, reads on every road as its explicit VR twin does.
TEST(QuorDcmtkDamagedFileTests, DeflatedDataSetsHoldAsMuchMoreAsTheirDeflateDataBring) {
    TempDir dir;
    const std::string file = dir.File("deflated.dcm"), twin = dir.File("twin.dcm");
    WriteDeflatedImageAfterPrivateValue(file, 70u << 20);
    ASSERT_GT(fs::file_size(file),
              (uint64_t{70} << 20) / 4);  // it inflates less than 4 times, as real content
    {
        DcmFileFormat parsed;
        ASSERT_TRUE(parsed.loadFile(file.c_str()).good());
        ASSERT_TRUE(parsed.saveFile(twin.c_str(), EXS_LittleEndianExplicit).good());
    }
    quordcmtk::ReleaseCachedFile();
    EXPECT_TRUE(quordcmtk::IsDicomHeader(file)) << quordcmtk::DicomRefusal(file);
    ASSERT_TRUE(quordcmtk::IsDicomFile(file)) << quordcmtk::DicomRefusal(file);
    std::vector<quordcmtk::EncodedElement> ours, theirs;
    ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(file, ours));
    ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(twin, theirs));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(ours[i].bytes == theirs[i].bytes) << i;
    EXPECT_EQ(convertFile(file.c_str(), dir.File("converted.dcm").c_str(), 1), 1);
    const short type = quordcmtk::GetPixelType(file);
    ASSERT_EQ(type, quordcmtk::GetPixelType(twin));
    const auto first = [&](const std::string& path) {
        std::vector<uint32_t> values(size_t{512} * 512);
        if (!quordcmtk::ReadPixels(path, type, EveryTypeIn(values.data()), values.size(), nullptr, nullptr, 0,
                                   1))
            values.clear();
        return values;
    };
    const std::vector<uint32_t> expected = first(twin);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(first(file) == expected);
    EXPECT_TRUE(first(dir.File("converted.dcm")) == expected);
}

// The decoders keep nothing from one file to the next: sound JPEG, JPEG-LS and RLE files (noise,
// whose JPEG-LS streams outgrow their frames; whole, and cut into fragments of a few bytes) load,
// export and convert to their values whatever hostile files (fragments of zeros, scans cut short,
// streams smaller than their picture) were decoded before them, in shuffled orders. DCMTK's default
// JPEG-LS encoder once wrote past a frame's block as such files were made, and a later decode
// failed, or the heap broke, by what had run before.
TEST(QuorDcmtkDamagedFileTests, DecodesGiveEachSoundFileItsPixelsInAnyOrder) {
    TempDir dir;
    struct Sound {
        std::string name, path;
        std::vector<uint8_t> values;  // as read in a process that has decoded nothing hostile yet
        bool lossless = true;
        std::vector<int64_t> stored;  // the encoder's input, for the lossless ones
    };
    std::vector<Sound> sound;
    std::vector<uint8_t> jpegLsStream;  // one frame of noise, whole
    const auto noise = [](int frames, uint16_t side, uint32_t seed) {
        DicomFixture f = MultiFrameFixture(frames);
        f.rows = f.columns = side;
        f.pixels.clear();
        for (int i = 0; i < frames * side * side; ++i) {
            seed = seed * 1103515245u + 12345u;
            f.pixels.push_back(seed >> 24);
        }
        return f;
    };
    const std::pair<const char*, Syntax> syntaxes[] = {{"JPEG-LS", Syntax::kJpegLsLossless},
                                                       {"RLE", Syntax::kRle},
                                                       {"JPEG lossless", Syntax::kJpegLossless},
                                                       {"JPEG baseline", Syntax::kJpegBaseline}};
    for (const auto& [name, syntax] : syntaxes) {
        DicomFixture f = noise(2, 96, static_cast<uint32_t>(sound.size() + 3));
        f.syntax = syntax;
        Sound s{name,
                dir.File("sound" + std::to_string(sound.size()) + ".dcm"),
                {},
                syntax != Syntax::kJpegBaseline,
                f.pixels};
        WriteDicom(s.path, f);
        sound.push_back(std::move(s));
    }
    // One frame's stream cut into fragments of 8 bytes (an RLE header kept whole in the first).
    for (const auto& [name, syntax, uid] :
         {std::tuple<const char*, Syntax, const char*>{"JPEG-LS in fragments", Syntax::kJpegLsLossless,
                                                       "1.2.840.10008.1.2.4.80"},
          {"RLE in fragments", Syntax::kRle, "1.2.840.10008.1.2.5"}}) {
        DicomFixture f = noise(1, 96, static_cast<uint32_t>(sound.size() + 3));
        f.syntax = syntax;
        const std::string whole = dir.File("whole" + std::to_string(sound.size()) + ".dcm");
        WriteDicom(whole, f);
        const std::vector<uint8_t> stream = FirstFragment(whole);
        ASSERT_FALSE(stream.empty());
        if (syntax == Syntax::kJpegLsLossless) jpegLsStream = stream;
        std::vector<std::vector<uint8_t>> cut;
        const size_t head = syntax == Syntax::kRle ? 64 : 0;
        for (size_t at = 0; at < stream.size();) {
            const size_t end = std::min(stream.size(), at + (at == 0 ? head : 0) + 8);
            cut.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end));
            at = end;
        }
        f.syntax = Syntax::kExplicitLittle;
        Sound s{name, dir.File("sound" + std::to_string(sound.size()) + ".dcm"), {}, true, f.pixels};
        WriteEncapsulatedDicom(s.path, f, cut, uid);
        sound.push_back(std::move(s));
    }
    const auto values = [](const std::string& path) {
        std::vector<uint8_t> out(size_t{2} * 96 * 96);
        quordcmtk::PixelBuffers b;
        b.u8 = out.data();
        size_t written = 0;
        if (!quordcmtk::ReadPixels(path, quordcmtk::kUnsigned8, b, out.size(), nullptr, nullptr, 0, 2,
                                   &written))
            return std::vector<uint8_t>();
        out.resize(written);
        return out;
    };
    for (Sound& s : sound) {
        s.values = values(s.path);
        ASSERT_FALSE(s.values.empty()) << s.name << ": " << quordcmtk::PixelReadFailure();
        if (s.lossless) {
            EXPECT_TRUE(std::equal(s.values.begin(), s.values.end(), s.stored.begin(), s.stored.end()))
                << s.name;
        }
    }

    std::vector<NamedFile> hostile = WriteUnfilledCompressedFiles(dir.path());
    DicomFixture zeros = noise(1, 96, 1);
    zeros.syntax = Syntax::kExplicitLittle;
    hostile.push_back({"JPEG-LS fragments of zeros", dir.File("zeros.dcm")});
    WriteEncapsulatedDicom(hostile.back().path, zeros, std::vector<std::vector<uint8_t>>(4000, {0, 0}),
                           "1.2.840.10008.1.2.4.80");
    hostile.push_back({"JPEG-LS scan cut short", dir.File("cut.dcm")});
    const auto half = jpegLsStream.begin() + static_cast<long>(jpegLsStream.size() / 2);
    WriteEncapsulatedDicom(hostile.back().path, zeros, {std::vector<uint8_t>(jpegLsStream.begin(), half)},
                           "1.2.840.10008.1.2.4.80");

    const std::string converted = dir.File("converted.dcm"), picture = dir.File("picture.bmp");
    struct Entry {
        const Sound* sound;
        const NamedFile* hostile;
    };
    std::vector<Entry> order;
    for (const Sound& s : sound) order.push_back({&s, nullptr});
    for (const NamedFile& h : hostile) order.push_back({nullptr, &h});
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::shuffle(order.begin(), order.end(), random);
        for (const Entry& e : order) {
            const std::string& path = e.sound ? e.sound->path : e.hostile->path;
            SCOPED_TRACE((e.sound ? e.sound->name : e.hostile->name) + ", order " + std::to_string(seed));
            fs::remove(converted);
            fs::remove(picture);
            const std::vector<uint8_t> read = values(path);
            const int exported = quordcmtk::ConvertToBmp(path, picture, 8);
            const int written = convertFile(path.c_str(), converted.c_str(), 1);
            if (e.hostile != nullptr) {
                if (e.hostile->name.find("icon") != std::string::npos) continue;  // a sound image
                EXPECT_TRUE(read.empty());
                EXPECT_EQ(exported, 0);
                EXPECT_EQ(written, 0);
                continue;
            }
            EXPECT_TRUE(read == e.sound->values);
            EXPECT_EQ(exported, 1);
            ASSERT_EQ(written, 1);
            EXPECT_TRUE(values(converted) == e.sound->values);
        }
    }
}

}  // namespace
