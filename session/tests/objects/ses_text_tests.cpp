// The session text file readers: the full reader behind open, GetInfos and GetInfos2, on files
// written here; damaged files (cut at each field, bad numbers) as tables.
#include <Session/ses_objects_session.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;

namespace {

// Builds session files as text, writes them to a temporary folder and checks what the session
// class reads back. Object text nests in Image text, which nests in SessionText; each helper
// writes the length or count that fits its content, so a wrong one has to be typed by hand. Tests
// make a Layout, write a.ses through it, then construct the session on the same folder. A
// recording dialog handler catches the error messages, so they can be counted and compared.
const char* const kStyle = "2.5\n1\n5\n1\n1,5\n3\n255 0 0 179\n256 255 0 180\n1\n1\n";

// Puts name length, name, ten style lines and point count ahead of the points: "Bladder" with one
// point starts "7\nBladder\n" and ends "1\n0.5 0.5\n". A style passed in must end with a newline,
// or the point count would run into its last line.
std::string Object(const std::string& name, const std::vector<std::string>& points,
                   const char* style = kStyle) {
    std::string t =
        std::to_string(name.size()) + "\n" + name + "\n" + style + std::to_string(points.size()) + "\n";
    for (const std::string& p : points) t += p + "\n";
    return t;
}

std::string Image(const std::string& name, const std::vector<std::string>& objects) {
    std::string t = std::to_string(name.size()) + "\n" + name + "\n" + std::to_string(objects.size()) + "\n";
    for (const std::string& o : objects) t += o;
    return t;
}

// The comment follows its length without a separator, "Hello" giving "5Hello", so a comment used
// here must not begin with a digit. An empty comment without images gives "0\r\n\r\n0\n"; its
// first five characters are all that precedes the image count.
std::string SessionText(const std::string& comment, const std::vector<std::string>& images) {
    std::string t =
        std::to_string(comment.size()) + comment + "\r\n\r\n" + std::to_string(images.size()) + "\n";
    for (const std::string& i : images) t += i;
    return t;
}

// dir/images/ holds the slices; sessions lie in dir/sessions/, so the image root is dir/.
struct Layout {
    TempDir dir;
    Layout() {
        std::filesystem::create_directories(dir.path() / "images");
        std::filesystem::create_directories(dir.path() / "sessions");
        WriteSlice(Path("images/im1.dcm"), 0.0);
        // The blank checks that an image name is read whole and not up to the first space.
        WriteSlice(Path("images/im 2.dcm"), 2.5);
        WriteSlice(Path("images/im4.dcm"), 7.5);
        // Present on disk but unreadable as an image, unlike im3.dcm, which is never created:
        // open() skips the first kind and stops at the second.
        WriteText(Path("images/bad.dcm"), "no DICOM file");
    }
    std::string Path(const std::string& relative) const { return (dir.path() / relative).string(); }
    std::string Folder() const { return Path("sessions") + "/"; }
    void Write(const std::string& text) const { WriteText(Path("sessions/a.ses"), text); }
};

// The names cover separate rules: a blank inside, an object without points, and two names that
// differ only in case.
const std::string kFirst = Image(
    "\\images\\im1.dcm", {Object("Prostate", {"1.5 2.25", "3 4", "5 1"}), Object("Left lung", {"2 2", "3 3"}),
                          Object("Empty", {}), Object("PROSTATE", {"6 6"})});
const std::string kSecond = Image("\\images\\im 2.dcm", {Object("Bladder", {"0.5 0.5"})});

TEST(SessionText, FullReaderAndBothPreviews) {
    StdRecordingDialogHandler dialogs;
    Layout l;
    l.Write(SessionText("Hello", {kFirst, kSecond}));
    SES_OBJECTS_SESSION session(l.Folder(), "a.ses");
    ASSERT_TRUE(session.open());
    EXPECT_EQ(session.GetCommentAsString(), "Hello");
    const auto images = session.GetImages();
    ASSERT_EQ(images->size(), 2u);
    // Borrowed pointer: images owns the slice and has to outlive it.
    DCM_STRUCT* first = (*images)[0].get();
    EXPECT_EQ(std::string(first->GetName()), l.Path("images/im1.dcm"));
    EXPECT_NE(first->Disp, nullptr);
    // The object without points is dropped; file order is kept.
    EXPECT_EQ(ObjectNames(first), (std::vector<std::string>{"Prostate", "Left lung", "PROSTATE"}));
    EXPECT_EQ(ObjectNames((*images)[1].get()), std::vector<std::string>{"Bladder"});
    OBJ_OBJECT* o = first->Objects->GetAt(0);
    // These checks follow the order of the lines in kStyle. Its "1,5" must come back as 1.5, so a
    // decimal comma is read as well as the point in "2.5".
    EXPECT_EQ(o->GetSensitivity(), 2.5f);
    EXPECT_TRUE(o->visible);
    EXPECT_EQ(o->control, 5);
    EXPECT_EQ(o->lineType, 1);
    EXPECT_EQ(o->lineWidth, 1.5f);
    EXPECT_EQ(o->lineStyle, 3);
    // A colour line holds red, green, blue, alpha, packed with red in the lowest byte: 255 0 0 179
    // gives 0xB30000FF, as 179 is 0xB3.
    EXPECT_EQ(o->GetLineColor(), static_cast<int32_t>(0xB30000FFu));
    EXPECT_EQ(o->GetElementColor(), static_cast<int32_t>(0xB400FF00u));  // 256: low 8 bits
    EXPECT_EQ(o->elementSize, 1);
    EXPECT_EQ(o->elementType, 1);
    ASSERT_EQ(o->GetCount(), 3);
    const OBJ_ELEMENT* p = o->GetAt(0);
    EXPECT_EQ(p->x, 1.5f);
    EXPECT_EQ(p->y, 2.25f);
    // The expected position comes from the slice's own geometry, so the test holds whatever
    // position and spacing WriteSlice gives it.
    MTH_3D_DOUBLE expected;
    ASSERT_TRUE(first->Get3DCoordEx(1.5, 2.25, &expected));
    EXPECT_TRUE(p->is3D);
    EXPECT_TRUE(p->pt3D == expected);
    EXPECT_TRUE(dialogs.messages.empty());

    const auto infos = session.GetInfos();
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(*infos, (std::vector<std::string>{"Hello", "2"}));
    // Names whole, blanks included; Prostate and PROSTATE count once; Empty counts.
    EXPECT_EQ(session.GetInfos2(), (std::vector<std::string>{"Prostate", "Left lung", "Empty", "Bladder"}));
    // open() stored "Hello" once; the two previews together append it one more time to the same
    // session object.
    EXPECT_EQ(session.GetCommentAsString(), "HelloHello");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(SessionText, NoCommentAndImagesWithoutPixels) {
    StdRecordingDialogHandler dialogs;
    Layout l;
    // The records of the image without pixels are read and skipped: the next image keeps its own.
    l.Write(SessionText("", {Image("\\images\\bad.dcm", {Object("Lost", {"1 1"})}), kSecond}));
    SES_OBJECTS_SESSION session(l.Folder(), "a.ses");
    ASSERT_TRUE(session.open());
    EXPECT_EQ(session.GetCommentAsString(), "");
    const auto images = session.GetImages();
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ(ObjectNames((*images)[0].get()), std::vector<std::string>{"Bladder"});
    // The preview repeats the count in the header, so it says 2 although open() kept one image.
    // "#aucun#" stands in for an empty comment.
    EXPECT_EQ(*session.GetInfos(), (std::vector<std::string>{"#aucun#", "2"}));
    EXPECT_EQ(session.GetInfos2(), std::vector<std::string>{"Bladder"});
}

TEST(SessionText, MissingImageKeepsThoseBefore) {
    StdRecordingDialogHandler dialogs;
    Layout l;
    const std::string fourth = Image("\\images\\im4.dcm", {});
    // im4.dcm exists, so its absence from the result shows that reading ends at the missing
    // im3.dcm instead of going on to the next image.
    l.Write(SessionText("c", {kFirst, kSecond, Image("\\images\\im3.dcm", {}), fourth}));
    SES_OBJECTS_SESSION session(l.Folder(), "a.ses");
    EXPECT_FALSE(session.open());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "The following file does not exist : " + l.Path("images/im3.dcm"));
    EXPECT_EQ(dialogs.messages[0].kind, mtError);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    const auto images = session.GetImages();
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ(ObjectNames((*images)[0].get()).size(), 3u);
    EXPECT_EQ(ObjectNames((*images)[1].get()), std::vector<std::string>{"Bladder"});
}

TEST(SessionText, DamagedFilesAreRefused) {
    Layout l;
    const std::string good = SessionText("Hello", {kFirst, kSecond});
    // kSecond is the last part of the text, so this is the offset where it begins. A cut there or
    // later leaves the first image complete, and it is kept; an earlier cut keeps none.
    const size_t firstEnd = good.size() - kSecond.size();
    struct Case {
        std::string what;
        std::string text;
        size_t images;  // kept before the damage
    };
    std::vector<Case> cases;
    // Cut before each field (every line start but the end of the file).
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (i == 0 || good[i - 1] == '\n')
            cases.push_back({"cut at " + std::to_string(i), good.substr(0, i), i >= firstEnd ? 1u : 0u});
    cases.push_back({"comment cut short", "50Hello", 0});
    cases.push_back({"negative comment length", "-1\n\n\n\n0\n", 0});
    // The first five characters are the empty comment's header, so only the count is replaced;
    // 32768 is one more than the limit.
    cases.push_back({"image count above 32767", SessionText("", {}).substr(0, 5) + "32768\n", 0});
    cases.push_back({"negative image count", "0\n\n\n\n-2\n", 0});
    cases.push_back({"image name length 0", SessionText("", {"0\n\n0\n"}), 0});
    // The first "\n1\n" in kSecond surrounds its object count, since the lines before it are the
    // name length and the name. Cutting there and adding "\n-1\n" changes that count alone.
    cases.push_back(
        {"negative object count", SessionText("", {kSecond.substr(0, kSecond.find("\n1\n")) + "\n-1\n"}), 0});
    cases.push_back(
        {"object name length above 32767", SessionText("", {Image("\\images\\im1.dcm", {"40000\nx\n"})}), 0});
    // "wide" stands on the fifth style line. The sound image before it must survive, hence one
    // image kept.
    cases.push_back(
        {"lineWidth not a number",
         SessionText("",
                     {kSecond, Image("\\images\\im1.dcm",
                                     {Object("A", {}, "1\n1\n5\n1\nwide\n3\n1 2 3 4\n1 2 3 4\n1\n1\n")})}),
         1});
    cases.push_back(
        {"control beyond 32 bits",
         SessionText("", {Image("\\images\\im1.dcm",
                                {Object("A", {}, "1\n1\n99999999999\n1\n1\n3\n1 2 3 4\n1 2 3 4\n1\n1\n")})}),
         0});
    // Written by hand because Object() would put the true number of points; the limit is the same
    // 32767 as for the image count.
    cases.push_back(
        {"point count above 32767",
         SessionText("", {kSecond, Image("\\images\\im1.dcm", {std::string("1\nA\n") + kStyle + "40000\n"})}),
         1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        l.Write(c.text);
        // Made anew for each case, so the count of one message cannot include those of the case
        // before.
        StdRecordingDialogHandler dialogs;
        SES_OBJECTS_SESSION session(l.Folder(), "a.ses");
        EXPECT_FALSE(session.open());
        EXPECT_EQ(session.GetImages()->size(), c.images);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_NE(dialogs.messages[0].text.find(l.Path("sessions/a.ses")), std::string::npos)
            << dialogs.messages[0].text;
        // GetInfos2 stops at the same damage with the same kind of message.
        dialogs.Clear();
        session.GetInfos2();
        EXPECT_EQ(dialogs.messages.size(), 1u);
    }
}

TEST(SessionText, HeaderPreviewRules) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;  // empty: null
    };
    const Case cases[] = {
        {"5Hello\n\n\n\n12\n", {"Hello", "12"}},
        {"0\n\n\n\n3\n", {"#aucun#", "3"}},
        {"5Hello\n\n\n\n12", {}},    // nothing after the count's digits
        {" 5Hello\n\n\n\n1\n", {}},  // blanks before the length
        {"5Hel", {}},
        {"0\n\n\n\nx\n", {}},
        {"99999\n\n\n\n1\n", {}},
    };
    Layout l;
    for (const Case& c : cases) {
        l.Write(c.text);
        const auto lines = SES_OBJECTS_SESSION(l.Folder(), "a.ses").GetInfos();
        // An empty list in the table means that GetInfos must return null, not an empty vector.
        if (c.lines.empty()) {
            EXPECT_EQ(lines, nullptr) << c.text;
        } else {
            ASSERT_NE(lines, nullptr) << c.text;
            EXPECT_EQ(*lines, c.lines);
        }
    }
    // For a file that does not exist the three readers fail in their own ways: null, an empty
    // list, and false.
    EXPECT_EQ(SES_OBJECTS_SESSION(l.Folder(), "none.ses").GetInfos(), nullptr);
    EXPECT_TRUE(SES_OBJECTS_SESSION(l.Folder(), "none.ses").GetInfos2().empty());
    SES_OBJECTS_SESSION missing(l.Folder(), "none.ses");
    EXPECT_FALSE(missing.open());
}

}  // namespace
