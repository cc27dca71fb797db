// The exported spline functions: files written on request, the resampling geometry, guards.
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "matching_test_util.h"
#include "volume_test_util.h"

namespace fs = std::filesystem;

namespace {

// A clock that stands still: while it is installed, estimates made one after the other start from
// the same clock value. RegistrationFiles relies on this when it repeats the estimate by hand and
// compares the matrices float for float.
long FixedClock() {
    return 4242;
}

// A scratch folder, also the per-user folder (the diagnostic file of the spline goes there).
class TpsFunctions : public ::testing::Test {
  protected:
    // The folder name carries the process id, so test processes running side by side do not share
    // files. Whatever an earlier process with the same id left is removed first, since the tests
    // count files and read them back.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kestrano_tpsf_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        // The per-user folder sits one level below the scratch folder. The file counts of these
        // tests look only at the top level, so a diagnostic file written under config is not taken
        // for a requested output.
        fs::create_directories(folder / "config");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadConfig = old != nullptr;
        // The text is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (hadConfig) oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        // The setter hands back the clock it replaces; TearDown needs it to leave the random
        // generator as it was for tests outside this fixture.
        previousClock = Mth_SetRandomClock(&FixedClock);
    }
    // Undoes SetUp. A variable that was unset is removed again rather than set to an empty text,
    // which is why hadConfig is kept beside oldConfig.
    void TearDown() override {
        Mth_SetRandomClock(previousClock);
        if (hadConfig)
            ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(folder);
    }
    std::string Path(const char* name) const { return (folder / name).string(); }
    // Reads a file of the scratch folder line by line, without the line ends. A file that cannot
    // be opened gives an empty vector, so callers assert the number of lines before they index.
    std::vector<std::string> Lines(const char* name) const {
        std::ifstream in(folder / name);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    fs::path folder;
    bool hadConfig = false;
    std::string oldConfig;
    Mth_RandomClock previousClock = nullptr;
    // Records messages and wait bars instead of showing them. The records add up over the calls of
    // a test, so loops over cases call Clear before they count.
    StdRecordingDialogHandler dialogs;
};

// Draws n points with each coordinate between lo and hi. The seed fixes the cloud within one
// build, and different seeds give unrelated clouds, so two clouds of one test are not matched
// point by point.
std::vector<MTH_3D_DOUBLE> Cloud(size_t n, unsigned seed, double lo, double hi) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<MTH_3D_DOUBLE> c(n);
    for (auto& p : c) p.Set3DCoord(u(gen), u(gen), u(gen));
    return c;
}

// The exported registration takes double points, while MTC_3D_3D and the resampling function take
// floats. Narrowing here lets a test hand the same points to both.
std::vector<MTH_3D_FLOAT> ToFloat(const std::vector<MTH_3D_DOUBLE>& v) {
    std::vector<MTH_3D_FLOAT> f;
    for (const auto& p : v) f.emplace_back(float(p.x), float(p.y), float(p.z));
    return f;
}

// Voxel (3, 2, 1) gives 100 + 3 + 20 + 100 = 223. Values start at 100, so they cannot be confused
// with the 0 or -1 that marks a voxel sent outside. They are distinct only while i and j stay
// below 10: (10, 0, 0) and (0, 1, 0) both give 110.
int Voxel(int i, int j, int k) {
    return 100 + i + 10 * j + 100 * k;
}

TEST_F(TpsFunctions, RegistrationFiles) {
    auto vol = MakeVolume(6, 5, 4, Voxel);
    std::vector<MTH_3D_DOUBLE> ref = Cloud(12, 1, 0, 5), flot = Cloud(12, 2, 1, 6);
    {
        // Two old lines are put in the file beforehand; finding exactly one line afterwards shows
        // that the translation replaces the file rather than being appended to it.
        std::ofstream old(Path("t.txt"));
        old << "old line\nanother\n";
    }
    double cost = -1;
    auto out = Mtc_ICP_TPS_Registration(vol.get(), nullptr, ref.data(), flot.data(), 12, 12, &cost,
                                        Path("t.txt"), Path("c.txt"), Path("d.txt"));
    ASSERT_NE(out, nullptr);
    EXPECT_GE(cost, 0.0);
    EXPECT_EQ(out->GetModality(), 2);
    EXPECT_EQ(out->data->GetXSize(), 6u);
    EXPECT_EQ(out->data->GetZSize(), 4u);

    // The same estimate made directly, with the same perturbation stream.
    std::vector<MTH_3D_FLOAT> refF = ToFloat(ref), flotF = ToFloat(flot);
    // The counts, the two settings and the temperatures must match those used inside the exported
    // function, and the points must pass through the same narrowing to float. Otherwise the exact
    // comparison of the matrices below fails although the files are right.
    MTC_3D_3D reg(refF.data(), flotF.data(), 12, 12, 1000, 0.01, nullptr);
    reg.SetTemperature(0.1, 500.0);
    ASSERT_TRUE(reg.ComputeByICPTPS());
    const MTH_3D_FLOAT t = *reg.GetGravityTranslation();

    const std::vector<std::string> tl = Lines("t.txt");
    ASSERT_EQ(tl.size(), 1u);
    // Three numbers with ten decimals and a point, separated by semicolons, with none at the end.
    // Ten decimals round by at most 5e-11, well within the 1e-9 allowed below.
    EXPECT_TRUE(std::regex_match(tl[0], std::regex(R"(-?\d+\.\d{10};-?\d+\.\d{10};-?\d+\.\d{10})"))) << tl[0];
    std::istringstream fields(tl[0]);
    for (float expected : {t.x, t.y, t.z}) {
        std::string f;
        std::getline(fields, f, ';');
        EXPECT_NEAR(std::stod(f), expected, 1e-9);
    }
    // The result keeps its size and is moved as a whole: the corner that was at 0 lands on t.x,
    // and the far end of the 4 slices on 4 + t.z.
    EXPECT_NEAR(out->GetHeaderAddress()->upperLeft.x, double(t.x), 1e-12);
    EXPECT_NEAR(out->GetHeaderAddress()->lowerRight.z, 4.0 + double(t.z), 1e-12);

    // The saved matrices reload as the very floats of the spline.
    struct Saved {
        const char* name;
        const MTH_MATRIX* m;
    };
    for (const Saved& s : {Saved{"c.txt", reg.GetC_ICP()}, Saved{"d.txt", reg.GetD_ICP()}}) {
        const std::vector<std::string> lines = Lines(s.name);
        ASSERT_EQ(int(lines.size()), s.m->GetNbRows()) << s.name;
        for (int i = 0; i < s.m->GetNbRows(); ++i) {
            std::istringstream row(lines[i]);
            for (int j = 0; j < 4; ++j) {
                std::string f;
                ASSERT_TRUE(std::getline(row, f, '\t'));
                // The text is read as a double, then narrowed, and must equal the float exactly.
                // This holds only if the file carries enough digits, nine significant ones for any
                // float, so a shorter number format would break it.
                EXPECT_EQ(float(std::strtod(f.c_str(), nullptr)), float(s.m->Get(i, j))) << s.name << i << j;
            }
            // Every value is followed by a tab, the last of the row included.
            EXPECT_EQ(lines[i].back(), '\t');
        }
    }
    ASSERT_EQ(dialogs.waitBars.size(), 3u);  // the estimate's, the resampling's, the direct estimate's
    EXPECT_EQ(dialogs.waitBars[0]->title, "Recalage ICP/TPS ...");
    EXPECT_EQ(dialogs.waitBars[1]->title, "Volume interpolation ...");
    const auto& actions = dialogs.waitBars[1]->actions;
    // The bar advances once per slice, here 4. The other resampling tests count 3 and 16 steps for
    // their 3 and 16 slices.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), " "), 4);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(TpsFunctions, NoFilesWithoutPaths) {
    auto vol = MakeVolume(3, 3, 2, Voxel);
    std::vector<MTH_3D_DOUBLE> ref = Cloud(8, 3, 0, 3), flot = Cloud(8, 4, 0, 3);
    struct Case {
        const char *t, *c, *d;
    };
    // The two matrices go together: with a path for only one of them, neither is written. The
    // calls also pass no address for the cost, which is allowed.
    for (const Case& c : {Case{"", "", ""}, Case{"", "c.txt", ""}, Case{"", "", "d.txt"}}) {
        auto out = Mtc_ICP_TPS_Registration(vol.get(), vol.get(), ref.data(), flot.data(), 8, 8, nullptr, c.t,
                                            *c.c ? Path(c.c) : "", *c.d ? Path(c.d) : "");
        ASSERT_NE(out, nullptr);
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
        EXPECT_EQ(files, 0u);
    }
}

TEST_F(TpsFunctions, RegistrationSendsFarVoxelsOutside) {
    // Floating points gathered to half the spread of the reference points around the same centre:
    // the spline doubles distances from the centre, so corner voxels fall outside (0) while the
    // centre stays near itself.
    auto vol = MakeVolume(21, 21, 21, Voxel);
    std::vector<MTH_3D_DOUBLE> ref, flot;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 2; ++k) {
                // A 5 x 5 grid from 2 to 18 in two layers, with the depth alternating by 1 so that
                // neither layer is flat. The point (2, 2, 4) has its floating partner halfway to
                // the centre, at (6, 6, 7).
                const MTH_3D_DOUBLE p(2.0 + 4 * i, 2.0 + 4 * j, 4.0 + 12 * k + (i + j) % 2);
                ref.push_back(p);
                flot.emplace_back(10 + 0.5 * (p.x - 10), 10 + 0.5 * (p.y - 10), 10 + 0.5 * (p.z - 10));
            }
    auto out =
        Mtc_ICP_TPS_Registration(vol.get(), nullptr, ref.data(), flot.data(), 50, 50, nullptr, "", "", "");
    ASSERT_NE(out, nullptr);
    // Doubling about 10 sends 0 to -10 and 20 to 30, both beyond the voxels 0 to 20. This function
    // fills such voxels with 0, whereas Mtc_ApplyICP_TPS_Registration fills them with -1.
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 0);
    EXPECT_EQ(out->data->GetValue(20, 20, 20), 0);
    const int centre = out->data->GetValue(10, 10, 10);
    EXPECT_NEAR(centre, Voxel(10, 10, 10), 111 + 11);  // within a voxel along each axis
}

TEST_F(TpsFunctions, ApplyGivesTheVolumeBackUnderTheIdentity) {
    struct Case {
        const char* name;
        MTH_3D_VECT_DOUBLE a0, a1, a2;
        MTH_3D_DOUBLE corner;
    };
    // The second case turns the axes and moves the corner off the origin. Under an identity spline
    // the way from voxel to space and back must cancel out, so an axis or corner used in one
    // direction only would show as displaced voxels.
    const Case cases[] = {
        {"identity axes", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
        {"turned about z", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, -5, 3}},
    };
    const std::vector<MTH_3D_FLOAT> pts = {{1, 2, 3}, {4, 1, 0}, {2, 2, 2}, {0, 3, 1}, {3, 0, 2}, {1, 1, 1}};
    // One row of weights per control point, and a 4 x 4 affine part. With all weights zero the
    // points have no pull, and the identity in d alone decides where a voxel is read.
    MTH_MATRIX c(6, 4, MTH_TYPE_FLOAT), d(4, 4, MTH_TYPE_FLOAT);
    c.SetZero();
    d.SetIdentity();
    const MTH_3D_FLOAT t(0, 0, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dialogs.Clear();
        auto vol = MakeVolume(7, 5, 3, Voxel);
        VOL_HEADER* h = vol->GetHeaderAddress();
        h->axes[0] = k.a0;
        h->axes[1] = k.a1;
        h->axes[2] = k.a2;
        h->upperLeft = k.corner;
        auto out =
            Mtc_ApplyICP_TPS_Registration(vol.get(), nullptr, pts.data(), pts.data(), 6, 6, &c, &d, &t);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetModality(), 2);
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(out->data->GetValue(x, y, z), Voxel(x, y, z)) << x << y << z;
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Volume interpolation...");
        const auto& actions = dialogs.waitBars[0]->actions;
        EXPECT_EQ(std::count(actions.begin(), actions.end(), " "), 3);
    }
}

TEST_F(TpsFunctions, ApplyMarksVoxelsSentOutside) {
    // f(p) = 2 (p - t) with t = (1, 0, 0): the result's voxel x sits at x + 1 and reads 2x.
    auto vol = MakeVolume(8, 4, 2, Voxel);
    const std::vector<MTH_3D_FLOAT> pts = {{1, 2, 1}, {4, 1, 0}, {2, 2, 1}, {0, 3, 1}, {3, 0, 0}};
    MTH_MATRIX c(5, 4, MTH_TYPE_FLOAT), d(4, 4, MTH_TYPE_FLOAT);
    c.SetZero();
    d.SetZero();
    // Row and column 0 belong to the constant term and stay at 1; rows 1 to 3 scale x, y and z by
    // 2.
    d.Set(0, 0, 1.0);
    for (int i = 1; i < 4; ++i) d.Set(i, i, 2.0);
    const MTH_3D_FLOAT t(1, 0, 0);
    auto out = Mtc_ApplyICP_TPS_Registration(vol.get(), nullptr, pts.data(), pts.data(), 5, 5, &c, &d, &t);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetHeaderAddress()->upperLeft.x, 1.0);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y) {
            // Column 3 reads 6 and is inside, column 4 would read 8 in a volume 8 wide. Voxel (3,
            // 1, 0) therefore holds Voxel(6, 2, 0) = 126.
            const bool inside = 2 * x < 8 && 2 * y < 4;
            EXPECT_EQ(out->data->GetValue(x, y, 0), inside ? Voxel(2 * x, 2 * y, 0) : -1) << x << y;
            EXPECT_EQ(out->data->GetValue(x, y, 1), -1) << x << y;  // slice 1 reads slice 2: outside
        }
}

TEST_F(TpsFunctions, BadArgumentsGiveNull) {
    auto vol = MakeVolume(3, 3, 3, Voxel);
    VOL_STRUCT shell;
    const std::vector<MTH_3D_DOUBLE> pd = Cloud(6, 9, 0, 3);
    const std::vector<MTH_3D_FLOAT> pf = ToFloat(pd);
    MTH_MATRIX c(6, 4, MTH_TYPE_FLOAT), c5(5, 4, MTH_TYPE_FLOAT), d(4, 4, MTH_TYPE_FLOAT);
    c.SetZero();
    c5.SetZero();
    d.SetIdentity();
    const MTH_3D_FLOAT t(0, 0, 0);
    struct Case {
        const char* name;
        VOL_STRUCT* v;
        bool ref, flot;
        int nbRef, nbFlot;
        const MTH_MATRIX* c;
        const MTH_3D_FLOAT* t;
    };
    // Each row spoils one argument and leaves the others usable. The count of 40000 is above the
    // 16-bit limit of 32767 and far above the 6 points supplied, so it has to be refused before
    // any point is read.
    const Case cases[] = {
        {"no volume", nullptr, true, true, 6, 6, &c, &t},
        {"no voxels", &shell, true, true, 6, 6, &c, &t},
        {"no ref", vol.get(), false, true, 6, 6, &c, &t},
        {"no flot", vol.get(), true, false, 6, 6, &c, &t},
        {"count 0", vol.get(), true, true, 0, 6, &c, &t},
        {"count too big", vol.get(), true, true, 6, 40000, &c, &t},
        {"rows differ", vol.get(), true, true, 6, 6, &c5, &t},
        {"no weights", vol.get(), true, true, 6, 6, nullptr, &t},
        {"no translation", vol.get(), true, true, 6, 6, &c, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dialogs.Clear();
        EXPECT_EQ(
            Mtc_ApplyICP_TPS_Registration(k.v, nullptr, k.ref ? pf.data() : nullptr,
                                          k.flot ? pf.data() : nullptr, k.nbRef, k.nbFlot, k.c, &d, k.t),
            nullptr);
        EXPECT_EQ(dialogs.messages.size(), 1u);  // the refusal says why, once
        // Mtc_ICP_TPS_Registration takes neither weights nor a translation, so the rows that spoil
        // those are run on the first function only; the other six are run on both.
        if (k.c == &c && k.t == &t) {
            dialogs.Clear();
            EXPECT_EQ(Mtc_ICP_TPS_Registration(k.v, nullptr, k.ref ? pd.data() : nullptr,
                                               k.flot ? pd.data() : nullptr, k.nbRef, k.nbFlot, nullptr,
                                               Path("t.txt"), "", ""),
                      nullptr);
            EXPECT_EQ(dialogs.messages.size(), 1u);
        }
    }
    EXPECT_FALSE(fs::exists(Path("t.txt")));
    EXPECT_TRUE(dialogs.waitBars.empty());
}

// Distinct at every voxel of a 16^3 volume.
int Ramp16(int i, int j, int k) {
    // Voxel (3, 2, 1) gives 3 + 32 + 256 = 291. A step of one voxel along any single axis changes
    // the value, so a sample taken from a neighbour is noticed.
    return i + 16 * j + 256 * k;
}

// Twelve spread, non-coplanar landmarks inside a 16 mm cube.
std::vector<MTH_3D_DOUBLE> Landmarks() {
    // The tests pass the literal count 12 with this list, so a point added or removed here means
    // changing those calls too.
    return {{3, 3, 3},   {12, 3, 3},   {3, 12, 3},    {3, 3, 12},    {12, 12, 3},   {12, 3, 12},
            {3, 12, 12}, {12, 12, 12}, {7.5, 7.5, 2}, {7.5, 2, 7.5}, {2, 7.5, 7.5}, {8, 9, 10}};
}

TEST_F(TpsFunctions, RegistrationToVolumeOnIdenticalSetsKeepsTheVoxels) {
    // Identical landmarks: the rigid step is the identity and the spline stays near it, so the
    // nearest sampler gives every voxel back. The result has the reference's size (here smaller
    // than the floating volume, same origin) and reads the floating volume. The 27-point
    // neighbourhood holds both floor and ceiling of each coordinate, so a spline a hair below a
    // voxel still finds it (the 7-point cross around the floor would not).
    auto flot = MakeVolume(16, 16, 16, Ramp16);
    // The constant 7 tells the two volumes apart: a result filled from the reference instead of
    // the floating volume would be wrong nearly everywhere.
    auto ref = MakeVolume(12, 14, 16, [](int, int, int) { return 7; });
    const std::vector<MTH_3D_DOUBLE> pts = Landmarks();
    {
        const int neighbourhood = 1;
        dialogs.Clear();
        // The floating volume and points come first here, and the reference second, the reverse of
        // the point order in the spline functions above.
        auto out = Mtc_ApplyRegistrationToVolume(flot.get(), ref.get(), pts.data(), pts.data(), 12, 12, 3,
                                                 neighbourhood);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetModality(), 2);
        ASSERT_EQ(out->data->GetXSize(), 12u);
        ASSERT_EQ(out->data->GetYSize(), 14u);
        ASSERT_EQ(out->data->GetZSize(), 16u);
        int wrong = 0;
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 12; ++x) wrong += out->data->GetValue(x, y, z) != Ramp16(x, y, z);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(out->data->GetMin(), 0);
        // The range must be that of the voxels kept: Ramp16(11, 13, 15) = 11 + 208 + 3840 = 4059,
        // not the 4095 of the larger floating volume.
        EXPECT_EQ(out->data->GetMax(), Ramp16(11, 13, 15));
        bool found = false;
        // The bar is looked up by its title, so the test does not depend on how many other bars
        // the call opens or in which order.
        for (const auto& bar : dialogs.waitBars)
            if (bar->title == "Recalage non rigide du volume flottant...") {
                found = true;
                EXPECT_EQ(std::count(bar->actions.begin(), bar->actions.end(), " "), 16);
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(TpsFunctions, RegistrationToVolumeSamplersKeepAConstant) {
    auto flot = MakeVolume(16, 16, 16, [](int, int, int) { return 321; });
    auto ref = MakeVolume(16, 16, 16, [](int, int, int) { return 321; });
    const std::vector<MTH_3D_DOUBLE> pts = Landmarks();
    for (int mode : {0, 1, 2, 3})
        for (int neighbourhood : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " neighbourhood " << neighbourhood);
            auto out = Mtc_ApplyRegistrationToVolume(flot.get(), ref.get(), pts.data(), pts.data(), 12, 12,
                                                     mode, neighbourhood);
            ASSERT_NE(out, nullptr);
            int wrong = 0;
            // The outermost layer is left out, because there a sampler's neighbourhood can reach
            // beyond the volume and mix in something other than the constant.
            for (int z = 1; z < 15; ++z)
                for (int y = 1; y < 15; ++y)
                    for (int x = 1; x < 15; ++x) wrong += out->data->GetValue(x, y, z) != 321;
            EXPECT_EQ(wrong, 0);
        }
}

TEST_F(TpsFunctions, RegistrationToVolumeRefusals) {
    auto vol = MakeVolume(4, 4, 4, Ramp16);
    VOL_STRUCT shell;
    const std::vector<MTH_3D_DOUBLE> pts = Landmarks();
    struct Case {
        const char* name;
        VOL_STRUCT *flot, *ref;
        const MTH_3D_DOUBLE *fp, *rp;
        int nbFlot, nbRef, mode;
    };
    // The limits are tried just past their ends: 32768 is the first count that does not fit a
    // signed 16-bit number, and -1 and 4 enclose the valid modes 0 to 3.
    const Case cases[] = {
        {"null floating volume", nullptr, vol.get(), pts.data(), pts.data(), 12, 12, 0},
        {"null reference volume", vol.get(), nullptr, pts.data(), pts.data(), 12, 12, 0},
        {"volume without voxels", &shell, vol.get(), pts.data(), pts.data(), 12, 12, 0},
        {"null floating points", vol.get(), vol.get(), nullptr, pts.data(), 12, 12, 0},
        {"null reference points", vol.get(), vol.get(), pts.data(), nullptr, 12, 12, 0},
        {"no floating point", vol.get(), vol.get(), pts.data(), pts.data(), 0, 12, 0},
        {"negative reference count", vol.get(), vol.get(), pts.data(), pts.data(), 12, -1, 0},
        {"count beyond 16 bits", vol.get(), vol.get(), pts.data(), pts.data(), 32768, 12, 0},
        {"mode below 0", vol.get(), vol.get(), pts.data(), pts.data(), 12, 12, -1},
        {"mode above 3", vol.get(), vol.get(), pts.data(), pts.data(), 12, 12, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dialogs.Clear();
        EXPECT_EQ(Mtc_ApplyRegistrationToVolume(k.flot, k.ref, k.fp, k.rp, k.nbFlot, k.nbRef, k.mode, 1),
                  nullptr);
        EXPECT_TRUE(dialogs.waitBars.empty());
        EXPECT_EQ(dialogs.messages.size(), 1u);
    }
}

TEST_F(TpsFunctions, RegistrationToVolumeUndoesAShift) {
    // The floating volume and its landmarks are the reference's moved by 2 mm along x: the rigid
    // step brings both back, so the result reads the reference's voxels wherever the floating
    // volume covers them (x below 14).
    auto ref = MakeVolume(16, 16, 16, Ramp16);
    // Result voxel (5, 4, 3) is read at floating voxel (7, 4, 3), which holds Ramp16(5, 4, 3) =
    // 837. The first two columns have no source in the reference and are filled with 0.
    auto flot = MakeVolume(16, 16, 16, [](int i, int j, int k) { return i < 2 ? 0 : Ramp16(i - 2, j, k); });
    const std::vector<MTH_3D_DOUBLE> refPts = Landmarks();
    std::vector<MTH_3D_DOUBLE> flotPts = refPts;
    for (auto& p : flotPts) p.x += 2.0;
    auto out =
        Mtc_ApplyRegistrationToVolume(flot.get(), ref.get(), flotPts.data(), refPts.data(), 12, 12, 3, 1);
    ASSERT_NE(out, nullptr);
    int wrong = 0;
    for (int z = 1; z < 15; ++z)
        for (int y = 1; y < 15; ++y)
            for (int x = 1; x < 13; ++x) wrong += out->data->GetValue(x, y, z) != Ramp16(x, y, z);
    EXPECT_EQ(wrong, 0);
}

TEST_F(TpsFunctions, FailuresAnswerNullWithOneMessage) {
    // Each failure gives null, one message, the cost untouched and no file; none crashes. The
    // voxel limit stands for an exhausted heap: the inputs exist, the copy cannot be had.
    const std::vector<MTH_3D_DOUBLE> ref = Cloud(12, 1, 0, 5), flot = Cloud(12, 2, 1, 6);
    const std::vector<MTH_3D_FLOAT> ff = ToFloat(flot);
    const std::vector<MTH_3D_DOUBLE> pts = Landmarks();
    MTH_MATRIX c(12, 4, MTH_TYPE_FLOAT), d(4, 4, MTH_TYPE_FLOAT);
    c.SetZero();
    d.SetIdentity();
    const MTH_3D_FLOAT t(0, 0, 0);
    auto vol = MakeVolume(6, 5, 4, Voxel);
    // The two sizes differ on purpose: small has 4096 voxels and large 5120, so a limit of 4096
    // lets through a volume the size of small but not the copy of large.
    auto small = MakeVolume(16, 16, 16, Ramp16), large = MakeVolume(16, 16, 20, Ramp16);
    const std::string missing = Path("no such folder/c.txt");
    struct Case {
        const char* name;
        std::function<std::unique_ptr<VOL_STRUCT>(double*)> call;
        size_t voxelLimit;    // 0: none
        const char* message;  // the start of the one message
    };
    const Case cases[] = {
        {"four point pairs leave no spline",
         [&](double* cost) {
             // All three paths can be written, so the empty folder checked below shows that a
             // failed estimate leaves no file behind.
             return Mtc_ICP_TPS_Registration(vol.get(), nullptr, ref.data(), flot.data(), 4, 4, cost,
                                             Path("t.txt"), Path("c.txt"), Path("d.txt"));
         },
         0, "At least 5 control points"},
        {"the coefficients cannot be saved",
         [&](double* cost) {
             // Only the first matrix path is bad. The path of the second is usable, yet d.txt must
             // not appear on its own.
             return Mtc_ICP_TPS_Registration(vol.get(), nullptr, ref.data(), flot.data(), 12, 12, cost, "",
                                             missing, Path("d.txt"));
         },
         0, "The spline coefficients could not be saved to \""},
        {"the translation cannot be written",
         [&](double* cost) {
             return Mtc_ICP_TPS_Registration(vol.get(), nullptr, ref.data(), flot.data(), 12, 12, cost,
                                             Path("no such folder/t.txt"), "", "");
         },
         0, "Cannot write file \""},
        {"no heap for the registered copy",
         [&](double* cost) {
             // The volume has 6 * 5 * 4 = 120 voxels and the limit is 119, one too few for its
             // copy.
             return Mtc_ICP_TPS_Registration(vol.get(), nullptr, ref.data(), flot.data(), 12, 12, cost, "",
                                             "", "");
         },
         6 * 5 * 4 - 1, " Allocation mémoire impossible"},
        {"no heap for the resampled copy",
         [&](double*) {
             return Mtc_ApplyICP_TPS_Registration(vol.get(), nullptr, ff.data(), ff.data(), 12, 12, &c, &d,
                                                  &t);
         },
         6 * 5 * 4 - 1, " Allocation mémoire impossible"},
        {"no heap for the copy of the reference",
         [&](double*) {
             return Mtc_ApplyRegistrationToVolume(small.get(), large.get(), pts.data(), pts.data(), 12, 12, 3,
                                                  1);
         },
         16 * 16 * 16, " Allocation mémoire impossible"},
        {"four reference points leave no spline",
         [&](double*) {
             // Only the reference count drops to 4 while the floating set keeps its 12 points: the
             // reference points alone are too few to carry the spline.
             return Mtc_ApplyRegistrationToVolume(small.get(), large.get(), pts.data(), pts.data(), 12, 4, 3,
                                                  1);
         },
         0, "At least 5 control points"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dialogs.Clear();
        // A real cost is not negative, so -7 can only survive if the call never wrote to it.
        double cost = -7.0;
        std::unique_ptr<VOL_STRUCT> out;
        {
            // The limit is an object that lives only in this block. It ends with the call, before
            // the checks, while the result is declared outside so that it can still be examined.
            std::unique_ptr<AllocationLimit> limit;
            if (k.voxelLimit != 0) limit = std::make_unique<AllocationLimit>(k.voxelLimit);
            out = k.call(&cost);
        }
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(cost, -7.0);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this tests a prefix.
        // The rest of a message may vary, for example with the path it quotes.
        EXPECT_EQ(dialogs.messages[0].text.rfind(k.message, 0), 0u) << dialogs.messages[0].text;
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
        EXPECT_EQ(files, 0u);
    }
}

}  // namespace
