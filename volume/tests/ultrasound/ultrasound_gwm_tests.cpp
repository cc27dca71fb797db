// The GWM hole pass of the ultrasound volumes and its place in the ultrasound constructor (mode 6).
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "contour_test_util.h"

namespace {

// A volume of X x Y x Z voxels holding `values` in storage order (x fastest).
std::unique_ptr<VOL_STRUCT> GridOfValues(unsigned X, unsigned Y, unsigned Z, const std::vector<int>& values) {
    auto v = std::make_unique<VOL_STRUCT>(X, Y, Z);
    size_t i = 0;
    for (unsigned z = 0; z < Z; ++z)
        for (unsigned y = 0; y < Y; ++y)
            for (unsigned x = 0; x < X; ++x) v->data->SetValue(x, y, z, values.at(i++));
    return v;
}

std::vector<int> Voxels(const VOL_STRUCT& v) {
    const VOL_DATA& d = *v.data;
    return std::vector<int>(d.GetIDataAddress(), d.GetIDataAddress() + d.GetNbOfVoxels());
}

// Frames of 16 x 16 pixels of 1 mm, one per 1.5 mm along z, a ramp with a step at column 8.
std::vector<std::unique_ptr<DCM_STRUCT>> Sweep(int count) {
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    for (int f = 0; f < count; ++f) {
        SliceGeometry g;
        g.position[2] = 1.5 * f;
        frames.push_back(
            MakeSlice("US", 16, 16, g, [f](int c, int r) { return (c < 8 ? 40 : 160) + r + 3 * f; }));
    }
    return frames;
}

}  // namespace

TEST(UltrasoundGWM, HolePassTable) {
    // Expected values are worked by hand: m the median of the window's values (clipped to the
    // grid), d = (z - unclipped lower z end) x step, g = exp(-d^2 / 0.02), g m when g > 0.4.
    struct Case {
        const char* what;
        unsigned X, Y, Z;
        std::vector<int> values;
        int radius;
        double step;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"no holes: unchanged", 2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0.05, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"every window empty: the first hole becomes 0, and so the rest",
         2,
         1,
         2,
         {-1, -1, -1, -1},
         1,
         0.05,
         {0, 0, 0, 0}},
        // Window x 0..2, z 0..1: 10 30 40 50 60, median 40, distance 0 on the first slice.
        {"first slice: the median unweighted",
         3,
         1,
         3,
         {10, -1, 30, 40, 50, 60, 70, 70, 70},
         1,
         0.05,
         {10, 40, 30, 40, 50, 60, 70, 70, 70}},
        // Eight values, median (40 + 60) / 2 = 50, none within 0.6; d = 0.15: g = 0.3247, unweighted.
        {"step 0.15: the median",
         3,
         1,
         3,
         {10, 20, 30, 40, -1, 60, 70, 80, 90},
         1,
         0.15,
         {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        // d = 0.05: g = exp(-0.125) = 0.8825, trunc(44.12).
        {"step 0.05: weighted median",
         3,
         1,
         3,
         {10, 20, 30, 40, -1, 60, 70, 80, 90},
         1,
         0.05,
         {10, 20, 30, 40, 44, 60, 70, 80, 90}},
        // An axis of size 1 keeps the window [0, 0]; the even median 10.5 truncates to 10.
        {"samples 10 and 11 on one slice", 3, 1, 1, {10, -1, 11}, 1, 0.05, {10, 10, 11}},
        {"samples 10 and 13: their mean, not either sample", 3, 1, 1, {10, -1, 13}, 1, 0.05, {10, 11, 13}},
        // Along z: 10 and 13 around an interior hole, m = 11.5, d = 0.05, trunc(10.148).
        {"samples 10 and 13 along z", 1, 1, 3, {10, -1, 13}, 1, 0.05, {10, 10, 13}},
        // x = 4 takes 100; x = 5 then sees 100 (just written) and 0: 50.
        {"holes in storage order",
         7,
         1,
         1,
         {100, 100, 100, 100, -1, -1, 0},
         1,
         0.05,
         {100, 100, 100, 100, 100, 50, 0}},
        // Radius 2 at x = 1: window 0..3 (1 3 5), not a 0 read from outside.
        {"radius 2 at the lower border", 6, 1, 1, {1, -1, 3, 5, 7, 9}, 2, 0.05, {1, 3, 3, 5, 7, 9}},
        {"radius 2 near the upper border", 6, 1, 1, {1, 2, 3, 4, -1, 100}, 2, 0.05, {1, 2, 3, 4, 4, 100}},
        // z = 1, radius 2: the unclipped lower end is -1, so d = 2 x 0.05, g = exp(-0.5) = 0.6065.
        {"radius 2: distance from the unclipped window",
         1,
         1,
         5,
         {10, -1, 10, 10, 10},
         2,
         0.05,
         {10, 6, 10, 10, 10}},
        // The last slice: d = one step whatever the radius, g = 0.8825, trunc(17.65).
        {"last slice: one step", 1, 1, 3, {10, 20, -1}, 2, 0.05, {10, 20, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdRecordingDialogHandler dialogs;
        auto v = GridOfValues(c.X, c.Y, c.Z, c.values);
        v->Vol_UltrasoundInterpolGWMHoleFilling(nullptr, c.radius, c.step, 123.0);
        EXPECT_EQ(Voxels(*v), c.expected);
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        const auto& bar = *dialogs.waitBars[0];
        EXPECT_EQ(bar.title, "Reconstruction du Volume en cours (2/2)");
        EXPECT_EQ(std::count(bar.actions.begin(), bar.actions.end(), "  "), static_cast<long>(c.Z));
        EXPECT_EQ(bar.maximum, 100);  // the default number of steps is kept
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST(UltrasoundGWM, EstimatorWithoutSampleAndWithoutVoxels) {
    auto v = GridOfValues(2, 2, 2, std::vector<int>(8, -1));
    EXPECT_EQ(v->GetNeighboorsGWM(1, 1, 1, 1, 0.05, 0.0), 0.0);
    v->data->SetValue(0, 0, 0, 21);
    EXPECT_DOUBLE_EQ(v->GetNeighboorsGWM(1, 1, 0, 1, 0.05, 0.0), 21.0);  // first slice: unweighted
    VOL_STRUCT empty;
    EXPECT_EQ(empty.GetNeighboorsGWM(0, 0, 0, 1, 0.05, 0.0), 0.0);
    StdRecordingDialogHandler dialogs;
    empty.Vol_UltrasoundInterpolGWMHoleFilling(nullptr, 1, 0.05, 0.1);  // nothing to do, no crash
}

TEST(UltrasoundGWM, ConstructorModeSixIsTheGWMPassThenItsHolePass) {
    StdRecordingDialogHandler dialogs;
    auto frames = Sweep(6);
    const auto list = Raw(frames);
    VOL_STRUCT six(&list, 6, false, 1, 1);
    ASSERT_TRUE(six.data && six.header);
    EXPECT_FALSE(dialogs.HasMessage("Ultrasound reconstruction mode 6 is not available"));
    EXPECT_EQ(
        std::count_if(dialogs.waitBars.begin(), dialogs.waitBars.end(),
                      [](const auto& w) { return w->title == "Reconstruction du Volume en cours (2/2)"; }),
        1);

    // The same passes by hand on the same grid, with the constructor's radius and steps.
    VOL_STRUCT manual(&list, 1, false, 1, 1);
    ASSERT_TRUE(manual.data);
    ASSERT_EQ(manual.data->GetNbOfVoxels(), six.data->GetNbOfVoxels());
    manual.data->Init(-1);
    const double s = six.GetZVoxelSize();
    manual.CalculVoxelIntensityGWM(&list, 2.0 * s);
    const std::vector<int> firstPass = Voxels(manual);
    manual.Vol_UltrasoundInterpolGWMHoleFilling(&list, 1, 1.5 * s, 2.0 * s);
    EXPECT_EQ(Voxels(six), Voxels(manual));
    // The first pass left holes for the second to fill, and it filled them all.
    EXPECT_GT(std::count(firstPass.begin(), firstPass.end(), -1), 0);
    const std::vector<int> result = Voxels(six);
    EXPECT_EQ(std::count(result.begin(), result.end(), -1), 0);
    EXPECT_EQ(six.data->GetMin(), *std::min_element(result.begin(), result.end()));
}
