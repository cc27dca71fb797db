#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "matching_test_util.h"

namespace {

// R = Rz(rz) Ry(ry) Rx(rx), degrees, built from Eigen's axis rotations.
Eigen::Matrix3d Rotation(double rz, double ry, double rx) {
    return (Eigen::AngleAxisd(rz * kDeg, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(ry * kDeg, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(rx * kDeg, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// The rigid motion of a 6-value vector (tx, ty, rz, rx, ry, tz).
Eigen::Isometry3d Motion(const double* p) {
    Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
    m.linear() = Rotation(p[2], p[4], p[3]);
    m.translation() = Eigen::Vector3d(p[0], p[1], p[5]);
    return m;
}

// Moves a volume's frame in patient space by hand: corners by m, axes by its rotation.
void MoveFrame(VOL_STRUCT& v, const Eigen::Isometry3d& m) {
    VOL_HEADER* h = v.GetHeaderAddress();
    for (MTH_3D_DOUBLE* c : {&h->upperLeft, &h->lowerRight}) {
        const Eigen::Vector3d q = m * ToEigen(*c);
        c->Set3DCoord(q.x(), q.y(), q.z());
    }
    for (MTH_3D_VECT_DOUBLE& a : h->axes) {
        const Eigen::Vector3d q = m.linear() * Eigen::Vector3d(a.x, a.y, a.z);
        a = MTH_3D_VECT_DOUBLE(q.x(), q.y(), q.z());
    }
}

// Smooth overlapping ellipsoids filling an n^3 grid of 1 mm voxels (values 0 .. ~1000).
int Phantom(int n, int i, int j, int k) {
    struct Blob {
        double cx, cy, cz, ax, ay, az, value;
    };
    static const Blob blobs[] = {
        {0.50, 0.50, 0.50, 0.38, 0.30, 0.34, 300}, {0.36, 0.42, 0.55, 0.12, 0.18, 0.10, 500},
        {0.64, 0.58, 0.42, 0.10, 0.08, 0.16, 400}, {0.52, 0.30, 0.62, 0.08, 0.06, 0.07, 250},
        {0.45, 0.65, 0.35, 0.06, 0.10, 0.08, 350},
    };
    double v = 0.0;
    for (const Blob& b : blobs) {
        const double x = (i + 0.5) / n - b.cx, y = (j + 0.5) / n - b.cy, z = (k + 0.5) / n - b.cz;
        const double r = std::sqrt(x * x / (b.ax * b.ax) + y * y / (b.ay * b.ay) + z * z / (b.az * b.az));
        // A soft edge about two voxels wide keeps the similarity smooth under sub-voxel motion.
        v += b.value / (1.0 + std::exp((r - 1.0) * 0.5 * n * std::min({b.ax, b.ay, b.az})));
    }
    return static_cast<int>(v);
}

// The phantom on an n^3 grid of s mm voxels, centred on the patient origin so that rotations
// and translations of the search are not coupled.
std::unique_ptr<VOL_STRUCT> MakePhantom(int n, double s = 1.0) {
    const int m = static_cast<int>(n * s);  // the 1 mm grid the values are drawn from
    auto v = MakeVolume(
        n, n, n,
        [m, s](int i, int j, int k) {
            return Phantom(m, static_cast<int>((i + 0.5) * s), static_cast<int>((j + 0.5) * s),
                           static_cast<int>((k + 0.5) * s));
        },
        s);
    VOL_HEADER* h = v->GetHeaderAddress();
    const double half = 0.5 * n * s;
    h->upperLeft.Set3DCoord(-half, -half, -half);
    h->lowerRight.Set3DCoord(half, half, half);
    return v;
}

// The phantom's copy moved by (4, -3, 2) mm and (5, -3, 4) degrees about x, y, z.
const double kMotion[6] = {4, -3, 4, 5, -3, 2};

std::unique_ptr<VOL_STRUCT> MovedCopy(const VOL_STRUCT& ref, const double* motion) {
    auto flot = std::make_unique<VOL_STRUCT>(&ref);
    MoveFrame(*flot, Motion(motion));
    return flot;
}

// The rest of the motion once the result p is applied after the known motion: its angle
// (degrees) and the displacement (mm) it gives the reference centre.
void ExpectRecovered(const double* p, const double* motion, const Eigen::Vector3d& centre,
                     const std::string& name, double mm = 0.5, double degrees = 0.5) {
    const Eigen::Isometry3d rest = Motion(p) * Motion(motion);
    const double angle = Eigen::AngleAxisd(rest.linear()).angle() / kDeg;
    const double shift = (rest * centre - centre).norm();
    EXPECT_LT(angle, degrees) << name;
    EXPECT_LT(shift, mm) << name;
}

}  // namespace

namespace {

enum Form { Plain, Stepped, Bfgs, Functional, Exported };
struct RecoveryCase {
    const char* name;
    Form form;
    short criterion;
    bool interpolate;
};

// Registers the moved phantom back onto the phantom and checks the motion is undone.
void Recover(const RecoveryCase& c, short resolution, double degrees = 0.5) {
    StdRecordingDialogHandler dialogs;
    static auto ref = MakePhantom(64);
    static auto flot = MovedCopy(*ref, kMotion);
    double p[6] = {};
    if (c.form == Exported) {
        ASSERT_TRUE(Mtc_Register(ref.get(), flot.get(), 0, 30, c.criterion, resolution, c.interpolate,
                                 nullptr, p, 1, 1, 1, 0))
            << c.name;
    } else {
        MTC_3D_3D m(ref.get(), flot.get(), 6, c.form == Functional ? 2 : 0, c.criterion, resolution,
                    c.criterion == 21      ? 20
                    : c.form == Functional ? 4
                                           : 10,
                    c.criterion == 21 ? 1e-7 : 1e-5, nullptr);
        m.SetInterpolateHisto(c.interpolate);
        const bool ok = c.form == Plain     ? m.Apply()
                        : c.form == Stepped ? m.Apply(1, 1, 1, 0)
                        : c.form == Bfgs    ? m.Apply(1, 1, 1, 1)
                                            : m.Apply();
        ASSERT_TRUE(ok) << c.name;
        std::copy(m.GetParameters(), m.GetParameters() + 6, p);
    }
    ExpectRecovered(p, kMotion, Eigen::Vector3d(0, 0, 0), c.name, 0.5, degrees);
}

}  // namespace

// One registration per test keeps each well inside the time limit under the sanitizers.
TEST(IconicRecovery, PlainCorrelationRatio) {
    Recover({"plain, correlation ratio", Plain, 20, true}, 42);
}
TEST(IconicRecovery, PlainMutualInformation) {
    Recover({"plain, mutual information", Plain, 24, true}, 42);
}
TEST(IconicRecovery, PlainOwnMutualInformation) {
    // Nearest-voxel placement makes this cost a fine staircase: the search ends within a degree.
    Recover({"plain, own mutual information", Plain, 21, false}, 41, 1.0);
}
TEST(IconicRecovery, FourValuesLeastSquares) {
    Recover({"four values, least squares", Stepped, 23, true}, 42);
}
TEST(IconicRecovery, QuasiNewtonLeastSquares) {
    Recover({"BFGS, least squares", Bfgs, 23, true}, 41);
}
TEST(IconicRecovery, FunctionalLeastSquares) {
    // The functional resolutions keep 32 grey levels (code 43: 2 x 2 in plane), which blurs the
    // least-squares valley: within three quarters of a degree. Code 41 (128 levels) reaches half a
    // degree but takes too long under the sanitizers.
    Recover({"functional, least squares", Functional, 23, true}, 43, 0.75);
}
TEST(IconicRecovery, ExportedRigid) {
    Recover({"exported, type 30", Exported, 23, true}, 42);
}

namespace {

// A small pair: the 16^3 phantom (2 mm voxels) and its copy moved. Centring the volumes undoes the
// translation alone; the turn is left for the search.
struct SmallPair {
    std::unique_ptr<VOL_STRUCT> ref = MakePhantom(16, 2.0);
    std::unique_ptr<VOL_STRUCT> flot;
    explicit SmallPair(const double* motion) : flot(MovedCopy(*ref, motion)) {}
};

const double kShift[6] = {3, -2, 6, 0, 0, 2};

}  // namespace

TEST(IconicMethods, RefusalsAndTheResolutionOfThreeAndNineParameters) {
    StdRecordingDialogHandler dialogs;
    SmallPair pair(kShift);
    struct Case {
        const char* name;
        short nb, type, criterion, resolution;
        bool interpolate;
        bool ok;
        short resolutionAfter;
    };
    const Case cases[] = {
        {"own MI with interpolation", 9, 0, 21, 42, true, false, 42},
        {"criterion 22", 9, 0, 22, 42, false, false, 40},
        {"criterion 22, 3 values", 3, 0, 22, 41, false, false, 40},
        {"13 values, plain", 13, 0, 23, 41, true, false, 41},
        {"resolution 44", 6, 0, 23, 44, true, false, 44},
        {"resolution 39, functional", 6, 2, 23, 39, true, false, 39},
        {"9 values succeed", 9, 0, 23, 42, true, true, 40},
        {"functional own MI with interpolation", 6, 2, 21, 40, true, true, 40},
    };
    for (const Case& c : cases) {
        MTC_3D_3D m(pair.ref.get(), pair.flot.get(), c.nb, c.type, c.criterion, c.resolution, 5, 1e-4,
                    nullptr);
        m.SetInterpolateHisto(c.interpolate);
        std::fill(m.GetParameters(), m.GetParameters() + c.nb, 7.0);
        EXPECT_EQ(m.Apply(), c.ok) << c.name;
        EXPECT_EQ(m.GetResolution(), c.resolutionAfter) << c.name;
        if (!c.ok) {
            for (int i = 0; i < c.nb; ++i) EXPECT_EQ(m.GetParameters()[i], 7.0) << c.name;
        }
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(IconicMethods, FunctionalRestoresCornersFoldsTheCentringAndRunsBfgsForNm) {
    SmallPair pair(kShift);
    const VOL_HEADER before = *pair.flot->GetHeaderAddress();
    struct Case {
        const char* name;
        short criterion;
        int modality;
        bool ok;
        size_t windows;
    };
    const Case cases[] = {
        {"MR", 23, 2, true, 1},
        {"NM", 23, 3, true, 2},
        {"failure", 22, 2, false, 1},
    };
    for (const Case& c : cases) {
        StdRecordingDialogHandler dialogs;
        pair.flot->SetModality(c.modality);
        MTC_3D_3D m(pair.ref.get(), pair.flot.get(), 6, 2, c.criterion, 40, 10, 1e-6, nullptr);
        ASSERT_EQ(m.Apply(), c.ok) << c.name;
        EXPECT_EQ(dialogs.waitBars.size(), c.windows) << c.name;
        const VOL_HEADER& after = *pair.flot->GetHeaderAddress();
        for (auto [a, b] :
             {std::pair{after.upperLeft, before.upperLeft}, {after.lowerRight, before.lowerRight}}) {
            EXPECT_NEAR(a.x, b.x, 1e-9) << c.name;
            EXPECT_NEAR(a.y, b.y, 1e-9) << c.name;
            EXPECT_NEAR(a.z, b.z, 1e-9) << c.name;
        }
        // The search starts with the centres aligned; the result must carry that centring back.
        if (c.ok) ExpectRecovered(m.GetParameters(), kShift, Eigen::Vector3d(0, 0, 0), c.name, 0.5, 0.5);
    }
}

TEST(IconicMethods, FunctionalInitialParametersCountOnlyTheRigidEntries) {
    StdRecordingDialogHandler dialogs;
    SmallPair pair(kShift);
    // Scales alone are no start: the floating volume is centred and the result still found.
    const double scalesOnly[9] = {0, 0, 0, 0, 0, 0, 1.2, 1.2, 1.2};
    MTC_3D_3D centred(pair.ref.get(), pair.flot.get(), 6, 2, 23, 40, 10, 1e-6, scalesOnly);
    ASSERT_TRUE(centred.Apply());
    ExpectRecovered(centred.GetParameters(), kShift, Eigen::Vector3d(0, 0, 0), "scales only");
    // A start from the caller: the answer is the optimum as found, with no centring added. A start
    // at the answer itself cannot be improved on.
    double exact[6];
    const Eigen::Isometry3d inverse = Motion(kShift).inverse();
    exact[0] = inverse.translation().x();
    exact[1] = inverse.translation().y();
    exact[5] = inverse.translation().z();
    exact[2] = -6;
    exact[3] = exact[4] = 0;
    MTC_3D_3D given(pair.ref.get(), pair.flot.get(), 6, 2, 23, 40, 10, 1e-6, exact);
    EXPECT_FALSE(given.Apply());
    double near[6];
    std::copy(exact, exact + 6, near);
    near[0] += 0.5;
    MTC_3D_3D fromNear(pair.ref.get(), pair.flot.get(), 6, 2, 23, 40, 10, 1e-6, near);
    ASSERT_TRUE(fromNear.Apply());
    ExpectRecovered(fromNear.GetParameters(), kShift, Eigen::Vector3d(0, 0, 0), "0.5 from the answer");
}

TEST(IconicMethods, InverseParameters) {
    MTC_3D_3D m;
    double* p = m.GetParameters();
    const double translation[6] = {10, 20, 0, 0, 0, 30};
    std::copy(translation, translation + 6, p);
    double inverse[9];
    std::fill(inverse, inverse + 9, 7.0);
    ASSERT_TRUE(m.ComputeInverseParameters(inverse));
    const double expected[9] = {-10, -20, 0, 0, 0, -30, 7, 7, 7};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inverse[i], expected[i], 1e-12) << i;
    EXPECT_FALSE(m.ComputeInverseParameters(nullptr));

    std::mt19937 random(76);
    std::uniform_real_distribution<double> angle(-170, 170), shift(-50, 50);
    for (int trial = 0; trial < 12; ++trial) {
        double v[6] = {shift(random), shift(random),     angle(random),
                       angle(random), angle(random) / 2, shift(random)};
        if (trial == 0) v[2] = 135;
        if (trial == 1) v[4] = 89.9;
        std::copy(v, v + 6, p);
        double inv[6];
        ASSERT_TRUE(m.ComputeInverseParameters(inv));
        const Eigen::Isometry3d both = Motion(inv) * Motion(v);
        for (const Eigen::Vector3d& q : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(100, -40, 25)})
            EXPECT_LT((both * q - q).norm(), 1e-9) << trial;
        std::copy(inv, inv + 6, p);
        double back[6];
        ASSERT_TRUE(m.ComputeInverseParameters(back));
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], v[i], 1e-7) << trial << " entry " << i;
    }
}

TEST(IconicMethods, SixParametersBringDifferentSamplingsTogether) {
    StdRecordingDialogHandler dialogs;
    // The same anatomy on 32 columns of 1 mm and on 16 of 2 mm: the reference is reduced by 2 in
    // plane before the search, and the motion is still found, to the 2 mm voxel (the block means
    // sit half a fine voxel from the coarse grid's centres, and both grids sample differently).
    auto ref = MakePhantom(32, 1.0);
    auto flot = MovedCopy(*MakePhantom(16, 2.0), kShift);
    MTC_3D_3D m(ref.get(), flot.get(), 6, 0, 23, 40, 10, 1e-6, nullptr);
    ASSERT_TRUE(m.Apply());
    ExpectRecovered(m.GetParameters(), kShift, Eigen::Vector3d(0, 0, 0), "32 and 16 columns", 2.0, 2.0);
    EXPECT_EQ(ref->data->GetXSize(), 32u);  // the caller's volume is not touched
}

TEST(IconicMethods, OneByteVolumesThroughTheExportedFunction) {
    StdRecordingDialogHandler dialogs;
    // Values brought into one byte; the 8-bit cost reads the low byte of each voxel.
    auto ref = MakePhantom(16, 2.0);
    short* v = ref->data->GetIDataAddress();
    for (size_t i = 0; i < ref->data->GetNbOfVoxels(); ++i) v[i] = static_cast<short>(v[i] / 5);
    ref->data->SetMinMax();
    auto flot = MovedCopy(*ref, kShift);
    double p[6] = {};
    ASSERT_TRUE(Mtc_Register_char(ref.get(), flot.get(), 0, 30, 23, 40, true, nullptr, p, 1, 1, 1, 0));
    // The exported function's fixed 5 passes at precision 0.01 on 2 mm voxels: within a degree.
    ExpectRecovered(p, kShift, Eigen::Vector3d(0, 0, 0), "one byte", 0.5, 1.0);
}
