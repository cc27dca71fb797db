// Oblique reslicing: a volume resampled onto a plane given as an image geometry and onto the plane,
// grid and size of a reference image; borders, flat volumes, refusals and header numbers.
#include <Standard/std_datetime.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "reslice_test_util.h"

namespace {

const MTH_3D_VECT_DOUBLE kX(1, 0, 0), kY(0, 1, 0);

// A blank reference image of the given modality laid on a plane.
std::unique_ptr<DCM_STRUCT> Reference(unsigned int columns, unsigned int rows, const char* modality,
                                      const MTH_3D_DOUBLE& position, double thickness) {
    // Pixels are 0.5 mm wide and 0.75 mm high. The unequal sizes would reveal an exchange of rows
    // and columns in the result.
    auto image = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    // False for a modality without geometry (XA), whose image the refusal cases want as it is.
    static_cast<void>(image->StandardFillingImageHeader(position, kX, kY, 0.5, 0.75, thickness, 1, modality,
                                                        0, "", "", "", "", -1));
    return image;
}

// Copies the pixels out, so the vector stays valid after the image is gone.
std::vector<int> Pixels(const DCM_STRUCT& image) {
    const int32_t* p = image.Data->GetIDataAddress();
    return std::vector<int>(p, p + image.Data->GetSize());
}

class Oblique : public ::testing::Test {
  protected:
    // googletest builds a new fixture for each test, so messages recorded in one test do not reach
    // the next.
    StdRecordingDialogHandler dialogs;
};

// Cutting along a native slice must return that slice pixel for pixel. Its own position and
// directions are fed back as the plane, once with nearest voxels and once by interpolation from
// the slice as reference image.
TEST_F(Oblique, ANativeSliceComesBackAsItIs) {
    for (bool rotated : {false, true}) {
        // Index is 0 at the first voxel, so taking 40 off puts negative values into the volume.
        // The three voxel sizes and the three dimensions all differ, so that mixed-up axes show.
        auto v = MakeVolume(
            {6, 5, 4, 0.8, 1.2, 2.5, 1, "CT"}, [](int i, int j, int k) { return Index(i, j, k) - 40; },
            rotated);
        v->SetModality(1);
        // Slices 0 and 3 are the two ends of the volume, where a border error would blank pixels;
        // slice 2 lies inside.
        for (int k : {0, 2, 3}) {
            const auto slice = v->GetImageAtPosition(k);
            ASSERT_TRUE(slice);
            const MTH_3D_VECT_DOUBLE row = slice->GetRowDirection(), column = slice->GetColumnDirection();
            const auto nearest = v->MultiPlanRegenerate(
                slice->GetImagePosition(), MTH_3D_VECT_DOUBLE(row.x, row.y, row.z),
                MTH_3D_VECT_DOUBLE(column.x, column.y, column.z), 6, 5, 0.8, 1.2, 2.5, k, false);
            ASSERT_TRUE(nearest);
            EXPECT_EQ(Pixels(*nearest), Pixels(*slice)) << "nearest " << k << " rotated " << rotated;
            EXPECT_EQ(nearest->GetHeaderAddress()->imageNumber, k);
            // Interpolation lands on voxel centres; rotated axes may put the border a rounding
            // error outside, so it is checked on the volume's own axes.
            if (rotated) continue;
            const auto back = v->ReconstructFromImage(slice.get(), 7);
            ASSERT_TRUE(back);
            EXPECT_EQ(Pixels(*back), Pixels(*slice)) << "interpolated " << k;
            EXPECT_EQ(back->GetHeaderAddress()->imageNumber, 7);
            EXPECT_EQ(back->Data->GetMin(), slice->Data->GetMin());
            EXPECT_EQ(back->Data->GetMax(), slice->Data->GetMax());
            EXPECT_EQ(back->GetMaxImage(), slice->Data->GetMax());
            EXPECT_STREQ(back->GetHeaderAddress()->patientName, "DOE^JANE");
            EXPECT_STREQ(back->GetHeaderAddress()->modality, "CT");
        }
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Oblique, ReferenceGeometryDecidesSizeAndPlacement) {
    // Voxels start at 1, so a pixel of 0 in the results can only come from outside the volume.
    auto v = MakeVolume({6, 5, 4, 1, 1, 2, 1, "CT"}, [](int i, int j, int k) { return Index(i, j, k) + 1; });
    v->SetModality(1);
    struct Case {
        unsigned int columns, rows;
        const char* modality;
        MTH_3D_DOUBLE position;
        bool zeros;
        double thickness;  // of the result
    };
    // The first reference covers 256 x 0.5 = 128 mm by 128 x 0.75 = 96 mm, far more than the 6 x 5
    // mm volume, so it mixes sampled pixels with zeros and is not all zero. Its size must be kept,
    // not clipped to the volume.
    const Case cases[] = {
        {256, 128, "MR", MTH_3D_DOUBLE(0, 0, 2), false, 3.0},
        {3, 2, "CT", MTH_3D_DOUBLE(500, -400, 90), true, 3.0},  // wholly outside
        {4, 4, "US", MTH_3D_DOUBLE(1, 1, 4), false, 1.0},       // ultrasound hands 1.0 over
        {4, 4, "PT", MTH_3D_DOUBLE(1, 1, 4), false, 3.0},
        {4, 4, "NM", MTH_3D_DOUBLE(1, 1, 4), false, 3.0},
    };
    for (const Case& c : cases) {
        const auto reference = Reference(c.columns, c.rows, c.modality, c.position, 3.0);
        const auto image = v->ReconstructFromImage(reference.get(), 2);
        ASSERT_TRUE(image) << c.modality;
        EXPECT_EQ(image->Data->GetNbOfCols(), c.columns);
        EXPECT_EQ(image->Data->GetNbOfRows(), c.rows);
        const std::vector<int> pixels = Pixels(*image);
        EXPECT_EQ(std::all_of(pixels.begin(), pixels.end(), [](int p) { return p == 0; }), c.zeros)
            << c.modality;
        const MTH_3D_DOUBLE p = image->GetImagePosition();
        EXPECT_EQ(p.x, c.position.x);
        EXPECT_EQ(p.z, c.position.z);
        EXPECT_EQ(image->GetRowDirection().x, 1.0);
        EXPECT_EQ(image->GetColumnDirection().y, 1.0);
        EXPECT_EQ(image->GetColPixelSize(), 0.5);
        EXPECT_EQ(image->GetRowPixelSize(), 0.75);
        EXPECT_EQ(image->GetSliceThickness(), c.thickness) << c.modality;
    }
    // No geometry to read: null.
    EXPECT_FALSE(v->ReconstructFromImage(Reference(4, 4, "XA", MTH_3D_DOUBLE(0, 0, 0), 1).get(), 0));
    // An image that was just default-built is refused in the same way as a null pointer.
    DCM_STRUCT holder;
    EXPECT_FALSE(v->ReconstructFromImage(&holder, 0));
    EXPECT_FALSE(v->ReconstructFromImage(nullptr, 0));
}

TEST_F(Oblique, BordersKeepHalfAVoxelNearestAndNoneInterpolated) {
    // X = 4, vx = 2, voxel i holds 100 + i; one pixel at q / vx along x.
    auto v = MakeVolume({4, 1, 1, 2, 1, 1, 1, "CT"}, [](int i, int, int) { return 100 + i; });
    v->SetModality(1);
    struct Case {
        // Position in voxels along x; the call below doubles it into mm, as a voxel is 2 mm wide.
        double at;
        bool interpolate;
        int expected;  // -1: some sampled value
    };
    // Nearest sampling reaches half a voxel out: -0.5 still gives voxel 0, -0.6 gives nothing, 3.4
    // rounds to voxel 3 and 3.5 falls outside. Interpolation already stops just below 0. At 3.999,
    // past the last centre but below 4, it must return a sampled value, whose exact number is left
    // open.
    const Case cases[] = {
        {-0.5, false, 100}, {-0.6, false, 0},  {3.4, false, 103}, {3.5, false, 0},
        {-0.0001, true, 0}, {3.999, true, -1}, {0, true, 100},
    };
    for (const Case& c : cases) {
        const auto image =
            v->MultiPlanRegenerate(MTH_3D_DOUBLE(c.at * 2, 0, 0), kX, kY, 1, 1, 1, 1, 1, 0, c.interpolate);
        ASSERT_TRUE(image);
        const int pixel = Pixel(*image, 0, 0);
        if (c.expected >= 0)
            EXPECT_EQ(pixel, c.expected) << c.at;
        else
            EXPECT_GE(pixel, 100) << c.at;
    }
}

TEST_F(Oblique, FlatVolumesRefusalsAndNumbers) {
    auto v = MakeVolume({4, 3, 2, 1, 1, 1, 1, "CT"}, [](int, int, int) { return 9; });
    v->SetModality(1);
    // |vz| < 1e-5 is flat: message, then an image of zeros with its header; -0.001 is sampled.
    struct Case {
        double vz;
        bool flat;
    };
    // The size is judged by its magnitude: -0.001 is negative but large enough to be sampled, and
    // gives the uniform value 9.
    for (const Case& c : {Case{-0.000001, true}, Case{-0.001, false}})
        for (bool interpolate : {false, true}) {
            v->SetZVoxelSize(c.vz);
            // Cleared on each pass, or a message from the flat case would still be found in the
            // next one.
            dialogs.Clear();
            const auto image =
                v->MultiPlanRegenerate(MTH_3D_DOUBLE(0, 0, 0), kX, kY, 2, 2, 1, 1, 1, 0, interpolate);
            ASSERT_TRUE(image);
            EXPECT_EQ(dialogs.HasMessage(kNotTomographic), c.flat);
            EXPECT_EQ(Pixel(*image, 0, 0), c.flat ? 0 : 9) << c.vz;
            EXPECT_STREQ(image->GetHeaderAddress()->patientId, "P45");
        }
    v->SetZVoxelSize(1);

    // Series and acquisition number follow the current time, so the clock is fixed to make them
    // predictable.
    const StdTimeSource previous = Std_SetCurrentTimeSource([] { return STD_TIME(0, 12, 34, 56); });
    const auto image = v->MultiPlanRegenerate(MTH_3D_DOUBLE(0, 0, 0), MTH_3D_VECT_DOUBLE(2, 0, 0), kY, 3, 2,
                                              1, 1, 1, 4, false);
    // Restored before the assertion below, which leaves the test on failure; otherwise later tests
    // would run with the fixed clock.
    Std_SetCurrentTimeSource(previous);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetHeaderAddress()->seriesNumber, 7616);
    EXPECT_EQ(image->GetHeaderAddress()->acquisitionNumber, 7616);
    EXPECT_EQ(image->GetRowDirection().x, 1.0);  // divided by its norm
    EXPECT_EQ(image->GetMinImage(), 9);          // the sampled range
    EXPECT_EQ(image->GetMaxImage(), 9);

    // Nothing to make: null, nothing shown.
    dialogs.Clear();
    const MTH_3D_DOUBLE o(0, 0, 0);
    EXPECT_FALSE(v->MultiPlanRegenerate(o, kX, kY, 0, 2, 1, 1, 1, 0, false));
    EXPECT_FALSE(v->MultiPlanRegenerate(o, kX, kY, 2, -1, 1, 1, 1, 0, false));
    EXPECT_FALSE(v->MultiPlanRegenerate(o, kX, kY, 40000, 2, 1, 1, 1, 0, false));
    // A direction of length zero cannot be divided by its norm, so there is no plane to sample.
    EXPECT_FALSE(v->MultiPlanRegenerate(o, MTH_3D_VECT_DOUBLE(0, 0, 0), kY, 2, 2, 1, 1, 1, 0, false));
    EXPECT_FALSE(v->MultiPlanRegenerate(o, kX, MTH_3D_VECT_DOUBLE(0, 0, 0), 2, 2, 1, 1, 1, 0, false));
    // A zero size along x yields null without a message, unlike the flat z size above, which
    // yields a message and an image of zeros.
    v->SetXVoxelSize(0);
    EXPECT_FALSE(v->MultiPlanRegenerate(o, kX, kY, 2, 2, 1, 1, 1, 0, false));
    v->SetXVoxelSize(1);
    VOL_STRUCT shell;
    EXPECT_FALSE(shell.MultiPlanRegenerate(o, kX, kY, 2, 2, 1, 1, 1, 0, false));
    // Covers all the refusals since the last Clear together.
    EXPECT_TRUE(dialogs.messages.empty());

    // A modality text without geometry: every pixel takes the point (0, 0, 0), as the sampling
    // finds no other.
    auto xa = MakeVolume({4, 3, 2, 1, 1, 1, 1, "XA"}, [](int i, int j, int k) { return Index(i, j, k) + 1; });
    // With a geometry, a 3 x 2 grid starting at (2, 1, 1) would meet different voxels. A value of
    // 1 everywhere is the voxel at index (0, 0, 0), as Index is 0 there.
    const auto uniform = xa->MultiPlanRegenerate(MTH_3D_DOUBLE(2, 1, 1), kX, kY, 3, 2, 1, 1, 1, 0, false);
    ASSERT_TRUE(uniform);
    const std::vector<int> pixels = Pixels(*uniform);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](int p) { return p == 1; }));
}

}  // namespace
