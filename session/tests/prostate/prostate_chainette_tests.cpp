// The prostate session's chainette maps: the per-pixel catenary fit against a bisection on its
// closed form, the maps of an elliptical contour against maps rebuilt from that bisection and a
// plain 5 x 5 median, the axial weighting, the messages and the awkward contours.
#include <Dicom/obj_object.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;
using P = PROSTATE_SEGMENTATION_SESSION;

namespace {

// Checks the curvature maps that LoadChainettes derives from the contours on the T2 slices, and
// the statistics and normalisation taken inside those contours. ClosedFormCurvature is the
// independent reference: it judges FitChainette directly and, through ReferenceMap, a whole map.
// LoadChainettes fills two parallel lists, ChainetteImages2 with the plain maps and
// ChainetteImages with the same maps times an axial weight, so the tests compare one with the
// other. A slice without a contour gets a map filled with kEmpty, which keeps it distinct from a
// contoured slice whose values happen to be 0.
constexpr int32_t kEmpty = -16777216;

// A closed polygon of 72 points on the ellipse.
void AddEllipse(DCM_STRUCT* image, double cx, double cy, double rx, double ry) {
    std::vector<std::pair<float, float>> points;
    // The points are 5 degrees apart and the last stands at 355 degrees, so the first point is not
    // repeated.
    for (int k = 0; k < 72; ++k) {
        const double t = 2.0 * M_PI * k / 72.0;
        points.push_back(
            {static_cast<float>(cx + rx * std::cos(t)), static_cast<float>(cy + ry * std::sin(t))});
    }
    AddObject(image, "Prostate", 0, points);
}

// 1000 / a^2 for the catenary through (-xr, 0), (x, y), (xr, 0): a (cosh(x / a) - cosh(xr / a)) = y,
// a < 0 for y > 0 and a > 0 for y < 0, solved by bisection on 1 / a.
double ClosedFormCurvature(double x, double y, double xr) {
    // At height 0 the curve is a straight line with an infinite a; the bisection would have no
    // crossing to find.
    if (y == 0.0) return 0.0;
    // Between the end points cosh(x / a) is below cosh(xr / a), so the bracket is negative and a
    // must have the sign opposite to y.
    const double sign = y > 0 ? -1.0 : 1.0;
    auto g = [&](double u) {  // u = 1 / |a|
        const double a = sign / u;
        return a * (std::cosh(x / a) - std::cosh(xr / a)) - y;
    };
    // Near u = 0 the curve is flat and g is about -y, while at u = 10 the cosh terms dominate. The
    // two ends therefore differ in sign, which the bisection needs.
    double lo = 1e-9, hi = 10.0;  // g(lo) ~ 0 - y, g(hi) far past y
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        // Comparing with the sign at lo, not with a fixed sign, lets the same loop serve positive
        // and negative y.
        if ((g(mid) < 0) == (g(lo) < 0))
            lo = mid;
        else
            hi = mid;
    }
    const double u = 0.5 * (lo + hi);
    // Since u = 1 / |a|, this is 1000 / a^2. Squaring loses the sign of a, so callers that need it
    // must restore it from y.
    return 1000.0 * u * u;
}

std::vector<int32_t> Pixels(const DCM_STRUCT* image) {
    // Returns a copy in row order, pixel (x, y) at y * columns + x, so the values stay usable
    // after the session replaces its maps.
    const int32_t* p = image->Data->GetIDataAddress();
    return {p, p + image->Data->GetSize()};
}

// The map of one contoured slice rebuilt independently: the mask from the contour, its extent, the
// closed-form curvature on the mask and on its mirror, then a plain 5 x 5 median with a 0 frame.
std::vector<double> ReferenceMap(DCM_STRUCT* image) {
    std::unique_ptr<DCM_STRUCT> mask = image->Objects->GetBinaryImage();
    const int cols = static_cast<int>(mask->Data->GetNbOfCols()),
              rows = static_cast<int>(mask->Data->GetNbOfRows());
    // The extents start inverted so that the first mask pixel sets both ends. An empty mask would
    // leave them inverted, so the slice must have a contour.
    int minX = cols, maxX = -1, minY = rows, maxY = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (mask->Data->GetValue(x, y) != 0) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    // The span is widened by an eighth of the contour's width on both sides: columns 10 to 30 give
    // 7.5 and 32.5, hence the middle 20 and a half-width of 12.5.
    const double left = minX - (maxX - minX) / 8.0, right = maxX + (maxX - minX) / 8.0;
    const double mid = (left + right) / 2.0;
    // The landmark row lies a third of the way down the contour, by integer division: rows 10 to
    // 26 give 46 / 3 = 15.
    const int ly = (2 * minY + maxY) / 3;
    std::vector<double> raw(static_cast<size_t>(cols) * rows, 0.0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Twice the middle equals minX + maxX, so with columns 10 to 30 column 12 mirrors to
            // 28. Near an image border the mirror can fall outside, hence the range test before
            // the mask is read.
            const int mx = static_cast<int>(2 * mid - x);
            const bool inside =
                mask->Data->GetValue(x, y) != 0 || (mx >= 0 && mx < cols && mask->Data->GetValue(mx, y) != 0);
            if (!inside) continue;
            // Coordinates are tenths of a pixel with the origin at the middle of the landmark row
            // and y pointing up, so a half-width of 12.5 columns becomes xr = 1.25.
            const double v = ClosedFormCurvature(0.1 * (x - mid), 0.1 * (ly - y), 0.1 * (right - mid));
            // The curvature itself is not negative; the sign is added here, negative above the
            // landmark row. Truncation matches the integer pixels of the session's map.
            raw[y * cols + x] = std::trunc(y < ly ? -v : v);
        }
    std::vector<double> out(raw.size(), 0.0);
    // The window reaches two pixels each way, so a frame two pixels wide keeps the initial 0.
    for (int y = 2; y < rows - 2; ++y)
        for (int x = 2; x < cols - 2; ++x) {
            std::vector<double> w;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) w.push_back(raw[(y + dy) * cols + x + dx]);
            // Index 12 of the 25 sorted values is the median; nth_element puts it in place without
            // a full sort.
            std::nth_element(w.begin(), w.begin() + 12, w.end());
            out[y * cols + x] = w[12];
        }
    return out;
}

}  // namespace

TEST(ProstateChainettes, PixelFitMatchesTheClosedFormCatenary) {
    struct Case {
        double x, y, xr;
        bool warm;  // from the previous case's solution shifted as the row walk does
    };
    const Case cases[] = {
        {0.0, 0.5, 1.25, false},   {0.3, 0.4, 1.25, true},   {-0.9, 0.2, 1.25, false},
        {1.1, 0.05, 1.25, false},  {0.0, -1.1, 1.25, false}, {0.5, -0.8, 1.25, true},
        {-1.2, -0.1, 1.25, false}, {2.0, -3.0, 3.0, false},  {-2.9, 0.3, 3.0, false},
        {0.1, 2.5, 3.0, false},
    };
    // Carries the last solution to the next case. A warm case must therefore follow one with the
    // same sign of y, as (0.3, 0.4) follows (0.0, 0.5).
    double previous[2] = {0.0, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.xr);
        double start[2] = {c.y > 0 ? -5.0 : 5.0, 0.0};
        if (c.warm) {
            // The shift has the sign of a, so the warm start moves away from zero, where x / a
            // would blow up.
            const double shift = c.y > 0 ? -1.0 : 1.0;
            start[0] = previous[0] + shift, start[1] = previous[1] + shift;
        }
        double ac[2];
        // The output array has no initial values, so the test has to stop here if the fit reports
        // failure.
        ASSERT_TRUE(P::FitChainette(-c.xr, c.xr, c.x, c.y, start, ac));
        const double expected = ClosedFormCurvature(c.x, c.y, c.xr);
        EXPECT_NEAR(1000.0 / (ac[0] * ac[0]), expected, 1e-3 * expected);
        // The comparison above squares a and cannot see its sign, so the sign is checked
        // separately.
        EXPECT_EQ(ac[0]<0, c.y> 0);
        previous[0] = ac[0], previous[1] = ac[1];
    }
}

TEST(ProstateChainettes, MapsOfAContouredAndAnUncontouredSlice) {
    StdRecordingDialogHandler dialogs;
    P session;
    session.ShowProgress = true;
    session.T2Images = {NewImage(40, 36, 300), NewImage(40, 36, 300)};
    // Symmetric extent (columns 10 .. 30): the mirror of column x is 40 - x.
    AddEllipse(session.T2Images[1], 20.0, 18.0, 10.0, 8.0);
    session.LoadChainettes();
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_EQ(session.ChainetteImages.size(), 2u);
    ASSERT_EQ(session.ChainetteImages2.size(), 2u);
    EXPECT_EQ(session.ContourSliceCount, 1);
    EXPECT_EQ(session.FirstContourSlice, 1);
    EXPECT_EQ(session.ImageColumns, 40);
    EXPECT_EQ(session.ImageRows, 36);
    EXPECT_EQ(session.ReferenceSeries, &session.T2Images);
    EXPECT_EQ(session.SecondSeries, &session.ChainetteImages);
    // Slice 0 has no contour, so both of its maps hold kEmpty throughout.
    EXPECT_EQ(Pixels(session.ChainetteImages[0]), std::vector<int32_t>(40 * 36, kEmpty));
    EXPECT_EQ(Pixels(session.ChainetteImages2[0]), std::vector<int32_t>(40 * 36, kEmpty));
    EXPECT_EQ(session.ChainetteImages[1]->Objects->GetCount(), 1);

    // A single contoured slice has weight 1: the map is its unweighted copy.
    const std::vector<int32_t> map = Pixels(session.ChainetteImages[1]);
    EXPECT_EQ(map, Pixels(session.ChainetteImages2[1]));
    const std::vector<double> expected = ReferenceMap(session.T2Images[1]);
    int negative = 0, positive = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        SCOPED_TRACE(i);
        // Allows 1 for truncation to whole numbers plus the 0.1 percent granted to the pixel fit.
        EXPECT_NEAR(map[i], expected[i], 1.0 + 1e-3 * std::fabs(expected[i]));
        negative += map[i]<0, positive += map[i]> 0;
    }
    // Guards against a map that is nearly all zero, for which the comparison above would say
    // little.
    EXPECT_GT(negative, 20);
    EXPECT_GT(positive, 20);
    // Above the landmark row negative, below positive, far outside 0.
    EXPECT_LT(map[13 * 40 + 20], 0);
    // Row 24 lies below the landmark row of about 15, and row 13, tested above, lies over it.
    EXPECT_GT(map[24 * 40 + 20], 0);
    EXPECT_EQ(map[2 * 40 + 2], 0);
    // The display range equals the range of the contoured map alone, so the kEmpty pixels of slice
    // 0 do not stretch it.
    EXPECT_EQ(session.DisplayMin, *std::min_element(map.begin(), map.end()));
    EXPECT_EQ(session.DisplayMax, *std::max_element(map.begin(), map.end()));

    ASSERT_GE(dialogs.waitBars.size(), 2u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Building landmarks...");
    EXPECT_EQ(dialogs.waitBars[1]->title, "Calculating chainettes...");
    const std::vector<std::string>& steps = dialogs.waitBars[1]->actions;
    ASSERT_GE(steps.size(), 2u);
    // Just the last two steps are compared, which leaves room for earlier ones in the same window.
    EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()),
              (std::vector<std::string>{"Slice 0", "Slice 1"}));
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);

    // Running again replaces both lists, a single map included.
    session.LoadChainettes();
    EXPECT_EQ(session.ChainetteImages.size(), 2u);
    EXPECT_EQ(session.ChainetteImages2.size(), 2u);
}

TEST(ProstateChainettes, AxialWeightRisesAndFallsOverTheContouredRange) {
    StdRecordingDialogHandler dialogs;
    P session;
    for (int s = 0; s < 18; ++s) {
        session.T2Images.push_back(NewImage(24, 24, 100));
        // Ten contoured slices, 5 to 14, make the fractions 0.2 and 0.3 fall on whole offsets, 2
        // and 3 slices into the range.
        if (s >= 5 && s <= 14) AddEllipse(session.T2Images.back(), 12.0, 12.0, 4.0, 3.0);
    }
    session.LoadChainettes();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(session.ContourSliceCount, 10);
    EXPECT_EQ(session.FirstContourSlice, 5);
    EXPECT_DOUBLE_EQ(session.LevelFraction1, 0.2);  // UserLevel1 -1 never overrides
    EXPECT_DOUBLE_EQ(session.LevelFraction2, 0.3);
    ASSERT_EQ(session.ChainetteImages.size(), 18u);
    // By hand: L = 0, 2, 3, 9; M01 = 1, M23 = 6; W1 = 1, W2 = 3.
    const double weight[18] = {0,         0,         0,   0,        0,        0, 0.5, 1, 1,
                               17.0 / 18, 14.0 / 18, 0.5, 4.0 / 18, 1.0 / 18, 0, 0,   0, 0};
    int32_t low = 16777216, high = -16777216;
    for (int s = 0; s < 18; ++s) {
        SCOPED_TRACE(s);
        const std::vector<int32_t> before = Pixels(session.ChainetteImages2[s]);
        const std::vector<int32_t> after = Pixels(session.ChainetteImages[s]);
        // Slices 5 and 14 are not skipped: they have contours but weight 0, so their weighted maps
        // hold 0 and not kEmpty.
        if (s < 5 || s > 14) {
            EXPECT_EQ(after, std::vector<int32_t>(24 * 24, kEmpty));
            EXPECT_EQ(before, after);
            continue;
        }
        // An all-zero plain map would satisfy the product check below whatever the weight.
        EXPECT_NE(std::count(before.begin(), before.end(), 0), static_cast<long>(before.size()));
        for (size_t i = 0; i < after.size(); ++i) {
            // Slice 9 is at offset 4, one past the level at 3, so its weight is 1 - (1 / 3)^2 / 2
            // = 17 / 18. Slice 12, at offset 7, is past the middle 6 and gets ((9 - 7) / 3)^2 / 2
            // = 4 / 18. The product is truncated after weighting.
            EXPECT_EQ(after[i], static_cast<int32_t>(before[i] * weight[s])) << i;
            low = std::min(low, after[i]), high = std::max(high, after[i]);
        }
    }
    EXPECT_EQ(session.DisplayMin, low);
    EXPECT_EQ(session.DisplayMax, high);

    // Slice indexes override the second and third fractions.
    session.UserLevel1 = 8;
    session.UserLevel2 = 10;
    session.LoadChainettes();
    // Offsets from the first contoured slice over the count: (8 - 5) / 10 = 0.3 and (10 - 5) / 10
    // = 0.5.
    EXPECT_DOUBLE_EQ(session.LevelFraction1, 0.3);
    EXPECT_DOUBLE_EQ(session.LevelFraction2, 0.5);
}

TEST(ProstateChainettes, MessagesAndAwkwardContours) {
    StdRecordingDialogHandler dialogs;
    {
        P session;
        session.LoadChainettes();
        EXPECT_TRUE(dialogs.HasMessage("Please load a T2 series first!"));
        session.T2Images = {NewImage(16, 16, 5), NewImage(16, 16, 5)};
        session.LoadChainettes();
        EXPECT_TRUE(dialogs.HasMessage("No contours on the images, chainettes cannot be loaded!"));
        EXPECT_TRUE(session.ChainetteImages.empty());
        EXPECT_EQ(session.SecondSeries, nullptr);
    }
    dialogs.Clear();
    {
        // A contour whose widened extent reaches the left border: mirrors past the right border
        // are skipped. A one-pixel-wide contour is a slice of its own.
        P session;
        session.T2Images = {NewImage(30, 20, 50), NewImage(30, 20, 50)};
        // Columns 0 to 6 widened by 6 / 8 put the left end of the span at -0.75, outside the
        // image.
        AddEllipse(session.T2Images[0], 3.0, 10.0, 3.0, 6.0);
        AddObject(session.T2Images[1], "Prostate", 0, {{12, 4}, {12, 14}, {12.2f, 14}, {12.2f, 4}});
        session.LoadChainettes();
        ASSERT_EQ(session.ChainetteImages.size(), 2u);
        for (DCM_STRUCT* map : session.ChainetteImages) {
            const std::vector<int32_t> p = Pixels(map);
            // A map free of kEmpty shows that the slice was handled as contoured, the very narrow
            // one included.
            EXPECT_EQ(std::count(p.begin(), p.end(), kEmpty), 0);
        }
        // The plain map is read because the weight can cancel the first contoured slice, as it
        // does in the ten-slice test.
        const std::vector<int32_t> border = Pixels(session.ChainetteImages2[0]);
        EXPECT_NE(std::count(border.begin(), border.end(), 0), static_cast<long>(border.size()));
    }
}

TEST(ProstateChainettes, VarianceInsideTheContoursStopsAtTheShorterList) {
    P session;
    session.T2Images = {NewImage(12, 12, 0), NewImage(12, 12, 0)};
    AddObject(session.T2Images[1], "Prostate", 0, {{2, 2}, {2, 6}, {6, 6}, {6, 2}});
    // Slice 0 has no contour and slice 2 has no T2 partner, so neither the 7s nor the 1000s may
    // enter the result; slice 1 alone counts.
    PROSTATE_SERIES values = {NewImage(12, 12, 7), NewImage(12, 12, 0), NewImage(12, 12, 1000)};
    std::unique_ptr<DCM_STRUCT> mask = session.T2Images[1]->Objects->GetBinaryImage();
    std::vector<double> inside;
    for (unsigned y = 0; y < 12; ++y)
        for (unsigned x = 0; x < 12; ++x) {
            values[1]->Data->SetValue(x, y, static_cast<int32_t>(3 * x + y * y));
            if (mask->Data->GetValue(x, y) != 0) inside.push_back(3.0 * x + y * y);
        }
    ASSERT_GT(inside.size(), 4u);
    double mean = 0.0, squares = 0.0;
    for (double v : inside) mean += v / inside.size();
    for (double v : inside) squares += (v - mean) * (v - mean) / inside.size();
    // The value returned is the square root of the mean squared deviation, so a standard
    // deviation, divided by n and not by n - 1.
    EXPECT_NEAR(session.FindVarInSelection(&values), std::sqrt(squares), 1e-9);
    EXPECT_EQ(session.FindVarInSelection(nullptr), 0.0);
    // This series is a local list of raw pointers outside the session's own members, so the test
    // releases it here.
    session.FreeImageSeries(&values);
}

TEST(ProstateFeatures, VarianceNormalisationTwiceIsTheFormulaTwice) {
    StdRecordingDialogHandler dialogs;
    P session;
    for (int z = 0; z < 3; ++z) {
        session.T2Images.push_back(NewImage(16, 16, 0));
        // With zero deviation the formula would divide by zero; the test expects such a series to
        // keep its value 77.
        session.DiffusionImages.push_back(NewImage(16, 16, 77));  // flat: zero deviation
        for (unsigned y = 0; y < 16; ++y)
            for (unsigned x = 0; x < 16; ++x)
                session.T2Images.back()->Data->GetIDataAddress()[y * 16 + x] =
                    static_cast<int32_t>(200 + 7 * x + 3 * y + 40 * z);
        if (z != 1) AddObject(session.T2Images.back(), "Prostate", 0, {{3, 3}, {3, 11}, {12, 11}, {12, 3}});
    }
    // The expected series: the formula applied with the mean and deviation inside the contours.
    std::vector<std::vector<double>> expected(3);
    for (int z = 0; z < 3; ++z) {
        const int32_t* p = session.T2Images[z]->Data->GetIDataAddress();
        expected[z].assign(p, p + 256);
    }
    std::vector<std::unique_ptr<DCM_STRUCT>> masks;
    // Slice 1 has no contour and gets a null mask, which the loops below test before reading
    // pixels.
    for (int z = 0; z < 3; ++z)
        masks.push_back(z != 1 ? session.T2Images[z]->Objects->GetBinaryImage() : nullptr);
    auto normalise = [&] {
        double sum = 0, n = 0;
        for (int z = 0; z < 3; ++z)
            for (int i = 0; i < 256 && masks[z]; ++i)
                if (masks[z]->Data->GetIDataAddress()[i] != 0) sum += expected[z][i], n += 1;
        const double mean = sum / n;
        double sq = 0;
        for (int z = 0; z < 3; ++z)
            for (int i = 0; i < 256 && masks[z]; ++i)
                if (masks[z]->Data->GetIDataAddress()[i] != 0)
                    sq += (expected[z][i] - mean) * (expected[z][i] - mean);
        const double sd = std::sqrt(sq / n);
        // Statistics come from the contoured pixels, but the formula is applied to whole slices,
        // slice 1 included. The mean maps to 500 and three deviations above it to 1000. Truncating
        // matters because the second pass starts from whole numbers.
        for (auto& slice : expected)
            for (double& v : slice) v = std::trunc(500.0 * (1.0 + (v - mean) / (3.0 * sd)));
    };
    const double meanBefore = session.FindMoyInSelection(&session.T2Images);
    // Columns 3 to 12 average 7.5, rows 3 to 11 average 7 and the slice terms 0 and 80 average 40,
    // so the mean is near 313.5.
    EXPECT_NEAR(meanBefore, 200 + 7 * 7.5 + 3 * 7.0 + 40.0, 1.0);  // the two contoured slices 0 and 2
    session.InitializeEvidentialSegmentation();
    // The initialisation has already normalised once, so this explicit call is the second pass,
    // matched by two calls of the local formula.
    session.NormalizeDataVariance();
    normalise();
    normalise();
    for (int z = 0; z < 3; ++z) {
        SCOPED_TRACE(z);
        const int32_t* p = session.T2Images[z]->Data->GetIDataAddress();
        EXPECT_EQ(std::vector<double>(p, p + 256), expected[z]);
        EXPECT_EQ(Pixels(session.DiffusionImages[z]), std::vector<int32_t>(256, 77));
    }
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    // Without the switch the initialisation leaves the series alone.
    session.NormalizeVariance = false;
    session.InitializeEvidentialSegmentation();
    EXPECT_EQ(std::vector<double>(session.T2Images[0]->Data->GetIDataAddress(),
                                  session.T2Images[0]->Data->GetIDataAddress() + 256),
              expected[0]);
}
