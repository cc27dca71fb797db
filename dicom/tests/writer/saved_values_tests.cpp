// Saved images keep the values of real files as they are: every value of Image Type, a zero that the
// file holds, nothing made up for what the file lacks, what describes the pixels of a plain copy,
// and a file for an image without modality. Real sample files (pydicom's, nibabel's vendor files)
// are saved, the results read back with DCMTK and checked with dciodvfy.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace saved_values {

using namespace kestrano::testing;

// Copies the real files the tests use into the folder of the script, and makes the few
// that need a change: a CR with its zero intercept given pixels, a CT whose pixels are signed but
// never negative, colour pixels with their extremes, a multi-frame capture with burned-in text.
const char* const kFiles = R"PY(import os, shutil
import pydicom, nibabel
from pydicom.data import get_testdata_file
out = os.path.dirname(os.path.abspath(__file__))
nicom = os.path.join(os.path.dirname(nibabel.__file__), 'nicom', 'tests', 'data')
for name in ['0.dcm', 'slicethickness_empty_string.dcm', 'csa_slice_norm.dcm']:
    shutil.copy(os.path.join(nicom, name), os.path.join(out, name))
test_files = os.path.dirname(get_testdata_file('CT_small.dcm'))
charset = os.path.join(os.path.dirname(test_files), 'charset_files')
for name in ['image_dfl.dcm', 'GDCMJ2K_TextGBR.dcm', 'SC_jpeg_no_color_transform.dcm', 'CT_small.dcm']:
    shutil.copy(os.path.join(test_files, name), os.path.join(out, name))
shutil.copy(os.path.join(charset, 'chrJapMulti.dcm'), os.path.join(out, 'cr_no_pixels.dcm'))
d = pydicom.dcmread(os.path.join(charset, 'chrJapMulti.dcm'))
d.add_new(0x7FE00010, 'OW', bytes(range(256)) * 8)
d.save_as(os.path.join(out, 'cr_zero_intercept.dcm'))
d = pydicom.dcmread(get_testdata_file('CT_small.dcm'))
a = d.pixel_array
a[a < 0] = 0
d.PixelData = a.tobytes()
d.WindowCenter = '40'; d.WindowWidth = '400'; d.WindowCenterWidthExplanation = 'SOFT TISSUE'
d.save_as(os.path.join(out, 'ct_signed_positive.dcm'))
d = pydicom.dcmread(get_testdata_file('SC_rgb_small_odd.dcm'))
d.add_new(0x00280106, 'US', 3); d.add_new(0x00280107, 'US', 251)
d.save_as(os.path.join(out, 'rgb_extremes.dcm'))
)PY";

std::string Text(DcmFileFormat& file, const DcmTagKey& key) {
    OFString value;
    if (file.getDataset()->findAndGetOFStringArray(key, value).bad()) return "(absent)";
    return value.c_str();
}

// The values of the tags in the file written, "(absent)" for a tag it lacks.
std::vector<std::string> Read(const std::string& path, const std::vector<DcmTagKey>& keys) {
    DcmFileFormat file;
    std::vector<std::string> values;
    if (file.loadFile(path.c_str()).bad()) return std::vector<std::string>(keys.size(), "(unreadable)");
    for (const DcmTagKey& key : keys) values.push_back(Text(file, key));
    return values;
}

class SavedValues : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(HavePython());
        ASSERT_TRUE(HaveDciodvfy());
        folder = std::make_unique<TempDir>();
        bool ok = false;
        const std::string made = RunPythonScript(kFiles, folder->path().string(), &ok);
        ASSERT_TRUE(ok) << made;
    }
    static void TearDownTestSuite() { folder.reset(); }
    static std::string File(const std::string& name) { return folder->File(name); }

    static std::unique_ptr<TempDir> folder;
};
std::unique_ptr<TempDir> SavedValues::folder;

enum class Path { kResave, kChild, kPlain };

// Saves the file's image through the path given; false when the load or the save fails.
bool SaveThrough(const std::string& source, Path path, const std::string& output) {
    DCM_STRUCT loaded(source.c_str(), false, false);
    if (!loaded.IsOk()) return false;
    if (path == Path::kResave) return loaded.Save(output);
    DCM_STRUCT copy(loaded, path == Path::kChild);
    return copy.Save(output);
}

}  // namespace saved_values

using saved_values::Path;
using saved_values::Read;
using saved_values::SavedValues;
using saved_values::SaveThrough;
using namespace kestrano::testing;

// Image Type keeps every value (a Siemens mosaic's ND\MOSAIC, a ninth value after an empty one); a
// derived copy changes the first two only; a secondary capture without one gets none.
TEST_F(SavedValues, ImageTypeKeepsEveryValue) {
    struct Case {
        const char* file;
        Path path;
        const char* imageType;
        bool checkValidity;  // false: the file's overlay plane is another matter
    };
    const Case cases[] = {
        {"0.dcm", Path::kResave, "ORIGINAL\\PRIMARY\\DIFFUSION\\NONE\\ND\\MOSAIC", true},
        {"0.dcm", Path::kChild, "DERIVED\\SECONDARY\\DIFFUSION\\NONE\\ND\\MOSAIC", true},
        {"0.dcm", Path::kPlain, "DERIVED\\SECONDARY\\DIFFUSION\\NONE\\ND\\MOSAIC", true},
        {"slicethickness_empty_string.dcm", Path::kResave,
         "DERIVED\\SECONDARY\\PROJECTION IMAGE\\CSA MIP\\\\CSAPARALLEL\\M\\ND\\NORM", false},
        {"image_dfl.dcm", Path::kResave, "(absent)", true},
        {"image_dfl.dcm", Path::kChild, "(absent)", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " path " + std::to_string(static_cast<int>(c.path)));
        StdRecordingDialogHandler dialogs;
        const std::string output = File("type" + std::to_string(n++) + ".dcm");
        ASSERT_TRUE(SaveThrough(File(c.file), c.path, output));
        EXPECT_EQ(Read(output, {DCM_ImageType})[0], c.imageType);
        if (c.checkValidity) {
            EXPECT_EQ(NewDciodvfyErrors(output, File(c.file)), "");
        }
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// A value of 0 that the file holds is a value: a CR's Rescale Intercept 0 goes with its slope and
// Rescale Type, an MR Trigger Time 0 stays; a position the file lacks is not made up as 0\0\0.
TEST_F(SavedValues, ZeroIsAValue) {
    {
        DCM_STRUCT cr(File("cr_zero_intercept.dcm").c_str(), false, false);
        ASSERT_TRUE(cr.IsOk());
        EXPECT_TRUE(cr.GetHeaderAddress()->cr.bitField & 0x100);
        ASSERT_TRUE(cr.Save(File("cr_saved.dcm")));
        EXPECT_EQ(Read(File("cr_saved.dcm"), {DCM_RescaleIntercept, DCM_RescaleSlope, DCM_RescaleType}),
                  (std::vector<std::string>{"0", "1", "OD REL"}));
        EXPECT_EQ(NewDciodvfyErrors(File("cr_saved.dcm"), File("cr_zero_intercept.dcm")), "");
    }
    {
        TempDir dir;
        DicomFixture mr = MrFixture();
        mr.values.push_back({"0018,1060", "0"});
        WriteDicom(dir.File("mr.dcm"), mr);
        DCM_STRUCT loaded(dir.File("mr.dcm").c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        ASSERT_TRUE(loaded.Save(dir.File("saved.dcm")));
        EXPECT_EQ(Read(dir.File("saved.dcm"), {DCM_TriggerTime})[0], "0");
    }
    {
        // An MR image without position or orientation values (as an Enhanced MR holds none at the
        // top level): none is made up, and the saved file holds them as the source does, empty.
        TempDir dir;
        DicomFixture mr = MrFixture();
        mr.values.push_back({"0020,0032", ""});
        mr.values.push_back({"0020,0037", ""});
        WriteDicom(dir.File("mr.dcm"), mr);
        DCM_STRUCT loaded(dir.File("mr.dcm").c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        EXPECT_FALSE(loaded.GetHeaderAddress()->mr.bitField & (0x10000 | 0x20000 | 0x40000));
        ASSERT_TRUE(loaded.Save(dir.File("saved.dcm")));
        EXPECT_EQ(Read(dir.File("saved.dcm"), {DCM_ImagePositionPatient, DCM_ImageOrientationPatient}),
                  (std::vector<std::string>{"", ""}));
    }
}

// What the file lacks is not made up: a file without pixel data is not saved as a black image (it
// is refused, with the reason, through every path that keeps its pixels); no Burned In Annotation
// is written but the source's.
TEST_F(SavedValues, NothingMadeUpForWhatTheFileLacks) {
    struct Case {
        const char* file;
        Path path;
    };
    const Case refused[] = {
        {"cr_no_pixels.dcm", Path::kResave},
        {"cr_no_pixels.dcm", Path::kPlain},
        {"csa_slice_norm.dcm", Path::kResave},
        {"csa_slice_norm.dcm", Path::kChild},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.file);
        StdRecordingDialogHandler dialogs;
        const std::string output = File("refused.dcm");
        EXPECT_FALSE(SaveThrough(File(c.file), c.path, output));
        EXPECT_FALSE(std::filesystem::exists(output));
        // Named by the file that holds none, a plain copy too (never by its internal name).
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text,
                  "\"" + File(c.file) + "\" holds no pixel data: an image without pixels is not saved.");
    }

    TempDir dir;
    for (const char* burned : {"YES", "NO", ""}) {
        SCOPED_TRACE(burned);
        DicomFixture f = MultiFrameFixture(2);
        f.modality = "OT";
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.7.2";  // multi-frame grey byte secondary capture
        if (*burned != '\0') f.values.push_back({"0028,0301", burned});
        WriteDicom(dir.File("frames.dcm"), f);
        ASSERT_TRUE(SaveThrough(dir.File("frames.dcm"), Path::kResave, dir.File("saved.dcm")));
        EXPECT_EQ(Read(dir.File("saved.dcm"), {DCM_BurnedInAnnotation})[0], *burned ? burned : "(absent)");
        // Nor a pixel spacing the file never gave (the loader measures such images in pixels).
        EXPECT_EQ(Read(dir.File("saved.dcm"), {DCM_PixelSpacing})[0], "(absent)");
    }
}

// Slices of one CT series without a frame of reference, saved one by one and again, lie in one
// frame; the header-only writer writes the header's own study and series, and the same ones at
// every call where the header has none.
TEST_F(SavedValues, UidsStayStable) {
    TempDir dir;
    const std::string series = NewFixtureUid();
    std::vector<std::string> frames;
    for (int k = 0; k < 2; ++k) {
        DicomFixture ct = CtFixture();
        ct.values.push_back({"0020,000E", series});
        ct.values.push_back({"0020,0013", std::to_string(k + 1)});
        const std::string source = dir.File("ct" + std::to_string(k) + ".dcm");
        WriteDicom(source, ct);
        for (int pass = 0; pass < 2; ++pass) {
            const std::string output = dir.File("saved" + std::to_string(k) + std::to_string(pass) + ".dcm");
            ASSERT_TRUE(SaveThrough(source, Path::kResave, output));
            frames.push_back(Read(output, {DCM_FrameOfReferenceUID})[0]);
        }
    }
    EXPECT_TRUE(Dcm_IsValidUid(frames[0])) << frames[0];
    for (const std::string& f : frames) EXPECT_EQ(f, frames[0]);

    struct Case {
        const char* what;
        DicomFixture fixture;
        bool ownUids;
    };
    DicomFixture without = CtFixture();
    without.values.push_back({"0020,000D", ""});
    without.values.push_back({"0020,000E", ""});
    const Case cases[] = {{"CT with its study and series", CtFixture(), true},
                          {"CT without study or series", without, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDicom(dir.File("source.dcm"), c.fixture);
        DCM_STRUCT loaded(dir.File("source.dcm").c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        std::vector<std::vector<std::string>> uids;
        for (int call = 0; call < 2; ++call) {
            const std::string output = dir.File("header" + std::to_string(call) + ".dcm");
            FILE* out = std::fopen(output.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            const bool written = loaded.WriteHeader(out) && loaded.WriteData(out);
            std::fclose(out);
            ASSERT_TRUE(written);
            uids.push_back(Read(output, {DCM_StudyInstanceUID, DCM_SeriesInstanceUID}));
        }
        EXPECT_EQ(uids[0], uids[1]);
        EXPECT_TRUE(Dcm_IsValidUid(uids[0][0]) && Dcm_IsValidUid(uids[0][1]))
            << uids[0][0] << " " << uids[0][1];
        if (c.ownUids) {
            EXPECT_EQ(uids[0], Read(dir.File("source.dcm"), {DCM_StudyInstanceUID, DCM_SeriesInstanceUID}));
        }
    }
}

// A plain copy whose pixels are the file's keeps what describes them (window, padding, the signed
// representation of pixels that are never negative, the extremes of colour pixels); once its pixels
// change, the window goes.
TEST_F(SavedValues, PlainCopyKeepsWhatDescribesItsPixels) {
    const std::vector<DcmTagKey> grey = {DCM_WindowCenter, DCM_WindowWidth, DCM_WindowCenterWidthExplanation,
                                         DCM_PixelPaddingValue, DCM_PixelRepresentation};
    const std::vector<DcmTagKey> colour = {DCM_SmallestImagePixelValue, DCM_LargestImagePixelValue};
    struct Case {
        const char* file;
        Path path;
        std::vector<DcmTagKey> keys;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ct_signed_positive.dcm", Path::kPlain, grey, {"40", "400", "SOFT TISSUE", "-2000", "1"}},
        {"ct_signed_positive.dcm", Path::kResave, grey, {"40", "400", "SOFT TISSUE", "-2000", "1"}},
        {"rgb_extremes.dcm", Path::kPlain, colour, {"3", "251"}},
        {"rgb_extremes.dcm", Path::kResave, colour, {"3", "251"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        StdRecordingDialogHandler dialogs;
        const std::string output = File("plain" + std::to_string(n++) + ".dcm");
        ASSERT_TRUE(SaveThrough(File(c.file), c.path, output));
        EXPECT_EQ(Read(output, c.keys), c.expected);
        EXPECT_EQ(NewDciodvfyErrors(output, File(c.file)), "");
    }
    DCM_STRUCT loaded(File("ct_signed_positive.dcm").c_str(), false, false);
    ASSERT_TRUE(loaded.IsOk());
    DCM_STRUCT changed(loaded, false);
    changed.Data->GetIDataAddress()[0] += 1;
    ASSERT_TRUE(changed.Save(File("changed.dcm")));
    EXPECT_EQ(Read(File("changed.dcm"), {DCM_WindowCenter})[0], "(absent)");
}

// An image without modality is saved, as a secondary capture of the "other" modality, through
// every path; nothing is refused in silence.
TEST_F(SavedValues, ImageWithoutModalityIsSavedAsOther) {
    int n = 0;
    for (const char* file : {"GDCMJ2K_TextGBR.dcm", "SC_jpeg_no_color_transform.dcm"}) {
        for (const Path path : {Path::kResave, Path::kChild, Path::kPlain}) {
            SCOPED_TRACE(std::string(file) + " path " + std::to_string(static_cast<int>(path)));
            StdRecordingDialogHandler dialogs;
            const std::string output = File("other" + std::to_string(n++) + ".dcm");
            ASSERT_TRUE(SaveThrough(File(file), path, output));
            EXPECT_EQ(Read(output, {DCM_Modality, DCM_SOPClassUID}),
                      (std::vector<std::string>{"OT", "1.2.840.10008.5.1.4.1.1.7"}));
            EXPECT_EQ(NewDciodvfyErrors(output, File(file)), "");
            EXPECT_TRUE(dialogs.messages.empty());
        }
    }
    // An image that holds nothing says why it is not saved.
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT empty;
    EXPECT_FALSE(empty.Save(File("empty.dcm")));
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// The write helpers give the element a value its VR allows: a real as a decimal string of at most
// 16 characters, a header date or time in DICOM's form.
TEST_F(SavedValues, WriteHelpersWriteWhatTheVrAllows) {
    TempDir dir;
    const std::string path = dir.File("ct.dcm");
    WriteDicom(path, CtFixture());
    EXPECT_EQ(DCM_STRUCT::writeFloatDCMTK(path.c_str(), 0x0018, 0x0050, 0.1f), 1);
    EXPECT_EQ(DCM_STRUCT::writeDoubleDCMTK(path.c_str(), 0x0018, 0x0060, 1.0 / 3.0), 1);
    EXPECT_TRUE(DCM_STRUCT::writeStringDCMTK(path.c_str(), 0x0008, 0x0020, "2016.04.14"));
    EXPECT_TRUE(DCM_STRUCT::writeStringDCMTK(path.c_str(), 0x0008, 0x0030, "12:34:56:00"));
    // A text element takes the text as it is.
    EXPECT_TRUE(DCM_STRUCT::writeStringDCMTK(path.c_str(), 0x0008, 0x1030, "2016.04.14"));
    const std::vector<std::string> values =
        Read(path, {DCM_SliceThickness, DCM_KVP, DCM_StudyDate, DCM_StudyTime, DCM_StudyDescription});
    EXPECT_EQ(values[0], "0.1");
    EXPECT_LE(values[1].size(), 16u);
    EXPECT_NEAR(std::stod(values[1]), 1.0 / 3.0, 1e-12);
    EXPECT_EQ(values[2], "20160414");
    EXPECT_EQ(values[3], "123456.00");
    EXPECT_EQ(values[4], "2016.04.14");
}
