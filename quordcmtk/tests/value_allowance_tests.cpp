// What a road reads of a file after its parse: the parse leaves each value longer than 4,096 bytes in
// the file, and every read of one later (of any VR: a text, a number, a binary value written as text,
// the values a conversion, a copy or a DICOMDIR's read loads) is weighed in the form it is held
// before it is read, against one allowance beside the parse, refused past it naming the element, and
// read from the file as the parse saw it. The shapes are holes of sparse files: a file of a few
// kilobytes on disk declaring gigabytes.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/qd_value_reads.h"
#include "fixtures.h"
#include "limited_heap.h"
#include "long_sequences.h"
#include "long_values.h"
#include "quordcmtk_test_util.h"

namespace {

using namespace kestrano::testing;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The first line every refusal for what a read would cost opens with.
constexpr char kCostlier[] = "reading it would cost more than this program allows: ";

// A road refused a file for what reading it would cost, naming one of the elements.
::testing::AssertionResult RefusedNaming(const std::string& refusal,
                                         const std::vector<std::string>& elements) {
    const size_t line = refusal.find('\n');
    bool named = false;
    for (const std::string& element : elements)
        named = named ||
                (line != std::string::npos && refusal.substr(0, line).find(element) != std::string::npos);
    if (refusal.rfind(kCostlier, 0) != 0 || !named)
        return ::testing::AssertionFailure() << "refusal: " << refusal;
    // The figures follow on the next line, grouped by three.
    if (refusal.find(" bytes, ", line) == std::string::npos || refusal.find(',', line) == std::string::npos)
        return ::testing::AssertionFailure() << "figures: " << refusal;
    return ::testing::AssertionSuccess();
}

// What a road does with a shape: takes it, refuses it naming the element, or is not run (it would
// read hundreds of megabytes, as a valid file of that size would have it do).
enum class Outcome { kTaken, kRefused, kNotRun };
constexpr Outcome T = Outcome::kTaken, R = Outcome::kRefused, N = Outcome::kNotRun;

// The roads of an image, in the order of Shape::outcomes.
enum RoadIndex { kValueRead, kOtherValues, kShown, kConversion, kCopy, kExport, kDicomdir, kRoads };
constexpr const char* kRoadNames[kRoads] = {"value read",  "other values", "shown read",         "conversion",
                                            "copy's read", "export",       "DICOMDIR's creation"};

struct Shape {
    const char* name;
    std::vector<LongValue> values;
    bool implicit = false;
    bool deflated = false;
    std::vector<quordcmtk::Tag> asked;  // what the value read and the shown read ask for
    std::vector<std::string> named;     // the elements a refusal may name
    Outcome outcomes[kRoads];
};

// Runs a road on the file (in its own folder) and says whether it took it; why receives the refusal.
bool RunRoad(int road, const Shape& shape, const fs::path& file, std::string& why) {
    const fs::path folder = file.parent_path();
    std::vector<std::string> values;
    bool taken = false;
    switch (road) {
        case kValueRead: taken = quordcmtk::ReadValues(file, shape.asked, values); break;
        case kOtherValues:
            // What the image model asks besides: Modality, SOP Instance UID, Rows.
            taken =
                quordcmtk::ReadValues(file, {{0x0008, 0x0060}, {0x0008, 0x0018}, {0x0028, 0x0010}}, values);
            break;
        case kShown:
            taken = quordcmtk::ReadShownValues(file, shape.asked, quordcmtk::kShownValueBytes, values);
            for (const std::string& value : values) EXPECT_LE(value.size(), quordcmtk::kShownValueBytes + 3);
            break;
        case kConversion:
            taken = convertFile(file.c_str(), (folder / "converted.dcm").c_str(), 1) == 1;
            break;
        case kCopy: {
            std::vector<quordcmtk::EncodedElement> elements;
            taken = quordcmtk::ReadDataSetForCopy(file, elements);
            break;
        }
        case kExport: taken = quordcmtk::ConvertToBmp(file, (folder / "picture.bmp").string(), 0) == 1; break;
        case kDicomdir: {
            std::vector<std::string> leftOut;
            const short result = quordcmtk::CreateDicomdir(
                folder.string(), (folder.parent_path() / "DICOMDIR").string(), &leftOut);
            taken = result == 0 && leftOut.empty();
            if (!leftOut.empty()) why = leftOut.front().substr(leftOut.front().find(": ") + 2);
            return taken;
        }
        default: break;
    }
    why = quordcmtk::ValueReadRefusal();
    return taken;
}

// Every hostile shape is refused, naming the element, by every road that would read the value it
// holds, before a byte of it is read (under a heap of a few megabytes more than the file's parse);
// the roads that need none of it take the file: an image whose private blob of a gigabyte cannot be
// read still opens, exports and is indexed.
TEST(QuorDcmtkValueAllowance, EveryRoadWeighsWhatItReadsOfEveryShape) {
    using Names = std::vector<std::string>;
    const std::vector<Shape> shapes = {
        // Pixel Spacing stored as UN (read with its dictionary VR, DS): what the image model needs.
        {"Pixel Spacing of 320 MiB",
         {{0x0028, 0x0030, "UN", 320 * kMiB, {}}},
         false,
         false,
         {{0x0028, 0x0030}},
         Names{"Pixel Spacing (0028,0030)"},
         {R, T, T, R, R, T, R}},
        // A palette's table read as the tag list reads group 0028.
        {"palette table of 320 MiB",
         {{0x0028, 0x1201, "OW", 320 * kMiB, {}}},
         false,
         false,
         {{0x0028, 0x1201}},
         Names{"Red Palette Color Lookup Table Data (0028,1201)"},
         {R, T, T, R, R, T, T}},
        {"private value of 1 GiB",
         {{0x0021, 0x0FFE, "OB", 1024 * kMiB, {}}},
         false,
         false,
         {{0x0021, 0x0FFE}},
         Names{"element (0021,0FFE)"},
         {R, T, T, R, R, T, T}},
        // Implicit VR: texts the dictionary names, whose length no 16-bit field bounds; each under what
        // a value may weigh alone, all of them past it.
        {"four implicit texts of 90 MiB",
         {{0x0008, 0x1030, "", 90 * kMiB, {}},
          {0x0008, 0x103E, "", 90 * kMiB, {}},
          {0x0010, 0x0010, "", 90 * kMiB, {}},
          {0x0010, 0x1040, "", 90 * kMiB, {}}},
         true,
         false,
         {{0x0008, 0x1030}, {0x0008, 0x103E}, {0x0010, 0x0010}, {0x0010, 0x1040}},
         Names{"Study Description (0008,1030)", "Series Description (0008,103E)", "Patient Name (0010,0010)",
               "Patient Address (0010,1040)"},
         {R, T, T, R, R, T, R}},
        // Deflated: its values are inflated with the parse, weighed by the walk; written as text they
        // would take twelve times their bytes.
        {"deflated palette table of 24 MiB",
         {{0x0028, 0x1201, "OW", 24 * kMiB, {}}},
         false,
         true,
         {{0x0028, 0x1201}},
         Names{"Red Palette Color Lookup Table Data (0028,1201)"},
         {R, T, T, N, N, T, T}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempDir dir;
        fs::create_directories(dir.path() / "IMAGES");
        const fs::path file = dir.path() / "IMAGES" / "IM1";
        DicomFixture fixture = CtFixture();
        if (shape.implicit) fixture.syntax = Syntax::kImplicitLittle;
        WriteWithLongValues(file, fixture, shape.values, shape.deflated);
        for (int road = 0; road < kRoads; ++road) {
            if (shape.outcomes[road] == N) continue;
            SCOPED_TRACE(kRoadNames[road]);
            quordcmtk::ReleaseCachedFile();
            std::string why;
            bool taken = false;
            {
                // Enough for the file's parse (the deflated one holds its 24 MiB), never for a value.
                LimitedHeap heap(LimitedHeap::LiveBytes{shape.deflated ? 64 * kMiB : 16 * kMiB});
                taken = RunRoad(road, shape, file, why);
                EXPECT_FALSE(heap.Failed()) << heap.PeakBytes() << " bytes";
            }
            EXPECT_EQ(taken, shape.outcomes[road] == T) << why;
            if (shape.outcomes[road] == R) {
                EXPECT_TRUE(RefusedNaming(why, shape.named));
            }
        }
    }
}

// The DICOMDIR's full read and its XML load every value they show: two texts of 512 MiB in a record,
// and 300 tags of 16,383 values each (DCMTK takes 60 to 110 ns a byte writing them as text), are
// refused naming the element, before a byte of them is read; the read for the values shown, which
// reads neither, takes them; a record's text of 16 KiB is read whole by every read.
TEST(QuorDcmtkValueAllowance, DicomdirReadsWeighTheValuesTheyShow) {
    std::vector<LongValue> tags;
    for (uint16_t k = 0; k < 300; ++k)
        tags.push_back({0x0041, static_cast<uint16_t>(0x1000 + k), "AT", 65532, {}});
    const struct Case {
        const char* name;
        std::vector<LongValue> values;
        std::string named;  // the element the reads name; empty: read whole
    } cases[] = {
        {"two texts of 512 MiB",
         {{0x0040, 0x1400, "UT", 512 * kMiB, {}}, {0x0040, 0x1401, "UT", 512 * kMiB, {}}},
         "(0040,1400) within (0004,1220)"},
        {"300 tags of 16,383 values", tags, "within (0004,1220)"},
        {"a text of 16 KiB", {{0x0040, 0x1400, "UT", 0, std::string(16 * 1024, 'x')}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.path() / "PAT1");
        WriteDicom(dir.path() / "PAT1" / "IM1", CtFixture());
        const std::string dicomdir = dir.File("DICOMDIR");
        ASSERT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), dicomdir), 0);
        AddToLastRecord(dicomdir, c.values);
        quordcmtk::DicomdirNodes nodes;
        std::string read, xml;
        bool readWhole = false, written = false;
        {
            LimitedHeap heap(LimitedHeap::LiveBytes{8 * kMiB});
            readWhole = quordcmtk::ReadDicomdirNodes(dicomdir, nodes, nullptr, &read);
            written = quordcmtk::DicomdirToXml(dicomdir, dir.File("DICOMDIR.xml"), &xml);
            EXPECT_FALSE(heap.Failed()) << heap.PeakBytes() << " bytes";
        }
        if (c.named.empty()) {
            ASSERT_TRUE(readWhole) << read;
            EXPECT_TRUE(written) << xml;
            bool found = false;
            for (const quordcmtk::DicomdirNode& node : nodes.records.back().nodes)
                found = found || (node.tag == "0040,1400" && node.text == std::string(16 * 1024, 'x'));
            EXPECT_TRUE(found);
        } else {
            EXPECT_FALSE(readWhole);
            EXPECT_TRUE(RefusedNaming(read, {c.named}));
            EXPECT_FALSE(written);
            EXPECT_TRUE(RefusedNaming(xml, {c.named}));
        }
        const quordcmtk::DicomdirShown shown{{{0x0004, 0x1500}}, {"IMAGE"}};
        std::string why;
        EXPECT_TRUE(quordcmtk::ReadDicomdirNodes(dicomdir, nodes, &shown, &why)) << why;
    }
}

// Real files whose values the parse leaves in the file (Siemens' private headers of tens of
// kilobytes, an overlay, a waveform of 240,000 bytes) read on every road: each such value's text is
// DCMTK's, written a block at a time from the file; shown, its start, no more read; the file
// converts and is copied.
TEST(QuorDcmtkValueAllowance, RealLongValuesReadAsDcmtkWritesThem) {
    std::vector<fs::path> files;
    for (const fs::path& folder : RealSampleFolders())
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    TempDir dir;
    size_t long_values = 0;
    for (const fs::path& path : files) {
        DcmFileFormat reference;
        if (reference.loadFile(path.c_str()).bad()) continue;
        std::vector<quordcmtk::Tag> tags;
        std::vector<std::string> expected;
        for (DcmObject* o = reference.getDataset()->nextInContainer(nullptr); o != nullptr;
             o = reference.getDataset()->nextInContainer(o)) {
            auto* element = static_cast<DcmElement*>(o);
            if (element->getTag() >= DCM_PixelData || !element->isLeaf() || element->getLengthField() <= 4096)
                continue;
            OFString text;
            element->getOFStringArray(text);
            tags.push_back({element->getGTag(), element->getETag()});
            expected.emplace_back(text.c_str(), text.length());
        }
        if (tags.empty()) continue;
        SCOPED_TRACE(path.string());
        quordcmtk::ReleaseCachedFile();
        std::vector<std::string> values, shown;
        ASSERT_TRUE(quordcmtk::ReadValues(path, tags, values)) << quordcmtk::ValueReadRefusal();
        ASSERT_TRUE(quordcmtk::ReadShownValues(path, tags, 1000, shown));
        for (size_t i = 0; i < tags.size(); ++i) {
            ++long_values;
            EXPECT_TRUE(values[i] == expected[i]) << std::hex << tags[i].group << "," << tags[i].element;
            const std::string start =
                expected[i].size() > 1000 ? expected[i].substr(0, 1000) + "..." : expected[i];
            EXPECT_EQ(shown[i], start);
        }
        const std::string converted = dir.File("converted.dcm");
        EXPECT_EQ(convertFile(path.c_str(), converted.c_str(), 1), 1) << quordcmtk::ValueReadRefusal();
        std::vector<quordcmtk::EncodedElement> elements;
        EXPECT_TRUE(quordcmtk::ReadDataSetForCopy(path.string(), elements)) << quordcmtk::ValueReadRefusal();
    }
    EXPECT_GE(long_values, 3u);
}

// A real text of more than 100 MiB (Latin-1, each byte two in UTF-8) still reads where a road takes no
// more than its load would: the header around it, the conversion (which carries its bytes as they
// stand), what a list shows of it; read whole as text, three times its bytes, it is refused naming it.
TEST(QuorDcmtkValueAllowance, ARealTextOfMoreThan100MiBStillReads) {
    TempDir dir;
    const std::string path = dir.File("text.dcm"), out = dir.File("out.dcm");
    DicomFixture fixture = CtFixture();
    fixture.values.push_back({"0008,0005", "ISO_IR 100"});
    WriteWithLongValues(path, fixture, {{0x0021, 0x0FFE, "UT", 0, std::string(101 * kMiB, '\xE9')}});
    std::vector<std::string> values;
    EXPECT_TRUE(quordcmtk::IsDicomFile(path));
    EXPECT_TRUE(quordcmtk::ReadValues(path, {{0x0008, 0x0060}, {0x0028, 0x0010}}, values));
    EXPECT_EQ(values, (std::vector<std::string>{"CT", "4"}));
    ASSERT_TRUE(quordcmtk::ReadShownValues(path, {{0x0021, 0x0FFE}}, 8, values));
    EXPECT_EQ(values[0], "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...");
    EXPECT_FALSE(quordcmtk::ReadValues(path, {{0x0021, 0x0FFE}}, values));
    EXPECT_TRUE(RefusedNaming(quordcmtk::ValueReadRefusal(), {"element (0021,0FFE)"}));
    ASSERT_EQ(convertFile(path.c_str(), out.c_str(), 1), 1) << quordcmtk::ValueReadRefusal();
    const std::string written = ReadBytes(out);
    EXPECT_NE(written.find(std::string(1 << 20, '\xE9')), std::string::npos);
    EXPECT_GT(written.size(), 101 * kMiB);
}

// Inside a FileReadScope the file is looked at once; a value the parse left in it is read later.
// Read from a file cut short since, it fails naming the cut (it read as an empty value); from one
// replaced or rewritten since, it fails naming the change (it read as the other file's) and the
// scope's next entry reads the file as it now is.
TEST(QuorDcmtkValueAllowance, AValueReadLaterComesFromTheFileTheParseSaw) {
    TempDir dir;
    const std::string path = dir.File("comment.dcm"), other = dir.File("other.dcm");
    const auto write = [](const std::string& to, char letter) {
        DicomFixture f = CtFixture();
        f.values.push_back({"0020,4000", std::string(10000, letter)});  // Image Comments, LT
        WriteDicom(to, f);
    };
    const struct Case {
        const char* name;
        std::function<void()> change;
        const char* said;
        bool seen;  // the scope's next entry reads the file as it is now
    } cases[] = {
        {"cut", [&] { fs::resize_file(path, 2000); }, "it was cut short after it was read", false},
        {"replaced", [&] { fs::rename(other, path); }, "it changed after it was read", true},
        {"rewritten",
         [&] {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             const std::string bytes = ReadBytes(path);
             file.seekp(static_cast<std::streamoff>(bytes.find(std::string(100, 'A'))));
             file << std::string(100, 'C');
             // The same size, a later time: what a look at it tells.
             file.close();
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
         },
         "it changed after it was read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(path, 'A');
        write(other, 'B');
        quordcmtk::ReleaseCachedFile();
        const quordcmtk::FileReadScope scope(path);
        std::string value;
        ASSERT_TRUE(quordcmtk::IsDicomHeader(path));
        ASSERT_TRUE(quordcmtk::ReadValue(path, 0x0010, 0x0010, value));
        c.change();
        EXPECT_FALSE(quordcmtk::ReadValue(path, 0x0020, 0x4000, value)) << value.size();
        EXPECT_EQ(quordcmtk::ValueReadRefusal().rfind(c.said, 0), 0u) << quordcmtk::ValueReadRefusal();
        EXPECT_NE(quordcmtk::ValueReadRefusal().find("Image Comments (0020,4000)"), std::string::npos);
        if (c.seen) {
            EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0020, 0x4000, value));
            EXPECT_EQ(value.substr(0, 1), c.name == std::string("replaced") ? "B" : "C");
        }
    }
}

// A value shown in a list or a dump is read as far as it is shown: the start of a text of 200 MiB
// and of a binary value of 1 GiB come under a heap that holds neither, a few blocks read of each.
TEST(QuorDcmtkValueAllowance, AShownValueIsReadAsFarAsItIsShown) {
    TempDir dir;
    const std::string path = dir.File("long.dcm");
    WriteWithLongValues(path, CtFixture(),
                        {{0x0021, 0x0FFE, "OB", 1024 * kMiB, {}}, {0x0040, 0xA160, "UT", 200 * kMiB, {}}});
    std::vector<std::string> values;
    {
        LimitedHeap heap(LimitedHeap::LiveBytes{4 * kMiB});
        ASSERT_TRUE(quordcmtk::ReadShownValues(path, {{0x0021, 0x0FFE}, {0x0040, 0xA160}}, 64, values));
        EXPECT_FALSE(heap.Failed()) << heap.PeakBytes();
    }
    // Its bytes as DCMTK writes them ("00\" each), cut at the 64th character; the text's zeros.
    std::string bytes;
    while (bytes.size() < 64) bytes += "00\\";
    EXPECT_EQ(values[0], bytes.substr(0, 64) + quordcmtk::kCutMark);
    EXPECT_EQ(values[1], std::string(64, '\0') + quordcmtk::kCutMark);
    // Read whole, each is refused, naming it, the texts' weight told.
    EXPECT_FALSE(quordcmtk::ReadValues(path, {{0x0040, 0xA160}}, values));
    EXPECT_TRUE(RefusedNaming(quordcmtk::ValueReadRefusal(), {"Text Value (0040,A160)"}));
    EXPECT_NE(quordcmtk::ValueReadRefusal().find("209,715,200 bytes, read as text"), std::string::npos)
        << quordcmtk::ValueReadRefusal();
}

// A conversion holds what the file's load holds, and no more: the sequences of a report of many
// items keep their lengths through the write beside them, each the size of DCMTK's own (one larger
// took a block of its own for each sequence of the report, 44 MB for 75,000 items, where the one
// it replaced left its block free). Counted by the allocator's hooks, which see the same blocks in
// a plain build and under the sanitizers (resident memory would not: the sanitizers hold freed
// blocks back).
TEST(QuorDcmtkValueAllowance, AConversionHoldsWhatItsLoadHolds) {
    TempDir dir;
    const std::string path = dir.File("report.dcm"), out = dir.File("out.dcm");
    WriteNumericReport(path, 30000);
    // The megabytes a call held at its peak beyond what was held before it.
    const auto peak = [](const std::function<int()>& call, int& result) {
        quordcmtk::ReleaseCachedFile();
        LimitedHeap heap(LimitedHeap::LiveBytes{std::numeric_limits<size_t>::max() / 2});
        result = call();
        const long megabytes = static_cast<long>(heap.PeakBytes() >> 20);
        quordcmtk::ReleaseCachedFile();
        return megabytes;
    };
    int loaded = 0, converted = 0;
    const long load = peak(
        [&] {
            std::string value;
            return quordcmtk::IsDicomFile(path) && quordcmtk::ReadValue(path, 0x0008, 0x0060, value) ? 1 : 0;
        },
        loaded);
    const long conversion = peak([&] { return convertFile(path.c_str(), out.c_str(), 0); }, converted);
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(converted, 1);
    ASSERT_GT(load, 40);
    EXPECT_LE(conversion, load + load / 20 + 4) << conversion << " MB against a load's " << load;
}

}  // namespace

namespace {

// A road of the table below, on a file: whether it took it.
using TableRoad = std::function<bool(const std::string& file)>;

bool HeaderRead(const std::string& file) {
    std::vector<std::string> values;
    return quordcmtk::ReadValues(file, {{0x0008, 0x0060}, {0x0010, 0x0010}, {0x0028, 0x0010}}, values);
}

TableRoad ValueRead(int group, int element) {
    return [=](const std::string& file) {
        std::string value;
        return quordcmtk::ReadValue(file, group, element, value);
    };
}

bool Conversion(const std::string& file) {
    return convertFile(file.c_str(), (file + ".converted").c_str(), 1) == 1;
}

bool CopyRead(const std::string& file) {
    std::vector<quordcmtk::EncodedElement> elements;
    return quordcmtk::ReadDataSetForCopy(file, elements);
}

bool Export(const std::string& file) {
    return quordcmtk::ConvertToBmp(file, file + ".bmp", 0) == 1;
}

bool FullDicomdirRead(const std::string& file) {
    quordcmtk::DicomdirNodes nodes;
    return quordcmtk::ReadDicomdirNodes(file, nodes);
}

bool DicomdirXml(const std::string& file) {
    return quordcmtk::DicomdirToXml(file, file + ".xml");
}

// Two value reads of a FileReadScope: the second weighs beside what the first handed out.
TableRoad TwoReadsInAScope(int group, int element, int secondGroup, int secondElement) {
    return [=](const std::string& file) {
        const quordcmtk::FileReadScope scope(file);
        std::string first, second;
        return quordcmtk::ReadValue(file, group, element, first) &&
               quordcmtk::ReadValue(file, secondGroup, secondElement, second);
    };
}

}  // namespace

// What a road holds is what the allowance charged it: its parse's ledger (the walk's weight of the
// parse, the values loaded into it since) and what the road took beside it, at their most at once.
// Each road of each shape is measured by the allocator's hooks: it holds no more than a quarter past
// what it was charged (and a few megabytes of its own), it takes every valid shape it can take under
// the ceiling, and never takes past it. Among the rows: values just over what the parse reads, each
// counted once; texts beyond ASCII decoded only where they are asked for; a text read whole, which
// holds its bytes and its UTF-8 (charged three times its bytes); a road's takings beside a parse that
// weighs much already; two reads of one scope, which share one allowance.
TEST(QuorDcmtkValueAllowance, WhatARoadHoldsIsWhatItWasCharged) {
    using quordcmtk::detail::testing::ChargedPeak;
    using quordcmtk::detail::testing::ResetTakings;
    const auto latin = [] {
        DicomFixture f = CtFixture();
        f.values.push_back({"0008,0005", "ISO_IR 100"});
        return f;
    };
    std::string manyElements;
    for (uint32_t i = 0; i < 600'000; ++i)
        manyElements += LongValueHeader({static_cast<uint16_t>(0x0041 + 2 * (i / 0xF000)),
                                         static_cast<uint16_t>(0x1000 + i % 0xF000),
                                         "LO",
                                         0,
                                         {}});
    const struct Row {
        const char* shape;
        DicomFixture fixture;
        std::vector<LongValue> values;
        const char* road;
        TableRoad run;
        bool taken;
        std::function<void(const std::string&)> write = nullptr;  // when the shape is no image
    } rows[] = {
        {"3,000 private values of 4,097 bytes in items",
         CtFixture(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0029, 0x1010, "OB", 4097, {}}, 'x')},
         "header read",
         HeaderRead,
         true},
        {"3,000 private values of 4,097 bytes in items",
         CtFixture(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0029, 0x1010, "OB", 4097, {}}, 'x')},
         "conversion",
         Conversion,
         true},
        {"3,000 private values of 4,097 bytes in items",
         CtFixture(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0029, 0x1010, "OB", 4097, {}}, 'x')},
         "export",
         Export,
         true},
        {"3,000 Latin-1 texts of 4,096 bytes in items",
         latin(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0040, 0xA160, "UT", 4096, {}}, '\xE9')},
         "header read",
         HeaderRead,
         true},
        {"3,000 Latin-1 texts of 4,096 bytes in items",
         latin(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0040, 0xA160, "UT", 4096, {}}, '\xE9')},
         "conversion",
         Conversion,
         true},
        {"3,000 private values of 4,097 bytes in items",
         CtFixture(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0029, 0x1010, "OB", 4097, {}}, 'x')},
         "copy's read",
         CopyRead,
         true},
        {"3,000 Latin-1 texts of 4,096 bytes in items",
         latin(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0040, 0xA160, "UT", 4096, {}}, '\xE9')},
         "copy's read",
         CopyRead,
         true},
        {"3,000 texts of 4,096 bytes in items",
         CtFixture(),
         {ItemsEachHolding(0x0040, 0xA730, 3000, {0x0040, 0xA160, "UT", 4096, {}}, 't')},
         "copy's read",
         CopyRead,
         true},
        {"6,000 texts of 4,097 bytes in items",
         CtFixture(),
         {ItemsEachHolding(0x0040, 0xA730, 6000, {0x0040, 0xA160, "UT", 4097, {}}, 't')},
         "copy's read",
         CopyRead,
         true},
        {"6,000 Latin-1 texts of 4,097 bytes in items",
         latin(),
         {ItemsEachHolding(0x0040, 0xA730, 6000, {0x0040, 0xA160, "UT", 4097, {}}, '\xE9')},
         "copy's read",
         CopyRead,
         true},
        {"a text of 40 MiB",
         CtFixture(),
         {{0x0040, 0xA160, "UT", 40 * kMiB, {}}},
         "copy's read",
         CopyRead,
         true},
        {"a Latin-1 text of 40 MiB",
         latin(),
         {{0x0040, 0xA160, "UT", 0, std::string(40 * kMiB, '\xE9')}},
         "copy's read",
         CopyRead,
         true},
        {"a text of 40 MiB",
         CtFixture(),
         {{0x0040, 0xA160, "UT", 40 * kMiB, {}}},
         "value read",
         ValueRead(0x0040, 0xA160),
         true},
        {"a binary value of 4 MiB",
         CtFixture(),
         {{0x0021, 0x0FFE, "OB", 4 * kMiB, {}}},
         "value read",
         ValueRead(0x0021, 0x0FFE),
         true},
        {"600,000 elements and a text of 60 MiB",
         CtFixture(),
         {{0x0040, 0xA160, "UT", 60 * kMiB, {}}, {0, 0, "", 0, manyElements, true}},
         "header read",
         HeaderRead,
         true},
        {"600,000 elements and a text of 60 MiB",
         CtFixture(),
         {{0x0040, 0xA160, "UT", 60 * kMiB, {}}, {0, 0, "", 0, manyElements, true}},
         "value read",
         ValueRead(0x0040, 0xA160),
         false},
        {"two texts of 60 MiB",
         CtFixture(),
         {{0x0040, 0xA160, "UT", 60 * kMiB, {}}, {0x0040, 0xA161, "UT", 60 * kMiB, {}}},
         "value read",
         ValueRead(0x0040, 0xA161),
         true},
        {"two texts of 60 MiB",
         CtFixture(),
         {{0x0040, 0xA160, "UT", 60 * kMiB, {}}, {0x0040, 0xA161, "UT", 60 * kMiB, {}}},
         "two reads in a scope",
         TwoReadsInAScope(0x0040, 0xA160, 0x0040, 0xA161),
         false},
        // Records whose texts the parse leaves in the file, or reads: the same verdict, near the
        // ceiling; Latin-1 texts read in UTF-8.
        {"DICOMDIR of 20,000 records with texts of 4,097 bytes",
         {},
         {},
         "full read",
         FullDicomdirRead,
         true,
         [](const std::string& f) { WriteDicomdirOfComments(f, 20'000, 4097, false); }},
        {"DICOMDIR of 20,000 records with Latin-1 texts of 4,000 bytes",
         {},
         {},
         "full read",
         FullDicomdirRead,
         true,
         [](const std::string& f) { WriteDicomdirOfComments(f, 20'000, 4000, true); }},
        {"DICOMDIR of 20,000 records with Latin-1 texts of 4,097 bytes",
         {},
         {},
         "XML",
         DicomdirXml,
         true,
         [](const std::string& f) { WriteDicomdirOfComments(f, 20'000, 4097, true); }},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shape) + ", " + row.road);
        const std::string file = dir.File("shape.dcm");
        if (row.write)
            row.write(file);
        else
            WriteWithLongValues(file, row.fixture, row.values);
        quordcmtk::ReleaseCachedFile();
        ResetTakings();
        bool taken = false;
        uint64_t held = 0;
        {
            LimitedHeap heap(LimitedHeap::LiveBytes{std::numeric_limits<size_t>::max() / 2});
            taken = row.run(file);
            held = heap.PeakBytes();
        }
        const uint64_t charged = ChargedPeak();
        quordcmtk::ReleaseCachedFile();
        EXPECT_EQ(taken, row.taken) << quordcmtk::ValueReadRefusal();
        if (taken) {
            EXPECT_LE(charged, quordcmtk::kReadCeiling);
        }
        EXPECT_LE(held, charged + charged / 4 + 8 * kMiB) << held << " bytes held, " << charged << " charged";
        std::printf("%-62s %-20s %s %6.1f MB held %6.1f MB charged\n", row.shape, row.road,
                    taken ? "taken  " : "refused", held / 1e6, charged / 1e6);
    }
}
