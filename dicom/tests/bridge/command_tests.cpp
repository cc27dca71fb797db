// The toolkit bridge DCM_COMMAND: value lookup, the tag list, fetched values against DCMTK's own,
// single values, many files, XML documents, conversions and removals.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dictionary.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "fixtures.h"
#include "program_folder.h"

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

// GetValue searches lines of the form "tag;value" and answers "0" when it finds no value, so a
// caller cannot tell a stored "0" from a missing tag. The table walks the lookup through repeated,
// empty and cut values.
TEST(DcmCommandTests, ValueLookupKeepsTheReadersResults) {
    DCM_COMMAND command;
    EXPECT_EQ(command.GetValue("0008,0060"), "0");  // nothing fetched yet
    // The command takes ownership of the lines. The "0;zero" line is there so that a lookup of "0"
    // would answer "zero" if that tag were searched at all.
    command.setResult(std::make_unique<std::vector<std::string>>(
        std::vector<std::string>{"0008,0060;CT", "0008,0060;MR", "0008,103E;Head;Neck", "0010,0010;",
                                 "0010,0010;late", "0020,4000;;after", "0;zero"}));
    struct Case {
        const char* tag;
        const char* value;
    } cases[] = {
        {"0008,0060", "CT"},     // the first of two lines wins
        {"0008,103E", "Head"},   // a value holding ';' is cut there
        {"0008,103e", "0"},      // lower-case hexadecimal does not match
        {"0010,0010", "late"},   // an empty value is no value: the next line of the tag answers
        {"0020,4000", "after"},  // empty pieces between separators do not count
        {"0018,0050", "0"},      // absent
        {"", "0"},
        {"0", "0"},  // "0" is never searched
    };
    for (const Case& c : cases) EXPECT_EQ(command.GetValue(c.tag), c.value) << c.tag;
}

// DCMTK's own answer for a top-level tag; "0" when empty or absent.
std::string DcmtkValue(DcmFileFormat& file, const std::string& tag) {
    // A tag is written "gggg,eeee" in hexadecimal, so the group is characters 0 to 3 and the
    // element starts at 5, behind the comma: "0028,1053" gives 0x0028 and 0x1053. Text that is not
    // hexadecimal would make stoul throw.
    DcmTagKey key(static_cast<Uint16>(std::stoul(tag.substr(0, 4), nullptr, 16)),
                  static_cast<Uint16>(std::stoul(tag.substr(5, 4), nullptr, 16)));
    OFString value;
    // Elements of group 0002 live in the file's meta header and not in its data set, so a search
    // of the data set would miss them.
    DcmItem* item = key.getGroup() == 2 ? static_cast<DcmItem*>(file.getMetaInfo()) : file.getDataset();
    // OFFalse keeps the search out of nested sequences, so a tag that occurs only inside a
    // sequence item counts as absent. The status can be ignored because a tag not found leaves the
    // text empty.
    item->findAndGetOFStringArray(key, value, OFFalse);
    std::string text(value.c_str());
    // GetValue ends a value at ';', so the reference answer is cut the same way: "Series;with a
    // semicolon" becomes "Series". Without a ';' find returns npos and the whole text stays.
    text = text.substr(0, text.find(';'));
    return text.empty() ? "0" : text;
}

// Every tag the dictionary lists for a file's modality is fetched through the bridge and compared
// with what DCMTK reads from the same file by itself.
TEST(DcmCommandTests, FetchedValuesEqualDcmtksForEveryDictionaryTag) {
    TempDir dir;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, DicomFixture>> fixtures = {
        {"ct", CtFixture()}, {"mr", MrFixture()}, {"pt", PtFixture()}, {"nm", NmFixture()},
        {"us", UsFixture()}, {"xa", XaFixture()}, {"cr", CrFixture()}, {"rt", RtStructFixture()}};
    for (auto& [name, fixture] : fixtures) {
        // The loop holds a reference, so these values land in the fixture before it is written.
        // This one holds the separator of the result lines and must come back cut on both sides.
        fixture.values.push_back({"0008,103E", "Series;with a semicolon"});
        fixture.values.push_back({"6000,0010", "512"});
        fixture.values.push_back({"2001,1003", "1000"});
        files.push_back(dir.File(name + ".dcm"));
        WriteDicom(files.back(), fixture);
    }
    // An empty path means the sample is not installed. It is then left out and the test goes on
    // with the written fixtures alone.
    for (const char* name : {"CT_small.dcm", "MR_small.dcm", "rtstruct.dcm"})
        if (!PydicomFile(name).empty()) files.push_back(PydicomFile(name));

    for (const std::string& path : files) {
        // Each file needs a command of its own: tags and lines are appended and the first line of
        // a tag wins, so a shared command would answer with the values of the first file.
        DCM_COMMAND command;
        ASSERT_TRUE(command.DCMTKIsDICOM(path));
        // The tag list depends on the modality, so this is read from the file first, through a
        // static call that needs no tag list.
        std::string modality = DCM_COMMAND::GetOneValue("0008,0060", path.c_str());
        ASSERT_TRUE(command.InitTag(modality.c_str()));
        ASSERT_TRUE(command.AddValuesFile(path.c_str()));
        // With an empty list the comparison loop below would pass without checking anything.
        ASSERT_FALSE(command.GetTagList().empty());
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        for (const std::string& tag : command.GetTagList())
            EXPECT_EQ(command.GetValue(tag), DcmtkValue(file, tag)) << path << " " << tag;
    }
}

TEST(DcmCommandTests, TagListAndFetching) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    DCM_COMMAND command;
    ASSERT_TRUE(command.InitTag("CT"));
    // The size is kept before the second InitTag, which adds the same tags again instead of
    // replacing them.
    size_t once = command.GetTagList().size();
    ASSERT_TRUE(command.InitTag("CT"));  // appends again
    EXPECT_EQ(command.GetTagList().size(), 2 * once);
    ASSERT_TRUE(command.AddValuesFile(dir.File("ct.dcm").c_str()));
    // Fetching adds one line for each listed tag, repeated tags included, so the doubled list
    // gives doubled lines. Lookups are not disturbed, as both lines of a tag hold the same value.
    EXPECT_EQ(command.GetResultList().size(), 2 * once);
    EXPECT_EQ(command.GetValue("0018,0050"), "2.5");
    EXPECT_EQ(command.GetValue("0008,0060"), "CT");
    // A file that cannot be read is reported as false and leaves the lines fetched earlier as they
    // were.
    EXPECT_FALSE(command.AddValuesFile(dir.File("none.dcm").c_str()));
    EXPECT_EQ(command.GetResultList().size(), 2 * once);

    DCM_COMMAND empty;
    EXPECT_TRUE(empty.AddValuesFile(dir.File("ct.dcm").c_str()));  // no tags: nothing to add
    EXPECT_TRUE(empty.GetResultList().empty());
    EXPECT_EQ(empty.GetValue("0008,0060"), "0");
}

// Lines handed over with setResult stay in front of the fetched ones, and since the lookup runs
// from the front they take precedence.
TEST(DcmCommandTests, FetchedValuesFollowTheLinesSetBefore) {
    TempDir dir;
    DicomFixture ct = CtFixture();
    ct.values.push_back({"0008,103E", "Head;Neck"});
    WriteDicom(dir.File("ct.dcm"), ct);
    DCM_COMMAND command;
    // The first line contradicts the 2.5 that the file holds, so the answer shows which line was
    // used. The second has no value and must not hide the fetched one.
    command.setResult(
        std::make_unique<std::vector<std::string>>(std::vector<std::string>{"0018,0050;9.9", "0008,0060;"}));
    ASSERT_TRUE(command.InitTag("CT"));
    ASSERT_TRUE(command.AddValuesFile(dir.File("ct.dcm").c_str()));
    EXPECT_EQ(command.GetValue("0018,0050"), "9.9");   // the line set before wins
    EXPECT_EQ(command.GetValue("0008,0060"), "CT");    // an empty line leaves the tag to the fetch
    EXPECT_EQ(command.GetValue("0008,103E"), "Head");  // cut at ';' as the line would be
    const std::vector<std::string>& lines = command.GetResultList();
    // The two lines set before come first, then one line for each tag in the order of the tag
    // list, so lines[2] belongs to the first tag.
    ASSERT_EQ(lines.size(), 2 + command.GetTagList().size());
    EXPECT_EQ(lines[0], "0018,0050;9.9");
    EXPECT_EQ(lines[2].substr(0, lines[2].find(';')), command.GetTagList()[0]);
    // The stored line keeps the whole "Head;Neck", as the cut happens only in the lookup. The
    // search starts behind the two lines set before, so they cannot satisfy it.
    for (const char* line : {"0018,0050;2.5", "0008,0060;CT", "0008,103E;Head;Neck"})
        EXPECT_NE(std::find(lines.begin() + 2, lines.end(), line), lines.end()) << line;
}

TEST(DcmCommandTests, MissingDictionaryIsReported) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    // The dictionary is looked up in this folder, which holds only ct.dcm. InitTag then fails
    // without adding tags, and DumpImage gives null although the image itself is readable.
    ProgramFolder folder(dir.path());
    DCM_COMMAND command;
    EXPECT_FALSE(command.InitTag("CT"));
    EXPECT_TRUE(command.GetTagList().empty());
    EXPECT_EQ(command.DumpImage(dir.File("ct.dcm").c_str()), nullptr);
}

TEST(DcmCommandTests, SingleValuesPixelDataAndMetaHeader) {
    TempDir dir;
    DicomFixture ct = CtFixture();
    ct.values.push_back({"0008,1030", std::string(300, 'd')});
    WriteDicom(dir.File("ct.dcm"), ct);
    WriteDicom(dir.File("rt.dcm"), RtStructFixture());
    const std::string path = dir.File("ct.dcm");
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0008,0060", path.c_str()), "CT");
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0008,1030", path.c_str()), std::string(300, 'd'));  // not cut
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0018,9999", path.c_str()), "0");
    // A missing file, a null path and an absent element all give the same "0", so the result does
    // not tell why there is no value.
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0008,0060", dir.File("none.dcm").c_str()), "0");
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0008,0060", nullptr), "0");
    // The element number is decimal: 16 is 0x0010, so this reads (0002,0010), the transfer syntax.
    // Unlike GetOneValue, a failure gives an empty text and not "0".
    EXPECT_EQ(DCM_COMMAND::GetMetaInfo(path, 16), "1.2.840.10008.1.2.1");
    EXPECT_EQ(DCM_COMMAND::GetMetaInfo(dir.File("none.dcm"), 16), "");
    // "0" again stands for no value: the CT image has pixel data, the structure set has none.
    EXPECT_NE(DCM_COMMAND::GetPixelData(path.c_str()), "0");
    EXPECT_EQ(DCM_COMMAND::GetPixelData(dir.File("rt.dcm").c_str()), "0");
    DCM_COMMAND command;
    EXPECT_TRUE(command.DCMTKIsDICOMRT(dir.File("rt.dcm")));
    EXPECT_FALSE(command.DCMTKIsDICOMRT(path));
}

TEST(DcmCommandTests, ValuesOfManyFiles) {
    TempDir dir;
    WriteDicom(dir.File("a.dcm"), CtFixture());
    WriteDicom(dir.File("b.dcm"), MrFixture());
    std::vector<std::string> files = {dir.File("a.dcm"), dir.File("b.dcm")};
    {
        DCM_COMMAND command;
        command.setResult(nullptr);
        ASSERT_TRUE(command.InitTag("CT"));
        // The size must be taken before the call, because GetValueOfManyFiles empties the tag
        // list.
        size_t tags = command.GetTagList().size();
        auto values = command.GetValueOfManyFiles(files, 2);
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->size(), 2u);
        ASSERT_EQ((*values)[0].size(), tags);  // every tag, the last one included
        EXPECT_EQ((*values)[0].back(), "0028,1053;1");
        // The one tag list serves all the files, so the MR image is read with the CT tags and its
        // modality line still holds its own value.
        EXPECT_NE(std::find((*values)[1].begin(), (*values)[1].end(), "0008,0060;MR"), (*values)[1].end());
        EXPECT_TRUE(command.GetTagList().empty());  // consumed
    }
    {
        DCM_COMMAND command;  // no tags: each file gets an empty list
        // The second argument is the number of files to read: with 1, two paths give a single
        // list. A negative count, or a file that cannot be read, gives null instead of a partial
        // result.
        auto values = command.GetValueOfManyFiles(files, 1);
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(*values, (std::vector<std::vector<std::string>>{{}}));
        EXPECT_EQ(command.GetValueOfManyFiles(files, -1), nullptr);
        EXPECT_EQ(command.GetValueOfManyFiles({dir.File("none.dcm")}, 1), nullptr);
    }
}

TEST(DcmCommandTests, XmlDocumentAndTexts) {
    TempDir dir;
    WriteText(dir.File("ok.xml"), "<root><meta-header/><data-set/></root>");
    WriteText(dir.File("bad.xml"), "<root><unclosed></root>");
    DCM_COMMAND command;
    EXPECT_EQ(command.GetXmlDocument(), nullptr);
    EXPECT_TRUE(command.LoadXmlFile(dir.File("ok.xml")));
    ASSERT_NE(command.GetXmlDocument(), nullptr);
    EXPECT_TRUE(command.GetXmlDocument()->child("root").child("data-set"));
    // A failed load, whether the file is malformed or missing, returns false without touching the
    // document already held.
    EXPECT_FALSE(command.LoadXmlFile(dir.File("bad.xml")));
    EXPECT_FALSE(command.LoadXmlFile(dir.File("missing.xml")));
    EXPECT_TRUE(command.GetXmlDocument()->child("root"));  // the last good document stays

    EXPECT_EQ(command.GetStringResult(), "0");
    command.SetDCM_FileName("image.dcm");
    EXPECT_EQ(command.GetDCM_FileName(), "image.dcm");
    struct Case {
        const char* text;
        char c;
        const char* result;
    } cases[] = {{"", 'a', ""}, {"a.b.c", '.', "a.b.c"}, {"1\\2\\3", '\\', "1.2.3"}, {"abc", 'x', "abc"}};
    // Each occurrence of the given character becomes a '.', and a text without it comes back
    // unchanged. The backslash case turns 1\2\3 into 1.2.3.
    for (const Case& c : cases) EXPECT_EQ(DCM_COMMAND::ReplaceChar(c.text, c.c), c.result);
}

TEST(DcmCommandTests, ConvertAndRemoveFolders) {
    TempDir source, target;
    DicomFixture jpeg = CtFixture();
    // One source is compressed and the other is not. Both must arrive under their own names in the
    // same uncompressed transfer syntax.
    jpeg.syntax = Syntax::kJpegLossless;
    WriteDicom(source.File("one.dcm"), jpeg);
    WriteDicom(source.File("two.dcm"), CtFixture());
    WriteText(source.File("notes.txt"), "not DICOM");
    DCM_COMMAND command;
    command.DCMTKConvDICOM(source.path().string(), target.path().string());
    EXPECT_EQ(DCM_COMMAND::GetMetaInfo(target.File("one.dcm"), 16), "1.2.840.10008.1.2.1");
    EXPECT_EQ(DCM_COMMAND::GetMetaInfo(target.File("two.dcm"), 16), "1.2.840.10008.1.2.1");
    EXPECT_FALSE(fs::exists(target.File("notes.txt")));

    // Without the wrapper the conversion is skipped.
    DCM_COMMAND::SetToolkitLibraryName("libKestranoMissing.so");
    TempDir other;
    // The same command converted files a moment ago, so the library name takes effect at the call
    // and not at construction. Even two.dcm, which needs no decompression, is not copied.
    command.DCMTKConvDICOM(source.path().string(), other.path().string());
    DCM_COMMAND::SetToolkitLibraryName("");
    EXPECT_TRUE(fs::is_empty(other.path()));

    // Only names that match the pattern are removed, so the text file beside the images must
    // survive.
    command.DCMTKRemoveFiles(source.path().string(), "*.dcm");
    EXPECT_FALSE(fs::exists(source.File("one.dcm")));
    EXPECT_FALSE(fs::exists(source.File("two.dcm")));
    EXPECT_TRUE(fs::exists(source.File("notes.txt")));
    command.DCMTKRemoveFiles(source.File("missing"), "*");  // nothing to list, nothing done
}

}  // namespace
