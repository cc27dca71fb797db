// Element write (entry 35) and the named "saveFile" and "convertFile" entries.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"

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
    ASSERT_EQ(quordcmtk::WriteElements(ct, {{0x0010, 0x0010, "ANONYMISED_NAME"}, {0x0010, 0x1040, ""},
                                            {0x0008, 0x0090, ""}, {0x0010, 0x0010, "Last^Wins"}},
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
    EXPECT_EQ(quordcmtk::WriteElements(ct, {{0x0010, 0x0020, "X"}, {0x0008, 0x1140, "seq"}, {0x0010, 0x0030, ""}},
                                       &failed),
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
TEST(QuorDcmtkWriteTests, SeveralElementsWrittenIntoAnotherFile) {
    TempDir dir;
    const std::string source = dir.File("source.dcm"), target = dir.File("target.dcm");
    WriteDicom(source, CtFixture());
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = Bytes(source);
    const std::string sourceName = Value(source, 0x0010, 0x0010);
    size_t failed = 99;
    ASSERT_EQ(quordcmtk::WriteElementsTo(source, target, {{0x0010, 0x0010, "ANONYMISED_NAME"}, {0x0010, 0x1040, ""}},
                                         &failed),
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
    EXPECT_EQ(quordcmtk::WriteElementsTo(source, target, {{0x0010, 0x0020, "X"}, {0x0010, 0x10000, ""}}, &failed), 0);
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
