// Element write (entry 35) and the named "saveFile" and "convertFile" entries.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

// Reads in binary mode and returns the whole content, so two results can be compared byte for
// byte. A file that cannot be opened gives an empty string without failing the test here.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros work only in functions that
// return void. After a failed read the test goes on, and the message gives the tag in hexadecimal.
std::string Value(const std::string& path, int group, int element) {
    std::string value;
    EXPECT_TRUE(quordcmtk::ReadValue(path, group, element, value)) << std::hex << group << "," << element;
    return value;
}

// A DICOM UID has at most 64 characters, so 80 bytes leave room for it and its terminating zero.
std::string SyntaxOf(const std::string& path) {
    char buffer[80];
    EXPECT_TRUE(getTransferSyntaxe(path.c_str(), buffer, sizeof buffer));
    return buffer;
}

// Counts the direct entries of the folder, files and subfolders alike, without descending. The
// tests call it last: a temporary file left by a write would make the count higher than the number
// of files they made themselves.
size_t EntriesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(QuorDcmtkWriteTests, WrittenValuesReadBackAndTheFileKeepsItsForm) {
    TempDir dir;
    // `uid` is the transfer syntax the file must still report after four rewrites. The cases cover
    // both little endian forms, big endian and compressed pixel data, since a rewrite that fell
    // back to one common syntax would pass with just one of them.
    struct Case {
        const char* name;
        Syntax syntax;
        const char* uid;
    } cases[] = {{"explicit", Syntax::kExplicitLittle, "1.2.840.10008.1.2.1"},
                 {"implicit", Syntax::kImplicitLittle, "1.2.840.10008.1.2"},
                 {"big", Syntax::kExplicitBig, "1.2.840.10008.1.2.2"},
                 {"jpeg", Syntax::kJpegLossless, "1.2.840.10008.1.2.4.70"}};
    // Each turn starts from a fresh fixture and writes under its own name, so the four files stay
    // in the folder until the count at the end.
    for (const Case& c : cases) {
        DicomFixture f = CtFixture();
        f.syntax = c.syntax;
        std::string path = dir.File(std::string(c.name) + ".dcm");
        WriteDicom(path, f);
        ::chmod(path.c_str(), 0640);
        // The expected pixels come from the fixture, not from reading the file, so an error shared
        // by writing and reading cannot hide. The JPEG case can be compared exactly as well,
        // because its coding is lossless.
        std::vector<int64_t> pixels = f.StoredValues();

        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Doe^Jane"), 1) << c.name;     // existing
        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0008, 0x103E, "Series text"), 1) << c.name;  // new
        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0020, ""), 1) << c.name;             // emptied
        // The C++ literal holds a single backslash, the DICOM separator between values: this
        // writes the two values 40 and 400.
        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0028, 0x1050, "40\\400"), 1) << c.name;
        EXPECT_EQ(Value(path, 0x0010, 0x0010), "Doe^Jane");
        EXPECT_EQ(Value(path, 0x0008, 0x103E), "Series text");
        EXPECT_EQ(Value(path, 0x0010, 0x0020), "");
        EXPECT_EQ(Value(path, 0x0028, 0x1050), "40\\400");
        EXPECT_EQ(SyntaxOf(path), c.uid) << c.name;
        EXPECT_TRUE(quordcmtk::IsDicomFile(path));
        struct stat st {};
        ::stat(path.c_str(), &st);
        // The mask drops the file type bits and keeps the permissions. A rewrite that puts a new
        // file in place of the old one would otherwise leave it with the process's default mode,
        // commonly 0644 instead of 0640.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;

        std::vector<int16_t> buffer(pixels.size());
        // The buffer belongs to the test and is lent to the reader through the 16-bit pointer. Its
        // size is passed as a number of values, not of bytes.
        quordcmtk::PixelBuffers b;
        b.s16 = buffer.data();
        double mn, mx;
        ASSERT_TRUE(quordcmtk::ReadPixels(path, 3, b, buffer.size(), &mn, &mx, 0, 1)) << c.name;
        // The 16-bit values are widened to 64 bits so that both sides have the same vector type.
        EXPECT_EQ(std::vector<int64_t>(buffer.begin(), buffer.end()), pixels) << c.name;
    }
    EXPECT_EQ(EntriesIn(dir.path()), 4u);  // no temporary file left beside them
}

// The name is given in UTF-8 while the file declares Latin-1. The write has to change the declared
// character set and also re-encode the text it was not asked to touch: the study description's
// single byte E2 becomes C3 A2. Left as it was, that byte would be malformed under the new
// declaration.
TEST(QuorDcmtkWriteTests, NonAsciiValueMovesTheFileToUtf8) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.values.push_back({"0008,0005", "ISO_IR 100"});
    // The byte E2 is the letter a with a circumflex in ISO_IR 100. The escape ends before the n,
    // which is no hexadecimal digit.
    f.values.push_back({"0008,1030", "Cr\xe2ne"});
    std::string path = dir.File("ct.dcm");
    WriteDicom(path, f);
    ASSERT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "M\xc3\xbcller^J\xc3\xa9r\xc3\xb4me"), 1);
    EXPECT_EQ(Value(path, 0x0008, 0x0005), "ISO_IR 192");
    EXPECT_EQ(Value(path, 0x0010, 0x0010), "M\xc3\xbcller^J\xc3\xa9r\xc3\xb4me");
    EXPECT_EQ(Value(path, 0x0008, 0x1030), "Cr\xc3\xa2ne");
}

TEST(QuorDcmtkWriteTests, FailedWritesLeaveTheFileUntouched) {
    TempDir dir;
    // A name so long that no temporary name fits beside it: the write cannot even begin. (Tests run
    // as root, for whom a read-only folder is no obstacle.)
    std::string longName = dir.File(std::string(250, 'a') + ".dcm");
    // The name has 250 + 4 = 254 characters, one below the usual limit of 255 bytes for a file
    // name. The file itself can therefore be made, but not a sibling whose name adds two or more
    // characters to it.
    WriteDicom(longName, CtFixture());
    std::string ct = dir.File("ct.dcm");
    WriteDicom(ct, CtFixture());
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(ct.c_str()).good());
        DcmItem* item = nullptr;
        // Creates the sequence (0008,1140) with a first item, so that the write of text to that
        // tag further down meets a real sequence in the file.
        ASSERT_TRUE(file.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
        ASSERT_TRUE(file.saveFile(ct.c_str(), EXS_LittleEndianExplicit).good());
    }
    // Taken after the last preparing save; from here on the bytes of both files must not change.
    std::string before = Bytes(longName), beforeCt = Bytes(ct);

    EXPECT_EQ(quordcmtk::WriteElement(longName, 0x0010, 0x0010, "Doe^Jane"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x0008, 0x1140, "text into a sequence"), 0);
    // Group and element are 16-bit numbers in a file. Cut down to 16 bits, 0x10000 would become
    // 0000 and -1 would become FFFF, so both must be refused by range and not be written under
    // another tag.
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x10000, 0x0010, "x"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x0010, -1, "x"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(dir.File("none.dcm"), 0x0010, 0x0010, "x"), 0);
    EXPECT_EQ(Bytes(longName), before);
    EXPECT_EQ(Bytes(ct), beforeCt);
    EXPECT_FALSE(fs::exists(dir.File("none.dcm")));
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// Checks the list form of the write: its entries are applied in order within one rewrite, and one
// refused entry discards them all. The position of the refused entry comes back through `failed`.
TEST(QuorDcmtkWriteTests, SeveralElementsLandInOneRewriteOrNotAtAll) {
    TempDir dir;
    std::string ct = dir.File("ct.dcm");
    WriteDicom(ct, CtFixture());
    size_t failed = 99;
    // The patient name is listed twice on purpose. The later entry must win, which shows that the
    // order of the list counts.
    ASSERT_EQ(quordcmtk::WriteElements(ct,
                                       {{0x0010, 0x0010, "ANONYMISED_NAME"},
                                        {0x0010, 0x1040, ""},
                                        {0x0008, 0x0090, ""},
                                        {0x0010, 0x0010, "Last^Wins"}},
                                       &failed),
              1);
    EXPECT_EQ(Value(ct, 0x0010, 0x0010), "Last^Wins");
    EXPECT_EQ(Value(ct, 0x0010, 0x1040), "");
    EXPECT_EQ(Value(ct, 0x0008, 0x0090), "");

    // A refused value in the middle: nothing of the list lands, and its index is given.
    {
        // Adds a sequence at (0008,1140), which a text value cannot replace. It supplies the
        // refused entry in the middle of the next list.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(ct.c_str()).good());
        DcmItem* item = nullptr;
        ASSERT_TRUE(file.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
        ASSERT_TRUE(file.saveFile(ct.c_str(), EXS_LittleEndianExplicit).good());
    }
    const std::string before = Bytes(ct);
    // The entry at index 0 is acceptable by itself and the one at index 1 is refused. The byte
    // comparison below shows that the first did not reach the file either.
    EXPECT_EQ(quordcmtk::WriteElements(
                  ct, {{0x0010, 0x0020, "X"}, {0x0008, 0x1140, "seq"}, {0x0010, 0x0030, ""}}, &failed),
              0);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(quordcmtk::WriteElements(ct, {{0x0010, 0x0020, "X"}, {0x0010, 0x10000, ""}}, &failed), 0);
    EXPECT_EQ(failed, 1u);
    // A list of one entry has index 0 only. An index of 1, equal to the length of the list,
    // therefore tells the caller that the file and not an entry was the cause.
    EXPECT_EQ(quordcmtk::WriteElements(dir.File("none.dcm"), {{0x0010, 0x0020, "X"}}, &failed), 0);
    EXPECT_EQ(failed, 1u);  // the file itself failed
    EXPECT_EQ(Bytes(ct), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// The rewrite from one file into another: the source stays as it was, the target holds the source
// with the values (read back by DCMTK) and the source's permissions; a refused value leaves an
// existing target as it was.
TEST(QuorDcmtkValueRules, EachVrItsRule) {
    // `ok` says whether the rule text must be empty. A backslash separates values for most of
    // these VRs and each value is then judged alone: "1.5\-2" passes as DS, while "1.5\x" is
    // refused for its second value. In LT the backslash is plain text.
    struct Case {
        const char* vr;
        std::string value;
        bool ok;
    };
    // Each accented letter takes two bytes in UTF-8. LO allows 64 characters, so this value passes
    // only if characters are counted; a count of bytes would give 128 and refuse it.
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";  // 64 characters, 128 bytes
    // Limits are tested on both sides: 64 and 65 characters for LO, 16 and 17 for SH, 10240 and
    // 10241 for LT. PN counts its 64 for each part between equals signs, with three parts at most.
    // Dates follow the calendar: 2000 is a leap year, 1900 is not, being divisible by 100 but not
    // by 400. A second of 60 is accepted, as for a leap second, and a fraction needs the seconds
    // before it, so "1230.5" is refused.
    const Case cases[] = {
        {"DA", "20000229", true},
        {"DA", "19000229", false},
        {"DA", "20241231 ", true},
        {"DA", "2024-01-01", false},
        {"DA", "20240100", false},
        {"DA", "2024.01.01", false},
        {"TM", "2359", true},
        {"TM", "235960.5", true},
        {"TM", "2400", false},
        {"TM", "12:30", false},
        {"TM", "1230.5", false},
        {"TM", "123000.1234567", false},
        {"DT", "2024", true},
        {"DT", "20240229235959.123456-0500", true},
        {"DT", "202402", true},
        {"DT", "2024021", false},
        {"DT", "20240230", false},
        {"DS", " 1.5 ", true},
        {"DS", ".5", true},
        {"DS", "5.", true},
        {"DS", "-2.5E-3", true},
        {"DS", "1e", false},
        {"DS", "1,5", false},
        {"DS", "12345678901234567", false},
        {"DS", "1.5\\-2", true},
        {"DS", "1.5\\x", false},
        {"IS", "+2147483647", true},
        {"IS", "-2147483648", true},
        {"IS", "2147483648", false},
        {"IS", "1.0", false},
        {"UI", "0.1.20", true},
        {"UI", "1..2", false},
        {"UI", "1.02", false},
        {"UI", "1.2.", false},
        {"UI", "1." + std::string(63, '1'), false},
        {"AS", "045Y", true},
        {"AS", "007D", true},
        {"AS", "45Y", false},
        {"AS", "045y", false},
        {"CS", "AB_1 2", true},
        {"CS", "ORIGINAL\\PRIMARY", true},
        {"CS", "ab", false},
        {"CS", std::string(17, 'A'), false},
        {"LO", std::string(64, 'a'), true},
        {"LO", accented, true},
        {"LO", std::string(65, 'a'), false},
        {"LO", std::string(64, 'a') + "\\" + std::string(64, 'b'), true},
        {"LO", "a\nb", false},
        {"SH", std::string(16, 'a'), true},
        {"SH", std::string(17, 'a'), false},
        {"PN", "Doe^Jane=D^J=d^j", true},
        {"PN", std::string(64, 'a') + "=" + std::string(64, 'b'), true},
        {"PN", std::string(65, 'a'), false},
        {"PN", "a=b=c=d", false},
        {"LT", std::string(10240, 'a'), true},
        {"LT", "line 1\r\nline 2\\", true},
        {"LT", std::string(10241, 'a'), false},
        {"OB", "anything", true},
        {"DA", "", true},
    };
    for (const Case& c : cases) {
        const std::string rule = quordcmtk::ValueRule(c.vr, c.value);
        // An empty text means the value is allowed. The message shows at most 30 characters of the
        // value, since some cases run to more than ten thousand.
        EXPECT_EQ(rule.empty(), c.ok) << c.vr << " \"" << c.value.substr(0, 30) << "\": " << rule;
        if (!c.ok) {
            // A refusal must also name the VR it applied, in parentheses, such as "(DA)". This
            // catches a value refused under the rule of another VR.
            EXPECT_NE(rule.find(std::string("(") + c.vr + ")"), std::string::npos) << rule;
        }
    }
}

// The values the tag editor may be given: each one its VR forbids is refused with the attribute and
// the rule and leaves the file as it was, byte for byte; valid ones are written, and the file keeps
// dciodvfy's approval (pydicom's CT_small.dcm has no error), SOP Instance UID and meta header alike.
TEST(QuorDcmtkWriteTests, ValuesAreCheckedByVrBeforeAnythingIsWritten) {
    // Stops the test at once where the validator is not at hand, as the checks of the written file
    // below depend on its report.
    ASSERT_TRUE(HaveDciodvfy());
    const std::string sample = PydicomFile("CT_small.dcm");
    ASSERT_FALSE(sample.empty());
    TempDir dir;
    const std::string ct = dir.File("ct.dcm");
    fs::copy_file(sample, ct);
    // The unedited copy is validated first, so an error reported at the end can only come from the
    // writes.
    ASSERT_EQ(NewDciodvfyErrors(ct), "");
    const std::string before = Bytes(ct);
    // `names` is the start of the expected message. Short entries pin the attribute's name and
    // tag; longer ones pin the quoted value and the opening of the rule too.
    struct Refused {
        int group, element;
        std::string value;
        std::string names;  // how the refusal begins: the attribute, the value, the rule
    };
    // Some entries are easy to misread. "40\4OO" ends in two letters O, so its second value is no
    // number. The description of 80 characters is quoted in the message by its first 40 and three
    // dots. The empty SOP Instance UID is refused although other attributes may be emptied, so the
    // check depends on the attribute as well as on its VR.
    const Refused refused[] = {
        {0x0008, 0x0020, "2024-13-45", "Study Date (0008,0020) cannot take \"2024-13-45\": a date"},
        {0x0008, 0x0020, "20230229", "Study Date (0008,0020)"},
        {0x0008, 0x0030, "25:00", "Study Time (0008,0030)"},
        {0x0008, 0x002A, "2024130112", "Acquisition Date Time (0008,002A)"},
        {0x0018, 0x0050, "1,5", "Slice Thickness (0018,0050) cannot take \"1,5\": a decimal string"},
        {0x0018, 0x0050, "1.23456789012345678", "Slice Thickness (0018,0050)"},
        {0x0028, 0x1050, "40\\4OO", "Window Center (0028,1050)"},
        {0x0020, 0x0013, "1.5", "Instance Number (0020,0013)"},
        {0x0008, 0x0018, "1.2.03.4", "SOP Instance UID (0008,0018)"},
        {0x0008, 0x0018, "",
         "SOP Instance UID (0008,0018) cannot take \"\": a SOP Class or SOP Instance UID"},
        {0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2.x", "SOP Class UID (0008,0016)"},
        {0x0010, 0x1010, "45Y", "Patient Age (0010,1010)"},
        {0x0008, 0x0060, "ct", "Modality (0008,0060)"},
        {0x0008, 0x1030, std::string(80, 'x'),
         "Study Description (0008,1030) cannot take \"" + std::string(40, 'x') + "...\": a long string"},
        {0x0008, 0x0050, std::string(17, '7'), "Accession Number (0008,0050)"},
        {0x0010, 0x0010, std::string(65, 'N'), "Patient Name (0010,0010)"},
        {0x0020, 0x4000, std::string(10241, 'c'), "Image Comments (0020,4000)"},
    };
    for (const Refused& r : refused) {
        size_t failed = 99;
        std::string why;
        // A valid value first: nothing of the list is written.
        EXPECT_EQ(quordcmtk::WriteElements(ct, {{0x0010, 0x0020, "NEW-ID"}, {r.group, r.element, r.value}},
                                           &failed, &why),
                  0)
            << r.names;
        // Index 1 is the refused value; index 0 is the valid patient ID put before it.
        EXPECT_EQ(failed, 1u) << r.names;
        // Searching backwards from position 0 can match only at position 0, so this tests that the
        // message begins with `names`.
        EXPECT_EQ(why.rfind(r.names, 0), 0u) << why;
        EXPECT_EQ(why.back(), '.') << why;
        EXPECT_EQ(Bytes(ct), before) << r.names;
    }
    // The form for a single element has to apply the same check, although it returns no reason to
    // its caller.
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x0008, 0x0020, "2024-13-45"), 0);
    EXPECT_EQ(Bytes(ct), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);

    const std::string uid = "1.2.826.0.1.3680043.2.1125.110.1";
    // Several values sit exactly on a limit: 64 characters of description, 16 of accession number
    // and 10240 of comments. A check that is too strict by one would fail here, as one too loose
    // by one fails in the refused list, which holds 17 and 10241.
    const std::vector<quordcmtk::ElementValue> valid = {
        {0x0008, 0x0020, "20240229"},
        {0x0008, 0x0030, "235959.123456"},
        {0x0008, 0x002A, "20240229235959.5+0100"},
        {0x0018, 0x0050, "1.5"},
        {0x0028, 0x1050, "-400.25"},
        {0x0028, 0x1051, "1.5E3"},
        {0x0020, 0x0013, "-12"},
        {0x0008, 0x0018, uid},
        {0x0010, 0x1010, "045Y"},
        {0x0008, 0x0060, "CT"},
        {0x0008, 0x1030, std::string(64, 'x')},
        {0x0008, 0x0050, std::string(16, '7')},
        {0x0010, 0x0010, "Doe^Jane"},
        {0x0020, 0x4000, std::string(10240, 'c')},
    };
    size_t failed = 99;
    // Filled beforehand so that the test can tell whether a successful write clears the reason.
    std::string why = "stale";
    ASSERT_EQ(quordcmtk::WriteElements(ct, valid, &failed, &why), 1) << why;
    EXPECT_EQ(why, "");
    for (const quordcmtk::ElementValue& v : valid) EXPECT_EQ(Value(ct, v.group, v.element), v.value);
    // The list never mentions (0002,0003). The write copies the new SOP Instance UID there,
    // because the meta header has to name the same instance as the data set.
    EXPECT_EQ(Value(ct, 0x0002, 0x0003), uid);  // the meta header in step
    std::string report;
    EXPECT_TRUE(DciodvfyErrors(ct, &report).empty()) << report;

    // The SOP Class UID too; a value for the meta header's own element wins.
    const std::string mr = "1.2.840.10008.5.1.4.1.1.4";
    ASSERT_EQ(quordcmtk::WriteElement(ct, 0x0008, 0x0016, mr), 1);
    EXPECT_EQ(Value(ct, 0x0002, 0x0002), mr);
    // Here the list gives both elements, with different values. The one given for the meta header
    // stands and is not overwritten by the copy from the data set.
    ASSERT_EQ(quordcmtk::WriteElements(ct, {{0x0008, 0x0018, "1.2.3"}, {0x0002, 0x0003, "1.2.4"}}), 1);
    EXPECT_EQ(Value(ct, 0x0002, 0x0003), "1.2.4");
}

// A DICOMDIR whose links cannot be kept is not rewritten: a root offset given a value (it is set
// whenever the DICOMDIR is written), or a record's offset that already names no record. The
// refusal says which, the file stays as it was, and nothing is left beside it.
TEST(QuorDcmtkWriteTests, DicomdirLinksThatCannotBeKeptAreRefused) {
    const std::string sample = PydicomFile("dicomdirtests/DICOMDIR");
    ASSERT_FALSE(sample.empty());
    TempDir dir;
    const std::string sound = dir.File("DICOMDIR"), broken = dir.File("BROKEN");
    fs::copy_file(sample, sound);
    // The first record's Offset of the Next Directory Record names a byte past a record's start.
    std::string bytes = Bytes(sample);
    DcmFileFormat parsed;
    ASSERT_TRUE(parsed.loadFile(sample.c_str()).good());
    DcmSequenceOfItems* records = nullptr;
    ASSERT_TRUE(parsed.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).good());
    // The offset at which DCMTK found the first directory record in the file. The search for the
    // link starts there, so it cannot hit the same bytes in an earlier element.
    const Uint32 first = static_cast<DcmDirectoryRecord*>(records->getItem(0))->getFileOffset();
    // The eight bytes are the tag (0004,1400) in little endian, the VR UL and the length 4, so the
    // value itself starts at `next + 8`. The length 8 is passed explicitly because the literal
    // contains zero bytes, at which a string made from it would otherwise end.
    const size_t next = bytes.find(std::string("\x04\x00\x00\x14UL\x04\x00", 8), first);
    ASSERT_NE(next, std::string::npos);
    // Little endian: 0x0C37 is 12 * 256 + 55 = 3127, the number the refusal has to quote.
    const unsigned char nowhere[4] = {0x37, 0x0C, 0x00, 0x00};  // 3127
    bytes.replace(next + 8, 4, reinterpret_cast<const char*>(nowhere), 4);
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before it is read below.
    std::ofstream(broken, std::ios::binary) << bytes;

    // With one value in the list, `failed` is 0 where the value itself is refused and 1, the
    // length of the list, where the file is the cause.
    struct Case {
        std::string file;
        int group, element;
        std::string value;
        size_t failed;
        std::string why;
    };
    const Case cases[] = {
        {sound, 0x0004, 0x1200, "400", 0,
         "Offset Of The First Directory Record Of The Root Directory Entity (0004,1200) cannot take \"400\": "
         "it is the byte offset of a directory record, set when the DICOMDIR is written."},
        {sound, 0x0004, 0x1202, "0", 0,
         "Offset Of The Last Directory Record Of The Root Directory Entity (0004,1202) cannot take \"0\": it "
         "is the byte offset of a directory record, set when the DICOMDIR is written."},
        {broken, 0x0004, 0x1130, "EDITED", 1,
         "The DICOMDIR's Offset of the Next Directory Record (0004,1400) in directory record 1 names byte "
         "3127, where no directory record begins: its records could not be linked again in a rewritten "
         "file."},
    };
    for (const Case& c : cases) {
        const std::string before = Bytes(c.file);
        size_t failed = 99;
        std::string why;
        quordcmtk::ElementValue value;
        value.group = c.group, value.element = c.element, value.value = c.value;
        EXPECT_EQ(quordcmtk::WriteElements(c.file, {value}, &failed, &why), 0) << c.why;
        EXPECT_EQ(failed, c.failed) << c.why;
        EXPECT_EQ(why, c.why);
        // Compared inside EXPECT_TRUE so that a failure prints the expected reason and not the
        // bytes of two binary files.
        EXPECT_TRUE(Bytes(c.file) == before) << c.why;
    }
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// Where a file's meta header lacks a Media Storage SOP Class or Instance UID, a rewrite (tag edit,
// save, conversion) takes the data set's SOP Class or Instance UID, and makes none up where the data
// set has none: such a UID would name a class or instance the data set does not hold. The meta
// header's group length fits what it holds, and pydicom's sample gains no dciodvfy error.
TEST(QuorDcmtkWriteTests, MetaHeaderTakesNoUidItsDataSetLacks) {
    ASSERT_TRUE(HaveDciodvfy());
    const std::string sample = PydicomFile("empty_charset_LEI.dcm");
    ASSERT_FALSE(sample.empty());
    TempDir dir;
    const std::string ctClass = "1.2.840.10008.5.1.4.1.1.2", instance = "1.2.826.0.1.3680043.2.1125.7.3";
    // A file of DCMTK's whose meta header holds what `meta` says besides its version, syntax and
    // implementation, and whose data set holds `data`.
    const auto made = [&](const std::string& name, const std::vector<std::pair<DcmTagKey, std::string>>& meta,
                          const std::vector<std::pair<DcmTagKey, std::string>>& data) {
        DcmFileFormat file;
        DcmMetaInfo* header = file.getMetaInfo();
        const Uint8 version[2] = {0, 1};
        header->putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2);
        header->putAndInsertString(DCM_TransferSyntaxUID, UID_LittleEndianExplicitTransferSyntax);
        header->putAndInsertString(DCM_ImplementationClassUID, "1.2.826.0.1.3680043.2.1125.7");
        for (const auto& [key, value] : meta) header->putAndInsertString(key, value.c_str());
        for (const auto& [key, value] : data) file.getDataset()->putAndInsertString(key, value.c_str());
        // The group length is worked out here because the save below leaves the meta header alone
        // and would not supply it.
        EXPECT_TRUE(header
                        ->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit,
                                                       EET_ExplicitLength)
                        .good());
        const std::string path = dir.File(name);
        // With EWM_dontUpdateMeta the header is written as built above. In its usual mode DCMTK
        // would fill in the media storage UIDs by itself, and the sources would no longer lack
        // them.
        EXPECT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
                                  EPD_noChange, 0, 0, EWM_dontUpdateMeta)
                        .good());
        return path;
    };
    // A marker that differs from the empty string, so that a missing element and one present
    // without a value give different results.
    const std::string absent = "(absent)";
    struct Case {
        const char* what;
        std::string source;
        std::string sopClass, sopInstance;  // what the meta header holds after the rewrite
    };
    // A UID is expected in the header only where the data set has one to give. The last case
    // differs: its header already holds an instance UID without a value, which must stay empty
    // while the missing class is still filled in.
    const Case cases[] = {
        {"pydicom's: neither in the data set", sample, absent, absent},
        {"both in the data set",
         made("both.dcm", {},
              {{DCM_SOPClassUID, ctClass}, {DCM_SOPInstanceUID, instance}, {DCM_Modality, "CT"}}),
         ctClass, instance},
        {"the class alone in the data set",
         made("class.dcm", {}, {{DCM_SOPClassUID, ctClass}, {DCM_Modality, "CT"}}), ctClass, absent},
        {"an empty instance UID kept",
         made("empty.dcm", {{DCM_MediaStorageSOPInstanceUID, ""}}, {{DCM_SOPClassUID, ctClass}}), ctClass,
         ""},
    };
    // The meta header's elements, walked by hand: where its group length says the data set begins.
    const auto metaLengthFits = [](const std::string& bytes) {
        // The first 144 bytes are the preamble of 128, the four letters DICM and the group length
        // element of 12: tag, VR and length in 8 bytes, then its value of 4 at position 140.
        // Anything shorter cannot be walked.
        if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0) return false;
        const auto u16 = [&](size_t at) {
            // Each byte is made unsigned before it is widened. Where char is signed, a byte of
            // 0x80 or more would otherwise turn negative and spoil the upper bits.
            return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        };
        const auto u32 = [&](size_t at) {
            return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
        };
        size_t at = 132;
        // Walks on while the group is 0002 and the 8 bytes of a short element header are still
        // there; the first element of another group ends the meta header.
        while (at + 8 <= bytes.size() && u16(at) == 0x0002) {
            const std::string vr = bytes.substr(at + 4, 2);
            // These VRs have two reserved bytes and a length of four bytes, so their value starts
            // after 12 bytes. The others have a length of two bytes and a value after 8. The group
            // length element itself, a UL of length 4, moves the position from 132 to 132 + 8 + 4
            // = 144.
            const bool longForm = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
            at += longForm ? 12 + u32(at + 8) : 8 + u16(at + 6);
        }
        // The group length counts the bytes after its own element, which ends at 144. It fits only
        // if the walk stopped exactly there plus that count.
        return at == 144 + u32(140);
    };
    const auto metaValue = [&](const std::string& path, const DcmTagKey& key) {
        DcmFileFormat file;
        EXPECT_TRUE(file.loadFile(path.c_str()).good()) << path;
        OFString value;
        // Asked before the value is read, since an empty result alone could not tell a missing
        // element from an empty one.
        if (!file.getMetaInfo()->tagExists(key)) return absent;
        file.getMetaInfo()->findAndGetOFString(key, value);
        return std::string(value.c_str());
    };
    for (const Case& c : cases) {
        const std::string edited = dir.File("edited.dcm"), saved = dir.File("saved.dcm"),
                          converted = dir.File("converted.dcm");
        // The three output names are reused for each case, so the copy has to replace the file of
        // the case before.
        fs::copy_file(c.source, edited, fs::copy_options::overwrite_existing);
        ASSERT_EQ(quordcmtk::WriteElement(edited, 0x0008, 0x1030, "Edited"), 1) << c.what;
        ASSERT_TRUE(saveFile(c.source.c_str(), saved.c_str(), 0)) << c.what;
        ASSERT_EQ(convertFile(c.source.c_str(), converted.c_str(), 1), 1) << c.what;
        // Edit, save and conversion are three entries into a rewrite and are held to the same
        // expectations.
        for (const std::string& written : {edited, saved, converted}) {
            SCOPED_TRACE(std::string(c.what) + ": " + fs::path(written).filename().string());
            EXPECT_EQ(metaValue(written, DCM_MediaStorageSOPClassUID), c.sopClass);
            EXPECT_EQ(metaValue(written, DCM_MediaStorageSOPInstanceUID), c.sopInstance);
            EXPECT_TRUE(metaLengthFits(Bytes(written)));
            // Compared with the source's own report, so errors the source already had do not count
            // against the rewrite.
            EXPECT_EQ(NewDciodvfyErrors(written, c.source), "");
        }
        EXPECT_EQ(SyntaxOf(edited), SyntaxOf(c.source)) << c.what;
        EXPECT_EQ(SyntaxOf(converted), "1.2.840.10008.1.2.1") << c.what;
    }
}

TEST(QuorDcmtkWriteTests, SeveralElementsWrittenIntoAnotherFile) {
    TempDir dir;
    const std::string source = dir.File("source.dcm"), target = dir.File("target.dcm");
    WriteDicom(source, CtFixture());
    // Owner may read and write, the group may read: a mode the target would be unlikely to get by
    // default, so finding it there shows it was taken from the source.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = Bytes(source);
    const std::string sourceName = Value(source, 0x0010, 0x0010);
    size_t failed = 99;
    ASSERT_EQ(quordcmtk::WriteElementsTo(
                  source, target, {{0x0010, 0x0010, "ANONYMISED_NAME"}, {0x0010, 0x1040, ""}}, &failed),
              1);
    EXPECT_EQ(Bytes(source), before);
    // Read with DCMTK itself and not through the library under test, so the check does not rest on
    // the library's own reader.
    DcmFileFormat written;
    ASSERT_TRUE(written.loadFile(target.c_str()).good());
    OFString name, address;
    EXPECT_TRUE(written.getDataset()->findAndGetOFString(DCM_PatientName, name).good());
    EXPECT_EQ(std::string(name.c_str()), "ANONYMISED_NAME");
    // Writing an empty value must keep the element without content; removing it would be a
    // different result.
    EXPECT_TRUE(written.getDataset()->tagExists(DCM_PatientAddress));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Value(source, 0x0010, 0x0010), sourceName);

    const std::string writtenBytes = Bytes(target);
    // The target now exists from the first call. The entry at index 1 has a group element out of
    // range, and the refusal must leave that earlier target byte for byte as it was.
    EXPECT_EQ(
        quordcmtk::WriteElementsTo(source, target, {{0x0010, 0x0020, "X"}, {0x0010, 0x10000, ""}}, &failed),
        0);
    EXPECT_EQ(failed, 1u);
    // An empty target path has to be refused, not be taken as a request to rewrite the source in
    // place.
    EXPECT_EQ(quordcmtk::WriteElementsTo(source, "", {{0x0010, 0x0020, "X"}}, &failed), 0);
    EXPECT_EQ(Bytes(target), writtenBytes);
    EXPECT_EQ(Bytes(source), before);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(QuorDcmtkWriteTests, SaveAndConvert) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.syntax = Syntax::kJpegLossless;
    std::string jpeg = dir.File("jpeg.dcm");
    WriteDicom(jpeg, f);
    {
        // An extended offset table locating the one frame, as encoders of large pictures write it.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(jpeg.c_str()).good());
        DcmDataset& data = *file.getDataset();
        DcmElement* pixels = nullptr;
        DcmPixelSequence* sequence = nullptr;
        DcmPixelItem* fragment = nullptr;
        ASSERT_TRUE(data.findAndGetElement(DCM_PixelData, pixels).good());
        ASSERT_TRUE(static_cast<DcmPixelData*>(pixels)
                        ->getEncapsulatedRepresentation(data.getOriginalXfer(), nullptr, sequence)
                        .good());
        // Item 0 of encapsulated pixel data is the basic offset table, so the first fragment of
        // the picture is item 1.
        ASSERT_TRUE(sequence->getItem(fragment, 1).good());
        // One frame in one fragment: it starts at offset 0 and is as long as that fragment.
        const Uint64 offsets[] = {0}, lengths[] = {fragment->getLength()};
        // The same picture as its icon, in an item of the Icon Image Sequence, with its own tables.
        auto* icon = new DcmItem;
        // From here on the data set owns the icon. The pointer is used only to fill it and must
        // not be deleted.
        ASSERT_TRUE(data.insertSequenceItem(DCM_IconImageSequence, icon).good());
        for (const DcmTagKey& key :
             {DCM_SamplesPerPixel, DCM_PhotometricInterpretation, DCM_Rows, DCM_Columns, DCM_BitsAllocated,
              DCM_BitsStored, DCM_HighBit, DCM_PixelRepresentation, DCM_PixelData}) {
            DcmElement* element = nullptr;
            ASSERT_TRUE(data.findAndGetElement(key, element).good());
            // An element belongs to one item, which deletes it. The icon therefore gets copies;
            // sharing the pointers would have both items free the same elements.
            ASSERT_TRUE(icon->insert(static_cast<DcmElement*>(element->clone())).good());
        }
        for (DcmItem* item : {static_cast<DcmItem*>(&data), icon})
            for (const auto& [key, values] : {std::pair{DCM_ExtendedOffsetTable, offsets},
                                              std::pair{DCM_ExtendedOffsetTableLengths, lengths}}) {
                // A new table is made for each item and each key, as the item takes ownership when
                // it is inserted.
                auto* table = new DcmOther64bitVeryLong(DcmTag(key, EVR_OV));
                ASSERT_TRUE(table->putUint64Array(values, 1).good());
                ASSERT_TRUE(item->insert(table).good());
            }
        // Saved in the syntax it was loaded with, so the fragments stay compressed and the tables
        // still describe them.
        ASSERT_TRUE(file.saveFile(jpeg.c_str(), data.getOriginalXfer()).good());
    }
    // Whether the data set and its icon hold the tables.
    const auto offsetTables = [](const std::string& path) {
        DcmFileFormat file;
        EXPECT_TRUE(file.loadFile(path.c_str()).good()) << path;
        DcmItem* icon = nullptr;
        EXPECT_TRUE(file.getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon).good()) << path;
        // Together, `both` and `any` show that the two tables come or go as a pair: if just one
        // were present, the two answers would differ and the checks below would fail.
        const auto both = [](DcmItem* item) {
            return item != nullptr && item->tagExists(DCM_ExtendedOffsetTable) &&
                   item->tagExists(DCM_ExtendedOffsetTableLengths);
        };
        const auto any = [](DcmItem* item) {
            return item != nullptr && (item->tagExists(DCM_ExtendedOffsetTable) ||
                                       item->tagExists(DCM_ExtendedOffsetTableLengths));
        };
        const bool top = both(file.getDataset()), inIcon = both(icon);
        EXPECT_EQ(top, any(file.getDataset())) << path;
        EXPECT_EQ(inIcon, any(icon)) << path;
        return std::pair{top, inIcon};
    };
    // Confirms the prepared source before it is used, so that tables absent later were removed by
    // the save or conversion.
    ASSERT_EQ(offsetTables(jpeg), std::pair(true, true));

    // The third argument of `saveFile` selects the form: 0 keeps the JPEG syntax, 1 writes
    // uncompressed explicit little endian. For `convertFile`, 1 means explicit and 0 implicit
    // little endian.
    EXPECT_TRUE(saveFile(jpeg.c_str(), dir.File("same.dcm").c_str(), 0));
    EXPECT_EQ(SyntaxOf(dir.File("same.dcm")), "1.2.840.10008.1.2.4.70");
    EXPECT_TRUE(saveFile(jpeg.c_str(), dir.File("plain.dcm").c_str(), 1));
    EXPECT_EQ(SyntaxOf(dir.File("plain.dcm")), "1.2.840.10008.1.2.1");
    EXPECT_EQ(convertFile(jpeg.c_str(), dir.File("conv1.dcm").c_str(), 1), 1);
    EXPECT_EQ(SyntaxOf(dir.File("conv1.dcm")), "1.2.840.10008.1.2.1");
    EXPECT_EQ(convertFile(jpeg.c_str(), dir.File("conv0.dcm").c_str(), 0), 1);
    EXPECT_EQ(SyntaxOf(dir.File("conv0.dcm")), "1.2.840.10008.1.2");
    for (const char* name : {"same.dcm", "plain.dcm", "conv1.dcm", "conv0.dcm"}) {
        // The size must equal the number of pixels in the fixture, because the whole buffer is
        // compared with the stored values below.
        std::vector<int16_t> buffer(16);
        quordcmtk::PixelBuffers b;
        b.s16 = buffer.data();
        double mn, mx;
        ASSERT_TRUE(quordcmtk::ReadPixels(dir.File(name), 3, b, buffer.size(), &mn, &mx, 0, 1)) << name;
        EXPECT_EQ(std::vector<int64_t>(buffer.begin(), buffer.end()), f.StoredValues()) << name;
        EXPECT_EQ(Value(dir.File(name), 0x0010, 0x0010), "Test^Patient");
        // The tables locate fragments: kept with them, never with native pixel data, an icon's included.
        const bool encapsulated = std::string(name) == "same.dcm";
        EXPECT_EQ(offsetTables(dir.File(name)), std::pair(encapsulated, encapsulated)) << name;
    }

    EXPECT_FALSE(saveFile(dir.File("none.dcm").c_str(), dir.File("x.dcm").c_str(), 0));
    // Uses a plain file as if it were a folder, so the target cannot be created. The other calls
    // here cover a missing source, a null source and an option the conversion does not know; not
    // one may leave a target behind.
    EXPECT_FALSE(saveFile(jpeg.c_str(), (jpeg + "/x.dcm").c_str(), 0));
    EXPECT_FALSE(saveFile(nullptr, dir.File("x.dcm").c_str(), 0));
    EXPECT_EQ(convertFile(jpeg.c_str(), dir.File("x.dcm").c_str(), 7), 0);
    EXPECT_EQ(convertFile(dir.File("none.dcm").c_str(), dir.File("x.dcm").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(dir.File("x.dcm")));
    // The JPEG source and the four files written from it.
    EXPECT_EQ(EntriesIn(dir.path()), 5u);
}

// A value stored under another VR where the data dictionary names a sequence (not valid, but met:
// an LO Device Sequence at the top level, a CS MR Spectroscopy Frame Type Sequence in an item) reads
// in explicit VR; without VRs, a reader would take it for a sequence's items and refuse the file. The
// implicit conversion refuses to write it, saying which element, and writes nothing; the explicit
// one writes a file that reads again. An empty value (a sequence of no item either way) converts.
TEST(QuorDcmtkWriteTests, AConversionWritesNoFileItsReaderRefuses) {
    TempDir dir;
    // `around` and `key` place the element, `vr` is the VR it is stored with against the
    // dictionary, and `refusal` is the complete text expected from the implicit conversion.
    struct Case {
        const char* what;
        DcmTagKey around;  // the sequence whose item holds the element; (0000,0000): the top level
        DcmTagKey key;
        DcmEVR vr;
        const char* value;
        const char* refusal;  // of the implicit conversion; empty: none
    };
    const Case cases[] = {
        {"top level", DcmTagKey(), DCM_DeviceSequence, EVR_LO, "v0",
         "element (0050,0010) holds a value of VR LO where the data dictionary names a sequence: written "
         "without VRs (implicit VR), it would be read as a sequence, and the file refused"},
        {"in an item", DCM_MRImageFrameTypeSequence, DCM_MRSpectroscopyFrameTypeSequence, EVR_CS, "YES",
         "element (0018,9227) within (0018,9226) holds a value of VR CS where the data dictionary names a "
         "sequence: written without VRs (implicit VR), it would be read as a sequence, and the file refused"},
        {"empty", DcmTagKey(), DCM_DeviceSequence, EVR_LO, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir.File("source.dcm");
        WriteDicom(source, CtFixture());
        {
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(source.c_str()).good());
            DcmItem* item = file.getDataset();
            if (c.around != DcmTagKey()) {
                // The item number -2 makes DCMTK append a new item, creating the sequence if
                // needed. `item` then points to it, so the element inserted below lands inside the
                // sequence and not at the top level.
                ASSERT_TRUE(item->findOrCreateSequenceItem(c.around, item, -2).good());
            }
            // The VR is put into the tag explicitly. A tag made from the key alone would take the
            // dictionary's VR, which is a sequence for these keys.
            DcmElement* element = c.vr == EVR_LO
                                      ? static_cast<DcmElement*>(new DcmLongString(DcmTag(c.key, c.vr)))
                                      : new DcmCodeString(DcmTag(c.key, c.vr));
            ASSERT_TRUE(element->putString(c.value).good());
            ASSERT_TRUE(item->insert(element).good());
            // Explicit VR stores the unusual VR in the file. In implicit VR it would be lost and
            // the source itself would show the problem under test.
            ASSERT_TRUE(file.saveFile(source.c_str(), EXS_LittleEndianExplicit).good());
        }
        ASSERT_TRUE(quordcmtk::IsDicomFile(source)) << quordcmtk::DicomRefusal(source);
        for (const int option : {0, 1}) {
            SCOPED_TRACE(option == 0 ? "implicit" : "explicit");
            const std::string converted = dir.File("converted.dcm");
            // Removes the result of the round before, so the check of existence further down
            // speaks of this conversion alone.
            fs::remove(converted);
            const bool refused = option == 0 && *c.refusal != '\0';
            EXPECT_EQ(convertFile(source.c_str(), converted.c_str(), option), refused ? 0 : 1);
            // After a conversion that worked the reason must be empty again, even if an earlier
            // one in the same run was refused.
            EXPECT_EQ(quordcmtk::ConversionRefusal(), refused ? c.refusal : "");
            EXPECT_EQ(fs::exists(converted), !refused);
            if (refused) continue;
            // Read again by the program and by DCMTK itself.
            EXPECT_TRUE(quordcmtk::IsDicomFile(converted)) << quordcmtk::DicomRefusal(converted);
            EXPECT_EQ(Value(converted, 0x0010, 0x0010), "Test^Patient");
            DcmFileFormat again;
            EXPECT_TRUE(again.loadFile(converted.c_str()).good());
        }
    }
}

// Text values the parse left in the file are read whole to be written: a conversion or a save whose
// texts left in the file pass the ceiling of a parse (two holes of 160 MiB) is refused before a byte
// of them is read, saying so, and writes nothing.
TEST(QuorDcmtkWriteTests, AConversionOfTextsLeftInTheFilePastTheCeilingIsRefused) {
    TempDir dir;
    const std::string source = dir.File("texts.dcm");
    WriteDicom(source, CtFixture());
    {
        // Two UT values before the pixel data, as holes on disk.
        std::string bytes = Bytes(source);
        // The tag (7FE0,0010) in little endian, with its length passed because it ends in a zero
        // byte. The new elements go in front of it, since a data set keeps its tags in ascending
        // order and group 0031 comes before 7FE0.
        const size_t pixels = bytes.find(std::string("\xe0\x7f\x10\x00", 4));
        ASSERT_NE(pixels, std::string::npos);
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out << bytes.substr(0, pixels);
        // 160 * 1,048,576 = 167,772,160 bytes, the number the refusal quotes.
        const uint32_t length = 160u << 20;
        for (const char element : {'\x01', '\x02'}) {
            // Builds the explicit VR header of (0031,1001) and then (0031,1002): group, element,
            // the VR UT and two reserved zero bytes. The four bytes of the length follow.
            out << std::string("\x31\x00", 2) << element << std::string("\x10UT\0\0", 5);
            // Lowest byte first: 167,772,160 is 0x0A000000, so the bytes are 00 00 00 0A.
            for (int i = 0; i < 4; ++i) out << static_cast<char>(length >> (8 * i) & 0xFF);
            // Moves past the value without writing it. The next write extends the file and the gap
            // reads as zeros, which takes next to no disk space where the file system supports
            // holes.
            out.seekp(static_cast<std::streamoff>(length), std::ios::cur);
        }
        out << bytes.substr(pixels);
    }
    // Reading the file must still work, which shows that its size alone is no obstacle: the
    // refusals below belong to the writing, where the texts are needed whole.
    ASSERT_TRUE(quordcmtk::IsDicomFile(source)) << quordcmtk::DicomRefusal(source);
    // Weighed together before the first is read: the second passes the ceiling.
    const std::string refusal = std::string(quordcmtk::kCostlierRefusal) +
                                "its values are too long to read together (the ceiling is passed at element "
                                "(0031,1002))\nIts 167,772,160 bytes, read whole, would weigh 167,772,160";
    const std::string target = dir.File("written.dcm");
    EXPECT_EQ(convertFile(source.c_str(), target.c_str(), 1), 0);
    // Only the start of the reason is compared; what follows the weight is left open. `saveFile`
    // reports through the same call, so it is checked again after the save.
    EXPECT_EQ(quordcmtk::ConversionRefusal().rfind(refusal, 0), 0u) << quordcmtk::ConversionRefusal();
    EXPECT_FALSE(saveFile(source.c_str(), target.c_str(), 0));
    EXPECT_EQ(quordcmtk::ConversionRefusal().rfind(refusal, 0), 0u) << quordcmtk::ConversionRefusal();
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace

namespace {

// Sequences nested three deep (a structure set's contours and the images they lie on), with a
// group length of a wrong value in every item, are written with the lengths DCMTK works out level
// by level: each conversion and save gives DCMTK's own bytes, and so does a copy's encoding of
// each element.
TEST(QuorDcmtkWriteTests, NestedSequencesAreWrittenAsDcmtkWritesThem) {
    TempDir dir;
    RtStructFixtureSet set;
    set.seriesInstanceUid = NewFixtureUid();
    set.imageSopInstanceUids = {NewFixtureUid(), NewFixtureUid()};
    // Two regions with one contour on each of two images give four contours, each of three points
    // and so nine coordinates.
    for (int roi = 1; roi <= 2; ++roi) {
        RtRoiFixture r{roi, "ROI" + std::to_string(roi), "255\\0\\0", {}};
        for (const std::string& image : set.imageSopInstanceUids)
            r.contours.push_back({image, 3, "1.5\\2\\3\\4.25\\5\\6\\7\\8\\9.5"});
        set.rois.push_back(r);
    }
    const std::string source = dir.File("nested.dcm");
    WriteRtStruct(source, set);
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(source.c_str()).good());
        DcmStack stack;
        std::vector<DcmItem*> items;
        // Walks the whole tree and only collects the items. The group lengths are inserted
        // afterwards, because adding elements during the walk would change the lists being walked.
        while (file.getDataset()->nextObject(stack, OFTrue).good())
            if (stack.top()->ident() == EVR_item) items.push_back(static_cast<DcmItem*>(stack.top()));
        ASSERT_GT(items.size(), 10u);
        for (DcmItem* item : items) {
            DcmElement* first = item->getElement(0);
            ASSERT_NE(first, nullptr);
            // Element 0000 of the first element's group is that group's length. Copying this 7
            // through would make the output differ from DCMTK's, which recalculates it.
            ASSERT_TRUE(item->putAndInsertUint32(DcmTagKey(first->getGTag(), 0x0000), 7).good());
        }
        // EGL_noChange keeps the wrong group lengths in the file, and undefined lengths leave the
        // source without any length for its sequences and items. The writer must therefore work
        // out each one itself.
        ASSERT_TRUE(file.saveFile(source.c_str(), EXS_LittleEndianExplicit, EET_UndefinedLength, EGL_noChange)
                        .good());
    }
    // `ours` runs the library's entry, while `xfer` and `mode` are what DCMTK needs to write the
    // same result. For the save, EXS_Unknown tells DCMTK to keep the syntax the file was loaded
    // with.
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> ours;
        E_TransferSyntax xfer;
        E_FileWriteMode mode;
    } cases[] = {
        {"explicit conversion",
         [&](const std::string& to) { return convertFile(source.c_str(), to.c_str(), 1) == 1; },
         EXS_LittleEndianExplicit, EWM_updateMeta},
        {"implicit conversion",
         [&](const std::string& to) { return convertFile(source.c_str(), to.c_str(), 0) == 1; },
         EXS_LittleEndianImplicit, EWM_updateMeta},
        {"save", [&](const std::string& to) { return saveFile(source.c_str(), to.c_str(), 0); }, EXS_Unknown,
         EWM_fileformat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ours = dir.File("ours.dcm"), dcmtk = dir.File("dcmtk.dcm");
        ASSERT_TRUE(c.ours(ours));
        // Loaded anew for each case, because saving with recalculated group lengths changes the
        // objects in memory.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(source.c_str()).good());
        ASSERT_TRUE(
            file.saveFile(dcmtk.c_str(), c.xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, c.mode)
                .good());
        EXPECT_EQ(Bytes(ours), Bytes(dcmtk));
    }

    std::vector<quordcmtk::EncodedElement> copied;
    ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(source, copied));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(source.c_str()).good());
    size_t sequences = 0;
    for (const quordcmtk::EncodedElement& e : copied) {
        DcmElement* element = nullptr;
        ASSERT_TRUE(file.getDataset()
                        ->findAndGetElement(
                            DcmTagKey(static_cast<Uint16>(e.group), static_cast<Uint16>(e.element)), element)
                        .good());
        // The size of the complete element, header included, with explicit lengths at all levels.
        // The buffer is therefore exactly large enough for one call of `write`.
        const Uint32 length = element->calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength);
        std::string dcmtk(length, '\0');
        DcmOutputBufferStream stream(dcmtk.data(), length);
        // DCMTK keeps the progress of a write inside the element. `transferInit` has to reset it
        // before the write and `transferEnd` closes it afterwards.
        element->transferInit();
        ASSERT_TRUE(element->write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr).good());
        element->transferEnd();
        EXPECT_EQ(e.bytes, dcmtk) << e.group << "," << e.element;
        sequences += element->ident() == EVR_SQ ? 1 : 0;
    }
    // Makes sure the comparison above really met sequences, as simple elements alone would not
    // test the nested lengths.
    EXPECT_GE(sequences, 3u);
}

}  // namespace
