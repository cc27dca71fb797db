// Thin-plate splines: the evaluation against a direct solve of the spline system, the control
// matrix, the guards, the rigid point transform, and the ICP+TPS estimate against an Eigen
// transcription of its annealing step.
#include <Matching/mtc_3d_3d.h>
#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef KESTRANO_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

// Seeding the generator makes a cloud repeatable: the same n, seed and half give the same points
// within one build. The order in which the three u(gen) arguments are evaluated is up to the
// compiler, so tests compare against the returned points and not against written-out coordinates.
std::vector<MTH_3D_FLOAT> FloatCloud(size_t n, unsigned seed, float half = 20.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-half, half);
    std::vector<MTH_3D_FLOAT> c(n);
    for (auto& p : c) p = MTH_3D_FLOAT(u(gen), u(gen), u(gen));
    return c;
}

// Values fill the matrix row by row: with cols = 4, v[6] goes to row 1, column 2. Elements beyond
// the end of v stay 0, so omitting v gives a zero matrix; v must not hold more than rows x cols
// values.
MTH_MATRIX FloatMatrix(int rows, int cols, const std::vector<double>& v = {}) {
    MTH_MATRIX m(rows, cols, MTH_TYPE_FLOAT);
    m.SetZero();
    for (size_t i = 0; i < v.size(); ++i) m.Set(int(i) / cols, int(i) % cols, v[i]);
    return m;
}

// Used as the affine part D together with a zero C, this reduces the spline to f(p) = p - shift,
// which gives several tests an exact expected result.
MTH_MATRIX Identity4() {
    MTH_MATRIX m(4, 4, MTH_TYPE_FLOAT);
    m.SetIdentity();
    return m;
}

// A file that cannot be opened gives an empty list, which a comparison with expected lines then
// reports as a difference.
std::vector<std::string> Lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Owns a scratch directory for the length of a scope. The process id keeps test processes running
// side by side apart, but two live objects with the same tag in one process would share a
// directory.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& tag) {
        path = std::filesystem::temp_directory_path() / ("kestrano_tps_" + tag + std::to_string(::getpid()));
        // Clears what an aborted run with the same process id may have left, so a test that counts
        // files starts from an empty directory.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// A constant time makes two seedings that depend on the clock give the same random sequence, so a
// test can repeat a draw made inside the estimate.
long IcpTpsClock() {
    return 123456;
}

}  // namespace

TEST(Tps, CentroidShiftAndControlMatrix) {
    std::vector<MTH_3D_FLOAT> ref = FloatCloud(6, 1), flot = FloatCloud(6, 2);
    MTC_3D_3D m(ref.data(), flot.data(), 6, 6, 10, 0.01, nullptr);
    const MTH_MATRIX zero = FloatMatrix(6, 4), id = Identity4();
    m.SetC_ICP(&zero);
    m.SetD_ICP(&id);
    // The first call provides the stored shift whose address is kept in g; the second must write
    // into that same object, so that pointers handed out earlier stay valid.
    m.SetGravityTranslation(MTH_3D_FLOAT(9, 9, 9));
    MTH_3D_FLOAT* g = m.GetGravityTranslation();
    m.SetGravityTranslation(MTH_3D_FLOAT(1.5f, -2, 0.25f));
    EXPECT_EQ(m.GetGravityTranslation(), g);  // overwritten, not replaced
    EXPECT_TRUE(*g == MTH_3D_FLOAT(1.5f, -2, 0.25f));
    // Row j is (1, flot[j] - shift), built with the latest shift (1.5, -2, 0.25) and not with the
    // earlier (9, 9, 9).
    const MTH_MATRIX* L = m.GetInterpolationMatrix();
    ASSERT_EQ(L->GetNbRows(), 6);
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(L->Get(j, 0), 1.0);
        EXPECT_EQ(float(L->Get(j, 1)), flot[j].x - 1.5f);
        EXPECT_EQ(float(L->Get(j, 3)), flot[j].z - 0.25f);
    }
    std::vector<MTH_3D_FLOAT> pts = FloatCloud(5, 3), out(5), out2(5);
    m.InterpolyTPS(pts.data(), 5, out.data());
    // This variant takes the control matrix from the caller. Given the object's own matrix, it
    // must agree exactly with InterpolyTPS.
    m.InterpolyTPS2(pts.data(), 5, out2.data(), L);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(out[i] == MTH_3D_FLOAT(pts[i].x - 1.5f, pts[i].y + 2, pts[i].z - 0.25f)) << i;
        EXPECT_TRUE(out2[i] == out[i]) << i;
    }
    EXPECT_EQ(m.GetGravityShift()[1], -2.0f);
}

TEST(Tps, EvaluationGuards) {
    std::vector<MTH_3D_FLOAT> ref = FloatCloud(6, 1), flot = FloatCloud(6, 2);
    const MTH_3D_FLOAT sentinel(-7, -7, -7);
    std::vector<MTH_3D_FLOAT> pts = FloatCloud(3, 3);
    const MTH_MATRIX zero6 = FloatMatrix(6, 4), zero5 = FloatMatrix(5, 4), id = Identity4();
    // Flags c, d and g say which of the coefficients, affine part and shift are set before the
    // evaluation. Each case breaks one condition and keeps the others valid, so a failure points
    // to a single guard.
    struct Case {
        const char* name;
        bool c, d, g;
        const MTH_MATRIX* cMatrix;
        int count;
        bool input;
    };
    const Case cases[] = {
        {"no C", false, true, true, &zero6, 3, true},     {"no D", true, false, true, &zero6, 3, true},
        {"no shift", true, true, false, &zero6, 3, true}, {"rows differ", true, true, true, &zero5, 3, true},
        {"count 0", true, true, true, &zero6, 0, true},   {"no input", true, true, true, &zero6, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler for each case starts the message count at zero.
        StdRecordingDialogHandler dialogs;
        MTC_3D_3D m(ref.data(), flot.data(), 6, 6, 10, 0.01, nullptr);
        if (c.c) m.SetC_ICP(c.cMatrix);
        if (c.d) m.SetD_ICP(&id);
        if (c.g) m.SetGravityTranslation(MTH_3D_FLOAT(1, 2, 3));
        // Outputs are filled beforehand so that any write made by a refused evaluation shows up as
        // a changed point.
        std::vector<MTH_3D_FLOAT> out(3, sentinel), out2(3, sentinel);
        const MTH_3D_FLOAT* in = c.input ? pts.data() : nullptr;
        m.InterpolyTPS(in, c.count, out.data());
        const MTH_MATRIX control = FloatMatrix(6, 4);
        m.InterpolyTPS2(in, c.count, out2.data(), &control);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(out[i] == sentinel);
            EXPECT_TRUE(out2[i] == sentinel);
        }
        // Only InterpolyTPS2 speaks, once, and only for the missing input.
        ASSERT_EQ(dialogs.messages.size(), c.input ? 0u : 1u);
        if (!c.input) {
            EXPECT_EQ(dialogs.messages[0].text, "Les listes de points sont vides ");
        }
    }
}

TEST(Tps, ChangePoint) {
    // The cases fix the parameter layout: entries 0, 1 and 5 are the x, y and z translations,
    // entries 2, 3 and 4 the rotations in degrees about z, x and y. For example 90 in entry 2
    // turns (1, 2, 3) into (-2, 1, 3). No case combines two rotations, or a rotation with a
    // translation, so the order of composition is not covered here.
    struct Case {
        double params[6];
        MTH_3D_DOUBLE p, expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, {1, 2, 3}, {1, 2, 3}},       {{0, 0, 90, 0, 0, 0}, {1, 2, 3}, {-2, 1, 3}},
        {{0, 0, 0, 90, 0, 0}, {1, 2, 3}, {1, -3, 2}},     {{0, 0, 0, 0, 90, 0}, {1, 2, 3}, {3, 2, -1}},
        {{10, -20, 0, 0, 0, 5}, {1, 2, 3}, {11, -18, 8}},
    };
    MTC_3D_3D m;
    for (const Case& c : cases) {
        MTH_3D_DOUBLE out;
        m.ChangePoint(c.p, c.params, &out);
        // A tolerance is needed because the cosine of 90 degrees, computed in double, is not
        // exactly 0.
        EXPECT_NEAR(out.x, c.expected.x, 1e-12);
        EXPECT_NEAR(out.y, c.expected.y, 1e-12);
        EXPECT_NEAR(out.z, c.expected.z, 1e-12);
    }
}

#ifdef KESTRANO_HAVE_EIGEN
TEST(Tps, InterpolatesItsControlPointsAsTheDirectSolve) {
    // The interpolating spline (no regularisation) solved directly in double: [K X; X^T 0] [C; D] =
    // [Y; 0], Y the targets with a leading 1. The evaluation must give the targets back at the
    // control points and agree with the same formula in double elsewhere.
    const int n = 12;
    std::vector<MTH_3D_FLOAT> ctrl = FloatCloud(n, 21), targets = FloatCloud(n, 22),
                              queries = FloatCloud(7, 23);
    const float g[3] = {0.5f, -1.0f, 2.0f};
    // The shift is subtracted in single precision and only then widened, so the reference solution
    // starts from rounded centred coordinates.
    auto h = [&](const MTH_3D_FLOAT& p) {
        return Eigen::Vector4d(1, double(p.x - g[0]), double(p.y - g[1]), double(p.z - g[2]));
    };
    Eigen::MatrixXd L(n, 4), Kd(n, n), sys = Eigen::MatrixXd::Zero(n + 4, n + 4),
                                       rhs = Eigen::MatrixXd::Zero(n + 4, 4);
    // The leading 1 cancels in the difference of two rows, so the norm of the 4-vectors below is
    // the plain 3D distance.
    for (int i = 0; i < n; ++i) L.row(i) = h(ctrl[i]).transpose();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) Kd(i, j) = -(L.row(i) - L.row(j)).norm();
    // The lower right 4 x 4 block stays zero. The bottom rows impose X^T C = 0, which keeps the
    // kernel part from duplicating the affine part and makes the solution unique.
    sys.topLeftCorner(n, n) = Kd;
    sys.topRightCorner(n, 4) = L;
    sys.bottomLeftCorner(4, n) = L.transpose();
    for (int i = 0; i < n; ++i) rhs.row(i) << 1, targets[i].x, targets[i].y, targets[i].z;
    // The matrix is symmetric but indefinite, with zeros on its diagonal, so the elimination has
    // to pivot.
    const Eigen::MatrixXd sol = sys.fullPivLu().solve(rhs);
    const Eigen::MatrixXd C = sol.topRows(n), D = sol.bottomRows(4);

    MTH_MATRIX c(n, 4, MTH_TYPE_DOUBLE), d(4, 4, MTH_TYPE_DOUBLE);  // double coefficients are accepted
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) c.Set(i, k, C(i, k));
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) d.Set(i, k, D(i, k));
    // The kernel centres are the floating points, the second argument; the targets take the place
    // of the reference set.
    MTC_3D_3D m(targets.data(), ctrl.data(), n, n, 10, 0.01, nullptr);
    m.SetC_ICP(&c);
    m.SetD_ICP(&d);
    m.SetGravityTranslation(MTH_3D_FLOAT(g[0], g[1], g[2]));
    std::vector<MTH_3D_FLOAT> out(n);
    m.InterpolyTPS(ctrl.data(), n, out.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i].x, targets[i].x, 2e-3) << i;
        EXPECT_NEAR(out[i].y, targets[i].y, 2e-3) << i;
        EXPECT_NEAR(out[i].z, targets[i].z, 2e-3) << i;
    }
    std::vector<MTH_3D_FLOAT> q(7);
    m.InterpolyTPS(queries.data(), 7, q.data());
    for (int i = 0; i < 7; ++i) {
        // Points are row vectors multiplied by D from the right, hence the transpose. Component 0
        // of f is the homogeneous one; x, y and z are components 1 to 3.
        Eigen::Vector4d f = D.transpose() * h(queries[i]);
        for (int j = 0; j < n; ++j)
            f += -(h(queries[i]).transpose() - L.row(j)).norm() * C.row(j).transpose();
        // The allowance grows with the value, because away from the control points the spline can
        // return coordinates much larger than its targets.
        EXPECT_NEAR(q[i].x, f(1), 2e-3 * (1 + std::fabs(f(1)))) << i;
        EXPECT_NEAR(q[i].y, f(2), 2e-3 * (1 + std::fabs(f(2)))) << i;
        EXPECT_NEAR(q[i].z, f(3), 2e-3 * (1 + std::fabs(f(3)))) << i;
    }
}
#endif

TEST(Tps, QueryOnAControlPointHasNoKernelTerm) {
    std::vector<MTH_3D_FLOAT> ctrl = FloatCloud(6, 4);
    MTC_3D_3D m(ctrl.data(), ctrl.data(), 6, 6, 10, 0.01, nullptr);
    // With D zero and only row 2 of C filled, the result is the single kernel term -|p - ctrl[2]|
    // (1, -2, 3). It vanishes on ctrl[2], and at distance r it gives x = -r and y = 2r.
    MTH_MATRIX c = FloatMatrix(6, 4);
    c.Set(2, 1, 1.0);
    c.Set(2, 2, -2.0);
    c.Set(2, 3, 3.0);
    const MTH_MATRIX d = FloatMatrix(4, 4);
    m.SetC_ICP(&c);
    m.SetD_ICP(&d);
    m.SetGravityTranslation(MTH_3D_FLOAT(1, 1, 1));
    MTH_3D_FLOAT out[2];
    const MTH_3D_FLOAT query[2] = {ctrl[2], ctrl[3]};
    m.InterpolyTPS(query, 2, out);
    EXPECT_TRUE(out[0] == MTH_3D_FLOAT(0, 0, 0));
    const float r = float(ctrl[3].Distance(ctrl[2]));
    EXPECT_NEAR(out[1].x, -r, 1e-4);
    EXPECT_NEAR(out[1].y, 2 * r, 1e-4);
}

TEST(IcpTps, IdenticalSetsAndIterationCounts) {
    // The loop cools towards start / ratio. A ratio of 0.5 puts that end at 0.2, already above the
    // start of 0.1, so a single pass is made; starts of 0 and below also give one pass.
    struct Case {
        double start, ratio;
        int iterations;
    };
    // (0.1, 500): 0.1 x 0.93^k first drops below 0.0002 at k = 86.
    const Case cases[] = {{0.1, 500.0, 86}, {0.1, 0.5, 1}, {0.0, 500.0, 1}, {-1.0, 10.0, 1}};
    std::vector<MTH_3D_FLOAT> pts = FloatCloud(30, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        TempFolder folder("ident");
        StdRecordingDialogHandler dialogs;
        MTC_3D_3D m(pts.data(), pts.data(), 30, 30, 1000, 0.01, nullptr);
        // Criterion 5 makes Apply run the ICP/TPS estimate, as the wait bar title checked below
        // confirms.
        m.SetCriterion(5);
        m.SetTemperature(c.start, c.ratio);
        m.SetDiagnosticFolder(folder.path.string());
        ASSERT_TRUE(m.Apply());
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Recalage ICP/TPS ...");
        const auto& actions = dialogs.waitBars[0]->actions;
        EXPECT_EQ(std::count(actions.begin(), actions.end(), ""), c.iterations + 1);
        ASSERT_TRUE(m.ApplyTPS_ICP_Registration());
        // The fit is regularised and its correspondences are softened, so even identical sets are
        // only expected to match closely, not exactly.
        EXPECT_LT(m.GetGeomtriqueRegistrationCost(), 0.05);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(m.GetC_ICP()->GetNbRows(), 30);
        EXPECT_EQ(m.GetInterpolationMatrix()->GetNbRows(), 30);
    }
}

TEST(IcpTps, FailuresAndSmallSets) {
    std::vector<MTH_3D_FLOAT> pts = FloatCloud(4, 6), ref = FloatCloud(9, 7);
    {
        StdRecordingDialogHandler dialogs;
        MTC_3D_3D m(ref.data(), pts.data(), 9, 4, 1000, 0.01, nullptr);
        m.SetTemperature(0.1, 500);
        // Four points leave n - 4 = 0 directions for the kernel coefficients. The call returns
        // false, yet it leaves a usable state behind: zero C, identity D, the shift and the
        // control matrix, which the registration further down relies on.
        EXPECT_FALSE(m.ComputeByICPTPS());  // no kernel part with four points
        ASSERT_NE(m.GetC_ICP(), nullptr);
        EXPECT_EQ(m.GetC_ICP()->GetNbRows(), 4);
        EXPECT_EQ(m.GetC_ICP()->ComputeFrobeniusNorm(), 0.0);
        EXPECT_EQ(m.GetD_ICP()->Get(2, 2), 1.0);
        EXPECT_EQ(m.GetD_ICP()->Get(2, 1), 0.0);
        ASSERT_NE(m.GetInterpolationMatrix(), nullptr);
        EXPECT_EQ(m.GetInterpolationMatrix()->GetNbRows(), 4);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_TRUE(dialogs.waitBars.empty());
        // The centroid-shift spline still carries the points: f(p) = p - shift.
        TempFolder folder("small");
        m.SetDiagnosticFolder(folder.path.string());
        ASSERT_TRUE(m.ApplyTPS_ICP_Registration());
        const MTH_3D_FLOAT* g = m.GetGravityTranslation();
        EXPECT_TRUE(m.GetListeRecale()[1] == MTH_3D_FLOAT(pts[1].x - g->x, pts[1].y - g->y, pts[1].z - g->z));
    }
    struct Case {
        bool refList, flotList;
        short nbRef, nbFlot;
    };
    // Missing reference list, missing floating list, and both lists present with a reference count
    // of 0: all three must be refused in the same way.
    for (const Case& c : {Case{false, true, 9, 4}, Case{true, false, 9, 4}, Case{true, true, 0, 4}}) {
        StdRecordingDialogHandler dialogs;
        MTC_3D_3D m(c.refList ? ref.data() : nullptr, c.flotList ? pts.data() : nullptr, c.nbRef, c.nbFlot,
                    1000, 0.01, nullptr);
        EXPECT_FALSE(m.ComputeByICPTPS());
        EXPECT_FALSE(m.ApplyTPS_ICP_Registration());
        // One message from each of the two refused calls; neither opens a wait bar or leaves a
        // coefficient matrix or a shift behind.
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.messages[0].text, "Les listes de points sont vides");
        EXPECT_EQ(dialogs.messages[1].text, "Les listes de points sont vides");
        EXPECT_TRUE(dialogs.waitBars.empty());
        EXPECT_EQ(m.GetC_ICP(), nullptr);
        EXPECT_EQ(m.GetGravityTranslation(), nullptr);
    }
}

TEST(IcpTps, DiagnosticLines) {
    // An identity spline with no shift: the registered points are the floating points themselves.
    std::vector<MTH_3D_FLOAT> flot = {
        {1.5f, -2.25f, 1234567.891f}, {0.1f, 0, -3}, {1e-11f, 12345678912.0f, 7}};
    // The same list serves as reference and floating set, so with the identity spline the
    // registration cost must be exactly 0.
    MTC_3D_3D m(flot.data(), flot.data(), 3, 3, 1000, 0.01, nullptr);
    const MTH_MATRIX zero = FloatMatrix(3, 4), id = Identity4();
    m.SetC_ICP(&zero);
    m.SetD_ICP(&id);
    m.SetGravityTranslation(MTH_3D_FLOAT(0, 0, 0));
    {
        TempFolder folder("diag");
        StdRecordingDialogHandler dialogs;
        m.SetDiagnosticFolder(folder.path.string());
        ASSERT_TRUE(m.ApplyTPS_ICP_Registration());
        // The directory is listed because the test does not assume the file's name, only that one
        // run writes exactly one file.
        const auto files = std::vector<std::filesystem::directory_entry>(
            std::filesystem::directory_iterator(folder.path), std::filesystem::directory_iterator());
        ASSERT_EQ(files.size(), 1u);
        const std::vector<std::string> lines = Lines(files[0].path());
        // 1234567.891f is 1234567.875; 0.1f is 0.100000001490116..., cut at ten significant digits;
        // 12345678912 (as a float 12345678848) needs eleven integer digits.
        const std::vector<std::string> expected = {"1.5000000000;-2.2500000000;1234567.8750000000",
                                                   "0.1000000015;0.0000000000;-3.0000000000",
                                                   "0.0000000000;1.234567885E+10;7.0000000000"};
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(m.GetGeomtriqueRegistrationCost(), 0.0);
        EXPECT_TRUE(dialogs.messages.empty());
    }
    StdRecordingDialogHandler dialogs;
    // A folder that cannot be written to costs only the diagnostics: the registration itself must
    // still succeed.
    m.SetDiagnosticFolder("/nonexistent-kestrano-folder/sub");
    ASSERT_TRUE(m.ApplyTPS_ICP_Registration());
    EXPECT_EQ(dialogs.messages.size(), 1u);  // once per run, not once per point
}

namespace {
// Mean distance of each point to its nearest reference point.
double MeanNearest(const MTH_3D_FLOAT* pts, int n, const std::vector<MTH_3D_FLOAT>& ref) {
    // Exhaustive search, n x ref.size() distances, independent of the class under test. n must be
    // positive, since the sum is divided by it, and an empty ref would leave the 1e300 starting
    // value in the mean.
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double best = 1e300;
        for (const auto& r : ref) best = std::min(best, pts[i].Distance(r));
        sum += best;
    }
    return sum / n;
}
}  // namespace

TEST(IcpTps, FollowsASmoothBendBetterThanRigidIcp) {
    // A 15 x 20 sheet of points, bent along x: a rigid motion cannot follow it.
    std::vector<MTH_3D_FLOAT> ref, flot;
    std::vector<MTH_3D_DOUBLE> refD, flotD;
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 20; ++j) {
            // x runs from -28 to 28 and y from -38 to 38; the small z ripple of 0, 0.3 or 0.6
            // keeps the sheet from being perfectly flat.
            const float x = 4.0f * i - 28, y = 4.0f * j - 38, z = 0.3f * float(i % 3);
            ref.emplace_back(x, y, z);
            // The bend lifts the edges against the middle: at x = 0 z drops by 5, at x = 28 or -28
            // it rises by 0.02 x 784 - 5 = 10.68.
            flot.emplace_back(x + 0.5f, y, z + 0.02f * x * x - 5.0f);
        }
    // The rigid ICP is run on double-precision lists, so the same points are copied over.
    for (const auto& p : ref) refD.emplace_back(p.x, p.y, p.z);
    for (const auto& p : flot) flotD.emplace_back(p.x, p.y, p.z);
    MTC_3D_3D rigid(refD.data(), flotD.data(), 300, 300, 30, 0.01, nullptr);
    ASSERT_TRUE(rigid.ComputeByICP());
    // Converted back to single precision so that MeanNearest measures both registrations in the
    // same way.
    std::vector<MTH_3D_FLOAT> rigidMoved(300);
    for (int i = 0; i < 300; ++i) {
        const MTH_3D_DOUBLE& p = rigid.GetICPListOfFloatingAlignedPoints()[i];
        rigidMoved[i] = MTH_3D_FLOAT(float(p.x), float(p.y), float(p.z));
    }
    const double rigidCost = MeanNearest(rigidMoved.data(), 300, ref);

    TempFolder folder("bend");
    MTC_3D_3D m(ref.data(), flot.data(), 300, 300, 1000, 0.01, nullptr);
    m.SetDiagnosticFolder(folder.path.string());
    // Cooling from 0.1 to 0.01 by a factor of 0.93 takes 32 passes.
    m.SetTemperature(0.1, 10);
    ASSERT_TRUE(m.ComputeByICPTPS());
    ASSERT_TRUE(m.ApplyTPS_ICP_Registration());
    const double tpsCost = MeanNearest(m.GetListeRecale(), 300, ref);
    // Ties the cost reported by the class to the independent measure before that measure is used
    // for the comparison with the rigid result.
    EXPECT_NEAR(m.GetGeomtriqueRegistrationCost(), tpsCost, 1e-4);
    EXPECT_LT(tpsCost, 0.5 * rigidCost) << tpsCost << " vs " << rigidCost;
}

#ifdef KESTRANO_HAVE_EIGEN
TEST(IcpTps, OneIterationAsTheEigenTranscription) {
    const int n = 14, m = 17;
    std::vector<MTH_3D_FLOAT> flot = FloatCloud(n, 31), ref = FloatCloud(m, 32);
    for (auto& p : ref) p.x += 3.0f;
    // The clock is shared by the whole program, so the previous one is kept and put back once the
    // draw has been repeated.
    const Mth_RandomClock previous = Mth_SetRandomClock(&IcpTpsClock);
    MTC_3D_3D reg(ref.data(), flot.data(), m, n, 1000, 0.01, nullptr);
    const float T = 0.7f;
    reg.SetTemperature(T, 0.5);  // ratio below 1: one iteration at the start temperature
    ASSERT_TRUE(reg.ComputeByICPTPS());
    // Seeding again under the same fixed clock repeats the draw made inside the estimate. This has
    // to happen before the previous clock is restored, otherwise r would differ and the noise term
    // e with it.
    Mth_InitRandom2(0, 0, 1);
    const int r = Mth_Random2(0);
    Mth_SetRandomClock(previous);

    // Step 12 in double, written from the definitions: centred floating points, one-time pairing,
    // soft correspondences, the regularised fit.
    const MTH_3D_FLOAT s = *reg.GetGravityTranslation();
    // X holds the centred floating points with a leading 1, Y the reference points as they are,
    // and K the kernel -|xi - xk| between floating points.
    Eigen::MatrixXd X(n, 4), Y(m, 3), K(n, n);
    std::vector<MTH_3D_FLOAT> q(n);
    for (int i = 0; i < n; ++i) {
        q[i] = MTH_3D_FLOAT(flot[i].x - s.x, flot[i].y - s.y, flot[i].z - s.z);
        X.row(i) << 1, q[i].x, q[i].y, q[i].z;
    }
    for (int j = 0; j < m; ++j) Y.row(j) << ref[j].x, ref[j].y, ref[j].z;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) K(i, k) = -(X.row(i) - X.row(k)).norm();
    // W1 pairs each floating point with its nearest reference point, W2 each reference point with
    // its nearest floating point. Their average gives a mutual pair the weight 1 and a one-sided
    // pair 0.5.
    Eigen::MatrixXd W1 = Eigen::MatrixXd::Zero(n, m), W2 = Eigen::MatrixXd::Zero(n, m);
    for (int i = 0; i < n; ++i) {
        // The <= keeps the last of several equally near reference points, whereas the strict < in
        // the second search keeps the first floating point.
        int best = 0;
        for (int j = 0; j < m; ++j)
            if ((Y.row(j) - X.row(i).tail(3)).norm() <= (Y.row(best) - X.row(i).tail(3)).norm()) best = j;
        W1(i, best) = 1;
    }
    for (int j = 0; j < m; ++j) {
        int best = 0;
        for (int i = 1; i < n; ++i)
            if ((Y.row(j) - X.row(i).tail(3)).norm() < (Y.row(j) - X.row(best).tail(3)).norm()) best = i;
        W2(best, j) = 1;
    }
    // The same small amount is added to every weight, so each floating point is also drawn very
    // slightly towards the mean of the whole reference set.
    const double e = r * 0.001 / n;
    const Eigen::MatrixXd M = ((W1 + W2) * 0.5).array().transpose() + e;  // m x n
    Eigen::MatrixXd Yhat(n, 4);
    for (int i = 0; i < n; ++i) {
        // Column i holds the weights of floating point i. Dividing by their sum makes the target a
        // weighted mean of reference points; the sum cannot vanish, since W1 alone contributes
        // 0.5.
        const Eigen::Vector3d t = (Y.transpose() * M.col(i)) / M.col(i).sum();
        Yhat.row(i) << 1, t.transpose();
    }
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(X);
    const Eigen::MatrixXd Q = qr.householderQ();
    // The first four columns of Q span the columns of X and the other n - 4 = 10 are orthogonal to
    // them. Writing C = Q2 gamma therefore satisfies X^T C = 0 without a separate constraint.
    const Eigen::MatrixXd Q2 = Q.rightCols(n - 4);
    // For n = 14 and T = 0.7 these are 9.8 and 0.098. The first penalises bending; the second, a
    // hundred times weaker, holds the affine part near the identity.
    const double lambda1 = n * T, lambda2 = n * 0.01 * T;
    const Eigen::MatrixXd S = Q2.transpose() * K * Q2 + lambda1 * Eigen::MatrixXd::Identity(n - 4, n - 4);
    const Eigen::MatrixXd gamma = S.lu().solve(Q2.transpose() * Yhat);
    const Eigen::MatrixXd C = Q2 * gamma;
    const Eigen::MatrixXd XtX = X.transpose() * X;
    // Minimises |Yhat - K C - X D|^2 + lambda2 |D - I|^2. The system is solved for D - I, which is
    // why X^T X is subtracted on the right and the identity added back at the end.
    const Eigen::MatrixXd D =
        (XtX + lambda2 * Eigen::Matrix4d::Identity()).inverse() * (X.transpose() * (Yhat - K * C) - XtX) +
        Eigen::Matrix4d::Identity();

    // Tolerances are relative to the largest entry of each matrix, so that coefficients close to 0
    // are not held to a relative accuracy of their own.
    const double cScale = C.cwiseAbs().maxCoeff(), dScale = D.cwiseAbs().maxCoeff();
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(reg.GetC_ICP()->Get(i, k), C(i, k), 1e-4 * cScale) << i << k;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(reg.GetD_ICP()->Get(i, k), D(i, k), 1e-4 * dScale) << i << k;
}
#endif
