// The data dictionary: the tag-list reader of "dcmtk.dic", the in-memory dictionary and the
// delivered "dcmtk.dic" itself.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dictionary.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "fixtures.h"

namespace {
using namespace kestrano::testing;

// Which lines of the tag list are selected for a class, in what form the tags come out, and what
// happens to a vector that already holds something.
TEST(DcmDictionaryTests, TagListSelectsLinesByClass) {
    TempDir dir;
    // The sample mixes line endings, has one line without a brace, which is skipped, and one tag
    // with a lower-case digit, which is handed out as it is written.
    WriteText(dir.File("d.dic"),
              "GE {0x0008, 0x0060,CS,Modality}\n"
              "CT {0x0018, 0x0050,DS,SliceThickness}\r\n"
              "MR {0x0018, 0x0080,DS,RepetitionTime}\n"
              "GE without a brace\n"
              "GE {0x0008, 0x103e,LO,SeriesDescription}\n"
              "RT {0x3006, 0x0002,SH,StructureSetLabel}\n");
    // The "GE" lines are selected for each of these classes and the order of the file is kept.
    // Beyond them the line's class must equal the text given: "RTSTRUCT" does not select the "RT"
    // line, "RT" does. "00" selects every class, while the single "0" matches none and leaves the
    // generic lines.
    struct Case {
        const char* prefix;
        std::vector<std::string> tags;
    } cases[] = {
        {"CT", {"0008,0060", "0018,0050", "0008,103e"}},
        {"RTSTRUCT", {"0008,0060", "0008,103e"}},
        {"0", {"0008,0060", "0008,103e"}},
        {"00", {"0008,0060", "0018,0050", "0018,0080", "0008,103e", "3006,0002"}},
        {"RT", {"0008,0060", "0008,103e", "3006,0002"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tags{"kept"};
        EXPECT_TRUE(DCM_DICTIONARY::LoadDictionary(dir.File("d.dic"), c.prefix, tags));
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tags.begin(), c.tags.end());
        EXPECT_EQ(tags, expected) << c.prefix;  // appended, never cleared
        // With the numbers of each tag text, parsed when the file was read.
        std::vector<std::string> texts;
        // The second form fills two parallel vectors: the numbers at index i belong to the text at
        // index i. They must equal what parsing the text again would give, so a caller can use
        // either one.
        std::vector<DicomTagNumbers> numbers;
        ASSERT_TRUE(DCM_DICTIONARY::LoadDictionary(dir.File("d.dic"), c.prefix, texts, numbers));
        ASSERT_EQ(texts, c.tags);
        ASSERT_EQ(numbers.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(numbers[i].group, Dcm_TagNumbers(texts[i]).group) << texts[i];
            EXPECT_EQ(numbers[i].element, Dcm_TagNumbers(texts[i]).element) << texts[i];
        }
    }
    // A file that cannot be opened gives false and leaves the vector as it was.
    std::vector<std::string> tags{"kept"};
    EXPECT_FALSE(DCM_DICTIONARY::LoadDictionary(dir.File("missing.dic"), "CT", tags));
    EXPECT_EQ(tags, std::vector<std::string>{"kept"});
}

// Group and element are read from fixed places in the text, four digits each with one character
// between them. A missing part gives 0.
TEST(DcmDictionaryTests, TagTextNumbers) {
    struct Case {
        const char* text;
        int group, element;
    } cases[] = {
        {"0008,103E", 0x0008, 0x103E},
        {"0008,103e", 0x0008, 0x103E},
        {"7FE0,0010", 0x7FE0, 0x0010},
        {"0008", 0x0008, 0},
        {"", 0, 0},
        {"00G8,10x0", 0, 0x10},
        {"0008;0060", 0x0008, 0x0060},  // the separator is not looked at
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dcm_TagNumbers(c.text).group, c.group) << c.text;
        EXPECT_EQ(Dcm_TagNumbers(c.text).element, c.element) << c.text;
    }
}

TEST(DcmDictionaryTests, InMemoryDictionary) {
    DCM_DICTIONARY dictionary;
    // The group is filled first and then moved into the dictionary, which owns it from there on;
    // the local pointer must not be used after that.
    auto group = std::make_unique<DicomGroup>(0x0010);
    group->Add(std::make_unique<DicomElement>(0x0010, "PN", "First"));
    group->Add(std::make_unique<DicomElement>(0x0020, "LO", "PatientID"));
    group->Add(std::make_unique<DicomElement>(0x0010, "PN", "PatientName"));  // replaces the first
    dictionary.Add(std::move(group));
    // Groups are signed shorts here, so 0xFFFE needs the cast and is held as -2. The groups are
    // also added out of numerical order, and the lookups must still find them.
    dictionary.Add(std::make_unique<DicomGroup>(static_cast<short>(0xFFFE)));
    dictionary.Add(std::make_unique<DicomGroup>(0x0008));

    // Three elements were added but two share the number 0x0010, so the count is 2 and the later
    // name wins.
    EXPECT_EQ(dictionary.FindGroup(0x0010)->GetCount(), 2u);
    EXPECT_EQ(dictionary.FindElement(0x0010, 0x0010)->GetElementName(), "PatientName");
    EXPECT_EQ(dictionary.FindGroup("0010")->FindElement("0020")->GetVR(), "LO");
    EXPECT_EQ(dictionary.FindGroup("001x"), dictionary.FindGroup(0x0010));  // 'x' reads as 0
    // The text form is parsed to the same negative number as the cast above and accepts lower-case
    // digits.
    EXPECT_EQ(dictionary.FindGroup("fffe"), dictionary.FindGroup(static_cast<short>(0xFFFE)));
    EXPECT_EQ(dictionary.FindElement(0x0011, 0x0010), nullptr);

    // Element 0 is answered by rule, without an entry: it is a "UL" named after its group, even
    // for group 0030, which the dictionary does not hold. Other unknown tags get an empty VR and a
    // fixed text, so callers always have a string to show.
    struct Case {
        short group, element;
        const char* vr;
        const char* name;
    } cases[] = {
        {0x0010, 0x0010, "PN", "PatientName"},
        {0x0010, 0x0000, "UL", "GroupLength0010"},
        {static_cast<short>(0xFFFE), 0x0000, "UL", "GroupLengthFFFFFFFE"},
        {0x0010, 0x0011, "", "<Unknown Tag>"},
        {0x0030, 0x0000, "UL", "GroupLength0030"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dictionary.GetElementVR(c.group, c.element), c.vr);
        EXPECT_EQ(dictionary.GetElementName(c.group, c.element), c.name);
    }
}

// The other file format: the tag in parentheses, then name, VR and multiplicity.
TEST(DcmDictionaryTests, SecondFormatLines) {
    TempDir dir;
    // Fields may be separated by spaces or tabs; the tabs are what allows a name with a space in
    // it, as in "Protocol Name". Text after the multiplicity and a carriage return at the end do
    // no harm. A line that is too short or lacks the multiplicity is skipped without failing the
    // load.
    WriteText(dir.File("d2.dic"),
              "(0008,0060) Modality CS 1\n"
              "(0018,1030)\tProtocol Name\tLO\t1 RET\n"
              "(0020,0037) ImageOrientationPatient DS 6\r\n"
              "(0028,0030) PixelSpacing DS 2-2n\n"
              "short line\n"
              "(0010,0010) NoMultiplicity LO\n");
    DCM_DICTIONARY dictionary;
    ASSERT_TRUE(dictionary.LoadDictionary2(dir.File("d2.dic")));
    // The failed load comes before the checks on purpose of order: the entries loaded earlier must
    // still be there.
    EXPECT_FALSE(dictionary.LoadDictionary2(dir.File("missing")));
    struct Case {
        short group, element;
        const char* vr;
        const char* name;
    } cases[] = {
        {0x0008, 0x0060, "CS", "Modality"},
        {0x0018, 0x1030, "LO", "Protocol Name"},
        {0x0020, 0x0037, "DS", "ImageOrientationPatient"},
        {0x0028, 0x0030, "DS", "PixelSpacing"},
    };
    for (const Case& c : cases) {
        DicomElement* e = dictionary.FindElement(c.group, c.element);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->GetVR(), c.vr);
        EXPECT_EQ(e->GetElementName(), c.name);
    }
    // The line without a multiplicity left no element, and the count of 4 matches the four
    // accepted lines, each of which has a group of its own.
    EXPECT_EQ(dictionary.FindElement(0x0010, 0x0010), nullptr);
    EXPECT_EQ(dictionary.GetCount(), 4u);
}

// Every tag text the header readers ask for, by the class the tag list reads it under.
const std::map<std::string, std::vector<std::string>>& ReaderTags() {
    // Built once on the first call, so the reference returned stays valid for the whole run. Tags
    // are compared as text, so their hexadecimal digits must be upper case like those in the
    // delivered file. A tag used by several classes is repeated under each of them.
    static const std::map<std::string, std::vector<std::string>> tags = {
        {"GE", {"0008,0012", "0008,0018", "0008,0020", "0008,0021", "0008,0022", "0008,0023", "0008,0030",
                "0008,0031", "0008,0032", "0008,0033", "0008,0060", "0008,0070", "0008,0080", "0008,1030",
                "0008,103E", "0008,1090", "0010,0010", "0010,0020", "0010,0030", "0010,0040", "0010,1030",
                "0018,1030", "0020,000D", "0020,000E", "0020,0011", "0020,0012", "0020,0013", "0020,0020",
                "0028,0002", "0028,0004", "0028,0006", "0028,0008", "0028,0010", "0028,0011", "0028,0030",
                "0028,0100", "0028,0101", "0028,0102", "0028,0103", "0028,0106", "0028,0107", "0028,0120",
                "6000,0010", "6000,0011", "6000,0040", "6000,0050", "6000,0100", "6000,0102"}},
        {"CT",
         {"0018,0022", "0018,0050", "0018,0060", "0018,1120", "0018,1130", "0018,1131", "0018,1150",
          "0018,1151", "0020,0037", "0020,0035", "0020,0032", "0020,0030", "0028,1052", "0028,1053"}},
        {"MR", {"0018,0020", "0018,0021", "0018,0022", "0018,0023", "0018,1030", "0018,0024", "0018,0050",
                "0018,0080", "0018,0081", "0018,0082", "0018,0083", "0018,0084", "0018,0086", "0018,0087",
                "0018,0088", "0018,1060", "0018,1314", "0020,0100", "0020,0105", "0020,0110", "0020,000E",
                "0020,0037", "0020,0032", "0018,9087", "2001,1003", "0019,000C", "0028,1052", "0028,1053"}},
        {"NM", {"0018,0050", "0018,1130", "0020,0037", "0020,0032", "0020,000D", "0020,000E"}},
        {"US", {"0018,0050", "0020,0037", "0020,0035", "0020,0032", "0020,0030", "0020,000D", "0020,000E"}},
        {"XA",
         {"0018,0040", "0018,1110", "0018,1511", "0018,1510", "0018,1143", "0018,1183", "0018,1184",
          "0018,1162", "0050,0004"}},
        {"PT", {"0028,0107", "0018,0050", "0018,1120", "0018,1147", "0018,1181", "0018,5100", "0018,0031",
                "0018,1072", "0018,1074", "0018,1075", "0018,1076", "0054,1322", "0020,1040", "0054,1000",
                "0054,1001", "0054,1002", "0054,1004", "0054,1100", "0054,1105", "0020,0037", "0020,0035",
                "0020,0032", "0020,0030", "0008,0008", "0028,1052", "0028,1053"}},
    };
    return tags;
}

TEST(DcmDictionaryTests, DeliveredDictionaryHoldsEveryReaderTagUnderItsClass) {
    const std::string path = DCM_COMMAND::DictionaryPath();
    for (const auto& [cls, expected] : ReaderTags()) {
        std::vector<std::string> tags;
        // Loading a class brings in the generic "GE" lines too, so a tag counts as present when it
        // is listed under either of the two.
        ASSERT_TRUE(DCM_DICTIONARY::LoadDictionary(path, cls.c_str(), tags)) << path;
        // The set makes the lookups independent of the file's order and of repeated lines.
        std::set<std::string> listed(tags.begin(), tags.end());
        for (const std::string& tag : expected) EXPECT_TRUE(listed.count(tag)) << cls << " lacks " << tag;
    }
    // CR files use no tag beyond the generic ones; an unknown modality reads the generic ones only.
    std::vector<std::string> generic, unknown;
    ASSERT_TRUE(DCM_DICTIONARY::LoadDictionary(path, "GE", generic));
    ASSERT_TRUE(DCM_DICTIONARY::LoadDictionary(path, "0", unknown));
    // "0" stands for the unknown modality here. The vectors are compared whole, so the order of
    // the tags has to agree as well as their number.
    EXPECT_EQ(generic, unknown);
}

// Checks the file line by line at fixed columns: the class in 0 and 1, the group's digits in 6 to
// 9, the element's in 14 to 17.
TEST(DcmDictionaryTests, DeliveredDictionaryLayoutAndNames) {
    std::ifstream in(DCM_COMMAND::DictionaryPath());
    ASSERT_TRUE(in);
    // DCMTK's global dictionary is shared, so it is locked for reading; the reference and the
    // entries found through it are used only until the unlock below.
    const DcmDataDictionary& names = dcmDataDict.rdlock();
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // Must come first: the columns read below go up to 17, and a shorter line would be indexed
        // past its end.
        ASSERT_GE(line.size(), 20u) << line;
        EXPECT_EQ(line.substr(2, 4), " {0x") << line;
        EXPECT_EQ(line.substr(10, 4), ", 0x") << line;
        // Lower-case digits are refused, since the reader tags are looked up by their exact text.
        for (size_t i : {6, 7, 8, 9, 14, 15, 16, 17})
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i])) ||
                        (line[i] >= 'A' && line[i] <= 'F'))
                << line;
        // The brace has to be the very last character, so a line ending with a carriage return
        // fails too.
        EXPECT_EQ(line.back(), '}') << line;
        // The name is the fourth comma-separated field; for public tags it is DCMTK's.
        std::string name = line.substr(line.rfind(',') + 1);
        // Drops the closing brace, which the check above has found at the end.
        name.pop_back();
        DcmTagKey key(static_cast<Uint16>(std::stoul(line.substr(6, 4), nullptr, 16)),
                      static_cast<Uint16>(std::stoul(line.substr(14, 4), nullptr, 16)));
        // Private tags, those with an odd group such as (2001,1003), are left out: their meaning
        // depends on a private creator, and the lookup here passes none.
        if (!key.isPrivate()) {
            const DcmDictEntry* entry = names.findEntry(key, nullptr);
            ASSERT_NE(entry, nullptr) << line;
            EXPECT_EQ(name, entry->getTagName()) << line;
        }
    }
    dcmDataDict.rdunlock();
    // Guards against an empty or cut-off file, for which the loop above would have little or
    // nothing to check.
    EXPECT_GT(lines, 100);
}

}  // namespace
