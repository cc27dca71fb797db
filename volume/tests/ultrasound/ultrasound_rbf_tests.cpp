// The RBF reconstruction of ultrasound volumes: the basis, the interpolant against a direct solve
// of its system, the neighbour box, the pass against a plain transcription, and mode 7.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_image_list.h>
#include <Maths/mth_matrix.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_data.h>
#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "contour_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

// The interpolant solved as its (n + 1)-square system, by Eigen's full-pivot LU.
double SolvedRBF(double a, double b, const MTH_3D_DOUBLE& P, const MTH_MATRIX& nb, int n) {
#ifdef KESTRANO_HAVE_EIGEN
    // Each phi depends only on the distance from P to sample j, so the same values serve as matrix
    // entries below and as weights when the interpolant is evaluated at P.
    std::vector<double> phi(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        phi[size_t(j)] =
            Vol_RBFPhi(a, std::sqrt(std::pow(P.x - nb.Get(j, 0), 2) + std::pow(P.y - nb.Get(j, 1), 2) +
                                    std::pow(P.z - nb.Get(j, 2), 2)));
    // Column 0 holds the constant term and columns 1 to n the sample weights. The last entry of D
    // stays 0, so the closing row of ones makes the constant and the weights sum to zero.
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(n + 1, n + 1);
    Eigen::VectorXd D = Eigen::VectorXd::Zero(n + 1);
    for (int i = 0; i < n; ++i) {
        C(i, 0) = 1.0;
        // The sample rows are equal but for b on the diagonal. With b = 0 they would be identical
        // and the system singular for n > 1.
        for (int j = 0; j < n; ++j) C(i, j + 1) = phi[size_t(j)] + (i == j ? b : 0.0);
        D(i) = nb.Get(i, 3);
    }
    for (int j = 0; j <= n; ++j) C(n, j) = 1.0;
    const Eigen::VectorXd c = C.fullPivLu().solve(D);
    double v = c(0);
    for (int j = 0; j < n; ++j) v += c(j + 1) * phi[size_t(j)];
    return v;
#else
    (void)a, (void)b, (void)P, (void)nb, (void)n;
    // NaN fails any EXPECT_NEAR, and both tests that call this stop at GTEST_FAIL before reaching
    // it when Eigen is absent.
    return std::nan("");
#endif
}

// A grid on the patient axes, so voxel (i, j, k) sits at ul plus index times size. The fill of -7
// is neither a grey level nor the hole value -1, so a voxel the pass skipped stands out.
std::unique_ptr<VOL_STRUCT> PlacedGrid(unsigned X, unsigned Y, unsigned Z, MTH_3D_DOUBLE ul,
                                       MTH_3D_DOUBLE size) {
    auto v = std::make_unique<VOL_STRUCT>(X, Y, Z);
    v->header->voxelSize = size;
    v->header->upperLeft = ul;
    v->header->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    v->header->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    v->header->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    v->data->Init(-7);
    return v;
}

// The tilt, in radians, turns the column direction in the y-z plane and keeps it at unit length;
// the row direction keeps the SliceGeometry default.
std::unique_ptr<DCM_STRUCT> Frame(int columns, int rows, double x, double y, double z, double cs, double rs,
                                  const std::function<int(int, int)>& value, double tilt = 0.0) {
    SliceGeometry g;
    g.position[0] = x, g.position[1] = y, g.position[2] = z;
    g.colPixelSize = cs, g.rowPixelSize = rs;
    g.column[0] = 0, g.column[1] = std::cos(tilt), g.column[2] = std::sin(tilt);
    return MakeSlice("US", columns, rows, g, value);
}

}  // namespace

TEST(UltrasoundRBF, BasisValues) {
    EXPECT_NEAR(Vol_RBFPhi(3.0, 0.5), -0.1936, 5e-5);
    EXPECT_NEAR(Vol_RBFPhi(3.0, 1.0), -0.5203, 5e-5);
    EXPECT_EQ(Vol_RBFPhi(3.0, 0.0), 0.0);
    EXPECT_NEAR(Vol_RBFPhi(3.0, 1e-4), 0.0, 1e-3);  // continuous at 0
    // Decreasing towards -a^3 / (4 pi sqrt(pi)).
    EXPECT_LT(Vol_RBFPhi(3.0, 2.0), Vol_RBFPhi(3.0, 1.0));
    // At a = 3 and r = 50 the product a r is 150, and the basis still lies 27 / (4 pi 150) =
    // 0.0143 above its limit of -1.2122. That gap is far larger than the tolerance, so it belongs
    // in the expected value.
    EXPECT_NEAR(Vol_RBFPhi(3.0, 50.0), -27.0 / (4.0 * M_PI * std::sqrt(M_PI)) + 27.0 / (4.0 * M_PI * 150.0),
                1e-6);
}

TEST(UltrasoundRBF, ClosedFormEqualsTheSolvedSystem) {
#ifndef KESTRANO_HAVE_EIGEN
    GTEST_FAIL() << "Eigen is not available";
#endif
    // The fixed seed makes each run draw the same samples and points.
    std::mt19937 rng(81);
    std::uniform_real_distribution<double> pos(-3.0, 3.0), val(0.0, 255.0);
    // One sample is the smallest system, and 30 is the fewest the pass accepts before it computes
    // a voxel.
    for (int n : {1, 30, 57, 300}) {
        MTH_MATRIX nb(n, 4, 0);
        for (int j = 0; j < n; ++j) {
            for (int c = 0; c < 3; ++c) nb.Set(j, c, pos(rng));
            nb.Set(j, 3, std::floor(val(rng)));
        }
        const MTH_3D_DOUBLE P(pos(rng), pos(rng), pos(rng));
        const double ref = SolvedRBF(3.0, 0.01, P, nb, n);
        // The tolerance is relative for results above 1 in size and absolute below, so a result
        // near zero does not demand impossible precision.
        EXPECT_NEAR(CalculVoxelIntensityByRBF(3.0, 0.01, P, &nb, n), ref,
                    1e-9 * std::max(1.0, std::fabs(ref)))
            << n;
    }
    // Thirty equal values f: f S / (S - 0.01), S = sum (1 - phi_j).
    MTH_MATRIX same(30, 4, 0);
    // Calling the result v, sample row i gives weight (f - v) / b, and the closing row makes the
    // constant minus the sum of the weights. Together they give b v = S v - S f, hence v = f S /
    // (S - b) with b = 0.01.
    double S = 0.0;
    const MTH_3D_DOUBLE P(0.1, 0.2, 0.3);
    for (int j = 0; j < 30; ++j) {
        same.Set(j, 0, 0.3 * j), same.Set(j, 1, 0.0), same.Set(j, 2, 1.0), same.Set(j, 3, 90.0);
        // 0.04 and 0.49 are the squared y and z offsets of P from the line of samples: 0.2 from y
        // = 0 and 0.7 from z = 1.
        S += 1.0 - Vol_RBFPhi(3.0, std::sqrt(std::pow(0.1 - 0.3 * j, 2) + 0.04 + 0.49));
    }
    EXPECT_NEAR(CalculVoxelIntensityByRBF(3.0, 0.01, P, &same, 30), 90.0 * S / (S - 0.01), 1e-9);
    // The basis is negative at these distances, so S exceeds 30 and the result overshoots 90, by
    // about 0.03 at most.
    EXPECT_GT(CalculVoxelIntensityByRBF(3.0, 0.01, P, &same, 30), 90.0);
    EXPECT_EQ(CalculVoxelIntensityByRBF(3.0, 0.01, P, nullptr, 30), 0.0);
}

TEST(UltrasoundRBF, StoredValueAndBoxOnWholeMillimetres) {
    struct Case {
        double v;
        int stored;
    };
    // The range is tested before truncation: 255.01 and -0.01 would truncate to 255 and 0, yet
    // both become -1.
    for (const Case& c : {Case{255.0, 255}, Case{255.01, -1}, Case{0.0, 0}, Case{-0.01, -1}, Case{17.9, 17}})
        EXPECT_EQ(Vol_RBFStoredValue(c.v), c.stored) << c.v;

    // Voxel (0, 0, 0), radius 1: Plo = (9, 9, 9), Phi = (10.7, 10.7, 10.7).
    auto v = PlacedGrid(4, 4, 4, MTH_3D_DOUBLE(9, 9, 9), MTH_3D_DOUBLE(1.7, 1.7, 1.7));
    MTH_MATRIX samples(4, 4, 0), nb(4, 4, 0);
    // The fourth column tags each sample, so the value found in nb tells which row was kept.
    const double rows[4][4] = {
        {10.5, 10.0, 10.0, 1}, {10.0, 10.5, 10.0, 2}, {10.0, 10.0, 10.5, 3}, {9.0, 10.0, 10.0, 4}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) samples.Set(i, c, rows[i][c]);
    // px 10.5 in (floor 10 < ceil 11); py or pz 10.5 out (ceil 11 not below 11); px 9.0 out (9 < ceil 9
    // fails).
    EXPECT_EQ(v->GetNeighboursRBF(0, 0, 0, &samples, &nb, MTH_3D_DOUBLE(), 1, 4), 1.0);
    // Kept samples are packed from row 0 of nb, whatever their row in the table.
    EXPECT_EQ(nb.Get(0, 3), 1.0);
    EXPECT_EQ(v->GetNeighboursRBF(0, 0, 0, &samples, &nb, MTH_3D_DOUBLE(), 1, 0), 0.0);
}

TEST(UltrasoundRBF, ThirtyPixelsAreEnoughAndTwentyNineNeverAre) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* what;
        int columns, rows;
        double rowSpacing;
        int expected;
    };
    // One voxel at the origin of 4 mm: at radius r the box takes 0 < px < 4r, 0 < py, pz <= 4r - 1.
    const Case cases[] = {
        // 5 x 6 pixels of 0.5 mm from (0.25, 0.25, 1): all thirty inside at radius 1.
        {"thirty at radius 1", 5, 6, 0.5, 90},
        // 2 x 15 pixels, rows 2.8 mm apart: the last row (py 39.45) stays out even at radius 10.
        {"twenty-nine at radius 10", 2, 15, 2.8, -1},
    };
    // In the first case the farthest pixel is at px 2.25 and py 2.75, within the limits of 4 and 3
    // at radius 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto frame =
            Frame(c.columns, c.rows, 0.25, 0.25, 1.0, 0.5, c.rowSpacing, [](int, int) { return 90; });
        const std::vector<DCM_STRUCT*> list = {frame.get()};
        auto v = PlacedGrid(1, 1, 1, MTH_3D_DOUBLE(0, 0, 0), MTH_3D_DOUBLE(4, 4, 4));
        dialogs.Clear();
        v->Vol_UltrasoundInterpolRBF(&list);
        // Thirty equal samples of 90 interpolate to slightly more than 90, and truncation brings
        // the stored value back to exactly 90.
        EXPECT_EQ(v->data->GetValue(0u, 0u, 0u), c.expected);
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Interpolation RBF du Volume en cours...");
        EXPECT_EQ(dialogs.waitBars[0]->maximum, 5);
    }
    // No frame: every voxel a hole.
    auto v = PlacedGrid(2, 2, 2, MTH_3D_DOUBLE(0, 0, 0), MTH_3D_DOUBLE(1, 1, 1));
    const std::vector<DCM_STRUCT*> none;
    v->Vol_UltrasoundInterpolRBF(&none);
    // The grid started at -7, so -1 shows that the pass wrote the voxels even without frames.
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(v->data->GetIDataAddress()[i], -1);
}

TEST(UltrasoundRBF, PassEqualsAPlainTranscription) {
#ifndef KESTRANO_HAVE_EIGEN
    GTEST_FAIL() << "Eigen is not available";
#endif
    StdRecordingDialogHandler dialogs;
    // Twelve frames of 16 x 12, 1 mm pixels, 1.1 mm apart, a few of them tilted.
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    // Frames 1, 5 and 9 are tilted, which lifts their last row by 11 x sin(0.05) = 0.55 mm, less
    // than the 1.1 mm gap, so no frames cross. The last pixel of the last frame reaches 292, above
    // the storable range.
    for (int f = 0; f < 12; ++f)
        frames.push_back(Frame(
            16, 12, 0.0, 0.0, 1.1 * f, 1.0, 1.0,
            [f](int c, int r) { return 20 + 12 * c + 5 * r + 3 * f + (c * r) % 7; },
            f % 4 == 1 ? 0.05 : 0.0));
    const std::vector<DCM_STRUCT*> list = Raw(frames);
    auto v = PlacedGrid(8, 8, 8, MTH_3D_DOUBLE(0.6, 0.3, 0.2), MTH_3D_DOUBLE(2.6, 1.6, 1.5));
    v->Vol_UltrasoundInterpolRBF(&list);

    // The reference: the ten nearest frames by repeated Dcm_GetNearstImage, every pixel of them in a
    // sample table, GetNeighboursRBF from radius 1, the system solved.
    const VOL_HEADER& h = *v->header;
    const int count = 16 * 12 * 10;
    MTH_MATRIX samples(count, 4, 0), nb(count, 4, 0);
    int computed = 0;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const MTH_3D_DOUBLE P(h.upperLeft.x + x * 2.6, h.upperLeft.y + y * 1.6,
                                      h.upperLeft.z + z * 1.5);
                // Each frame found is erased from the working copy so that the next call returns
                // the next nearest. The list given to the pass stays whole for the following
                // voxels.
                std::vector<DCM_STRUCT*> work = list, chosen;
                for (int k = 0; k < 10; ++k) {
                    const int i = Dcm_GetNearstImage(&work, &P);
                    ASSERT_GE(i, 0);
                    chosen.push_back(work[size_t(i)]);
                    work.erase(work.begin() + i);
                }
                samples.SetZero();
                v->Get3DCoordinatesAndIntensities(&chosen, &samples);
                int n = 0;
                // Each radius gathers its neighbours afresh, so n is the count for the last box
                // tried and not a running total. The search stops at the first radius with 30
                // samples.
                for (int radius = 1; n < 30 && radius <= 10; ++radius)
                    n = static_cast<int>(v->GetNeighboursRBF(x, y, z, &samples, &nb, P, radius, count));
                const int expected = n < 30 ? -1 : Vol_RBFStoredValue(SolvedRBF(3.0, 0.01, P, nb, n));
                computed += n >= 30 ? 1 : 0;
                // Both sides are truncated, so the closed form and the solver must agree on the
                // whole part at every voxel.
                EXPECT_EQ(v->data->GetValue(x, y, z), expected) << x << "," << y << "," << z << " n " << n;
            }
    // Guards against a comparison in which nearly all voxels are holes and the solver is hardly
    // used.
    EXPECT_GT(computed, 100);
    EXPECT_GT(std::count(v->data->GetIDataAddress(), v->data->GetIDataAddress() + 512, int16_t{-1}),
              0);  // above 255
    EXPECT_FALSE(std::filesystem::exists("C:\\test\\test.txt"));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(UltrasoundRBF, ConstructorModeSevenIsTheRBFPassThenOneHolePass) {
    StdRecordingDialogHandler dialogs;
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    for (int f = 0; f < 6; ++f)
        frames.push_back(
            Frame(12, 12, 0, 0, 1.5 * f, 1.0, 1.0, [f](int c, int r) { return 30 + 4 * c + r + f; }));
    const std::vector<DCM_STRUCT*> list = Raw(frames);
    VOL_STRUCT seven(&list, 7, false, 1, 1);
    ASSERT_TRUE(seven.data);
    EXPECT_FALSE(dialogs.HasMessage("Ultrasound reconstruction mode 7 is not available"));
    // Mode 1 serves only to build the same grid; the RBF pass then overwrites its voxels before
    // the hole pass runs.
    VOL_STRUCT manual(&list, 1, false, 1, 1);
    ASSERT_TRUE(manual.data);
    manual.Vol_UltrasoundInterpolRBF(&list);
    manual.Vol_UltrasoundInterpolPNNHoleFilling(&list, 1);
    const size_t n = seven.data->GetNbOfVoxels();
    // The sizes must agree before the comparison, which reads n voxels from both volumes.
    ASSERT_EQ(manual.data->GetNbOfVoxels(), n);
    EXPECT_TRUE(std::equal(seven.data->GetIDataAddress(), seven.data->GetIDataAddress() + n,
                           manual.data->GetIDataAddress()));
    // Two volumes of nothing but holes would also be equal, so some positive voxel is required.
    EXPECT_GT(std::count_if(seven.data->GetIDataAddress(), seven.data->GetIDataAddress() + n,
                            [](int16_t v) { return v > 0; }),
              0);
}
