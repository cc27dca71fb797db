// Projections of a volume onto one orthogonal plane: maximum intensity (with and without a mask),
// the count of binary-marked voxels and the depth of the maximum; each pixel against its ray
// walked here voxel by voxel, their geometry, numbers and refusals.
#include <Standard/std_datetime.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "reslice_test_util.h"

namespace {

constexpr int kSkipped = INT_MIN;

// The samples of one ray in visiting order: (sample or kSkipped, through voxel index).
using Ray = std::vector<std::pair<int, int>>;

int ThroughAxis(int plan, int volumePlan) {
    if (plan == volumePlan) return 2;
    return plan == 1 || (plan == 3 && volumePlan == 1) ? 1 : 0;
}

// Every pixel against the ray of voxels behind it, on a volume of unit voxels (each position a
// voxel centre): the pixel's point (from its header) gives the in-plane voxel, the through axis is
// walked in the block's order (down for the axial requests from another plane). Pixels beyond the
// volume hold 0.
void ExpectRays(const VOL_STRUCT& v, const DCM_STRUCT& image, int plan,
                const std::function<int(int, int, int)>& sample,
                const std::function<int(const Ray&)>& expected, const std::string& what) {
    const int volumePlan = v.GetPlan();
    const int through = ThroughAxis(plan, volumePlan);
    const bool down = plan != volumePlan && plan == 1;
    const int n[3] = {int(v.data->GetXSize()), int(v.data->GetYSize()), int(v.data->GetZSize())};
    for (unsigned int r = 0; r < image.Data->GetNbOfRows(); ++r)
        for (unsigned int c = 0; c < image.Data->GetNbOfCols(); ++c) {
            double f[3], mm[3];
            BackToVolume(v, image, c, r, f, mm);
            int at[3] = {0, 0, 0};
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
                if (a == through) continue;
                at[a] = int(std::lround(f[a]));
                inside = inside && std::fabs(f[a] - at[a]) < 1e-4 && at[a] >= 0 && at[a] < n[a];
            }
            if (!inside) {
                ASSERT_EQ(Pixel(image, c, r), 0) << what << " pixel " << c << "," << r;
                continue;
            }
            Ray ray;
            for (int t = 0; t < n[through]; ++t) {
                at[through] = down ? n[through] - 1 - t : t;
                ray.emplace_back(sample(at[0], at[1], at[2]), at[through]);
            }
            ASSERT_EQ(Pixel(image, c, r), expected(ray)) << what << " pixel " << c << "," << r;
        }
}

int MaxOf(const Ray& ray) {
    int m = 0;
    for (const auto& s : ray)
        if (s.first != kSkipped) m = std::max(m, s.first);
    return m;
}

// The through index of the last sample (in visiting order) that reached the maximum; 0 for none.
int DepthOf(const Ray& ray) {
    long long m = LLONG_MIN;
    int depth = 0;
    for (const auto& s : ray)
        if (s.first != kSkipped && s.first >= m) m = s.first, depth = s.second;
    return depth;
}

// Negative rays, no-value voxels (32761 and 32767), a 32760 and ties along every axis.
int Mixed(int i, int j, int k) {
    if (i == 1 && j == 2) return k == 0 ? 32761 : -7;
    if (i == 0 && j == 3) return 32767;
    if (i == 3 && j == 0 && k == 1) return 32760;
    if (k == 2 && i == 4) return 32761;
    return (i * 7 + j * 13 + k * 29) % 41 - 15;
}

int Nearest(const VOL_STRUCT& v, int i, int j, int k) {
    const int s = v.data->GetValue(i, j, k);
    return s <= 32760 ? s : kSkipped;
}

int Interpolated(const VOL_STRUCT& v, int i, int j, int k) {
    const double s = v.data->GetValue(float(i), float(j), float(k));
    return s <= 32760.0 ? int(std::trunc(s)) : kSkipped;
}

class Projection : public ::testing::Test {
  protected:
    StdRecordingDialogHandler dialogs;
};

TEST_F(Projection, EveryBlockKeepsTheMaximumAndItsDepthOfEachRay) {
    struct Shape {
        unsigned int x, y, z;
    };
    for (const Shape& shape : {Shape{5, 4, 3}, Shape{3, 5, 2}})
        for (int volumePlan : {1, 2, 3, 0}) {
            const auto v = MakeVolume({shape.x, shape.y, shape.z, 1, 1, 1, volumePlan, "CT"}, Mixed, true);
            for (int plan : {1, 2, 3}) {
                const std::string what =
                    "plan " + std::to_string(plan) + " from " + std::to_string(volumePlan);
                for (bool interpolate : {false, true}) {
                    const auto mip = v->GetMIPImage(plan, interpolate, false);
                    ASSERT_TRUE(mip) << what;
                    // max(X, Y) natively, else round(E / s): max(X, Z) through y, max(Y, Z) through x.
                    const int through = ThroughAxis(plan, volumePlan);
                    const unsigned int side = through == 2   ? std::max(shape.x, shape.y)
                                              : through == 1 ? std::max(shape.x, shape.z)
                                                             : std::max(shape.y, shape.z);
                    EXPECT_EQ(mip->Data->GetNbOfCols(), side) << what;
                    // The own plane reads stored voxels whatever the flag.
                    const bool resampled = interpolate && plan != volumePlan;
                    auto sample = [&](int i, int j, int k) {
                        return resampled ? Interpolated(*v, i, j, k) : Nearest(*v, i, j, k);
                    };
                    ExpectRays(*v, *mip, plan, sample, MaxOf,
                               what + (interpolate ? " interpolated" : " nearest"));
                    EXPECT_EQ(mip->GetHeaderAddress()->imageNumber, 0);
                    EXPECT_EQ(mip->GetHeaderAddress()->maximum, mip->Data->GetMax());
                }
                // Equal maxima: the last visited wins, so the highest index where the loop runs up
                // and the lowest where it runs down.
                const auto depth = v->GetMIPZBufferImage(plan);
                ASSERT_TRUE(depth) << what;
                ExpectRays(
                    *v, *depth, plan, [&](int i, int j, int k) { return Nearest(*v, i, j, k); }, DepthOf,
                    "depth " + what);
                const auto count = v->GetMIPImageFromBinaryVolume(plan, false);
                ASSERT_TRUE(count) << what;
                ExpectRays(
                    *v, *count, plan, [&](int i, int j, int k) { return int(v->data->GetValue(i, j, k)); },
                    [](const Ray& ray) {
                        int n = 0;
                        for (const auto& s : ray) n += s.first == 32761;  // 32767 and 32760 never count
                        return n;
                    },
                    "binary " + what);
            }
        }
    // A tie on every ray: the depth of a constant volume tells the visiting order of each block.
    struct Case {
        int plan, volumePlan, depth;
    };
    for (const Case& c : {Case{1, 1, 2}, Case{1, 2, 0}, Case{1, 3, 0}, Case{3, 1, 3}, Case{3, 2, 4},
                          Case{2, 1, 4}, Case{2, 3, 4}}) {
        const auto flat = MakeVolume({5, 4, 3, 1, 1, 1, c.volumePlan, "CT"}, [](int, int, int) { return 9; });
        const auto depth = flat->GetMIPZBufferImage(c.plan);
        ASSERT_TRUE(depth);
        EXPECT_EQ(Pixel(*depth, 0, 0), c.depth) << c.plan << " from " << c.volumePlan;
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Projection, TheImageCoversTheVolumeAtItsPixelSize) {
    // Coronal from axial, X = Z = 100, vx = 1, vz = 0.5: s = 0.5, side round(100 / 0.5) = 200, so
    // each x position 0, 0.5 .. 99 has its own column.
    const auto v =
        MakeVolume({100, 2, 100, 1, 1, 0.5, 1, "CT"}, [](int i, int j, int) { return i + 200 * j; });
    const auto mip = v->GetMIPImage(3, false, false);
    ASSERT_TRUE(mip);
    ASSERT_EQ(mip->Data->GetNbOfCols(), 200u);
    EXPECT_EQ(mip->GetColPixelSize(), 0.5);
    for (unsigned int c = 0; c < 200; ++c) EXPECT_EQ(Pixel(*mip, c, 0), c < 199 ? (c + 1) / 2 + 200 : 0) << c;
    const auto count = v->GetMIPImageFromBinaryVolume(3, false);
    EXPECT_EQ(count->Data->GetNbOfCols(), 200u);
    const auto depth = v->GetMIPZBufferImage(3);
    EXPECT_EQ(depth->Data->GetNbOfCols(), 200u);
    EXPECT_EQ(Pixel(*depth, 198, 0), 1);
}

TEST_F(Projection, ThroughStepsAndTheDepthOfEveryLayer) {
    // vy = 1, vz = 3, Y = 11: with stepFromZ axial from other samples y = 10, 7, 4, 1 and coronal
    // from axial y = 0, 3, 6, 9. The depth image steps by vy and finds every layer.
    struct Case {
        int plan, volumePlan;
        std::vector<int> sampled;
    };
    const Case cases[] = {{1, 3, {10, 7, 4, 1}}, {3, 1, {0, 3, 6, 9}}};
    for (const Case& c : cases)
        for (int layer = 0; layer < 11; ++layer) {
            const auto v = MakeVolume({3, 11, 3, 1, 1, 3, c.volumePlan, "MR"},
                                      [&](int, int j, int) { return j == layer ? 50 : -3; });
            dialogs.Clear();
            const auto mip = v->GetMIPImage(c.plan, false, true);
            ASSERT_TRUE(mip);
            const bool sampled = std::find(c.sampled.begin(), c.sampled.end(), layer) != c.sampled.end();
            EXPECT_EQ(Pixel(*mip, 0, 0), sampled ? 50 : 0) << c.plan << " layer " << layer;
            EXPECT_EQ(mip->GetSliceThickness(), 3.0);
            ASSERT_EQ(dialogs.waitBars.size(), 1u);
            EXPECT_EQ(dialogs.waitBars[0]->title, "Génération du MIP");
            EXPECT_EQ(dialogs.waitBars[0]->maximum, 15);  // 3 steps
            EXPECT_FALSE(dialogs.waitBars[0]->alive);

            const auto depth = v->GetMIPZBufferImage(c.plan);
            ASSERT_TRUE(depth);
            EXPECT_EQ(Pixel(*depth, 0, 0), layer) << c.plan;
            EXPECT_EQ(depth->GetSliceThickness(), 1.0);
        }
    // No sample on a ray: depth 0; all negative: the index of the largest.
    const auto v = MakeVolume({2, 1, 4, 1, 1, 1, 1, "CT"},
                              [](int i, int, int k) { return i == 0 ? 32761 : -10 + k % 3; });
    const auto depth = v->GetMIPZBufferImage(1);
    EXPECT_EQ(Pixel(*depth, 0, 0), 0);
    EXPECT_EQ(Pixel(*depth, 1, 0), 2);
    const auto mip = v->GetMIPImage(1, false, false);
    EXPECT_EQ(Pixel(*mip, 1, 0), 0);
}

TEST_F(Projection, MaskedProjectionTakesOnlySamplesInsideTheMask) {
    const VolumeShape shape = {5, 4, 3, 1, 1, 1, 1, "CT"};
    const auto v = MakeVolume(shape, Mixed, true);
    const StdTimeSource previous = Std_SetCurrentTimeSource([] { return STD_TIME(12, 34, 56, 78); });
    struct Case {
        const char* name;
        unsigned int x, y, z;
        std::function<int(int, int, int)> mask;
    };
    auto ones = [](int, int, int) { return 1; };
    const Case cases[] = {
        {"zeros", 5, 4, 3, [](int, int, int) { return 0; }},
        {"ones", 5, 4, 3, ones},
        {"itself", 5, 4, 3, Mixed},
        {"-1 and 32761 inside", 5, 4, 3,
         [](int i, int j, int) { return (i + j) % 3 == 0 ? 0 : (i % 2 ? -1 : 32761); }},
        {"fewer slices", 5, 4, 2, ones},
        {"larger", 7, 6, 5,
         [](int i, int j, int k) { return (i < 5 && j < 4 && k < 3) ? (i + j + k) % 2 : 1; }},
        {"narrower", 3, 4, 3, ones},
    };
    for (const Case& c : cases) {
        const auto mask = MakeVolume({c.x, c.y, c.z, 2, 2, 2, 3, "MR"}, c.mask);
        auto inside = [&](int i, int j, int k) {
            return unsigned(i) < c.x && unsigned(j) < c.y && unsigned(k) < c.z && c.mask(i, j, k) != 0;
        };
        for (int plan : {1, 2, 3})
            for (bool interpolate : {false, true}) {
                const std::string what =
                    std::string(c.name) + " plan " + std::to_string(plan) + (interpolate ? " i" : " n");
                const auto image = v->GetMIPImage(plan, interpolate, false, mask.get());
                const auto plain = v->GetMIPImage(plan, interpolate, false);
                ASSERT_TRUE(image && plain) << what;
                ExpectRays(
                    *v, *image, plan,
                    [&](int i, int j, int k) {
                        if (!inside(i, j, k)) return kSkipped;
                        return interpolate && plan != 1 ? Interpolated(*v, i, j, k) : Nearest(*v, i, j, k);
                    },
                    MaxOf, what);
                // The header is the unmasked image's, whatever the mask.
                const DCM_HEADER& h = *image->GetHeaderAddress();
                const DCM_HEADER& u = *plain->GetHeaderAddress();
                EXPECT_EQ(image->GetImagePosition().x, plain->GetImagePosition().x) << what;
                EXPECT_EQ(image->GetImagePosition().z, plain->GetImagePosition().z) << what;
                EXPECT_EQ(image->GetColPixelSize(), plain->GetColPixelSize());
                EXPECT_STREQ(h.patientName, "DOE^JANE");
                EXPECT_STREQ(h.patientSex, "F");
                EXPECT_EQ(h.seriesNumber, 24910);
                EXPECT_EQ(h.acquisitionNumber, 24910);
                EXPECT_EQ(u.seriesNumber, 24910);
                EXPECT_EQ(h.imageNumber, 0);
            }
    }
    Std_SetCurrentTimeSource(previous);
}

TEST_F(Projection, BinaryCountsAndOneSliceVolumes) {
    // 4 x 2 x 3, every voxel marked: 3 in rows 0 and 1 of a 4 x 4 square, 0 below; ultrasound alike.
    for (const char* modality : {"CT", "US"}) {
        const auto v = MakeVolume({4, 2, 3, 0.5, 0.8, 2, 1, modality}, [](int, int, int) { return 32761; });
        const auto image = v->GetMIPImageFromBinaryVolume(1, true);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->Data->GetNbOfCols(), 4u);
        ASSERT_EQ(image->Data->GetNbOfRows(), 4u);
        for (unsigned int r = 0; r < 4; ++r)
            for (unsigned int c = 0; c < 4; ++c) EXPECT_EQ(Pixel(*image, c, r), r < 2 ? 3 : 0);
        EXPECT_EQ(image->GetColPixelSize(), 0.5);
        if (modality[0] == 'C') {
            EXPECT_EQ(image->GetSliceThickness(), 2.0);
        }
        // One past the last slice.
        EXPECT_NEAR(image->GetImagePosition().z, 6.0, 1e-12);
    }
    // One slice is projected, not refused, in its own plane and across.
    const auto one =
        MakeVolume({3, 2, 1, 1, 1, 1, 1, "CT"}, [](int i, int, int) { return i == 1 ? 32761 : 5; });
    for (int plan : {1, 3}) {
        const auto image = one->GetMIPImageFromBinaryVolume(plan, false);
        ASSERT_TRUE(image) << plan;
        EXPECT_EQ(Pixel(*image, 1, 0), plan == 1 ? 1 : 2);  // across: both rows of column 1
        EXPECT_EQ(Pixel(*image, 0, 0), 0);
    }
    EXPECT_TRUE(dialogs.messages.empty());
    // vy = 1, vz = 0.5, Y = 3, stepFromZ: y at 0, 0.5, 1, 1.5, 2 reads rows 0, 1, 1, 2, 2.
    for (int row = 0; row < 3; ++row) {
        const auto v =
            MakeVolume({2, 3, 2, 1, 1, 0.5, 1, "CT"}, [&](int, int j, int) { return j == row ? 32761 : 0; });
        dialogs.Clear();
        const auto image = v->GetMIPImageFromBinaryVolume(3, true);
        ASSERT_TRUE(image);
        EXPECT_EQ(Pixel(*image, 0, 0), row == 0 ? 1 : 2) << row;
        EXPECT_EQ(dialogs.waitBars[0]->maximum, 20);  // 4 steps
    }
}

TEST_F(Projection, VolumesThatCannotBeProjectedGiveNullBeforeAnythingIsMade) {
    const double nan = std::nan("");
    const VolumeShape shapes[] = {
        {4, 3, 3, 0, 1, 1, 1, "CT"},   {4, 3, 3, 1, -1, 1, 1, "CT"},       {4, 3, 3, 1, 1, 0, 1, "CT"},
        {4, 3, 3, nan, 1, 1, 1, "CT"}, {4, 3, 3, 1, 1, INFINITY, 1, "CT"}, {4, 3, 1, 1, 1, 1, 1, "CT"},
    };
    for (const VolumeShape& s : shapes) {
        const auto v = MakeVolume(s, Index);
        const bool oneSlice = s.z == 1;
        for (int plan : {1, 2}) {
            dialogs.Clear();
            EXPECT_FALSE(v->GetMIPImage(plan, false, false));
            EXPECT_FALSE(v->GetMIPImage(plan, true, true, v.get()));
            EXPECT_FALSE(v->GetMIPZBufferImage(plan));
            EXPECT_EQ(v->GetMIPImageFromBinaryVolume(plan, false) != nullptr, oneSlice);
            EXPECT_EQ(dialogs.messages.size(), oneSlice ? 3u : 4u);
            EXPECT_TRUE(dialogs.messages.empty() || dialogs.messages[0].text == kNotTomographic);
            EXPECT_EQ(dialogs.waitBars.size(), oneSlice ? 1u : 0u);
        }
    }
    dialogs.Clear();
    const auto v = MakeVolume({4, 3, 3, 1, 1, 1, 1, "CT"}, Index);
    VOL_STRUCT shell;
    EXPECT_FALSE(v->GetMIPImage(1, false, false, nullptr));
    EXPECT_FALSE(v->GetMIPImage(1, false, false, &shell));
    EXPECT_FALSE(shell.GetMIPImage(1, false, false));
    EXPECT_FALSE(shell.GetMIPImageFromBinaryVolume(1, false));
    EXPECT_FALSE(shell.GetMIPZBufferImage(1));
    EXPECT_TRUE(dialogs.waitBars.empty());
    // A plane outside 1 .. 3 other than the volume's: null, no message.
    EXPECT_FALSE(v->GetMIPImage(4, false, false));
    EXPECT_FALSE(v->GetMIPImageFromBinaryVolume(0, false));
    EXPECT_FALSE(v->GetMIPZBufferImage(5));
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
