// What DCMTK's parse pays for how a data set's elements stand, as the walk before the parse weighs
// it: elements out of tag order (each inserted from the end of its item's list), private elements
// among many creators (each creator looked up in a list of every creator read) and long creator
// texts (copied into each element of their block), the creator cache that grows while elements are
// inserted below a creator or copies of its tag are dropped; in the meta header as in the data set,
// and the two together. Files whose parse would cost past the ceiling are refused on every road,
// plain and deflated, saying what they hold past it; valid files near the ceiling still load.
#include <QuorDcmtk/quordcmtk.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "prescan/qd_item_cost.h"
#include "prescan/qd_prescan.h"
#include "quordcmtk_test_util.h"

namespace {

using kestrano::testing::TempDir;

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One element in explicit VR little endian (a 32-bit length for SQ).
void Element(std::string& out, uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    Put16(out, group);
    Put16(out, element);
    out += vr;
    if (std::string(vr) == "SQ") {
        Put16(out, 0);
        Put32(out, static_cast<uint32_t>(value.size()));
    } else {
        Put16(out, static_cast<uint32_t>(value.size()));
    }
    out += value;
}
void Raw(std::string& out, uint16_t group, uint16_t element, uint32_t length) {
    Put16(out, group);
    Put16(out, element);
    Put32(out, length);
}

// An image-less header every data set starts with (SOP class and instance, patient, study, series).
std::string Head() {
    std::string out;
    Element(out, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 26));
    Element(out, 0x0008, 0x0018, "UI", std::string("1.2.826.0.1.3680043.8.498.1", 28));
    Element(out, 0x0008, 0x0060, "CS", "OT");
    Element(out, 0x0010, 0x0010, "PN", "Cost^Test ");
    Element(out, 0x0010, 0x0020, "LO", "C13 ");
    Element(out, 0x0020, 0x000D, "UI", std::string("1.2.826.0.1.3680043.8.498.2", 28));
    Element(out, 0x0020, 0x000E, "UI", std::string("1.2.826.0.1.3680043.8.498.3", 28));
    return out;
}

// A file of dataSet: explicit VR little endian, or deflated; its meta header's group length also
// covers metaStrays (elements DCMTK reads into the meta header).
void WriteFile(const std::string& path, const std::string& dataSet, bool deflated,
               const std::string& metaStrays = std::string()) {
    std::string meta;
    const auto metaElement = [&](uint16_t element, const char* vr, const std::string& value) {
        Element(meta, 0x0002, element, vr, value);
    };
    metaElement(0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 26));
    metaElement(0x0003, "UI", std::string("1.2.826.0.1.3680043.8.498.1", 28));
    metaElement(
        0x0010, "UI",
        deflated ? std::string("1.2.840.10008.1.2.1.99", 22) : std::string("1.2.840.10008.1.2.1", 20));
    std::string file(128, '\0');
    file += "DICM";
    Element(file, 0x0002, 0x0000, "UL", std::string(4, '\0'));
    const size_t lengthAt = file.size() - 4;
    meta += metaStrays;
    file += meta;
    const uint32_t groupLength = static_cast<uint32_t>(meta.size());
    for (int i = 0; i < 4; ++i)
        file[lengthAt + static_cast<size_t>(i)] = static_cast<char>(groupLength >> (8 * i));
    if (!deflated) {
        WriteBytes(path, file + dataSet);
        return;
    }
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, dataSet.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dataSet.data()));
    z.avail_in = static_cast<uInt>(dataSet.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    WriteBytes(path, file + out);
}

// count empty elements of odd groups from (0011,1000) on, tags rising or falling.
std::string Elements(size_t count, bool descending) {
    std::vector<uint32_t> tags;
    for (uint32_t group = 0x0011; tags.size() < count; group += 2)
        for (uint32_t element = 0x1000; element <= 0xFFFF && tags.size() < count; ++element)
            tags.push_back(group << 16 | element);
    if (descending) std::reverse(tags.begin(), tags.end());
    std::string out = Head();
    for (uint32_t tag : tags)
        Element(out, static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), "LO", "");
    return out;
}

// creators private creators (240 blocks a group, groups from 0011 up), then elements private
// elements of a group above them with no creator: each is looked up among every creator.
std::string Creators(size_t creators, size_t elements) {
    std::string out = Head();
    uint16_t group = 0x0011;
    for (size_t made = 0; made < creators; group = static_cast<uint16_t>(group + 2))
        for (uint16_t block = 0x10; block <= 0xFF && made < creators; ++block, ++made)
            Element(out, group, block, "LO", "CR");
    group = static_cast<uint16_t>(group + 2);
    for (size_t i = 0; i < elements; ++i) Element(out, group, static_cast<uint16_t>(0x1000 + i), "LO", "");
    return out;
}

// In order: each of creators private creators of length characters, its block's perBlock elements
// after it (all creators of a group first, then their blocks).
std::string PrivateBlocks(size_t creators, size_t length, size_t perBlock, const std::string& value) {
    std::string out = Head();
    uint16_t group = 0x0029;
    for (size_t made = 0; made < creators; group = static_cast<uint16_t>(group + 2)) {
        const size_t here = std::min<size_t>(creators - made, 240);
        for (size_t b = 0; b < here; ++b) {
            std::string text = std::to_string(made + b) + std::string(length, 'A');
            text.resize(length);
            Element(out, group, static_cast<uint16_t>(0x10 + b), "LO", text);
        }
        for (size_t b = 0; b < here; ++b)
            for (size_t e = 0; e < perBlock; ++e)
                Element(out, group, static_cast<uint16_t>((0x10 + b) << 8 | e), "LO", value);
        made += here;
    }
    return out;
}

// A short creator (0031,0010), count elements (0029,1000+i) inserted below it, each of which makes
// DCMTK cache the creator again, then count private elements (0033,1000+i) of a group without a
// creator, each looked up among every entry. above: one element (0035,0001) above the creator first
// (the cache then stays as it is); creator: without it, neither grows.
std::string CacheGrowth(size_t count, bool above, bool creator = true) {
    std::string out = Head();
    if (creator) Element(out, 0x0031, 0x0010, "LO", "XX");
    if (above) Element(out, 0x0035, 0x0001, "LO", "");
    for (size_t i = 0; i < count; ++i) Element(out, 0x0029, static_cast<uint16_t>(0x1000 + i), "LO", "");
    for (size_t i = 0; i < count; ++i) Element(out, 0x0033, static_cast<uint16_t>(0x1000 + i), "LO", "");
    return out;
}

// A creator (0031,0010) holding text, an element (0031,1000) above it (so that elements inserted
// below leave the cache as it is), count empty copies of the creator's tag, then count private
// elements (0033,1000+i) without a creator. DCMTK drops each copy, and its list then stands at the
// creator it kept, which its cache takes again (when it holds a text): each element after is looked
// up among every entry.
std::string EmptyCreatorCopies(size_t count, const std::string& text) {
    std::string out = Head();
    Element(out, 0x0031, 0x0010, "LO", text);
    Element(out, 0x0031, 0x1000, "LO", "YY");
    for (size_t i = 0; i < count; ++i) Element(out, 0x0031, 0x0010, "LO", "");
    for (size_t i = 0; i < count; ++i) Element(out, 0x0033, static_cast<uint16_t>(0x1000 + i), "LO", "");
    return out;
}

// A creator (0031,0010) of length characters, then count public elements (0030,1000+i) inserted
// below it: DCMTK caches its text again for each.
std::string BelowCreator(size_t count, size_t length) {
    std::string out = Head();
    Element(out, 0x0031, 0x0010, "LO", std::string(length, 'C'));
    for (size_t i = 0; i < count; ++i) Element(out, 0x0030, static_cast<uint16_t>(0x1000 + i), "LO", "");
    return out;
}

// count empty elements of groups from 0050 up, rising or falling, for the meta header's group length.
std::string Strays(size_t count, bool descending) {
    std::string out;
    out.reserve(count * 8);
    for (size_t k = 0; k < count; ++k) {
        const size_t i = descending ? count - 1 - k : k;
        Element(out, static_cast<uint16_t>(0x0050 + 2 * (i / 65000)), static_cast<uint16_t>(1 + i % 65000),
                "LO", "");
    }
    return out;
}

// count empty elements of the meta header's own group, (0002,1000) on, in order.
std::string MetaElements(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) Element(out, 0x0002, static_cast<uint16_t>(0x1000 + i), "LO", "");
    return out;
}

// count sequences after the header (tags of even groups from (0022,1000) on), each of one empty
// item, or (flood) one private sequence of count empty items; undefined lengths throughout.
std::string Sequences(size_t count, bool flood) {
    std::string out = Head();
    out.reserve(out.size() + count * 36);
    const auto sequence = [&](uint16_t group, uint16_t element, size_t items) {
        Put16(out, group);
        Put16(out, element);
        out += "SQ";
        Put16(out, 0);
        Put32(out, 0xFFFFFFFFu);
        for (size_t i = 0; i < items; ++i) {
            Raw(out, 0xFFFE, 0xE000, 0xFFFFFFFFu);
            Raw(out, 0xFFFE, 0xE00D, 0);
        }
        Raw(out, 0xFFFE, 0xE0DD, 0);
    };
    if (flood) {
        Element(out, 0x0029, 0x0010, "LO", "CR");
        sequence(0x0029, 0x1010, count);
        return out;
    }
    for (size_t i = 0; i < count; ++i)
        sequence(static_cast<uint16_t>(0x0022 + 2 * (i / 0xF000)), static_cast<uint16_t>(0x1000 + i % 0xF000),
                 1);
    return out;
}

// count items of a sequence after the header, each declaring its own Specific Character Set:
// "ISO 2022 IR 6" and two sets with code extensions, the last one of its own (distinct) or the
// others reordered (one set as DCMTK reads it).
std::string CharacterSetItems(size_t count, bool distinct) {
    std::string out = Head();
    Put16(out, 0x0040);
    Put16(out, 0x0275);
    out += "SQ";
    Put16(out, 0);
    Put32(out, 0xFFFFFFFFu);
    for (size_t i = 0; i < count; ++i) {
        std::string set = distinct ? "ISO 2022 IR 6\\ISO 2022 IR 100\\ISO 2022 IR " + std::to_string(1000 + i)
                          : i % 2 == 0 ? "ISO 2022 IR 6\\ISO 2022 IR 100\\ISO 2022 IR 101"
                                       : "ISO 2022 IR 6\\ISO 2022 IR 101\\ISO 2022 IR 100";
        if (set.size() % 2 != 0) set += ' ';
        Raw(out, 0xFFFE, 0xE000, 0xFFFFFFFFu);
        Element(out, 0x0008, 0x0005, "CS", set);
        Element(out, 0x0010, 0x0010, "PN", std::string("\x1b-A\xe9^X", 6));
        Raw(out, 0xFFFE, 0xE00D, 0);
    }
    Raw(out, 0xFFFE, 0xE0DD, 0);
    return out;
}

// The classes of data sets the fuzzers found costing DCMTK's parse seconds and gigabytes while the
// walk weighed them far below its ceiling, each made just past it: a few hundred kilobytes, less
// deflated. Every road refuses them, plain and deflated, the reason naming what weighs.
TEST(QuorDcmtkParseCostTests, DataSetsWhoseParsePaysForHowTheirElementsStandAreRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string dataSet;
        const char* cause;                       // the summary's reason (where follows it)
        const char* figure;                      // words of the details
        std::string metaStrays = std::string();  // elements the meta header's group length covers
        bool metaPart = true;  // with metaStrays: refused in the meta header (else in the data set)
    };
    const Case cases[] = {
        // 20,000 elements, each inserted past all before it: 200 million steps, 1.5 s.
        {"descending elements", Elements(20'000, true), "elements far out of tag order",
         "steps inserting elements out of tag order"},
        // 20,000 creators, 20,000 elements each looked up among them all: 2 s.
        {"private elements among many creators", Creators(20'000, 20'000),
         "private elements among too many private creators", "steps looking private elements up"},
        // 20 creators of 60,000 characters, copied into the 256 elements of each block: 307 MB.
        {"long creator texts", PrivateBlocks(20, 60'000, 256, ""),
         "long private creator texts copied into many elements", "bytes of private creator texts copied"},
        // 20,000 elements below a short creator, each caching it again, then 20,000 private elements
        // looked up among the 20,001 entries: 600 million steps, 3 s.
        {"a creator cache grown below a creator", CacheGrowth(20'000, false),
         "a private creator cache that grows with each element", "entries added again"},
        // The same by 20,000 empty copies of the creator's tag after an element above it: each
        // copy dropped makes DCMTK cache the creator it kept again, whatever the copy holds.
        {"a creator cache grown by empty copies of its creator", EmptyCreatorCopies(20'000, "XX"),
         "a private creator cache that grows with each element", "entries added again"},
        // 5,000 public elements below a creator of 60,000 characters, its text cached again for each:
        // 300 MB.
        {"public elements below a long creator", BelowCreator(5'000, 60'000),
         "a private creator cache that grows with each element", "entries added again"},
        // The meta header's group length covering 20,000 elements in falling order, or 1.4 million
        // in order: DCMTK reads them into the meta header.
        {"descending elements in the meta header", Head(), "elements far out of tag order",
         "steps inserting elements out of tag order", Strays(20'000, true)},
        {"many elements in the meta header", Head(), "too many elements", "elements, 0 items and 0 fragments",
         Strays(1'400'000, false)},
        // 60,000 elements of the meta header's group (13 MB), then 1,203,000 in the data set, which
        // alone weigh 293 MB: DCMTK holds both parses at once.
        {"many elements in the meta header and the data set", Elements(1'203'000, false), "too many elements",
         "for the elements of its meta header", MetaElements(60'000), false},
        // 3,000 distinct character sets, each opening three converters of 34 KB: 300 MB.
        {"distinct character sets", CharacterSetItems(3'000, true), "too many distinct character sets",
         "distinct character sets open (34,000 bytes each)"},
    };
    for (const Case& c : cases) {
        for (bool deflated : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deflated ? ", deflated" : ", plain"));
            const std::string path = dir.File(std::string(deflated ? "d-" : "p-") + c.name + ".dcm");
            WriteFile(path, c.dataSet, deflated, c.metaStrays);
            quordcmtk::ReleaseCachedFile();
            EXPECT_FALSE(quordcmtk::IsDicomHeader(path));
            EXPECT_FALSE(quordcmtk::IsDicomFile(path));
            std::vector<std::string> values;
            EXPECT_FALSE(quordcmtk::ReadValues(path, {{0x0010, 0x0010}}, values));
            std::vector<uint8_t> inflated;
            if (deflated) {
                EXPECT_FALSE(quordcmtk::InflatedFileBytes(path, inflated));
            }
            // The first line says what a user can act on; the figures follow it.
            const std::string why = quordcmtk::DicomRefusal(path);
            const size_t end = why.find('\n');
            ASSERT_NE(end, std::string::npos) << why;
            const std::string part = !c.metaStrays.empty() && c.metaPart ? "its meta header"
                                     : deflated                          ? "its deflated data set"
                                                                         : "its data set";
            EXPECT_EQ(why.substr(0, end), "reading it would cost more than this program allows: " +
                                              std::string(c.cause) + " in " + part);
            const std::string details = why.substr(end + 1);
            EXPECT_NE(details.find(c.figure), std::string::npos) << details;
            EXPECT_NE(details.find("more than the 300 MB allowed"), std::string::npos) << details;
            EXPECT_NE(details.find("the ceiling is passed at byte "), std::string::npos) << details;
            // Numbers are grouped by thousands: the byte where the ceiling is passed is past 100,000.
            const size_t at = details.find("the ceiling is passed at byte ") + 30;
            const std::string byte = details.substr(at, details.find(' ', at) - at);
            EXPECT_GT(byte.size(), 5u) << byte;
            EXPECT_EQ(byte.find_first_not_of("0123456789,"), std::string::npos) << byte;
            EXPECT_EQ(byte[byte.size() - 4], ',') << byte;
        }
    }
}

// Valid files (tags in order, creators of a few characters) just under the ceiling, plain and
// deflated, are let through and load; so are the files whose elements stand a little out of order
// as files often do (a header above the private groups that follow it).
TEST(QuorDcmtkParseCostTests, ValidFilesNearTheCeilingLoad) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string dataSet;
    };
    const Case cases[] = {
        {"private elements in order", PrivateBlocks(1'150, 2, 256, "AB")},
        {"elements after a header above them", Elements(1'050'000, false)},
        {"sequences of one item", Sequences(540'000, false)},
        {"one sequence of undefined-length items", Sequences(1'050'000, true)},
    };
    for (const Case& c : cases) {
        for (bool deflated : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deflated ? ", deflated" : ", plain"));
            const std::string path = dir.File(std::string(deflated ? "d-" : "p-") + c.name + ".dcm");
            WriteFile(path, c.dataSet, deflated);
            uint64_t weight = 0;
            EXPECT_EQ(quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr,
                                                     &weight),
                      "");
            // Near the ceiling: the case is worth its size.
            EXPECT_GT(weight, 240'000'000u);
            EXPECT_LT(weight, 300'000'000u);
        }
    }
    // One loads on every road (DCMTK's parse of a million items is slow under the sanitizers).
    const std::string path = dir.File("items.dcm");
    WriteFile(path, Sequences(1'050'000, true), true);
    quordcmtk::ReleaseCachedFile();
    EXPECT_TRUE(quordcmtk::IsDicomHeader(path)) << quordcmtk::DicomRefusal(path);
    EXPECT_TRUE(quordcmtk::IsDicomFile(path)) << quordcmtk::DicomRefusal(path);
}

// The shapes beside those above that cost DCMTK's parse no more than their elements: the creator
// cache stays as it is where an element above the creator is read first, without the creator, or
// where copies of its tag stop at a creator of no text; a valid image's meta header group length
// may cover a few data set elements. Each loads, plain and deflated, weighed as DCMTK pays for it;
// and DCMTK's cache of 2,400 public elements below a creator of 60,000 characters (150 MB) is
// weighed at its texts.
TEST(QuorDcmtkParseCostTests, ShapesThatCostTheirElementsOnlyLoad) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string dataSet;
        std::string metaStrays;
        uint64_t least, most;  // the walk's weight
        bool load;             // asked to load (DCMTK's 150 MB are a benchmark's)
    };
    const Case cases[] = {
        {"an element above the creator", CacheGrowth(20'000, true), "", 0, 40'000'000, true},
        {"no creator", CacheGrowth(20'000, false, false), "", 0, 40'000'000, true},
        {"elements of the data set in the meta header", Head(), Strays(10'000, false), 2'240'000, 5'000'000,
         true},
        {"public elements below a long creator", BelowCreator(2'400, 60'000), "", 2'400 * 60'000, 200'000'000,
         false},
        // Copies of a creator's tag whose kept creator holds no text: DCMTK's cache takes nothing.
        {"empty copies of an empty creator", EmptyCreatorCopies(20'000, ""), "", 0, 40'000'000, true},
    };
    for (const Case& c : cases) {
        for (bool deflated : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deflated ? ", deflated" : ", plain"));
            const std::string path = dir.File(std::string(deflated ? "d-" : "p-") + c.name + ".dcm");
            WriteFile(path, c.dataSet, deflated, c.metaStrays);
            uint64_t weight = 0;
            EXPECT_EQ(quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr,
                                                     &weight),
                      "");
            EXPECT_GE(weight, c.least);
            EXPECT_LE(weight, c.most);
            if (!c.load) continue;
            quordcmtk::ReleaseCachedFile();
            EXPECT_TRUE(quordcmtk::IsDicomHeader(path)) << quordcmtk::DicomRefusal(path);
            EXPECT_TRUE(quordcmtk::IsDicomFile(path)) << quordcmtk::DicomRefusal(path);
        }
    }
}

// Items that declare one character set, in whatever order of its terms, open one decoder: 20,000 of
// them weigh their elements and items, and one set's converters; they load.
TEST(QuorDcmtkParseCostTests, ItemsOfOneCharacterSetWeighItOnce) {
    TempDir dir;
    for (bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "plain");
        const std::string path = dir.File(deflated ? "d.dcm" : "p.dcm");
        const std::string dataSet = CharacterSetItems(20'000, false);
        WriteFile(path, dataSet, deflated);
        uint64_t weight = 0;
        EXPECT_EQ(
            quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr, &weight),
            "");
        // Its bytes, elements, items and the terms of each set; one set's converters.
        EXPECT_LT(weight, dataSet.size() + 20'000 * (2 * 224 + 256 + 3 * 64) + 3 * 34'000 + 4'000);
    }
    quordcmtk::ReleaseCachedFile();
    std::vector<std::string> values;
    EXPECT_TRUE(
        quordcmtk::ReadFirstItemValues(dir.File("d.dcm"), 0x0040, 0x0275, {{0x0010, 0x0010}}, values));
    EXPECT_EQ(values, std::vector<std::string>{"\xC3\xA9^X"});
}

// How many elements DCMTK's insertion passes for tags read in order: each new element is inserted
// walking from the end of its item's sorted list past every element of a higher tag (a tag read
// before is passed to and dropped).
uint64_t InsertionSteps(const std::vector<uint32_t>& tags) {
    std::multiset<uint32_t> list;
    std::set<uint32_t> seen;
    uint64_t steps = 0;
    for (uint32_t tag : tags) {
        steps += static_cast<uint64_t>(std::distance(list.upper_bound(tag), list.end()));
        if (seen.insert(tag).second) list.insert(tag);
    }
    return steps;
}

// The walk weighs elements out of tag order by counters, never below what DCMTK's insertion walks
// pay: orders that fall, saw, interleave groups, come back to a group left, or are drawn at random
// weigh at least their insertion steps more than the same elements in order.
TEST(QuorDcmtkParseCostTests, ElementsOutOfOrderWeighNoLessThanTheirInsertionWalks) {
    TempDir dir;
    std::mt19937 random(1234);
    const auto tag = [](uint32_t group, uint32_t element) { return group << 16 | element; };
    struct Case {
        const char* name;
        std::vector<uint32_t> tags;
    };
    std::vector<Case> cases;
    Case falling{"falling", {}}, saw{"saw teeth", {}}, interleaved{"two groups interleaved", {}},
        back{"back to a group left", {}}, low{"low groups after a high header", {}}, drawn{"random", {}},
        blocks{"creators after their blocks", {}};
    for (uint32_t i = 0; i < 3000; ++i) {
        falling.tags.push_back(tag(0x0012, 0x9000 - i));
        saw.tags.push_back(tag(0x0012, 0x1000 + (i % 100) * 50 + i / 100));
        interleaved.tags.push_back(tag(i % 2 ? 0x0014 : 0x0012, 0x1000 + i));
        back.tags.push_back(tag(0x0012 + 2 * (i / 500 % 3), 0x1000 + i));
        low.tags.push_back(i < 10 ? tag(0x0030, i) : tag(0x0012 + 2 * (i / 1000), 0x1000 + i % 1000));
        drawn.tags.push_back(tag(0x0012 + 2 * (random() % 4), 0x1000 + random() % 4000));
        // Creators of an even group are no creators: only the order weighs.
        blocks.tags.push_back(i % 257 == 0 ? tag(0x0012, 0x10 + i / 257)
                                           : tag(0x0012, (0x10 + i / 257) << 8 | (i % 257)));
    }
    cases = {falling, saw, interleaved, back, low, drawn, blocks};
    const auto weight = [&](const std::vector<uint32_t>& tags) {
        std::string dataSet;
        for (uint32_t t : tags)
            Element(dataSet, static_cast<uint16_t>(t >> 16), static_cast<uint16_t>(t), "LO", "");
        const std::string path = dir.File("order.dcm");
        WriteFile(path, dataSet, false);
        uint64_t w = 0;
        EXPECT_EQ(
            quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr, &w), "");
        return w;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> sorted = c.tags;
        std::sort(sorted.begin(), sorted.end());
        const uint64_t steps = InsertionSteps(c.tags);
        ASSERT_GT(steps, 0u);
        EXPECT_GE(weight(c.tags), weight(sorted) + steps * quordcmtk::prescan::kPassWeight);
    }
}

}  // namespace
