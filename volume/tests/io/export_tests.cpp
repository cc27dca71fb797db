// DICOM export of volumes, read back by our constructors, DCMTK's dcmdump and pydicom.
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "dicom_volume_util.h"
#include "validators.h"

using kestrano::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A CT volume of 3 x 2 x slices voxels at (10, 20, 30), axial, 0.5 x 0.8 x 2 mm; voxel i holds
// i - 5 + offset.
std::unique_ptr<VOL_STRUCT> CtVolume(unsigned int slices, int modality = 1, int offset = 0) {
    // The constructor supplies the header and the voxel block that the lines below fill in.
    auto v = std::make_unique<VOL_STRUCT>(3u, 2u, slices);
    v->modality = modality;
    VOL_HEADER& h = *v->header;
    h.voxelSize.Set3DCoord(0.5, 0.8, 2.0);
    h.axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h.upperLeft.Set3DCoord(10, 20, 30);
    // In x and y this is the far edge, 3 x 0.5 and 2 x 0.8 from the corner; in z it is the place
    // of the last slice, not its far side: 34 for three slices. The count is unsigned, so without
    // the test for 0 a volume of no slices would wrap around to a huge z.
    h.lowerRight.Set3DCoord(10 + 1.5, 20 + 1.6, 30 + 2.0 * (slices > 0 ? slices - 1 : 0));
    h.plan = 1;
    h.seriesNumber = 4;
    Vol_SetHeaderText(h.modalityText, "CT");
    Vol_SetHeaderText(h.patientName, "Doe^Jane");
    Vol_SetHeaderText(h.patientId, "P-17");
    Vol_SetHeaderText(h.acquisitionDate, "2020.01.02");
    int16_t* p = v->data->GetIDataAddress();
    for (size_t i = 0; i < v->data->GetNbOfVoxels(); ++i)
        p[i] = static_cast<int16_t>(static_cast<int>(i) - 5 + offset);
    // The voxels were written through the raw pointer, so the smallest and largest value have to
    // be worked out again. Code that changes voxels this way later needs the same call.
    v->data->SetMinMax();
    return v;
}

// The dcmdump lines of one tag ("" when the file lacks it).
std::string Dump(const std::string& file, const char* tag) {
    // The path is quoted because some test folders have spaces in their names. A command that
    // fails also gives "", so a check that a tag is absent needs a check for a present one beside
    // it.
    const std::string command = "dcmdump -q +P " + std::string(tag) + " \"" + file + "\" 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer;
        while (std::fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
        ::pclose(p);
    }
    // A line longer than the buffer arrives in several pieces, which the loop simply joins.
    return out;
}

// The names the slice export gives its files: five digits, counted from 1, so 00001.dcm comes
// first. Sixteen characters hold even the longest unsigned number with its extension.
std::vector<std::string> SliceFiles(const fs::path& folder, unsigned int n) {
    std::vector<std::string> files;
    for (unsigned int k = 1; k <= n; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%05u.dcm", k);
        files.push_back((folder / name).string());
    }
    return files;
}

// The third axis and the lower right corner are not compared; a test that cares about them checks
// them itself. ASSERT_TRUE leaves only this helper, and the calling test goes on.
void ExpectSamePlacement(const VOL_STRUCT& a, const VOL_STRUCT& b) {
    ASSERT_TRUE(a.header && b.header);
    const VOL_HEADER &x = *a.header, &y = *b.header;
    EXPECT_POINT(x.upperLeft, y.upperLeft.x, y.upperLeft.y, y.upperLeft.z);
    EXPECT_POINT(x.voxelSize, y.voxelSize.x, y.voxelSize.y, y.voxelSize.z);
    EXPECT_POINT(x.axes[0], y.axes[0].x, y.axes[0].y, y.axes[0].z);
    EXPECT_POINT(x.axes[1], y.axes[1].x, y.axes[1].y, y.axes[1].z);
    EXPECT_EQ(x.seriesNumber, y.seriesNumber);
    EXPECT_EQ(Vol_HeaderText(x.patientName), Vol_HeaderText(y.patientName));
    EXPECT_EQ(VolumeVoxels(a), VolumeVoxels(b));
}

}  // namespace

TEST(VolumeExport, SliceFilesReadBackAsTheSameVolume) {
    TempDir dir;
    std::unique_ptr<VOL_STRUCT> v = CtVolume(3);
    StdRecordingDialogHandler ui;
    ASSERT_TRUE(v->ExportToDicomFiles(dir.path().string()));
    EXPECT_TRUE(ui.messages.empty());
    // One wait bar for the whole export, not one per slice.
    ASSERT_EQ(ui.waitBars.size(), 1u);
    EXPECT_EQ(ui.waitBars[0]->title, "Saving to dicom files ...");
    const std::vector<std::string> files = SliceFiles(dir.path(), 3);
    for (const std::string& f : files) ASSERT_TRUE(fs::exists(f)) << f;

    // The second argument is the modality, 1 for CT here; it is not taken from the files.
    VOL_STRUCT back(files, 1, 1, false);
    ExpectSamePlacement(back, *v);
    // A slice file holds only the row and column directions, so the reader has to work out the
    // third axis.
    EXPECT_POINT(back.header->axes[2], 0, 0, 1);
    EXPECT_POINT(back.header->lowerRight, v->header->lowerRight.x, v->header->lowerRight.y,
                 v->header->lowerRight.z);
    EXPECT_EQ(back.header->plan, 1);

    // Slices dz apart, the CT block written, the spacing as rows \ columns, signed 12-bit values.
    EXPECT_NE(Dump(files[1], "0008,0060").find("[CT]"), std::string::npos);
    EXPECT_NE(Dump(files[1], "0028,0030").find("[0.8\\0.5]"), std::string::npos)
        << Dump(files[1], "0028,0030");
    EXPECT_NE(Dump(files[1], "0018,0050").find("[2]"), std::string::npos) << Dump(files[1], "0018,0050");
    // The files hold the centre of the first pixel: the corner (10, 20, 30) plus half a pixel, less
    // half a slice.
    EXPECT_NE(Dump(files[0], "0020,0032").find("[10.25\\20.4\\29]"), std::string::npos)
        << Dump(files[0], "0020,0032");
    // Two steps of 2 mm above the first slice: 29 + 2 x 2 = 33.
    EXPECT_NE(Dump(files[2], "0020,0032").find("[10.25\\20.4\\33]"), std::string::npos)
        << Dump(files[2], "0020,0032");
    // The voxels run from -5 to 12, well within the -2048 to 2047 of signed 12 bits.
    EXPECT_NE(Dump(files[1], "0028,0101").find("12"), std::string::npos);
    EXPECT_NE(Dump(files[1], "0028,0103").find("1"), std::string::npos);

    // Runs only when the build names a Python; RunPython returns false for an empty name and would
    // fail the test.
    if (!std::string(KESTRANO_SYSTEM_PYTHON).empty()) {
        const std::string out = dir.File("pixels.bin");
        std::string list;
        for (const std::string& f : files) list += "r'''" + f + "''',";
        ASSERT_TRUE(
            RunPython("import pydicom, numpy\n"
                      "numpy.concatenate([pydicom.dcmread(f).pixel_array.ravel() for f in [" +
                          list + "]]).astype(numpy.int32).tofile(r'''" + out + "''')\n",
                      dir.path().string()));
        // The script converts to 32-bit integers before writing, to match ReadInt32s. pydicom's
        // pixel_array holds the stored values without the rescale, so they must equal the voxels,
        // negative ones included.
        const std::vector<int32_t> pixels = ReadInt32s(out);
        EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.end()), VolumeVoxels(*v));
    }
}

TEST(VolumeExport, MultiFrameFileReadsBackAsTheSameVolume) {
    // One slice is the edge case: the file must still say that it has one frame and read back as a
    // volume.
    for (unsigned int slices : {3u, 1u}) {
        SCOPED_TRACE(slices);
        TempDir dir;
        // The offset makes the voxels start at 4995, so none is negative and the file stores them
        // unshifted; that is why the pixels pydicom reads below can be compared with the voxels
        // directly.
        std::unique_ptr<VOL_STRUCT> v = CtVolume(slices, 1, 5000);
        StdRecordingDialogHandler ui;
        ASSERT_TRUE(v->ExportMultiFrameFile(dir.path().string() + "/", "volume.dcm"));
        const std::string file = dir.File("volume.dcm");
        VOL_STRUCT back(file, "0");
        ASSERT_TRUE(back.data);
        EXPECT_EQ(back.data->GetZSize(), slices);
        ExpectSamePlacement(back, *v);
        // Values above 4095 need the full 16 bits.
        EXPECT_NE(Dump(file, "0028,0101").find("16"), std::string::npos) << Dump(file, "0028,0101");
        EXPECT_NE(Dump(file, "0028,0008").find("[" + std::to_string(slices) + "]"), std::string::npos);
        if (!std::string(KESTRANO_SYSTEM_PYTHON).empty()) {
            const std::string out = dir.File("pixels.bin");
            ASSERT_TRUE(
                RunPython("import pydicom, numpy\n"
                          "pydicom.dcmread(r'''" +
                              file + "''').pixel_array.astype(numpy.int32).tofile(r'''" + out + "''')\n",
                          dir.path().string()));
            const std::vector<int32_t> pixels = ReadInt32s(out);
            EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.end()), VolumeVoxels(*v));
        }
    }
}

// The multi-frame class holds unsigned pixels only: a volume with negative voxels is stored from
// its smallest voxel up, the rescale pair written takes the shift back to the real values of the
// volume's source, and the volume reader gives back the voxels and the pair exported. A volume
// without negative voxels is stored as it is; a file that does not say it was shifted (as
// another system's) reads as it stands.
TEST(VolumeExport, MultiFrameFilesOfNegativeVoxelsKeepTheirValues) {
    using namespace kestrano::testing;
    // A case without a pair must still give intercept 0 and slope 1, since the checks below use
    // the two numbers either way. The list must hold exactly 12 voxels, because it is copied into
    // a volume of that size without a bounds check.
    struct Case {
        const char* what;
        int modality;
        const char* modalityText;
        std::vector<int16_t> voxels;  // 3 x 2 x 2
        bool pair;                    // the source's rescale pair
        double intercept, slope;
        int bitsStored;
    };
    // The stored bits follow from the range after the shift. The MR case ends at 2095 + 2000 =
    // 4095, the last value that fits 12 bits; the first CT case reaches 12000 + 3000 = 15000 and
    // needs 16; the one over the whole range reaches 32760 + 32768 = 65528, close to the limit of
    // 16 unsigned bits. The NM case has no voxel at or above 0, and the last has no negative one,
    // so it must not be shifted.
    const Case cases[] = {
        {"CT with a pair, wider than 12 bits",
         1,
         "CT",
         {-3000, -1, 0, 1, 4095, 12000, -1024, 0, 100, 200, 300, -5},
         true,
         -1024,
         2.5,
         16},
        {"CT without a pair, the whole range",
         1,
         "CT",
         {-32768, -1, 0, 1, 4095, 32760, -1024, 0, 100, 200, 300, -5},
         false,
         0,
         1,
         16},
        {"MR without a pair, 12 bits",
         2,
         "MR",
         {-2000, -1, 0, 1, 2000, 2095, 7, 8, 9, 10, 11, 12},
         false,
         0,
         1,
         12},
        {"PT with a pair", 7, "PT", {-3, -2, -1, 0, 1, 30000, 5, 6, 7, 8, 9, 10}, true, -10, 0.25, 16},
        {"NM, all negative",
         3,
         "NM",
         {-100, -90, -80, -70, -60, -50, -40, -30, -20, -10, -2, -1},
         false,
         0,
         1,
         12},
        {"CT with a pair, no negative voxel",
         1,
         "CT",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4095},
         true,
         -1024,
         1,
         12},
    };
    TempDir dir;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<VOL_STRUCT> v = CtVolume(2, c.modality);
        // CtVolume writes "CT" whatever the modality number, so the text has to be set to match.
        Vol_SetHeaderText(v->header->modalityText, c.modalityText);
        std::copy(c.voxels.begin(), c.voxels.end(), v->data->GetIDataAddress());
        // The copy replaced the voxels CtVolume had measured.
        v->data->SetMinMax();
        // Set by hand, as if the volume had been read from a series with this pair.
        v->header->dicom.rescale = c.pair;
        v->header->dicom.rescaleIntercept = c.intercept;
        v->header->dicom.rescaleSlope = c.slope;
        files.push_back(dir.File(std::to_string(files.size()) + ".dcm"));
        StdRecordingDialogHandler ui;
        ASSERT_TRUE(
            v->ExportMultiFrameFile(dir.path().string() + "/", fs::path(files.back()).filename().string()));
        ASSERT_TRUE(HaveDciodvfy());
        std::string report;
        DciodvfyErrors(files.back(), &report);
        EXPECT_EQ(NewDciodvfyErrors(files.back()), "") << report;

        VOL_STRUCT back(files.back(), "0");
        ASSERT_TRUE(back.data);
        EXPECT_EQ(VolumeVoxels(back), std::vector<int>(c.voxels.begin(), c.voxels.end()));
        const VOL_DICOM_SOURCE& pair = back.header->dicom;
        // A volume read without a pair stands for slope 1 and intercept 0, which are the numbers
        // of the cases that have none.
        EXPECT_DOUBLE_EQ(pair.rescale ? pair.rescaleSlope : 1.0, c.slope);
        EXPECT_DOUBLE_EQ(pair.rescale ? pair.rescaleIntercept : 0.0, c.intercept);
        EXPECT_TRUE(ui.messages.empty());
    }

    // pydicom: the pixel representation, bits stored, the stored values and the real values; the
    // first file again without its derivation description, as a file of another system.
    ASSERT_TRUE(HavePython());
    const std::string unmarked = dir.File("unmarked.dcm");
    std::string list;
    for (const std::string& f : files) list += "r'''" + f + "''',";
    bool ok = false;
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for f in [" +
            list +
            "]:\n"
            "    d = pydicom.dcmread(f)\n"
            "    stored = d.pixel_array.ravel().tolist()\n"
            "    real = [x * float(d.RescaleSlope) + float(d.RescaleIntercept) for x in stored]\n"
            "    print(d.PixelRepresentation, d.BitsStored, d.get('DerivationDescription', '-').replace(' ', "
            "'_'),\n"
            "          ' '.join(str(x) for x in stored), '|', ' '.join(repr(x) for x in real))\n"
            "d = pydicom.dcmread(r'''" +
            files[0] +
            "''')\n"
            "del d.DerivationDescription\n"
            "d.save_as(r'''" +
            unmarked + "''')\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    // The script prints one line per file, in the order the files were written, so the lines and
    // the cases go in step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << out;
        std::istringstream words(line);
        int representation = -1, bits = -1;
        std::string description, word;
        // The script turned the spaces of the description into underscores, so that it reads as a
        // single word; "-" means the file has none.
        words >> representation >> bits >> description;
        EXPECT_EQ(representation, 0);
        EXPECT_EQ(bits, c.bitsStored);
        // The 0 keeps a volume without negative voxels unshifted: the last case gives 0 and no
        // description. The first gives -3000, so its description ends in 3000.
        const int smallest = std::min<int>(0, *std::min_element(c.voxels.begin(), c.voxels.end()));
        EXPECT_EQ(description,
                  smallest < 0 ? "Stored_values_=_volume_voxels_+_" + std::to_string(-smallest) : "-");
        std::vector<int> stored;
        while (words >> word && word != "|") stored.push_back(std::stoi(word));
        // The loop before it has also swallowed the bar, so the words left on the line are the
        // real values.
        std::vector<double> real;
        while (words >> word) real.push_back(std::stod(word));
        ASSERT_EQ(stored.size(), c.voxels.size());
        ASSERT_EQ(real.size(), c.voxels.size());
        for (size_t i = 0; i < c.voxels.size(); ++i) {
            EXPECT_EQ(stored[i], c.voxels[i] - smallest) << i;
            // The real values must not notice the shift. In the first case voxel -3000 is stored
            // as 0 and stands for -3000 x 2.5 - 1024 = -8524.
            EXPECT_DOUBLE_EQ(real[i], c.slope * c.voxels[i] + c.intercept) << i;
        }
    }
    VOL_STRUCT plain(unmarked, "0");
    ASSERT_TRUE(plain.data);
    std::vector<int> stored;
    // Without the description the reader cannot know of the shift, so the volume holds the stored
    // values: -3000 reads as 0 and -1 as 2999.
    for (const int16_t x : cases[0].voxels) stored.push_back(x + 3000);
    EXPECT_EQ(VolumeVoxels(plain), stored);
    // The intercept in the file already contains the shift: -1024 - 7500 = -8524. A stored 0
    // therefore still stands for the right real value, although the voxel numbers differ.
    EXPECT_DOUBLE_EQ(plain.header->dicom.rescaleIntercept, -1024 - 3000 * 2.5);
}

TEST(VolumeExport, RadiographsCarryNoGeometry) {
    TempDir dir;
    // CtVolume fills in corner, axes and voxel sizes as for a CT, so there is geometry the export
    // could write; for modality 0 it must leave it out.
    std::unique_ptr<VOL_STRUCT> v = CtVolume(2, 0);
    Vol_SetHeaderText(v->header->modalityText, "CR");
    StdRecordingDialogHandler ui;
    ASSERT_TRUE(v->ExportToDicomFiles(dir.path().string()));
    ASSERT_TRUE(v->ExportMultiFrameFile(dir.path().string() + "/", "cr.dcm"));
    for (const std::string& f : {SliceFiles(dir.path(), 1)[0], dir.File("cr.dcm")}) {
        // Also shows that dcmdump could read the file, without which the three empty results below
        // would prove nothing. They stand for the position, the orientation and the slice
        // thickness.
        EXPECT_NE(Dump(f, "0008,0060").find("[CR]"), std::string::npos);
        EXPECT_EQ(Dump(f, "0020,0032"), "");
        EXPECT_EQ(Dump(f, "0020,0037"), "");
        EXPECT_EQ(Dump(f, "0018,0050"), "");
    }
}

TEST(VolumeExport, FailedExportsLeaveNoFile) {
    struct Case {
        const char* name;
        unsigned int slices;
        int modality;
        bool blockThirdSlice;
        bool message;
    };
    // Three ways to fail: nothing to write, a modality number the export does not know, and a
    // write that fails halfway. Only the unknown modality is reported to the user with the message
    // tested at the end.
    const Case cases[] = {
        {"no slice", 0, 1, false, false},
        {"modality 9", 2, 9, false, true},
        {"third slice cannot be written", 3, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<VOL_STRUCT> v = CtVolume(c.slices, c.modality);
        // A folder of the third file's name: the file cannot replace it.
        if (c.blockThirdSlice) fs::create_directories(dir.path() / "00003.dcm" / "keep");
        StdRecordingDialogHandler ui;
        // In the blocked case the failure comes at the third file, so the two slices before it
        // must not be left behind as half a series.
        EXPECT_FALSE(v->ExportToDicomFiles(dir.path().string()));
        EXPECT_FALSE(fs::exists(dir.path() / "00001.dcm"));
        EXPECT_FALSE(fs::exists(dir.path() / "00002.dcm"));
        // The blocking folder has the name of a slice file and does not stand in the way of
        // mf.dcm, so the multi-frame export is tried only with the unknown modality.
        if (c.slices > 0 && !c.blockThirdSlice) {
            EXPECT_FALSE(v->ExportMultiFrameFile(dir.path().string() + "/", "mf.dcm"));
            EXPECT_FALSE(fs::exists(dir.path() / "mf.dcm"));
        }
        // Holds both ways: the message must appear for the unknown modality and must be absent in
        // the other cases.
        EXPECT_EQ(ui.HasMessage("Modalité non répertoriée"), c.message);
    }
}

TEST(VolumeExport, ExportsKeepTheSourceStudyFrameRescaleAndIdentity) {
    using namespace kestrano::testing;
    TempDir dir;
    const std::string study = NewFixtureUid(), frame = NewFixtureUid(), series = NewFixtureUid();
    const std::string patientId = "HOSP-2016-000123456789-B";  // longer than the volume's own field
    std::vector<std::string> sources;
    for (int k = 0; k < 3; ++k) {
        DicomFixture f = CtSlice(2.0 * k, {0, 24, 1000, 1024, 1064, 2000}, 3, 2);
        // Added to the values CtSlice has already set for position, orientation, spacing and
        // thickness.
        f.values.insert(f.values.end(), {{"0028,1052", "-1024"},
                                         {"0028,1053", "1"},
                                         {"0020,000D", study},
                                         {"0020,000E", series},
                                         {"0020,0052", frame},
                                         {"0010,0020", patientId},
                                         {"0008,0018", NewFixtureUid()},
                                         {"0020,0013", std::to_string(k + 1)}});
        sources.push_back(dir.File("src" + std::to_string(k) + ".dcm"));
        WriteDicom(sources.back(), f);
    }
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(sources, 1, 1, false);
    ASSERT_TRUE(v.data);
    // Two folders, because both exports use the names 00001.dcm and up; in one folder the second
    // would meet the files of the first.
    const fs::path singles = dir.path() / "singles", again = dir.path() / "again";
    fs::create_directories(singles);
    fs::create_directories(again);
    ASSERT_TRUE(v.ExportToDicomFiles(singles.string()));
    ASSERT_TRUE(v.ExportToDicomFiles(again.string()));
    ASSERT_TRUE(v.ExportMultiFrameFile(dir.path().string() + "/", "volume.dcm"));
    // The multi-frame file goes last, at index 3, which the loop over the rows relies on.
    std::vector<std::string> written = SliceFiles(singles, 3);
    written.push_back(dir.File("volume.dcm"));

    ASSERT_TRUE(HaveDciodvfy());
    for (const std::string& f : written) EXPECT_EQ(NewDciodvfyErrors(f, sources[0]), "") << f;
    ASSERT_TRUE(HavePython());
    std::string list;
    for (const std::string& f : written) list += "r'''" + f + "''',";
    // A fifth file, the first slice of the second export. It is not in the list of written files,
    // so it gets its own label below.
    list += "r'''" + SliceFiles(again, 1)[0] + "'''";
    bool ok = false;
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for f in [" +
            list +
            "]:\n"
            "    d = pydicom.dcmread(f)\n"
            "    hu = (d.pixel_array.astype(float) * float(d.RescaleSlope) + "
            "float(d.RescaleIntercept)).ravel().tolist()\n"
            "    print(d.SOPClassUID, d.get('NumberOfFrames', '-'), d.InstanceNumber, d.StudyInstanceUID,\n"
            "          d.FrameOfReferenceUID, d.SeriesInstanceUID, d.PatientID, [int(x) for x in hu])\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        // Seven words without spaces, then the list of values. The list has spaces in it, so it is
        // taken whole, from its opening bracket to the end of the line.
        std::vector<std::string> row(7);
        for (std::string& w : row) words >> w;
        std::string rest;
        std::getline(words, rest);
        row.push_back(rest.substr(rest.find('[')));
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 5u) << out;
    // The stored pixels less 1024: 0 gives -1024, 24 gives -1000, 1064 gives 40 and 2000 gives
    // 976.
    const std::string hu = "[-1024, -1000, -24, 0, 40, 976]";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(written.size() > i ? written[i] : "second export");
        const std::vector<std::string>& r = rows[i];
        const bool multi = i == 3;
        // The slices are CT Image Storage; the multi-frame file is a Multi-frame Grayscale Word
        // Secondary Capture.
        EXPECT_EQ(r[0], multi ? "1.2.840.10008.5.1.4.1.1.7.3" : "1.2.840.10008.5.1.4.1.1.2");
        EXPECT_EQ(r[1], multi ? "3" : "-");
        // Instance numbers count from 1 within a series; the multi-frame file and the first slice
        // of the second export both start a series of their own.
        EXPECT_EQ(r[2], multi ? "1" : std::to_string(i < 3 ? i + 1 : 1));
        EXPECT_EQ(r[3], study);
        EXPECT_EQ(r[4], frame);
        // The study and the frame of reference are kept, but the exported images form a new series
        // and must not claim the UID of the source's.
        EXPECT_NE(r[5], series);
        EXPECT_EQ(r[6], patientId);
        // Air reads as air: the stored values with the source's rescale pair.
        EXPECT_EQ(r[7], multi ? "[-1024, -1000, -24, 0, 40, 976, -1024, -1000, -24, 0, 40, 976, -1024, "
                                "-1000, -24, 0, 40, 976]"
                              : hu);
    }
    // One series per export: the slices of one share it, two exports and the multi-frame file differ.
    EXPECT_EQ(rows[0][5], rows[1][5]);
    EXPECT_EQ(rows[0][5], rows[2][5]);
    EXPECT_NE(rows[0][5], rows[3][5]);
    EXPECT_NE(rows[0][5], rows[4][5]);
}

// An MR series with its scanning details (SE\IR with an inversion time, the rescale pair of the
// scanner) and a volume made in memory: the slice files and the multi-frame file of each pass
// dciodvfy, and the slice files of the series carry the source's details.
TEST(VolumeExport, MrExportsMeetTheirClass) {
    using namespace kestrano::testing;
    TempDir dir;
    std::vector<std::string> sources;
    for (int k = 0; k < 3; ++k) {
        DicomFixture f = MrFixture();
        f.columns = 3;
        f.rows = 2;
        f.pixels = {0, 24, 1000, 1024, 1064, 2000};
        char position[64];
        std::snprintf(position, sizeof position, "0\\0\\%g", 2.0 * k);
        // Assigned, not added, so this list replaces whatever values the fixture came with and has
        // to be complete.
        f.values = {{"0018,0020", "SE\\IR"},
                    {"0018,0021", "SK\\SP"},
                    {"0018,0022", "PFP"},
                    {"0018,0023", "2D"},
                    {"0018,0080", "500"},
                    {"0018,0081", "12"},
                    {"0018,0082", "150"},
                    {"0018,0091", "4"},
                    {"0018,0050", "2"},
                    {"0020,0032", position},
                    {"0020,0037", "1\\0\\0\\0\\1\\0"},
                    {"0028,0030", "0.8\\0.5"},
                    {"0028,1052", "-10"},
                    {"0028,1053", "2"},
                    {"0008,0018", NewFixtureUid()},
                    {"0020,0013", std::to_string(k + 1)}};
        sources.push_back(dir.File("mr" + std::to_string(k) + ".dcm"));
        WriteDicom(sources.back(), f);
    }
    StdRecordingDialogHandler ui;
    VOL_STRUCT series(sources, 2, 1, false);
    ASSERT_TRUE(series.data);
    // Unsigned values: the multi-frame class holds no signed ones.
    std::unique_ptr<VOL_STRUCT> memory = CtVolume(2, 2, 5);
    // CtVolume leaves "CT" in the text even when its modality number is 2.
    Vol_SetHeaderText(memory->header->modalityText, "MR");
    struct Case {
        const char* what;
        const VOL_STRUCT* volume;
    };
    // The label is also the name of the folder the files go into. The volumes are only pointed to;
    // both outlive the loop.
    for (const Case& c : {Case{"series", &series}, Case{"made in memory", memory.get()}}) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.path() / c.what;
        fs::create_directories(folder);
        ASSERT_TRUE(c.volume->ExportToDicomFiles(folder.string()));
        ASSERT_TRUE(c.volume->ExportMultiFrameFile(folder.string() + "/", "volume.dcm"));
        ASSERT_TRUE(HaveDciodvfy());
        for (const std::string& f : {SliceFiles(folder, 1)[0], (folder / "volume.dcm").string()}) {
            std::string report;
            DciodvfyErrors(f, &report);
            EXPECT_EQ(NewDciodvfyErrors(f), "") << f << "\n" << report;
        }
    }
    // The series' slices are MR images with the source's details; the volume made in memory gives
    // secondary captures.
    const std::string slice = SliceFiles(dir.path() / "series", 1)[0];
    // dcmdump prints a known UID by its name after an equals sign.
    EXPECT_NE(Dump(slice, "0008,0016").find("=MRImageStorage"), std::string::npos)
        << Dump(slice, "0008,0016");
    EXPECT_NE(Dump(slice, "0018,0020").find("[SE\\IR]"), std::string::npos) << Dump(slice, "0018,0020");
    EXPECT_NE(Dump(slice, "0018,0082").find("[150]"), std::string::npos) << Dump(slice, "0018,0082");
    EXPECT_NE(Dump(slice, "0018,0091").find("[4]"), std::string::npos) << Dump(slice, "0018,0091");
    EXPECT_NE(Dump(slice, "0028,1053").find("[2]"), std::string::npos) << Dump(slice, "0028,1053");
    const std::string capture = SliceFiles(dir.path() / "made in memory", 1)[0];
    EXPECT_NE(Dump(capture, "0008,0016").find("=SecondaryCaptureImageStorage"), std::string::npos)
        << Dump(capture, "0008,0016");
    EXPECT_NE(Dump(capture, "0008,0060").find("[MR]"), std::string::npos);
    const std::string multi = (dir.path() / "series" / "volume.dcm").string();
    EXPECT_NE(Dump(multi, "0028,1054").find("[US]"), std::string::npos) << Dump(multi, "0028,1054");
    // The series has no negative voxel, so nothing is shifted and the source's intercept is
    // written as it was.
    EXPECT_NE(Dump(multi, "0028,1052").find("[-10]"), std::string::npos) << Dump(multi, "0028,1052");
}

// A series of slices thinner than their spacing, going each way along the normal: every slice file
// lies at its source slice's own centre with the source's thickness (and, for MR, the spacing); the
// multi-frame file's frames advance along row x column one spacing apart, its first frame at the
// centre of the source slice it holds; real values stay.
TEST(VolumeExport, SlicesStayAtTheirSourceCentresWithTheirThickness) {
    using namespace kestrano::testing;
    // The signed spacing is the step measured along row x column. For the sagittal case (0,1,0) x
    // (0,0,-1) = (-1,0,0), and the step of -2.5 in x is +2.5 along it; for the coronal one the
    // product is (0,1,0), so the step of -3 in y stays -3. A new case has to keep first, step,
    // spacing and sign in agreement.
    struct Case {
        const char* what;
        DicomFixture base;
        const char* orientation;
        double first[3];  // centre of the first slice's first pixel
        double step[3];   // from one slice's centre to the next
        double thickness, spacing;
        double signedSpacing;  // the step along row x column
        int modality;
    };
    // The two bases hold what belongs to the modality; position, orientation, spacing and
    // thickness are added per slice below.
    DicomFixture mr = MrFixture();
    mr.values = {{"0018,0020", "SE"}, {"0018,0021", "SK"},  {"0018,0022", "PFP"},
                 {"0018,0023", "2D"}, {"0018,0080", "500"}, {"0018,0081", "12"},
                 {"0018,0091", "4"},  {"0028,1052", "-10"}, {"0028,1053", "2"}};
    DicomFixture ct = CtFixture();
    ct.values = {{"0028,1052", "-1024"}, {"0028,1053", "1"}};
    const Case cases[] = {
        {"CT axial, 2.5 mm every 3 mm, feet to head",
         ct,
         "1\\0\\0\\0\\1\\0",
         {0, 0, 10},
         {0, 0, 3},
         2.5,
         3,
         3,
         1},
        {"CT axial, 2.5 mm every 3 mm, head to feet",
         ct,
         "1\\0\\0\\0\\1\\0",
         {-5, 7, 10},
         {0, 0, -3},
         2.5,
         3,
         -3,
         1},
        {"MR sagittal, 2 mm every 2.5 mm",
         mr,
         "0\\1\\0\\0\\0\\-1",
         {50, -20, 30},
         {-2.5, 0, 0},
         2,
         2.5,
         2.5,
         2},
        {"MR coronal, 4 mm every 3 mm (overlapping), backwards",
         mr,
         "1\\0\\0\\0\\0\\-1",
         {0, 12, 0},
         {0, -3, 0},
         4,
         3,
         -3,
         2},
    };
    TempDir dir;
    ASSERT_TRUE(HaveDciodvfy());
    ASSERT_TRUE(HavePython());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered folders, since the labels contain commas and brackets. The exports go into a
        // folder below, apart from the sources.
        const fs::path folder = dir.path() / std::to_string(n++);
        fs::create_directories(folder / "slices");
        std::vector<std::string> sources;
        const std::string study = NewFixtureUid();
        for (int k = 0; k < 3; ++k) {
            DicomFixture f = c.base;
            f.columns = 3;
            f.rows = 2;
            // The last pixel differs from slice to slice, which is what lets the test see the
            // order of the frames.
            f.pixels = {0, 24, 1000, 1024, 1064, 2000 + k};
            char position[96], thickness[32];
            std::snprintf(position, sizeof position, "%g\\%g\\%g", c.first[0] + k * c.step[0],
                          c.first[1] + k * c.step[1], c.first[2] + k * c.step[2]);
            std::snprintf(thickness, sizeof thickness, "%g", c.thickness);
            f.values.insert(f.values.end(), {{"0018,0050", thickness},
                                             {"0020,0032", position},
                                             {"0020,0037", c.orientation},
                                             {"0028,0030", "0.8\\0.5"},
                                             {"0020,000D", study},
                                             {"0008,0018", NewFixtureUid()},
                                             {"0020,0013", std::to_string(k + 1)}});
            sources.push_back((folder / ("src" + std::to_string(k) + ".dcm")).string());
            WriteDicom(sources.back(), f);
        }
        StdRecordingDialogHandler ui;
        VOL_STRUCT v(sources, c.modality, 1, false);
        ASSERT_TRUE(v.data);
        ASSERT_TRUE(v.ExportToDicomFiles((folder / "slices").string()));
        ASSERT_TRUE(v.ExportMultiFrameFile(folder.string() + "/", "volume.dcm"));
        std::vector<std::string> written = SliceFiles(folder / "slices", 3);
        written.push_back((folder / "volume.dcm").string());
        for (const std::string& f : written) {
            std::string report;
            DciodvfyErrors(f, &report);
            EXPECT_EQ(NewDciodvfyErrors(f, sources[0]), "") << f << "\n" << report;
        }

        // Sources and exports side by side: position, thickness, spacing, real values.
        std::string list;
        // Sources first, then exports: rows 0 to 2 are the source slices, 3 to 5 the slice files
        // and 6 the multi-frame file.
        for (const std::string& f : sources) list += "r'''" + f + "''',";
        for (const std::string& f : written) list += "r'''" + f + "''',";
        bool ok = false;
        const std::string out = RunPythonScript(
            "import pydicom\n"
            "for f in [" +
                list +
                "]:\n"
                "    d = pydicom.dcmread(f)\n"
                "    real = (d.pixel_array.astype(float) * float(d.RescaleSlope) + "
                "float(d.RescaleIntercept)).ravel()\n"
                "    print(' '.join(repr(float(x)) for x in d.ImagePositionPatient), "
                "float(d.SliceThickness),\n"
                "          float(d.get('SpacingBetweenSlices', 0)), ' '.join(repr(float(x)) for x in "
                "real))\n",
            folder.string(), &ok);
        ASSERT_TRUE(ok) << out;
        std::istringstream lines(out);
        std::vector<std::vector<double>> rows;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<double> row;
            for (double x; words >> x;) row.push_back(x);
            rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), 7u) << out;
        for (size_t i = 3; i < 7; ++i) {
            SCOPED_TRACE(written[i - 3]);
            // The multi-frame file's first frame is the source slice lowest along row x column.
            const bool backwards = c.signedSpacing < 0;
            // A slice file is compared with the source of the same number. For the multi-frame
            // file the lowest slice depends on the direction: head to feet the slices lie at z =
            // 10, 7 and 4, so its first frame is the third source.
            const std::vector<double>& src = rows[i < 6 ? i - 3 : backwards ? 2 : 0];
            const std::vector<double>& got = rows[i];
            // Three coordinates, the thickness and the spacing come before the pixel values; the
            // copy from the sixth number on needs at least these.
            ASSERT_GE(got.size(), 5u);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], src[a], 0.01) << a;
            EXPECT_DOUBLE_EQ(got[3], c.thickness);
            // CT slice files carry no spacing between slices, for which the script prints 0.
            EXPECT_NEAR(got[4], i == 6 || c.modality == 2 ? c.spacing : 0.0, 1e-9);
            // Real values: the slice's own, or every slice's in frame order for the multi-frame file.
            std::vector<double> want;
            // Builds the expected values from the source rows. A slice file takes only its own
            // source; the multi-frame file takes all three, from the last to the first when the
            // series runs backwards.
            for (size_t f = 0; f < 3; ++f) {
                const size_t k = backwards && i == 6 ? 2 - f : f;
                if (i == 6 || k == i - 3) want.insert(want.end(), rows[k].begin() + 5, rows[k].end());
            }
            EXPECT_EQ(std::vector<double>(got.begin() + 5, got.end()), want);
        }
    }
}

// Copies of a volume of a CT series keep what it knows of its source (study, frame of reference,
// patient, thickness, rescale pair): exported and read back, each gives back its voxels, axes and
// rescale, and pydicom reads its voxels as the series' Hounsfield units. A volume file loaded into
// a volume of another series leaves nothing of that series.
TEST(VolumeExport, CopiesKeepTheirSourceAndExportItsRealValues) {
    using namespace kestrano::testing;
    TempDir dir;
    const std::string study = NewFixtureUid(), frame = NewFixtureUid();
    std::vector<std::string> sources;
    for (int k = 0; k < 3; ++k) {
        // Slices 3 mm apart with the 2.5 mm thickness of CtSlice, so a copy that put the spacing
        // in place of the thickness would be found out.
        DicomFixture f =
            CtSlice(3.0 * k, {0, 24, 1000, 1024, 1064, 2000, 1030, 1040, 1050, 1060, 1070, 1080}, 4, 3);
        f.values.insert(f.values.end(), {{"0028,1052", "-1024"},
                                         {"0028,1053", "1"},
                                         {"0020,000D", study},
                                         {"0020,0052", frame},
                                         {"0010,0020", "P-9"},
                                         {"0008,0018", NewFixtureUid()}});
        sources.push_back(dir.File("src" + std::to_string(k) + ".dcm"));
        WriteDicom(sources.back(), f);
    }
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(sources, 1, 1, false);
    ASSERT_TRUE(v.data);
    const VOL_DICOM_SOURCE& s = v.header->dicom;
    // The volume itself must have kept its source first, or the copies would have nothing to hand
    // on.
    ASSERT_TRUE(s.rescale);
    ASSERT_EQ(s.studyInstanceUid, study);

    struct Case {
        const char* what;
        std::unique_ptr<VOL_STRUCT> copy;
    };
    // The plain copy has to stay first: it is the one the volume file is loaded into at the end.
    std::vector<Case> cases;
    cases.push_back({"copy", std::make_unique<VOL_STRUCT>(&v)});
    // Starts as a single voxel without a source, so the assignment has to replace the size, the
    // header and the voxels.
    auto assigned = std::make_unique<VOL_STRUCT>(1u, 1u, 1u);
    *assigned = v;
    cases.push_back({"assignment", std::move(assigned)});
    cases.push_back({"ChangeResolution", v.ChangeResolution(2, 1)});
    cases.push_back({"ChangeResolutionDouble", v.ChangeResolutionDouble(2.0, 1.5)});
    cases.push_back({"UpSample", v.UpSample(2)});
    // The same volume twice, which is enough to see whether a fusion hands on the source.
    std::vector<VOL_STRUCT*> pair = {&v, &v};
    cases.push_back({"fusion", std::make_unique<VOL_STRUCT>(&pair, 2)});

    ASSERT_TRUE(HavePython());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.copy && c.copy->header && c.copy->data);
        const VOL_DICOM_SOURCE& d = c.copy->header->dicom;
        EXPECT_EQ(d.studyInstanceUid, study);
        EXPECT_EQ(d.frameOfReferenceUid, frame);
        EXPECT_EQ(d.patientId, "P-9");
        EXPECT_DOUBLE_EQ(d.sliceThickness, 2.5);
        EXPECT_TRUE(d.rescale);
        EXPECT_DOUBLE_EQ(d.rescaleIntercept, -1024);
        EXPECT_DOUBLE_EQ(d.rescaleSlope, 1);

        const std::string name = std::to_string(&c - cases.data()) + ".dcm";
        ASSERT_TRUE(c.copy->ExportMultiFrameFile(dir.path().string() + "/", name));
        VOL_STRUCT back(dir.File(name), "0");
        ASSERT_TRUE(back.header && back.data);
        // Resampling and fusion change the voxels or their number, so the file is compared with
        // the copy it was made from and not with the first volume.
        EXPECT_EQ(VolumeVoxels(back), VolumeVoxels(*c.copy));
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(back.header->axes[a].x, c.copy->header->axes[a].x, 1e-9);
            EXPECT_NEAR(back.header->axes[a].y, c.copy->header->axes[a].y, 1e-9);
            EXPECT_NEAR(back.header->axes[a].z, c.copy->header->axes[a].z, 1e-9);
        }
        EXPECT_DOUBLE_EQ(back.header->dicom.rescaleIntercept, -1024);
        EXPECT_DOUBLE_EQ(back.header->dicom.rescaleSlope, 1);
        bool ok = false;
        const std::string out = RunPythonScript(
            "import pydicom\n"
            "d = pydicom.dcmread(r'''" +
                dir.File(name) +
                "''')\n"
                "print(' '.join(str(int(x)) for x in (d.pixel_array.astype(float) * float(d.RescaleSlope)\n"
                "                                   + float(d.RescaleIntercept)).ravel()))\n",
            dir.path().string(), &ok);
        ASSERT_TRUE(ok) << out;
        std::istringstream words(out);
        std::vector<int> real;
        for (int x; words >> x;) real.push_back(x);
        std::vector<int> want = VolumeVoxels(*c.copy);
        // The rescale pair worked out by hand, with slope 1: voxel 24 has to read as -1000 in
        // pydicom.
        for (int& x : want) x -= 1024;
        EXPECT_EQ(real, want);
    }

    // A volume file holds no DICOM source: loaded into the copy, nothing of the series stays.
    const std::string file = dir.File("volume.3dv");
    ASSERT_TRUE(v.Save(file.c_str()));
    VOL_STRUCT& used = *cases[0].copy;
    ASSERT_TRUE(used.Load(file.c_str()));
    // Taken after the load, since a reference from before would dangle if the load put a new
    // header in place.
    const VOL_DICOM_SOURCE& loaded = used.header->dicom;
    EXPECT_TRUE(loaded.studyInstanceUid.empty());
    EXPECT_TRUE(loaded.patientId.empty());
    EXPECT_FALSE(loaded.rescale);
    EXPECT_EQ(VolumeVoxels(used), VolumeVoxels(v));
}

// An export under its source series' study keeps that study's values (one study, one set of
// values under its UID): single-frame and multi-frame exports of a CT and an MR series whose study
// has them all, and of a CT series whose study has none.
TEST(VolumeExport, KeptStudyKeepsItsValues) {
    using namespace kestrano::testing;
    ASSERT_TRUE(HavePython());
    ASSERT_TRUE(HaveDciodvfy());
    TempDir dir;
    // The study values are pairs of tag and text, added to the source files as they are. The last
    // case leaves out the description and empties the rest, to show that the export does not fill
    // them in.
    struct Case {
        const char* what;
        int modality;
        std::vector<std::pair<std::string, std::string>> study;
    };
    const std::vector<Case> cases = {
        {"CT, every study value",
         1,
         {{"0020,0010", "S-77"},
          {"0008,0050", "ACC-2024-0042"},
          {"0008,0090", "Martin^Claire^^Dr"},
          {"0008,1030", "Thorax abdomen pelvis with contrast"},
          {"0008,0020", "20200102"},
          {"0008,0030", "081500"}}},
        {"MR, every study value",
         2,
         {{"0020,0010", "S-78"},
          {"0008,0050", "ACC-2024-0043"},
          {"0008,0090", "Durand^Paul"},
          {"0008,1030", "Brain"},
          {"0008,0020", "20191231"},
          {"0008,0030", "235959"}}},
        {"CT, empty study values",
         1,
         {{"0020,0010", ""}, {"0008,0050", ""}, {"0008,0090", ""}, {"0008,0020", ""}, {"0008,0030", ""}}},
    };
    // Pairs of a source and an export, gathered over all cases so that Python is started once for
    // the comparison.
    std::string files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "s" + std::to_string(&c - cases.data());
        std::vector<std::string> sources;
        const std::string study = NewFixtureUid();
        for (int k = 0; k < 2; ++k) {
            DicomFixture f =
                c.modality == 1 ? CtSlice(3.0 * k, {0, 24, 1000, 1024, 1064, 2000}) : MrFixture();
            if (c.modality == 2) {
                // Added to the fixture's own values here, not put in their place, so the MR
                // scanning details it brings stay in the files.
                f.columns = 3, f.rows = 2, f.pixels = {0, 24, 100, 124, 164, 200};
                char position[64];
                std::snprintf(position, sizeof position, "0\\0\\%d", 3 * k);
                f.values.insert(f.values.end(), {{"0020,0032", position},
                                                 {"0020,0037", "1\\0\\0\\0\\1\\0"},
                                                 {"0028,0030", "0.8\\0.5"},
                                                 {"0018,0050", "2.5"}});
            }
            f.values.insert(f.values.end(), {{"0020,000D", study}, {"0008,0018", NewFixtureUid()}});
            f.values.insert(f.values.end(), c.study.begin(), c.study.end());
            sources.push_back(dir.File(name + "_" + std::to_string(k) + ".dcm"));
            WriteDicom(sources.back(), f);
        }
        StdRecordingDialogHandler ui;
        VOL_STRUCT v(sources, c.modality, 1, false);
        ASSERT_TRUE(v.data);
        fs::create_directories(dir.File(name));
        ASSERT_TRUE(v.ExportToDicomFiles(dir.File(name)));
        ASSERT_TRUE(v.ExportMultiFrameFile(dir.path().string() + "/", name + "_frames.dcm"));
        // One file of each kind of export: the first slice and the multi-frame file.
        for (const std::string& out : {dir.File(name + "/00001.dcm"), dir.File(name + "_frames.dcm")}) {
            std::string report;
            DciodvfyErrors(out, &report);
            EXPECT_EQ(NewDciodvfyErrors(out, sources[0]), "") << out << "\n" << report;
            files += "(r'''" + sources[0] + "''', r'''" + out + "'''),";
        }
    }
    bool ok = false;
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for s, o in [" +
            files +
            "]:\n"
            "    s, o = pydicom.dcmread(s), pydicom.dcmread(o)\n"
            "    for k in ['StudyInstanceUID', 'StudyDate', 'StudyTime', 'StudyID', 'AccessionNumber',\n"
            "              'ReferringPhysicianName', 'StudyDescription']:\n"
            "        if s.get(k) != o.get(k): print(o.filename, k, repr(s.get(k)), repr(o.get(k)))\n"
            "    if o.SeriesInstanceUID == s.SeriesInstanceUID: print(o.filename, 'series')\n"
            "print('checked')\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    // The script prints a line for any study value that differs and for a series UID that was
    // taken over, then "checked" at its end. Exact equality therefore means that it ran through
    // and found nothing. A value missing on both sides counts as equal, while one missing in the
    // source but written by the export does not.
    EXPECT_EQ(out, "checked\n");
}

// The exports of a series keep what the series held beyond the volume's own fields: the
// manufacturer and patient name whole, its KVP, patient position, body part, position reference
// indicator and acquisition number.
TEST(VolumeExport, ExportsKeepTheSeriesValues) {
    using namespace kestrano::testing;
    TempDir dir;
    const std::string manufacturer = "Acme Medical Systems International";
    const std::string name = "Montgomery-Fitzgerald^Alexandrina^Beatrice";
    struct Value {
        const char* tag;
        std::string value;
    };
    const Value values[] = {{"0008,0070", manufacturer}, {"0010,0010", name},    {"0018,0060", "120"},
                            {"0018,5100", "FFS"},        {"0018,0015", "CHEST"}, {"0020,1040", "XY"},
                            {"0020,0012", "7"}};
    std::vector<std::string> sources;
    for (int k = 0; k < 2; ++k) {
        DicomFixture f = CtSlice(2.0 * k, {0, 24, 1000, 1024, 1064, 2000}, 3, 2);
        // None of these tags is among those CtSlice sets, so no element is given twice.
        for (const Value& v : values) f.values.push_back({v.tag, v.value});
        sources.push_back(dir.File("src" + std::to_string(k) + ".dcm"));
        WriteDicom(sources.back(), f);
    }
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(sources, 1, 1, false);
    ASSERT_TRUE(v.data);
    const fs::path singles = dir.path() / "singles";
    fs::create_directories(singles);
    ASSERT_TRUE(v.ExportToDicomFiles(singles.string()));
    ASSERT_TRUE(v.ExportMultiFrameFile(dir.path().string() + "/", "volume.dcm"));
    // Both kinds of export, the single slices and the multi-frame file, have to carry the same
    // values.
    for (const std::string& file : {SliceFiles(singles, 2)[0], dir.File("volume.dcm")}) {
        SCOPED_TRACE(file);
        // The closing bracket is part of the search, so a value cut short fails: a manufacturer
        // ending after "Systems" would not match "[Acme Medical Systems International]".
        for (const Value& v : values)
            EXPECT_NE(Dump(file, v.tag).find("[" + v.value + "]"), std::string::npos)
                << v.tag << Dump(file, v.tag);
    }
}

// pydicom's CT series of the head: Laterality, Type 2C, is required for a paired body part only,
// so neither the slice files nor the multi-frame file write it (they carry the series' HEAD).
TEST(VolumeExport, AnUnpairedBodyPartGetsNoLaterality) {
    using namespace kestrano::testing;
    ASSERT_TRUE(HaveDciodvfy());
    const fs::path series = PydicomFiles() / "dicomdirtests" / "77654033" / "CT2";
    std::vector<std::string> sources;
    for (const char* name : {"17106", "17136", "17166", "17196"}) sources.push_back((series / name).string());
    // Checked one by one before the read, so that a missing sample is named in the failure.
    for (const std::string& s : sources) ASSERT_TRUE(fs::exists(s)) << s;
    TempDir dir;
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(sources, 1, 1, false);
    ASSERT_TRUE(v.data);
    ASSERT_TRUE(v.ExportToDicomFiles(dir.path().string()));
    ASSERT_TRUE(v.ExportMultiFrameFile(dir.path().string() + "/", "volume.dcm"));
    // Four slices read, so four files, with the multi-frame file added behind them.
    std::vector<std::string> written = SliceFiles(dir.path(), 4);
    written.push_back(dir.File("volume.dcm"));
    for (const std::string& f : written) {
        std::string report;
        DciodvfyErrors(f, &report);
        // Searches the whole report for the word, so a remark about Laterality of any kind fails
        // the test, even one that the source files would draw as well.
        EXPECT_EQ(report.find("Laterality"), std::string::npos) << f << "\n" << report;
        EXPECT_EQ(NewDciodvfyErrors(f, sources[0]), "") << f;
    }
}
