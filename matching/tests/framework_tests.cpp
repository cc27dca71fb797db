/*
 * Checks the state, dispatch and rotation helpers that registrations rest on, without judging how
 * well a registration converges. ExpectState compares a freshly built object with an Expected
 * record. Watched replaces the compute methods with ones that note their name, so the routing of
 * Apply and Apply_char by type, criterion and volumes can be seen without doing the work. The
 * rotation test sets Product, multiplied out here, against the library's matrices and then takes
 * the angles back out. The tests of owned matrices count on ASan to report a leak.
 */
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_matching.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "matching_test_util.h"

namespace {

// State a constructor should leave behind. The tests fill it by position, so the order of the
// fields matters.
struct Expected {
    short nb, type, criterion, resolution, iterations;
    double precision;
    bool interpolate;
    short nbRef, nbFlot;
};

// Besides the record, this checks what is common to the constructors tested: no iterations done,
// centring on, working parameters at zero, no matrices or point lists. An empty initial vector
// means that GetInitialParameters must be null, which is not the same as a vector of zeros.
void ExpectState(const MTC_3D_3D& m, const Expected& e, const std::vector<double>& initial) {
    EXPECT_EQ(m.GetNbParameters(), e.nb);
    EXPECT_EQ(m.GetRegistrationType(), e.type);
    EXPECT_EQ(m.GetCriterion(), e.criterion);
    EXPECT_EQ(m.GetResolution(), e.resolution);
    EXPECT_EQ(m.GetIterationMax(), e.iterations);
    EXPECT_EQ(m.GetNbIterations(), 0);
    EXPECT_EQ(m.GetPrecision(), e.precision);
    EXPECT_EQ(m.GetInterpolateHisto(), e.interpolate);
    EXPECT_TRUE(m.GetCenter());
    EXPECT_EQ(m.GetNbRef(), e.nbRef);
    EXPECT_EQ(m.GetNbFlot(), e.nbFlot);
    // A failed ASSERT leaves this helper, which keeps the loop below from reading through a null
    // pointer.
    ASSERT_NE(m.GetParameters(), nullptr);
    for (int i = 0; i < e.nb; ++i) EXPECT_EQ(m.GetParameters()[i], 0.0) << i;
    if (initial.empty()) {
        EXPECT_EQ(m.GetInitialParameters(), nullptr);
    } else {
        ASSERT_NE(m.GetInitialParameters(), nullptr);
        for (size_t i = 0; i < initial.size(); ++i) EXPECT_EQ(m.GetInitialParameters()[i], initial[i]) << i;
    }
    EXPECT_EQ(m.GetC_ICP(), nullptr);
    EXPECT_EQ(m.GetChangeRefMatrix(), nullptr);
    EXPECT_EQ(m.GetListeRecale(), nullptr);
    EXPECT_EQ(m.GetICPListOfFloatingAlignedPoints(), nullptr);
    EXPECT_EQ(m.GetGeomtriqueRegistrationCost(), 0.0);
}

}  // namespace

TEST(Registration, Constructors) {
    auto ref = MakeVolume(2, 2, 2), flot = MakeVolume(2, 2, 2);
    MTH_3D_DOUBLE pd[3];
    MTH_3D_FLOAT pf[3];
    // Nine values serve the nine-parameter case in full; the point constructor is compared over
    // the first six.
    const double start[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    {
        MTC_3D_3D m(ref.get(), flot.get(), 9, 0, 21, 40, 50, 0.01, start);
        ExpectState(m, {9, 0, 21, 40, 50, 0.01, true, 0, 0}, std::vector<double>(start, start + 9));
        EXPECT_EQ(m.GetInRef(), ref.get());
        EXPECT_EQ(m.GetInFlot(), flot.get());
    }
    {
        // No initial vector: zeros, never undefined memory.
        MTC_3D_3D m(ref.get(), flot.get(), 12, 2, 24, 41, 10, 0.5, nullptr);
        ExpectState(m, {12, 2, 24, 41, 10, 0.5, true, 0, 0}, std::vector<double>(12, 0.0));
    }
    {
        // Point constructors take no type or criterion: they come out as type 1, criterion 4,
        // resolution 41 and six parameters. The 3 and 2 are the list sizes, reference first.
        MTC_3D_3D m(pd, pd, 3, 2, 30, 1e-3, start);
        ExpectState(m, {6, 1, 4, 41, 30, 1e-3, true, 3, 2}, std::vector<double>(start, start + 6));
        EXPECT_EQ(m.GetInRef(), nullptr);
    }
    {
        MTC_3D_3D m(pf, pf, 2, 3, 7, 0.0, nullptr);
        ExpectState(m, {6, 1, 4, 41, 7, 0.0, true, 2, 3}, std::vector<double>(6, 0.0));
    }
    {
        MTC_3D_3D m;
        // Without arguments there is no initial vector at all and histogram interpolation is off,
        // while the other constructors switch it on.
        ExpectState(m, {6, 0, 0, 0, 0, 0.0, false, 0, 0}, {});
    }
}

TEST(Registration, SettersAndOwnedCopies) {
    MTC_3D_3D m;
    // SetCenter takes no value: each call flips the flag, which starts out true.
    m.SetCenter();
    EXPECT_FALSE(m.GetCenter());
    m.SetCenter();
    EXPECT_TRUE(m.GetCenter());

    MTH_3D_FLOAT f[4];
    MTH_3D_DOUBLE d[7];
    m.SetListeRef_F(f, 4);
    EXPECT_EQ(m.GetNbRef(), 4);
    m.SetListeRef_D(d, 7);  // one count for both lists
    EXPECT_EQ(m.GetNbRef(), 7);
    m.SetListeFlot_F(f, 2);
    m.SetListeFlot_D(d, 5);
    EXPECT_EQ(m.GetNbFlot(), 5);

    MTH_MATRIX a(2, 2, MTH_TYPE_DOUBLE);
    a.SetIdentity();
    m.SetC_ICP(&a);
    MTH_MATRIX* first = m.GetC_ICP();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &a);
    a.Set(0, 1, 5.0);
    m.SetC_ICP(&a);  // the first copy is released (ASan would see a leak), a new one is held
    ASSERT_NE(m.GetC_ICP(), nullptr);
    EXPECT_EQ(m.GetC_ICP()->Get(0, 1), 5.0);
    // The stored copy keeps 5 while the source goes to 6; SetD_ICP then copies the 6 into a matrix
    // of its own.
    a.Set(0, 1, 6.0);
    EXPECT_EQ(m.GetC_ICP()->Get(0, 1), 5.0);
    m.SetD_ICP(&a);
    EXPECT_EQ(m.GetD_ICP()->Get(0, 1), 6.0);
    // Null is a valid argument and leaves no matrix held.
    m.SetC_ICP(nullptr);
    EXPECT_EQ(m.GetC_ICP(), nullptr);

    m.SetTemperature(3.5, 0.9);
    EXPECT_EQ(m.GetStartTemperature(), 3.5);
    EXPECT_EQ(m.GetTemperatureRatio(), 0.9);
}

namespace {

// Records which method the dispatch reached.
class Watched : public MTC_3D_3D {
  public:
    using MTC_3D_3D::MTC_3D_3D;
    // Method names in the order reached; Dispatch expects one entry or none.
    std::vector<std::string> reached;
    bool ComputeByICP() override { return Note("ICP"); }
    bool ComputeByICPTPS() override { return Note("ICPTPS"); }
    bool ComputeByIconiqueMethod() override { return Note("Iconic()"); }
    bool ComputeByIconiqueMethod(int a, int b, int c, int d) override {
        return Note("Iconic(" + Steps(a, b, c, d) + ")");
    }
    bool ComputeByIconiqueMethodForFunctional() override { return Note("Functional()"); }
    bool ComputeByIconiqueMethodForFunctional(int a, int b, int c, int d) override {
        return Note("Functional(" + Steps(a, b, c, d) + ")");
    }
    bool ComputeByIconiqueMethod_char(int a, int b, int c, int d) override {
        return Note("Char(" + Steps(a, b, c, d) + ")");
    }

  private:
    // Returns true, so that a call which reaches a method also reports success and Dispatch can
    // test both together.
    bool Note(const std::string& s) {
        reached.push_back(s);
        return true;
    }
    // Joined without a separator: 1, 2, 3, 4 reads "1234", so steps passed on in the wrong order
    // would show.
    static std::string Steps(int a, int b, int c, int d) {
        return std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d);
    }
};

}  // namespace

TEST(Registration, Dispatch) {
    auto ref = MakeVolume(2, 2, 2), flot = MakeVolume(2, 2, 2);
    VOL_STRUCT shell;  // a volume without voxels
    enum Form { Plain, Four, Char };
    struct Case {
        short type, criterion;
        bool volumes, voxels;
        Form form;
        const char* reached;  // "" for none
        bool message;
    };
    // Type 0 goes to the iconic methods, 1 to the point methods, 2 to the functional ones and 3 to
    // the message. Type 2 has no char method of its own, so Char lands on the four-step functional
    // one. Criterion 21 gets through here although the histograms are interpolated, because that
    // refusal lies in the methods Watched overrides.
    const Case cases[] = {
        {0, 21, true, true, Plain, "Iconic()", false},
        {0, 21, true, true, Four, "Iconic(1234)", false},
        {0, 21, true, true, Char, "Char(1234)", false},
        {0, 21, false, false, Plain, "", false},  // no volumes: false, silent
        {0, 21, true, false, Four, "", false},    // no voxels: false, silent
        {2, 24, true, true, Plain, "Functional()", false},
        {2, 24, true, true, Four, "Functional(1234)", false},
        {2, 24, true, true, Char, "Functional(1234)", false},
        {2, 24, true, false, Char, "", false},
        {1, 4, false, false, Plain, "ICP", false},  // points need no volume
        {1, 5, false, false, Plain, "ICPTPS", false},
        {1, 6, false, false, Plain, "", false},
        {1, 5, false, false, Four, "ICP", false},  // only Apply () reaches the splines
        {1, 5, false, false, Char, "ICP", false},
        {3, 21, true, true, Plain, "", true},
        {3, 21, true, true, Four, "", true},
        {3, 21, true, true, Char, "", true},
        {3, 21, true, false, Plain, "", false},  // the volume test comes first
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that the message count starts from zero.
        StdRecordingDialogHandler dialogs;
        // Both volumes get the same treatment: null, the empty shell or a real volume. The voxels
        // field has no effect when volumes is false.
        VOL_STRUCT* r = c.volumes ? (c.voxels ? ref.get() : &shell) : nullptr;
        VOL_STRUCT* f = c.volumes ? (c.voxels ? flot.get() : &shell) : nullptr;
        Watched m(r, f, 6, c.type, c.criterion, 40, 10, 0.01, nullptr);
        const bool ok = c.form == Plain  ? m.Apply()
                        : c.form == Four ? m.Apply(1, 2, 3, 4)
                                         : m.Apply_char(1, 2, 3, 4);
        const std::string what =
            std::to_string(c.type) + "/" + std::to_string(c.criterion) + "/" + std::to_string(int(c.form));
        // Success is expected exactly when the case names a method.
        EXPECT_EQ(ok, *c.reached != '\0') << what;
        if (*c.reached) {
            ASSERT_EQ(m.reached.size(), 1u) << what;
            EXPECT_EQ(m.reached[0], c.reached) << what;
        } else {
            EXPECT_TRUE(m.reached.empty()) << what;
        }
        ASSERT_EQ(dialogs.messages.size(), c.message ? 1u : 0u) << what;
        if (c.message) {
            EXPECT_EQ(dialogs.messages[0].text, " Choisir Géométrique ou Iconique !");
            EXPECT_EQ(dialogs.messages[0].caption, "Information");
            EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
        }
    }
}

TEST(Registration, OwnMutualInformationWithInterpolatedHistogramsIsRefusedAtOnce) {
    // Criterion 21 (the cost's own mutual information) reads nearest voxels only, so each plain
    // iconic form refuses it with the interpolated histograms the volume constructor sets: false,
    // silent, before anything else (three parameters would otherwise set the resolution to 40).
    // Cleared, the same registration gets past that refusal.
    auto ref = MakeVolume(2, 2, 2), flot = MakeVolume(2, 2, 2);
    enum Form { Plain, Four, Char };
    for (Form form : {Plain, Four, Char})
        for (bool interpolate : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "form " << int(form) << " interpolate " << interpolate);
            StdRecordingDialogHandler dialogs;
            // Resolution 42 differs from the 40 that three parameters bring, so its value
            // afterwards tells how far the call went.
            MTC_3D_3D m(ref.get(), flot.get(), 3, 0, 21, 42, 10, 0.01, nullptr);
            EXPECT_TRUE(m.GetInterpolateHisto());
            m.SetInterpolateHisto(interpolate);
            // A marker value, to show that a refusal comes before the parameters are touched.
            std::fill(m.GetParameters(), m.GetParameters() + 3, 7.0);
            const bool ok = form == Plain  ? m.Apply()
                            : form == Four ? m.Apply(1, 1, 1, 0)
                                           : m.Apply_char(1, 1, 1, 0);
            if (interpolate) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(m.GetResolution(), 42);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(m.GetParameters()[i], 7.0);
                EXPECT_TRUE(dialogs.messages.empty());
            } else {
                // Only the resolution is checked here; whether the registration succeeds on such
                // small volumes is left open.
                EXPECT_EQ(m.GetResolution(), 40);
            }
        }
}

TEST(Registration, DeletedThroughTheBase) {
    MTH_MATRIX a(3, 3, MTH_TYPE_DOUBLE);
    a.SetZero();
    MTC_3D_3D* m = new MTC_3D_3D;
    // Both setters store copies, which gives the derived destructor two matrices to release while
    // the local one stays with the test.
    m->SetC_ICP(&a);
    m->SetD_ICP(&a);
    MTC_MATCHING* base = m;
    delete base;  // the derived destructor runs: no leak under ASan
}

namespace {
// Rz(z) Ry(y) Rx(x) multiplied out in the test, degrees.
void Product(double z, double y, double x, double r[3][3]) {
    // acos(-1) is pi, so k turns degrees into radians.
    const double k = std::acos(-1.0) / 180;
    const double Rz[3][3] = {
        {std::cos(z * k), -std::sin(z * k), 0}, {std::sin(z * k), std::cos(z * k), 0}, {0, 0, 1}};
    const double Ry[3][3] = {
        {std::cos(y * k), 0, std::sin(y * k)}, {0, 1, 0}, {-std::sin(y * k), 0, std::cos(y * k)}};
    const double Rx[3][3] = {
        {1, 0, 0}, {0, std::cos(x * k), -std::sin(x * k)}, {0, std::sin(x * k), std::cos(x * k)}};
    // The sums need a zero start. t holds Ry * Rx, and the second loop puts Rz in front, so the
    // turn about x is applied first and the one about z last.
    double t[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) t[i][j] += Ry[i][m] * Rx[m][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i][j] = 0;
            for (int m = 0; m < 3; ++m) r[i][j] += Rz[i][m] * t[m][j];
        }
}
}  // namespace

TEST(Registration, RotationOfTheLayout) {
    struct Case {
        double rz, ry, rx;
    };
    // At a y angle of 90 or -90 the turns about z and x share an axis: {25, -90, 0} gives the same
    // matrix as other pairs with z + x = 25, so the two angles cannot be recovered one by one.
    const Case cases[] = {{0, 0, 0},        {10, 20, 30}, {-170, 45, 95},
                          {33, -89.5, -12}, {0, 90, 0},   {25, -90, 0}};
    for (const Case& c : cases) {
        double expected[3][3], got[3][3];
        Product(c.rz, c.ry, c.rx, expected);
        // Layout: index 2 about z, 3 about x, 4 about y.
        const double p[6] = {7, 8, c.rz, c.rx, c.ry, 9};
        Mtc_RotationFromParameters(p, 6, got);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(got[i][j], expected[i][j], 1e-14) << c.rz << " " << i << j;
        double z, y, x;
        Mtc_AnglesFromRotation(got, z, y, x);
        // Building the matrix again compares the rotations themselves, which works even where the
        // angles are not unique.
        double back[3][3];
        Mtc_RotationFromAngles(z, y, x, back);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(back[i][j], expected[i][j], 1e-12) << c.rz << " " << i << j;
        // The angles are compared only well away from 90 degrees. -89.5 is left out too, since z
        // and x lose accuracy as the two axes draw together.
        if (std::fabs(c.ry) < 89) {
            EXPECT_NEAR(z, c.rz, 1e-10);
            EXPECT_NEAR(y, c.ry, 1e-10);
            EXPECT_NEAR(x, c.rx, 1e-10);
        }
    }
    double id[3][3];
    // With three parameters there are no angles to read, so a null vector is accepted and gives
    // the identity.
    Mtc_RotationFromParameters(nullptr, 3, id);
    EXPECT_EQ(id[0][0], 1.0);
    EXPECT_EQ(id[0][1], 0.0);
}
