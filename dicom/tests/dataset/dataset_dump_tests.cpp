// Value texts by VR and the text dump of a data set.
#include <Dicom/dcm_dataset.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cstring>

#include "dataset_support.h"

using dstest::Bytes;

// The converters iconv opens, counted here, then opened by the library's own definition.
namespace {
// Counts for the whole process, and other tests raise it too, so a reader must take the difference
// between two loads.
std::atomic<long> convertersOpened{0};
}  // namespace

// C linkage gives this function the library's symbol name, so calls bound by the dynamic linker
// land here first.
extern "C" iconv_t iconv_open(const char* to, const char* from) {
    using Fn = iconv_t (*)(const char*, const char*);
    // RTLD_NEXT looks up the next definition after this one; a plain lookup would find this
    // function again and recurse without end. The static keeps the lookup to one.
    static const Fn library = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "iconv_open"));
    // Counted before the call, so an attempt that fails counts as well.
    convertersOpened.fetch_add(1);
    return library(to, from);
}

namespace {

// The eight bytes of v in the order asked for. memcpy yields host order, taken to be little
// endian, and the reversal makes it big endian: 1.5 ends in F8 3F in the first case and starts
// with 3F F8 in the second.
std::string Double(double v, bool littleEndian) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    if (!littleEndian) std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The four bytes in host order, which the callers pass on as little endian.
std::string Float(float v) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
}

}  // namespace

TEST(DatasetValueTextTest, TextByVr) {
    struct Case {
        const char* vr;
        // Values with zero bytes are built with an explicit length, because a plain literal would
        // end at the first zero.
        std::string bytes;
        bool little;
        std::string expected;
    };
    // SS and FL put a space after each number, while the other numeric types show a single value
    // without one. Bytes 01 00 FF FF as SS give 1 and -1 in little endian but 256 and -1 in big
    // endian, since FF FF reads the same both ways. Bytes left over from an incomplete value are
    // dropped, and a UL of two bytes reads as 0. AT is shown as one 32-bit number: 10 00 08 00 is
    // 0x00080010, or 524304.
    const Case cases[] = {
        {"DA", "20240131", true, "20240131"},
        {"CS", "A\\B ", true, "A\\B "},
        {"LO", std::string("AB\0CD", 5), true, "AB"},
        {"PN", "M\xFCller", true, "M\xC3\xBCller"},  // 8-bit text held as UTF-8
        {"??", "free", true, "free"},
        {"LT", "", true, "0"},
        {"ST", "", true, ""},
        {"UT", "", true, ""},
        {"SS", "", true, ""},
        {"US", "", true, "0"},
        {"UL", "", true, "0"},
        {"FD", "", true, "0"},
        {"SS", std::string("\x01\x00\xFF\xFF", 4), true, "1 -1 "},
        {"SS", std::string("\x01\x00\xFF\xFF", 4), false, "256 -1 "},
        {"SS", std::string("\x01\x00\xFF", 3), true, "1 "},
        {"US", std::string("\x00\x02", 2), true, "512"},
        {"US", std::string("\x00\x02", 2), false, "2"},
        {"AT", std::string("\x10\x00\x08\x00", 4), true, "524304"},
        {"UL", std::string("\x00\x00\x00\x80", 4), true, "2147483648"},
        {"UL", std::string("\x01\x02", 2), true, "0"},
        {"SL", std::string("\xFF\xFF\xFF\xFF", 4), true, "-1"},
        {"FL", Float(0.1f) + Float(-2.5f), true, "0.100000001490116 -2.5 "},
        {"FL", Float(1.5f) + "xx", true, "1.5 "},
        {"FD", Double(1.5, true), true, "1.5"},
        {"FD", Double(1.5, false), false, "1.5"},
        {"OB", "", true, "OB binary"},
        {"OW", "ab", true, "OW Binary"},
        {"SQ", "", true, "sequence"},
        {"UN", "xy", true, "unknow binary"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            DCM_DATASET::ValueToString(c.vr, static_cast<int32_t>(c.bytes.size()), c.bytes.data(), c.little),
            c.expected)
            << c.vr << " [" << c.bytes << "] " << (c.little ? "little" : "big");
    }
    // This overload takes no byte order: 00 02 is read as 0x0200, which is 512, where the
    // big-endian case in the table gives 2.
    const std::string be = std::string("\x00\x02", 2);
    EXPECT_EQ(DataElement::ValueToString("US", 2, be.data()), "512");  // never swapped
}

// Numbers carry at most 15 significant digits without trailing zeros. The form is chosen after
// rounding: from 1E-5 up to below 1E15 the text is positional, outside that it has an exponent. So
// 999999999999999.9 becomes 1E15, although the value itself is still below the limit.
TEST(DatasetValueTextTest, FloatTexts) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {100, "100"},
        {-2.5, "-2.5"},
        {1.0 / 3, "0.333333333333333"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1E-6"},
        {-1.25e-7, "-1.25E-7"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1.5e20, "1.5E20"},
        {999999999999999.9, "1E15"},
        // Rounds to 1E-5 at 15 digits: the dump and the writer once gave it two texts.
        {9.999999999999999e-6, "0.00001"},
    };
    for (const auto& [value, text] : cases) {
        const std::string bytes = Double(value, true);
        EXPECT_EQ(DCM_DATASET::ValueToString("FD", 8, bytes.data(), true), text) << value;
    }
}

TEST(DatasetDumpTest, GoldenDumpOfAFile) {
    // Tag (0009,0010) is left out on purpose of this list, so its line must show the text for an
    // unknown tag.
    auto dictionary = dstest::MakeDictionary({{0x0002, 0x0000, "UL", "FileMetaInformationGroupLength"},
                                              {0x0002, 0x0001, "OB", "FileMetaInformationVersion"},
                                              {0x0002, 0x0010, "UI", "TransferSyntaxUID"},
                                              {0x0008, 0x0060, "CS", "Modality"},
                                              {0x0008, 0x1140, "SQ", "ReferencedImageSequence"},
                                              {0x0008, 0x1155, "UI", "ReferencedSOPInstanceUID"},
                                              {0x0010, 0x0010, "PN", "PatientName"},
                                              {0x0018, 0x0050, "DS", "SliceThickness"},
                                              {0x0028, 0x0010, "US", "Rows"},
                                              {0x0072, 0x0076, "FL", "SelectorFLValue"},
                                              {0x7FE0, 0x0010, "OW", "PixelData"}});
    // A sequence and item of undefined length enclose a sequence of defined length, so both ways
    // of ending are read. The inner item is 10 bytes long: 4 for the tag, 2 for the VR, 2 for the
    // length and 2 for the value. With its own 8-byte header that makes the 18 shown for the inner
    // sequence.
    Bytes sound;
    sound.Explicit(0x0008, 0x0060, "CS", "CT")
        .ExplicitLongHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF)
        .Item(0xFFFFFFFF)
        .Explicit(0x0008, 0x1155, "UI", std::string("1.2\0", 4))
        .Explicit(0x0008, 0x1140, "SQ",
                  Bytes().Item(10).Explicit(0x0028, 0x0010, "US", std::string("\x01\x00", 2)).str())
        .ItemEnd()
        .SequenceEnd()
        .Explicit(0x0009, 0x0010, "LO", "PRIVATE ")
        .Explicit(0x0010, 0x0010, "PN", "DOE^JOHN")
        .Explicit(0x0018, 0x0050, "DS", "2.5 ")
        .Explicit(0x0028, 0x0010, "US", std::string("\x00\x02", 2))
        .Explicit(0x0072, 0x0076, "FL", Float(0.1f) + Float(-2.5f))
        .Explicit(0x7FE0, 0x0010, "OW", "\x01\x02\x03\x04");
    const std::string soundBytes = dstest::WithMetaHeader("1.2.840.10008.1.2.1", sound.str());
    // The stream reads straight from soundBytes, which must therefore live until fclose. It is
    // opened for reading only, so nothing is written through the const_cast.
    FILE* f = fmemopen(const_cast<char*>(soundBytes.data()), soundBytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    DCM_DATASET good;
    // The test keeps ownership; the dictionary is declared before the data set and so is destroyed
    // after it.
    good.setDictionary(dictionary.get());
    ASSERT_TRUE(good.ReadFile(f)) << good.GetLastError();
    fclose(f);

    // The group length of 42 is 14 bytes for the version element and 28 for the transfer syntax,
    // whose 19 characters are padded to 20. An undefined length prints as -1. The zero that pads a
    // UID ends its text, while a padding space stays, as in "2.5 ".
    const std::vector<std::string> expected = {
        "DATASET\r",
        "|    (0002,0000) : UL\tLen : 4         \t[42]\t\"FileMetaInformationGroupLength\"",
        "|    (0002,0001) : OB\tLen : 2         \t[OB binary]\t\"FileMetaInformationVersion\"",
        "|    (0002,0010) : UI\tLen : 20        \t[1.2.840.10008.1.2.1]\t\"TransferSyntaxUID\"",
        "|    (0008,0060) : CS\tLen : 2         \t[CT]\t\"Modality\"",
        "|    (0008,1140) : SQ\tLen : -1        \t[sequence]\t\"ReferencedImageSequence\"",
        "|\tDATASET",
        "|\t|    (0008,1155) : UI\tLen : 4         \t[1.2]\t\"ReferencedSOPInstanceUID\"",
        "|\t|    (0008,1140) : SQ\tLen : 18        \t[sequence]\t\"ReferencedImageSequence\"",
        "|\t|\tDATASET",
        "|\t|\t|    (0028,0010) : US\tLen : 2         \t[1]\t\"Rows\"",
        "|\t|\tEND-OF-DATASET",
        "|\tEND-OF-DATASET",
        "|    (0009,0010) : LO\tLen : 8         \t[PRIVATE ]\t\"<Unknown Tag>\"",
        "|    (0010,0010) : PN\tLen : 8         \t[DOE^JOHN]\t\"PatientName\"",
        "|    (0018,0050) : DS\tLen : 4         \t[2.5 ]\t\"SliceThickness\"",
        "|    (0028,0010) : US\tLen : 2         \t[512]\t\"Rows\"",
        "|    (0072,0076) : FL\tLen : 8         \t[0.100000001490116 -2.5 ]\t\"SelectorFLValue\"",
        "|    (7FE0,0010) : OW\tLen : 4         \t[OW Binary]\t\"PixelData\"",
        "END-OF-DATASET",
    };
    EXPECT_EQ(good.DataSetToStrings(), expected);
}

// Without a dictionary the name is empty, unlike the unknown-tag text given when a dictionary
// lacks the tag.
TEST(DatasetDumpTest, ElementLinesWithoutDictionaryAndEmptySets) {
    DCM_DATASET empty;
    EXPECT_TRUE(empty.DataSetToStrings().empty());

    // INT32_MIN takes eleven characters, one more than the column is padded to, and must come out
    // uncut.
    DataElement wide(0x0008, 0x0060, "CS", INT32_MIN, 0, "CT", 2);
    std::vector<std::string> lines;
    wide.DataSetToStrings(&lines, ">", nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ">|    (0008,0060) : CS\tLen : -2147483648\t[CT]\t\"\"");
    wide.DataSetToStrings(nullptr, "", nullptr);  // nothing to append to

    // Items without elements are not dumped.
    DataElement sequence(0x0008, 0x1140, "SQ", 0, 0, nullptr, 0);
    // Only the line of the sequence itself may appear, with no DATASET frame for the empty item.
    sequence.Add(DataElementItem());
    lines.clear();
    sequence.DataSetToStrings(&lines, "", nullptr);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(DatasetDumpTest, BigEndianDataSetsDumpTheirNumbers) {
    auto dictionary = dstest::MakeDictionary({{0x0028, 0x0010, "US", "Rows"}});
    // The flag sets the order of tags and lengths only. The value is passed already encoded: 02 00
    // is 512 in big endian and would show as 2 if read the other way.
    Bytes body(false);
    body.Explicit(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
    const std::string bytes = dstest::WithMetaHeader("1.2.840.10008.1.2.2", body.str());
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    DCM_DATASET set;
    set.setDictionary(dictionary.get());
    ASSERT_TRUE(set.ReadFile(f));
    fclose(f);
    const auto lines = set.DataSetToStrings();
    // The opening line, three meta elements, Rows and the closing line, which puts the group
    // length at index 1 and Rows at index 4.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[1].find("[42]"), std::string::npos) << lines[1];  // the meta group stays little endian
    EXPECT_NE(lines[4].find("[512]"), std::string::npos) << lines[4];
}

// Text values are dumped in UTF-8 as the data set's Specific Character Set says, an item's own set
// taking over inside it (ISO 2022 Japanese here, Latin-1 in the item).
TEST(DatasetDumpTest, TextsFollowTheSpecificCharacterSet) {
    auto dictionary = dstest::MakeDictionary({{0x0008, 0x0005, "CS", "SpecificCharacterSet"},
                                              {0x0008, 0x1030, "LO", "StudyDescription"},
                                              {0x0008, 0x1140, "SQ", "ReferencedImageSequence"},
                                              {0x0010, 0x0010, "PN", "PatientName"}});
    Bytes body;
    // The empty first value leaves the default set in force until an escape sequence switches to
    // the Japanese one. The name comes after the item that declares Latin-1, so it also shows that
    // the outer set is back in force once the item ends.
    body.Explicit(0x0008, 0x0005, "CS", "\\ISO 2022 IR 87 ")
        .ExplicitLongHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF)
        .Item(0xFFFFFFFF)
        .Explicit(0x0008, 0x0005, "CS", "ISO_IR 100")
        .Explicit(0x0008, 0x1030, "LO", "T\xeate ")
        .ItemEnd()
        .SequenceEnd()
        .Explicit(0x0010, 0x0010, "PN", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B ");
    const std::string bytes = dstest::WithMetaHeader("1.2.840.10008.1.2.1", body.str());
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    DCM_DATASET set;
    set.setDictionary(dictionary.get());
    ASSERT_TRUE(set.ReadFile(f)) << set.GetLastError();
    fclose(f);
    const auto lines = set.DataSetToStrings();
    // Returns the text between the first brackets of the first line with this tag, so it suits
    // only values that contain no brackets themselves.
    auto line = [&lines](const std::string& tag) {
        for (const std::string& l : lines)
            if (l.find(tag) != std::string::npos)
                return l.substr(l.find('[') + 1, l.find(']') - l.find('[') - 1);
        return std::string("<none>");
    };
    // Each pair of two-byte characters between escapes becomes six bytes of UTF-8; the escapes
    // vanish and the padding space stays.
    EXPECT_EQ(line("(0010,0010)"), "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E ");
    EXPECT_EQ(line("(0008,1030)"), "T\xC3\xAAte ");
}

// The dump decodes a data set's texts with decoders of its own: items cycling through more character
// sets than the decoders DecodeText keeps open each set's converters once, so that a dump of four
// cycles opens as many as a dump of one.
TEST(DatasetDumpTest, ItemsCyclingThroughManySetsOpenEachSetOnce) {
    auto dictionary = dstest::MakeDictionary({{0x0008, 0x0005, "CS", "SpecificCharacterSet"},
                                              {0x0010, 0x0010, "PN", "PatientName"},
                                              {0x0040, 0x0275, "SQ", "RequestAttributesSequence"}});
    const std::vector<std::string> sets = {"ISO_IR 100", "ISO_IR 101", "ISO_IR 109", "ISO_IR 110",
                                           "ISO_IR 144", "ISO_IR 127", "ISO_IR 126", "ISO_IR 138",
                                           "ISO_IR 148", "ISO_IR 166", "ISO_IR 203", "GB18030"};
    // First the count for one cycle of 12 items, then the count for four cycles, 48 items.
    std::vector<long> opened;
    for (const size_t cycles : {1u, 4u}) {
        Bytes body;
        body.ExplicitLongHeader(0x0040, 0x0275, "SQ", 0xFFFFFFFF);
        for (size_t i = 0; i < cycles * sets.size(); ++i)
            body.Item(0xFFFFFFFF)
                .Explicit(0x0008, 0x0005, "CS", sets[i % sets.size()])
                .Explicit(0x0010, 0x0010, "PN", "M\xfcller")
                .ItemEnd();
        body.SequenceEnd();
        const std::string bytes = dstest::WithMetaHeader("1.2.840.10008.1.2.1", body.str());
        FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        DCM_DATASET set;
        set.setDictionary(dictionary.get());
        ASSERT_TRUE(set.ReadFile(f)) << set.GetLastError();
        fclose(f);
        // Taken after reading, so that only converters opened by the dump itself are counted.
        const long before = convertersOpened.load();
        const std::vector<std::string> lines = set.DataSetToStrings();
        opened.push_back(convertersOpened.load() - before);
        // Shows that each item was really dumped; otherwise equal counts could come from items
        // left out.
        size_t names = 0;
        for (const std::string& line : lines) names += line.find("(0010,0010)") != std::string::npos ? 1 : 0;
        EXPECT_EQ(names, cycles * sets.size());
    }
    EXPECT_GT(opened[0], 8);  // more sets than DecodeText keeps
    // A cache that dropped sets and opened them again in later cycles would make the second count
    // larger.
    EXPECT_EQ(opened[1], opened[0]);
}
