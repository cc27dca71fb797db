// The rules of the storage classes a save writes under: the class a copy keeps or takes, and the
// values that class requires, checked on files made here, saved, read back and checked with
// dciodvfy and pydicom.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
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
