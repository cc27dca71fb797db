// The sessions' series loading when the heap runs out: one clear message, the loader's failure
// result, nothing of the call kept, no exception out of the session and no leak (the leak checker
// runs at exit).
#include <Session/ses_evidentialsegmentationsession.h>
#include <Session/ses_image_series.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "limited_heap.h"
#include "session_support.h"

using namespace kestrano::testing;

TEST(SeriesLoading, AHeapWithoutRoomForAnImageGivesOneMessageAndKeepsNothing) {
    TempDir dir;
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        files.push_back(dir.File("slice" + std::to_string(k) + ".dcm"));
        WriteSlice(files.back(), 2.0 * k);
    }
    const std::string message = "Failed to open file: " + files[0] + " !";
    EVIDENTIAL_SEGMENTATION_SESSION evidential;
    PROSTATE_SEGMENTATION_SESSION prostate;
    prostate.MainSeriesFiles = files;
    auto* kept = new DCM_STRUCT(4u, 4u, nullptr);
    EVIDENTIAL_SERIES callers = {kept};
    struct Case {
        const char* name;
        std::function<bool()> load;  // true when the loader answered as its failure says
    };
    const Case cases[] = {
        {"evidential series", [&] { return evidential.LoadImageSeries(&files) == nullptr; }},
        {"evidential adjusted series",
         [&] { return evidential.LoadAndAdjustImageSeries(&files) == nullptr; }},
        {"evidential images into the caller's list",
         [&] {
             return !evidential.LoadBasicImageSeries(&files, &callers) && callers == EVIDENTIAL_SERIES{kept};
         }},
        // The prostate loaders answer true whatever the files held.
        {"prostate main series",
         [&] { return prostate.LoadMainImageSeries() && prostate.Plane1Images.empty(); }},
        {"prostate T2 series",
         [&] { return prostate.LoadT2ImageSeries(&files) && prostate.T2Images.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        bool answered = false;
        {
            LimitedHeap heap(LimitedHeap::BlocksFrom{sizeof(DCM_STRUCT)});
            EXPECT_NO_THROW(answered = c.load());
        }
        EXPECT_TRUE(answered);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, message);
    }
    EXPECT_EQ(evidential.GetSeriesCount(), 0);
    EXPECT_TRUE(prostate.Plane2Images.empty() && prostate.Plane3Images.empty() &&
                prostate.Plane1Copies.empty());

    // With the heap back the same files load.
    StdRecordingDialogHandler dialogs;
    const EVIDENTIAL_SERIES* series = evidential.LoadImageSeries(&files);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->size(), 3u);
    EXPECT_TRUE(prostate.LoadT2ImageSeries(&files));
    EXPECT_EQ(prostate.T2Images.size(), 3u);
    EXPECT_TRUE(dialogs.messages.empty());
    Ses_FreeImages(callers);
}
