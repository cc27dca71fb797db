// Element write (entry 35) and the named "saveFile" and "convertFile" entries.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Value(const std::string& path, int group, int element) {
    std::string value;
    EXPECT_TRUE(quordcmtk::ReadValue(path, group, element, value)) << std::hex << group << "," << element;
    return value;
}

std::string SyntaxOf(const std::string& path) {
    char buffer[80];
    EXPECT_TRUE(getTransferSyntaxe(path.c_str(), buffer, sizeof buffer));
    return buffer;
}

size_t EntriesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(QuorDcmtkWriteTests, WrittenValuesReadBackAndTheFileKeepsItsForm) {
    TempDir dir;
    struct Case {
        const char* name;
        Syntax syntax;
        const char* uid;
    } cases[] = {{"explicit", Syntax::kExplicitLittle, "1.2.840.10008.1.2.1"},
                 {"implicit", Syntax::kImplicitLittle, "1.2.840.10008.1.2"},
                 {"big", Syntax::kExplicitBig, "1.2.840.10008.1.2.2"},
                 {"jpeg", Syntax::kJpegLossless, "1.2.840.10008.1.2.4.70"}};
    for (const Case& c : cases) {
        DicomFixture f = CtFixture();
        f.syntax = c.syntax;
        std::string path = dir.File(std::string(c.name) + ".dcm");
        WriteDicom(path, f);
        ::chmod(path.c_str(), 0640);
        std::vector<int64_t> pixels = f.StoredValues();

        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0010, "Doe^Jane"), 1) << c.name;     // existing
        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0008, 0x103E, "Series text"), 1) << c.name;  // new
        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0010, 0x0020, ""), 1) << c.name;             // emptied
        EXPECT_EQ(quordcmtk::WriteElement(path, 0x0028, 0x1050, "40\\400"), 1) << c.name;
        EXPECT_EQ(Value(path, 0x0010, 0x0010), "Doe^Jane");
        EXPECT_EQ(Value(path, 0x0008, 0x103E), "Series text");
        EXPECT_EQ(Value(path, 0x0010, 0x0020), "");
        EXPECT_EQ(Value(path, 0x0028, 0x1050), "40\\400");
        EXPECT_EQ(SyntaxOf(path), c.uid) << c.name;
        EXPECT_TRUE(quordcmtk::IsDicomFile(path));
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;

        std::vector<int16_t> buffer(pixels.size());
        quordcmtk::PixelBuffers b;
        b.s16 = buffer.data();
        double mn, mx;
        ASSERT_TRUE(quordcmtk::ReadPixels(path, 3, b, buffer.size(), &mn, &mx, 0, 1)) << c.name;
        EXPECT_EQ(std::vector<int64_t>(buffer.begin(), buffer.end()), pixels) << c.name;
    }
    EXPECT_EQ(EntriesIn(dir.path()), 4u);  // no temporary file left beside them
}

TEST(QuorDcmtkWriteTests, NonAsciiValueMovesTheFileToUtf8) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.values.push_back({"0008,0005", "ISO_IR 100"});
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
    WriteDicom(longName, CtFixture());
    std::string ct = dir.File("ct.dcm");
    WriteDicom(ct, CtFixture());
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(ct.c_str()).good());
        DcmItem* item = nullptr;
        ASSERT_TRUE(file.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
        ASSERT_TRUE(file.saveFile(ct.c_str(), EXS_LittleEndianExplicit).good());
    }
    std::string before = Bytes(longName), beforeCt = Bytes(ct);

    EXPECT_EQ(quordcmtk::WriteElement(longName, 0x0010, 0x0010, "Doe^Jane"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x0008, 0x1140, "text into a sequence"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x10000, 0x0010, "x"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x0010, -1, "x"), 0);
    EXPECT_EQ(quordcmtk::WriteElement(dir.File("none.dcm"), 0x0010, 0x0010, "x"), 0);
    EXPECT_EQ(Bytes(longName), before);
    EXPECT_EQ(Bytes(ct), beforeCt);
    EXPECT_FALSE(fs::exists(dir.File("none.dcm")));
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(QuorDcmtkWriteTests, SeveralElementsLandInOneRewriteOrNotAtAll) {
    TempDir dir;
    std::string ct = dir.File("ct.dcm");
    WriteDicom(ct, CtFixture());
    size_t failed = 99;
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
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(ct.c_str()).good());
        DcmItem* item = nullptr;
        ASSERT_TRUE(file.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
        ASSERT_TRUE(file.saveFile(ct.c_str(), EXS_LittleEndianExplicit).good());
    }
    const std::string before = Bytes(ct);
    EXPECT_EQ(quordcmtk::WriteElements(
                  ct, {{0x0010, 0x0020, "X"}, {0x0008, 0x1140, "seq"}, {0x0010, 0x0030, ""}}, &failed),
              0);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(quordcmtk::WriteElements(ct, {{0x0010, 0x0020, "X"}, {0x0010, 0x10000, ""}}, &failed), 0);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(quordcmtk::WriteElements(dir.File("none.dcm"), {{0x0010, 0x0020, "X"}}, &failed), 0);
    EXPECT_EQ(failed, 1u);  // the file itself failed
    EXPECT_EQ(Bytes(ct), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// The rewrite from one file into another: the source stays as it was, the target holds the source
// with the values (read back by DCMTK) and the source's permissions; a refused value leaves an
// existing target as it was.
TEST(QuorDcmtkValueRules, EachVrItsRule) {
    struct Case {
        const char* vr;
        std::string value;
        bool ok;
    };
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";  // 64 characters, 128 bytes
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
        EXPECT_EQ(rule.empty(), c.ok) << c.vr << " \"" << c.value.substr(0, 30) << "\": " << rule;
        if (!c.ok) {
            EXPECT_NE(rule.find(std::string("(") + c.vr + ")"), std::string::npos) << rule;
        }
    }
}

// The values the tag editor may be given: each one its VR forbids is refused with the attribute and
// the rule and leaves the file as it was, byte for byte; valid ones are written, and the file keeps
// dciodvfy's approval (pydicom's CT_small.dcm has no error), SOP Instance UID and meta header alike.
TEST(QuorDcmtkWriteTests, ValuesAreCheckedByVrBeforeAnythingIsWritten) {
    ASSERT_TRUE(HaveDciodvfy());
    const std::string sample = PydicomFile("CT_small.dcm");
    ASSERT_FALSE(sample.empty());
    TempDir dir;
    const std::string ct = dir.File("ct.dcm");
    fs::copy_file(sample, ct);
    ASSERT_EQ(NewDciodvfyErrors(ct), "");
    const std::string before = Bytes(ct);
    struct Refused {
        int group, element;
        std::string value;
        std::string names;  // how the refusal begins: the attribute, the value, the rule
    };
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
        EXPECT_EQ(failed, 1u) << r.names;
        EXPECT_EQ(why.rfind(r.names, 0), 0u) << why;
        EXPECT_EQ(why.back(), '.') << why;
        EXPECT_EQ(Bytes(ct), before) << r.names;
    }
    EXPECT_EQ(quordcmtk::WriteElement(ct, 0x0008, 0x0020, "2024-13-45"), 0);
    EXPECT_EQ(Bytes(ct), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);

    const std::string uid = "1.2.826.0.1.3680043.2.1125.110.1";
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
    std::string why = "stale";
    ASSERT_EQ(quordcmtk::WriteElements(ct, valid, &failed, &why), 1) << why;
    EXPECT_EQ(why, "");
    for (const quordcmtk::ElementValue& v : valid) EXPECT_EQ(Value(ct, v.group, v.element), v.value);
    EXPECT_EQ(Value(ct, 0x0002, 0x0003), uid);  // the meta header in step
    std::string report;
    EXPECT_TRUE(DciodvfyErrors(ct, &report).empty()) << report;

    // The SOP Class UID too; a value for the meta header's own element wins.
    const std::string mr = "1.2.840.10008.5.1.4.1.1.4";
    ASSERT_EQ(quordcmtk::WriteElement(ct, 0x0008, 0x0016, mr), 1);
    EXPECT_EQ(Value(ct, 0x0002, 0x0002), mr);
    ASSERT_EQ(quordcmtk::WriteElements(ct, {{0x0008, 0x0018, "1.2.3"}, {0x0002, 0x0003, "1.2.4"}}), 1);
    EXPECT_EQ(Value(ct, 0x0002, 0x0003), "1.2.4");
}

TEST(QuorDcmtkWriteTests, SeveralElementsWrittenIntoAnotherFile) {
    TempDir dir;
    const std::string source = dir.File("source.dcm"), target = dir.File("target.dcm");
    WriteDicom(source, CtFixture());
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = Bytes(source);
    const std::string sourceName = Value(source, 0x0010, 0x0010);
    size_t failed = 99;
    ASSERT_EQ(quordcmtk::WriteElementsTo(
                  source, target, {{0x0010, 0x0010, "ANONYMISED_NAME"}, {0x0010, 0x1040, ""}}, &failed),
              1);
    EXPECT_EQ(Bytes(source), before);
    DcmFileFormat written;
    ASSERT_TRUE(written.loadFile(target.c_str()).good());
    OFString name, address;
    EXPECT_TRUE(written.getDataset()->findAndGetOFString(DCM_PatientName, name).good());
    EXPECT_EQ(std::string(name.c_str()), "ANONYMISED_NAME");
    EXPECT_TRUE(written.getDataset()->tagExists(DCM_PatientAddress));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Value(source, 0x0010, 0x0010), sourceName);

    const std::string writtenBytes = Bytes(target);
    EXPECT_EQ(
        quordcmtk::WriteElementsTo(source, target, {{0x0010, 0x0020, "X"}, {0x0010, 0x10000, ""}}, &failed),
        0);
    EXPECT_EQ(failed, 1u);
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

    EXPECT_TRUE(saveFile(jpeg.c_str(), dir.File("same.dcm").c_str(), 0));
    EXPECT_EQ(SyntaxOf(dir.File("same.dcm")), "1.2.840.10008.1.2.4.70");
    EXPECT_TRUE(saveFile(jpeg.c_str(), dir.File("plain.dcm").c_str(), 1));
    EXPECT_EQ(SyntaxOf(dir.File("plain.dcm")), "1.2.840.10008.1.2.1");
    EXPECT_EQ(convertFile(jpeg.c_str(), dir.File("conv1.dcm").c_str(), 1), 1);
    EXPECT_EQ(SyntaxOf(dir.File("conv1.dcm")), "1.2.840.10008.1.2.1");
    EXPECT_EQ(convertFile(jpeg.c_str(), dir.File("conv0.dcm").c_str(), 0), 1);
    EXPECT_EQ(SyntaxOf(dir.File("conv0.dcm")), "1.2.840.10008.1.2");
    for (const char* name : {"same.dcm", "plain.dcm", "conv1.dcm", "conv0.dcm"}) {
        std::vector<int16_t> buffer(16);
        quordcmtk::PixelBuffers b;
        b.s16 = buffer.data();
        double mn, mx;
        ASSERT_TRUE(quordcmtk::ReadPixels(dir.File(name), 3, b, buffer.size(), &mn, &mx, 0, 1)) << name;
        EXPECT_EQ(std::vector<int64_t>(buffer.begin(), buffer.end()), f.StoredValues()) << name;
        EXPECT_EQ(Value(dir.File(name), 0x0010, 0x0010), "Test^Patient");
    }

    EXPECT_FALSE(saveFile(dir.File("none.dcm").c_str(), dir.File("x.dcm").c_str(), 0));
    EXPECT_FALSE(saveFile(jpeg.c_str(), (jpeg + "/x.dcm").c_str(), 0));
    EXPECT_FALSE(saveFile(nullptr, dir.File("x.dcm").c_str(), 0));
    EXPECT_EQ(convertFile(jpeg.c_str(), dir.File("x.dcm").c_str(), 7), 0);
    EXPECT_EQ(convertFile(dir.File("none.dcm").c_str(), dir.File("x.dcm").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(dir.File("x.dcm")));
    EXPECT_EQ(EntriesIn(dir.path()), 5u);
}

}  // namespace
