#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_deformable_surface_cost_fct.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "deformable_test_util.h"
#include "voxelmill_test_util.h"

namespace {

// Two slices of an 8-point circle of radius 5 mm around (10, 10) mm; mode 0 scales the circle
// radially (1 mm per unit), mode 1 moves every point along x (2 mm per unit). The volume holds a
// bright disk of radius 8 voxels around (16, 16).
struct Fixture {
    SurfaceTempDir dir;
    std::unique_ptr<ShapeModelFiles> files;
    std::unique_ptr<VOL_STRUCT> volume;
    std::unique_ptr<VPG_DEFORMABLE_SURFACE> model;

    explicit Fixture(double voxel = 1.0, bool disk = true) {
        const auto circle = Circle(8, 10.0, 10.0, 5.0);
        std::vector<std::vector<double>> rows;
        for (int s = 0; s < 2; ++s)
            for (const auto& p : circle) {
                const double ux = (p.first - 10.0) / 5.0, uy = (p.second - 10.0) / 5.0;
                rows.push_back({ux, 2.0});
                rows.push_back({uy, 0.0});
                rows.push_back({0.0, 0.0});
            }
        files = std::make_unique<ShapeModelFiles>(
            dir, std::vector<std::vector<std::pair<double, double>>>{circle, circle},
            std::vector<double>{4.0, 1.0}, rows);
        volume = MakeVolume(32, 32, 6, [disk](int i, int j, int) {
            return disk && (i - 16) * (i - 16) + (j - 16) * (j - 16) <= 64 ? 400 : 0;
        });
        volume->SetXVoxelSize(voxel);
        volume->SetYVoxelSize(voxel);
        model = std::make_unique<VPG_DEFORMABLE_SURFACE>(files->mean.c_str(), files->values.c_str(),
                                                         files->vectors.c_str(), volume.get(), 0, 4);
        model->CenterX = 16.0;
        model->CenterY = 16.0;
    }
};

std::vector<MTH_3D_DOUBLE> Points(VPG_DEFORMABLE_SURFACE_COST_FCT& f) {
    std::vector<MTH_3D_DOUBLE> out;
    for (const MTH_3D_DOUBLE* p : *f.GetContour()) out.push_back(*p);
    return out;
}

long FixedClock() {
    return 1234567;
}

struct ClockGuard {
    ClockGuard() { Mth_SetRandomClock(FixedClock); }
    ~ClockGuard() { Mth_SetRandomClock(nullptr); }
};

}  // namespace

// Displacements: eigenvectors x weights, millimetres to voxels unless a voxel size is 0.01 mm or
// less, then each slice moved onto the centre.
TEST(DeformableSurfaceCostFct, CreateNewSolution) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        double voxel, scale;
    };
    for (const Case c : {Case{2.0, 2.0}, Case{0.01, 1.0}}) {
        Fixture fx(c.voxel);
        VPG_DEFORMABLE_SURFACE_COST_FCT f(fx.model.get(), 2, 1.0);
        ASSERT_TRUE(f.IsUsable());
        const std::vector<MTH_3D_DOUBLE> pattern = Points(f);
        f.SetRecentre(false);
        f.SetDefined(true);
        const double w[2] = {1.0, 0.5};
        f.SetParameters(w);
        f.CreateNewSolution();
        const std::vector<MTH_3D_DOUBLE> moved = Points(f);
        // Point 0 lies on the +x axis of the circle: radial 1 mm plus 0.5 x 2 mm along x.
        EXPECT_NEAR(moved[0].x - pattern[0].x, 2.0 / c.scale, 1e-6) << c.voxel;
        EXPECT_NEAR(moved[2].y - pattern[2].y, 1.0 / c.scale, 1e-6) << c.voxel;
        EXPECT_EQ(moved[9].z, pattern[9].z);
        f.SetRecentre(true);
        f.CreateNewSolution();
        double cx = 0.0, cy = 0.0;
        for (int i = 8; i < 16; ++i) {
            cx += (*f.GetContour())[i]->x / 8;
            cy += (*f.GetContour())[i]->y / 8;
        }
        EXPECT_NEAR(cx, 16.0, 1e-9);
        EXPECT_NEAR(cy, 16.0, 1e-9);
        // The model is never changed.
        EXPECT_EQ(fx.model->GetContour()->at(0)->x, pattern[0].x);
    }
}

// Step 0 draws zero weights: every candidate is the pattern on the centre and the cost never
// changes; nbIterations 0 runs one step.
TEST(DeformableSurfaceCostFct, GreedySearch) {
    StdRecordingDialogHandler dialogs;
    ClockGuard clock;
    Mth_InitRandom3(0);
    Mth_InitRandom1(1);
    Fixture fx;
    VPG_DEFORMABLE_SURFACE_COST_FCT f(fx.model.get(), 2, 0.0);
    f.CreateNewSolution();
    f.Evaluate();
    const double cost = f.GetValue();
    const std::vector<MTH_3D_DOUBLE> before = Points(f);
    struct Case {
        double nbIterations;
        size_t steps;
    };
    for (const Case c : {Case{4, 4}, Case{0, 1}}) {
        dialogs.waitBars.clear();
        f.GetContourPtr()->GetParameters()->nbIterations = c.nbIterations;
        f.DeformSurface();
        f.Evaluate();
        EXPECT_EQ(f.GetValue(), cost);
        EXPECT_TRUE(Points(f)[5] == before[5]);
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Optimisation...");
        const auto& shown = dialogs.waitBars[0]->actions;
        EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), "  ")), c.steps)
            << c.nbIterations;
    }
}

TEST(DeformableSurfaceCostFct, EqualEnergyCandidateIsKept) {
    StdRecordingDialogHandler dialogs;
    ClockGuard clock;
    Mth_InitRandom3(0);
    Mth_InitRandom1(1);
    // One mode that moves every point along x: after recentring all candidates are equal.
    SurfaceTempDir dir;
    const auto circle = Circle(6, 10.0, 10.0, 4.0);
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < circle.size(); ++i) rows.insert(rows.end(), {{3.0}, {0.0}, {0.0}});
    const ShapeModelFiles files(dir, {circle}, {1.0}, rows);
    auto vol = MakeVolume(24, 24, 3);
    VPG_DEFORMABLE_SURFACE model(files.mean.c_str(), files.values.c_str(), files.vectors.c_str(), vol.get(),
                                 0, 1);
    model.CenterX = model.CenterY = 12.0;
    VPG_DEFORMABLE_SURFACE_COST_FCT f(&model, 1, 1.0);
    f.GetContourPtr()->GetParameters()->nbIterations = 1;
    f.SetDefined(true);
    const double zero = 0.0;
    f.SetParameters(&zero);
    f.DeformSurface();
    EXPECT_NE(f.GetParameters()[0], 0.0);  // the drawn weight stayed
}

// A fixed clock makes the annealing repeat; it never ends on a shape of lower energy than the one
// it starts from (every mode at one standard deviation).
TEST(DeformableSurfaceCostFct, SeededAnnealingRepeats) {
    StdRecordingDialogHandler dialogs;
    ClockGuard clock;
    Fixture fx;
    std::vector<MTH_3D_DOUBLE> runs[2];
    double energy[2] = {};
    for (auto& run : runs) {
        VPG_DEFORMABLE_SURFACE_COST_FCT f(fx.model.get(), 2, 1.0);
        ASSERT_TRUE(f.Apply());
        run = Points(f);
        energy[&run - runs] = f.GetContourPtr()->ContourEnergy();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_TRUE(runs[0][i] == runs[1][i]) << i;
    EXPECT_EQ(energy[0], energy[1]);
    VPG_DEFORMABLE_SURFACE_COST_FCT start(fx.model.get(), 2, 1.0);
    start.SetDefined(true);
    start.SetParameters(fx.model->GetEigenValue());
    start.CreateNewSolution();
    EXPECT_GE(energy[0], start.GetContourPtr()->ContourEnergy());
}

// A parameter count other than nbVP: Apply false, the search idle, nothing moved.
TEST(DeformableSurfaceCostFct, WrongParameterCountIsIdle) {
    Fixture fx;
    StdRecordingDialogHandler dialogs;
    for (int n : {1, 3}) {
        VPG_DEFORMABLE_SURFACE_COST_FCT f(fx.model.get(), n, 1.0);
        EXPECT_FALSE(f.IsUsable());
        const std::vector<MTH_3D_DOUBLE> before = Points(f);
        EXPECT_FALSE(f.Apply());
        f.DeformSurface();
        f.CreateNewSolution();
        const std::vector<MTH_3D_DOUBLE> after = Points(f);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i] == after[i]);
    }
    EXPECT_TRUE(dialogs.waitBars.empty());
    VPG_DEFORMABLE_SURFACE empty;
    VPG_DEFORMABLE_SURFACE_COST_FCT none(&empty, 0, 1.0);
    EXPECT_FALSE(none.Apply());
    EXPECT_EQ(none.GetContour(), nullptr);
}

TEST(HausdorffHypDistance, Cases) {
    auto radius = MakeVolume(8, 4, 4);
    radius->data->SetValue(0, 0, 0, 3);
    radius->data->SetValue(4, 0, 0, 1);
    auto zero = MakeVolume(8, 8, 8);
    const MTH_3D_DOUBLE p[] = {MTH_3D_DOUBLE(0, 0, 0)};
    const MTH_3D_DOUBLE q[] = {MTH_3D_DOUBLE(4, 0, 0)};
    const MTH_3D_DOUBLE a[] = {MTH_3D_DOUBLE(0, 0, 0), MTH_3D_DOUBLE(1, 0, 0), MTH_3D_DOUBLE(5, 2, 1)};
    const MTH_3D_DOUBLE b[] = {MTH_3D_DOUBLE(0, 1, 0), MTH_3D_DOUBLE(7, 2, 1)};
    struct Case {
        const char* name;
        const MTH_3D_DOUBLE *a, *b;
        int na, nb;
        const VOL_STRUCT* radius;
        double expected;
    };
    const Case cases[] = {
        {"identical sets", a, a, 3, 3, radius.get(), 0.0},
        {"radii 3 and 1 at distance 4", p, q, 1, 1, radius.get(), 6.0},
        {"the same the other way", q, p, 1, 1, radius.get(), 6.0},
        // Radius 0: the ordinary Hausdorff distance, here from (5, 2, 1) to (7, 2, 1) and from
        // (7, 2, 1) to (5, 2, 1), and from (0, 1, 0) to (0, 0, 0): max 2.
        {"radius 0", a, b, 3, 2, zero.get(), 2.0},
        {"empty set", a, b, 0, 2, zero.get(), -1.0},
        {"null array", nullptr, b, 3, 2, zero.get(), -1.0},
        {"no radius volume", a, b, 3, 2, nullptr, -1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(VPG_Hausdorff_hyp_Distance(c.a, c.b, c.na, c.nb, c.radius), c.expected) << c.name;
}
