// The prostate segmentation session: defaults and snake parameters, the settings and shape-model
// check on files written by the test, the slices of interest, series loaded from MR slices written
// with DCMTK, and RT structure sets read back with DCMTK itself.
#include <Dicom/dcm_image_list.h>
#include <Dicom/obj_object.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_markov_segmentation.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "program_folder.h"
#include "session_support.h"

using namespace kestrano::testing;
using P = PROSTATE_SEGMENTATION_SESSION;

namespace {

using PixelFn = std::function<int(int x, int y, int z)>;

// Axial MR slices of size x size 1 mm pixels, 1 mm thick, at the given heights (mm), in that file order.
std::vector<std::string> WriteMrSeries(const TempDir& dir, const std::string& prefix,
                                       const std::vector<double>& z, int size, const PixelFn& value) {
    const std::string series = NewFixtureUid();
    std::vector<std::string> files;
    for (size_t k = 0; k < z.size(); ++k) {
        DicomFixture f = MrFixture();
        f.rows = f.columns = static_cast<uint16_t>(size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) f.pixels.push_back(value(x, y, static_cast<int>(k)));
        f.values = {{"0018,0050", "1"},
                    {"0020,0032", "0\\0\\" + std::to_string(z[k])},
                    {"0020,0037", "1\\0\\0\\0\\1\\0"},
                    {"0028,0030", "1\\1"},
                    {"0008,0018", NewFixtureUid()},
                    {"0010,0010", "Doe^John"},
                    {"0020,000D", "1.2.826.0.1.3680043.2.1125.83.1"},
                    {"0020,000E", series},
                    {"0008,0021", "20260102"},
                    {"0008,0031", "101112"},
                    {"0008,103E", "T2 AX"},
                    {"0018,1030", "prostate t2"},
                    {"0020,0013", std::to_string(k + 1)}};
        files.push_back(dir.File(prefix + std::to_string(k) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    return files;
}

int Flat(int, int, int) {
    return 100;
}
// 100 + the file index, so an image tells which file it came from.
int ByFile(int, int, int z) {
    return 100 + z;
}

void PutText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

}  // namespace

TEST(ProstateSession, BothConstructorsGiveTheDefaultsAndTheSnakeItsParameters) {
    P a;
    P b(std::string("unused"));
    for (P* s : {&a, &b}) {
        EXPECT_EQ(s->FirstSlice, -1);
        EXPECT_EQ(s->LastSlice, -1);
        EXPECT_EQ(s->CentralSlice, -1);
        EXPECT_FALSE(s->FirstSliceSet || s->LastSliceSet || s->CentralSliceSet || s->ShowProgress ||
                     s->Silent);
        EXPECT_TRUE(s->SmoothHistogram);
        EXPECT_EQ(s->HistogramWindow, 16);
        EXPECT_EQ(s->ContourStep, 16.0);
        EXPECT_EQ(s->ZoneContourStep, 5.0);
        EXPECT_EQ(s->CentreX, 0.0);
        EXPECT_EQ(s->ReferenceSeries, nullptr);
        EXPECT_FALSE(s->LoadSession());
        EXPECT_FALSE(s->SaveSession());
        ASSERT_NE(s->Snake, nullptr);
        const IPG_SNAKE_PARAMETERS& p = *s->Snake->GetParameters();
        EXPECT_EQ(p.ImageWeight, 0.6);
        EXPECT_EQ(p.CurvatureWeight, 0.3);
        EXPECT_EQ(p.LengthWeight, 1.0);
        EXPECT_EQ(p.Elasticity, 0.05);
        EXPECT_EQ(p.MinDistance, 4.0);
        EXPECT_EQ(p.MaxDistance, 9.0);
        EXPECT_EQ(p.Convergence, 0.1);
        EXPECT_EQ(p.MaxIterations, 1000.0);
        EXPECT_EQ(p.SearchRange, 1);
        EXPECT_EQ(p.GvfMu, 0.1);
        EXPECT_EQ(p.GvfIterations, 3);
    }
}

TEST(ProstateSession, InitializeChecksTheSettingsAndTheModelFiles) {
    // The settings file is the program folder plus the executable's stem plus ".cfg".
    const std::string stem = std::filesystem::path(Std_GetProgramPath()).stem().string();
    const std::string good = "4\t16\n";
    struct Case {
        const char* label;
        const char* dataKey;  // nullptr: the settings file has no key at all
        bool makeFolder;
        const char* meanShape;  // nullptr: no mean-shape file
        bool eigenvectors;
        bool expected;
        // The expected message, after replacing "@" by the program folder.
        const char* message;
    };
    const Case cases[] = {
        {"no keys", nullptr, false, nullptr, true, false,
         "Error! No existing model, file: @ not found or cannot be opened."},
        {"missing data folder", "data/", false, nullptr, true, false,
         "Error! The data directory : @data/ does not exist!"},
        {"no mean shape", "data/", true, nullptr, true, false,
         "Error! No existing model, file: @data/mean.txt not found or cannot be opened."},
        {"bad first line", "data/", true, "4 sixteen\n", true, false,
         "Error while reading file: @data/mean.txt!"},
        {"empty mean shape", "data/", true, "", true, false, "Error while reading file: @data/mean.txt!"},
        {"no eigenvectors", "data/", true, "4\t16\n", false, false,
         "Error! No existing model, file: @data/vectors.txt not found or cannot be opened."},
        {"complete", "data/", true, "4\t16\n0\t0\t0\n", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ProgramFolder program(dir.path());
        const std::string folder = dir.path().string() + "/";
        if (c.dataKey == nullptr)
            PutText(dir.path() / (stem + ".cfg"), "<?xml version=\"1.0\"?>\n<Configuration/>\n");
        else
            PutText(
                dir.path() / (stem + ".cfg"),
                std::string("<?xml version=\"1.0\"?>\n<Configuration><Paths><Data-Folder-Path>") + c.dataKey +
                    "</Data-Folder-Path></Paths><Settings><contour-3D>mean.txt</contour-3D>"
                    "<eigenvalue-3D>values.txt</eigenvalue-3D><eigenvector-3D>vectors.txt</eigenvector-3D>"
                    "</Settings></Configuration>\n");
        const auto data = dir.path() / "data";
        if (c.makeFolder) std::filesystem::create_directory(data);
        if (c.meanShape != nullptr) PutText(data / "mean.txt", c.meanShape);
        if (c.makeFolder) PutText(data / "values.txt", "2\n1.0\n0.5\n");
        if (c.makeFolder && c.eigenvectors) PutText(data / "vectors.txt", "1e0\t0e0\n");
        StdRecordingDialogHandler dialogs;
        P session;
        session.Silent = true;  // Initialize speaks whatever Silent says
        EXPECT_EQ(session.Initialize(), c.expected);
        if (c.expected) {
            EXPECT_TRUE(dialogs.messages.empty());
            EXPECT_EQ(session.ContourModelFile, folder + "data/mean.txt");
            EXPECT_EQ(session.EigenvalueFile, folder + "data/values.txt");
            EXPECT_EQ(session.EigenvectorFile, folder + "data/vectors.txt");
            continue;
        }
        std::string expected = c.message;
        expected.replace(expected.find('@'), 1, folder);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, expected);
        EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
        EXPECT_EQ(dialogs.messages[0].caption, "Information");
        if (std::string(c.label) == "missing data folder") {
            // Created, with no doubled separator; the file fields kept; the next call goes on.
            EXPECT_TRUE(std::filesystem::is_directory(data));
            EXPECT_TRUE(session.ContourModelFile.empty());
            PutText(data / "mean.txt", good);
            PutText(data / "values.txt", "1\n1.0\n");
            PutText(data / "vectors.txt", "1e0\n");
            EXPECT_TRUE(session.Initialize());
        }
    }
}

TEST(ProstateSession, InitializeTakesAModelPathThatIsAFolderForMissing) {
    const std::string stem = std::filesystem::path(Std_GetProgramPath()).stem().string();
    TempDir dir;
    ProgramFolder program(dir.path());
    PutText(dir.path() / (stem + ".cfg"),
            "<?xml version=\"1.0\"?>\n<C><Paths><Data-Folder-Path>d/</Data-Folder-Path></Paths><Settings>"
            "<contour-3D>m</contour-3D><eigenvalue-3D>v</eigenvalue-3D><eigenvector-3D>w</eigenvector-3D>"
            "</Settings></C>\n");
    std::filesystem::create_directories(dir.path() / "d" / "v");
    PutText(dir.path() / "d" / "m", "1\t3\n");
    PutText(dir.path() / "d" / "w", "1e0\n");
    StdRecordingDialogHandler dialogs;
    P session;
    EXPECT_FALSE(session.Initialize());
    EXPECT_TRUE(dialogs.HasMessage("Error! No existing model, file: " + dir.path().string() + "/d/v" +
                                   " not found or cannot be opened."));
}

TEST(ProstateSession, SlicesOfInterest) {
    struct Case {
        int first, central, last;
        bool setAll;
        bool expected;
    };
    const Case cases[] = {
        {2, 5, 9, true, true},  {0, 1, 2, true, true},   {2, 2, 9, true, false},
        {2, 9, 9, true, false}, {2, 5, 10, true, false}, {-1, 5, 9, true, false},
        {5, 4, 9, true, false}, {2, 5, 9, false, false}, {2, 11, 9, true, false},
    };
    P session;
    for (int i = 0; i < 10; ++i) session.Plane1Images.push_back(new DCM_STRUCT(4, 4, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.central << " " << c.last);
        P fresh;
        for (P* s : {&session, &fresh}) {
            s->FirstSliceSet = s->LastSliceSet = s->CentralSliceSet = false;
            s->SetFirstSlice(c.first);
            s->SetLastSlice(c.last);
            if (c.setAll) s->SetCentralSlice(c.central);
        }
        EXPECT_EQ(session.FirstSlice, c.first);
        EXPECT_EQ(session.CheckSlicesOfInterest(), c.expected);
        EXPECT_FALSE(fresh.CheckSlicesOfInterest());  // no image at all
    }
}

TEST(ProstateSession, SilentMutesTheMessages) {
    StdRecordingDialogHandler dialogs;
    P session;
    session.Show_Message("one");
    session.Silent = true;
    session.Show_Message("two");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "one");
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
}

TEST(ProstateSession, SeriesLoadSortAndInformation) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    std::vector<std::string> files = WriteMrSeries(dir, "t2_", {4.0, 0.0, 8.0}, 8, ByFile);
    // A structure set and a file that is no DICOM among them: both skipped.
    DicomFixture rt = RtStructFixture();
    files.insert(files.begin() + 1, dir.File("rs.dcm"));
    WriteDicom(files[1], rt);
    files.push_back(dir.File("junk.dcm"));
    PutText(files.back(), "not a DICOM file");
    P session;
    session.ShowProgress = true;
    EXPECT_FALSE(session.LoadImageSeries(nullptr, &session.T2Images));
    EXPECT_FALSE(session.LoadImageSeries(&files, nullptr));
    const std::vector<std::string> none;
    EXPECT_TRUE(session.LoadImageSeries(&none, &session.T2Images));
    ASSERT_TRUE(session.LoadT2ImageSeries(&files));
    ASSERT_EQ(session.T2Images.size(), 3u);
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Please wait while loading images...");
    EXPECT_EQ(dialogs.waitBars[0]->actions.back(), "Image 4");
    const PROSTATE_SERIES_INFO expected = {"MR",
                                           "Doe^John",
                                           "1.2.826.0.1.3680043.2.1125.83.1",
                                           session.T2SeriesInfo[3],
                                           "2026.01.02",
                                           "10:11:12:00",
                                           "T2 AX",
                                           "prostate t2"};
    EXPECT_EQ(session.T2SeriesInfo, expected);
    EXPECT_FALSE(session.T2SeriesInfo[3].empty());
    EXPECT_TRUE(session.MainSeriesInfo[0].empty());
    EXPECT_FALSE(session.GetSeriesInformation(session.T2Images[0], 4));
    EXPECT_FALSE(session.GetSeriesInformation(nullptr, 0));

    // Files 0, 1, 2 lie at 4, 0 and 8 mm.
    const auto files_ = [&] {
        std::vector<int> k;
        for (DCM_STRUCT* image : session.T2Images) k.push_back(image->Data->GetValue(0, 0) - 100);
        return k;
    };
    struct Case {
        int order;
        std::vector<int> files;
    };
    for (const Case& c : {Case{0, {1, 0, 2}}, Case{1, {2, 0, 1}}, Case{2, {1, 0, 2}}}) {
        EXPECT_TRUE(session.SortImageSeries(&session.T2Images, c.order));
        EXPECT_EQ(files_(), c.files) << c.order;
    }
    EXPECT_FALSE(session.SortImageSeries(nullptr, 0));
    for (const auto& m : dialogs.messages) EXPECT_EQ(m.text.find("Failed to open file"), std::string::npos);
}

namespace {

// The ROI names and the contour points (mm) of an RT structure set, read with DCMTK.
struct RtRead {
    std::string label;
    std::vector<std::string> names;
    std::vector<std::vector<double>> contours;
};

RtRead ReadRt(const std::string& path) {
    RtRead r;
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good());
    DcmDataset* d = file.getDataset();
    OFString text;
    if (d->findAndGetOFString(DCM_StructureSetName, text).good()) r.label = text.c_str();
    DcmSequenceOfItems* rois = nullptr;
    if (d->findAndGetSequence(DCM_StructureSetROISequence, rois).good())
        for (unsigned long i = 0; i < rois->card(); ++i)
            if (rois->getItem(i)->findAndGetOFString(DCM_ROIName, text).good())
                r.names.push_back(text.c_str());
    DcmSequenceOfItems* contours = nullptr;
    if (d->findAndGetSequence(DCM_ROIContourSequence, contours).good())
        for (unsigned long i = 0; i < contours->card(); ++i) {
            DcmSequenceOfItems* items = nullptr;
            if (!contours->getItem(i)->findAndGetSequence(DCM_ContourSequence, items).good()) continue;
            for (unsigned long j = 0; j < items->card(); ++j) {
                std::vector<double> points;
                Float64 v = 0;
                for (unsigned long k = 0; items->getItem(j)->findAndGetFloat64(DCM_ContourData, v, k).good();
                     ++k)
                    points.push_back(v);
                r.contours.push_back(points);
            }
        }
    return r;
}

}  // namespace

TEST(ProstateSession, SavedStructureSetsCarryTheContoursOfTheirList) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    const std::vector<std::string> files = WriteMrSeries(dir, "mr_", {0.0, 2.0, 4.0}, 8, Flat);
    P session;
    session.StructureSetName = "PROSTATE";
    session.StructureSetDescription = "automatic";
    const std::string path = dir.File("out.dcm");
    // Nothing to save: false without a message.
    EXPECT_FALSE(session.SaveSegmentedProstateRTFile(path));
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_TRUE(session.LoadImageSeries(&files, &session.Plane1Images));
    ASSERT_TRUE(session.LoadT2ImageSeries(&files));
    // Images without contours: the message and no file.
    EXPECT_FALSE(session.SaveSegmentedProstateRTFile(path));
    EXPECT_EQ(dialogs.messages.back().text,
              "Saving a DICOM-RT file requires at least one image containing contours!");
    EXPECT_FALSE(std::filesystem::exists(path));

    // One contour on the middle slice; the pixel (x, y) lies at (x, y) mm on 1 mm pixels, z = 2.
    AddObject(session.Plane1Images[1], "Prostate", 0, {{1.0f, 1.0f}, {5.0f, 1.0f}, {5.0f, 4.0f}});
    AddObject(session.T2Images[2], "Peripheral Zone", 1, {{2.0f, 2.0f}, {6.0f, 2.0f}, {6.0f, 6.0f}});
    dialogs.Clear();
    ASSERT_TRUE(session.SaveSegmentedProstateRTFile(path));
    EXPECT_EQ(dialogs.messages.back().text, "File saved successfully!");
    const std::string zones = dir.File("zones.dcm");
    ASSERT_TRUE(session.SaveSegmentedProstateZonesToRTFile(zones));

    const RtRead a = ReadRt(path);
    EXPECT_EQ(a.label, "PROSTATE");
    ASSERT_EQ(a.names, std::vector<std::string>{"Prostate"});
    ASSERT_EQ(a.contours.size(), 1u);
    // The object coordinates are pixel edges: the centre of pixel k, at k mm in the file, is k + 0.5.
    const std::vector<std::pair<double, double>> pixels = {{1, 1}, {5, 1}, {5, 4}};
    ASSERT_EQ(a.contours[0].size(), 9u);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The file's image position (0, 0, 2) plus the pixel offsets along its 1 mm axes.
        EXPECT_NEAR(a.contours[0][3 * i], pixels[i].first - 0.5, 0.01);
        EXPECT_NEAR(a.contours[0][3 * i + 1], pixels[i].second - 0.5, 0.01);
        EXPECT_NEAR(a.contours[0][3 * i + 2], 2.0, 0.01);
    }
    const RtRead b = ReadRt(zones);
    EXPECT_EQ(b.label, "PROSTATE");  // the zonal writer uses the same name fields
    EXPECT_EQ(b.names, std::vector<std::string>{"Peripheral Zone"});

    // A folder that does not exist: the failure message.
    dialogs.Clear();
    EXPECT_FALSE(session.SaveSegmentedProstateRTFile(dir.File("missing/out.dcm")));
    EXPECT_TRUE(dialogs.HasMessage("Failed to save DICOM-RT file!"));
    session.Silent = true;
    dialogs.Clear();
    EXPECT_FALSE(session.SaveSegmentedProstateRTFile(dir.File("missing/out.dcm")));
    EXPECT_FALSE(dialogs.HasMessage("Failed to save DICOM-RT file!"));
}

namespace {

// x + 10 y + 100 z on the voxel (x, y, z) of an axial series (z the file index).
int Ramp(int x, int y, int z) {
    return x + 10 * y + 100 * z;
}

// Sagittal slices 1 mm apart at x = 0, 1, 2 .. mm: rows along y, columns along -z (feet).
std::vector<std::string> WriteSagittalSeries(const TempDir& dir, int count, int size) {
    const std::string series = NewFixtureUid();
    std::vector<std::string> files;
    for (int k = 0; k < count; ++k) {
        DicomFixture f = MrFixture();
        f.rows = f.columns = static_cast<uint16_t>(size);
        for (int i = 0; i < size * size; ++i) f.pixels.push_back(k * 100 + i);
        f.values = {{"0018,0050", "1"},
                    {"0020,0032", std::to_string(1.0 * k) + "\\0\\0"},
                    {"0020,0037", "0\\1\\0\\0\\0\\-1"},
                    {"0028,0030", "1\\1"},
                    {"0008,0018", NewFixtureUid()},
                    {"0020,000E", series},
                    {"0020,0013", std::to_string(k + 1)}};
        files.push_back(dir.File("sag" + std::to_string(k) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    return files;
}

bool Disjoint(const PROSTATE_SERIES& a, const PROSTATE_SERIES& b) {
    for (DCM_STRUCT* x : a)
        for (DCM_STRUCT* y : b)
            if (x == y || x->Data.get() == y->Data.get() || x->Objects.get() == y->Objects.get())
                return false;
    return true;
}

}  // namespace

TEST(ProstateSession, MainSeriesFillsThePlanesWithSeparateImages) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    P session;
    EXPECT_FALSE(session.LoadMainImageSeries());  // no file
    session.MainSeriesFiles = WriteMrSeries(dir, "ax", {0.0, 1.0, 2.0}, 8, Ramp);
    ASSERT_TRUE(session.LoadMainImageSeries());
    EXPECT_EQ(session.MainSeriesInfo[0], "MR");
    ASSERT_EQ(session.Plane1Images.size(), 3u);
    ASSERT_EQ(session.Plane1Copies.size(), 3u);
    EXPECT_TRUE(Disjoint(session.Plane1Images, session.Plane1Copies));
    for (size_t k = 0; k < 3; ++k)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(session.Plane1Images[k]->Data->GetValue(x, y), Ramp(x, y, static_cast<int>(k)));
                ASSERT_EQ(session.Plane1Copies[k]->Data->GetValue(x, y), Ramp(x, y, static_cast<int>(k)));
            }
    // The reslices equal nearest-voxel reslices of a volume of the same files, and hold only
    // values of the series.
    {
        std::vector<DCM_STRUCT*> read;
        for (const std::string& f : session.MainSeriesFiles)
            read.push_back(new DCM_STRUCT(f.c_str(), false, true));
        const VOL_STRUCT volume(&read, 2, 1, false);
        for (DCM_STRUCT* image : read) delete image;
        for (int plane : {2, 3}) {
            const auto direct = volume.GetImagesListFromFastMPR(plane, false, true, false, false);
            ASSERT_NE(direct, nullptr);
            const PROSTATE_SERIES& mine = plane == 2 ? session.Plane2Images : session.Plane3Images;
            ASSERT_EQ(mine.size(), direct->size());
            for (size_t n = 0; n < mine.size(); ++n) {
                const DCM_DATA& a = *mine[n]->Data;
                const DCM_DATA& b = *(*direct)[n]->Data;
                ASSERT_EQ(a.GetNbOfCols(), b.GetNbOfCols());
                ASSERT_EQ(a.GetNbOfRows(), b.GetNbOfRows());
                for (unsigned y = 0; y < a.GetNbOfRows(); ++y)
                    for (unsigned x = 0; x < a.GetNbOfCols(); ++x) {
                        ASSERT_EQ(a.GetValue(x, y), b.GetValue(x, y));
                        const int v = a.GetValue(x, y);
                        ASSERT_TRUE(v % 10 < 8 && v / 10 % 10 < 8 && v / 100 < 3) << v;
                    }
            }
        }
    }
    EXPECT_FALSE(session.Plane3Images.empty());
    EXPECT_TRUE(Disjoint(session.Plane2Images, session.Plane3Images));
    // A contour drawn on a working image leaves its copy alone.
    AddObject(session.Plane1Images[1], "Prostate", 0, {{1.0f, 1.0f}, {4.0f, 1.0f}, {4.0f, 4.0f}});
    EXPECT_EQ(session.Plane1Copies[1]->Objects->GetCount(), 0);

    // Files that are all structure sets keep nothing: true, the lists unchanged.
    const std::string rt = dir.File("rs.dcm");
    WriteDicom(rt, RtStructFixture());
    session.MainSeriesFiles = {rt};
    EXPECT_TRUE(session.LoadMainImageSeries());
    EXPECT_EQ(session.Plane1Images.size(), 3u);
    EXPECT_EQ(session.Plane1Copies.size(), 3u);
    EXPECT_EQ(session.Plane2Images.size(), 8u);  // one per row

    // Discarding frees the auxiliary planes only (ASan checks the frees).
    EXPECT_TRUE(session.DiscardAuxilaryImageSeries());
    EXPECT_TRUE(session.Plane1Copies.empty() && session.Plane2Images.empty() && session.Plane3Images.empty());
    EXPECT_EQ(session.Plane1Images.size(), 3u);
}

TEST(ProstateSession, ANativeSagittalSeriesGivesTwoSeparateAxialReslices) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    P session;
    session.MainSeriesFiles = WriteSagittalSeries(dir, 3, 8);
    ASSERT_TRUE(session.LoadMainImageSeries());
    ASSERT_EQ(session.Plane2Images.size(), 3u);  // the native images
    ASSERT_FALSE(session.Plane1Images.empty());
    ASSERT_EQ(session.Plane1Images.size(), session.Plane1Copies.size());
    EXPECT_FALSE(session.Plane3Images.empty());
    EXPECT_TRUE(Disjoint(session.Plane1Images, session.Plane1Copies));
    for (size_t k = 0; k < session.Plane1Images.size(); ++k) {
        const DCM_DATA& a = *session.Plane1Images[k]->Data;
        const DCM_DATA& b = *session.Plane1Copies[k]->Data;
        ASSERT_EQ(a.GetNbOfCols(), b.GetNbOfCols());
        ASSERT_EQ(a.GetNbOfRows(), b.GetNbOfRows());
        for (unsigned y = 0; y < a.GetNbOfRows(); ++y)
            for (unsigned x = 0; x < a.GetNbOfCols(); ++x) ASSERT_EQ(a.GetValue(x, y), b.GetValue(x, y));
    }
    // Every native pixel value is found in the axial reslices (nearest voxel: no new value).
    std::set<int> values;
    for (DCM_STRUCT* image : session.Plane1Images)
        for (unsigned y = 0; y < image->Data->GetNbOfRows(); ++y)
            for (unsigned x = 0; x < image->Data->GetNbOfCols(); ++x)
                values.insert(image->Data->GetValue(x, y));
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 64; ++i) EXPECT_EQ(values.count(k * 100 + i), 1u) << k << " " << i;
}

TEST(ProstateSession, StructureSetsReadBackAsMainSeriesAndZones) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    const std::string path = dir.File("prostate.dcm");
    {
        P writer;
        writer.Silent = true;
        writer.StructureSetName = "PROSTATE";
        writer.StructureSetDescription = "automatic prostate";
        writer.MainSeriesFiles = WriteMrSeries(dir, "ax", {0.0, 2.0, 4.0}, 8, Ramp);
        ASSERT_TRUE(writer.LoadMainImageSeries());
        AddObject(writer.Plane1Images[2], "Prostate", 0, {{1.0f, 1.0f}, {5.0f, 1.0f}, {5.0f, 4.0f}});
        AddObject(writer.Plane1Images[0], "Transition Zone", 1,
                  {{2.0f, 2.0f}, {6.0f, 2.0f}, {6.0f, 6.0f}, {2.0f, 6.0f}});
        ASSERT_TRUE(writer.SaveSegmentedProstateRTFile(path));
    }
    P session;
    EXPECT_FALSE(session.LoadSegmentedProstateRTFile(dir.File("missing.dcm")));
    ASSERT_TRUE(session.LoadSegmentedProstateRTFile(path));
    ASSERT_EQ(session.Plane1Images.size(), 3u);
    ASSERT_EQ(session.Plane1Copies.size(), 3u);
    EXPECT_EQ(session.MainSeriesInfo[0], "MR");
    struct Case {
        size_t slice;
        const char* name;
        std::vector<std::pair<float, float>> points;
    };
    for (const Case& c : {Case{2, "Prostate", {{1, 1}, {5, 1}, {5, 4}}},
                          Case{0, "Transition Zone", {{2, 2}, {6, 2}, {6, 6}, {2, 6}}}}) {
        ASSERT_EQ(session.Plane1Images[c.slice]->Objects->GetCount(), 1) << c.name;
        OBJ_OBJECT* o = session.Plane1Images[c.slice]->Objects->GetAt(0);
        EXPECT_EQ(o->name, std::string(c.name));
        ASSERT_EQ(o->GetCount(), static_cast<int32_t>(c.points.size()));
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_NEAR(o->GetAt(static_cast<int32_t>(i))->x, c.points[i].first, 1e-3);
            EXPECT_NEAR(o->GetAt(static_cast<int32_t>(i))->y, c.points[i].second, 1e-3);
        }
        EXPECT_EQ(session.Plane1Copies[c.slice]->Objects->GetCount(), 0);  // copies come without contours
    }
    EXPECT_EQ(session.Plane1Images[1]->Objects->GetCount(), 0);

    ASSERT_TRUE(session.LoadZonalSegmentedProstateFromRTFile(path));
    EXPECT_EQ(session.ZonalStructureSetName, "PROSTATE");
    EXPECT_EQ(session.ZonalStructureSetDescription, "automatic prostate");
    EXPECT_EQ(session.T2Images.size(), 3u);
    EXPECT_EQ(session.T2SeriesInfo[0], "MR");
    EXPECT_FALSE(session.LoadZonalSegmentedProstateFromRTFile(dir.File("missing.dcm")));
}

TEST(ProstateSession, AuxiliarySeriesAreAdjustedToTheT2Slices) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    P session;
    const std::vector<std::string> t2 = WriteMrSeries(dir, "t2_", {0.0, 2.0, 4.0, 6.0}, 8, Flat);
    // Two diffusion slices over the same extent, constant 7 and 9.
    const std::vector<std::string> diffusion =
        WriteMrSeries(dir, "dwi", {0.0, 6.0}, 8, [](int, int, int z) { return z == 0 ? 7 : 9; });
    EXPECT_FALSE(session.LoadDiffusionImageSeries(&diffusion));
    EXPECT_TRUE(dialogs.HasMessage("Please load a T2 series first!"));
    EXPECT_FALSE(session.LoadT1MapImageSeries(&diffusion));
    EXPECT_TRUE(session.DiffusionImages.empty() && session.T1MapImages.empty());

    ASSERT_TRUE(session.LoadT2ImageSeries(&t2));
    for (int round = 0; round < 2; ++round) {  // a second load replaces the first
        ASSERT_TRUE(session.LoadDiffusionImageSeries(&diffusion));
        ASSERT_EQ(session.DiffusionImages.size(), 4u);
    }
    EXPECT_EQ(session.SecondSeries, &session.DiffusionImages);
    EXPECT_EQ(session.ReferenceSeries, &session.T2Images);
    EXPECT_EQ(session.DiffusionSeriesInfo[0], "MR");
    ASSERT_TRUE(session.LoadT1MapImageSeries(&diffusion));
    EXPECT_EQ(session.T1MapImages.size(), 4u);
    EXPECT_EQ(session.SecondSeries, &session.T1MapImages);
    // The end slices coincide with the diffusion slices; the middle ones lie between 7 and 9.
    EXPECT_EQ(session.DiffusionImages[0]->Data->GetValue(4, 4), 7);
    EXPECT_EQ(session.DiffusionImages[3]->Data->GetValue(4, 4), 9);
    for (int k = 1; k < 3; ++k) {
        const int v = session.DiffusionImages[k]->Data->GetValue(4, 4);
        EXPECT_TRUE(v >= 7 && v <= 9) << v;
    }
    const int bars =
        static_cast<int>(std::count_if(dialogs.waitBars.begin(), dialogs.waitBars.end(),
                                       [](const auto& b) { return b->title == "Adjustment in progress.."; }));
    EXPECT_EQ(bars, 3);  // shown whatever ShowProgress says
}

namespace {

// An in-memory image of columns x rows pixels of the given sizes (mm), without geometry.
DCM_STRUCT* MakeImage(int columns, int rows, double columnSize, double rowSize) {
    auto* image = new DCM_STRUCT(static_cast<unsigned>(columns), static_cast<unsigned>(rows), nullptr);
    DCM_HEADER* h = image->GetHeaderAddress();
    h->colPixelSize = columnSize;
    h->rowPixelSize = rowSize;
    image->SetBitField(0x4000 | 0x8000, true);
    return image;
}

std::vector<std::pair<float, float>> Points(OBJ_OBJECT* o) {
    std::vector<std::pair<float, float>> p;
    for (int32_t i = 0; i < o->GetCount(); ++i) p.push_back({o->GetAt(i)->x, o->GetAt(i)->y});
    return p;
}

}  // namespace

TEST(ProstateContours, KeepTheGreatestObjectKeepsThoseWithinAThirdOfASquareMillimetre) {
    // Pixels of 0.5 x 0.4 mm (0.2 mm²); a closed polygon covers the pixels of the lattice points on
    // and inside it: 20 x 25 = 500 points (100.0 mm²), one corner cut (99.8), two cut (99.6).
    P session;
    std::unique_ptr<DCM_STRUCT> image(MakeImage(40, 40, 0.5, 0.4));
    AddObject(image.get(), "a", 0, {{3, 2}, {21, 2}, {21, 25}, {20, 25}, {20, 26}, {2, 26}, {2, 3}, {3, 3}});
    AddObject(image.get(), "b", 0, {{2, 2}, {21, 2}, {21, 26}, {2, 26}});
    AddObject(image.get(), "c", 0, {{2, 2}, {21, 2}, {21, 25}, {20, 25}, {20, 26}, {2, 26}});
    for (int32_t i = 0; i < 3; ++i) image->Objects->GetAt(i)->lineType = 0;
    EXPECT_NEAR(image->Objects->GetAt(0)->GetArea(), 99.6, 1e-9);
    EXPECT_NEAR(image->Objects->GetAt(1)->GetArea(), 100.0, 1e-9);
    EXPECT_NEAR(image->Objects->GetAt(2)->GetArea(), 99.8, 1e-9);
    session.KeepTheGreatestObject(image.get());
    std::vector<std::string> names;
    for (int32_t i = 0; i < image->Objects->GetCount(); ++i) names.push_back(image->Objects->GetAt(i)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
}

TEST(ProstateContours, ObjectsGrowAndShrinkByOneMillimetreAlongEachAxis) {
    // 0.5 mm columns, 0.25 mm rows: one millimetre is 2 pixels across and 4 down.
    P session;
    std::unique_ptr<DCM_STRUCT> image(MakeImage(64, 64, 0.5, 0.25));
    StdRecordingDialogHandler dialogs;
    EXPECT_FALSE(session.ModifyObject(image.get(), "Prostate", false));  // no object at all
    EXPECT_FALSE(session.ModifyObject(image.get(), 2, 2, false));
    const std::vector<std::pair<float, float>> start = {{10, 20}, {30, 20}, {20, 10}, {20, 30},
                                                        {20, 20}, {26, 28}, {14, 12}};
    AddObject(image.get(), "Other", 0, start);
    AddObject(image.get(), "Prostate", 0, start);
    EXPECT_FALSE(session.ModifyObject(image.get(), "Missing", false));  // one turn, then false
    // Hand values: g = (20, 20); x' = gx + (x - gx)(d + sx)/d, likewise y, d the distance to g.
    struct Case {
        bool byName;
        int dx, dy;
        bool shrink;
        std::vector<std::pair<float, float>> expected;
    };
    const Case cases[] = {
        {true, 0, 0, false, {{8, 20}, {32, 20}, {20, 6}, {20, 34}, {20, 20}, {27.2f, 31.2f}, {12.8f, 8.8f}}},
        {true,
         0,
         0,
         true,
         {{12, 20}, {28, 20}, {20, 14}, {20, 26}, {20, 20}, {24.8f, 24.8f}, {15.2f, 15.2f}}},
        {false,
         3,
         1,
         false,
         {{7, 20}, {33, 20}, {20, 9}, {20, 31}, {20, 20}, {27.8f, 28.8f}, {12.2f, 11.2f}}},
        {false,
         3,
         1,
         true,
         {{13, 20}, {27, 20}, {20, 11}, {20, 29}, {20, 20}, {24.2f, 27.2f}, {15.8f, 12.8f}}},
    };
    for (const Case& c : cases) {
        // Reset both objects; by name acts on "Prostate", by offsets on the first object.
        for (int32_t i = 0; i < 2; ++i)
            for (size_t k = 0; k < start.size(); ++k) {
                image->Objects->GetAt(i)->GetAt(static_cast<int32_t>(k))->x = start[k].first;
                image->Objects->GetAt(i)->GetAt(static_cast<int32_t>(k))->y = start[k].second;
            }
        ASSERT_TRUE(c.byName ? session.ModifyObject(image.get(), "Prostate", c.shrink)
                             : session.ModifyObject(image.get(), c.dx, c.dy, c.shrink));
        const auto moved = Points(image->Objects->GetAt(c.byName ? 1 : 0));
        const auto still = Points(image->Objects->GetAt(c.byName ? 0 : 1));
        for (size_t k = 0; k < start.size(); ++k) {
            EXPECT_NEAR(moved[k].first, c.expected[k].first, 1e-4) << k;
            EXPECT_NEAR(moved[k].second, c.expected[k].second, 1e-4) << k;
            EXPECT_EQ(still[k], start[k]);
        }
    }
    // MoveObject shifts the first object only.
    session.MoveObject(image.get(), 1, 2, 4, 7);
    EXPECT_EQ(Points(image->Objects->GetAt(0))[0], (std::pair<float, float>{16.0f, 25.0f}));
    EXPECT_TRUE(session.DeleteObject(image.get(), "Prostate"));
    ASSERT_EQ(image->Objects->GetCount(), 1);
    EXPECT_EQ(image->Objects->GetAt(0)->name, "Other");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(ProstateContours, SnapshotsRestoreOnlyTheImagesTheyHold) {
    P session;
    for (int k = 0; k < 10; ++k) session.Plane1Images.push_back(MakeImage(32, 32, 1.0, 1.0));
    for (int k : {1, 4, 7})
        AddObject(session.Plane1Images[k], "Prostate_Auto", k,
                  {{1, 1}, {9, 1}, {9, static_cast<float>(k + 2)}});
    session.BackupProstateModelContours();
    ASSERT_EQ(session.ModelBackup.size(), 3u);
    EXPECT_TRUE(session.SegmentationBackup.empty());
    // Edits after the snapshot: a point moved on 4, an object removed from 7, a contour added on 5.
    session.Plane1Images[4]->Objects->GetAt(0)->GetAt(0)->x = 20;
    session.DeleteObject(session.Plane1Images[7], "Prostate_Auto");
    AddObject(session.Plane1Images[5], "Prostate", 2, {{3, 3}, {6, 3}, {6, 6}});
    // One image first: the snapshot stays as it was, the copy keeps its style.
    session.RestoreProstateModelContoursToImage(session.Plane1Images[4]);
    ASSERT_EQ(session.Plane1Images[4]->Objects->GetCount(), 1);
    EXPECT_TRUE(SameObject(session.Plane1Images[4]->Objects->GetAt(0), session.ModelBackup[1]->GetAt(0)));
    EXPECT_EQ(session.ModelBackup[1]->GetAt(0)->name, "Prostate_Auto");
    EXPECT_EQ(session.Plane1Images[7]->Objects->GetCount(), 0);
    session.RestoreProstateModelContours();
    for (int k : {1, 4, 7}) {
        ASSERT_EQ(session.Plane1Images[k]->Objects->GetCount(), 1) << k;
        OBJ_OBJECT* o = session.Plane1Images[k]->Objects->GetAt(0);
        EXPECT_EQ(Points(o),
                  (std::vector<std::pair<float, float>>{{1, 1}, {9, 1}, {9, static_cast<float>(k + 2)}}));
        EXPECT_EQ(o->GetIma(), session.Plane1Images[k]);
    }
    ASSERT_EQ(session.Plane1Images[5]->Objects->GetCount(), 1);
    EXPECT_EQ(session.Plane1Images[5]->Objects->GetAt(0)->name, "Prostate");
    // Validation restyles every object.
    session.ValidateAllContours(&session.Plane1Images);
    for (int k : {1, 4, 5, 7}) {
        OBJ_OBJECT* o = session.Plane1Images[k]->Objects->GetAt(0);
        EXPECT_EQ(o->name, "Prostate");
        EXPECT_EQ(o->GetLineColor() & 0xFFFFFF, 0x0000FF);
        EXPECT_EQ(o->GetElementColor() & 0xFFFFFF, 0x0000FF);
        EXPECT_EQ(o->elementSize, 1);
        EXPECT_EQ(o->lineWidth, 8.0f);
    }
    session.FreeImageSeries(&session.Plane1Images);
}

TEST(ProstateContours, CopiedObjectsAreProjectedThroughPatientCoordinates) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    P session;
    // An axial slice at z = 5 and a sagittal one through x = 10 (rows along y, columns downwards).
    const std::vector<std::string> axial = WriteMrSeries(dir, "ax", {5.0}, 16, Flat);
    const std::vector<std::string> sagittal = WriteSagittalSeries(dir, 1, 32);
    ASSERT_TRUE(session.LoadImageSeries(&axial, &session.Plane1Images));
    ASSERT_TRUE(session.LoadImageSeries(&sagittal, &session.Plane2Images));
    DCM_STRUCT* source = session.Plane1Images[0];
    DCM_STRUCT* target = session.Plane2Images[0];
    AddObject(source, "Prostate", 0, {{3, 4}, {8, 4}, {8, 9}});
    AddObject(target, "Old", 0, {{1, 1}});
    const PROSTATE_SERIES empty;
    EXPECT_TRUE(session.TransfertObjects(&session.Plane1Images, &empty));
    EXPECT_TRUE(session.TransfertObjects(&empty, &session.Plane2Images));
    EXPECT_FALSE(session.TransfertObjects(nullptr, &session.Plane2Images));
    ASSERT_EQ(target->Objects->GetAt(0)->name, "Old");
    ASSERT_TRUE(session.TransfertObjects(&session.Plane1Images, &session.Plane2Images));
    ASSERT_EQ(target->Objects->GetCount(), 1);
    OBJ_OBJECT* o = target->Objects->GetAt(0);
    EXPECT_EQ(o->name, "Prostate");
    EXPECT_EQ(o->GetIma(), target);
    // By hand: pixel coordinate c lies at the file's position + (c - 0.5) x spacing along its axis;
    // the source point (x, y) is (x - 0.5, y - 0.5, z) with z the source slice's depth, and on the
    // sagittal image (file position (0, 0, 0), rows along +y, columns along -z) its column is
    // (y - 0.5) + 0.5 and its row -z + 0.5.
    const double z = source->GetImagePosition().z;
    const std::vector<std::pair<float, float>> src = {{3, 4}, {8, 4}, {8, 9}};
    ASSERT_EQ(o->GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const double py = src[i].second - 0.5;
        EXPECT_NEAR(o->GetAt(i)->x, py + 0.5, 1e-3) << i;
        EXPECT_NEAR(o->GetAt(i)->y, -z + 0.5, 1e-3) << i;
    }
}

namespace {

// A shape model of 4 slices of 16 ellipse points (mm) around (cx, cy), semi-axes 8 + k and 6 + k
// on slice k; 2 modes. Returns the three paths.
struct ModelFiles {
    std::string mean, values, vectors;
};

ModelFiles WriteModel(const TempDir& dir, double cx, double cy, int slices = 4, double a0 = 8,
                      double b0 = 6) {
    ModelFiles m{dir.File("mean.txt"), dir.File("values.txt"), dir.File("vectors.txt")};
    {
        std::ofstream out(m.mean);
        out << slices << "\t16\n";
        for (int k = 0; k < slices; ++k)
            for (int j = 0; j < 16; ++j) {
                const double a = 2.0 * M_PI * j / 16.0;
                char line[96];
                std::snprintf(line, sizeof line, "%f\t%f\t%f\n", cx + (a0 + k) * std::cos(a),
                              cy + (b0 + k) * std::sin(a), 0.0);
                out << line;
            }
    }
    PutText(m.values, "2\n4.0\n1.0\n");
    std::ofstream out(m.vectors);
    for (int r = 0; r < 3 * slices * 16; ++r) out << "1.000000e-02\t-2.000000e-02\n";
    return m;
}

// Point k of model slice m as the model holds it (pixels on 1 mm pixels).
std::pair<float, float> ModelPoint(double cx, double cy, int m, int j) {
    const double a = 2.0 * M_PI * j / 16.0;
    return {static_cast<float>(cx + (8 + m) * std::cos(a)), static_cast<float>(cy + (6 + m) * std::sin(a))};
}

// The points moved one unit radially from their mean (1 mm pixels), computed here by hand.
std::vector<std::pair<float, float>> Grown(const std::vector<std::pair<float, float>>& p) {
    double gx = 0, gy = 0;
    for (const auto& [x, y] : p) gx += x, gy += y;
    gx /= p.size();
    gy /= p.size();
    std::vector<std::pair<float, float>> out;
    for (const auto& [x, y] : p) {
        const double d = std::hypot(x - gx, y - gy);
        out.push_back({static_cast<float>(x + (x - gx) / d), static_cast<float>(y + (y - gy) / d)});
    }
    return out;
}

void ExpectPoints(OBJ_OBJECT* o, const std::vector<std::pair<float, float>>& expected, double tolerance) {
    ASSERT_EQ(o->GetCount(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(o->GetAt(static_cast<int32_t>(i))->x, expected[i].first, tolerance) << i;
        EXPECT_NEAR(o->GetAt(static_cast<int32_t>(i))->y, expected[i].second, tolerance) << i;
    }
}

std::vector<double> Heights(int n) {
    std::vector<double> z;
    for (int k = 0; k < n; ++k) z.push_back(k);
    return z;
}

}  // namespace

TEST(ProstateModel, DisplayModelSpreadsTheModelSlicesOverTheSlicesOfInterest) {
    TempDir dir;
    StdRecordingDialogHandler dialogs;
    P session;
    session.MainSeriesFiles = WriteMrSeries(dir, "ax", Heights(20), 64, Flat);
    ASSERT_TRUE(session.LoadImageSeries(&session.MainSeriesFiles, &session.Plane1Images));
    VOL_STRUCT volume(&session.Plane1Images, 2, 1, false);
    const ModelFiles files = WriteModel(dir, 32.0, 30.0);
    VPG_DEFORMABLE_SURFACE model(files.mean.c_str(), files.values.c_str(), files.vectors.c_str(), &volume, 10,
                                 19);
    ASSERT_EQ(model.GetnbImages(), 4);
    EXPECT_FALSE(session.DisplayModel(nullptr, &session.Plane1Images, 10, 19));
    EXPECT_FALSE(session.DisplayModel(&model, &session.Plane1Images, 10, 20));  // beyond the series
    ASSERT_TRUE(session.DisplayModel(&model, &session.Plane1Images, 10, 19));
    const auto slice = [&](int m) {
        std::vector<std::pair<float, float>> p;
        for (int j = 0; j < 16; ++j) p.push_back(ModelPoint(32.0, 30.0, m, j));
        return p;
    };
    // Step 3: model slices 0, 1, 2 on 10, 13, 16, grown copies between, slice 3 on 19.
    const int modelOf[20] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3};
    const bool grown[20] = {false, false, false, false, false, false, false, false, false, false,
                            false, true,  true,  false, true,  true,  false, true,  true,  false};
    for (int z = 0; z < 20; ++z) {
        SCOPED_TRACE(z);
        DCM_STRUCT* image = session.Plane1Images[static_cast<size_t>(z)];
        if (modelOf[z] < 0) {
            EXPECT_EQ(image->Objects->GetCount(), 0);
            continue;
        }
        ASSERT_EQ(image->Objects->GetCount(), 1);
        OBJ_OBJECT* o = image->Objects->GetAt(0);
        EXPECT_EQ(o->name, "Prostate_Auto");
        EXPECT_EQ(o->GetLineColor() & 0xFFFFFF, 0x0000FF);
        EXPECT_EQ(o->lineWidth, 8.0f);
        ExpectPoints(o, grown[z] ? Grown(slice(modelOf[z])) : slice(modelOf[z]), 1e-3);
    }

    // A one-slice model lands unchanged on every slice of interest.
    TempDir one;
    const ModelFiles single = WriteModel(one, 20.0, 20.0, 1);
    VPG_DEFORMABLE_SURFACE flat(single.mean.c_str(), single.values.c_str(), single.vectors.c_str(), &volume,
                                2, 5);
    ASSERT_EQ(flat.GetnbImages(), 1);
    ASSERT_TRUE(session.DisplayModel(&flat, &session.Plane1Images, 2, 5));
    for (int z = 0; z < 8; ++z) {
        const bool expected = z >= 2 && z <= 5;
        ASSERT_EQ(session.Plane1Images[static_cast<size_t>(z)]->Objects->GetCount(), expected ? 1 : 0) << z;
        if (expected) {
            std::vector<std::pair<float, float>> p;
            for (int j = 0; j < 16; ++j) p.push_back(ModelPoint(20.0, 20.0, 0, j));
            ExpectPoints(session.Plane1Images[static_cast<size_t>(z)]->Objects->GetAt(0), p, 1e-3);
        }
    }
}

TEST(ProstateModel, CentresAndTheReticule) {
    P session;
    for (int k = 0; k < 6; ++k) session.Plane1Images.push_back(MakeImage(64, 64, 1.0, 1.0));
    EXPECT_FALSE(session.CenterContour(nullptr, 1, 1));
    // The box of (2, 2) .. (6, 8) has its centre at (4, 5): every point moves by (16, 25).
    OBJ_OBJECT* o =
        AddObject(session.Plane1Images[2], "Prostate_Auto", 0, {{2.5f, 2}, {6, 2}, {6, 8.7f}, {2, 8}});
    ASSERT_TRUE(session.CenterContour(o, 20, 30));
    ExpectPoints(o, {{18.5f, 27}, {22, 27}, {22, 33.7f}, {18, 33}}, 1e-5);

    // Recentring stops before LastSlice; FirstSlice = LastSlice recentres nothing.
    OBJ_OBJECT* other = AddObject(session.Plane1Images[4], "Prostate_Auto", 0, {{2, 2}, {6, 2}, {6, 8}});
    session.SetFirstSlice(2);
    session.SetLastSlice(2);
    session.CenterProstate(40, 40);
    ExpectPoints(o, {{18.5f, 27}, {22, 27}, {22, 33.7f}, {18, 33}}, 1e-5);
    session.SetLastSlice(4);
    session.CenterProstate(40, 40);
    // Box of the truncated points now (18, 27) .. (22, 33), centre (20, 30).
    ExpectPoints(o, {{38.5f, 37}, {42, 37}, {42, 43.7f}, {38, 43}}, 1e-5);
    ExpectPoints(other, {{2, 2}, {6, 2}, {6, 8}}, 0);

    // The reticule's centre of gravity, on the central slice only when the slices are valid.
    session.CentreX = 7;
    session.CentreY = 9;
    EXPECT_FALSE(session.GetCentralROIGravityCenter());
    session.SetCentralSlice(3);
    EXPECT_TRUE(session.GetCentralROIGravityCenter());  // no reticule: unchanged
    EXPECT_EQ(session.CentreX, 7);
    AddObject(session.Plane1Images[3], "RETICUL___ROI___QUORVEL", 0,
              {{10, 10}, {20, 10}, {20, 16}, {10, 16}});
    EXPECT_TRUE(session.GetCentralROIGravityCenter());
    EXPECT_DOUBLE_EQ(session.CentreX, 15);
    EXPECT_DOUBLE_EQ(session.CentreY, 13);
}

TEST(ProstateModel, SmartAutoGMMinitTakesTheModesAroundTheLocalMean) {
    P session;
    // Grey level 100 near (2, 2, 1) and 300 elsewhere: the clipped 11 x 11 x 11 box around (2, 2, 1)
    // holds 8 x 8 pixels of each of 3 slices, 100 inside 0..4 x 0..4 (25 a slice), else 300.
    for (int k = 0; k < 3; ++k) {
        DCM_STRUCT* image = MakeImage(20, 20, 1.0, 1.0);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) image->Data->SetValue(x, y, x <= 4 && y <= 4 ? 100 : 300);
        session.Plane1Images.push_back(image);
    }
    // Mean (25 x 100 + 39 x 300) / 64 = 221.875.
    struct Case {
        std::vector<double> seconds;
        int chosen;  // -1: none
    };
    const Case cases[] = {
        {{50, 150, 220, 400}, 2}, {{221.875 - 1, 221.875 + 1.5, 500}, -1},
        {{10, 50, 221}, -1},      {{0, 200, 230, 243.75, 900}, 2},  // 200 and 243.75 tie: the later wins
        {{0, 221.875, 900}, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> modes;
        for (double s : c.seconds) modes.insert(modes.end(), {s / 10.0, s, s * 2.0});
        const std::vector<double> got =
            session.SmartAutoGMMinit(modes.data(), static_cast<int>(c.seconds.size()), 2, 2, 1);
        if (c.chosen < 0) {
            EXPECT_TRUE(got.empty()) << c.seconds[0];
            continue;
        }
        const std::vector<double> expected(modes.begin() + 3 * (c.chosen - 1),
                                           modes.begin() + 3 * (c.chosen + 2));
        EXPECT_EQ(got, expected) << c.seconds[0];
    }
    EXPECT_TRUE(session.SmartAutoGMMinit(nullptr, 3, 2, 2, 1).empty());
}

namespace {

// The T2 phantom: 12 axial 64 x 64 slices of 1 mm, an ellipsoid centred on (32, 32, 6) with
// semi-axes 14, 11 and 7 (voxels) at about 600, the rest about 200, and a brighter band (about 1000)
// across rows 12 to 14, all with noise of +-40.
constexpr double kA = 14, kB = 11, kC = 7;

bool InEllipsoid(int x, int y, int z) {
    const double u = (x - 32) / kA, v = (y - 32) / kB, w = (z - 6) / kC;
    return u * u + v * v + w * w <= 1.0;
}

struct Phantom {
    TempDir dir;
    ModelFiles model;
    P session;
    StdRecordingDialogHandler dialogs;
    Phantom() {
        std::mt19937 random(83);
        std::uniform_int_distribution<int> noise(-40, 40);
        std::vector<int> values(12 * 64 * 64);
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    values[(z * 64 + y) * 64 + x] = (InEllipsoid(x, y, z) ? 600
                                                     : y >= 12 && y <= 14 ? 1000
                                                                          : 200) +
                                                    noise(random);
        session.MainSeriesFiles = WriteMrSeries(
            dir, "t2_", Heights(12), 64, [&](int x, int y, int z) { return values[(z * 64 + y) * 64 + x]; });
        model = WriteModel(dir, 0.0, 0.0, 4, 10.0, 8.0);
        session.Silent = true;
        session.ContourModelFile = model.mean;
        session.EigenvalueFile = model.values;
        session.EigenvectorFile = model.vectors;
        EXPECT_TRUE(session.LoadMainImageSeries());
        session.SetFirstSlice(2);
        session.SetCentralSlice(6);
        session.SetLastSlice(10);
        // The reticule at the centre of the central slice.
        AddObject(session.Plane1Images[6], "RETICUL___ROI___QUORVEL", 0,
                  {{28, 28}, {36, 28}, {36, 36}, {28, 36}});
        EXPECT_TRUE(session.GetCentralROIGravityCenter());
        SetRoi();
    }
    // The VOI box (10, 10) .. (54, 54).
    void SetRoi() {
        session.RoiImage = std::make_unique<DCM_STRUCT>(44u, 44u, nullptr);
        session.RoiImage->Data->SetRoi(10, 10);
    }
};

}  // namespace

TEST(ProstateMarkov, TheVolumeOfInterestAndItsLabels) {
    Phantom ph;
    P& s = ph.session;
    // The model contours first, as the Markov path draws them.
    PROSTATE_SERIES interest(s.Plane1Images.begin() + 2, s.Plane1Images.begin() + 11);
    VOL_STRUCT volume(&interest, 2, 1, false);
    VPG_DEFORMABLE_SURFACE model(ph.model.mean.c_str(), ph.model.values.c_str(), ph.model.vectors.c_str(),
                                 &volume, 2, 10);
    model.CenterX = s.CentreX;
    model.CenterY = s.CentreY;
    ASSERT_TRUE(s.CenterContour3D(&model, s.CentreX, s.CentreY));
    ASSERT_TRUE(s.DisplayModel(&model, &s.Plane1Images, 2, 10));
    std::unique_ptr<VOL_STRUCT> smoothed, masked;
    ASSERT_TRUE(s.CreateVOIProstate(&interest, &volume, smoothed, masked));
    EXPECT_EQ(s.RoiImage, nullptr);                                           // released once used
    EXPECT_FALSE(s.CreateVOIProstate(&interest, &volume, smoothed, masked));  // a new box is needed
    EXPECT_EQ(s.VoiCorner.x, 10);
    EXPECT_EQ(s.VoiFarCorner.y, 54);
    ASSERT_EQ(s.VoiSizeX, 45);
    ASSERT_EQ(s.VoiSizeY, 45);
    ASSERT_EQ(s.VoiSizeZ, 9);
    EXPECT_EQ(s.SliceMasks.size(), 9u);

    // The smoothed volume equals the Gaussian filter run directly on the box copied here.
    VOL_STRUCT box(45, 45, 9);
    box.modality = 2;
    for (int k = 0; k < 9; ++k)
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 45; ++x)
                box.data->SetValue(x, y, k, volume.data->GetValue(x + 10, y + 10, k));
    box.data->SetMinMax();
    VOL_STRUCT direct(&box);
    VPG_FILTER_PROCESSING filter(&box);
    filter.SetVolOut(&direct);
    filter.SetTools(32);
    filter.SetGaussParameters(3, 3, 3, 5.0);
    ASSERT_NE(filter.Apply(), 0);
    size_t inside = 0;
    for (int k = 0; k < 9; ++k)
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 45; ++x) {
                ASSERT_EQ(smoothed->data->GetValue(x, y, k), direct.data->GetValue(x, y, k));
                const int16_t label = s.InitialLabels[static_cast<size_t>(x + 45 * (y + 45 * k))];
                ASSERT_TRUE(label == 1 || label == -1);
                // Outside the widened model: -1 in both; inside: the smoothed value.
                ASSERT_EQ(masked->data->GetValue(x, y, k), label == 1 ? direct.data->GetValue(x, y, k) : -1);
                inside += label == 1;
            }
    // The widened model covers the ellipsoid's centre and not the box's corners.
    EXPECT_EQ(s.InitialLabels[static_cast<size_t>(22 + 45 * (22 + 45 * 4))], 1);
    EXPECT_EQ(s.InitialLabels[0], -1);
    EXPECT_GT(inside, 0u);
}

TEST(ProstateMarkov, TheMultiparametricPathPlacesTheModelOnTheT2Slices) {
    Phantom ph;
    P& s = ph.session;
    EXPECT_FALSE(s.InitializeMultiparametricProstateSegmentation());  // no T2 series yet
    for (DCM_STRUCT* image : s.Plane1Images) s.T2Images.push_back(new DCM_STRUCT(*image, false));
    ph.SetRoi();
    ASSERT_TRUE(s.InitializeMultiparametricProstateSegmentation());
    ASSERT_TRUE(s.ShapeModel);
    ASSERT_TRUE(s.MarkovInput);
    EXPECT_EQ(s.VoiSizeZ, 9);
    for (int z = 2; z <= 10; ++z) EXPECT_FALSE(s.T2Images[z]->Objects->GetCount() == 0) << z;
    EXPECT_EQ(s.T2Images[0]->Objects->GetCount(), 0);
    // The box is used up: a second run has no volume of interest to make.
    EXPECT_FALSE(s.InitializeMultiparametricProstateSegmentation());
}

TEST(ProstateMarkov, TheMarkovPathSegmentsThePhantom) {
    Phantom ph;
    P& s = ph.session;
    AddObject(s.Plane1Images[0], "Keep me", 0, {{1, 1}, {3, 1}, {3, 3}});
    ASSERT_TRUE(s.InitializeMarkovSegmentation());
    EXPECT_GT(s.ClassCount, 0);
    EXPECT_EQ(s.InterestImages, nullptr);
    ASSERT_TRUE(s.DoMarkovSegmentation());
    s.MarkovMorphoProcessing();
    EXPECT_EQ(s.MarkovMask, nullptr);
    // One "Prostate" contour per slice of interest; on the slices traced from the labels (the three
    // at each end keep the model's: TheEndSlicesOfInterestKeepTheModelContour), its mask against
    // the ellipsoid's section.
    long both = 0, mine = 0, truth = 0;
    for (int z = 2; z <= 10; ++z) {
        DCM_STRUCT* image = s.Plane1Images[static_cast<size_t>(z)];
        ASSERT_GE(image->Objects->GetCount(), 1) << z;
        for (int32_t i = 0; i < image->Objects->GetCount(); ++i)
            EXPECT_EQ(image->Objects->GetAt(i)->name, "Prostate");
        if (z < 5 || z > 7) continue;
        std::unique_ptr<DCM_STRUCT> mask = image->Objects->GetBinaryImage();
        ASSERT_NE(mask, nullptr);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool a = mask->Data->GetValue(x, y) == 0x1000001;
                const bool b = InEllipsoid(x, y, z);
                both += a && b;
                mine += a;
                truth += b;
            }
    }
    const double dice = 2.0 * both / static_cast<double>(mine + truth);
    EXPECT_GE(dice, 0.8) << dice;
    // Slices outside the range keep their contours.
    ASSERT_EQ(s.Plane1Images[0]->Objects->GetCount(), 1);
    EXPECT_EQ(s.Plane1Images[0]->Objects->GetAt(0)->name, "Keep me");
    EXPECT_EQ(s.Plane1Images[11]->Objects->GetCount(), 0);
    s.CleanUpProstateSegmentationData();
    EXPECT_TRUE(s.Markov == nullptr && s.MarkovLabels == nullptr && s.MarkovInput == nullptr &&
                s.ShapeModel == nullptr && s.Histogram == nullptr && s.SliceMasks.empty());
    EXPECT_FALSE(s.DoMarkovSegmentation());
}

TEST(ProstateMarkov, TheEndSlicesOfInterestKeepTheModelContour) {
    // The 3D opening clears the band of its element's radius (3 voxels) along the borders of the
    // volume of interest: the first and last three slices of interest come out empty, are found
    // heterogeneous and take the model's contour, restyled; the slices between are traced from
    // the labels.
    Phantom ph;
    P& s = ph.session;
    ASSERT_TRUE(s.InitializeMarkovSegmentation());
    ASSERT_TRUE(s.DoMarkovSegmentation());
    std::vector<std::vector<std::pair<float, float>>> model(11);
    for (int z = 2; z <= 10; ++z) {
        OBJ_OBJECT* o = s.Plane1Images[static_cast<size_t>(z)]->Objects->GetObject("Prostate_Auto");
        ASSERT_NE(o, nullptr) << z;
        model[static_cast<size_t>(z)] = Points(o);
    }
    s.MarkovMorphoProcessing();
    for (int z = 2; z <= 10; ++z) {
        SCOPED_TRACE(z);
        DCM_STRUCT* image = s.Plane1Images[static_cast<size_t>(z)];
        ASSERT_EQ(image->Objects->GetCount(), 1);
        OBJ_OBJECT* o = image->Objects->GetAt(0);
        EXPECT_EQ(o->name, "Prostate");
        EXPECT_EQ(o->lineWidth, 8.0f);
        const bool end = z <= 4 || z >= 8;
        EXPECT_EQ(Points(o) == model[static_cast<size_t>(z)], end);
    }
}

TEST(ProstateMarkov, ModesTheModelCannotRunOnAreNoSegmentation) {
    // A class of no spread (a flat region of interest gives one): the model refuses to run and the
    // labels keep the grey values they were copied from, so the path must stop there.
    std::vector<double> modes;  // outlives the session's model, which reads it
    Phantom ph;
    P& s = ph.session;
    ASSERT_TRUE(s.InitializeMarkovSegmentation());
    ASSERT_GT(s.ClassCount, 0);
    modes.assign(3 * static_cast<size_t>(s.ClassCount), 100.0);
    modes[2] = 0.0;
    s.Markov = std::make_unique<VPG_MARKOV_SEGMENTATION>(s.MarkovInput.get(), s.MarkovLabels.get(),
                                                         s.InitialLabels.data(), modes.data(), s.ClassCount);
    EXPECT_FALSE(s.DoMarkovSegmentation());
}

TEST(ProstateMarkov, InvalidSlicesCreateNothing) {
    Phantom ph;
    P& s = ph.session;
    s.SetCentralSlice(10);  // equal to the last
    EXPECT_TRUE(s.InitializeMarkovSegmentation());
    EXPECT_TRUE(s.InterestVolume == nullptr && s.ShapeModel == nullptr && s.Markov == nullptr);
    for (DCM_STRUCT* image : s.Plane1Images)
        for (int32_t i = 0; i < image->Objects->GetCount(); ++i)
            EXPECT_NE(image->Objects->GetAt(i)->name, "Prostate_Auto");
    s.MarkovMorphoProcessing();  // nothing to do
    EXPECT_FALSE(s.DoMarkovSegmentation());
    // Without a box the path stops with false.
    s.SetCentralSlice(6);
    s.RoiImage.reset();
    EXPECT_FALSE(s.InitializeMarkovSegmentation());
    EXPECT_EQ(s.Markov, nullptr);
}

TEST(ProstateMarkov, HeterogeneousSlicesAndTheSnake) {
    struct Case {
        int zeros;
        bool expected;
    };
    P session;
    for (const Case& c : {Case{24, false}, Case{25, true}, Case{0, false}, Case{361, true}}) {
        std::unique_ptr<DCM_STRUCT> image(MakeImage(40, 30, 1.0, 1.0));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) image->Data->SetValue(x, y, 5);
        // Zeros inside the 19 x 19 window around (20, 15), plus zeros outside it that do not count.
        int placed = 0;
        for (int y = 6; y <= 24 && placed < c.zeros; ++y)
            for (int x = 11; x <= 29 && placed < c.zeros; ++x, ++placed) image->Data->SetValue(x, y, 0);
        for (int x = 0; x < 40; ++x) image->Data->SetValue(x, 0, 0);
        EXPECT_EQ(session.IsImageHeterogeneous(image.get()), c.expected) << c.zeros;
    }

    // A slice whose Markov result is heterogeneous keeps the model contour, restyled.
    Phantom ph;
    P& s = ph.session;
    ASSERT_TRUE(s.InitializeMarkovSegmentation());
    ASSERT_TRUE(s.DoMarkovSegmentation());
    OBJ_OBJECT* model = s.Plane1Images[3]->Objects->GetObject("Prostate_Auto");
    ASSERT_NE(model, nullptr);
    const auto modelPoints = Points(model);
    // Labels of slice 3 (index 1) cleared: the mask's centre is empty.
    for (int y = 0; y < s.VoiSizeY; ++y)
        for (int x = 0; x < s.VoiSizeX; ++x) s.MarkovLabels->data->SetValue(x, y, 1, -1);
    s.MarkovMorphoProcessing();
    ASSERT_EQ(s.Plane1Images[3]->Objects->GetCount(), 1);
    OBJ_OBJECT* kept = s.Plane1Images[3]->Objects->GetAt(0);
    EXPECT_EQ(kept->name, "Prostate");
    EXPECT_EQ(kept->lineWidth, 8.0f);
    EXPECT_EQ(kept->GetIma(), s.Plane1Images[3]);
    EXPECT_EQ(Points(kept), modelPoints);

    // The snake runs once over the slices held, then both are gone.
    s.InterestImages =
        std::make_unique<PROSTATE_SERIES>(s.Plane1Images.begin() + 2, s.Plane1Images.begin() + 4);
    EXPECT_TRUE(s.DeformContour2D());
    EXPECT_TRUE(s.Snake == nullptr && s.InterestImages == nullptr);
    EXPECT_FALSE(s.DeformContour2D());
    bool bar = false;
    for (const auto& b : ph.dialogs.waitBars) bar = bar || b->title == "contour update in progress...";
    EXPECT_TRUE(bar);
}
