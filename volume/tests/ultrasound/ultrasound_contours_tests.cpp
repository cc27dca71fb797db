// A delineated structure rebuilt from contoured free-hand ultrasound frames: the frames' axes,
// scattering, hole filling, nearest-frame filling and whole reconstructions of a cylinder.
#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>
#include <gtest/gtest.h>

#include <cmath>

#include "contour_test_util.h"
#include "ultrasound_test_util.h"

namespace {

// Checks small hand-built cases first, then whole reconstructions. The unit tests fill a grid with
// -1 (empty), run one filling step on it and read voxels back: classic mode writes 0 or the marker
// 32761, fuzzy mode writes memberships scaled by 10000. The full reconstructions run on a
// synthetic cylinder and are scored by overlap with its analytic shape. Frames are owned by
// unique_ptr while the code under test receives lists of raw pointers, so the owners must outlive
// those lists. A recording dialog handler captures progress bars and must exist before the call
// that opens them.
constexpr int kMarker = 32761;

// An axial ultrasound frame of columns x rows pixels of 1 mm at the position.
std::unique_ptr<DCM_STRUCT> Frame(int columns, int rows, double x, double y, double z) {
    SliceGeometry g;
    g.position[0] = x, g.position[1] = y, g.position[2] = z;
    // Uniform intensity: the tests using this helper depend on geometry, contours and memberships,
    // not on pixel values.
    return MakeSlice("US", columns, rows, g, [](int, int) { return 50; });
}

}  // namespace

TEST(UltrasoundContours, OrientationAxesAndOrigin) {
    struct Case {
        double x, y, z;
        int expected;
    };
    // The axis with the largest absolute component wins and a tie goes to the higher index: (1, 1,
    // 0) gives 1, (1, 0, 1) gives 2, and the zero vector gives 2.
    for (const Case& c :
         std::vector<Case>{{1, 1, 0, 1}, {1, 0, 1, 2}, {-3, 1, 2, 0}, {0, -5, 4, 1}, {0, 0, 0, 2}})
        EXPECT_EQ(Vol_GetOrientation(MTH_3D_VECT_DOUBLE(c.x, c.y, c.z)), c.expected) << c.x << c.y << c.z;

    auto a = Frame(4, 4, 0, 0, 5);
    auto b = Frame(4, 4, 1, 2, -3);
    // Turns the row direction of b to y, so that the two frames disagree and averaging becomes
    // visible.
    b->GetHeaderAddress()->us.rowDirection[0] = 0.0;
    b->GetHeaderAddress()->us.rowDirection[1] = 1.0;
    const std::vector<DCM_STRUCT*> frames = {a.get(), b.get()};
    MTH_3D_VECT_DOUBLE row, column;
    Vol_VolumeAxis(&frames, &row, &column);
    // Plain mean of (1, 0, 0) and (0, 1, 0), not renormalised: its length is about 0.71.
    EXPECT_POINT(row, 0.5, 0.5, 0.0);
    EXPECT_POINT(column, 0.0, 1.0, 0.0);
    MTH_3D_DOUBLE origin;
    Vol_VolumeOrigin(2, 3, &frames, &origin);
    EXPECT_POINT(origin, 1.0, 2.0 + 2.0 + 3.0, -3.0);  // the lowest frame, row direction y
}

TEST(UltrasoundContours, NeighbourhoodAndHoleFilling) {
    // At a grid corner the window holds 8 positions.
    auto vol = Grid(3, 3, 3, 10000);
    // The empty corner adds nothing to the sum but still counts in the divisor, hence 7/8 and not
    // 7/7.
    vol->data->SetValue(0, 0, 0, -1);
    EXPECT_FLOAT_EQ(GetNeighboors(vol.get(), 0, 0, 0, true), 7.0f / 8.0f);
    // 26 neighbours of 10000 around an empty centre: r(26 / 27 x 10000); 9999 counts as 0.
    vol->data->Init(10000);
    vol->data->SetValue(1, 1, 1, -1);
    Vol_UltrasoundInterpolationPNNHoleFilling(vol.get(), true);
    EXPECT_EQ(vol->data->GetValue(1, 1, 1), 9630);
    // Init overwrites the centre filled by the previous pass, so it has to be emptied again below.
    vol->data->Init(9999);
    vol->data->SetValue(1, 1, 1, -1);
    Vol_UltrasoundInterpolationPNNHoleFilling(vol.get(), true);
    EXPECT_EQ(vol->data->GetValue(1, 1, 1), 0);

    // Classic: more than 6 marked positions mark the voxel.
    for (int marked : {6, 7}) {
        auto c = Grid(3, 3, 3, 0);
        // Only a voxel holding -1 is a hole; the zeros around it are filled background.
        c->data->SetValue(1, 1, 1, -1);
        int n = 0;
        for (int k = 0; k < 3 && n < marked; ++k)
            for (int j = 0; j < 3 && n < marked; ++j)
                for (int i = 0; i < 3 && n < marked; ++i)
                    if (i != 1 || j != 1 || k != 1) c->data->SetValue(i, j, k, kMarker), ++n;
        // In classic mode the result is the number of marked positions, not a fraction as in fuzzy
        // mode.
        EXPECT_FLOAT_EQ(GetNeighboors(c.get(), 1, 1, 1, false), static_cast<float>(marked));
        Vol_UltrasoundInterpolationPNNHoleFilling(c.get(), false);
        // The threshold is strict: 6 marked neighbours give 0, 7 give the marker.
        EXPECT_EQ(c->data->GetValue(1, 1, 1), marked > 6 ? kMarker : 0) << marked;
    }
}

TEST(UltrasoundContours, BinFilling) {
    // Fuzzy: two samples of one voxel, 1.0 then 0.5, leave (10000 + 5000) / 2.
    auto vol = Grid(5, 5, 5, -1);
    auto frame = Frame(1, 1, 2, 2, 2);
    // One membership per pixel; the frame is 1 x 1, so the address of a single float is enough.
    const float one = 1.0f, half = 0.5f;
    Vol_UltrasoundInterpolationPNNBinFilling(vol.get(), frame.get(), "", true, &one);
    EXPECT_EQ(vol->data->GetValue(2, 2, 2), 10000);
    Vol_UltrasoundInterpolationPNNBinFilling(vol.get(), frame.get(), "", true, &half);
    EXPECT_EQ(vol->data->GetValue(2, 2, 2), 7500);

    // Classic: a frame a quarter voxel off the grid fills the nearest corners (floor in x); a
    // second frame never overwrites them and only reaches a corner still empty.
    auto grid = Grid(12, 12, 3, -1);
    // Pixel 3 lies at x = 2 + 3.25 = 5.25, between grid columns 5 and 6; y and z fall exactly on
    // the grid.
    auto a = Frame(7, 7, 2.25, 2, 1);
    AddPolygon(a.get(), "Cyst", {{1, 1}, {5, 1}, {5, 5}, {1, 5}});
    Vol_UltrasoundInterpolationPNNBinFilling(grid.get(), a.get(), "Cyst", false, nullptr);
    EXPECT_EQ(grid->data->GetValue(2 + 3, 2 + 3, 1), kMarker);
    // Covered by the frame but outside the contour: background 0, distinct from the -1 of a voxel
    // no frame reached.
    EXPECT_EQ(grid->data->GetValue(2 + 0, 2 + 0, 1), 0);
    // The last pixel lies at x = 8.25, so column 9 is only its upper corner and the first frame
    // leaves it empty.
    EXPECT_EQ(grid->data->GetValue(2 + 7, 2 + 3, 1), -1);
    const std::vector<int> before(grid->data->GetIDataAddress(),
                                  grid->data->GetIDataAddress() + grid->data->GetNbOfVoxels());
    auto b = Frame(7, 7, 2.25, 2, 1);
    // The frame needs some object to take part in classic mode, even though this one does not bear
    // the requested name.
    AddPolygon(b.get(), "Other", {{1, 1}, {5, 1}, {5, 5}, {1, 5}});
    Vol_UltrasoundInterpolationPNNBinFilling(grid.get(), b.get(), "Cyst", false, nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // Storage runs x fastest, then y, then z: 12 * 12 skips slice 0 to reach slice 1.
            const int was = before[static_cast<size_t>(12 * 12 + 12 * y + x)];
            const int now = grid->data->GetValue(x, y, 1);
            if (was != -1) {
                EXPECT_EQ(now, was) << x << "," << y;
            } else {
                // Only the column after the first frame's last one is reached: pixel 6 + 0.25.
                EXPECT_EQ(now, x == 2 + 7 && y >= 2 && y < 9 ? 0 : -1) << x << "," << y;
            }
        }
    // A frame without objects adds nothing in classic mode.
    auto empty = Frame(7, 7, 2.25, 2, 2);
    // Slice 2 was untouched until now, so a voxel inside this frame's footprint still reading -1
    // proves that the frame was skipped.
    Vol_UltrasoundInterpolationPNNBinFilling(grid.get(), empty.get(), "Cyst", false, nullptr);
    EXPECT_EQ(grid->data->GetValue(4, 4, 2), -1);
}

TEST(UltrasoundContours, VoxelNearestNeighbourUsesEveryContourOfTheNearestFrame) {
    StdRecordingDialogHandler dialogs;
    auto near = Frame(8, 8, 0, 0, 0);
    AddPolygon(near.get(), "Other", {{2, 2}, {5, 2}, {5, 5}, {2, 5}});
    auto far = Frame(8, 8, 0, 0, 6);  // no contour: voxels nearest to it stay empty
    const std::vector<DCM_STRUCT*> frames = {near.get(), far.get()};
    auto vol = Grid(10, 10, 7, -1);
    Vol_UltrasoundInterpolationVNN(vol.get(), &frames, nullptr, 0, false);
    // Slice 1 is 1 mm from the near frame and 5 mm from the far one. No structure name is passed,
    // so the contour \"Other\" counts.
    EXPECT_EQ(vol->data->GetValue(3, 3, 1), kMarker);
    EXPECT_EQ(vol->data->GetValue(0, 0, 1), 0);
    EXPECT_EQ(vol->data->GetValue(9, 9, 0), 0) << "outside the frame";
    // Slice 5 is nearest to the far frame; the pass does not fall back on the contoured one.
    EXPECT_EQ(vol->data->GetValue(3, 3, 5), -1);
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Interpolation VNN du Volume en cours...");
    // Five steps for each of the grid's 7 slices.
    EXPECT_EQ(dialogs.waitBars[0]->maximum, 5 * 7);

    // Fuzzy: the membership image of the nearest frame; outside the frame 0.
    std::vector<float> m(64, 0.25f);
    const std::vector<const float*> confidences = {m.data(), m.data()};
    vol->data->Init(-1);
    Vol_UltrasoundInterpolationVNN(vol.get(), &frames, &confidences, 8, true);
    // 0.25 x 10000. The far frame now contributes although it has no contour, because fuzzy mode
    // reads memberships instead.
    EXPECT_EQ(vol->data->GetValue(3, 3, 5), 2500);
    EXPECT_EQ(vol->data->GetValue(9, 9, 0), 0);
}

namespace {

// 40 parallel axial frames of 64 x 64 pixels of 1 mm, 1 mm apart, each with a disc contour of
// radius 12 around pixel (32, 32) drawn on a hypoechoic (darker) disc.
std::vector<std::unique_ptr<DCM_STRUCT>> CylinderFrames() {
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    for (int k = 0; k < 40; ++k) {
        SliceGeometry g;
        g.position[2] = k;
        auto f = MakeSlice("US", 64, 64, g,
                           [](int x, int y) { return std::hypot(x - 32.0, y - 32.0) <= 12 ? 40 : 200; });
        AddDisc(f.get(), "Tumour", 32, 32, 12, 64);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Dice of the marked voxels (or memberships above one half) against the analytic cylinder, over
// the slices the frames span.
double CylinderDice(const VOL_STRUCT& v, bool fuzzy) {
    // Voxel counts: in both shapes, in the reconstruction, in the analytic cylinder.
    size_t both = 0, ours = 0, truth = 0;
    const VOL_HEADER& h = *v.header;
    for (unsigned k = 0; k < v.data->GetZSize(); ++k)
        for (unsigned j = 0; j < v.data->GetYSize(); ++j)
            for (unsigned i = 0; i < v.data->GetXSize(); ++i) {
                MTH_3D_DOUBLE p;
                // The grid has its own origin and axes, so voxel offsets in mm are mapped back to
                // image space before comparing with the cylinder.
                v.GetCoordinatesFromVolumeToImage(
                    MTH_3D_DOUBLE(i * h.voxelSize.x, j * h.voxelSize.y, k * h.voxelSize.z), &p);
                // Within the span of the frames: beyond it nothing was sampled.
                if (p.z < -0.01 || p.z > 39.01) continue;
                const bool in = std::hypot(p.x - 32.0, p.y - 32.0) <= 12.0;
                const int value = v.data->GetValue(i, j, k);
                // Memberships are stored times 10000, so 5000 is one half.
                const bool marked = fuzzy ? value >= 5000 : value == kMarker;
                both += in && marked;
                ours += marked;
                truth += in;
            }
    // With 90 common voxels and 100 in each shape this gives 180 / 200 = 0.9. If both shapes were
    // empty the result would be NaN, which fails the caller's >= check.
    return 2.0 * both / static_cast<double>(ours + truth);
}

}  // namespace

TEST(UltrasoundContours, ParallelDiscFramesRebuildACylinder) {
    StdRecordingDialogHandler dialogs;
    const auto frames = CylinderFrames();
    const auto list = Raw(frames);
    struct Case {
        bool fuzzy;
        int interpolation;
    };
    for (const Case& c : std::vector<Case>{{false, 0}, {false, 1}, {true, 1}, {true, 0}}) {
        // Drops the bars of the previous case, so that waitBars[0] belongs to this reconstruction.
        dialogs.Clear();
        VOL_STRUCT v;
        // Read after v is constructed, so the increment checked below comes from the
        // reconstruction itself.
        const int handle = VOL_STRUCT::globalhandle;
        ASSERT_TRUE(v.ReconstructFromFreeHandUltrasound(&list, c.fuzzy, "Tumour", c.interpolation));
        EXPECT_EQ(v.GetHandle(), handle + 1);
        EXPECT_EQ(v.GetModality(), 4);
        EXPECT_EQ(v.IsFuzzy(), c.fuzzy);
        EXPECT_EQ(v.GetPlan(), 1);
        // The reported range is 0 to 1 although voxels hold the marker or memberships up to 10000;
        // it does not describe the stored values.
        EXPECT_EQ(v.data->GetMin(), 0);
        EXPECT_EQ(v.data->GetMax(), 1);
        EXPECT_DOUBLE_EQ(v.GetZVoxelSize(), 1.0);
        EXPECT_EQ(Vol_HeaderText(v.header->patientName), "PHANTOM^DISC");
        EXPECT_GE(CylinderDice(v, c.fuzzy), 0.9)
            << "fuzzy " << c.fuzzy << " interpolation " << c.interpolation;
        ASSERT_FALSE(dialogs.waitBars.empty());
        EXPECT_EQ(dialogs.waitBars[0]->title, "Reconstruction du Volume en cours...");
        const std::vector<std::string>& steps = dialogs.waitBars[0]->actions;
        // The last action text carries the frame count. Classic mode with interpolation 1 has no
        // such check here.
        if (c.fuzzy) {
            EXPECT_EQ(steps.back(), "Mode Flou: 40 images traitées");
        } else if (c.interpolation == 0) {
            EXPECT_EQ(steps.back(), "Mode Classique : 40 Images traitées");
        }
    }
}

TEST(UltrasoundContours, SeededSeriesNumberRepeatsAndRefusals) {
    const auto frames = CylinderFrames();
    const std::vector<DCM_STRUCT*> list = {frames[0].get(), frames[5].get(), frames[9].get()};
    // A fixed clock takes real time out of the seeding; the earlier clock is kept and put back
    // after the loop, since it is global state.
    const Mth_RandomClock previous = Mth_SetRandomClock([]() -> long { return 424242; });
    int16_t series[2];
    for (int16_t& s : series) {
        // Reseeding before each run restarts the sequence; otherwise the second run would continue
        // from where the first stopped.
        Mth_InitRandom1(0);
        VOL_STRUCT v;
        ASSERT_TRUE(v.ReconstructFromFreeHandUltrasound(&list, false, "Tumour", 1));
        s = v.header->seriesNumber;
    }
    Mth_SetRandomClock(previous);
    EXPECT_EQ(series[0], series[1]);

    // A valid volume with known content, to show that a refused reconstruction leaves handle, size
    // and voxels as they were.
    VOL_STRUCT v(2, 2, 2);
    v.data->Init(3);
    const int handle = v.GetHandle();
    // No frame has a contour of this name, so there is nothing to rebuild.
    EXPECT_FALSE(v.ReconstructFromFreeHandUltrasound(&list, false, "Bladder", 0));
    const std::vector<DCM_STRUCT*> none;
    EXPECT_FALSE(v.ReconstructFromFreeHandUltrasound(&none, true, "Tumour", 0));
    // A single null entry refuses the whole list, even next to a usable frame.
    const std::vector<DCM_STRUCT*> withNull = {frames[0].get(), nullptr};
    EXPECT_FALSE(v.ReconstructFromFreeHandUltrasound(&withNull, true, "Tumour", 0));
    EXPECT_EQ(v.GetHandle(), handle);
    EXPECT_EQ(v.data->GetXSize(), 2u);
    EXPECT_EQ(v.data->GetValue(1, 1, 1), 3);
}

TEST(UltrasoundContours, BinaryImageOfObjects) {
    auto image = Frame(10, 10, 0, 0, 0);
    OBJ_OBJECT* a = AddPolygon(image.get(), "A", {{1, 1}, {3, 1}, {3, 3}, {1, 3}});
    OBJ_OBJECT* b = AddPolygon(image.get(), "B", {{6, 6}, {8, 6}, {8, 8}, {6, 8}});
    const std::vector<OBJ_OBJECT*> objects = {a, b};
    // The mask is the union of the objects: a pixel set in either object's own binary image gets
    // the marker, the others 0.
    std::unique_ptr<DCM_STRUCT> mask = Vol_CreateBinaryImageFromObjects(image.get(), &objects);
    ASSERT_TRUE(mask);
    std::unique_ptr<DCM_STRUCT> ma = a->GetBinaryImage(), mb = b->GetBinaryImage();
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 10; ++x)
            EXPECT_EQ(mask->Data->GetValue(x, y),
                      ma->Data->GetValue(x, y) != 0 || mb->Data->GetValue(x, y) != 0 ? kMarker : 0);
    // Without a reference image the result is a null pointer, even though the object list is
    // valid.
    EXPECT_FALSE(Vol_CreateBinaryImageFromObjects(nullptr, &objects));
}
