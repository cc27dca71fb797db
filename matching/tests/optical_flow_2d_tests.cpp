// The dense optical-flow registration of two 2D images and its field files.
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_2d_2d.h>
#include <Pixelmill/ipg_statistic2.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "matching_test_util.h"

namespace fs = std::filesystem;

namespace {

// A Gaussian hill with a spread of 6 pixels on a floor of 100, cut to a whole number. Values run
// from 100 far out to 2100 at the centre, so they fit FilledImage's default 12 stored bits. Six
// pixels from the centre it gives 100 + 2000 * exp(-0.5) = 1313.
int Blob(int c, int r, double cx, double cy) {
    return static_cast<int>(100 +
                            2000 * std::exp(-((c - cx) * (c - cx) + (r - cy) * (r - cy)) / (2 * 6.0 * 6.0)));
}

// Scores a pair of images with tool 101; the moved-blob test reads a larger result as a closer
// match. EXPECT_TRUE is needed because an ASSERT returns without a value, which does not compile
// in a function returning double.
double Ratio(DCM_STRUCT* a, DCM_STRUCT* b) {
    IPG_STATISTIC2 s(a, b);
    s.SetTools(101);
    EXPECT_TRUE(s.Apply());
    return s.GetResult();
}

TEST(OpticalFlow2D, IdenticalImagesEndAfterOnePassWithZeroFields) {
    // The handler is not passed to the registration, yet the wait bar and messages are read back
    // from it, so it has to exist before Apply runs.
    StdRecordingDialogHandler dialogs;
    auto ref = FilledImage(32, 24, [](int c, int r) { return Blob(c, r, 15, 12); });
    auto flot = FilledImage(32, 24, [](int c, int r) { return Blob(c, r, 15, 12); });
    // Both fields start at values that cannot be the answer, so zeros afterwards prove that Apply
    // wrote every element.
    std::vector<double> fx(32 * 24, 9.0), fy(32 * 24, -9.0);
    MTC_2D_2D reg(ref.get(), flot.get(), 3, 21, 1, 100, 0.01, nullptr);
    reg.SetDeplacement_X(fx.data());
    reg.SetDeplacement_Y(fy.data());
    ASSERT_TRUE(reg.Apply());
    EXPECT_EQ(fx, std::vector<double>(fx.size(), 0.0));
    EXPECT_EQ(fy, std::vector<double>(fy.size(), 0.0));
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Déformation en cours");
    // One pass: one step of the 50.
    EXPECT_EQ(dialogs.waitBars[0]->position, dialogs.waitBars[0]->maximum / 50);
    EXPECT_EQ(std::count(dialogs.waitBars[0]->actions.begin(), dialogs.waitBars[0]->actions.end(), "  "), 1);
    EXPECT_FALSE(dialogs.waitBars[0]->alive);
    // Zero fields: the warp is a pixel copy.
    auto copy = reg.ApplyOpticalFlowRegistration();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Pixels(*copy), Pixels(*flot));
}

// A field value v becomes the shift floor(v + 0.5): 0.5 gives 1, -0.5 gives 0 and -1.5 gives -1,
// where rounding halves away from zero would turn the last two into -1 and -2. Output column c
// reads c - shift, and an axis whose source lies outside the image keeps its own coordinate.
TEST(OpticalFlow2D, FieldValuesRoundToWholeShiftsDroppedPerAxisAtTheEdge) {
    // With fewer than ten columns, 10 * r + c differs for each pixel, so an output value names its
    // source: 23 came from row 2, column 3.
    auto im = FilledImage(8, 6, [](int c, int r) { return 10 * r + c; });
    struct Case {
        double value;
        int shift;
    };
    for (const Case& k : {Case{0.5, 1}, Case{0.4, 0}, Case{-0.5, 0}, Case{-1.5, -1}}) {
        SCOPED_TRACE(k.value);
        std::vector<double> fx(48, k.value), fy(48, 0.0);
        MTC_2D_2D reg(im.get(), im.get(), 3, 21, 1, 100, 0.01, nullptr);
        reg.SetDeplacement_X(fx.data());
        reg.SetDeplacement_Y(fy.data());
        auto out = reg.ApplyOpticalFlowRegistration();
        ASSERT_NE(out, nullptr);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) {
                // With a shift of 1, column 5 reads column 4, but column 0 would read -1 and keeps
                // itself; with -1, column 7 would read 8 and keeps itself.
                const int from = (c - k.shift < 0 || c - k.shift > 7) ? c : c - k.shift;
                EXPECT_EQ(out->Data->GetValue(c, r), 10 * r + from) << c << "," << r;
            }
        // Same along y, through the y field.
        MTC_2D_2D regY(im.get(), im.get(), 3, 21, 1, 100, 0.01, nullptr);
        regY.SetDeplacement_X(fy.data());
        regY.SetDeplacement_Y(fx.data());
        auto outY = regY.ApplyOpticalFlowRegistration();
        ASSERT_NE(outY, nullptr);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) {
                const int from = (r - k.shift < 0 || r - k.shift > 5) ? r : r - k.shift;
                EXPECT_EQ(outY->Data->GetValue(c, r), 10 * from + c) << c << "," << r;
            }
    }
    // (2, 1) at column 1 leaves the image along x only: the row still moves.
    std::vector<double> fx(48, 2.0), fy(48, 1.0);
    MTC_2D_2D reg(im.get(), im.get(), 3, 21, 1, 100, 0.01, nullptr);
    reg.SetDeplacement_X(fx.data());
    reg.SetDeplacement_Y(fy.data());
    auto out = reg.ApplyOpticalFlowRegistration();
    // The source column 1 - 2 is outside, so column 1 stays, with row 3 - 1 = 2: 21. In the next
    // check row 0 - 1 is the one dropped, giving 3; in the last both moves hold, giving 23.
    EXPECT_EQ(out->Data->GetValue(1, 3), 10 * 2 + 1);
    EXPECT_EQ(out->Data->GetValue(5, 0), 10 * 0 + 3);
    EXPECT_EQ(out->Data->GetValue(5, 3), 10 * 2 + 3);
}

TEST(OpticalFlow2D, MovedBlobIsPulledBackBySmoothFields) {
    StdRecordingDialogHandler dialogs;
    constexpr int W = 48, H = 40;
    // The blob sits at column 22 here and at 24 in the floating image. As output column c reads c
    // - shift, a full correction needs a shift of -2.
    auto ref = FilledImage(W, H, [](int c, int r) { return Blob(c, r, 22, 20); });
    auto flot = FilledImage(W, H, [](int c, int r) { return Blob(c, r, 24, 20); });
    std::vector<double> fx(W * H), fy(W * H);
    MTC_2D_2D reg(ref.get(), flot.get(), 3, 21, 1, 100, 0.01, nullptr);
    reg.SetDeplacement_X(fx.data());
    reg.SetDeplacement_Y(fy.data());
    ASSERT_TRUE(reg.Apply(1, 2, 3, 4));
    auto warped = reg.ApplyOpticalFlowRegistration();
    ASSERT_NE(warped, nullptr);
    EXPECT_GT(Ratio(ref.get(), warped.get()), Ratio(ref.get(), flot.get()));
    // Left of the blob's centre the floating pixels are pulled from the right: negative x shifts.
    EXPECT_LT(fx[20 * W + 18], -0.5);
    // The smoothing leaves the outer three pixels at zero.
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (r < 3 || r >= H - 3 || c < 3 || c >= W - 3) {
                EXPECT_EQ(fx[r * W + c], 0.0) << c << "," << r;
                EXPECT_EQ(fy[r * W + c], 0.0) << c << "," << r;
            }
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    const auto& bar = *dialogs.waitBars[0];
    EXPECT_GE(bar.actions.size(), 1u);
    EXPECT_LE(bar.actions.size(), 99u);
    EXPECT_LE(bar.position, bar.maximum);
}

TEST(OpticalFlow2D, RefusalsWithoutFieldsOrForUnequalSizes) {
    StdRecordingDialogHandler dialogs;
    auto ref = FilledImage(16, 12, [](int c, int r) { return c + r; });
    auto other = FilledImage(15, 12, [](int c, int r) { return c + r; });
    std::vector<double> fx(16 * 12), fy(16 * 12);
    MTC_2D_2D onlyX(ref.get(), ref.get(), 3, 21, 1, 100, 0.01, nullptr);
    onlyX.SetDeplacement_X(fx.data());
    EXPECT_FALSE(onlyX.RegisterByOpticalFlow());
    EXPECT_EQ(onlyX.ApplyOpticalFlowRegistration(), nullptr);
    MTC_2D_2D sizes(ref.get(), other.get(), 3, 21, 1, 100, 0.01, nullptr);
    sizes.SetDeplacement_X(fx.data());
    sizes.SetDeplacement_Y(fy.data());
    EXPECT_TRUE(dialogs.messages.empty());  // a missing field is the caller's, not the images'
    EXPECT_FALSE(sizes.RegisterByOpticalFlow());
    EXPECT_EQ(sizes.ApplyOpticalFlowRegistration(), nullptr);
    // Two calls were refused for the sizes, yet one message is recorded: one of the two refuses
    // silently, so the user is not told twice.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "The two images differ in size: a displacement field cannot register them.");
    EXPECT_EQ(dialogs.messages[0].kind, mtError);
}

// Gives each field-file test an empty folder whose name carries the process id, so test processes
// running at the same time do not share files. SetUp first clears what an interrupted run with the
// same id left behind.
class FieldFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kestrano_mtcflow_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string Write(const char* name, const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a reader gets its path.
        std::ofstream(folder / name) << text;
        return (folder / name).string();
    }
    fs::path folder;
};

TEST_F(FieldFiles, RowMajorTextAndRefusals) {
    auto ref = FilledImage(4, 3, [](int c, int r) { return c + r; });
    MTC_2D_2D reg(ref.get(), ref.get(), 3, 21, 1, 100, 0.01, nullptr);
    ASSERT_TRUE(reg.LoadDeplacementX(Write("x.txt", "0.5 1 -2 3e-1\n4 5 6 7\n8 9 10 -11.25\n").c_str()));
    const double* f = reg.GetDeplacement_X();
    const std::vector<double> expected = {0.5, 1, -2, 0.3, 4, 5, 6, 7, 8, 9, 10, -11.25};
    EXPECT_EQ(std::vector<double>(f, f + 12), expected);

    struct Case {
        const char* name;
        const char* text;
    };
    // The field needs 4 x 3 = 12 values. Each text breaks one rule: eleven values, a word, a
    // decimal comma, a NaN, no content. Good values precede most of the bad ones, so a load must
    // finish checking before it touches the current field.
    for (const Case& k : {Case{"short.txt", "1 2 3 4\n5 6 7 8\n9 10 11\n"},
                          Case{"word.txt", "1 2 3 4\n5 x 7 8\n9 10 11 12\n"},
                          Case{"comma.txt", "1 2 3 4\n5 6,5 7 8\n9 10 11 12\n"},
                          Case{"nan.txt", "1 2 3 4\nnan 6 7 8\n9 10 11 12\n"}, Case{"empty.txt", ""}}) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(reg.LoadDeplacementX(Write(k.name, k.text).c_str()));
        EXPECT_EQ(reg.GetDeplacement_X(), f);
        EXPECT_EQ(std::vector<double>(f, f + 12), expected);
    }
    EXPECT_FALSE(reg.LoadDeplacementY((folder / "missing.txt").c_str()));
    EXPECT_EQ(reg.GetDeplacement_Y(), nullptr);

    // A caller's array is let go, never freed, and a load does not touch it.
    std::vector<double> mine(12, 1.0);
    reg.SetDeplacement_Y(mine.data());
    ASSERT_TRUE(reg.LoadDeplacementY(Write("y.txt", "0 0 0 0\n0 0 0 0\n0 0 0 0\n").c_str()));
    EXPECT_NE(reg.GetDeplacement_Y(), mine.data());
    EXPECT_EQ(mine, std::vector<double>(12, 1.0));

    // A pipe with no writer is refused unopened (opening it would wait for ever).
    ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
    const double* loaded = reg.GetDeplacement_Y();
    EXPECT_FALSE(reg.LoadDeplacementY((folder / "pipe.txt").c_str()));
    EXPECT_EQ(reg.GetDeplacement_Y(), loaded);

    // A floating image alone does not suffice for a load. x.txt still holds the twelve valid
    // values written above, so the null reference is what causes the refusal.
    MTC_2D_2D noRef(nullptr, ref.get(), 3, 21, 1, 100, 0.01, nullptr);
    EXPECT_FALSE(noRef.LoadDeplacementX((folder / "x.txt").c_str()));
    EXPECT_EQ(noRef.GetDeplacement_X(), nullptr);
}

// A one-byte file read against a 16384 x 16384 field: refused from its size before the field's
// 2 GiB are made (the process's peak memory stays where it was).
TEST_F(FieldFiles, FileTooShortForTheFieldIsRefusedBeforeTheFieldIsMade) {
    const std::string file = Write("one.txt", "1");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    std::vector<double> values = {42.0};
    EXPECT_FALSE(Mtc_ReadDisplacementField(file.c_str(), 16384, 16384, values));
    EXPECT_EQ(values, std::vector<double>{42.0});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // The peak is a high-water mark, so a 2 GiB field would show even after being freed: a rise of
    // about 2097152 kB against the 102400 allowed.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);  // kB
    // The same values given in full are read.
    EXPECT_TRUE(Mtc_ReadDisplacementField(Write("two.txt", "1 2").c_str(), 2, 1, values));
    // Two values take at least three bytes, a digit each and a separator, so a size check must let
    // this file through. The result replaces the old 42 instead of following it.
    EXPECT_EQ(values, (std::vector<double>{1, 2}));
}

}  // namespace
