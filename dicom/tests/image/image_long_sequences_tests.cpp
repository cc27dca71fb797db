// Files whose sequences hold tens of thousands of items load through the image model, whole and the
// header alone, in time linear in their items: each header walk (the per-frame functional groups,
// the text decoding) takes every item once. Reached by their positions, each item cost a walk from
// the first, and these files took from 17 to 28 seconds.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cpu_time.h"
#include "fixtures.h"
#include "long_sequences.h"

namespace {

using kestrano::testing::TempDir;

// Processor seconds: far above a linear walk's time under the sanitizers (a fraction of it), far
// below the quadratic walk's (tens of seconds, and more without the sanitizers' help on a slow list).
constexpr double kLongSequencesBound = 5.0;

TEST(ImageLoadLongSequences, LoadWholeAndHeaderOnlyInLinearTime) {
    TempDir dir;
    kestrano::testing::WriteFunctionalGroupFrames(dir.File("groups.dcm"), 32000);
    kestrano::testing::WriteEmptyItems(dir.File("empty_items.dcm"), 80000);
    // As files sit on a disk: the wrapper's cache keeps no file changed in the last two seconds, and
    // each entry would parse it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    struct Case {
        const char* name;
        int frames;  // 0: a single frame, without Number of Frames
        size_t framePixels;
        const char* spacing;  // what the header says of the pixel spacing, from the frames' groups
    };
    const Case cases[] = {{"groups.dcm", 32000, 4, "0.5\\0.5"}, {"empty_items.dcm", 0, 16, nullptr}};
    for (const Case& c : cases) {
        for (const bool headerOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (headerOnly ? ", header only" : ", whole"));
            const std::string path = dir.File(c.name);
            // Each load parses the file, as a first opening does.
            quordcmtk::ReleaseCachedFile();
            std::unique_ptr<DCM_STRUCT> image;
            EXPECT_LT(kestrano::testing::CpuSeconds(
                          [&] { image = std::make_unique<DCM_STRUCT>(path.c_str(), headerOnly, false); }),
                      kLongSequencesBound);
            ASSERT_TRUE(image->IsOk());
            EXPECT_EQ(image->isData(), !headerOnly);
            EXPECT_EQ(image->GetHeaderAddress()->nbOfFrames, c.frames);
            if (!headerOnly) {
                ASSERT_NE(image->Data, nullptr);
                EXPECT_EQ(image->Data->GetSize(), c.framePixels);
            }
            if (c.spacing != nullptr) {
                EXPECT_EQ(image->getCommand()->GetValue("0028,0030"), c.spacing);
            }
        }
    }
}

}  // namespace
