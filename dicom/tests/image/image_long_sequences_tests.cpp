// Files whose sequences hold tens of thousands of items load through the image model, whole and the
// header alone, in time linear in their items: each header walk (the per-frame functional groups,
// the text decoding) takes every item once. Reached by their positions, each item cost a walk from
// the first, and these files (32000 frames, 80000 items) took from 17 to 28 seconds.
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

TEST(ImageLoadLongSequences, LoadWholeAndHeaderOnlyInLinearTime) {
    TempDir dir;
    // Each file with a quarter of its items and with all of them: four times the items must cost
    // about four times as much (tens of seconds at full size while the walk was quadratic).
    constexpr int kFrames = 8000, kItems = 20000;
    for (const int k : {1, 4}) {
        kestrano::testing::WriteFunctionalGroupFrames(dir.File("groups" + std::to_string(k) + ".dcm"),
                                                      k * kFrames);
        kestrano::testing::WriteEmptyItems(dir.File("empty_items" + std::to_string(k) + ".dcm"), k * kItems);
    }
    // As files sit on a disk: the wrapper's cache keeps no file changed in the last two seconds, and
    // each entry would parse it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    struct Case {
        const char* name;
        size_t n;
        bool frames;  // one frame per item (else a single frame, without Number of Frames)
        size_t framePixels;
        const char* spacing;  // what the header says of the pixel spacing, from the frames' groups
    };
    const Case cases[] = {{"groups", kFrames, true, 4, "0.5\\0.5"},
                          {"empty_items", kItems, false, 16, nullptr}};
    for (const Case& c : cases) {
        for (const bool headerOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (headerOnly ? ", header only" : ", whole"));
            std::unique_ptr<DCM_STRUCT> image;
            size_t items = 0;
            const double growth = kestrano::testing::FourfoldGrowth(
                [&](size_t n) {
                    items = n;
                    const std::string path = dir.File(c.name + std::to_string(n / c.n) + ".dcm");
                    // Each load parses the file, as a first opening does.
                    quordcmtk::ReleaseCachedFile();
                    return kestrano::testing::CpuSeconds(
                        [&] { image = std::make_unique<DCM_STRUCT>(path.c_str(), headerOnly, false); });
                },
                c.n);
            EXPECT_LT(growth, kestrano::testing::kLinearGrowthBound);
            ASSERT_TRUE(image->IsOk());
            EXPECT_EQ(image->isData(), !headerOnly);
            EXPECT_EQ(image->GetHeaderAddress()->nbOfFrames, c.frames ? static_cast<int>(items) : 0);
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
