// The rules of the storage classes a save writes under: the class a copy keeps or takes, and the
// values that class requires (a window beside the pixels), checked on files made here, saved,
// read back and checked with dciodvfy and pydicom.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "validators.h"

// A loaded PT image is written under the PET class only when its file holds every Type 1 value the
// class needs beyond the header; otherwise as a secondary capture that keeps Modality PT. Either
// way the file passes dciodvfy and pydicom reads the source's values back.
TEST(Save, LoadedPetImagesMeetTheirClassOrAreSecondaryCaptures) {
    using namespace kestrano::testing;
    const std::vector<std::pair<std::string, std::string>> placed = {
        {"0054,1000", "WHOLE BODY\\IMAGE"}, {"0054,1002", "EMISSION"},
        {"0008,0021", "20200102"},          {"0008,0031", "101010"},
        {"0020,0032", "-300\\-250\\12"},    {"0020,0037", "1\\0\\0\\0\\1\\0"},
        {"0028,0030", "4.0728\\4.0728"},    {"0028,1053", "0.0123456789"}};
    const std::vector<std::pair<std::string, std::string>> pet = {{"0054,1102", "START"},
                                                                  {"0054,0081", "47"},
                                                                  {"0054,1300", "12.5"},
                                                                  {"0054,1330", "3"},
                                                                  {"0028,0051", "DECY\\ATTN\\SCAT"},
                                                                  {"0054,1321", "1.0123"},
                                                                  {"0018,1242", "300000"},
                                                                  {"0018,0050", "3.27"}};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        bool derived;
        const char* sopClass;
    };
    auto with = [&](std::vector<std::pair<std::string, std::string>> more, bool all = true) {
        std::vector<std::pair<std::string, std::string>> v = placed;
        if (all) v.insert(v.end(), pet.begin(), pet.end());
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const char* const kPet = "1.2.840.10008.5.1.4.1.1.128";
    const char* const kCapture = "1.2.840.10008.5.1.4.1.1.7";
    // The file's own PET class is kept, however much of it the file lacks (the copy adds no fault
    // to the file's); a derived copy is a DERIVED\PRIMARY one, the only second value the class
    // allows. A file of another class with Modality PT gets the PET class only where it can meet
    // it.
    const char* const kOwn = nullptr;
    const Case cases[] = {
        {"every PET value", with({}), false, kPet},
        {"no PET value the header lacks", with({}, false), false, kOwn},
        {"a decay-corrected image without its decay factor", with({{"0054,1321", ""}}), false, kOwn},
        {"an intercept", with({{"0028,1052", "-5"}}), false, kOwn},
        {"no place", with({{"0020,0032", ""}, {"0020,0037", ""}}), false, kOwn},
        {"a derived copy", with({}), true, kPet},
        {"a file of no class", with({{"0008,0016", ""}}), false, kPet},
        {"a file of no class lacking a PET value", with({{"0008,0016", ""}}, false), false, kCapture},
    };
    TempDir dir;
    ASSERT_TRUE(HaveDciodvfy());
    ASSERT_TRUE(HavePython());
    std::string list;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // A later value of a tag replaces an earlier one; an empty one leaves the tag out.
        DicomFixture f = PtFixture();
        for (const auto& [tag, value] : c.values) {
            f.values.erase(std::remove_if(f.values.begin(), f.values.end(),
                                          [&](const auto& v) { return v.first == tag; }),
                           f.values.end());
            if (!value.empty()) f.values.emplace_back(tag, value);
            if (tag == "0008,0016") f.sopClassUid = value;
        }
        const std::string source = dir.File("source" + std::to_string(i) + ".dcm");
        const std::string saved = dir.File("saved" + std::to_string(i) + ".dcm");
        WriteDicom(source, f);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(source.c_str(), false, true);
        ASSERT_TRUE(loaded.IsOk());
        if (c.derived) {
            DCM_STRUCT copy(loaded, true);
            ASSERT_TRUE(copy.Save(saved));
        } else {
            ASSERT_TRUE(loaded.Save(saved));
        }
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        std::string report;
        DciodvfyErrors(saved, &report);
        const bool own = c.sopClass == kOwn;
        EXPECT_EQ(NewDciodvfyErrors(saved, own ? source : std::string()), "") << report;
        std::vector<std::string> written;
        ASSERT_TRUE(
            quordcmtk::ReadValues(saved, {{0x0008, 0x0016}, {0x0008, 0x0060}, {0x0008, 0x0008}}, written));
        EXPECT_EQ(written[0], own ? kPet : c.sopClass);
        EXPECT_EQ(written[1], "PT");
        if (c.derived) {
            EXPECT_EQ(written[2].rfind("DERIVED\\PRIMARY", 0), 0u);
        }
        list += "('" + source + "', '" + saved + "'),";
    }
    // Every value of the source pydicom reads back the same from the file written.
    bool ok = false;
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for source, saved in [" +
            list +
            "]:\n"
            "  a, b = pydicom.dcmread(source), pydicom.dcmread(saved)\n"
            "  for k in ['Modality', 'Units', 'SeriesType', 'CountsSource', 'RescaleSlope', "
            "'RescaleIntercept',\n"
            "            'DecayCorrection', 'NumberOfSlices', 'FrameReferenceTime', 'ImageIndex', "
            "'CorrectedImage',\n"
            "            'DecayFactor', 'ActualFrameDuration', 'SliceThickness', 'RadionuclideTotalDose',\n"
            "            'ImagePositionPatient', 'ImageOrientationPatient', 'PixelSpacing']:\n"
            "    if k in a and a[k].value != b.get(k, '-'): print(saved, k, repr(a[k].value), repr(b.get(k, "
            "'-')))\n"
            "  if a.pixel_array.tolist() != b.pixel_array.tolist(): print(saved, 'pixels')\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out, "");
}

namespace class_rules {

using namespace kestrano::testing;

// Digital X-ray images for presentation as pydicom writes them, each valid for dciodvfy but the one
// without a window: with a window, with a VOI LUT instead, without either, and one for processing.
const char* const kDigitalXRays = R"PY(import os
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid, ExplicitVRLittleEndian
def dx(name, sop_class, intent, window=False, voi=False):
    d = Dataset()
    d.file_meta = FileMetaDataset()
    d.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID = sop_class
    d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID = generate_uid()
    d.StudyInstanceUID, d.SeriesInstanceUID = generate_uid(), generate_uid()
    d.PatientName, d.PatientID, d.PatientBirthDate, d.PatientSex = 'Ray^Xavier', 'DX-1', '19700101', 'M'
    d.StudyDate, d.StudyTime, d.ReferringPhysicianName, d.StudyID, d.AccessionNumber = '20240312', '101010', '', '3', ''
    d.Modality, d.SeriesNumber, d.InstanceNumber, d.Manufacturer = 'DX', '1', '1', 'Acme'
    d.ContentDate, d.ContentTime, d.PresentationIntentType = '20240312', '101011', intent
    d.ImageType, d.PatientOrientation, d.ImageLaterality = ['ORIGINAL', 'PRIMARY'], ['A', 'F'], 'R'
    d.SamplesPerPixel, d.PhotometricInterpretation, d.Rows, d.Columns = 1, 'MONOCHROME2', 8, 8
    d.BitsAllocated, d.BitsStored, d.HighBit, d.PixelRepresentation = 16, 12, 11, 0
    d.PixelIntensityRelationship, d.PixelIntensityRelationshipSign = 'LIN', 1
    d.RescaleIntercept, d.RescaleSlope, d.RescaleType = '0', '1', 'US'
    d.PresentationLUTShape, d.LossyImageCompression, d.BurnedInAnnotation = 'IDENTITY', '00', 'NO'
    d.ImagerPixelSpacing, d.DetectorType, d.ViewPosition, d.PositionerType = ['0.15', '0.15'], 'DIRECT', '', ''
    d.AnatomicRegionSequence, d.AcquisitionContextSequence = Sequence([]), Sequence([])
    if window:
        d.WindowCenter, d.WindowWidth, d.WindowCenterWidthExplanation = '2000', '3000', 'BONE'
    if voi:
        v = Dataset()
        v.LUTDescriptor, v.LUTExplanation = [4096, 0, 12], 'LINEAR'
        v.add_new(0x00283006, 'US', list(range(4096)))
        d.VOILUTSequence = Sequence([v])
    d.PixelData = (np.arange(64, dtype=np.uint16) * 60).tobytes()
    d.is_little_endian, d.is_implicit_VR = True, False
    d.save_as(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), write_like_original=False)
presentation, processing = '1.2.840.10008.5.1.4.1.1.1.1', '1.2.840.10008.5.1.4.1.1.1.1.1'
dx('window.dcm', presentation, 'FOR PRESENTATION', window=True)
dx('voi_lut.dcm', presentation, 'FOR PRESENTATION', voi=True)
dx('neither.dcm', presentation, 'FOR PRESENTATION')
dx('processing.dcm', processing, 'FOR PROCESSING')
print('made')
)PY";

// A copy of the image whose pixels are not the file's: every value made by `value` from the
// pixel's index (half the matrix, each pixel the one at twice its place, for `resized`).
std::unique_ptr<DCM_STRUCT> Copy(DCM_STRUCT& loaded, bool resized,
                                 int32_t (*value)(int32_t stored, size_t i)) {
    const int columns = loaded.GetNbOfCols() / (resized ? 2 : 1),
              rows = loaded.GetNbOfRows() / (resized ? 2 : 1);
    auto copy = resized ? std::make_unique<DCM_STRUCT>(loaded, false, columns, rows)
                        : std::make_unique<DCM_STRUCT>(loaded, false);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const size_t at = static_cast<size_t>(y) * columns + x;
            const int32_t stored =
                loaded.Data
                    ->GetIDataAddress()[(resized ? 2 * y : y) * loaded.GetNbOfCols() + (resized ? 2 * x : x)];
            copy->Data->GetIDataAddress()[at] = value(stored, at);
        }
    copy->Data->SetMin();
    copy->Data->SetMax();
    if (resized) copy->SetSourcePixelSpan(2.0, 2.0);
    copy->SetSeries(Dcm_NewUid(), "Derived");
    return copy;
}

}  // namespace class_rules

// A digital X-ray image for presentation requires a window (or a VOI LUT) with its pixels: a copy
// of other values keeps the source's where they stay in its stored range, and gets one spanning
// them where they do not or where the source had none. An image for processing gets none. Every
// copy adds no dciodvfy error to its source's.
TEST(Save, DigitalXRayCopiesKeepOrMakeTheWindowTheirClassRequires) {
    using namespace class_rules;
    ASSERT_TRUE(HavePython());
    ASSERT_TRUE(HaveDciodvfy());
    TempDir dir;
    bool made = false;
    const std::string out = RunPythonScript(kDigitalXRays, dir.path().string(), &made);
    ASSERT_TRUE(made) << out;
    const auto same = [](int32_t stored, size_t) { return stored; };
    const auto inverted = [](int32_t stored, size_t) { return 4095 - stored; };
    const auto beyond = [](int32_t, size_t i) { return static_cast<int32_t>(80 * i); };  // 0 to 5040: 13 bits
    struct Case {
        const char* source;
        bool resized;
        int32_t (*value)(int32_t, size_t);
        const char* center;  // "" for none
        const char* width;
        const char* explanation;
        bool voiLut;
    };
    const Case cases[] = {
        {"window.dcm", true, same, "2000", "3000", "BONE", false},
        {"window.dcm", false, inverted, "2000", "3000", "BONE", false},
        {"window.dcm", false, beyond, "2520.5", "5041", "", false},
        {"voi_lut.dcm", true, same, "", "", "", true},
        {"voi_lut.dcm", false, beyond, "2520.5", "5041", "", false},
        // The resized values run from 0 to 60 x 54.
        {"neither.dcm", true, same, "1620.5", "3241", "", false},
        {"processing.dcm", true, same, "", "", "", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.source) + " case " + std::to_string(i));
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File(c.source).c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        const std::string saved = dir.File("copy" + std::to_string(i) + ".dcm");
        ASSERT_TRUE(Copy(loaded, c.resized, c.value)->Save(saved));
        EXPECT_EQ(NewDciodvfyErrors(saved, dir.File(c.source)), "");
        std::vector<std::string> v;
        std::vector<bool> present;
        ASSERT_TRUE(quordcmtk::ReadValues(
            saved, {{0x0008, 0x0016}, {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0028, 0x1055}, {0x0028, 0x3010}},
            v, &present));
        EXPECT_EQ(v[0], c.source == std::string("processing.dcm") ? "1.2.840.10008.5.1.4.1.1.1.1.1"
                                                                  : "1.2.840.10008.5.1.4.1.1.1.1");
        const auto number = [](const std::string& text) { return text.empty() ? -1.0 : std::stod(text); };
        EXPECT_EQ(number(v[1]), number(c.center));
        EXPECT_EQ(number(v[2]), number(c.width));
        EXPECT_EQ(v[3], c.explanation);
        EXPECT_EQ(present[4], c.voiLut);
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    }
}
