// Volumes of a delineated structure from parallel contoured images, classic and fuzzy.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "contour_test_util.h"
#include "reslice/vol_reslice_frame.h"

namespace {

// Builds small series of synthetic slices with disc contours, has VOL_STRUCT reconstruct a volume
// from them and checks the voxels, the header geometry and the messages. Discs makes the images
// and contours and Series owns them, so the raw pointer list handed to the reconstruction is valid
// only while its Series lives. The classic cases look at the box, the empty end slices, the
// spacing along the normal and the third axis; the fuzzy case looks at the refinement factor and
// the membership scale. Tests that inspect messages create the recording handler before they
// reconstruct.
constexpr const char* kName = "Prostate";

// A series of CT images of 40 x 40 pixels (0.5 mm columns, 0.8 mm rows) at the given offsets
// along the normal of the plane, with a disc contour of the name on each.
struct Series {
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    std::vector<DCM_STRUCT*> list() const { return Raw(images); }
};

// Columns and rows get different pixel sizes so that swapped axes show up: the box corner (5, 5)
// must come out at 2.5 mm and 4.0 mm.
SliceGeometry Axial(double z, double thickness) {
    SliceGeometry g;
    g.position[2] = z;
    g.colPixelSize = 0.5;
    g.rowPixelSize = 0.8;
    g.thickness = thickness;
    return g;
}

Series Discs(const std::vector<double>& zs, double thickness, float cx = 20, float cy = 20, float r = 5,
             const char* modality = "CT") {
    Series s;
    // One generator with a fixed seed serves the whole series: each slice continues the sequence
    // of the one before, so slices differ in noise but a run can be repeated.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 15.0);
    for (double z : zs) {
        auto image = MakeSlice(modality, 40, 40, Axial(z, thickness), [&](int x, int y) {
            return static_cast<int>((std::hypot(x - cx, y - cy) <= r ? 900 : 300) + noise(random));
        });
        AddDisc(image.get(), kName, cx, cy, r);
        s.images.push_back(std::move(image));
    }
    return s;
}

int16_t Voxel(const VOL_STRUCT& v, int x, int y, int z) {
    return v.data->GetValue(x, y, z);
}

}  // namespace

TEST(ContourVolume, ClassicTwoImagesStackEmptyMasksEmpty) {
    StdRecordingDialogHandler dialogs;
    Series s = Discs({0.0, 2.0}, 2.0);
    const auto list = s.list();
    VOL_STRUCT v;
    // Read after v is constructed, so the increase by one expected below comes from the
    // reconstruction and not from the constructor.
    const int handle = VOL_STRUCT::globalhandle;
    ASSERT_TRUE(v.ReconstructVolumeFromContouredImages(&list, false, kName, true));
    EXPECT_EQ(v.GetHandle(), handle + 1);
    EXPECT_TRUE(dialogs.messages.empty());
    // Box: points from 15 to 25 rounded, 10-pixel margins: columns and rows 5 .. 35.
    ASSERT_EQ(v.data->GetXSize(), 31u);
    // Both end pixels belong to the box: 35 - 5 + 1 = 31.
    ASSERT_EQ(v.data->GetYSize(), 31u);
    ASSERT_EQ(v.data->GetZSize(), 4u);
    // Slices 1 and 2 are the contour masks of the box, slices 0 and 3 empty.
    for (int i = 0; i < 2; ++i) {
        // The mask covers the whole image, so box voxel (x, y) is compared with mask pixel (x + 5,
        // y + 5). Voxel (15, 15) is therefore the disc centre (20, 20).
        std::unique_ptr<DCM_STRUCT> mask = s.images[i]->Objects->GetAt(0)->GetBinaryImage();
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 31; ++x) {
                const int expected = mask->Data->GetValue(5u + x, 5u + y) == DCM_BINARY_VALUE ? 1 : 0;
                ASSERT_EQ(Voxel(v, x, y, i + 1), expected) << x << "," << y;
                ASSERT_EQ(Voxel(v, x, y, 0), 0);
                ASSERT_EQ(Voxel(v, x, y, 3), 0);
            }
    }
    EXPECT_EQ(Voxel(v, 15, 15, 1), 1);
    EXPECT_EQ(v.data->GetMin(), 0);
    EXPECT_EQ(v.data->GetMax(), 1);
    EXPECT_FALSE(v.IsFuzzy());
    EXPECT_EQ(v.GetName(), kName);
    EXPECT_EQ(v.GetComment(), kName);
    EXPECT_EQ(v.GetModality(), 1);
    EXPECT_EQ(v.header->seriesNumber, 0);
    EXPECT_EQ(v.GetPlan(), 1);
    EXPECT_DOUBLE_EQ(v.GetXVoxelSize(), 0.5);
    EXPECT_DOUBLE_EQ(v.GetYVoxelSize(), 0.8);
    EXPECT_DOUBLE_EQ(v.GetZVoxelSize(), 2.0);
    // The box corner (5 columns, 5 rows) one slice back; the far corner past the last box.
    EXPECT_POINT(v.header->upperLeft, 2.5, 4.0, -2.0);
    // In the plane the corner lies all 31 voxels away, at 18.0 and 28.8 mm. Along z it is the
    // plane of the last empty slice: -2 + 3 x 2 = 4.
    EXPECT_POINT(v.header->lowerRight, 2.5 + 31 * 0.5, 4.0 + 31 * 0.8, 4.0);
    EXPECT_POINT(v.header->axes[2], 0.0, 0.0, 1.0);
    EXPECT_EQ(Vol_HeaderText(v.header->patientName), "PHANTOM^DISC");
    EXPECT_EQ(Vol_HeaderText(v.header->acquisitionDate), "2026.12.14");
    EXPECT_EQ(Vol_HeaderText(v.header->modalityText), "CT");
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Volume reconstruction in progress ...");
    const std::vector<std::string>& actions = dialogs.waitBars[0]->actions;
    // Guards the end() - 2 below; entries before the last two are left unchecked.
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(actions.end() - 2, actions.end()),
              (std::vector<std::string>{"1 : Processed images", "2 : Processed images"}));
}

TEST(ContourVolume, BoxClampedAndContoursUnited) {
    // A contour 3 pixels from the corner: the box stops at the image border.
    Series s = Discs({0.0, 2.0}, 2.0, 5, 5, 3);
    AddDisc(s.images[1].get(), kName, 30, 30, 3);  // a second contour on the second image
    // This disc lies inside the box and apart from the two named ones, so its centre would turn to
    // 1 if the name were not compared.
    AddDisc(s.images[1].get(), "Other", 20, 20, 4);
    const auto list = s.list();
    VOL_STRUCT v;
    ASSERT_TRUE(v.ReconstructVolumeFromContouredImages(&list, false, kName, false));
    // Columns from 0 (2 - 10 clamped) to 39 (33 + 10 clamped).
    ASSERT_EQ(v.data->GetXSize(), 40u);
    ASSERT_EQ(v.data->GetYSize(), 40u);
    EXPECT_POINT(v.header->upperLeft, 0.0, 0.0, -2.0);
    // Indices 0 and 1 follow the order of the AddDisc calls; the contour named "Other" is index 2.
    // With the box starting at pixel 0, mask and voxel indices are the same here.
    std::unique_ptr<DCM_STRUCT> a = s.images[1]->Objects->GetAt(0)->GetBinaryImage();
    std::unique_ptr<DCM_STRUCT> b = s.images[1]->Objects->GetAt(1)->GetBinaryImage();
    int inside = 0;
    for (unsigned y = 0; y < 40; ++y)
        for (unsigned x = 0; x < 40; ++x) {
            const bool expected =
                a->Data->GetValue(x, y) == DCM_BINARY_VALUE || b->Data->GetValue(x, y) == DCM_BINARY_VALUE;
            ASSERT_EQ(Voxel(v, x, y, 2), expected ? 1 : 0) << x << "," << y;
            inside += expected;
        }
    // Keeps the comparison above from passing on two empty masks.
    EXPECT_GT(inside, 40);
    EXPECT_EQ(Voxel(v, 20, 20, 2), 0) << "a contour of another name is left out";
}

TEST(ContourVolume, SliceSpacingAgainstThickness) {
    struct Case {
        double thickness;
        double second;  // position of the second image along z
        bool message;
        double voxelZ;
    };
    const std::vector<Case> cases = {
        {2.0, 2.0, false, 2.0}, {2.0, 2.0099, false, 2.0}, {0.5, 0.51, true, 0.51}, {2.0, 3.0, true, 3.0}};
    for (const Case& c : cases) {
        // A new handler for each case, so that a message from one case cannot satisfy the next.
        StdRecordingDialogHandler dialogs;
        Series s = Discs({0.0, c.second}, c.thickness);
        const auto list = s.list();
        VOL_STRUCT v;
        ASSERT_TRUE(v.ReconstructVolumeFromContouredImages(&list, false, kName, false));
        EXPECT_EQ(dialogs.HasMessage("Cuttings not jointives : calculation may be wrong"), c.message)
            << c.second;
        EXPECT_NEAR(v.GetZVoxelSize(), c.voxelZ, 1e-9) << c.second;
    }
}

// Only the distance along the normal may count. The second origin is 3 mm along the normal plus 4
// mm along the row, at about (4.964, 0, 0.598): 5 mm away in a straight line and 0.598 mm in z,
// yet the voxel size must be 3.0. As that equals the thickness, no gap is reported.
TEST(ContourVolume, TiltedPlanesUseTheirDistance) {
    // Planes turned 30 degrees about y, 3 mm apart along their normal, shifted within the plane.
    StdRecordingDialogHandler dialogs;
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    Series s;
    for (int i = 0; i < 2; ++i) {
        SliceGeometry g;
        g.row[0] = c30, g.row[1] = 0, g.row[2] = -s30;
        g.column[0] = 0, g.column[1] = 1, g.column[2] = 0;
        g.thickness = 3.0;
        // normal = row x column = (sin 30, 0, cos 30)
        g.position[0] = i * 3.0 * s30 + i * 4.0 * c30;
        g.position[1] = 0.0;
        g.position[2] = i * 3.0 * c30 - i * 4.0 * s30;
        auto image = MakeSlice("CT", 40, 40, g, [](int, int) { return 100; });
        AddDisc(image.get(), kName, 20, 20, 5);
        s.images.push_back(std::move(image));
    }
    const auto list = s.list();
    VOL_STRUCT v;
    ASSERT_TRUE(v.ReconstructVolumeFromContouredImages(&list, false, kName, false));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_NEAR(v.GetZVoxelSize(), 3.0, 1e-9);
}

TEST(ContourVolume, ReversedOrderReversesTheThirdAxis) {
    Series s = Discs({2.0, 0.0}, 2.0);
    const auto list = s.list();
    VOL_STRUCT v;
    ASSERT_TRUE(v.ReconstructVolumeFromContouredImages(&list, false, kName, false));
    EXPECT_POINT(v.header->axes[2], 0.0, 0.0, -1.0);
    // One slice back now means towards larger z: 2 + 2 = 4. Three steps of -2 from there lead to
    // the far corner at -2.
    EXPECT_POINT(v.header->upperLeft, 2.5, 4.0, 4.0);
    EXPECT_POINT(v.header->lowerRight, 2.5 + 31 * 0.5, 4.0 + 31 * 0.8, -2.0);
    // Slice 1 (the first image) lies on the first image's plane, slice 2 on the second's.
    MTH_3D_DOUBLE p;
    // The volume coordinates are millimetres from the volume's corner, not indices, hence the
    // slice number times the voxel size. Slice 1 gives 4 - 2 = 2.
    v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0, 0, 1 * v.GetZVoxelSize()), &p);
    EXPECT_NEAR(p.z, 2.0, 1e-9);
    v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0, 0, 2 * v.GetZVoxelSize()), &p);
    EXPECT_NEAR(p.z, 0.0, 1e-9);
}

TEST(ContourVolume, FuzzyModeRefinesBySliceThicknessOverPixelSize) {
    struct Case {
        double thickness;
        double columnSize;
        unsigned factor;
    };
    for (const Case& c : std::vector<Case>{{3.0, 0.8, 3}, {0.5, 0.8, 1}, {2.0, 0.5, 4}}) {
        StdRecordingDialogHandler dialogs;
        Series s = Discs({0.0, c.thickness, 2 * c.thickness}, c.thickness, 20, 20, 6);
        for (auto& image : s.images) image->GetHeaderAddress()->colPixelSize = c.columnSize;
        const auto list = s.list();
        VOL_STRUCT v;
        ASSERT_TRUE(v.ReconstructVolumeFromContouredImages(&list, true, kName, false));
        // Unlike the classic mode, no empty slices are added at the ends: three images give
        // exactly three times the factor.
        ASSERT_EQ(v.data->GetZSize(), 3 * c.factor) << c.thickness;
        EXPECT_NEAR(v.GetZVoxelSize(), c.thickness / c.factor, 1e-9);
        EXPECT_TRUE(v.IsFuzzy());
        EXPECT_EQ(v.data->GetPrecision(), 10000.0f);
        EXPECT_EQ(v.data->GetMin(), 0);
        EXPECT_EQ(v.data->GetMax(), 10000);
        EXPECT_POINT(v.header->upperLeft, 4 * c.columnSize, 4 * 0.8, 0.0);  // box corner, no slice back
        // The centre of the middle slice is inside; the box corner outside.
        const unsigned mid = (3 * c.factor) / 2;
        // With the corner at pixel 4, voxel 16 is the disc centre, pixel 20. The bound stays below
        // 10000 because the resampling dims slices away from the middle of the stack: with factor
        // 1, slice 1 of 3 keeps only about 0.904.
        EXPECT_GT(Voxel(v, 16, 16, mid), 8000);
        EXPECT_EQ(Voxel(v, 0, 0, mid), 0);
        for (size_t q = 0; q < v.data->GetNbOfVoxels(); ++q) {
            ASSERT_GE(v.data->GetIDataAddress()[q], 0);
            ASSERT_LE(v.data->GetIDataAddress()[q], 10000);
        }
    }
}

TEST(ContourVolume, RefusalsLeaveTheVolumeAsItWas) {
    StdRecordingDialogHandler dialogs;
    Series s = Discs({0.0, 2.0}, 2.0);
    const auto list = s.list();
    VOL_STRUCT v(2, 2, 2);
    v.data->Init(7);
    const int handle = v.GetHandle();
    // The address is kept, not a copy of the contents, so even replacing the header by an equal
    // one would count as a change.
    VOL_HEADER* header = v.header.get();
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(v.GetHandle(), handle) << what;
        EXPECT_EQ(v.header.get(), header) << what;
        EXPECT_EQ(v.data->GetXSize(), 2u) << what;
        EXPECT_EQ(v.data->GetValue(1, 1, 1), 7) << what;
        EXPECT_EQ(v.GetName(), "") << what;
    };
    EXPECT_FALSE(v.ReconstructVolumeFromContouredImages(&list, false, "Bladder", false));
    unchanged("no contour of the name");
    const std::vector<DCM_STRUCT*> one = {list[0]};
    EXPECT_FALSE(v.ReconstructVolumeFromContouredImages(&one, false, kName, false));
    unchanged("one image");
    const std::vector<DCM_STRUCT*> withNull = {list[0], nullptr};
    EXPECT_FALSE(v.ReconstructVolumeFromContouredImages(&withNull, false, kName, false));
    unchanged("a null image");
    // The three refusals so far must be silent. This has to be checked before the ultrasound case,
    // which does raise a message.
    EXPECT_TRUE(dialogs.messages.empty());

    // Fuzzy ultrasound images: the resampling refuses the modality.
    Series us = Discs({0.0, 2.0}, 2.0, 20, 20, 5, "US");
    const auto usList = us.list();
    // The modality is refused in the course of the fuzzy computation, and even then no partial
    // result may reach v.
    EXPECT_FALSE(v.ReconstructVolumeFromContouredImages(&usList, true, kName, false));
    unchanged("refused modality");
    EXPECT_TRUE(dialogs.HasMessage("unmanaged modality : ResampleFuzzyVolume"));
}

TEST(ContourVolume, MembershipsStoredTimes10000RoundedHalfAway) {
    // The stored value of a membership m: m x 10000 in single precision, rounded half away from 0.
    struct Case {
        float m;
        int stored;
    };
    // The last case fixes the rule for ties: 0.00005 x 10000 comes to 0.5 in single precision and
    // must give 1, where rounding half to even would give 0. The pair 0.4 and 0.6 shows that the
    // value is rounded, not cut.
    for (const Case& c :
         std::vector<Case>{{1.0f, 10000}, {0.00004f, 0}, {0.00006f, 1}, {0.5f, 5000}, {0.00005f, 1}})
        EXPECT_EQ(Vol_RoundHalfAway(c.m * 10000.0f), c.stored) << c.m;
}
