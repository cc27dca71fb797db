// Loading image files: the file constructor, the header readers, the pixels of single- and
// multi-frame files against DCMTK, failures, strips, and tag writing through the toolkit.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cpu_time.h"
#include "fixtures.h"
#include "long_values.h"
#include "not_files.h"
#include "validators.h"

// DCMTK's count of a text's values and its look-up of one value by index, each a pass over the text
// from its start: counted here, then done by the library's own definition.
namespace {
std::atomic<long> textPasses{0};
}  // namespace

unsigned long DcmElement::determineVM(const char* str, const size_t len) {
    using Fn = unsigned long (*)(const char*, size_t);
    static const Fn library = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "_ZN10DcmElement11determineVMEPKcm"));
    textPasses.fetch_add(1);
    return library(str, len);
}

size_t DcmElement::getValueFromString(const char* str, const size_t pos, const size_t len, OFString& val) {
    using Fn = size_t (*)(const char*, size_t, size_t, OFString&);
    static const Fn library = reinterpret_cast<Fn>(::dlsym(
        RTLD_NEXT,
        "_ZN10DcmElement18getValueFromStringEPKcmmRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
    textPasses.fetch_add(1);
    return library(str, pos, len, val);
}

namespace {

using kestrano::testing::DicomFixture;
using kestrano::testing::PydicomFile;
using kestrano::testing::Syntax;
using kestrano::testing::TempDir;
using kestrano::testing::WriteDicom;

std::unique_ptr<DCM_STRUCT> Load(const std::string& path, bool headerOnly = false) {
    return std::make_unique<DCM_STRUCT>(path.c_str(), headerOnly, false);
}

// DCMTK's own decoding of one frame: stored values (no rescale) for monochrome images, packed
// red | green << 8 | blue << 16 for colour images. Empty when DCMTK cannot decode it.
std::vector<int32_t> DcmtkFrame(const std::string& path, unsigned long frame) {
    static const bool registered = [] {
        DcmRLEDecoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        return true;
    }();
    (void)registered;
    DicomImage image(path.c_str(), CIF_IgnoreModalityTransformation | CIF_UsePartialAccessToPixelData, frame,
                     1);
    if (image.getStatus() != EIS_Normal) return {};
    std::vector<int32_t> out;
    if (image.isMonochrome()) {
        const DiPixel* pixels = image.getInterData();
        const unsigned long n = pixels->getCount();
        const void* data = pixels->getData();
        out.resize(n);
        for (unsigned long i = 0; i < n; ++i) {
            switch (pixels->getRepresentation()) {
                case EPR_Uint8: out[i] = static_cast<const Uint8*>(data)[i]; break;
                case EPR_Sint8: out[i] = static_cast<const Sint8*>(data)[i]; break;
                case EPR_Uint16: out[i] = static_cast<const Uint16*>(data)[i]; break;
                case EPR_Sint16: out[i] = static_cast<const Sint16*>(data)[i]; break;
                case EPR_Uint32: out[i] = static_cast<int32_t>(static_cast<const Uint32*>(data)[i]); break;
                case EPR_Sint32: out[i] = static_cast<const Sint32*>(data)[i]; break;
            }
        }
        return out;
    }
    std::vector<Uint8> rgb(image.getOutputDataSize(8));
    if (!image.getOutputData(rgb.data(), rgb.size(), 8, 0, 0)) return {};
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back(rgb[i] | rgb[i + 1] << 8 | rgb[i + 2] << 16);
    return out;
}

std::vector<int32_t> Pixels(const DCM_STRUCT& image) {
    const int32_t* p = image.Data->GetIDataAddress();
    return std::vector<int32_t>(p, p + image.Data->GetSize());
}

std::string DcmtkValue(const std::string& path, const DcmTagKey& key) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return "";
    OFString value;
    file.getDataset()->findAndGetOFStringArray(key, value);
    return value.c_str();
}

// The pixel data element in the bare implicit little-endian layout of an ACR-NEMA file.
void WriteAcrNema(const std::string& path, const DicomFixture& base) {
    DicomFixture f = base;
    f.sopClassUid = "";
    f.withMetaHeader = false;
    f.syntax = Syntax::kImplicitLittle;
    WriteDicom(path, f);
}

// Images registered since the object was made.
struct RegistryWatch {
    int32_t handles = DCM_STRUCT::globalhandle;
    DCM_STRUCT* head = DCM_STRUCT::first;
    bool Unchanged() const { return handles == DCM_STRUCT::globalhandle && head == DCM_STRUCT::first; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Real sample files

// The image model asked to open what is no file (a named pipe nobody writes, a socket, a link to
// nothing, a link to a device): every load ends at once, refused, with the reason in its line.
TEST(ImageLoad, WhatIsNoFileIsRefusedNeverOpened) {
    kestrano::testing::TempDir dir;
    const kestrano::testing::NotFiles entries(dir.path().string());
    ASSERT_TRUE(entries.Ok());
    StdRecordingDialogHandler recorder;
    for (const auto& e : entries.Entries()) {
        SCOPED_TRACE(e.path);
        for (const bool headerOnly : {true, false}) {
            for (const bool inFolder : {true, false}) {
                std::string line;
                bool ok = true;
                EXPECT_TRUE(kestrano::testing::EndsPromptly(
                    [&] {
                        const DCM_STRUCT image(e.path.c_str(), headerOnly, false);
                        ok = image.IsOk();
                        line = image.GetRefusalLine(e.path, inFolder);
                    },
                    {entries.Pipe()}));
                EXPECT_FALSE(ok);
                EXPECT_EQ(line, "\"" + e.path + "\" is not opened: " + e.reason + ".");
            }
        }
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(ImageLoad, SampleFilesMatchDcmtk) {
    struct Case {
        const char* file;
        bool jpeg2000 = false;
    };
    const Case cases[] = {{"CT_small.dcm"},          {"MR_small.dcm"},
                          {"MR_small_implicit.dcm"}, {"MR_small_bigendian.dcm"},
                          {"MR_small_RLE.dcm"},      {"MR_small_jpeg_ls_lossless.dcm"}};
    std::unique_ptr<DCM_STRUCT> reference;
    for (const Case& c : cases) {
        const std::string path = PydicomFile(c.file);
        if (path.empty()) GTEST_FAIL() << c.file << " not installed";
        auto image = Load(path);
        ASSERT_TRUE(image->IsOk()) << c.file;
        EXPECT_TRUE(image->isData());
        EXPECT_TRUE(image->IsDicom());
        EXPECT_EQ(Pixels(*image), DcmtkFrame(path, 0)) << c.file;
        const DCM_HEADER& h = *image->GetHeaderAddress();
        EXPECT_EQ(std::to_string(static_cast<uint16_t>(h.nbOfRows)), DcmtkValue(path, DCM_Rows)) << c.file;
        EXPECT_EQ(std::to_string(static_cast<uint16_t>(h.nbOfCols)), DcmtkValue(path, DCM_Columns));
        EXPECT_EQ(std::string(h.patientName),
                  DcmtkValue(path, DCM_PatientName).substr(0, sizeof h.patientName - 1));
        EXPECT_EQ(std::string(h.modality), DcmtkValue(path, DCM_Modality));
        EXPECT_EQ(std::string(h.sopInstanceUid), DcmtkValue(path, DCM_SOPInstanceUID));
        EXPECT_EQ(std::to_string(h.bitsStored), DcmtkValue(path, DCM_BitsStored));
        const std::string spacing = DcmtkValue(path, DCM_PixelSpacing);
        EXPECT_DOUBLE_EQ(h.rowPixelSize, std::stod(spacing.substr(0, spacing.find('\\'))));
        EXPECT_EQ(image->GetTransferSyntax(), DCM_COMMAND::GetMetaInfo(path, 16));
        // The corner of the first pixel: half a pixel back along the row and column directions.
        const std::string position = DcmtkValue(path, DCM_ImagePositionPatient);
        const MTH_3D_DOUBLE p = image->GetImagePosition();
        const MTH_3D_VECT_DOUBLE r = image->GetRowDirection(), col = image->GetColumnDirection();
        const double x = std::stod(position);
        const double thickness = image->GetSliceThickness();
        const double nx = r.y * col.z - r.z * col.y;
        EXPECT_NEAR(p.x, x - 0.5 * h.colPixelSize * r.x - 0.5 * h.rowPixelSize * col.x + 0.5 * thickness * nx,
                    1e-9);
        if (std::string(c.file).rfind("MR_small", 0) == 0) {
            if (!reference) {
                reference = std::move(image);
                continue;
            }
            // The copies of MR_small in other transfer syntaxes load to the same header and pixels.
            DCM_HEADER a = reference->GetHeader(), b = h;
            EXPECT_EQ(Pixels(*reference), Pixels(*image)) << c.file;
            EXPECT_EQ(std::memcmp(a.mr.imagePosition, b.mr.imagePosition, sizeof a.mr.imagePosition), 0);
            EXPECT_EQ(a.mr.bitField, b.mr.bitField) << c.file;
            EXPECT_EQ(a.bitField, b.bitField) << c.file;
            EXPECT_EQ(a.minimum, b.minimum);
            EXPECT_EQ(a.maximum, b.maximum);
        }
    }
}

TEST(ImageLoad, MultiFrameSamplesFrameByFrame) {
    struct Case {
        const char* file;
        unsigned int frames;
        bool colour;
    };
    for (const Case& c : {Case{"SC_rgb_rle_2frame.dcm", 2, true}, Case{"rtdose.dcm", 15, false}}) {
        const std::string path = PydicomFile(c.file);
        if (path.empty()) GTEST_FAIL() << c.file << " not installed";
        StdRecordingDialogHandler dialogs;
        auto image = std::make_unique<DCM_STRUCT>(path.c_str(), false, true);
        ASSERT_TRUE(image->IsOk()) << c.file;
        const DCM_FRAME* block = image->Data->GetFrameBlock();
        ASSERT_EQ(block->GetNrOfFrames(), c.frames);
        EXPECT_EQ(image->Data->GetRGB(), c.colour);
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        for (unsigned int f = 0; f < c.frames; ++f) {
            const std::vector<int32_t> expected = DcmtkFrame(path, f);
            ASSERT_EQ(expected.size(), block->GetFrameSize());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block->GetFrames(f)))
                << c.file << " frame " << f;
            if (!c.colour) {
                const auto [mn, mx] = std::minmax_element(expected.begin(), expected.end());
                EXPECT_EQ(block->GetMin(f), *mn);
                EXPECT_EQ(block->GetMax(f), *mx);
                lowest = std::min(lowest, *mn);
                highest = std::max(highest, *mx);
            }
        }
        // The matrix shows frame 0; the range spans every frame.
        EXPECT_TRUE(std::equal(image->Data->GetIDataAddress(),
                               image->Data->GetIDataAddress() + block->GetFrameSize(), block->GetFrames(0)));
        if (!c.colour) {
            EXPECT_EQ(image->GetHeaderAddress()->minimum, lowest);
            EXPECT_EQ(image->GetHeaderAddress()->maximum, highest);
            EXPECT_EQ(image->Data->GetMax(), highest);
        }
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Extracting frames ...");
        const auto& actions = dialogs.waitBars[0]->actions;
        EXPECT_EQ(std::count(actions.begin(), actions.end(), ""), static_cast<long>(c.frames));
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST(ImageLoad, WrittenMultiFrameFilesSpanEveryFrame) {
    TempDir dir;
    struct Case {
        const char* name;
        int frames;
        uint16_t bits;
        bool isSigned;
        Syntax syntax;
    };
    // 8-bit frames are read four at a time, 16-bit two at a time: counts that leave a remainder.
    const Case cases[] = {{"8-bit", 10, 8, false, Syntax::kExplicitLittle},
                          {"16-bit signed RLE", 5, 16, true, Syntax::kRle},
                          {"32-bit", 3, 32, false, Syntax::kExplicitLittle}};
    for (const Case& c : cases) {
        DicomFixture f = kestrano::testing::MultiFrameFixture(c.frames);
        f.rows = 3;
        f.columns = 5;
        f.bitsAllocated = c.bits;
        f.bitsStored = c.bits == 32 ? 20 : c.bits;
        f.isSigned = c.isSigned;
        f.syntax = c.syntax;
        f.pixels.clear();
        for (int i = 0; i < c.frames * 15; ++i)
            f.pixels.push_back((i * 7 + (i % 15 == 3) * 40) % 250 - (c.isSigned ? 100 : 0));
        WriteDicom(dir.File("mf.dcm"), f);
        auto image = Load(dir.File("mf.dcm"));
        ASSERT_TRUE(image->IsOk()) << c.name;
        const DCM_FRAME* block = image->Data->GetFrameBlock();
        ASSERT_EQ(block->GetNrOfFrames(), static_cast<unsigned int>(c.frames)) << c.name;
        for (int fr = 0; fr < c.frames; ++fr) {
            const auto first = f.pixels.begin() + fr * 15;
            EXPECT_EQ(std::vector<int32_t>(block->GetFrames(fr), block->GetFrames(fr) + 15),
                      std::vector<int32_t>(first, first + 15))
                << c.name << " frame " << fr;
            const auto [mn, mx] = std::minmax_element(first, first + 15);
            EXPECT_EQ(block->GetMin(fr), *mn) << c.name;
            EXPECT_EQ(block->GetMax(fr), *mx) << c.name;
        }
        EXPECT_EQ(image->GetHeaderAddress()->minimum, *std::min_element(f.pixels.begin(), f.pixels.end()))
            << c.name;
        EXPECT_EQ(image->GetHeaderAddress()->maximum, *std::max_element(f.pixels.begin(), f.pixels.end()))
            << c.name;
        EXPECT_EQ(image->Data->GetMin(), image->GetHeaderAddress()->minimum) << c.name;
    }
}

TEST(ImageLoad, YbrSampleLoadsInColour) {
    const std::string path = PydicomFile("SC_ybr_full_422_uncompressed.dcm");
    if (path.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    auto image = Load(path);
    ASSERT_TRUE(image->IsOk());
    EXPECT_TRUE(image->Data->GetRGB());
    EXPECT_EQ(Pixels(*image), DcmtkFrame(path, 0));
}

// DicomImage reads the model's name by its letters and digits in upper case: each spelling it reads
// as 4:2:2 holds two samples a pixel, and loads as the sample does.
TEST(ImageLoad, YbrSampleLoadsUnderEverySpellingOfItsModel) {
    const std::string path = PydicomFile("SC_ybr_full_422_uncompressed.dcm");
    if (path.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    TempDir dir;
    const auto sample = Load(path);
    ASSERT_TRUE(sample->IsOk());
    for (const char* spelling : {"ybr_full_422", "YBRFULL422", "YBR_FULL_422_"}) {
        SCOPED_TRACE(spelling);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        ASSERT_TRUE(file.getDataset()->putAndInsertString(DCM_PhotometricInterpretation, spelling).good());
        ASSERT_TRUE(
            file.saveFile(dir.File("spelled.dcm").c_str(), file.getDataset()->getOriginalXfer()).good());
        StdRecordingDialogHandler dialogs;
        const auto image = Load(dir.File("spelled.dcm"));
        ASSERT_TRUE(image->IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
        EXPECT_EQ(Pixels(*image), Pixels(*sample));
    }
}

TEST(ImageLoad, Jpeg2000SampleMatchesItsUncompressedTwin) {
    const std::string path = PydicomFile("MR_small_jp2klossless.dcm");
    if (path.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    auto image = Load(path);
    ASSERT_TRUE(image->IsOk());
    auto plain = Load(PydicomFile("MR_small.dcm"));
    EXPECT_EQ(Pixels(*image), Pixels(*plain));
}

// ---------------------------------------------------------------------------------------------------
// Header readers on written files

TEST(ImageLoad, CtHeaderAndCornerCorrection) {
    TempDir dir;
    DicomFixture f = kestrano::testing::CtFixture();
    f.values.push_back({"0018,0050", "2"});
    f.values.push_back({"0020,0020", "LPHF\\A"});
    f.values.push_back({"0008,0032", "101530.123456"});
    f.values.push_back({"0018,1120", "0"});
    f.values.push_back({"0010,1030", "62.5"});
    f.values.push_back({"6000,0010", "0"});
    f.values.push_back({"6000,0011", "512"});
    f.values.push_back({"6000,0040", "G"});
    f.values.push_back({"6000,0050", "1\\1"});
    WriteDicom(dir.File("ct.dcm"), f);
    WriteAcrNema(dir.File("acr.dcm"), f);
    auto ct = Load(dir.File("ct.dcm"));
    auto acr = Load(dir.File("acr.dcm"));
    ASSERT_TRUE(ct->IsOk());
    ASSERT_TRUE(acr->IsOk());
    EXPECT_FALSE(acr->IsDicom());
    EXPECT_TRUE(acr->IsACRNema());
    const DCM_HEADER& h = *ct->GetHeaderAddress();
    EXPECT_DOUBLE_EQ(h.ct.imagePosition[0], -100.25);
    EXPECT_DOUBLE_EQ(h.ct.imagePosition[1], -100.25);
    EXPECT_DOUBLE_EQ(h.ct.imagePosition[2], 51.0);
    const DCM_HEADER& a = *acr->GetHeaderAddress();
    EXPECT_DOUBLE_EQ(a.ct.imagePosition[0], -100.0);
    EXPECT_DOUBLE_EQ(a.ct.imagePosition[2], 50.0);
    EXPECT_TRUE(acr->Data->GetIDataAddress() != nullptr);
    EXPECT_EQ(Pixels(*acr), Pixels(*ct));
    EXPECT_STREQ(h.acquisitionTime, "10:15:30:12");
    EXPECT_STREQ(h.studyTime, "10:15:30:12");
    EXPECT_STREQ(h.studyDate, "2015.03.12");
    EXPECT_STREQ(h.acquisitionDate, "2015.03.12");  // from the study date
    EXPECT_TRUE(h.bitField & 0x1);
    // Patient orientation letters (the directions then replace them for a file with a meta header).
    EXPECT_STREQ(a.rowOrientation, "LPH");
    EXPECT_STREQ(a.columnOrientation, "A");
    EXPECT_EQ(h.ct.exposureTime, 12);
    EXPECT_TRUE(h.ct.bitField & 0x10);  // a gantry tilt of 0 is a value
    EXPECT_DOUBLE_EQ(h.ct.gantryTilt, 0.0);
    EXPECT_DOUBLE_EQ(h.patientWeight, 62.5);
    EXPECT_FLOAT_EQ(h.ct.rescaleIntercept, -1024.0f);
    EXPECT_EQ(h.ct.plan, 1);
    EXPECT_STREQ(h.rowOrientation, "L");
    EXPECT_STREQ(h.columnOrientation, "P");
    EXPECT_EQ(h.nbOfFrames, 0);
    EXPECT_FALSE(h.multiFrame);
    EXPECT_TRUE(h.bitFieldImageRepresentation & 0x3);
    // Overlay: "0" rows are a value; the origin keeps its first value.
    EXPECT_TRUE(h.bitField & 0x80000);
    EXPECT_EQ(h.overlayRows, 0);
    EXPECT_EQ(h.overlayCols, 512);
    EXPECT_STREQ(h.overlayType, "G");
    EXPECT_EQ(h.overlayOrigin, 1);
    EXPECT_TRUE(h.bitField & 0x400000);
}

TEST(ImageLoad, MrBValueAndRescale) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        double bValue;
        bool bBit;
        double slope;
        bool rescaleBit;
        bool message;
    };
    const Case cases[] = {
        {"standard b-value",
         {{"0018,9087", "1000"}, {"2001,1003", "12\\34\\56\\78"}},
         1000,
         true,
         1.0,
         false,
         false},
        {"private four parts",
         {{"0018,9087", "0"}, {"2001,1003", "12\\34\\56\\78"}},
         12345678,
         true,
         1.0,
         false,
         false},
        {"private 0019", {{"0018,9087", "0"}, {"0019,000C", "800"}}, 800, true, 1.0, false, false},
        {"rescale pair", {{"0028,1052", "-1024"}, {"0028,1053", "1"}}, 1000, true, 1.0, true, false},
        {"negative slope", {{"0028,1052", "-1024"}, {"0028,1053", "-2"}}, 1000, true, 1.0, false, false},
        {"b-value not a number",
         {{"0018,9087", "0"}, {"0019,000C", "abc"}, {"0028,1053", "2"}},
         0,
         false,
         1.0,
         false,
         true},
        {"slope not a number", {{"0028,1052", "5"}, {"0028,1053", "x"}}, 1000, true, 1.0, true, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        DicomFixture f = kestrano::testing::MrFixture();
        for (const auto& v : c.values) f.values.push_back(v);
        WriteDicom(dir.File("mr.dcm"), f);
        StdRecordingDialogHandler dialogs;
        auto image = Load(dir.File("mr.dcm"));
        ASSERT_TRUE(image->IsOk()) << c.name;
        const DCM_MR_HEADER& mr = image->GetHeaderAddress()->mr;
        EXPECT_DOUBLE_EQ(mr.diffusionBValue, c.bValue) << c.name;
        EXPECT_EQ((mr.bitField & 0x1000000) != 0, c.bBit) << c.name;
        EXPECT_DOUBLE_EQ(mr.rescaleSlope, c.slope) << c.name;
        EXPECT_EQ((mr.bitField & 0x2000000) != 0, c.rescaleBit) << c.name;
        EXPECT_EQ(!dialogs.messages.empty(), c.message) << c.name;
        if (c.message) {
            EXPECT_EQ(dialogs.messages[0].caption, "Error");
        }
        // A missing real tag is not noted as 0.
        EXPECT_FALSE(mr.bitField & 0x200) << c.name;
        EXPECT_DOUBLE_EQ(mr.repetitionTime, 500);
    }
}

TEST(ImageLoad, PtNmXaUsCrHeaders) {
    TempDir dir;
    DicomFixture pt = kestrano::testing::PtFixture();
    pt.values.push_back({"0020,0037", "1\\0\\0\\0\\0\\-1"});
    WriteDicom(dir.File("pt.dcm"), pt);
    auto p = Load(dir.File("pt.dcm"));
    ASSERT_TRUE(p->IsOk());
    const DCM_HEADER& ph = *p->GetHeaderAddress();
    EXPECT_EQ(ph.pt.radionuclideHalfLife, 6586);
    EXPECT_STREQ(ph.pt.units, "BQML");
    EXPECT_STREQ(ph.pt.radionuclideStartTime, "10:15:00:00");
    EXPECT_DOUBLE_EQ(ph.pt.radionuclideTotalDose, 370000000.0);
    EXPECT_FLOAT_EQ(ph.pt.rescaleSlope, 0.25f);
    EXPECT_EQ(ph.pt.plan, 3);
    EXPECT_TRUE(ph.pt.bitField & 0x20000);

    DicomFixture nm = kestrano::testing::NmFixture();
    nm.values.push_back({"0020,0037", "1\\0\\0\\0\\1\\0"});
    WriteDicom(dir.File("nm.dcm"), nm);
    auto n = Load(dir.File("nm.dcm"));
    ASSERT_TRUE(n->IsOk());
    const DCM_NM_HEADER& nh = n->GetHeaderAddress()->nm;
    EXPECT_DOUBLE_EQ(nh.sliceThickness, 0.0);
    EXPECT_FALSE(nh.bitField & 0x1);
    // Nor is a missing position noted as 0\0\0.
    EXPECT_FALSE(nh.bitField & 0x4);
    EXPECT_DOUBLE_EQ(nh.tableHeight, 150.0);
    EXPECT_EQ(nh.plan, 1);
    EXPECT_DOUBLE_EQ(nh.columnDirection[1], 1.0);

    WriteDicom(dir.File("xa.dcm"), kestrano::testing::XaFixture());
    auto x = Load(dir.File("xa.dcm"));
    ASSERT_TRUE(x->IsOk());
    const DCM_XA_HEADER& xh = x->GetHeaderAddress()->xa;
    EXPECT_EQ(xh.calibration, 1);
    EXPECT_STREQ(xh.calibrationText, "YES");
    EXPECT_DOUBLE_EQ(xh.positionerPrimaryAngle, -30.0);
    EXPECT_FALSE(xh.bitField & 0x10);

    WriteDicom(dir.File("us.dcm"), kestrano::testing::UsFixture());
    auto u = Load(dir.File("us.dcm"));
    ASSERT_TRUE(u->IsOk());
    const DCM_US_HEADER& uh = u->GetHeaderAddress()->us;
    EXPECT_FALSE(uh.bitField & 0x10000000);  // no position
    EXPECT_FALSE(uh.bitField & 0x1000000);   // nor orientation made up
    EXPECT_FALSE(uh.bitField & 0x100000);

    WriteDicom(dir.File("cr.dcm"), kestrano::testing::CrFixture());
    auto cr = Load(dir.File("cr.dcm"));
    ASSERT_TRUE(cr->IsOk());
    const DCM_HEADER zero{};
    EXPECT_EQ(std::memcmp(&cr->GetHeaderAddress()->cr, &zero.cr, sizeof zero.cr), 0);

    // A CR rescale pair (as a vendor writes it) is kept, shown and measured with.
    DicomFixture scaled = kestrano::testing::CrFixture();
    scaled.values.push_back({"0028,1052", "200"});
    scaled.values.push_back({"0028,1053", "0.684"});
    WriteDicom(dir.File("cr_rescaled.dcm"), scaled);
    auto crs = Load(dir.File("cr_rescaled.dcm"));
    ASSERT_TRUE(crs->IsOk());
    const DCM_CR_HEADER& ch = crs->GetHeaderAddress()->cr;
    EXPECT_EQ(ch.bitField, 0x300u);
    EXPECT_DOUBLE_EQ(ch.rescaleIntercept, 200.0);
    EXPECT_DOUBLE_EQ(ch.rescaleSlope, 0.684);
    OBJ_OBJECT region(crs.get());
    region.SetLineType(0);
    region.Add(new OBJ_ELEMENT(1.5f, 2.5f));
    double mean, sd, median, q1, q3, area, maximum, minimum;
    ASSERT_EQ(region.GetStats(mean, sd, median, q1, q3, area, maximum, minimum), 1);
    EXPECT_NEAR(mean, crs->Data->GetValue(1, 2) * 0.684 + 200.0, 1e-9);
}

TEST(ImageLoad, RtStructLoadsItsHeader) {
    TempDir dir;
    WriteDicom(dir.File("rt.dcm"), kestrano::testing::RtStructFixture());
    auto image = Load(dir.File("rt.dcm"));
    ASSERT_TRUE(image->IsOk());
    EXPECT_TRUE(image->isDicomRT());
    EXPECT_EQ(image->GetHeaderAddress()->nbOfRows, 0);
    EXPECT_EQ(image->GetTransferSyntax(), "");  // not read for RT files
    // A bare data set without meta header that names its SOP class is DICOM, not ACR-NEMA.
    const std::string sample = PydicomFile("rtstruct.dcm");
    if (sample.empty()) return;
    auto rt = Load(sample);
    ASSERT_TRUE(rt->IsOk());
    EXPECT_TRUE(rt->IsDicom());
    EXPECT_FALSE(rt->IsACRNema());
    EXPECT_TRUE(rt->isDicomRT());
    EXPECT_TRUE(rt->GetFileContext().Preamble_Is_Found());
}

TEST(ImageLoad, HeaderOnlyRegistersNothing) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), kestrano::testing::CtFixture());
    RegistryWatch watch;
    auto image = Load(dir.File("ct.dcm"), true);
    EXPECT_TRUE(image->IsOk());
    EXPECT_FALSE(image->isData());
    EXPECT_EQ(image->Data, nullptr);
    EXPECT_EQ(image->GetHeaderAddress()->nbOfRows, 4);
    EXPECT_TRUE(watch.Unchanged());
    EXPECT_NE(image->getCommand(), nullptr);
    EXPECT_EQ(image->getCommand(), image->getCommand());
}

// ---------------------------------------------------------------------------------------------------
// Pixels of written files

TEST(ImageLoad, RgbPackedWhateverThePlanarConfiguration) {
    TempDir dir;
    for (uint16_t planar : {0, 1}) {
        DicomFixture f = kestrano::testing::RgbFixture();
        f.rows = 2;
        f.columns = 2;
        f.planarConfiguration = planar;
        f.pixels = planar == 0 ? std::vector<int64_t>{10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9}
                               : std::vector<int64_t>{10, 1, 4, 7, 20, 2, 5, 8, 30, 3, 6, 9};
        WriteDicom(dir.File("rgb.dcm"), f);
        auto image = Load(dir.File("rgb.dcm"));
        ASSERT_TRUE(image->IsOk());
        EXPECT_TRUE(image->Data->GetRGB());
        EXPECT_EQ(Pixels(*image), (std::vector<int32_t>{1971210, 1 | 2 << 8 | 3 << 16, 4 | 5 << 8 | 6 << 16,
                                                        7 | 8 << 8 | 9 << 16}))
            << "planar " << planar;
    }
}

// RGB samples of fewer value bits than their 8-bit cells (7 under high bit 6, 6 under high bit 7)
// load and read as stored, the cells' other bits left out, never scaled to 8 bits (they were
// doubled); by pixel and by plane, in explicit VR (cells as bytes) and implicit VR (cells DCMTK
// keeps in 16-bit words: its read of one frame of an odd number of them left the last unset), whose
// pictures export alike. The cells hold bits outside their values.
TEST(ImageLoad, RgbOfFewerStoredBitsLoadsAsStored) {
    TempDir dir;
    struct Case {
        uint16_t stored, high, planar;
    };
    for (const Case& c : {Case{7, 6, 0}, Case{7, 6, 1}, Case{6, 7, 0}}) {
        SCOPED_TRACE(std::to_string(c.stored) + " bits under high bit " + std::to_string(c.high) +
                     ", planar " + std::to_string(c.planar));
        DicomFixture f = kestrano::testing::RgbFixture();
        f.rows = 3;
        f.columns = 5;
        f.planarConfiguration = c.planar;
        f.pixels.clear();
        for (int i = 0; i < 3 * 15; ++i) f.pixels.push_back((i * 37 + 200) % 256);
        f.values = {{"0028,0101", std::to_string(c.stored)}, {"0028,0102", std::to_string(c.high)}};
        const unsigned shift = c.high + 1u - c.stored, mask = (1u << c.stored) - 1;
        std::vector<uint32_t> stored;
        for (int64_t cell : f.pixels) stored.push_back((static_cast<uint32_t>(cell) >> shift) & mask);
        std::vector<int32_t> packed;
        for (size_t p = 0; p < 15; ++p) {
            const auto sample = [&](size_t s) { return stored[c.planar != 0 ? s * 15 + p : 3 * p + s]; };
            packed.push_back(static_cast<int32_t>(sample(0) | sample(1) << 8 | sample(2) << 16));
        }
        for (Syntax syntax : {Syntax::kExplicitLittle, Syntax::kImplicitLittle}) {
            f.syntax = syntax;
            const std::string path =
                dir.File(syntax == Syntax::kImplicitLittle ? "implicit.dcm" : "explicit.dcm");
            WriteDicom(path, f);
            StdRecordingDialogHandler dialogs;
            auto image = Load(path);
            ASSERT_TRUE(image->IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
            EXPECT_EQ(Pixels(*image), packed) << path;
            EXPECT_EQ(image->GetHeaderAddress()->maximum, static_cast<int32_t>(mask));
            std::vector<uint16_t> values(stored.size());
            quordcmtk::PixelBuffers b;
            b.u16 = values.data();
            ASSERT_TRUE(quordcmtk::ReadPixels(path, quordcmtk::kUnsigned16, b, values.size(), nullptr,
                                              nullptr, 0, 1));
            EXPECT_TRUE(std::equal(values.begin(), values.end(), stored.begin())) << path;
            ASSERT_EQ(quordcmtk::ConvertToBmp(path, path + ".bmp", 24), 1);
        }
        const auto bytes = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        EXPECT_EQ(bytes(dir.File("implicit.dcm.bmp")), bytes(dir.File("explicit.dcm.bmp")));
    }
}

// Colour in each model and layout the image model takes, native and compressed, of one frame and
// of several: every frame packed as DCMTK's own decode to RGB gives it, with each frame's range of
// samples and the whole range in the header. The YBR_FULL samples take every luminance and
// difference, so that each entry of the conversion's tables is used; frames of an odd size.
TEST(ImageLoad, ColourModelsMatchDcmtk) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* photometric;
        uint16_t planar;
        Syntax syntax;
        int frames;  // 0: a single-frame file
    };
    const Case cases[] = {
        {"RGB", "RGB", 0, Syntax::kExplicitLittle, 0},
        {"RGB by plane, frames", "RGB", 1, Syntax::kExplicitLittle, 3},
        {"YBR_FULL", "YBR_FULL", 0, Syntax::kExplicitLittle, 0},
        {"YBR_FULL by plane, frames", "YBR_FULL", 1, Syntax::kExplicitLittle, 2},
        {"RGB big endian, frames", "RGB", 0, Syntax::kExplicitBig, 2},
        {"YBR_FULL RLE, frames", "YBR_FULL", 1, Syntax::kRle, 3},
        {"RGB RLE", "RGB", 0, Syntax::kRle, 0},
        {"RGB JPEG baseline (YBR_FULL_422 in the stream), frames", "RGB", 0, Syntax::kJpegBaseline, 2},
        {"RGB JPEG baseline by plane", "RGB", 1, Syntax::kJpegBaseline, 0},
        {"RGB JPEG lossless", "RGB", 0, Syntax::kJpegLossless, 0},
        {"RGB JPEG-LS, frames", "RGB", 0, Syntax::kJpegLsLossless, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomFixture f =
            c.frames > 0 ? kestrano::testing::MultiFrameFixture(c.frames) : kestrano::testing::RgbFixture();
        f.rows = 45;
        f.columns = 67;
        f.bitsAllocated = f.bitsStored = 8;
        f.samplesPerPixel = 3;
        f.photometric = c.photometric;
        f.planarConfiguration = c.planar;
        f.syntax = c.syntax;
        f.pixels.clear();
        const int frames = std::max(1, c.frames);
        const int pixels = f.rows * f.columns;
        for (int k = 0; k < frames; ++k)
            for (int s = 0; s < 3 * pixels; ++s) {
                // Sample s of the frame as the planar configuration lays it out.
                const int sample = c.planar != 0 ? s / pixels : s % 3,
                          pixel = c.planar != 0 ? s % pixels : s / 3;
                f.pixels.push_back((pixel * (7 + 2 * sample) + pixel / f.columns * 3 + 85 * sample + 40 * k) %
                                   256);
            }
        const std::string path = dir.File("colour.dcm");
        WriteDicom(path, f);
        StdRecordingDialogHandler dialogs;
        auto image = Load(path);
        ASSERT_TRUE(image->IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_TRUE(image->Data->GetRGB());
        const DCM_FRAME* block = image->Data->GetFrameBlock();
        ASSERT_EQ(block->GetNrOfFrames(), static_cast<unsigned int>(c.frames));
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        for (int k = 0; k < frames; ++k) {
            const std::vector<int32_t> expected = DcmtkFrame(path, static_cast<unsigned long>(k));
            ASSERT_EQ(expected.size(), static_cast<size_t>(pixels));
            const int32_t* values = c.frames > 0 ? block->GetFrames(static_cast<unsigned int>(k))
                                                 : image->Data->GetIDataAddress();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), values)) << "frame " << k;
            int32_t low = 255, high = 0;
            for (int32_t v : expected)
                for (int shift : {0, 8, 16})
                    low = std::min(low, v >> shift & 255), high = std::max(high, v >> shift & 255);
            if (c.frames > 0) {
                EXPECT_EQ(block->GetMin(static_cast<unsigned int>(k)), low) << "frame " << k;
                EXPECT_EQ(block->GetMax(static_cast<unsigned int>(k)), high) << "frame " << k;
            }
            lowest = std::min(lowest, low), highest = std::max(highest, high);
        }
        EXPECT_EQ(image->GetHeaderAddress()->minimum, lowest);
        EXPECT_EQ(image->GetHeaderAddress()->maximum, highest);
        // The matrix shows frame 0.
        if (c.frames > 0) {
            EXPECT_TRUE(std::equal(image->Data->GetIDataAddress(), image->Data->GetIDataAddress() + pixels,
                                   block->GetFrames(0)));
        }
    }
}

namespace {

// The values DCMTK's image conversion converts while the object lives, summed from its own trace
// of each conversion ("Pixel count: N"): a count of the work, whatever the machine's speed.
class ConvertedValues {
  public:
    ConvertedValues() : logger_(dcmtk::log4cplus::Logger::getInstance("dcmtk.dcmimgle")) {
        static_cast<void>(quordcmtk::IsDicomFile(""));  // the wrapper sets DCMTK's loggers up first
        appender_ = dcmtk::log4cplus::SharedAppenderPtr(new Counter(total_));
        logger_.setAdditivity(false);
        logger_.addAppender(appender_);
        logger_.setLogLevel(dcmtk::log4cplus::TRACE_LOG_LEVEL);
    }
    ~ConvertedValues() {
        logger_.setLogLevel(dcmtk::log4cplus::NOT_SET_LOG_LEVEL);
        logger_.removeAppender(appender_);
        logger_.setAdditivity(true);
    }
    ConvertedValues(const ConvertedValues&) = delete;
    ConvertedValues& operator=(const ConvertedValues&) = delete;
    uint64_t Take() { return std::exchange(total_, 0); }

  private:
    class Counter : public dcmtk::log4cplus::Appender {
      public:
        explicit Counter(uint64_t& total) : total_(total) {}
        ~Counter() override { destructorImpl(); }
        void close() override {}

      protected:
        void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
            const std::string text = event.getMessage().c_str();
            const size_t at = text.find("Pixel count: ");
            if (at != std::string::npos) total_ += std::stoull(text.substr(at + 13));
        }

      private:
        uint64_t& total_;
    };
    uint64_t total_ = 0;
    dcmtk::log4cplus::Logger logger_;
    dcmtk::log4cplus::SharedAppenderPtr appender_;
};

// DCMTK's own reading of frame k of the file, converted whole (as its frame-at-a-time reading leaves
// values out of some of these layouts): monochrome values as stored, colour samples at their
// stored depth packed red | green << 8 | blue << 16.
std::vector<int32_t> DcmtkStoredFrame(const std::string& path, unsigned long frame, int bits) {
    DicomImage image(path.c_str(), CIF_IgnoreModalityTransformation, frame, 1);
    if (image.getStatus() != EIS_Normal) return {};
    if (!image.isMonochrome()) {
        std::vector<Uint8> rgb(image.getOutputDataSize(bits));
        if (!image.getOutputData(rgb.data(), rgb.size(), bits, 0, 0)) return {};
        std::vector<int32_t> out;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            out.push_back(rgb[i] | rgb[i + 1] << 8 | rgb[i + 2] << 16);
        return out;
    }
    const DiPixel* pixels = image.getInterData();
    std::vector<int32_t> out(pixels->getCount());
    for (size_t i = 0; i < out.size(); ++i) switch (pixels->getRepresentation()) {
            case EPR_Uint8: out[i] = static_cast<const Uint8*>(pixels->getData())[i]; break;
            case EPR_Uint16: out[i] = static_cast<const Uint16*>(pixels->getData())[i]; break;
            case EPR_Uint32:
                out[i] = static_cast<int32_t>(static_cast<const Uint32*>(pixels->getData())[i]);
                break;
            default: return {};
        }
    return out;
}

// The file's data set changed by change, then written again in the syntax given.
template <typename F>
void Rewrite(const std::string& path, E_TransferSyntax xfer, F change) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    ASSERT_TRUE(file.loadAllDataIntoMemory().good());  // the file is written over
    change(*file.getDataset());
    ASSERT_TRUE(file.saveFile(path.c_str(), xfer).good());
}

}  // namespace

// Multi-frame layouts that DCMTK cannot read a frame at a time (one-bit cells, as segmentations
// hold them; 8-bit cells kept in 16-bit words with 7 stored bits and no High Bit, grey or YBR_FULL,
// as implicit VR files store them) and 32-bit cells of a big-endian file without a High Bit: every
// frame loads as DCMTK reads it from the whole file, and the load converts no value twice. Each
// read of a frame made DCMTK convert the whole pixel data again (400 one-bit frames of 256 x 256
// took 15 s, 800 such 8-bit frames in words 9 minutes); the big-endian cells were put in order in
// the shared parse on each read, which put every second read's back out of order. Frames of
// 255 x 257 values are read one at a time, and a one-bit frame starts inside a byte.
TEST(ImageLoad, MultiFrameLayoutsAreConvertedOnceForAllTheirFrames) {
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t bitsAllocated, bitsStored, samples;
        const char* photometric;
        Syntax syntax;
        int frames;
    };
    const Case cases[] = {
        {"one-bit cells", 1, 1, 1, "MONOCHROME2", Syntax::kExplicitLittle, 13},
        {"8-bit cells in words, 7 stored bits, no High Bit", 8, 7, 1, "MONOCHROME2", Syntax::kImplicitLittle,
         13},
        {"YBR_FULL of 7 stored bits in words", 8, 7, 3, "YBR_FULL", Syntax::kImplicitLittle, 7},
        {"32-bit cells, big endian, no High Bit", 32, 32, 1, "MONOCHROME2", Syntax::kExplicitBig, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomFixture f = kestrano::testing::MultiFrameFixture(c.frames);
        f.rows = 255;
        f.columns = 257;
        const size_t frameValues = size_t{255} * 257 * c.samples;
        f.samplesPerPixel = c.samples;
        f.photometric = c.photometric;
        f.bitsAllocated = c.bitsAllocated == 1 ? 8 : c.bitsAllocated;
        f.bitsStored = c.bitsAllocated == 1 ? 8 : c.bitsStored;
        f.syntax = c.syntax == Syntax::kExplicitBig ? Syntax::kExplicitLittle : c.syntax;
        f.pixels.clear();
        for (size_t i = 0; i < frameValues * c.frames; ++i)
            f.pixels.push_back(c.bitsAllocated == 1    ? (i % 7 == 0 || i % 11 == 3 ? 1 : 0)
                               : c.bitsAllocated == 32 ? static_cast<int64_t>(i * 2654435761u % 4000000000u)
                                                       : static_cast<int64_t>(i * 37 % 128));
        const std::string path = dir.File("frames.dcm"), reference = dir.File("reference.dcm");
        WriteDicom(path, f);
        if (c.bitsAllocated == 1) {
            Rewrite(path, EXS_LittleEndianExplicit, [&](DcmDataset& data) {
                std::vector<Uint8> bits((f.pixels.size() + 15) / 16 * 2, 0);
                for (size_t i = 0; i < f.pixels.size(); ++i)
                    bits[i / 8] = static_cast<Uint8>(bits[i / 8] | (f.pixels[i] & 1) << (i % 8));
                data.putAndInsertUint8Array(DCM_PixelData, bits.data(), bits.size());
                data.putAndInsertUint16(DCM_BitsAllocated, 1);
                data.putAndInsertUint16(DCM_BitsStored, 1);
                data.putAndInsertUint16(DCM_HighBit, 0);
            });
        } else {
            Rewrite(path,
                    DcmXfer(f.syntax == Syntax::kImplicitLittle ? UID_LittleEndianImplicitTransferSyntax
                                                                : UID_LittleEndianExplicitTransferSyntax)
                        .getXfer(),
                    [&](DcmDataset& data) {
                        if (c.samples == 1) static_cast<void>(data.findAndDeleteElement(DCM_HighBit));
                    });
        }
        std::filesystem::copy_file(path, reference, std::filesystem::copy_options::overwrite_existing);
        if (c.syntax == Syntax::kExplicitBig) {
            // True big-endian 32-bit cells: DCMTK writes OW as 16-bit words, so it is handed each
            // cell's halves exchanged.
            Rewrite(path, EXS_BigEndianExplicit, [&](DcmDataset& data) {
                DcmElement* pixels = nullptr;
                Uint16* words = nullptr;
                ASSERT_TRUE(data.findAndGetElement(DCM_PixelData, pixels).good());
                ASSERT_TRUE(pixels->getUint16Array(words).good());
                for (unsigned long i = 0; i + 1 < pixels->getLength() / 2; i += 2)
                    std::swap(words[i], words[i + 1]);
            });
        }
        ConvertedValues converted;
        StdRecordingDialogHandler dialogs;
        auto image = Load(path);
        ASSERT_TRUE(image->IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
        // Each frame once, rounded up to whole words; a read of the whole pixel data each would be
        // as many times more as there are frames.
        EXPECT_LE(converted.Take(), (frameValues + 16) * c.frames);
        const DCM_FRAME* block = image->Data->GetFrameBlock();
        ASSERT_EQ(block->GetNrOfFrames(), static_cast<unsigned int>(c.frames));
        for (int k = 0; k < c.frames; ++k) {
            const std::vector<int32_t> expected =
                DcmtkStoredFrame(reference, static_cast<unsigned long>(k), c.samples == 3 ? c.bitsStored : 8);
            ASSERT_EQ(expected.size(), frameValues / c.samples);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                                   const_cast<DCM_FRAME*>(block)->GetFrames(static_cast<unsigned int>(k))))
                << "frame " << k;
        }
        // Loaded again in the same process: the same values (a read leaves the parse as it was).
        const auto again = Load(path);
        ASSERT_TRUE(again->IsOk());
        DCM_FRAME* first = const_cast<DCM_FRAME*>(block);
        DCM_FRAME* second = const_cast<DCM_FRAME*>(again->Data->GetFrameBlock());
        EXPECT_TRUE(std::equal(first->GetFrames(0), first->GetFrames(0) + first->GetFrameSize() * c.frames,
                               second->GetFrames(0)));
        static_cast<void>(converted.Take());
        // The picture exported shows the first frame, converted alone.
        ASSERT_EQ(quordcmtk::ConvertToBmp(path, dir.File("frame.bmp"), 0), 1);
        EXPECT_LE(converted.Take(), frameValues + 16);
    }
}

// Two frames of 6700 x 6700 RGB: each within the 2^28 values a frame may hold, both together
// beyond what one read decodes. They were refused as undecodable (colour frames were read two at a
// time); they load, each frame whole. A read asking for both at once is refused by its size, in
// words that name the limit. The file (270 MB) is written here: its header by DCMTK, its pixels
// row by row after it.
TEST(ColourFramesNearTheLimit, TwoFramesLoadAndAReadBeyondTheLimitSaysSo) {
    TempDir dir;
    const uint16_t side = 6700;
    const std::string path = dir.File("two_frames.dcm");
    {
        DcmFileFormat file;
        DcmDataset& data = *file.getDataset();
        const std::pair<DcmTagKey, const char*> texts[] = {{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7.4"},
                                                           {DCM_SOPInstanceUID, "1.2.3.4.5.6.7.1"},
                                                           {DCM_StudyInstanceUID, "1.2.3.4.5.6.7.2"},
                                                           {DCM_SeriesInstanceUID, "1.2.3.4.5.6.7.3"},
                                                           {DCM_Modality, "OT"},
                                                           {DCM_PhotometricInterpretation, "RGB"},
                                                           {DCM_NumberOfFrames, "2"}};
        for (const auto& [key, text] : texts) ASSERT_TRUE(data.putAndInsertString(key, text).good());
        const std::pair<DcmTagKey, Uint16> numbers[] = {
            {DCM_Rows, side},         {DCM_Columns, side},
            {DCM_SamplesPerPixel, 3}, {DCM_PlanarConfiguration, 0},
            {DCM_BitsAllocated, 8},   {DCM_BitsStored, 8},
            {DCM_HighBit, 7},         {DCM_PixelRepresentation, 0}};
        for (const auto& [key, value] : numbers) ASSERT_TRUE(data.putAndInsertUint16(key, value).good());
        ASSERT_TRUE(
            file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_withoutGL).good());
    }
    const auto sample = [](size_t pixel, int s, int frame) {
        return static_cast<uint8_t>(s == 0 ? pixel : s == 1 ? pixel >> 8 : pixel * 3 + 50 * frame);
    };
    const size_t pixels = size_t{side} * side;
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const uint32_t length = static_cast<uint32_t>(2 * 3 * pixels);
        const char head[] = {'\xE0', '\x7F', '\x10', '\x00', 'O', 'B', '\0', '\0'};
        out.write(head, sizeof head);
        const char bytes[] = {static_cast<char>(length), static_cast<char>(length >> 8),
                              static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
        out.write(bytes, sizeof bytes);
        std::vector<char> row(3 * size_t{side});
        for (int frame = 0; frame < 2; ++frame)
            for (size_t y = 0; y < side; ++y) {
                for (size_t x = 0; x < side; ++x)
                    for (int s = 0; s < 3; ++s)
                        row[3 * x + s] = static_cast<char>(sample(y * side + x, s, frame));
                out.write(row.data(), static_cast<std::streamsize>(row.size()));
            }
        ASSERT_TRUE(out.good());
    }
    StdRecordingDialogHandler dialogs;
    {
        auto image = Load(path);
        ASSERT_TRUE(image->IsOk()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
        EXPECT_TRUE(dialogs.messages.empty());
        const DCM_FRAME* block = image->Data->GetFrameBlock();
        ASSERT_EQ(block->GetNrOfFrames(), 2u);
        for (int frame = 0; frame < 2; ++frame) {
            const int32_t* values = block->GetFrames(static_cast<unsigned int>(frame));
            for (size_t pixel : {size_t{0}, size_t{1}, pixels / 2 + 12345, pixels - 1})
                EXPECT_EQ(values[pixel], sample(pixel, 0, frame) | sample(pixel, 1, frame) << 8 |
                                             sample(pixel, 2, frame) << 16)
                    << "frame " << frame << ", pixel " << pixel;
            EXPECT_EQ(block->GetMin(static_cast<unsigned int>(frame)), 0);
            EXPECT_EQ(block->GetMax(static_cast<unsigned int>(frame)), 255);
        }
    }
    // Both frames' samples in one read: its buffer is mapped, never touched.
    const size_t values = 2 * 3 * pixels, bytes = values * sizeof(uint16_t);
    void* buffer =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(buffer, MAP_FAILED);
    quordcmtk::PixelBuffers b;
    b.u16 = static_cast<uint16_t*>(buffer);
    EXPECT_FALSE(quordcmtk::ReadPixels(path, quordcmtk::kUnsigned16, b, values, nullptr, nullptr, 0, 2));
    ::munmap(buffer, bytes);
    EXPECT_NE(quordcmtk::PixelReadFailure().find("2^28"), std::string::npos) << quordcmtk::PixelReadFailure();
}

TEST(ImageLoad, MonochromeValuesAndRange) {
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t bitsAllocated, bitsStored;
        bool isSigned;
        std::vector<int64_t> pixels;
        Syntax syntax;
    };
    const Case cases[] = {
        {"signed 16", 16, 16, true, {-1000, 3000, 0, -3}, Syntax::kExplicitLittle},
        {"unsigned 8", 8, 8, false, {0, 255, 7, 9}, Syntax::kExplicitLittle},
        {"big-endian 16", 16, 12, false, {0, 4095, 100, 1}, Syntax::kExplicitBig},
        {"32-bit", 32, 32, true, {-70000, 70000, 1, 2}, Syntax::kExplicitLittle},
    };
    for (const Case& c : cases) {
        DicomFixture f = kestrano::testing::CtFixture();
        f.rows = 2;
        f.columns = 2;
        f.bitsAllocated = c.bitsAllocated;
        f.bitsStored = c.bitsStored;
        f.isSigned = c.isSigned;
        f.pixels = c.pixels;
        f.syntax = c.syntax;
        WriteDicom(dir.File("m.dcm"), f);
        auto image = Load(dir.File("m.dcm"));
        ASSERT_TRUE(image->IsOk()) << c.name;
        EXPECT_EQ(Pixels(*image), std::vector<int32_t>(c.pixels.begin(), c.pixels.end())) << c.name;
        const auto [mn, mx] = std::minmax_element(c.pixels.begin(), c.pixels.end());
        EXPECT_EQ(image->Data->GetMin(), *mn) << c.name;
        EXPECT_EQ(image->Data->GetMax(), *mx) << c.name;
        EXPECT_EQ(image->Data->GetDynMax(), (uint64_t{1} << c.bitsStored) - 1) << c.name;
    }
}

// A file is judged by its data set, not its length: 64 x 64 8-bit pixels in a file of exactly
// 2 x rows x columns bytes (8192) load like the same file 2 bytes longer, equal to pydicom's reading.
TEST(ImageLoad, FileOfTwiceRowsTimesColumnsBytes) {
    ASSERT_TRUE(kestrano::testing::HavePython());
    TempDir dir;
    for (const uintmax_t size : {uintmax_t{8192}, uintmax_t{8194}}) {
        DicomFixture f = kestrano::testing::CtFixture();
        f.rows = f.columns = 64;
        f.bitsAllocated = f.bitsStored = 8;
        f.pixels.resize(64 * 64);
        for (size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = static_cast<int64_t>((i * 7 + i / 64) % 256);
        const std::string path = dir.File("f" + std::to_string(size) + ".dcm");
        // Image Comments fill the file to the size wanted.
        f.values.push_back({"0020,4000", "x"});
        for (int attempt = 0; attempt < 3; ++attempt) {
            WriteDicom(path, f);
            const uintmax_t written = std::filesystem::file_size(path);
            if (written == size) break;
            std::string& comment = f.values.back().second;
            comment.resize(comment.size() + size - written, 'x');
        }
        ASSERT_EQ(std::filesystem::file_size(path), size);

        bool ok = false;
        const std::string out = kestrano::testing::RunPythonScript(
            "import pydicom\n"
            "print(' '.join(str(int(v)) for v in pydicom.dcmread('" +
                path + "').pixel_array.flatten()))\n",
            dir.path().string(), &ok);
        ASSERT_TRUE(ok) << out;
        std::vector<int32_t> expected;
        std::istringstream values(out);
        for (int32_t v; values >> v;) expected.push_back(v);
        ASSERT_EQ(expected.size(), 64u * 64u) << out;

        StdRecordingDialogHandler dialogs;
        auto image = Load(path);
        ASSERT_TRUE(image->IsOk()) << size << ": " << image->GetRefusal();
        EXPECT_EQ(Pixels(*image), expected) << size;
        EXPECT_TRUE(dialogs.messages.empty()) << size;
    }
}

TEST(ImageLoad, FailuresRegisterNothing) {
    TempDir dir;
    DicomFixture shortPixels = kestrano::testing::CtFixture();
    shortPixels.pixels = {1, 2, 3, 4, 5, 6, 7, 8};  // half of 4 x 4
    WriteDicom(dir.File("short.dcm"), shortPixels);
    DicomFixture palette = kestrano::testing::UsFixture();
    palette.photometric = "PALETTE COLOR";
    WriteDicom(dir.File("palette.dcm"), palette);
    DicomFixture weight = kestrano::testing::CtFixture();
    weight.values.push_back({"0010,1030", "abc"});
    WriteDicom(dir.File("weight.dcm"), weight);
    kestrano::testing::WriteText(dir.path() / "text.dcm", "not a DICOM file at all\n");
    WriteDicom(dir.File("excluded_here.dcm"), kestrano::testing::CtFixture());
    kestrano::testing::WriteText(dir.path() / "dcmtk.cfg", "excluded_here\n");
    const std::string truncated = PydicomFile("MR_truncated.dcm");

    struct Case {
        std::string name, path;
        bool message;
    };
    std::vector<Case> cases = {
        {"rows x columns beyond the pixels", dir.File("short.dcm"), true},
        {"palette colour", dir.File("palette.dcm"), true},
        {"weight not a number", dir.File("weight.dcm"), false},
        {"not DICOM", dir.File("text.dcm"), false},
        {"missing", dir.File("none.dcm"), false},
        {"excluded", dir.File("excluded_here.dcm"), false},
    };
    if (!truncated.empty()) cases.push_back({"truncated", truncated, false});
    // Colour samples deeper than 8 bits are refused with a message, never scaled to 0..255.
    for (const Syntax syntax : {Syntax::kExplicitLittle, Syntax::kRle}) {
        DicomFixture deep = kestrano::testing::RgbFixture();
        deep.bitsAllocated = deep.bitsStored = 16;
        deep.pixels.assign(4 * 4 * 3, 0);
        for (size_t i = 0; i < deep.pixels.size(); ++i) deep.pixels[i] = static_cast<int64_t>(i * 1300);
        deep.syntax = syntax;
        const std::string file = dir.File(syntax == Syntax::kRle ? "rgb16_rle.dcm" : "rgb16.dcm");
        WriteDicom(file, deep);
        cases.push_back({"16-bit RGB", file, true});
    }
    for (const char* sample : {"SC_rgb_rle_16bit.dcm", "SC_rgb_rle_32bit.dcm", "SC_rgb_rle_16bit_2frame.dcm"})
        if (!PydicomFile(sample).empty()) cases.push_back({sample, PydicomFile(sample), true});
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the exclusion file is read from the current folder
    for (const Case& c : cases) {
        StdRecordingDialogHandler dialogs;
        RegistryWatch watch;
        std::unique_ptr<DCM_STRUCT> image;
        ASSERT_NO_THROW(image = Load(c.path)) << c.name;
        EXPECT_FALSE(image->IsOk()) << c.name;
        EXPECT_FALSE(image->isData()) << c.name;
        EXPECT_EQ(image->GetHeaderAddress(), nullptr) << c.name;
        EXPECT_EQ(image->Data, nullptr) << c.name;
        EXPECT_TRUE(watch.Unchanged()) << c.name;
        EXPECT_EQ(!dialogs.messages.empty(), c.message) << c.name;
    }
    std::filesystem::current_path(previous);
}

// The process's peak resident memory so far, in megabytes.
long PeakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A picture is weighed before it is made, within 3 s and 300 MB: sizes beyond what the header holds
// are refused by name, values the reader cannot decode, and pixel data that cannot fill the picture
// its header declares (rows x columns x frames x samples x bits without wrapping, a fragment a
// frame, compressed frames that decode short or damaged) with the reason, before the picture's
// values are allocated. Once 4 GiB were allocated and touched for 32767 x 32767 (JPEG-LS and JPEG
// 2000 of 800 bytes too), a blank picture of that size loaded, RLE segments made up the rest of a
// 16384 x 16384 picture from 836 bytes, JPEG scans of zero bytes loaded grey, sizes whose product
// wrapped at 2^64 passed; the fuzzers' deflated files declaring gigabytes are refused within 1 s.
TEST(ImageLoad, PicturesArePixelDataWeighedBeforeTheyAreMade) {
    TempDir dir;
    struct Case {
        std::string name, path;
        std::string refusal;  // said by whoever shows the refusal; empty: a message of the pixel reader
        std::string message;  // the start of that message
        double seconds = 3.0;
        bool partOfRefusal = false;  // refusal is words the refusal holds, not all of it
    };
    std::vector<Case> cases;
    const std::string data = std::string(KESTRANO_SOURCE_DIR) + "/testing/data/";
    cases.push_back({"found: 516 bytes declaring 64260 x 57604", data + "dicom_64260x57604_in_516_bytes.dcm",
                     "Rows (0028,0010) 64260 is beyond the 32767 an image holds", ""});
    cases.push_back({"found: 1050 bytes declaring 32772 x 49184",
                     data + "dicom_32772x49184_in_1050_bytes.dcm",
                     "Rows (0028,0010) 32772 is beyond the 32767 an image holds", ""});
    DicomFixture wide = kestrano::testing::CtFixture();
    wide.columns = 40000;
    wide.pixels.assign(16, 7);
    WriteDicom(dir.File("wide.dcm"), wide);
    cases.push_back({"40000 columns", dir.File("wide.dcm"),
                     "Columns (0028,0011) 40000 is beyond the 32767 an image holds", ""});
    DicomFixture huge = kestrano::testing::CtFixture();
    huge.rows = huge.columns = 32767;
    huge.pixels.assign(16, 7);
    WriteDicom(dir.File("huge.dcm"), huge);
    cases.push_back(
        {"32767 x 32767 over 32 bytes", dir.File("huge.dcm"), "",
         "The pixel data of \"" + dir.File("huge.dcm") +
             "\" hold 32 bytes where its 32767 x 32767 pixels of 1 sample of 16 bits need 2147352578."});
    DicomFixture frames = kestrano::testing::MultiFrameFixture(6);
    frames.pixels.resize(size_t{frames.rows} * frames.columns * 2, 9);  // two frames of six
    WriteDicom(dir.File("frames.dcm"), frames);
    cases.push_back({"two frames of six", dir.File("frames.dcm"), "",
                     "The pixel data of \"" + dir.File("frames.dcm") +
                         "\" hold 32 bytes where its 4 x 4 pixels in 6 frames"});
    DicomFixture empty = kestrano::testing::CtFixture();
    empty.withPixelData = false;
    empty.values = {{"0028,0010", "8192"}, {"0028,0011", "8192"}};
    WriteDicom(dir.File("empty.dcm"), empty);
    cases.push_back({"8192 x 8192 without pixel data", dir.File("empty.dcm"), "",
                     "\"" + dir.File("empty.dcm") + "\" holds no pixel data for its 8192 x 8192 pixels."});
    // One JPEG fragment for three frames, and a JPEG fragment too short for the blocks of its frame.
    DicomFixture jpeg = kestrano::testing::CtFixture();
    jpeg.syntax = Syntax::kJpegLossless;
    WriteDicom(dir.File("jpeg.dcm"), jpeg);
    for (const auto& [file, frameCount, rows] :
         {std::tuple<const char*, const char*, const char*>{"jpeg_frames.dcm", "3", "4"},
          {"jpeg_rows.dcm", "1", "32000"}}) {
        DcmFileFormat edited;
        ASSERT_TRUE(edited.loadFile(dir.File("jpeg.dcm").c_str()).good());
        DcmDataset* set = edited.getDataset();
        ASSERT_TRUE(set->putAndInsertString(DCM_NumberOfFrames, frameCount).good());
        ASSERT_TRUE(set->putAndInsertString(DCM_Rows, rows).good());
        ASSERT_TRUE(edited.saveFile(dir.File(file).c_str(), set->getOriginalXfer()).good());
    }
    cases.push_back(
        {"one fragment for three frames", dir.File("jpeg_frames.dcm"), "",
         "The pixel data of \"" + dir.File("jpeg_frames.dcm") + "\" hold 1 fragments for its 3 frames."});
    cases.push_back({"a JPEG fragment for 32000 x 4 pixels", dir.File("jpeg_rows.dcm"), "",
                     "The pixel data of \"" + dir.File("jpeg_rows.dcm") + "\" hold "});
    for (const kestrano::testing::NamedFile& file :
         kestrano::testing::WriteUnfilledCompressedFiles(dir.path())) {
        if (file.name.find("icon") != std::string::npos) continue;  // the image itself is sound
        const bool tooLarge = file.name.find("32767") != std::string::npos;
        cases.push_back({file.name, file.path, "",
                         (tooLarge ? "The frames of \"" : "The pixel data of \"") + file.path + "\" "});
    }
    // 16384 x 16384 pixels in 16384 frames of 4096 samples of 1024 bits: exactly 2^64 bits, once
    // weighed as 0; the samples are refused before anything is weighed.
    DicomFixture wrap = kestrano::testing::MultiFrameFixture(16384);
    wrap.rows = wrap.columns = 16384;
    wrap.pixels.assign(8, 1);
    wrap.values.push_back({"0028,0002", "4096"});
    wrap.values.push_back({"0028,0100", "1024"});
    WriteDicom(dir.File("wrap.dcm"), wrap);
    cases.push_back(
        {"2^64 bits", dir.File("wrap.dcm"), "",
         "Images of 4096 samples per pixel are not supported (\"" + dir.File("wrap.dcm") + "\")."});
    // A High Bit past the cell, refused before a value is converted (the lone pixel of a 4:2:2 frame
    // of one pixel was filled by a shift of that size).
    DicomFixture high = kestrano::testing::RgbFixture();
    high.photometric = "YBR_FULL_422";
    high.rows = high.columns = 1;
    high.bitsStored = 1;
    high.pixels = {1, 0};
    high.values.push_back({"0028,0102", "200"});
    WriteDicom(dir.File("high.dcm"), high);
    cases.push_back({"High Bit 200 of 8-bit cells", dir.File("high.dcm"), "",
                     "The pixel data of \"" + dir.File("high.dcm") +
                         "\" declare a High Bit of 200, at or past their cells of 8 bits."});
    // The largest sizes an image holds, weighed whole.
    DicomFixture deep = kestrano::testing::RgbFixture();
    deep.rows = deep.columns = 32767;
    deep.frames = 32767;
    deep.bitsAllocated = deep.bitsStored = 32;
    deep.pixels.assign(6, 1);
    WriteDicom(dir.File("deep.dcm"), deep);
    cases.push_back({"32767 frames of 32767 x 32767 RGB of 32 bits", dir.File("deep.dcm"), "",
                     "The pixel data of \"" + dir.File("deep.dcm") +
                         "\" hold 24 bytes where its 32767 x 32767 "
                         "pixels in 32767 frames of 3 samples of 32 bits need " +
                         std::to_string(uint64_t{32767} * 32767 * 32767 * 12) + "."});
    for (const char* name :
         {"dicom-unknown-vr-declared-gigabytes-1.dcm", "dicom-unknown-vr-declared-gigabytes-2.dcm",
          "dicom-unknown-vr-declared-gigabytes-3.dcm", "dicom-unknown-vr-declared-gigabytes-export.dcm",
          "dicom-unknown-vr-declared-gigabytes-image-model.dcm",
          "dicom-deflated-syntax-after-a-stray-meta-element.dcm",
          "dicom-deflated-data-set-after-an-element-straddling-the-meta-group-length.dcm",
          "dicom-deflated-data-set-after-an-element-straddling-the-meta-group-length-2.dcm",
          "dicom-deflated-data-set-after-a-stray-element-of-the-item-group.dcm"})
        cases.push_back({name, data + name, " of its deflated data set declares ", "", 1.0, true});
    const long before = PeakMegabytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        RegistryWatch watch;
        std::unique_ptr<DCM_STRUCT> image;
        EXPECT_LT(kestrano::testing::CpuSeconds([&] { image = Load(c.path); }), c.seconds);
        EXPECT_LT(PeakMegabytes() - before, 300);
        EXPECT_FALSE(image->IsOk());
        EXPECT_EQ(image->Data, nullptr);
        EXPECT_TRUE(watch.Unchanged());
        if (c.partOfRefusal)
            EXPECT_NE(image->GetRefusal().find(c.refusal), std::string::npos) << image->GetRefusal();
        else
            EXPECT_EQ(image->GetRefusal(), c.refusal);
        if (c.message.empty()) {
            EXPECT_TRUE(dialogs.messages.empty());
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text.rfind(c.message, 0), 0u) << dialogs.messages[0].text;
        }
    }
    // The files they were made from load; a small picture without pixel data loads blank.
    DicomFixture blank = kestrano::testing::CtFixture();
    blank.withPixelData = false;
    blank.values = {{"0028,0010", "4"}, {"0028,0011", "4"}};
    WriteDicom(dir.File("blank.dcm"), blank);
    for (const char* name : {"jpeg.dcm", "blank.dcm"}) {
        SCOPED_TRACE(name);
        StdRecordingDialogHandler dialogs;
        auto image = Load(dir.File(name));
        ASSERT_TRUE(image->IsOk()) << image->GetRefusal();
        EXPECT_EQ(image->Data->GetSize(), 16u);
        EXPECT_TRUE(dialogs.messages.empty());
    }
    DicomFixture six = kestrano::testing::MultiFrameFixture(6);
    WriteDicom(dir.File("six.dcm"), six);
    EXPECT_TRUE(Load(dir.File("six.dcm"))->IsOk());
    // A sound file of each encoding, and the image whose icon is damaged, load.
    std::vector<kestrano::testing::NamedFile> sound = kestrano::testing::WriteCompressedControls(dir.path());
    sound.push_back({"an image whose icon is damaged", dir.File("rle_icon_short.dcm")});
    for (const kestrano::testing::NamedFile& file : sound) {
        SCOPED_TRACE(file.name);
        StdRecordingDialogHandler dialogs;
        std::unique_ptr<DCM_STRUCT> image = Load(file.path);
        ASSERT_TRUE(image->IsOk()) << image->GetRefusal();
        EXPECT_NE(image->Data, nullptr);
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// Found by fuzzing: 840 bytes of encapsulated pixel data under an unknown transfer syntax
// (1.2.841.10008.1.2.5) declaring 16384 x 16384 pixels, whose 1 GiB picture the image model made
// and filled before the pixel reader said it could not decode them; and so for the syntaxes no
// decoder here reads (HTJ2K, MPEG-2, JPEG XL). Each is refused by the whole load, and by the load
// whose caller reads the samples next (a volume sizes its store on that header), with one message
// naming the file, before anything is made for its pixels. Its header alone still reads.
TEST(ImageLoad, SyntaxesNoDecoderReadsAreRefusedBeforeThePictureIsMade) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {
        {"found: an unknown syntax", std::string(KESTRANO_SOURCE_DIR) +
                                         "/testing/data/dicom-unknown-syntax-16384x16384-in-840-bytes.dcm"}};
    DicomFixture grey = kestrano::testing::CtFixture();
    grey.rows = grey.columns = 16384;
    grey.bitsAllocated = grey.bitsStored = 8;
    grey.isSigned = false;
    const std::string mpeg = dir.File("mpeg2.dcm");
    kestrano::testing::WriteEncapsulatedDicom(mpeg, grey, {std::vector<uint8_t>(1000, 0x5A)},
                                              "1.2.840.10008.1.2.4.100");
    files.push_back({"MPEG-2", mpeg});
    // The same file under syntaxes DCMTK does not know, of the same length.
    std::ifstream in(mpeg, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t uid = bytes.find("1.2.840.10008.1.2.4.100");
    ASSERT_NE(uid, std::string::npos);
    for (const auto& [name, syntax] :
         {std::pair<const char*, const char*>{"HTJ2K", "1.2.840.10008.1.2.4.201"},
          {"JPEG XL", "1.2.840.10008.1.2.4.110"}}) {
        std::string relabelled = bytes;
        relabelled.replace(uid, std::strlen(syntax), syntax);
        const std::string path = dir.File(std::string(name) + ".dcm");
        std::ofstream(path, std::ios::binary) << relabelled;
        files.push_back({name, path});
    }
    const long before = PeakMegabytes();
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Load(path, true)->IsOk());
        for (const DCM_STRUCT::Load load : {DCM_STRUCT::Load::kWhole, DCM_STRUCT::Load::kHeaderForSamples}) {
            StdRecordingDialogHandler dialogs;
            const DCM_STRUCT image(path.c_str(), load, false);
            EXPECT_FALSE(image.IsOk());
            EXPECT_EQ(image.Data, nullptr);
            EXPECT_LT(PeakMegabytes() - before, 300);
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_NE(dialogs.messages[0].text.find("\"" + path + "\""), std::string::npos)
                << dialogs.messages[0].text;
        }
    }
}

// A Number of Frames that is not a whole number would cut the frames the data hold to the number
// its leading digits give: the file is refused, and the refusal names the element and its value.
TEST(ImageLoad, FrameCountsThatAreNotNumbersAreRefused) {
    TempDir dir;
    struct Case {
        std::string name, path, count;
        bool loads;
    };
    std::vector<Case> cases;
    for (const char* count : {"2A", "two", "2.0", "2"}) {
        DicomFixture f = kestrano::testing::MultiFrameFixture(2);
        f.values.push_back({"0028,0008", count});
        const std::string path = dir.File(std::string("frames_") + count + ".dcm");
        WriteDicom(path, f);
        cases.push_back({count, path, count, std::string(count) == "2"});
    }
    cases.push_back({"pydicom's badVR.dcm (15 frames in the data)", PydicomFile("badVR.dcm"), "1A", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        StdRecordingDialogHandler dialogs;
        RegistryWatch watch;
        std::unique_ptr<DCM_STRUCT> image = Load(c.path);
        EXPECT_EQ(image->IsOk(), c.loads);
        if (c.loads) {
            EXPECT_EQ(image->GetHeaderAddress()->nbOfFrames, 2);
            continue;
        }
        EXPECT_EQ(image->GetHeaderAddress(), nullptr);
        EXPECT_TRUE(watch.Unchanged());
        // Said once, by whoever shows the refusal.
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(image->GetRefusal(),
                  "Number of Frames (0028,0008) \"" + c.count + "\" is not a whole number");
        EXPECT_NE(image->GetRefusalLine(c.path).find("Number of Frames (0028,0008)"), std::string::npos);
    }
}

// Numeric texts of many values cost the load one pass each: loading an image whose spacing, window
// and position hold 16,000 values each takes as many passes over texts as one of 1,000 values.
TEST(ImageLoad, ValuesOfManyValuesAreReadInOnePass) {
    TempDir dir;
    auto repeated = [](const std::string& unit, size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += (i ? "\\" : "") + unit;
        return text;
    };
    std::vector<long> passes;
    for (const size_t n : {1000u, 16000u}) {
        DicomFixture f = kestrano::testing::CtFixture();
        f.values.push_back({"0028,0030", repeated("0.5", n)});
        f.values.push_back({"0028,1050", repeated("40", n)});
        f.values.push_back({"0028,1051", repeated("400", n)});
        f.values.push_back({"0020,0032", repeated("-1", n)});
        f.values.push_back({"0020,0037", repeated("0", n)});
        const std::string path = dir.File("values" + std::to_string(n) + ".dcm");
        WriteDicom(path, f);
        StdRecordingDialogHandler dialogs;
        const long before = textPasses.load();
        std::unique_ptr<DCM_STRUCT> image = Load(path);
        passes.push_back(textPasses.load() - before);
        ASSERT_TRUE(image->IsOk()) << image->GetRefusal();
        EXPECT_DOUBLE_EQ(image->GetHeaderAddress()->rowPixelSize, 0.5);
    }
    EXPECT_EQ(passes[1], passes[0]);
}

// A refusal quotes the start of a long value, never the whole of it.
TEST(ImageLoad, RefusalsQuoteTheStartOfALongValue) {
    TempDir dir;
    std::string zeros = "0";
    for (int i = 0; i < 20000; ++i) zeros += "\\0";
    std::string twoA;
    for (int i = 0; i < 20000; ++i) twoA += "2A";
    struct Case {
        const char* tag;
        std::string value, refusal;
    };
    const Case cases[] = {
        {"0010,1030", zeros,
         "Patient Weight (0010,1030): '0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\...' is "
         "not a valid floating point "
         "value"},
        {"0028,0008", twoA,
         "Number of Frames (0028,0008) \"2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A...\" is not a whole "
         "number"},
        {"0028,0008", std::string(3000, '9'),
         "Number of Frames (0028,0008) " + std::string(40, '9') + "... is beyond the 32767 an image holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        DicomFixture f = kestrano::testing::MultiFrameFixture(2);
        f.syntax = Syntax::kImplicitLittle;  // values beyond 64 KB
        f.values.push_back({c.tag, c.value});
        const std::string path = dir.File("long.dcm");
        WriteDicom(path, f);
        StdRecordingDialogHandler dialogs;
        std::unique_ptr<DCM_STRUCT> image = Load(path);
        EXPECT_FALSE(image->IsOk());
        EXPECT_EQ(image->GetRefusal(), c.refusal);
    }
}

// A value the image model needs that would cost more to read than a load may (a Pixel Spacing of
// 320 MiB, a hole on disk) refuses the image on the header read, the load and the folder scan,
// naming it and why, before a byte of it is read; a private value of a gigabyte the model never
// reads leaves the image to open.
TEST(ImageLoad, AValueTooLongToReadIsRefusedNamingIt) {
    TempDir dir;
    const std::string spacing = dir.File("spacing.dcm"), blob = dir.File("blob.dcm");
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    kestrano::testing::WriteWithLongValues(spacing, kestrano::testing::CtFixture(),
                                           {{0x0028, 0x0030, "UN", 320 * kMiB, {}}});
    kestrano::testing::WriteWithLongValues(blob, kestrano::testing::CtFixture(),
                                           {{0x0021, 0x0FFE, "OB", 1024 * kMiB, {}}});
    const std::string why =
        "reading it would cost more than this program allows: the value of Pixel Spacing (0028,0030) is too "
        "long to read\n";
    StdRecordingDialogHandler dialogs;
    for (const bool headerOnly : {true, false}) {
        SCOPED_TRACE(headerOnly ? "header" : "whole");
        std::unique_ptr<DCM_STRUCT> image = Load(spacing, headerOnly);
        EXPECT_FALSE(image->IsOk());
        EXPECT_EQ(image->GetRefusal().rfind(why, 0), 0u) << image->GetRefusal();
        EXPECT_TRUE(Load(blob, headerOnly)->IsOk());
    }
    DCM_File record;
    record.FileName = spacing;
    std::string refusal;
    EXPECT_FALSE(record.ReadDicomFileInformation(nullptr, &refusal));
    EXPECT_NE(refusal.find("Pixel Spacing (0028,0030)"), std::string::npos) << refusal;
}

TEST(ImageLoad, SingleFrameCountGoesTheSingleFramePath) {
    TempDir dir;
    DicomFixture f = kestrano::testing::MultiFrameFixture(1);
    WriteDicom(dir.File("one.dcm"), f);
    auto image = Load(dir.File("one.dcm"));
    ASSERT_TRUE(image->IsOk());
    EXPECT_EQ(image->Data->GetFrameBlock()->GetNrOfFrames(), 0u);
    const std::vector<int64_t> stored = f.StoredValues();
    EXPECT_EQ(Pixels(*image), std::vector<int32_t>(stored.begin(), stored.end()));
}

// ---------------------------------------------------------------------------------------------------
// Format tests, strips, isFrameData

TEST(ImageLoad, BigEndianAcrNemaActivatesBigEndianReading) {
    TempDir dir;
    // (0008,0000) length 4, (0008,0001) length 8, (0008,0010) length 2, all big-endian.
    const unsigned char bytes[] = {0, 8, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0,    8, 0, 1, 0, 0,   0,
                                   8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 8, 0, 0x10, 0, 0, 0, 2, 'A', 'B'};
    std::ofstream(dir.File("be.acr"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    DCM_STRUCT holder;
    FILE* f = std::fopen(dir.File("be.acr").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(holder.IsACRNemaFile(f));
    EXPECT_TRUE(holder.GetFileContext().Is_BEF_Activated());
    EXPECT_EQ(std::ftell(f), 0);
    EXPECT_FALSE(holder.IsDicomFile(f));
    EXPECT_FALSE(holder.GetFileContext().Is_BEF_Activated());
    std::fclose(f);
}

TEST(ImageLoad, TransferSyntaxOnceAndVrForms) {
    DCM_STRUCT holder;
    TempDir dir;
    kestrano::testing::WriteText(dir.path() / "x", "x");
    FILE* f = std::fopen(dir.File("x").c_str(), "rb");
    holder.ReadHeader(f);  // no record: fails, but clears the once-per-read flag
    std::fclose(f);
    holder.TestUIDFlags("1.2.840.10008.1.2.2");
    holder.TestUIDFlags("1.2.840.10008.1.2");
    EXPECT_TRUE(holder.GetFileContext().Is_BEF_Activated());
    EXPECT_TRUE(holder.GetFileContext().Is_BEF_Coded());
    EXPECT_EQ(holder.GetFileContext().Get_VR_Type_008_Detected(), 2);
    EXPECT_EQ(holder.ReadVr("UT"), 4);
    EXPECT_EQ(holder.ReadVr("DS"), 2);
    EXPECT_EQ(holder.ReadVr("XX"), 1);
    EXPECT_EQ(holder.ReadVr("UT"), 1);  // implicit from now on
}

TEST(ImageStrips, SplitAndJoin) {
    DCM_STRUCT image(3, 512, nullptr);
    for (unsigned int y = 0; y < 512; ++y)
        for (unsigned int x = 0; x < 3; ++x) image.Data->SetValue(x, y, static_cast<int32_t>(y * 10 + x));
    auto strips = image.SplitImage(4);
    ASSERT_EQ(strips.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strips[i]->GetNbOfRows(), 128);
        EXPECT_EQ(strips[i]->Data->GetValue(1, 0), (i * 127) * 10 + 1);
        EXPECT_EQ(strips[i]->GetParent(), &image);
    }
    std::vector<DCM_STRUCT*> list;
    for (auto& s : strips) list.push_back(s.get());
    auto joined = DCM_STRUCT::JoinImages(list);
    ASSERT_NE(joined, nullptr);
    ASSERT_EQ(joined->GetNbOfRows(), 508);
    for (unsigned int y = 0; y < 508; ++y)
        EXPECT_EQ(joined->Data->GetValue(2, y), static_cast<int32_t>(y * 10 + 2));
    EXPECT_EQ(image.SplitImage(1)[0]->Data->GetValue(0, 512), 0);
    EXPECT_TRUE(image.SplitImage(0).empty());
    EXPECT_TRUE(image.SplitImage(-3).empty());
    EXPECT_EQ(DCM_STRUCT::JoinImages({}), nullptr);
    EXPECT_EQ(DCM_STRUCT::JoinImages({strips[0].get(), nullptr}), nullptr);
}

TEST(ImageLoad, FrameDataTest) {
    TempDir dir;
    WriteDicom(dir.File("us.dcm"), kestrano::testing::UsFixture());
    auto us = Load(dir.File("us.dcm"));
    ASSERT_TRUE(us->IsOk());
    EXPECT_TRUE(us->isFrameData());
    DCM_STRUCT blank(2, 2, nullptr);
    EXPECT_TRUE(blank.isFrameData());  // made in memory
}

// ---------------------------------------------------------------------------------------------------
// Numbers and tag writing

TEST(DicomNumbers, RealTextsIgnoreTheLocale) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    for (const Case& c :
         {Case{"62.5", true, 62.5}, Case{" 1.5 ", true, 1.5}, Case{"+2", true, 2.0},
          Case{"1e3", true, 1000.0}, Case{"-.5", true, -0.5}, Case{"abc", false, 0}, Case{"1,5", false, 0},
          Case{"", false, 0}, Case{"1.5\\2", false, 0}, Case{"inf", false, 0}, Case{"nan", false, 0}}) {
        double v = -1;
        EXPECT_EQ(Dcm_TextToReal(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(Dcm_TextToLong(" -12abc"), -12);
    EXPECT_EQ(Dcm_TextToLong("x"), 0);
    EXPECT_DOUBLE_EQ(Dcm_TextToDouble("0.5\\0.7"), 0.5);
    EXPECT_DOUBLE_EQ(Dcm_TextToDouble("abc"), 0.0);
    struct Out {
        double value;
        const char* text;
    };
    for (const Out& o :
         {Out{0.5, "0.5"}, Out{1e-7, "1E-7"}, Out{static_cast<double>(0.1f), "0.100000001490116"},
          Out{-5, "-5"}, Out{1e15, "1E15"}, Out{123456.5, "123456.5"}, Out{0.00001, "0.00001"}, Out{0, "0"},
          Out{-2.5e-12, "-2.5E-12"}})
        EXPECT_EQ(Dcm_RealToText(o.value), o.text) << o.value;
}

// The GUI sets the user's locale; header numbers and written reals keep their '.'.
TEST(DicomNumbers, CommaLocaleChangesNothing) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_FAIL() << "no locale with a decimal comma installed";
    TempDir dir;
    DicomFixture f = kestrano::testing::CtFixture();
    f.values.push_back({"0010,1030", "62.5"});
    WriteDicom(dir.File("ct.dcm"), f);
    auto image = Load(dir.File("ct.dcm"));
    const bool ok = image->IsOk();
    const double weight = ok ? image->GetHeaderAddress()->patientWeight : 0.0;
    const double spacing = ok ? image->GetHeaderAddress()->rowPixelSize : 0.0;
    const std::string text = Dcm_RealToText(0.5);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(weight, 62.5);
    EXPECT_DOUBLE_EQ(spacing, 0.5);
    EXPECT_EQ(text, "0.5");
}

TEST(ImageWrite, ElementsWrittenThroughTheToolkit) {
    TempDir dir;
    const std::string path = dir.File("copy.dcm");
    WriteDicom(path, kestrano::testing::CtFixture());
    EXPECT_TRUE(DCM_STRUCT::writeStringDCMTK(path.c_str(), 0x0010, 0x0010, "Other^Name"));
    EXPECT_EQ(DCM_STRUCT::writeDoubleDCMTK(path.c_str(), 0x0018, 0x0050, 0.5), 1);
    EXPECT_EQ(DCM_STRUCT::writeLongDCMTK(path.c_str(), 0x0020, 0x0013, -5), 1);
    EXPECT_EQ(DCM_STRUCT::writeShortDCMTK(path.c_str(), 0x0020, 0x0011, 512), 1);
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0010,0010", path.c_str()), "Other^Name");
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0018,0050", path.c_str()), "0.5");
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0020,0013", path.c_str()), "-5");
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0020,0011", path.c_str()), "512");

    auto image = Load(path);
    ASSERT_TRUE(image->IsOk());
    EXPECT_EQ(image->GetTransferSyntax(), "1.2.840.10008.1.2.1");
    const std::string target = dir.File("saved.dcm");
    EXPECT_TRUE(image->SaveDCMTK(target.c_str(), 0));
    EXPECT_EQ(DCM_COMMAND::GetOneValue("0010,0010", target.c_str()), "Other^Name");
    DCM_COMMAND::SetToolkitLibraryName("libKestranoNoSuchToolkit.so");
    EXPECT_FALSE(image->SaveDCMTK(dir.File("never.dcm").c_str(), 0));
    DCM_COMMAND::SetToolkitLibraryName("");
    EXPECT_FALSE(std::filesystem::exists(dir.File("never.dcm")));
}
