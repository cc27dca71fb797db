// Grey-level volumes from free-hand ultrasound frames: geometry and refusals of the constructor,
// its dumps, bin and hole filling, nearest-frame filling, the per-voxel rules fed hand-worked
// numbers, the sphere sampler, and whole reconstructions of a smooth phantom and a cylinder.
#include <Dicom/dcm_data.h>
#include <Maths/mth_matrix.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "contour_test_util.h"
#include "ultrasound_test_util.h"

namespace {

namespace fs = std::filesystem;

// An axial ultrasound frame at (x, y, z) with pixel spacing s and pixels value(column, row).
std::unique_ptr<DCM_STRUCT> Frame(int columns, int rows, double x, double y, double z, double s,
                                  const std::function<int(int, int)>& value) {
    SliceGeometry g;
    g.position[0] = x, g.position[1] = y, g.position[2] = z;
    g.rowPixelSize = g.colPixelSize = s;
    return MakeSlice("US", columns, rows, g, value);
}

// The smooth phantom sampled by the frames.
double Phantom(double x, double y, double z) {
    return 100.0 + 50.0 * std::sin(x / 7.0) * std::cos(y / 5.0) + z;
}

// An axial sweep of `count` frames of n x n pixels of spacing s, one every `step` mm from z = 0,
// holding the phantom.
std::vector<std::unique_ptr<DCM_STRUCT>> Sweep(int count, int n, double s, double step) {
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    for (int f = 0; f < count; ++f) {
        const double z = f * step;
        frames.push_back(Frame(n, n, 0, 0, z, s, [=](int c, int r) {
            return static_cast<int>(std::lround(Phantom(c * s, r * s, z)));
        }));
    }
    return frames;
}

// An axial sweep through a cylinder of radius 5 mm around the z axis through (12, 12): 200 inside,
// 20 outside; frames of 24 x 24 pixels of 1 mm, one per mm from z = 0.
std::vector<std::unique_ptr<DCM_STRUCT>> Cylinder(int count) {
    std::vector<std::unique_ptr<DCM_STRUCT>> frames;
    for (int f = 0; f < count; ++f)
        frames.push_back(Frame(24, 24, 0, 0, f, 1.0, [](int c, int r) {
            return std::hypot(c - 12.0, r - 12.0) <= 5.0 ? 200 : 20;
        }));
    return frames;
}

int CountWaitBars(const StdRecordingDialogHandler& d, const std::string& title) {
    int n = 0;
    for (const auto& w : d.waitBars) n += w->title == title ? 1 : 0;
    return n;
}

fs::path TempFolder(const char* tag) {
    const fs::path p =
        fs::temp_directory_path() / (std::string("kestrano_us_") + tag + "_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(UltrasoundVolume, GeometryOfTwoFrames) {
    StdRecordingDialogHandler dialogs;
    // Pixel spacing 0.5 mm, 8 x 6 pixels; the frames' pixels span z 0 .. 11 mm.
    auto a = Frame(8, 6, 3, 4, 0, 0.5, [](int c, int r) { return c + r; });
    auto b = Frame(8, 6, 3, 4, 11, 0.5, [](int c, int r) { return c * r; });
    // A text filling its whole field, without terminator.
    const std::string longName(sizeof a->GetHeaderAddress()->institution, 'N');
    std::memcpy(a->GetHeaderAddress()->institution, longName.data(), longName.size());
    const std::vector<DCM_STRUCT*> frames = {a.get(), b.get()};
    const int before = VOL_STRUCT::globalhandle;
    VOL_STRUCT vol(&frames, 1, false, 1, 2);
    ASSERT_TRUE(vol.header && vol.data && vol.surface);
    EXPECT_EQ(vol.GetHandle(), before + 1);
    EXPECT_EQ(vol.GetModality(), 4);
    EXPECT_FALSE(vol.MultiFrame);
    const VOL_HEADER& h = *vol.header;
    EXPECT_EQ(h.plan, 1);
    EXPECT_EQ(h.seriesNumber, 0);
    EXPECT_FALSE(h.fuzzy);
    EXPECT_EQ(Vol_HeaderText(h.patientName), "PHANTOM^DISC");
    EXPECT_EQ(Vol_HeaderText(h.institution), longName.substr(0, sizeof h.institution));
    EXPECT_POINT(h.voxelSize, 0.5, 0.5, 5.0);  // (11 - 1) / 2
    EXPECT_POINT(h.upperLeft, 3 - 10.0, 4 - 10.0, -5.0);
    EXPECT_POINT(h.lowerRight, 3 + 3.5 + 10.0, 4 + 2.5 + 10.0, 16.0);
    // Sizes trunc(extent / size) + 1.
    EXPECT_EQ(vol.data->GetXSize(), static_cast<unsigned>(23.5 / 0.5) + 1);
    EXPECT_EQ(vol.data->GetYSize(), static_cast<unsigned>(22.5 / 0.5) + 1);
    EXPECT_EQ(vol.data->GetZSize(), static_cast<unsigned>(21.0 / 5.0) + 1);
    // z 0 lies on the first frame: voxel (6 + 20, 2 + 20, 1) sits at (6 x 0.5 + 3, 4 + 1, 0).
    EXPECT_EQ(vol.data->GetValue(26, 22, 1), 6 + 2);
    EXPECT_EQ(vol.data->GetValue(26, 22, 3), 6 * 2);  // z 10 lies nearer the second frame

    // A tilted pair: the axes are the plain means, not normalised, and their cross product.
    SliceGeometry g;
    g.row[0] = std::cos(0.5), g.row[2] = std::sin(0.5);
    g.position[2] = 20;
    auto c = MakeSlice("US", 8, 6, g, [](int, int) { return 1; });
    const std::vector<DCM_STRUCT*> tilted = {a.get(), c.get()};
    VOL_STRUCT t(&tilted, 1, false, 1, 2);
    ASSERT_TRUE(t.header);
    const double rx = (1 + std::cos(0.5)) / 2, rz = std::sin(0.5) / 2;
    EXPECT_POINT(t.header->axes[0], rx, 0.0, rz);
    EXPECT_POINT(t.header->axes[1], 0.0, 1.0, 0.0);
    EXPECT_POINT(t.header->axes[2], -rz, 0.0, rx);
}

TEST(UltrasoundVolume, RefusalsGiveAnEmptyShell) {
    StdRecordingDialogHandler dialogs;
    auto a = Frame(8, 6, 0, 0, 0, 1.0, [](int, int) { return 5; });
    auto b = Frame(8, 6, 0, 0, 0.5, 1.0, [](int, int) { return 5; });
    auto far = Frame(8, 6, 0, 0, 30, 1.0, [](int, int) { return 5; });
    const std::vector<DCM_STRUCT*> empty;
    const std::vector<DCM_STRUCT*> nullFirst = {nullptr, a.get()};
    const std::vector<DCM_STRUCT*> one = {a.get()};
    const std::vector<DCM_STRUCT*> coplanar = {a.get(), a.get()};
    const std::vector<DCM_STRUCT*> thin = {a.get(), b.get()};  // 0.5 mm of z extent
    const std::vector<DCM_STRUCT*> nullLater = {a.get(), far.get(), nullptr};
    struct Case {
        const char* what;
        const std::vector<DCM_STRUCT*>* frames;
        int mode;
        bool filter;
    };
    for (const Case& c : std::vector<Case>{{"null list", nullptr, 0, false},
                                           {"empty", &empty, 0, false},
                                           {"null first", &nullFirst, 0, false},
                                           {"null later", &nullLater, 1, false},
                                           {"one frame", &one, 0, false},
                                           {"coplanar", &coplanar, 3, false},
                                           {"thin", &thin, 1, true}}) {
        dialogs.Clear();
        const int before = VOL_STRUCT::globalhandle;
        VOL_STRUCT vol(c.frames, c.mode, c.filter, 2, 2);
        EXPECT_FALSE(vol.header || vol.data || vol.surface) << c.what;
        EXPECT_EQ(vol.GetHandle(), 0) << c.what;
        EXPECT_EQ(VOL_STRUCT::globalhandle, before) << c.what;
        EXPECT_TRUE(dialogs.messages.empty() || c.frames == &one || c.frames == &coplanar) << c.what;
    }
    EXPECT_EQ(a->Data->GetValue(3u, 3u), 5);
}

TEST(UltrasoundVolume, ModesAndFilteredCopies) {
    StdRecordingDialogHandler dialogs;
    auto frames = Cylinder(6);
    // Speckle on the frames, so that the filter has something to change.
    for (auto& f : frames)
        for (unsigned r = 0; r < 24; ++r)
            for (unsigned c = 0; c < 24; ++c)
                f->Data->SetValue(c, r,
                                  int32_t{f->Data->GetValue(c, r) + static_cast<int>((c * 7 + r * 13) % 11)});
    const auto list = Raw(frames);
    std::vector<std::vector<int32_t>> before;
    for (auto* f : list)
        before.emplace_back(f->Data->GetIDataAddress(), f->Data->GetIDataAddress() + 24 * 24);

    struct Case {
        int mode;
        int holePasses;
    };
    for (const Case& c : std::vector<Case>{{0, 30}, {2, 30}, {8, 1}, {-1, 1}}) {
        dialogs.Clear();
        VOL_STRUCT vol(&list, c.mode, false, 1, 1);
        ASSERT_TRUE(vol.data) << c.mode;
        EXPECT_EQ(CountWaitBars(dialogs, "Reconstruction du Volume en cours (2/2)"), c.holePasses) << c.mode;
        EXPECT_EQ(CountWaitBars(dialogs, "Reconstruction du Volume en cours (1/2)"), 1) << c.mode;
    }
    // Mode 8 is mode 0 with a single hole pass: the same as bin filling and one pass by hand.
    VOL_STRUCT eight(&list, 8, false, 1, 1);
    VOL_STRUCT zero(&list, 0, false, 1, 1);
    ASSERT_TRUE(eight.data && zero.data);
    zero.data->Init(-1);
    zero.Vol_UltrasoundInterpolPNNBinFilling(&list);
    zero.Vol_UltrasoundInterpolPNNHoleFilling(&list, 1);
    const size_t n = size_t{zero.data->GetXSize()} * zero.data->GetYSize() * zero.data->GetZSize();
    EXPECT_TRUE(std::equal(zero.data->GetIDataAddress(), zero.data->GetIDataAddress() + n,
                           eight.data->GetIDataAddress()));

    dialogs.Clear();
    VOL_STRUCT filtered(&list, 1, true, 2, 1);
    ASSERT_TRUE(filtered.data);
    EXPECT_EQ(CountWaitBars(dialogs, "Filtrage des images..."), 1);
    for (size_t f = 0; f < list.size(); ++f)
        EXPECT_TRUE(std::equal(before[f].begin(), before[f].end(), list[f]->Data->GetIDataAddress())) << f;
    // The filtered reconstruction differs from the plain one somewhere (the copies were used).
    VOL_STRUCT plain(&list, 1, false, 2, 1);
    const size_t m = size_t{plain.data->GetXSize()} * plain.data->GetYSize() * plain.data->GetZSize();
    EXPECT_FALSE(std::equal(plain.data->GetIDataAddress(), plain.data->GetIDataAddress() + m,
                            filtered.data->GetIDataAddress()));
}

TEST(UltrasoundVolume, DumpsOnlyIntoTheSetFolder) {
    StdRecordingDialogHandler dialogs;
    auto a = Frame(4, 3, 1, 2, 0, 0.5, [](int, int) { return 1; });
    auto b = Frame(5, 3, 1, 2, 4, 0.5, [](int, int) { return 2; });
    const std::vector<DCM_STRUCT*> frames = {a.get(), b.get()};
    const char* names[] = {"points_extremes_volume.txt",
                           "coins_volume.txt",
                           "points_UL.txt",
                           "points_UR.txt",
                           "points_BR.txt",
                           "points_BL.txt",
                           "points3D.txt"};
    const fs::path folder = TempFolder("dump");
    const fs::path cwd = fs::current_path();
    fs::current_path(folder);  // where a dump without folder would land
    {
        VOL_STRUCT vol(&frames, 1, false, 1, 1);
        ASSERT_TRUE(vol.data);
    }
    EXPECT_TRUE(fs::is_empty(folder));
    VOL_STRUCT::SetUltrasoundDumpFolder(folder.string());
    VOL_STRUCT vol(&frames, 1, false, 1, 1);
    VOL_STRUCT::SetUltrasoundDumpFolder("");
    fs::current_path(cwd);
    auto lines = [&](const char* name) {
        std::ifstream in(folder / name);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    for (const char* name : names) EXPECT_TRUE(fs::exists(folder / name)) << name;
    // One line per pixel, row by row; the corner files use the first frame's sizes.
    const auto all = lines("points3D.txt");
    ASSERT_EQ(all.size(), 12u + 15u);
    EXPECT_EQ(all[0], "1.0000 2.0000 0.0000");
    EXPECT_EQ(all[1], "1.5000 2.0000 0.0000");
    EXPECT_EQ(all[12 + 5], "1.0000 2.5000 4.0000");
    EXPECT_EQ(lines("points_UR.txt"),
              (std::vector<std::string>{"2.5000 2.0000 0.0000", "2.5000 2.0000 4.0000"}));
    EXPECT_EQ(lines("points_BR.txt"),
              (std::vector<std::string>{"2.5000 3.0000 0.0000", "2.5000 3.0000 4.0000"}));
    EXPECT_EQ(lines("points_BL.txt"),
              (std::vector<std::string>{"1.0000 3.0000 0.0000", "1.0000 3.0000 4.0000"}));
    EXPECT_EQ(lines("points_UL.txt"),
              (std::vector<std::string>{"1.0000 2.0000 0.0000", "1.0000 2.0000 4.0000"}));
    EXPECT_EQ(lines("points_extremes_volume.txt"),
              (std::vector<std::string>{"-9.0000 -8.0000 -5.0000", "13.0000 13.0000 9.0000"}));
    const auto corners = lines("coins_volume.txt");
    ASSERT_EQ(corners.size(), 8u);
    EXPECT_EQ(corners[0], "-9.0000 -8.0000 -5.0000");
    // xe = (X - 1) x 0.5 with X = trunc(22 / 0.5) + 1; ze = (Z - 1) x 1.5 with Z = trunc(14 / 1.5) + 1.
    EXPECT_EQ(corners[6], "13.0000 13.0000 8.5000");
    fs::remove_all(folder);
}

TEST(UltrasoundVolume, BinFilling) {
    StdRecordingDialogHandler dialogs;
    // Whole-number coordinates: one corner, written only while empty.
    auto whole = Frame(2, 2, 2, 3, 4, 1.0, [](int c, int r) { return 10 + c + 2 * r; });
    auto vol = Grid(6, 6, 6, -1);
    vol->data->SetValue(3, 3, 4, 77);
    std::vector<DCM_STRUCT*> frames = {whole.get()};
    vol->Vol_UltrasoundInterpolPNNBinFilling(&frames);
    EXPECT_EQ(vol->data->GetValue(2, 3, 4), 10);
    EXPECT_EQ(vol->data->GetValue(3, 3, 4), 77);
    EXPECT_EQ(vol->data->GetValue(2, 4, 4), 12);
    EXPECT_EQ(vol->data->GetValue(3, 4, 4), 13);
    EXPECT_EQ(vol->data->GetValue(2, 3, 5), -1);

    // Four pixels of one cell: the last empty corner each time, in the fixed order.
    auto cell = Frame(2, 2, 0.5, 0.5, 0.5, 0.1, [](int c, int r) { return 11 + c + 2 * r; });
    vol = Grid(3, 3, 3, -1);
    frames = {cell.get()};
    vol->Vol_UltrasoundInterpolPNNBinFilling(&frames);
    EXPECT_EQ(vol->data->GetValue(1, 1, 1), 11);
    EXPECT_EQ(vol->data->GetValue(1, 1, 0), 12);
    EXPECT_EQ(vol->data->GetValue(1, 0, 1), 13);
    EXPECT_EQ(vol->data->GetValue(1, 0, 0), 14);
    EXPECT_EQ(vol->data->GetValue(0, 1, 1), -1);

    // By mean: 10 then 15 leave 12, a third 20 leaves 16; off-grid points go to the far corner.
    std::vector<std::unique_ptr<DCM_STRUCT>> same;
    for (int v : {10, 15, 20}) same.push_back(Frame(2, 2, 2.5, 3.5, 4.5, 1.0, [v](int, int) { return v; }));
    vol = Grid(6, 6, 6, -1);
    frames = {same[0].get(), same[1].get()};
    vol->Vol_UltrasoundInterpolPNNBinFillingMoy(&frames);
    EXPECT_EQ(vol->data->GetValue(3, 4, 5), 12);
    frames = {same[2].get()};
    vol->Vol_UltrasoundInterpolPNNBinFillingMoy(&frames);
    EXPECT_EQ(vol->data->GetValue(3, 4, 5), 16);
    EXPECT_EQ(vol->data->GetValue(2, 3, 4), -1);
}

TEST(UltrasoundVolume, HoleWindows) {
    StdRecordingDialogHandler dialogs;
    // One row of voxels along x.
    struct Case {
        std::vector<int> row;
        int x, n;
        float mean;
    };
    for (const Case& c : std::vector<Case>{
             {{-1, 10, 1000, 1000, 1000, 1000}, 0, 3, 10.0f},  // the border looks at x 0 and 1 only
             {{4, -1, 8, 12, 1000, 1000}, 1, 2, 8.0f},         // lower end at 0, not an empty window
             {{2, 4, 6, 8, -1, 10}, 4, 3, 7.0f},               // no outside position counted as 0
             {{-1, -1, -1, -1, -1, -1}, 2, 2, -1.0f}}) {       // nothing to average
        auto vol = Grid(6, 1, 1, -1);
        for (int i = 0; i < 6; ++i) vol->data->SetValue(i, 0, 0, c.row[static_cast<size_t>(i)]);
        EXPECT_FLOAT_EQ(vol->GetNeighboors(c.x, 0, 0, c.n), c.mean) << c.x;
    }
    // An empty window keeps -1 for the next pass; the pass fills in place.
    auto vol = Grid(4, 1, 1, -1);
    vol->Vol_UltrasoundInterpolPNNHoleFilling(nullptr, 1);
    EXPECT_EQ(vol->data->GetValue(2, 0, 0), -1);
    vol->data->SetValue(0, 0, 0, 9);
    vol->Vol_UltrasoundInterpolPNNHoleFilling(nullptr, 1);
    EXPECT_EQ(vol->data->GetValue(1, 0, 0), 9);
    EXPECT_EQ(vol->data->GetValue(3, 0, 0), 9);

    // SM: the median of every value of the window, 40 of them: 1 .. 40 -> 20.5.
    auto sm = Grid(5, 5, 5, -1);
    int v = 0;
    for (int k = 0; k < 5 && v < 40; ++k)
        for (int j = 0; j < 5 && v < 40; ++j)
            for (int i = 0; i < 5 && v < 40; ++i)
                if (!(i == 2 && j == 2 && k == 2)) sm->data->SetValue(i, j, k, ++v);
    EXPECT_DOUBLE_EQ(sm->GetNeighboorsSM(2, 2, 2, 2), 20.5);
    auto pair = Grid(3, 1, 1, -1);
    pair->data->SetValue(0, 0, 0, 3);
    pair->data->SetValue(2, 0, 0, 10);
    pair->Vol_UltrasoundInterpolSMHoleFilling(nullptr, 1);
    EXPECT_EQ(pair->data->GetValue(1, 0, 0), 6);  // the median 6.5 truncated
    EXPECT_DOUBLE_EQ(Grid(3, 3, 3, -1)->GetNeighboorsSM(1, 1, 1, 1), 0.0);

    // DW holes: values 10, 20, 30 around the hole, median 20, picked at 2 mm (x voxel 2 mm).
    auto dw = Grid(3, 3, 3, -1, 2.0, 1.0, 1.0);
    dw->data->SetValue(0, 1, 1, 10);
    dw->data->SetValue(2, 1, 1, 20);
    dw->data->SetValue(1, 0, 1, 30);
    EXPECT_DOUBLE_EQ(dw->GetNeighboorsDW1(1, 1, 1, 1, 1.5, 3.0), 20.0 / 4.0);
    EXPECT_DOUBLE_EQ(dw->GetNeighboorsDW2(1, 1, 1, 1, 1.5, 3.0), 20.0 * (9.0 - 4.0));
    // No neighbour within the tolerance of an even median (6.5): the median itself.
    auto even = Grid(3, 1, 1, -1);
    even->data->SetValue(0, 0, 0, 3);
    even->data->SetValue(2, 0, 0, 10);
    EXPECT_DOUBLE_EQ(even->GetNeighboorsDW1(1, 0, 0, 1, 1.5, 2.0), 6.5);
    EXPECT_EQ(dw->Vol_UltrasoundInterpolDW1HoleFilling(nullptr, 1, 1.5, 3.0), 27 - 3);
    EXPECT_EQ(even->Vol_UltrasoundInterpolDW1HoleFilling(nullptr, 1, 1.5, 2.0), 1);
    EXPECT_EQ(even->data->GetValue(1, 0, 0), 6);
    auto none = Grid(3, 3, 3, -1);
    EXPECT_EQ(none->Vol_UltrasoundInterpolDW1HoleFilling(nullptr, 1, 1.5, 3.0), 27);
    none->Vol_UltrasoundInterpolDW2HoleFilling(nullptr, 1, 1.5, 3.0);
    EXPECT_EQ(none->data->GetValue(1, 1, 1), -1);
}

TEST(UltrasoundVolume, VoxelRulesOnHandWorkedSamples) {
    StdRecordingDialogHandler dialogs;
    EXPECT_EQ(Vol_UltrasoundVoxelSM({3, 9, 4, 10}), 6);
    EXPECT_EQ(Vol_UltrasoundVoxelSM({}), -1);
    // The walk marks distance entry 1 (in gathering order): dmin 0.5, dmax 100, w 25.375.
    EXPECT_EQ(Vol_UltrasoundVoxelDW1({10, 20, 30}, {0.5, 1.0, 1.5}), 12877);
    EXPECT_EQ(Vol_UltrasoundVoxelDW2({10, 20, 30}, {0.5, 1.0, 1.5}, 2.0), 75);
    EXPECT_EQ(Vol_UltrasoundVoxelDW2({10, 20, 30}, {0.0, 1.0, 1.5}, 2.0), 20);
    EXPECT_EQ(Vol_UltrasoundVoxelDW1({1000, 1000, 1000}, {10.0, 10.0, 10.0}), 32760);  // saturates
    EXPECT_EQ(Vol_UltrasoundVoxelDW1({}, {}), -1);
    // GWM: the lower middle value of an even count, at its first position.
    EXPECT_EQ(Vol_UltrasoundVoxelGWM({10, 40, 20, 30}, {1.0, 1.0, 0.8, 1.0}), 20);
    EXPECT_EQ(Vol_UltrasoundVoxelGWM({100, 90, 110}, {0.01, 1.0, 1.0}), 60);
    EXPECT_EQ(Vol_UltrasoundVoxelGWM({100, 90, 110}, {1.0, 1.0, 0.0}), 100);  // no weight at the centre
    EXPECT_EQ(Vol_UltrasoundVoxelGWM({77}, {0.001}), 77);
    EXPECT_EQ(Vol_UltrasoundVoxelGWM({}, {}), -1);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(UltrasoundVolume, SphereSampler) {
    StdRecordingDialogHandler dialogs;
    auto value = [](int c, int r) { return 1000 + 50 * c + r; };
    auto a = Frame(40, 40, 0, 0, 0, 0.5, value);
    auto b = Frame(40, 40, 0, 0, 2, 0.5, value);
    auto shifted = Frame(40, 40, 30, 0, 4, 0.5, value);
    MTH_MATRIX m(400, 4, MTH_TYPE_DOUBLE);
    std::vector<DCM_STRUCT*> frames = {a.get()};
    // Radius 2 over 0.5 mm pixels: a = b = 5, a 12 x 12 window from c0 - 6 to c0 + 5.
    EXPECT_EQ(Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE(10.1, 10.2, 1.0), &frames, 2.0, &m), 144);
    EXPECT_DOUBLE_EQ(m.Get(0, 0), 10.1);
    EXPECT_DOUBLE_EQ(m.Get(0, 2), 0.0);
    EXPECT_DOUBLE_EQ(m.Get(0, 3), value(20, 20));
    EXPECT_DOUBLE_EQ(m.Get(1, 3), value(14, 14));
    EXPECT_DOUBLE_EQ(m.Get(2, 3), value(14, 15));
    EXPECT_DOUBLE_EQ(m.Get(144, 3), value(25, 25));
    // Column 0 and the last column: the window stops at the image's first and before its last.
    EXPECT_EQ(Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE(0.2, 10, 0), &frames, 2.0, &m), 6 * 12);
    EXPECT_DOUBLE_EQ(m.Get(1, 3), value(0, 14));
    EXPECT_EQ(Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE(19.6, 10, 0), &frames, 2.0, &m), 6 * 12);
    EXPECT_DOUBLE_EQ(m.Get(72, 3), value(38, 25));
    // Inside the first frame, outside the second: 0, the first frame's rows written.
    m.SetZero();
    frames = {a.get(), shifted.get()};
    EXPECT_EQ(Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE(10, 10, 1), &frames, 2.0, &m), 0);
    EXPECT_DOUBLE_EQ(m.Get(0, 3), value(20, 20));
    // Two frames inside: each window complete after its projection sample.
    frames = {a.get(), b.get()};
    EXPECT_EQ(Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE(10, 10, 1.5), &frames, 2.0, &m),
              2 * 145 - 1);
    EXPECT_DOUBLE_EQ(m.Get(144, 3), value(25, 25));
    EXPECT_DOUBLE_EQ(m.Get(145, 2), 2.0);
    EXPECT_DOUBLE_EQ(m.Get(145, 3), value(20, 20));
    EXPECT_DOUBLE_EQ(m.Get(146, 3), value(14, 14));
    EXPECT_DOUBLE_EQ(m.Get(146, 2), 2.0);
    EXPECT_DOUBLE_EQ(m.Get(289, 3), value(25, 25));
    // A small matrix keeps what fits.
    MTH_MATRIX small(10, 4, MTH_TYPE_DOUBLE);
    EXPECT_EQ(Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE(10, 10, 1.5), &frames, 2.0, &small), 289);
    EXPECT_DOUBLE_EQ(small.Get(9, 3), value(14, 22));
}

TEST(UltrasoundVolume, AllPixelsInFrameColumnRowOrder) {
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    for (int f = 0; f < 3; ++f)
        owned.push_back(Frame(4, 3, f, 0, 2.0 * f, 0.5, [f](int c, int r) { return 100 * f + 10 * c + r; }));
    const auto frames = Raw(owned);
    VOL_STRUCT vol;
    MTH_MATRIX m(36, 4, MTH_TYPE_DOUBLE);
    vol.Get3DCoordinatesAndIntensities(&frames, &m);
    int s = 0;
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r, ++s) {
                EXPECT_DOUBLE_EQ(m.Get(s, 0), f + 0.5 * c) << s;
                EXPECT_DOUBLE_EQ(m.Get(s, 1), 0.5 * r) << s;
                EXPECT_DOUBLE_EQ(m.Get(s, 2), 2.0 * f) << s;
                EXPECT_DOUBLE_EQ(m.Get(s, 3), 100 * f + 10 * c + r) << s;
            }
    MTH_MATRIX small(5, 4, MTH_TYPE_DOUBLE);
    vol.Get3DCoordinatesAndIntensities(&frames, &small);
    EXPECT_DOUBLE_EQ(small.Get(4, 3), 11);
    // Volume coordinates: from the grid's corner along its axes.
    auto grid = Grid(2, 2, 2, 0);
    grid->header->upperLeft = MTH_3D_DOUBLE(-1, -2, -3);
    vol.Get3DCoordinatesAndIntensities(&frames, &m);
    MTH_MATRIX v(36, 4, MTH_TYPE_DOUBLE);
    grid->Get3DCoordinatesAndIntensitiesVolume(&frames, &v);
    EXPECT_DOUBLE_EQ(v.Get(35, 0), m.Get(35, 0) + 1);
    EXPECT_DOUBLE_EQ(v.Get(35, 2), m.Get(35, 2) + 3);
}

TEST(UltrasoundVolume, NearestFrameFilling) {
    StdRecordingDialogHandler dialogs;
    auto value = [](int c, int) { return 100 + c; };
    // Equidistant frames: the earlier one.
    auto low = Frame(4, 4, 0, 0, 0, 1.0, [](int, int) { return 10; });
    auto high = Frame(4, 4, 0, 0, 2, 1.0, [](int, int) { return 20; });
    auto vol = Grid(4, 4, 3, -1);
    std::vector<DCM_STRUCT*> frames = {high.get(), low.get()};
    vol->Vol_UltrasoundInterpolVNN(&frames);
    EXPECT_EQ(vol->data->GetValue(1, 1, 1), 20);
    EXPECT_EQ(vol->data->GetValue(1, 1, 0), 10);
    struct Case {
        double offset;  // frame origin along x
        int i;          // voxel column: u = i - offset
        int expected;
    };
    for (const Case& c :
         std::vector<Case>{{0.5, 0, 100}, {0.5, 4, 103}, {0.0, 4, 0}, {0.0, 3, 103}, {0.5, 5, 0}}) {
        auto f = Frame(4, 4, c.offset, 0, 0, 1.0, value);
        auto g = Grid(6, 4, 1, -1);
        frames = {f.get()};
        g->Vol_UltrasoundInterpolVNN(&frames);
        EXPECT_EQ(g->data->GetValue(c.i, 1, 0), c.expected) << c.offset << " " << c.i;
    }
    // No frame within 5000 mm: 0.
    auto remote = Frame(4, 4, 0, 0, 9000, 1.0, value);
    auto g = Grid(2, 2, 2, -1);
    frames = {remote.get()};
    g->Vol_UltrasoundInterpolVNN(&frames);
    EXPECT_EQ(g->data->GetValue(1, 1, 1), 0);
}

TEST(UltrasoundVolume, DenseSweepMatchesThePhantom) {
    StdRecordingDialogHandler dialogs;
    const double s = 0.2;
    auto owned = Sweep(21, 40, s, 0.5);  // 8 x 8 mm frames every 0.5 mm over 10 mm
    const auto frames = Raw(owned);
    VOL_STRUCT vol(&frames, 1, false, 1, 1);
    ASSERT_TRUE(vol.data);
    const VOL_HEADER& h = *vol.header;
    double sum = 0.0, lo = 1e9, hi = -1e9;
    long count = 0, empty = 0;
    for (unsigned k = 0; k < vol.data->GetZSize(); ++k)
        for (unsigned j = 0; j < vol.data->GetYSize(); ++j)
            for (unsigned i = 0; i < vol.data->GetXSize(); ++i) {
                const int v = vol.data->GetValue(i, j, k);
                empty += v == -1 ? 1 : 0;
                const double x = h.upperLeft.x + i * h.voxelSize.x, y = h.upperLeft.y + j * h.voxelSize.y,
                             z = h.upperLeft.z + k * h.voxelSize.z;
                if (x < 0 || y < 0 || z < 0 || x > 39 * s || y > 39 * s || z > 10.0) continue;
                const double p = Phantom(x, y, z);
                sum += std::fabs(v - p);
                lo = std::min(lo, p), hi = std::max(hi, p);
                ++count;
            }
    EXPECT_EQ(empty, 0);
    ASSERT_GT(count, 1000);
    EXPECT_LT(sum / count, 0.02 * (hi - lo)) << sum / count << " range " << hi - lo;
}

TEST(UltrasoundVolume, CylinderRebuiltByEveryMode) {
    StdRecordingDialogHandler dialogs;
    auto owned = Cylinder(12);
    const auto frames = Raw(owned);
    // Voxels well inside the cylinder and well outside it, within the frames' footprint. The frames
    // lie 1 mm apart and the slices 10 / 12 mm apart, so the bin-filling modes leave whole slices
    // to the hole passes, whose window means blend in a little of the far side of the edge.
    auto check = [](const VOL_STRUCT& vol, const char* what, int tolerance) {
        const VOL_HEADER& h = *vol.header;
        long inside = 0, outside = 0, wrong = 0;
        for (unsigned k = 0; k < vol.data->GetZSize(); ++k)
            for (unsigned j = 0; j < vol.data->GetYSize(); ++j)
                for (unsigned i = 0; i < vol.data->GetXSize(); ++i) {
                    const double x = h.upperLeft.x + i * h.voxelSize.x, y = h.upperLeft.y + j * h.voxelSize.y,
                                 z = h.upperLeft.z + k * h.voxelSize.z;
                    if (x < 2 || y < 2 || x > 21 || y > 21 || z < 1 || z > 10) continue;
                    const double d = std::hypot(x - 12.0, y - 12.0);
                    const int v = vol.data->GetValue(i, j, k);
                    if (d < 3.5) {
                        ++inside;
                        wrong += std::abs(v - 200) > tolerance ? 1 : 0;
                    } else if (d > 7.0) {
                        ++outside;
                        wrong += std::abs(v - 20) > tolerance ? 1 : 0;
                    }
                }
        EXPECT_GT(inside, 100) << what;
        EXPECT_GT(outside, 100) << what;
        EXPECT_EQ(wrong, 0) << what;
    };
    for (int mode : {0, 1, 2, 3}) {
        VOL_STRUCT vol(&frames, mode, false, 1, 1);
        ASSERT_TRUE(vol.data) << mode;
        check(vol, ("mode " + std::to_string(mode)).c_str(), mode == 0 || mode == 2 ? 20 : 0);
        EXPECT_GE(vol.data->GetMin(), 0) << mode;
        EXPECT_EQ(vol.data->GetMax(), 200) << mode;
    }
    // GWM on the same grid: plain medians away from the voxel centres.
    VOL_STRUCT gwm(&frames, 1, false, 1, 1);
    gwm.data->Init(-1);
    gwm.CalculVoxelIntensityGWM(&frames, 2.0 * gwm.GetZVoxelSize());
    check(gwm, "GWM", 0);
    EXPECT_EQ(gwm.data->GetValue(0u, 0u, 0u), -1);  // the margin projects outside the frames
    // DW1 and DW2 scale the medians by their distance factors: never empty inside the footprint.
    for (int mode : {4, 5}) {
        VOL_STRUCT vol(&frames, mode, false, 1, 1);
        ASSERT_TRUE(vol.data) << mode;
        EXPECT_GT(vol.data->GetMax(), 0) << mode;
    }
}
