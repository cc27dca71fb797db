/*
 * Checks the exported matching functions by their return values and outputs: registering two
 * volumes, applying a transformation to a volume, and applying a matrix to an ultrasound image.
 * Expected frames and voxels are computed in the tests, with Eigen or by hand, and not taken from
 * the library. Both apply functions hand back a separate object, so source and result can be
 * compared side by side. Refusals show up as false or as a null pointer.
 */
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_functions.h>
#include <Maths/mth_matrix_chgref.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_transformation.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>

#include "matching_test_util.h"

namespace {

// Within one slice no two voxels share a value while j stays below 10, so a voxel read from the
// wrong column or row shows.
int Ramp(int i, int j, int k) {
    return 10 * i + 3 * j + 50 * k;
}

}  // namespace

TEST(Exported, RegisterRefusesUnknownTypesAndMissingOutputs) {
    StdRecordingDialogHandler dialogs;
    auto ref = MakeVolume(8, 8, 8, Ramp), flot = MakeVolume(8, 8, 8, Ramp);
    // Filled with a marker value, so that the loop at the end can tell whether one of the calls
    // wrote to the output.
    double p[12] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    for (short type : {0, 29, 34, -30}) {
        EXPECT_FALSE(Mtc_Register(ref.get(), flot.get(), 0, type, 23, 40, false, nullptr, p, 1, 1, 1, 0))
            << type;
        EXPECT_FALSE(
            Mtc_Register_char(ref.get(), flot.get(), 0, type, 23, 40, false, nullptr, p, 1, 1, 1, 0));
    }
    EXPECT_FALSE(Mtc_Register(ref.get(), flot.get(), 0, 30, 23, 40, false, nullptr, nullptr, 1, 1, 1, 0));
    // Point registration finds no point lists: false.
    EXPECT_FALSE(Mtc_Register(ref.get(), flot.get(), 1, 30, 4, 41, false, nullptr, p, 1, 1, 1, 0));
    // A registration that cannot improve (identical volumes) leaves the output alone.
    EXPECT_FALSE(Mtc_Register(ref.get(), flot.get(), 0, 30, 23, 40, true, nullptr, p, 1, 1, 1, 0));
    for (double v : p) EXPECT_EQ(v, 5.0);
}

TEST(Exported, ApplyRegistrationByType) {
    StdRecordingDialogHandler dialogs;
    auto vol = MakeVolume(12, 10, 8, Ramp, 1.5);
    const double p[12] = {4, -3, 10, 5, -6, 2, 1, 1, 1, 0.5, 0.25, 0.5};
    // Unlike Mtc_Register, applying does not refuse an unknown type: 0 and 99 still give a volume
    // of the same size.
    for (short type : {30, 31, 32, 33, 0, 99}) {
        auto out = Mtc_ApplyRegistration(vol.get(), p, type);
        ASSERT_NE(out, nullptr) << type;
        EXPECT_EQ(out->data->GetXSize(), 12u) << type;
        EXPECT_EQ(out->data->GetYSize(), 10u) << type;
        EXPECT_EQ(out->data->GetZSize(), 8u) << type;
    }
    // Rigid: the frame moves as computed by hand, the voxels stay.
    {
        auto out = Mtc_ApplyRegistration(vol.get(), p, 30);
        // The turn about x comes first, then y, then z. The parameters are not in axis order:
        // index 2 turns about z, 3 about x and 4 about y, here by 10, 5 and -6 degrees. The z
        // translation follows them at index 5.
        const Eigen::Matrix3d R = (Eigen::AngleAxisd(p[2] * M_PI / 180, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(p[4] * M_PI / 180, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(p[3] * M_PI / 180, Eigen::Vector3d::UnitX()))
                                      .toRotationMatrix();
        const Eigen::Vector3d t(p[0], p[1], p[5]);
        const VOL_HEADER& h = *out->GetHeaderAddress();
        const VOL_HEADER& s = *vol->GetHeaderAddress();
        EXPECT_LT((ToEigen(h.upperLeft) - (R * ToEigen(s.upperLeft) + t)).norm(), 1e-9);
        EXPECT_LT((ToEigen(h.lowerRight) - (R * ToEigen(s.lowerRight) + t)).norm(), 1e-9);
        // A direction takes the rotation without the translation; the first column of R is where
        // the x unit vector goes.
        const Eigen::Vector3d a0(h.axes[0].x, h.axes[0].y, h.axes[0].z);
        EXPECT_LT((a0 - R.col(0)).norm(), 1e-9);
        EXPECT_EQ(std::memcmp(out->data->GetIDataAddress(), vol->data->GetIDataAddress(),
                              vol->data->GetNbOfVoxels() * sizeof(short)),
                  0);
    }
    // Shearing moves voxels only: x' = x + 0.5 y (+ 0.25 z) as the shearing tool computes it by hand.
    {
        const double shears[3] = {0.5, 0.25, 0.5};
        auto out = Mtc_ApplyRegistration(vol.get(), shears, 33);
        const VOL_HEADER& h = *out->GetHeaderAddress();
        EXPECT_EQ(ToEigen(h.upperLeft), ToEigen(vol->GetHeaderAddress()->upperLeft));
        auto rnd = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 10; ++j)
                for (int i = 0; i < 12; ++i) {
                    // Voxel (2, 3, 4) reads si = rnd(2 + 1.5 + 1) = rnd(4.5) = 5 and sj = rnd(3 +
                    // 2) = 5, giving 50 + 15 + 200 = 265. With positive shears no source index is
                    // negative, so testing the upper bounds is enough.
                    const int si = rnd(i + 0.5 * j + 0.25 * k), sj = rnd(j + 0.5 * k);
                    const int expected = si < 12 && sj < 10 ? Ramp(si, sj, k) : Ramp(i, j, k);
                    if (si < 12 && sj < 10) {
                        ASSERT_EQ(out->data->GetValue(i, j, k), expected) << i << " " << j << " " << k;
                    }
                }
    }
    EXPECT_EQ(Mtc_ApplyRegistration(nullptr, p, 30), nullptr);
    EXPECT_EQ(Mtc_ApplyRegistration(vol.get(), nullptr, 30), nullptr);
}

namespace {

std::unique_ptr<DCM_STRUCT> MakeImage(const char* modality) {
    auto img = std::make_unique<DCM_STRUCT>(4u, 3u, nullptr);
    DCM_HEADER* h = img->GetHeaderAddress();
    // The copy below brings no terminator; the zeros left after it end the string.
    std::memset(h->modality, 0, sizeof h->modality);
    std::memcpy(h->modality, modality, std::strlen(modality));
    const double geometry[9] = {10, 20, 30, 1, 0, 0, 0, 0.6, 0.8};
    std::copy(geometry, geometry + 3, h->us.imagePosition);
    std::copy(geometry + 3, geometry + 6, h->us.rowDirection);
    std::copy(geometry + 6, geometry + 9, h->us.columnDirection);
    h->us.bitField = 0;
    return img;
}

}  // namespace

TEST(Exported, ApplyRegistrationToUltrasoundImage) {
    auto us = MakeImage("US");
    MTH_MATRIX_CHGREF identity;
    identity.SetIdentity();
    auto same = Mtc_ApplyRegistrationToImage(us.get(), &identity);
    ASSERT_NE(same, nullptr);
    ASSERT_NE(same.get(), us.get());
    const DCM_US_HEADER& a = same->GetHeaderAddress()->us;
    const DCM_US_HEADER& s = us->GetHeaderAddress()->us;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.imagePosition[i], s.imagePosition[i]);
        EXPECT_EQ(a.rowDirection[i], s.rowDirection[i]);
        EXPECT_EQ(a.columnDirection[i], s.columnDirection[i]);
    }
    // The result carries three flags that the source does not, even for the identity.
    EXPECT_EQ(a.bitField, 0x10000000u | 0x1000000u | 0x100000u);
    EXPECT_EQ(s.bitField, 0u);

    // A quarter turn about z, (x, y, z) -> (-y, x, z), then (1, 2, 3): worked out by hand.
    MTH_MATRIX_CHGREF turn;
    // Only seven entries are set below; the others, such as (2, 2) = 1, come from the identity.
    turn.SetIdentity();
    turn.Set(0, 0, 0.0);
    turn.Set(0, 1, -1.0);
    turn.Set(1, 0, 1.0);
    turn.Set(1, 1, 0.0);
    turn.Set(0, 3, 1.0);
    turn.Set(1, 3, 2.0);
    turn.Set(2, 3, 3.0);
    auto moved = Mtc_ApplyRegistrationToImage(us.get(), &turn);
    ASSERT_NE(moved, nullptr);
    const DCM_US_HEADER& m = moved->GetHeaderAddress()->us;
    // (10, 20, 30) turns into (-20, 10, 30), and adding (1, 2, 3) gives (-19, 12, 33). Directions
    // are turned but not shifted: (0, 0.6, 0.8) becomes (-0.6, 0, 0.8).
    const double position[3] = {-19, 12, 33}, row[3] = {0, 1, 0}, column[3] = {-0.6, 0, 0.8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(m.imagePosition[i], position[i]) << i;
        EXPECT_DOUBLE_EQ(m.rowDirection[i], row[i]) << i;
        EXPECT_DOUBLE_EQ(m.columnDirection[i], column[i]) << i;
    }
    EXPECT_EQ(s.imagePosition[0], 10.0);  // the source is untouched

    // Same geometry as the accepted image, so it is the modality that gets this one refused.
    auto ct = MakeImage("CT");
    EXPECT_EQ(Mtc_ApplyRegistrationToImage(ct.get(), &identity), nullptr);
    EXPECT_EQ(Mtc_ApplyRegistrationToImage(nullptr, &identity), nullptr);
    EXPECT_EQ(Mtc_ApplyRegistrationToImage(us.get(), nullptr), nullptr);
}
