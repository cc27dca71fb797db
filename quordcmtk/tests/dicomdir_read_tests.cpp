// The read of a DICOMDIR for a few values of each record (ReadDicomdirNodes with what it shows): the
// nodes it keeps are those of the whole read, and what it does not show is never read.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "limited_heap.h"
#include "quordcmtk_test_util.h"

namespace dicomdir_read {

using namespace kestrano::testing;
namespace fs = std::filesystem;

const std::vector<std::string> kWords = {"PATIENT", "STUDY", "SERIES", "IMAGE"};

// What the read shows in these tests: a name (decoded per character set), the File-IDs, the
// character set (which the read declares UTF-8), the links, and a tag of the meta header.
quordcmtk::DicomdirShown Shown() {
    quordcmtk::DicomdirShown shown;
    shown.tags = {{0x0010, 0x0010}, {0x0004, 0x1500}, {0x0008, 0x0005}, {0x0004, 0x1400},
                  {0x0004, 0x1420}, {0x0004, 0x1200}, {0x0002, 0x0002}};
    shown.words = kWords;
    return shown;
}

std::string Line(const quordcmtk::DicomdirNode& node) {
    return std::string(node.sequence ? "sequence " : "element ") + node.tag + " " + node.vr + " " +
           node.name + " " + (node.hasLength ? std::to_string(node.length) : "-") + " [" + node.text + "]";
}

// The nodes of the whole read that a read showing `shown` keeps, as lines.
std::vector<std::string> Kept(const std::vector<quordcmtk::DicomdirNode>& nodes,
                              const quordcmtk::DicomdirShown& shown, bool dataSet) {
    std::vector<std::string> lines;
    for (const quordcmtk::DicomdirNode& node : nodes) {
        char tag[16];
        bool listed = false;
        for (const quordcmtk::Tag& t : shown.tags) {
            std::snprintf(tag, sizeof tag, "%04x,%04x", t.group, t.element);
            listed = listed || node.tag == tag;
        }
        const bool word = std::find(shown.words.begin(), shown.words.end(), node.text) != shown.words.end();
        if (listed || word || (dataSet && node.sequence)) lines.push_back(Line(node));
    }
    return lines;
}

std::vector<std::string> Lines(const std::vector<quordcmtk::DicomdirNode>& nodes) {
    std::vector<std::string> lines;
    for (const quordcmtk::DicomdirNode& node : nodes) lines.push_back(Line(node));
    return lines;
}

// A DICOMDIR the library makes of four images: names in Latin-1, Cyrillic and UTF-8 under their
// character sets, one file without a Patient ID (its ID made up).
std::string MadeDicomdir(const TempDir& dir) {
    const struct {
        const char* characterSet;
        const char* name;
        const char* id;
    } people[] = {
        {"ISO_IR 100", "M\xfcller^J\xe9r\xf4me", "P1"},
        {"ISO_IR 144", "\xbf\xe3\xe8\xda\xd8\xdd^\xb0", ""},
        {"ISO_IR 192", "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", "P3"},
        {"", "PLAIN^NAME", "P4"},
    };
    fs::create_directories(dir.path() / "made");
    int n = 0;
    for (const auto& who : people) {
        DicomFixture ct = CtFixture();
        ct.values = {{"0010,0010", who.name}, {"0010,0020", who.id}};
        if (*who.characterSet) ct.values.push_back({"0008,0005", who.characterSet});
        WriteDicom(dir.path() / "made" / ("IM" + std::to_string(n++)), ct);
    }
    const std::string dicomdir = (dir.path() / "made" / "DICOMDIR").string();
    EXPECT_EQ(quordcmtk::CreateDicomdir((dir.path() / "made").string(), dicomdir), 0);
    return dicomdir;
}

// A copy of a DICOMDIR (explicit VR little endian, items of undefined length, as DCMTK writes them)
// whose last record also holds the element (group, element) of `bytes` spaces: the records before
// keep their places.
std::string WithLongValue(const std::string& dicomdir, const std::string& copy, uint16_t group,
                          uint16_t element, const char* vr, uint32_t bytes) {
    std::string file = ReadBytes(dicomdir);
    const std::string sequenceEnd("\xfe\xff\xdd\xe0\0\0\0\0", 8), itemEnd("\xfe\xff\x0d\xe0\0\0\0\0", 8);
    const size_t end = file.rfind(sequenceEnd);
    const size_t last = end == std::string::npos ? end : file.rfind(itemEnd, end);
    EXPECT_NE(last, std::string::npos);
    if (last == std::string::npos) return copy;
    std::string added(12, '\0');
    const auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i) added[at + i] = static_cast<char>(value >> (8 * i));
    };
    put(0, group, 2);
    put(2, element, 2);
    added[4] = vr[0];
    added[5] = vr[1];
    put(8, bytes, 4);
    added.append(bytes, ' ');
    file.insert(last, added);
    WriteBytes(copy, file);
    return copy;
}

// The read for a few values keeps, of the meta header, the data set and each record, the nodes of the
// whole read it shows (the tags, the words that type a record, the data set's sequence), with the same
// texts: decoded per character set, the character set declared UTF-8, the records in their places.
// DICOMDIRs made here and pydicom's samples of every encoding and record order.
TEST(QuorDcmtkDicomdirReadTests, TheNodesShownAreThoseOfTheWholeRead) {
    if (PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    TempDir dir;
    std::vector<std::string> dicomdirs = {MadeDicomdir(dir)};
    for (const char* name :
         {"dicomdirtests/DICOMDIR", "dicomdirtests/DICOMDIR-implicit", "dicomdirtests/DICOMDIR-bigEnd",
          "dicomdirtests/DICOMDIR-nooffset", "dicomdirtests/DICOMDIR-reordered",
          "dicomdirtests/TINY_ALPHA/DICOMDIR", "dicomdirtests/DICOMDIR-empty.dcm"})
        if (!PydicomFile(name).empty()) dicomdirs.push_back(PydicomFile(name));
    ASSERT_GE(dicomdirs.size(), 6u);
    const quordcmtk::DicomdirShown shown = Shown();
    bool decoded = false;
    for (const std::string& path : dicomdirs) {
        SCOPED_TRACE(path);
        quordcmtk::DicomdirNodes whole, some;
        ASSERT_TRUE(quordcmtk::ReadDicomdirNodes(path, whole));
        std::string why = "stale";
        ASSERT_TRUE(quordcmtk::ReadDicomdirNodes(path, some, &shown, &why));
        EXPECT_EQ(why, "");
        EXPECT_EQ(Lines(some.meta), Kept(whole.meta, shown, false));
        EXPECT_EQ(Lines(some.dataSet), Kept(whole.dataSet, shown, true));
        ASSERT_EQ(some.records.size(), whole.records.size());
        for (size_t i = 0; i < whole.records.size(); ++i) {
            EXPECT_EQ(some.records[i].hasOffset, whole.records[i].hasOffset);
            EXPECT_EQ(some.records[i].offset, whole.records[i].offset);
            EXPECT_EQ(Lines(some.records[i].nodes), Kept(whole.records[i].nodes, shown, false)) << i;
            for (const auto& node : some.records[i].nodes)
                decoded = decoded || node.text == "M\xc3\xbcller^J\xc3\xa9r\xc3\xb4me";
        }
    }
    EXPECT_TRUE(decoded);  // the Latin-1 name read as UTF-8
}

// A long value the read does not show stays in the file: the read needs no block of its size (the
// whole read does). One it shows is refused, naming it and its record.
TEST(QuorDcmtkDicomdirReadTests, ALongValueIsNotReadUnlessShown) {
    TempDir dir;
    const std::string made = MadeDicomdir(dir);
    const std::string longText =
        WithLongValue(made, dir.File("LONG"), 0x0040, 0x1400, "UT", uint32_t{16} << 20);
    const quordcmtk::DicomdirShown shown = Shown();
    quordcmtk::DicomdirNodes expected, some;
    ASSERT_TRUE(quordcmtk::ReadDicomdirNodes(made, expected, &shown));
    {
        LimitedHeap heap(LimitedHeap::BlocksFrom{size_t{1} << 20});
        std::string why;
        EXPECT_TRUE(quordcmtk::ReadDicomdirNodes(longText, some, &shown, &why)) << why;
        EXPECT_FALSE(heap.Failed());
    }
    {
        LimitedHeap heap(LimitedHeap::BlocksFrom{size_t{1} << 20});
        quordcmtk::DicomdirNodes whole;
        EXPECT_FALSE(quordcmtk::ReadDicomdirNodes(longText, whole));
        EXPECT_TRUE(heap.Failed());
    }
    ASSERT_EQ(some.records.size(), expected.records.size());
    for (size_t i = 0; i < some.records.size(); ++i)
        EXPECT_EQ(Lines(some.records[i].nodes), Lines(expected.records[i].nodes)) << i;

    // Shown: refused past what DCMTK's parse holds of a value, read up to it.
    quordcmtk::DicomdirShown withIt = shown;
    withIt.tags.push_back({0x0040, 0x1400});
    const struct {
        uint32_t bytes;
        bool read;
    } cases[] = {{4096, true}, {4098, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = WithLongValue(made, dir.File("SHOWN"), 0x0040, 0x1400, "UT", c.bytes);
        std::string why;
        quordcmtk::DicomdirNodes nodes, whole;
        EXPECT_EQ(quordcmtk::ReadDicomdirNodes(path, nodes, &withIt, &why), c.read);
        if (c.read) {
            EXPECT_EQ(why, "");
            ASSERT_TRUE(quordcmtk::ReadDicomdirNodes(path, whole));
            ASSERT_FALSE(nodes.records.empty());
            const std::vector<std::string> lines = Lines(nodes.records.back().nodes);
            EXPECT_EQ(lines, Kept(whole.records.back().nodes, withIt, false));
            EXPECT_EQ(lines.back().rfind("element 0040,1400 UT RequestedProcedureComments", 0), 0u);
        } else {
            EXPECT_EQ(why, "its directory record " + std::to_string(expected.records.size()) +
                               " holds a value of 4098 bytes in Requested Procedure Comments (0040,1400), "
                               "longer than a value it is read for may be (4096 bytes)");
            EXPECT_TRUE(nodes.records.empty());
        }
    }

    // The files a DICOMDIR references are refused alike for a File-ID past that length.
    const std::string longId = dir.File("LONGID");
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(made.c_str()).good());
        DcmSequenceOfItems* records = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).good());
        DcmItem* last = records->getItem(records->card() - 1);
        ASSERT_TRUE(last->putAndInsertString(DCM_ReferencedFileID, std::string(5000, 'A').c_str()).good());
        ASSERT_TRUE(file.saveFile(longId.c_str(), EXS_LittleEndianExplicit, EET_UndefinedLength, EGL_recalcGL,
                                  EPD_noChange, 0, 0, EWM_dontUpdateMeta)
                        .good());
    }
    std::vector<std::string> ids = {"stale"};
    std::string why;
    EXPECT_FALSE(quordcmtk::DicomdirFileIds(longId, ids, &why));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(why, "its directory record " + std::to_string(expected.records.size()) +
                       " holds a Referenced File ID of 5000 bytes, longer than a value it is read for may be "
                       "(4096 bytes)");
}

}  // namespace dicomdir_read
