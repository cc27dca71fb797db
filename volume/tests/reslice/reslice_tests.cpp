// Images cut from a volume: the resampled orthogonal lists, the voxel-per-pixel lists and their
// refill, native slices; their geometry, numbers, refusals and ownership.
#include <Dicom/dcm_struct.h>
#include <Standard/std_datetime.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reslice_test_util.h"

namespace {

// Every pixel lands exactly on the voxel whose value it holds; pixels outside the voxels hold 0.
void ExpectExactGeometry(const VOL_STRUCT& v, const VOL_IMAGE_LIST& list, const std::string& what) {
    // The assertions below return from this helper only, so after a failure the calling test goes
    // on with its next list or plane.
    const int n[3] = {int(v.data->GetXSize()), int(v.data->GetYSize()), int(v.data->GetZSize())};
    for (size_t i = 0; i < list.size(); ++i) {
        const DCM_STRUCT& image = *list[i];
        for (unsigned int r = 0; r < image.Data->GetNbOfRows(); ++r)
            for (unsigned int c = 0; c < image.Data->GetNbOfCols(); ++c) {
                double f[3], mm[3];
                BackToVolume(v, image, c, r, f, mm);
                int at[3];
                bool inside = true;
                for (int a = 0; a < 3; ++a) {
                    // Rounding gives the candidate voxel; whether the pixel really sits on it is
                    // checked afterwards, because a pixel in the padding has no voxel to land on
                    // and must only hold 0.
                    at[a] = int(std::lround(f[a]));
                    inside = inside && at[a] >= 0 && at[a] < n[a];
                }
                if (!inside) {
                    ASSERT_EQ(Pixel(image, c, r), 0) << what << " image " << i << " pixel " << c << "," << r;
                    continue;
                }
                // Position comes before value: a right value on a shifted point would otherwise
                // pass. The 1e-4 is in voxels, not millimetres.
                for (int a = 0; a < 3; ++a) ASSERT_NEAR(f[a], at[a], 1e-4) << what << " image " << i;
                ASSERT_EQ(Pixel(image, c, r), Index(at[0], at[1], at[2]))
                    << what << " image " << i << " pixel " << c << "," << r;
            }
    }
}

// Every pixel that a sample reaches holds a nearest voxel of its point (either one at a tie); the
// others hold 0. Reached: the point lies within the extents along the two in-plane axes.
// Values i + 10 j + 100 k tell the voxel a pixel came from.
void ExpectNearestGeometry(const VOL_STRUCT& v, const VOL_IMAGE_LIST& list, int throughAxis,
                           const std::string& what) {
    const int n[3] = {int(v.data->GetXSize()), int(v.data->GetYSize()), int(v.data->GetZSize())};
    // Voxel sizes differ per axis, so reach is judged in millimetres (mm) while the distance to a
    // voxel is judged in voxel units (f).
    const double size[3] = {v.GetXVoxelSize(), v.GetYVoxelSize(), v.GetZVoxelSize()};
    for (size_t i = 0; i < list.size(); ++i) {
        const DCM_STRUCT& image = *list[i];
        for (unsigned int r = 0; r < image.Data->GetNbOfRows(); ++r)
            for (unsigned int c = 0; c < image.Data->GetNbOfCols(); ++c) {
                double f[3], mm[3];
                BackToVolume(v, image, c, r, f, mm);
                bool reached = true, atZero = false;
                for (int a = 0; a < 3; ++a)
                    if (a != throughAxis) {
                        // The extent runs from the first voxel centre to the last, not to the
                        // outer voxel faces: 5 voxels of 0.7 reach 2.8, not 3.5. The through axis
                        // is left out here, since an image lying between two layers is still
                        // filled.
                        reached = reached && mm[a] >= -1e-3 && mm[a] <= (n[a] - 1) * float(size[a]) + 1e-3;
                        atZero = atZero || std::fabs(mm[a]) < 1e-3;
                    }
                const int value = Pixel(image, c, r);
                if (!reached) {
                    ASSERT_EQ(value, 0) << what << " image " << i << " pixel " << c << "," << r;
                    continue;
                }
                // A loop running down from an extent may end just short of 0 after its accumulated
                // steps, leaving the pixels at 0 unreached.
                if (value == 0 && atZero) continue;
                // Undoes the digit coding: 213 gives i = 3, j = 1, k = 2. It needs X and Y of at
                // most 10 voxels and unmodified Index values; an offset or a wider volume would
                // decode to the wrong voxel.
                const int vi = value % 10, vj = value / 10 % 10, vk = value / 100;
                const int at[3] = {vi, vj, vk};
                // All three axes are checked here, the through axis included, so an image taken
                // from the wrong layer fails even when its in-plane pixels are right.
                for (int a = 0; a < 3; ++a)
                    ASSERT_LE(std::fabs(f[a] - at[a]), 0.5 + 1e-4)
                        << what << " image " << i << " pixel " << c << "," << r << " axis " << a;
            }
    }
}

// The three counts differ and so do the three voxel sizes, so swapping two axes changes an image
// count, a side or a pixel value instead of passing unnoticed.
const VolumeShape kOracle = {5, 4, 3, 0.7, 1.0, 2.5, 1, "CT"};

// Each test gets a fresh fixture and so an empty record of dialogs. Tests that count messages or
// wait bars after several calls must clear the record between them.
class Reslice : public ::testing::Test {
  protected:
    StdRecordingDialogHandler dialogs;
};

// ---- geometry oracle ----

TEST_F(Reslice, EveryBlockPlacesEveryPixelOnItsVoxel) {
    // Plane 0 equals none of the requested planes, so with it all three requests go through the
    // resampling or layer-cutting expectations and none counts as native.
    for (int volumePlan : {1, 2, 3, 0}) {
        VolumeShape s = kOracle;
        s.plan = volumePlan;
        const auto v = MakeVolume(s, Index, true);
        for (int plan : {1, 2, 3}) {
            const std::string what = "plan " + std::to_string(plan) + " from " + std::to_string(volumePlan);
            // The voxel-per-pixel lists and the native slices land exactly.
            const auto voxels = v->GetImagesListFromFastMPR(plan);
            ASSERT_TRUE(voxels) << what;
            // One image per voxel layer along the axis looked through: Z = 3 in the volume's own
            // plane, Y = 4 when looking through y, X = 5 when looking through x.
            const size_t expected =
                plan == volumePlan ? 3u : (plan == 1 || (plan == 3 && volumePlan == 1) ? 4u : 5u);
            EXPECT_EQ(voxels->size(), expected) << what;
            for (size_t i = 0; i < voxels->size(); ++i)
                EXPECT_EQ((*voxels)[i]->GetHeaderAddress()->imageNumber, int(i));
            ExpectExactGeometry(*v, *voxels, "voxels " + what);

            for (bool stepFromZ : {false, true}) {
                // Both trailing flags are off: only geometry is of interest here, and display
                // building has its own test further down.
                const auto list = v->GetImagesListFromFastMPR(plan, false, stepFromZ, false, false);
                ASSERT_TRUE(list) << what;
                // In its own plane the volume gives its stored slices whatever stepFromZ says, in
                // squares of max(X, Y) = 5 pixels; the columns and rows beyond the voxels hold 0.
                if (plan == volumePlan) {
                    ASSERT_EQ(list->size(), 3u);
                    for (const auto& image : *list) EXPECT_EQ(image->Data->GetNbOfCols(), 5u);
                    ExpectExactGeometry(*v, *list, "native " + what);
                    continue;
                }
                // Through y for axial and coronal-from-axial, x otherwise; in-plane step and side.
                const bool throughY = plan == 1 || (plan == 3 && volumePlan == 1);
                // The distance between images is the voxel size along the through axis, or the
                // slice spacing of 2.5 when stepFromZ is set.
                const double t = stepFromZ ? 2.5 : (throughY ? 1.0 : 0.7);
                const double extent = throughY ? 3.0 : 2.8;
                // Positions start at 0 and may not pass the last voxel centre. Through y with step
                // 2.5: 3.0 / 2.5 = 1.2, so 2 images; through x with step 0.7: 2.8 / 0.7 = 4, so 5.
                // The 1e-6 keeps a quotient that lands a hair below a whole number from losing the
                // last image.
                const size_t count = size_t(std::floor(extent / t + 1e-6)) + 1;
                // Pixels are square, with the finer of the two in-plane voxel sizes: min(0.7, 2.5)
                // through y, min(1.0, 2.5) through x.
                const float s = throughY ? 0.7f : 1.0f;
                const unsigned int side = throughY ? 11u : 8u;  // round(max(3.5, 7.5) / 0.7), round(7.5 / 1)
                ASSERT_EQ(list->size(), count) << what;
                for (const auto& image : *list) {
                    EXPECT_EQ(image->Data->GetNbOfCols(), side) << what;
                    EXPECT_EQ(image->GetColPixelSize(), double(s));
                    // The thickness is the step between images, not the voxel size, and it passes
                    // through single precision like the pixel size.
                    EXPECT_EQ(image->GetSliceThickness(), double(float(t)));
                }
                ExpectNearestGeometry(*v, *list, throughY ? 1 : 0, what);
            }
        }
    }
    // Checked once for all combinations: none of the sixteen-odd requests above may raise a
    // warning.
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---- the Parts' cases ----

TEST_F(Reslice, FlatOrStepLessVolumesAreRefusedBeforeAnythingIsMade) {
    struct Case {
        VolumeShape shape;
        bool voxelList;  // also refused by the voxel-per-pixel list
    };
    const double nan = std::nan("");
    // Of these shapes, the voxel-per-pixel list turns down only the single slice and the zero
    // slice spacing. A zero, negative or NaN in-plane size, or an infinite spacing, still gives a
    // list there, while the resampling call refuses all six.
    const Case cases[] = {
        {{4, 3, 1, 1, 1, 2.5, 1, "CT"}, true},    {{4, 3, 3, 1, 1, 0, 1, "CT"}, true},
        {{4, 3, 3, 0, 1, 2.5, 1, "CT"}, false},   {{4, 3, 3, 1, -1, 2.5, 1, "CT"}, false},
        {{4, 3, 3, nan, 1, 2.5, 1, "CT"}, false}, {{4, 3, 3, 1, 1, INFINITY, 1, "CT"}, false},
    };
    for (const Case& c : cases) {
        const auto v = MakeVolume(c.shape, Index);
        // Plane 1 is the volume's own and plane 2 needs resampling; the refusal must be the same
        // for both, so the check has to come before the choice between them.
        for (int plan : {1, 2}) {
            dialogs.Clear();
            EXPECT_FALSE(v->GetImagesListFromFastMPR(plan, false, true));
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, kNotTomographic);
            EXPECT_EQ(dialogs.messages[0].kind, mtWarning);
            EXPECT_EQ(dialogs.messages[0].caption, "Information");
            // No wait bar was ever opened, which shows that the refusal comes before any work
            // starts.
            EXPECT_TRUE(dialogs.waitBars.empty());
            // Without this the warning of the call above would still be on record and HasMessage
            // would be true for every shape.
            dialogs.Clear();
            EXPECT_EQ(v->GetImagesListFromFastMPR(plan) == nullptr, c.voxelList);
            EXPECT_EQ(dialogs.HasMessage(kNotTomographic), c.voxelList);
        }
    }
    // No header or no voxels: null, nothing shown.
    dialogs.Clear();
    // Default construction gives a volume with neither header nor voxels. Callers get null without
    // a warning, so null alone does not mean that the user was told something.
    VOL_STRUCT shell;
    EXPECT_FALSE(shell.GetImagesListFromFastMPR(1, false, true));
    EXPECT_FALSE(shell.GetImagesListFromFastMPR(1));
    EXPECT_FALSE(shell.GetImageAtPosition(0));
    EXPECT_FALSE(shell.GetImagesList(-1, false));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Reslice, SagittalFromAxialStepsThroughXOrByTheSliceThickness) {
    const auto v =
        MakeVolume({4, 3, 3, 1, 1, 2.5, 1, "CT"}, [](int i, int j, int k) { return Index(i, j, k) - 50; });
    {
        // With stepFromZ off there is one image per x layer, and image n shows layer n.
        const auto list = v->GetImagesListFromFastMPR(2, false, false, false, true);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 4u);
        // Rows step down by 1 mm from the top slice at z = 5, and z / 2.5 is rounded: 5, 4, 3, 2,
        // 1, 0 give 2, 1.6, 1.2, 0.8, 0.4, 0 and so slices 2, 2, 1, 1, 0, 0.
        const int zIndex[6] = {2, 2, 1, 1, 0, 0};  // rows 0 to 5: z = 5 .. 0
        for (int n = 0; n < 4; ++n) {
            const DCM_STRUCT& image = *(*list)[n];
            EXPECT_EQ(image.Data->GetNbOfCols(), 8u);
            EXPECT_EQ(image.Data->GetNbOfRows(), 8u);
            EXPECT_EQ(image.GetHeaderAddress()->imageNumber, n);
            // The side is round(7.5 / 1) = 8, but samples reach only 6 rows and 3 columns. Since
            // no voxel equals 50 before the subtraction, a 0 in the image can only be padding.
            for (unsigned int r = 0; r < 8; ++r)
                for (unsigned int c = 0; c < 8; ++c)
                    EXPECT_EQ(Pixel(image, c, r), r < 6 && c < 3 ? Index(n, int(c), zIndex[r]) - 50 : 0)
                        << n << " " << c << "," << r;  // negative voxels kept
        }
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Reconstruction MPR");
        // The bar counts 5 for each step between images, not for each image: 4 images make 3
        // steps.
        EXPECT_EQ(dialogs.waitBars[0]->maximum, 15);  // 3 steps
        EXPECT_FALSE(dialogs.waitBars[0]->alive);
    }
    dialogs.Clear();
    const auto list = v->GetImagesListFromFastMPR(2, false, true, false, true);
    ASSERT_TRUE(list);
    // x takes the positions 0 and 2.5; the next, 5, lies beyond the last centre at x = 3.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->GetHeaderAddress()->imageNumber, 0);
    // The number follows the layer position, not the place in the list, so numbers may skip: the
    // second image is 3, not 1.
    EXPECT_EQ((*list)[1]->GetHeaderAddress()->imageNumber, 3);  // 2.5 rounds half away from zero
    for (const auto& image : *list) EXPECT_EQ(image->GetSliceThickness(), 2.5);
    EXPECT_EQ(dialogs.waitBars[0]->maximum, 5);  // 1 step
}

TEST_F(Reslice, PlanesChooseTheNativeBlockOrNothing) {
    struct Case {
        int volumePlan, plan;
        const char* modality;
        bool made;
        unsigned int columns, rows;
    };
    // A request equal to the volume's plane is native even when that plane is outside 1 to 3; only
    // an odd plane that differs from it gives nothing.
    const Case cases[] = {
        {1, 4, "CT", false, 0, 0},  // no such plane
        {4, 4, "CT", true, 4, 4},   // the volume's own odd plane: native squares
        {1, 1, "CT", true, 4, 4},
        {1, 1, "US", true, 4, 2},  // ultrasound keeps X x Y
    };
    for (const Case& c : cases) {
        const auto v = MakeVolume({4, 2, 3, 0.5, 0.8, 2, c.volumePlan, c.modality},
                                  [](int i, int j, int k) { return Index(i, j, k) - 5; });
        dialogs.Clear();
        const auto list = v->GetImagesListFromFastMPR(c.plan, false, true);
        EXPECT_TRUE(dialogs.messages.empty());
        // Holds for the refused plane too: a bar must not stay open when the call returns null.
        EXPECT_EQ(dialogs.OpenWaitBars(), 0);
        ASSERT_EQ(list != nullptr, c.made) << c.plan << " " << c.modality;
        if (!list) continue;
        ASSERT_EQ(list->size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const DCM_STRUCT& image = *(*list)[k];
            EXPECT_EQ(image.GetHeaderAddress()->imageNumber, k);
            ASSERT_EQ(image.Data->GetNbOfCols(), c.columns);
            ASSERT_EQ(image.Data->GetNbOfRows(), c.rows);
            // Pixel sizes follow the voxels the pixels hold: vx between columns, vy between rows.
            EXPECT_EQ(image.GetColPixelSize(), double(0.5f));
            // 0.8 has no exact binary form, so the expectation has to be the widened float;
            // comparing with the double 0.8 would fail.
            EXPECT_EQ(image.GetRowPixelSize(), double(0.8f));
            EXPECT_TRUE(image.Disp);
            for (unsigned int r = 0; r < c.rows; ++r)
                for (unsigned int col = 0; col < c.columns; ++col)
                    EXPECT_EQ(Pixel(image, col, r), r < 2 ? Index(int(col), int(r), k) - 5 : 0);  // -5 stays
        }
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->advances, 0);  // shown, never stepped
    }
}

TEST_F(Reslice, VoxelListCases) {
    // 4 x 3 x 2, plane 1; voxel -1000 at (0, 0, 1) reads the same in every plane.
    auto value = [](int i, int j, int k) { return i == 0 && j == 0 && k == 1 ? -1000 : Index(i, j, k); };
    const auto v = MakeVolume({4, 3, 2, 0.5, 0.75, 2, 1, "MR"}, value);
    // An empty field must arrive empty in the images, rather than being replaced by a default.
    Vol_SetHeaderText(v->GetHeaderAddress()->patientSex, "");
    struct Case {
        int plan;
        size_t count;
        unsigned int columns, rows;
        // Gives the voxel value expected at column c and row r of image n, which spells out the
        // orientation of each plane.
        std::function<int(int n, int c, int r)> voxel;
        MTH_3D_DOUBLE origin1;  // position of image 1
    };
    // Plane 3 puts the highest slice in row 0. Plane 2 puts y down the rows and z across the
    // columns, highest slice first, so it is turned against the resampled plane 2 images, where z
    // runs down the rows. Code that mixes the two kinds of list must not assume the same layout.
    const Case cases[] = {
        {1, 2, 4, 3, [&](int n, int c, int r) { return value(c, r, n); }, MTH_3D_DOUBLE(0, 0, 2)},
        {3, 3, 4, 2, [&](int n, int c, int r) { return value(c, n, 1 - r); }, MTH_3D_DOUBLE(0, 0.75, 2)},
        {2, 4, 2, 3, [&](int n, int c, int r) { return value(n, r, 1 - c); }, MTH_3D_DOUBLE(0.5, 0, 2)},
    };
    for (const Case& c : cases) {
        dialogs.Clear();
        const auto list = v->GetImagesListFromFastMPR(c.plan);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), c.count);
        for (size_t n = 0; n < c.count; ++n) {
            const DCM_STRUCT& image = *(*list)[n];
            ASSERT_EQ(image.Data->GetNbOfCols(), c.columns);
            ASSERT_EQ(image.Data->GetNbOfRows(), c.rows);
            for (unsigned int r = 0; r < c.rows; ++r)
                for (unsigned int col = 0; col < c.columns; ++col)
                    EXPECT_EQ(Pixel(image, col, r), c.voxel(int(n), int(col), int(r))) << c.plan;
            const DCM_HEADER& h = *image.GetHeaderAddress();
            EXPECT_STREQ(h.patientName, "DOE^JANE");
            EXPECT_STREQ(h.patientId, "P45");
            EXPECT_STREQ(h.patientSex, "");
            EXPECT_STREQ(h.patientBirthDate, "19600101");
            EXPECT_TRUE(image.Disp);
        }
        // Image 1 shows both parts of the origin: its own layer offset (0.75 along y for plane 3,
        // 0.5 along x for plane 2) and the start at the top slice, z = (2 - 1) * 2 = 2.
        const MTH_3D_DOUBLE p = (*list)[1]->GetImagePosition();
        EXPECT_NEAR(p.x, c.origin1.x, 1e-6);
        EXPECT_NEAR(p.y, c.origin1.y, 1e-6);
        EXPECT_NEAR(p.z, c.origin1.z, 1e-6);
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        // Here the bar counts 5 for each image, unlike the resampled list, which counts the steps
        // between them.
        EXPECT_EQ(dialogs.waitBars[0]->maximum, int(5 * c.count));
    }
    EXPECT_FALSE(v->GetImagesListFromFastMPR(4));
    // The same request that just failed succeeds once the volume itself claims plane 4, since the
    // native case depends on equality alone.
    v->GetHeaderAddress()->plan = 4;
    const auto native = v->GetImagesListFromFastMPR(4);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->size(), 2u);
}

TEST_F(Reslice, NativeSlices) {
    auto value = [](int i, int j, int k) { return k == 1 ? (i == 0 ? -1024 : 32761) : Index(i, j, k); };
    auto v = MakeVolume({3, 2, 4, 0.6, 0.9, 3, 1, "CT"}, value, true);
    // Single slices go by the modality number, not by the header's text; with 0, 5 or 6 the call
    // returns null, as checked below.
    v->SetModality(1);
    for (int k : {0, 1, 3}) {
        const auto image = v->GetImageAtPosition(k);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->Data->GetNbOfCols(), 3u);
        ASSERT_EQ(image->Data->GetNbOfRows(), 2u);
        for (unsigned int r = 0; r < 2; ++r)
            for (unsigned int c = 0; c < 3; ++c) EXPECT_EQ(Pixel(*image, c, r), value(int(c), int(r), k));
        // The maximum takes in 32761 as an ordinary value. In the other slices it is the far
        // corner voxel, the largest Index value.
        EXPECT_EQ(image->Data->GetMax(), k == 1 ? 32761 : Index(2, 1, k));
        // Native slices keep the size in double precision; the resampled and voxel lists would
        // give 0.6 rounded to a float.
        EXPECT_EQ(image->GetColPixelSize(), 0.6);
        EXPECT_EQ(image->GetRowPixelSize(), 0.9);
        EXPECT_EQ(image->GetSliceThickness(), 3.0);
        EXPECT_FALSE(image->Disp);
        const MTH_3D_DOUBLE p = image->GetImagePosition();
        const VOL_HEADER& h = *v->GetHeaderAddress();
        // The origin moves k slice spacings of 3 mm along the volume's third axis, so it holds for
        // tilted volumes and not just along z.
        EXPECT_NEAR(p.x, h.upperLeft.x + k * 3 * h.axes[2].x, 1e-9);
        EXPECT_NEAR(p.y, h.upperLeft.y + k * 3 * h.axes[2].y, 1e-9);
        EXPECT_NEAR(p.z, h.upperLeft.z + k * 3 * h.axes[2].z, 1e-9);
    }
    // An MR slice: numbered from 1, one spacing from the next, of its source's thickness.
    v->SetModality(2);
    v->GetHeaderAddress()->dicom.sliceThickness = 2.5;
    const auto mr = v->GetImageAtPosition(1);
    ASSERT_TRUE(mr);
    EXPECT_EQ(mr->GetHeaderAddress()->mr.spacingBetweenSlices, 3.0);
    EXPECT_EQ(mr->GetSliceThickness(), 2.5);
    EXPECT_EQ(mr->GetHeaderAddress()->imageNumber, 2);
    // Puts the header and modality back, so that the slices below are made as CT again.
    v->GetHeaderAddress()->dicom.sliceThickness = 0.0;
    v->SetModality(1);
    VOL_IMAGE_LIST one;
    // Slice 1 is left out because its voxels do not hold Index values, which the geometry check
    // relies on.
    for (int k : {0, 2, 3}) one.push_back(v->GetImageAtPosition(k));
    ExpectExactGeometry(*v, one, "native slices");
    EXPECT_FALSE(v->GetImageAtPosition(-1));
    EXPECT_FALSE(v->GetImageAtPosition(4));  // beyond the voxels
    for (int modality : {0, 5, 6}) {
        v->SetModality(modality);
        EXPECT_FALSE(v->GetImageAtPosition(0)) << modality;
    }

    // The list sets the modality number from the header's text first.
    v->SetModality(0);
    // A count of -1 asks for all slices, whereas 0 further down gives an empty list, not null.
    auto list = v->GetImagesList(-1, false);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 4u);
    EXPECT_EQ(v->GetModality(), 1);
    list = v->GetImagesList(6, true);
    // The list has the length asked for, not the number of slices: entries 4 and 5 are null, so
    // users of the list must test each entry.
    ASSERT_EQ(list->size(), 6u);
    EXPECT_TRUE((*list)[3]);
    EXPECT_FALSE((*list)[4]);
    EXPECT_FALSE((*list)[5]);
    EXPECT_EQ(dialogs.waitBars.back()->title, "Creating images list to display ...");
    EXPECT_EQ(dialogs.waitBars.back()->maximum, 35);
    EXPECT_EQ(v->GetImagesList(0, false)->size(), 0u);
    Vol_SetHeaderText(v->GetHeaderAddress()->modalityText, "XA");
    list = v->GetImagesList(2, false);
    ASSERT_EQ(list->size(), 2u);
    // A modality that makes no slices still gives a list of the requested length, with null in it.
    EXPECT_FALSE((*list)[0]);

    // Forty slices of "CT".
    const auto forty = MakeVolume({2, 2, 40, 1, 1, 1, 1, "CT"}, Index);
    EXPECT_EQ(forty->GetImagesList(-1, false)->size(), 40u);
    EXPECT_EQ(forty->GetModality(), 1);
}

// ---- header values ----

TEST_F(Reslice, TimeOfDayNumbersAndSinglePrecisionSizes) {
    struct Case {
        StdTimeSource clock;
        int16_t number;
    };
    // The expected numbers fit h * 1000000 + m * 10000 + s * 100 + the fourth value, cut to 16
    // bits, sign dropped. 12345678 leaves 24910; 10000000 leaves 38528, read as -27008, so 27008;
    // 32768 reads as -32768, which has no positive 16-bit counterpart and stays negative.
    const Case cases[] = {
        {[] { return STD_TIME(10, 0, 0, 0); }, 27008},
        {[] { return STD_TIME(12, 34, 56, 78); }, 24910},
        {[] { return STD_TIME(0, 3, 27, 68); }, -32768},
    };
    const auto v = MakeVolume(kOracle, Index);
    for (const Case& c : cases) {
        const StdTimeSource previous = Std_SetCurrentTimeSource(c.clock);
        const auto fast = v->GetImagesListFromFastMPR(2, false, true, false, false);
        const auto voxels = v->GetImagesListFromFastMPR(3);
        // The clock is shared by the whole program, so it is restored before the first assertion;
        // a failing ASSERT would otherwise leave later tests with the fixed time.
        Std_SetCurrentTimeSource(previous);
        ASSERT_TRUE(fast && voxels);
        for (const VOL_IMAGE_LIST* list : {fast.get(), voxels.get()})
            for (const auto& image : *list) {
                EXPECT_EQ(image->GetHeaderAddress()->seriesNumber, c.number);
                EXPECT_EQ(image->GetHeaderAddress()->acquisitionNumber, c.number);
                EXPECT_TRUE(image->IsBitFieldExists(0x10000) && image->IsBitFieldExists(0x20000));
                EXPECT_STREQ(image->GetHeaderAddress()->patientName, "DOE^JANE");
            }
    }
    // 0.7 mm reaches the header through single precision.
    const auto axial = v->GetImagesListFromFastMPR(3, false, false, false, false);
    // Plane 3 looks through y, so its pixel size is vx; the literal is 0.7f written out as a
    // double.
    EXPECT_EQ((*axial)[0]->GetColPixelSize(), 0.699999988079071);
    const auto voxels = v->GetImagesListFromFastMPR(1);
    EXPECT_EQ((*voxels)[0]->GetColPixelSize(), 0.699999988079071);
}

TEST_F(Reslice, ImagesTooLargeForTheHeaderAreRefused) {
    // A 40000-voxel row: native squares and voxel layers would need 40000 columns.
    const auto v = MakeVolume({40000, 1, 2, 1, 1, 1, 1, "CT"}, [](int, int, int) { return 1; });
    // Makes sure that GetImageAtPosition is refused below for its size and not for its modality
    // number.
    v->SetModality(1);
    EXPECT_FALSE(v->GetImagesListFromFastMPR(1, false, true));
    // These images would be small, but there would be 40000 of them, one per x layer, so the
    // refusal covers the number of images as well as their sides.
    EXPECT_FALSE(v->GetImagesListFromFastMPR(2, false, true));
    EXPECT_FALSE(v->GetImagesListFromFastMPR(1));
    EXPECT_FALSE(v->GetImageAtPosition(0));
    // One message for each of the four calls, so every refusal is reported.
    EXPECT_EQ(dialogs.messages.size(), 4u);
    EXPECT_TRUE(dialogs.waitBars.empty());
}

// ---- interpolation, overloads, display, ownership ----

TEST_F(Reslice, InterpolatedSamplesTruncateTheSampler) {
    // The values go below zero, so cutting towards zero can be told from rounding down: a sample
    // of -14.4 must give -14, not -15.
    const auto v = MakeVolume({4, 3, 3, 1, 1, 2.5, 1, "CT"},
                              [](int i, int j, int k) { return 7 * i - 13 * j + 29 * k; });
    const auto list = v->GetImagesListFromFastMPR(2, true, false, false, false);
    ASSERT_TRUE(list);
    for (int n = 0; n < 4; ++n) {
        const DCM_STRUCT& image = *(*list)[n];
        // Follows the rows from the top slice, 2 * 2.5 = 5, down by 1 mm each; dividing by 2.5
        // gives the fractional slice index for the sampler.
        float z = 5.0f;
        for (unsigned int r = 0; r < 6; ++r, z -= 1.0f)
            for (unsigned int c = 0; c < 3; ++c)
                EXPECT_EQ(Pixel(image, c, r),
                          int(std::trunc(v->data->GetValue(float(n), float(c), z / 2.5f))));
    }
}

TEST_F(Reslice, OverloadsAgreeAndImagesOutliveListAndVolume) {
    auto v = MakeVolume(kOracle, Index, true);
    // The series number comes from the time of day, so without a fixed clock the lists could
    // differ in it and the comparison below would fail at random.
    const StdTimeSource previous = Std_SetCurrentTimeSource([] { return STD_TIME(9, 0, 0, 0); });
    const auto three = v->GetImagesListFromFastMPR(2, false, true);
    // The short call must equal this one with both trailing flags on; turning them off leaves the
    // images without Disp.
    const auto five = v->GetImagesListFromFastMPR(2, false, true, true, true);
    const auto bare = v->GetImagesListFromFastMPR(2, false, true, false, false);
    Std_SetCurrentTimeSource(previous);
    ASSERT_TRUE(three && five && bare);
    ASSERT_EQ(three->size(), five->size());
    for (size_t i = 0; i < three->size(); ++i) {
        const DCM_STRUCT& a = *(*three)[i];
        const DCM_STRUCT& b = *(*five)[i];
        EXPECT_TRUE(a.Disp && b.Disp);
        EXPECT_FALSE((*bare)[i]->Disp);
        EXPECT_EQ(a.GetImagePosition().x, b.GetImagePosition().x);
        EXPECT_EQ(a.GetHeaderAddress()->seriesNumber, b.GetHeaderAddress()->seriesNumber);
        const size_t pixels = size_t(a.Data->GetNbOfCols()) * a.Data->GetNbOfRows();
        EXPECT_TRUE(std::equal(a.Data->GetIDataAddress(), a.Data->GetIDataAddress() + pixels,
                               b.Data->GetIDataAddress()));
    }
    // Take one image over, then drop the list and the volume.
    auto list = v->GetImagesListFromFastMPR(1);
    // Moving the pointer out leaves a null entry in the list, so destroying the list does not
    // touch the image.
    std::unique_ptr<DCM_STRUCT> kept = std::move(list->back());
    list.reset();
    v.reset();
    // Building the display after the volume is gone shows that the image owns its pixels and
    // header and points into nothing of the volume.
    EXPECT_TRUE(kept->Build_Display());
    EXPECT_EQ(kept->GetHeaderAddress()->imageNumber, 2);
}

// ---- refill ----

TEST_F(Reslice, RefillReadsTheCurrentVoxelsOrRefusesWithoutChange) {
    auto v = MakeVolume({4, 3, 2, 1, 1, 2, 1, "CT"}, Index);
    auto native = v->GetImagesListFromFastMPR(1);
    auto sagittal = v->GetImagesListFromFastMPR(2);
    auto coronal = v->GetImagesListFromFastMPR(3);
    ASSERT_TRUE(native && sagittal && coronal);
    // Changes every voxel but the one holding 0, in place, so pixels left over from before the
    // refill show up. The largest, 123, becomes -369 and fits 16 bits.
    for (int16_t* p = v->data->GetIDataAddress(); p != v->data->GetIDataAddress() + 24; ++p)
        *p = int16_t(-3 * *p);
    struct Case {
        int plan;
        VOL_IMAGE_LIST* list;
    };
    for (const Case& c : {Case{1, native.get()}, Case{2, sagittal.get()}, Case{3, coronal.get()}}) {
        ASSERT_TRUE(v->GetImagesListFromFastMPR(c.plan, c.list, 0, -1, -1));
        // A list made anew from the changed voxels serves as the reference, so this test needs no
        // layout rules of its own.
        const auto fresh = v->GetImagesListFromFastMPR(c.plan);
        for (size_t n = 0; n < fresh->size(); ++n) {
            const DCM_STRUCT& a = *(*c.list)[n];
            const DCM_STRUCT& b = *(*fresh)[n];
            const size_t pixels = size_t(a.Data->GetNbOfCols()) * a.Data->GetNbOfRows();
            EXPECT_TRUE(std::equal(a.Data->GetIDataAddress(), a.Data->GetIDataAddress() + pixels,
                                   b.Data->GetIDataAddress()))
                << c.plan << " " << n;
            EXPECT_TRUE(a.Disp);
        }
    }

    // Joins the pixels of all images into one vector, which also makes a changed number of pixels
    // show as a difference.
    auto snapshot = [](const VOL_IMAGE_LIST& list) {
        std::vector<int> all;
        for (const auto& image : list)
            all.insert(all.end(), image->Data->GetIDataAddress(),
                       image->Data->GetIDataAddress() +
                           size_t(image->Data->GetNbOfCols()) * image->Data->GetNbOfRows());
        return all;
    };
    VOL_IMAGE_LIST empty;
    EXPECT_FALSE(v->GetImagesListFromFastMPR(1, &empty, 0, -1, -1));
    // Taken after the refill, so it holds the new values against which the refused calls are
    // compared.
    const std::vector<int> before = snapshot(*native);
    EXPECT_FALSE(v->GetImagesListFromFastMPR(5, native.get(), 0, -1, -1));
    // An image of another size.
    native->push_back(std::make_unique<DCM_STRUCT>(2u, 2u, nullptr));
    EXPECT_FALSE(v->GetImagesListFromFastMPR(1, native.get(), 0, -1, -1));
    // Each refusal is tried with one fault at a time, and the list must be back to its two images
    // for the final comparison.
    native->pop_back();
    // A third slice-sized image: the walk would read past the 24 voxels.
    native->push_back(std::make_unique<DCM_STRUCT>(4u, 3u, nullptr));
    // Three images of 4 x 3 would need 36 voxels. Each image has the right size, so only a check
    // of the total can catch this.
    EXPECT_FALSE(v->GetImagesListFromFastMPR(1, native.get(), 0, -1, -1));
    native->pop_back();
    EXPECT_EQ(snapshot(*native), before);
    // A plane this refill does not rebuild: true, nothing changed.
    v->GetHeaderAddress()->plan = 2;
    // A true result therefore does not prove that the images were refilled; a caller that changes
    // the volume's plane must not rely on it.
    EXPECT_TRUE(v->GetImagesListFromFastMPR(1, native.get(), 0, -1, -1));
    EXPECT_EQ(snapshot(*native), before);
}

}  // namespace
