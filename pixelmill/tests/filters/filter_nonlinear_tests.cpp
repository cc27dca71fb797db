// The median (against OpenCV's medianBlur and a sorted-window reading), Nagao, Chi2 and adaptive
// denoising filters.
#include <Pixelmill/ipg_filter_processing.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The same seed gives the same sequence on each run, and lo and hi are both possible values. The
// mapping from generator to range belongs to the standard library, so tests should compute their
// expectations from the returned vector, not from hard-coded pixels.
std::vector<int> Seeded(size_t n, int lo, int hi, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(lo, hi);
    std::vector<int> v(n);
    for (int& x : v) x = value(random);
    return v;
}

// Runs a code on the image into a new output of its size.
struct Filtering {
    // Owned by the result, so the image outlives the local operator that filled it.
    std::unique_ptr<DCM_STRUCT> out;
    bool result = false;
};
// The mode is set after the code, so the caller's choice is the last one made before Apply. The
// operator is gone on return; a test that reads its state afterwards has to build its own.
Filtering Filter(DCM_STRUCT* in, int code, int userW = 0, int userH = 0, short mode = 301) {
    Filtering r;
    r.out = MakeOutput(in->Data->GetNbOfCols(), in->Data->GetNbOfRows());
    IPG_FILTER_PROCESSING op(in);
    op.SetImaOut(r.out.get());
    op.SetTools(code);
    op.SetMode(mode);
    // A zero width leaves the operator without a user kernel, which is how RefusedWindows reaches
    // the undefined-filter message.
    if (userW > 0) {
        std::vector<int> ones(static_cast<size_t>(userW) * userH, 1);
        op.SetUserFilter(ones.data(), userW, userH);
    }
    r.result = op.Apply();
    return r;
}

// The median as its definition reads: the window sorted, the value at count / 2; frame 0.
std::vector<int> SortedWindowMedian(const std::vector<int>& v, int cols, int rows, int w, int h) {
    // Starting from zeros gives the frame its expected value: the loops below skip w / 2 columns
    // and h / 2 rows on each side.
    std::vector<int> out(v.size(), 0);
    for (int y = h / 2; y < rows - h / 2; ++y)
        for (int x = w / 2; x < cols - w / 2; ++x) {
            std::vector<int> win;
            // -h / 2 is (-h) / 2 and truncates toward zero, so 5 gives offsets -2 to 2. This
            // reading holds for odd sizes only; a size of 4 would also collect five offsets.
            for (int dy = -h / 2; dy <= h / 2; ++dy)
                for (int dx = -w / 2; dx <= w / 2; ++dx) win.push_back(v[(y + dy) * cols + x + dx]);
            std::sort(win.begin(), win.end());
            // For 5x5 this is index 12 of 25, with twelve values on either side.
            out[y * cols + x] = win[win.size() / 2];
        }
    return out;
}

TEST(Median, BrightPixelRemovedFrameZero) {
    StdRecordingDialogHandler dialogs;
    std::vector<int> v(9 * 9, 100);
    // A window holds this value at most once, so it sorts to the end and index 12 stays 100. Even
    // the window centred on (2, 2), which also covers the 3000 in the corner, keeps 23 values of
    // 100.
    v[4 * 9 + 4] = 4000;
    v[0] = 3000;  // on the frame: never a window centre
    auto in = MakeImage(9, 9, v);
    const Filtering r = Filter(in.get(), 505, 5, 5);
    ASSERT_TRUE(r.result);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 2 && y < 7;
            EXPECT_EQ(r.out->Data->GetValue(x, y), inside ? 100 : 0) << x << "," << y;
        }
    // The recorded maximum must describe the output, not the input's 4000.
    EXPECT_EQ(r.out->Data->GetMax(), 100);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Median, RefusedWindows) {
    struct Case {
        int w, h;  // 0: no user kernel
        const char* message;
    };
    // An even width and an even height are each paired with an odd partner, so both parity checks
    // are exercised separately.
    const Case cases[] = {{0, 0, "Le filtre utilisateur n'est pas défini"},
                          {4, 5, "Erreur de parité du filtre médian !"},
                          {5, 2, "Erreur de parité du filtre médian !"}};
    auto in = MakeImage(8, 8, Seeded(64, 0, 200, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // A new recorder for each case keeps the count of one message from including earlier
        // refusals.
        StdRecordingDialogHandler dialogs;
        const Filtering r = Filter(in.get(), 505, c.w, c.h);
        EXPECT_FALSE(r.result);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.message);
        EXPECT_EQ(dialogs.messages[0].caption, "Information");
        EXPECT_EQ(Values(*r.out), std::vector<int>(64, 0));
        EXPECT_TRUE(dialogs.waitBars.empty());
    }
}

// Every window shape and value range (16-bit values, 32-bit values with markers, windows beyond the
// selection network) gives the sorted window's middle value.
TEST(Median, EqualsTheSortedWindow) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        int w, h, lo, hi;
        bool marked;
    };
    // 65535 is the largest unsigned 16-bit value and 70000 lies just beyond it; -40000 to 40000
    // fits neither 16-bit type. The 1x5 window has no left or right frame, and its range 0 to 9
    // forces many ties.
    const Case cases[] = {{3, 3, -500, 4095, false}, {5, 5, 0, 4095, false},    {3, 7, -30000, 30000, false},
                          {1, 5, 0, 9, false},       {5, 5, 0, 65535, false},   {5, 5, 0, 4095, true},
                          {5, 5, 0, 70000, false},   {7, 7, 0, 1 << 30, false}, {9, 9, -40000, 40000, true}};
    // Unequal sides make swapped rows and columns show up.
    const int cols = 37, rows = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.hi);
        std::vector<int> v = Seeded(cols * rows, c.lo, c.hi, 7);
        // Index 100 is column 26 of row 2. That is interior for 5x5; for 9x9 it is on the frame,
        // but windows centred on rows 4 to 6 still include it.
        if (c.marked) v[100] = kMarker;  // marked pixels take part like any value
        auto in = MakeImage(cols, rows, v);
        const Filtering r = Filter(in.get(), 505, c.w, c.h);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(Values(*r.out), SortedWindowMedian(v, cols, rows, c.w, c.h));
    }
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(Median, InteriorEqualsOpenCvMedianBlur) {
    StdRecordingDialogHandler dialogs;
    const int cols = 96, rows = 64;
    const std::vector<int> v = Seeded(cols * rows, 0, 65535, 42);
    auto in = MakeImage(cols, rows, v, 1, 16);
    cv::Mat m(rows, cols, CV_16U);
    for (int i = 0; i < cols * rows; ++i) m.at<uint16_t>(i / cols, i % cols) = static_cast<uint16_t>(v[i]);
    cv::Mat ref;
    // OpenCV replicates the border where this filter writes 0, so only pixels at least two from
    // each edge are compared. The values span exactly the 16-bit range, so the cast above loses
    // nothing.
    cv::medianBlur(m, ref, 5);
    const Filtering r = Filter(in.get(), 505, 5, 5);
    ASSERT_TRUE(r.result);
    for (int y = 2; y < rows - 2; ++y)
        for (int x = 2; x < cols - 2; ++x)
            ASSERT_EQ(r.out->Data->GetValue(x, y), ref.at<uint16_t>(y, x)) << x << "," << y;
}
#endif

TEST(Nagao, StepEdgeStaysSharpAndConstantKeepsFrameZero) {
    StdRecordingDialogHandler dialogs;
    std::vector<int> step(12 * 9);
    // Next to the edge, at x = 5, a mask leaning left covers only 100s and has variance 0, so its
    // mean wins over masks that mix both sides.
    for (int i = 0; i < 12 * 9; ++i) step[i] = i % 12 < 6 ? 100 : 200;
    auto in = MakeImage(12, 9, step);
    Filtering r = Filter(in.get(), 506, 0, 0, 302);
    ASSERT_TRUE(r.result);
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 10; ++x)
            EXPECT_EQ(r.out->Data->GetValue(x, y), x < 6 ? 100 : 200) << x << "," << y;

    // All masks tie at variance 0 here, and 37 tells the 3x2 interior from the zero frame.
    auto flat = MakeImage(7, 6, std::vector<int>(42, 37));
    r = Filter(flat.get(), 506, 0, 0, 302);
    ASSERT_TRUE(r.result);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 4;
            EXPECT_EQ(r.out->Data->GetValue(x, y), inside ? 37 : 0);
        }
}

// The right and left pentagons have the same variance (6) and means 101 and 99; every other mask
// holds a 0. The lower mask (the right pentagon) wins.
TEST(Nagao, EqualVariancesTheLowerMaskWins) {
    StdRecordingDialogHandler dialogs;
    std::vector<int> v(25, 100);
    // Each pentagon has seven pixels. The right one sums to 707, mean 101, with squared deviations
    // 6 * 1 + 36 = 42, and 42 / 7 = 6. The left one sums to 693, mean 99, with the same 42. A tie
    // broken the other way would give 99.
    v[2 * 5 + 4] = 107;
    v[2 * 5 + 0] = 93;
    v[1 * 5 + 2] = 0;
    v[3 * 5 + 2] = 0;
    auto in = MakeImage(5, 5, v);
    const Filtering r = Filter(in.get(), 506, 0, 0, 302);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.out->Data->GetValue(2, 2), 101);
}

TEST(Chi2, RampGivesZeroAndTheFrameTheLargestValue) {
    StdRecordingDialogHandler dialogs;
    const int cols = 12, rows = 10;
    std::vector<int> v(cols * rows);
    for (int i = 0; i < cols * rows; ++i) v[i] = 100 + 10 * (i % cols);
    v[5 * cols + 5] += 500;  // every line through this pixel bends; lines beside it stay straight
    auto in = MakeImage(cols, rows, v);
    auto out = MakeOutput(cols, rows);
    // Built here instead of through Filter because the float map and the mode are read from the
    // operator after Apply.
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(out.get());
    op.SetTools(508);
    ASSERT_TRUE(op.Apply());
    const int spike = out->Data->GetValue(5, 5);
    ASSERT_GT(spike, 0);
    ASSERT_NE(op.GetChi2InFloat(), nullptr);
    // The integer image holds the float map times 100, truncated, which is the precision of 100
    // checked below.
    EXPECT_EQ(spike, static_cast<int>(op.GetChi2InFloat()[5 * cols + 5] * 100.0));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const bool inside = x >= 2 && x < cols - 2 && y >= 2 && y < rows - 2;
            if (x == 5 && y == 5) continue;
            EXPECT_EQ(out->Data->GetValue(x, y), inside ? 0 : spike) << x << "," << y;
        }
    EXPECT_EQ(out->Data->GetPrecision(), 100);
    // The test sets no mode, so 302 comes from the operator itself.
    EXPECT_EQ(op.GetMode(), 302);
}

// Two equal maxima side by side: the first in row-major order becomes a region first, so its
// surroundings still hold the second's 200; the lower peak is more than a deviation below and stays.
TEST(Adaptive, FirstRegionAtTheFirstBrightestPixelAndLoopEnd) {
    StdRecordingDialogHandler dialogs;
    const int cols = 9, rows = 8;
    std::vector<int> v(cols * rows, 10);
    v[3 * cols + 3] = 200;
    v[3 * cols + 4] = 200;
    v[6 * cols + 7] = 100;
    auto in = MakeImage(cols, rows, v);
    const Filtering r = Filter(in.get(), 504);
    ASSERT_TRUE(r.result);
    // The mean leaves out the pixel itself: 270 / 8 truncates to 33. The second maximum then sees
    // that 33 instead of 200, so it becomes 103 / 8 = 12. Processing them in the opposite order
    // would swap the two results.
    EXPECT_EQ(r.out->Data->GetValue(3, 3), (7 * 10 + 200) / 8);
    EXPECT_EQ(r.out->Data->GetValue(4, 3), (7 * 10 + (7 * 10 + 200) / 8) / 8);
    EXPECT_EQ(r.out->Data->GetValue(7, 6), 100);
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "filtrage adaptatif");
    // Two blank step texts, matching the two maxima replaced above.
    EXPECT_EQ(std::count(dialogs.waitBars[0]->actions.begin(), dialogs.waitBars[0]->actions.end(), " "), 2);
}

TEST(Adaptive, NoSeedEndsTheRun) {
    StdRecordingDialogHandler dialogs;
    // With no positive pixel to start from, the run succeeds and hands back the input. The -5 case
    // proves the copy, since an output left at zero would also satisfy the 0 case.
    for (int value : {0, -5}) {
        auto in = MakeImage(6, 5, std::vector<int>(30, value));
        const Filtering r = Filter(in.get(), 504);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(Values(*r.out), std::vector<int>(30, value));
    }
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

// Apply is not called: the helpers are probed directly, so no pixel counts as treated yet and an
// empty neighbour list must yield 0.
TEST(Adaptive, MembershipAndNeighbourhood) {
    auto in = MakeImage(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    auto out = MakeOutput(4, 3);
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(out.get());
    EXPECT_FALSE(op.IsTreatedPixel(0, 0, true));
    EXPECT_EQ(op.GetNeighboorsMeanGreyLevel({}), 0);
    // True means that no listed point touches (5, 5). Points two columns away pass, while (6, 4)
    // touches diagonally and gives false.
    EXPECT_TRUE(IPG_FILTER_PROCESSING::N_Existe_Region(5, 5, {MTH_2D_INTEGER(3, 5), MTH_2D_INTEGER(7, 7)}));
    EXPECT_FALSE(IPG_FILTER_PROCESSING::N_Existe_Region(5, 5, {MTH_2D_INTEGER(6, 4)}));
}

}  // namespace
