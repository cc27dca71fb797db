// Images cut from a volume of a CT series and saved: native slices, slice lists, oblique reslices
// and fast reslices keep the series' rescale pair (real values), the slice's place and spacing, the
// patient and the study.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_analyze.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../io/dicom_volume_util.h"
#include "validators.h"

using namespace kestrano::testing;
namespace fs = std::filesystem;

// Three CT slices are written and loaded as a volume, and its middle slice is then obtained in
// five ways. All five are saved and read back with pydicom next to the source file, so the
// comparison covers what ends up on disk and not just the structures in memory.
TEST(VolumeImages, CarryTheRescalePlacePatientAndStudyOfTheirVolume) {
    TempDir dir;
    // Both UIDs are shared by the three source files, while the SOP Instance UID is made anew for
    // each in the loop.
    const std::string study = NewFixtureUid(), frame = NewFixtureUid();
    const std::string patientId = "HOSP-2016-000123456789-B";  // longer than the volume's own field
    std::vector<std::string> sources;
    // The sixth stored value is 2000 + k, so the middle slice holds 2001 there and a neighbour
    // returned in its place would fail the pixel comparison. With the intercept of -1024, stored
    // 1024 reads as 0 and 1064 as 40, while -5 checks that negative stored values survive.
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
    // Moving the image out leaves a null pointer at index 1 of the list, which is not read again.
    cases.push_back({"slice of the list", std::move((*list)[1])});
    // This refers to the image itself, not to the vector element. Later push_back calls may move
    // the owning pointers, but the image stays where it is.
    const DCM_STRUCT& native = *cases[0].image;
    ASSERT_TRUE(cases[0].image);
    const MTH_3D_VECT_DOUBLE row = native.GetRowDirection(), column = native.GetColumnDirection();
    // Size, pixel sizes and thickness are given by hand and have to match the source slices,
    // because spacing and thickness are compared with the source file below. The final false
    // selects nearest voxels, so stored values come back without interpolation.
    cases.push_back({"oblique reslice",
                     v.MultiPlanRegenerate(native.GetImagePosition(), MTH_3D_VECT_DOUBLE(row.x, row.y, row.z),
                                           MTH_3D_VECT_DOUBLE(column.x, column.y, column.z), 3, 3, 0.5, 0.8,
                                           2.5, 2, false)});
    cases.push_back({"reslice onto the slice", v.ReconstructFromImage(cases[0].image.get(), 2)});
    std::unique_ptr<VOL_IMAGE_LIST> fast = v.GetImagesListFromFastMPR(1, false, true);
    ASSERT_TRUE(fast && fast->size() == 3u);
    cases.push_back({"fast reslice", std::move((*fast)[1])});

    // A missing validator or Python fails the test instead of skipping it.
    ASSERT_TRUE(HaveDciodvfy());
    ASSERT_TRUE(HavePython());
    std::string files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.image);
        // The file name is the index of the case, computed from its address. This works because
        // `c` is a reference into the vector; a copy would give a meaningless difference.
        const std::string path = dir.File(std::to_string(&c - cases.data()) + ".dcm");
        DCM_STRUCT::SaveForm form;
        ASSERT_TRUE(c.image->Save(path, form));
        std::string report;
        DciodvfyErrors(path, &report);
        EXPECT_EQ(NewDciodvfyErrors(path, sources[1]), "") << report;
        // Python raw strings keep backslashes in a path from being read as escapes, and the
        // trailing comma lets the entries be joined into a list.
        files += "r'''" + path + "''',";
    }
    bool ok = false;
    // The source slice comes first in the list, so the first output line is the reference for the
    // rest. Pixels are printed after applying slope and intercept: an image may store other
    // numbers with another rescale pair and still match. Dates, times and instance numbers are
    // printed as present or not, since their values are not compared.
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for f in [r'''" +
            sources[1] + "''', " + files +
            "]:\n"
            "    d = pydicom.dcmread(f)\n"
            "    real = (d.pixel_array.astype(float) * float(d.RescaleSlope) + "
            "float(d.RescaleIntercept)).ravel()\n"
            "    print(d.StudyInstanceUID, d.FrameOfReferenceUID, d.PatientID, d.get('StudyDate', '?') != "
            "'?',\n"
            "          d.get('StudyTime', '?') != '?', d.get('InstanceNumber', '?') != '?',\n"
            "          ' '.join(repr(float(x)) for x in list(d.ImagePositionPatient) + "
            "list(d.ImageOrientationPatient)\n"
            "                   + list(d.PixelSpacing) + [d.SliceThickness]),\n"
            "          '|', ' '.join(repr(float(x)) for x in real))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::vector<std::vector<std::string>> rows;
    // Splitting at white space gives fixed columns as long as no printed field contains a blank.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), cases.size() + 1) << out;
    const std::vector<std::string>& source = rows[0];
    // Six identity fields and flags, then 3 position, 6 orientation, 2 spacing and 1 thickness
    // values, the bar, and the 9 pixels of a 3 x 3 slice.
    ASSERT_EQ(source.size(), 6u + 12u + 1u + 9u) << out;
    // Row 0 is the source, so row i belongs to case i - 1.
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
        // Column 18 is the bar itself. The values after it are compared as text, and repr prints a
        // float so that it reads back unchanged, which makes this an exact comparison.
        EXPECT_EQ(std::vector<std::string>(r.begin() + 18, r.end()),
                  std::vector<std::string>(source.begin() + 18, source.end()));
    }
}

// Volumes without a DICOM source (made in memory, an Analyze pair) of one modality and no date:
// the images of one volume (native slices, its exports, resized copies of its slices) share a new
// study and frame of reference; those of different volumes never share either.
TEST(VolumeImages, EachVolumeHasAStudyAndFrameOfItsOwn) {
    TempDir dir;
    StdRecordingDialogHandler ui;
    // Volumes made here differ in their voxel values alone: base 10 gives 10 to 57 and base 500
    // gives 500 to 547. Modality, geometry and the absent date are the same, so nothing in the
    // header could tell two of them apart.
    auto made = [](int16_t base) {
        auto v = std::make_unique<VOL_STRUCT>(4u, 4u, 3u);
        v->modality = 2;
        VOL_HEADER& h = *v->header;
        h.plan = 1;
        h.voxelSize.Set3DCoord(1.0, 1.0, 2.0);
        h.axes[0] = MTH_3D_VECT_DOUBLE(1.0, 0.0, 0.0);
        h.axes[1] = MTH_3D_VECT_DOUBLE(0.0, 1.0, 0.0);
        h.axes[2] = MTH_3D_VECT_DOUBLE(0.0, 0.0, 1.0);
        h.upperLeft.Set3DCoord(0.0, 0.0, 0.0);
        // The point is the extent in mm, not a voxel index: 4 x 1.0, 4 x 1.0 and 3 x 2.0. Voxel
        // size, axes and upper left corner are set before the conversion.
        v->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(4.0, 4.0, 6.0), &h.lowerRight);
        int16_t* voxels = v->data->GetIDataAddress();
        for (size_t i = 0; i < v->data->GetNbOfVoxels(); ++i) voxels[i] = static_cast<int16_t>(base + i);
        v->data->SetMinMax();
        return v;
    };
    const std::unique_ptr<VOL_STRUCT> a = made(10), b = made(500);
    ASSERT_TRUE(a->data && b->data);
    // An Analyze pair of 4 x 4 x 3 16-bit voxels.
    dsr pair{};
    // In the Analyze format, 348 is the size of the header, dim[0] the number of dimensions in
    // use, and datatype 4 means signed 16-bit voxels, which bitpix has to agree with.
    pair.hk.sizeof_hdr = 348;
    pair.dime.dim[0] = 3, pair.dime.dim[1] = 4, pair.dime.dim[2] = 4, pair.dime.dim[3] = 3;
    pair.dime.datatype = 4, pair.dime.bitpix = 16;
    pair.dime.pixdim[1] = pair.dime.pixdim[2] = 1.0f, pair.dime.pixdim[3] = 2.0f;
    std::vector<int16_t> voxels(48);
    for (size_t i = 0; i < voxels.size(); ++i) voxels[i] = static_cast<int16_t>(3 * i);
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the pair is read further down.
    std::ofstream(dir.File("pair.hdr"), std::ios::binary)
        .write(reinterpret_cast<const char*>(&pair), sizeof pair);
    std::ofstream(dir.File("pair.img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(voxels.data()), static_cast<std::streamsize>(2 * voxels.size()));

    struct Case {
        const char* what;
        // Cases with the same letter come from one volume and must share both UIDs; different
        // letters must share neither.
        char volume;
        std::string file;
    };
    std::vector<Case> cases;
    for (int k : {0, 2}) {
        std::unique_ptr<DCM_STRUCT> slice = a->GetImageAtPosition(k);
        ASSERT_TRUE(slice);
        cases.push_back({k == 0 ? "A: native slice 0" : "A: native slice 2", 'A',
                         dir.File("a" + std::to_string(k) + ".dcm")});
        ASSERT_TRUE(slice->Save(cases.back().file));
    }
    fs::create_directories(dir.File("a_export"));
    ASSERT_TRUE(a->ExportToDicomFiles(dir.File("a_export")));
    cases.push_back({"A: exported slice 2", 'A', dir.File("a_export/00002.dcm")});
    {
        // Resized to 50 %, in a series of its own, as the viewer's Resize makes it.
        std::unique_ptr<DCM_STRUCT> slice = b->GetImageAtPosition(1);
        ASSERT_TRUE(slice);
        DCM_STRUCT resized(*slice, false, 2, 2);
        ASSERT_TRUE(resized.IsOk());
        // Pixels are written straight through the data address, so minimum and maximum have to be
        // set again afterwards.
        for (int i = 0; i < 4; ++i)
            resized.Data->GetIDataAddress()[i] = slice->Data->GetIDataAddress()[2 * i];
        resized.Data->SetMin();
        resized.Data->SetMax();
        // Half as many pixels of twice the size keep the extent: 4 x 1.0 mm becomes 2 x 2.0 mm.
        resized.GetHeaderAddress()->rowPixelSize *= 2.0, resized.GetHeaderAddress()->colPixelSize *= 2.0;
        // The copy gets a new series UID, yet its study and frame must still be those of volume B.
        resized.SetSeries(Dcm_NewUid(), "Resized to 50%");
        cases.push_back({"B: resized slice 1", 'B', dir.File("b_resized.dcm")});
        ASSERT_TRUE(resized.Save(cases.back().file));
    }
    ASSERT_TRUE(b->ExportMultiFrameFile(dir.path().string() + "/", "b_frames.dcm"));
    cases.push_back({"B: multi-frame export", 'B', dir.File("b_frames.dcm")});
    VOL_ANALYZE_STRUCT analyze(dir.File("pair.hdr"));
    ASSERT_TRUE(analyze.ToDicom(dir.path().string() + "/", "analyze.dcm"));
    cases.push_back({"Analyze pair", 'C', dir.File("analyze.dcm")});

    ASSERT_TRUE(HaveDciodvfy());
    ASSERT_TRUE(HavePython());
    std::string files;
    for (const Case& c : cases) {
        std::string report;
        DciodvfyErrors(c.file, &report);
        EXPECT_EQ(NewDciodvfyErrors(c.file), "") << c.what << "\n" << report;
        files += "r'''" + c.file + "''',";
    }
    bool ok = false;
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for f in [" +
            files +
            "]:\n"
            "    d = pydicom.dcmread(f)\n"
            "    print(d.StudyInstanceUID, d.FrameOfReferenceUID)\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::vector<std::pair<std::string, std::string>> uids;
    // Two words are read per file, in the order of the cases; the size check below catches a file
    // that printed nothing.
    for (std::string study, frame; lines >> study >> frame;) uids.emplace_back(study, frame);
    ASSERT_EQ(uids.size(), cases.size()) << out;
    // Six cases make 15 pairs. Four must match, three within A and one within B, and the other 11
    // must differ, including those with the Analyze pair.
    for (size_t i = 0; i < cases.size(); ++i)
        for (size_t j = i + 1; j < cases.size(); ++j) {
            const bool same = cases[i].volume == cases[j].volume;
            SCOPED_TRACE(std::string(cases[i].what) + " / " + cases[j].what);
            EXPECT_EQ(uids[i].first == uids[j].first, same) << out;
            EXPECT_EQ(uids[i].second == uids[j].second, same) << out;
        }
}
