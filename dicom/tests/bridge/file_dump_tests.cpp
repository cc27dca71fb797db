// The text dump of a file through the toolkit wrapper (DCM_COMMAND::DumpImage).
#include <Dicom/dcm_command.h>
#include <QuorDcmtk/quordcmtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fixtures.h"
#include "long_values.h"
#include "program_folder.h"

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(DcmFileDumpTests, DumpOfCtSmall) {
    std::string path = PydicomFile("CT_small.dcm");
    if (path.empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    DCM_COMMAND command;
    auto dump = command.DumpImage(path.c_str());
    ASSERT_NE(dump, nullptr);
    const std::vector<std::string>& lines = *dump;
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[0], "1.2.840.10008.1.2.1");
    EXPECT_EQ(lines[1], "\n Dicom-Meta-Information-Header \n");
    const char* rows[] = {"(0002 , 0000)\tFileMetaInformationGroupLength\t",
                          "(0002 , 0001)\tFileMetaInformationVersion\t",
                          "(0002 , 0002)\tMediaStorageSOPClassUID\t1.2.840.10008.5.1.4.1.1.2",
                          "(0002 , 0003)\tMediaStorageSOPInstanceUID\t",
                          "(0002 , 0010)\tTransferSyntaxUID\t1.2.840.10008.1.2.1",
                          "(0002 , 0012)\tImplementationClassUID\t",
                          "(0002 , 0013)\tImplementationVersionName\t",
                          "(0002 , 0016)\tSourceApplicationEntityTitle\t",
                          "(0002 , 0100)\tPrivate Information Creator UID\t",
                          "(0002 , 0102)\tPrivate Information\t"};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[2 + i].rfind(rows[i], 0), 0u) << lines[2 + i];
    EXPECT_EQ(lines[12], "\n Dicom-Data-Set \n");
    EXPECT_EQ(lines[13], "\n");  // the first group opens with a blank line
    EXPECT_LT(IndexOf(lines, "(0008 , 0060)\tModality\tCT"), lines.size());
    EXPECT_LT(IndexOf(lines, "(0010 , 0010)\tPatientName\tCompressedSamples^CT1"), lines.size());
    EXPECT_LT(IndexOf(lines, "(0028 , 0010)\tRows\t128"), lines.size());
    EXPECT_EQ(lines[lines.size() - 2], "\n Dicom-Data-Pixel \n");
    EXPECT_EQ(lines.back(), "(7FE0 , 0010)\tPixelData\tnot null");
}

TEST(DcmFileDumpTests, DuplicatesEmptyGroupsAndMissingWrapper) {
    TempDir dir;
    WriteText(dir.File("dcmtk.dic"),
              "GE {0x0008, 0x0060,CS,Modality}\n"
              "CT {0x0008, 0x0060,CS,Modality}\n"
              "GE {0x0010, 0x0010,PN,PatientName}\n"
              "GE {0x0018, 0x0050,DS,SliceThickness}\n"
              "GE {0x0018, 0x0088,DS,SpacingBetweenSlices}\n"
              "MR {0x0008, 0x0060,CS,Modality}\n");
    WriteDicom(dir.File("rt.dcm"), RtStructFixture());
    ProgramFolder folder(dir.path());
    DCM_COMMAND command;
    auto dump = command.DumpImage(dir.File("rt.dcm").c_str());
    ASSERT_NE(dump, nullptr);
    std::vector<std::string> dataSet(
        dump->begin() + static_cast<long>(IndexOf(*dump, "\n Dicom-Data-Set \n")), dump->end());
    // Consecutive duplicates print once, far ones twice; group 0018 holds no value: no line at all.
    EXPECT_EQ(dataSet,
              (std::vector<std::string>{"\n Dicom-Data-Set \n", "\n", "(0008 , 0060)\tModality\tRTSTRUCT",
                                        "\n", "(0010 , 0010)\tPatientName\tTest^Patient", "\n",
                                        "(0008 , 0060)\tModality\tRTSTRUCT", "\n Dicom-Data-Pixel \n",
                                        "(7FE0 , 0010)\tPixelData\tnull"}));

    // Without the wrapper library the transfer syntax and meta header are left out.
    DCM_COMMAND::SetToolkitLibraryName("libKestranoMissing.so");
    auto bare = command.DumpImage(dir.File("rt.dcm").c_str());
    DCM_COMMAND::SetToolkitLibraryName("");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->front(), "\n Dicom-Data-Set \n");
    // A file the wrapper cannot read keeps only the pixel part.
    auto none = command.DumpImage(dir.File("none.dcm").c_str());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(*none,
              (std::vector<std::string>{"", "\n Dicom-Data-Pixel \n", "(7FE0 , 0010)\tPixelData\tnull"}));
}

// A value too long to read whole (a Pixel Spacing of 320 MiB, a hole on disk) is dumped as far as a
// dump shows a value, its start and the mark of a value cut: the dump reads no more of it, and the
// file's other values are dumped as ever.
TEST(DcmFileDumpTests, ALongValueIsDumpedAsFarAsItIsShown) {
    TempDir dir;
    const std::string path = dir.File("spacing.dcm");
    WriteWithLongValues(path, CtFixture(), {{0x0028, 0x0030, "UN", uint64_t{320} << 20, {}}});
    DCM_COMMAND command;
    auto dump = command.DumpImage(path.c_str());
    ASSERT_NE(dump, nullptr);
    const auto spacing = std::find_if(dump->begin(), dump->end(), [](const std::string& line) {
        return line.rfind("(0028 , 0030)", 0) == 0;
    });
    ASSERT_NE(spacing, dump->end());
    EXPECT_LE(spacing->size(), quordcmtk::kShownValueBytes + 64);
    EXPECT_EQ(spacing->substr(spacing->size() - 3), quordcmtk::kCutMark);
    EXPECT_LT(IndexOf(*dump, "(0008 , 0060)\tModality\tCT"), dump->size());
}

}  // namespace
