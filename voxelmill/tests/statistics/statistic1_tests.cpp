// One-volume measures: the mean grey level and the frame, box counting against columns counted
// here by the origin rule, co-occurrence against pairs counted in a map, the blanket method on a
// volume mirrored here, Hölder coefficients on hand-made windows, gradients and window moments
// against direct loops over mirrored windows.
#include <Maths/mth_texture.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_statistic1.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "voxelmill_test_util.h"

namespace {

// Halves go up.
double NearUp(double t) {
    // Working up from the floor keeps one rule on both sides of zero: 2.5 has floor 2 and
    // remainder 0.5 and gives 3, while -2.5 has floor -3 and remainder 0.5 and gives -2.
    // std::round would send -2.5 to -3.
    const double f = std::floor(t);
    return t - f < 0.5 ? f : f + 1.0;
}

// Level counts of the columns of side s, origins s - 1 apart while origin + s - 1 is inside, from
// the set of distinct valued levels of each column; columns without a valued voxel left out.
std::vector<long> RefColumnCounts(const VOL_STRUCT& v, int s, double h) {
    const int X = v.data->GetXSize(), Y = v.data->GetYSize(), Z = v.data->GetZSize();
    std::vector<long> counts;
    for (int x0 = 0; x0 + s - 1 <= X - 1; x0 += s - 1)
        for (int y0 = 0; y0 + s - 1 <= Y - 1; y0 += s - 1) {
            // The set is ordered, so its first and last elements are the column's lowest and
            // highest level. What lies between them does not enter the count.
            std::set<int> levels;
            for (int z = 0; z < Z; ++z)
                for (int y = y0; y < y0 + s; ++y)
                    for (int x = x0; x < x0 + s; ++x) {
                        const int value = v.data->GetValue(x, y, z);
                        // Values from kObject upwards carry no grey level. Letting one in would
                        // stretch the column's range up to the mark.
                        if (value < kObject) levels.insert(value);
                    }
            // begin and rbegin of an empty set may not be dereferenced, so a column of marks adds
            // no entry at all, not an entry of 0.
            if (levels.empty()) continue;
            // Both ends are turned into box numbers of height h and counted inclusively. With h =
            // 3 and levels 4 to 11, 4 / 3 goes to 1 and 11 / 3 goes to 4, which makes 4 boxes; a
            // column of one level counts 1.
            counts.push_back(long(NearUp(*levels.rbegin() / h) - NearUp(*levels.begin() / h)) + 1);
        }
    return counts;
}

// Gives the number of grey levels spanned by the valued voxels, the G of the box height G s / Y.
// The volume must hold at least one valued voxel, or the start values come back as a large
// negative span.
double Levels(const VOL_STRUCT& v) {
    // The start values lie far outside the 16-bit voxel range, so the first valued voxel replaces
    // both, also when it is negative.
    int lo = 1 << 20, hi = -(1 << 20);
    for (int value : Voxels(v))
        if (value < kObject) lo = std::min(lo, value), hi = std::max(hi, value);
    // Both ends count: levels 0 to 3 give 4. Adding 1.0 also makes the result a double, so the
    // callers' G s / Y is not an integer division.
    return hi - lo + 1.0;
}

struct Probe : VPG_STATISTIC1 {
    using VPG_STATISTIC1::VPG_STATISTIC1;
};

// ---------------------------------------------------------------- frame and mean grey level

TEST(Statistic1Frame, ConstructionAndDispatch) {
    StdRecordingDialogHandler dialogs;
    // The value equals the storage index of the voxel, 0 to 11, so every voxel has its own weight
    // in the mean and a skipped or repeated one would show.
    auto in = MakeVolume(3, 2, 2, [](int x, int y, int z) { return x + 3 * y + 6 * z; });
    auto voi = MakeVolume(3, 2, 2);
    // One object per constructor form, without and with a volume of interest. The raw pointers are
    // taken over by the unique_ptr at the top of the body, which frees each at the end of its
    // turn.
    for (VPG_STATISTIC1* s : {new VPG_STATISTIC1(in.get()), new VPG_STATISTIC1(in.get(), voi.get())}) {
        std::unique_ptr<VPG_STATISTIC1> op(s);
        EXPECT_EQ(op->GetFDSizeBox(), -1);
        EXPECT_EQ(op->GetCooccuMat(), nullptr);
        EXPECT_EQ(op->GetTools(), 1.0);
    }
    VPG_STATISTIC1 op(in.get());
    // A new object runs the mean grey level: (0 + 1 + .. + 11) / 12.
    EXPECT_TRUE(op.Apply());
    EXPECT_DOUBLE_EQ(op.GetResult(), 5.5);
    // Numbers without an operation: 0 and 5 lie on either side of the codes 1 to 4, 302 and 313 on
    // either side of 303 to 312.
    for (int code : {0, 5, 302, 313, -1}) {
        // A value that the mean of this volume cannot give, set again for each code, shows that a
        // refused code leaves the result as it was.
        op.SetResult(7.25);
        op.SetTools(code);
        EXPECT_FALSE(op.Apply()) << code;
        EXPECT_EQ(op.GetResult(), 7.25);
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// The expected means combine two rules. A selection without a counted voxel gives -1, and the
// result is then divided by the precision truncated to an integer when that is at least 1: 30 with
// 2.9 gives 30 / 2 = 15, the empty selection with 4 gives -1 / 4 = -0.25, and 0.5 leaves 30 as it
// is.
TEST(Statistic1Frame, MeanGreyLevel) {
    struct Case {
        const char* name;
        std::function<int(int, int, int)> value;
        std::function<int(int, int, int)> mask;  // null: no volume of interest
        float precision;
        double mean;
    };
    // Two rows expect -1 for different reasons: "negative values" has the true mean of -2, -1 and
    // 0, while "all no-value" has nothing to average. The result alone does not tell these apart.
    const std::vector<Case> cases = {
        {"all no-value", [](int x, int, int) { return 32761 + x; }, nullptr, 1.0f, -1.0},
        {"marks left out", [](int x, int y, int) { return x == 0 ? 32767 : 10 * y; }, nullptr, 1.0f, 5.0},
        {"negative values", [](int x, int, int) { return x - 2; }, nullptr, 1.0f, -1.0},
        {"voi without 32761", [](int, int, int) { return 40; }, [](int, int, int) { return 1; }, 1.0f, -1.0},
        {"voi selects x = 1", [](int x, int y, int z) { return 100 * x + y + z; },
         [](int x, int, int) { return x == 1 ? kObject : 32762; }, 1.0f, 101.0},
        {"precision 10000", [](int, int y, int) { return 5000 * y; }, nullptr, 10000.0f, 0.25},
        {"precision truncated", [](int, int, int) { return 30; }, nullptr, 2.9f, 15.0},
        {"empty, precision 4", [](int, int, int) { return 32761; }, nullptr, 4.0f, -0.25},
        {"precision under 1", [](int, int, int) { return 30; }, nullptr, 0.5f, 30.0},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so that the single wait bar expected below belongs to this
        // run and not to an earlier one.
        StdRecordingDialogHandler dialogs;
        auto in = MakeVolume(3, 2, 2, c.value);
        in->data->SetPrecision(c.precision);
        // Without a mask function the pointer stays null, and get() then hands the constructor a
        // null volume of interest.
        auto voi = c.mask ? MakeVolume(3, 2, 2, c.mask) : nullptr;
        VPG_STATISTIC1 op(in.get(), voi.get());
        EXPECT_TRUE(op.Apply()) << c.name;
        EXPECT_DOUBLE_EQ(op.GetResult(), c.mean) << c.name;
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Niveau de gris moyen");
    }
    StdRecordingDialogHandler dialogs;
    // The method is called directly here, not through Apply, so the refusal and its message are
    // shown to come from AverageGL itself.
    VPG_STATISTIC1 none(nullptr);
    EXPECT_FALSE(none.AverageGL());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Volume d'entrée non alloué");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    // A mask of other sizes is refused.
    auto in = MakeVolume(3, 2, 2);
    // Every voxel of this mask is marked, so the missing slice is the one thing that can cause the
    // refusal.
    auto small = MakeVolume(3, 2, 1, [](int, int, int) { return kObject; });
    VPG_STATISTIC1 op(in.get(), small.get());
    EXPECT_FALSE(op.Apply());
}

// Results are handed out as shared pointers. The block below lets the object die while the test
// still holds them, and the reads after it would touch freed memory if the object were their sole
// owner.
TEST(Statistic1Frame, FetchedResultsOutliveTheObject) {
    StdRecordingDialogHandler dialogs;
    // The largest level is at the far corner, 10 + 5 x 4 + 3 = 33, which sets the side of the
    // co-occurrence matrix checked after the block.
    auto in = MakeVolume(6, 5, 4, [](int x, int y, int z) { return 10 + x * y + z; });
    std::shared_ptr<double[]> statLoc, holder, gradient;
    std::shared_ptr<MTH_MATRIX> matrix;
    {
        VPG_STATISTIC1 op(in.get());
        op.SetW(1);
        op.SetTools(309);
        ASSERT_TRUE(op.Apply());
        statLoc = op.GetStatLoc();
        op.SetTools(307);
        ASSERT_TRUE(op.Apply());
        gradient = op.GetGradient();
        // Code 305 needs all three of these settings: a window width, a measure and a number of
        // intervals. Code 303 further down needs only the offset.
        op.SetFDSizeBox(3);
        op.SetHolderMesure(2);
        op.SetNbIntervalOfAlpha(4);
        op.SetTools(305);
        ASSERT_TRUE(op.Apply());
        holder = op.GetHolder();
        op.SetDx(1);
        op.SetTools(303);
        ASSERT_TRUE(op.Apply());
        matrix = op.GetCooccuMat();
        // A re-run replaces the array; the fetched one stays as it was.
        const double before = gradient[7];
        ASSERT_TRUE(op.DirectionalGradient());
        // The old array is still held here, so its address cannot have been given out again;
        // different pointers therefore prove a new allocation.
        EXPECT_NE(op.GetGradient(), gradient);
        EXPECT_EQ(gradient[7], before);
    }
    // The object is gone: every fetched result is still readable.
    double s = 0;
    // Reads all 6 x 5 x 4 = 120 entries of each array, so a memory checker sees every access to
    // storage that should still be alive.
    for (int i = 0; i < 120; ++i) s += statLoc[i] + holder[i] + gradient[i];
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_EQ(matrix->GetNbCols(), 10 + 5 * 4 + 3 + 1);
    // The entries of the matrix are shares of all pairs and add up to 1. The expected 1.0 shows
    // that Mth_Mean acts here as that sum and not as an average over the 34 x 34 cells.
    EXPECT_NEAR(Mth_Mean(matrix.get()), 1.0, 1e-6);
    // Objects whose results are never fetched leave nothing behind (the leak checker sees).
    VPG_STATISTIC1 op(in.get());
    op.SetW(1);
    op.SetFDSizeBox(3);
    op.SetHolderMesure(1);
    op.SetNbIntervalOfAlpha(3);
    op.SetDx(1);
    for (int code : {303, 305, 306, 307, 308, 309, 310}) {
        op.SetTools(code);
        EXPECT_TRUE(op.Apply()) << code;
    }
    // Going back to the defaults also lets go of the window moments made by the loop and selects
    // code 1 again.
    op.SetDefaultParameters();
    EXPECT_EQ(op.GetStatLoc(), nullptr);
    EXPECT_EQ(op.GetTools(), 1.0);
}

// ---------------------------------------------------------------- box counting

TEST(Statistic1Fractal, BoxCountingMessagesAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(5, 5, 2, [](int x, int y, int) { return x * y; });
    VPG_STATISTIC1 op(in.get());
    op.SetTools(2);
    op.SetResult(4.5);
    EXPECT_FALSE(op.Apply());  // FDSizeBox -1
    // With origins s - 1 apart, a side of 1 would never move on to the next column, so 2 is the
    // smallest usable side.
    for (int size : {0, 1}) {
        op.SetFDSizeBox(size);
        EXPECT_FALSE(op.Apply());
    }
    // One message for each unusable size so far: the initial -1, then 0 and 1.
    ASSERT_EQ(dialogs.messages.size(), 3u);
    for (const auto& m : dialogs.messages) EXPECT_EQ(m.text, " Taille de la boite non initialisée! ");
    dialogs.Clear();
    // One side, and a side without column (s = 7 > X): no fit, no message.
    for (int size : {2, 7}) {
        // Size 2 gives a single point, and a slope needs two. Size 7 asks for sides that do not
        // fit into 5 voxels, so some points would be the logarithm of a zero count.
        op.SetFDSizeBox(size);
        EXPECT_FALSE(op.Apply()) << size;
    }
    EXPECT_TRUE(dialogs.messages.empty());
    // The value set at the start has survived all five refused runs.
    EXPECT_EQ(op.GetResult(), 4.5);
    VPG_STATISTIC1 none(nullptr);
    // A usable size, so that the missing volume is the only reason left for the refusals below.
    none.SetFDSizeBox(5);
    for (int code : {2, 3, 4}) {
        none.SetTools(code);
        EXPECT_FALSE(none.Apply());
    }
    ASSERT_EQ(dialogs.messages.size(), 3u);
    for (const auto& m : dialogs.messages) EXPECT_EQ(m.text, " Pas de volume d'entrée! ");
}

TEST(Statistic1Fractal, BoxCountingByHand) {
    StdRecordingDialogHandler dialogs;
    // 4 x 4 x 2, value x: G = 4. s = 2 (h = 2): columns x0 = 0, 1, 2 count 2, 1, 2, three rows of
    // them: 15. s = 3 (h = 3): one column over x 0 .. 2: near(0) = 0, near(2/3) = 1: 2.
    auto in = MakeVolume(4, 4, 2, [](int x, int, int) { return x; });
    VPG_STATISTIC1 op(in.get());
    op.SetTools(2);
    op.SetFDSizeBox(3);
    ASSERT_TRUE(op.Apply());
    // The dimension is the slope through two points, (log(4 / 2), log 15) and (log(4 / 3), log 2).
    // The rise is log(15 / 2) = log 7.5 and the run is log(2 / (4 / 3)) = log 1.5.
    EXPECT_NEAR(op.GetResult(), std::log(7.5) / std::log(1.5), 1e-12);
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Calcul de la dimension fractale via DBC");
    // The cached extremes were refreshed.
    EXPECT_EQ(in->data->GetMin(), 0);
    EXPECT_EQ(in->data->GetMax(), 3);
}

TEST(Statistic1Fractal, BoxCountingAgainstColumnsCountedHere) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        std::unique_ptr<VOL_STRUCT> volume;
        int size;
    };
    // A plain array and not a vector, because Case holds a unique_ptr and a vector's initializer
    // list would have to copy it. The last volume is put in later, once the heights have been
    // drawn.
    Case cases[] = {
        {"constant", MakeVolume(17, 13, 3, [](int, int, int) { return 9; }), 7},
        {"seeded", SeededVolume(23, 19, 4, 71, 0, 400), 9},
        {"negative", SeededVolume(15, 16, 2, 72, -300, 300), 6},
        {"random walk", nullptr, 12},
    };
    // A random-walk surface: each row a walk, each column shifted by another.
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> stepDist(-3, 3);
    std::vector<int> heights(40 * 40);
    // The first voxel of a row steps on from the row above, the others from their left neighbour.
    // No voxel is more than 79 steps of at most 3 from 500, so heights stay between 263 and 737
    // and reach neither negative levels nor marks.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            heights[y * 40 + x] =
                (x == 0 ? (y == 0 ? 500 : heights[(y - 1) * 40]) : heights[y * 40 + x - 1]) + stepDist(gen);
    // The second slice lies one level above the first, so the range of a column depends on both
    // slices and not on the surface alone.
    cases[3].volume = MakeVolume(40, 40, 2, [&](int x, int y, int z) { return heights[y * 40 + x] + z; });
    for (Case& c : cases) {
        VOL_STRUCT& v = *c.volume;
        // Y sets the scale for both the box height and the abscissa, also where X differs from it,
        // as in the 23 x 19 volume.
        const double G = Levels(v), Y = v.data->GetYSize();
        std::vector<double> x, y;
        // Each side from 2 up to the chosen size gives one point of the fit, so the size is the
        // largest side and not the only one.
        for (int s = 2; s <= c.size; ++s) {
            const std::vector<long> n = RefColumnCounts(v, s, G * s / Y);
            x.push_back(std::log(Y / s));
            y.push_back(std::log(double(std::accumulate(n.begin(), n.end(), 0L))));
        }
        VPG_STATISTIC1 op(&v);
        op.SetTools(2);
        op.SetFDSizeBox(c.size);
        ASSERT_TRUE(op.Apply()) << c.name;
        EXPECT_NEAR(op.GetResult(), std::fabs(Slope(x, y)), 1e-9) << c.name;
    }
}

TEST(Statistic1Fractal, KnownSurfaces) {
    StdRecordingDialogHandler dialogs;
    // Planes, flat or tilted, measure alike (above 2: the origins s - 1 apart count more columns
    // than (Y / s)^2); a rough random field measures far higher.
    auto flat = MakeVolume(96, 96, 1, [](int, int, int) { return 100; });
    // A column of side s spans 5 (s - 1) levels here, against a box height of 476 s / 96, just
    // under 5 s. It therefore counts one or two boxes, which keeps the slope close to that of the
    // flat plane.
    auto tilted = MakeVolume(96, 96, 1, [](int x, int y, int) { return 3 * x + 2 * y; });
    auto rough = SeededVolume(96, 96, 1, 4, 0, 1000);
    double d[3];
    int i = 0;
    for (VOL_STRUCT* v : {flat.get(), tilted.get(), rough.get()}) {
        VPG_STATISTIC1 op(v);
        op.SetTools(2);
        op.SetFDSizeBox(12);
        ASSERT_TRUE(op.Apply());
        d[i++] = op.GetResult();
    }
    // The array follows the order of the loop: flat, tilted, rough.
    EXPECT_NEAR(d[0], d[1], 0.2);
    EXPECT_GT(d[2], d[0] + 0.5);
}

TEST(Statistic1Fractal, NoValueVoxelIsLeftOutOfItsColumn) {
    StdRecordingDialogHandler dialogs;
    // Slice 0 holds 0 everywhere, so 0 is the minimum of every column: a mark at (6, 5, 1) must
    // count as if it held that minimum.
    auto marked = SeededVolume(14, 12, 3, 9, 1, 700);
    // The seeded levels start at 1, so these zeros are the strict minimum of each column and
    // setting one more voxel to 0 cannot change any range.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x) marked->data->SetValue(x, y, 0, 0);
    marked->data->SetValue(6, 5, 1, kObject);
    // Copied after the mark was set, so the two volumes differ in this one voxel only.
    auto plain = std::make_unique<VOL_STRUCT>(marked.get());
    plain->data->SetValue(6, 5, 1, 0);
    // Code 4 needs 30 voxels along x and y: the same on a larger pair.
    auto marked4 = SeededVolume(31, 30, 3, 10, 1, 700);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 31; ++x) marked4->data->SetValue(x, y, 0, 0);
    // A mark above kObject this time, to show that the whole range from kObject upwards is left
    // out and not just the one value.
    marked4->data->SetValue(17, 12, 2, 32763);
    auto plain4 = std::make_unique<VOL_STRUCT>(marked4.get());
    plain4->data->SetValue(17, 12, 2, 0);
    struct Case {
        VOL_STRUCT* marked;
        VOL_STRUCT* plain;
        int code;
    };
    for (const Case& c : {Case{marked.get(), plain.get(), 2}, Case{marked4.get(), plain4.get(), 4}}) {
        double results[2];
        int i = 0;
        for (VOL_STRUCT* v : {c.marked, c.plain}) {
            VPG_STATISTIC1 op(v);
            op.SetTools(c.code);
            op.SetFDSizeBox(8);
            // The size matters to code 2 and the order to code 4. Setting both lets one loop serve
            // the two codes.
            op.SetFDq(2);
            ASSERT_TRUE(op.Apply()) << c.code;
            results[i++] = op.GetResult();
        }
        // Exact equality is right here: both volumes give the same integer counts, so the same
        // floating-point steps follow.
        EXPECT_EQ(results[0], results[1]) << c.code;
    }
    // Column with nothing but marks: left out.
    auto holes = MakeVolume(30, 30, 2,
                            [](int x, int y, int) { return x < 2 && y < 2 ? 32765 : (x * 7 + y * 3) % 50; });
    auto kept = MakeVolume(30, 30, 2, [](int x, int y, int) { return (x * 7 + y * 3) % 50; });
    const double G = Levels(*holes);
    // At side 2 the origins are 1 apart, so just the column at (0, 0) lies wholly inside the 2 x 2
    // hole: 840 columns against 29 x 29 = 841. The box height has no part in the number of
    // columns, so the shared G does no harm.
    EXPECT_EQ(RefColumnCounts(*holes, 2, G * 2 / 30).size() + 1,
              RefColumnCounts(*kept, 2, G * 2 / 30).size());
    VPG_STATISTIC1 op(holes.get());
    op.SetTools(2);
    // Sides 2, 3 and 4 enter the fit. From side 3 on, the corner column reaches past the hole and
    // counts again.
    op.SetFDSizeBox(4);
    ASSERT_TRUE(op.Apply());
    std::vector<double> x, y;
    for (int s = 2; s <= 4; ++s) {
        const std::vector<long> n = RefColumnCounts(*holes, s, G * s / 30);
        x.push_back(std::log(30.0 / s));
        y.push_back(std::log(double(std::accumulate(n.begin(), n.end(), 0L))));
    }
    EXPECT_NEAR(op.GetResult(), std::fabs(Slope(x, y)), 1e-9);
}

// D_q from the columns counted here, sides 2, 4 .. 30, h = G s / 32.
double RefGeneralisedDimension(const VOL_STRUCT& v, int q) {
    // Y scales the abscissa only; the box height uses the fixed 32, unlike code 2, where both use
    // Y. On the 34 x 31 volume the two differ.
    const double G = Levels(v), Y = v.data->GetYSize();
    std::vector<double> x, z, H;
    for (int s = 2; s < 32; s += 2) {
        const std::vector<long> n = RefColumnCounts(v, s, G * s / 32.0);
        // The 0.0 start makes the total a double, so c / total below is a real share and not an
        // integer division.
        const double total = std::accumulate(n.begin(), n.end(), 0.0);
        double zq = 0, h = 0;
        for (long c : n) {
            // Each listed column counts at least 1, so p is above 0 and both its logarithm and its
            // negative powers are defined.
            const double p = c / total;
            zq += std::pow(p, q);
            h += p * std::log(p);
        }
        x.push_back(std::log(Y / s));
        z.push_back(std::log(zq));
        H.push_back(h);
    }
    // At q = 1 the sum of p^q is 1 at every side and the quotient would be 0 / 0, so the slope of
    // the entropy sums takes its place. At q = 0 the divisor is -1 and the result is the plain
    // slope of the logarithm of the number of columns.
    return q == 1 ? -Slope(x, H) : -Slope(x, z) / (q - 1);
}

TEST(Statistic1Fractal, GeneralisedDimension) {
    StdRecordingDialogHandler dialogs;
    auto flat = MakeVolume(34, 31, 2, [](int, int, int) { return 77; });
    auto seeded = SeededVolume(33, 32, 3, 21, 0, 2000);
    // Equal level counts: p = 1 / columns, D_q = D_0 for every q.
    VPG_STATISTIC1 op(flat.get());
    op.SetTools(4);
    std::vector<double> d;
    // The negative order belongs to the check as well: with equal shares the sum is N^(1 - q), so
    // the division by q - 1 cancels the order whatever its sign.
    for (int q : {0, 1, 2, 3, -2}) {
        op.SetFDq(q);
        ASSERT_TRUE(op.Apply()) << q;
        d.push_back(op.GetResult());
    }
    for (double value : d) EXPECT_NEAR(value, d[0], 1e-9);
    EXPECT_NEAR(d[0], RefGeneralisedDimension(*flat, 0), 1e-9);
    // One wait bar for each of the five orders run so far.
    ASSERT_EQ(dialogs.waitBars.size(), 5u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Calcul du spectre multifractal");
    EXPECT_EQ(dialogs.waitBars[0]->maximum, 5 * 32);
    // The three branches on a textured volume: q = 0 divides by -1, q = 1 takes the entropies.
    VPG_STATISTIC1 textured(seeded.get());
    textured.SetTools(4);
    for (int q : {0, 1, 2, 5}) {
        textured.SetFDq(q);
        ASSERT_TRUE(textured.Apply());
        EXPECT_NEAR(textured.GetResult(), RefGeneralisedDimension(*seeded, q), 1e-9) << q;
    }
    // 20 voxels wide: the sides from 20 on have no column.
    auto narrow = SeededVolume(20, 40, 2, 3, 0, 100);
    VPG_STATISTIC1 n(narrow.get());
    n.SetTools(4);
    n.SetFDq(2);
    // A value unlike any expected dimension, to show that the failed fit writes nothing.
    n.SetResult(-3.0);
    EXPECT_FALSE(n.Apply());
    EXPECT_EQ(n.GetResult(), -3.0);
    // An order whose moment sums underflow has no dimension.
    textured.SetResult(-3.0);
    // At side 2 this volume has 32 x 31 columns with shares near 1 / 1000. Such a share to the
    // power 2000 is far below the smallest double, so the sum is 0 and has no logarithm.
    textured.SetFDq(2000);
    EXPECT_FALSE(textured.Apply());
    EXPECT_EQ(textured.GetResult(), -3.0);
}

TEST(Statistic1Fractal, SpectrumOfGeneralisedDimensions) {
    StdRecordingDialogHandler dialogs;
    // Constant: N = 4 x 3 columns of one level; every D(q) = log10(N) / log10(Y / 10).
    auto flat = MakeVolume(37, 28, 2, [](int, int, int) { return 3; });
    VPG_STATISTIC1 op(flat.get());
    op.SetTools(3);
    // Code 3 delivers its values through the spectrum alone, so this number is still there after a
    // successful run.
    op.SetResult(8.0);
    ASSERT_TRUE(op.Apply());
    std::vector<float> spectrum = op.GetFDHolderSpectrale();
    // Orders 0 to 30 without 1 make 30 entries.
    ASSERT_EQ(spectrum.size(), 30u);
    for (float value : spectrum) EXPECT_NEAR(value, std::log10(12.0) / std::log10(2.8), 1e-5);
    EXPECT_EQ(op.GetResult(), 8.0);
    EXPECT_TRUE(dialogs.waitBars.empty());
    // Textured: D(q) = log10(sum p^q) / ((1 - q) log10(Y / 10)), the counts taken here.
    auto seeded = SeededVolume(41, 35, 3, 8, 0, 900);
    const std::vector<long> n = RefColumnCounts(*seeded, 10, Levels(*seeded) * 10 / 35.0);
    const double total = std::accumulate(n.begin(), n.end(), 0.0);
    VPG_STATISTIC1 t(seeded.get());
    t.SetTools(3);
    ASSERT_TRUE(t.Apply());
    spectrum = t.GetFDHolderSpectrale();
    ASSERT_EQ(spectrum.size(), 30u);
    int i = 0;
    for (int q = 0; q <= 30; ++q) {
        // At q = 1 the factor 1 - q is 0, so the order has no entry and the index falls one
        // behind: D(2) is at position 1.
        if (q == 1) continue;
        double sum = 0;
        for (long c : n) sum += std::pow(c / total, q);
        const double expected = std::log10(sum) / ((1.0 - q) * std::log10(3.5));
        // The spectrum is stored in single precision, so the tolerance grows with the expected
        // value once that exceeds 1.
        EXPECT_NEAR(spectrum[i++], expected, 1e-4 * std::max(1.0, std::fabs(expected))) << q;
    }
    // Failures leave the spectrum empty, also after a success: Y = 10 (zero scale), no column.
    auto zeroScale = MakeVolume(30, 10, 2, [](int x, int, int) { return x; });
    auto noColumn = MakeVolume(9, 30, 2, [](int x, int, int) { return x; });
    // Each bad volume comes straight after a successful run. An empty spectrum thus means that the
    // failure cleared it and not that it had never been filled. With Y = 10 the divisor log10(Y /
    // 10) is 0; with X = 9 no side of 10 fits.
    for (VOL_STRUCT* bad : {zeroScale.get(), noColumn.get()}) {
        t.SetVolIn(seeded.get());
        ASSERT_TRUE(t.Apply());
        t.SetVolIn(bad);
        EXPECT_FALSE(t.Apply());
        EXPECT_TRUE(t.GetFDHolderSpectrale().empty());
    }
    // A volume that has been given no sizes or voxels. It is refused without a message, like the
    // other failures of code 3.
    VOL_STRUCT shell;
    t.SetVolIn(&shell);
    EXPECT_FALSE(t.Apply());
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---------------------------------------------------------------- co-occurrence

TEST(Statistic1Cooccurrence, SmallVolumesByHand) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        std::vector<int> values;  // along x
        int dx;
        // Only the cells that are not zero are listed; the loop below expects 0 in every other
        // cell.
        std::map<std::pair<int, int>, double> entries;
        int side;
    };
    // Each pair is entered in both orders and the cells are divided by the number of entries: 3
    // then 5 gives two entries, so 0.5 each. In the last row just the first 1, 2 survives, since
    // every other step touches the mark or the -4; the largest valued level is 2, hence side 3.
    const std::vector<Case> cases = {
        {"3 then 5", {3, 5}, 1, {{{3, 5}, 0.5}, {{5, 3}, 0.5}}, 6},
        {"4 and 4", {4, 4}, 1, {{{4, 4}, 1.0}}, 5},
        {"backwards", {3, 5}, -1, {{{3, 5}, 0.5}, {{5, 3}, 0.5}}, 6},
        {"itself: histogram", {2, 0, 2, 1}, 0, {{{2, 2}, 0.5}, {{0, 0}, 0.25}, {{1, 1}, 0.25}}, 3},
        // No-value and negative levels: their pairs are not counted; the side ignores the mark.
        {"mark and negative", {1, 2, 32761, 2, -4, 1}, 1, {{{1, 2}, 0.5}, {{2, 1}, 0.5}}, 3},
    };
    for (const Case& c : cases) {
        auto in = MakeVolume(unsigned(c.values.size()), 1, 1, [&](int x, int, int) { return c.values[x]; });
        VPG_STATISTIC1 op(in.get());
        op.SetTools(303);
        op.SetDx(c.dx);
        // These volumes are one voxel thick along y and z, so any other offset there would leave
        // no pair.
        op.SetDy(0);
        op.SetDz(0);
        ASSERT_TRUE(op.Apply()) << c.name;
        const auto m = op.GetCooccuMat();
        ASSERT_EQ(m->GetNbRows(), c.side) << c.name;
        ASSERT_EQ(m->GetNbCols(), c.side) << c.name;
        for (int a = 0; a < c.side; ++a)
            for (int b = 0; b < c.side; ++b) {
                const auto it = c.entries.find({a, b});
                // Shares such as 0.25, 0.5 and 1 are exact in binary, so no tolerance is needed.
                EXPECT_EQ(m->Get(a, b), it == c.entries.end() ? 0.0 : it->second)
                    << c.name << " " << a << "," << b;
            }
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Statistic1Cooccurrence, SeededVolumeAgainstCountedPairs) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(8, 8, 8, 44, 0, 12);
    VPG_STATISTIC1 op(in.get());
    op.SetTools(303);
    // One offset along an axis and two with negative parts, so that neighbours before the voxel in
    // storage order are covered too.
    for (auto d : {std::vector<int>{1, 0, 0}, {0, -2, 1}, {1, 1, -1}}) {
        std::map<std::pair<int, int>, double> pairs;
        double total = 0;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int u = x + d[0], v = y + d[1], w = z + d[2];
                    // A voxel whose neighbour falls outside adds nothing to the total either. The
                    // shares are therefore taken over the pairs that exist and not over all 512
                    // voxels.
                    if (u < 0 || v < 0 || w < 0 || u > 7 || v > 7 || w > 7) continue;
                    const int a = in->data->GetValue(x, y, z), b = in->data->GetValue(u, v, w);
                    pairs[{a, b}] += 1;
                    // Entering both orders makes the reference symmetric. For a equal to b the
                    // diagonal cell gains 2, matching the 2 added to the total, so the shares
                    // still add up to 1.
                    pairs[{b, a}] += 1;
                    total += 2;
                }
        op.SetDx(d[0]);
        op.SetDy(d[1]);
        op.SetDz(d[2]);
        ASSERT_TRUE(op.Apply());
        const auto m = op.GetCooccuMat();
        // Levels are drawn from 0 to 12, and the side is the largest level present plus one.
        ASSERT_EQ(m->GetNbCols(), 13);
        for (int a = 0; a < 13; ++a)
            for (int b = 0; b < 13; ++b) {
                const auto it = pairs.find({a, b});
                // Single-precision quotients of the exact counts.
                EXPECT_EQ(m->Get(a, b), it == pairs.end() ? 0.0 : double(float(it->second) / float(total)));
            }
    }
}

TEST(Statistic1Cooccurrence, MatrixReuseAndReplacement) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(2, 1, 1, [](int x, int, int) { return x == 0 ? 3 : 5; });
    auto other = MakeVolume(2, 1, 1, [](int x, int, int) { return x == 0 ? 5 : 3; });
    auto larger = MakeVolume(2, 1, 1, [](int x, int, int) { return x == 0 ? 1 : 9; });
    VPG_STATISTIC1 op(in.get());
    op.SetTools(303);
    op.SetDx(1);
    op.SetDy(0);
    op.SetDz(0);
    ASSERT_TRUE(op.Apply());
    const auto first = op.GetCooccuMat();
    // The pointer leads to the object's own matrix, so this value stays in the next result unless
    // the matrix is cleared before counting.
    first->Set(0, 0, 42.0);
    // Same maximum: the same matrix, cleared first.
    op.SetVolIn(other.get());
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(op.GetCooccuMat(), first);
    EXPECT_EQ(first->Get(0, 0), 0.0);
    // Another maximum: a new matrix; the one fetched earlier stays the caller's.
    op.SetVolIn(larger.get());
    ASSERT_TRUE(op.Apply());
    // The first matrix is still held by the test, so different pointers mean a new matrix and not
    // a reused address.
    EXPECT_NE(op.GetCooccuMat(), first);
    EXPECT_EQ(op.GetCooccuMat()->GetNbCols(), 10);
    EXPECT_EQ(first->Get(3, 5), 0.5);
    // The caller's matrix of the right size is filled in place; one of the wrong size is left.
    auto mine = std::make_shared<MTH_MATRIX>(6, 6, 0);
    // The largest level of the input is 5, so a 6 x 6 matrix fits and a 4 x 4 one does not.
    op.SetCoocuMat(mine);
    op.SetVolIn(in.get());
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(op.GetCooccuMat(), mine);
    EXPECT_EQ(mine->Get(5, 3), 0.5);
    auto wrong = std::make_shared<MTH_MATRIX>(4, 4, 0);
    wrong->SetZero();
    op.SetCoocuMat(wrong);
    ASSERT_TRUE(op.Apply());
    EXPECT_NE(op.GetCooccuMat(), wrong);
    EXPECT_EQ(wrong->GetNbCols(), 4);
    // No pair inside: the zero matrix and false.
    op.SetDx(2);
    // An offset of 2 in a row of two voxels has no neighbour inside. The run fails but still
    // leaves a zeroed matrix, so callers have to look at the return value.
    EXPECT_FALSE(op.Apply());
    EXPECT_EQ(Mth_Mean(op.GetCooccuMat().get()), 0.0);
    // Without input: the message, the matrix untouched.
    const auto kept = op.GetCooccuMat();
    op.SetVolIn(nullptr);
    EXPECT_FALSE(op.Apply());
    EXPECT_EQ(op.GetCooccuMat(), kept);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, " Pas de volume d'entrée! ");
}

TEST(Statistic1Cooccurrence, HaralickParameters) {
    StdRecordingDialogHandler dialogs;
    // Code 304 works from the matrix alone, so an object without an input volume is enough.
    VPG_STATISTIC1 op(nullptr);
    op.SetTools(304);
    op.SetChoiceParam(4);
    EXPECT_FALSE(op.Apply());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "La matrice d'entrée est NULL!");
    // Energy of one entry 1.0.
    auto single = std::make_shared<MTH_MATRIX>(3, 3, 0);
    single->SetZero();
    // Energy is the sum of the squared entries, and a single entry of 1.0 gives 1.
    single->Set(1, 1, 1.0);
    op.SetCoocuMat(single);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(op.GetHaralickParam(), 1.0);
    // Out of range: true, unchanged.
    for (int choice : {0, 15}) {
        op.SetChoiceParam(choice);
        EXPECT_TRUE(op.Apply());
        EXPECT_EQ(op.GetHaralickParam(), 1.0);
    }
    // Each number reaches its Maths function, on a matrix made by code 303.
    auto in = SeededVolume(6, 5, 4, 17, 0, 7);
    VPG_STATISTIC1 made(in.get());
    made.SetDx(1);
    made.SetDy(1);
    made.SetDz(0);
    ASSERT_TRUE(made.ComputeOfCooccurrenceMatrix3D());
    // A borrowed pointer: the object keeps the matrix alive, and the loop below only reads from
    // it, so the pointer stays good.
    const MTH_MATRIX* p = made.GetCooccuMat().get();
    using F = double (*)(const MTH_MATRIX*);
    // Position in the list is the choice number minus 1. The casts pick the overload that takes a
    // const matrix pointer; the homogeneity goes through a lambda that converts its result to
    // double.
    const std::vector<std::function<double(const MTH_MATRIX*)>> functions = {
        static_cast<F>(Mth_Mean),
        static_cast<F>(Mth_Contrast),
        [](const MTH_MATRIX* m) { return double(Mth_Homogeneity(m)); },
        static_cast<F>(Mth_Energy),
        static_cast<F>(Mth_Correlation),
        static_cast<F>(Mth_Variance),
        static_cast<F>(Mth_Entropy),
        static_cast<F>(Mth_MeanSum),
        static_cast<F>(Mth_VarSum),
        static_cast<F>(Mth_EntSum),
        static_cast<F>(Mth_VarDifferences),
        static_cast<F>(Mth_EntDifferences),
        static_cast<F>(Mth_CorrelationInfo1),
        static_cast<F>(Mth_CorrelationInfo2)};
    std::set<double> distinct;
    for (int choice = 1; choice <= 14; ++choice) {
        made.SetChoiceParam(choice);
        ASSERT_TRUE(made.ApplyHaralickParameter());
        EXPECT_EQ(made.GetHaralickParam(), functions[choice - 1](p)) << choice;
        distinct.insert(made.GetHaralickParam());
    }
    // If two parameters had the same value on this matrix, a swap of their numbers would go
    // unnoticed above. Fourteen distinct values rule that out.
    EXPECT_EQ(distinct.size(), 14u);
}

TEST(Statistic1Cooccurrence, NeighbourLevel) {
    // The digits of a level spell its position, z y x, so an expected value shows which voxel was
    // read. In the first check row 1, column 0, slice 0 moved by (2, 0, 1) lands on x = 2, y = 1,
    // z = 1 and reads 112.
    auto in = MakeVolume(3, 2, 2, [](int x, int y, int z) { return x + 10 * y + 100 * z; });
    VPG_STATISTIC1 op(in.get());
    // (volume, row, column, slice, dx, dy, dz)
    EXPECT_EQ(op.Test_ndg3D(in.get(), 1, 0, 0, 2, 0, 1), 112);
    EXPECT_EQ(op.Test_ndg3D(in.get(), 1, 0, 0, 3, 0, 0), -1);
    EXPECT_EQ(op.Test_ndg3D(in.get(), 1, 0, 0, 0, -2, 0), -1);
    EXPECT_EQ(op.Test_ndg3D(in.get(), 0, 0, 1, 0, 0, 0), 100);
    // The starting voxel is checked too: column 5 is outside although the offset is zero.
    EXPECT_EQ(op.Test_ndg3D(in.get(), 0, 5, 0, 0, 0, 0), -1);
    EXPECT_EQ(op.Test_ndg3D(nullptr, 0, 0, 0, 0, 0, 0), -1);
}

// ---------------------------------------------------------------- blanket method

TEST(Statistic1Blanket, ConstantVolumeHasDimensionThree) {
    StdRecordingDialogHandler dialogs;
    // A constant volume has no texture at any level, so the dimension must not depend on the level
    // itself, 0 included.
    for (int value : {0, 500, 1000}) {
        auto in = MakeVolume(5, 4, 3, [&](int, int, int) { return value; });
        VPG_STATISTIC1 op(in.get());
        const auto fd = op.ComputeFDByLocalBlanketMethod(3, 5);
        ASSERT_NE(fd, nullptr);
        for (int i = 0; i < 60; ++i) EXPECT_NEAR(fd[i], 3.0, 1e-9) << value << " " << i;
    }
    ASSERT_FALSE(dialogs.waitBars.empty());
    EXPECT_EQ(dialogs.waitBars[0]->title, "Calcul de la dimension fractale locale via Blanket Method");
}

TEST(Statistic1Blanket, MarginIsMirroredForEveryWindow) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(7, 6, 5, 13, 0, 1000);
    const int X = 7, Y = 6, Z = 5;
    for (int w : {3, 5}) {
        // The margin is one voxel wider than half the window: 2 for a width of 3, and 3 for a
        // width of 5.
        const int m = (w + 2) / 2;
        // The mirrored margin is written out as real voxels, so the one-voxel method can run at
        // every position. Voxel (x, y, z) of the input sits at (x + m, y + m, z + m) here.
        auto ext = MakeVolume(X + 2 * m, Y + 2 * m, Z + 2 * m, [&](int x, int y, int z) {
            return in->data->GetValue(Mirror(x - m, X), Mirror(y - m, Y), Mirror(z - m, Z));
        });
        VPG_STATISTIC1 op(in.get());
        const auto fd = op.ComputeFDByLocalBlanketMethod(w, 4);
        ASSERT_NE(fd, nullptr);
        std::set<double> seen;
        for (int z = 0; z < Z; ++z)
            for (int y = 0; y < Y; ++y)
                for (int x = 0; x < X; ++x) {
                    // The one-voxel method takes the row first, then the column, then the slice,
                    // so y comes before x.
                    const double expected = op.LocalBlanketMethod(ext.get(), y + m, x + m, z + m, w, 4);
                    EXPECT_EQ(fd[(z * Y + y) * X + x], expected) << w << " " << x << "," << y << "," << z;
                    seen.insert(expected);
                }
        // Of 210 voxels more than 50 must differ, so an answer that hardly depends on the position
        // cannot pass.
        EXPECT_GT(seen.size(), 50u);
    }
}

TEST(Statistic1Blanket, VolumeOfInterestAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(5, 5, 5, 3, 0, 1000);
    auto voi = MakeVolume(5, 5, 5, [](int x, int, int) { return x == 2 ? kObject : 1; });
    VPG_STATISTIC1 op(in.get(), voi.get());
    const auto fd = op.ComputeFDByLocalBlanketMethod(3, 3);
    ASSERT_NE(fd, nullptr);
    VPG_STATISTIC1 all(in.get());
    const auto every = all.ComputeFDByLocalBlanketMethod(3, 3);
    // The volume is 5 voxels wide, so i % 5 is x. Inside the mask the values equal those of the
    // run without a mask, which shows that windows still read the voxels outside it.
    for (int i = 0; i < 125; ++i) EXPECT_EQ(fd[i], i % 5 == 2 ? every[i] : 0.0) << i;
    // Refused are even widths, widths below 3 and a single scale.
    for (auto [w, scales] : std::vector<std::pair<int, int>>{{4, 3}, {1, 3}, {2, 3}, {3, 1}, {-3, 4}}) {
        EXPECT_EQ(all.ComputeFDByLocalBlanketMethod(w, scales), nullptr) << w << " " << scales;
        EXPECT_EQ(all.LocalBlanketMethod(in.get(), 2, 2, 2, w, scales), 0.0);
    }
    VPG_STATISTIC1 none(nullptr);
    EXPECT_EQ(none.ComputeFDByLocalBlanketMethod(3, 3), nullptr);
    // A neighbourhood leaving the volume is not read.
    EXPECT_EQ(all.LocalBlanketMethod(in.get(), 0, 2, 2, 3, 3), 0.0);
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---------------------------------------------------------------- Hölder coefficients

TEST(Statistic1Holder, ConstantDataGiveZero) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(6, 5, 4, [](int, int, int) { return 250; });
    in->data->SetMinMax();
    // The maximum (1) and the minimum (3) of constant data stay the same as the window grows, so
    // their slope is 0. The sum (2) grows with the number of voxels even on constant data and is
    // left out.
    for (int measure : {1, 3}) {
        VPG_STATISTIC1 op(in.get());
        op.SetTools(305);
        op.SetFDSizeBox(5);
        op.SetHolderMesure(measure);
        op.SetNbIntervalOfAlpha(4);
        ASSERT_TRUE(op.Apply());
        const auto holder = op.GetHolder();
        for (int i = 0; i < 120; ++i) EXPECT_EQ(holder[i], 0.0);
    }
    ASSERT_FALSE(dialogs.waitBars.empty());
    EXPECT_EQ(dialogs.waitBars[0]->title, "Calcul des coeff. de Hölder pour chaque voxel");
}

TEST(Statistic1Holder, WindowDepthFollowsTheVoxelRatio) {
    StdRecordingDialogHandler dialogs;
    // One column of 9 voxels, coefficient at z = 4 with widths 1 and 3 and the maximum. Without a
    // volume of interest hz = r (1, then 3); with one hz = floor(r / 2) (0, then 1).
    auto in = MakeVolume(1, 1, 9);
    auto voi = MakeVolume(1, 1, 9, [](int, int, int) { return kObject; });
    VPG_STATISTIC1 op(in.get());
    op.SetFDSizeBox(3);
    op.SetHolderMesure(1);
    // The coefficient when the maximum is 1 in the window of width 1 and 2 in that of width 3: (ln
    // 2 - ln 1) / (ln 3 - ln 1).
    const double ln2ln3 = std::log(2.0) / std::log(3.0);
    struct Case {
        int twoAt;
        VOL_STRUCT* voi;
        double alpha;
    };
    // A 2 at z = 1 is reached only by half depth 3, so it counts without a volume of interest and
    // is missed with one. A 2 at z = 5 is already inside half depth 1: without a mask both windows
    // hold it and the slope is 0, while with one only the wider window does.
    for (const Case& c : {Case{1, nullptr, ln2ln3}, Case{1, voi.get(), 0.0}, Case{5, nullptr, 0.0},
                          Case{5, voi.get(), ln2ln3}}) {
        std::vector<double> data(9, 1.0);
        data[c.twoAt] = 2.0;
        const auto alpha = op.ComputeOfAlphaLocal(data.data(), 1, 1, 9, c.voi);
        ASSERT_NE(alpha, nullptr);
        EXPECT_NEAR(alpha[4], c.alpha, 1e-12) << c.twoAt << " " << (c.voi != nullptr);
    }
    // A zero in the smallest window: coefficient 0 (maximum and sum).
    for (int measure : {1, 2}) {
        op.SetHolderMesure(measure);
        std::vector<double> data(9, 1.0);
        // Voxels 3 to 5 make up the whole smallest window of voxel 4, so its maximum and its sum
        // are both 0 and have no logarithm.
        data[3] = data[4] = data[5] = 0.0;
        data[0] = 3.0;
        EXPECT_EQ(op.ComputeOfAlphaLocal(data.data(), 1, 1, 9, nullptr)[4], 0.0);
    }
    // The sum over clipped windows by hand: voxel 0, r = 1 covers z 0 .. 1, r = 3 covers z 0 .. 3.
    op.SetHolderMesure(2);
    // For voxel 0 the sums are 1 + 2 = 3 and 1 + 2 + 3 + 4 = 10. Slices before the volume are cut
    // off and not mirrored.
    std::vector<double> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_NEAR(op.ComputeOfAlphaLocal(data.data(), 1, 1, 9, nullptr)[0],
                std::log(10.0 / 3.0) / std::log(3.0), 1e-12);
    // Minimum at voxel 8: z 7 .. 8, then z 5 .. 8.
    op.SetHolderMesure(3);
    // The minimum falls from 8 to 6 as the window widens, yet the expected coefficient is
    // positive: it is the size of the slope without its sign.
    EXPECT_NEAR(op.ComputeOfAlphaLocal(data.data(), 1, 1, 9, nullptr)[8], std::log(8.0 / 6.0) / std::log(3.0),
                1e-12);
}

TEST(Statistic1Holder, QuantisedCoefficientsAndVolumeOfInterest) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(8, 7, 6, 29, 1, 300);
    in->data->SetMinMax();
    // Outside, a wild texture whose coefficients would widen the range.
    auto voi = MakeVolume(8, 7, 6,
                          [](int x, int y, int) { return x >= 2 && x < 6 && y >= 2 && y < 6 ? kObject : 0; });
    // The level 3000 is ten times the largest level drawn for the inside. If one outside voxel
    // entered the normalisation or the range of coefficients, the edges expected below would move.
    for (int i = 0; i < 336; ++i)
        if (voi->data->GetIDataAddress()[i] != kObject) in->data->GetIDataAddress()[i] = i % 2 ? 1 : 3000;
    VPG_STATISTIC1 op(in.get(), voi.get());
    op.SetTools(305);
    op.SetFDSizeBox(5);
    op.SetHolderMesure(2);
    const int nb = 5;
    op.SetNbIntervalOfAlpha(nb);
    ASSERT_TRUE(op.Apply());
    const auto holder = op.GetHolder();
    // The coefficients inside, from the same normalisation: value / largest value inside.
    double largest = 0;
    for (int i = 0; i < 336; ++i)
        if (voi->data->GetIDataAddress()[i] == kObject)
            largest = std::max(largest, double(in->data->GetIDataAddress()[i]));
    // Outside voxels become 0 in the normalised data, so a window that reaches over the border
    // gains nothing from them.
    std::vector<double> data(336);
    for (int i = 0; i < 336; ++i)
        data[i] = voi->data->GetIDataAddress()[i] == kObject ? in->data->GetIDataAddress()[i] / largest : 0.0;
    const auto alpha = op.ComputeOfAlphaLocal(data.data(), 8, 7, 6, voi.get());
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 336; ++i)
        if (voi->data->GetIDataAddress()[i] == kObject)
            lo = std::min(lo, alpha[i]), hi = std::max(hi, alpha[i]);
    // Equal ends would make the step 0 and the division below meaningless.
    ASSERT_LT(lo, hi);
    const double step = (hi - lo) / nb;
    std::set<double> edgesSeen;
    for (int i = 0; i < 336; ++i) {
        if (voi->data->GetIDataAddress()[i] != kObject) {
            EXPECT_EQ(holder[i], 0.0);
            continue;
        }
        // Each coefficient is replaced by the lower edge of its interval. With range 0 to 1 and 5
        // intervals, 0.5 falls into interval 2 and becomes 0.4; the largest, 1, would give number
        // 5 and is kept in interval 4, so it becomes 0.8.
        const int k = alpha[i] == hi ? nb - 1 : int(std::floor((alpha[i] - lo) / step));
        EXPECT_NEAR(holder[i], lo + k * step, 1e-12) << i;
        edgesSeen.insert(holder[i]);
        if (alpha[i] == hi) {
            EXPECT_NEAR(holder[i], lo + (nb - 1) * step, 1e-12);
        }
    }
    // At least three of the five edges must occur, so the comparison covers more than the two ends
    // of the range.
    EXPECT_GE(edgesSeen.size(), 3u);
}

TEST(Statistic1Holder, RefusalsAndMessages) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(5, 5, 5, 2, 1, 90);
    in->data->SetMinMax();
    auto zero = MakeVolume(5, 5, 5);
    // The stored extremes are set by hand, so the zero maximum does not depend on when they were
    // last computed.
    zero->data->SetMin(0);
    zero->data->SetMax(0);
    struct Case {
        const char* name;
        VOL_STRUCT* volume;
        int size, measure, nb;
    };
    const std::vector<Case> cases = {
        {"width 2", in.get(), 2, 1, 3},        {"measure 0", in.get(), 5, 0, 3},
        {"measure 4", in.get(), 5, 4, 3},      {"no interval", in.get(), 5, 1, 0},
        {"zero maximum", zero.get(), 5, 1, 3},
    };
    for (const Case& c : cases)
        for (int code : {305, 306}) {
            // Every case starts with a run that succeeds on good settings. The null results after
            // the refusal thus show that old arrays are dropped and not handed out as if they
            // belonged to the failed run.
            VPG_STATISTIC1 op(in.get());
            op.SetFDSizeBox(5);
            op.SetHolderMesure(1);
            op.SetNbIntervalOfAlpha(3);
            op.SetTools(code);
            ASSERT_TRUE(op.Apply());
            ASSERT_NE(op.GetHolder(), nullptr);
            op.SetVolIn(c.volume);
            op.SetFDSizeBox(c.size);
            op.SetHolderMesure(c.measure);
            op.SetNbIntervalOfAlpha(c.nb);
            EXPECT_FALSE(op.Apply()) << c.name << " " << code;
            EXPECT_EQ(op.GetHolder(), nullptr);
            EXPECT_EQ(op.GetFalpha(), nullptr);
        }
    // Bad parameters are refused silently; only the missing volume below brings up a message, one
    // for each code.
    EXPECT_TRUE(dialogs.messages.empty());
    VPG_STATISTIC1 none(nullptr);
    for (int code : {305, 306}) {
        none.SetTools(code);
        EXPECT_FALSE(none.Apply());
    }
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].text, "Erreur, pas de volume d'entrée!");
}

TEST(Statistic1Holder, LocalSpectrumOfAConstantVolume) {
    StdRecordingDialogHandler dialogs;
    // Every coefficient 0, one edge value 0 for both intervals: each interval's count at a size is
    // the number of boxes. 8^3, ratio 1: size 2: 3 x 4 x 4 = 48 boxes, size 4: 1 x 2 x 2 = 4, none
    // from 8 on.
    auto in = MakeVolume(8, 8, 8, [](int, int, int) { return 60; });
    in->data->SetMinMax();
    auto voi = MakeVolume(8, 8, 8);  // marks nothing: code 306 does not read it
    VPG_STATISTIC1 op(in.get(), voi.get());
    op.SetTools(306);
    op.SetFDSizeBox(3);
    op.SetHolderMesure(1);
    op.SetNbIntervalOfAlpha(2);
    ASSERT_TRUE(op.Apply());
    // The abscissa is minus the logarithm of the box size, for the six sizes 2 to 64.
    const std::vector<double> x = {-std::log(2.),  -std::log(4.),  -std::log(8.),
                                   -std::log(16.), -std::log(32.), -std::log(64.)};
    // Along z an origin must lie below 8 minus the box depth, so size 2 has origins 0, 2 and 4 and
    // size 4 only 0. Sizes without a box enter the fit as 0 and not as the logarithm of 0.
    const std::vector<double> y = {std::log(48.), std::log(4.), 0, 0, 0, 0};
    const auto f = op.GetFalpha();
    for (int i = 0; i < 512; ++i) EXPECT_NEAR(f[i], Slope(x, y), 1e-12);
    EXPECT_EQ(op.GetHolder()[100], 0.0);
    // The box counts directly: a z / x ratio of 2 makes boxes of s / 2 + 1 slices.
    in->GetHeaderAddress()->voxelSize.z = 2.0;
    std::vector<double> holder(512, 0.0);
    // A single voxel at the second edge value, in the corner box. All 8 boxes of size 4 hold a
    // voxel at edge 0, but only that box holds one at edge 1, so the row for size 4 reads 8 and 1.
    holder[0] = 1.0;
    const double edges[2] = {0.0, 1.0};
    const double sizes[2] = {4, 0.5};
    const MTH_MATRIX counts = op.ComputeOfFLocal(holder.data(), edges, 8, 8, 8, sizes, 2, 2);
    // Size 4, rz 2: sz = 2, z origins 0, 4 (below 6): 2 x 2 x 2 boxes; a size below 1 counts none.
    EXPECT_EQ(counts.Get(0, 0), 8.0);
    EXPECT_EQ(counts.Get(0, 1), 1.0);
    EXPECT_EQ(counts.Get(1, 0), 0.0);
}

// ---------------------------------------------------------------- gradients and moments

TEST(Statistic1Moments, ConstantVolume) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(5, 4, 3, [](int, int, int) { return 321; });
    VPG_STATISTIC1 op(in.get());
    op.SetW(1);
    // The deviation is 0 here, so the third and fourth moments cannot be divided by it. Codes 311
    // and 312 then give just the offset 128 that they add to every value.
    const std::vector<std::pair<int, double>> expected = {{307, 0}, {308, 0},   {309, 321},
                                                          {310, 0}, {311, 128}, {312, 128}};
    for (auto [code, value] : expected) {
        op.SetTools(code);
        ASSERT_TRUE(op.Apply()) << code;
        // Codes 307 and 308 fill the gradient array, the moment codes the StatLoc array.
        const auto out = code < 309 ? op.GetGradient() : op.GetStatLoc();
        for (int i = 0; i < 60; ++i) EXPECT_EQ(out[i], value) << code;
    }
    // Only the two gradient codes open a wait bar; the four moment codes run without one.
    EXPECT_EQ(dialogs.waitBars.size(), 2u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Calcul l'amplitude du gradient de chaque voxel!");
    EXPECT_EQ(dialogs.waitBars[1]->title, "Calcul du gradient directionnel de chaque voxel!");
}

TEST(Statistic1Moments, Gradients) {
    StdRecordingDialogHandler dialogs;
    // Along an axis of size 2 the last voxel takes the backward difference; an axis of one voxel
    // has none.
    auto in = MakeVolume(2, 3, 1, [](int x, int y, int) { return 10 * x + 4 * y * y; });
    VPG_STATISTIC1 op(in.get());
    ASSERT_TRUE(op.GradientMagnitude());
    auto g = op.GetGradient();
    // (x, y): gx = +-10, gy = 4 (y + 1)^2 - 4 y^2 forward, backward at y = 2.
    const int gy[3] = {4, 12, -12};
    // The backward difference is the previous value minus the current one: at y = 2 that is 4 - 16
    // = -12. The magnitude drops these signs, so both columns expect the same value.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_DOUBLE_EQ(g[y * 2 + x], std::hypot(10.0, gy[y])) << x << "," << y;
    // Directional: a bowl rising away from the centre (4, 3, 2) gives negative values inside,
    // the centre 0 whatever its gradient.
    auto bowl = MakeVolume(9, 7, 5, [](int x, int y, int z) {
        // The term 3 x tilts the bowl, so the gradient at the centre is not zero: along x it is 1
        // + 3 = 4. The 0 expected there therefore comes from the missing direction and not from a
        // flat spot.
        return (x - 4) * (x - 4) + (y - 3) * (y - 3) + 4 * (z - 2) * (z - 2) + 3 * x;
    });
    VPG_STATISTIC1 d(bowl.get());
    ASSERT_TRUE(d.DirectionalGradient());
    g = d.GetGradient();
    auto at = [&](int x, int y, int z) { return g[(z * 7 + y) * 9 + x]; };
    EXPECT_EQ(at(4, 3, 2), 0.0);
    EXPECT_LT(at(6, 3, 2), 0.0);
    EXPECT_LT(at(4, 5, 3), 0.0);
    // (6, 3, 2): g = (5 + 3, 1, 4), u = (1, 0, 0): -8 / |g|.
    EXPECT_DOUBLE_EQ(at(6, 3, 2), -8.0 / std::sqrt(64.0 + 1.0 + 16.0));
    // (5, 4, 3): d = (1, 1, 1), n = sqrt(1 + 1 + 0.25) = 1.5; g = (3 + 3, 3, 12).
    const double n = 1.5;
    EXPECT_DOUBLE_EQ(at(5, 4, 3), -(6.0 / n + 3.0 / n + 12.0 / n) / std::sqrt(36.0 + 9.0 + 144.0));
    // Volume of interest: 0 outside.
    auto voi = MakeVolume(9, 7, 5, [](int x, int, int) { return x < 3 ? kObject : 0; });
    VPG_STATISTIC1 m(bowl.get(), voi.get());
    ASSERT_TRUE(m.GradientMagnitude());
    // Indices 5 and 1 are x = 5 and x = 1 in the first row, one outside the mask and one inside.
    EXPECT_EQ(m.GetGradient()[5], 0.0);
    EXPECT_GT(m.GetGradient()[1], 0.0);
    VPG_STATISTIC1 none(nullptr);
    for (int code : {307, 308}) {
        none.SetTools(code);
        EXPECT_FALSE(none.Apply());
        EXPECT_EQ(none.GetGradient(), nullptr);
    }
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, "Oubli de charger un volume");
}

// Moments of the (2w + 1)^3 window around (x, y, z), indices mirrored.
std::vector<double> DirectMoments(const VOL_STRUCT& v, int x, int y, int z, int w) {
    const int X = v.data->GetXSize(), Y = v.data->GetYSize(), Z = v.data->GetZSize();
    std::vector<double> values;
    for (int c = z - w; c <= z + w; ++c)
        for (int b = y - w; b <= y + w; ++b)
            for (int a = x - w; a <= x + w; ++a)
                values.push_back(v.data->GetValue(Mirror(a, X), Mirror(b, Y), Mirror(c, Z)));
    // The window holds (2w + 1)^3 values, 27 for w = 1 and 125 for w = 2. Mirrored voxels count as
    // often as they are met.
    const double n = values.size();
    double mean = 0;
    for (double value : values) mean += value / n;
    double var = 0;
    // The variance divides by n - 1, while the third and fourth moments below divide by n and use
    // this deviation. Mixing the two divisors otherwise would miss the expected values.
    for (double value : values) var += (value - mean) * (value - mean) / (n - 1);
    const double sd = std::sqrt(var);
    double m3 = 0, m4 = 0;
    for (double value : values) {
        // A constant window would divide by 0 here, so this reference is for textured volumes
        // only.
        const double t = (value - mean) / sd;
        m3 += t * t * t / n;
        m4 += t * t * t * t / n;
    }
    return {mean, sd, m3, m4};
}

TEST(Statistic1Moments, WindowMomentsAgainstDirectLoops) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(20, 16, 12, 99, -200, 3000);
    VPG_STATISTIC1 op(in.get());
    op.SetW(2);
    op.SetTools(309);
    ASSERT_TRUE(op.Apply());
    const auto stat = op.GetStatLoc();
    // The means are copied out, because code 310 writes its deviations into the same array.
    std::vector<double> mean(stat.get(), stat.get() + 3840);
    op.SetTools(310);
    ASSERT_TRUE(op.Apply());
    // Overwritten in place: the pointer fetched before shows the deviations.
    EXPECT_EQ(op.GetStatLoc(), stat);
    size_t i = 0;
    for (int z = 0; z < 12; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x, ++i) {
                const std::vector<double> m = DirectMoments(*in, x, y, z, 2);
                ASSERT_NEAR(mean[i], m[0], 1e-9) << x << "," << y << "," << z;
                // Code 310 stores the deviation multiplied by 0.2.
                ASSERT_NEAR(stat[i], 0.2 * m[1], 1e-9) << x << "," << y << "," << z;
            }
    // Third and fourth moments on a smaller volume: 311 stores the fourth, 312 the third.
    auto small = SeededVolume(6, 5, 4, 7, 0, 50);
    VPG_STATISTIC1 s(small.get());
    s.SetW(1);
    s.SetTools(311);
    ASSERT_TRUE(s.Apply());
    // Copied for the same reason: code 312 is about to overwrite the array.
    const std::vector<double> fourth(s.GetStatLoc().get(), s.GetStatLoc().get() + 120);
    s.SetTools(312);
    ASSERT_TRUE(s.Apply());
    i = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x, ++i) {
                const std::vector<double> m = DirectMoments(*small, x, y, z, 1);
                // The stored fourth moment is scaled by 10000 and shifted by 128. The scale
                // enlarges rounding errors as well, hence the wider tolerance than for the third
                // moment, which is scaled by 100.
                EXPECT_NEAR(fourth[i], 10000 * m[3] + 128, 1e-6);
                EXPECT_NEAR(s.GetStatLoc()[i], 100 * m[2] + 128, 1e-9);
            }
    // A corner with W = 1: index -1 reads 1 and N reads N - 2.
    const wstruct3d corner{-1, 1, -1, 1, -1, 1};
    EXPECT_NEAR(s.AverageGreyLevel(small.get(), &corner), DirectMoments(*small, 0, 0, 0, 1)[0], 1e-12);
    EXPECT_EQ(s.ApplyFeatures(small.get(), &corner, 4), -1.0);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Codes 309 and 310 beside scipy's uniform filter (mode "mirror": reflection without repeating the
// face voxel), the deviation rescaled to the n - 1 divisor.
TEST(Statistic1Moments, WindowMeanAndDeviationBesideScipy) {
    StdRecordingDialogHandler dialogs;
    const std::string python = KESTRANO_SYSTEM_PYTHON;
    ASSERT_FALSE(python.empty()) << "the distribution's python3 was not found";
    // An array and not a string literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/kestrano_statistic1_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    auto in = SeededVolume(20, 16, 12, 123, -200, 3000);
    {
        // The enclosing block closes the stream, so all bytes are on disk before the script reads
        // them. The script reads little-endian 16-bit values, the layout of this host's memory,
        // and its shape (12, 16, 20) is slices, rows, columns.
        std::ofstream raw(dir / "volume.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(in->data->GetIDataAddress()), 3840 * sizeof(int16_t));
    }
    const std::string folder = dir.string();
    // The deviation comes from the mean of the squares minus the square of the mean, times 125 /
    // 124. Rounding can push that difference slightly below 0, so it is held at 0 before the root.
    // The temporary stream is closed at the end of the statement, before the script is started.
    std::ofstream(dir / "script.py")
        << "import numpy as np\n"
           "from scipy import ndimage\n"
           "v = np.fromfile(r'" +
               folder +
               "/volume.raw', dtype='<i2').reshape((12, 16, 20)).astype(np.float64)\n"
               "n = 125.0\n"
               "m = ndimage.uniform_filter(v, size=5, mode='mirror')\n"
               "m2 = ndimage.uniform_filter(v * v, size=5, mode='mirror')\n"
               "sd = np.sqrt(np.maximum(m2 - m * m, 0) * n / (n - 1))\n"
               "m.astype('<f8').tofile(r'" +
               folder +
               "/mean.raw')\n"
               "sd.astype('<f8').tofile(r'" +
               folder + "/sd.raw')\n";
    const int status = std::system(("\"" + python + "\" \"" + folder + "/script.py\"").c_str());
    // A file that is absent gives an empty vector, so a script that failed shows up in the size
    // checks and not as a read past the end.
    auto read = [&](const char* name) {
        std::ifstream f(dir / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<double> values(bytes.size() / sizeof(double));
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
        return values;
    };
    const std::vector<double> mean = read("mean.raw"), sd = read("sd.raw");
    // The folder is removed before the assertions, since a failed ASSERT leaves the test at once
    // and would leave the files behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(mean.size(), 3840u);
    ASSERT_EQ(sd.size(), 3840u);
    VPG_STATISTIC1 op(in.get());
    // W = 2 is the window of 2 x 2 + 1 = 5 voxels that the script filters with.
    op.SetW(2);
    op.SetTools(309);
    ASSERT_TRUE(op.Apply());
    for (int i = 0; i < 3840; ++i) ASSERT_NEAR(op.GetStatLoc()[i], mean[i], 1e-9) << i;
    op.SetTools(310);
    ASSERT_TRUE(op.Apply());
    for (int i = 0; i < 3840; ++i) ASSERT_NEAR(op.GetStatLoc()[i], 0.2 * sd[i], 1e-9) << i;
}

TEST(Statistic1Moments, RefusalsKeepStatLoc) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(5, 4, 3, 1, 0, 99);
    auto voi = MakeVolume(5, 4, 3, [](int x, int, int) { return x == 1 ? kObject : 0; });
    VPG_STATISTIC1 op(in.get(), voi.get());
    op.SetW(1);
    op.SetTools(309);
    ASSERT_TRUE(op.Apply());
    const auto stat = op.GetStatLoc();
    // The width is 5, so i % 5 is x. The one comparison checks both directions: 0 outside the mask
    // and something other than 0 inside.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(stat[i] == 0.0, i % 5 != 1) << i;
    const std::vector<double> before(stat.get(), stat.get() + 60);
    // Reflection at a face maps index -W to W, which must still lie inside the axis. The shortest
    // axis has 3 voxels, so 3 is the first width refused; widths below 1 are refused too.
    for (int w : {0, -1, 3, 4, 5}) {
        op.SetW(w);
        for (int code : {309, 310, 311, 312}) {
            op.SetTools(code);
            EXPECT_FALSE(op.Apply()) << w << " " << code;
        }
    }
    // The array fetched earlier has come through all 20 refused runs unchanged.
    EXPECT_EQ(std::vector<double>(stat.get(), stat.get() + 60), before);
    // W = 2 fits every axis (size 3 mirrors indices -2 .. 4).
    op.SetW(2);
    EXPECT_TRUE(op.Apply());
    // Another voxel count: a new array; the one fetched before keeps its values.
    auto larger = SeededVolume(6, 4, 3, 1, 0, 99);
    op.SetVolIn(larger.get());
    // The old mask has the sizes of the old volume and would not fit the larger one, so it is
    // taken away first.
    op.SetVoi(nullptr);
    op.SetTools(309);
    ASSERT_TRUE(op.Apply());
    // The count goes from 60 to 72 voxels. The old array is still held here, so a different
    // pointer means a new one.
    EXPECT_NE(op.GetStatLoc(), stat);
    VPG_STATISTIC1 none(nullptr);
    none.SetW(1);
    for (int code : {309, 310, 311, 312}) {
        none.SetTools(code);
        EXPECT_FALSE(none.Apply());
    }
    EXPECT_EQ(none.GetStatLoc(), nullptr);
}

}  // namespace
