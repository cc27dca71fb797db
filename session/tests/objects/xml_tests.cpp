// The session XML document: the written tree against the format (element and attribute order,
// text forms), reading back (reverse object order, every field), refusals and bad files, the
// destructor that leaves an unsaved file alone, write failures answered once, and numbers under a
// comma locale.
#include <Session/std_xml.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "session_support.h"
#include "xml_test_util.h"

using namespace kestrano::testing;

namespace {

// Exercises STD_XML in both directions on a temporary folder: session files are written through
// Save, then compared as one text by FileSignature or read back through Open and GetImages. The
// fixture supplies two kinds of image, one loaded from a file and given four objects, the other
// made in memory. Members are destroyed in reverse order, so the folder outlives the image read
// from it. The tests create a StdRecordingDialogHandler before the STD_XML they drive, and several
// count its messages to see what was reported.
struct Session {
    TempDir dir;
    std::unique_ptr<DCM_STRUCT> loaded;  // read from dir/img.dcm
    std::unique_ptr<DCM_STRUCT> blank;   // made in memory: "CRT<n>"
    Session() {
        WriteSlice(dir.File("img.dcm"), 50.0);
        loaded = std::make_unique<DCM_STRUCT>(dir.File("img.dcm").c_str(), false, true);
        blank = std::make_unique<DCM_STRUCT>(4, 4, nullptr);
        // Values such as 3.3333333 and 7.9999995 need eight significant digits; with six, the
        // second would be written as 8 and would not read back as the same float.
        AddObject(loaded.get(), "A", 0, {{1.1f, 2.2f}, {3.3333333f, 4.0f}});
        AddObject(loaded.get(), "B", 1, {{0.5f, 7.25f}});
        AddObject(loaded.get(), "C", 2, {{1e-7f, 6.0f}, {7.9999995f, 0.1f}, {2.0f, 2.0f}});
        AddObject(loaded.get(), "D", 3, {});
    }
    std::string Folder() const { return dir.path().string() + "/"; }
    // The writer is destroyed before this returns, so callers find the file in its final state.
    // The image vector belongs to the caller and outlives the writer that holds its address.
    bool Write(const std::string& name, const std::vector<DCM_STRUCT*>& images) const {
        STD_XML xml(Folder(), name, "P1", "Notes", &images, "S1", "T1");
        return xml.Save();
    }
};

TEST(SessionXml, WrittenTreeFollowsTheFormat) {
    StdRecordingDialogHandler dialogs;
    Session s;
    ASSERT_TRUE(s.Write("s.xml", {s.loaded.get(), s.blank.get()}));
    // The index given to AddObject drives the expected attributes: from A (0) to D (3) sensitivity
    // goes from 2.5 to 5.5, control from 5 to 8 and lineStyle from 3 down to 0.
    const std::string objectA =
        "OBJET[name=A,sensitivity=2.5,visible=1,control=5,lineType=0,lineWidth=1.5,lineStyle=3,elementSize=1,"
        "elementType=0]{lineColor[r=255,g=0,b=0,a=179]{}elementColor[r=255,g=255,b=0,a=200]{}"
        "ELEMENTS[]{ELEMENT[x=1.1,y=2.2]{}ELEMENT[x=3.3333333,y=4]{}}}";
    const std::string objectD =
        "OBJET[name=D,sensitivity=5.5,visible=0,control=8,lineType=3,lineWidth=4.5,lineStyle=0,elementSize=4,"
        "elementType=3]{lineColor[r=252,g=0,b=3,a=179]{}elementColor[r=255,g=255,b=30,a=200]{}ELEMENTS[]{}}";
    const std::string sig = FileSignature(s.dir.File("s.xml"));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the signature begins with this text. The prefix runs into object B to show that B directly
    // follows A.
    EXPECT_EQ(
        sig.rfind("PATIENT[id=P1]{APPLICATION[name=SESSION,comment=Notes,nbImages=2,serieID=S1,studyID=T1]"
                  "{IMAGE[name=img.dcm]{" +
                      objectA + "OBJET[name=B,",
                  0),
        0u)
        << sig;
    EXPECT_NE(sig.find("ELEMENT[x=1e-07,y=6]{}ELEMENT[x=7.9999995,y=0.1]{}"), std::string::npos) << sig;
    // The braces after D close its IMAGE; the in-memory image then follows with no children, and
    // the last two braces close APPLICATION and PATIENT.
    EXPECT_NE(sig.find(objectD + "}IMAGE[name=" + std::string(s.blank->GetName()) + "]{}}}"),
              std::string::npos)
        << sig;
    EXPECT_EQ(std::string(s.blank->GetName()).rfind("CRT", 0), 0u);
    // Indented two spaces per level.
    EXPECT_NE(ReadFile(s.dir.File("s.xml")).find("\n    <IMAGE name=\"img.dcm\">"), std::string::npos);
}

TEST(SessionXml, ReadBackReversesAndWritingAgainRestores) {
    StdRecordingDialogHandler dialogs;
    Session s;
    ASSERT_TRUE(s.Write("s.xml", {s.loaded.get(), s.blank.get()}));

    STD_XML reader(s.Folder(), "s.xml");
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.GetpatientID(), "P1");
    EXPECT_EQ(reader.GetserieID(), "S1");
    EXPECT_EQ(reader.GetstudyID(), "T1");
    EXPECT_EQ(reader.GetComment(), "Notes");
    std::unique_ptr<SES_IMAGE_LIST> images = reader.GetImages();
    // The in-memory image has no file to load: skipped. D has no points: dropped.
    ASSERT_EQ(images->size(), 1u);
    DCM_STRUCT* back = (*images)[0].get();
    // The file holds the bare name img.dcm, while the image read back carries the full path, so
    // the reader joins the folder to the name.
    EXPECT_EQ(std::string(back->GetName()), s.dir.File("img.dcm"));
    EXPECT_NE(back->Disp, nullptr);
    ASSERT_EQ(ObjectNames(back), (std::vector<std::string>{"C", "B", "A"}));
    for (int32_t i = 0; i < 3; ++i) {
        // The order is reversed: C at 0 is compared with index 2 of the original, A at 2 with
        // index 0.
        EXPECT_TRUE(SameObject(back->Objects->GetAt(i), s.loaded->Objects->GetAt(2 - i))) << i;
        EXPECT_EQ(back->Objects->GetAt(i)->GetIma(), back);
    }

    // The image is still owned by the list above, which must stay alive during this write.
    ASSERT_TRUE(s.Write("again.xml", {back}));
    STD_XML again(s.Folder(), "again.xml");
    ASSERT_TRUE(again.Open());
    const auto twice = again.GetImages();
    ASSERT_EQ(twice->size(), 1u);
    EXPECT_EQ(ObjectNames((*twice)[0].get()), (std::vector<std::string>{"A", "B", "C"}));
    // The first GetImages call handed the images over, so a second call on the same reader has
    // none left to give.
    EXPECT_TRUE(again.GetImages()->empty());
}

TEST(SessionXml, AttributesAndBadFiles) {
    const std::string image = "<IMAGE name=\"img.dcm\">";
    const std::string object =
        "<OBJET name=\"O\" sensitivity=\"2,5\" visible=\"%V\" control=\"5\" lineType=\"1\" lineWidth=\"%W\" "
        "lineStyle=\"3\" elementSize=\"1\" elementType=\"1\"><lineColor r=\"256\" g=\"1\" b=\"2\" a=\"3\"/>"
        "<ELEMENTS><ELEMENT x=\"1.5\" y=\"%Y\"/></ELEMENTS></OBJET>";
    // The nbImages text is inserted as it stands, with its own leading space, so an empty string
    // leaves the attribute out altogether.
    auto file = [&](const std::string& name, const std::string& nb, const std::string& body) {
        return "<PATIENT id=\"P\"><APPLICATION name=\"" + name + "\" comment=\"c\"" + nb + " serieID=\"s\">" +
               body + "</APPLICATION></PATIENT>";
    };
    // Works on a copy, so the template keeps its three placeholders for the next call.
    auto obj = [&](const std::string& visible, const std::string& width, const std::string& y) {
        std::string o = object;
        o.replace(o.find("%V"), 2, visible);
        o.replace(o.find("%W"), 2, width);
        o.replace(o.find("%Y"), 2, y);
        return o;
    };
    const std::string good = obj("1", "1.5", "2");
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        size_t images;
        const char* message;  // part of the one message expected; null: none
    };
    // The image count follows the IMAGE elements, as a missing or unreadable nbImages still gives
    // one image. A bad number makes Open fail, but an image completed before it stays available,
    // hence one image with a false result.
    const Case cases[] = {
        {"two good images",
         file("SESSION", " nbImages=\"2\"", image + good + "</IMAGE>" + image + good + "</IMAGE>"), true, 2,
         nullptr},
        {"lower-case session", file("session", " nbImages=\"1\"", image + good + "</IMAGE>"), false, 0,
         nullptr},
        {"no APPLICATION", "<PATIENT id=\"P\"><OTHER/></PATIENT>", false, 0, nullptr},
        {"nbImages missing", file("SESSION", "", image + good + "</IMAGE>"), true, 1, nullptr},
        {"nbImages not a number", file("SESSION", " nbImages=\"many\"", image + good + "</IMAGE>"), true, 1,
         nullptr},
        {"lineWidth not a number, after a good image",
         file("SESSION", " nbImages=\"2\"",
              image + good + "</IMAGE>" + image + obj("1", "wide", "2") + "</IMAGE>"),
         false, 1, "\"lineWidth\""},
        {"a point's y not a number",
         file("SESSION", " nbImages=\"1\"", image + obj("1", "1.5", "2x") + "</IMAGE>"), false, 0, "\"y\""},
        {"point not finite, as written",
         file("SESSION", " nbImages=\"1\"", image + obj("1", "1.5", "-INF") + "</IMAGE>"), true, 1, nullptr},
        {"not XML", "<PATIENT><APPLICATION", false, 0, ""},
        {"image file missing",
         file("SESSION", " nbImages=\"1\"", "<IMAGE name=\"none.dcm\">" + good + "</IMAGE>"), true, 0,
         nullptr},
    };
    TempDir dir;
    WriteSlice(dir.File("img.dcm"), 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(dir.File("f.xml"), c.text);
        // A new handler for each case starts with an empty message list, so the count below
        // belongs to this case alone.
        StdRecordingDialogHandler dialogs;
        STD_XML xml(dir.path().string() + "/", "f.xml");
        EXPECT_EQ(xml.Open(), c.ok);
        const auto images = xml.GetImages();
        EXPECT_EQ(images->size(), c.images);
        // Null and empty text differ here: null demands silence, while "" demands exactly one
        // message of whatever wording, since an empty string is found in every text.
        if (c.message == nullptr) {
            EXPECT_TRUE(dialogs.messages.empty());
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_NE(dialogs.messages[0].text.find(c.message), std::string::npos)
                << dialogs.messages[0].text;
            EXPECT_NE(dialogs.messages[0].text.find(dir.File("f.xml")), std::string::npos);
        }
        if (c.ok && c.images > 0) {
            OBJ_OBJECT* o = (*images)[0]->Objects->GetAt(0);
            EXPECT_EQ(o->GetSensitivity(), 2.5f);  // "2,5"
            EXPECT_EQ(o->lineColor[0], 0);         // 256: low 8 bits
            EXPECT_TRUE(o->visible);
        }
    }
    // "visible" is true only for the text "1".
    WriteText(dir.File("f.xml"), file("SESSION", "", image + obj("true", "1.5", "2") + "</IMAGE>"));
    STD_XML xml(dir.path().string() + "/", "f.xml");
    ASSERT_TRUE(xml.Open());
    // The temporary list owns the image and lives until the end of the full expression, which
    // keeps this chain of pointers valid.
    EXPECT_FALSE((*xml.GetImages())[0]->Objects->GetAt(0)->visible);
}

TEST(SessionXml, UnsavedWriterLeavesTheFileAlone) {
    StdRecordingDialogHandler dialogs;
    Session s;
    WriteText(s.dir.File("keep.xml"), "<kept/>");
    const std::vector<DCM_STRUCT*> images{s.loaded.get()};
    { STD_XML writer(s.Folder(), "keep.xml", "P", "c", &images, "s", "t"); }
    EXPECT_EQ(ReadFile(s.dir.File("keep.xml")), "<kept/>");
    // A reader never writes; the caller's images survive the writer.
    { STD_XML reader(s.Folder(), "keep.xml"); }
    EXPECT_EQ(ReadFile(s.dir.File("keep.xml")), "<kept/>");
    EXPECT_EQ(s.loaded->Objects->GetCount(), 4);
}

TEST(SessionXml, WriteFailuresAreAnswered) {
    StdRecordingDialogHandler dialogs;
    Session s;
    // A regular file stands where the folder should be: no one, root included, can write there.
    WriteText(s.dir.File("plain"), "x");
    const std::string blocked = s.dir.File("plain") + "/";
    const std::vector<DCM_STRUCT*> images{s.loaded.get()};
    {
        STD_XML writer(blocked, "s.xml", "P", "c", &images, "s", "t");
        EXPECT_FALSE(writer.Save());
        // One message per failed write: the count is checked after the failure, after the role
        // change and again once the destructor has run.
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_NE(dialogs.messages[0].text.find("s.xml"), std::string::npos);
        // A role set afterwards is written at once and fails likewise.
        EXPECT_FALSE(writer.SetImageFonction("img.dcm", "ref"));
        EXPECT_EQ(dialogs.messages.size(), 2u);
    }  // what the failed writes could not write is not tried again
    EXPECT_EQ(dialogs.messages.size(), 2u);
    {
        STD_XML tree(blocked, "v.xml", "", "", nullptr);
        // This succeeds although the folder is blocked, because the change stays in memory until
        // the destructor writes it. SetImageFonction above differs: it writes at once and returns
        // the failure.
        ASSERT_TRUE(tree.SetPatientNode("P1"));
    }  // the destructor's write fails with its one message
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_NE(dialogs.messages[2].text.find("v.xml"), std::string::npos);
    EXPECT_EQ(ReadFile(s.dir.File("plain")), "x");
}

TEST(SessionXml, CommaLocaleStillWritesPoints) {
    StdRecordingDialogHandler dialogs;
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale as it was, so returning here needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_FAIL() << "de_DE.UTF-8 not installed";
    Session s;
    // Results are kept in variables until the locale is restored: a failing ASSERT returns at once
    // and would leave the comma locale set for the tests that follow.
    const bool saved = s.Write("de.xml", {s.loaded.get()});
    STD_XML reader(s.Folder(), "de.xml");
    const bool opened = reader.Open();
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(saved && opened);
    const std::string sig = FileSignature(s.dir.File("de.xml"));
    EXPECT_NE(sig.find("sensitivity=2.5,"), std::string::npos) << sig;
    EXPECT_NE(sig.find("lineWidth=1.5,"), std::string::npos) << sig;
    // Reading reverses the four objects and drops the empty D, so A, first in the original, is
    // last here at index 2.
    EXPECT_TRUE(SameObject(reader.GetImages()->at(0)->Objects->GetAt(2), s.loaded->Objects->GetAt(0)));
}

}  // namespace
