// Volumes from one multi-frame DICOM file.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "dicom_volume_util.h"

using kestrano::testing::DicomFixture;
using kestrano::testing::TempDir;
using kestrano::testing::WriteDicom;

namespace {

// Takes the fixture by value, so one base such as ct can serve several cases without a change
// leaking between them. The caller must pass frames * columns * rows pixels: with the default 3 x
// 2 frame, 3 frames need Ramp(18).
DicomFixture Frames(DicomFixture f, int frames, std::vector<int64_t> pixels, uint16_t columns = 3,
                    uint16_t rows = 2) {
    f.frames = frames;
    f.columns = columns;
    f.rows = rows;
    f.pixels = std::move(pixels);
    return f;
}

// Gives n values starting at from, each step further: Ramp(12, -500, 10) ends at -500 + 11 * 10 =
// -390, the maximum its case expects. With step not 0 the values all differ, so a swapped voxel
// shows.
std::vector<int64_t> Ramp(int n, int from = 0, int step = 1) {
    std::vector<int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(from + step * i);
    return v;
}

}  // namespace

TEST(VolumeMultiFrame, ModalityRowsGeometryAndValues) {
    DicomFixture ct = kestrano::testing::CtFixture();
    // Pixel spacing is stored with the distance between rows first, so "0.8\\0.5" must come back
    // as voxelSize x 0.5 and y 0.8. Unequal numbers are what make a swap visible.
    ct.values = {{"0018,0050", "2.5"},
                 {"0020,0032", "10\\20\\30"},
                 {"0020,0037", "1\\0\\0\\0\\1\\0"},
                 {"0028,0030", "0.8\\0.5"},
                 {"0020,0011", "9"}};
    DicomFixture pt = kestrano::testing::PtFixture();
    pt.values = {{"0018,0050", "3"},
                 {"0020,0032", "0\\0\\0"},
                 {"0020,0037", "1\\0\\0\\0\\1\\0"},
                 {"0028,0030", "2\\2"}};
    DicomFixture us = kestrano::testing::UsFixture();
    // No slice thickness here, unlike ct and pt, which is why the US case expects a depth of 0.
    us.values = {{"0020,0032", "0\\0\\0"}, {"0020,0037", "1\\0\\0\\0\\1\\0"}, {"0028,0030", "1\\1"}};
    DicomFixture big = kestrano::testing::CtFixture();
    // 32 unsigned bits let the file hold 70000, which a 16-bit voxel can't.
    big.bitsAllocated = big.bitsStored = 32;
    big.isSigned = false;
    DicomFixture ot = kestrano::testing::CtFixture();
    ot.modality = "OT";
    // What each file must load as. identityAxes marks the cases that also expect the block at the
    // origin with unit axes; narrowed is how many pixel values are too large for a voxel and get
    // clamped.
    struct Case {
        const char* name;
        DicomFixture file;
        int modality, plan;
        double depth;
        bool identityAxes;
        int min, max;
        size_t narrowed;
    };
    const Case cases[] = {
        {"CT", Frames(ct, 3, Ramp(18)), 1, 1, 2.5, false, 0, 17, 0},
        {"PT", Frames(pt, 2, Ramp(12, 5)), 7, 0, 3.0, false, 5, 16, 0},
        {"US", Frames(us, 2, Ramp(12)), 4, 0, 0.0, false, 0, 11, 0},
        {"XA", Frames(kestrano::testing::XaFixture(), 2, Ramp(12)), 6, 0, 0.0, true, 0, 11, 0},
        {"CR", Frames(kestrano::testing::CrFixture(), 2, Ramp(12)), 0, 0, 0.0, true, 0, 11, 0},
        {"another modality", Frames(ot, 2, Ramp(12)), -1, 0, 0.0, true, 0, 11, 0},
        {"one frame", Frames(ct, 1, Ramp(6, 40)), 1, 1, 2.5, false, 40, 45, 0},
        {"negative values", Frames(ct, 2, Ramp(12, -500, 10)), 1, 1, 2.5, false, -500, -390, 0},
        {"70000", Frames(big, 2, {70000, 32765, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 1, 1, 2.5, false, 1, 32760,
         2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, and "CT" is opened again after the loop, so
        // renaming that case breaks the last checks.
        const std::string path = dir.File(std::string(c.name) + ".dcm");
        WriteDicom(path, c.file);
        // A new handler for each file, in place before the load, keeps the message count below to
        // this volume alone.
        StdRecordingDialogHandler ui;
        VOL_STRUCT v(path, "0");
        // The lines below dereference header and data, so this must be an ASSERT; a failure ends
        // the whole test, not just this case.
        ASSERT_TRUE(v.header && v.data && v.surface);
        EXPECT_TRUE(v.MultiFrame);
        EXPECT_EQ(v.modality, c.modality);
        const VOL_HEADER& h = *v.header;
        const unsigned int frames = static_cast<unsigned int>(c.file.frames);
        ASSERT_EQ(v.data->GetZSize(), frames);
        EXPECT_EQ(v.data->GetXSize(), c.file.columns);
        EXPECT_EQ(v.data->GetYSize(), c.file.rows);
        EXPECT_EQ(h.plan, c.plan);
        EXPECT_DOUBLE_EQ(h.voxelSize.z, c.depth);
        // The image's normal, row x column, without Spacing Between Slices to say otherwise.
        EXPECT_POINT(h.axes[2], 0, 0, 1);
        if (c.identityAxes) {
            EXPECT_POINT(h.axes[0], 1, 0, 0);
            EXPECT_POINT(h.axes[1], 0, 1, 0);
            EXPECT_POINT(h.upperLeft, 0, 0, 0);
        }
        // lowerRight is the far corner of the block.
        EXPECT_POINT(h.lowerRight, h.upperLeft.x + c.file.columns * h.voxelSize.x,
                     h.upperLeft.y + c.file.rows * h.voxelSize.y, h.upperLeft.z + frames * h.voxelSize.z);
        if (c.narrowed == 0) {
            std::vector<int> expected(c.file.pixels.begin(), c.file.pixels.end());
            EXPECT_EQ(VolumeVoxels(v), expected);
            EXPECT_TRUE(ui.messages.empty());
        } else {
            // The first two pixels, 70000 and 32765, both end at the ceiling. 32765 would fit 16
            // bits but is above the largest voxel value, 32760, so it counts as narrowed too.
            EXPECT_EQ(v.data->GetValue(0, 0, 0), VOL_MAX_VALUE);
            EXPECT_EQ(v.data->GetValue(1, 0, 0), VOL_MAX_VALUE);
            ASSERT_EQ(ui.messages.size(), 1u);
            // rfind with position 0 matches only at the start, so the message must begin with the
            // count, "2 valeurs".
            EXPECT_EQ(ui.messages[0].text.rfind(std::to_string(c.narrowed) + " valeurs", 0), 0u);
        }
        EXPECT_EQ(v.data->GetMin(), c.min);
        EXPECT_EQ(v.data->GetMax(), c.max);
    }
    // The CT file's header: spacing, series, texts, and the stored corner of the first pixel.
    VOL_STRUCT v(dir.File("CT.dcm"), "1");
    ASSERT_TRUE(v.header);
    EXPECT_POINT(v.header->voxelSize, 0.5, 0.8, 2.5);
    // The file stores the centre of the first pixel. The corner lies half a voxel back in x and y
    // (0.5 / 2 and 0.8 / 2), and half a depth up in z (2.5 / 2).
    EXPECT_POINT(v.header->upperLeft, 10 - 0.25, 20 - 0.4, 30 + 1.25);
    EXPECT_EQ(v.header->seriesNumber, 9);
    EXPECT_EQ(Vol_HeaderText(v.header->patientId), "KESTRANO-1");
}

TEST(VolumeMultiFrame, FilesThatGiveNoVolume) {
    TempDir dir;
    const std::string single = dir.File("single.dcm"), text = dir.File("text.dcm");
    // The fixture as it comes, not passed through Frames, must be refused, whereas the "one frame"
    // case above, with frames set to 1, loads.
    WriteDicom(single, kestrano::testing::CtFixture());
    kestrano::testing::WriteText(text, "not an image");
    for (const std::string& path : {single, text, dir.File("missing.dcm"), std::string()}) {
        SCOPED_TRACE(path);
        // The counter is static and shared by all volumes, so a failed load has to leave it as it
        // found it.
        const int before = VOL_STRUCT::globalhandle;
        StdRecordingDialogHandler ui;
        VOL_STRUCT v(path, "1");
        EXPECT_FALSE(v.header || v.data || v.surface);
        // The flag stays true after a failed load, so it can't serve as a success check; test
        // header or data instead.
        EXPECT_TRUE(v.MultiFrame);
        EXPECT_EQ(VOL_STRUCT::globalhandle, before);
    }
}

TEST(VolumeMultiFrame, PydicomSamplesGiveTheirPixelArrays) {
    const std::filesystem::path samples = kestrano::testing::PydicomFiles();
    // A missing interpreter or pydicom fails the test instead of skipping it.
    if (samples.empty() || std::string(KESTRANO_SYSTEM_PYTHON).empty())
        GTEST_FAIL() << "pydicom not installed";
    TempDir dir;
    for (const char* name : {"rtdose.dcm", "rtdose_expb.dcm", "rtdose_rle.dcm"}) {
        SCOPED_TRACE(name);
        const std::string file = (samples / name).string(), out = dir.File("pixels.bin");
        // pixel_array gives the stored numbers without any dose scaling, and int32 fixes the width
        // ReadInt32s expects. The raw triple quotes keep backslashes in paths intact. Each sample
        // overwrites pixels.bin, so it is read straight away.
        ASSERT_TRUE(
            RunPython("import pydicom, numpy\n"
                      "pydicom.dcmread(r'''" +
                          file + "''').pixel_array.astype(numpy.int32).tofile(r'''" + out + "''')\n",
                      dir.path().string()));
        const std::vector<int32_t> pixels = ReadInt32s(out);
        StdRecordingDialogHandler ui;
        VOL_STRUCT v(file, "0");
        ASSERT_TRUE(v.data);
        EXPECT_EQ(v.modality, 8);  // RT: no row of the table, the image's own code
        ASSERT_EQ(v.data->GetNbOfVoxels(), pixels.size());
        EXPECT_EQ(v.data->GetZSize(), 15u);
        std::vector<int> expected;
        // The reference goes through the same value-to-voxel conversion, since stored numbers may
        // lie outside the voxel range.
        for (int32_t p : pixels) expected.push_back(Vol_ValueToVoxel(p));
        EXPECT_EQ(VolumeVoxels(v), expected);
    }
}

// The multi-frame export read back by the multi-frame import: every voxel at its place with its
// value, the same in-plane axes, voxel sizes, thickness and rescale pair, whichever way the slices
// advance along the image's normal (row x column) and whatever the modality's block. A file's
// frames advance along the normal: a volume that goes along it comes back as it was, one that goes
// against it comes back stacked from its last slice.
TEST(VolumeMultiFrame, OwnExportsComeBackAtTheirPlaces) {
    struct Case {
        const char* what;
        int modality;
        const char* text;
        MTH_3D_VECT_DOUBLE row, column, slice;
        double thickness;  // the source's, 0 for none
        bool rescale;
        bool along;  // slice is row x column
    };
    // Makes the oblique row (c, c, 0) a unit vector, as c * c + c * c = 1.
    const double c = std::sqrt(0.5);
    const Case cases[] = {
        {"CT axial, along the normal", 1, "CT", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2.5, true, true},
        {"CT axial, against the normal", 1, "CT", {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 2.5, true, false},
        {"MR sagittal, along the normal", 2, "MR", {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}, 0, true, true},
        {"MR sagittal, against the normal", 2, "MR", {0, 1, 0}, {0, 0, -1}, {1, 0, 0}, 4, false, false},
        {"NM coronal, against the normal", 3, "NM", {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, 0, false, false},
        {"PT oblique, along the normal", 7, "PT", {c, c, 0}, {0, 0, -1}, {-c, c, 0}, 3, true, true},
    };
    TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        VOL_STRUCT v(3u, 2u, 5u);
        v.modality = k.modality;
        VOL_HEADER& h = *v.header;
        h.voxelSize.Set3DCoord(0.5, 0.8, 3.0);
        h.axes[0] = k.row;
        h.axes[1] = k.column;
        h.axes[2] = k.slice;
        h.upperLeft.Set3DCoord(-10.5, 20.25, 30);
        // The far corner in volume millimetres is 3 * 0.5, 2 * 0.8 and 5 * 3.0. Axes and upperLeft
        // are set first because the mapping to image coordinates depends on them.
        v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(1.5, 1.6, 15.0), &h.lowerRight);
        h.plan = 1;
        Vol_SetHeaderText(h.modalityText, k.text);
        h.dicom.sliceThickness = k.thickness;
        h.dicom.rescale = k.rescale;
        // Without a pair the source holds the identity, intercept 0 and slope 1, so the comparison
        // after the import works either way.
        h.dicom.rescaleIntercept = k.rescale ? -1024 : 0;
        h.dicom.rescaleSlope = k.rescale ? 0.5 : 1;
        int16_t* p = v.data->GetIDataAddress();
        // The 30 voxels run from -400 to 37 * 29 - 400 = 673, all different, so a voxel in the
        // wrong place can't pass by chance.
        for (size_t i = 0; i < v.data->GetNbOfVoxels(); ++i) p[i] = static_cast<int16_t>(37 * i - 400);
        // The values were written through the raw pointer, so the minimum and maximum are brought
        // up to date before the export.
        v.data->SetMinMax();
        // The case's index in the array names its file; this needs k to be a reference, not a
        // copy.
        const std::string name = std::to_string(&k - cases) + ".dcm";
        StdRecordingDialogHandler ui;
        ASSERT_TRUE(v.ExportMultiFrameFile(dir.path().string() + "/", name));

        VOL_STRUCT back(dir.File(name), "0");
        ASSERT_TRUE(back.header && back.data);
        EXPECT_EQ(back.modality, k.modality);
        const VOL_HEADER& b = *back.header;
        // Against the normal, the slice axis comes back reversed: (0, 0, -1) in the second case
        // returns as (0, 0, 1).
        const double sign = k.along ? 1.0 : -1.0;
        const MTH_3D_VECT_DOUBLE axes[3] = {
            k.row, k.column, {sign * k.slice.x, sign * k.slice.y, sign * k.slice.z}};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(b.axes[a].x, axes[a].x, 1e-9) << a;
            EXPECT_NEAR(b.axes[a].y, axes[a].y, 1e-9) << a;
            EXPECT_NEAR(b.axes[a].z, axes[a].z, 1e-9) << a;
        }
        EXPECT_POINT(b.voxelSize, 0.5, 0.8, 3.0);
        // A source without thickness comes back with the slice distance, 3.0, in its place.
        EXPECT_DOUBLE_EQ(b.dicom.sliceThickness, k.thickness > 0 ? k.thickness : 3.0);
        // The pair maps the voxels to the same real values.
        EXPECT_DOUBLE_EQ(b.dicom.rescale ? b.dicom.rescaleSlope : 1.0, h.dicom.rescaleSlope);
        EXPECT_DOUBLE_EQ(b.dicom.rescale ? b.dicom.rescaleIntercept : 0.0, h.dicom.rescaleIntercept);
        // Every voxel at its place (0.01 mm) with its value.
        ASSERT_EQ(back.data->GetZSize(), 5u);
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    // Reversed stacking puts source slice 0 in frame 4. In the second case slice 0
                    // lies at z = 30 and slice 4 at 30 - 12 = 18; the block read back starts at
                    // 18, so its frame 4 is at 18 + 12 = 30 again.
                    const int zb = k.along ? z : 4 - z;
                    MTH_3D_DOUBLE was, is;
                    v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(x * 0.5, y * 0.8, z * 3.0), &was);
                    back.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(x * 0.5, y * 0.8, zb * 3.0), &is);
                    ASSERT_NEAR(is.x, was.x, 0.01) << x << y << z;
                    ASSERT_NEAR(is.y, was.y, 0.01) << x << y << z;
                    ASSERT_NEAR(is.z, was.z, 0.01) << x << y << z;
                    ASSERT_EQ(back.data->GetValue(x, y, zb), v.data->GetValue(x, y, z)) << x << y << z;
                }
    }
}
