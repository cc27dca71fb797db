// Images cut from a volume of a CT series and saved: native slices, slice lists, oblique reslices
// and fast reslices keep the series' rescale pair (real values), the slice's place and spacing, the
// patient and the study.
#include "../io/dicom_volume_util.h"
#include "validators.h"

#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace kestrano::testing;
namespace fs = std::filesystem;

TEST(VolumeImages, CarryTheRescalePlacePatientAndStudyOfTheirVolume) {
    TempDir dir;
    const std::string study = NewFixtureUid(), frame = NewFixtureUid();
    const std::string patientId = "HOSP-2016-000123456789-B";  // longer than the volume's own field
    std::vector<std::string> sources;
    for (int k = 0; k < 3; ++k) {
        // 2.5 mm slices every 3 mm, stored values read as Hounsfield units through -1024.
        DicomFixture f = CtSlice(10.0 + 3.0 * k, {0, 24, 1000, 1024, 1064, 2000 + k, -5, 7, 3000}, 3, 3);
        f.values.insert(f.values.end(), {{"0028,1052", "-1024"},
                                         {"0028,1053", "1"},
                                         {"0020,000D", study},
                                         {"0020,0052", frame},
                                         {"0010,0020", patientId},
                                         {"0008,0020", "20201103"},
                                         {"0008,0030", "101500"},
                                         {"0008,0018", NewFixtureUid()},
                                         {"0020,0013", std::to_string(k + 1)}});
        sources.push_back(dir.File("src" + std::to_string(k) + ".dcm"));
        WriteDicom(sources.back(), f);
    }
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(sources, 1, 1, false);
    ASSERT_TRUE(v.data);

    // Slice 1 in every form that gives it whole.
    struct Case {
        const char* what;
        std::unique_ptr<DCM_STRUCT> image;
    };
    std::vector<Case> cases;
    cases.push_back({"native slice", v.GetImageAtPosition(1)});
    std::unique_ptr<VOL_IMAGE_LIST> list = v.GetImagesList(-1, false);
    ASSERT_TRUE(list && list->size() == 3u);
    cases.push_back({"slice of the list", std::move((*list)[1])});
    const DCM_STRUCT& native = *cases[0].image;
    ASSERT_TRUE(cases[0].image);
    const MTH_3D_VECT_DOUBLE row = native.GetRowDirection(), column = native.GetColumnDirection();
    cases.push_back({"oblique reslice", v.MultiPlanRegenerate(native.GetImagePosition(),
                                                              MTH_3D_VECT_DOUBLE(row.x, row.y, row.z),
                                                              MTH_3D_VECT_DOUBLE(column.x, column.y, column.z), 3, 3,
                                                              0.5, 0.8, 2.5, 2, false)});
    cases.push_back({"reslice onto the slice", v.ReconstructFromImage(cases[0].image.get(), 2)});
    std::unique_ptr<VOL_IMAGE_LIST> fast = v.GetImagesListFromFastMPR(1, false, true);
    ASSERT_TRUE(fast && fast->size() == 3u);
    cases.push_back({"fast reslice", std::move((*fast)[1])});

    ASSERT_TRUE(HaveDciodvfy());
    ASSERT_TRUE(HavePython());
    std::string files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.image);
        const std::string path = dir.File(std::to_string(&c - cases.data()) + ".dcm");
        DCM_STRUCT::SaveForm form;
        ASSERT_TRUE(c.image->Save(path, form));
        std::string report;
        DciodvfyErrors(path, &report);
        EXPECT_EQ(NewDciodvfyErrors(path, sources[1]), "") << report;
        files += "r'''" + path + "''',";
    }
    bool ok = false;
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for f in [r'''" + sources[1] + "''', " + files + "]:\n"
        "    d = pydicom.dcmread(f)\n"
        "    real = (d.pixel_array.astype(float) * float(d.RescaleSlope) + float(d.RescaleIntercept)).ravel()\n"
        "    print(d.StudyInstanceUID, d.FrameOfReferenceUID, d.PatientID, d.get('StudyDate', '?') != '?',\n"
        "          d.get('StudyTime', '?') != '?', d.get('InstanceNumber', '?') != '?',\n"
        "          ' '.join(repr(float(x)) for x in list(d.ImagePositionPatient) + list(d.ImageOrientationPatient)\n"
        "                   + list(d.PixelSpacing) + [d.SliceThickness]),\n"
        "          '|', ' '.join(repr(float(x)) for x in real))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), cases.size() + 1) << out;
    const std::vector<std::string>& source = rows[0];
    ASSERT_EQ(source.size(), 6u + 12u + 1u + 9u) << out;
    for (size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i - 1].what);
        const std::vector<std::string>& r = rows[i];
        ASSERT_EQ(r.size(), source.size()) << out;
        EXPECT_EQ(r[0], study);
        EXPECT_EQ(r[1], frame);
        EXPECT_EQ(r[2], patientId);
        EXPECT_EQ(r[3], "True");  // Study Date, Study Time, Instance Number
        EXPECT_EQ(r[4], "True");
        EXPECT_EQ(r[5], "True");
        // Position, orientation, spacing and thickness (0.01 mm); the real values exactly.
        for (size_t j = 6; j < 18; ++j) EXPECT_NEAR(std::stod(r[j]), std::stod(source[j]), 0.01) << j;
        EXPECT_EQ(std::vector<std::string>(r.begin() + 18, r.end()),
                  std::vector<std::string>(source.begin() + 18, source.end()));
    }
}
