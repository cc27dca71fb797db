// The data set of a file as a copy carries it: every element encoded again, texts in UTF-8 under no
// character set of their own.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deflated_files.h"
#include "fixtures.h"
#include "limited_heap.h"
#include "long_values.h"

namespace {
using namespace kestrano::testing;

// The tags of the top-level elements read, and the item of the sequence (0054,0016) parsed back.
std::set<uint32_t> Tags(const std::vector<quordcmtk::EncodedElement>& elements) {
    std::set<uint32_t> tags;
    for (const auto& e : elements) tags.insert(static_cast<uint32_t>(e.group) << 16 | e.element);
    return tags;
}

DcmItem* ParsedItem(const std::vector<quordcmtk::EncodedElement>& elements, DcmDataset& holder) {
    std::string bytes;
    for (const auto& e : elements) bytes += e.bytes;
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    holder.transferInit();
    const OFCondition status = holder.read(stream, EXS_LittleEndianExplicit);
    holder.transferEnd();
    DcmItem* item = nullptr;
    if (status.good()) static_cast<void>(holder.findAndGetSequenceItem(DcmTagKey(0x0054, 0x0016), item, 0));
    return item;
}

}  // namespace

TEST(QuorDcmtkCopyTests, EveryElementInUtf8) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.values.insert(f.values.end(), {{"0008,0005", "ISO_IR 100"},
                                     {"0008,1070", "Operator"},
                                     {"0010,1000", "OTHER-ID"},
                                     {"0018,1030", "Protocol"},
                                     {"0008,0070", "Acme"},
                                     {"0009,0010", "PRIVATE"},
                                     {"0009,1001", "private value"}});
    WriteDicom(dir.File("ct.dcm"), f);
    {
        // A sequence item of its own character set, with a name and a private value in it.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("ct.dcm").c_str()).good());
        DcmItem* item = nullptr;
        ASSERT_TRUE(file.getDataset()->findOrCreateSequenceItem(DcmTagKey(0x0054, 0x0016), item, 0).good());
        item->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        item->putAndInsertString(DCM_Radiopharmaceutical, "Fluor\xe9");
        item->putAndInsertString(DCM_OperatorsName, "Nurse^Jo");
        item->putAndInsertString(DcmTagKey(0x0011, 0x0010), "PRIVATE");
        auto* secret = new DcmLongString(DcmTag(DcmTagKey(0x0011, 0x1001), EVR_LO));
        ASSERT_TRUE(secret->putString("secret").good());
        ASSERT_TRUE(item->insert(secret).good());
        ASSERT_TRUE(file.saveFile(dir.File("ct.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    std::vector<quordcmtk::EncodedElement> elements;
    std::string lossy = "x";
    ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(dir.File("ct.dcm"), elements, &lossy));
    EXPECT_EQ(lossy, "");
    const std::set<uint32_t> tags = Tags(elements);
    for (const uint32_t t :
         {0x00081070u, 0x00101000u, 0x00181030u, 0x00080070u, 0x00090010u, 0x00091001u, 0x00100010u})
        EXPECT_TRUE(tags.count(t)) << std::hex << t;
    for (const uint32_t t : {0x00080005u, 0x00020010u}) EXPECT_FALSE(tags.count(t)) << std::hex << t;
    DcmDataset holder;
    DcmItem* item = ParsedItem(elements, holder);
    ASSERT_NE(item, nullptr);
    // The item's texts are UTF-8, and it declares no character set of its own any more.
    OFString text;
    EXPECT_TRUE(item->findAndGetOFString(DCM_Radiopharmaceutical, text).good());
    EXPECT_EQ(std::string(text.c_str()), "Fluor\xC3\xA9");
    EXPECT_FALSE(item->tagExists(DCM_SpecificCharacterSet));
    EXPECT_TRUE(item->tagExists(DCM_OperatorsName));
    EXPECT_TRUE(item->tagExists(DcmTagKey(0x0011, 0x1001)));
    std::vector<quordcmtk::EncodedElement> none;
    EXPECT_FALSE(quordcmtk::ReadDataSetForCopy(dir.File("missing.dcm"), none));
    EXPECT_TRUE(none.empty());
}

// A long text the parse left in the file is carried in UTF-8 as a whole read of it reads it, its odd
// length padded with a space: ASCII, a single-byte set (its bytes across the pieces it is read in, a
// byte the set lacks reading the whole as Latin-1), code extensions, UTF-8.
TEST(QuorDcmtkCopyTests, ALongTextIsCarriedInUtf8AsAWholeReadReadsIt) {
    TempDir dir;
    const std::string latin = std::string(1 << 20, 'a') + "\xE9\xE8" + std::string(5000, '\xF4') + "z";
    const struct {
        const char* what;
        std::string characterSet, bytes;
    } rows[] = {
        {"ASCII of an odd length", "ISO_IR 100", std::string(5001, 'q')},
        {"Latin-1 across pieces", "ISO_IR 100", latin},
        {"Latin-2", "ISO_IR 101", std::string(4999, '\xB1') + "ab"},
        {"a byte Arabic lacks", "ISO_IR 127", std::string((1 << 20) + 10, '\xC7') + "\xA1"},
        {"Greek", "ISO_IR 126", std::string(6000, '\xE1')},
        {"code extensions", "\\ISO 2022 IR 87", "Yamada=\x1b$B;3ED\x1b(B" + std::string(5000, ' ')},
        {"UTF-8", "ISO_IR 192", std::string(3000, 'x') + std::string(2000, '\xC3') + "\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DicomFixture f = CtFixture();
        f.values.push_back({"0008,0005", row.characterSet});
        const std::string path = dir.File("text.dcm");
        WriteWithLongValues(path, f, {{0x0040, 0xA160, "UT", 0, row.bytes}});
        std::string expected;
        static_cast<void>(quordcmtk::DecodeText(row.characterSet, row.bytes, "UT", expected));
        if (expected.size() % 2 != 0) expected += ' ';
        quordcmtk::ReleaseCachedFile();
        std::vector<quordcmtk::EncodedElement> elements;
        ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(path, elements)) << quordcmtk::ValueReadRefusal();
        bool carried = false;
        for (const quordcmtk::EncodedElement& e : elements) {
            if (e.group != 0x0040 || e.element != 0xA160) continue;
            carried = true;
            ASSERT_GE(e.bytes.size(), 12u);
            const uint32_t length = static_cast<uint8_t>(e.bytes[8]) | static_cast<uint8_t>(e.bytes[9]) << 8 |
                                    static_cast<uint8_t>(e.bytes[10]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(e.bytes[11])) << 24;
            EXPECT_EQ(length, expected.size());
            EXPECT_TRUE(e.bytes.substr(12) == expected);
        }
        EXPECT_TRUE(carried);
    }
}

// A copy resampled from a file's pixels carries what the file measures in them onto its own grid:
// the spacings scaled by the span, the ultrasound regions moved (corners kept inside the copy,
// a reference pixel outside it moved all the same) with their deltas scaled. Without a grid they
// stay as the file holds them.
TEST(QuorDcmtkCopyTests, ResampledCopyCarriesPixelMeasuresOnItsGrid) {
    TempDir dir;
    DicomFixture f = UsFixture();
    f.rows = f.columns = 8;
    f.values.push_back({"0018,1164", "0.1\\0.2"});
    WriteDicom(dir.File("us.dcm"), f);
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("us.dcm").c_str()).good());
        DcmItem* region = nullptr;
        ASSERT_TRUE(
            file.getDataset()->findOrCreateSequenceItem(DCM_SequenceOfUltrasoundRegions, region, 0).good());
        region->putAndInsertUint32(DCM_RegionLocationMinX0, 2);
        region->putAndInsertUint32(DCM_RegionLocationMinY0, 3);
        region->putAndInsertUint32(DCM_RegionLocationMaxX1, 7);
        region->putAndInsertUint32(DCM_RegionLocationMaxY1, 9);
        region->putAndInsertSint32(DCM_ReferencePixelX0, 5);
        region->putAndInsertSint32(DCM_ReferencePixelY0, -3);
        region->putAndInsertFloat64(DCM_PhysicalDeltaX, 0.01);
        region->putAndInsertFloat64(DCM_PhysicalDeltaY, 0.02);
        ASSERT_TRUE(file.saveFile(dir.File("us.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    struct Case {
        const char* what;
        bool regrid;
        const char* spacing;
        Uint32 minX, minY, maxX, maxY;
        Sint32 refX, refY;
        double deltaX, deltaY;
    };
    const Case cases[] = {
        {"the file's grid", false, "0.1\\0.2", 2, 3, 7, 9, 5, -3, 0.01, 0.02},
        {"2 x 2 pixels in one, 4 x 4", true, "0.2\\0.4", 1, 1, 3, 3, 2, -2, 0.02, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quordcmtk::PixelGrid grid;
        grid.across = grid.down = 2.0;
        grid.columns = grid.rows = 4;
        std::vector<quordcmtk::EncodedElement> elements;
        ASSERT_TRUE(
            quordcmtk::ReadDataSetForCopy(dir.File("us.dcm"), elements, nullptr, c.regrid ? &grid : nullptr));
        std::string bytes;
        for (const auto& e : elements) bytes += e.bytes;
        DcmDataset data;
        DcmInputBufferStream stream;
        stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
        stream.setEos();
        data.transferInit();
        ASSERT_TRUE(data.read(stream, EXS_LittleEndianExplicit).good());
        data.transferEnd();
        OFString spacing;
        EXPECT_TRUE(data.findAndGetOFStringArray(DCM_ImagerPixelSpacing, spacing).good());
        EXPECT_EQ(spacing, c.spacing);
        DcmItem* region = nullptr;
        ASSERT_TRUE(data.findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, region, 0).good());
        Uint32 minX = 0, minY = 0, maxX = 0, maxY = 0;
        Sint32 refX = 0, refY = 0;
        Float64 deltaX = 0.0, deltaY = 0.0;
        region->findAndGetUint32(DCM_RegionLocationMinX0, minX);
        region->findAndGetUint32(DCM_RegionLocationMinY0, minY);
        region->findAndGetUint32(DCM_RegionLocationMaxX1, maxX);
        region->findAndGetUint32(DCM_RegionLocationMaxY1, maxY);
        region->findAndGetSint32(DCM_ReferencePixelX0, refX);
        region->findAndGetSint32(DCM_ReferencePixelY0, refY);
        region->findAndGetFloat64(DCM_PhysicalDeltaX, deltaX);
        region->findAndGetFloat64(DCM_PhysicalDeltaY, deltaY);
        EXPECT_EQ(std::vector<Uint32>({minX, minY, maxX, maxY}),
                  std::vector<Uint32>({c.minX, c.minY, c.maxX, c.maxY}));
        EXPECT_EQ(refX, c.refX);
        EXPECT_EQ(refY, c.refY);
        EXPECT_DOUBLE_EQ(deltaX, c.deltaX);
        EXPECT_DOUBLE_EQ(deltaY, c.deltaY);
    }
}

// The values of one frame from the functional groups: a shared one first, else the frame's own;
// whether every frame has it; nothing from a file without groups.
TEST(QuorDcmtkCopyTests, FrameValuesFromTheFunctionalGroups) {
    TempDir dir;
    WriteDicom(dir.File("plain.dcm"), MultiFrameFixture(2));
    WriteDicom(dir.File("groups.dcm"), MultiFrameFixture(2));
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("groups.dcm").c_str()).good());
        DcmDataset* data = file.getDataset();
        DcmItem* shared = nullptr;
        ASSERT_TRUE(data->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0).good());
        DcmItem* measures = nullptr;
        ASSERT_TRUE(shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, measures, 0).good());
        measures->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        for (int frame = 0; frame < 2; ++frame) {
            DcmItem* own = nullptr;
            ASSERT_TRUE(
                data->findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, own, frame).good());
            DcmItem* plane = nullptr;
            ASSERT_TRUE(own->findOrCreateSequenceItem(DCM_PlanePositionSequence, plane, 0).good());
            plane->putAndInsertString(DCM_ImagePositionPatient, frame == 0 ? "0\\0\\0" : "0\\0\\5");
            DcmItem* values = nullptr;
            ASSERT_TRUE(
                own->findOrCreateSequenceItem(DCM_PixelValueTransformationSequence, values, 0).good());
            values->putAndInsertString(DCM_RescaleSlope, "2.5");
            values->putAndInsertString(DCM_RescaleIntercept, frame == 0 ? "0" : "-10");
        }
        ASSERT_TRUE(file.saveFile(dir.File("groups.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    const std::vector<quordcmtk::Tag> tags = {
        {0x0028, 0x0030}, {0x0020, 0x0032}, {0x0028, 0x1053}, {0x0028, 0x1052}, {0x0018, 0x0050}};
    std::vector<std::string> values;
    std::vector<bool> same;
    ASSERT_TRUE(quordcmtk::ReadFrameValues(dir.File("groups.dcm"), 0, tags, values, &same));
    EXPECT_EQ(values, std::vector<std::string>({"0.5\\0.5", "0\\0\\0", "2.5", "0", ""}));
    EXPECT_EQ(same, std::vector<bool>({true, false, true, false, true}));
    ASSERT_TRUE(quordcmtk::ReadFrameValues(dir.File("groups.dcm"), 1, tags, values));
    EXPECT_EQ(values[1], "0\\0\\5");
    EXPECT_FALSE(quordcmtk::ReadFrameValues(dir.File("plain.dcm"), 0, tags, values, &same));
    EXPECT_TRUE(values.empty());
}

namespace {

// The elements as DCMTK prints them, without the lines that name the transfer syntax read.
std::string Printed(DcmItem& item) {
    std::ostringstream text;
    item.print(text);
    std::istringstream lines(text.str());
    std::string line, elements;
    while (std::getline(lines, line))
        if (line.rfind("#", 0) != 0) elements += line + "\n";
    return elements;
}

// A deflated file (a report of nested sequences) is handed to readers of a file's bytes inflated: the same
// data set as DCMTK parses from the deflated file, as stored, after the file's own meta header naming
// explicit VR little endian (its group length counted anew). A file whose deflate data are cut short is
// refused, with why.
TEST(QuorDcmtkCopyTests, ADeflatedFileIsReadInflatedAsStored) {
    TempDir dir;
    const std::string plain = dir.File("report.dcm"), deflated = dir.File("report-deflated.dcm");
    WriteNumericReport(plain, deflated, 20);
    DcmFileFormat expected;
    ASSERT_TRUE(expected.loadFile(deflated.c_str()).good());

    std::vector<uint8_t> bytes;
    std::string why = "unset";
    ASSERT_TRUE(quordcmtk::InflatedFileBytes(deflated, bytes, &why)) << why;
    EXPECT_EQ(why, "");
    const std::string inflated = dir.File("inflated.dcm");
    std::ofstream(inflated, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    DcmFileFormat read;
    ASSERT_TRUE(read.loadFile(inflated.c_str()).good());
    EXPECT_EQ(read.getDataset()->getOriginalXfer(), EXS_LittleEndianExplicit);
    EXPECT_EQ(Printed(*read.getDataset()), Printed(*expected.getDataset()));
    OFString syntax, instance, expectedInstance;
    read.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    read.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, instance);
    expected.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, expectedInstance);
    EXPECT_EQ(syntax, UID_LittleEndianExplicitTransferSyntax);
    EXPECT_EQ(instance, expectedInstance);

    std::ifstream in(deflated, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir.File("cut.dcm"), std::ios::binary)
        .write(whole.data(), static_cast<std::streamsize>(whole.size() * 2 / 3));
    EXPECT_FALSE(quordcmtk::InflatedFileBytes(dir.File("cut.dcm"), bytes, &why));
    EXPECT_NE(why, "");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(quordcmtk::InflatedFileBytes(plain, bytes, &why));
    EXPECT_EQ(why, "its data set is not deflated");

    // Deflate data that stop between two elements, without the stream's end: cut short as well,
    // though every element read is whole. The same elements in an ended stream are a data set.
    std::ifstream plainIn(plain, std::ios::binary);
    const std::string plainBytes((std::istreambuf_iterator<char>(plainIn)), std::istreambuf_iterator<char>());
    const auto dataSetStart = [](const std::string& file) {
        return 144 + (static_cast<uint8_t>(file[140]) | static_cast<uint8_t>(file[141]) << 8);
    };
    const std::string dataSet = plainBytes.substr(dataSetStart(plainBytes));
    size_t cut = 0;
    for (int element = 0; element < 4; ++element) {  // explicit VR little endian
        const std::string vr = dataSet.substr(cut + 4, 2);
        const bool wide = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
        const auto byte = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(dataSet[at])); };
        cut += wide ? 12 + (byte(cut + 8) | byte(cut + 9) << 8 | byte(cut + 10) << 16)
                    : 8 + (byte(cut + 6) | byte(cut + 7) << 8);
    }
    const std::string head = whole.substr(0, dataSetStart(whole));
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended" : "not ended");
        const std::string path = dir.File(ended ? "four-elements.dcm" : "cut-between.dcm");
        WriteDeflated(path, head, {{dataSet.substr(0, cut), 1}}, ended);
        why = "unset";
        EXPECT_EQ(quordcmtk::InflatedFileBytes(path, bytes, &why), ended);
        EXPECT_EQ(why.empty(), ended) << why;
        if (ended)
            EXPECT_EQ(std::string(bytes.end() - static_cast<long>(cut), bytes.end()), dataSet.substr(0, cut));
        else
            EXPECT_TRUE(bytes.empty());
    }
}

// The copy's read takes the parse over and each element gives its place up once encoded: a data set
// of many elements is read at about its parse's cost, never the parse and its encodings whole
// together; counted by the allocator (the sanitizers' heap too).
TEST(QuorDcmtkCopyTests, TheReadHoldsTheParseOrItsEncodingsNeverBoth) {
    TempDir dir;
    std::string elements;
    for (uint32_t i = 0; i < 150'000; ++i)
        elements += ExplicitElement(static_cast<uint16_t>(0x0029 + 2 * (i / 0xF000)),
                                    static_cast<uint16_t>(0x1000 + i % 0xF000), "LO", 0);
    const std::string path = dir.File("copy.dcm");
    WriteWithLongValues(path, CtFixture(), {{0, 0, "", 0, elements, true}});
    quordcmtk::ReleaseCachedFile();
    size_t parse = 0, copy = 0;
    {
        LimitedHeap heap(LimitedHeap::LiveBytes{std::numeric_limits<size_t>::max()});
        std::string modality;
        ASSERT_TRUE(quordcmtk::ReadValue(path, 0x0008, 0x0060, modality));
        parse = heap.PeakBytes();
        quordcmtk::ReleaseCachedFile();
    }
    std::vector<quordcmtk::EncodedElement> read;
    {
        LimitedHeap heap(LimitedHeap::LiveBytes{std::numeric_limits<size_t>::max()});
        ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(path, read)) << quordcmtk::ValueReadRefusal();
        copy = heap.PeakBytes();
    }
    EXPECT_GT(read.size(), size_t{150'000});
    EXPECT_LT(copy, parse + parse / 10) << "the parse's " << parse;
}

// Deflate data that stop 64 bytes into pixel data declared 1 GiB long hold those 64 bytes: the copy
// grows by what was inflated, and the file is refused for what it is, without a large block.
TEST(QuorDcmtkCopyTests, ADeflatedDataSetCutShortCostsWhatItHolds) {
    TempDir dir;
    DicomFixture set = RtStructFixture();
    set.values = {{"0028,0002", "1"},     {"0028,0004", "MONOCHROME2"}, {"0028,0008", "4"},
                  {"0028,0010", "16384"}, {"0028,0011", "16384"},       {"0028,0100", "8"},
                  {"0028,0101", "8"},     {"0028,0102", "7"},           {"0028,0103", "0"}};
    const DeflatedParts parts = DeflatedFixture(set);
    const std::string path = dir.File("cut.dcm");
    WriteDeflated(
        path, parts.head,
        {{parts.dataSet + ExplicitElement(0x7FE0, 0x0010, "OB", 1u << 30, std::string(64, '\0')), 1}}, false);
    std::vector<uint8_t> bytes;
    std::string why;
    {
        LimitedHeap heap(LimitedHeap::BlocksFrom{size_t{16} << 20});
        EXPECT_FALSE(quordcmtk::InflatedFileBytes(path, bytes, &why));
        EXPECT_FALSE(heap.Failed());
    }
    EXPECT_EQ(why, "element (7FE0,0010) of its deflated data set is declared longer than the data left");
    EXPECT_TRUE(bytes.empty());
}

}  // namespace

// A value whose length is no whole number of its values (an FD of 4,098 bytes, which DCMTK reads as
// 512 numbers and writes again whole) is carried as the file holds it, read where the parse read it
// or from the file later: a copy never leaves out what it cannot encode and answers that it read
// the file.
TEST(QuorDcmtkCopyTests, AValueOfAnOddLengthIsCarriedWhole) {
    TempDir dir;
    std::string pattern(8193, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + 1);
    // A value's length no whole number of its values, or odd, left in the file or read: carried
    // whole, an odd one padded with a zero, alone or in items (whose encoding is made at once).
    const struct {
        const char* vr;
        uint32_t length;
        uint32_t items;  // 0: the value alone
    } rows[] = {{"FD", 4098, 0}, {"FD", 10, 0}, {"OB", 4097, 0}, {"OB", 8193, 3}, {"OB", 9, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.vr) + " " + std::to_string(row.length) + " in " +
                     std::to_string(row.items));
        const std::string path = dir.File("odd.dcm");
        const std::string value = pattern.substr(0, row.length);
        const bool wide = std::string(row.vr) == "OB";
        const size_t header = wide ? 12 : 8;
        std::string carried = value;
        if (row.length % 2 != 0) carried += '\0';
        std::vector<LongValue> values;
        if (row.items == 0) {
            values = {{0x0021, 0x0010, "LO", 0, "KESTRANO"}, {0x0021, 0x1000, row.vr, 0, value}};
        } else {
            values = {
                {0x0021, 0x0010, "LO", 0, "KESTRANO"},
                ItemsEachHolding(0x0021, 0x1001, row.items, {0x0021, 0x1000, row.vr, row.length, {}}, 'v')};
            carried = std::string(row.length, 'v') + (row.length % 2 != 0 ? std::string(1, '\0') : "");
        }
        WriteWithLongValues(path, CtFixture(), values);
        quordcmtk::ReleaseCachedFile();
        std::vector<quordcmtk::EncodedElement> elements;
        ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(path, elements)) << quordcmtk::ValueReadRefusal();
        bool found = false;
        for (const quordcmtk::EncodedElement& e : elements) {
            if (e.group != 0x0021 || e.element != (row.items == 0 ? 0x1000 : 0x1001)) continue;
            found = true;
            if (row.items == 0) {
                EXPECT_EQ(e.bytes.size(), header + carried.size());
                EXPECT_EQ(e.bytes.substr(header), carried);
                continue;
            }
            // Each item: its header, its creator, then the value's header and the value.
            const size_t item = 8 + 8 + 8 + header + carried.size();
            ASSERT_EQ(e.bytes.size(), 12 + row.items * item);
            for (uint32_t i = 0; i < row.items; ++i)
                EXPECT_EQ(e.bytes.substr(12 + i * item + item - carried.size(), carried.size()), carried);
        }
        EXPECT_TRUE(found);
    }
}
