// Images from an RT structure set or a session file: every row of the entry's results as a table,
// on CT slices and a structure set written with DCMTK.
#include <Dicom/dcm_rtstruct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Session/ses_load_images.h>
#include <Session/ses_objects_session.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "limited_heap.h"
#include "session_support.h"

using namespace kestrano::testing;

namespace {

// Three slices whose file order is not their position order, and a structure set over them with
// one contour on the middle slice.
struct Study {
    TempDir dir;
    std::string rt;
    std::vector<double> z;  // image position of CT0, CT1, CT2 as the image model reads it
    Study() {
        std::filesystem::create_directories(dir.path() / "alone");
        const double heights[3] = {5.0, 0.0, 10.0};
        RtStructFixtureSet set;
        set.seriesInstanceUid = NewFixtureUid();
        for (int i = 0; i < 3; ++i) {
            DicomFixture f = CtFixture();
            f.rows = f.columns = 8;
            const std::string sop = NewFixtureUid();
            f.values.push_back({"0008,0018", sop});
            f.values.push_back({"0020,000E", set.seriesInstanceUid});
            f.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(heights[i])});
            WriteDicom(dir.File("CT" + std::to_string(i) + ".dcm"), f);
            set.imageSopInstanceUids.push_back(sop);
        }
        set.rois.push_back({1,
                            "Liver",
                            "255\\0\\0",
                            {{set.imageSopInstanceUids[0], 3, "-99\\-99\\5\\-98\\-99\\5\\-98\\-98\\5"}}});
        rt = dir.File("RS.dcm");
        WriteRtStruct(rt, set);
        WriteText(dir.path() / "notes.dcm", "not a DICOM file");
        // The structure set cut short in its contours, and followed by elements too costly to read.
        std::filesystem::copy_file(rt, dir.File("cut.dcm"));
        std::filesystem::resize_file(dir.File("cut.dcm"), std::filesystem::file_size(rt) - 20);
        std::filesystem::copy_file(rt, dir.File("costly.dcm"));
        AppendFallingElements(dir.File("costly.dcm"), 20000);
        std::filesystem::copy_file(rt, dir.File("RS.DCM"));
        std::filesystem::copy_file(rt, dir.File("RS"));
        // The same structure set without any of its images beside it.
        std::filesystem::copy_file(rt, (dir.path() / "alone" / "RS.dcm").string());
        // A session XML over the first slice.
        DCM_STRUCT image(dir.File("CT0.dcm").c_str(), false, true);
        AddObject(&image, "A", 0, {{1.0f, 1.0f}});
        const std::vector<DCM_STRUCT*> list{&image};
        SES_OBJECTS_SESSION session(dir.path().string() + "/", "s.xml", "P", "Session comment", &list, "S",
                                    "T");
        EXPECT_TRUE(session.save());
        for (int i = 0; i < 3; ++i)
            z.push_back(DCM_STRUCT(dir.File("CT" + std::to_string(i) + ".dcm").c_str(), true, true)
                            .GetImagePosition()
                            .z);
    }
};

std::vector<double> Heights(const SES_IMAGE_LIST& images) {
    std::vector<double> z;
    for (const auto& image : images) z.push_back(image->GetImagePosition().z);
    return z;
}

TEST(LoadImagesFromSession, EveryResult) {
    Study s;
    struct Case {
        std::string what;
        std::string path;
        bool null;
        std::vector<double> heights;  // of the images returned, in order
        std::string message;          // the one message shown ("" none)
        TMsgDlgType kind;
        std::string caption;
        std::string name, description;
    };
    const std::string keep = "unchanged";
    // A structure set the reader refuses: its refusal line (the first line of its reason), the
    // reason whole with its figures in the message's details.
    std::map<std::string, std::string> details;  // by path
    const auto refused = [&](const std::string& what, const std::string& path) {
        const std::string why = quordcmtk::DicomRefusal(path);
        const size_t end = why.find('\n');
        const std::string line = "\"" + path + "\" is not opened: " + why.substr(0, end) + ".";
        if (end != std::string::npos) details[path] = line + why.substr(end);
        return Case{what, path, true, {}, line, mtWarning, "Warning", keep, keep};
    };
    ASSERT_LT(s.z[1], s.z[0]);
    ASSERT_LT(s.z[0], s.z[2]);
    const Case cases[] = {
        {"empty path", "", true, {}, "", mtWarning, "", keep, keep},
        {"upper-case extension", s.dir.File("RS.DCM"), false, {}, "", mtWarning, "", keep, keep},
        {"no extension", s.dir.File("RS"), false, {}, "", mtWarning, "", keep, keep},
        {"CT image",
         s.dir.File("CT0.dcm"),
         true,
         {},
         "The selected file is not a DICOM-RT",
         mtWarning,
         "Warning",
         keep,
         keep},
        {"structure set",
         s.rt,
         false,
         {s.z[1], s.z[0], s.z[2]},
         "",
         mtWarning,
         "",
         "Structures",
         "Made by DCMTK"},
        {"structure set alone",
         (s.dir.path() / "alone" / "RS.dcm").string(),
         true,
         {},
         "Associated images not found",
         mtInformation,
         "Information",
         "Structures",
         "Made by DCMTK"},
        {"missing session", s.dir.File("none.ses"), false, {}, "", mtWarning, "", "none.ses", ""},
        {"XML session", s.dir.File("s.xml"), false, {s.z[0]}, "", mtWarning, "", "s.xml", "Session comment"},
        {"not a DICOM file",
         s.dir.File("notes.dcm"),
         true,
         {},
         "The selected file is not a DICOM-RT",
         mtWarning,
         "Warning",
         keep,
         keep},
        refused("structure set cut short", s.dir.File("cut.dcm")),
        refused("structure set too costly to read", s.dir.File("costly.dcm")),
    };
    ASSERT_EQ(details.size(), 1u) << "the costly structure set's refusal has no figures";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdRecordingDialogHandler dialogs;
        std::string name = keep, description = keep;
        const auto images = LoadImagesFromSession(c.path, name, description);
        EXPECT_EQ(images == nullptr, c.null);
        if (images) {
            EXPECT_EQ(Heights(*images), c.heights);
        }
        if (c.message.empty()) {
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, c.message);
            EXPECT_EQ(dialogs.messages[0].kind, c.kind);
            EXPECT_EQ(dialogs.messages[0].caption, c.caption);
            EXPECT_EQ(dialogs.messages[0].details, details[c.path]);
        }
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(description, c.description);
        // The one-argument form gives the same images.
        const auto again = LoadImagesFromSession(c.path);
        EXPECT_EQ(again == nullptr, c.null);
        if (again) {
            EXPECT_EQ(Heights(*again), c.heights);
        }
    }
}

TEST(LoadImagesFromSession, StructureSetImagesCarryTheirContours) {
    Study s;
    StdRecordingDialogHandler dialogs;
    const auto images = LoadImagesFromSession(s.rt);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->size(), 3u);
    // The contour lies on the slice at z = 5, the second after sorting; the images outlive the
    // structure set (ASan).
    EXPECT_EQ((*images)[0]->Objects->GetCount(), 0);
    ASSERT_EQ((*images)[1]->Objects->GetCount(), 1);
    EXPECT_EQ((*images)[1]->Objects->GetAt(0)->GetCount(), 3);
    EXPECT_NE((*images)[1]->Data, nullptr);
}

// count empty LO elements of even groups from group (65,000 a group), explicit VR little endian.
std::string EmptyElements(uint16_t group, size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t g = static_cast<uint16_t>(group + 2 * (i / 65000)),
                       e = static_cast<uint16_t>(1 + i % 65000);
        const char element[] = {static_cast<char>(g & 0xFF),
                                static_cast<char>(g >> 8),
                                static_cast<char>(e & 0xFF),
                                static_cast<char>(e >> 8),
                                'L',
                                'O',
                                0,
                                0};
        bytes.append(element, sizeof element);
    }
    return bytes;
}

// What the bytes allocated rise to while run runs, above where they stood.
size_t PeakOf(const std::function<void()>& run) {
    quordcmtk::ReleaseCachedFile();
    LimitedHeap heap(LimitedHeap::LiveBytes{std::numeric_limits<size_t>::max()});
    run();
    quordcmtk::ReleaseCachedFile();
    return heap.PeakBytes();
}

// A structure set of 50,000 empty elements more, in its meta header's group length (which DCMTK reads
// into the meta header) or in its data set. The road holds what DCMTK's parse of the file holds, and a
// quarter more: the RT reader keeps none of the meta header's elements of other groups. Of the data
// set's, it holds the larger of the parse and the RT reader's tree, and a quarter more, never both at
// once (the RT reader reads once the toolkit lets go of its parse) nor a second tree (the structure
// set's own file is none of its images).
TEST(LoadImagesFromSession, AStructureSetOfManyElementsHoldsOneParseAtATime) {
    for (const bool inMetaHeader : {true, false}) {
        SCOPED_TRACE(inMetaHeader ? "meta header" : "data set");
        TempDir dir;
        RtStructFixtureSet set;
        set.seriesInstanceUid = NewFixtureUid();
        for (int i = 0; i < 3; ++i) {
            DicomFixture f = CtFixture();
            f.rows = f.columns = 8;
            set.imageSopInstanceUids.push_back(NewFixtureUid());
            f.values.push_back({"0008,0018", set.imageSopInstanceUids.back()});
            f.values.push_back({"0020,000E", set.seriesInstanceUid});
            f.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(5 * i)});
            WriteDicom(dir.File("CT" + std::to_string(i) + ".dcm"), f);
        }
        set.rois.push_back({1,
                            "Liver",
                            "255\\0\\0",
                            {{set.imageSopInstanceUids[1], 3, "-99\\-99\\5\\-98\\-99\\5\\-98\\-98\\5"}}});
        const std::string rt = dir.File("RS.dcm");
        WriteRtStruct(rt, set);
        std::string bytes;
        {
            std::ifstream in(rt, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::string added = EmptyElements(inMetaHeader ? 0x0050 : 0x4100, 50000);
        if (inMetaHeader) {
            // After the meta header's elements, within its group length ((0002,0000) comes first).
            uint32_t length = 0;
            for (int k = 0; k < 4; ++k)
                length |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[140 + k])) << (8 * k);
            bytes.insert(144 + length, added);
            length += static_cast<uint32_t>(added.size());
            for (int k = 0; k < 4; ++k) bytes[140 + k] = static_cast<char>(length >> (8 * k));
        } else {
            bytes += added;
        }
        std::ofstream(rt, std::ios::binary | std::ios::trunc) << bytes;

        std::string value;
        const size_t parse = PeakOf([&] { EXPECT_TRUE(quordcmtk::ReadValue(rt, 0x0010, 0x0010, value)); });
        const size_t tree = PeakOf([&] {
            StdRecordingDialogHandler dialogs;
            DCM_RTSTRUCT reader(rt.c_str(), nullptr);
            EXPECT_NE(reader.GetRootSequence(), nullptr);
        });
        ASSERT_GT(parse, size_t{8} << 20);
        const size_t most = inMetaHeader ? parse : std::max(parse, tree);
        const size_t bound = most + most / 4;
        StdRecordingDialogHandler dialogs;
        std::unique_ptr<SES_IMAGE_LIST> images;
        size_t peak = 0;
        {
            quordcmtk::ReleaseCachedFile();
            LimitedHeap heap(LimitedHeap::LiveBytes{bound});
            images = LoadImagesFromSession(rt);
            EXPECT_FALSE(heap.Failed())
                << heap.PeakBytes() << " bytes against a parse's " << parse << " and a tree's " << tree;
            peak = heap.PeakBytes();
        }
        ASSERT_NE(images, nullptr) << peak;
        EXPECT_EQ(images->size(), 3u);
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    }
}

}  // namespace
