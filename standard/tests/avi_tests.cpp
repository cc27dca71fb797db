/*
 * Writes small AVI files through Std_AviWriter and checks what ends up on disk. Frame bytes come
 * from a computed pattern, and the finished file goes through ReadAviBack, whose fields and frames
 * are compared with the format and bytes handed to the writer. The other tests cover what is
 * refused, what stays of an earlier target file, and the recording without frames. A writer takes
 * its format when constructed, then frames, then Commit, and the target path changes only at a
 * successful Commit.
 */
#include <Standard/std_avi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "avi_readback.h"
#include "std_test_util.h"

namespace {

// The seed shifts the whole sequence, so frames of equal size still differ: Pattern(3, 0) gives 0,
// 7, 14 and Pattern(3, 1) gives 13, 20, 27. Values wrap at 256.
std::vector<uint8_t> Pattern(size_t n, int seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + seed * 13);
    return bytes;
}

}  // namespace

// Frames written in each storage read back through an independent RIFF reader: the chunk layout,
// the headers, every frame's bytes and an index that points at them (odd-sized frames padded).
TEST(StdAviWriter, FramesReadBackThroughAnIndependentReader) {
    struct Case {
        const char* name;
        Std_AviFormat format;
        std::vector<size_t> frameSizes;
        const char* chunkId;
        const char* compression;
        const char* handler;
    };
    // The first two sizes follow from the format: a 5-pixel row of 24 bits takes 15 bytes, padded
    // to 16, times 3 rows is 48; YUY2 takes 2 bytes a pixel, so 4 x 2 gives 16. MJPG frames vary
    // in length, and 101 and 7 are odd to exercise the chunk padding.
    const Case cases[] = {
        {"dib", {5, 3, 0, 24, 66667}, {48, 48, 48}, "00db", "BI_RGB", "DIB "},
        {"yuy2", {4, 2, Std_FourCC("YUY2"), 16, 66667}, {16, 16}, "00dc", "YUY2", "YUY2"},
        {"mjpg", {8, 8, Std_FourCC("MJPG"), 24, 40000}, {101, 7, 64}, "00dc", "MJPG", "MJPG"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".avi");
        std::vector<std::vector<uint8_t>> frames;
        {
            Std_AviWriter writer(path, c.format);
            // A constructor cannot return a failure, so Error() is asked before the first frame;
            // an empty text means the writer is ready.
            ASSERT_EQ(writer.Error(), "");
            for (size_t i = 0; i < c.frameSizes.size(); ++i) {
                frames.push_back(Pattern(c.frameSizes[i], int(i)));
                ASSERT_TRUE(writer.WriteFrame(frames.back().data(), frames.back().size()));
            }
            EXPECT_FALSE(std::filesystem::exists(path)) << "the target appears only when whole";
            ASSERT_TRUE(writer.Commit(false)) << writer.Error();
        }
        const AviReadback back = ReadAviBack(path);
        // Without the reader nothing below could be checked, so its absence fails the test instead
        // of passing it unnoticed.
        if (!back.ran) GTEST_FAIL() << "python3 is not installed";
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.fields.at("top"), "hdrl,movi,idx1");
        EXPECT_EQ(back.fields.at("avih.usPerFrame"), std::to_string(c.format.microSecPerFrame));
        EXPECT_EQ(back.fields.at("avih.totalFrames"), std::to_string(frames.size()));
        EXPECT_EQ(back.fields.at("avih.streams"), "1");
        EXPECT_EQ(back.fields.at("avih.flags"), "16");  // AVIF_HASINDEX
        EXPECT_EQ(back.fields.at("avih.width"), std::to_string(c.format.width));
        EXPECT_EQ(back.fields.at("strh.type"), "vids");
        EXPECT_EQ(back.fields.at("strh.handler"), c.handler);
        // Rate divided by scale is the frame rate: 1000000 / 40000 gives 25 frames a second for
        // the MJPG case.
        EXPECT_EQ(back.fields.at("strh.scale"), std::to_string(c.format.microSecPerFrame));
        EXPECT_EQ(back.fields.at("strh.rate"), "1000000");
        EXPECT_EQ(back.fields.at("strh.length"), std::to_string(frames.size()));
        EXPECT_EQ(back.fields.at("strf.height"), std::to_string(c.format.height));
        EXPECT_EQ(back.fields.at("strf.bitCount"), std::to_string(c.format.bitCount));
        EXPECT_EQ(back.fields.at("strf.compression"), c.compression);
        EXPECT_EQ(back.fields.at("indexOk"), "1");
        // The loop indexes both lists by the same i, so a differing count has to stop the test
        // here.
        ASSERT_EQ(back.frames.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(back.frames[i].id, c.chunkId);
            // The chunk states the frame's own length without the pad byte: 101, not 102.
            EXPECT_EQ(back.frames[i].size, frames[i].size());
            EXPECT_EQ(back.frames[i].sum, ByteSum(frames[i].data(), frames[i].size()));
        }
    }
}

// A frame of the wrong size is refused and nothing of it is written; a recording with no frame
// or a format that cannot be written never replaces what the target held.
TEST(StdAviWriter, RefusesBadFramesAndKeepsTheTargetOnFailure) {
    TempDir dir;
    const std::string path = dir / "keep.avi";
    WriteText(path, "earlier file");
    {
        Std_AviWriter writer(path, {5, 3, 0, 24, 66667});
        // 45 is 5 x 3 pixels x 3 bytes, the size the frame would have if its rows were not padded.
        const std::vector<uint8_t> wrong(45), empty;
        EXPECT_FALSE(writer.WriteFrame(wrong.data(), wrong.size()));  // rows are padded to 4 bytes: 48
        EXPECT_EQ(writer.Error(), "The frame does not match the video format.");
        EXPECT_EQ(writer.FrameCount(), 0u);
        // The refused frame does not count, so this Commit has nothing to write; its own message
        // then takes the place of the one about the frame.
        EXPECT_FALSE(writer.Commit(false));
        EXPECT_EQ(writer.Error(), "No frame was recorded.");
    }
    // Read after the block, so that the writer's destruction is covered as well as the failed
    // Commit.
    EXPECT_EQ(ReadText(path), "earlier file");
    // The formats fail on a zero width, a width of 40000, a frame time of zero and 8 bits a pixel
    // without compression.
    for (const Std_AviFormat& bad : {Std_AviFormat{0, 3}, Std_AviFormat{40000, 3},
                                     Std_AviFormat{4, 4, 0, 24, 0}, Std_AviFormat{4, 4, 0, 8, 66667}}) {
        Std_AviWriter writer(path, bad);
        EXPECT_NE(writer.Error(), "");
        const std::vector<uint8_t> frame(64);
        // A writer that began with a bad format stays unusable: both the frame and the Commit are
        // refused.
        EXPECT_FALSE(writer.WriteFrame(frame.data(), frame.size()));
        EXPECT_FALSE(writer.Commit(false));
    }
    EXPECT_EQ(ReadText(path), "earlier file");
    Std_AviWriter nowhere(dir / "missing/folder/x.avi", {4, 4});
    EXPECT_NE(nowhere.Error().find("Cannot create file"), std::string::npos);
    // Rows are rounded up to a multiple of 4 bytes: 15 becomes 16, times 3 is 48, while the 12
    // bytes of the next case need no padding and give 36.
    EXPECT_EQ(Std_AviDibFrameSize(5, 3, 24), 48u);
    EXPECT_EQ(Std_AviDibFrameSize(4, 3, 24), 36u);
}

// A writer told that an empty recording is valid commits a stream of no frame that readers accept:
// the headers, an empty movi list and an empty index, in place of what the target held.
TEST(StdAviWriter, CommitsAStreamWithoutFramesWhenAllowed) {
    TempDir dir;
    const std::string path = dir / "empty.avi";
    WriteText(path, "earlier file");
    {
        Std_AviWriter writer(path, {8, 4, 0, 24, 66667});
        // Must come before Commit, which otherwise refuses a recording without frames.
        writer.AllowNoFrames(true);
        ASSERT_TRUE(writer.Commit(false)) << writer.Error();
        EXPECT_EQ(writer.FrameCount(), 0u);
        // 8 pixels x 3 bytes x 4 rows is 96, the right size for this format, so only the earlier
        // Commit can be the reason for the refusal.
        const std::vector<uint8_t> frame(96);
        EXPECT_FALSE(writer.WriteFrame(frame.data(), frame.size())) << "committed: no more frames";
    }
    const AviReadback back = ReadAviBack(path);
    if (!back.ran) GTEST_FAIL() << "python3 is not installed";
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.fields.at("top"), "hdrl,movi,idx1");
    EXPECT_EQ(back.fields.at("avih.totalFrames"), "0");
    EXPECT_EQ(back.fields.at("strh.length"), "0");
    EXPECT_EQ(back.fields.at("strf.width"), "8");
    EXPECT_EQ(back.fields.at("strf.height"), "4");
    EXPECT_EQ(back.fields.at("indexOk"), "1");
    EXPECT_TRUE(back.frames.empty());
}
