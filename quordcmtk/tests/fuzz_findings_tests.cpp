// Inputs found by fuzzing the entries: a directory record whose record type DCMTK's parse cannot
// take (it lost the records read so far on every load) and a JPEG stream smaller than the image
// its header declares (a few bytes stood for gigabytes of pixels). Run under LeakSanitizer, a failed
// load must leave nothing allocated.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "quordcmtk_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRANO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRANO_LSAN 1
#endif
#endif

#ifdef KESTRANO_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

// Implicit VR little endian pieces.
std::string Le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16));
}
std::string Element(uint16_t group, uint16_t element, const std::string& value) {
    return Le16(group) + Le16(element) + Le32(static_cast<uint32_t>(value.size())) + value;
}
std::string Sequence(uint16_t group, uint16_t element, const std::string& item) {
    return Le16(group) + Le16(element) + Le32(0xFFFFFFFF) + Le16(0xFFFE) + Le16(0xE000) + Le32(0xFFFFFFFF) +
           item + Le16(0xFFFE) + Le16(0xE00D) + Le32(0) + Le16(0xFFFE) + Le16(0xE0DD) + Le32(0);
}

// A value longer than the 16 characters of a code string: DCMTK's correcting check of the record
// type throws on it.
const std::string kMalformedType = std::string(8, 'A') + "\\" + std::string(28, 'B');

// A DICOMDIR-like file written by DCMTK: one record whose type is type, in the syntax given, with
// or without meta header; nested: the record sequence sits in an item of another sequence.
void WriteRecordFile(const std::string& path, const std::string& type, E_TransferSyntax xfer, bool meta,
                     bool nested) {
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    data->putAndInsertString(DCM_SOPClassUID, UID_MediaStorageDirectoryStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    auto* records = new DcmSequenceOfItems(DCM_DirectoryRecordSequence);
    auto* record = new DcmItem();
    record->putAndInsertString(DCM_DirectoryRecordType, type.c_str());
    record->putAndInsertString(DCM_PatientName, "Doe^Jane");
    records->append(record);
    if (nested) {
        auto* outer = new DcmSequenceOfItems(DCM_ReferencedImageSequence);
        auto* item = new DcmItem();
        item->insert(records);
        outer->append(item);
        data->insert(outer);
    } else {
        data->insert(records);
    }
    ASSERT_TRUE(file.saveFile(path.c_str(), xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                              meta ? EWM_fileformat : EWM_dataset)
                    .good());
}

// DCMTK's own load of the file throws from inside its parse. What that load leaks is DCMTK's, made
// here on purpose to show that the files are the real thing.
bool DcmtkThrows(const std::string& path) {
#ifdef KESTRANO_LSAN
    __lsan::ScopedDisabler disabler;
#endif
    try {
        DcmFileFormat direct;
        direct.loadFile(path.c_str());
    } catch (const std::out_of_range&) {
        return true;
    }
    return false;
}

// Every entry that reads a file, on one path: none may succeed on a refused file, and none may leave
// memory behind.
void CallEveryEntry(const std::string& path, const std::string& scratch) {
    EXPECT_FALSE(quordcmtk::IsDicomFile(path));
    EXPECT_FALSE(quordcmtk::IsDicomRTFile(path));
    std::string text;
    EXPECT_FALSE(quordcmtk::ReadValue(path, 0x0010, 0x0010, text));
    std::vector<std::string> values;
    EXPECT_FALSE(quordcmtk::ReadValues(path, {{0x0010, 0x0010}, {0x0004, 0x1430}}, values));
    std::vector<std::vector<std::string>> many;
    EXPECT_FALSE(quordcmtk::ReadValuesOfFiles({path}, {{0x0010, 0x0010}}, many));
    EXPECT_FALSE(quordcmtk::ReadMetaValue(path, 0x0010, text));
    EXPECT_FALSE(quordcmtk::ReadPixelDataInfo(path, text));
    EXPECT_EQ(quordcmtk::GetPixelType(path), quordcmtk::kNoPixelData);
    EXPECT_EQ(quordcmtk::GetFrameValueCount(path), 0);
    uint16_t pixels[16];
    quordcmtk::PixelBuffers buffers;
    buffers.u16 = pixels;
    double minimum = 0, maximum = 0;
    EXPECT_FALSE(quordcmtk::ReadPixels(path, quordcmtk::kUnsigned16, buffers, 16, &minimum, &maximum, 0, 1));
    EXPECT_FALSE(quordcmtk::DicomdirToXml(path, scratch + ".xml"));
    EXPECT_EQ(quordcmtk::ConvertToBmp(path, scratch + ".bmp", 8), 0);
    EXPECT_EQ(quordcmtk::ConvertToJpeg(path, scratch + ".jpg"), 0);
    EXPECT_EQ(convertFile(path.c_str(), (scratch + ".dcm").c_str(), 1), 0);
    EXPECT_FALSE(saveFile(path.c_str(), (scratch + ".dcm").c_str(), 0));
    char buffer[64];
    EXPECT_FALSE(getTransferSyntaxe(path.c_str(), buffer, sizeof buffer));
    char meta[quordcmtk::kMetaInfoCount][64];
    char* metaBuffers[quordcmtk::kMetaInfoCount];
    for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i) metaBuffers[i] = meta[i];
    EXPECT_FALSE(getAllValuesInMetaInfo(path.c_str(), metaBuffers, sizeof meta[0]));
    const std::string before = ReadBytes(path);
    EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Smith^John"), 0);
    EXPECT_EQ(ReadBytes(path), before);
    for (const char* extension : {".xml", ".bmp", ".jpg", ".dcm"})
        EXPECT_FALSE(fs::exists(scratch + extension));
}

TEST(QuorDcmtkFuzzFindingsTests, MalformedRecordTypeIsRefusedWithoutALeak) {
    TempDir dir;
    // The 77-byte file found first: a bare implicit little endian data set holding one record.
    const std::string found = Sequence(0x0004, 0x1220, Element(0x0004, 0x1430, kMalformedType));
    ASSERT_EQ(found.size(), 77u);
    WriteBytes(dir.File("found.dcm"), found);

    // The same record in the encodings DCMTK reads: each is walked before DCMTK parses it.
    struct Case {
        const char* name;
        E_TransferSyntax xfer;
        bool meta, nested;
    } cases[] = {
        {"explicit_little", EXS_LittleEndianExplicit, true, false},
        {"implicit_little", EXS_LittleEndianImplicit, true, false},
        {"explicit_big", EXS_BigEndianExplicit, true, false},
        {"deflated", EXS_DeflatedLittleEndianExplicit, true, false},
        {"nested_in_an_item", EXS_LittleEndianExplicit, true, true},
        {"bare_explicit_big", EXS_BigEndianExplicit, false, true},
        {"bare_implicit", EXS_LittleEndianImplicit, false, true},
    };
    std::vector<std::string> paths = {dir.File("found.dcm")};
    for (const Case& c : cases) {
        paths.push_back(dir.File(std::string(c.name) + ".dcm"));
        WriteRecordFile(paths.back(), kMalformedType, c.xfer, c.meta, c.nested);
    }
    // A record sequence written as UN of undefined length: its items are implicit little endian.
    WriteRecordFile(dir.File("un.dcm"), kMalformedType, EXS_LittleEndianExplicit, true, false);
    std::string un = ReadBytes(dir.File("un.dcm"));
    const std::string sq = Le16(0x0004) + Le16(0x1220) + "SQ";
    const size_t at = un.find(sq);
    ASSERT_NE(at, std::string::npos);
    const std::string item = Element(0x0004, 0x1430, kMalformedType);
    un = un.substr(0, at) + Le16(0x0004) + Le16(0x1220) + "UN" + Le16(0) + Le32(0xFFFFFFFF) + Le16(0xFFFE) +
         Le16(0xE000) + Le32(0xFFFFFFFF) + item + Le16(0xFFFE) + Le16(0xE00D) + Le32(0) + Le16(0xFFFE) +
         Le16(0xE0DD) + Le32(0);
    WriteBytes(dir.File("un.dcm"), un);
    paths.push_back(dir.File("un.dcm"));

    // An element of a VR DCMTK does not know ahead of the records: DCMTK reads its length in 16 bits
    // (32 only when both characters are upper-case letters), and so must the walk to reach them.
    for (const std::string vr : {"]L", "ZZ"}) {
        const std::string name = dir.File(vr == "ZZ" ? "unknown_vr_long.dcm" : "unknown_vr_short.dcm");
        WriteRecordFile(name, kMalformedType, EXS_LittleEndianExplicit, true, false);
        std::string bytes = ReadBytes(name);
        const size_t records = bytes.find(sq);
        ASSERT_NE(records, std::string::npos);
        const std::string length = vr == "ZZ" ? Le16(0) + Le32(4) : Le16(4);
        bytes.insert(records, Le16(0x0004) + Le16(0x1200) + vr + length + Le32(0));
        WriteBytes(name, bytes);
        paths.push_back(name);
    }

    // An item whose element runs past the item's length: DCMTK ends the item where the element ends
    // and reads the next item from there, and so must the walk.
    const std::string first = Element(0x0010, 0x0010, "Doe^Jane");
    const std::string overrun = Le16(0x0004) + Le16(0x1220) + Le32(0xFFFFFFFF) + Le16(0xFFFE) + Le16(0xE000) +
                                Le32(static_cast<uint32_t>(first.size() - 4)) + first + Le16(0xFFFE) +
                                Le16(0xE000) + Le32(0xFFFFFFFF) + Element(0x0004, 0x1430, kMalformedType) +
                                Le16(0xFFFE) + Le16(0xE00D) + Le32(0) + Le16(0xFFFE) + Le16(0xE0DD) + Le32(0);
    WriteBytes(dir.File("overrun.dcm"), overrun);
    paths.push_back(dir.File("overrun.dcm"));

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(DcmtkThrows(path));
        CallEveryEntry(path, dir.File("out"));
    }
#ifdef KESTRANO_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(QuorDcmtkFuzzFindingsTests, EntriesLeaveNothingAllocatedOnAMalformedRecordType) {
#ifndef KESTRANO_LSAN
    GTEST_SKIP() << "allocations are observed through LeakSanitizer";
#else
    TempDir dir;
    WriteBytes(dir.File("found.dcm"), Sequence(0x0004, 0x1220, Element(0x0004, 0x1430, kMalformedType)));
    WriteRecordFile(dir.File("deflated.dcm"), kMalformedType, EXS_DeflatedLittleEndianExplicit, true, true);
    for (int round = 0; round < 3; ++round) {
        CallEveryEntry(dir.File("found.dcm"), dir.File("out"));
        CallEveryEntry(dir.File("deflated.dcm"), dir.File("out"));
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Record types of values within 16 characters are read as before: standard types, the longest one,
// several short values.
TEST(QuorDcmtkFuzzFindingsTests, RecordTypesWithinSixteenCharactersStillLoad) {
    TempDir dir;
    for (const std::string& type : {std::string("PATIENT"), std::string("RT STRUCTURE SET"),
                                    std::string("A\\B\\C"), std::string("IMAGE\\") + std::string(10, ' ')}) {
        SCOPED_TRACE(type);
        const std::string path = dir.File("ok.dcm");
        WriteRecordFile(path, type, EXS_LittleEndianExplicit, true, false);
        std::string uid;
        EXPECT_TRUE(quordcmtk::IsDicomFile(path));
        EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0008, 0x0018, uid));
        EXPECT_EQ(uid, "1.2.3.4");
        EXPECT_TRUE(quordcmtk::DicomdirToXml(path, dir.File("ok.xml")));
    }
    // A DICOMDIR written over a folder still converts.
    fs::create_directories(dir.path() / "images");
    WriteDicom(dir.path() / "images" / "IM1", CtFixture());
    ASSERT_EQ(quordcmtk::CreateDicomdir(dir.File("images"), dir.File("images/DICOMDIR")), 0);
    EXPECT_TRUE(quordcmtk::DicomdirToXml(dir.File("images/DICOMDIR"), dir.File("dicomdir.xml")));
    EXPECT_NE(ReadBytes(dir.File("dicomdir.xml")).find("IMAGE"), std::string::npos);
}

// A 4 x 4 JPEG Lossless stream in a file whose header declares 65532 rows of 1277 columns: DCMTK
// decoded it into an 83-million-pixel frame of zeros: the BMP export wrote 83 MB, the conversion to
// an uncompressed syntax 167 MB.
TEST(QuorDcmtkFuzzFindingsTests, JpegStreamSmallerThanTheHeaderIsRefused) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.syntax = Syntax::kJpegLossless;
    WriteDicom(dir.File("small.dcm"), f);
    std::string bytes = ReadBytes(dir.File("small.dcm"));
    struct Patch {
        uint16_t element, value;
    } patches[] = {{0x0010, 65532}, {0x0011, 1277}};
    for (const Patch& p : patches) {
        const std::string header = Le16(0x0028) + Le16(p.element) + "US" + Le16(2);
        const size_t at = bytes.find(header);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + header.size(), 2, Le16(p.value));
    }
    ASSERT_LT(bytes.size(), 2048u);
    WriteBytes(dir.File("bomb.dcm"), bytes);

    std::vector<uint16_t> pixels(16);
    quordcmtk::PixelBuffers buffers;
    buffers.u16 = pixels.data();
    double minimum = 0, maximum = 0;
    const std::string bomb = dir.File("bomb.dcm");
    EXPECT_FALSE(quordcmtk::ReadPixels(bomb, quordcmtk::kUnsigned16, buffers, pixels.size(), &minimum,
                                       &maximum, 0, 1));
    EXPECT_EQ(quordcmtk::ConvertToBmp(bomb, dir.File("bomb.bmp"), 8), 0);
    EXPECT_EQ(quordcmtk::ConvertToJpeg(bomb, dir.File("bomb.jpg")), 0);
    // Rewriting it uncompressed would decode the same frame.
    EXPECT_EQ(convertFile(bomb.c_str(), dir.File("bomb_converted.dcm").c_str(), 1), 0);
    EXPECT_FALSE(saveFile(bomb.c_str(), dir.File("bomb_saved.dcm").c_str(), 1));
    for (const char* name : {"bomb.bmp", "bomb.jpg", "bomb_converted.dcm", "bomb_saved.dcm"})
        EXPECT_FALSE(fs::exists(dir.File(name))) << name;

    // The same stream with its frame header turned into a comment: no size to check, nothing to decode.
    const size_t frameHeader = bytes.find("\xFF\xC3");
    ASSERT_NE(frameHeader, std::string::npos);
    bytes[frameHeader + 1] = static_cast<char>(0xFE);
    WriteBytes(dir.File("headless.dcm"), bytes);
    const std::string headless = dir.File("headless.dcm");
    EXPECT_FALSE(quordcmtk::ReadPixels(headless, quordcmtk::kUnsigned16, buffers, pixels.size(), &minimum,
                                       &maximum, 0, 1));
    EXPECT_EQ(quordcmtk::ConvertToBmp(headless, dir.File("headless.bmp"), 8), 0);
    EXPECT_EQ(convertFile(headless.c_str(), dir.File("headless_converted.dcm").c_str(), 1), 0);
    for (const char* name : {"headless.bmp", "headless_converted.dcm"})
        EXPECT_FALSE(fs::exists(dir.File(name))) << name;

    // The untouched file still decodes.
    EXPECT_TRUE(quordcmtk::ReadPixels(dir.File("small.dcm"), quordcmtk::kUnsigned16, buffers, pixels.size(),
                                      &minimum, &maximum, 0, 1));
    EXPECT_EQ(quordcmtk::ConvertToBmp(dir.File("small.dcm"), dir.File("small.bmp"), 8), 1);
    EXPECT_EQ(convertFile(dir.File("small.dcm").c_str(), dir.File("small_converted.dcm").c_str(), 1), 1);
}

// A meta header whose group length runs over the first element of the data set, a private one
// past the pixel data: DCMTK reads that element into the meta header, and the rewritten file put it
// ahead of the data set, where the header parse stopped before every other element.
TEST(QuorDcmtkFuzzFindingsTests, ElementsReadIntoTheMetaHeaderStayReadableAfterAWrite) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    std::string bytes = ReadBytes(dir.File("ct.dcm"));
    const std::string groupLength = Le16(0x0002) + Le16(0x0000) + "UL" + Le16(4);
    ASSERT_EQ(bytes.compare(132, groupLength.size(), groupLength), 0);
    const size_t lengthAt = 132 + groupLength.size();
    const uint32_t metaLength =
        static_cast<uint8_t>(bytes[lengthAt]) | static_cast<uint8_t>(bytes[lengthAt + 1]) << 8;
    const std::string stray = Le16(0x7FE1) + Le16(0x0010) + "LO" + Le16(8) + "KESTRANO";
    bytes.insert(lengthAt + 4 + metaLength, stray);
    bytes.replace(lengthAt, 4, Le32(metaLength + static_cast<uint32_t>(stray.size())));
    const std::string path = dir.File("stray.dcm");
    WriteBytes(path, bytes);

    ASSERT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Smith^John"), 1);
    std::string value;
    EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0010, 0x0010, value));
    EXPECT_EQ(value, "Smith^John");
    EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0008, 0x0060, value));
    EXPECT_EQ(value, "CT");
    // The stray element is kept, in the data set (past the pixel data, where header reads stop).
    DcmFileFormat written;
    ASSERT_TRUE(written.loadFile(path.c_str()).good());
    OFString stored;
    EXPECT_TRUE(written.getDataset()->findAndGetOFString(DcmTagKey(0x7FE1, 0x0010), stored).good());
    EXPECT_EQ(stored, "KESTRANO");
    ASSERT_EQ(convertFile(path.c_str(), dir.File("converted.dcm").c_str(), 0), 1);
    EXPECT_TRUE(quordcmtk::ReadValue(dir.File("converted.dcm"), 0x0010, 0x0010, value));
    EXPECT_EQ(value, "Smith^John");
}

// Writes DCMTK makes into files no reader takes back are refused, the file untouched: 24 bytes that
// DCMTK could only read as implicit VR big endian (a syntax DICOM does not have), and a bare data set
// opening with a sequence of group 0002 (read as a meta header, written with a wrong group length).
TEST(QuorDcmtkFuzzFindingsTests, WritesThatDoNotReadBackAreRefused) {
    TempDir dir;
    const std::string bytes(
        "\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0e\x00\x00\x00\x00\x00",
        24);
    const std::string path = dir.File("guess.dcm");
    WriteBytes(path, bytes);
    EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Smith^John"), 0);
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_FALSE(saveFile(path.c_str(), dir.File("saved.dcm").c_str(), 0));
    EXPECT_FALSE(fs::exists(dir.File("saved.dcm")));

    const std::string metaSequence = Sequence(0x0002, 0x1220, "") + Element(0x0004, 0x1430, "IMAGE ");
    WriteBytes(path, metaSequence);
    EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Smith^John"), 0);
    EXPECT_EQ(ReadBytes(path), metaSequence);
}

// DCMTK's parse recurses once per nested sequence: 20000 levels (640 KB) ran it out of stack. Files
// nested beyond 128 levels are refused before it parses them; real nesting still reads.
TEST(QuorDcmtkFuzzFindingsTests, SequencesNestedTooDeepAreRefused) {
    TempDir dir;
    auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += Le16(0x0008) + Le16(0x1140) + Le32(0xFFFFFFFF) + Le16(0xFFFE) + Le16(0xE000) +
                    Le32(0xFFFFFFFF);
            close += Le16(0xFFFE) + Le16(0xE00D) + Le32(0) + Le16(0xFFFE) + Le16(0xE0DD) + Le32(0);
        }
        // The name at the top level, after the nest: values are read from the top level only.
        return open + Element(0x0010, 0x0020, "INNER ") + close + Element(0x0010, 0x0010, "Deep^Name ");
    };
    struct Case {
        int levels;
        bool read;
    } cases[] = {{100, true}, {129, false}, {20000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const std::string path = dir.File("nested.dcm");
        WriteBytes(path, nested(c.levels));
        std::string value;
        EXPECT_EQ(quordcmtk::ReadValue(path, 0x0010, 0x0010, value), c.read);
        EXPECT_EQ(value, c.read ? "Deep^Name" : "");
        if (!c.read) CallEveryEntry(path, dir.File("out"));
    }
}

// A Patient's Name stored with a VR DCMTK cannot name: the element write put the new name into it
// as a list of byte values ("0f\00") and reported success. The element is made again as PN.
TEST(QuorDcmtkFuzzFindingsTests, ElementsOfUnknownVrTakeTheWrittenText) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    std::string bytes = ReadBytes(dir.File("ct.dcm"));
    const std::string name = Le16(0x0010) + Le16(0x0010) + "PN";
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    for (const char* vr : {"\x01\x02", "UN"}) {
        SCOPED_TRACE(vr);
        std::string damaged = bytes;
        damaged.replace(at + 4, 2, vr);
        if (std::string(vr) == "UN") {  // reserved bytes, then the length in 32 bits
            damaged.insert(at + 6, Le16(0));
            damaged.insert(at + 10, Le16(0));
        }
        const std::string path = dir.File("damaged.dcm");
        WriteBytes(path, damaged);
        ASSERT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Smith^John"), 1);
        std::string value;
        EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0010, 0x0010, value));
        EXPECT_EQ(value, "Smith^John");
    }
}

}  // namespace
