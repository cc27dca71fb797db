// The filter sequences other deliverables run: the segmentation session's repeated 5x5 median and
// the volume library's weighted squeeze box filter over a series.
#include <Pixelmill/ipg_filter_processing.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "framework/test_image.h"

namespace {

// The session: a 5x5 user kernel for the window size only, code 505 run again and again, the output
// copied over the input after each run, the true results counted.
TEST(Contracts, SessionRepeatedMedian) {
    StdRecordingDialogHandler dialogs;
    const int cols = 20, rows = 16;
    std::mt19937 random(17);
    std::uniform_int_distribution<int> value(0, 4095);
    std::vector<int> v(cols * rows);
    for (int& x : v) x = value(random);
    auto image = MakeImage(cols, rows, v);
    auto out = MakeOutput(cols, rows);
    std::vector<int> expected = v;
    int succeeded = 0;
    for (int run = 0; run < 3; ++run) {
        IPG_FILTER_PROCESSING op(image.get());
        op.SetImaOut(out.get());
        const std::vector<int> kernel(25, 1);
        op.SetUserFilter(kernel.data(), 5, 5);
        op.SetTools(505);
        succeeded += op.Apply() ? 1 : 0;
        std::copy_n(out->Data->GetIDataAddress(), cols * rows, image->Data->GetIDataAddress());
        // The same step read from its definition: sorted window, middle value, frame 0.
        std::vector<int> next(cols * rows, 0);
        for (int y = 2; y < rows - 2; ++y)
            for (int x = 2; x < cols - 2; ++x) {
                std::vector<int> w;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) w.push_back(expected[(y + dy) * cols + x + dx]);
                std::sort(w.begin(), w.end());
                next[y * cols + x] = w[12];
            }
        expected = next;
        EXPECT_EQ(Values(*image), expected) << run;
    }
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(dialogs.waitBars.size(), 3u);
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    EXPECT_TRUE(dialogs.messages.empty());
}

// The volume library: every image of a series filtered by code 519 with a number of passes into an
// output of its size. On ultrasound-like speckle the filter only squeezes extrema toward their
// neighbours: the frame is kept, values stay within the input's range, the spread falls.
TEST(Contracts, VolumeWeightedSqueezeBoxOverASeries) {
    StdRecordingDialogHandler dialogs;
    const int cols = 48, rows = 40;
    std::mt19937 random(23);
    std::uniform_real_distribution<double> u(1e-6, 1.0);
    for (int slice = 0; slice < 3; ++slice) {
        SCOPED_TRACE(slice);
        std::vector<int> v(cols * rows);
        for (int i = 0; i < cols * rows; ++i) {
            const double level =
                80.0 + 20.0 * slice + (std::hypot(i % cols - 24.0, i / cols - 20.0) < 10 ? 60.0 : 0.0);
            v[i] = static_cast<int>(level * std::sqrt(-2.0 * std::log(u(random))));
        }
        auto image = MakeImage(cols, rows, v);
        auto out = MakeOutput(cols, rows);
        IPG_FILTER_PROCESSING op(image.get());
        op.SetImaOut(out.get());
        op.SetTools(519);
        op.SetNbIter(4);
        ASSERT_TRUE(op.Apply());
        const std::vector<int> r = Values(*out);
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        double before = 0.0, after = 0.0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const int i = y * cols + x;
                if (x == 0 || y == 0 || x == cols - 1 || y == rows - 1) {
                    EXPECT_EQ(r[i], v[i]);
                    continue;
                }
                EXPECT_GE(r[i], *lo);
                EXPECT_LE(r[i], *hi);
                const double mean4 = (v[i - 1] + v[i + 1] + v[i - cols] + v[i + cols]) / 4.0;
                const double meanOut = (r[i - 1] + r[i + 1] + r[i - cols] + r[i + cols]) / 4.0;
                before += (v[i] - mean4) * (v[i] - mean4);
                after += (r[i] - meanOut) * (r[i] - meanOut);
            }
        EXPECT_LT(after, 0.5 * before);
    }
    ASSERT_EQ(dialogs.waitBars.size(), 3u);
    for (const auto& bar : dialogs.waitBars) EXPECT_EQ(bar->title, "Weighted Squeeze Box Filter (WSBF)");
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
