// The volume renderer: defaults and accessors, dispatch and refusals, the set-up's geometry against
// a pinhole projection written with Eigen, Phong shading against the formula worked by hand, ray
// casting on boxes and a sphere (hit depths, normals, brightness, symmetry) and splatting's
// weights and compositing.
#include <Standard/std_datetime.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_visualization_function.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include "volume_test_util.h"

#ifdef KESTRANO_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
using VIS = VOL_VISUALIZATION_FUNCTION;

// A CT volume of the given voxel sizes whose voxel (i, j, k) is f(i, j, k); axes and corner given.
std::unique_ptr<VOL_STRUCT> MakeVolume(unsigned int X, unsigned int Y, unsigned int Z,
                                       const std::function<int(int, int, int)>& f,
                                       MTH_3D_DOUBLE voxelSize = MTH_3D_DOUBLE(1, 1, 1)) {
    auto v = std::make_unique<VOL_STRUCT>(X, Y, Z);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->voxelSize = voxelSize;
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h->plan = 1;
    Vol_SetHeaderText(h->modalityText, "CT");
    Vol_SetHeaderText(h->patientName, "DOE^JANE");
    Vol_SetHeaderText(h->patientId, "ID42");
    *v->data = FilledData(X, Y, Z, f);
    return v;
}

// Turns the axes of a header by a rotation about a unit axis and moves its corner.
void Tilt(VOL_HEADER* h, double ax, double ay, double az, double degrees, MTH_3D_DOUBLE corner) {
    const double t = degrees * kPi / 180, c = std::cos(t), s = std::sin(t), C = 1 - c;
    const double R[3][3] = {{c + ax * ax * C, ax * ay * C - az * s, ax * az * C + ay * s},
                            {ay * ax * C + az * s, c + ay * ay * C, ay * az * C - ax * s},
                            {az * ax * C - ay * s, az * ay * C + ax * s, c + az * az * C}};
    for (int a = 0; a < 3; ++a) {
        const double e[3] = {a == 0 ? 1.0 : 0.0, a == 1 ? 1.0 : 0.0, a == 2 ? 1.0 : 0.0};
        h->axes[a] = MTH_3D_VECT_DOUBLE(R[0][0] * e[0] + R[0][1] * e[1] + R[0][2] * e[2],
                                        R[1][0] * e[0] + R[1][1] * e[1] + R[1][2] * e[2],
                                        R[2][0] * e[0] + R[2][1] * e[1] + R[2][2] * e[2]);
    }
    h->upperLeft = corner;
}

bool SameBits(const VOL_HEADER& a, const VOL_HEADER& b) {
    for (int i = 0; i < 3; ++i)
        if (std::memcmp(&a.axes[i], &b.axes[i], sizeof(MTH_3D_VECT_DOUBLE)) != 0) return false;
    return std::memcmp(&a.upperLeft, &b.upperLeft, sizeof(MTH_3D_DOUBLE)) == 0 &&
           std::memcmp(&a.lowerRight, &b.lowerRight, sizeof(MTH_3D_DOUBLE)) == 0;
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
Rgb Pixel(const DCM_STRUCT& image, int c, int r) {
    const int v = image.Data->GetValue(unsigned(c), unsigned(r));
    return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF};
}
const Rgb kBackground{20, 20, 20};

// Pixels that are not the background.
int Drawn(const DCM_STRUCT& image) {
    int n = 0;
    for (int r = 0; r < image.GetNbOfRows(); ++r)
        for (int c = 0; c < image.GetNbOfCols(); ++c) n += Pixel(image, c, r) == kBackground ? 0 : 1;
    return n;
}

// A ball of value 100 and radius R voxels centred on voxel (m, m, m) of a (2m + 1)^3 volume.
std::unique_ptr<VOL_STRUCT> Ball(int m, double R) {
    return MakeVolume(2 * m + 1, 2 * m + 1, 2 * m + 1, [m, R](int i, int j, int k) {
        const double d2 = double(i - m) * (i - m) + double(j - m) * (j - m) + double(k - m) * (k - m);
        return d2 <= R * R ? 100 : 0;
    });
}

// ---- the object ----

TEST(VolumeRenderer, DefaultsAndAccessors) {
    struct Case {
        const char* what;
        std::function<void(VIS&)> act;
        std::function<bool(const VIS&)> holds;
    };
    const Case cases[] = {
        {"constructor values", [](VIS&) {},
         [](const VIS& v) {
             return v.LowerThreshold == 0 && v.UpperThreshold == 32761 && v.KeepInsideRange == 1 &&
                    v.AllowTransparency == 0 && v.TransparencyAlpha == 0.0f && v.MatrixSize == 256 &&
                    v.ZoomFactor == 5.0f && v.Interpol && v.EyeDepth == 500.0 && v.PlanDepth == 100.0 &&
                    v.LightsMask == 1 && v.LightAttenuation == 5e-6 && v.PhongIa == 1.0 &&
                    v.PhongIp[4] == 1.0 && v.PhongKd == 0.45 && v.PhongKa == 0.3 && v.PhongKs == 0.25 &&
                    v.PhongAlpha == 5.0 && v.ObjectColor[0] == 240 && v.ObjectColor[1] == 120 &&
                    v.ObjectColor[2] == 120 && v.SpotColorB[4] == 255 && !v.SpotOn[0] &&
                    v.BackGroundColor[1] == 20 && v.SplattingRadius == 2.0 && v.SplattingAlpha == -0.8 &&
                    v.RayCastingStep == 0.5f && v.RayCastingLargeStep == 2.0f && v.GetRenderType() == 1 &&
                    v.ScreenXMax == 0 && !v.CentreToImage && !v.ImageToEye && v.GetRotationY() == 0.0f;
         }},
        {"ZoomIn", [](VIS& v) { v.ZoomIn(); }, [](const VIS& v) { return v.EyeDepth == 497.5; }},
        {"ZoomIn then ZoomOut", [](VIS& v) { v.ZoomIn(), v.ZoomOut(); },
         [](const VIS& v) { return v.EyeDepth == 500.0; }},
        {"SwitchLightOn 6", [](VIS& v) { v.SwitchLightOn(6); },
         [](const VIS& v) { return v.LightsMask == 7; }},
        {"then SwitchLightOff 2", [](VIS& v) { v.SwitchLightOn(6), v.SwitchLightOff(2); },
         [](const VIS& v) { return v.LightsMask == 5; }},
        {"MoveRotationParameters twice",
         [](VIS& v) { v.MoveRotationParameters(1, 2, 3), v.MoveRotationParameters(1, 2, 3); },
         [](const VIS& v) {
             return v.GetRotationX() == 2 && v.GetRotationY() == 4 && v.GetRotationZ() == 6;
         }},
        {"MoveTranslationParameters twice",
         [](VIS& v) { v.MoveTranslationParameters(1, 2, 3), v.MoveTranslationParameters(1, 2, 3); },
         [](const VIS& v) {
             return v.GetTranslationX() == 2 && v.GetTranslationY() == 4 && v.GetTranslationZ() == 6;
         }},
        {"SetPhongIp light 5", [](VIS& v) { v.SetPhongIp(5, 9.0), v.SetPhongIp(-1, 9.0); },
         [](const VIS& v) {
             for (double ip : v.PhongIp)
                 if (ip != 1.0) return false;
             return true;
         }},
        {"SetPhongIp light 4", [](VIS& v) { v.SetPhongIp(4, 9.0); },
         [](const VIS& v) { return v.PhongIp[4] == 9.0; }},
        {"SetSpotColor 7 and -1", [](VIS& v) { v.SetSpotColor(7, 1, 2, 3), v.SetSpotColor(-1, 1, 2, 3); },
         [](const VIS& v) {
             for (int i = 0; i < 5; ++i)
                 if (v.SpotColorR[i] != 255 || v.SpotColorG[i] != 255 || v.SpotColorB[i] != 255) return false;
             return true;
         }},
        {"SetSpotColor 2", [](VIS& v) { v.SetSpotColor(2, 1, 2, 3); },
         [](const VIS& v) { return v.SpotColorR[2] == 1 && v.SpotColorG[2] == 2 && v.SpotColorB[2] == 3; }},
        {"setters",
         [](VIS& v) {
             v.SetKeepInsiderange(false), v.SetAllowTransparency(true), v.SetTransparencyAlpha(0.5f);
             v.SetPhongAplha(7.0), v.SetThresholdLimits(-5, 9), v.SetMatrixSize(64), v.SetRenderType(2);
         },
         [](const VIS& v) {
             return v.KeepInsideRange == 0 && v.AllowTransparency == 1 && v.TransparencyAlpha == 0.5f &&
                    v.PhongAlpha == 7.0 && v.LowerThreshold == -5 && v.UpperThreshold == 9 &&
                    v.GetMatrixSize() == 64 && v.GetRenderType() == 2;
         }},
        {"rough preset keeps background and thresholds",
         [](VIS& v) {
             v.SetBackGroundColor(1, 2, 3), v.SetThresholdLimits(10, 20), v.SetMatrixSize(64);
             v.InitRenderingForRoughVizualisation();
         },
         [](const VIS& v) {
             return v.BackGroundColor[0] == 1 && v.BackGroundColor[2] == 3 && v.LowerThreshold == 10 &&
                    v.UpperThreshold == 20 && v.GetRenderType() == 2 && v.GetMatrixSize() == 256 &&
                    v.RayCastingLargeStep == 3.0f && v.RayCastingStep == 1.0f && !v.Interpol &&
                    v.SplattingRadius == 1.0 && v.SplattingAlpha == -0.8 && v.EyeDepth == 500.0;
         }},
    };
    for (const Case& c : cases) {
        VIS v(nullptr);
        c.act(v);
        EXPECT_TRUE(c.holds(v)) << c.what;
    }
}

TEST(VolumeRenderer, OtherRenderTypesOnlyShowTheMessage) {
    StdRecordingDialogHandler dialogs;
    auto volume = Ball(4, 3);
    const VOL_HEADER before = *volume->GetHeaderAddress();
    VIS v(volume.get());
    v.SetRenderType(3);
    EXPECT_EQ(v.Render(), nullptr);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "A Faire!!! (VOL_VISUALIZATION_FUNCTION::Render)");
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_TRUE(SameBits(before, *volume->GetHeaderAddress()));
    EXPECT_FALSE(v.ImageToEye);  // no set-up ran

    // VOL_STRUCT::Render makes the volume the renderer's main volume for later renders too.
    auto other = Ball(3, 2);
    v.SetRenderType(1);
    v.SetMatrixSize(16);
    EXPECT_NE(other->Render(&v), nullptr);
    EXPECT_EQ(v.MainVolume, other.get());
    EXPECT_NE(v.Render(), nullptr);
    EXPECT_EQ(v.MainVolume, other.get());
    EXPECT_EQ(volume->Render(nullptr), nullptr);
}

TEST(VolumeRenderer, RefusalsReturnNullAndChangeNothing) {
    StdRecordingDialogHandler dialogs;
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void(VOL_STRUCT&, VIS&)> spoil;
        bool raysOnly;  // splatting still renders
    };
    const Case cases[] = {
        {"no main volume", [](VOL_STRUCT&, VIS& v) { v.SetMainVolume(nullptr); }, false},
        {"no voxels", [](VOL_STRUCT& s, VIS&) { s.data.reset(); }, false},
        {"matrix 0", [](VOL_STRUCT&, VIS& v) { v.SetMatrixSize(0); }, false},
        {"matrix 32768", [](VOL_STRUCT&, VIS& v) { v.SetMatrixSize(32768); }, false},
        {"voxel size 0", [](VOL_STRUCT& s, VIS&) { s.SetXVoxelSize(0.0); }, false},
        {"voxel size negative", [](VOL_STRUCT& s, VIS&) { s.SetYVoxelSize(-1.0); }, false},
        {"voxel size NaN", [nan](VOL_STRUCT& s, VIS&) { s.SetZVoxelSize(nan); }, false},
        {"voxel size infinite", [inf](VOL_STRUCT& s, VIS&) { s.SetZVoxelSize(inf); }, false},
        {"extent overflows", [](VOL_STRUCT& s, VIS&) { s.SetXVoxelSize(1e200); }, false},
        {"small step 0", [](VOL_STRUCT&, VIS& v) { v.SetRayCastingStep(0.0f); }, true},
        {"large step 0", [](VOL_STRUCT&, VIS& v) { v.SetRayCastingLargeStep(0.0f); }, true},
        {"large step NaN", [](VOL_STRUCT&, VIS& v) { v.SetRayCastingLargeStep(std::nanf("")); }, true},
        {"small step negative", [](VOL_STRUCT&, VIS& v) { v.SetRayCastingStep(-0.5f); }, true},
    };
    for (const Case& c : cases)
        for (int type : {1, 2}) {
            auto volume = Ball(3, 2);
            VIS v(volume.get());
            v.SetMatrixSize(8);
            v.SetRenderType(type);
            c.spoil(*volume, v);
            const VOL_HEADER before = volume->GetHeader();
            auto image = v.Render();
            EXPECT_EQ(image != nullptr, c.raysOnly && type == 2) << c.what << " type " << type;
            if (volume->GetHeaderAddress()) {
                EXPECT_TRUE(SameBits(before, *volume->GetHeaderAddress())) << c.what;
            }
        }
    // A shell without header or voxels.
    VOL_STRUCT shell;
    VIS v(&shell);
    EXPECT_EQ(v.Render(), nullptr);
    EXPECT_EQ(v.InitRendering(), nullptr);
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---- set-up ----

TEST(VolumeRendererSetUp, ExtentCentreAndBox) {
    {
        auto volume = MakeVolume(256, 256, 256, [](int, int, int) { return 0; });
        VIS v(volume.get());
        auto image = v.InitRendering();
        ASSERT_NE(image, nullptr);
        EXPECT_NEAR(image->GetColPixelSize() * 256, 362.038672, 1e-6);
        EXPECT_NEAR(image->GetRowPixelSize(), 1.414214, 1e-6);
    }
    struct Case {
        const char* what;
        std::function<int(int, int, int)> f;
        MTH_3D_DOUBLE centre;  // volume coordinates (mm), corner 0 and unit axes
    };
    const MTH_3D_DOUBLE vs(0.5, 2.0, 3.0);
    const Case cases[] = {
        {"all zero", [](int, int, int) { return 0; }, MTH_3D_DOUBLE(10 * 0.5 / 2, 8 * 2.0 / 2, 6 * 3.0 / 2)},
        {"one voxel", [](int i, int j, int k) { return i == 7 && j == 2 && k == 4 ? 5 : 0; },
         MTH_3D_DOUBLE(7 * 0.5, 2 * 2.0, 4 * 3.0)},
        {"-1000 and 32761 count whatever the window",
         [](int i, int j, int k) {
             return i == 1 && j == 2 && k == 1 ? -1000 : i == 9 && j == 6 && k == 5 ? 32761 : 0;
         },
         MTH_3D_DOUBLE(5 * 0.5, 4 * 2.0, 3 * 3.0)},
    };
    for (const Case& c : cases) {
        auto volume = MakeVolume(10, 8, 6, c.f, vs);
        VIS v(volume.get());
        v.SetThresholdLimits(100, 200);
        ASSERT_NE(v.InitRendering(), nullptr);
        double t[3];
        v.CentreToImage->GetTranslation(t);
        EXPECT_NEAR(t[0], c.centre.x, 1e-12) << c.what;
        EXPECT_NEAR(t[1], c.centre.y, 1e-12) << c.what;
        EXPECT_NEAR(t[2], c.centre.z, 1e-12) << c.what;
        EXPECT_NEAR(v.EyePosition.z, c.centre.z - 500, 1e-9) << c.what;
    }
}

TEST(VolumeRendererSetUp, BoxOfScatteredVoxelsInLongRows) {
    // Rows longer than the pass's blocks, a few non-zero voxels at random: the box against a plain
    // scan written here.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> column(0, 332), row(0, 3), slice(0, 2), count(1, 4), value(-3, 3);
    for (int trial = 0; trial < 40; ++trial) {
        auto volume = MakeVolume(333, 4, 3, [](int, int, int) { return 0; });
        const int n = count(random);
        for (int t = 0; t < n; ++t) {
            const int v = value(random);
            volume->data->SetValue(unsigned(column(random)), unsigned(row(random)), unsigned(slice(random)),
                                   v == 0 ? 7 : v);
        }
        int lo[3] = {333, 4, 3}, hi[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 333; ++i)
                    if (volume->data->GetValue(i, j, k) != 0) {
                        lo[0] = std::min(lo[0], i), hi[0] = std::max(hi[0], i);
                        lo[1] = std::min(lo[1], j), hi[1] = std::max(hi[1], j);
                        lo[2] = std::min(lo[2], k), hi[2] = std::max(hi[2], k);
                    }
        VIS v(volume.get());
        v.SetMatrixSize(8);
        ASSERT_NE(v.InitRendering(), nullptr);
        double t[3];
        v.CentreToImage->GetTranslation(t);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(t[a], (lo[a] + hi[a]) / 2.0) << trial << " axis " << a;
    }
}

TEST(VolumeRendererSetUp, ImageHeaderPixelsAndNumbers) {
    auto volume = Ball(4, 3);
    struct Case {
        int hours, minutes, seconds, hundredths;
        int16_t number;
    };
    const Case cases[] = {{14, 30, 25, 12, 15664}, {9, 15, 22, 33, 22807}};
    static STD_TIME now(0, 0, 0, 0);
    for (const Case& c : cases) {
        now = STD_TIME(c.hours, c.minutes, c.seconds, c.hundredths);
        const StdTimeSource previous = Std_SetCurrentTimeSource([] { return now; });
        VIS v(volume.get());
        v.SetMatrixSize(12);
        auto image = v.InitRendering();
        Std_SetCurrentTimeSource(previous);
        ASSERT_NE(image, nullptr);
        const DCM_HEADER* h = image->GetHeaderAddress();
        EXPECT_EQ(h->seriesNumber, c.number);
        EXPECT_EQ(h->acquisitionNumber, c.number);
        EXPECT_TRUE(image->IsBitFieldExists(0x10000) && image->IsBitFieldExists(0x20000));
        EXPECT_STREQ(h->patientName, "DOE^JANE");
        EXPECT_STREQ(h->patientId, "ID42");
        EXPECT_EQ(image->GetNbOfCols(), 12);
        EXPECT_TRUE(image->Data->GetRGB());
        for (int r = 0; r < 12; ++r)
            for (int col = 0; col < 12; ++col)
                ASSERT_EQ(image->Data->GetValue(unsigned(col), unsigned(r)), 1315860);
    }
    VIS grey(volume.get());
    grey.SetMatrixSize(12);
    grey.SetRenderType(3);
    auto image = grey.InitRendering();
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->Data->GetRGB());
    for (int r = 0; r < 12; ++r)
        for (int col = 0; col < 12; ++col) ASSERT_EQ(image->Data->GetValue(unsigned(col), unsigned(r)), 0);
}

TEST(VolumeRendererSetUp, PixelPositionsWithAndWithoutImageGeometry) {
    // For CT the header places pixel (c, r) at PlaneCorner + c p AxisX + r p AxisY.
    auto ct = Ball(6, 4);
    Tilt(ct->GetHeaderAddress(), 0.0, 0.0, 1.0, 30.0, MTH_3D_DOUBLE(10, 20, 30));
    VIS v(ct.get());
    v.SetMatrixSize(20);
    auto image = v.InitRendering();
    ASSERT_NE(image, nullptr);
    const double p = image->GetColPixelSize();
    for (const auto& [c, r] : {std::pair<int, int>{0, 0}, {19, 0}, {7, 13}, {19, 19}}) {
        MTH_3D_DOUBLE q;
        ASSERT_TRUE(image->Get3DCoord(unsigned(c), unsigned(r), &q));
        EXPECT_NEAR(q.x, v.PlaneCorner.x + c * p * v.AxisX.x + r * p * v.AxisY.x, 1e-9);
        EXPECT_NEAR(q.y, v.PlaneCorner.y + c * p * v.AxisX.y + r * p * v.AxisY.y, 1e-9);
        EXPECT_NEAR(q.z, v.PlaneCorner.z + c * p * v.AxisX.z + r * p * v.AxisY.z, 1e-9);
    }
    // A modality text without image geometry renders the same picture.
    for (int type : {1, 2}) {
        auto a = Ball(6, 4), b = Ball(6, 4);
        Vol_SetHeaderText(b->GetHeaderAddress()->modalityText, "OT");
        VIS ra(a.get()), rb(b.get());
        for (VIS* r : {&ra, &rb}) r->SetMatrixSize(40), r->SetRenderType(type);
        auto ia = ra.Render(), ib = rb.Render();
        ASSERT_TRUE(ia && ib);
        MTH_3D_DOUBLE unused;
        EXPECT_FALSE(ib->Get3DCoord(0, 0, &unused));
        EXPECT_GT(Drawn(*ia), 100);
        EXPECT_EQ(
            std::memcmp(ia->Data->GetIDataAddress(), ib->Data->GetIDataAddress(), 40 * 40 * sizeof(int32_t)),
            0)
            << type;
    }
}

TEST(VolumeRendererSetUp, MotionOfTheHeader) {
    // Angles 0 rewrite an oblique header with the same values.
    auto volume = Ball(4, 3);
    Tilt(volume->GetHeaderAddress(), 0.6, 0.0, 0.8, 35.0, MTH_3D_DOUBLE(-12.5, 40.25, 7.0));
    const VOL_HEADER before = volume->GetHeader();
    {
        VIS v(volume.get());
        v.SetMatrixSize(16);
        ASSERT_NE(v.InitRendering(), nullptr);
        const VOL_HEADER& h = *volume->GetHeaderAddress();
        EXPECT_NEAR(h.upperLeft.Distance(before.upperLeft), 0.0, 1e-12);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(MTH_3D_DOUBLE(h.axes[a].x, h.axes[a].y, h.axes[a].z)
                            .Distance(MTH_3D_DOUBLE(before.axes[a].x, before.axes[a].y, before.axes[a].z)),
                        0.0, 1e-12);
        EXPECT_EQ(h.axes[0].norm, before.axes[0].norm);
        volume->SetHeader(&before);
    }
    // Two direct calls with RotationY 30 turn the axes by 60 degrees about the second axis; a render
    // leaves them bit-identical.
    auto straight = Ball(4, 3);
    const VOL_HEADER start = straight->GetHeader();
    VIS v(straight.get());
    v.SetMatrixSize(16);
    v.SetRotationParameters(0, 30, 0);
    v.SetTranslationParameters(3, -2, 5);
    ASSERT_NE(v.Render(), nullptr);
    EXPECT_TRUE(SameBits(start, *straight->GetHeaderAddress()));
    v.SetTranslationParameters(0, 0, 0);
    ASSERT_NE(v.InitRendering(), nullptr);
    ASSERT_NE(v.InitRendering(), nullptr);
    const VOL_HEADER& h = *straight->GetHeaderAddress();
    const double c60 = 0.5, s60 = std::sqrt(3.0) / 2;
    EXPECT_NEAR(h.axes[0].x, c60, 1e-12);
    EXPECT_NEAR(h.axes[0].z, -s60, 1e-12);
    EXPECT_NEAR(h.axes[2].x, s60, 1e-12);
    EXPECT_NEAR(h.axes[2].z, c60, 1e-12);
    EXPECT_NEAR(h.axes[1].y, 1.0, 1e-12);
    // The centre of the box stays where it was (the turn is about it).
    MTH_3D_DOUBLE centre;
    straight->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(4, 4, 4), &centre);
    EXPECT_NEAR(centre.Distance(MTH_3D_DOUBLE(4, 4, 4)), 0.0, 1e-12);
}

TEST(VolumeRendererSetUp, ScreenRectangleFollowsTheMotion) {
    // A bar long along the first axis: 24 voxels by 3 by 3.
    const auto bar = [] {
        return MakeVolume(32, 32, 32, [](int i, int j, int k) {
            return i >= 4 && i < 28 && j >= 15 && j < 18 && k >= 15 && k < 18;
        });
    };
    struct Rect {
        int x0, y0, x1, y1;
        int w() const { return x1 - x0; }
        int h() const { return y1 - y0; }
    };
    const auto rect = [&](float rx, float tx, float tz, MTH_3D_DOUBLE* corner) {
        auto volume = bar();
        VIS v(volume.get());
        v.SetMatrixSize(128);
        v.SetRotationParameters(rx, 0, 0);
        v.SetTranslationParameters(tx, 0, tz);
        EXPECT_NE(v.InitRendering(), nullptr);
        if (corner) *corner = volume->GetHeaderAddress()->upperLeft;
        return Rect{v.ScreenXMin, v.ScreenYMin, v.ScreenXMax, v.ScreenYMax};
    };
    MTH_3D_DOUBLE plain, moved;
    const Rect still = rect(0, 0, 0, &plain);
    EXPECT_GT(still.w(), 4 * still.h());
    const Rect turned = rect(90, 0, 0, nullptr);
    EXPECT_GT(turned.h(), 4 * turned.w());
    const Rect right = rect(0, 50, 0, &moved);
    EXPECT_NEAR(moved.x - plain.x, 50.0, 1e-9);
    EXPECT_NEAR(moved.y - plain.y, 0.0, 1e-9);
    EXPECT_GT(right.x0, still.x0 + 50);
    const Rect away = rect(0, 0, 50, nullptr);
    EXPECT_LT(away.w(), still.w());

    // An eye inside the box: the whole image.
    auto volume = bar();
    VIS v(volume.get());
    v.SetMatrixSize(20);
    v.SetEyeDepth(0.0);
    ASSERT_NE(v.InitRendering(), nullptr);
    EXPECT_TRUE(v.ScreenXMin == 0 && v.ScreenYMin == 0 && v.ScreenXMax == 19 && v.ScreenYMax == 19);
}

#ifdef KESTRANO_HAVE_EIGEN
TEST(VolumeRendererSetUp, ScreenRectangleIsThePinholeProjectionOfTheBox) {
    struct Case {
        float rx, ry, rz, tx, ty, tz;
        double eye, plane;
        int n;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 500, 100, 256},
        {20, -35, 50, 4, -7, 12, 300, 50, 200},
        {90, 45, -10, -20, 5, 0, 120, 0, 64},
        {-170, 10, 80, 0, 0, -30, 80, 200, 301},
    };
    for (const Case& c : cases) {
        auto volume = MakeVolume(
            20, 30, 12,
            [](int i, int j, int k) { return i >= 3 && i <= 15 && j >= 5 && j <= 27 && k >= 2 && k <= 9; },
            MTH_3D_DOUBLE(0.8, 1.1, 2.5));
        Tilt(volume->GetHeaderAddress(), 0.0, 0.6, 0.8, -25.0, MTH_3D_DOUBLE(100, -50, 20));
        const VOL_HEADER h = volume->GetHeader();
        VIS v(volume.get());
        v.SetMatrixSize(c.n);
        v.SetRotationParameters(c.rx, c.ry, c.rz);
        v.SetTranslationParameters(c.tx, c.ty, c.tz);
        v.SetEyeDepth(c.eye);
        v.SetPlanDepth(c.plane);
        ASSERT_NE(v.InitRendering(), nullptr);

        // The same scene written with Eigen: a box turned about its centre, seen by a pinhole.
        Eigen::Matrix3d A;
        for (int a = 0; a < 3; ++a) A.col(a) = Eigen::Vector3d(h.axes[a].x, h.axes[a].y, h.axes[a].z);
        const Eigen::Vector3d lo(3 * 0.8, 5 * 1.1, 2 * 2.5), hi(15 * 0.8, 27 * 1.1, 9 * 2.5),
            C = (lo + hi) / 2;
        const auto deg = [](float d) { return double(d) * kPi / 180; };
        const Eigen::Matrix3d R = (Eigen::AngleAxisd(deg(c.rx), Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(deg(c.ry), Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(deg(c.rz), Eigen::Vector3d::UnitX()))
                                      .toRotationMatrix();
        const Eigen::Vector3d T(c.tx, c.ty, c.tz);
        const double X = 20 * 0.8, Y = 30 * 1.1, Z = 12 * 2.5;
        const double E = std::max({std::hypot(X, Y), std::hypot(Y, Z), std::hypot(X, Z)});
        const double p = E / c.n;
        int x0 = 1 << 30, y0 = x0, x1 = -x0, y1 = -x0;
        for (int k = 0; k < 8; ++k) {
            const Eigen::Vector3d corner((k & 1) ? hi.x() : lo.x(), (k & 2) ? hi.y() : lo.y(),
                                         (k & 4) ? hi.z() : lo.z());
            // Relative to the eye, in the eye's axes (the pre-motion axes): C + R (x - C) + T, eye at -eye
            // along z.
            const Eigen::Vector3d e = R * (corner - C) + T + Eigen::Vector3d(0, 0, c.eye);
            const double u = e.x() / e.z() * (c.eye + c.plane), w = e.y() / e.z() * (c.eye + c.plane);
            const double ou = (c.n / 2) * p - E / 2, ow = ou;  // centre pixel off the line of sight (odd n)
            const auto round = [](double q) { return int(q >= 0 ? q + 0.5 : q - 0.5); };
            x0 = std::min(x0, round((u + ou) / p) + c.n / 2);
            x1 = std::max(x1, round((u + ou) / p) + c.n / 2);
            y0 = std::min(y0, round((w + ow) / p) + c.n / 2);
            y1 = std::max(y1, round((w + ow) / p) + c.n / 2);
        }
        EXPECT_EQ(v.ScreenXMin, std::max(x0, 0)) << c.n;
        EXPECT_EQ(v.ScreenYMin, std::max(y0, 0)) << c.n;
        EXPECT_EQ(v.ScreenXMax, std::min(x1, c.n - 1)) << c.n;
        EXPECT_EQ(v.ScreenYMax, std::min(y1, c.n - 1)) << c.n;
    }
}
#endif

// ---- shading ----

// A renderer whose shading frame is set by hand: eye, lights and switches.
std::unique_ptr<VIS> Shader(MTH_3D_DOUBLE eye) {
    auto v = std::make_unique<VIS>(nullptr);
    v->EyePosition = eye;
    for (auto& s : v->SpotPosition) s = eye;
    return v;
}

TEST(VolumeRendererShading, PhongTermsByHand) {
    const MTH_3D_DOUBLE origin(0, 0, 0);
    const double O[3] = {240 / 255.0, 120 / 255.0, 120 / 255.0};
    float r, g, b;

    // All lights off: the ambient term, (72, 36, 36) as bytes.
    auto dark = Shader(MTH_3D_DOUBLE(0, 0, -100));
    MTH_3D_VECT_DOUBLE n(0, 0, -3);
    EXPECT_TRUE(dark->ComputeRGBComponent(&origin, &n, r, g, b));
    EXPECT_FLOAT_EQ(r, float(0.3 * O[0]));
    EXPECT_FLOAT_EQ(g, float(0.3 * O[1]));
    EXPECT_EQ(std::lround(255 * r), 72);
    EXPECT_EQ(std::lround(255 * g), 36);
    EXPECT_EQ(n.z, -1.0);  // normalised in place
    EXPECT_EQ(n.norm, 1.0);

    // One light worked by hand: light at (30, 0, -40), intensity 0.5, colour (255, 0, 128).
    auto one = Shader(MTH_3D_DOUBLE(0, 0, -100));
    one->SpotOn[2] = true;
    one->SpotPosition[2] = MTH_3D_DOUBLE(30, 0, -40);
    one->SetPhongIp(2, 0.5);
    one->SetSpotColor(2, 255, 0, 128);
    MTH_3D_VECT_DOUBLE n2(0, 0, -2);
    one->ComputeRGBComponent(&origin, &n2, r, g, b);
    // L = (0.6, 0, -0.8), N.L = 0.8, R = (-0.6, 0, -0.8), R.V = 0.8, d2 = 5e-6 x 2500 -> f = 80.
    const double spec = std::pow(0.8, 5) * 0.25;
    EXPECT_NEAR(r, 0.3 * O[0] + 80 * 0.5 * (0.8 * 0.45 * O[0] + spec * 1.0), 1e-5);
    EXPECT_NEAR(g, 0.3 * O[1] + 80 * 0.5 * (0.8 * 0.45 * O[1] + spec * 0.0), 1e-5);
    EXPECT_NEAR(b, 0.3 * O[2] + 80 * 0.5 * (0.8 * 0.45 * O[2] + spec * 128 / 255.0), 1e-5);
    EXPECT_GT(r, 1.0f);  // sums above 1 are kept

    // A zero normal: no diffuse term; with the light behind the point, R = -L faces the eye.
    auto behind = Shader(MTH_3D_DOUBLE(0, 0, -100));
    behind->SpotOn[0] = true;
    behind->SpotPosition[0] = MTH_3D_DOUBLE(0, 0, 100);
    MTH_3D_VECT_DOUBLE zero(0, 0, 0);
    behind->ComputeRGBComponent(&origin, &zero, r, g, b);
    EXPECT_NEAR(r, 0.3 * O[0] + 20 * 0.25, 1e-5);
    EXPECT_NEAR(g, 0.3 * O[1] + 20 * 0.25, 1e-5);
    // ... and with the light at the eye, R = -L faces away: the ambient term alone.
    behind->SpotPosition[0] = behind->EyePosition;
    behind->ComputeRGBComponent(&origin, &zero, r, g, b);
    EXPECT_FLOAT_EQ(r, float(0.3 * O[0]));

    // A sample at the eye (no V) lit by a spot there (no L): the ambient term.
    auto at = Shader(MTH_3D_DOUBLE(5, 6, 7));
    for (bool& on : at->SpotOn) on = true;
    MTH_3D_VECT_DOUBLE up(0, 1, 0);
    const MTH_3D_DOUBLE eye(5, 6, 7);
    at->ComputeRGBComponent(&eye, &up, r, g, b);
    EXPECT_FLOAT_EQ(g, float(0.3 * O[1]));
}

TEST(VolumeRendererShading, Attenuation) {
    // A white surface facing a light straight ahead with the eye behind it: r = f x Kd.
    struct Case {
        double attenuation, distance, f;
    };
    const Case cases[] = {
        {5e-6, 500, 0.8},
        {5e-6, 100, 20.0},
        {0.001, 1.0, 1.0},
        {1e-3, 1.0 + 1e-9, 1.0 / (1e-3 * (1 + 2e-9))},
    };
    for (const Case& c : cases) {
        auto v = Shader(MTH_3D_DOUBLE(0, 0, 10));
        v->SetObjectColor(255, 255, 255);
        v->SetPhongKa(0.0);
        v->SetLightAttenuation(c.attenuation);
        v->SpotOn[1] = true;
        v->SpotPosition[1] = MTH_3D_DOUBLE(0, 0, -c.distance);
        const MTH_3D_DOUBLE origin(0, 0, 0);
        MTH_3D_VECT_DOUBLE n(0, 0, -1);
        float r, g, b;
        v->ComputeRGBComponent(&origin, &n, r, g, b);
        EXPECT_NEAR(r / 0.45, c.f, c.f * 1e-6) << c.distance;
    }
}

// ---- ray casting ----

TEST(VolumeRendererRayCasting, ThresholdWindow) {
    // A 6-voxel cube of value 100 in a 16^3 volume.
    const auto cube = [] {
        return MakeVolume(16, 16, 16, [](int i, int j, int k) {
            return i >= 5 && i < 11 && j >= 5 && j < 11 && k >= 5 && k < 11 ? 100 : 0;
        });
    };
    struct Case {
        int lower, upper;
        bool drawn;
    };
    const Case cases[] = {
        {100, 200, false}, {50, 100, true}, {99, 100, true}, {200, 100, false}, {100, 100, false}};
    for (const Case& c : cases)
        for (int type : {1, 2}) {
            auto volume = cube();
            VIS v(volume.get());
            v.SetMatrixSize(48);
            v.SetRenderType(type);
            v.SetThresholdLimits(c.lower, c.upper);
            auto image = v.Render();
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(Drawn(*image) > 0, c.drawn) << c.lower << " " << c.upper << " type " << type;
        }
}

TEST(VolumeRendererRayCasting, OneRayThroughAKnownColumn) {
    // Column (8, 8, k) of a 16^3 volume: 50 at k = 3..5, 150 at k = 9 and 10, 100 at k = 12. The box
    // centre is (8, 8, 7.5); the eye sits 500.2 mm before it, so the central ray runs along +z
    // through x = y = 8 and coarse sample n lies at z = -492.7 + n x large, clear of voxel borders.
    auto volume = MakeVolume(16, 16, 16, [](int i, int j, int k) {
        if (i != 8 || j != 8) return 0;
        return k >= 3 && k <= 5 ? 50 : k == 9 || k == 10 ? 150 : k == 12 ? 100 : 0;
    });
    struct Case {
        float small, large;
        bool interpol;
        int lower;
        bool hit;
        double z;  // worked by hand
    };
    const Case cases[] = {
        // Coarse hit at 9.3 (voxel 9); fine search from 7.3: 7.3, 7.8, 8.3, 8.8 -> voxel 9.
        {0.5f, 2.0f, false, 100, true, 8.8},
        // Fine search 7.3, 8.05, 8.8.
        {0.75f, 2.0f, false, 100, true, 8.8},
        // Coarse 8.3 (voxel 8), 9.3 (9); fine from 8.3: 8.3, 8.55 -> voxel 9.
        {0.25f, 1.0f, false, 100, true, 8.55},
        // Coarse 8.3 (voxel 8) then 11.3 (voxel 11): the two-voxel run is stepped over.
        {1.0f, 3.0f, false, 100, false, 0.0},
        // Window (40, 200]: coarse 3.3 hits voxel 3; fine from 1.3: 1.3, 1.8, 2.3, 2.8 -> voxel 3.
        {0.5f, 2.0f, false, 40, true, 2.8},
        // Interpolated values about the thin column stay far below 140: the coarse sample 9.3 is
        // the hit once the search passes one large step beyond it.
        {0.5f, 2.0f, true, 140, true, 9.3},
    };
    for (const Case& c : cases) {
        VIS v(volume.get());
        v.SetMatrixSize(64);
        v.SetEyeDepth(500.2);
        v.SetInterpol(c.interpol);
        v.SetThresholdLimits(c.lower, 200);
        v.SetRayCastingStep(c.small);
        v.SetRayCastingLargeStep(c.large);
        ASSERT_NE(v.InitRendering(), nullptr);
        MTH_3D_DOUBLE hit(-1, -1, -1);
        EXPECT_EQ(v.CastRay(32, 32, &hit), c.hit) << c.small << " / " << c.large;
        if (!c.hit) continue;
        EXPECT_NEAR(hit.x, 8.0, 1e-9);
        EXPECT_NEAR(hit.y, 8.0, 1e-9);
        EXPECT_NEAR(hit.z, c.z, 1e-5) << c.small << " / " << c.large;
    }
}

TEST(VolumeRendererRayCasting, FaceHitsAndNormals) {
    // A slab whose first layer is k = 6, facing the eye along the third axis; voxels of 1.5 mm.
    const double vz = 1.5;
    struct Case {
        float small, large;
    };
    const Case cases[] = {{0.5f, 2.0f}, {0.25f, 1.0f}, {1.0f, 3.0f}};
    for (const Case& c : cases) {
        auto volume = MakeVolume(
            24, 24, 16,
            [](int i, int j, int k) {
                return i >= 2 && i < 22 && j >= 2 && j < 22 && k >= 6 && k < 12 ? 100 : 0;
            },
            MTH_3D_DOUBLE(1.5, 1.5, vz));
        VIS v(volume.get());
        v.SetMatrixSize(48);
        v.SetInterpol(false);
        v.SetRayCastingStep(c.small);
        v.SetRayCastingLargeStep(c.large);
        ASSERT_NE(v.InitRendering(), nullptr);
        const int N = 48;
        std::vector<MTH_3D_DOUBLE> hits(N * N);
        std::vector<char> mask(N * N, 0);
        for (int r = v.ScreenYMin; r < v.ScreenYMax; ++r)
            for (int col = v.ScreenXMin; col < v.ScreenXMax; ++col)
                mask[col + r * N] = v.CastRay(col, r, &hits[col + r * N]) ? 1 : 0;
        // Hits of rays through the middle of the face: from half a voxel before the first layer to
        // one small step (measured along the ray) past that plane.
        const double plane = 6 * vz - vz / 2;
        int checked = 0;
        for (int r = 16; r < 32; ++r)
            for (int col = 16; col < 32; ++col) {
                ASSERT_EQ(mask[col + r * N], 1);
                const MTH_3D_DOUBLE& q = hits[col + r * N];
                MTH_3D_VECT_DOUBLE u(v.EyePosition, q);
                u.Normalise();
                EXPECT_GE(q.z, plane - 1e-9);
                EXPECT_LE(q.z, plane + c.small * vz * u.z + 1e-9);
                ++checked;
            }
        EXPECT_EQ(checked, 256);
        const std::vector<MTH_3D_VECT_DOUBLE> normals =
            v.ComputeNormalsForRayCasting(hits.data(), mask.data());
        double sx = 0, sy = 0, sz = 0;
        for (int r = 16; r < 32; ++r)
            for (int col = 16; col < 32; ++col) {
                ASSERT_EQ(mask[col + r * N], 2);
                const MTH_3D_VECT_DOUBLE& n = normals[col + r * N];
                EXPECT_NEAR(std::sqrt(n * n), 1.0, 1e-12);
                sx += n.x, sy += n.y, sz += n.z;
            }
        // Toward the eye, along minus the view axis, within 2 degrees.
        const double cosine = -sz / std::sqrt(sx * sx + sy * sy + sz * sz);
        EXPECT_GT(cosine, std::cos(2 * kPi / 180)) << c.small << " " << c.large;
        for (int i = 0; i < N * N; ++i) EXPECT_NE(mask[i], 3);
        // Hits in the outermost band of the rectangle keep mask 1 (no normal).
        const int edge = v.ScreenXMin + (v.ScreenYMin + 1) * N;
        if (mask[edge] != 0) {
            EXPECT_EQ(mask[edge], 1);
        }
    }
}

TEST(VolumeRendererRayCasting, SphereBrightnessAndSymmetry) {
    auto volume = Ball(16, 10);  // centre voxel 16, front face at k = 6
    VIS v(volume.get());
    v.SetMatrixSize(64);
    v.SetInterpol(false);
    auto image = v.Render();
    ASSERT_NE(image, nullptr);
    // The pixel on the line of sight: normal and light along the ray, hit about 490 mm from the eye.
    const double O[3] = {240 / 255.0, 120 / 255.0, 120 / 255.0};
    const double f = 1.0 / (5e-6 * 490.0 * 490.0);
    const Rgb centre = Pixel(*image, 32, 32);
    const double expected[3] = {0.3 * O[0] + f * (0.45 * O[0] + 0.25), 0.3 * O[1] + f * (0.45 * O[1] + 0.25),
                                0.3 * O[2] + f * (0.45 * O[2] + 0.25)};
    EXPECT_NEAR(centre.r, 255 * expected[0], 3.0);
    EXPECT_NEAR(centre.g, 255 * expected[1], 3.0);
    EXPECT_NEAR(centre.b, 255 * expected[2], 3.0);
    // A sphere seen along its axis gives a disc, symmetric about the centre pixel, darker outward.
    int drawn = 0, mismatched = 0, worst = 0;
    for (int r = 1; r < 64; ++r)
        for (int col = 1; col < 64; ++col) {
            const Rgb a = Pixel(*image, col, r), b = Pixel(*image, 64 - col, r), t = Pixel(*image, r, col);
            drawn += a == kBackground ? 0 : 1;
            if ((a == kBackground) != (b == kBackground) || (a == kBackground) != (t == kBackground))
                ++mismatched;
            else if (!(a == kBackground))
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.r - t.r)});
        }
    const double pixel = std::sqrt(2.0) * 33 / 64;       // mm at the plane
    const double discRadius = 10.0 * 600 / 490 / pixel;  // pixels, magnified
    EXPECT_NEAR(drawn, kPi * discRadius * discRadius, 0.15 * kPi * discRadius * discRadius);
    EXPECT_LE(mismatched, drawn / 50);
    EXPECT_LE(worst, 24);
    EXPECT_GT(centre.r, Pixel(*image, 32 + int(discRadius * 0.8), 32).r);
    EXPECT_TRUE(SameBits(volume->GetHeader(), Ball(16, 10)->GetHeader()));
}

TEST(VolumeRendererRayCasting, BackgroundPathsAndEndingSearches) {
    // An isolated voxel: its hit has no pair of neighbours and shows the background.
    auto dot =
        MakeVolume(32, 32, 32, [](int i, int j, int k) { return i == 16 && j == 16 && k == 16 ? 100 : 0; });
    VIS lone(dot.get());
    lone.SetMatrixSize(64);
    auto image = lone.Render();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Drawn(*image), 0);

    // All lights off, rough mode, interpolation on a one-voxel plate with steps that are no
    // multiple of each other: every search ends, and every shaded pixel is the ambient colour.
    auto plate = MakeVolume(24, 24, 24, [](int i, int j, int k) {
        return i >= 3 && i < 21 && j >= 3 && j < 21 && k == 12 ? 100 : 0;
    });
    // The rough mode's large step (3 voxels) may pass over a one-voxel plate: a thicker one.
    auto slab = MakeVolume(24, 24, 24, [](int i, int j, int k) {
        return i >= 3 && i < 21 && j >= 3 && j < 21 && k >= 10 && k < 15 ? 100 : 0;
    });
    struct Case {
        const char* what;
        VOL_STRUCT* volume;
        std::function<void(VIS&)> set;
    };
    const Case cases[] = {
        {"interpolated, 0.75 / 2.0", plate.get(),
         [](VIS& v) {
             v.SetRayCastingStep(0.75f), v.SetRayCastingLargeStep(2.0f), v.SetThresholdLimits(60, 200);
         }},
        {"interpolated, wide window", plate.get(),
         [](VIS& v) { v.SetRayCastingStep(0.75f), v.SetRayCastingLargeStep(2.0f); }},
        {"rough mode by rays", slab.get(),
         [](VIS& v) { v.InitRenderingForRoughVizualisation(), v.SetRenderType(1), v.SetMatrixSize(48); }},
        {"splatting", plate.get(), [](VIS& v) { v.SetRenderType(2); }},
    };
    for (const Case& c : cases) {
        VIS v(c.volume);
        v.SetMatrixSize(48);
        v.SwitchLightOff(0x1F);
        c.set(v);
        auto out = v.Render();
        ASSERT_NE(out, nullptr) << c.what;
        std::map<int, int> colours;
        for (int r = 0; r < 48; ++r)
            for (int col = 0; col < 48; ++col) {
                const Rgb p = Pixel(*out, col, r);
                if (p == kBackground) continue;
                EXPECT_LE(p.r, 72) << c.what;
                EXPECT_LE(p.g, 36) << c.what;
                ++colours[p.r | p.g << 8 | p.b << 16];
            }
        ASSERT_FALSE(colours.empty()) << c.what;
        int best = 0, count = 0;
        for (const auto& [colour, n] : colours)
            if (n > count) best = colour, count = n;
        EXPECT_EQ(best, 72 | 36 << 8 | 36 << 16) << c.what;
        if (v.GetRenderType() == 1) {
            EXPECT_EQ(colours.size(), 1u) << c.what;
        }
        // The band outside the shading window shows the background.
        for (int col = 0; col < 48; ++col)
            if (v.GetRenderType() == 1) {
                EXPECT_TRUE(Pixel(*out, col, v.ScreenYMin) == kBackground);
            }
    }
}

// ---- splatting ----

TEST(VolumeRendererSplatting, WeightsOfOneSplat) {
    // Two voxels in one row, at the depth of the plane (PlanDepth 0), far apart: each splats alone.
    auto volume = MakeVolume(
        8, 8, 8, [](int i, int j, int k) { return (i == 1 || i == 6) && j == 4 && k == 4 ? 100 : 0; });
    VIS v(volume.get());
    v.SetMatrixSize(64);
    v.SetRenderType(2);
    v.SetPlanDepth(0.0);
    v.SetObjectColor(255, 255, 255);
    v.SetPhongKa(1.0);  // ambient 1 with a zero normal and the light at the eye
    auto image = v.Render();
    ASSERT_NE(image, nullptr);
    // Voxel 1 lies 2.5 mm left of the centre: column 32 + round(-2.5 / (sqrt(128) / 64)) = 18.
    const int c = 18, r = 32;
    ASSERT_EQ(Pixel(*image, c, r), (Rgb{255, 255, 255}));
    struct Case {
        int dx, dy;
        double w;
    };
    const Case cases[] = {{1, 0, 0.449},  {0, -1, 0.449}, {1, 1, 0.202}, {-1, 1, 0.202}, {2, 0, 0.041},
                          {0, -2, 0.041}, {2, 1, 0.0},    {3, 0, 0.0},   {0, 3, 0.0}};
    for (const Case& k : cases) {
        const Rgb p = Pixel(*image, c + k.dx, r + k.dy);
        if (k.w == 0.0) {
            EXPECT_EQ(p, kBackground) << k.dx << "," << k.dy;
        } else {
            EXPECT_NEAR(p.r / 255.0, k.w, 0.003) << k.dx << "," << k.dy;
            EXPECT_EQ(p.r, std::lround(255 * std::exp(-0.8 * (k.dx * k.dx + k.dy * k.dy))));
        }
    }
    EXPECT_EQ(Drawn(*image), 2 * 13);
}

TEST(VolumeRendererSplatting, TwoSourcesComposite) {
    // 3 x 4 x 1 voxels of 1 mm: E = 5 mm, 10 pixels of 0.5 mm, neighbours two pixels apart.
    auto volume =
        MakeVolume(3, 4, 1, [](int i, int j, int) { return (i == 0 || i == 1) && j == 1 ? 100 : 0; });
    VIS v(volume.get());
    v.SetMatrixSize(10);
    v.SetRenderType(2);
    v.SetPlanDepth(0.0);
    v.SetObjectColor(255, 255, 255);
    v.SetPhongKa(1.0);
    auto image = v.Render();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Pixel(*image, 4, 5), (Rgb{255, 255, 255}));
    ASSERT_EQ(Pixel(*image, 6, 5), (Rgb{255, 255, 255}));
    const double w = std::exp(-0.8);
    EXPECT_EQ(Pixel(*image, 5, 5).r, std::lround(255 * (w + (1 - w) * w)));
    const double w2 = std::exp(-1.6);  // (5, 4) lies at squared distance 2 from both
    EXPECT_EQ(Pixel(*image, 5, 4).g, std::lround(255 * (w2 + (1 - w2) * w2)));
}

TEST(VolumeRendererSplatting, DepthBufferKeepsTheNearestAndTheFirstOfEquals) {
    // Two pixels of 11.3 mm: the voxels about the box centre (8, 8, 8) all project onto pixel
    // (1, 1). (7, 8, 8) and (9, 8, 8) lie at one depth (the first wins), (8, 8, 9) farther, and
    // (8, 8, 7) nearest but outside the window.
    auto volume = MakeVolume(16, 16, 16, [](int i, int j, int k) {
        if (j != 8) return 0;
        if (k == 8 && (i == 7 || i == 9)) return 100;
        if (i == 8 && k == 9) return 100;
        if (i == 8 && k == 7) return 900;
        return 0;
    });
    VIS v(volume.get());
    v.SetMatrixSize(2);
    v.SetThresholdLimits(0, 200);
    const double empty = 3.4028234663852886e+38;
    ASSERT_NE(v.InitRendering(), nullptr);
    std::vector<MTH_3D_DOUBLE> depth(4, MTH_3D_DOUBLE(empty, empty, empty));
    v.ProjectVoxels(depth.data());
    // Eye frame: the box centre on the axis, 500 mm ahead.
    EXPECT_NEAR(depth[3].x, -1.0, 1e-9);
    EXPECT_NEAR(depth[3].y, 0.0, 1e-9);
    EXPECT_NEAR(depth[3].z, 500.0, 1e-9);
    for (int at = 0; at < 3; ++at) EXPECT_EQ(depth[at].z, empty);
    // Behind the eye nothing enters the buffer.
    v.SetEyeDepth(-10.0);
    ASSERT_NE(v.InitRendering(), nullptr);
    std::vector<MTH_3D_DOUBLE> none(4, MTH_3D_DOUBLE(empty, empty, empty));
    v.ProjectVoxels(none.data());
    for (const MTH_3D_DOUBLE& q : none) EXPECT_EQ(q.z, empty);
}

TEST(VolumeRendererSplatting, EmptyWindowIsolatedVoxelAndNearEyes) {
    auto ball = Ball(8, 5);
    {
        VIS v(ball.get());
        v.SetMatrixSize(32);
        v.SetRenderType(2);
        v.SetThresholdLimits(100, 300);
        auto image = v.Render();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Drawn(*image), 0);
    }
    auto dot = MakeVolume(9, 9, 9, [](int i, int j, int k) { return i == 4 && j == 4 && k == 4 ? 100 : 0; });
    VIS lone(dot.get());
    lone.SetMatrixSize(32);
    lone.SetRenderType(2);
    auto image = lone.Render();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Drawn(*image), 0);

    // Eye at the centre of the box, or beyond it: the render ends and restores the header.
    for (double eye : {0.0, -3.0, -200.0, 2.0})
        for (int type : {1, 2}) {
            VIS v(ball.get());
            v.SetMatrixSize(24);
            v.SetRenderType(type);
            v.SetEyeDepth(eye);
            const VOL_HEADER before = ball->GetHeader();
            EXPECT_NE(v.Render(), nullptr) << eye;
            EXPECT_TRUE(SameBits(before, *ball->GetHeaderAddress()));
        }
    // A positive alpha pushes splat sums past 1: bytes stay at 255.
    VIS bright(ball.get());
    bright.SetMatrixSize(32);
    bright.SetRenderType(2);
    bright.SetSplattingAlpha(0.5);
    bright.SetObjectColor(255, 255, 255);
    bright.SetPhongKa(1.0);
    auto lit = bright.Render();
    ASSERT_NE(lit, nullptr);
    EXPECT_GT(Drawn(*lit), 0);
}

TEST(VolumeRendererSplatting, SphereIsSymmetricAndShadedLikeRays) {
    auto ball = Ball(12, 8);
    VIS v(ball.get());
    v.SetMatrixSize(48);
    v.SetRenderType(2);
    auto splats = v.Render();
    v.SetRenderType(1);
    auto rays = v.Render();
    ASSERT_TRUE(splats && rays);
    // The splats cover the ray-cast disc and spread a little past its rim.
    int raysOnly = 0, rayCount = 0, splatCount = 0;
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 48; ++c) {
            const bool s = !(Pixel(*splats, c, r) == kBackground), t = !(Pixel(*rays, c, r) == kBackground);
            raysOnly += t && !s;
            rayCount += t;
            splatCount += s;
        }
    EXPECT_LE(raysOnly, rayCount / 50);
    EXPECT_LT(splatCount, 1.6 * rayCount);
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 48; ++c)
            EXPECT_EQ(Pixel(*splats, c, r) == kBackground,
                      Pixel(*splats, 48 - c, r) == kBackground || c == 0);
    // Shading in patient coordinates: the centre has the brightness of the ray-cast centre.
    EXPECT_NEAR(Pixel(*splats, 24, 24).r, Pixel(*rays, 24, 24).r, 6);
}

TEST(VolumeRenderer, TinyMatricesThroughBothRenderers) {
    auto ball = Ball(5, 4);
    for (int n : {1, 2, 3})
        for (int type : {1, 2}) {
            VIS v(ball.get());
            v.SetMatrixSize(n);
            v.SetRenderType(type);
            auto image = v.Render();
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->GetNbOfCols(), n);
            EXPECT_EQ(image->GetNbOfRows(), n);
        }
}

}  // namespace
