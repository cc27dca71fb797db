// OsiriX ROI files: the written layout (names by letter case, points, file names, locale), and the
// import (round trip, point texts, positions, both layouts, refusals and malformed files).
#include <Session/ses_osirixroimanagement.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;
namespace fs = std::filesystem;

namespace {

// Three CT slices read from files in a test folder; their objects are added by each test.
struct Slices {
    // Declared before the images, so it is destroyed after them.
    TempDir dir;
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    // The same images as owned, in the same order, as the raw pointers that the export and import
    // calls take. They stay valid only as long as owned holds the images.
    std::vector<DCM_STRUCT*> list;
    explicit Slices(int n = 3) {
        for (int i = 0; i < n; ++i) {
            const std::string path = dir.File("im" + std::to_string(i) + ".dcm");
            WriteSlice(path, i);
            owned.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, true));
            list.push_back(owned.back().get());
        }
    }
    std::string Folder() const { return dir.path().string(); }
};

// The ROI dicts of a written file, checked against the layout; each as name, slice and points.
struct Roi {
    // The three fields hold the text as it stands in the file, so tests can check number
    // formatting and not just values. The slice counts from 1.
    std::string name;
    std::string slice;
    std::vector<std::string> points;
};

// The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in a
// function returning void. A wrong layout is recorded as a failure and reading goes on with what
// is there.
std::vector<Roi> ReadLayout(const std::string& path) {
    pugi::xml_document doc;
    const std::string text = ReadFile(path);
    // rfind with start position 0 can match only at the beginning, so this tests that the text
    // starts with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    EXPECT_TRUE(doc.load_string(text.c_str()));
    const pugi::xml_node plist = doc.document_element();
    EXPECT_STREQ(plist.name(), "plist");
    EXPECT_STREQ(plist.attribute("version").value(), "1.0");
    const pugi::xml_node dict = plist.first_child();
    EXPECT_STREQ(dict.name(), "dict");
    EXPECT_STREQ(dict.child_value("key"), "ROI array");
    std::vector<Roi> rois;
    for (pugi::xml_node d : dict.child("array").children()) {
        const char* expected[8] = {"key", "string", "key", "string", "key", "array", "key", "integer"};
        const char* keys[4] = {"Comments", "Name", "ROIPoints", "Slice"};
        // Collected into a vector so that the pairs can be indexed: even places hold the keys and
        // odd places their values, so the name is c[3], the points c[5] and the slice c[7].
        std::vector<pugi::xml_node> c(d.children().begin(), d.children().end());
        EXPECT_EQ(c.size(), 8u);
        // The indexing below needs all eight children, so a dict of another size is left out of
        // the result after its failure is recorded.
        if (c.size() != 8) continue;
        for (int i = 0; i < 8; ++i) EXPECT_STREQ(c[i].name(), expected[i]);
        // Key i stands at place 2 * i: for i = 2 that is c[4], "ROIPoints", with its array right
        // after it in c[5].
        for (int i = 0; i < 4; ++i) EXPECT_STREQ(c[2 * i].child_value(), keys[i]);
        Roi roi{c[3].child_value(), c[7].child_value(), {}};
        // The comment is derived from the name, with the object's own letter case kept.
        EXPECT_EQ(std::string(c[1].child_value()), roi.name + " Imported from Quorvel");
        for (pugi::xml_node s : c[5].children()) roi.points.push_back(s.child_value());
        rois.push_back(roi);
    }
    return rois;
}

// Wraps ready-made dicts in the ROI array layout. The DOCTYPE refers to an external DTD under a
// reserved example name, so an import of this text has to manage without fetching it.
std::string RoiArrayFile(const std::string& dicts) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM "
           "\"http://invalid.example/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>ROI array</key><array>" +
           dicts + "</array></dict></plist>";
}

// The inner text is inserted unescaped: callers pass complete key and value elements, and can
// leave a key out to test its default.
std::string RoiDict(const std::string& inner) {
    return "<dict>" + inner + "</dict>";
}

}  // namespace

TEST(OsirixRoiExport, OneFilePerNameIgnoringCase) {
    StdRecordingDialogHandler dialogs;
    Slices s;
    // The names form three groups when case is ignored: Liver with three objects, Élan with two
    // and ../up with one. Élan and éLAN also differ in an accented letter, so folding only the
    // ASCII letters would split them into two files.
    AddObject(s.list[0], "Liver", 0, {{10.0f, 20.5f}});
    AddObject(s.list[0], "Élan", 0, {});
    AddObject(s.list[1], "liver", 1, {{0.1f, 100.3f}, {1.5e-6f, -0.25f}});
    AddObject(s.list[2], "Liver", 2, {});
    AddObject(s.list[2], "éLAN", 0, {{3.0f, 4.0f}});
    // A name that would lead out of the folder if it were used as a file name unchanged.
    AddObject(s.list[2], "../up", 0, {});
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // German writes a decimal comma, which would break the "{x, y}" texts if the export followed
    // the locale. Where that locale is not installed, setlocale returns null and changes nothing,
    // and the export runs under the current one.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    ASSERT_TRUE(ExportContoursToOsirixRoiXmlFile(&s.list, s.Folder(), "CT"));
    std::setlocale(LC_ALL, previous.c_str());

    // The file takes the spelling of the group's first object, "Liver", while each dict inside
    // keeps its own.
    const std::vector<Roi> liver = ReadLayout(s.dir.File("Liver CT.xml"));
    ASSERT_EQ(liver.size(), 3u);
    EXPECT_EQ(liver[0].name, "Liver");
    EXPECT_EQ(liver[1].name, "liver");
    EXPECT_EQ(liver[2].name, "Liver");
    // Joined into one text, this checks two things at once: the dicts follow the order of the
    // image list, and list indexes 0, 1 and 2 are written as slices 1, 2 and 3.
    EXPECT_EQ(liver[0].slice + liver[1].slice + liver[2].slice, "123");
    EXPECT_EQ(liver[0].points, std::vector<std::string>{"{10, 20.5}"}) << (comma ? "de_DE" : "C");
    // The coordinates are floats written with 15 significant digits, so the nearest float to 0.1
    // shows as 0.100000001490116. Small values use an exponent without zero padding, E-6 and not
    // E-06.
    EXPECT_EQ(liver[1].points, (std::vector<std::string>{"{0.100000001490116, 100.300003051758}",
                                                         "{1.50000005305628E-6, -0.25}"}));
    EXPECT_TRUE(liver[2].points.empty());
    const std::vector<Roi> elan = ReadLayout(s.dir.File("Élan CT.xml"));
    ASSERT_EQ(elan.size(), 2u);
    EXPECT_EQ(elan[1].name, "éLAN");
    // The second Élan object lies on s.list[2], which is slice 3.
    EXPECT_EQ(elan[1].slice, "3");
    // Three names, three files; the name from the object stays inside the folder.
    EXPECT_TRUE(fs::exists(s.dir.File("__up CT.xml")));
    // Counts the XML files directly in the folder, so a surplus file from a group wrongly split by
    // case would show. The slices end in .dcm and do not count.
    size_t xmlFiles = 0;
    for (const auto& entry : fs::directory_iterator(s.dir.path()))
        xmlFiles += entry.path().extension() == ".xml";
    EXPECT_EQ(xmlFiles, 3u);

    // An empty suffix; a missing folder falls back to the first image's folder.
    ASSERT_TRUE(ExportContoursToOsirixRoiXmlFile(&s.list, s.Folder() + "/missing", ""));
    // The space between name and suffix stays even when the suffix is empty. Finding the file here
    // shows the fallback, as the folder passed in was the missing one.
    EXPECT_EQ(ReadLayout(s.dir.File("Liver .xml")).size(), 3u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(OsirixRoiExport, NothingToWrite) {
    // A single slice leaves exactly one file in the folder, which the count at the end of the test
    // relies on.
    Slices s(1);
    std::vector<DCM_STRUCT*> empty;
    EXPECT_FALSE(ExportContoursToOsirixRoiXmlFile(nullptr, s.Folder(), "x"));
    EXPECT_FALSE(ExportContoursToOsirixRoiXmlFile(&empty, s.Folder(), "x"));
    EXPECT_FALSE(ExportContoursToOsirixRoiXmlFile(&s.list, s.Folder(), "x"));  // no object
    // Made in memory and no folder given: no folder at all, nothing written.
    DCM_STRUCT blank(4, 4, nullptr);
    // The image gets an object so that the export below cannot fail merely for want of one; the
    // lack of a folder is what remains.
    AddObject(&blank, "Liver", 0, {{1, 1}});
    std::vector<DCM_STRUCT*> memory{&blank};
    EXPECT_FALSE(ExportContoursToOsirixRoiXmlFile(&memory, "", "x"));
    // A folder that cannot be written: false, not an exception.
    std::vector<DCM_STRUCT*> mixed{nullptr, &blank};
    // The list starts with a null entry, which the export has to pass over, and its only real
    // image was made in memory and so has no file whose folder could serve instead.
    EXPECT_FALSE(ExportContoursToOsirixRoiXmlFile(&mixed, s.Folder() + "/no/such", "x"));
    // Only the slice's own file may be there: a file left by a refused export, or a newly made
    // "no" folder, would raise the count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator()), 1);
}

TEST(OsirixRoiImport, ExportedFileReturnsEveryRegion) {
    StdRecordingDialogHandler dialogs;
    Slices s;
    // One object per image, so that after the import index 0 is the source and index 1 the region
    // read back. The values cover fractions with no exact float form, very small and very large
    // magnitudes, and a region without points.
    AddObject(s.list[0], "Liver", 0, {{10.0f, 20.5f}, {0.1f, 100.3f}});
    AddObject(s.list[1], "liver", 1, {{1.5e-6f, -3.75e7f}});
    AddObject(s.list[2], "Liver", 2, {});
    ASSERT_TRUE(ExportContoursToOsirixRoiXmlFile(&s.list, s.Folder(), "CT"));
    // Taken before the import, which appends its regions to the same images' object lists.
    std::vector<std::pair<OBJ_OBJECT*, DCM_STRUCT*>> sources;
    for (DCM_STRUCT* image : s.list) sources.push_back({image->Objects->GetAt(0), image});

    std::vector<OBJ_OBJECT*> created;
    ASSERT_TRUE(OpenOsirixRoiXmlFile(s.dir.File("Liver CT.xml"), &s.list, 0, &created));
    // The region without points counts as well: it is written and comes back empty instead of
    // being skipped.
    ASSERT_EQ(created.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        OBJ_OBJECT* back = created[i];
        OBJ_OBJECT* source = sources[i].first;
        // The source and its imported copy; a region put on the wrong slice would change the count
        // of two images.
        ASSERT_EQ(sources[i].second->Objects->GetCount(), 2);
        EXPECT_EQ(sources[i].second->Objects->GetAt(1), back);
        EXPECT_EQ(back->GetName(), source->GetName());
        EXPECT_EQ(back->lineWidth, 3.0f);
        EXPECT_EQ(back->elementType, 1);
        ASSERT_EQ(back->GetCount(), source->GetCount());
        for (int32_t k = 0; k < back->GetCount(); ++k) {
            // Compared byte by byte, as the round trip must return the identical float. Fifteen
            // significant digits are enough for that, since nine already identify any float.
            EXPECT_EQ(std::memcmp(&back->GetAt(k)->x, &source->GetAt(k)->x, sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(&back->GetAt(k)->y, &source->GetAt(k)->y, sizeof(float)), 0);
        }
        EXPECT_NE(sources[i].second->Disp, nullptr);
    }
    // The import style: red line and points.
    OBJ_OBJECT reference;
    // The expected colours go through the same setters on a fresh object, so the test does not
    // depend on how an object stores a colour.
    reference.SetDefaultParameters();
    reference.SetLineColor(255, 0, 0);
    reference.SetElementColor(255, 0, 0);
    EXPECT_EQ(created[0]->GetLineColor(), reference.GetLineColor());
    EXPECT_EQ(created[0]->GetElementColor(), reference.GetElementColor());
    // ".XML" in capitals is accepted.
    fs::copy_file(s.dir.File("Liver CT.xml"), s.dir.File("copy.XML"));
    // A fresh list, so that its size counts this import alone. The images themselves now receive a
    // second copy of each region.
    std::vector<OBJ_OBJECT*> again;
    EXPECT_TRUE(OpenOsirixRoiXmlFile(s.dir.File("copy.XML"), &s.list, 0, &again));
    EXPECT_EQ(again.size(), 3u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(OsirixRoiImport, PointTextsAndPositions) {
    StdRecordingDialogHandler dialogs;
    Slices s;
    // points is the number of points expected; x and y are compared only when it is 1.
    struct PointCase {
        const char* text;
        int points;
        float x, y;
    };
    // A coordinate that cannot be read becomes 0 and the point is kept, while an empty text gives
    // no point. 1e39 is beyond the float range (about 3.4e38) and, like nan, ends as 0. In "{2,5;
    // 4}" the first comma separates the coordinates: x is 2, not 2.5, and the rest, "5; 4", gives
    // 0.
    const PointCase points[] = {
        {"{12.5,30}", 1, 12.5f, 30.0f}, {"{ 1.5E2 , 7 }", 1, 150.0f, 7.0f},
        {"{abc, 3}", 1, 0.0f, 3.0f},    {"", 0, 0, 0},
        {"{1e39, nan}", 1, 0.0f, 0.0f}, {"{2,5; 4}", 1, 2.0f, 0.0f},
    };
    for (const PointCase& c : points) {
        const std::string path = s.dir.File("p.xml");
        // The dict has no Name key, so the region has to take the default name checked below.
        WriteText(path, RoiArrayFile(RoiDict("<key>ROIPoints</key><array><string>" + std::string(c.text) +
                                             "</string></array><key>Slice</key><integer>2</integer>")));
        std::vector<OBJ_OBJECT*> created;
        ASSERT_TRUE(OpenOsirixRoiXmlFile(path, &s.list, 0, &created)) << c.text;
        ASSERT_EQ(created.size(), 1u) << c.text;
        EXPECT_EQ(created[0]->GetName(), "Osirix_ROI");
        ASSERT_EQ(created[0]->GetCount(), c.points) << c.text;
        if (c.points == 1) {
            EXPECT_EQ(created[0]->GetAt(0)->x, c.x) << c.text;
            EXPECT_EQ(created[0]->GetAt(0)->y, c.y) << c.text;
        }
        // Slice 2 is s.list[1]. The regions of earlier cases stay on that image, so the new one is
        // looked for at the end of its list.
        EXPECT_EQ(s.list[1]->Objects->GetAt(s.list[1]->Objects->GetCount() - 1), created[0]);
    }

    // image is the expected index in s.list, counted from 0, and messages the number of dialogs
    // the import may show.
    struct SliceCase {
        const char* slice;  // null: no "Slice" key
        int image;
        int messages;
    };
    // The default position passed below is 1. Slices 1 and 3 lead to indexes 0 and 2; 0, -2 and 4
    // lie outside 1 to 3 and fall back to index 1 silently, as a missing key does. A text that is
    // no number falls back too, but with one message.
    const SliceCase slices[] = {{"1", 0, 0}, {"3", 2, 0},   {"0", 1, 0},    {"-2", 1, 0},
                                {"4", 1, 0}, {"abc", 1, 1}, {nullptr, 1, 0}};
    for (const SliceCase& c : slices) {
        // The handler lives through the whole test, so messages of the case before have to go
        // before this one's are counted.
        dialogs.Clear();
        const std::string path = s.dir.File("s.xml");
        const std::string slice =
            c.slice ? "<key>Slice</key><integer>" + std::string(c.slice) + "</integer>" : "";
        // The points array is empty on purpose: a region without points is still created and
        // placed.
        WriteText(path, RoiArrayFile(RoiDict("<key>Name</key><string>N</string><key>ROIPoints</key><array/>" +
                                             slice)));
        std::vector<OBJ_OBJECT*> created;
        ASSERT_TRUE(OpenOsirixRoiXmlFile(path, &s.list, 1, &created));
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0]->GetName(), "N");
        EXPECT_EQ(created[0]->GetIma(), s.list[c.image]) << (c.slice ? c.slice : "none");
        EXPECT_EQ(static_cast<int>(dialogs.messages.size()), c.messages);
    }
    // A default position outside the list drops the region.
    std::vector<OBJ_OBJECT*> created;
    // The file is the one left by the last case, which has no Slice key, so the default applies,
    // and 9 is beyond the three images. The import still answers true.
    ASSERT_TRUE(OpenOsirixRoiXmlFile(s.dir.File("s.xml"), &s.list, 9, &created));
    EXPECT_TRUE(created.empty());
}

TEST(OsirixRoiImport, PerImageLayoutAndBothLayouts) {
    StdRecordingDialogHandler dialogs;
    Slices s;
    // In this layout ImageIndex counts from 0, unlike Slice, which counts from 1. The points stand
    // under Point_px and in round brackets instead of braces.
    const std::string perImage =
        "<dict><key>ImageIndex</key><integer>0</integer><key>ROIs</key><array>"
        "<dict><key>Name</key><string>Px</string><key>Point_px</key><array><string>(1.5, "
        "2)</string></array></dict>"
        "</array></dict>";
    const std::string path = s.dir.File("i.xml");
    WriteText(path,
              "<plist version=\"1.0\"><dict><key>Images</key><array>" + perImage + "</array></dict></plist>");
    std::vector<OBJ_OBJECT*> created;
    // The default position is 2, so finding the region on s.list[0] shows that ImageIndex decided
    // the place.
    ASSERT_TRUE(OpenOsirixRoiXmlFile(path, &s.list, 2, &created));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]->GetName(), "Px");
    EXPECT_EQ(created[0]->GetIma(), s.list[0]);
    EXPECT_EQ(created[0]->GetAt(0)->x, 1.5f);

    struct Case {
        const char* slice;
        std::vector<std::string> names;
    };
    // The ROI-array region attached: the per-image one is not read; dropped: both are read.
    const Case cases[] = {{"2", {"Arr"}}, {"9", {"Px"}}};
    for (const Case& c : cases) {
        WriteText(path,
                  "<plist><dict><key>ROI array</key><array><dict><key>Name</key><string>Arr</string>"
                  "<key>ROIPoints</key><array/><key>Slice</key><integer>" +
                      std::string(c.slice) + "</integer></dict></array><key>Images</key><array>" + perImage +
                      "</array></dict></plist>");
        // Needed for the result, not just for tidiness: the per-image layout is tried only while
        // this list is empty, so a region left from before would suppress it.
        created.clear();
        // Position 7 is outside the list, so slice 9 has no valid fallback and its region is
        // dropped. Slice 2 is valid and does not need the default.
        ASSERT_TRUE(OpenOsirixRoiXmlFile(path, &s.list, 7, &created));
        std::vector<std::string> names;
        for (OBJ_OBJECT* o : created) names.push_back(o->GetName());
        EXPECT_EQ(names, c.names) << c.slice;
    }
    // A list that already holds entries: the per-image layout is not tried.
    std::vector<OBJ_OBJECT*> held{nullptr};
    // The file still holds the last case, whose ROI array region is dropped. The null entry alone
    // keeps the list from being empty, and with the per-image layout read the size would be 2.
    ASSERT_TRUE(OpenOsirixRoiXmlFile(path, &s.list, 7, &held));
    EXPECT_EQ(held.size(), 1u);
    // A null image list reads nothing.
    EXPECT_TRUE(OpenOsirixRoiXmlFile(path, nullptr, 0, &created));
    // Dropped regions and the null image list all pass without a message.
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(OsirixRoiImport, RefusedFiles) {
    StdRecordingDialogHandler dialogs;
    Slices s(1);
    // Taken before the first case, so that the final count also covers regions attached by files
    // that should have been refused.
    const size_t before = s.list[0]->Objects->GetCount();
    // A null message marks the one case where either answer is accepted, provided no region is
    // created.
    struct Case {
        const char* name;
        const char* text;  // null: no file
        const char* message;
        TMsgDlgType kind;
    };
    // roi.txt is written and does exist, yet gets the same message as the missing file because of
    // its extension. dict.xml is well-formed but its root is not plist, which is a warning;
    // bad.xml closes dict while array is still open, so parsing itself fails, which is an error.
    const Case cases[] = {
        {"missing.xml", nullptr, "does not exist!", mtError},
        {"roi.txt", "<plist/>", "does not exist!", mtError},
        {"dict.xml", "<dict><key>ROIPoints</key><array/></dict>",
         "This file does not seem to be a valid PList file!", mtWarning},
        {"bad.xml", "<plist><dict><key>ROIPoints</key><array></dict></plist>",
         "could not be read: ", mtError},
        {"entity.xml", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist>&e;</plist>",
         nullptr, mtError},
    };
    for (const Case& c : cases) {
        dialogs.Clear();
        const std::string path = s.dir.File(c.name);
        if (c.text) WriteText(path, c.text);
        std::vector<OBJ_OBJECT*> created;
        const bool ok = OpenOsirixRoiXmlFile(path, &s.list, 0, &created);
        EXPECT_TRUE(created.empty()) << c.name;
        if (c.message == nullptr) {
            // An entity is never fetched: the file reads without regions (or is refused).
            EXPECT_EQ(ReadFile(path).find("root:"), std::string::npos);
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
        // Only a part of the text is compared, as the message may also carry details that vary,
        // such as the path or the parser's reason.
        EXPECT_NE(dialogs.messages[0].text.find(c.message), std::string::npos) << dialogs.messages[0].text;
        EXPECT_EQ(dialogs.messages[0].kind, c.kind);
    }
    // Deep nesting is walked without recursion.
    std::string deep = "<plist>";
    // With 100,000 levels, a walk that called itself once per level could exhaust the stack. The
    // only region data sits in the innermost dict, so the walk has to reach the bottom to find it.
    for (int i = 0; i < 100000; ++i) deep += "<dict>";
    deep += "<key>ROIPoints</key><array><string>{1, 2}</string></array>";
    for (int i = 0; i < 100000; ++i) deep += "</dict>";
    WriteText(s.dir.File("deep.xml"), deep + "</plist>");
    std::vector<OBJ_OBJECT*> created;
    EXPECT_TRUE(OpenOsirixRoiXmlFile(s.dir.File("deep.xml"), &s.list, 0, &created));
    // That dict has neither name nor slice, so the region goes to the default position, 0.
    EXPECT_EQ(created.size(), 1u);
    // Exactly one more than at the start: the deep file added its region and none of the files
    // before it left one on the image.
    EXPECT_EQ(static_cast<size_t>(s.list[0]->Objects->GetCount()), before + 1);
}
