// DICOMDIR creation (entry 30) and its XML form (entry 29).
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Record types of a DICOMDIR, in file order.
std::vector<std::string> RecordTypes(const std::string& path) {
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good());
    std::vector<std::string> types;
    DcmSequenceOfItems* records = nullptr;
    if (file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).good() && records) {
        for (unsigned long i = 0; i < records->card(); ++i) {
            OFString type;
            records->getItem(i)->findAndGetOFString(DCM_DirectoryRecordType, type);
            types.emplace_back(type.c_str());
        }
    }
    return types;
}

TEST(QuorDcmtkDicomdirTests, CreatesAnIndexOfTheFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "PAT1" / "SER1");
    WriteDicom(dir.path() / "PAT1" / "SER1" / "IM1", CtFixture());
    WriteDicom(dir.path() / "PAT1" / "SER1" / "IM2", CtFixture());
    WriteText(dir.path() / "PAT1" / "README", "not an image");
    std::string target = dir.File("DICOMDIR");
    WriteText(target, "an old DICOMDIR that is replaced");

    EXPECT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), target), 0);
    EXPECT_EQ(RecordTypes(target),
              (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE", "STUDY", "SERIES", "IMAGE"}));
    // Running it again over a folder that now holds a DICOMDIR indexes the same images.
    EXPECT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), target), 0);
    EXPECT_EQ(RecordTypes(target).size(), 7u);
}

TEST(QuorDcmtkDicomdirTests, FailuresLeaveNoDicomdir) {
    TempDir dir;
    EXPECT_NE(quordcmtk::CreateDicomdir(dir.File("missing"), dir.File("missing/DICOMDIR")), 0);
    WriteText(dir.File("NOTES"), "no images here");
    EXPECT_NE(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    EXPECT_FALSE(fs::exists(dir.File("DICOMDIR")));
    // A file name a DICOMDIR cannot reference: refused rather than silently left out.
    WriteDicom(dir.File("image with spaces.dcm"), CtFixture());
    EXPECT_NE(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    EXPECT_FALSE(fs::exists(dir.File("DICOMDIR")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(QuorDcmtkDicomdirTests, XmlLayoutOfAWrittenDicomdir) {
    TempDir dir;
    fs::create_directories(dir.path() / "IMAGES");
    DicomFixture ct = CtFixture();
    ct.values.push_back({"0008,0005", "ISO_IR 100"});
    ct.values.push_back({"0010,0010", "M\xfcller^Anna"});
    WriteDicom(dir.path() / "IMAGES" / "IM1", ct);
    ASSERT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    ASSERT_TRUE(quordcmtk::DicomdirToXml(dir.File("DICOMDIR"), dir.File("DICOMDIR.XML")));
    std::string xml = ReadFile(dir.File("DICOMDIR.XML"));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(Count(xml, "<meta-header"), 1u);
    EXPECT_EQ(Count(xml, "<data-set"), 1u);
    EXPECT_EQ(Count(xml, "<sequence tag=\"0004,1220\""), 1u);
    EXPECT_EQ(Count(xml, "<item"), 4u);
    EXPECT_NE(xml.find("<element tag=\"0004,1430\" vr=\"CS\" vm=\"1\" len=\"8\" "
                       "name=\"DirectoryRecordType\">PATIENT</element>"),
              std::string::npos);
    EXPECT_NE(xml.find(">IMAGES\\IM1</element>"), std::string::npos);
    EXPECT_NE(xml.find("M\xc3\xbcller^Anna"), std::string::npos);

    EXPECT_FALSE(quordcmtk::DicomdirToXml(dir.File("none"), dir.File("none.xml")));
    EXPECT_FALSE(fs::exists(dir.File("none.xml")));
}

TEST(QuorDcmtkDicomdirTests, PydicomDicomdirToXml) {
    std::string dicomdir =
        PydicomFiles().empty() ? "" : (PydicomFiles() / "dicomdirtests" / "DICOMDIR").string();
    if (dicomdir.empty() || !fs::exists(dicomdir))
        GTEST_SKIP() << "python3-pydicom sample files not installed";
    TempDir dir;
    ASSERT_TRUE(quordcmtk::DicomdirToXml(dicomdir, dir.File("DICOMDIR.XML")));
    std::string xml = ReadFile(dir.File("DICOMDIR.XML"));
    std::vector<std::string> types = RecordTypes(dicomdir);
    EXPECT_EQ(Count(xml, "name=\"DirectoryRecordType\">"), types.size());
    EXPECT_EQ(Count(xml, "</item>"), types.size());
}

}  // namespace
