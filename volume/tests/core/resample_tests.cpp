// Resolution changes (block means, real factors, enlargement) and orientation changes.
#include <Volume/vol_struct.h>

#include <cmath>

#include "volume_test_util.h"

namespace {

// A volume of the given sizes whose voxel (i, j, k) holds f(i, j, k), with a placed header.
std::unique_ptr<VOL_STRUCT> Filled(unsigned int x, unsigned int y, unsigned int z,
                                   const std::function<int(int, int, int)>& f) {
    auto v = std::make_unique<VOL_STRUCT>(x, y, z);
    *v->data = FilledData(x, y, z, f);
    // Precision, modality, name and patient name get distinct values so that the tests can tell
    // which of them an operation carries over. The axes are unit vectors at right angles and the
    // voxel sizes differ, so a mix-up of axes changes the expected corners.
    v->data->SetPrecision(4.0f);
    // Assigning the store above also brought its cached range, so the range is computed
    // afterwards.
    v->data->SetMinMax();
    v->SetModality(7);
    v->SetName("source");
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = 1;
    h->voxelSize.Set3DCoord(0.5, 0.8, 2.0);
    h->axes[0] = MTH_3D_VECT_DOUBLE(0.6, 0.8, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(-0.8, 0.6, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h->upperLeft.Set3DCoord(-20, 15, 100);
    Vol_SetHeaderText(h->patientName, "DOE^JOHN");
    return v;
}

TEST(VolResample, ChangeResolutionTakesTruncatedBlockMeans) {
    // 5 x 5 x 3; the block (0, 0) of slice 1 holds -3, -2, -2, -2.
    auto v = Filled(5, 5, 3, [](int i, int j, int k) {
        return k == 1 && i < 2 && j < 2 ? (i + j == 0 ? -3 : -2) : 100 * k + 10 * j + i;
    });
    // 5 / 2 gives two whole blocks per direction, and the fifth column and row are dropped. Slices
    // are never merged: z keeps its size and spacing.
    auto r = v->ChangeResolution(2, 2);
    ASSERT_TRUE(r && r->data);
    EXPECT_EQ(r->data->GetXSize(), 2u);
    EXPECT_EQ(r->data->GetYSize(), 2u);
    EXPECT_EQ(r->data->GetZSize(), 3u);
    EXPECT_EQ(r->data->GetValue(0, 0, 1), -2);            // -9 / 4 toward zero
    EXPECT_EQ(r->data->GetValue(1, 1, 2), 200 + 25 + 2);  // (222 + 223 + 232 + 233) / 4 = 227.5
    EXPECT_EQ(r->data->GetMin(), -2);
    EXPECT_EQ(r->data->GetMax(), 227);
    // The spacing grows with the factor, 0.5 x 2 and 0.8 x 2, while the upper left corner stays
    // where it was.
    EXPECT_EQ(r->GetXVoxelSize(), 1.0);
    EXPECT_EQ(r->GetYVoxelSize(), 1.6);
    EXPECT_EQ(r->GetZVoxelSize(), 2.0);
    EXPECT_EQ(r->GetModality(), 7);
    EXPECT_EQ(r->data->GetPrecision(), 4.0f);
    // The name is not carried over, although modality, precision and patient name are.
    EXPECT_EQ(r->GetName(), "");
    EXPECT_STREQ(r->GetHeaderAddress()->patientName, "DOE^JOHN");
    EXPECT_EQ(r->GetHeaderAddress()->upperLeft.x, -20.0);

    auto copy = v->ChangeResolution(1, 1);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Voxels(*copy->data), Voxels(*v->data));
    // Whole real factors must agree with the integer version voxel for voxel.
    auto same = v->ChangeResolutionDouble(2.0, 2.0);
    ASSERT_TRUE(same);
    EXPECT_EQ(Voxels(*same->data), Voxels(*r->data));
}

TEST(VolResample, BlockMeansLeaveNoValueVoxelsOutAndRangesComeFromTheVoxels) {
    // Row of 6: a block of two marks, a block with one mark, a block of negative values.
    auto v = Filled(6, 1, 1, [](int i, int, int) {
        const int values[6] = {32761, 32767, 32765, 8, -30000, -30001};
        return values[i];
    });
    auto r = v->ChangeResolution(2, 1);
    ASSERT_TRUE(r);
    // The sums are divided by the voxels that count: 32765 and 8 give 8 / 1. A block of marks
    // alone gives VOL_NO_VALUE, whichever marks it held. -60001 / 2 is cut toward zero to -30000.
    EXPECT_EQ(Voxels(*r->data), (std::vector<int>{VOL_NO_VALUE, 8, -30000}));
    EXPECT_EQ(r->data->GetMin(), -30000);
    EXPECT_EQ(r->data->GetMax(), 8);  // not 0: computed from what is stored

    // Large values summed in 64 bits.
    auto big = Filled(4, 4, 1, [](int, int, int) { return 32000; });
    // The sum 16 x 32000 = 512000 does not fit a voxel, but the mean does and must come back
    // unchanged.
    auto b = big->ChangeResolution(4, 4);
    ASSERT_TRUE(b);
    EXPECT_EQ(Voxels(*b->data), (std::vector<int>{32000}));
}

TEST(VolResample, RealFactorsDivideByTheVoxelsSummed) {
    auto v = Filled(3, 2, 1, [](int i, int j, int) { return 10 * j + i; });
    // Factors below 1 repeat each voxel.
    auto up = v->ChangeResolutionDouble(0.5, 0.5);
    ASSERT_TRUE(up);
    // The sizes are divided by the factor: 3 / 0.5 = 6 columns and 2 / 0.5 = 4 rows.
    ASSERT_EQ(up->data->GetXSize(), 6u);
    ASSERT_EQ(up->data->GetYSize(), 4u);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(up->data->GetValue(i, j, 0), v->data->GetValue(i / 2, j / 2, 0));
    EXPECT_EQ(up->GetXVoxelSize(), 0.25);

    // 1.5: blocks of two columns and rows, overlapping; plain means.
    auto w = Filled(6, 3, 1, [](int i, int j, int) { return 4 * i + 40 * j; });
    auto m = w->ChangeResolutionDouble(1.5, 1.5);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->data->GetXSize(), 4u);
    ASSERT_EQ(m->data->GetYSize(), 2u);
    // x' covers trunc(1.5 x') .. below 1.5 x' + 1.5: {0,1}, {1,2}, {3,4}, {4,5}; y': {0,1}, {1,2}.
    const int cx[4] = {2, 6, 14, 18};  // 4 x mean column
    // The mean rows are 0.5 and 1.5, which gives 20 and 60. Since all these means are whole, the
    // comparison does not depend on truncation.
    const int cy[2] = {20, 60};        // 40 x mean row
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m->data->GetValue(i, j, 0), cx[i] + cy[j]) << i << "," << j;

    // Factors near the size keep every block inside the source.
    auto edge = Filled(7, 7, 1, [](int, int, int) { return 3; });
    // 3 x 2.3333333333333335 is a hair above 7, so the last block could reach for a column 7 when
    // the source ends at 6. A voxel read from outside would disturb the uniform 3.
    auto e = edge->ChangeResolutionDouble(2.3333333333333335, 3.4999999999999996);
    ASSERT_TRUE(e);
    EXPECT_EQ(Voxels(*e->data), std::vector<int>(e->data->GetNbOfVoxels(), 3));
}

TEST(VolResample, UpSampleRepeatsVoxelsAndKeepsTheRange) {
    auto v = Filled(3, 2, 1, [](int i, int j, int) { return 10 * j + i; });
    // The voxels run from 0 to 12, so the planted -5 and 50 show that UpSample copies the cached
    // range, unlike ChangeResolution, which computes it anew.
    v->data->SetMin(-5);
    v->data->SetMax(50);
    auto u = v->UpSample(2);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->data->GetXSize(), 6u);
    ASSERT_EQ(u->data->GetYSize(), 4u);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(u->data->GetValue(i, j, 0), v->data->GetValue(i / 2, j / 2, 0));
    EXPECT_EQ(u->GetXVoxelSize(), 0.25);
    EXPECT_EQ(u->GetYVoxelSize(), 0.4);
    EXPECT_EQ(u->data->GetMin(), -5);
    EXPECT_EQ(u->data->GetMax(), 50);
    EXPECT_EQ(u->data->GetPrecision(), 4.0f);
}

TEST(VolResample, BadFactorsAndMissingVoxelsGiveNull) {
    auto v = Filled(4, 4, 1, [](int i, int, int) { return i; });
    EXPECT_FALSE(v->ChangeResolution(0, 1));
    EXPECT_FALSE(v->ChangeResolution(2, -1));
    EXPECT_FALSE(v->ChangeResolutionDouble(0.0, 1.0));
    EXPECT_FALSE(v->ChangeResolutionDouble(1.0, -2.0));
    // NaN is not below or equal to 0, so a plain test for factors that are too small would let it
    // through.
    EXPECT_FALSE(v->ChangeResolutionDouble(std::nan(""), 1.0));
    EXPECT_FALSE(v->ChangeResolutionDouble(1e-300, 1.0));  // sizes beyond 32 bits
    EXPECT_FALSE(v->UpSample(0));
    auto wide = Filled(1 << 18, 1, 1, [](int, int, int) { return 0; });
    EXPECT_FALSE(wide->UpSample(32767));  // 2^18 x 32767 columns do not fit 32 bits
    // A volume made without sizes has no voxel store. The resampling calls must return null and
    // the flips must do nothing.
    VOL_STRUCT shell;
    EXPECT_FALSE(shell.ChangeResolution(1, 1));
    EXPECT_FALSE(shell.ChangeResolutionDouble(1, 1));
    EXPECT_FALSE(shell.UpSample(1));
    shell.FlipLeftRight();
    shell.FlipBottomTop();
    shell.FlipLeftRightForMNImages();
    VOL_STRUCT* a = v.get();
    VOL_STRUCT* b = &shell;
    // Only the two pointers change places; the volumes stay put and v still owns its own.
    Vol_Swap(&a, &b);
    EXPECT_EQ(a, &shell);
    EXPECT_EQ(b, v.get());
}

// Sends the full extents, sizes times spacing, through the volume's own conversion to image
// coordinates. This gives the corner opposite the upper left, against which the stored lowerRight
// can be checked.
MTH_3D_DOUBLE FarCorner(const VOL_STRUCT& v) {
    const VOL_HEADER& h = *v.header;
    MTH_3D_DOUBLE p;
    v.GetCoordinatesFromVolumeToImage(
        MTH_3D_DOUBLE(v.data->GetXSize() * h.voxelSize.x, v.data->GetYSize() * h.voxelSize.y,
                      v.data->GetZSize() * h.voxelSize.z),
        &p);
    return p;
}

// Sums such as -20 + 2 x 0.6 are not exact in binary, hence the tolerance.
void ExpectNear(const MTH_3D_DOUBLE& p, double x, double y, double z) {
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
    EXPECT_NEAR(p.z, z, 1e-9);
}

TEST(VolResample, HeaderFlipsMoveTheCornersAndNegateAxes) {
    // Axes (0.6, 0.8, 0), (-0.8, 0.6, 0), (0, 0, 1); extents X vx = 2, Y vy = 2.4, Z vz = 4.
    auto v = Filled(4, 3, 2, [](int i, int j, int k) { return i + 4 * j + 12 * k; });
    const std::vector<int> voxels = Voxels(*v->data);
    // A copy to compare with, whereas h refers to the live header and follows the flips.
    const VOL_HEADER before = *v->header;
    const VOL_HEADER& h = *v->header;

    // Axes 0 and 2 both change sign, so the handedness is kept. The upper left moves by the X and
    // Z extents to (-18.8, 16.6, 104), and the lower right becomes the old upper left moved by the
    // Y extent alone.
    v->FlipLeftRight();
    ExpectNear(h.upperLeft, -20 + 2 * 0.6, 15 + 2 * 0.8, 100 + 4);
    ExpectNear(h.lowerRight, -20 - 2.4 * 0.8, 15 + 2.4 * 0.6, 100);
    EXPECT_EQ(h.axes[0].x, -0.6);
    EXPECT_EQ(h.axes[0].y, -0.8);
    EXPECT_EQ(h.axes[2].z, -1.0);
    EXPECT_EQ(h.axes[1].x, -0.8);
    EXPECT_EQ(h.axes[0].norm, before.axes[0].norm);

    // A second flip undoes the first. Negation is exact, so the axes are compared exactly, but the
    // corners went through additions and need a tolerance.
    v->FlipLeftRight();
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(h.axes[a].x, before.axes[a].x);
        EXPECT_EQ(h.axes[a].y, before.axes[a].y);
        EXPECT_EQ(h.axes[a].z, before.axes[a].z);
    }
    ExpectNear(h.upperLeft, -20, 15, 100);
    const MTH_3D_DOUBLE far = FarCorner(*v);
    ExpectNear(h.lowerRight, far.x, far.y, far.z);
    EXPECT_EQ(Voxels(*v->data), voxels);

    // Only axis 1 changes sign here, so this flip reverses the handedness. The upper left moves by
    // the Y extent and the lower right by the X and Z extents from the original corner.
    v->FlipBottomTop();
    ExpectNear(h.upperLeft, -20 - 2.4 * 0.8, 15 + 2.4 * 0.6, 100);
    ExpectNear(h.lowerRight, -20 + 2 * 0.6, 15 + 2 * 0.8, 104);
    EXPECT_EQ(h.axes[1].x, 0.8);
    EXPECT_EQ(h.axes[1].y, -0.6);
    EXPECT_EQ(h.axes[0].x, 0.6);
    EXPECT_EQ(h.axes[2].z, 1.0);
    // The flips rewrite the header alone; the voxels keep their order in the buffer.
    EXPECT_EQ(Voxels(*v->data), voxels);
}

TEST(VolResample, MirrorOfTheVoxelsReversesEveryRow) {
    // Rows of a single voxel have nothing to exchange, so the mirror must leave them as they are.
    auto one = Filled(1, 3, 2, [](int, int j, int k) { return j + 3 * k; });
    const std::vector<int> before = Voxels(*one->data);
    one->FlipLeftRightForMNImages();
    EXPECT_EQ(Voxels(*one->data), before);

    auto four = Filled(4, 2, 2, [](int i, int j, int k) { return i + 10 * j + 100 * k; });
    // Mirroring moves voxels without changing their values, so the cached range is left alone,
    // even this false maximum.
    four->data->SetMax(999);
    four->FlipLeftRightForMNImages();
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(four->data->GetValue(i, j, k), 3 - i + 10 * j + 100 * k);
    EXPECT_EQ(four->data->GetMax(), 999);
    // This mirror is the reverse of the header flips: the voxels move and the header stays.
    EXPECT_EQ(four->header->upperLeft.x, -20.0);
}

}  // namespace
