// The objects session: who owns which images, open by case-sensitive extension, save as XML.
#include <Session/ses_objects_session.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;

namespace {

TEST(ObjectsSession, CallerListStaysTheCallers) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    std::vector<DCM_STRUCT*> images{new DCM_STRUCT(4, 4, nullptr), new DCM_STRUCT(4, 4, nullptr)};
    AddObject(images[0], "A", 0, {{1.0f, 1.0f}});
    {
        SES_OBJECTS_SESSION session(dir.path().string() + "/", "a.ses", "", "comment", &images);
        EXPECT_EQ(session.GetImageList(), images);
        EXPECT_TRUE(session.GetImages()->empty());  // nothing of the session's own to hand over
    }
    {
        // Saved under a ".ses" name: XML all the same.
        SES_OBJECTS_SESSION session(dir.path().string() + "/", "a.ses", "P", "comment", &images, "S", "T");
        ASSERT_TRUE(session.save());
    }
    // ASan reports a use after free here if a session deleted the caller's images.
    EXPECT_EQ(images[0]->Objects->GetCount(), 1);
    const std::string written = ReadFile(dir.File("a.ses"));
    EXPECT_EQ(written.rfind("<?xml", 0), 0u);
    EXPECT_NE(written.find("<PATIENT id=\"P\">"), std::string::npos);
    for (DCM_STRUCT* image : images) delete image;

    SES_OBJECTS_SESSION session(dir.path().string() + "/", "a.ses");
    ASSERT_FALSE(session.open());  // an XML document is no text session
}

TEST(ObjectsSession, OpenTakesWhatItReadsAndHandsItOverOnce) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    WriteSlice(dir.File("img.dcm"), 0.0);
    const std::string folder = dir.path().string() + "/";
    {
        DCM_STRUCT image(dir.File("img.dcm").c_str(), false, true);
        AddObject(&image, "A", 0, {{1.0f, 2.0f}});
        const std::vector<DCM_STRUCT*> list{&image};
        SES_OBJECTS_SESSION session(folder, "s.xml", "P", "Session comment", &list, "S", "T");
        ASSERT_TRUE(session.save());
    }
    WriteText(dir.File("upper.XML"), ReadFile(dir.File("s.xml")));

    SES_OBJECTS_SESSION upper(folder, "upper.XML");
    EXPECT_FALSE(upper.open());
    EXPECT_TRUE(upper.GetImageList().empty());
    EXPECT_EQ(upper.GetCommentAsString(), "");

    SES_OBJECTS_SESSION session(folder, "s.xml");
    ASSERT_TRUE(session.open());
    ASSERT_TRUE(session.open());  // the first open's images are released (LSan)
    EXPECT_EQ(session.GetCommentAsString(), "Session comment");
    EXPECT_EQ(session.GetpatientID(), "P");
    EXPECT_EQ(session.GetserieID(), "S");
    EXPECT_EQ(session.GetstudyID(), "T");
    std::unique_ptr<SES_IMAGE_LIST> first = session.GetImages();
    std::unique_ptr<SES_IMAGE_LIST> second = session.GetImages();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_TRUE(second->empty());
    EXPECT_EQ(ObjectNames((*first)[0].get()), std::vector<std::string>{"A"});
}

TEST(ObjectsSession, ImageRootIsTheParentOfTheFolder) {
    struct Case {
        const char* folder;
        const char* root;
    };
    const Case cases[] = {
        {"/data/sessions/", "/data/"},
        {"D:\\data\\sessions\\", "D:\\data\\"},
        {"sessions/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SES_OBJECTS_SESSION(c.folder, "a.ses").GetImageRoot(), c.root) << c.folder;
}

}  // namespace
