// Translation, rotation about one axis, rigid, affine, general affine, shearing and zoom.
#include <Maths/mth_matrix.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_transformation.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxelmill_test_util.h"

namespace {

// Input voxel (x, y, z) holds a code of its position, never 0.
int Code(int x, int y, int z) {
    // The code is unique while x and y stay below 16, as in the volumes here: (1, 2, 3) gives 1 +
    // 1 + 32 + 768 = 802. A wider volume would make column 16 of one row equal column 0 of the
    // next.
    return 1 + x + 16 * y + 256 * z;
}

// One run of a tool: `set` fills in the parameters after the tool code is chosen, and `expected`
// is asked for each output voxel by its output indices, not its source ones.
struct Case {
    const char* name;
    std::function<void(VPG_TRANSFORMATION&)> set;
    unsigned x, y, z;                            // input sizes
    unsigned ox, oy, oz;                         // output sizes
    std::function<int(int, int, int)> expected;  // output voxel, from its indices
};

// Runs the cases with one tool code, each on a new object and volumes. The ASSERTs leave this
// function at the first mismatch, so the cases after a failing one are not run; the trace names
// the one that failed.
void RunCases(const std::vector<Case>& cases, int code) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        auto in = MakeVolume(c.x, c.y, c.z, Code);
        // -1 is neither a position code nor the 0 used for outside, so a voxel that Apply leaves
        // unwritten fails the comparison.
        auto out = MakeVolume(c.ox, c.oy, c.oz, [](int, int, int) { return -1; });
        VPG_TRANSFORMATION t(in.get());
        t.SetTools(code);
        c.set(t);
        t.SetVolOut(out.get());
        ASSERT_TRUE(t.Apply());
        for (unsigned z = 0; z < c.oz; ++z)
            for (unsigned y = 0; y < c.oy; ++y)
                for (unsigned x = 0; x < c.ox; ++x)
                    ASSERT_EQ(out->data->GetValue(x, y, z), c.expected(x, y, z)) << x << "," << y << "," << z;
    }
}

// The source of output column x, or 0 when outside the input.
std::function<int(int, int, int)> FromColumns(std::vector<int> columns) {
    // Needs one entry per output column, since x indexes the list directly; y and z pass through
    // unchanged. The list is captured by value because the returned function outlives the
    // parameter.
    return [columns](int x, int y, int z) { return columns[x] < 0 ? 0 : Code(columns[x], y, z); };
}

TEST(Transformation, Translation) {
    // Pulls backwards: output (x, y, z) comes from input (x - sx, y - sy, z - sz). With sx = 2,
    // column 5 reads column 3, while columns 0 and 1 have no source and become 0.
    auto shifted = [](int sx, int sy, int sz, int X, int Y, int Z) {
        return [=](int x, int y, int z) {
            const int a = x - sx, b = y - sy, c = z - sz;
            return a < 0 || a >= X || b < 0 || b >= Y || c < 0 || c >= Z ? 0 : Code(a, b, c);
        };
    };
    auto by = [](double x, double y, double z) {
        return [=](VPG_TRANSFORMATION& t) {
            t.SetenX(x);
            t.SetenY(y);
            t.SetenZ(z);
        };
    };
    // Shifts are rounded to the nearest whole voxel before use: -1.6 gives -2, 2.4 gives 2, 2.5
    // gives 3 and -0.4 gives 0. The 1e300 case checks that a shift far outside the integer range
    // still ends as an all-zero output.
    RunCases({{"none", by(0, 0, 0), 6, 5, 4, 6, 5, 4, shifted(0, 0, 0, 6, 5, 4)},
              {"2 along x", by(2, 0, 0), 6, 5, 4, 6, 5, 4, shifted(2, 0, 0, 6, 5, 4)},
              {"-1.0 shifts one column", by(-1.0, 0, 0), 6, 5, 4, 6, 5, 4, shifted(-1, 0, 0, 6, 5, 4)},
              {"-1.6 shifts two", by(-1.6, 0, 0), 6, 5, 4, 6, 5, 4, shifted(-2, 0, 0, 6, 5, 4)},
              {"2.4 and 2.5", by(2.4, 2.5, -0.4), 6, 5, 4, 6, 5, 4, shifted(2, 3, 0, 6, 5, 4)},
              {"beyond the volume", by(1e300, 0, 0), 6, 5, 4, 6, 5, 4, [](int, int, int) { return 0; }},
              {"all axes", by(-3, 1, 2), 6, 5, 4, 6, 5, 4, shifted(-3, 1, 2, 6, 5, 4)}},
             8);
}

TEST(Transformation, TranslationRefusalsAndMask) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(4, 4, 4, Code);
    auto voi = MakeVolume(4, 4, 4);
    // One slice fewer than the input, which the translation refuses. The 9s show that the refusal
    // comes before any voxel is written: all 4 x 4 x 3 = 48 must survive.
    auto out = MakeVolume(4, 4, 3, [](int, int, int) { return 9; });
    VPG_TRANSFORMATION t(in.get(), voi.get());
    t.SetVolOut(out.get());
    EXPECT_FALSE(t.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
    EXPECT_EQ(Voxels(*out), std::vector<int>(48, 9));
    auto full = MakeVolume(4, 4, 4);
    // The same object recovers from the refusal once it is given an output of the input's size.
    t.SetVolOut(full.get());
    t.SetenX(1);
    EXPECT_TRUE(t.Apply());  // the mask plays no part
    EXPECT_EQ(full->data->GetValue(1, 2, 3), Code(0, 2, 3));
    // Two calls to Apply but a single wait bar: the refused call must return before opening one.
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Translation");
}

TEST(Transformation, RotationAboutOneAxis) {
    StdRecordingDialogHandler dialogs;
    // The column of zeros at x = 3 separates two outcomes in the output: a source voxel holding 0
    // is not written, whereas a source outside the volume writes 0.
    auto in = MakeVolume(5, 4, 3, [](int x, int, int) { return x == 3 ? 0 : 7; });
    for (int axis : {1, 2, 3}) {
        SCOPED_TRACE(axis);
        auto out = MakeVolume(5, 4, 3, [](int, int, int) { return 5; });
        VPG_TRANSFORMATION t(in.get());
        // With the centre at the origin and no angle, each output voxel is its own source, so the
        // expected values depend on the voxel rule alone.
        t.SetRotationCentre(0, 0, 0);
        t.SetRotationAngle(0.0);
        t.SetTools(105 + axis);
        t.SetVolOut(out.get());
        ASSERT_TRUE(t.Apply());
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    // A zero angle is not a plain copy. Source coordinates below 1 count as
                    // outside, so the planes at index 0 become 0, and this takes precedence over
                    // the column x = 3, which elsewhere keeps the output's earlier 5.
                    const int expected = x == 0 || y == 0 || z == 0 ? 0 : x == 3 ? 5 : 32761;
                    EXPECT_EQ(out->data->GetValue(x, y, z), expected) << x << "," << y << "," << z;
                }
    }
    // A half turn about z around the centre (2, 2, 0) of a 5 x 5 x 2 volume: x and y reflected.
    auto src = MakeVolume(5, 5, 2, [](int x, int y, int) { return x == 3 && y == 1 ? 9 : 0; });
    auto out = MakeVolume(5, 5, 2);
    VPG_TRANSFORMATION t(src.get());
    t.SetRotationCentre(2, 2, 0);
    t.SetRotationAngle(3.141592653589793);
    t.SetVolOut(out.get());
    // Called directly, so the tool code plays no part. The half turn takes (-2, -2, 0) to (2, 2,
    // 0), and adding the centre's 2 gives the 4 below; slices 0 and 1 then read z = -4 and -3.
    EXPECT_TRUE(t.Rotation(3.141592653589793, 3));
    // m = max |rnd(rotated (-2, -2, 0)) + centre| = 4 is taken off every axis, the rotation axis
    // included: the source z is z - 4, below 1, so every voxel is outside and becomes 0.
    EXPECT_EQ(Voxels(*out), std::vector<int>(50, 0));
}

TEST(Transformation, Rigid) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(4, 3, 2, Code);
    VOL_HEADER* h = in->GetHeaderAddress();
    h->upperLeft.Set3DCoord(100, 0, 0);
    h->lowerRight.Set3DCoord(104, 3, 2);
    in->SetModality(2);
    auto out = MakeVolume(4, 3, 2, [](int, int, int) { return 3; });
    VPG_TRANSFORMATION t(in.get());
    t.SetTools(25);
    t.SetVolOut(out.get());
    t.SetenX(10);
    ASSERT_TRUE(t.Apply());
    // The rigid tool moves the frame, not the voxels: the shift of 10 appears in the header
    // corners, 100 to 110 and 104 to 114, while the data are copied as they are.
    EXPECT_EQ(Voxels(*out), Voxels(*in));
    const VOL_HEADER* o = out->GetHeaderAddress();
    EXPECT_EQ(o->upperLeft, MTH_3D_DOUBLE(110, 0, 0));
    EXPECT_EQ(o->lowerRight, MTH_3D_DOUBLE(114, 3, 2));
    EXPECT_EQ(o->axes[0].x, 1.0);
    EXPECT_EQ(o->axes[0].norm, 1.0);
    EXPECT_EQ(out->GetModality(), 2);

    // Clears the shift of 10 from the first run; if it stayed, the turned corner would have x = 10
    // instead of 0.
    t.SetDefaultParameters();
    t.SetTools(25);
    t.SetAngleZ(90);
    t.SetDataChange(false);
    // The first Apply filled the output with the input's voxels, so it is reset to 3 to show that
    // with data change off the second run updates the header alone.
    out->data->Init(3);
    ASSERT_TRUE(t.Apply());
    EXPECT_EQ(Voxels(*out), std::vector<int>(24, 3));
    // `o` still points to the output's header, so it shows the second run. A quarter turn about z
    // takes (100, 0, 0) to (0, 100, 0). The cosine of 90 degrees is not exactly 0 in double
    // precision, hence the tolerances, wider for the corner because the error is multiplied by
    // 100.
    EXPECT_NEAR(o->axes[0].x, 0.0, 1e-15);
    EXPECT_NEAR(o->axes[0].y, 1.0, 1e-15);
    EXPECT_NEAR(o->upperLeft.x, 0.0, 1e-12);
    EXPECT_NEAR(o->upperLeft.y, 100.0, 1e-12);

    auto other = MakeVolume(4, 3, 3, [](int, int, int) { return 3; });
    t.SetVolOut(other.get());
    EXPECT_FALSE(t.Apply());
    EXPECT_EQ(Voxels(*other), std::vector<int>(36, 3));
    // Unlike the translation, the rigid tool refuses a wrong output size without a message.
    EXPECT_TRUE(dialogs.messages.empty());
}

// The affine resampling rule, voxel by voxel through the volumes' own conversions; marks the
// voxels whose source coordinate lies within 1e-9 of an integer, where rounding may differ.
struct AffineReference {
    // Both lists run x fastest, then y, then z, and must match the order of Voxels(), because the
    // test compares them by index.
    std::vector<int> voxels;
    std::vector<bool> nearInteger;
};
// Call it after Apply: it reads the voxel size and position that Apply has written to the output's
// header. `m` maps input image coordinates to output ones, so its inverse leads from an output
// voxel back to its source.
AffineReference AffineByRule(VOL_STRUCT& in, VOL_STRUCT& out, const double m[3][4]) {
    MTH_MATRIX M(4, 4, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) M.Set(r, c, r < 3 ? m[r][c] : (c == 3 ? 1.0 : 0.0));
    const MTH_MATRIX Mi = M.Inverse();
    const VOL_HEADER* ih = in.GetHeaderAddress();
    const VOL_HEADER* oh = out.GetHeaderAddress();
    AffineReference r;
    for (unsigned z = 0; z < out.data->GetZSize(); ++z)
        for (unsigned y = 0; y < out.data->GetYSize(); ++y)
            for (unsigned x = 0; x < out.data->GetXSize(); ++x) {
                MTH_3D_DOUBLE p, q, v;
                out.GetCoordinatesFromVolumeToImage(
                    MTH_3D_DOUBLE(x * oh->voxelSize.x, y * oh->voxelSize.y, z * oh->voxelSize.z), &p);
                const double pp[3] = {p.x, p.y, p.z};
                double qq[3];
                for (int a = 0; a < 3; ++a)
                    qq[a] = Mi.Get(a, 0) * pp[0] + Mi.Get(a, 1) * pp[1] + Mi.Get(a, 2) * pp[2] + Mi.Get(a, 3);
                in.GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE(qq[0], qq[1], qq[2]), &v);
                const double s[3] = {v.x / ih->voxelSize.x, v.y / ih->voxelSize.y, v.z / ih->voxelSize.z};
                bool near = false;
                // Truncation jumps at integers: 2.9999999999 gives 2 and 3.0 gives 3. A different
                // order of the same arithmetic can therefore pick the neighbouring voxel, and such
                // voxels are marked, not compared.
                for (double c : s) near |= std::fabs(c - std::round(c)) < 1e-9;
                // Truncation is towards zero, so a source between -1 and 0 lands on voxel 0 and
                // counts as inside: -0.4 gives 0. The range test is made on doubles, before the
                // conversion to int, so far-off coordinates are never converted.
                const double i = std::trunc(s[0]), j = std::trunc(s[1]), k = std::trunc(s[2]);
                const bool inside = i >= 0 && j >= 0 && k >= 0 && i < in.data->GetXSize() &&
                                    j < in.data->GetYSize() && k < in.data->GetZSize();
                r.voxels.push_back(inside ? in.data->GetValue(int(i), int(j), int(k)) : 0);
                r.nearInteger.push_back(near);
            }
    return r;
}

TEST(Transformation, Affine) {
    StdRecordingDialogHandler dialogs;
    struct AffineCase {
        const char* name;
        double ax, ay, az, tx, ty, tz, sx, sy, sz;
        unsigned ox;
    };
    const AffineCase cases[] = {
        {"identity", 0, 0, 0, 0, 0, 0, 1, 1, 1, 6},
        {"scale 2 along x", 0, 0, 0, 0, 0, 0, 2, 1, 1, 6},
        {"twice as wide", 0, 0, 0, 0, 0, 0, 1, 1, 1, 12},
        {"turned and moved", 10, -20, 35, 3.3, -2.1, 0.7, 1.1, 0.9, 1.3, 6},
    };
    for (const AffineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(6, 5, 4, Code);
        VOL_HEADER* h = in->GetHeaderAddress();
        // Unequal voxel sizes and an origin away from zero make a swapped axis or a forgotten
        // offset visible.
        h->voxelSize.Set3DCoord(0.8, 1.2, 2.0);
        h->upperLeft.Set3DCoord(5, -7, 11);
        // The codes of this volume run from 1 to 838, so finding -50 and 5000 in the output shows
        // that the limits are carried over, not recomputed from the voxels.
        in->data->SetMin(-50);
        in->data->SetMax(5000);
        auto out = MakeVolume(c.ox, 5, 4, [](int, int, int) { return 77; });
        VPG_TRANSFORMATION t(in.get());
        t.SetTools(20);
        t.SetAngleX(c.ax), t.SetAngleY(c.ay), t.SetAngleZ(c.az);
        t.SetenX(c.tx), t.SetenY(c.ty), t.SetenZ(c.tz);
        t.SetScalX(c.sx), t.SetScalY(c.sy), t.SetScalZ(c.sz);
        t.SetVolOut(out.get());
        ASSERT_TRUE(t.Apply());
        const VOL_HEADER* o = out->GetHeaderAddress();
        EXPECT_EQ(out->data->GetMin(), -50);
        EXPECT_EQ(out->data->GetMax(), 5000);
        EXPECT_DOUBLE_EQ(o->voxelSize.x, 0.8 * c.sx);
        const double k = 3.141592653589793 / 180;
        const double cX = std::cos(c.ax * k), sX = std::sin(c.ax * k), cY = std::cos(c.ay * k),
                     sY = std::sin(c.ay * k), cZ = std::cos(c.az * k), sZ = std::sin(c.az * k);
        // The rotation is Rz Ry Rx, with angles in degrees. The scales multiply just the diagonal
        // terms, so once there is a turn this is not the product of a rotation and a scaling; keep
        // it in step with the tool.
        const double m[3][4] = {{c.sx * cZ * cY, cZ * sY * sX - sZ * cX, cZ * sY * cX + sZ * sX, c.tx},
                                {sZ * cY, c.sy * (sZ * sY * sX + cZ * cX), sZ * sY * cX - cZ * sX, c.ty},
                                {-sY, cY * sX, c.sz * cY * cX, c.tz}};
        const AffineReference r = AffineByRule(*in, *out, m);
        const std::vector<int> got = Voxels(*out);
        // With no turn or shift the source coordinates fall on integers and are skipped here,
        // which is why the identity is compared exactly further down.
        for (size_t i = 0; i < got.size(); ++i)
            if (!r.nearInteger[i]) {
                EXPECT_EQ(got[i], r.voxels[i]) << i;
            }
        if (std::string(c.name) == "scale 2 along x") {
            EXPECT_EQ(o->upperLeft, MTH_3D_DOUBLE(10, -7, 11));
            EXPECT_EQ(o->axes[1].y, 1.0);
            // The far corner is the near one plus count times voxel size: 10 + 6 x 1.6 = 19.6
            // along x, where the voxel size has doubled from 0.8.
            EXPECT_EQ(o->lowerRight, MTH_3D_DOUBLE(10 + 6 * 1.6, -7 + 5 * 1.2, 11 + 4 * 2.0));
        }
        if (std::string(c.name) == "identity") {
            EXPECT_EQ(got, Voxels(*in));
        }
        if (std::string(c.name) == "twice as wide") {
            // Twelve columns keep the input's voxel size instead of stretching it, so columns 6 to
            // 11 lie beyond the input and become 0.
            EXPECT_EQ(out->data->GetValue(5, 2, 1), Code(5, 2, 1));
            EXPECT_EQ(out->data->GetValue(6, 2, 1), 0);
        }
    }
}

TEST(Transformation, SingularMatricesAreRefused) {
    StdRecordingDialogHandler dialogs;
    for (int code : {20, 36}) {
        auto in = MakeVolume(4, 4, 4, Code);
        auto out = MakeVolume(4, 4, 4, [](int, int, int) { return 6; });
        // A marker in the header: a refused matrix must leave the output's header as well as its
        // voxels untouched.
        out->GetHeaderAddress()->seriesNumber = 3;
        VPG_TRANSFORMATION t(in.get());
        t.SetTools(code);
        // A zero scale flattens y, so there is no inverse to lead from an output voxel back to its
        // source.
        t.SetScalY(0);
        t.SetVolOut(out.get());
        EXPECT_FALSE(t.Apply()) << code;
        EXPECT_EQ(Voxels(*out), std::vector<int>(64, 6));
        EXPECT_EQ(out->GetHeaderAddress()->seriesNumber, 3);
    }
}

TEST(Transformation, GeneralAffineMovesTheFrameThenShearsTheVoxels) {
    auto in = MakeVolume(4, 3, 2, Code);
    VOL_HEADER* h = in->GetHeaderAddress();
    h->voxelSize.Set3DCoord(0.5, 1.5, 3);
    h->upperLeft.Set3DCoord(1, 2, 3);
    auto out = MakeVolume(4, 3, 2);
    VPG_TRANSFORMATION t(in.get());
    t.SetTools(26);
    t.SetVolOut(out.get());
    ASSERT_TRUE(t.Apply());
    EXPECT_EQ(Voxels(*out), Voxels(*in));  // no shear: the voxels are copied
    // Skew1 = 1: output (x, y, z) reads input (x + y, y, z) while inside, keeps it at the edge.
    t.SetSkew1(1);
    ASSERT_TRUE(t.Apply());
    std::vector<int> expected;
    // At y = 2, columns 0 and 1 read columns 2 and 3, while columns 2 and 3 would read 4 and 5 and
    // so keep their own voxels.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) expected.push_back(x + y < 4 ? Code(x + y, y, z) : Code(x, y, z));
    EXPECT_EQ(Voxels(*out), expected);
    const VOL_HEADER* o = out->GetHeaderAddress();
    EXPECT_EQ(o->upperLeft, MTH_3D_DOUBLE(1, 2, 3));
    EXPECT_EQ(o->voxelSize, MTH_3D_DOUBLE(0.5, 1.5, 3));
    // The shear leaves the frame alone; the far corner follows from the origin, counts and voxel
    // sizes: 1 + 4 x 0.5, 2 + 3 x 1.5 and 3 + 2 x 3.
    EXPECT_EQ(o->lowerRight, MTH_3D_DOUBLE(1 + 2, 2 + 4.5, 3 + 6));
    EXPECT_EQ(o->axes[2].norm, 1.0);
    auto other = MakeVolume(4, 3, 3, [](int, int, int) { return 2; });
    t.SetVolOut(other.get());
    EXPECT_FALSE(t.Apply());
    EXPECT_EQ(Voxels(*other), std::vector<int>(36, 2));
}

TEST(Transformation, Shearing) {
    auto skew = [](double s1, double s2, double s3, double s4) {
        return [=](VPG_TRANSFORMATION& t) {
            t.SetSkew1(s1);
            t.SetSkew2(s2);
            t.SetSkew3(s3);
            t.SetSkew4(s4);
        };
    };
    // The two edges differ: a source past the last column keeps the voxel at the output's own
    // position, but one below 0 is clamped to column 0, as x = 1, y = 3 with Skew1 -1 shows. The
    // nonzero Skew4 values must change nothing.
    RunCases({{"none", skew(0, 0, 0, 7), 6, 4, 3, 6, 4, 3, [](int x, int y, int z) { return Code(x, y, z); }},
              {"Skew1 1", skew(1, 0, 0, 0), 6, 4, 3, 6, 4, 3,
               [](int x, int y, int z) { return x + y <= 5 ? Code(x + y, y, z) : Code(x, y, z); }},
              {"Skew1 -1", skew(-1, 0, 0, 3), 6, 4, 3, 6, 4, 3,
               [](int x, int y, int z) { return Code(std::max(x - y, 0), y, z); }},
              {"Skew3 0.5", skew(0, 0, 0.5, 0), 6, 4, 3, 6, 4, 3,
               [](int x, int y, int z) {
                   // Row 3 of slice 1 gives s = 3.5, which rounds to 4, past the last row, so the
                   // voxel stays. Row 0 of the same slice gives 0.5 and reads row 1.
                   const double s = y + 0.5 * z;
                   const int sy = s >= 4 ? 4 : int(std::trunc(s + 0.5));
                   return sy < 4 ? Code(x, sy, z) : Code(x, y, z);
               }}},
             27);
}

TEST(Transformation, Zoom) {
    auto zoom = [](double s, double t) {
        return [=](VPG_TRANSFORMATION& tr) {
            tr.SetScalX(s);
            tr.SetenX(t);
        };
    };
    // The columns match trunc((x - W / 2) / scale) plus W / 2 rounded down, W being the output
    // width. For W = 5, columns 2 and 3 give -0.5 and 0.5, both truncated to 0, so column 2
    // appears twice. At scale 0.5 into 6, column 2 gives -2 + 3 = 1: the centre is the output's,
    // not the input's.
    RunCases({{"even copy", zoom(1, 0), 8, 2, 2, 8, 2, 2, FromColumns({0, 1, 2, 3, 4, 5, 6, 7})},
              {"odd size", zoom(1, 0), 5, 2, 2, 5, 2, 2, FromColumns({0, 1, 2, 2, 3})},
              {"scale 2", zoom(2, 0), 8, 2, 2, 8, 2, 2, FromColumns({2, 3, 3, 4, 4, 4, 5, 5})},
              {"scale 0.5 into 6", zoom(0.5, 0), 10, 2, 2, 6, 2, 2, FromColumns({-1, -1, 1, 3, 5, 7})},
              {"enX 3", zoom(1, 3), 8, 2, 2, 8, 2, 2, FromColumns({-1, -1, -1, 0, 1, 2, 3, 4})}},
             36);
    auto in = MakeVolume(8, 2, 2, Code);
    in->GetHeaderAddress()->upperLeft.Set3DCoord(1, 1, 1);
    in->GetHeaderAddress()->lowerRight.Set3DCoord(9, 3, 3);
    auto out = MakeVolume(8, 2, 2);
    VPG_TRANSFORMATION t(in.get());
    t.SetTools(36);
    t.SetenX(3);
    t.SetVolOut(out.get());
    ASSERT_TRUE(t.Apply());
    // The zoom's shift moves the header too: both corners advance by 3 along x.
    EXPECT_EQ(out->GetHeaderAddress()->upperLeft, MTH_3D_DOUBLE(4, 1, 1));
    EXPECT_EQ(out->GetHeaderAddress()->lowerRight, MTH_3D_DOUBLE(12, 3, 3));
}

// The registration library applies one object at every evaluation with new parameters: each run
// equals a fresh object's.
TEST(Transformation, ReusedObjectEqualsFreshOnes) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(9, 8, 7, 21, -500, 500);
    in->GetHeaderAddress()->upperLeft.Set3DCoord(-4, 6, 2);
    auto reusedOut = MakeVolume(9, 8, 7);
    VPG_TRANSFORMATION reused(in.get());
    reused.SetVolOut(reusedOut.get());
    // A fixed seed repeats the same parameters at each execution, so a failing run number can be
    // reproduced.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> angle(-30, 30), shift(-3, 3), scale(0.7, 1.4), skew(-0.4, 0.4);
    // The tools alternate on the reused object, so what one leaves behind is met by a different
    // one at the next run.
    const int codes[] = {8, 20, 25, 26, 27};
    for (int run = 0; run < 100; ++run) {
        const int code = codes[run % 5];
        // All twelve values are drawn whatever the tool, and a braced list is evaluated left to
        // right, so the sequence does not depend on the code or the compiler.
        const double p[12] = {angle(gen), angle(gen), angle(gen), shift(gen), shift(gen), shift(gen),
                              scale(gen), scale(gen), scale(gen), skew(gen),  skew(gen),  skew(gen)};
        auto set = [&](VPG_TRANSFORMATION& t) {
            t.SetTools(code);
            t.SetAngleX(p[0]), t.SetAngleY(p[1]), t.SetAngleZ(p[2]);
            t.SetenX(p[3]), t.SetenY(p[4]), t.SetenZ(p[5]);
            t.SetScalX(p[6]), t.SetScalY(p[7]), t.SetScalZ(p[8]);
            t.SetSkew1(p[9]), t.SetSkew2(p[10]), t.SetSkew3(p[11]);
        };
        set(reused);
        ASSERT_TRUE(reused.Apply());
        auto freshOut = MakeVolume(9, 8, 7);
        VPG_TRANSFORMATION fresh(in.get());
        set(fresh);
        fresh.SetVolOut(freshOut.get());
        ASSERT_TRUE(fresh.Apply());
        // The reused output still holds the previous run's voxels, so this also catches a voxel
        // that a tool fails to overwrite.
        ASSERT_EQ(Voxels(*reusedOut), Voxels(*freshOut)) << "run " << run << " code " << code;
        if (code == 8) continue;  // the translation leaves the output's header as it was
        const VOL_HEADER a = reusedOut->GetHeader(), b = freshOut->GetHeader();
        ASSERT_EQ(a.upperLeft, b.upperLeft);
        ASSERT_EQ(a.lowerRight, b.lowerRight);
        ASSERT_EQ(a.voxelSize, b.voxelSize);
    }
}

// The object accepts a null volume and holds parameters without one; Apply then returns false.
// Skew4 survives the reset to defaults while Skew2 returns to 0, so a reused object needs Skew4
// set explicitly.
TEST(Transformation, DefaultsKeepWhatTheyDoNotReset) {
    VPG_TRANSFORMATION t(nullptr);
    EXPECT_EQ(t.GetTools(), 8.0);
    EXPECT_EQ(t.GetScalY(), 1.0);
    t.SetSkew4(3);
    t.SetSkew2(2);
    t.SetTools(27);
    t.SetDefaultParameters();
    EXPECT_EQ(t.GetSkew4(), 3.0);
    EXPECT_EQ(t.GetSkew2(), 0.0);
    EXPECT_FALSE(t.Apply());  // no volumes
    t.SetTools(9);
    EXPECT_FALSE(t.Apply());
}

}  // namespace

TEST(Transformation, AffineExParametersFillTheFieldsInTheRegistrationOrder) {
    auto in = MakeVolume(2, 2, 2);
    VPG_TRANSFORMATION t(in.get());
    // Twelve different values, so two swapped fields cannot pass. The order is not grouped by
    // kind: the angle about z comes third, before those about x and y, and the shift along z comes
    // sixth.
    const double p[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    t.SetAffineExParameters(p);
    const double got[12] = {t.GetenX(),    t.GetenY(),   t.GetAngleZ(), t.GetAngleX(),
                            t.GetAngleY(), t.GetenZ(),   t.GetScalX(),  t.GetScalY(),
                            t.GetScalZ(),  t.GetSkew1(), t.GetSkew2(),  t.GetSkew3()};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], p[i]) << i;
}
