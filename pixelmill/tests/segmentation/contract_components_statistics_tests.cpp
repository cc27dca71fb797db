// What the volume-processing library, the segmentation session, the volume rebuild and the
// registration rely on from the connected components and the statistics: the call sequences they
// make, frozen here.
#include <Pixelmill/ipg_connexity_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <Pixelmill/ipg_statistic2.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "framework/test_image.h"

namespace {

// A 16 x 12 binary slice: blobs of 12 (4 x 3), 6 (3 x 2) and 2 pixels, and a ring of 16 pixels
// around an 8-pixel hole.
std::unique_ptr<DCM_STRUCT> Slice() {
    const char* rows[] = {
        "................",  //
        ".####......#....",  //
        ".####......#....",  //
        ".####...........",  //
        "................",  //
        "..........######",  //
        "..###.....#....#",  //
        "..###.....#....#",  //
        "..........######",  //
        "................",  //
        "................",  //
        "................",  //
    };
    std::vector<int> v;
    for (const char* row : rows)
        for (const char* c = row; *c; ++c) v.push_back(*c == '#' ? kMarker : 0);
    return MakeImage(16, 12, v);
}

int Count(const DCM_STRUCT& image, int value) {
    const std::vector<int> v = Values(image);
    return static_cast<int>(std::count(v.begin(), v.end(), value));
}

// The volume-processing library: each slice labelled with at most 2000 labels, then its largest
// object kept.
TEST(ComponentContracts, VoxelmillKeepsTheLargestObjectOfASlice) {
    StdRecordingDialogHandler dialogs;
    auto slice = Slice();
    auto out = MakeOutput(16, 12);
    IPG_CONNEXITY_PROCESSING components(slice.get(), kMarker);
    components.SetNbCompMax(2000);
    components.SetTools(800);
    ASSERT_TRUE(components.Apply());
    ASSERT_EQ(components.GetNbComponents(), 4);
    components.SetImaOut(out.get());
    components.SetTools(801);
    ASSERT_TRUE(components.Apply());
    EXPECT_EQ(Count(*out, kMarker), 16);  // the ring
    EXPECT_EQ(out->Data->GetValue(10, 6), kMarker);
    EXPECT_EQ(out->Data->GetValue(1, 1), 0);
    EXPECT_TRUE(dialogs.messages.empty());
}

// The segmentation session: the one or two largest objects of a binary slice (code 802, N 2 or
// 1), and the holes filled (object value 0, code 801).
TEST(ComponentContracts, SessionKeepsObjectsAndFillsHoles) {
    for (int keep : {2, 1}) {
        SCOPED_TRACE(keep);
        auto slice = Slice();
        auto out = MakeOutput(16, 12);
        IPG_CONNEXITY_PROCESSING components(slice.get(), kMarker);
        components.SetTools(800);
        ASSERT_TRUE(components.Apply());
        components.SetImaOut(out.get());
        components.SetNrOfComponentsToKeep(keep);
        components.SetTools(802);
        ASSERT_TRUE(components.Apply());
        EXPECT_EQ(Count(*out, kMarker), keep == 2 ? 16 + 12 : 16);
        EXPECT_EQ(out->Data->GetValue(3, 7), 0);  // the 6-pixel blob
    }
    auto slice = Slice();
    auto out = MakeOutput(16, 12);
    IPG_CONNEXITY_PROCESSING holes(slice.get(), 0);
    holes.SetTools(800);
    ASSERT_TRUE(holes.Apply());
    holes.SetImaOut(out.get());
    holes.SetTools(801);
    ASSERT_TRUE(holes.Apply());
    EXPECT_EQ(Count(*out, kMarker), 12 + 6 + 2 + 16 + 8);
    EXPECT_EQ(out->Data->GetValue(12, 6), kMarker);
}

// The volume rebuild: code 1 on a slice; Result x 0.01 is the noise fraction when Apply succeeds,
// 0 otherwise.
TEST(StatisticContracts, VolumeNoiseFraction) {
    std::mt19937 random(8);
    std::normal_distribution<double> noise(0, 12);
    const unsigned cols = 24;
    const unsigned rows = 20;
    std::vector<int> v(cols * rows);
    for (int& g : v) g = static_cast<int>(std::lround(800 + noise(random)));
    auto slice = MakeImage(cols, rows, v);
    // The same figure by hand: the 3 x 3 mean truncated, over the interior.
    double s = 0;
    double n = 0;
    for (unsigned y = 1; y + 1 < rows; ++y)
        for (unsigned x = 1; x + 1 < cols; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += v[(y + dy) * cols + x + dx];
            const double f = sum / 9;
            s += f * f;
            n += (v[y * cols + x] - f) * (v[y * cols + x] - f);
        }
    const double area = (cols - 2.0) * (rows - 2.0);
    const double expected = 100 * std::sqrt(n / area) / std::sqrt(s / area) * 0.01;

    const auto fraction = [](DCM_STRUCT* image) {
        IPG_STATISTIC1 statistic(image);
        statistic.SetTools(1);
        return statistic.Apply() ? statistic.GetResult() * 0.01 : 0.0;
    };
    EXPECT_NEAR(fraction(slice.get()), expected, 1e-12);
    auto black = MakeImage(cols, rows, std::vector<int>(cols * rows, 0));
    EXPECT_EQ(fraction(black.get()), 0.0);
}

// The session's per-object export: one object per image built on the contour's name, code 6, the
// six read-outs, then deleted (with the mask it made).
TEST(StatisticContracts, SessionObjectStatistics) {
    std::vector<int> v(16 * 16);
    for (int i = 0; i < 256; ++i) v[i] = 10 * (i % 16);
    auto image = MakeImage(16, 16, v, 10);
    auto* contour = new OBJ_OBJECT(image.get());
    contour->SetLineType(0);
    for (auto [x, y] : {std::pair<float, float>{2.5f, 2.5f}, {5.5f, 2.5f}, {5.5f, 3.5f}, {2.5f, 3.5f}})
        contour->Add(new OBJ_ELEMENT(x, y));
    contour->SetName("Prostate");
    image->Objects->Add(contour);

    auto statistic = std::make_unique<IPG_STATISTIC1>(image.get(), std::string("Prostate"));
    statistic->SetTools(6);
    ASSERT_TRUE(statistic->Apply());
    // Columns 2 to 5 on two rows: stored 20, 30, 40, 50; precision 10.
    EXPECT_EQ(statistic->GetNbPixels(), 8);
    EXPECT_DOUBLE_EQ(statistic->GetMean(), 3.5);
    EXPECT_DOUBLE_EQ(statistic->GetMin(), 2.0);
    EXPECT_DOUBLE_EQ(statistic->GetMax(), 5.0);
    // Population variance of the stored values (125) divided once by the precision.
    EXPECT_DOUBLE_EQ(statistic->GetVariance(), 12.5);
    EXPECT_DOUBLE_EQ(statistic->GetStdDev(), std::sqrt(125.0) / 10);
    statistic.reset();
    EXPECT_EQ(image->Objects->GetCount(), 1);
}

// The registration: the cost of measures 20, 21 and 23 is -Result of codes 101 and 100 and Result
// of code 102, and a failed Apply is seen as such.
TEST(StatisticContracts, MatchingCosts) {
    const unsigned side = 32;
    std::vector<int> v(side * side);
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) v[y * side + x] = ((x / 4 + y / 5) % 4) * 300 + (x * y) % 7;
    auto reference = MakeImage(side, side, v);
    const auto shifted = [&](int dx) {
        std::vector<int> w(side * side);
        for (unsigned y = 0; y < side; ++y)
            for (unsigned x = 0; x < side; ++x) w[y * side + x] = v[y * side + (x + dx) % side];
        return MakeImage(side, side, w);
    };
    const auto cost = [&](DCM_STRUCT* floating, int code, bool* ok) {
        IPG_STATISTIC2 similarity(reference.get(), floating);
        similarity.SetTools(code);
        *ok = similarity.Apply() != 0;
        return code == 102 ? similarity.GetResult() : -similarity.GetResult();
    };
    auto aligned = shifted(0);
    auto off = shifted(3);
    for (int code : {100, 101, 102}) {
        SCOPED_TRACE(code);
        bool ok1 = false;
        bool ok2 = false;
        const double atBest = cost(aligned.get(), code, &ok1);
        const double away = cost(off.get(), code, &ok2);
        EXPECT_TRUE(ok1);
        EXPECT_TRUE(ok2);
        EXPECT_LT(atBest, away);
    }
    // A transformed image that left the field of view (one value): codes 100 and 101 fail.
    auto empty = MakeImage(side, side, std::vector<int>(side * side, 0));
    for (int code : {100, 101}) {
        bool ok = true;
        EXPECT_EQ(cost(empty.get(), code, &ok), 1.0);
        EXPECT_FALSE(ok);
    }
}

}  // namespace
