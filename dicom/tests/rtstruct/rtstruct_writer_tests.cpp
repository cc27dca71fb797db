// The RT Structure Set writer: drawn objects on DCMTK-written CT slices saved as a structure set,
// read back by DCMTK (the oracle for every value), dcmdump, dciodvfy and the own RT reader.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "rt_slices.h"
#include "validators.h"

namespace fs = std::filesystem;
using namespace kestrano::testing;

namespace {

// Slices written by DCMTK and loaded as images: 16 x 16, spacing 0.8 (rows) x 0.7 (columns), axial,
// slice i at z = i x 2.5.
struct Slices {
    // Members are destroyed in reverse order of declaration, so the images go first and the folder
    // with the files they were loaded from goes last.
    TempDir dir;
    // One study, one series and one frame of reference are shared by all slices of a set. The
    // tests compare these strings with the UIDs the writer puts into its references.
    std::string study = NewFixtureUid(), series = NewFixtureUid(), frame = NewFixtureUid();
    // Runs parallel to images: sops[i] is the SOP Instance UID written into the file of images[i].
    // Tests use the index as the slice number, so both must grow together.
    std::vector<std::string> sops;
    std::vector<std::unique_ptr<DCM_STRUCT>> images;

    // Hands out borrowed pointers in slice order. The list is a snapshot: after an entry of images
    // has been replaced, as the round trip test does, it has to be taken again.
    std::vector<DCM_STRUCT*> List() const {
        std::vector<DCM_STRUCT*> list;
        for (const auto& image : images) list.push_back(image.get());
        return list;
    }
};

// The fixture is taken by value because its size is overwritten here. Whatever modality is passed
// in, the slices are 16 x 16, carry the values below and share one study, series and frame.
std::unique_ptr<Slices> MakeSlices(int count, DicomFixture fixture = CtFixture()) {
    auto s = std::make_unique<Slices>();
    fixture.rows = fixture.columns = 16;
    for (int i = 0; i < count; ++i) {
        // A fresh copy for each slice. Appending to the common fixture instead would pile up the
        // UIDs and positions of the earlier slices in the later files.
        DicomFixture f = fixture;
        s->sops.push_back(NewFixtureUid());
        // Row and column spacing differ on purpose of the geometry: a mix-up of the two axes
        // changes the coordinates. The same goes for the unequal x and y of the origin, and only z
        // depends on the slice index.
        f.values.insert(f.values.end(), {{"0008,0018", s->sops.back()},
                                         {"0020,000D", s->study},
                                         {"0020,000E", s->series},
                                         {"0020,0052", s->frame},
                                         {"0010,0030", "19700506"},
                                         {"0010,0040", "M"},
                                         {"0028,0030", "0.8\\0.7"},
                                         {"0018,0050", "2.5"},
                                         {"0020,0037", "1\\0\\0\\0\\1\\0"},
                                         {"0020,0032", "-10.5\\-20.25\\" + std::to_string(i * kThickness)}});
        const std::string path = s->dir.File("CT" + std::to_string(i) + ".dcm");
        WriteDicom(path, f);
        s->images.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, false));
        // An EXPECT, since gtest's ASSERT macros return without a value and so do not compile in a
        // function that returns one. A slice that fails to load is therefore reported but still
        // joins the list.
        EXPECT_TRUE(s->images.back()->IsOk());
    }
    return s;
}

// Points are in pixel coordinates of the image, and their order is the order of the contour. The
// object goes into the image's own list; the returned pointer is there to let a caller add more
// elements afterwards.
OBJ_OBJECT* AddObject(DCM_STRUCT& image, const std::string& name, unsigned char r, unsigned char g,
                      unsigned char b, const std::vector<std::pair<float, float>>& points) {
    auto* object = new OBJ_OBJECT(&image);
    object->SetName(name);
    object->SetLineColor(r, g, b);
    for (const auto& [x, y] : points) object->Add(new OBJ_ELEMENT(x, y));
    image.Objects->Add(object);
    return object;
}

// Draws an object whose elements carry a ready position in space instead of a pixel position: x
// and y stay 0, pt3D holds the point and is3D marks it as valid. The colour is always red, and the
// object is already in the image's list when its points are added.
OBJ_OBJECT* AddStoredObject(DCM_STRUCT& image, const std::string& name,
                            const std::vector<MTH_3D_DOUBLE>& points) {
    OBJ_OBJECT* object = AddObject(image, name, 255, 0, 0, {});
    for (const MTH_3D_DOUBLE& p : points) {
        auto* element = new OBJ_ELEMENT(0.0f, 0.0f);
        element->pt3D = p;
        element->is3D = true;
        object->Add(element);
    }
    return object;
}

// The coordinates are multiples of 1/8, which a float holds exactly, so differences seen after a
// round trip come from the conversion and the decimal text, not from the input.
const std::vector<std::pair<float, float>> kTriangle = {{3.25f, 4.5f}, {10.75f, 4.5f}, {7.0f, 12.125f}};

// Joins all components of a value with backslashes and drops the padding, so "KORV DENE " in the
// file compares equal to "KORV DENE". An absent element and an empty one both give an empty
// string; Length tells them apart.
std::string Text(DcmItem& item, const DcmTagKey& key) {
    OFString v;
    item.findAndGetOFStringArray(key, v);
    return v.c_str();
}

// Raw length of an element of the item (-1 when absent).
long Length(DcmItem& item, const DcmTagKey& key) {
    // The length includes the pad byte: 0 means present but empty, which is what the type 2 checks
    // need to tell from a missing element.
    DcmElement* element = nullptr;
    return item.findAndGetElement(key, element).good() ? static_cast<long>(element->getLength()) : -1;
}

// The items belong to the dataset, so the pointers are good only as long as the file object lives.
// A missing sequence and one without items both give an empty list; a test that needs the
// difference has to ask for the sequence itself.
std::vector<DcmItem*> Items(DcmItem& item, const DcmTagKey& key) {
    std::vector<DcmItem*> items;
    DcmSequenceOfItems* sequence = nullptr;
    if (item.findAndGetSequence(key, sequence).good() && sequence != nullptr)
        for (unsigned long i = 0; i < sequence->card(); ++i) items.push_back(sequence->getItem(i));
    return items;
}

// Runs a command and returns what it prints, with the error stream folded in because the tools may
// report their complaints there. The exit status is dropped, so callers judge by the text; a pipe
// that cannot be opened gives an empty string.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

// Lists files and folders directly inside the folder, without descending. The order of a directory
// listing is unspecified, so callers rely on the count or on there being a single entry.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Slices 0 to 2 carry Prostate; Rectum and Prostate (twice on slice 0); Bladder, the stored-position
// triangle among them; slice 3 carries nothing.
struct WrittenSet {
    // Four images for three that get objects: the spare one shows that an image without objects is
    // not referenced. The written file lies in the folder of these slices, so it lasts as long as
    // this struct.
    std::unique_ptr<Slices> slices = MakeSlices(4);
    std::string path;
};

std::unique_ptr<WrittenSet> WriteSet() {
    auto w = std::make_unique<WrittenSet>();
    std::vector<std::unique_ptr<DCM_STRUCT>>& im = w->slices->images;
    AddObject(*im[0], "Prostate", 255, 128, 0, kTriangle);
    // A second object of the same name, black and with four points. The colour tells whether the
    // ROI keeps its first object's colour, and the point count tells the two contours of slice 0
    // apart.
    AddObject(*im[0], "Prostate", 0, 0, 0, {{1, 1}, {2, 1}, {2, 2}, {1, 2}});
    AddObject(*im[1], "Rectum", 0, 255, 0, kTriangle);
    AddObject(*im[1], "Prostate", 255, 128, 0, kTriangle);
    // The z of 40 lies far off the plane of slice 2. Finding 40 in the file proves that stored
    // positions are not recomputed from the image they are drawn on.
    AddStoredObject(*im[2], "Bladder", {{12.5, -3.25, 40}, {13, -3.25, 40}, {13, -2, 40}});
    DCM_RTSTRUCT rt;
    w->path = w->slices->dir.File("RS.dcm");
    // The recorder is not passed to the writer, so it has to be alive before the save for messages
    // to reach it.
    StdRecordingDialogHandler dialogs;
    EXPECT_TRUE(rt.SaveFileRT(w->slices->dir.path().string() + "/", "RS.dcm", w->slices->List()));
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    return w;
}

}  // namespace

TEST(RtStructWriter, RoisContoursAndReferencesReadByDcmtk) {
    const auto w = WriteSet();
    const Slices& s = *w->slices;
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(w->path.c_str()).good());
    DcmDataset& d = *file.getDataset();
    DcmItem& meta = *file.getMetaInfo();

    EXPECT_EQ(Text(meta, DCM_MediaStorageSOPClassUID), "1.2.840.10008.5.1.4.1.1.481.3");
    // The file meta information repeats the dataset's instance UID, and the two must agree.
    EXPECT_EQ(Text(meta, DCM_MediaStorageSOPInstanceUID), Text(d, DCM_SOPInstanceUID));
    EXPECT_EQ(Text(d, DCM_SOPClassUID), "1.2.840.10008.5.1.4.1.1.481.3");
    const std::string seriesUid = Text(d, DCM_SeriesInstanceUID);
    EXPECT_TRUE(Dcm_IsValidUid(seriesUid)) << seriesUid;
    // The structure set belongs to the study of the images but forms a series of its own, so it
    // must not reuse the UID of the CT series.
    EXPECT_NE(seriesUid, s.series);
    // Patient and study values are those of the CT slices. The date of the structure set is
    // compared with the same fixed day as the study date, so the result must not depend on the day
    // the test runs.
    const std::pair<DcmTagKey, std::string> values[] = {
        {DCM_Modality, "RTSTRUCT"},
        {DCM_Manufacturer, "KORV DENE"},
        {DCM_SeriesDescription, "QUORVEL RTSS"},
        {DCM_ManufacturerModelName, "QUORVEL"},
        {DCM_PatientName, "Test^Patient"},
        {DCM_PatientID, "KESTRANO-1"},
        {DCM_PatientBirthDate, "19700506"},
        {DCM_PatientSex, "M"},
        {DCM_StudyInstanceUID, s.study},
        {DCM_StudyDate, "20150312"},
        {DCM_StructureSetLabel, "Explicit RT"},
        {DCM_StructureSetName, "Explicit RT Structures"},
        {DCM_StructureSetDate, "20150312"},
    };
    for (const auto& [key, value] : values) EXPECT_EQ(Text(d, key), value) << DcmTag(key).getTagName();

    // References: the study's class UID without its stray blank; one Contour Image item per image
    // that carries objects, none for the last image.
    const auto frames = Items(d, DCM_ReferencedFrameOfReferenceSequence);
    // The size checks are ASSERTs because the next lines index into the lists; a wrong count has
    // to end the test before that.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Text(*frames[0], DCM_FrameOfReferenceUID), s.frame);
    const auto studies = Items(*frames[0], DCM_RTReferencedStudySequence);
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(Text(*studies[0], DCM_ReferencedSOPClassUID), "1.2.840.10008.3.1.2.3.2");
    // The UID has 23 characters and takes one pad byte to reach the even length 24.
    EXPECT_EQ(Length(*studies[0], DCM_ReferencedSOPClassUID), 24);
    EXPECT_EQ(Text(*studies[0], DCM_ReferencedSOPInstanceUID), s.study);
    const auto series = Items(*studies[0], DCM_RTReferencedSeriesSequence);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(Text(*series[0], DCM_SeriesInstanceUID), s.series);
    const auto images = Items(*series[0], DCM_ContourImageSequence);
    ASSERT_EQ(images.size(), 3u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(Text(*images[i], DCM_ReferencedSOPClassUID), "1.2.840.10008.5.1.4.1.1.2");
        EXPECT_EQ(Text(*images[i], DCM_ReferencedSOPInstanceUID), s.sops[i]);
    }

    // ROIs from 0 in order of first appearance; a name is an SH label, never an interpreted type.
    const auto rois = Items(d, DCM_StructureSetROISequence);
    const auto observations = Items(d, DCM_RTROIObservationsSequence);
    const auto contours = Items(d, DCM_ROIContourSequence);
    const std::vector<std::string> names = {"Prostate", "Rectum", "Bladder"};
    ASSERT_EQ(rois.size(), 3u);
    ASSERT_EQ(observations.size(), 3u);
    ASSERT_EQ(contours.size(), 3u);
    for (size_t k = 0; k < names.size(); ++k) {
        // The three sequences are linked by number, not by position: the observation and the
        // contour item both point back to the ROI Number. Here number and position coincide, so k
        // serves for both.
        EXPECT_EQ(Text(*rois[k], DCM_ROINumber), std::to_string(k));
        EXPECT_EQ(Text(*rois[k], DCM_ROIName), names[k]);
        EXPECT_EQ(Text(*rois[k], DCM_ReferencedFrameOfReferenceUID), s.frame);
        EXPECT_EQ(Text(*rois[k], DCM_ROIGenerationAlgorithm), "MANUAL");
        EXPECT_EQ(Text(*observations[k], DCM_ObservationNumber), std::to_string(k));
        EXPECT_EQ(Text(*observations[k], DCM_ReferencedROINumber), std::to_string(k));
        EXPECT_EQ(Text(*observations[k], DCM_ROIObservationLabel), names[k]);
        // Zero, not -1: the element has to be there with no value.
        EXPECT_EQ(Length(*observations[k], DCM_RTROIInterpretedType), 0);
        EXPECT_EQ(Text(*contours[k], DCM_ReferencedROINumber), std::to_string(k));
    }
    // The colour of a ROI is its first object's; two objects of one name on one image are two
    // contours of that image.
    EXPECT_EQ(Text(*contours[0], DCM_ROIDisplayColor), "255\\128\\0");
    const auto prostate = Items(*contours[0], DCM_ContourSequence);
    ASSERT_EQ(prostate.size(), 3u);
    // Contours follow image order and, within an image, the order in which the objects were added:
    // triangle and square on slice 0, then the triangle on slice 1. That gives 3, 4 and 3 points.
    const std::string onImage[] = {s.sops[0], s.sops[0], s.sops[1]};
    const long points[] = {3, 4, 3};
    for (size_t c = 0; c < prostate.size(); ++c) {
        const auto image = Items(*prostate[c], DCM_ContourImageSequence);
        ASSERT_EQ(image.size(), 1u);
        EXPECT_EQ(Text(*image[0], DCM_ReferencedSOPInstanceUID), onImage[c]);
        EXPECT_EQ(Length(*image[0], DCM_ReferencedFrameNumber), -1);  // single-frame images
        EXPECT_EQ(Text(*prostate[c], DCM_ContourGeometricType), "CLOSED_PLANAR");
        EXPECT_EQ(Text(*prostate[c], DCM_NumberOfContourPoints), std::to_string(points[c]));
    }
    // Stored positions are written as they are, five decimals.
    const auto bladder = Items(*contours[2], DCM_ContourSequence);
    ASSERT_EQ(bladder.size(), 1u);
    EXPECT_EQ(Text(*bladder[0], DCM_ContourData),
              "12.50000\\-3.25000\\40.00000\\13.00000\\-3.25000\\40.00000\\13.00000\\-2.00000\\40.00000");
    EXPECT_EQ(Text(*bladder[0], DCM_NumberOfContourPoints), "3");
}

TEST(RtStructWriter, DcmdumpAndDciodvfyFindTheEncodingSound) {
    const auto w = WriteSet();
    // The option -dc turns off DCMTK's automatic correction, so lengths and padding appear as
    // stored. With +E even a damaged file is dumped, which leaves text to look at when a check
    // fails. Lines starting with "E:" and "W:" are DCMTK's error and warning messages.
    const std::string dump = Shell("dcmdump -dc +E " + w->path);
    EXPECT_EQ(dump.find("E:"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("W:"), std::string::npos) << dump;
    // Values as stored: padded to even length.
    for (const char* line :
         {"(3006,0026) LO [Prostate]", "(3006,0022) IS [0 ]", "(3006,0022) IS [2 ]",
          "(3006,002a) IS [255\\128\\0 ]", "(3006,0042) CS [CLOSED_PLANAR ]", "(0008,0070) LO [KORV DENE ]",
          "(3006,0085) SH [Bladder ]", "(3006,00a4) CS (no value available)", "(3006,00a6) PN [  ]"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;

    // "command -v" prints the path of a tool it finds and nothing otherwise, so empty output means
    // the validator is not installed. Without this check a missing tool could pass for a report
    // without complaints.
    ASSERT_FALSE(Shell("command -v dciodvfy").empty()) << "dciodvfy is missing: scripts/setup.sh installs it";
    const std::string report = Shell("dciodvfy " + w->path);
    // Complaints about attributes the writer does not produce are expected; none about encoding.
    for (const char* word : {"Bad Value", "Invalid", "Value length", "odd length", "padding", "VR",
                             "not a valid UID", "leading zero", "delimit", "Item", "Length"}) {
        // Collects the full report lines that contain the word. With the word at 20 and the
        // newline before it at 14, the line starts at 15. On the first line rfind gives npos, and
        // npos + 1 wraps to 0. A line holding the word twice is listed twice, which does not
        // change the verdict.
        std::string found;
        for (size_t p = report.find(word); p != std::string::npos; p = report.find(word, p + 1)) {
            const size_t start = report.rfind('\n', p) + 1;
            found += report.substr(start, report.find('\n', p) - start) + "\n";
        }
        EXPECT_TRUE(found.empty()) << found << "\nwhole report:\n" << report;
    }
}

TEST(RtStructWriter, RoundTripThroughTheReader) {
    auto s = MakeSlices(3);
    struct Drawn {
        int slice;
        std::string name;
        unsigned char rgb[3];
        std::vector<std::pair<float, float>> points;
    };
    // Entry i describes slice i. The comparison further down looks entries up by slice number, so
    // the order must stay that way and each slice needs exactly one entry.
    const std::vector<Drawn> drawn = {
        {0, "Liver", {255, 0, 0}, kTriangle},
        {1, "Liver", {255, 0, 0}, {{0.5f, 0.5f}, {15.5f, 0.5f}, {15.5f, 15.5f}, {0.5f, 15.5f}}},
        {2,
         "Spine",
         {10, 20, 30},
         {{5.125f, 6.375f}, {9.0f, 6.0f}, {8.0f, 11.0f}, {4.0f, 10.0f}, {4.5f, 7.25f}}},
    };
    // The last slice is drawn on a copy, as processing hands images on: it lies on the same plane.
    const std::unique_ptr<DCM_STRUCT> source = std::move(s->images[2]);
    // The copy takes the place of the original before anything is drawn, so the object of slice 2
    // exists on the copy alone. List() is called after this and picks up the new pointer.
    s->images[2] = std::make_unique<DCM_STRUCT>(*source, true);
    for (const Drawn& o : drawn)
        AddObject(*s->images[o.slice], o.name, o.rgb[0], o.rgb[1], o.rgb[2], o.points);
    StdRecordingDialogHandler dialogs;
    DCM_RTSTRUCT writer;
    // Saved without an extension; the file is opened again below as "structures.dcm".
    ASSERT_TRUE(writer.SaveFileRT(s->dir.path().string() + "/", "structures", s->List()));

    auto rtImage = std::make_unique<DCM_STRUCT>(s->dir.File("structures.dcm").c_str(), true, true);
    ASSERT_TRUE(rtImage->IsOk());
    DCM_RTSTRUCT* rt = rtImage->GetRTStruct();
    ASSERT_NE(rt, nullptr);
    rt->SetOnDelete(true);
    ASSERT_TRUE(rt->ReadRTOutlines());
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    // Names read back as written, without the padding of odd lengths.
    auto unpadded = [](std::string name) { return name; };
    ASSERT_EQ(rt->GetRoiNames().size(), 2u);
    // The lambda returns its argument unchanged, so the reader itself has to deliver the names
    // without padding: both have five letters and are stored with a pad space.
    EXPECT_EQ(unpadded(rt->GetRoiNames()[0]), "Liver");
    EXPECT_EQ(unpadded(rt->GetRoiNames()[1]), "Spine");
    ASSERT_EQ(rt->GetSizeList(), 3);
    for (int i = 0; i < rt->GetSizeList(); ++i) {
        DCM_STRUCT* image = rt->GetStructureDicom(i);
        const std::string sop = image->GetHeaderAddress()->sopInstanceUid;
        // Images are matched to slices by SOP Instance UID, so the order in which the reader lists
        // them does not matter. An unknown UID gives the index 3, and the ASSERT below stops
        // before drawn is read past its end.
        const int slice = static_cast<int>(std::find(s->sops.begin(), s->sops.end(), sop) - s->sops.begin());
        ASSERT_LT(slice, 3);
        SCOPED_TRACE("slice " + std::to_string(slice));
        const Drawn& o = drawn[static_cast<size_t>(slice)];
        ASSERT_EQ(image->Objects->GetCount(), 1);
        OBJ_OBJECT* object = image->Objects->GetAt(0);
        EXPECT_EQ(unpadded(object->GetName()), o.name);
        // Red sits in the lowest byte: 10, 20, 30 becomes 0x1E140A. The mask drops whatever the
        // colour value holds above its 24 bits.
        EXPECT_EQ(object->GetLineColor() & 0xFFFFFF, o.rgb[0] | o.rgb[1] << 8 | o.rgb[2] << 16);
        ASSERT_EQ(static_cast<size_t>(object->GetCount()), o.points.size());
        for (int32_t p = 0; p < object->GetCount(); ++p) {
            const OBJ_ELEMENT* point = object->GetAt(p);
            // The points went from pixels to millimetres with five decimals and back. Rounding
            // costs at most 0.000005 mm, which at a spacing of 0.7 mm is under 0.00001 pixel, so
            // 1e-4 leaves room for float arithmetic as well.
            EXPECT_NEAR(point->x, o.points[static_cast<size_t>(p)].first, 1e-4);
            EXPECT_NEAR(point->y, o.points[static_cast<size_t>(p)].second, 1e-4);
            // On the file's own plane: its Image Position z, not the loader's corner half a slice on.
            EXPECT_NEAR(point->pt3D.z, slice * kThickness, 1e-4);
        }
    }
}

TEST(RtStructWriter, FileNames) {
    struct Case {
        const char* name;
        const char* written;  // null: "RTSTRUCT" + SOP Instance UID + ".dcm"
    };
    // The extension test is case-sensitive: ".DCM" does not count and gets ".dcm" added. An empty
    // name lets the writer build one from the UID it generates.
    const Case cases[] = {
        {"contours.dcm", "contours.dcm"},
        {"contours", "contours.dcm"},
        {"contours.DCM", "contours.DCM.dcm"},
        {"", nullptr},
    };
    // The same drawn image serves all four saves, so saving must leave the objects in place.
    auto s = MakeSlices(1);
    AddObject(*s->images[0], "GTV", 255, 0, 0, kTriangle);
    std::set<std::string> seriesUids;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        // A new folder for each case, apart from the CT files, so that the single entry found must
        // be the written file.
        TempDir out;
        DCM_RTSTRUCT rt;
        ASSERT_TRUE(rt.SaveFileRT(out.path().string() + "/", c.name, s->List()));
        const std::vector<std::string> entries = Entries(out.path());
        ASSERT_EQ(entries.size(), 1u);  // no temporary or scratch file left
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(out.File(entries[0]).c_str()).good());
        // The UID is made during the save and cannot be known beforehand, so the expected name is
        // taken from the file's own dataset.
        const std::string expected = c.written != nullptr
                                         ? c.written
                                         : "RTSTRUCT" + Text(*file.getDataset(), DCM_SOPInstanceUID) + ".dcm";
        EXPECT_EQ(entries[0], expected);
        seriesUids.insert(Text(*file.getDataset(), DCM_SeriesInstanceUID));
    }
    EXPECT_EQ(seriesUids.size(), 4u);  // a series of its own for every file
}

TEST(RtStructWriter, NumbersOfManyRoisAndLongNames) {
    auto s = MakeSlices(1);
    // Twelve names take the numbers into two digits. Sorting by name would put R10 right after R1
    // and shift the numbers, so this also pins the order of first appearance.
    for (int k = 0; k < 12; ++k) AddObject(*s->images[0], "R" + std::to_string(k), 255, 0, 0, kTriangle);
    AddObject(*s->images[0], "Seminal vesicles left", 255, 0, 0, kTriangle);
    DCM_RTSTRUCT rt;
    rt.SetStructureSetLabel(std::string(80, 'L'));
    StdRecordingDialogHandler dialogs;
    ASSERT_TRUE(rt.SaveFileRT(s->dir.path().string() + "/", "many.dcm", s->List()));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(s->dir.File("many.dcm").c_str()).good());
    DcmDataset& d = *file.getDataset();
    // The label is an SH value with a limit of 16 characters, so 80 letters are cut and the save
    // still succeeds.
    EXPECT_EQ(Text(d, DCM_StructureSetLabel), std::string(16, 'L'));
    const auto rois = Items(d, DCM_StructureSetROISequence);
    const auto observations = Items(d, DCM_RTROIObservationsSequence);
    ASSERT_EQ(rois.size(), 13u);
    ASSERT_EQ(observations.size(), 13u);
    for (size_t k = 0; k < rois.size(); ++k) {
        EXPECT_EQ(Text(*rois[k], DCM_ROINumber), std::to_string(k));
        EXPECT_EQ(Text(*observations[k], DCM_ObservationNumber), std::to_string(k));
    }
    EXPECT_EQ(Text(*rois[12], DCM_ROIName), "Seminal vesicles left");
    // The same name appears twice with different limits: all 21 characters fit the LO of the ROI
    // Name, while the SH label keeps the first 16, which end exactly after "vesicles".
    EXPECT_EQ(Text(*observations[12], DCM_ROIObservationLabel), "Seminal vesicles");
}

TEST(RtStructWriter, LongContours) {
    struct Case {
        const char* what;
        int points;
        bool saved;
        // Digits expected after the decimal point of the first coordinate; unused when the save is
        // refused.
        size_t decimals;
    };
    // At five decimals a point takes three numbers of 10 characters and three separators: 2000 x
    // 33 - 1 = 65999, beyond the limit of 65534. At four decimals it is 2000 x 30 - 1 = 59999,
    // which fits. For 6000 points even whole numbers need 6000 x 15 - 1 = 89999, so the save must
    // fail.
    const Case cases[] = {
        {"2,000 points of 33 characters: four decimals", 2000, true, 4},
        {"too long at every precision", 6000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = MakeSlices(1);
        std::vector<MTH_3D_DOUBLE> points;
        // The small step in x makes each point different without changing the width of its text,
        // so the lengths worked out above hold for the whole contour.
        for (int p = 0; p < c.points; ++p)
            points.emplace_back(-123.456789 - p * 1e-3, -234.567891, -345.678912);
        AddStoredObject(*s->images[0], "Body", points);
        TempDir out;
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt;
        EXPECT_EQ(rt.SaveFileRT(out.path().string() + "/", "long.dcm", s->List()), c.saved);
        if (!c.saved) {
            // A refused contour fails the whole save: no file with a shortened or missing contour
            // may appear, and the one message has to name the ROI.
            EXPECT_TRUE(Entries(out.path()).empty());
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_NE(dialogs.messages[0].text.find("\"Body\""), std::string::npos)
                << dialogs.messages[0].text;
            EXPECT_EQ(dialogs.messages[0].caption, "Error");
            continue;
        }
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(out.File("long.dcm").c_str()).good());
        const auto contours =
            Items(*Items(*file.getDataset(), DCM_ROIContourSequence).at(0), DCM_ContourSequence);
        ASSERT_EQ(contours.size(), 1u);
        DcmElement* data = nullptr;
        ASSERT_TRUE(contours[0]->findAndGetElement(DCM_ContourData, data).good());
        EXPECT_EQ(data->getVM(), static_cast<unsigned long>(3 * c.points));
        // Contour Data has a 16-bit length field in explicit VR, and lengths are even, so 65534 is
        // the largest one possible.
        EXPECT_LE(data->getLength(), 65534u);
        const std::string text = Text(*contours[0], DCM_ContourData);
        // The first number is -123.456789, rounded and not cut: at four decimals its fraction is
        // 4568.
        EXPECT_EQ(text.substr(0, text.find('\\')), "-123." + std::string("4568").substr(0, c.decimals));
        Float64 last = 0;
        // The position counts from 0, so 3 x 2000 - 3 = 5997 is the x of the last point. Its value
        // shows that the contour is complete to the end; four decimals are off by at most 0.00005,
        // within the tolerance.
        ASSERT_TRUE(contours[0]->findAndGetFloat64(DCM_ContourData, last, 3 * c.points - 3).good());
        EXPECT_NEAR(last, points.back().x, 1e-4);
    }
}

TEST(RtStructWriter, FailuresLeaveNothing) {
    auto ct = MakeSlices(1);
    AddObject(*ct->images[0], "GTV", 255, 0, 0, kTriangle);
    auto nm = MakeSlices(1, NmFixture());
    AddObject(*nm->images[0], "GTV", 255, 0, 0, kTriangle);
    struct Case {
        const char* what;
        const Slices* slices;
        // Three kinds of expectation: a text that must match exactly, an empty string for a
        // refusal without a message, and "?" for exactly one message of any wording.
        std::string message;
    };
    // This folder only serves as the parent of the missing one. Its path is needed before the
    // table of cases because the expected message contains it.
    TempDir out;
    const std::string folder = out.path().string() + "/";
    const Case cases[] = {
        {"missing folder", ct.get(), "The folder " + folder + "missing/ does not exist !"},
        {"first image NM", nm.get(), ""},
        {"target taken by a folder", ct.get(), "?"},
        {"unwritable folder", ct.get(), "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        if (what == "unwritable folder" && geteuid() == 0) continue;  // root writes anywhere
        TempDir target;
        std::string into = target.path().string() + "/";
        if (what == "missing folder") into = folder + "missing/";
        // A folder with the name of the target file stands in the way of the writer. It has to
        // survive, which is why this case expects one entry instead of none.
        if (what == "target taken by a folder") fs::create_directory(target.File("rt.dcm"));
        // Read and execute without write: the folder can be entered and listed, but no file can be
        // created in it.
        if (what == "unwritable folder")
            fs::permissions(target.path(), fs::perms::owner_read | fs::perms::owner_exec);
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt;
        EXPECT_FALSE(rt.SaveFileRT(into, "rt.dcm", c.slices->List()));
        // Rights are given back right after the save, ahead of the ASSERTs that may leave the
        // test, so that the folder can be cleared away in any case.
        if (what == "unwritable folder") fs::permissions(target.path(), fs::perms::owner_all);
        // For the missing folder the parent is listed, which shows that the writer did not create
        // the folder either.
        const std::vector<std::string> entries =
            Entries(what == "missing folder" ? out.path() : target.path());
        EXPECT_EQ(entries.size(), what == "target taken by a folder" ? 1u : 0u);
        if (c.message == "?") {
            // The reason, whatever the system calls it.
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].caption, "Error");
        } else if (c.message.empty()) {
            // A first image of an unsuitable modality is refused through the return value alone.
            EXPECT_TRUE(dialogs.messages.empty());
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, c.message);
            EXPECT_EQ(dialogs.messages[0].caption, "Error");
        }
    }

    // The element table decides every VR: a tag it does not list fails the save.
    {
        // The path has to be set up before it is read, since the test copies the table it points
        // to and later puts this same path back.
        DCM_STRUCT::InitDataPath();
        const std::string table = DCM_STRUCT::DataPath;
        std::ifstream in(table);
        std::string line, kept;
        // Copies the table except for the lines of (3006,0050), Contour Data. Calling rfind with
        // position 0 is a test for "starts with", so the tag is matched at the beginning of a line
        // only.
        while (std::getline(in, line))
            if (line.rfind("0x3006;0x0050", 0) != 0) kept += line + "\n";
        TempDir tables, target;
        WriteText(tables.path() / "dicom.dat", kept);
        DCM_STRUCT::DataPath = tables.File("dicom.dat");
        DCM_RTSTRUCT rt;
        const bool saved = rt.SaveFileRT(target.path().string() + "/", "rt.dcm", ct->List());
        // DataPath is static and shared by the whole process. It goes back before the checks, and
        // the save of the empty set below already needs the full table.
        DCM_STRUCT::DataPath = table;
        EXPECT_FALSE(saved);
        EXPECT_TRUE(Entries(target.path()).empty());
    }

    // No drawn object at all: a file DCMTK reads, whose sequences hold no item.
    auto empty = MakeSlices(2);
    DCM_RTSTRUCT rt;
    StdRecordingDialogHandler dialogs;
    ASSERT_TRUE(rt.SaveFileRT(empty->dir.path().string() + "/", "empty.dcm", empty->List()));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(empty->dir.File("empty.dcm").c_str()).good());
    DcmDataset& d = *file.getDataset();
    for (const DcmTagKey& key :
         {DCM_StructureSetROISequence, DCM_ROIContourSequence, DCM_RTROIObservationsSequence}) {
        // Asks DCMTK for the sequence directly, because Items gives the same empty list for a
        // missing sequence. Here it must be present and hold zero items.
        DcmSequenceOfItems* sequence = nullptr;
        ASSERT_TRUE(d.findAndGetSequence(key, sequence).good()) << DcmTag(key).getTagName();
        EXPECT_EQ(sequence->card(), 0u) << DcmTag(key).getTagName();
    }
    DcmItem* frame = nullptr;
    DcmItem* study = nullptr;
    DcmItem* series = nullptr;
    // The reference chain from frame to study to series keeps its items even without any object;
    // only the image list at its end is empty.
    ASSERT_TRUE(d.findAndGetSequenceItem(DCM_ReferencedFrameOfReferenceSequence, frame).good());
    ASSERT_TRUE(frame->findAndGetSequenceItem(DCM_RTReferencedStudySequence, study).good());
    ASSERT_TRUE(study->findAndGetSequenceItem(DCM_RTReferencedSeriesSequence, series).good());
    EXPECT_TRUE(Items(*series, DCM_ContourImageSequence).empty());
}

TEST(RtStructWriter, CoordinateTexts) {
    struct Case {
        double value;
        const char* text;
    };
    // Numbers have five decimals but at most ten significant digits: 123456.123456 has six before
    // the point, so four decimals count (.1235) and a zero fills up. 0.015625 is 1/64, exact in
    // binary, so it is a true tie; rounding to even would give 0.01562. Eleven digits before the
    // point switch to exponent form.
    const Case cases[] = {
        {0.5, "0.50000"},
        {-3.25, "-3.25000"},
        {-0.000004, "0.00000"},  // rounds to zero: no sign
        {0.015625, "0.01563"},   // an exact half: away from zero
        {-0.015625, "-0.01563"},
        {99999.999996, "100000.00000"},   // the carry reaches the integer part
        {123456.123456, "123456.12350"},  // ten significant digits, then zeros
        {-1234567890.4, "-1234567890.00000"},
        {12345678901.0, "1.234567890e+10"},
    };
    std::vector<MTH_3D_DOUBLE> points;
    // The value is repeated in x, y and z, so one contour point stands for one case, and case i is
    // point i.
    for (const Case& c : cases) points.emplace_back(c.value, c.value, c.value);
    auto s = MakeSlices(1);
    AddStoredObject(*s->images[0], "Body", points);
    DCM_RTSTRUCT rt;
    ASSERT_TRUE(rt.SaveFileRT(s->dir.path().string() + "/", "texts.dcm", s->List()));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(s->dir.File("texts.dcm").c_str()).good());
    const auto contours =
        Items(*Items(*file.getDataset(), DCM_ROIContourSequence).at(0), DCM_ContourSequence);
    ASSERT_EQ(contours.size(), 1u);
    DcmElement* data = nullptr;
    ASSERT_TRUE(contours[0]->findAndGetElement(DCM_ContourData, data).good());
    // Component 3 x i + 1 is the y of point i, counted from 0; for the third case, i = 2, that is
    // component 7.
    for (size_t i = 0; i < std::size(cases); ++i) {
        OFString value;
        ASSERT_TRUE(data->getOFString(value, static_cast<unsigned long>(3 * i + 1)).good());
        EXPECT_EQ(std::string(value.c_str()), cases[i].text) << cases[i].value;
    }
}

namespace {

// The raw bytes of the first ROI Name of a file.
std::string RawRoiName(const std::string& path) {
    DcmFileFormat file;
    // Failures come back as marker texts that match no expected name, so the caller's comparison
    // fails and shows which step went wrong.
    if (file.loadFile(path.c_str()).bad()) return "<unreadable>";
    const auto rois = Items(*file.getDataset(), DCM_StructureSetROISequence);
    DcmElement* element = nullptr;
    char* bytes = nullptr;
    if (rois.empty() || rois[0]->findAndGetElement(DCM_ROIName, element).bad() ||
        element->getString(bytes).bad() || bytes == nullptr)
        return "<none>";
    // The character pointer belongs to the file object, which ends with this function, so the
    // bytes are copied. They are left undecoded, which lets a test see the encoding really used;
    // only trailing pad spaces are removed.
    std::string raw(bytes, element->getLength());
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    return raw;
}

}  // namespace

TEST(RtStructWriter, CharacterSetTypeTwoElementsAndFrameOfReference) {
    struct Case {
        const char* what;
        int slices;
        std::string name;     // UTF-8, as drawn
        const char* charset;  // declared
        std::string raw;      // bytes of the ROI Name in the file
    };
    // The images are of the same kind in all cases, so the name decides: what fits Latin-1 is
    // stored under ISO_IR 100, with C3 A9 becoming the single byte E9, and Cyrillic letters need
    // UTF-8 under ISO_IR 192. When editing these strings, mind that a hex escape swallows any
    // following digit or letter from a to f.
    const Case cases[] = {
        {"ASCII on one CT image", 1, "GTV", "ISO_IR 100", "GTV"},
        {"Latin-1 on a series", 3, "Moelle \xC3\xA9pini\xC3\xA8re", "ISO_IR 100", "Moelle \xE9pini\xE8re"},
        {"beyond Latin-1", 2, "\xD0\xA9\xD0\xB8\xD1\x82 Moelle", "ISO_IR 192",
         "\xD0\xA9\xD0\xB8\xD1\x82 Moelle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = MakeSlices(c.slices);
        for (int i = 0; i < c.slices; ++i)
            AddObject(*s->images[static_cast<size_t>(i)], c.name, 255, 0, 0, kTriangle);
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt;
        ASSERT_TRUE(rt.SaveFileRT(s->dir.path().string() + "/", "RS.dcm", s->List()));
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        const std::string path = s->dir.File("RS.dcm");
        // Looks at the bytes themselves; pydicom below decodes them by the declared character set.
        // Only both together prove that the bytes and the declaration match.
        EXPECT_EQ(RawRoiName(path), c.raw);

        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        DcmDataset& d = *file.getDataset();
        EXPECT_EQ(Text(d, DCM_SpecificCharacterSet), c.charset);
        // Type 2 elements are present, empty when unknown.
        for (const DcmTagKey& key : {DCM_PatientBirthDate, DCM_OperatorsName, DCM_SeriesNumber,
                                     DCM_ReferringPhysicianName, DCM_PositionReferenceIndicator})
            EXPECT_GE(Length(d, key), 0) << DcmTag(key).getTagName();
        EXPECT_EQ(Length(d, DCM_ImageType), -1);  // not an image
        // The Frame of Reference module of the referenced images.
        EXPECT_EQ(Text(d, DCM_FrameOfReferenceUID), s->frame);

        ASSERT_TRUE(HaveDciodvfy());
        std::string report;
        const std::set<std::string> errors = DciodvfyErrors(path, &report);
        EXPECT_TRUE(errors.empty()) << report;
        ASSERT_TRUE(HavePython());
        bool ok = false;
        const std::string out = RunPythonScript(
            "import pydicom\n"
            "d = pydicom.dcmread('" +
                path +
                "')\n"
                "print(d.StructureSetROISequence[0].ROIName)\n"
                "print(d.RTROIObservationsSequence[0].ROIObservationLabel)\n"
                "print(d.FrameOfReferenceUID, d.ReferencedFrameOfReferenceSequence[0].FrameOfReferenceUID)\n"
                "print(len(d.ROIContourSequence[0].ContourSequence), d.PatientName, d.PatientBirthDate)\n",
            s->dir.path().string(), &ok);
        ASSERT_TRUE(ok) << out;
        // The observation label is an SH: the name's first 16 characters (not bytes).
        std::string label;
        // A byte of the form 10xxxxxx continues a character, any other starts one, and the copy
        // ends before the 17th start. "Moelle épinière" has 15 characters in 17 bytes and stays
        // whole, where a cut at 16 bytes would lose its last letter.
        for (size_t i = 0, characters = 0; i < c.name.size(); ++i) {
            const bool lead = (static_cast<unsigned char>(c.name[i]) & 0xC0) != 0x80;
            if (lead && characters++ == 16) break;
            label += c.name[i];
        }
        // One object of the same name was drawn on each slice, so the single ROI must hold as many
        // contours as there are slices.
        EXPECT_EQ(out, c.name + "\n" + label + "\n" + s->frame + " " + s->frame + "\n" +
                           std::to_string(c.slices) + " Test^Patient 19700506\n");
    }

    // A name beyond the 64 characters of an LO value is refused, naming the ROI; nothing is written.
    auto s = MakeSlices(1);
    const std::string longName = std::string(60, 'x') + " \xC3\xA9t\xC3\xA9!";  // 65 characters, 67 bytes
    AddObject(*s->images[0], longName, 255, 0, 0, kTriangle);
    // A folder of its own, because the slices' folder holds the CT file and could not be expected
    // to be empty.
    TempDir out;
    StdRecordingDialogHandler dialogs;
    DCM_RTSTRUCT rt;
    EXPECT_FALSE(rt.SaveFileRT(out.path().string() + "/", "RS.dcm", s->List()));
    EXPECT_TRUE(Entries(out.path()).empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The message must quote the name in full, not cut to the limit it exceeds.
    EXPECT_NE(dialogs.messages[0].text.find("\"" + longName + "\""), std::string::npos)
        << dialogs.messages[0].text;
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
}

// A structure set of Latin-1 images written, read back by the own RT reader and saved again: names,
// label and description come back in UTF-8 and the second file holds them in Latin-1 under
// ISO_IR 100 again (not Latin-1 bytes declared as UTF-8).
TEST(RtStructWriter, LatinOneTextsSurviveReadingAndSavingAgain) {
    DicomFixture latin = CtFixture();
    // The images declare Latin-1 and hold the patient name in Latin-1 bytes. The loader has to
    // turn it into UTF-8, and the writer back again.
    latin.values.insert(latin.values.end(), {{"0008,0005", "ISO_IR 100"}, {"0010,0010", "Buc^J\xe9r\xf4me"}});
    auto s = MakeSlices(2, latin);
    const std::string roi = "Moelle \xC3\xA9pini\xC3\xA8re";
    // In Latin-1 these have 5, 11 and 9 bytes, and the ROI name has 15. All are odd, so each is
    // stored with a pad space that the reader must remove, although in UTF-8 some of the lengths
    // are even.
    const std::string name = "F\xC3\xA9mur", description = "C\xC3\xB4t\xC3\xA9 gauche",
                      label = "\xC3\x89tiquette";
    for (const auto& image : s->images) AddObject(*image, roi, 0, 255, 0, kTriangle);
    StdRecordingDialogHandler dialogs;
    {
        DCM_RTSTRUCT rt;
        rt.SetStructureSetLabel(label);
        rt.SetStructureSetName(name);
        rt.SetStructureSetDescription(description);
        ASSERT_TRUE(rt.SaveFileRT(s->dir.path().string() + "/", "RS.dcm", s->List()));
    }
    DCM_RTSTRUCT read(s->dir.File("RS.dcm").c_str(), nullptr);
    // The pad space of odd Latin-1 values is not part of them.
    EXPECT_EQ(read.GetStructureSetLabel(), label);
    EXPECT_EQ(read.GetStructureSetName(), name);
    EXPECT_EQ(read.GetStructureSetDescription(), description);
    // The outlines have to be read before the ROI names and the images are asked for; the three
    // texts above are available from construction on.
    ASSERT_TRUE(read.ReadRTOutlines());
    std::vector<std::unique_ptr<DCM_STRUCT>> loaded;
    // The unique_ptrs take over the images and delete them at the end. The round trip test instead
    // calls SetOnDelete(true) on the reader and keeps plain pointers.
    for (int i = 0; i < read.GetSizeList(); ++i) loaded.emplace_back(read.GetStructureDicom(i));
    EXPECT_EQ(read.GetRoiNames(), std::vector<std::string>{roi});
    ASSERT_EQ(loaded.size(), 2u);
    std::vector<DCM_STRUCT*> images;
    for (const auto& image : loaded) {
        ASSERT_EQ(image->Objects->GetCount(), 1);
        EXPECT_EQ(image->Objects->GetAt(0)->GetName(), roi);
        EXPECT_STREQ(image->GetHeaderAddress()->patientName, "Buc^J\xC3\xA9r\xC3\xB4me");
        images.push_back(image.get());
    }

    // The second file has the same name as the first, so it needs another folder to leave the
    // first one alone.
    TempDir again;
    {
        DCM_RTSTRUCT rt;
        // The texts are carried over by hand from the reader. A writer that is told nothing puts
        // in its own, such as the label "Explicit RT" checked in the first test.
        rt.SetStructureSetLabel(read.GetStructureSetLabel());
        rt.SetStructureSetName(read.GetStructureSetName());
        rt.SetStructureSetDescription(read.GetStructureSetDescription());
        ASSERT_TRUE(rt.SaveFileRT(again.path().string() + "/", "RS.dcm", images));
    }
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    const std::string path = again.File("RS.dcm");
    EXPECT_EQ(RawRoiName(path), "Moelle \xE9pini\xE8re");
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    EXPECT_EQ(Text(*file.getDataset(), DCM_SpecificCharacterSet), "ISO_IR 100");
    ASSERT_TRUE(HaveDciodvfy());
    std::string report;
    EXPECT_TRUE(DciodvfyErrors(path, &report).empty()) << report;
    ASSERT_TRUE(HavePython());
    bool ok = false;
    // Python's output is set to UTF-8 so that the comparison does not depend on the locale of the
    // machine.
    const std::string out = RunPythonScript(
        "import sys, pydicom\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "d = pydicom.dcmread('" +
            path +
            "')\n"
            "print(d.StructureSetROISequence[0].ROIName)\n"
            "print(d.StructureSetLabel, d.StructureSetName, d.StructureSetDescription, d.PatientName, "
            "sep='|')\n",
        again.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    // The separator "|" keeps the fields apart, since the description itself contains a blank. The
    // text is UTF-8 because pydicom has decoded the Latin-1 bytes.
    EXPECT_EQ(out, roi + "\n" + label + "|" + name + "|" + description + "|Buc^J\xC3\xA9r\xC3\xB4me\n");
}
