#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_deformable_surface.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "deformable_test_util.h"
#include "voxelmill_test_util.h"

namespace {

const std::vector<std::pair<double, double>> kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Placement on the volume: millimetres to voxels, slices at 0.1 + k x step in single precision,
// eigenvalues as standard deviations, eigenvectors row by row; the slice lists and the flat list
// share their points.
TEST(DeformableSurfaceModel, PlacesTheMeanShapeOnTheVolume) {
    StdRecordingDialogHandler dialogs;
    SurfaceTempDir dir;
    const ShapeModelFiles files(dir, {{{2, 4}, {6, 4}, {6, 8}}, {{2, 4}, {6, 4}, {4, 10}}}, {-4.0, 9.0},
                                {{1, 2},
                                 {3, 4},
                                 {5, 6},
                                 {7, 8},
                                 {9, 10},
                                 {11, 12},
                                 {13, 14},
                                 {15, 16},
                                 {17, 18},
                                 {19, 20},
                                 {21, 22},
                                 {23, 24},
                                 {25, 26},
                                 {27, 28},
                                 {29, 30},
                                 {31, 32},
                                 {33, 34},
                                 {35, 36}});
    struct Case {
        const char* name;
        double voxel;  // x and y voxel size, mm
        double scale;  // expected divisor of x and y
    };
    const Case cases[] = {{"2 mm voxels", 2.0, 2.0}, {"0.01 mm keeps millimetres", 0.01, 1.0}};
    for (const Case& c : cases) {
        auto vol = MakeVolume(8, 8, 12, [](int i, int, int) { return 100 * (i > 3); });
        vol->SetXVoxelSize(c.voxel);
        vol->SetYVoxelSize(c.voxel);
        vol->SetModality(2);
        VPG_DEFORMABLE_SURFACE s(files.mean.c_str(), files.values.c_str(), files.vectors.c_str(), vol.get(),
                                 10, 20);
        ASSERT_EQ(s.GetnbImages(), 2) << c.name;
        ASSERT_EQ(s.GetnbPts(), 3) << c.name;
        EXPECT_EQ(s.GetnbTotalPts(), 6u) << c.name;
        ASSERT_EQ(s.GetContour()->size(), 6u) << c.name;
        const std::vector<MTH_3D_DOUBLE*>& flat = *s.GetContour();
        EXPECT_EQ(flat[1]->x, 6.0 / c.scale) << c.name;
        EXPECT_EQ(flat[5]->y, 10.0 / c.scale) << c.name;
        EXPECT_EQ(flat[0]->z, double(0.1f)) << c.name;
        EXPECT_EQ(flat[5]->z, double(5.1f)) << c.name;
        ASSERT_EQ(s.GetnbVP(), 2) << c.name;
        EXPECT_EQ(s.GetEigenValue()[0], 2.0) << c.name;
        EXPECT_EQ(s.GetEigenValue()[1], 3.0) << c.name;
        EXPECT_EQ(s.GetEigenVectors()->GetNbRows(), 18) << c.name;
        EXPECT_EQ(s.GetEigenVectors()->Get(17, 1), 36.0) << c.name;
        EXPECT_EQ(s.GetGradient()->GetModality(), 2) << c.name;
        // The measures see a change made through the flat list.
        ASSERT_EQ(s.GetContours()->size(), 2u);
        EXPECT_EQ(&(*s.GetContours())[1][2], flat[5]) << c.name;
        const double before = s.Length();
        flat[5]->x += 3.0;
        EXPECT_NE(s.Length(), before) << c.name;
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// Every malformed file gives a message naming it and an empty surface.
TEST(DeformableSurfaceModel, BadFilesGiveAnEmptySurface) {
    SurfaceTempDir dir;
    const ShapeModelFiles good(dir, {kSquare}, {4.0},
                               {{1}, {1}, {0}, {1}, {1}, {0}, {1}, {1}, {0}, {1}, {1}, {0}});
    const std::string goodMean = ReadAll(good.mean), goodValues = ReadAll(good.values),
                      goodVectors = ReadAll(good.vectors);
    struct Case {
        const char* name;
        std::string mean, values, vectors;
        int badFile;  // 0 mean, 1 values, 2 vectors
    };
    const std::string points = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    const Case cases[] = {
        {"header not integers", "1.5\t4\n" + points, goodValues, goodVectors, 0},
        {"zero slices", "0\t4\n", goodValues, goodVectors, 0},
        {"negative points", "1\t-4\n" + points, goodValues, goodVectors, 0},
        {"a point missing", "1\t4\n0 0 0\n1 0 0\n1 1 0\n", goodValues, goodVectors, 0},
        {"a value too many", "1\t4\n" + points + "7\n", goodValues, goodVectors, 0},
        {"a count beyond the file", "100000\t100000\n" + points, goodValues, goodVectors, 0},
        {"not a number", "1\t4\n0 0 0\n1 x 0\n1 1 0\n0 1 0\n", goodValues, goodVectors, 0},
        {"not finite", "1\t4\n0 0 0\n1 nan 0\n1 1 0\n0 1 0\n", goodValues, goodVectors, 0},
        {"beyond single precision", "1\t4\n0 0 0\n1 1e39 0\n1 1 0\n0 1 0\n", goodValues, goodVectors, 0},
        {"empty", "", goodValues, goodVectors, 0},
        {"zero modes", goodMean, "0\n", goodVectors, 1},
        {"32768 modes", goodMean, "32768\n", goodVectors, 1},
        {"fewer eigenvalues", goodMean, "2\n4.0\n", goodVectors, 1},
        {"eigenvector rows short", goodMean, goodValues, "1\n1\n0\n", 2},
        {"eigenvector values too many", goodMean, goodValues, goodVectors + "1\n", 2},
    };
    for (const Case& c : cases) {
        StdRecordingDialogHandler dialogs;
        const std::string m = dir.Write("m.txt", c.mean), v = dir.Write("v.txt", c.values),
                          w = dir.Write("w.txt", c.vectors);
        auto vol = MakeVolume(6, 6, 4);
        VPG_DEFORMABLE_SURFACE s(m.c_str(), v.c_str(), w.c_str(), vol.get(), 0, 4);
        EXPECT_EQ(s.GetContour(), nullptr) << c.name;
        EXPECT_EQ(s.GetnbImages(), 0) << c.name;
        EXPECT_EQ(s.GetnbVP(), 0) << c.name;
        EXPECT_EQ(s.GetEigenValue(), nullptr) << c.name;
        EXPECT_EQ(s.GetGradient(), nullptr) << c.name;
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
        const std::string named[3] = {m, v, w};
        EXPECT_NE(dialogs.messages[0].text.find(named[c.badFile]), std::string::npos) << c.name;
    }
    // A missing file, and a volume without header, which stops after the mean shape.
    StdRecordingDialogHandler dialogs;
    VPG_DEFORMABLE_SURFACE missing((dir.path / "none.txt").c_str(), good.values.c_str(), good.vectors.c_str(),
                                   nullptr, 0, 1);
    EXPECT_EQ(missing.GetContour(), nullptr);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    VOL_STRUCT shell;
    VPG_DEFORMABLE_SURFACE mmOnly(good.mean.c_str(), "", "", &shell, 0, 1);
    ASSERT_NE(mmOnly.GetContour(), nullptr);
    EXPECT_EQ(mmOnly.GetContour()->at(2)->x, 1.0);
    EXPECT_EQ(mmOnly.GetContour()->at(2)->z, 0.0);
    EXPECT_EQ(mmOnly.GetnbVP(), 0);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// The unit square: Length 3 (the closing side is not counted), LengthOneList 4, Curvature 2; over
// a zero gradient the energy is Gamma L + Beta C; Save appends.
TEST(DeformableSurfaceModel, MeasuresAndSave) {
    StdRecordingDialogHandler dialogs;
    SurfaceTempDir dir;
    const ShapeModelFiles files(dir, {kSquare}, {1.0},
                                {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}});
    auto flatVolume = MakeVolume(8, 8, 3);
    VPG_DEFORMABLE_SURFACE s(files.mean.c_str(), files.values.c_str(), files.vectors.c_str(),
                             flatVolume.get(), 0, 1);
    ASSERT_NE(s.GetContours(), nullptr);
    EXPECT_DOUBLE_EQ(s.Length(), 3.0);
    EXPECT_DOUBLE_EQ(s.LengthOneList(&(*s.GetContours())[0]), 4.0);
    EXPECT_DOUBLE_EQ(s.Curvature(), 2.0);
    EXPECT_EQ(s.LengthOneList(nullptr), 0.0);
    const VPG_SNAKE_PARAMETERS* p = s.GetParameters();
    EXPECT_EQ(p->Kappa, 11.5);
    EXPECT_EQ(p->nbIterations, 50.0);
    EXPECT_DOUBLE_EQ(s.ContourEnergy(), p->Gamma * 3.0 + p->Beta * 2.0);
    const std::string out = (dir.path / "points.txt").string();
    ASSERT_TRUE(s.Save(out.c_str()));
    ASSERT_TRUE(s.Save(out.c_str()));
    const std::string once =
        "0.000\t0.000\t0.100\n1.000\t0.000\t0.100\n1.000\t1.000\t0.100\n0.000\t1.000\t0.100\n";
    EXPECT_EQ(ReadAll(out), once + once);
    EXPECT_FALSE(s.Save((dir.path / "no" / "such.txt").c_str()));
    EXPECT_FALSE(VPG_DEFORMABLE_SURFACE().Save(out.c_str()));
    EXPECT_TRUE(dialogs.messages.empty());
}

// Large derivatives saturate the squared magnitude instead of wrapping; the derivative volumes
// hold hundredths of the central differences inside and 0 on the border.
TEST(DeformableSurfaceModel, GradientVolumes) {
    auto vol = MakeVolume(12, 10, 6, [](int i, int, int) { return i < 6 ? 0 : 3000; });
    vol->SetModality(1);
    VPG_DEFORMABLE_SURFACE s;
    s.SetVolume(vol.get());
    s.ComputeGradient();
    const VOL_DATA& g = *s.GetGradient()->data;
    const VOL_DATA& gx = *s.GetGradientX()->data;
    const int dx = gx.GetValue(6, 5, 3);
    ASSERT_GT(int64_t{dx} * dx, 32767);
    EXPECT_EQ(g.GetValue(6, 5, 3), VOL_MAX_VALUE);
    EXPECT_EQ(g.GetPrecision(), 1.0f);
    EXPECT_EQ(s.GetGradientX()->GetModality(), 1);
    const VOL_DATA& fx = *s.GetGradientFx()->data;
    EXPECT_EQ(fx.GetPrecision(), 100.0f);
    for (int i = 1; i <= 10; ++i) {
        const double expected = (g.GetValue(i + 1, 4, 2) - g.GetValue(i - 1, 4, 2)) * 0.5;
        EXPECT_EQ(fx.GetValue(i, 4, 2),
                  Vol_ToVoxel(static_cast<double>(static_cast<float>(expected) * 100.0f)))
            << i;
    }
    EXPECT_EQ(fx.GetValue(0, 4, 2), 0);
    EXPECT_EQ(s.GetGradientFz()->data->GetValue(5, 4, 0), 0);
    // The copy is independent, shares the input volume and keeps the gradient volumes.
    VPG_DEFORMABLE_SURFACE copy;
    copy = s;
    EXPECT_EQ(copy.GetVolIn(), vol.get());
    ASSERT_NE(copy.GetGradient(), nullptr);
    EXPECT_NE(copy.GetGradient(), s.GetGradient());
    EXPECT_EQ(Voxels(*copy.GetGradient()), Voxels(*s.GetGradient()));
    EXPECT_EQ(copy.GetGradientFx(), nullptr);
}

// The prostate session's use: the three model files of its settings, a volume of its slices of
// interest (0.5 mm pixels) and their first and last index; it writes the centre, moves every slice
// of the model onto it through the flat list and reads the points back, slice after slice.
TEST(DeformableSurfaceContract, ProstateSessionModel) {
    StdRecordingDialogHandler dialogs;
    SurfaceTempDir dir;
    std::vector<std::vector<std::pair<double, double>>> slices;
    for (int k = 0; k < 4; ++k) slices.push_back(Circle(16, 30.0 + k, 28.0, 8.0 + k));
    std::vector<std::vector<double>> rows(3 * 4 * 16, std::vector<double>{0.5, -0.25, 0.125});
    const ShapeModelFiles files(dir, slices, {2.25, 1.0, 0.25}, rows);
    auto volume = MakeVolume(128, 128, 9, [](int i, int j, int) {
        return (i - 64) * (i - 64) + (j - 60) * (j - 60) < 400 ? 300 : 20;
    });
    volume->SetXVoxelSize(0.5);
    volume->SetYVoxelSize(0.5);
    volume->SetModality(2);
    const int first = 7, last = 15;  // slices of interest of the series

    auto surface = std::make_unique<VPG_DEFORMABLE_SURFACE>(files.mean.c_str(), files.values.c_str(),
                                                            files.vectors.c_str(), volume.get(), first, last);
    ASSERT_EQ(surface->GetnbImages(), 4);
    ASSERT_EQ(surface->GetnbPts(), 16);
    ASSERT_EQ(surface->GetnbVP(), 3);
    EXPECT_DOUBLE_EQ(surface->GetEigenValue()[0], 1.5);
    surface->CenterX = 64.0;
    surface->CenterY = 60.0;
    std::vector<MTH_3D_DOUBLE*>& points = *surface->GetContour();
    const size_t P = static_cast<size_t>(surface->GetnbPts());
    for (size_t s = 0; s < static_cast<size_t>(surface->GetnbImages()); ++s) {
        double cx = 0.0, cy = 0.0;
        for (size_t j = 0; j < P; ++j) {
            cx += points[s * P + j]->x / P;
            cy += points[s * P + j]->y / P;
        }
        // Model slice s in voxels: centre (30 + s, 28) mm = (60 + 2s, 56) voxels.
        EXPECT_NEAR(cx, 60.0 + 2.0 * s, 1e-4) << s;
        EXPECT_NEAR(cy, 56.0, 1e-4) << s;
        for (size_t j = 0; j < P; ++j) {
            points[s * P + j]->x += surface->CenterX - cx;
            points[s * P + j]->y += surface->CenterY - cy;
        }
    }
    const double step = (last - first) / 4.0;
    float z = 0.1f;
    for (size_t s = 0; s < 4; ++s) {
        const MTH_3D_DOUBLE& p = *(*surface->GetContour())[s * P + 4];  // a quarter turn round the circle
        EXPECT_NEAR(p.x, 64.0, 1e-4) << s;
        EXPECT_NEAR(p.y, 60.0 + 2.0 * (8.0 + s), 1e-4) << s;
        EXPECT_EQ(p.z, double(z)) << s;
        z = static_cast<float>(z + step);
    }
    // The measures see the moved slices: each now lies on the centre.
    EXPECT_NEAR((*surface->GetContours())[3][0].x, 64.0 + 2.0 * 11.0, 1e-4);
    EXPECT_GT(surface->ContourEnergy(), 0.0);
    surface.reset();  // clean-up
    EXPECT_TRUE(dialogs.messages.empty());
}
