// The 2D/2D registration: its cost, the rigid registration, the point registration of two 2D sets
// and the dense optical flow with its field files.
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_2d_2d.h>
#include <Matching/mtc_functions.h>
#include <Pixelmill/ipg_statistic2.h>
#include <Pixelmill/ipg_transformation.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "matching_test_util.h"

namespace fs = std::filesystem;

namespace {

// Two smooth, unequal blobs on a floor: a 128 x 128 image without symmetry.
int Blobs(int c, int r) {
    const double a = std::exp(
        -((c - 60.0) * (c - 60.0) / (2 * 15.0 * 15.0) + (r - 70.0) * (r - 70.0) / (2 * 20.0 * 20.0)));
    const double b = std::exp(-((c - 85.0) * (c - 85.0) + (r - 40.0) * (r - 40.0)) / (2 * 10.0 * 10.0));
    return static_cast<int>(100 + 3000 * a + 1500 * b);
}

// A smooth texture over the blobs, so that a shift of a few pixels changes every measure clearly.
int Texture(int c, int r) {
    return Blobs(c, r) + static_cast<int>(600 * std::sin(c / 6.0) * std::cos(r / 9.0));
}

// The image moved by code 603 about (columns / 2, rows / 2), as the registration moves it.
std::unique_ptr<DCM_STRUCT> Moved(DCM_STRUCT& source, double tx, double ty, double angle, short mode,
                                  short bits) {
    auto out = std::make_unique<DCM_STRUCT>(source.Data->GetNbOfCols(), source.Data->GetNbOfRows(), nullptr);
    out->GetHeaderAddress()->bitsAllocated = bits;
    out->GetHeaderAddress()->bitsStored = bits;
    out->GetHeaderAddress()->photometricInterpretation = 0;
    IPG_TRANSFORMATION t(&source);
    t.SetImaOut(out.get());
    t.SetTools(603);
    t.SetMode(mode);
    t.SetCentre(source.Data->GetNbOfCols() / 2, source.Data->GetNbOfRows() / 2);
    t.SetenX(tx);
    t.SetenY(ty);
    t.SetAngle(angle);
    EXPECT_TRUE(t.Apply());
    return out;
}

double Statistic(DCM_STRUCT* a, DCM_STRUCT* b, int tool) {
    IPG_STATISTIC2 s(a, b);
    s.SetTools(tool);
    EXPECT_NE(s.Apply(), 0);
    return s.GetResult();
}

struct Criterion {
    short criterion;
    int tool;
    short mode;
    double sign;
};
const Criterion kCriteria[] = {{20, 101, 301, -1.0}, {21, 100, 301, -1.0}, {23, 102, 302, 1.0}};

TEST(Cost2D, EachCriterionMeasuresTheMovedImage) {
    auto ref = FilledImage(40, 30, [](int c, int r) { return Blobs(2 * c + 20, 2 * r + 30); });
    auto flot = FilledImage(40, 30, [](int c, int r) { return Blobs(2 * c + 24, 2 * r + 27) / 2 + 7; });
    for (const Criterion& k : kCriteria) {
        SCOPED_TRACE(k.criterion);
        MTC_2D2D_COST_FUNCT cost(ref.get(), flot.get(), 3, k.criterion);
        const double p[3] = {2.4, -1.2, 0.003};
        cost.SetDefined(true);
        cost.SetParameters(p);
        cost.Evaluate();
        ASSERT_TRUE(cost.GetDefined());
        auto moved = Moved(*flot, 2.4, -1.2, 0.003, k.mode, 8);
        EXPECT_DOUBLE_EQ(cost.GetValue(), k.sign * Statistic(ref.get(), moved.get(), k.tool));
    }
    // Criterion 22 is no measure: the flag is cleared and the value kept.
    MTC_2D2D_COST_FUNCT cost(ref.get(), flot.get(), 3, 22);
    cost.SetValue(12.5);
    cost.SetDefined(true);
    cost.Evaluate();
    EXPECT_FALSE(cost.GetDefined());
    EXPECT_EQ(cost.GetValue(), 12.5);
    // So are missing images.
    MTC_2D2D_COST_FUNCT none(nullptr, flot.get(), 3, 21);
    none.SetValue(3.0);
    none.SetDefined(true);
    none.Evaluate();
    EXPECT_FALSE(none.GetDefined());
    EXPECT_EQ(none.GetValue(), 3.0);
}

TEST(Cost2D, IdenticalImagesGiveTheBestValueOfEachMeasure) {
    // Every value 0 .. 255 once: a perfect match has correlation ratio 1, mutual information the
    // entropy log 256 of the image, and least squares 0.
    auto ref = FilledImage(
        16, 16, [](int c, int r) { return (r * 16 + c) * 7 % 256; }, 8);
    auto flot = FilledImage(
        16, 16, [](int c, int r) { return (r * 16 + c) * 7 % 256; }, 8);
    const double best[] = {-1.0, 0.0, 0.0};  // mutual information below
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kCriteria[i].criterion);
        MTC_2D2D_COST_FUNCT cost(ref.get(), flot.get(), 3, kCriteria[i].criterion);
        cost.Evaluate();
        ASSERT_TRUE(cost.GetDefined());
        if (i == 1) {
            // The logarithm base is the statistic's: the best is the reference's own entropy.
            IPG_STATISTIC2 s(ref.get(), ref.get());
            s.SetTools(100);
            ASSERT_NE(s.Apply(), 0);
            EXPECT_NEAR(cost.GetValue(), -s.GetInfoMut()->EntropyIn, 1e-12);
            // 256 equally likely values: the entropy is log 256 in the statistic's base.
            const double base = s.GetInfoMut()->EntropyIn / std::log(256.0);
            EXPECT_TRUE(std::fabs(base - 1.0) < 1e-9 || std::fabs(base - 1.0 / std::log(2.0)) < 1e-9) << base;
        } else {
            EXPECT_NEAR(cost.GetValue(), best[i], 1e-12);
        }
    }
}

class Rigid2D : public ::testing::Test {
  protected:
    void SetUp() override {
        ref = FilledImage(128, 128, Texture);
        // The floating image: the reference moved by (3, -2, 0), values kept.
        flot = std::make_unique<DCM_STRUCT>(*ref, false);
        IPG_TRANSFORMATION t(ref.get());
        t.SetImaOut(flot.get());
        t.SetTools(603);
        t.SetMode(302);
        t.SetCentre(64, 64);
        t.SetenX(3);
        t.SetenY(-2);
        t.SetAngle(0);
        ASSERT_TRUE(t.Apply());
    }
    std::unique_ptr<DCM_STRUCT> ref, flot;
    StdRecordingDialogHandler dialogs;
};

TEST_F(Rigid2D, EachCriterionFindsTheOppositeMove) {
    const double start[3] = {0, 0, 0};
    for (const Criterion& k : kCriteria) {
        SCOPED_TRACE(k.criterion);
        MTC_2D_2D reg(ref.get(), flot.get(), 0, k.criterion, 1, 100, 0.01, start);
        EXPECT_TRUE(reg.Apply());
        const double* p = reg.GetParameters();
        // The tool moves by whole pixels, 64 - trunc(64 - t) along each axis: every t of (-4, -3]
        // undoes the move along x, every t of (1, 2] along y.
        EXPECT_EQ(64 - static_cast<int>(64 - p[0]), -3) << p[0];
        EXPECT_EQ(64 - static_cast<int>(64 - p[1]), 2) << p[1];
        // The tool's angle unit: 0.0005 is about 1.6 degrees.
        EXPECT_NEAR(p[2], 0.0, 0.0005);
        EXPECT_GT(reg.GetNbIterations(), 0);
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Rigid2D, ApplyFormsAndRefusals) {
    const double start[3] = {0, 0, 0};
    MTC_2D_2D a(ref.get(), flot.get(), 0, 23, 1, 100, 0.01, start);
    MTC_2D_2D b(ref.get(), flot.get(), 0, 23, 1, 100, 0.01, start);
    EXPECT_EQ(a.Apply(), b.Apply(1, 2, 3, 4));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.GetParameters()[i], b.GetParameters()[i]);

    // No initial parameters: the message, false.
    MTC_2D_2D noStart(ref.get(), flot.get(), 0, 21, 1, 100, 0.01, nullptr);
    EXPECT_FALSE(noStart.Apply());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Paramètres initiaux non initialisés");
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    dialogs.Clear();

    // Criterion 22: false before any optimisation.
    MTC_2D_2D unknown(ref.get(), flot.get(), 0, 22, 1, 100, 0.01, start);
    EXPECT_FALSE(unknown.Apply());
    EXPECT_EQ(unknown.GetNbIterations(), 0);

    // Missing image or pixels.
    DCM_STRUCT empty;
    MTC_2D_2D noRef(nullptr, flot.get(), 0, 21, 1, 100, 0.01, start);
    MTC_2D_2D noPixels(&empty, flot.get(), 0, 21, 1, 100, 0.01, start);
    EXPECT_FALSE(noRef.Apply());
    EXPECT_FALSE(noPixels.Apply());

    // Type 3 never reads the initial parameters: no message (and false without fields).
    MTC_2D_2D flow(ref.get(), flot.get(), 3, 21, 1, 100, 0.01, nullptr);
    EXPECT_FALSE(flow.Apply());
    EXPECT_TRUE(dialogs.messages.empty());
}

// An image without its header passes no registration: refused at once, with the reason, whatever
// the kind of registration.
TEST_F(Rigid2D, ImagesWithoutHeaderAreRefusedWithTheReason) {
    const double start[3] = {0, 0, 0};
    std::vector<double> fx(ref->Data->GetSize()), fy(ref->Data->GetSize());
    struct Case {
        short type;
        bool referenceBare;
        const char* text;
    };
    const Case cases[] = {
        {0, true, "The reference image has no header: it cannot be registered."},
        {0, false, "The floating image has no header: it cannot be registered."},
        {3, true, "The reference image has no header: it cannot be registered."},
        {3, false, "The floating image has no header: it cannot be registered."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::to_string(c.type));
        dialogs.Clear();
        DCM_STRUCT bare(*(c.referenceBare ? ref : flot), false);
        bare.SetHeader(nullptr);
        MTC_2D_2D reg(c.referenceBare ? &bare : ref.get(), c.referenceBare ? flot.get() : &bare, c.type, 21,
                      1, 100, 0.01, start);
        reg.SetDeplacement_X(fx.data());
        reg.SetDeplacement_Y(fy.data());
        EXPECT_FALSE(reg.Apply());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.text);
        EXPECT_EQ(dialogs.messages[0].kind, mtError);
        EXPECT_TRUE(dialogs.waitBars.empty());
    }
    // Through the exported function: the same one message.
    dialogs.Clear();
    DCM_STRUCT bare(*flot, false);
    bare.SetHeader(nullptr);
    double params[3] = {7, 8, 9};
    EXPECT_EQ(Mtc_Registration2D(ref.get(), &bare, params), 0);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "The floating image has no header: it cannot be registered.");
    EXPECT_EQ(params[0], 7);
}

TEST_F(Rigid2D, RegistrationByMutualInformationMovesBack) {
    double params[3] = {99, 99, 99};
    EXPECT_EQ(Mtc_Registration2D(ref.get(), flot.get(), params), 1);
    EXPECT_LT(params[0], 0.0);
    EXPECT_GT(params[1], 0.0);
    double untouched[3] = {7, 8, 9};
    EXPECT_EQ(Mtc_Registration2D(nullptr, flot.get(), untouched), 0);
    EXPECT_EQ(untouched[0], 7);
}

TEST(Apply2D, ZeroIsACopyAndAShiftMovesWholePixels) {
    // The range spans exactly 0 .. 2^12, so the rescale of the move keeps the values.
    auto im = FilledImage(20, 12, [](int c, int r) {
        return c == 7 && r == 4 ? 0 : c == 8 && r == 4 ? 4096 : 100 + 13 * c + 29 * r;
    });
    const double zero[3] = {0, 0, 0};
    auto same = Mtc_Apply2DRegistration(im.get(), zero);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(Pixels(*same), Pixels(*im));

    const double shift[3] = {5, 0, 0};
    auto moved = Mtc_Apply2DRegistration(im.get(), shift);
    ASSERT_NE(moved, nullptr);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 20; ++c)
            EXPECT_EQ(moved->Data->GetValue(c, r), c < 5 ? 0 : im->Data->GetValue(c - 5, r)) << c << "," << r;
    EXPECT_EQ(moved->Data->GetMin(), 0);
    EXPECT_EQ(moved->Data->GetMax(), 4096);
    EXPECT_EQ(Mtc_Apply2DRegistration(nullptr, shift), nullptr);
}

// A scratch folder that is also the per-user folder.
class Geometric2D : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kestrano_mtc2d_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "config");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadConfig = old != nullptr;
        if (hadConfig) oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }
    void TearDown() override {
        if (hadConfig)
            ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(folder);
    }
    fs::path folder;
    bool hadConfig = false;
    std::string oldConfig;
    StdRecordingDialogHandler dialogs;
};

TEST_F(Geometric2D, TurnedAndShiftedPointsInPixelsOfUnequalSizes) {
    constexpr double kPi = 3.14159265358979323846;
    const std::vector<std::pair<double, double>> mm = {{10, 12}, {30, 8},  {45, 25}, {20, 40}, {5, 30},
                                                       {38, 44}, {27, 18}, {14, 22}, {50, 10}, {33, 33}};
    const double a = 30 * kPi / 180, shiftX = 4.0, shiftY = -3.0;
    auto ref = FilledImage(8, 8, [](int, int) { return 0; });
    auto flot = FilledImage(8, 8, [](int, int) { return 0; });
    for (DCM_STRUCT* im : {ref.get(), flot.get()}) {
        im->GetHeaderAddress()->colPixelSize = 0.5;
        im->GetHeaderAddress()->rowPixelSize = 0.8;
    }
    std::vector<MTH_2D_DOUBLE> refPx, flotPx;
    for (auto [x, y] : mm) {
        refPx.emplace_back(x / 0.5, y / 0.8);
        const double fx = std::cos(a) * x - std::sin(a) * y + shiftX;
        const double fy = std::sin(a) * x + std::cos(a) * y + shiftY;
        flotPx.emplace_back(fx / 0.5, fy / 0.8);
    }
    double params[3] = {0, 0, 0};
    const int n = static_cast<int>(mm.size());
    ASSERT_TRUE(
        Mtc_Registration2DGeometric(ref.get(), flot.get(), refPx.data(), flotPx.data(), n, n, params));
    // The floating points go back by R(-30) (p - shift): translation -R(-30) shift, about the origin.
    EXPECT_NEAR(params[2], -30.0, 0.05);
    EXPECT_NEAR(params[0], -(std::cos(-a) * shiftX - std::sin(-a) * shiftY), 0.05);
    EXPECT_NEAR(params[1], -(std::sin(-a) * shiftX + std::cos(-a) * shiftY), 0.05);

    const fs::path user = folder / "config" / "kestrano";
    std::ifstream refFile(user / "Ref");
    std::string line;
    ASSERT_TRUE(std::getline(refFile, line));
    EXPECT_EQ(line, "10.000\t12.000\t1.000");
    EXPECT_TRUE(fs::exists(user / "Flot"));
    EXPECT_TRUE(fs::exists(user / "registredSet"));
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 3u);
    EXPECT_FALSE(fs::exists("d:\\Ref"));

    double untouched[3] = {1, 2, 3};
    EXPECT_FALSE(
        Mtc_Registration2DGeometric(ref.get(), flot.get(), refPx.data(), flotPx.data(), 0, 0, untouched));
    EXPECT_FALSE(Mtc_Registration2DGeometric(ref.get(), flot.get(), nullptr, flotPx.data(), n, n, untouched));
    EXPECT_FALSE(
        Mtc_Registration2DGeometric(ref.get(), flot.get(), refPx.data(), flotPx.data(), 40000, n, untouched));
    ref->GetHeaderAddress()->colPixelSize = 0.0;
    EXPECT_FALSE(
        Mtc_Registration2DGeometric(ref.get(), flot.get(), refPx.data(), flotPx.data(), n, n, untouched));
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(untouched[2], 3);
}

}  // namespace
