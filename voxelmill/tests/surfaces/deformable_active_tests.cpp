/*
 * Checks the drawn-contour mode of VPG_DEFORMABLE_SURFACE, from adding slices and resampling them
 * to moving them with the iterative solver and computing the gradient vector flow. Small helpers
 * build a synthetic volume and a stack of near-circular contours, and the tests read the moved
 * points back as flat copies, slice after slice. Two of the tests recompute the solver step and
 * the flow in a slow, direct form and compare the surface with the result. Others compare a run
 * over an image with a run over a flat volume, which separates the image force from the internal
 * forces.
 */
#include <Dicom/obj_object.h>
#include <Maths/mth_texture.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_deformable_surface.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "deformable_test_util.h"
#include "voxelmill_test_util.h"

namespace {

// Coordinates are narrowed to float here, so contour points can differ slightly from the doubles
// passed in. Callers hand over the result as a temporary that dies at the end of the AddContour2D
// statement, yet read the contours afterwards.
std::unique_ptr<OBJ_OBJECT> Drawn(const std::vector<std::pair<double, double>>& pts) {
    auto o = std::make_unique<OBJ_OBJECT>();
    for (const auto& p : pts)
        o->Add(new OBJ_ELEMENT(static_cast<float>(p.first), static_cast<float>(p.second)));
    return o;
}

// A bright ball of radius 6 around (16, 16, z) in every slice of a 32 x 32 x 4 volume.
std::unique_ptr<VOL_STRUCT> Disk() {
    // The edge is inclusive: (22, 16) gives 36 and is bright, (23, 16) gives 49 and is 0. The
    // slice index is ignored.
    return MakeVolume(32, 32, 4, [](int i, int j, int) {
        return (i - 16) * (i - 16) + (j - 16) * (j - 16) <= 36 ? 500 : 0;
    });
}

// An active contour of `slices` circles of radius r around (16, 16), slice indices from 0.
std::unique_ptr<VPG_DEFORMABLE_SURFACE> Snake(VOL_STRUCT* vol, int slices, int points, double r, bool gvf,
                                              double cx = 16.0) {
    auto s = std::make_unique<VPG_DEFORMABLE_SURFACE>();
    s->SetVolume(vol);
    s->SetParameters();
    s->SetGVF(gvf);
    // The radius grows by 0.3 per slice, so r = 5 gives 5.0, 5.3 and 5.6 and no two slices hold
    // the same ring. The caller keeps ownership of the volume and must keep it alive while the
    // surface uses it.
    for (int z = 0; z < slices; ++z) s->AddContour2D(Drawn(Circle(points, cx, 16.0, r + 0.3 * z)).get(), z);
    return s;
}

// Returns copies, so a list taken before a deformation stays valid as a reference. With equal
// slices, point i of slice k is at k * nbPts + i, which the index arithmetic in the tests relies
// on.
std::vector<MTH_3D_DOUBLE> AllPoints(VPG_DEFORMABLE_SURFACE& s) {
    std::vector<MTH_3D_DOUBLE> out;
    for (const VPG_SLICE_CONTOUR& c : *s.GetContours()) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// A negative index would wrap to a huge size_t, so callers test the range first.
double Real(const VOL_DATA& d, int x, int y, int z) {
    return d.GetValueReal(size_t(x), size_t(y), size_t(z));
}

}  // namespace

// Slices ordered by z, an equal z after the earlier one; every slice takes nbPts points walking
// the drawn ring from its first point.
TEST(DeformableSurfaceActive, AddContour2D) {
    VPG_DEFORMABLE_SURFACE s;
    EXPECT_FALSE(s.GetGVF());  // no flow until asked for
    // A null drawing adds no slice, and the contour list stays null rather than becoming an empty
    // list.
    s.AddContour2D(nullptr, 4);
    EXPECT_EQ(s.GetContours(), nullptr);
    // The first contour fixes nbPts at 4; the later drawings of 2 and 5 points are fitted to that
    // count.
    s.AddContour2D(Drawn({{1, 1}, {2, 1}, {2, 2}, {1, 2}}).get(), 5);
    s.AddContour2D(Drawn({{3, 3}, {4, 3}}).get(), 3);                          // short: repeats
    s.AddContour2D(Drawn({{7, 7}, {8, 7}, {8, 8}, {7, 8}, {6, 6}}).get(), 7);  // long: cut
    s.AddContour2D(Drawn({{9, 9}, {9, 9}, {9, 9}, {9, 9}}).get(), 5);          // after the first 5
    EXPECT_EQ(s.GetnbImages(), 4);
    EXPECT_EQ(s.GetnbPts(), 4);
    EXPECT_EQ(s.GetFirstZ(), 3);
    // Stays at 4 although four slices of four points are held, so it is not the sum over the
    // slices.
    EXPECT_EQ(s.GetnbTotalPts(), 4u);
    EXPECT_EQ(s.GetContour(), nullptr);  // no flat list for drawn contours
    const std::vector<VPG_SLICE_CONTOUR>& c = *s.GetContours();
    ASSERT_EQ(c.size(), 4u);
    const double z[] = {3, 5, 5, 7};
    // The first x tells the drawings apart: 1 before 9 shows that the second contour at z = 5 went
    // behind the first.
    const double firstX[] = {3, 1, 9, 7};
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(c[k].size(), 4u);
        EXPECT_EQ(c[k][0].z, z[k]);
        EXPECT_EQ(c[k][0].x, firstX[k]);
    }
    EXPECT_EQ(c[0][2].x, 3.0);  // (3, 3), (4, 3), (3, 3), (4, 3)
    EXPECT_EQ(c[0][3].x, 4.0);
    EXPECT_EQ(c[3][3].y, 8.0);  // (6, 6) left out
}

TEST(DeformableSurfaceActive, Resampling) {
    VPG_DEFORMABLE_SURFACE s;
    s.AddContour2D(Drawn(Circle(10, 20, 20, 10)).get(), 0);
    s.AddContour2D(Drawn(Circle(10, 20, 20, 8)).get(), 1);
    const std::vector<MTH_3D_DOUBLE> before = AllPoints(s);
    // Neither the current count nor 0 may change anything, so two slices of 10 still give 20
    // points.
    s.ResampleContour(10);  // nbPts already
    s.ResampleContour(0);
    EXPECT_EQ(AllPoints(s).size(), 20u);
    s.ResampleContour(20);
    EXPECT_EQ(s.GetnbPts(), 20);
    for (int k = 0; k < 2; ++k) {
        const VPG_SLICE_CONTOUR& c = (*s.GetContours())[size_t(k)];
        ASSERT_EQ(c.size(), 20u);
        // The ten earlier points stay, in their order, with a new point between each two.
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(c[size_t(2 * i)] == before[size_t(10 * k + i)]) << k << " " << i;
            // The modulo closes the ring: for i = 9 the new point lies midway between points 9 and
            // 0 of the same slice, not the first point of the next one.
            EXPECT_NEAR(c[size_t(2 * i + 1)].x,
                        (before[size_t(10 * k + i)].x + before[size_t(10 * k + (i + 1) % 10)].x) / 2, 1e-12);
        }
    }
    // Down to 7 points, an uneven contour to 12, and what changes nothing.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> pts;
        int n;
        size_t expected;
    };
    // The last two cases must leave the list alone: a count below 1 keeps all 10 points, and
    // coincident points, which have no length to divide, stay 3 instead of becoming 6.
    const Case cases[] = {
        {"fewer points", Circle(10, 20, 20, 10), 7, 7},
        {"uneven", {{0, 0}, {30, 0}, {30, 1}, {29, 2}, {0, 2}}, 12, 12},
        {"one point", Circle(10, 20, 20, 10), 1, 1},
        {"n below 1", Circle(10, 20, 20, 10), 0, 10},
        {"length 0", {{5, 5}, {5, 5}, {5, 5}}, 6, 3},
    };
    for (const Case& c : cases) {
        VPG_DEFORMABLE_SURFACE one;
        one.AddContour2D(Drawn(c.pts).get(), 2);
        // A reference into the surface's own list, so the resampling edits the contour in place;
        // the copy must be taken before it.
        VPG_SLICE_CONTOUR& L = (*one.GetContours())[0];
        const VPG_SLICE_CONTOUR copy = L;
        one.ResampleContourOneList(&L, c.n);
        EXPECT_EQ(L.size(), c.expected) << c.name;
        // Equal sizes mark the cases where nothing may change, and there the points are compared
        // exactly, not just counted.
        if (c.expected == copy.size()) {
            for (size_t i = 0; i < copy.size(); ++i) EXPECT_TRUE(L[i] == copy[i]) << c.name;
        }
        for (const MTH_3D_DOUBLE& p : L) EXPECT_EQ(p.z, 2.0) << c.name;
    }
}

TEST(DeformableSurfaceActive, PdeIterationCountsAndStops) {
    StdRecordingDialogHandler dialogs;
    auto vol = Disk();
    struct Case {
        const char* name;
        double nbIterations;
        int expectedMin, expectedMax;
    };
    // A positive count is run exactly, 0 hands the stop to the energy test, and a negative count
    // still makes one step.
    const Case cases[] = {{"three", 3, 3, 3}, {"energy test", 0, 1, 50}, {"negative", -2, 1, 1}};
    for (const Case& c : cases) {
        // Built afresh for each case, because a deformation moves the points that the next one
        // would start from.
        auto s = Snake(vol.get(), 2, 12, 5.0, true);
        s->GetParameters()->nbIterations = c.nbIterations;
        const int n = s->DeformContourByPDE();
        EXPECT_GE(n, c.expectedMin) << c.name;
        EXPECT_LE(n, c.expectedMax) << c.name;
    }
    // Every point at the origin over a flat volume: energy 0 before and after, one step.
    auto flat = MakeVolume(16, 16, 2);
    VPG_DEFORMABLE_SURFACE still;
    still.SetVolume(flat.get());
    still.SetParameters();
    still.GetParameters()->nbIterations = 0;
    still.AddContour2D(Drawn({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}).get(), 0);
    EXPECT_EQ(still.ContourEnergy(), 0.0);
    EXPECT_EQ(still.DeformContourByPDE(), 1);
    EXPECT_EQ((*still.GetContours())[0][3].x, 0.0);
    // No step weight: the matrix does not invert; nothing moves.
    auto singular = Snake(vol.get(), 2, 12, 5.0, true);
    // Each row of the system matrix, as written out in BandedSolveMatchesDenseTranscription, sums
    // to Gamma. With Gamma 0 a constant vector is mapped to zero, so the matrix is singular and
    // the call reports 0 steps.
    singular->GetParameters()->Gamma = 0.0;
    const std::vector<MTH_3D_DOUBLE> before = AllPoints(*singular);
    EXPECT_EQ(singular->DeformContourByPDE(), 0);
    const std::vector<MTH_3D_DOUBLE> after = AllPoints(*singular);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i] == after[i]);
    // Without contours or volume nothing runs.
    VPG_DEFORMABLE_SURFACE empty;
    EXPECT_EQ(empty.DeformContourByPDE(), 0);
}

// Points beyond the volume and a Kappa of 0 leave only the internal forces: the same positions as
// over a flat volume.
TEST(DeformableSurfaceActive, InternalForcesAlone) {
    StdRecordingDialogHandler dialogs;
    auto vol = Disk();
    auto flat = MakeVolume(32, 32, 4);
    struct Case {
        const char* name;
        double cx, kappa;
        bool gvf;
    };
    // With the centre at x = 60 and a largest radius of 5.6, the points start beyond x = 54, well
    // outside the 32 columns.
    const Case cases[] = {{"outside, flow", 60.0, 11.5, true},
                          {"outside, derivatives", 60.0, 11.5, false},
                          {"kappa 0", 16.0, 0.0, true}};
    for (const Case& c : cases) {
        auto s = Snake(vol.get(), 3, 16, 5.0, c.gvf, c.cx);
        auto ref = Snake(flat.get(), 3, 16, 5.0, c.gvf, c.cx);
        for (VPG_DEFORMABLE_SURFACE* x : {s.get(), ref.get()}) {
            x->GetParameters()->Kappa = c.kappa;
            x->GetParameters()->nbIterations = 5;
            EXPECT_EQ(x->DeformContourByPDE(), 5) << c.name;
        }
        const std::vector<MTH_3D_DOUBLE> a = AllPoints(*s), b = AllPoints(*ref);
        double moved = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            // Exact equality is intended: the image must add nothing at all, not merely little.
            EXPECT_TRUE(a[i] == b[i]) << c.name << " " << i;
            // Rebuilds the starting x from the flat index: i = 17 is point 1 of slice 1, on the
            // ring of radius 5.3. Without this check, two contours that never moved would pass as
            // well.
            moved = std::max(moved, std::fabs(a[i].x - (c.cx + (5.0 + 0.3 * (i / 16)) *
                                                                   std::cos(2 * M_PI * (i % 16) / 16))));
        }
        EXPECT_GT(moved, 1e-3) << c.name;  // the internal forces did move the points
    }
    // Inside the volume the external force does act.
    auto s = Snake(vol.get(), 3, 16, 5.0, true);
    auto ref = Snake(flat.get(), 3, 16, 5.0, true);
    EXPECT_GT(s->DeformContourByPDE(), 0);
    EXPECT_GT(ref->DeformContourByPDE(), 0);
    EXPECT_FALSE(AllPoints(*s)[0] == AllPoints(*ref)[0]);
}

// The O(n) solve agrees with the dense single-precision inverse of the scheme within 1e-3 voxel.
TEST(DeformableSurfaceActive, BandedSolveMatchesDenseTranscription) {
    StdRecordingDialogHandler dialogs;
    auto vol = Disk();
    // The Deriche derivatives as the force, weighted so that the points move about a voxel a step.
    auto s = Snake(vol.get(), 3, 20, 5.0, false);
    s->GetParameters()->nbIterations = 10;
    s->GetParameters()->Kappa = 0.05;
    // Run ahead of the deformation so that the derivative volumes read below exist while the
    // points are still at their start.
    s->GradientVectorFlow3D();
    std::vector<MTH_3D_DOUBLE> p = AllPoints(*s);
    const int n = static_cast<int>(p.size());
    // These must match the weights the surface itself uses, k being the Kappa set above; otherwise
    // the two solutions drift apart.
    const float a = 2.0f, b = 1.2f, g = 1.2f, k = 0.05f;
    // All 60 points form one closed ring, not one ring per slice: point 19 is coupled to point 20
    // of the next slice, and only points at the two ends of the list wrap round.
    MTH_MATRIX A(n, n, MTH_TYPE_FLOAT);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A.Set(i, j, 0.0);
    // With these weights the diagonal is 4 + 7.2 + 1.2 = 12.4, the first neighbours are -6.8 and
    // the second neighbours 1.2, so a row sums to 1.2, which is g.
    for (int i = 0; i < n; ++i) A.Set(i, i, 2 * a + 6 * b + g);
    for (int i = 1; i < n; ++i) A.Set(i, i - 1, -a - 4 * b), A.Set(i - 1, i, -a - 4 * b);
    for (int i = 2; i < n; ++i) A.Set(i, i - 2, b), A.Set(i - 2, i, b);
    A.Set(0, n - 1, -a - 4 * b), A.Set(n - 1, 0, -a - 4 * b);
    A.Set(0, n - 2, b), A.Set(1, n - 1, b), A.Set(n - 2, 0, b), A.Set(n - 1, 1, b);
    const MTH_MATRIX B = A.Inverse();
    ASSERT_TRUE(B.IsAllocated());
    const VOL_DATA& gx = *s->GetGradientX()->data;
    const VOL_DATA& gy = *s->GetGradientY()->data;
    for (int it = 0; it < 10; ++it) {
        std::vector<double> fx(size_t(n), 0.0), fy(size_t(n), 0.0);
        for (int i = 0; i < n; ++i) {
            // Adding 0.5 picks the nearest voxel (20.4 gives 20, 20.6 gives 21), while 0.1 only
            // keeps a slice index from being truncated to the one below. Points out of range keep
            // a force of 0, and iz stops at the 3 contour slices although the volume has 4.
            const int ix = int(p[size_t(i)].x + 0.5), iy = int(p[size_t(i)].y + 0.5),
                      iz = int(p[size_t(i)].z + 0.1);
            if (ix >= 0 && ix < 32 && iy >= 0 && iy < 32 && iz >= 0 && iz < 3) {
                fx[size_t(i)] = Real(gx, ix, iy, iz);
                fy[size_t(i)] = Real(gy, ix, iy, iz);
            }
        }
        // Every sum must read the positions of the previous step, so results go into a copy; z is
        // carried over unchanged.
        std::vector<MTH_3D_DOUBLE> q = p;
        for (int i = 0; i < n; ++i) {
            double sx = 0, sy = 0;
            for (int j = 0; j < n; ++j) {
                sx += B.Get(i, j) * (g * p[size_t(j)].x + k * fx[size_t(j)]);
                sy += B.Get(i, j) * (g * p[size_t(j)].y + k * fy[size_t(j)]);
            }
            q[size_t(i)].x = sx;
            q[size_t(i)].y = sy;
        }
        p = q;
    }
    ASSERT_EQ(s->DeformContourByPDE(), 10);
    const std::vector<MTH_3D_DOUBLE> ours = AllPoints(*s);
    // s has moved by now, so the starting positions come from a newly built, identical contour.
    const std::vector<MTH_3D_DOUBLE> start = AllPoints(*Snake(vol.get(), 3, 20, 5.0, false));
    double moved = 0.0;
    for (int i = 0; i < n; ++i) moved = std::max(moved, std::fabs(ours[size_t(i)].x - start[size_t(i)].x));
    // The lower bound keeps the comparison from passing on points that hardly moved, the upper one
    // from resting on a contour that ran away.
    EXPECT_GT(moved, 0.1);
    EXPECT_LT(moved, 10.0);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(ours[size_t(i)].x, p[size_t(i)].x, 1e-3) << i;
        EXPECT_NEAR(ours[size_t(i)].y, p[size_t(i)].y, 1e-3) << i;
    }
}

// The flow equals a voxel-by-voxel transcription of the scheme on 16^3 voxels (through the volume
// accessors and the Laplacian of Maths); normalised vectors have unit length.
TEST(DeformableSurfaceActive, GradientVectorFlowMatchesTranscription) {
    // Must exist before the flow is computed, since it records the wait bar whose title is checked
    // below.
    StdRecordingDialogHandler dialogs;
    // The centre differs on each axis, so swapped components would not go unnoticed.
    auto vol = MakeVolume(16, 16, 16, [](int i, int j, int k) {
        const double r = std::sqrt((i - 8.0) * (i - 8.0) + (j - 7.0) * (j - 7.0) + (k - 8.5) * (k - 8.5));
        return r < 5.0 ? 40 : 0;
    });
    VPG_DEFORMABLE_SURFACE s;
    s.SetVolume(vol.get());
    s.GradientVectorFlow3D();
    ASSERT_NE(s.GetGradientGVFX(), nullptr);
    ASSERT_EQ(dialogs.waitBars.back()->title, "Calcul du GVF en cours..");

    VPG_DEFORMABLE_SURFACE t;
    t.SetVolume(vol.get());
    t.ComputeGradient();
    const VOL_DATA* f[3] = {t.GetGradientFx()->data.get(), t.GetGradientFy()->data.get(),
                            t.GetGradientFz()->data.get()};
    // The copies evolve over the iterations while f keeps the original gradient, which every step
    // reads again.
    VOL_DATA c[3] = {*f[0], *f[1], *f[2]};
    for (VOL_DATA& d : c) d.SetPrecision(100.0f);
    const int n = 16, N = n * n * n;
    std::vector<float> u(N), L(N);
    for (int it = 0; it < 100; ++it)
        for (int a = 0; a < 3; ++a) {
            // The whole component is copied out before any voxel is written, so the Laplacian sees
            // only values of the previous iteration.
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) u[size_t(x + y * n + z * n * n)] = float(Real(c[a], x, y, z));
            Mth_ComputeLaplacien3DFloat(u.data(), L.data(), n, n, n);
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const double fx = Real(*f[0], x, y, z), fy = Real(*f[1], x, y, z),
                                     fz = Real(*f[2], x, y, z);
                        // Truncation matters: a gradient of (0.5, 0.5, 0) gives 0.5, hence b = 0,
                        // and the voxel only diffuses. For (1, 1, 0) b is 2, and the x update is
                        // -c + 0.1 L + 2.
                        const double b = std::trunc(fx * fx + fy * fy + fz * fz);
                        const double fa[3] = {fx, fy, fz};
                        const double ca = std::trunc(b * fa[a]);
                        const double v =
                            (1 - b) * Real(c[a], x, y, z) + 0.1 * L[size_t(x + y * n + z * n * n)] + ca;
                        c[a].SetValueReal(size_t(x), size_t(y), size_t(z), float(v));
                    }
        }
    const VOL_STRUCT* ours[3] = {s.GetGradientGVFX(), s.GetGradientGVFY(), s.GetGradientGVFZ()};
    for (int a = 0; a < 3; ++a) {
        const int16_t* p = c[a].GetIDataAddress();
        // Compares the stored 16-bit integers, so any difference in rounding or in the order of
        // operations shows up.
        EXPECT_EQ(Voxels(*ours[a]), std::vector<int>(p, p + N)) << a;
    }
    EXPECT_EQ(Voxels(*s.GetGradientGVF()), Voxels(*t.GetGradient()));
    EXPECT_EQ(s.GetGradient()->data->GetPrecision(), 100.0f);
    // Guards against the comparison above passing on two fields that are zero throughout.
    bool anyFlow = false;
    for (int v : Voxels(*s.GetGradientGVFX())) anyFlow = anyFlow || v != 0;
    EXPECT_TRUE(anyFlow);

    // Has to come after the comparisons, because it rewrites the flow components in place.
    s.NormaliseGVF();
    for (int i = 2; i < 14; ++i) {
        const double x = Real(*s.GetGradientGVFX()->data, i, 7, 8),
                     y = Real(*s.GetGradientGVFY()->data, i, 7, 8),
                     z = Real(*s.GetGradientGVFZ()->data, i, 7, 8);
        const double m = x * x + y * y + z * z;
        // Voxels with zero magnitude have no direction to normalise and are skipped; m is the
        // squared length.
        if (s.GetGradientGVF()->data->GetValue(i, 7, 8) != 0) {
            EXPECT_NEAR(m, 1.0, 0.05) << i;
        }
    }
}
